// The calibration block and word access: reading and verifying words 0-63, packing a LINZ_INFO
// into them and writing them back, the tuning words, any-word reads and writes, and the
// word-by-word block transfer.
#include <algorithm>
#include <bit>
#include <cstring>

#include "touchcore/EepromExports.h"
#include "touchcore/PacketWords.h"
#include "touchcore/ParamDialogs.h"

static_assert(std::endian::native == std::endian::little, "EEPROM blocks are handled as little-endian words");

const WORD g_DefaultCalCorners[EEPROM_CORNER_WORDS] = {102, 102, 1945, 102, 102, 1945, 1945, 1945};

namespace {

using namespace packet_words;

constexpr DWORD kWordTimeout = 2000;
constexpr int kCalReadTries = 5;
constexpr int kCalWriteTries = 20;
constexpr int kWordCallTries = 3;  // calls of a word read or write, and writes per call
constexpr int kPasses = 10;
constexpr int kRestartTries = 10;

// Record entries in the order of the eight corner words (EEPROM order LL, LR, UL, UR).
constexpr int kCornerOrder[EEPROM_CORNER_WORDS] = {0, 1, 2, 3, 6, 7, 4, 5};

const SHORT* CornerValues(const LINZ_INFO& info) { return &info.Cal[0].x; }
SHORT* CornerValues(LINZ_INFO& info) { return &info.Cal[0].x; }

}  // namespace

// ---- checksums, packing and unpacking ----

WORD CalcWordCheckSum(const WORD* pWords, int nCount) {
  WORD wSum = EEPROM_CHECKSUM_SEED;
  for (int i = 0; pWords && i < nCount; ++i) wSum = static_cast<WORD>(wSum + pWords[i]);
  return wSum;
}

WORD CalcCheckSum(const WORD* pBlock64) { return CalcWordCheckSum(pBlock64, EEPROM_CHECKSUM_WORD); }

BOOL CalTableInUse(const WORD* pBlock64) {
  for (int i = 0; i < 25; ++i)
    if (pBlock64[EEPROM_TABLE_FIRST + i] != 0) return TRUE;
  return FALSE;
}

void UnpackLinzInfo(const WORD* pBlock64, LINZ_INFO* pInfo) {
  SHORT* pCorners = CornerValues(*pInfo);
  for (int k = 0; k < EEPROM_CORNER_WORDS; ++k)
    pCorners[kCornerOrder[k]] = static_cast<SHORT>(pBlock64[EEPROM_TABLE_CORNERS_FIRST + k]);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const WORD w = pBlock64[EEPROM_TABLE_FIRST + 5 * j + i];
      pInfo->Linz[i][j].dx = static_cast<signed char>(Lo(w));
      pInfo->Linz[i][j].dy = static_cast<signed char>(Hi(w));
    }
  }
}

void PackCalCorners(const LINZ_INFO& info, WORD* pCornerWords8) {
  const SHORT* pCorners = CornerValues(info);
  for (int k = 0; k < EEPROM_CORNER_WORDS; ++k) pCornerWords8[k] = static_cast<WORD>(pCorners[kCornerOrder[k]]);
}

BOOL PackLinzTable(const LINZ_INFO& info, WORD* pBlock64) {
  BOOL bInUse = FALSE;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const WORD w = static_cast<WORD>((static_cast<BYTE>(info.Linz[i][j].dy) << 8) |
                                       static_cast<BYTE>(info.Linz[i][j].dx));
      pBlock64[EEPROM_TABLE_FIRST + 5 * j + i] = w;
      if (w != 0) bInUse = TRUE;
    }
  }
  return bInUse;
}

// ---- block transfers ----

BOOL ValidEepromRange(INT nFirst, INT nLast, const void* pBuffer, INT nBytes) {
  if (!pBuffer || nFirst < 0 || nLast > EEPROM_LAST_WORD || nFirst > nLast || nBytes < 0) return FALSE;
  return nBytes >= (nLast - nFirst + 1) * 2;
}

