// A small WDM function driver, loaded by service name and stacked on a test bus PDO, driven
// through PnP and power sequences; the verifier's removal and unload checks; device registry
// keys, interfaces, WMI and work items.
#include <wdm.h>
#include <wmilib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Fatal.h"
#include "platform/kernel/Kernel.h"
#include "platform/win32/RegistryStore.h"

namespace {

using platform::kernel::CDeviceNode;
using platform::kernel::CTestBusPdo;

// Implements a small function driver and drives it through a device node on a test bus.
// CDeviceNode::Create loads the driver by service name and calls AddDevice, which attaches the
// device and prepares its extension; later requests go through the dispatch routines, which take
// the remove lock before they handle or forward them. The active test's CScript is shared through
// g_script: tests set its switches before acting, and the driver writes back the requests it saw.
// Tear-down removes the stack and waits for the kernel to become idle before it clears that
// pointer.
constexpr ULONG kTag = 0x6E467354;  // "TsFn"
// Used both to register the driver entry and to create its service key, so the two must stay the
// same.
constexpr char kService[] = "KernelTestFn";
const GUID kInterfaceGuid = {0x1b2c3d4e, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kWmiGuid = {0x5a5a5a5a, 0x3333, 0x4444, {8, 7, 6, 5, 4, 3, 2, 1}};
// Buffered, so the work item can write its answer to the system buffer from another thread,
// without access to the caller's memory.
const ULONG kQueueWorkIoctl = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);

// What the test driver does, set by each test.
struct CScript {
  NTSTATUS QueryStop = STATUS_SUCCESS;
  NTSTATUS QueryRemove = STATUS_SUCCESS;
  // Scripting a failure here is how a test provokes the verifier, since a cancel-remove is not
  // allowed to fail.
  NTSTATUS CancelRemove = STATUS_SUCCESS;
  bool LeakPool = false;
  bool KeepRemoveLock = false;
  bool RegisterInterface = false;
  bool RegisterWmi = false;
  // Read only when RegisterWmi is set; false leaves the registration in place at removal.
  bool DeregisterWmi = true;

