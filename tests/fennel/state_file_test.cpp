// The simulated chip's state file as a user relies on it, tried with the
// built fennel: a save that cannot be made is loud and ends the program with
// its own exit code, a second program on the same file is refused at start,
// and a save keeps the file's permissions.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "chip_state.h"
#include "platform.h"
#include "run_program.h"

namespace {

using all03test::count;
using Result = all03test::Run;

constexpr int exit_bad_setting = 4;  // ALL03_SIM refused at start

class FennelStateFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = all03test::temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        state = dir + "/chip.sim";
    }
    std::string sim() const { return "at89s52,state=" + state; }
    sim::ChipState chip() const {
        sim::ChipState s;
        std::string error;
        EXPECT_TRUE(s.load(state, error)) << error;
        return s;
    }
    unsigned mode() const {
        struct stat st;
        EXPECT_EQ(stat(state.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    std::string dir, state;
};

// P with fennel's image as it starts (all zeros: every byte is written), then Q.
const std::string program_then_quit = "P\n\nq";

TEST_F(FennelStateFile, ReadOnlyFolderMakesTheLostProgrammingLoud) {
    // The chip as it leaves the factory, in a folder the user cannot write.
    const std::string ro = dir + "/ro";
    std::filesystem::create_directory(ro);
    state = ro + "/chip.sim";
    ASSERT_EQ(all03test::run_on_sim("fennel", {}, "q", sim()).exit_code, 0);
    const std::string before = all03test::read_file(state);
    ASSERT_EQ(chmod(state.c_str(), 0666), 0);  // only the folder stands in the way
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);

    // Root writes anywhere: a user's run is one with the ids of user 65534.
    std::string path = all03test::program("fennel");
    std::vector<std::string> args = {};
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) {
            chmod(ro.c_str(), 0755);
            GTEST_SKIP() << "running as root without setpriv to run as a user";
        }
        args = {"--reuid=65534", "--regid=65534", "--clear-groups", path};
        path = "/usr/bin/setpriv";
    }
    Result r = all03test::run(path, args, program_then_quit, {{"ALL03_SIM", sim()}});
    chmod(ro.c_str(), 0755);

    // The program says OK, as the chip took every byte; the save after it
    // fails, is told at once and again at exit, and the exit code says so.
    EXPECT_NE(r.out.find("WRITING...\n"), std::string::npos) << r.out.substr(0, 400);
    EXPECT_NE(r.out.find("Address: 1fff\r\nOK\n"), std::string::npos);
    const std::string told =
        "all03 simulator: unsaved at89s52: state file not saved: " + state + ".new: Permission denied\n";
    EXPECT_EQ(r.err, told + told);
    EXPECT_EQ(r.exit_code, platform::exit_unsaved);
    EXPECT_EQ(all03test::read_file(state), before) << "the file is as it was";
}

// A program started with its standard input and output on pipes, left
// running at its menu until the test lets it quit.
class Running {
public:
    Running(const std::string& path, const std::string& sim, const std::string& err_file) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) dup2(err, 2);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            setenv("ALL03_SIM", sim.c_str(), 1);
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Running() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
    }
    pid_t pid() const { return pid_; }
    // Reads its output until it holds `text`; false when it ends first.
    bool wait_for(const std::string& text) {
        char buf[4096];
        while (out.find(text) == std::string::npos) {
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            out.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // Sends the keys, closes its input and returns its exit code.
    int finish(const std::string& keys) {
        if (write(in_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return -1;
        close(in_);
        in_ = -1;
        char buf[4096];
        for (ssize_t n; (n = read(out_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string out;

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool waited_ = false;
};

TEST_F(FennelStateFile, SecondProgramOnTheSameFileIsRefusedAtStart) {
    Running first(all03test::program("fennel"), sim(), dir + "/first.err");
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(first.wait_for("Enter command: ")) << first.out;

    Result second = all03test::run(all03test::program("fennel"), {}, program_then_quit, {{"ALL03_SIM", sim()}});
    EXPECT_EQ(second.exit_code, exit_bad_setting);
    EXPECT_EQ(second.err, "all03: ALL03_SIM: state file " + state + " is in use by another program (process " +
                              std::to_string(first.pid()) + ")\n");
    EXPECT_EQ(second.out, "") << "refused before anything was shown";
    EXPECT_EQ(chip().memories["flash"], std::vector<uint8_t>(8192, 0xff)) << "the second one wrote nothing";

    // The first one goes on as if alone; once it has ended, the file is free.
    EXPECT_EQ(first.finish(program_then_quit), 0) << all03test::read_file(dir + "/first.err");
    EXPECT_NE(first.out.find("Address: 1fff\r\nOK\n"), std::string::npos);
    EXPECT_EQ(chip().memories["flash"], std::vector<uint8_t>(8192, 0x00));
    EXPECT_EQ(all03test::run_on_sim("fennel", {}, "q", sim()).exit_code, 0);
}

TEST_F(FennelStateFile, SaveKeepsTheFilesMode) {
    const Result first = all03test::run_on_sim("fennel", {}, "q", sim());
    ASSERT_EQ(first.exit_code, 0) << first.err;
    for (unsigned m : {0600u, 0640u, 0664u}) {
        SCOPED_TRACE(m);
        ASSERT_EQ(chmod(state.c_str(), m), 0);
        Result r = all03test::run_on_sim("fennel", {}, "E\n\n" + program_then_quit, sim());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(chip().memories["flash"], std::vector<uint8_t>(8192, 0x00)) << "saved";
        EXPECT_EQ(mode(), m);
    }
}

}  // namespace
