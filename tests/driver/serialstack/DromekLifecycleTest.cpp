// dromek's life on the Lanvex bus: the hand-over and the start-up identification of each
// controller kind, touch to the system, a pulled cable at every start-up step, stop and restart,
// query-remove with its cancel, power down and back, a line at the wrong rate, and the bus
// taking the port back.
#include "tests/driver/serialstack/DromekFixture.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace dromektest {
namespace {

Packet Cmd(std::initializer_list<uint8_t> bytes) {
  Packet p;
  p.reserve(bytes.size() + 1);
  p.push_back(0x0A);
  for (uint8_t b : bytes) p.push_back(b);
  return p;
}

// The driver's own start-up queries, as they leave on the line.
const Packet kBootLoaderQuery = Cmd({0x02, '9', 0x02});
const Packet kModelQuery = Cmd({0x01, 'F'});
const Packet kChipQuery = Cmd({0x01, 'E'});
const Packet kVersionQuery = Cmd({0x01, 'D'});
const Packet kDeviceInfoQuery = Cmd({0x02, '6', 0x14});

TEST_F(CDromekTest, ResistiveControllerIsIdentifiedAndItsBlockReadOverTheLine) {
  Connect(sim::CControllerIdentity::Resistive());
  HandOver();
  C232MiniPen* pen = Pen();
  ASSERT_NE(pen, nullptr);
  EXPECT_TRUE(pen->IsLowerDeviceOpened());
  EXPECT_FALSE(platform::serial::PortDevicePresent(m_portName));  // the bus holds the port
  EXPECT_EQ(CountCommand(kBootLoaderQuery), 1u);
  EXPECT_EQ(CountCommand(kModelQuery), 1u);
  EXPECT_EQ(CountCommand(kChipQuery), 1u);
  EXPECT_EQ(CountCommand(kVersionQuery), 1u);
  EXPECT_EQ(CountCommand(kDeviceInfoQuery), 0u);  // not a PCAP controller
  EXPECT_STREQ(pen->m_szChipName, sim::CControllerIdentity::Resistive().m_strModelName.c_str());
  // CALI_SOURCE 1: the 64 words come from the controller, one 'C' each.
  ASSERT_TRUE(WaitUntil([&] { return pen->m_bEEPROMOk.load() != 0; }));
  for (uint8_t w = 0; w < 64; ++w) EXPECT_GE(CountCommand(Cmd({0x02, 'C', w})), 1u) << int(w);
  uint16_t vid = 0, pid = 0;
  ASSERT_TRUE(HidIdsOf(Pdo(), &vid, &pid));
  // Hybrid mode (the default) shows the hybrid identity; every interface path names the device.
  EXPECT_EQ(vid, 0x3F7A);
  EXPECT_EQ(pid, 0xC001);
  const auto paths = HidPathsOf(Pdo());
  EXPECT_EQ(paths.size(), 5u);
  for (const auto& path : paths) EXPECT_NE(path.find("hid#ryx5000"), std::string::npos) << path;
}

TEST_F(CDromekTest, PcapControllerAnswersTheFamilyQueries) {
  Connect(sim::CControllerIdentity::Pcap());
  HandOver();
  C232MiniPen* pen = Pen();
  ASSERT_NE(pen, nullptr);
  EXPECT_EQ(CountCommand(kDeviceInfoQuery), 1u);
  EXPECT_GE(CountCommand(Cmd({0x03, '?', 'k', 0x00})), 1u);
  EXPECT_TRUE(pen->m_bDevInfoReceived.load());
  EXPECT_TRUE(pen->m_bIsPCAP.load());
  EXPECT_EQ(pen->m_PhySizeX.load(), sim::CControllerIdentity::Pcap().m_wPhysMaxX);
}

TEST_F(CDromekTest, TouchReachesTheSystemsCollections) {
  Connect(sim::CControllerIdentity::Resistive());
  HandOver();
  C232MiniPen* pen = Pen();
  ASSERT_NE(pen, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return pen->m_bEEPROMOk.load() != 0 && !pen->m_EEPROMThread.IsRunning(); }));
  const auto paths = HidPathsOf(Pdo());
  ASSERT_FALSE(paths.empty());
  platform::hid::InputSink().Clear();
  ASSERT_TRUE(m_controller->SendPoint(1000, 1000, true));
  EXPECT_TRUE(platform::hid::InputSink().WaitFor([&](const auto& r) { return Touches(r, paths); }, 5000));
}

