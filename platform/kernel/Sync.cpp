// Dispatcher objects and waits, IRQL and spin locks, time, debug output.
#include <sched.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/base/Clock.h"
#include "platform/base/DebugOutput.h"
#include "platform/base/Fatal.h"
#include "platform/kernel/KernelInternal.h"

namespace platform::kernel {
namespace {

// Guards the map returned by ObjectTable(). The generation counter is also moved on while it is
// held, so a change to the map and its new generation belong together.
std::mutex& ObjectTableLock() {
  static std::mutex lock;
  return lock;
}
std::map<uintptr_t, std::shared_ptr<CKernelObject>>& ObjectTable() {
  // Allocated once and never deleted, so look-ups made while threads or static objects are being
  // torn down still find a live map. The map is ordered by address because ForgetObjectsIn walks a
  // range with lower_bound.
  static auto* table = new std::map<uintptr_t, std::shared_ptr<CKernelObject>>;
  return *table;
}

// The IRQL here is per thread, and raising it does not stop other threads from running. Mutual
// exclusion comes from the lock words and the dispatcher lock, while this value feeds the level
// checks and is saved and restored around locks.
thread_local KIRQL t_irql = PASSIVE_LEVEL;
thread_local CDriverRecord* t_driver = nullptr;
thread_local PDEVICE_OBJECT t_device = nullptr;

std::string Hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", p);
  return text;
}

// The index of the object that ended the wait is added to the base status: index 2 gives
// STATUS_WAIT_0 + 2 when satisfied and STATUS_ABANDONED_WAIT_0 + 2 when abandoned. The index is
// not used for a timeout.
NTSTATUS WaitResultToStatus(const CWaitOutcome& outcome) {
  switch (outcome.result) {
    case EWaitResult::Satisfied:
      return static_cast<NTSTATUS>(STATUS_WAIT_0 + outcome.index);
    case EWaitResult::Abandoned:
      return static_cast<NTSTATUS>(STATUS_ABANDONED_WAIT_0 + outcome.index);
    case EWaitResult::Timeout:
      break;
  }
  return STATUS_TIMEOUT;
}

}  // namespace

namespace {

// Every change of the table moves the generation on; a thread's cached look-up is good while
// the generation it was made in is still current (the look-up is at least as new as its tag).
std::atomic<uint64_t> g_tableGeneration{1};

struct CLookupCacheEntry {
  uintptr_t address = 0;
  // Zero marks an entry that was never filled. The global counter starts at 1 and only goes up, so
  // a fresh entry cannot match, not even for a look-up of address 0.
  uint64_t generation = 0;
  // A strong reference: an object already dropped from the table stays alive until this slot is
  // overwritten or the thread's cache is destroyed. It may be null, since a failed look-up is
  // cached too.
  std::shared_ptr<CKernelObject> object;
};
constexpr size_t kLookupCacheSize = 32;
struct CLookupCache {
  CLookupCacheEntry entries[kLookupCacheSize];
  ~CLookupCache();
};
thread_local CLookupCache t_lookupCache;
// Set once this thread's cache is gone (a thread that is ending, or the process's main thread
// after its thread-local objects were destroyed): look-ups then go to the table directly.
thread_local bool t_lookupCacheGone = false;
// The body runs before the entries are destroyed, so a look-up made from an object's destructor
// during that step already bypasses the cache.
CLookupCache::~CLookupCache() { t_lookupCacheGone = true; }

}  // namespace

// Registers the object under the address of the caller's structure. Initialising the same address
// again replaces the earlier entry, and the new generation makes cached look-ups of the old one
// stale.
void InsertObject(const void* address, std::shared_ptr<CKernelObject> object) {
  object->m_address = address;
  std::lock_guard<std::mutex> guard(ObjectTableLock());
  ObjectTable()[reinterpret_cast<uintptr_t>(address)] = std::move(object);
  g_tableGeneration.fetch_add(1, std::memory_order_release);
}

