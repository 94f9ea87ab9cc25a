// The built program fennel, run as a user would: keys on standard input and
// the simulated card (an empty socket, or an AT89S52) chosen through
// ALL03_SIM.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "chip_state.h"
#include "run_program.h"

namespace {

using all03test::count;
using Result = all03test::Run;

const std::string cls = "\x1b[2J\x1b[H";
const std::string no_device = "\n\a* ALL03 Error - no functional device connected!\n";
const std::string timing_error = "\n\a* ALL03 Error - Timing not OK!\n";
const std::string help_text =
    "use: fennel [<option>] [<file_name>]\n"
    "option:\n"
    " -s       skip processor speed test\n"
    " -h       display this screen\n"
    " -bxxx    set all03 base address\n"
    " -tat89s52  select AT89S52\n";

Result fennel(const std::vector<std::string>& args, const std::string& keys, const std::string& sim = "none") {
    return all03test::run_on_sim("fennel", args, keys, sim);
}

// The text after the last occurrence of `title` (the screen of the last
// command with that title).
std::string after_last(const std::string& out, const std::string& title) {
    size_t at = out.rfind(title);
    return at == std::string::npos ? std::string() : out.substr(at);
}

// ---------------------------------------------------------------- start-up

// What a run shows of its settings: keys 2 (the name field, left with Esc)
// and 6 (the base-address menu, left with Q).
struct Seen {
    std::string file_name_field;  // the 40 cells of the field
    std::string base;             // as the base-address menu shows it
    bool speed_test = false;
    bool card_found = true;
};

Seen settings_of(const std::vector<std::string>& args, bool card_at_base, const std::string& sim = "none") {
    std::string keys;
    if (!card_at_base) keys += "\n";  // the start-up error waits for Enter
    keys += "2\x1b\n";
    keys += "6q";
    if (!card_at_base) keys += "\n";  // leaving the menu reports it once more
    keys += "\nq";
    Result r = fennel(args, keys, sim);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    Seen s;
    const std::string prompt = "ENTER FILE NAME:  ";
    size_t p = r.out.find(prompt);
    if (p != std::string::npos) {
        // The field is drawn behind its cursor move: ESC [ row ; col H.
        size_t field = r.out.find('H', p + prompt.size());
        if (field != std::string::npos) s.file_name_field = r.out.substr(field + 1, 40);
    }
    size_t b = r.out.find("BASE ADDRESS: ");
    if (b != std::string::npos) s.base = r.out.substr(b + 14, 4);
    s.speed_test = r.out.rfind("TESTING SPEED...\nTIMER OK\n", 0) == 0;
    s.card_found = r.out.find("Programmer not found") == std::string::npos;
    return s;
}

std::string field(const std::string& name) { return name + std::string(40 - name.size(), ' '); }

TEST(FennelProgram, StartsWithItsDefaults) {
    Result r = fennel({}, "q");
    EXPECT_EQ(r.exit_code, 0);
    const std::string banner =
        "-----------------------------------------------------------------\n"
        "-- ALL03 - AT89S52 SERIAL LOW VOLTAGE PROGRAMMING MODULE --------\n"
        "----------------------------------by Kelo - Ver 1.0ALPHA---------\n"
        "\nModel: AT89S52\n\n    Menu:\n\n"
        "2 - Read program file\n3 - Save program file\n6 - Edit base address\nB - Blank check\n"
        "R - Read\nP - Program\nL - Read lock bits\nI - Write lock bits\nS - Read signature\nE - Erase\n"
        "K - Edit lock bits\nV - Verify\nT - Select chip model\nQ - quit\n\nEnter command: ";
    EXPECT_EQ(r.out, "TESTING SPEED...\nTIMER OK\n" + cls + banner + "q\n");

    Seen s = settings_of({}, true);
    EXPECT_EQ(s.file_name_field, field("kx47.bin"));
    EXPECT_EQ(s.base, "02e0");
    EXPECT_TRUE(s.speed_test);
    EXPECT_TRUE(s.card_found);
}

TEST(FennelProgram, CommandLineTable) {
    struct Case {
        std::vector<std::string> args;
        std::string name;
        std::string base;
        bool speed_test;
        std::string sim = "none";
    };
    const std::string b2a0 = "none,base=2a0", b300 = "none,base=300";
    const Case cases[] = {
        {{"-tat89s52"}, "kx47.bin", "02e0", true},
        {{"-TAT89S52"}, "kx47.bin", "02e0", true},
        {{"-tAT89S52"}, "-tAT89S52", "02e0", true},  // mixed case: a file name
        {{"-x"}, "-x", "02e0", true},
        {{"first.bin", "second.bin"}, "first.bin", "02e0", true},
        {{"-s"}, "kx47.bin", "02e0", false},
        {{"-S"}, "kx47.bin", "02e0", false},
        {{"-s1"}, "-s1", "02e0", true},
        {{"x.bin", "-s", "y.bin"}, "x.bin", "02e0", false},
        {{"-b2e0"}, "kx47.bin", "02e0", true},
        {{"-b102e0"}, "kx47.bin", "02e0", true},  // the low 16 bits
        {{"-B2a0"}, "kx47.bin", "02a0", true, b2a0},
        {{"-b0x2A0"}, "kx47.bin", "02a0", true, b2a0},
        {{"-b 300"}, "kx47.bin", "0300", true, b300},
        {{"-b300zz"}, "kx47.bin", "0300", true, b300},
        {{"-b2a0", "-b300"}, "kx47.bin", "02a0", true, b2a0},  // the leftmost wins
        {{"-bad"}, "kx47.bin", "00ad", true},
        {{"-b+300"}, "kx47.bin", "0300", true, b300},  // a sign, as "%x" takes it
        {{"-b-1"}, "kx47.bin", "ffff", true},
        {{"-b -0x10"}, "kx47.bin", "fff0", true},
        {{"-b123456789abcdef02a0"}, "kx47.bin", "02a0", true, b2a0},  // wraps
        {{"-b0x"}, "kx47.bin", "02e0", true},  // a prefix alone is no number
        {{"-b"}, "kx47.bin", "02e0", true},     // no digits: the base stays
        {{"-bxyz"}, "kx47.bin", "02e0", true},
        {{"-b300", "-b"}, "kx47.bin", "0300", true, b300},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        const bool found = c.base == "02e0" ? c.sim == "none" : c.sim != "none";
        Seen s = settings_of(c.args, found, c.sim);
        EXPECT_EQ(s.file_name_field, field(c.name)) << what;
        EXPECT_EQ(s.base, c.base) << what;
        EXPECT_EQ(s.speed_test, c.speed_test) << what;
        EXPECT_EQ(s.card_found, found) << what;
    }
}

TEST(FennelProgram, BaseOptionWithoutDigitsIsReported) {
    Result r = fennel({"-bxyz"}, "q");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("-bxyz: no hexadecimal base address; keeping 02e0"), std::string::npos) << r.err;
}

