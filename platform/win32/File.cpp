// CreateFile routing, overlapped ReadFile/WriteFile/DeviceIoControl, GetOverlappedResult,
// CancelIo, and ordinary files.
#include "platform/win32/File.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/base/Boot.h"
#include "platform/base/StateFolder.h"
#include "platform/win32/Process.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Sync.h"

namespace platform::win32 {

namespace {

// OVERLAPPED.Internal holds 0 for success, STATUS_PENDING while pending, else 0xC0000000 | the
// Win32 error code.
constexpr ULONG_PTR kErrorFlag = 0xC0000000u;

// Access denied, error 5, becomes 0xC0000005. The flag keeps every encoded error apart from both 0
// and STATUS_PENDING, which lacks those high bits.
ULONG_PTR EncodeStatus(DWORD error) { return error == ERROR_SUCCESS ? 0 : (kErrorFlag | error); }
// Use this only on a finished status: STATUS_PENDING would pass through the mask and look like an
// ordinary error code.
DWORD DecodeStatus(ULONG_PTR status) { return status == 0 ? ERROR_SUCCESS : static_cast<DWORD>(status & ~kErrorFlag); }

struct Namespace {
  std::string prefix;
  FileOpener opener;
};

// Guards the list only. CreateFileA copies the opener out and releases the lock before calling it,
// so an opener may take its time or register another prefix.
std::mutex g_namespaceLock;
// Built on first use and never destroyed, so registration works during static initialization and
// the list outlives other statics at exit.
std::vector<Namespace>& Namespaces() {
  static auto* list = new std::vector<Namespace>;
  return *list;
}

// An open file: the handle's object.
class CFile : public CObject {
 public:
  CFile(std::shared_ptr<CFileTarget> target, DWORD access, bool overlapped)
      : m_target(std::move(target)), m_access(access), m_overlapped(overlapped),
        m_completion(std::make_shared<CEventObject>(true, false)) {}
  const char* TypeName() const override { return "file"; }
  // Waiting on the file handle means waiting on this event, which every request on the handle
  // resets when made and sets when complete.
  CDispatcherObject* Waitable() override { return m_completion.get(); }
  // Requests of all threads are cancelled before the target is closed; the issuer argument is
  // ignored because all is true. TakePending has released m_lock by then, so cancel routines run
  // without it.
  void OnLastHandleClosed() override {
    for (auto& request : TakePending(0, true)) request->Cancel();
    m_target->Close();
  }

  // Only weak references are kept, so whoever is to finish a pending request must hold its own
  // shared_ptr. Finished and destroyed entries are dropped here, which keeps the list from growing
  // with each transfer. The request's lock is taken inside m_lock, so code holding a request's
  // lock must not call in here.
  void Track(const std::shared_ptr<CIoRequest>& request) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::erase_if(m_pending, [](const std::weak_ptr<CIoRequest>& w) {
      auto r = w.lock();
      return !r || !r->IsPending();
    });
    m_pending.push_back(request);
  }

  // Returns strong references in issue order, oldest first, and leaves m_pending unchanged. A
  // request may still complete between this snapshot and its use, which Cancel tolerates.
  std::vector<std::shared_ptr<CIoRequest>> TakePending(DispatcherThreadId issuer, bool all) {
    std::vector<std::shared_ptr<CIoRequest>> out;
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& weak : m_pending)
      if (auto r = weak.lock(); r && r->IsPending() && (all || r->Issuer() == issuer)) out.push_back(r);
    return out;
  }

