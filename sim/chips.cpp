/*
 * Joins the family tables into one list that both the lookup by name and the error message's list
 * of names walk, so a new row reaches both.
 */
#include "chips.h"

#include "core.h"

namespace sim {

const char* ChipEntry::name() const { return facts->name; }

const std::vector<ChipEntry>& chip_registry() {
    // Built on the first call, since before main the spans from other files might not be
    // initialized yet.
    static const std::vector<ChipEntry> chips = [] {
        std::vector<ChipEntry> all;
        for (std::span<const ChipEntry> family :
             {avr_chips, at89s52_chips, at89c5x_chips, eprom_chips, at89c2051_chips, pic16f8x_chips})
            all.insert(all.end(), family.begin(), family.end());
        return all;
    }();
    return chips;
}

std::unique_ptr<Chip> make_chip(const std::string& name, Options& options, std::string& error) {
    error.clear();
    if (name == "none") return nullptr;
    // The first match wins: a later row with the same name is never made.
    for (const ChipEntry& e : chip_registry())
        if (name == e.name()) return e.make(options, error);
    error = "unknown chip '" + name + "' (known: " + chip_names() + ")";
    return nullptr;
}

std::string chip_names() {
    std::string s = "none";
    for (const ChipEntry& e : chip_registry()) s += std::string(", ") + e.name();
    return s;
}

}  // namespace sim
