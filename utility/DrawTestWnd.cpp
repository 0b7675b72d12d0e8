// The draw test window: freehand drawing with the mouse (the controller moves the cursor), a grid
// with dotted guides, and Clear and Exit buttons.
#include <cmath>
#include <utility>

#include "utility/Resources.h"
#include "utility/TouchWnd.h"

// The stroke and button state is static, so it belongs to the class and would be shared by windows
// open at the same time.
BOOL CDrawTestWnd::s_bDrawing = FALSE;
POINT CDrawTestWnd::s_ptLast = {0, 0};
RECT CDrawTestWnd::s_rcExit = {0, 0, 0, 0};
RECT CDrawTestWnd::s_rcClear = {0, 0, 0, 0};
CString CDrawTestWnd::s_strClear;
CString CDrawTestWnd::s_strExit;

namespace {

// The edges do not count, so an empty rectangle, as before the first paint, contains no point.
bool StrictlyInside(const RECT& rc, POINT pt) {
  return pt.x > rc.left && pt.x < rc.right && pt.y > rc.top && pt.y < rc.bottom;
}

// The second post is made only if the first fails. Posting rather than sending lets the current
// message finish before WM_CLOSE deletes the window's object.
void PostCloseTwice(HWND hWnd) {
  if (!::PostMessageA(hWnd, WM_CLOSE, 0, 0)) {
    ::Sleep(10);
    ::PostMessageA(hWnd, WM_CLOSE, 0, 0);
  }
}

// Draws straight to the window and records nothing, so the strokes vanish at the next full
// repaint; Clear relies on this. The old pen is selected back first because a pen still in use by
// a device context must not be deleted.
void LineTo(HWND hWnd, POINT to) {
  HDC hdc = ::GetDC(hWnd);
  HPEN pen = ::CreatePen(PS_SOLID, 2, RGB(255, 255, 0));
  HGDIOBJ old = ::SelectObject(hdc, pen);
  ::MoveToEx(hdc, CDrawTestWnd::s_ptLast.x, CDrawTestWnd::s_ptLast.y, nullptr);
  ::LineTo(hdc, to.x, to.y);
  ::SelectObject(hdc, old);
  ::DeleteObject(pen);
  ::ReleaseDC(hWnd, hdc);
  CDrawTestWnd::s_ptLast = to;
}

}  // namespace

BOOL CDrawTestWnd::Create() { return CreateTouchWindow("KelvarDrawTest", DrawTestWndProc); }

void CDrawTestWnd::Paint(HWND hWnd) {
  PAINTSTRUCT ps;
  HDC hdc = ::BeginPaint(hWnd, &ps);
  RECT rc;
  ::GetClientRect(hWnd, &rc);
  const double cw = (rc.right - rc.left) / 8.0;
  const double ch = (rc.bottom - rc.top) / 8.0;
  auto X = [&](double v) { return static_cast<int>(std::trunc(v)); };

  HPEN black = ::CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
  HBRUSH background = ::CreateSolidBrush(RGB(56, 191, 199));
  HGDIOBJ oldPen = ::SelectObject(hdc, black);
  HGDIOBJ oldBrush = ::SelectObject(hdc, background);
  ::Rectangle(hdc, rc.left, rc.top, rc.right, rc.bottom);

  HPEN white = ::CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
  ::SelectObject(hdc, white);
  for (int i = 0; i < 8; ++i) {
    const int y = i == 0 ? rc.top : X(i * ch);
    ::MoveToEx(hdc, rc.left, y, nullptr);
    ::LineTo(hdc, rc.right, y);
    const int x = i == 0 ? rc.left : X(i * cw);
    ::MoveToEx(hdc, x, rc.top, nullptr);
    ::LineTo(hdc, x, rc.bottom);
  }

  // The buttons are placed on each paint, so the hit test on button release follows the window's
  // size. In an 800 x 800 window Exit spans 600 to 700 across, Clear 100 to 200, and both 600 to
  // 700 down.
  s_rcExit = RECT{X(rc.right - 2 * cw), X(rc.bottom - 2 * ch), X(rc.right - cw), X(rc.bottom - ch)};
  s_rcClear = RECT{X(rc.left + cw), X(rc.bottom - 2 * ch), X(rc.left + 2 * cw), X(rc.bottom - ch)};
  HBRUSH button = ::CreateSolidBrush(RGB(91, 130, 200));
  ::SelectObject(hdc, black);
  ::SelectObject(hdc, button);
  LOGFONTA lf{};
  lf.lfHeight = 16;
  lf.lfPitchAndFamily = FF_SWISS;
  HFONT font = ::CreateFontIndirectA(&lf);
  HGDIOBJ oldFont = ::SelectObject(hdc, font);
  ::SetBkMode(hdc, TRANSPARENT);
  ::SetTextColor(hdc, RGB(255, 255, 255));
  for (auto [pRect, pText] : {std::pair{&s_rcExit, &s_strExit}, std::pair{&s_rcClear, &s_strClear}}) {
    ::Rectangle(hdc, pRect->left, pRect->top, pRect->right, pRect->bottom);
    RECT text = *pRect;
    ::DrawTextA(hdc, *pText, -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }

  // Dotted guides half a percent either side of every grid line, inside the window.
  HPEN dotted = ::CreatePen(PS_DOT, 1, RGB(255, 128, 128));
  ::SelectObject(hdc, dotted);
  const double dy = (rc.bottom - rc.top) * 0.005, dx = (rc.right - rc.left) * 0.005;
  for (int i = 0; i <= 8; ++i) {
    for (double y : {i * ch - dy, i * ch + dy}) {
      if (y < rc.top || y >= rc.bottom) continue;
      ::MoveToEx(hdc, rc.left, X(y), nullptr);
      ::LineTo(hdc, rc.right, X(y));
    }
    for (double x : {i * cw - dx, i * cw + dx}) {
      if (x < rc.left || x >= rc.right) continue;
      ::MoveToEx(hdc, X(x), rc.top, nullptr);
      ::LineTo(hdc, X(x), rc.bottom);
    }
  }
  ::SelectObject(hdc, oldFont);
  ::SelectObject(hdc, oldPen);
  ::SelectObject(hdc, oldBrush);
  // Deleted only now that the old pen, brush and font are back in the device context.
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(black), static_cast<HGDIOBJ>(background), static_cast<HGDIOBJ>(white),
                    static_cast<HGDIOBJ>(button), static_cast<HGDIOBJ>(font), static_cast<HGDIOBJ>(dotted)})
    ::DeleteObject(o);
  ::EndPaint(hWnd, &ps);
}

