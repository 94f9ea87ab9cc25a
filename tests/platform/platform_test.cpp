// The platform layer: the ALL03_SIM setting, keys from a terminal-like
// stream, and the shutdown on end of input.
#include "platform.h"
#include "sim_backend.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using platform::SimSetting;

TEST(SimSetting, AcceptsChipAndOptions) {
    SimSetting s;
    std::string error;
    ASSERT_TRUE(platform::parse_sim_setting("at90s8515,state=chip.sim,base=0x2a0,trace=run.trace,stray=3", s, error)) << error;
    EXPECT_EQ(s.chip, "at90s8515");
    EXPECT_EQ(s.base, 0x2a0);
    EXPECT_EQ(s.trace, "run.trace");
    EXPECT_EQ(s.chip_options.at("state"), "chip.sim");
    EXPECT_EQ(s.chip_options.at("stray"), "3");
    EXPECT_FALSE(s.start_ns);
    EXPECT_EQ(s.skew, 1.0);
    ASSERT_TRUE(platform::parse_sim_setting("at89c52,start=43200.5,skew=0.98", s, error)) << error;
    ASSERT_TRUE(s.start_ns);
    EXPECT_EQ(*s.start_ns, 43200500000000u);
    EXPECT_EQ(s.skew, 0.98);
    EXPECT_TRUE(s.chip_options.empty());
    ASSERT_TRUE(platform::parse_sim_setting("none", s, error));
    EXPECT_EQ(s.chip, "none");
    EXPECT_EQ(s.base, 0x2e0);
}

TEST(SimSetting, MalformedValuesAreRefused) {
    const char* bad[] = {"", ",base=2e0", "base=2e0", "none,base", "none,base=", "none,=3", "none,base=xyz",
                         "none,base=10000", "none,base= 378", "none,base=+378", "none,base=0x0x5", "none,base=0x",
                         "none,base=000010000", "none,base=2e0,base=2a0", "none,trace=a,trace=b", "x,state=a,state=b",
                         "none,start=-1", "none,start=86400", "none,start=1h", "none,start=nan", "none,start=1,start=2",
                         "none,skew=0", "none,skew=-1", "none,skew=abc", "none,skew=1.0x", "none,skew=inf",
                         "none,skew=100", "none,skew= 1", "none,skew=1,skew=1", "none,skew=1.2.3",
                         "none,skew=.", "none,start=1e3"};
    for (const char* value : bad) {
        SimSetting s;
        std::string error;
        EXPECT_FALSE(platform::parse_sim_setting(value, s, error)) << value;
        EXPECT_FALSE(error.empty()) << value;
    }
}

TEST(SimSetting, UnknownChipOrOptionIsAClearError) {
    SimSetting s;
    std::string error;
    ASSERT_TRUE(platform::parse_sim_setting("at90s9999", s, error));
    EXPECT_EQ(platform::make_sim_card(s, error), nullptr);
    EXPECT_NE(error.find("unknown chip 'at90s9999'"), std::string::npos) << error;
    ASSERT_TRUE(platform::parse_sim_setting("none,colour=blue", s, error));
    EXPECT_EQ(platform::make_sim_card(s, error), nullptr);
    EXPECT_NE(error.find("colour"), std::string::npos) << error;
    ASSERT_TRUE(platform::parse_sim_setting("none,base=300", s, error));
    auto card = platform::make_sim_card(s, error);
    ASSERT_NE(card, nullptr) << error;
    EXPECT_EQ(card->base(), 0x300);
    EXPECT_EQ(card->chip(), nullptr);
}

// Keys from a script, as console_key returns them.
std::vector<int> keys_of(const std::string& script, int count) {
    size_t pos = 0;
    platform::use_key_source([script, pos]() mutable { return pos < script.size() ? (unsigned char)script[pos++] : -1; });
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(platform::console_key());
    return out;
}

