// The utility as a program of the machine: one instance at a time with its exit codes, a
// person's script end to end (list, calibration, beep settings applied, an RS-232 controller
// added and removed, a snapshot of each page), and its own executable.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/DebugOutput.h"
#include "platform/base/StateFolder.h"
#include "platform/ui/UiInspect.h"
#include "sim/runner/UiScript.h"
#include "tests/utility/app/AppMachine.h"
#include "utility/HidTouch.h"

namespace {

// The variable exists only so that its initializer registers the environment before main runs the
// tests. GoogleTest owns the object and deletes it.
[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new apptest::CAppMachineEnvironment);

PROCESS_INFORMATION Start(const char* commandLine) {
  // CreateProcess may write to its command line, so it gets a copy of its own and not the constant
  // text.
  std::string line = commandLine;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // Only the thread's handle is closed here. The process handle passes to the caller, and
  // ExitCodeOf closes it.
  CloseHandle(pi.hThread);
  return pi;
}

DWORD ExitCodeOf(PROCESS_INFORMATION& pi, DWORD timeoutMs) {
  // A timeout returns STILL_ACTIVE (259), which differs from the codes expected below, and leaves
  // the handle open so that the process can be waited for again.
  if (WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return code;
}

bool RunScript(const std::string& text, std::string* error) {
  sim::CUiScript script;
  // A text that does not parse is not run at all, so the error comes from whichever of the two
  // steps failed first.
  return script.Parse(text, error) && script.Run(error);
}

TEST(UtilityProgram, ASecondInstanceExitsWithTwoAndShowsNothing) {
  platform::CDebugOutput::Take();
  PROCESS_INFORMATION first = Start("HIDTirokaTouch.exe");
  std::string error;
  // The first instance must be up before the second starts; otherwise either of them could be the
  // one that is turned away.
  ASSERT_TRUE(RunScript("wait HIDTirokaTouch Tool 60", &error)) << error;
  // The count is taken with the first instance's windows open, so any window the second one leaves
  // up would raise it.
  const size_t windows = platform::ui::ListTopLevelWindows().size();
  PROCESS_INFORMATION second = Start("HIDTirokaTouch.exe");
  EXPECT_EQ(ExitCodeOf(second, 20000), 2u);
  EXPECT_EQ(platform::ui::ListTopLevelWindows().size(), windows);
  const std::string debug = platform::CDebugOutput::Peek();
  EXPECT_NE(debug.find("KYROHIDTirokaTouchUtility already exists."), std::string::npos);
  EXPECT_NE(debug.find("HIDTirokaTouch utility : Result code : 2"), std::string::npos);
  // Cancel ends the first instance with 0, as OK does for the third one below.
  ASSERT_TRUE(RunScript("click Cancel", &error)) << error;
  EXPECT_EQ(ExitCodeOf(first, 20000), 0u);
  // The mutex went with the first instance: a new one runs.
  PROCESS_INFORMATION third = Start("HIDTirokaTouch.exe");
  ASSERT_TRUE(RunScript("wait HIDTirokaTouch Tool 60\nclick OK", &error)) << error;
  EXPECT_EQ(ExitCodeOf(third, 20000), 0u);
}

TEST(UtilityProgram, APersonWorksTheUtilityEndToEnd) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the person's full-screen run and a whole scan run in the default build only";
#endif
  auto resistive = sim::CEmulatedMachine::Get().FindController("resistive");
  ASSERT_TRUE(resistive);
  resistive->WaitUntilQuiet(5000);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\HIDTirokaTouch", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const DWORD showAdvance = 1;
  // Set before the utility is started, so that it finds the value from the beginning.
  RegSetValueExA(key, "ShowAdvance", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&showAdvance), sizeof showAdvance);
  RegCloseKey(key);
  // Makes a new controller object at each call: one reads the state before the utility runs,
  // another the state after it has ended.
  const auto touchOf = [&] { return std::make_unique<CHidTouch>(resistive->VendorCollectionPath().c_str(), "resistive"); };
  // The script clicks two beep check boxes, which turns them over from whatever they were. The
  // result therefore depends on the mode before, and the test can only ask that the two differ.
  BYTE modeBefore = 0;
  {
    auto touch = touchOf();
    ASSERT_TRUE(touch->Open());
    ASSERT_TRUE(touch->GetBeepMode(&modeBefore));
    // Closed before the utility starts, so that the test does not hold the controller while the
    // program works with it.
    touch->Close();
  }

