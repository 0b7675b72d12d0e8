// A small HID minidriver built on the framework, loaded by service name on a test bus PDO and
// driven through the PnP and power managers of the kernel stand-in.
#include <wdm.h>
#include <hidport.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/framework/Driver.h"
#include "platform/base/DebugOutput.h"
#include "platform/base/Fatal.h"
#include "platform/kernel/Kernel.h"
#include "platform/win32/RegistryStore.h"

namespace {

using platform::kernel::CDeviceNode;
using platform::kernel::CTestBusPdo;

// The fixture uses this tag both to make pool allocations fail and to count what is left, so the
// leak checks see only memory allocated under it.
constexpr ULONG kTag = 0x74467754;  // "TwFt"
constexpr char kService[] = "FwTestDriver";

// What the test driver does, set by each test.
struct CScript {
  NTSTATUS QueryStop = STATUS_SUCCESS;
  // Used only once the base Init has succeeded; a genuine failure there is returned unchanged.
  NTSTATUS InitStatus = STATUS_SUCCESS;
  bool CompleteReadTwice = false;

  // Guards Seen, and also the destructor's updates of Device and Destroyed.
  std::mutex Lock;
  std::vector<std::string> Seen;  // handler:state on entry
  // Not owned. Set by CreateDevice and nulled by the device's destructor, so a copy kept in a test
  // is valid only until the device is removed.
  class CTestDevice* Device = nullptr;
  int Destroyed = 0;
};
// The framework's callbacks carry no pointer to the running test, so they reach its script through
// this global. It must be set before a stack is built and stay set until the last device is
// destroyed.
CScript* g_script = nullptr;

CDriverGlobals g_globals(kTag, u"FwTestDriver");

// An entry pairs the handler name with the numeric state, for example "stop:3", so one comparison
// of the list checks both the order of calls and the state each handler found.
void Seen(const std::string& what, ULONG state) {
  std::lock_guard<std::mutex> guard(g_script->Lock);
  g_script->Seen.push_back(what + ":" + std::to_string(state));
}

class CTestDevice : public CDevice {
 public:
  using CDevice::CDevice;
  // Still needs g_script, which is why TearDown clears that pointer only after the stack is gone.
  ~CTestDevice() override {
    std::lock_guard<std::mutex> guard(g_script->Lock);
    ++g_script->Destroyed;
    g_script->Device = nullptr;
  }
  NTSTATUS OnStartDevice(PIRP) override {
    Seen("start", PnPState());
    return STATUS_SUCCESS;
  }
  NTSTATUS OnQueryStopDevice(PIRP) override {
    Seen("query-stop", PnPState());
    return g_script->QueryStop;
  }
  NTSTATUS OnCancelStopDevice(PIRP) override {
    Seen("cancel-stop", PnPState());
    return STATUS_SUCCESS;
  }
  NTSTATUS OnStopDevice(PIRP) override {
    Seen("stop", PnPState());
    return STATUS_SUCCESS;
  }
  NTSTATUS OnQueryRemoveDevice(PIRP) override {
    Seen("query-remove", PnPState());
    return STATUS_SUCCESS;
  }
  NTSTATUS OnCancelRemoveDevice(PIRP) override {
    Seen("cancel-remove", PnPState());
    return STATUS_SUCCESS;
  }
  NTSTATUS OnSurpriseRemoveDevice(PIRP) override {
    Seen("surprise-removal", PnPState());
    return STATUS_SUCCESS;
  }
  // By the time this handler runs the state is already 6, so the state the device came from is
  // logged first. Both entries are written before the base class takes over, since removal ends in
  // the destructor.
  NTSTATUS OnRemoveDevice(PIRP Irp) override {
    Seen("remove-from", PrevPnPState());
    Seen("remove", PnPState());
    return CDevice::OnRemoveDevice(Irp);
  }
  // Normally defers to the base class, whose answer RequestsWithoutAHandlerAndOpens expects to be
  // STATUS_NOT_SUPPORTED with no bytes transferred.
  NTSTATUS OnRead(PIRP Irp) override {
    if (!g_script->CompleteReadTwice) return CDevice::OnRead(Irp);
    // A deliberately broken handler: the verifier must see it.
    Irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    // The base handler is bypassed on this path, so the remove lock has to be released here.
    ReleaseRemoveLock(Irp);
    return STATUS_SUCCESS;
  }
};

class CTestDriver : public CMiniDriver {
 public:
  using CMiniDriver::CMiniDriver;
  // The base runs first so that a scripted failure arrives when its startup work is already done
  // and has to be undone.
  NTSTATUS Init() override {
    NTSTATUS status = CMiniDriver::Init();
    return NT_SUCCESS(status) ? g_script->InitStatus : status;
  }
  CDevice* CreateDevice(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo) override {
    CTestDevice* device = Globals().New<CTestDevice>(Globals(), fdo, pdo);
    g_script->Device = device;
    return device;
  }
};

// The driver object comes from the tagged pool and is the first allocation there, which is why a
// skip count of 0 makes this step fail.
CMiniDriver* CreateDriverInstance(CDriverGlobals& globals) { return globals.New<CTestDriver>(globals); }

NTSTATUS TestDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  return FrameworkDriverEntry(g_globals, CreateDriverInstance, DriverObject, RegistryPath);
}

