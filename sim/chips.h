// The chips the simulator knows, by the names ALL03_SIM uses.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "chip.h"
#include "options.h"

namespace sim {

// Makes the chip called `name`; nullptr with `error` set when the name or
// one of its options is wrong. "none" is an empty socket: nullptr, no error.
std::unique_ptr<Chip> make_chip(const std::string& name, Options& options, std::string& error);

// The names make_chip knows, for messages.
std::string chip_names();

struct PartFacts;

// One registry row per ALL03_SIM name: the part row (its name is the
// ALL03_SIM name) and the factory that makes the chip of that row.
struct ChipEntry {
    const PartFacts* facts;
    std::unique_ptr<Chip> (*make)(Options& options, std::string& error);
    const char* name() const;
};

// Every chip the simulator can put in the socket, family by family.
const std::vector<ChipEntry>& chip_registry();

// The rows of each family, exported by its file.
extern const std::span<const ChipEntry> avr_chips;
extern const std::span<const ChipEntry> at89s52_chips;
extern const std::span<const ChipEntry> at89c5x_chips;
extern const std::span<const ChipEntry> eprom_chips;
extern const std::span<const ChipEntry> at89c2051_chips;
extern const std::span<const ChipEntry> pic16f8x_chips;

}  // namespace sim
