// The application framework's window classes: command targets with message maps, CWnd, the
// device-context and GDI object wrappers, CRect/CPoint/CSize, the application object (CWinApp),
// dialogs with data exchange, and the standard controls. Common controls are in <afxcmn.h>,
// property sheets in <afxdlgs.h>.
//
// Message maps are tables of entries, each with a small handler function generated for the
// member it names; the entry macros check the member's signature at compile time.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <commctrl.h>
#include <windows.h>

#include <type_traits>

#include "win32/windlg.h"

#ifndef afx_msg
#define afx_msg
#endif

class CCmdTarget;
class CWnd;
class CDC;
class CScrollBar;
class CWinApp;
class CDataExchange;
class CFont;
class CBrush;
class CPen;
class CBitmap;
class CGdiObject;

// ---------------------------------------------------------------------------------------------
// Points, sizes and rectangles.

class CSize : public tagSIZE {
 public:
  CSize() { cx = cy = 0; }
  CSize(int initCX, int initCY) {
    cx = initCX;
    cy = initCY;
  }
  CSize(SIZE initSize) { cx = initSize.cx, cy = initSize.cy; }
  bool operator==(SIZE size) const { return cx == size.cx && cy == size.cy; }
};

class CPoint : public tagPOINT {
 public:
  CPoint() { x = y = 0; }
  CPoint(int initX, int initY) {
    x = initX;
    y = initY;
  }
  CPoint(POINT initPt) { x = initPt.x, y = initPt.y; }
  // A point packed into an LPARAM (x low word, y high word, both signed).
  explicit CPoint(LPARAM dwPoint) {
    x = static_cast<SHORT>(LOWORD(dwPoint));
    y = static_cast<SHORT>(HIWORD(dwPoint));
  }
  void Offset(int xOffset, int yOffset) { x += xOffset, y += yOffset; }
  bool operator==(POINT point) const { return x == point.x && y == point.y; }
  CPoint operator+(POINT point) const { return CPoint(x + point.x, y + point.y); }
  CPoint operator-(POINT point) const { return CPoint(x - point.x, y - point.y); }
  CPoint& operator+=(POINT point) { return x += point.x, y += point.y, *this; }
  CPoint& operator-=(POINT point) { return x -= point.x, y -= point.y, *this; }
};

class CRect : public tagRECT {
 public:
  CRect() { left = top = right = bottom = 0; }
  CRect(int l, int t, int r, int b) { left = l, top = t, right = r, bottom = b; }
  CRect(const RECT& srcRect) { CopyRect(&srcRect); }
  CRect(LPCRECT lpSrcRect) { CopyRect(lpSrcRect); }
  CRect(POINT point, SIZE size) { left = point.x, top = point.y, right = left + size.cx, bottom = top + size.cy; }
  CRect(POINT topLeft, POINT bottomRight) { left = topLeft.x, top = topLeft.y, right = bottomRight.x, bottom = bottomRight.y; }

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }

  operator LPRECT() { return this; }
  operator LPCRECT() const { return this; }

  BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
  BOOL IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  BOOL PtInRect(POINT point) const { return ::PtInRect(this, point); }
  void SetRect(int x1, int y1, int x2, int y2) { ::SetRect(this, x1, y1, x2, y2); }
  void SetRectEmpty() { ::SetRectEmpty(this); }
  void CopyRect(LPCRECT lpSrcRect) { ::CopyRect(this, lpSrcRect); }
  BOOL EqualRect(LPCRECT lpRect) const { return ::EqualRect(this, lpRect); }
  void InflateRect(int x, int y) { ::InflateRect(this, x, y); }
  void InflateRect(int l, int t, int r, int b) { left -= l, top -= t, right += r, bottom += b; }
  void DeflateRect(int x, int y) { ::InflateRect(this, -x, -y); }
  void DeflateRect(int l, int t, int r, int b) { left += l, top += t, right -= r, bottom -= b; }
  void OffsetRect(int x, int y) { ::OffsetRect(this, x, y); }
  void OffsetRect(POINT point) { ::OffsetRect(this, point.x, point.y); }
  void MoveToXY(int x, int y) { OffsetRect(x - left, y - top); }
  void MoveToX(int x) { OffsetRect(x - left, 0); }
  void MoveToY(int y) { OffsetRect(0, y - top); }
  void NormalizeRect();
  BOOL IntersectRect(LPCRECT lpRect1, LPCRECT lpRect2) { return ::IntersectRect(this, lpRect1, lpRect2); }
  BOOL UnionRect(LPCRECT lpRect1, LPCRECT lpRect2) { return ::UnionRect(this, lpRect1, lpRect2); }

  bool operator==(const RECT& rect) const { return ::EqualRect(this, &rect) != FALSE; }
  CRect& operator=(const RECT& srcRect) { return CopyRect(&srcRect), *this; }
  CRect& operator+=(POINT point) { return OffsetRect(point.x, point.y), *this; }
  CRect& operator-=(POINT point) { return OffsetRect(-point.x, -point.y), *this; }
};

// ---------------------------------------------------------------------------------------------
// Message maps.

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // WM_*; 0 with no handler ends the table
  UINT nCode;     // WM_COMMAND / WM_NOTIFY: the control's notification code (low 16 bits)
  UINT nID;       // first control id
  UINT nLastID;   // last control id
  const UINT* pnRegisteredMessage;  // ON_REGISTERED_MESSAGE: where the message number is
  // Calls the member with the message's parameters; TRUE when the message is handled.
  BOOL (*pfnHandler)(CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// What OnCmdMsg gets for a WM_NOTIFY (nCode = MAKELONG(code, WM_NOTIFY)).
struct AFX_NOTIFY {
  LRESULT* pResult;
  NMHDR* pNMHDR;
};

#define CN_COMMAND 0

#define DECLARE_MESSAGE_MAP()                        \
 protected:                                          \
  static const AFX_MSGMAP* PASCAL GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                 \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* PASCAL theClass::GetThisMessageMap() {                      \
    using ThisClass [[maybe_unused]] = theClass;                                \
    using TheBaseClass = baseClass;                                             \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                              \
  {0, 0, 0, 0, nullptr, nullptr}                                                       \
  }                                                                                    \
  ;                                                                                    \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                                  \
  }

