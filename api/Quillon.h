// The touch API library (module "Quillon.dll"): its records, callback types and every export's
// declaration. Programs reach the exports through LoadLibraryA and GetProcAddress by ordinal
// (see ExportTable.h); the declarations give the types to cast to (decltype(&quillon::X)).
//
// Widths: every export returns a 32-bit value. Results that name an object (a controller handle,
// a listener, a callback registration) are 32-bit keys of the library; a key that is not
// registered (or no longer) is refused.
#pragma once

#include <windows.h>

#include "touchcore/Eeprom.h"
#include "touchcore/HidTouch.h"
#include "touchcore/TouchWnd.h"

#define QUILLON_MODULE_NAME "Quillon.dll"
// Lies between WM_USER (0x400) and 0x7FFF, the range Windows leaves to each window class: 0x508 is
// WM_USER + 0x108. A window that receives it must not use the same number for a message of its
// own.
#define WM_PNP_NOTIFY 0x508

// What a multi-touch contact callback receives.
struct MT_CONTACT_INFO {
  // The layout is a contract with separately built programs: four 32-bit fields take 16 bytes and
  // the name 512, so 528 in all, the same in 32-bit and 64-bit builds because there is no pointer.
  // Adding or reordering a field shifts what existing callbacks read.
  LONG x;
  LONG y;
  DWORD dwStatus;
  DWORD dwReportId;
  CHAR szDeviceName[512];
};

// The multi-touch report a packet callback receives: report id, contact count, contacts.
#define MT_PACKET_LENGTH 56

// WINAPI is __stdcall in 32-bit x86 builds, where the called function removes its arguments from
// the stack, so a callback declared without it leaves the stack wrong. ULONG_PTR is as wide as a
// pointer, so pUserData can carry an object's address in 64-bit builds too.
typedef void(WINAPI* PNPNOTIFYPROC)(ULONG_PTR pUserData, DWORD dwArrival);
// The contact's id is an argument of its own, since MT_CONTACT_INFO has no field for it; code that
// keeps the record for later must keep dwContactId beside it.
typedef void(WINAPI* MTCONTACTPROC)(ULONG_PTR pUserData, MT_CONTACT_INFO* pInfo, DWORD dwContactId);
// No length comes with the pointer, so MT_PACKET_LENGTH bounds what a callback may read: offsets 0
// to 55.
typedef void(WINAPI* MTPACKETPROC)(ULONG_PTR pUserData, BYTE* pReport);

// Context of a raw request (GetHardwareInfo and its forms).
struct RAW_REQUEST {
  // A pointer and a handle make the size depend on the build: 20 bytes in 32-bit, 32 in 64-bit,
  // where 4 bytes of padding precede hEvent.
  BYTE* pBuffer;
  DWORD dwCapacity;
  DWORD dwReceived;
  BOOL bAccepted;
  HANDLE hEvent;
};

