// The PnP and power managers: device nodes and their request sequences, power requests, and the
// test bus.
#include <cstdio>

#include "platform/base/Fatal.h"
#include "platform/kernel/KernelInternal.h"

namespace platform::kernel {
namespace {

// Version that IoIsWdmVersionAvailable compares against, 6.0 until SetWdmVersion changes it. The
// two halves are separate atomics, so a reader racing with SetWdmVersion can see a new major with
// an old minor.
std::atomic<UCHAR> g_wdmMajor{6};
std::atomic<UCHAR> g_wdmMinor{0};

// Formats a status as eight hex digits, for example 0xC0000001. That is 10 characters plus the
// NUL, which fits the 16-byte buffer.
std::string StatusText(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<ULONG>(status));
  return text;
}

// Names just the four requests that CheckMustSucceed stops on; a request added there needs a case
// here, or its message falls back to the generic text.
const char* PnpMinorName(UCHAR minor) {
  switch (minor) {
    case IRP_MN_REMOVE_DEVICE:
      return "IRP_MN_REMOVE_DEVICE";
    case IRP_MN_SURPRISE_REMOVAL:
      return "IRP_MN_SURPRISE_REMOVAL";
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      return "IRP_MN_CANCEL_REMOVE_DEVICE";
    case IRP_MN_CANCEL_STOP_DEVICE:
      return "IRP_MN_CANCEL_STOP_DEVICE";
    default:
      return "PnP request";
  }
}

// These requests may not fail: the platform's verifier stops on a failure.
void CheckMustSucceed(UCHAR minor, NTSTATUS status) {
  if (NT_SUCCESS(status)) return;
  if (minor == IRP_MN_REMOVE_DEVICE || minor == IRP_MN_SURPRISE_REMOVAL || minor == IRP_MN_CANCEL_REMOVE_DEVICE ||
      minor == IRP_MN_CANCEL_STOP_DEVICE)
    VerifierStop(std::string(PnpMinorName(minor)) + " failed with " + StatusText(status) + "; it must succeed");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Device nodes

std::shared_ptr<CDeviceNode> CDeviceNode::Create(PDEVICE_OBJECT pdo, std::string_view functionService,
                                                 NTSTATUS* status) {
  // `status` is optional, so a local stands in for it and the rest of the function can write
  // through the pointer without testing it.
  NTSTATUS ignored;
  if (!status) status = &ignored;
  std::shared_ptr<CDeviceNode> node(new CDeviceNode);
  node->m_pdo = pdo;
  node->m_service = std::string(functionService);
  // The PDO points at the node before AddDevice runs, so CDeviceNode::Of(pdo) already works inside
  // the driver's AddDevice. The failure paths below must clear this pointer again, because the
  // node is destroyed when they return.
  SetDeviceNode(pdo, node.get());
  std::u16string deviceId, instanceId;
  // Held until Create returns, including while AddDevice runs, so code called from there must not
  // use node methods that take this non-recursive lock. The guard is declared after `node` and is
  // therefore released before an early return destroys the node with its mutex.
  std::lock_guard<std::mutex> guard(node->m_lock);
  *status = node->QueryId(BusQueryDeviceID, &deviceId);
  if (NT_SUCCESS(*status)) *status = node->QueryId(BusQueryInstanceID, &instanceId);
  if (!NT_SUCCESS(*status)) {
    SetDeviceNode(pdo, nullptr);
    // Marks the node as removed so that its destructor does not send remove requests to a stack
    // that was never built.
    node->m_removed = true;
    return nullptr;
  }
  // Device id and instance id joined by a backslash: "A\B" and "1" give "A\B\1". The path names
  // the registry keys and the device interfaces of this node.
  node->m_instancePath = Narrow(deviceId) + "\\" + Narrow(instanceId);
  PDRIVER_OBJECT driver = nullptr;
  *status = LoadDriver(functionService, &driver);
  // A driver that loads but sets no AddDevice cannot serve as a function driver, so this counts as
  // a failure and goes through the same cleanup below.
  if (NT_SUCCESS(*status) && !driver->DriverExtension->AddDevice) *status = STATUS_INVALID_DEVICE_REQUEST;
  if (NT_SUCCESS(*status)) {
    // While AddDevice runs, the thread counts as running this driver's code on behalf of the PDO,
    // so pool tags and remove locks are charged to the right driver and node.
    CDriverScope scope(DriverRecordOf(driver));
    CDeviceScope deviceScope(pdo);
    *status = driver->DriverExtension->AddDevice(driver, pdo);
  }
  if (!NT_SUCCESS(*status)) {
    if (pdo->AttachedDevice) VerifierStop("AddDevice failed but left a device attached to the PDO");
    SetDeviceNode(pdo, nullptr);
    node->m_removed = true;
    // The driver is unloaded only when it owns no device object, since it may still be serving
    // other nodes. `driver` stays null if loading itself gave no driver object.
    if (driver && !driver->DeviceObject) UnloadDriver(functionService);
    return nullptr;
  }
  // A successful AddDevice must have put at least one device above the PDO; if the top is still
  // the PDO, nothing was attached.
  PDEVICE_OBJECT top = TopOfStack(pdo);
  if (top == pdo) VerifierStop("AddDevice of " + node->m_service + " succeeded without attaching a device");
  // Walks upward from the first device above the PDO, linking each to the node and checking that
  // its driver has cleared the initializing flag.
  for (PDEVICE_OBJECT device = pdo->AttachedDevice; device; device = device->AttachedDevice) {
    SetDeviceNode(device, node.get());
    if (device->Flags & DO_DEVICE_INITIALIZING)
      VerifierStop("AddDevice of " + node->m_service + " left DO_DEVICE_INITIALIZING set on its device");
  }
  return node;
}

// Create's failure paths and finished removals set m_removed, so the destructor does nothing for
// them. Otherwise the last owner's release sends IRP_MN_REMOVE_DEVICE and waits for it on the
// releasing thread.
CDeviceNode::~CDeviceNode() {
  if (!m_removed) {
    // A node dropped with its stack still present is removed, as at shutdown.
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_removed) RemoveLocked(false);
  }
}

// Null once the node is removed. The returned pointer carries no reference, so it is good only as
// long as the stack stays in place.
PDEVICE_OBJECT CDeviceNode::Top() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_removed ? nullptr : TopOfStack(m_pdo);
}