namespace platform::afx {

// The pointer as the optimiser may not assume anything about it: the Get...Safe... accessors
// answer null for a null object, as the framework's callers expect.
template <class T>
inline const T* Opaque(const T* p) {
  asm("" : "+r"(p));
  return p;
}

template <class F>
struct MemberOf;
template <class C, class F>
struct MemberOf<F C::*> {
  using Class = C;
};
template <auto pfn>
using ClassOf = typename MemberOf<decltype(pfn)>::Class;

// Checks that a handler has the signature its entry calls it with.
template <auto pfn, class Sig>
constexpr bool HasSignature = std::is_same_v<decltype(pfn), Sig ClassOf<pfn>::*>;

template <auto pfn>
ClassOf<pfn>* Target(CCmdTarget* pTarget) {
  return static_cast<ClassOf<pfn>*>(pTarget);
}

CDC* DcFromWParam(WPARAM wParam);
CWnd* WndFromHandle(HWND hWnd);
CScrollBar* ScrollBarFromLParam(LPARAM lParam);

template <auto pfn>
BOOL OnVoid(CCmdTarget* p, WPARAM, LPARAM, LRESULT* r) {
  static_assert(HasSignature<pfn, void()>, "handler must be void ()");
  (Target<pfn>(p)->*pfn)();
  *r = 0;
  return TRUE;
}
template <auto pfn>
BOOL OnCreate(CCmdTarget* p, WPARAM, LPARAM l, LRESULT* r) {
  static_assert(HasSignature<pfn, int(LPCREATESTRUCT)>, "OnCreate must be int (LPCREATESTRUCT)");
  *r = (Target<pfn>(p)->*pfn)(reinterpret_cast<LPCREATESTRUCT>(l));
  return TRUE;
}
template <auto pfn>
BOOL OnTimer(CCmdTarget* p, WPARAM w, LPARAM, LRESULT* r) {
  static_assert(HasSignature<pfn, void(UINT_PTR)>, "OnTimer must be void (UINT_PTR)");
  (Target<pfn>(p)->*pfn)(static_cast<UINT_PTR>(w));
  *r = 0;
  return TRUE;
}
template <auto pfn>
BOOL OnKey(CCmdTarget* p, WPARAM w, LPARAM l, LRESULT* r) {
  static_assert(HasSignature<pfn, void(UINT, UINT, UINT)>, "key handlers must be void (UINT, UINT, UINT)");
  (Target<pfn>(p)->*pfn)(static_cast<UINT>(w), LOWORD(l), HIWORD(l));
  *r = 0;
  return TRUE;
}
template <auto pfn>
BOOL OnMouse(CCmdTarget* p, WPARAM w, LPARAM l, LRESULT* r) {
  static_assert(HasSignature<pfn, void(UINT, CPoint)>, "mouse handlers must be void (UINT, CPoint)");
  (Target<pfn>(p)->*pfn)(static_cast<UINT>(w), CPoint(l));
  *r = 0;
  return TRUE;
}
template <auto pfn>
BOOL OnEraseBkgnd(CCmdTarget* p, WPARAM w, LPARAM, LRESULT* r) {
  static_assert(HasSignature<pfn, BOOL(CDC*)>, "OnEraseBkgnd must be BOOL (CDC*)");
  *r = (Target<pfn>(p)->*pfn)(DcFromWParam(w));
  return TRUE;
}
template <auto pfn>
BOOL OnScroll(CCmdTarget* p, WPARAM w, LPARAM l, LRESULT* r) {
  static_assert(HasSignature<pfn, void(UINT, UINT, CScrollBar*)>,
                "scroll handlers must be void (UINT, UINT, CScrollBar*)");
  (Target<pfn>(p)->*pfn)(LOWORD(w), static_cast<SHORT>(HIWORD(w)), ScrollBarFromLParam(l));
  *r = 0;
  return TRUE;
}
template <auto pfn>
BOOL OnDeviceChange(CCmdTarget* p, WPARAM w, LPARAM l, LRESULT* r) {
  static_assert(HasSignature<pfn, BOOL(UINT, DWORD_PTR)>, "OnDeviceChange must be BOOL (UINT, DWORD_PTR)");
  *r = (Target<pfn>(p)->*pfn)(static_cast<UINT>(w), static_cast<DWORD_PTR>(l));
  return TRUE;
}
template <auto pfn>
BOOL OnShowWindow(CCmdTarget* p, WPARAM w, LPARAM l, LRESULT* r) {
  static_assert(HasSignature<pfn, void(BOOL, UINT)>, "OnShowWindow must be void (BOOL, UINT)");
  (Target<pfn>(p)->*pfn)(static_cast<BOOL>(w), static_cast<UINT>(l));
  *r = 0;
  return TRUE;
}
template <auto pfn>
BOOL OnSize(CCmdTarget* p, WPARAM w, LPARAM l, LRESULT* r) {
  static_assert(HasSignature<pfn, void(UINT, int, int)>, "OnSize must be void (UINT, int, int)");
  (Target<pfn>(p)->*pfn)(static_cast<UINT>(w), static_cast<SHORT>(LOWORD(l)), static_cast<SHORT>(HIWORD(l)));
  *r = 0;
  return TRUE;
}
template <auto pfn>
BOOL OnFocus(CCmdTarget* p, WPARAM w, LPARAM, LRESULT* r) {
  static_assert(HasSignature<pfn, void(CWnd*)>, "focus handlers must be void (CWnd*)");
  (Target<pfn>(p)->*pfn)(WndFromHandle(reinterpret_cast<HWND>(w)));
  *r = 0;
  return TRUE;
}
template <auto pfn>
BOOL OnMessage(CCmdTarget* p, WPARAM w, LPARAM l, LRESULT* r) {
  static_assert(HasSignature<pfn, LRESULT(WPARAM, LPARAM)>, "message handlers must be LRESULT (WPARAM, LPARAM)");
  *r = (Target<pfn>(p)->*pfn)(w, l);
  return TRUE;
}
template <auto pfn>
BOOL OnCommandRange(CCmdTarget* p, WPARAM w, LPARAM, LRESULT* r) {
  static_assert(HasSignature<pfn, void(UINT)>, "range handlers must be void (UINT)");
  (Target<pfn>(p)->*pfn)(static_cast<UINT>(w));
  *r = 0;
  return TRUE;
}
template <auto pfn>
BOOL OnNotify(CCmdTarget* p, WPARAM, LPARAM l, LRESULT*) {
  static_assert(HasSignature<pfn, void(NMHDR*, LRESULT*)>, "notify handlers must be void (NMHDR*, LRESULT*)");
  AFX_NOTIFY* notify = reinterpret_cast<AFX_NOTIFY*>(l);
  (Target<pfn>(p)->*pfn)(notify->pNMHDR, notify->pResult);
  return TRUE;
}

}  // namespace platform::afx

