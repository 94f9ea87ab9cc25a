/*
 * Passes the arguments to fennel::main and returns its exit code.
 */
#include "shell.h"

int main(int argc, char** argv) { return fennel::main(argc, argv); }
