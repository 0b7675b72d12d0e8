// The user-side view of what the HID class made of a device stack, for the kernel-side tests:
// its interfaces and identity, the report descriptor it was given, and requests the class sends
// down as it does for user mode (output reports, the input-mode feature).
#include <algorithm>
#include <future>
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

std::vector<uint8_t> HidReportDescriptorOf(_DEVICE_OBJECT* pdo) {
  auto device = pdo ? platform::hid::HidDeviceOfStack(pdo) : nullptr;
  return device ? device->Config().ReportDescriptor : std::vector<uint8_t>{};
}

bool WriteOutputReport(_DEVICE_OBJECT* pdo, const std::vector<uint8_t>& bytes) {
  auto device = pdo ? platform::hid::HidDeviceOfStack(pdo) : nullptr;
  if (!device) return false;
  std::vector<uint8_t> report(64, 0);
  std::copy(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), report.size()), report.begin());
  std::promise<DWORD> written;
  device->Backend().WriteReport(report, [&](DWORD error) { written.set_value(error); });
  return written.get_future().get() == ERROR_SUCCESS;
}

bool SetInputMode(_DEVICE_OBJECT* pdo, uint8_t mode) {
  auto device = pdo ? platform::hid::HidDeviceOfStack(pdo) : nullptr;
  if (!device) return false;
  const uint8_t feature[3] = {5, mode, 0};
  return device->Backend().SetFeature(feature, sizeof(feature)) == ERROR_SUCCESS;
}

}  // namespace dromektest