#define AFX_WM_ENTRY(msg, thunk, member) {msg, 0, 0, 0, nullptr, &::platform::afx::thunk<&ThisClass::member>},
#define ON_WM_CREATE() AFX_WM_ENTRY(WM_CREATE, OnCreate, OnCreate)
#define ON_WM_DESTROY() AFX_WM_ENTRY(WM_DESTROY, OnVoid, OnDestroy)
#define ON_WM_PAINT() AFX_WM_ENTRY(WM_PAINT, OnVoid, OnPaint)
#define ON_WM_CLOSE() AFX_WM_ENTRY(WM_CLOSE, OnVoid, OnClose)
#define ON_WM_TIMER() AFX_WM_ENTRY(WM_TIMER, OnTimer, OnTimer)
#define ON_WM_CHAR() AFX_WM_ENTRY(WM_CHAR, OnKey, OnChar)
#define ON_WM_KEYDOWN() AFX_WM_ENTRY(WM_KEYDOWN, OnKey, OnKeyDown)
#define ON_WM_KEYUP() AFX_WM_ENTRY(WM_KEYUP, OnKey, OnKeyUp)
#define ON_WM_LBUTTONDOWN() AFX_WM_ENTRY(WM_LBUTTONDOWN, OnMouse, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_WM_ENTRY(WM_LBUTTONUP, OnMouse, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() AFX_WM_ENTRY(WM_LBUTTONDBLCLK, OnMouse, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_WM_ENTRY(WM_RBUTTONDOWN, OnMouse, OnRButtonDown)
#define ON_WM_RBUTTONUP() AFX_WM_ENTRY(WM_RBUTTONUP, OnMouse, OnRButtonUp)
#define ON_WM_MOUSEMOVE() AFX_WM_ENTRY(WM_MOUSEMOVE, OnMouse, OnMouseMove)
#define ON_WM_ERASEBKGND() AFX_WM_ENTRY(WM_ERASEBKGND, OnEraseBkgnd, OnEraseBkgnd)
#define ON_WM_HSCROLL() AFX_WM_ENTRY(WM_HSCROLL, OnScroll, OnHScroll)
#define ON_WM_VSCROLL() AFX_WM_ENTRY(WM_VSCROLL, OnScroll, OnVScroll)
#define ON_WM_DEVICECHANGE() AFX_WM_ENTRY(WM_DEVICECHANGE, OnDeviceChange, OnDeviceChange)
#define ON_WM_SHOWWINDOW() AFX_WM_ENTRY(WM_SHOWWINDOW, OnShowWindow, OnShowWindow)
#define ON_WM_SIZE() AFX_WM_ENTRY(WM_SIZE, OnSize, OnSize)
#define ON_WM_SETFOCUS() AFX_WM_ENTRY(WM_SETFOCUS, OnFocus, OnSetFocus)
#define ON_WM_KILLFOCUS() AFX_WM_ENTRY(WM_KILLFOCUS, OnFocus, OnKillFocus)
#define ON_MESSAGE(message, memberFxn) \
  {message, 0, 0, 0, nullptr, &::platform::afx::OnMessage<&ThisClass::memberFxn>},
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn) \
  {0xC000, 0, 0, 0, &nMessageVariable, &::platform::afx::OnMessage<&ThisClass::memberFxn>},
#define ON_CONTROL(wNotifyCode, id, memberFxn)                                     \
  {WM_COMMAND, static_cast<WORD>(wNotifyCode), static_cast<UINT>(id), static_cast<UINT>(id), \
   nullptr, &::platform::afx::OnVoid<&ThisClass::memberFxn>},
#define ON_COMMAND(id, memberFxn) ON_CONTROL(CN_COMMAND, id, memberFxn)
#define ON_COMMAND_RANGE(id, idLast, memberFxn)                                         \
  {WM_COMMAND, CN_COMMAND, static_cast<UINT>(id), static_cast<UINT>(idLast), nullptr, \
   &::platform::afx::OnCommandRange<&ThisClass::memberFxn>},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
