// sorrel as a user runs it: the command line, start-up, an empty socket,
// the base-address menu and the end of input.
#include "e2e_support.h"

namespace sorreltest {
namespace {

using all03test::count;
using Result = all03test::Run;

TEST(SorrelProgram, HelpTextAndExitCode) {
    const std::string help =
        "use: sorrel [<option>] [<file_name>]\n"
        "option:\n"
        " -s       skip processor speed test\n"
        " -h       display this screen\n"
        " -bxxx    set all03 base address\n"
        " -t2323   select AT90S/LS2323\n"
        " -t2343   select AT90S/LS2343\n"
        " -t8515   select AT90S8515\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, {"-H"}, {"-s", "-h", "-t2323"},
                                                  {std::string(400, 'x'), "-h"}}) {
        Result r = run_sorrel(args, "", "at90s8515");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, help);
        EXPECT_EQ(r.err, "");
    }
}

TEST(SorrelProgram, StartUpWithoutArgumentsCalibratesAndQuits) {
    Result r = run_sorrel({}, "q", "none");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find("TESTING SPEED...\nTIMER OK\n\x1b[2J\x1b[H---"), 0u) << r.out.substr(0, 200);
    EXPECT_TRUE(has(r.out, "Model: AT90S8515\n"));
    EXPECT_FALSE(has(r.out, "Programmer not found"));
    EXPECT_EQ(r.err, "");
}

TEST(SorrelProgram, EmptySocketHasNoFunctionalDevice) {
    // P and S both end at the synchronisation, without OK.
    Result r = run_sorrel({}, "p\n\nS\n\nq", "none");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(count(r.out, err_prefix + "no functional device connected!\nPress <ENTER>\n"), 2);
    EXPECT_EQ(count(r.out, "OK\n"), 1) << "only TIMER OK";
    EXPECT_FALSE(has(r.out, "Address: "));
}

TEST(SorrelProgram, SkippedSpeedTestRefusesEveryChipCommand) {
    Result r = run_sorrel({"-s", "-t2323"}, "R\nP\nV\nF\nL\nX\nI\nE\nS\nB\nZ\nO\nU\n{\nq", "none");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(has(r.out, "TESTING SPEED"));
    EXPECT_EQ(count(r.out, "\x1b[2J\x1b[H" + err_prefix + "Timing not OK!\nPress <ENTER>\n"), 13);
    EXPECT_FALSE(has(r.out, "INSERT"));
    EXPECT_TRUE(has(r.out, "Enter command: {\nPress <ENTER>\n"));
    // With the AT90S8515, L and X refuse the model first.
    r = run_sorrel({"-s"}, "L\nX\nP\nq", "none");
    EXPECT_EQ(count(r.out, err_prefix + "not implemented for AT90S8515!\nPress <ENTER>\n"), 2);
    EXPECT_EQ(count(r.out, err_prefix + "Timing not OK!\n"), 1);
}

TEST(SorrelProgram, BaseAddressMenuFindsACardAtAnotherBase) {
    // The card is jumpered at 0x2A0: reported at start, then found through
    // the menu (key 6, then A for 0x2A0), after which commands reach it.
    Result r = run_sorrel({"-s"}, "\n6aq\nq", "none,base=2a0");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find(err_prefix + "Programmer not found at base address 02e0!\nPress <ENTER>\n"), 0u);
    EXPECT_TRUE(has(r.out, "BASE ADDRESS: 02a0\n"));
    EXPECT_EQ(count(r.out, "Programmer not found"), 1) << "found at 0x2A0";

    Result direct = run_sorrel({"-s", "-b2a0"}, "q", "none,base=2a0");
    EXPECT_FALSE(has(direct.out, "Programmer not found"));
    Result wrong = run_sorrel({"-s", "-b0x1234"}, "\nq", "none,base=2a0");
    EXPECT_TRUE(has(wrong.out, "Programmer not found at base address 1234!"));
}

TEST(SorrelProgram, TooLongFileNameIsRefusedWithTheProgrammerOff) {
    const std::string dir = all03test::temp_dir("sorrel_long_name");
    const std::string trace = dir + "/run.trace";
    Result r = run_sorrel({"-s", std::string(256, 'f')}, "q", "at90s8515,trace=" + trace);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "sorrel: file name too long (256 characters, at most 255)\n");
    // The reset ran first: the VCC switches were written 0 and nothing else
    // was ever switched on.
    const std::string t = all03test::read_file(trace);
    EXPECT_TRUE(has(t, " o 2e0 ed\n")) << "VCC switch register reset";
    EXPECT_FALSE(has(t, "power")) << t.substr(0, 400);
}

TEST(SorrelProgram, EndOfInputSwitchesOffAndExitsWithTwo) {
    Result r = run_sorrel({"-s"}, "P", "none");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(count(r.err, "\n"), 1) << r.err;
}

}  // namespace
}  // namespace sorreltest
