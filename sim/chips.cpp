#include "chips.h"

#include "avr.h"
#include "core.h"

namespace sim {

extern const PartFacts& at89s52_facts;
extern const PartFacts& at89c51_facts;
extern const PartFacts& at89c52_facts;
extern const PartFacts& at89c51_5_facts;
extern const PartFacts& at89c52_5_facts;
extern const PartFacts& eprom_27256_facts;
extern const PartFacts& eprom_27c512a_facts;
extern const PartFacts& at89c1051_facts;
extern const PartFacts& at89c2051_facts;
extern const PartFacts& at89c4051_facts;

const std::vector<ChipEntry>& chip_registry() {
    static const std::vector<ChipEntry> chips = {
        {"at90s2323", &at90s2323.facts, make_avr},
        {"at90s2343", &at90s2343.facts, make_avr},
        {"at90s8515", &at90s8515.facts, make_avr},
        {"at89s52", &at89s52_facts, make_at89s52},
        {"at89c51", &at89c51_facts, make_at89c5x},
        {"at89c52", &at89c52_facts, make_at89c5x},
        {"at89c51-5", &at89c51_5_facts, make_at89c5x},
        {"at89c52-5", &at89c52_5_facts, make_at89c5x},
        {"27256", &eprom_27256_facts, make_eprom},
        {"27c512a", &eprom_27c512a_facts, make_eprom},
        {"at89c1051", &at89c1051_facts, make_at89c},
        {"at89c2051", &at89c2051_facts, make_at89c},
        {"at89c4051", &at89c4051_facts, make_at89c},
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
