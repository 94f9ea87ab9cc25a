// The chip-state file: what a simulated chip keeps between runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "chip_state.h"
#include "state_lock.h"
#include "rig.h"

namespace {

// The memory is 70 bytes with marked first and last bytes, so a load that drops, repeats or shifts
// data at either end fails the comparison.
TEST(ChipState, SavesAndLoadsValuesAndMemories) {
    sim::ChipState s;
    s.chip = "at90s8515";
    s.values = {{"lb1", 0}, {"spien", 1}};
    s.memories["flash"] = std::vector<uint8_t>(70, 0xff);
    s.memories["flash"][0] = 0x00;
    s.memories["flash"][69] = 0x5a;
    // A memory of zero bytes must come back as an entry of its own: the map comparison below tells
    // an empty memory from an absent one.
    s.memories["empty"] = {};
    const std::string path = simtest::state_path();
    std::string error;
    ASSERT_TRUE(s.save(path, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(path + ".new")) << "written aside, then renamed";

    // The target already holds a value that the file lacks. Load has to replace the old content,
    // because a merge would leave "stale" behind and the values would differ.
    sim::ChipState t;
    t.values["stale"] = 1;
    ASSERT_TRUE(t.load(path, error)) << error;
    EXPECT_EQ(t.chip, s.chip);
    EXPECT_EQ(t.values, s.values);
    EXPECT_EQ(t.memories, s.memories);
}

TEST(ChipState, RejectsMalformedFilesWithTheLine) {
    // Each error is a fragment to be found in the whole message, and a leading ":3:" pins the
    // reported line. A memory is read until its announced size is reached, whatever the lines look
    // like: "memory m 4" gets two bytes from "00ff", so "end" is taken as more data and fails for
    // its three characters. "memory m 2" with "000000" brings three bytes for two, and "memory m
    // 64" meets the end of the file after one.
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
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // load opens it. Opening also truncates, so nothing of the previous case remains.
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
    // A FIFO left by an interrupted run would make mkfifo fail because the name exists. Usually
    // there is none, so the result of the removal is not checked.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO that has no writer blocks, and /dev/zero has no end, so the kind of file must
    // be checked before any reading. The exact message matters too: /dev/null read as an empty
    // file would give the header error instead.
    for (const std::string& odd : {std::string("/dev/zero"), std::string("/dev/full"), std::string("/dev/null"),
                                   std::string("/tmp"), fifo}) {
        SCOPED_TRACE(odd);
        EXPECT_FALSE(s.load(odd, error));
        EXPECT_EQ(error, odd + ": not a regular file");
    }
    std::remove(fifo.c_str());
}

// The fill byte marks which save a file came from, so a later load can tell the newest content
// from an older one.
sim::ChipState small_state(uint8_t fill) {
    sim::ChipState s;
    s.chip = "at89s52";
    s.values = {{"lb1", 1}};
    s.memories["flash"] = std::vector<uint8_t>(16, fill);
    return s;
}

// The mask drops the file type bits and keeps the permissions together with the set-id and sticky
// bits. stat follows links, so the mode is that of the target.
unsigned mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A file that cannot be opened gives an empty string, so comparing with text known to be non-empty
// also catches a file that has vanished.
std::string text_of(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Saving puts a new file in the old one's place, so the mode has to be carried over on purpose.
// With a umask of 022, for example, a plainly created file would be 0644 and would open a 0600
// state file to everyone. chmod sets the modes here because it is not subject to the umask.
TEST(ChipState, SaveKeepsTheFilesPermissions) {
    for (unsigned mode : {0600u, 0640u, 0644u, 0660u, 0604u, 0664u}) {
        SCOPED_TRACE(mode);
        const std::string path = simtest::state_path();
        std::string error;
        ASSERT_TRUE(small_state(0x00).save(path, error)) << error;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(small_state(0x11).save(path, error)) << error;
        EXPECT_EQ(mode_of(path), mode);
        // Loading the second fill proves that the mode was kept by a save that really happened,
        // not by one that left the old file alone.
        sim::ChipState back;
        ASSERT_TRUE(back.load(path, error)) << error;
        EXPECT_EQ(back.memories["flash"][0], 0x11);
    }
}

// Root may write anywhere: what a user meets in an unwritable place is tried
// in a child process with the rights of user 65534.
void become_a_user() {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group. Code 99 is expected by no test, so a failed switch shows as a failure. A run that is
    // not root keeps its own user.
    if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
        std::_Exit(99);
}

// Saves in a child with a user's rights; prints the error, exits 0 on success.
[[noreturn]] void save_as_a_user(const std::string& path) {
    become_a_user();
    std::string error;
    bool ok = small_state(0x22).save(path, error);
    // stderr is unbuffered, so the text is out before _Exit, which flushes nothing and runs no
    // destructors.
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
    // The folder is open to everyone at this point, so only the file's own mode can cause the
    // refusal.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // The message names the state file itself, not its ".new" neighbour. The colon right after
    // "chip.state" keeps the pattern from matching the other case.
    EXPECT_EXIT(save_as_a_user(path), testing::ExitedWithCode(1), "chip.state: Permission denied");
    EXPECT_EQ(text_of(path), before);
    EXPECT_EQ(mode_of(path), 0444u);

    // A writable file in a read-only folder: nothing can be put beside it.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    // Here the state file is writable and the refusal comes from creating the file beside it,
    // hence the ".new" in the message.
    EXPECT_EXIT(save_as_a_user(path), testing::ExitedWithCode(1), "chip.state.new: Permission denied");
    EXPECT_EQ(text_of(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    // Without this, a run that is not root could neither write to the folder nor clear it
    // afterwards.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
}

// What another program (a child process) meets on the state file at path:
// it prints "took it" or its error.
[[noreturn]] void try_as_another_program(const std::string& path) {
    sim::StateFileLock theirs;
    std::string e;
    // The exit code is 0 whether or not the lock was taken, so callers must tell the outcomes
    // apart by the printed text.
    std::fprintf(stderr, "%s\n", theirs.acquire(path, e) ? "took it" : e.c_str());
    std::_Exit(0);
}

TEST(StateFileLockDeathTest, AnotherProgramIsRefusedUntilTheHolderLetsGo) {
    const std::string path = simtest::state_path();
    // This is a regular expression, hence the escaped parentheses. The process number is taken in
    // the parent, so the child has to name the holder and not itself.
    const std::string in_use =
        "state file .*chip.state is in use by another program \\(process " + std::to_string(getpid()) + "\\)";
    std::string error;
    sim::StateFileLock mine;
    ASSERT_TRUE(mine.acquire(path, error)) << error;
    EXPECT_TRUE(mine.held());
    EXPECT_EXIT(try_as_another_program(path), testing::ExitedWithCode(0), in_use);

    // A save puts a new file in the state file's place; the lock stays.
    ASSERT_TRUE(small_state(0x33).save(path, error)) << error;
    // The second save certainly replaces an existing file. A lock tied to the replaced file would
    // no longer stop a program that opens the new one.
    ASSERT_TRUE(small_state(0x44).save(path, error)) << error;
    EXPECT_EXIT(try_as_another_program(path), testing::ExitedWithCode(0), in_use);
    // Another state file is another lock.
    EXPECT_EXIT(try_as_another_program(simtest::state_path("other")), testing::ExitedWithCode(0), "took it");

    // A second chip of this program shares the lock: it goes with the last.
    sim::StateFileLock also_mine;
    ASSERT_TRUE(also_mine.acquire(path, error)) << error;
    // Releasing one of two holders must only end that holder's share; the child below is still
    // refused because also_mine remains.
    mine.release();
    EXPECT_FALSE(mine.held());
    EXPECT_EXIT(try_as_another_program(path), testing::ExitedWithCode(0), in_use);
    // The move hands over the hold without letting go in between. Asking also_mine afterwards is
    // deliberate: the source must be left holding nothing, so that its destruction cannot free the
    // lock that moved now owns.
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
    // The child left through _Exit, so its destructor never ran and only the end of the process
    // can have freed the lock. This also shows that a released object can acquire again.
    EXPECT_TRUE(mine.acquire(path, error)) << error;
}

// The expected "1 0 " means that acquire succeeds, held() is false and the error is empty. A true
// result therefore does not prove that a lock is held; code that depends on that must ask held().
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

// A folder of its own for the tests of names: the state file's folder.
std::string folder_of_test() {
    const std::string dir = std::filesystem::path(simtest::state_path()).parent_path().string();
    // Links and folders left by an earlier run must go, since creating one under an existing name
    // throws. remove_all deletes a link itself and not what it points to.
    for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
    return dir;
}

TEST(ChipState, ResolvedPathIsTheFileThatLinksAndDotsName) {
    const std::string dir = folder_of_test();
    std::filesystem::create_directories(dir + "/real/sub");
    std::ofstream(dir + "/real/chip.state") << "x";
    std::filesystem::create_symlink("real/chip.state", dir + "/link");         // relative link
    std::filesystem::create_symlink(dir + "/link", dir + "/link2");           // a link to a link
    // The last component may be missing, because the state file does not exist before its first
    // save. to_dangling leads to dangling, then to real/new.state, each relative target being
    // taken from the folder of its link.
    std::filesystem::create_symlink("real/new.state", dir + "/dangling");     // to a file yet to be made
    std::filesystem::create_symlink("dangling", dir + "/to_dangling");
    std::filesystem::create_symlink(dir + "/real", dir + "/folder_link");
    const struct {
        std::string path;
        std::string real;
    } cases[] = {
        {dir + "/real/chip.state", dir + "/real/chip.state"},
        {dir + "/link", dir + "/real/chip.state"},
        {dir + "/link2", dir + "/real/chip.state"},
        {dir + "/real/sub/../chip.state", dir + "/real/chip.state"},
        {dir + "/folder_link/chip.state", dir + "/real/chip.state"},
        {dir + "/dangling", dir + "/real/new.state"},
        {dir + "/to_dangling", dir + "/real/new.state"},
        {dir + "/folder_link/./missing.state", dir + "/real/missing.state"},
    };
    // The results are compared as text, so the test folder's own path must contain no links.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string real, error;
        ASSERT_TRUE(sim::resolve_state_path(c.path, real, error)) << error;
        EXPECT_EQ(real, c.real);
    }
    std::filesystem::create_symlink("loop_b", dir + "/loop_a");
    std::filesystem::create_symlink("loop_a", dir + "/loop_b");
    // These are a missing parent folder, two links that point at each other, and a regular file
    // used as a folder. Unlike a missing last component, none of them can be resolved.
    for (const std::string& bad : {dir + "/no/such/folder.state", dir + "/loop_a", dir + "/real/chip.state/x"}) {
        SCOPED_TRACE(bad);
        std::string real, error;
        EXPECT_FALSE(sim::resolve_state_path(bad, real, error));
        // rfind with position 0 matches only at the start, so the error must open with the name as
        // the user gave it, not a partly resolved one.
        EXPECT_EQ(error.rfind(bad + ": ", 0), 0u) << error;
    }
}

TEST(ChipState, SaveThroughTheResolvedPathKeepsTheLink) {
    const std::string dir = folder_of_test();
    std::filesystem::create_directory(dir + "/real");
    std::filesystem::create_symlink("real/chip.state", dir + "/link");
    std::string real, error;
    // The link still dangles here, as on a first run. Save gets the resolved name because renaming
    // a file onto the link's own name would replace the link.
    ASSERT_TRUE(sim::resolve_state_path(dir + "/link", real, error)) << error;
    ASSERT_TRUE(small_state(0x5a).save(real, error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link"));
    sim::ChipState back;
    ASSERT_TRUE(back.load(dir + "/link", error)) << error;
    EXPECT_EQ(back.memories["flash"], std::vector<uint8_t>(16, 0x5a));
}

TEST(StateFileLockDeathTest, TwoNamesOfOneFileAreOneLock) {
    const std::string dir = folder_of_test();
    const std::string path = dir + "/chip.state";
    std::string error;
    // The file must exist before the links are made, since a hard link needs a file to refer to.
    ASSERT_TRUE(small_state(0x00).save(path, error)) << error;
    std::filesystem::create_directory(dir + "/sub");
    std::filesystem::create_symlink("chip.state", dir + "/symlink.state");
    // Resolving cannot unite hard links, as both names are real ones, so the lock has to recognise
    // the file itself. No save may follow in this test: it would put a new file at path and leave
    // hardlink.state on the old one, making them two files.
    std::filesystem::create_hard_link(path, dir + "/hardlink.state");
    // Another program resolves the name it was given, as the chip does.
    auto other = [](const std::string& name) {
        std::string real, e;
        // Code 2 keeps a failed resolve from passing as an answer about the lock, because the
        // callers expect 0.
        if (!sim::resolve_state_path(name, real, e)) std::_Exit(2);
        try_as_another_program(real);
    };
    for (const std::string& mine_name : {path, dir + "/hardlink.state"}) {
        SCOPED_TRACE(mine_name);
        sim::StateFileLock mine;
        ASSERT_TRUE(mine.acquire(mine_name, error)) << error;
        for (const std::string& name : {path, dir + "/symlink.state", dir + "/sub/../chip.state", dir + "/hardlink.state"}) {
            SCOPED_TRACE(name);
            EXPECT_EXIT(other(name), testing::ExitedWithCode(0), "is in use by another program");
        }
        // Within this program the other name shares the lock.
        sim::StateFileLock also_mine;
        // The second holder takes whichever name the first did not, so both orders are tried.
        // After mine is released, the lock must still cover the file under the other name.
        ASSERT_TRUE(also_mine.acquire(mine_name == path ? dir + "/hardlink.state" : path, error)) << error;
        mine.release();
        EXPECT_EXIT(other(path), testing::ExitedWithCode(0), "is in use by another program");
        also_mine.release();
        // Asking through the hard link shows that the last release freed the file under its other
        // name as well.
        EXPECT_EXIT(other(dir + "/hardlink.state"), testing::ExitedWithCode(0), "took it");
    }
}

// A file of the user's that must come through untouched.
struct Victim {
    // Both members are initialised before the constructor body runs, so text is ready although it
    // is declared after path.
    explicit Victim(const std::string& p) : path(p) { std::ofstream(path) << text; }
    bool untouched() const { return text_of(path) == text; }
    std::string path;
    std::string text = "the user's own file\n";
};

TEST(ChipState, FilesBesideTheStateFileAreNeverFollowedOrWrittenInto) {
    const std::string dir = folder_of_test();
    const std::string path = dir + "/chip.state";
    std::string error;
    ASSERT_TRUE(small_state(0x00).save(path, error)) << error;
    const std::string before = text_of(path);
    const Victim victim(dir + "/victim");
    // The links cover different harm: the first target would be overwritten, the second would be
    // created, and a write to /dev/null would vanish while seeming to succeed. The FIFO could
    // block an open, and a folder cannot be written as a file.
    const struct {
        const char* kind;
        std::function<void(const std::string&)> make;
    } kinds[] = {
        {"a symbolic link", [&](const std::string& p) { std::filesystem::create_symlink(victim.path, p); }},
        {"a symbolic link", [&](const std::string& p) { std::filesystem::create_symlink(dir + "/nowhere", p); }},
        {"a symbolic link", [&](const std::string& p) { std::filesystem::create_symlink("/dev/null", p); }},
        {"a FIFO", [&](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", [&](const std::string& p) { std::filesystem::create_directory(p); }},
    };
    for (const char* suffix : {".lock", ".new"}) {
        for (const auto& k : kinds) {
            const std::string beside = path + suffix;
            SCOPED_TRACE(std::string(suffix) + " as " + k.kind);
            k.make(beside);
            const std::string refused = beside + " is " + k.kind + ", not a regular file: it is left alone; remove it";
            sim::StateFileLock lock;
            // Acquire refuses a bad ".new" as well, although only a save uses that file, so the
            // obstacle is reported before there is any state to lose.
            EXPECT_FALSE(lock.acquire(path, error));
            EXPECT_EQ(error, refused);
            EXPECT_FALSE(lock.held());
            // A bad ".lock" concerns only acquire, so save is tried with the ".new" obstacles
            // alone.
            if (std::string(suffix) == ".new") {
                EXPECT_FALSE(small_state(0x77).save(path, error));
                EXPECT_EQ(error, refused);
            }
            EXPECT_EQ(text_of(path), before);
            EXPECT_TRUE(victim.untouched());
            EXPECT_FALSE(std::filesystem::exists(dir + "/nowhere")) << "made through the link";
            // This frees the name for the next kind. Only the link goes, so the victim is still
            // there for the following checks.
            std::filesystem::remove_all(beside);
        }
    }
    // A device in its own right, where this user may make one.
    const std::string dev = path + ".lock";
    if (mknod(dev.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        sim::StateFileLock lock;
        EXPECT_FALSE(lock.acquire(path, error));
        EXPECT_EQ(error, dev + " is a device, not a regular file: it is left alone; remove it");
        std::remove(dev.c_str());
    }

    // Regular files left by an earlier run are taken; one that is another
    // name of the user's file (a hard link) is not written into.
    std::filesystem::create_hard_link(victim.path, path + ".lock");
    // Opening this leftover for writing and truncating it would empty the victim, as both names
    // share one content. Save has to start from a fresh file instead.
    std::filesystem::create_hard_link(victim.path, path + ".new");
    {
        sim::StateFileLock lock;
        ASSERT_TRUE(lock.acquire(path, error)) << error;
        EXPECT_TRUE(lock.held());
        // The save runs while the lock is held, so neither the lock file nor the new state may
        // reach the victim through its extra names.
        ASSERT_TRUE(small_state(0x77).save(path, error)) << error;
    }
    EXPECT_TRUE(victim.untouched());
    sim::ChipState back;
    ASSERT_TRUE(back.load(path, error)) << error;
    EXPECT_EQ(back.memories["flash"], std::vector<uint8_t>(16, 0x77));
    // The new file was renamed onto the state file, so the leftover name must be gone too.
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
}

}  // namespace
