// "msctls_progress32": a range (0..100 by default), a position kept inside it and a step; painted
// as a frame with the done part filled.
#include <algorithm>

#include "platform/controls/ControlCore.h"

namespace platform::controls {
namespace {

// Real colours made with RGB() have a zero high byte, so this marker cannot collide with one, not
// even with white (0x00FFFFFF).
constexpr COLORREF kDefaultColor = 0xFF000000u;  // CLR_DEFAULT

struct CProgressState : CControlBase {
  int m_low = 0;
  int m_high = 100;
  int m_pos = 0;
  int m_step = 10;
  // Both colours keep the marker until a message sets them. Paint looks up the system colour each
  // time it draws, so a changed system colour shows at the next paint.
  COLORREF m_bar = kDefaultColor;
  COLORREF m_background = kDefaultColor;
};

// The ends are sorted first because std::clamp needs low <= high and a caller may set them
// reversed: with 100..0, a position of 150 gives 100. The wide parameter lets callers add a delta
// or step without overflowing int before the limit applies.
int Clamp(const CProgressState& state, long long pos) {
  const int low = std::min(state.m_low, state.m_high), high = std::max(state.m_low, state.m_high);
  return static_cast<int>(std::clamp<long long>(pos, low, high));
}

LRESULT SetPos(HWND hwnd, CProgressState& state, long long pos) {
  const int old = state.m_pos;
  state.m_pos = Clamp(state, pos);
  if (state.m_pos != old) InvalidateRect(hwnd, nullptr, FALSE);
  return old;
}

LRESULT SetRange(HWND hwnd, CProgressState& state, int low, int high) {
  // The old range must be packed before the fields change. Each end keeps only 16 bits, so an old
  // high of 100000 comes back as 34464; PBM_GETRANGE gives the full values.
  const LRESULT old = MAKELONG(static_cast<WORD>(state.m_low), static_cast<WORD>(state.m_high));
  state.m_low = low;
  state.m_high = high;
  // Runs after both ends are stored, so the position is measured against the new range: at 80, a
  // change from 0..100 to 0..50 leaves 50.
  state.m_pos = Clamp(state, state.m_pos);
  InvalidateRect(hwnd, nullptr, FALSE);
  return old;
}

void Paint(HWND hwnd, CProgressState& state) {
  CControlPaint paint(hwnd, state.m_font);
  const RECT client = paint.Client();
  paint.Fill(client, state.m_background == kDefaultColor ? SysColor(COLOR_BTNFACE) : state.m_background);
  paint.Frame(client, SysColor(COLOR_BTNSHADOW));
  // Widened before subtracting, since the distance between two ints may not fit an int. An empty
  // or reversed range ends here with only background and frame, which also keeps the divisions
  // below away from zero.
  const long long span = static_cast<long long>(state.m_high) - state.m_low;
  if (span <= 0) return;
  RECT inner = {client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
  const long long done = state.m_pos - state.m_low;
  RECT bar = inner;
  // A vertical bar grows up from the bottom, a horizontal one rightwards from the left. With 200
  // inner pixels, range 0..100 and position 25, the filled part is 200 * 25 / 100 = 50 pixels.
  if (StyleOf(hwnd) & PBS_VERTICAL)
    bar.top = inner.bottom - static_cast<LONG>((inner.bottom - inner.top) * done / span);
  else
    bar.right = inner.left + static_cast<LONG>((inner.right - inner.left) * done / span);
  if (bar.right > bar.left && bar.bottom > bar.top)
    paint.Fill(bar, state.m_bar == kDefaultColor ? SysColor(COLOR_HIGHLIGHT) : state.m_bar);
}

LRESULT HandleProgress(HWND hwnd, CProgressState& state, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case PBM_SETRANGE:
      // The packed words are unsigned here, so this message can only set ends in 0..65535;
      // negative ends need PBM_SETRANGE32.
      return SetRange(hwnd, state, LOWORD(lParam), HIWORD(lParam));
    case PBM_SETRANGE32:
      return SetRange(hwnd, state, static_cast<int>(wParam), static_cast<int>(lParam));
    case PBM_GETRANGE:
      if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) {
        range->iLow = state.m_low;
        range->iHigh = state.m_high;
      }
      return wParam ? state.m_low : state.m_high;
    case PBM_SETPOS:
      return SetPos(hwnd, state, static_cast<int>(wParam));
    case PBM_DELTAPOS:
      // The cast to int restores the sign of the delta, so a negative wParam moves the position
      // back.
      return SetPos(hwnd, state, static_cast<long long>(state.m_pos) + static_cast<int>(wParam));
    case PBM_GETPOS:
      return state.m_pos;
    case PBM_SETSTEP: {
      const int old = state.m_step;
      state.m_step = static_cast<int>(wParam);
      return old;
    }
    case PBM_STEPIT: {
      // Stepping past the end starts again from the beginning.
      long long next = static_cast<long long>(state.m_pos) + state.m_step;
      // The overshoot is carried over: at 95 with step 10 in 0..100, next is 105 and becomes 5.
      // Landing exactly on 100 does not wrap. A negative step wraps the other way, so 5 with step
      // -10 becomes 95.
      if (next > state.m_high) next = state.m_low + (next - state.m_high);
      if (next < state.m_low) next = state.m_high - (state.m_low - next);
      return SetPos(hwnd, state, next);
    }
    case PBM_SETBARCOLOR:
    case PBM_SETBKCOLOR: {
      COLORREF& color = message == PBM_SETBARCOLOR ? state.m_bar : state.m_background;
      const COLORREF old = color;
      color = static_cast<COLORREF>(lParam);
      InvalidateRect(hwnd, nullptr, FALSE);
      return old;
    }
    case WM_PAINT:
      Paint(hwnd, state);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

LRESULT CALLBACK ProgressWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ControlProc<CProgressState>(hwnd, message, wParam, lParam, HandleProgress);
}

}  // namespace platform::controls
