// The AT89C51 and AT89C52 in parallel (flash) programming mode, as their
// datasheets describe it (Atmel AT89C51 and AT89C52, "Programming the
// Flash", "Flash Programming Modes", "Flash Programming and Verification
// Characteristics"), each in its 12 V and its 5 V programming variant.
//
// Wiring, PDIP-40 in the socket, chip pin n on socket pin n:
//   P1.0-P1.7 = A0-A7 pins 1-8, P2.0-P2.4 = A8-A12 pins 21-25 (the AT89C51
//   ignores A12), P2.6 pin 27, P2.7 pin 28, P3.6 pin 16, P3.7 pin 17 (the
//   mode code: P2.6 bit 0, P2.7 bit 1, P3.6 bit 2, P3.7 bit 3), RDY/BSY =
//   P3.4 pin 14, RST 9, XTAL2 18, XTAL1 19, GND 20, PSEN 29, ALE/PROG 30,
//   EA/VPP 31, P0.0-P0.7 = D0-D7 pins 39 down to 32, VCC 40.
//
// Programming mode: VCC 5 V +- 10 %, the oscillator on XTAL1, RST high and
// PSEN low. The mode code, with ALE/PROG:
//   0xE write code data: address and data latched at the PROG falling edge,
//       the self-timed byte write starts at its rising edge; RDY/BSY goes
//       low within tGHBL and high again when done. A byte only clears bits.
//       A PROG pulse while busy is lost.
//   0xF, 0x3, 0x5 program lock bit 1, 2, 3: self-timed as a byte write.
//   0x1 chip erase: flash to 0xFF and the lock bits unprogrammed, with
//       PROG held low for at least 10 ms; a shorter pulse erases nothing.
//   0xC read code data: P0 gives the addressed byte (open drain: its 1 bits
//       are whatever pulls the lines high); during a write cycle the byte
//       being written reads with P0.7 complemented (data polling).
//   0x0 read signature: 030H 1EH, 031H 51H or 52H, 032H FFH for the 12 V
//       part, 05H for the 5 V part.
//   Both read modes want EA/VPP high, as the modes table gives it; with it
//   low P0 stays off.
// Writes, lock-bit writes and erase need VPP: 11.5-12.5 V on EA/VPP for the
// 12 V part, EA/VPP at logic high for the 5 V part; with the wrong level
// they do nothing (RDY/BSY stays high). LB1 programmed stops writes; LB2
// programmed also stops reads, which then give 0x00; LB3 only stops
// external execution.
//
// VPP must stay from tSHGL before PROG falls to tGHSL after it rises. Taken
// away during the pulse, nothing is written or erased; within tGHSL after
// it, a write is cut off as by a power loss and an erase is not done (a
// fault in the trace).
//
// Tolerated beyond the datasheet, with a note in the trace (once per
// power-up): PROG pulses longer than tGLGH's 110 us (the programs give 0.1
// or 10 ms), VPP raised before the mode code is set (tEHSH wants P2.7
// first), data set up less than 48 tCLCL before PROG falls.
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "chip_entry.h"
#include "core.h"

