// CDialog: modal and modeless dialogs from the module's templates, and dialog data exchange.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/afx/AfxInternal.h"
#include "platform/controls/DialogTemplate.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiInspect.h"

// Runs dialogs built from resource templates and moves data between their controls and member
// variables. Create makes a modeless window, while DoModal disables the owner, loops until
// EndDialog supplies a result, and then tears the window down. UpdateData drives the exchange: it
// builds a CDataExchange and calls the virtual DoDataExchange, whose DDX and DDV calls copy and
// check values in the chosen direction. A failure travels as an exception from Fail or PrepareCtrl
// to UpdateData, which turns it into FALSE. OnInitDialog fills the controls this way, and OnOK
// reads them back.
IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_lpszTemplateName(MAKEINTRESOURCEA(nIDTemplate)), m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::CDialog(LPCTSTR lpszTemplateName, CWnd* pParentWnd)
    : m_lpszTemplateName(lpszTemplateName), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
  // IsWindow guards against a handle whose window is already gone.
  if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
}

// pTemplate must point to a CDialogTemplate. The resource module is searched first, so a handle
// set with AfxSetResourceHandle takes precedence over the application and the process module.
bool CDialog::FindTemplate(void* pTemplate) const {
  auto* dialog = static_cast<platform::controls::CDialogTemplate*>(pTemplate);
  const HINSTANCE modules[] = {AfxGetResourceHandle(), AfxGetInstanceHandle(), platform::ui::ProcessModule()};
  for (HINSTANCE module : modules)
    if (m_lpszTemplateName && platform::controls::FindDialogTemplate(module, m_lpszTemplateName, dialog))
      return true;
  return false;
}

BOOL CDialog::Create(LPCTSTR lpszTemplateName, CWnd* pParentWnd) {
  m_lpszTemplateName = lpszTemplateName;
  // A null parent keeps the one given to the constructor.
  if (pParentWnd) m_pParentWnd = pParentWnd;
  platform::controls::CDialogTemplate dialog;
  if (!FindTemplate(&dialog)) return FALSE;
  m_bModal = false;
  return AfxCreateDialogWindow(this, &dialog, platform::afx::HwndOf(m_pParentWnd)) ? TRUE : FALSE;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
  m_nIDHelp = nIDTemplate;
  return Create(MAKEINTRESOURCEA(nIDTemplate), pParentWnd);
}

INT_PTR CDialog::DoModal() {
  platform::controls::CDialogTemplate dialog;
  if (!FindTemplate(&dialog)) return -1;
  // The dialog becomes an owned popup whatever its template says, since a child window could not
  // run modally over its owner.
  dialog.m_style &= ~static_cast<DWORD>(WS_VISIBLE | WS_CHILD);
  dialog.m_style |= WS_POPUP;

  // The owner is the parent's top-level window, else the main window; it is disabled meanwhile.
  HWND owner = platform::afx::HwndOf(m_pParentWnd);
  if (!owner) {
    CWnd* main = AfxGetMainWnd();
    // The dialog may itself be the application's main window, and it cannot own itself.
    if (main && main != this && main->m_hWnd && ::IsWindowVisible(main->m_hWnd)) owner = main->m_hWnd;
  }
  while (owner && (::GetWindowLongA(owner, GWL_STYLE) & WS_CHILD)) owner = ::GetParent(owner);
  // An owner that was disabled already, for instance by an outer modal dialog, is left alone and
  // not enabled at the end.
  const bool disableOwner = owner && ::IsWindowEnabled(owner);
  if (disableOwner) ::EnableWindow(owner, FALSE);

  m_bModal = true;
  // Stays -1 if the window cannot be created, the same answer as for a missing template.
  m_nModalResult = -1;
  int result = -1;
  if (AfxCreateDialogWindow(this, &dialog, owner)) {
    result = RunModalLoop();
    if (m_hWnd) ::ShowWindow(m_hWnd, SW_HIDE);
  }
  // The owner is enabled before the dialog is destroyed; otherwise Windows would have to activate
  // some other window, possibly another program's. It may also have been destroyed during the
  // loop, hence IsWindow.
  if (disableOwner && ::IsWindow(owner)) {
    ::EnableWindow(owner, TRUE);
    ::SetActiveWindow(owner);
  }
  if (m_hWnd) DestroyWindow();
  m_bModal = false;
  return result;
}

