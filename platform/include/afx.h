// The application framework's core: CObject with run-time class records and dynamic creation,
// CString, and the diagnostic macros. Window classes build on this in <afxwin.h>; collections
// are in <afxcoll.h>.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <string>

#ifndef AFXAPI
#define AFXAPI
#endif
#ifndef PASCAL
#define PASCAL
#endif

// A failed ASSERT is a programming error: the verifier stops (and the test that caused it fails).
// VERIFY evaluates its expression in every build.
void AFXAPI AfxAssertFailedLine(const char* lpszFileName, int nLine, const char* lpszExpression);
#ifndef ASSERT
#define ASSERT(f) ((f) ? (void)0 : AfxAssertFailedLine(__FILE__, __LINE__, #f))
#endif
#ifndef VERIFY
#define VERIFY(f) ASSERT(f)
#endif

class CObject;
class CArchive;  // declared only: nothing in the system serializes

// A place in a list, opaque to its users; NULL is before the head and after the tail.
struct AFX_POSITION_TAG;
typedef AFX_POSITION_TAG* POSITION;

// ---------------------------------------------------------------------------------------------
// Run-time class records.

struct CRuntimeClass {
  LPCSTR m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;                    // 0xFFFF: not serializable
  CObject* (*m_pfnCreateObject)();   // null: no dynamic creation
  CRuntimeClass* m_pBaseClass;       // null only for CObject
  CRuntimeClass* m_pNextClass;       // registration list (FromName)

  // A new object of the class, or null when the class has no dynamic creation.
  CObject* CreateObject();
  BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;

  // The registered record of that name (exact, case-sensitive), or null.
  static CRuntimeClass* PASCAL FromName(LPCSTR lpszClassName);
  static CObject* PASCAL CreateObject(LPCSTR lpszClassName);
};

// Links a record into the list that FromName searches, for as long as its module is loaded.
struct AFX_CLASSINIT {
  explicit AFX_CLASSINIT(CRuntimeClass* pNewClass);
  ~AFX_CLASSINIT();
  AFX_CLASSINIT(const AFX_CLASSINIT&) = delete;
  AFX_CLASSINIT& operator=(const AFX_CLASSINIT&) = delete;

 private:
  CRuntimeClass* m_pClass;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name)             \
 public:                                        \
  static CRuntimeClass class##class_name;       \
  CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* PASCAL CreateObject();

#define IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema, pfnNew)                  \
  CRuntimeClass class_name::class##class_name = {#class_name,                                 \
                                                 static_cast<int>(sizeof(class class_name)), \
                                                 wSchema,                                     \
                                                 pfnNew,                                      \
                                                 RUNTIME_CLASS(base_class_name),              \
                                                 nullptr};                                    \
  static AFX_CLASSINIT _init_##class_name(RUNTIME_CLASS(class_name));                         \
  CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
  IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                      \
  CObject* PASCAL class_name::CreateObject() { return new class_name; }       \
  IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, class_name::CreateObject)

// ---------------------------------------------------------------------------------------------
// CObject: the root of the framework's classes. Not copyable.

class CObject {
 public:
  virtual CRuntimeClass* GetRuntimeClass() const;
  virtual ~CObject() = default;
  virtual void Serialize(CArchive& ar);  // nothing to store by default

  BOOL IsKindOf(const CRuntimeClass* pClass) const;
  BOOL IsSerializable() const;

  static CRuntimeClass classCObject;

 protected:
  CObject() = default;

 private:
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;
};

// The object as the class asked for, or null when it is not one (or is null).
CObject* AFXAPI AfxDynamicDownCast(CRuntimeClass* pClass, CObject* pObject);
// The caller knows the object is of the class; when it is not, the verifier stops.
CObject* AFXAPI AfxStaticDownCast(CRuntimeClass* pClass, CObject* pObject);

#define DYNAMIC_DOWNCAST(class_name, object) \
  (static_cast<class_name*>(AfxDynamicDownCast(RUNTIME_CLASS(class_name), (object))))
#define STATIC_DOWNCAST(class_name, object) \
  (static_cast<class_name*>(AfxStaticDownCast(RUNTIME_CLASS(class_name), (object))))
#define ASSERT_KINDOF(class_name, object) ASSERT((object)->IsKindOf(RUNTIME_CLASS(class_name)))

// ---------------------------------------------------------------------------------------------
// CString: a character string with value semantics (the ANSI flavour: TCHAR is char). Indexes and
// lengths are in characters; out-of-range arguments of Left/Mid/Right/Insert/Delete are clamped,
// Find from outside the string finds nothing, an out-of-range GetAt/SetAt/[] stops the verifier.
// A null LPCTSTR reads as the empty string.
//
// Pass a CString to printf-style functions as (LPCTSTR)str or str.GetString(), never as the
// object itself: Format and AppendFormat are checked by the compiler.

class CString {
 public:
  CString() = default;
  CString(const CString& stringSrc) = default;
  CString(CString&& stringSrc) noexcept = default;
  CString(LPCTSTR lpsz);  // NOLINT(google-explicit-constructor): as on the platform
  CString(LPCTSTR lpch, int nLength);
  explicit CString(TCHAR ch, int nRepeat = 1);
  ~CString() = default;

