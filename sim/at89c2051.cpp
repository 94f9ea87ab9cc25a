// The AT89C1051, AT89C2051 and AT89C4051 in their parallel programming
// mode, as their datasheets describe it (Atmel AT89C1051/AT89C2051/
// AT89C4051, "Programming the Flash", "Flash Programming Modes", "Flash
// Programming and Verification Characteristics", "Absolute Maximum
// Ratings").
//
// No address is ever given to the chip: an internal address counter goes to
// 0 on the rising edge of RST and steps by one on each positive pulse of
// XTAL1. With RST high the mode code on P3.3 (bit 0), P3.4, P3.5 and P3.7
// (bit 3) selects what the chip does; P1 carries the data:
//   0xC read code data: RST at logic high, P1 drives the byte at the counter
//   0x0 read signature: P1 drives byte 0 (1E) or 1 (the part) of it
//   0xE write code data, 0xF write lock bit 1, 0x3 write lock bit 2: 12 V on
//       RST/VPP at the PROG falling edge; the operation starts at the PROG
//       rising edge and RDY/BSY (P3.1) stays low until it is done
//   0x1 chip erase: PROG held low with 12 V on RST for at least 10 ms:
//       every byte 0xFF, both lock bits unprogrammed
// A byte can only clear bits (erase sets them). A PROG pulse while the chip
// is busy is lost. LB1 programmed stops writes; LB2 programmed also stops
// reads, which then give a fixed pattern. During a write, a read of the
// byte being written gives the written byte with bit 7 inverted (data
// polling on P1.7).
//
// Power-up: VCC on with RST and XTAL1 low for more than 10 ms, then RST
// high; a chip whose RST rises earlier still works, and the rise is
// recorded as a fault event.
//
// 12 V must be on RST tSHGL before PROG falls and stay tGHSL after it rises
// in a programming mode. A pulse with less setup does nothing; 12 V taken
// away sooner after the pulse undoes what it started: nothing is written or
// erased. Either is a fault in the trace.
//
// Tolerated beyond the datasheet, with a note in the trace (once per
// power-up and mode code): PROG pulses longer than tGLGH's 110 us (lock
// bits are given 10 ms).
#include <memory>
#include <span>

#include "chip_entry.h"
#include "core.h"