  void SetCompleteAtCancel(std::vector<BYTE> data) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_completeAtCancel = std::move(data);
  }
  // Reading the knob disarms it, so it affects one request. An armed but empty vector differs from
  // nullopt: it means complete with no data.
  std::optional<std::vector<BYTE>> TakeCompleteAtCancel() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_completeAtCancel, std::nullopt);
  }

  std::shared_ptr<CFileTarget> m_target;
  DWORD m_access;
  bool m_overlapped;
  // Shared with each request, so a completion arriving after the file object is gone still has a
  // live event to set.
  std::shared_ptr<CEventObject> m_completion;
  std::atomic<uint64_t> m_reads{0};  // ReadFile calls on the handle

 private:
  std::mutex m_lock;
  std::vector<std::weak_ptr<CIoRequest>> m_pending;
  std::optional<std::vector<BYTE>> m_completeAtCancel;  // the knob, armed
};

// An ordinary file of the host, completed synchronously.
class CDiskFile : public CFileTarget {
 public:
  // The object owns the descriptor and closes it in the destructor, so a target obtained through
  // FileTargetOf keeps the file open after its handle is closed.
  explicit CDiskFile(int fd) : m_fd(fd) {}
  ~CDiskFile() override { ::close(m_fd); }

  // Data is read into a temporary buffer, and Complete copies it to the caller's under the
  // request's lock. At end of file pread returns 0, so the request succeeds with zero bytes.
  void Read(const std::shared_ptr<CIoRequest>& request) override {
    std::vector<BYTE> data(request->Length());
    ssize_t n = ::pread(m_fd, data.data(), data.size(), static_cast<off_t>(Position(request)));
    if (n < 0) {
      request->Complete(ERROR_READ_FAULT, 0);
      return;
    }
    Advance(static_cast<uint64_t>(n));
    request->Complete(ERROR_SUCCESS, static_cast<DWORD>(n), data.data());
  }

  // A short write is still a success; the byte count tells the caller how much was written.
  void Write(const std::shared_ptr<CIoRequest>& request) override {
    ssize_t n = ::pwrite(m_fd, request->WriteData(), request->WriteLength(), static_cast<off_t>(Position(request)));
    if (n < 0) {
      request->Complete(ERROR_WRITE_FAULT, 0);
      return;
    }
    Advance(static_cast<uint64_t>(n));
    request->Complete(ERROR_SUCCESS, static_cast<DWORD>(n));
  }

  // Takes no lock, which lets SetFilePointer call it while holding m_lock. A failed fstat reads as
  // size 0.
  uint64_t Size() const {
    struct stat st {};
    return ::fstat(m_fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }

  // Set by CreateFileA before the handle exists, and not changed afterwards, so it is read without
  // further care.
  bool m_useOffsets = false;  // overlapped handles take the offset from the OVERLAPPED
  uint64_t m_position = 0;
  std::mutex m_lock;

 private:
  // Remembers where the transfer starts so that Advance can add the bytes actually moved: a start
  // of 100 with 20 of 50 bytes read leaves the position at 120. With m_useOffsets the position is
  // neither used nor moved.
  uint64_t Position(const std::shared_ptr<CIoRequest>& request) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lastStart = m_useOffsets ? request->Offset() : m_position;
    return m_lastStart;
  }
  void Advance(uint64_t n) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_useOffsets) m_position = m_lastStart + n;
  }
  int m_fd;
  uint64_t m_lastStart = 0;
};

std::shared_ptr<CFile> FileOf(HANDLE handle) { return ReferenceHandleAs<CFile>(handle); }

}  // namespace

