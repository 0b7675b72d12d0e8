/*
 * Configures a USB device at each start, sends it synchronous requests and lets it suspend while
 * idle. Synchronous URBs pass through CallUSBDriver, which builds an internal device-control
 * request and blocks until the lower driver finishes it. A start drops old state, resets the port,
 * then reads the device descriptor, reads the configuration descriptor and selects the
 * configuration, each step needing the one before. This yields the pipe handle and packet size.
 * The idle request runs beside this: its callback asks for D2, its failed completion asks for D0,
 * and teardown cancels it and waits before buffers are freed.
 */
#include "driver/usb/UsbDevice.h"

#include "driver/framework/DriverGlobals.h"

// The driver's other sources trace through the driver's globals; this one through its own.
#undef TRACE
#define TRACE(bits, ...) FW_TRACE(m_UsbGlobals, bits, __VA_ARGS__)

namespace {

// The event and status block live on the caller's stack, so the wait has no timeout: returning
// early would let the lower driver write into a dead frame. A KernelMode wait also keeps that
// stack resident. The final status is in ioStatus only after STATUS_PENDING; otherwise the return
// value of IoCallDriver already is the result.
NTSTATUS WaitForRequest(PIRP irp, PDEVICE_OBJECT lower, PKEVENT event, PIO_STATUS_BLOCK ioStatus) {
  NTSTATUS status = IoCallDriver(lower, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus->Status;
  }
  return status;
}

}  // namespace

// m_IdleRequest takes the constructor argument rather than m_UsbGlobals, because that reference is
// declared last in the class and is bound only after it.
CUsbDevice::CUsbDevice(CDriverGlobals& globals, PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo)
    : CDevice(globals, fdo, pdo), m_IdleRequest(globals), m_UsbGlobals(globals) {
  KeInitializeEvent(&m_kIdleEvent, NotificationEvent, FALSE);
  KeInitializeMutex(&m_kUsbMutex, 0);
}

// The lower driver may still hold pointers to the callback info inside this object, so the idle
// request has to end before the members go. After OnRemoveDevice the same steps run again and find
// the buffers already null.
CUsbDevice::~CUsbDevice() {
  m_IdleRequest.Cancel();
  m_IdleRequest.WaitForCompletion();
  ReleaseDescriptors();
}

// The interface list goes first because its entries point into the configuration descriptor.
// Clearing both pointers lets the start, the removal and the destructor each call this without a
// double free.
VOID CUsbDevice::ReleaseDescriptors() {
  ReleaseUSBResources();
  if (m_pCfgDesc) m_UsbGlobals.FreePool(m_pCfgDesc);
  if (m_pDeviceDesc) m_UsbGlobals.FreePool(m_pDeviceDesc);
  m_pCfgDesc = nullptr;
  m_pDeviceDesc = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Synchronous requests

NTSTATUS CUsbDevice::CallUSBDriver(PURB Urb) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  // The TRUE argument makes this an internal device-control request. The I/O manager frees an IRP
  // built this way when it completes, so there is no IoFreeIrp here. It must be called at
  // PASSIVE_LEVEL.
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, m_pLowerDO, nullptr, 0, nullptr, 0, TRUE,
                                           &event, &ioStatus);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  // The USB stack takes the URB from Argument1 of the stack location, not from the input buffer,
  // which is why the buffers above are null.
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = Urb;
  return WaitForRequest(irp, m_pLowerDO, &event, &ioStatus);
}

BOOLEAN CUsbDevice::ResetDevice() {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_RESET_PORT, m_pLowerDO, nullptr, 0, nullptr, 0, TRUE,
                                           &event, &ioStatus);
  if (!irp) return FALSE;
  return NT_SUCCESS(WaitForRequest(irp, m_pLowerDO, &event, &ioStatus)) ? TRUE : FALSE;
}

NTSTATUS CUsbDevice::PipeRequest(USHORT function, USBD_PIPE_HANDLE pipe) {
  URB urb;
  RtlZeroMemory(&urb, sizeof(urb));
  // The header carries the size of the pipe-request member, not of the whole URB union, since the
  // USB stack checks the length against the function code.
  urb.UrbHeader.Length = sizeof(struct _URB_PIPE_REQUEST);
  urb.UrbHeader.Function = function;
  urb.UrbPipeRequest.PipeHandle = pipe;
  return CallUSBDriver(&urb);
}

NTSTATUS CUsbDevice::AbortPipe(USBD_PIPE_HANDLE pipe) { return PipeRequest(URB_FUNCTION_ABORT_PIPE, pipe); }

