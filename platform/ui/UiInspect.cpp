/*
 * Answers questions about windows, messages, timers and GDI objects by copying state out under its
 * lock, so callers get plain values that may be outdated as soon as the call returns. Window
 * queries find the window through the UI state and hold that state's lock. Pixel queries on
 * windows also take the GDI lock, after the UI lock, and new code must keep that order. A window
 * picture is composed from the surfaces of the window and its visible descendants, and PNG files
 * are written only after the locks are released.
 */
#include "platform/ui/UiInspect.h"

#include <algorithm>

#include "platform/ui/Gdi.h"
#include "platform/ui/Png.h"
#include "platform/ui/UiState.h"

namespace platform::ui {

std::vector<HWND> ListTopLevelWindows() {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  return state.m_topLevel;
}

std::vector<HWND> ListChildWindows(HWND parent) {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  auto window = state.FindLocked(parent);
  return window ? window->m_children : std::vector<HWND>{};
}

// On failure info is left untouched.
bool DescribeWindow(HWND hwnd, CWindowInfo* info) {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  auto window = state.FindLocked(hwnd);
  if (!window || !info) return false;
  info->m_hwnd = hwnd;
  info->m_className = window->m_class->m_name;
  info->m_title = window->m_title;
  info->m_threadId = window->m_threadId;
  info->m_style = window->m_style;
  info->m_exStyle = window->m_exStyle;
  info->m_parent = window->m_parent;
  info->m_owner = window->m_owner;
  info->m_messageOnly = window->m_messageOnly;
  return true;
}

}  // namespace platform::ui

// ---------------------------------------------------------------------------------------------
// Pixels, timers and GDI objects.

