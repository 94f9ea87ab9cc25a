// yarrow with a simulated AT89C51 or AT89C52 in the socket, as a user
// drives it: image round trips with each variant and voltage, lock bits,
// signatures and the write time-out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "chip_state.h"
#include "run_program.h"
#include "wire_decoder.h"

namespace {

using all03test::as_string;
using all03test::count;
using all03test::load_state;
using all03test::read_file;
using all03test::write_file;
using Result = all03test::Run;

const std::string err = "\n\a* ALL03 Error - ";

// Register write times and the checks further down count in these units, so 10 * ms is 10,000,000.
constexpr uint64_t us = 1000, ms = 1000 * us;  // virtual nanoseconds

Result yarrow(const std::vector<std::string>& args, const std::string& keys, const std::string& sim) {
    return all03test::run_on_sim("yarrow", args, keys, sim, 120);
}

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Chip commands take an Enter at the insert prompt and one at the wait
// that follows every menu key.
std::string command(char key) { return std::string(1, key) + "\n\n"; }

// An image with erased bytes, 0x00, 0x7F, 0x80 and others.
std::string pattern(size_t bytes, uint32_t seed = 12345) {
    // Bit 16 of each new x chooses between this table and the top byte of x. With the default seed
    // the first x is 0xD3DC167E, whose bit 16 is 0, so the image starts with 0xD3. The uint32_t
    // arithmetic wraps, so a seed gives the same image on each run, and the tests can rebuild it
    // instead of keeping a fixture.
    const uint8_t specials[] = {0xff, 0x7f, 0x00, 0x80, 0x12, 0xfe};
    std::string s;
    uint32_t x = seed;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        uint8_t b = (x >> 16) & 1 ? specials[(x >> 20) % 6] : static_cast<uint8_t>(x >> 24);
        s += static_cast<char>(b);
    }
    return s;
}

// Reads the chip's contents from the simulator's state file, not through yarrow. A fault that hit
// yarrow's programming and reading alike would still show up here.
std::string flash_of(const std::string& state) {
    sim::ChipState s = load_state(state);
    const std::vector<uint8_t>& v = s.memories["flash"];
    return std::string(v.begin(), v.end());
}

// "" when the two images are equal, else where and how they first differ.
std::string difference(const std::string& got, const std::string& want) {
    if (got == want) return "";
    if (got.size() != want.size())
        return std::to_string(got.size()) + " bytes, not " + std::to_string(want.size());
    // The loop needs no bound: the strings have equal length and are known to differ, so it stops
    // at a real index. A 0x00 found where 0xFF belongs at 0x123 gives "first at 0123: 00, not ff".
    size_t i = 0;
    while (got[i] == want[i]) ++i;
    char s[80];
    std::snprintf(s, sizeof s, "first at %04zx: %02x, not %02x", i, static_cast<uint8_t>(got[i]),
                  static_cast<uint8_t>(want[i]));
    return s;
}

// This is the error count a verify reports against an erased chip. The cast matters where char is
// signed: 0xFF would otherwise compare as -1 and be counted too.
int not_ff(const std::string& image) {
    int n = 0;
    for (char c : image) n += static_cast<uint8_t>(c) != 0xff;
    return n;
}

struct RoundTrip {
    const char* chip;
    std::vector<std::string> options;
    size_t bytes;
    // Chooses which outcome the test expects. With false the run must still exit with 0, but the
    // flash stays blank and the verify counts errors.
    bool takes;  // the chip programs at this voltage
};

class YarrowRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(YarrowRoundTrip, LoadEraseProgramVerifyReadSave) {
    const RoundTrip& p = GetParam();
    // Chip and options together name the directory, so two rows for the same chip, such as at89c52
    // with and without -5v, do not share a state file.
    std::string tag = p.chip;
    for (const std::string& o : p.options) tag += o;
    const std::string dir = all03test::temp_dir("yarrow_round_trip_" + tag);
    const std::string in = dir + "/flash.bin", state = dir + "/chip.state";
    const std::string image = pattern(p.bytes);
    write_file(in, image);