NTSTATUS CUsbDevice::ResetPipe(USBD_PIPE_HANDLE pipe) {
  // This function code resets the host side of the pipe and also clears the endpoint's halt on the
  // device.
  return PipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, pipe);
}

NTSTATUS CUsbDevice::ShutDownDevice() {
  URB urb;
  RtlZeroMemory(&urb, sizeof(urb));
  // A null configuration descriptor asks the USB stack to put the device into its unconfigured
  // state, after which the pipe handles from the earlier selection are no longer valid.
  UsbBuildSelectConfigurationRequest(&urb, sizeof(struct _URB_SELECT_CONFIGURATION), nullptr);
  return CallUSBDriver(&urb);
}

NTSTATUS CUsbDevice::SendDataOut(PVOID data, ULONG length) {
  // An oversized length is only traced and the whole buffer is still sent. Before a configuration
  // is selected the limit is 0, so any non-empty packet is traced.
  if (length > m_ulMaxPacketSize)
    TRACE(DBG_THREAD, "CRavLinPen:: size(%d) > MaxPacketSize(%d)! \n", static_cast<int>(length),
          static_cast<int>(m_ulMaxPacketSize));
  URB urb;
  RtlZeroMemory(&urb, sizeof(urb));
  // Transfer flags of 0 leave out the direction-in bit, so the data goes to the device. Request,
  // value and index are 0 as well; the command is carried entirely in the data.
  UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0,
                        0, 0, 0, data, nullptr, length, nullptr);
  return CallUSBDriver(&urb);
}

// The returned IRP belongs to the caller, who must free it and must keep Urb alive until it
// completes. It has one stack location more than the lower device needs, and no completion routine
// is set here.
PIRP CUsbDevice::AllocateUsbPipeIrp(PURB Urb) {
  PIRP irp = IoAllocateIrp(static_cast<CCHAR>(m_pLowerDO->StackSize + 1), FALSE);
  if (!irp) return nullptr;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = Urb;
  return irp;
}

NTSTATUS CUsbDevice::RxCompletionRoutine(PDEVICE_OBJECT, PIRP, PVOID Context) {
  if (Context) KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
  // This stops the I/O manager from completing the IRP any further, so its owner can reuse or free
  // it once the event is set. A null Context means nobody is waiting.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// ---------------------------------------------------------------------------------------------
// Start: descriptors and configuration

NTSTATUS CUsbDevice::GetDeviceDescriptor() {
  if (m_pDeviceDesc) m_UsbGlobals.FreePool(m_pDeviceDesc);
  m_pDeviceDesc = static_cast<PUSB_DEVICE_DESCRIPTOR>(m_UsbGlobals.AllocatePool(sizeof(USB_DEVICE_DESCRIPTOR)));
  if (!m_pDeviceDesc) return STATUS_INSUFFICIENT_RESOURCES;
  auto* urb = static_cast<PURB>(m_UsbGlobals.AllocatePool(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST)));
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  if (urb) {
    RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
    UsbBuildGetDescriptorRequest(urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                                 m_pDeviceDesc, nullptr, sizeof(USB_DEVICE_DESCRIPTOR), nullptr);
    status = CallUSBDriver(urb);
    // A transfer can succeed and still be short; the ids may only be read from a complete
    // descriptor.
    if (NT_SUCCESS(status) && urb->UrbControlDescriptorRequest.TransferBufferLength < sizeof(USB_DEVICE_DESCRIPTOR))
      status = STATUS_DEVICE_DATA_ERROR;
    if (NT_SUCCESS(status)) {
      // The ids are stored before the vendor check, so they stay readable even when a foreign
      // vendor id fails the start.
      m_usVendorID = m_pDeviceDesc->idVendor;
      m_usProductID = m_pDeviceDesc->idProduct;
      if (m_usVendorID != RAVLIN_VENDOR_ID) status = STATUS_UNSUCCESSFUL;
    }
    m_UsbGlobals.FreePool(urb);
  }
  // Only the two ids are kept, so the buffer is released on success and failure alike.
  m_UsbGlobals.FreePool(m_pDeviceDesc);
  m_pDeviceDesc = nullptr;
  return status;
}

