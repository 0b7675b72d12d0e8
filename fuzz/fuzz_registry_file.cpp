// Fuzzes the registry file parser. Whatever it accepts must write back out and read in again to
// the same text: the store never loses or changes a value through its own file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/win32/RegistryStore.h"

using platform::registry::CRegistryFileError;
using platform::registry::CRegistryTree;
using platform::registry::FormatRegistryText;
using platform::registry::ParseRegistryText;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CRegistryTree tree;
  CRegistryFileError error;
  if (!ParseRegistryText(text, "registry.txt", &tree, &error)) {
    if (error.m_line == 0 || error.m_problem.empty()) std::abort();
    return 0;
  }
  std::string written = FormatRegistryText(tree);
  CRegistryTree again;
  if (!ParseRegistryText(written, "registry.txt", &again, &error)) {
    std::fprintf(stderr, "written file does not parse: %s\n", error.Message().c_str());
    std::abort();
  }
  if (FormatRegistryText(again) != written) std::abort();
  return 0;
}