// Gives the Win32 entry points access to the request's private state.
struct CIoAccess {
  // Fills in a request ready for Start. Buffers are held as raw pointers, so the caller must keep
  // them, and any OVERLAPPED, valid until Complete lets go of them. Returns null when hEvent does
  // not name an event.
  static std::shared_ptr<CIoRequest> Make(CFile& file, CIoRequest::EKind kind, LPOVERLAPPED overlapped,
                                          BYTE* readBuffer, const BYTE* writeData, DWORD length,
                                          DWORD writeLength, DWORD code) {
    auto request = std::make_shared<CIoRequest>();
    request->m_kind = kind;
    request->m_readBuffer = readBuffer;
    request->m_writeData = writeData;
    request->m_length = length;
    request->m_writeLength = writeLength;
    request->m_ioControlCode = code;
    request->m_issuer = CurrentDispatcherThreadId();
    request->m_overlapped = overlapped;
    request->m_fileEvent = file.m_completion;
    if (overlapped) {
      // The two halves form one 64-bit offset: OffsetHigh 1 and Offset 0x10 give 0x100000010.
      request->m_offset = overlapped->u.s.Offset | (static_cast<uint64_t>(overlapped->u.s.OffsetHigh) << 32);
      // Pending has to be stored before the target sees the request. A target may complete inside
      // Start, and a later store would overwrite its final status.
      __atomic_store_n(&overlapped->Internal, static_cast<ULONG_PTR>(STATUS_PENDING), __ATOMIC_RELEASE);
      __atomic_store_n(&overlapped->InternalHigh, static_cast<ULONG_PTR>(0), __ATOMIC_RELEASE);
      if (overlapped->hEvent) {
        auto event = ReferenceHandleAs<CEvent>(overlapped->hEvent);
        if (!event) return nullptr;
        // A signal left from an earlier transfer would otherwise wake a waiter before this one is
        // done.
        event->Reset();
        // This pointer shares ownership of the CEvent while pointing at its CEventObject part, so
        // the event survives even if the caller closes its handle during the transfer.
        request->m_userEvent = std::shared_ptr<CEventObject>(event, event.get());
      }
    } else {
      // A synchronous request gets a private event, so Start wakes for this transfer and not for
      // another one on the same handle.
      request->m_synchronous = true;
      request->m_userEvent = std::make_shared<CEventObject>(true, false);
    }
    file.m_completion->Reset();
    return request;
  }

  // Starts the request; returns TRUE/FALSE as ReadFile/WriteFile do.
  static BOOL Start(CFile& file, const std::shared_ptr<CIoRequest>& request, LPDWORD transferred) {
    // Tracked before dispatch, so that a request the target leaves pending can already be found by
    // CancelIo or by the closing of the handle.
    file.Track(request);
    switch (request->m_kind) {
      case CIoRequest::EKind::Read:
        file.m_target->Read(request);
        break;
      case CIoRequest::EKind::Write:
        file.m_target->Write(request);
        break;
      case CIoRequest::EKind::DeviceControl:
        file.m_target->DeviceControl(request);
        break;
    }
    if (request->m_synchronous) {
      // A synchronous handle waits for the transfer here.
      CDispatcherObject* waitable = request->m_userEvent.get();
      WaitForDispatcherObjects(std::span<CDispatcherObject* const>(&waitable, 1), false, UINT64_MAX);
    }
    // The outcome is read from the request, not the OVERLAPPED, which the caller may already be
    // reusing. An overlapped request that its target finished at once returns its result directly
    // instead of ERROR_IO_PENDING.
    std::lock_guard<std::mutex> guard(request->m_lock);
    if (!request->m_completed) {
      if (transferred) *transferred = 0;
      ::SetLastError(ERROR_IO_PENDING);
      return FALSE;
    }
    if (transferred) *transferred = request->m_bytes;
    if (request->m_error != ERROR_SUCCESS) {
      ::SetLastError(request->m_error);
      return FALSE;
    }
    return TRUE;
  }

  // The knob of CompleteNextCancelledRequest: the request is marked cancelled (its cancel routine
  // taken) and completes with success before the routine runs, so the routine's own completion
  // finds it done, as when a device finishes a transfer just as its caller gives up on it.
  static void CompleteAsCancelled(CIoRequest& request, const std::vector<BYTE>& readData) {
    std::function<void()> routine;
    DWORD bytes = 0;
    {
      // The lock covers only the marking and the taking of the routine. Complete locks the same
      // non-recursive mutex, so it has to be called after this block.
      std::lock_guard<std::mutex> guard(request.m_lock);
      if (request.m_completed || request.m_cancelled) return;
      request.m_cancelled = true;
      routine = std::exchange(request.m_cancelRoutine, nullptr);
      // A write reports its full length. Other kinds report the size of the supplied data, which
      // Complete then cuts to the buffer: 10 bytes for an 8-byte read count as 8.
      bytes = request.m_kind == CIoRequest::EKind::Write ? request.m_writeLength : static_cast<DWORD>(readData.size());
    }
    request.Complete(ERROR_SUCCESS, bytes, readData.empty() ? nullptr : readData.data());
    if (routine) routine();
  }
};

