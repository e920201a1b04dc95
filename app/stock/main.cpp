/*
 * Hands the process arguments to ProgramMain and returns its exit code.
 */
#include "programmain.h"

int main(int argc, char** argv) { return tarnley::ProgramMain(argc, argv); }