    std::vector<std::string> args = p.options;
    args.push_back(in);
    // The text typed after 3 is appended to the current file name, so the save goes to
    // flash.bin.out and leaves the input image as it was. R must come before it, because the save
    // writes what the read put in the buffer.
    const std::string keys = "2\n\n" + command('E') + command('P') + command('V') + command('R') + "3.out\n\n" + "q";
    Result r = yarrow(args, keys, std::string(p.chip) + ",state=" + state);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Readed " + std::to_string(p.bytes) + " bytes of data\n"));
    EXPECT_FALSE(has(r.out, "Timeout"));
    const std::string blank(p.bytes, '\xff');
    if (p.takes) {
        // Three separate views of the same bytes: yarrow's own verify, the file saved after the
        // read, and the simulator's state.
        EXPECT_TRUE(has(r.out, "\nErrors: 0\nOK\n"));
        EXPECT_EQ(difference(read_file(in + ".out"), image), "");
        EXPECT_EQ(difference(flash_of(state), image), "");
    } else {
        // Nothing programmed: every byte of the image that is not 0xFF differs.
        EXPECT_TRUE(has(r.out, "\nErrors: " + std::to_string(not_ff(image)) + "\nOK\n"));
        EXPECT_EQ(difference(read_file(in + ".out"), blank), "");
        EXPECT_EQ(difference(flash_of(state), blank), "");
    }
    // Holds in both branches: the length saved follows the selected model, even when the chip took
    // nothing.
    EXPECT_TRUE(has(r.out, "Writed " + std::to_string(p.bytes) + " bytes of data\n"));
}

