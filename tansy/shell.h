// The program tansy: command line, help text, main menu and dispatch.
#pragma once

namespace tansy {

// Runs the program; returns 0 after Q. The help option and a refused
// command line end the process with exit code 1 instead.
int main(int argc, char** argv);

// Prints the usage text and ends the process with exit code 1.
[[noreturn]] void display_help();

}  // namespace tansy