#define ON_CBN_CLOSEUP(id, memberFxn) ON_CONTROL(CBN_CLOSEUP, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_CONTROL(LBN_DBLCLK, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
#define ON_NOTIFY(wNotifyCode, id, memberFxn)                                      \
  {WM_NOTIFY, static_cast<WORD>(wNotifyCode), static_cast<UINT>(id), static_cast<UINT>(id), \
   nullptr, &::platform::afx::OnNotify<&ThisClass::memberFxn>},
#define ON_NOTIFY_RANGE(wNotifyCode, id, idLast, memberFxn)                            \
  {WM_NOTIFY, static_cast<WORD>(wNotifyCode), static_cast<UINT>(id), static_cast<UINT>(idLast), \
   nullptr, &::platform::afx::OnNotify<&ThisClass::memberFxn>},

// ---------------------------------------------------------------------------------------------
// Command targets.

class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)
 public:
  CCmdTarget() = default;

  // Routes a command (nCode: the notification code) or a notification (nCode =
  // MAKELONG(code, WM_NOTIFY), pExtra an AFX_NOTIFY) to the message map. With pHandlerInfo set
  // it only tells whether there is a handler.
  virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo);

  void BeginWaitCursor();
  void EndWaitCursor();
  void RestoreWaitCursor();

 protected:
  static const AFX_MSGMAP* PASCAL GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
};

// ---------------------------------------------------------------------------------------------
// GDI objects. Each owns its handle (deleted with the object) unless it was only wrapped by
// FromHandle, which gives a temporary object that the framework frees when the thread is idle.

class CGdiObject : public CObject {
  DECLARE_DYNCREATE(CGdiObject)
 public:
  CGdiObject() = default;
  ~CGdiObject() override;

  HGDIOBJ m_hObject = nullptr;

  operator HGDIOBJ() const { return GetSafeHandle(); }
  HGDIOBJ GetSafeHandle() const {
    const CGdiObject* self = platform::afx::Opaque(this);
    return self ? self->m_hObject : nullptr;
  }
  static CGdiObject* PASCAL FromHandle(HGDIOBJ hObject);
  BOOL Attach(HGDIOBJ hObject);
  HGDIOBJ Detach();
  BOOL DeleteObject();
  int GetObject(int nCount, LPVOID lpObject) const;
  UINT GetObjectType() const;
  BOOL CreateStockObject(int nIndex);
};

class CPen : public CGdiObject {
  DECLARE_DYNAMIC(CPen)
 public:
  CPen() = default;
  CPen(int nPenStyle, int nWidth, COLORREF crColor);
  static CPen* PASCAL FromHandle(HPEN hPen);
  BOOL CreatePen(int nPenStyle, int nWidth, COLORREF crColor);
  operator HPEN() const { return static_cast<HPEN>(GetSafeHandle()); }
};

class CBrush : public CGdiObject {
  DECLARE_DYNAMIC(CBrush)
 public:
  CBrush() = default;
  explicit CBrush(COLORREF crColor);
  static CBrush* PASCAL FromHandle(HBRUSH hBrush);
  BOOL CreateSolidBrush(COLORREF crColor);
  BOOL CreateSysColorBrush(int nIndex);
  operator HBRUSH() const { return static_cast<HBRUSH>(GetSafeHandle()); }
};

class CFont : public CGdiObject {
  DECLARE_DYNAMIC(CFont)
 public:
  CFont() = default;
  static CFont* PASCAL FromHandle(HFONT hFont);
  BOOL CreateFontIndirect(const LOGFONTA* lpLogFont);
  BOOL CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight,
                  BYTE bItalic, BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet,
                  BYTE nOutPrecision, BYTE nClipPrecision, BYTE nQuality,
                  BYTE nPitchAndFamily, LPCTSTR lpszFacename);
  // nPointSize in tenths of a point, on pDC's vertical resolution (the screen's without one).
  BOOL CreatePointFont(int nPointSize, LPCTSTR lpszFaceName, CDC* pDC = nullptr);
  int GetLogFont(LOGFONTA* pLogFont) const;
  operator HFONT() const { return static_cast<HFONT>(GetSafeHandle()); }
};

class CBitmap : public CGdiObject {
  DECLARE_DYNAMIC(CBitmap)
 public:
  CBitmap() = default;
  static CBitmap* PASCAL FromHandle(HBITMAP hBitmap);
  // From the resources of AfxGetResourceHandle().
  BOOL LoadBitmap(LPCTSTR lpszResourceName);
  BOOL LoadBitmap(UINT nIDResource);
  BOOL CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitcount, const void* lpBits);
  BOOL CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight);
  int GetBitmap(BITMAP* pBitMap) const;
  operator HBITMAP() const { return static_cast<HBITMAP>(GetSafeHandle()); }
};

// ---------------------------------------------------------------------------------------------
// Device contexts.

class CDC : public CObject {
  DECLARE_DYNCREATE(CDC)
 public:
  CDC() = default;
  ~CDC() override;  // deletes a DC it created (CreateCompatibleDC) or attached

  HDC m_hDC = nullptr;
  HDC m_hAttribDC = nullptr;

  operator HDC() const { return GetSafeHdc(); }
  HDC GetSafeHdc() const {
    const CDC* self = platform::afx::Opaque(this);
    return self ? self->m_hDC : nullptr;
  }
  static CDC* PASCAL FromHandle(HDC hDC);
  BOOL Attach(HDC hDC);
  HDC Detach();
  BOOL DeleteDC();
  BOOL CreateCompatibleDC(CDC* pDC);

