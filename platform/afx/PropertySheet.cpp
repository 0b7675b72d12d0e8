// Property sheets and pages. The sheet's window is a dialog built from a template made here: the
// tab control on top, the page area inside it, OK / Cancel / Apply below. Pages are child
// dialogs (DS_CONTROL) created on first activation and kept until the sheet goes.
#include <afxdlgs.h>

#include "platform/afx/AfxInternal.h"

#include <algorithm>

#include "platform/controls/DialogTemplate.h"

// Runs tabbed dialogs, modal through DoModal or modeless through Create. Both call BuildWindow,
// which sizes the sheet to its largest page; OnInitDialog then fills the tabs and shows the start
// page. ShowPage carries out a change of page, and the sheet talks to its pages by WM_NOTIFY
// through NotifyPage, where CPropertyPage::OnNotify turns the codes into virtual calls such as
// OnKillActive and OnApply. Pages report changes with PSM_ messages, which set m_bModified and the
// Apply button. OK, Cancel and Apply meet in PressButton, and Finish ends the sheet.
IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)
IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)

namespace {

constexpr int kMargin = 4;        // dialog units around the tab control
constexpr int kTabHeader = 18;    // dialog units the tabs take above the page area
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
constexpr int kButtonGap = 4;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pages.

CPropertyPage::CPropertyPage() = default;

CPropertyPage::CPropertyPage(UINT nIDTemplate, UINT nIDCaption) { Construct(nIDTemplate, nIDCaption); }

CPropertyPage::CPropertyPage(LPCTSTR lpszTemplateName, UINT nIDCaption) : m_nIDCaption(nIDCaption) {
  m_lpszTemplateName = lpszTemplateName;
}

void CPropertyPage::Construct(UINT nIDTemplate, UINT nIDCaption) {
  m_lpszTemplateName = MAKEINTRESOURCEA(nIDTemplate);
  m_nIDHelp = nIDTemplate;
  m_nIDCaption = nIDCaption;
}

// Tries three sources in turn: the text set in m_strCaption, the string resource m_nIDCaption if
// it is not 0, then the caption of the dialog template. If all fail the caption is empty.
CString CPropertyPage::GetCaption() const {
  if (!m_strCaption.IsEmpty()) return m_strCaption;
  CString caption;
  if (m_nIDCaption && caption.LoadString(m_nIDCaption)) return caption;
  platform::controls::CDialogTemplate dialog;
  if (FindTemplate(&dialog)) caption = dialog.m_caption.c_str();
  return caption;
}

void CPropertyPage::SetModified(BOOL bChanged) {
  m_bModified = bChanged != FALSE;
  if (!m_hWnd) return;
  if (HWND sheet = ::GetParent(m_hWnd))
    ::SendMessageA(sheet, bChanged ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

BOOL CPropertyPage::OnSetActive() {
  // CreatePage sets this flag for a new window. Later activations copy the members to the controls
  // again, so changes made to them while the page was hidden become visible.
  if (m_bFirstSetActive)
    m_bFirstSetActive = false;
  else
    UpdateData(FALSE);
  return TRUE;
}

BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }

BOOL CPropertyPage::OnApply() {
  OnOK();
  return TRUE;
}

void CPropertyPage::OnReset() { OnCancel(); }
BOOL CPropertyPage::OnQueryCancel() { return TRUE; }
void CPropertyPage::OnOK() {}      // the sheet ends, not the page
void CPropertyPage::OnCancel() {}

BOOL CPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
  // Notifications from the page's own controls also arrive here; those whose sender is not the
  // sheet go on to CDialog.
  if (!m_hWnd || header->hwndFrom != ::GetParent(m_hWnd)) return CDialog::OnNotify(wParam, lParam, pResult);
  const PSHNOTIFY* notify = reinterpret_cast<const PSHNOTIFY*>(lParam);
  switch (header->code) {
    case PSN_SETACTIVE:
      *pResult = OnSetActive() ? 0 : -1;
      return TRUE;
    case PSN_KILLACTIVE:
      *pResult = OnKillActive() ? FALSE : TRUE;
      return TRUE;
    case PSN_APPLY:
      (void)notify;
      *pResult = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE;
      if (*pResult == PSNRET_NOERROR) m_bModified = false;
      return TRUE;
    case PSN_RESET:
      OnReset();
      *pResult = 0;
      return TRUE;
    case PSN_QUERYCANCEL:
      *pResult = OnQueryCancel() ? FALSE : TRUE;
      return TRUE;
    default:
      return CDialog::OnNotify(wParam, lParam, pResult);
  }
}

BOOL CPropertyPage::PreTranslateMessage(MSG*) { return FALSE; }

// ---------------------------------------------------------------------------------------------
// Sheets.

BEGIN_MESSAGE_MAP(CPropertySheet, CWnd)
  ON_MESSAGE(PSM_SETCURSEL, OnSetCurSel)
  ON_MESSAGE(PSM_PRESSBUTTON, OnPressButton)
  ON_MESSAGE(PSM_CHANGED, OnPageChanged)
  ON_MESSAGE(PSM_UNCHANGED, OnPageUnchanged)
  ON_MESSAGE(PSM_GETCURRENTPAGEHWND, OnGetCurrentPageHwnd)
  ON_MESSAGE(PSM_GETTABCONTROL, OnGetTabControl)
  ON_MESSAGE(PSM_SETTITLEA, OnSetTitleMessage)
  ON_WM_CLOSE()
END_MESSAGE_MAP()

CPropertySheet::CPropertySheet() = default;

CPropertySheet::CPropertySheet(UINT nIDCaption, CWnd* pParentWnd, UINT iSelectPage) {
  CString caption;
  caption.LoadString(nIDCaption);
  Construct(caption, pParentWnd, iSelectPage);
}

CPropertySheet::CPropertySheet(LPCTSTR pszCaption, CWnd* pParentWnd, UINT iSelectPage) {
  Construct(pszCaption, pParentWnd, iSelectPage);
}

CPropertySheet::~CPropertySheet() {
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  if (m_tab.m_hWnd) m_tab.Detach();
}

void CPropertySheet::Construct(LPCTSTR pszCaption, CWnd* pParentWnd, UINT iSelectPage) {
  m_strCaption = pszCaption;
  m_pParentWnd = pParentWnd;
  m_psh.nStartPage = iSelectPage;
}

void CPropertySheet::AddPage(CPropertyPage* pPage) {
  ASSERT(pPage != nullptr);
  if (!pPage) return;
  m_pages.Add(pPage);
  if (m_hWnd) {
    m_tab.InsertItem(GetPageCount() - 1, pPage->GetCaption());
    if (m_nActive < 0) ShowPage(0, false);
  }
}

void CPropertySheet::RemovePage(CPropertyPage* pPage) { RemovePage(GetPageIndex(pPage)); }

void CPropertySheet::RemovePage(int nPage) {
  if (nPage < 0 || nPage >= GetPageCount()) return;
  CPropertyPage* page = GetPage(nPage);
  if (m_hWnd) {
    // Another page is shown before this one goes, and m_nActive is -1 meanwhile so that ShowPage
    // neither hides nor notifies the one being removed. With page 0 of 3 active and removed, page
    // 1 is shown, m_nActive becomes 1, and the step after RemoveAt brings it down to 0, the same
    // page's new index.
    if (nPage == m_nActive) {
      m_nActive = -1;
      if (GetPageCount() > 1) ShowPage(nPage == 0 ? 1 : 0, false);
    }
    if (page->m_hWnd) page->DestroyWindow();
    m_tab.DeleteItem(nPage);
  }
  m_pages.RemoveAt(nPage);
  if (m_nActive > nPage) --m_nActive;
  if (m_hWnd && m_nActive >= 0) m_tab.SetCurSel(m_nActive);
}

int CPropertySheet::GetPageCount() const { return static_cast<int>(m_pages.GetSize()); }
CPropertyPage* CPropertySheet::GetPage(int nPage) const {
  return static_cast<CPropertyPage*>(m_pages.GetAt(nPage));
}
int CPropertySheet::GetPageIndex(CPropertyPage* pPage) const {
  for (int i = 0; i < GetPageCount(); ++i)
    if (GetPage(i) == pPage) return i;
  return -1;
}
CPropertyPage* CPropertySheet::GetActivePage() const {
  const int index = GetActiveIndex();
  return index >= 0 && index < GetPageCount() ? GetPage(index) : nullptr;
}
int CPropertySheet::GetActiveIndex() const {
  if (m_hWnd) return m_nActive;
  return std::min(static_cast<int>(m_psh.nStartPage), GetPageCount() - 1);
}
BOOL CPropertySheet::SetActivePage(int nPage) {
  if (nPage < 0 || nPage >= GetPageCount()) return FALSE;
  if (!m_hWnd) {
    m_psh.nStartPage = static_cast<UINT>(nPage);
    return TRUE;
  }
  return ShowPage(nPage, true) ? TRUE : FALSE;
}
BOOL CPropertySheet::SetActivePage(CPropertyPage* pPage) { return SetActivePage(GetPageIndex(pPage)); }

void CPropertySheet::SetTitle(LPCTSTR lpszText, UINT) {
  m_strCaption = lpszText;
  if (m_hWnd) ::SetWindowTextA(m_hWnd, m_strCaption);
}

CTabCtrl* CPropertySheet::GetTabControl() const { return m_tab.m_hWnd ? &m_tab : nullptr; }

// Lays the sheet out in dialog units and creates its window. For a largest page of 200 by 100 the
// tab control is 208 by 122, the buttons start at 130 and the sheet is 216 by 148. Fails if the
// template of even one page cannot be found, as its size is then unknown.
bool CPropertySheet::BuildWindow(HWND hWndParent, bool visible) {
  using namespace platform::controls;
  int cx = 0, cy = 0;
  std::string face = "MS Shell Dlg";
  int points = 8;
  for (int i = 0; i < GetPageCount(); ++i) {
    CDialogTemplate page;
    if (!GetPage(i)->FindTemplate(&page)) return false;
    cx = std::max(cx, page.cx);
    cy = std::max(cy, page.cy);
    // Dialog units depend on the font, so the sheet takes the first page's. Page sizes given in
    // another font would not convert to the same pixels.
    if (i == 0) {
      face = page.m_faceName;
      points = page.m_pointSize;
    }
  }
  const int tabWidth = cx + 8, tabHeight = cy + kTabHeader + 4;
  const int buttonsTop = kMargin + tabHeight + kMargin;
  const int width = tabWidth + 2 * kMargin;
  const int height = buttonsTop + kButtonHeight + kMargin;
  const bool applyButton = !(m_psh.dwFlags & PSH_NOAPPLYNOW);
  std::vector<CDialogItemTemplate> items;
  // WS_CLIPSIBLINGS keeps the tab control from painting over the pages, which are its siblings and
  // lie above it.
  items.push_back(Control("", AFX_IDC_TAB_CONTROL, WC_TABCONTROLA, WS_TABSTOP | WS_CLIPSIBLINGS,
                          kMargin, kMargin, tabWidth, tabHeight));
  // Buttons are placed from the right edge inwards. At width 216, right is 212: Apply gets x 162,
  // Cancel 108 and OK 54. Without Apply, Cancel moves to 162 and OK to 108.
  int right = width - kMargin;
  if (applyButton) {
    items.push_back(PushButton("&Apply", ID_APPLY_NOW, right - kButtonWidth, buttonsTop, kButtonWidth,
                               kButtonHeight, WS_DISABLED));
    right -= kButtonWidth + kButtonGap;
  }
  items.push_back(PushButton("Cancel", IDCANCEL, right - kButtonWidth, buttonsTop, kButtonWidth, kButtonHeight));
  right -= kButtonWidth + kButtonGap;
  items.push_back(DefPushButton("OK", IDOK, right - kButtonWidth, buttonsTop, kButtonWidth, kButtonHeight));
  CDialogTemplate sheet = Dialog(0, 0, width, height, m_strCaption.GetString(),
                                 WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER |
                                     DS_SETFONT | (visible ? WS_VISIBLE : 0),
                                 face, points, std::move(items));
  return AfxCreateDialogWindow(this, &sheet, hWndParent) != nullptr;
}

BOOL CPropertySheet::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message == WM_INITDIALOG) {
    const BOOL result = OnInitDialog();
    if (pResult) *pResult = result;
    return TRUE;
  }
  // The child windows die with the sheet, so m_tab must let go of its handle. With m_nActive at -1
  // the sheet no longer counts a page as active.
  if (message == WM_DESTROY) {
    if (m_tab.m_hWnd) m_tab.Detach();
    m_nActive = -1;
  }
  return CWnd::OnWndMsg(message, wParam, lParam, pResult);
}

