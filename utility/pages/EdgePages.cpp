/*
 * Two property pages edit edge compensation with sliders and step buttons. CVINK5800Edge works on
 * a parameter block in memory, loading it in OnInitDialog and writing it back in OnOK. CDrvSetting
 * exchanges its values with the device, and TransferSettings handles both directions. On both
 * pages the sliders hold the current values until then, and RefreshTexts copies their positions
 * into the labels, also while they are being drawn.
 */
#include "utility/pages/EdgePages.h"

#include <algorithm>
#include <cstring>

#include "utility/ini/IniFile.h"
#include "utility/pages/PageResources.h"
#include "utility/pages/PageText.h"

IMPLEMENT_DYNCREATE(CVINK5800Edge, CPropertyPage)
IMPLEMENT_DYNCREATE(CDrvSetting, CPropertyPage)

namespace {

constexpr int kConstMin = 1, kConstMax = 70, kConstStep = 5;
// One slider step stands for 32 units of the device's range, so the top position 70 is 2240 and
// fits a WORD.
constexpr WORD kConstRangeUnit = 32;

// Values from a block, the device or an INI file may lie outside the slider's range and are
// brought into it before use.
int ClampEdge(long lValue) { return static_cast<int>(std::clamp<long>(lValue, EDGE_MIN_PERCENT, EDGE_MAX_PERCENT)); }

// Sets a value text when it changed (this also runs while the sliders paint).
void SetText(CWnd* pPage, int id, const CString& text) {
  // Leaving an equal text alone keeps repeated draw notifications from repainting the label each
  // time.
  CString shown;
  pPage->GetDlgItemText(id, shown);
  if (shown != text) pPage->SetDlgItemText(id, text);
}

CString Percent(int nValue) {
  CString text;
  // The percent sign goes in as an argument, so it needs no escaping: 50 becomes "50 %".
  text.Format("%d %s", nValue, "%");
  return text;
}

void EnableIds(CWnd* pPage, std::initializer_list<int> ids, BOOL bEnable) {
  for (int id : ids)
    if (CWnd* pControl = pPage->GetDlgItem(id)) pControl->EnableWindow(bEnable);
}

}  // namespace

// ---- Edge Compensation (the parameter block) ----

BEGIN_MESSAGE_MAP(CVINK5800Edge, CPropertyPage)
  ON_BN_CLICKED(IDC_EDGE_TOP_SMALLER, OnTopSmaller)
  ON_BN_CLICKED(IDC_EDGE_LEFT_SMALLER, OnLeftSmaller)
  ON_BN_CLICKED(IDC_EDGE_BOTTOM_SMALLER, OnBottomSmaller)
  ON_BN_CLICKED(IDC_EDGE_RIGHT_SMALLER, OnRightSmaller)
  ON_BN_CLICKED(IDC_EDGE_TOP_BIGGER, OnTopBigger)
  ON_BN_CLICKED(IDC_EDGE_LEFT_BIGGER, OnLeftBigger)
  ON_BN_CLICKED(IDC_EDGE_BOTTOM_BIGGER, OnBottomBigger)
  ON_BN_CLICKED(IDC_EDGE_RIGHT_BIGGER, OnRightBigger)
  ON_BN_CLICKED(IDC_EDGE_ENABLE, OnEdgeEnable)
  ON_BN_CLICKED(IDC_EDGE_MINUS, OnMinus10)
  ON_BN_CLICKED(IDC_EDGE_DEFAULT, OnDefault)
  ON_BN_CLICKED(IDC_EDGE_PLUS, OnPlus10)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_EDGE_TOP, OnSliderReleased)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_EDGE_LEFT, OnSliderReleased)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_EDGE_BOTTOM, OnSliderReleased)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_EDGE_RIGHT, OnSliderReleased)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_EDGE_TOP, OnSliderDraw)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_EDGE_LEFT, OnSliderDraw)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_EDGE_BOTTOM, OnSliderDraw)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_EDGE_RIGHT, OnSliderDraw)
  ON_MESSAGE(WM_CANCEL_PAGE, OnCancelPage)
