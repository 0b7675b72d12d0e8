// HIDTirokaTouch: boots the machine and runs the touch utility as its first process, exiting
// with the utility's exit code.
//   HIDTirokaTouch [--script <file>] [-h | --help]
// With a script, a simulated person works the utility's windows as the script says (see
// UiScript.h); a script that fails ends the run with exit code 3.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sim/machine/Machine.h"
#include "platform/win32/Process.h"
#include "sim/runner/ProgramHost.h"
#include "sim/runner/UiScript.h"

namespace {

constexpr const char* kUsage =
    "usage: HIDTirokaTouch [--script FILE] [-h | --help]\n"
    "\n"
    "Runs the touch utility (the control panel) on the emulated machine. With --script, a simulated\n"
    "person works its windows, one command a line (see sim/runner/UiScript.h); without one, nobody is\n"
    "at the screen and the utility waits until it is ended (Ctrl-C).\n"
    "\n"
    "Exit codes: 0 the sheet was closed; 2 another instance runs, or the command line or the script\n"
    "is malformed; 3 a step of the script did not happen in time.\n";

// Explains codes that reach the end of main. A refused command line or a script that does not load
// also gives 2, but main returns before asking for a meaning.
const char* UtilityExitMeaning(int code) {
  switch (code) {
    case 0: return "the sheet was closed";
    case 2: return "another instance runs";
    case 3: return "a step of the script did not happen in time";
    default: return "the program did not run";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering makes each finished line appear at once even when the output goes to a pipe or
  // a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (runner::AsksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string scriptPath;
  const std::string commandLine = "HIDTirokaTouch.exe";
  for (int i = 1; i < argc; ++i) {
    // A second --script, or one with no file name after it, falls through to the refusal, so
    // "--script a.txt --script b.txt" is turned down at the second option.
    if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc && scriptPath.empty()) {
      scriptPath = argv[++i];
    } else {
      return runner::RefuseCommandLine("HIDTirokaTouch", std::string("'") + argv[i] + "' is not an argument of it");
    }
  }
  sim::CUiScript script;
  if (!scriptPath.empty()) {
    std::string error;
    // The script is loaded before the machine boots, so a malformed one ends the run without
    // starting anything.
    if (!script.Load(scriptPath, &error)) {
      std::fprintf(stderr, "HIDTirokaTouch: %s\n", error.c_str());
      return 2;
    }
  }
  sim::CEmulatedMachine::Get();  // the machine boots before the program starts
  if (scriptPath.empty())
    std::fprintf(stderr, "HIDTirokaTouch: no script: nobody is at the screen, so the utility waits for a person who "
                         "does not come; end it with Ctrl-C, or give --script FILE\n");
  else
    std::printf("HIDTirokaTouch: the person works the utility as %s says\n", scriptPath.c_str());
  std::atomic<bool> scriptFailed{false};
  std::thread scriptThread;
  if (!scriptPath.empty()) {
    // The script needs its own thread because the main thread is occupied by the utility until
    // that ends.
    scriptThread = std::thread([&] {
      std::string error;
      if (!script.Run(&error)) {
        std::fprintf(stderr, "HIDTirokaTouch: script %s: %s\n", scriptPath.c_str(), error.c_str());
        std::fflush(stderr);
        scriptFailed = true;
        // The main thread may still be inside the utility with its windows open, so the process is
        // ended from here. _Exit runs no destructors or exit handlers and need not flush streams,
        // hence the explicit flush of stderr above.
        std::_Exit(3);
      }
    });
  }
  const int code = platform::win32::RunProgramHere(commandLine);
  // The script thread uses locals of main by reference and may still set the flag, so it is waited
  // for before the flag is read.
  if (scriptThread.joinable()) scriptThread.join();
  const int exitCode = scriptFailed ? 3 : code;
  std::printf("HIDTirokaTouch: exit code %d: %s\n", exitCode, UtilityExitMeaning(exitCode));
  std::fflush(stdout);
  std::exit(exitCode);
}
