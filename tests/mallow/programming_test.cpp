// Programming with read-back and repeat pulses, the verify pass, the verify
// command and the difference list, on an empty socket: the released data
// port reads 0xFF and RDY/BSY reads ready, unless a test sticks a pin.
#include <cstdio>
#include <string>
#include <vector>

#include "mallow_fixture.h"

namespace mallowtest {
namespace {

// Runs mallow's write, verify and dump_diff on a simulated card and checks two sides of the
// result: the exact screen text, pieced together by line() and progress(), and the port writes,
// which replay() walks with the registers before and after each. A test fills mallow::flash with
// the image, scripts the keys for run() and finds what was read back in mallow::aflash. The
// recorded counts start at begin(), so a test that loops over models calls it before each run.
const std::string cls = "\x1b[2J\x1b[H";
const std::string press = "Press <ENTER>";
const std::string write_opening = cls + "*** WRITE FLASH ***\n\nInsert ATMALLOW and press <ENTER>\nWRITING...\n";
const std::string verify_opening = cls + "*** VERIFY ***\n\nInsert ATMALLOW and press <ENTER>\nVERIFYING...\n";
const std::string list_prompt = "Press Q to quit <Enter> to continue:";

std::string line(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
    char s[64];
    std::snprintf(s, sizeof s, format, a, b, c);
    return s;
}

// The range is half open: 0 to 0x800 gives 2048 pieces, the last for 07FF, and equal bounds give
// an empty string.
std::string progress(const char* format, unsigned from, unsigned to) {
    std::string s;
    for (unsigned a = from; a < to; ++a) s += line(format, a);
    return s;
}

class MallowProgramming : public MallowTest {
protected:
    // The hook may hold the test's this pointer, and the pin would stay low for whatever the base
    // teardown does with the card, so both go first. This runs after a failed ASSERT too.
    void TearDown() override {
        wire.also = nullptr;
        card->stick_pin(mallow::pin_rdy, -1);
        MallowTest::TearDown();
    }
};

// ---- The difference list ----

struct ListCase {
    const char* what;
    unsigned differences;
    std::string keys;
    unsigned listed;   // lines printed
    unsigned prompts;  // prompts shown
};

TEST_F(MallowProgramming, DifferenceListPagesOf24Lines) {
    // Differences at every third index, expected 0x10 + i, actual 0xEF - i.
    const ListCase cases[] = {
        {"23: no prompt", 23, "", 23, 0},
        {"24: a prompt after the last line", 24, "\n", 24, 1},
        {"50: two full pages and two lines", 50, "\n\n", 50, 2},
        {"50, Q at the first prompt", 50, "Q", 24, 1},
        {"50, q at the second prompt", 50, "\nq", 48, 2},
        {"50, other keys wait for Q or Enter", 50, "x \x1b[B\x1b\n\n", 50, 2},
    };
    unsigned char expected[200], actual[200];
    for (const ListCase& c : cases) {
        std::string want;
        unsigned shown = 0;
        for (unsigned i = 0; i < 200; ++i) {
            expected[i] = actual[i] = static_cast<unsigned char>(i);
            // Indexes 1, 4, 7 and so on differ until the count is used up; 50 differences end at
            // index 148. The two formulas can never give the same byte, since 0x10 + i = 0xEF - i
            // would need 2i = 223, an odd number.
            if (i % 3 == 1 && (i - 1) / 3 < c.differences) {
                expected[i] = static_cast<unsigned char>(0x10 + i);
                actual[i] = static_cast<unsigned char>(0xef - i);
                if (shown < c.listed) want += line("%04X: %02X %02X\n", i, expected[i], actual[i]);
                // shown goes on counting past the listed lines, so the second condition is what
                // stops the prompts: with Q at the first one, the 48th difference gives 48 <= 24,
                // and no second prompt is expected.
                if (++shown % 24 == 0 && shown <= c.prompts * 24) want += list_prompt + "\n";
            }
        }
        EXPECT_EQ(run(c.keys, [&] { mallow::dump_diff(expected, actual, 200); }), want) << c.what;
        EXPECT_TRUE(wire.writes.empty());
    }
    // Only indexes below the count are compared.
    EXPECT_EQ(run("", [&] { mallow::dump_diff(expected, actual, 1); }), "");
    // The arrays still hold the last case, where index 1 is the first difference: 0x10 + 1 = 11
    // and 0xEF - 1 = EE. A count of 1 stops just before it.
    EXPECT_EQ(run("", [&] { mallow::dump_diff(expected, actual, 2); }), "0001: 11 EE\n");
}

// ---- Programming ----

TEST_F(MallowProgramming, EveryByteIsPulsedOnceAndReadBackThenVerified) {
    // An AT89C2051 that takes every byte at the first pulse: an image of
    // 0xFF, which the released data port reads back.
    std::memset(mallow::flash, 0xff, 0x800);
    std::string out = run("\n\n", mallow::write);
    EXPECT_EQ(out, write_opening + progress("Address: %04X [PC=00]\r", 0, 0x800) + "VERIFYING...            \n" +
                       progress("Address: %04X\r", 0, 0x800) + "OK!                 \n" + press);
    EXPECT_EQ(prog_falls().size(), 0x800u);
    EXPECT_EQ(wire.edges, 2 * 0x800) << "one XTAL1 pulse an address, in both passes";
    // At each PROG falling edge: write mode, 12 V on RST, the image byte on
    // the data port.
    int bad = 0;
    replay([&](const Step& s) {
        // The second argument of edge() is the level being left, so 1 picks falling edges. The
        // state before that write is what the chip has on its other pins when PROG drops.
        if (!s.edge(mallow::pin_prog, 1)) return;
        if (mode_code(s.before) != 0xe || !vhh_on(s.before, mallow::pin_rst) || !latch(s.before, mallow::pin_rst))
            ++bad;
        for (int p = 22; p <= 29; ++p) bad += latch(s.before, p) != 1;
    });
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(wire.resets.size(), 1u);
    expect_programmer_off();
}

TEST_F(MallowProgramming, AByteThatNeverTakesGets21PulsesAndIsListed) {
    mallow::set_model_at89c1051();
    std::memset(mallow::flash, 0xff, 0x400);
    mallow::flash[0x10] = 0x5a;  // the empty socket reads 0xFF there
    std::string out = run("\n\n", mallow::write);
    std::string lines = progress("Address: %04X [PC=00]\r", 0, 0x10);
    for (unsigned pc = 0; pc <= 20; ++pc) lines += line("Address: %04X [PC=%02d]\r", 0x10, pc);
    lines += progress("Address: %04X [PC=00]\r", 0x11, 0x400);
    EXPECT_EQ(out, write_opening + lines + "VERIFYING...            \n" + progress("Address: %04X\r", 0, 0x400) +
                       "Errors: 1          \n" + "0010: 5A FF\n" + press);
    // 0x400 - 1 addresses take one pulse and one address takes 21, the first and 20 repeats: 1023
    // + 21 = 1044.
    EXPECT_EQ(prog_falls().size(), 0x400u - 1 + 21);
    EXPECT_EQ(mallow::aflash[0x10], 0xff);
    // The repeat pulses put the same byte on the data port each time.
    int at_5a = 0;
    replay([&](const Step& s) {
        if (!s.edge(mallow::pin_prog, 1)) return;
        int d = 0;
        for (int i = 0; i < 8; ++i) d |= latch(s.before, 22 + i) << i;
        at_5a += d == 0x5a;
    });
    EXPECT_EQ(at_5a, 21);
}

TEST_F(MallowProgramming, TimeOutStopsProgrammingAndSkipsTheVerifyPass) {
    std::memset(mallow::flash, 0xff, 0x800);
    // RDY/BSY stays low from the pulse at address 0x123 on.
    wire.also = [this](const sim::PortAccess&) {
        // edges counts the address steps: after 0x123 of them address 0x123 is on. The count stops
        // there, so the pin stays stuck through the rest of the run.
        if (wire.edges == 0x123) card->stick_pin(mallow::pin_rdy, 0);
    };
    std::string out = run("\n\n", mallow::write);
    EXPECT_EQ(out, write_opening + progress("Address: %04X [PC=00]\r", 0, 0x124) +
                       "\n\a* ALL03 Error - Timeout in writing flash at address 0123!\n" +
                       "OK!                 \n" + press);
    EXPECT_EQ(prog_falls().size(), 0x124u);
    EXPECT_EQ(wire.edges, 0x123) << "no verify pass";
    // Each of the 0x123 good bytes is ready at its first poll; the one that fails uses up the full
    // count for a millisecond.
    EXPECT_EQ(wire.miso_reads, static_cast<long>(0x123 + get_one_ms()));
    expect_programmer_off();
}

TEST_F(MallowProgramming, SettlingTimesOfEachModel) {
    struct Case {
        void (*select)();
        unsigned size;
        bool at89c4051;
    };
    const Case cases[] = {
        {mallow::set_model_at89c1051, 0x400, false},
        {mallow::set_model_at89c2051, 0x800, false},
        {mallow::set_model_at89c4051, 0x1000, true},
    };
    for (const Case& c : cases) {
        c.select();
        std::memset(mallow::flash, 0xff, c.size);
        begin();
        run("\n\n", mallow::write);
        uint64_t rst_rise = 0, vhh_up = 0, prog_up = 0;
        uint64_t first_pulse = 0, min_before = UINT64_MAX, max_before = 0, min_after = UINT64_MAX, max_after = 0;
        int pulses = 0;
        replay([&](const Step& s) {
            const uint64_t t = s.write.ns;
            // The power-up of the verify pass raises RST again, so the time is frozen once the
            // first pulse is seen; first_pulse at 0 stands for no pulse yet.
            if (s.edge(mallow::pin_rst, 0) && !first_pulse) rst_rise = t;
            if (vhh_on(s.after, mallow::pin_rst) && !vhh_on(s.before, mallow::pin_rst)) vhh_up = t;
            if (s.edge(mallow::pin_prog, 1)) {
                if (!pulses++) first_pulse = t;
                min_before = std::min(min_before, t - vhh_up);
                // The upper bound on this shows that 12 V is switched on afresh for each pulse:
                // left on, the distance would grow with every address and pass 60 us.
                max_before = std::max(max_before, t - vhh_up);
            }
            if (s.edge(mallow::pin_prog, 0)) prog_up = t;
            if (!vhh_on(s.after, mallow::pin_rst) && vhh_on(s.before, mallow::pin_rst)) {
                min_after = std::min(min_after, t - prog_up);
                max_after = std::max(max_after, t - prog_up);
            }
        });
        // An image of 0xFF matches the first read-back, so the pulse count equals the size; more
        // would mean repeats.
        ASSERT_EQ(pulses, static_cast<int>(c.size));
        if (c.at89c4051) {
            EXPECT_GE(first_pulse - rst_rise, 9'800 * us) << "10 ms after the power-up";
        } else {
            EXPECT_LT(first_pulse - rst_rise, 1 * ms) << c.size;
        }
        // 0.05 ms of 12 V before and after each pulse, for tSHGL and tGHSL.
        EXPECT_GE(min_before, 49 * us) << c.size;
        EXPECT_LT(max_before, 60 * us) << c.size;
        EXPECT_GE(min_after, 49 * us) << c.size;
        EXPECT_LT(max_after, 60 * us) << c.size;
    }
}

// ---- Verifying ----

TEST_F(MallowProgramming, VerifyReadsEveryAddressAndListsTheDifferences) {
    mallow::set_model_at89c1051();
    std::memset(mallow::flash, 0xff, 0x400);
    mallow::flash[0x400] = 0x00;  // beyond the model: not compared
    std::string out = run("\n\n", mallow::verify);
    // The verify command prints its addresses in lower case, the pass after programming in upper
    // case: 03ff here, 03FF there.
    EXPECT_EQ(out, verify_opening + progress("Address: %04x\r", 0, 0x400) + "\nNo errors!\n" + press);
    EXPECT_EQ(wire.edges, 0x400);
    EXPECT_TRUE(prog_falls().empty());
    int wrong = 0;
    replay([&](const Step& s) {
        if (vhh_on(s.after, mallow::pin_rst)) ++wrong;
        if (s.edge(mallow::pin_xtal1, 0) && mode_code(s.after) != 0xc) ++wrong;
    });
    EXPECT_EQ(wrong, 0) << "read mode, no 12 V";
    expect_programmer_off();

    // First, inner and last address: the last one, 0x3FF, shows that the loop does not stop one
    // early.
    mallow::flash[0x000] = 0x00;
    mallow::flash[0x2ab] = 0x12;
    mallow::flash[0x3ff] = 0xfe;
    out = run("\n\n", mallow::verify);
    EXPECT_TRUE(contains(out, "Address: 03ff\r\nErrors: 3\n0000: 00 FF\n02AB: 12 FF\n03FF: FE FF\n" + press)) << out.substr(out.size() - 80);
    EXPECT_EQ(mallow::aflash[0x2ab], 0xff);
}

}  // namespace
}  // namespace mallowtest
