/*
 * Draws the controller's 5 x 5 correction table as curves over a straight reference grid, and
 * starts the jobs that change it: clearing it or measuring it again with 9 or 25 points. Both jobs
 * open the device, switch it to raw reports and read the controller before they touch the table.
 * Clearing finishes inside its click handler. A linearization outlives its handler:
 * StartLinearization returns with the buttons disabled, and OnLinearizationDone later takes the
 * result and enables them again. m_bWindowRunning marks the time between the two, so that
 * OnDestroy knows a window may have to be closed.
 */
#include "utility/LinzPage.h"

#include <cstdint>

#include "utility/Registry.h"
#include "utility/Resources.h"

// The positions mirror each other about the centre, 1024: 102 + 1946 and 512 + 1536 both give
// 2048. The outer lines therefore stay 102 units inside the edges and the outer gaps are narrower,
// 410 units instead of 512.
const int LINZ_GRID[5] = {102, 512, 1024, 1536, 1946};

IMPLEMENT_DYNCREATE(CLinzPage, CPropertyPage)

BEGIN_MESSAGE_MAP(CLinzPage, CPropertyPage)
  ON_WM_PAINT()
  ON_WM_DESTROY()
  ON_BN_CLICKED(IDC_LINZ_CLEAR, OnClear)
  ON_BN_CLICKED(IDC_LINZ_9POINTS, On9PointsCalibration)
  ON_BN_CLICKED(IDC_LINZ_25POINTS, On25PointsCalibration)
  ON_MESSAGE(WM_CANCEL_PAGE, OnCancelPage)
END_MESSAGE_MAP()

namespace {

const char kCaption[] = "HIDTirokaTouch";

int Box(HWND hOwner, LPCSTR pszText, UINT uType) { return ::MessageBoxExA(hOwner, pszText, kCaption, uType, 0x0409); }

CString LoadText(UINT id, LPCSTR pszFallback) {
  CString text;
  if (!text.LoadString(id) || text.IsEmpty()) text = pszFallback;
  return text;
}

}  // namespace

// The base class only keeps the template ID here, so registering the template in the body is early
// enough: it has to exist when the page window is created.
CLinzPage::CLinzPage() : CPropertyPage(IDD_LINZ_PAGE), m_pDevice(nullptr), m_b9Points(1) { RegisterUtilityResources(); }

CLinzPage::~CLinzPage() = default;

void CLinzPage::DoDataExchange(CDataExchange* pDX) { CPropertyPage::DoDataExchange(pDX); }

void CLinzPage::OnCancel() { CPropertyPage::OnCancel(); }

LRESULT CLinzPage::OnCancelPage(WPARAM, LPARAM) {
  OnCancel();
  return 1;
}

// The texts are loaded before the device is tried, because OnClear shows one of them even when
// there is no device or it doesn't open. A device that fails to open doesn't stop the page from
// appearing.
BOOL CLinzPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  m_strCompleteText = LoadText(IDS_COMPLETE_CAL, "Complete Calibration.");
  m_strClearOkText = LoadText(IDS_CLEAR_OKAY, "Clear Okay");
  m_strClearFailText = LoadText(IDS_CLEAR_FAILED, "Clear Failed.");
  if (!m_pDevice || !m_pDevice->Open()) return TRUE;
  m_pDevice->ReadAndVerifyController();
  char type[64] = {};
  if (m_pDevice->GetDevTypeName(type)) m_strTypeName = type;
  m_pDevice->SetHidReportFormat(HID_CALED);
  m_pDevice->StopThread();
  return TRUE;
}

void CLinzPage::EnableButtons(BOOL bEnable) {
  for (int id : {IDC_LINZ_9POINTS, IDC_LINZ_25POINTS, IDC_LINZ_CLEAR})
    if (CWnd* pButton = GetDlgItem(id)) pButton->EnableWindow(bEnable);
}

void CLinzPage::OnPaint() {
  CPaintDC page(this);  // the page itself has nothing to draw
  DrawCurve();
}

