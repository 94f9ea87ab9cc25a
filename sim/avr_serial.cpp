// The AT90S8515, AT90S/LS2323 and AT90S/LS2343 in serial programming mode,
// as their datasheets describe it.
//
// With RESET low and power on, the chip listens on SCK (SPI mode 0: MOSI
// sampled on the rising edge, MISO changed after the falling edge) once its
// power-on reset has run out, about 16 ms (the datasheets ask the programmer
// to wait 20 ms). The AT90S8515 and the AT90S/LS2323 need a clock on their
// clock input (the card's oscillator); the AT90S/LS2343 runs on its internal
// oscillator while RCEN is programmed. Instructions are four bytes;
// programming enable AC 53 xx xx echoes 0x53 during the third byte when the
// chip is in step, and until it has been received every other instruction
// is ignored. SPIEN unprogrammed shuts the serial interface off.
//
// Instruction set (byte 1, byte 2, byte 3, byte 4):
//   AC 53 xx xx           programming enable
//   AC 100x.xxxx xx xx    chip erase: flash and EEPROM to 0xFF, lock bits
//                         unprogrammed, fuses kept; 18 ms
//   AC 1111.1211 xx xx    write lock bits: a 0 in bit 1 programs LB1, in
//                         bit 2 LB2; only erase unprograms them; 9 ms
//   AC 1011.111F xx xx    write FSTRT (2323) or RCEN (2343), both ways;
//                         9 ms; the 8-pin parts only
//   20/28 aH aL oo        read the low/high byte of a flash word
//   40/48 aH aL ii        write the low/high byte of a flash word: clears
//                         bits only; 4 ms (8515) or 9 ms (8-pin parts)
//   A0 aH aL oo           read an EEPROM byte
//   C0 aH aL ii           write an EEPROM byte (replaces it); 4 or 9 ms
//   58 xx xx oo           read lock and fuse bits (8-pin parts): bit 7 LB1,
//                         bit 6 LB2, bit 5 SPIEN, bit 0 FSTRT or RCEN, the
//                         unused bits 1; 1 = unprogrammed
//   30 xx 0i oo           read signature byte i
// Word addresses have 12 bits on the AT90S8515 and 10 on the 8-pin parts,
// EEPROM addresses 9 and 7; higher bits are ignored.
//
// While a self-timed write runs, the chip starts no other write: a write,
// erase or lock instruction that comes in is lost. Reading the byte being
// written gives 0x7F (8515 flash), 0xFF (8-pin flash), 0x80 then 0x7F
// (8515 EEPROM) or 0x00 then 0xFF (8-pin EEPROM), the first value for the
// first half of the write. LB1 programmed stops flash and EEPROM writes; LB2
// programmed stops reads, which then give 0x00. The signature stays readable.
#include <array>
#include <memory>

#include "serial_chip.h"

namespace sim {

namespace {

enum class Part { at90s2323, at90s2343, at90s8515 };

constexpr double ms = 1e6;               // virtual nanoseconds
constexpr double start_up_ns = 16 * ms;  // power-on reset time-out at 5 V
constexpr double erase_ns = 18 * ms;
constexpr double fuse_ns = 9 * ms;       // lock and fuse writes
constexpr uint8_t locked_read = 0x00;    // what a read gives with LB2 programmed

struct PartInfo {
    const char* name;
    int package_pins;
    int reset, mosi, miso, sck, vcc, gnd, clock;  // package pins
    int flash_words, eeprom_bytes;
    double write_ns;
    std::array<uint8_t, 3> signature;
    const char* fuse;  // FSTRT or RCEN; the 8515's FSTRT is not reached serially
};

const PartInfo parts[] = {
    {"at90s2323", 8, 1, 5, 6, 7, 8, 4, 2, 1024, 128, 9 * ms, {0x1e, 0x91, 0x02}, "fstrt"},
    {"at90s2343", 8, 1, 5, 6, 7, 8, 4, 2, 1024, 128, 9 * ms, {0x1e, 0x91, 0x03}, "rcen"},
    {"at90s8515", 40, 9, 6, 7, 8, 40, 20, 19, 4096, 512, 4 * ms, {0x1e, 0x93, 0x01}, "fstrt"},
};

// The 8-pin parts sit on the adapter A8T14VCC.
int adapter_pin(int p) {
    static const int socket[9] = {0, 17, 19, 0, 20, 21, 22, 23, 27};
    return p >= 1 && p <= 8 ? socket[p] : 0;
}

ChipState factory_state(Part part) {
    const PartInfo& pi = parts[static_cast<int>(part)];
    ChipState s;
    s.chip = pi.name;
    s.memories["flash"].assign(static_cast<size_t>(pi.flash_words) * 2, 0xff);
    s.memories["eeprom"].assign(static_cast<size_t>(pi.eeprom_bytes), 0xff);
    s.values["lb1"] = 1;
    s.values["lb2"] = 1;
    s.values["spien"] = 0;
    // The 8-pin parts leave the factory with FSTRT or RCEN programmed.
    s.values[pi.fuse] = part == Part::at90s8515 ? 1 : 0;
    return s;
}

PinRatings ratings(const PartInfo& pi) {
    PinRatings r;
    r.vcc_pin = pi.vcc;
    r.gnd_pin = pi.gnd;
    r.high_voltage = {{pi.reset, 13.0}};  // RESET takes the 12 V of parallel programming
    return r;
}

class AvrSerial : public SerialChip {
public:
    AvrSerial(Part part, const FaultOptions& faults)
        : SerialChip(factory_state(part), ratings(parts[static_cast<int>(part)]), faults),
          part_(part),
          pi_(parts[static_cast<int>(part)]),
          flash_(memory("flash")),
          eeprom_(memory("eeprom")) {}

