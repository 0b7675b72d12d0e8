// The reader of the system's text INI files: "[section]" headers, "key=value" lines, names
// compared without regard to case, only spaces trimmed, no comment syntax, first matching
// section only. A missing file, section or key gives the caller's default.
#pragma once

#include <afx.h>
#include <windows.h>

#include <cstdio>
#include <string>

// A text file of the machine, opened through its file functions by its Win32 path (a relative
// one in the current directory): the whole file; false when it does not open.
bool ReadMachineTextFile(LPCSTR pszPath, std::string* pText);
// The same as a stream positioned at its start (owned by the caller); nullptr when it does not open.
std::FILE* OpenMachineTextFile(LPCSTR pszPath);

class CIniFile : public CObject {
 public:
  // Reads the machine's file at pszPath (see OpenMachineTextFile).
  explicit CIniFile(LPCSTR pszPath);
  // Reads an already open stream (owned from here on); none gives every default.
  explicit CIniFile(std::FILE* pFile) : m_pFile(pFile) {}
  ~CIniFile() override;
  CIniFile(const CIniFile&) = delete;
  CIniFile& operator=(const CIniFile&) = delete;

  // Rewinds and reads up to the first header whose trimmed name matches; 1 found, 0 not.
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
  std::FILE* m_pFile;
  std::string m_strLine;
};
