// The AVR family: the AT90S8515, AT90S/LS2323 and AT90S/LS2343, their part
// rows and their programming ports.
#pragma once

#include <cstdint>
#include <memory>

#include "core.h"

namespace sim {

// The high-voltage parallel programming mode of the parts that have one.
struct AvrParallel {
    // Package pins: PB0..PB7 the data bus, bit n on pb0 + n; then the
    // control pins of the mode (PD1..PD6 and XTAL1).
    int pb0, rdy_bsy, noe, nwr, bs, xa0, xa1, xtal1;
    Range vpp;                // RESET's programming voltage
    double entry_low_ns;      // RESET and BS low before the voltage comes
    double write_ns;          // WR low to RDY/BSY high: a flash, EEPROM or lock byte
    double erase_low_ns;      // the shortest WR low pulse of a chip erase
    double fuse_low_ns;       // the shortest WR low pulse of a fuse write
};

struct AvrPart {
    PartFacts facts;
    // Package pins of the serial programming interface and the clock input.
    int reset, mosi, miso, sck, clock;
    double start_up_ns;      // power-on reset time-out before SCK counts
    double write_flash_ns;   // a flash byte written serially
    double write_eeprom_ns;  // an EEPROM byte written serially
    double erase_ns;         // chip erase
    double fuse_ns;          // lock or fuse bits written serially
    uint8_t flash_busy;      // a flash byte being written reads as this
    uint8_t eeprom_busy_early, eeprom_busy_late;  // an EEPROM byte, first and second half of its write
    const char* fuse;        // the clock fuse: "fstrt" or "rcen"
    bool fuse_serial;        // the serial port reads and writes the clock fuse
    bool rcen_clock;         // runs on its internal oscillator while RCEN is programmed
    const AvrParallel* parallel = nullptr;  // its high-voltage parallel mode, if any
};

std::unique_ptr<Port> make_avr_serial_port(const AvrPart& part, int stray);
std::unique_ptr<Port> make_avr_parallel_port(const AvrPart& part);

}  // namespace sim
