// EEPROM word access and the family parameter blocks, for callers that hold a controller handle.
// Each function looks the handle up among the open controllers and gives 0 for one that is not
// open. All results are 1 on success and 0 on failure unless said otherwise.
#pragma once

#include "touchcore/Eeprom.h"
#include "touchcore/HidTouch.h"

// ---- words and the calibration block ----

int WINAPI HIDGetEEPROM(HTOUCHDEV hDevice, WORD wWord, WORD* pValue);
int WINAPI HIDSetEEPROM(HTOUCHDEV hDevice, WORD wWord, WORD wValue);
// Writes words nFirst..nLast from pWords (nBytes bytes), one by one.
int WINAPI HIDSetBlockEEPROM(HTOUCHDEV hDevice, INT nFirst, INT nLast, const WORD* pWords, INT nBytes);
int WINAPI HIDVerifyEEPROM(HTOUCHDEV hDevice, INT nFlag);
int WINAPI HIDUpdateOneEEPROM(HTOUCHDEV hDevice, WORD wValue, INT nIndex, INT nTries);
int WINAPI HIDQueryCurrentEEPROM(HTOUCHDEV hDevice, INT nIndex, WORD* pValue);
int WINAPI GetZarnikAdvData(HTOUCHDEV hDevice, ZARNIK_ADV_DATA* pData);
// Stores the caller's fields into the cached block (Threshold Slow may be lowered, also in
// *pData) and writes words 42-63.
int WINAPI UpdateZarnikAdvData2EEPROM(HTOUCHDEV hDevice, ZARNIK_ADV_DATA* pData);

// Reads words nFirst..nLast into pBuffer (nBytes bytes); *pSum = 0x55 + every word but the last.
int ReadEEPROMBlock(HTOUCHDEV hDevice, INT nFirst, INT nLast, WORD* pBuffer, INT nBytes, WORD* pSum);

// ---- family parameter blocks (from word 192) ----

// Sizes: the low byte of word wWord.
int WINAPI HIDGetCtrlParamSizeEx(HTOUCHDEV hDevice, WORD wWord, BYTE* pSize);
int WINAPI HIDGetGomCtrlParamSizeEx(HTOUCHDEV hDevice, WORD wWord, BYTE* pSize);

// Block of length 4: byte 2 must be 4; *pSum = 0x55 + the word at bytes 2-3.
int WINAPI HIDCalcCtrlParamCheckSum(const BYTE* pBlock, WORD* pSum);

// 64-word families (words 192-255, word 63 = 0x55 + words 0-62). The checksum functions return
// wSeed + the sum of nCount words.
WORD WINAPI HIDVORAKParamCheckSum(const WORD* pWords, INT nCount, WORD wSeed);
WORD WINAPI HIDPelkoParamCheckSum(const WORD* pWords, INT nCount, WORD wSeed);
WORD WINAPI HIDVIL200ParamCheckSum(const WORD* pWords, INT nCount, WORD wSeed);
WORD WINAPI HIDVORAK5500ParamCheckSum(const WORD* pWords, INT nCount, WORD wSeed);
WORD WINAPI HIDVINK5800ParamCheckSum(const WORD* pWords, INT nCount, WORD wSeed);
int WINAPI HIDGetVORAKCtrlParam(HTOUCHDEV hDevice, WORD* pBlock64);
int WINAPI HIDGetPelkoCtrlParam(HTOUCHDEV hDevice, WORD* pBlock64);
int WINAPI HIDGetVIL2000CtrlParam(HTOUCHDEV hDevice, WORD* pBlock64);
int WINAPI HIDGetVORAK5500CtrlParam(HTOUCHDEV hDevice, WORD* pBlock64);
int WINAPI HIDGetVINK5800CtrlParam(HTOUCHDEV hDevice, WORD* pBlock64);
int WINAPI HIDSetVORAKCtrlParam(HTOUCHDEV hDevice, const WORD* pBlock64);
int WINAPI HIDSetPelkoCtrlParam(HTOUCHDEV hDevice, const WORD* pBlock64);
int WINAPI HIDSetVIL2000CtrlParam(HTOUCHDEV hDevice, const WORD* pBlock64);
int WINAPI HIDSetVORAK5500CtrlParam(HTOUCHDEV hDevice, const WORD* pBlock64);
int WINAPI HIDSetVINK5800CtrlParam(HTOUCHDEV hDevice, const WORD* pBlock64);

// Zfen: byte 2 = length (54 bytes), word 0 = 0x55 + bytes 2..length-1; word 0 and words 11-25
// are kept high byte first in the EEPROM.
WORD WINAPI HIDFENParamCheckSum(const BYTE* pBytes, INT nCount, WORD wSeed);
int WINAPI HIDCalcFENParamCheckSum(const BYTE* pBlock, WORD* pSum);
// Exchanges the bytes of word 0 and of words 11-25 that lie inside the first nBytes bytes.
void SwapZfenBlock(BYTE* pBlock, INT nBytes);
int WINAPI HIDGetZfenCtrlParam(HTOUCHDEV hDevice, BYTE* pBlock54);
int WINAPI HIDSetZfenCtrlParam(HTOUCHDEV hDevice, const BYTE* pBlock54);
int WINAPI HIDGetZfenCtrlParamEx(HTOUCHDEV hDevice, BYTE* pBlock, INT nBytes);
int WINAPI HIDSetZfenCtrlParamEx(HTOUCHDEV hDevice, const BYTE* pBlock, INT nBytes);

// Wol: 26 words, byte 2 = length L, word 0 = 0x55 + words 1..L/2-1.
int WINAPI HIDWolCalcCheckSum(const WORD* pWords, INT nCount, WORD* pSum);
int WINAPI HIDGetWolCtrlParam(HTOUCHDEV hDevice, WORD* pBlock26);
int WINAPI HIDSetWolCtrlParam(HTOUCHDEV hDevice, const WORD* pBlock26, INT nFlag);
int WINAPI HIDGetWolCtrlParamEx(HTOUCHDEV hDevice, WORD* pBlock, INT nBytes);
int WINAPI HIDSetWolCtrlParamEx(HTOUCHDEV hDevice, const WORD* pBlock, INT nFlag, INT nBytes);

// Gom: the caller's size b, bytes 2-3 = length n, word 0 = 0x55 + bytes 2..b-1.
int WINAPI HIDGomCalcCheckSum(const BYTE* pBytes, INT nCount, WORD* pSum);
int WINAPI HIDCalcGomParamCheckSum(const BYTE* pBlock, WORD* pSum);
int WINAPI HIDGetGomCtrlParamEx(HTOUCHDEV hDevice, BYTE* pBlock, INT nBytes);
int WINAPI HIDSetGomCtrlParamEx(HTOUCHDEV hDevice, const BYTE* pBlock, INT nBytes);
