// The calibrator's touch windows: window, timer and time-out, sampling at full resolution, target
// indicator, cancel, removal of the controller, and the close sequences with their writes.
#include "calibrator/TouchWnd.h"

#include <dbt.h>
#include <hidsdi.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "calibrator/Resources.h"
#include "touchcore/art/TargetArt.h"
#include "touchcore/art/TargetPaint.h"
#include "touchcore/linz/Linearization.h"
#include "touchcore/wndcommon/DisplayOrientation.h"

namespace sorvane {

namespace {

// A post can fail when the queue is full, so it is tried once more after 10 ms. The caller gets
// the outcome of the second attempt.
BOOL PostWithRetry(HWND hWnd, UINT uMsg) {
  if (::PostMessageA(hWnd, uMsg, 0, 0)) return TRUE;
  ::Sleep(10);
  return ::PostMessageA(hWnd, uMsg, 0, 0);
}

// Target positions in device units, in touch order. Neighbours in the list differ in just one
// coordinate, so the four walk around the rectangle; RotateCalibrationPoints relies on that cyclic
// order. The inset is the same on both sides: 102 + 1945 = 2047.
const LONG kCalTargets[4][2] = {{102, 102}, {1945, 102}, {1945, 1945}, {102, 1945}};

}  // namespace

// Tests a square, not a circle, with its edges included: both axes must be within d. With d = 100,
// (102, 102) and (202, 150) are too close, but at x = 203 they are not.
BOOL PointsTooClose(LONG xi, LONG yi, LONG xj, LONG yj, LONG d) {
  return xi - d <= xj && xj <= xi + d && yi - d <= yj && yj <= yi + d;
}

// Shifts the four corners cyclically to match a turned display. Orientation 1 starts at corner 3
// and gives the order 3, 0, 1, 2; orientation 3 gives 1, 2, 3, 0. Orientation 0 and unknown values
// leave the block alone. The shift is made in place, so a second call would turn the corners
// again.
void RotateCalibrationPoints(LINZ_INFO* pBlock, INT nOrientation) {
  // The copy is needed because the loop overwrites corners that later steps still have to read.
  const LINZ_POINT p[4] = {pBlock->Cal[0], pBlock->Cal[1], pBlock->Cal[2], pBlock->Cal[3]};
  int first;
  switch (nOrientation) {
    case 1: first = 3; break;
    case 2: first = 2; break;
    case 3: first = 1; break;
    default: return;
  }
  for (int i = 0; i < 4; ++i) pBlock->Cal[i] = p[(first + i) % 4];
}

// ---- CTouchWnd ----

CTouchWnd::CTouchWnd(CHidTouch* pDevice, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult)
    : m_pDevice(pDevice), m_Sampler(TOUCHWND_SETTLING_REPORTS, TOUCHWND_SAMPLES), m_dwIdleTicks(0),
      m_nBlinkPeriod(TOUCHWND_BLINK_PERIOD), m_nTimerId(1), m_nPointIndex(0), m_bDone(FALSE),
      m_nResult(TOUCHWND_CLOSED), m_hEvent(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_pCallbackContext(pContext ? pContext : this), m_pfnResult(pfnResult), m_pHook(nullptr), m_nMonitors(0),
      m_nOrientation(0), m_pMappedMonitor(nullptr), m_MinPointDistance(TOUCHWND_MIN_POINT_DISTANCE), m_hWnd(nullptr),
      m_hOwner(hOwner), m_InterfaceClass{}, m_hDevNotify(nullptr), m_rcLastBox{} {
  m_strPrompt = "Press the blinking Symbol X until it stop blinking";
}

// After a normal close, OnClose has already removed the hook and the notification, and the null
// checks turn those steps into no-ops. A window whose creation failed is deleted directly by its
// launcher.
CTouchWnd::~CTouchWnd() {
  UnregisterNotification();
  if (m_pHook && m_pDevice) m_pDevice->RemoveHook(m_pHook);
  m_pHook = nullptr;
  if (m_hEvent) ::CloseHandle(m_hEvent);
  touchwnd::DeleteRecords(m_Monitors, m_DigimonList);
}

// The device is switched to raw reports first, and no hook is added if that fails. Once hooked,
// reports reach the window as WM_TOUCHWND_REPORT. Without a hook the window stays open and ends
// through its idle time-out.
CTouchHook* CTouchWnd::StartHook() {
  if (!m_pDevice || !m_pDevice->SetHidReportFormat(HID_RAW)) return nullptr;
  m_pHook = m_pDevice->AddWindowHook(m_hWnd, 0, WM_TOUCHWND_REPORT);
  return m_pHook;
}

void CTouchWnd::StopHook() {
  if (m_pHook && m_pDevice) m_pDevice->RemoveHook(m_pHook);
  m_pHook = nullptr;
}

// Only posts the request: the hook and the timer start when the message loop handles it.
// AttachWindow has to come first, because a start message that finds no object is dropped.
BOOL CTouchWnd::Start() { return m_hWnd ? PostWithRetry(m_hWnd, WM_TOUCHWND_START) : FALSE; }

// Until this runs, messages sent during window creation find a null object and TouchWndProc
// handles them without one.
void CTouchWnd::AttachWindow() { ::SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this)); }

