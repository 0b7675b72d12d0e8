// System threads, the kernel handle table, object references and the system work queue.
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdio>

#include "platform/base/Fatal.h"
#include "platform/kernel/KernelInternal.h"

// Runs kernel threads on std::thread, maps handles to objects, counts object references by address
// and runs queued work on a small pool. A created thread enters a shared list; ThreadMain marks it
// ended under the dispatcher lock and then lowers the running count, and another thread joins it
// later. Handles and pointer references live in separate maps, and each keeps the object alive on
// its own. The idle wait joins the two halves by alternating between the work queue and the thread
// list.
struct _OBJECT_TYPE {
  const char* m_name;
};

namespace {
_OBJECT_TYPE g_eventTypeObject{"Event"};
_OBJECT_TYPE g_threadTypeObject{"Thread"};
_OBJECT_TYPE g_fileTypeObject{"File"};
POBJECT_TYPE g_eventType = &g_eventTypeObject;
POBJECT_TYPE g_threadType = &g_threadTypeObject;
POBJECT_TYPE g_fileType = &g_fileTypeObject;
}  // namespace

POBJECT_TYPE* ExEventObjectType = &g_eventType;
POBJECT_TYPE* PsThreadType = &g_threadType;
POBJECT_TYPE* IoFileObjectType = &g_fileType;

namespace platform::kernel {
namespace {

// A kernel thread: signalled when it has ended.
class CKThread : public CKernelObject, public CDispatcherObject {
 public:
  const char* TypeName() const override { return "thread"; }
  CDispatcherObject* Waitable() override { return this; }
  bool IsSignalledFor(DispatcherThreadId) const override { return m_ended; }

  // Not joinable in an object adopted by CurrentThreadObject, because no std::thread was started
  // for it. SystemThreadCpuUs tests for that.
  std::thread m_thread;
  std::atomic<KPRIORITY> m_priority{8};
  CDriverRecord* m_driver = nullptr;
  // Set by PsCreateSystemThread alone. PsTerminateSystemThread depends on it, since its exception
  // is caught in ThreadMain and an adopted thread has no such frame.
  bool m_system = false;
  bool m_ended = false;  // guarded by the dispatcher lock
  std::atomic<DispatcherThreadId> m_id{0};
};

// How PsTerminateSystemThread leaves the thread's routine.
struct CSystemThreadExit {
  NTSTATUS m_status;
};

thread_local std::shared_ptr<CKThread> t_thread;

struct CThreadList {
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::shared_ptr<CKThread>> m_threads;
  // Not the size of m_threads: ended threads stay listed until they are reaped. With three threads
  // listed and two of them ended, this is 1.
  size_t m_running = 0;

