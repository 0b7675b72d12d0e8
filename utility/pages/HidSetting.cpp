/*
 * Moves beep, report mode and double-click settings between a touch controller and a property
 * page, and shows model and version on a second page. LoadSettings fills the members and sliders
 * when the page opens and saves a copy of the report mode. ApplySettings gathers the controls and
 * sends them, for both Apply and OK, while Cancel sends the saved report mode back; both send
 * between a switch to HID_RAW and a switch to HID_CALED. Each exchange opens the device first and
 * stops its thread at the end. A report mode that was not read is never written.
 */
#include "utility/pages/HidSetting.h"

#include <algorithm>
#include <cstring>

#include "utility/Registry.h"
#include "utility/Resources.h"
#include "utility/ini/IniFile.h"
#include "utility/pages/PageResources.h"
#include "utility/pages/PageText.h"

IMPLEMENT_DYNCREATE(CHidSetting, CPropertyPage)
IMPLEMENT_DYNCREATE(CHidHWInfo, CPropertyPage)

BYTE CHidSetting::s_byLastRightClickTime = 0;

namespace {

constexpr int kDurationMin = 25, kDurationMax = 1000;
constexpr int kFrequencyMin = 100, kFrequencyMax = 4000;
constexpr int kAreaMin = 50, kAreaMax = 80, kAreaStep = 10;
constexpr int kTimeMin = 20, kTimeMax = 100;
// One slider unit is 30 ms, so positions 20 to 100 mean 600 to 3000 ms.
constexpr int kTimeUnitMs = 30;

// Bits of the beep mode byte: touch with the system beep is 0x01 | 0x10 = 0x11.
constexpr BYTE kBeepOnTouch = 0x01;
constexpr BYTE kBeepOnRelease = 0x02;
constexpr BYTE kBeepSystem = 0x10;
constexpr BYTE kBeepSoundCard = 0x20;
constexpr BYTE kRightClickFlag = 0x80;

const int kReportModeGroup[] = {IDC_HID_MOUSE_MODE, IDC_HID_DIGITIZER_MODE, IDC_AUTO_RIGHT_CLICK,
                                IDC_RIGHT_CLICK_LABEL, IDC_RIGHT_CLICK_TIME, IDC_RIGHT_CLICK_TEXT,
                                IDC_HID_SETTING_GROUP};
const int kRightClickControls[] = {IDC_AUTO_RIGHT_CLICK, IDC_RIGHT_CLICK_LABEL, IDC_RIGHT_CLICK_TIME,
                                   IDC_RIGHT_CLICK_TEXT};
const int kBeepGroup[] = {IDC_BEEP_GROUP,  IDC_FREQUENCY_LABEL, IDC_DURATION_LABEL, IDC_BEEP_ON_TOUCH,
                          IDC_BEEP_ON_RELEASE, IDC_FREQUENCY, IDC_DURATION, IDC_BEEP_SYSTEM,
                          IDC_BEEP_SOUND_CARD, IDC_DBCLICK_PICTURE};

void ShowControls(CWnd* pPage, const int* pIds, size_t n, int nCmdShow) {
  for (size_t i = 0; i < n; ++i)
    if (CWnd* pControl = pPage->GetDlgItem(pIds[i])) pControl->ShowWindow(nCmdShow);
}

template <size_t N>
void ShowControls(CWnd* pPage, const int (&ids)[N], int nCmdShow) {
  ShowControls(pPage, ids, N, nCmdShow);
}

// True for exactly 6.1, which is Windows 7 and Server 2008 R2; a failed call gives false. The size
// field must be set first or the call fails.
bool IsWindows61() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  return ::GetVersionExA(&info) && info.dwMajorVersion == 6 && info.dwMinorVersion == 1;
}

}  // namespace

