// Mirtane over a table of HIDTouch.ini contents and current double-click settings.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/base/StateFolder.h"
#include "platform/ui/Displays.h"
#include "platform/win32/File.h"
#include "platform/win32/Process.h"
#include "sim/machine/Machine.h"
#include "tools/clicksettings/Mirtane.h"

namespace {

// Starts the program under test inside the emulated machine and judges it by two things: its exit
// code, a bit mask of the settings it raised, and the double-click time and area that the system
// reports afterwards. The in-process tests share one machine and one ini path, so each sets up the
// ini file and the settings before a run. One test instead starts the built executable through the
// shell on a separate state folder, and the last calls the path function directly.
DWORD RunMirtane() {
  char line[] = "Mirtane.exe";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // 0xDEAD lies outside the expected masks of 0 to 3, so a failed start or a time-out cannot pass
  // for a real result.
  if (!::CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0xDEAD;
  ::CloseHandle(pi.hThread);
  DWORD code = 0xDEAD;
  if (::WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  return code;
}

// Gives the host's path for the machine's file, so that std::filesystem and streams can work on
// it.
std::filesystem::path IniFile() {
  return platform::win32::HostPathOf(std::string(platform::win32::ProgramFolder()) + "\\HIDTouch.ini");
}

TEST(Mirtane, RaisesTheDoubleClickSettingsFromItsIni) {
  sim::CEmulatedMachine::Get();
  // expectSize is compared only when expectCode has the size bit; otherwise width and height must
  // both keep their old values.
  struct CCase {
    const char* name;
    std::optional<std::string> ini;  // none: no file
    UINT time, width, height;        // before
    UINT expectTime, expectSize;     // after (size: both)
    DWORD expectCode;
  };
  // The last two rows fix the time limit: 499 is raised to the file's 700, while 500 stays
  // although the file asks for 700. One small side is enough to raise both: 4 by 60 becomes 80 by
  // 80, and 60 by 10 becomes 64 by 64.
  const CCase cases[] = {
      {"no file: the defaults", std::nullopt, 400, 4, 60, 600, 80, MIRTANE_SET_TIME | MIRTANE_SET_SIZE},
      {"the file's values", "[TirokaTouchDefault]\nDBCLICKSPEED=700\nDBCLICKSIZE=90\n", 400, 4, 60, 700, 90, 3},
      {"spaces around the value", "[TirokaTouchDefault]\nDBCLICKSPEED = 900 \nDBCLICKSIZE= 64\n", 100, 60, 10, 900, 64, 3},
      {"a section without the keys", "[TirokaTouchDefault]\nOTHER=1\n", 400, 4, 4, 600, 80, 3},
      {"another section only", "[Other]\nDBCLICKSPEED=700\n", 400, 4, 4, 600, 80, 3},
      {"0 and below are ignored", "[TirokaTouchDefault]\nDBCLICKSPEED=0\nDBCLICKSIZE=-5\n", 400, 4, 4, 600, 80, 3},
      {"only the time is too small", "[TirokaTouchDefault]\nDBCLICKSPEED=700\nDBCLICKSIZE=90\n", 499, 50, 50, 700, 50,
       MIRTANE_SET_TIME},
      {"nothing is too small", "[TirokaTouchDefault]\nDBCLICKSPEED=700\nDBCLICKSIZE=90\n", 500, 50, 50, 500, 50, 0},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Without this, the file of the previous row would still be there for a row that expects none.
    std::filesystem::remove(IniFile(), ec);
    if (c.ini) {
      std::filesystem::create_directories(IniFile().parent_path());
      // The temporary stream closes at the end of this statement, so the text is on disk before
      // the program starts.
      std::ofstream(IniFile()) << *c.ini;
    }
    ::SystemParametersInfoA(SPI_SETDOUBLECLICKTIME, c.time, nullptr, 0);
    ::SystemParametersInfoA(SPI_SETDOUBLECLKWIDTH, c.width, nullptr, 0);
    ::SystemParametersInfoA(SPI_SETDOUBLECLKHEIGHT, c.height, nullptr, 0);
    EXPECT_EQ(RunMirtane(), c.expectCode);
    EXPECT_EQ(::GetDoubleClickTime(), c.expectTime);
    if (c.expectCode & MIRTANE_SET_SIZE) {
      EXPECT_EQ(static_cast<UINT>(::GetSystemMetrics(SM_CXDOUBLECLK)), c.expectSize);
      EXPECT_EQ(static_cast<UINT>(::GetSystemMetrics(SM_CYDOUBLECLK)), c.expectSize);
    } else {
      EXPECT_EQ(static_cast<UINT>(::GetSystemMetrics(SM_CXDOUBLECLK)), c.width);
      EXPECT_EQ(static_cast<UINT>(::GetSystemMetrics(SM_CYDOUBLECLK)), c.height);
    }
  }
}

// A missing key, a missing value and a value that is not REG_SZ all give an empty string.
std::string MouseValue(const char* name) {
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Mouse", 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  char text[32] = {};
  // One byte is held back from the zeroed buffer, so the text stays terminated even if the stored
  // string has no terminator.
  DWORD type = 0, size = sizeof text - 1;
  const LSTATUS status = ::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  ::RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_SZ ? text : "";
}

TEST(Mirtane, ReportsOnlyWhatWasRaisedAndKeepsItInTheUsersRegistry) {
  sim::CEmulatedMachine::Get();
  std::error_code ec;
  std::filesystem::remove(IniFile(), ec);
  ::RegDeleteKeyA(HKEY_CURRENT_USER, "Control Panel\\Mouse");  // nothing kept from an earlier run
  ::SystemParametersInfoA(SPI_SETDOUBLECLICKTIME, 300, nullptr, 0);
  ::SystemParametersInfoA(SPI_SETDOUBLECLKWIDTH, 4, nullptr, 0);
  ::SystemParametersInfoA(SPI_SETDOUBLECLKHEIGHT, 4, nullptr, 0);
  // Settings that cannot be changed: nothing was raised, and the exit code says so.
  platform::ui::FailSystemParameterChanges(true);
  EXPECT_EQ(RunMirtane(), 0u);
  platform::ui::FailSystemParameterChanges(false);
  EXPECT_EQ(::GetDoubleClickTime(), 300u);
  // The key was deleted above, so a value here could only come from the run whose changes were
  // refused.
  EXPECT_EQ(MouseValue("DoubleClickSpeed"), "");
  // Raised, and kept for the next boots as the platform keeps them.
  EXPECT_EQ(RunMirtane(), static_cast<DWORD>(MIRTANE_SET_TIME | MIRTANE_SET_SIZE));
  EXPECT_EQ(MouseValue("DoubleClickSpeed"), "600");
  EXPECT_EQ(MouseValue("DoubleClickWidth"), "80");
  EXPECT_EQ(MouseValue("DoubleClickHeight"), "80");
}

// The program's own executable twice on one state folder: the area raised by the first run is
// still there after the machine boots again, so the second run has nothing to do.
TEST(MirtaneExecutable, TheRaisedAreaOutlivesTheBoot) {
  // A separate folder keeps the settings changed by the in-process tests away from these two runs.
  const auto state = platform::StateFolder() / "boots";
  const std::string command = "TOUCHSIM_STATE='" + state.string() + "' " TOUCH_BIN_DIR "/Mirtane 2>&1";
  auto run = [&] {
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
    // A status of -1 does not count as a normal exit, so a failed popen yields -1, which matches
    // neither expected code.
    const int status = pipe ? pclose(pipe) : -1;
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, out);
  };
  const auto first = run();
  EXPECT_EQ(first.first, MIRTANE_SET_SIZE) << first.second;  // the default area of 4 pixels
  const auto second = run();
  EXPECT_EQ(second.first, 0) << second.second;
}

TEST(Mirtane, TheIniPathReplacesTheProgramsFileName) {
  char path[MIRTANE_PATH_SIZE] = {};
  // The folder has 157 characters, so the path grows in place from 169 to 170, as the ini name is
  // one longer than the program's.
  std::string longFolder = "C:\\" + std::string(150, 'f') + "\\sub";
  std::snprintf(path, sizeof path, "%s\\Mirtane.exe", longFolder.c_str());
  GetModuleIniPath(path);
  EXPECT_EQ(std::string(path), longFolder + "\\HIDTouch.ini");
  // With no backslash in the path, the whole text is the file name and is replaced from its start.
  char bare[MIRTANE_PATH_SIZE] = "Mirtane.exe";
  GetModuleIniPath(bare);
  EXPECT_STREQ(bare, "HIDTouch.ini");
}

}  // namespace
