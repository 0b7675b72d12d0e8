// The calibrator's table of localisable texts: 159 strings, 156 of them bound to the keys of
// section "String" of one of 17 language files, each with its English default.
#pragma once

#include <windows.h>

#include <string>

namespace sorvane {

constexpr int LANGUAGE_STRINGS = 159;
constexpr int LANGUAGE_KEYS = 156;
constexpr int LANGUAGE_FILES = 17;

struct LANGUAGE_KEY {
  const char* pszKey;
  const char* pszDefault;
};
extern const LANGUAGE_KEY g_LanguageKeys[LANGUAGE_KEYS];
extern const char* const g_LanguageFiles[LANGUAGE_FILES];

class CLanguageTable {
 public:
  CLanguageTable() = default;
  explicit CLanguageTable(LPCSTR pszPath) { LoadStrings(pszPath); }

  // 0 to 16 loads that language's file (from the current directory); any other index does
  // nothing.
  void SelectLanguage(int nIndex);
  // The file name prefixed with the application name's folder part (none: the bare name).
  static std::string MakeAppPath(LPCSTR pszFileName);
  // Every key of section "String", with its English default when the file or key is missing.
  void LoadStrings(LPCSTR pszPath);
  // The string of a key (nullptr for an unknown key); by index for all 159.
  const std::string* Find(LPCSTR pszKey) const;

  int m_nLanguage = 0;
  std::string m_Strings[LANGUAGE_STRINGS];
};

}  // namespace sorvane
