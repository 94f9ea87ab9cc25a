#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "real_backend.h"
#include "sim_backend.h"
#include "terminal.h"

namespace platform {

namespace {

// A standard descriptor closed at start would be taken by the first file
// the program opens (a lock file, a trace), and the screens written into
// it: each closed one is opened on /dev/null before anything else runs.
__attribute__((constructor)) void open_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (n >= 0 && n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
}

Backend* current = nullptr;
std::unique_ptr<Backend> owned;
std::unique_ptr<sim::Card> sim_card;
std::FILE* trace_file = nullptr;
void (*shutdown_hook)() = nullptr;
bool ending = false;
bool finished = false;
bool shut_down = false;
bool armed = false;
bool choosing = false;  // choose_backend is running, no backend is in use yet
bool lost = false;  // the backend lost state: the exit code says so
bool trace_lost = false;  // part of the trace could not be written: so does this

volatile std::sig_atomic_t pending_signal = 0;
// Set while a backend call runs: the simulated card is then in the middle
// of a change and cannot be used from a signal handler.
volatile std::sig_atomic_t inside_backend = 0;
// A fault signal sent by another process while a backend call ran; taken
// as soon as the call returns.
volatile std::sig_atomic_t deferred_fault = 0;
// The fault being handled, 0 when none.
volatile std::sig_atomic_t handling_fault = 0;

// The last port access, to tell where a register access starts: the id
// port is written first, then one byte moves through the data port at id
// port + 2. A write is the start of an access unless it follows a write
// to the port two below.
bool last_was_write = false;
uint16_t last_port = 0;

void shut_down_once();
[[noreturn]] void take_deferred_fault();

void on_signal(int sig) { pending_signal = sig; }

// Lets `sig` take its default action now: the process ends with the usual
// status (and a core dump where the signal makes one).
[[noreturn]] void default_action(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, sig);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    raise(sig);
    _exit(128 + sig);  // a fault that raise could not deliver
}

// From a signal handler: one line on standard error, by write alone.
void say_in_handler(const char* why, const char* what) {
    const char* parts[] = {program_invocation_short_name, ": ", why, what, "\n"};
    char line[256];
    size_t n = 0;
    for (const char* p : parts)
        for (; *p && n < sizeof line - 1; ++p) line[n++] = *p;
    ssize_t w = write(2, line, n);
    (void)w;
}

const char* fault_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "segmentation fault";
        case SIGBUS: return "bus error";
        case SIGFPE: return "arithmetic fault";
        case SIGILL: return "illegal instruction";
        case SIGABRT: return "aborted";
        default: return "fault";
    }
}

// A fault handler that does not come back (a lock held by the code that
// faulted): the fault takes its default action after all.
void on_stuck_fault(int) { default_action(handling_fault); }

// The socket switched off from the handler of a fault, then the fault's
// default action. The real card's register writes are single port writes,
// safe anywhere. The simulated card is used only when the fault did not
// come from inside one of its calls (its state is whole then); a fault that
// another process sent while it was busy is taken when the call returns,
// and one from inside it (the model itself failed) leaves it as it is. A
// fault inside this handler, or a handler stuck for a second, ends the
// process with the fault's default action.
void on_fault(int sig, siginfo_t* info, void*) {
    if (handling_fault) default_action(sig);
    const bool sent = info && info->si_code <= 0 && info->si_pid != getpid();
    const bool safe = current && current->signal_safe();
    if (inside_backend && !safe && sent) {
        deferred_fault = sig;
        return;
    }
    handling_fault = sig;
    ending = true;
    // No backend, or a simulated card already finished (its trace closed):
    // nothing to switch off that can be reached.
    if (!current || (finished && !safe)) default_action(sig);
    if (inside_backend && !safe) {
        restore_terminal_in_handler();
        say_in_handler(fault_name(sig), " inside the simulated card; the socket is left as it was");
        default_action(sig);
    }
    if (!safe) {
        struct sigaction sa {};
        sa.sa_handler = on_stuck_fault;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, nullptr);
        alarm(1);
    }
    if (shutdown_hook) shutdown_hook();
    if (!safe && trace_file) std::fflush(trace_file);
    restore_terminal_in_handler();
    say_in_handler(fault_name(sig), "; the programmer is switched off");
    default_action(sig);
}

