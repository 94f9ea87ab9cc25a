// The AT89S52 in serial programming mode, as its datasheet describes it.
//
// With power on, the oscillator on XTAL1 and RST high, the chip listens on
// SCK (SPI mode 0: MOSI sampled on the rising edge, MISO changed after the
// falling edge) and drives MISO (P1.6). Instructions are four bytes;
// programming enable AC 53 xx xx answers 0x69 during the fourth byte when
// the chip is in step, and until it has been received every other
// instruction is ignored.
//
// Instruction set (byte 1, byte 2, byte 3, byte 4):
//   AC 53 xx xx           programming enable
//   AC 100x.xxxx xx xx    chip erase: flash to 0xFF, lock bits unprogrammed;
//                         500 ms
//   AC 1110.00mm xx xx    write lock bits, mm = lock mode - 1: E0 nothing,
//                         E1 programs LB1, E2 LB2, E3 LB3; only erase
//                         unprograms them; 0.5 ms
//   20 aH aL oo           read the flash byte at address aH:aL (13 bits)
//   40 aH aL ii           write a flash byte: clears bits only; 0.5 ms
//   24 xx xx oo           read lock bits: bit 2 LB1, bit 3 LB2, bit 4 LB3,
//                         a programmed bit reads as 1, the others 0
//   28 0l xx oo           read signature byte l (0, 1, 2: 1E 52 06)
//
// While a self-timed write runs, the chip starts no other write. Reading
// the byte being written gives the written byte with bit 7 inverted. LB1
// programmed stops writes; LB2 programmed stops reads, which then give 0x00
// (lock modes 3 and 4); LB3 only stops external execution.
// EA/VPP takes the 12 V of parallel programming; RST is an ordinary input.
#include <array>
#include <memory>

#include "serial_chip.h"

namespace sim {

namespace {

constexpr double ms = 1e6;  // virtual nanoseconds
constexpr double write_ns = 0.5 * ms;
constexpr double erase_ns = 500 * ms;
constexpr uint8_t locked_read = 0x00;
constexpr size_t flash_size = 8192;

// Package pins.
constexpr int pin_mosi = 6, pin_miso = 7, pin_sck = 8, pin_rst = 9, pin_xtal1 = 19, pin_gnd = 20,
              pin_ea = 31, pin_vcc = 40;

ChipState factory_state() {
    ChipState s;
    s.chip = "at89s52";
    s.memories["flash"].assign(flash_size, 0xff);
    s.values["lb1"] = 1;
    s.values["lb2"] = 1;
    s.values["lb3"] = 1;
    return s;
}

PinRatings ratings() {
    PinRatings r;
    r.vcc_pin = pin_vcc;
    r.gnd_pin = pin_gnd;
    r.high_voltage = {{pin_ea, 13.0}};
    return r;
}

class At89s52 : public SerialChip {
public:
    explicit At89s52(const FaultOptions& faults)
        : SerialChip(factory_state(), ratings(), faults), flash_(memory("flash")) {}

    bool open(std::string& error) { return open_state(error); }

    int package_pins() const override { return 40; }
    int socket_pin(int p) const override { return p >= 1 && p <= 40 ? p : 0; }
    Drive drive(int p) const override { return miso_drive(p, pin_miso); }

private:
    // Serial mode: powered with RST high; clock edges count with the
    // oscillator on XTAL1.
    void run(const PinIn* pins, uint64_t now_ns) override {
        serve(powered() && pins[pin_rst].high, pins[pin_xtal1].source == Source::oscillator, pins[pin_sck].high,
              pins[pin_mosi].high, now_ns);
    }

    static size_t address(const std::array<uint8_t, 4>& b) {
        return (static_cast<size_t>(b[1]) << 8 | b[2]) & (flash_size - 1);
    }

    uint8_t next_out(int n, const std::array<uint8_t, 4>& b) override {
        if (n != 3) return 0x00;
        if (b[0] == 0xac && b[1] == 0x53) return 0x69;
        if (!enabled()) return 0x00;
        switch (b[0]) {
        case 0x20: {
            size_t a = address(b);
            if (value("lb2") == 0) return locked_read;
            if (writing(flash_, a)) return static_cast<uint8_t>(written_byte() ^ 0x80);
            return stored(flash_, a, now());
        }
        case 0x24:
            return static_cast<uint8_t>((value("lb1") ? 0 : 0x04) | (value("lb2") ? 0 : 0x08) |
                                        (value("lb3") ? 0 : 0x10));
        case 0x28: {
            static const uint8_t signature[3] = {0x1e, 0x52, 0x06};
            unsigned l = b[1] & 0x1f;
            return l < 3 ? signature[l] : 0xff;
        }
        default:
            return 0x00;
        }
    }

    void execute(const std::array<uint8_t, 4>& b) override {
        if (b[0] == 0xac) {
            if ((b[1] & 0xe0) == 0x80) {
                start_erase({&flash_}, {"lb1", "lb2", "lb3"}, erase_ns, now());
            } else if ((b[1] & 0xfc) == 0xe0 && (b[1] & 0x03) != 0) {
                static const char* const bit[4] = {nullptr, "lb1", "lb2", "lb3"};
                start_value_write({{bit[b[1] & 0x03], 0}}, write_ns, now());
            }
        } else if (b[0] == 0x40) {
            if (value("lb1") == 0) return;
            size_t a = address(b);
            start_byte_write(flash_, a, static_cast<uint8_t>(flash_[a] & b[3]), b[3], write_ns, now());
        }
    }

    std::vector<uint8_t>& flash_;
};

}  // namespace

std::unique_ptr<Chip> make_at89s52(const std::string& name, Options& options, std::string& error) {
    if (name != "at89s52") {
        error = "chip " + name + " is not an AT89S52";
        return nullptr;
    }
    FaultOptions faults;
    if (!take_fault_options(options, faults, error)) return nullptr;
    auto chip = std::make_unique<At89s52>(faults);
    if (!chip->open(error)) return nullptr;
    return chip;
}

}  // namespace sim
