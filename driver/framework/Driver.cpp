/*
 * Ties the I/O manager's C entry points to the framework's C++ objects. FrameworkDriverEntry
 * creates the driver instance, stores its pointer in a driver object extension and runs Init,
 * which installs the routines and registers with the HID class driver. AddDevice later builds a
 * CDevice and stores its pointer in the mini-device extension. A request then goes from
 * DriverDispatch through the device object's driver to the virtual GetDevice, and on to that
 * device's DispatchIrp; if either pointer is null, the request is failed on the spot.
 */
#include "driver/framework/Driver.h"

const GUID GUID_DEVINTERFACE_HID = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

namespace {

// Identifies the framework's driver object extension, which holds the driver's CDriver.
const int kDriverExtensionId = 0;

// The key is the constant's address, not its value; the cast only satisfies the PVOID parameter.
PVOID ExtensionId() { return const_cast<int*>(&kDriverExtensionId); }

// Returns the slot rather than the driver, so callers can also clear it. Null means there is no
// driver object or the extension has not been allocated yet.
CDriver** DriverSlot(PDRIVER_OBJECT DriverObject) {
  return DriverObject ? static_cast<CDriver**>(IoGetDriverObjectExtension(DriverObject, ExtensionId())) : nullptr;
}

// Frees what FrameworkDriverEntry made, in reverse.
VOID DestroyDriver(CDriverGlobals& globals, CDriver* driver) {
  // Cleared first, so that GetDriver returns null instead of a freed driver. The extension itself
  // belongs to the driver object and is not freed here.
  if (CDriver** slot = DriverSlot(driver->DriverObject)) *slot = nullptr;
  if (driver->m_RegPath.Buffer) globals.FreePool(driver->m_RegPath.Buffer);
  driver->m_RegPath = UNICODE_STRING{};
  globals.g_Driver = nullptr;
  globals.Delete(driver);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CDriver

NTSTATUS CDriver::Init() {
  if (!DriverObject) return STATUS_UNSUCCESSFUL;
  static const UCHAR kMajors[] = {IRP_MJ_CREATE,         IRP_MJ_CLOSE,          IRP_MJ_READ,
                                  IRP_MJ_WRITE,          IRP_MJ_DEVICE_CONTROL, IRP_MJ_INTERNAL_DEVICE_CONTROL,
                                  IRP_MJ_CLEANUP,        IRP_MJ_POWER,          IRP_MJ_SYSTEM_CONTROL,
                                  IRP_MJ_PNP};
  // Majors outside the list keep the I/O manager's default handler, which fails the request.
  for (UCHAR major : kMajors) DriverObject->MajorFunction[major] = DriverDispatch;
  DriverObject->DriverUnload = m_Globals.UnloadRoutine() ? m_Globals.UnloadRoutine() : FrameworkUnloadDriver;
  DriverObject->DriverExtension->AddDevice = DriverAddDevice;
  return STATUS_SUCCESS;
}

NTSTATUS CDriver::AddDevice(PDRIVER_OBJECT, PDEVICE_OBJECT) { return STATUS_UNSUCCESSFUL; }

CDevice* CDriver::GetDevice(PDEVICE_OBJECT DeviceObject) {
  if (!DeviceObject || !DeviceObject->DeviceExtension) return nullptr;
  return *static_cast<CDevice**>(DeviceObject->DeviceExtension);
}

// ---------------------------------------------------------------------------------------------
// CMiniDriver

NTSTATUS CMiniDriver::Init() {
  // Must come first: HidRegisterMinidriver saves the routines found in the driver object and puts
  // the class driver's own in their place.
  NTSTATUS status = CDriver::Init();
  if (!NT_SUCCESS(status)) return status;
  HID_MINIDRIVER_REGISTRATION registration;
  RtlZeroMemory(&registration, sizeof(registration));
  registration.Revision = HID_REVISION;
  registration.DriverObject = DriverObject;
  // Borrowed from DriverEntry's argument, which is valid only during that call; Init runs inside
  // it.
  registration.RegistryPath = m_pEntryRegistryPath;
  // Room for one pointer only: the CDevice is a separate allocation.
  registration.DeviceExtensionSize = sizeof(CDevice*);
  registration.DevicesArePolled = FALSE;
  status = HidRegisterMinidriver(&registration);
  FW_TRACE(m_Globals, DBG_STARTUP, "HidRegisterMinidriver 0x%X\n", static_cast<ULONG>(status));
  return status;
}

CDevice* CMiniDriver::GetDevice(PDEVICE_OBJECT DeviceObject) {
  if (!DeviceObject || !DeviceObject->DeviceExtension) return nullptr;
  auto* extension = static_cast<PHID_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);
  if (!extension->MiniDeviceExtension) return nullptr;
  return *static_cast<CDevice**>(extension->MiniDeviceExtension);
}

NTSTATUS CMiniDriver::AddDevice(PDRIVER_OBJECT, PDEVICE_OBJECT DeviceObject) {
  auto* extension = static_cast<PHID_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);
  if (!extension || !extension->MiniDeviceExtension) return STATUS_UNSUCCESSFUL;
  auto** slot = static_cast<CDevice**>(extension->MiniDeviceExtension);
  CDevice* device = CreateDevice(DeviceObject, extension->PhysicalDeviceObject);
  if (!device) {
    FW_TRACE(m_Globals, DBG_OBJECT, "AddDevice: no device\n");
    return STATUS_UNSUCCESSFUL;
  }
  // A constructor cannot return a status, so a device that lacks a resource is detected here,
  // before its pointer is published in the slot.
  const NTSTATUS constructed = device->ConstructionStatus();
  if (!NT_SUCCESS(constructed)) {
    // Nothing has started: the device goes before anything can reach it.
    FW_TRACE(m_Globals, DBG_OBJECT, "AddDevice: device incomplete 0x%X\n", static_cast<ULONG>(constructed));
    m_Globals.Delete(device);
    return constructed;
  }
  *slot = device;
  device->SetDeviceSlot(slot);
  device->SetLowerDO(extension->NextDeviceObject);
  // Copies only the UNICODE_STRING structure; the characters stay in the driver's buffer, which
  // must outlive the device.
  device->SetRegistryPath(m_RegPath);
  // Read again for each added device, so a changed level takes effect without reloading the
  // driver.
  QueryDebugLevel(m_Globals);
  device->RegisterWmi();
  // Done once the slot and lower device are set, because clearing this flag lets the device object
  // be opened.
  DeviceObject->Flags &= ~DO_DEVICE_INITIALIZING;
  DeviceObject->Flags |= DO_POWER_PAGABLE;
  // The interface stays disabled until it is enabled separately. A failure is only traced, and the
  // device is still added.
  const NTSTATUS status = IoRegisterDeviceInterface(extension->PhysicalDeviceObject, &DeviceInterfaceClass(), nullptr,
                                                    device->InterfaceName());
  if (!NT_SUCCESS(status))
    FW_TRACE(m_Globals, DBG_OBJECT, "IoRegisterDeviceInterface failed 0x%X\n", static_cast<ULONG>(status));
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Driver routines

NTSTATUS FrameworkDriverEntry(CDriverGlobals& globals, PCREATE_DRIVER_INSTANCE create, PDRIVER_OBJECT DriverObject,
                              PUNICODE_STRING RegistryPath) {
  // Read first, so that what DriverEntry does is traced as configured.
  QueryDebugLevel(globals);
  CMiniDriver* driver = create ? create(globals) : nullptr;
  if (!driver) return STATUS_UNSUCCESSFUL;
  globals.g_Driver = driver;
  driver->DriverObject = DriverObject;

  // Takes the larger length so the copy is not cut short: Length 100 with MaximumLength 102 gives
  // 102, and Length 100 with MaximumLength 0 gives 100.
  const USHORT maximum = RegistryPath->MaximumLength > RegistryPath->Length ? RegistryPath->MaximumLength
                                                                            : RegistryPath->Length;
  // An empty path still allocates one WCHAR, so a null buffer can only mean that the allocation
  // failed.
  driver->m_RegPath.Buffer = static_cast<PWSTR>(globals.AllocatePool(maximum ? maximum : sizeof(WCHAR), PagedPool));
  if (!driver->m_RegPath.Buffer) {
    DestroyDriver(globals, driver);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  driver->m_RegPath.MaximumLength = maximum;
  driver->m_RegPath.Length = 0;
  RtlCopyUnicodeString(&driver->m_RegPath, RegistryPath);

  // An existing extension is reused, since allocating a second one under the same identifier
  // fails.
  PVOID extension = IoGetDriverObjectExtension(DriverObject, ExtensionId());
  if (!extension &&
      !NT_SUCCESS(IoAllocateDriverObjectExtension(DriverObject, ExtensionId(), sizeof(CDriver*), &extension))) {
    DestroyDriver(globals, driver);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *static_cast<CDriver**>(extension) = driver;
  driver->m_pEntryRegistryPath = RegistryPath;

  FW_TRACE(globals, DBG_HOOK, " Initial Beep! \n");
  globals.m_Beep.InitialBeep();

  const NTSTATUS status = driver->Init();
  // Unload is not called after a failed DriverEntry, so everything is undone here.
  if (!NT_SUCCESS(status)) {
    FW_TRACE(globals, DBG_STARTUP, "DriverEntry failed 0x%X\n", static_cast<ULONG>(status));
    globals.m_Beep.CloseBeep();
    DestroyDriver(globals, driver);
  }
  return status;
}

VOID FrameworkUnloadDriver(PDRIVER_OBJECT DriverObject) {
  CDriver* driver = GetDriver(DriverObject);
  if (!driver) return;
  // Taken before DestroyDriver frees the driver; the globals are a separate object and remain
  // usable.
  CDriverGlobals& globals = driver->Globals();
  FW_TRACE(globals, DBG_HOOK, " Close Beep! \n");
  globals.m_Beep.CloseBeep();
  DestroyDriver(globals, driver);
}

NTSTATUS DriverAddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT DeviceObject) {
  CDriver* driver = GetDriver(DriverObject);
  return driver ? driver->AddDevice(DriverObject, DeviceObject) : STATUS_UNSUCCESSFUL;
}

NTSTATUS DriverDispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (CDevice* device = GetDevice(DeviceObject)) return device->DispatchIrp(Irp);
  // The power manager may hold back the next power request until this call, which must precede
  // completion.
  if (IoGetCurrentIrpStackLocation(Irp)->MajorFunction == IRP_MJ_POWER) PoStartNextPowerIrp(Irp);
  Irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  // Returns the constant because the request may already be freed once completed.
  return STATUS_UNSUCCESSFUL;
}

CDriver* GetDriver(PDRIVER_OBJECT DriverObject) {
  CDriver** slot = DriverSlot(DriverObject);
  return slot ? *slot : nullptr;
}

CDevice* GetDevice(PDEVICE_OBJECT DeviceObject) {
  CDriver* driver = DeviceObject ? GetDriver(DeviceObject->DriverObject) : nullptr;
  // The virtual call picks the extension layout: CDriver reads the pointer directly, CMiniDriver
  // goes through the HID extension.
  return driver ? driver->GetDevice(DeviceObject) : nullptr;
}

PUNICODE_STRING GetRegistryPath(PDRIVER_OBJECT DriverObject) {
  CDriver* driver = GetDriver(DriverObject);
  return driver ? &driver->m_RegPath : nullptr;
}

VOID QueryDebugLevel(CDriverGlobals& globals) {
  ULONG level = 0;
  RTL_QUERY_REGISTRY_TABLE table[2];
  // The zeroed second entry ends the table.
  RtlZeroMemory(table, sizeof(table));
  // Direct mode stores the value straight into EntryContext, with no query routine.
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK;
  table[0].Name = const_cast<PWSTR>(u"DebugLevel");
  table[0].EntryContext = &level;
  // A value of another type is refused rather than written over the ULONG.
  table[0].DefaultType = (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) | REG_NONE;

  const NTSTATUS status = QueryRegistryValues(RTL_REGISTRY_SERVICES, globals.ServiceName(), table);
  // A failed query sets the mask to 0, replacing one read earlier.
  globals.SetDebugLevel(NT_SUCCESS(status) ? level : 0);
  FW_TRACE(globals, DBG_OBJECT, "DebugLevel 0x%X\n", globals.DebugLevel());
}