// Every outcome ends here, and the first caller wins: a later completion, for example from a
// cancel routine that lost the race, returns false and changes nothing.
bool CIoRequest::Complete(DWORD error, DWORD bytes, const void* data) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_completed) return false;
    // Limits the copy to the caller's buffer, so 16 bytes offered to a 4-byte control buffer
    // become 4. Writes are exempt because their m_length is 0 and the limit would erase their
    // count.
    if (m_kind != EKind::Write) bytes = std::min(bytes, m_length);
    // With null data the buffer is left alone, though the byte count is still reported.
    if (data && bytes > 0 && m_readBuffer) std::memcpy(m_readBuffer, data, bytes);
    m_completed = true;
    m_error = error;
    m_bytes = bytes;
    m_cancelRoutine = nullptr;
    if (m_overlapped) {
      // The count goes first and the status last. A thread that sees Internal leave STATUS_PENDING
      // through an acquire load is then sure to read the matching count.
      __atomic_store_n(&m_overlapped->InternalHigh, static_cast<ULONG_PTR>(bytes), __ATOMIC_RELEASE);
      __atomic_store_n(&m_overlapped->Internal, EncodeStatus(error), __ATOMIC_RELEASE);
    }
    // From here on the caller's buffer and OVERLAPPED are no longer ours.
    m_readBuffer = nullptr;
    m_writeData = nullptr;
    m_overlapped = nullptr;
  }
  // Events are set after the final status is stored and the lock released, so a woken thread finds
  // the result ready and can query the request without blocking on this one.
  if (m_userEvent) m_userEvent->Set();
  if (m_fileEvent) m_fileEvent->Set();
  return true;
}

// False means cancellation came first and the routine was not stored, so the caller has to finish
// the request itself. Passing an empty routine, to withdraw one, is accepted even after
// cancellation.
bool CIoRequest::SetCancelRoutine(std::function<void()> routine) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_cancelled && routine) return false;
  m_cancelRoutine = std::move(routine);
  return true;
}

// Cancelling does not complete the request; that is left to the routine or the target. Without a
// routine the request is only marked and stays pending. The routine runs at most once and outside
// the lock, since it may call Complete, which would deadlock on m_lock.
void CIoRequest::Cancel() {
  std::function<void()> routine;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_completed || m_cancelled) return;
    m_cancelled = true;
    routine = std::move(m_cancelRoutine);
    m_cancelRoutine = nullptr;
  }
  if (routine) routine();
}

// A request that is cancelled but not yet completed still counts as pending.
bool CIoRequest::IsPending() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return !m_completed;
}

// CreateFileA takes the first match in registration order, ignoring case, so a longer prefix must
// be registered before a shorter one that it begins with.
void RegisterDeviceNamespace(const std::string& prefix, FileOpener opener) {
  std::lock_guard<std::mutex> guard(g_namespaceLock);
  Namespaces().push_back({prefix, std::move(opener)});
}

std::shared_ptr<CFileTarget> FileTargetOf(HANDLE file) {
  auto f = FileOf(file);
  return f ? f->m_target : nullptr;
}

// Arming again replaces the earlier data. It is spent by the next CancelIo that finds a pending
// request of its own thread; closing the handle does not use it.
bool CompleteNextCancelledRequest(HANDLE file, std::vector<BYTE> readData) {
  auto f = FileOf(file);
  if (!f) return false;
  f->SetCompleteAtCancel(std::move(readData));
  return true;
}

