// yarrow as a user runs it: the built program with keys on standard input,
// on an empty socket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

using all03test::count;
using Result = all03test::Run;

// ANSI sequences that clear the screen and move the cursor home. yarrow sends them before a new
// screen, so tests use them to check that one follows directly.
const std::string cls = "\x1b[2J\x1b[H";
const std::string err = "\n\a* ALL03 Error - ";

Result yarrow(const std::vector<std::string>& args, const std::string& keys, const std::string& sim = "none") {
    return all03test::run_on_sim("yarrow", args, keys, sim, 120);
}

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

TEST(YarrowProgram, HelpTextAndExitCode) {
    const std::string help =
        "use: yarrow [<option>] [<file_name>]\n"
        "option\n"
        " -L, -l        enable 10ms programming pulse (default 100us)\n"
        " -s, -S        skip processor speed test\n"
        " -51, -52      set microcontroller type\n"
        " -5v, -5V      set programming voltage to 5V\n"
        " -12v, -12V    set programming voltage to 12V\n"
        " -h, -H        display this screen\n"
        " -bxxx, -Bxxx  set all03 base address\n";
    // -h must win wherever it stands. The last case puts it after a 400-character file name, which
    // would otherwise be refused with a message on stderr instead of this help.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"-H"}, {"-s", "-h", "-51"}, {std::string(400, 'x'), "-h"}}) {
        Result r = yarrow(args, "");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, help);
        EXPECT_EQ(r.err, "");
    }
}

TEST(YarrowProgram, EmptySocketCommandsRunAndEndWithOk) {
    // Blank check, read, signature, erase, lock bits (none set) and verify
    // of a never-loaded image; the empty socket reads all ones.
    Result r = yarrow({}, "b\n\nr\n\ns\n\ne\n\ni\n\nv\n\nq");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Comparing find() with 0 anchors the text at the start of the output: nothing may come before
    // the speed test, and the screen is cleared straight after it.
    EXPECT_EQ(r.out.find("TESTING SPEED...\nTIMER OK\n" + cls), 0u) << r.out.substr(0, 100);
    EXPECT_TRUE(has(r.out, "Model: 89C52  Programming voltage (Vpp): 12V  Programming pulse (Tp): 100us\n"));
    EXPECT_TRUE(has(r.out, "\nFlash is blank\nOK\nPress <ENTER>\n"));
    EXPECT_TRUE(has(r.out, "Signature[0]=ff\nSignature[1]=ff\nSignature[2]=ff\nOK\nPress <ENTER>\n"));
    EXPECT_TRUE(has(r.out, "*** CHIP ERASE ***\n\nInsert ATYARROW and press <ENTER>\nERASING...\nOK\nPress <ENTER>\n"));
    EXPECT_TRUE(has(r.out, "*** WRITE LOCK BITS ***\n\nInsert ATYARROW and press <ENTER>\nWRITING...\nOK\n"));
    // The read left 0xFF in the image, so the verify finds no difference.
    EXPECT_TRUE(has(r.out, "\nErrors: 0\nOK\nPress <ENTER>\n"));
    // Blank check, read and verify each step through the 8192 addresses of the default 89C52,
    // giving 24576 in total. Signature, erase and lock bits print no address.
    EXPECT_EQ(count(r.out, "Address: "), 3 * 0x2000);
}

TEST(YarrowProgram, SkippedSpeedTestRefusesEveryChipCommand) {
    Result r = yarrow({"-s", "-51"}, "P\nR\nB\nV\nE\nS\nI\n{\n2\x1b\nq");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(has(r.out, "TESTING SPEED"));
    // The seven are P, R, B, V, E, S and I. A refused command takes one Enter, not the two of a
    // command that runs, so the key string has a single line feed after each.
    EXPECT_EQ(count(r.out, cls + err + "Timing not OK!\nPress <ENTER>\n"), 7);
    EXPECT_FALSE(has(r.out, "Insert ATYARROW"));
    EXPECT_TRUE(has(r.out, "Enter command: {\nPress <ENTER>\n"));
    EXPECT_TRUE(has(r.out, "*** READ FILE TO FLASH BUFFER ***")) << "the image keys work regardless";
}

TEST(YarrowProgram, SavedImageHoldsTheModelsSize) {
    const std::string dir = all03test::temp_dir("yarrow_saved_image");
    const std::string file = dir + "/read.bin";
    // Read the empty socket as an AT89C51, save, then as an AT89C52.
    Result r = yarrow({"-51", file}, "r\n\n3\n\nq");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // -51 limits the save to 4096 bytes, half of what the default model writes in the second run.
    EXPECT_TRUE(has(r.out, "Writed 4096 bytes of data\n"));
    EXPECT_EQ(all03test::read_file(file), std::string(4096, '\xff'));
    // No read this time, and -s is no obstacle, because saving does not touch the chip. The same
    // file is written again, so both its length and its contents must change.
    r = yarrow({"-s", file}, "3\n\nq");
    EXPECT_TRUE(has(r.out, "Writed 8192 bytes of data\n"));
    EXPECT_EQ(all03test::read_file(file), std::string(8192, '\0')) << "never loaded: all 0";
}

TEST(YarrowProgram, NoCardAtTheBaseIsReportedAndTheMenuFollows) {
    // The simulated card answers at 2a0 while yarrow looks at its default 02e0. The leading Enter
    // answers the error's prompt, and q then leaves from the menu.
    Result r = yarrow({"-s"}, "\nq", "none,base=2a0");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find(err + "Programmer not found at base address 02e0!\nPress <ENTER>\n" + cls), 0u);
    // With -b2a0 the program looks where the card is, so the message must be gone.
    Result direct = yarrow({"-s", "-b2a0"}, "q", "none,base=2a0");
    EXPECT_FALSE(has(direct.out, "Programmer not found"));
}

TEST(YarrowProgram, TooLongFileNameIsRefused) {
    // 256 is the shortest length that is refused. The empty standard output shows that the check
    // comes before the menu is drawn.
    Result r = yarrow({"-s", std::string(256, 'f')}, "q");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "yarrow: file name too long (256 characters, at most 255)\n");
}

TEST(YarrowProgram, EndOfInputInsideACommandSwitchesOff) {
    const std::string dir = all03test::temp_dir("yarrow_end_of_input");
    const std::string trace = dir + "/run.trace";
    // Input ends after p, at the insert prompt. The missing Enter must not count as a
    // confirmation, so WRITING... may not appear, and the exit code is 2 instead of the 0 of a
    // normal quit.
    Result r = yarrow({}, "p", "none,trace=" + trace);
    EXPECT_EQ(r.exit_code, 2);
    // One line feed on stderr means a single one-line message.
    EXPECT_EQ(count(r.err, "\n"), 1) << r.err;
    EXPECT_TRUE(has(r.out, "Insert ATYARROW and press <ENTER>\n"));
    EXPECT_FALSE(has(r.out, "WRITING..."));
}

}  // namespace
