// The 27256 and 27C512A models, driven through the card's registers as a
// programmer would drive real EPROMs: at the card's converter voltages
// (VCC 4.96, 5.96, 6.48 V; VOP 12.0, 12.5, 13.0 V).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rig.h"

using namespace simtest;

namespace {

// Socket pins of the JEDEC 28-pin EPROM, pin n in socket pin n + 6:
// A0-A7 on EPROM pins 10 down to 3, A8 25, A9 24, A10 21, A11 23, A12 2,
// A13 26, A14 27, A15 1 (27C512A); D0-D2 11-13, D3-D7 15-19; CE# 20,
// OE# 22, VCC 28, GND 14.
constexpr int a_pin[16] = {16, 15, 14, 13, 12, 11, 10, 9, 31, 30, 27, 29, 8, 32, 33, 7};
constexpr int d_pin[8] = {17, 18, 19, 21, 22, 23, 24, 25};
constexpr int ce = 26, oe = 28, vcc = 34;
constexpr int vpp_27256 = 7;    // EPROM pin 1
constexpr int vpp_27c512a = 28;  // EPROM pin 22, OE#/VPP
constexpr int a9 = 30;

struct Type {
    const char* name;
    size_t bytes;
    uint8_t manufacturer, device;  // the signature defaults
};
const Type t27256{"27256", 32768, 0x1e, 0x8c};
const Type t27c512a{"27c512a", 65536, 0x1e, 0x0d};

class Eprom : public ::testing::Test {
protected:
    // Inserts the chip; with `image`, its state file holds it.
    Rig& insert(const Type& t, sim::Options options = {}, const std::vector<uint8_t>& image = {}) {
        type = &t;
        state = state_path(t.name);
        if (!image.empty()) {
            sim::ChipState s;
            s.chip = t.name;
            s.values["damaged"] = 0;
            s.memories["eprom"] = image;
            std::string error;
            EXPECT_TRUE(s.save(state, error)) << error;
        }
        options["state"] = state;
        rig_ = std::make_unique<Rig>(make(t.name, options), SerialPins{0, 0, 0, 0, vcc});
        return *rig_;
    }
    bool is_27256() const { return type == &t27256; }

    // VCC on, the chip deselected; the 27256's VPP at VCC.
    void power(double volts = 4.96) {
        Rig& r = *rig_;
        r.wr(reg_vcc, vcc_code(volts));
        r.pin(vcc, true);
        r.vcc_pin(vcc, true);
        if (is_27256()) r.vcc_pin(vpp_27256, true);
        r.pin(ce, true);
        r.pin(oe, true);
        data(0xff);
        address(0xffff);
    }
    void address(unsigned a) {
        for (int b = 0; b < 16; ++b)
            if (b < 15 || !is_27256()) rig_->pin(a_pin[b], (a >> b) & 1);
    }
    void data(unsigned d) {
        for (int b = 0; b < 8; ++b) rig_->pin(d_pin[b], (d >> b) & 1);
    }
    // D0-D7 released and read.
    int read_data() {
        data(0xff);
        int v = 0;
        for (int b = 0; b < 8; ++b)
            if (rig_->read_pin(d_pin[b])) v |= 1 << b;
        return v;
    }
    int read(unsigned a) {
        address(a);
        rig_->pin(oe, false);
        rig_->pin(ce, false);
        return read_data();
    }
    // Programming conditions: VCC and VPP as the programs set them.
    void program_mode() {
        Rig& r = *rig_;
        r.pin(ce, true);
        r.pin(oe, true);
        if (is_27256()) {
            r.wr(reg_vcc, vcc_code(5.96));
            r.wr(reg_vop, vop_code(12.5));
            r.vcc_pin(vpp_27256, false);
            r.vop_pin(vpp_27256, true);
        } else {
            r.wr(reg_vcc, vcc_code(6.48));
            r.wr(reg_vop, vop_code(13.0));
        }
    }
    // One programming pulse of `ns` at address a with data d: CE# low
    // under VPP (27256), or VPP on OE#/VPP with CE# low (27C512A).
    void pulse(unsigned a, unsigned d, uint64_t ns) {
        Rig& r = *rig_;
        address(a);
        data(d);
        if (is_27256()) {
            r.pin(ce, false);
            r.wait(ns);
            r.pin(ce, true);
        } else {
            r.pin(oe, true);
            r.vop_pin(vpp_27c512a, true);
            r.pin(ce, false);
            r.wait(ns);
            r.vop_pin(vpp_27c512a, false);
        }
    }
    // The byte read back as each program does: program verify at VPP
    // (27256), or a read with VPP off OE#/VPP (27C512A).
    int verify(unsigned a) {
        Rig& r = *rig_;
        address(a);
        if (is_27256()) {
            r.pin(ce, true);
            r.pin(oe, false);
            int v = read_data();
            r.pin(oe, true);
            return v;
        }
        r.pin(oe, false);
        r.pin(ce, false);
        return read_data();
    }
    uint64_t pulse_ns() const { return is_27256() ? 1 * ms : 100 * us; }
    std::vector<uint8_t> memory() { return load_state(state).memories["eprom"]; }
    bool damaged() const { return !rig_->card.damage().empty(); }

