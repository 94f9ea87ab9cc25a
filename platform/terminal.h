// Internal to the platform: the terminal's raw mode, the signal check and
// the signals that end a program.
#pragma once

#include <csignal>

namespace platform {

// Puts a terminal on standard input into raw mode (once); restored at exit
// by the shutdown path.
void enter_raw_mode();
// Puts the terminal back as it was, if raw mode was entered.
void restore_terminal();
// The same, from a signal handler: no flush, only the terminal call.
void restore_terminal_in_handler();
// Makes the program's exit, however it comes, run the shutdown path (once).
void shut_down_at_exit();
// Ends the program if an ending signal (SIGTERM, SIGHUP, ...) arrived; call at safe points only.
void check_signal();

// Every signal that can be caught and whose default action ends the
// process, apart from SIGINT (ignored: Ctrl-C is a key) and the faults
// below. Each ends the program as SIGTERM does, at a safe point.
sigset_t ending_signals();
// A fault of the program itself: the socket is switched off from the
// handler, then the signal takes its default action.
sigset_t fault_signals();

}  // namespace platform
