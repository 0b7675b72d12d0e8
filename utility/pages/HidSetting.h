// The Advanced sheet's "Setting" page (the controller's touch beep, the Windows double-click
// area, the report mode with auto right click) and its "Hardware Information" page (the
// controller's model and firmware version).
#pragma once

#include <afxcmn.h>
#include <afxdlgs.h>
#include <afxwin.h>

#include "utility/HidTouch.h"

// Whether a controller of this type name and firmware version answers the report-mode query
// only in the older form ('4' 07 FF). Controllers with a beep group always take the newer one.
BOOL UsesOldReportModeQuery(LPCSTR pszTypeName, LPCSTR pszVersion);
// The report mode HID Digitizer Mode takes on Windows 6.1 for a controller chosen by its type
// name and firmware version; 0 when the type chooses none.
BYTE DigitizerModeForType(LPCSTR pszTypeName, LPCSTR pszVersion);

class CHidSetting : public CPropertyPage {
  DECLARE_DYNCREATE(CHidSetting)

 public:
  CHidSetting();
  // The controller (not owned; none disables all controller work) and the sheet holding the page.
  CHidSetting(CHidTouch* pDevice, CPropertySheet* pSheet);
  ~CHidSetting() override;

  CHidTouch* m_pDevice;
  BYTE m_byBeepMode;
  WORD m_wBeepFreq;
  WORD m_wBeepDuration;
  int m_nDbClickArea;
  BYTE m_ReportID;
  BYTE m_byRightClickFlag;
  BYTE m_byRightClickTime;
  CString m_strTypeName;
  CString m_strVersion;
  // The report mode, auto-right-click flag and time at the last load or apply; Cancel sends them.
  BYTE m_bySavedReportID;
  BYTE m_bySavedRightClickFlag;
  BYTE m_bySavedRightClickTime;
  int m_FixedInMouse;
  int m_HybridMode;
  int m_REPORT_ID;
  CPropertySheet* m_pSheet;
  CStatic m_stRightClickTime;
  CSliderCtrl m_sldRightClickTime;
  CSliderCtrl m_sldDbClickArea;
  CSliderCtrl m_sldDuration;
  CSliderCtrl m_sldFrequency;
  int m_bBeepOnTouch;
  int m_bBeepOnRelease;
  int m_bAutoRightClick;
  int m_bBeepSystem;
  int m_bBeepSoundCard;

  // The auto-right-click time the page set last (all pages of the process share it).
  static BYTE s_byLastRightClickTime;

  int LoadSettings();
  // 1 when every write reached the controller.
  int ApplySettings();

  BOOL OnApply() override;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  void OnOK() override;
  void OnCancel() override;

  afx_msg void OnBeepOnTouch();
  afx_msg void OnBeepOnRelease();
  afx_msg void OnBeepFromSystemBeep();
  afx_msg void OnBeepFromSoundCard();
  afx_msg void OnDoubleClickSmaller();
  afx_msg void OnDoubleClickBigger();
  afx_msg void OnSliderReleased(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnBeepSliderDraw(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnAreaSliderDraw(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnHidMouseMode();
  afx_msg void OnHidDigitizerMode();
  afx_msg void OnAutoRightClick();
  afx_msg void OnRightClickTimeReleased(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg LRESULT OnCancelPage(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  BOOL HasBeepGroup() const;
  void SetBeepSourceControls(BOOL bOn);
  void UpdateRightClickText();
  // Whether the report mode was read at the load: only a known mode is sent back.
  BOOL m_bReportModeKnown = FALSE;
  BOOL m_bApplyFailed = FALSE;
  HBITMAP m_hPicture = nullptr;  // the double-click picture, owned
};

class CHidHWInfo : public CPropertyPage {
  DECLARE_DYNCREATE(CHidHWInfo)

 public:
  CHidHWInfo();
  explicit CHidHWInfo(CHidTouch* pDevice);
  ~CHidHWInfo() override;

  CHidTouch* m_pDevice;
  CString m_strModel;
  CString m_strVersion;
  CString m_strNotice;

 protected:
  BOOL OnInitDialog() override;
  void OnCancel() override;
  afx_msg LRESULT OnCancelPage(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()
};
