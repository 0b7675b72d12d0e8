// Monitors, display devices and settings over a registered layout; system metrics and
// parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/ui/Displays.h"
#include "tests/platform/ui/UiTestSupport.h"

namespace {

using platform::ui::CDisplayConfig;

// A 1920x1080 primary and, to its right and 200 higher, a 1080x1920 display rotated by 90
// degrees, plus a mirroring adapter and a detached one.
class DisplayTest : public ::testing::Test {
 protected:
  // The order of this list matters: the tests expect the first entry as DISPLAY1, the second as
  // DISPLAY2, and the mirror and the detached adapter at indexes 2 and 3.
  void SetUp() override {
    CDisplayConfig primary;
    primary.m_primary = true;
    primary.m_workArea = {0, 0, 1920, 1040};
    CDisplayConfig rotated;
    // The size is given as it stands after the rotation, so this display covers x from 1920 up to
    // 3000 and y from -200 up to 1720.
    rotated.m_x = 1920;
    rotated.m_y = -200;
    rotated.m_width = 1080;
    rotated.m_height = 1920;
    rotated.m_orientation = DMDO_90;
    rotated.m_monitorString = "Touch Monitor";
    CDisplayConfig mirror;
    mirror.m_mirroring = true;
    CDisplayConfig detached;
    detached.m_attached = false;
    platform::ui::SetDisplays({primary, rotated, mirror, detached});
    platform::ui::ResetSystemParameters();
  }
  // Layout and parameters outlive the fixture object, so both are put back; an empty layout stands
  // for one default 1920x1080 monitor, as the metrics test checks.
  void TearDown() override {
    platform::ui::SetDisplays({});
    platform::ui::ResetSystemParameters();
  }
};

// `data` carries the address of the caller's vector. The rectangle is copied, and TRUE keeps the
// enumeration going to the next monitor.
BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT rect, LPARAM data) {
  reinterpret_cast<std::vector<std::pair<HMONITOR, RECT>>*>(data)->emplace_back(monitor, *rect);
  return TRUE;
}

MONITORINFOEXA InfoOf(HMONITOR monitor) {
  MONITORINFOEXA info{};
  // The size must be set before the call: that of the EX record asks for the device name as well.
  // A failure is only recorded here, because a function that returns a value cannot use ASSERT.
  info.cbSize = sizeof(info);
  EXPECT_TRUE(GetMonitorInfoA(monitor, reinterpret_cast<LPMONITORINFO>(&info)));
  return info;
}

TEST_F(DisplayTest, EnumeratesTheMonitorsWithTheirRectanglesAndNames) {
  std::vector<std::pair<HMONITOR, RECT>> seen;
  ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&seen)));
  ASSERT_EQ(seen.size(), 2u);  // the mirror and the detached adapter show no monitor
  MONITORINFOEXA first = InfoOf(seen[0].first), second = InfoOf(seen[1].first);
  EXPECT_EQ(first.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_STREQ(first.szDevice, "\\\\.\\DISPLAY1");
  EXPECT_EQ(first.rcWork.bottom, 1040);
  EXPECT_EQ(second.dwFlags, 0u);
  EXPECT_STREQ(second.szDevice, "\\\\.\\DISPLAY2");
  EXPECT_EQ(second.rcMonitor.left, 1920);
  EXPECT_EQ(second.rcMonitor.top, -200);
  // 1920 + 1080 = 3000 and -200 + 1920 = 1720. This display was given no work area, so its work
  // area reaches down to the same bottom edge.
  EXPECT_EQ(second.rcMonitor.right, 3000);
  EXPECT_EQ(second.rcMonitor.bottom, 1720);
  EXPECT_EQ(second.rcWork.bottom, 1720);

  // A clip rectangle limits both the monitors and the rectangles handed out.
  seen.clear();
  // The primary ends at x = 1920, left of this clip, so it drops out. The clip lies wholly inside
  // the rotated display, so the rectangle handed out is the clip itself.
  RECT clip{2000, 0, 2100, 50};
  EnumDisplayMonitors(nullptr, &clip, CollectMonitor, reinterpret_cast<LPARAM>(&seen));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second.left, 2000);
  EXPECT_EQ(seen[0].second.right, 2100);

  // The record size decides what is filled; other sizes are refused.
  MONITORINFO small{};
  small.cbSize = sizeof(small);
  EXPECT_TRUE(GetMonitorInfoA(seen[0].first, &small));
  MONITORINFO wrong{};
  // This matches neither the plain record nor the one with the device name.
  wrong.cbSize = sizeof(wrong) + 4;
  EXPECT_FALSE(GetMonitorInfoA(seen[0].first, &wrong));
  // Handles of an earlier layout are stale.
  HMONITOR old = seen[0].first;
  // The handle is taken before the layout changes, and `small` still has a valid size, so only the
  // stale handle can make the call fail.
  platform::ui::SetDisplays({});
  EXPECT_FALSE(GetMonitorInfoA(old, &small));
}

