// The controller's command set: one method per request, each with its packet, reply filter,
// time-out, number of tries and reply test.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "touchcore/HidTouch.h"
#include "touchcore/PacketWords.h"

// Turns requests to the controller into vendor reports and the replies into results, 1 for success
// and 0 otherwise. A packet is 0x03, the number of meaningful bytes after that count, a command
// byte and its arguments, often led by a sub-code. Apart from DevIAPSetData and DevMCUReset, the
// methods that talk to the device go through Exchange, which pads, sends, waits, resends when no
// reply comes and lets a per-command test judge the reply and fill the outputs. The send length is
// m_nOutputLength, so the device must have been opened first. The keys below enter the packets of
// DiagTestModeStart and DevIAPInvalidAppInfo.
CONTROLLER_FIRMWARE_KEYS g_FirmwareKeys = {0xA5C3, {0x5A, 0xA5, 0x3C}};

namespace {

using namespace packet_words;

// Milliseconds per try, not per call: a getter with three tries at 3000 can block its caller for
// about 9 seconds before it returns 0.
constexpr DWORD kItemTimeout = 3000;
constexpr DWORD kDiagTimeout = 1000;
constexpr DWORD kIapTimeout = 1500;

}  // namespace

// Sends one packet and waits for the reply that byReply and nSub select; a negative nSub leaves
// the sub-code out of the filter. Without accept, the arrival of such a reply is the whole success
// test. With it, accept sees the copied reply and may fill the caller's outputs, which a lambda
// can capture by reference because accept runs before Exchange returns.
int CHidTouch::Exchange(std::initializer_list<BYTE> packet, BYTE byReply, int nSub, DWORD dwTimeout, int nTries,
                        const std::function<bool(const BYTE* pReply)>& accept) {
  // Zeroed, so the bytes past the packet go out as zeros up to the output report length. The copy
  // has no bound of its own: a packet literal must stay within VENDOR_REPORT_LENGTH bytes.
  BYTE out[VENDOR_REPORT_LENGTH] = {};
  std::copy(packet.begin(), packet.end(), out);
  BYTE reply[VENDOR_REPORT_LENGTH] = {};
  REPLYCOPYPROC pfnCopy = accept ? ReplyCopier : ReplyDiscarder;
  const DWORD dwCount = static_cast<DWORD>(m_nOutputLength);
  for (int i = 0; i < nTries; ++i) {
    const int nGot = nSub >= 0 ? SendAndWaitSub(out, dwCount, byReply, static_cast<BYTE>(nSub), reply, pfnCopy, dwTimeout)
                               : SendAndWait(out, dwCount, byReply, reply, pfnCopy, dwTimeout);
    // Only a missing reply leads to another try. A reply that accept turns down ends the exchange
    // with 0 at once, however many tries are left.
    if (nGot) return !accept || accept(reply) ? 1 : 0;
  }
  return 0;
}

// ---- items ----

int CHidTouch::SetHidReportFormat(BYTE v) { return Exchange({0x03, 0x02, '4', v}, '3', kAnySub, kItemTimeout, 1); }

// Has no command of its own: the request travels as a report format value and so shares that
// setter's single try and reply filter.
int CHidTouch::SoftRestartAndApplySetting() { return SetHidReportFormat(HID_VALIDATE_EEPROM); }

int CHidTouch::GetHidReportFormat(BYTE* pOut) {
  // The driver answers [03 03 '3' 00 format]: byte 3 is the item, byte 4 the format.
  return Exchange({0x03, 0x02, '5', 0x00}, '3', kAnySub, kItemTimeout, 3, [&](const BYTE* r) {
    *pOut = r[4];
    return true;
  });
}

// Sent once only: if the reply is missed the result is 0, although the controller may have taken
// the value.
int CHidTouch::SetBeepMode(BYTE f) { return Exchange({0x03, 0x03, '4', 0x04, f}, '3', 0x04, kItemTimeout, 1); }

