// Whatever ends a program, the socket is switched off first: end of input
// and SIGTERM or SIGHUP, at a key wait or in the middle of a chip command.
// Checked on the port trace of the simulated card.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"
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
// switch and latch 0, the converters at their reset codes; and every
// register access before it is whole (an id write, then one data byte).
void expect_ends_switched_off(const std::string& trace) {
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
    for (int sig : {SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGXCPU}) {
        all03test::Run r = all03test::run_then_signal(program("sorrel"), {}, "", {{"ALL03_SIM", "none,trace=" + trace_}}, sig, 0,
                                                      "Enter command: ");
        EXPECT_EQ(r.exit_code, platform::exit_signal) << sig;
        EXPECT_NE(r.err.find("switched off"), std::string::npos) << r.err;
        expect_ends_switched_off(read_file(trace_));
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

}  // namespace
