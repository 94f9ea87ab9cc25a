// The chips the simulator knows, by the names ALL03_SIM uses.
#pragma once

#include <memory>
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

// One registry row per ALL03_SIM name: the part row it points at and the
// factory of its family, which makes the chip from that row.
struct ChipEntry {
    const char* name;
    const PartFacts* facts;
    std::unique_ptr<Chip> (*make)(const PartFacts& facts, Options& options, std::string& error);
};

// Every chip the simulator can put in the socket.
const std::vector<ChipEntry>& chip_registry();

// Factories of the chip families.
std::unique_ptr<Chip> make_avr(const PartFacts& facts, Options& options, std::string& error);
std::unique_ptr<Chip> make_at89s52(const PartFacts& facts, Options& options, std::string& error);
std::unique_ptr<Chip> make_at89c5x(const PartFacts& facts, Options& options, std::string& error);
std::unique_ptr<Chip> make_eprom(const PartFacts& facts, Options& options, std::string& error);
std::unique_ptr<Chip> make_at89c(const PartFacts& facts, Options& options, std::string& error);
std::unique_ptr<Chip> make_pic16f8x(const PartFacts& facts, Options& options, std::string& error);

}  // namespace sim
