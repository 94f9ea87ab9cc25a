// The shell of yarrow in-process: the command line, start-up, the main menu
// and its two sub-menus.
#include <initializer_list>

#include "platform.h"
#include "sim_backend.h"
#include "yarrow_fixture.h"

namespace yarrowtest {
namespace {

using all03test::MainRun;

class YarrowShell : public YarrowTest {
protected:
    // args leaves out the program name. k holds all the keys main will read, so it has to end with
    // one that quits unless main returns earlier.
    MainRun run_main(std::vector<std::string> args, const std::string& k) {
        return run_program_main(yarrow::main, "yarrow", std::move(args), k);
    }
};

const std::string not_found = err + "Programmer not found at base address ";

std::string status(int model, int volts, const char* pulse) {
    return "Model: 89C5" + std::to_string(model) + "  Programming voltage (Vpp): " + std::to_string(volts) +
           "V  Programming pulse (Tp): " + pulse + "\n";
}

// The status line is passed in, so a test can expect the same menu before and after a settings
// change.
std::string main_menu(const std::string& status_line) {
    return clear +
           "---------------------------------------------\n"
           "-- ALL03 - ATYARROW PROGRAMMING MODULE -------\n"
           "------------------V 1.0BETA4--by Kelo--------\n"
           "\n" +
           status_line +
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
}

TEST_F(YarrowShell, CommandLineTable) {
    struct Case {
        std::vector<std::string> args;
        int model;
        int volts;
        int long_delay;
        const char* file;
        uint16_t base = 0x2e0;
        const char* err = "";
    };
    // Arguments are taken from right to left, so the leftmost of two conflicting ones wins: -51
    // -52 leaves model 1 and -5V -12v leaves 5 V. Near misses such as -5, -51v or -Ll become the
    // file name. Of a base address the low 16 bits are kept, so 102e0 gives 0x2E0.
    const Case cases[] = {
        {{"-s"}, 2, 12, 0, "flash89.bin"},
        {{"-S", "-51", "-52"}, 1, 12, 0, "flash89.bin"},
        {{"-s", "-52", "-51"}, 2, 12, 0, "flash89.bin"},
        {{"-s", "-l"}, 2, 12, 1, "flash89.bin"},
        {{"-L", "-s"}, 2, 12, 1, "flash89.bin"},
        {{"-s", "-5v"}, 2, 5, 0, "flash89.bin"},
        {{"-s", "-5V", "-12v"}, 2, 5, 0, "flash89.bin"},
        {{"-s", "-12V", "-5v"}, 2, 12, 0, "flash89.bin"},
        {{"-s", "-5"}, 2, 12, 0, "-5"},
        {{"-s", "-12"}, 2, 12, 0, "-12"},
        {{"-s", "-x"}, 2, 12, 0, "-x"},
        {{"-s", "-51v"}, 2, 12, 0, "-51v"},
        {{"-s", "-Ll"}, 2, 12, 0, "-Ll"},
        {{"-s", "first.bin", "-51", "second.bin"}, 1, 12, 0, "first.bin"},
        {{"-s", "-b2e0"}, 2, 12, 0, "flash89.bin", 0x2e0},
        {{"-s", "-B102e0"}, 2, 12, 0, "flash89.bin", 0x2e0},
        {{"-s", "-b2e0", "-b300"}, 2, 12, 0, "flash89.bin", 0x2e0},
        {{"-s", "-bzz", "-b2e0"}, 2, 12, 0, "flash89.bin", 0x2e0,
         "yarrow: -bzz: no hexadecimal base address; keeping 02e0\n"},
    };
    for (const Case& c : cases) {
        // The options land in globals that outlive main, so without the reset a row would inherit
        // the settings of the row before.
        reset_module();
        MainRun r = run_main(c.args, "q");
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.code, 0) << what;
        EXPECT_EQ(yarrow::micro_controller_model, c.model) << what;
        EXPECT_EQ(yarrow::max_flash_addr, c.model == 1 ? 0x1000 : 0x2000) << what;
        EXPECT_EQ(yarrow::programming_voltage, c.volts) << what;
        EXPECT_EQ(yarrow::long_delay, c.long_delay) << what;
        EXPECT_STREQ(yarrow::flash_file_name, c.file) << what;
        EXPECT_EQ(all03_get_base_address(), c.base) << what;
        EXPECT_EQ(r.err, c.err) << what;
        // The -s in each row skips the speed test, so its heading must not appear.
        EXPECT_FALSE(contains(r.out, "TESTING SPEED")) << what;
        EXPECT_FALSE(contains(r.out, not_found)) << what;
        EXPECT_EQ(r.out.substr(r.out.size() - 2), "q\n") << what;
    }
}

// The new base address is kept although no programmer answers there, and the menu still follows
// after Enter. -b10300 is cut to 16 bits and also gives 0x0300.
TEST_F(YarrowShell, BaseOptionWithoutCardReportsAndWaitsForEnter) {
    for (const char* opt : {"-b300", "-B300", "-b10300"}) {
        MainRun r = run_main({"-s", opt}, "x\nq");  // the x is dropped by the wait
        EXPECT_EQ(all03_get_base_address(), 0x300) << opt;
        EXPECT_EQ(r.out.find(not_found + "0300!\nPress <ENTER>\n" + clear), 0u) << opt;
        EXPECT_EQ(r.code, 0);
    }
}

TEST_F(YarrowShell, FileNameArgumentUpTo255Characters) {
    const std::string longest(255, 'n');
    MainRun r = run_main({"-s", longest}, "q");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(std::string(yarrow::flash_file_name), longest);

    // Restores the default name, so the last check can show that the refused name was not stored.
    reset_module();
    // No keys are supplied: main has to return with code 1 before it reads any.
    r = run_main({"-s", std::string(256, 'm'), "-51"}, "");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "") << "refused before any screen";
    EXPECT_EQ(r.err, "yarrow: file name too long (256 characters, at most 255)\n");
    EXPECT_STREQ(yarrow::flash_file_name, "flash89.bin");
    expect_programmer_off();
}

