// The machine the device-layer tests run on: the controllers the match rule and the text
// replies need, written as a machine description before the machine boots.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/base/StateFolder.h"
#include "platform/hidclass/HidClass.h"
#include "sim/machine/Machine.h"
#include "touchcore/HidTouch.h"

namespace touchtest {

// The USB controllers run the driver, which reports every one of them with its own attributes
// (0x3F7A/0xC000 in its default hybrid mode); the product ids the match rule tells apart are
// HID devices of their own, with the vendor collection of a controller behind a mouse.
inline const char* kMachine = R"(
[controller resistive]
bus = usb
kind = resistive
vid = 0x3F7A
pid = 0x0001
product = Resistive Panel
model = TR4000U
type = Resistive
version = 4.12

[controller pcap]
bus = usb
kind = pcap
vid = 0x3F7A
pid = 0xC001
product = PCAP Panel
model = TP7100U
type = PCAP
version = 2.05

[controller panel72]
bus = usb
kind = resistive
vid = 0x3F7A
pid = 0x7201
product = Panel 7201
version = AB

[controller a123]
bus = usb
kind = pcap
vid = 0x3F7A
pid = 0xA123
product = Panel A123

[hid match0001]
vid = 0x3F7A
pid = 0x0001
product = Match 0001
descriptor = 05 01 09 02 A1 01 85 01 09 01 A1 00 05 09 19 01 29 03 15 00 25 01 95 03 75 01 81 02 95 01 75 05 81 03 05 01 09 30 09 31 15 00 26 FF 7F 75 10 95 02 81 02 C0 C0 06 00 FF 09 01 A1 01 85 03 09 01 15 00 26 FF 00 75 08 95 3F 81 02 09 01 95 3F 91 02 C0

[hid match7201]
vid = 0x3F7A
pid = 0x7201
product = Match 7201
descriptor = 05 01 09 02 A1 01 85 01 09 01 A1 00 05 09 19 01 29 03 15 00 25 01 95 03 75 01 81 02 95 01 75 05 81 03 05 01 09 30 09 31 15 00 26 FF 7F 75 10 95 02 81 02 C0 C0 06 00 FF 09 01 A1 01 85 03 09 01 15 00 26 FF 00 75 08 95 3F 81 02 09 01 95 3F 91 02 C0

[hid match72fd]
vid = 0x3F7A
pid = 0x72FD
product = Virtual Panel
descriptor = 05 01 09 02 A1 01 85 01 09 01 A1 00 05 09 19 01 29 03 15 00 25 01 95 03 75 01 81 02 95 01 75 05 81 03 05 01 09 30 09 31 15 00 26 FF 7F 75 10 95 02 81 02 C0 C0 06 00 FF 09 01 A1 01 85 03 09 01 15 00 26 FF 00 75 08 95 3F 81 02 09 01 95 3F 91 02 C0

[hid matcha123]
vid = 0x3F7A
pid = 0xA123
product = Match A123
descriptor = 05 01 09 02 A1 01 85 01 09 01 A1 00 05 09 19 01 29 03 15 00 25 01 95 03 75 01 81 02 95 01 75 05 81 03 05 01 09 30 09 31 15 00 26 FF 7F 75 10 95 02 81 02 C0 C0 06 00 FF 09 01 A1 01 85 03 09 01 15 00 26 FF 00 75 08 95 3F 81 02 09 01 95 3F 91 02 C0

[hid mouse]
vid = 0x2C4D
pid = 0x0107
product = Mouse
device = mouse
)";

// The report descriptor of the match devices: a mouse (id 1) and a controller's vendor
// collection (id 3, 63 bytes in and out).
inline const std::vector<uint8_t> kVendorDeviceDescriptor = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29,
    0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x03,
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xFF, 0x7F, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02,
    0xC0, 0xC0, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF,
    0x00, 0x75, 0x08, 0x95, 0x3F, 0x81, 0x02, 0x09, 0x01, 0x95, 0x3F, 0x91, 0x02, 0xC0,
};

// A HID device with the descriptor above, of the maker's vendor id, served by `backend`: its
// second top-level collection is the vendor one (report id 3, 63 bytes each way).
inline std::shared_ptr<platform::hid::CHidDevice> CreateVendorDevice(
    USHORT productId, const std::u16string& product, std::shared_ptr<platform::hid::CHidDeviceBackend> backend) {
  platform::hid::CHidDeviceConfig config;
  config.VendorID = 0x3F7A;
  config.ProductID = productId;
  config.Product = product;
  config.ReportDescriptor = kVendorDeviceDescriptor;
  return platform::hid::CHidDevice::Create(config, std::move(backend));
}

// Boots the test machine once per process, before any test touches the platform.
class CTouchMachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto ini = platform::StateFolder() / "touch-machine.ini";
    std::ofstream(ini) << kMachine;
    ::setenv("TOUCHSIM_MACHINE", ini.c_str(), 1);
    sim::CEmulatedMachine::Get();
  }
};

// Every test executable that includes this header runs on this machine (registered once).
inline auto* const g_touchMachineEnvironmentRegistration = ::testing::AddGlobalTestEnvironment(new CTouchMachineEnvironment);

inline std::shared_ptr<sim::CEmulatedController> Controller(const std::string& name) {
  return sim::CEmulatedMachine::Get().FindController(name);
}

// The vendor collection of a controller, as the enumeration finds it.
inline TOUCH_DEVICE_DESC DescOf(const std::string& name) {
  TOUCH_DEVICE_DESC desc{};
  std::snprintf(desc.szDevicePath, sizeof desc.szDevicePath, "%s", Controller(name)->VendorCollectionPath().c_str());
  desc.nInputLength = 64;
  desc.nOutputLength = 64;
  return desc;
}

}  // namespace touchtest
