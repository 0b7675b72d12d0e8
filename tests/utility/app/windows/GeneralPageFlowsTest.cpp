// The General page's flows when the machine changes under them: a refresh that becomes pending as
// a calibration ends, a device arrival during the Remove question with each answer, and a pulled
// cable under the calibration and draw-test windows.
#include <gtest/gtest.h>
#include <strings.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/DeviceInterfaces.h"
#include "platform/ui/UiInspect.h"
#include "sim/person/Person.h"
#include "tests/utility/app/windows/GeneralPageRun.h"

using namespace apptest;
using utiltest::HasLinearityValue;
using utiltest::PumpUntil;
using utiltest::SetLinearityValue;

namespace {

bool HasClass(HWND hwnd, const char* windowClass) {
  platform::ui::CWindowInfo info;
  return platform::ui::DescribeWindow(hwnd, &info) && info.m_className == windowClass;
}

std::vector<WORD> CalibrationWords(const std::shared_ptr<sim::CEmulatedController>& controller) {
  return controller->WithModel([](sim::CControllerModel& m) {
    return std::vector<WORD>(m.Eeprom().begin(), m.Eeprom().begin() + 8);
  });
}

// Lets every device-change notice raised so far reach this thread's windows (their sender waits
// for this thread to take them), and runs what they posted.
void DeliverDeviceNotices() {
  std::atomic<bool> delivered{false};
  std::thread flush([&] {
    platform::devices::FlushDeviceNotices();
    delivered = true;
  });
  PumpUntil([&] { return delivered.load(); }, 60000);
  flush.join();
  PumpUntil([] { return true; }, 1000);  // what the last notice posted
}

bool Listed(const std::vector<std::string>& labels, const std::string& label) {
  for (const auto& l : labels)
    if (l == label) return true;
  return false;
}

// The person takes the four targets; the window's own close, posted after the last one, is held
// back until a hot plug elsewhere (the PCAP controller leaves) has made the page refresh. So the
// refresh ends the window after its last point: the calibration is written, and the page still
// says so and deletes the controller's linearity value before the refresh rebuilds the list.
TEST_F(GeneralPage, ACalibrationDoneAsARefreshBecomesPendingIsStillReported) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the person's full-screen run runs in the default build only";
#endif
  Open();
  Select("USB1");
  auto resistive = Controller("resistive");
  auto pcap = Controller("pcap");
  const std::string product = utiltest::HidProductOf(resistive->VendorCollectionPath());
  ASSERT_FALSE(product.empty());
  ASSERT_TRUE(SetLinearityValue(product));
  ASSERT_TRUE(SetLinearityValue("USB2"));
  const auto before = CalibrationWords(resistive);
  sim::CSimulatedPerson person([resistive](uint16_t x, uint16_t y, bool down) { return resistive->Touch(x, y, down); },
                               [resistive] { resistive->Unplug(); }, resistive->Description().m_panel,
                               RECT{0, 0, 1920, 1080});
  HWND held = nullptr;
  const auto holdClose = [&](const MSG& msg) {
    if (held || msg.message != WM_CLOSE || !HasClass(msg.hwnd, "HidTouchCalibrate")) return false;
    held = msg.hwnd;
    pcap->Unplug();
    return true;
  };
  Click(IDC_4POINTS_CAL);
  person.Start();
  const bool ended = PumpUntil(
      [&] { return BoxShown(std::string(m_page.m_strCalibrationDone)) && Labels() == std::vector<std::string>{"USB1", "COM3"}; },
      100000, holdClose);
  person.Stop();
  ASSERT_TRUE(held) << "the window never closed after its last point";
  EXPECT_TRUE(ended);
  EXPECT_EQ(person.Taps().size(), 4u);
  EXPECT_FALSE(::IsWindow(held)) << "the refresh ended the window";
  EXPECT_EQ(platform::ui::MessageBoxRecords().size(), 1u) << "the completion alone";
  EXPECT_NE(CalibrationWords(resistive), before) << "the calibration was written";
  EXPECT_FALSE(HasLinearityValue(product));
  EXPECT_TRUE(HasLinearityValue("USB2")) << "another controller's value stays";
  EXPECT_FALSE(m_page.m_bRefreshPending);
  EXPECT_TRUE(Enabled(IDC_4POINTS_CAL));
  EXPECT_TRUE(ReportsToWindows(resistive));
  std::string error;
  ASSERT_TRUE(pcap->Plug(&error)) << error;
}

