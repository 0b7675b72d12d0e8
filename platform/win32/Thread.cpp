// Threads, thread-local last error, time from the one clock, and debug output.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <sched.h>
#include <unistd.h>
#include <mutex>
#include <utility>

#include "platform/base/Clock.h"
#include "platform/base/DebugOutput.h"
#include "platform/base/Dispatcher.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Process.h"

namespace platform::win32 {
namespace {

// Runs Win32 threads on pthreads and supplies the last-error, handle, sleep, priority and clock
// calls that go with them. CreateThread hands a shared CThread to ThreadTrampoline, which
// publishes the thread's id, waits out a suspended start and runs the start routine;
// ThreadEndGuard then records the exit code and wakes waiters. The running thread holds its own
// reference, so closing the handle does not end the object under it. The suspend count has a mutex
// of its own, while the ended flag and exit code belong to the dispatcher lock, because waits
// depend on them.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// Unsignalled while the thread runs or is suspended, and signalled from its end on, since nothing
// sets m_ended back to false.
class CThread : public CObject, public CDispatcherObject {
 public:
  CThread(LPTHREAD_START_ROUTINE start, LPVOID parameter, bool suspended)
      : m_start(start), m_parameter(parameter), m_suspendCount(suspended ? 1 : 0) {}
  const char* TypeName() const override { return "thread"; }
  CDispatcherObject* Waitable() override { return this; }
  bool IsSignalledFor(DispatcherThreadId) const override { return m_ended; }

  // Returns the count from before the call: 1 means this call let the thread go, 0 that it was not
  // suspended. The count stops at zero instead of wrapping.
  DWORD Resume() {
    std::lock_guard<std::mutex> guard(m_lock);
    DWORD previous = m_suspendCount;
    if (m_suspendCount > 0 && --m_suspendCount == 0) m_resumed.notify_all();
    return previous;
  }

  void WaitUntilResumed() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_resumed.wait(guard, [&] { return m_suspendCount == 0; });
  }

  // The first call wins. The exit code is stored before the waiters are woken, under the same
  // lock, so a woken waiter that asks for it gets the final code and not STILL_ACTIVE.
  void End(DWORD code) {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    if (m_ended) return;
    m_exitCode = code;
    m_ended = true;
    WakeWaitersLocked();
  }

  bool ExitCode(DWORD* code) const {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    *code = m_ended ? m_exitCode : STILL_ACTIVE;
    return true;
  }

  LPTHREAD_START_ROUTINE m_start;
  LPVOID m_parameter;
  std::atomic<DWORD> m_id{0};
  std::atomic<int> m_priority{THREAD_PRIORITY_NORMAL};
  DWORD m_pendingExitCode = 0;  // set by ExitThread on the thread itself
  void* m_processContext = nullptr;  // the creator's process, taken over by the thread

 private:
  std::mutex m_lock;
  std::condition_variable m_resumed;
  DWORD m_suspendCount;
  bool m_ended = false;  // guarded by the dispatcher lock
  DWORD m_exitCode = STILL_ACTIVE;
};

thread_local CThread* t_currentThread = nullptr;

// Marks the thread object ended however the thread leaves: by returning, or by ExitThread,
// whose forced unwind runs this destructor.
struct ThreadEndGuard {
  std::shared_ptr<CThread> thread;
  ~ThreadEndGuard() { thread->End(thread->m_pendingExitCode); }
};

// The guard is built first, so that leaving the start routine by return or by ExitThread ends the
// thread object. It also holds the reference that keeps the raw pointer in t_currentThread valid.
void* ThreadTrampoline(void* arg) {
  auto* handoff = static_cast<std::shared_ptr<CThread>*>(arg);
  ThreadEndGuard guard{std::move(*handoff)};
  delete handoff;
  CThread* self = guard.thread.get();
  t_currentThread = self;
  EnterProcessContext(std::exchange(self->m_processContext, nullptr));
  // Must come before the suspension wait: CreateThread spins until the id is nonzero, so a thread
  // created suspended would otherwise keep its creator spinning until somebody resumed it.
  self->m_id = CurrentDispatcherThreadId();
  self->WaitUntilResumed();
  // ExitThread does not come back to this assignment, so the code it stored is the one the guard
  // reads.
  self->m_pendingExitCode = self->m_start(self->m_parameter);
  return nullptr;
}

}  // namespace

}  // namespace platform::win32

using namespace platform;
using namespace platform::win32;

DWORD WINAPI GetLastError() { return t_lastError; }
void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

HANDLE WINAPI GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }
HANDLE WINAPI GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }
DWORD WINAPI GetCurrentThreadId() { return CurrentDispatcherThreadId(); }

BOOL WINAPI CloseHandle(HANDLE hObject) { return CloseHandleEntry(hObject) ? TRUE : FALSE; }

