// ravlin's receive path on the emulated bus: the read time-out after the loopback answered
// (IdleTimeoutCnt, clamped), zero-length transfers, and the controller's points reaching Windows
// as hybrid multi-touch reports or, with FixedInMouse, as mouse reports; every report mode's
// reports as the class driver's descriptor routes them.
#include <algorithm>

#include "platform/hidclass/ReportDescriptor.h"
#include "tests/driver/usb/RavlinFixture.h"

namespace ravlintest {
namespace {

using sim::CControllerIdentity;

class RavlinReceive : public CRavlinTest {};

// Emulated milliseconds between two read time-outs of a quiet, started device.
uint64_t MeasureReadTimeout(platform::usb::CUsbPort& port) {
  auto cancelled = [&] { return port.Counters().CancelledReads; };
  const size_t start = cancelled();
  if (!WaitUntil([&] { return cancelled() > start; }, 60000)) return 0;
  const size_t first = cancelled();
  const uint64_t t0 = platform::CClock::NowMs();
  if (!WaitUntil([&] { return cancelled() > first; }, 60000)) return 0;
  return platform::CClock::NowMs() - t0;
}

sim::CReplyFault DropReplies(bool drop) {
  sim::CReplyFault fault;
  fault.m_bDrop = drop;
  return fault;
}

// After the loopback answered, a read waits IdleTimeoutCnt x 3 s; the count is clamped to 1..100.
TEST_F(RavlinReceive, IdleTimeoutCountIsClamped) {
  struct Case {
    DWORD count;
    uint64_t expectedMs;
    double speed;
  };
  for (const Case c : {Case{0, 3000, 20}, Case{500, 300000, 500}, Case{7, 21000, 100}}) {
    SCOPED_TRACE(c.count);
    Registry().SetDword(ServiceKey(), "IdleTimeoutCnt", c.count);
    {
      // The start at a pace the start-up's replies keep up with; the loopback waits.
      platform::CClockSpeedScope fast(20);
      Plug(CControllerIdentity::Resistive(), std::nullopt, false);
      m_controller->WithModel([](sim::CControllerModel& model) { return model.SetFault(DropReplies(true), 'A'), 0; });
      ASSERT_EQ(m_port->Node()->Start(), STATUS_SUCCESS);
      ASSERT_TRUE(WaitUntil([&] { return Pen()->m_bEEPROMOk.load() && !Pen()->m_EEPROMThread.IsRunning(); }));
    }
    // A wait's deadline is fixed when it begins: the long reads start only at the new pace.
    platform::CClockSpeedScope faster(c.speed);
    m_controller->WithModel([](sim::CControllerModel& model) { return model.SetFault(DropReplies(false), 'A'), 0; });
    ASSERT_TRUE(WaitUntil([&] { return Pen()->bGetLoopBackFlag.load() != 0; }));
    const uint64_t ms = MeasureReadTimeout(*m_port);
    // A time-out may add the 500 ms pause before a selective suspend, and each real millisecond
    // the threads are late counts `speed` times over: a loaded machine may be 100 ms late.
    const uint64_t slack = 600 + static_cast<uint64_t>(c.speed * 100);
    EXPECT_GE(ms, c.expectedMs * 9 / 10);
    EXPECT_LE(ms, c.expectedMs * 11 / 10 + slack);
    m_controller->Unplug();
  }
}

// A zero-length transfer completes the read without a point and counts as an answer: the run of
// unanswered loopbacks starts again, so the pipe reset comes six time-outs later.
TEST_F(RavlinReceive, ZeroLengthTransferClearsTheMissCount) {
  platform::CClockSpeedScope fast(10);
  Plug(CControllerIdentity::Resistive(), std::nullopt, false);
  m_controller->WithModel([](sim::CControllerModel& model) {
    sim::CReplyFault drop;
    drop.m_bDrop = true;
    model.SetFault(drop, 'A');  // the loopback is never answered
    return 0;
  });
  ASSERT_EQ(m_port->Node()->Start(), STATUS_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return m_port->Counters().PipeResets >= 1; }));
  // Two misses into the next run, a zero-length transfer arrives.
  const size_t reads = m_port->Counters().CancelledReads;
  ASSERT_TRUE(WaitUntil([&] { return m_port->Counters().CancelledReads >= reads + 2; }));
  const size_t transfers = m_port->Counters().InterruptTransfers;
  ASSERT_TRUE(m_controller->SendTransfer({}));
  ASSERT_TRUE(WaitUntil([&] { return m_port->Counters().InterruptTransfers > transfers; }));
  const uint64_t t0 = platform::CClock::NowMs();
  EXPECT_EQ(m_port->Counters().PipeResets, 1u);
  ASSERT_TRUE(WaitUntil([&] { return m_port->Counters().PipeResets >= 2; }));
  // Without the clear the reset would come four time-outs (2 s) later; with it, six (3 s).
  EXPECT_GE(platform::CClock::NowMs() - t0, 2500u);
  EXPECT_EQ(platform::hid::InputSink().Count(), 0u);
}

