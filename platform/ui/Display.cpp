// Monitors, display devices and display settings from the registered displays; system metrics,
// system parameters and device capabilities that depend on them.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/Boot.h"
#include "platform/ui/Displays.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/UiState.h"
#include "win32/winreg.h"

namespace {

using Lock = std::lock_guard<std::mutex>;
using platform::ui::CDisplayConfig;
using platform::ui::CSettingChange;

// Device setup class of monitors. Complete puts it into the made-up monitor ids and driver keys of
// displays registered without their own.
constexpr const char* kMonitorClass = "{4d36e96e-e325-11ce-bfc1-08002be10318}";
// Device setup class of display adapters, used in the same way for adapter keys.
constexpr const char* kDisplayClass = "{4d36e968-e325-11ce-bfc1-08002be10318}";
// Start of the range that HandleOf counts up from. It keeps even the first handle well away from
// null: generation 1, index 0 gives 0x60000 + 0x100 + 0 = 0x60100.
constexpr ULONG_PTR kMonitorHandleBase = 0x60000;

// The initial values double as the reset state: ResetSystemParameters assigns a fresh CSettings,
// so changing a default here changes both the start and the reset.
struct CSettings {
  UINT m_doubleClickTime = 500;
  int m_doubleClickWidth = 4;
  int m_doubleClickHeight = 4;
  // Copied as one block of three ints by SPI_GETMOUSE and SPI_SETMOUSE, so the caller's buffer
  // must hold three ints in this order.
  int m_mouse[3] = {6, 10, 1};
  int m_mouseSpeed = 10;
  bool m_swapButtons = false;
};

// m_lock guards all the other fields. It is not recursive, and helpers such as Displays, HandleOf
// and IndexOf take it themselves, so they must not be called while it is held. Functions copy what
// they need, release the lock and work on the copy.
struct CDisplayState {
  std::mutex m_lock;
  // Empty until SetDisplays runs or Displays fills in the default. Complete returns at least one
  // entry, so the list does not become empty again.
  std::vector<CDisplayConfig> m_displays;
  // Part of each monitor handle. SetDisplays raises it, which is what makes handles of the
  // previous list fail in IndexOf.
  ULONG_PTR m_generation = 1;
  // Answers by metric index that win over whatever GetSystemMetrics would work out.
  std::map<int, int> m_metricOverrides;
  CSettings m_settings;
  std::vector<CSettingChange> m_changes;
  bool m_failSettings = false;  // failure knob: every SPI_SET* fails
};

// The state is allocated once and not destroyed, so code that still runs during process exit can
// use it.
CDisplayState& DisplayState() {
  static CDisplayState* state = new CDisplayState;
  return *state;
}

// The settings that SystemParametersInfo keeps in the user's registry with SPIF_UPDATEINIFILE, as
// the platform does: decimal texts under HKEY_CURRENT_USER\Control Panel\Mouse, read back when the
// machine's settings are first used (at each boot).
constexpr const char* kMouseKey = "Control Panel\\Mouse";
// Ties an SPI_SET* action to the name of its registry value.
struct CStoredSetting {
  UINT m_action;
  const char* m_name;
};
// Shared by loading and saving, so a setting added here is handled both ways, provided
// ApplySetting knows its action. An action missing from the table, such as SPI_SETMOUSE, changes
// memory only.
constexpr CStoredSetting kStoredSettings[] = {
    {SPI_SETDOUBLECLICKTIME, "DoubleClickSpeed"}, {SPI_SETDOUBLECLKWIDTH, "DoubleClickWidth"},
    {SPI_SETDOUBLECLKHEIGHT, "DoubleClickHeight"}, {SPI_SETMOUSEBUTTONSWAP, "SwapMouseButtons"},
    {SPI_SETMOUSESPEED, "MouseSensitivity"},
};

// The result points into the constant table and stays valid; null means that the action has no
// registry value.
const CStoredSetting* StoredSetting(UINT action) {
  for (const CStoredSetting& stored : kStoredSettings)
    if (stored.m_action == action) return &stored;
  return nullptr;
}

// Sets one scalar setting; false for a value the setting does not take.
bool ApplySetting(CSettings& s, UINT action, UINT value) {
  // Values from callers and values read from the registry both pass through here, so the same
  // limits hold for both. The caller must hold the state lock.
  switch (action) {
    case SPI_SETDOUBLECLKWIDTH: s.m_doubleClickWidth = static_cast<int>(value); return true;
    case SPI_SETDOUBLECLKHEIGHT: s.m_doubleClickHeight = static_cast<int>(value); return true;
    // Zero selects the default of 500 instead of failing.
    case SPI_SETDOUBLECLICKTIME: s.m_doubleClickTime = value ? value : 500; return true;
    case SPI_SETMOUSEBUTTONSWAP: s.m_swapButtons = value != 0; return true;
    case SPI_SETMOUSESPEED:
      // Speeds run from 1 to 20. For 0 or 21 the old speed stays and the caller sees a failure.
      if (value < 1 || value > 20) return false;
      s.m_mouseSpeed = static_cast<int>(value);
      return true;
    // An unknown action ends here, which is how SystemParametersInfoA comes to reject actions it
    // does not support.
    default: return false;
  }
}

// Runs its body once per process, and a second thread waits until the first has finished. Call it
// before taking the state lock, because the body takes that lock for each value it applies.
void LoadStoredSettingsOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Registry calls may change the last error. It is put back at the end so that a plain query
    // such as GetSystemMetrics leaves the caller's value alone.
    const DWORD savedError = ::GetLastError();
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, kMouseKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      for (const CStoredSetting& stored : kStoredSettings) {
        char text[16] = {};
        // One byte less than the buffer is offered, so the zero-filled last byte ends the text
        // even if the stored data has no terminator. The longest valid number, 4294967295, needs
        // 11 bytes with its terminator and fits.
        DWORD type = 0, size = sizeof text - 1;
        if (::RegQueryValueExA(key, stored.m_name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
                ERROR_SUCCESS ||
            type != REG_SZ)
          continue;
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 10);
        // The first test catches a text without digits, the second one with something after them,
        // such as "10x", and the third a number too large for a UINT.
        if (end == text || *end != '\0' || value > 0xFFFFFFFFul) continue;  // not a number: the default stays
        CDisplayState& state = DisplayState();
        Lock lock(state.m_lock);
        // The result is ignored on purpose: a stored speed of 50 is refused by ApplySetting and
        // the default of 10 remains.
        ApplySetting(state.m_settings, stored.m_action, static_cast<UINT>(value));
      }
      ::RegCloseKey(key);
    }
    ::SetLastError(savedError);
  });
}

