// HID report descriptor parser of the HID class driver.
//
// Turns a device's report descriptor into its top-level collections, the way the class driver
// sees them: one entry per collection opened at nesting level 0, with its usage, its report ids
// and report lengths per kind (input, output, feature), the fields of each report and the
// HIDP_CAPS-style counts. The class driver builds one collection device per entry, routes input
// reports by report id, and fills HIDP_CAPS from these results.
//
// The parser is strict and bounded: descriptors come from devices and are not trusted. Every
// table indexed from descriptor data is bounded before the store, arithmetic on item values is
// done in 64 bits, and parsing gives back either a complete result or a named error, never a
// partial result.
#pragma once

#include <win32/wintypes.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::hid {

// Limits applied to descriptor data. A descriptor that goes past one of them is refused.
constexpr size_t kMaxDescriptorLength = 0xFFFF;  // what a device can report as its length
constexpr size_t kMaxCollections = 256;          // collection items of all levels, in total
constexpr size_t kMaxUsagesPerMainItem = 1024;   // usage and usage-range entries of one item
constexpr size_t kMaxPushDepth = 16;             // depth of the Push/Pop global state stack
constexpr ULONG kMaxReportDataBytes = 4096;      // one report, without its report id byte
constexpr UCHAR kMaxReportId = 255;              // report ids run 1..255

// Closed set of parse results.
enum class EHidParseResult {
  Ok,
  InvalidParameter,        // null output, or null data with a non-zero size
  EmptyDescriptor,         // no bytes at all
  DescriptorTooLong,       // more than kMaxDescriptorLength bytes
  Truncated,               // an item (short or long) runs past the end of the descriptor
  UnknownItem,             // a reserved item type or tag
  ValueOutOfRange,         // an item value that cannot be what it names (usage page > 0xFFFF...)
  NoCollection,            // the descriptor declares no collection at all
  UnbalancedCollection,    // a collection is still open at the end of the descriptor
  EndCollectionWithoutCollection,
  MainItemOutsideCollection,  // Input, Output or Feature at nesting level 0
  TooManyCollections,      // more than kMaxCollections collection items
  TooManyUsages,           // more than kMaxUsagesPerMainItem usage entries for one main item
  UsageRangeInvalid,       // minimum without maximum, minimum > maximum, or pages differ
  DelimiterInvalid,        // nested open, close without open, or a main item inside a set
  PushStackOverflow,       // more than kMaxPushDepth Push items outstanding
  PopWithoutPush,
  PushWithoutPop,          // the descriptor ends with pushed global state
  ReportIdZero,
  ReportIdOutOfRange,      // a report id above kMaxReportId
  MixedReportIds,          // some reports carry a report id and others do not
  ReportIdReused,          // one report id used by two top-level collections
  ReportTooLong,           // a report longer than kMaxReportDataBytes, or a size/count beyond it
};

// Name of a result for messages ("Truncated", "ReportIdReused", ...). Never null.
const char* HidParseResultName(EHidParseResult result);

// The three kinds of reports; values index the per-kind arrays below.
enum class EHidReportKind : UCHAR { Input = 0, Output = 1, Feature = 2 };
constexpr size_t kHidReportKindCount = 3;

// Collection types of the Collection item.
constexpr UCHAR kHidCollectionPhysical = 0x00;
constexpr UCHAR kHidCollectionApplication = 0x01;
constexpr UCHAR kHidCollectionLogical = 0x02;

// Bits of a main item's data (Input, Output, Feature).
constexpr ULONG kHidMainConstant = 0x001;  // otherwise data
constexpr ULONG kHidMainVariable = 0x002;  // otherwise array
constexpr ULONG kHidMainRelative = 0x004;  // otherwise absolute
constexpr ULONG kHidMainWrap = 0x008;
constexpr ULONG kHidMainNonLinear = 0x010;
constexpr ULONG kHidMainNoPreferred = 0x020;
constexpr ULONG kHidMainNullState = 0x040;
constexpr ULONG kHidMainVolatile = 0x080;
constexpr ULONG kHidMainBufferedBytes = 0x100;

// One usage or usage range of a field, with its page resolved.
struct CHidUsage {
  USHORT UsagePage = 0;
  USHORT UsageMin = 0;  // the usage itself when not a range
  USHORT UsageMax = 0;
  bool IsRange = false;
};