END_MESSAGE_MAP()

CVINK5800Edge::CVINK5800Edge() : CVINK5800Edge(nullptr, nullptr) {}

// The block is not copied: the pointer must stay valid while the page is in use. Null is allowed
// and leaves the page's controls disabled.
CVINK5800Edge::CVINK5800Edge(BYTE* pParamBlock, CPropertySheet* pSheet)
    : CPropertyPage(IDD_EDGE_PAGE), m_pParamBlock(pParamBlock), m_pSheet(pSheet), m_bEdgeEnabled(0) {
  RegisterPageResources();
}

CVINK5800Edge::~CVINK5800Edge() = default;

void CVINK5800Edge::DoDataExchange(CDataExchange* pDX) {
  CPropertyPage::DoDataExchange(pDX);
  // The sliders are attached to their controls by the first exchange, so they can be used only
  // after the base OnInitDialog has run.
  DDX_Control(pDX, IDC_EDGE_TOP, m_sldTop);
  DDX_Control(pDX, IDC_EDGE_LEFT, m_sldLeft);
  DDX_Control(pDX, IDC_EDGE_BOTTOM, m_sldBottom);
  DDX_Control(pDX, IDC_EDGE_RIGHT, m_sldRight);
  DDX_Check(pDX, IDC_EDGE_ENABLE, m_bEdgeEnabled);
}

BOOL CVINK5800Edge::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  SetModified(FALSE);
  // The range comes before the positions, because a slider limits a position to the range it has
  // at that moment.
  for (CSliderCtrl* pSlider : {&m_sldTop, &m_sldLeft, &m_sldBottom, &m_sldRight})
    pSlider->SetRange(EDGE_MIN_PERCENT, EDGE_MAX_PERCENT, FALSE);
  if (m_pParamBlock) {
    // The control word is stored low byte first: the bytes 0x34, 0x12 make 0x1234.
    const WORD wCtrl = static_cast<WORD>(m_pParamBlock[0] | (m_pParamBlock[1] << 8));
    m_bEdgeEnabled = (wCtrl & PARAM_CTRL_EDGE_ENABLED) ? 1 : 0;
    m_sldTop.SetPos(ClampEdge(m_pParamBlock[PARAM_EDGE_TOP_BYTE]));
    m_sldLeft.SetPos(ClampEdge(m_pParamBlock[PARAM_EDGE_LEFT_BYTE]));
    m_sldBottom.SetPos(ClampEdge(m_pParamBlock[PARAM_EDGE_BOTTOM_BYTE]));
    m_sldRight.SetPos(ClampEdge(m_pParamBlock[PARAM_EDGE_RIGHT_BYTE]));
  }
  RefreshTexts();
  // Moves m_bEdgeEnabled into the check box. The sliders are bound as controls, so their positions
  // are not part of this transfer.
  UpdateData(FALSE);
  // Without a block there is nothing to edit.
  EnableIds(this,
            {IDC_EDGE_GROUP, IDC_EDGE_ENABLE, IDC_EDGE_TOP_SMALLER, IDC_EDGE_TOP_LABEL, IDC_EDGE_TOP_TEXT, IDC_EDGE_TOP,
             IDC_EDGE_TOP_BIGGER, IDC_EDGE_LEFT_SMALLER, IDC_EDGE_LEFT_LABEL, IDC_EDGE_LEFT_TEXT, IDC_EDGE_LEFT,
             IDC_EDGE_LEFT_BIGGER, IDC_EDGE_BOTTOM_SMALLER, IDC_EDGE_BOTTOM_LABEL, IDC_EDGE_BOTTOM_TEXT,
             IDC_EDGE_BOTTOM, IDC_EDGE_BOTTOM_BIGGER, IDC_EDGE_RIGHT_SMALLER, IDC_EDGE_RIGHT_LABEL,
             IDC_EDGE_RIGHT_TEXT, IDC_EDGE_RIGHT, IDC_EDGE_RIGHT_BIGGER},
            m_pParamBlock ? TRUE : FALSE);
  return TRUE;
}