// yarrow starts out as an 89C52 at 12 V, so the AT89C51 rows need -51 and the -5 parts need a 5 V
// option. The rows marked false pair a part with the wrong voltage on purpose.
INSTANTIATE_TEST_SUITE_P(
    ModelVariantVoltage, YarrowRoundTrip,
    ::testing::Values(RoundTrip{"at89c51", {"-51"}, 4096, true}, RoundTrip{"at89c52", {}, 8192, true},
                      RoundTrip{"at89c51-5", {"-51", "-5v"}, 4096, true},
                      RoundTrip{"at89c52-5", {"-5V"}, 8192, true},
                      RoundTrip{"at89c52", {"-5v"}, 8192, false},       // a 12 V part at 5 V
                      RoundTrip{"at89c51", {"-51", "-5v"}, 4096, false},
                      RoundTrip{"at89c52-5", {"-12v"}, 8192, false},    // a 5 V part at 12 V
                      RoundTrip{"at89c51", {"-51", "-l"}, 4096, true}),  // 10 ms pulses
    [](const ::testing::TestParamInfo<RoundTrip>& info) {
        // GoogleTest does not accept a dash in a parameter name, so at89c51-5 with -51 and -5v
        // becomes at89c51_5_51_5v. The result must also stay unique among the rows, which a new
        // row could break.
        std::string n = info.param.chip;
        for (const std::string& o : info.param.options) n += o;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(YarrowChip, FaultAddressPastTheFlashIsRefusedAtStart) {
    // The AT89C52 has 8 KB of flash: 1fff is its last address.
    EXPECT_EQ(yarrow({}, "q", "at89c52,busy=1fff,never=1fff").exit_code, 0);
    // 0x2000 is 8192, one past the last address, so these options sit exactly on the boundary that
    // 1fff passes above.
    for (const std::string option : {"busy=2000", "never=2000", "pulses=2000:2"})
        all03test::expect_past_the_memory("yarrow", "q", "at89c52", option, "2000",
                                          "the at89c52 has 8192 bytes (addresses 0 to 1fff)");
}

TEST(YarrowChip, LockBitsOneAndThreeThenTwoThenErase) {
    const std::string dir = all03test::temp_dir("yarrow_lock_bits");
    const std::string a = dir + "/a.bin", b = dir + "/b.bin", state = dir + "/chip.state";
    const std::string image_a = pattern(8192), image_b = pattern(8192, 777);
    write_file(a, image_a);
    write_file(b, image_b);
    // The three runs share this state file, so the flash and lock bits left by one run are what
    // the next one finds in the socket.
    const std::string sim = "at89c52,state=" + state;

    // Program A, then lock bits 1 and 3 (K: A and E), in that order.
    Result r = yarrow({a}, "2\n\n" + command('E') + command('P') + "kaeq\n" + command('I') + "q", sim);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "WRITING...\nWRITING LOCK BIT 1\nWRITING LOCK BIT 3\nOK\n"));
    sim::ChipState s = load_state(state);
    // A programmed lock bit reads 0 and an erased one 1, so {0, 1, 0} means bits 1 and 3 are set
    // and bit 2 is not.
    EXPECT_EQ((std::vector<long>{s.values["lb1"], s.values["lb2"], s.values["lb3"]}), (std::vector<long>{0, 1, 0}));

    // Programming B is refused; verify still reads A. Then lock bit 2, after
    // which a read gives 0x00 everywhere.
    int differ = 0;
    // Verify compares the loaded B with the A still in the chip, so its error count must be the
    // number of positions where the two differ. Had B been programmed even in part, the count
    // would drop.
    for (size_t i = 0; i < image_a.size(); ++i) differ += image_a[i] != image_b[i];
    // V has to come before lock bit 2 is written: afterwards the chip reads as 0x00 and the count
    // would no longer compare A with B.
    r = yarrow({b}, "2\n\n" + command('P') + command('V') + "kcq\n" + command('I') + command('R') + "3.out\n\nq", sim);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "\nErrors: " + std::to_string(differ) + "\nOK\n"));
    EXPECT_TRUE(has(r.out, "WRITING...\nWRITING LOCK BIT 2\nOK\n"));
    // The read gives zeros while the state file still holds A: lock bit 2 hides the flash but does
    // not change it.
    EXPECT_EQ(difference(read_file(b + ".out"), std::string(8192, '\0')), "");
    EXPECT_EQ(difference(flash_of(state), image_a), "");

    // Erase clears the flash and all three lock bits.
    r = yarrow({}, command('E') + command('B') + "q", sim);
    // The blank check reads through the chip, so it also shows that lock bit 2 is gone; with the
    // bit still set the bytes would read 0x00, not 0xFF.
    EXPECT_TRUE(has(r.out, "\nFlash is blank\nOK\n"));
    s = load_state(state);
    EXPECT_EQ((std::vector<long>{s.values["lb1"], s.values["lb2"], s.values["lb3"]}), (std::vector<long>{1, 1, 1}));
    EXPECT_EQ(difference(flash_of(state), std::string(8192, '\xff')), "");
}

TEST(YarrowChip, SignatureOfEachChipName) {
    const struct {
        const char* chip;
        const char* bytes;
    } cases[] = {
        {"at89c51", "Signature[0]=1e\nSignature[1]=51\nSignature[2]=ff\nOK\n"},
        {"at89c52", "Signature[0]=1e\nSignature[1]=52\nSignature[2]=ff\nOK\n"},
        {"at89c51-5", "Signature[0]=1e\nSignature[1]=51\nSignature[2]=05\nOK\n"},
        {"at89c52-5", "Signature[0]=1e\nSignature[1]=52\nSignature[2]=05\nOK\n"},
    };
    for (const auto& c : cases) {
        // No -51 is given for the AT89C51 parts: the signature must come out right under the
        // default model too. The third byte tells the 12 V parts (ff) from the 5 V ones (05).
        Result r = yarrow({}, command('S') + "q", c.chip);
        EXPECT_EQ(r.exit_code, 0) << c.chip;
        EXPECT_TRUE(has(r.out, std::string("READING...\n") + c.bytes)) << c.chip;
    }
}

