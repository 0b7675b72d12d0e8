#include "sim/runner/ProgramHost.h"

#include <cstdio>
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
  if (std::filesystem::exists(path, ec)) return;
  std::filesystem::create_directories(path.parent_path(), ec);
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
  std::string line = commandLine;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  *pInfo = PROCESS_INFORMATION{};
  return ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pInfo) != FALSE;
}

int WaitForProgram(PROCESS_INFORMATION& info, DWORD timeoutMs) {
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

}  // namespace sim

namespace runner {

int RunProgramOfMachine(const char* image, int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  sim::CEmulatedMachine::Get();  // the machine boots before the program starts
  sim::InstallProgramFiles();
  std::string commandLine = std::string("\"") + image + "\"";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    commandLine += arg.find_first_of(" \t") == std::string::npos && !arg.empty() ? " " + arg : " \"" + arg + "\"";
  }
  PROCESS_INFORMATION info{};
  if (!sim::StartProgram(commandLine, &info)) {
    std::fprintf(stderr, "%s: not a program of the machine (error %lu)\n", image,
                 static_cast<unsigned long>(::GetLastError()));
    return 2;
  }
  const int code = sim::WaitForProgram(info);
  std::fflush(stdout);
  return code;
}

}  // namespace runner
