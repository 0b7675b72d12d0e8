// Every report mode against the report descriptor the class driver gets: for each template and
// report mode, points go through the parser, and each report that comes out is checked against
// the descriptor as the class driver's own parser reads it (the report id is routed, the length
// is the report's length, every value lies within its field's logical range and the position is
// where the finger was).
#include <map>
#include <string>

#include "platform/hidclass/ReportDescriptor.h"
#include "tests/driver/touchpath/TouchPathFixture.h"

namespace {

using namespace touchpath;
using platform::hid::CHidField;
using platform::hid::CReportDescriptorInfo;
using platform::hid::EHidParseResult;
using platform::hid::EHidReportKind;

// One value of a report, with the field it belongs to.
struct FieldValue {
  USHORT page;
  USHORT usage;
  LONG value;
  const CHidField* field;
};

// The data values of an input report, by the descriptor's fields.
std::vector<FieldValue> ValuesOf(const CReportDescriptorInfo& info, const Bytes& report) {
  std::vector<FieldValue> values;
  const int c = info.CollectionForInputReport(report[0]);
  if (c < 0) return values;
  for (const CHidField& f : info.Collections[static_cast<size_t>(c)].Fields) {
    if (f.Kind != EHidReportKind::Input || f.ReportId != report[0] || f.IsConstant() || f.Usages.empty()) continue;
    for (ULONG i = 0; i < f.ReportCount; ++i) {
      const ULONG bit = 8 + f.BitOffset + i * f.ReportSize;
      uint64_t raw = 0;
      for (ULONG b = 0; b < f.ReportSize; ++b) {
        const ULONG at = bit + b;
        if (at / 8 < report.size() && (report[at / 8] >> (at % 8)) & 1) raw |= uint64_t{1} << b;
      }
      LONG value = static_cast<LONG>(raw);
      if (f.LogicalMinimum < 0 && f.ReportSize < 32 && (raw >> (f.ReportSize - 1)) & 1)
        value = static_cast<LONG>(raw - (uint64_t{1} << f.ReportSize));
      const auto& u = f.Usages[std::min<size_t>(i, f.Usages.size() - 1)];
      const USHORT usage = static_cast<USHORT>(u.IsRange ? u.UsageMin + i : u.UsageMin);
      values.push_back({u.UsagePage, usage, value, &f});
    }
  }
  return values;
}

struct ModeCase {
  const char* name;
  ULONG hybrid = 0;
  ULONG penOnly = 0;
  ULONG noPen = 0;
  UCHAR noWT = 0;
  UCHAR fixedInMouse = 0;
  bool wide = false;            // product 0xC003 taking HID-framed packets: 14-bit reports
  USHORT deviceInfoSize = 0;    // maxima the controller's device information announces
  ULONG reportId = REPORTID_PEN;  // REPORT_ID before the active-report rule
  DWORD hybridInRegistry = 0xFFFFFFFF;  // HybridMode as the service key holds it (read at start)
  bool taps = false;            // five taps in the switch corner first
  std::vector<UCHAR> fingerIds; // the report ids a touch and its release produce
  UCHAR penId = 0;              // the id of the pen report (0: pens are not reported)
  ULONG templ = 0;              // the template the settings choose
};

const ModeCase kModes[] = {
    {.name = "hybrid", .hybrid = 1, .fingerIds = {6, 6}, .templ = 1},
    {.name = "hybrid with pen", .hybrid = 2, .fingerIds = {6, 6}, .penId = 2, .templ = 2},
    {.name = "wide hybrid", .hybrid = 1, .wide = true, .fingerIds = {0x18, 0x18}, .templ = 1},
    {.name = "wide hybrid with pen", .hybrid = 2, .wide = true, .fingerIds = {0x18, 0x18}, .penId = 0x1A, .templ = 2},
    {.name = "HybridMode 7 is the default", .hybridInRegistry = 7, .fingerIds = {6, 6}, .penId = 2, .templ = 2},
    {.name = "default pen report", .fingerIds = {6, 6}, .templ = 8},
    {.name = "single touch", .reportId = 2, .fingerIds = {2, 2}, .templ = 8},
    {.name = "serial multi-touch", .reportId = 4, .fingerIds = {4, 4}, .templ = 8},
    {.name = "pen only, device sizes", .penOnly = 1, .deviceInfoSize = 4095, .fingerIds = {6, 6}, .templ = 4},
    {.name = "pen only, wide sizes", .penOnly = 1, .deviceInfoSize = 16383, .fingerIds = {6, 6}, .templ = 4},
    {.name = "no pen", .noPen = 1, .fingerIds = {2, 2}, .templ = 7},
    {.name = "no Windows touch", .noWT = 1, .reportId = 4, .fingerIds = {2, 2}, .templ = 6},
    {.name = "no pen, no Windows touch", .noPen = 1, .noWT = 1, .fingerIds = {2, 2}, .templ = 7},
    {.name = "fixed in mouse", .fixedInMouse = 1, .fingerIds = {1, 1, 1}, .templ = 8},
    {.name = "no pen, five taps", .noPen = 1, .taps = true, .fingerIds = {2, 2}, .templ = 7},
    {.name = "pen only, five taps", .penOnly = 1, .taps = true, .fingerIds = {6, 6}, .templ = 4},
    {.name = "no Windows touch, five taps", .noWT = 1, .reportId = 2, .taps = true, .fingerIds = {6, 6}, .templ = 6},
};

class ReportModeTableTest : public CTouchPathTest {
 protected:
  // The mode's settings as a start reads them, the descriptor the class driver gets, and the
  // active-report rule.
  void Configure(const ModeCase& m) {
    m_pen->m_OptionMode = HID_CALED;
    m_pen->m_HybridModeFlag = m.hybrid;
    if (m.hybridInRegistry != 0xFFFFFFFF) {
      platform::registry::CRegistryStore::Machine().SetDword(ServiceKey(), "HybridMode", m.hybridInRegistry);
      m_pen->QueryHybridModeInServiceKey();
    }
    m_pen->m_PenOnlyFlag = m.penOnly;
    m_pen->m_NoPenFlag = m.noPen;
    m_pen->m_NoWTFlag = m.noWT;
    m_pen->m_bFixedInMouseFlag = m.fixedInMouse;
    m_pen->m_bOnlyReportHIDPkt2Dev = m.wide ? 1 : 0;
    m_pen->m_usProductID = m.wide ? 0xC003 : 0xC000;
    m_pen->m_ucFunctionSupport = 0x22;
    m_pen->m_PenMaxX = m.wide ? 0x4000 : 0x1000;
    m_pen->m_PenMaxY = m.wide ? 0x4000 : 0x1000;
    // The maxima before the controller announces its own (0x3FFF, as constructed), and the shift
    // the start derives from them.
    m_pen->m_PhySizeX = 0x3FFF;
    m_pen->m_PhySizeY = 0x3FFF;
    m_pen->DerivePenShiftBit();
    m_pen->m_ulTouchEmulMode = 0;
    m_pen->m_AutoRightButtonMode = 0;
    m_pen->m_PenTouchSwitchFlag = m.taps ? 1 : 0;
    m_pen->m_ulDescriptorInputIds = 0;
    m_pen->m_bDevInfoReceived = 1;
    std::fill(std::begin(m_pen->m_PtState), std::end(m_pen->m_PtState), PT_STATE{});
    if (m.deviceInfoSize) {
      // The device information as the controller sends it: [03 0A '6' 14 p count x y pid].
      const uint8_t lo = static_cast<uint8_t>(m.deviceInfoSize), hi = static_cast<uint8_t>(m.deviceInfoSize >> 8);
      Feed(Bytes{0x03, 0x0A, '6', 0x14, 0, 5, lo, hi, lo, hi, 0x00, 0xC0});
      Drain();
    }
    Bytes descriptor;
    ASSERT_EQ(ReportDescriptor(&descriptor), STATUS_SUCCESS);
    ULONG templLength = 0;
    const UCHAR* templ = CPenCore::ReportDescriptorTemplate(m.templ, &templLength);
    ASSERT_EQ(descriptor.size(), templLength) << "template";
    ASSERT_EQ(descriptor[0] == templ[0] && descriptor[3] == templ[3], true);
    ASSERT_EQ(platform::hid::ParseReportDescriptor(descriptor.data(), descriptor.size(), &m_info),
              EHidParseResult::Ok);
    m_pen->m_ActiveReportID = m.reportId;
    m_pen->ApplyActiveReportRule();
  }

