// The shell of borage run in-process: the command line, the menu and its
// keys. The speed test is skipped here (-s); the end-to-end tests run it.
#include "borage_fixture.h"
#include "run_program.h"
#include "shell.h"

namespace boragetest {
namespace {

using all03test::MainRun;

// Drives borage::main with a list of arguments and a string of keys, and compares the exit code,
// both output streams and the globals the run leaves behind. The key string must supply everything
// the shell reads up to the quitting q, including the Enter that ends the wait after a command.
// File names, base address and settings outlive a run, so loops whose cases need the defaults call
// reset_module() first.
class BorageShell : public BorageTest {
protected:
    // The program name is passed separately, so args holds just what follows it. It is taken by
    // value, which leaves the callers' tables intact when it is moved on.
    MainRun run_main(std::vector<std::string> args, const std::string& k) {
        return run_program_main(borage::main, "borage", std::move(args), k);
    }
};

// Ends before the address, so a test can append one, such as "0300!", or look for the message with
// any address.
const std::string not_found = "\n\a* ALL03 Error - Programmer not found at base address ";

TEST_F(BorageShell, CommandLineTable) {
    struct Case {
        std::vector<std::string> args;
        const char* flash_file;
        uint16_t base;
        // The default lets rows that expect no error text leave the field out.
        const char* err = "";
    };
    // Options match exactly: -s1 and -hx are taken as file names. The first file name counts, and
    // so does the first base, as -b2e0 followed by -b300 shows. A base is cut to 16 bits, which
    // turns 102e0 into 02e0. A value without a hex digit gives a message and keeps the base.
    const Case cases[] = {
        {{"-s"}, "flash90.bin", 0x2e0},
        {{"-S", "a.bin", "b.bin"}, "a.bin", 0x2e0},
        {{"-s", "-x"}, "-x", 0x2e0},
        {{"-s", "-s1"}, "-s1", 0x2e0},
        {{"-s", "-hx"}, "-hx", 0x2e0},
        {{"-s", "-b102e0"}, "flash90.bin", 0x2e0},
        {{"-s", "-B0x2e0"}, "flash90.bin", 0x2e0},
        {{"-s", "-b 0x2E0"}, "flash90.bin", 0x2e0},
        {{"-s", "-b2e0", "-b300"}, "flash90.bin", 0x2e0},
        {{"-s", "-bzz", "-b2e0"}, "flash90.bin", 0x2e0, "borage: -bzz: no hexadecimal base address; keeping 02e0\n"},
    };
    for (const Case& c : cases) {
        // Restores the default names; otherwise a.bin from one row would still be there in the
        // next.
        reset_module();
        // The single key q is enough because the card answers at this base, so there is no wait
        // before the menu.
        MainRun r = run_main(c.args, "q");
        std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.code, 0) << what;
        EXPECT_STREQ(borage::flash_file_name, c.flash_file) << what;
        EXPECT_STREQ(borage::eeprom_file_name, "eeprom90.bin") << what;
        EXPECT_EQ(all03_get_base_address(), c.base) << what;
        EXPECT_FALSE(contains(r.out, not_found)) << what;
        EXPECT_FALSE(contains(r.out, "TESTING SPEED")) << what;
        EXPECT_EQ(r.err, c.err) << what;
    }
}

TEST_F(BorageShell, BaseOptionWithoutCardReportsOnceAndGoesOn) {
    // The last form again loses what lies above 16 bits: 0x10300 becomes 0x300.
    for (const char* opt : {"-b300", "-B300", "-b0x300", "-b10300"}) {
        MainRun r = run_main({"-s", opt}, "x\nq");  // the x is dropped by the wait
        EXPECT_EQ(all03_get_base_address(), 0x300) << opt;
        // Position 0 places the message and its wait ahead of the first menu.
        EXPECT_EQ(r.out.find(not_found + "0300!\nPress <ENTER>\n"), 0u) << opt;
        EXPECT_EQ(all03test::count(r.out, "Programmer not found"), 1) << opt;
        EXPECT_EQ(r.code, 0);
    }
    // No digit: the base stays.
    all03_set_base_address(0x300);
    for (const char* opt : {"-b", "-B", "-bxyz"}) {
        // No card answers at 0x300, so the leading Enter is needed to end the wait before q
        // reaches the menu.
        MainRun r = run_main({"-s", opt}, "\nq");
        EXPECT_EQ(all03_get_base_address(), 0x300) << opt;
    }
}

TEST_F(BorageShell, FileNameArgumentUpTo255Characters) {
    // 255 is the longest name accepted; one character more is refused below.
    const std::string longest(255, 'n');
    MainRun r = run_main({"-s", longest}, "q");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(std::string(borage::flash_file_name), longest);

    reset_module();
    card->set_observer(nullptr);
    // No keys are given, because the program ends before it reads any.
    r = run_main({"-s", std::string(256, 'm')}, "");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "") << "refused before any screen";
    EXPECT_EQ(r.err, "borage: file name too long (256 characters, at most 255)\n");
    // The long name is refused as a whole: the default stays, with no shortened copy in its place.
    EXPECT_STREQ(borage::flash_file_name, "flash90.bin");
    expect_programmer_off();
}

