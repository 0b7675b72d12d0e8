// CString over std::string: every operation keeps the terminator and never writes past the end.
#include <afx.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/afx/StringResources.h"
#include "platform/base/Fatal.h"

namespace {

// Builds, searches, edits and formats text held in one std::string member, m_str. Null text
// pointers count as empty text throughout. Positions and counts are ints clamped or checked
// against GetLength before they become size_t, since a negative int would turn into a huge offset.
// Many methods are thin: Left and Right go through Mid, the Trim family ends in the two set-based
// versions, and the + operators copy one side and use +=. LoadString alone depends on shared
// state, the process-wide loader pointer declared here.
std::atomic<platform::afx::StringLoader> g_stringLoader{nullptr};

const char* const kWhiteSpace = " \t\n\v\f\r";

LPCTSTR Safe(LPCTSTR lpsz) { return lpsz != nullptr ? lpsz : ""; }

// Takes unsigned char because std::tolower is undefined for negative values other than EOF, which
// a plain char above 127 could become.
int ToLower(unsigned char c) { return std::tolower(c); }

// Formats into a separate buffer so that the arguments may point into the string being written.
std::string FormatToString(LPCTSTR lpszFormat, va_list argList) {
  // The first vsnprintf consumes the argument list it is given, so measuring works on a copy and
  // argList stays fresh for the real write.
  va_list measure;
  va_copy(measure, argList);
  const int nLength = std::vsnprintf(nullptr, 0, Safe(lpszFormat), measure);
  va_end(measure);
  // Covers both a formatting error (negative) and empty output (zero); callers see an empty string
  // in either case.
  if (nLength <= 0) return std::string();
  std::string text(static_cast<size_t>(nLength), '\0');
  // The size passed includes the terminator, which lands on the one std::string already keeps
  // after its last character. For "%d" with 42, nLength is 2 and the size passed is 3.
  std::vsnprintf(text.data(), text.size() + 1, Safe(lpszFormat), argList);
  return text;
}

}  // namespace

namespace platform::afx {
void SetStringLoader(StringLoader loader) { g_stringLoader.store(loader); }
}  // namespace platform::afx

CString::CString(LPCTSTR lpsz) : m_str(Safe(lpsz)) {}

// Copies up to nLength characters, stopping at a terminator inside them.
CString::CString(LPCTSTR lpch, int nLength) {
  if (nLength < 0) {
    platform::VerifierStop("CString: negative length " + std::to_string(nLength));
    return;
  }
  // strnlen never looks beyond nLength, so lpch needs no terminator when it holds at least nLength
  // characters. A null lpch leaves the string empty.
  if (lpch != nullptr) m_str.assign(lpch, strnlen(lpch, static_cast<size_t>(nLength)));
}

// A zero or negative repeat count gives an empty string.
CString::CString(TCHAR ch, int nRepeat) : m_str(static_cast<size_t>(std::max(nRepeat, 0)), ch) {}

CString& CString::operator=(LPCTSTR lpsz) {
  m_str.assign(Safe(lpsz));
  return *this;
}

CString& CString::operator=(TCHAR ch) {
  m_str.assign(1, ch);
  return *this;
}

CString& CString::operator+=(const CString& string) {
  m_str.append(string.m_str);
  return *this;
}

CString& CString::operator+=(LPCTSTR lpsz) {
  m_str.append(Safe(lpsz));
  return *this;
}

CString& CString::operator+=(TCHAR ch) {
  m_str.push_back(ch);
  return *this;
}

// The valid range is 0 to GetLength() - 1; the terminator's position counts as out of range. If
// VerifierStop returns, the caller gets 0.
TCHAR CString::GetAt(int nIndex) const {
  if (nIndex < 0 || nIndex >= GetLength()) {
    platform::VerifierStop("CString::GetAt: index " + std::to_string(nIndex) +
                           " out of range (length " + std::to_string(GetLength()) + ")");
    return 0;
  }
  return m_str[static_cast<size_t>(nIndex)];
}

void CString::SetAt(int nIndex, TCHAR ch) {
  if (nIndex < 0 || nIndex >= GetLength()) {
    platform::VerifierStop("CString::SetAt: index " + std::to_string(nIndex) +
                           " out of range (length " + std::to_string(GetLength()) + ")");
    return;
  }
  m_str[static_cast<size_t>(nIndex)] = ch;
}

// Comparison ends at the first NUL, so text after an embedded NUL does not take part.
int CString::Compare(LPCTSTR lpsz) const { return std::strcmp(m_str.c_str(), Safe(lpsz)); }

