// Processes of the machine (CreateProcessA, ShellExecuteExA, exit codes, current directory,
// sessions) and its libraries (LoadLibraryA, GetProcAddress, FreeLibrary).
#include "platform/win32/Process.h"

#include <errno.h>
#include <shellapi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/base/Dispatcher.h"
#include "platform/win32/File.h"
#include "platform/win32/Handles.h"

namespace platform::win32 {
namespace {

// An empty library folder, the module path of a started program and the starting directory of a
// child whose parent has no directory of its own all fall back to this folder.
constexpr char kProgramFolder[] = "C:\\Program Files\\TirokaTouch";
constexpr char kSystemFolder[] = "C:\\Windows\\System32";
std::atomic<bool> g_systemDirectoryReadable{true};

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Both slash kinds separate folders, so "C:\tools/run.exe" gives "run.exe"; a path that ends in a
// slash gives an empty name.
std::string FileNamePart(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file name without an extension gets the default one; a trailing dot means "no extension".
std::string WithDefaultExtension(std::string name, const char* extension) {
  // With ".exe" as the default, "tool" becomes "tool.exe" and "tool." becomes "tool", while
  // "tool.v2" stays as it is, since a dot anywhere in the name counts as an extension.
  if (!name.empty() && name.back() == '.') {
    name.pop_back();
    return name;
  }
  if (name.find('.') == std::string::npos) name += extension;
  return name;
}

// The first token of a command line: quoted, or up to the first blank.
std::string FirstToken(const std::string& commandLine, size_t* end) {
  size_t i = 0;
  while (i < commandLine.size() && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
  std::string token;
  if (i < commandLine.size() && commandLine[i] == '"') {
    // The quotes are not part of the token, and an unclosed quote takes the rest of the line. For
    // "a b" -v with its quotes, the closing quote is at index 4, the token is the three characters
    // a b, and the end index is 5, the blank before -v.
    const size_t close = commandLine.find('"', i + 1);
    token = commandLine.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
    i = close == std::string::npos ? commandLine.size() : close + 1;
  } else {
    // On a line of blanks alone, i already equals the size; substr accepts that position and gives
    // an empty token.
    const size_t blank = commandLine.find_first_of(" \t", i);
    token = commandLine.substr(i, blank == std::string::npos ? std::string::npos : blank - i);
    i = blank == std::string::npos ? commandLine.size() : blank;
  }
  if (end) *end = i;
  return token;
}

// The arguments after the first token, split as the C start-up does (quotes group, no escapes).
std::vector<std::string> SplitArguments(const std::string& commandLine) {
  size_t i = 0;
  FirstToken(commandLine, &i);
  std::vector<std::string> args;
  while (i < commandLine.size()) {
    while (i < commandLine.size() && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
    if (i >= commandLine.size()) break;
    std::string arg;
    // A quote switches grouping on or off wherever it stands and is dropped, so a"b c"d becomes
    // the one argument ab cd. A pair of quotes with nothing between them still yields an empty
    // argument, because the push below does not test for content.
    bool quoted = false;
    for (; i < commandLine.size(); ++i) {
      const char c = commandLine[i];
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg += c;
    }
    args.push_back(arg);
  }
  return args;
}

bool IsAbsoluteWin32Path(const std::string& path) {
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') return true;
  return !path.empty() && (path[0] == '\\' || path[0] == '/');
}

// A process is both an entry for the handle table and something to wait on. The process table
// holds a reference too, so closing the last handle neither ends a running process nor destroys
// the object.
class CProcess : public CObject, public CDispatcherObject {
 public:
  const char* TypeName() const override { return "process"; }
  CDispatcherObject* Waitable() override { return this; }
  // Nothing sets m_ended back, so a process that has ended satisfies later waits as well.
  bool IsSignalledFor(DispatcherThreadId) const override { return m_ended; }

  // The exit code is the first one given (ExitProcess, or the main routine's result).
  void SetExitCode(DWORD code) {
    // The exchange succeeds for the first caller alone: after ExitProcess(3), a main routine that
    // still returns 0 leaves the code at 3.
    bool expected = false;
    if (m_exitCodeSet.compare_exchange_strong(expected, true)) m_exitCode = code;
  }
  // The exit code has to be given before this call, since a waiter that wakes may read it at once.
  // The flag changes and the waiters are woken under one hold of the dispatcher lock.
  void End() {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    m_ended = true;
    WakeWaitersLocked();
  }
  // A code that was already given stays hidden behind STILL_ACTIVE until End has run, so a process
  // that is still unwinding reports itself as running.
  bool ExitCode(DWORD* code) const {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    *code = m_ended ? m_exitCode.load() : STILL_ACTIVE;
    return true;
  }

  // Ends the process from outside its main thread (ExitProcess on another thread, or
  // TerminateProcess): its threads stop at their next wait, and the process ends when its main
  // thread has unwound.
  void Terminate(DWORD code) {
    SetExitCode(code);
    m_terminating.Set();
  }
  // The first process and a program run by RunProgramHere use the executable's main thread, which
  // cannot be unwound on its own; these two end through std::exit instead.
  bool CanBeTerminated() const { return !m_first && !m_hostThread; }
  // Unlike ExitCode, this gives the code before the process has ended, which a thread needs when
  // it leaves because of Terminate.
  DWORD GivenExitCode() const { return m_exitCode; }

  DWORD m_id = 0;
  std::string m_commandLine;
  std::string m_moduleFileName;
  DWORD m_sessionId = 1;
  bool m_first = false;      // the executable's own first process
  bool m_hostThread = false;  // runs on the executable's main thread (RunProgramHere)
  std::mutex m_lock;
  std::string m_currentDirectory;  // Win32 form; empty: the host's (first process only)
  void* m_slots[static_cast<int>(EProcessSlot::Count)] = {};
  std::map<HMODULE, int> m_libraryRefs;  // guarded by the loader lock
  CEventObject m_terminating{true, false};

 private:
  std::atomic<bool> m_exitCodeSet{false};
  std::atomic<DWORD> m_exitCode{0};
  bool m_ended = false;  // guarded by the dispatcher lock
};

struct CProgramTable {
  std::mutex lock;
  std::map<std::string, std::pair<std::string, ProgramMain>> programs;  // lower-case image name
};
// The table is allocated once and never freed, so it can still be used while static destructors
// and exit routines run. The process table and the loader are kept the same way.
CProgramTable& Programs() {
  static auto* table = new CProgramTable;
  return *table;
}

struct CProcessTable {
  std::mutex lock;
  std::map<DWORD, std::shared_ptr<CProcess>> processes;
  DWORD nextId = 1000;
  // Atomic because it is read and written without the table's lock.
  std::atomic<DWORD> consoleSession{1};
};
CProcessTable& Processes() {
  static auto* table = new CProcessTable;
  return *table;
}

// The host separates the arguments with zero bytes. The first one is rewritten as a quoted path in
// the program folder: /opt/tool, -v and a b become the quoted tool.exe path, then -v, then "a b"
// in quotes.
std::string HostCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string line;
  size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    std::string arg = all.substr(start, end - start);
    if (!first) line += ' ';
    // Quotes keep an empty argument, or one with a space, whole when SplitArguments takes the line
    // apart again.
    if (arg.find(' ') != std::string::npos || arg.empty()) arg = "\"" + arg + "\"";
    line += first ? "\"" + std::string(kProgramFolder) + "\\" + FileNamePart(arg) + ".exe\"" : arg;
    first = false;
    start = end + 1;
  }
  return line;
}

// Created on first use, by whichever thread comes first, with the host's process id. The
// initializer takes the process table's lock, so a caller must not hold that lock: NewProcess and
// ProcessIdToSessionId call this before they lock.
std::shared_ptr<CProcess> FirstProcess() {
  static std::shared_ptr<CProcess>* first = [] {
    auto process = std::make_shared<CProcess>();
    process->m_id = static_cast<DWORD>(::getpid());
    process->m_first = true;
    process->m_commandLine = HostCommandLine();
    process->m_moduleFileName = std::string(kProgramFolder) + "\\" + program_invocation_short_name + ".exe";
    CProcessTable& t = Processes();
    std::lock_guard<std::mutex> guard(t.lock);
    t.processes[process->m_id] = process;
    return new std::shared_ptr<CProcess>(process);
  }();
  return *first;
}

// Empty on a thread that has joined no process; Current and CurrentRef then count the thread as
// part of the first process.
thread_local std::shared_ptr<CProcess> t_process;

// A thread of a process that can be ended from another thread ends at its waits once it is.
void EndTerminatedThread() { ::ExitThread(t_process ? t_process->GivenExitCode() : 0); }

// The termination event is handed over as a bare pointer into the process, and t_process holds the
// reference that keeps it alive. A process that cannot be terminated, or none at all, disarms the
// check.
void JoinProcess(const std::shared_ptr<CProcess>& process) {
  t_process = process;
  platform::SetThreadTermination(process && process->CanBeTerminated() ? &process->m_terminating : nullptr,
                                 &EndTerminatedThread);
}

// The plain reference is good only while the thread stays in its process; CurrentRef is for code
// that needs to own the process meanwhile.
CProcess& Current() { return t_process ? *t_process : *FirstProcess(); }
std::shared_ptr<CProcess> CurrentRef() { return t_process ? t_process : FirstProcess(); }

// ---- libraries ----

struct CLoadedLibrary {
  CLibraryDefinition definition;
  HMODULE handle = nullptr;
  // The sum of what the processes hold in m_libraryRefs. Attach runs when a load finds 0 here,
  // detach when the count comes back to 0, so both concern the machine and not a single process.
  int refs = 0;
  bool removed = false;  // its module file is gone: no new loads
};

std::string FolderOf(const CLibraryDefinition& definition) {
  return definition.folder.empty() ? std::string(kProgramFolder) : definition.folder;
}

struct CLoader {
  // Recursive, because an attach or detach routine runs with the lock held and may itself load or
  // free another library on the same thread.
  std::recursive_mutex lock;  // the loader lock: attach and detach run under it
  // Entries are added but not erased, and each has its own allocation. A CLoadedLibrary pointer
  // therefore stays good when the vector grows, even across the unlocked stretch in
  // ProcessDetachUnlocked.
  std::vector<std::unique_ptr<CLoadedLibrary>> libraries;
};
CLoader& Loader() {
  static auto* loader = new CLoader;
  return *loader;
}

// The caller holds the loader lock. An unloaded library keeps its entry and is still found, so
// callers that need a loaded one also test refs.
CLoadedLibrary* FindLibraryLocked(HMODULE handle) {
  for (auto& library : Loader().libraries)
    if (library->handle == handle) return library.get();
  return nullptr;
}

// Needs refs above 0: from 0 the count would turn negative and detach would not run.
void DropReferenceLocked(CLoadedLibrary& library) {
  if (--library.refs == 0 && library.definition.detach) library.definition.detach();
}

// Tells a library that the calling process lets go of it, outside the loader lock (the library
// may wait for its own threads, which may call the loader); the reference `library` still counts
// for this process keeps it loaded meanwhile.
void ProcessDetachUnlocked(std::unique_lock<std::recursive_mutex>& lock, CLoadedLibrary& library) {
  if (!library.definition.processDetach) return;
  // The pointer is copied while the lock is held, since RegisterLibrary may replace the definition
  // once it is released. Callers must likewise look up again whatever else they read before the
  // call.
  void (*processDetach)() = library.definition.processDetach;
  lock.unlock();
  processDetach();
  lock.lock();
}

// A process that ends frees what it still holds, as the platform unloads a process's libraries.
void ReleaseProcessLibraries(CProcess& process) {
  CLoader& loader = Loader();
  std::unique_lock<std::recursive_mutex> lock(loader.lock);
  // Taking the whole map at once makes a second release find nothing. A FreeLibrary that was
  // waiting outside the lock finds its entry gone and leaves the count to this loop, which drops
  // as many references as the process had loads.
  auto refs = std::exchange(process.m_libraryRefs, {});
  for (auto& [handle, count] : refs) {
    CLoadedLibrary* library = FindLibraryLocked(handle);
    if (!library || library->refs == 0) continue;
    ProcessDetachUnlocked(lock, *library);
    while (count-- > 0 && library->refs > 0) DropReferenceLocked(*library);
  }
}

// At the executable's exit every process lets go of the libraries it still holds, on a thread of
// its own (the exiting thread's thread-local state is gone), before the machine powers off.
void ReleaseLibrariesAtExit() {
  // The join makes the exit wait until the releases are done. The processes are copied out first
  // so that the table's lock is not held while library routines run, as these may start or look up
  // processes.
  std::thread([] {
    std::vector<std::shared_ptr<CProcess>> processes;
    {
      CProcessTable& t = Processes();
      std::lock_guard<std::mutex> guard(t.lock);
      for (const auto& [id, process] : t.processes) processes.push_back(process);
    }
    for (const auto& process : processes) {
      // Set directly and not through JoinProcess: library code must see the process being released
      // as the current one, but this thread must not be ended by that process's termination.
      t_process = process;
      ReleaseProcessLibraries(*process);
    }
    t_process.reset();
  }).join();
}

// ---- running a program ----

struct CProcessStart {
  std::shared_ptr<CProcess> process;
  ProgramMain main;
};

// Ends the process however its main thread leaves: by returning, or by ExitProcess's unwind.
struct CProcessEndGuard {
  std::shared_ptr<CProcess> process;
  // The order matters. Libraries are released while t_process still names the process, because
  // their routines may ask for the current one. End comes after that, so whoever waits on the
  // process finds its libraries already let go, and t_process is cleared last.
  ~CProcessEndGuard() {
    platform::SetThreadTermination(nullptr, nullptr);  // the release below may wait
    ReleaseProcessLibraries(*process);
    process->End();
    t_process.reset();
  }
};

int RunMain(const std::shared_ptr<CProcess>& process, ProgramMain main) {
  CProcessEndGuard guard{process};
  JoinProcess(process);
  std::vector<std::string> args = SplitArguments(process->m_commandLine);
  // The program sees its full module path as argv[0], whatever its command line used as the first
  // token.
  args.insert(args.begin(), process->m_moduleFileName);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change from here on. The
  // closing null gives argv[argc] the value C programs expect.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = main(static_cast<int>(args.size()), argv.data());
  process->SetExitCode(static_cast<DWORD>(rc));  // unless ExitProcess fixed it first
  return rc;
}

DWORD WINAPI ProcessThread(LPVOID parameter) {
  // The thread owns the start block and frees it before the main routine runs, keeping its own
  // reference to the process.
  std::unique_ptr<CProcessStart> start(static_cast<CProcessStart*>(parameter));
  auto process = start->process;
  const ProgramMain main = start->main;
  start.reset();
  return static_cast<DWORD>(RunMain(process, main));
}

std::shared_ptr<CProcess> NewProcess(const std::string& registeredName, const std::string& commandLine,
                                     LPCSTR currentDirectory) {
  auto process = std::make_shared<CProcess>();
  process->m_commandLine = commandLine;
  process->m_moduleFileName = std::string(kProgramFolder) + "\\" + registeredName;
  CProcess& parent = Current();
  if (currentDirectory && *currentDirectory) {
    // A relative directory is resolved against the creator's directory, which is why this runs on
    // the creating thread and not on the new one.
    process->m_currentDirectory = ResolveAgainstCurrentDirectory(currentDirectory);
  } else {
    // Another thread of the parent may be changing the directory. A parent that still uses the
    // host's directory has no Win32 form to pass on, so the child starts in the program folder.
    std::lock_guard<std::mutex> guard(parent.m_lock);
    process->m_currentDirectory = parent.m_currentDirectory.empty() ? kProgramFolder : parent.m_currentDirectory;
  }
  CProcessTable& t = Processes();
  process->m_sessionId = t.consoleSession.load();
  FirstProcess();  // its id is taken first
  // Ids go up in steps of 4 from 1000, skipping those in use; the first process has the host's id,
  // which may lie in that row. If it is 1004, the first two children get 1000 and 1008.
  std::lock_guard<std::mutex> guard(t.lock);
  while (t.processes.count(t.nextId)) t.nextId += 4;
  process->m_id = t.nextId;
  t.nextId += 4;
  t.processes[process->m_id] = process;
  return process;
}

bool FindProgram(const std::string& image, std::string* registeredName, ProgramMain* main) {
  // The folder part is ignored: "D:\x\Tool" and "tool.exe" both look up "tool.exe". When nothing
  // matches, the outputs are left untouched.
  const std::string key = Lower(WithDefaultExtension(FileNamePart(image), ".exe"));
  CProgramTable& t = Programs();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.programs.find(key);
  if (it == t.programs.end()) return false;
  *registeredName = it->second.first;
  *main = it->second.second;
  return true;
}

}  // namespace

void RegisterProgram(const std::string& imageName, ProgramMain main) {
  CProgramTable& t = Programs();
  std::lock_guard<std::mutex> guard(t.lock);
  // The key is the name as given, without a default extension. A program registered as "Tool" is
  // found by "tool." but not by "tool", which is looked up as "tool.exe". Registering a name again
  // replaces its main routine.
  t.programs[Lower(imageName)] = {imageName, main};
}

bool IsProgramRegistered(const std::string& imageName) {
  std::string name;
  ProgramMain main = nullptr;
  return FindProgram(imageName, &name, &main);
}

void RegisterLibrary(CLibraryDefinition definition) {
  CLoader& loader = Loader();
  std::lock_guard<std::recursive_mutex> guard(loader.lock);
  for (auto& library : loader.libraries)
    if (Lower(library->definition.fileName) == Lower(definition.fileName)) {
      // A library registered again keeps its handle and its counts, so handles already given out
      // stay valid and lead to the new definition.
      library->definition = std::move(definition);
      library->removed = false;
      return;
    }
  auto library = std::make_unique<CLoadedLibrary>();
  // The first library gets 0x10000000, the second 0x10010000, and so on. The values stay distinct
  // because the list does not shrink.
  library->handle = reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x10000000u + 0x10000u * loader.libraries.size()));
  library->definition = std::move(definition);
  loader.libraries.push_back(std::move(library));
}