int CHidTouch::GetBeepMode(BYTE* pOut) {
  return Exchange({0x03, 0x02, '5', 0x04}, '3', 0x04, kItemTimeout, 3, [&](const BYTE* r) {
    // The item byte is compared before the output is written, so a reply about another item gives
    // 0 and leaves *pOut as it was.
    if (r[3] != 0x04) return false;
    *pOut = r[4];
    return true;
  });
}

int CHidTouch::SetBeepFreq(WORD v) {
  // Low byte first, as Le16 reads it back: 1000 is 0x03E8 and goes out as E8 03.
  return Exchange({0x03, 0x04, '4', 0x05, Lo(v), Hi(v)}, '3', 0x05, kItemTimeout, 1);
}

int CHidTouch::GetBeepFreq(WORD* pOut) {
  return Exchange({0x03, 0x02, '5', 0x05}, '3', 0x05, kItemTimeout, 3, [&](const BYTE* r) {
    if (r[3] != 0x05) return false;
    *pOut = Le16(r, 4);
    return true;
  });
}

int CHidTouch::SetBeepDuration(WORD v) {
  return Exchange({0x03, 0x04, '4', 0x06, Lo(v), Hi(v)}, '3', 0x06, kItemTimeout, 1);
}

int CHidTouch::GetBeepDuration(WORD* pOut) {
  return Exchange({0x03, 0x02, '5', 0x06}, '3', 0x06, kItemTimeout, 3, [&](const BYTE* r) {
    if (r[3] != 0x06) return false;
    *pOut = Le16(r, 4);
    return true;
  });
}

int CHidTouch::SetReportMode(BYTE m, BYTE f, BYTE t) {
  // m and f share one byte by OR, so they need separate bits to be told apart later: 0x02 and 0x80
  // go out as 0x82.
  return Exchange({0x03, 0x04, '4', 0x07, static_cast<BYTE>(m | f), t}, '3', kAnySub, kItemTimeout, 1);
}

namespace {
bool ReportModeFrom(const BYTE* r, BYTE* pFlag, BYTE* pMode, BYTE* pTime) {
  // Tested first, so that the three outputs stay untouched on a reply of another kind.
  if (r[2] != '3') return false;
  ReportModeOf(r, pFlag, pMode, pTime);
  return true;
}
}  // namespace

int CHidTouch::GetReportMode(BYTE* pFlag, BYTE* pMode, BYTE* pTime) {
  return Exchange({0x03, 0x03, '5', 0x07, 0xFF}, '3', kAnySub, kItemTimeout, 3,
                  [&](const BYTE* r) { return ReportModeFrom(r, pFlag, pMode, pTime); });
}

int CHidTouch::GetReportModeOld(BYTE* pFlag, BYTE* pMode, BYTE* pTime) {
  // Differs from GetReportMode only in the command byte, '4' in place of '5'. 0xFF stands where
  // SetReportMode puts the mode byte, and the length is 3 because no time byte follows.
  return Exchange({0x03, 0x03, '4', 0x07, 0xFF}, '3', kAnySub, kItemTimeout, 3,
                  [&](const BYTE* r) { return ReportModeFrom(r, pFlag, pMode, pTime); });
}

int CHidTouch::SetTouchFunction(BYTE v) { return Exchange({0x03, 0x03, '4', 0x09, v}, '3', kAnySub, kItemTimeout, 1); }

int CHidTouch::GetTouchFunction(BYTE* pOut) {
  return Exchange({0x03, 0x02, '5', 0x09}, '3', kAnySub, kItemTimeout, 3, [&](const BYTE* r) {
    if (r[2] != '3') return false;
    *pOut = r[4];
    return true;
  });
}

