// Console keys from a terminal or a key script on standard input, in the
// PC's form: ordinary keys as their code, a two-part key as 0 followed by
// its scan code. Escape sequences of xterm, VT220 and the Linux console are
// turned into those two-part keys, their modifiers and a terminal's Alt keys
// included.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <string>

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "platform.h"
#include "terminal.h"

namespace platform {

namespace {

// PC scan codes of the two-part keys (the enhanced keyboard's).
constexpr int scan_alt_backspace = 0x0e;
constexpr int scan_shift_tab = 0x0f;
constexpr int scan_alt_enter = 0x1c;
constexpr int scan_alt_tab = 0xa5;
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
std::function<int(int)> terminal_source;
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
        is_tty = !key_source && !terminal_source && isatty(0);
    }
    return is_tty;
}

// Keys from a terminal arrive in bursts: a key's sequence comes at once,
// while from a pipe or a file the timing tells nothing.
bool keys_timed() { return terminal_source || input_is_tty(); }

// A stop from outside (SIGTSTP): the terminal goes back to normal for the
// shell, then the process stops; the socket stays as it is.
void on_stop(int) {
    const int e = errno;
    restore_terminal_in_handler();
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
    if (terminal_source) return terminal_source(wait_ms);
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

// Gives read-ahead bytes back, in their order, before what was pushed back already.
void give_back(std::initializer_list<int> bytes) {
    for (auto b = std::rbegin(bytes); b != std::rend(bytes); ++b) pushed_back.push_front(*b);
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
        case 'Z': return scan_shift_tab;
        default: return -1;
    }
}

// A key's scan code with the modifier of an xterm sequence (the number m in
// "ESC [ 1 ; m D": 1 + Shift 1, Alt 2, Ctrl 4, Meta 8), as the PC gives
// it: Alt (or Meta) before Ctrl before Shift. Shift leaves the cursor
// keys as they are, as on the PC.
int modified_key(int scan, int m) {
    struct Row {
        int plain, shift, ctrl, alt;
    };
    static constexpr Row rows[] = {
        {scan_home, scan_home, 0x77, 0x97}, {scan_up, scan_up, 0x8d, 0x98},
        {scan_pgup, scan_pgup, 0x84, 0x99}, {scan_left, scan_left, 0x73, 0x9b},
        {scan_right, scan_right, 0x74, 0x9d}, {scan_end, scan_end, 0x75, 0x9f},
        {scan_down, scan_down, 0x91, 0xa0}, {scan_pgdn, scan_pgdn, 0x76, 0xa1},
        {scan_ins, scan_ins, 0x92, 0xa2}, {scan_del, scan_del, 0x93, 0xa3},
        {scan_f11, 0x87, 0x89, 0x8b}, {scan_f12, 0x88, 0x8a, 0x8c},
    };
    if (m < 2 || m > 16 || scan == scan_shift_tab) return scan;
    const int bits = m - 1;
    const bool shift = bits & 1, alt = bits & (2 | 8), ctrl = bits & 4;
    Row r{};
    if (scan >= scan_f1 && scan < scan_f1 + 10) {
        int i = scan - scan_f1;
        r = {scan, 0x54 + i, 0x5e + i, 0x68 + i};
    } else {
        for (const Row& row : rows)
            if (row.plain == scan) r = row;
    }
    if (r.plain == 0) return scan;
    return alt ? r.alt : ctrl ? r.ctrl : shift ? r.shift : r.plain;
}

