// Per-thread message queues: posting, retrieving, dispatching, and sending across threads.
//
// Order of retrieval: messages sent from other threads are handled first (inside the call, never
// returned), then posted messages in arrival order, then WM_QUIT once the posted messages are
// gone. A thread handles messages sent to it only while it pumps: in GetMessage, PeekMessage,
// WaitMessage, and while it waits for the reply to its own send (unless it sent with SMTO_BLOCK).
#include <algorithm>

#include "platform/base/Clock.h"
#include "platform/base/Dispatcher.h"
#include "platform/ui/UiState.h"

using platform::CClock;
using platform::ui::CMessageQueue;
using platform::ui::CSendRecord;
using platform::ui::CUiState;
using platform::ui::CWindow;
using platform::ui::UiState;

namespace {

using UniqueLock = std::unique_lock<std::mutex>;

// Depth of messages from other threads being handled on this thread (InSendMessage).
thread_local int t_interThreadSendDepth = 0;

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

void NoteLookLocked(CMessageQueue& queue) { queue.m_lastLookMs = CClock::NowMs(); }

bool IsHungLocked(const CMessageQueue& queue) {
  return queue.m_waitingForMessages == 0 &&
         CClock::NowMs() - queue.m_lastLookMs > platform::ui::kHungThresholdMs;
}

// Handles the oldest message sent to this thread. Called and returns with the lock held.
void HandleOneSendLocked(UniqueLock& lock, CMessageQueue& queue) {
  CUiState& state = UiState();
  std::shared_ptr<CSendRecord> record = queue.m_sends.front();
  queue.m_sends.pop_front();
  auto window = state.FindLocked(record->m_hwnd);
  if (!window || window->m_queue.get() != &queue || !window->m_wndProc) {
    platform::ui::FailSendLocked(*record, ERROR_INVALID_WINDOW_HANDLE);
    return;
  }
  record->m_state = CSendRecord::EState::Running;
  WNDPROC proc = window->m_wndProc;
  lock.unlock();
  // A thread that ends inside the handler (ExitThread unwinds it) fails the send, as the window
  // goes with the thread: its sender is not left waiting for a reply that cannot come.
  struct CEndedInHandler {
    CSendRecord* record;
    ~CEndedInHandler() {
      if (!record) return;
      std::lock_guard guard(UiState().m_lock);
      platform::ui::FailSendLocked(*record, ERROR_INVALID_WINDOW_HANDLE);
    }
  } ended{record.get()};
  ++t_interThreadSendDepth;
  LRESULT result = proc(record->m_hwnd, record->m_message, record->m_wParam, record->m_lParam);
  --t_interThreadSendDepth;
  ended.record = nullptr;
  lock.lock();
  // A sender that gave up meanwhile has withdrawn the record: the result is dropped.
  if (record->m_state == CSendRecord::EState::Running) {
    record->m_state = CSendRecord::EState::Done;
    record->m_result = result;
    record->m_sender->m_wake.notify_all();
  }
  NoteLookLocked(queue);
}

bool HandleSendsLocked(UniqueLock& lock, CMessageQueue& queue) {
  bool handled = false;
  while (!queue.m_sends.empty()) {
    HandleOneSendLocked(lock, queue);
    handled = true;
  }
  return handled;
}

// A window filter names a window of the calling thread, or is NULL (everything) or -1 (thread
// messages only).
bool FilterValidLocked(const CMessageQueue& queue, HWND hwnd) {
  if (!hwnd || hwnd == kThreadMessagesOnly) return true;
  auto window = UiState().FindLocked(hwnd);
  return window && window->m_queue.get() == &queue;
}

bool Matches(const MSG& msg, HWND hwnd, UINT first, UINT last) {
  if (hwnd == kThreadMessagesOnly) {
    if (msg.hwnd) return false;
  } else if (hwnd && msg.hwnd != hwnd) {
    return false;
  }
  return (first == 0 && last == 0) || (msg.message >= first && msg.message <= last);
}

bool TakeMessageLocked(CMessageQueue& queue, HWND hwnd, UINT first, UINT last, bool remove,
                       MSG* out) {
  queue.m_newInput = false;
  auto it = std::find_if(queue.m_posted.begin(), queue.m_posted.end(),
                         [&](const MSG& msg) { return Matches(msg, hwnd, first, last); });
  if (it != queue.m_posted.end()) {
    *out = *it;
    if (remove) queue.m_posted.erase(it);
    return true;
  }
  // WM_QUIT comes through whatever the filter, so that nested loops see it.
  if (queue.m_quit) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.m_quitCode), 0,
               static_cast<DWORD>(CClock::NowMs()), UiState().m_cursor};
    if (remove) queue.m_quit = false;
    return true;
  }
  // Generated messages come last: paint, then timers.
  return platform::ui::TakeGeneratedLocked(UiState(), queue, hwnd, first, last, remove, out);
}

