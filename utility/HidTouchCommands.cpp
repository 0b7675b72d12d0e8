// The utility controller's item commands, identity texts, EEPROM word access, calibration-block
// writes and the Tobrely-family parameter block.
#include <algorithm>
#include <cstring>

#include "utility/HidTouch.h"
#include "utility/ParamDialogs.h"

// Turns settings, identity queries and EEPROM access into request packets and decodes the replies,
// with Exchange doing most of the sending, waiting and retrying. A packet is the report ID 3, a
// count of the meaningful bytes that follow, the command character and its data; replies to items
// and word reads carry the item or word number in byte 3 and values from byte 4. Calibration
// changes are made in m_wEeprom, then written, checksummed and read back, so
// ReadAndVerifyController has to load that copy before an update. The parameter block goes through
// the range functions instead.
const WORD g_DefaultCalCorners[8] = {102, 102, 1945, 102, 102, 1945, 1945, 1945};

namespace {

constexpr int kAnySub = -1;
constexpr DWORD kItemTimeout = 3000;
constexpr DWORD kWordTimeout = 2000;
constexpr int kCalReadTries = 5;
constexpr int kCalWriteTries = 20;
constexpr int kPasses = 10;

// Low byte first: 0x99 0x07 gives 0x0799, which is 1945.
WORD Le16(const BYTE* r, size_t i) { return static_cast<WORD>(r[i] | (r[i + 1] << 8)); }
BYTE Lo(WORD v) { return static_cast<BYTE>(v & 0xFF); }
BYTE Hi(WORD v) { return static_cast<BYTE>(v >> 8); }

// Entries of the corner record (x0 y0 x1 y1 x2 y2 x3 y3: lower left, lower right, upper right,
// upper left) in the order of the eight corner words (lower left, lower right, upper left,
// upper right).
constexpr int kCornerOrder[8] = {0, 1, 2, 3, 6, 7, 4, 5};

}  // namespace

// Sums modulo 65536: 0x55 plus a single word 0xFFFF gives 0x54. A null pointer or a count of 0
// gives the bare seed.
WORD CalcWordCheckSum(const WORD* pWords, int nCount) {
  WORD wSum = EEPROM_CHECKSUM_SEED;
  for (int i = 0; pWords && i < nCount; ++i) wSum = static_cast<WORD>(wSum + pWords[i]);
  return wSum;
}

void UnpackLinzInfo(const WORD* pBlock64, LINZ_INFO* pInfo) {
  SHORT* pCorners = &pInfo->Cal[0].x;
  // Addresses Cal as eight consecutive SHORTs. Word 37, the upper left x, goes to entry 6, which
  // is Cal[3].x.
  for (int k = 0; k < 8; ++k) pCorners[kCornerOrder[k]] = static_cast<SHORT>(pBlock64[EEPROM_TABLE_CORNERS_FIRST + k]);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      // The second index selects the group of five words: Linz[2][3] is word 8 + 15 + 2 = 25. A
      // word 0xFE03 there gives dx 3 and dy -2.
      const WORD w = pBlock64[EEPROM_TABLE_FIRST + 5 * j + i];
      pInfo->Linz[i][j].dx = static_cast<signed char>(Lo(w));
      pInfo->Linz[i][j].dy = static_cast<signed char>(Hi(w));
    }
  }
}

// ---- items ----

int CHidTouch::SetHidReportFormat(BYTE v) { return Exchange({0x03, 0x02, '4', v}, '3', kAnySub, kItemTimeout, 1); }

// The count 0x03 covers '4', the item and the value. The request is sent once, and the item number
// as sub-command keeps replies for other items from ending the wait.
int CHidTouch::SetBeepMode(BYTE mode) { return Exchange({0x03, 0x03, '4', 0x04, mode}, '3', 0x04, kItemTimeout, 1); }

int CHidTouch::GetBeepMode(BYTE* pOut) {
  return Exchange({0x03, 0x02, '5', 0x04}, '3', 0x04, kItemTimeout, 3, [&](const BYTE* r) {
    *pOut = r[4];
    return true;
  });
}