  CPen* SelectObject(CPen* pPen);
  CBrush* SelectObject(CBrush* pBrush);
  CFont* SelectObject(CFont* pFont);
  CBitmap* SelectObject(CBitmap* pBitmap);
  CGdiObject* SelectObject(CGdiObject* pObject);
  CGdiObject* SelectStockObject(int nIndex);
  int SaveDC();
  BOOL RestoreDC(int nSavedDC);

  COLORREF SetTextColor(COLORREF crColor);
  COLORREF GetTextColor() const;
  COLORREF SetBkColor(COLORREF crColor);
  COLORREF GetBkColor() const;
  int SetBkMode(int nBkMode);
  int GetBkMode() const;
  UINT SetTextAlign(UINT nFlags);
  int GetDeviceCaps(int nIndex) const;
  int GetClipBox(LPRECT lpRect) const;
  int IntersectClipRect(int x1, int y1, int x2, int y2);
  int IntersectClipRect(LPCRECT lpRect);

  CPoint MoveTo(int x, int y);
  CPoint MoveTo(POINT point) { return MoveTo(point.x, point.y); }
  BOOL LineTo(int x, int y);
  BOOL LineTo(POINT point) { return LineTo(point.x, point.y); }
  CPoint GetCurrentPosition() const;
  BOOL Polyline(const POINT* lpPoints, int nCount);
  BOOL AngleArc(int x, int y, int nRadius, float fStartAngle, float fSweepAngle);
  BOOL Rectangle(int x1, int y1, int x2, int y2);
  BOOL Rectangle(LPCRECT lpRect);
  BOOL Ellipse(int x1, int y1, int x2, int y2);
  BOOL Ellipse(LPCRECT lpRect);
  void FillRect(LPCRECT lpRect, CBrush* pBrush);
  void FrameRect(LPCRECT lpRect, CBrush* pBrush);
  // Fills with a colour; like the platform's, it leaves that colour as the background colour.
  void FillSolidRect(LPCRECT lpRect, COLORREF clr);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF clr);
  COLORREF SetPixel(int x, int y, COLORREF crColor);
  COLORREF GetPixel(int x, int y) const;
  BOOL PatBlt(int x, int y, int nWidth, int nHeight, DWORD dwRop);
  BOOL BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, DWORD dwRop);
  BOOL StretchBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc,
                  int nSrcWidth, int nSrcHeight, DWORD dwRop);

  BOOL TextOut(int x, int y, LPCTSTR lpszString, int nCount);
  BOOL TextOut(int x, int y, const CString& str);
  int DrawText(LPCTSTR lpszString, int nCount, LPRECT lpRect, UINT nFormat);
  int DrawText(const CString& str, LPRECT lpRect, UINT nFormat);
  CSize GetTextExtent(LPCTSTR lpszString, int nCount) const;
  CSize GetTextExtent(const CString& str) const;
  BOOL GetTextMetrics(LPTEXTMETRICA lpMetrics) const;
  CFont* GetCurrentFont() const;

 protected:
  bool m_bOwned = false;  // DeleteDC when done
};

class CPaintDC : public CDC {
  DECLARE_DYNAMIC(CPaintDC)
 public:
  explicit CPaintDC(CWnd* pWnd);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps{};

 protected:
  HWND m_hWnd = nullptr;
};

class CClientDC : public CDC {
  DECLARE_DYNAMIC(CClientDC)
 public:
  explicit CClientDC(CWnd* pWnd);
  ~CClientDC() override;

 protected:
  HWND m_hWnd = nullptr;
};

class CWindowDC : public CDC {
  DECLARE_DYNAMIC(CWindowDC)
 public:
  explicit CWindowDC(CWnd* pWnd);
  ~CWindowDC() override;

 protected:
  HWND m_hWnd = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Windows.

// The window procedure of framework windows: finds the CWnd of the window (attaching the one
// being created) and calls its WindowProc.
LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);

// A window class of the framework (AfxWndProc), named after its attributes; the name stays valid.
LPCTSTR AFXAPI AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor = nullptr,
                                   HBRUSH hbrBackground = nullptr, HICON hIcon = nullptr);

class CWnd : public CCmdTarget {
  DECLARE_DYNCREATE(CWnd)
 public:
  CWnd() = default;
  ~CWnd() override;  // destroys a window still attached

  HWND m_hWnd = nullptr;

  // Stand-ins for the special insert-after handles of SetWindowPos.
  static const CWnd wndTop;
  static const CWnd wndBottom;
  static const CWnd wndTopMost;
  static const CWnd wndNoTopMost;

  operator HWND() const { return GetSafeHwnd(); }
  HWND GetSafeHwnd() const {
    const CWnd* self = platform::afx::Opaque(this);
    return self ? self->m_hWnd : nullptr;
  }
  bool operator==(const CWnd& wnd) const { return wnd.m_hWnd == m_hWnd; }

  // The calling thread's permanent object of a window, else a temporary one (null for null).
  static CWnd* PASCAL FromHandle(HWND hWnd);
  static CWnd* PASCAL FromHandlePermanent(HWND hWnd);
  // Frees the calling thread's temporary objects (the framework does it when the thread idles).
  static void PASCAL DeleteTempMap();
  BOOL Attach(HWND hWndNew);
  HWND Detach();
  // Attaches to an existing window and routes its messages through this object first.
  BOOL SubclassWindow(HWND hWnd);
  BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
  HWND UnsubclassWindow();

