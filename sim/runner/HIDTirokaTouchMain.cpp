// HIDTirokaTouch: boots the machine and runs the touch utility as its first process, exiting
// with the utility's exit code.
//   HIDTirokaTouch [--script <file>]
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
#include "sim/runner/UiScript.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string scriptPath;
  std::string commandLine = "HIDTirokaTouch.exe";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      scriptPath = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::fprintf(stderr, "usage: HIDTirokaTouch [--script <file>]\n"
                           "Runs the touch utility on the emulated machine; with a script, a person works it.\n");
      return 2;
    } else {
      commandLine += ' ';
      commandLine += argv[i];
    }
  }
  sim::CUiScript script;
  if (!scriptPath.empty()) {
    std::string error;
    if (!script.Load(scriptPath, &error)) {
      std::fprintf(stderr, "HIDTirokaTouch: %s\n", error.c_str());
      return 2;
    }
  }
  sim::CEmulatedMachine::Get();  // the machine boots before the program starts
  std::atomic<bool> scriptFailed{false};
  std::thread runner;
  if (!scriptPath.empty()) {
    runner = std::thread([&] {
      std::string error;
      if (!script.Run(&error)) {
        std::fprintf(stderr, "HIDTirokaTouch: script %s: %s\n", scriptPath.c_str(), error.c_str());
        std::fflush(stderr);
        scriptFailed = true;
        std::_Exit(3);
      }
    });
  }
  const int code = platform::win32::RunProgramHere(commandLine);
  if (runner.joinable()) runner.join();
  std::fflush(stdout);
  std::exit(scriptFailed ? 3 : code);
}
