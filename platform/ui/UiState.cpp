/*
 * Keeps the shared tables of windows, queues and atoms consistent while threads come and go. A
 * thread gets its queue on the first CurrentQueue call; the queue is registered by thread id and
 * held in a thread_local slot, whose destructor tears it down. The functions ending in Locked rely
 * on the caller holding m_lock, which is not recursive, so CurrentQueue must be called without it.
 * Window removal and queue shutdown both end waiting sends through FailSendLocked, which wakes the
 * sender.
 */
#include "platform/ui/UiState.h"

#include <algorithm>
#include <cctype>

#include "platform/base/Clock.h"

namespace platform::ui {
namespace {

void EraseHandle(std::vector<HWND>& list, HWND hwnd) {
  list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
}

// Tears the queue down when its thread ends: the thread's windows go away without any window
// procedure call, and whoever is still waiting for a reply from this thread gets a failure.
void ShutdownQueue(const std::shared_ptr<CMessageQueue>& queue) {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  queue->m_alive = false;
  auto it = state.m_queues.find(queue->m_threadId);
  // The system reuses thread ids, so the entry goes only if it still holds this very queue and not
  // that of a newer thread.
  if (it != state.m_queues.end() && it->second == queue) state.m_queues.erase(it);

  // Collected first because RemoveWindowLocked erases from m_windows and would invalidate the
  // iterator of a loop over it.
  std::vector<std::shared_ptr<CWindow>> owned;
  for (auto& [handle, window] : state.m_windows)
    if (window->m_queue == queue) owned.push_back(window);
  // Removing one window can take its children and owned windows along, so later entries may
  // already be dead.
  for (auto& window : owned)
    if (window->m_alive) state.RemoveWindowLocked(window);

  // Removing the windows failed the sends addressed to them; this ends whatever records are left
  // in the queue.
  for (auto& record : queue->m_sends) FailSendLocked(*record, ERROR_INVALID_WINDOW_HANDLE);
  queue->m_sends.clear();
  queue->m_posted.clear();
  queue->m_timers.clear();
  queue->m_quit = false;
}

// Holds the calling thread's queue; its destructor runs when the thread ends, whatever started it.
struct CThreadQueueSlot {
  std::shared_ptr<CMessageQueue> m_queue;
  ~CThreadQueueSlot() {
    if (m_queue) ShutdownQueue(m_queue);
  }
};

thread_local CThreadQueueSlot t_queueSlot;

}  // namespace

CUiState& UiState() {
  static CUiState* state = new CUiState;
  return *state;
}

std::shared_ptr<CMessageQueue> CurrentQueue() {
  if (t_queueSlot.m_queue) return t_queueSlot.m_queue;
  auto queue = std::make_shared<CMessageQueue>();
  queue->m_threadId = ::GetCurrentThreadId();
  CUiState& state = UiState();
  {
    std::lock_guard lock(state.m_lock);
    queue->m_lastLookMs = CClock::NowMs();
    state.m_queues[queue->m_threadId] = queue;
  }
  t_queueSlot.m_queue = queue;
  return queue;
}

CMessageQueue* CurrentQueueIfAny() { return t_queueSlot.m_queue.get(); }

std::string LowerAscii(const char* text) { return LowerAscii(std::string(text ? text : "")); }

std::string LowerAscii(const std::string& text) {
  std::string lower = text;
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

void FailSendLocked(CSendRecord& record, DWORD error) {
  // A record that is Done, Failed or Withdrawn keeps its outcome, so a late failure cannot
  // overwrite a result.
  if (record.m_state != CSendRecord::EState::Pending &&
      record.m_state != CSendRecord::EState::Running)
    return;
  record.m_state = CSendRecord::EState::Failed;
  record.m_error = error;
  if (record.m_sender) record.m_sender->m_wake.notify_all();
}

std::shared_ptr<CWindow> CUiState::FindLocked(HWND hwnd) const {
  auto it = m_windows.find(reinterpret_cast<ULONG_PTR>(hwnd));
  return it == m_windows.end() ? nullptr : it->second;
}

std::shared_ptr<CMessageQueue> CUiState::QueueOfThreadLocked(DWORD threadId) const {
  auto it = m_queues.find(threadId);
  return it == m_queues.end() ? nullptr : it->second;
}

void CUiState::RemoveWindowLocked(const std::shared_ptr<CWindow>& window) {
  if (!window->m_alive) return;
  // Cleared before the recursion below, so that a chain of children and owners leading back here
  // stops.
  window->m_alive = false;
  HWND hwnd = window->m_hwnd;

  // Iterates over a copy because each removed child erases itself from this window's m_children.
  for (HWND child : std::vector<HWND>(window->m_children))
    if (auto c = FindLocked(child)) RemoveWindowLocked(c);
  window->m_children.clear();

  // Owned windows of the same thread go with their owner; others just lose it.
  std::vector<std::shared_ptr<CWindow>> owned;
  for (auto& [handle, other] : m_windows)
    if (other->m_owner == hwnd) owned.push_back(other);
  for (auto& other : owned) {
    if (other->m_queue == window->m_queue)
      RemoveWindowLocked(other);
    else
      other->m_owner = nullptr;
  }

  // Callers must pass a shared_ptr of their own, not the table's element: this erase would destroy
  // that one while the code below still uses it.
  m_windows.erase(reinterpret_cast<ULONG_PTR>(hwnd));
  KillWindowTimersLocked(*this, *window);
  window->m_updatePending = false;
  if (m_focus == hwnd) m_focus = nullptr;
  if (m_foreground == hwnd) m_foreground = nullptr;
  if (window->m_parent) {
    if (auto parent = FindLocked(window->m_parent)) EraseHandle(parent->m_children, hwnd);
  } else if (window->m_messageOnly) {
    EraseHandle(m_messageOnly, hwnd);
  } else {
    EraseHandle(m_topLevel, hwnd);
  }
  if (window->m_class) --window->m_class->m_liveWindows;

  CMessageQueue& queue = *window->m_queue;
  std::erase_if(queue.m_posted, [hwnd](const MSG& msg) { return msg.hwnd == hwnd; });
  for (auto it = queue.m_sends.begin(); it != queue.m_sends.end();) {
    if ((*it)->m_hwnd == hwnd) {
      FailSendLocked(**it, ERROR_INVALID_WINDOW_HANDLE);
      it = queue.m_sends.erase(it);
    } else {
      ++it;
    }
  }
}

ATOM CUiState::AddAtomLocked(const std::string& name) {
  std::string key = LowerAscii(name);
  auto it = m_atoms.find(key);
  if (it != m_atoms.end()) return it->second;
  // m_nextAtom is wider than an ATOM, so it can reach 0x10000 and stay there as the full mark
  // instead of wrapping to 0. Atoms run from 0xC000 to 0xFFFF, 16384 in all.
  if (m_nextAtom > 0xFFFF) return 0;
  ATOM atom = static_cast<ATOM>(m_nextAtom++);
  m_atoms.emplace(std::move(key), atom);
  return atom;
}

bool CUiState::PostLocked(CMessageQueue& queue, HWND hwnd, UINT message, WPARAM wParam,
                          LPARAM lParam, bool atFront) {
  if (!queue.m_alive) {
    ::SetLastError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  if (queue.m_posted.size() >= kPostedMessageLimit) {
    ::SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return false;
  }
  // The message time is the low 32 bits of the millisecond clock, so it wraps after about 49.7
  // days.
  MSG msg{hwnd, message, wParam, lParam, static_cast<DWORD>(CClock::NowMs()), m_cursor};
  if (atFront)
    queue.m_posted.push_front(msg);
  else
    queue.m_posted.push_back(msg);
  queue.m_newInput = true;
  queue.m_wake.notify_all();
  return true;
}

}  // namespace platform::ui
