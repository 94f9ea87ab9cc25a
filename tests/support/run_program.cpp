/*
 * Starts a program as a child process, feeds it keys through a pipe and collects its output,
 * errors and exit code for end-to-end tests. The public runners all go through one poll loop,
 * which also enforces the time limit and sends an optional signal. Around it are helpers for the
 * files a test exchanges with the program, kept in a directory per suite and test.
 */
#include "run_program.h"
#include "test_tmp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace all03test {

// ALL03_BIN names the directory of the programs; without it they are looked for in the current
// one.
std::string program(const std::string& name) {
    const char* bin = std::getenv("ALL03_BIN");
    return std::string(bin ? bin : ".") + "/" + name;
}

std::string temp_dir(const std::string& test_name) {
    // Under the running test's suite, so that tests of one name in two suites,
    // run at the same time, keep apart.
    std::string suite = "none";
    if (const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info()) suite = t->test_suite_name();
    // A suite name may hold a slash, as parameterised suites do; left in, it would add a directory
    // level.
    for (char& c : suite)
        if (c == '/') c = '_';
    std::filesystem::path p = test_tmp_root() / suite / test_name;
    // Leftovers of an earlier run go first, so a test never reads an old result.
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

sim::ChipState load_state(const std::string& path) {
    sim::ChipState s;
    std::string error;
    EXPECT_TRUE(s.load(path, error)) << error;
    return s;
}

// A file that cannot be opened gives an empty string, not an error, which lets a caller poll for a
// file that does not exist yet.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

// Matches do not overlap: "aa" is found twice in "aaaa". An empty needle returns early because the
// search would never move on.
int count(const std::string& hay, const std::string& needle) {
    if (needle.empty()) return 0;
    int n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + needle.size())) ++n;
    return n;
}

namespace {

// With sig 0 no signal is sent. Otherwise it goes out once, when marker appears in standard output
// or, if marker is empty, after sig_after_ms.
Run run_program(const std::string& path, const std::vector<std::string>& args, const std::string& keys,
                const std::map<std::string, std::string>& env, int timeout_s, int sig, int sig_after_ms,
                const std::string& marker) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child drops the original pipe ends after dup2; if it kept its copy of in[1], its
        // standard input would never reach the end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", path.c_str(), std::strerror(errno));
        // _exit skips the exit handlers and stdio buffers copied from the test process; 127 is
        // also the shell's code for a command not found.
        _exit(127);
    }
    // The parent must close its copies of the child's ends, or the reads below would never see the
    // end of the output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A child that ends before reading all its keys then causes a write error here, not the death
    // of the test process.
    signal(SIGPIPE, SIG_IGN);
    // A blocking write of a long script could wait on a child that is itself waiting for its
    // output to be read.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    Run r;
    size_t sent = 0;
    bool in_open = true;
    // When a signal is to come, standard input stays open after the last key, so the child does
    // not end on end-of-file before the signal arrives.
    bool keep_open = sig != 0;
    bool signalled = false;
    if (keys.empty() && !keep_open) {
        close(in[1]);
        in_open = false;
    }
    bool out_open = true, err_open = true;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (out_open || err_open) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double elapsed = (now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
        bool due = marker.empty() ? elapsed * 1000 >= sig_after_ms : r.out.find(marker) != std::string::npos;
        if (sig && !signalled && due) {
            kill(pid, sig);
            signalled = true;
        }
        // The kill ends the child, so the waitpid below returns and the exit code becomes 128 + 9
        // = 137.
        if (elapsed > timeout_s) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        int io = -1, oo = -1, eo = -1;
        if (in_open && sent < keys.size()) { io = n; fds[n++] = {in[1], POLLOUT, 0}; }
        if (out_open) { oo = n; fds[n++] = {out[0], POLLIN, 0}; }
        if (err_open) { eo = n; fds[n++] = {err[0], POLLIN, 0}; }
        // The 20 ms limit brings the loop round for the signal and the timeout even when the child
        // is silent. After EINTR the revents are still 0, so nothing is read or written in that
        // pass.
        if (poll(fds, static_cast<nfds_t>(n), 20) < 0 && errno != EINTR) break;
        char buf[65536];
        if (io >= 0 && (fds[io].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(in[1], keys.data() + sent, keys.size() - sent);
            if (w > 0) sent += static_cast<size_t>(w);
            // A full pipe (EAGAIN) is tried again later; after another error the rest of the keys
            // is given up.
            if (w < 0 && errno != EAGAIN) sent = keys.size();
            if (sent >= keys.size() && !keep_open) { close(in[1]); in_open = false; }
        }
        if (oo >= 0 && (fds[oo].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t k = read(out[0], buf, sizeof buf);
            // End of file and a read error both close the stream; the loop ends once both streams
            // are closed.
            if (k > 0) r.out.append(buf, static_cast<size_t>(k)); else out_open = false;
        }
        if (eo >= 0 && (fds[eo].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t k = read(err[0], buf, sizeof buf);
            if (k > 0) r.err.append(buf, static_cast<size_t>(k)); else err_open = false;
        }
    }
    if (in_open) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit gives its own code, a death by signal 128 plus the number, as a shell reports
    // it.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace

Run run(const std::string& path, const std::vector<std::string>& args, const std::string& keys,
        const std::map<std::string, std::string>& env, int timeout_s) {
    return run_program(path, args, keys, env, timeout_s, 0, 0, "");
}

Run run_then_signal(const std::string& path, const std::vector<std::string>& args, const std::string& keys,
                    const std::map<std::string, std::string>& env, int signal, int after_ms,
                    const std::string& when_output_has, int timeout_s) {
    return run_program(path, args, keys, env, timeout_s, signal, after_ms, when_output_has);
}

// The exit code is left to the caller; only a hang and the simulator's reports of damage or a
// short fail here.
Run run_on_sim(const std::string& name, const std::vector<std::string>& args, const std::string& keys,
               const std::string& sim, int timeout_s) {
    Run r = run(program(name), args, keys, {{"ALL03_SIM", sim}}, timeout_s);
    EXPECT_FALSE(r.timed_out) << name << " did not end";
    EXPECT_EQ(r.err.find("damage"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("all03 simulator: short"), std::string::npos) << r.err;
    return r;
}

void expect_past_the_memory(const std::string& name, const std::string& keys, const std::string& chip,
                            const std::string& option, const std::string& address, const std::string& memory) {
    SCOPED_TRACE(name + " with " + chip + "," + option);
    Run r = run(program(name), {}, keys, {{"ALL03_SIM", chip + "," + option}});
    EXPECT_EQ(r.exit_code, 4);
    std::string told = "all03: ALL03_SIM: ";
    // Keeps the option's name with its equals sign: "name=value" adds "name=" to the message.
    told += option.substr(0, option.find('=') + 1);
    told += " address " + address + " is past the memory: " + memory + "\n";
    EXPECT_EQ(r.err, told);
    // Empty output shows that the program was stopped before it printed anything, its menu
    // included.
    EXPECT_EQ(r.out, "");
}

}  // namespace all03test