EDeviceNodeState CDeviceNode::State() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_state;
}

// Read without the lock: m_instancePath is set in Create before the node is handed out and does
// not change in the code here.
std::string CDeviceNode::DeviceKeyPath() const {
  return "\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + m_instancePath + "\\Device Parameters";
}

// The service name takes the place of the class segment and the instance path follows it, so two
// devices of one service get separate keys.
std::string CDeviceNode::DriverKeyPath() const {
  return "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\" + m_service + "\\" + m_instancePath;
}

// Null for a device without a record and also for one whose node has been removed, because removal
// clears the PDO's link.
CDeviceNode* CDeviceNode::Of(PDEVICE_OBJECT device) {
  CDeviceRecord* record = DeviceRecordOf(device);
  return record ? record->m_node : nullptr;
}

// The caller holds m_lock, which stays held until the request has completed; this is what keeps
// PnP and power requests to one node from overlapping. A driver that needs a node method taking
// the lock in order to finish such a request would deadlock.
NTSTATUS CDeviceNode::SendLocked(UCHAR major, UCHAR minor,
                                 const std::function<void(PIRP, PIO_STACK_LOCATION)>& prepare,
                                 ULONG_PTR* information) {
  if (m_removed) return STATUS_NO_SUCH_DEVICE;
  // PnP and power requests start as STATUS_NOT_SUPPORTED so that one nobody handles comes back as
  // unsupported. Other requests start as success.
  const NTSTATUS initial = (major == IRP_MJ_PNP || major == IRP_MJ_POWER) ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
  // The reference keeps the top device object valid until the wait has ended, even when the
  // request makes its driver detach and delete it, as a remove does.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(m_pdo);
  NTSTATUS status = SendAndWait(top, major, minor, prepare, information, initial);
  DereferenceDevice(top);
  if (major == IRP_MJ_PNP) CheckMustSucceed(minor, status);
  return status;
}

// `prepare` may be empty, so it is tested inside the wrapper; callers with no parameters to fill
// in pass {}.
NTSTATUS CDeviceNode::SendPnp(UCHAR minor, const std::function<void(PIO_STACK_LOCATION)>& prepare,
                              ULONG_PTR* information) {
  std::lock_guard<std::mutex> guard(m_lock);
  return SendLocked(
      IRP_MJ_PNP, minor,
      [&](PIRP, PIO_STACK_LOCATION stack) {
        if (prepare) prepare(stack);
      },
      information);
}

// Starts a new node, or restarts one after Stop. A failed start is final: the stack is removed,
// the node ends as Removed, and the caller gets the start status rather than the removal's.
NTSTATUS CDeviceNode::Start() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_removed) return STATUS_NO_SUCH_DEVICE;
  NTSTATUS status = SendLocked(IRP_MJ_PNP, IRP_MN_START_DEVICE, {}, nullptr);
  if (!NT_SUCCESS(status)) {
    RemoveLocked(false);
    return status;
  }
  m_state = EDeviceNodeState::Started;
  // The capabilities are asked again once the device runs.
  DEVICE_CAPABILITIES capabilities;
  // The buffer can live on this frame because SendLocked returns only after the request has
  // completed. The result is ignored, so a failing capabilities query does not undo the start.
  SendLocked(
      IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES,
      [&](PIRP, PIO_STACK_LOCATION stack) {
        std::memset(&capabilities, 0, sizeof(capabilities));
        capabilities.Size = sizeof(capabilities);
        capabilities.Version = 1;
        capabilities.Address = capabilities.UINumber = 0xFFFFFFFF;
        stack->Parameters.DeviceCapabilities.Capabilities = &capabilities;
      },
      nullptr);
  return status;
}

