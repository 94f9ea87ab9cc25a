// The simulated chip's state file as a user relies on it, tried with the
// built fennel: a save that cannot be made is loud and ends the program with
// its own exit code, a second program on the same file (by whatever name) is
// refused at start, a save keeps the file's permissions and reaches the file
// a symbolic link names, the files beside it are never followed, and a
// trace that cannot be written is told.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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

TEST_F(FennelStateFile, SymbolicLinkStaysALinkAndTheSaveReachesItsTarget) {
    // The user keeps the chip in a folder of its own and a link to it here.
    std::filesystem::create_directory(dir + "/chips");
    const std::string target = dir + "/chips/s52.sim";
    std::filesystem::create_symlink("chips/s52.sim", state);
    Result r = all03test::run_on_sim("fennel", {}, program_then_quit, sim());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Address: 1fff\r\nOK\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_symlink(state));
    EXPECT_EQ(chip().memories["flash"], std::vector<uint8_t>(8192, 0x00)) << "read through the link";
    sim::ChipState at_target = all03test::load_state(target);
    EXPECT_EQ(at_target.memories["flash"], std::vector<uint8_t>(8192, 0x00));
    EXPECT_TRUE(all03test::file_exists(target + ".lock")) << "beside the real file";
    EXPECT_FALSE(all03test::file_exists(state + ".lock"));

    // Once more, now that the target is there: erased and programmed again.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    r = all03test::run_on_sim("fennel", {}, "E\n\nq", sim());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(state));
    EXPECT_EQ(all03test::load_state(target).memories["flash"], std::vector<uint8_t>(8192, 0xff));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FennelStateFile, AnotherNameOfTheFileInUseIsRefusedAtStart) {
    ASSERT_EQ(all03test::run_on_sim("fennel", {}, "q", sim()).exit_code, 0);
    std::filesystem::create_directory(dir + "/sub");
    std::filesystem::create_symlink("chip.sim", dir + "/symlink.sim");
    std::filesystem::create_hard_link(state, dir + "/hardlink.sim");

    Running first(all03test::program("fennel"), sim(), dir + "/first.err");
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(first.wait_for("Enter command: ")) << first.out;
    const struct {
        std::string name;
        std::string holder;  // the hard link has a lock file of its own: no process number
    } names[] = {
        {dir + "/symlink.sim", " (process " + std::to_string(first.pid()) + ")"},
        {dir + "/sub/../chip.sim", " (process " + std::to_string(first.pid()) + ")"},
        {dir + "/./chip.sim", " (process " + std::to_string(first.pid()) + ")"},
        {dir + "/hardlink.sim", ""},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        Result second = all03test::run(all03test::program("fennel"), {}, program_then_quit,
                                       {{"ALL03_SIM", "at89s52,state=" + n.name}});
        EXPECT_EQ(second.exit_code, exit_bad_setting);
        EXPECT_EQ(second.err, "all03: ALL03_SIM: state file " + n.name + " is in use by another program" + n.holder + "\n");
        EXPECT_EQ(second.out, "");
    }
    EXPECT_EQ(chip().memories["flash"], std::vector<uint8_t>(8192, 0xff)) << "none of them wrote";
    EXPECT_EQ(first.finish(program_then_quit), 0) << all03test::read_file(dir + "/first.err");
    EXPECT_EQ(chip().memories["flash"], std::vector<uint8_t>(8192, 0x00));
}

TEST_F(FennelStateFile, LockOrAsideFileThatIsNoRegularFileIsRefusedAtStart) {
    const std::string victim = dir + "/notes.txt", victim_text = "the user's notes\n";
    all03test::write_file(victim, victim_text);
    const struct {
        const char* suffix;
        const char* kind;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {".lock", "a symbolic link", [&](const std::string& p) { std::filesystem::create_symlink(victim, p); }},
        {".new", "a symbolic link", [&](const std::string& p) { std::filesystem::create_symlink(victim, p); }},
        {".lock", "a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {".new", "a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
        {".lock", "a symbolic link", [](const std::string& p) { std::filesystem::create_symlink("/dev/null", p); }},
    };
    for (bool existing : {false, true}) {
        if (existing) {
            ASSERT_EQ(all03test::run_on_sim("fennel", {}, "q", sim()).exit_code, 0);
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.suffix) + " as " + c.kind + (existing ? ", state file there" : ", no state file"));
            const std::string beside = state + c.suffix;
            std::filesystem::remove(state + ".lock");
            c.make(beside);
            Result r = all03test::run(all03test::program("fennel"), {}, program_then_quit, {{"ALL03_SIM", sim()}});
            EXPECT_EQ(r.exit_code, exit_bad_setting);
            EXPECT_EQ(r.err, "all03: ALL03_SIM: " + beside + " is " + c.kind +
                                 ", not a regular file: it is left alone; remove it\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(all03test::read_file(victim), victim_text);
            EXPECT_EQ(all03test::file_exists(state), existing);
            std::filesystem::remove_all(beside);
        }
    }
    EXPECT_EQ(chip().memories["flash"], std::vector<uint8_t>(8192, 0xff));

    // Regular files left there by an earlier run are fine, even as other
    // names of the user's file: that file is not written into.
    std::filesystem::create_hard_link(victim, state + ".new");
    std::filesystem::remove(state + ".lock");
    std::filesystem::create_hard_link(victim, state + ".lock");
    Result r = all03test::run_on_sim("fennel", {}, program_then_quit, sim());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(all03test::read_file(victim), victim_text);
    EXPECT_EQ(chip().memories["flash"], std::vector<uint8_t>(8192, 0x00));
}