  NTSTATUS ReportDescriptor(Bytes* out) {
    out->assign(1024, 0xEE);
    ULONG_PTR information = 0;
    const NTSTATUS status = Internal(IOCTL_HID_GET_REPORT_DESCRIPTOR, nullptr, 0, out->data(), 1024, &information);
    out->resize(information);
    return status;
  }

  // Every report: routed, of its descriptor length, every value inside its field's range.
  void CheckAgainstDescriptor(const std::vector<Bytes>& reports, const std::string& what) {
    for (const Bytes& r : reports) {
      ASSERT_FALSE(r.empty());
      const int c = m_info.CollectionForInputReport(r[0]);
      ASSERT_GE(c, 0) << what << ": report id " << int{r[0]} << " is not in the descriptor: " << Hex(r);
      const auto* report = m_info.Collections[static_cast<size_t>(c)].FindReport(EHidReportKind::Input, r[0]);
      ASSERT_NE(report, nullptr);
      EXPECT_EQ(r.size(), m_pen->ReportLengthOf(r[0], r.size() > 1 ? r[1] : 0)) << what;
      if (m_pen->m_HybridModeFlag.load() && (r[0] == REPORTID_HYBRID_MULTI || r[0] == REPORTID_HYBRID_MULTI_16K_NO_WH)) {
        // Hybrid frames go out as 64-byte units; the hybrid template declares 56 bytes, the
        // one with the pen 64. What lies past the declared report is zero.
        EXPECT_GE(r.size(), report->ByteLength) << what;
        for (size_t i = report->ByteLength; i < r.size(); ++i) EXPECT_EQ(r[i], 0) << what << " byte " << i;
      } else {
        EXPECT_EQ(r.size(), report->ByteLength) << what << ": " << Hex(r);
      }
      for (const FieldValue& v : ValuesOf(m_info, r)) {
        EXPECT_GE(v.value, v.field->LogicalMinimum) << what << ": usage " << v.page << "/" << v.usage << " " << Hex(r);
        EXPECT_LE(v.value, v.field->LogicalMaximum) << what << ": usage " << v.page << "/" << v.usage << " " << Hex(r);
      }
    }
  }

