// What every touch window shares: the window, its timer and time-out, the sampling rule, the
// target indicator, cancel and abort, the close sequence with its EEPROM write, and monitors.
#include "touchcore/TouchWnd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "touchcore/DeviceOps.h"
#include "touchcore/art/TargetPaint.h"

// A null name gives the handle of the process's executable, even if this code is linked into a
// DLL.
HINSTANCE TouchModule() { return ::GetModuleHandleA(nullptr); }

namespace {

// Posts a message to the window; when that fails, once more after 10 ms.
BOOL PostWithRetry(HWND hWnd, UINT uMsg) {
  if (::PostMessageA(hWnd, uMsg, 0, 0)) return TRUE;
  ::Sleep(10);
  return ::PostMessageA(hWnd, uMsg, 0, 0);
}

}  // namespace

// Gives TRUE whatever the registration returned; a class that is really missing shows up in
// CreateTouchWindow, when CreateWindowExA fails.
BOOL RegisterTouchWndClass(HINSTANCE hInstance, LPCSTR pszClass, WNDPROC pfnProc) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = pfnProc;
  wc.hInstance = hInstance;
  wc.hIcon = ::LoadIconA(nullptr, IDI_APPLICATION);
  wc.hIconSm = wc.hIcon;
  wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = pszClass;
  ::RegisterClassExA(&wc);  // an existing class is fine
  return TRUE;
}

// ---- CTouchWnd ----

CTouchWnd::CTouchWnd()
    : m_hDevice(nullptr), m_Sampler(TOUCHWND_SETTLING_REPORTS, TOUCHWND_SAMPLES), m_dwIdleTicks(0),
      m_nBlinkPeriod(TOUCHWND_BLINK_PERIOD), m_nTimerId(1), m_nPointIndex(0), m_bDone(FALSE),
      m_nResult(TOUCHWND_CLOSED), m_pCallbackContext(this), m_pfnResult(nullptr),
      m_pHook(nullptr), m_nMonitors(0), m_nOrientation(0), m_nX(0), m_nY(0), m_nWidth(0), m_nHeight(0),
      m_hWnd(nullptr), m_hOwner(nullptr), m_rcLastBox{} {}

// The derived part is already gone here, so a calibration window also switches the device to
// calibrated reports at this point, although its own StopHook only removes the listener.
CTouchWnd::~CTouchWnd() {
  CTouchWnd::StopHook();  // the base's: calibrated reports, listener removed
  ClearMonitorList();
}

void CTouchWnd::ConstructCounters() {
  m_Sampler.m_nProgress = 0;
  m_Sampler.m_nBlinkPhase = 0;
  m_nBlinkPeriod = TOUCHWND_BLINK_PERIOD;
}

// Runs when WM_TOUCHWND_START is handled, after Launch has attached the object, so the reports
// sent to this window can find it.
CTouchHook* CTouchWnd::StartHook() {
  m_pHook = RegisterHookCmd(m_hDevice, m_hWnd, 0, WM_TOUCHWND_REPORT);
  return m_pHook;
}

void CTouchWnd::StopHook() {
  SetHidReportFormat(m_hDevice, HID_CALED);
  if (m_pHook) UnRegisterHookCmd(m_hDevice, m_pHook);
  m_pHook = nullptr;
}

// Posting makes the hook and timer start from the window's message loop, not inside the launcher's
// call.
BOOL CTouchWnd::Start() { return m_hWnd ? PostWithRetry(m_hWnd, WM_TOUCHWND_START) : FALSE; }

BOOL CTouchWnd::Create() { return FALSE; }

INT CTouchWnd::GetKind() { return -1; }

// Until this runs, FromWindow gives null and TouchWndProc works without an object; that covers the
// messages sent during CreateWindowExA.
void CTouchWnd::AttachWindow() { ::SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this)); }

CTouchWnd* CTouchWnd::FromWindow(HWND hWnd) {
  return reinterpret_cast<CTouchWnd*>(::GetWindowLongPtrA(hWnd, GWLP_USERDATA));
}

