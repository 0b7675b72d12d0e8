// "msctls_trackbar32": a slider over a range. The user's moves (arrow, page, Home/End keys; a
// click or drag on the channel) reach the parent as WM_HSCROLL (WM_VSCROLL when vertical) with
// the TB_* code, TB_ENDTRACK when the move ends, and NM_RELEASEDCAPTURE after the mouse lets go.
// Every paint asks the parent first with NM_CUSTOMDRAW.
#include <algorithm>

#include "platform/controls/ControlCore.h"

namespace platform::controls {
namespace {

constexpr WPARAM kVkPrior = 0x21;
constexpr WPARAM kVkNext = 0x22;
constexpr WPARAM kVkEnd = 0x23;
constexpr WPARAM kVkHome = 0x24;
// Space left free at both ends of the channel. PosFromPoint and Paint must use the same value, or
// the thumb would not land under the mouse; it also leaves room for the thumb, which reaches 5
// pixels to each side.
constexpr int kMargin = 8;

struct CTrackbarState : CControlBase {
  int m_min = 0;
  int m_max = 100;
  int m_pos = 0;
  int m_line = 1;
  // The default is a fifth of the default range, the same rule a range change applies.
  int m_page = 20;
  int m_ticFreq = 1;
  // True from a button press on the enabled control until the release; moves and releases outside
  // that time are ignored.
  bool m_tracking = false;
};

bool Vertical(HWND hwnd) { return (StyleOf(hwnd) & TBS_VERT) != 0; }

// std::clamp needs low <= high, so a maximum below the minimum counts as equal to it: with minimum
// 50 and maximum 10 every position becomes 50.
int Clamp(const CTrackbarState& state, long long pos) {
  return static_cast<int>(std::clamp<long long>(pos, state.m_min, std::max(state.m_min, state.m_max)));
}

void Scroll(HWND hwnd, const CTrackbarState& state, UINT code) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  // Only the two thumb codes carry a position, cut to 16 bits, so 70000 arrives as 4464. A parent
  // with a larger range has to ask with TBM_GETPOS, which already gives the new value because
  // MoveTo stores it before Scroll is called.
  const WORD pos = (code == TB_THUMBPOSITION || code == TB_THUMBTRACK) ? static_cast<WORD>(state.m_pos) : 0;
  SendMessageA(parent, Vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, pos),
               reinterpret_cast<LPARAM>(hwnd));
}

// Moves to a position because of the user; false when it stayed.
bool MoveTo(HWND hwnd, CTrackbarState& state, long long pos) {
  const int next = Clamp(state, pos);
  if (next == state.m_pos) return false;
  state.m_pos = next;
  InvalidateRect(hwnd, nullptr, TRUE);
  return true;
}

int PosFromPoint(HWND hwnd, const CTrackbarState& state, LPARAM lParam) {
  RECT client;
  GetClientRect(hwnd, &client);
  const bool vertical = Vertical(hwnd);
  const int at = vertical ? static_cast<SHORT>(HIWORD(lParam)) : static_cast<SHORT>(LOWORD(lParam));
  const int length = (vertical ? client.bottom : client.right) - 2 * kMargin;
  // A control no longer than its two margins has no channel to measure, and the division below
  // would be by zero.
  if (length <= 0) return state.m_min;
  const long long span = static_cast<long long>(state.m_max) - state.m_min;
  // A drag beyond either end of the channel counts as that end.
  const long long offset = std::clamp(at - kMargin, 0, length);
  // Adding half the length rounds to the nearest position. For a control 200 wide the length is
  // 184, so in 0..100 an offset of 1 stands for 0.54 and gives (100 + 92) / 184 = 1.
  return Clamp(state, state.m_min + (offset * span + length / 2) / length);
}

