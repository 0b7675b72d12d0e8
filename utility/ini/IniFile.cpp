/*
 * Loads a whole INI text into a list of lines and answers lookups by walking that list. Both
 * constructors end in SetText or leave the list empty, in which case every lookup gives its
 * default. FindSection rewinds the shared position m_nNext and stops after the header; FindKey
 * continues from there, so it belongs after a successful FindSection. GetString joins the two, and
 * the number getters pass their default through it as text.
 */
#include "utility/ini/IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>

CIniFile::CIniFile(LPCSTR pszPath) {
  // Through the machine's file functions (the installed program folder, relative paths in the
  // current directory): a regular file of bounded size.
  std::string text;
  if (ReadTextFile(pszPath, &text)) {
    SetText(text);
    return;
  }
  // A missing file gives every default quietly; one refused (a folder, a FIFO, a device) is named.
  const DWORD dwError = ::GetLastError();
  if (pszPath && *pszPath && dwError != ERROR_FILE_NOT_FOUND && dwError != ERROR_PATH_NOT_FOUND && dwError != 0)
    ::OutputDebugStringA((std::string(pszPath) + ": not a regular file: not read\r\n").c_str());
}

CIniFile::CIniFile(std::FILE* pFile) {
  // The stream belongs to this object from here on and is closed even when the text turns out too
  // long.
  if (!pFile) return;
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while (text.size() <= kMaxBytes && (n = std::fread(buffer, 1, sizeof buffer, pFile)) > 0) text.append(buffer, n);
  std::fclose(pFile);
  // Reading stops within one buffer of passing the limit, so a huge stream is not taken into
  // memory. Exactly 1048576 bytes are still accepted.
  if (text.size() > kMaxBytes) {
    ::OutputDebugStringA("INI file longer than 1048576 bytes: not read\r\n");
    return;
  }
  SetText(text);
}

BOOL CIniFile::ReadTextFile(LPCSTR pszPath, std::string* pText) {
  // Cleared first, so a failed open cannot leave the caller's old text in place.
  pText->clear();
  if (!pszPath || !*pszPath) return FALSE;
  HANDLE hFile = ::CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return FALSE;
  char buffer[4096];
  DWORD dwRead = 0;
  while (pText->size() <= kMaxBytes && ::ReadFile(hFile, buffer, sizeof buffer, &dwRead, nullptr) && dwRead > 0)
    pText->append(buffer, dwRead);
  ::CloseHandle(hFile);
  if (pText->size() > kMaxBytes) {
    pText->clear();
    const std::string said = std::string(pszPath) + ": longer than 1048576 bytes: not read\r\n";
    ::OutputDebugStringA(said.c_str());
    return FALSE;
  }
  return TRUE;
}

void CIniFile::SetText(const std::string& text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A "\r\n" pair gives an extra empty line, which does no harm since it has neither '[' nor
    // '='. "a=1\r\nb=2" becomes "a=1", "" and "b=2".
    if (text[i] != '\n' && text[i] != '\r') continue;
    m_lines.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  // Keeps a last line that has no line end.
  if (start < text.size()) m_lines.push_back(text.substr(start));
}

void CIniFile::Trim(std::string& str) {
  const size_t end = str.find_last_not_of(' ');
  // Empty or all spaces. Past this point a non-space character exists, so the second search cannot
  // fail.
  if (end == std::string::npos) {
    str.clear();
    return;
  }
  str.erase(end + 1);
  str.erase(0, str.find_first_not_of(' '));
}

int CIniFile::ReadLine() {
  m_strLine.clear();
  if (m_nNext >= m_lines.size()) return 0;
  m_strLine = m_lines[m_nNext++];
  return 1;
}

int CIniFile::FindSection(LPCSTR pszSection) {
  if (m_lines.empty() || !pszSection) return 0;
  // Starting over makes each lookup independent of where the last one stopped.
  m_nNext = 0;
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
  if (m_lines.empty() || !pszKey) return 0;
  while (ReadLine()) {
    const size_t bracket = m_strLine.find('[');
    const size_t equals = m_strLine.find('=');
    // Only a bracket before the '=' ends the section; in "k=[1]" it is part of the value.
    if (bracket != std::string::npos && (equals == std::string::npos || bracket < equals)) return 0;
    if (equals == std::string::npos) continue;
    std::string key = m_strLine.substr(0, equals);
    Trim(key);
    if (strcasecmp(key.c_str(), pszKey) != 0) continue;
    // "key=" counts as missing and gives the default, while "key= " with a space gives an empty
    // value. Only the first '=' splits, so "a=b=c" has the value "b=c".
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
  // Parsed in 64 bits so that the clamp sees the real size. "12ab" gives 12, and text without a
  // number gives 0, not the caller's default.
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
  // Demanding a digit here stops strtoull from accepting blanks or a second sign.
  if (rest.empty() || rest[0] < '0' || rest[0] > '9') return 0;
  const unsigned long long v = std::strtoull(rest.c_str(), nullptr, 0);
  if (errno == ERANGE || v > UINT_MAX) return UINT_MAX;
  // A minus wraps around, so "-1" gives 4294967295. The range check comes first: "-5000000000"
  // gives UINT_MAX.
  return negative ? static_cast<unsigned>(0u - static_cast<unsigned>(v)) : static_cast<unsigned>(v);
}

void CIniFile::GetInt(LPCSTR pszSection, LPCSTR pszKey, int* pOut, int nDefault) {
  // The longest int, "-2147483648", needs 12 bytes with its terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", nDefault);
  std::string value;
  GetString(pszSection, pszKey, value, text);
  if (pOut) *pOut = ToInt(value);
}

void CIniFile::GetUInt(LPCSTR pszSection, LPCSTR pszKey, unsigned* pOut, unsigned nDefault) {
  char text[16];
  // Plain decimal has no leading zero, so ToUInt's base detection reads the default back
  // unchanged.
  std::snprintf(text, sizeof text, "%u", nDefault);
  std::string value;
  GetString(pszSection, pszKey, value, text);
  if (pOut) *pOut = ToUInt(value);
}
