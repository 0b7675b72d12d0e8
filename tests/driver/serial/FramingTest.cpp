// The serial stream framing of dromek: command replies [0A n ...] and point packets cut from
// reads of any size, the resynchronisation rules, and the point gate. The device runs without
// a device stack: the framing is fed reads directly and the dispatchers are recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/serial/C232MiniPen.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the framing handed on: 'C' command, 'P' finger point, 'A' active pen, with the bytes.
struct CDispatched {
  char kind;
  Bytes bytes;
  bool operator==(const CDispatched&) const = default;
};

class CRecordingPen : public C232MiniPen {
 public:
  CRecordingPen() : C232MiniPen(nullptr, nullptr) { m_bEEPROMOk = 1; }
  VOID DispatchCmd() override { Record('C'); }
  VOID DispatchPoint() override { Record('P'); }
  VOID DispatchSerialAcPen() override { Record('A'); }
  void Feed(const Bytes& read) {
    Bytes copy = read;
    ParseInputAndDispatch(copy.data(), static_cast<ULONG>(copy.size()));
  }
  std::vector<CDispatched> m_out;

 private:
  void Record(char kind) { m_out.push_back({kind, Bytes(PacketBuffer, PacketBuffer + PacketSize)}); }
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Command(uint8_t n, uint8_t fill = 0x31) {
  Bytes p{0x0A, n};
  for (uint8_t i = 0; i < n; ++i) p.push_back(static_cast<uint8_t>(fill + i % 8));
  return p;
}

const Bytes kPoint5 = {0x81, 0x10, 0x22, 0x05, 0x40};                                  // touching, 5 bytes
const Bytes kPoint6 = {0xA1, 0x10, 0x22, 0x05, 0x40, 0x41};                            // with a touch id
const Bytes kPen10 = {0xB1, 0x10, 0x22, 0x05, 0x40, 0x81, 0x08, 0x00, 0x85, 0x90};    // bit 7 inside: still a pen
const Bytes kVersion = {0x0A, 0x03, 0x44, 0x31, 0x32};                                  // 'D' "12"

struct CFramingCase {
  const char* name;
  std::vector<Bytes> reads;
  std::vector<CDispatched> expected;
};

class FramingTable : public ::testing::TestWithParam<CFramingCase> {};

TEST_P(FramingTable, DispatchesWhatTheStreamHolds) {
  CRecordingPen pen;
  pen.m_ucFunctionSupport = 0x22;
  for (const auto& read : GetParam().reads) pen.Feed(read);
  EXPECT_EQ(pen.m_out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Serial, FramingTable,
    ::testing::Values(
        CFramingCase{"ReplyThenPointInOneRead", {Cat({kVersion, kPoint5})}, {{'C', kVersion}, {'P', kPoint5}}},
        // 0x03 is no header on the serial line: dropped alone, the rest is parsed.
        CFramingCase{"HostHeaderIsNoise", {Cat({{0x03}, kVersion})}, {{'C', kVersion}}},
        // HID-format first bytes and other noise cost only themselves while idle.
        CFramingCase{"IdleNoiseDroppedByteByByte",
                     {Cat({{0x01, 0x02, 0x04, 0x06, 0x17, 0x18, 0x1A, 0x7F}, kPoint5})},
                     {{'P', kPoint5}}},
        // A length above 0x3E is refused and the rest of that read goes with it.
        CFramingCase{"OverlongLengthDiscardsTheRead",
                     {Cat({{0x0A, 0x3F}, kPoint5}), kPoint6},
                     {{'P', kPoint6}}},
        CFramingCase{"LongestCommandAccepted", {Command(0x3E)}, {{'C', Command(0x3E)}}},
        // A point with a bit-7 byte inside is damaged: dropped with the rest of the read.
        CFramingCase{"DamagedPointDiscardsTheRead",
                     {Cat({{0x81, 0x10, 0x85, 0x01, 0x02}, kVersion}), kPoint5},
                     {{'P', kPoint5}}},
        CFramingCase{"ActivePenWithHighBytesCollectedWhole", {kPen10}, {{'A', kPen10}}},
        CFramingCase{"CommandSplitOverReads",
                     {Bytes(kVersion.begin(), kVersion.begin() + 2), Bytes(kVersion.begin() + 2, kVersion.end())},
                     {{'C', kVersion}}},
        CFramingCase{"PointSplitByteByByte",
                     {{0x81}, {0x10}, {0x22}, {0x05}, {0x40}},
                     {{'P', kPoint5}}},
        // A zero-length command is the header and its length byte.
        CFramingCase{"EmptyCommand", {Cat({{0x0A, 0x00}, kPoint5})}, {{'C', {0x0A, 0x00}}, {'P', kPoint5}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialFraming, GateDropsPointsUntilTheBlockIsLoadedAndInTheBootLoader) {
  CRecordingPen pen;
  pen.m_bEEPROMOk = 0;
  pen.Feed(Cat({kPoint5, kVersion}));
  pen.m_bEEPROMOk = 1;
  pen.m_bIsBootLoader = 1;
  pen.Feed(kPoint5);
  pen.m_bIsBootLoader = 0;
  pen.m_TouchDisable = 1;
  pen.Feed(kPoint5);
  pen.m_TouchDisable = 0;
  pen.Feed(kPen10);  // no active-pen support: dropped
  pen.Feed(kPoint6);
  // Replies pass whatever the gate; each dropped point still ends as a whole packet.
  EXPECT_EQ(pen.m_out, (std::vector<CDispatched>{{'C', kVersion}, {'P', kPoint6}}));
}

// A recorded stream of a start-up conversation with touch in between, cut into reads at every
// pair of places: the framing must see the same packets however the line delivers them.
TEST(SerialFraming, RecordedStreamGivesTheSamePacketsHoweverItIsSplit) {
  const Bytes recorded = {
      0x0A, 0x03, 0x39, 0x02, 0x00,                    // '9' 02: boot-loader answer
      0x0A, 0x09, 0x46, 0x07, 0x54, 0x52, 0x34, 0x30, 0x30, 0x30, 0x53,  // 'F' "TR4000S"
      0x81, 0x0F, 0x7F, 0x01, 0x20,                    // a touch
      0x0A, 0x05, 0x43, 0x00, 0x66, 0x00, 0x00,        // 'C' word 0
      0x7E,                                            // line noise
      0x80, 0x0F, 0x7F, 0x01, 0x20,                    // the lift
      0xA3, 0x01, 0x02, 0x03, 0x04, 0x41,              // a point with a touch id
  };
  CRecordingPen whole;
  whole.Feed(recorded);
  ASSERT_EQ(whole.m_out.size(), 6u);
  for (size_t a = 1; a < recorded.size(); ++a) {
    for (size_t b = a; b < recorded.size(); ++b) {
      CRecordingPen pen;
      pen.Feed(Bytes(recorded.begin(), recorded.begin() + a));
      pen.Feed(Bytes(recorded.begin() + a, recorded.begin() + b));
      pen.Feed(Bytes(recorded.begin() + b, recorded.end()));
      ASSERT_EQ(pen.m_out, whole.m_out) << "split at " << a << " and " << b;
    }
  }
}

TEST(SerialFraming, OnlyTheLowByteOfTheCountBoundsARead) {
  CRecordingPen pen;
  Bytes read = kPoint5;
  // A count of 0x105 reads 5 bytes (reads are at most 64): nothing past the buffer is touched.
  pen.ParseInputAndDispatch(read.data(), 0x105);
  EXPECT_EQ(pen.m_out, (std::vector<CDispatched>{{'P', kPoint5}}));
}

}  // namespace
