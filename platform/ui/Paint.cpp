// Painting: update regions, WM_PAINT and WM_ERASEBKGND, and the device contexts of windows.
// A window's update region is kept as its bounding rectangle. WM_PAINT is generated (never
// posted) for a shown window with a non-empty update region when its thread's queue holds no
// posted message; it keeps coming until the region is validated (BeginPaint does that).
#include <algorithm>

#include "platform/base/Clock.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/UiState.h"

using platform::ui::CDc;
using platform::ui::CGdiState;
using platform::ui::CMessageQueue;
using platform::ui::CSurface;
using platform::ui::CUiState;
using platform::ui::CWindow;
using platform::ui::GdiState;
using platform::ui::UiState;

namespace platform::ui {

// The whole window rectangle counts as client area. The subtraction is done in 64 bits so that
// extreme coordinates cannot overflow, and an inverted rectangle gives 0: left 10 and right 4 make
// a width of 0, not -6.
SIZE ClientSizeOf(const CWindow& window) {
  const int64_t w = int64_t{window.m_rect.right} - window.m_rect.left;
  const int64_t h = int64_t{window.m_rect.bottom} - window.m_rect.top;
  return SIZE{static_cast<LONG>(std::clamp<int64_t>(w, 0, INT32_MAX)),
              static_cast<LONG>(std::clamp<int64_t>(h, 0, INT32_MAX))};
}

// Child rectangles are relative to their parent, so the origins are added up to the top: a child
// at (5, 5) in a parent at (100, 50) starts at (105, 55). A parent handle that no longer resolves
// ends the walk with the sum so far.
POINT ClientOriginLocked(const CUiState& state, const CWindow& window) {
  POINT origin{window.m_rect.left, window.m_rect.top};
  HWND parent = window.m_parent;
  while (parent) {
    auto up = state.FindLocked(parent);
    if (!up) break;
    origin.x += up->m_rect.left;
    origin.y += up->m_rect.top;
    parent = up->m_parent;
  }
  return origin;
}

// The window and its whole chain of parents must have WS_VISIBLE; a parent that cannot be found
// counts as hidden.
bool IsShownLocked(const CUiState& state, const CWindow& window) {
  const CWindow* w = &window;
  std::shared_ptr<CWindow> hold;
  for (;;) {
    if (!(w->m_style & WS_VISIBLE)) return false;
    if (!w->m_parent) return true;
    // Keeps the parent alive while w points into it. The previous window is let go only after its
    // m_parent has been read.
    hold = state.FindLocked(w->m_parent);
    if (!hold) return false;
    w = hold.get();
  }
}

// The canvas is made on first use, at the client size of that moment, and shared from then on. DCs
// hold their own reference, taken under the lock.
std::shared_ptr<CSurface> SurfaceOfLocked(CWindow& window) {
  if (!window.m_surface) {
    auto surface = std::make_shared<CSurface>();
    const SIZE size = ClientSizeOf(window);
    surface->Resize(size.cx, size.cy);
    window.m_surface = surface;
  }
  return window.m_surface;
}

// The given rectangle is clipped to the client area, then merged into the bounding rectangle. With
// {0,0,10,10} pending, adding {20,20,30,30} gives {0,0,30,30}, which also covers area that neither
// call named.
void InvalidateLocked(CUiState&, CWindow& window, const RECT* rect, bool erase) {
  const SIZE size = ClientSizeOf(window);
  RECT r{0, 0, size.cx, size.cy};
  if (rect) {
    r.left = std::max(r.left, rect->left);
    r.top = std::max(r.top, rect->top);
    r.right = std::min(r.right, rect->right);
    r.bottom = std::min(r.bottom, rect->bottom);
  }
  // Nothing left after clipping: the erase flag stays as it was and the thread is not woken.
  if (r.right <= r.left || r.bottom <= r.top) return;
  if (window.m_updatePending) {
    window.m_update.left = std::min(window.m_update.left, r.left);
    window.m_update.top = std::min(window.m_update.top, r.top);
    window.m_update.right = std::max(window.m_update.right, r.right);
    window.m_update.bottom = std::max(window.m_update.bottom, r.bottom);
  } else {
    window.m_update = r;
    window.m_updatePending = true;
  }
  // An erase request sticks until it is carried out or validated away; a later call without erase
  // does not cancel it.
  window.m_erasePending = window.m_erasePending || erase;
  if (window.m_queue) {
    // The flag ends a WaitMessage and the notify wakes a blocked GetMessage, which then finds the
    // window through TakeGeneratedLocked. Nothing is put in the queue.
    window.m_queue->m_newInput = true;
    window.m_queue->m_wake.notify_all();
  }
}

namespace {

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// The first window needing paint in z-order, parents before their children.
HWND FindPaintLocked(const CUiState& state, const std::vector<HWND>& list,
                     const CMessageQueue& queue, HWND filter) {
  for (HWND hwnd : list) {
    auto window = state.FindLocked(hwnd);
    // A hidden window takes its whole subtree out of the search.
    if (!window || !(window->m_style & WS_VISIBLE)) continue;
    // A window of another thread or outside the filter is passed over, but its children are still
    // searched.
    if (window->m_updatePending && window->m_queue.get() == &queue && (!filter || filter == hwnd))
      return hwnd;
    if (HWND child = FindPaintLocked(state, window->m_children, queue, filter)) return child;
  }
  return nullptr;
}

}  // namespace

// Paint goes ahead of timers. The remove argument matters only to timers: WM_PAINT is derived from
// the pending region, so taking the message does not stop it from coming again.
bool TakeGeneratedLocked(CUiState& state, CMessageQueue& queue, HWND filter, UINT first, UINT last,
                         bool remove, MSG* out) {
  const bool wantsPaint = (first == 0 && last == 0) || (WM_PAINT >= first && WM_PAINT <= last);
  if (wantsPaint && filter != kThreadMessagesOnly) {
    if (HWND hwnd = FindPaintLocked(state, state.m_topLevel, queue, filter)) {
      *out = MSG{hwnd, WM_PAINT, 0, 0, static_cast<DWORD>(platform::CClock::NowMs()), state.m_cursor};
      return true;
    }
  }
  return TakeDueTimerLocked(queue, filter, first, last, remove, out);
}

}  // namespace platform::ui

