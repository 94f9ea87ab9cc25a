// The built program tansy, run as a user would: keys on standard input and
// the simulated card chosen through ALL03_SIM (here an empty socket).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

using all03test::count;
using Result = all03test::Run;

// ANSI escapes, erase the display and move the cursor home. The tests splice it into expected
// output to pin the exact point where the screen is cleared.
const std::string cls = "\x1b[2J\x1b[H";
const std::string timing_error = "\n\a* ALL03 Error - Timing not OK!\n";
// HelpEndsWithExitCodeOne compares the whole standard output with this text, so a change of a
// single space in the help shows up there.
const std::string help_text =
    "use: tansy [<option>] [<file_name>]\n"
    "option:\n"
    " -s       skip processor speed test\n"
    " -h       display this screen\n"
    " -bxxx    set all03 base address\n"
    " -t16f84a select PIC16f84a\n";
// Ends at the prompt without a newline, because the echoed key follows on the same line: a run
// that only quits prints this text and then "q\n".
const std::string menu =
    "-----------------------------------------------------------------\n"
    "-- ALL03 - TANSY PROGRAMMING MODULE --------------------------\n"
    "----------------------------------by Kelo - Ver 1.0ALPHA---------\n"
    "\n"
    "Model: PIC16F84\n"
    "\n"
    "    Menu:\n"
    "\n"
    "2 - Read program file         4 - Read eprom file\n"
    "3 - Save program file         5 - Save eprom file\n"
    "6 - Edit base address\n"
    "R - Read                      O - Read eprom\n"
    "P - Program                   F - Program eprom\n"
    "L - Read configuration bits\n"
    "I - Write configuration bits\n"
    "K - Edit configuration bits\n"
    "V - Verify                    U - Verify eprom\n"
    "T - Select chip model         E - Chip erase\n"
    "Q - quit\n"
    "\n"
    "Enter command: ";

// With the default sim the card sits where the program looks by default. A string such as
// "none,base=2a0" moves the card, so the program finds it only when told that base.
Result tansy(const std::vector<std::string>& args, const std::string& keys, const std::string& sim = "none") {
    return all03test::run_on_sim("tansy", args, keys, sim);
}

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// ---------------------------------------------------------------- start-up

// What a run shows of its settings: keys 2 and 4 (the name fields, left
// with Esc), 6 (the base-address menu, left with Q), and the model line.
struct Seen {
    // Kept with its trailing blanks, so it has to be compared with field(name) and not with the
    // bare name.
    std::string program_field;  // the 40 cells of the field
    std::string eprom_field;
    std::string base;
    std::string model;
    bool speed_test = false;
    bool card_found = true;
};

// Returns an empty string when the prompt is not found. That covers a missing screen title too:
// the caller then passes npos as `from`, and a search starting there finds nothing.
std::string field_after(const std::string& out, size_t from) {
    const std::string prompt = "ENTER FILE NAME:  ";
    size_t p = out.find(prompt, from);
    if (p == std::string::npos) return "";
    // The field is drawn behind its cursor move: ESC [ row ; col H.
    size_t field = out.find('H', p + prompt.size());
    return field == std::string::npos ? "" : out.substr(field + 1, 40);
}

// Runs the program once and reads its settings off the screen. `card_at_base` must be right
// beforehand, because it decides how many Enter keys are sent: without the card the keys are
// Enter, 2 Esc Enter, 4 Esc Enter, 6 q, Enter, Enter, q. One Enter too few or too many would shift
// all the keys after it.
Seen settings_of(const std::vector<std::string>& args, bool card_at_base, const std::string& sim = "none") {
    std::string keys;
    if (!card_at_base) keys += "\n";  // the start-up error waits for Enter
    keys += "2\x1b\n4\x1b\n6q";
    if (!card_at_base) keys += "\n";  // leaving the menu reports it once more
    keys += "\nq";
    Result r = tansy(args, keys, sim);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    Seen s;
    // Both name fields use the same prompt text, so each search starts at the title of its own
    // screen.
    s.program_field = field_after(r.out, r.out.find("*** READ FILE TO PROGRAM BUFFER ***"));
    s.eprom_field = field_after(r.out, r.out.find("*** READ FILE TO EPROM BUFFER ***"));
    size_t b = r.out.find("BASE ADDRESS: ");
    // "BASE ADDRESS: " is 14 characters long, and the four after it are the hex digits, such as
    // 02e0.
    if (b != std::string::npos) s.base = r.out.substr(b + 14, 4);
    size_t m = r.out.find("Model: ");
    if (m != std::string::npos) s.model = r.out.substr(m + 7, 8);
    // rfind with position 0 can match only at the very start, so this is a prefix test: the speed
    // test has to be the first thing printed.
    s.speed_test = r.out.rfind("TESTING SPEED...\nTIMER OK\n", 0) == 0;
    s.card_found = !has(r.out, "Programmer not found");
    return s;
}

