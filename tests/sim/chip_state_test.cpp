// The chip-state file: what a simulated chip keeps between runs.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "chip_state.h"
#include "rig.h"

namespace {

TEST(ChipState, SavesAndLoadsValuesAndMemories) {
    sim::ChipState s;
    s.chip = "at90s8515";
    s.values = {{"lb1", 0}, {"spien", 1}};
    s.memories["flash"] = std::vector<uint8_t>(70, 0xff);
    s.memories["flash"][0] = 0x00;
    s.memories["flash"][69] = 0x5a;
    s.memories["empty"] = {};
    const std::string path = simtest::state_path();
    std::string error;
    ASSERT_TRUE(s.save(path, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(path + ".new")) << "written aside, then renamed";

    sim::ChipState t;
    t.values["stale"] = 1;
    ASSERT_TRUE(t.load(path, error)) << error;
    EXPECT_EQ(t.chip, s.chip);
    EXPECT_EQ(t.values, s.values);
    EXPECT_EQ(t.memories, s.memories);
}

TEST(ChipState, RejectsMalformedFilesWithTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", ":1: not a simulated chip state file"},
        {"all03-sim-chip 2\nchip x\nend\n", ":1: not a simulated chip state file"},
        {"all03-sim-chip 1\nchip x\n", "no end line"},
        {"all03-sim-chip 1\nend\n", "no chip line"},
        {"all03-sim-chip 1\nchip x\nvalue lb1\nend\n", ":3: malformed value line"},
        {"all03-sim-chip 1\nchip x\nmemory m 4\n00ff\nend\n", "odd number of hex digits"},
        {"all03-sim-chip 1\nchip x\nmemory m 2\n0g00\nend\n", "not a hex digit"},
        {"all03-sim-chip 1\nchip x\nmemory m 2\n000000\nend\n", "too long"},
        {"all03-sim-chip 1\nchip x\nmemory m 64\n00\n", "cut short"},
        {"all03-sim-chip 1\nchip x\nfuse 1\nend\n", ":3: unknown line 'fuse'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = simtest::state_path();
        std::ofstream(path) << c.text;
        sim::ChipState s;
        std::string error;
        EXPECT_FALSE(s.load(path, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    sim::ChipState s;
    std::string error;
    EXPECT_FALSE(s.load(simtest::state_path("missing"), error));
    EXPECT_NE(error.find("missing.state"), std::string::npos) << error;

    // Endless or odd files are refused at once instead of being read forever.
    const std::string fifo = simtest::state_path("fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& odd : {std::string("/dev/zero"), std::string("/dev/full"), std::string("/dev/null"),
                                   std::string("/tmp"), fifo}) {
        SCOPED_TRACE(odd);
        EXPECT_FALSE(s.load(odd, error));
        EXPECT_EQ(error, odd + ": not a regular file");
    }
    std::remove(fifo.c_str());
}

sim::ChipState small_state(uint8_t fill) {
    sim::ChipState s;
    s.chip = "at89s52";
    s.values = {{"lb1", 1}};
    s.memories["flash"] = std::vector<uint8_t>(16, fill);
    return s;
}

unsigned mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::string text_of(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(ChipState, SaveKeepsTheFilesPermissions) {
    for (unsigned mode : {0600u, 0640u, 0644u, 0660u, 0604u, 0664u}) {
        SCOPED_TRACE(mode);
        const std::string path = simtest::state_path();
        std::string error;
        ASSERT_TRUE(small_state(0x00).save(path, error)) << error;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(small_state(0x11).save(path, error)) << error;
        EXPECT_EQ(mode_of(path), mode);
        sim::ChipState back;
        ASSERT_TRUE(back.load(path, error)) << error;
        EXPECT_EQ(back.memories["flash"][0], 0x11);
    }
}

// Root may write anywhere: what a user meets in an unwritable place is tried
// in a child process with the rights of user 65534.
void become_a_user() {
    if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
        std::_Exit(99);
}

// Saves in a child with a user's rights; prints the error, exits 0 on success.
[[noreturn]] void save_as_a_user(const std::string& path) {
    become_a_user();
    std::string error;
    bool ok = small_state(0x22).save(path, error);
    std::fprintf(stderr, "%s\n", error.c_str());
    std::_Exit(ok ? 0 : 1);
}

TEST(ChipStateDeathTest, ReadOnlyFileOrFolderIsNotWritten) {
    const std::string path = simtest::state_path();
    const std::string dir = std::filesystem::path(path).parent_path().string();
    std::string error;
    ASSERT_TRUE(small_state(0x00).save(path, error)) << error;
    const std::string before = text_of(path);

    // A read-only file in a folder the user may write: a rename would replace
    // it, but its owner made it read-only.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_EXIT(save_as_a_user(path), testing::ExitedWithCode(1), "chip.state: Permission denied");
    EXPECT_EQ(text_of(path), before);
    EXPECT_EQ(mode_of(path), 0444u);

    // A writable file in a read-only folder: nothing can be put beside it.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    EXPECT_EXIT(save_as_a_user(path), testing::ExitedWithCode(1), "chip.state.new: Permission denied");
    EXPECT_EQ(text_of(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
}

// What another program (a child process) meets on the state file at path:
// it prints "took it" or its error.
[[noreturn]] void try_as_another_program(const std::string& path) {
    sim::StateFileLock theirs;
    std::string e;
    std::fprintf(stderr, "%s\n", theirs.acquire(path, e) ? "took it" : e.c_str());
    std::_Exit(0);
}

TEST(StateFileLockDeathTest, AnotherProgramIsRefusedUntilTheHolderLetsGo) {
    const std::string path = simtest::state_path();
    const std::string in_use =
        "state file .*chip.state is in use by another program \\(process " + std::to_string(getpid()) + "\\)";
    std::string error;
    sim::StateFileLock mine;
    ASSERT_TRUE(mine.acquire(path, error)) << error;
    EXPECT_TRUE(mine.held());
    EXPECT_EXIT(try_as_another_program(path), testing::ExitedWithCode(0), in_use);

    // A save puts a new file in the state file's place; the lock stays.
    ASSERT_TRUE(small_state(0x33).save(path, error)) << error;
    ASSERT_TRUE(small_state(0x44).save(path, error)) << error;
    EXPECT_EXIT(try_as_another_program(path), testing::ExitedWithCode(0), in_use);
    // Another state file is another lock.
    EXPECT_EXIT(try_as_another_program(simtest::state_path("other")), testing::ExitedWithCode(0), "took it");

    // A second chip of this program shares the lock: it goes with the last.
    sim::StateFileLock also_mine;
    ASSERT_TRUE(also_mine.acquire(path, error)) << error;
    mine.release();
    EXPECT_FALSE(mine.held());
    EXPECT_EXIT(try_as_another_program(path), testing::ExitedWithCode(0), in_use);
    sim::StateFileLock moved = std::move(also_mine);
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(also_mine.held());
    EXPECT_EXIT(try_as_another_program(path), testing::ExitedWithCode(0), in_use);
    moved.release();
    EXPECT_EXIT(try_as_another_program(path), testing::ExitedWithCode(0), "took it");

    // A holder that ends without letting go frees the lock all the same.
    EXPECT_EXIT(
        {
            sim::StateFileLock theirs;
            std::string e;
            std::_Exit(theirs.acquire(path, e) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(mine.acquire(path, error)) << error;
}

TEST(StateFileLockDeathTest, NoLockToTakeWhereNobodyCanWrite) {
    const std::string path = simtest::state_path();
    const std::string dir = std::filesystem::path(path).parent_path().string();
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    EXPECT_EXIT(
        {
            become_a_user();
            sim::StateFileLock lock;
            std::string e;
            bool ok = lock.acquire(path, e);
            std::fprintf(stderr, "%d %d %s\n", ok, lock.held(), e.c_str());
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "1 0 \n");
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
}

}  // namespace
