// CObject, the run-time class records and their registration, the downcasts and ASSERT.
#include <afx.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/base/Fatal.h"

namespace {

// Records linked by AFX_CLASSINIT, newest first. Registration runs during static construction
// of every module (the program and the libraries it loads), so the list has its own lock.
std::mutex g_classLock;
// Head of the list. Its null value is set at compile time, so it is in place before the first
// AFX_CLASSINIT constructor runs, whatever the order of static construction.
CRuntimeClass* g_pFirstClass = nullptr;

}  // namespace

void AFXAPI AfxAssertFailedLine(const char* lpszFileName, int nLine, const char* lpszExpression) {
  platform::VerifierStop(std::string("ASSERT(") + lpszExpression + ") failed at " + lpszFileName +
                         ":" + std::to_string(nLine));
}

// The root record: its null base link ends the walk in IsDerivedFrom, and schema 0xFFFF makes
// IsSerializable false.
CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), 0xFFFF,
                                       nullptr, nullptr, nullptr};
static AFX_CLASSINIT _init_CObject(RUNTIME_CLASS(CObject));

CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

void CObject::Serialize(CArchive& /*ar*/) {}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const {
  return GetRuntimeClass()->IsDerivedFrom(pClass);
}

BOOL CObject::IsSerializable() const { return GetRuntimeClass()->m_wSchema != 0xFFFF; }

CObject* CRuntimeClass::CreateObject() {
  if (m_pfnCreateObject == nullptr) return nullptr;
  return m_pfnCreateObject();
}

// Compares record addresses, not names, from this class up to the root, so a class counts as
// derived from itself and two classes of the same name stay distinct.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
  if (pBaseClass == nullptr) return FALSE;
  for (const CRuntimeClass* pClass = this; pClass != nullptr; pClass = pClass->m_pBaseClass) {
    if (pClass == pBaseClass) return TRUE;
  }
  return FALSE;
}

CRuntimeClass* PASCAL CRuntimeClass::FromName(LPCSTR lpszClassName) {
  if (lpszClassName == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(g_classLock);
  // The newest record comes first, so of two classes with one name the one registered last is
  // found.
  for (CRuntimeClass* pClass = g_pFirstClass; pClass != nullptr; pClass = pClass->m_pNextClass) {
    if (std::strcmp(pClass->m_lpszClassName, lpszClassName) == 0) return pClass;
  }
  return nullptr;
}

CObject* PASCAL CRuntimeClass::CreateObject(LPCSTR lpszClassName) {
  CRuntimeClass* pClass = FromName(lpszClassName);
  // FromName has released the lock by now, so the new object's constructor may itself look up or
  // register classes without a deadlock.
  return pClass != nullptr ? pClass->CreateObject() : nullptr;
}

AFX_CLASSINIT::AFX_CLASSINIT(CRuntimeClass* pNewClass) : m_pClass(pNewClass) {
  std::lock_guard<std::mutex> guard(g_classLock);
  m_pClass->m_pNextClass = g_pFirstClass;
  g_pFirstClass = m_pClass;
}

// A library that is unloaded takes its records out of the list.
AFX_CLASSINIT::~AFX_CLASSINIT() {
  std::lock_guard<std::mutex> guard(g_classLock);
  // ppLink points at the link that leads to the record, whether that is the head or a neighbour's
  // m_pNextClass, so removing the first record needs no special case.
  for (CRuntimeClass** ppLink = &g_pFirstClass; *ppLink != nullptr;
       ppLink = &(*ppLink)->m_pNextClass) {
    if (*ppLink == m_pClass) {
      *ppLink = m_pClass->m_pNextClass;
      m_pClass->m_pNextClass = nullptr;
      return;
    }
  }
}

CObject* AFXAPI AfxDynamicDownCast(CRuntimeClass* pClass, CObject* pObject) {
  if (pObject != nullptr && pObject->IsKindOf(pClass)) return pObject;
  return nullptr;
}

// Unlike AfxDynamicDownCast, which quietly returns null, a wrong type goes to VerifierStop here.
// Null passes through as null.
CObject* AFXAPI AfxStaticDownCast(CRuntimeClass* pClass, CObject* pObject) {
  if (pObject != nullptr && !pObject->IsKindOf(pClass)) {
    platform::VerifierStop(std::string("STATIC_DOWNCAST: a ") +
                           pObject->GetRuntimeClass()->m_lpszClassName + " is not a " +
                           pClass->m_lpszClassName);
    return nullptr;
  }
  return pObject;
}
