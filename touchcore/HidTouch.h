// The touch device layer: finding the controllers among the HID collections, the open
// controller (CHidTouch) with its reader thread and listeners, and the controller's command set.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <vector>

#include "touchcore/Eeprom.h"
#include "touchcore/delivery/WindowDelivery.h"
#include "touchcore/reply/ReplyDecode.h"

// Report id of the controllers' vendor collection: every CmdPacket travels in it.
#define REPORTID_VENDOR 0x03
#define VENDOR_REPORT_LENGTH 64
#define MAX_DEVICE_PATH 512

// The controller handle of the library: the open vendor collection's overlapped file handle.
typedef HANDLE HTOUCHDEV;

// One found controller, as the library hands it to TirokaTouchOpenDevice.
struct TOUCH_DEVICE_DESC {
  CHAR szDevicePath[MAX_DEVICE_PATH];
  INT nInputLength;
  INT nOutputLength;
};
static_assert(sizeof(TOUCH_DEVICE_DESC) == 520, "TOUCH_DEVICE_DESC is 520 bytes");

// A command packet: header, length n (bytes after it), command character, n - 1 payload bytes.
#pragma pack(push, 1)
struct CmdPacket {
  BYTE byHeader;  // 0x03 on the vendor collection
  BYTE byLength;
  BYTE byCmd;
  BYTE byData[61];  // byData[0] is the sub-command of the commands that have one
};
static_assert(sizeof(CmdPacket) == 64, "CmdPacket fills one vendor report");

// What the library writes: one CmdPacket in a 64-byte output report of id 3, zero-filled.
union OUT_REPORT {
  BYTE byBytes[VENDOR_REPORT_LENGTH];
  CmdPacket Packet;
};
static_assert(sizeof(OUT_REPORT) == 64, "OUT_REPORT is 64 bytes");

// What the reader thread reads: a reply CmdPacket, or (bit 7 of byte 1 set) a raw touch point.
union VendorInReport {
  BYTE byBytes[VENDOR_REPORT_LENGTH];
  CmdPacket Reply;
  struct {
    BYTE byReportId;
    BYTE byStatus;  // bit 7 raw point, bit 0 touching, bits 1-2 resolution shift
    BYTE byX[2];    // low byte first
    BYTE byY[2];
  } Raw;
};
static_assert(sizeof(VendorInReport) == 64, "VendorInReport is 64 bytes");
#pragma pack(pop)

// The read-failure packet handed to the ';' listeners when a read fails.
extern const BYTE g_ReadFailurePacket[5];

// What a touch-report listener receives, built per delivery on the reader thread's stack.
struct TOUCH_POINT_INFO {
  DWORD dwStatus;
  LONG x;
  LONG y;
  CHAR szDevicePath[MAX_DEVICE_PATH];
};

struct TOUCHWND_RESULT;
// Result callback of the touch windows: (callback context, wParam: 1 when the block was
// written, result record).
typedef LRESULT(WINAPI* TOUCHWNDRESULTPROC)(LPVOID pContext, WPARAM wParam, TOUCHWND_RESULT* pResult);

// A listener callback: (user data, wParam, lParam); the result is ignored. User data is pointer
// sized so that a request can pass itself.
typedef LRESULT(WINAPI* TOUCHHOOKPROC)(ULONG_PTR pUserData, WPARAM wParam, LPARAM lParam);

// Copies a reply into a request's destination: (destination, byte count, reply packet).
typedef void(WINAPI* REPLYCOPYPROC)(LPVOID pDest, DWORD dwCount, const BYTE* pReply);

// One request in flight, on the caller's stack.
struct PENDING_REQUEST {
  DWORD dwReserved;
  DWORD bDone;
  HANDLE hEvent;
  LPVOID pDest;
  REPLYCOPYPROC pfnCopy;
};