void CVINK5800Edge::OnOK() {
  // A page that was never shown has no window and no sliders to read, so the block keeps its
  // values.
  if (m_pParamBlock && GetSafeHwnd()) {
    UpdateData(TRUE);
    WORD wCtrl = static_cast<WORD>(m_pParamBlock[0] | (m_pParamBlock[1] << 8));
    // Only the enable bit changes; the word is read afresh so that its other bits survive.
    wCtrl = m_bEdgeEnabled ? static_cast<WORD>(wCtrl | PARAM_CTRL_EDGE_ENABLED)
                           : static_cast<WORD>(wCtrl & ~PARAM_CTRL_EDGE_ENABLED);
    m_pParamBlock[0] = static_cast<BYTE>(wCtrl & 0xFF);
    m_pParamBlock[1] = static_cast<BYTE>(wCtrl >> 8);
    m_pParamBlock[PARAM_EDGE_BOTTOM_BYTE] = static_cast<BYTE>(m_sldBottom.GetPos() & 0xFF);
    m_pParamBlock[PARAM_EDGE_TOP_BYTE] = static_cast<BYTE>(m_sldTop.GetPos() & 0xFF);
    m_pParamBlock[PARAM_EDGE_RIGHT_BYTE] = static_cast<BYTE>(m_sldRight.GetPos() & 0xFF);
    m_pParamBlock[PARAM_EDGE_LEFT_BYTE] = static_cast<BYTE>(m_sldLeft.GetPos() & 0xFF);
  }
  CPropertyPage::OnOK();
}

void CVINK5800Edge::RefreshTexts() {
  SetText(this, IDC_EDGE_TOP_TEXT, Percent(m_sldTop.GetPos()));
  SetText(this, IDC_EDGE_LEFT_TEXT, Percent(m_sldLeft.GetPos()));
  SetText(this, IDC_EDGE_BOTTOM_TEXT, Percent(m_sldBottom.GetPos()));
  SetText(this, IDC_EDGE_RIGHT_TEXT, Percent(m_sldRight.GetPos()));
}

void CVINK5800Edge::Step(CSliderCtrl& slider, int nDelta) {
  // The slider then applies its own range as well, so a step below EDGE_MIN_PERCENT ends at that
  // minimum. The block is not touched before OnOK.
  slider.SetPos(std::clamp(slider.GetPos() + nDelta, 0, EDGE_MAX_PERCENT));
  SetModified(TRUE);
  RefreshTexts();
}

void CVINK5800Edge::OnTopSmaller() { Step(m_sldTop, -EDGE_STEP_PERCENT); }
void CVINK5800Edge::OnLeftSmaller() { Step(m_sldLeft, -EDGE_STEP_PERCENT); }
void CVINK5800Edge::OnBottomSmaller() { Step(m_sldBottom, -EDGE_STEP_PERCENT); }
void CVINK5800Edge::OnRightSmaller() { Step(m_sldRight, -EDGE_STEP_PERCENT); }
void CVINK5800Edge::OnTopBigger() { Step(m_sldTop, EDGE_STEP_PERCENT); }
void CVINK5800Edge::OnLeftBigger() { Step(m_sldLeft, EDGE_STEP_PERCENT); }
void CVINK5800Edge::OnBottomBigger() { Step(m_sldBottom, EDGE_STEP_PERCENT); }
void CVINK5800Edge::OnRightBigger() { Step(m_sldRight, EDGE_STEP_PERCENT); }

// The check box is read on OK; the three hidden buttons do nothing.
void CVINK5800Edge::OnEdgeEnable() {}
void CVINK5800Edge::OnMinus10() {}
void CVINK5800Edge::OnDefault() {}
void CVINK5800Edge::OnPlus10() {}