void CLinzPage::DrawCurve() {
  CWnd* pArea = GetDlgItem(IDC_LINZ_CURVE);
  if (!pArea) return;
  // The control paints itself now, before the drawing starts. If its paint stayed pending, it
  // would come later and wipe out the curves drawn over it.
  pArea->Invalidate();
  pArea->UpdateWindow();
  CRect rc;
  pArea->GetClientRect(&rc);
  const int64_t W = rc.Width(), H = rc.Height();
  CClientDC dc(pArea);
  dc.SelectStockObject(BLACK_BRUSH);
  dc.Rectangle(&rc);
  // Scales 2048 units to the control's size, with y counted upwards from the bottom. In an area of
  // 300 x 300 pixels, position 512 gives x = 300 * 512 / 2048 = 75 and y = 300 - 75 = 225.
  auto px = [&](int64_t g) { return static_cast<LONG>(rc.left + W * g / 2048); };
  auto py = [&](int64_t g) { return static_cast<LONG>(rc.bottom - H * g / 2048); };

  // Every pen outlives its selection: the old pen is back in the DC before any pen is deleted.
  CPen white(PS_SOLID, 1, RGB(255, 255, 255));
  CPen red(PS_SOLID, 1, RGB(255, 0, 0));
  CPen yellow(PS_SOLID, 1, RGB(255, 255, 0));
  CPen* pOld = dc.SelectObject(&white);
  POINT line[5];
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 5; ++c) line[c] = POINT{px(LINZ_GRID[c]), py(LINZ_GRID[r])};
    dc.Polyline(line, 5);
  }
  for (int c = 0; c < 5; ++c) {
    for (int r = 0; r < 5; ++r) line[r] = POINT{px(LINZ_GRID[c]), py(LINZ_GRID[r])};
    dc.Polyline(line, 5);
  }
  if (m_pDevice) {
    // Offsets of grid point (column c, row r): word 8 + 5r + c, low byte dx, high byte dy.
    int dx[5][5], dy[5][5];
    // One offset outside -127..127 turns its whole line red. dy is checked for the row and dx for
    // the column, as these are the directions that bend each kind of line.
    bool rowOut[5] = {}, columnOut[5] = {};
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 5; ++c) {
        dx[c][r] = m_pDevice->m_LinzBlock.Linz[c][r].dx;
        dy[c][r] = m_pDevice->m_LinzBlock.Linz[c][r].dy;
        if (dy[c][r] < -127 || dy[c][r] > 127) rowOut[r] = true;
        if (dx[c][r] < -127 || dx[c][r] > 127) columnOut[c] = true;
      }
    }
    for (int r = 0; r < 5; ++r) {
      // The offsets are added in grid units before scaling: a dx of 20 in column 1 moves that
      // point from 512 to 532.
      for (int c = 0; c < 5; ++c) line[c] = POINT{px(LINZ_GRID[c] + dx[c][r]), py(LINZ_GRID[r] + dy[c][r])};
      dc.SelectObject(rowOut[r] ? &red : &yellow);
      dc.Polyline(line, 5);
    }
    for (int c = 0; c < 5; ++c) {
      for (int r = 0; r < 5; ++r) line[r] = POINT{px(LINZ_GRID[c] + dx[c][r]), py(LINZ_GRID[r] + dy[c][r])};
      dc.SelectObject(columnOut[c] ? &red : &yellow);
      dc.Polyline(line, 5);
    }
  }
  dc.SelectObject(pOld);
}

void CLinzPage::OnClear() {
  // Stays 0 when there is no device, or when opening, reading or clearing fails, so all of these
  // end in the same failure message.
  int nResult = 0;
  if (m_pDevice && m_pDevice->Open()) {
    EnableButtons(FALSE);
    m_pDevice->SetHidReportFormat(HID_RAW);
    if (m_pDevice->ReadAndVerifyController()) nResult = m_pDevice->ClearLinzParam();
    m_pDevice->SetHidReportFormat(HID_CALED);
    m_pDevice->StopThread();
    EnableButtons(TRUE);
  }
  Invalidate(FALSE);
  if (nResult) {
    Box(GetSafeHwnd(), m_strClearOkText, MB_OK | MB_ICONINFORMATION);
  } else {
    Box(GetSafeHwnd(), m_strClearFailText, MB_OK);
  }
}

void CLinzPage::On9PointsCalibration() { StartLinearization(1); }

void CLinzPage::On25PointsCalibration() { StartLinearization(0); }

