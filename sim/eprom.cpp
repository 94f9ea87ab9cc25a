// The 27256 (32 KB) and 27C512A (64 KB) UV EPROMs, as their datasheets
// describe them: JEDEC 28-pin DIP, read, program, program verify and the
// electronic signature (intelligent identifier).
//
// JEDEC pinout (EPROM pin: signal):
//   1 VPP (27256) / A15 (27C512A)   28 VCC
//   2 A12                           27 A14
//   3-10 A7 down to A0              26 A13
//   11-13 D0-D2                     25 A8
//   14 GND                          24 A9
//   15-19 D3-D7                     23 A11
//   20 CE# (the 27256's program pulse input, PGM)
//   21 A10                          22 OE# (27256) / OE#/VPP (27C512A)
// In the programmer's socket EPROM pin n sits in socket pin n + 6.
//
// Modes, with VCC on and GND grounded:
//   read             CE# low, OE# low (27256: VPP at the VCC level): the
//                    addressed byte on D0-D7; otherwise the outputs are off.
//   signature        as read, with A9 at 11.5-12.5 V: A0 low gives the
//                    manufacturer code, A0 high the device code; the other
//                    address lines do not matter.
//   program          27256: VPP 12.0-13.0 V, OE# high, a CE# low pulse.
//                    27C512A: OE#/VPP at 12.75-13.25 V with CE# low.
//                    Both with VCC at its programming level (27256
//                    6.0 V, 27C512A 6.5 V, each +-0.25 V). The byte on
//                    D0-D7 is programmed for as long as the condition
//                    holds.
//   program verify   27256: VPP 12.0-13.0 V, CE# high, OE# low: the
//                    addressed byte on D0-D7.
//
// There is no self-timed operation. A cell (one bit) programs on the pulses
// it has had: a 0 on its data line while the program condition holds makes
// a pulse, which counts as one whole pulse when it lasts a time inside the
// datasheet's tPW window, and by its length in nominal tPW otherwise (half
// a pulse for half of it). Once the count reaches the byte's number of
// pulses the bit reads 0; until then it still reads 1.
// Bits only go from 1 to 0: erasing takes ultraviolet light, so a test
// starts from a blank chip or a prepared state file. The fault options
// pulses= and never= set how many pulses a byte needs (default 1);
// wtime=F makes every cell need F times as long, wtime=never never.
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <span>

#include "chip_entry.h"
#include "core.h"