  virtual BOOL Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle,
                      const RECT& rect, CWnd* pParentWnd, UINT nID, void* pContext = nullptr);
  virtual BOOL CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName,
                        DWORD dwStyle, int x, int y, int nWidth, int nHeight, HWND hWndParent,
                        HMENU nIDorHMenu, LPVOID lpParam = nullptr);
  BOOL CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle,
                const RECT& rect, CWnd* pParentWnd, UINT nID, LPVOID lpParam = nullptr);
  virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
  virtual BOOL DestroyWindow();

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

  BOOL ShowWindow(int nCmdShow);
  void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
  void MoveWindow(LPCRECT lpRect, BOOL bRepaint = TRUE);
  BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
  void GetClientRect(LPRECT lpRect) const;
  void GetWindowRect(LPRECT lpRect) const;
  void ClientToScreen(LPPOINT lpPoint) const;
  void ClientToScreen(LPRECT lpRect) const;
  void ScreenToClient(LPPOINT lpPoint) const;
  void ScreenToClient(LPRECT lpRect) const;
  void CenterWindow(CWnd* pAlternateOwner = nullptr);
  BOOL IsWindowVisible() const;
  BOOL IsWindowEnabled() const;
  BOOL EnableWindow(BOOL bEnable = TRUE);
  BOOL IsIconic() const;
  void BringWindowToTop();
  BOOL SetForegroundWindow();
  CWnd* SetActiveWindow();
  CWnd* SetFocus();
  static CWnd* PASCAL GetFocus();
  static CWnd* PASCAL GetActiveWindow();
  static CWnd* PASCAL FindWindow(LPCTSTR lpszClassName, LPCTSTR lpszWindowName);
  CWnd* GetParent() const;
  CWnd* GetTopLevelParent() const;
  DWORD GetStyle() const;
  DWORD GetExStyle() const;
  BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
  BOOL ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);

  void Invalidate(BOOL bErase = TRUE);
  void InvalidateRect(LPCRECT lpRect, BOOL bErase = TRUE);
  void ValidateRect(LPCRECT lpRect);
  void UpdateWindow();
  BOOL RedrawWindow(LPCRECT lpRectUpdate = nullptr, HRGN hrgnUpdate = nullptr,
                    UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
  CDC* GetDC();
  CDC* GetWindowDC();
  int ReleaseDC(CDC* pDC);
  CDC* BeginPaint(LPPAINTSTRUCT lpPaint);
  void EndPaint(LPPAINTSTRUCT lpPaint);

  UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse,
                    void(CALLBACK* lpfnTimer)(HWND, UINT, UINT_PTR, DWORD) = nullptr);
  BOOL KillTimer(UINT_PTR nIDEvent);

  void SetWindowText(LPCTSTR lpszString);
  int GetWindowText(LPTSTR lpszStringBuf, int nMaxCount) const;
  void GetWindowText(CString& rString) const;
  int GetWindowTextLength() const;
  void SetFont(CFont* pFont, BOOL bRedraw = TRUE);
  CFont* GetFont() const;
  HICON SetIcon(HICON hIcon, BOOL bBigIcon);

  CWnd* GetDlgItem(int nID) const;
  void GetDlgItem(int nID, HWND* phWnd) const;
  int GetDlgCtrlID() const;
  int SetDlgCtrlID(int nID);
  void SetDlgItemText(int nID, LPCTSTR lpszString);
  int GetDlgItemText(int nID, LPTSTR lpStr, int nMaxCount) const;
  int GetDlgItemText(int nID, CString& rString) const;
  void SetDlgItemInt(int nID, UINT nValue, BOOL bSigned = TRUE);
  UINT GetDlgItemInt(int nID, BOOL* lpTrans = nullptr, BOOL bSigned = TRUE) const;
  void CheckDlgButton(int nIDButton, UINT nCheck);
  UINT IsDlgButtonChecked(int nIDButton) const;
  void CheckRadioButton(int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
  int GetCheckedRadioButton(int nIDFirstButton, int nIDLastButton);
  LRESULT SendDlgItemMessage(int nID, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  CWnd* GetNextDlgTabItem(CWnd* pWndCtl, BOOL bPrevious = FALSE) const;

  int MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption = nullptr, UINT nType = MB_OK);

  // Data exchange between the controls and members (DoDataExchange); FALSE when a value was
  // refused (the user was told and the control has the focus).
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
  virtual void DoDataExchange(CDataExchange* pDX);

  // The message being handled on this thread.
  static const MSG* PASCAL GetCurrentMessage();
  // Default handling of the current message.
  LRESULT Default();

  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL PreTranslateMessage(MSG* pMsg);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  virtual void PostNcDestroy();

  // A modal loop for this window: pumps the thread's messages (PreTranslateMessage first) until
  // EndModalLoop, WM_QUIT (posted again) or the window goes; returns the EndModalLoop result, -1
  // otherwise.
  virtual int RunModalLoop(DWORD dwFlags = 0);
  virtual BOOL ContinueModal();
  virtual void EndModalLoop(int nResult);

  // Gives PreTranslateMessage to the windows from the message's window up to (not past)
  // hWndStop; TRUE when one of them handled it.
  static BOOL PASCAL WalkPreTranslateTree(HWND hWndStop, MSG* pMsg);

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
  afx_msg void OnDestroy();
  afx_msg void OnPaint();
  afx_msg void OnClose();
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
  afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
  afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags);
  afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnLButtonUp(UINT nFlags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT nFlags, CPoint point);
  afx_msg void OnRButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnRButtonUp(UINT nFlags, CPoint point);
  afx_msg void OnMouseMove(UINT nFlags, CPoint point);
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  afx_msg void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
  afx_msg void OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
  afx_msg BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData);
  afx_msg void OnShowWindow(BOOL bShow, UINT nStatus);
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg void OnSetFocus(CWnd* pOldWnd);
  afx_msg void OnKillFocus(CWnd* pNewWnd);

  WNDPROC m_pfnSuper = nullptr;  // where Default goes: the class's own procedure
  int m_nModalResult = -1;
  bool m_bContinueModal = false;

 private:
  friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
  friend struct CWndAccess;
  explicit CWnd(HWND hWndSpecial);  // the wndTop... stand-ins
  void AttachHandle(HWND hWnd);
  void NcDestroyed();
  bool m_bTemporary = false;
};