int CHidTouch::SetBeepFreq(WORD v) { return Exchange({0x03, 0x04, '4', 0x05, Lo(v), Hi(v)}, '3', 0x05, kItemTimeout, 1); }

int CHidTouch::GetBeepFreq(WORD* pOut) {
  return Exchange({0x03, 0x02, '5', 0x05}, '3', 0x05, kItemTimeout, 3, [&](const BYTE* r) {
    *pOut = Le16(r, 4);
    return true;
  });
}

int CHidTouch::SetBeepDuration(WORD v) {
  return Exchange({0x03, 0x04, '4', 0x06, Lo(v), Hi(v)}, '3', 0x06, kItemTimeout, 1);
}

int CHidTouch::GetBeepDuration(WORD* pOut) {
  return Exchange({0x03, 0x02, '5', 0x06}, '3', 0x06, kItemTimeout, 3, [&](const BYTE* r) {
    *pOut = Le16(r, 4);
    return true;
  });
}

// m and f share one byte, so their bits must not overlap if they are to be told apart when read
// back.
int CHidTouch::SetReportMode(BYTE m, BYTE f, BYTE t) {
  return Exchange({0x03, 0x04, '4', 0x07, static_cast<BYTE>(m | f), t}, '3', kAnySub, kItemTimeout, 1);
}

namespace {
bool ReportModeFrom(const BYTE* r, BYTE* pFlag, BYTE* pMode, BYTE* pTime) {
  ReportModeOf(r, pFlag, pMode, pTime);
  return true;
}
}  // namespace

int CHidTouch::GetReportMode(BYTE* pFlag, BYTE* pMode, BYTE* pTime) {
  return Exchange({0x03, 0x03, '5', 0x07, 0xFF}, '3', kAnySub, kItemTimeout, 3,
                  [&](const BYTE* r) { return ReportModeFrom(r, pFlag, pMode, pTime); });
}

int CHidTouch::GetReportModeOld(BYTE* pFlag, BYTE* pMode, BYTE* pTime) {
  return Exchange({0x03, 0x03, '4', 0x07, 0xFF}, '3', kAnySub, kItemTimeout, 3,
                  [&](const BYTE* r) { return ReportModeFrom(r, pFlag, pMode, pTime); });
}

int CHidTouch::SetConstMode(BYTE v) {
  return Exchange({0x03, 0x03, '4', HID_CONST_MODE, v}, '3', HID_CONST_MODE, kItemTimeout, 1);
}

int CHidTouch::GetConstMode(BYTE* pOut) {
  return Exchange({0x03, 0x02, '5', HID_CONST_MODE}, '3', HID_CONST_MODE, kItemTimeout, 3, [&](const BYTE* r) {
    *pOut = r[4];
    return true;
  });
}

int CHidTouch::SetConstRange(WORD v) {
  return Exchange({0x03, 0x04, '4', HID_CONST_RANGE, Lo(v), Hi(v)}, '3', HID_CONST_RANGE, kItemTimeout, 1);
}

int CHidTouch::GetConstRange(WORD* pOut) {
  return Exchange({0x03, 0x02, '5', HID_CONST_RANGE}, '3', HID_CONST_RANGE, kItemTimeout, 3, [&](const BYTE* r) {
    *pOut = Le16(r, 4);
    return true;
  });
}

int CHidTouch::SetEdgeInfo(const BYTE* pInfo28) {
  if (!pInfo28) return 0;
  BYTE out[VENDOR_REPORT_LENGTH] = {0x03, 0x1E, '4', HID_EDGE_INFO};
  std::memcpy(out + 4, pInfo28, sizeof(EdgeInfo));
  // 32 is the four header bytes plus the 28-byte record, so a smaller or unknown output length
  // cannot cut the record short.
  const DWORD dwCount = static_cast<DWORD>(std::clamp(m_nOutputLength, 32, VENDOR_REPORT_LENGTH));
  return SendAndWaitSub(out, dwCount, '3', HID_EDGE_INFO, nullptr, kItemTimeout);
}

