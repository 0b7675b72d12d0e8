// The utility's General page: the controllers found (USB, serial HID, PS/2 and RS-232 ports on
// the Lanvex bus) as icons, the operations on the selected one (calibration, draw test, the
// Advanced sheet) and the RS-232 Add and Remove; it lists them again when a HID collection
// arrives or leaves.
#pragma once

#include <afxcmn.h>
#include <afxcoll.h>
#include <afxdlgs.h>
#include <setupapi.h>

#include "utility/HidTouch.h"
#include "utility/TouchWnd.h"

#define WM_REFRESH_DEVICES 0x500

// One port interface: the ParentIdPrefix of its device and its native port name.
struct PortRecord {
  char m_szParentIdPrefix[32];
  char m_szNativePortName[16];
};

class CHidGeneral;

// Entry callbacks of the HID walk: (page, device path, product string, input and output report
// lengths); 1 when an entry was made.
typedef int (*ENUMHIDPROC)(CHidGeneral* pPage, LPCSTR pszPath, LPCSTR pszProduct, int nInput, int nOutput);
typedef int (*ENUMHIDPROCEX)(CHidGeneral* pPage, LPCSTR pszPath, LPCSTR pszProduct, int nInput, int nOutput,
                             HDEVINFO hSet, PSP_DEVINFO_DATA pInfo);
typedef int (*ENUMPORTPROC)(CHidGeneral* pPage, LPCSTR pszPath, HDEVINFO hSet, PSP_DEVINFO_DATA pInfo);

int EnumHidDevicesByVidPid(CHidGeneral* pPage, USHORT wVid, USHORT wPid, ENUMHIDPROC pfn);
int EnumHidDevicesByVidPidEx(CHidGeneral* pPage, USHORT wVid, USHORT wPid, ENUMHIDPROCEX pfn);
int EnumPortInterfaces(HWND hWnd, CHidGeneral* pPage, ENUMPORTPROC pfn);
// Whether a collection (vid', pid') answers a pass's request (vid, pid).
BOOL MatchHidRequest(USHORT wVid, USHORT wPid, USHORT wDevVid, USHORT wDevPid);
int QueryDevRegPropertyInfo(LPCSTR pszInterfacePath, LPCSTR pszValue, LPSTR pBuffer, DWORD cbBuffer);
int QueryDevRegValue(HDEVINFO hSet, PSP_DEVINFO_DATA pInfo, LPCSTR pszValue, DWORD dwType, LPSTR pBuffer,
                     DWORD cbBuffer);
void ReplaceChar(char* pszText, char from, char to);

int AddUsbControllerEntry(CHidGeneral* pPage, LPCSTR pszPath, LPCSTR pszProduct, int nInput, int nOutput);
int AddUsbDigitizerEntry(CHidGeneral* pPage, LPCSTR pszPath, LPCSTR pszProduct, int nInput, int nOutput);
int AddPs2Entry(CHidGeneral* pPage, LPCSTR pszPath, LPCSTR pszProduct, int nInput, int nOutput);
int AddSerialHidOrUsbEntry(CHidGeneral* pPage, LPCSTR pszPath, LPCSTR pszProduct, int nInput, int nOutput,
                           HDEVINFO hSet, PSP_DEVINFO_DATA pInfo);
int AddPortRecord(CHidGeneral* pPage, LPCSTR pszPath, HDEVINFO hSet, PSP_DEVINFO_DATA pInfo);

class CHidGeneral : public CPropertyPage {
  DECLARE_DYNCREATE(CHidGeneral)

 public:
  CHidGeneral();
  ~CHidGeneral() override;

  CPtrList m_DeviceList;  // CHidTouch*, owned
  CPtrList m_PortList;    // PortRecord*, owned
  CRITICAL_SECTION m_Lock;
  CImageList m_ImageList;
  CPropertySheet* m_pSheet;
  CPropertySheet* m_pAdvancedSheet;
  CString m_strCalibrationDone;
  CString m_strClearOkay;
  CString m_strClearFailed;
  CString m_strRemoveQuestion;
  CString m_strRemoveCaption;
  GUID m_HidGuid;
  HDEVNOTIFY m_hDevNotify;
  int m_IsPCAP;
  int m_IsPCAPGroup;
  int m_IsPCAP5400;
  CHidTouch* m_pCurDevice;
  int m_iOpenCalForPCAP;
  CListCtrl m_DeviceListCtrl;

  // Enumeration.
  void EnumerateDevices();
  void ClearDeviceLists();
  void AssignPortNames();
  void AddSerialEntries();
  void FillDeviceList();
  void SelectDevice(CHidTouch* pDevice);
  void UpdateTitle();
  void UpdateButtons(BOOL bEnable);
  void HideDeviceControls();
  int ProbeModelFlags();
  int ProbeHJWFlag();
  int IsTobrelyModel();
  static DWORD ReadShowAdvance();
  // The list label and image of an entry.
  static int ImageOf(const CHidTouch* pDevice);

  static LRESULT WINAPI OnCalibrationDone(LPVOID pPage, WPARAM wParam, TOUCHWND_RESULT* pResult);
  static LRESULT WINAPI OnDrawTestDone(LPVOID pPage, WPARAM wParam, TOUCHWND_RESULT* pResult);

  // Whether a refresh waits for an operation, sheet, dialog or touch window to end.
  BOOL IsBusy() const;
  BOOL m_bRefreshPending;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  void OnOK() override;
  void OnCancel() override;
  afx_msg void On4PointsCalibration();
  afx_msg void OnDrawTest();
  afx_msg void OnAdvanced();
  afx_msg void OnAdd();
  afx_msg void OnRemove();
  afx_msg void OnItemChangedDeviceList(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData);
  afx_msg LRESULT OnRefreshDevices(WPARAM wParam, LPARAM lParam);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  void ShowTobrelyAdvancedSheet();
  void Refresh();
  void PostRefresh();
  // Ends the touch windows a refresh must not outlive, through their close path.
  void EndActiveOperations();
  // An operation ended: a refresh that waited for it runs now.
  void OperationEnded();
  void ProbeText(BYTE byCmd, char* pszOut64, int* pbOpened);
  int m_nOperations;   // touch windows and flows running
  int m_nModalDepth;   // sheets and message boxes of this page that are up
};
