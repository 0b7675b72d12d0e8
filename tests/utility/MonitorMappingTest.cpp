// Where the utility's touch windows open: the display that the pen and touch settings' Digimon
// key assigns to the controller, over a table of display layouts and Digimon values; and the
// orientation from the optional display library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/Displays.h"
#include "platform/win32/Process.h"
#include "sim/machine/DisplayLibrary.h"
#include "sim/machine/Machine.h"
#include "touchcore/wndcommon/DisplayOrientation.h"
#include "utility/TouchWnd.h"

namespace {

// The path is lower case while the Digimon names below are mostly upper case, so a match has to
// ignore case. The pieces between the '#' signs are what gets compared: the device ids, then the
// instance 7&2b1e5f0&0&0002.
const char kPath[] = "\\\\?\\hid#vid_3f7a&pid_c000&col03#7&2b1e5f0&0&0002#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const char kDigimon[] = "SOFTWARE\\Microsoft\\Wisp\\Pen\\Digimon";

// The window object of a controller on kPath, not created: only its mapping runs.
class CProbe : public CLinearizeWnd {
 public:
  explicit CProbe(CHidTouch* device) : CLinearizeWnd(device, nullptr, nullptr, nullptr) {}
  using CTouchWnd::TakeLibraryOrientation;
};

// Empties a key of its values (the key itself may stay).
void DeleteTree(LPCSTR key) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) return;
  // Index 0 is asked for each time because deleting a value moves the others down; counting
  // upwards would skip some. Any failure ends the loop, so a value that cannot be deleted does not
  // make it endless.
  for (;;) {
    char name[1024];
    // Reset on each round, since RegEnumValueA overwrites it with the length of the name it
    // returned.
    DWORD cch = sizeof name;
    if (RegEnumValueA(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (RegDeleteValueA(h, name) != ERROR_SUCCESS) break;
  }
  RegCloseKey(h);
}

// With terminated false the value is stored without its closing zero, which the registry allows
// for REG_SZ. Readers then have to add the end themselves.
void SetText(LPCSTR key, LPCSTR name, const std::string& value, bool terminated = true) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
  RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                 static_cast<DWORD>(value.size() + (terminated ? 1 : 0)));
  RegCloseKey(h);
}

// The display class key of the i-th display's monitor, as the adapters report it.
std::string DisplayKeyOf(int i) {
  // This takes two steps: a null device name lists the adapters, and the adapter's own name then
  // lists its monitors. cb must be filled in before each call. The result is the tail of DeviceKey
  // from its '{', the same form as a Driver value, or "" if something is not found.
  DISPLAY_DEVICEA adapter{};
  adapter.cb = sizeof adapter;
  if (!EnumDisplayDevicesA(nullptr, static_cast<DWORD>(i), &adapter, 0)) return "";
  DISPLAY_DEVICEA monitor{};
  monitor.cb = sizeof monitor;
  if (!EnumDisplayDevicesA(adapter.DeviceName, 0, &monitor, 0)) return "";
  const char* brace = std::strchr(monitor.DeviceKey, '{');
  return brace ? brace : "";
}

// A Digimon value for a controller path piece and a monitor instance, and the monitor's Driver.
void MapEntry(const std::string& name, const std::string& monitor, const std::string& driver) {
  // Mapping follows a chain. The Digimon value leads to a monitor path, whose second and third
  // pieces name a key under Enum\DISPLAY, and the Driver there is matched against the display
  // keys. Entries that share a monitor id share one Driver value, so the last one written counts.
  SetText(kDigimon, name.c_str(), "\\\\?\\DISPLAY#" + monitor + "#5&1a2b&0&UID1#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}");
  SetText(("SYSTEM\\CurrentControlSet\\Enum\\DISPLAY\\" + monitor + "\\5&1a2b&0&UID1").c_str(), "Driver", driver);
}

class MonitorMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::CEmulatedMachine::Get();
    // The displays have the indexes 0 to 3 in this order. Each real one has its own left edge, 0,
    // 1920 or -1024, so x alone tells which display a test was given.
    platform::ui::CDisplayConfig main, right, mirror, side;
    main.m_width = 1920;
    main.m_height = 1080;
    main.m_primary = true;
    right.m_x = 1920;
    right.m_width = 1280;
    right.m_height = 1024;
    right.m_orientation = 1;
    mirror.m_mirroring = true;
    side.m_x = -1024;
    side.m_width = 1024;
    side.m_height = 768;
    side.m_orientation = 2;
    platform::ui::SetDisplays({main, right, mirror, side});
    DeleteTree(kDigimon);
    m_device.m_strDevicePath = kPath;
  }
  // Undoes what the tests change outside the fixture. It has to happen here because a failed
  // ASSERT leaves a test before its own last lines, and an unreadable system directory would spoil
  // the tests after it.
  void TearDown() override {
    DeleteTree(kDigimon);
    sim::RemoveDisplayLibrary();
    platform::win32::SetSystemDirectoryReadable(true);
  }
  struct CRect4 {
    INT x, y, w, h, orientation;
  };
  // Uses a new window object on each call, so nothing found for an earlier Digimon table carries
  // over. The call is expected to succeed without a mapping too, since the primary screen then
  // serves. Orientation is no output argument and is read from the member.
  CRect4 Rect() {
    CProbe probe(&m_device);
    CRect4 r{};
    EXPECT_TRUE(probe.GetDisplayRect(&r.x, &r.y, &r.w, &r.h));
    r.orientation = probe.m_nOrientation;
    m_monitors = probe.m_nMonitors;
    return r;
  }
  CHidTouch m_device;
  INT m_monitors = 0;
};

TEST_F(MonitorMapping, DisplaysSkipMirrorsAndCountDensely) {
  CProbe probe(&m_device);
  probe.EnumDisplays();
  ASSERT_EQ(probe.m_nMonitors, 3);
  // Position in the list and display number differ: the mirror at index 2 is left out, so the
  // third record belongs to display 3.
  const auto* third = static_cast<CMonitorRecord*>(probe.m_Monitors[2]);
  EXPECT_EQ(third->m_nIndex, 3);
  EXPECT_EQ(third->m_rcMonitor.left, -1024);
  EXPECT_EQ(third->m_dwOrientation, 2u);
  EXPECT_EQ(std::string(third->m_DisplayKey), DisplayKeyOf(3));
}

TEST_F(MonitorMapping, OverATableOfDigimonValues) {
  const std::string right = DisplayKeyOf(1), side = DisplayKeyOf(3);
  ASSERT_FALSE(right.empty());
  // Stops before the last four characters of the instance so that the rows can vary them: 0002 and
  // 9999 both match the controller, while a change further forward, such as 8&FFFF, does not.
  const std::string usb = "\\\\?\\HID#VID_3F7A&PID_C000&Col03#7&2B1E5F0&0&";
  const struct {
    const char* what;
    std::vector<std::vector<std::string>> entries;  // name, monitor id, driver
    INT x, y, w, h, orientation;
  } cases[] = {
      {"no Digimon key: the primary screen and the first display's orientation", {}, 0, 0, 1920, 1080, 0},
      {"the controller's entry", {{usb + "0002#{x}", "EMU0002", right}}, 1920, 0, 1280, 1024, 1},
      {"the instance differs only in its last 4 characters", {{usb + "9999#{x}", "EMU0002", right}}, 1920, 0, 1280, 1024, 1},
      {"another instance", {{"\\\\?\\HID#VID_3F7A&PID_C000&Col03#8&FFFF&0&0002#{x}", "EMU0002", right}}, 0, 0, 1920, 1080, 0},
      {"another product", {{"\\\\?\\HID#VID_3F7A&PID_0001&Col03#7&2B1E5F0&0&0002#{x}", "EMU0002", right}}, 0, 0, 1920, 1080, 0},
      {"no vid and no serial name", {{"\\\\?\\HID#X&PID_C000#7&2B1E5F0&0&0002#{x}", "EMU0002", right}}, 0, 0, 1920, 1080, 0},
      {"an empty Driver value", {{usb + "0002#{x}", "EMU0002", ""}}, 0, 0, 1920, 1080, 0},
      {"a Driver no monitor has", {{usb + "0002#{x}", "EMU0002", "{00000000-0000}\\0009"}}, 0, 0, 1920, 1080, 0},
      {"the first entry that maps wins",
       {{usb + "0002#{a}", "EMU0009", "{00000000-0000}\\0009"}, {usb + "0003#{b}", "EMU0004", side}, {usb + "0004#{c}", "EMU0002", right}},
       -1024, 0, 1024, 768, 2},
      {"a short instance piece is no token", {{"\\\\?\\HID#VID_3F7A&PID_C000#0002#{x}", "EMU0002", right}}, 0, 0, 1920, 1080, 0},
  };
  for (const auto& c : cases) {
    // Only the Digimon values are cleared. Driver values from earlier rows stay, but each entry
    // writes the Driver of its own monitor again, so a row never depends on an older one.
    DeleteTree(kDigimon);
    // Entries are written in table order. In the row with three of them, the first leads to a
    // Driver that no monitor has and is passed over, the second gives the display at -1024, and
    // the third is not used.
    for (const auto& e : c.entries) MapEntry(e[0], e[1], e[2]);
    const CRect4 r = Rect();
    EXPECT_EQ(r.x, c.x) << c.what;
    EXPECT_EQ(r.y, c.y) << c.what;
    EXPECT_EQ(r.w, c.w) << c.what;
    EXPECT_EQ(r.h, c.h) << c.what;
    EXPECT_EQ(r.orientation, c.orientation) << c.what;
  }
}