TEST(ConsoleKeys, EscapeSequencesBecomeTwoPartKeys) {
    struct Case {
        const char* script;
        std::vector<int> keys;
    } cases[] = {
        {"\x1b[D", {0, 0x4b}},        // Left
        {"\x1b[C", {0, 0x4d}},        // Right
        {"\x1b[A\x1b[B", {0, 0x48, 0, 0x50}},
        {"\x1bOH\x1bOF", {0, 0x47, 0, 0x4f}},  // Home, End in SS3 form
        {"\x1b[H\x1b[F", {0, 0x47, 0, 0x4f}},
        {"\x1b[1~\x1b[4~", {0, 0x47, 0, 0x4f}},  // VT220 Home, End
        {"\x1b[3~", {0, 0x53}},       // Del
        {"\x1b[2~\x1b[5~\x1b[6~", {0, 0x52, 0, 0x49, 0, 0x51}},
        {"\x1bOA\x1bOB\x1bOC\x1bOD", {0, 0x48, 0, 0x50, 0, 0x4d, 0, 0x4b}},  // cursor keys in SS3 form
        // F1..F12: SS3 and CSI forms of F1..F4, the VT220 numbers, the Linux console's F1..F5.
        {"\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 0x3b, 0, 0x3c, 0, 0x3d, 0, 0x3e}},
        {"\x1b[P\x1b[Q\x1b[R\x1b[S", {0, 0x3b, 0, 0x3c, 0, 0x3d, 0, 0x3e}},
        {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {0, 0x3b, 0, 0x3c, 0, 0x3d, 0, 0x3e, 0, 0x3f}},
        {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {0, 0x40, 0, 0x41, 0, 0x42, 0, 0x43, 0, 0x44}},
        {"\x1b[23~\x1b[24~", {0, 0x85, 0, 0x86}},
        {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {0, 0x3b, 0, 0x3c, 0, 0x3d, 0, 0x3e, 0, 0x3f}},
        {"\x1bO2Px", {0, 0x54, 'x'}}, // Shift-F1 with the modifier inside SS3: no stray P
        {"\x1b[99~x", {'x'}},         // an unknown sequence is dropped
    };
    for (const Case& c : cases) EXPECT_EQ(keys_of(c.script, static_cast<int>(c.keys.size())), c.keys) << c.script;
}

TEST(ConsoleKeys, ModifiedKeysAreTheirOwnTwoPartKeys) {
    // The modifier of "ESC [ 1 ; m X" and "ESC [ n ; m ~" (m = 1 + Shift 1,
    // Alt 2, Ctrl 4, Meta 8) gives the PC's own scan code of the combination.
    struct Case {
        const char* script;
        int scan;
    } cases[] = {
        {"\x1b[1;5D", 0x73}, {"\x1b[1;5C", 0x74}, {"\x1b[1;5H", 0x77}, {"\x1b[1;5F", 0x75},   // Ctrl
        {"\x1b[5;5~", 0x84}, {"\x1b[6;5~", 0x76}, {"\x1b[1;5A", 0x8d}, {"\x1b[1;5B", 0x91},
        {"\x1b[2;5~", 0x92}, {"\x1b[3;5~", 0x93}, {"\x1b[1;5~", 0x77}, {"\x1b[4;5~", 0x75},
        {"\x1b[1;3D", 0x9b}, {"\x1b[1;3C", 0x9d}, {"\x1b[1;3H", 0x97}, {"\x1b[1;3F", 0x9f},   // Alt
        {"\x1b[1;3A", 0x98}, {"\x1b[1;3B", 0xa0}, {"\x1b[5;3~", 0x99}, {"\x1b[6;3~", 0xa1},
        {"\x1b[2;3~", 0xa2}, {"\x1b[3;3~", 0xa3}, {"\x1b[1;9D", 0x9b},                          // Meta as Alt
        {"\x1b[1;2D", 0x4b}, {"\x1b[1;2H", 0x47}, {"\x1b[3;2~", 0x53},                          // Shift: plain
        {"\x1b[1;6D", 0x73}, {"\x1b[1;7D", 0x9b}, {"\x1b[1;8H", 0x97},                          // Alt before Ctrl
        {"\x1b[1;2P", 0x54}, {"\x1b[1;5S", 0x61}, {"\x1b[15;5~", 0x62}, {"\x1b[21;3~", 0x71},  // F keys
        {"\x1b[23;2~", 0x87}, {"\x1b[24;2~", 0x88}, {"\x1b[23;5~", 0x89}, {"\x1b[24;5~", 0x8a},
        {"\x1b[23;3~", 0x8b}, {"\x1b[24;3~", 0x8c}, {"\x1bO5D", 0x73}, {"\x1bO1;3P", 0x68},
        {"\x1b[Z", 0x0f},  // Shift-Tab
    };
    for (const Case& c : cases) EXPECT_EQ(keys_of(c.script, 2), (std::vector<int>{0, c.scan})) << c.script + 1;
}

// Keys as a terminal sends them: each string arrives at once, with a pause
// before the next that outlasts any escape wait.
std::vector<int> terminal_keys(const std::vector<std::string>& bursts, int count) {
    size_t burst = 0, pos = 0;
    platform::use_terminal_key_source([bursts, burst, pos](int wait_ms) mutable -> int {
        while (pos == bursts[burst].size()) {
            if (wait_ms >= 0) return -2;
            if (burst + 1 == bursts.size()) return -1;
            burst++;
            pos = 0;
        }
        return static_cast<unsigned char>(bursts[burst][pos++]);
    });
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(platform::console_key());
    platform::use_key_source(nullptr);
    return out;
}

TEST(ConsoleKeys, AltKeysFromATerminal) {
    struct Case {
        std::vector<std::string> bursts;
        std::vector<int> keys;
    } cases[] = {
        {{"\x1b", "q"}, {27, 'q'}},  // Esc, then q later: two keys
        {{"\x1bq"}, {0, 0x10}},      // Alt-Q, Alt-B, Alt-P, Alt-A, Alt-M
        {{"\033b\033p\033a\033m"}, {0, 0x30, 0, 0x19, 0, 0x1e, 0, 0x32}},
        {{"\033Q\033B"}, {0, 0x10, 0, 0x30}},  // with Shift: the same key
        {{"\0331\0339\0330\033-\033=\033!"}, {0, 0x78, 0, 0x80, 0, 0x81, 0, 0x82, 0, 0x83, 0, 0x78}},
        {{"\x1b[\x1b]\x1b;\x1b'\x1b`\x1b\\\x1b,\x1b.\x1b/"},
         {0, 0x1a, 0, 0x1b, 0, 0x27, 0, 0x28, 0, 0x29, 0, 0x2b, 0, 0x33, 0, 0x34, 0, 0x35}},
        {{"\x1b\x7f\x1b\r\x1b\t"}, {0, 0x0e, 0, 0x1c, 0, 0xa5}},  // Alt-Backspace, -Enter, -Tab
        {{"\x1bO", "x"}, {0, 0x18, 'x'}},                          // Alt-Shift-O: no SS3 follows
        {{"\x1b[", "x"}, {0, 0x1a, 'x'}},                          // Alt-[: no CSI follows
        {{"\x1b \x1b\x01\x1b\xc3\xa9x"}, {0xa9, 'x'}},              // no PC Alt key: dropped
        {{"\x1b\x1b"}, {27, 27}},                                   // Esc twice still cancels
        {{"\x1b\x1b[D\x1b\x1bOH"}, {0, 0x9b, 0, 0x97}},             // Alt-Left, Alt-Home as ESC + sequence
        {{"\x1b[D\x1b[1;5D\x1bOP"}, {0, 0x4b, 0, 0x73, 0, 0x3b}},     // sequences as from a script
        {{"\r\n"}, {13, 10}},  // a terminal's Enter is CR; LF is Ctrl-J
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminal_keys(c.bursts, static_cast<int>(c.keys.size())), c.keys) << c.bursts[0].substr(1);
}

TEST(ConsoleKeys, PlainKeysOfAScript) {
    // A lone Esc stays 27; a line feed is Enter; the terminal's DEL is Backspace;
    // Ctrl-C is key 3; the PC's own 0 + scan code passes through.
    EXPECT_EQ(keys_of("\x1bq\n\x7f\x03" "a", 6), (std::vector<int>{27, 'q', 13, 8, 3, 'a'}));
    // From a script ESC and the next byte stay two keys: no Alt keys.
    EXPECT_EQ(keys_of("\033\033b\0331", 5), (std::vector<int>{27, 27, 'b', 27, '1'}));
    EXPECT_EQ(keys_of(std::string("\0\x4b", 2), 2), (std::vector<int>{0, 0x4b}));
    EXPECT_EQ(keys_of("\r", 1), (std::vector<int>{13}));
}

int hook_calls = 0;
void hook() {
    ++hook_calls;
    std::fprintf(stderr, "hook ran\n");
}

TEST(ConsoleKeysDeathTest, EndOfInputSwitchesOffAndExitsWithItsCode) {
    EXPECT_EXIT(
        {
            platform::set_shutdown_hook(hook);
            keys_of("a", 2);
        },
        testing::ExitedWithCode(platform::exit_end_of_input), "hook ran\n.*end of input");
    // An Esc right before the end is still delivered.
    EXPECT_EXIT(
        {
            std::vector<int> k = keys_of("\x1b", 1);
            std::fprintf(stderr, "got %d\n", k[0]);
            platform::console_key();
        },
        testing::ExitedWithCode(platform::exit_end_of_input), "got 27\n.*end of input");
}

TEST(ConsoleKeysDeathTest, SignalJustBeforeAKeyWaitEndsTheProgram) {
    // SIGTERM came while the program was busy elsewhere, before it waits
    // for a key on a standard input that stays open.
    EXPECT_EXIT(
        {
            int fds[2];
            if (pipe(fds) != 0 || dup2(fds[0], 0) < 0) std::_Exit(99);
            setenv("ALL03_SIM", "none", 1);
            platform::use_key_source(nullptr);
            platform::use_backend(nullptr);
            platform::backend();  // the signal handlers come with the backend
            alarm(5);             // a wait that misses the signal dies of SIGALRM
            raise(SIGTERM);
            platform::console_key();
        },
        testing::ExitedWithCode(platform::exit_signal), "terminated");
}

TEST(ConsoleKeysDeathTest, BreakSettingKeepsTheInterruptSignalFromEndingTheProgram) {
    EXPECT_EXIT(
        {
            platform::console_break_setting();
            raise(SIGINT);
            std::fprintf(stderr, "still running\n");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "still running");
}

// A set-uid-root program started by user 65534 (real ids 65534, the
// effective and saved ones root), on the simulated card: prints its ids.
void start_as_set_uid_root() {
    if (setresgid(65534, 0, 0) != 0 || setresuid(65534, 0, 0) != 0) std::_Exit(99);
    setenv("ALL03_SIM", "none", 1);
    platform::use_backend(nullptr);
    platform::backend();
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    getresuid(&ru, &eu, &su);
    getresgid(&rg, &eg, &sg);
    std::fprintf(stderr, "uid %u %u %u gid %u %u %u\n", ru, eu, su, rg, eg, sg);
    std::exit(0);
}

TEST(PrivilegesDeathTest, SimulatedCardRunsWithTheUsersIds) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to stand in for a set-uid program";
    EXPECT_EXIT(start_as_set_uid_root(), testing::ExitedWithCode(0), "uid 65534 65534 65534 gid 65534 65534 65534");
}

}  // namespace

