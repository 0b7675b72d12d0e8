// Framing of the pen's byte stream: packet boundaries, damage and resynchronisation, the gate,
// the touch-id drop rules and the pen packet lengths. Raw reports show each dispatched point as
// it was framed: [03 header xlo xhi ylo yhi z 0 0 0].
#include "tests/driver/touchpath/TouchPathFixture.h"

namespace {

using namespace touchpath;

// Point reports only: vendor replies (03 with bit 7 clear in the second byte) are left out.
std::vector<std::string> PointReports(const std::vector<Bytes>& reports) {
  // Raw points and vendor replies both begin with 03, so the second byte decides: a raw point
  // carries its packet header there. A lone 03 without a second byte is kept, so a stray byte
  // shows up as an extra entry in the comparison.
  std::vector<std::string> out;
  for (const Bytes& r : reports)
    if (!(r[0] == REPORTID_VENDOR && r.size() > 1 && !(r[1] & 0x80))) out.push_back(Hex(r));
  return out;
}

// The rows together cover all 256 byte values, so a change to one header range cannot slip past.
// Length 0 means the byte starts no point packet.
TEST(PointHeaderRule, LengthsByHeader) {
  struct Case {
    unsigned first, last;
    ULONG length;
  };
  const Case cases[] = {
      {0x80, 0x87, 5}, {0xC0, 0xC7, 5}, {0xA0, 0xA7, 6},  {0xA8, 0xAF, 8},  {0xE0, 0xE7, 8},
      {0xE8, 0xEF, 10}, {0xB0, 0xBF, 10}, {0xF0, 0xFF, 10}, {0x88, 0x9F, 0}, {0xC8, 0xDF, 0},
      {0x00, 0x7F, 0},
  };
  // The counter is wider than a byte on purpose: with a UCHAR, the rows ending at 0xFF would never
  // terminate.
  for (const Case& c : cases)
    for (unsigned b = c.first; b <= c.last; ++b) {
      EXPECT_EQ(CPenCore::PointPacketLength(static_cast<UCHAR>(b)), c.length) << std::hex << b;
      // Length alone does not identify a pen: E8 to EF are also 10 bytes long but belong to
      // fingers.
      const bool pen = (b & 0xF0) == 0xB0 || (b & 0xF0) == 0xF0;
      EXPECT_EQ(CPenCore::IsAcPenHeader(static_cast<UCHAR>(b)) != 0, pen) << std::hex << b;
    }
}

class ParserTest : public CTouchPathTest {
 protected:
  void SetUp() override {
    CTouchPathTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be checked
    // here before m_pen is used.
    if (HasFatalFailure()) return;
    UseRawReports();
    m_pen->m_HybridMaxCount = 10;
  }
};

// HID contacts are brought to the same 0 to 2047 range as serial points. With 11-bit output from a
// report 06 contact, x 16 becomes 8 and y 32 becomes 2047 - 16 = 2031, sent as EF 07. Report 17
// divides by 8 instead: x 16 becomes 2 and y 32 becomes 2047 - 4 = 2043, sent as FB 07. Contact id
// 0 comes out as touch id 41, id 1 as 42.
TEST_F(ParserTest, FramingOfRecordedStreams) {
  struct Case {
    const char* what;
    const char* stream;
    std::vector<std::string> reports;
  };
  // A serial coordinate is two 7-bit halves, high half first, and is reported low byte first: 10
  // 20 is 0x10 << 7 | 0x20 = 0x820, reported as 20 08. Bits 1 and 2 of the header are the shift s.
  // Header 81 has s = 0, so 10 00 = 2048 is over the limit of 2047. Header 87 has s = 3 and a
  // limit of 16376: 7F 7F = 16383 is dropped, 7F 78 = 16376 just passes.
  const Case cases[] = {
      {"a 6-byte packet split over two transfers", "A5 10 20 30 | 40 41",
       {"03 A5 20 08 40 18 41 00 00 00"}},
      {"5-, 8- and 10-byte packets in one transfer", "80 01 02 03 04 A9 01 02 03 04 42 7F 7F E9 01 02 03 04 00 00 00 00 00",
       {"03 80 82 00 84 01 00 00 00 00", "03 A9 82 00 84 01 42 00 00 00", "03 E9 82 00 84 01 00 00 00 00"}},
      {"a byte with bit 7 inside a finger packet drops it and the rest of the transfer",
       "81 10 85 80 01 02 03 04 | 80 01 02 03 04", {"03 80 82 00 84 01 00 00 00 00"}},
      {"unrecognised data while idle discards the rest of the transfer",
       "90 80 01 02 03 04 | C8 | 80 01 02 03 04", {"03 80 82 00 84 01 00 00 00 00"}},
      {"touch ids 1 to 0x40 and negative ids are not touch ids", "A1 01 02 03 04 01 | A1 01 02 03 04 40 | A1 01 02 03 04 80",
       {}},
      {"touch id 0 is the single point", "A1 01 02 03 04 00", {"03 A1 82 00 84 01 00 00 00 00"}},
      {"coordinates above 2047 << s are dropped", "81 10 00 00 00 | 87 7F 7F 00 00 | 87 7F 78 7F 78",
       {"03 87 F8 3F F8 3F 00 00 00 00"}},
      {"a HID single-touch packet (x and y scaled, y inverted, 11-bit)", "01 01 10 00 20 00",
       {"03 81 08 00 EF 07 00 00 00 00"}},
      {"a HID multi-touch packet with two contacts",
       "06 02 01 00 10 00 20 00 00 00 00 00 00 01 20 00 20 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 00 00 00",
       {"03 A1 08 00 EF 07 41 00 00 00", "03 A0 10 00 EF 07 42 00 00 00"}},
      {"a 14-bit HID multi-touch packet: x, two unread bytes, y",
       "17 01 01 00 10 00 AA AA 20 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       {"03 A1 02 00 FB 07 41 00 00 00"}},
      {"a HID multi-touch packet with a negative contact count is dropped",
       "06 FF 01 00 10 00 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PointReports(pentest::Replay(*m_pen, c.stream)), c.reports);
    // Whatever framing state one stream leaves behind must not become the start of the next case.
    m_pen->ResetParser();
  }
}

TEST_F(ParserTest, SplitPacketIsDispatchedOnceWhenItsLastByteArrives) {
  EXPECT_TRUE(FeedAndDrain({0xA5, 0x10, 0x20, 0x30}).empty());
  // A5 announces six bytes; the header and three data bytes are held until the second transfer
  // brings the other two.
  EXPECT_EQ(m_pen->BytesRecved, 4u);
  const auto reports = FeedAndDrain({0x40, 0x41});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0][1], 0xA5);  // touching, s = 2
  EXPECT_EQ(U16(reports[0], 2), 0x820u);
  EXPECT_EQ(reports[0][6], 0x41);  // contact 0
  // With the flag back at 0, the next byte is read as a header again.
  EXPECT_EQ(m_pen->bGetPointHeader, 0u);
}

// Touch ids start at 0x41 for contact 0, and the contact number must be below the maximum count.
// 0x7C is contact 59: accepted with a count of 60, refused with 59. The last row shows a fixed
// ceiling of 60 contacts, since 0x7D (contact 60) is refused even when the count is 200.
TEST_F(ParserTest, TouchIdsNearTheTableEnd) {
  struct Case {
    ULONG maxCount;
    uint8_t id;
    bool reported;
  };
  const Case cases[] = {{60, 0x7C, true}, {60, 0x7D, false}, {59, 0x7C, false}, {59, 0x7B, true}, {200, 0x7D, false}};
  for (const Case& c : cases) {
    m_pen->m_HybridMaxCount = c.maxCount;
    EXPECT_EQ(FeedAndDrain(Point(0xA1, 1, 2, c.id)).size(), c.reported ? 1u : 0u)
        << "max " << c.maxCount << " id " << std::hex << int{c.id};
  }
}

TEST_F(ParserTest, CommandLengths) {
  // 62 bytes of payload (c = 0: a reply nobody hooks), then a point in the same transfer.
  Bytes payload(62, 0x00);
  struct Case {
    uint8_t length;
    bool complete;
  };
  // 0x3E is the longest length accepted: 62 bytes plus the two header bytes make 64. 0x3F is one
  // too many, and 0 is refused as well.
  for (const Case c : {Case{0x3E, true}, Case{0x3F, false}, Case{0x00, false}, Case{0x40, false}}) {
    SCOPED_TRACE(testing::Message() << "length byte " << int{c.length});
    m_pen->m_ulPendingCmdCount = 1;
    // A valid length gets exactly that many zeros, so the point begins right where the command
    // ends. The refused lengths get 62 zeros, and the point behind them must be lost with the rest
    // of the transfer.
    Bytes transfer = Cat({{0x0A, c.length}, Bytes(c.length <= 62 && c.length > 0 ? c.length : 62, 0x00), Point(0x81, 1, 2)});
    const auto points = PointReports(FeedAndDrain(transfer));
    // Only a complete reply settles an outstanding command; a damaged one leaves the count at 1.
    EXPECT_EQ(m_pen->m_ulPendingCmdCount.load(), c.complete ? 0u : 1u);
    // A complete packet leaves the parser ready for the point; damage discards the rest.
    EXPECT_EQ(points.size(), c.complete ? 1u : 0u);
    EXPECT_EQ(m_pen->bGetCommandHeader, 0u);
    EXPECT_EQ(m_pen->BytesRecved, 0u);
  }
}

TEST_F(ParserTest, CommandSpanningTransfersAndThePendingCount) {
  m_pen->m_ulPendingCmdCount = 0;
  // Length 4 makes a packet of six bytes, so three arrive here and three in the next transfer.
  Feed({0x03, 0x04, '3'});
  EXPECT_EQ(m_pen->bGetCommandHeader, 1u);
  Feed({0x00, 0x01, 0x02});
  EXPECT_EQ(m_pen->bGetCommandHeader, 0u);
  EXPECT_EQ(m_pen->m_ulPendingCmdCount.load(), 0u);  // never below 0
}

TEST_F(ParserTest, TheLoopCoversTransfersLongerThan255Bytes) {
  Bytes transfer;
  // Each point has its own x, from 100 to 159, so the last report proves the loop got to the end.
  // A length kept in one byte would be 300 - 256 = 44 and yield only eight points.
  for (int i = 0; i < 60; ++i) transfer = Cat({transfer, Point(0x81, 100 + i, 200)});
  ASSERT_EQ(transfer.size(), 300u);
  const auto reports = FeedAndDrain(transfer);
  ASSERT_EQ(reports.size(), 60u);
  EXPECT_EQ(U16(reports.back(), 2), 159u);
}

TEST_F(ParserTest, TheGateDropsCompletePoints) {
  struct Case {
    const char* what;
    UCHAR eeprom, loopback, bootLoader;
    ULONG disabled;
  };
  // Each row closes the gate through one condition and leaves the other three open, so a drop can
  // be put down to that condition.
  const Case cases[] = {{"calibration block not loaded", 0, 1, 0, 0},
                        {"no loopback reply yet", 1, 0, 0, 0},
                        {"boot loader", 1, 1, 1, 0},
                        {"touch disabled", 1, 1, 0, 1}};
  for (const Case& c : cases) {
    m_pen->m_bEEPROMOk = c.eeprom;
    m_pen->bGetLoopBackFlag = c.loopback;
    m_pen->m_bIsBootLoader = c.bootLoader;
    m_pen->m_TouchDisable = c.disabled;
    // A serial point and a HID single touch are sent together because both framings must obey the
    // gate.
    EXPECT_TRUE(FeedAndDrain(Cat({Point(0x81, 1, 2), {0x01, 0x01, 0x10, 0x00, 0x20, 0x00}})).empty()) << c.what;
    // Dropped packets are still consumed whole, so framing stays in step while the gate is closed.
    EXPECT_EQ(m_pen->bGetPointHeader, 0u) << c.what;
  }
  m_pen->m_bEEPROMOk = 1;
  m_pen->bGetLoopBackFlag = 1;
  m_pen->m_bIsBootLoader = 0;
  m_pen->m_TouchDisable = 0;
  EXPECT_EQ(FeedAndDrain(Point(0x81, 1, 2)).size(), 1u);
}

TEST_F(ParserTest, DamageRaisesTheSuspendRequestOnlyWithTheSwitch) {
  struct Case {
    const char* what;
    Bytes transfer;
    ULONG pending;
  };
  // The first two rows leave a command outstanding, so the request there comes from the bytes
  // themselves. In the third the bytes are well formed and only the pending count of 0 makes them
  // unexpected.
  const Case cases[] = {{"unrecognised byte", {0x90}, 1},
                        {"bit 7 inside a finger packet", {0x81, 0x10, 0x85}, 1},
                        {"a reply nobody asked for", {0x03, 0x02, 'A', 0x00}, 0}};
  for (const ULONG sw : {0u, 1u}) {
    m_pen->m_VIL2KIssueSolution = sw;
    for (const Case& c : cases) {
      m_pen->m_bIssueSelectiveSuspend = 0;
      m_pen->m_ulPendingCmdCount = c.pending;
      Feed(c.transfer);
      EXPECT_EQ(m_pen->m_bIssueSelectiveSuspend.load(), sw) << c.what;
      Drain();
    }
  }
  // An expected reply raises nothing.
  m_pen->m_bIssueSelectiveSuspend = 0;
  // The switch is still 1 from the last pass of the loop, so the 0 checked below is due to the
  // reply being expected.
  m_pen->m_ulPendingCmdCount = 1;
  Feed({0x03, 0x02, 'A', 0x00});
  EXPECT_EQ(m_pen->m_bIssueSelectiveSuspend.load(), 0u);
  EXPECT_EQ(m_pen->m_ulPendingCmdCount.load(), 0u);
}

// ---- Pens ----

class PenParserTest : public CTouchPathTest {
 protected:
  void SetUp() override {
    CTouchPathTest::SetUp();
    if (HasFatalFailure()) return;
    // Pen packets need both this report mode and the support bits below; the tests withdraw them
    // one at a time. The maxima are 14-bit, so 0x3FFF is the largest coordinate accepted.
    UseReport(REPORTID_HYBRID_MULTI, HYBRID_MODE_WITH_ACPEN);
    m_pen->m_ucFunctionSupport = 0x22;
    m_pen->m_PenMaxX = 0x3FFF;
    m_pen->m_PenMaxY = 0x3FFF;
  }
  // A 12-byte HID pen: [id, state, x, y, z, tilt x, tilt y].
  static Bytes HidPen(uint8_t id, uint8_t state, unsigned x, unsigned y, unsigned z) {
    return {id, state, static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(y),
            static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(z), static_cast<uint8_t>(z >> 8), 0, 0, 0, 0};
  }
  // A 50-byte multi-pen unit with `count` in byte 49 and the given pens.
  static Bytes PenUnit(uint8_t id, uint8_t count, const std::vector<std::pair<uint8_t, unsigned>>& pens) {
    Bytes unit(50, 0);
    unit[0] = id;
    // Four records of 12 bytes after the id fill bytes 1 to 48. Further pens are not written, yet
    // `count` is stored as given, so a unit can announce more pens than it holds.
    for (size_t i = 0; i < pens.size() && i < 4; ++i) {
      uint8_t* r = &unit[1 + 12 * i];
      r[0] = 0x11;
      r[1] = static_cast<uint8_t>(pens[i].second);
      r[2] = static_cast<uint8_t>(pens[i].second >> 8);
      // A record is laid out like the single pen packet without its report id, with the pen id
      // added as its last byte.
      r[11] = pens[i].first;
    }
    unit[49] = count;
    return unit;
  }
};

TEST_F(PenParserTest, AFiftyByteTransferCarriesAPenUnitAnyOtherASinglePen) {
  // A wide product, whose descriptor names the pen report 0x1A.
  m_pen->m_bOnlyReportHIDPkt2Dev = 1;
  m_pen->m_usProductID = 0xC003;
  // Exactly 50 bytes: one multi-pen unit, written as it came.
  const Bytes unit = PenUnit(0x1A, 2, {{0, 0x1000}, {1, 0x2000}});
  auto reports = FeedAndDrain(unit);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], unit);

  // The same header in a 64-byte transfer: a 12-byte pen, then the rest (zeros) is unrecognised.
  Bytes transfer = HidPen(0x1A, 0x11, 0x1234, 0x0234, 7);
  // The transfer size makes the difference: at 64 bytes it is not taken as a unit. The pen uses 12
  // bytes and the remaining 52 zeros start no packet.
  transfer.resize(64, 0);
  reports = FeedAndDrain(transfer);
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].size(), 50u);
  EXPECT_EQ(Hex(Bytes(reports[0].begin(), reports[0].begin() + 13)), "1A 11 34 12 34 02 07 00 00 00 00 00 00");
  // The single pen packet has no count of its own; the report is filled out to unit size and says
  // one pen.
  EXPECT_EQ(reports[0][49], 1);

  // Elsewhere the pen report is 2, whichever id the controller framed it with.
  m_pen->m_bOnlyReportHIDPkt2Dev = 0;
  reports = FeedAndDrain(unit);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0][0], REPORTID_TOUCH);
  EXPECT_EQ(Bytes(reports[0].begin() + 1, reports[0].end()), Bytes(unit.begin() + 1, unit.end()));
}