// A refused query is followed by a cancel, because drivers that had already agreed to stop must be
// told to resume. The node's state is left as it was.
NTSTATUS CDeviceNode::QueryStop() {
  std::lock_guard<std::mutex> guard(m_lock);
  NTSTATUS status = SendLocked(IRP_MJ_PNP, IRP_MN_QUERY_STOP_DEVICE, {}, nullptr);
  if (NT_SUCCESS(status)) {
    m_state = EDeviceNodeState::StopPending;
  } else {
    SendLocked(IRP_MJ_PNP, IRP_MN_CANCEL_STOP_DEVICE, {}, nullptr);
  }
  return status;
}

// Only a pending stop goes back to Started; a node that has reached Stopped keeps that state and
// needs Start.
NTSTATUS CDeviceNode::CancelStop() {
  std::lock_guard<std::mutex> guard(m_lock);
  NTSTATUS status = SendLocked(IRP_MJ_PNP, IRP_MN_CANCEL_STOP_DEVICE, {}, nullptr);
  if (m_state == EDeviceNodeState::StopPending) m_state = EDeviceNodeState::Started;
  return status;
}

NTSTATUS CDeviceNode::Stop() {
  // State and QueryStop each take m_lock themselves, so both have to run before this function
  // locks it. A stop that was already queried is not queried a second time.
  if (State() != EDeviceNodeState::StopPending) {
    NTSTATUS status = QueryStop();
    if (!NT_SUCCESS(status)) return status;
  }
  std::lock_guard<std::mutex> guard(m_lock);
  NTSTATUS status = SendLocked(IRP_MJ_PNP, IRP_MN_STOP_DEVICE, {}, nullptr);
  // The driver has agreed to the stop by now, so the node becomes Stopped whatever status the stop
  // request returns.
  m_state = EDeviceNodeState::Stopped;
  return status;
}

// Follows the same pattern as QueryStop: success leaves the removal pending, and a refusal is
// rolled back through the whole stack with a cancel.
NTSTATUS CDeviceNode::QueryRemove() {
  std::lock_guard<std::mutex> guard(m_lock);
  NTSTATUS status = SendLocked(IRP_MJ_PNP, IRP_MN_QUERY_REMOVE_DEVICE, {}, nullptr);
  if (NT_SUCCESS(status)) {
    m_state = EDeviceNodeState::RemovePending;
  } else {
    SendLocked(IRP_MJ_PNP, IRP_MN_CANCEL_REMOVE_DEVICE, {}, nullptr);
  }
  return status;
}

NTSTATUS CDeviceNode::CancelRemove() {
  std::lock_guard<std::mutex> guard(m_lock);
  NTSTATUS status = SendLocked(IRP_MJ_PNP, IRP_MN_CANCEL_REMOVE_DEVICE, {}, nullptr);
  if (m_state == EDeviceNodeState::RemovePending) m_state = EDeviceNodeState::Started;
  return status;
}

NTSTATUS CDeviceNode::Remove() {
  std::lock_guard<std::mutex> guard(m_lock);
  return RemoveLocked(false);
}

NTSTATUS CDeviceNode::SurpriseRemove() {
  std::lock_guard<std::mutex> guard(m_lock);
  return RemoveLocked(true);
}

// The caller holds m_lock. A surprise removal sends two requests in a fixed order, first the
// notice that the hardware is gone and then the actual remove; an orderly one sends just the
// second. The node is torn down whatever status comes back, and later calls get
// STATUS_NO_SUCH_DEVICE.
NTSTATUS CDeviceNode::RemoveLocked(bool surprise) {
  if (m_removed) return STATUS_NO_SUCH_DEVICE;
  if (surprise) {
    SendLocked(IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL, {}, nullptr);
    m_state = EDeviceNodeState::SurpriseRemoved;
  }
  NTSTATUS status = SendLocked(IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, {}, nullptr);
  FinishRemovalLocked();
  return status;
}

// Runs once the remove request has come back, when the drivers must have detached and given up
// their remove locks.
void CDeviceNode::FinishRemovalLocked() {
  if (m_pdo->AttachedDevice)
    VerifierStop("device stack of " + m_instancePath +
                 " still attached after IRP_MN_REMOVE_DEVICE (the function driver must detach and delete its device)");
  CheckRemoveLocksAtRemoval(this);
  DropDeviceInterfaces(m_instancePath);
  m_removed = true;
  m_state = EDeviceNodeState::Removed;
  // Clears the back pointer while the node still exists. The destructor of CTestBusPdo relies on
  // this to tell that its stack is gone.
  SetDeviceNode(m_pdo, nullptr);
  PDRIVER_OBJECT driver = FindDriver(m_service);
  // The last device of a service takes the driver with it. If the driver still has a device
  // object, perhaps under another node, it stays loaded.
  if (driver && !driver->DeviceObject) UnloadDriver(m_service);
}

