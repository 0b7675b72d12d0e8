// The machine the device-layer tests run on: the controllers the match rule and the text
// replies need, written as a machine description before the machine boots.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/base/Clock.h"
#include "platform/base/StateFolder.h"
#include "sim/machine/Machine.h"
#include "touchcore/HidTouch.h"

namespace touchtest {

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

[controller virtual]
bus = usb
kind = resistive
vid = 0x3F7A
pid = 0x72FD
product = Virtual Panel
version = ABCDE

[controller a123]
bus = usb
kind = pcap
vid = 0x3F7A
pid = 0xA123
product = Panel A123

[hid mouse]
vid = 0x2C4D
pid = 0x0107
product = Mouse
device = mouse
)";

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

inline std::shared_ptr<sim::CEmulatedController> Controller(const std::string& name) {
  return sim::CEmulatedMachine::Get().FindController(name);
}

// The vendor collection of a controller, as the enumeration finds it.
inline TOUCH_DEVICE_DESC DescOf(const std::string& name) {
  TOUCH_DEVICE_DESC desc{};
  auto paths = Controller(name)->HidDevice()->InterfacePaths();
  std::snprintf(desc.szDevicePath, sizeof desc.szDevicePath, "%s", paths.at(1).c_str());
  desc.nInputLength = 64;
  desc.nOutputLength = 64;
  return desc;
}

}  // namespace touchtest