// Every register write in a port trace, in order.
std::vector<all03test::WireDecoder::Write> register_writes(const std::string& trace) {
    // Takes the text of a trace, not its path, so callers pass it through read_file first.
    all03test::WireDecoder wire;
    wire.read_trace(trace);
    return wire.writes;
}

TEST(YarrowChip, WriteTimeOutStopsThePassAndSwitchesVhhOffBeforeTheReset) {
    const std::string dir = all03test::temp_dir("yarrow_time_out");
    const std::string in = dir + "/flash.bin", trace = dir + "/run.trace";
    std::string image(8192, '\xff');
    // The one byte that needs programming. The 0xFF bytes before it get no pulse, which is why a
    // single pulse is expected below.
    image[0x0123] = '\0';
    write_file(in, image);
    Result r = yarrow({in}, "2\n\n" + command('P') + "q", "at89c52,wtime=never,start=30000,trace=" + trace);
    // A time-out does not end the program: it reports the address, returns to the menu and leaves
    // normally on q.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Address: 0123\r" + err + "Timeout in writing flash at address 0123!\n\nOK\n"));
    EXPECT_FALSE(has(r.out, "Address: 0124"));

    // ALE/PROG is pin 30 (register 0xE3, bit 5), VHH on EA/VPP pin 31
    // (register 0xF3, bit 6), VCC on pin 40 (register 0xED, bit 0). The
    // programmer's reset begins with the VOP switches (0xE8).
    const std::vector<all03test::WireDecoder::Write> w = register_writes(read_file(trace));
    // The positions are indexes into the list of writes, with -1 for not seen yet. prog holds the
    // last level, so that a fall is counted once however often the register is rewritten.
    int pulses = 0, prog = 0, vcc = 0, vhh_on = -1, vhh_off = -1, reset = -1;
    for (size_t i = 0; i < w.size(); ++i) {
        const int at = static_cast<int>(i);
        if (w[i].id == 0xed) vcc = w[i].value & 0x01;
        if (w[i].id == 0xe3) {
            const int level = (w[i].value >> 5) & 1;
            // Falls while VCC is off are not programming pulses and are left out.
            if (vcc && prog && !level) ++pulses;
            prog = level;
        }
        if (w[i].id == 0xf3 && (w[i].value & 0x40)) vhh_on = at;
        if (vhh_on >= 0 && w[i].id == 0xf3 && !(w[i].value & 0x40) && vhh_off < 0) vhh_off = at;
        // Writes to 0xE8 before VHH came on belong to the set-up, so the search for the reset
        // starts after it.
        if (vhh_on >= 0 && w[i].id == 0xe8 && reset < 0) reset = at;
    }
    EXPECT_EQ(pulses, 1) << "no pulse after the time-out";
    // These must stop the test: a vhh_off still at -1 would satisfy the order check below without
    // VHH ever having gone off.
    ASSERT_GE(vhh_on, 0);
    ASSERT_GE(vhh_off, 0);
    ASSERT_GE(reset, 0);
    EXPECT_LT(vhh_off, reset) << "VHH off EA/VPP before the programmer's reset";
}

// The PROG pulses that VHH on EA/VPP frames, from a port trace: ALE/PROG
// is pin 30 (register 0xE3, bit 5), VHH on pin 31 register 0xF3, bit 6.
struct VppFrame {
    // Times are virtual nanoseconds. off, and the second half of a pulse, stay 0 until the
    // matching edge is seen.
    uint64_t on = 0, off = 0;
    std::vector<std::pair<uint64_t, uint64_t>> pulses;  // PROG fall, rise
};