TEST(FennelProgram, CardMissingAtTheBase) {
    Result r = fennel({}, "\nS\n\nq", "none,base=2a0");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("TESTING SPEED...\nTIMER OK\n"
                          "\n\a* ALL03 Error - Programmer not found at base address 02e0!\nPress <ENTER>\n",
                          0),
              0u)
        << r.out;
    // The menu is reached, but no chip answers where there is no card.
    EXPECT_EQ(count(r.out, "Enter command: "), 2);
    EXPECT_EQ(count(r.out, no_device), 1);
}

TEST(FennelProgram, HelpEndsWithExitCodeOne) {
    const std::vector<std::vector<std::string>> calls = {{"-h"}, {"-H"}, {"name.bin", "-h"}, {"-h", "name.bin"},
                                                         {"-s", "-b300", "-h"}};
    for (const auto& args : calls) {
        Result r = fennel(args, "");
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_EQ(r.out, help_text) << args[0];
    }
}

TEST(FennelProgram, TooLongFileNameIsRefused) {
    const std::string longest(255, 'n'), too_long(256, 'n');
    Result r = fennel({"-s", too_long}, "q");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("fennel: file name too long (256 characters, at most 255)"), std::string::npos) << r.err;

    // Read before the help option to its left, as the arguments are read
    // from the last.
    r = fennel({"-h", too_long}, "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");

    r = fennel({"-s", longest}, "q");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
}