    const Type* type = nullptr;
    std::string state;
    std::unique_ptr<Rig> rig_;
};

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t a = 0; a < n; ++a) v[a] = static_cast<uint8_t>(a * 13 + (a >> 8) + 1);
    return v;
}

TEST_F(Eprom, ReadsTheAddressedByteWithCeAndOeLow) {
    for (const Type* t : {&t27256, &t27c512a}) {
        const std::vector<uint8_t> image = pattern(t->bytes);
        Rig& r = insert(*t, {}, image);
        power();
        for (unsigned a : {0u, 1u, 0x80u, 0x100u, 0x4000u, 0x7fffu, 0x8000u, 0xabcdu, 0xffffu}) {
            if (a >= t->bytes) continue;
            EXPECT_EQ(read(a), image[a]) << t->name << " at " << a;
        }
        // Outputs off: CE# high, or OE# high, reads the released lines (0xFF).
        const unsigned zero = 0xfe;  // image[0xfe] has bits to tell apart
        ASSERT_NE(image[zero], 0xff);
        read(zero);
        r.pin(ce, true);
        EXPECT_EQ(read_data(), 0xff) << t->name << ": CE# high";
        r.pin(ce, false);
        r.pin(oe, true);
        EXPECT_EQ(read_data(), 0xff) << t->name << ": OE# high";
        r.pin(oe, false);
        EXPECT_EQ(read_data(), image[zero]);
        if (t == &t27256) {
            r.vcc_pin(vpp_27256, false);
            EXPECT_EQ(read_data(), 0xff) << "27256 with VPP not at VCC";
            r.vcc_pin(vpp_27256, true);
        }
        // At the programming VCC the chip still runs.
        r.wr(reg_vcc, vcc_code(6.48));
        EXPECT_EQ(read(zero), image[zero]) << t->name << " at 6.48 V";
        r.all_off();
        EXPECT_FALSE(damaged()) << r.trace();
    }
}

TEST_F(Eprom, OnlyThe27C512AHasA15) {
    const std::vector<uint8_t> image = pattern(65536);
    insert(t27c512a, {}, image);
    power();
    EXPECT_EQ(read(0x8123), image[0x8123]);
    EXPECT_EQ(read(0x0123), image[0x0123]);
    rig_->all_off();

    insert(t27256, {}, std::vector<uint8_t>(image.begin(), image.begin() + 32768));
    power();
    EXPECT_EQ(read(0x0123), image[0x0123]);
    rig_->pin(7, true);  // VPP's latch: no address line
    EXPECT_EQ(read(0x0123), image[0x0123]);
    rig_->all_off();
}

