// dromek's touch path where it differs from the USB driver's: the 8-byte vendor point record with
// its z and z2 bytes, the fixed pen pressure limit, and the report lengths the read-report thread
// cuts the receive FIFO into, checked against the descriptor the HID class parses.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "driver/serial/C232MiniPen.h"
#include "platform/hidclass/ReportDescriptor.h"

namespace {

using Bytes = std::vector<uint8_t>;

// For every descriptor the serial driver can return, parsed as the HID class parses it: each
// input report the read-report thread cuts out of the FIFO is exactly as long as the descriptor
// declares it (a vendor report or a hybrid unit at most as long), so no report swallows the
// start of the next.
TEST(SerialTouchPath, ReportLengthsMatchTheParsedDescriptor) {
  struct Row {
    ULONG hybrid, penOnly, noWT, noPen, pressure, functions;
    size_t length;
  };
  for (const Row& r : {Row{1, 0, 0, 0, 0, 0, 558}, Row{2, 0, 0, 0, 0, 0x22, 719}, Row{0, 1, 0, 0, 0, 0, 210},
                       Row{0, 1, 0, 0, 1, 0, 234}, Row{0, 0, 1, 0, 0, 0, 314}, Row{0, 0, 0, 1, 0, 0, 210},
                       Row{0, 0, 0, 0, 0, 0, 456}, Row{0, 0, 0, 0, 1, 0, 526}, Row{0, 0, 0, 0, 0, 0x22, 456}}) {
    C232MiniPen pen(nullptr, nullptr);
    pen.m_HybridModeFlag = r.hybrid;
    pen.m_PenOnlyFlag = r.penOnly;
    pen.m_NoWTFlag = static_cast<UCHAR>(r.noWT);
    pen.m_NoPenFlag = r.noPen;
    pen.m_PressureFlag = r.pressure;
    pen.m_DevInfo.Presuure = static_cast<UCHAR>(r.pressure);
    pen.m_bDevInfoReceived = 1;
    pen.m_ucFunctionSupport = static_cast<UCHAR>(r.functions);
    const UCHAR* templ = nullptr;
    pen.SelectReportDescriptor(&templ);  // as the descriptor request does
    Bytes d(1024);
    d.resize(pen.BuildReportDescriptor(d.data(), static_cast<ULONG>(d.size())));
    ASSERT_EQ(d.size(), r.length);
    platform::hid::CReportDescriptorInfo info;
    ASSERT_EQ(platform::hid::ParseReportDescriptor(d.data(), d.size(), &info), platform::hid::EHidParseResult::Ok);
    size_t checked = 0;
    for (const auto& collection : info.Collections) {
      for (const auto& report : collection.Reports[0]) {
        const UCHAR id = report.ReportId;
        const ULONG declared = report.ByteLength;
        SCOPED_TRACE(::testing::Message() << "descriptor " << r.length << " report " << int(id));
        if (id == REPORTID_VENDOR) {
          for (UCHAR second : {UCHAR{0x83}, UCHAR{0xA3}, UCHAR{0xE3}, UCHAR{0x3E}, UCHAR{0xFF}})
            EXPECT_LE(pen.ReadReportLength(id, second), declared);
        } else if (pen.ReadReportLength(id, 0x81) == C232MiniPen::HID_FRAME_REPORT) {
          EXPECT_LE(declared, 64u);
        } else {
          EXPECT_EQ(pen.ReadReportLength(id, 0x81), declared);
        }
        ++checked;
      }
    }
    EXPECT_GE(checked, 3u);
  }
}

}  // namespace