// Decides which query LoadSettings uses for a controller without the beep group. The length passed
// is what counts: VORAK5000 goes in with 5, which covers just VORAK, and such a type uses the old
// query up to and including version 1.05.
BOOL UsesOldReportModeQuery(LPCSTR pszTypeName, LPCSTR pszVersion) {
  if (pages::StartsWithNoCase(pszTypeName, "ZAR", 3) || pages::StartsWithNoCase(pszTypeName, "PCAP5400", 8) ||
      pages::StartsWithNoCase(pszTypeName, "PCAP5900", 8) || pages::StartsWithNoCase(pszTypeName, "VOR5500", 7))
    return TRUE;
  if (pages::StartsWithNoCase(pszTypeName, "VORAK5000", 5)) return pages::VersionNumber(pszVersion) <= 1.05;
  return FALSE;
}

// Returns the digitizer report mode for a type, or 0 for none, in which case ApplySettings keeps
// the mode it had chosen. The Pelko test differs from the others: strncmp is case-sensitive and
// needs its own null check. Version 1.15 itself qualifies.
BYTE DigitizerModeForType(LPCSTR pszTypeName, LPCSTR pszVersion) {
  if (pages::StartsWithNoCase(pszTypeName, "VORAK5000", 5) || pages::StartsWithNoCase(pszTypeName, "EMR2300", 3) ||
      pages::StartsWithNoCase(pszTypeName, "PCAP5400", 8) || pages::StartsWithNoCase(pszTypeName, "PCAP5900", 8) ||
      pages::StartsWithNoCase(pszTypeName, "VOR5500", 7))
    return 4;
  if (pszTypeName && std::strncmp(pszTypeName, "Pelko", 5) == 0 && pages::VersionNumber(pszVersion) >= 1.15) return 4;
  return 0;
}

BEGIN_MESSAGE_MAP(CHidSetting, CPropertyPage)
  ON_BN_CLICKED(IDC_BEEP_ON_TOUCH, OnBeepOnTouch)
  ON_BN_CLICKED(IDC_BEEP_ON_RELEASE, OnBeepOnRelease)
  ON_BN_CLICKED(IDC_BEEP_SYSTEM, OnBeepFromSystemBeep)
  ON_BN_CLICKED(IDC_BEEP_SOUND_CARD, OnBeepFromSoundCard)
  ON_BN_CLICKED(IDC_DBCLICK_SMALLER, OnDoubleClickSmaller)
  ON_BN_CLICKED(IDC_DBCLICK_BIGGER, OnDoubleClickBigger)
  ON_BN_CLICKED(IDC_HID_MOUSE_MODE, OnHidMouseMode)
  ON_BN_CLICKED(IDC_HID_DIGITIZER_MODE, OnHidDigitizerMode)
  ON_BN_CLICKED(IDC_AUTO_RIGHT_CLICK, OnAutoRightClick)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_FREQUENCY, OnSliderReleased)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_DURATION, OnSliderReleased)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_DBCLICK_AREA, OnSliderReleased)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_FREQUENCY, OnBeepSliderDraw)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_DURATION, OnBeepSliderDraw)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_DBCLICK_AREA, OnAreaSliderDraw)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_RIGHT_CLICK_TIME, OnRightClickTimeReleased)
  ON_MESSAGE(WM_CANCEL_PAGE, OnCancelPage)
END_MESSAGE_MAP()

CHidSetting::CHidSetting() : CHidSetting(nullptr, nullptr) {}

// These values stay in place when the controller cannot be read: beep on touch through the system
// beep, and the smallest area. Report ID 0 matches no case in OnInitDialog, so neither mode button
// is set from it.
CHidSetting::CHidSetting(CHidTouch* pDevice, CPropertySheet* pSheet)
    : CPropertyPage(IDD_SETTING_PAGE), m_pDevice(pDevice), m_byBeepMode(0), m_wBeepFreq(0), m_wBeepDuration(0),
      m_nDbClickArea(kAreaMin), m_ReportID(0), m_byRightClickFlag(0), m_byRightClickTime(0), m_bySavedReportID(0),
      m_bySavedRightClickFlag(0), m_bySavedRightClickTime(0), m_FixedInMouse(0), m_HybridMode(0), m_REPORT_ID(0),
      m_pSheet(pSheet), m_bBeepOnTouch(1), m_bBeepOnRelease(0), m_bAutoRightClick(1), m_bBeepSystem(1),
      m_bBeepSoundCard(0) {
  RegisterPageResources();
}

