// The transmit thread: packets written into the transmit FIFO are either answered in the driver
// (the reply appears in the receive FIFO, nothing reaches the controller) or sent to the
// controller with the header byte it needs.
#include <chrono>
#include <thread>

#include "platform/win32/RegistryStore.h"
#include "tests/driver/support/PenTestDevice.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pentest::CPenDeviceTest;

class CTransmitTest : public CPenDeviceTest {
 protected:
  void SetUp() override {
    CPenDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    m_pen->m_HybridModeFlag = 0;
  }

  // Starts the workers and waits for the loopback packet the transmit thread sends first.
  void Start() {
    ASSERT_EQ(m_pen->StartWorkers(), STATUS_SUCCESS);
    auto sent = WaitSent(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0x0A, 0x01, 'A'}));
  }

  void Submit(const Bytes& packet) {
    ASSERT_EQ(m_pen->m_pTxFifo->Write(packet.data(), 1, static_cast<ULONG>(packet.size())), packet.size());
  }

  // Reads `n` bytes of the receive FIFO once they are there (real time).
  Bytes TakeRx(size_t n, int timeoutMs = 5000) {
    for (int i = 0; i < timeoutMs && m_pen->m_pRxFifo->Count() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Bytes out(n);
    out.resize(m_pen->m_pRxFifo->Read(out.data(), 1, static_cast<ULONG>(n)));
    return out;
  }

  // The packets sent to the controller once there are `count` of them (or after the time-out).
  std::vector<Bytes> WaitSent(size_t count, int timeoutMs = 5000) {
    std::vector<Bytes> all;
    for (int i = 0; i < timeoutMs; ++i) {
      for (auto& p : m_pen->TakeSent()) all.push_back(std::move(p));
      if (all.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return all;
  }

  // A driver-answered request: its reply, and nothing sent to the controller. A loopback
  // written after it proves the thread has passed it.
  Bytes Answer(const Bytes& request, size_t replyLength) {
    Submit(request);
    Bytes reply = TakeRx(replyLength);
    Submit({0x03, 0x01, 'A'});
    auto sent = WaitSent(1);
    EXPECT_EQ(sent.size(), 1u);
    if (!sent.empty()) {
      EXPECT_EQ(sent[0], (Bytes{0x0A, 0x01, 'A'})) << "request reached the controller";
    }
    EXPECT_EQ(m_pen->m_pRxFifo->Count(), 0u) << "reply longer than expected";
    return reply;
  }

  std::optional<DWORD> DeviceDword(const char* name) {
    return platform::registry::CRegistryStore::Machine().GetDword(DeviceKey(), name);
  }
};

TEST_F(CTransmitTest, SendsWithTheHeaderTheControllerTakesInFifoOrder) {
  Start();
  Submit({0x03, 0x01, 'D'});
  Submit({0x03, 0x02, '9', 0x02});
  auto sent = WaitSent(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0x0A, 0x01, 'D'}));
  EXPECT_EQ(sent[1], (Bytes{0x0A, 0x02, '9', 0x02}));

  m_pen->m_bOnlyReportHIDPkt2Dev = 1;
  Submit({0x03, 0x01, 'E'});
  sent = WaitSent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x03, 0x01, 'E'}));
  // Loopback and the three commands.
  EXPECT_EQ(m_pen->m_ulPendingCmdCount.load(), 4u);
}

TEST_F(CTransmitTest, FramesPacketsByTheirLengthByte) {
  Start();
  // Bytes before the header are dropped.
  Submit({0x55, 0x00, 0x03, 0x01, 'F'});
  auto sent = WaitSent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x0A, 0x01, 'F'}));

  struct Case {
    uint8_t n;
    size_t length;
  } const cases[] = {{62, 64}, {63, 62}, {0xFF, 62}};
  for (const Case& c : cases) {
    Bytes packet(64, 0x11);
    packet[0] = 0x03;
    packet[1] = c.n;
    packet[2] = 'g';
    Submit(packet);
    sent = WaitSent(1);
    ASSERT_EQ(sent.size(), 1u) << int(c.n);
    EXPECT_EQ(sent[0].size(), c.length) << int(c.n);
    // What followed the packet in the FIFO is dropped as noise before the next header.
    m_pen->TakeSent();
  }
}