namespace {

void no_step(int) { std::_Exit(98); }  // the simulated card lets its steps pass without calls

// A simulated card whose PC gets SIGTERM in the first chunk of a wait.
class SignalInAWait : public platform::SimBackend {
public:
    using SimBackend::SimBackend;
    uint32_t steps(uint32_t n) override {
        if (chunks++ == 0) raise(SIGTERM);
        return SimBackend::steps(n);
    }
    static inline int chunks = 0;
    static inline SignalInAWait* self = nullptr;
};

}  // namespace

TEST(BusySteps, TheSimulatedCardLetsAMillisecondAtMostPassInOneCall) {
    sim::Card card;
    platform::SimBackend backend(card, 0);
    EXPECT_EQ(backend.steps(5), 5u);
    EXPECT_EQ(card.now(), 5 * sim::step_ns);
    EXPECT_EQ(backend.steps(4000000000u), 1000000 / sim::step_ns);
    EXPECT_EQ(card.now(), 5 * sim::step_ns + 1000000);
    // A long wait in whole chunks, the same virtual time as step by step.
    platform::use_backend(&backend);
    platform::busy_steps(2500, no_step);
    platform::use_backend(nullptr);
    EXPECT_EQ(card.now(), (5 + 2500) * sim::step_ns + 1000000);
}

TEST(BusyStepsDeathTest, ASignalInALongWaitIsTakenAtTheNextChunk) {
    EXPECT_EXIT(
        {
            setenv("ALL03_SIM", "none", 1);
            platform::use_backend(nullptr);
            platform::backend();  // the signal handlers come with the backend
            sim::Card card;
            SignalInAWait backend(card, 0);
            SignalInAWait::self = &backend;
            platform::use_backend(&backend);
            platform::set_shutdown_hook([] {
                std::fprintf(stderr, "after %d chunk(s), at %llu ns\n", SignalInAWait::chunks,
                             static_cast<unsigned long long>(SignalInAWait::self->card().now()));
            });
            platform::busy_steps(60000 * 1000, no_step);  // a minute
            std::_Exit(97);
        },
        testing::ExitedWithCode(platform::exit_signal), "after 1 chunk\\(s\\), at 1000000 ns\n.*terminated");
}