// Looks in a direct-mapped per-thread cache first and takes the table lock only on a miss. Returns
// null for an unknown address. The returned reference keeps the object alive even if the table
// entry is dropped meanwhile.
std::shared_ptr<CKernelObject> FindObject(const void* address) {
  const uintptr_t key = reinterpret_cast<uintptr_t>(address);
  auto lookUp = [key] {
    std::lock_guard<std::mutex> guard(ObjectTableLock());
    auto it = ObjectTable().find(key);
    return it == ObjectTable().end() ? nullptr : it->second;
  };
  if (t_lookupCacheGone) return lookUp();
  // Addresses 256 bytes apart share a slot: 0x1000 and 0x1100 both map to slot 0, while 0x1008
  // maps to slot 1. A collision only costs a fresh look-up, because the full address is compared
  // below.
  CLookupCacheEntry& entry = t_lookupCache.entries[(key >> 3) % kLookupCacheSize];
  // Must be read before the table is searched. If it is 7 here and an insert moves it to 8 before
  // the search, the result is tagged 7 and the next call searches again. Read afterwards, an old
  // result could carry the new tag and be served as current.
  const uint64_t generation = g_tableGeneration.load(std::memory_order_acquire);
  if (entry.address == key && entry.generation == generation) return entry.object;
  std::shared_ptr<CKernelObject> found = lookUp();
  entry.address = key;
  entry.generation = generation;
  entry.object = found;
  return found;
}

// Looks the address up again to tell two cases apart: a registered object of another type, which
// is named in the message, and an address with no object at all.
void ReportBadObject(const void* address, const char* routine) {
  auto object = FindObject(address);
  VerifierStop(std::string(routine) + ": " + Hex(address) +
               (object ? std::string(" is a ") + object->TypeName() + ", not the object expected"
                       : std::string(" is not an initialised kernel object")));
}

// Drops the objects whose start address lies in [begin, begin + size). One that starts before
// begin is kept even if its storage reaches into the range.
void ForgetObjectsIn(const void* begin, size_t size) {
  std::vector<std::shared_ptr<CKernelObject>> dropped;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> guard(ObjectTableLock());
    auto& table = ObjectTable();
    const uintptr_t from = reinterpret_cast<uintptr_t>(begin);
    auto it = table.lower_bound(from);
    while (it != table.end() && it->first < from + size) {
      dropped.push_back(std::move(it->second));
      it = table.erase(it);
    }
    // Skipped when nothing was removed, so the cached look-ups of all threads stay valid.
    if (!dropped.empty()) g_tableGeneration.fetch_add(1, std::memory_order_release);
  }
}

KIRQL CurrentIrql() { return t_irql; }
void SetCurrentIrql(KIRQL irql) { t_irql = irql; }

// A wait with a zero timeout is a poll and may be made at DISPATCH_LEVEL itself; one that can
// block must be below it. Above DISPATCH_LEVEL both are stopped.
void CheckWaitIrql(const char* routine, bool zeroTimeout) {
  if (t_irql > DISPATCH_LEVEL || (t_irql == DISPATCH_LEVEL && !zeroTimeout))
    VerifierStop(std::string(routine) + " called at IRQL " + std::to_string(t_irql) +
                 ": waits are only allowed below DISPATCH_LEVEL");
}

CDriverRecord* CurrentDriver() { return t_driver; }
// Scopes nest: each one restores the value it found, so they must end in reverse order on the
// thread that created them. CDeviceScope works the same way.
CDriverScope::CDriverScope(CDriverRecord* driver) : m_previous(t_driver) { t_driver = driver; }
CDriverScope::~CDriverScope() { t_driver = m_previous; }

PDEVICE_OBJECT CurrentDevice() { return t_device; }
CDeviceScope::CDeviceScope(PDEVICE_OBJECT device) : m_previous(t_device) { t_device = device; }
CDeviceScope::~CDeviceScope() { t_device = m_previous; }

// Null means no time limit and gives UINT64_MAX. Negative values are relative and positive ones
// are absolute system times. A relative -15 is 1.5 microseconds and gives (15 + 9) / 10 = 2.
uint64_t TimeoutToMicroseconds(const LARGE_INTEGER* timeout) {
  if (!timeout) return UINT64_MAX;
  const LONGLONG value = timeout->QuadPart;
  // The value is raised by one before it is negated and the one is added back unsigned, because
  // negating the smallest LONGLONG directly would overflow.
  if (value <= 0) {
    // Relative, in 100 ns units; rounded up so a short wait never becomes a poll.
    const uint64_t units = static_cast<uint64_t>(-(value + 1)) + 1;
    return value == 0 ? 0 : (units + 9) / 10;
  }
  // The clock is read once, so an absolute time becomes a fixed span from now. A time already past
  // gives 0, which callers treat as a poll.
  const uint64_t now = CClock::SystemTime100ns();
  const uint64_t when = static_cast<uint64_t>(value);
  return when <= now ? 0 : (when - now + 9) / 10;
}

}  // namespace platform::kernel

