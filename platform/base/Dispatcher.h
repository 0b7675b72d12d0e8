// Dispatcher objects and waits, shared by the Win32 and the kernel stand-ins.
//
// Every waitable object (event, mutex, semaphore, thread, file, kernel KEVENT ...) derives from
// CDispatcherObject. All signal state is guarded by one dispatcher lock, as on the platform, so
// a wait-all can test and take several objects atomically. A waiting thread registers a wait
// block on each object it waits for; signalling an object wakes the waiters registered on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace platform {

// The identity of a waiting thread, as the dispatcher sees it (owner of mutexes).
using DispatcherThreadId = uint32_t;
DispatcherThreadId CurrentDispatcherThreadId();

std::mutex& DispatcherLock();

struct CWaitBlock {
  std::condition_variable cv;
};

class CDispatcherObject {
 public:
  CDispatcherObject() = default;
  virtual ~CDispatcherObject() = default;
  CDispatcherObject(const CDispatcherObject&) = delete;
  CDispatcherObject& operator=(const CDispatcherObject&) = delete;

  // Both called with DispatcherLock() held.
  // Whether a wait by `thread` on this object would be satisfied now.
  virtual bool IsSignalledFor(DispatcherThreadId thread) const = 0;
  // Takes the object for a satisfied wait (resets an auto-reset event, takes a semaphore unit,
  // takes mutex ownership). Returns true when the wait completes as abandoned (mutex only).
  virtual bool Satisfy(DispatcherThreadId thread) {
    (void)thread;
    return false;
  }

  // Whether a waiter must re-test the object now and then because it can be signalled from
  // outside the process (a named mutex held by another process).
  virtual bool NeedsPolling() const { return false; }

  // With DispatcherLock() held: wakes every thread waiting on this object.
  void WakeWaitersLocked();

 private:
  friend struct CWaitRegistration;
  std::vector<CWaitBlock*> m_waiters;
};

enum class EWaitResult { Satisfied, Abandoned, Timeout };

struct CWaitOutcome {
  EWaitResult result;
  size_t index;  // the object that satisfied a wait-any; 0 for wait-all
};

// Waits for any (waitAll = false) or all of `objects`, up to `timeoutUs` emulated microseconds
// (UINT64_MAX: no limit), on the one clock.
CWaitOutcome WaitForDispatcherObjects(std::span<CDispatcherObject* const> objects, bool waitAll,
                                      uint64_t timeoutUs);

// A thread's termination (its process is ending): once `object` is signalled, the thread's waits
// without a time limit, its sleeps and its message retrieval end by calling `end`, once, which
// does not return (it ends the thread). Null: none.
void SetThreadTermination(CDispatcherObject* object, void (*end)());
bool ThreadHasTermination();
// Ends the calling thread now when its termination is signalled.
void EndThreadIfTerminated();

// A plain notification object with manual or automatic reset: the common base of Win32 events,
// kernel events and the completion state of files.
class CEventObject : public CDispatcherObject {
 public:
  CEventObject(bool manualReset, bool initialState) : m_manual(manualReset), m_signalled(initialState) {}
  bool IsSignalledFor(DispatcherThreadId) const override { return m_signalled; }
  bool Satisfy(DispatcherThreadId) override {
    if (!m_manual) m_signalled = false;
    return false;
  }
  // Return the previous state.
  bool Set();
  bool Reset();
  bool IsSet() const;
  bool IsManualReset() const { return m_manual; }

  // With DispatcherLock() held.
  bool SetLocked();

 private:
  const bool m_manual;
  bool m_signalled;
};

}  // namespace platform
