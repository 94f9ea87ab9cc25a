// sorrel in a real terminal (tmux): raw keys, the screen, the file-name
// field edited with the arrow keys, Home and Del, the Alt and Ctrl keys
// that the menus and the field ignore, and a stop and continue from outside.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "chip_state.h"
#include "e2e_support.h"

namespace sorreltest {
namespace {

// Runs a shell command and returns its standard output.
std::string shell(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Reads a whole file, waiting up to 10 s of real time for it to have a line.
std::string wait_for_line(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        std::string s = all03test::read_file(path);
        if (s.find('\n') != std::string::npos) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return all03test::read_file(path);
}

class Tmux {
public:
    Tmux() : socket_("sorrel-test-" + std::to_string(getpid())) {}
    ~Tmux() { shell(tmux() + " kill-server 2>/dev/null"); }

    bool start(const std::string& command) {
        return std::system((tmux() + " new-session -d -x 100 -y 40 -s t " + quoted(command)).c_str()) == 0;
    }
    // sorrel with `args` in `dir` on a simulated AT90S8515 kept in
    // chip.state; its exit code goes to dir/exit_code.
    bool start_sorrel(const std::string& dir, const std::string& args) {
        return start("cd " + quoted(dir) + " && ALL03_SIM=at90s8515,state=chip.state " +
                     quoted(all03test::program("sorrel")) + args + "; echo $? > exit_code; sleep 30");
    }
    void keys(const std::string& args) { shell(tmux() + " send-keys -t t " + args); }
    void text(const std::string& literal) { shell(tmux() + " send-keys -t t -l " + quoted(literal)); }
    std::string screen() { return shell(tmux() + " capture-pane -p -t t"); }
    std::string first_row() {
        std::string s = screen();
        return s.substr(0, s.find('\n'));
    }
    // The terminal settings of the pane, as stty prints them.
    std::string modes() {
        std::string tty = shell(tmux() + " display-message -p -t t '#{pane_tty}'");
        while (!tty.empty() && tty.back() == '\n') tty.pop_back();
        // A blank first, so that every setting, the first one too, follows one.
        std::string out = " ";
        out += shell("stty -a -F " + tty);
        return out;
    }
    // Waits (up to 20 s of real time) until the screen shows `what`; a
    // failure tells the screen as it stands.
    ::testing::AssertionResult wait_for(const std::string& what) {
        for (int i = 0; i < 400; ++i) {
            if (screen().find(what) != std::string::npos) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ::testing::AssertionFailure() << "no \"" << what << "\" on the screen:\n" << screen();
    }
    // Sends `args` as keys, then waits for `what`.
    ::testing::AssertionResult press(const std::string& args, const std::string& what) {
        keys(args);
        return wait_for(what);
    }
    // Waits (up to 5 s of real time) until the pane's terminal settings hold
    // `setting`; returns them as they stand then.
    std::string modes_with(const std::string& setting) {
        std::string m;
        for (int i = 0; i < 100; ++i) {
            m = modes();
            if (m.find(setting) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return m;
    }

private:
    std::string tmux() const { return "tmux -L " + socket_ + " -f /dev/null"; }
    std::string socket_;
};

TEST(SorrelTerminal, FileNameFieldWithArrowsHomeAndDel) {
    if (shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    const std::string dir = all03test::temp_dir("sorrel_terminal");
    all03test::write_file(dir + "/ab.bin", std::string("\x0c\x94\x12\x34\x7f\xff", 6));
    const std::string done = dir + "/exit_code";

    Tmux t;
    ASSERT_TRUE(t.start_sorrel(dir, " xab.bin"));
    ASSERT_TRUE(t.wait_for("Enter command:"));
    ASSERT_TRUE(t.press("2", "ENTER FILE NAME:"));
    // The field holds "xab.bin" from the command line. Home and Del drop the
    // x; two Rights and a "c" give "abc.bin"; from the end, five Lefts and
    // Del take the c out again, and a typed "c" puts it back.
    t.keys("Home DC Right Right");
    t.text("c");
    ASSERT_TRUE(t.press("End Left Left Left Left Left DC", "NAME: ab.bin"));
    t.text("c");
    ASSERT_TRUE(t.wait_for("abc.bin"));
    ASSERT_TRUE(t.press("Enter", "Error opening file (abc.bin)!"));
    ASSERT_TRUE(t.press("Enter", "Enter command:"));

    // Once more, to the file that exists: Backspace over "c", and the name
    // accepted last is the new default.
    ASSERT_TRUE(t.press("2", "abc.bin"));
    ASSERT_TRUE(t.press("End Left Left Left Left BSpace Enter", "Readed 6 bytes of data"));
    ASSERT_TRUE(t.press("Enter", "Enter command:"));
    ASSERT_TRUE(t.press("p", "press <Enter>"));
    ASSERT_TRUE(t.press("Enter", "OK"));
    ASSERT_TRUE(t.press("Enter", "Enter command:"));
    t.keys("q");
    EXPECT_EQ(wait_for_line(done), "0\n");

    sim::ChipState s;
    std::string error;
    ASSERT_TRUE(s.load(dir + "/chip.state", error)) << error;
    EXPECT_EQ(std::string(s.memories["flash"].begin(), s.memories["flash"].begin() + 6),
              std::string("\x0c\x94\x12\x34\x7f\xff", 6));
}

const char banner[] = "-----------------------------------------------------------------";

// Each screen is drawn from the top row, whatever the one before left the
// cursor on: the main menu, a command's title, and the base-address menu
// drawn again after a key.
TEST(SorrelTerminal, EveryScreenStartsOnTheTopRow) {
    if (shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    const std::string dir = all03test::temp_dir("sorrel_terminal_screen");
    Tmux t;
    ASSERT_TRUE(t.start_sorrel(dir, ""));
    ASSERT_TRUE(t.wait_for("Enter command:"));
    EXPECT_EQ(t.first_row(), banner) << "below the speed test's lines:\n" << t.screen();

    ASSERT_TRUE(t.press("6", "Q) Quit"));
    EXPECT_EQ(t.first_row(), "*** EDIT BASE ADDRESS ***") << t.screen();
    t.keys("A");  // no card there: an error under the menu, then Enter
    ASSERT_TRUE(t.wait_for("base address=02a0!!!"));
    ASSERT_TRUE(t.press("Enter", "BASE ADDRESS: 02a0"));
    EXPECT_EQ(t.first_row(), "*** EDIT BASE ADDRESS ***") << t.screen();
    ASSERT_TRUE(t.press("E", "BASE ADDRESS: 02e0"));
    EXPECT_EQ(t.first_row(), "*** EDIT BASE ADDRESS ***") << t.screen();
    ASSERT_TRUE(t.press("q", "Press <ENTER>"));
    ASSERT_TRUE(t.press("Enter", "Model: AT90S8515"));
    EXPECT_EQ(t.first_row(), banner) << t.screen();

    ASSERT_TRUE(t.press("2", "ENTER FILE NAME:"));
    EXPECT_EQ(t.first_row(), "*** READ FILE TO FLASH BUFFER ***") << t.screen();
    ASSERT_TRUE(t.press("Escape", "Press <ENTER>"));
    ASSERT_TRUE(t.press("Enter", "Model: AT90S8515"));
    EXPECT_EQ(t.first_row(), banner) << t.screen();
    t.keys("q");
}

// Alt and a letter come from a terminal as ESC and the letter at once, and
// Ctrl with a cursor key as a sequence of its own: neither is Esc, a letter
// or the plain cursor key, so the menus and the field leave them alone.
TEST(SorrelTerminal, AltAndCtrlKeysAreIgnored) {
    if (shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    const std::string dir = all03test::temp_dir("sorrel_terminal_alt");
    const std::string done = dir + "/exit_code";
    Tmux t;
    ASSERT_TRUE(t.start_sorrel(dir, " -s ab.bin"));
    ASSERT_TRUE(t.wait_for("Enter command:"));

    // In the base-address menu Alt-B is no B (which would probe 02b0) and
    // Alt-Q no Q; the A after them is the first key that selects.
    ASSERT_TRUE(t.press("6", "Q) Quit"));
    ASSERT_TRUE(t.press("M-b M-q C-Left A", "base address=02a0!!!"));
    EXPECT_EQ(t.screen().find("02b0!!!"), std::string::npos) << t.screen();
    ASSERT_TRUE(t.press("Enter", "BASE ADDRESS: 02a0"));
    ASSERT_TRUE(t.press("E q", "Press <ENTER>"));
    ASSERT_TRUE(t.press("Enter", "Model: AT90S8515"));

    // Alt-Q at the main menu does not quit: like any key no command has, it
    // leads to the Enter wait.
    ASSERT_TRUE(t.press("M-q", "Enter command: Press <ENTER>"));
    ASSERT_TRUE(t.press("Enter 2", "ENTER FILE NAME:"));
    ASSERT_TRUE(t.wait_for("ab.bin"));
    // The cursor stays behind "ab.bin": Ctrl-Left, Ctrl-Home and Ctrl-Del are
    // no Left, Home and Del; Alt-F does not cancel the field.
    t.keys("C-Left C-Home C-DC");
    t.text("c");
    ASSERT_TRUE(t.wait_for("NAME: ab.binc"));
    t.keys("M-f C-End C-PPage");
    t.text("d");
    ASSERT_TRUE(t.wait_for("NAME: ab.bincd"));
    ASSERT_TRUE(t.press("Enter", "Error opening file (ab.bincd)!"));
    ASSERT_TRUE(t.press("Enter", "Model: AT90S8515"));
    t.keys("q");
    EXPECT_EQ(wait_for_line(done), "0\n");
}

TEST(SorrelTerminal, StopFromOutsideGivesTheTerminalBackAndContinueTakesItAgain) {
    if (shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    const std::string dir = all03test::temp_dir("sorrel_stop");
    const std::string done = dir + "/exit_code";
    Tmux t;
    ASSERT_TRUE(t.start("cd " + quoted(dir) + " && sh -c 'echo $$ > pid; exec env ALL03_SIM=at90s8515,trace=run.trace " +
                        all03test::program("sorrel") + "'; echo $? > exit_code; sleep 30"));
    ASSERT_TRUE(t.wait_for("Enter command:"));
    const pid_t pid = std::stoi(wait_for_line(dir + "/pid"));
    EXPECT_NE(t.modes().find(" -icanon"), std::string::npos) << "raw while it runs";

    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    std::string modes = t.modes_with(" icanon");
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << "line mode while stopped: " << modes;
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
    EXPECT_TRUE(all03test::read_file(done).empty()) << "a stop is not an end";

    ASSERT_EQ(kill(pid, SIGCONT), 0);
    modes = t.modes_with(" -icanon");
    EXPECT_NE(modes.find(" -icanon"), std::string::npos) << "raw again: " << modes;
    EXPECT_NE(modes.find(" -echo "), std::string::npos) << modes;
    // A key works again without Enter.
    t.text("q");
    EXPECT_EQ(wait_for_line(done), "0\n") << t.screen();
    const std::string trace = all03test::read_file(dir + "/run.trace");
    EXPECT_EQ(trace.find("# "), std::string::npos) << "no chip was powered: " << trace.substr(0, 200);
}

}  // namespace
}  // namespace sorreltest