namespace {

// The word of a step, or nullptr when the index lies outside the job.
WORD* JobWord(EEPROM_BLOCK_JOB* pJob, INT nIndex) {
  if (!pJob || !pJob->pWords || nIndex < pJob->nFirst || nIndex > pJob->nLast) return nullptr;
  const INT nOffset = nIndex - pJob->nFirst;
  if (nOffset * 2 + 2 > pJob->nBytes) return nullptr;
  return pJob->pWords + nOffset;
}

}  // namespace

BOOL WINAPI ReadBlockStep(LPVOID pContext, INT nIndex) {
  auto* pJob = static_cast<EEPROM_BLOCK_JOB*>(pContext);
  WORD* pWord = JobWord(pJob, nIndex);
  if (!pWord || !HIDGetEEPROM(pJob->hDevice, static_cast<WORD>(nIndex), pWord)) return FALSE;
  if (nIndex != pJob->nLast) pJob->wSum = static_cast<WORD>(pJob->wSum + *pWord);
  return TRUE;
}

BOOL WINAPI WriteBlockStep(LPVOID pContext, INT nIndex) {
  auto* pJob = static_cast<EEPROM_BLOCK_JOB*>(pContext);
  const WORD* pWord = JobWord(pJob, nIndex);
  return pWord && HIDSetEEPROM(pJob->hDevice, static_cast<WORD>(nIndex), *pWord) ? TRUE : FALSE;
}

INT_PTR RunParamSteps(INT nFirst, INT nLast, PARAMSTEPPROC pfnStep, LPVOID pContext) {
  if (!pfnStep || nFirst > nLast) return IDCANCEL;
  for (INT nIndex = nFirst;; ++nIndex) {
    if (!pfnStep(pContext, nIndex)) return IDCANCEL;
    if (nIndex == nLast) return IDOK;
  }
}

INT_PTR RunParamProgress(INT nFirst, INT nLast, PARAMSTEPPROC pfnStep, LPVOID pContext) {
  CParamProgressDlg dialog;
  dialog.m_nFirst = nFirst;
  dialog.m_nLast = nLast;
  dialog.m_pfnStep = pfnStep;
  dialog.m_pContext = pContext;
  return dialog.DoModal();
}

int ReadEEPROMBlock(HTOUCHDEV hDevice, INT nFirst, INT nLast, WORD* pBuffer, INT nBytes, WORD* pSum) {
  if (!ValidEepromRange(nFirst, nLast, pBuffer, nBytes) || !pSum) return 0;
  if (!g_HidTouchList.Find(hDevice)) return 0;
  EEPROM_BLOCK_JOB job{hDevice, pBuffer, nBytes, nFirst, nLast, EEPROM_CHECKSUM_SEED};
  if (RunParamProgress(nFirst, nLast, ReadBlockStep, &job) != IDOK) return 0;
  *pSum = job.wSum;
  return 1;
}

// ---- calibration-block words ----

int CHidTouch::GetEEPROMData(WORD w, WORD* pOut) {
  if (w >= EEPROM_CAL_WORDS || !pOut) return 0;
  return Exchange({0x03, 0x02, H2D_GETEEPROM, Lo(w)}, H2D_GETEEPROM, kAnySub, kWordTimeout, kCalReadTries,
                  [&](const BYTE* r) {
                    if (r[3] != w) return false;
                    *pOut = Le16(r, 4);
                    return true;
                  });
}

int CHidTouch::SaveEEPROMData(WORD w, WORD v) {
  if (w >= EEPROM_CAL_WORDS) return 0;
  return Exchange({0x03, 0x04, H2D_SETEEPROM, Lo(w), Lo(v), Hi(v)}, 'X', kAnySub, kWordTimeout, kCalWriteTries);
}

