// The General page on the default machine: its list and buttons per kind of controller, a
// calibration through the person, a hot plug while a touch window or the Advanced sheet is up,
// and Remove.
#include <gtest/gtest.h>
#include <unistd.h>

#include <afxdlgs.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/File.h"
#include "platform/base/StateFolder.h"
#include "platform/hidclass/InputSink.h"
#include "platform/serial/Serial.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/UiInspect.h"
#include "sim/machine/Machine.h"
#include "sim/person/Person.h"
#include "utility/app/AppResources.h"
#include "utility/app/HidGeneral.h"

namespace {

// Pumps this thread's messages until `done` or `maxMs` of real time.
bool PumpUntil(const std::function<bool()>& done, int maxMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  const UINT_PTR tick = ::SetTimer(nullptr, 0, 50, nullptr);
  MSG msg;
  bool ok = false;
  while (std::chrono::steady_clock::now() < deadline) {
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
    if (done()) {
      ok = true;
      break;
    }
    ::WaitMessage();
  }
  ::KillTimer(nullptr, tick);
  return ok;
}

bool ReadDword(const char* key, const char* name, DWORD* value) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  DWORD cb = sizeof *value;
  const bool ok = RegQueryValueExA(h, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &cb) == ERROR_SUCCESS;
  RegCloseKey(h);
  return ok;
}

// Whether the controller's touches reach Windows as pointer reports (calibrated mode), not as
// raw reports for a program.
bool ReportsToWindows(const std::shared_ptr<sim::CEmulatedController>& controller) {
  // The device's instance part of its collections' paths ("#7&xxxxxxxx&").
  const std::string vendor = controller->VendorCollectionPath();
  const size_t at = vendor.find("#7&");
  if (at == std::string::npos) return false;
  const std::string instance = vendor.substr(at, 12);
  auto& sink = platform::hid::InputSink();
  sink.Clear();
  controller->Touch(1000, 1000, true);
  controller->Touch(1000, 1000, false);
  return sink.WaitFor([&](const platform::hid::CSinkReport& r) { return r.DevicePath.find(instance) != std::string::npos; },
                      3000);
}

const char kLanvexKey[] = "System\\CurrentControlSet\\Services\\Lanvex";

std::shared_ptr<sim::CEmulatedController> Controller(const char* name) {
  auto c = sim::CEmulatedMachine::Get().FindController(name);
  if (c) c->WaitUntilQuiet(5000);
  return c;
}

class GeneralPage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"resistive", "pcap", "rs232"}) ASSERT_TRUE(Controller(name));
    ASSERT_EQ(chdir(platform::StateFolder().c_str()), 0);
    platform::ui::ClearMessageBoxRecords();
  }
  void Open() {
    m_page.m_pSheet = &m_sheet;
    m_sheet.AddPage(&m_page);
    ASSERT_TRUE(m_sheet.Create());
    ASSERT_TRUE(m_page.GetSafeHwnd());
  }
  void TearDown() override {
    platform::ui::SetMessageBoxHandler(nullptr);
    if (m_sheet.GetSafeHwnd()) m_sheet.DestroyWindow();
  }
  CListCtrl& List() { return m_page.m_DeviceListCtrl; }
  std::vector<std::string> Labels() {
    std::vector<std::string> out;
    for (int i = 0; i < List().GetItemCount(); ++i) out.push_back(std::string(List().GetItemText(i, 0)));
    return out;
  }
  int ImageOf(int item) {
    LVITEMA it{};
    it.mask = LVIF_IMAGE;
    it.iItem = item;
    List().GetItem(&it);
    return it.iImage;
  }
  void Select(const std::string& label) {
    for (int i = 0; i < List().GetItemCount(); ++i)
      if (std::string(List().GetItemText(i, 0)) == label) List().SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
    PumpUntil([] { return false; }, 100);
  }
  bool Shown(int id) { return m_page.GetDlgItem(id)->IsWindowVisible(); }
  bool Enabled(int id) { return m_page.GetDlgItem(id)->IsWindowEnabled(); }
  void Click(int id) {
    CWnd* button = m_page.GetDlgItem(id);
    ASSERT_TRUE(button);
    m_page.PostMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button->GetSafeHwnd()));
  }
  bool BoxShown(const std::string& part) {
    for (const auto& r : platform::ui::MessageBoxRecords())
      if (r.m_text.find(part) != std::string::npos) return true;
    return false;
  }

  CPropertySheet m_sheet{"HIDTirokaTouch "};
  CHidGeneral m_page;
};

