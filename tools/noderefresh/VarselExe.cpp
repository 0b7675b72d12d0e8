// Varsel's own executable: refreshes the device nodes of the machine's controllers.
#include "sim/runner/ProgramHost.h"

int main(int argc, char** argv) { return runner::RunProgramOfMachine("Varsel.exe", argc, argv); }
