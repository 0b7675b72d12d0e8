// The WMI library (WmiSystemControl) and the WMI service's requests to a device.
//
// The request's Parameters.WMI.Buffer points to a CWmiRequest of the stand-in rather than to the
// platform's WNODE layouts: only WmiSystemControl reads it, and drivers see their callbacks.
#include <wmilib.h>

#include "platform/base/Fatal.h"
#include "platform/kernel/KernelInternal.h"

namespace platform::kernel {
namespace {

// Sends WMI requests to a device node as system-control IRPs and, on the driver's side, turns them
// into calls of its WMILIB callbacks. The sender builds a request on its stack and SendWmi puts
// its address in the IRP. WmiSystemControl decides whether the IRP is for its device and picks the
// callback, and WmiCompleteRequest stores the byte count and completes the IRP. Results are read
// from the same structure after SendIrp returns, so the IRP must be finished with it by then.
struct CWmiRequest {
  ULONG m_instanceIndex = 0;
  ULONG m_dataItemId = 0;
  std::vector<BYTE> m_data;  // the buffer: its size is what the caller offers
  // Stored on failure too, when a driver may report the size it needs. It can therefore exceed
  // m_data.size(), and readers have to clamp it.
  ULONG m_bufferUsed = 0;
  // Serves as a length array of one entry, matching the instance count of 1 passed to
  // QueryWmiDataBlock.
  ULONG m_instanceLength = 0;
  CWmiRegInfo m_regInfo;
};

CWmiRequest* RequestOf(PIO_STACK_LOCATION stack) { return static_cast<CWmiRequest*>(stack->Parameters.WMI.Buffer); }

// The device of the node that registered with WMI (the provider).
PDEVICE_OBJECT Provider(CDeviceNode& node) {
  PDEVICE_OBJECT top = node.Top();
  if (!top) return nullptr;
  // Walks up the stack from the PDO, so if several devices are registered the lowest one is the
  // provider.
  for (PDEVICE_OBJECT device = node.Pdo(); device; device = device->AttachedDevice)
    if (IsWmiRegistered(device)) return device;
  return nullptr;
}

NTSTATUS SendWmi(CDeviceNode& node, UCHAR minor, const GUID* guid, CWmiRequest* request) {
  PDEVICE_OBJECT provider = Provider(node);
  if (!provider) return STATUS_WMI_GUID_NOT_FOUND;
  // DataPath points at this local, so it is valid only until SendWmi returns. Registration queries
  // pass no GUID, and their branch in WmiSystemControl does not read the path.
  GUID path = guid ? *guid : GUID{};
  return node.SendIrp(IRP_MJ_SYSTEM_CONTROL, minor, [&](PIRP, PIO_STACK_LOCATION stack) {
    stack->Parameters.WMI.ProviderId = reinterpret_cast<ULONG_PTR>(provider);
    stack->Parameters.WMI.DataPath = &path;
    stack->Parameters.WMI.BufferSize = static_cast<ULONG>(request->m_data.size());
    stack->Parameters.WMI.Buffer = request;
  });
}

}  // namespace

// On failure info is overwritten as well, with default values, because m_regInfo is filled only
// after the driver's callback succeeds.
NTSTATUS WmiQueryRegInfo(CDeviceNode& node, CWmiRegInfo* info) {
  CWmiRequest request;
  NTSTATUS status = SendWmi(node, IRP_MN_REGINFO, nullptr, &request);
  *info = request.m_regInfo;
  return status;
}

NTSTATUS WmiQueryDataBlock(CDeviceNode& node, const GUID& guid, ULONG bufferSize, std::vector<BYTE>* data) {
  CWmiRequest request;
  request.m_data.assign(bufferSize, 0);
  NTSTATUS status = SendWmi(node, IRP_MN_QUERY_SINGLE_INSTANCE, &guid, &request);
  data->clear();
  // For an offer of 16 bytes, a driver that reports 8 yields 8 bytes and one that reports 40
  // yields 16. On failure the result stays empty.
  if (NT_SUCCESS(status))
    data->assign(request.m_data.begin(),
                 request.m_data.begin() + std::min<size_t>(request.m_bufferUsed, request.m_data.size()));
  return status;
}

NTSTATUS WmiSetDataBlock(CDeviceNode& node, const GUID& guid, const std::vector<BYTE>& data) {
  CWmiRequest request;
  request.m_data = data;
  return SendWmi(node, IRP_MN_CHANGE_SINGLE_INSTANCE, &guid, &request);
}

NTSTATUS WmiSetDataItem(CDeviceNode& node, const GUID& guid, ULONG dataItemId, const std::vector<BYTE>& data) {
  CWmiRequest request;
  request.m_data = data;
  request.m_dataItemId = dataItemId;
  return SendWmi(node, IRP_MN_CHANGE_SINGLE_ITEM, &guid, &request);
}

}  // namespace platform::kernel

