// Small text helpers the pages share.
#pragma once

#include <afx.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pages {

inline const char kCaption[] = "HIDTirokaTouch";

// A string of the utility's table, or the fallback when it loads empty.
inline CString LoadText(UINT id, LPCSTR pszFallback) {
  CString text;
  if (!text.LoadString(id) || text.IsEmpty()) text = pszFallback;
  return text;
}

// The first n characters of `text` equal the first n of `prefix`, without regard to case (a
// shorter text never matches).
inline bool StartsWithNoCase(LPCSTR pszText, LPCSTR pszPrefix, size_t n) {
  if (!pszText || !pszPrefix || std::strlen(pszText) < n || std::strlen(pszPrefix) < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(pszText[i])) != std::tolower(static_cast<unsigned char>(pszPrefix[i])))
      return false;
  return true;
}

// The version number at the start of a version text: digits and at most one '.', up to the first
// other character or a second '.'; 0 when there is none.
inline double VersionNumber(LPCSTR pszText) {
  std::string number;
  bool dot = false;
  for (const char* p = pszText ? pszText : ""; *p; ++p) {
    if (std::isdigit(static_cast<unsigned char>(*p))) {
      number += *p;
    } else if (*p == '.' && !dot) {
      dot = true;
      number += *p;
    } else {
      break;
    }
  }
  return number.empty() ? 0.0 : std::strtod(number.c_str(), nullptr);
}

}  // namespace pages