int CHidTouch::GetEdgeInfo(BYTE* pInfo28) {
  return Exchange({0x03, 0x02, '5', HID_EDGE_INFO}, '3', HID_EDGE_INFO, kItemTimeout, 3, [&](const BYTE* r) {
    std::memcpy(pInfo28, r + 4, sizeof(EdgeInfo));
    return true;
  });
}

// ---- identity ----

int CHidTouch::ReadText(BYTE byCmd, LPSTR pszOut) {
  if (!pszOut) return 0;
  return Exchange({0x03, 0x01, byCmd}, byCmd, kAnySub, kItemTimeout, 3, [&](const BYTE* r) {
    ReplyTextTo64(r, VENDOR_REPORT_LENGTH, pszOut);
    return true;
  });
}

int CHidTouch::GetDevModelName(LPSTR pszOut64) { return ReadText(H2D_GET_MODEL_NAME, pszOut64); }
int CHidTouch::GetDevTypeName(LPSTR pszOut64) { return ReadText(H2D_GET_TYPE_NAME, pszOut64); }
int CHidTouch::GetDevVersion(LPSTR pszOut64) { return ReadText(H2D_GET_VERSION, pszOut64); }

int CHidTouch::GetIAPVersion(LPSTR pszOut64) {
  if (!pszOut64) return 0;
  // n - 1 bytes from byte 4, n = byte 1 capped so that the copy stays inside the 64-byte reply.
  return Exchange({0x03, 0x02, H2D_IAP_QUERY, 0x02}, H2D_IAP_QUERY, 0x04, kItemTimeout, 3, [&](const BYTE* r) {
    // A count of 10 copies 9 bytes, and 0 is raised to 1, copying none; 200 is capped at 61, so 60
    // bytes are taken, from byte 4 to byte 63.
    const int n = std::clamp(static_cast<int>(r[1]), 1, VENDOR_REPORT_LENGTH - 3);
    std::memset(pszOut64, 0, 64);
    std::memcpy(pszOut64, r + 4, static_cast<size_t>(n - 1));
    pszOut64[63] = 0;
    return true;
  });
}

// No reply is awaited: 1 means that the write went out, not that the controller has restarted.
int CHidTouch::DevMCUReset() {
  BYTE packet[VENDOR_REPORT_LENGTH] = {0x03, 0x02, H2D_IAP_ACTION, 0xFF};
  return WriteReport(packet, static_cast<DWORD>(std::clamp(m_nOutputLength, 4, VENDOR_REPORT_LENGTH))) != 0 ? 1 : 0;
}

// ---- EEPROM words ----

int CHidTouch::GetEEPROMData(WORD w, WORD* pOut) {
  if (w >= EEPROM_CAL_WORDS || !pOut) return 0;
  return Exchange({0x03, 0x02, H2D_GETEEPROM, Lo(w)}, H2D_GETEEPROM, kAnySub, kWordTimeout, kCalReadTries,
                  [&](const BYTE* r) {
                    // A late reply to an earlier read may be for another word; rejecting it makes
                    // Exchange ask again while tries remain.
                    if (r[3] != w) return false;
                    *pOut = Le16(r, 4);
                    return true;
                  });
}

int CHidTouch::SaveEEPROMData(WORD w, WORD v) {
  if (w >= EEPROM_CAL_WORDS) return 0;
  return Exchange({0x03, 0x04, H2D_SETEEPROM, Lo(w), Lo(v), Hi(v)}, H2D_SETEEPROM_REPLY, kAnySub, kWordTimeout,
                  kCalWriteTries);
}

