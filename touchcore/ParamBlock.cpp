// The family parameter blocks from word 192: read word by word with their family's checksum,
// written word by word and read back. Lengths that come from the controller or from the caller's
// block are checked against the block before they are used.
#include <cstring>

#include "touchcore/EepromExports.h"

namespace {

constexpr INT kWords64 = 64;
constexpr INT kZfenBytes = 54;
constexpr INT kWolBytes = 52;
constexpr INT kMinBlockBytes = 4;  // checksum word and length word

WORD WordAt(const BYTE* p, INT nByte) { return static_cast<WORD>(p[nByte] | (p[nByte + 1] << 8)); }

WORD ByteSum(const BYTE* pBytes, INT nCount, WORD wSeed) {
  WORD wSum = wSeed;
  for (INT i = 0; pBytes && i < nCount; ++i) wSum = static_cast<WORD>(wSum + pBytes[i]);
  return wSum;
}

WORD WordSum(const WORD* pWords, INT nCount, WORD wSeed) {
  WORD wSum = wSeed;
  for (INT i = 0; pWords && i < nCount; ++i) wSum = static_cast<WORD>(wSum + pWords[i]);
  return wSum;
}

// A caller's size of a block from word 192: even, room for the checksum and length words, and
// within the addressable words.
bool ValidExSize(INT nBytes) { return nBytes >= kMinBlockBytes && nBytes <= PARAM_BLOCK_MAX_BYTES && nBytes % 2 == 0; }

INT LastWordOf(INT nBytes) { return PARAM_BLOCK_FIRST_WORD + nBytes / 2 - 1; }

// Reads nBytes of the block from word 192 into pBuffer (room for the whole block area).
bool ReadParamBlock(HTOUCHDEV hDevice, INT nBytes, WORD* pBuffer) {
  WORD wSum = 0;
  return ReadEEPROMBlock(hDevice, PARAM_BLOCK_FIRST_WORD, LastWordOf(nBytes), pBuffer, nBytes, &wSum) != 0;
}

int WriteParamBlock(HTOUCHDEV hDevice, INT nBytes, const WORD* pWords) {
  return HIDSetBlockEEPROM(hDevice, PARAM_BLOCK_FIRST_WORD, LastWordOf(nBytes), pWords, nBytes);
}

// ---- 64-word families ----

int GetWords64(HTOUCHDEV hDevice, WORD* pBlock64) {
  if (!pBlock64) return 0;
  WORD buffer[kWords64] = {};
  WORD wSum = 0;
  if (!ReadEEPROMBlock(hDevice, PARAM_BLOCK_FIRST_WORD, EEPROM_LAST_WORD, buffer, sizeof buffer, &wSum)) return 0;
  std::memcpy(pBlock64, buffer, sizeof buffer);
  return buffer[kWords64 - 1] == wSum ? 1 : 0;
}

// Word 63 goes as the caller gives it; the read-back decides.
int SetWords64(HTOUCHDEV hDevice, const WORD* pBlock64, const char* pszTrace) {
  if (!pBlock64) return 0;
  WORD copy[kWords64];
  std::memcpy(copy, pBlock64, sizeof copy);
  if (!HIDSetBlockEEPROM(hDevice, PARAM_BLOCK_FIRST_WORD, EEPROM_LAST_WORD, copy, sizeof copy)) return 0;
  if (pszTrace) ::OutputDebugStringA(pszTrace);
  return GetWords64(hDevice, copy);
}

// ---- Zfen ----

// Reads a Zfen block of nBytes bytes (nBytes already checked) into pOut, host byte order.
int GetZfen(HTOUCHDEV hDevice, BYTE* pOut, INT nBytes, bool bForceLength) {
  WORD buffer[PARAM_BLOCK_MAX_BYTES / 2] = {};
  if (!ReadParamBlock(hDevice, nBytes, buffer)) return 0;
  auto* pBytes = reinterpret_cast<BYTE*>(buffer);
  if (!bForceLength && (pBytes[2] < kMinBlockBytes || pBytes[2] > nBytes)) return 0;
  const WORD wSum = HIDFENParamCheckSum(pBytes + 2, nBytes - 2, EEPROM_CHECKSUM_SEED);
  std::memcpy(pOut, pBytes, static_cast<size_t>(nBytes));
  if (bForceLength) pOut[2] = kZfenBytes;
  SwapZfenBlock(pOut, nBytes);
  return WordAt(pOut, 0) == wSum ? 1 : 0;
}

int SetZfen(HTOUCHDEV hDevice, const BYTE* pBlock, INT nBytes, bool bPlain) {
  WORD copy[PARAM_BLOCK_MAX_BYTES / 2] = {};
  auto* pCopy = reinterpret_cast<BYTE*>(copy);
  std::memcpy(pCopy, pBlock, static_cast<size_t>(nBytes));
  SwapZfenBlock(pCopy, nBytes);
  if (!WriteParamBlock(hDevice, nBytes, copy)) return 0;
  return bPlain ? HIDGetZfenCtrlParam(hDevice, pCopy) : HIDGetZfenCtrlParamEx(hDevice, pCopy, nBytes);
}

// ---- Wol ----

// Checksum of a Wol block of nBytes bytes by its length byte: 0x55 + words 1..L/2-1; false when
// L lies outside 4..nBytes.
bool WolSum(const WORD* pBlock, INT nBytes, WORD* pSum) {
  const INT nLength = pBlock[1] & 0xFF;
  if (nLength < kMinBlockBytes || nLength > nBytes) return false;
  HIDWolCalcCheckSum(pBlock + 1, nLength / 2 - 1, pSum);
  return true;
}

// Reads a Wol block of nBytes bytes (already checked) straight into the caller's block; its
// length byte must lie within nMinLength..nBytes.
int GetWol(HTOUCHDEV hDevice, WORD* pBlock, INT nBytes, INT nMinLength) {
  if (!ReadParamBlock(hDevice, nBytes, pBlock)) return 0;
  WORD wSum = 0;
  if ((pBlock[1] & 0xFF) < nMinLength || !WolSum(pBlock, nBytes, &wSum)) return 0;
  return pBlock[0] == wSum ? 1 : 0;
}

// Writes a copy (with a fresh checksum when nFlag is set) and reads it back: 1 when the words
// read back are the words written.
int SetWol(HTOUCHDEV hDevice, const WORD* pBlock, INT nFlag, INT nBytes) {
  WORD copy[PARAM_BLOCK_MAX_BYTES / 2] = {};
  std::memcpy(copy, pBlock, static_cast<size_t>(nBytes));
  if (nFlag && !WolSum(copy, nBytes, &copy[0])) return 0;
  if (!WriteParamBlock(hDevice, nBytes, copy)) return 0;
  WORD readBack[PARAM_BLOCK_MAX_BYTES / 2] = {};
  if (!ReadParamBlock(hDevice, nBytes, readBack)) return 0;
  return std::memcmp(copy, readBack, static_cast<size_t>(nBytes)) == 0 ? 1 : 0;
}

// ---- Gom ----

// The length word (bytes 2-3) of a Gom block must lie within 4..nBytes.
bool GomLengthOk(const BYTE* pBlock, INT nBytes) {
  const INT nLength = WordAt(pBlock, 2);
  return nLength >= kMinBlockBytes && nLength <= nBytes;
}

}  // namespace