TEST_F(DisplayTest, MonitorFromPointAndRectByFlags) {
  // Both points are the top-left corners of their displays, which count as inside. With
  // DEFAULTTONULL a miss would give null, so the asserts below prove real hits.
  HMONITOR primary = MonitorFromPoint({0, 0}, MONITOR_DEFAULTTONULL);
  HMONITOR rotated = MonitorFromPoint({1920, -200}, MONITOR_DEFAULTTONULL);
  ASSERT_NE(primary, nullptr);
  ASSERT_NE(rotated, nullptr);
  ASSERT_NE(primary, rotated);
  struct CCase {
    POINT pt;
    DWORD flags;
    HMONITOR expected;
  } cases[] = {
      {{1919, 1079}, MONITOR_DEFAULTTONULL, primary},
      {{1920, 1079}, MONITOR_DEFAULTTONULL, rotated},  // right and bottom edges are outside
      {{1920, 1720}, MONITOR_DEFAULTTONULL, nullptr},
      {{5000, 500}, MONITOR_DEFAULTTONULL, nullptr},
      {{5000, 500}, MONITOR_DEFAULTTOPRIMARY, primary},
      {{5000, 500}, MONITOR_DEFAULTTONEAREST, rotated},
      {{-50, 500}, MONITOR_DEFAULTTONEAREST, primary},
      {{1900, -150}, MONITOR_DEFAULTTONEAREST, rotated},  // 20 to the left of it, 150 above the other
      {{1000, 1500}, MONITOR_DEFAULTTONEAREST, primary},
  };
  // For the nearest monitor the distance to the edges decides: (1000, 1500) is about 420 below the
  // primary but 920 left of the rotated display, so the primary wins.
  for (const CCase& c : cases)
    EXPECT_EQ(MonitorFromPoint(c.pt, c.flags), c.expected) << c.pt.x << "," << c.pt.y;

  // 120 columns (1800 to 1919) lie on the primary and 180 (1920 to 2099) on the rotated display,
  // over the same 100 rows: 12000 pixels against 18000.
  RECT straddle{1800, 100, 2100, 200};  // more of it on the rotated display
  EXPECT_EQ(MonitorFromRect(&straddle, MONITOR_DEFAULTTONULL), rotated);

  uitest::CScriptedWindow script;
  HWND hwnd = uitest::CreateScripted(script, {2500, 1000, 2600, 1100});
  EXPECT_EQ(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL), rotated);
}

TEST_F(DisplayTest, DisplayDevicesAndCurrentSettings) {
  std::vector<DISPLAY_DEVICEA> adapters;
  // The number of adapters is not asked for: the first index that fails ends the loop. The record
  // is built anew each round so that nothing carries over from the previous adapter.
  for (DWORD i = 0;; ++i) {
    DISPLAY_DEVICEA dd{};
    dd.cb = sizeof(dd);
    if (!EnumDisplayDevicesA(nullptr, i, &dd, 0)) break;
    adapters.push_back(dd);
  }
  ASSERT_EQ(adapters.size(), 4u);
  // Attached and detached adapters are compared for exact flags, while for the mirror only the
  // mirroring bit is checked.
  EXPECT_EQ(adapters[0].StateFlags, DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE);
  EXPECT_EQ(adapters[1].StateFlags, DISPLAY_DEVICE_ATTACHED_TO_DESKTOP);
  EXPECT_TRUE(adapters[2].StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER);
  EXPECT_EQ(adapters[3].StateFlags, 0u);

  // The monitor of an adapter, with a driver key whose tail from "{" names the monitor.
  DISPLAY_DEVICEA monitor{};
  monitor.cb = sizeof(monitor);
  // With an adapter's name instead of null, the index counts the monitors on that adapter. The
  // rotated display has just one, so index 1 fails below, and the mirror fails already at index 0.
  ASSERT_TRUE(EnumDisplayDevicesA(adapters[1].DeviceName, 0, &monitor, 0));
  EXPECT_STREQ(monitor.DeviceString, "Touch Monitor");
  ASSERT_NE(std::strchr(monitor.DeviceKey, '{'), nullptr);
  EXPECT_STREQ(std::strchr(monitor.DeviceKey, '{'), "{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001");
  EXPECT_FALSE(EnumDisplayDevicesA(adapters[1].DeviceName, 1, &monitor, 0));
  EXPECT_FALSE(EnumDisplayDevicesA(adapters[2].DeviceName, 0, &monitor, 0));

  DEVMODEA dm{};
  dm.dmSize = sizeof(dm);
  // Pins the size of the record that callers compile against; the check after the call makes sure
  // that the size field is left as it was.
  ASSERT_EQ(dm.dmSize, 156);
  ASSERT_TRUE(EnumDisplaySettingsA(adapters[1].DeviceName, ENUM_CURRENT_SETTINGS, &dm));
  // Width and height come back as they were laid out; the orientation of 90 degrees does not swap
  // them again.
  EXPECT_EQ(dm.dmPelsWidth, 1080u);
  EXPECT_EQ(dm.dmPelsHeight, 1920u);
  EXPECT_EQ(dm.dmPosition.x, 1920);
  EXPECT_EQ(dm.dmPosition.y, -200);
  EXPECT_EQ(dm.dmDisplayOrientation, static_cast<DWORD>(DMDO_90));
  EXPECT_EQ(dm.dmBitsPerPel, 32u);
  EXPECT_TRUE(dm.dmFields & DM_DISPLAYORIENTATION);
  EXPECT_EQ(dm.dmSize, 156);
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm));
  EXPECT_EQ(dm.dmPelsWidth, 1920u);  // null: the primary
  // The mirror, the detached adapter and an unknown name have no current settings, so each call
  // fails.
  EXPECT_FALSE(EnumDisplaySettingsA(adapters[2].DeviceName, ENUM_CURRENT_SETTINGS, &dm));
  EXPECT_FALSE(EnumDisplaySettingsA(adapters[3].DeviceName, ENUM_CURRENT_SETTINGS, &dm));
  EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY9", ENUM_CURRENT_SETTINGS, &dm));
}

