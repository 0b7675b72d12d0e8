// The utility's controller class: one open vendor collection with its reader thread and
// listeners, the request and reply exchange, EEPROM word access with its wait and progress
// dialogs, the item commands of the pages, the parameter block of the Tobrely family and the
// launchers of the utility's touch windows.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <initializer_list>

#include "touchcore/delivery/WindowDelivery.h"
#include "touchcore/linz/Linearization.h"
#include "touchcore/reply/ReplyDecode.h"

#define REPORTID_VENDOR 0x03
#define VENDOR_REPORT_LENGTH 64

// Command characters.
#define H2D_SET_HID_FORMAT '4'
#define H2D_GET_HID_FORMAT '5'
#define H2D_REPLY_HID_FORMAT '3'
#define H2D_GETEEPROM 'C'
#define H2D_SETEEPROM 'B'
#define H2D_SETEEPROM_REPLY 'X'
#define H2D_GETEEPROM_EX 'x'
#define H2D_SETEEPROM_EX 'z'
#define H2D_EEPROM_EX_REPLY '{'
#define H2D_GET_VERSION 'D'
#define H2D_GET_MODEL_NAME 'E'
#define H2D_GET_TYPE_NAME 'F'
#define H2D_IAP_QUERY '9'
#define H2D_IAP_ACTION ':'

// Items of H2D_SET_HID_FORMAT / H2D_GET_HID_FORMAT.
#define HID_RAW 0
#define HID_CALED 1
#define HID_VALIDATE_EEPROM 2
#define SET_BEEP_MODE 4
#define SET_BEEP_FREQUQNCY 5
#define SET_BEEP_DURATION 6
#define HID_SET_REPORT_ID 7
#define HID_EDGE_INFO 11
#define HID_CONST_MODE 12
#define HID_CONST_RANGE 13

// EEPROM layout of the calibration block (words 0-63, word 63 the checksum).
constexpr int EEPROM_CAL_WORDS = 64;
constexpr int EEPROM_CHECKSUM_WORD = 63;
constexpr int EEPROM_TABLE_FIRST = 8;
constexpr int EEPROM_TABLE_CORNERS_FIRST = 33;
constexpr int EEPROM_LAST_WRITTEN_CAL_WORD = 40;
constexpr int EEPROM_TUNING_FIRST = 42;
constexpr int EEPROM_TUNING_LAST = 62;
constexpr int EEPROM_LAST_WORD = 255;
constexpr int PARAM_BLOCK_FIRST_WORD = 192;
constexpr int PARAM_BLOCK_WORDS = 64;
constexpr WORD EEPROM_CHECKSUM_SEED = 0x55;
extern const WORD g_DefaultCalCorners[8];

// The edge-compensation record of item HID_EDGE_INFO.
struct EdgeInfo {
  LONG lLeft, lRight, lTop, lBottom, lOffsetX, lOffsetY;
  ULONG ulMode;
};
static_assert(sizeof(EdgeInfo) == 28, "EdgeInfo is 28 bytes");

// 0x55 + the 16-bit sum of `nCount` words.
WORD CalcWordCheckSum(const WORD* pWords, int nCount);
// Unpacks words 0-63 into the record: corners from words 33-40, the table from words 8-32.
void UnpackLinzInfo(const WORD* pBlock64, LINZ_INFO* pInfo);

// Listener callbacks. Replies: (user data, length, packet); touch reports: (user data, status,
// point packed x | y << 16).
typedef LRESULT(WINAPI* TOUCHHOOKPROC)(ULONG_PTR pUserData, WPARAM wParam, LPARAM lParam);

class CWnd;
struct TOUCHWND_RESULT;
typedef LRESULT(WINAPI* TOUCHWNDRESULTPROC)(LPVOID pContext, WPARAM wParam, TOUCHWND_RESULT* pResult);

// One listener: a window and message, or a callback and user data, for the replies of one
// command byte (and sub-command; 0xFF any), or for touch reports (command byte 0).
class CTouchHook : public CObject {
  DECLARE_DYNCREATE(CTouchHook)

 public:
  CTouchHook();
  CTouchHook(ULONG_PTR pUserData, BYTE byCmd, BYTE bySubCmd, TOUCHHOOKPROC pfnCallback);
  CTouchHook(HWND hWnd, UINT uMsg, BYTE byCmd, BYTE bySubCmd);

