// The utility's 9-point and 25-point linearization windows and the computation of the 5 x 5
// table at the controller's resolution.
#include <algorithm>

#include "utility/TouchWnd.h"

// ---- CLinearizeWnd ----

CLinearizeWnd::CLinearizeWnd(CHidTouch* pDevice, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult)
    : CTouchWnd(pDevice, hOwner, pContext, pfnResult), m_nPointX{}, m_nPointY{}, m_Block{}, m_nCountFlag(0) {
  CString text;
  if (!text.LoadString(117) || text.IsEmpty()) text = "Press the blinking Symbol X until it stop blinking";
  m_strPrompt = text;
}

BOOL CLinearizeWnd::Create() {
  return CreateTouchWindow(m_nCountFlag ? "HidTouch9PtsLinearization" : "HidTouchLinearization");
}

int CLinearizeWnd::GridIndex(int pointIndex) const { return LinzGridIndex(pointIndex, m_nCountFlag); }

CTouchWnd::CTargetGeometry CLinearizeWnd::CurrentTarget() const {
  const LINZ_TARGET t = LinzGridTarget(GridIndex(m_nPointIndex));
  return {t.x, t.y, t.boxRight, t.boxAbove};
}

void CLinearizeWnd::OnPointTaken(LONG x, LONG y, DWORD dwStatus) {
  const int g = GridIndex(m_nPointIndex);
  m_nPointX[g] = x;
  m_nPointY[g] = y;
  ++m_nPointIndex;
  if (m_nPointIndex < TargetCount()) {
    m_Sampler.m_nBlinkCounter = 0;
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    return;
  }
  m_nPointIndex = 0;
  m_bDone = TRUE;
  m_nResult = TOUCHWND_DONE;
  // The resolution shift of the last pen-up report: the table stays in 2048 units.
  const int s = static_cast<int>((dwStatus >> 1) & 3);
  Linearize_Compute(m_nPointX, m_nPointY, &m_Block, m_nCountFlag, s);
  PostCloseWithRetry();
}

BOOL CLinearizeWnd::CheckCorners() const {
  const LONG d = m_MinPointDistance;
  for (int i = 0; i < 3; ++i) {
    const LINZ_POINT& a = m_Block.Cal[i];
    const LINZ_POINT& b = m_Block.Cal[i + 1];
    if (a.x - d <= b.x && b.x <= a.x + d && a.y - d <= b.y && b.y <= a.y + d) return FALSE;
  }
  return TRUE;
}

WPARAM CLinearizeWnd::CloseAndWrite() {
  if (!m_bDone || m_nResult != TOUCHWND_DONE) return 0;
  if (!m_pDevice) {
    // Nothing can be written: the owner must not take it for done.
    m_nResult = TOUCHWND_TIMEOUT;
    return 0;
  }
  TakeLibraryOrientation();
  RotateCalibrationPoints(&m_Block, m_nOrientation);
  if (!CheckCorners()) {
    m_nResult = TOUCHWND_TOO_CLOSE;
    return 0;
  }
  if (!m_pDevice->UpdateControllerParam(&m_Block)) {
    m_nResult = TOUCHWND_TIMEOUT;
    return 0;
  }
  m_pDevice->SetHidReportFormat(HID_VALIDATE_EEPROM);
  return 1;
}
