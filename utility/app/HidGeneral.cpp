/*
 * Shows the found controllers as icons and runs calibration, draw test, settings and serial add or
 * remove on the selected one. Selecting an icon sets m_pCurDevice, which the title, the buttons
 * and the model probes follow. Device notices, Add and Remove post WM_REFRESH_DEVICES, and Refresh
 * then discards the controller objects and lists them anew. Because touch windows, message boxes
 * and sheets work on those objects, a refresh waits while IsBusy is true, and m_bRefreshPending
 * makes whichever of them ends last post it again.
 */
#include "utility/app/HidGeneral.h"

#include <dbt.h>
#include <hidsdi.h>

#include <cstring>
#include <strings.h>

#include "utility/LinzPage.h"
#include "utility/pages/EdgePages.h"
#include "utility/pages/HidAdvance.h"
#include "utility/pages/HidSetting.h"
#include "utility/Registry.h"
#include "utility/Resources.h"
#include "utility/app/AppResources.h"
#include "utility/app/SerialScan.h"
#include "utility/ini/IniFile.h"

IMPLEMENT_DYNCREATE(CHidGeneral, CPropertyPage)

BEGIN_MESSAGE_MAP(CHidGeneral, CPropertyPage)
  ON_BN_CLICKED(IDC_4POINTS_CAL, On4PointsCalibration)
  ON_BN_CLICKED(IDC_DRAW_TEST, OnDrawTest)
  ON_BN_CLICKED(IDC_ADVANCED, OnAdvanced)
  ON_BN_CLICKED(IDC_ADD, OnAdd)
  ON_BN_CLICKED(IDC_REMOVE, OnRemove)
  ON_NOTIFY(LVN_ITEMCHANGED, IDC_DEVICE_LIST, OnItemChangedDeviceList)
  ON_WM_DEVICECHANGE()
  ON_MESSAGE(WM_REFRESH_DEVICES, OnRefreshDevices)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

namespace {

const char kCaption[] = "HIDTirokaTouch";

int Box(HWND hOwner, LPCSTR pszText, LPCSTR pszCaption, UINT uType) {
  return ::MessageBoxExA(hOwner, pszText, pszCaption, uType, 0x0409);
}

// Ignores case and compares just the first n characters, so n may be shorter than the prefix: with
// 6, "PCAP5700" matches a name such as "PCAP5712".
bool PrefixIs(const char* text, const char* prefix, size_t n) { return strncasecmp(text, prefix, n) == 0; }

// The touch windows a refresh ends.
const char* const kTouchWindowClasses[] = {"HidTouchCalibrate",           "HidTouchLinearization",
                                           "HidTouch9PtsLinearization",   "HidTouch8PointsLinearization",
                                           "HidTouch9PointsLinearization", "KelvarDrawTest",
                                           "LTDrawTest"};

}  // namespace

CHidGeneral::CHidGeneral()
    : CPropertyPage(IDD_GENERAL), m_pSheet(nullptr), m_pAdvancedSheet(nullptr), m_HidGuid{}, m_hDevNotify(nullptr),
      m_IsPCAP(0), m_IsPCAPGroup(0), m_IsPCAP5400(0), m_pCurDevice(nullptr), m_iOpenCalForPCAP(0),
      m_bRefreshPending(FALSE), m_nOperations(0), m_nModalDepth(0) {
  RegisterAppResources();
  ::InitializeCriticalSection(&m_Lock);
  ::HidD_GetHidGuid(&m_HidGuid);
}

CHidGeneral::~CHidGeneral() {
  ClearDeviceLists();
  // OnDestroy sets m_hDevNotify to null after releasing it, so this line acts only when the page
  // goes away with the handle still registered.
  if (m_hDevNotify) ::UnregisterDeviceNotification(m_hDevNotify);
  ::DeleteCriticalSection(&m_Lock);
}

void CHidGeneral::DoDataExchange(CDataExchange* pDX) {
  CPropertyPage::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_DEVICE_LIST, m_DeviceListCtrl);
}

void CHidGeneral::OnOK() { CPropertyPage::OnOK(); }
void CHidGeneral::OnCancel() { CPropertyPage::OnCancel(); }

void CHidGeneral::OnDestroy() {
  // Touch windows still running report to this page: they end while it can take the result.
  EndActiveOperations();
  if (m_hDevNotify) {
    ::UnregisterDeviceNotification(m_hDevNotify);
    m_hDevNotify = nullptr;
  }
  CPropertyPage::OnDestroy();
}