// Constructed during static initialization, so the service name is known before any test creates a
// node.
platform::kernel::CDriverRegistration g_registration(kService, TestDriverEntry);

using Seq = std::vector<std::string>;

// Sleeps 1 ms between at most 5000 checks, so it gives up after five seconds or more. The
// condition is evaluated once more for the result, even after it has held, so it must be
// repeatable and free of side effects.
template <typename F>
bool WaitUntil(F condition) {
  for (int i = 0; i < 5000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

class FrameworkDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &m_script;
    auto& registry = platform::registry::CRegistryStore::Machine();
    registry.CreateKey(platform::kernel::ServiceKeyPath(kService));
    // The registry store is shared between tests, and TracesFollowDebugLevel writes this value;
    // left in place it would turn tracing on for later tests.
    registry.DeleteValue(platform::kernel::ServiceKeyPath(kService), "DebugLevel");
    // Discards output left by earlier tests, so a later Take returns only this test's traces.
    platform::CDebugOutput::Take();
    m_capture.emplace();
  }
  void TearDown() override {
    // The node goes before the PDO it was built on. The checks below mean something only after the
    // kernel is idle, as unloading and thread exit could otherwise still be under way.
    m_node.reset();
    m_pdo.reset();
    EXPECT_TRUE(platform::kernel::WaitForKernelIdle(5000));
    // Disarms a failure that was set but not used up, which would otherwise hit the next test.
    platform::kernel::ClearPoolFailure();
    // Loaded, started, stopped, removed and unloaded with nothing left behind.
    EXPECT_FALSE(platform::kernel::IsDriverLoaded(kService));
    EXPECT_EQ(platform::kernel::PoolUsage(kTag).Allocations, 0u);
    EXPECT_EQ(platform::kernel::RunningSystemThreads(), 0u);
    if (!m_expectStops) {
      const auto stops = m_capture->Stops();
      // The streamed message is evaluated only when the expectation fails, so front() is not
      // called on an empty list.
      EXPECT_TRUE(stops.empty()) << stops.front();
    }
    m_capture.reset();
    g_script = nullptr;
  }

  // The returned reference borrows from m_node and dies when that is reset. A test that builds a
  // second stack first resets m_node and then m_pdo, as TracesFollowDebugLevel does.
  CDeviceNode& AddStack(platform::kernel::CTestBusPdoConfig config = {}) {
    // Starts as a failure, so the check passes only if Create writes a success.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    m_pdo = std::make_unique<CTestBusPdo>(std::move(config));
    m_node = CDeviceNode::Create(m_pdo->Device(), kService, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    return *m_node;
  }

  // Empties the log as it returns it, so the next check covers only what happened in between.
  Seq TakeSeen() {
    std::lock_guard<std::mutex> guard(m_script.Lock);
    return std::exchange(m_script.Seen, {});
  }

  CScript m_script;
  std::unique_ptr<CTestBusPdo> m_pdo;
  std::shared_ptr<CDeviceNode> m_node;
  std::optional<platform::CVerifierCapture> m_capture;
  // Set by a test that provokes a verifier stop on purpose; otherwise TearDown treats any stop as
  // a failure.
  bool m_expectStops = false;
};

TEST_F(FrameworkDriver, RegistersWithTheHidClassAndRunsThroughItsLife) {
  CDeviceNode& node = AddStack();
  HID_MINIDRIVER_REGISTRATION registration{};
  PDRIVER_OBJECT driver = platform::kernel::FindDriver(kService);
  ASSERT_TRUE(platform::kernel::HidMinidriverRegistration(driver, &registration));
  EXPECT_EQ(registration.Revision, 1u);
  EXPECT_EQ(registration.DeviceExtensionSize, 8u);
  EXPECT_EQ(registration.DevicesArePolled, FALSE);
  ASSERT_NE(GetRegistryPath(driver), nullptr);
  // Length counts bytes, so it is halved to get UTF-16 units.
  EXPECT_EQ(std::u16string(GetRegistryPath(driver)->Buffer, GetRegistryPath(driver)->Length / 2),
            u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\FwTestDriver");
  ASSERT_NE(m_script.Device, nullptr);
  EXPECT_EQ(GetDevice(node.Top()), m_script.Device);
  EXPECT_EQ(m_script.Device->LowerDO(), node.Pdo());
  EXPECT_TRUE(node.Top()->Flags & DO_POWER_PAGABLE);

  ASSERT_EQ(node.Start(), STATUS_SUCCESS);
  EXPECT_EQ(m_script.Device->PnPState(), CDevice::Started);
  // The capabilities as the bus answered, marked removable.
  EXPECT_TRUE(m_script.Device->Capabilities().Removable);
  EXPECT_TRUE(m_script.Device->Capabilities().SurpriseRemovalOK);
  EXPECT_EQ(m_script.Device->GetSystemWakeState(), PowerSystemSleeping3);
  EXPECT_EQ(m_script.Device->GetDeviceWakeState(), PowerDeviceD2);

  EXPECT_EQ(node.Stop(), STATUS_SUCCESS);
  EXPECT_EQ(m_script.Device->PnPState(), CDevice::Stopped);
  ASSERT_EQ(node.Start(), STATUS_SUCCESS);
  EXPECT_EQ(node.QueryRemove(), STATUS_SUCCESS);
  EXPECT_EQ(node.CancelRemove(), STATUS_SUCCESS);
  EXPECT_EQ(m_script.Device->PnPState(), CDevice::Started);
  EXPECT_EQ(node.Remove(), STATUS_SUCCESS);
  // Stop() accounts for two entries, the query and the stop itself. "remove-from:1" shows that the
  // cancelled removal put the device back in its started state, as the earlier "query-stop:1" has
  // the same number.
  EXPECT_EQ(TakeSeen(), (Seq{"start:1", "query-stop:1", "stop:3", "start:1", "query-remove:4", "cancel-remove:4",
                             "remove-from:1", "remove:6"}));
  EXPECT_EQ(m_script.Destroyed, 1);
}

TEST_F(FrameworkDriver, RefusedQueryStopLeavesTheStateAlone) {
  CDeviceNode& node = AddStack();
  ASSERT_EQ(node.Start(), STATUS_SUCCESS);
  TakeSeen();
  m_script.QueryStop = STATUS_DEVICE_BUSY;
  EXPECT_EQ(node.QueryStop(), STATUS_DEVICE_BUSY);
  EXPECT_EQ(m_script.Device->PnPState(), CDevice::Started);
  // The cancel-stop that follows finds no stop pending: its handler is not called.
  EXPECT_EQ(TakeSeen(), (Seq{"query-stop:1"}));
  // The refused query is answered above the bus and does not reach it, while the cancel is still
  // forwarded: hence counts of 0 and 1.
  const auto minors = m_pdo->ReceivedMinors();
  EXPECT_EQ(std::count(minors.begin(), minors.end(), IRP_MN_QUERY_STOP_DEVICE), 0);
  EXPECT_EQ(std::count(minors.begin(), minors.end(), IRP_MN_CANCEL_STOP_DEVICE), 1);
}

TEST_F(FrameworkDriver, CancelRemoveWithoutQueryStillPassesDown) {
  CDeviceNode& node = AddStack();
  ASSERT_EQ(node.Start(), STATUS_SUCCESS);
  TakeSeen();
  // Sends the bare minor code with no query before it. The handler is skipped, but the bus must
  // still receive the request.
  EXPECT_EQ(node.SendPnp(IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(TakeSeen(), Seq{});
  const auto minors = m_pdo->ReceivedMinors();
  EXPECT_EQ(std::count(minors.begin(), minors.end(), IRP_MN_CANCEL_REMOVE_DEVICE), 1);
}

TEST_F(FrameworkDriver, SurpriseRemovalThenRemove) {
  CDeviceNode& node = AddStack();
  ASSERT_EQ(node.Start(), STATUS_SUCCESS);
  TakeSeen();
  EXPECT_EQ(node.SurpriseRemove(), STATUS_SUCCESS);
  // One SurpriseRemove() call yields the whole sequence, final removal included.
  EXPECT_EQ(TakeSeen(), (Seq{"surprise-removal:3", "remove-from:3", "remove:6"}));
}

TEST_F(FrameworkDriver, FailedStartRestoresTheState) {
  platform::kernel::CTestBusPdoConfig config;
  // The bus fails the start, so the driver's own start handler is not reached and no "start" entry
  // appears.
  config.StartStatus = STATUS_DEVICE_NOT_READY;
  CDeviceNode& node = AddStack(config);
  // The platform removes a device that did not start.
  EXPECT_EQ(node.Start(), STATUS_DEVICE_NOT_READY);
  // The 0 is the state from before the attempt; without the restore, removal would come from the
  // started state, 1.
  EXPECT_EQ(TakeSeen(), (Seq{"remove-from:0", "remove:6"}));
}

TEST_F(FrameworkDriver, RequestsWithoutAHandlerAndOpens) {
  CDeviceNode& node = AddStack();
  ASSERT_EQ(node.Start(), STATUS_SUCCESS);
  for (UCHAR major : {IRP_MJ_READ, IRP_MJ_WRITE}) {
    // A non-zero seed, so that reading 0 afterwards proves the field was written.
    ULONG_PTR information = 99;
    EXPECT_EQ(node.SendIrp(major, 0, {}, &information), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(information, 0u);
  }
  EXPECT_EQ(node.SendIrp(IRP_MJ_CREATE, 0, {}), STATUS_SUCCESS);
  // An open holds one reference on top of the device's own, and the close gives it back: 1, 2, 1.
  EXPECT_EQ(m_script.Device->RefCount(), 2);
  EXPECT_EQ(node.SendIrp(IRP_MJ_CLOSE, 0, {}), STATUS_SUCCESS);
  EXPECT_EQ(m_script.Device->RefCount(), 1);
  // Device control passes down to the bus.
  EXPECT_EQ(node.SendIoControl(CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS), false,
                               nullptr, 0, nullptr, 0),
            STATUS_NOT_SUPPORTED);
  // An id query goes down and comes back through the completion routine.
  std::u16string id;
  EXPECT_EQ(node.QueryId(BusQueryHardwareIDs, &id), STATUS_SUCCESS);
  // Hardware ids form a list closed by an extra null. A literal converted to a string stops at its
  // first null, so that character is appended by hand.
  EXPECT_EQ(id, std::u16string(u"TESTBUS\\VID_0000&PID_0000") + u'\0');
}

TEST_F(FrameworkDriver, SetPowerRecordsTheStateAndSignalsItsEvent) {
  CDeviceNode& node = AddStack();
  ASSERT_EQ(node.Start(), STATUS_SUCCESS);
  CTestDevice* device = m_script.Device;
  EXPECT_EQ(node.SetDevicePower(PowerDeviceD2), STATUS_SUCCESS);
  EXPECT_EQ(device->GetDevicePowerState(), PowerDeviceD2);
  EXPECT_TRUE(device->IsLowPower());
  EXPECT_EQ(platform::kernel::ReportedDevicePowerState(node.Top()), PowerDeviceD2);
  EXPECT_EQ(KeReadStateEvent(device->SetPowerEvent()), 1);
  EXPECT_EQ(node.SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
  EXPECT_EQ(device->GetSystemPowerState(), PowerSystemSleeping3);
  // POWER_STATE is a union: the member filled in must match the DevicePowerState type passed with
  // it.
  POWER_STATE state;
  state.DeviceState = PowerDeviceD0;
  EXPECT_EQ(node.QueryPower(DevicePowerState, state), STATUS_SUCCESS);
  EXPECT_EQ(node.SetDevicePower(PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_FALSE(device->IsLowPower());
}

TEST_F(FrameworkDriver, WaitWakeBringsTheDeviceBackToD0) {
  CDeviceNode& node = AddStack();
  ASSERT_EQ(node.Start(), STATUS_SUCCESS);
  CTestDevice* device = m_script.Device;
  ASSERT_EQ(node.SetDevicePower(PowerDeviceD2), STATUS_SUCCESS);

  EXPECT_EQ(device->IssueWaitWake(), STATUS_PENDING);
  // STATUS_PENDING does not say that the request has reached the bus yet, so the test polls before
  // relying on it.
  ASSERT_TRUE(WaitUntil([&] { return m_pdo->IsWaitWakePending(); }));
  // Sampled once the first request is in place. The refused second one must leave this count
  // unchanged, or a later removal would have I/O to wait for that never ends.
  const LONG pending = device->PendingIO();
  EXPECT_EQ(device->IssueWaitWake(), STATUS_DEVICE_BUSY);
  EXPECT_EQ(device->PendingIO(), pending);

  EXPECT_TRUE(m_pdo->SignalWake());
  // The beep thread runs while the driver is loaded: wait for the power requests themselves.
  ASSERT_TRUE(WaitUntil([&] { return !device->IsLowPower() && device->PendingIO() == 1; }));
  EXPECT_FALSE(device->IsWaitWakePending());
  EXPECT_EQ(m_pdo->DevicePowerState(), PowerDeviceD0);
}

TEST_F(FrameworkDriver, CancelledOrFailedWaitWakeLeavesTheDeviceAsleep) {
  CDeviceNode& node = AddStack();
  ASSERT_EQ(node.Start(), STATUS_SUCCESS);
  CTestDevice* device = m_script.Device;
  ASSERT_EQ(node.SetDevicePower(PowerDeviceD2), STATUS_SUCCESS);

  EXPECT_EQ(device->IssueWaitWake(), STATUS_PENDING);
  ASSERT_TRUE(WaitUntil([&] { return m_pdo->IsWaitWakePending(); }));
  device->CancelWaitWake();
  ASSERT_TRUE(WaitUntil([&] { return device->PendingIO() == 1; }));
  EXPECT_FALSE(device->IsWaitWakePending());
  EXPECT_FALSE(m_pdo->IsWaitWakePending());

  EXPECT_EQ(device->IssueWaitWake(), STATUS_PENDING);
  ASSERT_TRUE(WaitUntil([&] { return m_pdo->IsWaitWakePending(); }));
  EXPECT_TRUE(m_pdo->SignalWake(STATUS_UNSUCCESSFUL));
  ASSERT_TRUE(WaitUntil([&] { return device->PendingIO() == 1; }));
  // Only a successful wake leads to a D0 request; after the failed one the bus still sees D2.
  EXPECT_EQ(m_pdo->DevicePowerState(), PowerDeviceD2);

  // Removal with a wait-wake outstanding takes it back and does not hang.
  EXPECT_EQ(device->IssueWaitWake(), STATUS_PENDING);
  ASSERT_TRUE(WaitUntil([&] { return m_pdo->IsWaitWakePending(); }));
  EXPECT_EQ(node.Remove(), STATUS_SUCCESS);
  EXPECT_EQ(m_script.Destroyed, 1);
}

// Runs the same life twice, first without DebugLevel and then with two bits set. The inner block
// keeps the first node reference from being used after its stack is released.
TEST_F(FrameworkDriver, TracesFollowDebugLevel) {
  {
    CDeviceNode& node = AddStack();
    node.Start();
    node.SetDevicePower(PowerDeviceD2);
    node.Remove();
    // Releasing the whole stack lets the second AddStack load the driver afresh with the new
    // registry value.
    m_node.reset();
    m_pdo.reset();
  }
  EXPECT_EQ(platform::CDebugOutput::Take(), "");

  platform::registry::CRegistryStore::Machine().SetDword(platform::kernel::ServiceKeyPath(kService), "DebugLevel",
                                                         DBG_POWER | DBG_HOOK);
  CDeviceNode& node = AddStack();
  node.Start();
  node.SetDevicePower(PowerDeviceD2);
  node.Remove();
  const std::string traces = platform::CDebugOutput::Take();
  EXPECT_NE(traces.find(" Initial Beep! "), std::string::npos) << traces;
  EXPECT_NE(traces.find("CDevice::SetPower --- Dec Power "), std::string::npos);
  EXPECT_NE(traces.find(" Close Beep! "), std::string::npos);
  EXPECT_EQ(traces.find("Allocate"), std::string::npos);  // bit 0x01 not set
}

TEST_F(FrameworkDriver, FailedDriverEntryLeavesNothingBehind) {
  struct CCase {
    const char* name;
    size_t poolSkip;  // allocations under the tag that succeed first
    NTSTATUS init;
    NTSTATUS expected;
  };
  const CCase cases[] = {
      {"no driver object", 0, STATUS_SUCCESS, STATUS_UNSUCCESSFUL},
      {"no registry path copy", 1, STATUS_SUCCESS, STATUS_INSUFFICIENT_RESOURCES},
      {"Init fails after the beep engine started", 100, STATUS_REVISION_MISMATCH, STATUS_REVISION_MISMATCH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_script.InitStatus = c.init;
    // Lets poolSkip allocations through and then fails one. With 100 the failure is not reached,
    // so the third case fails through InitStatus alone.
    platform::kernel::SetPoolFailure(kTag, c.poolSkip, 1);
    // Built directly, because AddStack expects creation to succeed.
    CTestBusPdo pdo;
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_EQ(CDeviceNode::Create(pdo.Device(), kService, &status), nullptr);
    EXPECT_EQ(status, c.expected);
    platform::kernel::ClearPoolFailure();
    // Checked in each round rather than left to TearDown, so a leak is reported under the case
    // that caused it.
    EXPECT_EQ(platform::kernel::PoolUsage(kTag).Allocations, 0u);
    EXPECT_EQ(platform::kernel::RunningSystemThreads(), 0u);
    EXPECT_EQ(g_globals.g_Driver, nullptr);
  }
}

TEST_F(FrameworkDriver, FailedAddDeviceUnloadsCleanly) {
  // The third allocation fails, after driver entry has succeeded, so here the driver has to be
  // unloaded again; TearDown checks that nothing remains.
  platform::kernel::SetPoolFailure(kTag, 2, 1);  // the driver object and the path copy succeed
  CTestBusPdo pdo;
  NTSTATUS status = STATUS_SUCCESS;
  EXPECT_EQ(CDeviceNode::Create(pdo.Device(), kService, &status), nullptr);
  EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
}

TEST_F(FrameworkDriver, VerifierCatchesADoubleCompletion) {
  CDeviceNode& node = AddStack();
  ASSERT_EQ(node.Start(), STATUS_SUCCESS);
  m_script.CompleteReadTwice = true;
  // The returned status is ignored; only the verifier's report matters here.
  node.SendIrp(IRP_MJ_READ, 0, {});
  const auto stops = m_capture->Stops();
  ASSERT_FALSE(stops.empty());
  EXPECT_NE(stops[0].find("completed twice"), std::string::npos) << stops[0];
  // Without this, TearDown would fail the test for the very stop it set out to cause.
  m_expectStops = true;
}

}  // namespace