// Reads twice, because the full length is known only from the header. With one interface and one
// endpoint, the first read takes 9 bytes and finds wTotalLength 25 (9 + 9 + 7), and the second
// fetches all 25. If the header read fails, a descriptor held from before is kept; if the second
// fails, m_pCfgDesc ends up null.
NTSTATUS CUsbDevice::GetConfigurationDescriptor(UCHAR index) {
  auto* urb = static_cast<PURB>(m_UsbGlobals.AllocatePool(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST)));
  if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
  USB_CONFIGURATION_DESCRIPTOR head{};
  RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
  UsbBuildGetDescriptorRequest(urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE,
                               index, 0, &head, nullptr, sizeof(head), nullptr);
  NTSTATUS status = CallUSBDriver(urb);
  if (NT_SUCCESS(status) && (urb->UrbControlDescriptorRequest.TransferBufferLength < sizeof(head) ||
                             head.wTotalLength < sizeof(head)))
    status = STATUS_DEVICE_DATA_ERROR;
  if (NT_SUCCESS(status)) {
    const ULONG total = head.wTotalLength;
    if (m_pCfgDesc) m_UsbGlobals.FreePool(m_pCfgDesc);
    m_pCfgDesc = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_UsbGlobals.AllocatePool(total));
    if (!m_pCfgDesc) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
      UsbBuildGetDescriptorRequest(urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                   USB_CONFIGURATION_DESCRIPTOR_TYPE, index, 0, m_pCfgDesc, nullptr, total, nullptr);
      status = CallUSBDriver(urb);
      // The parsers below walk wTotalLength bytes: the device must have delivered all of them.
      if (NT_SUCCESS(status) && (urb->UrbControlDescriptorRequest.TransferBufferLength < total ||
                                 m_pCfgDesc->wTotalLength != total))
        status = STATUS_DEVICE_DATA_ERROR;
      if (!NT_SUCCESS(status)) {
        m_UsbGlobals.FreePool(m_pCfgDesc);
        m_pCfgDesc = nullptr;
      } else {
        // This points into the m_pCfgDesc buffer and is not a separate allocation. It is null when
        // the configuration has no endpoint.
        m_pEndpointDesc = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(
            USBD_ParseDescriptors(m_pCfgDesc, m_pCfgDesc->wTotalLength, m_pCfgDesc, USB_ENDPOINT_DESCRIPTOR_TYPE));
        if (m_pEndpointDesc)
          TRACE(DBG_OBJECT, "Endpoint: attributes %d, max packet %d\n", m_pEndpointDesc->bmAttributes,
                m_pEndpointDesc->wMaxPacketSize);
      }
    }
  }
  m_UsbGlobals.FreePool(urb);
  return status;
}

NTSTATUS CUsbDevice::AllocateUSBResources(ULONG count) {
  // The extra entry stays zeroed and ends the list: USBD_CreateConfigurationRequestEx stops at a
  // null InterfaceDescriptor. For count 2, entries 0 and 1 are filled and entry 2 is the
  // terminator.
  const SIZE_T bytes = sizeof(USBD_INTERFACE_LIST_ENTRY) * (count + 1);
  m_pIfListEntry = static_cast<PUSBD_INTERFACE_LIST_ENTRY>(m_UsbGlobals.AllocatePool(bytes));
  if (!m_pIfListEntry) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(m_pIfListEntry, bytes);
  for (ULONG i = 0; i < count; ++i) m_pIfListEntry[i].InterfaceDescriptor = m_pInterfaceDesc[i];
  m_ulInterfaceCount = count;
  return STATUS_SUCCESS;
}

VOID CUsbDevice::ReleaseUSBResources() {
  for (ULONG i = 0; i < m_ulInterfaceCount && i < USB_MAX_INTERFACES; ++i) m_pInterface[i] = nullptr;
  if (m_pIfListEntry) m_UsbGlobals.FreePool(m_pIfListEntry);
  m_pIfListEntry = nullptr;
  m_ulInterfaceCount = 0;
}

