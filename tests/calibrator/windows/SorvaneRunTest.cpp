// Sorvane as a process of the machine: each kind of run through the simulated people on every
// default controller, and every way a run ends (its exit codes), with the controllers' blocks
// checked through the calibrator's own device class.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "calibrator/DravenilApp.h"
#include "calibrator/HidTouch.h"
#include "calibrator/Resources.h"
#include "platform/base/Clock.h"
#include "platform/base/StateFolder.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/UiInspect.h"
#include "platform/win32/File.h"
#include "platform/win32/Process.h"
#include "sim/machine/Machine.h"
#include "sim/runner/CalibratorHost.h"

using namespace sorvane;
using EBehaviour = sim::CSimulatedPerson::EBehaviour;

namespace {

// Tests put a DravenilOnce value here to see whether a run got far enough to remove it.
constexpr const char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char kLinearityKey[] = "SYSTEM\\CurrentControlSet\\Control\\TabletPC\\LinearityData";

// Gives null for an unknown name, which the fixture's SetUp asserts against. A controller that is
// found is waited on first, so that a test does not start while it is still busy.
std::shared_ptr<sim::CEmulatedController> Controller(const std::string& name) {
  auto controller = sim::CEmulatedMachine::Get().FindController(name);
  if (controller) controller->WaitUntilQuiet();
  return controller;
}

// A controller's calibration block as the calibrator's device class reads it.
bool ReadBlock(const std::shared_ptr<sim::CEmulatedController>& controller, WORD* pWords) {
  // Stays false when no path matches as well as when a step fails. pWords is then left untouched,
  // so callers assert on the result before they use the words.
  bool read = false;
  EnumerateControllers([&](LPCSTR path, LPCSTR product, int input, int output, int) {
    // TRUE continues the enumeration, here past a controller that is not the one asked for.
    if (strcasecmp(path, controller->VendorCollectionPath().c_str()) != 0) return TRUE;
    CHidTouch touch(path, product, input, output);
    if (touch.Open() && touch.SetHidReportFormat(HID_RAW) && touch.ReadAndVerifyController()) {
      std::copy(touch.m_wEeprom, touch.m_wEeprom + EEPROM_CAL_WORDS, pWords);
      read = true;
    }
    // Runs after a failed step too: the chain above may have stopped with the controller already
    // switched to raw reports.
    touch.SetHidReportFormat(HID_CALED);
    touch.Close();
    return TRUE;
  });
  return read;
}

void SetDword(const char* key, const char* name, DWORD value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
  RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(h);
}

// A missing key counts as a missing value. The query passes no buffers because only its result
// code matters.
bool ValueExists(const char* key, const char* name) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  const bool exists = RegQueryValueExA(h, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(h);
  return exists;
}

void WriteProgramFile(const char* name, const std::string& text) {
  std::ofstream(platform::win32::HostPathOf(std::string(platform::win32::ProgramFolder()) + "\\" + name)) << text;
}

// "-devN" of a controller: its place in the calibrator's order (a controller plugged in again
// comes last).
std::string Dev(const std::string& name) {
  const auto order = sim::CalibratorOrder("");
  // The option counts from 1, so order[0] becomes "-dev1"; "-dev0" would parse the same as no
  // device at all.
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i]->Description().m_name == name) return "-dev" + std::to_string(i + 1);
  // With three default controllers, number 9 is out of range: an unknown name ends the run with
  // LEVEL_BAD_DEVICE instead of calibrating some other panel.
  return "-dev9";
}

// Waits are on the machine's clock: 100 s of real time at the clock's present speed.
DWORD RunBound() { return static_cast<DWORD>(100000 * platform::CClock::Speed()); }

// taps has one list for each panel, in the order given to CPeopleAtPanels, so taps[i] belongs to
// the controller at place i of the calibrator's order.
struct CRun {
  int code = -1;
  int windows = 0;
  std::vector<std::vector<sim::CSimulatedPerson::CTap>> taps;
};