// Only new loads are refused. A library that is loaded keeps working, and GetProcAddress and
// FreeLibrary still accept its handle.
void UnregisterLibrary(const std::string& fileName) {
  CLoader& loader = Loader();
  std::lock_guard<std::recursive_mutex> guard(loader.lock);
  for (auto& library : loader.libraries)
    if (Lower(library->definition.fileName) == Lower(fileName)) library->removed = true;
}

const char* ProgramFolder() { return kProgramFolder; }

const char* SystemFolder() { return kSystemFolder; }

void SetSystemDirectoryReadable(bool readable) { g_systemDirectoryReadable = readable; }

int RunProgramHere(const std::string& commandLine) {
  std::string name;
  ProgramMain main = nullptr;
  if (!FindProgram(FirstToken(commandLine, nullptr), &name, &main)) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  auto process = NewProcess(name, commandLine, nullptr);
  // Must be set before RunMain, which joins the process and arms termination unless this flag is
  // set.
  process->m_hostThread = true;
  const auto previous = t_process;
  const int rc = RunMain(process, main);
  // RunMain leaves the thread without a process, so the one it had before is joined again. If the
  // program calls ExitProcess, the executable exits and this point is not reached.
  JoinProcess(previous);
  return rc;
}

void*& ProcessSlot(EProcessSlot slot) { return Current().m_slots[static_cast<int>(slot)]; }