TEST_F(Eprom, SignatureWith12VOnA9) {
    for (const Type* t : {&t27256, &t27c512a}) {
        Rig& r = insert(*t, {}, pattern(t->bytes));
        power();
        r.wr(reg_vop, vop_code(12.0));
        r.vop_pin(a9, true);
        // A0 chooses; the other address lines do not matter.
        for (unsigned others : {0xfffeu, 0x0000u, 0x5a5au & ~1u}) {
            EXPECT_EQ(read(others), t->manufacturer) << t->name << " " << others;
            EXPECT_EQ(read(others | 1), t->device) << t->name << " " << others;
        }
        // 13 V on A9 is outside the signature range: the array is read.
        r.wr(reg_vop, vop_code(13.0));
        EXPECT_EQ(read(0xffff & (t->bytes - 1)), pattern(t->bytes)[t->bytes - 1]) << t->name;
        r.all_off();
        EXPECT_FALSE(damaged()) << r.trace();
    }
}

// A cell programs on its accumulated pulse time: one full pulse, or two
// halves; bits only go from 1 to 0.
TEST_F(Eprom, ProgramsOnAccumulatedPulseTime) {
    for (const Type* t : {&t27256, &t27c512a}) {
        insert(*t);
        power();
        program_mode();
        const uint64_t tpw = pulse_ns();
        pulse(0x0010, 0x5a, tpw);
        EXPECT_EQ(verify(0x0010), 0x5a) << t->name;
        EXPECT_EQ(verify(0x0011), 0xff) << t->name;

        pulse(0x0030, 0x00, tpw * 9 / 10);
        EXPECT_EQ(verify(0x0030), 0xff) << t->name << ": short of tPW";

        pulse(0x0020, 0x00, tpw / 2);
        EXPECT_EQ(verify(0x0020), 0xff) << t->name << ": half a pulse";
        pulse(0x0020, 0x00, tpw / 2);
        EXPECT_EQ(verify(0x0020), 0x00) << t->name << ": two halves";

        pulse(0x0010, 0xa5, tpw);  // over 0x5A: only the zeros add
        EXPECT_EQ(verify(0x0010), 0x00) << t->name;
        pulse(0x0010, 0xff, tpw);
        EXPECT_EQ(verify(0x0010), 0x00) << t->name << ": nothing goes back to 1";

        const unsigned top = static_cast<unsigned>(t->bytes - 1);
        pulse(top, 0x3c, tpw);
        EXPECT_EQ(verify(top), 0x3c) << t->name;
        rig_->all_off();
        EXPECT_FALSE(damaged()) << rig_->trace();
        const std::vector<uint8_t> m = memory();
        ASSERT_EQ(m.size(), t->bytes);
        EXPECT_EQ(m[0x10], 0x00);
        EXPECT_EQ(m[0x20], 0x00);
        EXPECT_EQ(m[top], 0x3c);
        EXPECT_EQ(m[0x11], 0xff);
    }
}