// ---- sizes and the block of length 4 ----

int WINAPI HIDGetCtrlParamSizeEx(HTOUCHDEV hDevice, WORD wWord, BYTE* pSize) {
  WORD w = 0;
  if (!pSize || !HIDGetEEPROM(hDevice, wWord, &w)) return 0;
  *pSize = static_cast<BYTE>(w & 0xFF);
  return 1;
}

int WINAPI HIDGetGomCtrlParamSizeEx(HTOUCHDEV hDevice, WORD wWord, BYTE* pSize) {
  return HIDGetCtrlParamSizeEx(hDevice, wWord, pSize);
}

int WINAPI HIDCalcCtrlParamCheckSum(const BYTE* pBlock, WORD* pSum) {
  if (!pBlock || !pSum || pBlock[2] != 4) return 0;
  *pSum = static_cast<WORD>(EEPROM_CHECKSUM_SEED + WordAt(pBlock, 2));
  return 1;
}

// ---- 64-word families ----

WORD WINAPI HIDVORAKParamCheckSum(const WORD* pWords, INT nCount, WORD wSeed) { return WordSum(pWords, nCount, wSeed); }
WORD WINAPI HIDPelkoParamCheckSum(const WORD* pWords, INT nCount, WORD wSeed) { return WordSum(pWords, nCount, wSeed); }
WORD WINAPI HIDVIL200ParamCheckSum(const WORD* pWords, INT nCount, WORD wSeed) { return WordSum(pWords, nCount, wSeed); }
WORD WINAPI HIDVORAK5500ParamCheckSum(const WORD* pWords, INT nCount, WORD wSeed) {
  return WordSum(pWords, nCount, wSeed);
}
WORD WINAPI HIDVINK5800ParamCheckSum(const WORD* pWords, INT nCount, WORD wSeed) {
  return WordSum(pWords, nCount, wSeed);
}

