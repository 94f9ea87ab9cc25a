// borage with a simulated AT90S8515 in the socket, as a user drives it:
// the image round trip, fuse and lock bits through the chip, a write that
// never ends, and one chip shared with sorrel through its state file.
#include <gtest/gtest.h>

#include <string>

#include "chip_state.h"
#include "run_program.h"
#include "wire_decoder.h"

namespace boragetest {
namespace {

using all03test::as_string;
using all03test::count;
using all03test::load_state;
using all03test::read_file;
using all03test::write_file;
using Result = all03test::Run;

Result run_borage(const std::vector<std::string>& args, const std::string& keys, const std::string& sim) {
    return all03test::run_on_sim("borage", args, keys, sim, 120);
}
Result run_sorrel(const std::vector<std::string>& args, const std::string& keys, const std::string& sim) {
    return all03test::run_on_sim("sorrel", args, keys, sim, 120);
}
bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// A chip command takes an Enter at the insert prompt and one at the wait
// that follows every menu key.
std::string command(char key) { return std::string(1, key) + "\n\n"; }
// Replaces the 12-character default EEPROM file name at the prompt.
std::string eeprom_name(const std::string& path) { return std::string(12, '\x7f') + path + "\n"; }

// An image of pseudo-random bytes in which erased bytes are frequent, so
// that many words have exactly one 0xFF byte (low or high).
std::string image(size_t bytes, uint32_t seed) {
    std::string s;
    uint32_t x = seed;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        s += static_cast<char>((x >> 16) % 3 == 0 ? 0xff : static_cast<uint8_t>(x >> 24));
    }
    return s;
}

// The four settings each fuse-and-lock read showed, as "FSTRT SPIEN LB1 LB2".
std::vector<std::string> lock_fuse_reads(const std::string& out) {
    std::vector<std::string> reads;
    const std::string head = "*** READ FUSE AND LOCK BITS ***\n";
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        const size_t f = out.find("FSTRT=      ", at);
        const size_t s = out.find("SPIEN=      ", at);
        const size_t l1 = out.find("LOCK BIT 1= ", at);
        const size_t l2 = out.find("LOCK BIT 2= ", at);
        if (f == std::string::npos || s == std::string::npos || l1 == std::string::npos || l2 == std::string::npos)
            break;
        reads.push_back(std::string{out[f + 12], ' ', out[s + 12], ' ', out[l1 + 12], ' ', out[l2 + 12]});
    }
    return reads;
}

TEST(BorageChip, RoundTripLoadEraseProgramVerifyReadSave) {
    const std::string dir = all03test::temp_dir("borage_round_trip");
    const std::string flash_in = dir + "/flash.bin", eeprom_in = dir + "/eeprom.bin", state = dir + "/chip.state";
    std::string flash_image = image(8192, 1);
    // The edge cases by hand: a word with only its high byte and one with
    // only its low byte to program, and the last word.
    flash_image.replace(0, 4, std::string("\xff\x12\x34\xff", 4));
    flash_image.replace(8190, 2, std::string("\x0c\x94", 2));
    const std::string eeprom_image = image(512, 2);
    write_file(flash_in, flash_image);
    write_file(eeprom_in, eeprom_image);
    // A chip that was not blank: programmed over by the erase.
    Result dirty = run_borage({}, command('P') + command('F') + "q", "at90s8515,state=" + state);
    ASSERT_EQ(dirty.exit_code, 0);

    const std::string keys = "2\n\n" + std::string("4") + eeprom_name(eeprom_in) + "\n" + command('B') +
                             command('E') + command('B') + command('Z') + command('P') + command('F') +
                             command('V') + command('U') + command('R') + command('O') + "3.out\n\n" + "5.out\n\n" +
                             "q";
    Result r = run_borage({flash_in}, keys, "at90s8515,state=" + state);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has(r.out, "Readed 8192 bytes of data\n"));
    EXPECT_TRUE(has(r.out, "Readed 512 bytes of data\n"));
    EXPECT_TRUE(has(r.out, "Address: 0fff\r\nFlash not blank! 8192 errors!\nOK\n")) << "all zeros before the erase";
    EXPECT_TRUE(has(r.out, "Address: 0fff\r\nFlash is blank\nOK\n"));
    EXPECT_TRUE(has(r.out, "Address: 01ff\r\nEeprom is blank\nOK\n"));
    EXPECT_EQ(count(r.out, "\nErrors: 0\nOK\n"), 2) << "flash and EEPROM verify";
    EXPECT_FALSE(has(r.out, "Timeout"));
    EXPECT_EQ(read_file(flash_in + ".out"), flash_image);
    EXPECT_EQ(read_file(eeprom_in + ".out"), eeprom_image);
    const sim::ChipState s = load_state(state);
    EXPECT_EQ(as_string(s.memories.at("flash")), flash_image);
    EXPECT_EQ(as_string(s.memories.at("eeprom")), eeprom_image);
}