NTSTATUS CUsbDevice::SetDeviceConfiguration(UCHAR index) {
  // The index matters only when no descriptor is held. During a start one has just been read, so
  // that one is used.
  if (!m_pCfgDesc) {
    const NTSTATUS status = GetConfigurationDescriptor(index);
    if (!NT_SUCCESS(status)) return status;
  }
  const ULONG count = m_pCfgDesc->bNumInterfaces;
  // The upper bound keeps the loops below inside the arrays of USB_MAX_INTERFACES entries.
  if (count == 0 || count > USB_MAX_INTERFACES) return STATUS_UNSUCCESSFUL;
  // Each search starts after the descriptor found before it, so every interface is found once.
  PVOID start = m_pCfgDesc;
  ULONG found = 0;
  for (ULONG i = 0; i < count; ++i) {
    // Each -1 is a wildcard, so the next interface descriptor matches whatever its number, setting
    // or class.
    PUSB_INTERFACE_DESCRIPTOR desc = USBD_ParseConfigurationDescriptorEx(m_pCfgDesc, start, -1, -1, -1, -1, -1);
    if (!desc) break;
    m_pInterfaceDesc[found++] = desc;
    start = reinterpret_cast<PUCHAR>(desc) + desc->bLength;
  }
  // Finding fewer interfaces than announced is accepted; from here on found counts, not
  // bNumInterfaces.
  if (found == 0) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = AllocateUSBResources(found);
  if (!NT_SUCCESS(status)) return status;
  PURB urb = USBD_CreateConfigurationRequestEx(m_pCfgDesc, m_pIfListEntry);
  if (!urb) {
    ReleaseUSBResources();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  status = CallUSBDriver(urb);
  if (NT_SUCCESS(status)) {
    for (ULONG i = 0; i < found; ++i) m_pInterface[i] = m_pIfListEntry[i].Interface;
    PUSBD_INTERFACE_INFORMATION info = m_pIfListEntry[0].Interface;
    // Only the first pipe of the first interface is used. If there is none, the handle and packet
    // size keep their values, which OnStartDevice has set to null and 0.
    if (info && info->NumberOfPipes > 0) {
      m_hPipeHandle = info->Pipes[0].PipeHandle;
      m_ulMaxPacketSize = info->Pipes[0].MaximumPacketSize;
    }
  } else {
    ReleaseUSBResources();
  }
  // The USBD library allocated this URB from pool itself, so it is returned with ExFreePool rather
  // than through m_UsbGlobals.
  ExFreePool(urb);
  return status;
}

NTSTATUS CUsbDevice::OnStartDevice(PIRP) {
  ReleaseDescriptors();
  m_hPipeHandle = nullptr;
  m_ulMaxPacketSize = 0;
  // The result is ignored on purpose of the flow: a failed reset does not end the start, and the
  // descriptor reads that follow decide it.
  ResetDevice();
  NTSTATUS status = GetDeviceDescriptor();
  if (!NT_SUCCESS(status)) {
    TRACE(DBG_OBJECT, "GetDeviceDesc status = %X \n", static_cast<ULONG>(status));
  } else if (!NT_SUCCESS(status = GetConfigurationDescriptor(0))) {
    TRACE(DBG_OBJECT, "GetConfigurationDesc status = %X \n", static_cast<ULONG>(status));
  } else if (!NT_SUCCESS(status = SetDeviceConfiguration(0))) {
    TRACE(DBG_OBJECT, "SetDeviceConfiguration status = %X \n", static_cast<ULONG>(status));
  }
  // Callers see one generic failure; the precise status appears only in the trace.
  if (!NT_SUCCESS(status)) {
    ReleaseUSBResources();
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CUsbDevice::OnRemoveDevice(PIRP Irp) {
  // The idle request must be gone before the device can go.
  m_IdleRequest.Cancel();
  m_IdleRequest.WaitForCompletion();
  ReleaseDescriptors();
  return CDevice::OnRemoveDevice(Irp);
}

// ---------------------------------------------------------------------------------------------
// Selective suspend

BOOLEAN CUsbDevice::IsOSSupportSelSuspend() {
  // PowerDeviceUnspecified is 0, D0 is 1 and D1 is 2, so this rejects both a device that cannot
  // wake the system and one that could do so only from D0.
  if (GetDeviceWakeState() < PowerDeviceD1) {
    TRACE(DBG_POWER, "IsOSSupportSelSuspend FALSE : GetDeviceWakeState <= D0!!!!!!!!!!\n");
    m_bSelSuspendOn = 0;
    return FALSE;
  }
  if (!IoIsWdmVersionAvailable(1, 0x20)) {
    TRACE(DBG_POWER, "IsOSSupportSelSuspend FALSE : IoIsWdmVersionAvailable FALSE.!!!!!!!!\n");
    m_bSelSuspendOn = 0;
    return FALSE;
  }
  return TRUE;
}

// The registry is read on each call, and missing values fall back to on and 10000. If the key
// cannot be opened the answer is FALSE, but m_bSelSuspendOn keeps its value.
BOOLEAN CUsbDevice::IsSelSuspendEnabled() {
  if (!IsOSSupportSelSuspend()) return FALSE;
  HANDLE key = nullptr;
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(m_pPhysicalDO, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key))) return FALSE;
  ULONG selSuspendOn = 1;
  ULONG idleTimeout = 10000;
  ULONG defaultOn = 1;
  ULONG defaultTimeout = 10000;
  RTL_QUERY_REGISTRY_TABLE table[3];
  // Zeroing also provides the empty third entry that ends the query table.
  RtlZeroMemory(table, sizeof(table));
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK;
  table[0].Name = const_cast<PWSTR>(u"SelectiveSuspendOn");
  table[0].EntryContext = &selSuspendOn;
  // The top byte holds the type the stored value must have, the low byte the type of the default.
  // REG_DWORD is 4, giving 0x04000004. A value of another type fails the query instead of being
  // written over the ULONG.
  table[0].DefaultType = (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) | REG_DWORD;
  table[0].DefaultData = &defaultOn;
  table[0].DefaultLength = sizeof(ULONG);
  table[1].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK;
  table[1].Name = const_cast<PWSTR>(u"IdleTimeout");
  table[1].EntryContext = &idleTimeout;
  table[1].DefaultType = (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) | REG_DWORD;
  table[1].DefaultData = &defaultTimeout;
  table[1].DefaultLength = sizeof(ULONG);
  const NTSTATUS status = QueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), table);
  ZwClose(key);
  if (NT_SUCCESS(status)) {
    m_bSelSuspendOn = selSuspendOn ? 1 : 0;
    // A stored timeout of 0 becomes 1, so the member never takes 0 from the registry.
    m_ulIdleTimeout = idleTimeout ? idleTimeout : 1;
  }
  TRACE(DBG_POWER, m_bSelSuspendOn ? "Selective Suspend Enabled \n" : "Selective Suspend Disabled \n");
  return m_bSelSuspendOn;
}

