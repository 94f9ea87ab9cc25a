#include "platform.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <poll.h>
#include <stdio_ext.h>

#include "real_backend.h"
#include "sim_backend.h"
#include "terminal.h"

namespace platform {

// Exit code when ALL03_SIM is malformed or its chip cannot be set up.
inline constexpr int exit_bad_setting = 4;

namespace {

Backend* current = nullptr;
std::unique_ptr<Backend> owned;
std::unique_ptr<sim::Card> sim_card;
std::FILE* trace_file = nullptr;
void (*shutdown_hook)() = nullptr;
bool ending = false;
bool finished = false;
bool shut_down = false;
bool armed = false;
bool lost = false;  // the backend lost state: the exit code says so

volatile std::sig_atomic_t pending_signal = 0;

// The last port access, to tell where a register access starts: the id
// port is written first, then one byte moves through the data port at id
// port + 2. A write is the start of an access unless it follows a write
// to the port two below.
bool last_was_write = false;
uint16_t last_port = 0;

void on_signal(int sig) { pending_signal = sig; }

// True when a write to `stream` can go out now: false when its reader has
// stopped or gone (a full pipe, a terminal on hold, a closed pipe).
bool takes_output(std::FILE* stream) {
    pollfd p{fileno(stream), POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP));
}

void finish_backend() {
    if (finished) return;
    finished = true;
    if (current) current->finish();
    lost = current && current->lost_state();
    if (trace_file) {
        std::fclose(trace_file);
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
    if (shutdown_hook) shutdown_hook();
    std::fflush(stdout);
    restore_terminal();
    finish_backend();
}

[[noreturn]] void bad_setting(const std::string& why) {
    std::fprintf(stderr, "all03: %s\n", why.c_str());
    std::exit(exit_bad_setting);
}

void choose_backend() {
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
            trace_file = std::fopen(s.trace.c_str(), "w");
            if (!trace_file) bad_setting("ALL03_SIM: cannot write the trace file " + s.trace);
            sim_card->set_trace(trace_file);
        }
        owned = std::make_unique<SimBackend>(*sim_card, s.have_start ? s.start_ns : local_time_of_day_ns(), s.skew);
    } else {
        owned = std::make_unique<RealBackend>();
    }
    current = owned.get();
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a blocked key read returns to notice it
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // The other signals whose default ends the process (a CPU or file size
    // limit, a stray alarm or user signal): ended as SIGTERM is, so that
    // they too leave the socket switched off.
    for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ}) sigaction(sig, &sa, nullptr);
    // Output to a pipe whose reader has gone: ended the same way, at a safe
    // point with the socket switched off, instead of at once.
    sigaction(SIGPIPE, &sa, nullptr);
    // A backend the platform chose itself is shut down at exit; one that a
    // test installed is the test's.
    shut_down_at_exit();
}

}  // namespace

// At exit the code is already chosen; lost state overrides it by ending
// the process here, after the output is flushed and the files are closed.
void shut_down_at_exit() {
    if (armed) return;
    armed = true;
    std::atexit([] {
        shut_down_once();
        if (lost) {
            std::fflush(nullptr);
            std::_Exit(exit_unsaved);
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

void port_out(uint16_t port, uint8_t value) {
    if (pending_signal && !(last_was_write && static_cast<uint16_t>(last_port + 2) == port)) check_signal();
    backend().out(port, value);
    last_was_write = true;
    last_port = port;
}

uint8_t port_in(uint16_t port) {
    uint8_t v = backend().in(port);
    last_was_write = false;
    last_port = port;
    return v;
}

int32_t bios_ticks() { return backend().ticks(); }

void busy_step() {
    if (pending_signal) check_signal();
    backend().step();
}

void busy_steps(uint32_t n, void (*step)(int)) {
    Backend& b = backend();
    uint32_t done = 0;
    while (done < n) {
        if (pending_signal) check_signal();
        const uint32_t k = b.steps(n - done);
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