TEST(BorageChip, SignatureOfTheChip) {
    Result r = run_borage({}, command('S') + "q", "at90s8515");
    EXPECT_TRUE(has(r.out, "READING...\nSignature[0]=1e\nSignature[1]=93\nSignature[2]=01\nOK\n"));
}

TEST(BorageChip, FuseAndLockBitsThroughTheChip) {
    const std::string dir = all03test::temp_dir("borage_lock_fuse");
    const std::string state = dir + "/chip.state";
    const std::string keys = command('L') +            // the factory state
                             "kaq\n" + command('X') +  // FSTRT programmed (SPIEN as read: programmed)
                             command('L') +            //
                             "keq\n" + command('I') +  // LB1
                             command('L') +            //
                             "kbq\n" + command('X') +  // FSTRT back to 1: refused, a lock bit is set
                             command('L') +            //
                             command('E') + command('L') + "q";
    Result r = run_borage({}, keys, "at90s8515,state=" + state);
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(lock_fuse_reads(r.out),
              (std::vector<std::string>{"1 0 1 1", "0 0 1 1", "0 0 0 1", "0 0 0 1", "0 0 1 1"}));
    EXPECT_TRUE(has(r.out, "*** WRITE FUSE ***\n\nInsert AT90S8515 and press <ENTER>\n\nWRITING...\nOK\n"));
    EXPECT_TRUE(has(r.out, "** ERASE ***\n\nInsert AT90S8515 and press <ENTER>\n\nERASING...\nOK\n"));
    const sim::ChipState s = load_state(state);
    EXPECT_EQ(s.values.at("fstrt"), 0) << "the erase keeps the fuses";
    EXPECT_EQ(s.values.at("spien"), 0);
    EXPECT_EQ(s.values.at("lb1"), 1);

    // Both lock bits: reads give 0x00, the signature stays readable.
    r = run_borage({}, "kegq\n" + command('I') + command('B') + command('S') + command('L') + "q",
                   "at90s8515,state=" + state);
    EXPECT_TRUE(has(r.out, "Flash not blank! 8192 errors!\n"));
    EXPECT_TRUE(has(r.out, "Signature[0]=1e\nSignature[1]=93\nSignature[2]=01\n"));
    EXPECT_EQ(lock_fuse_reads(r.out), (std::vector<std::string>{"0 0 0 0"}));
}