// A callback takes precedence over the owner's message. The record lives on this stack, so the
// message is sent, not posted, and a receiver must copy what it wants to keep.
LRESULT CTouchWnd::NotifyResult(WPARAM wParam) {
  TOUCHWND_RESULT record{m_hOwner, m_hDevice, GetKind(), m_nResult};
  if (m_pfnResult) return m_pfnResult(m_pCallbackContext, wParam, &record);
  if (m_hOwner) ::SendMessageA(m_hOwner, WM_TOUCHWND_RESULT, wParam, reinterpret_cast<LPARAM>(&record));
  return 0;
}

BOOL CTouchWnd::GetScreenRect(INT* pX, INT* pY, INT* pWidth, INT* pHeight) {
  *pX = 0;
  *pY = 0;
  *pWidth = ::GetSystemMetrics(SM_CXSCREEN);
  *pHeight = ::GetSystemMetrics(SM_CYSCREEN);
  return TRUE;
}

BOOL CTouchWnd::CreateTouchWindow(LPCSTR pszClass, WNDPROC pfnProc, BOOL bTopmost) {
  HINSTANCE hInstance = TouchModule();
  RegisterTargetBitmaps(hInstance);
  RegisterTouchWndClass(hInstance, pszClass, pfnProc);
  INT x = m_nX, y = m_nY, w = m_nWidth, h = m_nHeight;
  // The primary screen is used only when width and height are both zero, which is how the
  // constructor leaves them.
  if (w == 0 && h == 0) GetScreenRect(&x, &y, &w, &h);
  m_hWnd = ::CreateWindowExA(0, pszClass, "", WS_POPUP, x, y, w, h, nullptr, nullptr, hInstance, nullptr);
  if (!m_hWnd) return FALSE;
  ::ShowWindow(m_hWnd, SW_SHOW);
  if (bTopmost) ::SetWindowPos(m_hWnd, HWND_TOPMOST, x, y, 0, 0, SWP_SHOWWINDOW | SWP_NOSIZE);
  return TRUE;
}

void CTouchWnd::PostCloseWithRetry() { PostWithRetry(m_hWnd, WM_CLOSE); }

// ---- monitors and orientation ----

namespace {
// Returning FALSE stops the enumeration. While the list is empty, a monitor gets 30 tries with 100
// ms after each, about 3 s in all; once one is recorded, later monitors get a single try. A
// failure there ends the pass but keeps the records already added.
BOOL CALLBACK MonitorEnumProc(HMONITOR hMonitor, HDC, LPRECT, LPARAM lParam) {
  auto* pWnd = reinterpret_cast<CTouchWnd*>(lParam);
  auto* pRecord = new CMonitorRecord;
  const int nTries = pWnd->m_nMonitors == 0 ? 30 : 1;
  BOOL bOk = FALSE;
  for (int i = 0; i < nTries; ++i) {
    MONITORINFOEXA info{};
    info.cbSize = sizeof info;
    bOk = ::GetMonitorInfoA(hMonitor, reinterpret_cast<LPMONITORINFO>(&info));
    if (bOk) {
      pRecord->m_rcMonitor = info.rcMonitor;
      pRecord->m_rcWork = info.rcWork;
      pRecord->m_dwFlags = info.dwFlags;
      pRecord->m_strDevice = info.szDevice;
      pWnd->m_Monitors.Add(pRecord);
      ++pWnd->m_nMonitors;
      return TRUE;
    }
    if (pWnd->m_nMonitors == 0) ::Sleep(100);
  }
  delete pRecord;  // a record whose information could not be read is not kept
  return bOk;
}
}  // namespace

// The list owns its records but holds them as void pointers, so the cast is needed for their
// destructor to run.
void CTouchWnd::ClearMonitorList() {
  for (INT_PTR i = 0; i < m_Monitors.GetSize(); ++i) delete static_cast<CMonitorRecord*>(m_Monitors[i]);
  m_Monitors.RemoveAll();
  m_nMonitors = 0;
}

