// dromek on the life cycle and request path it shares with the USB driver: only the start-up
// queries go on the line (no loopback) at start, after D3 and D0 and after a restart; a restart
// inside a packet starts the framing clean; a device whose FIFOs cannot be allocated is refused
// at AddDevice; the report descriptor the HID class was given; the serial item tables; and the
// input-mode feature set while reports are raw.
#include "tests/driver/serialstack/DromekFixture.h"

#include <algorithm>
#include <sstream>

namespace dromektest {
namespace {

using sim::CControllerIdentity;

// The start-up identification has finished and the block is loaded.
bool Settled(C232MiniPen* pen) { return pen->m_bEEPROMOk.load() != 0 && !pen->m_EEPROMThread.IsRunning(); }

// A command the start-up identification sends to a resistive controller whose block is read
// from it (CALI_SOURCE 1).
bool IsStartUpQuery(const Packet& p) {
  static const std::vector<Packet> kQueries = {
      {0x0A, 0x02, '9', 0x02},  // boot loader
      {0x0A, 0x01, 'F'},        // model name
      {0x0A, 0x01, 'E'},        // chip name
      {0x0A, 0x01, 'D'},        // firmware version
  };
  if (std::find(kQueries.begin(), kQueries.end(), p) != kQueries.end()) return true;
  return p.size() == 4 && p[0] == 0x0A && p[1] == 0x02 && p[2] == 'C' && p[3] < 64;  // a block word
}

std::string Hex(const Packet& p) {
  std::ostringstream out;
  out << std::hex;
  for (uint8_t b : p) out << int(b) << ' ';
  return out.str();
}

uint16_t Word(const std::vector<uint8_t>& d, size_t at) {
  return at + 1 < d.size() ? static_cast<uint16_t>(d[at] | d[at + 1] << 8) : 0;
}

class CDromekPathTest : public CDromekTest {
 protected:
  // The controller handed over and identified, its block loaded (null when it did not start).
  C232MiniPen* StartSettled(const CControllerIdentity& identity = CControllerIdentity::Resistive()) {
    Connect(identity);
    HandOver();
    C232MiniPen* pen = Pen();
    return pen && WaitUntil([&] { return Settled(pen); }) ? pen : nullptr;
  }
  // The first touch after this reaches the system's collections of the device.
  bool TouchArrives() {
    const auto paths = HidPathsOf(Pdo());
    platform::hid::InputSink().Clear();
    if (paths.empty() || !m_controller->SendPoint(1000, 1000, true)) return false;
    return platform::hid::InputSink().WaitFor([&](const auto& r) { return Touches(r, paths); }, 5000);
  }
  // Stop and start again, waited out.
  bool Restart(C232MiniPen* pen) {
    return NT_SUCCESS(Node()->Stop()) && NT_SUCCESS(Node()->Start()) && WaitUntil([&] { return Settled(pen); });
  }
};

// What the line carried at start, after D3 and D0, and after a restart. Each look queues a
// firmware-version query the way the start-up thread queues its commands and waits for the
// controller to get it: whatever the driver put on the line before it is then on record.
TEST_F(CDromekPathTest, OnlyTheStartUpQueriesGoOnTheLine) {
  C232MiniPen* pen = StartSettled();
  ASSERT_NE(pen, nullptr);
  auto* node = Node();
  const Packet versionQuery = {0x0A, 0x01, 'D'};
  auto look = [&](const char* when) {
    const size_t before = CountCommand(versionQuery);
    const UCHAR marker[3] = {0x03, 0x01, 'D'};
    ASSERT_TRUE(pen->WriteCommand(marker, sizeof(marker))) << when;
    ASSERT_TRUE(WaitUntil([&] { return CountCommand(versionQuery) > before; })) << when;
    for (const Packet& p : Commands()) EXPECT_TRUE(IsStartUpQuery(p)) << when << ": " << Hex(p);
  };
  look("at start");

  ASSERT_TRUE(NT_SUCCESS(node->SetDevicePower(PowerDeviceD3)));
  ASSERT_TRUE(NT_SUCCESS(node->SetDevicePower(PowerDeviceD0)));
  // The transmit thread clears the power event once it has dealt with the change.
  ASSERT_TRUE(WaitUntil([&] { return KeReadStateEvent(pen->SetPowerEvent()) == 0; }));
  look("after D3 and D0");

  ASSERT_TRUE(Restart(pen));
  look("after a restart");
}

// A stop that comes while a point packet is half read: the first point after the restart is
// framed from its own header and reaches the system.
TEST_F(CDromekPathTest, ARestartInsideAPacketStartsTheFramingClean) {
  Registry().SetDword(ServiceKey(), "DebugLevel", DBG_THREAD);  // traces when a header is taken
  C232MiniPen* pen = StartSettled();
  ASSERT_NE(pen, nullptr);
  platform::CDebugOutput::Take();
  // The header of a 5-byte point packet, and nothing more of it.
  ASSERT_TRUE(m_controller->Send({0x81}));
  ASSERT_TRUE(WaitUntil([&] { return platform::CDebugOutput::Peek().find("Get Point Header.") != std::string::npos; }));
  ASSERT_TRUE(Restart(pen));
  EXPECT_TRUE(TouchArrives());
}

// Every allocation of the device's creation can fail: AddDevice then refuses the device (no
// thread runs without its FIFOs), or the device starts whole; nothing is left behind.
TEST_F(CDromekPathTest, AnAllocationFailureAtAddDeviceFailsCleanly) {
  platform::CClockSpeedScope fast(20);
  Connect(CControllerIdentity::Resistive());
  size_t refused = 0;
  for (size_t skip = 0; skip < 12; ++skip) {
    SCOPED_TRACE(skip);
    platform::kernel::SetPoolFailure(kDromekTag, skip, 1);
    HandOver();
    platform::kernel::ClearPoolFailure();
    if (!Pen()) {
      ++refused;
    } else {
      EXPECT_TRUE(NT_SUCCESS(Pen()->FifoStatus()));
    }
    SetPortValue(0);
    platform::serial::LanvexRereadPortValues();
    ASSERT_TRUE(platform::serial::LanvexWaitIdle());
    ASSERT_TRUE(platform::kernel::WaitForKernelIdle(20000));
    EXPECT_EQ(platform::kernel::PoolUsage(kDromekTag).Allocations, 0u);
  }
  // The driver's own allocations, then the device object, the two FIFOs and their buffers.
  EXPECT_GE(refused, 4u);
}

// The descriptor the HID class was given for a PCAP controller with an active pen: the pen
// collection's pressure maximum is what serial pens send, whatever the template says.
TEST_F(CDromekPathTest, TheClassGetsThePenPressureSerialPensSend) {
  CControllerIdentity id = CControllerIdentity::Pcap();
  id.m_byFunctionSupport = 0x22;
  Connect(id);
  HandOver();
  C232MiniPen* pen = Pen();
  ASSERT_NE(pen, nullptr);
  ASSERT_EQ(pen->m_HybridModeFlag.load(), 2u);  // the pen information was answered
  const auto d = HidReportDescriptorOf(Pdo());
  ASSERT_EQ(d.size(), 719u);
  EXPECT_EQ(Word(d, 645), 4095);  // tip pressure logical maximum
  EXPECT_EQ(Word(d, 625), 4095);  // pen logical maxima: 4096 positions
  EXPECT_EQ(Word(d, 635), 4095);
  EXPECT_EQ(d[571], 2);           // the pen report id stays
}

// With UseIniDefault the registry's sizes stay the driver's, but the default descriptor's
// physical maxima are the controller's own once it has reported a contact count; the HID
// descriptor names it with the serial driver's HID version.
TEST_F(CDromekPathTest, TheDefaultDescriptorTakesTheControllersPhysicalSize) {
  Registry().SetDword(ServiceKey(), "HybridMode", 0);
  Registry().SetDword(ServiceKey(), "UseIniDefault", 1);
  Registry().SetDword(ServiceKey(), "PhySizeX", 1000);
  Registry().SetDword(ServiceKey(), "PhySizeY", 900);
  CControllerIdentity id = CControllerIdentity::Pcap();
  id.m_wPhysMaxX = 3000;
  id.m_wPhysMaxY = 2000;
  Connect(id);
  HandOver();
  C232MiniPen* pen = Pen();
  ASSERT_NE(pen, nullptr);
  EXPECT_EQ(pen->m_PhySizeX.load(), 1000u);
  const auto d = HidReportDescriptorOf(Pdo());
  ASSERT_EQ(d.size(), 456u);
  EXPECT_EQ(Word(d, 283), 3000);
  EXPECT_EQ(Word(d, 303), 2000);
  uint16_t vid = 0, pid = 0;
  ASSERT_TRUE(HidIdsOf(Pdo(), &vid, &pid));
  EXPECT_EQ(vid, 0x6B2D);  // the serial identity outside hybrid mode
  EXPECT_EQ(pid, 0x5804);
  HID_DESCRIPTOR hid{};
  ULONG_PTR information = 0;
  ASSERT_EQ(Node()->SendIoControl(IOCTL_HID_GET_DEVICE_DESCRIPTOR, true, nullptr, 0, &hid, sizeof(hid), &information),
            STATUS_SUCCESS);
  // The descriptor is packed: its fields are compared by value, not bound by reference.
  EXPECT_EQ(static_cast<unsigned>(hid.bcdHID), 0x0101u);
  EXPECT_EQ(static_cast<unsigned>(hid.DescriptorList[0].wReportLength), 456u);
}

// Where the serial tables differ from the USB driver's: '4' 07 in hybrid mode turns only the
// touch ids into the hybrid report (the USB driver turns every id but the mouse's), and the items
// and words the serial driver echoes or answers never reach the controller (the replies
// themselves: DromekMachineTest.cpp).
TEST_F(CDromekPathTest, TheSerialItemTablesStayInTheDriver) {
  C232MiniPen* pen = StartSettled();
  ASSERT_NE(pen, nullptr);
  ASSERT_NE(pen->m_HybridModeFlag.load(), 0u);
  struct IdRow {
    uint8_t requested;
    ULONG active;
  };
  // Each row changes the id, so its effect is waited for.
  for (const IdRow& row : {IdRow{4, 6}, IdRow{1, 1}, IdRow{3, 3}, IdRow{1, 1}, IdRow{2, 6}}) {
    ASSERT_TRUE(WriteOutputReport(Pdo(), {0x03, 0x04, '4', 0x07, row.requested, 0x20}));
    EXPECT_TRUE(WaitUntil([&] { return pen->m_ActiveReportID.load() == row.active; }, 5000)) << int(row.requested);
  }
  // The copy becomes the source, then the items and words the driver keeps to itself.
  ASSERT_TRUE(WriteOutputReport(Pdo(), {0x03, 0x06, '4', 0x0F, 0, 0, 0, 0}));
  ASSERT_TRUE(WaitUntil([&] { return pen->m_CaliSource.load() == 0; }, 5000));
  for (const Packet& request : {Packet{0x03, 0x02, '5', 0x02}, Packet{0x03, 0x02, '5', 0x08},
                                Packet{0x03, 0x02, 'C', 0x40}, Packet{0x03, 0x04, 'B', 0x40, 1, 2}}) {
    ASSERT_TRUE(WriteOutputReport(Pdo(), request));
  }
  // A command that does go to the controller, after them: the line carries it and nothing else.
  const Packet versionQuery = {0x0A, 0x01, 'D'};
  const size_t before = CountCommand(versionQuery);
  ASSERT_TRUE(WriteOutputReport(Pdo(), {0x03, 0x01, 'D'}));
  ASSERT_TRUE(WaitUntil([&] { return CountCommand(versionQuery) > before; }));
  for (const Packet& p : Commands()) EXPECT_TRUE(IsStartUpQuery(p)) << Hex(p);
}

// The input mode set while reports are raw keeps the raw reports and leaves REPORT_ID with the id
// calibrated reporting will use (the multi-touch report for mode 2, what it was for another
// mode): back in calibrated mode, and after a restart, touch reaches the system.
TEST_F(CDromekPathTest, InputModeSetWhileReportsAreRawKeepsTheCalibratedId) {
  Registry().SetDword(ServiceKey(), "HybridMode", 0);
  C232MiniPen* pen = StartSettled();
  ASSERT_NE(pen, nullptr);
  ASSERT_EQ(pen->m_ActiveReportID.load(), 6u);
  for (uint8_t mode : {2, 0}) {
    SCOPED_TRACE(int(mode));
    ASSERT_TRUE(WriteOutputReport(Pdo(), {0x03, 0x02, '4', 0x00}));  // HID_RAW
    ASSERT_TRUE(WaitUntil([&] { return pen->m_ActiveReportID.load() == 3; }, 5000));
    ASSERT_TRUE(SetInputMode(Pdo(), mode));
    EXPECT_EQ(pen->m_ActiveReportID.load(), 3u);  // still raw
    EXPECT_EQ(pen->m_ucInputMode.load(), mode);
    ASSERT_TRUE(WriteOutputReport(Pdo(), {0x03, 0x02, '4', 0x01}));  // HID_CALED
    EXPECT_TRUE(WaitUntil([&] { return pen->m_ActiveReportID.load() == 4; }, 5000))  // the multi-touch report
        << pen->m_ActiveReportID.load();
  }
  ASSERT_TRUE(Restart(pen));
  EXPECT_EQ(pen->m_ActiveReportID.load(), 4u);
  EXPECT_TRUE(TouchArrives());
}

}  // namespace
}  // namespace dromektest