// A fault sent while a backend call ran, now that the call is over: the
// whole shutdown path, then the fault's default action.
[[noreturn]] void take_deferred_fault() {
    const int sig = deferred_fault;
    handling_fault = sig;
    ending = true;
    shut_down_once();
    std::fprintf(stderr, "%s: %s; the programmer is switched off\n", program_invocation_short_name, fault_name(sig));
    std::fflush(stderr);
    default_action(sig);
}

// The handlers of every ending signal and of the faults; in place before
// the program writes any file.
void install_signal_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a blocked key read returns to notice it
    const sigset_t ending_set = ending_signals();
    const sigset_t fault_set = fault_signals();
    struct sigaction fa {};
    fa.sa_sigaction = on_fault;
    sigemptyset(&fa.sa_mask);
    fa.sa_flags = SA_SIGINFO | SA_NODEFER;  // a fault in the handler ends it at once
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&ending_set, sig) == 1) sigaction(sig, &sa, nullptr);
        if (sigismember(&fault_set, sig) == 1) sigaction(sig, &fa, nullptr);
    }
}

// True when a write to `stream` can go out now: false when its reader has
// stopped or gone (a full pipe, a terminal on hold, a closed pipe).
bool takes_output(std::FILE* stream) {
    pollfd p{fileno(stream), POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP));
}

void finish_backend() {
    if (finished) return;
    finished = true;
    inside_backend = 1;
    if (current) current->finish();
    inside_backend = 0;
    if (deferred_fault) take_deferred_fault();
    lost = current && current->lost_state();
    if (trace_file) {
        trace_lost = !close_trace(trace_file);
        trace_file = nullptr;
    }
}

// The one shutdown path, whatever ends the program: the programmer switched
// off by the hook, the terminal restored, the backend's last words. Runs
// from end_program and at exit, so that a return from main (the quit key)
// and an exit call take it as well; only once.
void shut_down_once() {
    if (shut_down) return;
    shut_down = true;
    ending = true;  // a signal now changes nothing: the shutdown is under way
    // The socket first: a flush can block on output that nobody reads.
    // While the backend is being chosen nothing has reached the socket, and
    // the hook would only choose it again.
    if (shutdown_hook && !choosing) shutdown_hook();
    std::fflush(stdout);
    restore_terminal();
    finish_backend();
}

[[noreturn]] void bad_setting(const std::string& why) {
    std::fprintf(stderr, "all03: %s\n", why.c_str());
    std::exit(exit_bad_setting);
}

void choose_backend() {
    install_signal_handlers();
    choosing = true;
    const char* setting = std::getenv("ALL03_SIM");
    if (setting) {
        // The simulated card needs no privilege, and its trace and state
        // files are written with the user's rights.
        drop_privileges();
        SimSetting s;
        std::string error;
        if (!parse_sim_setting(setting, s, error)) bad_setting(error);
        sim_card = make_sim_card(s, error);
        if (!sim_card) bad_setting(error);
        if (!s.trace.empty()) {
            trace_file = open_trace(s.trace, error);
            if (!trace_file) bad_setting(error);
            sim_card->set_trace(trace_file);
        }
        owned = std::make_unique<SimBackend>(*sim_card, s.start_ns ? *s.start_ns : local_time_of_day_ns(), s.skew);
        current = owned.get();
        choosing = false;
    } else {
        owned = std::make_unique<RealBackend>();
        current = owned.get();
        choosing = false;
        // The ports are open now; keys and files are the user's. A drop
        // that fails ends the program with the socket switched off.
        drop_privileges();
    }
    // A backend the platform chose itself is shut down at exit; one that a
    // test installed is the test's.
    shut_down_at_exit();
}

}  // namespace

