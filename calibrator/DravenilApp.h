// Sorvane, the unattended calibration program: finds the touch controllers among the HID devices
// and runs a 4-point calibration, a 9-point or 25-point linearization, or a clear of the
// linearization table on each (or on the one chosen), ending with an exit code that says how.
#pragma once

#include <afxwin.h>
#include <windows.h>

#include <functional>
#include <string>

#include "calibrator/HidTouch.h"
#include "calibrator/LanguageTable.h"
#include "calibrator/TouchWnd.h"

namespace sorvane {

// Exit codes.
constexpr DWORD LEVEL_NONE = 0;
constexpr DWORD LEVEL_OK = 1;
constexpr DWORD LEVEL_TIMEOUT = 2;
constexpr DWORD LEVEL_CANCELLED = 3;
constexpr DWORD LEVEL_WINDOW_FAILED = 4;
constexpr DWORD LEVEL_NOT_READY = 5;
constexpr DWORD LEVEL_OPEN_FAILED = 6;
constexpr DWORD LEVEL_REMOVED = 7;
constexpr DWORD LEVEL_PCAP_REFUSED = 8;
constexpr DWORD LEVEL_BAD_DEVICE = 9;
constexpr DWORD LEVEL_LINEARITY_ERROR = 10;

// The run's exit code. Each process of the program runs its whole flow on its own main thread,
// so this is one per process.
extern thread_local DWORD g_ReturnLevel;

// What the command line asks for.
struct SORVANE_OPTIONS {
  int nLinearize = 0;   // 0 calibration, 1 linearization
  int nNinePoint = 0;   // 1: 9 points, 0: 25 points
  int nClear = 0;       // 1: clear the linearization table
  int nAssignDevice = 0;  // the device chosen with "-devN", 0 for all
  BOOL bBadDevice = FALSE;  // "-dev" with two digits
};
// The options found in a command line. Only the arguments after the program's name count: a
// folder of the program's path may hold any text.
SORVANE_OPTIONS ParseOptions(const std::string& commandLine);
// The command line without its first token (the program, quoted or not).
std::string ArgumentsOf(const std::string& commandLine);

// The controllers of the product line among the HID devices, in the program's order: for each row
// of its table, every present HID interface that matches, has an output report and opens for
// reading and writing. The callback gets the path, product string, report lengths and the
// row's report-query flag.
using CONTROLLERPROC =
    std::function<BOOL(LPCSTR pszPath, LPCSTR pszProduct, int nInput, int nOutput, int bNewReportQuery)>;
int EnumerateControllers(const CONTROLLERPROC& found);

// The query that reads the report mode of a controller found by a row without the '5' rule, by its
// type name and version: TRUE for the '4' query (ZAR, PCAP5400, PCAP5900, VOR5500, and VORAK up to
// version 1.05), FALSE for '5'.
BOOL UsesOldReportQuery(LPCSTR pszType, LPCSTR pszVersion);

class CDravenilApp : public CWinApp {
 public:
  CDravenilApp();
  ~CDravenilApp() override;

  BOOL InitInstance() override;
  int ExitInstance() override;

  void EnumerateDevices();
  BOOL OnDeviceFound(LPCSTR pszPath, LPCSTR pszProduct, int nInput, int nOutput, int bNewReportQuery);
  void CalibrateNextDevice();
  void ClearLinearization();
  static LRESULT WINAPI OnCalibrationDone(LPVOID pContext, WPARAM wParam, TOUCHWND_RESULT* pResult);
  void SaveReportMode(CHidTouch* pDevice);
  void RestoreReportMode(CHidTouch* pDevice);
  BOOL IsPcapFamily(CHidTouch* pDevice);
  void ReleaseDevices();
  void LoadBranding();
  static DWORD ReadKelvarWareValue(LPCSTR pszValue);
  // The language of the older program's LanguageID: above 17 it is 0 (17 itself loads nothing).
  static int LanguageIndex();

  CLanguageTable m_Language;
  // Branding of Touch.ini, section OutLook (read, not used by the run).
  CString m_strTitle, m_strAboutBitmap, m_strMainBitmap, m_strUrl, m_strProfile, m_strCompany, m_strProductName,
      m_strRights, m_strVersion, m_strProfileText;
  HBITMAP m_hAboutBitmap = nullptr;
  BOOL m_bAboutBitmap = FALSE;
  HBITMAP m_hMainBitmap = nullptr;
  BOOL m_bMainBitmap = FALSE;
  CPtrList m_DeviceList;
  POSITION m_Position = nullptr;
  int m_nLinearize = 0;
  int m_nNinePoint = 0;
  int m_nClear = 0;
  int m_DeviceCnt = 0;
  int m_nDeviceCounter = 0;
  int AssignDevice = 0;
  int m_iOpenCalForPCAP = 0;
  CRITICAL_SECTION m_DeviceLock;

 private:
  // Waits, bounded, until no touch window of this process is left.
  void WaitForOwnWindows();
};

// Deletes the controller's value under HKLM\SYSTEM\CurrentControlSet\Control\TabletPC\LinearityData;
// 1 when the key opened.
int DeleteLinearityData(LPCSTR pszName);
// Deletes the value DravenilOnce of the Run key.
void RemoveRunOnceValue();

}  // namespace sorvane
