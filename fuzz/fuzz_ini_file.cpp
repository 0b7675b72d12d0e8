// Fuzzes the INI reader. The input is split at its first NUL: before it a section and key name
// ("section/key"), after it the file. Lookups must not fail, must give the same answer every
// time (each rescans the file), and a found value is trimmed and lies on one line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utility/ini/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(text, 0, size);
  std::string names = nul ? std::string(text, static_cast<const char*>(nul)) : "TirokaTouchDefault/lLeft";
  const size_t skip = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) + 1 : 0;
  const size_t slash = names.find('/');
  const std::string section = names.substr(0, slash);
  const std::string key = slash == std::string::npos ? "" : names.substr(slash + 1);

  std::string file(text + skip, size - skip);
  std::FILE* stream = fmemopen(file.empty() ? nullptr : file.data(), file.size(), "rb");
  if (!stream && !file.empty()) return 0;
  CIniFile ini(stream);

  std::string first, second;
  ini.GetString(section.c_str(), key.c_str(), first, "\n");
  ini.GetString(section.c_str(), key.c_str(), second, "\n");
  if (first != second) std::abort();
  if (first != "\n") {
    if (!first.empty() && (first.front() == ' ' || first.back() == ' ')) std::abort();
    if (first.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  int n = 0;
  ini.GetInt(section.c_str(), key.c_str(), &n, -7);
  if (first == "\n" ? n != -7 : n != CIniFile::ToInt(first)) std::abort();
  unsigned u = 0;
  ini.GetUInt(section.c_str(), key.c_str(), &u, 7u);
  if (first == "\n" ? u != 7u : u != CIniFile::ToUInt(first)) std::abort();
  return 0;
}
