// The handle table of the Win32 stand-in. Handle values are small and reused as on the platform
// (so the low 16 bits of a handle name it while fewer than about 16,000 are open); a freed value
// is reused only after others, so a handle used after CloseHandle mostly names nothing and stops
// the verifier.
#pragma once

#include <memory>
#include <string>

#include "platform/base/Dispatcher.h"
#include "win32/winbase.h"
#include "win32/wintypes.h"

namespace platform::win32 {

class CObject {
 public:
  virtual ~CObject() = default;
  virtual const char* TypeName() const = 0;
  // The dispatcher object to wait on, or nullptr when the object cannot be waited for.
  virtual CDispatcherObject* Waitable() { return nullptr; }
  // Called when the last handle to the object is closed (the object may live on while a wait or
  // an I/O request holds a reference).
  virtual void OnLastHandleClosed() {}

 private:
  friend HANDLE InsertHandle(std::shared_ptr<CObject> object);
  friend bool CloseHandleEntry(HANDLE handle);
  int m_handleCount = 0;  // guarded by the handle table's lock
};

HANDLE InsertHandle(std::shared_ptr<CObject> object);
// The object behind a handle, or nullptr with ERROR_INVALID_HANDLE set. A handle that was valid
// and has been closed is a verifier stop.
std::shared_ptr<CObject> ReferenceHandle(HANDLE handle);
// The object behind a handle, or nullptr; never a verifier stop and the last error is left as it
// was. For lookups on another's behalf (a driver given a user-mode handle), where a stale handle
// fails that request only.
std::shared_ptr<CObject> PeekHandle(HANDLE handle);
template <typename T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(ReferenceHandle(handle));
  if (!object) ::SetLastError(ERROR_INVALID_HANDLE);
  return object;
}
bool CloseHandleEntry(HANDLE handle);

// Named objects: one object per name in the process.
std::shared_ptr<CObject> FindNamedObject(const std::string& name);
void InsertNamedObject(const std::string& name, const std::shared_ptr<CObject>& object);

}  // namespace platform::win32
