// Window placement, z-order, visibility, activation and focus; cursors and icons; rectangles.
//
// Our windows have no frame: the client area is the whole window. There is one desktop: the
// foreground window is the active window of every thread, and the focus is a single window
// (GetFocus answers it only to the thread that owns it). Top-level windows keep two bands in
// z-order: topmost windows above all others.
#include <algorithm>
#include <utility>

#include "platform/ui/Gdi.h"
#include "platform/ui/UiState.h"

using platform::ui::CSurface;
using platform::ui::CUiState;
using platform::ui::CWindow;
using platform::ui::UiState;

namespace {

using Lock = std::lock_guard<std::mutex>;

// The desktop has a fixed handle of its own. The geometry functions below test for it before they
// look up a window in the state.
const HWND kDesktop = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x10000));

bool IsTopmost(const CWindow& window) { return (window.m_exStyle & WS_EX_TOPMOST) != 0; }

// Moves a top-level window to the top of its band (or with `bottom` to the very bottom).
void RaiseLocked(CUiState& state, CWindow& window, bool bottom = false) {
  auto& list = state.m_topLevel;
  // Removing the handle first keeps it from standing in the list twice, and it must happen before
  // an iterator is taken, because erasing invalidates iterators.
  std::erase(list, window.m_hwnd);
  // No band is checked here, so a caller must clear WS_EX_TOPMOST beforehand, as SetWindowPos does
  // for HWND_BOTTOM.
  if (bottom) {
    list.push_back(window.m_hwnd);
    return;
  }
  // The front of the list is the top of the z-order. A topmost window goes to the front; a normal
  // one skips the topmost handles. With T1, T2, N1 in the list, raising N2 gives T1, T2, N2, N1.
  auto at = list.begin();
  if (!IsTopmost(window))
    while (at != list.end()) {
      auto other = state.FindLocked(*at);
      if (!other || !IsTopmost(*other)) break;
      ++at;
    }
  list.insert(at, window.m_hwnd);
}

// Places a window right below `after` in z-order, kept inside its band.
void PlaceAfterLocked(CUiState& state, CWindow& window, HWND after) {
  // A child is ordered among its siblings in the parent's own list, where there are no bands to
  // keep. If `after` is not a sibling, the child goes to the end, which is the bottom.
  if (window.m_parent) {
    auto parent = state.FindLocked(window.m_parent);
    if (!parent) return;
    auto& list = parent->m_children;
    std::erase(list, window.m_hwnd);
    auto it = std::find(list.begin(), list.end(), after);
    list.insert(it == list.end() ? list.end() : it + 1, window.m_hwnd);
    return;
  }
  auto& list = state.m_topLevel;
  // Because the window is removed before the search, passing the window itself as `after` finds
  // nothing and puts it at the top of its band.
  std::erase(list, window.m_hwnd);
  auto it = std::find(list.begin(), list.end(), after);
  if (it == list.end()) {
    // RaiseLocked takes the handle out again and inserts it where its band starts, so this first
    // position is only temporary.
    list.insert(list.begin(), window.m_hwnd);
    RaiseLocked(state, window);
    return;
  }
  list.insert(it + 1, window.m_hwnd);
  // Keep the bands apart: a topmost window never below a normal one, and the other way round.
  auto other = state.FindLocked(after);
  // For example, a topmost window placed after a normal one is moved to the front of the list
  // instead, and a normal window placed after a topmost one goes to the top of the normal band.
  if (other && IsTopmost(*other) != IsTopmost(window)) RaiseLocked(state, window);
}

// Climbs the m_parent links and stops at the last window that still exists, so a missing parent
// makes its child count as top-level. An unknown starting handle gives null. The caller holds
// m_lock.
HWND TopLevelOfLocked(const CUiState& state, HWND hwnd) {
  auto window = state.FindLocked(hwnd);
  while (window && window->m_parent) {
    auto up = state.FindLocked(window->m_parent);
    if (!up) break;
    window = up;
  }
  return window ? window->m_hwnd : nullptr;
}

