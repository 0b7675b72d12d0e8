// The USB touch minidriver's device: one per controller, made by AddDevice inside the HID class
// driver's functional device object. The USB layer carries the bytes; the pen core does the rest.
#pragma once

#include <wdm.h>
#include <wmilib.h>

#include "driver/framework/PenDevice.h"
#include "driver/usb/UsbDevice.h"

// The driver's pool tag ("MTag" in memory) and service name.
constexpr ULONG RAVLIN_POOL_TAG = 0x6761544D;
extern CDriverGlobals g_RavlinGlobals;

// The driver's own WMI data block: its DebugLevel mask.
extern const GUID RAVLIN_WMI_DEBUG_GUID;

class CRavLinPen : public CPenDevice<CUsbDevice> {
 public:
  CRavLinPen(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo);

  // ---- CDevice / CUsbDevice slots (the life cycle is the pen device's) ----
  NTSTATUS OnDeviceIoControl(PIRP Irp) override;  // OnDeviceIoCtl
  NTSTATUS RegisterWmi() override;
  NTSTATUS DeregisterWmi() override;
  NTSTATUS CancelSelectiveSuspend() override { return CUsbDevice::CancelSelectiveSuspend(); }
  NTSTATUS IssueSelectiveSuspend() override { return CUsbDevice::IssueSelectiveSuspend(); }

  // ---- The transport for the pen core ----
  NTSTATUS SendDataOut(PVOID data, ULONG length) override { return CUsbDevice::SendDataOut(data, length); }
  USHORT ProductId() const override { return m_usProductID; }
  BOOLEAN ResetTransport() override { return ResetDevice(); }
  BOOLEAN IsIdleRequestPending() override { return IsIdleIrpPending(); }
  VOID CancelIdleRequest() override { CUsbDevice::CancelSelectiveSuspend(); }

  // Step h would suspend the device now: the block is loaded, a wait-wake request is
  // outstanding, SELECTIVE_SUSPEND is set and the device key enables it.
  BOOLEAN SelectiveSuspendPossible();
  // A wait-wake request is pending below: the device's own, or the class driver's passed down
  // (the only one this stack has).
  BOOLEAN WaitWakeOutstanding() const { return IsWaitWakePending() || IsPassedWaitWakePending(); }
  // The receive thread: reads the interrupt pipe without pause and feeds the parser.
  static VOID RxThreadRoutine(PVOID context);

  BOOLEAN m_bWmiRegistered = FALSE;
  WMIGUIDREGINFO m_WmiGuids[3]{};

 protected:
  // Resets and configures the device (CUsbDevice) and needs its interrupt pipe.
  NTSTATUS OpenTransport(PIRP Irp) override;
  // Deconfigures the device; at removal also aborts and resets the pipe.
  VOID CloseTransport(PIRP Irp, BOOLEAN removing) override;

 private:
  static NTSTATUS QueryWmiRegInfo(PDEVICE_OBJECT DeviceObject, PULONG RegFlags, PUNICODE_STRING InstanceName,
                                  PUNICODE_STRING* RegistryPath, PUNICODE_STRING MofResourceName, PDEVICE_OBJECT* Pdo);
  static NTSTATUS QueryWmiDataBlock(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex, ULONG InstanceIndex,
                                    ULONG InstanceCount, PULONG InstanceLengthArray, ULONG BufferAvail, PUCHAR Buffer);
  static NTSTATUS SetWmiDataBlock(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex, ULONG InstanceIndex,
                                  ULONG BufferSize, PUCHAR Buffer);
  static NTSTATUS SetWmiDataItem(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex, ULONG InstanceIndex,
                                 ULONG DataItemId, ULONG BufferSize, PUCHAR Buffer);
  static CRavLinPen* FromDeviceObject(PDEVICE_OBJECT DeviceObject);
  NTSTATUS SetWmiValue(PIRP Irp, ULONG GuidIndex, ULONG InstanceIndex, ULONG BufferSize, PUCHAR Buffer);
};
