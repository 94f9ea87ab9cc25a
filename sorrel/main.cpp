// sorrel: the AT90S serial low-voltage programming module.
#include "shell.h"

int main(int argc, char** argv) { return sorrel::main(argc, argv); }