namespace {

using Lock = std::lock_guard<std::mutex>;

// Runs f on the live window, under the window system's lock; false for an invalid handle.
template <typename F>
bool WithWindow(HWND hwnd, F&& f) {
  // The callback runs with a non-recursive mutex held, so it must not send messages, call GetDC or
  // enter WithWindow again. Callers copy out what they need and act on it after the return.
  CUiState& state = UiState();
  Lock lock(state.m_lock);
  auto window = state.FindLocked(hwnd);
  if (!window) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  f(state, *window);
  return true;
}

void ValidateLocked(CWindow& window, const RECT* rect) {
  if (!window.m_updatePending) return;
  // Validating part of the region leaves the bounding rectangle; all of it clears it.
  if (rect) {
    // With {0,0,30,30} pending, validating {0,0,20,30} changes nothing, since right 20 does not
    // reach 30.
    const RECT& u = window.m_update;
    if (!(rect->left <= u.left && rect->top <= u.top && rect->right >= u.right &&
          rect->bottom >= u.bottom))
      return;
  }
  // The erase request goes with the region; a caller that still wants to honour it must read it
  // before this.
  window.m_updatePending = false;
  window.m_erasePending = false;
  window.m_update = RECT{0, 0, 0, 0};
}

// Sends WM_ERASEBKGND for the DC when the window's erase flag is set; the flag is cleared first.
bool EraseIfPending(HWND hwnd, HDC hdc, bool pending) {
  // Must be called without the window system's lock, which SendMessageA takes. True means the
  // handler answered nonzero, that is, it erased the background.
  if (!pending) return false;
  return SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) != 0;
}

}  // namespace

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
  if (!hWnd) {
    // The whole screen: every top-level window.
    CUiState& state = UiState();
    Lock lock(state.m_lock);
    // The rectangle is ignored here, and child windows are not invalidated along with their
    // parents.
    for (HWND hwnd : state.m_topLevel)
      if (auto window = state.FindLocked(hwnd))
        platform::ui::InvalidateLocked(state, *window, nullptr, bErase != FALSE);
    return TRUE;
  }
  return WithWindow(hWnd, [&](CUiState& state, CWindow& window) {
           platform::ui::InvalidateLocked(state, window, lpRect, bErase != FALSE);
         })
             ? TRUE
             : FALSE;
}

BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect) {
  return WithWindow(hWnd, [&](CUiState&, CWindow& window) { ValidateLocked(window, lpRect); })
             ? TRUE
             : FALSE;
}

BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase) {
  bool pending = false;
  bool erase = false;
  if (!WithWindow(hWnd, [&](CUiState&, CWindow& window) {
        pending = window.m_updatePending;
        erase = window.m_erasePending;
        if (lpRect) *lpRect = pending ? window.m_update : RECT{0, 0, 0, 0};
      }))
    return FALSE;
  // The answer and the rectangle are those from before the erase, whatever the handler does to the
  // region.
  if (pending && erase && bErase) {
    HDC hdc = GetDC(hWnd);
    // Cleared before sending, so a handler that asks for the update rectangle does not start a
    // second erase, and an erase it requests itself is not lost.
    WithWindow(hWnd, [](CUiState&, CWindow& window) { window.m_erasePending = false; });
    EraseIfPending(hWnd, hdc, true);
    ReleaseDC(hWnd, hdc);
  }
  return pending ? TRUE : FALSE;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
  bool needsPaint = false;
  if (!WithWindow(hWnd, [&](CUiState& state, CWindow& window) {
        needsPaint = window.m_updatePending && platform::ui::IsShownLocked(state, window);
      }))
    return FALSE;
  // Goes straight to the window procedure, ahead of queued messages. For another thread's window
  // the call waits until that thread has handled it. A hidden window keeps its region pending for
  // later.
  if (needsPaint) SendMessageA(hWnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN, UINT flags) {
  std::vector<HWND> targets;
  if (!WithWindow(hWnd, [&](CUiState& state, CWindow& window) {
        // The window, and with RDW_ALLCHILDREN its descendants (invalidated whole).
        std::vector<CWindow*> windows{&window};
        // The list grows while it is walked, which reaches grandchildren too. The index stays
        // valid when push_back moves the storage, where an iterator would not.
        if (flags & RDW_ALLCHILDREN)
          for (size_t i = 0; i < windows.size(); ++i)
            for (HWND child : windows[i]->m_children)
              if (auto c = state.FindLocked(child)) windows.push_back(c.get());
        for (CWindow* w : windows) {
          // The rectangle is in the first window's coordinates and means nothing to its
          // descendants.
          const RECT* rect = w == &window ? lprcUpdate : nullptr;
          if (flags & RDW_INVALIDATE)
            platform::ui::InvalidateLocked(state, *w, rect, (flags & RDW_ERASE) != 0);
          if (flags & RDW_VALIDATE) ValidateLocked(*w, rect);
          // Comes after the invalidation, so RDW_NOERASE wins over RDW_ERASE and over an older
          // request.
          if (flags & RDW_NOERASE) w->m_erasePending = false;
          // Handles rather than pointers leave the lock: a handler run below may destroy windows
          // further down the list.
          targets.push_back(w->m_hwnd);
        }
      }))
    return FALSE;
  for (HWND target : targets) {
    if (flags & RDW_UPDATENOW) {
      UpdateWindow(target);
    } else if (flags & RDW_ERASENOW) {
      // Stays false when the window has gone meanwhile, which skips it.
      bool erase = false;
      WithWindow(target, [&](CUiState& state, CWindow& window) {
        erase = window.m_erasePending && platform::ui::IsShownLocked(state, window);
        window.m_erasePending = false;
      });
      if (erase) {
        HDC hdc = GetDC(target);
        EraseIfPending(target, hdc, true);
        ReleaseDC(target, hdc);
      }
    }
  }
  return TRUE;
}

HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
  if (!lpPaint) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<CSurface> surface;
  RECT update{0, 0, 0, 0};
  bool erase = false;
  // Region and erase flag are read and cleared under one lock. An invalidation made while painting
  // therefore starts a new region and brings another WM_PAINT.
  if (!WithWindow(hWnd, [&](CUiState&, CWindow& window) {
        surface = platform::ui::SurfaceOfLocked(window);
        // With nothing pending the rectangle stays empty, and rcPaint with it.
        if (window.m_updatePending) update = window.m_update;
        erase = window.m_erasePending;
        ValidateLocked(window, nullptr);
      }))
    return nullptr;
  // Drawing is clipped to what needed painting.
  HDC hdc = platform::ui::CreateSurfaceDc(surface, hWnd, &update, true);
  *lpPaint = PAINTSTRUCT{};
  lpPaint->hdc = hdc;
  lpPaint->rcPaint = update;
  // TRUE tells the caller to paint the background itself: an erase was due and the handler
  // answered 0. If no erase was due, or the handler did it, this is FALSE.
  lpPaint->fErase = (erase && !EraseIfPending(hWnd, hdc, true)) ? TRUE : FALSE;
  return hdc;
}

