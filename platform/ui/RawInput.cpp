// Raw input: registrations per process, WM_INPUT posted to their target windows, and the records
// and device names behind GetRawInputData and GetRawInputDeviceInfoA.
#include "platform/ui/RawInput.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ui/UiState.h"

namespace platform::ui {
namespace {

// One record is kept for each window that receives a report, because header.wParam inside the
// bytes differs by target. The handle is the value that travels in the lParam of WM_INPUT.
struct CRawRecord {
  HRAWINPUT handle;
  std::vector<BYTE> bytes;  // a RAWINPUT of header.dwSize bytes
};

// The lock guards all the members. deviceHandles and deviceNames mirror each other and must be
// filled together, so that a handle given out in a record can be turned back into its path.
struct CRawInputState {
  std::mutex lock;
  std::map<DWORD, std::vector<RAWINPUTDEVICE>> registrations;  // by process id
  std::map<std::string, HANDLE> deviceHandles;                  // by device path
  std::map<HANDLE, std::string> deviceNames;
  std::map<std::string, USHORT> mouseButtons;                   // last buttons of each mouse
  std::deque<CRawRecord> records;
  ULONG_PTR nextRecord = 0x00A00001;
  ULONG_PTR nextDevice = 0x00B00001;
};

// The state is allocated once and not deleted, so threads still delivering input while the process
// shuts down do not meet a destroyed mutex or map.
CRawInputState& State() {
  static auto* state = new CRawInputState;
  return *state;
}

// The caller holds s.lock. A path keeps the handle it got first; new paths count up in steps of 4,
// so the first gets 0x00B00001 and the second 0x00B00005.
HANDLE DeviceHandleLocked(CRawInputState& s, const std::string& path) {
  auto it = s.deviceHandles.find(path);
  if (it != s.deviceHandles.end()) return it->second;
  HANDLE h = reinterpret_cast<HANDLE>(s.nextDevice);
  s.nextDevice += 4;
  s.deviceHandles[path] = h;
  s.deviceNames[h] = path;
  return h;
}

bool Matches(const RAWINPUTDEVICE& r, USHORT usagePage, USHORT usage) {
  if (r.usUsagePage != usagePage) return false;
  return (r.dwFlags & RIDEV_PAGEONLY) == RIDEV_PAGEONLY ? true : r.usUsage == usage;
}

// The mouse record of a 6-byte mouse report: [id, buttons (bit 0 left, bit 1 right), x, y].
std::vector<BYTE> MouseRecord(CRawInputState& s, const std::string& path, HANDLE device, const uint8_t* report,
                              size_t length) {
  // The vector starts out zeroed, so fields not set below, such as the position of a short report,
  // read as 0. The size ends with the mouse member, not with the whole union of RAWINPUT.
  std::vector<BYTE> bytes(offsetof(RAWINPUT, data) + sizeof(RAWMOUSE));
  auto* raw = reinterpret_cast<RAWINPUT*>(bytes.data());
  raw->header.dwType = RIM_TYPEMOUSE;
  raw->header.dwSize = static_cast<DWORD>(bytes.size());
  raw->header.hDevice = device;
  RAWMOUSE& m = raw->data.mouse;
  m.usFlags = MOUSE_MOVE_ABSOLUTE;
  // A report of a single byte counts as no buttons held, so it releases buttons that were down
  // before.
  const USHORT buttons = length > 1 ? static_cast<USHORT>(report[1] & 0x03) : 0;
  // Raw input reports button changes, not states, so each path needs its last state; a new path
  // starts at 0. For example, previous 1 and buttons 2 give left up and right down in the same
  // record. The stored value may be overwritten only after the four comparisons.
  USHORT& previous = s.mouseButtons[path];
  USHORT flags = 0;
  if ((buttons & 1) && !(previous & 1)) flags |= RI_MOUSE_LEFT_BUTTON_DOWN;
  if (!(buttons & 1) && (previous & 1)) flags |= RI_MOUSE_LEFT_BUTTON_UP;
  if ((buttons & 2) && !(previous & 2)) flags |= RI_MOUSE_RIGHT_BUTTON_DOWN;
  if (!(buttons & 2) && (previous & 2)) flags |= RI_MOUSE_RIGHT_BUTTON_UP;
  previous = buttons;
  m.u.s.usButtonFlags = flags;
  m.ulRawButtons = buttons;
  // Coordinates are 16-bit with the low byte first: report[2] = 0x34 and report[3] = 0x12 give x =
  // 0x1234 = 4660. The result lies between 0 and 65535.
  if (length >= 6) {
    m.lLastX = report[2] | (report[3] << 8);
    m.lLastY = report[4] | (report[5] << 8);
  }
  return bytes;
}

std::vector<BYTE> HidRecord(HANDLE device, const uint8_t* report, size_t length) {
  // bRawData is the variable tail of RAWHID, so the size is counted up to its offset plus the real
  // report length. The report is copied whole, including its first byte.
  std::vector<BYTE> bytes(offsetof(RAWINPUT, data) + offsetof(RAWHID, bRawData) + length);
  auto* raw = reinterpret_cast<RAWINPUT*>(bytes.data());
  raw->header.dwType = RIM_TYPEHID;
  raw->header.dwSize = static_cast<DWORD>(bytes.size());
  raw->header.hDevice = device;
  raw->data.hid.dwSizeHid = static_cast<DWORD>(length);
  raw->data.hid.dwCount = 1;
  std::memcpy(bytes.data() + offsetof(RAWINPUT, data) + offsetof(RAWHID, bRawData), report, length);
  return bytes;
}

}  // namespace

// Targets are collected and the record is built under the raw-input lock, the foreground window is
// then read under the UI lock, and posting happens with neither held. The two locks are not nested
// here, so this function imposes no order between them.
void DeliverRawInput(USHORT usagePage, USHORT usage, const std::string& devicePath, const uint8_t* report,
                     size_t length) {
  if (!report || length == 0) return;
  // Pointer and mouse collections are read by the mouse class: raw input gives them as mouse
  // records to the registrations for the mouse.
  const bool mouse = usagePage == 0x01 && (usage == 0x01 || usage == 0x02);
  if (mouse) usage = 0x02;
  struct CTarget {
    HWND hwnd;
    WPARAM code;
  };
  std::vector<CTarget> targets;
  std::vector<BYTE> bytes;
  CRawInputState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    for (const auto& [process, list] : s.registrations)
      for (const auto& r : list)
        if (Matches(r, usagePage, usage)) {
          targets.push_back({r.hwndTarget, (r.dwFlags & RIDEV_INPUTSINK) ? WPARAM(RIM_INPUTSINK) : WPARAM(RIM_INPUT)});
          // A process gets a report once, even if a page-wide and an exact registration both
          // match; the one earlier in its list decides the target.
          break;
        }
    // Without a matching registration no device handle is made and the remembered mouse buttons
    // stay as they were.
    if (targets.empty()) return;
    HANDLE device = DeviceHandleLocked(s, devicePath);
    bytes = mouse ? MouseRecord(s, devicePath, device, report, length) : HidRecord(device, report, length);
  }
  HWND foreground = nullptr;
  {
    CUiState& ui = UiState();
    std::lock_guard lock(ui.m_lock);
    foreground = ui.m_foreground;
  }
  for (const CTarget& t : targets) {
    // Without RIDEV_INPUTSINK a window receives input only while it is in the foreground.
    if (!t.hwnd || (t.code == RIM_INPUT && t.hwnd != foreground)) continue;
    HRAWINPUT handle;
    {
      // The record must be stored before the message is posted, since the receiving thread may ask
      // for it at once.
      std::lock_guard<std::mutex> guard(s.lock);
      handle = reinterpret_cast<HRAWINPUT>(s.nextRecord);
      s.nextRecord += 4;
      auto record = bytes;
      reinterpret_cast<RAWINPUT*>(record.data())->header.wParam = t.code;
      // Reading a record does not remove it; this limit does. With 4096 kept, the next one pushes
      // out the oldest, whose handle then fails with ERROR_INVALID_HANDLE.
      s.records.push_back({handle, std::move(record)});
      while (s.records.size() > kRawInputRecordLimit) s.records.pop_front();
    }
    ::PostMessageA(t.hwnd, WM_INPUT, t.code, reinterpret_cast<LPARAM>(handle));
  }
}

}  // namespace platform::ui

