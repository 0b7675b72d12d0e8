// Files and devices of the Win32 stand-in. CreateFile routes a path to a registered device
// namespace (HID collections, COM ports, ...) or to an ordinary file; every transfer is a
// CIoRequest that the target completes at once or later, from any thread, as the platform's
// overlapped I/O does.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Dispatcher.h"
#include "win32/winbase.h"

namespace platform::win32 {

class CIoRequest {
 public:
  enum class EKind { Read, Write, DeviceControl };

  EKind Kind() const { return m_kind; }
  DWORD Length() const { return m_length; }             // bytes to read or write (output size for ioctl)
  const BYTE* WriteData() const { return m_writeData; }  // the caller's bytes (write, ioctl input)
  DWORD WriteLength() const { return m_writeLength; }
  DWORD IoControlCode() const { return m_ioControlCode; }
  uint64_t Offset() const { return m_offset; }
  DispatcherThreadId Issuer() const { return m_issuer; }

  // Completes the request with a Win32 error code (ERROR_SUCCESS for success). For a read or a
  // device control, `data` (at most Length() bytes) is copied into the caller's buffer first.
  // Returns false, touching nothing, when the request already completed or was cancelled: a
  // completed request's buffer is never written again.
  bool Complete(DWORD error, DWORD bytes, const void* data = nullptr);

  // The routine that cancels the request in its target (it must call Complete with
  // ERROR_OPERATION_ABORTED). Returns false when a cancel already came: the caller then
  // completes the request as cancelled itself. Passing an empty function clears it.
  bool SetCancelRoutine(std::function<void()> routine);
  void Cancel();
  bool IsPending() const;

 private:
  friend struct CIoAccess;
  EKind m_kind = EKind::Read;
  BYTE* m_readBuffer = nullptr;
  const BYTE* m_writeData = nullptr;
  DWORD m_length = 0;
  DWORD m_writeLength = 0;
  DWORD m_ioControlCode = 0;
  uint64_t m_offset = 0;
  DispatcherThreadId m_issuer = 0;
  LPOVERLAPPED m_overlapped = nullptr;
  bool m_synchronous = false;  // issued on a handle without FILE_FLAG_OVERLAPPED
  std::shared_ptr<CEventObject> m_userEvent;  // the OVERLAPPED's event, or an internal one
  std::shared_ptr<CEventObject> m_fileEvent;  // signalled on completion (waits on the file)
  mutable std::mutex m_lock;
  bool m_completed = false;
  bool m_cancelled = false;
  DWORD m_error = ERROR_SUCCESS;
  DWORD m_bytes = 0;
  std::function<void()> m_cancelRoutine;
};

// What an opened path is: one per CreateFile.
class CFileTarget {
 public:
  virtual ~CFileTarget() = default;
  virtual void Read(const std::shared_ptr<CIoRequest>& request) = 0;
  virtual void Write(const std::shared_ptr<CIoRequest>& request) = 0;
  virtual void DeviceControl(const std::shared_ptr<CIoRequest>& request) {
    request->Complete(ERROR_INVALID_FUNCTION, 0);
  }
  // The last handle was closed; pending requests have been cancelled.
  virtual void Close() {}
  // Device-change notices registered for a handle refer to this identity (nullptr: none).
  virtual const void* DeviceIdentity() const { return nullptr; }
};

// Opens `path` (already known to be in the namespace) for the given access and sharing. Returns
// ERROR_SUCCESS and the target, or a Win32 error code.
using FileOpener = std::function<DWORD(const std::string& path, DWORD access, DWORD share,
                                       std::shared_ptr<CFileTarget>* target)>;

// Routes every path that starts with `prefix` (compared without regard to case) to `opener`.
void RegisterDeviceNamespace(const std::string& prefix, FileOpener opener);

// The target behind a file handle (device-change registration for handles), or nullptr.
std::shared_ptr<CFileTarget> FileTargetOf(HANDLE file);

// Failure knob (tests): the next CancelIo on `file` that finds a pending request of its caller
// meets that request completing just as it is cancelled: it ends successfully, a read with
// `readData` in the caller's buffer (cut to the read's length), a write with all its bytes; the
// cancel then finds it done. The target still takes its request back. False when `file` is no
// open file.
bool CompleteNextCancelledRequest(HANDLE file, std::vector<BYTE> readData);

// ReadFile calls made on a handle so far, failed ones included (0 for a handle that is not an
// open file): what a reader thread costs the device over a stretch of machine time.
uint64_t ReadsIssued(HANDLE file);

// The host path of a Win32 path for an ordinary file: backslashes become slashes and a drive
// path "X:\..." lives under the state folder's "drive_x".
std::string HostPathOf(const std::string& win32Path);

}  // namespace platform::win32