using namespace platform;
using namespace platform::kernel;

NTSTATUS WmiCompleteRequest(PDEVICE_OBJECT, PIRP Irp, NTSTATUS Status, ULONG BufferUsed, CCHAR PriorityBoost) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  // Stored before completion, since afterwards the sender may read the request and let it go. The
  // IRP must not be touched after IoCompleteRequest, which is why the status returned is the
  // parameter.
  if (CWmiRequest* request = RequestOf(stack)) request->m_bufferUsed = BufferUsed;
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = NT_SUCCESS(Status) ? BufferUsed : 0;
  IoCompleteRequest(Irp, PriorityBoost);
  return Status;
}

// IrpNotWmi and IrpForward leave the IRP uncompleted for the calling driver to handle.
// IrpProcessed means it was completed here or handed to a callback, which then has to complete it
// through WmiCompleteRequest.
NTSTATUS WmiSystemControl(PWMILIB_CONTEXT WmiLibInfo, PDEVICE_OBJECT DeviceObject, PIRP Irp,
                          PSYSCTL_IRP_DISPOSITION IrpDisposition) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  if (stack->MajorFunction != IRP_MJ_SYSTEM_CONTROL) {
    *IrpDisposition = IrpNotWmi;
    return Irp->IoStatus.Status;
  }
  if (stack->Parameters.WMI.ProviderId != reinterpret_cast<ULONG_PTR>(DeviceObject)) {
    *IrpDisposition = IrpForward;
    return Irp->IoStatus.Status;
  }
  CWmiRequest* request = RequestOf(stack);
  *IrpDisposition = IrpProcessed;
  auto complete = [&](NTSTATUS status) { return WmiCompleteRequest(DeviceObject, Irp, status, 0, IO_NO_INCREMENT); };
  // Handled before the GUID lookup because a registration query concerns the whole device and
  // names no data block.
  if (stack->MinorFunction == IRP_MN_REGINFO || stack->MinorFunction == IRP_MN_REGINFO_EX) {
    if (!WmiLibInfo->QueryWmiRegInfo) return complete(STATUS_INVALID_DEVICE_REQUEST);
    ULONG flags = 0;
    UNICODE_STRING instanceName{};
    PUNICODE_STRING registryPath = nullptr;
    UNICODE_STRING mofName{};
    PDEVICE_OBJECT pdo = nullptr;
    NTSTATUS status = WmiLibInfo->QueryWmiRegInfo(DeviceObject, &flags, &instanceName, &registryPath, &mofName, &pdo);
    if (NT_SUCCESS(status) && request) {
      request->m_regInfo.Flags = flags;
      request->m_regInfo.RegistryPath = FromUnicodeString(registryPath);
      request->m_regInfo.MofResourceName = FromUnicodeString(&mofName);
      request->m_regInfo.Pdo = pdo;
    }
    // The name buffer comes from the callback and is freed here even when the callback failed,
    // unless the flags say that instance names come from the PDO. The registry path and MOF name
    // are not freed.
    if (instanceName.Buffer && !(flags & WMIREG_FLAG_INSTANCE_PDO)) RtlFreeUnicodeString(&instanceName);
    return complete(status);
  }
  if (!request || !stack->Parameters.WMI.DataPath) return complete(STATUS_INVALID_PARAMETER);
  const GUID& guid = *static_cast<const GUID*>(stack->Parameters.WMI.DataPath);
  // The position in GuidList is the index the callbacks receive; reaching GuidCount means that no
  // entry matched.
  ULONG index = 0;
  while (index < WmiLibInfo->GuidCount && !(*WmiLibInfo->GuidList[index].Guid == guid)) ++index;
  if (index == WmiLibInfo->GuidCount) return complete(STATUS_WMI_GUID_NOT_FOUND);
  PUCHAR buffer = request->m_data.empty() ? nullptr : request->m_data.data();
  const ULONG size = static_cast<ULONG>(request->m_data.size());
  switch (stack->MinorFunction) {
    case IRP_MN_QUERY_ALL_DATA:
    case IRP_MN_QUERY_SINGLE_INSTANCE:
      if (!WmiLibInfo->QueryWmiDataBlock) return complete(STATUS_INVALID_DEVICE_REQUEST);
      return WmiLibInfo->QueryWmiDataBlock(DeviceObject, Irp, index, request->m_instanceIndex, 1,
                                           &request->m_instanceLength, size, buffer);
    case IRP_MN_CHANGE_SINGLE_INSTANCE:
      // A missing set callback marks the data as read-only, hence this status and not the one for
      // an invalid request.
      if (!WmiLibInfo->SetWmiDataBlock) return complete(STATUS_WMI_READ_ONLY);
      return WmiLibInfo->SetWmiDataBlock(DeviceObject, Irp, index, request->m_instanceIndex, size, buffer);
    case IRP_MN_CHANGE_SINGLE_ITEM:
      if (!WmiLibInfo->SetWmiDataItem) return complete(STATUS_WMI_READ_ONLY);
      return WmiLibInfo->SetWmiDataItem(DeviceObject, Irp, index, request->m_instanceIndex, request->m_dataItemId,
                                        size, buffer);
    case IRP_MN_ENABLE_EVENTS:
    case IRP_MN_DISABLE_EVENTS:
    case IRP_MN_ENABLE_COLLECTION:
    case IRP_MN_DISABLE_COLLECTION:
      // Without a control callback, enabling and disabling succeed as they stand. Otherwise the
      // minor code splits into a kind and a switch: IRP_MN_DISABLE_COLLECTION becomes
      // WmiDataBlockControl with FALSE.
      if (!WmiLibInfo->WmiFunctionControl) return complete(STATUS_SUCCESS);
      return WmiLibInfo->WmiFunctionControl(
          DeviceObject, Irp, index,
          (stack->MinorFunction == IRP_MN_ENABLE_EVENTS || stack->MinorFunction == IRP_MN_DISABLE_EVENTS)
              ? WmiEventControl
              : WmiDataBlockControl,
          (stack->MinorFunction == IRP_MN_ENABLE_EVENTS || stack->MinorFunction == IRP_MN_ENABLE_COLLECTION) ? TRUE
                                                                                                              : FALSE);
    case IRP_MN_EXECUTE_METHOD:
      if (!WmiLibInfo->ExecuteWmiMethod) return complete(STATUS_INVALID_DEVICE_REQUEST);
      // m_dataItemId carries the method id here. One buffer serves for input and output, so the
      // same size is passed for both.
      return WmiLibInfo->ExecuteWmiMethod(DeviceObject, Irp, index, request->m_instanceIndex, request->m_dataItemId,
                                          size, size, buffer);
    default:
      return complete(STATUS_INVALID_DEVICE_REQUEST);
  }
}