  // Replies go to the callback, or are sent to the window with a bounded wait; touch reports go
  // to the callback, or are posted (once more after 10 ms when the post fails). Windows are
  // reached through the owning device's delivery, which drops what a stalled window would get.
  void OnReply(WPARAM wParam, LPARAM lParam);
  void OnTouch(WPARAM wParam, LPARAM lParam);

  HWND m_hWnd;
  UINT m_uMsg;
  BYTE m_byCmd;
  BYTE m_bySubCmd;
  TOUCHHOOKPROC m_pfnCallback;
  ULONG_PTR m_pUserData;
  BOOL m_bRemove;
  // Set when the listener's window has begun to close: it takes nothing more.
  std::atomic<BOOL> m_bClosing{FALSE};
  CWindowDelivery* m_pDelivery = nullptr;  // the owning device's, set when the listener joins it
};

// Delivery over a listener array: callbacks run under the listener lock (a request's listener is
// gone once RemoveHook returns); windows are sent or posted to after the lock is left, through
// the delivery. A reply goes to the listeners of its command (and, unless bAnySub, of the
// sub-command bySub or 0xFF); 1 when a listener matched. A touch report goes to every touch
// listener; 1 when there is one.
int DeliverReplyToHooks(CPtrArray& hooks, CRITICAL_SECTION& lock, CWindowDelivery& delivery, BYTE byCmd, BOOL bAnySub,
                        BYTE bySub, WPARAM wParam, LPARAM lParam);
int DeliverTouchToHooks(CPtrArray& hooks, CRITICAL_SECTION& lock, CWindowDelivery& delivery, WPARAM wParam,
                        LPARAM lParam);

class CHidTouch : public CObject {
  DECLARE_DYNCREATE(CHidTouch)

 public:
  CHidTouch();
  CHidTouch(LPCSTR pszDevicePath, LPCSTR pszName);
  ~CHidTouch() override;
  CHidTouch(const CHidTouch&) = delete;
  CHidTouch& operator=(const CHidTouch&) = delete;

  int Open(CWnd* pOwner = nullptr);
  int Close();
  int StartThread();
  int StopThread();
  DWORD WriteReport(const void* pBuffer, DWORD dwCount);
  int ReadReport(void* pBuffer, DWORD* pdwCount);
  BOOL IsOpen() const { return m_hDevice != INVALID_HANDLE_VALUE; }

  CTouchHook* AddCallbackHook(ULONG_PTR pUserData, BYTE byCmd, TOUCHHOOKPROC pfnCallback);
  CTouchHook* AddCallbackHookSub(ULONG_PTR pUserData, BYTE byCmd, BYTE bySubCmd, TOUCHHOOKPROC pfnCallback);
  CTouchHook* AddWindowHook(HWND hWnd, BYTE byCmd, UINT uMsg);
  int RemoveHook(CTouchHook* pHook);
  // Stops every delivery to a listener whose window has begun to close.
  void CloseTouchHook(CTouchHook* pHook);
  int SendAndWait(const void* pPacket, DWORD dwCount, BYTE byReply, BYTE* pReply, DWORD dwTimeout);
  int SendAndWaitSub(const void* pPacket, DWORD dwCount, BYTE byReply, BYTE bySubCmd, BYTE* pReply, DWORD dwTimeout);
  // Reader-thread deliveries (also the seam the tests feed reports through).
  void DispatchReply(BYTE byCmd, const BYTE* pPacket, DWORD dwLength);
  void DispatchTouch(BYTE byStatus, DWORD dwPoint);
  void ProcessReport(const BYTE (&report)[VENDOR_REPORT_LENGTH], DWORD dwCount);
  // The collection's product string, under which the linearity value is kept (empty when it
  // cannot be read).
  CString ProductString() const;

