// Device contexts and GDI objects: wrappers that own their handles, and the per-thread maps
// that give the wrapper of a handle (a temporary one for a handle no wrapper owns).
#include <memory>
#include <unordered_map>

#include "platform/afx/AfxInternal.h"
#include "platform/ui/PointFont.h"

// Wraps GDI handles and device contexts in framework objects and finds the object for a raw handle
// that GDI hands back. Creating methods pass the new handle to Attach, which lists the wrapper as
// permanent in the calling thread's CGdiMaps; Detach unlists it, and cleanup goes through Detach
// before the handle is freed. FromHandle looks among permanent wrappers first and makes a
// temporary one if there is none. The SelectObject overloads use it to return the previous object.
// Temporary wrappers last until DeleteTempGdiMaps clears them, so their pointers must not be kept.
IMPLEMENT_DYNCREATE(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CPen, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)
IMPLEMENT_DYNCREATE(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)
IMPLEMENT_DYNAMIC(CClientDC, CDC)
IMPLEMENT_DYNAMIC(CWindowDC, CDC)

namespace {

// Permanent entries point to wrappers that belong to their creators, so Clear leaves them alone;
// temporary entries point to wrappers made here with new and deleted here. Attach drops the
// temporary entry for a handle when it adds the permanent one.
struct CGdiMaps {
  std::unordered_map<HGDIOBJ, CGdiObject*> m_permanentObjects;
  std::unordered_map<HGDIOBJ, CGdiObject*> m_tempObjects;
  std::unordered_map<HDC, CDC*> m_permanentDcs;
  std::unordered_map<HDC, CDC*> m_tempDcs;

  ~CGdiMaps() { Clear(); }
  void Clear() {
    for (auto& [handle, object] : m_tempObjects) {
      object->m_hObject = nullptr;  // not ours to delete
      delete object;
    }
    m_tempObjects.clear();
    for (auto& [handle, dc] : m_tempDcs) {
      // With m_hDC null the destructor skips DeleteDC, so the context stays alive for whoever owns
      // it.
      dc->m_hDC = nullptr;
      delete dc;
    }
    m_tempDcs.clear();
  }
};

// Each thread gets its own maps, built on first use and cleared when the thread ends. No lock is
// needed, but a wrapper attached on one thread is not found from another, which gets a temporary
// for the same handle. Detach has to run on the attaching thread, or the permanent entry stays
// behind.
CGdiMaps& GdiMaps() {
  thread_local CGdiMaps maps;
  return maps;
}

template <class T, class H>
T* FromGdiHandle(H handle) {
  if (!handle) return nullptr;
  CGdiMaps& maps = GdiMaps();
  HGDIOBJ key = static_cast<HGDIOBJ>(handle);
  // The permanent map comes first, so a handle that a program object owns yields that very object
  // and not a second wrapper.
  if (auto found = maps.m_permanentObjects.find(key); found != maps.m_permanentObjects.end())
    return static_cast<T*>(found->second);
  // Indexing inserts a null slot for an unknown handle, and the block below fills it. A second
  // call with the same handle then returns the same temporary until the maps are cleared.
  auto& slot = maps.m_tempObjects[key];
  if (!slot) {
    T* object = new T;
    object->m_hObject = key;
    slot = object;
  }
  return static_cast<T*>(slot);
}

}  // namespace

namespace platform::afx {

// Frees the calling thread's temporary wrappers and leaves their handles open. A pointer got from
// FromHandle or SelectObject before this call may dangle after it, unless it named a permanent
// wrapper.
void DeleteTempGdiMaps() { GdiMaps().Clear(); }

CDC* DcFromWParam(WPARAM wParam) { return CDC::FromHandle(reinterpret_cast<HDC>(wParam)); }

}  // namespace platform::afx

// ---------------------------------------------------------------------------------------------

CGdiObject::~CGdiObject() { DeleteObject(); }

CGdiObject* PASCAL CGdiObject::FromHandle(HGDIOBJ hObject) { return FromGdiHandle<CGdiObject>(hObject); }