  ~CThreadList() {
    // At exit: join what has ended; a thread still running cannot be joined and is let go.
    std::vector<std::shared_ptr<CKThread>> threads;
    {
      // The list is emptied under the lock and joined outside it. A thread that has set m_ended
      // may still need m_lock to lower m_running, so joining with the lock held could deadlock.
      std::lock_guard<std::mutex> guard(m_lock);
      threads.swap(m_threads);
    }
    for (auto& thread : threads) {
      bool ended;
      {
        std::lock_guard<std::mutex> guard(DispatcherLock());
        ended = thread->m_ended;
      }
      if (ended) {
        thread->m_thread.join();
      } else {
        std::fprintf(stderr, "kernel: a system thread is still running at exit\n");
        thread->m_thread.detach();
      }
    }
  }
};

CThreadList& Threads() {
  static CThreadList list;
  return list;
}

// Handles.
std::mutex g_handleLock;
std::map<HANDLE, std::shared_ptr<CKernelObject>> g_handles;
ULONG_PTR g_nextHandle = 0;

// Objects referenced through ObReferenceObjectByHandle / ObReferenceObject.
struct CObReference {
  std::shared_ptr<CKernelObject> m_object;
  LONG m_count = 0;
  PKEVENT m_proxy = nullptr;  // a KEVENT the stand-in allocated for a user-mode event
};
std::mutex g_obLock;
// Keyed by the address the driver holds. For a user-mode event that is the proxy KEVENT, not the
// CKEvent behind it.
std::map<const void*, CObReference> g_obReferences;

std::mutex g_resolverLock;
UserHandleResolver g_resolver;

// The thread parameter keeps the object alive even if the creator closes the handle at once. The
// closing steps are ordered: the driver's count drops before m_ended is set, so a waiter released
// by this thread already sees the lower count.
void ThreadMain(std::shared_ptr<CKThread> thread, PKSTART_ROUTINE routine, PVOID context) {
  t_thread = thread;
  thread->m_id = CurrentDispatcherThreadId();
  SetCurrentIrql(PASSIVE_LEVEL);
  {
    CDriverScope scope(thread->m_driver);
    // CSystemThreadExit is a normal end, the same as returning from the routine. A raised status
    // that reaches this point is reported while the driver's scope is still open.
    try {
      routine(context);
    } catch (const CSystemThreadExit&) {
    } catch (const KERNEL_RAISED_STATUS& raised) {
      char text[96];
      std::snprintf(text, sizeof(text), "system thread ended by an unhandled raised status 0x%08X",
                    static_cast<ULONG>(raised.Status));
      VerifierStop(text);
    }
  }
  if (thread->m_driver) --thread->m_driver->m_runningThreads;
  {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    thread->m_ended = true;
    thread->WakeWaitersLocked();
  }
  {
    // Comes after m_ended is set, so once the count reaches zero each listed thread is marked
    // ended and can be joined.
    std::lock_guard<std::mutex> guard(Threads().m_lock);
    --Threads().m_running;
  }
  Threads().m_changed.notify_all();
  t_thread.reset();
}

bool IsEnded(const std::shared_ptr<CKThread>& thread) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return thread->m_ended;
}

// The object behind the current thread (adopted on first use for threads the kernel did not start).
std::shared_ptr<CKThread> CurrentThreadObject() {
  // An adopted object gets the default priority, no driver and m_system false. It is not put in
  // Threads(), so it is neither counted nor reaped.
  if (!t_thread) {
    t_thread = std::make_shared<CKThread>();
    t_thread->m_id = CurrentDispatcherThreadId();
    InsertObject(t_thread.get(), t_thread);
  }
  return t_thread;
}

// ---------------------------------------------------------------------------------------------
// The system work queue

class CWorkQueue {
 public:
  // Workers return only when the queue is empty, so work queued before the stop still runs before
  // the joins finish.
  ~CWorkQueue() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads) thread.join();
  }

  void Queue(std::function<void()> work) {
    {
      // The item and a possible new worker are added under one hold of the lock, so the worker
      // finds the item even if it misses the notify. With three workers all busy, the next item
      // starts a fourth; at kMaxThreads it waits for a free one.
      std::lock_guard<std::mutex> guard(m_lock);
      m_queue.push_back(std::move(work));
      // Work may wait for other work (a power request for a work item): never let it starve.
      if (m_idle == 0 && m_threads.size() < kMaxThreads) m_threads.emplace_back([this] { Loop(); });
    }
    m_wake.notify_one();
  }

  // Returns false on a time-out; 0 just tests the present state. Work that calls this counts
  // itself as busy and so waits out the whole time.
  bool WaitIdle(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_idleChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_queue.empty() && m_busy == 0; });
  }

 private:
  static constexpr size_t kMaxThreads = 16;

  void Loop() {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
      ++m_idle;
      m_wake.wait(guard, [&] { return m_stop || !m_queue.empty(); });
      --m_idle;
      if (m_queue.empty()) return;  // stopping
      auto work = std::move(m_queue.front());
      m_queue.pop_front();
      ++m_busy;
      guard.unlock();
      // Workers are reused, so the level is set for each item instead of being inherited from the
      // one before.
      SetCurrentIrql(PASSIVE_LEVEL);
      work();
      // Destroys the captures before the lock is taken again: a destructor that queues work would
      // block on m_lock. It also keeps WaitIdle from reporting idle while captured objects are
      // still alive.
      work = nullptr;
      guard.lock();
      if (--m_busy == 0 && m_queue.empty()) m_idleChanged.notify_all();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::condition_variable m_idleChanged;
  std::deque<std::function<void()>> m_queue;
  std::vector<std::thread> m_threads;
  size_t m_idle = 0;
  size_t m_busy = 0;
  bool m_stop = false;
};

