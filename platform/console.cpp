// Console keys from a terminal or a key script on standard input, in the
// PC's form: ordinary keys as their code, a two-part key as 0 followed by
// its scan code. Escape sequences of xterm, VT220 and the Linux console are
// turned into those two-part keys.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "platform.h"
#include "terminal.h"

namespace platform {

namespace {

// PC scan codes of the two-part keys.
constexpr int scan_f1 = 0x3b;   // F1..F10 are 0x3B..0x44
constexpr int scan_home = 0x47;
constexpr int scan_up = 0x48;
constexpr int scan_pgup = 0x49;
constexpr int scan_left = 0x4b;
constexpr int scan_right = 0x4d;
constexpr int scan_end = 0x4f;
constexpr int scan_down = 0x50;
constexpr int scan_pgdn = 0x51;
constexpr int scan_ins = 0x52;
constexpr int scan_del = 0x53;
constexpr int scan_f11 = 0x85;
constexpr int scan_f12 = 0x86;

constexpr int esc_wait_ms = 50;  // a lone Esc on a terminal: nothing follows within this

std::function<int()> key_source;
std::deque<int> pending_codes;  // codes ready for console_key (second halves of keys)
std::deque<int> pushed_back;    // raw bytes read ahead while parsing a sequence
volatile std::sig_atomic_t raw = 0;  // read by the stop and continue handlers
bool tty_checked = false;
bool is_tty = false;
termios saved{};
termios raw_mode{};

bool input_is_tty() {
    if (!tty_checked) {
        tty_checked = true;
        is_tty = !key_source && isatty(0);
    }
    return is_tty;
}

// A stop from outside (SIGTSTP): the terminal goes back to normal for the
// shell, then the process stops; the socket stays as it is.
void on_stop(int) {
    const int e = errno;
    if (raw) tcsetattr(0, TCSANOW, &saved);
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    struct sigaction mine;
    sigaction(SIGTSTP, &sa, &mine);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    raise(SIGTSTP);
    // Continued (SIGCONT has put raw mode back).
    sigaction(SIGTSTP, &mine, nullptr);
    errno = e;
}

// Continued after any stop: raw mode again, as the shell may have put the
// terminal back to normal meanwhile.
void on_continue(int) {
    const int e = errno;
    if (raw) tcsetattr(0, TCSANOW, &raw_mode);
    errno = e;
}

void handle_stop_and_continue() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = on_stop;
    sigaction(SIGTSTP, &sa, nullptr);
    sa.sa_handler = on_continue;
    sigaction(SIGCONT, &sa, nullptr);
}

// Waits until standard input has a byte or its end (true), or until
// wait_ms pass (false; -1: no limit). The ending signals are let in only
// inside the wait, so one that came just before it still ends the program
// instead of being noticed at the next key.
bool wait_for_input(int wait_ms) {
    sigset_t ending = ending_signals(), old;
    sigprocmask(SIG_BLOCK, &ending, &old);
    int r;
    do {
        check_signal();
        pollfd p{0, POLLIN, 0};
        timespec limit{wait_ms / 1000, (wait_ms % 1000) * 1000000L};
        r = ppoll(&p, 1, wait_ms >= 0 ? &limit : nullptr, &old);
    } while (r < 0 && errno == EINTR);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return r != 0;  // an error is left to read to report
}

// Next raw byte of input, or -1 at its end. With wait_ms >= 0 (terminal
// only), -2 when nothing arrives within that time.
int next_byte(int wait_ms = -1) {
    if (!pushed_back.empty()) {
        int b = pushed_back.front();
        pushed_back.pop_front();
        return b;
    }
    if (key_source) return key_source();
    if (!wait_for_input(input_is_tty() ? wait_ms : -1)) return -2;
    for (;;) {
        unsigned char c;
        ssize_t n = read(0, &c, 1);
        if (n == 1) return c;
        if (n == 0) return -1;
        if (errno == EINTR) {
            check_signal();
            continue;
        }
        return -1;
    }
}

int two_part(int scan) {
    pending_codes.push_back(scan);
    return 0;
}

// Scan code of "ESC [ <number> ~".
int tilde_key(int n) {
    switch (n) {
        case 1: case 7: return scan_home;
        case 2: return scan_ins;
        case 3: return scan_del;
        case 4: case 8: return scan_end;
        case 5: return scan_pgup;
        case 6: return scan_pgdn;
        case 11: case 12: case 13: case 14: case 15: return scan_f1 + (n - 11);
        case 17: case 18: case 19: case 20: case 21: return scan_f1 + 5 + (n - 17);
        case 23: return scan_f11;
        case 24: return scan_f12;
        default: return -1;
    }
}

// Scan code of a final letter of CSI or SS3 ("ESC [ A", "ESC O P").
int letter_key(int c) {
    switch (c) {
        case 'A': return scan_up;
        case 'B': return scan_down;
        case 'C': return scan_right;
        case 'D': return scan_left;
        case 'H': return scan_home;
        case 'F': return scan_end;
        case 'P': return scan_f1;
        case 'Q': return scan_f1 + 1;
        case 'R': return scan_f1 + 2;
        case 'S': return scan_f1 + 3;
        default: return -1;
    }
}

// After ESC: a sequence gives its two-part key (or -1 when unknown and
// dropped); anything else leaves a lone Esc.
int after_escape() {
    int wait = input_is_tty() ? esc_wait_ms : -1;
    int c = next_byte(wait);
    if (c == -2 || c == -1) {
        if (c == -1) pushed_back.push_back(-1);
        return 27;
    }
    if (c != '[' && c != 'O') {
        pushed_back.push_back(c);
        return 27;
    }
    if (c == 'O') {
        // Some terminals put a modifier between O and the letter ("ESC O 2 P").
        int f = next_byte(wait);
        while ((f >= '0' && f <= '9') || f == ';') f = next_byte(wait);
        int scan = f >= 0 ? letter_key(f) : -1;
        return scan < 0 ? -1 : two_part(scan);
    }
    // CSI: parameters, then a final byte from 0x40 to 0x7E.
    int first = next_byte(wait);
    if (first == '[') {  // Linux console F1..F5: ESC [ [ A..E
        int f = next_byte(wait);
        return f >= 'A' && f <= 'E' ? two_part(scan_f1 + (f - 'A')) : -1;
    }
    int number = 0;
    bool in_first_param = true;
    for (int b = first;; b = next_byte(wait)) {
        if (b < 0) return -1;
        if (b >= '0' && b <= '9') {
            if (in_first_param && number < 1000) number = number * 10 + (b - '0');
        } else if (b == ';') {
            in_first_param = false;  // modifiers (Shift, Ctrl) are not told apart
        } else if (b >= 0x40 && b <= 0x7e) {
            int scan = b == '~' ? tilde_key(number) : letter_key(b);
            return scan < 0 ? -1 : two_part(scan);
        } else if (b < 0x20 || b > 0x7e) {
            return -1;  // not a sequence after all
        }
    }
}

}  // namespace

