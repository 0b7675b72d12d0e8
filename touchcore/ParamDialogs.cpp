/*
 * Builds two dialogs from templates made in code: a modal one that steps through a block transfer
 * and a modeless notice. The progress dialog is driven by messages on its own thread: a one-shot
 * timer posts the first step, and each successful step posts the next until the last index or a
 * failure ends the modal loop. The caller must set the range, text, context and callback before
 * DoModal. The notice does its work in its constructor and destructor, so the object's scope is
 * its time on screen.
 */
#include "touchcore/ParamDialogs.h"

#include <mutex>

#include "platform/controls/DialogTemplate.h"
#include "platform/ui/Resources.h"
#include "touchcore/TouchWnd.h"

namespace {
constexpr UINT_PTR kStartTimer = 1;
constexpr UINT kStartDelayMs = 50;
constexpr int kWaitWidth = 340;
constexpr int kWaitHeight = 70;
}  // namespace

void RegisterParamDialogResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace platform::controls;
    const HINSTANCE module = TouchModule();
    RegisterDialogTemplate(module, IDD_PARAM_PROGRESS,
                           Dialog(0, 0, 186, 46, "", DS_MODALFRAME | WS_POPUP | WS_CAPTION, "MS Shell Dlg", 8,
                                  {LText("", IDC_PARAM_TEXT, 7, 7, 172, 8),
                                   Control("", IDC_PARAM_PROGRESS, PROGRESS_CLASSA, WS_BORDER, 7, 25, 172, 14)}));
    RegisterDialogTemplate(module, IDD_PARAM_WAIT,
                           Dialog(0, 0, 227, 47, "", WS_POPUP | WS_BORDER, "MS Shell Dlg", 8,
                                  {CText("", IDC_PARAM_TEXT, 7, 18, 213, 10)}));
    platform::ui::RegisterString(module, IDS_PARAM_WAIT,
                                 "Please do not touch the screen while this message is displayed.");
  });
}

// ---- the progress dialog ----

BEGIN_MESSAGE_MAP(CParamProgressDlg, CDialog)
  ON_WM_CLOSE()
  ON_WM_TIMER()
  ON_MESSAGE(WM_PROGRESS_STEP, OnProgressStep)
END_MESSAGE_MAP()

CParamProgressDlg::CParamProgressDlg(CWnd* pParent)
    : CDialog(IDD_PARAM_PROGRESS, pParent), m_nFirst(0), m_nLast(0), m_pContext(nullptr), m_nCurrent(0),
      m_pfnStep(nullptr) {
  RegisterParamDialogResources();
}

void CParamProgressDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_PARAM_PROGRESS, m_Progress);
}

BOOL CParamProgressDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText("Read/Write Parameters");
  SetDlgItemText(IDC_PARAM_TEXT, m_strText);
  m_Progress.SetRange32(m_nFirst, m_nLast);
  m_Progress.SetPos(m_nFirst);
  m_nCurrent = m_nFirst;
  // Steps run on this thread, so running one here would hold up the dialog's first display.
  SetTimer(kStartTimer, kStartDelayMs, nullptr);
  return TRUE;
}

void CParamProgressDlg::OnClose() {
  // The user cannot close it: the transfer ends by itself.
}

void CParamProgressDlg::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent != kStartTimer) return;
  // A window timer repeats; left running, it would start a second chain of steps.
  KillTimer(kStartTimer);
  PostStep();
}

void CParamProgressDlg::PostStep() {
  if (!PostMessage(WM_PROGRESS_STEP, 0, 0)) {
    ::Sleep(10);
    PostMessage(WM_PROGRESS_STEP, 0, 0);
  }
}

LRESULT CParamProgressDlg::OnProgressStep(WPARAM, LPARAM) {
  m_Progress.SetPos(m_nCurrent);
  // A missing callback counts as a failed step and ends the dialog with IDCANCEL.
  const BOOL bOk = m_pfnStep ? m_pfnStep(m_pContext, m_nCurrent) : FALSE;
  if (!bOk) {
    EndDialog(IDCANCEL);
  } else if (m_nCurrent == m_nLast) {
    EndDialog(IDOK);
  } else {
    ++m_nCurrent;
    PostStep();
  }
  return 0;
}

// ---- the wait dialog ----

CParamWaitDlg::CParamWaitDlg() {
  RegisterParamDialogResources();
  if (!Create(IDD_PARAM_WAIT, nullptr)) return;
  CString text;
  if (!text.LoadString(IDS_PARAM_WAIT) || text.IsEmpty()) text = "Read/Write Control Parameters.";
  SetDlgItemText(IDC_PARAM_TEXT, text);
  RECT work{};
  ::GetClientRect(::GetDesktopWindow(), &work);
  // On a 1920 x 1080 desktop this gives x = (1920 - 340) / 2 = 790 and y = (1080 - 70) / 2 = 505.
  const int x = work.left + (work.right - work.left - kWaitWidth) / 2;
  const int y = work.top + (work.bottom - work.top - kWaitHeight) / 2;
  MoveWindow(x, y, kWaitWidth, kWaitHeight);
  ShowWindow(SW_SHOW);
  // Paints the text at once, without waiting for the caller to pump messages.
  UpdateWindow();
}

CParamWaitDlg::~CParamWaitDlg() {
  if (GetSafeHwnd()) DestroyWindow();
}
