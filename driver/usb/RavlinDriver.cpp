// The USB touch minidriver's entry: its globals and its driver class.
#include "driver/framework/Driver.h"
#include "driver/usb/RavLinPen.h"

// The null argument means that this driver supplies no unload routine of its own.
CDriverGlobals g_RavlinGlobals(RAVLIN_POOL_TAG, u"ravlin", nullptr);

namespace {

class CRavlinDriver : public CMiniDriver {
 public:
  using CMiniDriver::CMiniDriver;
  // CRavLinPen::FromDeviceObject casts without a check, so a device of an unrelated class made
  // here would break the WMI callbacks.
  CDevice* CreateDevice(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo) override {
    return Globals().New<CRavLinPen>(fdo, pdo);
  }
};

CMiniDriver* CreateRavlinDriver(CDriverGlobals& globals) { return globals.New<CRavlinDriver>(globals); }

}  // namespace

extern "C" NTSTATUS RavlinDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  return FrameworkDriverEntry(g_RavlinGlobals, CreateRavlinDriver, DriverObject, RegistryPath);
}
