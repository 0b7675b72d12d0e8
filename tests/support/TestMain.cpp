// Test main: each test process runs on a fresh, empty state folder of its own, in it as its current
// directory, and removes it at the end.
#include <cstdlib>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/ChildProcess.h"

namespace touchtest {
namespace {
std::map<std::string, ChildMain>& Children() {
  static std::map<std::string, ChildMain> children;
  return children;
}
}  // namespace

bool RegisterChild(const char* name, ChildMain main) { return Children().emplace(name, main).second; }

ChildMain ChildFromCommandLine(int argc, char** argv) {
  constexpr const char* kFlag = "--touchtest-child=";
  if (argc < 2 || std::strncmp(argv[1], kFlag, std::strlen(kFlag)) != 0) return nullptr;
  const auto it = Children().find(argv[1] + std::strlen(kFlag));
  return it == Children().end() ? nullptr : it->second;
}

}  // namespace touchtest

int main(int argc, char** argv) {
  // A helper process of a test: it runs on the state folder the test handed it.
  if (const touchtest::ChildMain child = touchtest::ChildFromCommandLine(argc, argv)) return child();
  // A test that starts a second program of the same machine shares its state folder with it.
  if (const char* inherit = std::getenv("TOUCHTEST_SHARE_STATE"); inherit && *inherit == '1') {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  std::string templ = (std::filesystem::temp_directory_path() / "touchtest-XXXXXX").string();
  char* dir = ::mkdtemp(templ.data());
  if (!dir) return 2;
  ::setenv("TOUCHSIM_STATE", dir, 1);
  // Relative paths (a program's files where no current directory is set) land in the folder too,
  // not in the directory that every test process shares with the others running beside it.
  if (::chdir(dir) != 0) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