namespace sim {

namespace {

struct EpromPart {
    PartFacts facts;
    // Package pins.
    int address[16];  // A0..A15; 0 where the type has no such line
    int data[8];      // D0..D7
    int ce, oe;       // CE# (the 27256's PGM), OE#
    int vpp;          // VPP: its own pin (27256), or OE#'s (27C512A)
    Range vpp_program;  // VPP that programs (and, on its own pin, verifies)
    Range vcc_program;  // VCC while programming; outside it no cell programs
    Range a9_signature;  // A9 that selects the signature
    double pulse_ns;   // tPW, the programming pulse a byte takes after
    Range pulse_window;  // tPW as the datasheet allows it, in ns
};

// The 27256: intelligent programming at VCC 6.0 V, VPP 12.5 V, 1 ms
// pulses (tPW 0.95-1.05 ms); read with VPP at VCC.
constexpr EpromPart eprom_27256 = {
    .facts = {.name = "27256",
              .wiring = {.package_pins = 28, .offset = 6},  // EPROM pin n in socket pin n + 6
              // Operating VCC 4.5-5.5 V for read; the programming VCC of
              // 6.0 V must keep it running: 4.5-6.75 V. Absolute maximum:
              // VCC 7 V, VPP 14 V, A9 13.5 V, other pins VCC + 0.5 V.
              .ratings = {.vcc_pin = 28,
                          .gnd_pin = 14,
                          .vcc_operating = {4.5, 6.75},
                          .vcc_abs_max = 7.0,
                          .margin = 0.5,
                          .high_voltage = {{1, 14.0}, {24, 13.5}},
                          .high_voltage_needs_vcc = true},
              .memories = {{"eprom", 32768}},
              .values = {},
              // Intelligent identifier: manufacturer, device.
              .signature = {0x1e, 0x8c}},
    .address = {10, 9, 8, 7, 6, 5, 4, 3, 25, 24, 21, 23, 2, 26, 27, 0},
    .data = {11, 12, 13, 15, 16, 17, 18, 19},
    .ce = 20,
    .oe = 22,
    .vpp = 1,
    .vpp_program = {12.0, 13.0},  // VPP 12.5 V +-0.5 V
    .vcc_program = {5.75, 6.25},  // VCC 6.0 V +-0.25 V (intelligent programming)
    .a9_signature = {11.5, 12.5},  // VID 12.0 V +-0.5 V
    .pulse_ns = 1 * ms,            // tPW
    .pulse_window = {0.95 * ms, 1.05 * ms},
};

// The 27C512A: programming at VCC 6.5 V with 13.0 V on OE#/VPP and
// 100 us pulses (tPW 95-105 us).
constexpr EpromPart eprom_27c512a = {
    .facts = {.name = "27c512a",
              .wiring = {.package_pins = 28, .offset = 6},  // EPROM pin n in socket pin n + 6
              // Operating VCC as the 27256's; absolute maximum VCC 7 V,
              // OE#/VPP 14 V, A9 13.5 V, other pins VCC + 0.5 V.
              .ratings = {.vcc_pin = 28,
                          .gnd_pin = 14,
                          .vcc_operating = {4.5, 6.75},
                          .vcc_abs_max = 7.0,
                          .margin = 0.5,
                          .high_voltage = {{22, 14.0}, {24, 13.5}},
                          .high_voltage_needs_vcc = true},
              .memories = {{"eprom", 65536}},
              .values = {},
              // Electronic signature: manufacturer, device.
              .signature = {0x1e, 0x0d}},
    .address = {10, 9, 8, 7, 6, 5, 4, 3, 25, 24, 21, 23, 2, 26, 27, 1},
    .data = {11, 12, 13, 15, 16, 17, 18, 19},
    .ce = 20,
    .oe = 22,
    .vpp = 22,
    .vpp_program = {12.75, 13.25},  // VPP 13.0 V +-0.25 V
    .vcc_program = {6.25, 6.75},    // VCC 6.5 V +-0.25 V (rapid programming)
    .a9_signature = {11.5, 12.5},   // VH 12.0 V +-0.5 V
    .pulse_ns = 100 * us,           // tPW
    .pulse_window = {95 * us, 105 * us},
};

bool at(const PinIn& pin, const Range& r) { return pin.source == Source::supply && r.contains(pin.volts); }

class EpromPort : public Port {
public:
    EpromPort(const EpromPart& part, const FaultOptions& faults) : part_(part), faults_(faults) {}

    void run(Core& core, const PinIn* pins, uint64_t now_ns) override {
        std::vector<uint8_t>& mem = core.memory("eprom");
        // The program condition that held since the last look lengthens the pulse.
        if (programming_) {
            pulse_length_ += static_cast<double>(now_ns - since_);
            program_cells(core, mem);
        }
        const bool was_programming = programming_;
        const unsigned was_address = program_address_;
        const uint8_t was_data = program_data_;
        programming_ = false;
        driving_ = false;
        since_ = now_ns;
        if (!core.powered() || faults_.dead) {
            if (was_programming) end_pulse(mem);
            return;
        }

        unsigned address = 0;
        for (int b = 0; b < 16; ++b)
            if (part_.address[b] && pins[part_.address[b]].high) address |= 1u << b;
        address &= static_cast<unsigned>(mem.size() - 1);

        const bool ce_low = !pins[part_.ce].high;
        const bool oe_low = !pins[part_.oe].high;
        const bool own_vpp = part_.vpp != part_.oe;
        const PinIn& vpp = pins[part_.vpp];
        const bool vpp_high = at(vpp, part_.vpp_program);
        // The 27256 reads with VPP at the VCC level; the 27C512A's OE#/VPP
        // is low for reading anyway.
        const bool vpp_read =
            !own_vpp || (vpp.source == Source::supply && std::fabs(vpp.volts - core.vcc()) <= part_.facts.ratings.margin);

        if (vpp_high && ce_low && (!own_vpp || !oe_low)) {
            // Outside its programming VCC the chip takes the pulse but no
            // cell programs (the read VCC of 5 V included).
            programming_ = part_.vcc_program.contains(core.vcc());
            program_address_ = address;
            program_data_ = 0;
            for (int b = 0; b < 8; ++b)
                if (pins[part_.data[b]].high) program_data_ |= static_cast<uint8_t>(1u << b);
            // Another byte or other data under program: the pulse before ends, a new one begins.
            const bool same = was_programming && programming_ && address == was_address && program_data_ == was_data;
            if (!same) {
                if (was_programming) end_pulse(mem, was_address, was_data);
                pulse_length_ = 0;
            }
            return;
        }
        if (was_programming) end_pulse(mem);
        const bool read = ce_low && oe_low && vpp_read;
        const bool verify = own_vpp && vpp_high && !ce_low && oe_low;
        if (!read && !verify) return;
        driving_ = true;
        if (read && at(pins[part_.address[9]], part_.a9_signature)) {
            const auto& sig = part_.facts.signature;
            out_ = sig[pins[part_.address[0]].high ? 1 : 0];
        } else {
            out_ = mem[address];
        }
    }

