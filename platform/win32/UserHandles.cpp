#include "platform/win32/UserHandles.h"

#include "platform/win32/Sync.h"

namespace platform::win32 {

std::shared_ptr<CDispatcherObject> ResolveUserEventHandle(HANDLE handle) {
  // A value that names no open event (never handed out, or closed since) fails the driver's
  // request; it does not stop the machine, as the platform's object manager does not.
  auto event = std::dynamic_pointer_cast<CEvent>(PeekHandle(handle));
  if (!event) return nullptr;
  return std::shared_ptr<CDispatcherObject>(event, static_cast<CEventObject*>(event.get()));
}

}  // namespace platform::win32
