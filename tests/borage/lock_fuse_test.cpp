// borage's fuse and lock bits, erase and signature in-process: the status
// and written bytes, the sub-menu, and what each command puts on the bus.
#include "borage_fixture.h"
#include "run_program.h"

namespace boragetest {
namespace {

// Checks how four settings are packed into and out of status, fuse and lock bytes, then the
// sub-menu that edits them, then the commands that exchange them with the chip. The settings are
// borage globals, so set() and settings() move them as one value, and the tests load them before a
// command and compare them afterwards. Screen text comes back from the call itself, while bus
// holds the recorded events, pulse lengths and poll counts and has to be cleared before a command
// is measured. A pin stuck to fake a chip's answer is released in the same test.
class BorageLockFuse : public BorageTest {};

// The field order is the order of the brace lists below: {0, 0, 0, 1} has only lock_bit_2
// unprogrammed. A 0 means programmed.
struct Settings {
    int fstrt, spien, lock_bit_1, lock_bit_2;
    // Compares the plain ints without normalising them, so 7 and 1 differ although both count as
    // unprogrammed.
    bool operator==(const Settings&) const = default;
};

Settings settings() { return {borage::fstrt, borage::spien, borage::lock_bit_1, borage::lock_bit_2}; }
void set(const Settings& s) {
    borage::fstrt = s.fstrt;
    borage::spien = s.spien;
    borage::lock_bit_1 = s.lock_bit_1;
    borage::lock_bit_2 = s.lock_bit_2;
}

TEST_F(BorageLockFuse, StatusAndWrittenBytes) {
    // Status byte: bit 7 LB1, bit 6 LB2, bit 5 SPIEN, bit 0 FSTRT; the
    // fuse byte has SPIEN in bit 5 and FSTRT in bit 0, the lock byte LB1 in
    // bit 1 and LB2 in bit 2; every other bit is written 1.
    struct Case {
        uint8_t status;
        Settings decoded;
        uint8_t fuse, lock;
    };
    // 0x5e is 0101 1110: bits 7, 5 and 0 are clear and bit 6 is set, which gives {0, 0, 0, 1}. The
    // fuse byte is then 0xff less 0x20 and 0x01, 0xde, and the lock byte is 0xff less 0x02, 0xfd.
    // 0x1e and 0x00 differ only in bits 1 to 4 and must decode alike.
    const Case cases[] = {
        {0xff, {1, 1, 1, 1}, 0xff, 0xff},
        {0x5e, {0, 0, 0, 1}, 0xde, 0xfd},
        {0xde, {0, 0, 1, 1}, 0xde, 0xff},
        {0x9f, {1, 0, 1, 0}, 0xdf, 0xfb},
        {0x21, {1, 1, 0, 0}, 0xff, 0xf9},
        {0x1e, {0, 0, 0, 0}, 0xde, 0xf9},
        {0x00, {0, 0, 0, 0}, 0xde, 0xf9},
        {0xe0, {0, 1, 1, 1}, 0xfe, 0xff},
    };
    for (const Case& c : cases) {
        set({7, 7, 7, 7});
        // The 7s loaded just before are no possible result, so a setting that the decoder failed
        // to assign would show up in the comparison.
        borage::decode_lock_fuse(c.status);
        EXPECT_TRUE(settings() == c.decoded) << std::hex << int(c.status);
        // fuse_byte() and lock_byte() take no argument. They build from the globals that the
        // decode has just set, so the order of these calls matters.
        EXPECT_EQ(borage::fuse_byte(), c.fuse) << std::hex << int(c.status);
        EXPECT_EQ(borage::lock_byte(), c.lock) << std::hex << int(c.status);
    }
    // Any non-zero setting counts as unprogrammed.
    set({2, -1, 5, 1});
    // FSTRT is 2 here, whose bit 0 is clear: a version that copied the low bit instead of testing
    // for non-zero would give 0xfe.
    EXPECT_EQ(borage::fuse_byte(), 0xff);
    EXPECT_EQ(borage::lock_byte(), 0xff);
    // The display normalises as well: 2, -1 and 5 are all printed as 1.
    const std::string out = all03test::output_of(borage::disp_lock_fuse);
    EXPECT_EQ(out, "Fuse bits:\n\nFSTRT=      1\nSPIEN=      1\nLOCK BIT 1= 1\nLOCK BIT 2= 1\n");
}

TEST_F(BorageLockFuse, SubMenuSetsEachBitAndRedrawsAtOnce) {
    // The full screen with all four settings at 1, the state this test starts from without calling
    // set().
    const std::string screen_all_1 =
        "\x1b[2J\x1b[H*** EDIT LOCK BITS AND FUSES ***\n\n"
        "Fuse bits:\n\nFSTRT=      1\nSPIEN=      1\nLOCK BIT 1= 1\nLOCK BIT 2= 1\n"
        "\n"
        "A) FSTRT <-     0     B) FSTRT <-     1\n"
        "C) SPIEN <-     0     D) SPIEN <-     1\n"
        "E) LOCK BIT1 <- 0     F) LOCK BIT1 <- 1\n"
        "G) LOCK BIT2 <- 0     H) LOCK BIT2 <- 1\n"
        "\nQ) QUIT\n\nEnter command: ";
    std::string out = run("q", borage::edit_lock_fuse);
    // An exact match: the key is echoed after the prompt, and quitting draws no further screen.
    EXPECT_EQ(out, screen_all_1 + "q\n");

    struct Case {
        const char* keys;
        Settings after;
    };
    // The pairs set a bit to 0 and back to 1, in mixed case. The last row clears all four and then
    // sends keys with no entry in the menu, which must change nothing.
    const Case cases[] = {
        {"aQ", {0, 1, 1, 1}}, {"AbQ", {1, 1, 1, 1}}, {"cq", {1, 0, 1, 1}}, {"cDq", {1, 1, 1, 1}},
        {"Eq", {1, 1, 0, 1}}, {"efq", {1, 1, 1, 1}}, {"gq", {1, 1, 1, 0}}, {"GHq", {1, 1, 1, 1}},
        {"aceg" "IJKLMNOP" "\r\x1b 1\x7f" "q", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        set({1, 1, 1, 1});
        // Drops earlier port writes, so the check for an empty list below covers this run alone.
        wire.clear();
        out = run(c.keys, borage::edit_lock_fuse);
        EXPECT_TRUE(settings() == c.after) << c.keys;
        // One screen is drawn before the first key and one after each key except the final q, so
        // the titles equal the keys. "cDq" gives three: at the start, after c and after D. Keys
        // without a function redraw too.
        EXPECT_EQ(all03test::count(out, "*** EDIT LOCK BITS AND FUSES ***"), static_cast<int>(std::strlen(c.keys)))
            << c.keys;
        EXPECT_FALSE(contains(out, "Press <ENTER>")) << c.keys;
        EXPECT_TRUE(wire.writes.empty()) << "no programmer access";
    }
    // The redraw shows the new value.
    set({1, 1, 1, 1});
    out = run("cq", borage::edit_lock_fuse);
    // The leading "c\n" ties the match to the screen after the key. The first screen has the same
    // title but still shows SPIEN as 1.
    EXPECT_TRUE(contains(out, "c\n\x1b[2J\x1b[H*** EDIT LOCK BITS AND FUSES ***\n\nFuse bits:\n\nFSTRT=      1\nSPIEN=      0\n"));
}

TEST_F(BorageLockFuse, CommandsOnTheBus) {
    struct Case {
        void (*routine)();
        Settings given;
        const char* head;  // title and action word around the insert prompt
        const char* action;
        // Events in bus order, with hex values: C is a command byte, AL and AH address bytes, DL a
        // data byte, RL and RH reads of the low and high byte, W a write pulse.
        const char* events;
        // Fuse write and erase are timed by the pulse width itself. The lock write has a short
        // pulse, at most 0.1 ms, and waits by polling instead. Rows without a pulse hold zeros
        // that are not used.
        uint64_t min_low_ns, max_low_ns;  // the WR low phase
        long polls;
    };
    const uint64_t ms = 1'000'000;
    // In the first row SPIEN is 0, so bit 5 is cleared: 0xff less 0x20 is DLdf. With both lock
    // bits 0, bits 1 and 2 go: 0xff less 0x06 is DLf9.
    const Case cases[] = {
        {borage::write_fuse, {1, 0, 1, 1}, "*** WRITE FUSE ***\n", "WRITING...\n", "C40 DLdf W1", 1500000, 2 * ms, 0},
        {borage::write_fuse, {0, 0, 1, 1}, "*** WRITE FUSE ***\n", "WRITING...\n", "C40 DLde W1", 1500000, 2 * ms, 0},
        {borage::write_fuse, {1, 1, 1, 1}, "*** WRITE FUSE ***\n", "WRITING...\n", "C40 DLff W1", 1500000, 2 * ms, 0},
        {borage::write_lock, {1, 1, 0, 1}, "*** WRITE LOCK BITS ***\n", "WRITING...\n", "C20 DLfd W3", 0, ms / 10, 1},
        {borage::write_lock, {1, 1, 0, 0}, "*** WRITE LOCK BITS ***\n", "WRITING...\n", "C20 DLf9 W3", 0, ms / 10, 1},
        {borage::write_lock, {1, 1, 1, 1}, "*** WRITE LOCK BITS ***\n", "WRITING...\n", "C20 DLff W3", 0, ms / 10, 1},
        {borage::erase, {0, 0, 0, 0}, "** ERASE ***\n", "ERASING...\n", "C80 W1", 10 * ms, 11 * ms, 0},
        {borage::read_lock_fuse, {0, 0, 0, 0}, "*** READ FUSE AND LOCK BITS ***\n", "READING...\n", "C04 RH", 0, 0, 0},
        {borage::read_signature, {1, 1, 1, 1}, "*** READ SIGNATURE ***\n", "READING...\n",
         "C08 AL00 RL AL01 RL AL02 RL", 0, 0, 0},
    };
    for (const Case& c : cases) {
        set(c.given);
        bus.clear();
        const std::string out = command(c.routine);
        // Position 0 is required, so nothing may be printed before the screen is cleared and the
        // title shown.
        EXPECT_EQ(out.find(std::string("\x1b[2J\x1b[H") + c.head + insert_prompt + c.action), 0u) << c.head << out;
        EXPECT_EQ(bus.text(), c.events) << c.head;
        // Only pulses have a low phase to measure; for the two read commands this loop checks
        // nothing.
        for (const auto& e : bus.events)
            if (e.text[0] == 'W') {
                EXPECT_GE(e.low_ns, c.min_low_ns) << c.events;
                EXPECT_LE(e.low_ns, c.max_low_ns) << c.events;
            }
        EXPECT_EQ(bus.polls, c.polls) << c.events;
        // The size test comes first because size() - 3 would wrap around on shorter output and
        // make compare() throw.
        EXPECT_TRUE(out.size() >= 3 && out.compare(out.size() - 3, 3, "OK\n") == 0) << c.events;
        EXPECT_FALSE(contains(out, "\r")) << "no progress line";
        expect_programmer_off();
        // Reading the fuses overwrites the settings with what the chip reports, so this command is
        // exempt. The others must leave them as given.
        if (c.routine != borage::read_lock_fuse) {
            EXPECT_TRUE(settings() == c.given) << "kept: " << c.events;
        }
    }
}

TEST_F(BorageLockFuse, LockWritePollsTenMillisecondsAfterThePulse) {
    borage::lock_bit_1 = 0;
    bus.clear();
    command(borage::write_lock);
    // These two are ASSERTs because the timing below needs them: back() must be the pulse, and
    // first_poll_ns has a meaning only if a poll took place.
    ASSERT_EQ(bus.text(), "C20 DLfd W3");
    ASSERT_EQ(bus.polls, 1);
    EXPECT_GE(bus.first_poll_ns - bus.events.back().ns, 10'000'000u);
    EXPECT_LT(bus.first_poll_ns - bus.events.back().ns, 11'000'000u);
}

TEST_F(BorageLockFuse, ReadDecodesTheStatusAndShowsIt) {
    // PB0 (FSTRT), PB5 (SPIEN) and PB7 (LB1) stuck low: status 0x5E.
    for (int p : {1, 6, 8}) card->stick_pin(p, 0);
    // The free lines read 1, so the status is 0xff less 0x01, 0x20 and 0x80, which is 0x5e. LB2 in
    // bit 6 is the one setting that stays 1.
    const std::string out = command(borage::read_lock_fuse);
    // The inner parentheses are needed: the preprocessor would otherwise split the macro argument
    // at the commas inside the braces.
    EXPECT_TRUE(settings() == (Settings{0, 0, 0, 1}));
    EXPECT_TRUE(contains(out, "READING...\nFuse bits:\n\nFSTRT=      0\nSPIEN=      0\nLOCK BIT 1= 0\nLOCK BIT 2= 1\nOK\n"))
        << out;
    // -1 lets the pins go again; left stuck, they would give the next read the same zeros.
    for (int p : {1, 6, 8}) card->stick_pin(p, -1);
    // An empty socket: all four read unprogrammed.
    command(borage::read_lock_fuse);
    EXPECT_TRUE(settings() == (Settings{1, 1, 1, 1}));
}

TEST_F(BorageLockFuse, SignatureIsShownAsRead) {
    card->stick_pin(2, 0);  // PB1
    const std::string out = command(borage::read_signature);
    // With PB1 low each byte reads 0xff less 0x02, 0xfd. The same value at all three addresses is
    // expected, as no chip is there to tell them apart.
    EXPECT_TRUE(contains(out, "READING...\nSignature[0]=fd\nSignature[1]=fd\nSignature[2]=fd\nOK\n")) << out;
    EXPECT_EQ(borage::signature[2], 0xfd);
    card->stick_pin(2, -1);
}

TEST_F(BorageLockFuse, LockWriteTimeOutIsReportedBeforeTheReset) {
    // Pin 11 is RDY/BSY; held low, it makes the chip look busy for good.
    card->stick_pin(11, 0);
    bus.clear();
    const std::string out = command(borage::write_lock);
    EXPECT_TRUE(contains(out, "WRITING...\n" + err_prefix + "Timeout in writing lock bits!\nOK\n")) << out;
    // The wait gives up after a number of polls scaled by the calibration: if get_one_ms() were
    // 100, that would be 500 polls.
    EXPECT_EQ(bus.polls, static_cast<long>(5 * get_one_ms()));
    card->stick_pin(11, -1);
    expect_programmer_off();
}

}  // namespace
}  // namespace boragetest