void CTouchWnd::EnumMonitors() {
  ClearMonitorList();
  // Repeats the whole enumeration, at most 10 times, until at least one monitor has been recorded.
  for (int i = 0; i < 10 && m_nMonitors == 0; ++i)
    ::EnumDisplayMonitors(nullptr, nullptr, MonitorEnumProc, reinterpret_cast<LPARAM>(this));
}

// Reads the current mode of the first monitor enumerated. With an empty list or a failed query,
// m_nOrientation keeps its earlier value, initially 0.
void CTouchWnd::GetDisplayOrientation() {
  if (m_Monitors.GetSize() == 0) return;
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  auto* pFirst = static_cast<CMonitorRecord*>(m_Monitors[0]);
  if (::EnumDisplaySettingsA(pFirst->m_strDevice, ENUM_CURRENT_SETTINGS, &mode))
    m_nOrientation = static_cast<INT>(mode.dmDisplayOrientation);
}

void CTouchWnd::RotateCalibrationPoints(LINZ_INFO* pBlock, INT nOrientation) {
  // The points are copied first because the loop overwrites the block in place. For orientation 1,
  // first is 3, so the new order is old P3, P0, P1, P2; orientation 0 or an unknown value leaves
  // the block as it is.
  const LINZ_POINT p[4] = {pBlock->Cal[0], pBlock->Cal[1], pBlock->Cal[2], pBlock->Cal[3]};
  int first;  // the old point that becomes the new P0; the others follow in order
  switch (nOrientation) {
    case 1: first = 3; break;
    case 2: first = 2; break;
    case 3: first = 1; break;
    default: return;
  }
  for (int i = 0; i < 4; ++i) pBlock->Cal[i] = p[(first + i) % 4];
}

// ---- geometry ----

void CTouchWnd::DeviceToClient(LONG x, LONG y, LONG* pcx, LONG* pcy) const {
  RECT rc;
  ::GetClientRect(m_hWnd, &rc);
  const POINT pt = DeviceToClientPoint(rc, x, y, Divisor());
  *pcx = pt.x;
  *pcy = pt.y;
}

int CTouchWnd::TargetSize(const RECT& client) { return TargetSizeIndex(client); }

RECT CTouchWnd::TargetSquare(int size) const {
  const CTargetGeometry target = CurrentTarget();
  POINT centre;
  DeviceToClient(target.x, target.y, &centre.x, &centre.y);
  return TargetSquareAt(centre, size);
}

RECT CTouchWnd::CountdownBox(int size) const {
  return CountdownBoxBeside(TargetSquare(size), size, CurrentTarget().boxRight, CurrentTarget().boxAbove);
}

// ---- sampling ----

void CTouchWnd::OnPenDown(DWORD dwStatus, LONG x, LONG y) {
  // After the last target the index equals TargetCount, so touches that arrive before the posted
  // WM_CLOSE is handled are ignored.
  if (m_bDone || m_nPointIndex >= TargetCount()) return;
  // The status names the readings' resolution: they are shifted down by it before they are summed.
  const unsigned s = (dwStatus >> 1) & 3;
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  // For example, status 5 gives s = 2, so a reading of 8000 is added as 2000.
  if (m_Sampler.Add(static_cast<DWORD>(x) >> s, static_cast<DWORD>(y) >> s, ProgressCap())) {
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    ::Beep(500, 200);  // once per target, when it is complete
  }
}

void CTouchWnd::OnPenUp() {
  if (m_bDone || m_nPointIndex >= TargetCount()) return;
  LONG x, y;
  // A target is taken on lifting, not on touching. If the sampler refuses, the index stays put and
  // the same target remains current.
  if (m_Sampler.Take(&x, &y)) OnPointTaken(x, y);
}

