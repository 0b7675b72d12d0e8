// What the pen device tells the class driver about itself: the HID descriptor, the eight report
// descriptors (checked through the class driver's own parser), the choice among them by the
// settings and the fields patched in, the attributes and the strings.
#include <set>

#include "platform/hidclass/ReportDescriptor.h"
#include "tests/driver/support/PenTestDevice.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pentest::CPenDeviceTest;
using platform::hid::EHidParseResult;
using platform::hid::EHidReportKind;

// Reads a 16-bit value stored low byte first. There is no bounds check: at + 1 must lie inside the
// vector.
unsigned Le16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }

// ---- The templates themselves ----

struct TemplateShape {
  // The number passed to ReportDescriptorTemplate, valid from 1 to 8.
  ULONG index;
  // The full size in bytes. Templates 4 and 7 are both 210 bytes long, so a length alone does not
  // tell those two apart.
  ULONG length;
  // Top-level collections: usage page, usage, input report ids.
  std::vector<std::tuple<USHORT, USHORT, std::set<UCHAR>>> collections;
};

// The order of the collections matters, since they are compared by position. An empty set marks a
// collection without input reports. Ids change meaning between templates: 6 belongs to the touch
// collection in templates 1 and 2 but to the pen collection wherever it appears in the others, and
// 2 is the pen in template 2 but touch in 5 to 8.
const TemplateShape kShapes[] = {
    {1, 558, {{0x0D, 0x04, {6}}, {0xFF00, 0x01, {3}}, {0x0D, 0x0E, {}}, {0x01, 0x01, {1}}}},
    {2, 719, {{0x0D, 0x04, {6}}, {0xFF00, 0x01, {3}}, {0x0D, 0x0E, {}}, {0x01, 0x01, {1}}, {0x0D, 0x02, {2}}}},
    {3, 234, {{0x0D, 0x02, {6}}, {0x01, 0x01, {1}}, {0xFF00, 0x01, {3}}}},
    {4, 210, {{0x0D, 0x02, {6}}, {0x01, 0x01, {1}}, {0xFF00, 0x01, {3}}}},
    {5, 526, {{0x0D, 0x04, {2}}, {0x01, 0x01, {1}}, {0xFF00, 0x01, {3}}, {0x0D, 0x04, {4}}, {0x0D, 0x0E, {}},
              {0x0D, 0x02, {6}}}},
    {6, 314, {{0x0D, 0x04, {2}}, {0x01, 0x01, {1}}, {0xFF00, 0x01, {3}}, {0x0D, 0x02, {6}}}},
    {7, 210, {{0x0D, 0x04, {2}}, {0x01, 0x01, {1}}, {0xFF00, 0x01, {3}}}},
    {8, 456, {{0x0D, 0x04, {2}}, {0x01, 0x01, {1}}, {0xFF00, 0x01, {3}}, {0x0D, 0x04, {4}}, {0x0D, 0x0E, {}},
              {0x0D, 0x02, {6}}}},
};