// Takes ownership: from here on the destructor deletes hObject. A null handle returns FALSE and
// changes nothing, so the creating methods can pass a failed GDI result straight in. The wrapper
// must be empty beforehand, since the old handle would be overwritten without being deleted.
BOOL CGdiObject::Attach(HGDIOBJ hObject) {
  if (!hObject) return FALSE;
  ASSERT(m_hObject == nullptr);
  m_hObject = hObject;
  CGdiMaps& maps = GdiMaps();
  if (auto temp = maps.m_tempObjects.find(hObject); temp != maps.m_tempObjects.end()) {
    // Nulled first, because the temporary's destructor would otherwise delete the handle that this
    // object has just taken over. Pointers to that temporary are invalid afterwards.
    temp->second->m_hObject = nullptr;
    delete temp->second;
    maps.m_tempObjects.erase(temp);
  }
  maps.m_permanentObjects[hObject] = this;
  return TRUE;
}

// Gives the handle back to the caller, who must now free it. The check against this keeps the
// entry of another wrapper that was attached to the same handle later.
HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ hObject = m_hObject;
  if (hObject) {
    CGdiMaps& maps = GdiMaps();
    auto found = maps.m_permanentObjects.find(hObject);
    if (found != maps.m_permanentObjects.end() && found->second == this) maps.m_permanentObjects.erase(found);
  }
  m_hObject = nullptr;
  return hObject;
}

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  // Detach runs first and so removes the map entry before the handle dies. Windows may reuse the
  // value for a new object, and a stale entry would then lead FromHandle to the wrong wrapper.
  return ::DeleteObject(Detach());
}

int CGdiObject::GetObject(int nCount, LPVOID lpObject) const { return ::GetObjectA(m_hObject, nCount, lpObject); }
UINT CGdiObject::GetObjectType() const { return static_cast<UINT>(::GetObjectType(m_hObject)); }
BOOL CGdiObject::CreateStockObject(int nIndex) { return Attach(::GetStockObject(nIndex)); }

CPen::CPen(int nPenStyle, int nWidth, COLORREF crColor) { CreatePen(nPenStyle, nWidth, crColor); }
CPen* PASCAL CPen::FromHandle(HPEN hPen) { return FromGdiHandle<CPen>(hPen); }
BOOL CPen::CreatePen(int nPenStyle, int nWidth, COLORREF crColor) {
  return Attach(::CreatePen(nPenStyle, nWidth, crColor));
}

CBrush::CBrush(COLORREF crColor) { CreateSolidBrush(crColor); }
CBrush* PASCAL CBrush::FromHandle(HBRUSH hBrush) { return FromGdiHandle<CBrush>(hBrush); }
BOOL CBrush::CreateSolidBrush(COLORREF crColor) { return Attach(::CreateSolidBrush(crColor)); }
// Makes a separate brush from the colour as it is now, so it can be deleted like the others but
// does not follow a later change of the system colours.
BOOL CBrush::CreateSysColorBrush(int nIndex) {
  return Attach(::CreateSolidBrush(static_cast<COLORREF>(::GetSysColor(nIndex))));
}

CFont* PASCAL CFont::FromHandle(HFONT hFont) { return FromGdiHandle<CFont>(hFont); }
BOOL CFont::CreateFontIndirect(const LOGFONTA* lpLogFont) { return Attach(::CreateFontIndirectA(lpLogFont)); }
BOOL CFont::CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight,
                       BYTE bItalic, BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet,
                       BYTE nOutPrecision, BYTE nClipPrecision, BYTE nQuality,
                       BYTE nPitchAndFamily, LPCTSTR lpszFacename) {
  return Attach(::CreateFontA(nHeight, nWidth, nEscapement, nOrientation, nWeight, bItalic,
                              bUnderline, cStrikeOut, nCharSet, nOutPrecision, nClipPrecision,
                              nQuality, nPitchAndFamily, lpszFacename));
}
BOOL CFont::CreatePointFont(int nPointSize, LPCTSTR lpszFaceName, CDC* pDC) {
  return Attach(platform::ui::CreatePointFontA(nPointSize, lpszFaceName, platform::afx::HdcOf(pDC)));
}
int CFont::GetLogFont(LOGFONTA* pLogFont) const { return ::GetObjectA(m_hObject, sizeof(LOGFONTA), pLogFont); }