CTouchWnd* CTouchWnd::FromWindow(HWND hWnd) {
  return reinterpret_cast<CTouchWnd*>(::GetWindowLongPtrA(hWnd, GWLP_USERDATA));
}

// A callback takes precedence over the owner's window message, and only its return value is passed
// on. The record lives on this stack frame, so the receiver must copy what it wants to keep. The
// message has a limit of 5000 ms, so an owner that hangs does not block the close forever.
LRESULT CTouchWnd::NotifyResult(WPARAM wParam) {
  TOUCHWND_RESULT record{m_hOwner, m_pDevice, GetKind(), m_nResult};
  if (m_pfnResult) return m_pfnResult(m_pCallbackContext, wParam, &record);
  if (m_hOwner) {
    DWORD_PTR dwIgnored = 0;
    ::SendMessageTimeoutA(m_hOwner, WM_TOUCHWND_RESULT, wParam, reinterpret_cast<LPARAM>(&record), SMTO_BLOCK, 5000,
                          &dwIgnored);
  }
  return 0;
}

// Finds the monitor mapped to this controller by its device path and reports that monitor's
// rectangle. Without a mapping it falls back to the primary screen's size at (0, 0) and the
// orientation of the first monitor record. It also sets m_nOrientation, which the close sequences
// use later to rotate the corners.
BOOL CTouchWnd::GetDisplayRect(INT* pX, INT* pY, INT* pWidth, INT* pHeight) {
  touchwnd::EnumDisplayRecords(m_Monitors, &m_nMonitors);
  const std::string path = m_pDevice ? std::string(static_cast<LPCSTR>(m_pDevice->m_strDevicePath)) : std::string();
  m_pMappedMonitor = touchwnd::FindMappedMonitor(m_Monitors, m_DigimonList, path);
  if (m_pMappedMonitor) {
    const RECT& rc = m_pMappedMonitor->m_rcMonitor;
    *pX = rc.left;
    *pY = rc.top;
    *pWidth = std::abs(rc.right - rc.left);
    *pHeight = std::abs(rc.bottom - rc.top);
    m_nOrientation = static_cast<INT>(m_pMappedMonitor->m_dwOrientation);
    return TRUE;
  }
  *pX = 0;
  *pY = 0;
  *pWidth = ::GetSystemMetrics(SM_CXSCREEN);
  *pHeight = ::GetSystemMetrics(SM_CYSCREEN);
  if (m_Monitors.GetSize() > 0)
    m_nOrientation = static_cast<INT>(static_cast<touchwnd::CMonitorRecord*>(m_Monitors[0])->m_dwOrientation);
  return TRUE;
}

