/*
 * Fits the USB device layer to the pen core's life cycle and serves up to three small WMI data
 * blocks for the controller. The constructor prepares the receive thread and fills the GUID table;
 * RegisterWmi then hands that table and the static callbacks to WMILIB. The callbacks receive only
 * a device object, so they first look up the pen and then choose a block by its index in the
 * table, whose order they all depend on.
 */
#include "driver/usb/RavLinPen.h"

#include "driver/framework/Driver.h"

#define TRACE(bits, ...) FW_TRACE(g_RavlinGlobals, bits, __VA_ARGS__)

// {6D3B2C80-4E1A-4F5B-9A71-52A1C0D4E7B3}
const GUID RAVLIN_WMI_DEBUG_GUID = {0x6D3B2C80, 0x4E1A, 0x4F5B, {0x9A, 0x71, 0x52, 0xA1, 0xC0, 0xD4, 0xE7, 0xB3}};

namespace {

// The power manager's device-wake and device-idle enable blocks.
const GUID kGuidPowerDeviceWakeEnable = {0xA9546A82, 0xFEB0, 0x11D0, {0xBD, 0x26, 0x00, 0xAA, 0x00, 0xB7, 0xB3, 0x2A}};
const GUID kGuidPowerDeviceEnable = {0x827C0A6F, 0xFEB0, 0x11D0, {0xBD, 0x26, 0x00, 0xAA, 0x00, 0xB7, 0xB3, 0x2A}};

}  // namespace

CRavLinPen::CRavLinPen(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo) : CPenDevice(g_RavlinGlobals, fdo, pdo) {
  // The routine is static, so it gets the object through the thread's context; both are only
  // stored here.
  m_RxThread.SetRoutine(RxThreadRoutine);
  m_RxThread.SetContext(this);
  // An entry's position is the GuidIndex that QueryWmiDataBlock and SetWmiValue test, so a new
  // order here needs the same change in both. Each entry declares one instance, which is why they
  // refuse any instance index but 0.
  m_WmiGuids[0] = {&RAVLIN_WMI_DEBUG_GUID, 1, 0};
  m_WmiGuids[1] = {&kGuidPowerDeviceWakeEnable, 1, 0};
  m_WmiGuids[2] = {&kGuidPowerDeviceEnable, 1, 0};
  TRACE(DBG_OBJECT, "CRavLinPen::Constructor \n");
}

// The cast has no run-time check: the device object must belong to this driver. A null device
// stays null, and the WMI callbacks test for it.
CRavLinPen* CRavLinPen::FromDeviceObject(PDEVICE_OBJECT DeviceObject) {
  return static_cast<CRavLinPen*>(::GetDevice(DeviceObject));
}

// ---------------------------------------------------------------------------------------------
// The transport's part of the life cycle

NTSTATUS CRavLinPen::OpenTransport(PIRP Irp) {
  NTSTATUS status = CUsbDevice::OnStartDevice(Irp);
  // A start that succeeds without an interrupt pipe is turned into a failure, because
  // RxThreadRoutine copies this handle once when it begins and does all its reads on it.
  if (NT_SUCCESS(status) && !m_hPipeHandle) {
    TRACE(DBG_OBJECT, " m_hPipeHandle ERROR : 0x%p \n", static_cast<void*>(m_hPipeHandle));
    status = STATUS_UNSUCCESSFUL;
  }
  return status;
}

VOID CRavLinPen::CloseTransport(PIRP, BOOLEAN removing) {
  ShutDownDevice();
  if (removing && m_hPipeHandle) {
    AbortPipe(m_hPipeHandle);
    ResetPipe(m_hPipeHandle);
  }
}

// ---------------------------------------------------------------------------------------------
// Requests

NTSTATUS CRavLinPen::OnDeviceIoControl(PIRP Irp) {
  // Set beforehand, so this is the answer unless DefaultDeviceIoctl stores another status in the
  // IRP.
  Irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  Irp->IoStatus.Information = 0;
  DefaultDeviceIoctl(Irp);
  // Read before the completion, after which the IRP may already be freed and must not be touched.
  const NTSTATUS status = Irp->IoStatus.Status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  ReleaseRemoveLock(Irp);
  return status;
}

// ---------------------------------------------------------------------------------------------
// WMI

NTSTATUS CRavLinPen::RegisterWmi() {
  if (!IoIsWdmVersionAvailable(6, 0)) return STATUS_UNSUCCESSFUL;
  // The count cuts the table from its end: without selective suspend support only entry 0, the
  // debug level, is offered, and the two power blocks drop out without shifting its index.
  m_WmiLibContext.GuidCount = IsOSSupportSelSuspend() ? 3 : 1;
  m_WmiLibContext.GuidList = m_WmiGuids;
  m_WmiLibContext.QueryWmiRegInfo = QueryWmiRegInfo;
  m_WmiLibContext.QueryWmiDataBlock = QueryWmiDataBlock;
  m_WmiLibContext.SetWmiDataBlock = SetWmiDataBlock;
  m_WmiLibContext.SetWmiDataItem = SetWmiDataItem;
  // Every start registers; a device started again updates its registration instead.
  const NTSTATUS status =
      IoWMIRegistrationControl(SelfDO(), m_bWmiRegistered ? WMIREG_ACTION_UPDATE_GUIDS : WMIREG_ACTION_REGISTER);
  // Set only on success, so after a failed first registration the next start registers again
  // instead of updating something that does not exist.
  if (NT_SUCCESS(status)) m_bWmiRegistered = TRUE;
  return status;
}

