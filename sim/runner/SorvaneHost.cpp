// Sorvane: boots the machine, runs "Sorvane.exe" with this command line's arguments as the
// machine's process in front, with a simulated person at each controller's panel for its touch
// windows, and exits with the program's exit code.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/machine/Machine.h"
#include "sim/runner/CalibratorHost.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string commandLine = "Sorvane.exe";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    commandLine += ' ';
    commandLine += arg.find(' ') == std::string::npos ? arg : "\"" + arg + "\"";
  }
  sim::CEmulatedMachine::Get();
  sim::InstallProgramFiles();

  // A person at each controller's panel, in the order the calibrator visits them.
  sim::CPeopleAtPanels people(sim::CalibratorOrder(commandLine));
  people.Start();
  const int code = sim::RunProgram(commandLine);
  people.Stop();
  std::printf("%s: exit code %d: %s\n", commandLine.c_str(), code, sim::SorvaneExitMeaning(code));
  std::fflush(stdout);
  std::exit(code < 0 ? 2 : code);
}