TEST_F(YarrowShell, HelpExitsWithCodeOne) {
    // The text itself is checked end to end.
    auto help_run = [](std::vector<std::string> args) {
        // The program name goes in before the pointers are taken, because inserting moves the
        // strings and would invalidate them.
        args.insert(args.begin(), "yarrow");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        yarrow::main(static_cast<int>(args.size()), argv.data());
    };
    // EXPECT_EXIT runs the call in a child process and requires it to end by exiting with code 1.
    // Merely returning 1, as main does for an over-long file name, would fail here.
    EXPECT_EXIT(help_run({"-h"}), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(help_run({"-s", "-H", "-51"}), testing::ExitedWithCode(1), "");
    // Arguments left of the help option are never looked at.
    EXPECT_EXIT(help_run({std::string(300, 'x'), "-h"}), testing::ExitedWithCode(1), "");
}

// Each key without a command is followed by the Enter that ends the wait. In the two Enters in a
// row the first is the menu key itself. The length of 8 keeps the NUL of the Left key.
TEST_F(YarrowShell, MenuKeysWithoutACommandWaitForEnter) {
    // An unknown letter (echoed), Enter (not echoed), a two-part key (Left,
    // not echoed) and a lower-case q.
    MainRun r = run_main({"-s"}, std::string("a\n" "\n\n" "\x00\x4b\n" "q", 8));
    const std::string menu = main_menu(status(2, 12, "100us"));
    EXPECT_EQ(r.out, menu + "a\nPress <ENTER>\n" + menu + "Press <ENTER>\n" + menu + "Press <ENTER>\n" + menu +
                         "q\n");
    EXPECT_EQ(r.code, 0);
}

TEST_F(YarrowShell, StartUpSpeedTestPassesOrWaitsForEnterAfterItsError) {
    MainRun r = run_main({}, "q");
    EXPECT_EQ(r.out.find("TESTING SPEED...\nTIMER OK\n" + clear), 0u) << r.out.substr(0, 100);

    // A clock that leaps 51 ticks at every read: the calibration fails.
    class Rushing : public platform::SimBackend {
    public:
        using platform::SimBackend::SimBackend;
        // Time advances only when it is read, so two successive reads are 51 ticks apart however
        // little work lies between them.
        int32_t ticks() override { return t_ += 51; }

    private:
        int32_t t_ = 0;
    } rushing(*card, 0);
    platform::use_backend(&rushing);
    r = run_main({}, "x\nq");
    // The normal backend has to be back before rushing goes out of scope, and before test_timer
    // calibrates again below.
    platform::use_backend(backend.get());
    EXPECT_EQ(r.out.find("TESTING SPEED...\n" + err + "Timing not OK!\nPress <ENTER>\n" + clear), 0u)
        << r.out.substr(0, 100);
    // A failed calibration leaves the value at 0, the state in which the chip commands refuse to
    // run.
    EXPECT_EQ(get_one_ms(), 0u);
    ASSERT_EQ(test_timer(), 0);
}

std::string model_menu(const std::string& status_line) {
    return clear + "*** EDIT MODEL -  Vpp - Tp ***\n\n" + status_line +
           "\n"
           "A) 89C51     B) 89C52\n"
           "D) Vpp=5V    E) Vpp=12V\n"
           "F) Tp=100us  G) Tp=10ms\n"
           "\n"
           "Q) QUIT\n"
           "\n"
           "Enter command: ";
}

TEST_F(YarrowShell, ModelMenuSetsModelVoltageAndPulseAndKeepsTheImage) {
    yarrow::flash[0x1800] = 0x5a;
    // The literal is split after \x4b because the c that follows is a hexadecimal digit and would
    // be read as part of the escape. The length of 7 keeps the NUL.
    std::string out = run(std::string("aD\x00\x4b" "cgQ", 7), yarrow::edit_model_and_voltage);
    // The Left key redraws the menu without an echo, while the unassigned c is echoed but changes
    // nothing.
    EXPECT_EQ(out, model_menu(status(2, 12, "100us")) + "a\n" + model_menu(status(1, 12, "100us")) + "D\n" +
                       model_menu(status(1, 5, "100us")) + model_menu(status(1, 5, "100us")) + "c\n" +
                       model_menu(status(1, 5, "100us")) + "g\n" + model_menu(status(1, 5, "10ms")) + "Q\n");
    EXPECT_EQ(yarrow::micro_controller_model, 1);
    EXPECT_EQ(yarrow::max_flash_addr, 0x1000);
    EXPECT_EQ(yarrow::programming_voltage, 5);
    EXPECT_EQ(yarrow::long_delay, 1);
    EXPECT_EQ(yarrow::flash[0x1800], 0x5a) << "the image is neither cleared nor cut";

    // Lower-case keys undo each setting in turn: b the model, e the voltage and f the pulse.
    run("befq", yarrow::edit_model_and_voltage);
    EXPECT_EQ(yarrow::micro_controller_model, 2);
    EXPECT_EQ(yarrow::max_flash_addr, 0x2000);
    EXPECT_EQ(yarrow::programming_voltage, 12);
    EXPECT_EQ(yarrow::long_delay, 0);
    EXPECT_EQ(yarrow::flash[0x1800], 0x5a);
}

TEST_F(YarrowShell, MainMenuShowsTheSettingsAfterT) {
    // t opens the sub-menu, a, d and g change the settings and q leaves it. The Enter ends the
    // wait after the command, and the last q quits the program.
    MainRun r = run_main({"-s"}, "tadgq\nq");
    EXPECT_TRUE(contains(r.out, "q\nPress <ENTER>\n" + main_menu(status(1, 5, "10ms")) + "q\n")) << r.out;
}

std::string lock_menu(int a, int b, int c) {
    return clear + "*** EDIT LOCK BITS ***\n\nLock bits:\n\n" + "LOCK BIT 1= " + std::to_string(a) +
           "\nLOCK BIT 2= " + std::to_string(b) + "\nLOCK BIT 3= " + std::to_string(c) +
           "\n\n"
           "A) LOCK BIT 1 <- 0     B) LOCK BIT 1 <- 1\n"
           "C) LOCK BIT 2 <- 0     D) LOCK BIT 2 <- 1\n"
           "E) LOCK BIT 3 <- 0     F) LOCK BIT 3 <- 1\n"
           "\n"
           "Q) QUIT\n"
           "\n"
           "Enter command: ";
}

// The x shows that an unassigned key is echoed and the menu redrawn with the same values.
TEST_F(YarrowShell, LockBitMenu) {
    std::string out = run("aEx" "q", yarrow::edit_lock_bits);
    EXPECT_EQ(out, lock_menu(1, 1, 1) + "a\n" + lock_menu(0, 1, 1) + "E\n" + lock_menu(0, 1, 0) + "x\n" +
                       lock_menu(0, 1, 0) + "q\n");
    // Starts from the 0, 1, 0 left by the run above: c clears bit 2 and b sets bit 1, giving 1, 0,
    // 0.
    run("cbQ", yarrow::edit_lock_bits);
    EXPECT_EQ((std::vector<int>{yarrow::lock_bit_1, yarrow::lock_bit_2, yarrow::lock_bit_3}),
              (std::vector<int>{1, 0, 0}));
    run("dfQ", yarrow::edit_lock_bits);
    EXPECT_EQ((std::vector<int>{yarrow::lock_bit_1, yarrow::lock_bit_2, yarrow::lock_bit_3}),
              (std::vector<int>{1, 1, 1}));
    expect_programmer_off();
}

TEST_F(YarrowShell, MainMenuDispatchesEachKeyThenWaits) {
    // Uncalibrated: every chip command refuses at once, so each key shows
    // which routine it reached by its screen.
    all03test::uncalibrate();
    // Each command key is followed by the Enter for the wait after it. k and 6 first need a q to
    // leave their own menu, and 2 and 3 an Esc to leave the file name prompt.
    MainRun r = run_main({"-s"}, "b\nr\np\ni\ns\ne\nv\nkq\n{\n}\n6q\n2\x1b\n3\x1b\nq");
    // Seven keys reach the chip: b, r, p, i, s, e and v.
    EXPECT_EQ(count(r.out, clear + err + "Timing not OK!\nPress <ENTER>\n"), 7);
    EXPECT_TRUE(contains(r.out, "k\n" + lock_menu(1, 1, 1) + "q\nPress <ENTER>\n"));
    EXPECT_TRUE(contains(r.out, "{\nPress <ENTER>\n")) << "the chronometer shows nothing uncalibrated";
    EXPECT_TRUE(contains(r.out, "}\n" + clear + "*** DUMP ALL03 REGISTERS ***\n")) << "the register dump";
    EXPECT_TRUE(contains(r.out, "6\n" + clear + "*** EDIT BASE ADDRESS ***\n")) << "the base-address menu";
    EXPECT_TRUE(contains(r.out, "2\n" + clear + "*** READ FILE TO FLASH BUFFER ***\n\n"));
    EXPECT_TRUE(contains(r.out, "3\n" + clear + "*** WRITE FLASH BUFFER TO FILE ***\n\n"));
    EXPECT_STREQ(yarrow::flash_file_name, "flash89.bin") << "Esc leaves the name";
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "q\n");
    // Calibrates again, since the uncalibrated state would otherwise carry over to later tests in
    // the process.
    ASSERT_EQ(test_timer(), 0);
}

}  // namespace
}  // namespace yarrowtest
