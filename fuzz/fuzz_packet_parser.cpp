// Arbitrary transfers into the pen's packet parser, and through it into the transform and report
// building, with every combination of gates and report settings.
//
// Input: bytes 0-7 choose the state:
//   0: bit 0 calibration block loaded, 1 loopback answered, 2 boot loader, 3 touch disabled,
//      4 raw mode, 5 suspend switch, 6 pressure reports, 7 active pen supported
//   1: report id (one of 1, 2, 3, 4, 5, 6, 0x18, 0x1A by the low 3 bits), bit 3 emulation mode
//      from bits 4-6 (0, 3, 4, 5, 7), bit 7 automatic right button
//   2: hybrid mode (0-3), bits 2-4 device flags, bit 5 tap switch, bit 6 constant touch
//   3: hybrid maximum contact count (any value)
//   4: product id (0x0001, 0xC000, 0xC002, 0xC300 by the low 2 bits), bits 2-3 pen shift bits
//   5: maximum pen count (low 4 bits), pen maxima (high 4 bits)
//   6: pending command count
//   7: unused
// The rest is a sequence of transfers [length][length bytes]; a length past the end takes what
// is left, so transfers of any length up to 255 are tried (longer ones when the byte is 255 and
// the rest is long: the remainder is handed over whole).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driver/framework/Device.h"
#include "driver/framework/DriverGlobals.h"
#include "driver/framework/PenCore.h"

namespace {

CDriverGlobals g_FuzzGlobals(0x7A7A7546, u"PenParserFuzz");  // "FuzZ"

class CFuzzPen : public CDevice, public CPenCore {
 public:
  CFuzzPen() : CDevice(g_FuzzGlobals, nullptr, nullptr), CPenCore(*this, g_FuzzGlobals) {}
  NTSTATUS SendDataOut(PVOID, ULONG) override { return STATUS_SUCCESS; }
  USHORT ProductId() const override { return m_Pid; }
  USHORT m_Pid = 1;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

void Configure(CFuzzPen& pen, const uint8_t* s) {
  pen.m_bEEPROMOk = s[0] & 1;
  pen.bGetLoopBackFlag = (s[0] >> 1) & 1;
  pen.m_bIsBootLoader = (s[0] >> 2) & 1;
  pen.m_TouchDisable = (s[0] >> 3) & 1;
  pen.m_OptionMode = (s[0] & 0x10) ? HID_RAW : HID_CALED;
  pen.m_VIL2KIssueSolution = (s[0] >> 5) & 1;
  pen.m_bPressureReport = (s[0] >> 6) & 1;
  pen.m_ucFunctionSupport = (s[0] & 0x80) ? 0x22 : 0;
  static const ULONG ids[] = {1, 2, 3, 4, 5, 6, 0x18, 0x1A};
  pen.m_ActiveReportID = ids[s[1] & 7];
  static const ULONG modes[] = {0, 3, 4, 5, 7, 0, 3, 5};
  pen.m_ulTouchEmulMode = modes[(s[1] >> 4) & 7];
  pen.m_AutoRightButtonMode = s[1] >> 7;
  pen.m_AutoRightButtonDuration = 0;
  pen.m_ulMouseClickDelayTime = 19;  // no sleeping in the fuzzer
  pen.m_HybridModeFlag = s[2] & 3;
  pen.m_ulDevFlags = (s[2] >> 2) & 7;
  pen.m_PenTouchSwitchFlag = (s[2] >> 5) & 1;
  pen.m_ulConstMode = (s[2] >> 6) & 1;
  pen.m_HybridMaxCount = s[3];
  static const USHORT pids[] = {0x0001, 0xC000, 0xC002, 0xC300};
  pen.m_Pid = pids[s[4] & 3];
  pen.m_PenShiftBit = (s[4] >> 2) & 7;
  pen.m_MaxPenCount = s[5] & 15;
  pen.m_PenMaxX = static_cast<USHORT>((s[5] >> 4) * 0x1000);
  pen.m_PenMaxY = static_cast<USHORT>((s[5] >> 4) * 0x0800);
  pen.m_ulPendingCmdCount = s[6];
  ExAcquireFastMutex(&pen.m_TableMutex);
  pen.m_CalInfo = {102, 102, 1945, 102, 1945, 1945, 102, 1945};
  ExReleaseFastMutex(&pen.m_TableMutex);
}

// Everything written must split into whole reports by the reader's rule, and a hybrid frame
// must announce as many reports as follow.
void DrainAndCheck(CFuzzPen& pen) {
  std::vector<uint8_t> all;
  uint8_t b = 0;
  while (pen.m_pRxFifo->Read(&b, 1, 1) == 1) all.push_back(b);
  const bool hybrid = pen.m_HybridModeFlag.load() != 0;
  for (size_t pos = 0; pos < all.size();) {
    const uint8_t first = all[pos];
    const uint8_t second = pos + 1 < all.size() ? all[pos + 1] : 0;
    const ULONG length = pen.ReportLengthOf(first, second);
    Check(length != 0 && length <= all.size() - pos);
    if (hybrid && (first == REPORTID_HYBRID_MULTI || first == REPORTID_HYBRID_MULTI_16K_NO_WH)) {
      Check(second > 0 && second <= PT_STATE_BUF_SIZE);
      const size_t reports = (second + HYBRID_CONTACTS_PER_REPORT - 1) / HYBRID_CONTACTS_PER_REPORT;
      Check(reports * 64 <= all.size() - pos);
      for (size_t r = 1; r < reports; ++r) Check(all[pos + 64 * r] == first && all[pos + 64 * r + 1] == 0);
      pos += reports * 64;
      continue;
    }
    pos += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kSettings = 8;
  if (size < kSettings) return 0;
  CFuzzPen pen;
  Check(pen.m_pRxFifo != nullptr);
  Configure(pen, data);
  size_t pos = kSettings;
  while (pos < size) {
    size_t length = data[pos++];
    if (length > size - pos || length == 255) length = size - pos;
    std::vector<uint8_t> transfer(data + pos, data + pos + length);
    pos += length;
    pen.ParseInputAndDispatch(transfer.data(), static_cast<ULONG>(transfer.size()));
    Check(pen.BytesRecved <= PACKET_BUFFER_SIZE);
    Check(pen.PacketSize <= PACKET_BUFFER_SIZE);
    DrainAndCheck(pen);
  }
  return 0;
}