NTSTATUS CDeviceNode::QueryCapabilities(DEVICE_CAPABILITIES* capabilities) {
  return SendPnp(IRP_MN_QUERY_CAPABILITIES, [&](PIO_STACK_LOCATION stack) {
    std::memset(capabilities, 0, sizeof(*capabilities));
    capabilities->Size = sizeof(*capabilities);
    capabilities->Version = 1;
    // All ones in Address and UINumber means "unknown", and a bus driver replaces them if it has
    // real values. The structure is filled in here because drivers check Size and Version before
    // they write to it.
    capabilities->Address = capabilities->UINumber = 0xFFFFFFFF;
    stack->Parameters.DeviceCapabilities.Capabilities = capabilities;
  });
}

// Sends the query without taking m_lock and without testing m_removed, so the stack must still be
// present. An id that no driver answers comes back as STATUS_NOT_SUPPORTED with an empty string.
NTSTATUS CDeviceNode::QueryId(BUS_QUERY_ID_TYPE type, std::u16string* id) {
  // Also used while the node is being built (its lock held by Create): sent to the stack directly.
  ULONG_PTR information = 0;
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(m_pdo);
  NTSTATUS status = SendAndWait(
      top, IRP_MJ_PNP, IRP_MN_QUERY_ID,
      [&](PIRP, PIO_STACK_LOCATION stack) { stack->Parameters.QueryId.IdType = type; }, &information,
      STATUS_NOT_SUPPORTED);
  DereferenceDevice(top);
  id->clear();
  if (NT_SUCCESS(status) && information) {
    auto* text = reinterpret_cast<PWSTR>(information);
    size_t length = 0;
    if (type == BusQueryHardwareIDs || type == BusQueryCompatibleIDs) {
      while (text[length] || text[length + 1]) ++length;  // a multi-string: up to the double NUL
      // Keeps the last string's own NUL but not the closing one. For "A", NUL, "B", NUL, NUL the
      // loop stops at 3, and the result is the 4 characters "A", NUL, "B", NUL.
      ++length;
    } else {
      while (text[length]) ++length;
    }
    id->assign(text, length);
    // The driver that answered allocated the buffer from pool, and ownership passes to whoever
    // sent the query, so it is freed once copied.
    ExFreePool(text);
  }
  return status;
}

NTSTATUS CDeviceNode::QueryPnpDeviceState(PNP_DEVICE_STATE* state) {
  // Starts at zero so that a removed node, for which nothing is sent, reports no state flags.
  ULONG_PTR information = 0;
  NTSTATUS status = SendPnp(IRP_MN_QUERY_PNP_DEVICE_STATE, {}, &information);
  *state = static_cast<PNP_DEVICE_STATE>(information);
  return status;
}

NTSTATUS CDeviceNode::SetSystemPower(SYSTEM_POWER_STATE state) {
  std::lock_guard<std::mutex> guard(m_lock);
  return SendLocked(
      IRP_MJ_POWER, IRP_MN_SET_POWER,
      [&](PIRP, PIO_STACK_LOCATION stack) {
        stack->Parameters.Power.Type = SystemPowerState;
        stack->Parameters.Power.State.SystemState = state;
        // Tells drivers why the system changes state: PowerSystemWorking gives PowerActionNone,
        // PowerSystemShutdown gives PowerActionShutdown, and any other state, such as
        // PowerSystemSleeping3, gives PowerActionSleep.
        stack->Parameters.Power.ShutdownType =
            state == PowerSystemWorking ? PowerActionNone
                                        : (state == PowerSystemShutdown ? PowerActionShutdown : PowerActionSleep);
      },
      nullptr);
}

// Sends the device power request straight down the stack, without a system power request before
// it. PoRequestPowerIrp is the route for drivers and does not take the node's lock, so a driver
// can use it while SetSystemPower is waiting here.
NTSTATUS CDeviceNode::SetDevicePower(DEVICE_POWER_STATE state) {
  std::lock_guard<std::mutex> guard(m_lock);
  return SendLocked(
      IRP_MJ_POWER, IRP_MN_SET_POWER,
      [&](PIRP, PIO_STACK_LOCATION stack) {
        stack->Parameters.Power.Type = DevicePowerState;
        stack->Parameters.Power.State.DeviceState = state;
      },
      nullptr);
}

NTSTATUS CDeviceNode::QueryPower(POWER_STATE_TYPE type, POWER_STATE state) {
  std::lock_guard<std::mutex> guard(m_lock);
  return SendLocked(
      IRP_MJ_POWER, IRP_MN_QUERY_POWER,
      [&](PIRP, PIO_STACK_LOCATION stack) {
        stack->Parameters.Power.Type = type;
        stack->Parameters.Power.State = state;
      },
      nullptr);
}

