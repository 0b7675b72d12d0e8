// Programs as processes of one machine (process ids, command lines, module file names, current
// directories, exit codes, waits), libraries loaded by name with exports by ordinal and name and
// their load-time and unload-time initialisation, and the console session.
#include <gtest/gtest.h>
#include <shellapi.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/base/StateFolder.h"
#include "platform/win32/File.h"
#include "platform/win32/Process.h"

namespace {

// What a child saw of itself.
struct CSeen {
  // Held for each read and write of the fields below, since the child's main thread, the child's
  // second thread and the test touch them.
  std::mutex lock;
  std::string commandLine, moduleFileName, currentDirectory;
  DWORD processId = 0, threadProcessId = 0;
  int argc = 0;
  std::string lastArg;
};
// One record shared by every run of ChildExit.exe, as programs here are functions of the test
// program and write its globals directly. Nothing clears it between tests, so read it once the
// child has ended, and expect a later child to overwrite it.
CSeen g_seen;

// Runs on a second thread of the child and takes the lock itself, so its creator must not hold the
// lock while waiting for it.
DWORD WINAPI ReportThreadProcess(LPVOID) {
  std::lock_guard<std::mutex> guard(g_seen.lock);
  g_seen.threadProcessId = GetCurrentProcessId();
  return 0;
}

// ChildExit.exe <code>: notes what it sees and exits with <code>.
int ChildMain(int argc, char** argv) {
  // Zeroed, so a call that fails leaves an empty string to be recorded, not stray bytes.
  char module[MAX_PATH] = {}, directory[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  GetCurrentDirectoryA(MAX_PATH, directory);
  {
    std::lock_guard<std::mutex> guard(g_seen.lock);
    g_seen.commandLine = GetCommandLineA();
    g_seen.moduleFileName = module;
    g_seen.currentDirectory = directory;
    g_seen.processId = GetCurrentProcessId();
    g_seen.argc = argc;
    // With no arguments this is the program name, as argv[0] is then the last entry; it relies on
    // argc being at least 1.
    g_seen.lastArg = argv[argc - 1];
  }
  // Started after the block above has released the lock. Were it still held, the new thread would
  // block on it and the wait below would run its full 5 seconds.
  HANDLE thread = CreateThread(nullptr, 0, ReportThreadProcess, nullptr, 0, nullptr);
  WaitForSingleObject(thread, 5000);
  CloseHandle(thread);
  // "ChildExit.exe 7" arrives as argc 2 with argv[1] "7" and exits with 7; without an argument the
  // code is 0.
  return argc > 1 ? std::atoi(argv[1]) : 0;
}

// Parent.exe: starts "ChildExit.exe 7", waits for it and exits with its exit code + 100.
int ParentMain(int, char**) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // A writable array, because CreateProcessA takes its command line as a non-const buffer.
  char commandLine[] = "ChildExit.exe 7";
  // No image name is passed, so the program is taken from the first word of the command line.
  // Codes 1 and 2 mark the step that failed; a child that exits with 0 or more gives at least 100,
  // so the two cannot be confused.
  if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 1;
  if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) return 2;
  DWORD code = 0;
  // Read while the process handle is still open; it is closed just below.
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code) + 100;
}

// Turns true only if control comes back from DeepExit, which is what the exit test rules out.
std::atomic<bool> g_afterExit{false};
// Calls ExitProcess one level below the program's main function, so the process has to end without
// unwinding into its caller by a normal return.
void DeepExit() { ExitProcess(42); }
int ExiterMain(int, char**) {
  DeepExit();
  g_afterExit = true;
  return 0;
}

// Made by the test before it starts a Waiter.exe, which reads this global directly. It is a
// manual-reset event, so one SetEvent releases every waiter.
HANDLE g_release = nullptr;
// Exits with 5 when released and 6 when 10 seconds pass first, so a missed signal shows up as a
// wrong exit code and not as a hang.
int WaiterMain(int, char**) { return WaitForSingleObject(g_release, 10000) == WAIT_OBJECT_0 ? 5 : 6; }

// WorkerExit.exe <wait|sleep>: loads the test library, and a worker thread calls ExitProcess(23)
// while the main thread waits on an event that is never set, or sleeps; nothing after that runs.
std::atomic<bool> g_mainWentOn{false};
DWORD WINAPI ExitFromWorker(LPVOID) {
  // Gives the main thread time to reach its endless wait, so that the exit meets a blocked thread.
  Sleep(20);
  ExitProcess(23);
}
// Forever.exe: waits without a limit for an event nobody sets.
int ForeverMain(int, char**) {
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  WaitForSingleObject(never, INFINITE);
  // Reached only if the endless wait returns; the terminate test checks that it is still false.
  g_mainWentOn = true;
  return 0;
}

