// The Windows version the machine reports through GetVersionExA: 6.1 (build 7601) unless a test
// sets another.
#pragma once

#include <windows.h>

namespace platform::win32 {

void SetOsVersion(DWORD dwMajor, DWORD dwMinor, DWORD dwBuild);

}  // namespace platform::win32