void CDialog::EndDialog(int nResult) {
  if (!m_hWnd) return;
  // Makes RunModalLoop return nResult. The window itself is destroyed later, in DoModal.
  if (m_bModal) EndModalLoop(nResult);
  ::EndDialog(m_hWnd, nResult);
}

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message == WM_INITDIALOG) {
    // The result goes back to the dialog manager: nonzero lets it set the default focus, zero
    // means the handler has set the focus itself.
    const BOOL result = OnInitDialog();
    if (pResult) *pResult = result;
    return TRUE;
  }
  return CWnd::OnWndMsg(message, wParam, lParam, pResult);
}

// Overrides should call this before they use controls bound by DDX_Control, because the binding
// happens in this UpdateData.
BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // The dialog stays open when a value is rejected.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
  // Only keyboard messages are passed on, for Tab, arrow, Enter and Escape handling. A nonzero
  // result means the message is dealt with and must not be dispatched again.
  if (!m_hWnd || pMsg->message < WM_KEYFIRST || pMsg->message > WM_KEYLAST) return FALSE;
  return ::IsDialogMessageA(m_hWnd, pMsg);
}

void CDialog::NextDlgCtrl() const { ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, 0, 0); }
// With lParam 0, wParam is a direction: 0 for the next control, 1 for the previous. GotoDlgCtrl
// passes lParam 1, which makes wParam a window handle.
void CDialog::PrevDlgCtrl() const { ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, 1, 0); }
void CDialog::GotoDlgCtrl(CWnd* pWndCtrl) {
  ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(platform::afx::HwndOf(pWndCtrl)), 1);
}
void CDialog::SetDefID(UINT nID) { ::SendMessageA(m_hWnd, DM_SETDEFID, nID, 0); }
// The id is in the low word; the high word holds DC_HASDEFID when a default button exists.
DWORD CDialog::GetDefID() const { return static_cast<DWORD>(::SendMessageA(m_hWnd, DM_GETDEFID, 0, 0)); }
void CDialog::MapDialogRect(LPRECT lpRect) const { ::MapDialogRect(m_hWnd, lpRect); }

// ---------------------------------------------------------------------------------------------
// Data exchange.

namespace {

// Carries no data, because the user has been told before it is thrown. UpdateData is the only
// place here that catches it, so the exchange functions belong inside DoDataExchange.
struct CDataExchangeFailure {};

std::string TextOfControl(HWND hWnd) {
  const int length = ::GetWindowTextLengthA(hWnd);
  // One byte more than the length, for the terminating null; the resize below removes it again, so
  // "12345" uses six bytes and ends as five.
  std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  const int copied = ::GetWindowTextA(hWnd, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
  return text;
}

// A whole number with optional blanks around it; false when the text is not one or is out of
// [minimum, maximum].
bool ParseWhole(const std::string& text, long long minimum, long long maximum, long long* value) {
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  if (!*begin) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an old error would otherwise reject a
  // good number.
  errno = 0;
  const long long parsed = std::strtoll(begin, &end, 10);
  if (errno || end == begin) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Anything left after the blanks rejects the text: "12 " gives 12, "12a" fails, and "300" fails
  // when the maximum is 255. On failure the caller's value is not written.
  if (*end || parsed < minimum || parsed > maximum) return false;
  *value = parsed;
  return true;
}

template <class T>
void TextNumber(CDataExchange* pDX, int nIDC, T& value, long long minimum, long long maximum) {
  HWND hWnd = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    long long parsed = 0;
    if (!ParseWhole(TextOfControl(hWnd), minimum, maximum, &parsed)) {
      AfxMessageBox("Please enter an integer.", MB_ICONEXCLAMATION);
      // Throws, so the assignment below is reached only with a number inside the limits and value
      // keeps its old content otherwise.
      pDX->Fail();
    }
    value = static_cast<T>(parsed);
  } else {
    ::SetWindowTextA(hWnd, std::to_string(value).c_str());
  }
}

}  // namespace

CDataExchange::CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

