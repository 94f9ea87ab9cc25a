#include "shell.h"

int main(int argc, char** argv) { return tansy::main(argc, argv); }