CWorkQueue& WorkQueue() {
  static CWorkQueue queue;
  return queue;
}

}  // namespace

HANDLE InsertKernelHandle(std::shared_ptr<CKernelObject> object) {
  std::lock_guard<std::mutex> guard(g_handleLock);
  // Bit 31 marks a kernel handle and the counter steps by 4: the first handle is 0x80000004, the
  // next 0x80000008. Closing does not turn the counter back, so a closed value does not go to the
  // next object.
  g_nextHandle += 4;
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x80000000u) | g_nextHandle);
  g_handles[handle] = std::move(object);
  return handle;
}

std::shared_ptr<CKernelObject> ReferenceKernelHandle(HANDLE handle) {
  std::lock_guard<std::mutex> guard(g_handleLock);
  auto it = g_handles.find(handle);
  return it == g_handles.end() ? nullptr : it->second;
}

bool CloseKernelHandle(HANDLE handle) {
  // Declared before the guard and so destroyed after it: if this was the last reference, the
  // object's destructor runs with g_handleLock released.
  std::shared_ptr<CKernelObject> object;
  std::lock_guard<std::mutex> guard(g_handleLock);
  auto it = g_handles.find(handle);
  if (it == g_handles.end()) return false;
  object = std::move(it->second);
  g_handles.erase(it);
  return true;
}

HANDLE InsertKernelHandleForTest(PKEVENT event) {
  auto object = FindObjectAs<CKEvent>(event, "InsertKernelHandleForTest");
  return object ? InsertKernelHandle(object) : nullptr;
}

void SetUserHandleResolver(UserHandleResolver resolver) {
  std::lock_guard<std::mutex> guard(g_resolverLock);
  g_resolver = std::move(resolver);
}

