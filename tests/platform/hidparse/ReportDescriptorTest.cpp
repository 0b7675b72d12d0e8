// Report descriptor parser: real-world-shaped descriptors with their collections and lengths,
// item semantics, and hostile descriptors with the error each must give.
#include "platform/hidclass/ReportDescriptor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace platform::hid {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- Real-world-shaped descriptors -------------------------------------------------------

// Boot protocol mouse, no report ids: 3 buttons, 5 bits padding, relative X and Y.
const uint8_t kBootMouse[] = {
    0x05, 0x01,        // Usage Page (Generic Desktop)
    0x09, 0x02,        // Usage (Mouse)
    0xA1, 0x01,        // Collection (Application)
    0x09, 0x01,        //   Usage (Pointer)
    0xA1, 0x00,        //   Collection (Physical)
    0x05, 0x09,        //     Usage Page (Button)
    0x19, 0x01,        //     Usage Minimum (1)
    0x29, 0x03,        //     Usage Maximum (3)
    0x15, 0x00,        //     Logical Minimum (0)
    0x25, 0x01,        //     Logical Maximum (1)
    0x95, 0x03,        //     Report Count (3)
    0x75, 0x01,        //     Report Size (1)
    0x81, 0x02,        //     Input (Data,Var,Abs)
    0x95, 0x01,        //     Report Count (1)
    0x75, 0x05,        //     Report Size (5)
    0x81, 0x03,        //     Input (Const,Var,Abs)  padding
    0x05, 0x01,        //     Usage Page (Generic Desktop)
    0x09, 0x30,        //     Usage (X)
    0x09, 0x31,        //     Usage (Y)
    0x15, 0x81,        //     Logical Minimum (-127)
    0x25, 0x7F,        //     Logical Maximum (127)
    0x75, 0x08,        //     Report Size (8)
    0x95, 0x02,        //     Report Count (2)
    0x81, 0x06,        //     Input (Data,Var,Rel)
    0xC0,              //   End Collection
    0xC0,              // End Collection
};

// Boot protocol keyboard: modifier bits, reserved byte, 6-key array in; 5 LEDs and padding out.
const uint8_t kKeyboard[] = {
    0x05, 0x01,        // Usage Page (Generic Desktop)
    0x09, 0x06,        // Usage (Keyboard)
    0xA1, 0x01,        // Collection (Application)
    0x05, 0x07,        //   Usage Page (Keyboard)
    0x19, 0xE0,        //   Usage Minimum (Left Control)
    0x29, 0xE7,        //   Usage Maximum (Right GUI)
    0x15, 0x00,        //   Logical Minimum (0)
    0x25, 0x01,        //   Logical Maximum (1)
    0x75, 0x01,        //   Report Size (1)
    0x95, 0x08,        //   Report Count (8)
    0x81, 0x02,        //   Input (Data,Var,Abs)  modifiers
    0x95, 0x01,        //   Report Count (1)
    0x75, 0x08,        //   Report Size (8)
    0x81, 0x01,        //   Input (Const)  reserved byte
    0x95, 0x05,        //   Report Count (5)
    0x75, 0x01,        //   Report Size (1)
    0x05, 0x08,        //   Usage Page (LEDs)
    0x19, 0x01,        //   Usage Minimum (Num Lock)
    0x29, 0x05,        //   Usage Maximum (Kana)
    0x91, 0x02,        //   Output (Data,Var,Abs)  LEDs
    0x95, 0x01,        //   Report Count (1)
    0x75, 0x03,        //   Report Size (3)
    0x91, 0x01,        //   Output (Const)  padding
    0x95, 0x06,        //   Report Count (6)
    0x75, 0x08,        //   Report Size (8)
    0x15, 0x00,        //   Logical Minimum (0)
    0x25, 0x65,        //   Logical Maximum (101)
    0x05, 0x07,        //   Usage Page (Keyboard)
    0x19, 0x00,        //   Usage Minimum (0)
    0x29, 0x65,        //   Usage Maximum (101)
    0x81, 0x00,        //   Input (Data,Array)  keys
    0xC0,              // End Collection
};