namespace sim {

namespace {

// A 20-pin part sits in the lower half of the socket: package pin n on
// socket pin n + 10.
constexpr Wiring pdip20_lower_half = {.package_pins = 20, .offset = 10};

// VCC = 5 V +- 10 % while programming; maximum operating voltage 6.6 V;
// other pins up to VCC + 0.5 V; RST/VPP takes the 12 V programming supply
// and is rated to 13 V.
constexpr PinRatings at89c2051_ratings = {.vcc_pin = 20,
                                          .gnd_pin = 10,
                                          .vcc_operating = {4.5, 5.5},
                                          .vcc_abs_max = 6.6,
                                          .margin = 0.5,
                                          .high_voltage = {{1, 13.0}}};

// Package pins and timing, the same in each datasheet of the family.
struct At89c2051Timing {
    // Package pins.
    int rst, rdy, xtal1, prog;
    int mode[4];  // P3.3, P3.4, P3.5, P3.7: mode code bits 0 to 3
    int p1;       // P1.0; P1.0 to P1.7 on p1 .. p1 + 7
    Range vpp;               // VPP, the programming supply on RST/VPP
    double power_up_ns;      // VCC with RST and XTAL1 low before RST rises
    double write_ns;         // RDY/BSY low after a byte or lock bit is started
    double erase_ns;         // PROG low for a chip erase
    double max_pulse_ns;     // the longest PROG pulse that still programs
    double vpp_setup_ns;     // tSHGL: 12 V on RST before PROG falls
    double vpp_hold_ns;      // tGHSL: 12 V on RST after PROG rises
    double prog_width_ns;    // tGLGH: the datasheet's longest PROG pulse
};

constexpr At89c2051Timing at89c2051_timing = {
    .rst = 1, .rdy = 3, .xtal1 = 5, .prog = 6,  // RST/VPP, P3.1, XTAL1, P3.2
    .mode = {7, 8, 9, 11},
    .p1 = 12,
    .vpp = {11.5, 12.5},           // VPP = 12 V +- 0.5 V
    .power_up_ns = 10 * ms,        // power-up: "wait for more than 10 ms"
    // "Programming the Flash": "the byte-write cycle is self-timed and
    // typically takes 1.2 ms"; tWC, the write cycle, 2.0 ms max.
    .write_ns = 1.2 * ms,
    .erase_ns = 10 * ms,           // chip erase: "a 10 ms PROG pulse"
    .max_pulse_ns = 12 * ms,       // tGLGH 1-110 us; lock pulses of 10 ms work too
    .vpp_setup_ns = 10 * us,       // tSHGL, VPP setup to PROG low: 10 us min
    .vpp_hold_ns = 10 * us,        // tGHSL, VPP hold after PROG: 10 us min
    .prog_width_ns = 110 * us,     // tGLGH, PROG width: 1 us min, 110 us max
};

// The three parts differ only in their flash and their second signature
// byte.
struct At89c2051Part {
    PartFacts facts;
    At89c2051Timing timing;
};

constexpr At89c2051Part at89c1051_part = {
    .facts = {.name = "at89c1051",
              .wiring = pdip20_lower_half,
              .ratings = at89c2051_ratings,
              .memories = {{"flash", 1024}},
              .values = {{"lb1", 1, 1}, {"lb2", 1, 1}},
              .signature = {0x1e, 0x11}},  // (000H) 1EH Atmel, (001H) 11H 89C1051
    .timing = at89c2051_timing,
};

constexpr At89c2051Part at89c2051_part = {
    .facts = {.name = "at89c2051",
              .wiring = pdip20_lower_half,
              .ratings = at89c2051_ratings,
              .memories = {{"flash", 2048}},
              .values = {{"lb1", 1, 1}, {"lb2", 1, 1}},
              .signature = {0x1e, 0x21}},  // (000H) 1EH Atmel, (001H) 21H 89C2051
    .timing = at89c2051_timing,
};

constexpr At89c2051Part at89c4051_part = {
    .facts = {.name = "at89c4051",
              .wiring = pdip20_lower_half,
              .ratings = at89c2051_ratings,
              .memories = {{"flash", 4096}},
              .values = {{"lb1", 1, 1}, {"lb2", 1, 1}},
              .signature = {0x1e, 0x41}},  // (000H) 1EH Atmel, (001H) 41H 89C4051
    .timing = at89c2051_timing,
};

// Mode codes.
constexpr int mode_read_signature = 0x0;
constexpr int mode_chip_erase = 0x1;
constexpr int mode_write_lock_bit_2 = 0x3;
constexpr int mode_read_code = 0xc;
constexpr int mode_write_code = 0xe;
constexpr int mode_write_lock_bit_1 = 0xf;

bool is_programming(int mode) {
    return mode == mode_write_code || mode == mode_write_lock_bit_1 || mode == mode_write_lock_bit_2 ||
           mode == mode_chip_erase;
}

class At89c2051Port : public Port {
public:
    explicit At89c2051Port(const At89c2051Part& part) : pt_(part.timing), name_(part.facts.name), signature_(part.facts.signature) {}

    void power_on(Core&, uint64_t now_ns) override {
        counter_ = 0;
        rst_rose_ = false;
        quiet_since_ = static_cast<int64_t>(now_ns);
        stuck_ = false;
        pulse_ = Pulse{};
        vpp_since_ = 0;
        hold_mode_ = -1;
        hold_ = Hold{};
        noted_width_ = 0;
    }

    void power_off(Core&) override {
        drive_p1_ = false;
        drive_rdy_ = Drive::z;
        stuck_ = false;
        pulse_ = Pulse{};
        hold_mode_ = -1;
        hold_ = Hold{};
    }

    void run(Core& core, const PinIn* pins, uint64_t now_ns) override {
        const Levels now = levels(pins);
        if (!seen_) {
            was_ = now;
            seen_ = true;
        }
        if (core.powered() && !core.faults().dead) {
            if (!rst_rose_) check_power_up(core, now, now_ns);
            step(core, now, now_ns);
            drive_from(core, now);
        } else {
            drive_p1_ = false;
            drive_rdy_ = Drive::z;
        }
        was_ = now;
    }