// PnP and power requests go through SendLocked and are serialised. For the rest the lock covers
// just the removed check and the reference, so an I/O request may stay pending while the node is
// stopped or removed, which may be what completes it.
NTSTATUS CDeviceNode::SendIrp(UCHAR major, UCHAR minor, const std::function<void(PIRP, PIO_STACK_LOCATION)>& prepare,
                              ULONG_PTR* information) {
  if (major == IRP_MJ_PNP || major == IRP_MJ_POWER) {
    std::lock_guard<std::mutex> guard(m_lock);
    return SendLocked(major, minor, prepare, information);
  }
  PDEVICE_OBJECT top;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_removed) return STATUS_NO_SUCH_DEVICE;
    top = IoGetAttachedDeviceReference(m_pdo);
  }
  NTSTATUS status = SendAndWait(top, major, minor, prepare, information, STATUS_SUCCESS);
  DereferenceDevice(top);
  return status;
}

NTSTATUS CDeviceNode::SendIoControl(ULONG code, bool internal, void* input, ULONG inputLength, void* output,
                                    ULONG outputLength, ULONG_PTR* information) {
  PDEVICE_OBJECT top;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_removed) return STATUS_NO_SUCH_DEVICE;
    top = IoGetAttachedDeviceReference(m_pdo);
  }
  // The event and the I/O status block are written when the request completes, so this function
  // must not return while the request is pending. The wait below therefore has no time-out.
  auto event = std::make_unique<KEVENT>();
  KeInitializeEvent(event.get(), NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildDeviceIoControlRequest(code, top, input, inputLength, output, outputLength,
                                           internal ? TRUE : FALSE, event.get(), &iosb);
  // Stays the result if no IRP could be built; `information` is then left untouched.
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  if (irp) {
    status = IoCallDriver(top, irp);
    if (status == STATUS_PENDING) {
      KeWaitForSingleObject(event.get(), Executive, KernelMode, FALSE, nullptr);
      status = iosb.Status;
    } else {
      // Completed at once: the I/O status block holds the result as well.
      status = iosb.Status;
    }
    if (information) *information = iosb.Information;
  }
  // The event's state is kept in a table under the address of its header. It has to be dropped
  // before the memory is freed, or a later object at the same address would find the stale entry.
  ForgetObjectsIn(event.get(), sizeof(KEVENT));
  DereferenceDevice(top);
  return status;
}

void SetWdmVersion(UCHAR major, UCHAR minor) {
  g_wdmMajor = major;
  g_wdmMinor = minor;
}

// Returns what was last given to PoSetPowerState for this very device object, which can differ
// from the state of others in its stack. The device must have a record.
DEVICE_POWER_STATE ReportedDevicePowerState(PDEVICE_OBJECT device) {
  return DeviceRecordOf(device)->m_devicePower.load().DeviceState;
}

SYSTEM_POWER_STATE ReportedSystemPowerState(PDEVICE_OBJECT device) {
  return DeviceRecordOf(device)->m_systemPower.load().SystemState;
}

// ---------------------------------------------------------------------------------------------
// The test bus

struct CTestBusAccess {
  // The device extension holds nothing but a pointer back to the CTestBusPdo, stored by its
  // constructor.
  static CTestBusPdo* Of(PDEVICE_OBJECT device) { return *static_cast<CTestBusPdo**>(device->DeviceExtension); }

  static VOID CancelWaitWake(PDEVICE_OBJECT device, PIRP irp) {
    // A cancel routine is entered with the cancel spin lock held and must release it at the saved
    // IRQL. This comes first, so the PDO's lock is not taken and the request is not completed
    // under the spin lock.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    CTestBusPdo* pdo = Of(device);
    {
      std::lock_guard<std::mutex> guard(pdo->m_lock);
      // Waits for m_lock if Power is still storing the request, then clears the pointer so nobody
      // finds an IRP that is about to be completed.
      if (pdo->m_waitWakeIrp == irp) pdo->m_waitWakeIrp = nullptr;
    }
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }

  // Takes the pending wait-wake request from the PDO unless its cancellation has begun.
  static PIRP TakeWaitWake(CTestBusPdo* pdo) {
    std::lock_guard<std::mutex> guard(pdo->m_lock);
    PIRP irp = pdo->m_waitWakeIrp;
    // IoSetCancelRoutine returns the routine it replaced. Null means cancellation has already
    // claimed the request and CancelWaitWake will complete it, so it is left alone; this way just
    // one side completes the IRP.
    if (!irp || !IoSetCancelRoutine(irp, nullptr)) return nullptr;
    pdo->m_waitWakeIrp = nullptr;
    return irp;
  }

