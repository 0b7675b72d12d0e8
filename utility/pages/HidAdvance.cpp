/*
 * Edits the tuning words in the controller's cached block through one combo box and six sliders,
 * and writes them to the controller. ShowWords copies the cache into the controls, StoreWords
 * copies the controls back, and WriteTuningWords sends the cache and checks the result. The step
 * and slider handlers change just the controls, so nothing is sent until Apply or Return to
 * Default. Both of those open the device, fill the cache, write it, restart the controller after a
 * good write and then stop the device thread.
 */
#include "utility/pages/HidAdvance.h"

#include <algorithm>
#include <cstring>

#include "utility/pages/PageResources.h"
#include "utility/pages/PageText.h"

IMPLEMENT_DYNCREATE(HidAdvance, CPropertyPage)

namespace {

// Both ends count: words 42 to 62 make 62 - 42 + 1 = 21.
constexpr int kTuningWords = EEPROM_TUNING_LAST - EEPROM_TUNING_FIRST + 1;
constexpr int kWriteAttempts = 10;
constexpr int kThresholdMax = 16;

// Factory values of the tuning words.
constexpr WORD kDefaultSampleRate = 0;
constexpr WORD kDefaultPenIrq = 95;
constexpr WORD kDefaultAdDelay = 80;
constexpr DWORD kDefaultAccelLimit = 128;
constexpr WORD kDefaultDebounce = 3;
// Fast 6 in the high byte and slow 4 in the low byte, which keeps fast at or above slow.
constexpr WORD kDefaultThresholds = 0x0604;

const int kControls[] = {IDC_SAMPLE_RATE,     IDC_PEN_IRQ,       IDC_ACCEL_LIMIT, IDC_AD_DELAY,
                         IDC_DEBOUNCE,        IDC_THRESHOLD_FAST, IDC_THRESHOLD_SLOW, IDC_PEN_IRQ_DOWN,
                         IDC_PEN_IRQ_UP,      IDC_AD_DELAY_DOWN, IDC_AD_DELAY_UP, IDC_ACCEL_LIMIT_DOWN,
                         IDC_ACCEL_LIMIT_UP,  IDC_DEBOUNCE_DOWN, IDC_DEBOUNCE_UP, IDC_FAST_DOWN,
                         IDC_FAST_UP,         IDC_SLOW_DOWN,     IDC_SLOW_UP,     IDC_RETURN_TO_DEFAULT};

}  // namespace

// Sends what the cache holds, so callers fill it first. They also open the device before the call
// and stop its thread afterwards, as neither happens here.
int WriteTuningWords(CHidTouch* pDevice) {
  if (!pDevice) return 0;
  WORD wanted[kTuningWords];
  std::copy_n(pDevice->m_wEeprom + EEPROM_TUNING_FIRST, kTuningWords, wanted);
  for (int nAttempt = 0; nAttempt < kWriteAttempts; ++nAttempt) {
    // A failed attempt may have re-read the block: the words to write are put back each time.
    std::copy_n(wanted, kTuningWords, pDevice->m_wEeprom + EEPROM_TUNING_FIRST);
    // The verified read only proves a sound block; the words must also be the ones written.
    if (pDevice->UpdateZarnikAdvData2EEPROM() &&
        std::equal(wanted, wanted + kTuningWords, pDevice->m_wEeprom + EEPROM_TUNING_FIRST))
      return 1;
  }
  // After ten failures the cache is whatever the last attempt left, which can differ from the
  // wanted words.
  return 0;
}

