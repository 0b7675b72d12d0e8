// The person's script reader: times that no wait can last, and files that are no script, are
// refused with their line or path; a long line is cut in the message.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/StateFolder.h"
#include "sim/runner/UiScript.h"

namespace {

TEST(UiScript, TimesThatNoWaitCanLastAreRefusedWithTheirLine) {
  const char* const kBad[] = {"wait Touch inf",  "wait Touch nan", "gone Touch 1e300", "click OK -1",
                              "sleep inf",       "sleep nan",      "sleep 1e300",      "sleep -5",
                              "expect-box x 1e5"};
  for (const char* line : kBad) {
    sim::CUiScript script;
    std::string error;
    EXPECT_FALSE(script.Parse(std::string("# a script\n") + line + "\n", &error)) << line;
    EXPECT_EQ(error.rfind("line 2: expected ", 0), 0u) << line << ": " << error;
  }
  sim::CUiScript script;
  std::string error;
  // The accepted side of the limits: a zero sleep is valid, and so is a whole day, 86400, as a
  // timeout for gone.
  EXPECT_TRUE(script.Parse("wait Touch 2.5\nsleep 0\nsleep 250\ngone Touch 86400\n", &error)) << error;
}

TEST(UiScript, ALongLineIsCutInTheMessage) {
  sim::CUiScript script;
  std::string error;
  // "bogus " is 6 characters and 1 << 20 is 1048576, so the message must report 1048582 while
  // staying under 200 characters itself.
  EXPECT_FALSE(script.Parse("sleep 1\nbogus " + std::string(1 << 20, 'x') + "\n", &error));
  EXPECT_EQ(error.rfind("line 2: unknown command: bogus xxx", 0), 0u) << error.substr(0, 200);
  EXPECT_LT(error.size(), 200u);
  EXPECT_NE(error.find("(1048582 characters)"), std::string::npos) << error.substr(0, 200);
}

TEST(UiScript, OnlyARegularFileOfBoundedSizeIsAScript) {
  const auto folder = platform::StateFolder() / "ui-scripts";
  std::filesystem::create_directories(folder / "a-folder");
  const auto fifo = folder / "a-fifo";
  // A run that stopped early can leave the FIFO behind, and mkfifo fails on a name that exists.
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto big = folder / "big.txt";
  // One byte over the limit of 1048576, so the boundary itself is tested.
  std::ofstream(big) << std::string((1 << 20) + 1, '#');
  const struct {
    std::filesystem::path path;
    const char* says;
  } cases[] = {{folder / "a-folder", "is a folder, not a UI script"},
               {fifo, "is not a regular file"},
               {"/dev/zero", "is not a regular file"},
               {big, "is larger than 1048576 bytes"},
               {folder / "missing.txt", "cannot open"}};
  // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero has no end. A
  // loader that read before checking the file type would hang on these cases instead of failing.
  for (const auto& c : cases) {
    sim::CUiScript script;
    std::string error;
    EXPECT_FALSE(script.Load(c.path.string(), &error)) << c.path;
    EXPECT_EQ(error.rfind(c.path.string() + ": cannot be read: " + c.says, 0), 0u) << error;
  }
  std::filesystem::remove(fifo);
}

}  // namespace
