/*
 * Implements one device of a WDM driver stack: requests enter through DispatchIrp, which takes the
 * remove lock and routes them by major function, and PnP and power requests are routed again by
 * minor function. Each path has to give the lock back once, through the completing and
 * pass-through helpers, a completion routine or the wait in the removal. Two further counts, one
 * for opens and one for pending work such as power requests and work items, hold up the removal
 * until their events fire. The PnP state, the power state and the two wait-wake slots are shared
 * by dispatch routines, completion routines and a work item, which is why they are accessed
 * atomically.
 */
#include "driver/framework/Device.h"

#include "driver/framework/DriverGlobals.h"

// Needs m_Globals in scope, so the static callbacks, which have no object of their own, call
// FW_TRACE with the globals of the device in their context.
#define TRACE(bits, ...) FW_TRACE(m_Globals, bits, __VA_ARGS__)

namespace {

// What a wake's work item needs: the device and the item itself.
struct WAKE_WORK_CONTEXT {
  CDevice* pDevice;
  PIO_WORKITEM pWorkItem;
};
// Holds only for 8-byte pointers; a 32-bit build would stop here.
static_assert(sizeof(WAKE_WORK_CONTEXT) == 16, "two pointers");

// Lives on the stack of QueryID, which therefore may not return before kEvent is set.
struct QUERY_ID_CONTEXT {
  KEVENT kEvent;
  CDevice* pDevice;
};

// A kernel-mode wait keeps the thread's stack resident. That is required here, because
// ForwardAndWaitIrp and QueryID wait on events that lie on their own stacks.
KPROCESSOR_MODE const kWaitMode = KernelMode;

VOID WaitFor(PVOID object) { KeWaitForSingleObject(object, Executive, kWaitMode, FALSE, nullptr); }

}  // namespace

CDevice::CDevice(CDriverGlobals& globals, PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo)
    : m_pSelfDO(fdo), m_pPhysicalDO(pdo), m_Globals(globals) {
  // All three are notification events that start clear. Once the last count has gone, its event
  // stays set, so the removal passes the wait even if the count fell to zero before the wait
  // began.
  KeInitializeEvent(&m_kRefEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&m_kPendIOEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&m_kSetPowerEvent, NotificationEvent, FALSE);
  // The two zeros set no limit on how long the lock is held or how often it is taken.
  IoInitializeRemoveLock(&m_RemoveLock, DEVICE_REMOVE_LOCK_TAG, 0, 0);
  ExInitializeFastMutex(&m_PowerMutex);
  ExInitializeFastMutex(&m_WaitWakeCancelMutex);
  KeInitializeSpinLock(&m_SpinLock);
  RtlZeroMemory(&m_DevCaps, sizeof(m_DevCaps));
  TRACE(DBG_OBJECT, "CDevice::CDevice 0x%p\n", static_cast<void*>(this));
}

CDevice::~CDevice() {
  TRACE(DBG_OBJECT, "CDevice::~CDevice 0x%p\n", static_cast<void*>(this));
  if (m_InterfaceName.Buffer) RtlFreeUnicodeString(&m_InterfaceName);
}

// ---------------------------------------------------------------------------------------------
// Dispatch

NTSTATUS CDevice::DispatchIrp(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  NTSTATUS status = IoAcquireRemoveLock(&m_RemoveLock, Irp);
  // The lock was not obtained, so the request is completed by hand here: CompleteIrp would release
  // a lock that is not held. A power request must also let the next one start, or the power
  // manager would hold back those that follow.
  if (!NT_SUCCESS(status)) {
    TRACE(DBG_OBJECT, " Device Removal Lock fail\n");
    Irp->IoStatus.Status = status;
    Irp->IoStatus.Information = 0;
    if (stack->MajorFunction == IRP_MJ_POWER) PoStartNextPowerIrp(Irp);
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return status;
  }
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE: return OnCreate(Irp);
    case IRP_MJ_CLOSE: return OnClose(Irp);
    case IRP_MJ_READ: return OnRead(Irp);
    case IRP_MJ_WRITE: return OnWrite(Irp);
    case IRP_MJ_QUERY_INFORMATION: return OnQueryInformation(Irp);
    case IRP_MJ_SET_INFORMATION: return OnSetInformation(Irp);
    case IRP_MJ_FLUSH_BUFFERS: return OnFlushBuffer(Irp);
    case IRP_MJ_DEVICE_CONTROL: return OnDeviceIoControl(Irp);
    case IRP_MJ_INTERNAL_DEVICE_CONTROL: return OnInternalControl(Irp);
    case IRP_MJ_SHUTDOWN: return OnShutDown(Irp);
    case IRP_MJ_CLEANUP: return OnCleanUp(Irp);
    case IRP_MJ_SYSTEM_CONTROL: return OnSystemControl(Irp);
    case IRP_MJ_POWER: return DispatchPower(Irp);
    case IRP_MJ_PNP: return DispatchPnP(Irp);
    default: return OnDefaultIrp(Irp);
  }
}