// The picture control does not own the bitmap it was given, so the page frees it.
CHidSetting::~CHidSetting() {
  if (m_hPicture) ::DeleteObject(m_hPicture);
}

// Check boxes are copied to and from members here, but sliders are just attached; their values
// have to be read with GetPos.
void CHidSetting::DoDataExchange(CDataExchange* pDX) {
  CPropertyPage::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_RIGHT_CLICK_TEXT, m_stRightClickTime);
  DDX_Control(pDX, IDC_RIGHT_CLICK_TIME, m_sldRightClickTime);
  DDX_Control(pDX, IDC_DBCLICK_AREA, m_sldDbClickArea);
  DDX_Control(pDX, IDC_DURATION, m_sldDuration);
  DDX_Control(pDX, IDC_FREQUENCY, m_sldFrequency);
  DDX_Check(pDX, IDC_BEEP_ON_TOUCH, m_bBeepOnTouch);
  DDX_Check(pDX, IDC_BEEP_ON_RELEASE, m_bBeepOnRelease);
  DDX_Check(pDX, IDC_AUTO_RIGHT_CLICK, m_bAutoRightClick);
  DDX_Check(pDX, IDC_BEEP_SYSTEM, m_bBeepSystem);
  DDX_Check(pDX, IDC_BEEP_SOUND_CARD, m_bBeepSoundCard);
}

// Also steers LoadSettings: a controller with this group is asked for its report mode in the new
// form, whatever its type.
BOOL CHidSetting::HasBeepGroup() const {
  return m_pDevice && (m_pDevice->m_bUsbDigitizer || m_pDevice->m_bSerial || m_pDevice->m_bPs2);
}

BOOL CHidSetting::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  if (m_pSheet && m_pSheet->GetSafeHwnd()) {
    m_pSheet->SetDlgItemText(IDOK, "OK");
    m_pSheet->SetDlgItemText(IDCANCEL, "Cancel");
    m_pSheet->SetDlgItemText(ID_APPLY_NOW, "Apply");
  }
  m_sldDuration.SetRange(kDurationMin, kDurationMax, FALSE);
  m_sldFrequency.SetRange(kFrequencyMin, kFrequencyMax, FALSE);
  m_sldDbClickArea.SetRange(kAreaMin, kAreaMax, FALSE);
  m_sldRightClickTime.SetRange(kTimeMin, kTimeMax, FALSE);
  if (!m_hPicture) m_hPicture = ::LoadBitmapA(UtilityModule(), MAKEINTRESOURCEA(IDB_DBCLICK_PICTURE));
  ::SendDlgItemMessageA(GetSafeHwnd(), IDC_DBCLICK_PICTURE, STM_SETIMAGE, IMAGE_BITMAP,
                        reinterpret_cast<LPARAM>(m_hPicture));

  // The ranges must be set before this call: a trackbar starts with 0 to 100 and would cut a
  // frequency of 1000 down to 100. When loading fails, the constructor's values remain.
  LoadSettings();

  m_sldRightClickTime.SetTicFreq(1);
  m_bAutoRightClick = m_byRightClickFlag != 0 ? 1 : 0;
  // The buttons matter even though the group ends up hidden, because ApplySettings reads them to
  // choose the mode. An ID not listed here sets neither, and with neither checked Apply keeps the
  // ID.
  switch (m_ReportID) {
    case 1:
      CheckDlgButton(IDC_HID_MOUSE_MODE, BST_CHECKED);
      CheckDlgButton(IDC_HID_DIGITIZER_MODE, BST_UNCHECKED);
      ShowControls(this, kRightClickControls, SW_SHOW);
      break;
    case 2:
    case 4:
    case 6:
    case 23:
    case 24:
      // Digitizer mode goes without auto right click, so Apply sends the flag as 0.
      m_bAutoRightClick = 0;
      CheckDlgButton(IDC_HID_MOUSE_MODE, BST_UNCHECKED);
      CheckDlgButton(IDC_HID_DIGITIZER_MODE, BST_CHECKED);
      ShowControls(this, kRightClickControls, SW_HIDE);
      break;
    default:
      break;
  }
  if (HasBeepGroup()) {
    for (int id : {IDC_BEEP_GROUP, IDC_FREQUENCY_LABEL, IDC_DURATION_LABEL})
      if (CWnd* pControl = GetDlgItem(id)) pControl->ShowWindow(SW_SHOW);
    SetBeepSourceControls(m_bBeepSystem || m_bBeepSoundCard);
  } else {
    ShowControls(this, kBeepGroup, SW_HIDE);
  }

  CIniFile ini("HIDTouch.ini");
  ini.GetInt("TirokaTouchDefault", "FixedInMouse", &m_FixedInMouse, 0);
  ini.GetInt("TirokaTouchDefault", "HybridMode", &m_HybridMode, 0);
  ini.GetInt("TirokaTouchDefault", "REPORT_ID", &m_REPORT_ID, 0);

  // The report mode and auto right click are not offered.
  ShowControls(this, kReportModeGroup, SW_HIDE);

  // Needed although LoadSettings has done it, since m_bAutoRightClick changed afterwards.
  UpdateData(FALSE);
  SetModified(TRUE);
  return TRUE;
}