using namespace platform;
using namespace platform::kernel;

// ---------------------------------------------------------------------------------------------
// Raised statuses, bug checks, debug output

void ExRaiseStatus(NTSTATUS Status) { throw KERNEL_RAISED_STATUS{Status}; }

VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4) {
  char text[160];
  std::snprintf(text, sizeof(text), "bug check 0x%08X (0x%zx, 0x%zx, 0x%zx, 0x%zx)", BugCheckCode,
                static_cast<size_t>(P1), static_cast<size_t>(P2), static_cast<size_t>(P3), static_cast<size_t>(P4));
  FatalError(text);
}

// The component and level are ignored, so no message is filtered out. The first pass formats from
// a copy because a va_list cannot be walked twice, and arglist itself is kept for a second pass
// with long messages.
ULONG vDbgPrintEx(ULONG, ULONG, PCSTR Format, va_list arglist) {
  char small[512];
  va_list copy;
  va_copy(copy, arglist);
  int length = std::vsnprintf(small, sizeof(small), Format, copy);
  va_end(copy);
  if (length < 0) return STATUS_SUCCESS;
  // The length excludes the terminator: 511 characters still fit the stack buffer, while 512 need
  // the heap string, which gets one extra byte for the terminator and is then trimmed.
  if (static_cast<size_t>(length) < sizeof(small)) {
    CDebugOutput::Write(small);
  } else {
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), Format, arglist);
    text.resize(static_cast<size_t>(length));
    CDebugOutput::Write(text.c_str());
  }
  return STATUS_SUCCESS;
}

ULONG DbgPrint(PCSTR Format, ...) {
  va_list args;
  va_start(args, Format);
  ULONG result = vDbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, Format, args);
  va_end(args);
  return result;
}

ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...) {
  va_list args;
  va_start(args, Format);
  ULONG result = vDbgPrintEx(ComponentId, Level, Format, args);
  va_end(args);
  return result;
}

// ---------------------------------------------------------------------------------------------
// IRQL and spin locks

KIRQL KeGetCurrentIrql() { return t_irql; }

// Raising to the current level is allowed; only a lower target is stopped. The old level goes to
// the caller, who must hand it back to KeLowerIrql.
VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
  if (NewIrql < t_irql) VerifierStop("KeRaiseIrql to a lower IRQL");
  *OldIrql = t_irql;
  t_irql = NewIrql;
}

VOID KeLowerIrql(KIRQL NewIrql) {
  if (NewIrql > t_irql) VerifierStop("KeLowerIrql to a higher IRQL");
  t_irql = NewIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}

VOID KeCheckPagedCode() {
  if (t_irql > APC_LEVEL) VerifierStop("pageable code called at IRQL " + std::to_string(t_irql));
}

namespace {

// A spin lock holds the owner's dispatcher thread id (0 when free).
void SpinAcquire(PKSPIN_LOCK lock) {
  const ULONG_PTR self = CurrentDispatcherThreadId();
  // A relaxed read is enough, since only this thread ever stores its own id as owner. Without the
  // check a second acquire by the owner would spin forever.
  if (__atomic_load_n(lock, __ATOMIC_RELAXED) == self) VerifierStop("spin lock acquired recursively");
  for (;;) {
    // Reset on each pass, because a failed exchange overwrites it with the current owner's id.
    // Left like that, the next attempt could replace another thread's ownership.
    ULONG_PTR expected = 0;
    if (__atomic_compare_exchange_n(lock, &expected, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    // The holder is an ordinary thread that may have been scheduled out, so the waiter gives up
    // the processor instead of burning its time slice.
    sched_yield();
  }
}

void SpinRelease(PKSPIN_LOCK lock) {
  const ULONG_PTR self = CurrentDispatcherThreadId();
  ULONG_PTR expected = self;
  // An exchange rather than a plain store, so a call from a thread that is not the owner leaves
  // the lock word alone. The release order publishes the owner's writes to the next acquirer.
  if (!__atomic_compare_exchange_n(lock, &expected, 0, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
    VerifierStop("spin lock released by a thread that does not hold it");
}

KSPIN_LOCK g_cancelSpinLock = 0;

}  // namespace

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { __atomic_store_n(SpinLock, 0, __ATOMIC_RELEASE); }

// OldIrql is written before the lock is owned, so it should point to storage of the caller's own.
// In shared storage, a waiting thread would overwrite the level saved by the holder.
VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
  KeRaiseIrql(DISPATCH_LEVEL, OldIrql);
  SpinAcquire(SpinLock);
}

// The lock is freed while still at DISPATCH_LEVEL and the level drops afterwards. NewIrql must be
// the value stored by the matching acquire.
VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
  SpinRelease(SpinLock);
  KeLowerIrql(NewIrql);
}

VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
  if (t_irql < DISPATCH_LEVEL) VerifierStop("KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
  SpinAcquire(SpinLock);
}

VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) { SpinRelease(SpinLock); }

// Answers only for the calling thread: false can mean the lock is free or that another thread
// holds it.
bool platform::kernel::CancelSpinLockHeld() {
  return __atomic_load_n(&g_cancelSpinLock, __ATOMIC_RELAXED) == CurrentDispatcherThreadId();
}

VOID IoAcquireCancelSpinLock(PKIRQL Irql) { KeAcquireSpinLock(&g_cancelSpinLock, Irql); }
VOID IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(&g_cancelSpinLock, Irql); }

