// Edge compensation pages: "Edge Compensation" edits the Tobrely family's parameter block (the
// sheet's working copy), "Setting2" the edge compensation and constant touch the drivers keep.
#pragma once

#include <afxcmn.h>
#include <afxdlgs.h>
#include <afxwin.h>

#include "utility/HidTouch.h"

constexpr int EDGE_MIN_PERCENT = 50;
constexpr int EDGE_MAX_PERCENT = 200;
constexpr int EDGE_STEP_PERCENT = 10;
// Parameter-block fields of the edge compensation.
constexpr WORD PARAM_CTRL_EDGE_ENABLED = 0x0100;  // bit 8 of word 0 (m_Ctrl)
constexpr int PARAM_EDGE_BOTTOM_BYTE = 12;
constexpr int PARAM_EDGE_TOP_BYTE = 13;
constexpr int PARAM_EDGE_RIGHT_BYTE = 14;
constexpr int PARAM_EDGE_LEFT_BYTE = 15;

class CVINK5800Edge : public CPropertyPage {
  DECLARE_DYNCREATE(CVINK5800Edge)

 public:
  CVINK5800Edge();
  // The sheet's 128-byte working copy of the parameter block (not owned) and the sheet.
  CVINK5800Edge(BYTE* pParamBlock, CPropertySheet* pSheet);
  ~CVINK5800Edge() override;

  BYTE* m_pParamBlock;
  CPropertySheet* m_pSheet;
  int m_bEdgeEnabled;
  CSliderCtrl m_sldTop;
  CSliderCtrl m_sldLeft;
  CSliderCtrl m_sldBottom;
  CSliderCtrl m_sldRight;

  void OnOK() override;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;

  afx_msg void OnTopSmaller();
  afx_msg void OnLeftSmaller();
  afx_msg void OnBottomSmaller();
  afx_msg void OnRightSmaller();
  afx_msg void OnTopBigger();
  afx_msg void OnLeftBigger();
  afx_msg void OnBottomBigger();
  afx_msg void OnRightBigger();
  afx_msg void OnEdgeEnable();
  afx_msg void OnMinus10();
  afx_msg void OnDefault();
  afx_msg void OnPlus10();
  afx_msg void OnSliderReleased(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnSliderDraw(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg LRESULT OnCancelPage(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  void Step(CSliderCtrl& slider, int nDelta);
  void RefreshTexts();
};

class CDrvSetting : public CPropertyPage {
  DECLARE_DYNCREATE(CDrvSetting)

 public:
  CDrvSetting();
  explicit CDrvSetting(CHidTouch* pDevice);
  ~CDrvSetting() override;

  CHidTouch* m_pDevice;
  BYTE m_byConstMode;
  WORD m_wConstRange;
  EdgeInfo m_EdgeInfo;
  int m_bEdgeEnabled;
  CSliderCtrl m_sldTop;
  CSliderCtrl m_sldLeft;
  CSliderCtrl m_sldBottom;
  CSliderCtrl m_sldRight;
  int m_bConstTouch;
  CSliderCtrl m_sldConst;

  // Load (1) reads the drivers' values into the controls, store (0) sends the controls' values;
  // 1 when every exchange with the controller succeeded.
  int TransferSettings(BOOL bLoad);

  BOOL OnApply() override;
  void OnOK() override;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;

  afx_msg void OnEdgeEnable();
  afx_msg void OnTopSmaller();
  afx_msg void OnLeftSmaller();
  afx_msg void OnBottomSmaller();
  afx_msg void OnRightSmaller();
  afx_msg void OnTopBigger();
  afx_msg void OnLeftBigger();
  afx_msg void OnBottomBigger();
  afx_msg void OnRightBigger();
  afx_msg void OnConstEnable();
  afx_msg void OnConstSmaller();
  afx_msg void OnConstBigger();
  afx_msg void OnSliderReleased(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnSliderDraw(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnDefault();
  DECLARE_MESSAGE_MAP()

 private:
  void Step(CSliderCtrl& slider, int nDelta, int nMin, int nMax);
  void RefreshTexts();
  void EnableControls(BOOL bEnable);
  void EnableGroups();
  // The edge record was read: its offsets go back as read, never as zeros.
  BOOL m_bEdgeKnown = FALSE;
};