// Returns 0 when there is no device or it cannot be opened. A single failed read leaves its member
// or slider as it was, and the other reads go on.
int CHidSetting::LoadSettings() {
  if (!m_pDevice || !m_pDevice->Open()) return 0;
  char text[64] = {};
  if (m_pDevice->GetDevTypeName(text)) m_strTypeName = text;
  std::memset(text, 0, sizeof text);
  if (m_pDevice->GetDevVersion(text)) m_strVersion = text;

  if (HasBeepGroup()) {
    BYTE byMode = 0;
    if (m_pDevice->GetBeepMode(&byMode)) {
      m_byBeepMode = byMode;
      m_bBeepOnTouch = (byMode & kBeepOnTouch) ? 1 : 0;
      m_bBeepOnRelease = (byMode & kBeepOnRelease) ? 1 : 0;
      m_bBeepSystem = (byMode & kBeepSystem) ? 1 : 0;
      m_bBeepSoundCard = (byMode & kBeepSoundCard) ? 1 : 0;
    }
    if (m_pDevice->GetBeepFreq(&m_wBeepFreq)) m_sldFrequency.SetPos(m_wBeepFreq);
    if (m_pDevice->GetBeepDuration(&m_wBeepDuration)) m_sldDuration.SetPos(m_wBeepDuration);
  }

  const BOOL bOldForm = !HasBeepGroup() && UsesOldReportModeQuery(m_strTypeName, m_strVersion);
  BYTE byFlag = 0, byReportID = 0, byTime = 0;
  const int nRead = bOldForm ? m_pDevice->GetReportModeOld(&byFlag, &byReportID, &byTime)
                             : m_pDevice->GetReportMode(&byFlag, &byReportID, &byTime);
  if (nRead) {
    m_bReportModeKnown = TRUE;
    m_byRightClickFlag = byFlag;
    m_ReportID = byReportID;
    m_byRightClickTime = byTime;
    // This copy is what Cancel sends back; OnApply moves it forward after a successful send.
    m_bySavedReportID = byReportID;
    m_bySavedRightClickFlag = byFlag;
    m_bySavedRightClickTime = byTime;
    m_sldRightClickTime.SetPos(byTime);
    // Static, so page objects share it; ApplySettings sends this value and copies it into the
    // member.
    s_byLastRightClickTime = byTime;
    UpdateRightClickText();
  }

  // A range below 50, including -1, becomes 50 and is written back at once: 30 turns into 50. One
  // above 80 is just limited for the slider, so 95 shows as 80 and is written with the next send.
  int nArea = m_pDevice->GetTouchDbClickRange();
  if (nArea == -1 || nArea < kAreaMin) {
    nArea = kAreaMin;
    m_pDevice->SetTouchDbClickRange(kAreaMin);
  }
  m_nDbClickArea = std::min(nArea, kAreaMax);
  m_pDevice->StopThread();
  m_sldDbClickArea.SetPos(m_nDbClickArea);
  UpdateData(FALSE);
  return 1;
}