  // The first x and y of a report as fractions of their logical maxima.
  std::pair<double, double> Position(const Bytes& r) {
    double x = -1, y = -1;
    for (const FieldValue& v : ValuesOf(m_info, r)) {
      if (v.page != 1 || v.field->LogicalMaximum <= 0) continue;
      if (v.usage == 0x30 && x < 0) x = double(v.value) / v.field->LogicalMaximum;
      if (v.usage == 0x31 && y < 0) y = double(v.value) / v.field->LogicalMaximum;
    }
    return {x, y};
  }

  CReportDescriptorInfo m_info;
};

TEST_F(ReportModeTableTest, EveryModeMatchesItsDescriptor) {
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.name);
    Configure(m);
    if (HasFatalFailure()) return;
    if (m.taps) {
      // Five releases in the bottom-right corner within a second: a switch, where the
      // descriptor has the other report.
      for (int i = 0; i < 6; ++i) {
        Feed(Point(0xA1, 2040, 10, 0x41));
        Feed(Point(0xA0, 2040, 10, 0x41));
      }
      CheckAgainstDescriptor(Drain(), std::string(m.name) + " taps");
    }
    // A touch at raw (2000, 1000), held, then lifted: X = 2000/2047 of the width, Y (downward)
    // 1047/2047 of the height.
    auto reports = FeedAndDrain(Point(0xA1, 2000, 1000, 0x41));
    for (const Bytes& r : FeedAndDrain(Point(0xA1, 2000, 1000, 0x41))) reports.push_back(r);
    for (const Bytes& r : FeedAndDrain(Point(0xA0, 2000, 1000, 0x41))) reports.push_back(r);
    CheckAgainstDescriptor(reports, m.name);
    std::vector<UCHAR> ids;
    for (const Bytes& r : reports) ids.push_back(r[0]);
    std::vector<UCHAR> expected = m.fingerIds;
    // The touch is reported twice (held) before the release; the mouse sends a pointer move, a
    // drag and the button's release.
    if (!m.fixedInMouse) expected.insert(expected.begin(), expected.front());
    EXPECT_EQ(ids, expected);
    for (const Bytes& r : reports) {
      const auto [x, y] = Position(r);
      EXPECT_NEAR(x, 2000.0 / 2047, 0.01) << Hex(r);
      EXPECT_NEAR(y, 1047.0 / 2047, 0.01) << Hex(r);
    }