// Sends a touch at x (down twice, then up) and returns the reports Windows got for it.
std::vector<platform::hid::CSinkReport> TouchAt(sim::CUsbTouchController& controller, uint16_t x, size_t expected) {
  auto& sink = platform::hid::InputSink();
  sink.Clear();
  controller.SendPoint(x, 1024, true);
  controller.SendPoint(x, 1024, true);
  controller.SendPoint(x, 1024, false);
  sink.WaitForCount(expected, 10000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  return sink.Take();
}

uint16_t Le16(const std::vector<uint8_t>& r, size_t at) { return static_cast<uint16_t>(r[at] | r[at + 1] << 8); }

// Default settings: controller-format points become hybrid multi-touch reports (id 6) of the
// touch-screen collection, one contact each, tip down then up, x growing with the controller's x.
TEST_F(RavlinReceive, ControllerPointsBecomeHybridReports) {
  platform::CClockSpeedScope fast(20);
  Plug(CControllerIdentity::Pcap());
  ASSERT_TRUE(WaitTouchReady());
  ASSERT_EQ(Pen()->m_ActiveReportID.load(), 6u);

  uint16_t xs[2] = {};
  const uint16_t inputs[2] = {600, 1500};
  for (int i = 0; i < 2; ++i) {
    const auto reports = TouchAt(*m_controller, inputs[i], 3);
    ASSERT_EQ(reports.size(), 3u);
    for (const auto& r : reports) {
      EXPECT_EQ(r.UsagePage, 0x0D);
      EXPECT_EQ(r.Usage, 0x04);
      ASSERT_GE(r.Report.size(), 8u);
      EXPECT_EQ(r.Report[0], 6);
      EXPECT_EQ(r.Report[1], 1);  // one contact
    }
    EXPECT_EQ(reports[0].Report[2] & 1, 1);
    EXPECT_EQ(reports[2].Report[2] & 1, 0);
    xs[i] = Le16(reports[0].Report, 4);
  }
  EXPECT_LT(xs[0], xs[1]);
}

// FixedInMouse in the service key: the same points come out as mouse reports (id 1) of the
// system's pointer collection, pressing the button and letting it go.
TEST_F(RavlinReceive, FixedInMouseGivesMouseReports) {
  platform::CClockSpeedScope fast(20);
  Registry().SetDword(ServiceKey(), "FixedInMouse", 1);
  Plug(CControllerIdentity::Pcap());
  ASSERT_TRUE(WaitTouchReady());
  ASSERT_EQ(Pen()->m_ActiveReportID.load(), 1u);
  auto& sink = platform::hid::InputSink();
  sink.Clear();
  for (const bool touching : {true, true, false}) ASSERT_TRUE(m_controller->SendPoint(1024, 1024, touching));
  auto pressed = [](const platform::hid::CSinkReport& r) { return r.Report.size() >= 2 && (r.Report[1] & 1); };
  ASSERT_TRUE(sink.WaitFor(pressed, 10000));
  ASSERT_TRUE(WaitUntil([&] {
    const auto reports = sink.Reports();
    return !reports.empty() && !pressed(reports.back()) &&
           std::any_of(reports.begin(), reports.end(), pressed);
  }));
  for (const auto& r : sink.Reports()) {
    EXPECT_EQ(r.UsagePage, 0x01);
    ASSERT_GE(r.Report.size(), 2u);
    EXPECT_EQ(r.Report[0], 1);
  }
}

}  // namespace
}  // namespace ravlintest