int CString::CompareNoCase(LPCTSTR lpsz) const {
  const unsigned char* p1 = reinterpret_cast<const unsigned char*>(m_str.c_str());
  const unsigned char* p2 = reinterpret_cast<const unsigned char*>(Safe(lpsz));
  for (;; ++p1, ++p2) {
    const int c1 = ToLower(*p1);
    const int c2 = ToLower(*p2);
    // Ends at the first difference or when both strings end together. If only one ends, its 0
    // differs from the other's character, so "ab" sorts before "ABC".
    if (c1 != c2 || c1 == 0) return c1 - c2;
  }
}

void CString::Format(LPCTSTR lpszFormat, ...) {
  va_list argList;
  va_start(argList, lpszFormat);
  FormatV(lpszFormat, argList);
  va_end(argList);
}

void CString::AppendFormat(LPCTSTR lpszFormat, ...) {
  va_list argList;
  va_start(argList, lpszFormat);
  AppendFormatV(lpszFormat, argList);
  va_end(argList);
}

// The old text is replaced only after formatting is complete, so s.Format("%s!", p) works even
// when p points into s. A failed format leaves the string empty, whereas AppendFormatV then leaves
// it unchanged.
void CString::FormatV(LPCTSTR lpszFormat, va_list argList) {
  m_str = FormatToString(lpszFormat, argList);
}

void CString::AppendFormatV(LPCTSTR lpszFormat, va_list argList) {
  m_str += FormatToString(lpszFormat, argList);
}

CString CString::Left(int nCount) const { return Mid(0, nCount); }

// Clamping first keeps the start within the text: for "hello", Right(2) becomes Mid(3) and gives
// "lo", while Right(9) becomes Mid(0) and gives it all.
CString CString::Right(int nCount) const {
  return Mid(GetLength() - std::clamp(nCount, 0, GetLength()));
}

CString CString::Mid(int nFirst) const { return Mid(nFirst, GetLength()); }

CString CString::Mid(int nFirst, int nCount) const {
  // nFirst must be clamped before nCount, whose upper limit depends on it. For "hello", Mid(3, 10)
  // becomes start 3, count 2, and Mid(9, 1) becomes start 5, count 0, an empty string.
  nFirst = std::clamp(nFirst, 0, GetLength());
  nCount = std::clamp(nCount, 0, GetLength() - nFirst);
  CString result;
  result.m_str = m_str.substr(static_cast<size_t>(nFirst), static_cast<size_t>(nCount));
  return result;
}

