// The AT89S52 model, driven through the card's registers as a programmer
// would drive a real chip.
#include <algorithm>

#include <gtest/gtest.h>

#include "rig.h"

using namespace simtest;

namespace {

// The reply to an instruction clocks in while the instruction goes out, so the chip's answer is in
// the fourth byte, index 3. 0x69 there means the chip took the instruction in step.
uint8_t enable(Rig& r) { return r.instr(0xac, 0x53, 0xff, 0xff)[3]; }
uint8_t read(Rig& r, unsigned a) {
    return r.instr(0x20, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), 0xff)[3];
}
// Returns as soon as the instruction has been sent, while the chip is still programming the byte.
// A caller must let the write time pass before the next write, or that one is dropped.
void write(Rig& r, unsigned a, uint8_t d) {
    r.instr(0x40, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), d);
}
// Bit 2 is LB1, bit 3 LB2 and bit 4 LB3, and a 1 means programmed: 0x0c is LB1 and LB2. The state
// file uses the opposite sense, where 0 is programmed.
uint8_t locks(Rig& r) { return r.instr(0x24, 0xff, 0xff, 0xff)[3]; }
// Signature byte l: address bits A5..A1 in byte 2, A0 in bit 7 of byte 3.
uint8_t signature(Rig& r, uint8_t l, uint8_t byte3 = 0x00) { return r.instr(0x28, l, byte3, 0xff)[3]; }
// mode_code is 0xe0 to 0xe3. The 1 ms outlasts the lock write, so the caller may read the status
// straight away.
void write_locks(Rig& r, uint8_t mode_code) {
    r.instr(0xac, mode_code, 0xff, 0xff);
    r.wait(1 * ms);
}
// Waits for a moment counted from t0 rather than for a length, because the instructions sent since
// t0 have used up time too. With t0 + 500 us as the target and 300 us gone, it waits 200 us. The
// test also keeps the unsigned subtraction from wrapping when the moment has passed.
void wait_until(Rig& r, uint64_t t0, uint64_t ns) {
    if (r.card.now() < t0 + ns) r.wait(t0 + ns - r.card.now());
}

class At89s52 : public ::testing::Test {
protected:
    // Puts a new chip in the socket. A reference from an earlier call dangles afterwards. The new
    // Rig is built before the assignment destroys the old one, so a test that reuses a state file
    // must have powered the old chip down first.
    Rig& insert(sim::Options options = {}) {
        rig_ = std::make_unique<Rig>(make("at89s52", std::move(options)), pins_89s52);
        return *rig_;
    }
    // Powered with RST high and the oscillator running, programming enabled.
    Rig& start(sim::Options options = {}) {
        Rig& r = insert(std::move(options));
        // 10 ms is exactly the settling time the chip asks for; with less, the enable on the next
        // line would go unanswered.
        r.power_up(true, true, 4.96, 10 * ms);
        EXPECT_EQ(enable(r), 0x69);
        return r;
    }
    std::unique_ptr<Rig> rig_;
};

// The signature is 1E 52 06, and the location after it reads as erased. The second enable shows
// that repeating it does not upset the instruction framing.
TEST_F(At89s52, AnswersProgrammingEnableWith0x69AndReadsItsSignature) {
    Rig& r = start();
    EXPECT_EQ(signature(r, 0), 0x1e);
    EXPECT_EQ(signature(r, 1), 0x52);
    EXPECT_EQ(signature(r, 2), 0x06);
    EXPECT_EQ(signature(r, 3), 0xff);
    EXPECT_EQ(enable(r), 0x69);  // again, in step
    // A0 set in byte 3 reads the odd location beside each signature byte.
    EXPECT_EQ(signature(r, 0, 0x80), 0xff);
    EXPECT_EQ(signature(r, 1, 0x80), 0xff);
    EXPECT_EQ(signature(r, 1, 0x7f), 0x52);  // the other bits of byte 3 do not matter
}

