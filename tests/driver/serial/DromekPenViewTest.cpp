// The kernel-side view of the default machine's serial pen devices, for the user-mode tests in
// this folder (which cannot include the kernel headers).
#include <wdm.h>

#include <chrono>
#include <string>
#include <thread>

#include "driver/framework/Driver.h"
#include "driver/serial/C232MiniPen.h"
#include "platform/kernel/Kernel.h"
#include "platform/serial/Lanvex.h"

namespace dromektest {

namespace {

C232MiniPen* PenOnPort(const std::string& portName) {
  PDEVICE_OBJECT pdo = platform::serial::LanvexDeviceOf(portName);
  auto* node = pdo ? platform::kernel::CDeviceNode::Of(pdo) : nullptr;
  return node && node->Top() ? static_cast<C232MiniPen*>(::GetDevice(node->Top())) : nullptr;
}

}  // namespace

bool IdentificationDone(const std::string& portName) {
  for (int i = 0; i < 20000; ++i) {
    C232MiniPen* pen = PenOnPort(portName);
    if (pen && pen->m_bEEPROMOk.load() && !pen->m_EEPROMThread.IsRunning()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace dromektest
