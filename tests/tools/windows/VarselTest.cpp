// Varsel on the default machine: the Hestrel runs it makes, in order, and the controllers'
// device nodes going and coming back with their drivers working.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/Quillon.h"
#include "platform/base/Clock.h"
#include "platform/hidclass/HidClass.h"
#include "platform/win32/Process.h"
#include "sim/machine/Machine.h"

namespace sim {
int HestrelProgramMain(int argc, char** argv);
}

namespace {

std::mutex g_lock;
std::vector<std::string> g_runs;
std::vector<int> g_results;

// Hestrel with a recorder in front: what it was asked, and what it answered.
int RecordingHestrel(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  const int rc = sim::HestrelProgramMain(argc, argv);
  std::lock_guard<std::mutex> guard(g_lock);
  g_runs.push_back(line);
  g_results.push_back(rc);
  return rc;
}

bool WaitPumping(const std::function<bool()>& done, int ms = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    MSG msg;  // the library's hidden windows live on this thread
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

DWORD RunProgram(const char* commandLine) {
  std::string line = commandLine;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0xDEAD;
  ::CloseHandle(pi.hThread);
  DWORD code = 0xDEAD;
  if (::WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  return code;
}

// The controller answers a command through the library on its (new) collection.
bool Answers(HMODULE quillon, const std::string& name) {
  auto c = sim::CEmulatedMachine::Get().FindController(name);
  TOUCH_DEVICE_DESC desc{};
  std::snprintf(desc.szDevicePath, sizeof desc.szDevicePath, "%s", c->VendorCollectionPath().c_str());
  desc.nInputLength = 64;
  desc.nOutputLength = 64;
  auto open = reinterpret_cast<decltype(&quillon::TirokaTouchOpenDevice)>(::GetProcAddress(quillon, MAKEINTRESOURCEA(3)));
  auto close = reinterpret_cast<decltype(&quillon::TirokaTouchCloseDevice)>(::GetProcAddress(quillon, MAKEINTRESOURCEA(4)));
  auto freq = reinterpret_cast<decltype(&quillon::GetBeepFreq)>(::GetProcAddress(quillon, MAKEINTRESOURCEA(20)));
  const HTOUCHDEV h = reinterpret_cast<HTOUCHDEV>(static_cast<ULONG_PTR>(open(desc)));
  if (!h) return false;
  WORD value = 0;
  const bool ok = freq(h, &value) != 0;
  close(h);
  return ok;
}

TEST(Varsel, RemovesEachControllersCollectionsThenRescansAndTheControllersComeBackWorking) {
  auto& machine = sim::CEmulatedMachine::Get();
  HMODULE quillon = ::LoadLibraryA(QUILLON_MODULE_NAME);
  ASSERT_NE(quillon, nullptr);
  const auto pcapBefore = machine.FindController("pcap")->HidDevice();
  const auto resistiveBefore = machine.FindController("resistive")->HidDevice();
  ASSERT_TRUE(pcapBefore && resistiveBefore);
  const std::string pcapPath = machine.FindController("pcap")->VendorCollectionPath();

  platform::win32::RegisterProgram("Hestrel.exe", &RecordingHestrel);
  // The driver presents both USB controllers as 0x3F7A/0xC000: one id, seven removals, a rescan.
  EXPECT_EQ(RunProgram("Varsel.exe"), 1u);
  platform::win32::RegisterProgram("Hestrel.exe", &sim::HestrelProgramMain);
  std::vector<std::string> expected;
  for (int col = 1; col <= 7; ++col) expected.push_back("remove *VID_3f7a&PID_c000*Col0" + std::to_string(col));  // ids as the path has them
  expected.push_back("rescan");
  {
    std::lock_guard<std::mutex> guard(g_lock);
    EXPECT_EQ(g_runs, expected);
    EXPECT_EQ(g_results, std::vector<int>(8, 0));
  }

  // The drivers stopped and started again: the HID devices are new, their paths the same, and
  // the controllers answer.
  ASSERT_TRUE(WaitPumping([&] {
    auto pcap = machine.FindController("pcap")->HidDevice();
    auto resistive = machine.FindController("resistive")->HidDevice();
    return pcap && resistive && pcap != pcapBefore && resistive != resistiveBefore;
  })) << "the USB controllers did not come back";
  EXPECT_EQ(machine.FindController("pcap")->VendorCollectionPath(), pcapPath);
  EXPECT_TRUE(WaitPumping([&] { return Answers(quillon, "pcap") && Answers(quillon, "resistive"); }));
  ::FreeLibrary(quillon);
}

TEST(Varsel, HestrelRemovesOnlyTheDevicesItsPatternNames) {
  auto& machine = sim::CEmulatedMachine::Get();
  const auto pcapBefore = machine.FindController("pcap")->HidDevice();
  const auto resistiveBefore = machine.FindController("resistive")->HidDevice();
  ASSERT_TRUE(pcapBefore && resistiveBefore);
  // The PCAP device by its USB hardware id (its product id on the bus is 0xC001).
  EXPECT_EQ(RunProgram("Hestrel.exe remove \"USB\\VID_3F7A&PID_C001\""), 0u);
  EXPECT_EQ(machine.FindController("pcap")->HidDevice(), nullptr);
  EXPECT_EQ(machine.FindController("resistive")->HidDevice(), resistiveBefore);
  // A pattern that names nothing changes nothing.
  EXPECT_EQ(RunProgram("Hestrel.exe remove \"*VID_1234&PID_5678*Col01\""), 0u);
  EXPECT_EQ(machine.FindController("resistive")->HidDevice(), resistiveBefore);
  EXPECT_EQ(RunProgram("Hestrel.exe rescan"), 0u);
  EXPECT_TRUE(WaitPumping([&] { return machine.FindController("pcap")->HidDevice() != nullptr; }));
  // An unplugged device is not brought back by a rescan.
  machine.FindController("pcap")->Unplug();
  EXPECT_EQ(RunProgram("Hestrel.exe rescan"), 0u);
  EXPECT_EQ(machine.FindController("pcap")->HidDevice(), nullptr);
}

}  // namespace

namespace {

std::vector<std::string> g_slowRuns;

// A Hestrel that fails its first run and outlasts Varsel's wait on its second.
int UnreliableHestrel(int argc, char** argv) {
  size_t run;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_slowRuns.push_back(argc > 1 ? argv[1] : "");
    run = g_slowRuns.size();
  }
  if (run == 1) return 1;
  if (run == 2) ::Sleep(20000);
  return 0;
}

TEST(Varsel, AHestrelThatFailsOrOutlastsItsWaitDoesNotStopTheSequence) {
  sim::CEmulatedMachine::Get();
  platform::CClockSpeedScope fast(50);  // Varsel's 15-second waits pass quickly
  platform::win32::RegisterProgram("Hestrel.exe", &UnreliableHestrel);
  EXPECT_EQ(RunProgram("Varsel.exe"), 1u);
  platform::win32::RegisterProgram("Hestrel.exe", &sim::HestrelProgramMain);
  std::lock_guard<std::mutex> guard(g_lock);
  ASSERT_EQ(g_slowRuns.size(), 8u);  // seven removals and the rescan, all started
  EXPECT_EQ(g_slowRuns.back(), "rescan");
}

}  // namespace

namespace {

// Removal and rescan over and over while the controllers are touched and asked commands: every
// removal waits for the requests on their way into the driver, and the controllers come back
// working each time.
TEST(Hestrel, RemovesAndRescansTheControllersOverAndOverWhileTouchesAndCommandsFlow) {
  auto& machine = sim::CEmulatedMachine::Get();
  HMODULE quillon = ::LoadLibraryA(QUILLON_MODULE_NAME);
  ASSERT_NE(quillon, nullptr);
  const char* const names[] = {"pcap", "resistive"};
  std::atomic<bool> stop{false};
  std::atomic<int> answers{0};
  std::vector<std::thread> traffic;
  for (const char* name : names) {
    auto controller = machine.FindController(name);
    ASSERT_TRUE(controller->HidDevice());
    traffic.emplace_back([&stop, controller] {
      for (uint16_t i = 0; !stop; ++i) {
        controller->Touch(static_cast<uint16_t>(200 + i % 1500), static_cast<uint16_t>(300 + i % 1200), i % 8 != 7);
        ::Sleep(2);
      }
    });
    // Commands on whatever collection is there now; one that goes away meanwhile fails.
    traffic.emplace_back([&stop, &answers, quillon, name] {
      while (!stop) {
        if (Answers(quillon, name))
          ++answers;
        else
          ::Sleep(5);
      }
    });
  }
  const char* const patterns[] = {"*VID_3F7A*", "*VID_3f7a&PID_c000*Col01", "@USB\\VID_3F7A&PID_C001*"};
  for (int cycle = 0; cycle < 12; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const std::string remove = std::string("Hestrel.exe remove \"") + patterns[cycle % 3] + "\"";
    EXPECT_EQ(RunProgram(remove.c_str()), 0u);
    if (cycle % 2) ::Sleep(cycle * 5);  // removed for a while, or rescanned at once
    EXPECT_EQ(RunProgram("Hestrel.exe rescan"), 0u);
    ASSERT_TRUE(WaitPumping([&] {
      return machine.FindController("pcap")->HidDevice() && machine.FindController("resistive")->HidDevice();
    })) << "the USB controllers did not come back";
  }
  const int during = answers.load();
  stop = true;
  for (auto& t : traffic) t.join();
  EXPECT_GT(during, 0);
  for (const char* name : names) EXPECT_TRUE(WaitPumping([&] { return Answers(quillon, name); })) << name;
  ::FreeLibrary(quillon);
}

}  // namespace
