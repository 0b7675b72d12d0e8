// The 9-point and 25-point linearization windows and the computation of the 5 x 5 table.
#include <algorithm>

#include "touchcore/TouchWnd.h"

// ---- CLinearizeWnd ----

CLinearizeWnd::CLinearizeWnd(HTOUCHDEV hDevice, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult)
    : m_nPointX{}, m_nPointY{}, m_Block{}, m_nCountFlag(0) {
  m_hDevice = hDevice;
  m_hOwner = hOwner;
  // A null context becomes the window itself, so the callback context is not null.
  m_pCallbackContext = pContext ? pContext : this;
  m_pfnResult = pfnResult;
  ConstructCounters();
}

BOOL CLinearizeWnd::Create() {
  return CreateTouchWindow(m_nCountFlag ? "HidTouch9PtsLinearization" : "HidTouchLinearization", TouchWndProc, TRUE);
}

int CLinearizeWnd::GridIndex(int pointIndex) const { return LinzGridIndex(pointIndex, m_nCountFlag); }

CTouchWnd::CTargetGeometry CLinearizeWnd::CurrentTarget() const {
  const LINZ_TARGET t = LinzGridTarget(GridIndex(m_nPointIndex));
  return {t.x, t.y, t.boxRight, t.boxAbove};
}

void CLinearizeWnd::OnPointTaken(LONG x, LONG y) {
  // Points are stored by grid position, not in the order they were touched, so the computation can
  // read the arrays as a grid.
  const int g = GridIndex(m_nPointIndex);
  m_nPointX[g] = x;
  m_nPointY[g] = y;
  ++m_nPointIndex;
  if (m_nPointIndex < TargetCount()) {
    // The next target starts its blinking afresh.
    m_Sampler.m_nBlinkCounter = 0;
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    return;
  }
  m_nPointIndex = 0;
  m_bDone = TRUE;
  m_nResult = TOUCHWND_DONE;
  // Computed before the close is posted, so that the block and the result are complete by the time
  // the window closes.
  Linearize_Compute(m_nPointX, m_nPointY, &m_Block, m_nCountFlag);
  PostCloseWithRetry();
}