// Expects the remove lock to be held by DispatchIrp; each handler it picks gives the lock back. A
// request that is not PnP is failed.
NTSTATUS CDevice::DispatchPnP(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  if (stack->MajorFunction != IRP_MJ_PNP) {
    Irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
    CompleteIrp(Irp);
    return STATUS_UNSUCCESSFUL;
  }
  TracePnPMinor(stack->MinorFunction);
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: return StartDevice(Irp);
    case IRP_MN_QUERY_REMOVE_DEVICE: return QueryRemoveDevice(Irp);
    case IRP_MN_REMOVE_DEVICE: return RemoveDevice(Irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE: return CancelRemoveDevice(Irp);
    case IRP_MN_STOP_DEVICE: return StopDevice(Irp);
    case IRP_MN_QUERY_STOP_DEVICE: return QueryStopDevice(Irp);
    case IRP_MN_CANCEL_STOP_DEVICE: return CancelStopDevice(Irp);
    case IRP_MN_QUERY_DEVICE_RELATIONS: return QueryDeviceRelations(Irp);
    case IRP_MN_QUERY_INTERFACE: return QueryInterface(Irp);
    case IRP_MN_QUERY_CAPABILITIES: return QueryCapabilities(Irp);
    // Only a device that asks for it waits for the answer and traces it; otherwise the query just
    // goes down the stack.
    case IRP_MN_QUERY_ID: return WaitsForQueryId() ? QueryID(Irp) : PassThroughIrp(Irp);
    case IRP_MN_QUERY_PNP_DEVICE_STATE: return QueryPnPDeviceState(Irp);
    case IRP_MN_SURPRISE_REMOVAL: return SurpriseRemoveDevice(Irp);
    default: return DefaultPnP(Irp);
  }
}

NTSTATUS CDevice::DispatchPower(PIRP Irp) {
  switch (IoGetCurrentIrpStackLocation(Irp)->MinorFunction) {
    case IRP_MN_WAIT_WAKE: return OnWaitWake(Irp);
    case IRP_MN_POWER_SEQUENCE: return OnPowerSequence(Irp);
    case IRP_MN_SET_POWER: return OnSetPower(Irp);
    case IRP_MN_QUERY_POWER: return OnQueryPower(Irp);
    default: return OnDefaultPower(Irp);
  }
}

// ---------------------------------------------------------------------------------------------
// Helpers

VOID CDevice::ReleaseRemoveLock(PIRP Irp) { IoReleaseRemoveLock(&m_RemoveLock, Irp); }

// Completes the request with the status already stored in it. The status is read first, because
// the request may be freed as soon as it is completed; after that the pointer serves only as the
// tag of the remove lock. Pass FALSE for release when the lock has already been given back, as the
// removal path does.
NTSTATUS CDevice::CompleteIrp(PIRP Irp, CCHAR boost, BOOLEAN release) {
  const NTSTATUS status = Irp->IoStatus.Status;
  IoCompleteRequest(Irp, boost);
  if (release) ReleaseRemoveLock(Irp);
  return status;
}

// The next power request is started while this one is still owned here, since it may not be
// touched after completion.
NTSTATUS CDevice::CompletePowerIrp(PIRP Irp, BOOLEAN release) {
  PoStartNextPowerIrp(Irp);
  return CompleteIrp(Irp, IO_NO_INCREMENT, release);
}

// Hands the request down unchanged and returns the lower driver's status. With no lower device it
// is completed with the status it carries, so a handler that wants a particular answer must store
// it first. No completion routine is set: the lock is released when the call returns, even if the
// request is still pending below.
NTSTATUS CDevice::PassThroughIrp(PIRP Irp, BOOLEAN release) {
  if (!m_pLowerDO) return CompleteIrp(Irp, IO_NO_INCREMENT, release);
  IoSkipCurrentIrpStackLocation(Irp);
  const NTSTATUS status = IoCallDriver(m_pLowerDO, Irp);
  if (release) ReleaseRemoveLock(Irp);
  return status;
}

NTSTATUS CDevice::PassThroughPowerIrp(PIRP Irp, BOOLEAN release) {
  if (!m_pLowerDO) return CompletePowerIrp(Irp, release);
  // Must come before the stack location is skipped, while the current location is still this
  // driver's.
  PoStartNextPowerIrp(Irp);
  IoSkipCurrentIrpStackLocation(Irp);
  const NTSTATUS status = PoCallDriver(m_pLowerDO, Irp);
  if (release) ReleaseRemoveLock(Irp);
  return status;
}