  // Guards only the Seen list, which dispatch routines may append to on other threads; the
  // remaining fields are used without it.
  std::mutex Lock;
  std::vector<std::string> Seen;
  // Copied in TestDriverEntry. QueryRegInfo hands out a pointer into this string, so it must stay
  // unchanged while WMI may ask.
  std::u16string RegistryPath;
  int Unloads = 0;
  // Keeps the deliberately leaked block reachable, so the test can free it after the verifier has
  // reported it.
  PVOID Leaked = nullptr;
  DEVICE_CAPABILITIES Capabilities{};
  ULONG WmiValue = 0x12345678;
};
// The driver's routines use this without a null check, so it must be set before the driver loads
// and stay set until its last work has finished.
CScript* g_script = nullptr;

// Lives in the device extension, which IoCreateDevice returns zeroed and without running
// constructors, so only plain members belong here. A null Link.Buffer therefore means that no
// interface was registered. The GUID list is kept here as well, so that it lives as long as the
// WMI context pointing to it.
struct CFdo {
  PDEVICE_OBJECT Self;
  PDEVICE_OBJECT Lower;
  PDEVICE_OBJECT Pdo;
  IO_REMOVE_LOCK RemoveLock;
  UNICODE_STRING Link;
  WMILIB_CONTEXT Wmi;
  WMIGUIDREGINFO WmiGuids[1];
};

void Seen(const std::string& what) {
  std::lock_guard<std::mutex> guard(g_script->Lock);
  g_script->Seen.push_back(what);
}

std::string PnpName(UCHAR minor) {
  switch (minor) {
    case IRP_MN_START_DEVICE: return "start";
    case IRP_MN_QUERY_REMOVE_DEVICE: return "query-remove";
    case IRP_MN_REMOVE_DEVICE: return "remove";
    case IRP_MN_CANCEL_REMOVE_DEVICE: return "cancel-remove";
    case IRP_MN_STOP_DEVICE: return "stop";
    case IRP_MN_QUERY_STOP_DEVICE: return "query-stop";
    case IRP_MN_CANCEL_STOP_DEVICE: return "cancel-stop";
    case IRP_MN_QUERY_CAPABILITIES: return "capabilities";
    case IRP_MN_SURPRISE_REMOVAL: return "surprise-removal";
    case IRP_MN_QUERY_ID: return "query-id";
    default: return "pnp-" + std::to_string(minor);
  }
}

// Returns the argument, because the IRP may be gone after completion. The other dispatch routines
// use it too when they cannot get the remove lock.
NTSTATUS CompletePnp(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Stops the walk so that the IRP returns to the dispatch routine waiting in ForwardAndWait, which
// completes it later.
NTSTATUS OnForwarded(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the IRP down and returns once the lower driver is done with it. The IRP is not completed
// for the levels above, so the caller has to do that. If the call did not pend, its return value
// is already the final status; otherwise the status is read from the IRP after the wait.
NTSTATUS ForwardAndWait(CFdo* fdo, PIRP irp) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, OnForwarded, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(fdo->Lower, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = irp->IoStatus.Status;
  }
  return status;
}

// Expects the caller to hold the remove lock for this IRP and releases it after the call, so the
// device cannot be deleted while the call is still in progress. After IoCallDriver the IRP pointer
// serves only as the lock's tag and is not dereferenced.
NTSTATUS PassDown(CFdo* fdo, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IoCallDriver(fdo->Lower, irp);
  IoReleaseRemoveLock(&fdo->RemoveLock, irp);
  return status;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  auto* fdo = static_cast<CFdo*>(device->DeviceExtension);
  NTSTATUS status = IoAcquireRemoveLock(&fdo->RemoveLock, irp);
  // Once removal has begun the lock can no longer be taken; the request ends here and there is
  // nothing to release.
  if (!NT_SUCCESS(status)) return CompletePnp(irp, status);
  // Copied now, because the stack location no longer belongs to this driver after the IRP is sent
  // on.
  const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  Seen(PnpName(minor));
  // A scripted failure completes the request here, so the bus never sees it; a success is written
  // into the IRP and passed down. With QueryStop set to STATUS_UNSUCCESSFUL, the driver records
  // "query-stop" but the bus does not.
  auto refuseOr = [&](NTSTATUS scripted) {
    if (!NT_SUCCESS(scripted)) {
      CompletePnp(irp, scripted);
      IoReleaseRemoveLock(&fdo->RemoveLock, irp);
      return scripted;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(fdo, irp);
  };
  switch (minor) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_CAPABILITIES:
      // The bus must act first for both requests: it has to start the device before the driver
      // uses it, and it fills in the capabilities that are read below.
      status = ForwardAndWait(fdo, irp);
      // The interface is switched on only after a successful start, and only if AddDevice
      // registered one.
      if (NT_SUCCESS(status) && minor == IRP_MN_START_DEVICE && fdo->Link.Buffer)
        IoSetDeviceInterfaceState(&fdo->Link, TRUE);
      // Copied before completion, after which the stack location and the structure it points to
      // may be gone.
      if (NT_SUCCESS(status) && minor == IRP_MN_QUERY_CAPABILITIES)
        g_script->Capabilities = *IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
      CompletePnp(irp, status);
      IoReleaseRemoveLock(&fdo->RemoveLock, irp);
      return status;
    case IRP_MN_QUERY_STOP_DEVICE:
      return refuseOr(g_script->QueryStop);
    case IRP_MN_QUERY_REMOVE_DEVICE:
      return refuseOr(g_script->QueryRemove);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      return refuseOr(g_script->CancelRemove);
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
      // These three requests may not be refused, so success is set before they go down.
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(fdo, irp);
    case IRP_MN_REMOVE_DEVICE: {
      // Must happen while the device still exists; skipping it is what the WMI verifier case
      // scripts.
      if (g_script->RegisterWmi && g_script->DeregisterWmi) IoWMIRegistrationControl(device, WMIREG_ACTION_DEREGISTER);
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoSkipCurrentIrpStackLocation(irp);
      status = IoCallDriver(fdo->Lower, irp);
      // Drops this request's own hold and waits until all other holders are done. After it no
      // other dispatch is inside the driver, so the extension can be taken apart.
      if (!g_script->KeepRemoveLock) IoReleaseRemoveLockAndWait(&fdo->RemoveLock, irp);
      if (fdo->Link.Buffer) RtlFreeUnicodeString(&fdo->Link);
      // Detach before delete: fdo lies in the device extension and becomes invalid with the
      // device, which is why only the local status is used afterwards.
      IoDetachDevice(fdo->Lower);
      IoDeleteDevice(device);
      return status;
    }
    default:
      // A request that is not handled keeps its status untouched, so the bus decides the outcome.
      return PassDown(fdo, irp);
  }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  auto* fdo = static_cast<CFdo*>(device->DeviceExtension);
  NTSTATUS status = IoAcquireRemoveLock(&fdo->RemoveLock, irp);
  if (!NT_SUCCESS(status)) {
    // The next power IRP is released on the failure path too, otherwise later power requests could
    // be held back.
    PoStartNextPowerIrp(irp);
    return CompletePnp(irp, status);
  }
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Seen("power-" + std::to_string(stack->MinorFunction));
  // Only a device power change is reported; a system power change is recorded and passed down, but
  // does not alter the device's reported state.
  if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState)
    PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
  // Called before the skip, while the current stack location is still this driver's.
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  status = PoCallDriver(fdo->Lower, irp);
  IoReleaseRemoveLock(&fdo->RemoveLock, irp);
  return status;
}

// Allocated for each pended request and freed by the work routine. It carries Item because the
// routine has to free the work item as well.
struct CWork {
  PIO_WORKITEM Item;
  PIRP Irp;
  CFdo* Fdo;
};

// Finishes the request that DispatchDeviceControl left pending, including the remove lock it took.
// The context is freed last because the steps before it still read from it; after completion the
// IRP pointer serves only as the lock's tag.
VOID CompleteFromWork(PDEVICE_OBJECT device, PVOID context) {
  auto* work = static_cast<CWork*>(context);
  EXPECT_EQ(device, work->Fdo->Self);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  *static_cast<ULONG*>(work->Irp->AssociatedIrp.SystemBuffer) = 0xC0FFEE;
  // Tells the I/O manager to copy four bytes from the system buffer to the caller; with zero the
  // value would not arrive.
  work->Irp->IoStatus.Information = sizeof(ULONG);
  CompletePnp(work->Irp, STATUS_SUCCESS);
  IoReleaseRemoveLock(&work->Fdo->RemoveLock, work->Irp);
  IoFreeWorkItem(work->Item);
  ExFreePoolWithTag(work, kTag);
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  auto* fdo = static_cast<CFdo*>(device->DeviceExtension);
  NTSTATUS status = IoAcquireRemoveLock(&fdo->RemoveLock, irp);
  if (!NT_SUCCESS(status)) return CompletePnp(irp, status);
  if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode != kQueueWorkIoctl)
    return PassDown(fdo, irp);
  // Completed later by a work item.
  auto* work = static_cast<CWork*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CWork), kTag));
  work->Item = IoAllocateWorkItem(device);
  work->Irp = irp;
  work->Fdo = fdo;
  // Marked before queueing, because the worker may complete the IRP before IoQueueWorkItem even
  // returns.
  IoMarkIrpPending(irp);
  IoQueueWorkItem(work->Item, CompleteFromWork, DelayedWorkQueue, work);
  // The remove lock stays held for the work routine. Neither irp nor work may be touched any more,
  // as both may already be freed.
  return STATUS_PENDING;
}

