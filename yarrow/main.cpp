// yarrow: the AT89C51/AT89C52 parallel programming module.
#include "shell.h"

int main(int argc, char** argv) { return yarrow::main(argc, argv); }
