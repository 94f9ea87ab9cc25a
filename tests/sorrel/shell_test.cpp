// The shell of sorrel run in-process: the command line, the menu and its
// keys. The speed test is skipped here (-s); the end-to-end tests run it.
#include "shell.h"

#include "run_program.h"
#include "sorrel_fixture.h"

namespace sorreltest {
namespace {

using all03test::MainRun;

// Calls sorrel's main in-process with a list of arguments and a key script, then checks the exit
// code, the captured output and the globals that the options set. The key script has to cover each
// wait for Enter as well as the menu keys, and normally ends with q so that main returns. Model,
// file names and base address live outside the fixture object and survive a run, so tests that
// call main repeatedly reset what matters between runs.
class SorrelShell : public SorrelTest {
protected:
    // The arguments exclude the program name, which is passed separately.
    MainRun run_main(std::vector<std::string> args, const std::string& k) {
        return run_program_main(sorrel::main, "sorrel", std::move(args), k);
    }
};

// Stops before the address, which the tests append as four hexadecimal digits, such as 0300.
const std::string not_found = "\n\a* ALL03 Error - Programmer not found at base address ";

TEST_F(SorrelShell, CommandLineTable) {
    struct Case {
        std::vector<std::string> args;
        const char* model;
        const char* flash_file;
        uint16_t base;
        const char* err = "";
    };
    // When options compete, the leftmost wins: -t2323 before -t8515 selects the AT90S/LS2323. An
    // argument that is not exactly an option, such as -s1 or -t8515x, is taken as the file name.
    // Base addresses keep their low 16 bits, so 102e0 gives 0x2e0.
    const Case cases[] = {
        {{"-s"}, "AT90S8515", "flash90.bin", 0x2e0},
        {{"-S", "-t2323", "-t8515"}, "AT90S/LS2323", "flash90.bin", 0x2e0},
        {{"-s", "-T2343"}, "AT90S/LS2343", "flash90.bin", 0x2e0},
        {{"-s", "-T8515", "-t2343"}, "AT90S8515", "flash90.bin", 0x2e0},
        {{"-s", "first.bin", "second.bin"}, "AT90S8515", "first.bin", 0x2e0},
        {{"-s", "-s1"}, "AT90S8515", "-s1", 0x2e0},
        {{"-s", "-t8515x"}, "AT90S8515", "-t8515x", 0x2e0},
        {{"-s", "-T2323x", "-t2323"}, "AT90S/LS2323", "-T2323x", 0x2e0},
        {{"-s", "-b102e0"}, "AT90S8515", "flash90.bin", 0x2e0},
        {{"-s", "-b 0x2E0"}, "AT90S8515", "flash90.bin", 0x2e0},
        {{"-s", "-b2e0", "-b300"}, "AT90S8515", "flash90.bin", 0x2e0},
        {{"-s", "-bzz", "-b2e0"}, "AT90S8515", "flash90.bin", 0x2e0,
         "sorrel: -bzz: no hexadecimal base address; keeping 02e0\n"},
    };
    for (const Case& c : cases) {
        // Model and file name would otherwise carry over from the previous row and hide an option
        // that had no effect.
        reset_module();
        MainRun r = run_main(c.args, "q");
        std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.code, 0) << what;
        EXPECT_STREQ(sorrel::chip_model, c.model) << what;
        EXPECT_STREQ(sorrel::flash_file_name, c.flash_file) << what;
        EXPECT_STREQ(sorrel::eeprom_file_name, "eeprom90.bin") << what;
        EXPECT_EQ(all03_get_base_address(), c.base) << what;
        EXPECT_FALSE(contains(r.out, not_found)) << what;
        EXPECT_FALSE(contains(r.out, "TESTING SPEED")) << what;
        EXPECT_EQ(r.err, c.err) << what;
    }
}

TEST_F(SorrelShell, BaseOptionWithoutCardReportsOnceAndGoesOn) {
    // All spellings reduce to 0x300 in 16 bits: 0x10300 loses its top digit, and -0xfd00 is
    // 0x10000 - 0xfd00 = 0x300. A sign and a 0x prefix are accepted.
    for (const char* opt : {"-b300", "-B300", "-b0x300", "-b10300", "-b+300", "-b-fd00", "-b-0xfffffd00"}) {
        // Starts again from the card's own base, so the option itself has to produce 0x300.
        all03_set_base_address(0x2e0);
        MainRun r = run_main({"-s", opt}, "x\nq");  // the x is dropped by the wait
        EXPECT_EQ(all03_get_base_address(), 0x300) << opt;
        // Position 0 means the report comes before the first menu screen.
        EXPECT_EQ(r.out.find(not_found + "0300!\nPress <ENTER>\n"), 0u) << opt;
        EXPECT_EQ(all03test::count(r.out, "Programmer not found"), 1) << opt;
        EXPECT_EQ(r.code, 0);
    }
}

TEST_F(SorrelShell, BaseOptionWithoutDigitsKeepsTheBase) {
    // No card answers at 0x300, so these runs report it and need an Enter before q. With the base
    // back at 0x2e0 below, q alone is enough.
    all03_set_base_address(0x300);
    for (const char* opt : {"-b", "-B", "-bxyz", "-b0x"}) {
        MainRun r = run_main({"-s", opt}, "\nq");
        EXPECT_EQ(all03_get_base_address(), 0x300) << opt;
        EXPECT_EQ(r.code, 0) << opt;
    }
    all03_set_base_address(0x2e0);
    MainRun r = run_main({"-s", "-b"}, "q");
    EXPECT_EQ(all03_get_base_address(), 0x2e0);
    EXPECT_FALSE(contains(r.out, not_found));
}

TEST_F(SorrelShell, FileNameArgumentUpTo255Characters) {
    // 255 characters is the longest name accepted, and it must arrive uncut.
    const std::string longest(255, 'n');
    MainRun r = run_main({"-s", longest}, "q");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(std::string(sorrel::flash_file_name), longest);

    reset_module();
    const std::string too_long = std::string(300, 'm') + ".bin";
    card->set_observer(nullptr);
    // The empty key script shows that the refusal reads no key. The length reported is 300 + 4 =
    // 304, and the default name stays in place.
    r = run_main({"-s", too_long}, "");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "") << "refused before any screen";
    EXPECT_TRUE(contains(r.err, "file name too long (304 characters, at most 255)")) << r.err;
    EXPECT_STREQ(sorrel::flash_file_name, "flash90.bin");
    expect_programmer_off();

