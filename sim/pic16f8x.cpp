// The PIC16F83 and PIC16F84 in program/verify mode, as the PIC16F8X EEPROM
// memory programming guide and the PIC16F8X data sheet describe
// them.
//
// Memory map as the programmer reaches it, through one address counter:
//   program memory  512 (PIC16F83) or 1024 (PIC16F84) words of 14 bits, at
//                   the counter modulo the size;
//   data EEPROM     64 bytes at the counter's low 6 bits;
//   configuration   0x2000-0x2003 the ID locations, 0x2006 the device id
//   space           (read only), 0x2007 the configuration word: CP bits
//                   13-4, PWRTE bit 3 (0 = enabled), WDTE bit 2, FOSC bits
//                   1-0. Entered with Load Configuration and left only by
//                   leaving the mode; the other locations read 0.
//
// Commands (6 bits; the two upper bits are not decoded):
//   00 Load Configuration    counter to 0x2000, then a frame is loaded
//   02 Load Data             a program word, or a configuration-space word
//   03 Load Data Memory      a data EEPROM byte in bits 0-7
//   04 Read Data             the word at the counter
//   05 Read Data Memory      the EEPROM byte in bits 0-7; bits 8-13 read 1
//   06 Increment Address
//   08 Begin Programming     a self-timed erase-then-write of the addressed
//                            location with the loaded value; the location
//                            reads its old value until the cycle ends. MCLR
//                            leaving VIHH, or VDD going, resets the chip and
//                            cuts the cycle off.
//   01, 07, 08, wait, 01, 07 at 0x2007: erases the program memory, the data
//                            EEPROM and the configuration word, code
//                            protection included (the ID locations stay)
// With code protection on (any CP bit 0) program memory and data EEPROM
// read as 0 and are not written; the IDs and the configuration word stay
// readable. A programmed CP bit goes back to 1 only through the erase.
//
// Options of the model, from ALL03_SIM:
//   marginal=A   program word A (hex) reads with bit 0 inverted while VDD
//                is below 4.75 V: a cell that verifies at 5.5 V only.
//   stuck=A:B    bit B (0-13) of program word A (hex) stays 1.
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "chip_entry.h"
#include "core.h"
#include "pic_port.h"

