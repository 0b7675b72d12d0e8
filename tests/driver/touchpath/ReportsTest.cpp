// Report building: single-touch, multi-touch and mouse reports, mouse emulation timelines, the
// corner tap that switches single touch and pen, hybrid frames and multi-pen units, and the
// report lengths the read-report thread assembles by.
//
// With the default corners a raw point (x, y) at s = 0 becomes X = 32x, Y = 32 (2047 - y);
// mouse units are X >> 4, so (100, 100) is reported at (200, 3894).
#include <algorithm>

#include "platform/base/Clock.h"
#include "tests/driver/touchpath/TouchPathFixture.h"

namespace {

using namespace touchpath;

Bytes Touch(unsigned x, unsigned y) { return Point(0x81, x, y); }
Bytes Lift(unsigned x, unsigned y) { return Point(0x80, x, y); }

// A mouse report at the position of raw point (x, y).
std::string Mouse(uint8_t buttons, unsigned x, unsigned y) {
  const unsigned mx = 2 * x, my = 2 * (2047 - y);
  return Hex(Bytes{1, buttons, static_cast<uint8_t>(mx), static_cast<uint8_t>(mx >> 8), static_cast<uint8_t>(my),
                   static_cast<uint8_t>(my >> 8)});
}

struct Step {
  Bytes packet;
  std::vector<std::string> reports;  // written for this point
  uint32_t waitMs = 0;               // emulated time passed before the point
};

class ReportsTest : public CTouchPathTest {
 protected:
  void RunTimeline(const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].waitMs) {
        platform::CClockSpeedScope fast(20);
        platform::CClock::SleepMs(steps[i].waitMs);
      }
      EXPECT_EQ(Hex(FeedAndDrain(steps[i].packet)), steps[i].reports) << "step " << i;
    }
  }
  void ClearContacts() {
    std::fill(std::begin(m_pen->m_PtState), std::end(m_pen->m_PtState), PT_STATE{});
    m_pen->m_lHybridModeScanTime = 0;
  }
};

TEST_F(ReportsTest, SingleTouchStatusAndScale) {
  UseReport(REPORTID_TOUCH);
  struct Case {
    uint8_t header;
    DWORD inRange;
    uint8_t status;
  };
  // Bit 1 comes from IN_RANGE or from the header's own resolution bits.
  for (const Case c : {Case{0x81, 1, 0x83}, Case{0x81, 0, 0x81}, Case{0x80, 1, 0x82}, Case{0x83, 0, 0x83}}) {
    SetInRange(c.inRange);
    const auto reports = FeedAndDrain(Point(c.header, 1023, 1023));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].size(), 6u);
    EXPECT_EQ(reports[0][0], REPORTID_TOUCH);
    EXPECT_EQ(reports[0][1], c.status) << std::hex << int{c.header};
  }
  // X = 1023 * 32, Y = 1024 * 32; with m_PenShiftBit 2 the report carries X >> 3.
  const auto reports = FeedAndDrain(Touch(1023, 1023));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(U16(reports[0], 2), 4092u);
  EXPECT_EQ(U16(reports[0], 4), 4096u);
  // Other contacts do not reach the single-touch report.
  EXPECT_TRUE(FeedAndDrain(Point(0xA1, 10, 10, 0x42)).empty());
}

TEST_F(ReportsTest, SerialMultiTouchStatus) {
  UseReport(REPORTID_MTOUCH);
  struct Case {
    Bytes packet;
    uint8_t status;
  };
  const Case cases[] = {{Point(0xA1, 100, 100, 0x41), 0x83},
                        {Point(0xA1, 100, 100, 0x42), 0x87},
                        {Point(0xA0, 100, 100, 0x41), 0x82},
                        {Touch(100, 100), 0x83},
                        {Bytes{4, 0x09, 0x00, 0x40, 0x00, 0x40}, 0x09}};  // HID: contact 2, tip; bits 1 and 7 clear
  for (const Case& c : cases) {
    const auto reports = FeedAndDrain(c.packet);
    ASSERT_EQ(reports.size(), 1u) << Hex(c.packet);
    EXPECT_EQ(reports[0][0], REPORTID_MTOUCH);
    EXPECT_EQ(reports[0][1], c.status) << Hex(c.packet);
  }
  EXPECT_EQ(U16(FeedAndDrain(Touch(100, 100))[0], 2), 1600u);  // X >> 1
}