BOOL CPropertySheet::OnInitDialog() {
  m_tab.Attach(::GetDlgItem(m_hWnd, AFX_IDC_TAB_CONTROL));
  for (int i = 0; i < GetPageCount(); ++i) m_tab.InsertItem(i, GetPage(i)->GetCaption());
  ::SendMessageA(m_hWnd, DM_SETDEFID, IDOK, 0);
  m_nActive = -1;
  if (GetPageCount() > 0) {
    const int start = std::clamp(static_cast<int>(m_psh.nStartPage), 0, GetPageCount() - 1);
    ShowPage(start, false);
  }
  return TRUE;
}

bool CPropertySheet::CreatePage(CPropertyPage* pPage) {
  platform::controls::CDialogTemplate dialog;
  if (!pPage->FindTemplate(&dialog)) return false;
  // A page template may be drawn as a popup, with a caption or disabled; as a child it must lose
  // these styles. It also starts hidden, and ShowPage shows it after the page has accepted
  // PSN_SETACTIVE.
  dialog.m_style &= ~static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME |
                                        DS_CENTER | WS_DISABLED);
  dialog.m_style |= WS_CHILD | DS_CONTROL;
  dialog.x = dialog.y = 0;
  // Both flags are set before the window exists, so a SetModified call made while the page
  // initialises is kept.
  pPage->m_bFirstSetActive = true;
  pPage->m_bModified = false;
  if (!AfxCreateDialogWindow(pPage, &dialog, m_hWnd)) return false;
  // The page fills the tab control's display area, above the tab control.
  RECT area;
  ::GetWindowRect(m_tab.m_hWnd, &area);
  ScreenToClient(&area);
  // AdjustRect with FALSE turns the control's whole rectangle into the area inside it that is left
  // for a page. The rectangle has to be in the sheet's client coordinates, as SetWindowPos places
  // a child relative to its parent.
  m_tab.AdjustRect(FALSE, &area);
  ::SetWindowPos(pPage->m_hWnd, HWND_TOP, area.left, area.top, area.right - area.left,
                 area.bottom - area.top, SWP_NOACTIVATE);
  return true;
}