uint64_t SystemThreadCpuUs(PVOID thread) {
  auto t = thread ? FindObjectAs<CKThread>(thread, "SystemThreadCpuUs") : nullptr;
  if (!t) return 0;
  // Under the dispatcher lock the thread cannot end, so it cannot be joined either.
  std::lock_guard<std::mutex> guard(DispatcherLock());
  if (t->m_ended || !t->m_thread.joinable()) return 0;
  clockid_t clock;
  if (pthread_getcpuclockid(t->m_thread.native_handle(), &clock) != 0) return 0;
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0;
  // Whole microseconds, with the rest cut off: 2 s and 500900 ns give 2000500.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

size_t RunningSystemThreads() {
  std::lock_guard<std::mutex> guard(Threads().m_lock);
  return Threads().m_running;
}

// Joins the threads that have ended and returns whether none is still counted as running. A wait
// of 0 collects what is ready without blocking, and a time-out still joins the ended ones.
bool ReapSystemThreads(uint32_t waitMs) {
  auto& list = Threads();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  if (waitMs > 0) {
    std::unique_lock<std::mutex> guard(list.m_lock);
    list.m_changed.wait_until(guard, deadline, [&] { return list.m_running == 0; });
  }
  std::vector<std::shared_ptr<CKThread>> ended;
  bool allEnded;
  {
    std::lock_guard<std::mutex> guard(list.m_lock);
    auto& threads = list.m_threads;
    for (auto it = threads.begin(); it != threads.end();) {
      // Takes the dispatcher lock inside the list's lock. ThreadMain takes the two one after the
      // other, not nested; code that needs both must keep this order.
      if (IsEnded(*it)) {
        ended.push_back(std::move(*it));
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
    // A thread can be caught between setting m_ended and lowering the count. It is then joined
    // below, yet the result is false for this call.
    allEnded = list.m_running == 0;
  }
  for (auto& thread : ended) thread->m_thread.join();
  return allEnded;
}

void QueueSystemWork(std::function<void()> work) { WorkQueue().Queue(std::move(work)); }

bool WaitForSystemWorkIdle(uint32_t timeoutMs) { return WorkQueue().WaitIdle(timeoutMs); }

bool WaitForKernelIdle(uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Time left to one shared deadline, not below 0, so the rounds together keep to timeoutMs. If
  // the first wait uses 30 of 100 ms, the next gets at most 70.
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<uint32_t>(std::max<int64_t>(ms.count(), 0));
  };
  // Work can start threads and threads can queue work: repeat until both are quiet.
  for (int round = 0; round < 100; ++round) {
    if (!WaitForSystemWorkIdle(left())) return false;
    if (!ReapSystemThreads(left())) return false;
    // Tested again without waiting, because a thread reaped in this round may have queued work
    // after the first check passed.
    if (WaitForSystemWorkIdle(0) && RunningSystemThreads() == 0) return true;
  }
  return false;
}

}  // namespace platform::kernel

using namespace platform;
using namespace platform::kernel;

// The access mask, object attributes and process handle are ignored. The caller owns the returned
// handle; closing it does not stop the thread, since the list and ThreadMain hold references of
// their own.
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID ClientId,
                              PKSTART_ROUTINE StartRoutine, PVOID StartContext) {
  if (!ThreadHandle || !StartRoutine) return STATUS_INVALID_PARAMETER;
  if (CurrentIrql() != PASSIVE_LEVEL) VerifierStop("PsCreateSystemThread above PASSIVE_LEVEL");
  ReapSystemThreads(0);
  auto thread = std::make_shared<CKThread>();
  thread->m_system = true;
  thread->m_driver = CurrentDriver();
  InsertObject(thread.get(), thread);
  // Raised before the thread starts, so the matching decrement in ThreadMain cannot come first.
  if (thread->m_driver) ++thread->m_driver->m_runningThreads;
  {
    std::lock_guard<std::mutex> guard(Threads().m_lock);
    Threads().m_threads.push_back(thread);
    ++Threads().m_running;
    // Started under the list's lock, so the reaper never sees the thread before it exists.
    thread->m_thread = std::thread(ThreadMain, thread, StartRoutine, StartContext);
  }
  *ThreadHandle = InsertKernelHandle(thread);
  if (ClientId) {
    ClientId->UniqueProcess = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(4));
    ClientId->UniqueThread = *ThreadHandle;
  }
  return STATUS_SUCCESS;
}

// Does not return. The exception unwinds the routine's C++ frames up to ThreadMain, so a catch-all
// in the routine that does not rethrow would keep the thread going.
NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus) {
  if (!t_thread || !t_thread->m_system) {
    VerifierStop("PsTerminateSystemThread called on a thread that is not a system thread");
    std::abort();
  }
  throw CSystemThreadExit{ExitStatus};
}

// The result is the address of a CKThread, to be used as an opaque key: FindObjectAs turns it back
// into the object. It must not be read as a KTHREAD.
PKTHREAD KeGetCurrentThread() { return reinterpret_cast<PKTHREAD>(CurrentThreadObject().get()); }
PETHREAD PsGetCurrentThread() { return reinterpret_cast<PETHREAD>(CurrentThreadObject().get()); }
HANDLE PsGetCurrentThreadId() {
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(CurrentDispatcherThreadId()));
}

KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
  auto thread = FindObjectAs<CKThread>(Thread, "KeSetPriorityThread");
  if (!thread) return 0;
  if (Priority < LOW_PRIORITY || Priority > HIGH_PRIORITY) VerifierStop("KeSetPriorityThread: bad priority");
  return thread->m_priority.exchange(Priority);
}

KPRIORITY KeQueryPriorityThread(PKTHREAD Thread) {
  auto thread = FindObjectAs<CKThread>(Thread, "KeQueryPriorityThread");
  return thread ? thread->m_priority.load() : 0;
}