// Touch controller with four top-level collections: mouse (id 1), single-touch digitizer (id 2),
// vendor channel (id 3, 63 bytes each way), multi-touch digitizer (input id 4, maximum contact
// count feature id 5, 256-byte vendor feature blob id 6).
const uint8_t kTouchController[] = {
    // -- Mouse, report id 1: 2 buttons, 6 bits padding, absolute 16-bit X and Y.
    0x05, 0x01,        // Usage Page (Generic Desktop)
    0x09, 0x02,        // Usage (Mouse)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x01,        //   Report ID (1)
    0x09, 0x01,        //   Usage (Pointer)
    0xA1, 0x00,        //   Collection (Physical)
    0x05, 0x09,        //     Usage Page (Button)
    0x19, 0x01,        //     Usage Minimum (1)
    0x29, 0x02,        //     Usage Maximum (2)
    0x15, 0x00,        //     Logical Minimum (0)
    0x25, 0x01,        //     Logical Maximum (1)
    0x75, 0x01,        //     Report Size (1)
    0x95, 0x02,        //     Report Count (2)
    0x81, 0x02,        //     Input (Data,Var,Abs)
    0x95, 0x06,        //     Report Count (6)
    0x81, 0x03,        //     Input (Const,Var,Abs)
    0x05, 0x01,        //     Usage Page (Generic Desktop)
    0x09, 0x30,        //     Usage (X)
    0x09, 0x31,        //     Usage (Y)
    0x16, 0x00, 0x00,  //     Logical Minimum (0)
    0x26, 0xFF, 0x7F,  //     Logical Maximum (32767)
    0x75, 0x10,        //     Report Size (16)
    0x95, 0x02,        //     Report Count (2)
    0x81, 0x02,        //     Input (Data,Var,Abs)
    0xC0,              //   End Collection
    0xC0,              // End Collection
    // -- Single-touch digitizer, report id 2: tip and in-range, padding, X and Y.
    0x05, 0x0D,        // Usage Page (Digitizers)
    0x09, 0x04,        // Usage (Touch Screen)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x02,        //   Report ID (2)
    0x09, 0x22,        //   Usage (Finger)
    0xA1, 0x02,        //   Collection (Logical)
    0x09, 0x42,        //     Usage (Tip Switch)
    0x09, 0x32,        //     Usage (In Range)
    0x15, 0x00,        //     Logical Minimum (0)
    0x25, 0x01,        //     Logical Maximum (1)
    0x75, 0x01,        //     Report Size (1)
    0x95, 0x02,        //     Report Count (2)
    0x81, 0x02,        //     Input (Data,Var,Abs)
    0x95, 0x06,        //     Report Count (6)
    0x81, 0x03,        //     Input (Const,Var,Abs)
    0x05, 0x01,        //     Usage Page (Generic Desktop)
    0x26, 0xFF, 0x7F,  //     Logical Maximum (32767)
    0x35, 0x00,        //     Physical Minimum (0)
    0x46, 0x10, 0x27,  //     Physical Maximum (10000)
    0x55, 0x0E,        //     Unit Exponent (0x0E)
    0x65, 0x11,        //     Unit (SI Linear: cm)
    0x75, 0x10,        //     Report Size (16)
    0x95, 0x01,        //     Report Count (1)
    0x09, 0x30,        //     Usage (X)
    0x81, 0x02,        //     Input (Data,Var,Abs)
    0x09, 0x31,        //     Usage (Y)
    0x81, 0x02,        //     Input (Data,Var,Abs)
    0xC0,              //   End Collection
    0xC0,              // End Collection
    // -- Vendor channel, report id 3: 63 bytes in, 63 bytes out.
    0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x03,        //   Report ID (3)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x3F,        //   Report Count (63)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x02,        //   Input (Data,Var,Abs)
    0x09, 0x01,        //   Usage (1)
    0x91, 0x02,        //   Output (Data,Var,Abs)
    0xC0,              // End Collection
    // -- Multi-touch digitizer, report id 4: two fingers and a contact count.
    0x05, 0x0D,        // Usage Page (Digitizers)
    0x09, 0x04,        // Usage (Touch Screen)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x04,        //   Report ID (4)
    0x09, 0x22,        //   Usage (Finger)
    0xA1, 0x02,        //   Collection (Logical)
    0xA4,              //     Push
    0x09, 0x42,        //       Usage (Tip Switch)
    0x15, 0x00,        //       Logical Minimum (0)
    0x25, 0x01,        //       Logical Maximum (1)
    0x75, 0x01,        //       Report Size (1)
    0x95, 0x01,        //       Report Count (1)
    0x81, 0x02,        //       Input (Data,Var,Abs)
    0x95, 0x07,        //       Report Count (7)
    0x81, 0x03,        //       Input (Const,Var,Abs)
    0x09, 0x51,        //       Usage (Contact Identifier)
    0x25, 0x7F,        //       Logical Maximum (127)
    0x75, 0x08,        //       Report Size (8)
    0x95, 0x01,        //       Report Count (1)
    0x81, 0x02,        //       Input (Data,Var,Abs)
    0x05, 0x01,        //       Usage Page (Generic Desktop)
    0x26, 0xFF, 0x7F,  //       Logical Maximum (32767)
    0x75, 0x10,        //       Report Size (16)
    0x09, 0x30,        //       Usage (X)
    0x81, 0x02,        //       Input (Data,Var,Abs)
    0x09, 0x31,        //       Usage (Y)
    0x81, 0x02,        //       Input (Data,Var,Abs)
    0xB4,              //     Pop
    0xC0,              //   End Collection
    0x09, 0x22,        //   Usage (Finger)
    0xA1, 0x02,        //   Collection (Logical)
    0x09, 0x42,        //     Usage (Tip Switch)
    0x15, 0x00,        //     Logical Minimum (0)
    0x25, 0x01,        //     Logical Maximum (1)
    0x75, 0x01,        //     Report Size (1)
    0x95, 0x01,        //     Report Count (1)
    0x81, 0x02,        //     Input (Data,Var,Abs)
    0x95, 0x07,        //     Report Count (7)
    0x81, 0x03,        //     Input (Const,Var,Abs)
    0x09, 0x51,        //     Usage (Contact Identifier)
    0x25, 0x7F,        //     Logical Maximum (127)
    0x75, 0x08,        //     Report Size (8)
    0x95, 0x01,        //     Report Count (1)
    0x81, 0x02,        //     Input (Data,Var,Abs)
    0x05, 0x01,        //     Usage Page (Generic Desktop)
    0x26, 0xFF, 0x7F,  //     Logical Maximum (32767)
    0x75, 0x10,        //     Report Size (16)
    0x09, 0x30,        //     Usage (X)
    0x81, 0x02,        //     Input (Data,Var,Abs)
    0x09, 0x31,        //     Usage (Y)
    0x81, 0x02,        //     Input (Data,Var,Abs)
    0xC0,              //   End Collection
    0x05, 0x0D,        //   Usage Page (Digitizers)
    0x09, 0x54,        //   Usage (Contact Count)
    0x25, 0x7F,        //   Logical Maximum (127)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x01,        //   Report Count (1)
    0x81, 0x02,        //   Input (Data,Var,Abs)
    0x85, 0x05,        //   Report ID (5)
    0x09, 0x55,        //   Usage (Contact Count Maximum)
    0x25, 0x0A,        //   Logical Maximum (10)
    0xB1, 0x02,        //   Feature (Data,Var,Abs)
    0x06, 0x00, 0xFF,  //   Usage Page (Vendor 0xFF00)
    0x85, 0x06,        //   Report ID (6)
    0x09, 0xC5,        //   Usage (0xC5)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x96, 0x00, 0x01,  //   Report Count (256)
    0xB1, 0x02,        //   Feature (Data,Var,Abs)  256-byte blob
    0xC0,              // End Collection
};