std::vector<VppFrame> vpp_frames(const std::vector<all03test::WireDecoder::Write>& w) {
    std::vector<VppFrame> frames;
    bool vhh = false;
    int prog = 0;
    for (const all03test::WireDecoder::Write& x : w) {
        // Acts on a change of bit 6, not on each write to 0xF3, so rewriting the same value does
        // not split a frame. VHH can go off only after a frame was opened, so back() exists.
        if (x.id == 0xf3 && ((x.value & 0x40) != 0) != vhh) {
            vhh = !vhh;
            if (vhh) frames.push_back({x.ns, 0, {}});
            else frames.back().off = x.ns;
        }
        if (x.id == 0xe3) {
            const int level = (x.value >> 5) & 1;
            if (vhh && prog && !level) frames.back().pulses.push_back({x.ns, 0});
            // A rise with no fall inside this frame is ignored, as when PROG was already low as
            // VHH came on.
            if (vhh && !prog && level && !frames.back().pulses.empty()) frames.back().pulses.back().second = x.ns;
            prog = level;
        }
    }
    return frames;
}

TEST(YarrowChip, WaitsMeetTheDatasheetWithTheDelayLoopTwoPercentShort) {
    const std::string dir = all03test::temp_dir("yarrow_skew");
    const std::string in = dir + "/flash.bin", state = dir + "/chip.state", trace = dir + "/run.trace";
    std::string image(8192, '\xff');
    // Masking with 0x7f gives 0x00, 0x23 and 0x7f. None is 0xFF, so each of the three addresses
    // costs one PROG pulse.
    for (size_t a : {0x0000, 0x0123, 0x1fff}) image[a] = static_cast<char>(a & 0x7f);
    write_file(in, image);
    // Erase, program, verify, then lock bits 1, 2 and 3.
    Result r = yarrow({in}, "2\n\n" + command('E') + command('P') + command('V') + "kaceq\n" + command('I') + "q",
                      "at89c52,start=0,skew=0.98,state=" + state + ",trace=" + trace);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "\nErrors: 0\nOK\n"));
    const std::string t = read_file(trace);
    EXPECT_FALSE(has(t, " fault ")) << "the chip refused nothing";
    // The state file is compared, since lock bit 2 is set by now and a read through the chip would
    // give zeros.
    EXPECT_EQ(difference(flash_of(state), image), "");
    sim::ChipState s = load_state(state);
    EXPECT_EQ((std::vector<long>{s.values["lb1"], s.values["lb2"], s.values["lb3"]}), (std::vector<long>{0, 0, 0}));

    const std::vector<VppFrame> frames = vpp_frames(register_writes(t));
    // Four operations ran but three frames are expected: verify reads without VHH on EA/VPP. The
    // frame and pulse counts must hold before the indexing and front() and back() below.
    ASSERT_EQ(frames.size(), 3u) << "erase, program, lock bits";
    ASSERT_EQ(frames[0].pulses.size(), 1u);
    ASSERT_EQ(frames[1].pulses.size(), 3u);
    ASSERT_EQ(frames[2].pulses.size(), 3u);
    const uint64_t erase = frames[0].pulses[0].second - frames[0].pulses[0].first;
    // At skew 0.98 a wait of exactly 10 ms would last 9.8 ms and fail here; the program has to ask
    // for about 10.21 ms or more.
    EXPECT_GE(erase, 10 * ms) << "the erase pulse";
    const char* names[] = {"erase", "program", "lock bits"};
    for (size_t i = 0; i < frames.size(); ++i) {
        const VppFrame& f = frames[i];
        // Setup runs from VHH on to the first PROG fall, hold from the last rise to VHH off. The
        // gaps between pulses are not checked.
        const uint64_t setup = f.pulses.front().first - f.on, hold = f.off - f.pulses.back().second;
        EXPECT_GE(setup, 10 * us) << names[i] << ": tSHGL";
        EXPECT_GE(hold, 10 * us) << names[i] << ": tGHSL";
        std::printf("%s: VPP %.3f us before PROG falls, %.3f us after it rises\n", names[i], setup / 1e3, hold / 1e3);
    }
    std::printf("erase pulse: %.3f ms\n", erase / 1e6);
}

}  // namespace