// Registration of the resources comes first, since painting looks up the target artwork under the
// same module handle. The popup covers the whole display rectangle and is raised to topmost. It is
// not yet tied to the object: the launcher does that with AttachWindow.
BOOL CTouchWnd::CreateTouchWindow(LPCSTR pszClass) {
  RegisterSorvaneResources();
  const HINSTANCE hInstance = SorvaneModule();
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = TouchWndProc;
  wc.hInstance = hInstance;
  wc.hIcon = ::LoadIconA(nullptr, IDI_APPLICATION);
  wc.hIconSm = wc.hIcon;
  wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = pszClass;
  ::RegisterClassExA(&wc);  // an existing class is fine
  INT x = 0, y = 0, w = 0, h = 0;
  GetDisplayRect(&x, &y, &w, &h);
  m_hWnd = ::CreateWindowExA(0, pszClass, "", WS_POPUP, x, y, w, h, nullptr, nullptr, hInstance, nullptr);
  if (!m_hWnd) return FALSE;
  ::ShowWindow(m_hWnd, SW_SHOW);
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, x, y, 0, 0, SWP_SHOWWINDOW | SWP_NOSIZE);
  RegisterNotification();
  return TRUE;
}

BOOL CTouchWnd::RegisterNotification() {
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  // Size of the ANSI structure: three DWORDs (12), a GUID (16) and a one-character name make 29
  // bytes, padded to 32.
  filter.dbcc_size = 32;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  ::HidD_GetHidGuid(&filter.dbcc_classguid);
  // Kept so that IsOwnRemoval can compare a later broadcast with the class registered here.
  m_InterfaceClass = filter.dbcc_classguid;
  m_hDevNotify = ::RegisterDeviceNotificationA(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  return m_hDevNotify ? TRUE : FALSE;
}

void CTouchWnd::UnregisterNotification() {
  if (m_hDevNotify) ::UnregisterDeviceNotification(m_hDevNotify);
  m_hDevNotify = nullptr;
}

// True only for an interface broadcast of the registered class whose name equals this device's
// path, ignoring case. Without a device or a name the answer is FALSE and the window stays open.
BOOL CTouchWnd::IsOwnRemoval(LPARAM lParam) const {
  const auto* pHeader = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
  if (!pHeader || pHeader->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || !m_pDevice) return FALSE;
  const auto* pInterface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(pHeader);
  if (std::memcmp(&pInterface->dbcc_classguid, &m_InterfaceClass, sizeof(GUID)) != 0) return FALSE;
  // Another controller going away (of any maker) is no reason to end this one's window.
  const size_t cbName = pHeader->dbch_size > offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)
                            ? pHeader->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)
                            : 0;
  // The name is read no further than the size the broadcast states, so a missing terminator does
  // not lead past its end.
  const std::string name(pInterface->dbcc_name, strnlen(pInterface->dbcc_name, cbName));
  return !name.empty() && strcasecmp(name.c_str(), m_pDevice->m_strDevicePath) == 0;
}

LRESULT CTouchWnd::OnDeviceChange(WPARAM wParam, LPARAM lParam) {
  if (wParam == DBT_DEVICEARRIVAL) return OnArrival();
  if (wParam != DBT_DEVICEREMOVECOMPLETE) return 0;
  ::OutputDebugStringA(" OnDeviceChanged : DBT_DEVICEREMOVECOMPLETE\n");
  // Posting lets this handler finish first; the abort message then sets the result and posts the
  // close.
  if (IsOwnRemoval(lParam)) PostWithRetry(m_hWnd, WM_TOUCHWND_ABORT);
  return 0;
}

// The close is posted, not sent, because OnClose deletes this object while the calling method
// would still be using it.
void CTouchWnd::PostCloseWithRetry() { PostWithRetry(m_hWnd, WM_CLOSE); }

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

