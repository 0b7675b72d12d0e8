// The machine's present device interfaces (what SetupDi enumerates) and the device-change
// notices of RegisterDeviceNotification. Device stand-ins (the HID class driver, COM ports, ...)
// add their interfaces here when a device arrives and remove them when it goes.
#pragma once

#include <string>
#include <vector>

#include "win32/wintypes.h"

namespace platform::devices {

struct CDeviceInterface {
  GUID ClassGuid{};
  std::string Path;            // the interface's device path (what CreateFile opens)
  DWORD DevInst = 0;           // the device node
  const void* Identity = nullptr;  // the device behind opened handles (handle notices)
};

// Lists the interface and announces its arrival to the interface-class registrations.
void AddInterface(const CDeviceInterface& interface);
// Unlists the interface and announces its removal to the interface-class registrations and to
// the handle registrations of files opened on it.
void RemoveInterface(const std::string& path);
std::vector<CDeviceInterface> PresentInterfaces(const GUID& classGuid);
DWORD NewDevInst();

// Waits until every device-change notice raised so far has been delivered or timed out.
void FlushDeviceNotices();

}  // namespace platform::devices

namespace platform::devices {

// Interfaces that kernel drivers registered and enabled (IoRegisterDeviceInterface), as user
// mode sees them: the path "\\?\<instance path with '#'>#{guid}" and the device's instance path.
struct CKernelInterfaceView {
  std::string Path;
  std::string InstancePath;
};
std::vector<CKernelInterfaceView> EnabledKernelInterfaces(const GUID& classGuid);

// Restarts a device node (what a property-change class installer call does). The bus that owns
// the node installs the handler; without one, or for a node it does not know, the call fails.
using NodeRestartHandler = bool (*)(const std::string& instancePath);
void SetNodeRestartHandler(NodeRestartHandler handler);
bool RestartNode(const std::string& instancePath);

}  // namespace platform::devices
