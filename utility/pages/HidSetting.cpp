#include "utility/pages/HidSetting.h"

#include "utility/pages/PageResources.h"

IMPLEMENT_DYNCREATE(CHidSetting, CPropertyPage)
IMPLEMENT_DYNCREATE(CHidHWInfo, CPropertyPage)

BYTE CHidSetting::s_byLastRightClickTime = 0;

BEGIN_MESSAGE_MAP(CHidSetting, CPropertyPage)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CHidHWInfo, CPropertyPage)
END_MESSAGE_MAP()

CHidSetting::CHidSetting() : CHidSetting(nullptr, nullptr) {}

CHidSetting::CHidSetting(CHidTouch* pDevice, CPropertySheet* pSheet)
    : CPropertyPage(IDD_SETTING_PAGE), m_pDevice(pDevice), m_byBeepMode(0), m_wBeepFreq(0), m_wBeepDuration(0),
      m_nDbClickArea(50), m_ReportID(0), m_byRightClickFlag(0), m_byRightClickTime(0), m_bySavedReportID(0),
      m_bySavedRightClickFlag(0), m_bySavedRightClickTime(0), m_FixedInMouse(0), m_HybridMode(0), m_REPORT_ID(0),
      m_pSheet(pSheet), m_bBeepOnTouch(1), m_bBeepOnRelease(0), m_bAutoRightClick(1), m_bBeepSystem(1),
      m_bBeepSoundCard(0) {
  RegisterPageResources();
}

CHidSetting::~CHidSetting() = default;

int CHidSetting::LoadSettings() { return 0; }
int CHidSetting::ApplySettings() { return 0; }
BOOL CHidSetting::OnApply() { return CPropertyPage::OnApply(); }
BOOL CHidSetting::OnInitDialog() { return CPropertyPage::OnInitDialog(); }
void CHidSetting::DoDataExchange(CDataExchange* pDX) { CPropertyPage::DoDataExchange(pDX); }
void CHidSetting::OnOK() { CPropertyPage::OnOK(); }
void CHidSetting::OnCancel() { CPropertyPage::OnCancel(); }
void CHidSetting::OnBeepOnTouch() {}
void CHidSetting::OnBeepOnRelease() {}
void CHidSetting::OnBeepFromSystemBeep() {}
void CHidSetting::OnBeepFromSoundCard() {}
void CHidSetting::OnDoubleClickSmaller() {}
void CHidSetting::OnDoubleClickBigger() {}
void CHidSetting::OnSliderReleased(NMHDR*, LRESULT*) {}
void CHidSetting::OnBeepSliderDraw(NMHDR*, LRESULT*) {}
void CHidSetting::OnAreaSliderDraw(NMHDR*, LRESULT*) {}
void CHidSetting::OnHidMouseMode() {}
void CHidSetting::OnHidDigitizerMode() {}
void CHidSetting::OnAutoRightClick() {}
void CHidSetting::OnRightClickTimeReleased(NMHDR*, LRESULT*) {}
LRESULT CHidSetting::OnCancelPage(WPARAM, LPARAM) { return 1; }
BOOL CHidSetting::HasBeepGroup() const { return FALSE; }
void CHidSetting::SetBeepSourceControls(BOOL) {}
void CHidSetting::UpdateRightClickText() {}

CHidHWInfo::CHidHWInfo() : CHidHWInfo(nullptr) {}
CHidHWInfo::CHidHWInfo(CHidTouch* pDevice) : CPropertyPage(IDD_HWINFO_PAGE), m_pDevice(pDevice) {
  RegisterPageResources();
}
CHidHWInfo::~CHidHWInfo() = default;
BOOL CHidHWInfo::OnInitDialog() { return CPropertyPage::OnInitDialog(); }
void CHidHWInfo::OnCancel() { CPropertyPage::OnCancel(); }
LRESULT CHidHWInfo::OnCancelPage(WPARAM, LPARAM) { return 1; }
