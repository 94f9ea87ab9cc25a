// sorrel with a simulated chip in the socket, as a user drives it: image
// round trips, the EEPROM busy patterns, lock and fuse bits, time-outs.
#include <string>

#include "chip_state.h"
#include "e2e_support.h"

namespace sorreltest {
namespace {

using all03test::as_string;
using all03test::count;
using all03test::load_state;
using all03test::read_file;
using all03test::write_file;
using Result = all03test::Run;

// Chip commands take an Enter at the insert prompt and one at the wait
// that follows every menu key.
std::string command(char key) { return std::string(1, key) + "\n\n"; }

// Replaces the 12-character default EEPROM file name at the prompt.
std::string eeprom_name(const std::string& path) { return std::string(12, '\x7f') + path + "\n"; }

// A flash image with erased bytes, 0x7F and 0x00 bytes, and words whose two
// bytes differ, in every combination.
std::string flash_pattern(size_t bytes) {
    const uint8_t specials[] = {0xff, 0x7f, 0x00, 0x80, 0x12, 0xfe};
    std::string s;
    uint32_t x = 12345;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        uint8_t b = (x >> 16) & 1 ? specials[(x >> 20) % 6] : static_cast<uint8_t>(x >> 24);
        s += static_cast<char>(b);
    }
    return s;
}

struct RoundTrip {
    const char* chip;
    std::vector<std::string> options;
    size_t flash_bytes;
    size_t eeprom_bytes;
};

class SorrelRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(SorrelRoundTrip, LoadEraseProgramVerifyReadSave) {
    const RoundTrip& p = GetParam();
    const std::string dir = all03test::temp_dir(std::string("sorrel_round_trip_") + p.chip);
    const std::string flash_in = dir + "/flash.bin", eeprom_in = dir + "/eeprom.bin";
    const std::string state = dir + "/chip.state";
    const std::string flash_image = flash_pattern(p.flash_bytes);
    std::string eeprom_image = flash_pattern(p.eeprom_bytes + 7).substr(7);
    write_file(flash_in, flash_image);
    write_file(eeprom_in, eeprom_image);

    std::vector<std::string> args = p.options;
    args.push_back(flash_in);
    const std::string keys = "2\n\n" + std::string("4") + eeprom_name(eeprom_in) + "\n" + command('E') +
                             command('P') + command('F') + command('V') + command('U') + command('R') +
                             command('O') + "3.out\n\n" + "5.out\n\n" + "q";
    Result r = run_sorrel(args, keys, std::string(p.chip) + ",state=" + state);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has(r.out, "Readed " + std::to_string(p.flash_bytes) + " bytes of data\n"));
    EXPECT_TRUE(has(r.out, "Readed " + std::to_string(p.eeprom_bytes) + " bytes of data\n"));
    EXPECT_EQ(count(r.out, "\nNo errors!\nOK\n"), 1) << "flash verify";
    EXPECT_EQ(count(r.out, "\nNo errors!OK\n"), 1) << "EEPROM verify";
    EXPECT_FALSE(has(r.out, "Timeout"));
    EXPECT_EQ(read_file(flash_in + ".out"), flash_image);
    EXPECT_EQ(read_file(eeprom_in + ".out"), eeprom_image);
    const sim::ChipState s = load_state(state);
    EXPECT_EQ(as_string(s.memories.at("flash")), flash_image);
    EXPECT_EQ(as_string(s.memories.at("eeprom")), eeprom_image);
}

INSTANTIATE_TEST_SUITE_P(Models, SorrelRoundTrip,
                         ::testing::Values(RoundTrip{"at90s8515", {}, 8192, 512},
                                           RoundTrip{"at90s2323", {"-t2323"}, 2048, 128}),
                         [](const auto& info) { return std::string(info.param.chip); });

TEST(SorrelChip, EepromBusyPatternBytesSurvive) {
    // Runs of the bytes each model's EEPROM shows while it writes.
    struct Case {
        const char* chip;
        const char* option;
        size_t size;
    };
    for (const Case& c : {Case{"at90s8515", "-t8515", 512}, Case{"at90s2343", "-t2343", 128}}) {
        const std::string dir = all03test::temp_dir(std::string("sorrel_eeprom_") + c.chip);
        std::string image;
        for (size_t i = 0; i < c.size; ++i) image += "\x80\x80\x7f\x7f\x00\x00\x01\xff"[i % 8];
        write_file(dir + "/e.bin", image);
        Result r = run_sorrel({c.option}, std::string("4").append(eeprom_name(dir + "/e.bin")) + "\n" + command('F') + command('U') + "q",
                       std::string(c.chip) + ",state=" + dir + "/chip.state");
        ASSERT_EQ(r.exit_code, 0);
        EXPECT_TRUE(has(r.out, "\nNo errors!OK\n")) << c.chip;
        EXPECT_EQ(as_string(load_state(dir + "/chip.state").memories.at("eeprom")), image) << c.chip;
    }
}

