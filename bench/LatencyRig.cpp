#include "bench/LatencyRig.h"

#include <memory>

#include "platform/hidclass/MinidriverStack.h"
#include "platform/kernel/Kernel.h"
#include "platform/usb/Usb.h"
#include "platform/win32/RegistryStore.h"
#include "sim/usb/UsbTouchController.h"

namespace latency {
namespace {

struct CRig {
  std::shared_ptr<sim::CUsbTouchController> controller;
  std::shared_ptr<platform::usb::CUsbPort> port;
};

CRig& Rig() {
  static auto* rig = new CRig;  // lives to the end of the process, as the machine does
  return *rig;
}

}  // namespace

void* StartRig(std::string* error) {
  platform::hid::InstallHidClassDriver();
  platform::registry::CRegistryStore::Machine().CreateKey(platform::kernel::ServiceKeyPath("ravlin"));
  CRig& rig = Rig();
  rig.controller = std::make_shared<sim::CUsbTouchController>(sim::CControllerIdentity::Pcap());
  rig.port = rig.controller->Plug("ravlin");
  if (!rig.port || !NT_SUCCESS(rig.port->PlugStatus())) {
    *error = "the driver did not start";
    return nullptr;
  }
  return rig.port->Pdo();
}

bool SendTouch(uint16_t x, uint16_t y, bool touching) {
  return Rig().controller && Rig().controller->SendPoint(x, y, touching, 0, 6, 0x41);
}

}  // namespace latency