// Game pad without report ids: four axes, a hat switch, 12 buttons in; 8 vendor bytes out.
const uint8_t kGamepad[] = {
    0x05, 0x01,        // Usage Page (Generic Desktop)
    0x09, 0x05,        // Usage (Game Pad)
    0xA1, 0x01,        // Collection (Application)
    0xA1, 0x00,        //   Collection (Physical)
    0x09, 0x30,        //     Usage (X)
    0x09, 0x31,        //     Usage (Y)
    0x09, 0x32,        //     Usage (Z)
    0x09, 0x35,        //     Usage (Rz)
    0x15, 0x00,        //     Logical Minimum (0)
    0x26, 0xFF, 0x00,  //     Logical Maximum (255)
    0x75, 0x08,        //     Report Size (8)
    0x95, 0x04,        //     Report Count (4)
    0x81, 0x02,        //     Input (Data,Var,Abs)
    0x09, 0x39,        //     Usage (Hat Switch)
    0x25, 0x07,        //     Logical Maximum (7)
    0x46, 0x3B, 0x01,  //     Physical Maximum (315)
    0x65, 0x14,        //     Unit (Degrees)
    0x75, 0x04,        //     Report Size (4)
    0x95, 0x01,        //     Report Count (1)
    0x81, 0x42,        //     Input (Data,Var,Abs,Null State)
    0x65, 0x00,        //     Unit (None)
    0x81, 0x03,        //     Input (Const,Var,Abs)  padding
    0x05, 0x09,        //     Usage Page (Button)
    0x19, 0x01,        //     Usage Minimum (1)
    0x29, 0x0C,        //     Usage Maximum (12)
    0x25, 0x01,        //     Logical Maximum (1)
    0x75, 0x01,        //     Report Size (1)
    0x95, 0x0C,        //     Report Count (12)
    0x81, 0x02,        //     Input (Data,Var,Abs)
    0x75, 0x04,        //     Report Size (4)
    0x95, 0x01,        //     Report Count (1)
    0x81, 0x03,        //     Input (Const,Var,Abs)  padding
    0xC0,              //   End Collection
    0x06, 0x00, 0xFF,  //   Usage Page (Vendor 0xFF00)
    0x09, 0x20,        //   Usage (0x20)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x08,        //   Report Count (8)
    0x91, 0x02,        //   Output (Data,Var,Abs)  rumble
    0xC0,              // End Collection
};

struct CExpectedReport {
  EHidReportKind Kind;
  UCHAR Id;
  USHORT ByteLength;
};

struct CExpectedCollection {
  USHORT UsagePage;
  USHORT Usage;
  USHORT InputLength;
  USHORT OutputLength;
  USHORT FeatureLength;
  USHORT LinkNodes;
  CHidKindCaps InputCaps;
  CHidKindCaps OutputCaps;
  CHidKindCaps FeatureCaps;
  std::vector<CExpectedReport> Reports;
};

struct CDeviceCase {
  const char* Name;
  Bytes Descriptor;
  bool ReportIdsUsed;
  std::vector<CExpectedCollection> Collections;
};

template <size_t N>
Bytes B(const uint8_t (&bytes)[N]) {
  return Bytes(bytes, bytes + N);
}

constexpr EHidReportKind In = EHidReportKind::Input;
constexpr EHidReportKind Out = EHidReportKind::Output;
constexpr EHidReportKind Feat = EHidReportKind::Feature;