// Creation helpers of the framework's windows (shared by CWnd, CDialog and the property sheet).
struct CWndAccess {
  static void SetTemporary(CWnd* pWnd) { pWnd->m_bTemporary = true; }
  static void SetSuper(CWnd* pWnd, WNDPROC proc) { pWnd->m_pfnSuper = proc; }
};

// A top-level frame window of the framework. LoadFrame registers a framework class and creates the
// window (not shown); its title is the string resource nIDResource (up to its first '\n') or the
// application's name. A frame deletes itself when its window is destroyed.
#define FWS_ADDTOTITLE 0x00008000L
#define AFX_IDW_PANE_FIRST 0xE900

class CFrameWnd : public CWnd {
  DECLARE_DYNCREATE(CFrameWnd)
 public:
  CFrameWnd() = default;
  virtual BOOL LoadFrame(UINT nIDResource, DWORD dwDefaultStyle = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                         CWnd* pParentWnd = nullptr, void* pContext = nullptr);
  UINT GetResourceId() const { return m_nIDHelp; }

 protected:
  void PostNcDestroy() override;
  UINT m_nIDHelp = 0;
};

class CScrollBar : public CWnd {
  DECLARE_DYNAMIC(CScrollBar)
 public:
  CScrollBar() = default;
};

// ---------------------------------------------------------------------------------------------
// Standard controls.

class CStatic : public CWnd {
  DECLARE_DYNAMIC(CStatic)
 public:
  CStatic() = default;
  BOOL Create(LPCTSTR lpszText, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID = 0xFFFF);
  HBITMAP SetBitmap(HBITMAP hBitmap);
  HBITMAP GetBitmap() const;
  HICON SetIcon(HICON hIcon);
};

class CButton : public CWnd {
  DECLARE_DYNAMIC(CButton)
 public:
  CButton() = default;
  BOOL Create(LPCTSTR lpszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  int GetCheck() const;
  void SetCheck(int nCheck);
  UINT GetState() const;
  void SetState(BOOL bHighlight);
  UINT GetButtonStyle() const;
  void SetButtonStyle(UINT nStyle, BOOL bRedraw = TRUE);
  HBITMAP SetBitmap(HBITMAP hBitmap);
};

class CEdit : public CWnd {
  DECLARE_DYNAMIC(CEdit)
 public:
  CEdit() = default;
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  void LimitText(int nChars = 0);
  void SetLimitText(UINT nMax);
  UINT GetLimitText() const;
  void SetSel(int nStartChar, int nEndChar, BOOL bNoScroll = FALSE);
  void GetSel(int& nStartChar, int& nEndChar) const;
  void ReplaceSel(LPCTSTR lpszNewText, BOOL bCanUndo = FALSE);
  BOOL SetReadOnly(BOOL bReadOnly = TRUE);
  BOOL GetModify() const;
  void SetModify(BOOL bModified = TRUE);
  int GetLineCount() const;
};

class CListBox : public CWnd {
  DECLARE_DYNAMIC(CListBox)
 public:
  CListBox() = default;
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  int AddString(LPCTSTR lpszItem);
  int InsertString(int nIndex, LPCTSTR lpszItem);
  int DeleteString(UINT nIndex);
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;
  int SetCurSel(int nSelect);
  int GetText(int nIndex, LPTSTR lpszBuffer) const;
  void GetText(int nIndex, CString& rString) const;
  int GetTextLen(int nIndex) const;
  DWORD_PTR GetItemData(int nIndex) const;
  int SetItemData(int nIndex, DWORD_PTR dwItemData);
  int FindString(int nStartAfter, LPCTSTR lpszItem) const;
  int FindStringExact(int nIndexStart, LPCTSTR lpszFind) const;
  int SelectString(int nStartAfter, LPCTSTR lpszItem);
};

class CComboBox : public CWnd {
  DECLARE_DYNAMIC(CComboBox)
 public:
  CComboBox() = default;
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  int AddString(LPCTSTR lpszString);
  int InsertString(int nIndex, LPCTSTR lpszString);
  int DeleteString(UINT nIndex);
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;
  int SetCurSel(int nSelect);
  int GetLBText(int nIndex, LPTSTR lpszText) const;
  void GetLBText(int nIndex, CString& rString) const;
  int GetLBTextLen(int nIndex) const;
  DWORD_PTR GetItemData(int nIndex) const;
  int SetItemData(int nIndex, DWORD_PTR dwItemData);
  int FindString(int nStartAfter, LPCTSTR lpszString) const;
  int FindStringExact(int nIndexStart, LPCTSTR lpszFind) const;
  int SelectString(int nStartAfter, LPCTSTR lpszString);
  void ShowDropDown(BOOL bShowIt = TRUE);
  BOOL GetDroppedState() const;
};

// ---------------------------------------------------------------------------------------------
// Dialogs.

class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)
 public:
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  explicit CDialog(LPCTSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
  ~CDialog() override;

  // Modeless: builds the dialog from its template (shown when the template says WS_VISIBLE).
  virtual BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  BOOL Create(LPCTSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
  // Modal: the parent (or the main window) is disabled until EndDialog; returns its result, -1
  // when the dialog could not be created.
  virtual INT_PTR DoModal();
  void EndDialog(int nResult);

  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

  void NextDlgCtrl() const;
  void PrevDlgCtrl() const;
  void GotoDlgCtrl(CWnd* pWndCtrl);
  void SetDefID(UINT nID);
  DWORD GetDefID() const;
  void MapDialogRect(LPRECT lpRect) const;

  BOOL PreTranslateMessage(MSG* pMsg) override;
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

  LPCTSTR m_lpszTemplateName = nullptr;
  UINT m_nIDHelp = 0;
  CWnd* m_pParentWnd = nullptr;

 protected:
  CDialog();
  // Finds this dialog's template in the application's resources.
  bool FindTemplate(void* pTemplate) const;
  bool m_bModal = false;

  DECLARE_MESSAGE_MAP()
};

// Creates the window of a framework dialog (a CDialog, a property page or sheet) from a
// template: the object is attached before the first message. pTemplate is a
// platform::controls::CDialogTemplate.
HWND AFXAPI AfxCreateDialogWindow(CWnd* pWnd, const void* pTemplate, HWND hWndParent);

// Data exchange: a CWnd's DoDataExchange moves values between controls and members.
class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate);
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
  HWND PrepareCtrl(int nIDC);
  HWND PrepareEditCtrl(int nIDC);
  // Refuses the value: the control of the last Prepare gets the focus, UpdateData fails.
  [[noreturn]] void Fail();

  HWND m_hWndLastControl = nullptr;
  BOOL m_bEditLastControl = FALSE;
};