// Runs each template through the class driver's parser, compares the collections with the table,
// then compares the ids the parser found with those the driver finds by its own scan.
TEST(PenReportDescriptors, EveryTemplateParsesIntoItsCollections) {
  for (const TemplateShape& shape : kShapes) {
    ULONG length = 0;
    const UCHAR* bytes = CPenCore::ReportDescriptorTemplate(shape.index, &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(length, shape.length) << "template " << shape.index;
    platform::hid::CReportDescriptorInfo info;
    size_t offset = 0;
    // On a parse error, offset goes into the failure message as the place to look in the template.
    ASSERT_EQ(platform::hid::ParseReportDescriptor(bytes, length, &info, &offset), EHidParseResult::Ok)
        << "template " << shape.index << " at " << offset;
    ASSERT_EQ(info.Collections.size(), shape.collections.size()) << "template " << shape.index;
    // One bit per input report id, gathered over the whole template. Template 1 has ids 6, 3 and
    // 1, which gives 0x40 + 0x08 + 0x02 = 0x4A.
    ULONG inputIds = 0;
    for (size_t c = 0; c < shape.collections.size(); ++c) {
      const auto& [page, usage, ids] = shape.collections[c];
      const auto& collection = info.Collections[c];
      EXPECT_EQ(collection.LinkCollections[0].UsagePage, page) << shape.index << "/" << c;
      EXPECT_EQ(collection.LinkCollections[0].Usage, usage) << shape.index << "/" << c;
      std::set<UCHAR> found;
      for (const auto& report : collection.Reports[static_cast<size_t>(EHidReportKind::Input)]) {
        found.insert(report.ReportId);
        inputIds |= 1u << report.ReportId;
      }
      EXPECT_EQ(found, ids) << shape.index << "/" << c;
    }
    // The vendor collection: 63 bytes each way, and the driver's own scan agrees on the ids.
    const int vendor = info.CollectionForInputReport(REPORTID_VENDOR);
    ASSERT_GE(vendor, 0);
    // ByteLength includes the leading report id, so 63 data bytes make 64.
    EXPECT_EQ(info.Collections[vendor].FindReport(EHidReportKind::Input, 3)->ByteLength, 64);
    EXPECT_EQ(info.Collections[vendor].FindReport(EHidReportKind::Output, 3)->ByteLength, 64);
    EXPECT_EQ(CPenCore::InputReportIdsOf(bytes, length), inputIds) << "template " << shape.index;
  }
  // Numbers just outside 1 to 8 yield null, and the length pointer may be null in that case.
  EXPECT_EQ(CPenCore::ReportDescriptorTemplate(0, nullptr), nullptr);
  EXPECT_EQ(CPenCore::ReportDescriptorTemplate(9, nullptr), nullptr);
}

TEST(PenReportDescriptors, FeatureReportsOfTheHybridTemplates) {
  for (ULONG index : {1u, 2u}) {
    ULONG length = 0;
    const UCHAR* bytes = CPenCore::ReportDescriptorTemplate(index, &length);
    platform::hid::CReportDescriptorInfo info;
    ASSERT_EQ(platform::hid::ParseReportDescriptor(bytes, length, &info), EHidParseResult::Ok);
    const auto& touch = info.Collections[0];
    // Id 6 is used twice in the touch collection, as an input report in the table above and as a
    // feature report here; the report kind keeps them apart.
    ASSERT_NE(touch.FindReport(EHidReportKind::Feature, 6), nullptr);
    ASSERT_NE(touch.FindReport(EHidReportKind::Feature, 7), nullptr);
    // The certification blob: 256 bytes and the id.
    EXPECT_EQ(touch.FindReport(EHidReportKind::Feature, 7)->ByteLength, 257);
    // Collection 2 is the one listed without input reports; it exists for this feature report.
    ASSERT_NE(info.Collections[2].FindReport(EHidReportKind::Feature, 5), nullptr);
  }
}

// ---- Requests through the device ----

class CDescriptorTest : public CPenDeviceTest {
 protected:
  void SetUp() override {
    CPenDeviceTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // next line could use a device that was not set up.
    if (HasFatalFailure()) return;
    // A hybrid value of 1 or 2 overrides the other settings, so tests begin with it off and turn
    // it on themselves.
    m_pen->m_HybridModeFlag = 0;
  }
  // Returns the status and leaves in out exactly the bytes the device reported. The 0xEE fill
  // makes a byte that was counted but not written stand out in a comparison.
  NTSTATUS DeviceDescriptor(Bytes* out, ULONG size = 9) {
    out->assign(size, 0xEE);
    ULONG_PTR information = 0;
    NTSTATUS status = Internal(IOCTL_HID_GET_DEVICE_DESCRIPTOR, nullptr, 0, out->data(), size, &information);
    // Shrinks to the reported size, so a refused request that reports 0 leaves an empty vector.
    out->resize(information);
    return status;
  }
  // The default of 1024 bytes has room for the longest template, 719 bytes.
  NTSTATUS ReportDescriptor(Bytes* out, ULONG size = 1024) {
    out->assign(size, 0xEE);
    ULONG_PTR information = 0;
    NTSTATUS status = Internal(IOCTL_HID_GET_REPORT_DESCRIPTOR, nullptr, 0, out->data(), size, &information);
    out->resize(information);
    return status;
  }
  // Copies a template so a test can patch its expected values into it. The index must be 1 to 8,
  // because a null result is not handled here.
  Bytes Template(ULONG index) {
    ULONG length = 0;
    const UCHAR* bytes = CPenCore::ReportDescriptorTemplate(index, &length);
    return Bytes(bytes, bytes + length);
  }
  // Puts the pen into the state it has once device information is present, without any packet
  // exchange. The pressure value takes part in choosing the descriptor.
  void ReceivedDeviceInformation(UCHAR maxCount, UCHAR pressure) {
    m_pen->m_DevInfo.MaxCount = maxCount;
    m_pen->m_DevInfo.Presuure = pressure;
    m_pen->m_bDevInfoReceived = 1;
  }
};

TEST_F(CDescriptorTest, DeviceDescriptorNamesTheChosenReportDescriptor) {
  Bytes out;
  // One byte short of the nine-byte descriptor: refused as a whole, with no partial copy.
  EXPECT_EQ(DeviceDescriptor(&out, 8), STATUS_BUFFER_TOO_SMALL);
  EXPECT_TRUE(out.empty());

  struct Case {
    const char* what;
    // The rows show the precedence. Hybrid 1 or 2 wins over everything, then pen only, then
    // pressure, then the no-pen and no-touch flags. A hybrid value of 3 counts as off and falls
    // through to the default.
    ULONG hybrid, penOnly, noPen;
    UCHAR noWT, pressure;
    USHORT length;
    // Stays 0 in the hybrid row although the device reports pressure there, so it follows the
    // chosen descriptor and not the device information alone.
    UCHAR pressureReport;
  } const cases[] = {
      {"hybrid", 1, 1, 1, 1, 1, 558, 0},
      {"hybrid with pen", 2, 0, 0, 0, 0, 719, 0},
      {"pen only with pressure", 0, 1, 0, 1, 1, 234, 1},
      {"pen only", 0, 1, 0, 0, 0, 210, 0},
      {"pressure", 0, 0, 1, 1, 1, 526, 1},
      {"no Windows touch", 0, 0, 0, 1, 0, 314, 0},
      {"no pen", 0, 0, 1, 0, 0, 210, 0},
      {"no pen, no Windows touch", 0, 0, 1, 1, 0, 210, 0},
      {"default", 0, 0, 0, 0, 0, 456, 0},
      {"unknown hybrid value", 3, 0, 0, 0, 0, 456, 0},
  };
  for (const Case& c : cases) {
    m_pen->m_HybridModeFlag = c.hybrid;
    m_pen->m_PenOnlyFlag = c.penOnly;
    m_pen->m_NoPenFlag = c.noPen;
    m_pen->m_NoWTFlag = c.noWT;
    // Cleared for each row, so a 1 found afterwards was set by this request and not left by the
    // row before.
    m_pen->m_bPressureReport = 0;
    ReceivedDeviceInformation(10, c.pressure);
    ASSERT_EQ(DeviceDescriptor(&out), STATUS_SUCCESS) << c.what;
    ASSERT_EQ(out.size(), 9u) << c.what;
    // The last two bytes are the report descriptor's length, low byte first: 558 is 0x022E and
    // appears as 0x2E, 0x02. Before them stand the size 9, the HID type 0x21, version 0x0100,
    // country 0, one descriptor and the report type 0x22.
    EXPECT_EQ(out, (Bytes{9, 0x21, 0x00, 0x01, 0, 1, 0x22, static_cast<uint8_t>(c.length & 0xFF),
                          static_cast<uint8_t>(c.length >> 8)}))
        << c.what;
    EXPECT_EQ(m_pen->m_bPressureReport.load(), c.pressureReport) << c.what;
  }
  // Pressure reporting follows the device information at every request.
  m_pen->m_HybridModeFlag = 0;
  m_pen->m_PenOnlyFlag = 0;
  m_pen->m_NoPenFlag = 1;
  m_pen->m_NoWTFlag = 0;
  ReceivedDeviceInformation(10, 1);
  ASSERT_EQ(DeviceDescriptor(&out), STATUS_SUCCESS);
  // Offset 7 holds the length, so 526 shows that template 5 was chosen.
  EXPECT_EQ(Le16(out, 7), 526u);
  EXPECT_EQ(m_pen->m_bPressureReport.load(), 1);
  ReceivedDeviceInformation(10, 0);
  ASSERT_EQ(DeviceDescriptor(&out), STATUS_SUCCESS);
  // With pressure gone the choice falls back to the no-pen template, and the flag set by the
  // earlier request has to be cleared again.
  EXPECT_EQ(Le16(out, 7), 210u);
  EXPECT_EQ(m_pen->m_bPressureReport.load(), 0);
}

TEST_F(CDescriptorTest, SingleReportLengthsMatchWhatReportBuildingWrites) {
  // Per descriptor: every single-point input report is as long as the pen writes it.
  struct Case {
    // The six rows select templates 3, 4, 5, 6, 7 and 8 in that order, which covers the choices
    // with hybrid mode off.
    ULONG penOnly, noPen;
    UCHAR noWT, pressure;
  } const cases[] = {{1, 0, 0, 1}, {1, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    m_pen->m_PenOnlyFlag = c.penOnly;
    m_pen->m_NoPenFlag = c.noPen;
    m_pen->m_NoWTFlag = c.noWT;
    m_pen->m_bPressureReport = 0;
    ReceivedDeviceInformation(10, c.pressure);
    Bytes descriptor;
    ASSERT_EQ(ReportDescriptor(&descriptor), STATUS_SUCCESS);
    platform::hid::CReportDescriptorInfo info;
    ASSERT_EQ(platform::hid::ParseReportDescriptor(descriptor.data(), descriptor.size(), &info), EHidParseResult::Ok);
    for (UCHAR id : {REPORTID_TOUCH, REPORTID_MTOUCH, REPORTID_PEN}) {
      const int collection = info.CollectionForInputReport(id);
      // A descriptor need not contain all three reports; the pen-only ones have no touch
      // collection, for example.
      if (collection < 0) continue;
      // The parsed length is what the class driver expects and the other is what the pen writes.
      // If they drift apart, reports no longer match the descriptor the system was given.
      EXPECT_EQ(info.Collections[collection].FindReport(EHidReportKind::Input, id)->ByteLength,
                m_pen->ReportLengthOf(id, 0))
          << "report " << int(id) << " with " << descriptor.size() << " bytes";
    }
  }
}

TEST_F(CDescriptorTest, ReportDescriptorCarriesTheDeviceSizes) {
  Bytes out;
  // The two bytes of each size differ, and so do the sizes, so swapped bytes or swapped axes would
  // show.
  m_pen->m_PhySizeX = 0x1234;
  m_pen->m_PhySizeY = 0x0ABC;

  // Default: the multi-touch collection's physical maxima.
  ASSERT_EQ(ReportDescriptor(&out), STATUS_SUCCESS);
  Bytes expected = Template(8);
  // Low byte first: 0x1234 becomes 0x34, 0x12. The offsets belong to template 8 alone; any edit
  // that moves bytes in the template moves them too.
  expected[283] = 0x34, expected[284] = 0x12, expected[303] = 0xBC, expected[304] = 0x0A;
  EXPECT_EQ(out, expected);

  ReceivedDeviceInformation(10, 1);
  ASSERT_EQ(ReportDescriptor(&out), STATUS_SUCCESS);
  expected = Template(5);
  // The same two fields as in template 8, but 24 bytes further on: 283 becomes 307 and 303 becomes
  // 327.
  expected[307] = 0x34, expected[308] = 0x12, expected[327] = 0xBC, expected[328] = 0x0A;
  EXPECT_EQ(out, expected);

  // Pen only: each axis from its own size, logical and physical maximum alike.
  m_pen->m_PenOnlyFlag = 1;
  for (UCHAR pressure : {1, 0}) {
    ReceivedDeviceInformation(10, pressure);
    ASSERT_EQ(ReportDescriptor(&out), STATUS_SUCCESS);
    expected = Template(pressure ? 3 : 4);
    // For each axis the first offset is the logical maximum and the second the physical one: 50
    // and 56 for X, 74 and 80 for Y.
    for (size_t at : {50, 56}) expected[at] = 0x34, expected[at + 1] = 0x12;
    for (size_t at : {74, 80}) expected[at] = 0xBC, expected[at + 1] = 0x0A;
    EXPECT_EQ(out, expected) << int(pressure);
    platform::hid::CReportDescriptorInfo info;
    ASSERT_EQ(platform::hid::ParseReportDescriptor(out.data(), out.size(), &info), EHidParseResult::Ok);
    // Comparing bytes shows that the offsets were patched; parsing shows that those offsets really
    // are the maxima of the X and Y fields.
    for (const auto& field : info.Collections[0].Fields) {
      // Skips fields without usages, such as padding, and those outside the generic desktop page
      // 0x01, where X and Y live.
      if (field.Usages.empty() || field.UsagePage != 0x01) continue;
      // Usage 0x30 is X; whatever else is found on this page is taken to be Y.
      const ULONG size = field.Usages[0].UsageMin == 0x30 ? 0x1234 : 0x0ABC;
      EXPECT_EQ(field.LogicalMaximum, static_cast<LONG>(size));
      EXPECT_EQ(field.PhysicalMaximum, static_cast<LONG>(size));
    }
  }

  // A size of 0 is never written: the template's maxima stay.
  m_pen->m_PhySizeX = 0;
  m_pen->m_PhySizeY = 0;
  ASSERT_EQ(ReportDescriptor(&out), STATUS_SUCCESS);
  // The last pass of the loop left pressure at 0, so template 4 is still the chosen one. It comes
  // back unpatched, which also shows that the sizes written earlier did not stay in the template.
  EXPECT_EQ(out, Template(4));

  // Too small a buffer.
  m_pen->m_PenOnlyFlag = 0;
  // Template 8 needs 456 bytes, so this is one too few.
  EXPECT_EQ(ReportDescriptor(&out, 455), STATUS_BUFFER_TOO_SMALL);
  EXPECT_TRUE(out.empty());
}

TEST_F(CDescriptorTest, HybridDescriptorsTakeSizesAndTheWideReportIds) {
  Bytes out;
  m_pen->m_PhySizeX = 0x2000;
  m_pen->m_PhySizeY = 0x1000;
  m_pen->m_HybridModeFlag = 1;
  ASSERT_EQ(ReportDescriptor(&out), STATUS_SUCCESS);
  Bytes expected = Template(1);
  // The touch collection repeats its block five times, 70 bytes apart, and each block has its own
  // X and Y maximum to patch. 0x2000 is stored as 0x00, 0x20.
  for (size_t at : {70, 140, 210, 280, 350}) expected[at] = 0x00, expected[at + 1] = 0x20;
  for (size_t at : {75, 145, 215, 285, 355}) expected[at] = 0x00, expected[at + 1] = 0x10;
  EXPECT_EQ(out, expected);

  // 14-bit coordinates on the products that take HID-framed packets.
  m_pen->m_bOnlyReportHIDPkt2Dev = 1;
  // Set together with the flag above; the wide format depends on the product as well.
  m_pen->m_usProductID = 0xC003;
  ASSERT_EQ(ReportDescriptor(&out), STATUS_SUCCESS);
  // Offset 7 is the touch report id. The wide report gets an id of its own, 0x18 in place of 0x06.
  EXPECT_EQ(out[7], 0x18);
  // 0x3FFF is 16383, the largest 14-bit value, in the logical maximum of each of the five blocks.
  for (size_t at : {57, 127, 197, 267, 337}) EXPECT_EQ(Le16(out, at), 0x3FFFu) << at;

  m_pen->m_HybridModeFlag = 2;
  m_pen->m_PenMaxX = 0x3000;
  m_pen->m_PenMaxY = 0x2000;
  m_pen->m_PenPressureLevels = 4096;
  ASSERT_EQ(ReportDescriptor(&out), STATUS_SUCCESS);
  ASSERT_EQ(out.size(), 719u);
  EXPECT_EQ(out[7], 0x18);
  // Offset 571 is the pen report id, which changes from 0x02 to 0x1A.
  EXPECT_EQ(out[571], 0x1A);
  // The pen's physical maxima come from the same device sizes as those of the touch collection.
  EXPECT_EQ(Le16(out, 622), 0x2000u);
  EXPECT_EQ(Le16(out, 632), 0x1000u);
  // Logical maxima are counts minus one, since values start at 0: 0x3000 positions end at 0x2FFF,
  // and 4096 pressure levels end at 4095.
  EXPECT_EQ(Le16(out, 625), 0x2FFFu);
  EXPECT_EQ(Le16(out, 635), 0x1FFFu);
  EXPECT_EQ(Le16(out, 645), 4095u);
  platform::hid::CReportDescriptorInfo info;
  // The patches replace bytes in place, so the length stays 719 and the result must still parse.
  EXPECT_EQ(platform::hid::ParseReportDescriptor(out.data(), out.size(), &info), EHidParseResult::Ok);

  // Pen maxima of 4096 or less keep the template's logical maxima.
  m_pen->m_bOnlyReportHIDPkt2Dev = 0;
  m_pen->m_PenMaxX = 4096;
  ASSERT_EQ(ReportDescriptor(&out), STATUS_SUCCESS);
  // The ids are back to the template's values, so each request starts from the untouched template
  // and not from the previous result.
  EXPECT_EQ(out[7], 0x06);
  EXPECT_EQ(out[571], 0x02);
  EXPECT_EQ(Le16(out, 625), 0x0FFFu);
  // Y keeps 0x0FFF as well, although m_PenMaxY is still 0x2000 from above.
  EXPECT_EQ(Le16(out, 635), 0x0FFFu);
}

TEST_F(CDescriptorTest, AttributesFollowTheHybridMode) {
  HID_DEVICE_ATTRIBUTES attributes{};
  ULONG_PTR information = 0;
  // The structure takes 32 bytes; with 31 the request fails and reports 0 bytes.
  EXPECT_EQ(Internal(IOCTL_HID_GET_DEVICE_ATTRIBUTES, nullptr, 0, &attributes, 31, &information),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(information, 0u);

  m_pen->m_HybridModeFlag = 0;
  ASSERT_EQ(Internal(IOCTL_HID_GET_DEVICE_ATTRIBUTES, nullptr, 0, &attributes, sizeof(attributes), &information),
            STATUS_SUCCESS);
  EXPECT_EQ(information, 32u);
  EXPECT_EQ(attributes.Size, 32u);
  EXPECT_EQ(attributes.VendorID, 0x6B2D);
  EXPECT_EQ(attributes.ProductID, 0x4500);
  EXPECT_EQ(attributes.VersionNumber, 100);

  m_pen->m_HybridModeFlag = 2;
  ASSERT_EQ(Internal(IOCTL_HID_GET_DEVICE_ATTRIBUTES, nullptr, 0, &attributes, sizeof(attributes), &information),
            STATUS_SUCCESS);
  // Hybrid mode changes the identity as a whole: vendor, product and version all differ from the
  // values above.
  EXPECT_EQ(attributes.VendorID, 0x3F7A);
  EXPECT_EQ(attributes.ProductID, 0xC000);
  EXPECT_EQ(attributes.VersionNumber, 0);
}

TEST_F(CDescriptorTest, StringsByIdWithTheirTerminator) {
  // size is in bytes, as in the request, while the buffer holds 16-bit characters. The extra
  // element covers odd sizes: 3 bytes give 3 / 2 + 1 = 2 characters.
  auto get = [&](ULONG id, ULONG size, std::u16string* text) {
    std::vector<char16_t> buffer(size / 2 + 1, u'#');
    ULONG_PTR information = 0;
    // The language id rides in the high 16 bits.
    void* input = reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x04090000u | id));
    // The id travels in the input pointer itself, which is not an address here, so the input
    // length is 0.
    NTSTATUS status = Internal(IOCTL_HID_GET_STRING, input, 0, buffer.data(), size, &information);
    // information counts bytes including the terminator, so the text keeps its final zero and the
    // comparisons below add one.
    text->assign(buffer.data(), information / 2);
    return status;
  };
  std::u16string text;
  ASSERT_EQ(get(HID_STRING_ID_IPRODUCT, 128, &text), STATUS_SUCCESS);
  EXPECT_EQ(text, std::u16string(u"USB Touchscreen Digitizer") + u'\0');
  // "0" and its terminator take exactly 4 bytes, so this is the smallest buffer that works; 3
  // bytes are refused further down.
  ASSERT_EQ(get(HID_STRING_ID_ISERIALNUMBER, 4, &text), STATUS_SUCCESS);
  EXPECT_EQ(text, std::u16string(u"0") + u'\0');
  ASSERT_EQ(get(HID_STRING_ID_IMANUFACTURER, 128, &text), STATUS_SUCCESS);
  EXPECT_EQ(text, std::u16string(m_pen->m_pszManufacturer) + u'\0');
  EXPECT_EQ(get(HID_STRING_ID_ISERIALNUMBER, 3, &text), STATUS_BUFFER_TOO_SMALL);
  // 25 characters and the terminator make 26 * 2 = 52 bytes. The text is refused and not cut
  // short.
  EXPECT_EQ(get(HID_STRING_ID_IPRODUCT, 50, &text), STATUS_BUFFER_TOO_SMALL);  // 52 needed
  // 13 and 17 lie directly below and above the three known string ids, 14 to 16.
  EXPECT_EQ(get(13, 128, &text), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(get(17, 128, &text), STATUS_INVALID_PARAMETER);
}

TEST_F(CDescriptorTest, OtherRequestsAreNotSupported) {
  // Activation and deactivation carry no data and simply succeed; the idle notification below is
  // the request that is turned down.
  EXPECT_EQ(Internal(IOCTL_HID_ACTIVATE_DEVICE, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(Internal(IOCTL_HID_DEACTIVATE_DEVICE, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(Internal(IOCTL_HID_SEND_IDLE_NOTIFICATION_REQUEST, nullptr, 0, nullptr, 0), STATUS_NOT_SUPPORTED);
}

}  // namespace