LRESULT CALLBACK CDrawTestWnd::DrawTestWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // The casts keep the sign, since mouse coordinates can be negative. The point has meaning only
  // for the mouse messages.
  const POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
  switch (uMsg) {
    case WM_CREATE:
      // A missing or empty resource string falls back to fixed text, so the buttons are never
      // blank.
      if (!s_strClear.LoadString(IDS_DRAW_CLEAR) || s_strClear.IsEmpty()) s_strClear = "Clear";
      if (!s_strExit.LoadString(IDS_DRAW_EXIT) || s_strExit.IsEmpty()) s_strExit = "Quit";
      return 0;
    case WM_SIZE:
      ::InvalidateRect(hWnd, nullptr, TRUE);
      return 0;
    case WM_PAINT:
      Paint(hWnd);
      return 0;
    case WM_LBUTTONDOWN: {
      s_bDrawing = TRUE;
      s_ptLast = pt;
      HDC hdc = ::GetDC(hWnd);
      ::SetPixel(hdc, pt.x, pt.y, RGB(0, 0, 255));
      ::ReleaseDC(hWnd, hdc);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s_bDrawing) LineTo(hWnd, pt);
      return 0;
    case WM_LBUTTONUP:
      // The release point alone decides: a stroke begun elsewhere that ends on a button presses
      // it. A release without a press seen by this window does nothing.
      if (s_bDrawing) {
        LineTo(hWnd, pt);
        if (StrictlyInside(s_rcExit, pt)) {
          PostCloseTwice(hWnd);
        } else if (StrictlyInside(s_rcClear, pt)) {
          ::InvalidateRect(hWnd, nullptr, TRUE);
        }
      }
      s_bDrawing = FALSE;
      return 0;
    case WM_RBUTTONDOWN:
      // A right-button stroke sets no starting dot, and its release neither draws a last segment
      // nor tests the buttons.
      s_bDrawing = TRUE;
      s_ptLast = pt;
      return 0;
    case WM_RBUTTONUP:
      s_bDrawing = FALSE;
      return 0;
    case WM_CHAR:
      // Escape closes the window and the space bar clears it.
      if (wParam == 27) PostCloseTwice(hWnd);
      if (wParam == 32) ::InvalidateRect(hWnd, nullptr, TRUE);
      return 0;
    case WM_CLOSE: {
      // The order matters: the pointer is fetched before the window's copy is cleared, so later
      // messages find no deleted object, and the result is set before NotifyResult reports it. The
      // object is deleted after that, and the default handling of WM_CLOSE then destroys the
      // window.
      CTouchWnd* pWnd = FromWindow(hWnd);
      ::SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
      if (pWnd) {
        pWnd->m_nResult = TOUCHWND_DONE;
        ::ShowWindow(hWnd, SW_HIDE);
        pWnd->NotifyResult(1);
        delete pWnd;
      }
      return ::DefWindowProcA(hWnd, WM_CLOSE, 0, 0);
    }
    case WM_DESTROY:
      return 0;
    default:
      break;
  }
  return ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
}