TEST_F(PenParserTest, PenUnitsThatCannotBeTrustedAreDropped) {
  struct Case {
    const char* what;
    Bytes unit;
    bool written;
  };
  // The limits are tested one step over: 0x4000 against 0x3FFF, and 0x1000 against 0x0FFF. Report
  // 2 keeps its 12-bit limit even though the pen's own maximum is set to 14 bits.
  const Case cases[] = {
      {"four pens", PenUnit(0x1A, 4, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}), true},
      {"more pens announced than the unit holds", PenUnit(0x1A, 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}), false},
      {"a pen id above the maximum", PenUnit(0x1A, 1, {{9, 1}}), false},
      {"x above the 14-bit maximum", PenUnit(0x1A, 1, {{0, 0x4000}}), false},
      {"x above the 12-bit maximum of report 2", PenUnit(0x02, 1, {{0, 0x1000}}), false},
  };
  m_pen->m_usProductID = 0xC002;
  for (const Case& c : cases) EXPECT_EQ(FeedAndDrain(c.unit).size(), c.written ? 1u : 0u) << c.what;
}

TEST_F(PenParserTest, PensNeedSupportTheHybridPenModeAndForReport2APenProduct) {
  const Bytes unit = PenUnit(0x02, 1, {{0, 0x100}});
  m_pen->m_usProductID = 0x0001;  // report 2 of another product is a finger point
  // Finger reports may come out of these bytes, so only the absence of a 50-byte pen report is
  // checked.
  for (const Bytes& r : FeedAndDrain(unit)) EXPECT_NE(r.size(), 50u);
  m_pen->m_usProductID = 0xC000;
  EXPECT_EQ(FeedAndDrain(unit).size(), 1u);
  m_pen->m_ucFunctionSupport = 0;  // report 2 is then a 6-byte packet, dropped for a pen product
  // Exactly one packet of that length is fed, so no leftover bytes are framed after it.
  EXPECT_TRUE(FeedAndDrain(Bytes(unit.begin(), unit.begin() + 6)).empty());
  // Support is restored so that the next drop depends on the hybrid mode alone.
  m_pen->m_ucFunctionSupport = 0x22;
  m_pen->m_HybridModeFlag = 1;
  EXPECT_TRUE(FeedAndDrain(unit).empty());
}

