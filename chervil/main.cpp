// chervil: the 27256 and 27C512A EPROM programming module.
#include "shell.h"

int main(int argc, char** argv) { return chervil::main(argc, argv); }
