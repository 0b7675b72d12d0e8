#include "platform/base/Dispatcher.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>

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

namespace {
// Every wait with a time-out that is under way, so that a change of the clock's speed wakes it to
// take its deadline again (a time-out is emulated time). Guarded by the dispatcher lock.
std::vector<CWaitBlock*>& TimedWaits() {
  static auto* waits = new std::vector<CWaitBlock*>;  // never destroyed, like the lock
  return *waits;
}

void WakeTimedWaits() {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  for (CWaitBlock* block : TimedWaits()) block->cv.notify_one();
}

struct CTimedWaitRegistration {
  explicit CTimedWaitRegistration(CWaitBlock* block) : m_block(block) {
    static const bool listening = (CClock::AddSpeedListener(&WakeTimedWaits), true);
    (void)listening;
    TimedWaits().push_back(block);
  }
  ~CTimedWaitRegistration() {
    auto& waits = TimedWaits();
    waits.erase(std::find(waits.begin(), waits.end(), m_block));
  }
  CWaitBlock* m_block;
};
}  // namespace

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
  // The deadline is emulated time: a speed change while the wait is under way moves it in real time.
  const bool timed = timeoutUs != UINT64_MAX;
  const uint64_t nowUs = timed ? CClock::NowUs() : 0;
  const uint64_t deadlineUs = timed ? nowUs + std::min(timeoutUs, UINT64_MAX - nowUs) : UINT64_MAX;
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
    std::optional<CTimedWaitRegistration> timedRegistration;
    if (timed) timedRegistration.emplace(&block);
    for (;;) {
      auto until = timed ? CClock::RealPointOfUs(deadlineUs) : CClock::RealClock::time_point::max();
      if (polling) until = std::min(until, CClock::RealClock::now() + std::chrono::milliseconds(5));
      if (until == CClock::RealClock::time_point::max()) {
        block.cv.wait(lock);
      } else {
        block.cv.wait_until(lock, until);
      }
      if (tryNow(&outcome)) return outcome;
      if (terminated()) break;
      if (timed && CClock::NowUs() >= deadlineUs) return {EWaitResult::Timeout, 0};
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