// At exit the code is already chosen; lost state overrides it by ending
// the process here, after the output is flushed and the files are closed,
// and so, after it, does a trace that could not be written.
void shut_down_at_exit() {
    if (armed) return;
    armed = true;
    std::atexit([] {
        shut_down_once();
        if (lost || trace_lost) {
            std::fflush(nullptr);
            std::_Exit(lost ? exit_unsaved : exit_trace_lost);
        }
    });
}

Backend& backend() {
    if (!current) choose_backend();
    return *current;
}

void use_backend(Backend* b) {
    current = b;
    finished = false;
}

void check_signal() {
    if (pending_signal && !ending)
        end_program(exit_signal, pending_signal == SIGHUP    ? "hangup"
                                 : pending_signal == SIGPIPE ? "output pipe closed"
                                                             : "terminated");
}

namespace {

// A call into the backend, marked as such for the fault handler; a fault
// another process sent meanwhile is taken once it returns.
template <class Call>
auto in_backend(Call call) {
    Backend& b = backend();
    inside_backend = 1;
    auto result = call(b);
    inside_backend = 0;
    if (deferred_fault) take_deferred_fault();
    return result;
}

}  // namespace

void port_out(uint16_t port, uint8_t value) {
    if (handling_fault) {  // the reset from a fault handler: the write alone
        current->out(port, value);
        return;
    }
    if (pending_signal && !(last_was_write && static_cast<uint16_t>(last_port + 2) == port)) check_signal();
    in_backend([&](Backend& b) {
        b.out(port, value);
        return 0;
    });
    last_was_write = true;
    last_port = port;
}

uint8_t port_in(uint16_t port) {
    const uint8_t v = in_backend([&](Backend& b) { return b.in(port); });
    last_was_write = false;
    last_port = port;
    return v;
}

int32_t bios_ticks() {
    return in_backend([](Backend& b) { return b.ticks(); });
}

void busy_step() {
    if (pending_signal) check_signal();
    in_backend([](Backend& b) {
        b.step();
        return 0;
    });
}

sigset_t ending_signals() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                    SIGXFSZ, SIGIO, SIGTRAP, SIGSYS})
        sigaddset(&s, sig);
#ifdef SIGPWR
    sigaddset(&s, SIGPWR);
#endif
#ifdef SIGSTKFLT
    sigaddset(&s, SIGSTKFLT);
#endif
#ifdef SIGEMT
    sigaddset(&s, SIGEMT);
#endif
#ifdef SIGLOST
    sigaddset(&s, SIGLOST);
#endif
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&s, sig);
    return s;
}

sigset_t fault_signals() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaddset(&s, sig);
    return s;
}

void busy_steps(uint32_t n, void (*step)(int)) {
    uint32_t done = 0;
    while (done < n) {
        if (pending_signal) check_signal();
        const uint32_t k = in_backend([&](Backend& b) { return b.steps(n - done); });
        if (k == 0) {
            for (; done < n; done++) step(static_cast<int>(done));
            return;
        }
        done += k;
    }
}

void set_shutdown_hook(void (*hook)()) { shutdown_hook = hook; }

void end_program(int code, const char* why) {
    if (ending) std::_Exit(code);
    ending = true;
    // A signal may come while output is blocked, the program being stopped
    // because nobody reads it: what standard output still holds is dropped
    // then, and the message too if standard error is as stuck, so that the
    // exit cannot block for good.
    const bool signalled = code == exit_signal;
    if (signalled && !takes_output(stdout)) __fpurge(stdout);
    shut_down_once();
    if (!signalled || takes_output(stderr))
        std::fprintf(stderr, "%s: %s; the programmer is switched off\n", program_invocation_short_name, why);
    std::exit(lost ? exit_unsaved : code);
}

}  // namespace platform