namespace quillon {

// ---- enumeration, open and close ----
DWORD WINAPI EnumerateHidTouchscreen(DWORD a, DWORD b, DWORD c);
DWORD WINAPI EnumerateHidTouchscreenForRefreshOption(DWORD a, DWORD b, DWORD c);
DWORD WINAPI GetNumHIDTouchscreen();
// The context comes before the callback here; TirokaTouchRegisterPnPNotify and the multi-touch
// registrations take them the other way round.
DWORD WINAPI TirokaTouchEnumDevices(LPVOID pContext, ENUMHIDTOUCHPROC pfnCallback);
DWORD WINAPI TirokaTouchEnumDevicesForRefreshDevNode(LPVOID pContext, ENUMHIDTOUCHPROC pfnCallback);
DWORD WINAPI EnumerateHidDevicesEx(LPVOID pContext, ENUMHIDTOUCHEXPROC pfnCallback);
DWORD WINAPI EnumHidDevices(LPVOID pContext, USHORT wVendorId, USHORT wProductId, ENUMHIDTOUCHPROC pfnCallback);
DWORD WINAPI EnumerateHidVirtualPanel(LPVOID pContext, ENUMHIDTOUCHPROC pfnCallback);
DWORD WINAPI EnumerateHidVirtualPanelEx(LPVOID pContext, ENUMHIDTOUCHEXPROC pfnCallback);
// The descriptor goes by value, so the caller's copy stays as it was and the struct's size is part
// of the call. The handle comes back as a 32-bit key, which a 64-bit caller widens to HTOUCHDEV
// and passes on unchanged.
DWORD WINAPI TirokaTouchOpenDevice(TOUCH_DEVICE_DESC desc);
DWORD WINAPI TirokaTouchCloseDevice(HTOUCHDEV h);
DWORD WINAPI StartHIDDevice(HTOUCHDEV h);

// ---- per-device forwarding ----
DWORD WINAPI SetHidReportFormat(HTOUCHDEV h, BYTE v);
DWORD WINAPI GetHidReportFormat(HTOUCHDEV h, BYTE* pOut);
DWORD WINAPI SoftRestartAndApplySetting(HTOUCHDEV h);
// The flags go in as 32 bits, but GetBeepMode hands them back through a BYTE pointer, so bits
// above bit 7 cannot be read back that way.
DWORD WINAPI SetBeepMode(HTOUCHDEV h, DWORD dwFlags);
DWORD WINAPI GetBeepMode(HTOUCHDEV h, BYTE* pOut);
// The order is mode, flags, time, while GetReportMode lists flag, mode, time. The types are alike,
// so the compiler does not notice the first two being swapped.
DWORD WINAPI SetReportMode(HTOUCHDEV h, BYTE byMode, BYTE byFlags, BYTE byTime);
DWORD WINAPI SetBeepFreq(HTOUCHDEV h, WORD v);
DWORD WINAPI GetBeepFreq(HTOUCHDEV h, WORD* pOut);
DWORD WINAPI SetBeepDuration(HTOUCHDEV h, WORD v);
DWORD WINAPI GetBeepDuration(HTOUCHDEV h, WORD* pOut);
DWORD WINAPI SetTouchDbClickRange(HTOUCHDEV h, DWORD v);
DWORD WINAPI GetTouchDbClickRange(HTOUCHDEV h, DWORD* pOut);
// No capacity is passed to the three text exports (model, type, version), so the caller's buffer
// has to hold the whole text and its terminating null.
DWORD WINAPI TirokaTouchGetDevModelName(HTOUCHDEV h, LPSTR pszOut);
DWORD WINAPI TirokaTouchGetDevTypeName(HTOUCHDEV h, LPSTR pszOut);
DWORD WINAPI TirokaTouchGetDevVersion(HTOUCHDEV h, LPSTR pszOut);
DWORD WINAPI SetTouchFunction(HTOUCHDEV h, BYTE v);
DWORD WINAPI GetTouchFunction(HTOUCHDEV h, BYTE* pOut);
DWORD WINAPI ResetDevFirmware(HTOUCHDEV h);
// This and the next six declarations share one signature: one function-pointer type fits them all,
// and the compiler cannot tell when GetProcAddress was given a neighbour's ordinal.
DWORD WINAPI PCAPQueryXY(HTOUCHDEV h, BYTE* p1, BYTE* p2);
DWORD WINAPI PCAPGetSingleData(HTOUCHDEV h, BYTE* p1, BYTE* p2);
DWORD WINAPI PCAPGetMultiData(HTOUCHDEV h, BYTE* p1, BYTE* p2);
DWORD WINAPI PCAPStopGetData(HTOUCHDEV h, BYTE* p1, BYTE* p2);
DWORD WINAPI PCAPGetMultiDataX(HTOUCHDEV h, BYTE* p1, BYTE* p2);
DWORD WINAPI PCAPGetMultiDataY(HTOUCHDEV h, BYTE* p1, BYTE* p2);
DWORD WINAPI PCAPGetRawPoint(HTOUCHDEV h, BYTE* p1, BYTE* p2);
DWORD WINAPI PCAPDrawTestMode(HTOUCHDEV h, BYTE v);
DWORD WINAPI PCAPResetDefaultStray(HTOUCHDEV h);
DWORD WINAPI PCAPGetInfo(HTOUCHDEV h, PCAP_INFO* pOut);
DWORD WINAPI PCAPDiagnose_1(HTOUCHDEV h, BYTE v, WORD a, WORD b, WORD c, WORD d);
DWORD WINAPI PCAPDiagnose_2(HTOUCHDEV h, BYTE v, WORD a, WORD b, WORD c, WORD d);
// Takes two words where PCAPDiagnose_1 and PCAPDiagnose_2 take four, so in 32-bit builds it
// removes 16 bytes of arguments, not 24, and needs a pointer type of its own.
DWORD WINAPI PCAPDiagnose_3(HTOUCHDEV h, BYTE v, WORD a, WORD b);
DWORD WINAPI PCAPDiagnose_SetChannel(HTOUCHDEV h, WORD a, WORD b);
DWORD WINAPI PCAPDiagSlaveIC(HTOUCHDEV h, WORD a, WORD b);
DWORD WINAPI PCAPDiagOPAFE(HTOUCHDEV h);
DWORD WINAPI PCAPDiagOPBuffer(HTOUCHDEV h);
DWORD WINAPI PCAPDiagChannelStop(HTOUCHDEV h);
DWORD WINAPI PCAPDiagChannelSelf(HTOUCHDEV h, BYTE x, BYTE y, BYTE z);
DWORD WINAPI PCAPDiagChannelMutual(HTOUCHDEV h, BYTE x, BYTE y, BYTE z);
DWORD WINAPI DevIAPQuerySupport(HTOUCHDEV h);
DWORD WINAPI DevIAPFlashErase(HTOUCHDEV h);
DWORD WINAPI DevIAPInvalidAppInfo(HTOUCHDEV h);
DWORD WINAPI DevMCUReset(HTOUCHDEV h);
DWORD WINAPI DevIAPQueryReady(HTOUCHDEV h);
DWORD WINAPI DevCheckDevice(HTOUCHDEV h);
DWORD WINAPI DevIAPQueryVersion(HTOUCHDEV h, BYTE* p1, BYTE* p2);
DWORD WINAPI DevIAPQueryDevID(HTOUCHDEV h, WORD* pOut);
// A one-byte length limits a call to 255 bytes, so longer data has to be split. The sequence is a
// byte too: a count kept in a wider variable wraps on its way in, 256 arriving as 0.
DWORD WINAPI DevIAPSetData(HTOUCHDEV h, BYTE a1, BYTE a2, BYTE byLength, BYTE bySequence, const BYTE* pData);
DWORD WINAPI DevIAPComplete(HTOUCHDEV h, WORD a, WORD b);
DWORD WINAPI DiagSetVPanel(HTOUCHDEV h, BYTE a, BYTE b, BYTE c);
DWORD WINAPI DiagSetADPointIndex(HTOUCHDEV h, BYTE v);
DWORD WINAPI DiagSetTestMode(HTOUCHDEV h, BYTE v);
DWORD WINAPI DiagSetADPenUp(HTOUCHDEV h);
DWORD WINAPI DiagTestModeStart(HTOUCHDEV h);
DWORD WINAPI DiagTestModeDone(HTOUCHDEV h);
DWORD WINAPI DiagGetAD(HTOUCHDEV h, BYTE i, WORD* pOut);
DWORD WINAPI DiagGetVc(HTOUCHDEV h, BYTE i, WORD* pOut);
DWORD WINAPI DiagGetR1R2(HTOUCHDEV h, BYTE i, WORD* pOut);
DWORD WINAPI DiagSetVc(HTOUCHDEV h, BYTE i, WORD v);
DWORD WINAPI GetCalRectInfo(HTOUCHDEV h, WORD* pOut8);
DWORD WINAPI TirokaTocuhSetDigiMode(HTOUCHDEV h, BYTE m);
// Read as a DWORD though set as a BYTE, so pOut must point to four bytes, not to the BYTE variable
// that was passed to the setter.
DWORD WINAPI TirokaTocuhGetDigiMode(HTOUCHDEV h, DWORD* pOut);
DWORD WINAPI SetBeepRefEvent(HTOUCHDEV h, DWORD dwEvent);
DWORD WINAPI SetBeepDeRefEvent(HTOUCHDEV h, DWORD dwEvent);
DWORD WINAPI SetRemoveRefEvent(HTOUCHDEV h, DWORD dwEvent);
DWORD WINAPI SetRemoveDeRefEvent(HTOUCHDEV h, DWORD dwEvent);
DWORD WINAPI GetEEPROMData(HTOUCHDEV h, WORD w, WORD* pOut);
DWORD WINAPI SaveEEPROMData(HTOUCHDEV h, WORD w, WORD v);
DWORD WINAPI ReadAndVerifyController(HTOUCHDEV h);
DWORD WINAPI ReadAndVerifyControllerNoUI(HTOUCHDEV h);
DWORD WINAPI ClearLinzParam(HTOUCHDEV h);
DWORD WINAPI UpdateControllerParam(HTOUCHDEV h, const LINZ_INFO* pBlock);
DWORD WINAPI UpdateControllerParamNoUI(HTOUCHDEV h, const LINZ_INFO* pBlock);
DWORD WINAPI DoCalibration(HTOUCHDEV h, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
DWORD WINAPI Do9PtsLinearization(HTOUCHDEV h, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
DWORD WINAPI Do25PtsLinearization(HTOUCHDEV h, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
// The rectangle is inserted ahead of hOwner, so the plain and Ex forms need different pointer
// types. It comes as INTs with no count: the array must hold the whole rectangle, and a RECT,
// whose members are LONG, needs a cast.
DWORD WINAPI DoCalibrationEx(HTOUCHDEV h, const INT* pRect, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
DWORD WINAPI Do9PtsLinearizationEx(HTOUCHDEV h, const INT* pRect, HWND hOwner, LPVOID pContext,
                                   TOUCHWNDRESULTPROC pfnResult);
DWORD WINAPI Do25PtsLinearizationEx(HTOUCHDEV h, const INT* pRect, HWND hOwner, LPVOID pContext,
                                    TOUCHWNDRESULTPROC pfnResult);

// ---- exports that do more than forward ----
DWORD WINAPI GetReportMode(HTOUCHDEV h, BYTE* pFlag, BYTE* pMode, BYTE* pTime);
DWORD WINAPI GetReportID(HTOUCHDEV h, BYTE* pOut);
DWORD WINAPI SetReportID(HTOUCHDEV h, BYTE byId);
DWORD WINAPI GetLinzInfo(HTOUCHDEV h, LINZ_INFO* pOut);
DWORD WINAPI GetZarnikAdvData(HTOUCHDEV h, ZARNIK_ADV_DATA* pOut);
// Unlike in UpdateControllerParam, the data is not const: pass a writable structure and do not
// count on it being unchanged afterwards.
DWORD WINAPI UpdateZarnikAdvData2EEPROM(HTOUCHDEV h, ZARNIK_ADV_DATA* pData);
// Listener keys start at 1 and skip 0 when the counter wraps, so 0 never names a listener and can
// mark a variable whose listener has been released.
DWORD WINAPI UnRegisterHookCmd(HTOUCHDEV h, DWORD dwListener);
DWORD WINAPI RegisterHookCmd(HTOUCHDEV h, HWND hWnd, BYTE byCmd, UINT uMsg);
DWORD WINAPI RegisterHookCmd2(HTOUCHDEV h, HWND hWnd, BYTE byCmd, BYTE bySubCmd, UINT uMsg);
DWORD WINAPI RegisterHookCallback(HTOUCHDEV h, BYTE byCmd, BYTE bySubCmd, ULONG_PTR pUserData, TOUCHHOOKPROC pfnCallback);
DWORD WINAPI RegisterHook5PtsGestureCallback(HTOUCHDEV h, ULONG_PTR pUserData, TOUCHHOOKPROC pfnCallback);
DWORD WINAPI KYROSendDataOut(HTOUCHDEV h, const BYTE* pPacket64, DWORD dwUnused);
// dwPacketLength belongs to the packet sent, pdwLength to pBuffer. GetHardwareInfo2 has the same
// signature, but GetHardwareInfoEx has bySubCmd after byReply, which shifts the arguments that
// follow.
DWORD WINAPI GetHardwareInfo(HTOUCHDEV h, BYTE byReply, const BYTE* pPacket64, DWORD dwPacketLength, BYTE* pBuffer,
                             DWORD* pdwLength);
DWORD WINAPI GetHardwareInfo2(HTOUCHDEV h, BYTE byReply, const BYTE* pPacket64, DWORD dwPacketLength, BYTE* pBuffer,
                              DWORD* pdwLength);
DWORD WINAPI GetHardwareInfoEx(HTOUCHDEV h, BYTE byReply, BYTE bySubCmd, const BYTE* pPacket64, DWORD dwPacketLength,
                               BYTE* pBuffer, DWORD* pdwLength);
DWORD WINAPI HIDRestartAndWaitController(HTOUCHDEV h);
DWORD WINAPI HIDDoGomCompensateBadLED(HTOUCHDEV h);
DWORD WINAPI TirokaTouchRegTPNotifyC(HTOUCHDEV h, ULONG_PTR pUserData, TOUCHHOOKPROC pfnCallback);
DWORD WINAPI TirokaTouchRegTPNotifyM(HTOUCHDEV h, HWND hWnd, UINT uMsg);
DWORD WINAPI TirokaTouchUnRegTPNotify(HTOUCHDEV h, DWORD dwListener);

// ---- EEPROM and parameter blocks ----
DWORD WINAPI HIDGetZfenCtrlParam(HTOUCHDEV h, BYTE* pBlock54);
DWORD WINAPI HIDSetZfenCtrlParam(HTOUCHDEV h, const BYTE* pBlock54);
DWORD WINAPI HIDGetZfenCtrlParamEx(HTOUCHDEV h, BYTE* pBlock, INT nBytes);
DWORD WINAPI HIDSetZfenCtrlParamEx(HTOUCHDEV h, const BYTE* pBlock, INT nBytes);
DWORD WINAPI HIDCalcCtrlParamCheckSum(const BYTE* pBlock, WORD* pSum);
DWORD WINAPI HIDGetWolCtrlParam(HTOUCHDEV h, WORD* pBlock26);
DWORD WINAPI HIDSetWolCtrlParam(HTOUCHDEV h, const WORD* pBlock26, INT nFlag);
DWORD WINAPI HIDGetWolCtrlParamEx(HTOUCHDEV h, WORD* pBlock, INT nBytes);
// The flag precedes the length and both are INT, so a swap compiles. The length is in bytes
// although the pointer steps in words: 10 words are 20.
DWORD WINAPI HIDSetWolCtrlParamEx(HTOUCHDEV h, const WORD* pBlock, INT nFlag, INT nBytes);
DWORD WINAPI HIDGetCtrlParamSizeEx(HTOUCHDEV h, WORD wWord, BYTE* pSize);
DWORD WINAPI HIDWolCalcCheckSum(const WORD* pWords, INT nCount, WORD* pSum);
// With const input and no out pointer, the sum can only come back as the return value, which
// leaves no separate status; HIDCalcFENParamCheckSum writes its sum through pSum instead.
DWORD WINAPI HIDFENParamCheckSum(const BYTE* pBytes, INT nCount, WORD wSeed);
DWORD WINAPI HIDCalcFENParamCheckSum(const BYTE* pBlock, WORD* pSum);
DWORD WINAPI HIDGetGomCtrlParamEx(HTOUCHDEV h, BYTE* pBlock, INT nBytes);
DWORD WINAPI HIDSetGomCtrlParamEx(HTOUCHDEV h, const BYTE* pBlock, INT nBytes);
DWORD WINAPI HIDGomCalcCheckSum(const BYTE* pBytes, INT nCount, WORD* pSum);
DWORD WINAPI HIDGetGomCtrlParamSizeEx(HTOUCHDEV h, WORD wWord, BYTE* pSize);
DWORD WINAPI HIDCalcGomParamCheckSum(const BYTE* pBlock, WORD* pSum);
DWORD WINAPI HIDVORAKParamCheckSum(const WORD* pWords, INT nCount, WORD wSeed);
DWORD WINAPI HIDGetVORAKCtrlParam(HTOUCHDEV h, WORD* pBlock64);
DWORD WINAPI HIDSetVORAKCtrlParam(HTOUCHDEV h, const WORD* pBlock64);
DWORD WINAPI HIDPelkoParamCheckSum(const WORD* pWords, INT nCount, WORD wSeed);
DWORD WINAPI HIDGetPelkoCtrlParam(HTOUCHDEV h, WORD* pBlock64);
DWORD WINAPI HIDSetPelkoCtrlParam(HTOUCHDEV h, const WORD* pBlock64);
DWORD WINAPI HIDVIL200ParamCheckSum(const WORD* pWords, INT nCount, WORD wSeed);
DWORD WINAPI HIDGetVIL2000CtrlParam(HTOUCHDEV h, WORD* pBlock64);
DWORD WINAPI HIDSetVIL2000CtrlParam(HTOUCHDEV h, const WORD* pBlock64);
DWORD WINAPI HIDVORAK5500ParamCheckSum(const WORD* pWords, INT nCount, WORD wSeed);
DWORD WINAPI HIDGetVORAK5500CtrlParam(HTOUCHDEV h, WORD* pBlock64);
DWORD WINAPI HIDSetVORAK5500CtrlParam(HTOUCHDEV h, const WORD* pBlock64);
DWORD WINAPI HIDVINK5800ParamCheckSum(const WORD* pWords, INT nCount, WORD wSeed);
DWORD WINAPI HIDGetVINK5800CtrlParam(HTOUCHDEV h, WORD* pBlock64);
DWORD WINAPI HIDSetVINK5800CtrlParam(HTOUCHDEV h, const WORD* pBlock64);
DWORD WINAPI HIDSetEEPROM(HTOUCHDEV h, WORD w, WORD v);
DWORD WINAPI HIDGetEEPROM(HTOUCHDEV h, WORD w, WORD* pOut);
DWORD WINAPI HIDSetBlockEEPROM(HTOUCHDEV h, INT nFirst, INT nLast, const WORD* pWords, INT nBytes);
DWORD WINAPI HIDQueryCurrentEEPROM(HTOUCHDEV h, INT nIndex, WORD* pOut);
// The value comes before the index, and the two types convert silently: to put 5 at index 300,
// pass (5, 300); the reverse would compile and mean 300 at index 5.
DWORD WINAPI HIDUpdateOneEEPROM(HTOUCHDEV h, WORD wValue, INT nIndex, INT nTries);
DWORD WINAPI HIDVerifyEEPROM(HTOUCHDEV h, INT nFlag);

// ---- without a controller ----
DWORD WINAPI SetTouchDbClickSpeed(UINT uMs);
DWORD WINAPI GetTouchDbClickSpeed();
DWORD WINAPI SetWinTouchDbClickRange(UINT uSize);
DWORD WINAPI GetWinTouchDbClickRange();
DWORD WINAPI SetWinTouchDbClick(DWORD a, DWORD b, DWORD c);
DWORD WINAPI HIDQueryValueFromCurrentUserRegistry(LPCSTR pszName, DWORD dwDefault);
DWORD WINAPI HIDGetValueToRegistryForOrme(LPCSTR pszName);
DWORD WINAPI ExitBrevmon(DWORD a, DWORD b, DWORD c);
DWORD WINAPI RegisterAddRemoveInterfaceNotify(HWND hWnd);
// The pointer is not const, so a constexpr GUID such as kQuillonInterfaceClass has to be copied
// into a writable variable first.
DWORD WINAPI HIDRegisterDeviceNotify(HWND hWnd, GUID* pGuid);

// ---- notification windows and callback lists ----
DWORD WINAPI TirokaTouchRegisterPnPNotify(PNPNOTIFYPROC pfnCallback, ULONG_PTR pUserData);
DWORD WINAPI TirokaTouchUnRegisterPnPNotify(DWORD dwRecord);
DWORD WINAPI RegisterKYROMultiTouch(MTCONTACTPROC pfnCallback, ULONG_PTR pUserData);
DWORD WINAPI RegisterKYROMultiTouchPM(MTPACKETPROC pfnCallback, ULONG_PTR pUserData);
// Releases by key alone, for the contact and the packet registrations alike.
DWORD WINAPI UnRegisterKYROMutliTouch(DWORD dwRecord);
DWORD WINAPI SetKYROMutliTouchMode(DWORD dwMode);
DWORD WINAPI GetKYROMutliTochMode();
DWORD WINAPI TirokaTouchBeginTPNotifyC(ULONG_PTR pUserData, TOUCHHOOKPROC pfnCallback);
DWORD WINAPI TirokaTouchBeginTPNotifyM(HWND hWnd, UINT uMsg);
// Takes no key, so it cannot single out one registration as TirokaTouchUnRegTPNotify does.
DWORD WINAPI TirokaTouchStopTPNotify();
DWORD WINAPI TirokaTouchBeginCalibrationM(HTOUCHDEV h, DWORD dwParameter, HWND hWnd, UINT uMsg);
DWORD WINAPI TirokaTouchBeginCalibrationC(HTOUCHDEV h, DWORD dwParameter, ULONG_PTR pUserData, TOUCHHOOKPROC pfnCallback);
DWORD WINAPI TirokaTouchStopCalibration(HTOUCHDEV h, DWORD dwFinish);
DWORD WINAPI SetWin7SSEnable(DWORD a, DWORD b, DWORD c);
DWORD WINAPI SetWin7SSDisable(DWORD a, DWORD b, DWORD c);

}  // namespace quillon