BEGIN_MESSAGE_MAP(HidAdvance, CPropertyPage)
  ON_CBN_SELCHANGE(IDC_SAMPLE_RATE, OnSampleRateChange)
  ON_BN_CLICKED(IDC_PEN_IRQ_DOWN, OnPenIrqDown)
  ON_BN_CLICKED(IDC_PEN_IRQ_UP, OnPenIrqUp)
  ON_BN_CLICKED(IDC_AD_DELAY_DOWN, OnAdDelayDown)
  ON_BN_CLICKED(IDC_AD_DELAY_UP, OnAdDelayUp)
  ON_BN_CLICKED(IDC_ACCEL_LIMIT_DOWN, OnAccelLimitDown)
  ON_BN_CLICKED(IDC_ACCEL_LIMIT_UP, OnAccelLimitUp)
  ON_BN_CLICKED(IDC_DEBOUNCE_DOWN, OnDebounceDown)
  ON_BN_CLICKED(IDC_DEBOUNCE_UP, OnDebounceUp)
  ON_BN_CLICKED(IDC_FAST_DOWN, OnFastDown)
  ON_BN_CLICKED(IDC_FAST_UP, OnFastUp)
  ON_BN_CLICKED(IDC_SLOW_DOWN, OnSlowDown)
  ON_BN_CLICKED(IDC_SLOW_UP, OnSlowUp)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_PEN_IRQ, OnSliderReleased)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_AD_DELAY, OnSliderReleased)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_ACCEL_LIMIT, OnSliderReleased)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_DEBOUNCE, OnSliderReleased)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_THRESHOLD_FAST, OnFastReleased)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_THRESHOLD_SLOW, OnSlowReleased)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_PEN_IRQ, OnSliderDraw)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_AD_DELAY, OnSliderDraw)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_ACCEL_LIMIT, OnSliderDraw)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_DEBOUNCE, OnSliderDraw)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_THRESHOLD_FAST, OnSliderDraw)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_THRESHOLD_SLOW, OnSliderDraw)
  ON_BN_CLICKED(IDC_RETURN_TO_DEFAULT, OnReturnToDefault)
END_MESSAGE_MAP()

HidAdvance::HidAdvance() : HidAdvance(nullptr) {}

HidAdvance::HidAdvance(CHidTouch* pDevice) : CPropertyPage(IDD_ADVANCE_PAGE), m_pDevice(pDevice) {
  RegisterPageResources();
}

HidAdvance::~HidAdvance() = default;

// The first pass attaches the control members to their windows, so the sliders can be used only
// after the base OnInitDialog has run.
void HidAdvance::DoDataExchange(CDataExchange* pDX) {
  CPropertyPage::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_SAMPLE_RATE, m_cbSampleRate);
  DDX_Control(pDX, IDC_PEN_IRQ, m_sldPenIrq);
  DDX_Control(pDX, IDC_AD_DELAY, m_sldAdDelay);
  DDX_Control(pDX, IDC_ACCEL_LIMIT, m_sldAccelLimit);
  DDX_Control(pDX, IDC_DEBOUNCE, m_sldDebounce);
  DDX_Control(pDX, IDC_THRESHOLD_FAST, m_sldFast);
  DDX_Control(pDX, IDC_THRESHOLD_SLOW, m_sldSlow);
  DDX_Text(pDX, IDC_PEN_IRQ_TEXT, m_strPenIrq);
  DDX_Text(pDX, IDC_AD_DELAY_TEXT, m_strAdDelay);
  DDX_Text(pDX, IDC_ACCEL_LIMIT_TEXT, m_strAccelLimit);
  DDX_Text(pDX, IDC_DEBOUNCE_TEXT, m_strDebounce);
  DDX_Text(pDX, IDC_THRESHOLD_FAST_TEXT, m_strFast);
  DDX_Text(pDX, IDC_THRESHOLD_SLOW_TEXT, m_strSlow);
}

