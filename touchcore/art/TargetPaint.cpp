/*
 * Places one calibration target and its countdown box in a window and paints both. A device
 * position becomes a client point, the window's shorter side picks an artwork size, and the square
 * and the box at its corner follow from those. Painting goes by the state in CTargetPaint:
 * complete outranks accumulating, and idle is what remains. GDI objects are created for each paint
 * and deleted before it returns, so nothing is kept between calls.
 */
#include "touchcore/art/TargetPaint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "touchcore/art/TargetArt.h"

namespace {

constexpr COLORREF kDiscColor = RGB(210, 210, 210);

void DrawTargetBitmap(HDC hdc, HMODULE hModule, BOOL bReportLoadFailure, int id, int x, int y) {
  HBITMAP hBitmap = ::LoadBitmapA(hModule, MAKEINTRESOURCEA(id));
  if (!hBitmap) {
    if (bReportLoadFailure) ::MessageBoxA(nullptr, "LoadBitmap fail!", "", MB_OK);
    return;
  }
  BITMAP bm{};
  ::GetObjectA(hBitmap, sizeof bm, &bm);
  HDC hMem = ::CreateCompatibleDC(hdc);
  // The old bitmap must go back before the clean-up, since GDI does not delete a bitmap that is
  // still selected into a device context.
  HGDIOBJ old = ::SelectObject(hMem, hBitmap);
  ::BitBlt(hdc, x, y, bm.bmWidth, bm.bmHeight, hMem, 0, 0, SRCCOPY);
  ::SelectObject(hMem, old);
  ::DeleteDC(hMem);
  ::DeleteObject(hBitmap);
}

// A font of `tenths` tenths of a point for the device context, as the framework's point fonts.
HFONT CreatePointFont(HDC hdc, int tenths, LPCSTR pszFace) {
  LOGFONTA lf{};
  const int dpi = ::GetDeviceCaps(hdc, LOGPIXELSY);
  // There are 720 tenths of a point to the inch, and adding 360 rounds to the nearest pixel: 180
  // tenths at 96 dpi give 24. The minus sign asks for character height instead of cell height.
  lf.lfHeight = -static_cast<LONG>((static_cast<int64_t>(tenths) * dpi + 360) / 720);
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", pszFace);
  return ::CreateFontIndirectA(&lf);
}

}  // namespace

POINT DeviceToClientPoint(const RECT& client, LONG x, LONG y, int divisor) {
  const double d = divisor;
  return POINT{client.left + static_cast<LONG>(std::trunc(x * static_cast<double>(client.right - client.left) / d)),
               client.bottom - static_cast<LONG>(std::trunc(y * static_cast<double>(client.bottom - client.top) / d))};
}

int TargetSizeIndex(const RECT& client) {
  const LONG w = client.right - client.left;
  const LONG h = client.bottom - client.top;
  const LONG d = h < w ? h : w;
  // Walks up from the smallest size and stops at the first one above a tenth of the shorter side,
  // or at the largest. A side of 800 gives 80, which passes 48, 60 and 76 and stops at 102.
  int index = TARGET_SIZES - 1;
  while (index > 0 && g_TargetSizes[index] <= d / 10) --index;
  return index;
}

RECT TargetSquareAt(POINT centre, int size) {
  return RECT{centre.x - size / 2, centre.y - size / 2, centre.x + size / 2, centre.y + size / 2};
}

RECT CountdownBoxBeside(const RECT& square, int size, BOOL boxRight, BOOL boxAbove) {
  RECT box;
  box.left = boxRight ? square.right : square.left - size;
  box.right = box.left + size;
  box.top = boxAbove ? square.top - size : square.bottom;
  box.bottom = box.top + size;
  return box;
}

int TargetFrame(const CTargetPaint& p) {
  if (p.complete) return 2 + 24;
  if (p.accumulating) {
    // 10 of 40 samples give 6.25, cut to 6, so frame 8 is drawn.
    const int k = static_cast<int>(static_cast<float>(p.progress) / p.samples * 25);
    return 2 + std::clamp(k, 0, 24);
  }
  return p.blinkPhase & 1;
}

void PaintTarget(HDC hdc, const CTargetPaint& p) {
  const RECT& box = p.box;
  DrawTargetBitmap(hdc, p.hModule, p.bReportLoadFailure, TargetBitmapId(p.sizeIndex, TargetFrame(p)),
                   p.square.left, p.square.top);
  HPEN discPen = ::CreatePen(PS_SOLID, 2, kDiscColor);
  HBRUSH discBrush = ::CreateSolidBrush(kDiscColor);
  HGDIOBJ oldPen = ::SelectObject(hdc, discPen);
  HGDIOBJ oldBrush = ::SelectObject(hdc, discBrush);
  ::Ellipse(hdc, box.left, box.top, box.right, box.bottom);
  HPEN arcPen = ::CreatePen(PS_SOLID, 5, RGB(255, 255, 255));
  ::SelectObject(hdc, arcPen);
  const int cx = (box.left + box.right) / 2;
  const int cy = (box.top + box.bottom) / 2;
  const DWORD r = static_cast<DWORD>((box.right - box.left) * 0.9 / 2);
  // Ticks left before the window times out: the idle arc shrinks with them.
  const DWORD left = p.timeoutTicks - std::min(p.idleTicks, p.timeoutTicks);
  // An idle target with 480 of 640 ticks left gets 270 degrees, counter-clockwise from the top.
  // The pen is first moved to that top point because AngleArc draws a line from the current
  // position to the start of the arc.
  const float sweep =
      (!p.accumulating && !p.complete) ? static_cast<float>(left) / p.timeoutTicks * 360.0f : 360.0f;
  ::MoveToEx(hdc, cx, cy - static_cast<int>(r), nullptr);
  ::AngleArc(hdc, cx, cy, r, 90.0f, sweep);
  HFONT font = CreatePointFont(hdc, 3 * (box.right - box.left), p.pszFace);
  HGDIOBJ oldFont = ::SelectObject(hdc, font);
  ::SetBkMode(hdc, TRANSPARENT);
  char text[16];
  if (p.complete) {
    ::SetTextColor(hdc, RGB(255, 0, 0));
    std::snprintf(text, sizeof text, "OK!");
  } else if (p.accumulating) {
    ::SetTextColor(hdc, RGB(0, 0, 255));
    std::snprintf(text, sizeof text, "%.0f%c", static_cast<float>(p.progress) / p.samples * 25 * 4, '%');
  } else {
    // Seconds left, 32 ticks each.
    ::SetTextColor(hdc, RGB(255, 255, 255));
    // Adding one makes a started second count in full: 63 ticks left show 2, and 0 still shows 1.
    std::snprintf(text, sizeof text, "%d", static_cast<int>((left >> 5) + 1));
  }
  RECT textBox = box;
  ::DrawTextA(hdc, text, -1, &textBox, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  ::SelectObject(hdc, oldFont);
  ::SelectObject(hdc, oldPen);
  ::SelectObject(hdc, oldBrush);
  ::DeleteObject(font);
  ::DeleteObject(arcPen);
  ::DeleteObject(discPen);
  ::DeleteObject(discBrush);
}