// ---------------------------------------------------------------------------------------------
// Events

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
  std::memset(static_cast<void*>(Event), 0, sizeof(*Event));
  Event->Header.Type = static_cast<UCHAR>(Type);
  // The starting state only. The event calls below work on the registered object and do not read
  // this field back.
  Event->Header.SignalState = State ? 1 : 0;
  InsertObject(Event, std::make_shared<CKEvent>(
                          std::make_shared<CEventObject>(Type == NotificationEvent, State != FALSE)));
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN) {
  auto event = FindObjectAs<CKEvent>(Event, "KeSetEvent");
  if (!event) return 0;
  if (t_irql > DISPATCH_LEVEL) VerifierStop("KeSetEvent above DISPATCH_LEVEL");
  return event->Event().Set() ? 1 : 0;
}

LONG KeResetEvent(PRKEVENT Event) {
  auto event = FindObjectAs<CKEvent>(Event, "KeResetEvent");
  return event && event->Event().Reset() ? 1 : 0;
}

VOID KeClearEvent(PRKEVENT Event) { KeResetEvent(Event); }

LONG KeReadStateEvent(PRKEVENT Event) {
  auto event = FindObjectAs<CKEvent>(Event, "KeReadStateEvent");
  return event && event->Event().IsSet() ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Mutexes

VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG) {
  std::memset(static_cast<void*>(Mutex), 0, sizeof(*Mutex));
  Mutex->Header.SignalState = 1;
  InsertObject(Mutex, std::make_shared<CKMutex>(false));
}

// Returns the state before the release, as 1 minus the hold count. A mutex held twice returns -1
// and stays owned; the next release returns 0, clears the owner and wakes the waiters.
LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN) {
  auto mutex = FindObjectAs<CKMutex>(Mutex, "KeReleaseMutex");
  if (!mutex) return 0;
  std::lock_guard<std::mutex> guard(DispatcherLock());
  if (mutex->m_count == 0 || mutex->m_owner != CurrentDispatcherThreadId()) {
    VerifierStop("KeReleaseMutex by a thread that does not own the mutex");
    return 0;
  }
  LONG previous = 1 - mutex->m_count;
  if (--mutex->m_count == 0) {
    mutex->m_owner = 0;
    mutex->WakeWaitersLocked();
  }
  return previous;
}

// 1 means free, 0 held once, -1 held twice, and so on down with each recursive hold.
LONG KeReadStateMutex(PRKMUTEX Mutex) {
  auto mutex = FindObjectAs<CKMutex>(Mutex, "KeReadStateMutex");
  if (!mutex) return 0;
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return 1 - mutex->m_count;
}

VOID ExInitializeFastMutex(PFAST_MUTEX FastMutex) {
  std::memset(static_cast<void*>(FastMutex), 0, sizeof(*FastMutex));
  FastMutex->Count = 1;
  InsertObject(FastMutex, std::make_shared<CKMutex>(true));
}

