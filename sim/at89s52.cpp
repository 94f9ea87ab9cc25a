// The AT89S52 in serial programming mode, as its datasheet describes it
// (Atmel AT89S52, "Serial Downloading" and "Serial Programming Instruction
// Set").
//
// With power on, the oscillator on XTAL1 and RST high, the chip listens on
// SCK (SPI mode 0: MOSI sampled on the rising edge, MISO changed after the
// falling edge) and drives MISO (P1.6), once RST has been high with the
// oscillator running for its power-up time. Instructions are four bytes;
// programming enable AC 53 xx xx answers 0x69 during the fourth byte when
// the chip is in step, and until it has been received every other
// instruction is ignored.
//
// Instruction set (byte 1, byte 2, byte 3, byte 4):
//   AC 53 xx xx           programming enable
//   AC 100x.xxxx xx xx    chip erase: flash to 0xFF, lock bits unprogrammed
//   AC 1110.00mm xx xx    write lock bits, mm = lock mode - 1: E0 nothing,
//                         E1 programs LB1, E2 LB2, E3 LB3; only erase
//                         unprograms them
//   20 aH aL oo           read the flash byte at address aH:aL (13 bits)
//   40 aH aL ii           write a flash byte: clears bits only
//   24 xx xx oo           read lock bits: bit 2 LB1, bit 3 LB2, bit 4 LB3,
//                         a programmed bit reads as 1, the others 0
//   28 xxxA5..A1 A0xxxxxxx oo
//                         read the signature byte at A5..A0: 1E at 0, 52 at
//                         2, 06 at 4 (the locations 000H, 100H and 200H of
//                         the datasheet, as bytes 2 and 3 carry them)
//
// While a self-timed write runs, the chip starts no other write. Reading
// the byte being written gives the written byte with bit 7 inverted. LB1
// programmed stops writes; LB2 programmed stops reads, which then give 0x00
// (lock modes 3 and 4); LB3 only stops external execution.
// EA/VPP takes the 12 V of parallel programming; RST is an ordinary input.
#include <array>
#include <memory>
#include <span>

#include "chip_entry.h"
#include "core.h"
#include "spi_port.h"

namespace sim {

namespace {

struct At89sPart {
    PartFacts facts;
    int mosi, miso, sck, rst, xtal1;  // package pins
    double start_up_ns;               // RST high with the oscillator running before the first instruction
    double write_ns;                  // a flash byte or a lock bit
    double erase_ns;                  // chip erase
};

constexpr At89sPart at89s52_part = {
    .facts = {.name = "at89s52",
              .wiring = {.package_pins = 40},  // PDIP-40
              // Flash programming: VCC 4.5-5.5 V; absolute maximum 6.6 V
              // on VCC, other pins up to VCC + 0.5 V, EA/VPP to 13 V.
              .ratings = {.vcc_pin = 40,
                          .gnd_pin = 20,
                          .vcc_operating = {4.5, 5.5},
                          .vcc_abs_max = 6.6,
                          .margin = 0.5,
                          .high_voltage = {{31, 13.0}}},
              .memories = {{"flash", 8192}},
              .values = {{"lb1", 1, 1}, {"lb2", 1, 1}, {"lb3", 1, 1}},
              .signature = {0x1e, 0x52, 0x06}},
    .mosi = 6, .miso = 7, .sck = 8, .rst = 9, .xtal1 = 19,  // P1.5, P1.6, P1.7, RST, XTAL1
    .start_up_ns = 10 * ms,  // power-up: RST high 10 ms with XTAL1 running
    .write_ns = 0.5 * ms,    // tWC, byte write cycle
    .erase_ns = 500 * ms,    // chip erase cycle
};

class At89s52Port : public SpiPort {
public:
    At89s52Port(const At89sPart& part, int stray) : SpiPort(part.miso, stray), pi_(part) {}

    // Serial mode: powered with RST high; clock edges count with the
    // oscillator on XTAL1, once both have lasted the power-up time.
    void run(Core& core, const PinIn* pins, uint64_t now_ns) override {
        const bool rst = core.powered() && pins[pi_.rst].high;
        const bool osc = pins[pi_.xtal1].source == Source::oscillator;
        if (!(rst && osc))
            since_ = -1;
        else if (since_ < 0)
            since_ = static_cast<int64_t>(now_ns);
        const bool started = since_ >= 0 && now_ns - static_cast<uint64_t>(since_) >= pi_.start_up_ns;
        serve(core, rst, osc && started, pins[pi_.sck].high, pins[pi_.mosi].high);
    }

private:
    std::vector<uint8_t>& flash() const { return core().memory("flash"); }
    size_t address(const std::array<uint8_t, 4>& b) const {
        return (static_cast<size_t>(b[1]) << 8 | b[2]) & (flash().size() - 1);
    }

    uint8_t next_out(int n, const std::array<uint8_t, 4>& b) override {
        if (n != 3) return 0x00;
        if (b[0] == 0xac && b[1] == 0x53) return 0x69;
        if (!enabled()) return 0x00;
        Core& c = core();
        switch (b[0]) {
        case 0x20:
            return c.value("lb2") == 0 ? locked_read : c.polled(flash(), address(b));
        case 0x24:
            return static_cast<uint8_t>((c.value("lb1") ? 0 : 0x04) | (c.value("lb2") ? 0 : 0x08) |
                                        (c.value("lb3") ? 0 : 0x10));
        case 0x28: {
            const unsigned at = (b[1] & 0x1fu) << 1 | b[2] >> 7;
            const auto& sig = pi_.facts.signature;
            return at % 2 == 0 && at / 2 < sig.size() ? sig[at / 2] : 0xff;
        }
        default:
            return 0x00;
        }
    }

    void execute(const std::array<uint8_t, 4>& b) override {
        Core& c = core();
        if (b[0] == 0xac) {
            if ((b[1] & 0xe0) == 0x80) {
                c.start_erase({&flash()}, {"lb1", "lb2", "lb3"}, pi_.erase_ns);
            } else if ((b[1] & 0xfc) == 0xe0 && (b[1] & 0x03) != 0) {
                static const char* const bit[4] = {nullptr, "lb1", "lb2", "lb3"};
                c.start_value_write({{bit[b[1] & 0x03], 0}}, pi_.write_ns);
            }
        } else if (b[0] == 0x40) {
            if (c.value("lb1") == 0) return;
            const size_t a = address(b);
            c.start_byte_write(flash(), a, static_cast<uint8_t>(flash()[a] & b[3]), b[3], pi_.write_ns);
        }
    }

    const At89sPart& pi_;
    int64_t since_ = -1;  // since when RST has been high with the oscillator running
};

bool add_at89s52_port(const At89sPart& part, CoreChip& chip, Options& options, std::string& error) {
    int stray = 0;
    if (!take_spi_options(options, stray, error)) return false;
    chip.add_port(std::make_unique<At89s52Port>(part, stray));
    return true;
}

constexpr ChipEntry at89s52_family[] = {
    chip_entry<at89s52_part, add_at89s52_port>(),
};

}  // namespace

const std::span<const ChipEntry> at89s52_chips = at89s52_family;

}  // namespace sim