// Words 0-63 and 64-255 have separate commands and reply characters. Three rounds of three tries
// at 2000 ms bound the wait for replies to about 18 seconds.
int CHidTouch::GetEEPROMDataEx(WORD w, WORD* pOut) {
  if (w > EEPROM_LAST_WORD || !pOut) return 0;
  const bool bCal = w < EEPROM_CAL_WORDS;
  const BYTE byCmd = bCal ? H2D_GETEEPROM : H2D_GETEEPROM_EX;
  const BYTE byReply = bCal ? H2D_GETEEPROM : H2D_EEPROM_EX_REPLY;
  for (int i = 0; i < 3; ++i) {
    if (Exchange({0x03, 0x02, byCmd, Lo(w)}, byReply, kAnySub, kWordTimeout, 3, [&](const BYTE* r) {
          if (r[3] != Lo(w)) return false;
          *pOut = Le16(r, 4);
          return true;
        }))
      return 1;
  }
  return 0;
}

// Reads first and leaves a word that already holds v unwritten, which spares an EEPROM write; a
// word that cannot be read is not written either.
int CHidTouch::SaveEEPROMDataEx(WORD w, WORD v) {
  if (w > EEPROM_LAST_WORD) return 0;
  WORD wCurrent = 0;
  if (!GetEEPROMDataEx(w, &wCurrent)) return 0;
  if (wCurrent == v) return 1;
  const bool bCal = w < EEPROM_CAL_WORDS;
  const BYTE byCmd = bCal ? H2D_SETEEPROM : H2D_SETEEPROM_EX;
  const BYTE byReply = bCal ? H2D_SETEEPROM_REPLY : H2D_EEPROM_EX_REPLY;
  for (int i = 0; i < 3; ++i)
    if (Exchange({0x03, 0x04, byCmd, Lo(w), Lo(v), Hi(v)}, byReply, Lo(w), kWordTimeout, 3)) return 1;
  return 0;
}

int CHidTouch::CalcEEPROMCheckSum() {
  m_wEeprom[EEPROM_CHECKSUM_WORD] = CalcWordCheckSum(m_wEeprom, EEPROM_CHECKSUM_WORD);
  return 1;
}

// Words are gathered in a local array and replace m_wEeprom only after the checksum agrees, so a
// failed read leaves the earlier copy in place. A pass ends at the first word that fails twice,
// and the next one starts again from word 0.
int CHidTouch::ReadAndVerifyController() {
  CParamWaitDlg wait;
  WORD words[EEPROM_CAL_WORDS] = {};
  for (int nPass = 0; nPass < kPasses; ++nPass) {
    bool bRead = true;
    for (int w = 0; w < EEPROM_CAL_WORDS && bRead; ++w) {
      bRead = GetEEPROMData(static_cast<WORD>(w), &words[w]) || GetEEPROMData(static_cast<WORD>(w), &words[w]);
    }
    if (bRead && CalcWordCheckSum(words, EEPROM_CHECKSUM_WORD) == words[EEPROM_CHECKSUM_WORD]) {
      std::memcpy(m_wEeprom, words, sizeof m_wEeprom);
      UnpackLinzInfo(m_wEeprom, &m_LinzBlock);
      return 1;
    }
  }
  return 0;
}

// Words 41-62 are not written but do enter the checksum, so m_wEeprom must hold the controller's
// own values there; otherwise the read-back finds a sum that does not match. A failed read-back
// leaves the data words in m_wEeprom as they were, ready for the next attempt.
int CHidTouch::WriteCalBlockAndVerify() {
  for (int nAttempt = 0; nAttempt < kPasses; ++nAttempt) {
    bool bWritten = true;
    for (int w = 0; w <= EEPROM_LAST_WRITTEN_CAL_WORD && bWritten; ++w) {
      const WORD v = m_wEeprom[w];
      bWritten = SaveEEPROMData(static_cast<WORD>(w), v) || SaveEEPROMData(static_cast<WORD>(w), v);
    }
    if (!bWritten) continue;
    CalcEEPROMCheckSum();
    const WORD wSum = m_wEeprom[EEPROM_CHECKSUM_WORD];
    if (!SaveEEPROMData(EEPROM_CHECKSUM_WORD, wSum)) SaveEEPROMData(EEPROM_CHECKSUM_WORD, wSum);
    if (ReadAndVerifyController()) return 1;
  }
  return 0;
}