// Stops the completion from going further up, so the request belongs to the waiting thread again,
// which must complete it.
NTSTATUS CDevice::OnCompletionCallback(PDEVICE_OBJECT, PIRP, PVOID Context) {
  KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the request down and returns once the lower drivers have finished with it; the caller
// still owns it and must complete it. With copy FALSE the caller has to have prepared the next
// stack location. With no lower device it fails and the request is left as it was.
NTSTATUS CDevice::ForwardAndWaitIrp(PIRP Irp, BOOLEAN copy) {
  if (!m_pLowerDO) return STATUS_UNSUCCESSFUL;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  if (copy) IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, OnCompletionCallback, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(m_pLowerDO, Irp);
  // On any other status the completion routine has already run inside the call, so the event on
  // this stack is no longer in use.
  if (status == STATUS_PENDING) {
    WaitFor(&event);
    status = Irp->IoStatus.Status;
  }
  return status;
}

// Removal wait for a device with nothing below it. Both counts are dropped first, so the events
// can fire once the last outside holder has let go; the remove lock comes last and is released
// here, so the request must afterwards be completed without another release.
VOID CDevice::WaitForRemove(PIRP Irp) {
  Release();
  ReleasePendingIO();
  WaitFor(&m_kRefEvent);
  WaitFor(&m_kPendIOEvent);
  IoReleaseRemoveLockAndWait(&m_RemoveLock, Irp);
}

// ---------------------------------------------------------------------------------------------
// Counts

VOID CDevice::AddPendingIO() { InterlockedIncrement(&m_lPendingIO); }

// The last release lets a waiting removal go on, after which the device may be deleted. A caller
// outside the removal must therefore make this its last use of the device.
VOID CDevice::ReleasePendingIO() {
  if (InterlockedDecrement(&m_lPendingIO) <= 0) {
    TRACE(DBG_OBJECT, "Event Fired\n");
    KeSetEvent(&m_kPendIOEvent, IO_NO_INCREMENT, FALSE);
  }
}

// Taken for each successful create and dropped in OnClose.
VOID CDevice::AddRef() { InterlockedIncrement(&m_lRefCount); }

VOID CDevice::Release() {
  if (InterlockedDecrement(&m_lRefCount) == 0) {
    TRACE(DBG_OBJECT, "RefEvent Fired\n");
    KeSetEvent(&m_kRefEvent, IO_NO_INCREMENT, FALSE);
  }
}

// ---------------------------------------------------------------------------------------------
// Request slots

NTSTATUS CDevice::OnDefaultIrp(PIRP Irp) { return PassThroughIrp(Irp); }

// The lower drivers decide first: an open that fails below gets no close, so only a successful one
// adds a reference.
NTSTATUS CDevice::OnCreate(PIRP Irp) {
  const NTSTATUS status = ForwardAndWaitIrp(Irp, TRUE);
  if (NT_SUCCESS(status)) AddRef();
  Irp->IoStatus.Status = status;
  return CompleteIrp(Irp);
}

NTSTATUS CDevice::OnClose(PIRP Irp) {
  Release();
  return PassThroughIrp(Irp);
}

// Refused here without asking the lower driver, with zero bytes reported. A device that carries
// data has to supply its own handler.
NTSTATUS CDevice::OnRead(PIRP Irp) {
  Irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  Irp->IoStatus.Information = 0;
  return CompleteIrp(Irp);
}

NTSTATUS CDevice::OnWrite(PIRP Irp) {
  Irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  Irp->IoStatus.Information = 0;
  return CompleteIrp(Irp);
}

NTSTATUS CDevice::Cleanup(PIRP Irp) { return PassThroughIrp(Irp); }
NTSTATUS CDevice::OnFlushBuffer(PIRP Irp) { return PassThroughIrp(Irp); }
NTSTATUS CDevice::OnQueryInformation(PIRP Irp) { return PassThroughIrp(Irp); }
NTSTATUS CDevice::OnSetInformation(PIRP Irp) { return PassThroughIrp(Irp); }
NTSTATUS CDevice::OnCleanUp(PIRP Irp) { return PassThroughIrp(Irp); }
NTSTATUS CDevice::OnShutDown(PIRP Irp) { return PassThroughIrp(Irp); }
NTSTATUS CDevice::OnDeviceIoControl(PIRP Irp) { return PassThroughIrp(Irp); }
NTSTATUS CDevice::OnInternalControl(PIRP Irp) { return PassThroughIrp(Irp); }
NTSTATUS CDevice::OnSystemControl(PIRP Irp) { return PassThroughIrp(Irp); }

// Default steps for the PnP handlers below. A failure from OnStartDevice fails the start, and one
// from OnQueryRemoveDevice or OnQueryStopDevice refuses the query; the handlers that call the
// others in this group ignore the result.
NTSTATUS CDevice::OnStartDevice(PIRP) { return STATUS_SUCCESS; }
NTSTATUS CDevice::OnQueryRemoveDevice(PIRP) { return STATUS_SUCCESS; }
NTSTATUS CDevice::OnSurpriseRemoveDevice(PIRP) { return STATUS_SUCCESS; }
NTSTATUS CDevice::OnCancelRemoveDevice(PIRP) { return STATUS_SUCCESS; }
NTSTATUS CDevice::OnStopDevice(PIRP) { return STATUS_SUCCESS; }
NTSTATUS CDevice::OnQueryStopDevice(PIRP) { return STATUS_SUCCESS; }
NTSTATUS CDevice::OnCancelStopDevice(PIRP) { return STATUS_SUCCESS; }
NTSTATUS CDevice::OnQueryDeviceRelations(PIRP) { return STATUS_SUCCESS; }
NTSTATUS CDevice::OnQueryInterface(PIRP) { return STATUS_SUCCESS; }
NTSTATUS CDevice::Unsuccessful(PIRP) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CDevice::OnQueryPnPDeviceState(PIRP) { return STATUS_SUCCESS; }
NTSTATUS CDevice::RegisterWmi() { return STATUS_NOT_SUPPORTED; }
NTSTATUS CDevice::DeregisterWmi() { return STATUS_NOT_SUPPORTED; }
// Called by CheckAndRequestPower before it asks for D0; the result is not looked at there.
NTSTATUS CDevice::CancelSelectiveSuspend() { return STATUS_NOT_SUPPORTED; }

// Waits out all users of the device and sends the removal down; RemoveDevice deletes the object
// right after it. The order matters: the wait-wakes are cancelled first, because a request pending
// below would keep the remove lock held and the wait for it would not end.
NTSTATUS CDevice::OnRemoveDevice(PIRP Irp) {
  // Our own wait-wake holds the remove lock while it pends below: take it back first. So does
  // one passed down from above, which the bus completes only when it sees the removal.
  CancelWaitWake();
  CancelPassedWaitWake();
  if (!m_pLowerDO) {
    WaitForRemove(Irp);
    Irp->IoStatus.Status = STATUS_SUCCESS;
    // WaitForRemove has already given the lock back, hence no release here.
    return CompleteIrp(Irp, IO_NO_INCREMENT, FALSE);
  }
  // These two releases drop the removal's own share of the counts; the events are waited for only
  // after the request has gone down.
  ReleasePendingIO();
  Release();
  // Every request in flight has left before the removal goes down.
  IoReleaseRemoveLockAndWait(&m_RemoveLock, Irp);
  Irp->IoStatus.Status = STATUS_SUCCESS;
  IoSkipCurrentIrpStackLocation(Irp);
  const NTSTATUS status = IoCallDriver(m_pLowerDO, Irp);
  // The request now belongs to the lower drivers, so only the saved status is used from here on.
  // Opens and pending callbacks still refer to the object and must end before it is deleted.
  WaitFor(&m_kRefEvent);
  WaitFor(&m_kPendIOEvent);
  return status;
}

// With a lower device its answer is taken, marked as removable and surprise-removable, and cached.
// Without one the cached copy is handed out. The request is not completed here; QueryCapabilities
// does that.
NTSTATUS CDevice::OnQueryCapabilities(PIRP Irp) {
  PDEVICE_CAPABILITIES caps = IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceCapabilities.Capabilities;
  if (!m_pLowerDO) {
    if (caps) RtlCopyMemory(caps, &m_DevCaps, sizeof(m_DevCaps));
    return STATUS_SUCCESS;
  }
  // The lower drivers fill the structure in, so the changes below have to wait for them or they
  // would be overwritten.
  const NTSTATUS status = ForwardAndWaitIrp(Irp, TRUE);
  if (!NT_SUCCESS(status) || !caps) return status;
  caps->Removable = 1;
  caps->SurpriseRemovalOK = 1;
  // IssueWaitWake takes its SystemWake level from this copy, which the constructor left zeroed.
  RtlCopyMemory(&m_DevCaps, caps, sizeof(m_DevCaps));
  TRACE(DBG_POWER, "Capabilities: D1 %u D2 %u Lock %u Eject %u Removable %u Dock %u UniqueID %u Silent %u Raw %u "
        "SurpriseOK %u\n", caps->DeviceD1, caps->DeviceD2, caps->LockSupported, caps->EjectSupported, caps->Removable,
        caps->DockDevice, caps->UniqueID, caps->SilentInstall, caps->RawDeviceOK, caps->SurpriseRemovalOK);
  TRACE(DBG_POWER, "Capabilities: WakeFromD0 %u D1 %u D2 %u D3 %u Address 0x%X UINumber 0x%X\n", caps->WakeFromD0,
        caps->WakeFromD1, caps->WakeFromD2, caps->WakeFromD3, caps->Address, caps->UINumber);
  for (int state = PowerSystemUnspecified; state < PowerSystemMaximum; ++state)
    TRACE(DBG_POWER, "Capabilities: S%d -> D%d\n", state, static_cast<int>(caps->DeviceState[state]));
  TRACE(DBG_POWER, "Capabilities: SystemWake %d DeviceWake %d Latency %u %u %u\n", static_cast<int>(caps->SystemWake),
        static_cast<int>(caps->DeviceWake), caps->D1Latency, caps->D2Latency, caps->D3Latency);
  m_SystemWake = caps->SystemWake;
  m_DeviceWake = caps->DeviceWake;
  return status;
}

// ---------------------------------------------------------------------------------------------
// PnP minor handlers

NTSTATUS CDevice::StartDevice(PIRP Irp) {
  // Marks the device as started and in D0, then has the lower drivers start first, since
  // OnStartDevice may need a working device below. With no lower device the start fails.
  POWER_STATE power;
  power.DeviceState = PowerDeviceD0;
  m_DevicePowerState = PowerDeviceD0;
  PoSetPowerState(m_pSelfDO, DevicePowerState, power);
  const ULONG previous = m_PnPState.load();
  m_PrevPnPState = previous;
  m_PnPState = Started;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  if (m_pLowerDO) {
    status = ForwardAndWaitIrp(Irp, TRUE);
    if (NT_SUCCESS(status)) status = OnStartDevice(Irp);
  }
  // A device that did not start is in the state it had.
  if (!NT_SUCCESS(status)) m_PnPState = previous;
  TRACE(DBG_STARTUP, "CDevice::StartDevice 0x%X\n", static_cast<ULONG>(status));
  Irp->IoStatus.Status = status;
  return CompleteIrp(Irp);
}

// The previous state is saved so that CancelRemoveDevice can restore it. A refused query also
// leaves RemovePending set; the cancel that follows puts the state back.
NTSTATUS CDevice::QueryRemoveDevice(PIRP Irp) {
  m_PrevPnPState = m_PnPState.load();
  m_PnPState = RemovePending;
  const NTSTATUS status = OnQueryRemoveDevice(Irp);
  Irp->IoStatus.Status = status;
  return NT_SUCCESS(status) ? PassThroughIrp(Irp) : CompleteIrp(Irp);
}

// The removing flag is set before anything is waited for, so a wake that completes meanwhile does
// not ask for D0 again.
NTSTATUS CDevice::RemoveDevice(PIRP Irp) {
  m_bRemoving = TRUE;
  m_PrevPnPState = m_PnPState.load();
  m_PnPState = Removed;
  const NTSTATUS status = OnRemoveDevice(Irp);
  // The removal has finished: nothing reaches the device any more, and it goes.
  if (m_ppDeviceSlot) *m_ppDeviceSlot = nullptr;
  // The object is gone after this call; only the local status may be used.
  m_Globals.Delete(this);
  return status;
}

// A cancel can arrive without a query having reached this device, so the state is restored only
// from RemovePending. The request succeeds either way.
NTSTATUS CDevice::CancelRemoveDevice(PIRP Irp) {
  if (m_PnPState.load() == RemovePending) {
    OnCancelRemoveDevice(Irp);
    m_PnPState = m_PrevPnPState;
  }
  Irp->IoStatus.Status = STATUS_SUCCESS;
  return PassThroughIrp(Irp);
}

NTSTATUS CDevice::StopDevice(PIRP Irp) {
  m_PrevPnPState = m_PnPState.load();
  m_PnPState = Stopped;
  OnStopDevice(Irp);
  Irp->IoStatus.Status = STATUS_SUCCESS;
  return PassThroughIrp(Irp);
}

// The hook is asked before the state changes, unlike in QueryRemoveDevice, so a refusal leaves
// nothing to undo.
NTSTATUS CDevice::QueryStopDevice(PIRP Irp) {
  const NTSTATUS status = OnQueryStopDevice(Irp);
  if (!NT_SUCCESS(status)) {
    Irp->IoStatus.Status = status;
    return CompleteIrp(Irp);
  }
  m_PrevPnPState = m_PnPState.load();
  m_PnPState = StopPending;
  Irp->IoStatus.Status = STATUS_SUCCESS;
  return PassThroughIrp(Irp);
}

// After a refused stop query the state is not StopPending, and this only passes the request on.
NTSTATUS CDevice::CancelStopDevice(PIRP Irp) {
  if (m_PnPState.load() == StopPending) {
    OnCancelStopDevice(Irp);
    m_PnPState = m_PrevPnPState;
  }
  Irp->IoStatus.Status = STATUS_SUCCESS;
  return PassThroughIrp(Irp);
}

// The hook can act on the request, but its status is dropped: the lower drivers give the answer.
// The next two handlers work the same way.
NTSTATUS CDevice::QueryDeviceRelations(PIRP Irp) {
  OnQueryDeviceRelations(Irp);
  return PassThroughIrp(Irp);
}

NTSTATUS CDevice::QueryInterface(PIRP Irp) {
  OnQueryInterface(Irp);
  return PassThroughIrp(Irp);
}

NTSTATUS CDevice::QueryPnPDeviceState(PIRP Irp) {
  OnQueryPnPDeviceState(Irp);
  return PassThroughIrp(Irp);
}

// Completes the request itself, because OnQueryCapabilities has already sent it down and waited.
NTSTATUS CDevice::QueryCapabilities(PIRP Irp) {
  Irp->IoStatus.Status = OnQueryCapabilities(Irp);
  return CompleteIrp(Irp);
}

// Traces the kind of ID or the failure, then wakes QueryID. The event is set last, since the
// context lies on the waiting thread's stack and may vanish at once.
NTSTATUS CDevice::QueryIDCompletionRoutine(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  auto* context = static_cast<QUERY_ID_CONTEXT*>(Context);
  CDriverGlobals& globals = context->pDevice->m_Globals;
  const NTSTATUS status = Irp->IoStatus.Status;
  if (NT_SUCCESS(status)) {
    switch (IoGetCurrentIrpStackLocation(Irp)->Parameters.QueryId.IdType) {
      case BusQueryDeviceID: FW_TRACE(globals, DBG_POWER, "QueryID: BusQueryDeviceID\n"); break;
      case BusQueryHardwareIDs: FW_TRACE(globals, DBG_POWER, "QueryID: BusQueryHardwareIDs\n"); break;
      case BusQueryInstanceID: FW_TRACE(globals, DBG_POWER, "QueryID: BusQueryInstanceID\n"); break;
      default: break;
    }
  } else {
    switch (status) {
      case STATUS_TIMEOUT: FW_TRACE(globals, DBG_POWER, "QueryID: STATUS_TIMEOUT\n"); break;
      case STATUS_DELETE_PENDING: FW_TRACE(globals, DBG_POWER, "QueryID: STATUS_DELETE_PENDING\n"); break;
      case STATUS_DEVICE_NOT_CONNECTED: FW_TRACE(globals, DBG_POWER, "QueryID: STATUS_DEVICE_NOT_CONNECTED\n"); break;
      case STATUS_NOT_SUPPORTED: FW_TRACE(globals, DBG_POWER, "QueryID: STATUS_NOT_SUPPORTED\n"); break;
      case STATUS_CANCELLED: FW_TRACE(globals, DBG_POWER, "QueryID: STATUS_CANCELLED\n"); break;
      default: break;
    }
  }
  KeSetEvent(&context->kEvent, IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS CDevice::QueryID(PIRP Irp) {
  if (!m_pLowerDO) return PassThroughIrp(Irp);
  QUERY_ID_CONTEXT context;
  KeInitializeEvent(&context.kEvent, NotificationEvent, FALSE);
  context.pDevice = this;
  IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, QueryIDCompletionRoutine, &context, TRUE, TRUE, TRUE);
  IoCallDriver(m_pLowerDO, Irp);
  // Waits whatever the call returned: the completion routine is invoked on success, error and
  // cancel, so the event is always set, and the request is then completed with the status found
  // below.
  WaitFor(&context.kEvent);
  return CompleteIrp(Irp);
}

// The hardware is already gone, so the state goes straight to Stopped and the hook's result cannot
// hold anything up. The object itself stays until the remove request arrives.
NTSTATUS CDevice::SurpriseRemoveDevice(PIRP Irp) {
  m_bRemoving = TRUE;
  m_PrevPnPState = m_PnPState.load();
  m_PnPState = Stopped;
  OnSurpriseRemoveDevice(Irp);
  // A surprise removal may not fail.
  Irp->IoStatus.Status = STATUS_SUCCESS;
  return PassThroughIrp(Irp);
}

NTSTATUS CDevice::DefaultPnP(PIRP Irp) { return PassThroughIrp(Irp); }

// ---------------------------------------------------------------------------------------------
// Power

NTSTATUS CDevice::OnDefaultPower(PIRP Irp) { return PassThroughPowerIrp(Irp); }

// Agrees to any power change; the status is set first because it is the final answer when there is
// no lower device.
NTSTATUS CDevice::OnQueryPower(PIRP Irp) {
  Irp->IoStatus.Status = STATUS_SUCCESS;
  return PassThroughPowerIrp(Irp);
}

NTSTATUS CDevice::OnPowerSequence(PIRP Irp) {
  if (!m_pLowerDO) {
    Irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    return CompletePowerIrp(Irp);
  }
  return PassThroughPowerIrp(Irp);
}

// A system state is only recorded and passed down. A device state is announced to the power
// manager and followed through to its completion, where it is recorded again once the lower
// drivers have succeeded.
NTSTATUS CDevice::OnSetPower(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const POWER_STATE state = stack->Parameters.Power.State;
  switch (stack->Parameters.Power.Type) {
    case SystemPowerState:
      m_SystemPowerState = state.SystemState;
      Irp->IoStatus.Status = STATUS_SUCCESS;
      return PassThroughPowerIrp(Irp);
    case DevicePowerState: {
      const DEVICE_POWER_STATE old = m_DevicePowerState.load();
      // Device states count upwards as power goes down: from D0 (1) to D3 (4) is a decrease.
      if (state.DeviceState > old)
        TRACE(DBG_POWER, "CDevice::SetPower --- Dec Power \n");
      else if (state.DeviceState < old)
        TRACE(DBG_POWER, "CDevice::SetPower --- Inc Power \n");
      else
        TRACE(DBG_POWER, "CDevice::SetPower --- No Change \n");
      PoSetPowerState(m_pSelfDO, DevicePowerState, state);
      m_DevicePowerState = state.DeviceState;
      PoStartNextPowerIrp(Irp);
      if (!m_pLowerDO) {
        Irp->IoStatus.Status = STATUS_SUCCESS;
        return CompleteIrp(Irp);
      }
      // Copied rather than skipped, because the completion routine needs a stack location of its
      // own and reads the power state from it.
      IoCopyCurrentIrpStackLocationToNext(Irp);
      IoSetCompletionRoutine(Irp, OnSetPowerCompleted, this, TRUE, TRUE, TRUE);
      // The completion routine releases the remove lock.
      return PoCallDriver(m_pLowerDO, Irp);
    }
    default:
      Irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
      return PassThroughPowerIrp(Irp);
  }
}

NTSTATUS CDevice::OnSetPowerCompleted(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  auto* device = static_cast<CDevice*>(Context);
  // OnSetPower returned the lower driver's status as it was, so a pending mark has to be carried
  // up to this level too.
  if (Irp->PendingReturned) IoMarkIrpPending(Irp);
  if (NT_SUCCESS(Irp->IoStatus.Status)) {
    const POWER_STATE state = IoGetCurrentIrpStackLocation(Irp)->Parameters.Power.State;
    device->m_DevicePowerState = state.DeviceState;
    PoSetPowerState(device->m_pSelfDO, DevicePowerState, state);
    KeSetEvent(&device->m_kSetPowerEvent, IO_NO_INCREMENT, FALSE);
  } else {
    FW_TRACE(device->m_Globals, DBG_POWER, "CDevice::SetPower failed 0x%X\n", static_cast<ULONG>(Irp->IoStatus.Status));
  }
  PoStartNextPowerIrp(Irp);
  // Released whatever the outcome: the request leaves this device either way.
  device->ReleaseRemoveLock(Irp);
  return STATUS_SUCCESS;
}

// Asks the power manager to send a set-power request through the whole stack; it comes back to
// this device through OnSetPower. The call does not wait for the change.
NTSTATUS CDevice::RequestDevicePower(DEVICE_POWER_STATE state) {
  POWER_STATE power;
  power.DeviceState = state;
  AddPendingIO();
  const NTSTATUS status =
      PoRequestPowerIrp(m_pPhysicalDO, IRP_MN_SET_POWER, power, OnRequestPowerComplete, this, nullptr);
  // The callback runs only when the request was really sent, which STATUS_PENDING reports. In
  // every other case the count taken above has to be dropped here.
  if (status != STATUS_PENDING) ReleasePendingIO();
  return status;
}

VOID CDevice::OnRequestPowerComplete(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID Context, PIO_STATUS_BLOCK) {
  static_cast<CDevice*>(Context)->ReleasePendingIO();
}

// ---------------------------------------------------------------------------------------------
// Wait-wake

BOOLEAN CDevice::IsWaitWakePending() const {
  // Also TRUE while the slot holds the marker of IssueWaitWake, that is, before the request itself
  // is known.
  return __atomic_load_n(&m_pWaitWakeIrp, __ATOMIC_SEQ_CST) != nullptr ? TRUE : FALSE;
}

BOOLEAN CDevice::IsPassedWaitWakePending() const {
  return __atomic_load_n(&m_pPassedWaitWakeIrp, __ATOMIC_SEQ_CST) != nullptr ? TRUE : FALSE;
}

// Cancels a wait-wake this device has passed down. The slot is left for the completion routine to
// clear; the mutex keeps it to one canceller at a time, as there is only one field to announce it
// in.
VOID CDevice::CancelPassedWaitWake() {
  ExAcquireFastMutex(&m_WaitWakeCancelMutex);
  // Announced before the request is looked at: its completion clears the pointer first and then
  // waits for this canceller, so the request is not freed while IoCancelIrp uses it.
  m_pPassedWaitWakeCanceller = PsGetCurrentThread();
  PIRP irp = __atomic_load_n(&m_pPassedWaitWakeIrp, __ATOMIC_SEQ_CST);
  if (irp) {
    TRACE(DBG_POWER, "CDevice::CancelPassedWaitWake 0x%p\n", static_cast<void*>(irp));
    IoCancelIrp(irp);
  }
  m_pPassedWaitWakeCanceller = nullptr;
  ExReleaseFastMutex(&m_WaitWakeCancelMutex);
}

// Asks the power manager for a wait-wake request and keeps it in the slot so that CancelWaitWake
// can withdraw it. Returns STATUS_DEVICE_BUSY if one is already outstanding and STATUS_PENDING on
// success. The pending count taken here is dropped by WaitWakeCallback, or below if the request
// was not sent.
NTSTATUS CDevice::IssueWaitWake() {
  // The slot is claimed with a marker so that two callers cannot both issue; the power manager
  // stores the request there before sending it.
  PIRP marker = reinterpret_cast<PIRP>(&m_pWaitWakeIrp);
  PIRP expected = nullptr;
  if (!__atomic_compare_exchange_n(&m_pWaitWakeIrp, &expected, marker, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    TRACE(DBG_POWER, "An Issued Wait Wake IRP exist already \n");
    return STATUS_DEVICE_BUSY;
  }
  AddPendingIO();
  POWER_STATE power;
  power.SystemState = m_DevCaps.SystemWake;
  PIRP irp = nullptr;
  const NTSTATUS status = PoRequestPowerIrp(m_pPhysicalDO, IRP_MN_WAIT_WAKE, power, WaitWakeCallback, this, &irp);
  if (status != STATUS_PENDING) {
    ReleasePendingIO();
    __atomic_store_n(&m_pWaitWakeIrp, nullptr, __ATOMIC_SEQ_CST);
    TRACE(DBG_POWER, "CDevice::IssueWaitWake Fail %X\n", static_cast<ULONG>(status));
    return status;
  }
  // The request may have completed already (its callback clears the slot): only a marker
  // still in place is replaced.
  expected = marker;
  __atomic_compare_exchange_n(&m_pWaitWakeIrp, &expected, irp, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return status;
}

// Runs when the wait-wake issued by this device has ended, whether by a wake, a cancel or an
// error. It frees the slot for the next IssueWaitWake.
VOID CDevice::WaitWakeCallback(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID Context, PIO_STATUS_BLOCK IoStatus) {
  auto* device = static_cast<CDevice*>(Context);
  // The way back to D0 after a wake is asked for once, by the work item that the request's
  // completion on its way up queued (CheckAndRequestPower); a second request here would only
  // race it.
  FW_TRACE(device->m_Globals, DBG_POWER, "CDevice::WaitWakeCallback 0x%X\n", static_cast<ULONG>(IoStatus->Status));
  (void)__atomic_exchange_n(&device->m_pWaitWakeIrp, nullptr, __ATOMIC_SEQ_CST);
  // A canceller on another thread may still be inside IoCancelIrp with this request, which is
  // freed when this routine returns: let it leave first.
  PVOID self = PsGetCurrentThread();
  for (;;) {
    PVOID canceller = device->m_pWaitWakeCanceller.load();
    // IoCancelIrp may complete the request on the cancelling thread itself, inside the call;
    // waiting for that thread would then never end.
    if (!canceller || canceller == self) break;
    // Stalls for 10 microseconds instead of sleeping, since a completion may run at
    // DISPATCH_LEVEL, where a thread must not block.
    KeStallExecutionProcessor(10);
  }
  // Last use of the device: a removal waiting for the pending count may go on from here.
  device->ReleasePendingIO();
}

// Withdraws the wait-wake this device issued, if there is one. The canceller is announced before
// the request is taken, so WaitWakeCallback, which empties the slot first and then looks for a
// canceller, cannot return while IoCancelIrp still uses the request.
VOID CDevice::CancelWaitWake() {
  ExAcquireFastMutex(&m_WaitWakeCancelMutex);
  m_pWaitWakeCanceller = PsGetCurrentThread();
  PIRP marker = reinterpret_cast<PIRP>(&m_pWaitWakeIrp);
  PIRP irp = m_pWaitWakeIrp;
  // Takes the request from the slot; a marker (a request still being issued) is left to its issuer.
  while (irp && !__atomic_compare_exchange_n(&m_pWaitWakeIrp, &irp, irp == marker ? marker : nullptr, false,
                                             __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
  // The marker is the address of the slot and not a request, so it must not reach IoCancelIrp.
  if (irp && irp != marker) IoCancelIrp(irp);
  m_pWaitWakeCanceller = nullptr;
  ExReleaseFastMutex(&m_WaitWakeCancelMutex);
}

// Passes a wait-wake down and keeps the remove lock until it completes, which may take as long as
// the device sleeps. That is why OnRemoveDevice has to cancel it before it waits for the lock.
NTSTATUS CDevice::OnWaitWake(PIRP Irp) {
  if (!m_pLowerDO) {
    Irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    return CompletePowerIrp(Irp);
  }
  IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, WaitWakeCompletionRoutine, this, TRUE, TRUE, TRUE);
  PoStartNextPowerIrp(Irp);
  // Recorded before the call: the request may complete inside it.
  __atomic_store_n(&m_pPassedWaitWakeIrp, Irp, __ATOMIC_SEQ_CST);
  // Once passed down the request's completion releases the remove lock, and the device may go:
  // nothing of it is touched after the call.
  CDriverGlobals& globals = m_Globals;
  const NTSTATUS status = PoCallDriver(m_pLowerDO, Irp);
  if (status == STATUS_PENDING) FW_TRACE(globals, DBG_POWER, " Wait Wake IRP setting complete.\n");
  return status;
}

// Runs when a passed-down wait-wake comes back up. It clears the record, waits for a canceller to
// leave, queues the return to D0 after a real wake, and then gives the lock back.
NTSTATUS CDevice::WaitWakeCompletionRoutine(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  auto* device = static_cast<CDevice*>(Context);
  if (Irp->PendingReturned) IoMarkIrpPending(Irp);
  PIRP expected = Irp;
  // Clears the slot only if it still holds this request, so the record of a different one would
  // stay.
  __atomic_compare_exchange_n(&device->m_pPassedWaitWakeIrp, &expected, nullptr, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  // A canceller on another thread may still be inside IoCancelIrp with this request: let it
  // leave before the request goes on up (and is freed).
  for (PVOID self = PsGetCurrentThread();;) {
    PVOID canceller = device->m_pPassedWaitWakeCanceller.load();
    if (!canceller || canceller == self) break;
    KeStallExecutionProcessor(10);
  }
  // Only a real wake of a device that stays brings it back to D0.
  if (NT_SUCCESS(Irp->IoStatus.Status) && !device->IsRemoving()) {
    // The request for D0 is left to a work item, because this routine may run at DISPATCH_LEVEL.
    // If either allocation fails, no D0 request is made and the wake still completes normally.
    auto* work = static_cast<WAKE_WORK_CONTEXT*>(device->m_Globals.AllocatePool(sizeof(WAKE_WORK_CONTEXT)));
    PIO_WORKITEM item = work ? IoAllocateWorkItem(device->m_pSelfDO) : nullptr;
    if (item) {
      work->pDevice = device;
      work->pWorkItem = item;
      // The device stays until the work item has run.
      device->AddPendingIO();
      IoQueueWorkItem(item, CheckAndRequestPower, DelayedWorkQueue, work);
    } else if (work) {
      device->m_Globals.FreePool(work);
    }
  }
  PoStartNextPowerIrp(Irp);
  // Given back only after the work item has taken its pending count, so at no moment in between is
  // the device without something that holds up its removal.
  device->ReleaseRemoveLock(Irp);
  return STATUS_SUCCESS;
}

// Runs on a system worker thread after a wake. The state is checked again, since the device may
// have been powered up, stopped or marked for removal while the item was queued.
VOID CDevice::CheckAndRequestPower(PDEVICE_OBJECT, PVOID Context) {
  auto* work = static_cast<WAKE_WORK_CONTEXT*>(Context);
  CDevice* device = work->pDevice;
  device->CancelSelectiveSuspend();
  if (device->IsLowPower() && device->IsStarted() && !device->IsRemoving()) {
    FW_TRACE(device->m_Globals, DBG_POWER, "Low Power State and Device Started. We request device back to D0 \n");
    device->RequestDevicePower(PowerDeviceD0);
  }
  IoFreeWorkItem(work->pWorkItem);
  device->m_Globals.FreePool(work);
  // Drops the count taken when the item was queued and must stay last, as the device may be
  // deleted afterwards. A D0 request made above holds a pending count of its own.
  device->ReleasePendingIO();
}