namespace platform::ui {
namespace {

// Copies a window's pixels and its visible children's at (ox, oy) of the picture (locks held).
void ComposeLocked(const CUiState& state, CWindow& window, int ox, int oy, int width, int height,
                   std::vector<uint32_t>& out) {
  // Drawing the window first and then recursing puts children over their parent.
  const std::shared_ptr<CSurface> surface = SurfaceOfLocked(window);
  for (int y = 0; y < surface->m_height; ++y) {
    const int ty = oy + y;
    // Pixels outside the picture are skipped one by one, because a child may start left of or
    // above it: with ox = -5, columns 0 to 4 are dropped and column 5 lands at 0.
    if (ty < 0 || ty >= height) continue;
    for (int x = 0; x < surface->m_width; ++x) {
      const int tx = ox + x;
      if (tx < 0 || tx >= width) continue;
      out[static_cast<size_t>(ty) * width + tx] = surface->At(x, y);
    }
  }
  // Children in reverse z-order, so that the top one ends up on top.
  for (auto it = window.m_children.rbegin(); it != window.m_children.rend(); ++it) {
    auto child = state.FindLocked(*it);
    if (!child || !(child->m_style & WS_VISIBLE)) continue;
    // Child rectangles are relative to the parent, so offsets add up level by level. The sum is
    // formed in 64 bits and range-checked before it is narrowed, so the casts to int below cannot
    // lose anything.
    const int64_t cx = int64_t{ox} + child->m_rect.left, cy = int64_t{oy} + child->m_rect.top;
    if (cx >= width || cy >= height || cx < -kMaxSurfaceSide || cy < -kMaxSurfaceSide) continue;
    ComposeLocked(state, *child, static_cast<int>(cx), static_cast<int>(cy), width, height, out);
  }
}

}  // namespace

// Both locks are held during the composition, so the picture shows a single moment. The visibility
// of the window itself is not tested, only that of its children. A window without area gives an
// empty vector and still succeeds.
bool WindowPixels(HWND hwnd, int* width, int* height, std::vector<uint32_t>* pixels) {
  if (!width || !height || !pixels) return false;
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  auto window = state.FindLocked(hwnd);
  if (!window) return false;
  const SIZE size = ClientSizeOf(*window);
  const int w = std::min<int>(size.cx, kMaxSurfaceSide), h = std::min<int>(size.cy, kMaxSurfaceSide);
  CGdiState& gdi = GdiState();
  std::lock_guard gdiLock(gdi.m_lock);
  // Pixels that no surface covers stay 0, which is black.
  pixels->assign(static_cast<size_t>(w) * h, 0);
  ComposeLocked(state, *window, 0, 0, w, h, *pixels);
  *width = w;
  *height = h;
  return true;
}

COLORREF ReadWindowPixel(HWND hwnd, int x, int y) {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  auto window = state.FindLocked(hwnd);
  if (!window) return CLR_INVALID;
  // The deepest visible child at the point shows there.
  for (bool descended = true; descended;) {
    descended = false;
    // The list runs from the top of the z-order down, so the first visible child containing the
    // point is the one that shows there. Right and bottom edges are exclusive.
    for (HWND handle : window->m_children) {
      auto child = state.FindLocked(handle);
      if (child && (child->m_style & WS_VISIBLE) && x >= child->m_rect.left &&
          x < child->m_rect.right && y >= child->m_rect.top && y < child->m_rect.bottom) {
        // The point becomes relative to the child before the search goes deeper: (50, 40) in a
        // child whose rectangle starts at (30, 10) becomes (20, 30).
        x -= child->m_rect.left;
        y -= child->m_rect.top;
        // The loop is walking the children of the window replaced here, so it must be left at
        // once; the outer loop then starts over with the child's own children.
        window = child;
        descended = true;
        break;
      }
    }
  }
  const std::shared_ptr<CSurface> surface = SurfaceOfLocked(*window);
  std::lock_guard gdiLock(GdiState().m_lock);
  if (!surface->Contains(x, y)) return CLR_INVALID;
  return PixelToColor(surface->At(x, y));
}

bool SaveWindowPng(HWND hwnd, const std::string& path) {
  int w = 0, h = 0;
  std::vector<uint32_t> pixels;
  // For an invalid window the second operand is not evaluated, so no file is written.
  return WindowPixels(hwnd, &w, &h, &pixels) && WritePng(path, w, h, pixels);
}

bool SaveBitmapPng(HBITMAP bitmap, const std::string& path) {
  int w = 0, h = 0;
  std::vector<uint32_t> pixels;
  {
    CGdiState& gdi = GdiState();
    std::lock_guard lock(gdi.m_lock);
    CGdiObject* object = gdi.ObjectLocked(bitmap);
    // The handle may belong to another kind of GDI object, so the kind is checked before the
    // surface is used.
    if (!object || object->m_kind != EGdiKind::Bitmap) return false;
    w = object->m_surface->m_width;
    h = object->m_surface->m_height;
    // Copying the pixels lets the file be written without blocking other GDI work.
    pixels = object->m_surface->m_pixels;
  }
  return WritePng(path, w, h, pixels);
}

bool PendingUpdate(HWND hwnd, RECT* update) {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  auto window = state.FindLocked(hwnd);
  if (!window || !window->m_updatePending) return false;
  // A null update is allowed and just asks whether anything is pending.
  if (update) *update = window->m_update;
  return true;
}

// Timers live in the queue of a thread, shared by its windows, so they are filtered by window.
// Thread timers carry a null window, which is why the same comparison serves both cases.
size_t CountTimers(HWND hwnd) {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  std::shared_ptr<CMessageQueue> queue;
  if (hwnd) {
    auto window = state.FindLocked(hwnd);
    if (window) queue = window->m_queue;
  } else {
    queue = state.QueueOfThreadLocked(::GetCurrentThreadId());
  }
  if (!queue) return 0;
  return static_cast<size_t>(std::count_if(queue->m_timers.begin(), queue->m_timers.end(),
                                           [&](const CTimer& t) { return t.m_hwnd == hwnd; }));
}

size_t CountPendingSends(HWND hwnd, UINT message) {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  auto window = state.FindLocked(hwnd);
  if (!window || !window->m_queue) return 0;
  const auto& sends = window->m_queue->m_sends;
  return static_cast<size_t>(std::count_if(sends.begin(), sends.end(), [&](const auto& record) {
    // The queue can also hold sends in other states, so its length alone would not give the
    // answer.
    return record->m_hwnd == hwnd && record->m_message == message && record->m_state == CSendRecord::EState::Pending;
  }));
}

// The count is found by handle value and message number without looking up the window, so it does
// not require the window to be alive.
size_t CountTimedOutSends(HWND hwnd, UINT message) {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  auto it = state.m_timedOutSends.find({reinterpret_cast<ULONG_PTR>(hwnd), message});
  return it == state.m_timedOutSends.end() ? 0 : it->second;
}

bool IsWindowThreadIdle(HWND hwnd) {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  auto window = state.FindLocked(hwnd);
  if (!window) return false;
  const CMessageQueue& queue = *window->m_queue;
  // Waiting alone is not enough: a message may have been queued for a thread that has not woken
  // yet. A requested quit also counts as work; due timers and pending repaints are not considered.
  return queue.m_waitingInLoop > 0 && queue.m_posted.empty() && queue.m_sends.empty() && !queue.m_quit;
}

CGdiCounts CountGdiObjects() {
  CGdiState& gdi = GdiState();
  std::lock_guard lock(gdi.m_lock);
  CGdiCounts counts;
  for (const auto& [handle, object] : gdi.m_objects)
    if (!object->m_stock) ++counts.m_objects;
  counts.m_dcs = gdi.m_dcs.size();
  return counts;
}

HCURSOR CurrentCursor() { return GetCursor(); }

int CursorShowCount() {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  return state.m_cursorShowCount;
}

}  // namespace platform::ui