// Pads a name to the 40 cells of the drawn field: "led.bin" has 7 characters and gets 33 blanks.
// The name must not exceed 40 characters, or the unsigned subtraction wraps round and the string
// constructor throws.
std::string field(const std::string& name) { return name + std::string(40 - name.size(), ' '); }

TEST(TansyProgram, StartsWithItsDefaults) {
    Result r = tansy({}, "q");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "TESTING SPEED...\nTIMER OK\n" + cls + menu + "q\n");
    EXPECT_EQ(r.err, "");

    Seen s = settings_of({}, true);
    EXPECT_EQ(s.program_field, field("led.bin"));
    EXPECT_EQ(s.eprom_field, field("eprom.bin"));
    EXPECT_EQ(s.base, "02e0");
    EXPECT_EQ(s.model, "PIC16F84");
    EXPECT_TRUE(s.speed_test);
    EXPECT_TRUE(s.card_found);
}

TEST(TansyProgram, CommandLineTable) {
    struct Case {
        std::vector<std::string> args;
        std::string name;
        std::string model;
        std::string base;
        bool speed_test;
        // Comes last with a default so that rows using the standard base can leave it out.
        std::string sim = "none";
    };
    // Rows that select another base need the simulated card moved there as well, otherwise the
    // start-up error would wait for an extra Enter.
    const std::string b2a0 = "none,base=2a0", b300 = "none,base=300";
    const Case cases[] = {
        {{"-t16f83"}, "led.bin", "PIC16F83", "02e0", true},
        {{"-T16F83"}, "led.bin", "PIC16F83", "02e0", true},
        {{"-t16f84"}, "led.bin", "PIC16F84", "02e0", true},
        {{"-T16F84"}, "led.bin", "PIC16F84", "02e0", true},
        {{"-t16f83", "-t16f84"}, "led.bin", "PIC16F83", "02e0", true},  // the leftmost wins
        {{"-t16f84", "-t16f83"}, "led.bin", "PIC16F84", "02e0", true},
        {{"-T16f84"}, "-T16f84", "PIC16F84", "02e0", true},    // mixed case: a file name
        {{"-t16f83", "-t16f84a"}, "-t16f84a", "PIC16F83", "02e0", true},  // the help's name is none
        {{"first.bin", "second.bin"}, "first.bin", "PIC16F84", "02e0", true},
        {{"-s"}, "led.bin", "PIC16F84", "02e0", false},
        {{"-S"}, "led.bin", "PIC16F84", "02e0", false},
        {{"-s1"}, "-s1", "PIC16F84", "02e0", true},
        {{"x.bin", "-s", "-t16f83"}, "x.bin", "PIC16F83", "02e0", false},
        {{"-b2e0"}, "led.bin", "PIC16F84", "02e0", true},
        {{"-b102e0"}, "led.bin", "PIC16F84", "02e0", true},  // the low 16 bits
        {{"-B2a0"}, "led.bin", "PIC16F84", "02a0", true, b2a0},
        {{"-b0x2A0"}, "led.bin", "PIC16F84", "02a0", true, b2a0},
        {{"-b 300"}, "led.bin", "PIC16F84", "0300", true, b300},
        {{"-b300zz"}, "led.bin", "PIC16F84", "0300", true, b300},
        {{"-b2a0", "-b300"}, "led.bin", "PIC16F84", "02a0", true, b2a0},
        {{"-b"}, "led.bin", "PIC16F84", "02e0", true},  // no digits: the base stays
        {{"-bxyz"}, "led.bin", "PIC16F84", "02e0", true},
        {{"-b300", "-b"}, "led.bin", "PIC16F84", "0300", true, b300},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        // Compares only whether the card was moved, not the address it was moved to. A new row
        // therefore needs a sim whose base equals its expected base; the result also sets the
        // number of Enter keys in settings_of.
        const bool found = c.base == "02e0" ? c.sim == "none" : c.sim != "none";
        Seen s = settings_of(c.args, found, c.sim);
        EXPECT_EQ(s.program_field, field(c.name)) << what;
        EXPECT_EQ(s.eprom_field, field("eprom.bin")) << what;
        EXPECT_EQ(s.model, c.model) << what;
        EXPECT_EQ(s.base, c.base) << what;
        EXPECT_EQ(s.speed_test, c.speed_test) << what;
        EXPECT_EQ(s.card_found, found) << what;
    }
}