// Callers run UpdateData(TRUE) first, because check box states come from the members, while slider
// positions are read here.
int CHidSetting::ApplySettings() {
  if (!m_pDevice) return 1;  // no controller: nothing to send
  m_wBeepFreq = static_cast<WORD>(m_sldFrequency.GetPos());
  m_wBeepDuration = static_cast<WORD>(m_sldDuration.GetPos());
  m_nDbClickArea = m_sldDbClickArea.GetPos();
  m_byBeepMode = static_cast<BYTE>((m_bBeepOnTouch ? kBeepOnTouch : 0) | (m_bBeepOnRelease ? kBeepOnRelease : 0) |
                                   (m_bBeepSystem ? kBeepSystem : 0) | (m_bBeepSoundCard ? kBeepSoundCard : 0));
  if (!m_pDevice->Open()) return 0;
  // Results are joined with a bitwise AND, so one failure does not stop the later commands.
  // Success values must share a bit: 1 & 2 would count as failure.
  int nOk = m_pDevice->SetHidReportFormat(HID_RAW);

  if (HasBeepGroup()) {
    nOk &= m_pDevice->SetBeepMode(m_byBeepMode);
    nOk &= m_pDevice->SetBeepFreq(m_wBeepFreq);
    nOk &= m_pDevice->SetBeepDuration(m_wBeepDuration);
  }
  m_byRightClickFlag = m_bAutoRightClick ? kRightClickFlag : 0;

  // The drivers keep the mouse-mode choice in their service keys.
  int (*pfnSetService)(LPCSTR, DWORD) = nullptr;
  // Stays 0 for a controller that is neither USB nor serial, and pfnSetService stays null, which
  // is why both uses test it.
  DWORD dwFixedInMouse = 0;
  if (m_pDevice->m_bUsbDigitizer) {
    GetRavlinServicesValue("FixedInMouse", &dwFixedInMouse);
    pfnSetService = SetRavlinServicesValue;
  } else if (m_pDevice->m_bSerial) {
    GetDromekServicesValue("FixedInMouse", &dwFixedInMouse);
    pfnSetService = SetDromekServicesValue;
  }
  BYTE byReportID = m_ReportID;
  if (IsDlgButtonChecked(IDC_HID_MOUSE_MODE)) {
    byReportID = 1;
    dwFixedInMouse = 1;
    if (pfnSetService) pfnSetService("FixedInMouse", 1);
  }
  if (IsDlgButtonChecked(IDC_HID_DIGITIZER_MODE)) {
    if (dwFixedInMouse && pfnSetService) pfnSetService("FixedInMouse", 0);
    // Just 0, 1 and 15 are replaced; a controller already at 2 or 23 keeps its mode.
    if (byReportID == 1 || byReportID == 0 || byReportID == 15) {
      byReportID = static_cast<BYTE>(m_HybridMode ? 6 : m_REPORT_ID);
      // On 6.1 the INI's REPORT_ID is not used for USB and serial controllers, which get 6 or 4.
      // For others a nonzero type mode wins even over hybrid: a PCAP5400 there gets 4, not 6.
      if (IsWindows61()) {
        if (m_pDevice->m_bUsbDigitizer || m_pDevice->m_bSerial) {
          byReportID = static_cast<BYTE>(m_HybridMode ? 6 : 4);
        } else if (const BYTE byTypeMode = DigitizerModeForType(m_strTypeName, m_strVersion)) {
          byReportID = byTypeMode;
        }
      }
    }
  }
  // A mode that was never read is not sent: it would replace the controller's own.
  if (m_bReportModeKnown) {
    m_ReportID = byReportID;
    m_byRightClickTime = s_byLastRightClickTime;
    nOk &= m_pDevice->SetReportMode(m_ReportID, m_byRightClickFlag, m_byRightClickTime);
  }
  m_pDevice->SetTouchDbClickRange(static_cast<UINT>(m_nDbClickArea));
  nOk &= m_pDevice->SetHidReportFormat(HID_CALED);
  m_pDevice->StopThread();
  return nOk ? 1 : 0;
}

