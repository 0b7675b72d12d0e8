// The Advanced sheet's "Advanced" page: the resistive controller's tuning words of its
// calibration block (sample rate, pen IRQ level, AD delay, acceleration limit, debounce count,
// fast and slow thresholds), written on Apply and by Return to Default.
#pragma once

#include <afxcmn.h>
#include <afxdlgs.h>
#include <afxwin.h>

#include "utility/HidTouch.h"

// Words of the calibration block the page edits.
constexpr int TUNING_WORD_PEN_IRQ = 42;
constexpr int TUNING_WORD_SAMPLE_RATE = 52;
constexpr int TUNING_WORD_AD_DELAY = 55;
constexpr int TUNING_WORD_ACCEL_LIMIT = 59;  // and 60, one 32-bit little-endian value
constexpr int TUNING_WORD_DEBOUNCE = 61;
constexpr int TUNING_WORD_THRESHOLDS = 62;  // fast << 8 | slow

// Writes the cached tuning words 42-62 (and the checksum) and verifies that the controller holds
// them, up to 10 attempts; 1 when it does. The cached words are the controller's afterwards when
// its block could be read back.
int WriteTuningWords(CHidTouch* pDevice);

class HidAdvance : public CPropertyPage {
  DECLARE_DYNCREATE(HidAdvance)

 public:
  HidAdvance();
  // The controller (not owned) whose cached words were read before the sheet was shown.
  explicit HidAdvance(CHidTouch* pDevice);
  ~HidAdvance() override;

  CHidTouch* m_pDevice;
  CComboBox m_cbSampleRate;
  CSliderCtrl m_sldPenIrq;
  CSliderCtrl m_sldAdDelay;
  CSliderCtrl m_sldAccelLimit;
  CSliderCtrl m_sldDebounce;
  CSliderCtrl m_sldFast;
  CSliderCtrl m_sldSlow;
  CString m_strPenIrq;
  CString m_strAdDelay;
  CString m_strAccelLimit;
  CString m_strDebounce;
  CString m_strFast;
  CString m_strSlow;
  CString m_strFastBelowSlow;
  CString m_strSlowAboveFast;

  BOOL OnApply() override;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  void OnOK() override;

  afx_msg void OnSampleRateChange();
  afx_msg void OnPenIrqDown();
  afx_msg void OnPenIrqUp();
  afx_msg void OnAdDelayDown();
  afx_msg void OnAdDelayUp();
  afx_msg void OnAccelLimitDown();
  afx_msg void OnAccelLimitUp();
  afx_msg void OnDebounceDown();
  afx_msg void OnDebounceUp();
  afx_msg void OnFastDown();
  afx_msg void OnFastUp();
  afx_msg void OnSlowDown();
  afx_msg void OnSlowUp();
  afx_msg void OnSliderReleased(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnFastReleased(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnSlowReleased(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnSliderDraw(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnReturnToDefault();
  DECLARE_MESSAGE_MAP()

 private:
  void Step(CSliderCtrl& slider, int nDelta);
  void RefreshTexts();
  void ShowWords();
  void StoreWords();
  void EnableControls(BOOL bEnable);
  void ReportWriteFailure();
};