int CHidTouch::GetCalRectInfo(WORD* pOut8) {
  // The reply carries the corners in EEPROM order (lower left, lower right, upper left, upper
  // right); the output is in corner-record order (lower left, lower right, upper right, upper left).
  return Exchange({0x03, 0x02, '5', 0x0A}, '3', 0x0A, 1500, 3, [&](const BYTE* r) {
    if (r[3] != 0x0A) return false;
    // The lower corners keep their place: the words at bytes 4, 6, 8 and 10 fill entries 0 to 3,
    // two words to a corner.
    for (int i = 0; i < 4; ++i) pOut8[i] = Le16(r, 4 + 2 * i);
    // The upper corners change places: bytes 12 to 15 (upper left) go to entries 6 and 7, bytes 16
    // to 19 (upper right) to entries 4 and 5.
    pOut8[6] = Le16(r, 12);
    pOut8[7] = Le16(r, 14);
    pOut8[4] = Le16(r, 16);
    pOut8[5] = Le16(r, 18);
    return true;
  });
}

int CHidTouch::SetBeepRefEvent(WORD e) {
  // The byte after the sub-code, 0 here and 1 in SetBeepDeRefEvent, separates the two requests;
  // their reply filter is the same.
  return Exchange({0x03, 0x05, '4', 0x10, 0x00, Lo(e), Hi(e)}, '4', 0x10, 1500, 3);
}

int CHidTouch::SetBeepDeRefEvent(WORD e) {
  // One try of 150 ms, so a caller waits far less here than the 4.5 seconds SetBeepRefEvent may
  // take.
  return Exchange({0x03, 0x05, '4', 0x10, 0x01, Lo(e), Hi(e)}, '4', 0x10, 150, 1);
}

int CHidTouch::SetRemoveRefEvent(WORD e) {
  return Exchange({0x03, 0x05, '4', 0x11, 0x00, Lo(e), Hi(e)}, '4', 0x11, 1500, 3);
}

int CHidTouch::SetRemoveDeRefEvent(WORD e) {
  return Exchange({0x03, 0x05, '4', 0x11, 0x01, Lo(e), Hi(e)}, '4', 0x11, 150, 1);
}

// ---- identity, restart and modes ----

int CHidTouch::ReadText(BYTE byCmd, LPSTR pszOut) {
  // The reader thread rebuilt a multi-report text into one packet [03 t+1 c text...]; a short
  // text comes as [03 04 c t text] (t below 3) or as one packet [03 t+1 c text]. At most
  // REPLY_TEXT_LIMIT bytes are taken and the rest of the caller's 64 bytes is zeroed, so the
  // text is always terminated.
  return Exchange({0x03, 0x01, byCmd}, byCmd, kAnySub, kItemTimeout, 3, [&](const BYTE* r) {
    ReplyTextTo64(r, VENDOR_REPORT_LENGTH, pszOut);
    return true;
  });
}

int CHidTouch::GetDevModelName(LPSTR pszOut64) { return ReadText(H2D_GET_MODEL_NAME, pszOut64); }
int CHidTouch::GetDevTypeName(LPSTR pszOut64) { return ReadText(H2D_GET_TYPE_NAME, pszOut64); }
int CHidTouch::GetDevVersion(LPSTR pszOut64) { return ReadText(H2D_GET_VERSION, pszOut64); }

int CHidTouch::ResetDevFirmware() { return Exchange({0x03, 0x01, 'g'}, 'g', kAnySub, kItemTimeout, 3); }
// Four tries of 1500 ms: up to 6 seconds may pass before an absent reply becomes 0.
int CHidTouch::DevCheckDevice() { return Exchange({0x03, 0x01, 'A'}, 'A', kAnySub, 1500, 4); }
int CHidTouch::SetDigiMode(BYTE m) { return Exchange({0x03, 0x02, 0x7F, m}, 0x7F, kAnySub, kItemTimeout, 1); }

int CHidTouch::GetDigiMode(DWORD* pOut) {
  return Exchange({0x03, 0x01, '~'}, '~', kAnySub, kItemTimeout, 3, [&](const BYTE* r) {
    if (r[2] != '~') return false;
    *pOut = r[3];
    char text[40];
    std::snprintf(text, sizeof text, "DigiMode = 0x%x\r\n\r\n", static_cast<unsigned>(*pOut));
    ::OutputDebugStringA(text);
    return true;
  });
}

