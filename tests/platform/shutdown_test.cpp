// Whatever ends a program, the socket is switched off first: end of input,
// every ending signal and the program's own faults, at a key wait or in the
// middle of a chip command. Checked on the port trace of the simulated card.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "all03.h"
#include "platform.h"
#include "real_backend.h"
#include "run_program.h"

namespace {

using all03test::program;
using all03test::read_file;


struct Op {
    bool out;
    unsigned port;
    unsigned value;
};

std::vector<Op> port_ops(const std::string& trace) {
    std::vector<Op> ops;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream l(line);
        unsigned long long ns;
        char dir;
        Op op{};
        l >> ns >> dir >> std::hex >> op.port >> op.value;
        op.out = dir == 'o';
        ops.push_back(op);
    }
    return ops;
}

// The trace ends with the programmer's reset: 24 register writes, every
// switch and latch 0, the converters at their reset codes; and, with
// `whole`, every register access before it is whole (an id write, then one
// data byte). A fault is handled where it struck, so there the access it
// cut may be half done.
void expect_ends_switched_off(const std::string& trace, bool whole = true) {
    std::vector<Op> ops = port_ops(trace);
    ASSERT_GE(ops.size(), 48u);
    const unsigned ids[24] = {0xe8, 0xe9, 0xea, 0xeb, 0xec, 0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6,
                              0xed, 0xee, 0xef, 0xe0, 0xe1, 0xe2, 0xe3, 0xe4, 0xf7, 0xe7, 0xe6, 0xe5};
    size_t first = ops.size() - 48;
    for (int i = 0; i < 24; ++i) {
        const Op& id = ops[first + 2 * i];
        const Op& data = ops[first + 2 * i + 1];
        EXPECT_TRUE(id.out && id.port == 0x2e0 && id.value == ids[i]) << i;
        unsigned want = i == 22 ? 0x55 : i == 23 ? 0x66 : 0;
        EXPECT_TRUE(data.out && data.port == 0x2e2 && data.value == want) << i;
    }
    // The last word about the chip's supply is that it went off.
    const size_t power = trace.rfind("power ");
    if (power != std::string::npos) {
        const std::string line = trace.substr(power, trace.find('\n', power) - power);
        EXPECT_NE(line.find(" off"), std::string::npos) << line;
    }
    if (!whole) return;
    for (size_t i = 0; i < first; i += 2) {
        ASSERT_TRUE(ops[i].out && ops[i].port == 0x2e0) << "op " << i << " starts no register access";
        ASSERT_EQ(ops[i + 1].port, 0x2e2u) << "op " << i + 1;
    }
}

class Shutdown : public testing::Test {
protected:
    void SetUp() override {
        dir_ = all03test::temp_dir(testing::UnitTest::GetInstance()->current_test_info()->name());
        trace_ = dir_ + "/run.trace";
    }
    std::string dir_, trace_;
};

TEST_F(Shutdown, EndOfInputSwitchesOffAndExitsWithItsOwnCode) {
    // A chip command waits for Enter at the insert prompt when the keys run out.
    all03test::Run r = all03test::run(program("sorrel"), {}, "R", {{"ALL03_SIM", "none,trace=" + trace_}});
    EXPECT_EQ(r.exit_code, platform::exit_end_of_input);
    EXPECT_NE(r.err.find("end of input"), std::string::npos) << r.err;
    EXPECT_EQ(all03test::count(r.err, "\n"), 1) << r.err;
    expect_ends_switched_off(read_file(trace_));
}

TEST_F(Shutdown, QuitKeySwitchesOffLikeEveryOtherExit) {
    // The last thing before the menu is the probe of the base address, which
    // only reads: the reset at the end is the shutdown path's own.
    for (const char* name : {"sorrel", "fennel"}) {
        all03test::Run r = all03test::run(program(name), {"-s"}, "Q", {{"ALL03_SIM", "none,trace=" + trace_}});
        EXPECT_EQ(r.exit_code, 0) << name;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_NE(r.out.find("Enter command: "), std::string::npos) << name;
        expect_ends_switched_off(read_file(trace_));
    }
}

