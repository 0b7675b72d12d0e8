// Kernel32 stand-in: handles, synchronization, threads, time, errors, debug output and
// overlapped file I/O.
#pragma once

#include "win32/wintypes.h"

// Declares the part of the Win32 kernel interface that lets threads wait on, signal and time one
// another, and lets file work run in the background. Events, mutexes, semaphores and threads share
// the HANDLE type, so one wait call serves them alike and CloseHandle ends the caller's use. A
// background transfer ties the two halves together: the caller passes an OVERLAPPED with an event
// to ReadFile or WriteFile, waits on that event, then collects the byte count with
// GetOverlappedResult. Failures are reported through a return value, with the reason left for
// GetLastError, so it has to be read before another call replaces it.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
// Base of a range: the index of the abandoned mutex is added to it, so 0x83 means handle 3 was
// left by a thread that ended while owning it. The waiter does own the mutex then, but the data it
// guards may be half updated.
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_IO_COMPLETION 0x000000C0u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
// This limit keeps the result ranges apart: signalled indexes run from 0x00 to 0x3F and abandoned
// ones from 0x80 to 0xBF, just below WAIT_IO_COMPLETION at 0xC0.
#define MAXIMUM_WAIT_OBJECTS 64

// The kernel headers define these too; a source that includes both keeps the first.
#ifndef STATUS_WAIT_0
#define STATUS_WAIT_0 0x00000000L
#endif
#ifndef STATUS_PENDING
#define STATUS_PENDING 0x00000103L
#endif
// Equals 259, so a thread that really exits with code 259 looks as if it were still running.
// Waiting on the thread handle tells the two apart.
#define STILL_ACTIVE STATUS_PENDING

#define CREATE_SUSPENDED 0x00000004u

// Parentheses keep the minus sign bound to the number when the macro sits inside a larger
// expression.
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_IDLE (-15)

#define EVENT_ALL_ACCESS 0x001F0003u
#define EVENT_MODIFY_STATE 0x0002u
#define MUTEX_ALL_ACCESS 0x1F0001u
#define SEMAPHORE_ALL_ACCESS 0x1F0003u
#define SEMAPHORE_MODIFY_STATE 0x0002u

// The DWORD returned becomes the thread's exit code. The parameter is a bare pointer, so what it
// points to has to outlive the new thread's use of it; a local of the creating function may not.
typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

// A critical section. Recursive on the owning thread, as on the platform.
typedef struct _CRITICAL_SECTION {
  // The fields differ from the platform's own layout, where OwningThread is a HANDLE for instance,
  // so code that reaches into a critical section or assumes its size will not carry over.
  void* Impl;
  LONG LockCount;
  LONG RecursionCount;
  DWORD OwningThread;
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

// The record belongs to the running operation until it completes: it must not be moved, freed or
// reused before then, and two operations in flight need two records.
typedef struct _OVERLAPPED {
  // Holds the operation's status, which HasOverlappedIoCompleted compares with STATUS_PENDING.
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  // The union and its struct are named, so callers write u.s.Offset rather than Offset. The two
  // halves form a 64-bit file position: 5 GB is 0x140000000, which gives OffsetHigh 1 and Offset
  // 0x40000000.
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    } s;
    PVOID Pointer;
  } u;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

// Handles and errors.
BOOL WINAPI CloseHandle(HANDLE hObject);
BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle,
                            HANDLE hTargetProcessHandle, LPHANDLE lpTargetHandle,
                            DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);
// Makes DuplicateHandle copy the source handle's rights and disregard dwDesiredAccess.
#define DUPLICATE_SAME_ACCESS 0x00000002u
HANDLE WINAPI GetCurrentProcess();
DWORD WINAPI GetCurrentProcessId();
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);

// Events, mutexes, semaphores.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCSTR lpName);
HANDLE WINAPI OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
BOOL WINAPI SetEvent(HANDLE hEvent);
BOOL WINAPI ResetEvent(HANDLE hEvent);
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpAttributes, BOOL bInitialOwner, LPCSTR lpName);
HANDLE WINAPI OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
// A mutex is recursive, so its owner has to release it once per successful wait before another
// thread can get in.
BOOL WINAPI ReleaseMutex(HANDLE hMutex);
HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpAttributes, LONG lInitialCount,
                               LONG lMaximumCount, LPCSTR lpName);
BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);
// These aliases are plain text replacement: a class method called CreateEvent is renamed too in
// sources that include this header.
#define CreateEvent CreateEventA
#define OpenEvent OpenEventA
#define CreateMutex CreateMutexA
#define OpenMutex OpenMutexA
#define CreateSemaphore CreateSemaphoreA

// Waits.
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds);

// Critical sections.
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                                  DWORD dwSpinCount);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// Returns at once instead of blocking. A nonzero result means the section was entered and needs a
// matching LeaveCriticalSection.
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Threads.
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                           DWORD dwCreationFlags, LPDWORD lpThreadId);
// Returns the suspend count from before the call, so 1 means the thread now runs. A thread made
// with CREATE_SUSPENDED needs this call to start.
DWORD WINAPI ResumeThread(HANDLE hThread);
[[noreturn]] void WINAPI ExitThread(DWORD dwExitCode);
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD WINAPI GetCurrentThreadId();
HANDLE WINAPI GetCurrentThread();
BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority);
int WINAPI GetThreadPriority(HANDLE hThread);

// Time, from the one clock.
void WINAPI Sleep(DWORD dwMilliseconds);
// Wraps to zero after about 49.7 days. Unsigned subtraction survives the wrap: 0x00000010 minus
// 0xFFFFFFF0 gives 0x20, or 32 ms, whereas comparing two tick values directly does not.
DWORD WINAPI GetTickCount();
ULONGLONG WINAPI GetTickCount64();
void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime);
void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime);
void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

// The version of Windows the machine reports (see platform/win32/Version.h).
typedef struct _OSVERSIONINFOA {
  // The caller sets this to the record's size, 148 bytes (five DWORDs and 128 characters), before
  // GetVersionExA.
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;
#define VER_PLATFORM_WIN32_NT 2
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);

// Debug output (captured; see platform/base/DebugOutput.h).
void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
#define OutputDebugString OutputDebugStringA

// Files and devices, with overlapped I/O.
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
// Creation dispositions are plain numbers and exclude one another, unlike the share flags above,
// which are combined with OR: 1 | 2 would mean OPEN_EXISTING.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

// Failure is reported as INVALID_HANDLE_VALUE, not null, so a null test would let a failed open
// through.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
#define CreateFile CreateFileA
// On an overlapped handle, FALSE with ERROR_IO_PENDING means the transfer has started. The buffer
// then has to stay valid until it completes.
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
// Requests cancellation; the OVERLAPPED and buffer stay in use until the operation reports its
// end.
BOOL WINAPI CancelIo(HANDLE hFile);
BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                            DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                            LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod);
DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL WINAPI FlushFileBuffers(HANDLE hFile);
BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
#define DeleteFile DeleteFileA

// Tells that the operation ended, not that it succeeded. A zeroed record that was never started
// also counts as completed, since 0 differs from 0x103.
#define HasOverlappedIoCompleted(lpOverlapped) \
  (static_cast<DWORD>((lpOverlapped)->Internal) != STATUS_PENDING)