// Outside the program condition nothing is programmed: the wrong VPP or
// VCC, CE# high, the 27256's OE# low.
TEST_F(Eprom, ProgramsOnlyInTheProgramCondition) {
    struct Case {
        const Type* t;
        const char* what;
        void (*spoil)(Rig&);
    };
    const Case cases[] = {
        {&t27256, "VPP at VCC", [](Rig& r) { r.vop_pin(vpp_27256, false); r.vcc_pin(vpp_27256, true); }},
        {&t27256, "VPP 11.5 V", [](Rig& r) { r.wr(reg_vop, vop_code(11.5)); }},
        {&t27256, "OE# low", [](Rig& r) { r.pin(oe, false); }},
        {&t27c512a, "VPP 12.5 V", [](Rig& r) { r.wr(reg_vop, vop_code(12.5)); }},
        {&t27c512a, "VPP 13.5 V", [](Rig& r) { r.wr(reg_vop, vop_code(13.5)); }},
        // VCC away from the programming level: 6.0 V +-0.25 V (27256),
        // 6.5 V +-0.25 V (27C512A); the read VCC of 5 V programs neither.
        {&t27256, "VCC 4.96 V", [](Rig& r) { r.wr(reg_vcc, vcc_code(4.96)); }},
        {&t27256, "VCC 6.48 V", [](Rig& r) { r.wr(reg_vcc, vcc_code(6.48)); }},
        {&t27c512a, "VCC 4.96 V", [](Rig& r) { r.wr(reg_vcc, vcc_code(4.96)); }},
        {&t27c512a, "VCC 5.96 V", [](Rig& r) { r.wr(reg_vcc, vcc_code(5.96)); }},
    };
    for (const Case& c : cases) {
        insert(*c.t);
        power();
        program_mode();
        c.spoil(*rig_);
        address(0x0042);
        data(0x00);
        Rig& r = *rig_;
        if (c.t == &t27256) {
            r.pin(ce, false);
            r.wait(5 * ms);
            r.pin(ce, true);
        } else {
            r.vop_pin(vpp_27c512a, true);
            r.pin(ce, false);
            r.wait(1 * ms);
            r.vop_pin(vpp_27c512a, false);
        }
        r.all_off();
        EXPECT_EQ(memory()[0x42], 0xff) << c.t->name << ": " << c.what;
    }

    // The 27C512A's VPP without CE# low programs nothing either.
    insert(t27c512a);
    power();
    program_mode();
    address(0x0042);
    data(0x00);
    rig_->vop_pin(vpp_27c512a, true);
    rig_->wait(1 * ms);
    rig_->vop_pin(vpp_27c512a, false);
    rig_->all_off();
    EXPECT_EQ(memory()[0x42], 0xff);
}

TEST_F(Eprom, PulseCountFaults) {
    for (const Type* t : {&t27256, &t27c512a}) {
        insert(*t, {{"pulses", "100:3"}, {"never", "200"}});
        power();
        program_mode();
        const uint64_t tpw = pulse_ns();
        pulse(0x100, 0x12, tpw);
        pulse(0x100, 0x12, tpw);
        EXPECT_EQ(verify(0x100), 0xff) << t->name << ": two pulses of three";
        pulse(0x100, 0x12, tpw);
        EXPECT_EQ(verify(0x100), 0x12) << t->name;
        for (int n = 0; n < 30; ++n) pulse(0x200, 0x00, tpw);
        EXPECT_EQ(verify(0x200), 0xff) << t->name << ": never takes";
        pulse(0x201, 0x00, tpw);
        EXPECT_EQ(verify(0x201), 0x00) << t->name << ": its neighbour takes at once";
        rig_->all_off();
    }

    // wtime scales the time a cell needs.
    insert(t27c512a, {{"wtime", "2"}});
    power();
    program_mode();
    pulse(0x10, 0x00, 100 * us);
    EXPECT_EQ(verify(0x10), 0xff);
    pulse(0x10, 0x00, 100 * us);
    EXPECT_EQ(verify(0x10), 0x00);
    rig_->all_off();
}