// One collection inside a top-level collection (a link collection node). Index 0 is the
// top-level collection itself; Parent of index 0 is 0.
struct CHidLinkCollection {
  USHORT UsagePage = 0;
  USHORT Usage = 0;
  UCHAR CollectionType = 0;
  USHORT Parent = 0;
  USHORT NumberOfChildren = 0;
  USHORT Depth = 0;  // 0 for the top-level collection
};

// One Input, Output or Feature main item with a non-zero number of bits.
struct CHidField {
  EHidReportKind Kind = EHidReportKind::Input;
  UCHAR ReportId = 0;           // 0 when the descriptor uses no report ids
  USHORT LinkCollection = 0;    // index into CHidTopLevelCollection::LinkCollections
  ULONG BitOffset = 0;          // from the start of the report data, after the report id byte
  ULONG ReportSize = 0;         // bits per element
  ULONG ReportCount = 0;        // elements
  ULONG Flags = 0;              // kHidMain* bits
  USHORT UsagePage = 0;         // global usage page in effect at the main item
  LONG LogicalMinimum = 0;
  LONG LogicalMaximum = 0;
  LONG PhysicalMinimum = 0;
  LONG PhysicalMaximum = 0;
  ULONG Unit = 0;
  LONG UnitExponent = 0;
  std::vector<CHidUsage> Usages;  // in declaration order; may be empty

  bool IsConstant() const { return (Flags & kHidMainConstant) != 0; }
  bool IsVariable() const { return (Flags & kHidMainVariable) != 0; }
  // Arrays and 1-bit variable fields are buttons; other data fields are values.
  bool IsButton() const { return !IsVariable() || ReportSize == 1; }
  ULONG BitLength() const { return ReportSize * ReportCount; }
};

// One report (kind, id) of a top-level collection.
struct CHidReport {
  UCHAR ReportId = 0;
  ULONG BitLength = 0;   // data bits, without the report id byte
  USHORT ByteLength = 0; // data bytes rounded up, plus the report id byte
};

// Counts of caps and data indices of one kind of report, as HIDP_CAPS gives them.
struct CHidKindCaps {
  USHORT NumberButtonCaps = 0;
  USHORT NumberValueCaps = 0;
  USHORT NumberDataIndices = 0;
};

// One top-level collection.
struct CHidTopLevelCollection {
  USHORT UsagePage = 0;
  USHORT Usage = 0;
  UCHAR CollectionType = 0;

  // Longest report of each kind in bytes, report id byte included (the platform counts that
  // byte even when the descriptor uses no report ids); 0 when the kind has no report.
  USHORT InputReportByteLength = 0;
  USHORT OutputReportByteLength = 0;
  USHORT FeatureReportByteLength = 0;

  // Reports of each kind (indexed by EHidReportKind), in ascending report id order.
  std::array<std::vector<CHidReport>, kHidReportKindCount> Reports;
  // Caps counts of each kind (indexed by EHidReportKind).
  std::array<CHidKindCaps, kHidReportKindCount> Caps;

  std::vector<CHidLinkCollection> LinkCollections;  // [0] is this collection
  std::vector<CHidField> Fields;                    // in descriptor order

  USHORT NumberLinkCollectionNodes() const { return static_cast<USHORT>(LinkCollections.size()); }
  USHORT ReportByteLength(EHidReportKind kind) const;
  // The report of this kind and id, or null.
  const CHidReport* FindReport(EHidReportKind kind, UCHAR reportId) const;
};

// Everything the class driver learns from a report descriptor.
class CReportDescriptorInfo {
 public:
  // Top-level collections in descriptor order.
  std::vector<CHidTopLevelCollection> Collections;
  // True when the descriptor declares report ids; then every report has an id in 1..255.
  bool ReportIdsUsed = false;

  // Index of the top-level collection that receives input reports with this id, or -1 when no
  // collection has an input report with it. Without report ids, id 0 names the one collection
  // that has input reports.
  int CollectionForInputReport(UCHAR reportId) const { return m_inputRoute[reportId]; }

  void Clear();

 private:
  friend class CReportDescriptorParser;
  std::array<SHORT, 256> m_inputRoute = MakeEmptyRoute();

  static std::array<SHORT, 256> MakeEmptyRoute() {
    std::array<SHORT, 256> route{};
    route.fill(-1);
    return route;
  }
};

// Parses a report descriptor. On Ok, *info holds the complete result; on any error *info is
// cleared and, when errorOffset is given, it receives the offset of the item that failed (the
// descriptor length for errors found at the end).
EHidParseResult ParseReportDescriptor(const uint8_t* data, size_t size, CReportDescriptorInfo* info,
                                      size_t* errorOffset = nullptr);

}  // namespace platform::hid
