// The built program tansy with a simulated PIC16F83 or PIC16F84 in the
// socket: round trips through the chip, the model's faults, the
// configuration word and IDs, and code protection lifted by the erase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "chip_state.h"
#include "images.h"
#include "run_program.h"
#include "trace_timing.h"
#include "wire_decoder.h"

namespace {

using all03test::count;
using all03test::pic_words;
using Result = all03test::Run;

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The text after the last occurrence of `title`.
std::string after_last(const std::string& out, const std::string& title) {
    size_t at = out.rfind(title);
    return at == std::string::npos ? std::string() : out.substr(at);
}

// Keys that replace the default in a name field: Backspace over it, then the name.
std::string typed_name(const std::string& old_name, const std::string& name) {
    return std::string(old_name.size(), '\b') + name + "\n";
}

std::string eeprom_image() {
    std::string s;
    for (unsigned a = 0; a < 64; ++a) s += static_cast<char>((a * 29 + 3) & 0xff);
    return s;
}

// The waits after each Begin Programming (command 08) in a port trace: from
// the command's last falling clock edge to the next rising one, in virtual
// ns. The clock RB6 is socket pin 23, the data RB7 pin 24.
std::vector<uint64_t> begin_programming_waits(const std::string& trace_path) {
    using namespace all03test;
    WireDecoder wire;
    wire.set_pic_pins(PicPins{24, 23});
    wire.read_trace(read_file(trace_path));
    return spans(wire, next(pic_command(0x08), begins({pin_high(23)})));
}

class TansyChip : public ::testing::Test {
protected:
    void SetUp() override {
        dir = all03test::temp_dir(std::string("tansy_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        state = dir + "/chip.sim";
    }
    Result tansy(const std::vector<std::string>& args, const std::string& keys, const std::string& chip,
                 const std::string& extra = "") {
        return all03test::run_on_sim("tansy", args, keys, chip + ",state=" + state + extra, 180);
    }
    std::string chip_memory(const std::string& name) const {
        sim::ChipState s;
        std::string error;
        EXPECT_TRUE(s.load(state, error)) << error;
        const std::vector<uint8_t>& m = s.memories[name];
        return std::string(m.begin(), m.end());
    }
    std::string dir, state;
};

TEST_F(TansyChip, RoundTripOfBothMemories) {
    const struct {
        const char* chip;
        std::vector<std::string> option;
        unsigned words;
    } models[] = {{"pic16f83", {"-t16f83"}, 512}, {"pic16f84", {}, 1024}};
    for (const auto& m : models) {
        SCOPED_TRACE(m.chip);
        std::remove(state.c_str());
        const std::string prog = dir + "/" + m.chip + ".bin", eep = dir + "/" + m.chip + ".eep";
        all03test::write_file(prog, pic_words(m.words));
        all03test::write_file(eep, eeprom_image());
        std::vector<std::string> args = m.option;
        args.push_back(prog);
        const std::string load_program = "2\n\n", load_eeprom = std::string("4").append(typed_name("eprom.bin", eep)) + "\n";
        Result r = tansy(args, load_program + load_eeprom + "P\n\nF\n\nV\n\nU\n\nq", m.chip);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(count(r.out, "Readed " + std::to_string(2 * m.words) + " bytes of data\n"), 1);
        EXPECT_EQ(count(r.out, "Readed 64 bytes of data\n"), 1);
        EXPECT_EQ(count(r.out, "No errors @4.5V!\nNo errors @5.5V!\n\nOK\n"), 4) << "P, F, V and U";
        EXPECT_EQ(count(r.out, "Error"), 0);
        EXPECT_TRUE(chip_memory("program") == pic_words(m.words));
        EXPECT_TRUE(chip_memory("eeprom") == eeprom_image());

        // A fresh run reads both memories back into empty images and saves them.
        const std::string keys = "R\n\n3.back\n\nO\n\n5" + typed_name("eprom.bin", eep + ".back") + "\nq";
        r = tansy(args, keys, m.chip);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(all03test::read_file(prog + ".back") == pic_words(m.words));
        EXPECT_TRUE(all03test::read_file(eep + ".back") == eeprom_image());
    }
}

TEST_F(TansyChip, MarginalWordCountsOnlyAtFourPointFiveVolts) {
    const std::string prog = dir + "/p.bin";
    all03test::write_file(prog, pic_words(1024));
    Result r = tansy({prog}, "2\n\nP\n\nV\n\nq", "pic16f84", ",marginal=5");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count(r.out, "Error"), 0) << "the read-back at 4.96 V sees the word right";
    EXPECT_EQ(count(r.out, "\rCounted 1 errors @4.5V!\nNo errors @5.5V!\n\nOK\n"), 2) << "after P and in V";
}

TEST_F(TansyChip, StuckBitStopsProgrammingAtItsWord) {
    const std::string prog = dir + "/p.bin";
    std::string image = pic_words(512);
    image[2 * 0x21] = 0x00;  // word 0x21 = 0x2000 ... with bit 3 clear
    image[2 * 0x21 + 1] = 0x20;
    all03test::write_file(prog, image);
    Result r = tansy({"-t16f83", prog}, "2\n\nP\n\nq", "pic16f83", ",stuck=21:3");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Address: 0021\rError programming data 2000 at address 0021\n\nOK\n")) << r.out;
    EXPECT_EQ(count(r.out, "Error programming"), 1);
    EXPECT_FALSE(has(r.out, "VERIFYING @"));
    EXPECT_FALSE(has(r.out, "Address: 0022"));
    const std::string chip = chip_memory("program");
    EXPECT_TRUE(chip.substr(0, 2 * 0x21) == image.substr(0, 2 * 0x21)) << "the words before it are programmed";
    EXPECT_EQ(chip.substr(2 * 0x21, 2), std::string("\x08\x20", 2)) << "bit 3 stayed 1";
    EXPECT_TRUE(chip.substr(2 * 0x22) == std::string(2 * (512 - 0x22), '\xff')) << "the rest untouched";
}

TEST_F(TansyChip, ConfigurationWordAndIdsThroughTheChip) {
    // K: ID[3] left with Esc, ID[2] after an ignored key 'x' as "b", ID[1] 7,
    // ID[0] 1; PWRITE 0 (enabled) and FOSC0 1 (FOSC 11, RC), WDTE 0 and CP 1
    // as at start.
    const std::string edit = "Kk\x1b" "lxb" "m7" "n1" "c" "j" "q\n";
    // Then other settings, so that only the read can bring the written ones back.
    const std::string scramble = "Kk0l0m0n0dfiq\n";
    Result r = tansy({}, edit + "I\n\n" + scramble + "L\n\nq", "pic16f84");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "\n[Enter HEX Digit] ID[2]=b\x1b[2J\x1b[H")) << "x is not echoed, b is";
    EXPECT_TRUE(has(r.out, "WRITING...\nOK\n")) << "no read-back difference";
    EXPECT_TRUE(has(after_last(r.out, "*** READ CONFIGURATION BITS & ID ***"),
                    "READING...\n\x1b[2J\x1b[H"
                    "Configuration bits:\n"
                    "CP (Code protection ON=0):.......... 1\n"
                    "PWRITE (Power up timer enable ON=0): 0\n"
                    "WDTE (Watch dog enable ON=1):....... 0\n"
                    "FOSC1:.............................. 1\n"
                    "FOSC0:.............................. 1\n"
                    "  11=RC  10=HS  01=XT  00=LP\n"
                    "ID[3..0]:........................... FB71\n"
                    "CHIP ID:............................ 3FFF\n"
                    "OK\n"));
    // CP bits 13-4 all 1, PWRTE 0, WDTE 0, FOSC 11: 0x3FF3.
    EXPECT_EQ(chip_memory("config"), std::string("\xf3\x3f", 2));
    EXPECT_EQ(chip_memory("id"), std::string("\x01\x00\x07\x00\x0b\x00\x0f\x00", 8));
}

