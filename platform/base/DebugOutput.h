// Captured debugger output: what OutputDebugString (and later DbgPrint) writes. Tests read it;
// TOUCHSIM_DEBUG_ECHO=1 also echoes it to stderr.
#pragma once

#include <string>

namespace platform {

class CDebugOutput {
 public:
  static void Write(const char* text);
  // Everything written since the last Take (or the start), and clears it.
  static std::string Take();
  static std::string Peek();
};

}  // namespace platform