void Paint(HWND hwnd, CTrackbarState& state) {
  NMCUSTOMDRAW draw{};
  draw.dwDrawStage = CDDS_PREPAINT;
  GetClientRect(hwnd, &draw.rc);
  // Sent before the range, position and enabled state are read, so changes the parent makes in its
  // handler show in this paint. The answer is not used: the drawing below runs in any case.
  NotifyParent(hwnd, NM_CUSTOMDRAW, &draw.hdr);

  CControlPaint paint(hwnd, state.m_font);
  const RECT client = paint.Client();
  paint.Fill(client, SysColor(COLOR_BTNFACE));
  const bool vertical = Vertical(hwnd);
  // At least 1, so a range with equal ends does not divide by zero; the thumb then sits at the
  // start.
  const long long span = std::max<long long>(static_cast<long long>(state.m_max) - state.m_min, 1);
  if (!vertical) {
    const int length = client.right - 2 * kMargin;
    const int mid = client.bottom / 2;
    RECT channel = {kMargin, mid - 2, client.right - kMargin, mid + 2};
    paint.Fill(channel, RGB(255, 255, 255));
    paint.Frame(channel, SysColor(COLOR_BTNSHADOW));
    // Inverse of PosFromPoint: at width 200, position 25 of 0..100 gives x = 8 + 25 * 184 / 100 =
    // 54, and the thumb covers 49..59.
    const int x = kMargin + static_cast<int>((state.m_pos - state.m_min) * length / span);
    RECT thumb = {x - 5, mid - 9, x + 5, mid + 9};
    paint.Fill(thumb, IsEnabled(hwnd) ? SysColor(COLOR_HIGHLIGHT) : SysColor(COLOR_BTNSHADOW));
  } else {
    const int length = client.bottom - 2 * kMargin;
    const int mid = client.right / 2;
    RECT channel = {mid - 2, kMargin, mid + 2, client.bottom - kMargin};
    paint.Fill(channel, RGB(255, 255, 255));
    paint.Frame(channel, SysColor(COLOR_BTNSHADOW));
    // The minimum is at the top, so larger positions lie further down, matching the y coordinate
    // PosFromPoint reads.
    const int y = kMargin + static_cast<int>((state.m_pos - state.m_min) * length / span);
    RECT thumb = {mid - 9, y - 5, mid + 9, y + 5};
    paint.Fill(thumb, IsEnabled(hwnd) ? SysColor(COLOR_HIGHLIGHT) : SysColor(COLOR_BTNSHADOW));
  }
}