TEST_F(CTransmitTest, ReturnToD0SendsTheLoopbackAgain) {
  Start();
  m_pen->bGetLoopBackFlag = 1;
  m_pen->m_ulPowerType = DevicePowerState;
  m_pen->m_ulPowerState = PowerDeviceD0;
  KeSetEvent(m_pen->SetPowerEvent(), IO_NO_INCREMENT, FALSE);
  auto sent = WaitSent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x0A, 0x01, 'A'}));
  EXPECT_EQ(m_pen->bGetLoopBackFlag.load(), 0);

  // Another power event (the system state) sends nothing.
  m_pen->m_ulPowerType = SystemPowerState;
  KeSetEvent(m_pen->SetPowerEvent(), IO_NO_INCREMENT, FALSE);
  Submit({0x03, 0x01, 'D'});
  sent = WaitSent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x0A, 0x01, 'D'}));
}

// ---- Items answered in the driver ----

TEST_F(CTransmitTest, GetFormatItemsAnswerFromTheSettings) {
  m_pen->m_OptionMode = 1;
  m_pen->m_BeepMode = 0x31;
  m_pen->m_BeepFrequency = 1000;
  m_pen->m_BeepDuration = 0x1234;
  m_pen->m_TouchDisable = 0x5A;
  m_pen->m_ulConstMode = 0x12345;
  m_pen->m_ulConstRange = 0xABCDE;
  m_pen->m_ulTouchEmulMode = 0x104;
  Start();
  struct Case {
    uint8_t sub;
    Bytes reply;
  } const cases[] = {
      {0x00, {0x03, 0x03, '3', 0x00, 0x01}},
      {0x02, {0x03, 0x03, '3', 0x02, 0x31}},
      {0x04, {0x03, 0x03, '3', 0x04, 0x31}},
      {0x05, {0x03, 0x04, '3', 0x05, 0xE8, 0x03}},
      {0x06, {0x03, 0x04, '3', 0x06, 0x34, 0x12}},
      {0x09, {0x03, 0x03, '3', 0x09, 0x5A}},
      {0x0C, {0x03, 0x04, '3', 0x0C, 0x45, 0x23}},
      {0x0D, {0x03, 0x04, '3', 0x0D, 0xDE, 0xBC}},
      {0x0E, {0x03, 0x03, '3', 0x0E, 0x04}},
      {0x08, {0x03, 0x02, '3', 0x08}},
      {0x03, {0x03, 0x02, '3', 0x03}},  // unknown: echoed
      {0x1F, {0x03, 0x02, '3', 0x1F}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Answer({0x03, 0x02, '5', c.sub}, c.reply.size()), c.reply) << "sub " << int(c.sub);
  }
}

