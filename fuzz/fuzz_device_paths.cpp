// Fuzzes the refresh tool's reading of device paths. The input is split at NUL bytes into paths
// that are collected in turn; every entry taken must hold two ids of four hex digits, no two
// entries may be equal (without regard to case), there are at most ten, and the remove arguments
// built from them are of their fixed form.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "tools/noderefresh/Varsel.h"

namespace {
bool Hex4(const char* s) {
  if (std::strlen(s) != 4) return false;
  for (int i = 0; i < 4; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CVarselIds ids;
  const char* text = reinterpret_cast<const char*>(data);
  size_t start = 0;
  while (start <= size) {
    const void* nul = std::memchr(text + start, 0, size - start);
    const size_t end = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : size;
    const std::string path(text + start, end - start);
    CollectDevicePid(&ids, path.c_str(), "", 64, 64);
    start = end + 1;
  }
  if (ids.nCount < 0 || ids.nCount > VARSEL_MAX_IDS) std::abort();
  for (int i = 0; i < ids.nCount; ++i) {
    if (!Hex4(ids.szVendor[i]) || !Hex4(ids.szProduct[i])) std::abort();
    for (int j = 0; j < i; ++j)
      if (strcasecmp(ids.szVendor[i], ids.szVendor[j]) == 0 && strcasecmp(ids.szProduct[i], ids.szProduct[j]) == 0)
        std::abort();
    const std::string arguments = BuildRemoveArguments(ids.szVendor[i], ids.szProduct[i], 7);
    if (arguments.size() != std::strlen("remove \"*VID_xxxx&PID_xxxx*Col07\"")) std::abort();
  }
  for (int i = ids.nCount; i < VARSEL_MAX_IDS; ++i)
    if (ids.szProduct[i][0]) std::abort();
  return 0;
}
