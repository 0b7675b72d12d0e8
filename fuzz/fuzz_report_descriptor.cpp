// Fuzz target: HID report descriptors. Parses arbitrary bytes and checks that whatever is
// accepted is consistent: lengths agree with the report tables, fields lie inside their
// reports, ids and indices are bounded, and routing matches the input reports. A refused
// descriptor must leave no result behind.
#include <cstdio>
#include <cstdlib>

#include "platform/hidclass/ReportDescriptor.h"

using namespace platform::hid;

namespace {

// Aborting is what makes the fuzzer keep the input as a crash; the printed text tells which
// invariant failed.
void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "report descriptor invariant broken: %s\n", what);
    std::abort();
  }
}

// Checks one collection from the inside: its link nodes first, then its reports for each kind,
// then its fields, which refer back to both. The index is needed to compare the collection with
// the routing kept in info.
void CheckCollection(const CReportDescriptorInfo& info, size_t index) {
  const CHidTopLevelCollection& top = info.Collections[index];
  Check(!top.LinkCollections.empty(), "a collection has itself as link node 0");
  Check(top.LinkCollections.size() <= kMaxCollections, "link nodes bounded");
  Check(top.UsagePage == top.LinkCollections[0].UsagePage &&
            top.Usage == top.LinkCollections[0].Usage,
        "node 0 is the collection");
  // Since a parent's index is lower than its child's, following Parent upwards from any node must
  // end at node 0 and cannot loop.
  for (size_t n = 1; n < top.LinkCollections.size(); ++n) {
    Check(top.LinkCollections[n].Parent < n, "a parent comes before its children");
    Check(top.LinkCollections[n].Depth >= 1, "only node 0 is at depth 0");
  }

  for (size_t k = 0; k < kHidReportKindCount; ++k) {
    const EHidReportKind kind = static_cast<EHidReportKind>(k);
    USHORT longest = 0;
    // Starts below 0 so that id 0, used when the descriptor has no report ids, passes the strict
    // comparison once; a second report with the same id fails it.
    int lastId = -1;
    for (const CHidReport& report : top.Reports[k]) {
      Check(report.ReportId > lastId, "reports sorted by id, no duplicates");
      lastId = report.ReportId;
      Check(info.ReportIdsUsed ? report.ReportId >= 1 : report.ReportId == 0, "id matches mode");
      Check(report.BitLength > 0 && report.BitLength <= kMaxReportDataBytes * 8, "bits bounded");
      // For example, 12 bits of data take (12 + 7) / 8 = 2 bytes, and the id byte makes 3. The id
      // byte is counted even when the descriptor uses no ids.
      Check(report.ByteLength == (report.BitLength + 7) / 8 + 1, "byte length rounds up + id");
      if (report.ByteLength > longest) longest = report.ByteLength;
      if (kind == EHidReportKind::Input) {
        Check(info.CollectionForInputReport(report.ReportId) == static_cast<int>(index),
              "input report routed to its collection");
      }
    }
    // With no report of this kind, longest is still 0, so the collection must give 0 as well.
    Check(top.ReportByteLength(kind) == longest, "collection length is the longest report");
  }

  for (const CHidField& field : top.Fields) {
    Check(field.LinkCollection < top.LinkCollections.size(), "field link node bounded");
    Check(field.Usages.size() <= kMaxUsagesPerMainItem, "usages bounded");
    const CHidReport* report = top.FindReport(field.Kind, field.ReportId);
    Check(report != nullptr, "a field's report exists in its collection");
    // Computed in 64 bits so that a large size times count cannot wrap round and look small. A
    // field at bit 8 with 3 items of 4 bits ends at 20, so its report needs at least 20 bits.
    const uint64_t end = uint64_t(field.BitOffset) + uint64_t(field.ReportSize) * field.ReportCount;
    Check(field.BitLength() > 0 && end <= report->BitLength, "field inside its report");
    for (const CHidUsage& usage : field.Usages) {
      Check(usage.UsageMin <= usage.UsageMax, "usage ranges ordered");
      Check(usage.IsRange || usage.UsageMin == usage.UsageMax, "single usage is min == max");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CReportDescriptorInfo info;
  size_t offset = 0;
  const EHidParseResult result = ParseReportDescriptor(data, size, &info, &offset);
  Check(HidParseResultName(result) != nullptr, "every result has a name");
  if (result != EHidParseResult::Ok) {
    Check(info.Collections.empty() && !info.ReportIdsUsed, "no partial result on error");
    Check(offset <= size, "error offset inside the descriptor");
    for (int id = 0; id < 256; ++id) Check(info.CollectionForInputReport(UCHAR(id)) == -1, "no route");
    return 0;
  }
  Check(!info.Collections.empty() && info.Collections.size() <= kMaxCollections, "collections");
  for (size_t i = 0; i < info.Collections.size(); ++i) CheckCollection(info, i);
  // The reverse of the routing check in CheckCollection: there each input report has a route, here
  // each route has an input report. The range check must come first, because route then indexes
  // Collections.
  for (int id = 0; id < 256; ++id) {
    const int route = info.CollectionForInputReport(UCHAR(id));
    Check(route >= -1 && route < static_cast<int>(info.Collections.size()), "route bounded");
    if (route >= 0) {
      Check(info.Collections[route].FindReport(EHidReportKind::Input, UCHAR(id)) != nullptr,
            "route points at a collection with that input report");
    }
  }
  // A report id belongs to one collection only.
  for (int id = 0; id < 256; ++id) {
    int owners = 0;
    for (const CHidTopLevelCollection& top : info.Collections) {
      bool owns = false;
      // An id shared by several kinds within one collection counts once; the same id in two
      // collections gives 2 and fails.
      for (size_t k = 0; k < kHidReportKindCount; ++k) {
        owns = owns || top.FindReport(static_cast<EHidReportKind>(k), UCHAR(id)) != nullptr;
      }
      owners += owns ? 1 : 0;
    }
    Check(owners <= 1, "report id owned by one collection");
  }
  // Parsing is deterministic.
  CReportDescriptorInfo again;
  Check(ParseReportDescriptor(data, size, &again) == EHidParseResult::Ok &&
            again.Collections.size() == info.Collections.size(),
        "same bytes, same result");
  return 0;
}