TEST_F(PenParserTest, ActivePenPacketsAreCollectedWholeAndCheckedAtDispatch) {
  // B2: active pen, s = 1; byte 5 = 0x90 (bit 7, in range, pen 0).
  const Bytes good = {0xB2, 0x10, 0x00, 0x08, 0x00, 0x90, 0x00, 0x10, 0x00, 0x00};
  // Unlike in a finger packet, bit 7 cannot end collection early, because byte 5 of a pen packet
  // legitimately carries it. The stray bit is therefore found only once all ten bytes are in.
  Bytes bad = good;
  bad[3] = 0x88;  // bit 7 outside bytes 0 and 5: collected, then refused
  EXPECT_TRUE(FeedAndDrain(Cat({bad})).empty());
  // The refused packet was consumed to its end, so the good one that follows is framed from its
  // own header.
  EXPECT_EQ(m_pen->BytesRecved, 0u);
  const auto reports = FeedAndDrain(good);
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].size(), 50u);
  EXPECT_EQ(reports[0][0], REPORTID_TOUCH);
  EXPECT_EQ(reports[0][1], 0x90);
  EXPECT_EQ(reports[0][49], 1);
  // Without pen support the packet is dropped.
  m_pen->m_ucFunctionSupport = 0;
  EXPECT_TRUE(FeedAndDrain(good).empty());
}

}  // namespace