// Runs "Sorvane.exe <args>" with a person at each controller's panel.
CRun RunSorvane(const std::string& args, sim::CPeopleAtPanels::Behaviour behaviour = nullptr, int unplugAfter = 0) {
  const std::string commandLine = "Sorvane.exe " + args;
  sim::CPeopleAtPanels people(sim::CalibratorOrder(commandLine), std::move(behaviour), unplugAfter);
  // The people are started before the program, so they are already there when its first window
  // opens, and stopped before their counts and taps are read, so that nothing changes during the
  // copy.
  people.Start();
  CRun run;
  run.code = sim::RunProgram(commandLine, RunBound());
  people.Stop();
  run.windows = people.WindowsSeen();
  run.taps = people.Taps();
  return run;
}

// The first visible touch window of a class, waited for.
HWND WaitForWindow(const char* cls, int maxMs) {
  // The limit counts the loop's own 10 ms sleeps: 20000 means 2000 looks. Null means that no
  // visible window of the class turned up, and callers have to check for it.
  for (int waited = 0; waited < maxMs; waited += 10) {
    for (HWND h : platform::ui::ListTopLevelWindows()) {
      platform::ui::CWindowInfo info;
      if (platform::ui::DescribeWindow(h, &info) && info.m_className == cls && ::IsWindowVisible(h)) return h;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

// One touch as the reader posts it: 21 settling reports, 35 samples, then the lift.
void Touch(HWND hwnd, WORD x, WORD y) {
  // 56 is the 21 settling reports and the 35 samples together. The low bit of the first argument
  // tells contact (0x81) from the lift (0x80).
  for (int i = 0; i < 56; ++i) ::PostMessageA(hwnd, WM_TOUCHWND_REPORT, 0x81, MAKELPARAM(x, y));
  ::PostMessageA(hwnd, WM_TOUCHWND_REPORT, 0x80, MAKELPARAM(x, y));
  // PostMessageA returns at once, so this pause gives the window time to work through the reports
  // before the next touch is posted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Four corners in the order the window takes them, around the panel. Each lies at least 1750
// counts from the one before on one axis, so the check for points too close together passes and
// the run reaches the EEPROM write.
const WORD kPoints[4][2] = {{150, 120}, {1900, 130}, {1910, 1930}, {140, 1920}};

class Sorvane : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::InstallProgramFiles();
    // All three controllers must be present before each test. A test that unplugs one therefore
    // has to plug it in again, or the next test fails here.
    for (const char* name : {"resistive", "pcap", "rs232"}) ASSERT_TRUE(Controller(name)) << name;
  }
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave the test body running.
#define SKIP_PERSON_RUN() GTEST_SKIP() << "the people's full-screen runs run in the default build only"
constexpr bool kPeopleTap = false;
#else
#define SKIP_PERSON_RUN() (void)0
// For tests whose first part needs no taps: they run that part in every build and check this
// before the rest.
constexpr bool kPeopleTap = true;
#endif

// ---- every kind of run, through the people ----

class SorvaneKinds : public Sorvane, public ::testing::WithParamInterface<const char*> {};

// Seeds the linearity values, runs one option over all three panels, then compares the block
// stored in each controller with the taps its person made.
TEST_P(SorvaneKinds, CalibratesEveryDefaultControllerThroughThePeople) {
  SKIP_PERSON_RUN();
  platform::CClockSpeedScope speed(3);
  const std::string option = GetParam();
  // Windows' own linearity data of each controller's product, and of another product.
  std::vector<std::string> products;
  EnumerateControllers([&](LPCSTR, LPCSTR product, int, int, int) {
    products.push_back(product);
    return TRUE;
  });
  ASSERT_EQ(products.size(), 3u);
  // Written before the run so that their absence afterwards proves a deletion. The value of
  // another product is the counterpart that has to survive.
  for (const std::string& product : products) SetDword(kLinearityKey, product.c_str(), 1);
  SetDword(kLinearityKey, "Another Panel", 1);
  const CRun run = RunSorvane(option);
  ASSERT_EQ(run.code, 1) << option;
  // Each controller's value goes after its run; another product's stays.
  for (const std::string& product : products) EXPECT_FALSE(ValueExists(kLinearityKey, product.c_str())) << product;
  EXPECT_TRUE(ValueExists(kLinearityKey, "Another Panel"));
  ASSERT_EQ(run.windows, 3);
  const auto order = sim::CalibratorOrder("");
  ASSERT_EQ(order.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const std::string name = order[static_cast<size_t>(i)]->Description().m_name;
    const char* names[3] = {name.c_str(), name.c_str(), name.c_str()};
    WORD w[EEPROM_CAL_WORDS] = {};
    ASSERT_TRUE(ReadBlock(order[static_cast<size_t>(i)], w)) << name;
    const auto& taps = run.taps[static_cast<size_t>(i)];
    // Words 8 to 32 are the linearization table. The end w + 33 is exclusive, and a single nonzero
    // word is enough to count as a table.
    const bool table = std::any_of(w + 8, w + 33, [](WORD v) { return v != 0; });
    // The corner taps in word order (lower left, lower right, upper left, upper right).
    int corner[4];
    if (option == "-4pts") {
      ASSERT_EQ(taps.size(), 4u) << names[i];
      // Four-point taps go around the panel, so the third is the upper right and the fourth the
      // upper left. The words want the upper left first, hence 3 before 2.
      corner[0] = 0, corner[1] = 1, corner[2] = 3, corner[3] = 2;
    } else if (option == "-9pts") {
      ASSERT_EQ(taps.size(), 9u) << names[i];
      EXPECT_TRUE(table) << names[i];
      // Nine taps go row by row, three to a row: 0 and 2 end the lowest row, 6 and 8 the highest.
      corner[0] = 0, corner[1] = 2, corner[2] = 6, corner[3] = 8;
    } else {
      ASSERT_EQ(taps.size(), 25u) << names[i];
      EXPECT_TRUE(table) << names[i];
      // The same with five to a row: the lowest row is 0 to 4 and the highest 20 to 24.
      corner[0] = 0, corner[1] = 4, corner[2] = 20, corner[3] = 24;
    }
    // Each window opened on its controller's own display (the PCAP panel's is the second one),
    // where the person touched it.
    const auto& machine = sim::CEmulatedMachine::Get().Description();
    const auto& described = order[static_cast<size_t>(i)]->Description();
    // A controller described without a display belongs to the primary one.
    const sim::CDisplayDescription* display =
        described.m_display.empty() ? machine.PrimaryDisplay() : machine.FindDisplay(described.m_display);
    ASSERT_TRUE(display) << name;
    for (const auto& tap : taps) {
      // The right and lower edges are exclusive: a display 640 wide at x 0 covers 0 to 639.
      EXPECT_GE(tap.screen.x, display->m_x) << name;
      EXPECT_LT(tap.screen.x, display->m_x + display->m_width) << name;
      EXPECT_GE(tap.screen.y, display->m_y) << name;
      EXPECT_LT(tap.screen.y, display->m_y + display->m_height) << name;
    }
    // With a table, the corners to compare start at word 33; without one, they are words 0 to 7.
    const WORD* corners = table ? w + 33 : w;
    for (int k = 0; k < 4; ++k) {
      // Each corner is an x word followed by a y word. For "-9pts", k = 2 compares words 37 and 38
      // with the x and y of tap 6. Up to 10 counts of difference are accepted.
      EXPECT_NEAR(corners[2 * k], taps[static_cast<size_t>(corner[k])].x, 10) << names[i] << " corner " << k;
      EXPECT_NEAR(corners[2 * k + 1], taps[static_cast<size_t>(corner[k])].y, 10) << names[i] << " corner " << k;
    }
  }
}

// The added 1 drops the leading dash, giving names such as "4pts", since a dash is not allowed in
// a test name.
INSTANTIATE_TEST_SUITE_P(Options, SorvaneKinds, ::testing::Values("-4pts", "-9pts", "-25pts"),
                         [](const auto& info) { return std::string(info.param + 1); });

// ---- how a run ends ----

TEST_F(Sorvane, BadDeviceNumbersEndWithNineAndTheRunValueGoes) {
  SetDword(kRunKey, "DravenilOnce", 1);
  EXPECT_EQ(RunSorvane("-dev12").code, LEVEL_BAD_DEVICE);  // before any enumeration
  EXPECT_FALSE(ValueExists(kRunKey, "DravenilOnce"));
  // 4 is a well-formed device number, unlike 12, so it is refused only once the controllers have
  // been counted.
  const CRun run = RunSorvane("-4pts -dev4");  // three controllers
  EXPECT_EQ(run.code, LEVEL_BAD_DEVICE);
  EXPECT_EQ(run.windows, 0);
}

TEST_F(Sorvane, ACapacitiveControllerIsRefusedUnlessTheIniAllowsIt) {
  WriteProgramFile("HIDTouch.ini", "[TirokaTouchDefault]\nOpenCalForPCAP=0\n");
  const CRun refused = RunSorvane(Dev("pcap"));
  // Written straight after the refused run, so the setting is back to 1 even in builds that skip
  // the second run below.
  WriteProgramFile("HIDTouch.ini", "[TirokaTouchDefault]\nOpenCalForPCAP=1\n");
  EXPECT_EQ(refused.code, LEVEL_PCAP_REFUSED);
  EXPECT_EQ(refused.windows, 0);
  if (!kPeopleTap) SKIP_PERSON_RUN();
  platform::CClockSpeedScope speed(3);
  const CRun allowed = RunSorvane("-4pts " + Dev("pcap"));
  EXPECT_EQ(allowed.code, LEVEL_OK);
  EXPECT_EQ(allowed.windows, 1);
}

TEST_F(Sorvane, AnUnreadableEepromEndsWithFiveAfterItsAttempts) {
  platform::CClockSpeedScope fast(50);
  auto controller = Controller("resistive");
  sim::CReplyFault drop;
  drop.m_bDrop = true;
  // The fault drops the controller's replies to 'C', which makes the block unreadable. Both a
  // calibration and a clear have to read it first, so both end the same way.
  controller->WithModel([&](sim::CControllerModel& m) { m.SetFault(drop, 'C'); });
  const CRun calibration = RunSorvane("-4pts " + Dev("resistive"));
  const CRun clear = RunSorvane("-clr " + Dev("resistive"));
  // A default CReplyFault lifts the fault. The controller outlives this test, so this comes before
  // the results are checked.
  controller->WithModel([&](sim::CControllerModel& m) { m.SetFault(sim::CReplyFault{}, 'C'); });
  EXPECT_EQ(calibration.code, LEVEL_NOT_READY);
  EXPECT_EQ(calibration.windows, 0);
  EXPECT_EQ(clear.code, LEVEL_NOT_READY);
}

LRESULT CALLBACK RefuseCreation(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Returning -1 from WM_CREATE makes Windows destroy the new window and CreateWindowExA return
  // null.
  return uMsg == WM_CREATE ? -1 : ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

TEST_F(Sorvane, AWindowThatCannotBeCreatedEndsWithFour) {
  // A class of the window's name whose windows refuse to be created.
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = RefuseCreation;
  // Window classes belong to a module, so this one must be registered under the program's own for
  // its window to be made from it.
  wc.hInstance = SorvaneModule();
  wc.lpszClassName = "HidTouchCalibrate";
  ::UnregisterClassA("HidTouchCalibrate", SorvaneModule());  // an earlier run's
  ASSERT_TRUE(::RegisterClassExA(&wc));
  const CRun run = RunSorvane("-4pts " + Dev("resistive"));
  ::UnregisterClassA("HidTouchCalibrate", SorvaneModule());
  EXPECT_EQ(run.code, LEVEL_WINDOW_FAILED);
}

TEST_F(Sorvane, CancelTimeOutAndRemovalOfTheWindowsController) {
  {
    const CRun run = RunSorvane("-9pts " + Dev("resistive"), [](int) { return EBehaviour::Cancel; });
    EXPECT_EQ(run.code, LEVEL_CANCELLED);
  }
  {
    // The faster clock lasts only to the end of this block; the unplugging run below goes at the
    // normal speed again.
    platform::CClockSpeedScope fast(50);
    const CRun run = RunSorvane("-4pts " + Dev("resistive"), [](int) { return EBehaviour::Wait; });
    EXPECT_EQ(run.code, LEVEL_TIMEOUT);
  }
  if (!kPeopleTap) SKIP_PERSON_RUN();
  {
    auto controller = Controller("resistive");
    const CRun run = RunSorvane("-25pts " + Dev("resistive"), [](int) { return EBehaviour::Unplug; }, 2);
    EXPECT_EQ(run.code, LEVEL_REMOVED);
    std::string error;
    // The next test's SetUp needs the controller back. Its place in the order may have changed,
    // which is why Dev looks it up afresh for each run.
    ASSERT_TRUE(controller->Plug(&error)) << error;
    controller->WaitUntilQuiet();
  }
}

TEST_F(Sorvane, AnotherControllerGoingAwayLeavesTheWindowAlone) {
  platform::CClockSpeedScope fast(20);
  auto other = Controller("pcap");
  std::atomic<bool> unplugged{false};
  // RunSorvane blocks until the program ends, so the unplugging needs its own thread. It waits for
  // the window, so that the controller goes away in the middle of the run and not before it.
  std::thread puller([&] {
    if (WaitForWindow("HidTouchCalibrate", 20000)) {
      other->Unplug();
      unplugged = true;
    }
  });
  const CRun run = RunSorvane("-4pts " + Dev("resistive"), [](int) { return EBehaviour::Wait; });
  puller.join();
  // Without this check, a window that was never found would leave the other controller plugged in,
  // and the time-out below would prove nothing.
  EXPECT_TRUE(unplugged);
  EXPECT_EQ(run.code, LEVEL_TIMEOUT) << "the window waited for its own controller's touches";
  std::string error;
  ASSERT_TRUE(other->Plug(&error)) << error;
  other->WaitUntilQuiet();
}

// Only successive points are compared: points 1 and 2 close together end with 10 and the box,
// points 0 and 2 as close are written.
TEST_F(Sorvane, CalibrationPointsTooCloseEndWithTheBoxAndTen) {
  platform::CClockSpeedScope fast(20);
  // In the first case, points 1 and 2 share x = 1945 and differ by only 78 in y. In the second,
  // points 0 and 2 differ by 78 on both axes but have point 1 between them.
  const struct {
    const char* name;
    WORD points[4][2];
    int code;
  } cases[] = {
      {"points 1 and 2 close", {{102, 102}, {1945, 102}, {1945, 180}, {102, 1945}}, LEVEL_LINEARITY_ERROR},
      {"points 0 and 2 close", {{102, 102}, {1945, 102}, {180, 180}, {102, 1945}}, LEVEL_OK},
  };
  for (const auto& c : cases) {
    // Boxes left from an earlier case or test would spoil the count below.
    platform::ui::ClearMessageBoxRecords();
    std::thread toucher([&] {
      const HWND hwnd = WaitForWindow("HidTouchCalibrate", 20000);
      if (!hwnd) return;
      for (const auto& p : c.points) Touch(hwnd, p[0], p[1]);
    });
    // Runs the program directly, without people at the panels, so that the posted touches are the
    // only ones the window gets.
    const int code = sim::RunProgram("Sorvane.exe -4pts " + Dev("resistive"), RunBound());
    toucher.join();
    EXPECT_EQ(code, c.code) << c.name;
    const auto boxes = platform::ui::MessageBoxRecords();
    if (c.code == LEVEL_LINEARITY_ERROR) {
      ASSERT_EQ(boxes.size(), 1u) << c.name;
      EXPECT_EQ(boxes[0].m_text, "The linearity of calibration is not correct.");
      EXPECT_EQ(boxes[0].m_caption, "CalbrationError");
      EXPECT_EQ(boxes[0].m_timeoutMs, 10000u);
      EXPECT_TRUE(boxes[0].m_type & MB_TOPMOST);
    } else {
      EXPECT_TRUE(boxes.empty()) << c.name;
    }
  }
}

// All four points taken, but the controller does not answer the EEPROM writes: the window ends
// with 3 and the run with 2.
TEST_F(Sorvane, AWriteThatFailsEndsWithTwo) {
  platform::CClockSpeedScope fast(50);
  auto controller = Controller("resistive");
  // Kept so that the block can be written back after the failed run.
  WORD before[EEPROM_CAL_WORDS] = {};
  ASSERT_TRUE(ReadBlock(controller, before));
  sim::CReplyFault drop;
  drop.m_bDrop = true;
  // Here the dropped replies are those to 'B', the EEPROM writes; reading still works, so the run
  // gets as far as storing its result.
  controller->WithModel([&](sim::CControllerModel& m) { m.SetFault(drop, 'B'); });
  std::thread toucher([&] {
    const HWND hwnd = WaitForWindow("HidTouchCalibrate", 20000);
    if (!hwnd) return;
    for (const WORD* p : {kPoints[0], kPoints[1], kPoints[2], kPoints[3]}) Touch(hwnd, p[0], p[1]);
  });
  const int code = sim::RunProgram("Sorvane.exe -4pts " + Dev("resistive"), RunBound());
  toucher.join();
  // Has to be lifted before the block is written back, which uses the same writes.
  controller->WithModel([&](sim::CControllerModel& m) { m.SetFault(sim::CReplyFault{}, 'B'); });
  EXPECT_EQ(code, LEVEL_TIMEOUT);
  // The first word went in before its reply was lost: the block is put back for what follows.
  EnumerateControllers([&](LPCSTR path, LPCSTR product, int input, int output, int) {
    if (strcasecmp(path, controller->VendorCollectionPath().c_str()) != 0) return TRUE;
    CHidTouch touch(path, product, input, output);
    std::copy(before, before + EEPROM_CAL_WORDS, touch.m_wEeprom);
    LINZ_INFO block{};
    // Cal goes around the panel while the words go row by row, so the last two corners change
    // places: words 4 and 5, the upper left, go to Cal[3], and words 6 and 7, the upper right, to
    // Cal[2].
    const int order[8] = {0, 1, 2, 3, 6, 7, 4, 5};
    for (int k = 0; k < 8; ++k) (&block.Cal[0].x)[order[k]] = static_cast<SHORT>(before[k]);
    EXPECT_TRUE(touch.Open() && touch.SetHidReportFormat(HID_RAW) && touch.UpdateControllerParam(&block));
    touch.SetHidReportFormat(HID_CALED);
    touch.Close();
    return TRUE;
  });
  WORD after[EEPROM_CAL_WORDS] = {};
  ASSERT_TRUE(ReadBlock(controller, after));
  EXPECT_TRUE(std::equal(before, before + EEPROM_CAL_WORDS, after));
}

TEST_F(Sorvane, AnotherProgramShowingItsWindowEndsTheRunAtOnce) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ::DefWindowProcA;
  wc.lpszClassName = "OlderTouchProgram";
  ::RegisterClassExA(&wc);
  const HWND older =
      ::CreateWindowExA(0, "OlderTouchProgram", "older", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(older);
  ::SetWindowLongPtrA(older, GWLP_USERDATA, 0x5A5A);
  // The older program is recognised by its window handle together with a magic number equal to the
  // window's user data, so both values are made to match the window created above.
  SetDword("SOFTWARE\\KelvarWare", "Window", static_cast<DWORD>(reinterpret_cast<uintptr_t>(older)));
  SetDword("SOFTWARE\\KelvarWare", "MagicNo", 0x5A5A);
  SetDword(kRunKey, "DravenilOnce", 1);
  const CRun run = RunSorvane("-4pts");
  EXPECT_EQ(run.code, LEVEL_NONE);
  EXPECT_EQ(run.windows, 0);
  EXPECT_TRUE(ValueExists(kRunKey, "DravenilOnce")) << "the run ended before anything, the Run value too";
  ::DestroyWindow(older);
  // Left in place, these values would still name the destroyed window in later runs.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KelvarWare");
}

TEST_F(Sorvane, AClearRunRemovesTheTable) {
  auto controller = Controller("resistive");
  // A linearization written first: corners with a table.
  EnumerateControllers([&](LPCSTR path, LPCSTR product, int input, int output, int) {
    if (strcasecmp(path, controller->VendorCollectionPath().c_str()) != 0) return TRUE;
    CHidTouch touch(path, product, input, output);
    EXPECT_TRUE(touch.Open() && touch.SetHidReportFormat(HID_RAW) && touch.ReadAndVerifyController());
    LINZ_INFO block{};
    // In Cal's order, around the panel: lower left, lower right, upper right, upper left.
    const SHORT corners[8] = {190, 35, 1980, 50, 1955, 1960, 160, 1940};
    std::memcpy(block.Cal, corners, sizeof corners);
    // One nonzero entry is enough to give the block a table for the clear run to remove.
    block.Linz[1][3] = {7, -3};
    EXPECT_EQ(touch.UpdateControllerParam(&block), 1);
    touch.SetHidReportFormat(HID_CALED);
    touch.Close();
    return TRUE;
  });
  EXPECT_EQ(RunSorvane("-clr " + Dev("resistive")).code, LEVEL_NONE);
  WORD w[EEPROM_CAL_WORDS] = {};
  ASSERT_TRUE(ReadBlock(controller, w));
  // The same corners in word order: Cal's fourth pair, 160 and 1940, is in words 4 and 5, and its
  // third, 1955 and 1960, in words 6 and 7. Clearing keeps them, while the second set from word 33
  // goes back to the defaults.
  const WORD first8[8] = {190, 35, 1980, 50, 160, 1940, 1955, 1960};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(w[k], first8[k]) << k;
    EXPECT_EQ(w[33 + k], g_DefaultCalCorners[k]) << 33 + k;
  }
  for (int i = 8; i <= 32; ++i) EXPECT_EQ(w[i], 0) << i;
}

// The program's own executable on a machine without a controller.
TEST(SorvaneExecutable, NoControllerEndsWithZero) {
  // The executable is a separate process with its own machine file and state folder, so it shares
  // neither with the tests above.
  const auto root = platform::StateFolder() / "nocontroller";
  std::filesystem::create_directories(root);
  // The machine has a HID mouse, so the enumeration meets a device and still has to find no
  // controller.
  std::ofstream(root / "machine.ini") << "[machine]\nname = bare\n\n[display main]\nx = 0\ny = 0\nwidth = 640\n"
                                         "height = 480\n\n[hid mouse]\nvid = 0x2C4D\npid = 0x0107\ndevice = mouse\n";
  // popen passes on standard output only, hence the 2>&1; error text then shows up in the failure
  // messages too.
  const std::string command = "TOUCHSIM_STATE='" + (root / "state").string() + "' TOUCHSIM_MACHINE='" +
                              (root / "machine.ini").string() + "' TOUCHSIM_CLOCK_SPEED=20 " TOUCH_BIN_DIR
                              "/Sorvane -4pts 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = pclose(pipe);
  // WEXITSTATUS means something only after WIFEXITED: a process ended by a signal has no exit
  // code.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("Sorvane.exe -4pts: exit code 0"), std::string::npos) << out;
}

}  // namespace