// The two-part key of Alt and a character, as a terminal sends it (ESC and
// the character): the scan code of the key that gives the character on a
// US keyboard, shifted or not; -1 for a character the PC has no Alt key for.
int alt_key(int c) {
    struct Keys {
        const char* plain;
        const char* shifted;
        int first_scan;
    };
    static constexpr Keys rows[] = {
        {"1234567890-=", "!@#$%^&*()_+", 0x78},
        {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
        {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1e},
        {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2b},
    };
    for (const Keys& k : rows)
        for (int i = 0; k.plain[i]; i++)
            if (c == k.plain[i] || c == k.shifted[i]) return k.first_scan + i;
    switch (c) {
        case 8: case 127: return scan_alt_backspace;
        case '\t': return scan_alt_tab;
        case '\r': return scan_alt_enter;
        default: return -1;
    }
}

int key_or_drop(int scan) { return scan < 0 ? -1 : two_part(scan); }

// The rest of a sequence after "ESC O" or "ESC [": its two-part key, or -1
// when it is unknown and dropped. `alt`: Alt came as a second ESC in front.
int sequence(int introducer, int wait, bool alt) {
    if (introducer == 'O') {
        // Some terminals put a modifier between O and the letter ("ESC O 2 P").
        int f = next_byte(wait);
        if ((f == -2 || f == 27) && !alt && keys_timed()) {  // Alt-Shift-O on a terminal
            if (f == 27) give_back({27});
            return key_or_drop(alt_key('O'));
        }
        int m = 0;
        for (; (f >= '0' && f <= '9') || f == ';'; f = next_byte(wait))
            m = f == ';' ? 0 : m < 100 ? m * 10 + (f - '0') : m;
        int scan = f >= 0 ? letter_key(f) : -1;
        return scan < 0 ? -1 : two_part(modified_key(scan, alt ? 3 : m));
    }
    // CSI: parameters, then a final byte from 0x40 to 0x7E.
    int first = next_byte(wait);
    if ((first == -2 || first == 27) && !alt && keys_timed()) {  // Alt-[ on a terminal
        if (first == 27) give_back({27});
        return key_or_drop(alt_key('['));
    }
    if (first == '[') {  // Linux console F1..F5: ESC [ [ A..E
        int f = next_byte(wait);
        return f >= 'A' && f <= 'E' ? two_part(modified_key(scan_f1 + (f - 'A'), alt ? 3 : 1)) : -1;
    }
    int params[2] = {0, 0};
    int index = 0;
    for (int b = first;; b = next_byte(wait)) {
        if (b < 0) return -1;
        if (b >= '0' && b <= '9') {
            if (index < 2 && params[index] < 1000) params[index] = params[index] * 10 + (b - '0');
        } else if (b == ';') {
            index++;
        } else if (b >= 0x40 && b <= 0x7e) {
            int scan = b == '~' ? tilde_key(params[0]) : letter_key(b);
            int m = alt ? 3 : params[1];
            return scan < 0 ? -1 : two_part(modified_key(scan, m));
        } else if (b < 0x20 || b > 0x7e) {
            if (b == 27) give_back({27});  // the next key begins
            return -1;  // not a sequence after all
        }
    }
}

// After ESC: a sequence gives its two-part key (or -1 when unknown and
// dropped). From a terminal, a character that came with the ESC is an Alt
// key; from a pipe or a file, and when nothing came, it is a lone Esc.
int after_escape() {
    const bool timed = keys_timed();
    const int wait = timed ? esc_wait_ms : -1;
    int c = next_byte(wait);
    if (c == -2 || c == -1) {
        if (c == -1) give_back({-1});
        return 27;
    }
    if (c == '[' || c == 'O') return sequence(c, wait, false);
    if (!timed) {
        give_back({c});
        return 27;
    }
    if (c == 27) {
        // ESC ESC and a sequence: the Alt form of a cursor or function key.
        // Otherwise Esc twice (Alt-Esc included), so Esc always cancels.
        int d = next_byte(wait);
        if (d == '[' || d == 'O') return sequence(d, wait, true);
        if (d == -2)
            give_back({27});
        else
            give_back({27, d});
        return 27;
    }
    return key_or_drop(alt_key(c));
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
    terminal_source = nullptr;
    pending_codes.clear();
    pushed_back.clear();
    tty_checked = false;
}

void use_terminal_key_source(std::function<int(int wait_ms)> source) {
    use_key_source(nullptr);
    terminal_source = std::move(source);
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
        if (b == '\n' && !keys_timed()) return 13;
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