BOOL HidAdvance::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  m_strFastBelowSlow = pages::LoadText(
      IDS_FAST_BELOW_SLOW, "The Threshold Fast value can not smaller than the the Threshold Slow value.");
  m_strSlowAboveFast = pages::LoadText(
      IDS_SLOW_ABOVE_FAST, "The Threshold Slow value can not bigger than the the Threshold Fast value.");
  SetModified(FALSE);
  m_strPenIrq.Empty();
  m_strAdDelay.Empty();
  m_strAccelLimit.Empty();
  m_strDebounce.Empty();
  m_strFast.Empty();
  m_strSlow.Empty();
  m_sldPenIrq.SetRange(0, 255, FALSE);
  // The position counts tens of microseconds, so the lowest setting, 15, is 150us.
  m_sldAdDelay.SetRange(15, 255, FALSE);
  m_sldAccelLimit.SetRange(0, 256, FALSE);
  m_sldDebounce.SetRange(0, 10, FALSE);
  m_sldFast.SetRange(0, kThresholdMax, FALSE);
  m_sldSlow.SetRange(0, kThresholdMax, FALSE);
  if (m_pDevice) {
    EnableControls(TRUE);
    ShowWords();
    SetModified(FALSE);
  } else {
    EnableControls(FALSE);
    UpdateData(FALSE);
  }
  return TRUE;
}

void HidAdvance::EnableControls(BOOL bEnable) {
  for (int id : kControls)
    if (CWnd* pControl = GetDlgItem(id)) pControl->EnableWindow(bEnable);
}

// Fills the controls from the cache, not from the controller, and needs a device, which both
// callers check. A slider limits a position to its range, so a pen IRQ word of 300 shows as 255
// and the next Apply stores 255.
void HidAdvance::ShowWords() {
  const WORD* w = m_pDevice->m_wEeprom;
  // An index outside the list clears the selection; StoreWords then sees -1 and leaves the word
  // alone.
  m_cbSampleRate.SetCurSel(w[TUNING_WORD_SAMPLE_RATE]);
  m_sldPenIrq.SetPos(w[TUNING_WORD_PEN_IRQ]);
  m_sldAdDelay.SetPos(w[TUNING_WORD_AD_DELAY]);
  m_sldAccelLimit.SetPos(w[TUNING_WORD_ACCEL_LIMIT]);
  m_sldDebounce.SetPos(w[TUNING_WORD_DEBOUNCE]);
  m_sldFast.SetPos(w[TUNING_WORD_THRESHOLDS] >> 8);
  m_sldSlow.SetPos(w[TUNING_WORD_THRESHOLDS] & 0xFF);
  RefreshTexts();
}

// Changes the cache alone; WriteTuningWords sends it. Tuning words without a control here keep
// their cached values and are written back with the rest.
void HidAdvance::StoreWords() {
  WORD* w = m_pDevice->m_wEeprom;
  // A sample rate the list does not hold stays as the controller has it.
  const int nRate = m_cbSampleRate.GetCurSel();
  if (nRate >= 0) w[TUNING_WORD_SAMPLE_RATE] = static_cast<WORD>(nRate);
  w[TUNING_WORD_PEN_IRQ] = static_cast<WORD>(m_sldPenIrq.GetPos());
  w[TUNING_WORD_AD_DELAY] = static_cast<WORD>(m_sldAdDelay.GetPos());
  const DWORD dwAccel = static_cast<DWORD>(m_sldAccelLimit.GetPos());
  // Low half first: 256 becomes 0x0100 here and 0 in the next word.
  w[TUNING_WORD_ACCEL_LIMIT] = static_cast<WORD>(dwAccel & 0xFFFF);
  w[TUNING_WORD_ACCEL_LIMIT + 1] = static_cast<WORD>(dwAccel >> 16);
  w[TUNING_WORD_DEBOUNCE] = static_cast<WORD>(m_sldDebounce.GetPos());
  // The slider limit of 16 keeps both values inside their bytes: fast 6 and slow 4 give 0x0600 | 4
  // = 0x0604.
  w[TUNING_WORD_THRESHOLDS] = static_cast<WORD>((m_sldFast.GetPos() << 8) | m_sldSlow.GetPos());
}