TEST(FennelProgram, EndOfInputSwitchesOffAndEndsWithCodeTwo) {
    Result r = fennel({"-s"}, "");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("end of input"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- the menu

TEST(FennelProgram, MenuKeys) {
    struct Case {
        std::string keys;      // the key, then what it needs
        std::string shown;     // what follows "Enter command: "
    };
    const Case cases[] = {
        {" \n", " \nPress <ENTER>\n"},
        {"4\n", "4\nPress <ENTER>\n"},
        {"z\n", "z\nPress <ENTER>\n"},
        {"\x1b[A\n", "Press <ENTER>\n"},       // a two-part key: no echo, no command
        {std::string("\0;\n", 3), "Press <ENTER>\n"},  // F1 in the PC's form
        {"{\n", "{\nPress <ENTER>\n"},          // the chronometer needs a calibration
        {"r\n", "r\n" + cls + timing_error + "Press <ENTER>\n"},  // r is R
        {"}\n", "}\n" + cls + "*** DUMP ALL03 REGISTERS ***\n\n"},
    };
    for (const Case& c : cases) {
        Result r = fennel({"-s"}, c.keys + "q");
        EXPECT_EQ(r.exit_code, 0) << c.keys;
        size_t first = r.out.find("Enter command: ");
        ASSERT_NE(first, std::string::npos);
        std::string after = r.out.substr(first + 15);
        EXPECT_EQ(after.substr(0, c.shown.size()), c.shown) << c.keys;
        EXPECT_EQ(count(r.out, "Enter command: "), 2) << c.keys;
        EXPECT_EQ(r.out.substr(r.out.size() - 17), "Enter command: q\n") << c.keys;
    }
    Result r = fennel({"-s"}, "Q");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.substr(r.out.size() - 17), "Enter command: Q\n");
}

TEST(FennelProgram, UncalibratedChipCommandsRefuse) {
    std::string keys;
    for (char k : std::string("BRPLISEV")) keys += std::string(1, k) + "\n";
    Result r = fennel({"-s"}, keys + "q");
    EXPECT_EQ(r.exit_code, 0);
    for (char k : std::string("BRPLISEV"))
        EXPECT_NE(r.out.find(std::string("Enter command: ") + k + "\n" + cls + timing_error + "Press <ENTER>\n"),
                  std::string::npos)
            << k;
    EXPECT_EQ(count(r.out, "INSERT"), 0);
    EXPECT_EQ(count(r.out, "OK\n"), 0);

    // The file commands and the menus still work.
    r = fennel({"-s", "none.bin"}, "2\n\n3\x1b\nT\nq\nK\nq\nq");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Error opening file (none.bin)!"), std::string::npos);
    EXPECT_NE(r.out.find("*** EDIT CHIP MODEL ***"), std::string::npos);
    EXPECT_NE(r.out.find("*** EDIT LOCK BITS ***"), std::string::npos);
    EXPECT_EQ(count(r.out, "Timing not OK"), 0);
}

TEST(FennelProgram, EmptySocketIsRefused) {
    std::string keys;
    for (char k : std::string("BRPLISEV")) keys += std::string(1, k) + "\n\n";
    Result r = fennel({}, keys + "q");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(count(r.out, "INSERT AT89S52 on adapter A40OSC and press <Enter>\n"), 8);
    EXPECT_EQ(count(r.out, no_device + "Press <ENTER>\n"), 8);
    EXPECT_EQ(count(r.out, "OK\n"), 1);  // only "TIMER OK"
    EXPECT_EQ(count(r.out, "Address: "), 0);
    EXPECT_EQ(count(r.out, "Flash is blank"), 0);
    EXPECT_EQ(count(r.out, "No errors"), 0);
}

// ---------------------------------------------------------- with the chip

class FennelChip : public ::testing::Test {
protected:
    void SetUp() override {
        dir = all03test::temp_dir(std::string("fennel_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        state = dir + "/chip.sim";
    }
    std::string sim(const std::string& extra = "") const { return "at89s52,state=" + state + extra; }
    std::vector<uint8_t> chip_flash() const {
        sim::ChipState s;
        std::string error;
        EXPECT_TRUE(s.load(state, error)) << error;
        return s.memories["flash"];
    }
    std::string dir, state;
};

std::string every_byte_value() {
    std::string image(8192, '\0');
    for (int a = 0; a < 8192; ++a) image[a] = static_cast<char>((a * 37 + a / 256) & 0xff);
    return image;
}

TEST_F(FennelChip, RoundTripOfEveryByteValue) {
    const std::string image = every_byte_value();
    const std::string in = dir + "/image.bin";
    all03test::write_file(in, image);
    const std::string keys = "2\n\n"      // load the image named on the command line
                             "E\n\n"      // erase
                             "B\n\n"      // blank check
                             "P\n\n"      // program
                             "V\n\n"      // verify
                             "R\n\n"      // read back into the image
                             "3.back\n\n" // save it as image.bin.back
                             "q";
    Result r = fennel({in}, keys, sim());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Readed 8192 bytes of data\n"), std::string::npos);
    EXPECT_NE(after_last(r.out, "*** BLANK CHECK").find("\nFlash is blank!\nOK\n"), std::string::npos);
    EXPECT_NE(after_last(r.out, "*** VERIFY").find("\nNo errors!\nOK\n"), std::string::npos);
    EXPECT_NE(r.out.find("Writed 8192 bytes of data\n"), std::string::npos);
    EXPECT_EQ(all03test::read_file(in + ".back"), image);
    std::vector<uint8_t> chip = chip_flash();
    EXPECT_EQ(std::string(chip.begin(), chip.end()), image);
}

TEST_F(FennelChip, ProgrammingWithoutEraseShowsInVerify) {
    const std::string first = dir + "/a.bin";
    all03test::write_file(first, std::string(8192, '\x0f'));
    all03test::write_file(first + "2", every_byte_value());
    const std::string keys = "2\n\nP\n\n"   // program 0x0F everywhere
                             "22\n\nP\n\n"  // load a.bin2 and program it over the first
                             "V\n\n"
                             "E\n\nP\n\nV\n\n"  // erased first, it takes
                             "q";
    Result r = fennel({first}, keys, sim());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A write only clears bits: every byte with a bit of 0xF0 set differs,
    // all but the 16 x 32 bytes whose high nibble is 0.
    size_t first_verify = r.out.find("*** VERIFY");
    ASSERT_NE(first_verify, std::string::npos);
    EXPECT_NE(r.out.find("\nCounted 7680 errors!\nOK\n", first_verify), std::string::npos);
    EXPECT_NE(after_last(r.out, "*** VERIFY").find("\nNo errors!\nOK\n"), std::string::npos);
}

TEST_F(FennelChip, LockBitsAreWrittenReadAndClearedByErase) {
    const std::string keys = "Kacq\n"  // both lock bits programmed
                             "I\n\n"
                             "KBDq\n"   // the settings back to 1: the read must bring them
                             "L\n\n"
                             "E\n\n"
                             "L\n\n"
                             "q";
    Result r = fennel({}, keys, sim());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    size_t first = r.out.find("*** READ LOCK BITS ***");
    size_t second = r.out.rfind("*** READ LOCK BITS ***");
    ASSERT_NE(first, second);
    EXPECT_NE(r.out.substr(first, second - first).find("LOCK BIT 1= 0\nLOCK BIT 2= 0\nLOCK BIT 3= 1\nOK\n"),
              std::string::npos);
    EXPECT_NE(r.out.substr(second).find("LOCK BIT 1= 1\nLOCK BIT 2= 1\nLOCK BIT 3= 1\nOK\n"), std::string::npos);
}

TEST_F(FennelChip, LockBitOneAloneStopsProgramming) {
    const std::string image = dir + "/img.bin";
    all03test::write_file(image, every_byte_value());
    const std::string keys = "Kaq\nI\n\nL\n\n"
                             "2\n\nP\n\nB\n\n"
                             "q";
    Result r = fennel({image}, keys, sim());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(after_last(r.out, "*** READ LOCK BITS").find("LOCK BIT 1= 0\nLOCK BIT 2= 1\nLOCK BIT 3= 1\n"),
              std::string::npos);
    EXPECT_NE(after_last(r.out, "*** BLANK CHECK").find("\nFlash is blank!\nOK\n"), std::string::npos);
}

// The default settings program no lock: the chip stays readable and
// programmable afterwards.
TEST_F(FennelChip, WritingUnprogrammedLockBitsLeavesTheChipOpen) {
    const std::string image = dir + "/img.bin";
    all03test::write_file(image, every_byte_value());
    const std::string keys = "I\n\nL\n\n"
                             "2\n\nP\n\nV\n\n"
                             "q";
    Result r = fennel({image}, keys, sim());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(after_last(r.out, "*** READ LOCK BITS").find("LOCK BIT 1= 1\nLOCK BIT 2= 1\nLOCK BIT 3= 1\n"),
              std::string::npos);
    EXPECT_NE(after_last(r.out, "*** VERIFY").find("\nNo errors!\nOK\n"), std::string::npos);
}

TEST_F(FennelChip, Signature) {
    Result r = fennel({}, "S\n\nq", sim());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("*** READ SIGNATURE ***\n\nINSERT AT89S52 on adapter A40OSC and press <Enter>\nREADING...\n"
                         "Signature[0]=1E\nSignature[1]=52\nSignature[2]=06\nOK\n"),
              std::string::npos)
        << r.out;
}

// A chip out of step or dead does not answer programming enable.
TEST_F(FennelChip, SilentChipIsRefused) {
    for (const std::string fault : {",stray=1", ",stray=9", ",dead=1"}) {
        Result r = fennel({}, "S\n\nB\n\nq", sim(fault));
        ASSERT_EQ(r.exit_code, 0) << fault << r.err;
        EXPECT_EQ(count(r.out, no_device + "Press <ENTER>\n"), 2) << fault;
        EXPECT_EQ(count(r.out, "Signature["), 0) << fault;
        EXPECT_EQ(count(r.out, "blank"), 0) << fault;
    }
}

}  // namespace
