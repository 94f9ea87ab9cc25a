// The stand-in for the PC that the programmer library runs on: byte-wide
// I/O ports, the 18.2 Hz time-of-day tick, the busy-loop step, raw console
// keys, output flush and break control. The library reaches the outside
// world only through these functions.
//
// Two backends sit behind the port, tick and step calls: the real card
// (raw port access on Linux x86, wall-clock tick) and the simulated card.
// The backend is picked once, at the first port access, from the
// environment (ALL03_SIM set: simulated card), unless a test installed one.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Exit codes of the two ways the platform itself ends a program.
inline constexpr int exit_end_of_input = 2;  // standard input ended
inline constexpr int exit_signal = 3;        // SIGTERM, SIGHUP, SIGPIPE or another ending signal
// ALL03_SIM is malformed or its chip cannot be set up, or the raised
// privileges of a set-uid program could not be dropped.
inline constexpr int exit_bad_setting = 4;
// The simulated chip's state could not be saved: what was programmed is
// lost. It replaces the code the program would have ended with.
inline constexpr int exit_unsaved = 5;
// The simulator's trace file could not be written (a full disk): the trace
// is incomplete. It replaces the code the program would have ended with,
// unless exit_unsaved does.
inline constexpr int exit_trace_lost = 6;

class Backend {
public:
    virtual ~Backend() = default;
    virtual void out(uint16_t port, uint8_t value) = 0;
    virtual uint8_t in(uint16_t port) = 0;
    // PC timer ticks since midnight (18.2 per second).
    virtual int32_t ticks() = 0;
    // One busy-loop step has passed.
    virtual void step() = 0;
    // Lets up to `n` (at least 1) busy-loop steps pass at once and returns
    // how many did; 0 when the backend has no such shortcut and every step
    // must run as a step of its own.
    virtual uint32_t steps(uint32_t /*n*/) { return 0; }
    // The program is ending: last words of the backend (chip state, damage).
    virtual void finish() {}
    // True when the backend lost what the program wrote (a simulated chip's
    // state file could not be saved); the program then exits with exit_unsaved.
    virtual bool lost_state() const { return false; }
    // True when out() may be called from a signal handler (a raw port write).
    virtual bool signal_safe() const { return false; }
};

// Ports, tick and step, forwarded to the backend.
void port_out(uint16_t port, uint8_t value);
uint8_t port_in(uint16_t port);
int32_t bios_ticks();
void busy_step();
// `n` busy-loop steps numbered 0 to n - 1: calls of `step` (which calls
// busy_step), one a step, unless the backend lets many pass at once; then
// in its chunks, with a pending signal taken between two of them.
void busy_steps(uint32_t n, void (*step)(int));

// Installs a backend (tests); nullptr goes back to choosing from the
// environment at the next access. The caller keeps ownership.
void use_backend(Backend* backend);
// The backend in use, chosen now if none is yet.
Backend& backend();

// Console: one key code as the PC keyboard gives it, 1..255 for ordinary
// keys, or 0 followed (at the next call) by the scan code of a two-part key.
// Pending standard output is flushed first. Never returns at end of input:
// the program is ended through end_program.
int console_key();
// Makes pending standard output visible.
void console_flush();
// Ctrl-C arrives as key 3 and no break signal ends the program.
void console_break_setting();

// Tests: keys come from this function instead of standard input. It returns
// the next byte of the key stream, or -1 at its end.
void use_key_source(std::function<int()> source);
// Tests: keys come as from a terminal, where what arrives together is told
// from what comes later. source(wait_ms) returns the next byte, -1 at the
// end, or -2 when nothing arrives within wait_ms (-1: no limit).
void use_terminal_key_source(std::function<int(int wait_ms)> source);

// The routine that switches the programmer off (the library's reset). It runs
// once when the platform ends the program: end of input or a signal.
void set_shutdown_hook(void (*hook)());

// Ends the program: runs the shutdown hook, restores the terminal, lets the
// backend finish, prints "why" as one line on standard error and exits (with
// exit_unsaved instead of code when the backend lost state). Returning from
// main or calling exit takes the same shutdown path.
[[noreturn]] void end_program(int code, const char* why);

}  // namespace platform
