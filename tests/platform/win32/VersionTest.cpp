// GetVersionExA: the machine's Windows version, the caller's record size checked.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/win32/Version.h"

namespace {

TEST(GetVersionEx, ReportsTheMachinesVersionToARecordOfFullSize) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));

  platform::win32::SetOsVersion(10, 0, 19045);
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwBuildNumber, 19045u);
  platform::win32::SetOsVersion(6, 1, 7601);

  // A record whose size is not stated is refused, not filled.
  OSVERSIONINFOA unsized{};
  EXPECT_FALSE(GetVersionExA(&unsized));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(unsized.dwMajorVersion, 0u);
  EXPECT_FALSE(GetVersionExA(nullptr));
}

}  // namespace
