#include "platform/win32/UserHandles.h"

#include "platform/win32/Sync.h"

namespace platform::win32 {

std::shared_ptr<CDispatcherObject> ResolveUserEventHandle(HANDLE handle) {
  const DWORD saved = ::GetLastError();
  // A value that was a handle once and has been closed is a use after close: the verifier stops,
  // as for any other use of it.
  auto event = std::dynamic_pointer_cast<CEvent>(ReferenceHandle(handle));
  ::SetLastError(saved);
  if (!event) return nullptr;
  return std::shared_ptr<CDispatcherObject>(event, static_cast<CEventObject*>(event.get()));
}

}  // namespace platform::win32