NTSTATUS CUsbDevice::IssueSelectiveSuspend() {
  if (m_IdleRequest.IsPending() || IsLowPower()) return STATUS_DEVICE_BUSY;
  m_IdleCallbackInfo.IdleCallback = IdleNotificationCallback;
  m_IdleCallbackInfo.IdleContext = this;
  BOOLEAN sent = FALSE;
  const NTSTATUS status = m_IdleRequest.Send(m_pLowerDO, IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION,
                                             &m_IdleCallbackInfo, IdleNotificationRequestComplete, this,
                                             sizeof(USB_IDLE_CALLBACK_INFO), &sent);
  // When nothing was sent, only busy is passed on as it is, so a caller can tell an already
  // running request from a real failure. Once sent, the status comes from the request itself.
  if (!sent) return status == STATUS_DEVICE_BUSY ? status : STATUS_UNSUCCESSFUL;
  return status;
}

VOID CUsbDevice::IdleNotificationCallback(PVOID Context) {
  auto* device = static_cast<CUsbDevice*>(Context);
  KeSetEvent(&device->m_kIdleEvent, IO_NO_INCREMENT, FALSE);
  // The count is taken before the power request because its completion can run before
  // PoRequestPowerIrp returns.
  device->AddPendingIO();
  POWER_STATE state;
  state.DeviceState = PowerDeviceD2;
  const NTSTATUS status = PoRequestPowerIrp(device->m_pPhysicalDO, IRP_MN_SET_POWER, state, OnRequestPowerComplete,
                                            device, nullptr);
  // Without STATUS_PENDING no power IRP was sent and OnRequestPowerComplete will not run, so the
  // count is given back here.
  if (status != STATUS_PENDING) device->ReleasePendingIO();
}

VOID CUsbDevice::IdleNotificationRequestComplete(PVOID Context, NTSTATUS status) {
  auto* device = static_cast<CUsbDevice*>(Context);
  // For example, a request cancelled in D2 ends with STATUS_CANCELLED and brings the device back
  // to D0; the same cancel in D0 does nothing more.
  if (!NT_SUCCESS(status) && status != STATUS_NOT_SUPPORTED && device->IsLowPower()) {
    // TRACE needs the member m_UsbGlobals, which a static method cannot name without an object.
    FW_TRACE(device->m_UsbGlobals, DBG_POWER, "IdleNotificationRequestComplete : Low power state, Set power to D0 \n");
    device->RequestDevicePower(PowerDeviceD0);
  }
}

NTSTATUS CUsbDevice::CancelSelectiveSuspend() {
  // This does not wait for the request to end, unlike removal; the return to D0 follows from its
  // completion routine.
  m_IdleRequest.Cancel();
  return STATUS_SUCCESS;
}
