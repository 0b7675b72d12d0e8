// ravlin's life cycle on the emulated bus: the cable pulled during each start-up step, stop and
// restart with touch before and after, a cancelled query-remove, and the WMI blocks.
#include "tests/driver/usb/RavlinFixture.h"

namespace ravlintest {
namespace {

using sim::CControllerIdentity;

// A controller that all but stops the machine's clock when it first receives `hold` (not at the
// step's later tries): the driver's start then waits in that step for as long as the test needs,
// however late the test's thread runs.
class CClockHoldingController : public sim::CUsbTouchController {
 public:
  CClockHoldingController(CControllerIdentity identity, Packet hold)
      : sim::CUsbTouchController(std::move(identity)), m_hold(std::move(hold)) {}
  USBD_STATUS OnVendorControlOut(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, const std::vector<BYTE>& data) override {
    if (!m_hold.empty() && data == m_hold && !m_held.exchange(true)) platform::CClock::SetSpeed(0.001);
    return sim::CUsbTouchController::OnVendorControlOut(setup, data);
  }

 private:
  const Packet m_hold;
  std::atomic<bool> m_held{false};
};

class RavlinLifecycle : public CRavlinTest {
 protected:
  // One touch (down, up) at x; waits until Windows got its reports.
  bool Touch(uint16_t x, size_t* reports = nullptr) {
    const size_t before = platform::hid::InputSink().Count();
    if (!m_controller->SendPoint(x, 1000, true) || !m_controller->SendPoint(x, 1000, false)) return false;
    const bool ok = platform::hid::InputSink().WaitForCount(before + 2, 10000);
    if (reports) *reports = platform::hid::InputSink().Count() - before;
    return ok;
  }
  bool ThreadsRunning(CRavLinPen* pen) {
    return pen->m_RxThread.IsRunning() || pen->m_TxThread.IsRunning() || pen->m_RxReportThread.IsRunning() ||
           pen->m_EEPROMThread.IsRunning() || pen->m_EEPROM_EX_Thread.IsRunning();
  }
};

// The cable is pulled while the start waits for each step's reply (the controller answers that
// step late): the start ends, the node goes, and nothing is left behind (checked at TearDown).
TEST_F(RavlinLifecycle, SurpriseRemovalDuringEachStartUpStep) {
  struct Case {
    const char* step;
    bool pcap;
    uint8_t command;  // whose replies come late; 0: none
    Packet waitFor;   // unplug once the controller has this command
  };
  const Case cases[] = {
      {"configuration", false, 0, {}},
      {"boot firmware", true, '9', Cmd({0x02, '9', 0x02})},
      {"model name", true, 'F', Cmd({0x01, 'F'})},
      {"chip name", true, 'E', Cmd({0x01, 'E'})},
      {"firmware version", true, 'D', Cmd({0x01, 'D'})},
      {"function support", true, '?', Cmd({0x03, '?', 'k', 0x00})},
      {"device information", true, '6', Cmd({0x02, '6', 0x14})},
      {"calibration block", false, 'C', Cmd({0x02, 'C', 5})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    platform::CClockSpeedScope fast(20);
    Registry().SetDword(ServiceKey(), "CALI_SOURCE", c.pcap ? 0 : 1);
    m_controller = std::make_shared<CClockHoldingController>(
        c.pcap ? CControllerIdentity::Pcap() : CControllerIdentity::Resistive(), c.waitFor);
    platform::usb::CUsbPlugOptions options;
    options.Start = false;
    m_port = m_controller->Plug("ravlin", options);
    ASSERT_TRUE(m_port);
    if (c.command) {
      m_controller->WithModel([&](sim::CControllerModel& model) {
        sim::CReplyFault late;
        late.m_ulDelayMs = 2000;
        model.SetFault(late, c.command);
        return 0;
      });
    }
    StartInBackground();
    if (!c.waitFor.empty()) {
      ASSERT_TRUE(WaitForCommand(c.waitFor));
    }
    // A projected-capacitive start waits for its device information: it is still under way (the
    // clock stands all but still from the step's command on). The removal needs the clock again.
    if (c.pcap) {
      EXPECT_EQ(m_startStatus.load(), STATUS_PENDING);
    }
    platform::CClock::SetSpeed(20);
    m_controller->Unplug();
    m_starter.join();
    m_startStatus = STATUS_PENDING;
    EXPECT_EQ(m_port->Node(), nullptr);
    EXPECT_FALSE(platform::hid::HidDeviceOfStack(m_port->Pdo()));
    EXPECT_TRUE(platform::kernel::WaitForKernelIdle(20000));
    EXPECT_FALSE(platform::kernel::IsDriverLoaded("ravlin"));
    EXPECT_EQ(platform::kernel::PoolUsage(kRavlinTag).Allocations, 0u);
    m_commands.clear();
  }
}

// Surprise removal while the device works, with reads pending and a touch on its way.
TEST_F(RavlinLifecycle, SurpriseRemovalWhileTouching) {
  platform::CClockSpeedScope fast(20);
  Plug(CControllerIdentity::Pcap());
  ASSERT_TRUE(WaitTouchReady());
  ASSERT_TRUE(Touch(500));
  ASSERT_TRUE(m_controller->SendPoint(600, 1000, true));
  m_controller->Unplug();
  EXPECT_EQ(m_port->Node(), nullptr);
}

// Stop and start again: the threads stop with the device and come back with it; touch works
// before and after, and the restarted device sends its loopback again.
TEST_F(RavlinLifecycle, StopAndRestartWithTouchBeforeAndAfter) {
  platform::CClockSpeedScope fast(20);
  Plug(CControllerIdentity::Pcap());
  CRavLinPen* pen = Pen();
  ASSERT_TRUE(WaitTouchReady());
  ASSERT_TRUE(Touch(500));

  auto node = m_port->Node();
  ASSERT_EQ(node->Stop(), STATUS_SUCCESS);
  EXPECT_FALSE(ThreadsRunning(pen));
  EXPECT_FALSE(platform::hid::HidDeviceOfStack(m_port->Pdo()));
  EXPECT_FALSE(m_port->IsConfigured());
  EXPECT_EQ(m_port->PendingReads(), 0u);
  const size_t loopbacks = CountCommand(Cmd({0x01, 'A'}));

  ASSERT_EQ(node->Start(), STATUS_SUCCESS);
  EXPECT_EQ(Pen(), pen);
  EXPECT_TRUE(platform::hid::HidDeviceOfStack(m_port->Pdo()) != nullptr);
  EXPECT_TRUE(m_port->IsConfigured());
  ASSERT_TRUE(WaitTouchReady());
  EXPECT_GT(CountCommand(Cmd({0x01, 'A'})), loopbacks);
  size_t reports = 0;
  ASSERT_TRUE(Touch(1500, &reports));
  EXPECT_GE(reports, 2u);
}

// A query-remove stops the device's work at once; its cancel does not restart it.
TEST_F(RavlinLifecycle, CancelledQueryRemoveLeavesTheThreadsStopped) {
  platform::CClockSpeedScope fast(20);
  Plug(CControllerIdentity::Pcap());
  CRavLinPen* pen = Pen();
  ASSERT_TRUE(WaitTouchReady());
  ASSERT_TRUE(Touch(500));

  auto node = m_port->Node();
  ASSERT_EQ(node->QueryRemove(), STATUS_SUCCESS);
  EXPECT_FALSE(ThreadsRunning(pen));
  ASSERT_EQ(node->CancelRemove(), STATUS_SUCCESS);
  EXPECT_EQ(node->State(), platform::kernel::EDeviceNodeState::Started);
  EXPECT_FALSE(ThreadsRunning(pen));
  const auto before = m_port->Counters();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // 2 s of emulated time
  EXPECT_EQ(m_port->PendingReads(), 0u);
  EXPECT_EQ(m_port->Counters().ControlTransfers, before.ControlTransfers);
  EXPECT_FALSE(ThreadsRunning(pen));
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The driver's WMI blocks: registration information, the DebugLevel block (read-only), the
// selective-suspend enable (from the device key) and the power-management enable.
TEST_F(RavlinLifecycle, WmiRegistrationAndDataBlocks) {
  platform::CClockSpeedScope fast(20);
  Registry().SetDword(ServiceKey(), "DebugLevel", 0x40);
  Plug(CControllerIdentity::Resistive(), std::nullopt, false, FreshInstance("wmi"));
  Registry().SetDword(DeviceKey(), "SelectiveSuspendOn", 0);
  ASSERT_EQ(m_port->Node()->Start(), STATUS_SUCCESS);
  auto node = m_port->Node();
  ASSERT_TRUE(platform::kernel::IsWmiRegistered(node->Top()));

  platform::kernel::CWmiRegInfo info;
  ASSERT_EQ(platform::kernel::WmiQueryRegInfo(*node, &info), STATUS_SUCCESS);
  EXPECT_EQ(info.Flags, static_cast<ULONG>(WMIREG_FLAG_INSTANCE_PDO));
  EXPECT_EQ(info.RegistryPath, Wide(ServiceKey()));
  EXPECT_EQ(info.MofResourceName, u"MofResourceName");
  EXPECT_EQ(info.Pdo, m_port->Pdo());

  const GUID wakeEnable = {0xA9546A82, 0xFEB0, 0x11D0, {0xBD, 0x26, 0x00, 0xAA, 0x00, 0xB7, 0xB3, 0x2A}};
  const GUID powerEnable = {0x827C0A6F, 0xFEB0, 0x11D0, {0xBD, 0x26, 0x00, 0xAA, 0x00, 0xB7, 0xB3, 0x2A}};
  std::vector<BYTE> data;
  ASSERT_EQ(platform::kernel::WmiQueryDataBlock(*node, RAVLIN_WMI_DEBUG_GUID, 4, &data), STATUS_SUCCESS);
  EXPECT_EQ(data, (std::vector<BYTE>{0x40, 0, 0, 0}));
  EXPECT_EQ(platform::kernel::WmiQueryDataBlock(*node, RAVLIN_WMI_DEBUG_GUID, 2, &data), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(platform::kernel::WmiSetDataBlock(*node, RAVLIN_WMI_DEBUG_GUID, {1, 0, 0, 0}), STATUS_WMI_READ_ONLY);

  // The first start registers before the PnP manager has asked for the capabilities: the wake
  // state is not known yet, so only the driver's own block is there. The next start has it.
  EXPECT_EQ(platform::kernel::WmiQueryDataBlock(*node, wakeEnable, 1, &data), STATUS_WMI_GUID_NOT_FOUND);
  ASSERT_EQ(node->Stop(), STATUS_SUCCESS);
  ASSERT_EQ(node->Start(), STATUS_SUCCESS);
  ASSERT_TRUE(platform::kernel::IsWmiRegistered(node->Top()));
  ASSERT_EQ(platform::kernel::WmiQueryDataBlock(*node, wakeEnable, 1, &data), STATUS_SUCCESS);
  EXPECT_EQ(data, std::vector<BYTE>{0});  // SelectiveSuspendOn 0 in the device key
  Registry().SetDword(DeviceKey(), "SelectiveSuspendOn", 1);
  ASSERT_EQ(platform::kernel::WmiQueryDataBlock(*node, wakeEnable, 1, &data), STATUS_SUCCESS);
  EXPECT_EQ(data, std::vector<BYTE>{1});

  for (const BYTE enable : {BYTE(0), BYTE(1)}) {
    ASSERT_EQ(platform::kernel::WmiSetDataItem(*node, powerEnable, 1, {enable}), STATUS_SUCCESS);
    ASSERT_EQ(platform::kernel::WmiQueryDataBlock(*node, powerEnable, 1, &data), STATUS_SUCCESS);
    EXPECT_EQ(data, std::vector<BYTE>{enable});
    EXPECT_EQ(Pen()->GetPowerManageEnable(), enable);
  }
  EXPECT_EQ(platform::kernel::WmiSetDataBlock(*node, powerEnable, {}), STATUS_BUFFER_TOO_SMALL);
}

// On a system without the WMI version the device still starts, unregistered.
TEST_F(RavlinLifecycle, NoWmiOnAnOlderSystem) {
  platform::CClockSpeedScope fast(20);
  platform::kernel::SetWdmVersion(5, 0);
  struct Restore {
    ~Restore() { platform::kernel::SetWdmVersion(6, 0); }
  } restore;
  Plug(CControllerIdentity::Resistive());
  EXPECT_FALSE(platform::kernel::IsWmiRegistered(m_port->Node()->Top()));
  m_controller->Unplug();
}

}  // namespace
}  // namespace ravlintest