HWND CDataExchange::PrepareCtrl(int nIDC) {
  HWND hWnd = ::GetDlgItem(platform::afx::HwndOf(m_pDlgWnd), nIDC);
  if (!hWnd) {
    // A missing control ends the exchange in both directions, so the entries after it in
    // DoDataExchange are not processed.
    AfxAssertFailedLine(__FILE__, __LINE__, "data exchange with a control the dialog lacks");
    throw CDataExchangeFailure{};
  }
  m_hWndLastControl = hWnd;
  m_bEditLastControl = FALSE;
  return hWnd;
}

HWND CDataExchange::PrepareEditCtrl(int nIDC) {
  HWND hWnd = PrepareCtrl(nIDC);
  // Must come after PrepareCtrl, which clears the flag. Fail and DDV_MaxChars rely on it to know
  // that edit messages make sense for this control.
  m_bEditLastControl = TRUE;
  return hWnd;
}

// Puts the user back at the offending control, with the whole text of an edit control selected (0
// to -1) for retyping. It does not return.
void CDataExchange::Fail() {
  if (m_bSaveAndValidate && m_hWndLastControl) {
    ::SetFocus(m_hWndLastControl);
    if (m_bEditLastControl) ::SendMessageA(m_hWndLastControl, EM_SETSEL, 0, -1);
  }
  throw CDataExchangeFailure{};
}

void CWnd::DoDataExchange(CDataExchange*) {}

// Values exchanged before a failure stay stored, so FALSE does not mean that the members are
// unchanged.
BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  try {
    DoDataExchange(&dx);
  } catch (const CDataExchangeFailure&) {
    return FALSE;
  }
  return TRUE;
}

void AFXAPI DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  // The exchange runs many times in a dialog's life, but a control is subclassed only in the
  // first.
  if (rControl.m_hWnd) return;
  HWND hWnd = pDX->PrepareCtrl(nIDC);
  if (!rControl.SubclassWindow(hWnd)) {
    AfxAssertFailedLine(__FILE__, __LINE__, "DDX_Control: the control is taken already");
    pDX->Fail();
  }
}

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
  HWND hWnd = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate)
    value = TextOfControl(hWnd).c_str();
  else
    ::SetWindowTextA(hWnd, value);
}
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, int& value) { TextNumber(pDX, nIDC, value, INT32_MIN, INT32_MAX); }
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, UINT& value) { TextNumber(pDX, nIDC, value, 0, UINT32_MAX); }
// A long is held to the 32-bit range, whatever its size on the platform.
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, long& value) { TextNumber(pDX, nIDC, value, INT32_MIN, INT32_MAX); }
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, BYTE& value) { TextNumber(pDX, nIDC, value, 0, 255); }
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, short& value) { TextNumber(pDX, nIDC, value, INT16_MIN, INT16_MAX); }

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, double& value) {
  HWND hWnd = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    const std::string text = TextOfControl(hWnd);
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (text.empty() || !end || *end) {
      AfxMessageBox("Please enter a number.", MB_ICONEXCLAMATION);
      pDX->Fail();
    }
    value = parsed;
  } else {
    CString text;
    // Fifteen significant digits show 0.1 as 0.1, where seventeen would give 0.10000000000000001.
    text.Format("%.15g", value);
    ::SetWindowTextA(hWnd, text);
  }
}