NTSTATUS QueryRegInfo(PDEVICE_OBJECT device, PULONG flags, PUNICODE_STRING, PUNICODE_STRING* registryPath,
                      PUNICODE_STRING mofName, PDEVICE_OBJECT* pdo) {
  // Static because the caller receives its address and reads it after this routine has returned.
  static UNICODE_STRING path;
  path.Buffer = g_script->RegistryPath.data();
  // Lengths count bytes, not characters, so the character count is multiplied by two; no
  // terminator is included.
  path.Length = path.MaximumLength = static_cast<USHORT>(g_script->RegistryPath.size() * sizeof(WCHAR));
  *flags = WMIREG_FLAG_INSTANCE_PDO;
  *registryPath = &path;
  RtlInitUnicodeString(mofName, u"MofResourceName");
  *pdo = static_cast<CFdo*>(device->DeviceExtension)->Pdo;
  return STATUS_SUCCESS;
}

NTSTATUS QueryDataBlock(PDEVICE_OBJECT device, PIRP irp, ULONG guidIndex, ULONG, ULONG, PULONG lengths,
                        ULONG available, PUCHAR buffer) {
  EXPECT_EQ(guidIndex, 0u);
  // A buffer of 2 bytes, for example, ends here: the request completes with
  // STATUS_BUFFER_TOO_SMALL and reports that 4 bytes are needed.
  if (available < sizeof(ULONG)) return WmiCompleteRequest(device, irp, STATUS_BUFFER_TOO_SMALL, sizeof(ULONG), 0);
  std::memcpy(buffer, &g_script->WmiValue, sizeof(ULONG));
  *lengths = sizeof(ULONG);
  return WmiCompleteRequest(device, irp, STATUS_SUCCESS, sizeof(ULONG), 0);
}