    // A HID pen with non-zero tilts (tilt x -300, tilt y -200, hundredths of a degree).
    const uint8_t kind = m.wide ? 0x1A : 2;
    const unsigned px = m.wide ? 0x3000 : 0xC00, py = m.wide ? 0x1000 : 0x400;
    const Bytes pen = {kind, 0x11, uint8_t(px), uint8_t(px >> 8), uint8_t(py), uint8_t(py >> 8), 0x00, 0x02,
                       0xD4, 0xFE, 0x38, 0xFF};
    const auto penReports = FeedAndDrain(pen);
    if (!m.penId) {
      EXPECT_TRUE(penReports.empty()) << "pens are reported only with the pen collection";
      continue;
    }
    ASSERT_EQ(penReports.size(), 1u);
    EXPECT_EQ(penReports[0][0], m.penId);
    CheckAgainstDescriptor(penReports, std::string(m.name) + " pen");
    std::map<ULONG, LONG> pv;  // by usage page and usage
    for (const FieldValue& v : ValuesOf(m_info, penReports[0])) pv.emplace(ULONG{v.page} << 16 | v.usage, v.value);
    EXPECT_EQ(pv[0x10030], LONG(px));
    EXPECT_EQ(pv[0x10031], LONG(py));
    EXPECT_EQ(pv[0xD0030], 0x200) << "pressure";
    EXPECT_EQ(pv[0xD003D], -300) << "tilt x";
    EXPECT_EQ(pv[0xD003E], -200) << "tilt y";
  }
}

// The report-id queries reload REPORT_ID under the same rule as the calibrated mode: the mouse
// stays the mouse, and raw reports stay raw.
TEST_F(ReportModeTableTest, ReportIdQueriesKeepTheModeInForce) {
  auto query = [&](bool set) {
    UCHAR packet[64] = {0x03, 0x02, '5', HID_SET_REPORT_ID};
    if (set) {
      packet[1] = 3;
      packet[2] = '4';
      packet[4] = 0xFF;
    }
    if (set) m_pen->RedirectSetFormat(packet);
    else m_pen->RedirectGetFormat(packet);
    return packet[4];
  };
  platform::registry::CRegistryStore::Machine().SetDword(DeviceKey(), "REPORT_ID", 6);
  for (bool set : {false, true}) {
    SCOPED_TRACE(set ? "'4' 07 FF" : "'5' 07");
    m_pen->m_HybridModeFlag = 0;
    m_pen->m_AutoRightButtonMode = 0;
    m_pen->m_bFixedInMouseFlag = 1;
    m_pen->m_OptionMode = HID_CALED;
    m_pen->m_ActiveReportID = REPORTID_MOUSE;
    EXPECT_EQ(query(set), REPORTID_MOUSE);
    EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_MOUSE);
    EXPECT_EQ(FeedAndDrain(Point(0x81, 100, 100))[0][0], REPORTID_MOUSE);
    Feed(Point(0x80, 100, 100));
    Drain();

    m_pen->m_bFixedInMouseFlag = 0;
    UseRawReports();
    EXPECT_EQ(query(set), REPORTID_PEN) << "the id calibrated mode will use";
    EXPECT_EQ(m_pen->m_ActiveReportID.load(), REPORTID_VENDOR);
    EXPECT_EQ(Hex(FeedAndDrain(Point(0x81, 1, 2))), (std::vector<std::string>{"03 81 01 00 02 00 00 00 00 00"}));
    Feed(Point(0x80, 1, 2));
    Drain();
  }
}

}  // namespace
