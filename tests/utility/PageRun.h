// What the tests of the utility's pages share: a message pump for the test's thread, which is
// the pages' user-interface thread, the message boxes shown so far, and the linearity values of
// the pen and touch settings that a finished calibration deletes.
#pragma once

#include <hidsdi.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/ui/MessageBoxes.h"
#include "win32/winbase.h"
#include "win32/winreg.h"
#include "win32/winuser.h"

namespace utiltest {

// Pumps this thread's messages until `done` or `maxMs` of real time. `keep`, when given, sees
// each message before it is dispatched; a message it returns true for is not dispatched (the test
// took it).
inline bool PumpUntil(const std::function<bool()>& done, int maxMs,
                      const std::function<bool(const MSG&)>& keep = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  const UINT_PTR tick = ::SetTimer(nullptr, 0, 50, nullptr);
  MSG msg;
  bool ok = false;
  while (std::chrono::steady_clock::now() < deadline) {
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (keep && keep(msg)) continue;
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

// Whether a message box with exactly this text was shown.
inline bool BoxShown(const std::string& text) {
  for (const auto& r : platform::ui::MessageBoxRecords())
    if (r.m_text == text) return true;
  return false;
}

// Whether a message box whose text holds `part` was shown.
inline bool BoxShownContaining(const std::string& part) {
  for (const auto& r : platform::ui::MessageBoxRecords())
    if (r.m_text.find(part) != std::string::npos) return true;
  return false;
}

inline const char kLinearityKey[] = "SYSTEM\\CurrentControlSet\\Control\\TabletPC\\LinearityData";

// Stores a linearity value under `name`, as the pen and touch settings keep one per controller.
inline bool SetLinearityValue(const std::string& name) {
  HKEY h = nullptr;
  if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kLinearityKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const BYTE data[4] = {1, 2, 3, 4};
  const bool ok = ::RegSetValueExA(h, name.c_str(), 0, REG_BINARY, data, sizeof data) == ERROR_SUCCESS;
  ::RegCloseKey(h);
  return ok;
}

// The product string that the HID class reports for a collection (the name of its linearity
// value), read whole; empty when it cannot be read.
inline std::string HidProductOf(const std::string& collectionPath) {
  HANDLE h = ::CreateFileA(collectionPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE || !h) return std::string();
  WCHAR wide[128] = {};
  std::string text;
  if (::HidD_GetProductString(h, wide, sizeof wide - sizeof(WCHAR)))
    for (size_t i = 0; i < 127 && wide[i]; ++i) text += static_cast<char>(wide[i]);
  ::CloseHandle(h);
  return text;
}

inline bool HasLinearityValue(const std::string& name) {
  HKEY h = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLinearityKey, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  const bool found = ::RegQueryValueExA(h, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  ::RegCloseKey(h);
  return found;
}

}  // namespace utiltest