TEST_F(MonitorMapping, ASerialControllerIsNamedByItsFirstPiece) {
  // This path carries no vid, so its first piece has to identify it. A row of the table above
  // shows the opposite: a HID name without vid maps nothing.
  m_device.m_strDevicePath = "\\\\?\\lanvex#ryx5000&com3#1&79f5d87&0&01#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  MapEntry("\\\\?\\LANVEX#RYX5000&COM3#1&79F5D87&0&01#{x}", "EMU0004", DisplayKeyOf(3));
  EXPECT_EQ(Rect().x, -1024);
}

TEST_F(MonitorMapping, UnterminatedAndOverlongRegistryTextsStayInTheirFields) {
  const std::string right = DisplayKeyOf(1);
  // The 300 letters make the name longer than its field, but they come after the pieces that are
  // compared. Cutting the end off therefore leaves the mapping intact, and x is still 1920.
  const std::string name = "\\\\?\\HID#VID_3F7A&PID_C000&Col03#7&2B1E5F0&0&0002#{" + std::string(300, 'z') + "}";
  SetText(kDigimon, name.c_str(), "\\\\?\\DISPLAY#EMU0002#5&1a2b&0&UID1#{e6f07b5f}", false);
  SetText("SYSTEM\\CurrentControlSet\\Enum\\DISPLAY\\EMU0002\\5&1a2b&0&UID1", "Driver", right, false);
  CProbe probe(&m_device);
  INT x, y, w, h;
  probe.GetDisplayRect(&x, &y, &w, &h);
  ASSERT_EQ(probe.m_DigimonList.GetSize(), 1);
  const auto* entry = static_cast<CDigimonEntry*>(probe.m_DigimonList[0]);
  // A length of one less than the field means that the name was cut to fit and the last byte is
  // still a terminator.
  EXPECT_EQ(strnlen(entry->m_szName, sizeof entry->m_szName), sizeof entry->m_szName - 1);
  EXPECT_EQ(x, 1920);
}

BOOL WINAPI InitOk() { return TRUE; }
BOOL WINAPI InitFails() { return FALSE; }
// State hands out whatever this holds, so a test chooses the library's answer by setting it before
// the call.
DWORD g_state = 3;
int g_stateCalls = 0;
BOOL WINAPI State(DWORD* p) {
  ++g_stateCalls;
  *p = g_state;
  return TRUE;
}
int g_finalized = 0;
void WINAPI Finalize() { ++g_finalized; }

// A VTDisply.dll of the test's own in a folder (empty: the system directory).
void InstallTestLibrary(FARPROC init, FARPROC state, FARPROC finalize, const std::string& folder = "") {
  platform::win32::CLibraryDefinition library;
  library.fileName = sim::DISPLAY_LIBRARY_FILE;
  library.folder = folder.empty() ? platform::win32::SystemFolder() : folder;
  // A null function leaves its export out altogether, which imitates a library that lacks it.
  if (init) library.exports.push_back({1, "S3Dsp_Initialize", init});
  if (state) library.exports.push_back({2, "S3Dsp_GetOrientationState", state});
  if (finalize) library.exports.push_back({3, "S3Dsp_Finalize", finalize});
  // Tests call this several times under one file name and count on the latest registration being
  // the one that is loaded.
  platform::win32::RegisterLibrary(std::move(library));
}

// The exports have different signatures but are stored as one untyped pointer kind, so whoever
// calls one must cast it back to its real type first.
template <typename F>
FARPROC Proc(F f) {
  return reinterpret_cast<FARPROC>(f);
}