void CVINK5800Edge::OnSliderReleased(NMHDR*, LRESULT* pResult) {
  // Sent when the mouse lets go of the slider, so a drag marks the page as changed at its end.
  SetModified(TRUE);
  RefreshTexts();
  if (pResult) *pResult = 0;
}

void CVINK5800Edge::OnSliderDraw(NMHDR*, LRESULT* pResult) {
  // Drawing happens throughout a drag, which keeps the labels in step with the thumb. Drawing
  // alone must not mark the page as changed, since it also happens when the page first appears.
  RefreshTexts();
  if (pResult) *pResult = CDRF_DODEFAULT;
}

LRESULT CVINK5800Edge::OnCancelPage(WPARAM, LPARAM) {
  // Cancelling needs no undo here, because the block is written only in OnOK.
  OnCancel();
  return 1;
}

// ---- Setting2 (the drivers' edge compensation and constant touch) ----

BEGIN_MESSAGE_MAP(CDrvSetting, CPropertyPage)
  ON_BN_CLICKED(IDC_DRV_EDGE_ENABLE, OnEdgeEnable)
  ON_BN_CLICKED(IDC_DRV_TOP_SMALLER, OnTopSmaller)
  ON_BN_CLICKED(IDC_DRV_LEFT_SMALLER, OnLeftSmaller)
  ON_BN_CLICKED(IDC_DRV_BOTTOM_SMALLER, OnBottomSmaller)
  ON_BN_CLICKED(IDC_DRV_RIGHT_SMALLER, OnRightSmaller)
  ON_BN_CLICKED(IDC_DRV_TOP_BIGGER, OnTopBigger)
  ON_BN_CLICKED(IDC_DRV_LEFT_BIGGER, OnLeftBigger)
  ON_BN_CLICKED(IDC_DRV_BOTTOM_BIGGER, OnBottomBigger)
  ON_BN_CLICKED(IDC_DRV_RIGHT_BIGGER, OnRightBigger)
  ON_BN_CLICKED(IDC_DRV_CONST_ENABLE, OnConstEnable)
  ON_BN_CLICKED(IDC_DRV_CONST_SMALLER, OnConstSmaller)
  ON_BN_CLICKED(IDC_DRV_CONST_BIGGER, OnConstBigger)
  ON_BN_CLICKED(IDC_DRV_DEFAULT, OnDefault)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_DRV_TOP, OnSliderReleased)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_DRV_LEFT, OnSliderReleased)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_DRV_BOTTOM, OnSliderReleased)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_DRV_RIGHT, OnSliderReleased)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_DRV_CONST, OnSliderReleased)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_DRV_TOP, OnSliderDraw)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_DRV_LEFT, OnSliderDraw)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_DRV_BOTTOM, OnSliderDraw)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_DRV_RIGHT, OnSliderDraw)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_DRV_CONST, OnSliderDraw)
END_MESSAGE_MAP()

CDrvSetting::CDrvSetting() : CDrvSetting(nullptr) {}

// A null device is allowed: TransferSettings then disables the controls and reports failure.
CDrvSetting::CDrvSetting(CHidTouch* pDevice)
    : CPropertyPage(IDD_DRVSETTING_PAGE), m_pDevice(pDevice), m_byConstMode(0), m_wConstRange(0), m_EdgeInfo{},
      m_bEdgeEnabled(0), m_bConstTouch(0) {
  RegisterPageResources();
}

CDrvSetting::~CDrvSetting() = default;

void CDrvSetting::DoDataExchange(CDataExchange* pDX) {
  CPropertyPage::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_DRV_TOP, m_sldTop);
  DDX_Control(pDX, IDC_DRV_LEFT, m_sldLeft);
  DDX_Control(pDX, IDC_DRV_BOTTOM, m_sldBottom);
  DDX_Control(pDX, IDC_DRV_RIGHT, m_sldRight);
  DDX_Control(pDX, IDC_DRV_CONST, m_sldConst);
  DDX_Check(pDX, IDC_DRV_EDGE_ENABLE, m_bEdgeEnabled);
  DDX_Check(pDX, IDC_DRV_CONST_ENABLE, m_bConstTouch);
}