namespace sim {

namespace {

// Package pins (= socket pins).
constexpr int pin_a0 = 1;         // A0-A7 on pins 1-8
constexpr int pin_rst = 9;
constexpr int pin_rdy_bsy = 14;   // P3.4
constexpr int pin_p3_6 = 16;
constexpr int pin_p3_7 = 17;
constexpr int pin_xtal1 = 19;
constexpr int pin_a8 = 21;        // A8-A12 on pins 21-25
constexpr int pin_p2_6 = 27;
constexpr int pin_p2_7 = 28;
constexpr int pin_psen = 29;
constexpr int pin_ale_prog = 30;
constexpr int pin_ea_vpp = 31;
constexpr int pin_d0 = 39;        // D0-D7 on pins 39 down to 32

// Mode codes: P3.7 P3.6 P2.7 P2.6.
constexpr int mode_read_signature = 0x0;
constexpr int mode_chip_erase = 0x1;
constexpr int mode_lock_bit_2 = 0x3;
constexpr int mode_lock_bit_3 = 0x5;
constexpr int mode_read_code = 0xc;
constexpr int mode_write_code = 0xe;
constexpr int mode_lock_bit_1 = 0xf;

constexpr uint16_t signature_address = 0x030;  // 030H-032H

// Flash programming and verification characteristics, the same for every
// part of the family.
struct At89c5xTiming {
    double clcl_ns;        // tCLCL at the slowest programming clock
    double setup_clcl;     // tAVGL, tDVGL, tAVQV: in tCLCL
    double vpp_setup_ns;   // tSHGL, VPP setup to PROG low
    double vpp_hold_ns;    // tGHSL, VPP hold after PROG
    double prog_max_ns;    // tGLGH, PROG width, max
    double busy_delay_ns;  // tGHBL, PROG high to BUSY low, max
    double write_ns;       // a byte or lock-bit write cycle
    double erase_ns;       // chip erase: PROG held low at least this long
};

constexpr At89c5xTiming at89c5x_timing = {
    .clcl_ns = 1e9 / 3e6,     // 1/tCLCL: 3 to 24 MHz while programming
    .setup_clcl = 48,         // tAVGL = tDVGL = tAVQV = 48 tCLCL
    .vpp_setup_ns = 10 * us,  // tSHGL
    .vpp_hold_ns = 10 * us,   // tGHSL
    .prog_max_ns = 110 * us,  // tGLGH: 1 to 110 us
    .busy_delay_ns = 1 * us,  // tGHBL, max
    // "Programming Algorithm": "the byte-write cycle is self-timed and
    // typically takes no more than 1.5 ms"; tWC, the write cycle, 2.0 ms max.
    .write_ns = 1.5 * ms,
    .erase_ns = 10 * ms,      // chip erase: ALE/PROG held low for 10 ms
};

struct At89c5xPart {
    PartFacts facts;
    Range vpp;  // EA/VPP for a write, a lock-bit write or an erase
    At89c5xTiming timing;
};

// VCC 5 V +- 10 % while programming; absolute maximum 6.6 V (maximum
// operating voltage); other pins up to VCC + 0.5 V; EA/VPP up to 13 V.
constexpr PinRatings at89c5x_ratings = {.vcc_pin = 40,
                                        .gnd_pin = 20,
                                        .vcc_operating = {4.5, 5.5},
                                        .vcc_abs_max = 6.6,
                                        .margin = 0.5,
                                        .high_voltage = {{pin_ea_vpp, 13.0}}};

constexpr ConstList<ValueSpec, 4> lock_bits = {{"lb1", 1, 1}, {"lb2", 1, 1}, {"lb3", 1, 1}};  // unprogrammed

constexpr Range vpp_12v = {11.5, 12.5};  // VPP, programming enable voltage (12 V parts)
constexpr Range vpp_5v = {1.9, 5.5};     // logic high (5 V parts): VIH 0.2 VCC + 0.9 V up to VCC + 0.5 V

constexpr At89c5xPart at89c51_part = {
    .facts = {.name = "at89c51",
              .wiring = {.package_pins = 40},  // PDIP-40
              .ratings = at89c5x_ratings,
              .memories = {{"flash", 4096}},  // 4K bytes
              .values = lock_bits,
              .signature = {0x1e, 0x51, 0xff}},  // 030H Atmel, 031H 89C51, 032H FFH 12 V programming
    .vpp = vpp_12v,
    .timing = at89c5x_timing,
};

constexpr At89c5xPart at89c52_part = {
    .facts = {.name = "at89c52",
              .wiring = {.package_pins = 40},
              .ratings = at89c5x_ratings,
              .memories = {{"flash", 8192}},  // 8K bytes
              .values = lock_bits,
              .signature = {0x1e, 0x52, 0xff}},  // 031H 89C52, 032H FFH 12 V programming
    .vpp = vpp_12v,
    .timing = at89c5x_timing,
};

constexpr At89c5xPart at89c51_5_part = {
    .facts = {.name = "at89c51-5",
              .wiring = {.package_pins = 40},
              .ratings = at89c5x_ratings,
              .memories = {{"flash", 4096}},
              .values = lock_bits,
              .signature = {0x1e, 0x51, 0x05}},  // 032H 05H: 5 V programming
    .vpp = vpp_5v,
    .timing = at89c5x_timing,
};

constexpr At89c5xPart at89c52_5_part = {
    .facts = {.name = "at89c52-5",
              .wiring = {.package_pins = 40},
              .ratings = at89c5x_ratings,
              .memories = {{"flash", 8192}},
              .values = lock_bits,
              .signature = {0x1e, 0x52, 0x05}},  // 032H 05H: 5 V programming
    .vpp = vpp_5v,
    .timing = at89c5x_timing,
};

std::string hex4(unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "%04X", v & 0xffff);
    return s;
}

class At89c5xPort : public Port {
public:
    explicit At89c5xPort(const At89c5xPart& part) : pi_(part) {}

