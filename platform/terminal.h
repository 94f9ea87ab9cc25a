// Internal to the platform: the terminal's raw mode and the signal check.
#pragma once

namespace platform {

// Puts a terminal on standard input into raw mode (once); restored at exit
// by the shutdown path.
void enter_raw_mode();
// Puts the terminal back as it was, if raw mode was entered.
void restore_terminal();
// Makes the program's exit, however it comes, run the shutdown path (once).
void shut_down_at_exit();
// Ends the program if an ending signal (SIGTERM, SIGHUP, ...) arrived; call at safe points only.
void check_signal();

}  // namespace platform