    Drive drive(int p) const override {
        if (p == pt_.rdy) return drive_rdy_;
        if (drive_p1_ && p >= pt_.p1 && p < pt_.p1 + 8)
            return (p1_byte_ >> (p - pt_.p1)) & 1 ? Drive::high : Drive::low;
        return Drive::z;
    }
    uint64_t outputs() const override { return 1ull << (pt_.rdy - 1) | 0xffull << (pt_.p1 - 1); }

private:
    struct Levels {
        bool rst = false;  // RST high (logic high or VPP)
        bool vpp = false;  // RST at the programming voltage
        bool xtal1 = false;
        bool prog = false;
        int mode = 0;
        uint8_t p1 = 0xff;
    };

    // A PROG low phase under way.
    struct Pulse {
        bool low = false;
        uint64_t since = 0;
        int mode = 0;
        bool vpp = false;
        uint8_t data = 0xff;
        size_t address = 0;
        bool erasing = false;  // a held chip erase
    };

    // What the last programming pulse started, undone when 12 V leaves RST
    // within tGHSL of its rising edge.
    struct Hold {
        bool erase = false;     // a chip erase, done once tGHSL has passed
        bool write = false;     // a byte write: the byte it had before
        size_t address = 0;
        uint8_t old = 0xff;
    };

    Levels levels(const PinIn* pins) const {
        Levels l;
        const PinIn& r = pins[pt_.rst];
        l.rst = r.high;
        l.vpp = r.source == Source::supply && pt_.vpp.contains(r.volts);
        l.xtal1 = pins[pt_.xtal1].high;
        l.prog = pins[pt_.prog].high;
        for (int b = 0; b < 4; ++b)
            if (pins[pt_.mode[b]].high) l.mode |= 1 << b;
        unsigned d = 0;
        for (int i = 0; i < 8; ++i)
            if (pins[pt_.p1 + i].high) d |= 1u << i;
        l.p1 = static_cast<uint8_t>(d);
        return l;
    }

    std::vector<uint8_t>& flash(Core& core) const { return core.memory("flash"); }

    // Until RST first rises after power-up: VCC with RST and XTAL1 low for
    // more than the power-up time.
    void check_power_up(Core& core, const Levels& now, uint64_t now_ns) {
        if (!now.rst) {
            if (now.xtal1)
                quiet_since_ = -1;
            else if (quiet_since_ < 0)
                quiet_since_ = static_cast<int64_t>(now_ns);
            return;
        }
        rst_rose_ = true;
        const uint64_t held = quiet_since_ >= 0 ? now_ns - static_cast<uint64_t>(quiet_since_) : 0;
        if (static_cast<double>(held) <= pt_.power_up_ns)
            core.report(EventKind::fault, std::string(name_) + ": RST rose after " + ms_text(held) +
                                              " of power with RST and XTAL1 low; the power-up wants more than " +
                                              ms_text(ns(pt_.power_up_ns)));
    }

    void step(Core& core, const Levels& now, uint64_t now_ns) {
        const size_t size = flash(core).size();
        if (now.rst && !was_.rst) counter_ = 0;
        if (now.rst && now.xtal1 && !was_.xtal1) counter_ = (counter_ + 1) % size;
        if (now.rst && core.faults().pulses.stuck_busy(static_cast<uint32_t>(counter_))) stuck_ = true;
        check_vpp_timing(core, now, now_ns);

        // A held erase ends with the PROG pulse, or as soon as 12 V leaves RST.
        if (pulse_.erasing && (now.prog || !now.vpp)) end_erase(core, now, now_ns);
        if (!now.rst) {
            pulse_ = Pulse{};
            return;
        }
        if (!now.prog && was_.prog) start_pulse(core, now, now_ns);
        if (now.prog && !was_.prog && pulse_.low) end_pulse(core, now_ns);
    }

    // A note once per power-up and mode code.
    void note(Core& core, uint16_t& once, int mode, const std::string& text) {
        if (once & (1u << mode)) return;
        once = static_cast<uint16_t>(once | 1u << mode);
        core.report(EventKind::note, std::string(name_) + ": " + text);
    }