    Drive drive(int p) const override {
        if (!driving_) return Drive::z;
        for (int b = 0; b < 8; ++b)
            if (part_.data[b] == p) return (out_ >> b) & 1 ? Drive::high : Drive::low;
        return Drive::z;
    }
    uint64_t outputs() const override {
        uint64_t m = 0;
        for (int b = 0; b < 8; ++b) m |= 1ull << (part_.data[b] - 1);
        return m;
    }

    void power_off(Core& core) override {
        if (programming_) end_pulse(core.memory("eprom"));
        programming_ = false;
        driving_ = false;
    }

private:
    // What a pulse of `ns` counts for: one whole pulse inside the tPW
    // window, its length in nominal tPW outside it (wtime scales both).
    double pulse_count(double ns) const {
        const double t = ns / faults_.wtime;
        return part_.pulse_window.contains(t) ? 1.0 : t / part_.pulse_ns;
    }
    // The cells of the byte under program that see a 0 and still read 1
    // program once the pulse so far brings their count to what they need.
    void program_cells(Core& core, std::vector<uint8_t>& mem) {
        const int pulses = faults_.pulses.pulses(program_address_);
        if (pulses == 0 || faults_.never) return;
        const double now = pulse_count(pulse_length_);
        uint8_t& cell = mem[program_address_];
        const std::array<double, 8>& had = pulses_[program_address_];
        for (int b = 0; b < 8; ++b) {
            const uint8_t bit = static_cast<uint8_t>(1u << b);
            if ((program_data_ & bit) || !(cell & bit)) continue;
            if (had[static_cast<size_t>(b)] + now >= pulses - 1e-9) {
                cell = static_cast<uint8_t>(cell & ~bit);
                core.changed();
            }
        }
    }
    // The pulse on `address` with `data` has ended: its cells that saw a 0 keep its count.
    void end_pulse(std::vector<uint8_t>& mem, unsigned address, uint8_t data) {
        const double n = pulse_count(pulse_length_);
        std::array<double, 8>& had = pulses_[address];
        for (int b = 0; b < 8; ++b)
            if (!(data & (1u << b)) && (mem[address] & (1u << b))) had[static_cast<size_t>(b)] += n;
        pulse_length_ = 0;
    }
    void end_pulse(std::vector<uint8_t>& mem) { end_pulse(mem, program_address_, program_data_); }

    const EpromPart& part_;
    const FaultOptions& faults_;
    bool programming_ = false;
    unsigned program_address_ = 0;
    uint8_t program_data_ = 0xff;
    uint64_t since_ = 0;
    double pulse_length_ = 0;  // of the pulse under way, in ns
    bool driving_ = false;
    uint8_t out_ = 0xff;
    std::map<unsigned, std::array<double, 8>> pulses_;  // pulses had so far, per cell, the current one left out
};

bool add_eprom_port(const EpromPart& part, CoreChip& chip, Options&, std::string&) {
    chip.add_port(std::make_unique<EpromPort>(part, chip.core().faults()));
    return true;
}

constexpr ChipEntry eprom_family[] = {
    chip_entry<eprom_27256, add_eprom_port, pulse_counts>(),
    chip_entry<eprom_27c512a, add_eprom_port, pulse_counts>(),
};

}  // namespace

const std::span<const ChipEntry> eprom_chips = eprom_family;

}  // namespace sim
