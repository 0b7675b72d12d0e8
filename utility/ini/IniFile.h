// The reader of the system's text INI files: "[section]" headers, "key=value" lines, names
// compared without regard to case, only spaces trimmed, no comment syntax, first matching
// section only. A missing file, section or key gives the caller's default.
#pragma once

#include <afx.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

class CIniFile : public CObject {
 public:
  // An INI file is small: a longer one is refused (every default) and named in the debug output.
  static constexpr DWORD kMaxBytes = 1 << 20;

  // Reads the machine's file at that path through its file functions (a regular file of at most
  // kMaxBytes; else every default).
  explicit CIniFile(LPCSTR pszPath);
  // Reads an already open stream (closed here); none gives every default.
  explicit CIniFile(std::FILE* pFile);
  ~CIniFile() override = default;
  CIniFile(const CIniFile&) = delete;
  CIniFile& operator=(const CIniFile&) = delete;

  // A whole text file of at most kMaxBytes, read through the system's file functions; FALSE
  // when it cannot be opened or is longer (then named in the debug output).
  static BOOL ReadTextFile(LPCSTR pszPath, std::string* pText);

  // Goes back to the first line and reads up to the first header whose trimmed name matches;
  // 1 found, 0 not.
  int FindSection(LPCSTR pszSection);
  // Reads on from the current line for "key = value"; 1 with the trimmed value, 0 when a '['
  // comes before the next '=' (the section ended), the '=' ends its line, or the file ends.
  int FindKey(LPCSTR pszKey, std::string& strValue);
  void GetString(LPCSTR pszSection, LPCSTR pszKey, std::string& strOut, LPCSTR pszDefault);
  void GetInt(LPCSTR pszSection, LPCSTR pszKey, int* pOut, int nDefault);
  void GetUInt(LPCSTR pszSection, LPCSTR pszKey, unsigned* pOut, unsigned nDefault);
  // Removes spaces at the end, then at the start.
  static void Trim(std::string& str);
  // 1 when a line end was met or text was read into the current line, 0 at the end of the file.
  int ReadLine();

  // Conversions of a value text: a signed decimal number clamped to the int range, and an
  // unsigned number with the base taken from the text (0x hexadecimal, leading 0 octal),
  // clamped to the unsigned range.
  static int ToInt(const std::string& str);
  static unsigned ToUInt(const std::string& str);

 private:
  // The file is read once and split into its lines ('\r' and '\n' each end one); lookups go
  // over the lines, not the file.
  void SetText(const std::string& text);
  std::vector<std::string> m_lines;
  size_t m_nNext = 0;  // the line ReadLine gives next
  std::string m_strLine;
};