    static std::string mode_text(int mode) { return std::string("mode ") + "0123456789ABCDEF"[mode & 0xf] + "H"; }

    // 12 V on RST held tGHSL after PROG rises in a programming mode: once
    // that has passed (or PROG falls again with 12 V still on), what the
    // pulse started stands; 12 V gone sooner undoes it.
    void check_vpp_timing(Core& core, const Levels& now, uint64_t now_ns) {
        if (now.vpp && !was_.vpp) vpp_since_ = now_ns;
        const bool fell = !now.prog && was_.prog;
        if (hold_mode_ >= 0 && (static_cast<double>(now_ns - hold_since_) >= pt_.vpp_hold_ns || (fell && now.vpp)))
            end_hold(core);
        if (!now.vpp && was_.vpp && hold_mode_ >= 0) {
            core.report(EventKind::fault, std::string(name_) + ": 12 V left RST " +
                                              us_text(now_ns - hold_since_) + " after PROG rose in " +
                                              mode_text(hold_mode_) + ", less than tGHSL's " + us_text(ns(pt_.vpp_hold_ns)) + ": " +
                                              (hold_mode_ == mode_chip_erase ? "nothing erased" : "nothing written"));
            if (hold_.erase) {
                core.abort();  // a held erase cut off erases nothing
            } else if (core.busy()) {
                core.abort();
                if (hold_.write) {
                    flash(core)[hold_.address] = hold_.old;
                    core.uncount_pulse(static_cast<uint32_t>(hold_.address));
                }
            }
            hold_mode_ = -1;
            hold_ = Hold{};
        }
    }

    // The hold after a programming pulse began (PROG rose now with 12 V).
    void begin_hold(int mode, uint64_t now_ns, Hold hold) {
        hold_since_ = now_ns;
        hold_mode_ = mode;
        hold_ = hold;
    }

    void end_hold(Core& core) {
        if (hold_.erase) core.release();
        hold_mode_ = -1;
        hold_ = Hold{};
    }

    void start_pulse(Core& core, const Levels& now, uint64_t now_ns) {
        bool vpp = now.vpp;
        if (vpp && is_programming(now.mode) && static_cast<double>(now_ns - vpp_since_) < pt_.vpp_setup_ns) {
            core.report(EventKind::fault, std::string(name_) + ": 12 V on RST " +
                                              us_text(now_ns - vpp_since_) + " before PROG fell in " +
                                              mode_text(now.mode) + ", less than tSHGL's " + us_text(ns(pt_.vpp_setup_ns)) +
                                              ": nothing done");
            vpp = false;
        }
        pulse_ = Pulse{.low = true, .since = now_ns, .mode = now.mode, .vpp = vpp, .data = now.p1,
                       .address = counter_};
        if (now.mode == mode_chip_erase && vpp && !core.busy() && !stuck_) {
            core.hold_erase({&flash(core)}, {"lb1", "lb2"}, pt_.erase_ns);
            pulse_.erasing = true;
        }
    }

    // PROG rises, or 12 V leaves RST, during a held erase. A pulse long
    // enough that ends with 12 V on RST erases once tGHSL has passed.
    void end_erase(Core& core, const Levels& now, uint64_t now_ns) {
        const uint64_t length = now_ns - pulse_.since;
        const FaultOptions& f = core.faults();
        const bool too_short = f.never || static_cast<double>(length) < pt_.erase_ns * f.wtime;
        if (too_short)
            core.report(EventKind::fault, std::string(name_) + ": erase pulse of " + ms_text(length) +
                                              ", too short to erase");
        if (!too_short && now.prog && now.vpp)
            begin_hold(mode_chip_erase, now_ns, Hold{.erase = true});
        else
            core.release();
        pulse_ = Pulse{};
    }