// RST must have been high with the oscillator running for 10 ms before the
// chip takes an instruction.
TEST_F(At89s52, TakesNoInstructionBeforeItsPowerUpTime) {
    // Both settling times fall short. The 9 ms case still has room for the enable instruction
    // itself, about 0.3 ms, before the 10 ms are up.
    for (uint64_t settle : {1 * ms, 9 * ms}) {
        Rig& r = insert();
        r.power_up(true, true, 4.96, settle);
        EXPECT_NE(enable(r), 0x69) << "after " << settle / ms << " ms";
    }
    Rig& r = insert();
    r.power_up(true, false, 4.96, 20 * ms);  // RST high, no oscillator yet
    r.osc(true);
    // The 20 ms with RST high but no clock count for nothing: 9 ms of clock is still too little,
    // and the last 1 ms completes the 10. The refused enable in between does not cost the chip its
    // step.
    r.wait(9 * ms);
    EXPECT_NE(enable(r), 0x69) << "the oscillator counts from when it starts";
    r.wait(1 * ms);
    EXPECT_EQ(enable(r), 0x69);
}

TEST_F(At89s52, IgnoresInstructionsUntilProgrammingEnable) {
    Rig& r = insert();
    r.power_up(true, true, 4.96, 10 * ms);
    // 0x00 and not 0xff: with RST high the chip already drives MISO, and holds it low until
    // programming is enabled. 0xff would mean a released line.
    EXPECT_EQ(signature(r, 0), 0x00);
    write(r, 5, 0x00);
    // Long enough for the write to have finished had it been accepted, so the 0xff read below
    // proves it was ignored.
    r.wait(1 * ms);
    EXPECT_EQ(enable(r), 0x69);
    EXPECT_EQ(read(r, 5), 0xff);
}