// Waits until something arrives or, when a timer the caller can take is set, until it is due.
void WaitForInputLocked(UniqueLock& lock, CMessageQueue& queue, HWND hwnd = nullptr, UINT first = 0,
                        UINT last = 0) {
  ++queue.m_waitingForMessages;
  ++queue.m_waitingInLoop;
  const uint64_t due = platform::ui::NextTimerDueLocked(queue, hwnd, first, last);
  if (platform::ThreadHasTermination()) {
    // A thread of a process that may be ended looks now and then whether it was.
    auto until = CClock::RealClock::now() + std::chrono::milliseconds(50);
    if (due != UINT64_MAX) {
      const uint64_t now = CClock::NowMs();
      until = std::min(until, CClock::RealDeadline(static_cast<uint32_t>(std::min<uint64_t>(due > now ? due - now : 0, 0x7FFFFFFF))));
    }
    queue.m_wake.wait_until(lock, until);
  } else if (due == UINT64_MAX) {
    queue.m_wake.wait(lock);
  } else {
    const uint64_t now = CClock::NowMs();
    if (due > now) {
      const uint64_t wait = std::min<uint64_t>(due - now, 0x7FFFFFFF);
      queue.m_wake.wait_until(lock, CClock::RealDeadline(static_cast<uint32_t>(wait)));
    }
  }
  --queue.m_waitingForMessages;
  --queue.m_waitingInLoop;
  NoteLookLocked(queue);
}

}  // namespace

BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::shared_ptr<CMessageQueue> queue = platform::ui::CurrentQueue();
  CUiState& state = UiState();
  UniqueLock lock(state.m_lock);
  NoteLookLocked(*queue);
  for (;;) {
    platform::EndThreadIfTerminated();
    HandleSendsLocked(lock, *queue);
    // Checked on every round: a handler may have destroyed the filter window.
    if (!FilterValidLocked(*queue, hWnd)) {
      ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
    if (TakeMessageLocked(*queue, hWnd, wMsgFilterMin, wMsgFilterMax, true, lpMsg))
      return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    WaitForInputLocked(lock, *queue, hWnd, wMsgFilterMin, wMsgFilterMax);
  }
}

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg) {
  if (!lpMsg) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<CMessageQueue> queue = platform::ui::CurrentQueue();
  CUiState& state = UiState();
  UniqueLock lock(state.m_lock);
  NoteLookLocked(*queue);
  HandleSendsLocked(lock, *queue);
  if (!FilterValidLocked(*queue, hWnd)) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TakeMessageLocked(*queue, hWnd, wMsgFilterMin, wMsgFilterMax,
                           (wRemoveMsg & PM_REMOVE) != 0, lpMsg)
             ? TRUE
             : FALSE;
}