// The cable comes out after the controller has seen `k` command packets; the start goes on with
// what it has, and the bus's removal leaves nothing behind.
// A PCAP controller's start-up is its identification and the family queries; a resistive one's
// goes on with the 64 words of its block.
class CablePulledDuringStartUp : public CDromekTest,
                                 public ::testing::WithParamInterface<std::tuple<bool, size_t>> {};

TEST_P(CablePulledDuringStartUp, StartEndsAndRemovalLeavesNothing) {
  platform::CClockSpeedScope fast(50);
  // Named variables, not a structured binding: the lambdas below capture `k`.
  const bool pcap = std::get<0>(GetParam());
  const size_t k = std::get<1>(GetParam());
  Connect(pcap ? sim::CControllerIdentity::Pcap() : sim::CControllerIdentity::Resistive());
  Registry().CreateKey(PortDeviceKey());
  Registry().SetDword(PortDeviceKey(), "SkipEnumerations", 0xFFFFFFFEu);
  SetPortValue(platform::serial::EncodeLanvexPortValue(9600, false));
  std::atomic<bool> pulled{false};
  std::thread puller([&] {
    EXPECT_TRUE(WaitUntil([&] { return Commands().size() >= k; }, 30000));
    m_controller->Unplug();
    pulled = true;
  });
  platform::serial::LanvexRereadPortValues();
  ASSERT_TRUE(platform::serial::LanvexWaitIdle(60000));
  puller.join();
  EXPECT_TRUE(pulled.load());
  // The bus notices the device is gone.
  platform::serial::LanvexSurpriseRemove(m_portName);
  EXPECT_EQ(Pdo(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, CablePulledDuringStartUp,
                         ::testing::Values(std::make_tuple(true, 0), std::make_tuple(true, 1), std::make_tuple(true, 2),
                                           std::make_tuple(true, 3), std::make_tuple(true, 4), std::make_tuple(true, 5),
                                           std::make_tuple(true, 6), std::make_tuple(false, 5),
                                           std::make_tuple(false, 20), std::make_tuple(false, 60)));

TEST_F(CDromekTest, FailingReadsAreNotSpunOn) {
  Connect(sim::CControllerIdentity::Resistive());
  HandOver();
  C232MiniPen* pen = Pen();
  ASSERT_NE(pen, nullptr);
  m_port->FailNextReads(1000000, platform::serial::kStatusNotConnected);
  // Wake the outstanding read: the controller sends a byte.
  m_controller->Send({0x7E});
  ASSERT_TRUE(WaitUntil([&] { return pen->m_ulReadFailures.load() >= 1; }));
  const ULONG first = pen->m_ulReadFailures.load();
  const uint64_t from = platform::CClock::NowMs();
  ASSERT_TRUE(WaitUntil([&] { return pen->m_ulReadFailures.load() >= first + 10; }));
  const uint64_t to = platform::CClock::NowMs();
  const ULONG last = pen->m_ulReadFailures.load();
  // Backing off 20 ms after each failure, never spinning: the failures after the first reading
  // came at least 20 ms of the machine's clock apart (a millisecond given for the clock's
  // rounding).
  EXPECT_GE(to - from + 1, uint64_t(last - first - 1) * 20) << (last - first) << " failures";
  m_port->FailNextReads(0, 0);
}

TEST_F(CDromekTest, StopClosesThePortAndARestartOpensItAgain) {
  Connect(sim::CControllerIdentity::Resistive());
  HandOver();
  auto* node = Node();
  ASSERT_NE(node, nullptr);
  C232MiniPen* pen = Pen();
  ASSERT_TRUE(m_port->IsOpen());
  ASSERT_TRUE(NT_SUCCESS(node->Stop()));
  EXPECT_FALSE(m_port->IsOpen());
  EXPECT_FALSE(pen->IsLowerDeviceOpened());
  EXPECT_FALSE(pen->m_RxThread.IsRunning());
  EXPECT_FALSE(pen->m_TxThread.IsRunning());
  ASSERT_TRUE(NT_SUCCESS(node->Start()));
  EXPECT_TRUE(m_port->IsOpen());
  EXPECT_TRUE(pen->m_RxThread.IsRunning());
  EXPECT_STREQ(pen->m_szModelName, sim::CControllerIdentity::Resistive().m_strTypeName.c_str());
}

TEST_F(CDromekTest, QueryRemoveStopsTheDeviceAndACancelLeavesItStopped) {
  Connect(sim::CControllerIdentity::Resistive());
  HandOver();
  auto* node = Node();
  ASSERT_NE(node, nullptr);
  C232MiniPen* pen = Pen();
  ASSERT_TRUE(NT_SUCCESS(node->QueryRemove()));
  EXPECT_FALSE(m_port->IsOpen());
  EXPECT_FALSE(pen->m_RxThread.IsRunning());
  ASSERT_TRUE(NT_SUCCESS(node->CancelRemove()));
  // Kept as the device does it: stopped until its next start.
  EXPECT_FALSE(m_port->IsOpen());
  EXPECT_FALSE(pen->m_RxThread.IsRunning());
  EXPECT_FALSE(pen->m_TxThread.IsRunning());
  // The removal that follows finds the lower device already closed.
  ASSERT_TRUE(NT_SUCCESS(node->QueryRemove()));
}

TEST_F(CDromekTest, PowerDownIdlesTheReadsAndPowerUpBringsTouchBack) {
  Connect(sim::CControllerIdentity::Resistive());
  HandOver();
  auto* node = Node();
  C232MiniPen* pen = Pen();
  ASSERT_NE(pen, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return pen->m_bEEPROMOk.load() != 0 && !pen->m_EEPROMThread.IsRunning(); }));
  const auto paths = HidPathsOf(Pdo());
  ASSERT_TRUE(NT_SUCCESS(node->SetDevicePower(PowerDeviceD3)));
  // The receive thread gives up its read once it sees the power-down; none follows in D3.
  ASSERT_TRUE(WaitUntil([&] { return m_port->PendingReads() == 0; }));
  platform::hid::InputSink().Clear();
  m_controller->SendPoint(500, 500, true);
  // The point has crossed the line and waits at the port, read by no one.
  ASSERT_TRUE(WaitUntil([&] { return m_port->DeviceBacklog() == 0; }));
  EXPECT_GT(m_port->BytesWaiting(), 0u);
  EXPECT_EQ(m_port->PendingReads(), 0u);
  EXPECT_FALSE(platform::hid::InputSink().WaitFor([&](const auto& r) { return Touches(r, paths); }, 0));
  ASSERT_TRUE(NT_SUCCESS(node->SetDevicePower(PowerDeviceD0)));
  // Back in D0 the receive thread reads again within its 500 ms poll: it takes what waited.
  ASSERT_TRUE(WaitUntil([&] { return m_port->BytesWaiting() == 0 && m_port->PendingReads() == 1; }));
  platform::hid::InputSink().Clear();
  m_controller->SendPoint(600, 600, true);
  EXPECT_TRUE(platform::hid::InputSink().WaitFor([&](const auto& r) { return Touches(r, paths); }, 5000));
}