std::vector<CDeviceCase> DeviceCases() {
  return {
      {"BootMouse", B(kBootMouse), false,
       {{0x01, 0x02, 4, 0, 0, 2, {1, 2, 5}, {}, {}, {{In, 0, 4}}}}},
      {"Keyboard", B(kKeyboard), false,
       {{0x01, 0x06, 9, 2, 0, 1, {2, 0, 8 + 102}, {1, 0, 5}, {}, {{In, 0, 9}, {Out, 0, 2}}}}},
      {"TouchController", B(kTouchController), true,
       {{0x01, 0x02, 6, 0, 0, 2, {1, 2, 4}, {}, {}, {{In, 1, 6}}},
        {0x0D, 0x04, 6, 0, 0, 2, {2, 2, 4}, {}, {}, {{In, 2, 6}}},
        {0xFF00, 0x01, 64, 64, 0, 1, {0, 1, 1}, {0, 1, 1}, {}, {{In, 3, 64}, {Out, 3, 64}}},
        {0x0D, 0x04, 14, 0, 257, 3, {2, 7, 9}, {}, {0, 2, 2},
         {{In, 4, 14}, {Feat, 5, 2}, {Feat, 6, 257}}}}},
      {"Gamepad", B(kGamepad), false,
       {{0x01, 0x05, 8, 9, 0, 2, {1, 5, 17}, {0, 1, 1}, {}, {{In, 0, 8}, {Out, 0, 9}}}}},
  };
}

void ExpectCaps(const char* what, const CHidKindCaps& expected, const CHidKindCaps& actual) {
  EXPECT_EQ(expected.NumberButtonCaps, actual.NumberButtonCaps) << what;
  EXPECT_EQ(expected.NumberValueCaps, actual.NumberValueCaps) << what;
  EXPECT_EQ(expected.NumberDataIndices, actual.NumberDataIndices) << what;
}

TEST(ReportDescriptor, RealWorldDescriptorsGiveTheirCollectionsAndLengths) {
  for (const CDeviceCase& c : DeviceCases()) {
    SCOPED_TRACE(c.Name);
    CReportDescriptorInfo info;
    ASSERT_EQ(EHidParseResult::Ok, ParseReportDescriptor(c.Descriptor.data(), c.Descriptor.size(), &info));
    EXPECT_EQ(c.ReportIdsUsed, info.ReportIdsUsed);
    ASSERT_EQ(c.Collections.size(), info.Collections.size());
    for (size_t i = 0; i < c.Collections.size(); ++i) {
      SCOPED_TRACE("collection " + std::to_string(i));
      const CExpectedCollection& e = c.Collections[i];
      const CHidTopLevelCollection& top = info.Collections[i];
      EXPECT_EQ(e.UsagePage, top.UsagePage);
      EXPECT_EQ(e.Usage, top.Usage);
      EXPECT_EQ(kHidCollectionApplication, top.CollectionType);
      EXPECT_EQ(e.InputLength, top.InputReportByteLength);
      EXPECT_EQ(e.OutputLength, top.OutputReportByteLength);
      EXPECT_EQ(e.FeatureLength, top.FeatureReportByteLength);
      EXPECT_EQ(e.LinkNodes, top.NumberLinkCollectionNodes());
      ExpectCaps("input", e.InputCaps, top.Caps[0]);
      ExpectCaps("output", e.OutputCaps, top.Caps[1]);
      ExpectCaps("feature", e.FeatureCaps, top.Caps[2]);
      size_t reports = 0;
      for (const auto& kindReports : top.Reports) reports += kindReports.size();
      EXPECT_EQ(e.Reports.size(), reports);
      for (const CExpectedReport& r : e.Reports) {
        const CHidReport* report = top.FindReport(r.Kind, r.Id);
        ASSERT_NE(nullptr, report) << "kind " << int(r.Kind) << " id " << int(r.Id);
        EXPECT_EQ(r.ByteLength, report->ByteLength) << "kind " << int(r.Kind) << " id " << int(r.Id);
      }
    }
  }
}

TEST(ReportDescriptor, InputReportsAreRoutedToTheirCollectionById) {
  CReportDescriptorInfo info;
  ASSERT_EQ(EHidParseResult::Ok,
            ParseReportDescriptor(kTouchController, sizeof(kTouchController), &info));
  EXPECT_EQ(0, info.CollectionForInputReport(1));
  EXPECT_EQ(1, info.CollectionForInputReport(2));
  EXPECT_EQ(2, info.CollectionForInputReport(3));
  EXPECT_EQ(3, info.CollectionForInputReport(4));
  EXPECT_EQ(-1, info.CollectionForInputReport(5)) << "feature-only id";
  EXPECT_EQ(-1, info.CollectionForInputReport(0));
  EXPECT_EQ(-1, info.CollectionForInputReport(255));

  // Without report ids every input report goes to the one collection, as id 0.
  ASSERT_EQ(EHidParseResult::Ok, ParseReportDescriptor(kBootMouse, sizeof(kBootMouse), &info));
  EXPECT_EQ(0, info.CollectionForInputReport(0));
  EXPECT_EQ(-1, info.CollectionForInputReport(1));
}