BOOL WINAPI WaitMessage() {
  std::shared_ptr<CMessageQueue> queue = platform::ui::CurrentQueue();
  CUiState& state = UiState();
  UniqueLock lock(state.m_lock);
  NoteLookLocked(*queue);
  for (;;) {
    if (HandleSendsLocked(lock, *queue)) return TRUE;
    // Only input that arrived since the thread last looked at its queue ends the wait.
    if (queue->m_newInput) {
      queue->m_newInput = false;
      return TRUE;
    }
    // A timer that has come due is new input as well.
    if (platform::ui::NextTimerDueLocked(*queue, nullptr, 0, 0) <= CClock::NowMs()) return TRUE;
    WaitForInputLocked(lock, *queue);
  }
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
  if (!lpMsg) return FALSE;
  if (lpMsg->message != WM_KEYDOWN && lpMsg->message != WM_KEYUP &&
      lpMsg->message != WM_SYSKEYDOWN && lpMsg->message != WM_SYSKEYUP)
    return FALSE;
  if (lpMsg->message != WM_KEYDOWN) return TRUE;

  const WPARAM vk = lpMsg->wParam;
  int ch = -1;
  if (vk >= 'A' && vk <= 'Z')
    ch = static_cast<int>(vk - 'A' + 'a');
  else if (vk >= '0' && vk <= '9')
    ch = static_cast<int>(vk);
  else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
    ch = static_cast<int>(vk - VK_NUMPAD0 + '0');
  else if (vk == VK_SPACE || vk == VK_ESCAPE || vk == VK_RETURN || vk == VK_BACK || vk == VK_TAB)
    ch = static_cast<int>(vk);
  if (ch < 0) return TRUE;

  std::shared_ptr<CMessageQueue> queue = platform::ui::CurrentQueue();
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  // The character comes next, ahead of anything posted after the key.
  state.PostLocked(*queue, lpMsg->hwnd, WM_CHAR, static_cast<WPARAM>(ch), lpMsg->lParam, true);
  return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
  if (!lpMsg) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A timer message with a procedure goes to that procedure (only a timer's own procedure).
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    TIMERPROC timerProc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
    {
      CUiState& state = UiState();
      std::lock_guard lock(state.m_lock);
      CMessageQueue* queue = platform::ui::CurrentQueueIfAny();
      if (!queue || !platform::ui::IsTimerProcLocked(*queue, lpMsg->hwnd, lpMsg->wParam, timerProc))
        return 0;
    }
    timerProc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, static_cast<DWORD>(CClock::NowMs()));
    return 0;
  }
  if (!lpMsg->hwnd) return 0;  // thread messages have no procedure
  WNDPROC proc = nullptr;
  {
    CUiState& state = UiState();
    std::lock_guard lock(state.m_lock);
    auto window = state.FindLocked(lpMsg->hwnd);
    if (!window) {
      ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (window->m_queue.get() != platform::ui::CurrentQueueIfAny()) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    proc = window->m_wndProc;
  }
  return proc ? proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam) : 0;
}

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!hWnd) return PostThreadMessageA(::GetCurrentThreadId(), Msg, wParam, lParam);
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  if (hWnd == HWND_BROADCAST) {
    for (HWND hwnd : state.m_topLevel)
      if (auto window = state.FindLocked(hwnd))
        state.PostLocked(*window->m_queue, hwnd, Msg, wParam, lParam);
    return TRUE;
  }
  auto window = state.FindLocked(hWnd);
  if (!window) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return state.PostLocked(*window->m_queue, hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
}

BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // Posting to oneself gives the caller a queue, as any queue function does.
  if (idThread == ::GetCurrentThreadId()) platform::ui::CurrentQueue();
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  auto queue = state.QueueOfThreadLocked(idThread);
  if (!queue) {
    ::SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return state.PostLocked(*queue, nullptr, Msg, wParam, lParam) ? TRUE : FALSE;
}

void WINAPI PostQuitMessage(int nExitCode) {
  std::shared_ptr<CMessageQueue> queue = platform::ui::CurrentQueue();
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  queue->m_quit = true;
  queue->m_quitCode = nExitCode;
  queue->m_newInput = true;
  queue->m_wake.notify_all();
}