// Only frees the DC; the region was already validated by BeginPaint.
BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
  if (!lpPaint) return FALSE;
  return ReleaseDC(hWnd, lpPaint->hdc) ? TRUE : FALSE;
}

HDC WINAPI GetDC(HWND hWnd) {
  std::shared_ptr<CSurface> surface;
  // The screen's DC draws nowhere (there is no screen canvas); it answers device queries.
  if (hWnd && !WithWindow(hWnd, [&](CUiState&, CWindow& window) {
        surface = platform::ui::SurfaceOfLocked(window);
      }))
    return nullptr;
  // No update rectangle is passed, so drawing is not limited to the invalid part.
  return platform::ui::CreateSurfaceDc(surface, hWnd, nullptr, false);
}

// The canvas spans the full window rectangle, so there is no separate frame to draw on.
HDC WINAPI GetWindowDC(HWND hWnd) { return GetDC(hWnd); }

// The window argument is ignored. Memory DCs are refused with 0. DCs are guarded by the GDI lock,
// not the window system's.
int WINAPI ReleaseDC(HWND, HDC hDC) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CDc* dc = gdi.DcLocked(hDC);
  if (!dc || dc->m_memory) return 0;
  gdi.DeleteDcLocked(hDC);
  return 1;
}

HWND WINAPI WindowFromDC(HDC hDC) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CDc* dc = gdi.DcLocked(hDC);
  return dc ? dc->m_window : nullptr;
}

namespace platform::ui {

// The default handling of WM_PAINT and WM_ERASEBKGND (DefWindowProc).
LRESULT DefaultPaint(HWND hwnd) {
  // Even without drawing, the pair is needed: BeginPaint validates the region, without which
  // WM_PAINT would be generated again and again. It also sends the erase.
  PAINTSTRUCT ps;
  if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
  return 0;
}

LRESULT DefaultErase(HWND hwnd, HDC hdc) {
  HBRUSH brush = nullptr;
  {
    // The brush handle is copied so that the lock is released before any drawing.
    CUiState& state = UiState();
    Lock lock(state.m_lock);
    auto window = state.FindLocked(hwnd);
    if (!window || !window->m_class) return 0;
    brush = window->m_class->m_background;
  }
  // Answering 0 without a class brush makes BeginPaint report fErase to the painter.
  if (!brush) return 0;
  // Filling just the clip box keeps an erase during BeginPaint inside the update rectangle.
  RECT box;
  GetClipBox(hdc, &box);
  return FillRect(hdc, &box, brush) ? 1 : 0;
}

}  // namespace platform::ui