CBitmap* PASCAL CBitmap::FromHandle(HBITMAP hBitmap) { return FromGdiHandle<CBitmap>(hBitmap); }
BOOL CBitmap::LoadBitmap(LPCTSTR lpszResourceName) {
  return Attach(::LoadBitmapA(AfxGetResourceHandle(), lpszResourceName));
}
BOOL CBitmap::LoadBitmap(UINT nIDResource) { return LoadBitmap(MAKEINTRESOURCEA(nIDResource)); }
BOOL CBitmap::CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitcount, const void* lpBits) {
  return Attach(::CreateBitmap(nWidth, nHeight, nPlanes, nBitcount, lpBits));
}
BOOL CBitmap::CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight) {
  return Attach(::CreateCompatibleBitmap(platform::afx::HdcOf(pDC), nWidth, nHeight));
}
int CBitmap::GetBitmap(BITMAP* pBitMap) const { return ::GetObjectA(m_hObject, sizeof(BITMAP), pBitMap); }

// ---------------------------------------------------------------------------------------------

CDC::~CDC() {
  // Reached only while a handle is still held. The paint, client and window contexts detach in
  // their own destructors, so DeleteDC is not called on a handle that needs EndPaint or ReleaseDC.
  if (m_hDC) ::DeleteDC(Detach());
}

CDC* PASCAL CDC::FromHandle(HDC hDC) {
  if (!hDC) return nullptr;
  CGdiMaps& maps = GdiMaps();
  if (auto found = maps.m_permanentDcs.find(hDC); found != maps.m_permanentDcs.end()) return found->second;
  auto& slot = maps.m_tempDcs[hDC];
  if (!slot) {
    slot = new CDC;
    slot->m_hDC = slot->m_hAttribDC = hDC;
  }
  return slot;
}

BOOL CDC::Attach(HDC hDC) {
  if (!hDC) return FALSE;
  ASSERT(m_hDC == nullptr);
  m_hDC = m_hAttribDC = hDC;
  CGdiMaps& maps = GdiMaps();
  if (auto temp = maps.m_tempDcs.find(hDC); temp != maps.m_tempDcs.end()) {
    temp->second->m_hDC = nullptr;
    delete temp->second;
    maps.m_tempDcs.erase(temp);
  }
  maps.m_permanentDcs[hDC] = this;
  return TRUE;
}

// Returns the handle for the caller to release. Called on a temporary wrapper it also deletes the
// object, so the pointer must not be used afterwards; a permanent one stays usable and can be
// attached again.
HDC CDC::Detach() {
  HDC hDC = m_hDC;
  if (hDC) {
    CGdiMaps& maps = GdiMaps();
    if (auto found = maps.m_permanentDcs.find(hDC); found != maps.m_permanentDcs.end() && found->second == this)
      maps.m_permanentDcs.erase(found);
    // A temporary wrapper being detached (EndPaint, ReleaseDC) leaves the map too.
    if (auto temp = maps.m_tempDcs.find(hDC); temp != maps.m_tempDcs.end() && temp->second == this) {
      maps.m_tempDcs.erase(temp);
      // Cleared before delete this, so that the destructor does not delete the context; hDC was
      // saved in a local and outlives the object.
      m_hDC = m_hAttribDC = nullptr;
      delete this;
      return hDC;
    }
  }
  m_hDC = m_hAttribDC = nullptr;
  return hDC;
}

BOOL CDC::DeleteDC() {
  if (!m_hDC) return FALSE;
  return ::DeleteDC(Detach());
}

BOOL CDC::CreateCompatibleDC(CDC* pDC) { return Attach(::CreateCompatibleDC(platform::afx::HdcOf(pDC))); }