BOOL CHidGeneral::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  CIniFile ini("HIDTouch.ini");
  ini.GetInt("TirokaTouchDefault", "OpenCalForPCAP", &m_iOpenCalForPCAP, 0);
  {
    CString text;
    text.Format("m_iOpenCalForPCAP = %d", m_iOpenCalForPCAP);
    ::OutputDebugStringA(text);
  }
  m_strCalibrationDone = LoadText(IDS_COMPLETE_CAL, "Complete Calibration.");
  m_strClearOkay = LoadText(IDS_CLEAR_OKAY, "Clear Okay");
  m_strClearFailed = LoadText(IDS_CLEAR_FAILED, "Clear Failed.");
  m_strRemoveQuestion = LoadText(IDS_REMOVE_QUESTION, " Controller Removed? ");
  m_strRemoveCaption = LoadText(IDS_REMOVE_CAPTION, "Remove");
  UpdateButtons(0);
  m_ImageList.Create(32, 32, 0, 0, 4);
  // The order of the icons is the numbering that ImageOf returns; inserting or moving one here
  // means changing ImageOf too.
  for (UINT id : {IDI_USB, IDI_SERIAL_HID, IDI_PS2, IDI_RS232})
    m_ImageList.Add(AfxGetApp() ? AfxGetApp()->LoadIcon(id) : ::LoadIconA(nullptr, MAKEINTRESOURCEA(id)));
  m_DeviceListCtrl.SetImageList(&m_ImageList, LVSIL_NORMAL);
  SelectDevice(nullptr);
  // The filter limits interface notices to the HID class. Registration comes before the first
  // enumeration, so a controller plugged in during that walk still causes a notice.
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = m_HidGuid;
  m_hDevNotify = ::RegisterDeviceNotificationA(GetSafeHwnd(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  EnumerateDevices();
  m_IsPCAP = ProbeModelFlags();
  ProbeHJWFlag();
  FillDeviceList();
  UpdateTitle();
  if (m_pSheet) {
    if (CWnd* p = m_pSheet->GetDlgItem(IDOK)) p->SetWindowText("OK");
    if (CWnd* p = m_pSheet->GetDlgItem(IDCANCEL)) p->SetWindowText("Cancel");
    if (CWnd* p = m_pSheet->GetDlgItem(0x3021)) p->SetWindowText("Apply");
  }
  return TRUE;
}

// ---- the list ----

int CHidGeneral::ImageOf(const CHidTouch* pDevice) {
  // The results are positions in m_ImageList: 0 USB, 1 serial HID, 2 PS/2, 3 RS-232 port. The
  // serial flag is tested first and so wins over the PS/2 flag.
  if (pDevice->m_bSerial) return pDevice->m_bSerialHid ? 1 : 3;
  if (pDevice->m_bPs2) return 2;
  return 0;
}

// Rebuilds the icons from m_DeviceList under m_Lock. It does not select anything, so without a
// current controller the operation buttons end up hidden.
void CHidGeneral::FillDeviceList() {
  m_DeviceListCtrl.DeleteAllItems();
  ::EnterCriticalSection(&m_Lock);
  int nItem = 0;
  int nUsb = 0;
  for (POSITION pos = m_DeviceList.GetHeadPosition(); pos; ++nItem) {
    auto* pDevice = static_cast<CHidTouch*>(m_DeviceList.GetNext(pos));
    // An entry with a path but no open handle is opened here for shared, overlapped use. If that
    // fails, the entry is still listed, just without a handle.
    if (!pDevice->IsOpen() && !pDevice->m_strDevicePath.IsEmpty()) {
      HANDLE h = ::CreateFileA(pDevice->m_strDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
      if (h != INVALID_HANDLE_VALUE && h) pDevice->m_hDevice = h;
    }
    const int nImage = ImageOf(pDevice);
    // USB entries are numbered by their own counter, not by list position: a USB controller, a COM
    // port and another USB controller are labelled USB1, the port's own name and USB2.
    if (nImage == 0) {
      pDevice->m_strListLabel.Format("USB%d", ++nUsb);
    } else {
      pDevice->m_strListLabel = pDevice->m_strName;
    }
    // Each item carries the plain CHidTouch pointer, which the selection handler and OnRemove cast
    // back. It is good only while the entry in m_DeviceList exists.
    m_DeviceListCtrl.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, nItem, pDevice->m_strListLabel, 0, 0, nImage,
                                reinterpret_cast<LPARAM>(pDevice));
  }
  ::LeaveCriticalSection(&m_Lock);
  if (!m_pCurDevice) HideDeviceControls();
}

// Null means no selection. A change of selection also talks to the hardware, because UpdateTitle
// runs both model probes on the new controller.
void CHidGeneral::SelectDevice(CHidTouch* pDevice) {
  m_pCurDevice = pDevice;
  if (!pDevice) HideDeviceControls();
  UpdateTitle();
}

void CHidGeneral::OnItemChangedDeviceList(NMHDR*, LRESULT* pResult) {
  // The handler scans the list instead of reading the notice. Comparing with m_pCurDevice keeps
  // repeated notices for one click from probing the same controller again, and when nothing is
  // selected the current controller stays as it was.
  for (int i = 0; i < m_DeviceListCtrl.GetItemCount(); ++i) {
    if (!(m_DeviceListCtrl.GetItemState(i, LVIS_SELECTED) & LVIS_SELECTED)) continue;
    auto* pDevice = reinterpret_cast<CHidTouch*>(m_DeviceListCtrl.GetItemData(i));
    if (pDevice && pDevice != m_pCurDevice) SelectDevice(pDevice);
  }
  Invalidate();
  if (pResult) *pResult = 0;
}

void CHidGeneral::UpdateTitle() {
  CString strTitle = "HIDTirokaTouch Tool : ";
  if (m_pCurDevice) {
    if (m_pCurDevice->m_bSerial) {
      strTitle += m_pCurDevice->m_strName;
    } else if (m_pCurDevice->m_bUsbDigitizer || !m_pCurDevice->m_bPs2) {
      strTitle += m_pCurDevice->m_strListLabel;
    } else {
      strTitle += "PS/2 Touchscreen";
    }
  }
  if (m_pSheet && m_pSheet->GetSafeHwnd()) m_pSheet->SetTitle(strTitle);
  // The probes must come before UpdateButtons, which reads m_IsPCAP and the two group flags to
  // choose the visible controls.
  m_IsPCAP = ProbeModelFlags();
  ProbeHJWFlag();
  UpdateButtons(1);
}

// ---- buttons ----

void CHidGeneral::HideDeviceControls() {
  for (int id : {IDC_4POINTS_CAL, IDC_9POINTS_LINZ, IDC_25POINTS_LINZ, IDC_CLEAR, IDC_DRAW_TEST, IDC_ADVANCED})
    if (CWnd* p = GetDlgItem(id)) p->ShowWindow(SW_HIDE);
}

// Passing 0 greys the controls while an operation runs, and passing 1 brings them back. Without a
// current controller the argument does not matter, since the operation buttons are hidden.
void CHidGeneral::UpdateButtons(BOOL bEnable) {
  if (!GetSafeHwnd()) return;
  if (!m_pCurDevice) {
    HideDeviceControls();
    return;
  }
  auto show = [this](int id, bool bShow) {
    if (CWnd* p = GetDlgItem(id)) p->ShowWindow(bShow ? SW_SHOW : SW_HIDE);
  };
  for (int id : {IDC_DEVICE_LIST, IDC_4POINTS_CAL, IDC_9POINTS_LINZ, IDC_25POINTS_LINZ, IDC_CLEAR, IDC_DRAW_TEST,
                 IDC_ADVANCED})
    if (CWnd* p = GetDlgItem(id)) p->EnableWindow(bEnable);
  // True for a bare RS-232 port entry, as opposed to a serial controller that is reached through
  // HID.
  const bool bPortEntry = m_pCurDevice->m_bSerial && !m_pCurDevice->m_bSerialHid;
  if (m_IsPCAP) {
    ::OutputDebugStringA("m_IsPCAP");
    show(IDC_9POINTS_LINZ, false);
    show(IDC_25POINTS_LINZ, false);
    show(IDC_DRAW_TEST, false);
    show(IDC_ADVANCED, !bPortEntry);
    show(IDC_4POINTS_CAL, m_iOpenCalForPCAP == 1);
  } else {
    show(IDC_9POINTS_LINZ, false);
    show(IDC_25POINTS_LINZ, false);
    // A disabling call leaves these three as visible as they were, so during an operation they are
    // greyed but do not vanish.
    if (bEnable) {
      show(IDC_DRAW_TEST, !bPortEntry);
      show(IDC_ADVANCED, !bPortEntry);
      show(IDC_4POINTS_CAL, !bPortEntry);
    }
  }
  show(IDC_CLEAR, false);
  for (int flag : {m_IsPCAP5400, m_IsPCAPGroup}) {
    if (!flag) continue;
    if (m_iOpenCalForPCAP == 1) {
      show(IDC_4POINTS_CAL, true);
    } else {
      show(IDC_4POINTS_CAL, false);
      show(IDC_CLEAR, false);
    }
  }
}

// ---- model probes ----

void CHidGeneral::ProbeText(BYTE byCmd, char* pszOut64, int* pbOpened) {
  // The buffer must hold 64 bytes. Clearing it first gives the caller an empty string when the
  // controller cannot be opened, and *pbOpened tells that case from an empty answer.
  std::memset(pszOut64, 0, 64);
  *pbOpened = 0;
  if (!m_pCurDevice || !m_pCurDevice->Open()) return;
  *pbOpened = 1;
  // The name is asked for in HID_RAW, and HID_CALED is put back before Close, while the controller
  // can still take the change.
  m_pCurDevice->SetHidReportFormat(HID_RAW);
  if (byCmd == H2D_GET_TYPE_NAME) {
    m_pCurDevice->GetDevTypeName(pszOut64);
  } else {
    m_pCurDevice->GetDevModelName(pszOut64);
  }
  m_pCurDevice->SetHidReportFormat(HID_CALED);
  m_pCurDevice->Close();
}

// Returns the value for m_IsPCAP, which the caller must store, but sets the other two flags
// itself. "PCAP5400" gives 1 with m_IsPCAP5400 set and no group; "PCAP5701" gives 1 with the group
// set; "P30H" gives 1 with the group set; "Druvo5500" gives 1 with neither flag.
int CHidGeneral::ProbeModelFlags() {
  // The flags describe the current controller only: a controller that cannot be asked has none.
  m_IsPCAP5400 = 0;
  m_IsPCAPGroup = 0;
  char name[64];
  int bOpened = 0;
  ProbeText(H2D_GET_TYPE_NAME, name, &bOpened);
  if (!bOpened) return 0;
  if (PrefixIs(name, "PCAP5400", 8)) m_IsPCAP5400 = 1;
  int nResult = 0;
  if (PrefixIs(name, "PCAP", 4) || PrefixIs(name, "Druvo5500", 9) || PrefixIs(name, "P30H", 4)) {
    nResult = 1;
    m_pCurDevice->m_bSinglePacketD = 1;
  }
  // Six characters are compared, so an entry stands for its whole series: "PCAP9000" and
  // "PCAP9014" both test for "PCAP90".
  for (const char* group : {"PCAP5700", "PCAP4400", "PCAP7540", "PCAP9000", "PCAP9014", "PCAP30H"})
    if (PrefixIs(name, group, 6)) m_IsPCAPGroup = 1;
  if (PrefixIs(name, "P30H", 4)) m_IsPCAPGroup = 1;
  return nResult;
}

int CHidGeneral::ProbeHJWFlag() {
  char name[64];
  int bOpened = 0;
  ProbeText(H2D_GET_MODEL_NAME, name, &bOpened);
  if (!bOpened) return 0;
  // The match is case-sensitive and may lie anywhere in the name. The result is kept on the
  // controller, where OnAdvanced reads it; if the controller did not open, the earlier value
  // stays.
  m_pCurDevice->m_bHJW = std::strstr(name, "HJW") ? 1 : 0;
  return m_pCurDevice->m_bHJW;
}

int CHidGeneral::IsTobrelyModel() {
  char model[64], type[64];
  int bOpened = 0;
  ProbeText(H2D_GET_MODEL_NAME, model, &bOpened);
  if (!bOpened) return 0;
  // If this second query cannot open the controller, type is empty, so the VOT5500 rule fails
  // while a model name of TOBRELY still counts.
  ProbeText(H2D_GET_TYPE_NAME, type, &bOpened);
  if (strcasecmp(model, "TOBRELY") == 0) return 1;
  return strcasecmp(model, "VOT5500") == 0 && PrefixIs(type, "R20", 3) ? 1 : 0;
}

DWORD CHidGeneral::ReadShowAdvance() { return ::ReadShowAdvance(); }

// ---- operations ----

void CHidGeneral::OperationEnded() {
  // The count goes down before IsBusy is asked, so the last operation to end releases the refresh.
  // It is posted rather than called because this also runs inside touch window callbacks, which
  // must return before their controller is discarded.
  if (m_nOperations > 0) --m_nOperations;
  if (m_bRefreshPending && !IsBusy()) PostRefresh();
}

// The Advanced sheet is tracked by its pointer and not in m_nModalDepth, so both have to be
// checked.
BOOL CHidGeneral::IsBusy() const { return m_nOperations > 0 || m_nModalDepth > 0 || m_pAdvancedSheet != nullptr; }

void CHidGeneral::On4PointsCalibration() {
  CHidTouch* pDevice = m_pCurDevice;
  if (!pDevice || !pDevice->Open()) return;
  pDevice->SetHidReportFormat(HID_RAW);
  CWaitCursor wait;
  UpdateButtons(0);
  ++m_nOperations;
  // When the touch window starts, this returns with the controller open, in raw format and counted
  // as an operation; OnCalibrationDone then closes it and ends the count. When the start fails,
  // the lines below undo each step here.
  if (pDevice->ReadAndVerifyController() && pDevice->DoCalibration(GetSafeHwnd(), this, OnCalibrationDone)) return;
  pDevice->SetHidReportFormat(HID_CALED);
  pDevice->Close();
  UpdateButtons(1);
  OperationEnded();
}

LRESULT WINAPI CHidGeneral::OnCalibrationDone(LPVOID pContext, WPARAM, TOUCHWND_RESULT* pResult) {
  auto* pPage = static_cast<CHidGeneral*>(pContext);
  // Without a result, the current controller and the page's window stand in, and the outcome is
  // treated as TOUCHWND_CLOSED.
  CHidTouch* pDevice = pResult ? pResult->pDevice : pPage->m_pCurDevice;
  const HWND hOwner = pResult ? pResult->hOwner : pPage->GetSafeHwnd();
  LRESULT lResult = 1;
  const int nResult = pResult ? pResult->nResult : TOUCHWND_CLOSED;
  if ((pPage->m_bRefreshPending && nResult != TOUCHWND_DONE) || !pPage->GetSafeHwnd()) {
    // A refresh ended the window: no questions, the controller is put back. A written block is
    // still reported (below) before the refresh runs.
    if (pDevice) pDevice->Close();
    pPage->UpdateButtons(1);
    pPage->OperationEnded();
    return 1;
  }
  // A message box dispatches messages, so a refresh can arrive while one is up. The raised depth
  // makes OnRefreshDevices put it off, which keeps pDevice alive until the box is answered.
  ++pPage->m_nModalDepth;
  switch (nResult) {
    case TOUCHWND_DONE:
      if (pDevice) {
        // The linearity value is kept under the controller's own product name.
        DeleteLinearityData(pDevice->ProductString());
      }
      Box(hOwner, pPage->m_strCalibrationDone, kCaption, MB_ICONINFORMATION);
      pPage->UpdateButtons(1);
      if (pDevice) pDevice->Close();
      break;
    case TOUCHWND_TIMEOUT:
    case TOUCHWND_CANCELLED:
      pPage->UpdateButtons(0);
      if (Box(hOwner, LoadText(IDS_CAL_AGAIN, "4 Points calibration not completed. Do it again?"), kCaption,
              MB_YESNO | MB_ICONQUESTION) == IDYES &&
          !pPage->m_bRefreshPending) {
        // This branch returns early, so it lowers the depth itself. The operation count stays up
        // for the restarted calibration, whose own callback ends it; only a failed restart calls
        // OperationEnded here.
        --pPage->m_nModalDepth;
        if (pDevice && pDevice->DoCalibration(hOwner, pPage, OnCalibrationDone)) return 0;
        if (pDevice) pDevice->Close();
        pPage->UpdateButtons(1);
        pPage->OperationEnded();
        return 0;
      }
      pPage->UpdateButtons(1);
      if (pDevice) pDevice->Close();
      break;
    case TOUCHWND_TOO_CLOSE:
      Box(pPage->GetSafeHwnd(),
          LoadText(IDS_LINZ_NOT_CORRECT, "The linearity of calibration is not correct.\nPlease do calibarion again."),
          kCaption, MB_ICONINFORMATION | MB_TOPMOST);
      pPage->UpdateButtons(1);
      if (pDevice) pDevice->Close();
      lResult = 0;
      break;
    default:
      // The buttons come back after every result.
      if (pDevice) pDevice->Close();
      pPage->UpdateButtons(1);
      break;
  }
  --pPage->m_nModalDepth;
  pPage->OperationEnded();
  return lResult;
}

void CHidGeneral::OnDrawTest() {
  CHidTouch* pDevice = m_pCurDevice;
  if (!pDevice || !pDevice->Open()) return;
  CWaitCursor wait;
  UpdateButtons(0);
  ++m_nOperations;
  // The same hand-over as in calibration, but the report format is left alone: on success
  // OnDrawTestDone closes the controller and ends the operation.
  if (pDevice->ReadAndVerifyController() && pDevice->DoDrawTest(GetSafeHwnd(), this, OnDrawTestDone)) return;
  pDevice->Close();
  UpdateButtons(1);
  OperationEnded();
}

LRESULT WINAPI CHidGeneral::OnDrawTestDone(LPVOID pContext, WPARAM, TOUCHWND_RESULT* pResult) {
  auto* pPage = static_cast<CHidGeneral*>(pContext);
  CHidTouch* pDevice = pResult ? pResult->pDevice : pPage->m_pCurDevice;
  if (pDevice) pDevice->Close();
  pPage->UpdateButtons(1);
  pPage->OperationEnded();
  return 1;
}

void CHidGeneral::OnAdvanced() {
  CHidTouch* pDevice = m_pCurDevice;
  if (!pDevice) return;
  // The special sheet needs both the model match and a controller with neither the serial nor the
  // digitizer flag; the rest go on to the general sheet.
  if (IsTobrelyModel() && !pDevice->m_bSerial && !pDevice->m_bUsbDigitizer) {
    ShowTobrelyAdvancedSheet();
    return;
  }
  const CString strCaption = LoadText(IDS_ADVANCED, "Advanced");
  CPropertySheet sheet(strCaption);
  HidAdvance advancePage(pDevice);
  CHidSetting settingPage(pDevice, &sheet);
  CHidHWInfo hwInfoPage(pDevice);
  CLinzPage linzPage;
  const DWORD dwShowAdvance = ReadShowAdvance();
  if (!pDevice->Open()) return;
  if (pDevice->m_bHJW) {
    // The hardware-information page alone; a PS/2 controller gets no sheet.
    pDevice->Close();
    if (pDevice->m_bPs2) return;
    sheet.AddPage(&hwInfoPage);
  } else {
    sheet.AddPage(&settingPage);
    // The extra page needs two things: a nonzero ReadShowAdvance and a controller that verifies in
    // raw format. If the second fails, the sheet still opens without that page.
    if (dwShowAdvance) {
      pDevice->SetHidReportFormat(HID_RAW);
      if (pDevice->ReadAndVerifyController()) sheet.AddPage(&advancePage);
      pDevice->SetHidReportFormat(HID_CALED);
    }
    pDevice->Close();
    if (!m_IsPCAP) {
      linzPage.m_pDevice = pDevice;
      sheet.AddPage(&linzPage);
    }
  }
  // While this pointer is set, IsBusy is true and a refresh waits, since the pages work on
  // pDevice. It must be null again before the waiting refresh is posted, or that would be put off
  // once more.
  m_pAdvancedSheet = &sheet;
  sheet.DoModal();
  m_pAdvancedSheet = nullptr;
  pDevice->Close();
  if (m_bRefreshPending) PostRefresh();
}

void CHidGeneral::ShowTobrelyAdvancedSheet() {
  CHidTouch* pDevice = m_pCurDevice;
  if (!pDevice) return;
  const CString strCaption = LoadText(IDS_ADVANCED, "Advanced");
  CPropertySheet sheet(strCaption);
  // block keeps the parameters as read, while work goes to the edge page. Comparing the two after
  // the sheet closes decides whether anything is written.
  BYTE block[128] = {};
  BYTE work[128] = {};
  CHidSetting settingPage(pDevice, &sheet);
  CVINK5800Edge edgePage(work, &sheet);
  CLinzPage linzPage;
  linzPage.m_pDevice = pDevice;
  if (!pDevice->Open()) return;
  if (!ReadCtrlParamBlock(pDevice, block)) {
    pDevice->Close();
    Box(GetSafeHwnd(), "Get Tobrely parameters failed!!!", kCaption, MB_ICONINFORMATION);
    return;
  }
  pDevice->Close();
  std::memcpy(work, block, sizeof work);
  sheet.AddPage(&settingPage);
  sheet.AddPage(&edgePage);
  sheet.AddPage(&linzPage);
  // The sheet's guard stays up until the write has ended: the write's progress dialog pumps
  // messages, and a refresh run meanwhile would delete the controller being written.
  m_pAdvancedSheet = &sheet;
  const INT_PTR nResult = sheet.DoModal();
  // Cancel, or OK with nothing changed, leaves the controller untouched.
  if (nResult == IDOK && std::memcmp(work, block, sizeof work) != 0) {
    WORD words[64];
    std::memcpy(words, work, sizeof words);
    // The 128 bytes are taken as 64 words, and the last one, bytes 126 and 127, holds the checksum
    // of the 63 before it. It must be computed after the edits and before the write.
    words[63] = CalcWordCheckSum(words, 63);
    std::memcpy(work, words, sizeof words);
    ::Sleep(100);
    int bWritten = 0;
    // The block is written with the retries of the tuning writes; a failure is shown.
    for (int attempt = 0; attempt < 10 && !bWritten; ++attempt) {
      // The controller is opened and closed for each attempt. A failed write is tried again, up to
      // ten times, but a failed open ends the loop at once. If the third write succeeds, the
      // controller is reset, closed and not written again.
      if (!pDevice->Open()) break;
      bWritten = WriteCtrlParamBlock(pDevice, work);
      if (bWritten) {
        ::Sleep(50);
        pDevice->DevMCUReset();
      }
      pDevice->Close();
    }
    if (!bWritten) Box(GetSafeHwnd(), "Set Tobrely parameters failed!!!", kCaption, MB_ICONINFORMATION);
  }
  m_pAdvancedSheet = nullptr;
  if (m_bRefreshPending) PostRefresh();
}

// ---- RS-232 ----

void CHidGeneral::OnAdd() {
  if (CWnd* p = GetDlgItem(IDC_ADD)) p->EnableWindow(FALSE);
  // Counting the scan as an operation holds back a refresh that is asked for while ports are being
  // scanned.
  ++m_nOperations;
  ::EnterCriticalSection(&m_Lock);
  ScanSerialControllers();
  ::LeaveCriticalSection(&m_Lock);
  if (CWnd* p = GetDlgItem(IDC_ADD)) p->EnableWindow(TRUE);
  // Set before OperationEnded so that it posts the refresh, which is what brings added ports into
  // the list. If another operation is still running, the end of that one posts it instead.
  m_bRefreshPending = TRUE;
  OperationEnded();
}

void CHidGeneral::OnRemove() {
  CHidTouch* pDevice = m_pCurDevice;
  if (!pDevice || !pDevice->m_bSerial) return;
  bool bShown = false;
  for (int i = 0; i < m_DeviceListCtrl.GetItemCount(); ++i)
    if ((m_DeviceListCtrl.GetItemState(i, LVIS_SELECTED) & LVIS_SELECTED) &&
        reinterpret_cast<CHidTouch*>(m_DeviceListCtrl.GetItemData(i)) == pDevice)
      bShown = true;
  if (!bShown) m_DeviceListCtrl.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  const CString strName = pDevice->m_strName;  // the selection above may have changed the current entry
  // The raised depth holds off a refresh during the question, so pDevice can still be closed
  // afterwards.
  ++m_nModalDepth;
  const int nAnswer = Box(GetSafeHwnd(), strName + m_strRemoveQuestion, m_strRemoveCaption, MB_YESNO | MB_ICONQUESTION);
  --m_nModalDepth;
  if (nAnswer != IDYES) {
    // No operation ends on this path, so a refresh that was put off by the question has to be
    // posted by hand.
    if (m_bRefreshPending && !IsBusy()) PostRefresh();
    return;
  }
  pDevice->Close();
  HKEY hKey = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLanvexKey, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS) {
    if (m_bRefreshPending && !IsBusy()) PostRefresh();  // a refresh deferred during the question
    return;
  }
  // Every port that can be added can be removed: COM1 to COM255.
  for (int n = SCAN_PORT_FIRST; n <= SCAN_PORT_LAST; ++n) {
    CString strPort;
    strPort.Format("COM%d", n);
    // The whole name has to match, so "COM1" is not taken for "COM12". For COM7 the call is
    // SetSkipEnumerations(0, 7); a name that is not a COM port passes the loop without a call.
    if (strName == strPort) {
      SetSkipEnumerations(0, n);
      break;
    }
  }
  DWORD dwValue = 0, dwType = 0, cb = sizeof dwValue;
  // A missing value or one that is already zero means there is nothing to switch off, so the bus
  // is not notified.
  if (::RegQueryValueExA(hKey, strName, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwValue), &cb) != ERROR_SUCCESS ||
      dwValue == 0) {
    ::RegCloseKey(hKey);
    if (m_bRefreshPending && !IsBusy()) PostRefresh();
    return;
  }
  // The value is set to zero rather than deleted. NotifyLanvex follows the write, so that the new
  // value is in place when the bus is told.
  const DWORD dwZero = 0;
  if (::RegSetValueExA(hKey, strName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwZero), sizeof dwZero) !=
      ERROR_SUCCESS)
    Box(GetSafeHwnd(), "LANVEX Setting Fail!", "Error!", MB_OK);
  NotifyLanvex();
  ::RegCloseKey(hKey);
  ::Sleep(200);
  PostRefresh();
}

