// Test main: each test process runs on a fresh, empty state folder of its own, removed at the end.
#include <cstdlib>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  // A test that starts a second program of the same machine shares its state folder with it.
  if (const char* inherit = std::getenv("TOUCHTEST_SHARE_STATE"); inherit && *inherit == '1') {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  std::string templ = (std::filesystem::temp_directory_path() / "touchtest-XXXXXX").string();
  char* dir = ::mkdtemp(templ.data());
  if (!dir) return 2;
  ::setenv("TOUCHSIM_STATE", dir, 1);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
