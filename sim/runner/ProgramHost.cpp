#include "sim/runner/ProgramHost.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "sim/machine/Machine.h"

namespace runner {

int RunProgramOfMachine(const char* image, int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  sim::CEmulatedMachine::Get();  // the machine boots before the program starts
  std::string commandLine = std::string("\"") + image + "\"";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    commandLine += arg.find_first_of(" \t") == std::string::npos && !arg.empty() ? " " + arg : " \"" + arg + "\"";
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "%s: not a program of the machine (error %lu)\n", image,
                 static_cast<unsigned long>(::GetLastError()));
    return 2;
  }
  ::CloseHandle(pi.hThread);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  std::fflush(stdout);
  return static_cast<int>(code);
}

}  // namespace runner
