// The shell of mallow run in-process: the command line, the start-up, the
// menu, its keys and which of them wait for Enter.
#include "shell.h"

#include <string>
#include <vector>

#include "mallow_fixture.h"
#include "platform.h"

namespace mallowtest {
namespace {

using all03test::MainRun;

// Calls mallow::main in-process with scripted arguments and keys, then compares the exit code,
// standard error and the screen text. Arguments are taken from right to left, which explains many
// of the expected results, and the keys then drive the menu until a q ends it. Each return to the
// menu prints the whole screen again, so counting menu_2051 tells how often the shell came back. A
// test that spoils the timer count has it restored in TearDown.
const std::string cls = "\x1b[2J\x1b[H";
const std::string menu =
    "\x1b[2J\x1b[H"
    "***********  ATMALLOW PROGRAMMING MODULE\n"
    "** ALL03 **  Version 0.1.0\n"
    "***********  by Kelo\n"
    "\n";
const std::string menu_items =
    "\n"
    "    Menu:\n"
    "2 - Read file\n"
    "3 - Save file\n"
    "6 - Edit base address\n"
    "B - Blank check\n"
    "R - Read flash\n"
    "P - Program flash\n"
    "I - Write lock bits\n"
    "S - Read signature\n"
    "E - Erase\n"
    "K - Edit lock bits\n"
    "V - Verify flash\n"
    "T - Change model\n"
    "\n"
    "Q - Quit\n"
    "\n"
    "Enter command: ";
const std::string menu_2051 = menu + "Model: AT89C2051\n" + menu_items;
const std::string not_found = "\n\a* ALL03 Error - Programmer not found at base address ";
const std::string timing_error = "\n\a* ALL03 Error - Timing not OK!\n";

class MallowShell : public MallowTest {
protected:
    MainRun run_main(std::vector<std::string> args, const std::string& keys) {
        return run_program_main(mallow::main, "mallow", std::move(args), keys);
    }
    // A failed speed test or uncalibrate() leaves a count of 0, and later tests need a working
    // one. The card's own backend has to be in place again by now, or this measurement fails too.
    void TearDown() override {
        if (get_one_ms() == 0) {
            EXPECT_EQ(test_timer(), 0);
        }
        MallowTest::TearDown();
    }
};

TEST_F(MallowShell, CommandLineTable) {
    struct Case {
        std::vector<std::string> args;
        int model;
        unsigned size;
        const char* file;
        const char* err = "";
    };
    // Read from the right, the leftmost of two options has the last word: -40 -10 gives model 4.
    // Apart from -b, options must match whole, so -S1, -h1, -1 and -100 are file names. 0x102E0
    // keeps only its low digits, 0x2E0.
    const Case cases[] = {
        {{"-s"}, 2, 0x800, "test.bin"},
        {{"-S", "-10", "-40"}, 1, 0x400, "test.bin"},
        {{"-s", "-40", "-10"}, 4, 0x1000, "test.bin"},
        {{"-s", "-20", "-10"}, 2, 0x800, "test.bin"},
        {{"-s", "first.bin", "second.bin"}, 2, 0x800, "first.bin"},
        {{"-s", "-1"}, 2, 0x800, "-1"},
        {{"-s", "-100", "-41"}, 2, 0x800, "-100"},
        {{"-s", "-S1"}, 2, 0x800, "-S1"},
        {{"-s", "-h1"}, 2, 0x800, "-h1"},
        {{"-s", "-b2e0"}, 2, 0x800, "test.bin"},
        {{"-s", "-B0x102E0"}, 2, 0x800, "test.bin"},
        {{"-s", "-b2e0", "-b300"}, 2, 0x800, "test.bin"},
        {{"-s", "-bxyz", "-b2e0"}, 2, 0x800, "test.bin", "mallow: -bxyz: no hexadecimal base address; keeping 02e0\n"},
    };
    for (const Case& c : cases) {
        reset_module();
        mallow::set_model_at89c4051();  // the shell selects the AT89C2051 itself
        // Each case leaves the base at 0x2e0, where the card answers, so no wait for Enter comes
        // before the menu and q alone is enough.
        MainRun r = run_main(c.args, "q");
        const std::string what = testing::PrintToString(c.args);
        EXPECT_EQ(r.code, 0) << what;
        EXPECT_EQ(mallow::micro_controller_model, c.model) << what;
        EXPECT_EQ(mallow::max_flash_addr, c.size) << what;
        EXPECT_STREQ(mallow::flash_file_name, c.file) << what;
        EXPECT_EQ(all03_get_base_address(), 0x2e0) << what;
        EXPECT_FALSE(contains(r.out, "TESTING SPEED")) << what;
        EXPECT_FALSE(contains(r.out, not_found)) << what;
        EXPECT_EQ(r.err, c.err) << what;
        char model_line[32];
        std::snprintf(model_line, sizeof model_line, "Model: AT89C%d051\n", c.model);
        EXPECT_EQ(r.out, menu + model_line + menu_items + "q\n") << what;
    }
}

TEST_F(MallowShell, BaseOptionTakesEffectAtTheProbe) {
    for (const char* opt : {"-b2a0", "-B2A0", "-b0x2a0"}) {
        MainRun r = run_main({"-s", opt}, "x\nq");  // the x is dropped by the wait
        EXPECT_EQ(all03_get_base_address(), 0x2a0) << opt;
        EXPECT_EQ(r.out.find(not_found + "02a0!\nPress <ENTER>\n" + menu_2051), 0u) << opt;
        EXPECT_EQ(r.code, 0);
    }
    all03_set_base_address(0x300);
    MainRun r = run_main({"-s", "-b"}, "\nq");
    EXPECT_EQ(all03_get_base_address(), 0x300) << "no digits: the base stays";
    EXPECT_EQ(r.err, "mallow: -b: no hexadecimal base address; keeping 0300\n");
}

TEST_F(MallowShell, FileNameArgumentUpTo255Characters) {
    const std::string longest(255, 'n');
    MainRun r = run_main({"-s", longest}, "q");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(std::string(mallow::flash_file_name), longest);

    reset_module();
    begin();
    r = run_main({std::string(256, 'x'), "-40"}, "");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "") << "refused before any screen";
    EXPECT_EQ(r.err, "mallow: file name too long (256 characters, at most 255)\n");
    EXPECT_STREQ(mallow::flash_file_name, "test.bin");
    EXPECT_EQ(mallow::micro_controller_model, 4) << "-40, right of it, was read first";
    EXPECT_FALSE(wire.resets.empty()) << "the programmer was reset first";
    expect_programmer_off();
}

TEST_F(MallowShell, HelpEndsWithExitCodeOne) {
    // main ends the process itself on -h, so help() runs inside EXPECT_EXIT's child. args is a
    // copy that keeps the strings alive while argv points into them, and the closing null is what
    // C promises at argv[argc].
    auto help = [](std::vector<std::string> args) {
        args.insert(args.begin(), "mallow");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        mallow::main(static_cast<int>(args.size()), argv.data());
    };
    EXPECT_EXIT(help({"-h"}), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(help({"-H", "-s"}), testing::ExitedWithCode(1), "");
    // Arguments left of -h are never read: no base error, no file-name refusal.
    EXPECT_EXIT(help({std::string(300, 'y'), "-bzz", "-h"}), testing::ExitedWithCode(1), "^$");
}

// A backend on the card whose tick leaps 51 at every read, so the speed
// test fails as on a PC too slow or too fast for it.
class RushingTick : public platform::Backend {
public:
    explicit RushingTick(sim::Card& card) : card_(card) {}
    void out(uint16_t port, uint8_t value) override { card_.out(port, value); }
    uint8_t in(uint16_t port) override { return card_.in(port); }
    // Time is tied to the number of reads here and not to the card's clock, which step() still
    // drives.
    int32_t ticks() override { return t_ += 51; }
    void step() override { card_.advance(1000); }

private:
    sim::Card& card_;
    int32_t t_ = 0;
};

TEST_F(MallowShell, FailedSpeedTestWaitsForEnterAndTheMenuStillWorks) {
    RushingTick rushing(*card);
    platform::use_backend(&rushing);
    // The a is dropped by the wait, the Enter ends it, b is refused for want of a timer count and
    // q quits.
    MainRun r = run_main({}, "a\nbq");
    // rushing is a local object, so the backend must be swapped back before the test ends, also
    // for the new calibration in TearDown.
    platform::use_backend(backend.get());
    EXPECT_EQ(r.out, "TESTING SPEED...\n" + timing_error + "Press <ENTER>\n" + menu_2051 + "b\n" + cls +
                         timing_error + menu_2051 + "q\n");
    EXPECT_EQ(get_one_ms(), 0u);
}

TEST_F(MallowShell, OnlyTheFileKeysAndFourCommandsWaitForEnter) {
    const std::string dir = all03test::temp_dir("mallow_waits");
    const std::string image = dir + "/image.bin";
    // Each group: keys, and whether the shell or the command asked for Enter
    // ("Press <ENTER>" just before the next menu).
    struct Case {
        const char* what;
        std::string keys;
        int waits;
    };
    // Order matters: key 3 writes the image file that key 2 then loads. In both, the first Enter
    // keeps the name from the command line and the second answers the wait.
    const Case cases[] = {
        {"3 saves, then waits", "3\n\n", 1},
        {"2 loads, then waits", "2\n\n", 1},
        {"R", "R\n", 0},
        {"I", "I\n", 0},
        {"E", "E\n", 0},
        {"T", "Tq", 0},
        {"K", "Kq", 0},
        {"6", "6q", 0},
        {"}", "}", 0},
        {"{ (the chronometer)", "{\n", 0},
        {"4, 5, Enter, F1 and x run nothing", "45\n\x1bOPx", 0},
        {"B", "B\n\n", 1},
        {"S", "S\n\n", 1},
        {"V (image = chip)", "V\n\n", 1},
        {"P (image = chip)", "P\n\n", 1},
    };
    for (const Case& c : cases) {
        reset_module();
        std::memset(mallow::flash, 0xff, 0x800);  // what the empty socket reads
        MainRun r = run_main({"-s", image}, c.keys + "q");
        EXPECT_EQ(r.code, 0) << c.what;
        EXPECT_EQ(count(r.out, "Press <ENTER>" + menu_2051), c.waits) << c.what;
        EXPECT_EQ(count(r.out, "Press <ENTER>"), c.waits) << c.what;
        // One menu at the start and one after the command. The exception sends five keys that run
        // nothing, each of which brings the menu back: 1 + 5 = 6.
        EXPECT_EQ(count(r.out, menu_2051), static_cast<int>(c.keys.find("45") == 0 ? 6 : 2)) << c.what;
        EXPECT_TRUE(r.out.size() >= 2 && r.out.substr(r.out.size() - 2) == "q\n") << c.what;
        expect_programmer_off();
    }
    EXPECT_EQ(all03test::read_file(image).size(), 0x800u) << "key 3 saved the AT89C2051's image";
}

TEST_F(MallowShell, UncalibratedCommandsReturnStraightToTheMenu) {
    all03test::uncalibrate();
    // -s skips the speed test, so the count stays 0. There is no Enter among the keys: a command
    // that waited would swallow the ones behind it.
    MainRun r = run_main({"-s"}, "bsvpreiq");
    EXPECT_EQ(count(r.out, cls + timing_error + menu_2051), 7);
    EXPECT_FALSE(contains(r.out, "Press <ENTER>"));
    EXPECT_FALSE(contains(r.out, "Insert ATMALLOW"));
    // The chronometer does nothing either.
    r = run_main({"-s"}, "{q");
    EXPECT_EQ(r.out, menu_2051 + "{\n" + menu_2051 + "q\n");
}

TEST_F(MallowShell, LowerCaseKeysRunTheirCommands) {
    // t opens the model screen, c picks the AT89C4051 and q leaves it. p needs one Enter to start,
    // Q leaves the difference list, the next Enter answers the wait and the last q quits.
    MainRun r = run_main({"-s"}, "t" "c" "q" "p\nQ\n" "q");
    EXPECT_TRUE(contains(r.out, "Enter command: t\n" + cls + "*** EDIT MODEL ***"));
    EXPECT_TRUE(contains(r.out, "Model: AT89C4051\n" + menu_items + "p\n" + cls + "*** WRITE FLASH ***\n\n"));
    // The image of zeros against the empty socket's 0xFF: 4096 differences,
    // left at the first page with Q.
    EXPECT_TRUE(contains(r.out, "Errors: 4096          \n0000: 00 FF\n"));
    EXPECT_EQ(count(r.out, "Press Q to quit <Enter> to continue:"), 1);
    // 0x17 is 23, the 24th line counted from 0, where the page ends.
    EXPECT_TRUE(contains(r.out, "0017: 00 FF\nPress Q to quit <Enter> to continue:\nPress <ENTER>"));
    EXPECT_EQ(r.code, 0);
}

}  // namespace
}  // namespace mallowtest
