// Timers of windows and threads, on the one clock. A due timer produces WM_TIMER only when the
// queue holds nothing else (low priority), and at most one at a time however late the thread is
// (coalesced); it then comes due again at the next multiple of its period.
#include <algorithm>

#include "platform/base/Clock.h"
#include "platform/ui/UiState.h"

using platform::CClock;
using platform::ui::CMessageQueue;
using platform::ui::CTimer;
using platform::ui::CUiState;
using platform::ui::UiState;

namespace platform::ui {
namespace {

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

bool TimerMatches(const CTimer& timer, HWND filter, UINT first, UINT last) {
  if (!((first == 0 && last == 0) || (WM_TIMER >= first && WM_TIMER <= last))) return false;
  if (filter == kThreadMessagesOnly) return timer.m_hwnd == nullptr;
  return !filter || timer.m_hwnd == filter;
}

}  // namespace

uint64_t NextTimerDueLocked(const CMessageQueue& queue, HWND filter, UINT first, UINT last) {
  uint64_t due = UINT64_MAX;
  for (const CTimer& timer : queue.m_timers)
    if (TimerMatches(timer, filter, first, last)) due = std::min(due, timer.m_dueMs);
  return due;
}

bool TakeDueTimerLocked(CMessageQueue& queue, HWND filter, UINT first, UINT last, bool remove,
                        MSG* out) {
  const uint64_t now = CClock::NowMs();
  // The timer that came due first goes first.
  CTimer* next = nullptr;
  for (CTimer& timer : queue.m_timers)
    if (timer.m_dueMs <= now && TimerMatches(timer, filter, first, last) &&
        (!next || timer.m_dueMs < next->m_dueMs))
      next = &timer;
  if (!next) return false;
  *out = MSG{next->m_hwnd, WM_TIMER, next->m_id, reinterpret_cast<LPARAM>(next->m_proc),
             static_cast<DWORD>(now), UiState().m_cursor};
  if (remove) {
    const uint64_t periods = (now - next->m_dueMs) / next->m_elapseMs + 1;
    next->m_dueMs += periods * next->m_elapseMs;
  }
  return true;
}

void KillWindowTimersLocked(CUiState&, CWindow& window) {
  if (!window.m_queue) return;
  std::erase_if(window.m_queue->m_timers,
                [&](const CTimer& timer) { return timer.m_hwnd == window.m_hwnd; });
}

bool IsTimerProcLocked(const CMessageQueue& queue, HWND hwnd, UINT_PTR id, TIMERPROC proc) {
  return std::any_of(queue.m_timers.begin(), queue.m_timers.end(), [&](const CTimer& timer) {
    return timer.m_hwnd == hwnd && timer.m_id == id && timer.m_proc == proc;
  });
}

}  // namespace platform::ui

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  std::shared_ptr<CMessageQueue> self = platform::ui::CurrentQueue();
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  if (hWnd) {
    auto window = state.FindLocked(hWnd);
    if (!window) {
      ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Only the thread that owns a window can set its timers.
    if (window->m_queue != self) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  const UINT elapse = std::clamp(uElapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  const uint64_t due = CClock::NowMs() + elapse;

  // The same window and id (or an existing thread timer's id) replaces that timer.
  for (CTimer& timer : self->m_timers) {
    if (timer.m_hwnd == hWnd && timer.m_id == nIDEvent && (hWnd || nIDEvent)) {
      timer.m_elapseMs = elapse;
      timer.m_proc = lpTimerFunc;
      timer.m_dueMs = due;
      self->m_wake.notify_all();
      return hWnd ? nIDEvent : timer.m_id;
    }
  }
  CTimer timer;
  timer.m_hwnd = hWnd;
  timer.m_elapseMs = elapse;
  timer.m_proc = lpTimerFunc;
  timer.m_dueMs = due;
  if (hWnd) {
    timer.m_id = nIDEvent;
  } else {
    // Thread timers get an id of the system's choosing.
    timer.m_id = state.m_nextThreadTimerId++;
    if (state.m_nextThreadTimerId == 0) state.m_nextThreadTimerId = 0x7F00;
  }
  self->m_timers.push_back(timer);
  // A thread already waiting must learn of the new deadline.
  self->m_wake.notify_all();
  // A window timer returns non-zero on success, also for the id 0.
  return hWnd ? (nIDEvent ? nIDEvent : 1) : timer.m_id;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  std::shared_ptr<CMessageQueue> queue;
  if (hWnd) {
    auto window = state.FindLocked(hWnd);
    if (!window) {
      ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    queue = window->m_queue;
  } else {
    queue = state.QueueOfThreadLocked(::GetCurrentThreadId());
  }
  if (!queue) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t before = queue->m_timers.size();
  std::erase_if(queue->m_timers, [&](const CTimer& timer) {
    return timer.m_hwnd == hWnd && timer.m_id == uIDEvent;
  });
  if (queue->m_timers.size() == before) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