BOOL CDrvSetting::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  SetModified(FALSE);
  for (CSliderCtrl* pSlider : {&m_sldTop, &m_sldLeft, &m_sldBottom, &m_sldRight})
    pSlider->SetRange(EDGE_MIN_PERCENT, EDGE_MAX_PERCENT, FALSE);
  m_sldConst.SetRange(kConstMin, kConstMax, FALSE);
  // Loads after both ranges are set, since the positions it sets are limited by them. A failure
  // shows only in the controls, as the result is not used here.
  TransferSettings(TRUE);
  return TRUE;
}

void CDrvSetting::EnableControls(BOOL bEnable) {
  // Walks the control numbers as one range, so the resource IDs between these two must stay
  // consecutive. Numbers without a control are skipped.
  for (int id = IDC_DRV_EDGE_GROUP; id <= IDC_DRV_CONST_ENABLE; ++id)
    if (CWnd* pControl = GetDlgItem(id)) pControl->EnableWindow(bEnable);
}

void CDrvSetting::EnableGroups() {
  // Reads the check boxes on screen, not the members. After a change to the members,
  // UpdateData(FALSE) has to come first.
  const BOOL bEdge = IsDlgButtonChecked(IDC_DRV_EDGE_ENABLE) ? TRUE : FALSE;
  for (int id = IDC_DRV_TOP_SMALLER; id <= IDC_DRV_RIGHT_BIGGER; ++id)
    if (CWnd* pControl = GetDlgItem(id)) pControl->EnableWindow(bEdge);
  EnableIds(this, {IDC_DRV_DEFAULT}, bEdge);
  EnableIds(this, {IDC_DRV_CONST_SMALLER, IDC_DRV_CONST_TEXT, IDC_DRV_CONST, IDC_DRV_CONST_BIGGER},
            IsDlgButtonChecked(IDC_DRV_CONST_ENABLE) ? TRUE : FALSE);
}

