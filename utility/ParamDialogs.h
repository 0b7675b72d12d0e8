// The utility's wait dialog (shown while the calibration block is read) and its progress dialog
// (one EEPROM word per posted message).
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#define IDD_UTIL_WAIT 173
#define IDD_UTIL_PROGRESS 176
#define IDC_UTIL_PROGRESS 1115
#define IDC_UTIL_TEXT 1099
#define IDS_UTIL_WAIT 121
#define WM_PROGRESS_STEP 0x500

// One step of a transfer: (context, word index); non-zero when the word was transferred.
typedef BOOL (*PARAMSTEPPROC)(LPVOID pContext, INT nIndex);

class CParamProgressDlg : public CDialog {
 public:
  explicit CParamProgressDlg(CWnd* pParent = nullptr);

  CProgressCtrl m_Progress;
  INT m_nFirst;
  INT m_nLast;
  INT m_nCurrent;
  LPVOID m_pContext;
  PARAMSTEPPROC m_pfnStep;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg LRESULT OnProgressStep(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  void PostStep();
};

// Modeless "Read/Write Control Parameters." notice with a wait cursor, for the object's life.
class CParamWaitDlg : public CDialog {
 public:
  CParamWaitDlg();
  ~CParamWaitDlg() override;

 private:
  HCURSOR m_hOldCursor = nullptr;
};
