// HID report descriptor parser. See ReportDescriptor.h.
#include "platform/hidclass/ReportDescriptor.h"

#include <algorithm>
#include <utility>

namespace platform::hid {

namespace {

// Turns the bytes of a HID report descriptor into top-level collections, each with its tree of
// link collections, fields with bit offsets, report lengths and caps counts. ParseReportDescriptor
// checks its arguments and runs one parser object, which walks the items in order. Global and
// local items only change parser state; a main item consumes that state to open or close a
// collection or to append a field to a report. Bit totals and id owners are kept for the whole
// descriptor, so lengths, caps and input routes are worked out after the last item. The first
// error stops the walk and leaves the caller's result empty.
constexpr ULONG kMaxReportBits = kMaxReportDataBytes * 8;
constexpr UCHAR kLongItemPrefix = 0xFE;

// Bits 2 and 3 of a short item's prefix. The type must be decoded before the tag means anything:
// tag 0x8 is Input as a main item, Report Id as a global one and String Minimum as a local one.
enum EItemType : UCHAR { kItemMain = 0, kItemGlobal = 1, kItemLocal = 2, kItemReserved = 3 };

enum EMainTag : UCHAR {
  kMainInput = 0x8,
  kMainOutput = 0x9,
  kMainCollection = 0xA,
  kMainFeature = 0xB,
  kMainEndCollection = 0xC,
};

enum EGlobalTag : UCHAR {
  kGlobalUsagePage = 0x0,
  kGlobalLogicalMinimum = 0x1,
  kGlobalLogicalMaximum = 0x2,
  kGlobalPhysicalMinimum = 0x3,
  kGlobalPhysicalMaximum = 0x4,
  kGlobalUnitExponent = 0x5,
  kGlobalUnit = 0x6,
  kGlobalReportSize = 0x7,
  kGlobalReportId = 0x8,
  kGlobalReportCount = 0x9,
  kGlobalPush = 0xA,
  kGlobalPop = 0xB,
};

enum ELocalTag : UCHAR {
  kLocalUsage = 0x0,
  kLocalUsageMinimum = 0x1,
  kLocalUsageMaximum = 0x2,
  kLocalDesignatorIndex = 0x3,
  kLocalDesignatorMinimum = 0x4,
  kLocalDesignatorMaximum = 0x5,
  kLocalStringIndex = 0x7,
  kLocalStringMinimum = 0x8,
  kLocalStringMaximum = 0x9,
  kLocalDelimiter = 0xA,
};

// Clamps instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464.
USHORT SaturateUshort(ULONG value) { return static_cast<USHORT>(std::min<ULONG>(value, 0xFFFF)); }

}  // namespace

// Parses one descriptor into a private result; the caller hands it out only on success.
class CReportDescriptorParser {
 public:
  CReportDescriptorParser(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  EHidParseResult Parse(CReportDescriptorInfo* result, size_t* errorOffset);

 private:
  // Values that persist from one main item to the next until changed. Push and Pop copy the struct
  // whole, so a value added here is saved and restored with the rest.
  struct CGlobalState {
    ULONG UsagePage = 0;
    LONG LogicalMinimum = 0;
    LONG LogicalMaximum = 0;
    LONG PhysicalMinimum = 0;
    LONG PhysicalMaximum = 0;
    LONG UnitExponent = 0;
    ULONG Unit = 0;
    ULONG ReportSize = 0;
    ULONG ReportCount = 0;
    UCHAR ReportId = 0;
  };

  // A usage as declared. A 4-byte usage carries its page. A shorter one takes the page in effect
  // at the main item, unless a Usage Page item came before it in the same local scope: then it
  // keeps the page it was declared under (so "usage, page" and "page A, usages, page B, usages"
  // both resolve as devices mean them).
  struct CDeclaredUsage {
    USHORT Usage = 0;
    USHORT Page = 0;
    bool PageKnown = false;
  };

  // A single usage is stored with Min equal to Max, so later code can treat it as a range of one.
  // IsRange keeps the two forms apart for the caller.
  struct CDeclaredEntry {
    CDeclaredUsage Min;
    CDeclaredUsage Max;
    bool IsRange = false;
  };

  // State gathered since the last main item. OnMainItem replaces it as a whole, which also forgets
  // half-built ranges and the page flag.
  struct CLocalState {
    std::vector<CDeclaredEntry> Entries;
    CDeclaredUsage RangeMin;
    CDeclaredUsage RangeMax;
    bool HasRangeMin = false;
    bool HasRangeMax = false;
    bool PageItemSeen = false;
    bool DelimiterOpen = false;
    bool DelimiterTaken = false;  // the open set already gave its (first) usage
  };

  EHidParseResult ParseItems();
  EHidParseResult OnMainItem(UCHAR tag, ULONG value);
  EHidParseResult OnGlobalItem(UCHAR tag, ULONG value, LONG signedValue);
  EHidParseResult OnLocalItem(UCHAR tag, ULONG value, size_t dataSize);
  EHidParseResult OnCollection(ULONG value);
  EHidParseResult OnEndCollection();
  EHidParseResult OnReportItem(EHidReportKind kind, ULONG flags);
  EHidParseResult AddEntry(const CDeclaredEntry& entry);
  EHidParseResult ResolveUsages(std::vector<CHidUsage>* usages) const;
  CDeclaredUsage Declare(ULONG value, size_t dataSize) const;
  USHORT ResolvePage(const CDeclaredUsage& usage) const;
  void Finish(CReportDescriptorInfo* result);

  const uint8_t* m_data;
  size_t m_size;
  // Start of the item being parsed, reported to the caller as the error offset.
  size_t m_itemOffset = 0;

  CGlobalState m_global;
  std::array<CGlobalState, kMaxPushDepth> m_pushed{};
  size_t m_pushDepth = 0;
  CLocalState m_local;

  std::vector<CHidTopLevelCollection> m_collections;
  // Indices into the LinkCollections of the current top-level collection, not into m_collections.
  // Entry 0 is that collection's root node.
  std::array<USHORT, kMaxCollections> m_openNodes{};  // link node indices of open collections
  size_t m_openDepth = 0;
  // Counts every collection opened, nested or not, and does not go down when one closes.
  size_t m_collectionItems = 0;

  // Report bits per kind and id across the whole descriptor, and the top-level collection that
  // owns each id (-1: not used yet).
  std::array<std::array<ULONG, 256>, kHidReportKindCount> m_reportBits{};
  std::array<std::array<bool, 256>, kHidReportKindCount> m_reportSeen{};
  std::array<SHORT, 256> m_idOwner{};
  bool m_sawReportWithId = false;
  bool m_sawReportWithoutId = false;

  // Caps counts, kept wide and saturated into HIDP_CAPS widths at the end.
  struct CWideCaps {
    ULONG ButtonCaps = 0;
    ULONG ValueCaps = 0;
    ULONG DataIndices = 0;
  };
  // Runs parallel to m_collections: OnCollection appends to both together, and Finish reads both
  // with the same index.
  std::vector<std::array<CWideCaps, kHidReportKindCount>> m_caps;
};

EHidParseResult CReportDescriptorParser::Parse(CReportDescriptorInfo* result, size_t* errorOffset) {
  // Value-initialisation leaves zeros, and 0 is a real collection index. Without this fill every
  // id would appear to belong to the first collection.
  m_idOwner.fill(-1);
  EHidParseResult status = ParseItems();
  if (status == EHidParseResult::Ok) {
    // The checks below concern the descriptor as a whole, so their errors are reported at its end
    // and not at the last item.
    m_itemOffset = m_size;
    if (m_openDepth != 0) {
      status = EHidParseResult::UnbalancedCollection;
    } else if (m_pushDepth != 0) {
      status = EHidParseResult::PushWithoutPop;
    } else if (m_collections.empty()) {
      status = EHidParseResult::NoCollection;
    }
  }
  if (status != EHidParseResult::Ok) {
    if (errorOffset) *errorOffset = m_itemOffset;
    return status;
  }
  // The result is touched only here, after all checks have passed.
  Finish(result);
  return EHidParseResult::Ok;
}

EHidParseResult CReportDescriptorParser::ParseItems() {
  size_t pos = 0;
  while (pos < m_size) {
    m_itemOffset = pos;
    const UCHAR prefix = m_data[pos++];
    // This test must come before the short-item decoding, where 0xFE would read as reserved type 3
    // and be refused as unknown.
    if (prefix == kLongItemPrefix) {
      // Long item: prefix, data size, tag, data. No long item tags are defined; skip it whole.
      if (m_size - pos < 2) return EHidParseResult::Truncated;
      const size_t dataSize = m_data[pos];
      pos += 2;
      if (m_size - pos < dataSize) return EHidParseResult::Truncated;
      pos += dataSize;
      continue;
    }
    const size_t sizeCode = prefix & 0x3;
    // Two bits encode four sizes: codes 0, 1 and 2 mean that many bytes, code 3 means 4. Prefix
    // 0x26, for example, gives 2 data bytes, type 1 and tag 2, a Logical Maximum.
    const size_t dataSize = sizeCode == 3 ? 4 : sizeCode;
    const UCHAR type = (prefix >> 2) & 0x3;
    const UCHAR tag = prefix >> 4;
    // Comparing with the bytes left cannot overflow, because pos never passes m_size.
    if (m_size - pos < dataSize) return EHidParseResult::Truncated;
    ULONG value = 0;
    // Data is little-endian, and an item without data has value 0.
    for (size_t i = 0; i < dataSize; ++i) value |= static_cast<ULONG>(m_data[pos + i]) << (8 * i);
    pos += dataSize;
    LONG signedValue = 0;
    // The sign comes from the item's own width. Logical Maximum with the single byte FF is -1,
    // while the two bytes FF 00 give 255.
    switch (dataSize) {
      case 1: signedValue = static_cast<int8_t>(value); break;
      case 2: signedValue = static_cast<int16_t>(value); break;
      case 4: signedValue = static_cast<LONG>(value); break;
      default: break;
    }

    EHidParseResult status = EHidParseResult::Ok;
    switch (type) {
      case kItemMain: status = OnMainItem(tag, value); break;
      case kItemGlobal: status = OnGlobalItem(tag, value, signedValue); break;
      case kItemLocal: status = OnLocalItem(tag, value, dataSize); break;
      default: status = EHidParseResult::UnknownItem; break;
    }
    if (status != EHidParseResult::Ok) return status;
  }
  return EHidParseResult::Ok;
}

EHidParseResult CReportDescriptorParser::OnMainItem(UCHAR tag, ULONG value) {
  // Unknown tags are refused before the local state is looked at, so they report UnknownItem even
  // when a usage range is also incomplete.
  if (tag != kMainInput && tag != kMainOutput && tag != kMainFeature && tag != kMainCollection &&
      tag != kMainEndCollection) {
    return EHidParseResult::UnknownItem;
  }
  if (m_local.DelimiterOpen) return EHidParseResult::DelimiterInvalid;
  // A completed pair clears both flags, so a difference here means a minimum or maximum whose
  // partner did not arrive before the main item.
  if (m_local.HasRangeMin != m_local.HasRangeMax) return EHidParseResult::UsageRangeInvalid;

  EHidParseResult status = EHidParseResult::Ok;
  switch (tag) {
    case kMainInput: status = OnReportItem(EHidReportKind::Input, value); break;
    case kMainOutput: status = OnReportItem(EHidReportKind::Output, value); break;
    case kMainFeature: status = OnReportItem(EHidReportKind::Feature, value); break;
    case kMainCollection: status = OnCollection(value); break;
    default: status = OnEndCollection(); break;
  }
  // Local items apply to the one main item that follows them.
  m_local = CLocalState();
  return status;
}

EHidParseResult CReportDescriptorParser::OnCollection(ULONG value) {
  // The limit covers the whole descriptor, which also bounds the nesting depth and so the
  // m_openNodes stack.
  if (m_collectionItems >= kMaxCollections) return EHidParseResult::TooManyCollections;
  if (value > 0xFF) return EHidParseResult::ValueOutOfRange;
  std::vector<CHidUsage> usages;
  EHidParseResult status = ResolveUsages(&usages);
  if (status != EHidParseResult::Ok) return status;

  CHidLinkCollection node;
  node.CollectionType = static_cast<UCHAR>(value);
  // A collection has one usage, so the first declared one names it, or the low end if that is a
  // range. The others are still validated by ResolveUsages but then dropped. With no usage, only
  // the current page is recorded.
  if (usages.empty()) {
    node.UsagePage = static_cast<USHORT>(m_global.UsagePage);
  } else {
    node.UsagePage = usages.front().UsagePage;
    node.Usage = usages.front().UsageMin;
  }
  ++m_collectionItems;

  // With nothing open, this starts a new top-level collection. Its own node becomes link
  // collection 0, so fields placed directly in it have a node to refer to.
  if (m_openDepth == 0) {
    CHidTopLevelCollection top;
    top.UsagePage = node.UsagePage;
    top.Usage = node.Usage;
    top.CollectionType = node.CollectionType;
    top.LinkCollections.push_back(node);
    m_collections.push_back(std::move(top));
    m_caps.emplace_back();
    m_openNodes[m_openDepth++] = 0;
    return EHidParseResult::Ok;
  }
  CHidTopLevelCollection& top = m_collections.back();
  const USHORT parent = m_openNodes[m_openDepth - 1];
  node.Parent = parent;
  node.Depth = static_cast<USHORT>(m_openDepth);
  // The parent is reached by index, since the push_back that follows may move the nodes in memory.
  top.LinkCollections[parent].NumberOfChildren++;
  top.LinkCollections.push_back(node);
  // m_openDepth < m_collectionItems <= kMaxCollections, so the stack has room.
  m_openNodes[m_openDepth++] = static_cast<USHORT>(top.LinkCollections.size() - 1);
  return EHidParseResult::Ok;
}

EHidParseResult CReportDescriptorParser::OnEndCollection() {
  // Only the stack shrinks. The closed collection stays in m_collections, and it remains the last
  // one until another top-level collection opens.
  if (m_openDepth == 0) return EHidParseResult::EndCollectionWithoutCollection;
  --m_openDepth;
  return EHidParseResult::Ok;
}

EHidParseResult CReportDescriptorParser::OnReportItem(EHidReportKind kind, ULONG flags) {
  if (m_openDepth == 0) return EHidParseResult::MainItemOutsideCollection;
  const ULONG size = m_global.ReportSize;
  const ULONG count = m_global.ReportCount;
  // Each factor is checked alone as well as the product, so an oversized Report Size is refused
  // even when Report Count is 0.
  if (size > kMaxReportBits || count > kMaxReportBits) return EHidParseResult::ReportTooLong;
  const uint64_t bits = static_cast<uint64_t>(size) * count;
  if (bits > kMaxReportBits) return EHidParseResult::ReportTooLong;
  // Returning this early means an empty item neither claims its report id nor counts as a report
  // with or without ids. Its usages are discarded unresolved.
  if (bits == 0) return EHidParseResult::Ok;  // declares nothing

  const UCHAR id = m_global.ReportId;
  if (id != 0) {
    m_sawReportWithId = true;
  } else {
    m_sawReportWithoutId = true;
  }
  // Either every non-empty report item has an id or none does. The flags cover all kinds, so an
  // Input without an id followed by a Feature with id 2 fails.
  if (m_sawReportWithId && m_sawReportWithoutId) return EHidParseResult::MixedReportIds;

  const SHORT topIndex = static_cast<SHORT>(m_collections.size() - 1);
  // An id belongs to one top-level collection across Input, Output and Feature alike, which lets a
  // report be routed by id alone. Without ids everything shares id 0, so two top-level collections
  // that both declare fields are refused as well.
  if (m_idOwner[id] == -1) {
    m_idOwner[id] = topIndex;
  } else if (m_idOwner[id] != topIndex) {
    return EHidParseResult::ReportIdReused;
  }

  const size_t k = static_cast<size_t>(kind);
  // Each kind and id has its own running length, so fields of one report may be declared in
  // several places. Eight 1-bit fields followed by two 8-bit fields get offsets 0 and 8 and leave
  // the total at 24.
  ULONG& reportBits = m_reportBits[k][id];
  if (reportBits + bits > kMaxReportBits) return EHidParseResult::ReportTooLong;

  CHidField field;
  field.Kind = kind;
  field.ReportId = id;
  field.LinkCollection = m_openNodes[m_openDepth - 1];
  // The offset counts data bits only; the id byte in front of the report is not included.
  field.BitOffset = reportBits;
  field.ReportSize = size;
  field.ReportCount = count;
  field.Flags = flags;
  // The page in effect at the item itself. A usage in Usages may carry a different one.
  field.UsagePage = static_cast<USHORT>(m_global.UsagePage);
  field.LogicalMinimum = m_global.LogicalMinimum;
  field.LogicalMaximum = m_global.LogicalMaximum;
  field.PhysicalMinimum = m_global.PhysicalMinimum;
  field.PhysicalMaximum = m_global.PhysicalMaximum;
  field.Unit = m_global.Unit;
  field.UnitExponent = m_global.UnitExponent;
  EHidParseResult status = ResolveUsages(&field.Usages);
  if (status != EHidParseResult::Ok) return status;

  // Constant fields advance the length too, because padding shifts whatever follows it.
  reportBits += static_cast<ULONG>(bits);
  m_reportSeen[k][id] = true;

  // Caps: constant fields (padding) give none. Otherwise one cap per usage or usage range (one
  // cap when the item names no usage), and one data index per usage it covers.
  if (!field.IsConstant()) {
    // The last caps entry belongs to the open collection, as m_caps and m_collections grow
    // together.
    CWideCaps& caps = m_caps.back()[k];
    const ULONG entries = field.Usages.empty() ? 1 : static_cast<ULONG>(field.Usages.size());
    // A button item with the range 1 to 3 adds one button cap and three data indices; an item
    // without usages adds one of each.
    ULONG indices = field.Usages.empty() ? 1 : 0;
    for (const CHidUsage& usage : field.Usages) {
      indices += static_cast<ULONG>(usage.UsageMax - usage.UsageMin) + 1;  // <= 1024 * 65536
    }
    (field.IsButton() ? caps.ButtonCaps : caps.ValueCaps) += entries;
    // The clamp keeps the running sum within 32 bits: at most 0x7FFFFFFF plus 2^26 is added up
    // before the next clamp.
    caps.DataIndices = std::min<ULONG>(caps.DataIndices + indices, 0x7FFFFFFF);
  }
  m_collections.back().Fields.push_back(std::move(field));
  return EHidParseResult::Ok;
}

EHidParseResult CReportDescriptorParser::OnGlobalItem(UCHAR tag, ULONG value, LONG signedValue) {
  switch (tag) {
    case kGlobalUsagePage:
      if (value > 0xFFFF) return EHidParseResult::ValueOutOfRange;
      m_global.UsagePage = value;
      // A global item that also marks the local state: short usages declared from here to the next
      // main item are tied to this page by Declare.
      m_local.PageItemSeen = true;
      break;
    case kGlobalLogicalMinimum: m_global.LogicalMinimum = signedValue; break;
    case kGlobalLogicalMaximum: m_global.LogicalMaximum = signedValue; break;
    case kGlobalPhysicalMinimum: m_global.PhysicalMinimum = signedValue; break;
    case kGlobalPhysicalMaximum: m_global.PhysicalMaximum = signedValue; break;
    case kGlobalUnitExponent: m_global.UnitExponent = signedValue; break;
    case kGlobalUnit: m_global.Unit = value; break;
    case kGlobalReportSize: m_global.ReportSize = value; break;
    case kGlobalReportCount: m_global.ReportCount = value; break;
    case kGlobalReportId:
      // Zero is refused because the parser uses id 0 to mean that no Report Id item is in effect.
      if (value == 0) return EHidParseResult::ReportIdZero;
      if (value > kMaxReportId) return EHidParseResult::ReportIdOutOfRange;
      m_global.ReportId = static_cast<UCHAR>(value);
      break;
    case kGlobalPush:
      if (m_pushDepth >= kMaxPushDepth) return EHidParseResult::PushStackOverflow;
      // Push saves a copy and leaves the current values in force, so the items after it change
      // only what they name.
      m_pushed[m_pushDepth++] = m_global;
      break;
    case kGlobalPop:
      if (m_pushDepth == 0) return EHidParseResult::PopWithoutPush;
      // Pop brings back every global value, the report id and usage page included. Local items
      // already declared are left alone.
      m_global = m_pushed[--m_pushDepth];
      break;
    default:
      return EHidParseResult::UnknownItem;
  }
  return EHidParseResult::Ok;
}

EHidParseResult CReportDescriptorParser::OnLocalItem(UCHAR tag, ULONG value, size_t dataSize) {
  // Inside a delimiter set only the first usage counts; the others are alternatives for it.
  const bool ignoreUsage = m_local.DelimiterOpen && m_local.DelimiterTaken;
  switch (tag) {
    case kLocalUsage:
      if (ignoreUsage) break;
      // Outside a delimiter set this stays false, so ordinary usages are all kept.
      m_local.DelimiterTaken = m_local.DelimiterOpen;
      return AddEntry({Declare(value, dataSize), Declare(value, dataSize), false});
    case kLocalUsageMinimum:
    case kLocalUsageMaximum:
      if (ignoreUsage) break;
      if (tag == kLocalUsageMinimum) {
        m_local.RangeMin = Declare(value, dataSize);
        m_local.HasRangeMin = true;
      } else {
        m_local.RangeMax = Declare(value, dataSize);
        m_local.HasRangeMax = true;
      }
      // Minimum and maximum may arrive in either order; the second of them completes the range.
      if (m_local.HasRangeMin && m_local.HasRangeMax) {
        // Clearing the flags lets another range follow for the same main item and satisfies the
        // pairing check in OnMainItem.
        m_local.HasRangeMin = m_local.HasRangeMax = false;
        m_local.DelimiterTaken = m_local.DelimiterOpen;
        return AddEntry({m_local.RangeMin, m_local.RangeMax, true});
      }
      break;
    case kLocalDesignatorIndex:
    case kLocalDesignatorMinimum:
    case kLocalDesignatorMaximum:
    case kLocalStringIndex:
    case kLocalStringMinimum:
    case kLocalStringMaximum:
      break;  // physical descriptors and strings are not used by the class driver
    case kLocalDelimiter:
      // Sets do not nest: opening twice, closing when none is open, or a value other than 0 or 1
      // is an error.
      if (value == 1 && !m_local.DelimiterOpen) {
        m_local.DelimiterOpen = true;
        m_local.DelimiterTaken = false;
      } else if (value == 0 && m_local.DelimiterOpen) {
        m_local.DelimiterOpen = false;
      } else {
        return EHidParseResult::DelimiterInvalid;
      }
      break;
    default:
      return EHidParseResult::UnknownItem;
  }
  return EHidParseResult::Ok;
}

EHidParseResult CReportDescriptorParser::AddEntry(const CDeclaredEntry& entry) {
  // A range takes one entry however many usages it spans. The count starts again after each main
  // item.
  if (m_local.Entries.size() >= kMaxUsagesPerMainItem) return EHidParseResult::TooManyUsages;
  m_local.Entries.push_back(entry);
  return EHidParseResult::Ok;
}

CReportDescriptorParser::CDeclaredUsage CReportDescriptorParser::Declare(ULONG value,
                                                                         size_t dataSize) const {
  CDeclaredUsage usage;
  usage.Usage = static_cast<USHORT>(value & 0xFFFF);
  // In the 4-byte form the high half is the page: 0x00010006 is page 1, usage 6, whatever page is
  // current.
  if (dataSize == 4) {
    usage.Page = static_cast<USHORT>(value >> 16);
    usage.PageKnown = true;
  } else if (m_local.PageItemSeen) {
    usage.Page = static_cast<USHORT>(m_global.UsagePage);
    usage.PageKnown = true;
  }
  return usage;
}

USHORT CReportDescriptorParser::ResolvePage(const CDeclaredUsage& usage) const {
  // Called while the main item is handled, so an open page takes the one in effect then. Usage
  // 0x30 followed by Usage Page 9 and an Input resolves to page 9, provided no page item preceded
  // the usage in that scope.
  return usage.PageKnown ? usage.Page : static_cast<USHORT>(m_global.UsagePage);
}

// Keeps the declared order. On failure the vector may be partly filled, and both callers abandon
// the parse.
EHidParseResult CReportDescriptorParser::ResolveUsages(std::vector<CHidUsage>* usages) const {
  usages->reserve(m_local.Entries.size());
  for (const CDeclaredEntry& entry : m_local.Entries) {
    CHidUsage usage;
    usage.UsagePage = ResolvePage(entry.Min);
    usage.UsageMin = entry.Min.Usage;
    usage.UsageMax = entry.Max.Usage;
    usage.IsRange = entry.IsRange;
    // Both ends must resolve to the same page, and the minimum may equal the maximum but not
    // exceed it. OnReportItem relies on this when it subtracts the two without a check.
    if (entry.IsRange &&
        (ResolvePage(entry.Max) != usage.UsagePage || usage.UsageMin > usage.UsageMax)) {
      return EHidParseResult::UsageRangeInvalid;
    }
    usages->push_back(usage);
  }
  return EHidParseResult::Ok;
}

// Runs once per parser, since it moves the collections out at the end.
void CReportDescriptorParser::Finish(CReportDescriptorInfo* result) {
  result->Clear();
  result->ReportIdsUsed = m_sawReportWithId;
  for (size_t t = 0; t < m_collections.size(); ++t) {
    CHidTopLevelCollection& top = m_collections[t];
    for (size_t k = 0; k < kHidReportKindCount; ++k) {
      // Stays 0 when the collection has no report of this kind, so a length of 0 means that the
      // kind is absent.
      USHORT longest = 0;
      for (size_t id = 0; id < 256; ++id) {
        // The bit tables cover the whole descriptor, so the owner decides which ids belong to this
        // collection. Going through ids in order also leaves each report list sorted by id.
        if (!m_reportSeen[k][id] || m_idOwner[id] != static_cast<SHORT>(t)) continue;
        CHidReport report;
        report.ReportId = static_cast<UCHAR>(id);
        report.BitLength = m_reportBits[k][id];
        // Bits are rounded up to whole bytes, then one byte is added for the report id, even when
        // the device uses no ids. 12 bits give 3 bytes and 24 bits give 4.
        report.ByteLength = static_cast<USHORT>((report.BitLength + 7) / 8 + 1);
        longest = std::max(longest, report.ByteLength);
        top.Reports[k].push_back(report);
        // Only input reports are routed by id. Ids used solely for Output or Feature do not enter
        // the table.
        if (k == static_cast<size_t>(EHidReportKind::Input)) {
          result->m_inputRoute[id] = static_cast<SHORT>(t);
        }
      }
      top.Caps[k].NumberButtonCaps = SaturateUshort(m_caps[t][k].ButtonCaps);
      top.Caps[k].NumberValueCaps = SaturateUshort(m_caps[t][k].ValueCaps);
      top.Caps[k].NumberDataIndices = SaturateUshort(m_caps[t][k].DataIndices);
      switch (static_cast<EHidReportKind>(k)) {
        case EHidReportKind::Input: top.InputReportByteLength = longest; break;
        case EHidReportKind::Output: top.OutputReportByteLength = longest; break;
        case EHidReportKind::Feature: top.FeatureReportByteLength = longest; break;
      }
    }
  }
  // Must come last, because the loop above fills in the collections through references into
  // m_collections.
  result->Collections = std::move(m_collections);
}

// Gives the longest report of the kind with its id byte, not the length of a particular report;
// FindReport gives access to that.
USHORT CHidTopLevelCollection::ReportByteLength(EHidReportKind kind) const {
  switch (kind) {
    case EHidReportKind::Input: return InputReportByteLength;
    case EHidReportKind::Output: return OutputReportByteLength;
    case EHidReportKind::Feature: return FeatureReportByteLength;
  }
  return 0;
}

// For a device without report ids the id to look up is 0. The returned pointer refers into Reports
// and holds only while that list is unchanged; null means this collection has no such report.
const CHidReport* CHidTopLevelCollection::FindReport(EHidReportKind kind, UCHAR reportId) const {
  for (const CHidReport& report : Reports[static_cast<size_t>(kind)]) {
    if (report.ReportId == reportId) return &report;
  }
  return nullptr;
}

void CReportDescriptorInfo::Clear() {
  Collections.clear();
  ReportIdsUsed = false;
  m_inputRoute = MakeEmptyRoute();
}

EHidParseResult ParseReportDescriptor(const uint8_t* data, size_t size, CReportDescriptorInfo* info,
                                      size_t* errorOffset) {
  // Set first, so that errors found before parsing begins report offset 0. A successful parse
  // leaves it at 0 too.
  if (errorOffset) *errorOffset = 0;
  // A null pointer with size 0 passes this test and is reported as EmptyDescriptor instead.
  if (!info || (!data && size != 0)) return EHidParseResult::InvalidParameter;
  // Clearing before the size checks means a refused descriptor does not leave the collections of
  // an earlier parse behind.
  info->Clear();
  if (size == 0) return EHidParseResult::EmptyDescriptor;
  if (size > kMaxDescriptorLength) return EHidParseResult::DescriptorTooLong;
  CReportDescriptorParser parser(data, size);
  return parser.Parse(info, errorOffset);
}

// Returns string literals, so the caller need not free or copy them. The switch has no default; a
// value outside the enumeration falls through to "Unknown".
const char* HidParseResultName(EHidParseResult result) {
  switch (result) {
    case EHidParseResult::Ok: return "Ok";
    case EHidParseResult::InvalidParameter: return "InvalidParameter";
    case EHidParseResult::EmptyDescriptor: return "EmptyDescriptor";
    case EHidParseResult::DescriptorTooLong: return "DescriptorTooLong";
    case EHidParseResult::Truncated: return "Truncated";
    case EHidParseResult::UnknownItem: return "UnknownItem";
    case EHidParseResult::ValueOutOfRange: return "ValueOutOfRange";
    case EHidParseResult::NoCollection: return "NoCollection";
    case EHidParseResult::UnbalancedCollection: return "UnbalancedCollection";
    case EHidParseResult::EndCollectionWithoutCollection: return "EndCollectionWithoutCollection";
    case EHidParseResult::MainItemOutsideCollection: return "MainItemOutsideCollection";
    case EHidParseResult::TooManyCollections: return "TooManyCollections";
    case EHidParseResult::TooManyUsages: return "TooManyUsages";
    case EHidParseResult::UsageRangeInvalid: return "UsageRangeInvalid";
    case EHidParseResult::DelimiterInvalid: return "DelimiterInvalid";
    case EHidParseResult::PushStackOverflow: return "PushStackOverflow";
    case EHidParseResult::PopWithoutPush: return "PopWithoutPush";
    case EHidParseResult::PushWithoutPop: return "PushWithoutPop";
    case EHidParseResult::ReportIdZero: return "ReportIdZero";
    case EHidParseResult::ReportIdOutOfRange: return "ReportIdOutOfRange";
    case EHidParseResult::MixedReportIds: return "MixedReportIds";
    case EHidParseResult::ReportIdReused: return "ReportIdReused";
    case EHidParseResult::ReportTooLong: return "ReportTooLong";
  }
  return "Unknown";
}

}  // namespace platform::hid