  // The IRP may be freed during completion, so the status returned comes from the parameter and
  // the caller must not touch the IRP afterwards. Information is left as set.
  static NTSTATUS Complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
  }

  static NTSTATUS Pnp(CTestBusPdo* pdo, PIRP irp, PIO_STACK_LOCATION stack) {
    // Starts from the status already in the IRP, so a minor function not handled below is
    // completed with it unchanged.
    NTSTATUS status = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
      case IRP_MN_START_DEVICE:
        status = pdo->m_config.StartStatus;
        break;
      case IRP_MN_QUERY_STOP_DEVICE:
      case IRP_MN_STOP_DEVICE:
      case IRP_MN_CANCEL_STOP_DEVICE:
      case IRP_MN_QUERY_REMOVE_DEVICE:
      case IRP_MN_CANCEL_REMOVE_DEVICE:
        status = STATUS_SUCCESS;
        break;
      case IRP_MN_SURPRISE_REMOVAL:
      case IRP_MN_REMOVE_DEVICE:
        // A pending wait-wake request cannot outlive the device, so it is failed before the
        // removal itself completes.
        if (PIRP wake = TakeWaitWake(pdo)) Complete(wake, STATUS_NO_SUCH_DEVICE);
        status = STATUS_SUCCESS;
        break;
      case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES capabilities = stack->Parameters.DeviceCapabilities.Capabilities;
        if (!capabilities || capabilities->Version < 1 || capabilities->Size < sizeof(DEVICE_CAPABILITIES)) {
          status = STATUS_UNSUCCESSFUL;
          break;
        }
        DEVICE_CAPABILITIES answer = pdo->m_config.Capabilities;
        // The sender's Size, Version, Address and UINumber are carried over into the configured
        // answer, which then replaces the whole structure.
        answer.Size = capabilities->Size;
        answer.Version = capabilities->Version;
        answer.Address = capabilities->Address;
        answer.UINumber = capabilities->UINumber;
        *capabilities = answer;
        status = STATUS_SUCCESS;
        break;
      }
      case IRP_MN_QUERY_ID: {
        std::u16string text;
        switch (stack->Parameters.QueryId.IdType) {
          case BusQueryDeviceID:
            text = pdo->m_config.DeviceId;
            break;
          case BusQueryInstanceID:
            text = pdo->m_config.InstanceId;
            break;
          case BusQueryHardwareIDs: {
            auto ids = pdo->m_config.HardwareIds;
            if (ids.empty()) ids.push_back(pdo->m_config.DeviceId);
            // Each id brings its own NUL and the one added after the copy below closes the list,
            // giving the double NUL that ends a multi-string. Without configured hardware ids the
            // device id serves as the single entry.
            for (const auto& id : ids) text += id + u'\0';
            break;
          }
          default:
            text.clear();
            break;
        }
        if (text.empty()) break;  // not answered: the status stays
        auto* buffer = static_cast<PWSTR>(AllocateSystemPool((text.size() + 1) * sizeof(WCHAR)));
        if (!buffer) {
          status = STATUS_INSUFFICIENT_RESOURCES;
          break;
        }
        std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
        buffer[text.size()] = 0;
        irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(buffer);
        status = STATUS_SUCCESS;
        break;
      }
      case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
          auto* relations = static_cast<PDEVICE_RELATIONS>(AllocateSystemPool(sizeof(DEVICE_RELATIONS)));
          if (!relations) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
          }
          relations->Count = 1;
          relations->Objects[0] = pdo->m_pdo;
          // By PnP convention the receiver of the relations dereferences each device and frees the
          // block, so the reference is taken here.
          ObReferenceObject(pdo->m_pdo);
          irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
          status = STATUS_SUCCESS;
        }
        break;
      default:
        break;
    }
    return Complete(irp, status);
  }

  static NTSTATUS Power(CTestBusPdo* pdo, PIRP irp, PIO_STACK_LOCATION stack) {
    NTSTATUS status = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
      case IRP_MN_SET_POWER:
        if (stack->Parameters.Power.Type == DevicePowerState) {
          std::lock_guard<std::mutex> guard(pdo->m_lock);
          pdo->m_powerState = stack->Parameters.Power.State.DeviceState;
        }
        // Called after the lock's block has ended; m_powerState above follows device states only,
        // while this records both kinds on the device object.
        PoSetPowerState(pdo->m_pdo, stack->Parameters.Power.Type, stack->Parameters.Power.State);
        status = STATUS_SUCCESS;
        break;
      case IRP_MN_QUERY_POWER:
        status = STATUS_SUCCESS;
        break;
      case IRP_MN_WAIT_WAKE: {
        const DEVICE_CAPABILITIES& caps = pdo->m_config.Capabilities;
        if (caps.DeviceWake == PowerDeviceUnspecified || caps.SystemWake == PowerSystemUnspecified) {
          status = STATUS_NOT_SUPPORTED;
          break;
        }
        std::unique_lock<std::mutex> guard(pdo->m_lock);
        // One wait-wake request can be held at a time, and a second is refused. Leaving the case
        // releases the lock before the common completion code runs.
        if (pdo->m_waitWakeIrp) {
          status = STATUS_DEVICE_BUSY;
          break;
        }
        // Everything done with the request before it becomes visible: once it is held and
        // cancellable, another thread may complete it at any moment.
        PoStartNextPowerIrp(irp);
        // m_lock is held from here until the pointer is stored. A cancellation that arrives in
        // between blocks in CancelWaitWake and then finds the pointer to clear, so no completed
        // IRP is left behind in m_waitWakeIrp.
        if (!PendCancellable(irp, CancelWaitWake)) {
          // Cancelled before the routine was set: complete it here.
          guard.unlock();
          // Completed without the lock, because completion routines run inside this call and may
          // call back into the PDO.
          Complete(irp, STATUS_CANCELLED);
          return STATUS_PENDING;
        }
        pdo->m_waitWakeIrp = irp;
        return STATUS_PENDING;
      }
      default:
        break;
    }
    PoStartNextPowerIrp(irp);
    return Complete(irp, status);
  }

  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    CTestBusPdo* pdo = Of(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_PNP || stack->MajorFunction == IRP_MJ_POWER) {
      std::lock_guard<std::mutex> guard(pdo->m_lock);
      // Power requests are recorded with 0x100 added, because minor codes overlap:
      // IRP_MN_WAIT_WAKE and IRP_MN_START_DEVICE are both 0, and are stored as 0x100 and 0. The
      // lock is released before dispatching, as the handlers take it again.
      pdo->m_minors.push_back(
          static_cast<USHORT>(stack->MinorFunction | (stack->MajorFunction == IRP_MJ_POWER ? 0x100 : 0)));
    }
    switch (stack->MajorFunction) {
      case IRP_MJ_PNP:
        return Pnp(pdo, irp, stack);
      case IRP_MJ_POWER:
        return Power(pdo, irp, stack);
      case IRP_MJ_SYSTEM_CONTROL:
        return Complete(irp, irp->IoStatus.Status);
      default:
        break;
    }
    // A configured handler receives whatever is not PnP, power or system control, and takes over
    // completing the request.
    if (pdo->m_config.IoHandler) return pdo->m_config.IoHandler(device, irp);
    irp->IoStatus.Information = 0;
    switch (stack->MajorFunction) {
      case IRP_MJ_CREATE:
      case IRP_MJ_CLOSE:
      case IRP_MJ_CLEANUP:
        return Complete(irp, STATUS_SUCCESS);
      default:
        return Complete(irp, STATUS_NOT_SUPPORTED);
    }
  }

  static NTSTATUS Init(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (auto& dispatch : driver->MajorFunction) dispatch = Dispatch;
    return STATUS_SUCCESS;
  }

  static PDRIVER_OBJECT Driver() {
    // Created on first use and shared by all test bus PDOs; initialisation of a function-local
    // static is thread-safe.
    static PDRIVER_OBJECT driver = CreateBuiltInDriver("TestBus", Init);
    return driver;
  }
};

