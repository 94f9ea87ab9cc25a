// Internal to the platform: the terminal's raw mode and the signal check.
#pragma once

namespace platform {

// Puts a terminal on standard input into raw mode (once); restored at exit.
void enter_raw_mode();
// Puts the terminal back as it was, if raw mode was entered.
void restore_terminal();
// Ends the program if SIGTERM or SIGHUP arrived; call at safe points only.
void check_signal();

}  // namespace platform
