// Running programs of the suite as processes of the machine, from an executable's start-up: the
// files the installer puts in the program folder, starting a program and waiting for it.
#pragma once

#include <windows.h>

#include <string>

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

}  // namespace sim

namespace runner {

// What a program's own executable does: boots the machine, runs the program `image` (its
// registered image name, "Pellux.exe") as the machine's process in front with argv[1..] as its
// arguments, waits for it and returns its exit code; 2 when the image is not a program of the
// machine.
int RunProgramOfMachine(const char* image, int argc, char** argv);

}  // namespace runner
