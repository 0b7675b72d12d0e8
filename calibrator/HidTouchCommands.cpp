// The calibrator controller's commands and its single-pass EEPROM work: the block read and
// verified behind the "do not touch" box, a window's block written, the table cleared.
#include <algorithm>
#include <cstring>

#include "calibrator/HidTouch.h"
#include "calibrator/Resources.h"

namespace sorvane {

// Builds each command as a small packet for Request and treats the reply as data or as a plain
// acknowledgement. On top of that, ReadAndVerifyController loads the calibration block into
// m_wEeprom and m_LinzBlock, and UpdateControllerParam and ClearLinzParam edit m_wEeprom in memory
// before WriteCalWords sends it. Words 41-62 are never sent but count in the checksum, so a
// successful ReadAndVerifyController has to come before either edit.
const WORD g_DefaultCalCorners[8] = {102, 102, 1945, 102, 102, 1945, 1945, 1945};

namespace {

constexpr DWORD kItemTimeout = 3000;
constexpr DWORD kWordTimeout = 2000;
constexpr DWORD kReportModeTimeout = 1000;
constexpr DWORD kTextTimeout = 3000;
constexpr int kWordReadTries = 5;
constexpr int kWordWriteTries = 20;

BYTE Lo(WORD v) { return static_cast<BYTE>(v & 0xFF); }
BYTE Hi(WORD v) { return static_cast<BYTE>(v >> 8); }

// The record's corners (x0 y0 x1 y1 x2 y2 x3 y3: lower left, lower right, upper right, upper
// left) in the order of the eight corner words: x0, y0, x1, y1, x3, y3, x2, y2.
constexpr int kCornerOrder[8] = {0, 1, 2, 3, 6, 7, 4, 5};

void CornerWords(const LINZ_INFO& block, WORD* pWords8) {
  // Walks all four corners through one SHORT pointer, so Cal must stay four adjacent x, y pairs
  // without padding.
  const SHORT* c = &block.Cal[0].x;
  for (int k = 0; k < 8; ++k) pWords8[k] = static_cast<WORD>(c[kCornerOrder[k]]);
}

}  // namespace

WORD CalcWordCheckSum(const WORD* pWords, int nCount) {
  WORD wSum = EEPROM_CHECKSUM_SEED;
  // The sum wraps at 16 bits: the seed 0x55 plus a single word 0xFFFF gives 0x54.
  for (int i = 0; i < nCount; ++i) wSum = static_cast<WORD>(wSum + pWords[i]);
  return wSum;
}

void UnpackLinzInfo(const WORD* pBlock64, LINZ_INFO* pInfo) {
  SHORT* pCorners = &pInfo->Cal[0].x;
  for (int k = 0; k < 8; ++k) pCorners[kCornerOrder[k]] = static_cast<SHORT>(pBlock64[EEPROM_TABLE_CORNERS_FIRST + k]);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const WORD w = pBlock64[EEPROM_TABLE_FIRST + 5 * j + i];
      // The signed char casts restore the sign: the word 0xFF02 gives dx 2 and dy -1.
      pInfo->Linz[i][j].dx = static_cast<signed char>(Lo(w));
      pInfo->Linz[i][j].dy = static_cast<signed char>(Hi(w));
    }
  }
}

// An all-zero table counts as no table, and that answer decides which corner words hold the real
// calibration.
BOOL HasLinzTable(const LINZ_INFO& block) {
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      if (block.Linz[i][j].dx != 0 || block.Linz[i][j].dy != 0) return TRUE;
  return FALSE;
}

WORD PackLinzWord(const LINZ_PAIR& pair) {
  // Each value keeps its own byte: a negative dx must not spill into dy's.
  return static_cast<WORD>(((pair.dy & 0xFF) << 8) | (pair.dx & 0xFF));
}

// ---- items and queries ----