TEST_F(Shutdown, SignalsAtAKeyWait) {
    for (int sig : {SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGXCPU, SIGQUIT, SIGPWR, SIGIO, SIGSTKFLT, SIGTRAP, SIGSYS,
                    SIGRTMIN, SIGRTMIN + 3, SIGRTMAX}) {
        all03test::Run r = all03test::run_then_signal(program("sorrel"), {}, "", {{"ALL03_SIM", "none,trace=" + trace_}}, sig, 0,
                                                      "Enter command: ");
        EXPECT_EQ(r.exit_code, platform::exit_signal) << sig;
        EXPECT_NE(r.err.find("switched off"), std::string::npos) << r.err;
        EXPECT_EQ(all03test::count(r.err, "\n"), 1) << r.err;
        expect_ends_switched_off(read_file(trace_));
    }
}

// chervil programming a 27C512A from an image of zeros: every byte is
// pulsed and verified, long enough to be stopped in the middle.
class Programming : public Shutdown {
protected:
    void SetUp() override {
        Shutdown::SetUp();
        all03test::write_file(dir_ + "/img.bin", std::string(65536, '\0'));
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);  // the faults below make no core files
    }
    all03test::Run program_then(int sig) {
        return all03test::run_then_signal(program("chervil"), {dir_ + "/img.bin"}, "2\n\nP\n",
                                          {{"ALL03_SIM", "27c512a,trace=" + trace_}}, sig, 0, "Address: 0100\r");
    }
};

TEST_F(Programming, EveryEndingSignalSwitchesTheChipOffBetweenTwoAccesses) {
    // SIGQUIT is Ctrl-\ when the keys come from a pipe; the others are sent.
    for (int sig : {SIGQUIT, SIGTRAP, SIGSYS, SIGPWR, SIGRTMIN, SIGRTMAX}) {
        all03test::Run r = program_then(sig);
        EXPECT_EQ(r.exit_code, platform::exit_signal) << sig;
        EXPECT_EQ(r.err, "chervil: terminated; the programmer is switched off\n") << sig;
        EXPECT_EQ(r.out.find("OK", r.out.find("WRITING...")), std::string::npos) << "ended before the command did";
        expect_ends_switched_off(read_file(trace_));
    }
}

TEST_F(Programming, FaultSwitchesTheChipOffThenTakesItsDefaultAction) {
    const std::map<int, std::string> faults = {{SIGSEGV, "segmentation fault"},
                                               {SIGBUS, "bus error"},
                                               {SIGFPE, "arithmetic fault"},
                                               {SIGILL, "illegal instruction"},
                                               {SIGABRT, "aborted"}};
    for (const auto& [sig, name] : faults) {
        all03test::Run r = program_then(sig);
        EXPECT_EQ(r.exit_code, 128 + sig) << "killed by the signal itself, " << name;
        EXPECT_EQ(r.err, "chervil: " + name + "; the programmer is switched off\n");
        expect_ends_switched_off(read_file(trace_), false);
    }
}

// A real fault (a write to a page that may not be written) in the middle of
// the program's own code, with a supply switched on: the reset is written
// from the fault's handler, and the process still dies of the fault.
TEST_F(Shutdown, FaultInTheProgramItselfSwitchesOffFromTheHandler) {
    const std::string trace = trace_;
    EXPECT_EXIT(
        {
            setenv("ALL03_SIM", ("27c512a,trace=" + trace).c_str(), 1);
            platform::use_backend(nullptr);
            all03_init_h();
            all03_wr(0xed, 0x01);  // a VCC switch on
            void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int*>(page) = 1;
            std::exit(0);
        },
        testing::KilledBySignal(SIGSEGV), "^[a-z_]*: segmentation fault; the programmer is switched off\n$");
    const std::string t = read_file(trace);
    const std::vector<Op> ops = port_ops(t);
    ASSERT_EQ(ops.size(), 2u * 24 + 2 + 2 * 24) << "reset, the switch, reset";
    EXPECT_EQ(ops[49].value, 0x01u);
    expect_ends_switched_off(t);
}

