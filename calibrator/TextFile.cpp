#include "calibrator/TextFile.h"

namespace sorvane {

bool ReadTextFile(LPCSTR pszPath, std::string* pText) {
  pText->clear();
  if (!pszPath || !*pszPath) return false;
  HANDLE hFile = ::CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD dwRead = 0;
  while (::ReadFile(hFile, buffer, sizeof buffer, &dwRead, nullptr) && dwRead > 0) pText->append(buffer, dwRead);
  ::CloseHandle(hFile);
  return true;
}

std::FILE* OpenTextFile(LPCSTR pszPath) {
  std::string text;
  if (!ReadTextFile(pszPath, &text)) return nullptr;
  std::FILE* pFile = std::tmpfile();
  if (!pFile) return nullptr;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), pFile) != text.size()) {
    std::fclose(pFile);
    return nullptr;
  }
  std::rewind(pFile);
  return pFile;
}

}  // namespace sorvane