// Lets the WMI library handle the request through the callbacks in fdo->Wmi, then acts on who
// still owns the IRP. The lock must be released on each path, either here or inside PassDown.
NTSTATUS DispatchSystemControl(PDEVICE_OBJECT device, PIRP irp) {
  auto* fdo = static_cast<CFdo*>(device->DeviceExtension);
  NTSTATUS status = IoAcquireRemoveLock(&fdo->RemoveLock, irp);
  if (!NT_SUCCESS(status)) return CompletePnp(irp, status);
  SYSCTL_IRP_DISPOSITION disposition;
  status = WmiSystemControl(&fdo->Wmi, device, irp, &disposition);
  switch (disposition) {
    // A callback has already completed the IRP through WmiCompleteRequest, so only the lock is
    // left to release.
    case IrpProcessed:
      IoReleaseRemoveLock(&fdo->RemoveLock, irp);
      return status;
    // The library has set the status but left the completion to the driver.
    case IrpNotCompleted:
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      IoReleaseRemoveLock(&fdo->RemoveLock, irp);
      return status;
    // Requests that are not WMI, or are meant for another device, continue down the stack.
    default:
      return PassDown(fdo, irp);
  }
}

NTSTATUS DispatchOther(PDEVICE_OBJECT device, PIRP irp) {
  auto* fdo = static_cast<CFdo*>(device->DeviceExtension);
  NTSTATUS status = IoAcquireRemoveLock(&fdo->RemoveLock, irp);
  if (!NT_SUCCESS(status)) return CompletePnp(irp, status);
  return PassDown(fdo, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(CFdo), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  auto* fdo = static_cast<CFdo*>(device->DeviceExtension);
  fdo->Self = device;
  fdo->Pdo = pdo;
  // Stored for all later forwarding; requests go to this device rather than to Pdo, since another
  // device could lie between them.
  fdo->Lower = IoAttachDeviceToDeviceStack(device, pdo);
  IoInitializeRemoveLock(&fdo->RemoveLock, kTag, 0, 0);
  // The size of 32 bytes appears in the stop text that the pool case expects, so both must change
  // together.
  if (g_script->LeakPool) g_script->Leaked = ExAllocatePoolWithTag(NonPagedPoolNx, 32, kTag);
  // Registered for the PDO, not the new device, because the interface name is built from the PDO's
  // instance path.
  if (g_script->RegisterInterface) IoRegisterDeviceInterface(pdo, &kInterfaceGuid, nullptr, &fdo->Link);
  fdo->WmiGuids[0] = {&kWmiGuid, 1, 0};
  fdo->Wmi.GuidCount = 1;
  fdo->Wmi.GuidList = fdo->WmiGuids;
  fdo->Wmi.QueryWmiRegInfo = QueryRegInfo;
  fdo->Wmi.QueryWmiDataBlock = QueryDataBlock;
  // Comes after the lower device, the lock and the WMI context are in place, since queries may
  // arrive as soon as the device is registered.
  if (g_script->RegisterWmi) IoWMIRegistrationControl(device, WMIREG_ACTION_REGISTER);
  device->Flags |= DO_POWER_PAGABLE;
  // Cleared last, when the device is ready for requests.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

VOID Unload(PDRIVER_OBJECT) { ++g_script->Unloads; }

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  // Length is in bytes, so it is divided by the character size; the string need not be terminated.
  g_script->RegistryPath.assign(registryPath->Buffer, registryPath->Length / sizeof(WCHAR));
  // Fills the whole table first, and the four specific entries then overwrite theirs; the other
  // order would wipe them out.
  for (auto& dispatch : driver->MajorFunction) dispatch = DispatchOther;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
  driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = Unload;
  return STATUS_SUCCESS;
}

platform::kernel::CDriverRegistration g_pnpTestDriver(kService, TestDriverEntry);

class KernelPnp : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &m_script;
    platform::registry::CRegistryStore::Machine().CreateKey(platform::kernel::ServiceKeyPath(kService));
  }
  void TearDown() override {
    // The node goes before the bus device it is stacked on. Waiting for idle follows, because
    // queued work may still call into the driver, which reads g_script.
    m_node.reset();
    m_pdo.reset();
    EXPECT_TRUE(platform::kernel::WaitForKernelIdle(5000));
    g_script = nullptr;
  }

  // Loads the driver and builds its stack, but does not start it. The script must be set up before
  // this call, since AddDevice reads it. The returned reference is valid until m_node is reset.
  CDeviceNode& AddStack() {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    m_pdo = std::make_unique<CTestBusPdo>();
    m_node = CDeviceNode::Create(m_pdo->Device(), kService, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    return *m_node;
  }

  // Empties the list as it returns it, so each comparison covers only the requests since the
  // previous call.
  std::vector<std::string> TakeSeen() {
    std::lock_guard<std::mutex> guard(m_script.Lock);
    return std::exchange(m_script.Seen, {});
  }

  CScript m_script;
  std::unique_ptr<CTestBusPdo> m_pdo;
  std::shared_ptr<CDeviceNode> m_node;
};