TEST_F(CDromekTest, ALineAtTheWrongRateIdentifiesNothingButTheDeviceStarts) {
  platform::CClockSpeedScope fast(50);
  Connect(sim::CControllerIdentity::Resistive(), 9600);
  HandOver(57600);  // the port value says 57600: every byte is damaged both ways
  C232MiniPen* pen = Pen();
  ASSERT_NE(pen, nullptr);
  EXPECT_EQ(pen->m_szModelName[0], 0);
  EXPECT_FALSE(HidPathsOf(Pdo()).empty());
}

TEST_F(CDromekTest, AValueOfZeroGivesThePortBack) {
  Connect(sim::CControllerIdentity::Resistive());
  HandOver();
  ASSERT_NE(Pdo(), nullptr);
  SetPortValue(0);
  platform::serial::LanvexRereadPortValues();
  ASSERT_TRUE(platform::serial::LanvexWaitIdle());
  EXPECT_EQ(Pdo(), nullptr);
  EXPECT_FALSE(m_port->IsOpen());
  // The utility's removal: SkipEnumerations deleted, then a rescan brings the port's node back.
  EXPECT_FALSE(platform::serial::PortDevicePresent(m_portName));
  Registry().DeleteValue(PortDeviceKey(), "SkipEnumerations");
  EXPECT_EQ(platform::serial::HestrelRun({"rescan"}), 0);
  EXPECT_TRUE(platform::serial::PortDevicePresent(m_portName));
}

