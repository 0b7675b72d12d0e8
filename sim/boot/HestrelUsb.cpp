// Hestrel's actions on a USB device's node (the kernel's side; the program is in Hestrel.cpp).
#include <wdm.h>

#include <memory>
#include <string>

#include "platform/usb/Usb.h"

namespace sim {

std::string UsbNodeInstancePath(platform::usb::CUsbPort& port) {
  auto node = port.Node();
  return node ? node->InstancePath() : std::string();
}

_DEVICE_OBJECT* UsbPdo(platform::usb::CUsbPort& port) { return port.Pdo(); }

bool RemoveUsbNode(platform::usb::CUsbPort& port) { return NT_SUCCESS(port.RemoveNode()); }

bool RestartUsbNode(platform::usb::CUsbPort& port) { return NT_SUCCESS(port.RestartNode()); }

}  // namespace sim