namespace {
bool TableInUse(const WORD* pWords) {
  return std::any_of(pWords + EEPROM_TABLE_FIRST, pWords + EEPROM_TABLE_CORNERS_FIRST, [](WORD w) { return w != 0; });
}
}  // namespace

// With a table in use, the measured corners belong in words 33-40 and words 0-7 hold the defaults.
// Without one they go straight into words 0-7, and words 33-40 stay as they are.
int CHidTouch::UpdateCalibrationParam(const SHORT* c) {
  if (!c) return 0;
  WORD corners[8];
  for (int k = 0; k < 8; ++k) corners[k] = static_cast<WORD>(c[kCornerOrder[k]]);
  if (TableInUse(m_wEeprom)) {
    std::copy(g_DefaultCalCorners, g_DefaultCalCorners + 8, m_wEeprom);
    std::copy(corners, corners + 8, m_wEeprom + EEPROM_TABLE_CORNERS_FIRST);
  } else {
    std::copy(corners, corners + 8, m_wEeprom);
  }
  return WriteCalBlockAndVerify();
}

int CHidTouch::UpdateControllerParam(const LINZ_INFO* pBlock) {
  if (!pBlock) return 0;
  // The table into words 8-32; with a table the measured corners go to words 33-40 and words
  // 0-7 get the defaults, without one the corners are the plain calibration in words 0-7.
  bool bTable = false;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      // The casts to BYTE stop sign extension: dx -1 and dy 2 give 0x02FF, where a plain -1 would
      // overwrite the upper byte.
      const WORD w = static_cast<WORD>((static_cast<BYTE>(pBlock->Linz[i][j].dy) << 8) |
                                       static_cast<BYTE>(pBlock->Linz[i][j].dx));
      m_wEeprom[EEPROM_TABLE_FIRST + 5 * j + i] = w;
      bTable = bTable || w != 0;
    }
  }
  const SHORT* c = &pBlock->Cal[0].x;
  WORD corners[8];
  for (int k = 0; k < 8; ++k) corners[k] = static_cast<WORD>(c[kCornerOrder[k]]);
  if (bTable) {
    std::copy(g_DefaultCalCorners, g_DefaultCalCorners + 8, m_wEeprom);
    std::copy(corners, corners + 8, m_wEeprom + EEPROM_TABLE_CORNERS_FIRST);
  } else {
    std::copy(corners, corners + 8, m_wEeprom);
    std::copy(g_DefaultCalCorners, g_DefaultCalCorners + 8, m_wEeprom + EEPROM_TABLE_CORNERS_FIRST);
  }
  return WriteCalBlockAndVerify();
}

// The order matters: the measured corners must return to words 0-7 before words 33-40 are
// overwritten with defaults, or the calibration would be lost along with the table.
int CHidTouch::ClearLinzParam() {
  if (TableInUse(m_wEeprom))
    std::copy(m_wEeprom + EEPROM_TABLE_CORNERS_FIRST, m_wEeprom + EEPROM_TABLE_CORNERS_FIRST + 8, m_wEeprom);
  std::fill(m_wEeprom + EEPROM_TABLE_FIRST, m_wEeprom + EEPROM_TABLE_CORNERS_FIRST, 0);
  std::copy(g_DefaultCalCorners, g_DefaultCalCorners + 8, m_wEeprom + EEPROM_TABLE_CORNERS_FIRST);
  if (!WriteCalBlockAndVerify()) return 0;
  for (int i = 0; i < kPasses; ++i)
    if (SoftRestartAndApplySetting()) return 1;
  return 0;
}

// Words 42-62 go out before the checksum that covers them. Words 0-41 are not written, so
// m_wEeprom must match the controller there for the final check to pass.
int CHidTouch::UpdateZarnikAdvData2EEPROM() {
  for (int w = EEPROM_TUNING_FIRST; w <= EEPROM_TUNING_LAST; ++w)
    if (!SaveEEPROMData(static_cast<WORD>(w), m_wEeprom[w])) return 0;
  CalcEEPROMCheckSum();
  if (!SaveEEPROMData(EEPROM_CHECKSUM_WORD, m_wEeprom[EEPROM_CHECKSUM_WORD])) return 0;
  return ReadAndVerifyController();
}