    void end_pulse(Core& core, uint64_t now_ns) {
        const Pulse p = pulse_;
        pulse_ = Pulse{};
        if (!p.vpp || core.busy() || stuck_) return;  // no 12 V, or lost while busy
        const uint64_t length = now_ns - p.since;
        const bool programs =
            p.mode == mode_write_code || p.mode == mode_write_lock_bit_1 || p.mode == mode_write_lock_bit_2;
        if (!programs) return;
        if (static_cast<double>(length) > pt_.max_pulse_ns) {
            core.report(EventKind::fault, std::string(name_) + ": PROG pulse of " + ms_text(length) +
                                              ", too long to program");
            return;
        }
        if (static_cast<double>(length) > pt_.prog_width_ns)
            note(core, noted_width_, p.mode,
                 "PROG pulse of " + ms_text(length) + " in " + mode_text(p.mode) + ", longer than tGLGH's " +
                     us_text(ns(pt_.prog_width_ns)) + ": taken");
        switch (p.mode) {
        case mode_write_code: {
            if (core.value("lb1") == 0) return;  // LB1 stops writes
            std::vector<uint8_t>& mem = flash(core);
            const bool takes = core.count_pulse(static_cast<uint32_t>(p.address));
            const uint8_t result = takes ? static_cast<uint8_t>(mem[p.address] & p.data) : mem[p.address];
            begin_hold(p.mode, now_ns, Hold{.write = true, .address = p.address, .old = mem[p.address]});
            core.start_byte_write(mem, p.address, result, p.data, pt_.write_ns);
            break;
        }
        case mode_write_lock_bit_1:
            begin_hold(p.mode, now_ns, Hold{});
            core.start_value_write({{"lb1", 0}}, pt_.write_ns);
            break;
        case mode_write_lock_bit_2:
            begin_hold(p.mode, now_ns, Hold{});
            core.start_value_write({{"lb2", 0}}, pt_.write_ns);
            break;
        default:
            break;
        }
    }

    // P1 in the two read modes with RST at logic high and PROG high;
    // RDY/BSY low while a byte or lock bit is being written.
    void drive_from(Core& core, const Levels& now) {
        drive_rdy_ = Drive::z;
        drive_p1_ = false;
        if (!now.rst) return;
        const bool writing = core.busy() && !core.holding();
        drive_rdy_ = writing || stuck_ ? Drive::low : Drive::high;
        if (now.vpp || !now.prog) return;
        if (now.mode == mode_read_code) {
            drive_p1_ = true;
            std::vector<uint8_t>& mem = flash(core);
            p1_byte_ = core.value("lb2") == 0 ? locked_read : core.polled(mem, counter_);
        } else if (now.mode == mode_read_signature) {
            drive_p1_ = true;
            p1_byte_ = counter_ < signature_.size() ? signature_[counter_] : 0xff;
        }
    }

    static uint64_t ns(double t) { return static_cast<uint64_t>(t); }

    const At89c2051Timing& pt_;
    const char* name_;
    const ConstList<uint8_t, 4>& signature_;
    bool seen_ = false;
    Levels was_;
    size_t counter_ = 0;
    bool rst_rose_ = false;        // RST has risen since power-up
    int64_t quiet_since_ = -1;     // since when RST and XTAL1 have been low with power; -1: not so
    bool stuck_ = false;           // RDY/BSY stuck low (the busy= fault)
    Pulse pulse_;
    uint64_t vpp_since_ = 0;       // when 12 V last came onto RST
    uint64_t hold_since_ = 0;      // when PROG last rose ending a programming pulse
    int hold_mode_ = -1;           // its mode, until tGHSL has passed or 12 V left RST; -1: none
    Hold hold_;                    // what that pulse started
    uint16_t noted_width_ = 0;     // notes given, a bit per mode code
    bool drive_p1_ = false;
    uint8_t p1_byte_ = 0xff;
    Drive drive_rdy_ = Drive::z;
};

constexpr auto add_port = add_one_port<At89c2051Port, At89c2051Part>;

constexpr ChipEntry at89c2051_family[] = {
    chip_entry<at89c1051_part, add_port, pulse_counts | busy_from>(),
    chip_entry<at89c2051_part, add_port, pulse_counts | busy_from>(),
    chip_entry<at89c4051_part, add_port, pulse_counts | busy_from>(),
};

}  // namespace

const std::span<const ChipEntry> at89c2051_chips = at89c2051_family;

}  // namespace sim
