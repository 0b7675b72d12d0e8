// The driver object classes and the routines the I/O manager calls. Each driver keeps its
// CDriverGlobals, derives its driver class from CMiniDriver (CreateDevice makes its pen device)
// and has a DriverEntry of its own that calls FrameworkDriverEntry.
#pragma once

#include <wdm.h>
#include <hidport.h>

#include "driver/framework/Device.h"
#include "driver/framework/DriverGlobals.h"

// {4D1E55B2-F16F-11CF-88CB-001111000030}: the HID device interface class.
extern const GUID GUID_DEVINTERFACE_HID;

class CDriver {
 public:
  explicit CDriver(CDriverGlobals& globals) : m_Globals(globals) {}
  CDriver(const CDriver&) = delete;
  CDriver& operator=(const CDriver&) = delete;

  // Points the driver object at the framework's routines.
  virtual NTSTATUS Init();
  virtual NTSTATUS AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT DeviceObject);
  // The device served by a device object: the pointer stored first in its extension.
  virtual CDevice* GetDevice(PDEVICE_OBJECT DeviceObject);
  virtual ~CDriver() = default;

  CDriverGlobals& Globals() const { return m_Globals; }

  PDRIVER_OBJECT DriverObject = nullptr;
  // A copy of the service key's path (buffer from paged pool under the driver's tag).
  UNICODE_STRING m_RegPath{};
  // The path DriverEntry was given, for the HID class registration.
  PUNICODE_STRING m_pEntryRegistryPath = nullptr;

 protected:
  CDriverGlobals& m_Globals;
};

class CMiniDriver : public CDriver {
 public:
  using CDriver::CDriver;

  // CDriver::Init, then the registration with the HID class driver.
  NTSTATUS Init() override;
  // Builds the device for a functional device object of the HID class driver.
  NTSTATUS AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT DeviceObject) override;
  // The pointer kept in the HID device extension's MiniDeviceExtension.
  CDevice* GetDevice(PDEVICE_OBJECT DeviceObject) override;

  // The driver's device for a new functional device object, allocated with the driver's
  // globals (New); null when it cannot be made.
  virtual CDevice* CreateDevice(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo) = 0;
  // The class of the device interface AddDevice registers on the PDO.
  virtual const GUID& DeviceInterfaceClass() const { return GUID_DEVINTERFACE_HID; }
};

typedef CMiniDriver* (*PCREATE_DRIVER_INSTANCE)(CDriverGlobals& globals);

// The body of a driver's DriverEntry: creates g_Driver (`create`), copies the registry path,
// starts the beep engine and returns g_Driver->Init(). A failure undoes all of it.
NTSTATUS FrameworkDriverEntry(CDriverGlobals& globals, PCREATE_DRIVER_INSTANCE create, PDRIVER_OBJECT DriverObject,
                              PUNICODE_STRING RegistryPath);
// The framework's unload routine (a driver's own unload routine calls it): stops the beep
// engine and frees g_Driver.
VOID FrameworkUnloadDriver(PDRIVER_OBJECT DriverObject);
NTSTATUS DriverAddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT DeviceObject);
NTSTATUS DriverDispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// The driver class instance of a driver object, the device of a device object and the copied
// service key path (null when there is none).
CDriver* GetDriver(PDRIVER_OBJECT DriverObject);
CDevice* GetDevice(PDEVICE_OBJECT DeviceObject);
PUNICODE_STRING GetRegistryPath(PDRIVER_OBJECT DriverObject);

// Reads DebugLevel (REG_DWORD) from the driver's service key into its mask; 0 when absent.
VOID QueryDebugLevel(CDriverGlobals& globals);