int CHidTouch::SetHidReportFormat(BYTE v) {
  return Request({SORVANE_REPORTID_VENDOR, 0x02, H2D_SET_HID_FORMAT, v}, H2D_REPLY_HID_FORMAT, 0xFF, nullptr,
                 kItemTimeout, 1);
}

int CHidTouch::GetEEPROMData(WORD w, WORD* pOut) {
  if (w >= EEPROM_CAL_WORDS || !pOut) return 0;
  for (int i = 0; i < kWordReadTries; ++i) {
    BYTE reply[VENDOR_REPORT_LENGTH] = {};
    // One try per Request, so that the word number of each reply is checked here; a stale reply
    // uses up one of the five tries.
    if (!Request({SORVANE_REPORTID_VENDOR, 0x02, H2D_GETEEPROM, Lo(w)}, H2D_GETEEPROM, 0xFF, reply, kWordTimeout, 1))
      continue;
    if (reply[3] != w) continue;  // a late reply to another word
    *pOut = static_cast<WORD>(reply[4] | (reply[5] << 8));
    return 1;
  }
  return 0;
}

int CHidTouch::SaveEEPROMData(WORD w, WORD v) {
  if (w >= EEPROM_CAL_WORDS) return 0;
  for (int i = 0; i < kWordWriteTries; ++i) {
    if (Request({SORVANE_REPORTID_VENDOR, 0x04, H2D_SETEEPROM, Lo(w), Lo(v), Hi(v)}, H2D_SETEEPROM_REPLY, 0xFF,
                nullptr, kWordTimeout, 1))
      return 1;
    ::OutputDebugStringA("SaveEEPROMData failed!!!\n");
  }
  return 0;
}

int CHidTouch::ReadReportMode(BYTE byQuery, BYTE* pFlag, BYTE* pId, BYTE* pDuration) {
  BYTE reply[VENDOR_REPORT_LENGTH] = {};
  // Both query bytes are answered with the same reply command. The 0xFF stands where SetReportMode
  // puts the flag and id.
  if (!Request({SORVANE_REPORTID_VENDOR, 0x03, byQuery, HID_SET_REPORT_ID, 0xFF}, H2D_REPLY_HID_FORMAT, 0xFF, reply,
               kReportModeTimeout, 3))
    return 0;
  ReportModeOf(reply, pFlag, pId, pDuration);
  return 1;
}

int CHidTouch::GetReportMode(BYTE* pFlag, BYTE* pId, BYTE* pDuration) {
  return ReadReportMode(H2D_GET_HID_FORMAT, pFlag, pId, pDuration);
}

int CHidTouch::GetReportModeOld(BYTE* pFlag, BYTE* pId, BYTE* pDuration) {
  return ReadReportMode(H2D_SET_HID_FORMAT, pFlag, pId, pDuration);
}

int CHidTouch::SetReportMode(BYTE byId, BYTE byFlag, BYTE byDuration) {
  // Flag and id share one byte, so their bits must not overlap.
  return Request({SORVANE_REPORTID_VENDOR, 0x04, H2D_SET_HID_FORMAT, HID_SET_REPORT_ID,
                  static_cast<BYTE>(byFlag | byId), byDuration},
                 H2D_REPLY_HID_FORMAT, 0xFF, nullptr, kItemTimeout, 1);
}

int CHidTouch::ReadText(BYTE byCmd, LPSTR pszOut64) {
  if (!pszOut64) return 0;
  BYTE reply[VENDOR_REPORT_LENGTH] = {};
  // When no reply comes, the caller's buffer is left untouched.
  if (!Request({SORVANE_REPORTID_VENDOR, 0x01, byCmd}, byCmd, 0xFF, reply, kTextTimeout, 3)) return 0;
  ReplyTextTo64(reply, VENDOR_REPORT_LENGTH, pszOut64);
  return 1;
}

