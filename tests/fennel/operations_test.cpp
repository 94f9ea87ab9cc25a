// fennel's chip commands, menus and file commands, run in-process on a
// simulated card with a stand-in chip whose answers each test chooses.
#include "operations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "all03.h"
#include "in_process.h"
#include "run_program.h"
#include "serial.h"
#include "support.h"

namespace {

using all03test::output_of;
using all03test::set_keys;
using fenneltest::FennelTest;
using fenneltest::ms;

// Fixed parts of the expected screens. Most tests compare a command's whole output for equality,
// so each newline, bell and escape sequence counts. ESC[2J clears the screen and ESC[H puts the
// cursor at the top left.
const std::string cls = "\x1b[2J\x1b[H";
const std::string insert_prompt = "\nINSERT AT89S52 on adapter A40OSC and press <Enter>\n";
// Starts with a newline of its own, so that after an action line such as "READING...\n" one blank
// line comes before the message.
const std::string no_device = "\n\a* ALL03 Error - no functional device connected!\n";

// One row for each chip command, so that a test can run all of them in a loop. The title and
// action are exact program output, newlines included. The name labels failures, and the settling
// test also uses it to pick out erase.
struct Command {
    const char* name;
    void (*run)();
    const char* title;
    const char* action;
};

// Tests below take rows by index: 0 read, 1 program, 2 blank check, 3 verify, 4 signature, 5
// erase, 6 read lock bits, 7 write lock bits. Add a new row at the end, or those indexes point at
// the wrong texts.
const Command commands[] = {
    {"read", fennel::read_program_memory, "*** READ PROGRAM MEMORY ***\n", "READING...\n"},
    {"program", fennel::write_program_memory, "*** WRITE PROGRAM MEMORY ***\n", "WRITING...\n"},
    {"blank check", fennel::blank_check_program_memory, "*** BLANK CHECK PROGRAM MEMORY ***\n", "CHECKING...\n"},
    {"verify", fennel::verify_program_memory, "*** VERIFY PROGRAM MEMORY ***\n", "VERIFYING...\n"},
    {"signature", fennel::read_signature_bytes, "*** READ SIGNATURE ***\n", "READING...\n"},
    {"erase", fennel::chip_erase, "** ERASE ***\n", "ERASING...\n"},
    {"read lock bits", fennel::read_lock_bits, "*** READ LOCK BITS ***\n", "READING...\n"},
    {"write lock bits", fennel::write_lock_bits, "*** WRITE LOCK BITS ***\n", "WRITING...\n"},
};

// What a command prints up to the moment it turns to the chip. The action line belongs here
// because it is shown even when no chip answers: the no-device message is expected after it.
std::string opening(const Command& c) { return cls + c.title + insert_prompt + c.action; }

// The counter of a walk over the 8 KB chip, 0000 to 1fff in lower-case hex. Each line ends in a
// carriage return, so on a screen it overwrites the one before; the newline after the last address
// is left to the caller. A line has 14 characters and its terminator, well within the buffer.
std::string progress_lines() {
    std::string s;
    char line[32];
    for (unsigned a = 0; a < 0x2000; ++a) {
        std::snprintf(line, sizeof line, "Address: %04x\r", a);
        s += line;
    }
    return s;
}

// Gives these tests a suite name and adds nothing to the shared fixture, which supplies the card,
// the wire log and insert_scripted. The commands work on globals such as fennel::flash and the
// lock bits, so a test sets those it depends on or relies on their starting values.
class FennelOperations : public FennelTest {};

// The calibration check has to come before everything else in a command: the expected output has
// neither title nor insert prompt, no key is read and no register is written.
TEST_F(FennelOperations, ChipCommandsRefuseWhenNotCalibrated) {
    all03test::uncalibrate();
    for (const Command& c : commands) {
        // Emptied for each command, so that a write found afterwards is that command's own.
        wire.writes.clear();
        set_keys("");  // asking for a key would end the test program
        EXPECT_EQ(output_of(c.run), cls + "\n\a* ALL03 Error - Timing not OK!\n") << c.name;
        EXPECT_TRUE(wire.writes.empty()) << c.name << ": the card was touched";
    }
}

// Whatever is in the socket, a command goes no further than programming
// enable unless the chip answers it with 0x69.
TEST_F(FennelOperations, ChipCommandsStopWhenNoChipAnswersProgrammingEnable) {
    // One way for the socket to fail. The set-up is a std::function because the lambdas capture
    // the fixture, which the plain function pointer used in Command could not do.
    struct Socket {
        const char* what;
        std::function<void()> set_up;
    };
    // The wrong answers lie on both sides of 0x69: all ones from a released line, all zeros from a
    // stuck one, and 0x68, which differs in the lowest bit alone and so demands a full comparison.
    const Socket sockets[] = {
        {"empty socket", [this] { insert(nullptr); }},
        {"a chip answering 0x68", [this] { insert_scripted().enable_answer = 0x68; }},
        {"a chip answering 0xFF", [this] { insert_scripted().enable_answer = 0xff; }},
        {"MISO stuck low", [this] { insert(nullptr); card->stick_pin(7, 0); }},
    };
    for (const Socket& s : sockets) {
        s.set_up();
        for (const Command& c : commands) {
            // Marker values, set again before each command, so that a result stored from a failed
            // start would show.
            std::memset(fennel::flash, 0x5a, sizeof fennel::flash);
            fennel::signature[0] = 0x77;
            // With both settings at 0 the lock write has two instructions to send, so seeing just
            // programming enable proves that it stopped.
            fennel::lock_bit_1 = fennel::lock_bit_2 = 0;
            wire.instructions.clear();
            set_keys("\n");
            std::string out = output_of(c.run);
            EXPECT_EQ(out, opening(c) + no_device) << s.what << ", " << c.name;
            EXPECT_EQ(wire.sent(), std::vector<std::string>{"AC 53 FF FF"}) << s.what << ", " << c.name;
            EXPECT_TRUE(all03test::programmer_off(*card)) << s.what << ", " << c.name;
            // The single Enter answered the insert prompt; the error message does not wait for
            // another key.
            EXPECT_EQ(all03test::keys_left(), 0u);
            // Nothing of the module's state is taken from a silent socket.
            EXPECT_EQ(fennel::flash[0], 0x5a) << c.name;
            EXPECT_EQ(fennel::signature[0], 0x77) << c.name;
            // This check and the next cover both kinds of silence. A status of 0x00 from a stuck
            // line would turn bit 1 from 0 into 1, and 0xFF from an empty socket would turn bit 3
            // from 1 into 0.
            EXPECT_EQ(fennel::lock_bit_1, 0) << c.name;
            EXPECT_EQ(fennel::lock_bit_3, 1) << c.name;
        }
        // Passing -1 frees the pin again, so the stuck level does not outlast its own round.
        card->stick_pin(7, -1);
    }
}

// Every command but erase gives the chip 10 ms in programming mode before
// its first instruction.
TEST_F(FennelOperations, CommandsSettleAfterProgrammingEnableButEraseDoesNot) {
    fenneltest::ScriptedChip& chip = insert_scripted();
    // Zeros in the chip and the image give every command a second instruction to time. An image of
    // 0xff would leave the program command nothing to send, as it skips such bytes.
    chip.read = [](uint16_t) { return uint8_t{0x00}; };
    std::memset(fennel::flash, 0x00, 0x2000);
    for (const Command& c : commands) {
        fennel::lock_bit_1 = 0;  // so that the lock write has an instruction
        wire.instructions.clear();
        set_keys("\n");
        output_of(c.run);
        // An assertion that stops the test, since the gap below reads the entry at index 1.
        ASSERT_GE(wire.instructions.size(), 2u) << c.name;
        ASSERT_EQ(wire.sent()[0], "AC 53 FF FF") << c.name;
        uint64_t gap = wire.instructions[1].ns - wire.instructions[0].ns;
        if (std::string(c.name) == "erase")
            EXPECT_LT(gap, 1 * ms) << c.name;
        else
            EXPECT_GE(gap, 10 * ms) << c.name;
    }
}

TEST_F(FennelOperations, EraseWaitsHalfASecondBeforeSwitchingOff) {
    insert_scripted();
    set_keys("\n");
    std::string out = output_of(fennel::chip_erase);
    EXPECT_EQ(out, opening(commands[5]) + "OK\n");
    // Both sizes are asserted first because the timing checks index the second instruction and the
    // first reset.
    ASSERT_EQ(wire.sent(), (std::vector<std::string>{"AC 53 FF FF", "AC 80 FF FF"}));
    ASSERT_EQ(wire.resets.size(), 1u);
    // 500 ms even where the delay loop is calibrated 2 % fast.
    EXPECT_GE(wire.resets[0] - wire.instructions[1].ns, 510 * ms);
    // The upper limit catches a wait that has grown: the time from erase to switch-off must fall
    // between 510 and 600 ms.
    EXPECT_LT(wire.resets[0] - wire.instructions[1].ns, 600 * ms);
    EXPECT_TRUE(all03test::programmer_off(*card));
}

// A programmed lock bit reads back as 1; the settings use 0 for programmed.
TEST_F(FennelOperations, LockBitStatusBecomesTheSettings) {
    struct Case {
        uint8_t status;
        int lb1, lb2, lb3;
    };
    // Status bits 2, 3 and 4 carry lock bits 1, 2 and 3, inverted in the settings. For example
    // 0x0c has bits 2 and 3 set, which gives 0, 0, 1. The value 0xe3 sets every bit except those
    // three and still gives 1, 1, 1, so the rest are ignored.
    const Case cases[] = {
        {0x00, 1, 1, 1}, {0xe3, 1, 1, 1}, {0x04, 0, 1, 1}, {0x08, 1, 0, 1},
        {0x10, 1, 1, 0}, {0x0c, 0, 0, 1}, {0x1c, 0, 0, 0}, {0xff, 0, 0, 0},
    };
    fenneltest::ScriptedChip& chip = insert_scripted();
    for (const Case& c : cases) {
        chip.lock_status = c.status;
        // 7 is no valid result, so a setting that the command failed to store shows up whatever
        // the case expects.
        fennel::lock_bit_1 = fennel::lock_bit_2 = fennel::lock_bit_3 = 7;
        wire.instructions.clear();
        set_keys("\n");
        std::string out = output_of(fennel::read_lock_bits);
        char shown[96];
        std::snprintf(shown, sizeof shown, "Lock bits:\n\nLOCK BIT 1= %d\nLOCK BIT 2= %d\nLOCK BIT 3= %d\n", c.lb1, c.lb2,
                      c.lb3);
        EXPECT_EQ(out, opening(commands[6]) + shown + "OK\n") << std::hex << int(c.status);
        EXPECT_EQ(fennel::lock_bit_1, c.lb1);
        EXPECT_EQ(fennel::lock_bit_2, c.lb2);
        EXPECT_EQ(fennel::lock_bit_3, c.lb3);
        EXPECT_EQ(wire.sent(), (std::vector<std::string>{"AC 53 FF FF", "24 FF FF FF"}));
        EXPECT_TRUE(all03test::programmer_off(*card));
    }
}

// Lock bit 3 has no part here: the command sends instructions for bits 1 and 2 alone.
TEST_F(FennelOperations, WriteLockBitsSendsOnlyTheProgrammedSettings) {
    struct Case {
        int lb1, lb2;
        std::vector<std::string> sent;
    };
    // With both settings at 1 the command still enters programming mode and reports OK, but sends
    // nothing more.
    const Case cases[] = {
        {1, 1, {"AC 53 FF FF"}},
        {0, 1, {"AC 53 FF FF", "AC E1 FF FF"}},
        {1, 0, {"AC 53 FF FF", "AC E2 FF FF"}},
        {0, 0, {"AC 53 FF FF", "AC E1 FF FF", "AC E2 FF FF"}},
    };
    insert_scripted();
    for (const Case& c : cases) {
        fennel::lock_bit_1 = c.lb1;
        fennel::lock_bit_2 = c.lb2;
        wire.instructions.clear();
        // Cleared along with the instructions, so that the count of one below means one switch-off
        // in this round.
        wire.resets.clear();
        set_keys("\n");
        EXPECT_EQ(output_of(fennel::write_lock_bits), opening(commands[7]) + "OK\n");
        EXPECT_EQ(wire.sent(), c.sent) << c.lb1 << c.lb2;
        ASSERT_EQ(wire.resets.size(), 1u);
        // The last lock write has finished before the chip is switched off.
        if (c.sent.size() > 1) {
            // Skipped when programming enable was the only instruction, as there is then no write
            // to wait for.
            EXPECT_GE(wire.resets[0] - wire.instructions.back().ns, 10 * ms);
        }
        EXPECT_TRUE(all03test::programmer_off(*card));
        EXPECT_EQ(fennel::lock_bit_1, c.lb1);  // writing changes no setting
    }
}

TEST_F(FennelOperations, ProgramSkipsErasedBytesAndWaitsAfterEachWrite) {
    insert_scripted();
    std::memset(fennel::flash, 0xff, sizeof fennel::flash);
    // The chosen addresses are the first byte, its neighbour, the first one with a non-zero high
    // byte, and the last one of the chip.
    fennel::flash[0x0000] = 0x00;
    fennel::flash[0x0001] = 0x7f;
    fennel::flash[0x0100] = 0xfe;
    fennel::flash[0x1fff] = 0x12;
    fennel::flash[0x2000] = 0x34;  // beyond the chip: never sent
    set_keys("\n");
    std::string out = output_of(fennel::write_program_memory);
    // The counter runs through all 8192 addresses although just four bytes are written; skipping a
    // byte does not skip its progress line.
    EXPECT_EQ(out, opening(commands[1]) + progress_lines() + "\nOK\n");
    // A write is 0x40, address high, address low, data: 0xfe at 0x0100 becomes 40 01 00 FE.
    ASSERT_EQ(wire.sent(), (std::vector<std::string>{"AC 53 FF FF", "40 00 00 00", "40 00 01 7F", "40 01 00 FE",
                                                      "40 1F FF 12"}));
    for (size_t i = 1; i < wire.instructions.size(); ++i) {
        // After the last write the next event is the switch-off, so that write gets its 10 ms
        // checked too. The loop starts at 1 because entry 0 is programming enable.
        uint64_t next = i + 1 < wire.instructions.size() ? wire.instructions[i + 1].ns : wire.resets.back();
        EXPECT_GE(next - wire.instructions[i].ns, 10 * ms) << "after write " << i;
    }
    EXPECT_TRUE(all03test::programmer_off(*card));
}

TEST_F(FennelOperations, ProgramOfAnErasedImageSendsOnlyProgrammingEnable) {
    insert_scripted();
    std::memset(fennel::flash, 0xff, sizeof fennel::flash);
    set_keys("\n");
    EXPECT_EQ(output_of(fennel::write_program_memory), opening(commands[1]) + progress_lines() + "\nOK\n");
    EXPECT_EQ(wire.sent(), std::vector<std::string>{"AC 53 FF FF"});
}

TEST_F(FennelOperations, ProgramBeforeAnyLoadWritesZeroEverywhere) {
    insert_scripted();
    // No image is set up on purpose: the test needs the flash array as it is at the start, all
    // zeros. Zero is not the erased value, so nothing is skipped and 1 + 8192 instructions go out.
    set_keys("\n");
    output_of(fennel::write_program_memory);
    ASSERT_EQ(wire.instructions.size(), 1u + 0x2000);
    for (unsigned a = 0; a < 0x2000; ++a) {
        std::array<uint8_t, 4> want{0x40, uint8_t(a >> 8), uint8_t(a), 0x00};
        ASSERT_EQ(all03test::hex4(wire.instructions[1 + a].bytes), all03test::hex4(want));
    }
}

TEST_F(FennelOperations, ReadStoresTheChipInTheImageInAddressOrder) {
    fenneltest::ScriptedChip& chip = insert_scripted();
    // The pattern depends on both address bytes. The product alone would repeat every 256 bytes;
    // with the high byte mixed in, 0x0001 gives 0x07 and 0x0101 gives 0x06, so a lost high byte is
    // noticed.
    chip.read = [](uint16_t a) { return static_cast<uint8_t>((a * 7) ^ (a >> 8)); };
    std::memset(fennel::flash, 0xab, sizeof fennel::flash);
    set_keys("\n");
    EXPECT_EQ(output_of(fennel::read_program_memory), opening(commands[0]) + progress_lines() + "\nOK\n");
    ASSERT_EQ(wire.instructions.size(), 1u + 0x2000);
    for (unsigned a = 0; a < 0x2000; ++a) {
        ASSERT_EQ(fennel::flash[a], chip.read(static_cast<uint16_t>(a))) << a;
        ASSERT_EQ(wire.instructions[1 + a].bytes[0], 0x20);
        // Puts the address back together from the second and third bytes, 0x1f and 0xff making
        // 0x1fff, which proves that the walk goes upwards without gaps.
        ASSERT_EQ(wire.instructions[1 + a].bytes[1] << 8 | wire.instructions[1 + a].bytes[2], int(a));
    }
    // The image array is larger than the chip. Its first byte past the chip and its very last byte
    // keep the filler, so the read stopped at the chip's size.
    EXPECT_EQ(fennel::flash[0x2000], 0xab);
    EXPECT_EQ(fennel::flash[sizeof fennel::flash - 1], 0xab);
    EXPECT_TRUE(all03test::programmer_off(*card));
}

TEST_F(FennelOperations, BlankCheckCountsBytesThatAreNotFF) {
    struct Case {
        std::function<uint8_t(uint16_t)> chip;
        const char* result;
    };
    // The count is shown in decimal and as four upper-case hex digits. In the last case addresses
    // 0 to 0x29 differ, which is 42 bytes or 0x002A. The third case places errors of a single bit
    // at the first, a middle and the last address.
    const Case cases[] = {
        {[](uint16_t) { return uint8_t{0xff}; }, "Flash is blank!\n"},
        {[](uint16_t) { return uint8_t{0x00}; }, "Flash not blank - 8192 (0x2000) errors!\n"},
        {[](uint16_t a) { return uint8_t(a == 0 || a == 0x1fff || a == 0x1000 ? 0xfe : 0xff); },
         "Flash not blank - 3 (0x0003) errors!\n"},
        {[](uint16_t a) { return uint8_t(a < 0x2a ? 0x7f : 0xff); }, "Flash not blank - 42 (0x002A) errors!\n"},
    };
    fenneltest::ScriptedChip& chip = insert_scripted();
    for (const Case& c : cases) {
        chip.read = c.chip;
        set_keys("\n");
        // OK follows even when the chip is not blank: it says that the command ran to its end, not
        // what it found.
        EXPECT_EQ(output_of(fennel::blank_check_program_memory),
                  opening(commands[2]) + progress_lines() + "\n" + c.result + "OK\n");
    }
}

// A 64 KB flash: the walk counts past 0xFFFF and ends (a 16-bit counter
// would wrap and never reach the size). A blank check touches no image, so
// the size may exceed the image's.
TEST_F(FennelOperations, WalkOf64KBytesEnds) {
    insert_scripted();
    // This setting is a size, one more than the last address: 0x10000 makes the walk end after
    // 0xffff.
    fennel::max_flash_address = 0x10000;
    set_keys("\n");
    std::string out = output_of(fennel::blank_check_program_memory);
    EXPECT_EQ(all03test::count(out, "Address: "), 0x10000);
    EXPECT_NE(out.find("Address: fffe\rAddress: ffff\r\nFlash is blank!\nOK\n"), std::string::npos);
    ASSERT_EQ(wire.instructions.size(), 1u + 0x10000);
    EXPECT_EQ(all03test::hex4(wire.instructions.back().bytes), "20 FF FF FF");
    EXPECT_TRUE(all03test::programmer_off(*card));
}

TEST_F(FennelOperations, VerifyCountsDifferingBytes) {
    fenneltest::ScriptedChip& chip = insert_scripted();
    chip.read = [](uint16_t a) { return static_cast<uint8_t>(a); };
    for (unsigned a = 0; a < 0x2000; ++a) fennel::flash[a] = static_cast<uint8_t>(a);
    fennel::flash[0x2000] = 0x99;  // beyond the chip: not compared
    set_keys("\n");
    EXPECT_EQ(output_of(fennel::verify_program_memory), opening(commands[3]) + progress_lines() + "\nNo errors!\nOK\n");

    // Each differing byte counts once, however many of its bits differ: one bit in the first two,
    // all eight at 0x1fff, where 0xff is compared with 0x00. The total is 3.
    fennel::flash[0x0000] ^= 0x01;
    fennel::flash[0x0abc] ^= 0x80;
    fennel::flash[0x1fff] = 0x00;
    set_keys("\n");
    std::string out = output_of(fennel::verify_program_memory);
    const std::string result = "Address: 1fff\r\nCounted 3 errors!\nOK\n";
    EXPECT_EQ(out.substr(out.size() - result.size()), result);
    EXPECT_EQ(fennel::flash[0x0abc], 0xbc ^ 0x80);  // the image is only read
}

TEST_F(FennelOperations, SignatureReadsTheThreeLocations) {
    fenneltest::ScriptedChip& chip = insert_scripted();
    // Three different values, so that locations read in the wrong order would show.
    chip.signature = {0x1e, 0x52, 0x06};
    set_keys("\n");
    EXPECT_EQ(output_of(fennel::read_signature_bytes),
              opening(commands[4]) + "Signature[0]=1E\nSignature[1]=52\nSignature[2]=06\nOK\n");
    // The location number travels in the second byte, which is the high half of the addresses
    // 0x000, 0x100 and 0x200.
    EXPECT_EQ(wire.sent(), (std::vector<std::string>{"AC 53 FF FF", "28 00 00 FF", "28 01 00 FF", "28 02 00 FF"}));
    EXPECT_EQ(fennel::signature[0], 0x1e);
    EXPECT_EQ(fennel::signature[1], 0x52);
    EXPECT_EQ(fennel::signature[2], 0x06);
    EXPECT_TRUE(all03test::programmer_off(*card));
}

// One complete drawing of the lock-bit menu up to its prompt. The caller appends the echoed key
// and its newline. Bit 3 is displayed but has no choice of its own.
std::string lock_menu(int lb1, int lb2, int lb3) {
    char bits[80];
    std::snprintf(bits, sizeof bits, "LOCK BIT 1= %d\nLOCK BIT 2= %d\nLOCK BIT 3= %d\n", lb1, lb2, lb3);
    return cls + "*** EDIT LOCK BITS ***\n\n" + "Lock bits:\n\n" + bits + "\n" +
           "A) LOCK BIT1 <- 0     B) LOCK BIT1 <- 1\n" + "C) LOCK BIT2 <- 0     D) LOCK BIT2 <- 1\n" +
           "\nQ) QUIT\n\nEnter command: ";
}

TEST_F(FennelOperations, LockBitMenuSetsBitsOneAndTwo) {
    struct Case {
        // A std::string, because a two-part key begins with a zero byte, where a C string would
        // end. Such a row has to give its length.
        std::string keys;
        int lb1, lb2;
    };
    // A and C set bits 1 and 2 to 0, B and D set them back to 1, and Q leaves. In "acbdq" the pair
    // goes 0,1 then 0,0 then 1,0 then 1,1. The row "aAaq" shows that a choice sets the bit and
    // does not toggle it.
    const Case cases[] = {
        {"aq", 0, 1},
        {"cq", 1, 0},
        {"ACQ", 0, 0},
        {"acbdq", 1, 1},
        {"aAaq", 0, 1},
        {"3e \x1bq", 1, 1},              // keys without a choice
        {std::string("\0H\0Kq", 5), 1, 1},  // two-part keys (Up, Left) are not folded into letters
    };
    for (const Case& c : cases) {
        fennel::lock_bit_1 = fennel::lock_bit_2 = fennel::lock_bit_3 = 1;
        set_keys(c.keys);
        output_of(fennel::edit_lock_bits);
        EXPECT_EQ(fennel::lock_bit_1, c.lb1) << c.keys;
        EXPECT_EQ(fennel::lock_bit_2, c.lb2) << c.keys;
        EXPECT_EQ(fennel::lock_bit_3, 1) << c.keys;
        EXPECT_EQ(all03test::keys_left(), 0u) << c.keys;
    }
    // Each key redraws the screen; a printable key is echoed as typed, a
    // two-part key not at all.
    fennel::lock_bit_1 = fennel::lock_bit_2 = 1;
    fennel::lock_bit_3 = 0;
    // Four characters but three keys: c, Up and q. That makes three screens, the second and third
    // alike because Up changes nothing.
    set_keys(std::string("c\0Hq", 4));
    EXPECT_EQ(output_of(fennel::edit_lock_bits),
              lock_menu(1, 1, 0) + "c\n" + lock_menu(1, 0, 0) + lock_menu(1, 0, 0) + "q\n");
    EXPECT_TRUE(wire.writes.empty());
}

TEST_F(FennelOperations, LockBitsOfAnotherModelAreNotShownButStillEdited) {
    std::strcpy(fennel::chip_model, "AT89S53");
    EXPECT_EQ(output_of(fennel::display_lock_bits), "");
    set_keys("aq");
    std::string out = output_of(fennel::edit_lock_bits);
    // Cut at the echoed key, leaving the first screen: for this model the bits and the choices A
    // to D are missing, yet the key a still works, as the next check shows.
    EXPECT_EQ(out.substr(0, out.find("a\n")), cls + "*** EDIT LOCK BITS ***\n\n\n\nQ) QUIT\n\nEnter command: ");
    EXPECT_EQ(fennel::lock_bit_1, 0);
}

TEST_F(FennelOperations, ModelMenuOffersOnlyTheAt89s52) {
    const std::string screen = cls +
                               "*** EDIT CHIP MODEL ***\n\n"
                               "Model: AT89S52\n\n"
                               "A) AT89S52     B) *******\n"
                               "C) *******     D) *******\n"
                               "\nQ) QUIT\n\nEnter command: ";
    // B, C and D redraw the same screen with the model unchanged, and the echo keeps the case that
    // was typed.
    set_keys("bCdq");
    EXPECT_EQ(output_of(fennel::edit_chip_model), screen + "b\n" + screen + "C\n" + screen + "d\n" + screen + "q\n");

    // A restores every model setting; the image, lock bits and name stay.
    std::strcpy(fennel::chip_model, "OTHER");
    std::strcpy(fennel::adapter_model, "NONE");
    fennel::max_flash_address = 0x1000;
    // 1 is the right value for none of the pins, so each pin check below passes only if choice A
    // stored that pin.
    fennel::pin_miso = fennel::pin_mosi = fennel::pin_sck = fennel::pin_rst = 1;
    fennel::pin_vcc = fennel::pin_clock1 = fennel::pin_clock2 = 1;
    fennel::flash[5] = 0x42;
    fennel::lock_bit_2 = 0;
    set_keys("aQ");
    output_of(fennel::edit_chip_model);
    EXPECT_STREQ(fennel::chip_model, "AT89S52");
    EXPECT_STREQ(fennel::adapter_model, "A40OSC");
    EXPECT_EQ(fennel::max_flash_address, 0x2000);
    EXPECT_EQ(fennel::pin_miso, 7);
    EXPECT_EQ(fennel::pin_mosi, 6);
    EXPECT_EQ(fennel::pin_sck, 8);
    EXPECT_EQ(fennel::pin_rst, 9);
    EXPECT_EQ(fennel::pin_vcc, 40);
    EXPECT_EQ(fennel::pin_clock1, 19);
    EXPECT_EQ(fennel::pin_clock2, 18);
    EXPECT_EQ(fennel::flash[5], 0x42);
    EXPECT_EQ(fennel::lock_bit_2, 0);
    // The test never sets this name, so it is still the starting one.
    EXPECT_STREQ(fennel::flash_file_name, "kx47.bin");
}

TEST_F(FennelOperations, FileCommandsLoadAndSaveTheChipSizedImage) {
    const std::string dir = all03test::temp_dir("fennel_file_commands");
    // The output name is the input name with an ending, because the save below types just the
    // ending after the name already in the field.
    const std::string in = dir + "/in.bin", out = dir + "/in.bin.saved";
    std::string bytes;
    // Values past 255 wrap in the cast, 86 * 3 = 258 becoming 2; the comparison below casts in the
    // same way.
    for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i * 3);
    all03test::write_file(in, bytes);
    // The filler separates three regions after the load: 100 bytes from the file, 0xff up to the
    // chip's size, and 0x11 left alone beyond it.
    std::memset(fennel::flash, 0x11, sizeof fennel::flash);