// ---- ranges ----

int CHidTouch::ReadEEPROMRange(int nFirst, int nLast, WORD* pWords, WORD* pSum) {
  if (!pWords || !pSum || nFirst < 0 || nLast > EEPROM_LAST_WORD || nFirst > nLast) return 0;
  CParamWaitDlg wait;
  for (int nPass = 0; nPass < kPasses; ++nPass) {
    WORD wSum = EEPROM_CHECKSUM_SEED;
    bool bRead = true;
    for (int w = nFirst; w <= nLast && bRead; ++w) {
      // Words from 64 on have their own command; 'C' carries only the calibration block.
      WORD& out = pWords[w - nFirst];
      auto read = [&] {
        return w < EEPROM_CAL_WORDS ? GetEEPROMData(static_cast<WORD>(w), &out)
                                    : GetEEPROMDataEx(static_cast<WORD>(w), &out);
      };
      bRead = read() || read();
      // The last word is left out of the sum because it is the place of the checksum itself: for
      // words 192-255 the sum covers 192-254.
      if (bRead && w != nLast) wSum = static_cast<WORD>(wSum + out);
    }
    if (bRead) {
      *pSum = wSum;
      return 1;
    }
  }
  return 0;
}

namespace {
struct CStoreJob {
  CHidTouch* pTouch;
  int nFirst;
  const WORD* pWords;
};
// nIndex is the EEPROM word number, not an offset: with nFirst 192, word 200 takes pWords[8].
BOOL StoreStep(LPVOID pContext, INT nIndex) {
  auto* pJob = static_cast<CStoreJob*>(pContext);
  return pJob->pTouch->SaveEEPROMDataEx(static_cast<WORD>(nIndex), pJob->pWords[nIndex - pJob->nFirst]) ? TRUE : FALSE;
}
}  // namespace

int CHidTouch::StoreEEPROMRange(int nFirst, int nLast, const WORD* pWords) {
  if (!pWords || nFirst < 0 || nLast > EEPROM_LAST_WORD || nFirst > nLast) return 0;
  CStoreJob job{this, nFirst, pWords};
  CParamProgressDlg dialog;
  dialog.m_nFirst = nFirst;
  dialog.m_nLast = nLast;
  dialog.m_pfnStep = StoreStep;
  dialog.m_pContext = &job;
  return dialog.DoModal() == IDOK ? 1 : 0;
}

// ---- parameter block ----

int ReadCtrlParamBlock(CHidTouch* pTouch, BYTE* pBlock128) {
  if (!pTouch || !pBlock128) return 0;
  WORD words[PARAM_BLOCK_WORDS] = {};
  WORD wIgnored = 0;
  const int nRead = pTouch->ReadEEPROMRange(PARAM_BLOCK_FIRST_WORD, EEPROM_LAST_WORD, words, &wIgnored);
  // Copied out before the check, so the caller's 128 bytes are overwritten even when the result is
  // 0.
  std::memcpy(pBlock128, words, sizeof words);
  return nRead && CalcWordCheckSum(words, PARAM_BLOCK_WORDS - 1) == words[PARAM_BLOCK_WORDS - 1] ? 1 : 0;
}

// The caller must have put the checksum into the last word already; it is stored as given, and a
// wrong one makes the read-back return 0. The read-back tests the checksum and does not compare
// the block with pBlock128.
int WriteCtrlParamBlock(CHidTouch* pTouch, const BYTE* pBlock128) {
  if (!pTouch || !pBlock128) return 0;
  WORD words[PARAM_BLOCK_WORDS];
  std::memcpy(words, pBlock128, sizeof words);
  if (!pTouch->StoreEEPROMRange(PARAM_BLOCK_FIRST_WORD, EEPROM_LAST_WORD, words)) return 0;
  BYTE back[PARAM_BLOCK_WORDS * 2];
  return ReadCtrlParamBlock(pTouch, back);
}
