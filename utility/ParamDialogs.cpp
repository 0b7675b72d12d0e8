/*
 * Shows a transfer of parameters word by word in a progress dialog, and a plain notice for waits
 * without steps. The progress dialog runs its callback once per posted message, so other messages
 * are handled between steps. Its range, context and callback must be set before it is run, and it
 * ends with IDOK or IDCANCEL.
 */
#include "utility/ParamDialogs.h"

#include <mutex>

#include "platform/controls/DialogTemplate.h"
#include "platform/ui/Resources.h"
#include "utility/HidTouch.h"
#include "utility/Resources.h"

namespace {
constexpr UINT_PTR kStartTimer = 1;
constexpr UINT kStartDelayMs = 50;
constexpr int kWaitWidth = 340;
constexpr int kWaitHeight = 70;
}  // namespace

// ---- the progress dialog ----

BEGIN_MESSAGE_MAP(CParamProgressDlg, CDialog)
  ON_WM_TIMER()
  ON_MESSAGE(WM_PROGRESS_STEP, OnProgressStep)
END_MESSAGE_MAP()

CParamProgressDlg::CParamProgressDlg(CWnd* pParent)
    : CDialog(IDD_UTIL_PROGRESS, pParent), m_nFirst(0), m_nLast(0), m_nCurrent(0), m_pContext(nullptr),
      m_pfnStep(nullptr) {
  RegisterUtilityResources();
}

void CParamProgressDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_UTIL_PROGRESS, m_Progress);
}

BOOL CParamProgressDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemText(IDC_UTIL_TEXT, "Read/Write Parameters");
  m_Progress.SetRange32(m_nFirst, m_nLast);
  m_Progress.SetPos(m_nFirst);
  m_nCurrent = m_nFirst;
  // The first step waits for this timer, which gives the dialog a chance to appear before the
  // callback blocks the thread. OnTimer stops it at once, so it starts only one chain of steps.
  SetTimer(kStartTimer, kStartDelayMs, nullptr);
  return TRUE;
}

void CParamProgressDlg::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent != kStartTimer) return;
  KillTimer(kStartTimer);
  PostStep();
}

void CParamProgressDlg::PostStep() {
  // Posting can fail while the message queue is full, hence one more try after a short pause.
  if (!PostMessage(WM_PROGRESS_STEP, 0, 0)) {
    ::Sleep(10);
    PostMessage(WM_PROGRESS_STEP, 0, 0);
  }
}

// Both ends of the range are transferred: 8 to 32 makes 25 steps. A failed step or a missing
// callback ends the dialog with IDCANCEL at once.
LRESULT CParamProgressDlg::OnProgressStep(WPARAM, LPARAM) {
  m_Progress.SetPos(m_nCurrent);
  const BOOL bOk = m_pfnStep ? m_pfnStep(m_pContext, m_nCurrent) : FALSE;
  if (!bOk) {
    EndDialog(IDCANCEL);
  } else if (m_nCurrent >= m_nLast) {
    EndDialog(IDOK);
  } else {
    ++m_nCurrent;
    PostStep();
  }
  return 0;
}

// ---- the wait dialog ----

CParamWaitDlg::CParamWaitDlg() {
  RegisterUtilityResources();
  m_hOldCursor = ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
  // Without a window the object still serves as a wait cursor, which the destructor puts back.
  if (!Create(IDD_UTIL_WAIT, nullptr)) return;
  CString text;
  if (!text.LoadString(IDS_UTIL_WAIT) || text.IsEmpty()) text = "Read/Write Control Parameters.";
  SetDlgItemText(IDC_UTIL_TEXT, text);
  RECT desk{};
  ::GetClientRect(::GetDesktopWindow(), &desk);
  MoveWindow(desk.left + (desk.right - desk.left - kWaitWidth) / 2, desk.top + (desk.bottom - desk.top - kWaitHeight) / 2,
             kWaitWidth, kWaitHeight);
  ShowWindow(SW_SHOW);
  UpdateWindow();
}

CParamWaitDlg::~CParamWaitDlg() {
  if (GetSafeHwnd()) DestroyWindow();
  ::SetCursor(m_hOldCursor);
}