// ---- sampling: full resolution, as the reports come ----

void CTouchWnd::OnPenDown(DWORD x, DWORD y) {
  // Reports can still arrive between the last point and the close. CLinearizeWnd sets its index
  // back to 0 when finished, so there only m_bDone holds them off.
  if (m_bDone || m_nPointIndex >= TargetCount()) return;
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  // The beep tells the user that enough samples are in. The point itself is taken only when the
  // pen lifts.
  if (m_Sampler.Add(x, y, ProgressCap())) {
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    ::Beep(500, 200);
  }
}

void CTouchWnd::OnPenUp(DWORD dwStatus) {
  if (m_bDone || m_nPointIndex >= TargetCount()) return;
  LONG x, y;
  // When the sampler has no point to give, the index does not move and the same target stays up
  // for another try.
  if (m_Sampler.Take(&x, &y)) OnPointTaken(x, y, dwStatus);
}

void CTouchWnd::OnTimer(UINT_PTR nId) {
  if (nId != m_nTimerId) return;
  // Counts ticks since the last report: TouchWndProc sets it back to 0 on each one, pen down or
  // up.
  ++m_dwIdleTicks;
  ::InvalidateRect(m_hWnd, &m_rcLastBox, FALSE);
  if (m_Sampler.Tick(m_nBlinkPeriod)) {
    RECT rc;
    ::GetClientRect(m_hWnd, &rc);
    if (!m_bDone && m_nPointIndex < TargetCount()) {
      // Only the target's square is redrawn for a blink, not the whole window.
      const RECT sq = TargetSquare(g_TargetSizes[TargetSize(rc)]);
      ::InvalidateRect(m_hWnd, &sq, FALSE);
    }
  }
  // Tests for equality so that the close is posted once, even if further ticks come in before it
  // is handled.
  if (m_dwIdleTicks == TOUCHWND_TIMEOUT_TICKS) {
    m_nResult = TOUCHWND_TIMEOUT;
    PostCloseWithRetry();
  }
}

// ---- painting ----

void CTouchWnd::OnPaint() {
  PAINTSTRUCT ps;
  // BeginPaint and EndPaint run even when no target is left to draw; otherwise the window would
  // stay invalid and WM_PAINT would keep coming.
  HDC hdc = ::BeginPaint(m_hWnd, &ps);
  if (!m_bDone && m_nPointIndex < TargetCount()) {
    RECT rc;
    ::GetClientRect(m_hWnd, &rc);
    const int sizeIndex = TargetSize(rc);
    const int size = g_TargetSizes[sizeIndex];
    CTargetPaint paint = TargetPaintState(m_Sampler, m_dwIdleTicks, TOUCHWND_TIMEOUT_TICKS);
    paint.hModule = SorvaneModule();
    paint.bReportLoadFailure = FALSE;
    paint.pszFace = "";
    paint.sizeIndex = sizeIndex;
    paint.square = TargetSquare(size);
    // The box is remembered so that OnTimer can invalidate just this area on each tick.
    paint.box = m_rcLastBox = CountdownBox(size);
    PaintTarget(hdc, paint);
  }
  ::EndPaint(m_hWnd, &ps);
}

// ---- closing ----

