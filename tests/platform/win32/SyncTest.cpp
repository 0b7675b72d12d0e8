// Waits, time-outs, events, mutexes, semaphores, threads and critical sections of the Win32
// stand-in, with long time-outs run on a fast clock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/base/DebugOutput.h"
#include "platform/base/Fatal.h"
#include "platform/win32/UserHandles.h"
#include "tests/support/ChildProcess.h"

using platform::CClock;
using platform::CClockSpeedScope;

namespace {

// Owns one handle and closes it at the end of the scope, also when an ASSERT leaves the test
// early. Do not copy it: both copies would close the same handle.
struct Handle {
  HANDLE h;
  explicit Handle(HANDLE v) : h(v) {}
  ~Handle() {
    // Null is what a failed create returns, and there is nothing to close then.
    if (h) CloseHandle(h);
  }
  operator HANDLE() const { return h; }
};

TEST(Wait, TimeoutsRunOnTheOneClock) {
  // At 100 times normal speed the 15 second wait takes about 150 ms of real time, well below the 5
  // seconds allowed. The tick count must still show the full 15000 ms.
  CClockSpeedScope fast(100);
  Handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  auto realStart = std::chrono::steady_clock::now();
  DWORD tickStart = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(event, 15000), WAIT_TIMEOUT);
  DWORD emulated = GetTickCount() - tickStart;
  auto real = std::chrono::steady_clock::now() - realStart;
  EXPECT_GE(emulated, 15000u);
  EXPECT_LT(real, std::chrono::seconds(5));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(Wait, ManualAndAutoResetEvents) {
  // The two flags are manual reset and initial state, so both events start signalled and differ
  // only in whether a wait clears them.
  Handle manual(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  Handle autoReset(CreateEventA(nullptr, FALSE, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);  // taken by the first wait
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
}

TEST(Wait, WaitAnyReturnsTheLowestSignalledIndex) {
  Handle a(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  Handle b(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  Handle c(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  HANDLE all[] = {a, b, c};
  // The second and third events are set; the lower index, 1, is reported.
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
}

TEST(Wait, WaitAllTakesNothingUntilEveryObjectIsSignalled) {
  Handle autoEvent(CreateEventA(nullptr, FALSE, TRUE, nullptr));
  Handle manual(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  HANDLE both[] = {autoEvent, manual};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_TIMEOUT);
  // The auto-reset event was not consumed by the failed wait-all.
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
  // Set again because the poll above consumed it. The wait-all now lacks only the manual event.
  SetEvent(autoEvent);
  // Signals from another thread while this one is inside the wait-all, so the wait has to be woken
  // and does not succeed at once.
  std::thread setter([&] {
    Sleep(20);
    SetEvent(manual);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 5000), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);  // consumed by the wait-all
}

TEST(Wait, FailsOnBadArguments) {
  // Signalled from the start, so the failures below come from the arguments and not from a wait
  // that found nothing.
  Handle event(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  // The same object listed twice is refused in a wait for all.
  HANDLE twice[] = {event, event};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
  // Not a multiple of four, unlike the handle values checked further down.
  HANDLE bogus = reinterpret_cast<HANDLE>(0x7);
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Handles, UseAfterCloseStopsTheVerifier) {
  // Collects the verifier's stops, so that the test can count and read them.
  platform::CVerifierCapture capture;
  // A plain HANDLE, because the Handle wrapper would close it once more at the end and add another
  // stop.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_FALSE(SetEvent(event));
  EXPECT_FALSE(CloseHandle(event));
  // One stop for the SetEvent and one for the second CloseHandle.
  ASSERT_EQ(capture.Stops().size(), 2u);
  EXPECT_NE(capture.Stops()[0].find("after it was closed"), std::string::npos);
}

TEST(Handles, ValuesStaySmallAndAFreedValueIsReused) {
  // Twenty thousand events made and closed one after the other: more than 16 bits' worth of
  // handles, yet each value stays below 0x10000, so the low 16 bits name the handle.
  ULONG_PTR highest = 0;
  // Without reuse, values that step by four would pass 0x10000 after 16384 events, so 20000 rounds
  // are enough to show it.
  for (int i = 0; i < 20000; ++i) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    highest = std::max(highest, reinterpret_cast<ULONG_PTR>(event));
    ASSERT_TRUE(CloseHandle(event));
  }
  EXPECT_LT(highest, 0x10000u);
  EXPECT_EQ(highest % 4, 0u);
  // Many open at once: every value distinct, and each names its own object.
  std::vector<HANDLE> open;
  for (int i = 0; i < 300; ++i) open.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::vector<HANDLE> sorted = open;
  // Sorting puts equal values side by side, which is where adjacent_find looks for them.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  // Only this one is signalled, so any other event that answered its wait would be sharing its
  // object.
  ASSERT_TRUE(SetEvent(open[7]));
  for (size_t i = 0; i < open.size(); ++i)
    EXPECT_EQ(WaitForSingleObject(open[i], 0), i == 7 ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT)) << i;
  for (HANDLE h : open) CloseHandle(h);
}

TEST(Handles, AStaleHandleLookedUpForADriverFailsWithoutAStop) {
  platform::CVerifierCapture capture;
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_NE(platform::win32::ResolveUserEventHandle(event), nullptr);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_EQ(platform::win32::ResolveUserEventHandle(mutex), nullptr);  // not an event
  CloseHandle(mutex);
  ASSERT_TRUE(CloseHandle(event));
  // A marker value: it must still be there after both failed lookups, which shows that they leave
  // the last error alone.
  SetLastError(1234);
  EXPECT_EQ(platform::win32::ResolveUserEventHandle(event), nullptr);
  // Shaped like a real handle, a multiple of four below 0x10000, but naming no event.
  EXPECT_EQ(platform::win32::ResolveUserEventHandle(reinterpret_cast<HANDLE>(0xFFFC)), nullptr);
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_TRUE(capture.Stops().empty());
}

TEST(Mutex, RecursiveOwnershipAndRelease) {
  // Created already owned, which counts as one. The wait makes it two, so two releases succeed and
  // the third finds the mutex no longer owned.
  Handle mutex(CreateMutexA(nullptr, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // recursive
  std::atomic<DWORD> other{0};
  // Needs another thread, because a wait by the owner would succeed again.
  std::thread t([&] { other = WaitForSingleObject(mutex, 0); });
  t.join();
  EXPECT_EQ(other.load(), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

// Takes the mutex passed as its parameter and ends without releasing it, which leaves the mutex
// abandoned. ExitThread does not return, so 7 is the thread's exit code.
DWORD WINAPI TakeAndExit(LPVOID param) {
  WaitForSingleObject(static_cast<HANDLE>(param), INFINITE);
  ExitThread(7);
}

TEST(Mutex, AThreadThatEndsOwningItAbandonsIt) {
  Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
  Handle thread(CreateThread(nullptr, 0, TakeAndExit, mutex.h, 0, nullptr));
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  // An abandoned result still gives the waiter ownership, so the next wait by the same thread is a
  // recursive one.
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // owned now, recursively
}

TEST(Mutex, NamedOnePerNameInTheProcess) {
  Handle first(CreateMutexA(nullptr, FALSE, "Local\\TouchTestMutex"));
  // Must be read right after the create call: both calls return a usable handle, and only the last
  // error tells a new mutex from an existing one.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  Handle second(CreateMutexA(nullptr, FALSE, "Local\\TouchTestMutex"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  std::atomic<DWORD> other{0};
  std::thread t([&] { other = WaitForSingleObject(second, 0); });
  t.join();
  EXPECT_EQ(other.load(), WAIT_TIMEOUT);  // the same mutex behind both handles
  ReleaseMutex(first);
  Handle opened(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Local\\TouchTestMutex"));
  EXPECT_NE(opened.h, nullptr);
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "NoSuchMutex"), nullptr);
}

// Runs only as the second program of the test below.
// The second program of NamedAcrossProcessesThroughTheStateFolder: sees the name held by the first.
TOUCHTEST_CHILD(MutexSecondProgram) {
  HANDLE h = CreateMutexA(nullptr, TRUE, "TouchTestSingleInstance");
  // Saved before the wait, which may change the last error.
  bool exists = GetLastError() == ERROR_ALREADY_EXISTS;
  // Asking for initial ownership has no effect on a mutex that exists already, so this wait times
  // out while the first program holds it.
  bool busy = WaitForSingleObject(h, 50) == WAIT_TIMEOUT;
  // _exit ends the program at once, without running exit handlers or returning to the test runner;
  // the code carries the result to the waiting parent.
  _exit(exists && busy ? 0 : 1);
}

TEST(Mutex, NamedAcrossProcessesThroughTheStateFolder) {
  Handle mine(CreateMutexA(nullptr, TRUE, "TouchTestSingleInstance"));
  ASSERT_NE(mine.h, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // The child replaces itself with a fresh run of the same executable, so it shares none of the
  // parent's memory and can learn of the mutex only from outside the process.
  pid_t child = fork();
  if (child == 0) {
    execl("/proc/self/exe", "child", "--touchtest-child=MutexSecondProgram", nullptr);
    // Reached only if execl fails; 3 keeps that apart from the 1 of a failed check.
    _exit(3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Semaphore, CountsAndLimits) {
  // Starts at 1 with a maximum of 2. One wait brings it to 0, releasing 2 fills it, and one more
  // would make 3, which is refused without changing the count.
  Handle semaphore(CreateSemaphoreA(nullptr, 1, 2, nullptr));
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));  // beyond the maximum
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  // A starting count above the maximum creates nothing.
  EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
}

// Writes through a pointer into the test's own stack, so the test has to wait for the thread
// before it reads the value or returns.
DWORD WINAPI RecordThreadId(LPVOID param) {
  *static_cast<DWORD*>(param) = GetCurrentThreadId();
  return 42;
}

TEST(Thread, CreateSuspendedRunsOnlyAfterResume) {
  DWORD seen = 0;
  DWORD id = 0;
  Handle thread(CreateThread(nullptr, 0, RecordThreadId, &seen, CREATE_SUSPENDED, &id));
  ASSERT_NE(thread.h, nullptr);
  // The time-out shows that the thread has not run to its end; its exit code also still reads as
  // active.
  EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // Returns the suspend count from before the call: 1 falls to 0, and the thread runs.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(seen, id);
  EXPECT_NE(id, GetCurrentThreadId());
}

TEST(Thread, LastErrorIsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Sets a different error on another thread; joining first makes sure it has happened before the
  // check.
  std::thread t([] { SetLastError(ERROR_FILE_NOT_FOUND); });
  t.join();
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(CriticalSection, RecursiveOnTheOwnerAndExclusive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // Entered twice, so it takes two leaves before another thread can get in.
  EnterCriticalSection(&cs);
  std::atomic<BOOL> entered{TRUE};
  // Tried from another thread, since the owner would simply enter again. TryEnter returns at once,
  // so the join cannot hang on the held section.
  std::thread t([&] { entered = TryEnterCriticalSection(&cs); });
  t.join();
  EXPECT_FALSE(entered.load());
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread u([&] {
    entered = TryEnterCriticalSection(&cs);
    // Left on the thread that entered it, so the section is free when it is deleted.
    if (entered) LeaveCriticalSection(&cs);
  });
  u.join();
  EXPECT_TRUE(entered.load());
  DeleteCriticalSection(&cs);
}

TEST(Time, SleepAndSystemTimeFollowTheClock) {
  // At 200 times normal speed the 10 second sleep takes about 50 ms of real time.
  CClockSpeedScope fast(200);
  FILETIME before, after;
  GetSystemTimeAsFileTime(&before);
  DWORD start = GetTickCount();
  Sleep(10000);
  EXPECT_GE(GetTickCount() - start, 10000u);
  GetSystemTimeAsFileTime(&after);
  // FILETIME holds a 64-bit count of 100 ns units in two halves, joined here so that the times can
  // be subtracted.
  uint64_t b = before.dwLowDateTime | (static_cast<uint64_t>(before.dwHighDateTime) << 32);
  uint64_t a = after.dwLowDateTime | (static_cast<uint64_t>(after.dwHighDateTime) << 32);
  // One millisecond is 10000 units, so 10000 ms must add at least 100,000,000.
  EXPECT_GE(a - b, 10000u * 10000u);
  SYSTEMTIME st;
  GetSystemTime(&st);
  EXPECT_GE(st.wYear, 2024);
}

TEST(DebugOutput, IsCapturedForTests) {
  // Empties what earlier code may have written, so the next Take returns this test's text alone.
  platform::CDebugOutput::Take();
  OutputDebugStringA("DigiMode = 0x3\r\n\r\n");
  // The text comes back unchanged, with both line ends.
  EXPECT_EQ(platform::CDebugOutput::Take(), "DigiMode = 0x3\r\n\r\n");
}

}  // namespace
