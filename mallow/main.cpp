// mallow: the AT89C1051, AT89C2051 and AT89C4051 programming module.
#include "shell.h"

int main(int argc, char** argv) { return mallow::main(argc, argv); }