TEST(TansyProgram, BaseOptionWithoutDigitsIsReported) {
    Result r = tansy({"-bxyz"}, "q");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.err, "-bxyz: no hexadecimal base address; keeping 02e0")) << r.err;
}

// The card answers at 2a0 while the program looks at 02e0. The first key acknowledges the error,
// and the clear screen at the end of the expected prefix shows that the run then carries on.
TEST(TansyProgram, CardMissingAtTheBase) {
    Result r = tansy({}, "\nq", "none,base=2a0");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("TESTING SPEED...\nTIMER OK\n"
                          "\n\a* ALL03 Error - Programmer not found at base address 02e0!\nPress <ENTER>\n" +
                              cls,
                          0),
              0u)
        << r.out;
}

// No keys are supplied, and running out of input would end with code 2, so code 1 shows that the
// help exits before reading any. It wins in each position and alongside other options.
TEST(TansyProgram, HelpEndsWithExitCodeOne) {
    const std::vector<std::vector<std::string>> calls = {
        {"-h"}, {"-H"}, {"name.bin", "-h"}, {"-h", "name.bin"}, {"-s", "-b300", "-t16f83", "-h"}};
    for (const auto& args : calls) {
        Result r = tansy(args, "");
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_EQ(r.out, help_text) << args[0];
    }
}

TEST(TansyProgram, TooLongFileNameIsRefused) {
    // The two lengths on either side of the limit: 255 is accepted, 256 refused.
    const std::string longest(255, 'n'), too_long(256, 'n');
    Result r = tansy({"-s", too_long}, "q");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "tansy: file name too long (256 characters, at most 255)")) << r.err;

    r = tansy({"-s", longest}, "q");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
}

TEST(TansyProgram, EndOfInputSwitchesOffAndEndsWithCodeTwo) {
    // Each string runs dry at a different place, among them the main menu, the wait for Enter, the
    // submenus and a name field. Code 2 keeps this apart from a normal quit (0) and from help or a
    // refused name (1).
    for (const std::string keys : {"", "P", "P\n", "K", "Kk", "T", "2", "6"}) {
        Result r = tansy({"-s"}, keys);
        EXPECT_EQ(r.exit_code, 2) << keys;
        EXPECT_TRUE(has(r.err, "end of input")) << keys << r.err;
    }
}

// ---------------------------------------------------------------- the menu

TEST(TansyProgram, MenuKeys) {
    struct Case {
        std::string keys;   // the key, then what it needs
        std::string shown;  // what follows "Enter command: "
    };
    // The F1 row gives its length, 3, because it starts with a NUL byte; built from a plain C
    // string it would be empty.
    const Case cases[] = {
        {" \n", " \nPress <ENTER>" + cls},
        {"7\n", "7\nPress <ENTER>" + cls},
        {"z\n", "z\nPress <ENTER>" + cls},
        {"\x1b[A\n", "Press <ENTER>" + cls},                // a two-part key: no echo, no command
        {std::string("\0;\n", 3), "Press <ENTER>" + cls},   // F1 in the PC's form
        {"{\n", "{\nPress <ENTER>" + cls},                   // the chronometer needs a calibration
        {"r\n", "r\n" + cls + timing_error + "Press <ENTER>"},  // r is R
        {"}\n", "}\n" + cls + "*** DUMP ALL03 REGISTERS ***\n\n"},
    };
    for (const Case& c : cases) {
        Result r = tansy({"-s"}, c.keys + "q");
        EXPECT_EQ(r.exit_code, 0) << c.keys;
        size_t first = r.out.find("Enter command: ");
        ASSERT_NE(first, std::string::npos);
        // "Enter command: " is 15 characters long, so the comparison starts at the echo of the
        // key.
        EXPECT_EQ(r.out.substr(first + 15, c.shown.size()), c.shown) << c.keys;
        // One prompt for the key under test and one for the final q. If the second part of a
        // two-part key were taken as a command of its own, a third prompt would appear.
        EXPECT_EQ(count(r.out, "Enter command: "), 2) << c.keys;
        // 17 is the 15 characters of the prompt plus "q" and the newline.
        EXPECT_EQ(r.out.substr(r.out.size() - 17), "Enter command: q\n") << c.keys;
    }
    Result r = tansy({"-s"}, "Q");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.substr(r.out.size() - 17), "Enter command: Q\n");
}

