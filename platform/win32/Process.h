// Processes and modules of the machine. Every program of the suite is a program module registered
// by its image name; CreateProcessA and ShellExecuteExA run it as a process of this machine, on a
// thread of its own, with its own process id, command line, module file name in the machine's
// program folder, current directory, per-process objects and exit code. Libraries are modules
// registered by file name, with an export table by ordinal and name; one copy serves every
// process, attached on the loading thread at the first load and detached at the last free. Each
// process's own first load and last release (a FreeLibrary, or the process ending) are told to
// the library as well, on that process's thread. Libraries still loaded when the executable exits
// are released then, process by process.
// The threads of this executable that no CreateProcessA started belong to its first process.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace platform::win32 {

// A program's entry: argv[0] is the module file name, the rest the command line's arguments.
// Its result is the process's exit code.
using ProgramMain = int (*)(int argc, char** argv);
void RegisterProgram(const std::string& imageName, ProgramMain main);
bool IsProgramRegistered(const std::string& imageName);

struct CLibraryExport {
  WORD ordinal;
  const char* name;
  FARPROC proc;
};

struct CLibraryDefinition {
  std::string fileName;                    // "Quillon.dll"
  std::string folder;                      // where its module file lies; empty: the program folder
  BOOL (*attach)() = nullptr;              // first load, on the loading thread; FALSE fails the load
  void (*detach)() = nullptr;              // last free, on the freeing thread
  void (*processAttach)() = nullptr;       // a process's first load (after attach), on its thread
  void (*processDetach)() = nullptr;       // a process lets go (before detach), in its context
  std::vector<CLibraryExport> exports;
};
void RegisterLibrary(CLibraryDefinition definition);
// Removes a library's module file: later loads fail; handles already loaded stay valid until freed.
// Registering it again brings it back.
void UnregisterLibrary(const std::string& fileName);

// The module of a library that the calling process holds, by its file name (without case; ".dll"
// when the name has none; a path must name the library's folder), or nullptr.
HMODULE LoadedLibraryModule(const std::string& name);

// The machine's program folder, where every program's and library's module file is.
const char* ProgramFolder();  // "C:\\Program Files\\TirokaTouch"
// The machine's system directory, where the libraries of other makers lie.
const char* SystemFolder();  // "C:\\Windows\\System32"
// Failure knob: while unreadable, GetSystemDirectoryA fails.
void SetSystemDirectoryReadable(bool readable);

// Runs a registered program on the calling thread as a new process of the machine (the program
// executables and the runner do this for their first program); returns its exit code, or -1 with
// the error set when the image is not registered.
int RunProgramHere(const std::string& commandLine);

// Per-process storage of the platform's own per-process objects (the framework's application).
enum class EProcessSlot { AfxApp, Count };
void*& ProcessSlot(EProcessSlot slot);

// Threads take the process of the thread that creates them (CreateThread calls these).
void* CurrentProcessContext();                 // an opaque reference, released by the thread
void EnterProcessContext(void* context);       // on the new thread, before it runs
void LeaveProcessContext(void* context);

// The machine's console session: processes started later belong to it.
void SetActiveConsoleSession(DWORD sessionId);

// Resolves a relative Win32 path against the current process's current directory (ordinary files).
std::string ResolveAgainstCurrentDirectory(const std::string& path);

}  // namespace platform::win32
