// The monitor that Windows' pen and touch settings assign to a controller: the usable display
// adapters with their first monitors, the values of the Digimon key, and the match of a
// controller's device path against them.
#include "touchcore/wndcommon/MonitorMapping.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace touchwnd {

namespace {

constexpr DWORD kRegBufferSize = 16383;

// Copies text into a fixed field, always terminated.
void CopyField(char* pField, size_t nSize, const char* pszText, size_t nLength) {
  // The field must hold at least one byte, since nSize - 1 would wrap at 0. A 64-byte field takes
  // at most 63 characters.
  const size_t n = std::min(nLength, nSize - 1);
  std::memcpy(pField, pszText, n);
  pField[n] = 0;
}

// Keeps empty pieces and returns at least one piece, so callers may read index 0 unchecked: "a##b"
// split at '#' gives "a", "" and "b".
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return pieces;
    start = at + 1;
  }
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void EnumDisplayRecords(CPtrArray& monitors, INT* pCount) {
  *pCount = 0;
  for (DWORD i = 0;; ++i) {
    DISPLAY_DEVICEA adapter{};
    adapter.cb = sizeof adapter;
    if (!::EnumDisplayDevicesA(nullptr, i, &adapter, 0)) break;
    if (adapter.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
    DISPLAY_DEVICEA monitor{};
    monitor.cb = sizeof monitor;
    char key[64] = {};
    // Only the adapter's first monitor is asked. Its key is kept from the opening brace on, the
    // class GUID and instance number that FindMappedMonitor looks for in a Driver value. Without a
    // monitor the key stays empty, and the record is listed but never matched.
    if (::EnumDisplayDevicesA(adapter.DeviceName, 0, &monitor, 0)) {
      monitor.DeviceKey[sizeof monitor.DeviceKey - 1] = 0;
      if (const char* brace = std::strchr(monitor.DeviceKey, '{')) CopyField(key, sizeof key, brace, std::strlen(brace));
    }
    DEVMODEA mode{};
    mode.dmSize = 156;
    if (!::EnumDisplaySettingsA(adapter.DeviceName, ENUM_CURRENT_SETTINGS, &mode)) continue;
    auto* pRecord = new CMonitorRecord;
    pRecord->m_dwStateFlags = adapter.StateFlags;
    // The position is in desktop coordinates and may be negative: a 1920 wide screen at x -1920
    // spans -1920 to 0.
    pRecord->m_rcMonitor = RECT{mode.dmPosition.x, mode.dmPosition.y,
                                static_cast<LONG>(mode.dmPosition.x + static_cast<LONG>(mode.dmPelsWidth)),
                                static_cast<LONG>(mode.dmPosition.y + static_cast<LONG>(mode.dmPelsHeight))};
    pRecord->m_rcWork = pRecord->m_rcMonitor;
    adapter.DeviceName[sizeof adapter.DeviceName - 1] = 0;
    adapter.DeviceString[sizeof adapter.DeviceString - 1] = 0;
    pRecord->m_strDevice = adapter.DeviceName;
    pRecord->m_strDescription = adapter.DeviceString;
    pRecord->m_dwOrientation = mode.dmDisplayOrientation;
    std::memcpy(pRecord->m_DisplayKey, key, sizeof key);
    // Counted only here, after the skips, so that the indexes run without gaps.
    pRecord->m_nIndex = ++*pCount;
    monitors.Add(pRecord);
  }
}

void ReadDigimonEntries(HKEY hKey, CPtrArray& entries) {
  DWORD dwValues = 0;
  if (::RegQueryInfoKeyA(hKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &dwValues, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
    return;
  // One byte more than the size passed to the registry calls, so a terminator fits even after a
  // full read.
  std::vector<char> name(kRegBufferSize + 1), data(kRegBufferSize + 1);
  for (DWORD i = 0; i < dwValues; ++i) {
    // Set again for each value, because the call overwrites it with the length of the name it
    // found.
    DWORD cchName = kRegBufferSize;
    if (::RegEnumValueA(hKey, i, name.data(), &cchName, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
    name[std::min<DWORD>(cchName, kRegBufferSize)] = 0;
    DWORD cbData = kRegBufferSize;
    // Cleared so that a short value is not followed by the rest of a longer one read before it.
    std::fill(data.begin(), data.end(), 0);
    if (::RegQueryValueExA(hKey, name.data(), nullptr, nullptr, reinterpret_cast<LPBYTE>(data.data()), &cbData) !=
        ERROR_SUCCESS) {
      // The failed call may have changed the size, so it is restored before the single retry.
      cbData = kRegBufferSize;
      if (::RegQueryValueExA(hKey, name.data(), nullptr, nullptr, reinterpret_cast<LPBYTE>(data.data()), &cbData) !=
          ERROR_SUCCESS)
        continue;
    }
    // Registry strings need not be terminated: both fields are cut and terminated.
    auto* pEntry = new CDigimonEntry;
    CopyField(pEntry->m_szName, sizeof pEntry->m_szName, name.data(), strnlen(name.data(), kRegBufferSize));
    CopyField(pEntry->m_szData, sizeof pEntry->m_szData, data.data(),
              strnlen(data.data(), std::min<DWORD>(cbData, kRegBufferSize)));
    entries.Add(pEntry);
  }
}

CMonitorRecord* FindMappedMonitor(const CPtrArray& monitors, CPtrArray& entries, const std::string& path) {
  HKEY hKey = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Wisp\\Pen\\Digimon", 0, KEY_READ | KEY_WOW64_64KEY,
                      &hKey) != ERROR_SUCCESS)
    return nullptr;
  // The entries stay in the caller's list whether or not a monitor is found; DeleteRecords frees
  // them.
  ReadDigimonEntries(hKey, entries);
  ::RegCloseKey(hKey);
  for (INT_PTR e = 0; e < entries.GetSize(); ++e) {
    const auto* pEntry = static_cast<CDigimonEntry*>(entries[e]);
    const std::string n = Lower(pEntry->m_szName);
    bool bSerial = false;
    // The tokens are taken from "vid" on, whatever stands before it; a name without it must
    // contain "ryx5000" to be considered.
    size_t at = n.find("vid");
    if (at == std::string::npos) {
      at = n.find("ryx5000");
      if (at == std::string::npos) continue;
      bSerial = true;
    }
    const auto amp = Split(n.substr(at), '&');
    // For "vid_1234&pid_5678&col01#7&1a2b&0&0000#..." the product is "pid_5678" and the instance
    // is "7&1a2b&0&", the piece after the first '#' without its last four characters. The other
    // name form uses its first '&' piece as the product.
    const std::string product = (bSerial ? amp[0] : (amp.size() > 1 ? amp[1] : std::string())).substr(0, 31);
    const auto hash = Split(n.substr(at), '#');
    std::string instance = hash.size() > 1 ? hash[1] : std::string();
    instance = instance.size() > 4 ? instance.substr(0, instance.size() - 4).substr(0, 31) : std::string();
    // Empty tokens would match every path.
    if (product.empty() || instance.empty()) continue;
    // Both tokens are lower case and the search is case-sensitive, so `path` has to be passed in
    // lower case to match.
    if (path.find(product) == std::string::npos || path.find(instance) == std::string::npos) continue;
    const auto data = Split(pEntry->m_szData, '#');
    std::string key = "SYSTEM\\CurrentControlSet\\Enum\\DISPLAY";
    // Data of the form "\\?\DISPLAY#ABC1234#5&1a2b#..." leads to the key
    // ...\Enum\DISPLAY\ABC1234\5&1a2b, whose Driver value names the monitor's class key.
    if (data.size() > 1) key += "\\" + data[1];
    if (data.size() > 2) key += "\\" + data[2];
    HKEY hDisplay = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &hDisplay) != ERROR_SUCCESS)
      continue;
    std::vector<char> driver(kRegBufferSize + 1, 0);
    DWORD cb = kRegBufferSize;
    if (::RegQueryValueExA(hDisplay, "Driver", nullptr, nullptr, reinterpret_cast<LPBYTE>(driver.data()), &cb) !=
        ERROR_SUCCESS) {
      cb = kRegBufferSize;
      if (::RegQueryValueExA(hDisplay, "Driver", nullptr, nullptr, reinterpret_cast<LPBYTE>(driver.data()), &cb) !=
          ERROR_SUCCESS)
        driver[0] = 0;
    }
    ::RegCloseKey(hDisplay);
    driver[std::min<DWORD>(cb, kRegBufferSize)] = 0;
    if (driver[0] == 0) continue;
    for (INT_PTR m = 0; m < monitors.GetSize(); ++m) {
      auto* pMonitor = static_cast<CMonitorRecord*>(monitors[m]);
      // An empty key is passed over because strstr finds an empty string in any text, which would
      // map the controller to the first such monitor.
      if (pMonitor->m_DisplayKey[0] != 0 && std::strstr(driver.data(), pMonitor->m_DisplayKey)) {
        return pMonitor;
      }
    }
  }
  return nullptr;
}


// The arrays hold untyped pointers, so each list needs its own cast for the right destructor to
// run. A monitor returned by FindMappedMonitor belongs to the first list and is gone after this
// call.
void DeleteRecords(CPtrArray& monitors, CPtrArray& entries) {
  for (INT_PTR i = 0; i < monitors.GetSize(); ++i) delete static_cast<CMonitorRecord*>(monitors[i]);
  for (INT_PTR i = 0; i < entries.GetSize(); ++i) delete static_cast<CDigimonEntry*>(entries[i]);
  monitors.RemoveAll();
  entries.RemoveAll();
}

}  // namespace touchwnd