int CHidTouch::CalcEEPROMCheckSum() {
  m_wEeprom[EEPROM_CHECKSUM_WORD] = CalcCheckSum(m_wEeprom);
  return 1;
}

namespace {

// One pass over words 0-63; each word read a second time on failure when `secondTry`. TRUE when
// every word was read and the checksum holds.
BOOL ReadCalPass(CHidTouch& touch, WORD* pWords, bool secondTry) {
  for (int w = 0; w < EEPROM_CAL_WORDS; ++w) {
    if (!touch.GetEEPROMData(static_cast<WORD>(w), &pWords[w]) &&
        !(secondTry && touch.GetEEPROMData(static_cast<WORD>(w), &pWords[w])))
      return FALSE;
  }
  return CalcCheckSum(pWords) == pWords[EEPROM_CHECKSUM_WORD];
}

// Writes cached words first..last in order, each a second time on failure.
BOOL WriteCalWords(CHidTouch& touch, int nFirst, int nLast) {
  for (int w = nFirst; w <= nLast; ++w) {
    const WORD v = touch.m_wEeprom[w];
    if (!touch.SaveEEPROMData(static_cast<WORD>(w), v) && !touch.SaveEEPROMData(static_cast<WORD>(w), v))
      return FALSE;
  }
  return TRUE;
}

// Checksum into word 63 and written (a second time on failure; the result is left to the
// verification that follows).
void WriteCalChecksum(CHidTouch& touch) {
  touch.CalcEEPROMCheckSum();
  const WORD v = touch.m_wEeprom[EEPROM_CHECKSUM_WORD];
  if (!touch.SaveEEPROMData(EEPROM_CHECKSUM_WORD, v)) touch.SaveEEPROMData(EEPROM_CHECKSUM_WORD, v);
}

}  // namespace

void CHidTouch::TakeVerifiedBlock(const WORD* pWords) {
  std::memcpy(m_wEeprom, pWords, sizeof m_wEeprom);
  LINZ_INFO info{};
  UnpackLinzInfo(m_wEeprom, &info);
  m_LinzBlock = info;
  m_bEepromCached = TRUE;
}

int CHidTouch::ReadAndVerifyController() {
  CParamWaitDlg wait;  // shown while the block is read, closed on both returns
  WORD words[EEPROM_CAL_WORDS] = {};
  for (int nPass = 0; nPass < kPasses; ++nPass) {
    if (ReadCalPass(*this, words, true)) {
      TakeVerifiedBlock(words);
      return 1;
    }
  }
  return 0;
}

int CHidTouch::ReadAndVerifyControllerNoUI() {
  WORD words[EEPROM_CAL_WORDS] = {};
  if (!ReadCalPass(*this, words, false)) return 0;
  TakeVerifiedBlock(words);
  return 1;
}

namespace {

// Packs a record into the cached block: the default corners in words 0-7, the table in words
// 8-32, and the measured corners in words 33-40 with a table, else in words 0-7 (words 33-40
// then get the defaults, so no stale corners of an older table stay behind).
void PackIntoCache(CHidTouch& touch, const LINZ_INFO& block) {
  std::copy(g_DefaultCalCorners, g_DefaultCalCorners + EEPROM_CORNER_WORDS, touch.m_wEeprom);
  if (PackLinzTable(block, touch.m_wEeprom)) {
    PackCalCorners(block, touch.m_wEeprom + EEPROM_TABLE_CORNERS_FIRST);
  } else {
    PackCalCorners(block, touch.m_wEeprom);
    std::copy(g_DefaultCalCorners, g_DefaultCalCorners + EEPROM_CORNER_WORDS,
              touch.m_wEeprom + EEPROM_TABLE_CORNERS_FIRST);
  }
}

// Up to 10 cycles: words 0-40, the checksum, and a verifying read.
int WriteCalBlockAndVerify(CHidTouch& touch) {
  for (int nCycle = 0; nCycle < kPasses; ++nCycle) {
    if (!WriteCalWords(touch, 0, EEPROM_LAST_WRITTEN_CAL_WORD)) continue;
    WriteCalChecksum(touch);
    if (touch.ReadAndVerifyController()) return 1;
  }
  return 0;
}

}  // namespace