TEST_F(ReportsTest, MouseEmulationTimelines) {
  UseReport(REPORTID_MOUSE);
  struct Case {
    const char* what;
    ULONG mode;
    ULONG autoRight;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"mode 0, still tap with the automatic right button", 0, 1,
       {{Touch(100, 100), {Mouse(0x80, 100, 100)}},
        {Touch(101, 100), {}},
        {Lift(101, 100), {Mouse(0x81, 101, 100), Mouse(0x80, 101, 100)}}}},
      {"mode 0, still tap without it", 0, 0,
       {{Touch(100, 100), {Mouse(0x80, 100, 100)}},
        {Touch(101, 100), {Mouse(0x81, 101, 100)}},
        {Lift(101, 100), {Mouse(0x80, 101, 100)}}}},
      {"mode 0, held still for the duration: a right click, nothing at the release", 0, 1,
       {{Touch(100, 100), {Mouse(0x80, 100, 100)}},
        {Touch(100, 101), {Mouse(0x82, 100, 101), Mouse(0x80, 100, 101)}, 100},
        {Touch(100, 101), {}},
        {Lift(100, 101), {}}}},
      {"mode 0, drag: every other point drags, the next starts a new origin", 0, 0,
       {{Touch(100, 100), {Mouse(0x80, 100, 100)}},
        {Touch(150, 100), {Mouse(0x81, 150, 100)}},
        {Touch(200, 100), {}},
        {Touch(250, 100), {Mouse(0x81, 250, 100)}},
        {Lift(250, 100), {Mouse(0x80, 250, 100)}}}},
      {"mode 3, a click at touch-down and no movement", 3, 0,
       {{Touch(100, 100), {Mouse(0x80, 100, 100), Mouse(0x81, 100, 100), Mouse(0x80, 100, 100)}},
        {Touch(150, 100), {}},
        {Touch(200, 100), {}},
        {Lift(200, 100), {}}}},
      {"mode 4, a click at the release position", 4, 0,
       {{Touch(100, 100), {}},
        {Touch(150, 100), {}},
        {Lift(300, 100), {Mouse(0x80, 300, 100), Mouse(0x81, 300, 100), Mouse(0x80, 300, 100)}}}},
      {"mode 5, a quick tap clicks at the touch-down point", 5, 0,
       {{Touch(100, 100), {Mouse(0x80, 100, 100)}},
        {Lift(102, 100), {Mouse(0x81, 100, 100), Mouse(0x80, 100, 100)}}}},
      {"mode 5, held past the limit then moved out: a drag from the anchor", 5, 0,
       {{Touch(100, 100), {Mouse(0x80, 100, 100)}},
        {Touch(101, 100), {Mouse(0x81, 100, 100)}, 200},
        {Touch(300, 100), {Mouse(0x81, 100, 100)}},
        {Touch(350, 100), {Mouse(0x81, 350, 100)}},
        {Lift(350, 100), {Mouse(0x80, 350, 100)}}}},
      {"an unknown mode writes nothing", 7, 0, {{Touch(100, 100), {}}, {Lift(100, 100), {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_pen->m_ulTouchEmulMode = c.mode;
    m_pen->m_AutoRightButtonMode = c.autoRight;
    m_pen->m_AutoRightButtonDuration = 2;  // 60 ms
    RunTimeline(c.steps);
  }
}

TEST_F(ReportsTest, MouseClickDelays) {
  struct Case {
    ULONG index;
    uint64_t ms;
  };
  for (const Case c : {Case{19, 0}, Case{20, 25}, Case{21, 50}, Case{0, 50}, Case{1, 100}}) {
    m_pen->m_ulMouseClickDelayTime = c.index;
    const uint64_t start = platform::CClock::NowMs();
    m_pen->MouseClickDelay();
    const uint64_t elapsed = platform::CClock::NowMs() - start;
    EXPECT_GE(elapsed, c.ms) << "index " << c.index;
    EXPECT_LT(elapsed, c.ms + 250) << "index " << c.index;
  }
}

TEST_F(ReportsTest, FiveCornerTapsSwitchSingleTouchAndPen) {
  UseReport(REPORTID_TOUCH);
  m_pen->m_PenTouchSwitchFlag = 1;
  // (2000, 50) lies in the bottom-right square: X = 64000, Y = 63904. A release is seen at the
  // point after it, so the fifth release counts at the sixth touch-down.
  auto tap = [&] {
    Feed(Touch(2000, 50));
    Feed(Lift(2000, 50));
  };
  for (int i = 0; i < 4; ++i) tap();
  Feed(Touch(2000, 50));
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_TOUCH) << "four taps";
  Feed(Lift(2000, 50));
  Drain();
  const auto down = FeedAndDrain(Touch(2000, 50));
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_PEN) << "five taps";
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0][0], REPORTID_TOUCH);  // the switching point still goes out as it was filtered
  EXPECT_EQ(FeedAndDrain(Lift(2000, 50))[0][0], REPORTID_PEN);

  // And back.
  for (int i = 0; i < 5; ++i) tap();
  Feed(Touch(2000, 50));
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_TOUCH);
  Feed(Lift(2000, 50));

  // A point outside the square starts the count again.
  for (int i = 0; i < 3; ++i) tap();
  Feed(Touch(1000, 1000));
  Feed(Lift(1000, 1000));
  for (int i = 0; i < 3; ++i) tap();
  Feed(Touch(2000, 50));
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_TOUCH) << "interrupted";
  Feed(Lift(2000, 50));

  // Taps spread over more than a second do not switch.
  m_pen->m_bStartDetectSwitchReportIDFlag = 0;
  for (int i = 0; i < 5; ++i) {
    tap();
    platform::CClockSpeedScope fast(20);
    platform::CClock::SleepMs(300);
  }
  Feed(Touch(2000, 50));
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_TOUCH) << "too slow";
  Feed(Lift(2000, 50));

  // Without the switch flag nothing happens.
  m_pen->m_PenTouchSwitchFlag = 0;
  for (int i = 0; i < 6; ++i) tap();
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_TOUCH);
  Drain();
}