    void run(Core& core, const PinIn* pins, uint64_t now) override {
        core_ = &core;
        if (pending_ == Pending::erase_hold && now - rise_ns_ >= t().vpp_hold_ns) {
            // VPP and the mode stayed for tGHSL after the erase pulse: the erase is done.
            pending_ = Pending::none;
            core.release();
        }
        const bool mode = core.powered() && !core.faults().dead && pins[pin_rst].high && !pins[pin_psen].high &&
                          pins[pin_xtal1].source == Source::oscillator;
        if (!mode) {
            leave(core);
            return;
        }
        const int code = code_of(pins);
        const unsigned address = address_of(pins);
        const uint8_t data = data_of(pins);
        const bool prog = pins[pin_ale_prog].high;
        ea_high_ = pins[pin_ea_vpp].high;
        const bool vpp = pins[pin_ea_vpp].high && pi_.vpp.contains(pins[pin_ea_vpp].volts);
        if (!in_mode_) {
            in_mode_ = true;
            prog_ = prog;
            vpp_ = false;
            changed_ns_ = addressed_ns_ = now;
        } else {
            if (code != code_ || address != address_ || data != data_) changed_ns_ = now;
            if (code != code_ || address != address_) addressed_ns_ = now;
        }
        if (vpp && !vpp_) {
            vpp_since_ns_ = now;
            // tEHSH orders the mode code before a programming voltage; a 5 V
            // part's EA/VPP is at logic high all along.
            if (high_voltage_vpp() && !is_programming(code))
                note(noted_vpp_first_, "VPP raised before the mode code was set");
        }
        if (!vpp && vpp_) vpp_lost(core, now);
        vpp_ = vpp;
        code_ = code;
        address_ = address;
        data_ = data;

        if (prog_ && !prog) fall(core, now);
        if (!prog_ && prog) rise(core, now);
        prog_ = prog;

        busy_ = stuck_busy_ || (core.busy() && !core.holding() && now >= busy_from_ns_);
        output(core, now);
    }

    Drive drive(int p) const override {
        if (!in_mode_) return Drive::z;
        if (p == pin_rdy_bsy) return busy_ ? Drive::low : Drive::z;
        // Open drain: the 0 bits pull low.
        if (out_ >= 0 && p <= pin_d0 && p > pin_d0 - 8 && !((out_ >> (pin_d0 - p)) & 1)) return Drive::low;
        return Drive::z;
    }
    uint64_t outputs() const override { return 1ull << (pin_rdy_bsy - 1) | 0xffull << (pin_d0 - 8); }

    void power_on(Core&, uint64_t) override { reset(); }
    void power_off(Core&) override { reset(); }

private:
    static int code_of(const PinIn* pins) {
        return (pins[pin_p2_6].high ? 1 : 0) | (pins[pin_p2_7].high ? 2 : 0) | (pins[pin_p3_6].high ? 4 : 0) |
               (pins[pin_p3_7].high ? 8 : 0);
    }
    static unsigned address_of(const PinIn* pins) {
        unsigned a = 0;
        for (int i = 0; i < 8; ++i)
            if (pins[pin_a0 + i].high) a |= 1u << i;
        for (int i = 0; i < 5; ++i)
            if (pins[pin_a8 + i].high) a |= 1u << (8 + i);
        return a;
    }
    static uint8_t data_of(const PinIn* pins) {
        unsigned d = 0;
        for (int i = 0; i < 8; ++i)
            if (pins[pin_d0 - i].high) d |= 1u << i;
        return static_cast<uint8_t>(d);
    }
    static bool is_programming(int code) {
        return code == mode_write_code || code == mode_lock_bit_1 || code == mode_lock_bit_2 ||
               code == mode_lock_bit_3 || code == mode_chip_erase;
    }
    static const char* lock_bit(int code) {
        return code == mode_lock_bit_1 ? "lb1" : code == mode_lock_bit_2 ? "lb2" : "lb3";
    }

