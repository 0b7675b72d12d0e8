// Between the two halves of the class driver over minidrivers: the kernel side (requests to the
// minidriver, the read pump; MinidriverStack.cpp) and the user side (the CHidDevice that user mode
// opens; MinidriverDevice.cpp). Kernel and Win32 headers do not mix, so this names neither's types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _DEVICE_OBJECT;

namespace platform::hid::link {

// The kernel side of one started minidriver device, as the user side uses it. Errors are Win32
// error codes. `owner` stands for an open handle (one FILE_OBJECT per owner).
class IMinidriverPort {
 public:
  virtual ~IMinidriverPort() = default;
  virtual void Write(const void* owner, const std::vector<uint8_t>& report, std::function<void(uint32_t)> done) = 0;
  virtual uint32_t Feature(bool get, uint8_t* buffer, size_t length) = 0;
  virtual void Control(const void* owner, uint32_t code, const void* input, uint32_t inputLength,
                       uint32_t outputLength, std::function<void(uint32_t, const std::vector<uint8_t>&)> done) = 0;
  virtual void HandleClosed(const void* owner) = 0;
};

// What the class learnt from the minidriver at start.
struct CMinidriverIdentity {
  uint16_t VendorID = 0;
  uint16_t ProductID = 0;
  uint16_t VersionNumber = 0;
  std::u16string Product;
  std::u16string Manufacturer;
  std::u16string SerialNumber;
  std::vector<uint8_t> ReportDescriptor;
  uint32_t InstanceNumber = 0;
  // A device that is not on USB: its device id after the enumerator, lower case ("ryx5000"),
  // and the ParentIdPrefix of its device node; they make its interface paths.
  std::string PathDevicePart;
  std::string PathInstancePrefix;
};

// The user side of one started device.
class IClassDevice {
 public:
  virtual ~IClassDevice() = default;
  // The longest input report of the device's collections, report id byte included.
  virtual size_t MaxInputReportLength() const = 0;
  // A completed read request: routed by its report id, as long as that report is declared.
  virtual void DeliverRead(const uint8_t* buffer, size_t information) = 0;
  // The collections disappear; open handles fail from now on.
  virtual void Remove() = 0;
};

// User side: the device for a minidriver's identity, or nullptr when its descriptor is refused.
std::shared_ptr<IClassDevice> CreateClassDevice(const CMinidriverIdentity& identity,
                                                std::shared_ptr<IMinidriverPort> port);
uint32_t NewInstanceNumber();

// Kernel side: the started device of a stack (its FDO or its bus PDO), or nullptr.
std::shared_ptr<IClassDevice> ClassDeviceOfStack(_DEVICE_OBJECT* device);

}  // namespace platform::hid::link