TEST(SorrelChip, WriteThatNeverEndsTimesOutAndStops) {
    // Before any load the image is all zeros: word 0's low byte times out.
    Result r = run_sorrel({}, command('P') + command('F') + "q", "at90s8515,wtime=never");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r.out, "Address: 0000\r\n\a* ALL03 Error - Timeout in writing program memory at address 0000!\n"
                           "\nOK\nPress <ENTER>\n"));
    EXPECT_FALSE(has(r.out, "Address: 0001"));
    EXPECT_TRUE(has(r.out, "Timeout in writing eeprom memory at address 0000!\n\nOK\n"));
}

TEST(SorrelChip, SlowChipStillProgramsWithinThePollingBudget) {
    // Writes take three times the datasheet time: polling waits as long as
    // needed (bytes with a fixed wait instead are left out here).
    const std::string dir = all03test::temp_dir("sorrel_slow");
    write_file(dir + "/f.bin", std::string("\x0c\x94\xff\x00\x00\xff\x55\xaa", 8));
    Result r = run_sorrel({"-t2343", dir + "/f.bin"}, "2\n\n" + command('P') + command('V') + "q",
                          "at90s2343,wtime=3");
    EXPECT_TRUE(has(r.out, "\nNo errors!\nOK\n"));
    EXPECT_FALSE(has(r.out, "Timeout"));
}

TEST(SorrelChip, DeadChipAndOutOfStepChip) {
    Result dead = run_sorrel({}, command('S') + "q", "at90s8515,dead=1");
    EXPECT_TRUE(has(dead.out, "READING...\n\n\a* ALL03 Error - no functional device connected!\nPress <ENTER>\n"));
    EXPECT_FALSE(has(dead.out, "Signature["));
    EXPECT_EQ(count(dead.out, "OK\n"), 1) << "only TIMER OK";
    Result late = run_sorrel({}, command('S') + "q", "at90s8515,stray=1");
    EXPECT_TRUE(has(late.out, "Signature[0]=1e\nSignature[1]=93\nSignature[2]=01\nOK\n"));
}

TEST(SorrelChip, LockAndFuseBitsThroughTheMenus) {
    const std::string dir = all03test::temp_dir("sorrel_lock_fuse");
    const std::string state = dir + "/chip.state";
    // AT90S/LS2343 from the factory: RCEN programmed, lock bits not.
    Result r = run_sorrel({"-t2343"}, command('L') + "kfq\n" + command('X') + command('L') + "q",
                          "at90s2343,state=" + state);
    ASSERT_EQ(r.exit_code, 0);
    const size_t first = r.out.find("*** READ LOCK AND FUSE BITS ***");
    ASSERT_NE(first, std::string::npos);
    EXPECT_TRUE(has(r.out.substr(first), "Fuse and lock bits:\n\nSPIEN=      0\nRCEN=       0\n"
                                         "LOCK BIT 1= 1\nLOCK BIT 2= 1\nOK\n"));
    EXPECT_TRUE(has(r.out, "*** WRITE FUSE BITS ***\n\nINSERT AT90S/LS2343 on adapter A8T14VCC and press <Enter>\n"
                           "WRITING...\nOK\n"));
    const size_t last = r.out.rfind("*** READ LOCK AND FUSE BITS ***");
    EXPECT_TRUE(has(r.out.substr(last), "RCEN=       1\n"));
    EXPECT_EQ(load_state(state).values.at("rcen"), 1);

    // Lock both bits, then read them back; the fuse stays as written.
    r = run_sorrel({"-t2343"}, "kgiq\n" + command('I') + command('L') + "q", "at90s2343,state=" + state);
    EXPECT_TRUE(has(r.out, "*** WRITE LOCK BITS ***"));
    EXPECT_TRUE(has(r.out, "RCEN=       1\nLOCK BIT 1= 0\nLOCK BIT 2= 0\nOK\n"));
    const sim::ChipState s = load_state(state);
    EXPECT_EQ(s.values.at("lb1"), 0);
    EXPECT_EQ(s.values.at("lb2"), 0);

    // Erase clears the lock bits again.
    r = run_sorrel({"-t2343"}, command('E') + command('L') + "q", "at90s2343,state=" + state);
    EXPECT_TRUE(has(r.out, "LOCK BIT 1= 1\nLOCK BIT 2= 1\nOK\n"));
}

TEST(SorrelChip, At90s8515RefusesLockAndFuseReadEvenWithAChip) {
    // Of -t2323 -t8515 the leftmost wins; nothing is run on the wrong model.
    Result r = run_sorrel({"-s", "-t2323", "-t8515"}, "q", "at90s8515");
    EXPECT_TRUE(has(r.out, "Model: AT90S/LS2323\n"));
    r = run_sorrel({"-t8515", "-t2323"}, "L\nX\n" + command('I') + "q", "at90s8515");
    EXPECT_EQ(count(r.out, "\x1b[2J\x1b[H\n\a* ALL03 Error - not implemented for AT90S8515!\nPress <ENTER>\n"), 2);
    EXPECT_TRUE(has(r.out, "*** WRITE LOCK BITS ***\n\nINSERT AT90S8515 on adapter A40OSC and press <Enter>\n"
                           "WRITING...\nOK\n"));
}

}  // namespace
}  // namespace sorreltest
