/*
 * Reads and changes registry values under HKEY_LOCAL_MACHINE and looks up numbers in the utility's
 * ini file. The named getters and setters pair a fixed key with ReadDword or WriteExistingDword,
 * which report 1 for success and 0 for failure and never create a key or value. GetInstallIniInt
 * builds its path from GetInstallPath and falls back to the bare file name.
 */
#include "utility/Registry.h"

#include <cstdio>
#include <cstring>

#include "utility/ini/IniFile.h"

namespace {

const char kUtilityKey[] = "SOFTWARE\\HIDTirokaTouch";
const char kKelvarDefaultKey[] = "SYSTEM\\CurrentControlSet\\Services\\Kelvar\\DeviceDefault";
const char kRavlinKey[] = "SYSTEM\\CurrentControlSet\\services\\ravlin";
const char kDromekKey[] = "SYSTEM\\CurrentControlSet\\services\\dromek";

// A DWORD of an existing key, opened read-only; at most four bytes are read.
int ReadDword(LPCSTR pszKey, LPCSTR pszValue, DWORD* pOut) {
  if (!pOut) return 0;
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return 0;
  // Starts at zero because a value shorter than four bytes fills only the low ones. A longer value
  // fails with ERROR_MORE_DATA, and on any failure *pOut keeps what the caller put there.
  DWORD dwValue = 0;
  DWORD cb = sizeof dwValue;
  const LSTATUS status = RegQueryValueExA(hKey, pszValue, nullptr, nullptr, reinterpret_cast<LPBYTE>(&dwValue), &cb);
  RegCloseKey(hKey);
  if (status != ERROR_SUCCESS) return 0;
  *pOut = dwValue;
  return 1;
}

// Overwrites a DWORD that already exists; a failed write is shown and reported.
int WriteExistingDword(LPCSTR pszKey, LPCSTR pszValue, DWORD dwValue) {
  HKEY hKey = nullptr;
  // Write access under this root normally needs administrator rights. Without them the open fails,
  // and the function returns 0 without showing the message box.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_READ | KEY_WRITE, &hKey) != ERROR_SUCCESS) return 0;
  DWORD cb = 0;
  // Asks only for the size, as a test that the value exists; RegSetValueExA alone would create a
  // missing one.
  if (RegQueryValueExA(hKey, pszValue, nullptr, nullptr, nullptr, &cb) != ERROR_SUCCESS) {
    RegCloseKey(hKey);
    return 0;
  }
  const LSTATUS status =
      RegSetValueExA(hKey, pszValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof dwValue);
  RegCloseKey(hKey);
  if (status != ERROR_SUCCESS) {
    MessageBoxExA(nullptr, "SetRAVlinServicesValue Fail!", "Error!", MB_OK, 0x0409);
    return 0;
  }
  return 1;
}

}  // namespace

int GetInstallPath(LPSTR pszBuffer) {
  if (!pszBuffer) return 0;
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUtilityKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return 0;
  DWORD dwType = 0;
  DWORD cb = 0;
  int ok = 0;
  // The size is checked before the text is read, so an over-long path is refused and not cut
  // short. The caller's buffer must hold INSTALL_PATH_SIZE bytes and is written only on success.
  if (RegQueryValueExA(hKey, "InstallPath", nullptr, &dwType, nullptr, &cb) == ERROR_SUCCESS && dwType == REG_SZ &&
      cb <= INSTALL_PATH_SIZE) {
    char text[INSTALL_PATH_SIZE] = {};
    DWORD cbRead = sizeof text;
    if (RegQueryValueExA(hKey, "InstallPath", nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &cbRead) ==
        ERROR_SUCCESS) {
      // Stored text without room for its terminator counts as missing.
      const size_t n = strnlen(text, sizeof text);
      // 511 characters and a terminator give n = 511 and are copied as 512 bytes. 512 bytes
      // without a zero give n = 512 and are refused.
      if (n < sizeof text) {
        std::memcpy(pszBuffer, text, n + 1);
        ok = 1;
      }
    }
  }
  RegCloseKey(hKey);
  return ok;
}

void GetInstallIniInt(LPCSTR pszSection, LPCSTR pszKey, int* pOut, int nDefault) {
  char folder[INSTALL_PATH_SIZE] = {};
  char path[INSTALL_PATH_SIZE] = {};
  const char* pszPath = "HIDTouch.ini";
  if (GetInstallPath(folder)) {
    const int n = std::snprintf(path, sizeof path, "%s\\HIDTouch.ini", folder);
    // snprintf returns the length the full path needs. The file name adds 13 characters, so a
    // folder of 498 fits with 511, while one of 499 needs 512 and leaves the bare name in use.
    if (n > 0 && n < static_cast<int>(sizeof path)) pszPath = path;
  }
  CIniFile ini(pszPath);
  ini.GetInt(pszSection, pszKey, pOut, nDefault);
}

int ReadKelvarDefaultValue(LPCSTR pszValue, DWORD* pOut) { return ReadDword(kKelvarDefaultKey, pszValue, pOut); }
int GetRavlinServicesValue(LPCSTR pszValue, DWORD* pOut) { return ReadDword(kRavlinKey, pszValue, pOut); }
int GetDromekServicesValue(LPCSTR pszValue, DWORD* pOut) { return ReadDword(kDromekKey, pszValue, pOut); }
int SetRavlinServicesValue(LPCSTR pszValue, DWORD dwValue) { return WriteExistingDword(kRavlinKey, pszValue, dwValue); }
int SetDromekServicesValue(LPCSTR pszValue, DWORD dwValue) { return WriteExistingDword(kDromekKey, pszValue, dwValue); }

// A stored 0 and a missing value look the same to the caller.
DWORD ReadShowAdvance() {
  DWORD v = 0;
  return ReadDword(kUtilityKey, "ShowAdvance", &v) ? v : 0;
}

int DeleteLinearityData(LPCSTR pszName) {
  // An empty name would make RegDeleteValueA delete the key's default value, so it is turned away
  // here.
  if (!pszName || !*pszName) return 0;
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\TabletPC\\LinearityData", 0,
                    KEY_READ | KEY_WRITE, &hKey) != ERROR_SUCCESS)
    return 0;
  const LSTATUS status = RegDeleteValueA(hKey, pszName);
  RegCloseKey(hKey);
  return status == ERROR_SUCCESS ? 1 : 0;
}