// Whether it drives MISO (powered with RST high) and answers programming
// enable. Without a good VCC the oscillator stays off: a clock into an
// unpowered chip harms it.
TEST_F(At89s52, RunsOnlyWithVccGroundOscillatorAndRstHigh) {
    // Driving MISO and answering are separate results. Without an oscillator the chip pulls MISO
    // low but cannot take the enable, so that row has true for one and false for the other.
    const struct {
        const char* what;
        double volts;
        bool vcc_on, oscillator, rst_high, ground_elsewhere, drives_miso, answers;
    } cases[] = {
        {"as it should be", 4.96, true, true, true, false, true, true},
        {"at 4.6 V", 4.6, true, true, true, false, true, true},
        {"at 5.4 V", 5.4, true, true, true, false, true, true},
        {"without VCC", 4.96, false, false, true, false, false, false},
        {"at 4.2 V", 4.2, true, false, true, false, false, false},
        {"at 5.8 V", 5.8, true, true, true, false, false, false},
        {"without oscillator", 4.96, true, false, true, false, true, false},
        {"with RST low", 4.96, true, true, false, false, false, false},
        {"with ground on 11 and 30", 4.96, true, false, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(make("at89s52"), pins_89s52);
        if (c.ground_elsewhere) r.ground_11_30(true);
        r.wr(reg_vcc, vcc_code(c.volts));
        if (c.vcc_on) r.vcc_pin(40, true);
        if (c.oscillator) r.osc(true);
        // With the socket's own latch at 1, a 0 read back on MISO can come only from the chip.
        r.pin(r.p.miso, true);
        r.pin(r.p.reset, c.rst_high);
        r.wait(10 * ms);
        EXPECT_EQ(!r.read_pin(r.p.miso), c.drives_miso);
        EXPECT_EQ(enable(r) == 0x69, c.answers);
        // Being outside the working range is not yet damage: 5.8 V silences the chip here without
        // harming it, while 6.8 V in the damage test does harm it.
        EXPECT_TRUE(r.card.damage().empty());
    }
}

// An instruction is 32 bits, so stray clock edges shift the framing unless they add up to a whole
// instruction. 8 is as bad as 1, since a byte boundary is not an instruction boundary; 32 puts the
// chip back in step.
TEST_F(At89s52, StrayEdgesLeaveItOutOfStep) {
    for (int stray : {1, 8, 31}) {
        SCOPED_TRACE(stray);
        Rig& r = insert({{"stray", std::to_string(stray)}});
        r.power_up(true, true, 4.96, 10 * ms);
        EXPECT_NE(enable(r), 0x69);
        EXPECT_NE(signature(r, 0), 0x1e);
    }
    Rig& r = insert({{"stray", "32"}});
    r.power_up(true, true, 4.96, 10 * ms);
    EXPECT_EQ(enable(r), 0x69);
}

// The two idle readings tell the states apart: 0xff is a released MISO with RST low, and 0x00 is a
// chip that drives MISO but has not been enabled. Raising RST again does not restore the mode; the
// settling time and the enable are both needed afresh.
TEST_F(At89s52, LoweringRstEndsProgrammingModeAndReleasesMiso) {
    Rig& r = start();
    r.pin(r.p.reset, false);
    EXPECT_TRUE(r.read_pin(r.p.miso));
    EXPECT_EQ(signature(r, 0), 0xff);
    r.pin(r.p.reset, true);
    EXPECT_FALSE(r.read_pin(r.p.miso));
    EXPECT_EQ(signature(r, 0), 0x00);
    r.wait(10 * ms);  // RST high again for the power-up time
    EXPECT_EQ(enable(r), 0x69);
    EXPECT_EQ(signature(r, 0), 0x1e);
}

TEST_F(At89s52, DeadChipNeverAnswers) {
    Rig& r = insert({{"dead", "1"}});
    r.power_up(true, true, 4.96, 10 * ms);
    EXPECT_EQ(enable(r), 0xff);
    EXPECT_EQ(signature(r, 0), 0xff);
}

TEST_F(At89s52, ByteWriteTakesHalfAMillisecondAndReadsBit7InvertedMeanwhile) {
    // One instruction takes about 0.3 ms on the bench.
    Rig& r = start();
    write(r, 0x1234, 0x5a);
    // Taken once the instruction is out, so the write is already running. The read that follows
    // ends at about 0.3 ms, inside the 0.5 ms, and sees 0x5a with bit 7 flipped: 0xda.
    uint64_t t0 = r.card.now();
    EXPECT_EQ(read(r, 0x1234), 0xda);
    wait_until(r, t0, 500 * us);
    EXPECT_EQ(read(r, 0x1234), 0x5a);

    write(r, 0x0001, 0x80);
    EXPECT_EQ(read(r, 0x0001), 0x00);
    // The first read after the write to 0x0001 uses about 0.3 ms and this instruction another 0.3,
    // so the chip is free again when it arrives. The write to 0x0003 then comes about 0.3 ms into
    // this one and is dropped.
    write(r, 0x0002, 0x00);
    write(r, 0x0003, 0x00);  // busy: not started
    r.wait(1 * ms);
    EXPECT_EQ(read(r, 0x0002), 0x00);
    EXPECT_EQ(read(r, 0x0003), 0xff);
}

// wtime multiplies the 0.5 ms write: 10 gives 5 ms. The read begun at 4.5 ms ends near 4.8 ms and
// still sees 0x07 as 0x87. With "never", even 5 s later the byte reads as busy.
TEST_F(At89s52, WtimeScalesTheWriteOrNeverEndsIt) {
    {
        Rig& r = start({{"wtime", "10"}});
        write(r, 7, 0x07);
        uint64_t t0 = r.card.now();
        wait_until(r, t0, 4500 * us);
        EXPECT_EQ(read(r, 7), 0x87);
        wait_until(r, t0, 5 * ms);
        EXPECT_EQ(read(r, 7), 0x07);
    }
    Rig& r = start({{"wtime", "never"}});
    write(r, 7, 0x07);
    r.wait(5000 * ms);
    EXPECT_EQ(read(r, 7), 0x87);
}

// A second write ANDs with what is there: 0xf0 & 0x3c = 0x30. 13 bits address 8192 bytes, so
// 0x3fff wraps to 0x1fff, while 0x0fff differs in bit 12 and is a separate, still erased byte.
TEST_F(At89s52, WriteOnlyClearsBitsAndDecodes13AddressBits) {
    Rig& r = start();
    write(r, 0x1fff, 0xf0);
    r.wait(1 * ms);
    write(r, 0x1fff, 0x3c);
    r.wait(1 * ms);
    EXPECT_EQ(read(r, 0x1fff), 0x30);
    EXPECT_EQ(read(r, 0x3fff), 0x30);
    EXPECT_EQ(read(r, 0x0fff), 0xff);
}

TEST_F(At89s52, ChipEraseTakes500msAndClearsFlashAndLockBits) {
    Rig& r = start();
    write(r, 0x100, 0x00);
    r.wait(1 * ms);
    // Locked after the data write, since LB1 would have refused it. That also makes the last write
    // of the test meaningful: it succeeds only because the erase cleared LB1.
    write_locks(r, 0xe1);
    ASSERT_EQ(locks(r), 0x04);
    r.instr(0xac, 0x80, 0xff, 0xff);
    uint64_t t0 = r.card.now();
    wait_until(r, t0, 490 * ms);
    EXPECT_EQ(locks(r), 0x04);  // still erasing
    wait_until(r, t0, 500 * ms);
    EXPECT_EQ(locks(r), 0x00);
    EXPECT_EQ(read(r, 0x100), 0xff);
    write(r, 0x100, 0x12);
    r.wait(1 * ms);
    EXPECT_EQ(read(r, 0x100), 0x12);
}

TEST_F(At89s52, PowerLossMidEraseLeavesTheFlashNeitherErasedNorAsItWas) {
    const std::string path = state_path();
    sim::ChipState programmed;
    programmed.chip = "at89s52";
    programmed.memories["flash"] = std::vector<uint8_t>(8192, 0x00);
    // In the state file 0 is a programmed lock bit, so this chip begins with LB1 and LB2 set.
    // Flash is filled with 0x00 so that an erased byte, 0xff, can be told from an untouched one.
    programmed.values = {{"lb1", 0}, {"lb2", 0}, {"lb3", 1}, {"damaged", 0}};
    std::string error;
    ASSERT_TRUE(programmed.save(path, error)) << error;

    Rig& r = start({{"state", path}});
    EXPECT_EQ(read(r, 0), 0x00);  // LB2: reads give the locked pattern
    r.instr(0xac, 0x80, 0xff, 0xff);
    r.wait(250 * ms);
    // Cuts the power halfway through the 500 ms erase. The flash is then examined in the state
    // file, because LB2 hides it from serial reads.
    r.all_off();
    sim::ChipState s = load_state(path);
    const auto& flash = s.memories["flash"];
    auto erased = std::count(flash.begin(), flash.end(), 0xff);
    EXPECT_GT(erased, 0);
    EXPECT_LT(erased, 8192);
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0x00), 8192 - erased) << "bytes are either erased or as they were";
    EXPECT_EQ(s.values["lb1"], 0) << "the lock bits go last";
    EXPECT_EQ(s.values["lb2"], 0);
}