namespace ravlintest {
namespace {

// Every report mode end to end: the settings in the registry, a resistive controller's points
// through ravlin and the HID class, and the reports Windows receives: the id the mode gives,
// in the collection the descriptor puts it in, each report as long as that collection says.
TEST_F(RavlinReceive, EveryReportModeReachesWindows) {
  struct Mode {
    const char* name;
    std::vector<std::pair<const char*, DWORD>> service;
    std::optional<DWORD> deviceReportId;
    uint8_t id;
    USHORT page, usage;
  };
  const Mode modes[] = {
      {"hybrid", {{"HybridMode", 1}}, std::nullopt, 6, 0x0D, 0x04},
      {"hybrid with pen", {{"HybridMode", 2}}, std::nullopt, 6, 0x0D, 0x04},
      {"HybridMode 9 is the default", {{"HybridMode", 9}}, std::nullopt, 6, 0x0D, 0x04},
      {"pen report", {{"HybridMode", 0}}, std::nullopt, 6, 0x0D, 0x02},
      {"single touch", {{"HybridMode", 0}}, 2, 2, 0x0D, 0x04},
      {"serial multi-touch", {{"HybridMode", 0}}, 4, 4, 0x0D, 0x04},
      {"no pen", {{"HybridMode", 0}, {"NoPen", 1}}, std::nullopt, 2, 0x0D, 0x04},
      {"no Windows touch", {{"HybridMode", 0}, {"NoWT", 1}}, 4, 2, 0x0D, 0x04},
      {"pen only", {{"HybridMode", 0}, {"PenOnly", 1}}, 2, 6, 0x0D, 0x02},
      {"fixed in mouse", {{"FixedInMouse", 1}}, std::nullopt, 1, 0x01, 0x01},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    platform::CClockSpeedScope fast(20);
    Registry().DeleteTree(ServiceKey());
    Registry().CreateKey(ServiceKey());
    for (const auto& [name, value] : m.service) Registry().SetDword(ServiceKey(), name, value);
    Plug(CControllerIdentity::Resistive(), std::nullopt, false, FreshInstance("Mode"));
    if (m.deviceReportId) Registry().SetDword(DeviceKey(), "REPORT_ID", *m.deviceReportId);
    ASSERT_EQ(m_port->Node()->Start(), STATUS_SUCCESS);
    ASSERT_TRUE(WaitTouchReady());
    EXPECT_EQ(Pen()->m_ActiveReportID.load(), m.id);
    ASSERT_TRUE(platform::hid::HidDeviceOfStack(m_port->Pdo()) != nullptr);
    // The descriptor the driver gave the class (the settings have not changed since).
    std::vector<UCHAR> bytes(1024);
    bytes.resize(Pen()->BuildReportDescriptor(bytes.data(), static_cast<ULONG>(bytes.size())));
    platform::hid::CReportDescriptorInfo info;
    ASSERT_EQ(platform::hid::ParseReportDescriptor(bytes.data(), bytes.size(), &info),
              platform::hid::EHidParseResult::Ok);
    const int c = info.CollectionForInputReport(m.id);
    ASSERT_GE(c, 0) << "report " << int{m.id} << " is not in the descriptor";
    const auto& collection = info.Collections[static_cast<size_t>(c)];
    EXPECT_EQ(collection.UsagePage, m.page);
    EXPECT_EQ(collection.Usage, m.usage);
    const auto* report = collection.FindReport(platform::hid::EHidReportKind::Input, m.id);
    ASSERT_NE(report, nullptr);

    auto& sink = platform::hid::InputSink();
    sink.Clear();
    for (const bool touching : {true, true, false}) ASSERT_TRUE(m_controller->SendPoint(1500, 700, touching, 0, 6, 0x41));
    EXPECT_TRUE(sink.WaitForCount(2, 10000));
    for (const auto& r : sink.Reports()) {
      ASSERT_FALSE(r.Report.empty());
      EXPECT_EQ(r.Report[0], m.id);
      EXPECT_EQ(r.UsagePage, m.page);
      EXPECT_EQ(r.Report.size(), report->ByteLength);
    }
    m_controller->Unplug();
    m_port.reset();
    m_controller.reset();
    ASSERT_TRUE(platform::kernel::WaitForKernelIdle(20000));
  }
}

}  // namespace
}  // namespace ravlintest