TEST_F(MonitorMapping, TheDisplayLibraryOverridesTheOrientationWhenItReportsOne) {
  INT orientation = 9;
  EXPECT_EQ(touchwnd::GetS3Orientation(&orientation), 0) << "no library";
  EXPECT_EQ(orientation, 9);

  InstallTestLibrary(Proc(InitOk), Proc(State), Proc(Finalize));
  // The library's state numbers are not orientations and have to be translated: 3 becomes 2, 16
  // becomes 3 and 19 becomes 1. 0 and 7 both give 0.
  const struct {
    DWORD state;
    INT orientation;
  } states[] = {{3, 2}, {16, 3}, {19, 1}, {0, 0}, {7, 0}};
  g_finalized = 0;
  for (const auto& s : states) {
    g_state = s.state;
    // Set back to 9 on each round so that the result of the row before cannot pass for this one.
    orientation = 9;
    EXPECT_EQ(touchwnd::GetS3Orientation(&orientation), 1);
    EXPECT_EQ(orientation, s.orientation) << s.state;
  }
  // One Finalize for each of the five queries: the library is initialized and released within a
  // single call, not kept open between them.
  EXPECT_EQ(g_finalized, 5);

  // The window keeps its display's orientation when the library says nothing, else takes it.
  g_state = 3;
  CProbe probe(&m_device);
  probe.m_nOrientation = 1;
  probe.TakeLibraryOrientation();
  EXPECT_EQ(probe.m_nOrientation, 2);

  // A failing initialization and missing exports both count as no answer, so the function returns
  // 0 as if there were no library.
  InstallTestLibrary(Proc(InitFails), Proc(State), Proc(Finalize));
  EXPECT_EQ(touchwnd::GetS3Orientation(&orientation), 0);
  InstallTestLibrary(Proc(InitOk), nullptr, nullptr);
  EXPECT_EQ(touchwnd::GetS3Orientation(&orientation), 0);
}

TEST_F(MonitorMapping, TheDisplayLibraryIsLoadedOnlyFromTheSystemDirectory) {
  INT orientation = 9;
  g_state = 19;
  // A library of that name elsewhere (here the program folder) is not taken.
  InstallTestLibrary(Proc(InitOk), Proc(State), Proc(Finalize), platform::win32::ProgramFolder());
  // The counter is global and may have grown in another test, so it is cleared here. A count of 0
  // then shows that the library was not even asked, which the return value alone could not.
  g_stateCalls = 0;
  EXPECT_EQ(touchwnd::GetS3Orientation(&orientation), 0);
  EXPECT_EQ(g_stateCalls, 0);

  // Without the system directory nothing is loaded, not even a library that lies there.
  InstallTestLibrary(Proc(InitOk), Proc(State), Proc(Finalize));
  platform::win32::SetSystemDirectoryReadable(false);
  EXPECT_EQ(touchwnd::GetS3Orientation(&orientation), 0);
  EXPECT_EQ(g_stateCalls, 0);
  EXPECT_EQ(orientation, 9);
  // The same registration works as soon as the directory is readable again, so the refusal above
  // came from the directory and not from the library.
  platform::win32::SetSystemDirectoryReadable(true);
  EXPECT_EQ(touchwnd::GetS3Orientation(&orientation), 1);
  EXPECT_EQ(orientation, 1);
}