using Seq = std::vector<std::string>;

TEST_F(KernelPnp, LoadingNeedsTheServiceKeyAndGivesTheDriverItsPath) {
  CTestBusPdo pdo;
  // Starts as success, so the check below proves that Create wrote the failure.
  NTSTATUS status = STATUS_SUCCESS;
  EXPECT_EQ(CDeviceNode::Create(pdo.Device(), "NoSuchService", &status), nullptr);
  EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);

  CDeviceNode& node = AddStack();
  EXPECT_TRUE(platform::kernel::IsDriverLoaded(kService));
  EXPECT_EQ(m_script.RegistryPath, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KernelTestFn");
  EXPECT_EQ(node.InstancePath(), "TESTBUS\\VID_0000&PID_0000\\1");
  EXPECT_EQ(node.State(), platform::kernel::EDeviceNodeState::Added);
  EXPECT_EQ(node.Top()->StackSize, 2);
}

TEST_F(KernelPnp, StartStopAndRemoveFollowThePlatformsSequences) {
  CDeviceNode& node = AddStack();
  ASSERT_EQ(node.Start(), STATUS_SUCCESS);
  EXPECT_EQ(TakeSeen(), (Seq{"start", "capabilities"}));
  EXPECT_TRUE(m_script.Capabilities.SurpriseRemovalOK);  // filled by the bus
  EXPECT_EQ(m_script.Capabilities.DeviceWake, PowerDeviceD2);

  // Refused queries are followed by their cancels; the device stays started.
  m_script.QueryStop = STATUS_UNSUCCESSFUL;
  EXPECT_EQ(node.QueryStop(), STATUS_UNSUCCESSFUL);
  m_script.QueryRemove = STATUS_DEVICE_BUSY;
  EXPECT_EQ(node.QueryRemove(), STATUS_DEVICE_BUSY);
  EXPECT_EQ(TakeSeen(), (Seq{"query-stop", "cancel-stop", "query-remove", "cancel-remove"}));
  EXPECT_EQ(node.State(), platform::kernel::EDeviceNodeState::Started);

  m_script.QueryStop = STATUS_SUCCESS;
  // Stop sends the query itself and goes on to the stop request once it succeeds, hence both names
  // in the sequence below.
  EXPECT_EQ(node.Stop(), STATUS_SUCCESS);
  EXPECT_EQ(node.Start(), STATUS_SUCCESS);
  m_script.QueryRemove = STATUS_SUCCESS;
  EXPECT_EQ(node.QueryRemove(), STATUS_SUCCESS);
  EXPECT_EQ(node.CancelRemove(), STATUS_SUCCESS);
  EXPECT_EQ(TakeSeen(), (Seq{"query-stop", "stop", "start", "capabilities", "query-remove", "cancel-remove"}));

  // The bus saw the same requests below the driver.
  const auto minors = m_pdo->ReceivedMinors();
  // Two starts reached the bus: the first one and the restart after the stop.
  EXPECT_EQ(std::count(minors.begin(), minors.end(), IRP_MN_START_DEVICE), 2);
  EXPECT_EQ(std::count(minors.begin(), minors.end(), IRP_MN_QUERY_STOP_DEVICE), 1);  // the refused one stayed above

  EXPECT_EQ(node.Remove(), STATUS_SUCCESS);
  EXPECT_EQ(TakeSeen(), (Seq{"remove"}));
  EXPECT_EQ(node.State(), platform::kernel::EDeviceNodeState::Removed);
  EXPECT_EQ(node.Top(), nullptr);
  // The driver's last device is gone: it was unloaded.
  EXPECT_EQ(m_script.Unloads, 1);
  EXPECT_FALSE(platform::kernel::IsDriverLoaded(kService));
}