    const At89c5xTiming& t() const { return pi_.timing; }
    static uint64_t ns(double t) { return static_cast<uint64_t>(t); }
    bool high_voltage_vpp() const { return pi_.vpp.min > pi_.facts.ratings.vcc_operating.max; }
    std::vector<uint8_t>& flash(Core& core) const { return core.memory("flash"); }
    size_t index(Core& core, unsigned address) const { return address & (flash(core).size() - 1); }

    void note(bool& once, const std::string& text) {
        if (once) return;
        once = true;
        core_->report(EventKind::note, std::string(pi_.facts.name) + ": " + text);
    }

    // PROG falls: a write latches its address and data, an erase begins.
    void fall(Core& core, uint64_t now) {
        if (pending_ == Pending::erase_hold) core.release();  // VPP stayed until now
        pending_ = Pending::none;
        fall_ns_ = now;
        if (!is_programming(code_)) return;
        if (!vpp_ || now - vpp_since_ns_ < t().vpp_setup_ns) {
            note(noted_no_vpp_, "PROG pulse in mode " + hex4(static_cast<unsigned>(code_)).substr(3) +
                                    "H without VPP: nothing done");
            return;
        }
        if (core.busy()) {
            core.report(EventKind::fault, std::string(pi_.facts.name) + ": PROG pulse at " + hex4(address_) +
                                              " while busy: lost");
            return;
        }
        if (code_ == mode_chip_erase) {
            core.hold_erase({&flash(core)}, {"lb1", "lb2", "lb3"}, t().erase_ns);
            pending_ = Pending::erase;
            return;
        }
        if (now - changed_ns_ < static_cast<uint64_t>(t().setup_clcl * t().clcl_ns))
            note(noted_setup_, "address or data set up " + us_text(now - changed_ns_) +
                                   " before PROG fell, less than " + std::to_string(static_cast<int>(t().setup_clcl)) +
                                   " tCLCL: taken");
        if (code_ == mode_write_code) {
            if (core.value("lb1") == 0) {
                note(noted_locked_, "lock bit 1 programmed: write ignored");
                return;
            }
            pending_ = Pending::write;
            pending_index_ = index(core, address_);
            pending_data_ = data_;
        } else {
            pending_ = Pending::lock;
            pending_lock_ = lock_bit(code_);
        }
    }

    // VPP goes while PROG is low, or within tGHSL of its rising edge: what
    // the pulse began is not done, or is cut off.
    void vpp_lost(Core& core, uint64_t now) {
        const std::string who = std::string(pi_.facts.name) + ": VPP removed ";
        if (pending_ == Pending::erase) {
            core.abort();
            core.report(EventKind::fault, who + "during the erase pulse: nothing erased");
        } else if (pending_ == Pending::erase_hold) {
            core.abort();
            core.report(EventKind::fault, who + us_text(now - rise_ns_) +
                                              " after the erase pulse, within tGHSL: nothing erased");
        } else if (pending_ != Pending::none) {
            core.report(EventKind::fault, who + "during the PROG pulse at " + hex4(address_) + ": nothing written");
        } else if (core.busy() && !core.holding() && now - rise_ns_ < t().vpp_hold_ns) {
            core.abort();
            core.report(EventKind::fault, who + "within tGHSL of PROG rising: the write is cut off");
        }
        pending_ = Pending::none;
    }

