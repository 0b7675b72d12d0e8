// Arbitrary reads from the serial line into dromek's stream framing, and through it into the
// reply routing and the touch path, with the gates and report settings chosen by the input.
//
// Input: bytes 0-3 choose the state:
//   0: bit 0 calibration block loaded, 1 boot loader, 2 touch disabled, 3 raw mode,
//      4 active pen supported, 5 pressure reports, 6-7 hybrid mode (0-3)
//   1: report id (one of 1, 2, 3, 4, 6 by the low 3 bits), bits 4-6 emulation mode (0, 3, 4, 5, 7)
//   2: hybrid maximum contact count (any value)
//   3: device flags (low 3 bits)
// The rest is a sequence of reads [length][length bytes]; a length past the end takes what is
// left. Reads longer than 64 bytes are tried as well (only the low byte of a count bounds one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driver/serial/C232MiniPen.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Configure(C232MiniPen& pen, const uint8_t* s) {
  pen.m_bEEPROMOk = s[0] & 1;
  pen.m_bIsBootLoader = (s[0] >> 1) & 1;
  pen.m_TouchDisable = (s[0] >> 2) & 1;
  pen.m_OptionMode = (s[0] & 0x08) ? HID_RAW : HID_CALED;
  pen.m_ucFunctionSupport = (s[0] & 0x10) ? 0x22 : 0;
  pen.m_bPressureReport = (s[0] >> 5) & 1;
  pen.m_HybridModeFlag = s[0] >> 6;
  static const ULONG ids[] = {1, 2, 3, 4, 6, 6, 4, 2};
  pen.m_ActiveReportID = ids[s[1] & 7];
  static const ULONG modes[] = {0, 3, 4, 5, 7, 0, 3, 5};
  pen.m_ulTouchEmulMode = modes[(s[1] >> 4) & 7];
  pen.m_ulMouseClickDelayTime = 19;  // no sleeping in the fuzzer
  pen.m_AutoRightButtonDuration = 0;
  pen.m_HybridMaxCount = s[2];
  pen.m_ulDevFlags = s[3] & 7;
  ExAcquireFastMutex(&pen.m_TableMutex);
  pen.m_CalInfo = {102, 102, 1945, 102, 1945, 1945, 102, 1945};
  ExReleaseFastMutex(&pen.m_TableMutex);
}

// Takes the FIFO apart as the read-report thread does: a report id, the byte after it, then the
// rest by the length those two give. Every report the driver wrote must come out whole: a reader
// that runs dry inside a report was handed a length the writer did not write.
void DrainAsTheReader(C232MiniPen& pen) {
  UCHAR rest[PACKET_BUFFER_SIZE];
  for (;;) {
    UCHAR id = 0;
    if (pen.m_pRxFifo->Read(&id, 1, 1) != 1) return;
    if (pen.ReadReportLength(id, 0) == 0 && pen.ReadReportLength(id, 0x80) == 0) continue;  // skipped
    UCHAR second = 0;
    Check(pen.m_pRxFifo->Read(&second, 1, 1) == 1);
    ULONG need = pen.ReadReportLength(id, second);
    if (need == CPenCore::HID_FRAME_REPORT) need = PACKET_BUFFER_SIZE;
    Check(need >= 2 && need <= PACKET_BUFFER_SIZE);
    if (need > 2) Check(pen.m_pRxFifo->Read(rest, 1, need - 2) == need - 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kSettings = 4;
  if (size < kSettings) return 0;
  C232MiniPen pen(nullptr, nullptr);
  Check(pen.m_pRxFifo != nullptr && pen.m_pTxFifo != nullptr);
  Configure(pen, data);
  size_t pos = kSettings;
  while (pos < size) {
    size_t length = data[pos++];
    if (length > size - pos) length = size - pos;
    std::vector<uint8_t> read(data + pos, data + pos + length);
    pos += length;
    if (read.empty()) continue;
    pen.ParseInputAndDispatch(read.data(), static_cast<ULONG>(read.size()));
    // The framing never holds more than one packet, and a packet never more than 64 bytes.
    Check(pen.BytesRecved <= PACKET_BUFFER_SIZE);
    Check(pen.PacketSize <= PACKET_BUFFER_SIZE);
    Check(!(pen.bGetPointHeader && pen.bGetCommandHeader));
    DrainAsTheReader(pen);
  }
  return 0;
}