void enter_raw_mode() {
    if (raw || !input_is_tty()) return;
    if (tcgetattr(0, &saved) != 0) return;
    termios t = saved;
    // No echo, no line editing, no signals from the keyboard (Ctrl-C is key 3).
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    t.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | BRKINT));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    raw_mode = t;
    if (tcsetattr(0, TCSAFLUSH, &t) == 0) {
        raw = 1;
        handle_stop_and_continue();
        shut_down_at_exit();
    }
}

void restore_terminal() {
    if (!raw) return;
    std::fflush(stdout);
    tcsetattr(0, TCSAFLUSH, &saved);
    raw = 0;
}

void restore_terminal_in_handler() {
    if (raw) tcsetattr(0, TCSANOW, &saved);
}

void console_flush() { std::fflush(stdout); }

// A terminal in raw mode sends no signal for Ctrl-C or a break; the
// interrupt signal is ignored as well, for keys from a script while a
// terminal is still attached and for a break on a serial line.
void console_break_setting() {
    std::signal(SIGINT, SIG_IGN);
    enter_raw_mode();
}

void use_key_source(std::function<int()> source) {
    key_source = std::move(source);
    pending_codes.clear();
    pushed_back.clear();
    tty_checked = false;
}

int console_key() {
    std::fflush(stdout);
    enter_raw_mode();
    for (;;) {
        if (!pending_codes.empty()) {
            int c = pending_codes.front();
            pending_codes.pop_front();
            return c;
        }
        int b = next_byte();
        if (b < 0) end_program(exit_end_of_input, "end of input");
        if (b == 27) {
            int k = after_escape();
            if (k >= 0) return k;
            continue;
        }
        if (b == '\n' && !input_is_tty()) return 13;
        if (b == 127) return 8;  // the terminal's Backspace
        if (b == 0) {
            // A script may give the PC's own two-part form.
            int scan = next_byte();
            if (scan < 0) end_program(exit_end_of_input, "end of input");
            return two_part(scan);
        }
        return b;
    }
}

}  // namespace platform