// Enumeration callbacks: (context, device path, product text, input length, output length[, V, pid]).
typedef void(WINAPI* ENUMHIDTOUCHPROC)(LPVOID pContext, LPCSTR pszPath, LPCSTR pszProduct, INT nInputLength,
                                       INT nOutputLength);
typedef void(WINAPI* ENUMHIDTOUCHEXPROC)(LPVOID pContext, LPCSTR pszPath, LPCSTR pszProduct, INT nInputLength,
                                         INT nOutputLength, USHORT wVendorId, USHORT wProductId);

// The controller identities: (vendor id, product id) rows, walked in this order.
struct CONTROLLER_ID {
  USHORT wVendorId;
  USHORT wProductId;
};
constexpr int CONTROLLER_TABLE_ROWS = 16;
extern const CONTROLLER_ID g_ControllerTable[CONTROLLER_TABLE_ROWS];
constexpr USHORT VIRTUAL_PANEL_PID = 0x72FD;

// Match rule of a request (V, P) against a collection's (vid, pid); `virtualPanelRule` keeps the
// virtual panel 0x72FD out unless it is asked for exactly.
BOOL MatchController(USHORT wRequestVid, USHORT wRequestPid, USHORT wVid, USHORT wPid, BOOL virtualPanelRule);

INT EnumHidTouch(LPVOID pContext, USHORT wVendorId, USHORT wProductId, ENUMHIDTOUCHPROC pfnCallback);
INT EnumHidTouchEx(LPVOID pContext, USHORT wVendorId, USHORT wProductId, ENUMHIDTOUCHEXPROC pfnCallback);
INT EnumHidTouchForRefresh(LPVOID pContext, USHORT wVendorId, USHORT wProductId, ENUMHIDTOUCHPROC pfnCallback);
HDEVNOTIFY RegisterHandleNotify(HWND hWnd, HANDLE hFile);
HTOUCHDEV OpenHidTouch(const TOUCH_DEVICE_DESC& desc);

// Command characters.
#define H2D_SET_HID_FORMAT '4'
#define H2D_GET_HID_FORMAT '5'
#define H2D_REPLY_HID_FORMAT '3'
#define H2D_GETEEPROM 'C'
#define H2D_SETEEPROM 'B'
#define H2D_GETEEPROM_EX 'x'
#define H2D_SETEEPROM_EX 'z'
#define H2D_GET_VERSION 'D'
#define H2D_GET_MODEL_NAME 'E'
#define H2D_GET_TYPE_NAME 'F'
#define H2D_LOOPBACK 'A'
#define H2D_RESTART 'g'
#define H2D_RESTART_DONE 'y'
#define H2D_DIAG '6'
#define H2D_IAP_QUERY '9'
#define H2D_IAP_ACTION ':'
#define H2D_CAL_MODE '['
#define H2D_SET_DIGI_MODE 0x7F
#define H2D_GET_DIGI_MODE '~'
#define H2D_LED_COMPENSATE 'l'
#define H2D_READ_FAILURE ';'

// Items of H2D_SET_HID_FORMAT / H2D_GET_HID_FORMAT.
#define HID_RAW 0
#define HID_CALED 1
#define HID_VALIDATE_EEPROM 2
#define SET_BEEP_MODE 4
#define GET_BEEP_MODE 4
#define SET_BEEP_FREQUQNCY 5
#define GET_BEEP_FREQUQNCY 5
#define SET_BEEP_DURATION 6
#define GET_BEEP_DURATION 6
#define HID_SET_REPORT_ID 7
#define H2D_RESET_USB_DRIVER 8
#define H2D_TOUCH_DISABLE 9
#define HID_CAL_RECT 10
#define HID_EDGE_INFO 11
#define HID_CONST_MODE 12
#define HID_CONST_RANGE 13
#define HID_TOUCH_EMUL_MODE 14
#define HID_CAL_SOURCE_MODE 15
#define HID_BEEP_EVENT 16
#define HID_REMOVE_EVENT 17

