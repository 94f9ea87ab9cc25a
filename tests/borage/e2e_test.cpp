// borage as a user runs it: the command line, start-up, an empty socket,
// the refusals without calibration and the end of input.
#include <gtest/gtest.h>

#include "run_program.h"

namespace boragetest {
namespace {

using all03test::count;
using Result = all03test::Run;

// sim starts with what sits in the socket, none for nothing; settings such as base=2a0 may follow
// after commas.
Result run_borage(const std::vector<std::string>& args, const std::string& keys, const std::string& sim) {
    return all03test::run_on_sim("borage", args, keys, sim, 120);
}
bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }
const std::string err_prefix = "\n\a* ALL03 Error - ";

TEST(BorageProgram, HelpTextAndExitCode) {
    const std::string help =
        "use: borage [<option>] [<file_name>]\n"
        "option:\n"
        " -s, -S        skip processor speed test\n"
        " -h, -H        display this screen\n"
        " -bxxx, -Bxxx  set all03 base address\n";
    // In the last case the 400-character name stands left of -h and must draw no complaint, which
    // holds borage to reading its arguments from the right.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"-H"}, {"-s", "-h", "a.bin"}, {std::string(400, 'x'), "-h"}}) {
        Result r = run_borage(args, "", "none");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, help) << "neither speed test nor probe";
        EXPECT_EQ(r.err, "");
    }
}

// S, B and P take two Enters each, one at the insert prompt and one at the closing wait.
TEST(BorageProgram, StartUpCalibratesAndAnEmptySocketReadsErased) {
    // S reads the released bus; R, B and P run their walks on nothing.
    Result r = run_borage({}, "S\n\nB\n\nP\n\nq", "none");
    EXPECT_EQ(r.exit_code, 0);
    // Position 0 pins the order: calibration first, with nothing before it, then the cleared
    // screen and the menu.
    EXPECT_EQ(r.out.find("TESTING SPEED...\nTIMER OK\n\x1b[2J\x1b[H---"), 0u) << r.out.substr(0, 200);
    EXPECT_FALSE(has(r.out, "Programmer not found"));
    EXPECT_TRUE(has(r.out, "READING...\nSignature[0]=ff\nSignature[1]=ff\nSignature[2]=ff\nOK\nPress <ENTER>\n"));
    EXPECT_TRUE(has(r.out, "Address: 0fff\r\nFlash is blank\nOK\nPress <ENTER>\n"));
    EXPECT_TRUE(has(r.out, "*** WRITE FLASH ***\n\nInsert AT90S8515 and press <ENTER>\n\nWRITING...\n"));
    EXPECT_EQ(count(r.out, "OK\n"), 4) << "TIMER OK and three commands";
    EXPECT_EQ(r.err, "");
}

// The first thirteen keys are chip commands and take a single Enter, since the refusal comes
// before the insert prompt. The { key is not refused, and k opens the editor, which the q after it
// leaves.
TEST(BorageProgram, SkippedSpeedTestRefusesEveryChipCommand) {
    Result r = run_borage({"-s"}, "R\nP\nV\nF\nL\nX\nI\nE\nS\nB\nZ\nO\nU\n{\nkq\nq", "none");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(has(r.out, "TESTING SPEED"));
    EXPECT_EQ(count(r.out, "\x1b[2J\x1b[H" + err_prefix + "Timing not OK!\nPress <ENTER>\n"), 13);
    EXPECT_FALSE(has(r.out, "Insert"));
    EXPECT_TRUE(has(r.out, "Enter command: {\nPress <ENTER>\n"));
    EXPECT_TRUE(has(r.out, "*** EDIT LOCK BITS AND FUSES ***"));
}

TEST(BorageProgram, BaseAddressFromTheCommandLine) {
    Result direct = run_borage({"-s", "-b2a0"}, "q", "none,base=2a0");
    EXPECT_FALSE(has(direct.out, "Programmer not found"));
    // The 0x prefix is accepted, and the leading Enter in the keys answers the wait after the
    // message.
    Result wrong = run_borage({"-s", "-b0x1234"}, "\nq", "none,base=2a0");
    EXPECT_TRUE(has(wrong.out, "Programmer not found at base address 1234!\nPress <ENTER>\n"));
    // 102a0 cut to 16 bits is 02a0, the address of the simulated card.
    Result wide = run_borage({"-s", "-b102a0"}, "q", "none,base=2a0");
    EXPECT_FALSE(has(wide.out, "Programmer not found")) << "low 16 bits";
}

// 256 is one over the limit, and the empty stdout shows that the refusal comes before the menu.
TEST(BorageProgram, TooLongFileNameIsRefused) {
    Result r = run_borage({"-s", std::string(256, 'f')}, "q", "none");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "borage: file name too long (256 characters, at most 255)\n");
}

TEST(BorageProgram, EndOfInputSwitchesOffAndExitsWithTwo) {
    const std::string dir = all03test::temp_dir("borage_end_of_input");
    const std::string trace = dir + "/run.trace";
    // With -s the P is refused, so the input runs out at the wait for Enter and not at the insert
    // prompt.
    Result r = run_borage({"-s"}, "P", "none,trace=" + trace);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(count(r.err, "\n"), 1) << r.err;
    // The last register writes are a reset: the converters go last.
    const std::string t = all03test::read_file(trace);
    // A write to the base port selects a register, so this entry selects 0xE5 at base 2e0. On
    // failure at most the last 300 characters of the trace are printed.
    EXPECT_TRUE(has(t, " o 2e0 e5\n")) << t.substr(t.size() > 300 ? t.size() - 300 : 0);
}

}  // namespace
}  // namespace boragetest