void HidAdvance::RefreshTexts() {
  m_strPenIrq.Format("%d ", m_sldPenIrq.GetPos());
  // The 0 after %d multiplies by ten without arithmetic: position 80 reads 800us.
  m_strAdDelay.Format("%d0us ", m_sldAdDelay.GetPos());
  m_strAccelLimit.Format("%d ", m_sldAccelLimit.GetPos());
  m_strDebounce.Format("%d ", m_sldDebounce.GetPos());
  m_strFast.Format("%d ", m_sldFast.GetPos());
  m_strSlow.Format("%d ", m_sldSlow.GetPos());
  // Only texts that changed are set: this also runs while the sliders paint.
  const struct {
    int id;
    const CString* text;
  } texts[] = {{IDC_PEN_IRQ_TEXT, &m_strPenIrq},  {IDC_AD_DELAY_TEXT, &m_strAdDelay},
               {IDC_ACCEL_LIMIT_TEXT, &m_strAccelLimit}, {IDC_DEBOUNCE_TEXT, &m_strDebounce},
               {IDC_THRESHOLD_FAST_TEXT, &m_strFast}, {IDC_THRESHOLD_SLOW_TEXT, &m_strSlow}};
  for (const auto& t : texts) {
    CString shown;
    GetDlgItemText(t.id, shown);
    if (shown != *t.text) SetDlgItemText(t.id, *t.text);
  }
}

void HidAdvance::ReportWriteFailure() {
  ::MessageBoxExA(GetSafeHwnd(), pages::LoadText(IDS_TUNING_WRITE_FAILED, "Write Control Parameters Failed."),
                  pages::kCaption, MB_OK | MB_ICONEXCLAMATION, 0x0409);
}

// If the device cannot be opened, the cache is left untouched and Apply is refused. Otherwise the
// controls go into the cache and the write decides the result.
BOOL HidAdvance::OnApply() {
  if (!m_pDevice) return CPropertyPage::OnApply();
  if (!m_pDevice->Open()) {
    ReportWriteFailure();
    return FALSE;
  }
  StoreWords();
  const int nWritten = WriteTuningWords(m_pDevice);
  // The restart follows a verified write only; the thread is stopped on both outcomes, since Open
  // succeeded.
  if (nWritten) m_pDevice->SoftRestartAndApplySetting();
  m_pDevice->StopThread();
  if (!nWritten) {
    // The sheet stays open with the page changed: the controller does not hold what it shows.
    ReportWriteFailure();
    return FALSE;
  }
  return CPropertyPage::OnApply();
}

void HidAdvance::OnOK() { CPropertyPage::OnOK(); }

// Writes the factory words at once, without waiting for Apply. The controls are not touched until
// the block has been read back, so after a failed write they show the controller's real words
// instead of the defaults.
void HidAdvance::OnReturnToDefault() {
  if (!m_pDevice || !m_pDevice->Open()) {
    ReportWriteFailure();
    return;
  }
  WORD* w = m_pDevice->m_wEeprom;
  w[TUNING_WORD_SAMPLE_RATE] = kDefaultSampleRate;
  w[TUNING_WORD_PEN_IRQ] = kDefaultPenIrq;
  w[TUNING_WORD_AD_DELAY] = kDefaultAdDelay;
  w[TUNING_WORD_ACCEL_LIMIT] = static_cast<WORD>(kDefaultAccelLimit & 0xFFFF);
  w[TUNING_WORD_ACCEL_LIMIT + 1] = static_cast<WORD>(kDefaultAccelLimit >> 16);
  w[TUNING_WORD_DEBOUNCE] = kDefaultDebounce;
  w[TUNING_WORD_THRESHOLDS] = kDefaultThresholds;
  const int nWritten = WriteTuningWords(m_pDevice);
  if (nWritten) m_pDevice->SoftRestartAndApplySetting();
  ::Sleep(1000);
  // The page shows what the controller holds, whatever became of the write.
  if (m_pDevice->ReadAndVerifyController()) ShowWords();
  m_pDevice->StopThread();
  if (!nWritten) ReportWriteFailure();
}