// Sends once here and again through OnOK; a failure in either pass ends in the message and FALSE.
BOOL CHidSetting::OnApply() {
  UpdateData(TRUE);
  const int nApplied = ApplySettings();
  if (nApplied) {
    // From here Cancel returns to the mode just applied, not to the one read at opening.
    m_bySavedReportID = m_ReportID;
    m_bySavedRightClickFlag = m_byRightClickFlag;
    m_bySavedRightClickTime = m_byRightClickTime;
  }
  m_bApplyFailed = !nApplied;
  if (nApplied) OnOK();  // as the base does: OK sends the settings once more
  if (m_bApplyFailed) {
    // The page stays changed and the sheet open: what it shows is not what the controller has.
    ::MessageBoxExA(GetSafeHwnd(), pages::LoadText(IDS_SETTING_WRITE_FAILED, "Write Setting Failed."),
                    pages::kCaption, MB_OK | MB_ICONEXCLAMATION, 0x0409);
    return FALSE;
  }
  return TRUE;
}

void CHidSetting::OnOK() {
  UpdateData(TRUE);
  if (!ApplySettings()) m_bApplyFailed = TRUE;
  CPropertyPage::OnOK();
}

// Puts back the saved report mode alone; beep and double-click settings that were applied stay
// applied.
void CHidSetting::OnCancel() {
  if (m_pDevice && m_pDevice->Open()) {
    m_pDevice->SetHidReportFormat(HID_RAW);
    if (m_bReportModeKnown)
      m_pDevice->SetReportMode(m_bySavedReportID, m_bySavedRightClickFlag, m_bySavedRightClickTime);
    m_pDevice->SetHidReportFormat(HID_CALED);
    m_pDevice->StopThread();
  }
  CPropertyPage::OnCancel();
}

LRESULT CHidSetting::OnCancelPage(WPARAM, LPARAM) {
  OnCancel();
  return 1;
}

// Without a beep source the touch and release boxes are disabled, while frequency and duration
// disappear.
void CHidSetting::SetBeepSourceControls(BOOL bOn) {
  for (int id : {IDC_BEEP_ON_TOUCH, IDC_BEEP_ON_RELEASE})
    if (CWnd* pControl = GetDlgItem(id)) pControl->EnableWindow(bOn);
  for (int id : {IDC_FREQUENCY_LABEL, IDC_FREQUENCY, IDC_DURATION_LABEL, IDC_DURATION})
    if (CWnd* pControl = GetDlgItem(id)) pControl->ShowWindow(bOn ? SW_SHOW : SW_HIDE);
}

void CHidSetting::UpdateRightClickText() {
  CString text;
  text.Format("%d ms", m_sldRightClickTime.GetPos() * kTimeUnitMs);
  if (m_stRightClickTime.GetSafeHwnd()) m_stRightClickTime.SetWindowText(text);
}

void CHidSetting::OnBeepOnTouch() {
  SetModified(TRUE);
  UpdateData(TRUE);
}

void CHidSetting::OnBeepOnRelease() {
  SetModified(TRUE);
  UpdateData(TRUE);
}

void CHidSetting::OnBeepFromSystemBeep() {
  SetModified(TRUE);
  UpdateData(TRUE);
  // One source is enough to keep the beep controls on; clearing both turns them off.
  SetBeepSourceControls(m_bBeepSystem || m_bBeepSoundCard);
}

void CHidSetting::OnBeepFromSoundCard() {
  SetModified(TRUE);
  UpdateData(TRUE);
  SetBeepSourceControls(m_bBeepSystem || m_bBeepSoundCard);
}

void CHidSetting::OnSliderReleased(NMHDR*, LRESULT* pResult) {
  SetModified(TRUE);
  // The area follows its slider at once, not only when the slider paints next.
  m_nDbClickArea = m_sldDbClickArea.GetPos();
  UpdateData(TRUE);
  if (pResult) *pResult = 0;
}

void CHidSetting::OnBeepSliderDraw(NMHDR*, LRESULT* pResult) {
  UpdateData(TRUE);
  if (pResult) *pResult = CDRF_DODEFAULT;
}

void CHidSetting::OnAreaSliderDraw(NMHDR*, LRESULT* pResult) {
  m_nDbClickArea = m_sldDbClickArea.GetPos();
  UpdateData(TRUE);
  if (pResult) *pResult = CDRF_DODEFAULT;
}