int WINAPI HIDGetVORAKCtrlParam(HTOUCHDEV hDevice, WORD* pBlock64) { return GetWords64(hDevice, pBlock64); }
int WINAPI HIDGetPelkoCtrlParam(HTOUCHDEV hDevice, WORD* pBlock64) { return GetWords64(hDevice, pBlock64); }
int WINAPI HIDGetVIL2000CtrlParam(HTOUCHDEV hDevice, WORD* pBlock64) { return GetWords64(hDevice, pBlock64); }
int WINAPI HIDGetVORAK5500CtrlParam(HTOUCHDEV hDevice, WORD* pBlock64) { return GetWords64(hDevice, pBlock64); }
int WINAPI HIDGetVINK5800CtrlParam(HTOUCHDEV hDevice, WORD* pBlock64) { return GetWords64(hDevice, pBlock64); }

int WINAPI HIDSetVORAKCtrlParam(HTOUCHDEV hDevice, const WORD* pBlock64) {
  return SetWords64(hDevice, pBlock64, nullptr);
}
int WINAPI HIDSetPelkoCtrlParam(HTOUCHDEV hDevice, const WORD* pBlock64) {
  return SetWords64(hDevice, pBlock64, nullptr);
}
int WINAPI HIDSetVIL2000CtrlParam(HTOUCHDEV hDevice, const WORD* pBlock64) {
  return SetWords64(hDevice, pBlock64, nullptr);
}
int WINAPI HIDSetVORAK5500CtrlParam(HTOUCHDEV hDevice, const WORD* pBlock64) {
  return SetWords64(hDevice, pBlock64, nullptr);
}
int WINAPI HIDSetVINK5800CtrlParam(HTOUCHDEV hDevice, const WORD* pBlock64) {
  return SetWords64(hDevice, pBlock64, "HIDSetVINK5800CtrlParam->HIDGetVINK5800CtrlParam");
}

// ---- Zfen ----

WORD WINAPI HIDFENParamCheckSum(const BYTE* pBytes, INT nCount, WORD wSeed) { return ByteSum(pBytes, nCount, wSeed); }

int WINAPI HIDCalcFENParamCheckSum(const BYTE* pBlock, WORD* pSum) {
  if (!pBlock || !pSum || pBlock[2] != kZfenBytes) return 0;
  *pSum = ByteSum(pBlock + 2, kZfenBytes - 2, EEPROM_CHECKSUM_SEED);
  return 1;
}

void SwapZfenBlock(BYTE* pBlock, INT nBytes) {
  if (!pBlock) return;
  for (INT w = 0; w <= 25; ++w) {
    if ((w != 0 && w < 11) || 2 * w + 1 >= nBytes) continue;
    const BYTE b = pBlock[2 * w];
    pBlock[2 * w] = pBlock[2 * w + 1];
    pBlock[2 * w + 1] = b;
  }
}

int WINAPI HIDGetZfenCtrlParam(HTOUCHDEV hDevice, BYTE* pBlock54) {
  if (!pBlock54) return 0;
  // The length byte (low byte of word 193) must name the 54-byte block.
  WORD wLength = 0;
  if (!HIDGetEEPROM(hDevice, PARAM_BLOCK_FIRST_WORD + 1, &wLength) || (wLength & 0xFF) != kZfenBytes) return 0;
  return GetZfen(hDevice, pBlock54, kZfenBytes, true);
}

int WINAPI HIDSetZfenCtrlParam(HTOUCHDEV hDevice, const BYTE* pBlock54) {
  if (!pBlock54 || pBlock54[2] != kZfenBytes) return 0;
  return SetZfen(hDevice, pBlock54, kZfenBytes, true);
}

