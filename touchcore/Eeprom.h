// The controller's EEPROM as the device layer sees it: the 64-word calibration block with its
// checksum, its unpacked form LINZ_INFO, the tuning words, and the word-by-word block transfer
// that a progress display steps through.
#pragma once

#include <windows.h>

#include "touchcore/linz/Linearization.h"  // LINZ_INFO

// Calibration block: words 0-63, word 63 the checksum.
constexpr int EEPROM_CAL_WORDS = 64;
constexpr int EEPROM_CHECKSUM_WORD = 63;
constexpr int EEPROM_CORNER_WORDS = 8;
constexpr int EEPROM_TABLE_FIRST = 8;         // 5 x 5 table, words 8-32
constexpr int EEPROM_TABLE_CORNERS_FIRST = 33;  // corners measured with the table, words 33-40
constexpr int EEPROM_LAST_WRITTEN_CAL_WORD = 40;
// The word field of the commands is one byte: words 0-255 are all that can be addressed.
constexpr int EEPROM_LAST_WORD = 255;
// The family parameter blocks start here.
constexpr int PARAM_BLOCK_FIRST_WORD = 192;
constexpr int PARAM_BLOCK_MAX_BYTES = (EEPROM_LAST_WORD - PARAM_BLOCK_FIRST_WORD + 1) * 2;  // 128
constexpr WORD EEPROM_CHECKSUM_SEED = 0x55;

// Tuning words of the calibration block.
constexpr int EEPROM_PEN_IRQ_LEVEL = 42;
constexpr int EEPROM_SAMPLE_RATE = 52;
constexpr int EEPROM_AD_DELAY = 55;
constexpr int EEPROM_ACCELERATION_LIMIT = 59;  // 32-bit: words 59-60
constexpr int EEPROM_DEBOUNCE_COUNT = 61;
constexpr int EEPROM_THRESHOLDS = 62;  // fast in the high byte, slow in the low byte
constexpr int EEPROM_TUNING_FIRST = 42;
constexpr int EEPROM_TUNING_LAST = 62;

// Corners of an uncalibrated block, in EEPROM order (lower left, lower right, upper left, upper
// right; x then y).
extern const WORD g_DefaultCalCorners[EEPROM_CORNER_WORDS];

// Tuning fields kept in words 42-62.
struct ZARNIK_ADV_DATA {
  WORD wSampleRate;         // word 52
  WORD wPenIrqLevel;        // word 42
  WORD wADDelay;            // word 55
  WORD wAccelerationLimit;  // word 59 (word 60 is written 0 with it)
  WORD wDebounceCount;      // word 61
  WORD wThresholdFast;      // high byte of word 62
  WORD wThresholdSlow;      // low byte of word 62
};
static_assert(sizeof(ZARNIK_ADV_DATA) == 14, "ZARNIK_ADV_DATA is seven 16-bit fields");

// 0x55 + the sum of `nCount` words, 16-bit with carries dropped (nothing summed for a negative
// count or no words).
WORD CalcWordCheckSum(const WORD* pWords, int nCount);
// Checksum of a calibration block: over words 0-62.
WORD CalcCheckSum(const WORD* pBlock64);
// Whether any of words 8-32 (the table) has a non-zero byte.
BOOL CalTableInUse(const WORD* pBlock64);
// Unpacks a calibration block: corners from words 33-40, the table from words 8-32 (each byte a
// signed value).
void UnpackLinzInfo(const WORD* pBlock64, LINZ_INFO* pInfo);
// Puts a record's corners into eight corner words in EEPROM order.
void PackCalCorners(const LINZ_INFO& info, WORD* pCornerWords8);
// Puts a record's table into words 8-32 (low byte dx, high byte dy); TRUE when a byte is non-zero.
BOOL PackLinzTable(const LINZ_INFO& info, WORD* pBlock64);

// ---- block transfers ----

// One transfer of a range of words, handed to the step function.
struct EEPROM_BLOCK_JOB {
  HANDLE hDevice;  // the controller handle (HTOUCHDEV)
  WORD* pWords;    // word first goes to / comes from pWords[0]
  INT nBytes;      // size of pWords in bytes
  INT nFirst;
  INT nLast;  // inclusive
  WORD wSum;  // running sum of a read: 0x55 + every word but the last
};

// One step of a transfer: (context, word index); non-zero when the word was transferred.
typedef BOOL(WINAPI* PARAMSTEPPROC)(LPVOID pContext, INT nIndex);

// Steps of ReadEEPROMBlock and HIDSetBlockEEPROM; the context is an EEPROM_BLOCK_JOB.
BOOL WINAPI ReadBlockStep(LPVOID pContext, INT nIndex);
BOOL WINAPI WriteBlockStep(LPVOID pContext, INT nIndex);

// Runs the steps nFirst..nLast in order without a window; stops at the first failed step.
// IDOK when every step succeeded, IDCANCEL otherwise (also without a step function).
INT_PTR RunParamSteps(INT nFirst, INT nLast, PARAMSTEPPROC pfnStep, LPVOID pContext);

// Runs one block transfer for the user: the progress display drives the same steps and gives the
// same results. Every block transfer of the library goes through here.
INT_PTR RunParamProgress(INT nFirst, INT nLast, PARAMSTEPPROC pfnStep, LPVOID pContext);

// Whether a block of words nFirst..nLast fits the addressable words and a buffer of nBytes.
BOOL ValidEepromRange(INT nFirst, INT nLast, const void* pBuffer, INT nBytes);