LRESULT CPropertySheet::NotifyPage(CPropertyPage* pPage, UINT code, LPARAM lParam) {
  // A page that was never opened has no window; 0 reads as consent for the codes sent here.
  if (!pPage || !pPage->m_hWnd) return 0;
  PSHNOTIFY notify{};
  notify.hdr.hwndFrom = m_hWnd;
  notify.hdr.idFrom = 0;
  notify.hdr.code = code;
  notify.lParam = lParam;
  return ::SendMessageA(pPage->m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
}

// Makes nPage the active page, creating its window on first use. Pass false for askActivePage
// where the old page has already been asked or has no say. A refusal by either page puts the tab
// selection back to the active page, if there is one, and returns false. The old page is hidden
// only after the new one has accepted, so a refusal leaves it on screen.
bool CPropertySheet::ShowPage(int nPage, bool askActivePage) {
  if (nPage < 0 || nPage >= GetPageCount()) return false;
  if (nPage == m_nActive) return true;
  CPropertyPage* previous = m_nActive >= 0 ? GetPage(m_nActive) : nullptr;
  if (previous && askActivePage && NotifyPage(previous, PSN_KILLACTIVE)) {
    m_tab.SetCurSel(m_nActive);
    return false;
  }
  CPropertyPage* page = GetPage(nPage);
  if (!page->m_hWnd && !CreatePage(page)) return false;
  if (NotifyPage(page, PSN_SETACTIVE) == -1) {
    if (m_nActive >= 0) m_tab.SetCurSel(m_nActive);
    return false;
  }
  if (previous && previous->m_hWnd) ::ShowWindow(previous->m_hWnd, SW_HIDE);
  m_nActive = nPage;
  m_tab.SetCurSel(nPage);
  ::ShowWindow(page->m_hWnd, SW_SHOW);
  return true;
}

void CPropertySheet::UpdateApplyButton() {
  HWND apply = ::GetDlgItem(m_hWnd, ID_APPLY_NOW);
  if (!apply) return;
  bool modified = false;
  for (int i = 0; i < GetPageCount(); ++i) modified = modified || GetPage(i)->m_bModified;
  ::EnableWindow(apply, modified ? TRUE : FALSE);
}

// Asks the active page whether it can be left, then sends PSN_APPLY in page order to the pages
// that have windows. The first refusal stops the run, but pages before it have already applied.
// lParam tells a page whether OK (TRUE) or Apply (FALSE) was pressed.
bool CPropertySheet::Apply(bool bOK) {
  if (m_nActive >= 0 && NotifyPage(GetPage(m_nActive), PSN_KILLACTIVE)) return false;
  for (int i = 0; i < GetPageCount(); ++i) {
    CPropertyPage* page = GetPage(i);
    if (!page->m_hWnd) continue;
    const LRESULT result = NotifyPage(page, PSN_APPLY, bOK ? TRUE : FALSE);
    if (result == PSNRET_INVALID || result == PSNRET_INVALID_NOCHANGEPAGE) {
      // PSNRET_INVALID asks for the refusing page to be shown; PSNRET_INVALID_NOCHANGEPAGE leaves
      // the view as it is.
      if (result == PSNRET_INVALID) ShowPage(i, false);
      return false;
    }
  }
  // The active page is active again after an Apply that keeps the sheet.
  if (!bOK && m_nActive >= 0) NotifyPage(GetPage(m_nActive), PSN_SETACTIVE);
  for (int i = 0; i < GetPageCount(); ++i) GetPage(i)->m_bModified = false;
  UpdateApplyButton();
  return true;
}

// Only the active page can veto. After that each page with a window gets PSN_RESET; pages that
// were never opened are passed over.
bool CPropertySheet::Cancel() {
  if (m_nActive >= 0 && NotifyPage(GetPage(m_nActive), PSN_QUERYCANCEL)) return false;
  for (int i = 0; i < GetPageCount(); ++i)
    if (GetPage(i)->m_hWnd) NotifyPage(GetPage(i), PSN_RESET);
  return true;
}

// A modal sheet just ends its loop, and DoModal destroys the window afterwards. For a modeless one
// the window goes at once and nResult is not used.
void CPropertySheet::Finish(int nResult) {
  if (m_bModal)
    EndModalLoop(nResult);
  else if (m_hWnd)
    DestroyWindow();
}

void CPropertySheet::EndDialog(int nEndID) { Finish(nEndID); }

BOOL CPropertySheet::PressButton(int nButton) {
  if (!m_hWnd) return FALSE;
  switch (nButton) {
    case PSBTN_OK:
      if (Apply(true)) Finish(IDOK);
      return TRUE;
    case PSBTN_CANCEL:
      if (Cancel()) Finish(IDCANCEL);
      return TRUE;
    case PSBTN_APPLYNOW:
      // PSM_PRESSBUTTON can arrive while the button is disabled or absent, and then nothing is
      // applied.
      if (HWND apply = ::GetDlgItem(m_hWnd, ID_APPLY_NOW); apply && ::IsWindowEnabled(apply)) Apply(false);
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) {
  // Enter and Esc arrive here too: IsDialogMessage sends IDOK or IDCANCEL with a high word of 0,
  // which equals BN_CLICKED.
  if (HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case IDOK: return PressButton(PSBTN_OK);
      case IDCANCEL: return PressButton(PSBTN_CANCEL);
      case ID_APPLY_NOW: return PressButton(PSBTN_APPLYNOW);
      default: break;
    }
  }
  return CWnd::OnCommand(wParam, lParam);
}

BOOL CPropertySheet::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
  if (m_tab.m_hWnd && header->hwndFrom == m_tab.m_hWnd) {
    if (header->code == TCN_SELCHANGING) {
      // A page that refuses to be left keeps the tab.
      *pResult = m_nActive >= 0 && NotifyPage(GetPage(m_nActive), PSN_KILLACTIVE) ? TRUE : FALSE;
      return TRUE;
    }
    if (header->code == TCN_SELCHANGE) {
      // The tab has already moved and the old page agreed in TCN_SELCHANGING, so it is not asked
      // twice.
      ShowPage(m_tab.GetCurSel(), false);
      *pResult = 0;
      return TRUE;
    }
  }
  return CWnd::OnNotify(wParam, lParam, pResult);
}