  CString& operator=(const CString& stringSrc) = default;
  CString& operator=(CString&& stringSrc) noexcept = default;
  CString& operator=(LPCTSTR lpsz);
  CString& operator=(TCHAR ch);

  CString& operator+=(const CString& string);
  CString& operator+=(LPCTSTR lpsz);
  CString& operator+=(TCHAR ch);

  int GetLength() const { return static_cast<int>(m_str.size()); }
  BOOL IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }

  TCHAR GetAt(int nIndex) const;
  void SetAt(int nIndex, TCHAR ch);
  TCHAR operator[](int nIndex) const { return GetAt(nIndex); }

  operator LPCTSTR() const { return m_str.c_str(); }  // NOLINT(google-explicit-constructor)
  LPCTSTR GetString() const { return m_str.c_str(); }

  // strcmp order (bytes compared unsigned); NoCase folds ASCII letters.
  int Compare(LPCTSTR lpsz) const;
  int CompareNoCase(LPCTSTR lpsz) const;

  // Format replaces the contents, AppendFormat appends; any length of output is fine, and the
  // arguments may refer to this string's own contents.
  void Format(LPCTSTR lpszFormat, ...) __attribute__((format(printf, 2, 3)));
  void AppendFormat(LPCTSTR lpszFormat, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(LPCTSTR lpszFormat, va_list argList);
  void AppendFormatV(LPCTSTR lpszFormat, va_list argList);

  CString Left(int nCount) const;
  CString Right(int nCount) const;
  CString Mid(int nFirst) const;
  CString Mid(int nFirst, int nCount) const;

  // Index of the first match at or after nStart, or -1.
  int Find(TCHAR ch, int nStart = 0) const;
  int Find(LPCTSTR lpszSub, int nStart = 0) const;
  int FindOneOf(LPCTSTR lpszCharSet) const;
  int ReverseFind(TCHAR ch) const;

  CString& MakeUpper();
  CString& MakeLower();

  // Without arguments: white space. With a character or a set of characters: those.
  CString& Trim();
  CString& Trim(TCHAR chTarget);
  CString& Trim(LPCTSTR lpszTargets);
  CString& TrimLeft();
  CString& TrimLeft(TCHAR chTarget);
  CString& TrimLeft(LPCTSTR lpszTargets);
  CString& TrimRight();
  CString& TrimRight(TCHAR chTarget);
  CString& TrimRight(LPCTSTR lpszTargets);

  // Each returns the number of replacements / removals / the new length.
  int Replace(TCHAR chOld, TCHAR chNew);
  int Replace(LPCTSTR lpszOld, LPCTSTR lpszNew);
  int Remove(TCHAR chRemove);
  int Insert(int nIndex, TCHAR ch);
  int Insert(int nIndex, LPCTSTR psz);
  int Delete(int nIndex, int nCount = 1);

  // A writable buffer of at least nMinBufLength characters plus a terminator, holding the current
  // contents. Until ReleaseBuffer, the length is the buffer's. ReleaseBuffer(-1) takes the length
  // up to the first zero; a larger length than the buffer stops the verifier.
  LPTSTR GetBuffer(int nMinBufLength = 0);
  LPTSTR GetBufferSetLength(int nNewLength);
  void ReleaseBuffer(int nNewLength = -1);

  // The string resource nID of the running module; FALSE (and unchanged) when there is none.
  BOOL LoadString(UINT nID);

 private:
  std::string m_str;
};

CString AFXAPI operator+(const CString& string1, const CString& string2);
CString AFXAPI operator+(const CString& string, LPCTSTR lpsz);
CString AFXAPI operator+(LPCTSTR lpsz, const CString& string);
CString AFXAPI operator+(const CString& string, TCHAR ch);
CString AFXAPI operator+(TCHAR ch, const CString& string);

// == also serves !=, and LPCTSTR on the left (the language rewrites them).
inline bool operator==(const CString& s1, const CString& s2) { return s1.Compare(s2) == 0; }
inline bool operator==(const CString& s1, LPCTSTR s2) { return s1.Compare(s2) == 0; }
inline bool operator<(const CString& s1, const CString& s2) { return s1.Compare(s2) < 0; }
inline bool operator<(const CString& s1, LPCTSTR s2) { return s1.Compare(s2) < 0; }
inline bool operator<(LPCTSTR s1, const CString& s2) { return s2.Compare(s1) > 0; }
inline bool operator>(const CString& s1, const CString& s2) { return s1.Compare(s2) > 0; }
inline bool operator>(const CString& s1, LPCTSTR s2) { return s1.Compare(s2) > 0; }
inline bool operator>(LPCTSTR s1, const CString& s2) { return s2.Compare(s1) < 0; }
inline bool operator<=(const CString& s1, const CString& s2) { return s1.Compare(s2) <= 0; }
inline bool operator<=(const CString& s1, LPCTSTR s2) { return s1.Compare(s2) <= 0; }
inline bool operator<=(LPCTSTR s1, const CString& s2) { return s2.Compare(s1) >= 0; }
inline bool operator>=(const CString& s1, const CString& s2) { return s1.Compare(s2) >= 0; }
inline bool operator>=(const CString& s1, LPCTSTR s2) { return s1.Compare(s2) >= 0; }
inline bool operator>=(LPCTSTR s1, const CString& s2) { return s2.Compare(s1) <= 0; }
