#include "chips.h"

namespace sim {

namespace {

using Factory = std::unique_ptr<Chip> (*)(const std::string&, Options&, std::string&);

struct Entry {
    const char* name;
    Factory make;
};

// Every chip the simulator can put in the socket.
const Entry chips[] = {
    {"at90s2323", make_avr_serial},
    {"at90s2343", make_avr_serial},
    {"at90s8515", make_avr_serial},
    {"at89s52", make_at89s52},
};

}  // namespace

std::unique_ptr<Chip> make_chip(const std::string& name, Options& options, std::string& error) {
    error.clear();
    if (name == "none") return nullptr;
    for (const Entry& e : chips)
        if (name == e.name) return e.make(name, options, error);
    error = "unknown chip '" + name + "' (known: " + chip_names() + ")";
    return nullptr;
}

std::string chip_names() {
    std::string s = "none";
    for (const Entry& e : chips) s += std::string(", ") + e.name;
    return s;
}

}  // namespace sim