int CHidTouch::SetCalibrationMode(BYTE a, BYTE b, BYTE c) {
  // Set before the packet goes out, so it is in place by the time the controller can answer. It
  // stays set when the exchange fails.
  m_bCalPointPending = TRUE;
  // The reply must repeat the three arguments at bytes 3 to 5.
  return Exchange({0x03, 0x04, '[', a, b, c}, '[', kAnySub, 2000, 3,
                  [&](const BYTE* r) { return r[3] == a && r[4] == b && r[5] == c; });
}

int CHidTouch::FinishCalibration(BYTE v) {
  m_bCalPointPending = TRUE;
  // The same command as SetCalibrationMode with a fixed first argument of 2, so the echo to check
  // is that 2 and v.
  return Exchange({0x03, 0x03, '[', 0x02, v}, '[', kAnySub, 2000, 3,
                  [&](const BYTE* r) { return r[3] == 2 && r[4] == v; });
}

int CHidTouch::SetDiagCalMode(BYTE v) { return Exchange({0x03, 0x03, '6', 0x0E, v}, '6', 0x0E, 1500, 3); }

// ---- PCAP diagnostics ----

namespace {
std::function<bool(const BYTE*)> TwoOutputs(BYTE* pOut1, BYTE* pOut2) {
  // The pointers are captured by value: the parameters are gone when Exchange calls the lambda,
  // after this function has returned.
  return [pOut1, pOut2](const BYTE* r) {
    *pOut1 = r[4];
    *pOut2 = r[5];
    return true;
  };
}
}  // namespace

int CHidTouch::PCAPQueryXY(BYTE* pOut1, BYTE* pOut2) {
  // 0x0F, 0x10 and 0x11 accept a reply with any sub-code under '6'; the PCAP requests after them
  // name the one they expect.
  return Exchange({0x03, 0x02, '6', 0x0F}, '6', kAnySub, kItemTimeout, 3, TwoOutputs(pOut1, pOut2));
}
int CHidTouch::PCAPGetSingleData(BYTE* pOut1, BYTE* pOut2) {
  return Exchange({0x03, 0x02, '6', 0x10}, '6', kAnySub, kItemTimeout, 3, TwoOutputs(pOut1, pOut2));
}
int CHidTouch::PCAPGetMultiData(BYTE* pOut1, BYTE* pOut2) {
  return Exchange({0x03, 0x02, '6', 0x11}, '6', kAnySub, kItemTimeout, 3, TwoOutputs(pOut1, pOut2));
}
int CHidTouch::PCAPGetMultiDataX(BYTE* pOut1, BYTE* pOut2) {
  return Exchange({0x03, 0x02, '6', 0x3B}, '6', 0x3B, kItemTimeout, 3, TwoOutputs(pOut1, pOut2));
}
int CHidTouch::PCAPGetMultiDataY(BYTE* pOut1, BYTE* pOut2) {
  return Exchange({0x03, 0x02, '6', 0x3C}, '6', 0x3C, kItemTimeout, 3, TwoOutputs(pOut1, pOut2));
}
int CHidTouch::PCAPGetRawPoint(BYTE* pOut1, BYTE* pOut2) {
  return Exchange({0x03, 0x02, '6', 0x13}, '6', 0x13, kItemTimeout, 3, TwoOutputs(pOut1, pOut2));
}
int CHidTouch::PCAPStopGetData(BYTE* pOut1, BYTE* pOut2) {
  return Exchange({0x03, 0x02, '6', 0x12}, '6', 0x12, kItemTimeout, 3, TwoOutputs(pOut1, pOut2));
}
int CHidTouch::PCAPDrawTestMode(BYTE v) { return Exchange({0x03, 0x03, '6', 0x3E, v}, '6', 0x3E, kItemTimeout, 3); }
int CHidTouch::PCAPResetDefaultStray() { return Exchange({0x03, 0x02, '6', 0x3D}, '6', 0x3D, kItemTimeout, 3); }