TEST(ReportDescriptor, FieldsCarryTheirLayoutAndGlobalState) {
  CReportDescriptorInfo info;
  ASSERT_EQ(EHidParseResult::Ok,
            ParseReportDescriptor(kTouchController, sizeof(kTouchController), &info));
  // Single-touch digitizer: tip/in-range, padding, X, Y.
  const std::vector<CHidField>& fields = info.Collections[1].Fields;
  ASSERT_EQ(4u, fields.size());
  const CHidField& x = fields[2];
  EXPECT_EQ(2, x.ReportId);
  EXPECT_EQ(1, x.LinkCollection);
  EXPECT_EQ(8u, x.BitOffset);
  EXPECT_EQ(16u, x.ReportSize);
  EXPECT_EQ(0x01, x.UsagePage);
  EXPECT_EQ(0, x.LogicalMinimum);
  EXPECT_EQ(32767, x.LogicalMaximum);
  EXPECT_EQ(10000, x.PhysicalMaximum);
  EXPECT_EQ(0x11u, x.Unit);
  ASSERT_EQ(1u, x.Usages.size());
  EXPECT_EQ(0x30, x.Usages[0].UsageMin);
  EXPECT_EQ(24u, fields[3].BitOffset);
  EXPECT_TRUE(fields[1].IsConstant());
  EXPECT_TRUE(fields[0].IsButton());
  EXPECT_FALSE(x.IsButton());

  // Multi-touch: the first finger pushes the global state and pops it at its end, so the second
  // finger's tip switch is on the Digitizers page again, not on the first finger's last page.
  const CHidTopLevelCollection& mt = info.Collections[3];
  ASSERT_EQ(13u, mt.Fields.size());  // 5 per finger, contact count, 2 features
  EXPECT_EQ(0x0D, mt.Fields[5].Usages[0].UsagePage);
  EXPECT_EQ(0x42, mt.Fields[5].Usages[0].UsageMin);
  EXPECT_EQ(48u, mt.Fields[5].BitOffset);
  EXPECT_EQ(2, mt.Fields[5].LinkCollection);
  // The contact count sits after both fingers, in the collection itself.
  const CHidField& count = mt.Fields[10];
  EXPECT_EQ(0x0D, count.Usages[0].UsagePage);
  EXPECT_EQ(0x54, count.Usages[0].UsageMin);
  EXPECT_EQ(96u, count.BitOffset);
  EXPECT_EQ(8u, count.ReportSize);
  EXPECT_EQ(0, count.LinkCollection);
  EXPECT_EQ(2, mt.LinkCollections[0].NumberOfChildren);
  EXPECT_EQ(0, mt.LinkCollections[2].Parent);
  EXPECT_EQ(0x22, mt.LinkCollections[2].Usage);
  EXPECT_EQ(kHidCollectionLogical, mt.LinkCollections[2].CollectionType);
}

