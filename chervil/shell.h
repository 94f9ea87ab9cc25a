// The program chervil: command line, help text, main menu and dispatch,
// the EPROM model menu and the two file commands.
#pragma once

namespace chervil {

// The image file name, "ep512.bin" at start.
extern char file_name[256];

// Runs the program; returns 0 after Q. The help option and a refused
// command line end the process with exit code 1 instead.
int main(int argc, char** argv);

// Prints the usage text and ends the process with exit code 1.
[[noreturn]] void display_help();

void edit_eprom_model();
void read_from_file();
void write_to_file();

}  // namespace chervil
