// Dispatcher objects, waits, IRQL rules, system threads, time and debug output.
#include <wdm.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/base/Clock.h"
#include "platform/base/DebugOutput.h"
#include "platform/base/Fatal.h"
#include "platform/kernel/Kernel.h"

namespace {

// Kernel time-outs count units of 100 ns, and a negative value means relative to now, so
// RelativeMs(5) gives -50000. An argument of 0 gives a poll, and a negative argument would turn
// into an absolute time.
LARGE_INTEGER RelativeMs(LONGLONG ms) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = -ms * 10000;
  return timeout;
}

TEST(KernelEvents, NotificationStaysSetSynchronizationWakesOneWaiter) {
  KEVENT notification, synchronization;
  KeInitializeEvent(&notification, NotificationEvent, FALSE);
  KeInitializeEvent(&synchronization, SynchronizationEvent, FALSE);
  // A time-out of zero turns each wait into a poll that returns at once, so an event that is not
  // set gives STATUS_TIMEOUT instead of hanging the test.
  LARGE_INTEGER poll{};
  EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);

  EXPECT_EQ(KeSetEvent(&notification, IO_NO_INCREMENT, FALSE), 0);
  EXPECT_EQ(KeSetEvent(&notification, IO_NO_INCREMENT, FALSE), 1);  // previous state
  EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
  // The satisfied wait above did not consume the signal. A notification event stays set until
  // KeClearEvent, as the end of the test checks.
  EXPECT_EQ(KeReadStateEvent(&notification), 1);

  KeSetEvent(&synchronization, IO_NO_INCREMENT, FALSE);
  EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
  // The wait before this one took the signal and reset the event, so the second poll times out
  // although nobody cleared it.
  EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
  KeClearEvent(&notification);
  EXPECT_EQ(KeReadStateEvent(&notification), 0);
}

TEST(KernelWaits, WaitAnyReturnsTheIndexAndWaitAllNeedsEveryObject) {
  KEVENT a, b, c;
  KeInitializeEvent(&a, NotificationEvent, FALSE);
  KeInitializeEvent(&b, NotificationEvent, FALSE);
  KeInitializeEvent(&c, SynchronizationEvent, FALSE);
  // The order here fixes the result of WaitAny, which is STATUS_WAIT_0 plus the index of the
  // satisfying object. Only c is set at first, hence index 2.
  PVOID objects[] = {&a, &b, &c};
  LARGE_INTEGER poll{};
  KeSetEvent(&c, IO_NO_INCREMENT, FALSE);
  // A null wait block array is allowed for up to THREAD_WAIT_OBJECTS (3) objects; a fourth object
  // would need an array supplied by the caller.
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &poll, nullptr),
            STATUS_WAIT_0 + 2);
  // The synchronization event was taken by the satisfied wait.
  EXPECT_EQ(KeReadStateEvent(&c), 0);

  KeSetEvent(&a, IO_NO_INCREMENT, FALSE);
  KeSetEvent(&b, IO_NO_INCREMENT, FALSE);
  // The WaitAny above has reset c, so a and b alone do not satisfy WaitAll. Setting c again
  // completes the set.
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAll, Executive, KernelMode, FALSE, &poll, nullptr),
            STATUS_TIMEOUT);
  KeSetEvent(&c, IO_NO_INCREMENT, FALSE);
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAll, Executive, KernelMode, FALSE, &poll, nullptr),
            STATUS_SUCCESS);
}

TEST(KernelWaits, RelativeTimeoutRunsOnTheOneClock) {
  // With the clock at 50 times real time, the 2000 ms time-out below takes about 40 ms of real
  // time.
  platform::CClockSpeedScope speed(50);
  KEVENT never;
  KeInitializeEvent(&never, NotificationEvent, FALSE);
  LARGE_INTEGER timeout = RelativeMs(2000);
  const uint64_t before = platform::CClock::NowMs();
  const auto realBefore = std::chrono::steady_clock::now();
  EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
  EXPECT_GE(platform::CClock::NowMs() - before, 2000u);
  // This is what shows that the time-out runs on the emulated clock: a wait of 2 real seconds
  // would break the limit, while the expected 40 ms leaves ample room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - realBefore, std::chrono::milliseconds(1000));

  LARGE_INTEGER delay = RelativeMs(500);
  const uint64_t delayStart = platform::CClock::NowMs();
  // An expired delay is a success here, whereas an expired wait reports STATUS_TIMEOUT.
  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);
  EXPECT_GE(platform::CClock::NowMs() - delayStart, 500u);
}

