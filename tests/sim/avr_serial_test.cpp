// The AT90S8515, AT90S/LS2323 and AT90S/LS2343 models, driven through the
// card's registers as a programmer would drive a real chip.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "rig.h"

using namespace simtest;

namespace {

// One row per simulated chip. The AvrSerial suite runs once per row, and the plain tests below
// point at the same rows, so a changed number here moves expectations across the whole file. The
// three busy bytes are what a polling programmer reads back while a write is running.
struct Part {
    const char* name;
    SerialPins pins;
    // Counted in 16-bit words, while the state file holds bytes: 4096 words appear there as a
    // flash image of 8192 bytes. It must stay a power of two, because the address test takes
    // flash_words - 1 as the highest address and adds flash_words to set one bit more.
    unsigned flash_words;
    unsigned eeprom_bytes;
    // Virtual nanoseconds for one flash or EEPROM byte. Lock, fuse and erase instructions do not
    // use it; their tests wait for 9 ms or 18 ms whatever the part.
    uint64_t write_ns;
    std::array<uint8_t, 3> signature;
    uint8_t flash_busy;  // a read of the flash byte being written
    uint8_t ee_early;    // of the EEPROM byte, first half of the write
    uint8_t ee_late;     // second half
    // Tells the parts whose fuse can be written and read back serially from the at90s8515, where
    // the same instruction does nothing. Tests branch on it before they touch the fuse.
    bool eight_pin;
    // Key of the part's own fuse among the values of the state file, next to "spien", "lb1" and
    // "lb2".
    const char* fuse;
    // Value of that fuse in a new chip, in the sense the chip reads it: 1 is unprogrammed, 0 is
    // programmed.
    long fuse_factory;
};

// These rows have static storage, so the tables below can keep plain pointers to them.
const Part at90s8515{"at90s8515", pins_8515, 4096, 512, 4 * ms, {0x1e, 0x93, 0x01}, 0x7f, 0x80, 0x7f, false, "fstrt", 1};
const Part at90s2323{"at90s2323", pins_8pin, 1024, 128, 9 * ms, {0x1e, 0x91, 0x02}, 0xff, 0x00, 0xff, true, "fstrt", 0};
const Part at90s2343{"at90s2343", pins_8pin, 1024, 128, 9 * ms, {0x1e, 0x91, 0x03}, 0xff, 0x00, 0xff, true, "rcen", 0};

// Bit 3 of the first byte picks the half of the word: 0x20 reads the low byte, 0x28 the high one.
// The word address follows, high part first, so word 0x123 goes out as 0x01, 0x23. The data comes
// back in the fourth byte of the reply.
uint8_t read_flash(Rig& r, unsigned word, bool high) {
    return r.instr(high ? 0x28 : 0x20, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), 0)[3];
}
// Returns as soon as the instruction is shifted in; the write itself goes on in virtual time. Let
// it run out before the next write, because a write that arrives meanwhile is dropped without any
// sign.
void write_flash(Rig& r, unsigned word, bool high, uint8_t data) {
    r.instr(high ? 0x48 : 0x40, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), data);
}
// Takes a byte address, unlike the flash helpers, which take a word address.
uint8_t read_eeprom(Rig& r, unsigned a) {
    return r.instr(0xa0, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), 0)[3];
}
// Self-timed like the flash write and sharing its busy state: a running EEPROM write also blocks
// flash writes, and the other way round.
void write_eeprom(Rig& r, unsigned a, uint8_t data) {
    r.instr(0xc0, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), data);
}
// Sends 0xff in the unused bytes on purpose. A part without this read echoes byte 3 in byte 4, so
// it gives 0xff, which none of the real lock and fuse patterns tested below equals.
uint8_t status(Rig& r) { return r.instr(0x58, 0xff, 0xff, 0xff)[3]; }
uint8_t signature(Rig& r, uint8_t i) { return r.instr(0x30, 0, i, 0)[3]; }
// After a chip erase the chip takes nothing until RESET has been pulsed:
// the pulse, and programming enable again.
void pulse_reset(Rig& r) {
    r.pin(r.p.reset, true);
    r.pin(r.p.reset, false);
    // sync_avr gives the number of the try on which programming enable was echoed, counted from 1,
    // or 0 if none was. A result of 1 means that the chip was in step from the first clock.
    EXPECT_EQ(r.sync_avr(), 1);
}
// Waits until `ns` after `t0` in virtual time.
void wait_until(Rig& r, uint64_t t0, uint64_t ns) {
    // If the moment has already passed, the unsigned subtraction would wrap to an enormous wait,
    // so the test must come first.
    if (r.card.now() < t0 + ns) r.wait(t0 + ns - r.card.now());
}

// Holds the rig of the running test. insert() and start() hand out references into rig_, so
// calling either again leaves an earlier reference dangling; tests that start twice keep the first
// reference in its own block or loop pass.
class AvrSerial : public ::testing::TestWithParam<Part> {
protected:
    const Part& part() const { return GetParam(); }
    // A chip in the socket, not powered.
    Rig& insert(sim::Options options = {}) {
        // The new rig is complete before the assignment destroys the old one. A second chip on the
        // same state file therefore loads what was saved up to then, not what the old rig may
        // write on its way out; tests call all_off() first.
        rig_ = std::make_unique<Rig>(make(part().name, std::move(options)), part().pins);
        return *rig_;
    }
    // A chip powered and in programming mode.
    Rig& start(sim::Options options = {}) {
        Rig& r = insert(std::move(options));
        // The first argument is the level of RESET. Low is needed here, as the chip takes serial
        // programming instructions only in that state.
        r.power_up(false);
        EXPECT_EQ(r.sync_avr(), 1);
        return r;
    }
    // Lets a self-timed operation run out.
    void settle(Rig& r, uint64_t ns) { r.wait(ns + ms); }

    std::unique_ptr<Rig> rig_;
};

