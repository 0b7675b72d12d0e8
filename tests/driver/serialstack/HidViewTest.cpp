// The user-side view of what the HID class made of a device stack, for the kernel-side tests.
#include <string>
#include <vector>

#include "platform/hidclass/HidClass.h"
#include "platform/hidclass/MinidriverStack.h"

struct _DEVICE_OBJECT;

namespace dromektest {

std::vector<std::string> HidPathsOf(_DEVICE_OBJECT* pdo) {
  auto device = pdo ? platform::hid::HidDeviceOfStack(pdo) : nullptr;
  return device ? device->InterfacePaths() : std::vector<std::string>{};
}

bool HidIdsOf(_DEVICE_OBJECT* pdo, uint16_t* vendorId, uint16_t* productId) {
  auto device = pdo ? platform::hid::HidDeviceOfStack(pdo) : nullptr;
  if (!device) return false;
  *vendorId = device->Config().VendorID;
  *productId = device->Config().ProductID;
  return true;
}

}  // namespace dromektest