    // 256 characters: one too many, also to the left of other options.
    r = run_main({std::string(256, 'x'), "-t2323"}, "");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "(256 characters")) << r.err;
}

TEST_F(SorrelShell, HelpExitsWithCodeOne) {
    // Builds a writable, null-terminated argv as main expects. The program name is inserted before
    // the pointers are collected, because inserting later could move the strings and leave the
    // pointers dangling.
    auto help = [this](std::vector<std::string> args) {
        args.insert(args.begin(), "sorrel");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        sorrel::main(static_cast<int>(args.size()), argv.data());
    };
    // Help ends the process instead of returning, so the call runs in a child process; a normal
    // return from main would fail the check.
    EXPECT_EXIT(help({"-h"}), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(help({"-s", "-H", "-t2323"}), testing::ExitedWithCode(1), "");
    // Arguments left of -h are never looked at: a name too long would give 1
    // too, so use one that would otherwise need keys.
    EXPECT_EXIT(help({"-b300", "-h"}), testing::ExitedWithCode(1), "");
}

TEST_F(SorrelShell, MenuScreenAndKeysWithoutACommand) {
    // The script pairs a menu key with the Enter that ends its wait: a, 7, Enter itself and Left,
    // the last with a Ctrl-C before its Enter. With the final q that makes five menu screens and
    // four waits.
    MainRun r = run_main({"-s"}, std::string("a\n" "7\n" "\n\n" "\x1b[D\x03\n") + "q");
    const std::string menu =
        "\x1b[2J\x1b[H"
        "-----------------------------------------------------------------\n"
        "-- ALL03 - ATSORREL SERIAL LOW VOLTAGE PROGRAMMING MODULE --------\n"
        "----------------------------------by Kelo - Ver 1.0BETA3---------\n"
        "\nModel: AT90S8515\n\n    Menu:\n\n"
        "2 - Read program file         4 - Read eeprom file\n"
        "3 - Save program file         5 - Save eeprom file\n"
        "6 - Edit base address\n"
        "B - Blank check               Z - Blank check eeprom\n"
        "R - Read                      O - Read eeprom\n"
        "P - Program                   F - Program eeprom\n"
        "L - Read fuse & lock bits\n"
        "I - Write lock bits           X - Write fuse bits\n"
        "S - Read signature\n"
        "E - Erase\n"
        "K - Edit fuse and lock bits\n"
        "V - Verify                    U - Verify eeprom\n"
        "T - Select chip model\n"
        "Q - quit\n"
        "\nEnter command: ";
    const std::string press = "Press <ENTER>\n";
    // A, 7 and Enter run nothing and are followed by the wait; Left is not
    // echoed, and Ctrl-C at the wait is dropped.
    EXPECT_EQ(r.out, menu + "a\n" + press + menu + "7\n" + press + menu + press + menu + press + menu + "q\n");
    EXPECT_EQ(r.code, 0);
}

TEST_F(SorrelShell, TwoPartKeyIsNotEchoedAndSelectsNothing) {
    MainRun r = run_main({"-s"}, "\x1b[H\nQ");
    EXPECT_EQ(all03test::count(r.out, "Press <ENTER>\n"), 1);
    // The wait message follows the prompt directly, which shows that the Home key left no echo.
    EXPECT_TRUE(contains(r.out, "Enter command: Press <ENTER>\n"));
}

TEST_F(SorrelShell, LowerCaseKeysRunTheirCommands) {
    // After p, one Enter answers the insert prompt and the next ends the wait. Then t opens the
    // model menu, b selects, q leaves that menu, Enter ends the shell's wait and the last q quits.
    MainRun r = run_main({"-s"}, "p\n\nt" "bq" "\nq");
    EXPECT_TRUE(contains(r.out, "Enter command: p\n\x1b[2J\x1b[H*** WRITE PROGRAM MEMORY ***\n"));
    EXPECT_TRUE(contains(r.out, "no functional device connected!\nPress <ENTER>\n"));
    EXPECT_TRUE(contains(r.out, "*** EDIT CHIP MODEL ***"));
    // After the model menu is left, the shell still waits for Enter.
    EXPECT_TRUE(contains(r.out, "Enter command: q\nPress <ENTER>\n"));
    EXPECT_TRUE(contains(r.out, "Model: AT90S/LS2323\n"));
    EXPECT_STREQ(sorrel::chip_model, "AT90S/LS2323");
}

TEST_F(SorrelShell, HiddenKeysAndTheUncalibratedChronometer) {
    // Clears the calibration that the fixture's runs otherwise rely on, so the { key meets a
    // millisecond count of 0.
    all03test::uncalibrate();
    ASSERT_EQ(get_one_ms(), 0u);
    MainRun r = run_main({"-s"}, "{\n}\nq");
    ASSERT_EQ(test_timer(), 0);
    EXPECT_TRUE(contains(r.out, "Enter command: {\nPress <ENTER>\n")) << "uncalibrated: the chronometer does nothing";
    EXPECT_TRUE(contains(r.out, "Enter command: }\n"));
    // Both hidden keys are followed by the usual wait, one Enter for each.
    EXPECT_EQ(all03test::count(r.out, "Press <ENTER>\n"), 2);
}

}  // namespace
}  // namespace sorreltest