// Returns the wrapper of the pen that was selected before, or null if GDI reports failure. It may
// be a temporary that dies with the next DeleteTempGdiMaps. Select the old pen back before
// deleting this one, as a pen must not be deleted while a context holds it.
CPen* CDC::SelectObject(CPen* pPen) {
  return CPen::FromHandle(static_cast<HPEN>(::SelectObject(m_hDC, platform::afx::HandleOf(pPen))));
}
CBrush* CDC::SelectObject(CBrush* pBrush) {
  return CBrush::FromHandle(static_cast<HBRUSH>(::SelectObject(m_hDC, platform::afx::HandleOf(pBrush))));
}
CFont* CDC::SelectObject(CFont* pFont) {
  return CFont::FromHandle(static_cast<HFONT>(::SelectObject(m_hDC, platform::afx::HandleOf(pFont))));
}
CBitmap* CDC::SelectObject(CBitmap* pBitmap) {
  return CBitmap::FromHandle(static_cast<HBITMAP>(::SelectObject(m_hDC, platform::afx::HandleOf(pBitmap))));
}
CGdiObject* CDC::SelectObject(CGdiObject* pObject) {
  return CGdiObject::FromHandle(::SelectObject(m_hDC, platform::afx::HandleOf(pObject)));
}
// The stock handle goes straight to GDI, so no permanent wrapper is made for it here.
CGdiObject* CDC::SelectStockObject(int nIndex) {
  return CGdiObject::FromHandle(::SelectObject(m_hDC, ::GetStockObject(nIndex)));
}
int CDC::SaveDC() { return ::SaveDC(m_hDC); }
BOOL CDC::RestoreDC(int nSavedDC) { return ::RestoreDC(m_hDC, nSavedDC); }

COLORREF CDC::SetTextColor(COLORREF crColor) { return ::SetTextColor(m_hDC, crColor); }
COLORREF CDC::GetTextColor() const { return ::GetTextColor(m_hDC); }
COLORREF CDC::SetBkColor(COLORREF crColor) { return ::SetBkColor(m_hDC, crColor); }
COLORREF CDC::GetBkColor() const { return ::GetBkColor(m_hDC); }
int CDC::SetBkMode(int nBkMode) { return ::SetBkMode(m_hDC, nBkMode); }
int CDC::GetBkMode() const { return ::GetBkMode(m_hDC); }
UINT CDC::SetTextAlign(UINT nFlags) { return ::SetTextAlign(m_hDC, nFlags); }
int CDC::GetDeviceCaps(int nIndex) const { return ::GetDeviceCaps(m_hDC, nIndex); }
int CDC::GetClipBox(LPRECT lpRect) const { return ::GetClipBox(m_hDC, lpRect); }
int CDC::IntersectClipRect(int x1, int y1, int x2, int y2) { return ::IntersectClipRect(m_hDC, x1, y1, x2, y2); }
int CDC::IntersectClipRect(LPCRECT lpRect) {
  return ::IntersectClipRect(m_hDC, lpRect->left, lpRect->top, lpRect->right, lpRect->bottom);
}

