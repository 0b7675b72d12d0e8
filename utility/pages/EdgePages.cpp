#include "utility/pages/EdgePages.h"

#include "utility/pages/PageResources.h"

IMPLEMENT_DYNCREATE(CVINK5800Edge, CPropertyPage)
IMPLEMENT_DYNCREATE(CDrvSetting, CPropertyPage)

BEGIN_MESSAGE_MAP(CVINK5800Edge, CPropertyPage)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CDrvSetting, CPropertyPage)
END_MESSAGE_MAP()

CVINK5800Edge::CVINK5800Edge() : CVINK5800Edge(nullptr, nullptr) {}
CVINK5800Edge::CVINK5800Edge(BYTE* pParamBlock, CPropertySheet* pSheet)
    : CPropertyPage(IDD_EDGE_PAGE), m_pParamBlock(pParamBlock), m_pSheet(pSheet), m_bEdgeEnabled(0) {
  RegisterPageResources();
}
CVINK5800Edge::~CVINK5800Edge() = default;
void CVINK5800Edge::OnOK() { CPropertyPage::OnOK(); }
BOOL CVINK5800Edge::OnInitDialog() { return CPropertyPage::OnInitDialog(); }
void CVINK5800Edge::DoDataExchange(CDataExchange* pDX) { CPropertyPage::DoDataExchange(pDX); }
void CVINK5800Edge::OnTopSmaller() {}
void CVINK5800Edge::OnLeftSmaller() {}
void CVINK5800Edge::OnBottomSmaller() {}
void CVINK5800Edge::OnRightSmaller() {}
void CVINK5800Edge::OnTopBigger() {}
void CVINK5800Edge::OnLeftBigger() {}
void CVINK5800Edge::OnBottomBigger() {}
void CVINK5800Edge::OnRightBigger() {}
void CVINK5800Edge::OnEdgeEnable() {}
void CVINK5800Edge::OnMinus10() {}
void CVINK5800Edge::OnDefault() {}
void CVINK5800Edge::OnPlus10() {}
void CVINK5800Edge::OnSliderReleased(NMHDR*, LRESULT*) {}
void CVINK5800Edge::OnSliderDraw(NMHDR*, LRESULT*) {}
LRESULT CVINK5800Edge::OnCancelPage(WPARAM, LPARAM) { return 1; }
void CVINK5800Edge::Step(CSliderCtrl&, int) {}
void CVINK5800Edge::RefreshTexts() {}

CDrvSetting::CDrvSetting() : CDrvSetting(nullptr) {}
CDrvSetting::CDrvSetting(CHidTouch* pDevice)
    : CPropertyPage(IDD_DRVSETTING_PAGE), m_pDevice(pDevice), m_byConstMode(0), m_wConstRange(0), m_EdgeInfo{},
      m_bEdgeEnabled(0), m_bConstTouch(0) {
  RegisterPageResources();
}
CDrvSetting::~CDrvSetting() = default;
int CDrvSetting::TransferSettings(BOOL) { return 0; }
BOOL CDrvSetting::OnApply() { return CPropertyPage::OnApply(); }
void CDrvSetting::OnOK() { CPropertyPage::OnOK(); }
BOOL CDrvSetting::OnInitDialog() { return CPropertyPage::OnInitDialog(); }
void CDrvSetting::DoDataExchange(CDataExchange* pDX) { CPropertyPage::DoDataExchange(pDX); }
void CDrvSetting::OnEdgeEnable() {}
void CDrvSetting::OnTopSmaller() {}
void CDrvSetting::OnLeftSmaller() {}
void CDrvSetting::OnBottomSmaller() {}
void CDrvSetting::OnRightSmaller() {}
void CDrvSetting::OnTopBigger() {}
void CDrvSetting::OnLeftBigger() {}
void CDrvSetting::OnBottomBigger() {}
void CDrvSetting::OnRightBigger() {}
void CDrvSetting::OnConstEnable() {}
void CDrvSetting::OnConstSmaller() {}
void CDrvSetting::OnConstBigger() {}
void CDrvSetting::OnSliderReleased(NMHDR*, LRESULT*) {}
void CDrvSetting::OnSliderDraw(NMHDR*, LRESULT*) {}
void CDrvSetting::OnDefault() {}
void CDrvSetting::Step(CSliderCtrl&, int, int, int) {}
void CDrvSetting::RefreshTexts() {}
void CDrvSetting::EnableControls(BOOL) {}
void CDrvSetting::EnableGroups() {}