TEST_P(AvrSerial, ReadsItsSignature) {
    Rig& r = start();
    for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(signature(r, i), part().signature[i]) << int(i);
    // Only the two low bits of byte 3 choose the byte.
    EXPECT_EQ(signature(r, 5), part().signature[1]);
}

// The chip counts clock edges in groups of 32, so stray edges shift its idea of where an
// instruction begins. The table follows 1 + (32 - stray) mod 32, one edge made up per failed try:
// 31 strays need one failed try and succeed on the second, 1 stray needs 31 failed tries, and 32
// strays make a whole instruction and leave the chip in step.
TEST_P(AvrSerial, StrayEdgesDecideOnWhichTryProgrammingEnableIsEchoed) {
    const struct {
        int stray;
        int expected_try;
    } cases[] = {{0, 1}, {31, 2}, {30, 3}, {16, 17}, {1, 32}, {32, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("stray=" + std::to_string(c.stray));
        // A fresh chip for each row; otherwise the edges of the row before would count as well.
        Rig& r = insert({{"stray", std::to_string(c.stray)}});
        r.power_up(false);
        EXPECT_EQ(r.sync_avr(), c.expected_try);
        // Once echoed, the chip is in step.
        EXPECT_EQ(signature(r, 0), 0x1e);
        // The stray edges belong to the power-up: a RESET pulse starts in step.
        r.pin(r.p.reset, true);
        r.pin(r.p.reset, false);
        EXPECT_EQ(r.sync_avr(), 1);
    }
}

// During bytes 2 to 4 the chip shifts out the byte it received before,
// except for the byte an instruction outputs of its own.
TEST_P(AvrSerial, EchoesTheByteBeforeWhereTheInstructionOutputsNothing) {
    Rig& r = start();
    using Out = std::array<uint8_t, 4>;
    const struct {
        Out in;
        uint8_t own;  // byte 4 of a read; unused otherwise
        bool reads;
    } cases[] = {
        {{0xac, 0x53, 0x12, 0x34}, 0, false},              // programming enable
        {{0x40, 0x00, 0x05, 0xa5}, 0, false},              // write a flash byte
        {{0xc0, 0x00, 0x07, 0x3c}, 0, false},              // write an EEPROM byte
        {{0x20, 0x00, 0x05, 0x77}, 0xa5, true},            // read it back
        {{0x30, 0x00, 0x00, 0x99}, part().signature[0], true},
        {{0xac, 0x53, 0xff, 0x00}, 0, false},
    };
    for (const auto& c : cases) {
        const auto out = r.instr(c.in[0], c.in[1], c.in[2], c.in[3]);
        // For the flash read 20 00 05 77 this gives 00 20 00 a5: two echoes of what was sent, then
        // the stored byte in place of the echo 05. For the programming enable ac 53 12 34 it gives
        // 00 ac 53 12.
        const Out want = {0x00, c.in[0], c.in[1], c.reads ? c.own : c.in[2]};  // byte 1 follows a complete instruction
        EXPECT_EQ(out, want) << std::hex << int(c.in[0]);
        // The rows build on each other. Without this wait the EEPROM write would be lost to the
        // flash write before it, and the read of word 5 would see the busy pattern instead of
        // 0xa5.
        settle(r, part().write_ns);
    }
}

TEST_P(AvrSerial, IgnoresInstructionsUntilProgrammingEnable) {
    Rig& r = insert();
    r.power_up(false);
    // An instruction before programming enable is clocked in but not carried out, so its data byte
    // stays 0x00 rather than 0x1e.
    EXPECT_EQ(signature(r, 0), 0x00);
    write_flash(r, 3, false, 0x00);
    write_eeprom(r, 3, 0x00);
    settle(r, part().write_ns);
    // The three ignored instructions came to 96 edges, three whole groups of 32, so the first try
    // is already in step. ASSERT, because the 0xff reads below would prove nothing on a chip that
    // does not answer.
    ASSERT_EQ(r.sync_avr(), 1);
    EXPECT_EQ(read_flash(r, 3, false), 0xff);
    EXPECT_EQ(read_eeprom(r, 3), 0xff);
}

TEST_P(AvrSerial, ListensOnlyAfterItsPowerOnReset) {
    Rig& r = insert();
    // Waits 5 ms after power-up instead of the default, which is too short for the power-on reset
    // to be over.
    r.power_up(false, true, 5.0, 5 * ms);
    // Byte 3 of the reply is where 0x53 comes back when the chip accepts programming enable.
    EXPECT_NE(r.instr(0xac, 0x53, 0, 0)[2], 0x53);
    // The edges of that try went unseen: still in step.
    r.wait(20 * ms);
    EXPECT_EQ(r.sync_avr(), 1);
}

TEST_P(AvrSerial, SamplesMosiOnTheRisingEdgeOnly) {
    Rig& r = start();
    // MOSI flips while SCK is high and again while it is low: only its level
    // at the rising edge counts, and unchanged SCK levels clock nothing.
    auto xfer = [&](uint8_t out) {
        uint8_t in = 0;
        for (int i = 7; i >= 0; --i) {
            bool bit = (out >> i) & 1;
            r.pin(r.p.mosi, bit);
            r.pin(r.p.sck, true);
            // Writes the level SCK already has. A model that counted register writes instead of
            // edges would take the bit twice and fall out of step.
            r.pin(r.p.sck, true);
            if (r.read_pin(r.p.miso)) in = static_cast<uint8_t>(in | (1u << i));
            // From here MOSI carries the opposite level, so a chip sampling on the falling edge or
            // while SCK is low would receive the inverted byte.
            r.pin(r.p.mosi, !bit);
            r.pin(r.p.sck, false);
            r.pin(r.p.mosi, bit);
            r.pin(r.p.mosi, !bit);
        }
        return in;
    };
    // These four transfers form one signature read, 30 00 01 00, whose answer arrives during the
    // last of them.
    xfer(0x30);
    xfer(0x00);
    xfer(0x01);
    EXPECT_EQ(xfer(0x00), part().signature[1]);
}

TEST_P(AvrSerial, RaisingResetEndsProgrammingMode) {
    Rig& r = start();
    r.pin(r.p.reset, true);
    r.pin(r.p.reset, false);
    // RESET has been low again since the line above, yet the chip no longer obeys: the mode is
    // lost on the rising edge, and a new programming enable is required.
    EXPECT_EQ(signature(r, 0), 0x00);
    EXPECT_EQ(r.sync_avr(), 1);
    EXPECT_EQ(signature(r, 0), 0x1e);
}

// An undriven pin reads high through the latch, while a chip in serial mode that has received
// nothing holds MISO low. Reading the pin therefore tells whether the chip is driving it, and
// AvrPower uses the same trick.
TEST_P(AvrSerial, DrivesMisoOnlyWhenPoweredWithResetLow) {
    Rig& r = insert();
    r.pin(r.p.reset, false);
    EXPECT_TRUE(r.read_pin(r.p.miso));  // no power: the latch's weak high
    r.power_up(true);
    EXPECT_TRUE(r.read_pin(r.p.miso));  // RESET high: the chip runs, MISO is an input
    r.pin(r.p.reset, false);
    EXPECT_FALSE(r.read_pin(r.p.miso));  // serial mode: driven
    r.all_off();
    EXPECT_TRUE(r.read_pin(r.p.miso));
}

TEST_P(AvrSerial, ReportsPowerOnAndOff) {
    Rig& r = start();
    r.all_off();
    std::string t = r.trace();
    // 4.96 V is what the default power_up() puts on VCC, printed with two decimals.
    EXPECT_NE(t.find(std::string("power ") + part().name + " on, VCC 4.96 V"), std::string::npos) << t;
    EXPECT_NE(t.find(std::string("power ") + part().name + " off: no VCC"), std::string::npos) << t;
}

TEST_P(AvrSerial, DeadChipNeverAnswers) {
    Rig& r = insert({{"dead", "1"}});
    r.power_up(false);
    // 0 means that none of the tries was echoed.
    EXPECT_EQ(r.sync_avr(), 0);
    EXPECT_EQ(signature(r, 0), 0xff);  // MISO never driven
}

TEST_P(AvrSerial, FlashWriteIsSelfTimedAndPolledThroughItsBusyPattern) {
    Rig& r = start();
    write_flash(r, 0x12, false, 0x5a);
    // Taken after the instruction has gone out, since the write time counts from its end.
    uint64_t t0 = r.card.now();
    EXPECT_EQ(read_flash(r, 0x12, false), part().flash_busy);
    EXPECT_EQ(read_flash(r, 0x12, true), 0xff);  // the other byte of the word is not busy
    // Stops 400 us short of the end, which leaves room for the read itself to finish while the
    // write is still running.
    wait_until(r, t0, part().write_ns - 400 * us);
    EXPECT_EQ(read_flash(r, 0x12, false), part().flash_busy);
    wait_until(r, t0, part().write_ns);
    EXPECT_EQ(read_flash(r, 0x12, false), 0x5a);
    EXPECT_EQ(read_flash(r, 0x12, true), 0xff);
}

// The pattern changes at half the write time. On the at90s8515, with its 4 ms, address 0x45 reads
// 0x80 up to 2 ms, then 0x7f, and the data 0xa5 from 4 ms; the 8-pin parts change from 0x00 to
// 0xff at 4.5 ms and finish at 9 ms.
TEST_P(AvrSerial, EepromWriteShowsTwoBusyPatternsOneForEachHalf) {
    Rig& r = start();
    write_eeprom(r, 0x45, 0xa5);
    uint64_t t0 = r.card.now();
    EXPECT_EQ(read_eeprom(r, 0x45), part().ee_early);
    // Only the address being written shows the pattern; its neighbour gives its real, erased
    // content.
    EXPECT_EQ(read_eeprom(r, 0x44), 0xff);
    wait_until(r, t0, part().write_ns / 2 - 400 * us);
    EXPECT_EQ(read_eeprom(r, 0x45), part().ee_early);
    wait_until(r, t0, part().write_ns / 2);
    EXPECT_EQ(read_eeprom(r, 0x45), part().ee_late);
    wait_until(r, t0, part().write_ns - 400 * us);
    EXPECT_EQ(read_eeprom(r, 0x45), part().ee_late);
    wait_until(r, t0, part().write_ns);
    EXPECT_EQ(read_eeprom(r, 0x45), 0xa5);
}

TEST_P(AvrSerial, WtimeScalesTheWriteTimeOrStopsWritesFinishing) {
    {
        Rig& r = start({{"wtime", "2.5"}});
        write_flash(r, 1, true, 0x00);
        uint64_t t0 = r.card.now();
        // The factor 2.5 in whole numbers, so the time is exact: 4 ms becomes 10 ms, 9 ms becomes
        // 22.5 ms.
        uint64_t t = part().write_ns * 5 / 2;
        wait_until(r, t0, t - 400 * us);
        EXPECT_EQ(read_flash(r, 1, true), part().flash_busy);
        wait_until(r, t0, t);
        EXPECT_EQ(read_flash(r, 1, true), 0x00);
    }
    {
        Rig& r = start({{"wtime", "never"}});
        write_eeprom(r, 2, 0x11);
        r.wait(10000 * ms);
        // A write that never ends still passes its halfway point, so ten seconds later the second
        // pattern is the one that stays.
        EXPECT_EQ(read_eeprom(r, 2), part().ee_late);
        write_eeprom(r, 3, 0x22);  // busy: not started
        EXPECT_EQ(read_eeprom(r, 3), 0xff);
    }
}

TEST_P(AvrSerial, FlashWriteOnlyClearsBitsEepromWriteReplaces) {
    Rig& r = start();
    write_flash(r, 9, true, 0xf0);
    settle(r, part().write_ns);
    write_flash(r, 9, true, 0x3c);
    settle(r, part().write_ns);
    // Flash programming can turn ones into zeros but not back: 0xf0 and then 0x3c leave 0xf0 &
    // 0x3c = 0x30. The EEPROM byte below gets the same two values and ends as 0x3c, because its
    // write erases the byte first.
    EXPECT_EQ(read_flash(r, 9, true), 0x30);
    write_eeprom(r, 9, 0xf0);
    settle(r, part().write_ns);
    write_eeprom(r, 9, 0x3c);
    settle(r, part().write_ns);
    EXPECT_EQ(read_eeprom(r, 9), 0x3c);
}

// One busy state covers flash, EEPROM and chip erase. The first half drops two writes and an erase
// behind a flash write; the second half drops writes behind an erase.
TEST_P(AvrSerial, AWriteArrivingWhileBusyIsLost) {
    Rig& r = start();
    write_flash(r, 1, false, 0x11);
    write_flash(r, 2, false, 0x22);
    write_eeprom(r, 1, 0x33);
    r.instr(0xac, 0x80, 0, 0);
    settle(r, part().write_ns);
    // Also proves that the chip erase was dropped, as it would have cleared this byte.
    EXPECT_EQ(read_flash(r, 1, false), 0x11);
    EXPECT_EQ(read_flash(r, 2, false), 0xff);
    EXPECT_EQ(read_eeprom(r, 1), 0xff);
    r.instr(0xac, 0x80, 0, 0);
    write_flash(r, 3, false, 0x33);
    write_eeprom(r, 3, 0x33);
    settle(r, 18 * ms);
    pulse_reset(r);
    EXPECT_EQ(read_flash(r, 1, false), 0xff);
    write_flash(r, 4, false, 0x44);  // erase over: writes start again
    settle(r, part().write_ns);
    EXPECT_EQ(read_flash(r, 3, false), 0xff);
    EXPECT_EQ(read_eeprom(r, 3), 0xff);
    EXPECT_EQ(read_flash(r, 4, false), 0x44);
}

TEST_P(AvrSerial, DecodesOnlyItsOwnAddressBits) {
    Rig& r = start();
    const unsigned top = part().flash_words - 1, ee_top = part().eeprom_bytes - 1;
    write_flash(r, top, true, 0x3c);
    settle(r, part().write_ns);
    write_eeprom(r, ee_top, 0x5a);
    settle(r, part().write_ns);
    // On the at90s8515 this is word 4095 + 4096 = 0x1fff, which the chip cuts down to 0x0fff, the
    // word just written.
    EXPECT_EQ(read_flash(r, top + part().flash_words, true), 0x3c);   // one bit more: ignored
    // Half the top address differs from it in the highest bit alone, 0x7ff against 0xfff, so a
    // model that ignored one bit too many would return 0x3c here.
    EXPECT_EQ(read_flash(r, top / 2, true), 0xff);                    // the highest bit counts
    EXPECT_EQ(read_eeprom(r, ee_top + part().eeprom_bytes), 0x5a);
    EXPECT_EQ(read_eeprom(r, ee_top / 2), 0xff);
}

TEST_P(AvrSerial, ChipEraseTakes18msAndClearsMemoriesAndLocksButNotFuses) {
    const std::string path = state_path();
    Rig& r = start({{"state", path}});
    write_flash(r, 5, false, 0x12);
    settle(r, part().write_ns);
    write_eeprom(r, part().eeprom_bytes - 1, 0x34);
    settle(r, part().write_ns);
    if (part().eight_pin) {
        // The 8-pin parts leave the factory with this fuse at 0. Setting it to 1 first lets the
        // last check tell a fuse left alone from one put back to its factory value.
        r.instr(0xac, 0xbf, 0, 0);  // fuse unprogrammed: erase must keep it so
        settle(r, 9 * ms);
    }
    // In the second byte of a lock write a zero programs: bit 1 is LB1 and bit 2 is LB2. So 0xfd
    // programs LB1, 0xfb LB2 and 0xf9 both.
    r.instr(0xac, 0xfd, 0, 0);  // LB1
    settle(r, 9 * ms);
    r.instr(0xac, 0x80, 0, 0);
    uint64_t t0 = r.card.now();
    wait_until(r, t0, 17 * ms);
    // The pulse comes while the erase still has 1 ms to go. It does not stop the erase, and it is
    // enough for the chip to take instructions again afterwards.
    pulse_reset(r);
    EXPECT_EQ(read_eeprom(r, part().eeprom_bytes - 1), 0x34);  // not done yet
    wait_until(r, t0, 18 * ms);
    EXPECT_EQ(read_flash(r, 5, false), 0xff);
    EXPECT_EQ(read_eeprom(r, part().eeprom_bytes - 1), 0xff);
    write_flash(r, 6, false, 0x00);  // no longer locked
    settle(r, part().write_ns);
    EXPECT_EQ(read_flash(r, 6, false), 0x00);
    // The state file is brought up to date when the power goes, so it has to be read after this.
    r.all_off();
    sim::ChipState s = load_state(path);
    EXPECT_EQ(s.values["lb1"], 1);
    EXPECT_EQ(s.values["lb2"], 1);
    EXPECT_EQ(s.values[part().fuse], part().eight_pin ? 1 : part().fuse_factory);
}

TEST_P(AvrSerial, AfterAChipEraseTakesNothingUntilResetIsPulsed) {
    Rig& r = start();
    write_flash(r, 2, false, 0x5a);
    settle(r, part().write_ns);
    r.instr(0xac, 0x80, 0, 0);
    settle(r, 18 * ms);
    EXPECT_NE(r.instr(0xac, 0x53, 0, 0)[2], 0x53) << "programming enable is not echoed";
    write_flash(r, 3, false, 0x00);
    settle(r, part().write_ns);
    // The signature is read to show that reads are refused as well, not just writes.
    EXPECT_NE(signature(r, 0), part().signature[0]);
    pulse_reset(r);
    EXPECT_EQ(read_flash(r, 2, false), 0xff) << "the erase itself was done";
    EXPECT_EQ(read_flash(r, 3, false), 0xff) << "the write before the reset was not taken";
}

TEST_P(AvrSerial, LockBit2AloneKeepsTheSignatureReadable) {
    Rig& r = start();
    r.instr(0xac, 0xfb, 0, 0);  // LB2 only: reads give a fixed pattern
    settle(r, 9 * ms);
    // Word 0 is erased and would read 0xff, so 0x00 can only be the pattern of a locked chip.
    EXPECT_EQ(read_flash(r, 0, false), 0x00);
    for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(signature(r, i), part().signature[i]) << int(i);
}

TEST_P(AvrSerial, LockBit1StopsWritesLockBit2AlsoStopsReads) {
    Rig& r = start();
    write_flash(r, 7, false, 0x12);
    settle(r, part().write_ns);
    write_eeprom(r, 9, 0x34);
    settle(r, part().write_ns);

    r.instr(0xac, 0xfd, 0, 0);  // LB1
    settle(r, 9 * ms);
    write_flash(r, 8, false, 0x00);
    // Read without waiting: on the at90s8515 a write that had started would show 0x7f. The 8-pin
    // parts read 0xff while busy too, so for them the repeat further down, after a full write
    // time, is what counts.
    EXPECT_EQ(read_flash(r, 8, false), 0xff);  // not even started
    write_eeprom(r, 9, 0x00);
    settle(r, part().write_ns);
    EXPECT_EQ(read_eeprom(r, 9), 0x34);
    EXPECT_EQ(read_flash(r, 7, false), 0x12);
    // Sends both lock bits as 1. LB1 stays programmed, as the refused write below shows; a chip
    // erase is what clears it.
    r.instr(0xac, 0xff, 0, 0);  // a lock write cannot unprogram
    settle(r, 9 * ms);
    write_flash(r, 8, false, 0x00);
    settle(r, part().write_ns);
    EXPECT_EQ(read_flash(r, 8, false), 0xff);

    r.instr(0xac, 0xfb, 0, 0);  // LB2 as well
    settle(r, 9 * ms);
    EXPECT_EQ(read_flash(r, 7, false), 0x00);  // a fixed pattern, not the data
    // A word that was never written: it reads 0x00 like the others, so the pattern depends neither
    // on the address nor on the half of the word.
    EXPECT_EQ(read_flash(r, 100, true), 0x00);
    EXPECT_EQ(read_eeprom(r, 9), 0x00);
    // Lock mode 3: the signature is no longer given either.
    EXPECT_EQ(signature(r, 1), 0x00);

    r.instr(0xac, 0x80, 0, 0);
    settle(r, 18 * ms);
    pulse_reset(r);
    EXPECT_EQ(read_flash(r, 7, false), 0xff);
    EXPECT_EQ(signature(r, 1), part().signature[1]);
    EXPECT_EQ(read_eeprom(r, 9), 0xff);
}

// A memory write cut off by power loss leaves the AND of old and new value: 0xf0 & 0x3c = 0x30,
// for EEPROM as for flash. A finished EEPROM write would have left 0x3c.
TEST_P(AvrSerial, PowerLossMidWriteLeavesOldAndNew) {
    const std::string path = state_path();
    Rig& r = start({{"state", path}});
    write_flash(r, 2, false, 0xf0);
    settle(r, part().write_ns);
    write_eeprom(r, 3, 0xf0);
    settle(r, part().write_ns);
    write_eeprom(r, 3, 0x3c);
    r.all_off();
    sim::ChipState s = load_state(path);
    EXPECT_EQ(s.memories["eeprom"][3], 0x30);

    r.power_up(false);
    EXPECT_EQ(signature(r, 0), 0x00);  // programming mode ended with the power
    ASSERT_EQ(r.sync_avr(), 1);
    EXPECT_EQ(read_eeprom(r, 3), 0x30);
    write_flash(r, 2, false, 0x3c);
    // Takes away VCC alone, not everything as all_off() does. Losing VCC by itself ends the write
    // and saves the file.
    r.vcc_pin(r.p.vcc, false);
    // Index 4 is the low byte of word 2, at two bytes a word.
    EXPECT_EQ(load_state(path).memories["flash"][4], 0x30);
}

// Lock and fuse writes are all or nothing: unlike a memory byte, a bit whose write is cut short
// keeps its old value.
TEST_P(AvrSerial, LockWriteCutOffByPowerLossLeavesTheBitsAsTheyWere) {
    const std::string path = state_path();
    Rig& r = start({{"state", path}});
    r.instr(0xac, 0xf9, 0, 0);  // LB1 and LB2
    r.wait(8 * ms);             // short of the 9 ms write
    r.all_off();
    sim::ChipState s = load_state(path);
    EXPECT_EQ(s.values["lb1"], 1);
    EXPECT_EQ(s.values["lb2"], 1);
    if (!part().eight_pin) return;
    r.power_up(false);
    ASSERT_EQ(r.sync_avr(), 1);
    r.instr(0xac, 0xbf, 0, 0);  // the fuse to unprogrammed, cut off as well
    r.wait(5 * ms);
    r.all_off();
    // 0 is the factory value of both 8-pin parts, so the fuse has not moved.
    EXPECT_EQ(load_state(path).values[part().fuse], 0);
}

TEST_P(AvrSerial, StateFileStartsInFactoryStateAndFollowsTheChip) {
    const std::string path = state_path();
    {
        Rig& r = start({{"state", path}});
        sim::ChipState s = load_state(path);
        EXPECT_EQ(s.chip, part().name);
        EXPECT_EQ(s.memories["flash"], std::vector<uint8_t>(part().flash_words * 2, 0xff));
        EXPECT_EQ(s.memories["eeprom"], std::vector<uint8_t>(part().eeprom_bytes, 0xff));
        // Compares the whole map, so a value added to or missing from the model fails here as well
        // as a wrong one.
        EXPECT_EQ(s.values, (std::map<std::string, long>{
                                {"lb1", 1}, {"lb2", 1}, {"spien", 0}, {part().fuse, part().fuse_factory}, {"damaged", 0}}));

        write_flash(r, 3, false, 0x34);
        settle(r, part().write_ns);
        write_flash(r, 3, true, 0x12);
        settle(r, part().write_ns);
        write_eeprom(r, 5, 0x77);
        settle(r, part().write_ns);
        // Word 3 begins at byte 6. The chip already holds 0x34 there, while the file still shows
        // the erased byte.
        EXPECT_EQ(load_state(path).memories["flash"][6], 0xff);  // saved when the power goes
        r.all_off();
        s = load_state(path);
        EXPECT_EQ(s.memories["flash"][6], 0x34);  // image byte order: low byte first
        EXPECT_EQ(s.memories["flash"][7], 0x12);
        EXPECT_EQ(s.memories["eeprom"][5], 0x77);
    }
    Rig& r = start({{"state", path}});
    EXPECT_EQ(read_flash(r, 3, false), 0x34);
    EXPECT_EQ(read_flash(r, 3, true), 0x12);
    EXPECT_EQ(read_eeprom(r, 5), 0x77);
}

// finish() saves without a power-off before it. The EEPROM write had just begun, and its value
// still reaches the file.
TEST_P(AvrSerial, FinishSavesWhatChangedWhilePoweredAndEndsAWriteInProgress) {
    const std::string path = state_path();
    Rig& r = start({{"state", path}});
    write_eeprom(r, 1, 0x42);
    write_flash(r, 1, false, 0x00);  // lost: busy
    r.card.finish();
    sim::ChipState s = load_state(path);
    EXPECT_EQ(s.memories["eeprom"][1], 0x42);
    EXPECT_EQ(s.memories["flash"][2], 0xff);
}

// The lambda names each run after its chip instead of a bare index. Test names have to be unique
// and made of letters, digits and underscores, so a new part's name must be too.
INSTANTIATE_TEST_SUITE_P(Parts, AvrSerial, ::testing::Values(at90s8515, at90s2323, at90s2343),
                         [](const ::testing::TestParamInfo<Part>& i) { return std::string(i.param.name); });

// What a chip does after a power-up as given: whether it drives MISO (it
// is powered with RESET low) and answers programming enable. Without a good
// VCC the oscillator stays off: a clock into an unpowered chip harms it.
struct PowerCase {
    const char* what;
    const Part* part;
    double volts;
    bool vcc_on;
    bool oscillator;
    bool reset_high;
    // Connects ground to pins 11 and 30 of the socket, which are not the ground pins of the parts
    // tested with it.
    bool ground_elsewhere;
    // Kept apart from answers, because a chip with good power but no clock still drives MISO low
    // while it cannot take in an instruction.
    bool drives_miso;
    bool answers;
};

TEST(AvrPower, RunsOnlyWithVccInRangeGroundClockAndResetLow) {
    // The at90s2343 rows leave the oscillator off and expect an answer at a good voltage: its
    // factory rcen of 0 selects the internal clock. The other two parts need the external one.
    const PowerCase cases[] = {
        {"8515 as it should be", &at90s8515, 4.96, true, true, false, false, true, true},
        {"8515 without VCC", &at90s8515, 4.96, false, false, false, false, false, false},
        {"8515 without oscillator", &at90s8515, 4.96, true, false, false, false, true, false},
        {"8515 at 4.2 V", &at90s8515, 4.2, true, false, false, false, false, false},
        {"8515 at 4.6 V", &at90s8515, 4.6, true, true, false, false, true, true},
        {"8515 at 5.4 V", &at90s8515, 5.4, true, true, false, false, true, true},
        {"8515 at 5.8 V", &at90s8515, 5.8, true, true, false, false, false, false},
        {"8515 with RESET high", &at90s8515, 4.96, true, true, true, false, false, false},
        {"8515 with ground on 11 and 30", &at90s8515, 4.96, true, false, false, true, false, false},
        {"2323 without clock", &at90s2323, 4.96, true, false, false, false, true, false},
        {"2323 at 5.8 V", &at90s2323, 5.8, true, true, false, false, false, false},
        {"2343 on its internal clock", &at90s2343, 4.96, true, false, false, false, true, true},
        {"2343 at 4.4 V", &at90s2343, 4.4, true, false, false, false, false, false},
        {"2343 at 5.6 V", &at90s2343, 5.6, true, false, false, false, false, false},
        {"2343 with ground on 11 and 30", &at90s2343, 4.96, true, false, false, true, false, false},
    };
    for (const PowerCase& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(make(c.part->name), c.part->pins);
        if (c.ground_elsewhere) r.ground_11_30(true);
        r.wr(reg_vcc, vcc_code(c.volts));
        if (c.vcc_on) r.vcc_pin(r.p.vcc, true);
        r.pin(r.p.reset, c.reset_high);
        // Sets the latch high, so that a low reading further down can only come from the chip.
        r.pin(r.p.miso, true);
        // Comes after VCC: a clock running into an unpowered chip for long counts as damage, and
        // this test expects none.
        if (c.oscillator) r.osc(true);
        // Long enough for the power-on reset to be over, so that a missing answer is due to the
        // row's conditions.
        r.wait(30 * ms);
        EXPECT_EQ(!r.read_pin(r.p.miso), c.drives_miso);
        EXPECT_EQ(r.sync_avr() == 1, c.answers);
        // Being outside the working range is not harmful in itself: even the rows at 5.8 V leave
        // the chip unharmed.
        EXPECT_TRUE(r.card.damage().empty());
    }
}

TEST(AvrPower, OutOfRangeSupplyIsNotedInTheTrace) {
    Rig r(make("at90s8515"), pins_8515);
    r.power_up(false, true, 5.8);
    EXPECT_NE(r.trace().find("note at90s8515 not running: VCC 5.80 V outside 4.50 V to 5.50 V"), std::string::npos)
        << r.trace();
}

TEST(AvrPower, At90s2343WithRcenUnprogrammedNeedsTheExternalClock) {
    Rig r(make("at90s2343"), pins_8pin);
    r.power_up(false, false);
    ASSERT_EQ(r.sync_avr(), 1);
    r.instr(0xac, 0xbf, 0, 0);  // RCEN unprogrammed
    r.wait(10 * ms);
    EXPECT_EQ(status(r) & 0x01, 0x01);
    // A power cycle lies between writing the fuse and checking its effect. After it the chip is
    // silent without the oscillator and answers on the first try with it.
    r.all_off();
    r.power_up(false, false);
    EXPECT_EQ(r.sync_avr(), 0);
    r.all_off();
    r.power_up(false, true);
    EXPECT_EQ(r.sync_avr(), 1);
}

TEST(AvrFuses, EightPinPartsReadLockAndFuseBitsAndWriteTheirFuse) {
    for (const Part* part : {&at90s2323, &at90s2343}) {
        SCOPED_TRACE(part->name);
        Rig r(make(part->name), part->pins);
        r.power_up(false);
        ASSERT_EQ(r.sync_avr(), 1);
        // 0xde is 1101 1110: bit 7 is LB1, bit 6 LB2, bit 5 SPIEN and bit 0 the part's own fuse,
        // with 0 for programmed. The steps below clear bit 7 (0x5e) and then bit 6 (0x1e), and bit
        // 0 follows the fuse.
        EXPECT_EQ(status(r), 0xde);  // LB1, LB2 unprogrammed, SPIEN and the fuse programmed
        r.instr(0xac, 0xbf, 0, 0);
        r.wait(10 * ms);
        EXPECT_EQ(status(r), 0xdf);
        // The lowest bit of the second byte is the new fuse value: 0xbe programs it, 0xbf
        // unprograms it.
        r.instr(0xac, 0xbe, 0, 0);
        r.wait(10 * ms);
        EXPECT_EQ(status(r), 0xde);
        r.instr(0xac, 0xfd, 0, 0);
        r.wait(10 * ms);
        EXPECT_EQ(status(r), 0x5e);
        r.instr(0xac, 0xf9, 0, 0);
        r.wait(10 * ms);
        EXPECT_EQ(status(r), 0x1e);
        // The fuse stays writable with both lock bits programmed.
        r.instr(0xac, 0xbf, 0, 0);
        r.wait(10 * ms);
        EXPECT_EQ(status(r), 0x1f);
    }
}

TEST(AvrFuses, At90s8515HasNoSerialLockAndFuseReadNorFuseWrite) {
    const std::string path = state_path();
    Rig r(make("at90s8515", {{"state", path}}), pins_8515);
    r.power_up(false);
    ASSERT_EQ(r.sync_avr(), 1);
    EXPECT_EQ(status(r), 0xff) << "no such read: byte 4 echoes byte 3";
    // Asks for the fuse to become 0. It is 1 in a factory at90s8515, so a write that took effect
    // would show in the saved state.
    r.instr(0xac, 0xbe, 0, 0);
    write_flash(r, 0, false, 0x00);  // not busy: the fuse write did not start
    r.wait(10 * ms);
    r.all_off();
    sim::ChipState s = load_state(path);
    EXPECT_EQ(s.values["fstrt"], 1);
    EXPECT_EQ(s.memories["flash"][0], 0x00);
}

TEST(AvrDamage, OverVoltageOnVccDamagesTheChipForGood) {
    const std::string path = state_path();
    {
        Rig r(make("at90s8515", {{"state", path}}), pins_8515);
        r.power_up(false, true, 6.8);
        ASSERT_EQ(r.card.damage().size(), 1u);
        EXPECT_NE(r.card.damage()[0].find("at90s8515 damaged: VCC 6.80 V"), std::string::npos) << r.card.damage()[0];
        r.all_off();
        r.power_up(false);
        // Switching the power off and on does not heal the chip, even at a normal voltage.
        EXPECT_EQ(r.sync_avr(), 0);
        EXPECT_EQ(load_state(path).values["damaged"], 1);
    }
    // A second chip built from the same file: the damage is part of the saved state, so it
    // outlives the rig.
    Rig r(make("at90s8515", {{"state", path}}), pins_8515);
    r.power_up(false);
    EXPECT_EQ(r.sync_avr(), 0);
}

// Harm depends on what drives the pin and which pin it is. Latch highs are too weak to do any, and
// 12 V is accepted on RESET (socket pin 9, or 17 for the 8-pin parts) with or without VCC, but not
// on another pin.
TEST(AvrDamage, OnlyStrongSourcesAboveTheLimitsDamage) {
    const struct {
        const char* what;
        const Part* part;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*apply)(Rig&);
        bool damages;
    } cases[] = {
        {"VCC at 6.0 V: not running, not harmed", &at90s8515, [](Rig& r) { r.power_up(false, true, 6.0); }, false},
        {"12 V on RESET with VCC on", &at90s8515,
         [](Rig& r) {
             r.power_up(false);
             r.wr(reg_vhh, vhh_code(12.0));
             r.vhh_pin(9, true);
         },
         false},
        {"12 V on RESET without VCC", &at90s2323,
         [](Rig& r) {
             r.wr(reg_vhh, vhh_code(12.0));
             r.vhh_pin(17, true);
         },
         false},
        {"12 V on an ordinary pin", &at90s8515,
         [](Rig& r) {
             r.power_up(false);
             r.wr(reg_vhh, vhh_code(12.0));
             r.vhh_pin(10, true);
         },
         true},
        {"12 V on MOSI of an 8-pin part", &at90s2343,
         [](Rig& r) {
             r.power_up(false);
             r.wr(reg_vhh, vhh_code(12.0));
             r.vhh_pin(21, true);
         },
         true},
        {"VCC onto the wrong pin", &at90s8515,
         [](Rig& r) {
             r.wr(reg_vcc, vcc_code(5.0));
             r.vcc_pin(27, true);
         },
         true},
        {"every latch high without VCC", &at90s8515,
         [](Rig& r) {
             for (int p = 1; p <= 40; ++p) r.pin(p, true);
             r.wait(100 * ms);
             r.pin(1, false);
         },
         false},
        {"oscillator long before VCC", &at90s8515,
         [](Rig& r) {
             r.osc(true);
             r.wait(30 * ms);
             r.power_up(false);
         },
         true},
        {"a session ended by the programmer's reset", &at90s2323,
         [](Rig& r) {
             r.power_up(false);
             r.sync_avr();
             r.all_off();
             r.wait(100 * ms);
             r.power_up(false);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(make(c.part->name), c.part->pins);
        c.apply(r);
        EXPECT_EQ(!r.card.damage().empty(), c.damages);
        if (c.damages) {
            // Starts over with a correct power-up, so the silence comes from the damage and not
            // from whatever the row left switched on.
            r.all_off();
            r.power_up(false);
            EXPECT_EQ(r.sync_avr(), 0) << "a damaged chip stops answering";
        }
    }
}

// make_chip removes the options it understands from the map it is given. Numbers must be the whole
// value in plain form: a sign, a leading tab or trailing letters are refused, even for "-0", which
// would come to a valid 0.
TEST(AvrOptions, FactoryTakesItsOptionsAndRejectsMalformedValues) {
    const struct {
        sim::Options options;
        const char* error;  // a part of the message; "" for none
    } cases[] = {
        {{{"stray", "5"}, {"wtime", "0.5"}, {"dead", "0"}}, ""},
        {{{"wtime", "never"}, {"dead", "1"}}, ""},
        {{{"stray", "-1"}}, "stray=-1"},
        {{{"stray", "two"}}, "stray=two"},
        {{{"stray", "3x"}}, "stray=3x"},
        {{{"stray", "-0"}}, "stray=-0"},
        {{{"stray", "\t2"}}, "stray=\t2"},
        {{{"wtime", "0"}}, "wtime=0"},
        {{{"wtime", "-2"}}, "wtime=-2"},
        {{{"wtime", "fast"}}, "wtime=fast"},
        {{{"wtime", "nan"}}, "wtime=nan"},
        {{{"dead", "yes"}}, "dead=yes"},
        {{{"state", ""}}, "state"},
    };
    for (const auto& c : cases) {
        // A copy, since make_chip changes the map and the table is const.
        sim::Options o = c.options;
        std::string error;
        auto chip = sim::make_chip("at90s8515", o, error);
        // The first character is the terminating zero when the row expects success.
        if (*c.error) {
            EXPECT_EQ(chip, nullptr);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            EXPECT_NE(chip, nullptr);
            EXPECT_EQ(error, "");
            EXPECT_TRUE(o.empty());
        }
    }
    // A key the model does not know is left for the caller to report.
    sim::Options o{{"stray", "1"}, {"colour", "blue"}};
    std::string error;
    EXPECT_NE(sim::make_chip("at90s2323", o, error), nullptr);
    EXPECT_EQ(o, (sim::Options{{"colour", "blue"}}));
}

TEST(AvrState, MalformedOrForeignStateFilesAreErrors) {
    // Building a chip on a new path creates a factory state file, and the rows below are made by
    // spoiling that file.
    const std::string good = state_path("good");
    { auto chip = make("at90s2323", {{"state", good}}); }
    const sim::ChipState factory = load_state(good);
    std::ifstream in(good);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const struct {
        const char* what;
        const char* chip;
        void (*edit)(sim::ChipState&);  // nullptr: the text below as it is
        std::string contents;
        const char* error;
    } cases[] = {
        {"not a state file", "at90s2323", nullptr, "hello\n", "not a simulated chip state file"},
        {"cut short", "at90s2323", nullptr, text.substr(0, text.size() - 4), "cut short"},
        {"another chip's", "at90s2343", nullptr, text, "holds chip at90s2323, not at90s2343"},
        {"an EEPROM of the wrong size", "at90s2323", [](sim::ChipState& s) { s.memories["eeprom"].resize(96); },
         "", "memory eeprom has 96 bytes"},
        {"no flash", "at90s2323", [](sim::ChipState& s) { s.memories.erase("flash"); }, "", "flash"},
        {"a lock bit that is not a bit", "at90s2323", [](sim::ChipState& s) { s.values["lb1"] = 2; }, "", "lb1"},
        {"a missing fuse", "at90s2323", [](sim::ChipState& s) { s.values.erase("fstrt"); }, "", "fstrt"},
        {"an unknown value", "at90s2323", [](sim::ChipState& s) { s.values["lb9"] = 1; }, "", "lb9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = state_path("bad");
        if (c.edit) {
            sim::ChipState s = factory;
            c.edit(s);
            std::string error;
            ASSERT_TRUE(s.save(path, error)) << error;
        } else {
            // The temporary stream is closed at the end of this statement, so the text is on disk
            // before make_chip reads it.
            std::ofstream(path) << c.contents;
        }
        sim::Options o{{"state", path}};
        std::string error;
        EXPECT_EQ(sim::make_chip(c.chip, o, error), nullptr);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // The message must name the file too, so that a user can tell which one was refused.
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    // The folder does not exist, so the file can be neither read nor created; that has to fail
    // when the chip is made, not later when its state is saved.
    sim::Options o{{"state", "/nonexistent-dir/chip.state"}};
    std::string error;
    EXPECT_EQ(sim::make_chip("at90s8515", o, error), nullptr);
    EXPECT_NE(error.find("/nonexistent-dir/chip.state"), std::string::npos) << error;
}

// A device or a folder named as the state file is refused at once: /dev/zero
// and /dev/full read without end, so loading them never finished.
TEST(AvrState, AStateFileThatIsNoRegularFileIsRefused) {
    const std::string folder = state_path("folder");
    std::filesystem::create_directories(folder);
    for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/full"), folder}) {
        SCOPED_TRACE(path);
        sim::Options o{{"state", path}};
        std::string error;
        EXPECT_EQ(sim::make_chip("at90s2323", o, error), nullptr);
        EXPECT_NE(error.find(path + ": not a regular file"), std::string::npos) << error;
        // The refusal must leave no lock file behind next to the path.
        EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
    }
}

}  // namespace
