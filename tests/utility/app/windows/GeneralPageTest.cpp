// The General page on the default machine: its list and buttons per kind of controller, a
// calibration through the person, a hot plug while a touch window or the Advanced sheet is up,
// and Remove.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/StateFolder.h"
#include "platform/serial/Serial.h"
#include "platform/ui/UiInspect.h"
#include "platform/win32/File.h"
#include "sim/person/Person.h"
#include "tests/utility/app/windows/GeneralPageRun.h"

using namespace apptest;
using utiltest::PumpUntil;

namespace {

TEST_F(GeneralPage, ListsTheControllersWithTheirIconsAndButtons) {
  // A port the bus holds without a collection of its own is an RS-232 port entry.
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLanvexKey, 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
  const DWORD value = 0x17;
  // The value has to be in place before Open, because the list is read right afterwards with no
  // refresh between.
  RegSetValueExA(h, "COM7", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(h);
  Open();
  // The exact comparison also fixes the order of the rows, on which the indexes given to ImageOf
  // rest.
  ASSERT_EQ(Labels(), (std::vector<std::string>{"USB1", "USB2", "COM3", "COM7"}));
  EXPECT_EQ(ImageOf(0), 0);
  EXPECT_EQ(ImageOf(1), 0);
  EXPECT_EQ(ImageOf(2), 1) << "the serial controller behind the bus, named by its port";
  EXPECT_EQ(ImageOf(3), 3);

  // Each row gives the sheet's title and the buttons expected for one entry. The order matters:
  // COM7 comes after the PCAP controller and is the last one selected, which the m_IsPCAP check
  // after the loop relies on.
  const struct {
    const char* label;
    const char* title;
    bool calibrate, drawTest, advanced;
  } cases[] = {
      {"USB1", "HIDTirokaTouch Tool : USB1", true, true, true},
      {"USB2", "HIDTirokaTouch Tool : USB2", false, false, true},  // PCAP, OpenCalForPCAP 0
      {"COM3", "HIDTirokaTouch Tool : COM3", true, true, true},
      {"COM7", "HIDTirokaTouch Tool : COM7", false, false, false},
  };
  for (const auto& c : cases) {
    Select(c.label);
    char title[128] = {};
    ::GetWindowTextA(m_sheet.GetSafeHwnd(), title, sizeof title);
    EXPECT_STREQ(title, c.title);
    EXPECT_EQ(Shown(IDC_4POINTS_CAL), c.calibrate) << c.label;
    EXPECT_EQ(Shown(IDC_DRAW_TEST), c.drawTest) << c.label;
    EXPECT_EQ(Shown(IDC_ADVANCED), c.advanced) << c.label;
    // These four buttons stay hidden for every kind of entry in the table.
    for (int hidden : {IDC_CLEAR, IDC_9POINTS_LINZ, IDC_25POINTS_LINZ, IDC_RESET_USB})
      EXPECT_FALSE(Shown(hidden)) << c.label << " " << hidden;
    EXPECT_TRUE(Shown(IDC_ADD));
    EXPECT_TRUE(Shown(IDC_REMOVE));
  }
  // Read after the loop, so this is the state that selecting COM7 left behind.
  EXPECT_EQ(m_page.m_IsPCAP, 0) << "the RS-232 port entry cannot be asked: no flags of the PCAP before it";
  const std::string snapshot = (platform::StateFolder() / "general-page.png").string();
  EXPECT_TRUE(platform::ui::SaveWindowPng(m_sheet.GetSafeHwnd(), snapshot));
}

TEST_F(GeneralPage, CalibrationForPcapWhenTheIniAllowsIt) {
  // The temporary stream closes at the end of this statement, so the file is complete before Open
  // makes the page that reads it.
  std::ofstream(platform::win32::HostPathOf("HIDTouch.ini")) << "[TirokaTouchDefault]\nOpenCalForPCAP=1\n";
  Open();
  Select("USB2");
  EXPECT_EQ(m_page.m_iOpenCalForPCAP, 1);
  EXPECT_EQ(m_page.m_IsPCAP, 1);
  EXPECT_TRUE(Shown(IDC_4POINTS_CAL));
  // The setting opens the calibration only; the draw test stays hidden for this kind.
  EXPECT_FALSE(Shown(IDC_DRAW_TEST));
}

TEST_F(GeneralPage, ThePersonCalibratesFromThePage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the person's full-screen run runs in the default build only";
#endif
  Open();
  Select("USB1");
  auto controller = Controller("resistive");
  const auto& d = controller->Description();
  // The person works the controller through two callbacks, one that touches and one that unplugs.
  // Both hold the shared pointer by value, so the controller lives as long as the person does. The
  // rectangle is the 1920 by 1080 screen that the panel's coordinates are matched to.
  sim::CSimulatedPerson person([controller](uint16_t x, uint16_t y, bool down) { return controller->Touch(x, y, down); },
                               [controller] { controller->Unplug(); }, d.m_panel, RECT{0, 0, 1920, 1080});
  // The click is only posted. The calibration starts inside the PumpUntil below, by which time the
  // person has been started.
  Click(IDC_4POINTS_CAL);
  person.Start();
  ASSERT_TRUE(PumpUntil([&] { return BoxShown(std::string(m_page.m_strCalibrationDone)); }, 100000));
  person.Stop();
  // One tap for each of the four points: a repeated or missed target would change the count.
  EXPECT_EQ(person.Taps().size(), 4u);
  // The box is recorded before the page has finished its handler, so the page gets a moment to
  // enable its buttons again.
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(Enabled(IDC_4POINTS_CAL)) << "the buttons come back after the result";
  EXPECT_TRUE(ReportsToWindows(controller)) << "calibrated reports again";
  EXPECT_EQ(m_page.m_pCurDevice->m_hThread, nullptr) << "the controller was closed";
}

TEST_F(GeneralPage, AHotPlugDuringACalibrationEndsItThroughItsClosePath) {
  Open();
  Select("USB1");
  auto resistive = Controller("resistive");
  auto pcap = Controller("pcap");
  Click(IDC_4POINTS_CAL);
  // The unplug has to come while the touch window is up; earlier it would test no more than a
  // plain refresh of the list.
  ASSERT_TRUE(PumpUntil([] { return ::FindWindowA("HidTouchCalibrate", nullptr) != nullptr; }, 20000));
  pcap->Unplug();
  // The unplugged controller is the other one, not the one being calibrated. Its row USB2 goes,
  // and the rebuilt list is the sign that the page has dealt with the change.
  ASSERT_TRUE(PumpUntil([&] { return Labels() == std::vector<std::string>{"USB1", "COM3"}; }, 20000));
  EXPECT_EQ(::FindWindowA("HidTouchCalibrate", nullptr), nullptr);
  EXPECT_TRUE(ReportsToWindows(resistive)) << "the window's close path put the calibrated reports back";
  EXPECT_FALSE(BoxShown("not completed")) << "an ended window asks nothing";
  EXPECT_TRUE(Enabled(IDC_4POINTS_CAL));
  std::string error;
  // The machine outlives the test, so the controller goes back for the tests that follow.
  ASSERT_TRUE(pcap->Plug(&error)) << error;
  EXPECT_TRUE(PumpUntil([&] { return Labels().size() == 3; }, 20000)) << ::testing::PrintToString(Labels());
}

TEST_F(GeneralPage, AHotPlugDuringTheAdvancedSheetWaitsForTheSheet) {
  Open();
  Select("USB1");
  auto pcap = Controller("pcap");
  // Kept as an address to compare with at the end. It is not dereferenced, since the rebuilt list
  // has other controller objects.
  CHidTouch* const inUse = m_page.m_pCurDevice;
  std::atomic<bool> sawSheet{false};
  std::atomic<bool> keptWhileOpen{false};
  // While the sheet is up the test's own thread is inside PumpUntil, so the unplug and the Cancel
  // have to come from a second thread.
  std::thread person([&] {
    HWND sheet = nullptr;
    // Up to 400 looks 50 ms apart, about 20 seconds. The thread starts before the click is posted,
    // so the sheet is not there at first.
    for (int i = 0; i < 400 && !sheet; ++i) {
      for (HWND h : platform::ui::ListTopLevelWindows()) {
        platform::ui::CWindowInfo info;
        if (platform::ui::DescribeWindow(h, &info) && info.m_title == "Advanced") sheet = h;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sawSheet = sheet != nullptr;
    pcap->Unplug();
    // Time enough for a refresh that does not wait to show itself; only then is the sheet checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    keptWhileOpen = ::IsWindow(sheet) && m_page.m_pAdvancedSheet != nullptr;
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
  });
  Click(IDC_ADVANCED);
  // The 30 seconds cover the thread's longest course, 20 for the search and 1.5 for the pause. The
  // result is kept and not asserted here, because a return before the join would destroy a running
  // std::thread and end the program.
  const bool rebuilt = PumpUntil([&] { return Labels() == std::vector<std::string>{"USB1", "COM3"}; }, 30000);
  person.join();
  EXPECT_TRUE(sawSheet);
  EXPECT_TRUE(keptWhileOpen) << "the sheet's pages keep their controller until the sheet ends";
  EXPECT_TRUE(rebuilt) << "the refresh ran when the sheet had ended";
  EXPECT_EQ(m_page.m_pAdvancedSheet, nullptr);
  EXPECT_NE(m_page.m_pCurDevice, inUse);
  auto resistive = Controller("resistive");
  EXPECT_TRUE(ReportsToWindows(resistive));
  std::string error;
  ASSERT_TRUE(pcap->Plug(&error)) << error;
}

TEST_F(GeneralPage, RemoveGivesThePortBackToTheSystem) {
  Open();
  Select("COM3");
  platform::ui::SetMessageBoxHandler([](const platform::ui::CMessageBoxRecord&) { return IDNO; });
  Click(IDC_REMOVE);
  PumpUntil([&] { return BoxShown("Controller Removed?"); }, 5000);
  DWORD value = 0;
  // A value other than 0 means that the bus still holds the port.
  ASSERT_TRUE(ReadDword(kLanvexKey, "COM3", &value));
  EXPECT_NE(value, 0u) << "No changes nothing";

  // The question is asked a second time, so the first record must go or it would satisfy the check
  // below by itself.
  platform::ui::ClearMessageBoxRecords();
  platform::ui::SetMessageBoxHandler([](const platform::ui::CMessageBoxRecord&) { return IDYES; });
  Click(IDC_REMOVE);
  ASSERT_TRUE(PumpUntil([&] { return Labels() == std::vector<std::string>{"USB1", "USB2"}; }, 30000));
  EXPECT_TRUE(BoxShown("COM3 Controller Removed?"));
  ASSERT_TRUE(ReadDword(kLanvexKey, "COM3", &value));
  // The entry stays in the key with the value 0; it is not deleted.
  EXPECT_EQ(value, 0u);
  EXPECT_FALSE(ReadDword("SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0501\\3\\Device Parameters", "SkipEnumerations",
                         &value));
  EXPECT_TRUE(platform::serial::PortDevicePresent("COM3")) << "the port's own device node is back";
}

}  // namespace