    // PROG rises: a write or lock-bit write starts its cycle, an erase ends.
    void rise(Core& core, uint64_t now) {
        rise_ns_ = now;
        const uint64_t width = now - fall_ns_;
        const Pending p = pending_;
        pending_ = Pending::none;
        if (p == Pending::erase) {
            const FaultOptions& f = core.faults();
            if (f.never || static_cast<double>(width) < t().erase_ns * f.wtime) {
                core.report(EventKind::fault, std::string(pi_.facts.name) + ": erase pulse of " + ms_text(width) +
                                                  ", shorter than " + ms_text(ns(t().erase_ns)) + ": nothing erased");
                core.release();
                return;
            }
            // Done once VPP has stayed for tGHSL after the pulse.
            pending_ = Pending::erase_hold;
            return;
        }
        if (p == Pending::none) return;
        if (width > t().prog_max_ns)
            note(noted_long_pulse_, "PROG pulse of " + us_text(width) + ", longer than tGLGH's " + us_text(ns(t().prog_max_ns)) +
                                                ": taken");
        busy_from_ns_ = now + static_cast<uint64_t>(t().busy_delay_ns);
        if (p == Pending::lock) {
            core.start_value_write({{pending_lock_, 0}}, t().write_ns);
            return;
        }
        std::vector<uint8_t>& mem = flash(core);
        const uint32_t a = static_cast<uint32_t>(pending_index_);
        const uint8_t old = mem[pending_index_];
        const uint8_t result = core.count_pulse(a) ? static_cast<uint8_t>(old & pending_data_) : old;
        core.start_byte_write(mem, pending_index_, result, pending_data_, t().write_ns);
        if (core.faults().pulses.stuck_busy(a)) stuck_busy_ = true;
    }

    // What P0 gives in the read modes (ALE/PROG and EA/VPP high), once the
    // address has settled.
    void output(Core& core, uint64_t now) {
        int byte = -1;
        const bool reading = prog_ && ea_high_;
        if (reading && code_ == mode_read_code) {
            const size_t a = index(core, address_);
            byte = core.value("lb2") == 0 ? locked_read : core.polled(flash(core), a);
        } else if (reading && code_ == mode_read_signature) {
            const auto& sig = pi_.facts.signature;
            const unsigned at = address_ - signature_address;
            byte = address_ >= signature_address && at < sig.size() ? sig[at] : 0xff;
        }
        // Until tAVQV has passed the port still shows what it showed.
        if (byte < 0 || now - addressed_ns_ >= static_cast<uint64_t>(t().setup_clcl * t().clcl_ns)) out_ = byte;
    }

    void leave(Core& core) {
        // Leaving programming mode cuts an erase pulse, or the VPP hold after
        // it, short: nothing is erased.
        if (pending_ == Pending::erase || pending_ == Pending::erase_hold) core.abort();
        pending_ = Pending::none;
        in_mode_ = false;
        busy_ = false;
        out_ = -1;
    }

    void reset() {
        in_mode_ = false;
        pending_ = Pending::none;
        busy_ = stuck_busy_ = false;
        out_ = -1;
        noted_vpp_first_ = noted_no_vpp_ = noted_setup_ = noted_locked_ = noted_long_pulse_ = false;
    }

    enum class Pending { none, write, lock, erase, erase_hold };

    const At89c5xPart& pi_;
    Core* core_ = nullptr;
    bool in_mode_ = false;
    bool prog_ = true;
    bool ea_high_ = false;
    bool vpp_ = false;
    int code_ = 0;
    unsigned address_ = 0;
    uint8_t data_ = 0;
    uint64_t changed_ns_ = 0;    // last change of the mode code, address or data
    uint64_t addressed_ns_ = 0;  // last change of the mode code or address
    uint64_t vpp_since_ns_ = 0;
    uint64_t fall_ns_ = 0;
    uint64_t rise_ns_ = 0;
    uint64_t busy_from_ns_ = 0;
    Pending pending_ = Pending::none;
    size_t pending_index_ = 0;
    uint8_t pending_data_ = 0;
    const char* pending_lock_ = nullptr;
    bool busy_ = false;
    bool stuck_busy_ = false;
    int out_ = -1;  // byte on P0, -1: none
    bool noted_vpp_first_ = false, noted_no_vpp_ = false, noted_setup_ = false, noted_locked_ = false,
         noted_long_pulse_ = false;
};

constexpr auto add_port = add_one_port<At89c5xPort, At89c5xPart>;

constexpr ChipEntry at89c5x_family[] = {
    chip_entry<at89c51_part, add_port, pulse_counts | busy_from>(),
    chip_entry<at89c52_part, add_port, pulse_counts | busy_from>(),
    chip_entry<at89c51_5_part, add_port, pulse_counts | busy_from>(),
    chip_entry<at89c52_5_part, add_port, pulse_counts | busy_from>(),
};

}  // namespace

const std::span<const ChipEntry> at89c5x_chips = at89c5x_family;

}  // namespace sim
