// Handles that user mode hands to drivers. A driver that gets an event handle from user mode (as
// a device-control input, or inside a packet) references it with ObReferenceObjectByHandle; the
// kernel stand-in asks this resolver for the event behind it, so that the driver's KeSetEvent
// sets the very event the program waits on. The HID class driver stand-in installs it with
// platform::kernel::SetUserHandleResolver.
#pragma once

#include <memory>

#include "platform/base/Dispatcher.h"
#include "win32/wintypes.h"

namespace platform::win32 {

// The event object behind an event handle of this process, or nullptr when the value names no
// open handle or a handle of another kind. The caller's last-error value is left as it was.
std::shared_ptr<CDispatcherObject> ResolveUserEventHandle(HANDLE handle);

}  // namespace platform::win32