// Captures the calling thread's process for another thread, empty when it is the first process.
// The holder must be given exactly once, to EnterProcessContext or to LeaveProcessContext, since
// each of them deletes it.
void* CurrentProcessContext() { return new std::shared_ptr<CProcess>(t_process); }

void EnterProcessContext(void* context) {
  auto* holder = static_cast<std::shared_ptr<CProcess>*>(context);
  JoinProcess(std::move(*holder));
  delete holder;
}

void LeaveProcessContext(void* context) { delete static_cast<std::shared_ptr<CProcess>*>(context); }

// Processes started later take this session; those already created keep the one they have.
void SetActiveConsoleSession(DWORD sessionId) { Processes().consoleSession = sessionId; }

// In "C:\Data", "log\a.txt" becomes "C:\Data\log\a.txt". An absolute path comes back unchanged, as
// does any path while the process uses the host's directory. The process's lock is taken here, so
// a caller must not hold it.
std::string ResolveAgainstCurrentDirectory(const std::string& path) {
  if (path.empty() || IsAbsoluteWin32Path(path)) return path;
  CProcess& process = Current();
  std::lock_guard<std::mutex> guard(process.m_lock);
  if (process.m_currentDirectory.empty()) return path;
  std::string base = process.m_currentDirectory;
  if (base.back() != '\\') base += '\\';
  return base + path;
}

}  // namespace platform::win32