// A pulse inside the datasheet's tPW window (0.95-1.05 ms on the 27256,
// 95-105 us on the 27C512A) counts as one whole pulse, however the
// programmer's delay loop came out; outside it, a pulse counts by its
// length in nominal tPW (the 27256's over-program pulse of 3 ms as three).
TEST_F(Eprom, PulseInsideTheTpwWindowCountsAsOne) {
    struct Case {
        int needs;      // pulses= of the byte
        double width;   // each pulse, in nominal tPW
        int takes;      // pulses after which the byte reads as written
    };
    // The rig's pulses last a few us more than asked (the register writes
    // that end them): 1.0 tPW stays inside the window.
    const Case cases[] = {
        {1, 0.96, 1}, {3, 0.96, 3}, {3, 0.951, 3}, {40, 1.0, 40}, {10, 1.0, 10},
        {2, 0.9, 3},  // 0.9 and 0.9: short of two; the third brings it
        {3, 3.0, 1},  // one pulse three times tPW long
    };
    for (const Type* t : {&t27256, &t27c512a}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(t->name) + ": pulses=" + std::to_string(c.needs) + ", each " +
                         std::to_string(c.width) + " tPW");
            insert(*t, {{"pulses", "40:" + std::to_string(c.needs)}});
            power();
            program_mode();
            const uint64_t ns = static_cast<uint64_t>(c.width * static_cast<double>(pulse_ns()));
            for (int n = 1; n < c.takes; ++n) pulse(0x40, 0x81, ns);
            EXPECT_EQ(verify(0x40), 0xff) << "after " << c.takes - 1 << " pulses";
            pulse(0x40, 0x81, ns);
            EXPECT_EQ(verify(0x40), 0x81) << "after " << c.takes;
            rig_->all_off();
        }
    }
}

TEST_F(Eprom, DeadChipNeitherDrivesNorPrograms) {
    for (const Type* t : {&t27256, &t27c512a}) {
        insert(*t, {{"dead", "1"}}, std::vector<uint8_t>(t->bytes, 0x0f));
        power();
        EXPECT_EQ(read(0x10), 0xff) << t->name;
        program_mode();
        pulse(0x10, 0x00, 5 * ms);
        rig_->all_off();
        EXPECT_EQ(memory()[0x10], 0x0f) << t->name;
        EXPECT_FALSE(damaged());
    }
}

// Absolute maximum: VCC 7 V, VPP 14 V, A9 13.5 V, other pins VCC + 0.5 V;
// VPP or 12 V on A9 without VCC.
TEST_F(Eprom, RatingsDamageTheChip) {
    struct Case {
        const Type* t;
        const char* what;
        void (*harm)(Rig&);
        bool damages;
    };
    const Case cases[] = {
        // The other type's programming: 12.5 V on a 27C512A's A15, 13 V on a 27256's OE#.
        {&t27c512a, "12.5 V on A15",
         [](Rig& r) { r.wr(reg_vop, vop_code(12.5)); r.vop_pin(7, true); }, true},
        {&t27256, "13 V on OE#", [](Rig& r) { r.wr(reg_vop, vop_code(13.0)); r.vop_pin(28, true); }, true},
        {&t27c512a, "VCC on A15 at 4.96 V", [](Rig& r) { r.vcc_pin(7, true); }, false},
        {&t27256, "VCC 7.2 V", [](Rig& r) { r.wr(reg_vcc, vcc_code(7.2)); }, true},
        {&t27256, "VCC 6.48 V", [](Rig& r) { r.wr(reg_vcc, vcc_code(6.48)); }, false},
        {&t27256, "14.5 V on VPP", [](Rig& r) { r.wr(reg_vop, vop_code(14.5)); r.vop_pin(7, true); }, true},
        {&t27c512a, "13.5 V on OE#/VPP", [](Rig& r) { r.wr(reg_vop, vop_code(13.5)); r.vop_pin(28, true); },
         false},
        {&t27c512a, "14.5 V on OE#/VPP", [](Rig& r) { r.wr(reg_vop, vop_code(14.5)); r.vop_pin(28, true); },
         true},
        {&t27256, "13 V on A9", [](Rig& r) { r.wr(reg_vop, vop_code(13.0)); r.vop_pin(a9, true); }, false},
        {&t27256, "14 V on A9", [](Rig& r) { r.wr(reg_vop, vop_code(14.0)); r.vop_pin(a9, true); }, true},
        {&t27c512a, "12 V on A8", [](Rig& r) { r.wr(reg_vop, vop_code(12.0)); r.vop_pin(31, true); }, true},
    };
    for (const Case& c : cases) {
        Rig& r = insert(*c.t);
        power();
        c.harm(r);
        EXPECT_EQ(damaged(), c.damages) << c.t->name << ": " << c.what << "\n" << r.trace();
        r.all_off();
        if (c.damages) {
            // For good: the state file keeps it, and the chip no longer reads.
            EXPECT_EQ(load_state(state).values["damaged"], 1) << c.what;
        }
    }
}