// Hestrel's command lines on the device tree: a removed serial touch device comes back at the
// rescan while the bus still has its value; unknown command lines fail.
TEST_F(CDromekTest, HestrelRemovesAndRescansTheBussDevices) {
  Connect(sim::CControllerIdentity::Resistive());
  HandOver();
  ASSERT_NE(Pdo(), nullptr);
  EXPECT_EQ(platform::serial::HestrelRun({"remove", "@lanvex\\ryx5000\\*"}), 0);
  EXPECT_EQ(Pdo(), nullptr);
  EXPECT_FALSE(m_port->IsOpen());
  EXPECT_EQ(platform::serial::HestrelRun({"rescan"}), 0);
  ASSERT_NE(Pdo(), nullptr);
  EXPECT_TRUE(m_port->IsOpen());
  EXPECT_EQ(platform::serial::HestrelRun({"install", "lanvex.inf", "ROOT\\LANVEX"}), 0);  // again: no change
  EXPECT_NE(Pdo(), nullptr);
  EXPECT_EQ(platform::serial::HestrelRun({"install", "other.inf", "ROOT\\LANVEX"}), 1);
  EXPECT_EQ(platform::serial::HestrelRun({"frobnicate"}), 1);
  EXPECT_EQ(platform::serial::HestrelRun({}), 1);
}

// dromek on a COM port wired to a host pty: the test is the controller on the pty's other end (a
// controller model answers the command packets that arrive there), and a point packet written
// there reaches the system.
TEST_F(CDromekTest, AControllerOnAHostPtyIsIdentifiedAndItsTouchArrives) {
  Registry().SetDword(ServiceKey(), "CALI_SOURCE", 0);  // the registry's block: no 64-word read
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0) GTEST_SKIP() << "this host has no pseudo-terminals";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string error;
  ASSERT_TRUE(platform::serial::AttachHostTty(m_port, ptsname(master), &error)) << error;
  const auto identity = sim::CControllerIdentity::Resistive();
  sim::CControllerModel model(identity, sim::FactoryEeprom(identity));
  std::atomic<bool> stop{false};
  std::thread controller([&] {
    Packet packet;
    while (!stop.load()) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      uint8_t buffer[256];
      const ssize_t n = read(master, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        const uint8_t b = buffer[i];
        if (packet.empty() && b != 0x0A) continue;
        packet.push_back(b);
        if (packet.size() < 2 || packet.size() < packet[1] + 2u) continue;
        for (const auto& reply : model.OnOutputReport(packet.data(), packet.size())) {
          Packet bytes(reply.data(), reply.data() + std::min<size_t>(reply[1] + 2u, reply.size()));
          bytes[0] = 0x0A;
          EXPECT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
        packet.clear();
      }
    }
  });
  HandOver();
  C232MiniPen* pen = Pen();
  EXPECT_NE(pen, nullptr);
  if (pen) {
    EXPECT_TRUE(WaitUntil([&] { return pen->m_bEEPROMOk.load() != 0 && !pen->m_EEPROMThread.IsRunning(); }));
    EXPECT_STREQ(pen->m_szChipName, identity.m_strModelName.c_str());
    EXPECT_FALSE(pen->m_bIsBootLoader.load());
    const auto paths = HidPathsOf(Pdo());
    platform::hid::InputSink().Clear();
    const auto point = sim::CSerialTouchController::MakePointPacket(1000, 1000, true);
    EXPECT_EQ(write(master, point.data(), point.size()), static_cast<ssize_t>(point.size()));
    EXPECT_TRUE(platform::hid::InputSink().WaitFor([&](const auto& r) { return Touches(r, paths); }, 5000));
  }
  stop = true;
  controller.join();
  platform::serial::DetachHostTty(m_portName);
  close(master);
}

