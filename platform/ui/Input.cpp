// Input injection: the input system's side of keyboard and mouse messages.
#include "platform/ui/Input.h"

#include <cstdlib>

#include "platform/base/Clock.h"
#include "platform/ui/UiState.h"

namespace platform::ui {
namespace {

using Lock = std::lock_guard<std::mutex>;

// The previous button press, for double clicks.
struct CLastPress {
  HWND m_hwnd = nullptr;
  UINT m_message = 0;
  POINT m_screen = {0, 0};
  uint64_t m_timeMs = 0;
  // False until the first press and again after a double click, when the other fields must not be
  // compared.
  bool m_valid = false;
};
CLastPress g_lastPress;  // guarded by the window system's lock

// An explicit target has no fallback: if that window is gone the result is null, even when another
// has the focus. Without a target, the focus window is tried before the foreground window.
HWND KeyTargetLocked(CUiState& state, HWND target) {
  if (target) return state.FindLocked(target) ? target : nullptr;
  if (state.m_focus && state.FindLocked(state.m_focus)) return state.m_focus;
  return state.m_foreground && state.FindLocked(state.m_foreground) ? state.m_foreground : nullptr;
}

bool PostToLocked(CUiState& state, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto window = state.FindLocked(hwnd);
  return window && state.PostLocked(*window->m_queue, hwnd, message, wParam, lParam);
}

}  // namespace

bool PostKey(UINT vk, bool down, HWND target) {
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  HWND hwnd = KeyTargetLocked(state, target);
  if (!hwnd) return false;
  // Repeat count 1; for a release the previous-state and transition bits are set.
  const LPARAM lParam = static_cast<LPARAM>(1u | (down ? 0u : 0xC0000000u));
  return PostToLocked(state, hwnd, down ? WM_KEYDOWN : WM_KEYUP, vk, lParam);
}

bool PostChar(char ch, HWND target) {
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  HWND hwnd = KeyTargetLocked(state, target);
  if (!hwnd) return false;
  // Cast through unsigned char so that a character such as 0xE9 arrives as 233 rather than
  // sign-extended. The 1 is the repeat count.
  return PostToLocked(state, hwnd, WM_CHAR, static_cast<unsigned char>(ch), 1);
}

// The lock is taken separately for each half, so other messages may be queued between them, and
// the default target is looked up again for the release. If the press can't be posted, no release
// is sent.
bool PressKey(UINT vk, HWND target) { return PostKey(vk, true, target) && PostKey(vk, false, target); }

// Skips the hit test and the double-click logic; the message is posted unchanged. With the client
// origin at (100, 50), client point (5, 7) puts the cursor at (105, 57).
bool PostMouseToWindow(HWND hwnd, UINT message, POINT client, WPARAM keys) {
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  auto window = state.FindLocked(hwnd);
  if (!window) return false;
  const POINT origin = ClientOriginLocked(state, *window);
  state.m_cursor = {origin.x + client.x, origin.y + client.y};
  return PostToLocked(state, hwnd, message, keys, MAKELPARAM(client.x, client.y));
}

HWND PostMouse(UINT message, POINT screen, WPARAM keys) {
  // Settings first: they are not read under the window system's lock.
  const int cx = GetSystemMetrics(SM_CXDOUBLECLK), cy = GetSystemMetrics(SM_CYDOUBLECLK);
  const UINT doubleClickTime = GetDoubleClickTime();
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  // The cursor moves even when no window lies under the point.
  state.m_cursor = screen;
  HWND hwnd = WindowFromPointLocked(state, screen);
  if (!hwnd) return nullptr;
  auto window = state.FindLocked(hwnd);
  const POINT origin = ClientOriginLocked(state, *window);
  const POINT client{screen.x - origin.x, screen.y - origin.y};

  const bool press = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN ||
                     message == WM_MBUTTONDOWN;
  if (press) {
    const uint64_t now = CClock::NowMs();
    const CLastPress& last = g_lastPress;
    // The distance may be up to half the system size each way: a width of 4 allows 2 pixels left
    // or right.
    const bool doubleClick = (window->m_class->m_style & CS_DBLCLKS) && last.m_valid &&
                             last.m_hwnd == hwnd && last.m_message == message &&
                             now - last.m_timeMs <= doubleClickTime &&
                             std::abs(screen.x - last.m_screen.x) <= cx / 2 &&
                             std::abs(screen.y - last.m_screen.y) <= cy / 2;
    if (doubleClick) {
      // WM_xBUTTONDBLCLK follows its WM_xBUTTONDOWN by 2; a third press starts over.
      message += 2;
      // Forgetting the press makes four quick clicks two double clicks, not a press and three
      // double clicks.
      g_lastPress.m_valid = false;
    } else {
      g_lastPress = CLastPress{hwnd, message, screen, now, true};
    }
  }
  return PostToLocked(state, hwnd, message, keys, MAKELPARAM(client.x, client.y)) ? hwnd : nullptr;
}

}  // namespace platform::ui
