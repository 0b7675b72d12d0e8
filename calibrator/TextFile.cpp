/*
 * Reads a whole file by its Win32 path and hands it on as a string or as a rewound temporary
 * stream.
 */
#include "calibrator/TextFile.h"

#include "utility/ini/IniFile.h"

namespace sorvane {

bool ReadTextFile(LPCSTR pszPath, std::string* pText) { return CIniFile::ReadTextFile(pszPath, pText) != FALSE; }

std::FILE* OpenTextFile(LPCSTR pszPath) {
  std::string text;
  if (!ReadTextFile(pszPath, &text)) return nullptr;
  std::FILE* pFile = std::tmpfile();
  if (!pFile) return nullptr;
  // An empty file skips the write and still yields a valid, empty stream.
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), pFile) != text.size()) {
    std::fclose(pFile);
    return nullptr;
  }
  std::rewind(pFile);
  return pFile;
}

}  // namespace sorvane