TEST_F(CTransmitTest, GetEdgeInfoAndCalRectComeFromTheCopies) {
  const EdgeInfo edge = {90, 110, -5, 120, 16, -16, 1};
  ExAcquireFastMutex(&m_pen->m_TableMutex);
  m_pen->m_EdgeInfo = edge;
  const USHORT corners[8] = {101, 102, 1940, 103, 104, 1941, 1942, 1943};
  for (int i = 0; i < 8; ++i) m_pen->m_EEPROM[i] = corners[i];
  ExReleaseFastMutex(&m_pen->m_TableMutex);
  Start();

  Bytes reply = Answer({0x03, 0x02, '5', 0x0B}, 32);
  ASSERT_EQ(reply.size(), 32u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), (Bytes{0x03, 0x1E, '3', 0x0B}));
  EXPECT_EQ(std::memcmp(reply.data() + 4, &edge, sizeof(edge)), 0);

  reply = Answer({0x03, 0x02, '5', 0x0A}, 20);
  ASSERT_EQ(reply.size(), 20u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), (Bytes{0x03, 0x12, '3', 0x0A}));
  // Read back as the library does: bytes 4-11 the lower corners, 12-15 upper left, 16-19 upper
  // right, into corner-record order (lower left, lower right, upper right, upper left).
  auto le = [&](size_t at) { return static_cast<USHORT>(reply[at] | (reply[at + 1] << 8)); };
  USHORT out[8];
  for (int i = 0; i < 4; ++i) out[i] = le(4 + 2 * i);
  out[6] = le(12);
  out[7] = le(14);
  out[4] = le(16);
  out[5] = le(18);
  const USHORT expected[8] = {101, 102, 1940, 103, 1942, 1943, 104, 1941};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST_F(CTransmitTest, SetFormatItemsStoreAndPersistTheSettings) {
  Start();
  EXPECT_EQ(Answer({0x03, 0x03, '4', 0x04, 0x11}, 5), (Bytes{0x03, 0x03, '3', 0x04, 0x11}));
  EXPECT_EQ(m_pen->m_BeepMode.load(), 0x11u);
  EXPECT_EQ(DeviceDword("BEEP_MODE"), 0x11u);

  EXPECT_EQ(Answer({0x03, 0x04, '4', 0x05, 0xD0, 0x07}, 6), (Bytes{0x03, 0x04, '3', 0x05, 0xD0, 0x07}));
  EXPECT_EQ(m_pen->m_BeepFrequency.load(), 2000u);
  EXPECT_EQ(DeviceDword("BEEP_FREQUENCY"), 2000u);

  // A longer request is answered with the item's four bytes.
  EXPECT_EQ(Answer({0x03, 0x06, '4', 0x06, 0xFF, 0xFF, 0x77, 0x77}, 6), (Bytes{0x03, 0x04, '3', 0x06, 0xFF, 0xFF}));
  EXPECT_EQ(m_pen->m_BeepDuration.load(), 0xFFFFu);
  EXPECT_EQ(DeviceDword("BEEP_DURATION"), 0xFFFFu);

  EXPECT_EQ(Answer({0x03, 0x03, '4', 0x09, 0x01}, 5), (Bytes{0x03, 0x03, '3', 0x09, 0x01}));
  EXPECT_EQ(m_pen->m_TouchDisable.load(), 1u);
  EXPECT_EQ(DeviceDword("TOUCH_DISABLE"), 1u);

  EXPECT_EQ(Answer({0x03, 0x06, '4', 0x0C, 0x78, 0x56, 0x34, 0x12}, 8).size(), 8u);
  EXPECT_EQ(m_pen->m_ulConstMode.load(), 0x12345678u);
  EXPECT_EQ(DeviceDword("ConstMode"), 0x12345678u);

  Answer({0x03, 0x06, '4', 0x0D, 0x40, 0x01, 0x00, 0x00}, 8);
  EXPECT_EQ(m_pen->m_ulConstRange.load(), 0x140u);
  Answer({0x03, 0x06, '4', 0x0E, 0x03, 0x00, 0x00, 0x00}, 8);
  EXPECT_EQ(m_pen->m_ulTouchEmulMode.load(), 3u);
  EXPECT_EQ(DeviceDword("TouchEmulMode"), 3u);
  Answer({0x03, 0x06, '4', 0x0F, 0x01, 0x00, 0x00, 0x00}, 8);
  EXPECT_EQ(m_pen->m_CaliSource.load(), 1u);
  EXPECT_EQ(DeviceDword("CALI_SOURCE"), 1u);

  Bytes edge = {0x03, 0x1E, '4', 0x0B};
  const EdgeInfo value = {80, 120, 95, 105, -32, 48, 0};
  const auto* raw = reinterpret_cast<const uint8_t*>(&value);
  edge.insert(edge.end(), raw, raw + sizeof(value));
  Bytes reply = Answer(edge, 32);
  EXPECT_EQ(reply[2], '3');
  ExAcquireFastMutex(&m_pen->m_TableMutex);
  const EdgeInfo stored = m_pen->m_EdgeInfo;
  ExReleaseFastMutex(&m_pen->m_TableMutex);
  EXPECT_EQ(std::memcmp(&stored, &value, sizeof(value)), 0);
  platform::registry::CRegistryValue blob;
  ASSERT_EQ(platform::registry::CRegistryStore::Machine().GetValue(DeviceKey(), "EdgeInfo", &blob), ERROR_SUCCESS);
  EXPECT_EQ(blob.m_data, Bytes(raw, raw + sizeof(value)));
}

TEST_F(CTransmitTest, EchoesAreNeverLongerThanTheRequest) {
  Start();
  // A frequency item without its data: the two data bytes read as zero, the echo keeps n = 2.
  EXPECT_EQ(Answer({0x03, 0x02, '4', 0x05}, 4), (Bytes{0x03, 0x02, '3', 0x05}));
  EXPECT_EQ(m_pen->m_BeepFrequency.load(), 0u);
  // A length byte of 63 is a 62-byte packet, answered with at most 62 bytes.
  Bytes packet(64, 0);
  packet[0] = 0x03;
  packet[1] = 63;
  packet[2] = '4';
  packet[3] = 0x03;  // no such item
  Submit(packet);
  Bytes reply = TakeRx(64, 500);
  ASSERT_EQ(reply.size(), 62u);
  EXPECT_EQ(reply[1] + 2, 62);
  EXPECT_EQ(reply[2], '3');
  // A request without its item byte is only echoed and changes nothing.
  m_pen->m_OptionMode = 1;
  EXPECT_EQ(Answer({0x03, 0x01, '4'}, 3), (Bytes{0x03, 0x01, '3'}));
  EXPECT_EQ(m_pen->m_OptionMode.load(), 1);
}