// A supply the chip could run on (at most its operating VCC + 0.5 V) on an
// ordinary pin may outlast VCC by a few register writes, as the 27256's
// VPP at the VCC level does on a 27C512A's A15 when the programmer's reset
// switches VCC off first; held on for long, or higher, it harms the chip.
TEST_F(Eprom, SupplyOutlastingVccOnAnOrdinaryPin) {
    struct Case {
        const char* what;
        void (*after_vcc)(Rig&);
        bool damages;
    };
    const Case cases[] = {
        {"the programmer's reset", [](Rig& r) { r.all_off(); }, false},
        {"VCC off, A15 a register write later",
         [](Rig& r) {
             r.vcc_pin(vcc, false);
             r.vcc_pin(7, false);
         },
         false},
        {"A15 on 5 ms after VCC",
         [](Rig& r) {
             r.vcc_pin(vcc, false);
             r.wait(5 * ms);
             r.vcc_pin(7, false);
         },
         true},
        {"8 V on A8 without VCC, above the operating range",
         [](Rig& r) {
             r.vcc_pin(vcc, false);
             r.wr(reg_vop, vop_code(8.0));
             r.vop_pin(31, true);
             r.vop_pin(31, false);
         },
         true},
    };
    for (const Case& c : cases) {
        Rig& r = insert(t27c512a);
        power();
        r.vcc_pin(7, true);  // A15 at the VCC level, as the 27256's VPP for a read
        EXPECT_EQ(read(0x1234), 0xff) << c.what;
        c.after_vcc(r);
        r.all_off();
        EXPECT_EQ(damaged(), c.damages) << c.what << "\n" << r.trace();
    }
}

// The grace of a supply outlasting VCC runs on time alone: a chip left so,
// with nothing switched afterwards, is damaged once the grace is over, as
// the card goes on reading it.
TEST_F(Eprom, SupplyLeftOnAfterVccDamagesWhenItsGraceEndsWithoutAnotherSwitch) {
    Rig& r = insert(t27c512a);
    power();
    r.vcc_pin(7, true);
    r.vcc_pin(vcc, false);
    r.wait(500 * us);
    r.rd(reg_ttl);
    EXPECT_FALSE(damaged()) << "within the grace\n" << r.trace();
    r.wait(1 * ms);
    r.rd(reg_ttl);
    EXPECT_TRUE(damaged()) << "past the grace, with A15 still on\n" << r.trace();
    r.all_off();
}

TEST_F(Eprom, HighVoltageWithoutVccDamages) {
    struct Case {
        const Type* t;
        int pin;
        double volts;
    };
    for (const Case& c : {Case{&t27256, vpp_27256, 12.5}, Case{&t27c512a, vpp_27c512a, 13.0},
                          Case{&t27256, a9, 12.0}, Case{&t27c512a, a9, 12.0}}) {
        Rig& r = insert(*c.t);
        r.wr(reg_vop, vop_code(c.volts));
        r.vop_pin(c.pin, true);
        EXPECT_TRUE(damaged()) << c.t->name << " pin " << c.pin;
        r.all_off();
    }
    // The programmer's reset takes VOP off first, then VCC, then the
    // 27256's VPP at the VCC level: no harm.
    for (const Type* t : {&t27256, &t27c512a}) {
        Rig& r = insert(*t);
        power();
        program_mode();
        r.vop_pin(t == &t27256 ? vpp_27256 : vpp_27c512a, true);
        r.all_off();
        power();
        r.all_off();
        EXPECT_FALSE(damaged()) << t->name << "\n" << r.trace();
    }
}

}  // namespace
