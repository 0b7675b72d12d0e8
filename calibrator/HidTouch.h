// The calibrator's own controller class: one open vendor collection with its reader thread and
// listeners, the few commands the calibrator needs, the single-pass EEPROM work behind a small
// box, and the launchers of its touch windows.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <windows.h>

#include "touchcore/delivery/WindowDelivery.h"
#include "touchcore/linz/Linearization.h"  // LINZ_INFO
#include "touchcore/reply/ReplyDecode.h"

namespace sorvane {

#define SORVANE_REPORTID_VENDOR 0x03
constexpr int VENDOR_REPORT_LENGTH = 64;

// Command characters.
constexpr BYTE H2D_SET_HID_FORMAT = '4';
constexpr BYTE H2D_GET_HID_FORMAT = '5';
constexpr BYTE H2D_REPLY_HID_FORMAT = '3';
constexpr BYTE H2D_GETEEPROM = 'C';
constexpr BYTE H2D_SETEEPROM = 'B';
constexpr BYTE H2D_SETEEPROM_REPLY = 'X';
constexpr BYTE H2D_GET_VERSION = 'D';
constexpr BYTE H2D_GET_MODEL_NAME = 'E';
constexpr BYTE H2D_GET_TYPE_NAME = 'F';

// Items of H2D_SET_HID_FORMAT.
constexpr BYTE HID_RAW = 0;
constexpr BYTE HID_CALED = 1;
constexpr BYTE HID_VALIDATE_EEPROM = 2;
constexpr BYTE HID_SET_REPORT_ID = 7;

// The calibration block: words 0-63, word 63 the checksum over 0x55 and words 0-62.
constexpr int EEPROM_CAL_WORDS = 64;
constexpr int EEPROM_CHECKSUM_WORD = 63;
constexpr int EEPROM_TABLE_FIRST = 8;
constexpr int EEPROM_TABLE_CORNERS_FIRST = 33;
constexpr int EEPROM_LAST_WRITTEN_CAL_WORD = 40;
constexpr WORD EEPROM_CHECKSUM_SEED = 0x55;
extern const WORD g_DefaultCalCorners[8];

WORD CalcWordCheckSum(const WORD* pWords, int nCount);
// Corners from words 33-40 (in the record's order), the table from words 8-32.
void UnpackLinzInfo(const WORD* pBlock64, LINZ_INFO* pInfo);
// 1 when any entry of the block's table is non-zero.
BOOL HasLinzTable(const LINZ_INFO& block);
// The table entry of column i, row j as an EEPROM word: (dy & 0xFF) << 8 | (dx & 0xFF).
WORD PackLinzWord(const LINZ_PAIR& pair);

// Listener callbacks. Replies: (user data, length, packet); touch reports: (user data, status,
// point packed x | y << 16).
typedef LRESULT(WINAPI* TOUCHHOOKPROC)(ULONG_PTR pUserData, WPARAM wParam, LPARAM lParam);

struct TOUCHWND_RESULT;
typedef LRESULT(WINAPI* TOUCHWNDRESULTPROC)(LPVOID pContext, WPARAM wParam, TOUCHWND_RESULT* pResult);

// One listener: a window and message, or a callback and user data, for the replies of one
// command byte (and sub-id; 0xFF any), or for touch reports (command byte 0).
class CTouchHook : public CObject {
  DECLARE_DYNCREATE(CTouchHook)

 public:
  CTouchHook();
  CTouchHook(ULONG_PTR pUserData, BYTE byCmd, BYTE bySubCmd, TOUCHHOOKPROC pfnCallback);
  CTouchHook(HWND hWnd, UINT uMsg, BYTE byCmd, BYTE bySubCmd);

  HWND m_hWnd;
  UINT m_uMsg;
  BYTE m_byCmd;
  BYTE m_bySubCmd;
  TOUCHHOOKPROC m_pfnCallback;
  ULONG_PTR m_pUserData;
};

class CHidTouch : public CObject {
  DECLARE_DYNCREATE(CHidTouch)