// Makes a top-level window the active (foreground) one; WM_ACTIVATE to both windows.
void Activate(HWND hwnd, bool raise) {
  HWND previous = nullptr;
  {
    CUiState& state = UiState();
    Lock lock(state.m_lock);
    auto window = state.FindLocked(hwnd);
    if (!window || window->m_parent || window->m_messageOnly) return;
    // Raising comes before the check for an already active window, so activating the active window
    // again still brings it to the top, only without messages.
    if (raise) RaiseLocked(state, *window);
    previous = state.m_foreground;
    if (previous == hwnd) return;
    state.m_foreground = hwnd;
  }
  // The messages go out after the lock is released, since NotifyWindow takes the same
  // non-recursive mutex. Each window receives the other's handle in lParam, and the old one is
  // told first.
  if (previous) platform::ui::NotifyWindow(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
  platform::ui::NotifyWindow(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
}

// Hiding or losing a window: it is no longer active nor focused.
void Deactivate(HWND hwnd) {
  HWND focus = nullptr;
  bool wasActive = false;
  {
    CUiState& state = UiState();
    Lock lock(state.m_lock);
    // The focus is dropped when it is on this window or on a descendant whose top-level window is
    // this one. The handle is kept in a local because the message is sent only after the lock is
    // gone.
    if (state.m_focus && (state.m_focus == hwnd || TopLevelOfLocked(state, state.m_focus) == hwnd)) {
      focus = state.m_focus;
      state.m_focus = nullptr;
    }
    if (state.m_foreground == hwnd) {
      state.m_foreground = nullptr;
      wasActive = true;
    }
  }
  if (focus) platform::ui::NotifyWindow(focus, WM_KILLFOCUS, 0, 0);
  if (wasActive) platform::ui::NotifyWindow(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
}

}  // namespace

namespace platform::ui {

// A window of the calling thread gets the message by a direct call before this returns; for a
// window of another thread it is posted, so the caller does not wait for that thread. A window
// that no longer exists is skipped silently. Must be called without m_lock.
void NotifyWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  bool own = false;
  {
    CUiState& state = UiState();
    Lock lock(state.m_lock);
    auto window = state.FindLocked(hwnd);
    if (!window) return;
    own = window->m_queue.get() == CurrentQueueIfAny();
  }
  if (own)
    CallOwnWindowProc(hwnd, message, wParam, lParam);
  else
    PostMessageA(hwnd, message, wParam, lParam);
}

}  // namespace platform::ui

// Works in steps: the requested placement is completed under the lock, offered to the window with
// the lock released, then applied under the lock again, and the remaining messages follow
// unlocked. Window procedures may call back into functions that take m_lock, so no message may be
// sent while it is held.
BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy,
                         UINT uFlags) {
  WINDOWPOS pos{hWnd, hWndInsertAfter, X, Y, std::max(0, cx), std::max(0, cy), uFlags};
  {
    CUiState& state = UiState();
    Lock lock(state.m_lock);
    auto window = state.FindLocked(hWnd);
    if (!window) {
      ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // With SWP_NOMOVE or SWP_NOSIZE the caller's numbers are replaced by the current ones, so the
    // window is shown a complete placement and the code below can apply pos without special cases.
    if (uFlags & SWP_NOMOVE) {
      pos.x = window->m_rect.left;
      pos.y = window->m_rect.top;
    }
    if (uFlags & SWP_NOSIZE) {
      const SIZE size = platform::ui::ClientSizeOf(*window);
      pos.cx = size.cx;
      pos.cy = size.cy;
    }
  }
  // The window may change the new placement while it is being asked.
  if (!(uFlags & SWP_NOSENDCHANGING))
    SendMessageA(hWnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  // The window may have written negative sizes into pos, so the clamp made at the start has to be
  // repeated.
  pos.cx = std::max(0, pos.cx);
  pos.cy = std::max(0, pos.cy);

  bool shown = false, hidden = false, activate = false;
  {
    CUiState& state = UiState();
    Lock lock(state.m_lock);
    // The window may have been destroyed while it handled WM_WINDOWPOSCHANGING, so the earlier
    // pointer is not reused and the handle is looked up again.
    auto window = state.FindLocked(hWnd);
    if (!window) {
      ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    const RECT old = window->m_rect;
    // The sums are made in 64 bits so that a large position plus a large size does not overflow a
    // signed int before the narrowing. At x 100 with cx 640 the right edge is 740.
    const RECT now{pos.x, pos.y, static_cast<LONG>(int64_t{pos.x} + pos.cx),
                   static_cast<LONG>(int64_t{pos.y} + pos.cy)};
    // Change is judged against the old rectangle and not by the caller's flags, so a request for
    // the present place and size counts as neither moved nor sized.
    const bool moved = now.left != old.left || now.top != old.top;
    const bool sized = (now.right - now.left) != (old.right - old.left) ||
                       (now.bottom - now.top) != (old.bottom - old.top);
    window->m_rect = now;
    if (sized && window->m_surface) {
      // The GDI lock is taken while m_lock is held. Code that needs both must take them in this
      // order, or two threads could deadlock.
      std::lock_guard gdiLock(platform::ui::GdiState().m_lock);
      window->m_surface->Resize(pos.cx, pos.cy);
    }
    // These bits go into the flags that WM_WINDOWPOSCHANGED reports; the steps below test the
    // caller's uFlags.
    if (!moved) pos.flags |= SWP_NOMOVE;
    if (!sized) pos.flags |= SWP_NOSIZE;

    if (!(uFlags & SWP_NOZORDER) && !window->m_messageOnly) {
      HWND after = pos.hwndInsertAfter;
      if (window->m_parent) {
        // Children have no topmost band, so all three values simply mean the front of the parent's
        // list, and WS_EX_TOPMOST is left alone.
        if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
          auto parent = state.FindLocked(window->m_parent);
          if (parent) {
            std::erase(parent->m_children, hWnd);
            parent->m_children.insert(parent->m_children.begin(), hWnd);
          }
        } else if (after == HWND_BOTTOM) {
          auto parent = state.FindLocked(window->m_parent);
          if (parent) {
            std::erase(parent->m_children, hWnd);
            parent->m_children.push_back(hWnd);
          }
        } else {
          PlaceAfterLocked(state, *window, after);
        }
      } else if (after == HWND_TOPMOST) {
        // The style bit must change before RaiseLocked runs, because RaiseLocked reads it to
        // choose the band.
        window->m_exStyle |= WS_EX_TOPMOST;
        RaiseLocked(state, *window);
      } else if (after == HWND_NOTOPMOST) {
        // With the bit cleared, the window lands at the top of the normal band, right below the
        // topmost windows.
        window->m_exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
        RaiseLocked(state, *window);
      } else if (after == HWND_TOP) {
        RaiseLocked(state, *window);
      } else if (after == HWND_BOTTOM) {
        // The bottom of the list belongs to the normal band, so a window sent there gives up being
        // topmost.
        window->m_exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
        RaiseLocked(state, *window, true);
      } else {
        PlaceAfterLocked(state, *window, after);
      }
    }

    // Only a real change of visibility sets shown or hidden, so showing a visible window does not
    // cause a repaint and hiding a hidden one does not touch activation.
    if ((uFlags & SWP_SHOWWINDOW) && !(window->m_style & WS_VISIBLE)) {
      window->m_style |= WS_VISIBLE;
      shown = true;
    } else if ((uFlags & SWP_HIDEWINDOW) && (window->m_style & WS_VISIBLE)) {
      window->m_style &= ~static_cast<DWORD>(WS_VISIBLE);
      hidden = true;
    }
    // A newly shown window is invalidated even with SWP_NOREDRAW; that flag only suppresses the
    // repaint after a change of size.
    if (shown || (sized && !(uFlags & SWP_NOREDRAW)))
      platform::ui::InvalidateLocked(state, *window, nullptr, true);
    // WS_VISIBLE is read after the change above, so a window just hidden is never activated here.
    activate = !(uFlags & SWP_NOACTIVATE) && !window->m_parent && !window->m_messageOnly &&
               (window->m_style & WS_VISIBLE);
  }
  if (hidden) Deactivate(hWnd);
  // The z-order was settled above, so activation must not raise the window; that would undo a
  // request such as HWND_BOTTOM.
  if (activate) Activate(hWnd, false);
  SendMessageA(hWnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
  // The null insert-after handle has no effect here because SWP_NOZORDER skips the z-order step.
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                      SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  bool wasVisible = false, child = false;
  DWORD style = 0;
  {
    CUiState& state = UiState();
    Lock lock(state.m_lock);
    auto window = state.FindLocked(hWnd);
    if (!window) {
      ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasVisible = (window->m_style & WS_VISIBLE) != 0;
    // Message-only windows are treated like children: they are neither activated nor given a new
    // placement.
    child = window->m_parent != nullptr || window->m_messageOnly;
    // This copy describes the window before the command. The tests below use it to tell a first
    // maximize from a repeated one, even after m_style has been changed.
    style = window->m_style;
  }
  const bool show = nCmdShow != SW_HIDE;
  // WM_SHOWWINDOW is sent only when visibility will change, and before it does, so the window
  // still has its old state while handling it.
  if (show != wasVisible) SendMessageA(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);

  bool activate = false, maximize = false, minimize = false, restore = false;
  // Translates the command into separate actions. The minimizing commands grouped together differ
  // from SW_SHOWMINIMIZED only in not activating the window.
  switch (nCmdShow) {
    case SW_SHOWMAXIMIZED: maximize = activate = true; break;
    case SW_SHOWMINIMIZED: minimize = activate = true; break;
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE: minimize = true; break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT: restore = activate = true; break;
    case SW_SHOW: activate = true; break;
    default: break;  // SW_HIDE, SW_SHOWNA, SW_SHOWNOACTIVATE
  }
  if (child) activate = false;

  // Placement changes only when a top-level window is maximized or restored.
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE |
               (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
  // The rectangle may stay empty: as long as SWP_NOMOVE and SWP_NOSIZE remain set, SetWindowPos
  // replaces it with the current placement.
  RECT target{};
  if (!child) {
    CUiState& state = UiState();
    Lock lock(state.m_lock);
    auto window = state.FindLocked(hWnd);
    // The WM_SHOWWINDOW handler may have destroyed the window; the earlier visibility is still a
    // valid answer.
    if (!window) return wasVisible ? TRUE : FALSE;
    // The rectangle is saved only on the change to maximized. Saving it on a repeated maximize
    // would replace the normal placement with the maximized one.
    if (maximize && !(style & WS_MAXIMIZE)) {
      window->m_restoreRect = window->m_rect;
      window->m_hasRestoreRect = true;
      window->m_style = (window->m_style | WS_MAXIMIZE) & ~static_cast<DWORD>(WS_MINIMIZE);
      flags &= ~static_cast<UINT>(SWP_NOMOVE | SWP_NOSIZE);  // the monitor's work area, below
    } else if (minimize) {
      // Minimizing changes only the style bits; the stored rectangle keeps its position and size.
      window->m_style = (window->m_style | WS_MINIMIZE) & ~static_cast<DWORD>(WS_MAXIMIZE);
    } else if (restore && (style & (WS_MAXIMIZE | WS_MINIMIZE))) {
      window->m_style &= ~static_cast<DWORD>(WS_MAXIMIZE | WS_MINIMIZE);
      // A window maximized from (10, 10, 410, 310) gets exactly that rectangle back. Without a
      // saved one, only the style bits are cleared.
      if (window->m_hasRestoreRect && (style & WS_MAXIMIZE)) {
        target = window->m_restoreRect;
        flags &= ~static_cast<UINT>(SWP_NOMOVE | SWP_NOSIZE);
      }
    }
  }
  // A maximized child also gets a target here, but its flags still hold SWP_NOMOVE and SWP_NOSIZE,
  // so the target is ignored.
  if (maximize && !(style & WS_MAXIMIZE)) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoA(MonitorFromWindow(hWnd, MONITOR_DEFAULTTONEAREST), &info);
    target = info.rcWork;
  }
  SetWindowPos(hWnd, nullptr, target.left, target.top, target.right - target.left,
               target.bottom - target.top, flags);
  // SetWindowPos was told not to activate, so this is the one place where the command does it,
  // after the window has become visible, and it also raises the window.
  if (activate && show) Activate(hWnd, true);
  return wasVisible ? TRUE : FALSE;
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
  if (!lpRect) return FALSE;
  if (hWnd == kDesktop) {
    *lpRect = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return TRUE;
  }
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  auto window = state.FindLocked(hWnd);
  if (!window) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A child's m_rect is relative to its parent, so the screen position is taken from
  // ClientOriginLocked and not from the rectangle itself.
  const POINT origin = platform::ui::ClientOriginLocked(state, *window);
  const SIZE size = platform::ui::ClientSizeOf(*window);
  *lpRect = {origin.x, origin.y, origin.x + size.cx, origin.y + size.cy};
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
  if (!lpRect) return FALSE;
  // The desktop is passed on before m_lock is taken; its rectangle starts at 0, 0, so client and
  // window coordinates agree.
  if (hWnd == kDesktop) return GetWindowRect(hWnd, lpRect);
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  auto window = state.FindLocked(hWnd);
  if (!window) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const SIZE size = platform::ui::ClientSizeOf(*window);
  *lpRect = {0, 0, size.cx, size.cy};
  return TRUE;
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  auto window = state.FindLocked(hWnd);
  return window && platform::ui::IsShownLocked(state, *window) ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  auto window = state.FindLocked(hWnd);
  return window && !(window->m_style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
  bool wasDisabled = false, changed = false;
  {
    CUiState& state = UiState();
    Lock lock(state.m_lock);
    auto window = state.FindLocked(hWnd);
    if (!window) {
      ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasDisabled = (window->m_style & WS_DISABLED) != 0;
    // Compares "was disabled" with "is to be enabled": they are equal exactly when the state
    // flips. Disabled and enabling gives true == true, enabled and disabling gives false == false,
    // and both count as a change.
    changed = wasDisabled == (bEnable != FALSE);
    if (bEnable)
      window->m_style &= ~static_cast<DWORD>(WS_DISABLED);
    else
      window->m_style |= WS_DISABLED;
    // A disabled window loses the focus.
    if (!bEnable && state.m_focus == hWnd) state.m_focus = nullptr;
  }
  if (changed) SendMessageA(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
  // The result is the earlier state and not success, so FALSE can mean either that the window was
  // enabled or that the handle was unknown.
  return wasDisabled ? TRUE : FALSE;
}

// Both queries read the style bits that ShowWindow keeps; it clears one when it sets the other.
BOOL WINAPI IsIconic(HWND hWnd) { return (GetWindowLongA(hWnd, GWL_STYLE) & WS_MINIMIZE) ? TRUE : FALSE; }
BOOL WINAPI IsZoomed(HWND hWnd) { return (GetWindowLongA(hWnd, GWL_STYLE) & WS_MAXIMIZE) ? TRUE : FALSE; }

BOOL WINAPI SetForegroundWindow(HWND hWnd) {
  HWND top;
  {
    CUiState& state = UiState();
    Lock lock(state.m_lock);
    // A child handle is accepted and stands for its top-level window, since Activate ignores
    // children.
    top = TopLevelOfLocked(state, hWnd);
  }
  if (!top) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Activate(top, true);
  return TRUE;
}

HWND WINAPI GetForegroundWindow() {
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  return state.m_foreground;
}

HWND WINAPI SetActiveWindow(HWND hWnd) {
  // Must be read before Activate replaces the foreground window. It is null when that window
  // belongs to another thread.
  HWND previous = GetActiveWindow();
  if (!IsWindow(hWnd)) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  Activate(hWnd, true);
  return previous;
}

namespace {
// The window the state names (the foreground or the focus window) when it still exists and
// belongs to the calling thread, else none: as on the platform, a thread sees only its own.
HWND OwnWindowOrNone(HWND CUiState::*which) {
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  // The member is read and looked up under one lock, so the handle cannot change between the two
  // steps.
  auto window = state.FindLocked(state.*which);
  return window && window->m_queue.get() == platform::ui::CurrentQueueIfAny() ? window->m_hwnd : nullptr;
}
}  // namespace

HWND WINAPI GetActiveWindow() { return OwnWindowOrNone(&CUiState::m_foreground); }

HWND WINAPI SetFocus(HWND hWnd) {
  HWND top = nullptr;
  {
    CUiState& state = UiState();
    Lock lock(state.m_lock);
    // A null handle skips these checks and takes the focus away from whichever window has it.
    if (hWnd) {
      auto window = state.FindLocked(hWnd);
      if (!window) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      // Only a window of the calling thread, and not a disabled one, takes the focus.
      if (window->m_queue.get() != platform::ui::CurrentQueueIfAny()) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      if (window->m_style & WS_DISABLED) return nullptr;
      top = TopLevelOfLocked(state, hWnd);
    }
  }
  // Focusing a window activates its top-level window first.
  if (top && top != GetForegroundWindow()) Activate(top, true);
  HWND previous;
  {
    CUiState& state = UiState();
    Lock lock(state.m_lock);
    // Activate may have run window procedures while the lock was free, so the window can be gone
    // by now and must be looked up again before it is stored.
    if (hWnd && !state.FindLocked(hWnd)) return nullptr;
    previous = state.m_focus;
    // Focusing the window that already has the focus sends no messages.
    if (previous == hWnd) return previous;
    state.m_focus = hWnd;
  }
  // m_focus already holds the new window here, so a handler that asks for the focus sees the new
  // state. The loser is told before the winner, and each gets the other's handle in wParam.
  if (previous) platform::ui::NotifyWindow(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
  if (hWnd) platform::ui::NotifyWindow(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

HWND WINAPI GetFocus() { return OwnWindowOrNone(&CUiState::m_focus); }

BOOL WINAPI BringWindowToTop(HWND hWnd) {
  // SWP_NOACTIVATE is not given, so a visible top-level window is also activated by this call.
  return SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

HWND WINAPI GetDesktopWindow() { return kDesktop; }

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
  if (!lpPoint) return FALSE;
  if (hWnd == kDesktop) return TRUE;
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  auto window = state.FindLocked(hWnd);
  if (!window) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const POINT origin = platform::ui::ClientOriginLocked(state, *window);
  // With the client origin at (100, 50), the client point (5, 5) becomes (105, 55) on the screen;
  // ScreenToClient subtracts the same origin.
  lpPoint->x += origin.x;
  lpPoint->y += origin.y;
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
  if (!lpPoint) return FALSE;
  if (hWnd == kDesktop) return TRUE;
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  auto window = state.FindLocked(hWnd);
  if (!window) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const POINT origin = platform::ui::ClientOriginLocked(state, *window);
  lpPoint->x -= origin.x;
  lpPoint->y -= origin.y;
  return TRUE;
}

namespace platform::ui {

HWND WindowFromPointLocked(const CUiState& state, POINT pt) {
  // The right and bottom edges are excluded, so a point on the border between two adjoining
  // windows belongs to only one of them.
  auto contains = [](const RECT& r, LONG x, LONG y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
  };
  // The list runs from the top of the z-order down, so the first visible window that contains the
  // point is the one on top.
  for (HWND hwnd : state.m_topLevel) {
    auto window = state.FindLocked(hwnd);
    if (!window || !(window->m_style & WS_VISIBLE) || !contains(window->m_rect, pt.x, pt.y))
      continue;
    // The deepest visible child under the point.
    LONG x = pt.x - window->m_rect.left, y = pt.y - window->m_rect.top;
    // Each round goes down one level and ends when no visible child contains the point. Screen
    // point (130, 80) in a window at (100, 50) is (30, 30) inside it; in a child at (20, 20) it
    // becomes (10, 10), which is then tested against that child's own children.
    for (bool descended = true; descended;) {
      descended = false;
      for (HWND childHandle : window->m_children) {
        auto child = state.FindLocked(childHandle);
        if (child && (child->m_style & WS_VISIBLE) && contains(child->m_rect, x, y)) {
          x -= child->m_rect.left;
          y -= child->m_rect.top;
          window = child;
          descended = true;
          // The loop must end here: x, y and window now refer to the child, while the list being
          // walked is still the former parent's.
          break;
        }
      }
    }
    return window->m_hwnd;
  }
  return nullptr;
}

}  // namespace platform::ui

HWND WINAPI WindowFromPoint(POINT Point) {
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  return platform::ui::WindowFromPointLocked(state, Point);
}

// ---------------------------------------------------------------------------------------------
// Cursors and icons: handles are recorded, nothing is shown.

namespace {

// Stand-in handles of the system's cursors and icons, and of a module's own.
template <typename H>
H ResourceHandle(ULONG_PTR base, HINSTANCE instance, LPCSTR name) {
  if (!name) return nullptr;
  // An integer id is below 0x10000, so system ids, module ids and the named handle fall into
  // separate ranges. Cursor id 5 gives 0x7000005 without an instance and 0x7010005 with one. The
  // cursor and icon bases lie 0x100000 apart, so their ranges do not meet either.
  if (IS_INTRESOURCE(name))
    return reinterpret_cast<H>(base + (instance ? 0x10000 : 0) + reinterpret_cast<ULONG_PTR>(name));
  // Named resources of a module: one handle per module (nothing is drawn from it).
  return reinterpret_cast<H>(base + 0x20000);
}

}  // namespace

HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
  return ResourceHandle<HCURSOR>(0x7000000, hInstance, lpCursorName);
}

HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
  return ResourceHandle<HICON>(0x7100000, hInstance, lpIconName);
}

HCURSOR WINAPI SetCursor(HCURSOR hCursor) {
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  // Stores the new shape and returns the old one in one step under the lock, so a caller can put
  // the old shape back later.
  return std::exchange(state.m_cursorShape, hCursor);
}

HCURSOR WINAPI GetCursor() {
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  return state.m_cursorShape;
}

int WINAPI ShowCursor(BOOL bShow) {
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  // The count has no limits and may become negative; every call moves it by one and returns the
  // new value.
  state.m_cursorShowCount += bShow ? 1 : -1;
  return state.m_cursorShowCount;
}

BOOL WINAPI GetCursorPos(LPPOINT lpPoint) {
  if (!lpPoint) return FALSE;
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  *lpPoint = state.m_cursor;
  return TRUE;
}

BOOL WINAPI SetCursorPos(int X, int Y) {
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  // The position is stored as given, without limiting it to the screen, and GetCursorPos returns
  // it unchanged.
  state.m_cursor = {X, Y};
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Rectangles.

BOOL WINAPI SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom) {
  if (!lprc) return FALSE;
  *lprc = {xLeft, yTop, xRight, yBottom};
  return TRUE;
}

BOOL WINAPI SetRectEmpty(LPRECT lprc) { return SetRect(lprc, 0, 0, 0, 0); }

BOOL WINAPI CopyRect(LPRECT lprcDst, const RECT* lprcSrc) {
  if (!lprcDst || !lprcSrc) return FALSE;
  *lprcDst = *lprcSrc;
  return TRUE;
}

BOOL WINAPI InflateRect(LPRECT lprc, int dx, int dy) {
  if (!lprc) return FALSE;
  // Negative amounts shrink the rectangle and the result is not put in order: a width of 10 with
  // dx -6 becomes -2, which IsRectEmpty reports as empty.
  lprc->left -= dx;
  lprc->top -= dy;
  lprc->right += dx;
  lprc->bottom += dy;
  return TRUE;
}

BOOL WINAPI OffsetRect(LPRECT lprc, int dx, int dy) {
  if (!lprc) return FALSE;
  lprc->left += dx;
  lprc->right += dx;
  lprc->top += dy;
  lprc->bottom += dy;
  return TRUE;
}

BOOL WINAPI IsRectEmpty(const RECT* lprc) {
  // A null pointer and a rectangle with swapped edges both count as empty, as does one with zero
  // width or height.
  return !lprc || lprc->right <= lprc->left || lprc->bottom <= lprc->top ? TRUE : FALSE;
}

BOOL WINAPI PtInRect(const RECT* lprc, POINT pt) {
  return lprc && pt.x >= lprc->left && pt.x < lprc->right && pt.y >= lprc->top &&
                 pt.y < lprc->bottom
             ? TRUE
             : FALSE;
}

BOOL WINAPI IntersectRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
  if (!lprcDst || !a || !b) return FALSE;
  // The result is built in a local, so the destination may be the same rectangle as a or b.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  // Rectangles that only touch do not intersect: 0 to 10 and 10 to 20 give left 10 and right 10,
  // which is empty.
  if (r.right <= r.left || r.bottom <= r.top) {
    *lprcDst = {0, 0, 0, 0};
    return FALSE;
  }
  *lprcDst = r;
  return TRUE;
}

BOOL WINAPI UnionRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
  if (!lprcDst || !a || !b) return FALSE;
  // Empty inputs are left out so their coordinates do not stretch the result: (10, 10, 20, 20)
  // joined with (0, 0, 0, 0) stays (10, 10, 20, 20).
  const bool ea = IsRectEmpty(a), eb = IsRectEmpty(b);
  if (ea && eb) {
    *lprcDst = {0, 0, 0, 0};
    return FALSE;
  }
  if (ea) {
    *lprcDst = *b;
  } else if (eb) {
    *lprcDst = *a;
  } else {
    *lprcDst = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  }
  return TRUE;
}

BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
  // The edges are compared literally, so two empty rectangles with different coordinates are
  // unequal, and a null on either side gives FALSE.
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right &&
                 a->bottom == b->bottom
             ? TRUE
             : FALSE;
}