  const std::string folder = platform::StateFolder().string();
  // The script runs from top to bottom. Sliders are named by control id: 1077 gets 2500 and 1079
  // gets 150, which are read back below as frequency and duration. The answers to the message
  // boxes are set before the clicks that bring them up. A box about COM5 fits both the general
  // "no" and the "yes" for COM5, and the "yes" has to win for the port to be added.
  const std::string script = R"(
wait HIDTirokaTouch Tool 60
snapshot HIDTirokaTouch )" + folder + R"(/page-general.png
page About
snapshot HIDTirokaTouch )" + folder + R"(/page-about.png
page General
select USB1
touch resistive
click 4 Points Calibration
expect-box Complete calibration. 100
click Advanced
wait Advanced 30
snapshot Advanced )" + folder + R"(/page-setting.png
click Beep From System Beep
click Beep On Release
slider 1077 2500
slider 1079 150
click Apply
sleep 1000
page Advanced
snapshot Advanced )" + folder + R"(/page-advanced.png
page Linearization
snapshot Advanced )" + folder + R"(/page-linearization.png
click OK
gone Advanced 30
answer Controller found on = no
answer COM5 = yes
click Add
expect-box Controller found on COM5 120
select COM5 120
sleep 3000
select COM5
snapshot HIDTirokaTouch )" + folder + R"(/page-general-com5.png
answer Controller Removed? = yes
click Remove
expect-box COM5 Controller Removed? 30
sleep 2000
click OK
)";
  PROCESS_INFORMATION pi = Start("HIDTirokaTouch.exe");
  std::string error;
  const bool ran = RunScript(script, &error);
  // A script that stopped halfway leaves the utility open. Cancel closes it so that the wait below
  // can end, and the null keeps the first error for the message.
  if (!ran) RunScript("click Cancel", nullptr);
  EXPECT_TRUE(ran) << error;
  // The program has to be gone before the controller is opened again for the checks below.
  EXPECT_EQ(ExitCodeOf(pi, 30000), 0u);

  // One file for each snapshot line of the script; the names here and there must agree.
  for (const char* page : {"general", "about", "setting", "advanced", "linearization", "general-com5"})
    EXPECT_TRUE(std::filesystem::exists(folder + "/page-" + page + ".png")) << page;
  // The beep settings were applied to the controller.
  auto touch = touchOf();
  ASSERT_TRUE(touch->Open());
  BYTE mode = 0;
  WORD frequency = 0, duration = 0;
  EXPECT_TRUE(touch->GetBeepMode(&mode));
  EXPECT_TRUE(touch->GetBeepFreq(&frequency));
  EXPECT_TRUE(touch->GetBeepDuration(&duration));
  touch->Close();
  EXPECT_NE(mode, modeBefore);
  EXPECT_EQ(frequency, 2500);
  EXPECT_EQ(duration, 150);
  // COM5 was handed to the bus and given back.
  HKEY lanvex = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Lanvex", 0, KEY_READ, &lanvex),
            ERROR_SUCCESS);
  // Starts at 1, so that a query that writes nothing cannot pass for the expected 0.
  DWORD value = 1, cb = sizeof value;
  EXPECT_EQ(RegQueryValueExA(lanvex, "COM5", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &cb), ERROR_SUCCESS);
  // The 0 shows that the port was given back; the entry itself remains after the removal.
  EXPECT_EQ(value, 0u);
  RegCloseKey(lanvex);
}

// Runs the utility's own executable on a machine of its own; its exit code.
int RunExecutable(const std::string& arguments) {
  // The folder lies inside the test's own state folder, and the output goes to a log file beside
  // it.
  const std::string state = (platform::StateFolder() / "executable").string();
  // TOUCHSIM_MACHINE is taken out of the environment so that the executable does not inherit the
  // test's setting. The arguments go through the shell as they are, so callers quote their paths.
  const std::string command = "env -u TOUCHSIM_MACHINE TOUCHSIM_STATE='" + state + "' '" TOUCH_BIN_DIR "/HIDTirokaTouch' " +
                              arguments + " > '" + state + ".log' 2>&1";
  const int status = std::system(command.c_str());
  // A run that ended by a signal has no exit code. It gives -1, which no normal exit can give.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UtilityExecutable, RunsAPersonsScriptAndExitsWithTheUtilitysCode) {
  if (!std::filesystem::exists(TOUCH_BIN_DIR "/HIDTirokaTouch")) GTEST_SKIP() << "the executable is not built";
  const std::string folder = platform::StateFolder().string();
  // The stream is a temporary, closed at the end of the statement, so the script is complete on
  // disk before the executable reads it. The same holds for the two scripts below.
  std::ofstream(folder + "/ok.txt") << "# closes the utility\nwait HIDTirokaTouch Tool 60\nsnapshot HIDTirokaTouch "
                                    << folder << "/exe-general.png\nclick Cancel\n";
  EXPECT_EQ(RunExecutable("--script '" + folder + "/ok.txt'"), 0);
  EXPECT_TRUE(std::filesystem::exists(folder + "/exe-general.png"));
  std::ofstream(folder + "/bad.txt") << "wave at the screen\n";
  EXPECT_EQ(RunExecutable("--script '" + folder + "/bad.txt'"), 2) << "a malformed script is refused";
  // The script is well formed but waits one second for a window that does not appear, which sets
  // the code 3 apart from the 2 of a script that cannot be read.
  std::ofstream(folder + "/fails.txt") << "wait No Such Window 1\n";
  EXPECT_EQ(RunExecutable("--script '" + folder + "/fails.txt'"), 3) << "a step that does not happen";
}

}  // namespace