TEST_F(DisplayTest, SystemMetricsFollowTheLayoutAndDefault) {
  struct CCase {
    int index;
    int expected;
  } cases[] = {
      {SM_CXSCREEN, 1920},       {SM_CYSCREEN, 1080},         {SM_CMONITORS, 2},
      {SM_XVIRTUALSCREEN, 0},    {SM_YVIRTUALSCREEN, -200},   {SM_CXVIRTUALSCREEN, 3000},
      {SM_CYVIRTUALSCREEN, 1920},
  };
  // The virtual screen is the box around both displays: x from 0 to 3000, y from -200 to 1720,
  // hence 3000 wide and 1720 + 200 = 1920 high.
  for (const CCase& c : cases) EXPECT_EQ(GetSystemMetrics(c.index), c.expected) << c.index;
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.bottom, 1040);

  platform::ui::SetDisplays({});
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
}

TEST_F(DisplayTest, DoubleClickSettingsAreStoredRecordedAndAnnounced) {
  // These defaults hold only because SetUp resets the parameters, whatever an earlier test stored.
  EXPECT_EQ(GetSystemMetrics(SM_CXDOUBLECLK), 4);
  EXPECT_EQ(GetDoubleClickTime(), 500u);
  uitest::CScriptedWindow script;
  HWND hwnd = uitest::CreateScripted(script, {0, 0, 10, 10});

  // For these actions the new value travels in the second argument and the pointer stays null.
  EXPECT_TRUE(SystemParametersInfoA(SPI_SETDOUBLECLKHEIGHT, 50, nullptr, SPIF_UPDATEINIFILE));
  EXPECT_TRUE(SystemParametersInfoA(SPI_SETDOUBLECLKWIDTH, 60, nullptr, SPIF_SENDWININICHANGE));
  EXPECT_TRUE(SystemParametersInfoA(SPI_SETDOUBLECLICKTIME, 600, nullptr, SPIF_UPDATEINIFILE));
  EXPECT_FALSE(SystemParametersInfoA(0x7777, 1, nullptr, 0));
  EXPECT_EQ(GetSystemMetrics(SM_CYDOUBLECLK), 50);
  EXPECT_EQ(GetSystemMetrics(SM_CXDOUBLECLK), 60);
  EXPECT_EQ(GetDoubleClickTime(), 600u);
  SetDoubleClickTime(0);
  EXPECT_EQ(GetDoubleClickTime(), 500u);  // 0 restores the default

  const std::vector<platform::ui::CSettingChange> changes = platform::ui::SettingChanges();
  // Three accepted parameter calls and SetDoubleClickTime make four; the refused action leaves no
  // record.
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0].m_action, static_cast<UINT>(SPI_SETDOUBLECLKHEIGHT));
  EXPECT_EQ(changes[0].m_value, 50u);
  EXPECT_EQ(changes[0].m_flags, static_cast<UINT>(SPIF_UPDATEINIFILE));
  // Only the change sent with SPIF_SENDWININICHANGE reached the windows.
  uitest::PumpPending();
  ASSERT_EQ(script.Count(WM_SETTINGCHANGE), 1);
  for (const MSG& m : script.Seen())
    if (m.message == WM_SETTINGCHANGE) {
      EXPECT_EQ(m.wParam, static_cast<WPARAM>(SPI_SETDOUBLECLKWIDTH));
    }
  (void)hwnd;
}

}  // namespace
