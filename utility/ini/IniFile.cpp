#include "utility/ini/IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>

bool ReadMachineTextFile(LPCSTR pszPath, std::string* pText) {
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

std::FILE* OpenMachineTextFile(LPCSTR pszPath) {
  std::string text;
  if (!ReadMachineTextFile(pszPath, &text)) return nullptr;
  std::FILE* pFile = std::tmpfile();
  if (!pFile) return nullptr;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), pFile) != text.size()) {
    std::fclose(pFile);
    return nullptr;
  }
  std::rewind(pFile);
  return pFile;
}

CIniFile::CIniFile(LPCSTR pszPath) : m_pFile(OpenMachineTextFile(pszPath)) {}

CIniFile::~CIniFile() {
  if (m_pFile) std::fclose(m_pFile);
}

void CIniFile::Trim(std::string& str) {
  const size_t end = str.find_last_not_of(' ');
  if (end == std::string::npos) {
    str.clear();
    return;
  }
  str.erase(end + 1);
  str.erase(0, str.find_first_not_of(' '));
}

int CIniFile::ReadLine() {
  m_strLine.clear();
  if (!m_pFile) return 0;
  for (;;) {
    const int c = std::fgetc(m_pFile);
    if (c == EOF) return m_strLine.empty() ? 0 : 1;
    if (c == '\n' || c == '\r') return 1;
    m_strLine.push_back(static_cast<char>(c));
  }
}

int CIniFile::FindSection(LPCSTR pszSection) {
  if (!m_pFile || !pszSection) return 0;
  std::rewind(m_pFile);
  while (ReadLine()) {
    const size_t open = m_strLine.find('[');
    if (open == std::string::npos) continue;
    const size_t close = m_strLine.find(']', open + 1);
    if (close == std::string::npos) continue;  // no header without its closing bracket
    std::string name = m_strLine.substr(open + 1, close - open - 1);
    Trim(name);
    if (strcasecmp(name.c_str(), pszSection) == 0) return 1;
  }
  return 0;
}

int CIniFile::FindKey(LPCSTR pszKey, std::string& strValue) {
  if (!m_pFile || !pszKey) return 0;
  while (ReadLine()) {
    const size_t bracket = m_strLine.find('[');
    const size_t equals = m_strLine.find('=');
    if (bracket != std::string::npos && (equals == std::string::npos || bracket < equals)) return 0;
    if (equals == std::string::npos) continue;
    std::string key = m_strLine.substr(0, equals);
    Trim(key);
    if (strcasecmp(key.c_str(), pszKey) != 0) continue;
    if (equals + 1 == m_strLine.size()) return 0;
    strValue = m_strLine.substr(equals + 1);
    Trim(strValue);
    return 1;
  }
  return 0;
}

void CIniFile::GetString(LPCSTR pszSection, LPCSTR pszKey, std::string& strOut, LPCSTR pszDefault) {
  std::string value;
  if (FindSection(pszSection) && FindKey(pszKey, value)) {
    strOut = value;
  } else {
    strOut = pszDefault ? pszDefault : "";
  }
}

int CIniFile::ToInt(const std::string& str) {
  errno = 0;
  const long long v = std::strtoll(str.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

unsigned CIniFile::ToUInt(const std::string& str) {
  // Magnitude with base detection after the optional blanks and sign, as strtoul reads it.
  size_t i = 0;
  while (i < str.size() && (str[i] == ' ' || (str[i] >= '\t' && str[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < str.size() && (str[i] == '+' || str[i] == '-')) negative = str[i++] == '-';
  errno = 0;
  const std::string rest = str.substr(i);
  if (rest.empty() || rest[0] < '0' || rest[0] > '9') return 0;
  const unsigned long long v = std::strtoull(rest.c_str(), nullptr, 0);
  if (errno == ERANGE || v > UINT_MAX) return UINT_MAX;
  return negative ? static_cast<unsigned>(0u - static_cast<unsigned>(v)) : static_cast<unsigned>(v);
}

void CIniFile::GetInt(LPCSTR pszSection, LPCSTR pszKey, int* pOut, int nDefault) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", nDefault);
  std::string value;
  GetString(pszSection, pszKey, value, text);
  if (pOut) *pOut = ToInt(value);
}

void CIniFile::GetUInt(LPCSTR pszSection, LPCSTR pszKey, unsigned* pOut, unsigned nDefault) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", nDefault);
  std::string value;
  GetString(pszSection, pszKey, value, text);
  if (pOut) *pOut = ToUInt(value);
}