int CHidTouch::GetDevTypeName(LPSTR pszOut64) { return ReadText(H2D_GET_TYPE_NAME, pszOut64); }
int CHidTouch::GetDevVersion(LPSTR pszOut64) { return ReadText(H2D_GET_VERSION, pszOut64); }

// ---- the block ----

int CHidTouch::ReadAndVerifyController() {
  CDoNotTouchBox box;
  box.Show();
  m_dwReadField = 0;
  // Words are gathered locally first, so a failed read or a wrong checksum leaves m_wEeprom and
  // m_LinzBlock as they were.
  WORD words[EEPROM_CAL_WORDS] = {};
  int nResult = 1;
  for (int w = 0; w < EEPROM_CAL_WORDS && nResult; ++w)
    if (!GetEEPROMData(static_cast<WORD>(w), &words[w])) nResult = 0;
  if (nResult && CalcWordCheckSum(words, EEPROM_CHECKSUM_WORD) == words[EEPROM_CHECKSUM_WORD]) {
    std::memcpy(m_wEeprom, words, sizeof m_wEeprom);
    UnpackLinzInfo(m_wEeprom, &m_LinzBlock);
  } else {
    nResult = 0;
  }
  box.Hide();
  return nResult;
}

int CHidTouch::WriteCalWords() {
  // A word that cannot be written ends the work before the checksum word is sent. On success the
  // read-back reloads m_wEeprom and m_LinzBlock from the controller.
  for (int w = 0; w <= EEPROM_LAST_WRITTEN_CAL_WORD; ++w)
    if (!SaveEEPROMData(static_cast<WORD>(w), m_wEeprom[w])) return 0;
  m_wEeprom[EEPROM_CHECKSUM_WORD] = CalcWordCheckSum(m_wEeprom, EEPROM_CHECKSUM_WORD);
  SaveEEPROMData(EEPROM_CHECKSUM_WORD, m_wEeprom[EEPROM_CHECKSUM_WORD]);  // the read-back judges it
  return ReadAndVerifyController();
}

int CHidTouch::UpdateControllerParam(const LINZ_INFO* pBlock) {
  if (!pBlock) return 0;
  std::copy(g_DefaultCalCorners, g_DefaultCalCorners + 8, m_wEeprom);
  // Entries run row by row: i = 7 puts Linz[2][1] into word 15, matching the 5 * j + i of
  // UnpackLinzInfo.
  for (int i = 0; i < 25; ++i) m_wEeprom[EEPROM_TABLE_FIRST + i] = PackLinzWord(pBlock->Linz[i % 5][i / 5]);
  WORD corners[8];
  CornerWords(*pBlock, corners);
  // With a table the corners go with it to words 33-40; without one they are the plain
  // calibration in words 0-7.
  std::copy(corners, corners + 8, m_wEeprom + (HasLinzTable(*pBlock) ? EEPROM_TABLE_CORNERS_FIRST : 0));
  return WriteCalWords();
}

int CHidTouch::ClearLinzParam() {
  // With a table, the real corners are in words 33-40 and must move to words 0-7 before the
  // defaults overwrite them below. Both places use the same order, so a plain copy is enough.
  if (HasLinzTable(m_LinzBlock))
    std::copy(m_wEeprom + EEPROM_TABLE_CORNERS_FIRST, m_wEeprom + EEPROM_TABLE_CORNERS_FIRST + 8, m_wEeprom);
  std::fill(m_wEeprom + EEPROM_TABLE_FIRST, m_wEeprom + EEPROM_TABLE_CORNERS_FIRST, 0);
  std::copy(g_DefaultCalCorners, g_DefaultCalCorners + 8, m_wEeprom + EEPROM_TABLE_CORNERS_FIRST);
  if (!WriteCalWords()) return 0;
  // The result is 1 only if the controller also acknowledges this last command, even when the
  // cleared block has already been verified.
  return SoftRestartAndApplySetting();
}

}  // namespace sorvane
