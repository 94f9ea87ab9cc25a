// The program shell of mallow: command line, help, menu and key dispatch.
#pragma once

namespace mallow {

// Runs the program; returns its exit code: 0 after Q, 1 when a file-name
// argument does not fit the file-name buffer.
int main(int argc, char** argv);

// Prints the usage text and ends the process with exit code 1.
[[noreturn]] void display_help();

}  // namespace mallow