// A time-out is emulated time also when the clock's speed changes during the wait: begun at a
// thousandth of real time, a 2 s time-out would last over half an hour of real time; once the
// clock runs a thousand times faster the wait ends at once. (A test that holds the clock still
// while a driver waits, then lets it run again, relies on this.)
TEST(KernelWaits, AWaitUnderWayFollowsAChangeOfTheClockSpeed) {
  KEVENT never;
  KeInitializeEvent(&never, NotificationEvent, FALSE);
  // Each row blocks for 2000 emulated milliseconds in a different way, so one loop checks them
  // all. The event is never set, which leaves the time-out as the only way for the first row to
  // end.
  const struct {
    const char* kind;
    std::function<void()> wait;
  } cases[] = {
      {"event wait",
       [&] {
         LARGE_INTEGER timeout = RelativeMs(2000);
         EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
       }},
      {"delay",
       [] {
         LARGE_INTEGER delay = RelativeMs(2000);
         EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);
       }},
      {"clock sleep", [] { platform::CClock::SleepMs(2000); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The previous pass left the clock at speed 1000, so each case has to start by slowing it
    // again.
    platform::CClockSpeedScope slow(0.001);
    std::atomic<bool> started{false}, done{false};
    // A plain integer is enough, because it is read only after join, which orders the read after
    // the waiter's write.
    uint64_t waitedMs = 0;
    std::thread waiter([&] {
      started = true;
      const uint64_t before = platform::CClock::NowMs();
      c.wait();
      waitedMs = platform::CClock::NowMs() - before;
      done = true;
    });
    while (!started) std::this_thread::yield();
    // Most likely the wait has begun by now; if not, it begins at the fast speed and the test
    // shows nothing, but never fails wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The 50 ms of real sleep used up only about 0.05 ms of emulated time. At this speed the
    // remaining 2000 ms pass in about 2 ms of real time.
    platform::CClock::SetSpeed(1000);
    // The limit is in real time, since the emulated clock is the thing under test.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(done) << "the wait kept the deadline of the slow clock";
    // Join even when the expectation failed: the thread refers to locals of this pass, and
    // destroying a joinable std::thread ends the program.
    waiter.join();
    EXPECT_GE(waitedMs, 2000u);
  }
}

TEST(KernelWaits, ThreadWaitsForAnEventSetByAnother) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  std::thread setter([&] {
    // The pause makes it likely that the main thread is already blocked. The result is the same if
    // it is not, because a notification event stays set for a later wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
  });
  // A null time-out waits without limit, so only the setter thread can end this wait.
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  setter.join();
}

TEST(KernelMutex, IsRecursiveForItsOwnerAndExcludesOthers) {
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  NTSTATUS other = STATUS_SUCCESS;
  // Ownership belongs to a thread, so exclusion can only be seen from another one; a poll here
  // would simply acquire the mutex a third time. The join completes before the result is read.
  std::thread([&] {
    LARGE_INTEGER poll{};
    other = KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &poll);
  }).join();
  EXPECT_EQ(other, STATUS_TIMEOUT);
  KeReleaseMutex(&mutex, FALSE);
  KeReleaseMutex(&mutex, FALSE);
  // A state of 1 means the mutex is free. It takes both releases to get there, one for each
  // acquisition.
  EXPECT_EQ(KeReadStateMutex(&mutex), 1);
}

TEST(KernelMutex, MisuseStopsTheVerifier) {
  // The capture collects verifier stops, so the test can go on after a misuse and examine the
  // messages.
  platform::CVerifierCapture capture;
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  KeReleaseMutex(&mutex, FALSE);
  EXPECT_TRUE(capture.AnyStopMentions("does not own"));

  FAST_MUTEX fast;
  ExInitializeFastMutex(&fast);
  ExAcquireFastMutex(&fast);
  // Holding a fast mutex raises the thread to APC_LEVEL, and the release restores the earlier
  // level.
  EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
  std::thread([&] { EXPECT_FALSE(ExTryToAcquireFastMutex(&fast)); }).join();
  ExReleaseFastMutex(&fast);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  ExReleaseFastMutex(&fast);
  // The longer text matters: the capture still holds the stop from the KMUTEX above, which also
  // contains "does not own".
  EXPECT_TRUE(capture.AnyStopMentions("does not own the fast mutex"));
}