TEST(TansyProgram, UncalibratedChipCommandsRefuse) {
    const std::string chip_keys = "RPVOFULIE";
    std::string keys;
    // The Enter answers the wait after each refusal, so the next letter reaches the menu.
    for (char k : chip_keys) keys += std::string(1, k) + "\n";
    Result r = tansy({"-s"}, keys + "q");
    EXPECT_EQ(r.exit_code, 0);
    for (char k : chip_keys)
        EXPECT_TRUE(has(r.out, std::string("Enter command: ") + k + "\n" + cls + timing_error + "Press <ENTER>" + cls))
            << k;
    // The refusal comes before the request to insert a chip. The timing message itself does not
    // count as "OK\n", since an exclamation mark follows its OK.
    EXPECT_EQ(count(r.out, "INSERT"), 0);
    EXPECT_EQ(count(r.out, "OK\n"), 0);

    // The file keys and the menus still work.
    r = tansy({"-s", "none.bin"}, "2\n\n4\x1b\nT\nq\nK\nq\nq");
    EXPECT_EQ(r.exit_code, 0);
    // The first Enter after 2 accepts the name given on the command line, the second answers the
    // wait after the error.
    EXPECT_TRUE(has(r.out, "Error opening file (none.bin)!"));
    EXPECT_TRUE(has(r.out, "*** EDIT CHIP MODEL ***"));
    EXPECT_TRUE(has(r.out, "*** EDIT CONFIGURATION BITS & ID ***"));
    EXPECT_EQ(count(r.out, "Timing not OK"), 0);
}

// No chip answers: the floating data line reads 1s, so words that mask to
// 0x3FFF pass, and the rest show as read-back errors and counts.
TEST(TansyProgram, EmptySocket) {
    const std::string dir = all03test::temp_dir("tansy_empty_socket");
    const std::string image = dir + "/zero.bin";
    // 1024 words of two bytes, all zero, so that every one differs from the 0x3FFF an empty socket
    // returns.
    all03test::write_file(image, std::string(2048, '\0'));
    // Runs without -s, since the chip commands need the calibration. Each chip command takes two
    // Enters, one at the INSERT request and one at the closing wait.
    Result r = tansy({image}, "2\n\nP\n\nV\n\nU\n\nI\n\nL\n\nI\n\nE\n\nq");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count(r.out, "INSERT PIC16F84 on adapter PIC16F84 and press <Enter>\n"), 7);
    // Programming stops at the first word that reads back wrong, here address 0000, whereas the
    // verify below goes on and counts all 1024.
    EXPECT_TRUE(has(r.out, "PROGRAMMING...\nAddress: 0000\rError programming data 0000 at address 0000\n\nOK\n"
                           "Press <ENTER>"));
    EXPECT_TRUE(has(r.out, "Counted 1024 errors @4.5V!\nCounted 1024 errors @5.5V!\n\nOK\n"));
    // Key 4 is never pressed in this run, so U compares the EEPROM buffer as it stands at
    // start-up, and all 64 bytes differ.
    EXPECT_TRUE(has(r.out, "Counted 64 errors @4.5V!\nCounted 64 errors @5.5V!\n\nOK\n"));
    EXPECT_TRUE(has(r.out, "ID[3..0]:........................... FFFF\nCHIP ID:............................ 3FFF\nOK\n"));
    // The first write reads back 0x3FFF for the start-up IDs and word; once
    // the read has brought 0x3FFF everywhere, the second write matches.
    EXPECT_EQ(count(r.out, "WRITING...\nError in writing configuration bits & id!\nOK\n"), 1);
    // Depends on the key order I, L, I: without the L in between, the second write would send the
    // start-up values again and fail like the first.
    EXPECT_EQ(count(r.out, "WRITING...\nOK\n"), 1);
    EXPECT_TRUE(has(r.out, "*** ERASING CHIP ***\n"));
}

}  // namespace