// The slider's own range is the limit: AD delay 15 stepped by -1 gives 14 and is held at 15.
// Moving a slider from code sends no release notice, so the change mark and the labels are handled
// here.
void HidAdvance::Step(CSliderCtrl& slider, int nDelta) {
  const int nPos = std::clamp(slider.GetPos() + nDelta, slider.GetRangeMin(), slider.GetRangeMax());
  slider.SetPos(nPos);
  SetModified(TRUE);
  RefreshTexts();
}

void HidAdvance::OnSampleRateChange() { SetModified(TRUE); }
void HidAdvance::OnPenIrqDown() { Step(m_sldPenIrq, -1); }
void HidAdvance::OnPenIrqUp() { Step(m_sldPenIrq, 1); }
void HidAdvance::OnAdDelayDown() { Step(m_sldAdDelay, -1); }
void HidAdvance::OnAdDelayUp() { Step(m_sldAdDelay, 1); }
void HidAdvance::OnAccelLimitDown() { Step(m_sldAccelLimit, -1); }
void HidAdvance::OnAccelLimitUp() { Step(m_sldAccelLimit, 1); }
void HidAdvance::OnDebounceDown() { Step(m_sldDebounce, -1); }
void HidAdvance::OnDebounceUp() { Step(m_sldDebounce, 1); }

// Fast may never go below slow.
void HidAdvance::OnFastDown() {
  // Equal values are allowed, but no step past them: with both at 4, 3 < 4 refuses the step.
  if (m_sldFast.GetPos() - 1 < m_sldSlow.GetPos()) {
    AfxMessageBox(m_strFastBelowSlow, MB_OK);
    return;
  }
  Step(m_sldFast, -1);
}

// Raising fast or lowering slow widens the gap, so neither needs the check.
void HidAdvance::OnFastUp() { Step(m_sldFast, 1); }
void HidAdvance::OnSlowDown() { Step(m_sldSlow, -1); }

void HidAdvance::OnSlowUp() {
  if (m_sldFast.GetPos() < m_sldSlow.GetPos() + 1) {
    AfxMessageBox(m_strSlowAboveFast, MB_OK);
    return;
  }
  Step(m_sldSlow, 1);
}

void HidAdvance::OnSliderReleased(NMHDR*, LRESULT* pResult) {
  SetModified(TRUE);
  RefreshTexts();
  if (pResult) *pResult = 0;
}

// A drag can carry the slider past the other one, so the order is checked at release. Fast 3
// against slow 5 is set to 5: the moved slider gives way and the other stays.
void HidAdvance::OnFastReleased(NMHDR*, LRESULT* pResult) {
  if (m_sldFast.GetPos() < m_sldSlow.GetPos()) {
    AfxMessageBox(m_strFastBelowSlow, MB_OK);
    m_sldFast.SetPos(m_sldSlow.GetPos());
  }
  SetModified(TRUE);
  RefreshTexts();
  if (pResult) *pResult = 0;
}

void HidAdvance::OnSlowReleased(NMHDR*, LRESULT* pResult) {
  if (m_sldFast.GetPos() < m_sldSlow.GetPos()) {
    AfxMessageBox(m_strSlowAboveFast, MB_OK);
    m_sldSlow.SetPos(m_sldFast.GetPos());
  }
  SetModified(TRUE);
  RefreshTexts();
  if (pResult) *pResult = 0;
}

// Paint notices arrive during a drag, so the labels follow the thumb before release. The page is
// not marked as changed here, since painting also happens without an edit.
void HidAdvance::OnSliderDraw(NMHDR*, LRESULT* pResult) {
  RefreshTexts();
  if (pResult) *pResult = CDRF_DODEFAULT;
}