namespace sim {

namespace {

// The adapter "PIC16F84": package pin (DIP-18) to socket pin. Only five
// pins are wired: MCLR/VPP, VSS, RB6, RB7, VDD.
constexpr int pic16f84_adapter[19] = {
    0,
    0, 0, 0, 15,  // 1 RA2, 2 RA3, 3 RA4, 4 MCLR/VPP
    20,           // 5 VSS
    0, 0, 0, 0,   // 6-9 RB0-RB3
    0, 0,         // 10-11 RB4-RB5
    23, 24,       // 12 RB6 (clock), 13 RB7 (data)
    26,           // 14 VDD
    0, 0, 0, 0,   // 15 OSC2, 16 OSC1, 17 RA0, 18 RA1
};

struct Pic16f8xPart {
    PartFacts facts;
    PicPins pins;           // package pins of the programming port
    Range vihh;             // MCLR in program/verify mode
    unsigned program_words;
    uint16_t device_id;     // location 0x2006: 0x3FFF, neither part has one
    double program_ns;      // Begin Programming: erase-then-write of one location
    double erase_ns;        // the erase sequence at 0x2007
    double marginal_below;  // VDD under which a marginal cell misreads
};

// Both parts alike, from the data sheet: VDD 4.0-5.5 V (standard parts);
// absolute maximum VDD 7.5 V, MCLR 14 V, any other pin VDD + 0.3 V.
constexpr PinRatings pic16f8x_ratings = {.vcc_pin = 14,  // VDD
                                         .gnd_pin = 5,   // VSS
                                         .vcc_operating = {4.0, 5.5},
                                         .vcc_abs_max = 7.5,
                                         .margin = 0.3,
                                         .high_voltage = {{4, 14.0}}};  // MCLR/VPP

constexpr Pic16f8xPart pic16f83_part = {
    .facts = {.name = "pic16f83",
              .wiring = {.package_pins = 18, .adapter = "PIC16F84", .table = pic16f84_adapter},
              .ratings = pic16f8x_ratings,
              .memories = {{"program", 2 * 512}, {"eeprom", 64}, {"id", 2 * 4}, {"config", 2}},
              .values = {},
              // Location 0x2006, low byte first. The PIC16F83 has no device
              // id (the PIC16F84A is the first with one): the location reads
              // as an erased word.
              .signature = {0xff, 0x3f}},
    .pins = {.clock = 12, .data = 13, .mclr = 4},
    .vihh = {12.0, 14.0},  // VIHH, MCLR high voltage for program/verify mode
    .program_words = 512,
    .device_id = 0x3fff,
    .program_ns = 10 * ms,  // the erase-then-write cycle of the programming guide (the PIC16F84A's is 8 ms)
    .erase_ns = 10 * ms,    // the erase at 0x2007 takes one programming cycle
    .marginal_below = 4.75,
};

constexpr Pic16f8xPart pic16f84_part = {
    .facts = {.name = "pic16f84",
              .wiring = {.package_pins = 18, .adapter = "PIC16F84", .table = pic16f84_adapter},
              .ratings = pic16f8x_ratings,
              .memories = {{"program", 2 * 1024}, {"eeprom", 64}, {"id", 2 * 4}, {"config", 2}},
              .values = {},
              // No device id either, as the PIC16F83 (0x0560 is the
              // PIC16F84A's).
              .signature = {0xff, 0x3f}},
    .pins = {.clock = 12, .data = 13, .mclr = 4},
    .vihh = {12.0, 14.0},
    .program_words = 1024,
    .device_id = 0x3fff,
    .program_ns = 10 * ms,
    .erase_ns = 10 * ms,
    .marginal_below = 4.75,
};

constexpr uint16_t word_mask = 0x3fff;
constexpr uint16_t cp_bits = 0x3ff0;
constexpr uint32_t configuration_space = 0x2000;
constexpr unsigned id_location_count = 4;
constexpr unsigned device_id_location = 6;
constexpr unsigned configuration_word_location = 7;

// The commands of the programming guide's command table, as the low four
// bits the chip decodes; 01 and 07 have no name there but start the
// erase sequence that clears code protection.
constexpr uint8_t cmd_load_configuration = 0x00;  // 0000 00, + a data frame to the chip
constexpr uint8_t cmd_erase_setup_1 = 0x01;
constexpr uint8_t cmd_load_data = 0x02;           // 0000 10, + a data frame to the chip
constexpr uint8_t cmd_load_data_memory = 0x03;    // 0000 11, + a data frame to the chip
constexpr uint8_t cmd_read_data = 0x04;           // 0001 00, + a data frame from the chip
constexpr uint8_t cmd_read_data_memory = 0x05;    // 0001 01, + a data frame from the chip
constexpr uint8_t cmd_increment_address = 0x06;   // 0001 10
constexpr uint8_t cmd_erase_setup_2 = 0x07;
constexpr uint8_t cmd_begin_programming = 0x08;   // 0010 00

struct PicFaults {
    int64_t marginal = -1;  // program word; -1: none
    int64_t stuck_word = -1;
    int stuck_bit = 0;
};

bool take_pic_options(Options& options, PicFaults& f, std::string& error) {
    auto it = options.find("marginal");
    if (it != options.end()) {
        uint32_t a = 0;
        if (!parse_hex(it->second, 4, a)) {
            error = "ALL03_SIM: marginal=" + it->second + " is not a hex word address";
            return false;
        }
        f.marginal = a;
        options.erase(it);
    }
    it = options.find("stuck");
    if (it != options.end()) {
        const std::string& v = it->second;
        const size_t colon = v.find(':');
        uint32_t a = 0;
        int bit = 0;
        if (colon == std::string::npos || !parse_hex(v.substr(0, colon), 4, a) ||
            !parse_count(v.substr(colon + 1), 2, 0, 13, bit)) {
            error = "ALL03_SIM: stuck=" + v + " is not WORD:BIT (hex word address, bit 0 to 13)";
            return false;
        }
        f.stuck_word = a;
        f.stuck_bit = bit;
        options.erase(it);
    }
    return true;
}

class Pic16f8xPort : public PicSerialPort {
public:
    Pic16f8xPort(const Pic16f8xPart& part, const PicFaults& faults)
        : PicSerialPort(part.pins, part.vihh), pi_(part), faults_(faults) {}

private:
    enum class Latch { program, data };

    static uint16_t word_at(const Core& c, const std::vector<uint8_t>& mem, size_t w) {
        return static_cast<uint16_t>(c.stored(mem, 2 * w) | c.stored(mem, 2 * w + 1) << 8);
    }
    static void write_word(Core& c, std::vector<uint8_t>& mem, size_t w, uint16_t v, double ns) {
        const uint8_t lo = static_cast<uint8_t>(v & 0xff), hi = static_cast<uint8_t>(v >> 8);
        c.start_write({{&mem, 2 * w, lo, lo}, {&mem, 2 * w + 1, hi, hi}}, ns);
    }
    bool in_configuration() const { return counter_ >= configuration_space; }
    size_t program_index() const { return counter_ % pi_.program_words; }
    size_t eeprom_index(Core& c) const { return counter_ & (c.memory("eeprom").size() - 1); }
    bool protected_(Core& c) const { return (word_at(c, c.memory("config"), 0) & cp_bits) != cp_bits; }

    void enter(Core&) override {
        counter_ = 0;
        latch_ = word_mask;
        latch_kind_ = Latch::program;
        erase_step_ = 0;
    }