void AFXAPI DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, int& value);
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, UINT& value);  // also DWORD
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, long& value);
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, BYTE& value);
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, short& value);
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, double& value);
void AFXAPI DDX_Check(CDataExchange* pDX, int nIDC, int& value);
void AFXAPI DDX_Radio(CDataExchange* pDX, int nIDC, int& value);
void AFXAPI DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index);
void AFXAPI DDX_CBString(CDataExchange* pDX, int nIDC, CString& value);
void AFXAPI DDX_LBIndex(CDataExchange* pDX, int nIDC, int& index);
void AFXAPI DDX_Slider(CDataExchange* pDX, int nIDC, int& value);
void AFXAPI DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal);
void AFXAPI DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal);
void AFXAPI DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars);

// ---------------------------------------------------------------------------------------------
// Threads and the application.

class CWinThread : public CCmdTarget {
  DECLARE_DYNAMIC(CWinThread)
 public:
  CWinThread() = default;

  CWnd* m_pMainWnd = nullptr;
  DWORD m_nThreadID = 0;

  virtual BOOL InitInstance();
  virtual int ExitInstance();
  // The message loop: until WM_QUIT, then ExitInstance; returns its result.
  virtual int Run();
  virtual BOOL PreTranslateMessage(MSG* pMsg);
  // Called when the queue is empty; lCount counts the calls since the last message.
  virtual BOOL OnIdle(LONG lCount);
  virtual BOOL PumpMessage();

 protected:
  int m_nExitCode = 0;
};

class CWinApp : public CWinThread {
  DECLARE_DYNAMIC(CWinApp)
 public:
  // Registers itself as the module's application (see AfxGetApp).
  explicit CWinApp(LPCTSTR lpszAppName = nullptr);
  ~CWinApp() override;

  LPCTSTR m_pszAppName = nullptr;  // message-box caption; the program's name by default
  HINSTANCE m_hInstance = nullptr;
  LPTSTR m_lpCmdLine = nullptr;
  int m_nCmdShow = SW_SHOWNORMAL;

  BOOL InitInstance() override;
  int ExitInstance() override;
  // The message loop; an application that has no main window after InitInstance ends at once.
  int Run() override;
  virtual int DoMessageBox(LPCTSTR lpszPrompt, UINT nType, UINT nIDPrompt);

  HICON LoadIcon(UINT nIDResource) const;
  HICON LoadIcon(LPCTSTR lpszResourceName) const;
  HICON LoadStandardIcon(LPCTSTR lpszIconName) const;
  HCURSOR LoadCursor(UINT nIDResource) const;
  HCURSOR LoadStandardCursor(LPCTSTR lpszCursorName) const;
  // Kept for the programs that call them; there is nothing to switch on here.
  BOOL Enable3dControls() { return TRUE; }
  BOOL Enable3dControlsStatic() { return TRUE; }

 private:
  friend int AFXAPI AfxRunApp(int argc, char** argv);
  friend BOOL AFXAPI AfxInitModule(HINSTANCE hInstance);
  void PrepareToRun(HINSTANCE hInstance);
  CWinApp* m_pPreviousApp = nullptr;
  bool m_bLibraryApp = false;  // a library's application: not the process's
  CString m_strAppName;
  CString m_strCmdLine;
};

CWinApp* AFXAPI AfxGetApp();
CWinThread* AFXAPI AfxGetThread();
CWnd* AFXAPI AfxGetMainWnd();
HINSTANCE AFXAPI AfxGetInstanceHandle();
HINSTANCE AFXAPI AfxGetResourceHandle();
void AFXAPI AfxSetResourceHandle(HINSTANCE hInstResource);
LPCTSTR AFXAPI AfxGetAppName();
void AFXAPI AfxEnableControlContainer();
// A message box with the application's name as its caption, owned by the main window.
int AFXAPI AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
int AFXAPI AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = (UINT)-1);
// Runs the application's life as the platform's start-up does: InitInstance, then Run (the
// message loop, ending with ExitInstance), or ExitInstance at once when InitInstance fails.
// Returns the exit code. argv (optional) becomes m_lpCmdLine.
int AFXAPI AfxRunApp(int argc = 0, char** argv = nullptr);
// A library's application: InitInstance when the library loads, ExitInstance when it goes.
BOOL AFXAPI AfxInitModule(HINSTANCE hInstance);
int AFXAPI AfxTermModule();
BOOL AFXAPI AfxPreTranslateMessage(MSG* pMsg);

// The wait cursor for the life of the object.
class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
  void Restore();
};