int WorkerExitMain(int argc, char** argv) {
  // The library is not freed here. A detach counted afterwards therefore comes from the end of the
  // process.
  if (!LoadLibraryA("TestLib")) return 1;
  const std::string how = argc > 1 ? argv[1] : "wait";
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Closing the handle does not stop the thread; it only gives up a handle nobody needs.
  CloseHandle(CreateThread(nullptr, 0, ExitFromWorker, nullptr, 0, nullptr));
  if (how == "wait") {
    WaitForSingleObject(never, INFINITE);
  } else {
    Sleep(INFINITE);
  }
  g_mainWentOn = true;
  return 0;
}

// The library: counts its load-time and unload-time initialisations.
std::atomic<int> g_attaches{0}, g_detaches{0};
// While true, TestAttach refuses, which stands for a library whose initialisation fails.
std::atomic<bool> g_failAttach{false};
BOOL TestAttach() {
  // Tested before the count goes up, so a refused load leaves g_attaches unchanged.
  if (g_failAttach) return FALSE;
  ++g_attaches;
  return TRUE;
}
void TestDetach() { ++g_detaches; }
int WINAPI One() { return 1; }
int WINAPI Three() { return 3; }

// A handshake with LibUser.exe: the child sets g_libraryLoaded once it has loaded the library,
// then holds its reference until the test sets g_libraryRelease. Both events must exist before the
// child starts.
HANDLE g_libraryLoaded = nullptr;
HANDLE g_libraryRelease = nullptr;
std::atomic<HMODULE> g_childModule{nullptr};
// LibUser.exe: loads TestLib.dll and ends without freeing it once released.
int LibUserMain(int, char**) {
  g_childModule = LoadLibraryA("testlib");
  // Signalled after g_childModule is stored, so the test finds the module there when its wait
  // returns.
  SetEvent(g_libraryLoaded);
  WaitForSingleObject(g_libraryRelease, 10000);
  return g_childModule.load() ? 0 : 1;
}

// Registers through the constructor of a global object, so the programs and the library are known
// before the tests in this file start them by name.
struct CRegistrations {
  CRegistrations() {
    using platform::win32::RegisterProgram;
    RegisterProgram("ChildExit.exe", &ChildMain);
    RegisterProgram("Parent.exe", &ParentMain);
    RegisterProgram("Exiter.exe", &ExiterMain);
    RegisterProgram("Waiter.exe", &WaiterMain);
    RegisterProgram("WorkerExit.exe", &WorkerExitMain);
    RegisterProgram("Forever.exe", &ForeverMain);
    RegisterProgram("LibUser.exe", &LibUserMain);
    platform::win32::CLibraryDefinition library;
    library.fileName = "TestLib.dll";
    library.attach = &TestAttach;
    library.detach = &TestDetach;
    // Ordinals 1 and 3 leave a gap at 2, which the library test uses as an ordinal that does not
    // exist. The casts drop the signature, so callers must cast back to the right one.
    library.exports = {{1, "One", reinterpret_cast<FARPROC>(&One)}, {3, "Three", reinterpret_cast<FARPROC>(&Three)}};
    platform::win32::RegisterLibrary(library);
  }
} g_registrations;

// Starts a program and hands both handles to the caller, which passes them to WaitExit to have
// them closed. A null directory lets the child take its parent's.
PROCESS_INFORMATION Start(const char* commandLine, const char* directory = nullptr) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // A copy, because CreateProcessA wants a writable buffer.
  std::string line = commandLine;
  // EXPECT and not ASSERT, as an ASSERT can only be used in a function returning void. After a
  // failure the caller gets a zeroed record.
  EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, directory, &si, &pi))
      << commandLine << ": error " << GetLastError();
  return pi;
}

