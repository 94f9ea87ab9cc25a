// The program yarrow: command line, help text, main menu and its two
// sub-menus (model, voltage and pulse; lock bits).
#pragma once

namespace yarrow {

// Runs the program; returns 0 after Q, or 1 for a file-name argument that
// is too long (refused before any screen). The help option ends the
// process with exit code 1.
int main(int argc, char** argv);

// Prints the usage text and ends the process with exit code 1.
[[noreturn]] void display_help();

void edit_model_and_voltage();  // sub-menu T
void edit_lock_bits();          // sub-menu K
void print_lock_bits();

}  // namespace yarrow