// Small descriptors checking one item rule each, through the fields of the one collection.
TEST(ReportDescriptor, ItemRules) {
  struct CCase {
    const char* Name;
    Bytes Descriptor;
    std::vector<CHidUsage> FirstFieldUsages;
    LONG LogicalMinimum;
    LONG LogicalMaximum;
  };
  const std::vector<CCase> cases = {
      {"extended usages carry their page over the global one",
       {0x05, 0x01,                    // Usage Page (Generic Desktop)
        0x0B, 0x04, 0x00, 0x0D, 0x00,  // Usage (Digitizers: Touch Screen)
        0xA1, 0x01,                    // Collection (Application)
        0x1B, 0x01, 0x00, 0x09, 0x00,  //   Usage Minimum (Button 1)
        0x2B, 0x03, 0x00, 0x09, 0x00,  //   Usage Maximum (Button 3)
        0x75, 0x01, 0x95, 0x03,        //   Report Size (1), Report Count (3)
        0x81, 0x02,                    //   Input (Data,Var,Abs)
        0xC0},
       {{0x09, 1, 3, true}}, 0, 0},
      {"a usage page after the usages still applies to them",
       {0x09, 0x02, 0x05, 0x01,  // Usage (2), Usage Page (Generic Desktop)
        0xA1, 0x01,              // Collection (Application)
        0x09, 0x01, 0x09, 0x02,  //   Usage (1), Usage (2)
        0x05, 0x09,              //   Usage Page (Button)
        0x75, 0x01, 0x95, 0x02,  //   Report Size (1), Report Count (2)
        0x81, 0x02,              //   Input (Data,Var,Abs)
        0xC0},
       {{0x09, 0x01, 0x01, false}, {0x09, 0x02, 0x02, false}}, 0, 0},
      {"usages keep the page they were declared under when the page changes between them",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,  // Generic Desktop: Mouse, Collection (Application)
        0x05, 0x09, 0x09, 0x01,              //   Usage Page (Button), Usage (1)
        0x05, 0x01, 0x09, 0x30,              //   Usage Page (Generic Desktop), Usage (X)
        0x75, 0x08, 0x95, 0x02, 0x81, 0x02,  //   2 x 8 bits, Input
        0xC0},
       {{0x09, 0x01, 0x01, false}, {0x01, 0x30, 0x30, false}}, 0, 0},
      {"only the first usage of a delimiter set counts",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,
        0xA9, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x32, 0xA9, 0x00,  // Delimiter { X, Y, Z }
        0x09, 0x33,                                                  // Usage (Rx)
        0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xC0},
       {{0x01, 0x30, 0x30, false}, {0x01, 0x33, 0x33, false}}, 0, 0},
      {"long items are skipped whole",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,
        0xFE, 0x03, 0x10, 0x09, 0x31, 0x81,  // Long item, 3 data bytes that look like items
        0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0},
       {{0x01, 0x30, 0x30, false}}, 0, 0},
      {"one- and two-byte logical limits are signed",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x30,
        0x16, 0x00, 0x80,  // Logical Minimum (-32768)
        0x25, 0xFF,        // Logical Maximum (-1)
        0x75, 0x10, 0x95, 0x01, 0x81, 0x02, 0xC0},
       {{0x01, 0x30, 0x30, false}}, -32768, -1},
      {"four-byte and empty logical limits",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x30,
        0x17, 0x00, 0x00, 0x00, 0x80,  // Logical Minimum (-2147483648)
        0x27, 0xFF, 0xFF, 0xFF, 0x7F,  // Logical Maximum (2147483647)
        0x75, 0x20, 0x95, 0x01, 0x81, 0x02, 0xC0},
       {{0x01, 0x30, 0x30, false}}, -2147483647 - 1, 2147483647},
      {"an item without data has the value 0",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x30,
        0x15, 0x05,  // Logical Minimum (5)
        0x25, 0x10,  // Logical Maximum (16)
        0x14,        // Logical Minimum (no data: 0)
        0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0},
       {{0x01, 0x30, 0x30, false}}, 0, 16},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.Name);
    CReportDescriptorInfo info;
    ASSERT_EQ(EHidParseResult::Ok, ParseReportDescriptor(c.Descriptor.data(), c.Descriptor.size(), &info));
    ASSERT_EQ(1u, info.Collections.size());
    ASSERT_FALSE(info.Collections[0].Fields.empty());
    const CHidField& field = info.Collections[0].Fields[0];
    ASSERT_EQ(c.FirstFieldUsages.size(), field.Usages.size());
    for (size_t i = 0; i < field.Usages.size(); ++i) {
      EXPECT_EQ(c.FirstFieldUsages[i].UsagePage, field.Usages[i].UsagePage) << i;
      EXPECT_EQ(c.FirstFieldUsages[i].UsageMin, field.Usages[i].UsageMin) << i;
      EXPECT_EQ(c.FirstFieldUsages[i].UsageMax, field.Usages[i].UsageMax) << i;
      EXPECT_EQ(c.FirstFieldUsages[i].IsRange, field.Usages[i].IsRange) << i;
    }
    EXPECT_EQ(c.LogicalMinimum, field.LogicalMinimum);
    EXPECT_EQ(c.LogicalMaximum, field.LogicalMaximum);
  }

  // The collection usage of the extended-usage case comes from the 4-byte usage.
  CReportDescriptorInfo info;
  ASSERT_EQ(EHidParseResult::Ok,
            ParseReportDescriptor(cases[0].Descriptor.data(), cases[0].Descriptor.size(), &info));
  EXPECT_EQ(0x0D, info.Collections[0].UsagePage);
  EXPECT_EQ(0x04, info.Collections[0].Usage);
  // The usage page that follows the usage applies to the collection's usage too.
  ASSERT_EQ(EHidParseResult::Ok,
            ParseReportDescriptor(cases[1].Descriptor.data(), cases[1].Descriptor.size(), &info));
  EXPECT_EQ(0x01, info.Collections[0].UsagePage);
  EXPECT_EQ(0x02, info.Collections[0].Usage);
}

// Report bits add up per (kind, report id) over the whole collection, wherever the items are.
TEST(ReportDescriptor, ReportBitsAccumulatePerKindAndId) {
  const uint8_t interleaved[] = {
      0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  // Vendor page, Collection (Application)
      0x75, 0x08, 0x95, 0x02, 0x09, 0x01,        //   2 x 8 bits
      0x85, 0x01, 0x81, 0x02,                    //   Report ID (1), Input   id 1: bits 0..15
      0x85, 0x02, 0x81, 0x02,                    //   Report ID (2), Input   id 2: bits 0..15
      0xA1, 0x00,                                //   Collection (Physical)
      0x85, 0x01, 0x95, 0x05, 0x81, 0x02,        //     Report ID (1), Input   id 1: bits 16..55
      0xB1, 0x02,                                //     Feature                id 1: bits 0..39
      0xC0,                                      //   End Collection
      0xC0,
  };
  CReportDescriptorInfo info;
  ASSERT_EQ(EHidParseResult::Ok, ParseReportDescriptor(interleaved, sizeof(interleaved), &info));
  const CHidTopLevelCollection& top = info.Collections[0];
  ASSERT_EQ(4u, top.Fields.size());
  EXPECT_EQ(16u, top.Fields[2].BitOffset);
  EXPECT_EQ(0u, top.Fields[3].BitOffset);
  EXPECT_EQ(8, top.FindReport(In, 1)->ByteLength);
  EXPECT_EQ(3, top.FindReport(In, 2)->ByteLength);
  EXPECT_EQ(6, top.FindReport(Feat, 1)->ByteLength);
  EXPECT_EQ(nullptr, top.FindReport(Feat, 2));
  EXPECT_EQ(8, top.InputReportByteLength);
  EXPECT_EQ(0, top.OutputReportByteLength);
  EXPECT_EQ(6, top.FeatureReportByteLength);
}