VOID ExAcquireFastMutex(PFAST_MUTEX FastMutex) {
  auto mutex = FindObjectAs<CKMutex>(FastMutex, "ExAcquireFastMutex");
  if (!mutex) return;
  if (t_irql > APC_LEVEL) VerifierStop("ExAcquireFastMutex above APC_LEVEL");
  {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    if (mutex->m_count > 0 && mutex->m_owner == CurrentDispatcherThreadId())
      VerifierStop("fast mutex acquired recursively (the thread would deadlock)");
  }
  CDispatcherObject* object = mutex.get();
  WaitForDispatcherObjects(std::span<CDispatcherObject* const>(&object, 1), false, UINT64_MAX);
  // Stored only after the wait has given this thread the mutex. Until then the field belongs to
  // the current owner, who would otherwise restore the wrong IRQL on release.
  FastMutex->OldIrql = t_irql;
  t_irql = APC_LEVEL;
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex) {
  auto mutex = FindObjectAs<CKMutex>(FastMutex, "ExTryToAcquireFastMutex");
  if (!mutex) return FALSE;
  CDispatcherObject* object = mutex.get();
  // A zero timeout makes this a poll. On failure neither OldIrql nor the thread's IRQL has been
  // touched.
  if (WaitForDispatcherObjects(std::span<CDispatcherObject* const>(&object, 1), false, 0).result ==
      EWaitResult::Timeout)
    return FALSE;
  FastMutex->OldIrql = t_irql;
  t_irql = APC_LEVEL;
  return TRUE;
}

VOID ExReleaseFastMutex(PFAST_MUTEX FastMutex) {
  auto mutex = FindObjectAs<CKMutex>(FastMutex, "ExReleaseFastMutex");
  if (!mutex) return;
  // Read while still owned: once released, the next owner stores its own IRQL there.
  const auto oldIrql = static_cast<KIRQL>(FastMutex->OldIrql);
  {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    if (mutex->m_count == 0 || mutex->m_owner != CurrentDispatcherThreadId()) {
      VerifierStop("ExReleaseFastMutex by a thread that does not own the fast mutex");
      return;
    }
    mutex->m_count = 0;
    mutex->m_owner = 0;
    mutex->WakeWaitersLocked();
  }
  // Lowered last, from the local copy, so the thread stays at APC_LEVEL until the mutex has been
  // given up.
  t_irql = oldIrql;
}

// ---------------------------------------------------------------------------------------------
// Semaphores

VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit) {
  std::memset(static_cast<void*>(Semaphore), 0, sizeof(*Semaphore));
  Semaphore->Header.SignalState = Count;
  Semaphore->Limit = Limit;
  InsertObject(Semaphore, std::make_shared<CKSemaphore>(Count, Limit));
}

LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY, LONG Adjustment, BOOLEAN) {
  auto semaphore = FindObjectAs<CKSemaphore>(Semaphore, "KeReleaseSemaphore");
  if (!semaphore) return 0;
  LONG previous;
  {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    previous = semaphore->m_count;
    // Added in 64 bits so that a large adjustment cannot wrap past the limit test. With a count of
    // 4 and a limit of 5, an adjustment of 2 gives 6 and raises; the guard frees the dispatcher
    // lock as the exception leaves.
    const int64_t next = static_cast<int64_t>(previous) + Adjustment;
    if (Adjustment < 0 || next > semaphore->m_limit) {
      // The platform raises here; the count is left as it was.
      throw KERNEL_RAISED_STATUS{STATUS_SEMAPHORE_LIMIT_EXCEEDED};
    }
    semaphore->m_count = static_cast<LONG>(next);
    // An adjustment of 0 is accepted, changes nothing and wakes nobody.
    if (Adjustment > 0) semaphore->WakeWaitersLocked();
  }
  return previous;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore) {
  auto semaphore = FindObjectAs<CKSemaphore>(Semaphore, "KeReadStateSemaphore");
  if (!semaphore) return 0;
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return semaphore->m_count;
}