void CTouchWnd::OnTimer(UINT_PTR nId) {
  if (nId != m_nTimerId) return;
  ++m_dwIdleTicks;
  ::InvalidateRect(m_hWnd, &m_rcLastBox, FALSE);
  if (m_Sampler.Tick(m_nBlinkPeriod)) {
    RECT rc;
    ::GetClientRect(m_hWnd, &rc);
    if (!m_bDone && m_nPointIndex < TargetCount()) {
      const RECT sq = TargetSquare(g_TargetSizes[TargetSize(rc)]);
      ::InvalidateRect(m_hWnd, &sq, FALSE);
    }
  }
  // 480 ticks of 32 ms are about 15.4 s without a report, since each accepted report resets the
  // count. Testing for equality posts the close once, not on every later tick.
  if (m_dwIdleTicks == TOUCHWND_TIMEOUT_TICKS) {
    m_nResult = TOUCHWND_TIMEOUT;
    PostCloseWithRetry();
  }
}

// ---- painting ----

void CTouchWnd::OnPaint() {
  PAINTSTRUCT ps;
  // BeginPaint and EndPaint run even when no target is left, because they validate the window;
  // otherwise Windows would keep sending WM_PAINT.
  HDC hdc = ::BeginPaint(m_hWnd, &ps);
  if (!m_bDone && m_nPointIndex < TargetCount()) {
    RECT rc;
    ::GetClientRect(m_hWnd, &rc);
    const int sizeIndex = TargetSize(rc);
    const int size = g_TargetSizes[sizeIndex];
    CTargetPaint paint = TargetPaintState(m_Sampler, m_dwIdleTicks, TOUCHWND_TIMEOUT_TICKS);
    paint.hModule = TouchModule();
    paint.bReportLoadFailure = TRUE;
    paint.pszFace = " ";
    paint.sizeIndex = sizeIndex;
    paint.square = TargetSquare(size);
    // The box is remembered so that OnTimer can redraw the countdown alone on each tick.
    paint.box = m_rcLastBox = CountdownBox(size);
    PaintTarget(hdc, paint);
  }
  ::EndPaint(m_hWnd, &ps);
}

// ---- closing ----

LRESULT CTouchWnd::OnClose(HWND hWnd) {
  // The object is detached before anything else, so a message or second WM_CLOSE arriving during
  // the steps below finds no object and cannot use or delete it again.
  CTouchWnd* pWnd = FromWindow(hWnd);
  ::SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
  if (pWnd) {
    // From here on the window takes no touch reports: the close may write the controller's
    // block, waiting for replies that the reader thread delivers, and that thread must not spend
    // its time sending touches to a window that does not pump meanwhile.
    if (pWnd->m_pHook) {
      CHidTouchRef touch = g_HidTouchList.Find(pWnd->m_hDevice);
      if (touch) touch->CloseTouchHook(pWnd->m_pHook);
    }
    ::KillTimer(hWnd, pWnd->m_nTimerId);
    WPARAM wParam = 0;
    // Both tests matter: an Esc or abort handled between the last target and this WM_CLOSE
    // replaces the result, and the block is then not written. wParam stays 0 in that case, as it
    // does after a time-out.
    if (pWnd->m_bDone && pWnd->m_nResult == TOUCHWND_DONE) {
      pWnd->EnumMonitors();
      pWnd->GetDisplayOrientation();
      // The points were taken in the order of the displayed targets, so they are reordered for the
      // display's rotation before the write.
      RotateCalibrationPoints(pWnd->Block(), pWnd->m_nOrientation);
      pWnd->ClearMonitorList();
      wParam = UpdateControllerParam(pWnd->m_hDevice, pWnd->Block()) ? 1 : 0;
      // The controller is restarted only after a successful update.
      if (wParam) SoftRestartAndApplySetting(pWnd->m_hDevice);
    }
    ::ShowWindow(hWnd, SW_HIDE);
    SetHidReportFormat(pWnd->m_hDevice, HID_CALED);
    // The receiver is told before the delete because the callback context may be this very object;
    // it must not keep that pointer afterwards.
    pWnd->NotifyResult(wParam);
    delete pWnd;
  }
  // The default handling of WM_CLOSE destroys the window, which by now has no object attached.
  return ::DefWindowProcA(hWnd, WM_CLOSE, 0, 0);
}