TEST_F(ReportsTest, HybridFramesOfManyContacts) {
  UseReport(REPORTID_HYBRID_MULTI, 1);
  m_pen->m_HybridMaxCount = 12;
  for (const unsigned n : {1u, 5u, 6u, 10u, 12u}) {
    SCOPED_TRACE(testing::Message() << n << " contacts");
    ClearContacts();
    // The first round announces the contacts; the first contact of the second round completes
    // the frame that holds them all.
    for (unsigned i = 0; i < n; ++i) Feed(Point(0xA1, 100 + 10 * i, 100, static_cast<uint8_t>(0x41 + i)));
    Drain();
    const auto frame = FeedAndDrain(Point(0xA1, 100, 100, 0x41));
    ASSERT_EQ(frame.size(), (n + 4) / 5);
    for (size_t r = 0; r < frame.size(); ++r) {
      ASSERT_EQ(frame[r].size(), 64u);
      EXPECT_EQ(frame[r][0], REPORTID_HYBRID_MULTI);
      EXPECT_EQ(frame[r][1], r == 0 ? n : 0u);
      EXPECT_EQ(U16(frame[r], 52), 50u);  // the second frame's scan time
    }
    for (unsigned i = 0; i < n; ++i) {
      const Bytes& r = frame[i / 5];
      const size_t at = 2 + 10 * (i % 5);
      EXPECT_EQ(r[at], 1);  // tip
      EXPECT_EQ(r[at + 1], i);
      EXPECT_EQ(U16(r, at + 2), (32u * (100 + 10 * i)) >> 4);
    }
  }
}

