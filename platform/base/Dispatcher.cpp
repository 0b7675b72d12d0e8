#include "platform/base/Dispatcher.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/base/Clock.h"

namespace platform {

std::mutex& DispatcherLock() {
  // Never destroyed: objects with static lifetime still signal and wait while the process ends.
  static auto* lock = new std::mutex;
  return *lock;
}

DispatcherThreadId CurrentDispatcherThreadId() {
  // Numbered like the platform's thread ids: small multiples of four, never 0.
  static std::atomic<uint32_t> next{0x100};
  thread_local const uint32_t id = next.fetch_add(4);
  return id;
}

namespace {
thread_local CDispatcherObject* t_termination = nullptr;
thread_local void (*t_endThread)() = nullptr;
}  // namespace

void SetThreadTermination(CDispatcherObject* object, void (*end)()) {
  t_termination = object;
  t_endThread = end;
}

bool ThreadHasTermination() { return t_termination != nullptr; }

namespace {
// Ends the calling thread once: the unwind it starts may wait again (destructors).
[[noreturn]] void EndThread() {
  void (*end)() = t_endThread;
  t_termination = nullptr;
  t_endThread = nullptr;
  end();
  std::abort();  // `end` does not return
}
}  // namespace

void EndThreadIfTerminated() {
  if (!t_termination) return;
  bool terminated = false;
  {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    terminated = t_termination->IsSignalledFor(CurrentDispatcherThreadId());
  }
  if (terminated) EndThread();
}

void CDispatcherObject::WakeWaitersLocked() {
  for (CWaitBlock* block : m_waiters) block->cv.notify_one();
}

// Registers one wait block on a set of objects for the duration of a wait.
struct CWaitRegistration {
  CWaitRegistration(std::span<CDispatcherObject* const> objects, CWaitBlock* block)
      : m_objects(objects), m_block(block) {
    for (CDispatcherObject* object : m_objects) object->m_waiters.push_back(m_block);
  }
  ~CWaitRegistration() {
    for (CDispatcherObject* object : m_objects) {
      auto& w = object->m_waiters;
      auto it = std::find(w.begin(), w.end(), m_block);
      if (it != w.end()) w.erase(it);
    }
  }
  std::span<CDispatcherObject* const> m_objects;
  CWaitBlock* m_block;
};

CWaitOutcome WaitForDispatcherObjects(std::span<CDispatcherObject* const> objects, bool waitAll,
                                      uint64_t timeoutUs) {
  const DispatcherThreadId self = CurrentDispatcherThreadId();
  const auto deadline = timeoutUs == UINT64_MAX ? CClock::RealClock::time_point::max()
                                                : CClock::RealDeadlineUs(timeoutUs);
  std::unique_lock<std::mutex> lock(DispatcherLock());

  auto tryNow = [&](CWaitOutcome* out) {
    if (waitAll) {
      for (CDispatcherObject* object : objects)
        if (!object->IsSignalledFor(self)) return false;
      bool abandoned = false;
      for (CDispatcherObject* object : objects) abandoned |= object->Satisfy(self);
      *out = {abandoned ? EWaitResult::Abandoned : EWaitResult::Satisfied, 0};
      return true;
    }
    for (size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->IsSignalledFor(self)) {
        bool abandoned = objects[i]->Satisfy(self);
        *out = {abandoned ? EWaitResult::Abandoned : EWaitResult::Satisfied, i};
        return true;
      }
    }
    return false;
  };

  // A thread whose process is ending stops at its waits without a limit and at its sleeps (no
  // objects); a wait with a limit ends as it would (destructors wait so, and must finish).
  CDispatcherObject* const termination = timeoutUs == UINT64_MAX || objects.empty() ? t_termination : nullptr;
  auto terminated = [&] { return termination && termination->IsSignalledFor(self); };

  CWaitOutcome outcome{EWaitResult::Timeout, 0};
  if (tryNow(&outcome)) return outcome;
  if (!terminated()) {
    if (timeoutUs == 0) return outcome;
    bool polling = false;
    for (CDispatcherObject* object : objects) polling |= object->NeedsPolling();
    CWaitBlock block;
    CWaitRegistration registration(objects, &block);
    CWaitRegistration terminationRegistration(std::span<CDispatcherObject* const>(&termination, termination ? 1 : 0),
                                              &block);
    for (;;) {
      auto until = deadline;
      if (polling) until = std::min(until, CClock::RealClock::now() + std::chrono::milliseconds(5));
      if (until == CClock::RealClock::time_point::max()) {
        block.cv.wait(lock);
      } else {
        block.cv.wait_until(lock, until);
      }
      if (tryNow(&outcome)) return outcome;
      if (terminated()) break;
      if (CClock::RealClock::now() >= deadline) return {EWaitResult::Timeout, 0};
    }
  }
  lock.unlock();
  EndThread();
}

bool CEventObject::SetLocked() {
  bool old = m_signalled;
  m_signalled = true;
  WakeWaitersLocked();
  return old;
}

bool CEventObject::Set() {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return SetLocked();
}

bool CEventObject::Reset() {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  bool old = m_signalled;
  m_signalled = false;
  return old;
}

bool CEventObject::IsSet() const {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return m_signalled;
}

}  // namespace platform
