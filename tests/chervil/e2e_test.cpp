// The built program chervil, run as a user would: keys on standard input
// and the simulated card chosen through ALL03_SIM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

using all03test::count;
using Result = all03test::Run;

const std::string cls = "\x1b[2J";
const std::string timing_error = "\n\a* ALL03 Error - Timing not OK!\n";

Result chervil(const std::vector<std::string>& args, const std::string& keys, const std::string& sim = "none") {
    return all03test::run_on_sim("chervil", args, keys, sim, 120);
}

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

TEST(ChervilProgram, StartsWithItsDefaults) {
    Result r = chervil({}, "q");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("TESTING SPEED...\nTIMER OK\n" + cls +
                              "-------------------------------------------------------\n"
                              "-- ALL03 - 27C256/512A ---  PROGRAMMING MODULE --------\n",
                          0),
              0u)
        << r.out;
    EXPECT_TRUE(has(r.out, "\nEprom model: 27C512A\n"));
    EXPECT_EQ(r.out.substr(r.out.size() - 17), "Enter command: q\n");

    // The default file name, in the name field of key 2 (left with Esc).
    r = chervil({"-s"}, "2\x1b\nq");
    EXPECT_TRUE(has(r.out, "ENTER FILE NAME:  "));
    EXPECT_TRUE(has(r.out, "ep512.bin" + std::string(31, ' ')));
}

TEST(ChervilProgram, HelpEndsWithExitCodeOne) {
    const std::string help =
        "use: chervil [<option>] [<file_name>]\n"
        "option:\n"
        " -s       skip processor speed test\n"
        " -h       display this screen\n"
        " -bxxx    set all03 base address\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"-H"}, {"x.bin", "-h"}, {"-h", "x.bin"}, {"-s", "-b300", "-h"}}) {
        Result r = chervil(args, "");
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_EQ(r.out, help) << args[0];
    }
}

TEST(ChervilProgram, TooLongFileNameIsRefused) {
    Result r = chervil({"-s", std::string(256, 'n')}, "q");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "chervil: file name too long (256 characters, at most 255)")) << r.err;
}

TEST(ChervilProgram, EndOfInputSwitchesOffAndEndsWithCodeTwo) {
    for (const std::string keys : {"", "R", "P\n"}) {
        Result r = chervil({}, keys);
        EXPECT_EQ(r.exit_code, 2) << keys;
        EXPECT_TRUE(has(r.err, "end of input")) << r.err;
    }
}

TEST(ChervilProgram, CardMissingAtTheBase) {
    Result r = chervil({"-s"}, "\nq", "none,base=2a0");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("\n\a* ALL03 Error - Programmer not found at base address 02e0!\nPress <ENTER>\n", 0), 0u);
    r = chervil({"-s", "-b2a0"}, "q", "none,base=2a0");
    EXPECT_FALSE(has(r.out, "Programmer not found"));
}

// Without the speed test only programming refuses; the other chip
// commands read the empty socket as 0xFF.
TEST(ChervilProgram, SkippedSpeedTestRefusesOnlyProgramming) {
    Result r = chervil({"-s"}, "P\nTaq\nB\n\nV\n\nS\n\nR\n\n{\nq");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(has(r.out, "TESTING SPEED"));
    EXPECT_TRUE(has(r.out, "Enter command: P\n" + cls + timing_error + "Press <ENTER>\n"));
    EXPECT_EQ(count(r.out, "*** WRITE MEMORY ***"), 0);
    EXPECT_TRUE(has(r.out, "\nEprom is blank!\nOK\n"));
    EXPECT_TRUE(has(r.out, "\nCounted 32768 errors!\nOK\n"));  // the image starts as zeros
    EXPECT_TRUE(has(r.out, "Signature[0]=ff\nSignature[1]=ff\nOK\n"));
    EXPECT_TRUE(has(r.out, "Address: 7fff\r\nOK\n"));
    EXPECT_FALSE(has(r.out, "Address: 8000"));
    EXPECT_TRUE(has(r.out, "Enter command: {\nPress <ENTER>\n"));
    EXPECT_EQ(count(r.out, "Timing not OK"), 1);

    r = chervil({"-S"}, "\n2\n\n3\x1b\nq", "none");
    EXPECT_EQ(count(r.out, "Timing not OK"), 0);
}

}  // namespace