// ---------------------------------------------------------------------------------------------
// Waits

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON, KPROCESSOR_MODE,
                                  BOOLEAN, PLARGE_INTEGER Timeout, PKWAIT_BLOCK WaitBlockArray) {
  // Converted before the IRQL check, which depends on whether the call is only a poll.
  const uint64_t timeoutUs = TimeoutToMicroseconds(Timeout);
  CheckWaitIrql("KeWaitForMultipleObjects", timeoutUs == 0);
  if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS) {
    VerifierStop("KeWaitForMultipleObjects with " + std::to_string(Count) + " objects");
    return STATUS_INVALID_PARAMETER;
  }
  // The array is only tested for null as a calling rule; its blocks are not used for the wait.
  if (Count > THREAD_WAIT_OBJECTS && !WaitBlockArray) {
    VerifierStop("KeWaitForMultipleObjects on more than THREAD_WAIT_OBJECTS objects without wait blocks");
    return STATUS_INVALID_PARAMETER;
  }
  // Owns the objects for the length of the wait. The raw pointers in waitables rely on it, since
  // another thread may drop the table's own references meanwhile.
  std::vector<std::shared_ptr<CKernelObject>> held;
  std::vector<CDispatcherObject*> waitables;
  for (ULONG i = 0; i < Count; ++i) {
    auto object = FindObject(Object[i]);
    CDispatcherObject* waitable = object ? object->Waitable() : nullptr;
    // Covers both an unknown address and an object that cannot be waited on. Every entry is
    // resolved before the wait begins, so a bad one returns with no object acquired.
    if (!waitable) {
      ReportBadObject(Object[i], "KeWaitForMultipleObjects");
      return STATUS_INVALID_PARAMETER;
    }
    held.push_back(std::move(object));
    waitables.push_back(waitable);
  }
  return WaitResultToStatus(WaitForDispatcherObjects(waitables, WaitType == WaitAll, timeoutUs));
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Timeout) {
  const uint64_t timeoutUs = TimeoutToMicroseconds(Timeout);
  CheckWaitIrql("KeWaitForSingleObject", timeoutUs == 0);
  auto object = FindObject(Object);
  CDispatcherObject* waitable = object ? object->Waitable() : nullptr;
  if (!waitable) {
    ReportBadObject(Object, "KeWaitForSingleObject");
    return STATUS_INVALID_PARAMETER;
  }
  return WaitResultToStatus(WaitForDispatcherObjects(std::span<CDispatcherObject* const>(&waitable, 1), false,
                                                     timeoutUs));
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval) {
  if (t_irql > APC_LEVEL) VerifierStop("KeDelayExecutionThread above APC_LEVEL");
  uint64_t us = TimeoutToMicroseconds(Interval);
  // A null interval is capped at 4,294,967,295,000 microseconds, about 49.7 days, instead of
  // waiting without end.
  if (us == UINT64_MAX) us = UINT32_MAX * 1000ull;
  // Sleeps on the one clock, at microsecond resolution.
  CEventObject never(true, false);
  // The event is local and nothing else can signal it, so the wait ends through its timeout and
  // the outcome need not be looked at.
  CDispatcherObject* object = &never;
  WaitForDispatcherObjects(std::span<CDispatcherObject* const>(&object, 1), false, us);
  return STATUS_SUCCESS;
}

// Polls the clock instead of using a dispatcher wait, so it makes no IRQL check. Yielding means
// the stall can run longer than asked.
VOID KeStallExecutionProcessor(ULONG MicroSeconds) {
  const uint64_t until = CClock::NowUs() + MicroSeconds;
  while (CClock::NowUs() < until) sched_yield();
}

// ---------------------------------------------------------------------------------------------
// Time

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
  CurrentTime->QuadPart = static_cast<LONGLONG>(CClock::SystemTime100ns());
}

// One tick is 15.625 ms, as on the platform's usual timer.
ULONG KeQueryTimeIncrement() { return 156250; }

VOID KeQueryTickCount(PLARGE_INTEGER TickCount) {
  // Microseconds times 10 are 100 ns units, divided by 156250 per tick: one second is 10,000,000 /
  // 156250 = 64 ticks. Part ticks are cut off.
  TickCount->QuadPart = static_cast<LONGLONG>(CClock::NowUs() * 10 / KeQueryTimeIncrement());
}

ULONGLONG KeQueryInterruptTime() { return CClock::NowUs() * 10; }

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency) {
  // Must match the scale of the counter below: microseconds times 10 advance by 10,000,000 a
  // second. The counter moves in steps of 10, as the clock is read in whole microseconds.
  if (PerformanceFrequency) PerformanceFrequency->QuadPart = 10000000;
  LARGE_INTEGER now;
  now.QuadPart = static_cast<LONGLONG>(CClock::NowUs() * 10);
  return now;
}