LRESULT CTouchWnd::OnClose(HWND hWnd) {
  // The object is detached from the window before anything else, so messages that come in during
  // the write or the notification find no object. A second WM_CLOSE likewise skips straight to the
  // default handling.
  CTouchWnd* pWnd = FromWindow(hWnd);
  ::SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
  if (pWnd) {
    ::KillTimer(hWnd, pWnd->m_nTimerId);
    if (pWnd->m_nResult == TOUCHWND_ABORTED) {
      // The controller is gone: nothing is written and its report format is left alone.
      ::ShowWindow(hWnd, SW_HIDE);
      // The qualified call takes the base version; CLinearizeWnd's own would first set a report
      // format on the device.
      pWnd->CTouchWnd::StopHook();
      pWnd->NotifyResult(0);
      pWnd->UnregisterNotification();
      ::OutputDebugStringA("MAP_STATUS_REMOVED");
    } else {
      // Must run before NotifyResult, since it may replace m_nResult with the reason why nothing
      // was written. Its value, 1 for a written block and 0 otherwise, goes to the owner as
      // wParam.
      const WPARAM wParam = pWnd->CloseAndWrite();
      ::ShowWindow(hWnd, SW_HIDE);
      if (pWnd->m_pDevice) pWnd->m_pDevice->SetHidReportFormat(HID_CALED);
      // The listener goes before the owner learns the result (it may close the device).
      pWnd->CTouchWnd::StopHook();
      pWnd->NotifyResult(wParam);
      pWnd->UnregisterNotification();
    }
    // The launchers create the object with new and keep no ownership, so it ends here. Only hWnd
    // may be used afterwards; the default WM_CLOSE handling then destroys the window.
    delete pWnd;
  }
  return ::DefWindowProcA(hWnd, WM_CLOSE, 0, 0);
}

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
      // 27 is the Escape character; the cancelled result makes CloseAndWrite return without
      // writing.
      if (pWnd && wParam == 27) {
        pWnd->m_nResult = TOUCHWND_CANCELLED;
        pWnd->PostCloseWithRetry();
      }
      return 0;
    case WM_TOUCHWND_START:
      if (pWnd) {
        pWnd->StartHook();
        pWnd->m_nTimerId = ::SetTimer(hWnd, pWnd->m_nTimerId, TOUCHWND_TIMER_MS, nullptr);
      }
      return 0;
    case WM_TOUCHWND_REPORT:
      if (pWnd) {
        // The point is packed into one value, x in the low 16 bits and y in the high ones:
        // 0x03000200 is x = 512, y = 768. Bit 0 of wParam tells pen down from pen up.
        const DWORD dwPoint = static_cast<DWORD>(lParam);
        if (wParam & 1) {
          pWnd->OnPenDown(dwPoint & 0xFFFF, dwPoint >> 16);
        } else {
          // The full status goes along because CLinearizeWnd reads the resolution shift from its
          // bits 1 and 2.
          pWnd->OnPenUp(static_cast<DWORD>(wParam));
        }
        pWnd->m_dwIdleTicks = 0;
      }
      return 0;
    case WM_TOUCHWND_ABORT:
      if (pWnd) {
        pWnd->m_nResult = TOUCHWND_ABORTED;
        pWnd->PostCloseWithRetry();
      }
      return 0;
    case WM_DEVICECHANGE:
      return pWnd ? pWnd->OnDeviceChange(wParam, lParam) : 0;
    case WM_CLOSE:
      return OnClose(hWnd);
    default:
      break;
  }
  return ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

// ---- CCalibrateWnd ----

CCalibrateWnd::CCalibrateWnd(CHidTouch* pDevice, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult)
    : CTouchWnd(pDevice, hOwner, pContext, pfnResult), m_nPointX{}, m_nPointY{}, m_Block{} {}

BOOL CCalibrateWnd::Create() { return CreateTouchWindow("HidTouchCalibrate"); }

CTouchWnd::CTargetGeometry CCalibrateWnd::CurrentTarget() const {
  // The index reaches 4 after the last point, so it is clamped to keep the table accesses in
  // range.
  const int i = std::clamp(m_nPointIndex, 0, 3);
  static const int kRight[4] = {1, 0, 0, 1};
  static const int kAbove[4] = {1, 1, 0, 0};
  return {kCalTargets[i][0], kCalTargets[i][1], kRight[i], kAbove[i]};
}