uint64_t ReadsIssued(HANDLE file) {
  auto f = FileOf(file);
  return f ? f->m_reads.load(std::memory_order_relaxed) : 0;
}

// C:\data\a.txt becomes drive_c/data/a.txt under the state folder. A path that has no drive letter
// after resolving only gets its backslashes turned.
std::string HostPathOf(const std::string& win32Path) {
  // A relative path is relative to the current process's current directory.
  std::string p = ResolveAgainstCurrentDirectory(win32Path);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    std::string drive = std::string("drive_") + static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
    // Leading slashes have to go: joining a filesystem path with an absolute one discards the left
    // side, so the result would leave the state folder.
    std::string rest = p.substr(2);
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    return (StateFolder() / drive / rest).string();
  }
  return p;
}

}  // namespace platform::win32

using namespace platform;
using namespace platform::win32;

// A registered prefix goes to its opener, an unclaimed device path fails, and other paths open a
// host file. The security attributes and template handle are ignored, and the share mode reaches
// only openers.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  if (!lpFileName || !*lpFileName) {
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::string path = lpFileName;
  if (path.rfind("\\\\", 0) == 0) EnsureMachineBooted();  // a device path: the machine's devices
  const bool overlapped = (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
  FileOpener opener;
  {
    std::lock_guard<std::mutex> guard(g_namespaceLock);
    for (const auto& ns : Namespaces())
      if (path.size() >= ns.prefix.size() && strncasecmp(path.c_str(), ns.prefix.c_str(), ns.prefix.size()) == 0) {
        opener = ns.opener;
        break;
      }
  }
  std::shared_ptr<CFileTarget> target;
  if (opener) {
    // An opener serves things that already exist, so a request to create or truncate is refused
    // before it is called.
    if (dwCreationDisposition != OPEN_EXISTING) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    DWORD error = opener(path, dwDesiredAccess, dwShareMode, &target);
    if (error != ERROR_SUCCESS) {
      ::SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
  } else if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("\\\\?\\", 0) == 0) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);  // a device namespace nobody serves
    return INVALID_HANDLE_VALUE;
  } else {
    int flags = O_CLOEXEC;
    bool wantWrite = (dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    // Access without read or write bits still needs some host mode, so it opens read-only.
    // ReadFile on such a handle is refused all the same, because m_access keeps what was asked
    // for.
    bool wantRead = (dwDesiredAccess & (GENERIC_READ | GENERIC_ALL)) != 0 || !wantWrite;
    flags |= wantRead && wantWrite ? O_RDWR : wantWrite ? O_WRONLY : O_RDONLY;
    switch (dwCreationDisposition) {
      case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
      case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
      case OPEN_EXISTING: break;
      case OPEN_ALWAYS: flags |= O_CREAT; break;
      case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
      default:
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string host = HostPathOf(path);
    // A file path names a file: a FIFO, a device or a socket of the host in its place is refused
    // (and said so), not waited on or read without end; a folder is refused as on the platform.
    // Opened without blocking so that a FIFO cannot hold the open.
    int fd = ::open(host.c_str(), flags | O_NONBLOCK, 0644);
    if (fd < 0) {
      ::SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND
                     : errno == EEXIST ? ERROR_FILE_EXISTS
                     : errno == EACCES || errno == EISDIR ? ERROR_ACCESS_DENIED
                                                          : ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    // The check uses the open descriptor, not the path, so the object tested is the one later
    // read. A folder opened for writing already failed above with EISDIR and gives the same
    // access-denied error.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const bool folder = S_ISDIR(st.st_mode);
      ::close(fd);
      if (!folder) std::fprintf(stderr, "touch machine: %s is not a regular file: not opened\n", host.c_str());
      ::SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto disk = std::make_shared<CDiskFile>(fd);
    // An overlapped handle has no current position; each transfer names its own offset.
    disk->m_useOffsets = overlapped;
    target = disk;
  }
  ::SetLastError(ERROR_SUCCESS);
  return InsertHandle(std::make_shared<CFile>(std::move(target), dwDesiredAccess, overlapped));
}

namespace {

// The shared path of ReadFile, WriteFile and DeviceIoControl: it checks the handle, then the
// OVERLAPPED, then access, and only then builds and starts a request. A refused call therefore
// leaves the caller's OVERLAPPED untouched.
BOOL StartTransfer(HANDLE hFile, CIoRequest::EKind kind, BYTE* readBuffer, const BYTE* writeData,
                   DWORD length, DWORD writeLength, DWORD code, LPDWORD transferred, LPOVERLAPPED overlapped,
                   DWORD neededAccess) {
  auto file = FileOf(hFile);
  if (!file) return FALSE;
  // Counted before the checks, so ReadsIssued includes reads that are then refused.
  if (kind == CIoRequest::EKind::Read) file->m_reads.fetch_add(1, std::memory_order_relaxed);
  if (file->m_overlapped && !overlapped) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A needed access of 0, as DeviceIoControl passes, skips the test; GENERIC_ALL satisfies either
  // direction.
  if (neededAccess && !(file->m_access & (neededAccess | GENERIC_ALL))) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // On a synchronous handle a supplied OVERLAPPED is dropped, so Make takes its synchronous branch
  // and neither its offset nor its event is used.
  auto request = CIoAccess::Make(*file, kind, file->m_overlapped ? overlapped : nullptr, readBuffer, writeData,
                                 length, writeLength, code);
  if (!request) return FALSE;
  return CIoAccess::Start(*file, request, transferred);
}

}  // namespace

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
  return StartTransfer(hFile, CIoRequest::EKind::Read, static_cast<BYTE*>(lpBuffer), nullptr, nNumberOfBytesToRead,
                       0, 0, lpNumberOfBytesRead, lpOverlapped, GENERIC_READ);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped) {
  // The size goes in the write length and the read length stays 0, which is why Complete does not
  // limit writes by m_length.
  return StartTransfer(hFile, CIoRequest::EKind::Write, nullptr, static_cast<const BYTE*>(lpBuffer), 0,
                       nNumberOfBytesToWrite, 0, lpNumberOfBytesWritten, lpOverlapped, GENERIC_WRITE);
}

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                            LPOVERLAPPED lpOverlapped) {
  // The output buffer takes the read side and the input buffer the write side, so returned bytes
  // are limited to nOutBufferSize.
  return StartTransfer(hDevice, CIoRequest::EKind::DeviceControl, static_cast<BYTE*>(lpOutBuffer),
                       static_cast<const BYTE*>(lpInBuffer), nOutBufferSize, nInBufferSize, dwIoControlCode,
                       lpBytesReturned, lpOverlapped, 0);
}

BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                                BOOL bWait) {
  auto file = FileOf(hFile);
  if (!file || !lpOverlapped) {
    if (file) ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The status word decides, not the event, so a finished transfer is reported without waiting
  // even if its event has since been reset.
  if (__atomic_load_n(&lpOverlapped->Internal, __ATOMIC_ACQUIRE) == STATUS_PENDING) {
    if (!bWait) {
      ::SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    // Wait on the OVERLAPPED's event, or on the file itself when there is none.
    for (;;) {
      DWORD rc = lpOverlapped->hEvent ? ::WaitForSingleObject(lpOverlapped->hEvent, INFINITE)
                                      : ::WaitForSingleObject(hFile, INFINITE);
      if (rc == WAIT_FAILED) return FALSE;
      // A wake-up proves little by itself: the file's event is shared by all transfers on the
      // handle. Only a changed status ends the loop.
      if (__atomic_load_n(&lpOverlapped->Internal, __ATOMIC_ACQUIRE) != STATUS_PENDING) break;
      if (!lpOverlapped->hEvent) file->m_completion->Reset();  // another transfer's completion
    }
  }
  ULONG_PTR status = __atomic_load_n(&lpOverlapped->Internal, __ATOMIC_ACQUIRE);
  // The count is stored for failed transfers too, before the error is returned.
  if (lpNumberOfBytesTransferred)
    *lpNumberOfBytesTransferred = static_cast<DWORD>(__atomic_load_n(&lpOverlapped->InternalHigh, __ATOMIC_ACQUIRE));
  DWORD error = DecodeStatus(status);
  if (error != ERROR_SUCCESS) {
    ::SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

// Affects only requests issued by the calling thread and does not wait for them to finish. Having
// nothing to cancel is still a success.
BOOL WINAPI CancelIo(HANDLE hFile) {
  auto file = FileOf(hFile);
  if (!file) return FALSE;
  const auto pending = file->TakePending(CurrentDispatcherThreadId(), false);
  // The knob is taken only when something is pending, so otherwise it stays armed. It applies to
  // the oldest request, and the Cancel below then finds that one completed and does nothing.
  if (!pending.empty())
    if (auto readData = file->TakeCompleteAtCancel()) CIoAccess::CompleteAsCancelled(*pending.front(), *readData);
  for (auto& request : pending) request->Cancel();
  return TRUE;
}

// Works only on host files. The position it moves matters to synchronous handles; overlapped
// transfers take their offset from the OVERLAPPED.
DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  auto file = FileOf(hFile);
  auto disk = file ? std::dynamic_pointer_cast<CDiskFile>(file->m_target) : nullptr;
  if (!disk) {
    if (file) ::SetLastError(ERROR_INVALID_FUNCTION);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high part the low part is signed, so -16 moves back 16 bytes. With one, the low part
  // is taken as unsigned before joining, since sign extension would overwrite the high half: high
  // -1 and low 0xFFFFFFF0 also give -16.
  int64_t distance = lDistanceToMove;
  if (lpDistanceToMoveHigh)
    distance = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                    static_cast<uint32_t>(lDistanceToMove));
  std::lock_guard<std::mutex> guard(disk->m_lock);
  // A method other than FILE_BEGIN or FILE_CURRENT counts from the end of the file.
  int64_t base = dwMoveMethod == FILE_BEGIN     ? 0
                 : dwMoveMethod == FILE_CURRENT ? static_cast<int64_t>(disk->m_position)
                                                : static_cast<int64_t>(disk->Size());
  int64_t target = base + distance;
  // A negative result is refused with the position unchanged; one past the end is allowed.
  if (target < 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  disk->m_position = static_cast<uint64_t>(target);
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(target >> 32);
  ::SetLastError(ERROR_SUCCESS);
  // A valid position such as 0x1FFFFFFFF has the same low half as INVALID_SET_FILE_POINTER. The
  // last error, cleared just above, is how a caller tells them apart.
  return static_cast<DWORD>(target);
}

// A size of 0x100000005 returns 5 with 1 in the high part, so a caller passing no high pointer
// sees only the size modulo 4 GiB.
DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  auto file = FileOf(hFile);
  auto disk = file ? std::dynamic_pointer_cast<CDiskFile>(file->m_target) : nullptr;
  if (!disk) return INVALID_FILE_SIZE;
  uint64_t size = disk->Size();
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size);
}

// Writes go straight to pwrite with no buffer in this layer, so only the handle is checked and no
// fsync is made.
BOOL WINAPI FlushFileBuffers(HANDLE hFile) { return FileOf(hFile) ? TRUE : FALSE; }

// The name is mapped through HostPathOf as in CreateFileA, so both agree on the file. Every
// failure, a null name included, is reported as ERROR_FILE_NOT_FOUND.
BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
  if (!lpFileName || ::unlink(HostPathOf(lpFileName).c_str()) != 0) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}