BOOL CPropertySheet::PreTranslateMessage(MSG* pMsg) {
  if (!m_hWnd || pMsg->message < WM_KEYFIRST || pMsg->message > WM_KEYLAST) return FALSE;
  return ::IsDialogMessageA(m_hWnd, pMsg);
}

LRESULT CPropertySheet::OnSetCurSel(WPARAM wParam, LPARAM) { return SetActivePage(static_cast<int>(wParam)); }
LRESULT CPropertySheet::OnPressButton(WPARAM wParam, LPARAM) { return PressButton(static_cast<int>(wParam)); }
LRESULT CPropertySheet::OnPageChanged(WPARAM wParam, LPARAM) {
  for (int i = 0; i < GetPageCount(); ++i)
    if (GetPage(i)->m_hWnd == reinterpret_cast<HWND>(wParam)) GetPage(i)->m_bModified = true;
  UpdateApplyButton();
  return 0;
}
LRESULT CPropertySheet::OnPageUnchanged(WPARAM wParam, LPARAM) {
  for (int i = 0; i < GetPageCount(); ++i)
    if (GetPage(i)->m_hWnd == reinterpret_cast<HWND>(wParam)) GetPage(i)->m_bModified = false;
  UpdateApplyButton();
  return 0;
}
LRESULT CPropertySheet::OnGetCurrentPageHwnd(WPARAM, LPARAM) {
  CPropertyPage* page = GetActivePage();
  return reinterpret_cast<LRESULT>(page ? page->m_hWnd : nullptr);
}
LRESULT CPropertySheet::OnGetTabControl(WPARAM, LPARAM) { return reinterpret_cast<LRESULT>(m_tab.m_hWnd); }
LRESULT CPropertySheet::OnSetTitleMessage(WPARAM, LPARAM lParam) {
  SetTitle(reinterpret_cast<LPCTSTR>(lParam));
  return 0;
}
void CPropertySheet::OnClose() { PressButton(PSBTN_CANCEL); }

