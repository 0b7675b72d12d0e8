// What the framework's sources share among themselves.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

namespace platform::afx {

// Frees the calling thread's temporary device-context and GDI-object wrappers.
void DeleteTempGdiMaps();

// The handle of an object that may be absent (null gives null).
inline HWND HwndOf(const CWnd* pWnd) { return pWnd ? pWnd->m_hWnd : nullptr; }
inline HDC HdcOf(const CDC* pDC) { return pDC ? pDC->m_hDC : nullptr; }
inline HGDIOBJ HandleOf(const CGdiObject* pObject) { return pObject ? pObject->m_hObject : nullptr; }
inline HIMAGELIST HandleOf(const CImageList* pList) { return pList ? pList->m_hImageList : nullptr; }

}  // namespace platform::afx
