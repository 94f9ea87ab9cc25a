// The timer check, the chronometer screen, the file-name prompt, image
// load and save, and the hexadecimal reader.
#include "all03ft.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "keys.h"
#include "run_program.h"
#include "sleep.h"
#include "test_backend.h"

namespace {

using libtest::captured_stdout;

const std::string enter = "\r", esc = "\x1b", bs = "\b";
const std::string prompt = "ENTER FILE NAME:  ";

// Puts a scripted backend and a key script behind the library for one test. The platform reaches
// both through pointers into this fixture, so TearDown has to unhook them before the members are
// destroyed.
class Lib : public testing::Test {
protected:
    void SetUp() override { platform::use_backend(&backend); }
    void TearDown() override {
        platform::use_key_source(nullptr);
        platform::use_backend(nullptr);
    }
    libtest::ScriptBackend backend;
    libtest::KeyScript keys;
};

// ---- Timer check and chronometer ----

TEST_F(Lib, TimerCheckRefusesWhenUncalibrated) {
    // The calibration value outlives a test, so it is forced to 0 here and not assumed from an
    // earlier state.
    libtest::uncalibrate(backend);
    testing::internal::CaptureStdout();
    EXPECT_EQ(test_if_timer(), 1);
    EXPECT_EQ(captured_stdout(), "\n\a* ALL03 Error - Timing not OK!\n");

    // The two passes of 3 ticks are too short to count; the third gives 4096 / (51 * 54.94) =
    // 1.46, cut to 1.
    libtest::calibrate(backend, {3, 3, 51});  // 4096 steps in 51 ticks: one_ms 1
    ASSERT_EQ(get_one_ms(), 1u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(test_if_timer(), 0);
    EXPECT_EQ(captured_stdout(), "");
}

TEST_F(Lib, ChronometerDoesNothingWhenUncalibrated) {
    libtest::uncalibrate(backend);
    keys.use(enter);
    testing::internal::CaptureStdout();
    test();
    EXPECT_EQ(captured_stdout(), "");
    // The Enter is still unread, so test() returned before its first wait for a key.
    EXPECT_EQ(keys.remaining(), 1u);
    EXPECT_EQ(backend.tick_reads, 0);
}

// At one step per millisecond the delay is exactly 30000 steps, while the two scripted ticks alone
// decide the printed times. Seconds are ticks / 18.2: 1000 gives 54.945055 and 1550 gives
// 85.164835, so 30.219780 s elapse and the error is 0.21978 / 30, or 0.7 %.
TEST_F(Lib, ChronometerTimesThirtySecondsOfDelay) {
    struct Case {
        int32_t start, end;
        const char* lines;
    };
    const Case cases[] = {
        {1000, 1550,
         "* Start:   54.945055s\n* End:     85.164835s\n* Elapsed: 30.219780s\n* Error:   0.7%\n"},
        {1092000, 1092546,  // 546 ticks: 30 s
         "* Start:   60000.000000s\n* End:     60030.000000s\n* Elapsed: 30.000000s\n* Error:   0.0%\n"},
        {1092000, 1092545,
         "* Start:   60000.000000s\n* End:     60029.945055s\n* Elapsed: 29.945055s\n* Error:   -0.2%\n"},
        {0x1800a0, 0x200,  // across midnight: negative
         "* Start:   86429.890110s\n* End:     28.131868s\n* Elapsed: -86401.758242s\n* Error:   -288105.9%\n"},
    };
    for (const Case& c : cases) {
        libtest::calibrate(backend, {3, 3, 51});  // one_ms 1
        // Calibration fills and reads this same script, so the two readings go in after it. Its
        // six reads leave next_tick at 6; without the rewind both reads would return the last
        // value and the elapsed time would be 0.
        backend.tick_script = {c.start, c.end};
        backend.next_tick = 0;
        // Everything before Enter must be dropped, including the two-part key, whose zero byte is
        // appended by count because a literal would end at it. There is one Enter, so a second
        // wait would run out of keys and end the program.
        keys.use(std::string("x").append(1, '\0') + "\x4b" + esc + "q" + enter);
        testing::internal::CaptureStdout();
        test();
        std::string expected = std::string("\x1b[2J\x1b[H*** TIMING TEST 30000 ms ***\n\n> START CHRONO and press <ENTER>!\n") +
                               "* TESTING...\n" + c.lines + "> STOP CHRONO!\nOK\n";
        EXPECT_EQ(captured_stdout(), expected);
        EXPECT_EQ(backend.steps, 30000u);  // 30000 ms of one step each
        EXPECT_EQ(backend.tick_reads, 2);
    }
}

// ---- File-name prompt ----

TEST_F(Lib, FileNamePromptEditsAt18OnRow3AndEndsTheLine) {
    char name[256] = "flash90.bin";
    // The cursor starts behind the last character, so three Backspaces remove "bin".
    keys.use(bs + bs + bs + "hex" + enter);
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_file_name(prompt.c_str(), name), 13);
    std::string out = captured_stdout();
    EXPECT_STREQ(name, "flash90.hex");
    // Searching backwards from position 0 can match at the start alone, so this is a starts-with
    // check. The prompt is 18 characters long, which puts the field at column 18.
    EXPECT_EQ(out.rfind("\x1b[3;0HENTER FILE NAME:  \x1b[3;18Hflash90.bin", 0), 0u);
    // The closing cursor move is 7 bytes and the newline 1; column 29 is 18 plus the 11 characters
    // of the new name.
    EXPECT_EQ(out.substr(out.size() - 8), "\x1b[3;29H\n");

    keys.use("zzz" + esc);
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_file_name(prompt.c_str(), name), 27);
    out = captured_stdout();
    EXPECT_STREQ(name, "flash90.hex");
    EXPECT_EQ(out.back(), '\n');
}