    bool command(Core& core, uint8_t code, bool& input) override {
        const uint8_t c = code & 0x0f;
        // The erase sequence: 01 and 07 at 0x2007, then 08 starts the erase.
        // The closing 01 and 07 start the sequence again and end it there.
        if (c == cmd_erase_setup_1 && counter_ == configuration_space + configuration_word_location)
            erase_step_ = 1;
        else if (c == cmd_erase_setup_2 && erase_step_ == 1)
            erase_step_ = 2;
        else if (c != cmd_begin_programming)
            erase_step_ = 0;
        switch (c) {
        case cmd_load_configuration:
            counter_ = configuration_space;
            return true;
        case cmd_load_data:
        case cmd_load_data_memory:
            return true;
        case cmd_read_data:
        case cmd_read_data_memory:
            input = true;
            return true;
        case cmd_increment_address:
            counter_ = in_configuration() ? configuration_space | ((counter_ + 1) & 0x1fff) : (counter_ + 1) & 0x1fff;
            return false;
        case cmd_begin_programming:
            if (erase_step_ == 2) {
                erase_step_ = 0;
                if (!core.busy())
                    core.start_erase({&core.memory("program"), &core.memory("eeprom"), &core.memory("config")}, {},
                                     pi_.erase_ns);
            } else {
                erase_step_ = 0;
                begin_programming(core);
            }
            return false;
        default:
            return false;
        }
    }

    void load(Core&, uint8_t code, uint16_t word) override {
        latch_ = word & word_mask;
        latch_kind_ = (code & 0x0f) == cmd_load_data_memory ? Latch::data : Latch::program;
    }

    uint16_t read(Core& core, uint8_t code) override {
        if ((code & 0x0f) == cmd_read_data_memory) {
            const uint16_t upper = 0x3f00;  // the six upper bits, left undefined by the programming guide
            if (protected_(core)) return upper;
            return static_cast<uint16_t>(upper | core.stored(core.memory("eeprom"), eeprom_index(core)));
        }
        if (in_configuration()) {
            const uint32_t loc = counter_ - configuration_space;
            if (loc < id_location_count) return word_at(core, core.memory("id"), loc) & word_mask;
            if (loc == device_id_location) return pi_.device_id;
            if (loc == configuration_word_location) return word_at(core, core.memory("config"), 0) & word_mask;
            return 0;
        }
        if (protected_(core)) return 0;
        uint16_t w = word_at(core, core.memory("program"), program_index()) & word_mask;
        // A stuck cell reads 1 also where the state file holds a 0 from before.
        if (faults_.stuck_word == static_cast<int64_t>(program_index()))
            w = static_cast<uint16_t>(w | (1u << faults_.stuck_bit));
        if (faults_.marginal == static_cast<int64_t>(program_index()) && core.vcc() < pi_.marginal_below) w ^= 1;
        return w;
    }

    void begin_programming(Core& core) {
        if (core.busy()) return;  // one cycle at a time
        if (latch_kind_ == Latch::data) {
            if (protected_(core)) return;
            const uint8_t b = static_cast<uint8_t>(latch_ & 0xff);
            core.start_byte_write(core.memory("eeprom"), eeprom_index(core), b, b, pi_.program_ns);
            return;
        }
        if (in_configuration()) {
            const uint32_t loc = counter_ - configuration_space;
            if (loc < id_location_count) {
                write_word(core, core.memory("id"), loc, latch_, pi_.program_ns);
            } else if (loc == configuration_word_location) {
                std::vector<uint8_t>& config = core.memory("config");
                // CP bits are cleared by programming and set again only by the erase.
                const uint16_t old_cp = word_at(core, config, 0) & cp_bits;
                const uint16_t w = static_cast<uint16_t>((latch_ & ~cp_bits & word_mask) | (latch_ & old_cp));
                write_word(core, config, 0, w, pi_.program_ns);
            }
            return;
        }
        if (protected_(core)) return;
        const size_t a = program_index();
        uint16_t w = latch_;
        if (faults_.stuck_word == static_cast<int64_t>(a)) w = static_cast<uint16_t>(w | (1u << faults_.stuck_bit));
        write_word(core, core.memory("program"), a, w, pi_.program_ns);
    }

    const Pic16f8xPart& pi_;
    PicFaults faults_;
    uint32_t counter_ = 0;
    uint16_t latch_ = word_mask;
    Latch latch_kind_ = Latch::program;
    int erase_step_ = 0;  // commands of the erase sequence seen in a row
};

// The port, with the model's own options.
bool add_pic16f8x_port(const Pic16f8xPart& part, CoreChip& chip, Options& options, std::string& error) {
    PicFaults f;
    if (!take_pic_options(options, f, error)) return false;
    if (f.marginal >= static_cast<int64_t>(part.program_words) ||
        f.stuck_word >= static_cast<int64_t>(part.program_words)) {
        error = std::string("ALL03_SIM: ") + part.facts.name + " has " + std::to_string(part.program_words) +
                " program words";
        return false;
    }
    chip.add_port(std::make_unique<Pic16f8xPort>(part, f));
    return true;
}

constexpr ChipEntry pic16f8x_family[] = {
    chip_entry<pic16f83_part, add_pic16f8x_port>(),
    chip_entry<pic16f84_part, add_pic16f8x_port>(),
};

}  // namespace

const std::span<const ChipEntry> pic16f8x_chips = pic16f8x_family;

}  // namespace sim