// Stores the point under its touch order and moves on to the next target. After the fourth, the
// corners go into the block and the close is posted; the device is written later, in
// CloseAndWrite.
void CCalibrateWnd::OnPointTaken(LONG x, LONG y, DWORD) {
  m_nPointX[m_nPointIndex] = x;
  m_nPointY[m_nPointIndex] = y;
  ++m_nPointIndex;
  if (m_nPointIndex < 4) {
    // The next target begins at the start of its blink cycle.
    m_Sampler.m_nBlinkCounter = 0;
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    return;
  }
  for (int i = 0; i < 4; ++i)
    m_Block.Cal[i] = LINZ_POINT{static_cast<SHORT>(m_nPointX[i]), static_cast<SHORT>(m_nPointY[i])};
  m_bDone = TRUE;
  m_nResult = TOUCHWND_DONE;
  if (!::PostMessageA(m_hWnd, WM_CLOSE, 0, 0)) ::PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
}

// Compares the neighbouring pairs 0-1, 1-2 and 2-3 of the corners as they stand in the block,
// which at close means after rotation.
BOOL CCalibrateWnd::CheckCalibrationPoints() const {
  for (int i = 0; i < 3; ++i)
    if (PointsTooClose(m_Block.Cal[i].x, m_Block.Cal[i].y, m_Block.Cal[i + 1].x, m_Block.Cal[i + 1].y,
                       m_MinPointDistance))
      return FALSE;
  return TRUE;
}

// Asks for the orientation again at close, so that a display turned while the window was open is
// taken into account. GetS3Orientation has precedence, then the current mode of the first monitor
// record. If neither answers, the value from window creation stays.
void CCalibrateWnd::TakeCloseOrientation() {
  INT nOrientation = m_nOrientation;
  if (touchwnd::GetS3Orientation(&nOrientation)) {
    m_nOrientation = nOrientation;
    return;
  }
  if (m_Monitors.GetSize() == 0) return;
  const auto* pFirst = static_cast<touchwnd::CMonitorRecord*>(m_Monitors[0]);
  DEVMODEA mode{};
  // 156 is the size of the full ANSI DEVMODE; EnumDisplaySettings expects it to be set before the
  // call.
  mode.dmSize = 156;
  if (::EnumDisplaySettingsA(pFirst->m_strDevice, ENUM_CURRENT_SETTINGS, &mode))
    m_nOrientation = static_cast<INT>(mode.dmDisplayOrientation);
}

// An unfinished window returns 0 and keeps its cancel or time-out result. Otherwise the corners
// are rotated, checked and written in that order, and the controller is restarted only after a
// successful write. A missing device or a failed write is reported as TOUCHWND_TIMEOUT.
WPARAM CCalibrateWnd::CloseAndWrite() {
  if (!m_bDone || m_nResult != TOUCHWND_DONE) return 0;
  if (!m_pDevice) {
    m_nResult = TOUCHWND_TIMEOUT;
    return 0;
  }
  TakeCloseOrientation();
  RotateCalibrationPoints(&m_Block, m_nOrientation);
  if (!CheckCalibrationPoints()) {
    m_nResult = TOUCHWND_TOO_CLOSE;
    return 0;
  }
  if (!m_pDevice->UpdateControllerParam(&m_Block)) {
    m_nResult = TOUCHWND_TIMEOUT;
    return 0;
  }
  m_pDevice->SoftRestartAndApplySetting();
  return 1;
}

// ---- CLinearizeWnd ----

CLinearizeWnd::CLinearizeWnd(CHidTouch* pDevice, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult)
    : CTouchWnd(pDevice, hOwner, pContext, pfnResult), m_nPointX{}, m_nPointY{}, m_Block{}, m_nCountFlag(0) {}

BOOL CLinearizeWnd::Create() {
  // The class name depends on the count flag, so the flag has to be set before Create is called.
  return CreateTouchWindow(m_nCountFlag ? "HidTouch9PtsLinearization" : "HidTouchLinearization");
}

