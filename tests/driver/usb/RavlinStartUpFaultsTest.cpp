// ravlin's start-up on the paths that went wrong: a device whose FIFOs cannot be allocated, a
// PCAP controller that sends its version as one packet, a calibration block that never
// verifies, a restart that does not ask the controller again, and VIL2K's suspend preparation.
#include "tests/driver/usb/RavlinFixture.h"

namespace ravlintest {
namespace {

using sim::CControllerIdentity;

class RavlinStartUpFaults : public CRavlinTest {};

// Every allocation of the device's creation can fail: the device is then not created (or does
// not start), nothing runs, and nothing is left behind.
TEST_F(RavlinStartUpFaults, AnAllocationFailureAtAddDeviceFailsCleanly) {
  platform::CClockSpeedScope fast(20);
  // The driver loads with the first plug: its own allocations come first, then the device's
  // (the object, the two FIFOs and their buffers), then the start's.
  size_t failed = 0;
  size_t lastFailed = 0;
  for (size_t skip = 0; skip < 40; ++skip) {
    SCOPED_TRACE(skip);
    platform::kernel::SetPoolFailure(kRavlinTag, skip, 1);
    Plug(CControllerIdentity::Pcap(), std::nullopt, false);
    // A device that AddDevice refused leaves the port without a started node.
    auto node = m_port->Node();
    const NTSTATUS status = node ? node->Start() : STATUS_INSUFFICIENT_RESOURCES;
    platform::kernel::ClearPoolFailure();
    if (!NT_SUCCESS(status)) {
      ++failed;
      lastFailed = skip;
      EXPECT_EQ(Pen(), nullptr) << "a device that failed its creation is gone";
    }
    m_controller->Unplug();
    m_port.reset();
    m_controller.reset();
    ASSERT_TRUE(platform::kernel::WaitForKernelIdle(20000));
    EXPECT_EQ(platform::kernel::PoolUsage(kRavlinTag).Allocations, 0u);
  }
  // The device object and its FIFOs are among the first allocations.
  EXPECT_GE(failed, 3u);
  EXPECT_LT(lastFailed, 39u) << "later allocations are not needed to start";
}

// A PCAP controller that answers 'D' with one packet [03 04 'D' '1' '.' '2']: the driver takes
// "1.2" after the query's time-out (no continuation follows) instead of giving the step up and
// calling the controller a boot loader. The other texts come as one packet of another length
// and are taken at once.
TEST_F(RavlinStartUpFaults, OnePacketTextsAreTaken) {
  platform::CClockSpeedScope fast(5);
  CControllerIdentity id = CControllerIdentity::Pcap();
  id.m_strVersion = "1.2";
  Plug(id, std::nullopt, false);
  m_controller->WithModel([](sim::CControllerModel& model) {
    model.SetTextForm(sim::ETextForm::SinglePacket);
    return 0;
  });
  ASSERT_EQ(m_port->Node()->Start(), STATUS_SUCCESS);
  CRavLinPen* pen = Pen();
  ASSERT_NE(pen, nullptr);
  ASSERT_TRUE(WaitTouchReady());
  EXPECT_STREQ(pen->m_szFirmwareVersion, "1.2");
  EXPECT_STREQ(pen->m_szModelName, "PCAP3200");
  EXPECT_STREQ(pen->m_szChipName, "TK3200");
  EXPECT_FALSE(pen->m_bIsBootLoader.load());
  EXPECT_TRUE(pen->m_bIsPCAP.load());
  EXPECT_EQ(CountCommand(Cmd({0x01, 'D'})), 1u) << "asked once";
  EXPECT_EQ(CountCommand(Cmd({0x02, '6', 0x14})), 1u) << "the PCAP queries follow";
}

// The same three characters in the multi-report form still wait for their continuation.
TEST_F(RavlinStartUpFaults, AShortMultiReportTextIsStillReassembled) {
  platform::CClockSpeedScope fast(5);
  CControllerIdentity id = CControllerIdentity::Pcap();
  id.m_strVersion = "1.2";
  Plug(id);
  CRavLinPen* pen = Pen();
  ASSERT_NE(pen, nullptr);
  EXPECT_STREQ(pen->m_szFirmwareVersion, "1.2");
  EXPECT_FALSE(pen->m_bIsBootLoader.load());
}

// A controller whose block never verifies: after three passes the driver uses its registry copy
// (here the default block the start stored), opens the touch gate and reports touches.
TEST_F(RavlinStartUpFaults, ABlockThatNeverVerifiesFallsBackOnTheStoredCopy) {
  platform::CClockSpeedScope fast(20);
  const CControllerIdentity id = CControllerIdentity::Resistive();
  sim::CEepromWords words = EepromWithCorners(id, 250);
  words[63] ^= 0x0101;  // a checksum that never matches
  Registry().SetDword(ServiceKey(), "CALI_SOURCE", 1);
  Plug(id, words, true, FreshInstance("BadBlock"));
  CRavLinPen* pen = Pen();
  ASSERT_NE(pen, nullptr);
  ASSERT_TRUE(WaitTouchReady());
  EXPECT_TRUE(pen->IsEEPROMValid());
  EXPECT_EQ(pen->m_EEPROM[63], 0xC196) << "the default block";
  EXPECT_EQ(pen->m_CalInfo.lLLX, pen->m_EEPROM[0]);
  for (uint8_t w : {0, 31, 63}) EXPECT_EQ(CountCommand(Cmd({0x02, 'C', w})), 3u) << int(w);
  // The stored copy was never replaced by the damaged words.
  const auto stored = DeviceValue("EEPROM_INFO");
  ASSERT_EQ(stored.size(), 128u);
  EXPECT_EQ(stored[126] | stored[127] << 8, 0xC196);
  // The panel works (uncalibrated).
  platform::hid::InputSink().Clear();
  ASSERT_TRUE(m_controller->SendPoint(1000, 1000, true));
  ASSERT_TRUE(m_controller->SendPoint(1000, 1000, false));
  EXPECT_TRUE(WaitUntil([] { return platform::hid::InputSink().Count() >= 2; }, 5000));
}

// Stop and start again: the controller is not asked for its device and pen information again,
// and what it told the first time (5 contacts, a pen) stands over the registry's defaults.
TEST_F(RavlinStartUpFaults, ARestartKeepsWhatTheControllerTold) {
  platform::CClockSpeedScope fast(20);
  CControllerIdentity id = CControllerIdentity::Pcap();
  id.m_byFunctionSupport = 0x22;
  id.m_byMaxContacts = 5;
  Registry().SetDword(ServiceKey(), "HybridMode", 0);
  Plug(id);
  CRavLinPen* pen = Pen();
  ASSERT_NE(pen, nullptr);
  ASSERT_TRUE(WaitTouchReady());
  EXPECT_EQ(pen->m_HybridMaxCount.load(), 5u);
  EXPECT_EQ(pen->m_HybridModeFlag.load(), 2u);

  auto node = m_port->Node();
  ASSERT_EQ(node->Stop(), STATUS_SUCCESS);
  // Leftovers of the stopped run must not reach the next one.
  pen->bGetCommandHeader = 1;
  pen->PacketSize = 9;
  pen->BytesRecved = 4;
  pen->m_ulPendingCmdCount = 7;
  ASSERT_EQ(node->Start(), STATUS_SUCCESS);
  ASSERT_TRUE(WaitTouchReady());
  EXPECT_EQ(CountCommand(Cmd({0x02, '6', 0x14})), 1u);
  EXPECT_EQ(pen->m_HybridMaxCount.load(), 5u);
  EXPECT_EQ(pen->m_HybridModeFlag.load(), 2u);
  EXPECT_LT(pen->m_ulPendingCmdCount.load(), 7u);
  // The first reply after the restart is framed from its own header.
  platform::hid::InputSink().Clear();
  ASSERT_TRUE(m_controller->SendPoint(1000, 1000, true, 0, 6, 0x41));
  ASSERT_TRUE(m_controller->SendPoint(1000, 1000, false, 0, 6, 0x41));
  EXPECT_TRUE(WaitUntil([] { return platform::hid::InputSink().Count() >= 2; }, 5000));
}

// VIL2KIssueSolution: damaged data asks for a suspend, but without a wait-wake request none can
// happen, so the controller is not told to prepare for one; the extended-EEPROM thread writes
// word 215 a few times at most.
TEST_F(RavlinStartUpFaults, Vil2kPreparesTheControllerOnlyForASuspendThatCanHappen) {
  platform::CClockSpeedScope fast(20);
  Registry().SetDword(ServiceKey(), "VIL2KIssueSolution", 1);
  Plug(CControllerIdentity::Pcap());
  CRavLinPen* pen = Pen();
  ASSERT_NE(pen, nullptr);
  ASSERT_TRUE(WaitTouchReady());
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(m_controller->SendTransfer({0x90, 0x91, 0x92}));  // not a header: a suspend request
    ASSERT_TRUE(m_controller->SendPoint(1000, 1000, i % 2 == 0));
  }
  ASSERT_TRUE(WaitUntil([&] { return pen->m_bIssueSelectiveSuspend.load() == 0; }, 5000));
  const Packet prepare = Cmd({0x04, 'z', 0xD7, 0x01, 0x03});
  EXPECT_LE(CountCommand(prepare), 5u);
}

}  // namespace
}  // namespace ravlintest