int CHidTouch::PCAPGetInfo(PCAP_INFO* pOut) {
  return Exchange({0x03, 0x02, '6', 0x14}, '6', 0x14, kItemTimeout, 3, [&](const BYTE* r) {
    pOut->byInfo1 = r[4];
    pOut->byInfo2 = r[5];
    // Three words at bytes 6, 8 and 10, low byte first, although the PCAP requests below send
    // their words high byte first.
    for (int i = 0; i < 3; ++i) pOut->wValue[i] = Le16(r, 6 + 2 * i);
    return true;
  });
}

int CHidTouch::PCAPDiagnose_1(BYTE v, WORD a, WORD b, WORD c, WORD d) {
  // Length 0x0C is 12: command, sub-code, v, eight bytes of words and the closing zero, which is
  // counted. A change to the arguments must change this number too.
  return Exchange({0x03, 0x0C, '6', 0x15, v, Hi(a), Lo(a), Hi(b), Lo(b), Hi(c), Lo(c), Hi(d), Lo(d), 0x00}, '6',
                  0x15, kItemTimeout, 3);
}
int CHidTouch::PCAPDiagnose_2(BYTE v, WORD a, WORD b, WORD c, WORD d) {
  return Exchange({0x03, 0x0C, '6', 0x16, v, Hi(a), Lo(a), Hi(b), Lo(b), Hi(c), Lo(c), Hi(d), Lo(d), 0x00}, '6',
                  0x16, kItemTimeout, 3);
}
int CHidTouch::PCAPDiagnose_3(BYTE v, WORD a, WORD b) {
  return Exchange({0x03, 0x08, '6', 0x17, v, Hi(a), Lo(a), Hi(b), Lo(b), 0x00}, '6', 0x17, kItemTimeout, 3);
}
int CHidTouch::PCAPDiagnose_SetChannel(WORD a, WORD b) {
  // The two closing zeros are part of the length of 8.
  return Exchange({0x03, 0x08, '6', 0x1E, Hi(a), Lo(a), Hi(b), Lo(b), 0x00, 0x00}, '6', 0x1E, kItemTimeout, 1);
}
int CHidTouch::PCAPDiagSlaveIC(WORD a, WORD b) {
  return Exchange({0x03, 0x06, '6', 0x2F, Hi(a), Lo(a), Hi(b), Lo(b)}, '6', 0x2F, kItemTimeout, 1);
}
int CHidTouch::PCAPDiagOPBuffer() { return Exchange({0x03, 0x02, '6', 0x32}, '6', 0x32, kItemTimeout, 1); }
int CHidTouch::PCAPDiagOPAFE() { return Exchange({0x03, 0x02, '6', 0x35}, '6', 0x35, kItemTimeout, 1); }
int CHidTouch::PCAPDiagChannelSelf(BYTE x, BYTE y, BYTE z) {
  return Exchange({0x03, 0x05, '6', 0x38, x, y, z}, '6', 0x38, kItemTimeout, 1);
}
int CHidTouch::PCAPDiagChannelMutual(BYTE x, BYTE y, BYTE z) {
  return Exchange({0x03, 0x05, '6', 0x39, x, y, z}, '6', 0x39, kItemTimeout, 1);
}
int CHidTouch::PCAPDiagChannelStop() { return Exchange({0x03, 0x02, '6', 0x3A}, '6', 0x3A, kItemTimeout, 1); }

// ---- resistive diagnostics (16-bit values high byte first) ----

int CHidTouch::DiagSetVPanel(BYTE a, BYTE b, BYTE c) {
  // The reply's sub-code is one above the request's, 0x23 answered by 0x24, as for other requests
  // of this group; 0x1F and 0x20 are answered with the same sub-code. The length is tested before
  // the bytes, so that bytes 4 to 6 are known to belong to the reply and padding cannot pass for
  // an echo of zeros.
  return Exchange({0x03, 0x05, '6', 0x23, a, b, c}, '6', 0x24, kDiagTimeout, 4,
                  [&](const BYTE* r) { return r[1] >= 5 && r[4] == a && r[5] == b && r[6] == c; });
}