void CLinearizeWnd::StopHook() {
  if (m_pDevice) m_pDevice->SetHidReportFormat(HID_CALED);
  CTouchWnd::StopHook();
}

int CLinearizeWnd::GridIndex(int pointIndex) const { return LinzGridIndex(pointIndex, m_nCountFlag); }

CTouchWnd::CTargetGeometry CLinearizeWnd::CurrentTarget() const {
  const LINZ_TARGET t = LinzGridTarget(GridIndex(m_nPointIndex));
  return {t.x, t.y, t.boxRight, t.boxAbove};
}

void CLinearizeWnd::OnPointTaken(LONG x, LONG y, DWORD dwStatus) {
  // Points are stored by grid position, not touch order, because that is how Linearize_Compute
  // receives them.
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
  // The shift comes from bits 1 and 2 of the status: a status of 4 gives (4 >> 1) & 3 = 2. The
  // result goes into m_Block, which CloseAndWrite sends to the device.
  Linearize_Compute(m_nPointX, m_nPointY, &m_Block, m_nCountFlag, s);
  PostCloseWithRetry();
}

BOOL CLinearizeWnd::CheckCorners() const {
  for (int i = 0; i < 3; ++i)
    if (PointsTooClose(m_Block.Cal[i].x, m_Block.Cal[i].y, m_Block.Cal[i + 1].x, m_Block.Cal[i + 1].y,
                       m_MinPointDistance))
      return FALSE;
  return TRUE;
}

WPARAM CLinearizeWnd::CloseAndWrite() {
  if (!m_bDone || m_nResult != TOUCHWND_DONE) return 0;
  if (!m_pDevice) {
    m_nResult = TOUCHWND_TIMEOUT;
    return 0;
  }
  INT nOrientation = m_nOrientation;
  // Here the orientation from window creation is kept when GetS3Orientation gives none; the
  // current display mode is not asked.
  if (touchwnd::GetS3Orientation(&nOrientation)) m_nOrientation = nOrientation;
  // Rotates only the four corners; the rest of the block stays as computed.
  RotateCalibrationPoints(&m_Block, m_nOrientation);
  if (!CheckCorners()) {
    m_nResult = TOUCHWND_TOO_CLOSE;
    return 0;
  }
  if (!m_pDevice->UpdateControllerParam(&m_Block)) {
    m_nResult = TOUCHWND_TIMEOUT;
    return 0;
  }
  m_pDevice->SoftRestartAndApplySetting();
  return 1;
}

// ---- launchers ----

int CHidTouch::DoCalibration(HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult) {
  // Returns as soon as the window is up: 1 means started, not calibrated. The outcome arrives
  // later through pfnResult or the owner's message. Once Create succeeds the window object deletes
  // itself on close; only a failed Create is cleaned up here.
  auto* pWnd = new CCalibrateWnd(this, hOwner, pContext, pfnResult);
  if (!pWnd->Create()) {
    delete pWnd;
    return 0;
  }
  pWnd->m_Block = m_LinzBlock;  // the window's corners go with the device's table
  m_hTouchWnd = pWnd->m_hWnd;
  pWnd->AttachWindow();
  pWnd->Start();
  return 1;
}

int CHidTouch::DoLinearization(HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult, BOOL b9Points) {
  auto* pWnd = new CLinearizeWnd(this, hOwner, pContext, pfnResult);
  pWnd->m_nCountFlag = b9Points ? 1 : 0;
  if (!pWnd->Create()) {
    delete pWnd;
    return 0;
  }
  // Starts from the device's current block, so that whatever the computation leaves untouched is
  // written back as it was.
  pWnd->m_Block = m_LinzBlock;
  m_hTouchWnd = pWnd->m_hWnd;
  pWnd->AttachWindow();
  pWnd->Start();
  return 1;
}

}  // namespace sorvane