namespace ravlintest {
namespace {

VOID OnWaitWakeDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK status) {
  static_cast<std::atomic<NTSTATUS>*>(context)->store(status->Status);
}

// The class driver's wait-wake request passed down to the bus: it is what lets the receive
// thread suspend the device, and a removal cancels it instead of waiting for it for ever.
TEST_F(RavlinStartUpFaults, RemovalWithAPassedDownWaitWakeOutstanding) {
  platform::CClockSpeedScope fast(20);
  Plug(CControllerIdentity::Pcap());
  CRavLinPen* pen = Pen();
  ASSERT_NE(pen, nullptr);
  ASSERT_TRUE(WaitTouchReady());
  std::atomic<NTSTATUS> done{STATUS_PENDING};
  POWER_STATE state;
  state.SystemState = PowerSystemWorking;
  ASSERT_EQ(PoRequestPowerIrp(m_port->Pdo(), IRP_MN_WAIT_WAKE, state, OnWaitWakeDone, &done, nullptr),
            STATUS_PENDING);
  ASSERT_TRUE(WaitUntil([&] { return pen->IsPassedWaitWakePending() != 0; }, 5000));
  EXPECT_TRUE(pen->WaitWakeOutstanding());

  std::atomic<bool> removed{false};
  std::thread remover([&] {
    m_port->Node()->Remove();
    removed = true;
  });
  const bool finished = WaitUntil([&] { return removed.load(); }, 10000);
  EXPECT_TRUE(finished) << "the removal waits for the wait-wake request";
  if (!finished) m_controller->Unplug();
  remover.join();
  EXPECT_TRUE(WaitUntil([&] { return done.load() != STATUS_PENDING; }, 5000));
  EXPECT_FALSE(NT_SUCCESS(done.load()));
}

}  // namespace
}  // namespace ravlintest