// Reply texts ('D', 'E', 'F') are cut to what one 64-byte packet can carry after its header.
#define REPLY_TEXT_LIMIT REPLY_TEXT_MAX

// One listener of a CHidTouch: a window and message, or a callback and user data, for the replies
// of one command byte (and sub-command; 0xFF any), or for touch reports (command byte 0).
class CTouchHook : public CObject {
  DECLARE_DYNCREATE(CTouchHook)

 public:
  CTouchHook();
  CTouchHook(ULONG_PTR pUserData, BYTE byCmd, TOUCHHOOKPROC pfnCallback);
  CTouchHook(ULONG_PTR pUserData, BYTE byCmd, BYTE bySubCmd, TOUCHHOOKPROC pfnCallback);
  CTouchHook(HWND hWnd, UINT uMsg, BYTE byCmd);
  CTouchHook(HWND hWnd, UINT uMsg, BYTE byCmd, BYTE bySubCmd);
  ~CTouchHook() override;

  void OnReply(WPARAM wParam, LPARAM lParam);
  void OnTouch(WPARAM wParam, LPARAM lParam);
  void OnRemove(WPARAM wParam, LPARAM lParam);

  HWND m_hWnd;
  UINT m_uMsg;
  BYTE m_byCmd;
  BYTE m_bySubCmd;
  TOUCHHOOKPROC m_pfnCallback;
  ULONG_PTR m_pUserData;
  BOOL m_bRemoveNotice;

  // Touch reports reach a window through the controller's delivery: a window that did not take
  // one within its time-out is stalled, and later reports for it are dropped at once until it
  // answers again, so an unresponsive window costs the reader thread one time-out.
  CWindowDelivery* m_pDelivery = nullptr;
  BOOL IsStalled() const { return m_pDelivery && m_hWnd && m_pDelivery->IsStalled(m_hWnd); }
  // Set when the window has begun to close: it takes no more touch reports.
  std::atomic<BOOL> m_bClosing{FALSE};

 private:
  BOOL Deliver(WPARAM wParam, LPARAM lParam, UINT uTimeout);
};

// Resistive diagnostic guard and firmware-update confirmation: values the controller firmware
// checks, kept as settings (defaults match the controllers of this product line).
struct CONTROLLER_FIRMWARE_KEYS {
  WORD wTestModeGuardBase;  // the guard sent is this plus the command and sub-command bytes
  BYTE byIapConfirm[3];
};
extern CONTROLLER_FIRMWARE_KEYS g_FirmwareKeys;

// PCAP information record of PCAPGetInfo.
struct PCAP_INFO {
  BYTE byInfo1;
  BYTE byInfo2;
  WORD wValue[3];
};

// One open controller.
class CHidTouch : public CObject {
  DECLARE_DYNCREATE(CHidTouch)

 public:
  CHidTouch();
  CHidTouch(LPCSTR pszDevicePath, LPCSTR pszProduct);
  ~CHidTouch() override;

  // Shared ownership: a handle closed by one thread while another is inside a call on it keeps
  // the object alive until that call returns (see CHidTouchRef).
  void AddRef();
  void Release();

  // Core.
  int Close();
  int StartThread();
  int StopThread();
  DWORD WriteReport(const void* pBuffer, DWORD dwCount);
  int ReadReport(void* pBuffer, DWORD* pdwCount);
  int ReadReport(void* pBuffer, DWORD* pdwCount, DWORD dwTimeout);
  int Send(const void* pPacket, DWORD dwCount);
  int SendAndWait(const void* pPacket, DWORD dwCount, BYTE byReply, LPVOID pDest, REPLYCOPYPROC pfnCopy,
                  DWORD dwTimeout);
  int SendAndWaitSub(const void* pPacket, DWORD dwCount, BYTE byReply, BYTE bySubCmd, LPVOID pDest,
                     REPLYCOPYPROC pfnCopy, DWORD dwTimeout);
  CTouchHook* AddCallbackHook(ULONG_PTR pUserData, BYTE byCmd, TOUCHHOOKPROC pfnCallback);
  CTouchHook* AddCallbackHookSub(ULONG_PTR pUserData, BYTE byCmd, BYTE bySubCmd, TOUCHHOOKPROC pfnCallback);
  CTouchHook* AddWindowHook(HWND hWnd, BYTE byCmd, UINT uMsg);
  CTouchHook* AddWindowHookSub(HWND hWnd, BYTE byCmd, BYTE bySubCmd, UINT uMsg);
  int RemoveHook(CTouchHook* pHook);
  int DispatchReply(BYTE byCmd, const BYTE* pPacket, DWORD dwLength);
  int DispatchTouch(const BYTE* pReport, DWORD dwLength);