BOOL WINAPI DuplicateHandle(HANDLE, HANDLE hSourceHandle, HANDLE, LPHANDLE lpTargetHandle, DWORD, BOOL, DWORD) {
  auto object = ReferenceHandle(hSourceHandle);
  if (!object || !lpTargetHandle) return FALSE;
  *lpTargetHandle = InsertHandle(object);
  return TRUE;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<CThread>(lpStartAddress, lpParameter, (dwCreationFlags & CREATE_SUSPENDED) != 0);
  // The new thread takes this context over. If pthread_create fails no thread will, so the failure
  // path has to leave it.
  thread->m_processContext = CurrentProcessContext();
  HANDLE handle = InsertHandle(thread);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nothing joins the pthread; waiters use the CThread object instead.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Smaller requests, 0 included, keep the default pthread stack: 4096 is ignored, 1048576 is
  // applied.
  if (dwStackSize >= 64 * 1024) pthread_attr_setstacksize(&attr, dwStackSize);
  // A heap copy of the reference carries it through the void pointer. The trampoline deletes it on
  // success, the failure path below when no thread was started.
  auto* arg = new std::shared_ptr<CThread>(thread);
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, ThreadTrampoline, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    LeaveProcessContext(std::exchange(thread->m_processContext, nullptr));
    delete arg;
    CloseHandleEntry(handle);
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The id is known once the thread runs its first instruction; wait briefly for it so callers
  // get it back as on the platform.
  while (thread->m_id.load() == 0) sched_yield();
  if (lpThreadId) *lpThreadId = thread->m_id.load();
  return handle;
}

DWORD WINAPI ResumeThread(HANDLE hThread) {
  auto thread = ReferenceHandleAs<CThread>(hThread);
  if (!thread) return static_cast<DWORD>(-1);
  return thread->Resume();
}

// The code must be stored before pthread_exit, because ThreadEndGuard reads it during the unwind.
// A thread that CreateThread did not start has no CThread, and its code is dropped.
void WINAPI ExitThread(DWORD dwExitCode) {
  if (t_currentThread) t_currentThread->m_pendingExitCode = dwExitCode;
  pthread_exit(nullptr);
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto thread = ReferenceHandleAs<CThread>(hThread);
  if (!thread || !lpExitCode) return FALSE;
  return thread->ExitCode(lpExitCode) ? TRUE : FALSE;
}

// Only remembers the number for GetThreadPriority; scheduling is not changed here. The
// current-thread pseudo handle goes through t_currentThread, and without a CThread the call
// succeeds and stores nothing.
BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
  if (hThread == GetCurrentThread()) {
    if (t_currentThread) t_currentThread->m_priority = nPriority;
    return TRUE;
  }
  auto thread = ReferenceHandleAs<CThread>(hThread);
  if (!thread) return FALSE;
  thread->m_priority = nPriority;
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread) {
  if (hThread == GetCurrentThread()) return t_currentThread ? t_currentThread->m_priority.load() : THREAD_PRIORITY_NORMAL;
  auto thread = ReferenceHandleAs<CThread>(hThread);
  return thread ? thread->m_priority.load() : 0x7FFFFFFF;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
  // The wait has no objects, so it lasts for the timeout or until termination. Milliseconds are
  // scaled by 1000 in 64 bits, 5 becoming 5000, since large DWORD values would overflow; INFINITE
  // is mapped separately to UINT64_MAX.
  if (platform::ThreadHasTermination()) {
    // A thread of a process that may be ended: the sleep ends with it.
    platform::WaitForDispatcherObjects({}, false, dwMilliseconds == INFINITE ? UINT64_MAX : dwMilliseconds * 1000ull);
    return;
  }
  if (dwMilliseconds == INFINITE) {
    for (;;) CClock::SleepMs(0x7FFFFFFF);
  }
  CClock::SleepMs(dwMilliseconds);
}

// Keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days.
DWORD WINAPI GetTickCount() { return static_cast<DWORD>(CClock::NowMs()); }
ULONGLONG WINAPI GetTickCount64() { return CClock::NowMs(); }

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  uint64_t t = CClock::SystemTime100ns();
  lpSystemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(t);
  lpSystemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

static void FillSystemTime(uint64_t t100ns, bool local, LPSYSTEMTIME out) {
  // Turns 100 ns units since 1601 into milliseconds since 1970. For 116444736015000000 the
  // division gives 11644473601500, and subtracting the distance between the epochs leaves 1500:
  // second 1, millisecond 500.
  int64_t unixMs = static_cast<int64_t>(t100ns / 10000) - 11644473600000LL;
  time_t seconds = static_cast<time_t>(unixMs / 1000);
  struct tm parts {};
  if (local) {
    localtime_r(&seconds, &parts);
  } else {
    gmtime_r(&seconds, &parts);
  }
  // struct tm counts years from 1900 and months from 0, so 100 and 0 become 2000 and 1.
  out->wYear = static_cast<WORD>(parts.tm_year + 1900);
  out->wMonth = static_cast<WORD>(parts.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  out->wDay = static_cast<WORD>(parts.tm_mday);
  out->wHour = static_cast<WORD>(parts.tm_hour);
  out->wMinute = static_cast<WORD>(parts.tm_min);
  out->wSecond = static_cast<WORD>(parts.tm_sec);
  out->wMilliseconds = static_cast<WORD>(unixMs % 1000);
}

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) { FillSystemTime(CClock::SystemTime100ns(), false, lpSystemTime); }
void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) { FillSystemTime(CClock::SystemTime100ns(), true, lpSystemTime); }

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  lpPerformanceCount->QuadPart = static_cast<LONGLONG>(CClock::NowUs());
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  // Has to match the microseconds of QueryPerformanceCounter: a difference of 2500000 divided by
  // this is 2.5 seconds.
  lpFrequency->QuadPart = 1000000;
  return TRUE;
}

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) { CDebugOutput::Write(lpOutputString); }
