// Reads a DWORD value of the machine's registry through the Win32 registry API, as a program of
// the machine sees it.
#pragma once

#include <windows.h>

namespace touchtest {

inline bool ReadDword(const char* key, const char* name, DWORD* value) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  DWORD cb = sizeof *value;
  const bool ok = RegQueryValueExA(h, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &cb) == ERROR_SUCCESS;
  RegCloseKey(h);
  return ok;
}

}  // namespace touchtest