using namespace platform::ui;

// The whole array is checked before any of it is applied, so a bad entry leaves the existing
// registrations unchanged. Entries then apply in order: of two for the same usage in one call, the
// later wins.
BOOL WINAPI RegisterRawInputDevices(PCRAWINPUTDEVICE pRawInputDevices, UINT uiNumDevices, UINT cbSize) {
  if (!pRawInputDevices || uiNumDevices == 0 || cbSize != sizeof(RAWINPUTDEVICE)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (UINT i = 0; i < uiNumDevices; ++i) {
    const RAWINPUTDEVICE& r = pRawInputDevices[i];
    // A sink needs a target window; a removal must not name one.
    if (((r.dwFlags & RIDEV_INPUTSINK) && !::IsWindow(r.hwndTarget)) || ((r.dwFlags & RIDEV_REMOVE) && r.hwndTarget)) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  const DWORD process = ::GetCurrentProcessId();
  CRawInputState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  auto& list = s.registrations[process];
  for (UINT i = 0; i < uiNumDevices; ++i) {
    const RAWINPUTDEVICE& r = pRawInputDevices[i];
    // One registration per usage and process: a new one replaces the old.
    std::erase_if(list, [&](const RAWINPUTDEVICE& e) { return e.usUsagePage == r.usUsagePage && e.usUsage == r.usUsage; });
    // Removing a usage that was not registered changes nothing and still succeeds.
    if (!(r.dwFlags & RIDEV_REMOVE)) list.push_back(r);
  }
  return TRUE;
}

// Callers usually ask twice: with a null pData they get the size through pcbSize and a return of
// 0, then with a buffer they get the bytes and their count. Failure is UINT(-1), so 0 is not an
// error.
UINT WINAPI GetRawInputData(HRAWINPUT hRawInput, UINT uiCommand, LPVOID pData, PUINT pcbSize, UINT cbSizeHeader) {
  const UINT failed = static_cast<UINT>(-1);
  if (!pcbSize || cbSizeHeader != sizeof(RAWINPUTHEADER) || (uiCommand != RID_INPUT && uiCommand != RID_HEADER)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return failed;
  }
  CRawInputState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  for (const auto& record : s.records) {
    if (record.handle != hRawInput) continue;
    const UINT size = uiCommand == RID_HEADER ? static_cast<UINT>(sizeof(RAWINPUTHEADER))
                                              : static_cast<UINT>(record.bytes.size());
    if (!pData) {
      *pcbSize = size;
      return 0;
    }
    if (*pcbSize < size) {
      ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return failed;
    }
    // The header is the first member of RAWINPUT, so the same copy serves both commands;
    // RID_HEADER just stops earlier.
    std::memcpy(pData, record.bytes.data(), size);
    return size;
  }
  ::SetLastError(ERROR_INVALID_HANDLE);
  return failed;
}

// Resolves the hDevice of a record header to its device path. Sizes count characters including the
// terminator, so a path of 10 characters needs 11.
UINT WINAPI GetRawInputDeviceInfoA(HANDLE hDevice, UINT uiCommand, LPVOID pData, PUINT pcbSize) {
  const UINT failed = static_cast<UINT>(-1);
  if (!pcbSize || uiCommand != RIDI_DEVICENAME) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return failed;
  }
  CRawInputState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.deviceNames.find(hDevice);
  if (it == s.deviceNames.end()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return failed;
  }
  const UINT chars = static_cast<UINT>(it->second.size() + 1);  // with the terminating zero
  if (!pData) {
    *pcbSize = chars;
    return 0;
  }
  // The needed count is written back here, so the caller can enlarge the buffer and retry.
  if (*pcbSize < chars) {
    *pcbSize = chars;
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return failed;
  }
  std::memcpy(pData, it->second.c_str(), chars);
  return chars;
}
