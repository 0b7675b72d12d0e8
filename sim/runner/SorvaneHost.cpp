// Sorvane: boots the machine, runs "Sorvane.exe" with this command line's arguments as the
// machine's process in front, with a simulated person at each controller's panel for its touch
// windows, and exits with the program's exit code.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "calibrator/DravenilApp.h"
#include "sim/machine/Machine.h"
#include "sim/runner/ProgramHost.h"

namespace {

const char* Meaning(int code) {
  switch (code) {
    case 0: return "nothing done (no controller, a clear run, or the older touch program is running)";
    case 1: return "calibration or linearization written";
    case 2: return "time-out, or the block could not be written";
    case 3: return "cancelled";
    case 4: return "the touch window could not be created";
    case 5: return "the controller's EEPROM could not be read";
    case 6: return "the controller could not be opened";
    case 7: return "the controller was removed";
    case 8: return "a capacitive controller, and OpenCalForPCAP is 0";
    case 9: return "no such device number";
    case 10: return "the calibration points lie too close together";
    default: return "the program did not run";
  }
}

}  // namespace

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

  // The controllers in the order the calibrator visits them, each with its person.
  std::vector<std::string> paths;
  sorvane::EnumerateControllers([&](LPCSTR pszPath, LPCSTR, int, int, int) {
    paths.emplace_back(pszPath);
    return TRUE;
  });
  auto order = sim::ControllersInOrder(paths);
  const sorvane::SORVANE_OPTIONS options = sorvane::ParseOptions(commandLine);
  if (options.nAssignDevice > 0 && options.nAssignDevice <= static_cast<int>(order.size()))
    order = {order[static_cast<size_t>(options.nAssignDevice - 1)]};
  sim::CPeopleAtPanels people(order);
  people.Start();
  const int code = sim::RunProgram(commandLine);
  people.Stop();
  std::printf("%s: exit code %d: %s\n", commandLine.c_str(), code, Meaning(code));
  std::fflush(stdout);
  std::exit(code < 0 ? 2 : code);
}