INT_PTR CPropertySheet::DoModal() {
  if (m_hWnd) return -1;
  HWND owner = platform::afx::HwndOf(m_pParentWnd);
  if (!owner) {
    CWnd* main = AfxGetMainWnd();
    if (main && main != this && main->m_hWnd && ::IsWindowVisible(main->m_hWnd)) owner = main->m_hWnd;
  }
  while (owner && (::GetWindowLongA(owner, GWL_STYLE) & WS_CHILD)) owner = ::GetParent(owner);
  // Noted so that an owner that was disabled already, say by an outer modal window, is not enabled
  // at the end.
  const bool disableOwner = owner && ::IsWindowEnabled(owner);
  if (disableOwner) ::EnableWindow(owner, FALSE);
  m_bModal = true;
  m_bModeless = false;
  int result = -1;
  if (BuildWindow(owner, false)) {
    result = RunModalLoop();
    if (m_hWnd) ::ShowWindow(m_hWnd, SW_HIDE);
  }
  // The owner is enabled before the sheet is destroyed; otherwise Windows would find it disabled
  // and could activate another program's window. IsWindow covers an owner that was destroyed
  // during the loop.
  if (disableOwner && ::IsWindow(owner)) {
    ::EnableWindow(owner, TRUE);
    ::SetActiveWindow(owner);
  }
  if (m_hWnd) DestroyWindow();
  m_bModal = false;
  return result;
}

// The two style arguments are ignored; BuildWindow sets the styles. A null pParentWnd keeps the
// parent given to the constructor.
BOOL CPropertySheet::Create(CWnd* pParentWnd, DWORD, DWORD) {
  if (m_hWnd) return FALSE;
  if (pParentWnd) m_pParentWnd = pParentWnd;
  m_bModeless = true;
  m_bModal = false;
  return BuildWindow(platform::afx::HwndOf(m_pParentWnd), true) ? TRUE : FALSE;
}
