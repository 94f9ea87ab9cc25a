// The built program chervil, run as a user would: keys on standard input
// and the simulated card chosen through ALL03_SIM.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chip_state.h"
#include "run_program.h"
#include "trace_timing.h"
#include "wire_decoder.h"

namespace {

using all03test::count;
using Result = all03test::Run;

const std::string cls = "\x1b[2J\x1b[H";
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
TEST(ChervilProgram, FaultAddressPastTheEpromIsRefusedAtStart) {
    // A 27256 holds 32 KB: 7fff is its last address, 8000 lies past it.
    Result ok = chervil({}, "q", "27256,never=7fff,pulses=0:2");
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    for (const std::string option : {"never=8000", "pulses=8000:3", "never=10/8000"})
        all03test::expect_past_the_memory("chervil", "P\n\nq", "27256", option, "8000",
                                          "the 27256 has 32768 bytes (addresses 0 to 7fff)");
}

TEST(ChervilProgram, ChipDamagedInAnEarlierRunSaysSoAtStart) {
    const std::string dir = all03test::temp_dir("chervil_damaged");
    const std::string state = dir + "/eprom.sim";
    ASSERT_EQ(chervil({}, "q", "27256,state=" + state).exit_code, 0);
    // As an earlier run leaves it after a supply beyond the ratings.
    std::string text = all03test::read_file(state);
    const size_t at = text.find("value damaged 0\n");
    ASSERT_NE(at, std::string::npos) << text.substr(0, 200);
    text.replace(at, 16, "value damaged 1\n");
    all03test::write_file(state, text);

    Result r = all03test::run(all03test::program("chervil"), {}, "B\n\nq", {{"ALL03_SIM", "27256,state=" + state}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "all03 simulator: the chip in " + state + " is damaged (from an earlier run); delete " + state +
                         " for a new chip\n");
    EXPECT_TRUE(has(r.out, "\nEprom is blank!\nOK\n")) << "it reads as blank, hence the line";
}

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

// ---------------------------------------------------------- with the chip

struct Type {
    const char* sim;
    const char* select;  // keys of the model menu
    size_t bytes;
    const char* signature;
};
const Type types[] = {
    {"27256", "TAq\n", 32768, "Signature[0]=1e\nSignature[1]=8c\nOK\n"},
    {"27c512a", "TBq\n", 65536, "Signature[0]=1e\nSignature[1]=0d\nOK\n"},
};

class ChervilChip : public ::testing::Test {
protected:
    void SetUp() override {
        dir = all03test::temp_dir(std::string("chervil_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    std::string state_of(const Type& t) const { return dir + "/" + t.sim + ".sim"; }
    std::string sim(const Type& t, const std::string& extra = "") const {
        return std::string(t.sim) + ",state=" + state_of(t) + extra;
    }
    std::string chip_memory(const Type& t) const {
        sim::ChipState s;
        std::string error;
        EXPECT_TRUE(s.load(state_of(t), error)) << error;
        const std::vector<uint8_t>& m = s.memories["eprom"];
        return std::string(m.begin(), m.end());
    }
    std::string dir;
};

// 64 KB with every byte value and runs of 0xFF (erased bytes get no pulse).
std::string image_64k() {
    std::string image(65536, '\xff');
    for (size_t a = 0; a < image.size(); ++a)
        if ((a / 64) % 3 != 0) image[a] = static_cast<char>((a * 37 + a / 256) & 0xff);
    return image;
}

// The text after the last occurrence of `title`.
std::string after_last(const std::string& out, const std::string& title) {
    size_t at = out.rfind(title);
    return at == std::string::npos ? std::string() : out.substr(at);
}

// Load (a 64 KB file: the type's part of it), blank check, program,
// verify, blank check again, read back, save and compare; the signature.
TEST_F(ChervilChip, RoundTripOfBothTypes) {
    const std::string image = image_64k();
    const std::string in = dir + "/image.bin";
    all03test::write_file(in, image);
    for (const Type& t : types) {
        const std::string part = image.substr(0, t.bytes);
        long programmed = 0;
        for (char c : part) programmed += c != '\xff';
        const std::string keys = std::string(t.select) +
                                 "2\n\n"       // load the file named on the command line
                                 "B\n\n"       // blank
                                 "P\n\n"       // program
                                 "V\n\n"       // verify
                                 "B\n\n"       // not blank any more
                                 "R\n\n"       // read back into the image
                                 "3.back\n\n"  // save it as image.bin.back
                                 "S\n\n"
                                 "q";
        Result r = chervil({in}, keys, sim(t));
        ASSERT_EQ(r.exit_code, 0) << t.sim << r.err;
        EXPECT_TRUE(has(r.out, "Readed " + std::to_string(t.bytes) + " bytes of data\n")) << t.sim;
        const size_t first_blank = r.out.find("*** BLANK CHECK");
        ASSERT_NE(first_blank, std::string::npos);
        EXPECT_TRUE(has(r.out.substr(first_blank, r.out.find("*** WRITE MEMORY") - first_blank),
                        "\nEprom is blank!\nOK\n"))
            << t.sim;
        EXPECT_FALSE(has(r.out, "Programming failure")) << t.sim;
        EXPECT_TRUE(has(after_last(r.out, "*** VERIFY"), "\nNo errors!\nOK\n")) << t.sim;
        EXPECT_TRUE(has(after_last(r.out, "*** BLANK CHECK"),
                        "\nEprom not blank - " + std::to_string(programmed) + " errors!\nOK\n"))
            << t.sim;
        EXPECT_TRUE(has(after_last(r.out, "*** READ SIGNATURE"), t.signature)) << t.sim;
        EXPECT_TRUE(has(r.out, "Writed " + std::to_string(t.bytes) + " bytes of data\n")) << t.sim;
        EXPECT_EQ(all03test::read_file(in + ".back"), part) << t.sim;
        EXPECT_EQ(chip_memory(t), part) << t.sim;
    }
}

// A 32 KB image on a 27C512A: the load fills the rest of the type's 64 KB
// with 0xFF, which programming skips, so the upper half stays blank.
TEST_F(ChervilChip, ShortImageOnThe27C512A) {
    const Type& t = types[1];
    const std::string image = image_64k().substr(0, 32768);
    const std::string in = dir + "/short.bin";
    all03test::write_file(in, image);
    Result r = chervil({in}, "2\n\nP\n\nV\n\n3.back\n\nq", sim(t));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Readed 32768 bytes of data\n"));
    const size_t write = r.out.find("*** WRITE MEMORY");
    ASSERT_NE(write, std::string::npos);
    const std::string programming = r.out.substr(write, r.out.find("*** VERIFY") - write);
    EXPECT_TRUE(has(programming, "Address: 7fff\r\nOK\n")) << "the last byte programmed is 7fff";
    EXPECT_FALSE(has(programming, "Address: 8000")) << "no pulse for the filled half";
    EXPECT_TRUE(has(after_last(r.out, "*** VERIFY"), "\nNo errors!\nOK\n"));
    const std::string whole = image + std::string(32768, '\xff');
    EXPECT_EQ(chip_memory(t), whole);
    EXPECT_EQ(all03test::read_file(in + ".back"), whole);
}

// A chip programmed once keeps its bytes; programming over them only
// clears bits, which verify shows.
TEST_F(ChervilChip, ProgrammingOverAProgrammedChip) {
    const Type& t = types[1];
    const std::string a = dir + "/a.bin", b = dir + "/b.bin";
    all03test::write_file(a, std::string(65536, '\x0f'));
    all03test::write_file(b, std::string(65536, '\xf0'));
    Result r = chervil({a}, "2\n\nP\n\nq", sim(t));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(chip_memory(t), std::string(65536, '\x0f'));
    r = chervil({b}, "2\n\nP\n\nV\n\nq", sim(t));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // 0xF0 over 0x0F: the first byte cannot read back; programming stops there.
    EXPECT_TRUE(has(r.out, "Address: 0000\rProgramming failure at address 0000\n\nOK\n")) << r.out.substr(0, 2000);
    EXPECT_TRUE(has(after_last(r.out, "*** VERIFY"), "\nCounted 65536 errors!\nOK\n"));
    EXPECT_EQ(chip_memory(t), std::string(1, '\x00') + std::string(65535, '\x0f'));
}

// Without the speed test, a programmed chip still reads, blank-checks,
// verifies and gives its signature; programming prints only the timing
// error.
TEST_F(ChervilChip, SkippedSpeedTestStillReads) {
    for (const Type& t : types) {
        std::string image = image_64k().substr(0, t.bytes);
        sim::ChipState s;
        s.chip = t.sim;
        s.values["damaged"] = 0;
        s.memories["eprom"] = std::vector<uint8_t>(image.begin(), image.end());
        std::string error;
        ASSERT_TRUE(s.save(state_of(t), error)) << error;
        const std::string out_file = dir + "/read.bin";
        const std::string keys = std::string(t.select) + "P\nR\n\nV\n\nB\n\nS\n\n3\n\nq";
        Result r = chervil({"-s", out_file}, keys, sim(t));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(has(r.out, "Enter command: P\n" + cls + timing_error + "Press <ENTER>\n")) << t.sim;
        EXPECT_FALSE(has(r.out, "*** WRITE MEMORY")) << t.sim;
        EXPECT_TRUE(has(after_last(r.out, "*** VERIFY"), "\nNo errors!\nOK\n")) << t.sim;
        EXPECT_TRUE(has(after_last(r.out, "*** BLANK CHECK"), "\nEprom not blank - ")) << t.sim;
        EXPECT_TRUE(has(r.out, t.signature)) << t.sim;
        EXPECT_EQ(all03test::read_file(out_file), image) << t.sim;
    }
}

// The programming pulses in a port trace, in virtual ns each: the times VPP
// was on with CE# low (socket pin 26), with OE# high (pin 28) as well on the
// 27256. VPP is the VOP switch of socket pin 7 on the 27256, of pin 28 on
// the 27C512A.
std::vector<uint64_t> program_pulses(const std::string& trace_path, bool is_27256) {
    using namespace all03test;
    WireDecoder wire;
    wire.read_trace(read_file(trace_path));
    const SocketState pulse = is_27256 ? SocketState{vop_on(7), pin_low(26), pin_high(28)}
                                       : SocketState{vop_on(28), pin_low(26)};
    return spans(wire, width(pulse));
}

// The programming pulses in a trace of the card's ports (base 0x2E0), in
// virtual ns each: the times VPP was on with CE# low (socket pin 26, latch
// 0xE3 bit 1), with OE# high (pin 28, bit 3) as well on the 27256. VPP is
// the VOP switch of socket pin 7 (register 0xE8 bit 6) on the 27256, of
// pin 28 (register 0xEB bit 3) on the 27C512A.
// With the delay loop calibrated 2 % short or long, every pulse still lies
// inside the type's tPW window, so each byte takes the pulses its pulses=
// gives: on the 27256 16 bytes, two of them needing 3 and 5, take 22
// pulses and 16 over-program pulses of 3 ms for each; the 27C512A the 22.
TEST_F(ChervilChip, BytesTakeTheirPulsesWithTheLoopTwoPercentOff) {
    std::string image;
    for (int a = 0; a < 16; ++a) image += static_cast<char>(a * 17 + 1);
    const std::string in = dir + "/16.bin";
    all03test::write_file(in, image);
    for (const Type& t : types) {
        const bool is_27256 = std::string(t.sim) == "27256";
        for (const char* skew : {"0.98", "1.02"}) {
            SCOPED_TRACE(std::string(t.sim) + ", skew=" + skew);
            std::remove(state_of(t).c_str());
            const std::string trace = dir + "/trace";
            Result r = chervil({in}, std::string(t.select) + "2\n\nP\n\nV\n\nq",
                               sim(t, std::string(",pulses=3:3/7:5,start=0,skew=") + skew + ",trace=" + trace));
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_FALSE(has(r.out, "Programming failure"));
            EXPECT_TRUE(has(after_last(r.out, "*** VERIFY"), "\nNo errors!\nOK\n"));
            const std::vector<uint64_t> pulses = program_pulses(trace, is_27256);
            const double tpw = is_27256 ? 1e6 : 1e5;
            std::vector<int> over;  // over-program pulses, in tPW
            int short_pulses = 0;
            for (uint64_t ns : pulses) {
                if (ns > 1.5 * tpw)
                    over.push_back(static_cast<int>(ns / tpw / 3.0 + 0.5));
                else
                    ++short_pulses;
            }
            EXPECT_EQ(short_pulses, 16 + 2 + 4);
            if (is_27256) {
                std::vector<int> want(16, 1);
                want[3] = 3;
                want[7] = 5;
                EXPECT_EQ(over, want) << "3 ms over-program for each pulse a byte took";
            } else {
                EXPECT_TRUE(over.empty());
            }
        }
    }
}

// A 27C512A with the 27256 selected: a read puts the 27256's VPP, at the
// VCC level, on the 27C512A's A15 and the programmer's reset takes VCC off
// a register write before it, which harms no chip; programming puts 12.5 V
// on A15 and damages it.
TEST_F(ChervilChip, WrongTypeSelectedReadsWithoutHarmButProgrammingDamages) {
    const Type& t = types[1];
    const std::string in = dir + "/one.bin";
    all03test::write_file(in, std::string(1, '\x00'));
    Result r = chervil({in}, std::string(types[0].select) + "R\n\nB\n\nq", sim(t));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(all03test::load_state(state_of(t)).values["damaged"], 0) << "a read, a blank check";
    r = all03test::run(all03test::program("chervil"), {in}, std::string(types[0].select) + "2\n\nP\n\nq",
                       {{"ALL03_SIM", sim(t)}}, 120);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "damaged")) << r.err;
    EXPECT_EQ(all03test::load_state(state_of(t)).values["damaged"], 1) << "12.5 V on A15";
}

}  // namespace
