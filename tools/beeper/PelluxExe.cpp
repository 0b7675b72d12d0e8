// Pellux's own executable: runs the beep monitor on the machine until it is told to end.
#include "sim/runner/ProgramHost.h"
#include "tools/beeper/StopSignals.h"

int main(int argc, char** argv) {
  pellux::ForwardStopSignals();
  return runner::RunProgramOfMachine("Pellux.exe", argc, argv);
}