  // Items.
  int SetHidReportFormat(BYTE v);
  int SoftRestartAndApplySetting();
  int GetHidReportFormat(BYTE* pOut);
  int SetBeepMode(BYTE f);
  int GetBeepMode(BYTE* pOut);
  int SetBeepFreq(WORD v);
  int GetBeepFreq(WORD* pOut);
  int SetBeepDuration(WORD v);
  int GetBeepDuration(WORD* pOut);
  int SetReportMode(BYTE m, BYTE f, BYTE t);
  int GetReportMode(BYTE* pFlag, BYTE* pMode, BYTE* pTime);
  int GetReportModeOld(BYTE* pFlag, BYTE* pMode, BYTE* pTime);
  int SetTouchFunction(BYTE v);
  int GetTouchFunction(BYTE* pOut);
  int GetCalRectInfo(WORD* pOut8);
  int SetBeepRefEvent(WORD e);
  int SetBeepDeRefEvent(WORD e);
  int SetRemoveRefEvent(WORD e);
  int SetRemoveDeRefEvent(WORD e);

  // Identity, restart and modes.
  int GetDevModelName(LPSTR pszOut64);
  int GetDevTypeName(LPSTR pszOut64);
  int GetDevVersion(LPSTR pszOut64);
  int ResetDevFirmware();
  int DevCheckDevice();
  int SetDigiMode(BYTE m);
  int GetDigiMode(DWORD* pOut);
  int SetCalibrationMode(BYTE a, BYTE b, BYTE c);
  int FinishCalibration(BYTE v);
  int SetDiagCalMode(BYTE v);

  // PCAP diagnostics.
  int PCAPQueryXY(BYTE* pOut1, BYTE* pOut2);
  int PCAPGetSingleData(BYTE* pOut1, BYTE* pOut2);
  int PCAPGetMultiData(BYTE* pOut1, BYTE* pOut2);
  int PCAPGetMultiDataX(BYTE* pOut1, BYTE* pOut2);
  int PCAPGetMultiDataY(BYTE* pOut1, BYTE* pOut2);
  int PCAPGetRawPoint(BYTE* pOut1, BYTE* pOut2);
  int PCAPStopGetData(BYTE* pOut1, BYTE* pOut2);
  int PCAPDrawTestMode(BYTE v);
  int PCAPResetDefaultStray();
  int PCAPGetInfo(PCAP_INFO* pOut);
  int PCAPDiagnose_1(BYTE v, WORD a, WORD b, WORD c, WORD d);
  int PCAPDiagnose_2(BYTE v, WORD a, WORD b, WORD c, WORD d);
  int PCAPDiagnose_3(BYTE v, WORD a, WORD b);
  int PCAPDiagnose_SetChannel(WORD a, WORD b);
  int PCAPDiagSlaveIC(WORD a, WORD b);
  int PCAPDiagOPBuffer();
  int PCAPDiagOPAFE();
  int PCAPDiagChannelSelf(BYTE x, BYTE y, BYTE z);
  int PCAPDiagChannelMutual(BYTE x, BYTE y, BYTE z);
  int PCAPDiagChannelStop();