// Waits for the end, reads the code and closes both handles, so call it once for each Start and do
// not use the handles afterwards. If the 10 seconds run out, the wait check fails and the code is
// not a final one.
DWORD WaitExit(const PROCESS_INFORMATION& pi) {
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

// Three processes take part: the test, Parent.exe and ChildExit.exe. The child exits with 7, the
// parent adds 100 and the test reads 107. Since the parent waited for the child, g_seen is
// complete once the parent has ended.
TEST(Process, AProcessStartsAnotherWaitsForItAndReadsItsExitCode) {
  const PROCESS_INFORMATION pi = Start("Parent.exe");
  EXPECT_NE(pi.dwProcessId, GetCurrentProcessId());
  EXPECT_EQ(WaitExit(pi), 107u);
  std::lock_guard<std::mutex> guard(g_seen.lock);
  EXPECT_EQ(g_seen.commandLine, "ChildExit.exe 7");
  EXPECT_EQ(g_seen.moduleFileName, "C:\\Program Files\\TirokaTouch\\ChildExit.exe");
  EXPECT_EQ(g_seen.argc, 2);
  EXPECT_NE(g_seen.processId, pi.dwProcessId);
  EXPECT_NE(g_seen.processId, GetCurrentProcessId());
  // A thread the child made belongs to the child.
  EXPECT_EQ(g_seen.threadProcessId, g_seen.processId);
  // Without a directory of its own a process starts in its parent's (the program folder here).
  EXPECT_EQ(g_seen.currentDirectory, platform::win32::ProgramFolder());
}

// RunProgramHere gives back the exit code itself. The program sees another process id while it
// runs, and the caller has its own id again afterwards; an unknown image gives -1.
TEST(Process, AProgramRunOnTheCallingThreadIsAProcessOfItsOwn) {
  const DWORD mine = GetCurrentProcessId();
  EXPECT_EQ(platform::win32::RunProgramHere("ChildExit.exe 4"), 4);
  {
    std::lock_guard<std::mutex> guard(g_seen.lock);
    EXPECT_NE(g_seen.processId, mine);
    EXPECT_EQ(g_seen.commandLine, "ChildExit.exe 4");
  }
  EXPECT_EQ(GetCurrentProcessId(), mine);
  EXPECT_EQ(platform::win32::RunProgramHere("Nothing.exe"), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Process, ImagesAreFoundByFileNameWithoutCaseAndUnknownOnesFail) {
  // The folder does not exist in the registration, the name is in capitals and the extension is
  // left out, yet ChildExit.exe is found and gets 3 as its argument.
  EXPECT_EQ(WaitExit(Start("\"C:\\Elsewhere\\CHILDEXIT\" 3")), 3u);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  char missing[] = "Hestrel.exe /x";
  EXPECT_FALSE(CreateProcessA(nullptr, missing, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Process, ExitProcessEndsTheProcessWithItsCode) {
  g_afterExit = false;
  EXPECT_EQ(WaitExit(Start("Exiter.exe")), 42u);
  EXPECT_FALSE(g_afterExit);
}

// ExitProcess on a worker thread ends the whole process: its main thread stops wherever it waits,
// the process's libraries are let go, and the exit code is the one given.
TEST(Process, ExitProcessOnAWorkerThreadEndsTheProcess) {
  // Covers both ways a main thread can block: on an object and in a sleep. Flag and counter are
  // reset for each round, so one round cannot pass on the other's result.
  for (const char* how : {"wait", "sleep"}) {
    g_mainWentOn = false;
    g_detaches = 0;
    const std::string commandLine = std::string("WorkerExit.exe ") + how;
    EXPECT_EQ(WaitExit(Start(commandLine.c_str())), 23u) << how;
    EXPECT_FALSE(g_mainWentOn) << how;
    // WorkerExitMain loaded the library and did not free it, so this one detach is the ending
    // process giving up its reference.
    EXPECT_EQ(g_detaches, 1) << how;
  }
}

TEST(Process, TerminateProcessEndsAnotherProcessWithTheGivenCode) {
  g_mainWentOn = false;
  const PROCESS_INFORMATION pi = Start("Forever.exe");
  // May come before ForeverMain has reached its wait; in either case the code is 77 and the flag
  // stays false.
  EXPECT_TRUE(TerminateProcess(pi.hProcess, 77));
  EXPECT_EQ(WaitExit(pi), 77u);
  EXPECT_FALSE(g_mainWentOn);
}

TEST(Process, ARunningProcessIsStillActiveAndItsHandleIsNotSignalled) {
  // Must exist before Start, because WaiterMain waits on whatever handle it finds in g_release.
  g_release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const PROCESS_INFORMATION pi = Start("Waiter.exe");
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // A zero time-out only polls: the process handle becomes signalled when the process ends, not
  // before.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(g_release);
  EXPECT_EQ(WaitExit(pi), 5u);
  CloseHandle(g_release);
}

TEST(Process, ShellExecuteRunsAProgramWithItsParametersAndDirectory) {
  const std::string folder = "C:\\Work\\Here";
  std::filesystem::create_directories(platform::win32::HostPathOf(folder));
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  // Asks for the process handle in hProcess, which the caller then has to close.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = "ChildExit.exe";
  // The quotes keep the two words together: argv[1] is "9", which becomes the exit code, and the
  // last argument is "two words" without its quotes.
  info.lpParameters = "9 \"two words\"";
  info.lpDirectory = folder.c_str();
  ASSERT_TRUE(ShellExecuteExA(&info));
  ASSERT_NE(info.hProcess, nullptr);
  // ShellExecute reports success as a value above 32 in hInstApp; smaller values are error codes,
  // such as SE_ERR_FNF below.
  EXPECT_GT(reinterpret_cast<ULONG_PTR>(info.hInstApp), 32u);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  EXPECT_EQ(code, 9u);
  {
    std::lock_guard<std::mutex> guard(g_seen.lock);
    EXPECT_EQ(g_seen.currentDirectory, folder);
    EXPECT_EQ(g_seen.lastArg, "two words");
  }
  SHELLEXECUTEINFOA missing{};
  missing.cbSize = sizeof missing;
  missing.lpFile = "Hestrel.exe";
  EXPECT_FALSE(ShellExecuteExA(&missing));
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(missing.hInstApp), static_cast<ULONG_PTR>(SE_ERR_FNF));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Process, RelativeFileNamesAreInTheCurrentDirectory) {
  const std::string folder = "C:\\Data";
  std::filesystem::create_directories(platform::win32::HostPathOf(folder));
  // The current directory belongs to the whole test process, so it is saved here and put back at
  // the end. Children started by other tests inherit it.
  char before[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
  HANDLE file = CreateFileA("settings.ini", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  // Looks at the host's file system directly: C:\Data is the folder Data under drive_c in the
  // state folder.
  EXPECT_TRUE(std::filesystem::exists(platform::StateFolder() / "drive_c" / "Data" / "settings.ini"));
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\No\\Such\\Folder"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  ASSERT_TRUE(SetCurrentDirectoryA(before));
}

// Follows the references: the test's load makes one, the child's makes two, the test's free leaves
// one, and the child's end leaves none. Attach runs at the first step and detach at the last.
TEST(Library, LoadedByTwoProcessesItInitialisesOnceAndEndsWithTheLastReference) {
  g_attaches = 0;
  g_detaches = 0;
  HMODULE mine = LoadLibraryA("TESTLIB.DLL");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(g_attaches, 1);
  using Proc = int(WINAPI*)();
  // MAKEINTRESOURCEA passes the ordinal in place of a name pointer; both lookups must reach the
  // same function.
  auto byOrdinal = reinterpret_cast<Proc>(GetProcAddress(mine, MAKEINTRESOURCEA(3)));
  auto byName = reinterpret_cast<Proc>(GetProcAddress(mine, "Three"));
  ASSERT_NE(byOrdinal, nullptr);
  EXPECT_EQ(byOrdinal, byName);
  EXPECT_EQ(byOrdinal(), 3);
  EXPECT_EQ(GetProcAddress(mine, MAKEINTRESOURCEA(2)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(mine, "three"), nullptr);  // names are exact
  char module[MAX_PATH] = {};
  EXPECT_GT(GetModuleFileNameA(mine, module, MAX_PATH), 0u);
  EXPECT_STREQ(module, "C:\\Program Files\\TirokaTouch\\TestLib.dll");

  g_libraryLoaded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_libraryRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const PROCESS_INFORMATION pi = Start("LibUser.exe");
  // Without this wait the free below could come before the child's load, and the library would
  // detach and attach a second time.
  ASSERT_EQ(WaitForSingleObject(g_libraryLoaded, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(g_childModule.load(), mine);  // one copy serves both
  EXPECT_EQ(g_attaches, 1);
  EXPECT_TRUE(FreeLibrary(mine));
  EXPECT_EQ(g_detaches, 0);  // the child still holds it
  EXPECT_FALSE(FreeLibrary(mine));  // this process holds no more references
  SetEvent(g_libraryRelease);
  EXPECT_EQ(WaitExit(pi), 0u);
  EXPECT_EQ(g_detaches, 1);  // the child ended without freeing it: its reference went with it

  // With the last reference gone the module is unloaded, so its old handle finds no export.
  EXPECT_EQ(GetProcAddress(mine, MAKEINTRESOURCEA(1)), nullptr);
  CloseHandle(g_libraryLoaded);
  CloseHandle(g_libraryRelease);
}

TEST(Library, MissingLibrariesAndFailedInitialisationLoadNothing) {
  EXPECT_EQ(LoadLibraryA("Nowhere.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  g_failAttach = true;
  g_attaches = 0;
  g_detaches = 0;
  // A refused attach must leave no reference behind. The next load therefore attaches afresh, and
  // a single free is enough to detach.
  EXPECT_EQ(LoadLibraryA("TestLib"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  g_failAttach = false;
  HMODULE module = LoadLibraryA("TestLib");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(g_attaches, 1);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(g_detaches, 1);
}

void WINAPI SystemLibProc() {}

TEST(Library, APathLooksInItsFolderOnlyAndARemovedFileLoadsNoMore) {
  char folder[64] = {};
  // The returned length leaves out the terminating null. A buffer of exactly that size is thus one
  // too small: a path of 19 characters offered 19 bytes returns 20.
  const UINT n = GetSystemDirectoryA(folder, sizeof folder);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(folder), platform::win32::SystemFolder());
  EXPECT_EQ(GetSystemDirectoryA(folder, n), n + 1) << "too small: the size needed";
  platform::win32::CLibraryDefinition library;
  library.fileName = "SysLib.dll";
  library.folder = platform::win32::SystemFolder();
  library.exports = {{1, "Proc", reinterpret_cast<FARPROC>(&SystemLibProc)}};
  platform::win32::RegisterLibrary(library);
  const std::string system = std::string(platform::win32::SystemFolder()) + "\\SYSLIB.DLL";
  const std::string program = std::string(platform::win32::ProgramFolder()) + "\\SysLib.dll";
  HMODULE module = LoadLibraryA(system.c_str());
  ASSERT_NE(module, nullptr);
  // The same file name in the program folder is not found, as the library was registered in the
  // system folder and a full path is not searched for elsewhere.
  EXPECT_EQ(LoadLibraryA(program.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  char name[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(module, name, sizeof name), 0u);
  // The name comes back as registered, not in the capitals used to load it.
  EXPECT_EQ(std::string(name), std::string(platform::win32::SystemFolder()) + "\\SysLib.dll");

  // Acts like deleting the file: new loads fail, while the module already loaded keeps working
  // until it is freed.
  platform::win32::UnregisterLibrary("SysLib.dll");
  EXPECT_EQ(LoadLibraryA("SysLib"), nullptr);
  EXPECT_NE(GetProcAddress(module, "Proc"), nullptr) << "a loaded handle stays valid";
  EXPECT_TRUE(FreeLibrary(module));
  platform::win32::RegisterLibrary(library);
  module = LoadLibraryA("SysLib");
  EXPECT_NE(module, nullptr);
  FreeLibrary(module);

  platform::win32::SetSystemDirectoryReadable(false);
  EXPECT_EQ(GetSystemDirectoryA(folder, sizeof folder), 0u);
  // Put back because the setting outlives this test.
  platform::win32::SetSystemDirectoryReadable(true);
}

TEST(Session, ProcessesBelongToTheConsoleSessionTheyStartedIn) {
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), 1u);
  DWORD session = 0;
  EXPECT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(session, 1u);
  g_release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const PROCESS_INFORMATION before = Start("Waiter.exe");
  // Switched between the two starts, so the first waiter stays in session 1 and the second begins
  // in session 2.
  platform::win32::SetActiveConsoleSession(2);
  const PROCESS_INFORMATION after = Start("Waiter.exe");
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), 2u);
  EXPECT_TRUE(ProcessIdToSessionId(before.dwProcessId, &session));
  EXPECT_EQ(session, 1u);
  EXPECT_TRUE(ProcessIdToSessionId(after.dwProcessId, &session));
  EXPECT_EQ(session, 2u);
  EXPECT_FALSE(ProcessIdToSessionId(0xFFFFFFF0u, &session));
  SetEvent(g_release);
  // Both must have ended before the event they wait on is closed.
  WaitExit(before);
  WaitExit(after);
  // Restores the session that this test itself expects at its start.
  platform::win32::SetActiveConsoleSession(1);
  CloseHandle(g_release);
}

}  // namespace