TEST_F(GeneralPage, ListsTheControllersWithTheirIconsAndButtons) {
  // A port the bus holds without a collection of its own is an RS-232 port entry.
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLanvexKey, 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
  const DWORD value = 0x17;
  RegSetValueExA(h, "COM7", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(h);
  Open();
  ASSERT_EQ(Labels(), (std::vector<std::string>{"USB1", "USB2", "COM3", "COM7"}));
  EXPECT_EQ(ImageOf(0), 0);
  EXPECT_EQ(ImageOf(1), 0);
  EXPECT_EQ(ImageOf(2), 1) << "the serial controller behind the bus, named by its port";
  EXPECT_EQ(ImageOf(3), 3);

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
    for (int hidden : {IDC_CLEAR, IDC_9POINTS_LINZ, IDC_25POINTS_LINZ, IDC_RESET_USB})
      EXPECT_FALSE(Shown(hidden)) << c.label << " " << hidden;
    EXPECT_TRUE(Shown(IDC_ADD));
    EXPECT_TRUE(Shown(IDC_REMOVE));
  }
  EXPECT_EQ(m_page.m_IsPCAP, 0) << "the RS-232 port entry cannot be asked: no flags of the PCAP before it";
  const std::string snapshot = (platform::StateFolder() / "general-page.png").string();
  EXPECT_TRUE(platform::ui::SaveWindowPng(m_sheet.GetSafeHwnd(), snapshot));
}

TEST_F(GeneralPage, CalibrationForPcapWhenTheIniAllowsIt) {
  std::ofstream(platform::win32::HostPathOf("HIDTouch.ini")) << "[TirokaTouchDefault]\nOpenCalForPCAP=1\n";
  Open();
  Select("USB2");
  EXPECT_EQ(m_page.m_iOpenCalForPCAP, 1);
  EXPECT_EQ(m_page.m_IsPCAP, 1);
  EXPECT_TRUE(Shown(IDC_4POINTS_CAL));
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
  sim::CSimulatedPerson person([controller](uint16_t x, uint16_t y, bool down) { return controller->Touch(x, y, down); },
                               [controller] { controller->Unplug(); }, d.m_panel, RECT{0, 0, 1920, 1080});
  Click(IDC_4POINTS_CAL);
  person.Start();
  ASSERT_TRUE(PumpUntil([&] { return BoxShown(std::string(m_page.m_strCalibrationDone)); }, 100000));
  person.Stop();
  EXPECT_EQ(person.Taps().size(), 4u);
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
  ASSERT_TRUE(PumpUntil([] { return ::FindWindowA("HidTouchCalibrate", nullptr) != nullptr; }, 20000));
  pcap->Unplug();
  ASSERT_TRUE(PumpUntil([&] { return Labels() == std::vector<std::string>{"USB1", "COM3"}; }, 20000));
  EXPECT_EQ(::FindWindowA("HidTouchCalibrate", nullptr), nullptr);
  EXPECT_TRUE(ReportsToWindows(resistive)) << "the window's close path put the calibrated reports back";
  EXPECT_FALSE(BoxShown("not completed")) << "an ended window asks nothing";
  EXPECT_TRUE(Enabled(IDC_4POINTS_CAL));
  std::string error;
  ASSERT_TRUE(pcap->Plug(&error)) << error;
  EXPECT_TRUE(PumpUntil([&] { return Labels().size() == 3; }, 20000)) << ::testing::PrintToString(Labels());
}

TEST_F(GeneralPage, AHotPlugDuringTheAdvancedSheetWaitsForTheSheet) {
  Open();
  Select("USB1");
  auto pcap = Controller("pcap");
  CHidTouch* const inUse = m_page.m_pCurDevice;
  std::atomic<bool> sawSheet{false};
  std::atomic<bool> keptWhileOpen{false};
  std::thread person([&] {
    HWND sheet = nullptr;
    for (int i = 0; i < 400 && !sheet; ++i) {
      for (HWND h : platform::ui::ListTopLevelWindows()) {
        platform::ui::CWindowInfo info;
        if (platform::ui::DescribeWindow(h, &info) && info.m_title == "Advanced") sheet = h;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sawSheet = sheet != nullptr;
    pcap->Unplug();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    keptWhileOpen = ::IsWindow(sheet) && m_page.m_pAdvancedSheet != nullptr;
    ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
  });
  Click(IDC_ADVANCED);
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
  ASSERT_TRUE(ReadDword(kLanvexKey, "COM3", &value));
  EXPECT_NE(value, 0u) << "No changes nothing";

  platform::ui::ClearMessageBoxRecords();
  platform::ui::SetMessageBoxHandler([](const platform::ui::CMessageBoxRecord&) { return IDYES; });
  Click(IDC_REMOVE);
  ASSERT_TRUE(PumpUntil([&] { return Labels() == std::vector<std::string>{"USB1", "USB2"}; }, 30000));
  EXPECT_TRUE(BoxShown("COM3 Controller Removed?"));
  ASSERT_TRUE(ReadDword(kLanvexKey, "COM3", &value));
  EXPECT_EQ(value, 0u);
  EXPECT_FALSE(ReadDword("SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0501\\3\\Device Parameters", "SkipEnumerations",
                         &value));
  EXPECT_TRUE(platform::serial::PortDevicePresent("COM3")) << "the port's own device node is back";
}

}  // namespace