// Climbs through the modes on one chip, so the status accumulates: 0x04, 0x0c, 0x1c. Erase is
// still accepted in the highest mode and brings the chip back to an unlocked, blank state.
TEST_F(At89s52, LockModesStopProgrammingThenReading) {
    Rig& r = start();
    write(r, 0x42, 0x24);
    r.wait(1 * ms);

    write_locks(r, 0xe0);  // mode 1: nothing
    EXPECT_EQ(locks(r), 0x00);
    write(r, 0x43, 0x25);
    r.wait(1 * ms);
    EXPECT_EQ(read(r, 0x43), 0x25);

    write_locks(r, 0xe1);  // mode 2: LB1
    EXPECT_EQ(locks(r), 0x04);
    write(r, 0x44, 0x00);
    // Read without a wait on purpose: a write of 0x00 in progress would show as 0x80.
    EXPECT_EQ(read(r, 0x44), 0xff);  // not started
    EXPECT_EQ(read(r, 0x42), 0x24);

    write_locks(r, 0xe2);  // mode 3: LB2 as well
    EXPECT_EQ(locks(r), 0x0c);
    EXPECT_EQ(read(r, 0x42), 0x00);  // a fixed pattern, not the data
    EXPECT_EQ(read(r, 0x44), 0x00);

    write_locks(r, 0xe3);  // mode 4: LB3 as well
    EXPECT_EQ(locks(r), 0x1c);
    EXPECT_EQ(signature(r, 1), 0x52);

    r.instr(0xac, 0x80, 0xff, 0xff);
    r.wait(501 * ms);
    EXPECT_EQ(locks(r), 0x00);
    EXPECT_EQ(read(r, 0x42), 0xff);
}