// ---- the window procedure ----

LRESULT CALLBACK CTouchWnd::TouchWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CTouchWnd* pWnd = FromWindow(hWnd);
  switch (uMsg) {
    case WM_PAINT:
      if (pWnd) {
        pWnd->OnPaint();
        return 0;
      }
      break;
    case WM_TIMER:
      if (pWnd) pWnd->OnTimer(wParam);
      return 0;
    case WM_CHAR:
      // 27 is the Esc character. The result is set before the close is posted because OnClose
      // reads it.
      if (pWnd && wParam == 27) {
        pWnd->m_nResult = TOUCHWND_CANCELLED;
        pWnd->PostCloseWithRetry();
      }
      return 0;
    case WM_RBUTTONDOWN:
      return 0;
    case WM_TOUCHWND_START:
      if (pWnd) {
        pWnd->StartHook();
        // The returned id is kept because OnTimer compares against it and OnClose kills the timer
        // by it.
        pWnd->m_nTimerId = ::SetTimer(hWnd, pWnd->m_nTimerId, TOUCHWND_TIMER_MS, nullptr);
      }
      return 0;
    case WM_TOUCHWND_REPORT: {
      // The point lives on the sender's stack: only a report sent from another thread of this
      // process (the controller's reader) is taken.
      if (!pWnd || !lParam || !::InSendMessage()) return 0;
      const auto* pInfo = reinterpret_cast<const TOUCH_POINT_INFO*>(lParam);
      // Bit 0 of the status tells contact from lifting; bits 1 and 2 hold the shift that OnPenDown
      // applies.
      if (wParam & 1) {
        pWnd->OnPenDown(static_cast<DWORD>(wParam), pInfo->x, pInfo->y);
      } else {
        pWnd->OnPenUp();
      }
      pWnd->m_dwIdleTicks = 0;
      return 0;
    }
    case WM_TOUCHWND_ABORT:
      // A window that does not handle aborts, such as the linearization window, passes the message
      // to the default procedure and stays open.
      if (pWnd && pWnd->HandlesAbort()) {
        pWnd->m_nResult = TOUCHWND_ABORTED;
        pWnd->PostCloseWithRetry();
        return 0;
      }
      break;
    case WM_CLOSE:
      return OnClose(hWnd);
    default:
      break;
  }
  return ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

// ---- CCalibrateWnd ----

namespace {
// With the divisor 2047 these lie about 5% and 95% along each axis. Their order is that of Cal[0]
// to Cal[3], which RotateCalibrationPoints relies on.
const LONG kCalTargets[4][2] = {{102, 102}, {1945, 102}, {1945, 1945}, {102, 1945}};
}

CCalibrateWnd::CCalibrateWnd(HTOUCHDEV hDevice, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult)
    : m_nPointX{}, m_nPointY{}, m_Block{} {
  m_hDevice = hDevice;
  m_hOwner = hOwner;
  // Without a context, the callback receives the window object itself.
  m_pCallbackContext = pContext ? pContext : this;
  m_pfnResult = pfnResult;
  ConstructCounters();
}

BOOL CCalibrateWnd::Create() { return CreateTouchWindow("HidTouchCalibrate", TouchWndProc, FALSE); }

void CCalibrateWnd::StopHook() {
  if (m_pHook) UnRegisterHookCmd(m_hDevice, m_pHook);
  m_pHook = nullptr;
}

CTouchWnd::CTargetGeometry CCalibrateWnd::CurrentTarget() const {
  // After the fourth point the index is 4, one past the tables; the clamp then keeps P3.
  const int i = std::clamp(m_nPointIndex, 0, 3);
  // Countdown boxes point to the screen centre: P0 upper right, P1 upper left, P2 lower left,
  // P3 lower right.
  static const int kRight[4] = {1, 0, 0, 1};
  static const int kAbove[4] = {1, 1, 0, 0};
  return {kCalTargets[i][0], kCalTargets[i][1], kRight[i], kAbove[i]};
}

