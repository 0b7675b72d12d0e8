// The driver stand-in in front of the controller: item commands, event packets, raw mode.
#include <gtest/gtest.h>

#include "sim/controller/DriverShim.h"
#include "tests/sim/controller/ControllerTestUtil.h"

namespace sim::test {
namespace {

// Checks that the shim answers item and event packets itself and lets controller commands go on to
// the model. The fixture puts a shim on top of a new PCAP model; its Send pads a request to 64
// bytes, offers it to Handle and turns the outcome into a value to compare. The outcome has three
// forms: nullopt for a report passed on, an empty list for one taken but left unanswered, and the
// trimmed replies otherwise. Settings, raw mode and event tables last as long as the fixture, so
// requests in one test build on each other. Tests also change the model directly to see the shim
// follow it.
struct CShimFixture {
  CControllerModel m_Model{CControllerIdentity::Pcap()};
  // Members are built in the order of their declaration, so the model must stay above the shim
  // that is given it.
  CDriverShim m_Shim{m_Model};

  // The shim's replies, or nullopt when it passed the report on.
  std::optional<std::vector<Bytes>> Send(const Bytes& b, size_t len = 64) {
    auto r = Report(b);
    CInputReports replies;
    if (!m_Shim.Handle(r.data(), len, replies)) return std::nullopt;
    return Trimmed(replies);
  }
};

// One request and the single reply it must get. Steps that get no reply or are passed on cannot be
// written this way.
struct CStep {
  Bytes m_Request;
  Bytes m_Reply;
};

TEST(DriverShim, ItemSequences) {
  struct {
    const char* m_pszName;
    // The steps run in order on one shim, so a query after a set shows that the value was kept. A
    // value can also be read through another item: 0x21 set with item 4 comes back from item 2.
    std::vector<CStep> m_Steps;
  } cases[] = {
      {"report format defaults to calibrated", {{{3, 2, '5', 0}, {3, 3, '3', 0, 1}}}},
      {"raw then calibrated",
       {{{3, 2, '4', 0}, {3, 2, '3', 0}},
        {{3, 2, '5', 0}, {3, 3, '3', 0, 0}},
        {{3, 2, '4', 1}, {3, 2, '3', 1}},
        {{3, 2, '5', 0}, {3, 3, '3', 0, 1}}}},
      {"beep mode", {{{3, 3, '4', 4, 0x11}, {3, 3, '3', 4, 0x11}}, {{3, 2, '5', 4}, {3, 3, '3', 4, 0x11}}}},
      {"beep mode through sub 2", {{{3, 3, '4', 4, 0x21}, {3, 3, '3', 4, 0x21}}, {{3, 2, '5', 2}, {3, 3, '3', 2, 0x21}}}},
      {"beep frequency default 1000", {{{3, 2, '5', 5}, {3, 4, '3', 5, 0xE8, 0x03}}}},
      {"beep frequency set", {{{3, 4, '4', 5, 0x10, 0x27}, {3, 4, '3', 5, 0x10, 0x27}},
                              {{3, 2, '5', 5}, {3, 4, '3', 5, 0x10, 0x27}}}},
      {"beep duration", {{{3, 2, '5', 6}, {3, 4, '3', 6, 200, 0}},
                         {{3, 3, '4', 6, 50}, {3, 4, '3', 6, 50, 0}},  // short packet: high byte 0, n 4
                         {{3, 2, '5', 6}, {3, 4, '3', 6, 50, 0}}}},
      {"report mode query, new and old form",
       {{{3, 3, '5', 7, 0xFF}, {3, 4, '3', 7, 0x06, 50}}, {{3, 3, '4', 7, 0xFF}, {3, 4, '3', 7, 0x06, 50}}}},
      {"report mode set",
       {{{3, 4, '4', 7, 0x84, 0x20}, {3, 4, '3', 7, 0x84, 0x20}}, {{3, 3, '5', 7, 0xFF}, {3, 4, '3', 7, 0x84, 0x20}},
        {{3, 2, '4', 0}, {3, 2, '3', 0}},
        {{3, 2, '4', 1}, {3, 2, '3', 1}},
        {{3, 3, '5', 7, 0xFF}, {3, 4, '3', 7, 0x84, 0x20}}}},
      {"touch disable", {{{3, 3, '4', 9, 1}, {3, 3, '3', 9, 1}}, {{3, 2, '5', 9}, {3, 3, '3', 9, 1}}}},
      {"calibration rectangle from the block, EEPROM order",
       {{{3, 2, '5', 10},
         {3, 0x12, '3', 10, 0x66, 0, 0x66, 0, 0x99, 7, 0x66, 0, 0x66, 0, 0x99, 7, 0x99, 7, 0x99, 7}}}},
      {"edge info default",
       {{{3, 2, '5', 11}, {3, 0x1E, '3', 11, 100, 0, 0, 0, 100, 0, 0, 0, 100, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 1, 0, 0, 0}}}},
      {"edge info set",
       {{{3, 0x1E, '4', 11, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 6, 0, 0, 0, 0, 0, 0, 0},
         {3, 0x1E, '3', 11, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 6, 0, 0, 0, 0, 0, 0, 0}},
        {{3, 2, '5', 11},
         {3, 0x1E, '3', 11, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 6, 0, 0, 0, 0, 0, 0, 0}}}},
      {"const mode and range",
       {{{3, 2, '5', 12}, {3, 4, '3', 12, 1, 0}},
        {{3, 2, '5', 13}, {3, 4, '3', 13, 192, 0}},
        {{3, 6, '4', 13, 0x34, 0x12, 0x05, 0}, {3, 6, '3', 13, 0x34, 0x12, 0x05, 0}},
        {{3, 2, '5', 13}, {3, 4, '3', 13, 0x34, 0x12}}}},  // low 16 bits only
      {"touch emulation", {{{3, 6, '4', 14, 2, 0, 0, 0}, {3, 6, '3', 14, 2}}, {{3, 2, '5', 14}, {3, 3, '3', 14, 2}}}},
      {"cal source set only", {{{3, 6, '4', 15, 1, 0, 0, 0}, {3, 6, '3', 15, 1}}, {{3, 2, '5', 15}, {3, 2, '3', 15}}}},
      {"USB reset", {{{3, 2, '5', 8}, {3, 2, '3', 8}}}},
      {"unknown items echoed", {{{3, 3, '4', 0x20, 9}, {3, 3, '3', 0x20, 9}}, {{3, 2, '5', 3}, {3, 2, '3', 3}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_pszName);
    // A new fixture for each case, since the rows that check defaults would fail after a row that
    // changed the same item.
    CShimFixture f;
    for (const CStep& s : c.m_Steps) {
      auto got = f.Send(s.m_Request);
      ASSERT_TRUE(got.has_value());
      // The wrapped list demands exactly one reply. Because trailing zeros are trimmed, the length
      // byte is what tells a set echo with n = 6 from the query's shorter answer with n = 3.
      EXPECT_EQ(*got, Norm(std::vector<Bytes>{s.m_Reply}));
    }
  }
}

TEST(DriverShim, SettingsFollowTheItems) {
  CShimFixture f;
  // The mode byte is split in two: 0x86 leaves 0x80 as the right-button flag and 6 as the active
  // report id. The byte after it becomes the duration.
  f.Send({3, 4, '4', 7, 0x86, 0x20});
  f.Send({3, 6, '4', 15, 1, 0, 0, 0});
  f.Send({3, 2, '4', 2});
  const CDriverSettings& s = f.m_Shim.Settings();
  EXPECT_EQ(s.m_ulAutoRightButton, 0x80u);
  EXPECT_EQ(s.m_byActiveReportId, 6);
  EXPECT_EQ(s.m_ulAutoRightButtonDuration, 0x20u);
  EXPECT_EQ(s.m_ulCaliSource, 1u);
  EXPECT_EQ(s.m_ulValidateCount, 1u);
}

TEST(DriverShim, CalRectFollowsTheMeasuredCornersWhenATableIsPresent) {
  CShimFixture f;
  // Words 8 to 32 are zero in the factory image, so one non-zero entry is enough to make a table
  // present.
  f.m_Model.SetEepromWord(12, 0x0102);  // a table entry
  f.m_Model.SetEepromWord(33, 90);      // measured lower-left x
  // The three candidates now differ: 7 in word 0, 90 in word 33 and the factory value 102. A
  // result of 90 can come only from the measured corners.
  f.m_Model.SetEepromWord(0, 7);        // words 0-7 no longer used
  auto got = f.Send({3, 2, '5', 10});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)[0][4], 90);
}

TEST(DriverShim, ControllerCommandsPassThrough) {
  CShimFixture f;
  EXPECT_EQ(f.Send({3, 1, 'A'}), std::nullopt);
  // 'C' reads the controller's EEPROM, so it is passed on, although the shim answers the
  // calibration rectangle of item 10 itself.
  EXPECT_EQ(f.Send({3, 2, 'C', 0}), std::nullopt);
  EXPECT_EQ(f.Send({3, 5, '4', 0}, 4), std::nullopt);  // does not fit the write
  EXPECT_EQ(f.Send({0x0A, 2, '4', 0}), std::nullopt);  // not from the vendor collection
  f.m_Model.SetRemoved(true);
  EXPECT_EQ(f.Send({3, 2, '5', 0}), std::vector<Bytes>{});  // taken, unanswered
  // The same request was passed on a few lines above. Removal is thus decided before the kind of
  // command, and nothing reaches the model any more.
  EXPECT_EQ(f.Send({3, 1, 'A'}), std::vector<Bytes>{});
}

TEST(DriverShim, EventPackets) {
  CShimFixture f;
  // Sends one event packet and returns its result byte. Sub 0x10 addresses the beep table and 0x11
  // the remove table; operation 0 registers and 1 unregisters. The handle goes low byte first, and
  // the reply must repeat sub and operation.
  auto ev = [&](uint8_t sub, uint8_t op, uint16_t v) {
    auto got = f.Send({3, 5, '4', sub, op, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    EXPECT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), 1u);
    const Bytes& r = got->at(0);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 5), (Bytes{3, 4, '4', sub, op}));
    // Trim keeps at least six bytes, so the result byte is there even when it is 0.
    return r[5];
  };
  EXPECT_EQ(ev(0x10, 0, 0x1234), 1);
  EXPECT_EQ(ev(0x11, 0, 0x0ABC), 1);
  EXPECT_EQ(f.m_Shim.BeepEvents(), std::vector<uint16_t>{0x1234});
  EXPECT_EQ(f.m_Shim.RemoveEvents(), std::vector<uint16_t>{0x0ABC});
  EXPECT_EQ(ev(0x10, 1, 0x1234), 1);
  EXPECT_EQ(ev(0x10, 1, 0x1234), 0);  // not registered any more
  EXPECT_EQ(ev(0x11, 1, 0x1234), 0);  // wrong table
  EXPECT_EQ(ev(0x10, 0, 0), 0);       // a null handle names no event
  EXPECT_EQ(ev(0x10, 2, 0x55), 0);    // unknown operation
  // The beep table must be empty at this point for the 16 registrations below all to fit.
  EXPECT_TRUE(f.m_Shim.BeepEvents().empty());
  // Tables are full at 16 and 64 entries.
  for (uint16_t v = 1; v <= 16; ++v) EXPECT_EQ(ev(0x10, 0, v), 1);
  EXPECT_EQ(ev(0x10, 0, 17), 0);
  // Only 63 handles are added, 0x101 to 0x13F, because 0x0ABC is still registered from above and
  // takes the remaining place of the 64.
  for (uint16_t v = 1; v < 64; ++v) EXPECT_EQ(ev(0x11, 0, static_cast<uint16_t>(v + 0x100)), 1);
  EXPECT_EQ(ev(0x11, 0, 0x999), 0);
}

TEST(DriverShim, RawTouchReportsOnlyInRawMode) {
  CShimFixture f;
  // The report format starts as calibrated, so a touch gives no raw report until item 0 has been
  // set.
  EXPECT_FALSE(f.m_Shim.Touch(100, 200, true).has_value());
  f.Send({3, 2, '4', 0});
  auto r = f.m_Shim.Touch(0x0123, 0x0456, true, 1);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Trim(*r), Norm(Bytes{3, 0x83, 0x23, 0x01, 0x56, 0x04}));
  // Raw mode is still on here, so the missing report is due to the removal alone.
  f.m_Model.SetRemoved(true);
  EXPECT_FALSE(f.m_Shim.Touch(1, 1, false).has_value());
}

}  // namespace
}  // namespace sim::test