// The longest report accepted, and one bit more. Lengths round up to whole bytes.
TEST(ReportDescriptor, ReportLengthLimitAndRounding) {
  auto make = [](USHORT count, UCHAR tailBits) {
    Bytes d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x01,
               0x75, 0x08, 0x96, UCHAR(count & 0xFF), UCHAR(count >> 8), 0xB1, 0x02};
    if (tailBits != 0) {
      for (uint8_t b : {uint8_t(0x75), tailBits, uint8_t(0x95), uint8_t(0x01), uint8_t(0xB1),
                        uint8_t(0x03)}) {
        d.push_back(b);
      }
    }
    d.push_back(0xC0);
    return d;
  };
  CReportDescriptorInfo info;
  Bytes longest = make(kMaxReportDataBytes, 0);
  ASSERT_EQ(EHidParseResult::Ok, ParseReportDescriptor(longest.data(), longest.size(), &info));
  EXPECT_EQ(kMaxReportDataBytes + 1, info.Collections[0].FeatureReportByteLength);

  Bytes oneBitMore = make(kMaxReportDataBytes, 1);
  EXPECT_EQ(EHidParseResult::ReportTooLong,
            ParseReportDescriptor(oneBitMore.data(), oneBitMore.size(), &info));

  Bytes threeBitsOver = make(2, 3);  // 19 bits -> 3 bytes + id byte
  ASSERT_EQ(EHidParseResult::Ok,
            ParseReportDescriptor(threeBitsOver.data(), threeBitsOver.size(), &info));
  EXPECT_EQ(4, info.Collections[0].FeatureReportByteLength);
  EXPECT_EQ(19u, info.Collections[0].FindReport(Feat, 0)->BitLength);
}

// ---- Hostile descriptors -----------------------------------------------------------------

Bytes Repeat(const Bytes& unit, size_t times, Bytes prefix = {}, const Bytes& suffix = {}) {
  for (size_t i = 0; i < times; ++i) prefix.insert(prefix.end(), unit.begin(), unit.end());
  prefix.insert(prefix.end(), suffix.begin(), suffix.end());
  return prefix;
}

struct CHostileCase {
  const char* Name;
  Bytes Descriptor;
  EHidParseResult Expected;
  size_t Offset;  // of the failing item; the descriptor length for errors found at the end
};

// Opens an application collection; 6 bytes.
const Bytes kOpen = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<CHostileCase> HostileCases() {
  const Bytes input8 = {0x75, 0x08, 0x95, 0x01, 0x81, 0x02};  // one byte of input
  return {
      {"empty", {}, EHidParseResult::EmptyDescriptor, 0},
      {"too long", Bytes(kMaxDescriptorLength + 1, 0x00), EHidParseResult::DescriptorTooLong, 0},
      {"short item missing its data", {0x05}, EHidParseResult::Truncated, 0},
      {"four-byte item cut short", Cat({kOpen, {0x27, 0xFF, 0xFF}}), EHidParseResult::Truncated, 6},
      {"long item prefix alone", {0xFE}, EHidParseResult::Truncated, 0},
      {"long item without its tag", {0xFE, 0x00}, EHidParseResult::Truncated, 0},
      {"long item longer than the descriptor", Cat({kOpen, {0xFE, 0xFF, 0x00, 0x01, 0x02}}),
       EHidParseResult::Truncated, 6},
      {"reserved item type", {0x0C}, EHidParseResult::UnknownItem, 0},
      {"reserved main tag", Cat({kOpen, {0xD1, 0x00}}), EHidParseResult::UnknownItem, 6},
      {"reserved global tag", {0xC4}, EHidParseResult::UnknownItem, 0},
      {"reserved local tag", {0x68, 0xC0}, EHidParseResult::UnknownItem, 0},
      {"usage page above 16 bits", {0x07, 0x00, 0x00, 0x01, 0x00}, EHidParseResult::ValueOutOfRange, 0},
      {"collection type above 8 bits", {0xA2, 0x00, 0x01}, EHidParseResult::ValueOutOfRange, 0},
      {"no collection", {0x05, 0x01, 0x09, 0x02}, EHidParseResult::NoCollection, 4},
      {"collection left open", Cat({kOpen, input8}), EHidParseResult::UnbalancedCollection, 12},
      {"end collection without collection", Cat({kOpen, {0xC0, 0xC0}}),
       EHidParseResult::EndCollectionWithoutCollection, 7},
      {"input outside any collection", input8, EHidParseResult::MainItemOutsideCollection, 4},
      {"feature after the last collection closed", Cat({kOpen, {0xC0, 0xB1, 0x02}}),
       EHidParseResult::MainItemOutsideCollection, 7},
      {"nesting deeper than the collection limit", Repeat({0xA1, 0x00}, kMaxCollections + 1),
       EHidParseResult::TooManyCollections, 2 * kMaxCollections},
      {"too many collections side by side", Repeat({0xA1, 0x01, 0xC0}, kMaxCollections + 1),
       EHidParseResult::TooManyCollections, 3 * kMaxCollections},
      {"too many usages for one main item",
       Repeat({0x09, 0x30}, kMaxUsagesPerMainItem + 1, kOpen, Cat({input8, {0xC0}})),
       EHidParseResult::TooManyUsages, 6 + 2 * kMaxUsagesPerMainItem},
      {"usage minimum above maximum", Cat({kOpen, {0x19, 0x05, 0x29, 0x01}, input8, {0xC0}}),
       EHidParseResult::UsageRangeInvalid, 14},
      {"usage minimum without maximum", Cat({kOpen, {0x19, 0x01}, input8, {0xC0}}),
       EHidParseResult::UsageRangeInvalid, 12},
      {"usage range across pages",
       Cat({kOpen, {0x1B, 0x01, 0x00, 0x09, 0x00, 0x2B, 0x03, 0x00, 0x0A, 0x00}, input8, {0xC0}}),
       EHidParseResult::UsageRangeInvalid, 20},
      {"delimiter opened twice", {0xA9, 0x01, 0xA9, 0x01}, EHidParseResult::DelimiterInvalid, 2},
      {"delimiter closed without open", {0xA9, 0x00}, EHidParseResult::DelimiterInvalid, 0},
      {"main item inside a delimiter set", {0xA9, 0x01, 0x09, 0x01, 0xA1, 0x01},
       EHidParseResult::DelimiterInvalid, 4},
      {"pop without push", Cat({kOpen, {0xB4}}), EHidParseResult::PopWithoutPush, 6},
      {"push without pop", Cat({{0xA4}, kOpen, {0xC0}}), EHidParseResult::PushWithoutPop, 8},
      {"push stack overflow", Repeat({0xA4}, kMaxPushDepth + 1), EHidParseResult::PushStackOverflow,
       kMaxPushDepth},
      {"report id 0", Cat({kOpen, {0x85, 0x00}}), EHidParseResult::ReportIdZero, 6},
      {"report id without data", Cat({kOpen, {0x84}}), EHidParseResult::ReportIdZero, 6},
      {"report id above 255", Cat({kOpen, {0x86, 0x00, 0x01}}), EHidParseResult::ReportIdOutOfRange, 6},
      {"report count 0xFFFFFFFF",
       Cat({kOpen, {0x75, 0x01, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02, 0xC0}}),
       EHidParseResult::ReportTooLong, 13},
      {"report size 0xFFFFFFFF",
       Cat({kOpen, {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x95, 0x01, 0x81, 0x02, 0xC0}}),
       EHidParseResult::ReportTooLong, 13},
      {"report size huge with count 0",
       Cat({kOpen, {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x95, 0x00, 0x81, 0x02, 0xC0}}),
       EHidParseResult::ReportTooLong, 13},
      {"size and count each within the limit, their product past it",
       Cat({kOpen, {0x76, 0x00, 0x80, 0x96, 0x00, 0x80, 0x81, 0x02, 0xC0}}),
       EHidParseResult::ReportTooLong, 12},
      {"report grown past the limit by repeats",
       Repeat({0x81, 0x02}, 17, Cat({kOpen, {0x75, 0x08, 0x96, 0x00, 0x01}})),
       EHidParseResult::ReportTooLong, 11 + 2 * 16},
      {"report id reused across collections",
       Cat({kOpen, {0x85, 0x01}, input8, {0xC0}, kOpen, {0x85, 0x01, 0xB1, 0x02, 0xC0}}),
       EHidParseResult::ReportIdReused, 23},
      {"two collections without report ids", Cat({kOpen, input8, {0xC0}, kOpen, input8, {0xC0}}),
       EHidParseResult::ReportIdReused, 23},
      {"reports with and without ids", Cat({kOpen, input8, {0x85, 0x01, 0x81, 0x02, 0xC0}}),
       EHidParseResult::MixedReportIds, 14},
  };
}