// Every PnP request is traced by its name; IRP_MN_QUERY_ID goes down to the bus as it stands
// (the bus answers it; the driver neither waits for it nor traces its way back).
TEST_F(CDromekTest, PnPRequestsAreTracedAndQueryIdGoesDownAsItStands) {
  Registry().SetDword(ServiceKey(), "DebugLevel", 0x0A);  // PnP and threads, power
  Connect(sim::CControllerIdentity::Resistive());
  HandOver();
  ASSERT_NE(Pen(), nullptr);
  EXPECT_NE(platform::CDebugOutput::Peek().find("Dromek: IRP_MN_START_DEVICE"), std::string::npos);
  platform::CDebugOutput::Take();
  std::u16string id;
  ASSERT_TRUE(NT_SUCCESS(Node()->QueryId(BusQueryDeviceID, &id)));
  EXPECT_FALSE(id.empty());
  const std::string log = platform::CDebugOutput::Take();
  EXPECT_NE(log.find("Dromek: IRP_MN_QUERY_ID"), std::string::npos) << log;
  EXPECT_EQ(log.find("QueryID: BusQueryDeviceID"), std::string::npos) << log;
  Registry().SetDword(ServiceKey(), "DebugLevel", 0);
}

TEST(LanvexPortValue, EncodesAndDecodesTheUtilitysValues) {
  struct Row {
    uint32_t value;
    uint32_t baud;
    bool flow;
  };
  for (const Row& r : {Row{0x17, 57600, false}, Row{0x15, 57600, false}, Row{0x4F, 9600, true}, Row{0x0F, 9600, false},
                       Row{0x1F, 115200, false}, Row{0x47, 4800, false}, Row{0x7F, 2400, true}}) {
    platform::serial::CLanvexPortSetting s;
    ASSERT_TRUE(platform::serial::DecodeLanvexPortValue(r.value, &s)) << std::hex << r.value;
    EXPECT_EQ(s.m_baud, r.baud) << std::hex << r.value;
    EXPECT_EQ(s.m_hardwareFlow, r.flow) << std::hex << r.value;
  }
  platform::serial::CLanvexPortSetting s;
  for (uint32_t bad : {0u, 0x07u, 0x80u, 0xFFFFFFFFu}) EXPECT_FALSE(platform::serial::DecodeLanvexPortValue(bad, &s));
  EXPECT_EQ(platform::serial::EncodeLanvexPortValue(57600, false), 0x17u);
  EXPECT_EQ(platform::serial::EncodeLanvexPortValue(57600, false, false), 0x15u);
  EXPECT_EQ(platform::serial::EncodeLanvexPortValue(9600, true), 0x4Fu);
  EXPECT_EQ(platform::serial::EncodeLanvexPortValue(14400, false), 0u);
}

}  // namespace
}  // namespace dromektest