TEST_F(ReportsTest, HybridFrameFromHidPackets) {
  UseReport(REPORTID_HYBRID_MULTI, 1);
  auto packet = [](uint8_t count, uint8_t firstId) {
    Bytes p(64, 0);
    p[0] = 6;
    p[1] = count;
    for (int k = 0; k < 5; ++k) {
      uint8_t* c = &p[2 + 10 * k];
      c[0] = 1;
      c[1] = static_cast<uint8_t>(firstId + k);
      c[2] = static_cast<uint8_t>(0x100 + 0x10 * (firstId + k));
      c[3] = 0x01;
      c[4] = 0x00;
      c[5] = 0x04;
    }
    return p;
  };
  for (int round = 0; round < 2; ++round) {
    Feed(packet(10, 0));
    Feed(packet(10, 5));
    if (round == 0) Drain();
  }
  const auto reports = Drain();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0][1], 10);
  EXPECT_EQ(reports[1][2 + 10 * 4 + 1], 9);
  // A packet announcing more contacts than the device has is dropped.
  m_pen->m_HybridMaxCount = 9;
  ClearContacts();
  Feed(packet(10, 0));
  EXPECT_TRUE(Drain().empty());
}

TEST_F(ReportsTest, HybridScanTimeAndALostFinger) {
  UseReport(REPORTID_HYBRID_MULTI, 1);
  m_pen->m_HybridMaxCount = 2;
  ClearContacts();
  const Bytes a = Point(0xA1, 100, 100, 0x41), b = Point(0xA1, 500, 500, 0x42);
  std::vector<unsigned> scanTimes;
  auto frames = [&](const Bytes& p) {
    const auto reports = FeedAndDrain(p);
    for (const Bytes& r : reports) scanTimes.push_back(U16(r, 52));
    return reports;
  };
  frames(a);  // a frame of one
  EXPECT_TRUE(frames(b).empty());  // a has not reported again
  for (int i = 0; i < 3; ++i) {
    const auto f = frames(a);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0][1], 2);
    EXPECT_TRUE(frames(b).empty());
  }
  EXPECT_EQ(scanTimes, (std::vector<unsigned>{0, 50, 100, 150}));

  // b stops without a release: it is forced up after m_HybridMaxCount + 3 frames of a.
  frames(a);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(frames(a).empty()) << i;
  const auto forced = frames(a);
  ASSERT_EQ(forced.size(), 1u);
  EXPECT_EQ(forced[0][1], 2);
  EXPECT_EQ(forced[0][2 + 10 + 0], 0x80);
  EXPECT_EQ(forced[0][2 + 10 + 1], 1);

  // a lifts: its frame still carries the running scan time, the next one starts again at 0.
  const auto lifted = frames(Point(0xA0, 100, 100, 0x41));
  ASSERT_EQ(lifted.size(), 1u);
  EXPECT_GT(U16(lifted[0], 52), 0u);
  EXPECT_EQ(U16(frames(a).at(0), 52), 0u);
}

TEST_F(ReportsTest, ContactsBeyondTheHybridCountAreDropped) {
  UseReport(REPORTID_HYBRID_MULTI, 1);
  m_pen->m_HybridMaxCount = 12;
  ClearContacts();
  m_pen->m_HybridMaxCount = 2;
  EXPECT_TRUE(FeedAndDrain(Point(0xA1, 100, 100, 0x43)).empty());
  EXPECT_EQ(FeedAndDrain(Point(0xA1, 100, 100, 0x42)).size(), 1u);
}