// The writers below checksum the whole cached block: before a verified read has filled it, that
// checksum would be taken over zeros and the controller's valid block would be overwritten with
// one that never verifies. They refuse to write until then.

int CHidTouch::UpdateControllerParam(const LINZ_INFO* pBlock) {
  if (!pBlock || !m_bEepromCached) return 0;
  PackIntoCache(*this, *pBlock);
  return WriteCalBlockAndVerify(*this);
}

int CHidTouch::UpdateControllerParamNoUI(const LINZ_INFO* pBlock) {
  if (!pBlock || !m_bEepromCached) return 0;
  PackIntoCache(*this, *pBlock);
  for (int w = 0; w <= EEPROM_LAST_WRITTEN_CAL_WORD; ++w)
    if (!SaveEEPROMData(static_cast<WORD>(w), m_wEeprom[w])) return 0;
  CalcEEPROMCheckSum();
  SaveEEPROMData(EEPROM_CHECKSUM_WORD, m_wEeprom[EEPROM_CHECKSUM_WORD]);
  return ReadAndVerifyControllerNoUI();
}

int CHidTouch::ClearLinzParam() {
  if (!m_bEepromCached) return 0;
  LINZ_INFO cached{};
  cached = m_LinzBlock;
  bool bTable = false;
  for (const auto& column : cached.Linz)
    for (const LINZ_PAIR& pair : column) bTable = bTable || pair.dx != 0 || pair.dy != 0;
  // With a table the measured corners sit in words 33-40: they become the plain calibration.
  if (bTable) PackCalCorners(cached, m_wEeprom);
  std::fill(m_wEeprom + EEPROM_TABLE_FIRST, m_wEeprom + EEPROM_TABLE_CORNERS_FIRST, 0);
  std::copy(g_DefaultCalCorners, g_DefaultCalCorners + EEPROM_CORNER_WORDS, m_wEeprom + EEPROM_TABLE_CORNERS_FIRST);
  if (!WriteCalBlockAndVerify(*this)) return 0;
  for (int i = 0; i < kRestartTries; ++i)
    if (SoftRestartAndApplySetting()) return 1;
  return 0;
}

// ---- tuning words ----

int CHidTouch::UpdateZarnikAdvData2EEPROM() {
  if (!m_bEepromCached) return 0;
  for (int nCycle = 0; nCycle < kPasses; ++nCycle) {
    if (!WriteCalWords(*this, EEPROM_TUNING_FIRST, EEPROM_TUNING_LAST)) continue;
    WriteCalChecksum(*this);
    if (ReadAndVerifyControllerNoUI()) return 1;
  }
  return 0;
}

int CHidTouch::UpdateZarnikAdvData2EEPROM(ZARNIK_ADV_DATA* pData) {
  // The thresholds share word 62 a byte each: wider values cannot be stored.
  if (!pData || !m_bEepromCached || pData->wThresholdFast > 0xFF || pData->wThresholdSlow > 0xFF) return 0;
  // Slow must stay below Fast; it is lowered by 2 (not below 0), also in the caller's record.
  if (pData->wThresholdSlow >= pData->wThresholdFast)
    pData->wThresholdSlow = static_cast<WORD>(pData->wThresholdSlow >= 2 ? pData->wThresholdSlow - 2 : 0);
  m_wEeprom[EEPROM_SAMPLE_RATE] = pData->wSampleRate;
  m_wEeprom[EEPROM_PEN_IRQ_LEVEL] = pData->wPenIrqLevel;
  m_wEeprom[EEPROM_AD_DELAY] = pData->wADDelay;
  m_wEeprom[EEPROM_ACCELERATION_LIMIT] = pData->wAccelerationLimit;
  m_wEeprom[EEPROM_ACCELERATION_LIMIT + 1] = 0;
  m_wEeprom[EEPROM_DEBOUNCE_COUNT] = pData->wDebounceCount;
  m_wEeprom[EEPROM_THRESHOLDS] = static_cast<WORD>((pData->wThresholdFast << 8) | pData->wThresholdSlow);
  return UpdateZarnikAdvData2EEPROM();
}