TEST_F(BorageShell, HelpExitsWithCodeOne) {
    // Builds argv by hand and calls main directly, since help ends the process and EXPECT_EXIT
    // runs the call in a child process.
    auto help = [](std::vector<std::string> args) {
        args.insert(args.begin(), "borage");
        std::vector<char*> argv;
        // These pointers refer into the strings of args, so args must be complete before this loop
        // and stay unchanged until main is called.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        borage::main(static_cast<int>(args.size()), argv.data());
    };
    // The empty pattern puts no condition on the error text; the exit code alone is checked.
    EXPECT_EXIT(help({"-h"}), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(help({"-s", "-H", "a.bin"}), testing::ExitedWithCode(1), "");
    // Help takes effect even after a base where no card answers, and no key has to be supplied for
    // a wait.
    EXPECT_EXIT(help({"-b300", "-h"}), testing::ExitedWithCode(1), "");
}

TEST_F(BorageShell, MenuScreenAndKeysWithoutACommand) {
    // Each pair is a menu key and the Enter for the wait. "\n\n" uses Enter as the menu key too,
    // and the last group is the Left key, a Ctrl-C that the wait drops, and Enter.
    MainRun r = run_main({"-s"}, std::string("a\n" "7\n" "\n\n" "\x1b[D\x03\n") + "q");
    const std::string menu =
        "\x1b[2J\x1b[H"
        "------------------------------------------------\n"
        "-- ALL03 - AT90S8515 PROGRAMMING MODULE --------\n"
        "-----------------by Kelo - Ver 1.0BETA4---------\n"
        "\n    Menu:\n\n"
        "2 - Read flash file           4 - Read eeprom file\n"
        "3 - Save flash file           5 - Save eeprom file\n"
        "6 - Edit base address\n"
        "B - Blank check flash         Z - Blank check eeprom\n"
        "R - Read flash                O - Read eeprom\n"
        "P - Program flash             F - Program eeprom\n"
        "L - Read fuse & lock bits\n"
        "I - Write lock bits           X - Write fuse bits\n"
        "S - Read signature\n"
        "E - Erase\n"
        "K - Edit fuse and lock bits\n"
        "V - Verify flash              U - Verify eeprom\n"
        "Q - quit\n"
        "\nEnter command: ";
    // Four keys before the q mean four waits and five menus in the expected text.
    const std::string press = "Press <ENTER>\n";
    // A, 7 and Enter run nothing and are followed by the wait; Left is not
    // echoed, and Ctrl-C at the wait is dropped.
    EXPECT_EQ(r.out, menu + "a\n" + press + menu + "7\n" + press + menu + press + menu + press + menu + "q\n");
    EXPECT_EQ(r.code, 0);
    // Start-up alone writes to the programmer, even when no command is chosen.
    EXPECT_TRUE(wire.writes.size() > 0);
}

TEST_F(BorageShell, LowerCaseKeysRunTheirCommands) {
    // The s takes two Enters, one for the insert prompt and one for the wait. Then k opens the
    // sub-menu, c clears SPIEN, the first q leaves it, Enter ends the wait and the last q quits.
    MainRun r = run_main({"-s"}, "s\n\n" "kcq\n" "q");
    EXPECT_TRUE(contains(r.out, "Enter command: s\n\x1b[2J\x1b[H*** READ SIGNATURE ***\n"));
    EXPECT_TRUE(contains(r.out, "Signature[2]=ff\nOK\nPress <ENTER>\n"));
    // After the sub-menu is left, the shell still waits for Enter.
    EXPECT_TRUE(contains(r.out, "*** EDIT LOCK BITS AND FUSES ***"));
    EXPECT_TRUE(contains(r.out, "Enter command: q\nPress <ENTER>\n"));
    // The change made in the sub-menu is kept in the global after the shell has ended.
    EXPECT_EQ(borage::spien, 0);
    EXPECT_EQ(r.code, 0);
    expect_programmer_off();
}

TEST_F(BorageShell, EveryMenuKeyReachesItsCommand) {
    struct Case {
        const char* keys;
        const char* shows;
    };
    // The keys after the first bring each command to its end: Esc gives up a file name, q leaves
    // the base address editor, and chip commands need Enter for the insert prompt. The last Enter
    // ends the shell's wait.
    const Case cases[] = {
        {"2\x1b\n", "*** READ FILE TO FLASH BUFFER ***\n\n"},  {"3\x1b\n", "*** WRITE FLASH BUFFER TO FILE ***\n\n"},
        {"4\x1b\n", "*** READ FILE TO EEPROM BUFFER ***\n\n"}, {"5\x1b\n", "*** WRITE EEPROM BUFFER TO FILE ***\n\n"},
        {"6q\n", "BASE ADDRESS: 02e0\n"},                    {"b\n\n", "*** BLANK CHECK FLASH ***\n"},
        {"z\n\n", "*** BLANK CHECK EEPROM ***\n"},           {"r\n\n", "*** READ FLASH ***\n"},
        {"o\n\n", "*** READ EEPROM ***\n"},                  {"p\n\n", "*** WRITE FLASH ***\n"},
        {"f\n\n", "*** WRITE EEPROM ***\n"},                 {"v\n\n", "*** VERIFY FLASH ***\n"},
        {"u\n\n", "*** VERIFY EEPROM ***\n\n"},              {"l\n\n", "*** READ FUSE AND LOCK BITS ***\n"},
        {"i\n\n", "*** WRITE LOCK BITS ***\n"},              {"x\n\n", "*** WRITE FUSE ***\n"},
        {"e\n\n", "** ERASE ***\n"},                         {"}\n", "*** DUMP ALL03 REGISTERS ***"},
    };
    for (const Case& c : cases) {
        reset_module();
        MainRun r = run_main({"-s"}, std::string(c.keys) + "q");
        EXPECT_TRUE(contains(r.out, c.shows)) << c.keys << r.out.substr(0, 1500);
        EXPECT_EQ(r.code, 0);
        expect_programmer_off();
    }
}

TEST_F(BorageShell, HiddenKeysAndTheUncalibratedChronometer) {
    all03test::uncalibrate();
    ASSERT_EQ(get_one_ms(), 0u);
    // Because -s skips the speed test, main does not calibrate again. The refused p needs one
    // Enter here instead of two, since it stops before the insert prompt.
    MainRun r = run_main({"-s"}, "{\np\nk" "q\nq");
    ASSERT_EQ(test_timer(), 0);
    EXPECT_TRUE(contains(r.out, "Enter command: {\nPress <ENTER>\n")) << "uncalibrated: the chronometer does nothing";
    EXPECT_TRUE(contains(r.out, "Enter command: p\n\x1b[2J\x1b[H" + err_prefix + "Timing not OK!\nPress <ENTER>\n"));
    EXPECT_TRUE(contains(r.out, "*** EDIT LOCK BITS AND FUSES ***")) << "the sub-menu still works";
}

}  // namespace
}  // namespace boragetest