TEST_F(TansyChip, CodeProtectionReadsZeroUntilTheErase) {
    const std::string prog = dir + "/p.bin";
    all03test::write_file(prog, pic_words(1024));
    const std::string keys = "2\n\nP\n\n"           // programmed
                             "Kaq\nI\n\n"           // CP on
                             "R\n\n3.r\n\n"         // read and saved as p.bin.r
                             "2\b\b\n\n"         // the image again: ".r" taken off the name
                             "P\n\n"                // refused: reads back 0
                             "E\n\n"
                             "L\n\n"
                             "P\n\n"
                             "q";
    Result r = tansy({prog}, keys, "pic16f84");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(all03test::read_file(prog + ".r") == std::string(2048, '\0')) << "protected memory reads 0";
    const unsigned word0 = 0x0a5;
    char line[64];
    std::snprintf(line, sizeof line, "Error programming data %04X at address 0000\n\nOK\n", word0);
    EXPECT_EQ(count(r.out, line), 1);
    EXPECT_TRUE(has(r.out, "*** ERASING CHIP ***\n\nINSERT PIC16F84 on adapter PIC16F84 and press <Enter>\n"
                           "ERASING...\nOK\n"));
    EXPECT_TRUE(has(after_last(r.out, "*** READ CONFIGURATION"), "CP (Code protection ON=0):.......... 1\n"))
        << "the erase lifted code protection";
    EXPECT_TRUE(has(after_last(r.out, "*** WRITE PROGRAM MEMORY"), "No errors @4.5V!\nNo errors @5.5V!\n\nOK\n"));
    EXPECT_TRUE(chip_memory("program") == pic_words(1024));
}

// A delay loop calibrated 2 % short or long: every wait after Begin
// Programming still lasts more than the 10 ms cycle (program memory, data
// EEPROM, the IDs and the configuration word, the erase), so every
// location reads back what was written.
TEST_F(TansyChip, WaitsAfterBeginProgrammingOutlastTheCycleWithTheLoopTwoPercentOff) {
    for (const char* skew : {"0.98", "1.02"}) {
        SCOPED_TRACE(std::string("skew=") + skew);
        std::remove(state.c_str());
        const std::string trace = dir + "/trace" + skew;
        const std::string prog = dir + "/p.bin", eep = dir + "/p.eep";
        all03test::write_file(prog, pic_words(512));
        all03test::write_file(eep, eeprom_image());
        const std::string keys = "2\n\n4" + typed_name("eprom.bin", eep) + "\nKn5q\nP\n\nF\n\nI\n\nE\n\nq";
        Result r = tansy({"-t16f83", prog}, keys, "pic16f83",
                         std::string(",start=0,skew=") + skew + ",trace=" + trace);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(count(r.out, "No errors @4.5V!\nNo errors @5.5V!\n\nOK\n"), 2) << "P and F";
        EXPECT_EQ(count(r.out, "Error"), 0);
        EXPECT_TRUE(has(r.out, "WRITING...\nOK\n")) << "the IDs and the configuration word read back";
        const std::vector<uint64_t> waits = begin_programming_waits(trace);
        ASSERT_EQ(waits.size(), 512u + 64u + 5u + 1u) << "P, F, I and E";
        const uint64_t shortest = *std::min_element(waits.begin(), waits.end());
        EXPECT_GT(shortest, 10000000u) << "the shortest wait, in ns";
    }
}

}  // namespace