// The PCAP controller arrives while the page asks whether to remove COM3: the page defers its
// refresh while the question is up, and whichever way the flow ends, the refresh runs after it
// (the arrival is listed). The flow's two early ends are reached by taking away the bus's key
// and by the port having no bus value, both while the question is up.
TEST_F(GeneralPage, ARefreshDeferredDuringTheRemoveQuestionRunsAfterEachAnswer) {
  auto pcap = Controller("pcap");
  Open();
  std::vector<std::pair<std::string, std::vector<BYTE>>> lanvexValues;  // the bus's key, while taken away
  const auto takeBusKey = [&] {
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLanvexKey, 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD cchName = sizeof name;
      BYTE data[1024];
      DWORD cbData = sizeof data;
      DWORD type = 0;
      if (RegEnumValueA(h, i, name, &cchName, nullptr, &type, data, &cbData) != ERROR_SUCCESS) break;
      ASSERT_EQ(type, static_cast<DWORD>(REG_DWORD)) << name;
      lanvexValues.emplace_back(name, std::vector<BYTE>(data, data + cbData));
    }
    RegCloseKey(h);
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kLanvexKey), ERROR_SUCCESS);
  };
  const auto restoreBusKey = [&] {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kLanvexKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, data] : lanvexValues)
      RegSetValueExA(h, name.c_str(), 0, REG_DWORD, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(h);
  };
  DWORD com3 = 0;
  ASSERT_TRUE(ReadDword(kLanvexKey, "COM3", &com3));
  ASSERT_NE(com3, 0u);
  const auto setCom3 = [](DWORD value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLanvexKey, 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
    RegSetValueExA(h, "COM3", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(h);
  };
  const struct {
    const char* name;
    int answer;
    std::function<void()> whileAsked, after;
    bool com3Stays;
  } cases[] = {
      {"No", IDNO, [] {}, [] {}, true},
      {"Yes, the bus's key cannot be opened", IDYES, takeBusKey, restoreBusKey, true},
      {"Yes, the port has no bus value", IDYES, [&] { setCom3(0); }, [&] { setCom3(com3); }, true},
      {"Yes", IDYES, [] {}, [] {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pcap->Unplug();
    DeliverDeviceNotices();  // each refresh selects the first entry again
    ASSERT_EQ(Labels(), (std::vector<std::string>{"USB1", "COM3"}));
    Select("COM3");
    platform::ui::ClearMessageBoxRecords();
    bool deferred = false;
    platform::ui::SetMessageBoxHandler([&](const platform::ui::CMessageBoxRecord& r) {
      if (r.m_text.find("Controller Removed?") == std::string::npos) return IDOK;
      std::string error;
      EXPECT_TRUE(pcap->Plug(&error)) << error;
      // The box's own loop runs the page's messages: the arrival reaches it while it asks.
      DeliverDeviceNotices();
      deferred = m_page.m_bRefreshPending == TRUE;
      c.whileAsked();
      return c.answer;
    });
    Click(IDC_REMOVE);
    const bool refreshed = PumpUntil(
        [&] { return !platform::ui::MessageBoxRecords().empty() && !m_page.m_bRefreshPending && Listed(Labels(), "USB2"); },
        30000);
    platform::ui::SetMessageBoxHandler(nullptr);
    c.after();
    EXPECT_TRUE(BoxShown("COM3 Controller Removed?"));
    EXPECT_TRUE(deferred) << "the refresh waited for the question";
    EXPECT_TRUE(refreshed) << ::testing::PrintToString(Labels());
    // A later refresh (the key back) shows what the bus holds.
    ::PostMessageA(m_page.GetSafeHwnd(), WM_REFRESH_DEVICES, 0, 0);
    PumpUntil([&] { return !m_page.m_bRefreshPending; }, 5000);
    EXPECT_EQ(Listed(Labels(), "COM3"), c.com3Stays) << ::testing::PrintToString(Labels());
  }
}

// A pulled cable under a touch window that the General page started: the removal refreshes the
// page, which ends the window through its close path without a question, puts the controller
// back and lists what is left.
TEST_F(GeneralPage, APulledCableEndsTheCalibrationAndDrawTestWindows) {
  Open();
  auto resistive = Controller("resistive");
  const struct {
    const char* name;
    int button;
    const char* windowClass;
  } cases[] = {
      {"4-point calibration", IDC_4POINTS_CAL, "HidTouchCalibrate"},
      {"draw test", IDC_DRAW_TEST, "KelvarDrawTest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeliverDeviceNotices();  // each refresh selects the first entry again
    ASSERT_EQ(Labels().size(), 3u) << ::testing::PrintToString(Labels());
    // The controller that came back may be listed after the other one.
    for (int i = 0; i < List().GetItemCount(); ++i) {
      const auto* device = reinterpret_cast<const CHidTouch*>(List().GetItemData(i));
      if (strcasecmp(device->m_strDevicePath, resistive->VendorCollectionPath().c_str()) == 0)
        Select(std::string(List().GetItemText(i, 0)));
    }
    ASSERT_TRUE(m_page.m_pCurDevice);
    ASSERT_EQ(strcasecmp(m_page.m_pCurDevice->m_strDevicePath, resistive->VendorCollectionPath().c_str()), 0);
    platform::ui::ClearMessageBoxRecords();
    Click(c.button);
    ASSERT_TRUE(PumpUntil([&] { return ::FindWindowA(c.windowClass, nullptr) != nullptr; }, 20000));
    resistive->Unplug();
    EXPECT_TRUE(PumpUntil([&] { return Labels().size() == 2 && Listed(Labels(), "COM3"); }, 30000))
        << ::testing::PrintToString(Labels());
    EXPECT_EQ(::FindWindowA(c.windowClass, nullptr), nullptr);
    EXPECT_TRUE(platform::ui::MessageBoxRecords().empty()) << "an ended window asks nothing";
    EXPECT_FALSE(m_page.m_bRefreshPending);
    std::string error;
    ASSERT_TRUE(resistive->Plug(&error)) << error;
  }
}

}  // namespace