using namespace platform;
using namespace platform::win32;

DWORD WINAPI GetCurrentProcessId() { return Current().m_id; }

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID, LPCSTR lpCurrentDirectory,
                           LPSTARTUPINFOA, LPPROCESS_INFORMATION lpProcessInformation) {
  if ((!lpApplicationName || !*lpApplicationName) && (!lpCommandLine || !*lpCommandLine)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A given application name decides which program runs, and the command line is then passed on as
  // it stands. Without one, the first token of the command line names the program.
  const std::string image = lpApplicationName && *lpApplicationName ? lpApplicationName : FirstToken(lpCommandLine, nullptr);
  std::string name;
  ProgramMain main = nullptr;
  if (!FindProgram(image, &name, &main)) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  const std::string commandLine = lpCommandLine && *lpCommandLine ? std::string(lpCommandLine) : "\"" + image + "\"";
  auto process = NewProcess(name, commandLine, lpCurrentDirectory);
  HANDLE processHandle = InsertHandle(process);
  DWORD threadId = 0;
  HANDLE thread = ::CreateThread(nullptr, 0, ProcessThread, new CProcessStart{process, main},
                                 dwCreationFlags & CREATE_SUSPENDED, &threadId);
  if (!thread) {
    // Saved first, because closing the handle may change the last error.
    const DWORD error = ::GetLastError();
    // The process is already in the table, so it is marked as ended; otherwise it would report
    // STILL_ACTIVE for good.
    process->SetExitCode(static_cast<DWORD>(-1));
    process->End();
    ::CloseHandle(processHandle);
    ::SetLastError(error);
    return FALSE;
  }
  // The caller owns both handles and has to close them. Without a place to return them they are
  // closed here, and the process runs on, held by its thread and the table.
  if (lpProcessInformation) {
    lpProcessInformation->hProcess = processHandle;
    lpProcessInformation->hThread = thread;
    lpProcessInformation->dwProcessId = process->m_id;
    lpProcessInformation->dwThreadId = threadId;
  } else {
    ::CloseHandle(processHandle);
    ::CloseHandle(thread);
  }
  return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (!lpExitCode) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The pseudo handle is no entry of the handle table, and a process that asks about itself is
  // still running.
  if (hProcess == ::GetCurrentProcess()) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto process = ReferenceHandleAs<CProcess>(hProcess);
  if (!process) return FALSE;
  return process->ExitCode(lpExitCode) ? TRUE : FALSE;
}

DWORD WINAPI GetProcessId(HANDLE Process) {
  if (Process == ::GetCurrentProcess()) return Current().m_id;
  auto process = ReferenceHandleAs<CProcess>(Process);
  return process ? process->m_id : 0;
}

void WINAPI ExitProcess(UINT uExitCode) {
  auto process = CurrentRef();
  // std::exit runs the exit routine that LoadLibraryA registered, and with it the release of the
  // libraries.
  if (process->m_first) std::exit(static_cast<int>(uExitCode));
  process->SetExitCode(uExitCode);
  if (process->m_hostThread) {
    // The executable runs this program as its own: the executable ends with it.
    ReleaseProcessLibraries(*process);
    // std::exit does not unwind this thread's stack, so the end guard in RunMain would not run;
    // its work is done here by hand.
    process->End();
    std::exit(static_cast<int>(uExitCode));
  }
  // Every thread of the process ends: this one now, the others at their next wait; the process
  // ends when its main thread has unwound.
  process->Terminate(uExitCode);
  ::ExitThread(uExitCode);
}

BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  if (hProcess == ::GetCurrentProcess()) ::ExitProcess(uExitCode);
  auto process = ReferenceHandleAs<CProcess>(hProcess);
  if (!process) return FALSE;
  if (!process->CanBeTerminated()) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // This only asks for the end: the call returns while the threads may still be running, and a
  // caller that needs the process gone waits on its handle.
  process->Terminate(uExitCode);
  return TRUE;
}