int CHidTouch::GetZarnikAdvData(ZARNIK_ADV_DATA* pOut) {
  if (!pOut) return 0;
  pOut->wSampleRate = m_wEeprom[EEPROM_SAMPLE_RATE];
  pOut->wPenIrqLevel = m_wEeprom[EEPROM_PEN_IRQ_LEVEL];
  pOut->wADDelay = m_wEeprom[EEPROM_AD_DELAY];
  pOut->wAccelerationLimit = m_wEeprom[EEPROM_ACCELERATION_LIMIT];
  pOut->wDebounceCount = m_wEeprom[EEPROM_DEBOUNCE_COUNT];
  pOut->wThresholdFast = Hi(m_wEeprom[EEPROM_THRESHOLDS]);
  pOut->wThresholdSlow = Lo(m_wEeprom[EEPROM_THRESHOLDS]);
  return 1;
}

// ---- any word ----

int CHidTouch::HIDGetEEPROM(WORD w, WORD* pOut) {
  if (w > EEPROM_LAST_WORD || !pOut) return 0;
  const bool bCal = w < EEPROM_CAL_WORDS;
  const BYTE byCmd = bCal ? H2D_GETEEPROM : H2D_GETEEPROM_EX;
  const BYTE byReply = bCal ? H2D_GETEEPROM : '{';
  // Any reply is taken by the exchange; one for another word costs the call.
  for (int i = 0; i < kWordCallTries; ++i) {
    if (Exchange({0x03, 0x02, byCmd, Lo(w)}, byReply, kAnySub, kWordTimeout, kWordCallTries, [&](const BYTE* r) {
          if (r[3] != Lo(w)) return false;
          *pOut = Le16(r, 4);
          return true;
        }))
      return 1;
  }
  return 0;
}

int CHidTouch::HIDSetEEPROM(WORD w, WORD v) {
  if (w > EEPROM_LAST_WORD) return 0;
  WORD wCurrent = 0;
  if (!HIDGetEEPROM(w, &wCurrent)) return 0;
  if (wCurrent == v) return 1;
  const bool bCal = w < EEPROM_CAL_WORDS;
  const BYTE byCmd = bCal ? H2D_SETEEPROM : H2D_SETEEPROM_EX;
  const BYTE byReply = bCal ? 'X' : '{';
  // Only a reply naming this word (byte 3) ends the wait.
  for (int i = 0; i < kWordCallTries; ++i)
    if (Exchange({0x03, 0x04, byCmd, Lo(w), Lo(v), Hi(v)}, byReply, Lo(w), kWordTimeout, kWordCallTries)) return 1;
  return 0;
}

int CHidTouch::HIDVerifyEEPROM(INT nFlag) {
  WORD words[EEPROM_CAL_WORDS] = {};
  WORD wSum = 0;
  if (nFlag == 0) {
    for (int w = 0; w < EEPROM_CAL_WORDS; ++w)
      if (!HIDGetEEPROM(static_cast<WORD>(w), &words[w])) return 0;
    wSum = CalcWordCheckSum(words, EEPROM_CHECKSUM_WORD);
  } else if (!ReadEEPROMBlock(m_hDevice, 0, EEPROM_CHECKSUM_WORD, words, sizeof words, &wSum)) {
    return 0;
  }
  if (words[EEPROM_CHECKSUM_WORD] != wSum) return 0;
  std::memcpy(m_wEeprom, words, sizeof m_wEeprom);
  m_bEepromCached = TRUE;
  return 1;
}

