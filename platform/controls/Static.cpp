// "STATIC": text (left, centred, right; word-wrapped), bitmaps (STM_SETIMAGE), icons (a frame),
// filled and framed rectangles and etched lines. SS_NOTIFY sends STN_CLICKED.
#include "platform/controls/ControlCore.h"

namespace platform::controls {
namespace {

struct CStaticState : CControlBase {
  // The control stores this handle and never deletes it here. STM_SETIMAGE and STM_SETICON hand
  // back the previous one, so the caller can still free it.
  HANDLE m_image = nullptr;
  UINT m_imageType = IMAGE_BITMAP;
};

void Paint(HWND hwnd, CStaticState& state) {
  CControlPaint paint(hwnd, state.m_font);
  const RECT client = paint.Client();
  const DWORD style = StyleOf(hwnd);
  // The type is a number inside the mask and not a set of flags, so it has to be isolated and
  // compared for equality; testing single bits would confuse one type with another.
  const DWORD type = style & SS_TYPEMASK;
  // The plain shapes return from inside the switch and so skip the button-face fill below, which
  // serves only bitmaps, icons and text.
  switch (type) {
    case SS_BLACKRECT: paint.Fill(client, RGB(0, 0, 0)); return;
    case SS_GRAYRECT: paint.Fill(client, SysColor(COLOR_BTNSHADOW)); return;
    case SS_WHITERECT: paint.Fill(client, RGB(255, 255, 255)); return;
    case SS_BLACKFRAME: paint.Frame(client, RGB(0, 0, 0)); return;
    case SS_GRAYFRAME:
    case SS_ETCHEDFRAME: paint.Frame(client, SysColor(COLOR_BTNSHADOW)); return;
    case SS_WHITEFRAME: paint.Frame(client, RGB(255, 255, 255)); return;
    case SS_ETCHEDHORZ: {
      RECT line = {client.left, client.top, client.right, client.top + 1};
      paint.Fill(line, SysColor(COLOR_BTNSHADOW));
      return;
    }
    case SS_ETCHEDVERT: {
      RECT line = {client.left, client.top, client.left + 1, client.bottom};
      paint.Fill(line, SysColor(COLOR_BTNSHADOW));
      return;
    }
    default:
      break;
  }
  paint.Fill(client, SysColor(COLOR_BTNFACE));
  if (type == SS_BITMAP) {
    BITMAP bm{};
    // The type check keeps an icon handle from being used as a bitmap. When there is no image, or
    // GetObjectA fails, a frame is drawn in its place.
    if (state.m_image && state.m_imageType == IMAGE_BITMAP &&
        GetObjectA(state.m_image, sizeof(bm), &bm)) {
      // BitBlt needs the bitmap selected into a device context. It is copied unscaled to the top
      // left corner, then the old object goes back before DeleteDC, because a bitmap can be
      // selected into only one context at a time.
      HDC memory = CreateCompatibleDC(paint.Dc());
      HGDIOBJ old = SelectObject(memory, state.m_image);
      BitBlt(paint.Dc(), 0, 0, bm.bmWidth, bm.bmHeight, memory, 0, 0, SRCCOPY);
      SelectObject(memory, old);
      DeleteDC(memory);
    } else {
      paint.Frame(client, SysColor(COLOR_BTNSHADOW));
    }
    return;
  }
  if (type == SS_ICON) {
    paint.Frame(client, SysColor(COLOR_BTNSHADOW));
    return;
  }
  // Only the left, centred and right types wrap; the remaining text types fall to the last branch
  // and stay on one left-aligned line.
  UINT format = DT_NOCLIP;
  if (type == SS_CENTER) format |= DT_CENTER | DT_WORDBREAK;
  else if (type == SS_RIGHT) format |= DT_RIGHT | DT_WORDBREAK;
  else if (type == SS_LEFT) format |= DT_LEFT | DT_WORDBREAK;
  else format |= DT_LEFT | DT_SINGLELINE;
  if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
  // DT_VCENTER works only together with DT_SINGLELINE, so wrapping is taken out again. SS_CENTER
  // with SS_CENTERIMAGE thus ends as one line centred both ways.
  if (style & SS_CENTERIMAGE) format = (format & ~static_cast<UINT>(DT_WORDBREAK)) | DT_SINGLELINE | DT_VCENTER;
  paint.Text(WindowText(hwnd), client, format, LabelColor(hwnd));
}

LRESULT HandleStatic(HWND hwnd, CStaticState& state, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_SETTEXT:
      StoreText(hwnd, lParam ? reinterpret_cast<const char*>(lParam) : "");
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case STM_SETIMAGE:
    case STM_SETICON: {
      HANDLE old = state.m_image;
      // The two messages carry their arguments differently: STM_SETICON has the handle in wParam,
      // while STM_SETIMAGE has the image type in wParam and the handle in lParam.
      state.m_image = reinterpret_cast<HANDLE>(message == STM_SETICON ? wParam : static_cast<WPARAM>(lParam));
      state.m_imageType = message == STM_SETICON ? IMAGE_ICON : static_cast<UINT>(wParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE:
    case STM_GETICON:
      return reinterpret_cast<LRESULT>(state.m_image);
    case WM_LBUTTONUP:
      // The click goes out when the button is released, and only with SS_NOTIFY; without that
      // style the parent hears nothing.
      if (StyleOf(hwnd) & SS_NOTIFY) NotifyCommand(hwnd, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (StyleOf(hwnd) & SS_NOTIFY) NotifyCommand(hwnd, STN_DBLCLK);
      return 0;
    case WM_PAINT:
      Paint(hwnd, state);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

LRESULT CALLBACK StaticWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ControlProc<CStaticState>(hwnd, message, wParam, lParam, HandleStatic);
}

}  // namespace platform::controls