DWORD WINAPI GetQueueStatus(UINT flags) {
  std::shared_ptr<CMessageQueue> queue = platform::ui::CurrentQueue();
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  DWORD status = 0;
  if (!queue->m_posted.empty() || queue->m_quit) status |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!queue->m_sends.empty()) status |= QS_SENDMESSAGE;
  if (platform::ui::NextTimerDueLocked(*queue, nullptr, 0, 0) <= CClock::NowMs())
    status |= QS_TIMER;
  MSG paint;
  if (platform::ui::TakeGeneratedLocked(state, *queue, nullptr, WM_PAINT, WM_PAINT, false, &paint))
    status |= QS_PAINT;
  status &= flags;
  return (status << 16) | (queue->m_newInput ? status : 0);
}

BOOL WINAPI InSendMessage() { return t_interThreadSendDepth > 0 ? TRUE : FALSE; }

LRESULT WINAPI SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                                   UINT uTimeout, PDWORD_PTR lpdwResult) {
  if (lpdwResult) *lpdwResult = 0;
  if (hWnd == HWND_BROADCAST) {
    std::vector<HWND> targets;
    {
      CUiState& state = UiState();
      std::lock_guard lock(state.m_lock);
      targets = state.m_topLevel;
    }
    for (HWND hwnd : targets) SendMessageTimeoutA(hwnd, Msg, wParam, lParam, fuFlags, uTimeout, nullptr);
    return TRUE;
  }

  // The sender needs a queue of its own to wait on (and to take sends while it waits).
  std::shared_ptr<CMessageQueue> self = platform::ui::CurrentQueue();
  CUiState& state = UiState();
  UniqueLock lock(state.m_lock);
  auto window = state.FindLocked(hWnd);
  if (!window) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (window->m_queue == self) {
    WNDPROC proc = window->m_wndProc;
    lock.unlock();
    LRESULT result = proc ? proc(hWnd, Msg, wParam, lParam) : 0;
    if (lpdwResult) *lpdwResult = static_cast<DWORD_PTR>(result);
    return TRUE;
  }

  std::shared_ptr<CMessageQueue> target = window->m_queue;
  if ((fuFlags & SMTO_ABORTIFHUNG) && IsHungLocked(*target)) {
    ::SetLastError(ERROR_TIMEOUT);
    return 0;
  }
  auto record = std::make_shared<CSendRecord>();
  record->m_hwnd = hWnd;
  record->m_message = Msg;
  record->m_wParam = wParam;
  record->m_lParam = lParam;
  record->m_sender = self;
  target->m_sends.push_back(record);
  target->m_wake.notify_all();

  const auto deadline = CClock::RealDeadline(uTimeout);
  const bool forever = deadline == CClock::RealClock::time_point::max();
  for (;;) {
    if (record->m_state == CSendRecord::EState::Done) {
      if (lpdwResult) *lpdwResult = static_cast<DWORD_PTR>(record->m_result);
      return TRUE;
    }
    if (record->m_state == CSendRecord::EState::Failed) {
      ::SetLastError(record->m_error);
      return 0;
    }
    if (!(fuFlags & SMTO_BLOCK) && !self->m_sends.empty()) {
      HandleOneSendLocked(lock, *self);
      continue;
    }
    // Waiting for a reply counts as pumping, unless sends are blocked meanwhile.
    const int pumping = (fuFlags & SMTO_BLOCK) ? 0 : 1;
    self->m_waitingForMessages += pumping;
    std::cv_status status = std::cv_status::no_timeout;
    if (forever)
      self->m_wake.wait(lock);
    else
      status = self->m_wake.wait_until(lock, deadline);
    self->m_waitingForMessages -= pumping;
    NoteLookLocked(*self);
    if (status == std::cv_status::timeout && record->m_state != CSendRecord::EState::Done &&
        record->m_state != CSendRecord::EState::Failed) {
      // Withdrawn: a pending message is never delivered; a running one has its result dropped.
      if (record->m_state == CSendRecord::EState::Pending) std::erase(target->m_sends, record);
      record->m_state = CSendRecord::EState::Withdrawn;
      ++state.m_timedOutSends[{reinterpret_cast<ULONG_PTR>(hWnd), Msg}];
      ::SetLastError(ERROR_TIMEOUT);
      return 0;
    }
  }
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(hWnd, Msg, wParam, lParam, SMTO_NORMAL, INFINITE, &result);
  return static_cast<LRESULT>(result);
}
