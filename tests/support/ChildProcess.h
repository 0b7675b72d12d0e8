// Helper processes that a test starts from its own executable: a test re-runs the executable with
// "--touchtest-child=<name>", and the test main runs the helper registered under that name
// instead of the tests, exiting with its result. A helper is no test: it is not listed or run
// among them.
#pragma once

namespace touchtest {

using ChildMain = int (*)();
bool RegisterChild(const char* name, ChildMain main);
// The helper named on the command line, or null.
ChildMain ChildFromCommandLine(int argc, char** argv);

}  // namespace touchtest

#define TOUCHTEST_CHILD(name)                                                                   \
  static int name##_Child();                                                                   \
  [[maybe_unused]] static const bool name##_registered = touchtest::RegisterChild(#name, &name##_Child); \
  static int name##_Child()