// ---- device changes ----

void CHidGeneral::PostRefresh() {
  if (!GetSafeHwnd()) return;
  // PostMessage can fail, for instance on a full queue, so it is tried once more after a short
  // pause.
  if (!PostMessage(WM_REFRESH_DEVICES)) {
    ::Sleep(10);
    PostMessage(WM_REFRESH_DEVICES);
  }
}

BOOL CHidGeneral::OnDeviceChange(UINT nEventType, DWORD_PTR dwData) {
  const auto* pHeader = reinterpret_cast<const DEV_BROADCAST_HDR*>(dwData);
  // Only arrival and completed removal are looked at, and just with a record attached. The size
  // test makes sure that the class GUID, which lies before dbcc_name, is really there before it is
  // compared.
  if ((nEventType == DBT_DEVICEARRIVAL || nEventType == DBT_DEVICEREMOVECOMPLETE) && pHeader) {
    // Only a well-formed interface record is read for its class.
    if (pHeader->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
        pHeader->dbch_size >= offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)) {
      const auto* pItf = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(dwData);
      if (pItf->dbcc_classguid == m_HidGuid) PostRefresh();
    } else if (pHeader->dbch_devicetype == DBT_DEVTYP_HANDLE) {
      PostRefresh();
    }
  }
  // Notices without a record, or with one that is not for a handle, also lead to a new search
  // while the list is empty and the page idle. With no controller objects to lose, Refresh is
  // called directly instead of posted.
  if ((!pHeader || pHeader->dbch_devicetype != DBT_DEVTYP_HANDLE) && m_DeviceList.IsEmpty() && !IsBusy()) Refresh();
  return TRUE;
}

