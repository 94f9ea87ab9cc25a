// The AT90S8515 and the AT90S/LS2323 and AT90S/LS2343: their wiring, sizes,
// signatures, supplies and write times (Atmel's datasheets of the parts,
// "Memory Programming" and "Electrical Characteristics"), and the chip
// each makes: one core, with the serial port (avr_serial.cpp) and, on the
// AT90S8515, the high-voltage parallel port (avr_parallel.cpp).
#include "avr.h"

#include <memory>
#include <span>

#include "chip_entry.h"
#include "spi_port.h"

namespace sim {

namespace {

// The 8-pin parts sit on the adapter A8T14VCC: package pin -> socket pin.
constexpr int a8t14vcc[9] = {0, 17, 19, 0, 20, 21, 22, 23, 27};

// Programming supply of every part: VCC = 5 V +- 10 %; absolute maximum
// 6.6 V on VCC; other pins -0.5 V to VCC + 0.5 V; RESET takes the 12 V of
// high-voltage programming and is rated to 13 V.
constexpr PinRatings avr_ratings(int vcc, int gnd, int reset) {
    return {.vcc_pin = vcc,
            .gnd_pin = gnd,
            .vcc_operating = {4.5, 5.5},
            .vcc_abs_max = 6.6,
            .margin = 0.5,
            .high_voltage = {{reset, 13.0}}};
}

// AT90S8515 "High-voltage Parallel Programming": the pin mapping, "Enter
// Programming Mode" and the "Parallel Programming Characteristics" at
// VCC = 5 V +- 10 %.
constexpr AvrParallel at90s8515_parallel = {
    .pb0 = 1,  // PB0..PB7 = DATA, package pins 1..8
    .rdy_bsy = 11, .noe = 12, .nwr = 13, .bs = 14, .xa0 = 15, .xa1 = 16,  // PD1..PD6
    .xtal1 = 19,
    .vpp = {11.5, 12.5},         // VPP, programming enable voltage on RESET
    .entry_low_ns = 100,         // RESET and BS low for at least 100 ns before VPP
    .write_ns = 0.7 * ms,        // tWLRH, WR low to RDY/BSY high, typical (0.5 to 0.9 ms)
    .erase_low_ns = 5 * ms,      // tWLWH_CE, WR pulse width low for chip erase, minimum
    .fuse_low_ns = 1 * ms,       // tWLWH_PFB, WR pulse width low for the fuse bits, minimum
};

constexpr AvrPart at90s8515 = {
    .facts = {.name = "at90s8515",
              .wiring = {.package_pins = 40},  // PDIP-40, pin n on socket pin n
              .ratings = avr_ratings(40, 20, 9),
              .memories = {{"flash", 4096 * 2},  // 4K x 16 flash, low byte first
                           {"eeprom", 512}},
              .values = {{"lb1", 1, 1}, {"lb2", 1, 1}, {"spien", 1, 0}, {"fstrt", 1, 1}},
              .signature = {0x1e, 0x93, 0x01}},
    .reset = 9, .mosi = 6, .miso = 7, .sck = 8, .clock = 19,  // PB5, PB6, PB7, XTAL1
    .start_up_ns = 16 * ms,      // tTOUT, power-on reset at 5 V
    .write_flash_ns = 4 * ms,    // tWD_FLASH at 5 V
    .write_eeprom_ns = 4 * ms,   // tWD_EEPROM at 5 V
    .erase_ns = 18 * ms,         // tWD_ERASE
    .fuse_ns = 9 * ms,           // tWD_FUSE
    .flash_busy = 0x7f,          // data polling: a flash byte being written reads 0x7F
    .eeprom_busy_early = 0x80,   // an EEPROM byte being written: 0x80, then 0x7F
    .eeprom_busy_late = 0x7f,
    .fuse = "fstrt",
    .fuse_serial = false,        // FSTRT only in parallel mode
    .rcen_clock = false,
    .parallel = &at90s8515_parallel,
};

constexpr AvrPart at90s2323 = {
    .facts = {.name = "at90s2323",
              .wiring = {.package_pins = 8, .adapter = "A8T14VCC", .table = a8t14vcc},
              .ratings = avr_ratings(8, 4, 1),
              .memories = {{"flash", 1024 * 2}, {"eeprom", 128}},
              // Leaves the factory with FSTRT programmed.
              .values = {{"lb1", 1, 1}, {"lb2", 1, 1}, {"spien", 1, 0}, {"fstrt", 1, 0}},
              .signature = {0x1e, 0x91, 0x02}},
    .reset = 1, .mosi = 5, .miso = 6, .sck = 7, .clock = 2,  // PB0, PB1, PB2, CLOCK
    .start_up_ns = 16 * ms,      // tTOUT
    .write_flash_ns = 9 * ms,    // tWD_PROG
    .write_eeprom_ns = 9 * ms,   // tWD_PROG
    .erase_ns = 18 * ms,         // tWD_ERASE
    .fuse_ns = 9 * ms,           // tWD_FUSE
    .flash_busy = 0xff,          // no data polling on flash: 0xFF
    .eeprom_busy_early = 0x00,   // an EEPROM byte being written: 0x00, then 0xFF
    .eeprom_busy_late = 0xff,
    .fuse = "fstrt",
    .fuse_serial = true,
    .rcen_clock = false,
};

constexpr AvrPart at90s2343 = {
    .facts = {.name = "at90s2343",
              .wiring = {.package_pins = 8, .adapter = "A8T14VCC", .table = a8t14vcc},
              .ratings = avr_ratings(8, 4, 1),
              .memories = {{"flash", 1024 * 2}, {"eeprom", 128}},
              // Leaves the factory with RCEN programmed: it runs on its own oscillator.
              .values = {{"lb1", 1, 1}, {"lb2", 1, 1}, {"spien", 1, 0}, {"rcen", 1, 0}},
              .signature = {0x1e, 0x91, 0x03}},
    .reset = 1, .mosi = 5, .miso = 6, .sck = 7, .clock = 2,
    .start_up_ns = 16 * ms,
    .write_flash_ns = 9 * ms,
    .write_eeprom_ns = 9 * ms,
    .erase_ns = 18 * ms,
    .fuse_ns = 9 * ms,
    .flash_busy = 0xff,
    .eeprom_busy_early = 0x00,
    .eeprom_busy_late = 0xff,
    .fuse = "rcen",
    .fuse_serial = true,
    .rcen_clock = true,
};

// The serial port, and the parallel port of the parts that have one.
bool add_avr_ports(const AvrPart& part, CoreChip& chip, Options& options, std::string& error) {
    int stray = 0;
    if (!take_spi_options(options, stray, error)) return false;
    chip.add_port(make_avr_serial_port(part, stray));
    if (part.parallel) chip.add_port(make_avr_parallel_port(part));
    return true;
}

constexpr ChipEntry avr_family[] = {
    chip_entry<at90s2323, add_avr_ports>(),
    chip_entry<at90s2343, add_avr_ports>(),
    chip_entry<at90s8515, add_avr_ports>(),
};

}  // namespace

const std::span<const ChipEntry> avr_chips = avr_family;

}  // namespace sim