// Describes a removable device that sleeps in D2 and can wake the system from as deep as
// PowerSystemSleeping3. Both wake fields must be set, since Power refuses wait-wake requests when
// either is unspecified.
DEVICE_CAPABILITIES CTestBusPdoConfig::DefaultCapabilities() {
  DEVICE_CAPABILITIES caps;
  std::memset(&caps, 0, sizeof(caps));
  caps.Size = sizeof(caps);
  caps.Version = 1;
  caps.Removable = 1;
  caps.SurpriseRemovalOK = 1;
  caps.DeviceD2 = 1;
  caps.WakeFromD2 = 1;
  caps.DeviceState[PowerSystemWorking] = PowerDeviceD0;
  caps.DeviceState[PowerSystemSleeping1] = PowerDeviceD2;
  caps.DeviceState[PowerSystemSleeping2] = PowerDeviceD2;
  caps.DeviceState[PowerSystemSleeping3] = PowerDeviceD2;
  caps.DeviceState[PowerSystemHibernate] = PowerDeviceD3;
  caps.DeviceState[PowerSystemShutdown] = PowerDeviceD3;
  caps.SystemWake = PowerSystemSleeping3;
  caps.DeviceWake = PowerDeviceD2;
  return caps;
}

// The device extension stores `this`, so the object must stay at its address for as long as the
// device exists.
CTestBusPdo::CTestBusPdo(CTestBusPdoConfig config) : m_config(std::move(config)) {
  PDRIVER_OBJECT driver = CTestBusAccess::Driver();
  NTSTATUS status = IoCreateDevice(driver, sizeof(CTestBusPdo*), nullptr, FILE_DEVICE_BUS_EXTENDER,
                                   FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &m_pdo);
  if (!NT_SUCCESS(status)) FatalError("the test bus could not create a PDO");
  *static_cast<CTestBusPdo**>(m_pdo->DeviceExtension) = this;
  m_pdo->Flags |= DO_POWER_PAGABLE;
  m_pdo->Flags &= ~DO_DEVICE_INITIALIZING;
}

CTestBusPdo::~CTestBusPdo() {
  // The node must be removed before its PDO is destroyed, since the node keeps using the raw PDO
  // pointer.
  if (CDeviceNode::Of(m_pdo)) VerifierStop("test bus PDO deleted while its device stack is still present");
  if (PIRP wake = CTestBusAccess::TakeWaitWake(this)) CTestBusAccess::Complete(wake, STATUS_NO_SUCH_DEVICE);
  IoDeleteDevice(m_pdo);
}

std::vector<USHORT> CTestBusPdo::ReceivedMinors() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_minors;
}

