// The user side of the class driver over minidrivers: the CHidDevice of a started minidriver
// device, whose backend passes user mode's requests to the minidriver.
#include <algorithm>

#include "platform/hidclass/HidClass.h"
#include "platform/hidclass/MinidriverLink.h"
#include "platform/hidclass/MinidriverStack.h"

namespace platform::hid {
namespace {

// Adapter from the backend interface of CHidDevice to the kernel side's port. Results, completions
// and owner keys pass through unchanged.
class CPortBackend : public CHidDeviceBackend {
 public:
  explicit CPortBackend(std::shared_ptr<link::IMinidriverPort> port) : m_port(std::move(port)) {}

  void WriteReport(const std::vector<uint8_t>& report, std::function<void(DWORD)> done) override {
    // No owner here: the request then reaches the minidriver without a file object.
    m_port->Write(nullptr, report, std::move(done));
  }
  void WriteReportFrom(const void* owner, const std::vector<uint8_t>& report,
                       std::function<void(DWORD)> done) override {
    m_port->Write(owner, report, std::move(done));
  }
  DWORD GetFeature(uint8_t* buffer, size_t length) override { return m_port->Feature(true, buffer, length); }
  DWORD SetFeature(const uint8_t* buffer, size_t length) override {
    // Feature takes one non-const pointer for both directions, so the cast is needed for set. The
    // port reads the report id from buffer[0], so the buffer must not be empty; CheckFeature
    // ensures that for the HidD calls.
    return m_port->Feature(false, const_cast<uint8_t*>(buffer), length);
  }
  void DeviceControl(const void* owner, DWORD code, const void* input, DWORD inputLength, DWORD outputLength,
                     std::function<void(DWORD, const std::vector<uint8_t>&)> done) override {
    m_port->Control(owner, code, input, inputLength, outputLength, std::move(done));
  }
  void HandleClosed(const void* owner) override { m_port->HandleClosed(owner); }

 private:
  // Closes a reference cycle: the port holds the class device, which leads back to this backend.
  // CMinidriverDevice::Stopped breaks it by dropping its class device.
  std::shared_ptr<link::IMinidriverPort> m_port;
};

// What the kernel side holds for a started device: it turns completed reads into input reports of
// the right collection.
class CClassDevice : public link::IClassDevice {
 public:
  explicit CClassDevice(std::shared_ptr<CHidDevice> device) : m_device(std::move(device)) {}

  // The kernel side sizes its read buffers by this at start, raising its default when a report is
  // longer. Without collections the result is 0 and the default stands.
  size_t MaxInputReportLength() const override {
    size_t longest = 0;
    for (const auto& collection : m_device->Descriptor().Collections)
      longest = std::max<size_t>(longest, collection.InputReportByteLength);
    return longest;
  }

  void DeliverRead(const uint8_t* buffer, size_t information) override {
    // Must come first: an empty read has no id byte to look at.
    if (information == 0) return;
    const CReportDescriptorInfo& descriptor = m_device->Descriptor();
    // Minidrivers may give the whole buffer's length: the report is as long as its id declares.
    const UCHAR id = descriptor.ReportIdsUsed ? buffer[0] : 0;
    const int index = descriptor.CollectionForInputReport(id);
    // A report whose id belongs to no collection is dropped silently.
    if (index < 0) return;
    const CHidReport* report =
        descriptor.Collections[static_cast<size_t>(index)].FindReport(EHidReportKind::Input, id);
    if (!report) return;
    // ByteLength counts an id byte even when the device uses no ids, but the minidriver's buffer
    // then has none. With ByteLength 9 and a 64-byte read, 8 bytes are delivered without ids and 9
    // with them. A read shorter than declared keeps its own length.
    const size_t declared = descriptor.ReportIdsUsed ? report->ByteLength : report->ByteLength - 1u;
    m_device->DeliverInputReport(buffer, std::min(information, declared));
  }

  void Remove() override { m_device->Remove(); }

  const std::shared_ptr<CHidDevice>& Device() const { return m_device; }

 private:
  std::shared_ptr<CHidDevice> m_device;
};

}  // namespace

namespace link {

std::shared_ptr<IClassDevice> CreateClassDevice(const CMinidriverIdentity& identity,
                                                std::shared_ptr<IMinidriverPort> port) {
  CHidDeviceConfig config;
  config.VendorID = identity.VendorID;
  config.ProductID = identity.ProductID;
  config.VersionNumber = identity.VersionNumber;
  config.Product = identity.Product;
  config.Manufacturer = identity.Manufacturer;
  config.SerialNumber = identity.SerialNumber;
  config.ReportDescriptor = identity.ReportDescriptor;
  config.InstanceNumber = identity.InstanceNumber;
  config.PathDevicePart = identity.PathDevicePart;
  config.PathInstancePrefix = identity.PathInstancePrefix;
  auto device = CHidDevice::Create(config, std::make_shared<CPortBackend>(std::move(port)));
  // The minidriver's start then fails with STATUS_DEVICE_DATA_ERROR.
  if (!device) return nullptr;
  return std::make_shared<CClassDevice>(std::move(device));
}

uint32_t NewInstanceNumber() { return NewHidInstanceNumber(); }

}  // namespace link

// The stack's table knows only the interface, so the cast recovers the class that holds the
// CHidDevice. A stack that is unknown or no longer active gives nullptr, which passes through the
// cast.
std::shared_ptr<CHidDevice> HidDeviceOfStack(_DEVICE_OBJECT* device) {
  auto found = std::dynamic_pointer_cast<CClassDevice>(link::ClassDeviceOfStack(device));
  return found ? found->Device() : nullptr;
}

}  // namespace platform::hid
