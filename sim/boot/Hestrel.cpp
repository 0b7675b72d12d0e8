// Hestrel, the outside program that installs and refreshes device nodes, as a program of the
// machine: "Hestrel.exe install lanvex.inf ROOT\LANVEX", "remove <pattern>", "rescan".
#include <string>
#include <vector>

#include "platform/serial/Lanvex.h"
#include "platform/win32/Process.h"

namespace {

int HestrelMain(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return platform::serial::HestrelRun(arguments);
}

struct CHestrelRegistration {
  CHestrelRegistration() { platform::win32::RegisterProgram("Hestrel.exe", &HestrelMain); }
} g_hestrelRegistration;

}  // namespace