int CDrvSetting::TransferSettings(BOOL bLoad) {
  // Both directions open the device here. When that fails the page is disabled and the stop at the
  // end is not reached.
  if (!m_pDevice || !m_pDevice->Open()) {
    EnableControls(FALSE);
    return 0;
  }
  int nOk = 1;
  if (bLoad) {
    EnableControls(TRUE);
    BYTE byMode = 0;
    WORD wRange = 0;
    BYTE edge[sizeof(EdgeInfo)] = {};
    // Each value is read on its own: a failure keeps the member's former value and lowers the
    // result, and the remaining reads still take place.
    if (m_pDevice->GetConstMode(&byMode)) m_byConstMode = byMode; else nOk = 0;
    if (m_pDevice->GetConstRange(&wRange)) m_wConstRange = wRange; else nOk = 0;
    if (m_pDevice->GetEdgeInfo(edge)) {
      // Read into a separate buffer first, so a failed read cannot damage the record held by the
      // page.
      std::memcpy(&m_EdgeInfo, edge, sizeof edge);
      m_bEdgeKnown = TRUE;
    } else {
      nOk = 0;
    }
    m_bEdgeEnabled = (m_EdgeInfo.ulMode & 1) ? 1 : 0;
    m_sldLeft.SetPos(ClampEdge(m_EdgeInfo.lLeft));
    m_sldRight.SetPos(ClampEdge(m_EdgeInfo.lRight));
    m_sldTop.SetPos(ClampEdge(m_EdgeInfo.lTop));
    m_sldBottom.SetPos(ClampEdge(m_EdgeInfo.lBottom));
    m_bConstTouch = (m_byConstMode & 1) ? 1 : 0;
    // Whole division, then the clamp: 330 gives 10, 0 gives 1, and 5000 would be 156 and gives 70.
    m_sldConst.SetPos(std::clamp(m_wConstRange / kConstRangeUnit, kConstMin, kConstMax));
    RefreshTexts();
    UpdateData(FALSE);
    EnableGroups();
  } else {
    UpdateData(TRUE);
    m_EdgeInfo.ulMode = m_bEdgeEnabled ? 1 : 0;
    m_EdgeInfo.lLeft = m_sldLeft.GetPos();
    m_EdgeInfo.lRight = m_sldRight.GetPos();
    m_EdgeInfo.lTop = m_sldTop.GetPos();
    m_EdgeInfo.lBottom = m_sldBottom.GetPos();
    m_byConstMode = m_bConstTouch ? 1 : 0;
    // The reverse of the load keeps multiples of 32 only, so a range of 330 shown as 10 goes back
    // as 320.
    m_wConstRange = static_cast<WORD>(m_sldConst.GetPos() * kConstRangeUnit);
    // The results are combined without short-circuiting, so a failed write does not keep the
    // following ones from being tried.
    nOk &= m_pDevice->SetConstMode(m_byConstMode);
    nOk &= m_pDevice->SetConstRange(m_wConstRange);
    // The whole record is sent back, including what the page does not show, so it must have been
    // read successfully once.
    if (m_bEdgeKnown) {
      BYTE edge[sizeof(EdgeInfo)];
      std::memcpy(edge, &m_EdgeInfo, sizeof edge);
      nOk &= m_pDevice->SetEdgeInfo(edge);
    } else {
      nOk = 0;  // the record was never read: its other values are unknown
    }
    EnableGroups();
    UpdateData(FALSE);
  }
  // Every path that got past Open ends here, for loading as well as saving.
  m_pDevice->StopThread();
  return nOk;
}

BOOL CDrvSetting::OnApply() {
  if (!TransferSettings(FALSE)) {
    ::MessageBoxExA(GetSafeHwnd(), pages::LoadText(IDS_SETTING_WRITE_FAILED, "Write Setting Failed."),
                    pages::kCaption, MB_OK | MB_ICONEXCLAMATION, 0x0409);
    // FALSE tells the sheet that the changes were not applied, so it stays open.
    return FALSE;
  }
  // Calls the base version directly. This class's own OnOK, which the base OnApply would reach,
  // would write the settings to the device a second time.
  CPropertyPage::OnOK();
  return TRUE;
}

void CDrvSetting::OnOK() {
  TransferSettings(FALSE);
  CPropertyPage::OnOK();
}

void CDrvSetting::RefreshTexts() {
  SetText(this, IDC_DRV_TOP_TEXT, Percent(m_sldTop.GetPos()));
  SetText(this, IDC_DRV_LEFT_TEXT, Percent(m_sldLeft.GetPos()));
  SetText(this, IDC_DRV_BOTTOM_TEXT, Percent(m_sldBottom.GetPos()));
  SetText(this, IDC_DRV_RIGHT_TEXT, Percent(m_sldRight.GetPos()));
  CString text;
  // Shows the slider position itself, neither as a percentage nor multiplied by 32.
  text.Format("%d", m_sldConst.GetPos());
  SetText(this, IDC_DRV_CONST_TEXT, text);
}

void CDrvSetting::Step(CSliderCtrl& slider, int nDelta, int nMin, int nMax) {
  // The limits are parameters because the constant-touch slider ends at 70 and not at the edge
  // maximum. The slider's own range still applies: from 3, a step of -5 is clamped to 0 and ends
  // at 1.
  slider.SetPos(std::clamp(slider.GetPos() + nDelta, nMin, nMax));
  SetModified(TRUE);
  RefreshTexts();
}

void CDrvSetting::OnEdgeEnable() {
  SetModified(TRUE);
  // Takes the new check state into the members, then the dependent controls follow it. The device
  // is not written until Apply or OK.
  UpdateData(TRUE);
  EnableGroups();
}