// The kernel handle table is searched first in either mode; the user resolver is asked just for
// UserMode handles that are not in it.
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK, POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                   PVOID* Object, POBJECT_HANDLE_INFORMATION HandleInformation) {
  if (!Object) return STATUS_INVALID_PARAMETER;
  *Object = nullptr;
  std::shared_ptr<CKernelObject> object = ReferenceKernelHandle(Handle);
  const void* address = nullptr;
  PKEVENT proxy = nullptr;
  if (object) {
    address = object->m_address.load();
  } else if (AccessMode == UserMode) {
    UserHandleResolver resolver;
    {
      // Copied out so that the resolver runs without the lock and may itself call
      // SetUserHandleResolver.
      std::lock_guard<std::mutex> guard(g_resolverLock);
      resolver = g_resolver;
    }
    auto waitable = resolver ? resolver(Handle) : nullptr;
    auto event = std::dynamic_pointer_cast<CEventObject>(waitable);
    if (!waitable) return STATUS_INVALID_HANDLE;
    if (!event || (ObjectType && ObjectType != g_eventType)) return STATUS_OBJECT_TYPE_MISMATCH;
    // The driver gets a KEVENT of its own that stands for the user's event.
    proxy = new KEVENT{};
    object = std::make_shared<CKEvent>(std::move(event));
    InsertObject(proxy, object);
    address = proxy;
  } else {
    return STATUS_INVALID_HANDLE;
  }
  // A null ObjectType passes both tests. A new proxy cannot fail here, because its type was
  // settled above, so no return on this path leaks it.
  if (ObjectType == g_eventType && !dynamic_cast<CKEvent*>(object.get())) return STATUS_OBJECT_TYPE_MISMATCH;
  if (ObjectType == g_threadType && !dynamic_cast<CKThread*>(object.get())) return STATUS_OBJECT_TYPE_MISMATCH;
  {
    // The first reference creates the entry with count 0. Two calls for one kernel event share an
    // entry with count 2, while each call for a user handle gets a new proxy and its own entry.
    std::lock_guard<std::mutex> guard(g_obLock);
    CObReference& reference = g_obReferences[address];
    reference.m_object = object;
    ++reference.m_count;
    if (proxy) reference.m_proxy = proxy;
  }
  if (HandleInformation) {
    HandleInformation->HandleAttributes = 0;
    HandleInformation->GrantedAccess = 0x001F0003u;
  }
  *Object = const_cast<void*>(address);
  return STATUS_SUCCESS;
}

// Devices keep their own count, so the 1 returned for them is a constant, as it is for an object
// that is not found. Only the last return is a real count.
LONG_PTR ObfReferenceObject(PVOID Object) {
  if (IsLiveDevice(static_cast<PDEVICE_OBJECT>(Object))) {
    ReferenceDevice(static_cast<PDEVICE_OBJECT>(Object));
    return 1;
  }
  auto object = FindObject(Object);
  if (!object) return 1;
  std::lock_guard<std::mutex> guard(g_obLock);
  CObReference& reference = g_obReferences[Object];
  reference.m_object = object;
  return ++reference.m_count;
}

LONG_PTR ObfDereferenceObject(PVOID Object) {
  if (IsLiveDevice(static_cast<PDEVICE_OBJECT>(Object))) {
    DereferenceDevice(static_cast<PDEVICE_OBJECT>(Object));
    return 0;
  }
  PKEVENT proxy = nullptr;
  LONG count;
  {
    std::lock_guard<std::mutex> guard(g_obLock);
    auto it = g_obReferences.find(Object);
    if (it == g_obReferences.end()) {
      // Objects the stand-in does not count (file objects, ...): nothing to do.
      return 0;
    }
    count = --it->second.m_count;
    if (count == 0) {
      proxy = it->second.m_proxy;
      g_obReferences.erase(it);
    }
  }
  if (proxy) {
    // Unregister before freeing: a later allocation at the same address could otherwise be taken
    // for this event.
    ForgetObjectsIn(proxy, sizeof(KEVENT));
    delete proxy;
  }
  return count;
}

// Drops the handle's reference only. A pointer from ObReferenceObjectByHandle stays valid until
// ObfDereferenceObject releases it.
NTSTATUS ZwClose(HANDLE Handle) {
  if (!CloseKernelHandle(Handle)) {
    VerifierStop("ZwClose of a handle that is not open");
    return STATUS_INVALID_HANDLE;
  }
  return STATUS_SUCCESS;
}