// Creates the key when it does not exist yet. SystemParametersInfoA calls this after releasing the
// state lock, so no registry work happens under it.
bool StoreSetting(const CStoredSetting& stored, UINT value) {
  HKEY key = nullptr;
  if (::RegCreateKeyExA(HKEY_CURRENT_USER, kMouseKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  // Written in the decimal form that LoadStoredSettingsOnce parses. The size passed below counts
  // the terminator, so 500 is stored as 4 bytes.
  const std::string text = std::to_string(value);
  const LSTATUS status = ::RegSetValueExA(key, stored.m_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                          static_cast<DWORD>(text.size() + 1));
  ::RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// Turns a caller's list into one the other functions can rely on: at least one entry, at most one
// primary, names, ids and keys filled in, and sizes of at least 1. If no display is attached and
// non-mirroring, no entry is primary.
std::vector<CDisplayConfig> Complete(std::vector<CDisplayConfig> displays) {
  if (displays.empty()) {
    CDisplayConfig primary;
    primary.m_primary = true;
    displays.push_back(primary);
  }
  bool primary = false;
  for (CDisplayConfig& d : displays) {
    // The first usable display marked primary keeps its mark. Later marks are cleared, and so is
    // the mark of a detached or mirroring display, since neither shows a monitor.
    d.m_primary = d.m_primary && !primary && d.m_attached && !d.m_mirroring;
    primary = primary || d.m_primary;
  }
  // No mark survived, so the first usable display takes the role.
  if (!primary)
    for (CDisplayConfig& d : displays)
      if (d.m_attached && !d.m_mirroring) {
        d.m_primary = true;
        break;
      }
  for (size_t i = 0; i < displays.size(); ++i) {
    CDisplayConfig& d = displays[i];
    char text[160];
    if (d.m_deviceName.empty()) {
      // Device names count from 1 while list positions, and the keys below, count from 0: the
      // first entry becomes \\.\DISPLAY1 with a key ending in \0000.
      std::snprintf(text, sizeof(text), "\\\\.\\DISPLAY%zu", i + 1);
      d.m_deviceName = text;
    }
    if (d.m_adapterKey.empty()) {
      std::snprintf(text, sizeof(text),
                    "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\%s\\%04zu",
                    kDisplayClass, i);
      d.m_adapterKey = text;
    }
    if (d.m_monitorId.empty()) {
      std::snprintf(text, sizeof(text), "MONITOR\\EMU%04zu\\%s\\%04zu", i + 1, kMonitorClass, i);
      d.m_monitorId = text;
    }
    if (d.m_monitorKey.empty()) {
      std::snprintf(text, sizeof(text),
                    "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\%s\\%04zu",
                    kMonitorClass, i);
      d.m_monitorKey = text;
    }
    // Limits each side to 1 through 65536, so a monitor rectangle has an area even when the caller
    // passed zero or a negative size.
    d.m_width = std::clamp(d.m_width, 1, 1 << 16);
    d.m_height = std::clamp(d.m_height, 1, 1 << 16);
    // Keeps the value within the four orientations 0 to 3; 5 becomes 1, for instance.
    d.m_orientation = d.m_orientation & 3;
  }
  return displays;
}

// The displays, booting the machine first so that it can register its own.
std::vector<CDisplayConfig> Displays() {
  // Has to come before the lock: a boot that registers displays does so through SetDisplays, which
  // takes the same mutex.
  platform::EnsureMachineBooted();
  CDisplayState& state = DisplayState();
  Lock lock(state.m_lock);
  if (state.m_displays.empty()) state.m_displays = Complete({});
  // Returns a copy, so callers can walk the list without the lock and a later SetDisplays does not
  // disturb them.
  return state.m_displays;
}

// The same condition that Complete sets for a primary display, so an entry marked primary also
// counts as a monitor.
bool IsMonitor(const CDisplayConfig& d) { return d.m_attached && !d.m_mirroring; }

// Right and bottom are exclusive: a display at x 1920 that is 1920 wide covers 1920 to 3839 and
// has right 3840.
RECT MonitorRect(const CDisplayConfig& d) {
  return RECT{d.m_x, d.m_y, d.m_x + d.m_width, d.m_y + d.m_height};
}

// A work area without positive width and height, such as the default of four zeros, stands for the
// whole monitor.
RECT WorkRect(const CDisplayConfig& d) {
  const RECT& w = d.m_workArea;
  return (w.right > w.left && w.bottom > w.top) ? w : MonitorRect(d);
}

// Handles name a position in the display list of one generation of SetDisplays.
HMONITOR HandleOf(size_t index) {
  // Each generation has a block of 0x100 values. Index 1 in generation 2 gives 0x60000 + 0x200 + 1
  // = 0x60201.
  CDisplayState& state = DisplayState();
  Lock lock(state.m_lock);
  return reinterpret_cast<HMONITOR>(kMonitorHandleBase + state.m_generation * 0x100 + index);
}

// Reverses HandleOf for the current generation and writes the index only on success. The list
// passed in should be a fresh copy from Displays, as the position is checked against it.
bool IndexOf(HMONITOR monitor, const std::vector<CDisplayConfig>& displays, size_t* index) {
  CDisplayState& state = DisplayState();
  ULONG_PTR generation;
  {
    Lock lock(state.m_lock);
    generation = state.m_generation;
  }
  const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(monitor);
  // Rejects null and handles of earlier generations, and keeps the unsigned subtraction below from
  // wrapping. With generation 2 the block starts at 0x60200, so the old handle 0x60100 fails here.
  if (value < kMonitorHandleBase + generation * 0x100) return false;
  const ULONG_PTR i = value - kMonitorHandleBase - generation * 0x100;
  if (i >= displays.size() || !IsMonitor(displays[i])) return false;
  *index = i;
  return true;
}

// The + 1 is there because right and bottom are exclusive. Against a monitor covering 0 to 1920, a
// point at x 1919 has gap 0 and one at x 1920 has gap 1. Comparing squares gives the same order as
// comparing distances, without a root.
int64_t DistanceSquared(const RECT& a, const RECT& b) {
  // Gap between two rectangles along each axis (0 when they overlap on it).
  const int64_t dx = std::max<int64_t>({0, int64_t{a.left} - b.right + 1, int64_t{b.left} - a.right + 1});
  const int64_t dy = std::max<int64_t>({0, int64_t{a.top} - b.bottom + 1, int64_t{b.top} - a.bottom + 1});
  return dx * dx + dy * dy;
}

// Picks the monitor with the largest overlap. The flags matter only when nothing overlaps: nearest
// monitor, primary monitor, or null.
HMONITOR MonitorFromScreenRect(const RECT& rect, DWORD flags) {
  const std::vector<CDisplayConfig> displays = Displays();
  int64_t bestArea = 0;
  // The list size serves as "none found".
  size_t best = displays.size();
  for (size_t i = 0; i < displays.size(); ++i) {
    if (!IsMonitor(displays[i])) continue;
    const RECT m = MonitorRect(displays[i]);
    const int64_t w = std::min<int64_t>(m.right, rect.right) - std::max<int64_t>(m.left, rect.left);
    const int64_t h = std::min<int64_t>(m.bottom, rect.bottom) - std::max<int64_t>(m.top, rect.top);
    // Both sides are tested because two negative ones would multiply to a positive area. The
    // strict comparison lets the earlier entry win a tie, as for a window lying half on each of
    // two monitors.
    if (w > 0 && h > 0 && w * h > bestArea) {
      bestArea = w * h;
      best = i;
    }
  }
  if (best < displays.size()) return HandleOf(best);
  if (flags == MONITOR_DEFAULTTONEAREST) {
    int64_t bestDistance = INT64_MAX;
    for (size_t i = 0; i < displays.size(); ++i) {
      if (!IsMonitor(displays[i])) continue;
      const int64_t d = DistanceSquared(MonitorRect(displays[i]), rect);
      if (d < bestDistance) {
        bestDistance = d;
        best = i;
      }
    }
    return best < displays.size() ? HandleOf(best) : nullptr;
  }
  if (flags == MONITOR_DEFAULTTOPRIMARY)
    for (size_t i = 0; i < displays.size(); ++i)
      if (displays[i].m_primary) return HandleOf(i);
  return nullptr;
}

// The result points into the list passed in, so that list must outlive it. When no entry is marked
// primary, the first one stands in, which means the result may be a detached display.
const CDisplayConfig* PrimaryOf(const std::vector<CDisplayConfig>& displays) {
  for (const CDisplayConfig& d : displays)
    if (d.m_primary) return &d;
  return displays.empty() ? nullptr : &displays.front();
}

// Cuts the text to size - 1 characters and ends it with a terminator, so size must be at least 1.
void CopyText(char* to, size_t size, const std::string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

bool SameName(LPCSTR a, const std::string& b) {
  return platform::ui::LowerAscii(a) == platform::ui::LowerAscii(b);
}

}  // namespace

namespace platform::ui {

// The list is completed before the lock is taken. List and generation then change together under
// it, so new handles belong to the new list.
void SetDisplays(std::vector<CDisplayConfig> displays) {
  std::vector<CDisplayConfig> complete = Complete(std::move(displays));
  CDisplayState& state = DisplayState();
  Lock lock(state.m_lock);
  state.m_displays = std::move(complete);
  ++state.m_generation;
}

std::vector<CDisplayConfig> GetDisplays() { return Displays(); }

// Works for any index, including ones GetSystemMetrics would answer with 0. With clear set, value
// is ignored.
void SetSystemMetricOverride(int index, int value, bool clear) {
  CDisplayState& state = DisplayState();
  Lock lock(state.m_lock);
  if (clear)
    state.m_metricOverrides.erase(index);
  else
    state.m_metricOverrides[index] = value;
}

std::vector<CSettingChange> SettingChanges() {
  CDisplayState& state = DisplayState();
  Lock lock(state.m_lock);
  return state.m_changes;
}

// Affects memory only: registry values, metric overrides and the display list stay as they are.
void ResetSystemParameters() {
  CDisplayState& state = DisplayState();
  Lock lock(state.m_lock);
  state.m_settings = CSettings{};
  state.m_changes.clear();
  state.m_failSettings = false;
}

void FailSystemParameterChanges(bool fail) {
  CDisplayState& state = DisplayState();
  Lock lock(state.m_lock);
  state.m_failSettings = fail;
}

}  // namespace platform::ui

// Works out all rectangles first and runs the callback afterwards with no lock held, so the
// callback may itself call display functions such as GetMonitorInfoA.
BOOL WINAPI EnumDisplayMonitors(HDC hdc, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum,
                                LPARAM dwData) {
  if (!lpfnEnum) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<CDisplayConfig> displays = Displays();
  // With a DC, only the part of the screen the DC's window covers counts, in DC coordinates.
  POINT offset{0, 0};
  // Without a DC window the area spans the whole coordinate range, so each monitor passes the test
  // below.
  RECT area{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  if (hdc) {
    HWND window = WindowFromDC(hdc);
    if (window) {
      GetWindowRect(window, &area);
      offset = {area.left, area.top};
    }
  }
  if (lprcClip) {
    // The clip arrives in DC coordinates and is moved to screen coordinates: with the window at
    // (100, 50), a clip of (0, 0, 10, 10) becomes (100, 50, 110, 60). A copy is moved because the
    // caller's rectangle is const.
    RECT clip = *lprcClip;
    OffsetRect(&clip, offset.x, offset.y);
    IntersectRect(&area, &area, &clip);
  }
  std::vector<std::pair<HMONITOR, RECT>> visits;
  for (size_t i = 0; i < displays.size(); ++i) {
    if (!IsMonitor(displays[i])) continue;
    RECT m = MonitorRect(displays[i]), r;
    if (!IntersectRect(&r, &m, &area)) continue;
    // Back to DC coordinates, which is what the callback expects when a DC was given. Without one
    // the offset is zero.
    OffsetRect(&r, -offset.x, -offset.y);
    visits.emplace_back(HandleOf(i), r);
  }
  for (auto& [monitor, rect] : visits)
    if (!lpfnEnum(monitor, hdc, &rect, dwData)) break;
  return TRUE;
}

// A point is a rectangle of one pixel, so x 1920 belongs to the monitor that starts there and not
// to the one whose right edge is 1920.
HMONITOR WINAPI MonitorFromPoint(POINT pt, DWORD dwFlags) {
  return MonitorFromScreenRect(RECT{pt.x, pt.y, pt.x + 1, pt.y + 1}, dwFlags);
}

HMONITOR WINAPI MonitorFromRect(LPCRECT lprc, DWORD dwFlags) {
  if (!lprc) return nullptr;
  RECT r = *lprc;
  // An empty rectangle counts as its top-left point.
  if (r.right <= r.left) r.right = r.left + 1;
  if (r.bottom <= r.top) r.bottom = r.top + 1;
  return MonitorFromScreenRect(r, dwFlags);
}

// If the window has no readable rectangle, the pixel at the origin is looked up instead, with the
// primary display as fallback, unless the caller asked for null.
HMONITOR WINAPI MonitorFromWindow(HWND hwnd, DWORD dwFlags) {
  RECT rect;
  if (!GetWindowRect(hwnd, &rect))
    return dwFlags == MONITOR_DEFAULTTONULL ? nullptr
                                            : MonitorFromScreenRect({0, 0, 1, 1}, MONITOR_DEFAULTTOPRIMARY);
  return MonitorFromRect(&rect, dwFlags);
}

BOOL WINAPI GetMonitorInfoA(HMONITOR hMonitor, LPMONITORINFO lpmi) {
  // The size field tells which of the two records the caller passed; any other size is refused
  // before anything is written.
  if (!lpmi || (lpmi->cbSize != sizeof(MONITORINFO) && lpmi->cbSize != sizeof(MONITORINFOEXA))) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<CDisplayConfig> displays = Displays();
  size_t index;
  if (!IndexOf(hMonitor, displays, &index)) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const CDisplayConfig& d = displays[index];
  lpmi->rcMonitor = MonitorRect(d);
  lpmi->rcWork = WorkRect(d);
  lpmi->dwFlags = d.m_primary ? MONITORINFOF_PRIMARY : 0;
  // Only the larger record has room for the device name.
  if (lpmi->cbSize == sizeof(MONITORINFOEXA))
    CopyText(reinterpret_cast<MONITORINFOEXA*>(lpmi)->szDevice, CCHDEVICENAME, d.m_deviceName);
  return TRUE;
}

// Without a device name: the adapters by index. With an adapter's name: its monitor (index 0).
BOOL WINAPI EnumDisplayDevicesA(LPCSTR lpDevice, DWORD iDevNum, PDISPLAY_DEVICEA lpDisplayDevice,
                                DWORD) {
  // The smallest accepted record ends just before DeviceID, so callers with the short form of the
  // structure are served too.
  constexpr DWORD kMinimum = offsetof(DISPLAY_DEVICEA, DeviceID);
  if (!lpDisplayDevice || lpDisplayDevice->cb < kMinimum) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<CDisplayConfig> displays = Displays();
  DISPLAY_DEVICEA out{};
  if (!lpDevice) {
    // Past the last adapter the call fails without setting an error, which ends a caller's loop
    // over the indices.
    if (iDevNum >= displays.size()) return FALSE;
    const CDisplayConfig& d = displays[iDevNum];
    CopyText(out.DeviceName, sizeof(out.DeviceName), d.m_deviceName);
    CopyText(out.DeviceString, sizeof(out.DeviceString), d.m_adapterString);
    CopyText(out.DeviceID, sizeof(out.DeviceID), d.m_adapterId);
    CopyText(out.DeviceKey, sizeof(out.DeviceKey), d.m_adapterKey);
    if (d.m_attached && !d.m_mirroring) out.StateFlags |= DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    if (d.m_primary) out.StateFlags |= DISPLAY_DEVICE_PRIMARY_DEVICE;
    if (d.m_mirroring) out.StateFlags |= DISPLAY_DEVICE_MIRRORING_DRIVER;
  } else {
    const CDisplayConfig* adapter = nullptr;
    for (const CDisplayConfig& d : displays)
      if (SameName(lpDevice, d.m_deviceName)) adapter = &d;
    // Each adapter has a single monitor, and a mirroring one has none.
    if (!adapter || adapter->m_mirroring || iDevNum != 0) return FALSE;
    CopyText(out.DeviceName, sizeof(out.DeviceName), adapter->m_deviceName + "\\Monitor0");
    CopyText(out.DeviceString, sizeof(out.DeviceString), adapter->m_monitorString);
    CopyText(out.DeviceID, sizeof(out.DeviceID), adapter->m_monitorId);
    CopyText(out.DeviceKey, sizeof(out.DeviceKey), adapter->m_monitorKey);
    out.StateFlags = DISPLAY_DEVICE_ATTACHED | (adapter->m_attached ? DISPLAY_DEVICE_ACTIVE : 0);
  }
  // Only what the caller's record has room for.
  const DWORD size = std::min<DWORD>(lpDisplayDevice->cb, sizeof(DISPLAY_DEVICEA));
  // Starts after the leading cb field, so the caller's size stays as it was. A short record gets
  // just its leading fields.
  std::memcpy(reinterpret_cast<BYTE*>(lpDisplayDevice) + sizeof(DWORD),
              reinterpret_cast<const BYTE*>(&out) + sizeof(DWORD), size - sizeof(DWORD));
  return TRUE;
}

// The current (and only) mode of a display: ENUM_CURRENT_SETTINGS, ENUM_REGISTRY_SETTINGS or
// mode 0. A null name is the primary display.
BOOL WINAPI EnumDisplaySettingsA(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA* lpDevMode) {
  if (!lpDevMode) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<CDisplayConfig> displays = Displays();
  const CDisplayConfig* display = nullptr;
  if (!lpszDeviceName) {
    display = PrimaryOf(displays);
  } else {
    for (const CDisplayConfig& d : displays)
      if (SameName(lpszDeviceName, d.m_deviceName)) display = &d;
  }
  // A detached or mirroring display has no current mode, and mode numbers from 1 up do not exist,
  // which ends a caller's loop over the modes.
  if (!display || !display->m_attached || display->m_mirroring ||
      (iModeNum != ENUM_CURRENT_SETTINGS && iModeNum != ENUM_REGISTRY_SETTINGS && iModeNum != 0)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Both sizes are saved because the record is cleared next. They are put back afterwards, with a
  // dmSize of zero replaced by the full size.
  const WORD size = lpDevMode->dmSize;
  const WORD extra = lpDevMode->dmDriverExtra;
  *lpDevMode = DEVMODEA{};
  CopyText(reinterpret_cast<char*>(lpDevMode->dmDeviceName), CCHDEVICENAME, display->m_adapterString);
  lpDevMode->dmSpecVersion = 0x0401;
  lpDevMode->dmSize = size ? size : sizeof(DEVMODEA);
  lpDevMode->dmDriverExtra = extra;
  lpDevMode->dmFields = DM_POSITION | DM_DISPLAYORIENTATION | DM_BITSPERPEL | DM_PELSWIDTH |
                        DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
  lpDevMode->dmPosition = {display->m_x, display->m_y};
  lpDevMode->dmDisplayOrientation = display->m_orientation;
  lpDevMode->dmLogPixels = 96;
  lpDevMode->dmBitsPerPel = display->m_bitsPerPel;
  lpDevMode->dmPelsWidth = static_cast<DWORD>(display->m_width);
  lpDevMode->dmPelsHeight = static_cast<DWORD>(display->m_height);
  lpDevMode->dmDisplayFrequency = display->m_frequency;
  return TRUE;
}

int WINAPI GetSystemMetrics(int nIndex) {
  // This call and Displays both take the state lock, so they come before it is taken below.
  LoadStoredSettingsOnce();
  const std::vector<CDisplayConfig> displays = Displays();
  CSettings settings;
  {
    CDisplayState& state = DisplayState();
    Lock lock(state.m_lock);
    auto it = state.m_metricOverrides.find(nIndex);
    // An override wins over everything, including the fixed values further down.
    if (it != state.m_metricOverrides.end()) return it->second;
    settings = state.m_settings;
  }
  const CDisplayConfig* primary = PrimaryOf(displays);
  RECT virtualScreen{0, 0, 0, 0};
  int monitors = 0;
  for (const CDisplayConfig& d : displays) {
    if (!IsMonitor(d)) continue;
    RECT m = MonitorRect(d);
    // The virtual screen is the box around all monitors. With one at 0 to 1920 and another at
    // -1280 to 0, its left is -1280 and its width 3200.
    if (monitors++ == 0)
      virtualScreen = m;
    else
      UnionRect(&virtualScreen, &virtualScreen, &m);
  }
  switch (nIndex) {
    case SM_CXSCREEN: return primary ? primary->m_width : 0;
    case SM_CYSCREEN: return primary ? primary->m_height : 0;
    case SM_CXFULLSCREEN: return primary ? WorkRect(*primary).right - WorkRect(*primary).left : 0;
    case SM_CYFULLSCREEN:
      // The 23 matches the caption height reported for SM_CYCAPTION: a 1080-pixel display without
      // a separate work area gives 1057.
      return primary ? WorkRect(*primary).bottom - WorkRect(*primary).top - 23 : 0;
    case SM_XVIRTUALSCREEN: return virtualScreen.left;
    case SM_YVIRTUALSCREEN: return virtualScreen.top;
    case SM_CXVIRTUALSCREEN: return virtualScreen.right - virtualScreen.left;
    case SM_CYVIRTUALSCREEN: return virtualScreen.bottom - virtualScreen.top;
    case SM_CMONITORS: return monitors;
    case SM_SAMEDISPLAYFORMAT: return 1;
    case SM_CXDOUBLECLK: return settings.m_doubleClickWidth;
    case SM_CYDOUBLECLK: return settings.m_doubleClickHeight;
    case SM_SWAPBUTTON: return settings.m_swapButtons ? 1 : 0;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 17;
    case SM_CYCAPTION: return 23;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CYMENU: return 20;
    case SM_MOUSEPRESENT: return 1;
    case SM_CXMIN: return 136;
    case SM_CYMIN: return 39;
    case SM_CXDRAG:
    case SM_CYDRAG: return 4;
    default: return 0;
  }
}

// Reads are answered first, then changes are applied and recorded under the lock. Saving to the
// registry and telling the windows follow after the lock is released.
BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni) {
  // Handled ahead of the lock because the work area comes from Displays, which takes it.
  if (uiAction == SPI_GETWORKAREA) {
    if (!pvParam) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const std::vector<CDisplayConfig> displays = Displays();
    const CDisplayConfig* primary = PrimaryOf(displays);
    *static_cast<RECT*>(pvParam) = primary ? WorkRect(*primary) : RECT{0, 0, 0, 0};
    return TRUE;
  }
  LoadStoredSettingsOnce();
  // The value that is applied, listed and saved. It is uiParam, except for the mouse speed, which
  // replaces it below.
  UINT recorded = uiParam;
  {
    CDisplayState& state = DisplayState();
    Lock lock(state.m_lock);
    CSettings& s = state.m_settings;
    switch (uiAction) {
      case SPI_GETMOUSE:
        if (!pvParam) {
          ::SetLastError(ERROR_INVALID_PARAMETER);
          return FALSE;
        }
        std::memcpy(pvParam, s.m_mouse, sizeof(s.m_mouse));
        return TRUE;
      case SPI_GETMOUSESPEED:
        if (!pvParam) {
          ::SetLastError(ERROR_INVALID_PARAMETER);
          return FALSE;
        }
        *static_cast<int*>(pvParam) = s.m_mouseSpeed;
        return TRUE;
      default:
        break;
    }
    // Placed after the reads, so the failure knob blocks changes but not queries.
    if (state.m_failSettings) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    switch (uiAction) {
      case SPI_SETMOUSE:
        if (!pvParam) {
          ::SetLastError(ERROR_INVALID_PARAMETER);
          return FALSE;
        }
        std::memcpy(s.m_mouse, pvParam, sizeof(s.m_mouse));
        break;
      case SPI_SETMOUSESPEED:
        // For this action the pointer itself carries the number. Capping it keeps a 64-bit value
        // such as 0x10000000A from being cut down to a valid 10; it becomes 0xFFFFFFFF, which
        // ApplySetting refuses.
        recorded = static_cast<UINT>(std::min<ULONG_PTR>(reinterpret_cast<ULONG_PTR>(pvParam), 0xFFFFFFFFu));
        [[fallthrough]];
      default:
        if (!ApplySetting(s, uiAction, recorded)) {
          ::SetLastError(ERROR_INVALID_PARAMETER);
          return FALSE;
        }
        break;
    }
    // Reached only by accepted changes. It comes before the registry write, so a change whose
    // write fails is still in effect and still listed.
    state.m_changes.push_back(CSettingChange{uiAction, recorded, fWinIni});
  }
  // Kept for the next boots; a profile that cannot be written fails the call, as on the platform.
  if (fWinIni & SPIF_UPDATEINIFILE) {
    if (const CStoredSetting* stored = StoredSetting(uiAction); stored && !StoreSetting(*stored, recorded)) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  // Every top-level window learns of the change (posted: a thread that is not pumping must not
  // block the caller).
  if (fWinIni & SPIF_SENDWININICHANGE) PostMessageA(HWND_BROADCAST, WM_SETTINGCHANGE, uiAction, 0);
  return TRUE;
}

UINT WINAPI GetDoubleClickTime() {
  LoadStoredSettingsOnce();
  CDisplayState& state = DisplayState();
  Lock lock(state.m_lock);
  return state.m_settings.m_doubleClickTime;
}

// Goes through SystemParametersInfoA so that the change is listed and obeys the failure knob. With
// no flags it is neither saved nor broadcast, and an interval of 0 means 500.
BOOL WINAPI SetDoubleClickTime(UINT uInterval) {
  return SystemParametersInfoA(SPI_SETDOUBLECLICKTIME, uInterval, nullptr, 0);
}

// The DC is only checked for existence; the answers describe the primary display, also for a
// memory DC. The GDI lock is released before Displays is called, so the two locks are not held
// together.
int WINAPI GetDeviceCaps(HDC hdc, int index) {
  {
    platform::ui::CGdiState& gdi = platform::ui::GdiState();
    Lock lock(gdi.m_lock);
    if (!gdi.DcLocked(hdc)) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
  }
  const std::vector<CDisplayConfig> displays = Displays();
  const CDisplayConfig* primary = PrimaryOf(displays);
  const int width = primary ? primary->m_width : 0, height = primary ? primary->m_height : 0;
  switch (index) {
    case HORZRES:
    case DESKTOPHORZRES: return width;
    case VERTRES:
    case DESKTOPVERTRES: return height;
    // Millimetres at 96 dots per inch: pixels x 25.4 / 96, written in integers as 254 / 960. A
    // width of 1920 gives 508, and a height of 1080 gives 285 after rounding down.
    case HORZSIZE: return static_cast<int>(width * 254 / 960);
    case VERTSIZE: return static_cast<int>(height * 254 / 960);
    case BITSPIXEL: return primary ? static_cast<int>(primary->m_bitsPerPel) : 32;
    case PLANES: return 1;
    // The platform's answer for devices with more than 8 bits per pixel.
    case NUMCOLORS: return -1;
    case RASTERCAPS: return RC_BITBLT | RC_STRETCHBLT;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case VREFRESH: return primary ? static_cast<int>(primary->m_frequency) : 60;
    default: return 0;
  }
}