NTSTATUS CRavLinPen::DeregisterWmi() {
  if (!IoIsWdmVersionAvailable(6, 0)) return STATUS_UNSUCCESSFUL;
  // Makes a repeated call, or one after a failed registration, a harmless success.
  if (!m_bWmiRegistered) return STATUS_SUCCESS;
  m_bWmiRegistered = FALSE;
  return IoWMIRegistrationControl(SelfDO(), WMIREG_ACTION_DEREGISTER);
}

NTSTATUS CRavLinPen::QueryWmiRegInfo(PDEVICE_OBJECT DeviceObject, PULONG RegFlags, PUNICODE_STRING InstanceName,
                                     PUNICODE_STRING* RegistryPath, PUNICODE_STRING MofResourceName,
                                     PDEVICE_OBJECT* Pdo) {
  (void)InstanceName;
  CRavLinPen* pen = FromDeviceObject(DeviceObject);
  if (!pen) return STATUS_UNSUCCESSFUL;
  *RegFlags = WMIREG_FLAG_INSTANCE_PDO;
  *RegistryPath = const_cast<PUNICODE_STRING>(&pen->RegistryPath());
  // The string only points at the literal, which lives as long as the driver image, so there is no
  // buffer to free.
  RtlInitUnicodeString(MofResourceName, u"MofResourceName");
  *Pdo = pen->PhysicalDO();
  return STATUS_SUCCESS;
}

NTSTATUS CRavLinPen::QueryWmiDataBlock(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex, ULONG InstanceIndex,
                                       ULONG InstanceCount, PULONG InstanceLengthArray, ULONG BufferAvail,
                                       PUCHAR Buffer) {
  CRavLinPen* pen = FromDeviceObject(DeviceObject);
  NTSTATUS status = STATUS_SUCCESS;
  ULONG size = 0;
  if (!pen) {
    status = STATUS_UNSUCCESSFUL;
  } else if (InstanceIndex != 0 || InstanceCount != 1) {
    status = STATUS_INVALID_DEVICE_REQUEST;
  } else {
    switch (GuidIndex) {
      case 0: size = sizeof(ULONG); break;
      case 1:
      case 2: size = sizeof(BOOLEAN); break;
      default: status = STATUS_WMI_GUID_NOT_FOUND; break;
    }
    // The size is chosen before this test so that a short buffer can be answered with the length
    // needed. For example, index 0 with 2 bytes available gives STATUS_BUFFER_TOO_SMALL and a size
    // of 4, and nothing is written to the buffer.
    if (NT_SUCCESS(status) && (BufferAvail < size || !Buffer)) {
      status = STATUS_BUFFER_TOO_SMALL;
    } else if (NT_SUCCESS(status)) {
      if (GuidIndex == 0) {
        const ULONG level = g_RavlinGlobals.DebugLevel();
        RtlCopyMemory(Buffer, &level, sizeof(level));
      } else if (GuidIndex == 1) {
        *Buffer = pen->IsSelSuspendEnabled();
      } else {
        *Buffer = pen->GetPowerManageEnable();
      }
      if (InstanceLengthArray) *InstanceLengthArray = size;
    }
  }
  return WmiCompleteRequest(DeviceObject, Irp, status, NT_SUCCESS(status) ? size : size, IO_NO_INCREMENT);
}

NTSTATUS CRavLinPen::SetWmiValue(PIRP Irp, ULONG GuidIndex, ULONG InstanceIndex, ULONG BufferSize, PUCHAR Buffer) {
  NTSTATUS status = STATUS_SUCCESS;
  if (InstanceIndex != 0) {
    status = STATUS_INVALID_DEVICE_REQUEST;
  } else if (GuidIndex == 0) {
    // The debug level can be queried through WMI but not changed.
    status = STATUS_WMI_READ_ONLY;
  } else if (GuidIndex == 1 || GuidIndex == 2) {
    if (BufferSize < sizeof(BOOLEAN) || !Buffer) {
      status = STATUS_BUFFER_TOO_SMALL;
    } else if (GuidIndex == 1) {
      // Any nonzero byte counts as on: a 5 is stored as 1.
      m_bSelSuspendOn = *Buffer ? 1 : 0;
    } else {
      SetPowerManageEnable(*Buffer ? TRUE : FALSE);
    }
  } else {
    status = STATUS_WMI_GUID_NOT_FOUND;
  }
  return WmiCompleteRequest(SelfDO(), Irp, status, 0, IO_NO_INCREMENT);
}

NTSTATUS CRavLinPen::SetWmiDataBlock(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex, ULONG InstanceIndex,
                                     ULONG BufferSize, PUCHAR Buffer) {
  CRavLinPen* pen = FromDeviceObject(DeviceObject);
  if (!pen) return WmiCompleteRequest(DeviceObject, Irp, STATUS_UNSUCCESSFUL, 0, IO_NO_INCREMENT);
  return pen->SetWmiValue(Irp, GuidIndex, InstanceIndex, BufferSize, Buffer);
}

NTSTATUS CRavLinPen::SetWmiDataItem(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex, ULONG InstanceIndex,
                                    ULONG DataItemId, ULONG BufferSize, PUCHAR Buffer) {
  CRavLinPen* pen = FromDeviceObject(DeviceObject);
  if (!pen) return WmiCompleteRequest(DeviceObject, Irp, STATUS_UNSUCCESSFUL, 0, IO_NO_INCREMENT);
  // Each block holds a single value, and WMI numbers data items from 1, so setting item 1 is the
  // same as setting the whole block and shares SetWmiValue.
  if (DataItemId != 1) return WmiCompleteRequest(DeviceObject, Irp, STATUS_WMI_ITEMID_NOT_FOUND, 0, IO_NO_INCREMENT);
  return pen->SetWmiValue(Irp, GuidIndex, InstanceIndex, BufferSize, Buffer);
}