bool CTestBusPdo::IsWaitWakePending() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_waitWakeIrp != nullptr;
}

// Completes the held wait-wake request with `status`, as a bus does when the device signals wake.
// False means none was pending or its cancellation got there first.
bool CTestBusPdo::SignalWake(NTSTATUS status) {
  PIRP irp = CTestBusAccess::TakeWaitWake(this);
  if (!irp) return false;
  CTestBusAccess::Complete(irp, status);
  return true;
}

DEVICE_POWER_STATE CTestBusPdo::DevicePowerState() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_powerState;
}

}  // namespace platform::kernel

using namespace platform;
using namespace platform::kernel;

// ---------------------------------------------------------------------------------------------
// The power manager

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  // Checks the next stack location, which the caller has prepared for the driver below;
  // PoStartNextPowerIrp checks the current one instead.
  if (IoGetNextIrpStackLocation(Irp)->MajorFunction != IRP_MJ_POWER)
    VerifierStop("PoCallDriver with a request that is not a power request");
  return IofCallDriver(DeviceObject, Irp);
}

// Only verifies the request. Power requests are not queued per device here, so there is no next
// one to release.
VOID PoStartNextPowerIrp(PIRP Irp) {
  if (IoGetCurrentIrpStackLocation(Irp)->MajorFunction != IRP_MJ_POWER)
    VerifierStop("PoStartNextPowerIrp with a request that is not a power request");
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State) {
  CDeviceRecord* record = DeviceRecordOf(DeviceObject);
  POWER_STATE previous;
  if (Type == SystemPowerState) {
    // The exchange returns the old state and stores the new one in a single step, so concurrent
    // callers each get a distinct predecessor.
    previous = record->m_systemPower.exchange(State);
  } else {
    previous = record->m_devicePower.exchange(State);
  }
  return previous;
}

// Returns STATUS_PENDING once the request is queued; the outcome goes to CompletionFunction, which
// may run before this function returns.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP* Irp) {
  if (Irp) *Irp = nullptr;
  if (MinorFunction != IRP_MN_SET_POWER && MinorFunction != IRP_MN_QUERY_POWER && MinorFunction != IRP_MN_WAIT_WAKE)
    return STATUS_INVALID_PARAMETER;
  // The power state is a union: wait-wake requests use its system state and skip this check, while
  // set and query must name a device state from D0 to D3.
  if (MinorFunction != IRP_MN_WAIT_WAKE &&
      (PowerState.DeviceState < PowerDeviceD0 || PowerState.DeviceState > PowerDeviceD3))
    return STATUS_INVALID_PARAMETER;
  // Tested before any reference or count is taken, so a failure here has nothing to undo.
  if (PoolFailureHit(0x20707249)) return STATUS_INSUFFICIENT_RESOURCES;  // "Irp "
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(DeviceObject);
  ReferenceDevice(DeviceObject);
  CDriverRecord* driver = DriverRecordOf(DeviceObject->DriverObject);
  CDriverRecord* requester = CurrentDriver();
  // Counts the request against the driver that made it until the completion below has finished.
  // The requester is null when no driver's code is running, and the callback then runs as the
  // device's own driver.
  if (requester) ++requester->m_queuedWork;
  // Captures by value, since it runs after this function's locals are gone. It balances both
  // device references and the count, and calls the driver before the IRP is freed.
  PIRP irp = AllocateOwnedIrp(top->StackSize, [=](PIRP done) {
    IO_STATUS_BLOCK status = done->IoStatus;
    if (CompletionFunction) {
      CDriverScope scope(requester ? requester : driver);
      CompletionFunction(DeviceObject, MinorFunction, PowerState, Context, &status);
    }
    IoFreeIrp(done);
    DereferenceDevice(top);
    DereferenceDevice(DeviceObject);
    if (requester) --requester->m_queuedWork;
  });
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_POWER;
  next->MinorFunction = MinorFunction;
  if (MinorFunction == IRP_MN_WAIT_WAKE) {
    next->Parameters.WaitWake.PowerState = PowerState.SystemState;
  } else {
    next->Parameters.Power.Type = DevicePowerState;
    next->Parameters.Power.State = PowerState;
  }
  // Stored before the request is queued: once queued, another thread may complete and free the
  // IRP, so it must not be touched after that.
  if (Irp) *Irp = irp;
  // Sent from the power manager's own thread, at PASSIVE_LEVEL, as for pageable drivers.
  QueueSystemWork([top, irp] { IoCallDriver(top, irp); });
  return STATUS_PENDING;
}

BOOLEAN IoIsWdmVersionAvailable(UCHAR MajorVersion, UCHAR MinorVersion) {
  const UCHAR major = g_wdmMajor;
  const UCHAR minor = g_wdmMinor;
  // True when the requested version is at or below the emulated one. With 6.0, a request for 1.16
  // passes on the major number alone, while 6.1 fails because 1 is above 0.
  return (MajorVersion < major || (MajorVersion == major && MinorVersion <= minor)) ? TRUE : FALSE;
}
