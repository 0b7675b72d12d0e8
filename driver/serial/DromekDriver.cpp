// The serial touch minidriver's entry: its globals and its driver class.
#include "driver/framework/Driver.h"
#include "driver/serial/C232MiniPen.h"

// Declared ahead of its body because the constructor of the globals object below takes its
// address.
VOID DromekUnLoadDriver(PDRIVER_OBJECT DriverObject);

CDriverGlobals g_DromekGlobals(DROMEK_POOL_TAG, u"dromek", DromekUnLoadDriver);

VOID DromekUnLoadDriver(PDRIVER_OBJECT DriverObject) { FrameworkUnloadDriver(DriverObject); }

namespace {

class CDromekDriver : public CMiniDriver {
 public:
  using CMiniDriver::CMiniDriver;
  // Allocates through the driver's globals, the same New that CreateDromekDriver uses for the
  // driver object itself.
  CDevice* CreateDevice(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo) override {
    return Globals().New<C232MiniPen>(fdo, pdo);
  }
  const GUID& DeviceInterfaceClass() const override { return GUID_HID_SETUP_CLASS; }
};

CMiniDriver* CreateDromekDriver(CDriverGlobals& globals) { return globals.New<CDromekDriver>(globals); }

}  // namespace

// The framework gets the factory as a function pointer, not a finished driver object.
extern "C" NTSTATUS DromekDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  return FrameworkDriverEntry(g_DromekGlobals, CreateDromekDriver, DriverObject, RegistryPath);
}