int CHidTouch::DiagSetADPointIndex(BYTE v) {
  return Exchange({0x03, 0x03, '6', 0x27, v}, '6', 0x28, kDiagTimeout, 4,
                  [&](const BYTE* r) { return r[1] >= 3 && r[4] == v; });
}

int CHidTouch::DiagSetADPenUp() { return Exchange({0x03, 0x02, '6', 0x29}, '6', 0x2A, kDiagTimeout, 4); }

int CHidTouch::DiagTestModeStart() {
  // The guard word is the key base plus command and sub-code, 0x36 + 0x1F = 0x55, cut to 16 bits:
  // a base of 0x1000 would give 0x1055, sent as 10 55. It must change along with either byte of
  // the packet.
  const WORD g = static_cast<WORD>(g_FirmwareKeys.wTestModeGuardBase + '6' + 0x1F);
  return Exchange({0x03, 0x04, '6', 0x1F, Hi(g), Lo(g)}, '6', 0x1F, kDiagTimeout, 4);
}

int CHidTouch::DiagTestModeDone() { return Exchange({0x03, 0x02, '6', 0x20}, '6', 0x20, kDiagTimeout, 4); }

int CHidTouch::DiagSetTestMode(BYTE v) {
  return Exchange({0x03, 0x03, '6', 0x21, v}, '6', 0x22, kDiagTimeout, 4,
                  [&](const BYTE* r) { return r[1] >= 3 && r[4] == v; });
}

namespace {
// Builds the reply test shared by the indexed reads. Index and pointer are held by value, since
// the lambda outlives this call.
std::function<bool(const BYTE*)> IndexedWord(BYTE i, WORD* pOut) {
  return [i, pOut](const BYTE* r) {
    // Length 5 covers command, sub-code, index and word. For index 2, [03 05 '6' 26 02 01 F4]
    // yields 0x01F4, which is 500; a reply for another index is refused and *pOut kept.
    if (r[1] < 5 || r[4] != i) return false;
    *pOut = Be16(r, 5);
    return true;
  };
}
}  // namespace

int CHidTouch::DiagGetAD(BYTE i, WORD* pOut) {
  return Exchange({0x03, 0x03, '6', 0x25, i}, '6', 0x26, kDiagTimeout, 4, IndexedWord(i, pOut));
}
int CHidTouch::DiagGetVc(BYTE i, WORD* pOut) {
  return Exchange({0x03, 0x03, '6', 0x27, i}, '6', 0x28, kDiagTimeout, 4, IndexedWord(i, pOut));
}
int CHidTouch::DiagSetVc(BYTE i, WORD v) {
  // Counts as set only when the reply repeats both the index and the value.
  return Exchange({0x03, 0x05, '6', 0x29, i, Hi(v), Lo(v)}, '6', 0x2A, kDiagTimeout, 4,
                  [&](const BYTE* r) { return r[1] >= 5 && r[4] == i && Be16(r, 5) == v; });
}
int CHidTouch::DiagGetR1R2(BYTE i, WORD* pOut) {
  return Exchange({0x03, 0x03, '6', 0x2B, i}, '6', 0x2C, kDiagTimeout, 4, IndexedWord(i, pOut));
}

// ---- firmware update ----

int CHidTouch::DevIAPQuerySupport() { return Exchange({0x03, 0x02, '9', 0x00}, '9', 0x01, kIapTimeout, 4); }
// Reply sub-codes in this group follow no fixed step from the query's: 0 is answered by 1, 1 by 2,
// 2 by 4 and 3 by 5.
int CHidTouch::DevIAPQueryReady() { return Exchange({0x03, 0x02, '9', 0x01}, '9', 0x02, kIapTimeout, 4); }

int CHidTouch::DevIAPQueryVersion(BYTE* pOut1, BYTE* pOut2) {
  return Exchange({0x03, 0x02, '9', 0x02}, '9', 0x04, kIapTimeout, 4, TwoOutputs(pOut1, pOut2));
}

