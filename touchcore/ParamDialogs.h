// The dialogs of the EEPROM block transfers: the progress dialog that runs one step per word, and
// the wait dialog shown while the calibration block is read.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include "touchcore/Eeprom.h"

#define IDD_PARAM_PROGRESS 1168
#define IDC_PARAM_PROGRESS 1042
#define IDC_PARAM_TEXT 1000
#define IDD_PARAM_WAIT 107
#define IDS_PARAM_WAIT 7
#define WM_PROGRESS_STEP 0x500

// Registers the dialogs and strings of the device layer with its module (once).
void RegisterParamDialogResources();

// Runs a step callback for every index from m_nFirst to m_nLast, one step per posted message,
// with a progress bar; DoModal gives IDOK when every step succeeded, IDCANCEL when one failed.
class CParamProgressDlg : public CDialog {
 public:
  explicit CParamProgressDlg(CWnd* pParent = nullptr);

  CProgressCtrl m_Progress;
  INT m_nFirst;
  INT m_nLast;
  LPVOID m_pContext;
  INT m_nCurrent;
  CString m_strText;
  PARAMSTEPPROC m_pfnStep;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnClose();
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg LRESULT OnProgressStep(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  void PostStep();
};

// The modeless "do not touch the screen" notice, shown for the lifetime of the object.
class CParamWaitDlg : public CDialog {
 public:
  CParamWaitDlg();
  ~CParamWaitDlg() override;
};