// Starts from the slider, so a drag just made counts: 55 - 10 = 45 is raised to 50.
void CHidSetting::OnDoubleClickSmaller() {
  SetModified(TRUE);
  m_nDbClickArea = m_sldDbClickArea.GetPos();
  m_nDbClickArea = std::max(m_nDbClickArea - kAreaStep, kAreaMin);
  m_sldDbClickArea.SetPos(m_nDbClickArea);
  UpdateData(TRUE);
}

void CHidSetting::OnDoubleClickBigger() {
  SetModified(TRUE);
  m_nDbClickArea = m_sldDbClickArea.GetPos();
  m_nDbClickArea = std::min(m_nDbClickArea + kAreaStep, kAreaMax);
  m_sldDbClickArea.SetPos(m_nDbClickArea);
  UpdateData(TRUE);
}

// The report-mode group is hidden; its handlers keep the page's values in step if it is shown.
void CHidSetting::OnHidMouseMode() {
  SetModified(TRUE);
  UpdateData(TRUE);
}

void CHidSetting::OnHidDigitizerMode() {
  SetModified(TRUE);
  UpdateData(TRUE);
}

void CHidSetting::OnAutoRightClick() {
  SetModified(TRUE);
  UpdateData(TRUE);
}

// The position is at most 100, so it fits a byte. It goes into the static value, which
// ApplySettings sends.
void CHidSetting::OnRightClickTimeReleased(NMHDR*, LRESULT* pResult) {
  SetModified(TRUE);
  s_byLastRightClickTime = static_cast<BYTE>(m_sldRightClickTime.GetPos());
  UpdateRightClickText();
  if (pResult) *pResult = 0;
}

// ---- Hardware Information ----

BEGIN_MESSAGE_MAP(CHidHWInfo, CPropertyPage)
  ON_MESSAGE(WM_CANCEL_PAGE, OnCancelPage)
END_MESSAGE_MAP()

CHidHWInfo::CHidHWInfo() : CHidHWInfo(nullptr) {}

CHidHWInfo::CHidHWInfo(CHidTouch* pDevice) : CPropertyPage(IDD_HWINFO_PAGE), m_pDevice(pDevice) {
  RegisterPageResources();
}

CHidHWInfo::~CHidHWInfo() = default;

// Reads the device once, when the page opens. Without a device the page shows the notice and its
// resource texts.
BOOL CHidHWInfo::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  m_strNotice = PAGE_NOTICE_TEXT;
  SetDlgItemText(IDC_HW_NOTICE, m_strNotice);
  if (!m_pDevice || !m_pDevice->Open()) return TRUE;
  m_pDevice->SetHidReportFormat(HID_RAW);
  char text[64] = {};
  // m_bHJW picks a different pair of queries: model name and IAP version instead of type name and
  // version.
  if (m_pDevice->m_bHJW) {
    if (m_pDevice->GetDevModelName(text)) m_strModel = text;
    // The first two bytes are numbers, not text: 2 and 11 read as 2.11. The cast to BYTE keeps
    // values from 128 up positive.
    char version[64] = {};
    if (m_pDevice->GetIAPVersion(version))
      m_strVersion.Format("%d.%d", static_cast<BYTE>(version[0]), static_cast<BYTE>(version[1]));
  } else {
    if (m_pDevice->GetDevTypeName(text)) m_strModel = text;
    std::memset(text, 0, sizeof text);
    if (m_pDevice->GetDevVersion(text)) m_strVersion = text;
  }
  m_pDevice->SetHidReportFormat(HID_CALED);
  m_pDevice->StopThread();
  // A text that could not be read keeps the resource text.
  if (!m_strModel.IsEmpty()) SetDlgItemText(IDC_HW_MODEL, m_strModel);
  if (!m_strVersion.IsEmpty()) SetDlgItemText(IDC_HW_VERSION, m_strVersion);
  return TRUE;
}

void CHidHWInfo::OnCancel() { CPropertyPage::OnCancel(); }

LRESULT CHidHWInfo::OnCancelPage(WPARAM, LPARAM) {
  OnCancel();
  return 1;
}