int WINAPI HIDGetZfenCtrlParamEx(HTOUCHDEV hDevice, BYTE* pBlock, INT nBytes) {
  if (!pBlock || !ValidExSize(nBytes)) return 0;
  return GetZfen(hDevice, pBlock, nBytes, false);
}

int WINAPI HIDSetZfenCtrlParamEx(HTOUCHDEV hDevice, const BYTE* pBlock, INT nBytes) {
  if (!pBlock || !ValidExSize(nBytes) || pBlock[2] < kMinBlockBytes || pBlock[2] > nBytes) return 0;
  return SetZfen(hDevice, pBlock, nBytes, false);
}

// ---- Wol ----

int WINAPI HIDWolCalcCheckSum(const WORD* pWords, INT nCount, WORD* pSum) {
  if (!pSum || nCount < 0 || (nCount > 0 && !pWords)) return 0;
  *pSum = WordSum(pWords, nCount, EEPROM_CHECKSUM_SEED);
  return 1;
}

int WINAPI HIDGetWolCtrlParam(HTOUCHDEV hDevice, WORD* pBlock26) {
  if (!pBlock26) return 0;
  return GetWol(hDevice, pBlock26, kWolBytes, kWolBytes);
}

int WINAPI HIDSetWolCtrlParam(HTOUCHDEV hDevice, const WORD* pBlock26, INT nFlag) {
  if (!pBlock26) return 0;
  return SetWol(hDevice, pBlock26, nFlag, kWolBytes);
}

int WINAPI HIDGetWolCtrlParamEx(HTOUCHDEV hDevice, WORD* pBlock, INT nBytes) {
  if (!pBlock || !ValidExSize(nBytes)) return 0;
  return GetWol(hDevice, pBlock, nBytes, kMinBlockBytes);
}

int WINAPI HIDSetWolCtrlParamEx(HTOUCHDEV hDevice, const WORD* pBlock, INT nFlag, INT nBytes) {
  if (!pBlock || !ValidExSize(nBytes)) return 0;
  return SetWol(hDevice, pBlock, nFlag, nBytes);
}

// ---- Gom ----

int WINAPI HIDGomCalcCheckSum(const BYTE* pBytes, INT nCount, WORD* pSum) {
  if (!pSum || nCount < 0 || (nCount > 0 && !pBytes)) return 0;
  *pSum = ByteSum(pBytes, nCount, EEPROM_CHECKSUM_SEED);
  return 1;
}

int WINAPI HIDCalcGomParamCheckSum(const BYTE* pBlock, WORD* pSum) {
  // Without the caller's size the length word is bounded by the largest block there is.
  if (!pBlock || !pSum || !GomLengthOk(pBlock, PARAM_BLOCK_MAX_BYTES)) return 0;
  *pSum = ByteSum(pBlock + 2, WordAt(pBlock, 2) - 2, EEPROM_CHECKSUM_SEED);
  return 1;
}

int WINAPI HIDGetGomCtrlParamEx(HTOUCHDEV hDevice, BYTE* pBlock, INT nBytes) {
  if (!pBlock || !ValidExSize(nBytes)) return 0;
  WORD buffer[PARAM_BLOCK_MAX_BYTES / 2] = {};
  if (!ReadParamBlock(hDevice, nBytes, buffer)) return 0;
  const auto* pBytes = reinterpret_cast<const BYTE*>(buffer);
  if (!GomLengthOk(pBytes, nBytes)) return 0;
  WORD wSum = 0;
  HIDGomCalcCheckSum(pBytes + 2, nBytes - 2, &wSum);
  std::memcpy(pBlock, pBytes, static_cast<size_t>(nBytes));
  return WordAt(pBlock, 0) == wSum ? 1 : 0;
}

int WINAPI HIDSetGomCtrlParamEx(HTOUCHDEV hDevice, const BYTE* pBlock, INT nBytes) {
  if (!pBlock || !ValidExSize(nBytes) || !GomLengthOk(pBlock, nBytes)) return 0;
  WORD copy[PARAM_BLOCK_MAX_BYTES / 2] = {};
  std::memcpy(copy, pBlock, static_cast<size_t>(nBytes));
  if (!WriteParamBlock(hDevice, nBytes, copy)) return 0;
  return HIDGetGomCtrlParamEx(hDevice, reinterpret_cast<BYTE*>(copy), nBytes);
}