// ---- Image files ----

class ImageFiles : public Lib {
protected:
    // This override replaces the base version, so Lib::SetUp has to be called here or no backend
    // would be installed.
    void SetUp() override {
        Lib::SetUp();
        dir = all03test::temp_dir(testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // Sets name to path, then runs the load with Enter as the only key.
    std::string load(const std::string& path, unsigned size, const std::string& script = enter) {
        set_name(path);
        // 0x5a differs from the 0xff fill passed below, so a test can tell untouched bytes from
        // filled ones.
        image.assign(size, 0x5a);
        keys.use(script);
        testing::internal::CaptureStdout();
        read_file_to_buf(prompt.c_str(), name, image.data(), size, 0xff);
        return after_prompt(captured_stdout());
    }
    std::string save(const std::string& path, const std::vector<unsigned char>& data,
                     const std::string& script = enter) {
        set_name(path);
        keys.use(script);
        testing::internal::CaptureStdout();
        write_buf_to_file(prompt.c_str(), name, data.data(), static_cast<unsigned>(data.size()));
        return after_prompt(captured_stdout());
    }
    // Kept as a void function because ASSERT_LT needs one, while load and save return strings. The
    // strict bound leaves room for the terminator, so a path has at most 255 characters.
    void set_name(const std::string& path) {
        ASSERT_LT(path.size(), sizeof name);
        std::strcpy(name, path.c_str());
    }
    // What follows the field editor: everything after its closing "\n".
    static std::string after_prompt(const std::string& out) {
        // The editor moves the cursor by escape sequences, so the first newline is the one that
        // ends the prompt. The marker text keeps a missing newline from passing as empty output.
        size_t nl = out.find('\n');
        return nl == std::string::npos ? "<no prompt end>" : out.substr(nl + 1);
    }
    bool all(unsigned from, unsigned to, unsigned char v) const {
        for (unsigned i = from; i < to; i++)
            if (image[i] != v) return false;
        return true;
    }
    // Gives 3, 10, 17 and so on, modulo 256. As 7 is odd, values repeat only after 256 bytes, so a
    // shifted byte shows. A short pattern is the beginning of a longer one, which the load cases
    // rely on.
    static std::vector<unsigned char> pattern(unsigned n) {
        std::vector<unsigned char> v(n);
        for (unsigned i = 0; i < n; i++) v[i] = static_cast<unsigned char>(i * 7 + 3);
        return v;
    }
    static std::string bytes(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

    std::string dir;
    char name[256] = "";
    std::vector<unsigned char> image;
};

TEST_F(ImageFiles, EscLeavesImageNameAndDiskAlone) {
    const std::string path = dir + "/img.bin";
    // A letter is typed before Esc so that an edit leaking into the name would show.
    EXPECT_EQ(load(path, 64, "x" + esc), "");
    EXPECT_TRUE(all(0, 64, 0x5a));
    EXPECT_EQ(std::string(name), path);

    EXPECT_EQ(save(path, pattern(64), "x" + esc), "");
    EXPECT_FALSE(all03test::file_exists(path));
    EXPECT_FALSE(all03test::file_exists(path + "x"));
    EXPECT_EQ(std::string(name), path);
}

TEST_F(ImageFiles, LoadFillsAndReadsUpToTheSize) {
    struct Case {
        const char* what;
        int file_size;  // -1: no file
        unsigned size;
        std::string out;
        unsigned read;
    };
    const std::string missing = dir + "/img.bin";
    const Case cases[] = {
        {"missing", -1, 512, "Reading from disk...\nError opening file (" + missing + ")!\n", 0},
        {"empty", 0, 512, "Reading from disk...\nReaded 0 bytes of data\n", 0},
        {"short", 100, 512, "Reading from disk...\nReaded 100 bytes of data\n", 100},
        {"exact", 512, 512, "Reading from disk...\nReaded 512 bytes of data\n", 512},
        {"long", 3000, 512, "Reading from disk...\nReaded 512 bytes of data\n", 512},
    };
    for (const Case& c : cases) {
        // The cases share one path, so the previous file has to go before the next case.
        std::remove(missing.c_str());
        if (c.file_size >= 0) all03test::write_file(missing, bytes(pattern(static_cast<unsigned>(c.file_size))));
        EXPECT_EQ(load(missing, c.size), c.out) << c.what;
        // Expected are the bytes read, then the fill: "short" has 100 pattern bytes and 412 of
        // 0xff, "long" has 512 pattern bytes and no fill.
        std::vector<unsigned char> expected = pattern(c.read);
        expected.resize(c.size, 0xff);
        EXPECT_EQ(image, expected) << c.what;
    }
}

TEST_F(ImageFiles, LoadOfANameThatOpensButCannotBeReadIsAnError) {
    // A folder opens for reading on Linux, but reading it fails.
    EXPECT_EQ(load(dir, 64), "Reading from disk...\nError reading file (" + dir + ")!\n");
    // The fill comes before the read, so a failed read leaves 0xff and not the old contents.
    EXPECT_TRUE(all(0, 64, 0xff));
}

TEST_F(ImageFiles, LoadTakesTheEditedName) {
    all03test::write_file(dir + "/b.bin", "\x01\x02");
    // Home, then 100 times Del, empties the field. Del at the end of the text does nothing, so the
    // count just has to reach the length of the old path.
    std::string retype = libtest::two_part(0x47);
    for (int i = 0; i < 100; i++) retype += libtest::two_part(0x53);
    EXPECT_EQ(load(dir + "/a.bin", 4, retype + dir + "/b.bin" + enter),
              "Reading from disk...\nReaded 2 bytes of data\n");
    EXPECT_EQ(std::string(name), dir + "/b.bin");
    EXPECT_EQ(image, (std::vector<unsigned char>{1, 2, 0xff, 0xff}));
}

TEST_F(ImageFiles, SaveWritesExactlyTheSize) {
    const std::string path = dir + "/img.bin";
    // A word image, low byte first: word 0 is 0x940C.
    EXPECT_EQ(save(path, {0x0c, 0x94, 0xff, 0xcf}), "Writing to disk...\nWrited 4 bytes of data\n");
    EXPECT_EQ(all03test::read_file(path), std::string("\x0c\x94\xff\xcf", 4));

    // The old file is longer than the new image, so bytes left behind by a save that did not
    // truncate would show.
    all03test::write_file(path, std::string(5000, '\x11'));
    EXPECT_EQ(save(path, pattern(512)), "Writing to disk...\nWrited 512 bytes of data\n");
    EXPECT_EQ(all03test::read_file(path), bytes(pattern(512)));  // cut to 512

    // A save of no bytes still opens the file and empties it.
    EXPECT_EQ(save(path, {}), "Writing to disk...\nWrited 0 bytes of data\n");
    EXPECT_EQ(all03test::read_file(path), "");
}

TEST_F(ImageFiles, SaveThatCannotOpenSaysSo) {
    const std::string path = dir + "/no/such/dir/img.bin";
    EXPECT_EQ(save(path, pattern(16)), "Writing to disk...\nError opening file (" + path + ")!\n");
    EXPECT_EQ(save(dir, pattern(16)), "Writing to disk...\nError opening file (" + dir + ")!\n");
}

TEST_F(ImageFiles, SaveToAFullDiskIsAnErrorNotACount) {
    // Small images fail only at the flush, large ones already in fwrite.
    for (unsigned size : {1u, 512u, 65536u, 262144u}) {
        // On Linux every write to /dev/full fails for lack of space, so the count may be printed
        // only once the flush has succeeded.
        EXPECT_EQ(save("/dev/full", pattern(size)), "Writing to disk...\nError writing file (/dev/full)!\n") << size;
    }
}

TEST_F(ImageFiles, SavedImageLoadsBack) {
    const std::string path = dir + "/round.bin";
    save(path, pattern(8192));
    EXPECT_EQ(load(path, 8192), "Reading from disk...\nReaded 8192 bytes of data\n");
    EXPECT_EQ(image, pattern(8192));
}

// ---- Hexadecimal numbers ----

TEST(ScanHex, ReadsAsPercentXAndKeepsTheLow16Bits) {
    struct Case {
        const char* text;
        unsigned value;
    };
    // Two traces: "-ffff" is 2^32 - 0xffff = 0xffff0001, whose low half is 1. "-123456789" first
    // wraps to 0x23456789, negates to 0xdcba9877 and keeps 0x9877.
    const Case cases[] = {
        {"300", 0x300}, {"2e0", 0x2e0}, {"2E0", 0x2e0}, {"102e0", 0x2e0}, {" 0x2A0", 0x2a0},
        {"\t 0X2f0", 0x2f0}, {"\n\v\f\r12", 0x12}, {"0", 0}, {"ffff", 0xffff}, {"10000", 0},
        {"2e0xyz", 0x2e0}, {"300zz", 0x300}, {"0x0x2", 0}, {"00000000000000000000000000002a0", 0x2a0},
        // A sign, before the prefix: minus negates modulo 2^32.
        {"+300", 0x300}, {"+0x2a0", 0x2a0}, {"-1", 0xffff}, {"-0x10", 0xfff0}, {" -300", 0xfd00},
        {"-0", 0}, {"-10000", 0}, {"-ffff", 1},
        // Longer than an unsigned int: the number wraps modulo 2^32.
        {"fffffffff", 0xffff}, {"123456789abcdef0123456789abcde", 0xbcde}, {"-123456789", 0x9877},
    };
    for (const Case& c : cases) {
        unsigned v = 0xdead;
        EXPECT_EQ(scan_hex(c.text, &v), 1) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(ScanHex, NoDigitLeavesTheValue) {
    // A prefix with no digit behind it is no number; nor is a sign on its
    // own, two signs, or a blank between sign and digits.
    for (const char* text : {"", "   ", "xyz", "zz", "0x", "0X", " 0xg", "0xx", "-", "+", "-0x", "+0X", "--1", "+-1",
                             "- 1", "-x1", "g0", "x2e0"}) {
        unsigned v = 0xdead;
        EXPECT_EQ(scan_hex(text, &v), 0) << "'" << text << "'";
        EXPECT_EQ(v, 0xdeadu) << "'" << text << "'";
    }
    // A null text counts as no number and leaves the value alone too.
    unsigned v = 7;
    EXPECT_EQ(scan_hex(nullptr, &v), 0);
    EXPECT_EQ(v, 7u);
}

}  // namespace
