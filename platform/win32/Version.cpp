#include "platform/win32/Version.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<DWORD> g_major{6};
std::atomic<DWORD> g_minor{1};
std::atomic<DWORD> g_build{7601};

}  // namespace

namespace platform::win32 {

void SetOsVersion(DWORD dwMajor, DWORD dwMinor, DWORD dwBuild) {
  g_major = dwMajor;
  g_minor = dwMinor;
  g_build = dwBuild;
}

}  // namespace platform::win32

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  // The caller states the size of its record; a smaller one is refused as on the platform.
  if (!lpVersionInformation || lpVersionInformation->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  lpVersionInformation->dwMajorVersion = g_major;
  lpVersionInformation->dwMinorVersion = g_minor;
  lpVersionInformation->dwBuildNumber = g_build;
  lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(lpVersionInformation->szCSDVersion, 0, sizeof lpVersionInformation->szCSDVersion);
  return TRUE;
}
