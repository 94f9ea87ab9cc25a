// mallow as a user runs it: the command line, start-up, an empty socket,
// the base-address menu and the end of input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

using all03test::count;
using Result = all03test::Run;

// The keys are all the input the program gets, so a script has to end with the q that quits; one
// that runs dry earlier gives exit code 2 instead of 0. The sim string is a chip name, or none for
// an empty socket, followed by comma-separated settings such as base= or trace=.
Result run_mallow(const std::vector<std::string>& args, const std::string& keys, const std::string& sim) {
    return all03test::run_on_sim("mallow", args, keys, sim, 120);
}

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

const std::string err_prefix = "\n\a* ALL03 Error - ";

TEST(MallowProgram, HelpTextAndExitCode) {
    const std::string help =
        "use: mallow [<option>] [<file_name>]\n"
        "option\n"
        " -s, -S        skip processor speed test\n"
        " -10, -20, -40 set microcontroller type\n"
        " -h, -H        display this screen\n"
        " -bxxx, -Bxxx  set all03 base address\n";
    // The help option wins wherever it stands, even behind a 400-character file name that would
    // otherwise be refused for its length. The first list names its type so that the bare lists
    // after it convert to the same one.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"-H"}, {"-s", "-h", "-40"}, {std::string(400, 'x'), "-h"}}) {
        Result r = run_mallow(args, "", "at89s52");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, help);
        EXPECT_EQ(r.err, "");
    }
}

TEST(MallowProgram, StartUpCalibratesProbesAndQuits) {
    Result r = run_mallow({"-40"}, "q", "none");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find("TESTING SPEED...\nTIMER OK\n\x1b[2J\x1b[H***********  ATMALLOW PROGRAMMING MODULE\n"), 0u)
        << r.out.substr(0, 200);
    EXPECT_TRUE(has(r.out, "Model: AT89C4051\n"));
    EXPECT_FALSE(has(r.out, "Programmer not found"));
    EXPECT_EQ(r.err, "");
}

TEST(MallowProgram, EmptySocketReadsAsBlankAndTakesNothing) {
    // The released data port reads 0xFF: blank, signature FF FF, and an
    // image of zeros that never takes, left at the first page of the list.
    Result r = run_mallow({"-10"}, "b\n\ns\n\np\nq\nq", "none");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "Address: 03ff\r\nFlash is blank\nPress <ENTER>\x1b[2J\x1b[H")) << "no newline after the prompt";
    EXPECT_TRUE(has(r.out, "Signature[0]=ff\nSignature[1]=ff\nPress <ENTER>"));
    // Pulse counts run from 00 to 20, so one [PC=20] per address means that each of the 1024 bytes
    // used up all its 21 pulses.
    EXPECT_EQ(count(r.out, "[PC=20]\r"), 1024);
    EXPECT_TRUE(has(r.out, "Address: 03FF\rErrors: 1024          \n0000: 00 FF\n"));
    EXPECT_EQ(count(r.out, "Press Q to quit <Enter> to continue:"), 1);
}

TEST(MallowProgram, SkippedSpeedTestRefusesEveryChipCommandWithoutAWait) {
    Result r = run_mallow({"-s"}, "RPVBSEI{q", "none");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(has(r.out, "TESTING SPEED"));
    // Seven letters give seven refusals, and the { adds none. The pattern runs on into the next
    // screen, so a command that stopped for Enter would break it and swallow the keys behind it.
    EXPECT_EQ(count(r.out, "\x1b[2J\x1b[H" + err_prefix + "Timing not OK!\n\x1b[2J\x1b[H***"), 7);
    EXPECT_FALSE(has(r.out, "Press <ENTER>"));
    EXPECT_FALSE(has(r.out, "Insert ATMALLOW"));
}

TEST(MallowProgram, BaseAddressMenuFindsACardAtAnotherBase) {
    Result r = run_mallow({"-s"}, "\n6aq\nq", "none,base=2a0");
    EXPECT_EQ(r.exit_code, 0);
    // The first Enter answers this prompt. The count of one below shows that the probe did not
    // fail again once the base had become 02a0.
    EXPECT_EQ(r.out.find(err_prefix + "Programmer not found at base address 02e0!\nPress <ENTER>\n"), 0u);
    EXPECT_TRUE(has(r.out, "BASE ADDRESS: 02a0\n"));
    EXPECT_EQ(count(r.out, "Programmer not found"), 1);

    Result direct = run_mallow({"-s", "-B2A0"}, "q", "none,base=2a0");
    EXPECT_FALSE(has(direct.out, "Programmer not found"));
}

TEST(MallowProgram, TooLongFileNameIsRefusedWithTheProgrammerOff) {
    const std::string dir = all03test::temp_dir("mallow_long_name");
    const std::string trace = dir + "/run.trace";
    // 256 characters is the shortest name refused, one more than the limit in the message.
    Result r = run_mallow({"-s", std::string(256, 'f')}, "q", "at89s52,trace=" + trace);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "mallow: file name too long (256 characters, at most 255)\n");
    const std::string t = all03test::read_file(trace);
    EXPECT_TRUE(has(t, " o 2e0 ed\n")) << "VCC switch register reset";
    EXPECT_FALSE(has(t, "power")) << t.substr(0, 400);
}

TEST(MallowProgram, EndOfInputSwitchesOffAndExitsWithTwo) {
    // The input ends at four different depths, for example right after P or after the Enter that
    // follows it. Each must give one line on standard error and exit code 2, distinct from the 1
    // of help and of a refused name.
    for (const char* keys : {"P", "p\n", "T", "2"}) {
        Result r = run_mallow({}, keys, "none");
        EXPECT_EQ(r.exit_code, 2) << keys;
        EXPECT_EQ(count(r.err, "\n"), 1) << r.err;
    }
}

}  // namespace