TEST_F(KernelPnp, SurpriseRemovalIsFollowedByRemove) {
  CDeviceNode& node = AddStack();
  ASSERT_EQ(node.Start(), STATUS_SUCCESS);
  TakeSeen();
  EXPECT_EQ(node.SurpriseRemove(), STATUS_SUCCESS);
  EXPECT_EQ(TakeSeen(), (Seq{"surprise-removal", "remove"}));
  EXPECT_EQ(m_script.Unloads, 1);
}

TEST_F(KernelPnp, VerifierChecksRemovalAndUnload) {
  struct CCase {
    const char* name;
    // A plain function pointer is enough, as the lambdas capture nothing and get the script as an
    // argument.
    void (*arrange)(CScript&);
    const char* stop;
  };
  const CCase cases[] = {
      {"failed cancel-remove", [](CScript& s) { s.CancelRemove = STATUS_UNSUCCESSFUL; },
       "IRP_MN_CANCEL_REMOVE_DEVICE failed"},
      {"pool left at unload", [](CScript& s) { s.LeakPool = true; }, "pool still allocated: 'TsFn': 1 allocation(s), 32"},
      {"remove lock kept", [](CScript& s) { s.KeepRemoveLock = true; }, "remove lock unbalanced"},
      {"WMI registration left", [](CScript& s) { s.RegisterWmi = true, s.DeregisterWmi = false; },
       "still registered with WMI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same script object serves every case, so the previous case's switches must be reset
    // first.
    m_script.CancelRemove = STATUS_SUCCESS;
    m_script.LeakPool = m_script.KeepRemoveLock = m_script.RegisterWmi = false;
    m_script.DeregisterWmi = true;
    c.arrange(m_script);
    // Made anew for each case and before the stack is built, so the count of one below covers
    // exactly this case's load, use and unload.
    platform::CVerifierCapture capture;
    CDeviceNode& node = AddStack();
    ASSERT_EQ(node.Start(), STATUS_SUCCESS);
    node.QueryRemove();
    // Runs in all cases, although only the first one makes it fail; the others show that the
    // sequence by itself causes no stop.
    node.CancelRemove();
    node.Remove();
    m_node.reset();
    m_pdo.reset();
    EXPECT_TRUE(capture.AnyStopMentions(c.stop)) << (capture.Stops().empty() ? "no stop" : capture.Stops()[0]);
    EXPECT_EQ(capture.Stops().size(), 1u);
    // Frees the block after the check and clears the pointer, so the next case does not start with
    // a leftover allocation or free it twice.
    if (m_script.Leaked) ExFreePoolWithTag(std::exchange(m_script.Leaked, nullptr), kTag);
  }
}

// Records one completion as minor:state:status. Setting D0 successfully gives "2:1:00000000". A
// cancelled wait-wake gives "0:4:C0000120": POWER_STATE is a union, so DeviceState also reads the
// system state, here 4 for PowerSystemSleeping3.
void OnPowerRequest(PDEVICE_OBJECT, UCHAR minor, POWER_STATE state, PVOID context, PIO_STATUS_BLOCK status) {
  auto* seen = static_cast<std::vector<std::string>*>(context);
  char text[64];
  std::snprintf(text, sizeof(text), "%u:%d:%08X", minor, static_cast<int>(state.DeviceState),
                static_cast<ULONG>(status->Status));
  seen->push_back(text);
}

// Polls about once a millisecond, up to 2000 times, and then tests the condition once more, so a
// change during the last sleep still counts.
template <typename F>
bool WaitUntil(F condition) {
  for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

TEST_F(KernelPnp, PowerRequestsReachTheBusAndWaitWakeCompletesOrCancels) {
  CDeviceNode& node = AddStack();
  ASSERT_EQ(node.Start(), STATUS_SUCCESS);
  EXPECT_EQ(node.SetDevicePower(PowerDeviceD2), STATUS_SUCCESS);
  EXPECT_EQ(m_pdo->DevicePowerState(), PowerDeviceD2);
  EXPECT_EQ(platform::kernel::ReportedDevicePowerState(node.Top()), PowerDeviceD2);
  EXPECT_EQ(node.SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);

  std::vector<std::string> completions;
  POWER_STATE state;
  state.DeviceState = PowerDeviceD0;
  EXPECT_EQ(PoRequestPowerIrp(node.Pdo(), IRP_MN_SET_POWER, state, OnPowerRequest, &completions, nullptr),
            STATUS_PENDING);
  // The request was only queued above; the bus state and the completion record are final once the
  // kernel is idle.
  ASSERT_TRUE(platform::kernel::WaitForKernelIdle(5000));
  EXPECT_EQ(m_pdo->DevicePowerState(), PowerDeviceD0);

  // A wait-wake pends at the bus until the device wakes the system...
  PIRP waitWake = nullptr;
  state.SystemState = PowerSystemSleeping3;
  EXPECT_EQ(PoRequestPowerIrp(node.Pdo(), IRP_MN_WAIT_WAKE, state, OnPowerRequest, &completions, &waitWake),
            STATUS_PENDING);
  // The wait-wake reaches the bus asynchronously, and a wake signalled before it arrives there
  // would find nothing to complete.
  ASSERT_TRUE(WaitUntil([&] { return m_pdo->IsWaitWakePending(); }));
  EXPECT_TRUE(m_pdo->SignalWake());
  // ...or until it is cancelled.
  EXPECT_EQ(PoRequestPowerIrp(node.Pdo(), IRP_MN_WAIT_WAKE, state, OnPowerRequest, &completions, &waitWake),
            STATUS_PENDING);
  ASSERT_TRUE(WaitUntil([&] { return m_pdo->IsWaitWakePending(); }));
  // waitWake may be used only while the request is pending; the line above has made sure that it
  // is.
  EXPECT_TRUE(IoCancelIrp(waitWake));
  EXPECT_FALSE(m_pdo->IsWaitWakePending());
  EXPECT_EQ(completions, (std::vector<std::string>{"2:1:00000000", "0:4:00000000", "0:4:C0000120"}));
  // Three power-2 entries stand for D2, the system sleep state and D0; the two power-0 entries are
  // the wait-wakes. Requests addressed to the PDO thus pass through the driver on top as well.
  EXPECT_EQ(TakeSeen(), (Seq{"start", "capabilities", "power-2", "power-2", "power-2", "power-0", "power-0"}));
}

TEST_F(KernelPnp, DeviceKeyAndInterfacesBelongToThePdo) {
  m_script.RegisterInterface = true;
  std::vector<std::pair<std::u16string, bool>> notices;
  platform::kernel::SetDeviceInterfaceObserver([&](const platform::kernel::CKernelDeviceInterface& entry) {
    notices.emplace_back(entry.SymbolicLink, entry.Enabled);
  });
  CDeviceNode& node = AddStack();

  HANDLE key = nullptr;
  // The device key belongs to the PDO, so asking with the top device is refused.
  EXPECT_EQ(IoOpenDeviceRegistryKey(node.Top(), PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key), STATUS_INVALID_DEVICE_REQUEST);
  ASSERT_EQ(IoOpenDeviceRegistryKey(node.Pdo(), PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"IdleTimeout");
  ULONG value = 250;
  EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &value, sizeof(value)), STATUS_SUCCESS);
  ZwClose(key);
  EXPECT_EQ(node.DeviceKeyPath(),
            "\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\TESTBUS\\VID_0000&PID_0000\\1\\Device Parameters");
  EXPECT_EQ(platform::registry::CRegistryStore::Machine().GetDword(node.DeviceKeyPath(), "IdleTimeout"), 250u);

  ASSERT_EQ(node.Start(), STATUS_SUCCESS);
  // The instance path with each backslash replaced by #, followed by the interface GUID, whose
  // last eight bytes 1 to 8 print as 0102-030405060708.
  const std::u16string link =
      u"\\??\\TESTBUS#VID_0000&PID_0000#1#{1b2c3d4e-1111-2222-0102-030405060708}";
  node.Remove();
  // The observer captures the local notices by reference, so it is removed before that vector goes
  // out of scope.
  platform::kernel::SetDeviceInterfaceObserver(nullptr);
  // Enabled at start; disabled when the device went.
  EXPECT_EQ(notices, (std::vector<std::pair<std::u16string, bool>>{{link, true}, {link, false}}));
}

TEST_F(KernelPnp, WmiRequestsReachTheRegisteredDevice) {
  m_script.RegisterWmi = true;
  CDeviceNode& node = AddStack();
  ASSERT_EQ(node.Start(), STATUS_SUCCESS);
  EXPECT_TRUE(platform::kernel::IsWmiRegistered(node.Top()));

  platform::kernel::CWmiRegInfo info;
  EXPECT_EQ(platform::kernel::WmiQueryRegInfo(node, &info), STATUS_SUCCESS);
  EXPECT_EQ(info.Flags, static_cast<ULONG>(WMIREG_FLAG_INSTANCE_PDO));
  EXPECT_EQ(info.MofResourceName, u"MofResourceName");
  EXPECT_EQ(info.Pdo, node.Pdo());

  std::vector<BYTE> data;
  EXPECT_EQ(platform::kernel::WmiQueryDataBlock(node, kWmiGuid, 4, &data), STATUS_SUCCESS);
  EXPECT_EQ(data, (std::vector<BYTE>{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(platform::kernel::WmiQueryDataBlock(node, kWmiGuid, 2, &data), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(platform::kernel::WmiQueryDataBlock(node, kInterfaceGuid, 4, &data), STATUS_WMI_GUID_NOT_FOUND);
  // AddDevice sets no callback for changing data, so the library answers that the block is
  // read-only.
  EXPECT_EQ(platform::kernel::WmiSetDataItem(node, kWmiGuid, 1, {1}), STATUS_WMI_READ_ONLY);
}

TEST_F(KernelPnp, WorkItemCompletesAPendedRequestOnAWorkerThread) {
  CDeviceNode& node = AddStack();
  ASSERT_EQ(node.Start(), STATUS_SUCCESS);
  ULONG out = 0;
  ULONG_PTR information = 0;
  EXPECT_EQ(node.SendIoControl(kQueueWorkIoctl, false, nullptr, 0, &out, sizeof(out), &information), STATUS_SUCCESS);
  EXPECT_EQ(out, 0xC0FFEEu);
  EXPECT_EQ(information, sizeof(ULONG));
  // Requests the driver does not handle go down to the bus.
  EXPECT_EQ(node.SendIoControl(CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_NEITHER, FILE_ANY_ACCESS), true, nullptr, 0,
                               nullptr, 0),
            STATUS_NOT_SUPPORTED);
  // The work item frees its context after completing the request.
  ASSERT_TRUE(platform::kernel::WaitForKernelIdle(5000));
  EXPECT_EQ(platform::kernel::PoolUsage(kTag).Allocations, 0u);
}

// Versions compare by major number first and then by minor. With 6.0 configured, 1.20 is
// available, while 6.1 and 7.0 are not.
TEST(KernelVersion, WdmVersionIsAvailableUpToTheConfiguredOne) {
  struct CCase {
    UCHAR major, minor;
    BOOLEAN available;
  };
  const CCase cases[] = {{1, 0x20, TRUE}, {6, 0, TRUE}, {6, 1, FALSE}, {7, 0, FALSE}};
  for (const auto& c : cases) EXPECT_EQ(IoIsWdmVersionAvailable(c.major, c.minor), c.available);
  platform::kernel::SetWdmVersion(1, 0x10);
  EXPECT_FALSE(IoIsWdmVersionAvailable(1, 0x20));
  // The configured version is global state, so it is put back to 6.0 for the tests that run later.
  platform::kernel::SetWdmVersion(6, 0);
}

}  // namespace