namespace ravlintest {
namespace {

// Selective suspend end to end with SELECTIVE_SUSPEND = 1 and wake enabled, so that the class
// driver keeps its wait-wake request down the stack: reads time out, the receive thread asks the
// hub to idle the device, the hub's callback takes it to D2; a touch wakes it (remote wake-up),
// the device is back in D0 and the touch goes on.
TEST_F(RavlinStartUpFaults, SelectiveSuspendIdleD2TouchD0) {
  platform::CClockSpeedScope fast(20);
  struct CWakeEnabled {
    CWakeEnabled() { platform::hid::SetHidWaitWakeEnabled(true); }
    ~CWakeEnabled() { platform::hid::SetHidWaitWakeEnabled(false); }
  } wakeEnabled;
  Registry().SetDword(ServiceKey(), "SELECTIVE_SUSPEND", 1);
  Registry().SetDword(ServiceKey(), "IdleTimeoutCnt", 1);
  Plug(CControllerIdentity::Pcap());
  CRavLinPen* pen = Pen();
  ASSERT_NE(pen, nullptr);
  ASSERT_TRUE(WaitTouchReady());
  ASSERT_TRUE(WaitUntil([&] { return pen->IsPassedWaitWakePending() != 0; }, 5000)) << "the class's wait-wake";
  const size_t wakes = m_port->Counters().IdleCallbacks;

  // Idle: the device goes to D2.
  ASSERT_TRUE(WaitUntil([&] { return pen->GetDevicePowerState() == PowerDeviceD2; }, 20000))
      << "state " << pen->GetDevicePowerState();
  // A touch: remote wake-up, back to D0, and the touch is reported.
  platform::hid::InputSink().Clear();
  EXPECT_GT(m_port->Counters().IdleCallbacks, wakes);
  ASSERT_TRUE(m_controller->SendPoint(1000, 1000, true));
  ASSERT_TRUE(WaitUntil([&] { return pen->GetDevicePowerState() == PowerDeviceD0; }, 10000)) << "remote wake-up";
  // The class asks again for the next wake.
  EXPECT_TRUE(WaitUntil([&] { return pen->IsPassedWaitWakePending() != 0; }, 5000));
  ASSERT_TRUE(WaitTouchReady());
  for (int i = 0; i < 50 && platform::hid::InputSink().Count() == 0; ++i) {
    m_controller->SendPoint(1000, 1000, true);
    platform::CClock::SleepMs(20);
  }
  m_controller->SendPoint(1000, 1000, false);
  EXPECT_GT(platform::hid::InputSink().Count(), 0u);
}

}  // namespace
}  // namespace ravlintest