void CHidGeneral::EndActiveOperations() {
  // Touch windows end through their close path: the calibrated reports come back and the
  // result reaches its callback, which puts the controller back.
  for (const char* pszClass : kTouchWindowClasses) {
    // A class may have more than one window, so the search repeats until none is found; the limit
    // of eight keeps a window that will not go away from looping forever.
    for (int guard = 0; guard < 8; ++guard) {
      HWND hWnd = ::FindWindowA(pszClass, nullptr);
      if (!hWnd) break;
      ::SendMessageA(hWnd, WM_CLOSE, 0, 0);
      // WM_CLOSE is sent, not posted, so the window has handled it by now; one that is still there
      // is destroyed.
      if (::IsWindow(hWnd)) ::DestroyWindow(hWnd);
    }
  }
}

LRESULT CHidGeneral::OnRefreshDevices(WPARAM, LPARAM) {
  // Set before the touch windows are ended, so that OnCalibrationDone sees it and does not ask
  // whether to calibrate again. It stays set on the early returns below, which lets the end of the
  // blocking work post the refresh.
  m_bRefreshPending = TRUE;
  // The Advanced sheet's pages and an open message box hold the controllers: the refresh runs
  // when they have ended.
  if (m_pAdvancedSheet || m_nModalDepth > 0) return 1;
  if (!m_DeviceList.IsEmpty()) EndActiveOperations();
  // Something may still be running after the windows were closed, such as a scan, so the state is
  // checked again before the controllers are discarded.
  if (IsBusy()) return 1;
  Refresh();
  return 1;
}

void CHidGeneral::Refresh() {
  m_bRefreshPending = FALSE;
  // The selection must be dropped before ClearDeviceLists, or m_pCurDevice would point to a
  // discarded controller when the probes below use it. Callers check IsBusy first, since this
  // method does not.
  if (m_pCurDevice) SelectDevice(nullptr);
  ClearDeviceLists();
  EnumerateDevices();
  m_IsPCAP = ProbeModelFlags();
  ProbeHJWFlag();
  FillDeviceList();
  UpdateTitle();
}