TEST_F(ReportsTest, MultiPenUnitsLeadWithTheFirstPen) {
  auto pen = [](uint8_t id, uint8_t state) {
    MULTI_AC_PEN_PT p{};
    p.State = state;
    p.PenID = id;
    p.x = static_cast<USHORT>(0x100 * (id + 1));
    return p;
  };
  auto unit = [&](const MULTI_AC_PEN_PT& p) {
    Bytes report(50, 0);
    if (m_pen->MultiPenSerialToParallelMode(p)) m_pen->PackMultiPenPkt(report.data(), m_pen->m_iNumOfPen);
    return report;
  };
  // Pen 1 comes into range first and leads every unit, though pen 0 has the lower id.
  Bytes r = unit(pen(1, 0xB0));
  EXPECT_EQ(r[0], 2);
  EXPECT_EQ(r[49], 1);
  EXPECT_EQ(r[12], 1);
  EXPECT_EQ(unit(pen(0, 0x90))[0], 0);  // pen 1 has not reported again
  r = unit(pen(1, 0xB0));
  EXPECT_EQ(r[49], 2);
  EXPECT_EQ(r[1 + 11], 1);
  EXPECT_EQ(r[1 + 12 + 11], 0);
  EXPECT_EQ(U16(r, 1 + 12 + 1), 0x100u);
  // Pen 1 leaves range: its last unit still leads with it, then pen 0 becomes the first pen.
  unit(pen(0, 0x90));
  r = unit(pen(1, 0xA0));
  EXPECT_EQ(r[1 + 11], 1);
  EXPECT_EQ(r[1], 0xA0);
  EXPECT_EQ(m_pen->m_ucFirstPenID, 15);
  r = unit(pen(0, 0x90));
  EXPECT_EQ(m_pen->m_ucFirstPenID, 0);
  EXPECT_EQ(r[1 + 11], 0);
  // Ids of 8 or more have no entry.
  EXPECT_FALSE(m_pen->MultiPenSerialToParallelMode(pen(8, 0x90)));
}

TEST_F(ReportsTest, ReportLengthsAgreeWithTheReader) {
  struct Case {
    uint8_t first, second;
    ULONG hybrid;
    UCHAR pressure;
    ULONG length;
  };
  const Case cases[] = {
      {3, 0x05, 0, 0, 7},    {3, 0x3E, 0, 0, 64},  {3, 0x83, 0, 0, 10},  {3, 0x01, 0, 0, 3},
      {1, 0x80, 0, 0, 6},    {1, 0x80, 2, 1, 6},   {4, 0x83, 0, 0, 6},   {6, 0x81, 0, 0, 6},
      {6, 0x03, 1, 0, 64},   {0x18, 3, 2, 0, 64},  {0x18, 3, 0, 0, 0},   {2, 0x83, 0, 0, 6},
      {2, 0x83, 1, 1, 8},    {2, 0x90, 2, 0, 50},  {0x1A, 0x90, 0, 0, 50}, {0x55, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    m_pen->m_HybridModeFlag = c.hybrid;
    m_pen->m_bPressureReport = c.pressure;
    EXPECT_EQ(m_pen->ReportLengthOf(c.first, c.second), c.length)
        << std::hex << int{c.first} << " " << int{c.second} << " hybrid " << c.hybrid;
  }
  m_pen->m_bPressureReport = 0;
}

TEST_F(ReportsTest, RawReportsOnlyWithTheVendorReport) {
  m_pen->m_OptionMode = HID_RAW;
  m_pen->m_ActiveReportID = REPORTID_TOUCH;
  EXPECT_TRUE(FeedAndDrain(Touch(1, 2)).empty());
  m_pen->m_ActiveReportID = REPORTID_VENDOR;
  EXPECT_EQ(Hex(FeedAndDrain(Touch(1, 2))), (std::vector<std::string>{"03 81 01 00 02 00 00 00 00 00"}));
}

}  // namespace