namespace ravlintest {
namespace {

// A failed interrupt transfer: the pipe is aborted and reset, the port too with ResetUSBDev.
// VIL2KIssueSolution defers the recovery to the return from a suspend; without a wait-wake
// request no suspend can happen, and the recovery is made at once (else the halted pipe would
// never read again). Touch keeps working.
TEST_F(RavlinStartUpFaults, TransferErrorRecovery) {
  struct Case {
    DWORD resetUsbDev;
    DWORD vil2k;
    size_t aborts, pipeResets, portResets;  // at least / exactly for the port
  };
  const Case cases[] = {{0, 0, 1, 1, 0}, {1, 0, 1, 1, 1}, {1, 1, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ResetUSBDev " << c.resetUsbDev << " VIL2K " << c.vil2k);
    platform::CClockSpeedScope fast(20);
    Registry().SetDword(ServiceKey(), "ResetUSBDev", c.resetUsbDev);
    Registry().SetDword(ServiceKey(), "VIL2KIssueSolution", c.vil2k);
    Plug(CControllerIdentity::Pcap());
    CRavLinPen* pen = Pen();
    ASSERT_NE(pen, nullptr);
    ASSERT_TRUE(WaitTouchReady());
    const auto before = m_port->Counters();
    m_port->FailNextInterruptTransfers(1, USBD_STATUS_STALL_PID);
    ASSERT_TRUE(m_controller->SendPoint(1000, 1000, true));
    ASSERT_TRUE(WaitUntil([&] { return m_port->Counters().FailedInterruptTransfers > before.FailedInterruptTransfers; },
                          5000));
    // The recovery is waited for, not a time of the fast clock; then a while longer for a reset
    // too many.
    EXPECT_TRUE(WaitUntil([&] {
      const auto now = m_port->Counters();
      return now.PipeAborts - before.PipeAborts >= c.aborts && now.PipeResets - before.PipeResets >= c.pipeResets &&
             now.PortResets - before.PortResets >= c.portResets;
    }));
    platform::CClock::SleepMs(1000);
    const auto after = m_port->Counters();
    EXPECT_GE(after.PipeAborts - before.PipeAborts, c.aborts);
    EXPECT_GE(after.PipeResets - before.PipeResets, c.pipeResets);
    EXPECT_EQ(after.PortResets - before.PortResets, c.portResets);
    if (!c.aborts) {
      EXPECT_EQ(after.PipeAborts, before.PipeAborts);
      EXPECT_EQ(after.PipeResets, before.PipeResets);
    }
    // Touch goes on.
    const size_t reports = platform::hid::InputSink().Count();
    EXPECT_TRUE(WaitUntil([&] {
      m_controller->SendPoint(1000, 1000, true);
      platform::CClock::SleepMs(20);
      return platform::hid::InputSink().Count() > reports;
    }, 5000));
    m_controller->SendPoint(1000, 1000, false);
    m_controller->Unplug();
    m_port.reset();
    m_controller.reset();
    ASSERT_TRUE(platform::kernel::WaitForKernelIdle(20000));
  }
}

}  // namespace
}  // namespace ravlintest