TEST_F(CTransmitTest, RawAndCalibratedSwitchKeepTheModeConstraints) {
  auto& registry = platform::registry::CRegistryStore::Machine();
  Start();
  EXPECT_EQ(Answer({0x03, 0x02, '4', 0x00}, 4), (Bytes{0x03, 0x02, '3', 0x00}));
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_VENDOR);
  EXPECT_EQ(m_pen->m_OptionMode.load(), 0);

  struct Case {
    const char* what;
    DWORD storedId;
    UCHAR fixedInMouse, noWT;
    ULONG noPen, hybrid;
    ULONG expected;
  } const cases[] = {
      {"stored id", 4, 0, 0, 0, 0, 4},
      {"FixedInMouse", 4, 1, 0, 0, 0, REPORTID_MOUSE},
      {"NoWT", 4, 0, 1, 0, 0, REPORTID_TOUCH},
      {"NoPen and NoWT", 6, 0, 1, 1, 0, REPORTID_TOUCH},
      {"hybrid", 4, 0, 0, 0, 1, REPORTID_HYBRID_MULTI},
  };
  for (const Case& c : cases) {
    registry.SetDword(DeviceKey(), "REPORT_ID", c.storedId);
    m_pen->m_bFixedInMouseFlag = c.fixedInMouse;
    m_pen->m_NoWTFlag = c.noWT;
    m_pen->m_NoPenFlag = c.noPen;
    m_pen->m_HybridModeFlag = c.hybrid;
    Answer({0x03, 0x02, '4', 0x00}, 4);
    EXPECT_EQ(Answer({0x03, 0x02, '4', 0x01}, 4), (Bytes{0x03, 0x02, '3', 0x01})) << c.what;
    EXPECT_EQ(m_pen->m_ActiveReportID.load(), c.expected) << c.what;
    EXPECT_EQ(m_pen->m_OptionMode.load(), 1) << c.what;
  }
}

TEST_F(CTransmitTest, ReportIdItemAppliesTheConstraintsAndTheDescriptor) {
  Start();
  // Without the Windows-touch collection a multi-touch request becomes single touch; the button
  // flag and the time are stored.
  m_pen->m_NoWTFlag = 1;
  EXPECT_EQ(Answer({0x03, 0x04, '4', 0x07, 0x84, 0x20}, 6), (Bytes{0x03, 0x04, '3', 0x07, 0x84, 0x20}));
  EXPECT_EQ(m_pen->m_AutoRightButtonMode.load(), 0x80u);
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_TOUCH);
  EXPECT_EQ(m_pen->m_AutoRightButtonDuration.load(), 0x20u);
  EXPECT_EQ(DeviceDword("REPORT_ID"), REPORTID_TOUCH);
  EXPECT_EQ(DeviceDword("AUTO_RIGHT_BUTTON"), 0x80u);
  EXPECT_EQ(DeviceDword("AUTO_RIGHT_BUTTON_DURATION"), 0x20u);

  // The query answers flag | id and the time, from the key.
  EXPECT_EQ(Answer({0x03, 0x03, '4', 0x07, 0xFF}, 6), (Bytes{0x03, 0x04, '3', 0x07, 0x82, 0x20}));
  EXPECT_EQ(Answer({0x03, 0x02, '5', 0x07}, 6), (Bytes{0x03, 0x04, '3', 0x07, 0x82, 0x20}));

  // The pen report is in this descriptor; ids it does not carry keep the current one.
  Answer({0x03, 0x04, '4', 0x07, 0x06, 0x10}, 6);
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_PEN);
  for (uint8_t id : {0x05, 0x07, 0x18, 0x1F}) {
    Answer({0x03, 0x04, '4', 0x07, id, 0x10}, 6);
    EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_PEN) << int(id);
  }

  // Without pen and Windows touch a pen request becomes single touch.
  m_pen->m_NoPenFlag = 1;
  Answer({0x03, 0x04, '4', 0x07, 0x06, 0x10}, 6);
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_TOUCH);
  // Without pen only, it would become multi-touch, which that descriptor lacks: kept.
  m_pen->m_NoWTFlag = 0;
  m_pen->m_ActiveReportID = REPORTID_MOUSE;
  Answer({0x03, 0x04, '4', 0x07, 0x86, 0x20}, 6);
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_MOUSE);
  EXPECT_EQ(m_pen->m_AutoRightButtonMode.load(), 0x80u);

  // Hybrid: anything but the mouse becomes the hybrid report.
  m_pen->m_NoPenFlag = 0;
  m_pen->m_HybridModeFlag = 1;
  Answer({0x03, 0x04, '4', 0x07, 0x04, 0x10}, 6);
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_HYBRID_MULTI);
  Answer({0x03, 0x04, '4', 0x07, 0x01, 0x10}, 6);
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_MOUSE);
}

