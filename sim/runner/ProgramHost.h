// Running programs of the suite as processes of the machine, from an executable's start-up: the
// files the installer puts in the program folder, starting a program and waiting for it.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

// Puts the installed files that are missing into the machine's program folder: the
// calibrator's English language file and the utility's HIDTouch.ini (which lets the calibrator
// calibrate capacitive controllers too).
void InstallProgramFiles();

// Starts a program (its command line) as a process of the machine.
bool StartProgram(const std::string& commandLine, PROCESS_INFORMATION* pInfo);
// Waits for a started process (at most `timeoutMs`) and closes its handles; its exit code, or
// -1 when it did not end in time.
int WaitForProgram(PROCESS_INFORMATION& info, DWORD timeoutMs = INFINITE);
// Starts a program and waits for it: its exit code, or -1 when it does not start or end.
int RunProgram(const std::string& commandLine, DWORD timeoutMs = INFINITE);

// While alive, says every half minute on `stream` that it is still waiting and for what:
// "<indent>... still waiting for <what> (<seconds> s): <doing>".
class CWaitReporter {
 public:
  CWaitReporter(std::string indent, std::string what, std::string doing, FILE* stream = stdout);
  ~CWaitReporter();
  CWaitReporter(const CWaitReporter&) = delete;
  CWaitReporter& operator=(const CWaitReporter&) = delete;

 private:
  void Run();
  std::string m_indent, m_what, m_doing;
  FILE* m_stream;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_done = false;
  std::thread m_thread;
};

}  // namespace sim

namespace runner {

// True when the command line asks for the usage (-h or --help anywhere): the executable prints
// its usage and exits 0 before the machine boots.
bool AsksForHelp(int argc, char** argv);
// Refuses a command line before the machine boots: "<name>: <problem>" and a pointer to --help
// on stderr; returns the exit code 2.
int RefuseCommandLine(const char* name, const std::string& problem);

// A program of the machine that takes no arguments, as its own executable runs it.
struct CProgramExecutable {
  const char* image;  // its registered image name, "Pellux.exe"
  const char* usage;  // printed for -h or --help
  // What it says once the machine is up, before the program starts, and the summary after it
  // ended (its process id and exit code).
  std::function<void()> onStart;
  std::function<void(DWORD processId, int code)> onEnd;
};

// What a program's own executable does: answers -h/--help and refuses any other argument (the
// program takes none) before the machine boots; boots the machine, runs the program as the
// machine's process in front, waits for it, says what it did and returns its exit code; 2 when
// the image is not a program of the machine.
int RunProgramOfMachine(const CProgramExecutable& program, int argc, char** argv);

}  // namespace runner
