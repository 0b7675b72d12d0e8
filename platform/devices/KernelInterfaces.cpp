// The kernel's device interfaces seen from user mode, and device-node restarts.
#include <atomic>

#include "platform/devices/DeviceInterfaces.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelInternal.h"

namespace platform::devices {
namespace {
std::atomic<NodeRestartHandler> g_restart{nullptr};
}

std::vector<CKernelInterfaceView> EnabledKernelInterfaces(const GUID& classGuid) {
  std::vector<CKernelInterfaceView> out;
  for (const auto& entry : kernel::DeviceInterfaces()) {
    if (!entry.Enabled || !(entry.ClassGuid == classGuid)) continue;
    std::string link = kernel::Narrow(entry.SymbolicLink);
    // "\??\X" in the kernel's namespace is "\\?\X" in user mode.
    if (link.rfind("\\??\\", 0) == 0) link = "\\\\?\\" + link.substr(4);
    out.push_back({link, entry.InstancePath});
  }
  return out;
}

void SetNodeRestartHandler(NodeRestartHandler handler) { g_restart.store(handler); }

bool RestartNode(const std::string& instancePath) {
  const NodeRestartHandler handler = g_restart.load();
  return handler && handler(instancePath);
}

}  // namespace platform::devices