TEST_F(Shutdown, FileSizeLimitAtStartIsToldAndLeavesNoFileBehind) {
    // The factory state of a 27C512A is larger than the limit: the state
    // file cannot be created, which is said, and the half-written file goes.
    const std::string script = "ulimit -f 40; cd " + dir_ + " && ALL03_SIM=27c512a,state=chip.sim " + program("chervil");
    all03test::Run r = all03test::run("/bin/bash", {"-c", script}, "Q", {});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(all03test::count(r.err, "\n"), 1) << r.err;
    EXPECT_FALSE(all03test::file_exists(dir_ + "/chip.sim.new"));
    EXPECT_FALSE(all03test::file_exists(dir_ + "/chip.sim"));
}

TEST_F(Shutdown, ClosedStandardDescriptorsTakeNoFile) {
    // A descriptor closed at start would be the lock file's or the trace's,
    // and the screens or the messages would be written into them.
    struct Case {
        const char* redirect;
        int code;
    };
    for (const Case& c : {Case{">&-", 0}, Case{"2>&-", 0}, Case{"<&-", platform::exit_end_of_input},
                          Case{"<&- >&- 2>&-", platform::exit_end_of_input}, Case{">&- 2>&-", 0}}) {
        const std::string script = "cd " + dir_ + " && rm -f chip.sim* run.trace; printf Q | ALL03_SIM=at90s8515,state=chip.sim,trace=run.trace " +
                                   program("sorrel") + " " + c.redirect;
        all03test::Run r = all03test::run("/bin/bash", {"-c", script}, "", {});
        EXPECT_EQ(r.exit_code, c.code) << c.redirect << r.err;
        const std::string lock = read_file(dir_ + "/chip.sim.lock");
        const std::string t = read_file(trace_);
        for (const char* text : {"Enter command", "end of input", "switched off"}) {
            EXPECT_EQ(lock.find(text), std::string::npos) << c.redirect << ": in the lock file";
            EXPECT_EQ(t.find(text), std::string::npos) << c.redirect << ": in the trace";
        }
        expect_ends_switched_off(t);
        all03test::load_state(dir_ + "/chip.sim");
    }
}

TEST_F(Shutdown, SignalInTheMiddleOfProgrammingSwitchesTheChipOff) {
    // The image starts as zeros, so every byte of the flash is written and
    // polled: seconds of real time, long enough to be stopped in the middle.
    all03test::Run r = all03test::run_then_signal(program("sorrel"), {}, "P\n",
                                                  {{"ALL03_SIM", "at90s8515,trace=" + trace_}}, SIGTERM, 0,
                                                  "Address: 0100\r");
    EXPECT_EQ(r.exit_code, platform::exit_signal);
    EXPECT_NE(r.out.find("WRITING...\nAddress: 0000\r"), std::string::npos);
    EXPECT_EQ(r.out.find("OK\n", r.out.find("WRITING...")), std::string::npos) << "ended before the command did";
    std::string trace = read_file(trace_);
    expect_ends_switched_off(trace);
    EXPECT_EQ(r.err.find("damage"), std::string::npos) << r.err;
}

TEST_F(Shutdown, OutputPipeClosedInTheMiddleOfProgramming) {
    // head stops reading after the first screen; the progress lines that
    // follow hit a closed pipe while the chip is being programmed.
    const std::string script = "printf 'P\\n' | ALL03_SIM=at90s8515,trace=" + trace_ + " " +
                               program("sorrel") + " 2>" + dir_ + "/err | head -c 2000 >/dev/null; echo ${PIPESTATUS[1]} >" +
                               dir_ + "/code";
    all03test::Run r = all03test::run("/bin/bash", {"-c", script}, "", {});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(read_file(dir_ + "/code"), std::to_string(platform::exit_signal) + "\n");
    EXPECT_NE(read_file(dir_ + "/err").find("output pipe closed"), std::string::npos) << read_file(dir_ + "/err");
    expect_ends_switched_off(read_file(trace_));
}