TEST_F(FennelStateFile, TraceThatCannotBeWrittenIsToldAndHasItsExitCode) {
    const std::string lost =
        "all03 simulator: trace file /dev/full not written: No space left on device; the trace is incomplete\n";
    // Programming writes a long trace: the first write out fails, which is
    // told then, and again at exit; the chip is programmed all the same.
    Result r = all03test::run(all03test::program("fennel"), {}, program_then_quit,
                              {{"ALL03_SIM", sim() + ",start=100,trace=/dev/full"}});
    EXPECT_EQ(r.err, lost + lost);
    EXPECT_EQ(r.exit_code, platform::exit_trace_lost);
    EXPECT_NE(r.out.find("Address: 1fff\r\nOK\n"), std::string::npos);
    EXPECT_EQ(chip().memories["flash"], std::vector<uint8_t>(8192, 0x00));

    // The code replaces the program's own (2: the keys ran out).
    r = all03test::run(all03test::program("fennel"), {}, "", {{"ALL03_SIM", "none,trace=/dev/full"}});
    EXPECT_EQ(r.exit_code, platform::exit_trace_lost);
    EXPECT_EQ(count(r.err, lost), 2) << r.err;
    EXPECT_EQ(count(r.err, "the programmer is switched off"), 1) << r.err;

    // A state file that could not be saved is worse: its code comes first.
    std::filesystem::create_directory(dir + "/away");
    state = dir + "/away/chip.sim";
    Running first(all03test::program("fennel"), sim() + ",trace=/dev/full", dir + "/first.err");
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(first.wait_for("Enter command: ")) << first.out;
    std::filesystem::rename(dir + "/away", dir + "/gone");  // the save finds no folder
    EXPECT_EQ(first.finish(program_then_quit), platform::exit_unsaved);
    const std::string err = all03test::read_file(dir + "/first.err");
    EXPECT_EQ(count(err, lost), 2) << err;
    EXPECT_EQ(count(err, "state file not saved"), 2) << err;
}

TEST_F(FennelStateFile, TraceOnTheStateFileIsRefusedAtStart) {
    ASSERT_EQ(all03test::run_on_sim("fennel", {}, program_then_quit, sim()).exit_code, 0);
    const std::string before = all03test::read_file(state);
    std::filesystem::create_symlink("chip.sim", dir + "/link.sim");
    std::filesystem::create_hard_link(state, dir + "/hard.sim");
    std::filesystem::create_directory(dir + "/sub");
    const struct {
        std::string trace;
        std::string told;
    } cases[] = {
        {state, state},
        {dir + "/sub/../chip.sim", dir + "/sub/../chip.sim"},
        {dir + "/link.sim", dir + "/link.sim"},
        {dir + "/hard.sim", dir + "/hard.sim"},
        {state + ".lock", state + ".lock (the state file's lock file)"},
        {state + ".new", state + ".new (the state file's new file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trace);
        Result r = all03test::run(all03test::program("fennel"), {}, program_then_quit,
                                  {{"ALL03_SIM", "at89s52,state=" + dir + "/link.sim,trace=" + c.trace}});
        EXPECT_EQ(r.exit_code, exit_bad_setting);
        EXPECT_EQ(r.err, "all03: ALL03_SIM: trace= and state= name the same file " + c.told +
                             ": give the trace a file of its own\n");
        EXPECT_EQ(all03test::read_file(state), before) << "neither emptied nor overwritten";
        EXPECT_FALSE(all03test::file_exists(state + ".new"));
    }
}

}  // namespace
