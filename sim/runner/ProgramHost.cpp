/*
 * Starts programs as processes of the emulated machine, waits for them and returns their exit
 * codes, after putting missing program files in place where asked. RunProgram is StartProgram
 * followed by WaitForProgram, which also closes the handles. RunProgramOfMachine wraps the same
 * two steps with argument checks, the file installation and the caller's hooks. CWaitReporter is
 * independent of them: its thread lives as long as the object and is woken by the destructor.
 */
#include "sim/runner/ProgramHost.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "calibrator/ShippedFiles.h"
#include "platform/win32/File.h"
#include "platform/win32/Process.h"
#include "sim/machine/Machine.h"

namespace sim {

namespace {

void InstallIfMissing(const char* pszName, const std::string& text) {
  const std::filesystem::path path =
      platform::win32::HostPathOf(std::string(platform::win32::ProgramFolder()) + "\\" + pszName);
  std::error_code ec;
  // A file that already exists is left as it is, so changes made to it survive later runs.
  if (std::filesystem::exists(path, ec)) return;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The text goes into a side file that is renamed once its stream is closed, so the final name
  // does not appear with half the text in it.
  const std::filesystem::path temporary = path.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary);
    out << text;
    if (!out) return;
  }
  std::filesystem::rename(temporary, path, ec);
}

}  // namespace

void InstallProgramFiles() {
  InstallIfMissing("touch_e.ini", sorvane::ShippedEnglishLanguageFile());
  InstallIfMissing("HIDTouch.ini", "[TirokaTouchDefault]\nOpenCalForPCAP=1\n");
}

bool StartProgram(const std::string& commandLine, PROCESS_INFORMATION* pInfo) {
  CEmulatedMachine::Get();  // the machine boots before the first program starts
  // CreateProcessA takes a writable command line, so it gets a local copy.
  std::string line = commandLine;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  *pInfo = PROCESS_INFORMATION{};
  return ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pInfo) != FALSE;
}

int WaitForProgram(PROCESS_INFORMATION& info, DWORD timeoutMs) {
  // -1 stands for a time-out or a failed wait. A process that runs past the time-out is not ended;
  // just the handles to it are closed.
  int code = -1;
  if (::WaitForSingleObject(info.hProcess, timeoutMs) == WAIT_OBJECT_0) {
    DWORD dwCode = 0;
    ::GetExitCodeProcess(info.hProcess, &dwCode);
    code = static_cast<int>(dwCode);
  }
  ::CloseHandle(info.hProcess);
  if (info.hThread) ::CloseHandle(info.hThread);
  info = PROCESS_INFORMATION{};
  return code;
}

int RunProgram(const std::string& commandLine, DWORD timeoutMs) {
  PROCESS_INFORMATION info{};
  if (!StartProgram(commandLine, &info)) return -1;
  return WaitForProgram(info, timeoutMs);
}

// m_thread is declared last in the class and therefore initialized last, so the lock, the
// condition and m_done exist before Run uses them.
CWaitReporter::CWaitReporter(std::string indent, std::string what, std::string doing, FILE* stream)
    : m_indent(std::move(indent)), m_what(std::move(what)), m_doing(std::move(doing)), m_stream(stream),
      m_thread([this] { Run(); }) {}

CWaitReporter::~CWaitReporter() {
  {
    // Setting the flag under the lock keeps the wake-up from falling between Run's check of it and
    // its wait.
    std::lock_guard<std::mutex> guard(m_lock);
    m_done = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

void CWaitReporter::Run() {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(m_lock);
  // The wait yields false when 30 seconds pass without m_done, so a job shorter than that prints
  // nothing.
  while (!m_wake.wait_for(lock, std::chrono::seconds(30), [this] { return m_done; })) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(m_stream, "%s... still waiting for %s (%lld s): %s\n", m_indent.c_str(), m_what.c_str(),
                 static_cast<long long>(seconds), m_doing.c_str());
    std::fflush(m_stream);
  }
}

}  // namespace sim

namespace runner {

bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
  return false;
}

int RefuseCommandLine(const char* name, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n(%s --help shows the usage; nothing was done)\n", name, problem.c_str(), name);
  return 2;
}

int RunProgramOfMachine(const CProgramExecutable& program, int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The image name must end in a four-character extension: "Pellux.exe" becomes "Pellux".
  const std::string name = std::string(program.image).substr(0, std::strlen(program.image) - 4);  // without ".exe"
  if (AsksForHelp(argc, argv)) {
    std::fputs(program.usage, stdout);
    return 0;
  }
  if (argc > 1)
    return RefuseCommandLine(name.c_str(), std::string("'") + argv[1] + "': the program takes no arguments");
  sim::CEmulatedMachine::Get();  // the machine boots before the program starts
  sim::InstallProgramFiles();
  if (program.onStart) program.onStart();
  PROCESS_INFORMATION info{};
  if (!sim::StartProgram(std::string("\"") + program.image + "\"", &info)) {
    std::fprintf(stderr, "%s: not a program of the machine (error %lu)\n", program.image,
                 static_cast<unsigned long>(::GetLastError()));
    return 2;
  }
  // WaitForProgram clears info, so the process id is saved here for onEnd.
  const DWORD processId = info.dwProcessId;
  const int code = sim::WaitForProgram(info);
  if (program.onEnd) program.onEnd(processId, code);
  std::fflush(stdout);
  return code;
}

}  // namespace runner
