// borage: the AT90S8515 high-voltage parallel programming module.
#include "shell.h"

int main(int argc, char** argv) { return borage::main(argc, argv); }