void CDrvSetting::OnConstEnable() {
  SetModified(TRUE);
  UpdateData(TRUE);
  // Refreshes both groups, though only the constant-touch box changed; the edge group keeps its
  // state because its own box is read again.
  EnableGroups();
}

void CDrvSetting::OnTopSmaller() { Step(m_sldTop, -EDGE_STEP_PERCENT, 0, EDGE_MAX_PERCENT); }
void CDrvSetting::OnLeftSmaller() { Step(m_sldLeft, -EDGE_STEP_PERCENT, 0, EDGE_MAX_PERCENT); }
void CDrvSetting::OnBottomSmaller() { Step(m_sldBottom, -EDGE_STEP_PERCENT, 0, EDGE_MAX_PERCENT); }
void CDrvSetting::OnRightSmaller() { Step(m_sldRight, -EDGE_STEP_PERCENT, 0, EDGE_MAX_PERCENT); }
void CDrvSetting::OnTopBigger() { Step(m_sldTop, EDGE_STEP_PERCENT, 0, EDGE_MAX_PERCENT); }
void CDrvSetting::OnLeftBigger() { Step(m_sldLeft, EDGE_STEP_PERCENT, 0, EDGE_MAX_PERCENT); }
void CDrvSetting::OnBottomBigger() { Step(m_sldBottom, EDGE_STEP_PERCENT, 0, EDGE_MAX_PERCENT); }
void CDrvSetting::OnRightBigger() { Step(m_sldRight, EDGE_STEP_PERCENT, 0, EDGE_MAX_PERCENT); }
void CDrvSetting::OnConstSmaller() { Step(m_sldConst, -kConstStep, 0, kConstMax); }
void CDrvSetting::OnConstBigger() { Step(m_sldConst, kConstStep, 0, kConstMax); }

void CDrvSetting::OnSliderReleased(NMHDR*, LRESULT* pResult) {
  // Covers the four edge sliders and the constant-touch slider alike, since they share this
  // handler.
  SetModified(TRUE);
  RefreshTexts();
  if (pResult) *pResult = 0;
}

void CDrvSetting::OnSliderDraw(NMHDR*, LRESULT* pResult) {
  RefreshTexts();
  if (pResult) *pResult = CDRF_DODEFAULT;
}

void CDrvSetting::OnDefault() {
  // The file is read on each click, so edited defaults take effect without reopening the page.
  CIniFile ini("HIDTouch.ini");
  int nLeft = 100, nRight = 100, nTop = 100, nBottom = 100;
  unsigned uMode = 1;
  // A missing file, section or key gives 100 for a side and 1 for the mode, that is, full values
  // with compensation on.
  ini.GetInt("TirokaTouchDefault", "lLeft", &nLeft, 100);
  ini.GetInt("TirokaTouchDefault", "lRight", &nRight, 100);
  ini.GetInt("TirokaTouchDefault", "lTop", &nTop, 100);
  ini.GetInt("TirokaTouchDefault", "lBottom", &nBottom, 100);
  ini.GetUInt("TirokaTouchDefault", "ulMode", &uMode, 1);
  m_bEdgeEnabled = (uMode & 1) ? 1 : 0;
  // The INI numbers are clamped like device values: 250 ends at the slider's maximum.
  m_sldTop.SetPos(ClampEdge(nTop));
  m_sldLeft.SetPos(ClampEdge(nLeft));
  m_sldBottom.SetPos(ClampEdge(nBottom));
  m_sldRight.SetPos(ClampEdge(nRight));
  RefreshTexts();
  UpdateData(FALSE);
  // Comes after UpdateData(FALSE), because it reads the check box that call has just set.
  EnableGroups();
  // Only the screen has changed so far; this enables Apply so that the defaults can be written.
  // The constant-touch values are left as they were.
  SetModified(TRUE);
}
