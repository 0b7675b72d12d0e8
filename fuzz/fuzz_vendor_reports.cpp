// Fuzz target: the reader thread's sorting of vendor input reports (raw points, replies, and the
// multi-report texts it rebuilds) over arbitrary report sequences. The first byte picks how much
// of each 64-byte report counts as read; every delivered packet must stay within 64 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "touchcore/HidTouch.h"

namespace {
struct CCheckingSink : CReplyAssembler::CSink {
  void Touch(const BYTE* pReport, DWORD dwCount) override {
    if (!pReport || dwCount > VENDOR_REPORT_LENGTH) std::abort();
  }
  void Reply(BYTE, const BYTE* pPacket, DWORD dwLength) override {
    if (!pPacket || dwLength > VENDOR_REPORT_LENGTH) std::abort();
    volatile BYTE last = pPacket[dwLength - 1];  // the whole packet is readable
    (void)last;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const DWORD count = 4 + data[0] % 61;  // what the reader reads: 4..64 bytes
  ++data;
  --size;
  CReplyAssembler assembler;
  CCheckingSink sink;
  while (size > 0) {
    BYTE report[VENDOR_REPORT_LENGTH] = {};
    const size_t n = size < count ? size : count;
    std::memcpy(report, data, n);
    assembler.Feed(report, static_cast<DWORD>(n), sink);
    data += n;
    size -= n;
  }
  return 0;
}