TEST(BorageChip, WriteThatNeverEndsTimesOutAtItsWordAndStops) {
    const std::string dir = all03test::temp_dir("borage_time_out");
    const std::string trace = dir + "/run.trace";
    std::string flash_image(8192, '\xff');
    flash_image[2 * 0x0123 + 1] = '\x12';
    flash_image[2 * 0x0124] = '\x00';
    write_file(dir + "/f.bin", flash_image);
    Result r = run_borage({dir + "/f.bin"}, "2\n\n" + command('P') + "q",
                          "at90s8515,wtime=never,start=30000,trace=" + trace);
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "Address: 0123\r\n\a* ALL03 Error - Timeout in writing flash at address 0123!\n"
                           "\nOK\nPress <ENTER>\n"));
    EXPECT_FALSE(has(r.out, "Address: 0124"));
    // WR (bit 4 of 0xE1) fell once with RESET's latch (bit 0) high: one
    // pulse; the programmer's reset clears the whole register.
    all03test::WireDecoder wire;
    wire.read_trace(read_file(trace));
    int pulses = 0, e1 = 0x00;
    for (const all03test::WireDecoder::Write& w : wire.writes) {
        if (w.id != 0xe1) continue;
        if ((e1 & 0x10) && !(w.value & 0x10) && (w.value & 0x01)) ++pulses;
        e1 = w.value;
    }
    EXPECT_EQ(pulses, 1);
}

TEST(BorageChip, OneChipForBorageAndSorrel) {
    const std::string dir = all03test::temp_dir("borage_and_sorrel");
    const std::string state = dir + "/chip.state", sim = "at90s8515,state=" + state;
    const std::string flash_a = image(8192, 7), eeprom_a = image(512, 8);
    write_file(dir + "/fa.bin", flash_a);
    write_file(dir + "/ea.bin", eeprom_a);

    // borage programs, sorrel reads back the same.
    Result b = run_borage({dir + "/fa.bin"},
                          "2\n\n4" + eeprom_name(dir + "/ea.bin") + "\n" + command('E') + command('P') + command('F') +
                              "q",
                          sim);
    ASSERT_EQ(b.exit_code, 0);
    Result s = run_sorrel({dir + "/fa.bin"}, command('R') + command('O') + "3.sorrel\n\n" + "5" +
                                                 eeprom_name(dir + "/ea.bin.sorrel") + "\nq",
                          sim);
    ASSERT_EQ(s.exit_code, 0);
    EXPECT_EQ(read_file(dir + "/fa.bin.sorrel"), flash_a);
    EXPECT_EQ(read_file(dir + "/ea.bin.sorrel"), eeprom_a);

    // sorrel programs, borage reads back the same.
    const std::string flash_b = image(8192, 9), eeprom_b = image(512, 10);
    write_file(dir + "/fb.bin", flash_b);
    write_file(dir + "/eb.bin", eeprom_b);
    s = run_sorrel({dir + "/fb.bin"},
                   "2\n\n4" + eeprom_name(dir + "/eb.bin") + "\n" + command('E') + command('P') + command('F') + "q",
                   sim);
    ASSERT_EQ(s.exit_code, 0);
    b = run_borage({dir + "/fb.bin"},
                   command('R') + command('O') + command('V') + "3.borage\n\n" + "5" +
                       eeprom_name(dir + "/eb.bin.borage") + "\nq",
                   sim);
    ASSERT_EQ(b.exit_code, 0);
    EXPECT_TRUE(has(b.out, "\nErrors: 0\nOK\n"));
    EXPECT_EQ(read_file(dir + "/fb.bin.borage"), flash_b);
    EXPECT_EQ(read_file(dir + "/eb.bin.borage"), eeprom_b);

    // SPIEN written 1 in parallel mode shuts sorrel out ...
    b = run_borage({}, "kdq\n" + command('X') + command('L') + "q", sim);
    EXPECT_EQ(lock_fuse_reads(b.out), (std::vector<std::string>{"1 1 1 1"}));
    s = run_sorrel({}, command('S') + "q", sim);
    EXPECT_TRUE(has(s.out, "no functional device connected!"));
    // ... until borage programs it again.
    b = run_borage({}, "kcq\n" + command('X') + "q", sim);
    s = run_sorrel({}, command('S') + "q", sim);
    EXPECT_TRUE(has(s.out, "Signature[0]=1e\nSignature[1]=93\nSignature[2]=01\nOK\n"));
    EXPECT_EQ(load_state(state).values.at("spien"), 0);
}

}  // namespace
}  // namespace boragetest