 public:
  CHidTouch();
  CHidTouch(LPCSTR pszDevicePath, LPCSTR pszProduct, int nInputLength, int nOutputLength);
  ~CHidTouch() override;
  CHidTouch(const CHidTouch&) = delete;
  CHidTouch& operator=(const CHidTouch&) = delete;

  // Opens the path read/write, shared and overlapped (when not open yet) and starts the reader.
  int Open();
  // Unregisters the notification, stops the reader, closes the handle.
  int Close();
  int StartThread();
  int StopThread();
  BOOL IsOpen() const { return m_hDevice != INVALID_HANDLE_VALUE; }
  DWORD WriteReport(const void* pBuffer, DWORD dwCount);

  CTouchHook* AddCallbackHook(ULONG_PTR pUserData, BYTE byCmd, BYTE bySubCmd, TOUCHHOOKPROC pfnCallback);
  CTouchHook* AddWindowHook(HWND hWnd, BYTE byCmd, UINT uMsg);
  int RemoveHook(CTouchHook* pHook);
  // Writes one request and waits for the first matching reply (copied into pReply).
  int SendAndWait(const BYTE* pPacket, BYTE byReply, BYTE bySubCmd, BYTE* pReply, DWORD dwTimeout);

  // The reader's sorting of one input report (also the seam the tests feed reports through).
  void ProcessReport(const BYTE* pReport, DWORD dwCount);
  void DispatchReply(BYTE byCmd, const BYTE* pPacket, DWORD dwLength);
  void DispatchTouch(BYTE byStatus, DWORD dwPoint);

  int SetHidReportFormat(BYTE v);
  int SoftRestartAndApplySetting() { return SetHidReportFormat(HID_VALIDATE_EEPROM); }
  int GetEEPROMData(WORD w, WORD* pOut);
  int SaveEEPROMData(WORD w, WORD v);
  int GetReportMode(BYTE* pFlag, BYTE* pId, BYTE* pDuration);
  int GetReportModeOld(BYTE* pFlag, BYTE* pId, BYTE* pDuration);
  int SetReportMode(BYTE byId, BYTE byFlag, BYTE byDuration);
  // Texts of at most 64 bytes, terminated.
  int GetDevTypeName(LPSTR pszOut64);
  int GetDevVersion(LPSTR pszOut64);

  // Single-pass EEPROM work.
  int ReadAndVerifyController();
  int UpdateControllerParam(const LINZ_INFO* pBlock);
  int ClearLinzParam();

  // Touch windows.
  int DoCalibration(HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
  int DoLinearization(HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult, BOOL b9Points);

  HANDLE m_hDevice;
  HANDLE m_hStopEvent;
  HANDLE m_hThread;
  DWORD m_dwThreadId;
  int m_bNewReportQuery;
  WORD m_wEeprom[EEPROM_CAL_WORDS];
  DWORD m_dwReadField;
  LINZ_INFO m_LinzBlock;
  int m_nInputLength;
  int m_nOutputLength;
  CString m_strDevicePath;
  CString m_strProduct;
  CPtrArray m_Hooks;
  CRITICAL_SECTION m_HookLock;
  HDEVNOTIFY m_hDevNotify;
  BYTE m_ReportMode[3];  // automatic right button flag, report id, duration
  BOOL m_bReportModeRead = FALSE;  // m_ReportMode holds what the controller said
  HWND m_hTouchWnd = nullptr;  // the touch window started last
  CWindowDelivery m_Delivery;   // to listener windows, bounded

 private:
  static DWORD WINAPI ReaderThreadRoutine(LPVOID pParam);
  int ReadReport(BYTE* pBuffer, DWORD* pdwCount);
  int Request(std::initializer_list<BYTE> packet, BYTE byReply, BYTE bySubCmd, BYTE* pReply, DWORD dwTimeout,
              int nTries);
  int ReadText(BYTE byCmd, LPSTR pszOut64);
  int ReadReportMode(BYTE byQuery, BYTE* pFlag, BYTE* pId, BYTE* pDuration);
  // Writes words 0-40 and the checksum word from m_wEeprom, then reads back and verifies.
  int WriteCalWords();

  // A text reply spread over several reports.
  CReplyAssembler m_Assembler;
};

}  // namespace sorvane