CPoint CDC::MoveTo(int x, int y) {
  POINT old{};
  ::MoveToEx(m_hDC, x, y, &old);
  return CPoint(old);
}
BOOL CDC::LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
CPoint CDC::GetCurrentPosition() const {
  POINT pt{};
  ::GetCurrentPositionEx(m_hDC, &pt);
  return CPoint(pt);
}
BOOL CDC::Polyline(const POINT* lpPoints, int nCount) { return ::Polyline(m_hDC, lpPoints, nCount); }
BOOL CDC::AngleArc(int x, int y, int nRadius, float fStartAngle, float fSweepAngle) {
  return ::AngleArc(m_hDC, x, y, static_cast<DWORD>(nRadius), fStartAngle, fSweepAngle);
}
BOOL CDC::Rectangle(int x1, int y1, int x2, int y2) { return ::Rectangle(m_hDC, x1, y1, x2, y2); }
BOOL CDC::Rectangle(LPCRECT lpRect) { return Rectangle(lpRect->left, lpRect->top, lpRect->right, lpRect->bottom); }
BOOL CDC::Ellipse(int x1, int y1, int x2, int y2) { return ::Ellipse(m_hDC, x1, y1, x2, y2); }
BOOL CDC::Ellipse(LPCRECT lpRect) { return Ellipse(lpRect->left, lpRect->top, lpRect->right, lpRect->bottom); }
void CDC::FillRect(LPCRECT lpRect, CBrush* pBrush) {
  ::FillRect(m_hDC, lpRect, static_cast<HBRUSH>(platform::afx::HandleOf(pBrush)));
}
void CDC::FrameRect(LPCRECT lpRect, CBrush* pBrush) {
  ::FrameRect(m_hDC, lpRect, static_cast<HBRUSH>(platform::afx::HandleOf(pBrush)));
}
// Also leaves the context's background colour set to clr, which shows in later opaque text. The
// brush lives just for this call.
void CDC::FillSolidRect(LPCRECT lpRect, COLORREF clr) {
  ::SetBkColor(m_hDC, clr);
  HBRUSH brush = ::CreateSolidBrush(clr);
  ::FillRect(m_hDC, lpRect, brush);
  ::DeleteObject(brush);
}
void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF clr) {
  // FillRect leaves out the right and bottom edges, so x 10, y 20, cx 30, cy 40 gives {10, 20, 40,
  // 60} and paints 30 by 40 units.
  RECT rect = {x, y, x + cx, y + cy};
  FillSolidRect(&rect, clr);
}
COLORREF CDC::SetPixel(int x, int y, COLORREF crColor) { return ::SetPixel(m_hDC, x, y, crColor); }
COLORREF CDC::GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
BOOL CDC::PatBlt(int x, int y, int nWidth, int nHeight, DWORD dwRop) {
  return ::PatBlt(m_hDC, x, y, nWidth, nHeight, dwRop);
}
BOOL CDC::BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, DWORD dwRop) {
  return ::BitBlt(m_hDC, x, y, nWidth, nHeight, platform::afx::HdcOf(pSrcDC), xSrc, ySrc, dwRop);
}
BOOL CDC::StretchBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc,
                     int nSrcWidth, int nSrcHeight, DWORD dwRop) {
  return ::StretchBlt(m_hDC, x, y, nWidth, nHeight, platform::afx::HdcOf(pSrcDC), xSrc, ySrc, nSrcWidth,
                      nSrcHeight, dwRop);
}

BOOL CDC::TextOut(int x, int y, LPCTSTR lpszString, int nCount) { return ::TextOutA(m_hDC, x, y, lpszString, nCount); }
BOOL CDC::TextOut(int x, int y, const CString& str) { return TextOut(x, y, str, str.GetLength()); }
int CDC::DrawText(LPCTSTR lpszString, int nCount, LPRECT lpRect, UINT nFormat) {
  return ::DrawTextA(m_hDC, lpszString, nCount, lpRect, nFormat);
}
int CDC::DrawText(const CString& str, LPRECT lpRect, UINT nFormat) {
  return DrawText(str, str.GetLength(), lpRect, nFormat);
}
CSize CDC::GetTextExtent(LPCTSTR lpszString, int nCount) const {
  SIZE size{};
  ::GetTextExtentPoint32A(m_hDC, lpszString, nCount, &size);
  return CSize(size);
}
CSize CDC::GetTextExtent(const CString& str) const { return GetTextExtent(str, str.GetLength()); }
BOOL CDC::GetTextMetrics(LPTEXTMETRICA lpMetrics) const { return ::GetTextMetricsA(m_hDC, lpMetrics); }
CFont* CDC::GetCurrentFont() const {
  return CFont::FromHandle(static_cast<HFONT>(::GetCurrentObject(m_hDC, OBJ_FONT)));
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(platform::afx::HwndOf(pWnd)) {
  Attach(::BeginPaint(m_hWnd, &m_ps));
}
CPaintDC::~CPaintDC() {
  // Detach comes first: it empties m_hDC, so the base destructor finds nothing to delete, and the
  // map entry is gone before EndPaint releases the handle.
  Detach();
  ::EndPaint(m_hWnd, &m_ps);
}

CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(platform::afx::HwndOf(pWnd)) { Attach(::GetDC(m_hWnd)); }
// The argument Detach() empties the wrapper before ReleaseDC runs, so the base destructor does not
// call DeleteDC on a window's context.
CClientDC::~CClientDC() { ::ReleaseDC(m_hWnd, Detach()); }

CWindowDC::CWindowDC(CWnd* pWnd) : m_hWnd(platform::afx::HwndOf(pWnd)) { Attach(::GetWindowDC(m_hWnd)); }
CWindowDC::~CWindowDC() { ::ReleaseDC(m_hWnd, Detach()); }