// Points into the process's own string, so the caller must not free it.
LPSTR WINAPI GetCommandLineA() { return Current().m_commandLine.data(); }

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string name;
  if (!hModule) {
    name = Current().m_moduleFileName;
  } else {
    CLoader& loader = Loader();
    std::lock_guard<std::recursive_mutex> guard(loader.lock);
    CLoadedLibrary* library = FindLibraryLocked(hModule);
    if (!library) {
      ::SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    name = FolderOf(library->definition) + "\\" + library->definition.fileName;
  }
  if (!lpFilename || nSize == 0) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs room too. A 10-character name with nSize 10 is cut to 9 characters and a
  // terminator, and the call returns 10; with nSize 11 it fits, and the call returns 10 with
  // ERROR_SUCCESS set.
  if (name.size() >= nSize) {
    std::memcpy(lpFilename, name.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, name.c_str(), name.size() + 1);
  ::SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(name.size());
}

DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  std::string directory;
  {
    CProcess& process = Current();
    std::lock_guard<std::mutex> guard(process.m_lock);
    directory = process.m_currentDirectory;
  }
  // The process has set no directory of its own, so the host's is returned in the host's form.
  if (directory.empty()) {
    char host[4096];
    if (!::getcwd(host, sizeof host)) return 0;
    directory = host;
  }
  // A buffer that is too small gets the size needed with the terminator, success the length
  // without it: "C:\Data" gives 8 or 7.
  if (!lpBuffer || nBufferLength <= directory.size()) return static_cast<DWORD>(directory.size() + 1);
  std::memcpy(lpBuffer, directory.c_str(), directory.size() + 1);
  return static_cast<DWORD>(directory.size());
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
  if (!lpPathName || !*lpPathName) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Resolved before the process's lock is taken below, since resolving takes that same lock.
  // Trailing slashes are then removed, down to three characters, so that "C:\" keeps its own.
  std::string path = ResolveAgainstCurrentDirectory(lpPathName);
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  struct stat st {};
  if (::stat(HostPathOf(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  CProcess& process = Current();
  std::lock_guard<std::mutex> guard(process.m_lock);
  process.m_currentDirectory = path;
  return TRUE;
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string path = lpLibFileName;
  const std::string key = Lower(WithDefaultExtension(FileNamePart(path), ".dll"));
  // A path names the one folder the module is looked for in; a bare name is searched for.
  const size_t slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? std::string() : Lower(path.substr(0, slash));
  CLoader& loader = Loader();
  std::lock_guard<std::recursive_mutex> guard(loader.lock);
  // Registered once, at the first load, so a run that loads no library adds no exit work.
  static const bool releasedAtExit = (std::atexit(ReleaseLibrariesAtExit), true);
  (void)releasedAtExit;
  for (auto& library : loader.libraries) {
    if (Lower(library->definition.fileName) != key || library->removed) continue;
    if (!folder.empty() && folder != Lower(FolderOf(library->definition))) continue;
    // Attach runs when no process has the library loaded. If it fails, no count has changed yet,
    // and the next load tries again.
    if (library->refs == 0 && library->definition.attach && !library->definition.attach()) {
      ::SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
    // Both counts go up before processAttach runs, so the library already counts as loaded for
    // this process. If one process loads it twice and another once, attach runs once,
    // processAttach twice, and refs is 3.
    ++library->refs;
    if (++Current().m_libraryRefs[library->handle] == 1 && library->definition.processAttach)
      library->definition.processAttach();
    return library->handle;
  }
  ::SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  if (!g_systemDirectoryReadable) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // The array's size includes the terminator, so the length is 19; a buffer of 19 or less gets 20
  // back, the size needed.
  const UINT length = static_cast<UINT>(sizeof kSystemFolder - 1);
  if (!lpBuffer || uSize <= length) return length + 1;
  std::memcpy(lpBuffer, kSystemFolder, length + 1);
  return length;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  CLoader& loader = Loader();
  std::lock_guard<std::recursive_mutex> guard(loader.lock);
  CLoadedLibrary* library = FindLibraryLocked(hModule);
  if (!library || library->refs == 0) {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (!lpProcName) {
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // An ordinal comes as a small number in place of the pointer, so this has to be known before the
  // name is compared: strcmp would read from that number as an address.
  const bool byOrdinal = IS_INTRESOURCE(lpProcName);
  const WORD ordinal = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(lpProcName));
  for (const auto& e : library->definition.exports) {
    if (!e.proc) continue;
    if (byOrdinal ? e.ordinal == ordinal : (e.name && std::strcmp(e.name, lpProcName) == 0)) return e.proc;
  }
  ::SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  CLoader& loader = Loader();
  std::unique_lock<std::recursive_mutex> lock(loader.lock);
  CLoadedLibrary* library = FindLibraryLocked(hLibModule);
  CProcess& process = Current();
  auto it = process.m_libraryRefs.find(hLibModule);
  if (!library || it == process.m_libraryRefs.end() || library->refs == 0) {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if (it->second == 1) {
    // The process's last reference: the library lets go of what the process registered first.
    ProcessDetachUnlocked(lock, *library);
    // The lock was free during the detach routine, so the old iterator may be dangling. If
    // ReleaseProcessLibraries took the map meanwhile, it also drops this reference, and dropping
    // it here would count it twice.
    it = process.m_libraryRefs.find(hLibModule);
    if (it == process.m_libraryRefs.end()) return TRUE;  // the process ended meanwhile
  }
  // Entries at zero are erased, because LoadedLibraryModule takes the mere presence of an entry as
  // proof that the process has the library loaded.
  if (--it->second == 0) process.m_libraryRefs.erase(it);
  DropReferenceLocked(*library);
  return TRUE;
}

HMODULE platform::win32::LoadedLibraryModule(const std::string& name) {
  if (name.empty()) return nullptr;
  const std::string key = Lower(WithDefaultExtension(FileNamePart(name), ".dll"));
  const size_t slash = name.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? std::string() : Lower(name.substr(0, slash));
  CLoader& loader = Loader();
  std::lock_guard<std::recursive_mutex> guard(loader.lock);
  CProcess& process = Current();
  for (auto& library : loader.libraries) {
    // A library that other processes alone have loaded does not match. The handle is returned
    // without adding a reference, so the caller must not free it on account of this call.
    if (Lower(library->definition.fileName) != key || !process.m_libraryRefs.count(library->handle)) continue;
    if (!folder.empty() && folder != Lower(FolderOf(library->definition))) continue;
    return library->handle;
  }
  return nullptr;
}

DWORD WINAPI WTSGetActiveConsoleSessionId() { return Processes().consoleSession.load(); }

BOOL WINAPI ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId) {
  if (!pSessionId) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Puts the first process into the table in case nothing has asked for it yet, and must come
  // before the lock, which its creation takes.
  FirstProcess();
  CProcessTable& t = Processes();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.processes.find(dwProcessId);
  if (it == t.processes.end()) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pSessionId = it->second->m_sessionId;
  return TRUE;
}

BOOL WINAPI ShellExecuteExA(SHELLEXECUTEINFOA* pExecInfo) {
  if (!pExecInfo || pExecInfo->cbSize != sizeof(SHELLEXECUTEINFOA) || !pExecInfo->lpFile) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared up front so that the caller finds no old handle on the failure paths or when it did
  // not ask for one.
  pExecInfo->hProcess = nullptr;
  if (pExecInfo->lpVerb && *pExecInfo->lpVerb && Lower(pExecInfo->lpVerb) != "open") {
    pExecInfo->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(SE_ERR_NOASSOC));
    ::SetLastError(1155);  // ERROR_NO_ASSOCIATION
    return FALSE;
  }
  // The quotes keep a file path with blanks together as the first token.
  std::string commandLine = std::string("\"") + pExecInfo->lpFile + "\"";
  if (pExecInfo->lpParameters && *pExecInfo->lpParameters) commandLine += std::string(" ") + pExecInfo->lpParameters;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessA(pExecInfo->lpFile, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        pExecInfo->lpDirectory, nullptr, &pi)) {
    const DWORD error = ::GetLastError();
    // ShellExecute reports its result as a number in hInstApp, where values above 32 mean success;
    // the error values stay below that, and the 33 set further down is the smallest success.
    pExecInfo->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(error == ERROR_FILE_NOT_FOUND ? SE_ERR_FNF : SE_ERR_OOM));
    ::SetLastError(error);
    return FALSE;
  }
  ::CloseHandle(pi.hThread);
  pExecInfo->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(33));
  // With this flag the caller receives the process handle and must close it.
  if (pExecInfo->fMask & SEE_MASK_NOCLOSEPROCESS) {
    pExecInfo->hProcess = pi.hProcess;
  } else {
    ::CloseHandle(pi.hProcess);
  }
  return TRUE;
}