TEST(KernelSemaphore, CountsUpToItsLimitAndRaisesBeyond) {
  KSEMAPHORE semaphore;
  KeInitializeSemaphore(&semaphore, 0, 2);
  // The return value is the count before the release, so the two releases give 0 and then 1 while
  // the count rises to its limit of 2.
  EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 1, FALSE), 0);
  EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 1, FALSE), 1);
  NTSTATUS raised = STATUS_SUCCESS;
  // A release beyond the limit raises a status instead of returning one, and it arrives here as a
  // C++ exception.
  try {
    KeReleaseSemaphore(&semaphore, 0, 1, FALSE);
  } catch (const KERNEL_RAISED_STATUS& status) {
    raised = status.Status;
  }
  EXPECT_EQ(raised, STATUS_SEMAPHORE_LIMIT_EXCEEDED);
  EXPECT_EQ(KeReadStateSemaphore(&semaphore), 2);  // unchanged by the refused release

  LARGE_INTEGER poll{};
  // Each satisfied wait takes one from the count, so a count of 2 allows two polls and the third
  // times out.
  EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
}

TEST(KernelIrql, WaitingAtDispatchLevelStopsTheVerifier) {
  platform::CVerifierCapture capture;
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KEVENT event;
  // The event starts set, so neither wait below has to block. The stop therefore comes from the
  // non-zero time-out alone.
  KeInitializeEvent(&event, NotificationEvent, TRUE);
  KIRQL old;
  // Acquiring the lock raises the IRQL to DISPATCH_LEVEL and saves the earlier level in old, which
  // the release needs to restore it.
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  LARGE_INTEGER poll{};
  // A zero time-out may be used at DISPATCH_LEVEL; anything else may not.
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
  EXPECT_TRUE(capture.Stops().empty());
  LARGE_INTEGER timeout = RelativeMs(1);
  KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  // Exactly one stop is expected, from the 1 ms wait. This is an ASSERT because the next line
  // indexes the list.
  ASSERT_EQ(capture.Stops().size(), 1u);
  EXPECT_NE(capture.Stops()[0].find("DISPATCH_LEVEL"), std::string::npos);
}

TEST(KernelIrql, SpinLockExcludesOtherThreads) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  // Deliberately not atomic: the read and the write below are separate steps, so without exclusion
  // updates would be lost and the sum would fall short of 2 * 2000 = 4000.
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      // Local to the iteration, because each thread must restore its own saved level.
      KIRQL old;
      KeAcquireSpinLock(&lock, &old);
      long value = counter;
      counter = value + 1;
      KeReleaseSpinLock(&lock, old);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 4000);
}

TEST(KernelWaits, EventInFreedPoolIsNoLongerAnObject) {
  platform::CVerifierCapture capture;
  auto* event = static_cast<PKEVENT>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KEVENT), 0x76457354));
  // The event is initialised as set, so a poll would succeed if the object were still known. The
  // error below thus shows that freeing the pool block ended its registration.
  KeInitializeEvent(event, NotificationEvent, TRUE);
  ExFreePoolWithTag(event, 0x76457354);
  LARGE_INTEGER poll{};
  // Only the address is looked up: the freed memory is not touched.
  EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &poll), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(capture.AnyStopMentions("not an initialised kernel object"));
}

// ---------------------------------------------------------------------------------------------
// System threads

struct CThreadContext {
  // Must be initialised before the thread starts, since the thread waits on it at once.
  KEVENT m_stop;
  // Atomic because the test polls it while the system thread is still counting.
  std::atomic<int> m_loops{0};
  std::atomic<bool> m_terminated{false};
};

// Loops until m_stop is set, using the 5 ms time-out as its pace: each STATUS_TIMEOUT counts one
// loop, and STATUS_SUCCESS leaves. The context is borrowed, so it must outlive the thread.
VOID StoppableThread(PVOID context) {
  auto* self = static_cast<CThreadContext*>(context);
  for (;;) {
    LARGE_INTEGER timeout = RelativeMs(5);
    if (KeWaitForSingleObject(&self->m_stop, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS) break;
    ++self->m_loops;
  }
  self->m_terminated = true;
  PsTerminateSystemThread(STATUS_SUCCESS);
  // Were PsTerminateSystemThread to return, this would undo the flag and the test's check of
  // m_terminated would fail.
  self->m_terminated = false;  // never reached
}

TEST(KernelThreads, StartReferenceStopAndWaitForTheThreadObject) {
  CThreadContext context;
  KeInitializeEvent(&context.m_stop, NotificationEvent, FALSE);
  HANDLE handle = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, StoppableThread, &context), STATUS_SUCCESS);
  PVOID thread = nullptr;
  // The reference has to be taken before the handle is closed; from then on the object pointer
  // keeps the thread object usable for the priority calls and the final wait.
  ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
  // The call returns the previous priority, so 8 is the level a new system thread is expected to
  // start with.
  EXPECT_EQ(KeSetPriorityThread(static_cast<PKTHREAD>(thread), LOW_REALTIME_PRIORITY), 8);
  EXPECT_EQ(KeQueryPriorityThread(static_cast<PKTHREAD>(thread)), LOW_REALTIME_PRIORITY);
  while (context.m_loops < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // By now two loops have been counted, so the thread is surely running. The exact count also
  // requires that no earlier test left a system thread behind.
  EXPECT_EQ(platform::kernel::RunningSystemThreads(), 1u);

  KeSetEvent(&context.m_stop, IO_NO_INCREMENT, FALSE);
  // A thread object becomes signalled when its thread ends, so m_terminated has its final value
  // after this wait.
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  // Balances the reference taken through the handle; the pointer must not be used afterwards.
  ObDereferenceObject(thread);
  EXPECT_TRUE(context.m_terminated);
  EXPECT_TRUE(platform::kernel::WaitForKernelIdle(5000));
  EXPECT_EQ(platform::kernel::RunningSystemThreads(), 0u);
}