TEST_F(Shutdown, SignalWhileNobodyReadsTheOutputStillEnds) {
    // Standard output is a FIFO that stops being read in the middle of a
    // programming run and is full: the program blocks in a write. SIGTERM
    // then ends it with the chip switched off, where the exit's flush used
    // to block for good with the socket powered.
    const std::string fifo = dir_ + "/out";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(rd, 0);
    ASSERT_GE(filler, 0);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const std::string err_path = dir_ + "/err";
    const std::string path = program("sorrel");
    const std::string sim = "at90s8515,trace=" + trace_;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int out = open(fifo.c_str(), O_WRONLY);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in[0], 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd : {in[0], in[1], out, err, rd, filler}) close(fd);
        setenv("ALL03_SIM", sim.c_str(), 1);
        execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    ASSERT_EQ(write(in[1], "P\n", 2), 2);  // and the keys stay open
    auto seconds_since = [](const timespec& t0) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<double>(now.tv_sec - t0.tv_sec) + static_cast<double>(now.tv_nsec - t0.tv_nsec) / 1e9;
    };
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    std::string out;
    int status = 0;
    bool ended = false;
    while (out.find("Address: 0010") == std::string::npos && seconds_since(t0) < 60) {
        if (waitpid(pid, &status, WNOHANG) == pid) { ended = true; break; }
        pollfd p{rd, POLLIN, 0};
        poll(&p, 1, 10);
        char buf[4096];
        ssize_t k = read(rd, buf, sizeof buf);
        if (k > 0) out.append(buf, static_cast<size_t>(k));
    }
    ASSERT_FALSE(ended) << "ended before programming";
    // Nobody reads from now on, and the FIFO is full to the last byte.
    const std::string block(4096, 'x');
    while (write(filler, block.data(), block.size()) > 0) {}
    while (write(filler, "x", 1) > 0) {}
    kill(pid, SIGTERM);
    clock_gettime(CLOCK_MONOTONIC, &t0);
    while (!ended && seconds_since(t0) < 30) {
        if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
        else poll(nullptr, 0, 10);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    for (int fd : {in[1], rd, filler}) close(fd);
    ASSERT_TRUE(ended) << "still blocked after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), platform::exit_signal);
    EXPECT_NE(read_file(err_path).find("terminated"), std::string::npos) << read_file(err_path);
    expect_ends_switched_off(read_file(trace_));
}

// A set-uid program whose drop to the user's ids fails ends at once, before
// it touches a file as root, with the socket switched off.
int raised_uid(uid_t* r, uid_t* e, uid_t* s) {
    *r = 1000;
    *e = *s = 0;
    return 0;
}
int raised_gid(gid_t* r, gid_t* e, gid_t* s) {
    *r = 1000;
    *e = *s = 0;
    return 0;
}
int refused(unsigned, unsigned, unsigned) {
    errno = EPERM;
    return -1;
}
int dropped(unsigned, unsigned, unsigned) { return 0; }

TEST(PrivilegeDeathTest, FailedDropEndsTheProgram) {
    const std::string dir = all03test::temp_dir("FailedDropEndsTheProgram");
    struct Case {
        platform::IdCalls calls;
        const char* call;
    };
    const Case cases[] = {{{raised_uid, refused, raised_gid, dropped}, "setresuid"},
                          {{raised_uid, dropped, raised_gid, refused}, "setresgid"}};
    for (const Case& c : cases) {
        const std::string trace = dir + "/run.trace";
        // Simulated card: the trace would be the first file written as root.
        EXPECT_EXIT(
            {
                setenv("ALL03_SIM", ("27c512a,trace=" + trace).c_str(), 1);
                platform::use_id_calls(c.calls);
                platform::use_backend(nullptr);
                all03_init_h();
                std::exit(0);
            },
            testing::ExitedWithCode(platform::exit_bad_setting),
            std::string("^[a-z_]*: cannot drop the raised privileges \\(") + c.call +
                ": Operation not permitted\\); the programmer is switched off\n$");
        EXPECT_FALSE(all03test::file_exists(trace)) << c.call;
        // The real card, whose ports are open by then (or not, without the
        // right to open them): the same end. No reset is asked for, so that
        // nothing is written to the ports of the machine the test runs on.
        EXPECT_EXIT(
            {
                unsetenv("ALL03_SIM");
                platform::use_id_calls(c.calls);
                platform::use_backend(nullptr);
                platform::backend();
                std::exit(0);
            },
            testing::ExitedWithCode(platform::exit_bad_setting),
            std::string("cannot drop the raised privileges \\(") + c.call + ": Operation not permitted\\); the programmer is switched off\n$");
    }
}

}  // namespace