namespace {

// A serial pen device without a stack: points go straight into the framing, reports come out of
// the receive FIFO.
class CPathPen : public C232MiniPen {
 public:
  CPathPen() : C232MiniPen(nullptr, nullptr) {
    m_bEEPROMOk = 1;
    SetDefaultEEPROM();
    UpdateCalInfoFromEEPROM();
    UpdateLinzInfoFromEEPROM();
  }
  void Feed(Bytes packet) { ParseInputAndDispatch(packet.data(), static_cast<ULONG>(packet.size())); }
  Bytes TakeFifo() {
    Bytes out(m_pRxFifo->Count());
    out.resize(m_pRxFifo->Read(out.data(), 1, static_cast<ULONG>(out.size())));
    return out;
  }
};

struct CVendorCase {
  const char* name;
  Bytes packet;
  bool calibrated;
  uint8_t z, z2;
  ULONG readLength;  // what the read-report thread takes of the record
};

class VendorRecord : public ::testing::TestWithParam<CVendorCase> {};

TEST_P(VendorRecord, CarriesZAndZ2AsItsHeaderSaysAndTheReaderTakesJustThose) {
  const CVendorCase& c = GetParam();
  CPathPen pen;
  pen.m_ActiveReportID = REPORTID_VENDOR;
  pen.m_OptionMode = c.calibrated ? HID_CALED_SUB : HID_RAW_SUB;
  pen.Feed(c.packet);
  const Bytes record = pen.TakeFifo();
  ASSERT_EQ(record.size(), 8u);
  EXPECT_EQ(record[0], REPORTID_VENDOR);
  EXPECT_EQ(record[1], c.packet[0]);
  EXPECT_EQ(record[6], c.z);
  EXPECT_EQ(record[7], c.z2);
  const ULONG length = pen.ReadReportLength(record[0], record[1]);
  EXPECT_EQ(length, c.readLength);
  // What the reader leaves behind must start no report: only zero bytes.
  for (size_t i = length; i < record.size(); ++i) EXPECT_EQ(record[i], 0) << i;
}

// Coordinates 0x10 0x22 / 0x05 0x40: x 2082, y 704 at shift 1.
INSTANTIATE_TEST_SUITE_P(
    Serial, VendorRecord,
    ::testing::Values(
        CVendorCase{"RawFiveBytes", {0x83, 0x10, 0x22, 0x05, 0x40}, false, 0, 0, 6},
        CVendorCase{"RawTouchId", {0xA3, 0x10, 0x22, 0x05, 0x40, 0x41}, false, 0x41, 0, 7},
        // Both bits: the raw form carries the touch id only.
        CVendorCase{"RawBothBits", {0xE3, 0x10, 0x22, 0x05, 0x40, 0x41, 0x23, 0x00}, false, 0x41, 0, 8},
        CVendorCase{"CalibratedFiveBytes", {0x83, 0x10, 0x22, 0x05, 0x40}, true, 0, 0, 6},
        CVendorCase{"CalibratedTouchId", {0xA3, 0x10, 0x22, 0x05, 0x40, 0x42}, true, 0x42, 0, 7},
        CVendorCase{"CalibratedBothBits", {0xE3, 0x10, 0x22, 0x05, 0x40, 0x41, 0x23, 0x00}, true, 0x41, 0x23, 8},
        CVendorCase{"CalibratedTenBytes",
                    {0xEB, 0x10, 0x22, 0x05, 0x40, 0x43, 0x17, 0x00, 0x00, 0x00}, true, 0x43, 0x17, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream of records of every length cut back into reports: each report starts where the
// previous one ended, as the read-report thread would find them.
TEST(SerialTouchPath, RecordsOfMixedLengthsKeepTheReaderInStep) {
  CPathPen pen;
  pen.m_ActiveReportID = REPORTID_VENDOR;
  pen.m_OptionMode = HID_CALED_SUB;
  const std::vector<Bytes> packets = {{0x83, 0x10, 0x22, 0x05, 0x40},
                                      {0xE3, 0x10, 0x22, 0x05, 0x40, 0x41, 0x03, 0x00},  // z2 = 3: a report id
                                      {0xA3, 0x10, 0x22, 0x05, 0x40, 0x41},
                                      {0x82, 0x10, 0x22, 0x05, 0x40}};
  for (const auto& p : packets) pen.Feed(p);
  const Bytes stream = pen.TakeFifo();
  std::vector<uint8_t> headers;
  size_t i = 0;
  while (i < stream.size()) {
    if (pen.ReadReportLength(stream[i], 0) == 0 && pen.ReadReportLength(stream[i], 0x80) == 0) {
      ++i;  // not a report id: skipped
      continue;
    }
    ASSERT_LT(i + 1, stream.size());
    headers.push_back(stream[i + 1]);
    i += pen.ReadReportLength(stream[i], stream[i + 1]);
  }
  EXPECT_EQ(headers, (std::vector<uint8_t>{0x83, 0xE3, 0xA3, 0x82}));
}

// Pressure up to 4095 passes whatever pressure range the pen information gave; 4096 is dropped.
TEST(SerialTouchPath, PenPressureLimitIsFixedAt4095) {
  for (const auto& [z, passes] : std::vector<std::pair<ULONG, bool>>{{4095, true}, {4096, false}, {1500, true}}) {
    CPathPen pen;
    pen.m_ucFunctionSupport = 0x22;
    pen.m_HybridModeFlag = HYBRID_MODE_WITH_ACPEN;
    pen.m_PenMaxX = SERIAL_PEN_RESOLUTION;
    pen.m_PenMaxY = SERIAL_PEN_RESOLUTION;
    pen.m_PenPressureLevels = 1024;  // what a USB controller's pen information would give
    const Bytes packet = {0xB1, 0x08, 0x00, 0x08, 0x00, 0x91, static_cast<uint8_t>(z >> 7),
                          static_cast<uint8_t>(z & 0x7F), 0x00, 0x00};
    pen.Feed(packet);
    const Bytes unit = pen.TakeFifo();
    if (!passes) {
      EXPECT_TRUE(unit.empty()) << z;
      continue;
    }
    ASSERT_EQ(unit.size(), sizeof(MULTI_ACPEN_REPORT_UNIT)) << z;
    EXPECT_EQ(unit[0], REPORTID_TOUCH);
    EXPECT_EQ(unit[6] | unit[7] << 8, static_cast<int>(z));
    EXPECT_EQ(pen.ReadReportLength(unit[0], unit[1]), unit.size());
  }
}

// The serial pen-information reply: 10 bytes are taken, the rest of a longer reply is not.
TEST(SerialTouchPath, PenInformationReplyTakesTenBytes) {
  C232MiniPen pen(nullptr, nullptr);
  pen.m_bPenInfoWaiting = 1;
  UCHAR record[64] = {0x03, 17, '?', 'k', 0x02};
  for (UCHAR i = 0; i < 14; ++i) record[5 + i] = static_cast<UCHAR>(0x10 + i);
  pen.RouteFunctionReply(record, 17);
  const auto* info = reinterpret_cast<const UCHAR*>(&pen.PenInfo);
  for (size_t i = 0; i < sizeof(PEN_INFO); ++i) EXPECT_EQ(info[i], i < 10 ? 0x10 + i : 0) << i;
}

TEST(SerialTouchPath, PenInformationGivesTheFixedRange) {
  C232MiniPen pen(nullptr, nullptr);
  PEN_INFO info{};
  info.LogicalResolutionX = 0x4000;
  info.LogicalResolutionY = 0x2000;
  USHORT levels = 0x400;
  pen.AdjustPenInfo(&info, &levels);
  EXPECT_EQ(info.LogicalResolutionX, 4096);
  EXPECT_EQ(info.LogicalResolutionY, 4096);
  EXPECT_EQ(levels, 4096);
}

}  // namespace