    bool open(std::string& error) { return open_state(error); }

    int package_pins() const override { return pi_.package_pins; }
    int socket_pin(int p) const override {
        if (pi_.package_pins == 8) return adapter_pin(p);
        return p >= 1 && p <= 40 ? p : 0;
    }
    Drive drive(int p) const override { return miso_drive(p, pi_.miso); }

private:
    bool eight_pin() const { return pi_.package_pins == 8; }

    void power_on(uint64_t now_ns) override {
        SerialChip::power_on(now_ns);
        ready_at_ = now_ns + static_cast<uint64_t>(start_up_ns);
        // Fuses take effect at reset.
        internal_clock_ = part_ == Part::at90s2343 && value("rcen") == 0;
        spien_ = value("spien") == 0;
    }

    // Serial mode: powered with RESET low; clock edges count once the
    // power-on reset has run out, with a clock and SPIEN programmed.
    void run(const PinIn* pins, uint64_t now_ns) override {
        bool clocked = internal_clock_ || pins[pi_.clock].source == Source::oscillator;
        serve(powered() && !pins[pi_.reset].high, clocked && now_ns >= ready_at_ && spien_, pins[pi_.sck].high,
              pins[pi_.mosi].high, now_ns);
    }

    size_t flash_index(const std::array<uint8_t, 4>& b) const {
        unsigned word = (static_cast<unsigned>(b[1]) << 8 | b[2]) & static_cast<unsigned>(pi_.flash_words - 1);
        return static_cast<size_t>(word) * 2 + ((b[0] & 0x08) ? 1 : 0);
    }
    size_t eeprom_index(const std::array<uint8_t, 4>& b) const {
        return (static_cast<unsigned>(b[1]) << 8 | b[2]) & static_cast<unsigned>(pi_.eeprom_bytes - 1);
    }
    bool reads_locked() const { return value("lb2") == 0; }
    bool writes_locked() const { return value("lb1") == 0; }

    uint8_t next_out(int n, const std::array<uint8_t, 4>& b) override {
        if (n == 2) return b[0] == 0xac && b[1] == 0x53 ? 0x53 : 0x00;
        if (n != 3 || !enabled()) return 0x00;
        if ((b[0] & 0xf7) == 0x20) {
            size_t i = flash_index(b);
            if (reads_locked()) return locked_read;
            if (writing(flash_, i)) return eight_pin() ? 0xff : 0x7f;
            return stored(flash_, i, now());
        }
        if (b[0] == 0xa0) {
            size_t i = eeprom_index(b);
            if (reads_locked()) return locked_read;
            if (writing(eeprom_, i)) {
                bool early = first_half(now());
                if (eight_pin()) return early ? 0x00 : 0xff;
                return early ? 0x80 : 0x7f;
            }
            return stored(eeprom_, i, now());
        }
        if (b[0] == 0x58 && eight_pin()) {
            return static_cast<uint8_t>((value("lb1") << 7) | (value("lb2") << 6) | (value("spien") << 5) | 0x1e |
                                        value(pi_.fuse));
        }
        if (b[0] == 0x30) {
            unsigned i = b[2] & 0x03;
            return i < 3 ? pi_.signature[i] : 0xff;
        }
        return 0x00;
    }

    void execute(const std::array<uint8_t, 4>& b) override {
        if (b[0] == 0xac) {
            if ((b[1] & 0xe0) == 0x80) {
                start_erase({&flash_, &eeprom_}, {"lb1", "lb2"}, erase_ns, now());
            } else if ((b[1] & 0xf9) == 0xf9) {
                start_value_write({{"lb1", value("lb1") & ((b[1] >> 1) & 1)}, {"lb2", value("lb2") & ((b[1] >> 2) & 1)}},
                                  fuse_ns, now());
            } else if ((b[1] & 0xfe) == 0xbe && eight_pin()) {
                start_value_write({{pi_.fuse, b[1] & 1}}, fuse_ns, now());
            }
            return;
        }
        if ((b[0] & 0xf7) == 0x40) {
            if (writes_locked()) return;
            size_t i = flash_index(b);
            start_byte_write(flash_, i, static_cast<uint8_t>(flash_[i] & b[3]), b[3], pi_.write_ns, now());
        } else if (b[0] == 0xc0) {
            if (writes_locked()) return;
            start_byte_write(eeprom_, eeprom_index(b), b[3], b[3], pi_.write_ns, now());
        }
    }

    Part part_;
    const PartInfo& pi_;
    std::vector<uint8_t>& flash_;
    std::vector<uint8_t>& eeprom_;
    bool internal_clock_ = false;
    bool spien_ = true;
    uint64_t ready_at_ = 0;
};

}  // namespace

std::unique_ptr<Chip> make_avr_serial(const std::string& name, Options& options, std::string& error) {
    Part part;
    if (name == "at90s2323")
        part = Part::at90s2323;
    else if (name == "at90s2343")
        part = Part::at90s2343;
    else if (name == "at90s8515")
        part = Part::at90s8515;
    else {
        error = "chip " + name + " is not an AVR serial part";
        return nullptr;
    }
    FaultOptions faults;
    if (!take_fault_options(options, faults, error)) return nullptr;
    auto chip = std::make_unique<AvrSerial>(part, faults);
    if (!chip->open(error)) return nullptr;
    return chip;
}

}  // namespace sim