  // Items.
  int SetHidReportFormat(BYTE v);
  int SoftRestartAndApplySetting() { return SetHidReportFormat(HID_VALIDATE_EEPROM); }
  int SetBeepMode(BYTE mode);
  int GetBeepMode(BYTE* pOut);
  int SetBeepFreq(WORD v);
  int GetBeepFreq(WORD* pOut);
  int SetBeepDuration(WORD v);
  int GetBeepDuration(WORD* pOut);
  int SetReportMode(BYTE m, BYTE f, BYTE t);
  int GetReportMode(BYTE* pFlag, BYTE* pMode, BYTE* pTime);
  int GetReportModeOld(BYTE* pFlag, BYTE* pMode, BYTE* pTime);
  int SetConstMode(BYTE v);
  int GetConstMode(BYTE* pOut);
  int SetConstRange(WORD v);
  int GetConstRange(WORD* pOut);
  int SetEdgeInfo(const BYTE* pInfo28);
  int GetEdgeInfo(BYTE* pInfo28);
  // Windows' double-click area, both sides: saved, then announced.
  int SetTouchDbClickRange(UINT v) {
    for (UINT fWinIni : {static_cast<UINT>(SPIF_UPDATEINIFILE), static_cast<UINT>(SPIF_SENDWININICHANGE)}) {
      ::SystemParametersInfoA(SPI_SETDOUBLECLKHEIGHT, v, nullptr, fWinIni);
      ::SystemParametersInfoA(SPI_SETDOUBLECLKWIDTH, v, nullptr, fWinIni);
    }
    return 1;
  }
  // The area when it is square, else -1.
  int GetTouchDbClickRange() const {
    const int cx = ::GetSystemMetrics(SM_CXDOUBLECLK);
    return cx == ::GetSystemMetrics(SM_CYDOUBLECLK) ? cx : -1;
  }

  // Identity; texts are terminated within their 64-byte buffers.
  int GetDevModelName(LPSTR pszOut64);
  int GetDevTypeName(LPSTR pszOut64);
  int GetDevVersion(LPSTR pszOut64);
  int GetIAPVersion(LPSTR pszOut64);
  int DevMCUReset();

  // EEPROM.
  int GetEEPROMData(WORD w, WORD* pOut);
  int SaveEEPROMData(WORD w, WORD v);
  int GetEEPROMDataEx(WORD w, WORD* pOut);
  int SaveEEPROMDataEx(WORD w, WORD v);
  int CalcEEPROMCheckSum();
  int ReadAndVerifyController();
  int UpdateCalibrationParam(const SHORT* pCorners8);
  int UpdateControllerParam(const LINZ_INFO* pBlock);
  int ClearLinzParam();
  int UpdateZarnikAdvData2EEPROM();
  int ReadEEPROMRange(int nFirst, int nLast, WORD* pWords, WORD* pSum);
  int StoreEEPROMRange(int nFirst, int nLast, const WORD* pWords);

  // Touch windows.
  int DoCalibration(HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
  int DoLinearization(HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
  int DoLinearizationEx(HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult, BOOL b9Points);
  int DoDrawTest(HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);

  HANDLE m_hDevice;
  HANDLE m_hStopEvent;
  HANDLE m_hThread;
  DWORD m_dwThreadId;
  int m_bUsbDigitizer;
  int m_bSerial;
  int m_bPs2;
  int m_bSinglePacketD;
  int m_bHJW;
  WORD m_wEeprom[EEPROM_CAL_WORDS];
  LINZ_INFO m_LinzBlock;
  int m_nInputLength;
  int m_nOutputLength;
  CString m_strDevicePath;
  CString m_strName;
  CPtrArray m_Hooks;
  CRITICAL_SECTION m_HookLock;
  char m_szParentIdPrefix[32];
  char m_szNativePortName[16];
  int m_bSerialHid;
  CString m_strListLabel;
  HWND m_hTouchWnd = nullptr;  // the touch window started last
  CWindowDelivery m_Delivery;   // to listener windows, bounded

 private:
  static DWORD WINAPI PortThreadRoutine(LPVOID pParam);
  CTouchHook* AppendHook(CTouchHook* pHook);
  int Exchange(std::initializer_list<BYTE> packet, BYTE byReply, int nSub, DWORD dwTimeout, int nTries,
               const std::function<bool(const BYTE* pReply)>& accept = nullptr);
  int ReadText(BYTE byCmd, LPSTR pszOut);
  int WriteCalBlockAndVerify();
  int Launch(class CTouchWnd* pWnd, BOOL bCopyBlock);

  // Text collection of the reader thread.
  CReplyAssembler m_Assembler;
};

// The product string of an open HID collection as text (it comes as UTF-16); empty when it has none.
CString HidProductText(HANDLE hCollection);

// Parameter block of the Tobrely family: EEPROM words 192-255, word 63 of the block its checksum.
int ReadCtrlParamBlock(CHidTouch* pTouch, BYTE* pBlock128);
int WriteCtrlParamBlock(CHidTouch* pTouch, const BYTE* pBlock128);
