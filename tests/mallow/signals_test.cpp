// The signal layer of mallow: the data port, the mode code, the RST
// levels, the pulses, RDY/BSY and the power-up, seen in the card's
// registers and pins, on an empty socket (released pins read high) or with
// pins stuck.
#include <vector>

#include "mallow_fixture.h"

namespace mallowtest {
namespace {

// Exercises mallow's signal functions one at a time and checks the register writes each makes and
// the levels that result on the socket pins. Where a change has to show, a test first drives the
// pins to another state, calls begin() to empty the record, runs the function and then replays the
// writes in order. The wire.also hook covers what the replay does not give, the registers read.
// TearDown clears it and frees the stuck pins.
class MallowSignals : public MallowTest {
protected:
    // Registers read since begin(), in order, by the id selected before.
    std::vector<uint8_t> reads;
    // A write to the base port selects a register and a read two ports higher returns it, so the
    // hook remembers the last selection and logs it at each read. mutable lets the lambda keep
    // that value from call to call.
    void record_reads() {
        reads.clear();
        wire.also = [this, selected = uint8_t{0}](const sim::PortAccess& a) mutable {
            if (a.out && a.port == card->base()) selected = a.value;
            if (!a.out && a.port == card->base() + 2) reads.push_back(selected);
        };
    }
    void TearDown() override {
        wire.also = nullptr;
        for (int p = 1; p <= 40; ++p) card->stick_pin(p, -1);
        MallowTest::TearDown();
    }
};

// Register of socket pin p's latch.
uint8_t latch_reg(int pin) { return static_cast<uint8_t>(0xe0 + (pin - 1) / 8); }

TEST_F(MallowSignals, DataGoesOutD0FirstOnePinAWrite) {
    mallow::wr_data(0x00);
    begin();
    mallow::wr_data(0xa5);
    ASSERT_EQ(wire.writes.size(), 8u);
    int i = 0;
    replay([&](const Step& s) {
        EXPECT_EQ(s.write.id, latch_reg(22 + i)) << "D" << i;
        EXPECT_EQ(latch(s.after, 22 + i), (0xa5 >> i) & 1) << "D" << i;
        ++i;
    });
    for (int p : {22, 24, 27, 29}) EXPECT_TRUE(card->pin(p).high) << p;
    for (int p : {23, 25, 26, 28}) EXPECT_FALSE(card->pin(p).high) << p;
}

TEST_F(MallowSignals, ReadReleasesTheDataPortAndTakesBitsFromTwoRegisters) {
    struct Case {
        const char* what;
        std::vector<int> low;   // socket pins stuck low
        std::vector<int> high;  // socket pins stuck high
        uint8_t expected;
    };
    // A pin stuck low clears its bit: D0, D3 and D7 make 0x89, and 0xFF - 0x89 = 0x76. The last
    // two cases hold the neighbours in both registers at either level, to show that they are
    // masked off.
    const Case cases[] = {
        {"all released", {}, {}, 0xff},
        {"D1-D6 low", {23, 24, 25, 26, 27, 28}, {}, 0x81},
        {"D0, D3, D7 low", {22, 25, 29}, {}, 0x76},
        {"the other bits of 0xE2 and 0xE3 low", {17, 18, 19, 20, 21, 30, 31, 32}, {}, 0xff},
        {"D1-D6 low, the other bits high", {23, 24, 25, 26, 27, 28}, {17, 18, 19, 21, 30, 31, 32}, 0x81},
    };
    for (const Case& c : cases) {
        for (int p = 1; p <= 40; ++p) card->stick_pin(p, -1);
        for (int p : c.low) card->stick_pin(p, 0);
        for (int p : c.high) card->stick_pin(p, 1);
        // Leaves the data latches at 0. Unless rd_data releases them, the card's own low levels
        // would be read in place of the socket's.
        mallow::wr_data(0x00);
        begin();
        record_reads();
        EXPECT_EQ(mallow::rd_data(), c.expected) << c.what;
        EXPECT_EQ(reads, (std::vector<uint8_t>{0xe2, 0xe3})) << c.what;
        ASSERT_EQ(wire.writes.size(), 8u) << c.what << ": the release";
        replay([&](const Step& s) { EXPECT_EQ(s.write.id == 0xe2 || s.write.id == 0xe3, true); });
        for (int p = 22; p <= 29; ++p) EXPECT_EQ((card->reg(latch_reg(p)) >> ((p - 1) % 8)) & 1, 1) << p;
    }
}

TEST_F(MallowSignals, ModeCodesOnP33P34P35P37) {
    struct Case {
        uint8_t code;
        int p33, p34, p35, p37;
    };
    // The datasheet's programming-mode table.
    const Case cases[] = {
        {mallow::fpm_read_signature, 0, 0, 0, 0}, {mallow::fpm_chip_erase, 1, 0, 0, 0},
        {mallow::fpm_write_lock_bit_2, 1, 1, 0, 0}, {mallow::fpm_read_code, 0, 0, 1, 1},
        {mallow::fpm_write_code, 0, 1, 1, 1},     {mallow::fpm_write_lock_bit_1, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        // The complement goes out first, so all four pins have to change and a pin that wr_fpm
        // left alone would show. The mask keeps the four bits of a mode code.
        mallow::wr_fpm(static_cast<uint8_t>(~c.code & 0xf));
        begin();
        mallow::wr_fpm(c.code);
        ASSERT_EQ(wire.writes.size(), 4u);
        const int pins[] = {17, 18, 19, 21};
        const int levels[] = {c.p33, c.p34, c.p35, c.p37};
        int i = 0;
        replay([&](const Step& s) {
            EXPECT_EQ(s.write.id, latch_reg(pins[i]));
            EXPECT_EQ(latch(s.before, pins[i]), 1 - levels[i]) << "pin " << pins[i] << " of code " << int(c.code);
            EXPECT_EQ(latch(s.after, pins[i]), levels[i]) << "pin " << pins[i] << " of code " << int(c.code);
            ++i;
        });
    }
}

TEST_F(MallowSignals, RstAtThreeLevels) {
    all03_set_vhh(12.0f);
    mallow::set_rst(mallow::rst_vhh);
    EXPECT_EQ(card->pin(11).source, sim::Source::supply);
    EXPECT_NEAR(card->pin(11).volts, 12.0, 0.01);
    EXPECT_EQ(card->pin(11).supplies, 1);
    mallow::set_rst(mallow::rst_vcc);
    EXPECT_EQ(card->pin(11).source, sim::Source::weak_high);
    EXPECT_TRUE(card->pin(11).high);
    mallow::set_rst(mallow::rst_low);
    EXPECT_EQ(card->pin(11).source, sim::Source::card_low);
    // Starting from 12 V, a change to either of the other levels would show in the pin's source.
    mallow::set_rst(mallow::rst_vhh);
    begin();
    for (int level : {3, -1, 7}) mallow::set_rst(level);
    EXPECT_TRUE(wire.writes.empty()) << "an unknown level changes nothing";
    EXPECT_EQ(card->pin(11).source, sim::Source::supply);
    mallow::set_rst(mallow::rst_low);
    EXPECT_EQ(card->pin(11).source, sim::Source::card_low) << "12 V off, then low";
    expect_programmer_off();  // only latches of 0 and no switch on: nothing else was touched
}

TEST_F(MallowSignals, WaitRdyPollsUpToTheCountPerMillisecond) {
    const unsigned budget = get_one_ms();
    ASSERT_GT(budget, 900u);
    // Released: ready at the first poll.
    EXPECT_EQ(mallow::wait_rdy(), 0);
    EXPECT_EQ(wire.miso_reads, 1);
    begin();
    card->stick_pin(mallow::pin_rdy, 0);
    EXPECT_EQ(mallow::wait_rdy(), 1);
    // The count for one millisecond bounds the loop, so a chip that stays busy costs that many
    // polls and then gives a 1.
    EXPECT_EQ(wire.miso_reads, static_cast<long>(budget));
    all03test::uncalibrate();
    begin();
    // With a count of 0 the result is a time-out without a single look at the pin.
    EXPECT_EQ(mallow::wait_rdy(), 1);
    EXPECT_EQ(wire.miso_reads, 0);
    EXPECT_TRUE(wire.writes.empty());
    // Measures the count again for the tests that follow; this fixture's own TearDown does not.
    ASSERT_EQ(test_timer(), 0);
}

TEST_F(MallowSignals, PulsesOnXtal1AndProg) {
    // One positive XTAL1 pulse whose high phase spans two writes.
    mallow::inc_address();
    EXPECT_EQ(wire.edges, 1);
    std::vector<int> levels;
    replay([&](const Step& s) {
        EXPECT_EQ(s.write.id, 0xe1);
        levels.push_back(latch(s.after, mallow::pin_xtal1));
    });
    // The first 0 puts the line at a known level; writing 1 twice stretches the high phase by one
    // register write.
    EXPECT_EQ(levels, (std::vector<int>{0, 1, 1, 0}));

    // PROG low for as long as the write that ends it.
    begin();
    mallow::pulse_nprog();
    levels.clear();
    replay([&](const Step& s) {
        EXPECT_EQ(s.write.id, 0xe1);
        levels.push_back(latch(s.after, mallow::pin_prog));
    });
    EXPECT_EQ(levels, (std::vector<int>{0, 1}));
    ASSERT_EQ(wire.writes.size(), 2u);
    EXPECT_LE(wire.writes[1].ns - wire.writes[0].ns, 2 * us);

    // A timed pulse: low for the calibrated 10 ms.
    begin();
    mallow::pulse_nprog_x(10.0f);
    ASSERT_EQ(wire.writes.size(), 2u);
    const uint64_t low = wire.writes[1].ns - wire.writes[0].ns;
    EXPECT_GE(low, 9'800 * us);
    EXPECT_LE(low, 10'300 * us);
}

TEST_F(MallowSignals, PowerUpHoldsRstAndXtal1LowThenRaisesRst) {
    struct Seen {
        uint64_t vcc_on = 0, rst_rise = 0, pin1_high = 0, last_data = 0;
        int rst_rises = 0;
    } seen;
    mallow::chip_init();
    replay([&](const Step& s) {
        const uint64_t t = s.write.ns;
        if (s.write.id == 0xed && (s.after[0xed] & 0x20) && !(s.before[0xed] & 0x20)) {
            seen.vcc_on = t;  // pin 30's VCC switch: register 0xED, bit 5
            EXPECT_EQ(s.after[0xe7], 139) << "VCC at 5.0 V before it reaches the pin";
            EXPECT_EQ(latch(s.after, mallow::pin_rst), 0);
            EXPECT_EQ(latch(s.after, mallow::pin_xtal1), 0);
        }
        if (s.edge(mallow::pin_rst, 0)) {
            seen.rst_rise = t;
            ++seen.rst_rises;
            EXPECT_EQ(latch(s.after, mallow::pin_xtal1), 0);
            EXPECT_EQ(vhh_on(s.after, mallow::pin_rst), 0) << "logic high, not 12 V";
        }
        if (s.edge(mallow::pin_outside, 0)) seen.pin1_high = t;
        // Overwritten at each write to 0xE3, so it ends as the time of the last one, when the data
        // port's release is complete.
        if (s.write.id == 0xe3) seen.last_data = t;
        EXPECT_EQ(latch(s.after, 12), 0) << "P3.0 is never written";
        EXPECT_EQ(latch(s.after, 14), 0) << "XTAL2 is never written";
        // Checked after every write and not just at the end, so a moment of 12 V during the
        // power-up would be caught too.
        EXPECT_EQ(vhh_on(s.after, mallow::pin_rst), 0);
    });
    ASSERT_NE(seen.vcc_on, 0u);
    EXPECT_EQ(seen.rst_rises, 1);
    // The chip wants more than 10 ms of VCC with RST and XTAL1 low.
    EXPECT_GE(seen.rst_rise - seen.vcc_on, 11'500 * us);
    EXPECT_LT(seen.rst_rise - seen.vcc_on, 13 * ms);
    EXPECT_GE(seen.pin1_high - seen.last_data, 98 * us) << "0.1 ms after the data port is released";
    EXPECT_EQ(wire.writes.back().id, 0xe0) << "socket pin 1 last";

    EXPECT_EQ(card->reg(0xe6), 210) << "VHH converter at 12.0 V";
    EXPECT_NEAR(card->vcc_volts(), 4.96, 0.005);
    EXPECT_EQ(card->pin(mallow::pin_vcc).source, sim::Source::supply);
    EXPECT_EQ(card->pin(mallow::pin_gnd).source, sim::Source::ground);
    EXPECT_TRUE(card->pin(mallow::pin_prog).high);
    EXPECT_TRUE(card->pin(mallow::pin_outside).high);
    EXPECT_TRUE(card->pin(mallow::pin_rst).high);
    EXPECT_EQ(card->pin(mallow::pin_rst).source, sim::Source::weak_high);
    EXPECT_FALSE(card->pin(mallow::pin_xtal1).high);
    for (int p = 22; p <= 29; ++p) EXPECT_TRUE(card->pin(p).high) << "D" << p - 22 << " released";
    // The latch was 0 before chip_init, so the high level below comes from its release and not
    // from an earlier state.
    EXPECT_EQ(latch(start_, mallow::pin_rdy), 0);
    EXPECT_TRUE(card->pin(mallow::pin_rdy).high) << "RDY/BSY released";

    // A second power-up, as the verify pass makes, switches nothing off and
    // steps RST low and high again.
    begin();
    mallow::chip_init();
    int rises = 0, vcc_offs = 0;
    replay([&](const Step& s) {
        // A rising edge needs RST low before it, so exactly one shows the step down as well as the
        // step up.
        if (s.edge(mallow::pin_rst, 0)) ++rises;
        if (s.write.id == 0xed && !(s.after[0xed] & 0x20)) ++vcc_offs;
    });
    EXPECT_EQ(rises, 1);
    EXPECT_EQ(vcc_offs, 0);
    // chip_init leaves the chip powered; this call switches the card off before the check.
    all03_init_h();
    expect_programmer_off();
}

TEST_F(MallowSignals, MsgWaitEnterHasNoNewline) {
    // The x and the arrow key are dropped without an echo. The shell's next menu follows this
    // prompt directly, so a newline added here would change the screens its tests expect.
    EXPECT_EQ(run("x\x1b[A\n", mallow::msg_wait_enter), "Press <ENTER>");
    EXPECT_TRUE(wire.writes.empty());
}

}  // namespace
}  // namespace mallowtest