// On success this returns with raw reports on, the device thread left alone and the buttons
// disabled; OnLinearizationDone has to finish the job. A failure after the device was opened falls
// through to the end, which puts back calibrated reports, stops the thread and enables the
// buttons.
void CLinzPage::StartLinearization(int b9Points) {
  EnableButtons(FALSE);
  if (!m_pDevice || !m_pDevice->Open()) {
    EnableButtons(TRUE);
    return;
  }
  m_pDevice->SetHidReportFormat(HID_RAW);
  if (m_pDevice->ReadAndVerifyController()) {
    // Kept in the page because a repeat after a failed run, and DoLinearization, read the point
    // count from here.
    m_b9Points = b9Points;
    if (m_pDevice->DoLinearizationEx(GetSafeHwnd(), this, OnLinearizationDone, m_b9Points)) {
      m_bWindowRunning = TRUE;
      return;
    }
  }
  m_pDevice->SetHidReportFormat(HID_CALED);
  m_pDevice->StopThread();
  EnableButtons(TRUE);
}

LRESULT WINAPI CLinzPage::OnLinearizationDone(LPVOID pContext, WPARAM, TOUCHWND_RESULT* pResult) {
  auto* pPage = static_cast<CLinzPage*>(pContext);
  pPage->m_bWindowRunning = FALSE;
  CHidTouch* pDevice = pPage->m_pDevice;
  // Tested before anything else, since the buttons and message boxes below need a living page
  // window.
  if (pPage->m_bDestroying || !pPage->GetSafeHwnd()) {
    // The page is going away: only the controller is put back.
    if (pDevice) pDevice->StopThread();
    return 0;
  }
  pPage->EnableButtons(TRUE);
  // A missing result counts as TOUCHWND_CLOSED and lands in the default branch, so the branch that
  // reads pResult->hOwner runs only with a result.
  switch (pResult ? pResult->nResult : TOUCHWND_CLOSED) {
    case TOUCHWND_DONE:
      pPage->Invalidate(FALSE);
      if (pDevice) DeleteLinearityData(pDevice->ProductString());
      Box(pPage->GetSafeHwnd(), pPage->m_strCompleteText, MB_OK | MB_ICONINFORMATION);
      pPage->EnableButtons(TRUE);
      break;
    case TOUCHWND_TOO_CLOSE:
      Box(pPage->GetSafeHwnd(),
          LoadText(IDS_LINZ_NOT_CORRECT, "The linearity of calibration is not correct.\nPlease do calibarion again."),
          MB_OK | MB_ICONINFORMATION);
      if (pDevice) pDevice->StopThread();
      pPage->EnableButtons(TRUE);
      return 0;
    case TOUCHWND_TIMEOUT:
    case TOUCHWND_CANCELLED:
      pPage->EnableButtons(FALSE);
      if (Box(pResult->hOwner, LoadText(IDS_LINZ_AGAIN, "Linearization not completed. Do it again?"),
              MB_YESNO | MB_ICONQUESTION) == IDYES) {
        // A repeat that starts keeps the thread running and the buttons disabled, and its own
        // result comes back to this same function. That is why this path returns before the
        // StopThread at the end.
        if (pDevice && pDevice->DoLinearizationEx(pResult->hOwner, pPage, OnLinearizationDone, pPage->m_b9Points)) {
          pPage->m_bWindowRunning = TRUE;
        } else {
          if (pDevice) pDevice->StopThread();
          pPage->EnableButtons(TRUE);
        }
        return 0;
      }
      pPage->EnableButtons(TRUE);
      break;
    default:
      break;
  }
  if (pDevice) pDevice->StopThread();
  return 1;
}

void CLinzPage::OnDestroy() {
  // A linearization window still running would report to a page that is gone: close it now,
  // while the page can still take its result.
  if (m_bWindowRunning && m_pDevice && ::IsWindow(m_pDevice->m_hTouchWnd)) {
    HWND hWnd = m_pDevice->m_hTouchWnd;
    // Has to be set before the message goes out: SendMessage waits for the window to handle it, so
    // the result can arrive inside that call.
    m_bDestroying = TRUE;  // the result finds the page going away
    ::SendMessageA(hWnd, WM_CLOSE, 0, 0);
  }
  m_bWindowRunning = FALSE;
  CPropertyPage::OnDestroy();
}

// A context that isn't null must be a CLinzPage, as it is cast without a check. Null selects 25
// points.
int CHidTouch::DoLinearization(HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult) {
  // The point count repeats the owner page's last choice.
  const BOOL b9Points = pContext ? static_cast<CLinzPage*>(pContext)->m_b9Points : FALSE;
  return DoLinearizationEx(hOwner, pContext, pfnResult, b9Points);
}