int CString::Find(TCHAR ch, int nStart) const {
  // A start equal to the length is allowed and simply finds no character.
  if (nStart < 0 || nStart > GetLength()) return -1;
  const size_t pos = m_str.find(ch, static_cast<size_t>(nStart));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(LPCTSTR lpszSub, int nStart) const {
  if (nStart < 0 || nStart > GetLength()) return -1;
  const size_t pos = m_str.find(Safe(lpszSub), static_cast<size_t>(nStart));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::FindOneOf(LPCTSTR lpszCharSet) const {
  const size_t pos = m_str.find_first_of(Safe(lpszCharSet));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(TCHAR ch) const {
  const size_t pos = m_str.rfind(ch);
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

CString& CString::MakeUpper() {
  // The cast keeps characters above 127 from reaching toupper as negative values. Conversion is
  // byte by byte, following the current C locale.
  for (char& c : m_str) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return *this;
}

CString& CString::MakeLower() {
  for (char& c : m_str) c = static_cast<char>(ToLower(static_cast<unsigned char>(c)));
  return *this;
}

// Right goes first so that the left trim has less text to shift down; the result is the same in
// either order.
CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(TCHAR chTarget) { return TrimRight(chTarget).TrimLeft(chTarget); }
CString& CString::Trim(LPCTSTR lpszTargets) { return TrimRight(lpszTargets).TrimLeft(lpszTargets); }
CString& CString::TrimLeft() { return TrimLeft(kWhiteSpace); }
CString& CString::TrimRight() { return TrimRight(kWhiteSpace); }

CString& CString::TrimLeft(TCHAR chTarget) {
  // The character becomes a one-element set. A chTarget of 0 makes that set empty, and nothing is
  // trimmed.
  const char targets[2] = {chTarget, 0};
  return TrimLeft(targets);
}

CString& CString::TrimRight(TCHAR chTarget) {
  const char targets[2] = {chTarget, 0};
  return TrimRight(targets);
}

CString& CString::TrimLeft(LPCTSTR lpszTargets) {
  // When every character is in the set, the search returns npos; std::min turns that into the full
  // size and the string is emptied.
  m_str.erase(0, std::min(m_str.find_first_not_of(Safe(lpszTargets)), m_str.size()));
  return *this;
}

CString& CString::TrimRight(LPCTSTR lpszTargets) {
  const size_t last = m_str.find_last_not_of(Safe(lpszTargets));
  // npos means nothing is worth keeping, so erasing starts at 0. Otherwise the last kept character
  // stays: "ab  " has last = 1 and is cut from 2.
  m_str.erase(last == std::string::npos ? 0 : last + 1);
  return *this;
}

// Returns the number of matches, which counts even when chOld and chNew are equal.
int CString::Replace(TCHAR chOld, TCHAR chNew) {
  int nCount = 0;
  for (char& c : m_str) {
    if (c == chOld) {
      c = chNew;
      ++nCount;
    }
  }
  return nCount;
}

// Left to right, without overlaps; the replacement text is never searched again.
int CString::Replace(LPCTSTR lpszOld, LPCTSTR lpszNew) {
  // Both arguments are copied and the result is built aside, so either may point into this string.
  // Replace("aa", "b") on "aaaaa" matches at 0 and 2, appends the leftover "a", and yields "bba"
  // with a count of 2.
  const std::string oldText(Safe(lpszOld));
  const std::string newText(Safe(lpszNew));
  // An empty search text would match at every position without advancing, so it is refused.
  if (oldText.empty()) return 0;
  std::string result;
  int nCount = 0;
  size_t from = 0;
  for (size_t pos; (pos = m_str.find(oldText, from)) != std::string::npos;
       from = pos + oldText.size()) {
    result.append(m_str, from, pos - from).append(newText);
    ++nCount;
  }
  if (nCount == 0) return 0;
  result.append(m_str, from, std::string::npos);
  m_str.swap(result);
  return nCount;
}

int CString::Remove(TCHAR chRemove) {
  const size_t before = m_str.size();
  std::erase(m_str, chRemove);
  return static_cast<int>(before - m_str.size());
}

int CString::Insert(int nIndex, TCHAR ch) {
  const char text[2] = {ch, 0};
  return Insert(nIndex, text);
}

int CString::Insert(int nIndex, LPCTSTR psz) {
  nIndex = std::clamp(nIndex, 0, GetLength());
  // The temporary copy lets psz point into this very string. Out-of-range indexes have already
  // become the start or the end.
  m_str.insert(static_cast<size_t>(nIndex), std::string(Safe(psz)));
  return GetLength();
}

int CString::Delete(int nIndex, int nCount) {
  nIndex = std::max(nIndex, 0);
  if (nIndex < GetLength() && nCount > 0) {
    // erase stops at the end of the text by itself, so Delete(3, 100) on "hello" leaves "hel" and
    // returns 3.
    m_str.erase(static_cast<size_t>(nIndex), static_cast<size_t>(nCount));
  }
  return GetLength();
}

// The string really grows to the requested length, padded with NULs, so GetLength reports the
// larger size until ReleaseBuffer cuts it. With "ab", GetBuffer(10) gives length 10; after writing
// "hello", ReleaseBuffer(-1) sets it to 5.
LPTSTR CString::GetBuffer(int nMinBufLength) {
  if (nMinBufLength > GetLength()) m_str.resize(static_cast<size_t>(nMinBufLength), '\0');
  return m_str.data();
}

LPTSTR CString::GetBufferSetLength(int nNewLength) {
  m_str.resize(static_cast<size_t>(std::max(nNewLength, 0)), '\0');
  return m_str.data();
}

void CString::ReleaseBuffer(int nNewLength) {
  if (nNewLength < 0) {
    // A negative length means the text ends at its first NUL, or at the full buffer if there is
    // none.
    nNewLength = static_cast<int>(strnlen(m_str.c_str(), m_str.size()));
  } else if (nNewLength > GetLength()) {
    platform::VerifierStop("CString::ReleaseBuffer: length " + std::to_string(nNewLength) +
                           " beyond the buffer of " + std::to_string(GetLength()));
    nNewLength = GetLength();
  }
  m_str.resize(static_cast<size_t>(nNewLength));
}

BOOL CString::LoadString(UINT nID) {
  // One load serves both the null test and the call, so a loader removed meanwhile by another
  // thread cannot turn into a null call.
  const platform::afx::StringLoader loader = g_stringLoader.load();
  std::string text;
  // The loader writes to a local string, so a failed load keeps the old contents.
  if (loader == nullptr || !loader(nID, text)) return FALSE;
  m_str = std::move(text);
  return TRUE;
}

CString AFXAPI operator+(const CString& string1, const CString& string2) {
  CString result(string1);
  result += string2;
  return result;
}

CString AFXAPI operator+(const CString& string, LPCTSTR lpsz) {
  CString result(string);
  result += lpsz;
  return result;
}

CString AFXAPI operator+(LPCTSTR lpsz, const CString& string) {
  CString result(lpsz);
  result += string;
  return result;
}

CString AFXAPI operator+(const CString& string, TCHAR ch) {
  CString result(string);
  result += ch;
  return result;
}

CString AFXAPI operator+(TCHAR ch, const CString& string) {
  CString result(ch);
  result += string;
  return result;
}