TEST(KernelThreads, HandleMisuseIsRefused) {
  platform::CVerifierCapture capture;
  PVOID object = nullptr;
  HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x1234));
  EXPECT_EQ(ObReferenceObjectByHandle(bogus, 0, *PsThreadType, KernelMode, &object, nullptr), STATUS_INVALID_HANDLE);
  EXPECT_EQ(ZwClose(bogus), STATUS_INVALID_HANDLE);
  // Closing an unknown handle is reported twice over, by the returned status and by a verifier
  // stop.
  EXPECT_TRUE(capture.AnyStopMentions("ZwClose"));
}

TEST(KernelThreads, UserEventHandleResolvesToAKernelEvent) {
  auto userEvent = std::make_shared<platform::CEventObject>(true, false);
  HANDLE userHandle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x44));
  // The lambda refers to locals of this test, which is why the resolver is reset to null at the
  // end. Any handle other than userHandle resolves to nothing.
  platform::kernel::SetUserHandleResolver([&](HANDLE handle) -> std::shared_ptr<platform::CDispatcherObject> {
    return handle == userHandle ? userEvent : nullptr;
  });
  PVOID object = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(userHandle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr),
            STATUS_SUCCESS);
  PVOID wrongType = nullptr;
  // The same handle is valid but names an event, so asking for a thread gives a type mismatch
  // rather than an invalid handle.
  EXPECT_EQ(ObReferenceObjectByHandle(userHandle, 0, *PsThreadType, UserMode, &wrongType, nullptr),
            STATUS_OBJECT_TYPE_MISMATCH);
  // Setting the event through the kernel pointer must show on userEvent, which proves that both
  // sides share one object and not a copy.
  KeSetEvent(static_cast<PKEVENT>(object), IO_NO_INCREMENT, FALSE);
  EXPECT_TRUE(userEvent->IsSet());
  ObDereferenceObject(object);
  platform::kernel::SetUserHandleResolver(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Time and debug output

TEST(KernelTime, SystemTimeAndTicksFollowTheClock) {
  LARGE_INTEGER system;
  // Read before the clock on purpose: time may pass between the two calls, so the system time can
  // only be equal or slightly behind.
  KeQuerySystemTime(&system);
  const uint64_t clock = platform::CClock::SystemTime100ns();
  EXPECT_LE(static_cast<uint64_t>(system.QuadPart), clock);
  EXPECT_GT(static_cast<uint64_t>(system.QuadPart) + 10'000'000, clock);  // within a second

  platform::CClockSpeedScope speed(50);
  LARGE_INTEGER before, after;
  KeQueryTickCount(&before);
  LARGE_INTEGER delay = RelativeMs(160);
  KeDelayExecutionThread(KernelMode, FALSE, &delay);
  KeQueryTickCount(&after);
  // 160 ms is ten ticks of 15.625 ms.
  EXPECT_GE(after.QuadPart - before.QuadPart, 10);
  // The increment is in units of 100 ns, so 156250 is 15.625 ms. The delay spans 160 / 15.625 =
  // 10.24 ticks, which is why at least ten must have passed.
  EXPECT_EQ(KeQueryTimeIncrement(), 156250u);
}

TEST(KernelDebug, DbgPrintIsCaptured) {
  // Discards whatever earlier tests printed, so that the final Take returns just the two messages
  // below.
  platform::CDebugOutput::Take();
  DbgPrint("CFifo::Write UnitSize: %d != this->m_ulUnitSize: %d\n", 2, 1);
  // KdPrint is a macro with a single parameter, hence the double parentheses around the format and
  // its arguments.
  KdPrint(("%s", "second"));
  // The messages are joined in call order with nothing added; the line break comes from the first
  // format string.
  EXPECT_EQ(platform::CDebugOutput::Take(), "CFifo::Write UnitSize: 2 != this->m_ulUnitSize: 1\nsecond");
}

}  // namespace