    std::strcpy(fennel::flash_file_name, in.c_str());
    // Enter alone accepts the name already in the field.
    set_keys("\n");
    std::string shown = output_of(fennel::read_program_memory_buffer_from_file);
    const std::string read_title = cls + "*** READ FILE TO FLASH BUFFER ***\n\n";
    EXPECT_EQ(shown.substr(0, read_title.size()), read_title);
    EXPECT_NE(shown.find("Readed 100 bytes of data\n"), std::string::npos);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(fennel::flash[i], static_cast<uint8_t>(i * 3));
    for (int i = 100; i < 0x2000; ++i) ASSERT_EQ(fennel::flash[i], 0xff) << i;
    EXPECT_EQ(fennel::flash[0x2000], 0x11);

    // The name field starts from the last name: add to it and save.
    set_keys(".saved\n");
    shown = output_of(fennel::write_program_memory_buffer_to_file);
    const std::string write_title = cls + "*** WRITE FLASH BUFFER TO FILE ***\n\n";
    EXPECT_EQ(shown.substr(0, write_title.size()), write_title);
    // The save covers the whole chip size, not the 100 bytes that were loaded.
    EXPECT_NE(shown.find("Writed 8192 bytes of data\n"), std::string::npos);
    EXPECT_STREQ(fennel::flash_file_name, out.c_str());
    std::string saved = all03test::read_file(out);
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(0, std::memcmp(saved.data(), fennel::flash, 8192));

    // Esc leaves the image and the name alone.
    set_keys("\bxyz\x1b");
    // Differs from the 0x00 that the file holds at this place, so an unwanted load would be
    // noticed.
    fennel::flash[0] = 0x55;
    output_of(fennel::read_program_memory_buffer_from_file);
    EXPECT_EQ(fennel::flash[0], 0x55);
    EXPECT_STREQ(fennel::flash_file_name, out.c_str());
    EXPECT_TRUE(wire.writes.empty());
}

}  // namespace
