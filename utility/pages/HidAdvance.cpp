#include "utility/pages/HidAdvance.h"

#include "utility/pages/PageResources.h"

IMPLEMENT_DYNCREATE(HidAdvance, CPropertyPage)

BEGIN_MESSAGE_MAP(HidAdvance, CPropertyPage)
END_MESSAGE_MAP()

int WriteTuningWords(CHidTouch*) { return 0; }

HidAdvance::HidAdvance() : HidAdvance(nullptr) {}
HidAdvance::HidAdvance(CHidTouch* pDevice) : CPropertyPage(IDD_ADVANCE_PAGE), m_pDevice(pDevice) {
  RegisterPageResources();
}
HidAdvance::~HidAdvance() = default;
BOOL HidAdvance::OnApply() { return CPropertyPage::OnApply(); }
BOOL HidAdvance::OnInitDialog() { return CPropertyPage::OnInitDialog(); }
void HidAdvance::DoDataExchange(CDataExchange* pDX) { CPropertyPage::DoDataExchange(pDX); }
void HidAdvance::OnOK() { CPropertyPage::OnOK(); }
void HidAdvance::OnSampleRateChange() {}
void HidAdvance::OnPenIrqDown() {}
void HidAdvance::OnPenIrqUp() {}
void HidAdvance::OnAdDelayDown() {}
void HidAdvance::OnAdDelayUp() {}
void HidAdvance::OnAccelLimitDown() {}
void HidAdvance::OnAccelLimitUp() {}
void HidAdvance::OnDebounceDown() {}
void HidAdvance::OnDebounceUp() {}
void HidAdvance::OnFastDown() {}
void HidAdvance::OnFastUp() {}
void HidAdvance::OnSlowDown() {}
void HidAdvance::OnSlowUp() {}
void HidAdvance::OnSliderReleased(NMHDR*, LRESULT*) {}
void HidAdvance::OnFastReleased(NMHDR*, LRESULT*) {}
void HidAdvance::OnSlowReleased(NMHDR*, LRESULT*) {}
void HidAdvance::OnSliderDraw(NMHDR*, LRESULT*) {}
void HidAdvance::OnReturnToDefault() {}
void HidAdvance::Step(CSliderCtrl&, int) {}
void HidAdvance::RefreshTexts() {}
void HidAdvance::ShowWords() {}
void HidAdvance::StoreWords() {}
void HidAdvance::EnableControls(BOOL) {}
void HidAdvance::ReportWriteFailure() {}