  // Resistive diagnostics.
  int DiagSetVPanel(BYTE a, BYTE b, BYTE c);
  int DiagSetADPointIndex(BYTE v);
  int DiagSetADPenUp();
  int DiagTestModeStart();
  int DiagTestModeDone();
  int DiagSetTestMode(BYTE v);
  int DiagGetAD(BYTE i, WORD* pOut);
  int DiagGetVc(BYTE i, WORD* pOut);
  int DiagSetVc(BYTE i, WORD v);
  int DiagGetR1R2(BYTE i, WORD* pOut);

  // Firmware update.
  int DevIAPQuerySupport();
  int DevIAPQueryReady();
  int DevIAPQueryVersion(BYTE* pOut1, BYTE* pOut2);
  int DevIAPQueryDevID(WORD* pOut);
  int DevIAPFlashErase();
  int DevIAPInvalidAppInfo();
  int DevMCUReset();
  int DevIAPSetData(BYTE a1, BYTE a2, BYTE byLength, BYTE bySequence, const BYTE* pData);
  int DevIAPComplete(WORD a, WORD b);

  // Touch-window launchers: 1 when the window was created and started. A rectangle is x, y,
  // width, height; width and height 0 select the primary screen.
  int DoCalibration(HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
  int DoCalibrationEx(const INT* pRect, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
  int Do9PtsLinearization(HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
  int Do9PtsLinearizationEx(const INT* pRect, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
  int Do25PtsLinearization(HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
  int Do25PtsLinearizationEx(const INT* pRect, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);

  // Without device I/O.
  int SetTouchDbClickRange(UINT v);
  int GetTouchDbClickRange();

  // ---- EEPROM and parameter blocks ----
  // Calibration-block words (below 64) with their own tries.
  int GetEEPROMData(WORD w, WORD* pOut);
  int SaveEEPROMData(WORD w, WORD v);
  int CalcEEPROMCheckSum();
  // Reads words 0-63 until the checksum holds; caches and unpacks them into m_LinzBlock.
  int ReadAndVerifyController();
  int ReadAndVerifyControllerNoUI();
  // Packs the record into m_wEeprom, writes words 0-40 and 63, and verifies.
  int UpdateControllerParam(const LINZ_INFO* pBlock);
  int UpdateControllerParamNoUI(const LINZ_INFO* pBlock);
  int ClearLinzParam();
  // Writes the cached words 42-62 and 63; the overload stores the caller's fields first.
  int UpdateZarnikAdvData2EEPROM();
  int UpdateZarnikAdvData2EEPROM(ZARNIK_ADV_DATA* pData);
  int GetZarnikAdvData(ZARNIK_ADV_DATA* pOut);
  // Any word 0-255 ('C'/'B' below 64, 'x'/'z' from 64).
  int HIDGetEEPROM(WORD w, WORD* pOut);
  int HIDSetEEPROM(WORD w, WORD v);
  int HIDVerifyEEPROM(INT nFlag);
  int HIDUpdateOneEEPROM(WORD wValue, INT nIndex, INT nTries);
  int HIDQueryCurrentEEPROM(INT nIndex, WORD* pOut);
  // ---- end of EEPROM and parameter blocks ----

  HANDLE m_hDevice;
  HANDLE m_hReadStopEvent;
  HANDLE m_hReadThread;
  DWORD m_dwReadThreadId;
  WORD m_wEeprom[64];
  LINZ_INFO m_LinzBlock;  // unpacked from m_wEeprom, copied into every touch window
  INT m_nInputLength;
  INT m_nOutputLength;
  CHAR m_szDevicePath[MAX_DEVICE_PATH];
  CHAR m_szProduct[MAX_DEVICE_PATH];
  CPtrArray m_Hooks;
  CRITICAL_SECTION m_HookLock;
  HDEVNOTIFY m_hDevNotifyHandle;
  CTouchHook* m_pCalHook;
  std::atomic<BOOL> m_bCalPointPending;

  // Makes a listener the calibration-mode listener (or none), under the listener lock.
  void SetCalHook(CTouchHook* pHook);
  CTouchHook* CalHook();
  // Stops touch deliveries to a listener whose window has begun to close.
  void CloseTouchHook(CTouchHook* pHook);
  // TRUE once a verified read has filled m_wEeprom: the block writers compute their checksum over
  // the cached words, so until then they refuse to write.
  BOOL EepromCached() const { return m_bEepromCached; }

 private:
  static DWORD WINAPI PortThreadRoutine(LPVOID pParam);
  void TakeVerifiedBlock(const WORD* pWords);
  static LRESULT WINAPI OnReplyHook(ULONG_PTR pUserData, WPARAM wParam, LPARAM lParam);
  CTouchHook* AppendHook(CTouchHook* pHook);
  int SendAndWaitImpl(const void* pPacket, DWORD dwCount, CTouchHook* pHook, PENDING_REQUEST* pRequest,
                      DWORD dwTimeout);
  static constexpr int kAnySub = -1;  // an Exchange that takes any sub-command
  // One request with its tries: waits for the reply character (and the sub-command unless
  // nSub < 0); a reply that arrives is tested once by `accept`, which also writes the outputs.
  // Only a missing reply is tried again.
  int Exchange(std::initializer_list<BYTE> packet, BYTE byReply, int nSub, DWORD dwTimeout, int nTries,
               const std::function<bool(const BYTE* pReply)>& accept = nullptr);
  int ReadText(BYTE byCmd, LPSTR pszOut);
  int Launch(class CTouchWnd* pWnd, const INT* pRect);
  // A lift a listener window missed (it let its delivery time out, as while it beeps) is sent
  // again once it answers: without it the window would wait for the lift of a finger long gone,
  // or take the next touch as the same one. The reader thread's own.
  struct CPendingLift {
    HWND hWnd;
    UINT uMsg;
    TOUCH_POINT_INFO info;
  };
  std::vector<CPendingLift> m_PendingLifts;
  BOOL WindowListens(HWND hWnd, UINT uMsg);
  // Sends the window's missed lift, if it has one; FALSE while the window still does not take it.
  BOOL SendPendingLift(HWND hWnd);
  void RetryPendingLifts();

  std::atomic<LONG> m_nRefs{1};
  // Start and stop of the threads, and Close, from several threads at once.
  CRITICAL_SECTION m_ThreadLock;
  // Touch reports to listener windows, bounded; its watch stops with the reader.
  CWindowDelivery m_Delivery;
  std::atomic<BOOL> m_bEepromCached{FALSE};
};

// Holds a reference on a listed CHidTouch for the length of one call.
class CHidTouchRef {
 public:
  CHidTouchRef() = default;
  explicit CHidTouchRef(CHidTouch* p) : m_p(p) {}
  CHidTouchRef(const CHidTouchRef&) = delete;
  CHidTouchRef& operator=(const CHidTouchRef&) = delete;
  CHidTouchRef(CHidTouchRef&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  CHidTouchRef& operator=(CHidTouchRef&& other) noexcept {
    if (this != &other) {
      if (m_p) m_p->Release();
      m_p = other.m_p;
      other.m_p = nullptr;
    }
    return *this;
  }
  ~CHidTouchRef() {
    if (m_p) m_p->Release();
  }
  CHidTouch* operator->() const { return m_p; }
  CHidTouch* Get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  CHidTouch* m_p = nullptr;
};

// The open controllers of the library.
class CHidTouchList : public CObject {
 public:
  CHidTouchList();
  ~CHidTouchList() override;
  CHidTouchRef Find(HTOUCHDEV hDevice);
  int Remove(HTOUCHDEV hDevice);
  BOOL FindByPath(LPCSTR pszPath);
  void RemoveAll();
  void Add(CHidTouch* pTouch);

 private:
  CPtrList m_List;
  CRITICAL_SECTION m_Lock;
};

extern CHidTouchList g_HidTouchList;