// The mapped display keeps orientation 1 from SetUp, while the rows change only display 0. With
// the library installed the result follows display 0 even when another display is mapped: DMDO_270
// gives 3, and DMDO_DEFAULT gives 0 in place of the mapped display's 1.
TEST_F(MonitorMapping, TheWindowsOrientationWithAndWithoutTheMachinesDisplayLibrary) {
  const std::string usb = "\\\\?\\HID#VID_3F7A&PID_C000&Col03#7&2B1E5F0&0&0002#{x}";
  const struct {
    const char* what;
    bool library;
    DWORD primaryOrientation;
    bool mapped;
    INT x, orientation;
  } cases[] = {
      {"no library, mapped: the mapped display's", false, DMDO_180, true, 1920, 1},
      {"no library, unmapped: the first display's", false, DMDO_180, false, 0, 2},
      {"library, mapped: the library's", true, DMDO_270, true, 1920, 3},
      {"library, unmapped: the library's", true, DMDO_90, false, 0, 1},
      {"library reporting normal over a rotated mapped display", true, DMDO_DEFAULT, true, 1920, 0},
  };
  for (const auto& c : cases) {
    auto displays = platform::ui::GetDisplays();
    ASSERT_GE(displays.size(), 2u);
    displays[0].m_orientation = c.primaryOrientation;
    platform::ui::SetDisplays(displays);
    if (c.library)
      sim::InstallDisplayLibrary();
    else
      sim::RemoveDisplayLibrary();
    DeleteTree(kDigimon);
    if (c.mapped) MapEntry(usb, "EMU0002", DisplayKeyOf(1));
    CProbe probe(&m_device);
    INT x, y, w, h;
    probe.GetDisplayRect(&x, &y, &w, &h);
    // Must come after GetDisplayRect, which stores the display's own orientation. The library then
    // overwrites it if it has an answer; the other way round its answer would be lost.
    probe.TakeLibraryOrientation();
    EXPECT_EQ(x, c.x) << c.what;
    EXPECT_EQ(probe.m_nOrientation, c.orientation) << c.what;
  }
}

TEST(LinearizeCorners, SuccessivePointsTooCloseFailAndRotationReorders) {
  CLinearizeWnd wnd(nullptr, nullptr, nullptr, nullptr);
  auto set = [&](std::initializer_list<LINZ_POINT> p) {
    int i = 0;
    for (const auto& q : p) wnd.m_Block.Cal[i++] = q;
  };
  set({{102, 102}, {204, 204}, {1945, 1945}, {102, 1945}});
  // Neighbours need more than 102 units between them in at least one axis. Here both differences
  // are 204 - 102 = 102, just too few. Below, 205 - 102 = 103 in x is enough although y is equal.
  EXPECT_FALSE(wnd.CheckCorners()) << "exactly 102 apart in both axes";
  set({{102, 102}, {205, 102}, {1945, 1945}, {102, 1945}});
  EXPECT_TRUE(wnd.CheckCorners());
  set({{102, 102}, {1945, 102}, {1945, 1945}, {150, 150}});
  EXPECT_TRUE(wnd.CheckCorners()) << "P3 and P0 are not neighbours in the block order";
  // Turning by 2 swaps opposite corners: Cal[0] takes the old Cal[2] with x 1945, and Cal[3] takes
  // the old Cal[1].
  CTouchWnd::RotateCalibrationPoints(&wnd.m_Block, 2);
  EXPECT_EQ(wnd.m_Block.Cal[0].x, 1945);
  EXPECT_EQ(wnd.m_Block.Cal[2].x, 102);
  EXPECT_EQ(wnd.m_Block.Cal[3].x, 1945);
  // A second turn by 2 restores the starting order, so the turn by 1 that follows acts on the
  // original points.
  CTouchWnd::RotateCalibrationPoints(&wnd.m_Block, 2);
  CTouchWnd::RotateCalibrationPoints(&wnd.m_Block, 1);
  EXPECT_FALSE(wnd.CheckCorners()) << "rotated, P3 and P0 become neighbours";
}

TEST(LinearizeCompute, AHalfResolutionShiftKeepsTheTableIn2048Units) {
  // Readings at s = 1 exactly on the doubled targets: no deviation, raw corners kept.
  LONG x[25], y[25];
  for (int g = 0; g < 25; ++g) {
    // g runs row by row: g % 5 is the column and gives x, g / 5 is the row and gives y. The shift
    // doubles the targets to match the last argument of the call below.
    x[g] = g_LinzGrid[g % 5] << 1;
    y[g] = g_LinzGrid[g / 5] << 1;
  }
  LINZ_INFO block{};
  Linearize25_Compute(x, y, &block, 1);
  // Corners stay in the units of the readings, so 102 appears as 204 and 1945 as 3890. Only the
  // deviations are in table units.
  EXPECT_EQ(block.Cal[0].x, 204);
  EXPECT_EQ(block.Cal[2].y, 1945 * 2);
  // The table is indexed column first, the reverse of the row order of g. A deviation of up to 2
  // units is accepted as none.
  for (int g = 0; g < 25; ++g) {
    EXPECT_LE(std::abs(block.Linz[g % 5][g / 5].dx), 2) << g;
    EXPECT_LE(std::abs(block.Linz[g % 5][g / 5].dy), 2) << g;
  }
}

}  // namespace