void CCalibrateWnd::OnPointTaken(LONG x, LONG y) {
  // OnPenUp has already checked that the index is below TargetCount, so it fits the four-element
  // arrays.
  m_nPointX[m_nPointIndex] = x;
  m_nPointY[m_nPointIndex] = y;
  ++m_nPointIndex;
  if (m_nPointIndex < 4) {
    m_Sampler.m_nBlinkCounter = 0;
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    return;
  }
  // The block, the done flag and the result must be in place before the close is posted, since
  // OnClose decides from them whether to write.
  CopyRawPoints();
  m_bDone = TRUE;
  m_nResult = TOUCHWND_DONE;
  PostCloseWithRetry();
}

void CCalibrateWnd::CopyRawPoints() {
  // Only the calibration points are replaced; the rest of the block stays as Launch copied it from
  // m_LinzBlock.
  for (int i = 0; i < 4; ++i) {
    m_Block.Cal[i].x = static_cast<SHORT>(m_nPointX[i]);
    m_Block.Cal[i].y = static_cast<SHORT>(m_nPointY[i]);
  }
}

// ---- launchers ----

int CHidTouch::Launch(CTouchWnd* pWnd, const INT* pRect) {
  // The four values are x, y, width and height, not the edges of a RECT. A null pointer leaves the
  // size at zero, which selects the full screen.
  if (pRect) {
    pWnd->m_nX = pRect[0];
    pWnd->m_nY = pRect[1];
    pWnd->m_nWidth = pRect[2];
    pWnd->m_nHeight = pRect[3];
  }
  // Launch owns the object only until creation succeeds; after that OnClose deletes it. A return
  // of 1 means the window is open, not that points were taken: the outcome comes later through
  // NotifyResult, and the calling thread must pump messages until then.
  if (!pWnd->Create()) {
    delete pWnd;
    return 0;
  }
  *pWnd->Block() = m_LinzBlock;
  // Attaching precedes Start so that the start message finds the object, with its block already
  // filled.
  pWnd->AttachWindow();
  pWnd->Start();
  return 1;
}

int CHidTouch::DoCalibration(HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult) {
  return Launch(new CCalibrateWnd(m_hDevice, hOwner, pContext, pfnResult), nullptr);
}

int CHidTouch::DoCalibrationEx(const INT* pRect, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult) {
  return Launch(new CCalibrateWnd(m_hDevice, hOwner, pContext, pfnResult), pRect);
}

namespace {
CLinearizeWnd* NewLinearize(HTOUCHDEV h, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfn, INT nCountFlag) {
  auto* pWnd = new CLinearizeWnd(h, hOwner, pContext, pfn);
  // The flag must be set before Launch because TargetCount reads it: 1 selects 9 targets, 0
  // selects 25.
  pWnd->m_nCountFlag = nCountFlag;
  return pWnd;
}
}  // namespace

// The four linearization launchers differ only in this count flag and in whether a rectangle is
// passed.
int CHidTouch::Do9PtsLinearization(HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult) {
  return Launch(NewLinearize(m_hDevice, hOwner, pContext, pfnResult, 1), nullptr);
}

int CHidTouch::Do9PtsLinearizationEx(const INT* pRect, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult) {
  return Launch(NewLinearize(m_hDevice, hOwner, pContext, pfnResult, 1), pRect);
}

int CHidTouch::Do25PtsLinearization(HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult) {
  return Launch(NewLinearize(m_hDevice, hOwner, pContext, pfnResult, 0), nullptr);
}

int CHidTouch::Do25PtsLinearizationEx(const INT* pRect, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult) {
  return Launch(NewLinearize(m_hDevice, hOwner, pContext, pfnResult, 0), pRect);
}
