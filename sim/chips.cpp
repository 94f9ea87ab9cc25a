#include "chips.h"

#include "avr.h"
#include "core.h"

namespace sim {

extern const PartFacts& at89s52_facts;

const std::vector<ChipEntry>& chip_registry() {
    static const std::vector<ChipEntry> chips = {
        {"at90s2323", &at90s2323.facts, make_avr},
        {"at90s2343", &at90s2343.facts, make_avr},
        {"at90s8515", &at90s8515.facts, make_avr},
        {"at89s52", &at89s52_facts, make_at89s52},
    };
    return chips;
}

std::unique_ptr<Chip> make_chip(const std::string& name, Options& options, std::string& error) {
    error.clear();
    if (name == "none") return nullptr;
    for (const ChipEntry& e : chip_registry())
        if (name == e.name) return e.make(*e.facts, options, error);
    error = "unknown chip '" + name + "' (known: " + chip_names() + ")";
    return nullptr;
}

std::string chip_names() {
    std::string s = "none";
    for (const ChipEntry& e : chip_registry()) s += std::string(", ") + e.name;
    return s;
}

}  // namespace sim
