// The "Linearization" property page: the controller's 5 x 5 table drawn over the reference grid,
// Clear, and the 9-point and 25-point linearization windows.
#pragma once

#include <afxdlgs.h>
#include <afxwin.h>

#include "utility/HidTouch.h"
#include "utility/TouchWnd.h"

#define WM_CANCEL_PAGE 0x832

// Grid positions of the drawing, in a 2048-unit square.
extern const int LINZ_GRID[5];

class CLinzPage : public CPropertyPage {
  DECLARE_DYNCREATE(CLinzPage)

 public:
  CLinzPage();
  ~CLinzPage() override;

  CHidTouch* m_pDevice;  // set by the sheet's builder; not owned
  CString m_strTypeName;
  CString m_strCompleteText;
  CString m_strClearOkText;
  CString m_strClearFailText;
  int m_b9Points;

  static LRESULT WINAPI OnLinearizationDone(LPVOID pPage, WPARAM wParam, TOUCHWND_RESULT* pResult);

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  void OnCancel() override;
  afx_msg void OnPaint();
  afx_msg void OnClear();
  afx_msg void On9PointsCalibration();
  afx_msg void On25PointsCalibration();
  afx_msg LRESULT OnCancelPage(WPARAM wParam, LPARAM lParam);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  void EnableButtons(BOOL bEnable);
  void StartLinearization(int b9Points);
  void DrawCurve();
  BOOL m_bWindowRunning = FALSE;
  BOOL m_bDestroying = FALSE;
};