int CHidTouch::HIDUpdateOneEEPROM(WORD wValue, INT nIndex, INT nTries) {
  if (nIndex < 0 || nIndex >= EEPROM_CHECKSUM_WORD || nTries < 0 || !m_bEepromCached) return 0;
  m_wEeprom[nIndex] = wValue;
  CalcEEPROMCheckSum();
  auto write = [&](int w) {
    for (INT a = 0;; ++a) {  // nTries + 1 attempts
      if (HIDSetEEPROM(static_cast<WORD>(w), m_wEeprom[w])) return true;
      if (a == nTries) return false;
    }
  };
  return write(nIndex) && write(EEPROM_CHECKSUM_WORD) ? 1 : 0;
}

int CHidTouch::HIDQueryCurrentEEPROM(INT nIndex, WORD* pOut) {
  if (nIndex < 0 || nIndex >= EEPROM_CAL_WORDS || !pOut) return 0;
  *pOut = m_wEeprom[nIndex];
  return 1;
}

// ---- handle-based word access ----

int WINAPI HIDGetEEPROM(HTOUCHDEV hDevice, WORD wWord, WORD* pValue) {
  CHidTouchRef touch = g_HidTouchList.Find(hDevice);
  return touch ? touch->HIDGetEEPROM(wWord, pValue) : 0;
}

int WINAPI HIDSetEEPROM(HTOUCHDEV hDevice, WORD wWord, WORD wValue) {
  CHidTouchRef touch = g_HidTouchList.Find(hDevice);
  return touch ? touch->HIDSetEEPROM(wWord, wValue) : 0;
}

int WINAPI HIDSetBlockEEPROM(HTOUCHDEV hDevice, INT nFirst, INT nLast, const WORD* pWords, INT nBytes) {
  if (!ValidEepromRange(nFirst, nLast, pWords, nBytes)) return 0;
  if (!g_HidTouchList.Find(hDevice)) return 0;
  // The write step only reads the buffer.
  EEPROM_BLOCK_JOB job{hDevice, const_cast<WORD*>(pWords), nBytes, nFirst, nLast, EEPROM_CHECKSUM_SEED};
  return RunParamProgress(nFirst, nLast, WriteBlockStep, &job) == IDOK ? 1 : 0;
}

int WINAPI HIDVerifyEEPROM(HTOUCHDEV hDevice, INT nFlag) {
  CHidTouchRef touch = g_HidTouchList.Find(hDevice);
  return touch ? touch->HIDVerifyEEPROM(nFlag) : 0;
}

int WINAPI HIDUpdateOneEEPROM(HTOUCHDEV hDevice, WORD wValue, INT nIndex, INT nTries) {
  CHidTouchRef touch = g_HidTouchList.Find(hDevice);
  return touch ? touch->HIDUpdateOneEEPROM(wValue, nIndex, nTries) : 0;
}

int WINAPI HIDQueryCurrentEEPROM(HTOUCHDEV hDevice, INT nIndex, WORD* pValue) {
  CHidTouchRef touch = g_HidTouchList.Find(hDevice);
  return touch ? touch->HIDQueryCurrentEEPROM(nIndex, pValue) : 0;
}

int WINAPI GetZarnikAdvData(HTOUCHDEV hDevice, ZARNIK_ADV_DATA* pData) {
  CHidTouchRef touch = g_HidTouchList.Find(hDevice);
  return touch ? touch->GetZarnikAdvData(pData) : 0;
}

int WINAPI UpdateZarnikAdvData2EEPROM(HTOUCHDEV hDevice, ZARNIK_ADV_DATA* pData) {
  CHidTouchRef touch = g_HidTouchList.Find(hDevice);
  return touch ? touch->UpdateZarnikAdvData2EEPROM(pData) : 0;
}