LRESULT HandleTrackbar(HWND hwnd, CTrackbarState& state, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case TBM_GETPOS:
      return state.m_pos;
    case TBM_GETRANGEMIN:
      return state.m_min;
    case TBM_GETRANGEMAX:
      return state.m_max;
    case TBM_SETPOS:
      state.m_pos = Clamp(state, static_cast<int>(lParam));
      // Here wParam only says whether to redraw. A position set by the program is not reported to
      // the parent, unlike one moved by the user.
      if (wParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case TBM_SETRANGE:
    case TBM_SETRANGEMIN:
    case TBM_SETRANGEMAX:
      if (message == TBM_SETRANGE) {
        // The words are read as signed, so a packed range such as -50..50 works.
        state.m_min = static_cast<SHORT>(LOWORD(lParam));
        state.m_max = static_cast<SHORT>(HIWORD(lParam));
      } else if (message == TBM_SETRANGEMIN) {
        state.m_min = static_cast<int>(lParam);
      } else {
        state.m_max = static_cast<int>(lParam);
      }
      // Each range change resets the page size to a fifth of the range, at least 1: 0..100 gives
      // 20 and 0..3 gives 1. A page size of the caller's own must therefore be set after the
      // range.
      state.m_page = std::max((state.m_max - state.m_min) / 5, 1);
      // Also applies between separate minimum and maximum messages: raising the minimum to 200
      // while the maximum is still 100 moves the position to 200 at once.
      state.m_pos = Clamp(state, state.m_pos);
      if (wParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case TBM_SETTICFREQ:
      // TBM_GETNUMTICS divides by this value, so it must not be zero.
      state.m_ticFreq = std::max(static_cast<int>(wParam), 1);
      return 0;
    case TBM_GETNUMTICS:
      if (!(StyleOf(hwnd) & TBS_AUTOTICKS)) return 2;
      // Both ends count, hence the extra one: 0..100 with frequency 10 gives 11. Without
      // TBS_AUTOTICKS only the two ends are reported.
      return (state.m_max - state.m_min) / state.m_ticFreq + 1;
    case TBM_SETPAGESIZE: {
      const int old = state.m_page;
      state.m_page = static_cast<int>(lParam);
      return old;
    }
    case TBM_GETPAGESIZE:
      return state.m_page;
    case TBM_SETLINESIZE: {
      const int old = state.m_line;
      state.m_line = static_cast<int>(lParam);
      return old;
    }
    case TBM_GETLINESIZE:
      return state.m_line;
    case WM_KEYDOWN: {
      if (!IsEnabled(hwnd)) return 0;
      // Wide, so that adding a line or page near the int limits does not overflow before MoveTo
      // clamps it.
      long long pos = state.m_pos;
      UINT code;
      if (wParam == VK_LEFT || wParam == VK_UP) { pos -= state.m_line; code = TB_LINEUP; }
      else if (wParam == VK_RIGHT || wParam == VK_DOWN) { pos += state.m_line; code = TB_LINEDOWN; }
      else if (wParam == kVkPrior) { pos -= state.m_page; code = TB_PAGEUP; }
      else if (wParam == kVkNext) { pos += state.m_page; code = TB_PAGEDOWN; }
      else if (wParam == kVkHome) { pos = state.m_min; code = TB_TOP; }
      else if (wParam == kVkEnd) { pos = state.m_max; code = TB_BOTTOM; }
      else return 0;
      // A key pressed at the end of the range moves nothing and sends no scroll code, but its
      // release below still sends TB_ENDTRACK.
      if (MoveTo(hwnd, state, pos)) Scroll(hwnd, state, code);
      return 0;
    }
    case WM_KEYUP:
      if (wParam == VK_LEFT || wParam == VK_UP || wParam == VK_RIGHT || wParam == VK_DOWN ||
          wParam == kVkPrior || wParam == kVkNext || wParam == kVkHome || wParam == kVkEnd)
        Scroll(hwnd, state, TB_ENDTRACK);
      return 0;
    case WM_LBUTTONDOWN:
      if (!IsEnabled(hwnd)) return 0;
      SetFocus(hwnd);
      state.m_tracking = true;
      if (MoveTo(hwnd, state, PosFromPoint(hwnd, state, lParam))) Scroll(hwnd, state, TB_THUMBTRACK);
      return 0;
    case WM_MOUSEMOVE:
      if (state.m_tracking && (wParam & MK_LBUTTON) &&
          MoveTo(hwnd, state, PosFromPoint(hwnd, state, lParam)))
        Scroll(hwnd, state, TB_THUMBTRACK);
      return 0;
    case WM_LBUTTONUP:
      if (!state.m_tracking) return 0;
      // Cleared before the parent is called, so its handlers find the drag already over. The final
      // position is sent even if the release did not move the thumb, followed by the end of the
      // move and then the mouse notice.
      state.m_tracking = false;
      MoveTo(hwnd, state, PosFromPoint(hwnd, state, lParam));
      Scroll(hwnd, state, TB_THUMBPOSITION);
      Scroll(hwnd, state, TB_ENDTRACK);
      NotifyParent(hwnd, NM_RELEASEDCAPTURE);
      return 0;
    case WM_PAINT:
      Paint(hwnd, state);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

LRESULT CALLBACK TrackbarWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ControlProc<CTrackbarState>(hwnd, message, wParam, lParam, HandleTrackbar);
}

}  // namespace platform::controls
