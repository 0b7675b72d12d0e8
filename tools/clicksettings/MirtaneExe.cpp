// Mirtane's own executable: checks the machine's double-click settings.
#include "sim/runner/ProgramHost.h"

int main(int argc, char** argv) { return runner::RunProgramOfMachine("Mirtane.exe", argc, argv); }