// ---- Calibration words ----

TEST_F(CTransmitTest, CalibrationWordsAreAnsweredFromTheCopyWhenItIsTheSource) {
  m_pen->m_CaliSource = 0;
  ExAcquireFastMutex(&m_pen->m_TableMutex);
  for (ULONG i = 0; i < EEPROM_WORDS; ++i) m_pen->m_EEPROM[i] = static_cast<USHORT>(0x100 + i);
  ExReleaseFastMutex(&m_pen->m_TableMutex);
  Start();
  EXPECT_EQ(Answer({0x03, 0x02, 'C', 0x05}, 6), (Bytes{0x03, 0x04, 'C', 0x05, 0x05, 0x01}));
  EXPECT_EQ(Answer({0x03, 0x04, 'B', 0x05, 0x34, 0x12}, 4), (Bytes{0x03, 0x02, 'X', 0x05}));
  EXPECT_EQ(m_pen->m_EEPROM[5], 0x1234);

  // Word 63: the copy is stored with its computed checksum.
  EXPECT_EQ(Answer({0x03, 0x04, 'B', 0x3F, 0x00, 0x00}, 4), (Bytes{0x03, 0x02, 'X', 0x3F}));
  ULONG sum = 0x55;
  for (ULONG i = 0; i < 63; ++i) sum += m_pen->m_EEPROM[i];
  EXPECT_EQ(m_pen->m_EEPROM[63], static_cast<USHORT>(sum));
  platform::registry::CRegistryValue stored;
  ASSERT_EQ(platform::registry::CRegistryStore::Machine().GetValue(DeviceKey(), "EEPROM_INFO", &stored), ERROR_SUCCESS);
  ASSERT_EQ(stored.m_data.size(), 128u);
  EXPECT_EQ(stored.m_data[126] | (stored.m_data[127] << 8), static_cast<USHORT>(sum));

  // Words outside the block are the controller's.
  Submit({0x03, 0x04, 'B', 0x40, 0x01, 0x02});
  Submit({0x03, 0x02, 'C', 0x41});
  auto sent = WaitSent(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0x0A, 0x04, 'B', 0x40, 0x01, 0x02}));
  EXPECT_EQ(sent[1], (Bytes{0x0A, 0x02, 'C', 0x41}));
  EXPECT_EQ(m_pen->m_pRxFifo->Count(), 0u);
}

TEST_F(CTransmitTest, CalibrationWordsGoToTheControllerWhenItIsTheSource) {
  m_pen->m_CaliSource = 1;
  Start();
  Submit({0x03, 0x04, 'B', 0x05, 0x78, 0x56});
  Submit({0x03, 0x02, 'C', 0x05});
  auto sent = WaitSent(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0x0A, 0x04, 'B', 0x05, 0x78, 0x56}));
  EXPECT_EQ(sent[1], (Bytes{0x0A, 0x02, 'C', 0x05}));
  // The copy follows the write all the same; no reply is made in the driver.
  EXPECT_EQ(m_pen->m_EEPROM[5], 0x5678);
  EXPECT_EQ(m_pen->m_pRxFifo->Count(), 0u);
}

TEST_F(CTransmitTest, ValidateItemRebuildsTheTablesFromTheCopy) {
  Start();
  ExAcquireFastMutex(&m_pen->m_TableMutex);
  const USHORT corners[8] = {110, 120, 1900, 130, 140, 1910, 1920, 1930};
  for (int i = 0; i < 8; ++i) m_pen->m_EEPROM[i] = corners[i];
  ExReleaseFastMutex(&m_pen->m_TableMutex);
  EXPECT_EQ(Answer({0x03, 0x02, '4', 0x02}, 4), (Bytes{0x03, 0x02, '3', 0x02}));
  ExAcquireFastMutex(&m_pen->m_TableMutex);
  const CAL_CORNERS cal = m_pen->m_CalInfo;
  ExReleaseFastMutex(&m_pen->m_TableMutex);
  EXPECT_EQ(cal.lLLX, 110);
  EXPECT_EQ(cal.lULX, 140);
  EXPECT_EQ(cal.lURY, 1930);
}

}  // namespace