int CHidTouch::DevIAPQueryDevID(WORD* pOut) {
  return Exchange({0x03, 0x02, '9', 0x03}, '9', 0x05, kIapTimeout, 4, [&](const BYTE* r) {
    *pOut = Be16(r, 4);
    return true;
  });
}

int CHidTouch::DevIAPFlashErase() {
  // A reply alone is not enough: byte 4 must be 1. Another value ends the call with 0 and no
  // further try.
  return Exchange({0x03, 0x02, ':', 0x04}, ':', 0x04, kIapTimeout, 4, [](const BYTE* r) { return r[4] == 1; });
}

int CHidTouch::DevIAPInvalidAppInfo() {
  const BYTE* k = g_FirmwareKeys.byIapConfirm;
  return Exchange({0x03, 0x05, ':', 0xFE, k[0], k[1], k[2]}, ':', 0xFE, kIapTimeout, 4);
}

int CHidTouch::DevMCUReset() {
  BYTE packet[VENDOR_REPORT_LENGTH] = {0x03, 0x02, ':', 0xFF};
  // No reply is waited for, so 1 means only that the report was written.
  return WriteReport(packet, static_cast<DWORD>(m_nOutputLength)) != 0 ? 1 : 0;
}

int CHidTouch::DevIAPSetData(BYTE a1, BYTE a2, BYTE byLength, BYTE bySequence, const BYTE* pData) {
  if (byLength > 57 || (byLength && !pData)) return 0;  // the data must fit the 64-byte report
  // The length counts the five bytes from ':' to the sequence number plus the data: 57 data bytes
  // give 62, and with the two leading bytes the report is full at 64.
  BYTE packet[VENDOR_REPORT_LENGTH] = {0x03, static_cast<BYTE>(byLength + 5), ':', 0x01, a1, a2, bySequence};
  std::memcpy(packet + 7, pData, byLength);
  BYTE reply[VENDOR_REPORT_LENGTH] = {};
  // A loop of its own, because Exchange takes a packet whose size is fixed in the source. A try
  // after a time-out sends the same bytes again, sequence number included; a reply with another
  // number ends the call with 0.
  for (int i = 0; i < 4; ++i) {
    if (SendAndWaitSub(packet, static_cast<DWORD>(m_nOutputLength), ':', 0x01, reply, ReplyCopier, kIapTimeout))
      return reply[6] == bySequence ? 1 : 0;
  }
  return 0;
}

int CHidTouch::DevIAPComplete(WORD a, WORD b) {
  // Up to 10 seconds a try and 40 in all, so this does not belong on a thread that must stay
  // responsive. Both words go low byte first, unlike the word DevIAPQueryDevID reads.
  return Exchange({0x03, 0x06, ':', 0x05, Lo(a), Hi(a), Lo(b), Hi(b)}, ':', 0x05, 10000, 4,
                  [](const BYTE* r) { return r[4] != 0; });
}

// ---- without device I/O ----

int CHidTouch::SetTouchDbClickRange(UINT v) {
  ::SystemParametersInfoA(SPI_SETDOUBLECLKHEIGHT, v, nullptr, SPIF_UPDATEINIFILE);
  ::SystemParametersInfoA(SPI_SETDOUBLECLKWIDTH, v, nullptr, SPIF_UPDATEINIFILE);
  ::SystemParametersInfoA(SPI_SETDOUBLECLKHEIGHT, v, nullptr, SPIF_SENDWININICHANGE);
  ::SystemParametersInfoA(SPI_SETDOUBLECLKWIDTH, v, nullptr, SPIF_SENDWININICHANGE);
  return 1;
}

int CHidTouch::GetTouchDbClickRange() {
  const int cx = ::GetSystemMetrics(SM_CXDOUBLECLK);
  // One number can describe the range only when width and height agree: 4 by 4 gives 4, 4 by 6
  // gives -1.
  return cx == ::GetSystemMetrics(SM_CYDOUBLECLK) ? cx : -1;
}