// A mode code does not set the bits of the modes below it. On a fresh chip 0xe2 gives 0x08, LB2
// alone, so reaching mode 3 takes 0xe1 and then 0xe2.
TEST_F(At89s52, EachModeCodeProgramsItsOwnLockBit) {
    const struct {
        uint8_t code;
        uint8_t status;
    } cases[] = {{0xe1, 0x04}, {0xe2, 0x08}, {0xe3, 0x10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.code));
        Rig& r = start();
        write_locks(r, c.code);
        EXPECT_EQ(locks(r), c.status);
    }
}

TEST_F(At89s52, StateFileStartsInFactoryStateAndFollowsTheChip) {
    const std::string path = state_path();
    {
        Rig& r = start({{"state", path}});
        // The file exists as soon as the chip is running, before anything has been written to it.
        sim::ChipState s = load_state(path);
        EXPECT_EQ(s.chip, "at89s52");
        EXPECT_EQ(s.memories["flash"], std::vector<uint8_t>(8192, 0xff));
        EXPECT_EQ(s.values, (std::map<std::string, long>{{"lb1", 1}, {"lb2", 1}, {"lb3", 1}, {"damaged", 0}}));
        write(r, 0x0000, 0x02);
        r.wait(1 * ms);
        write(r, 0x1fff, 0x80);
        r.wait(1 * ms);
        write_locks(r, 0xe1);
        r.all_off();
        s = load_state(path);
        EXPECT_EQ(s.memories["flash"][0], 0x02);
        EXPECT_EQ(s.memories["flash"][0x1fff], 0x80);
        EXPECT_EQ(s.values["lb1"], 0);
    }
    // A second chip built on the same file must come up with the contents and lock bit of the
    // first.
    Rig& r = start({{"state", path}});
    EXPECT_EQ(read(r, 0x0000), 0x02);
    EXPECT_EQ(read(r, 0x1fff), 0x80);
    EXPECT_EQ(locks(r), 0x04);

    sim::Options o{{"state", path}};
    std::string error;
    // A state file belongs to one chip type. Opening it as another yields a null pointer and fills
    // in the error text, instead of reinterpreting the contents.
    EXPECT_EQ(sim::make_chip("at90s8515", o, error), nullptr);
    EXPECT_NE(error.find("holds chip at89s52, not at90s8515"), std::string::npos) << error;
}

TEST_F(At89s52, OnlyStrongSourcesAboveTheLimitsDamage) {
    const struct {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; each gets its
        // Rig as an argument and does its own power-up.
        void (*apply)(Rig&);
        bool damages;
    } cases[] = {
        {"12 V on EA/VPP", [](Rig& r) {
             r.power_up(true, true, 4.96, 10 * ms);
             r.wr(reg_vhh, vhh_code(12.0));
             r.vhh_pin(31, true);
         }, false},
        {"12 V on RST", [](Rig& r) {
             r.power_up(true, true, 4.96, 10 * ms);
             r.wr(reg_vhh, vhh_code(12.0));
             r.vhh_pin(9, true);
         }, true},
        {"VCC at 6.8 V", [](Rig& r) { r.power_up(true, true, 6.8, 10 * ms); }, true},
        {"oscillator long before VCC", [](Rig& r) {
             r.osc(true);
             r.wait(10 * ms);
             r.power_up(true, true, 4.96, 10 * ms);
         }, true},
        {"a session ended by the programmer's reset", [](Rig& r) {
             r.power_up(true, true, 4.96, 10 * ms);
             r.all_off();
             r.wait(10 * ms);
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(make("at89s52"), pins_89s52);
        c.apply(r);
        EXPECT_EQ(!r.card.damage().empty(), c.damages);
        if (c.damages) {
            // Damage outlasts a power cycle: after a correct power-up with the full settling time
            // the chip still gives no 0x69.
            r.all_off();
            r.power_up(true, true, 4.96, 10 * ms);
            EXPECT_NE(enable(r), 0x69) << "a damaged chip stops answering";
        }
    }
}

}  // namespace
