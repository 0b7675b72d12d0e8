// Events, mutexes, semaphores, waits and critical sections.
#include "platform/win32/Sync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/base/Fatal.h"
#include "platform/base/StateFolder.h"

namespace platform::win32 {
namespace {

// The mutexes the current thread owns, abandoned when it ends.
struct OwnedMutexes {
  // Weak references, so owning a mutex does not keep it alive; the destructor skips entries whose
  // object is already gone.
  std::vector<std::weak_ptr<CMutex>> list;
  ~OwnedMutexes() {
    DispatcherThreadId self = CurrentDispatcherThreadId();
    // One lock covers the whole sweep, which is why it calls AbandonLocked. CMutex::Release would
    // take this non-recursive lock again and erase from the list being walked.
    std::lock_guard<std::mutex> guard(DispatcherLock());
    for (auto& weak : list)
      if (auto mutex = weak.lock()) mutex->AbandonLocked(self);
  }
};
thread_local OwnedMutexes t_owned;

// Turns an object name into a file name by escaping other characters, '%' included, as a percent
// sign and two hex digits, so different names cannot share a file: "Global\A b" gives
// "Global%5CA%20b".
std::string LockFileStem(const std::string& name) {
  std::string out;
  // Unsigned because std::isalnum is undefined for negative values and a sign-extended byte would
  // not fit the two digits.
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Adds the object's index to the base code: an abandoned mutex at index 2 gives WAIT_ABANDONED_0 +
// 2.
DWORD WaitResultToWin32(const CWaitOutcome& outcome) {
  switch (outcome.result) {
    case EWaitResult::Satisfied:
      return WAIT_OBJECT_0 + static_cast<DWORD>(outcome.index);
    case EWaitResult::Abandoned:
      return WAIT_ABANDONED_0 + static_cast<DWORD>(outcome.index);
    case EWaitResult::Timeout:
      break;
  }
  return WAIT_TIMEOUT;
}

// Returns a handle to the object already bearing the name, or calls `create` and registers the
// result. A null or empty name makes an unnamed object, which is never looked up.
template <typename T>
HANDLE OpenOrCreateNamed(LPCSTR name, const std::function<std::shared_ptr<T>()>& create) {
  if (name && *name) {
    if (auto existing = FindNamedObject(name)) {
      // The lookup is not divided by type, so a name held by another kind of object fails here
      // instead of creating a second one.
      auto typed = std::dynamic_pointer_cast<T>(existing);
      if (!typed) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      HANDLE h = InsertHandle(typed);
      ::SetLastError(ERROR_ALREADY_EXISTS);
      return h;
    }
  }
  auto object = create();
  // The last error set by `create` is left for the caller.
  if (!object) return nullptr;
  if (name && *name) InsertNamedObject(name, object);
  HANDLE h = InsertHandle(object);
  if (::GetLastError() != ERROR_ALREADY_EXISTS) ::SetLastError(ERROR_SUCCESS);
  return h;
}

template <typename T>
HANDLE OpenNamed(LPCSTR name) {
  if (!name || !*name) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The cast yields null both for an unknown name and for an object of another type, so both
  // report ERROR_FILE_NOT_FOUND.
  auto typed = std::dynamic_pointer_cast<T>(FindNamedObject(name));
  if (!typed) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return InsertHandle(typed);
}

}  // namespace

// Closing the descriptors also gives up their flocks. A negative descriptor was never opened, as
// for an unnamed mutex.
CMutex::~CMutex() {
  if (m_ownerFd >= 0) ::close(m_ownerFd);
  if (m_presenceFd >= 0) ::close(m_presenceFd);
}

// Links a named mutex to two lock files: a shared lock on .presence marks the name as in use, and
// an exclusive lock on .owner marks ownership. The first process gets the exclusive presence lock,
// so `existsElsewhere` is false, then changes it to shared; a second one is refused the exclusive
// lock and reports true.
bool CMutex::AttachName(const std::string& name, bool* existsElsewhere) {
  auto dir = StateFolder() / "locks";
  std::error_code ec;
  // An error here is not checked, because the opens below then fail and report it.
  std::filesystem::create_directories(dir, ec);
  std::string stem = LockFileStem(name);
  m_presenceFd = ::open((dir / (stem + ".presence")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  m_ownerFd = ::open((dir / (stem + ".owner")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (m_presenceFd < 0 || m_ownerFd < 0) return false;
  // Another process holding the name keeps a shared lock on the presence file.
  *existsElsewhere = ::flock(m_presenceFd, LOCK_EX | LOCK_NB) != 0;
  ::flock(m_presenceFd, LOCK_SH);
  return true;
}

// Tries for the cross-process lock without blocking. An unnamed mutex has no file and succeeds at
// once, as does a process that already holds the lock.
bool CMutex::TakeFileLockLocked() const {
  if (m_ownerFd < 0 || m_haveFileLock) return true;
  m_haveFileLock = ::flock(m_ownerFd, LOCK_EX | LOCK_NB) == 0;
  return m_haveFileLock;
}

// Not a pure query: for a free named mutex it may take the file lock. The owner test must come
// first, since TakeFileLockLocked also succeeds while another thread of this process owns the
// mutex.
bool CMutex::IsSignalledFor(DispatcherThreadId thread) const {
  if (m_owner == thread) return true;
  return m_owner == 0 && TakeFileLockLocked();
}

// Records the acquisition and returns whether the previous owner abandoned the mutex. It does not
// check for a different owner, so IsSignalledFor must have agreed first.
bool CMutex::Satisfy(DispatcherThreadId thread) {
  if (m_owner == thread) {
    // Each recursive acquisition needs its own Release; the owned list keeps a single entry
    // whatever the count.
    ++m_count;
    return false;
  }
  m_owner = thread;
  m_count = 1;
  // The list belongs to the calling thread, so this must run on the thread that becomes the owner.
  t_owned.list.push_back(weak_from_this());
  bool abandoned = m_abandoned;
  // Cleared on reading, so only the first new owner learns of the abandonment.
  m_abandoned = false;
  return abandoned;
}

bool CMutex::Release() {
  DispatcherThreadId self = CurrentDispatcherThreadId();
  std::lock_guard<std::mutex> guard(DispatcherLock());
  if (m_owner != self) return false;
  if (--m_count == 0) {
    // Ownership and the file lock are given up before waiters are woken, so they find the mutex
    // free.
    m_owner = 0;
    if (m_haveFileLock) {
      ::flock(m_ownerFd, LOCK_UN);
      m_haveFileLock = false;
    }
    auto& list = t_owned.list;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->lock().get() == this) {
        list.erase(it);
        break;
      }
    }
    WakeWaitersLocked();
  }
  return true;
}

// Frees the mutex whatever its recursion count and flags it for the next owner. The thread's owned
// list is left alone because the caller is iterating over it.
void CMutex::AbandonLocked(DispatcherThreadId thread) {
  if (m_owner != thread) return;
  m_owner = 0;
  m_count = 0;
  m_abandoned = true;
  if (m_haveFileLock) {
    ::flock(m_ownerFd, LOCK_UN);
    m_haveFileLock = false;
  }
  WakeWaitersLocked();
}

bool CSemaphore::Release(LONG count, LONG* previous) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  // The sum is made in 64 bits so that it cannot overflow. With a maximum of 5 and a count of 4,
  // releasing 2 is refused and changes nothing.
  if (count <= 0 || static_cast<int64_t>(m_count) + count > m_maximum) return false;
  if (previous) *previous = m_count;
  m_count += count;
  WakeWaitersLocked();
  return true;
}

}  // namespace platform::win32

using namespace platform;
using namespace platform::win32;

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  return OpenOrCreateNamed<CEvent>(lpName, [&] {
    // Both settings apply only to a new event; an existing one keeps its own.
    return std::make_shared<CEvent>(bManualReset != FALSE, bInitialState != FALSE);
  });
}

HANDLE WINAPI OpenEventA(DWORD, BOOL, LPCSTR lpName) { return OpenNamed<CEvent>(lpName); }

BOOL WINAPI SetEvent(HANDLE hEvent) {
  auto event = ReferenceHandleAs<CEvent>(hEvent);
  if (!event) return FALSE;
  event->Set();
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
  auto event = ReferenceHandleAs<CEvent>(hEvent);
  if (!event) return FALSE;
  event->Reset();
  return TRUE;
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
  bool existsElsewhere = false;
  HANDLE h = OpenOrCreateNamed<CMutex>(lpName, [&]() -> std::shared_ptr<CMutex> {
    auto mutex = std::make_shared<CMutex>();
    // On failure the null result stops OpenOrCreateNamed before it registers the name.
    if (lpName && *lpName && !mutex->AttachName(lpName, &existsElsewhere)) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    return mutex;
  });
  if (!h) return nullptr;
  // Read before the wait below, which can change the last error. The name may exist in this
  // process (last error) or in another (presence lock). Initial ownership is taken by a
  // zero-timeout wait, so it goes through the usual acquisition path.
  bool exists = existsElsewhere || ::GetLastError() == ERROR_ALREADY_EXISTS;
  // An existing mutex is opened as it is: the initial-owner request is ignored.
  if (bInitialOwner && !exists) ::WaitForSingleObject(h, 0);
  ::SetLastError(exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR lpName) { return OpenNamed<CMutex>(lpName); }

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  auto mutex = ReferenceHandleAs<CMutex>(hMutex);
  if (!mutex) return FALSE;
  if (!mutex->Release()) {
    ::SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName) {
  // Checked before the name lookup, so bad counts fail even when the semaphore exists. An initial
  // count of 0 or equal to the maximum is accepted.
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return OpenOrCreateNamed<CSemaphore>(lpName, [&] {
    return std::make_shared<CSemaphore>(lInitialCount, lMaximumCount);
  });
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  auto semaphore = ReferenceHandleAs<CSemaphore>(hSemaphore);
  if (!semaphore) return FALSE;
  if (!semaphore->Release(lReleaseCount, lpPreviousCount)) {
    ::SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The references keep every object alive for the whole wait, even if a handle is closed.
  std::vector<std::shared_ptr<CObject>> refs;
  // Raw pointers for the dispatcher, in handle order so that the resulting index matches the
  // caller's array; `refs` owns the objects.
  std::vector<CDispatcherObject*> objects;
  for (DWORD i = 0; i < nCount; ++i) {
    auto object = ReferenceHandle(lpHandles[i]);
    CDispatcherObject* waitable = object ? object->Waitable() : nullptr;
    if (!waitable) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Compares objects, not handles, so two handles to one object are refused too. A wait for any
    // object allows repeats.
    if (bWaitAll) {
      for (CDispatcherObject* seen : objects)
        if (seen == waitable) {
          ::SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
    }
    refs.push_back(std::move(object));
    objects.push_back(waitable);
  }
  // Widened before multiplying: 5,000,000 ms is 5,000,000,000 us, more than 32 bits hold. INFINITE
  // becomes the largest value instead of being scaled.
  uint64_t timeoutUs = dwMilliseconds == INFINITE ? UINT64_MAX : static_cast<uint64_t>(dwMilliseconds) * 1000;
  return WaitResultToWin32(WaitForDispatcherObjects(objects, bWaitAll != FALSE, timeoutUs));
}

// Critical sections: a recursive mutex with the owner and recursion count kept in the record.
namespace {
struct CriticalSectionImpl {
  std::recursive_mutex mutex;
};
// Stops on a null record or null Impl. Callers still test the result, so they touch no mutex if
// VerifierStop returns.
CriticalSectionImpl* ImplOf(LPCRITICAL_SECTION cs) {
  auto* impl = cs ? static_cast<CriticalSectionImpl*>(cs->Impl) : nullptr;
  if (!impl) VerifierStop("critical section used before InitializeCriticalSection or after DeleteCriticalSection");
  return impl;
}
}  // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // Owned by the record until DeleteCriticalSection, so each initialization needs one matching
  // delete.
  lpCriticalSection->Impl = new CriticalSectionImpl;
  lpCriticalSection->LockCount = -1;
  lpCriticalSection->RecursionCount = 0;
  lpCriticalSection->OwningThread = 0;
}

// The spin count is ignored.
BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD) {
  InitializeCriticalSection(lpCriticalSection);
  return TRUE;
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // No thread may still hold the section: destroying a locked mutex is undefined.
  delete static_cast<CriticalSectionImpl*>(lpCriticalSection->Impl);
  // Makes later use reach the stop in ImplOf, and a repeated delete do nothing.
  lpCriticalSection->Impl = nullptr;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (auto* impl = ImplOf(lpCriticalSection)) impl->mutex.lock();
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  auto* impl = ImplOf(lpCriticalSection);
  // Also succeeds when the calling thread already holds the section, and that entry needs its own
  // leave.
  return impl && impl->mutex.try_lock() ? TRUE : FALSE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // Must run on the thread that entered, once per successful enter; unlocking a mutex the thread
  // does not hold is undefined.
  if (auto* impl = ImplOf(lpCriticalSection)) impl->mutex.unlock();
}