TEST(ReportDescriptor, HostileDescriptorsGiveTheirNamedError) {
  for (const CHostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.Name);
    // Start from a good result: an error must leave nothing of it, nor anything partial.
    CReportDescriptorInfo info;
    ASSERT_EQ(EHidParseResult::Ok,
              ParseReportDescriptor(kTouchController, sizeof(kTouchController), &info));
    size_t offset = 12345;
    EHidParseResult result = ParseReportDescriptor(c.Descriptor.data(), c.Descriptor.size(), &info, &offset);
    EXPECT_EQ(c.Expected, result) << HidParseResultName(result);
    EXPECT_EQ(c.Offset, offset);
    EXPECT_TRUE(info.Collections.empty());
    EXPECT_FALSE(info.ReportIdsUsed);
    EXPECT_EQ(-1, info.CollectionForInputReport(1));
  }
}

TEST(ReportDescriptor, InvalidParametersAreRefused) {
  CReportDescriptorInfo info;
  EXPECT_EQ(EHidParseResult::InvalidParameter, ParseReportDescriptor(nullptr, 4, &info));
  EXPECT_EQ(EHidParseResult::InvalidParameter, ParseReportDescriptor(kBootMouse, sizeof(kBootMouse), nullptr));
  EXPECT_EQ(EHidParseResult::EmptyDescriptor, ParseReportDescriptor(nullptr, 0, &info));
}

TEST(ReportDescriptor, EveryResultHasItsOwnName) {
  std::set<std::string> names;
  const int last = static_cast<int>(EHidParseResult::ReportTooLong);
  for (int i = 0; i <= last; ++i) {
    const std::string name = HidParseResultName(static_cast<EHidParseResult>(i));
    EXPECT_NE("Unknown", name) << i;
    names.insert(name);
  }
  EXPECT_EQ(size_t(last + 1), names.size());
  EXPECT_STREQ("ReportIdReused", HidParseResultName(EHidParseResult::ReportIdReused));
}

}  // namespace
}  // namespace platform::hid