// The value is the raw button state: 0 unchecked, 1 checked, and 2 for the indeterminate state of
// a three-state box.
void AFXAPI DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
  HWND hWnd = pDX->PrepareCtrl(nIDC);
  if (pDX->m_bSaveAndValidate)
    value = static_cast<int>(::SendMessageA(hWnd, BM_GETCHECK, 0, 0));
  else
    ::SendMessageA(hWnd, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

void AFXAPI DDX_Radio(CDataExchange* pDX, int nIDC, int& value) {
  // The group starts at nIDC and runs through the following controls up to the next WS_GROUP;
  // the value is the index of the checked radio button among the group's radio buttons.
  HWND first = pDX->PrepareCtrl(nIDC);
  std::vector<HWND> siblings = platform::ui::ListChildWindows(::GetParent(first));
  auto at = std::find(siblings.begin(), siblings.end(), first);
  // Remains -1 when no button of the group is checked. In the other direction a value of -1
  // unchecks them all.
  if (pDX->m_bSaveAndValidate) value = -1;
  int index = 0;
  for (auto it = at; it != siblings.end(); ++it) {
    // The first control normally carries WS_GROUP itself, so only later ones can end the group.
    if (it != at && (::GetWindowLongA(*it, GWL_STYLE) & WS_GROUP)) break;
    const DWORD type = static_cast<DWORD>(::GetWindowLongA(*it, GWL_STYLE)) & BS_TYPEMASK;
    // Other controls within the group are skipped without using up an index.
    if (type != BS_RADIOBUTTON && type != BS_AUTORADIOBUTTON) continue;
    if (pDX->m_bSaveAndValidate) {
      if (::SendMessageA(*it, BM_GETCHECK, 0, 0) == BST_CHECKED) value = index;
    } else {
      ::SendMessageA(*it, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    ++index;
  }
}

// An index of -1 stands for no selection both ways: it is what the control reports, and setting it
// clears the selection.
void AFXAPI DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index) {
  HWND hWnd = pDX->PrepareCtrl(nIDC);
  if (pDX->m_bSaveAndValidate)
    index = static_cast<int>(::SendMessageA(hWnd, CB_GETCURSEL, 0, 0));
  else
    ::SendMessageA(hWnd, CB_SETCURSEL, static_cast<WPARAM>(static_cast<INT_PTR>(index)), 0);
}

// When filling, selects the first list entry that begins with the text, searching the whole list.
// If there is none, the text goes into the edit field instead.
void AFXAPI DDX_CBString(CDataExchange* pDX, int nIDC, CString& value) {
  HWND hWnd = pDX->PrepareCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    value = TextOfControl(hWnd).c_str();
  } else if (::SendMessageA(hWnd, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.GetString())) == CB_ERR) {
    ::SetWindowTextA(hWnd, value);
  }
}

void AFXAPI DDX_LBIndex(CDataExchange* pDX, int nIDC, int& index) {
  HWND hWnd = pDX->PrepareCtrl(nIDC);
  if (pDX->m_bSaveAndValidate)
    index = static_cast<int>(::SendMessageA(hWnd, LB_GETCURSEL, 0, 0));
  else
    ::SendMessageA(hWnd, LB_SETCURSEL, static_cast<WPARAM>(static_cast<INT_PTR>(index)), 0);
}

void AFXAPI DDX_Slider(CDataExchange* pDX, int nIDC, int& value) {
  HWND hWnd = pDX->PrepareCtrl(nIDC);
  if (pDX->m_bSaveAndValidate)
    value = static_cast<int>(::SendMessageA(hWnd, TBM_GETPOS, 0, 0));
  else
    ::SendMessageA(hWnd, TBM_SETPOS, TRUE, value);
}

// Place it directly after the DDX call for the same control, because Fail returns the focus to the
// last control prepared. It checks only when saving, so an initial value outside the limits is
// still shown. With limits 1 and 10, a saved 12 is refused.
void AFXAPI DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal) {
  if (!pDX->m_bSaveAndValidate || (value >= minVal && value <= maxVal)) return;
  CString text;
  text.Format("Please enter an integer between %d and %d.", minVal, maxVal);
  AfxMessageBox(text, MB_ICONEXCLAMATION);
  pDX->Fail();
}

void AFXAPI DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal) {
  if (!pDX->m_bSaveAndValidate || (value >= minVal && value <= maxVal)) return;
  CString text;
  text.Format("Please enter an integer between %u and %u.", minVal, maxVal);
  AfxMessageBox(text, MB_ICONEXCLAMATION);
  pDX->Fail();
}

// Works in both directions: filling limits what the user can type into the edit control, and
// saving checks the length. The limit is not set after DDX_CBString, which does not mark its
// control as an edit control.
void AFXAPI DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars) {
  if (pDX->m_bSaveAndValidate) {
    if (value.GetLength() <= nChars) return;
    CString text;
    text.Format("Enter no more than %d characters.", nChars);
    AfxMessageBox(text, MB_ICONEXCLAMATION);
    pDX->Fail();
  } else if (pDX->m_hWndLastControl && pDX->m_bEditLastControl) {
    ::SendMessageA(pDX->m_hWndLastControl, EM_LIMITTEXT, static_cast<WPARAM>(nChars), 0);
  }
}
