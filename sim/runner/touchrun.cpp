// touchrun: starts one or several programs of the suite as processes of one machine.
//   touchrun "<program> [arguments]" ["<program> [arguments]" ...]
// The first program is the one in front: the runner waits for it and exits with its exit code.
// The others run beside it (a monitor in the background, say) and end with the machine.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"
#include "sim/runner/ProgramHost.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  constexpr const char* kUsage =
      "usage: touchrun \"<program> [arguments]\" [\"<program> [arguments]\" ...]\n"
      "\n"
      "Runs programs of the suite as processes of one emulated machine: QuillonProbe.exe, Sorvane.exe,\n"
      "Pellux.exe, Varsel.exe, Mirtane.exe and Hestrel.exe (the touch utility runs only as its own\n"
      "executable, HIDTirokaTouch). The first program runs in front; touchrun waits for it and exits\n"
      "with its exit code; the others run beside it and end with the machine. Nobody is at the\n"
      "screen: a touch window waits out its time.\n";
  if (runner::AsksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2) return runner::RefuseCommandLine("touchrun", "no program to run");
  sim::CEmulatedMachine::Get();  // the machine boots before the first program starts
  sim::InstallProgramFiles();
  std::vector<PROCESS_INFORMATION> started;
  for (int i = 1; i < argc; ++i) {
    PROCESS_INFORMATION pi{};
    if (!sim::StartProgram(argv[i], &pi)) {
      std::fprintf(stderr, "touchrun: cannot start \"%s\" (error %lu: no such program on the machine)\n", argv[i],
                   static_cast<unsigned long>(::GetLastError()));
      return 2;
    }
    ::CloseHandle(pi.hThread);
    pi.hThread = nullptr;
    started.push_back(pi);
  }
  int code;
  {
    sim::CWaitReporter reporter("touchrun: ", std::string("\"") + argv[1] + "\"", "it runs in front", stderr);
    code = sim::WaitForProgram(started.front());
  }
  std::fprintf(stderr, "touchrun: \"%s\" ended with exit code %d\n", argv[1], code);
  std::fflush(stdout);
  // The programs beside it end with the machine.
  std::exit(static_cast<int>(code));
}
