// The full-screen touch windows: a target at a time, raw touch reports sampled per target, a new
// calibration or linearization block written to the controller when all targets are taken.
#pragma once

#include <windows.h>

#include "touchcore/art/TargetArt.h"
#include "touchcore/art/TargetSampler.h"
#include "touchcore/HidTouch.h"

// Private messages of the touch windows.
#define WM_TOUCHWND_START (WM_USER + 0x100)
#define WM_TOUCHWND_RESULT (WM_USER + 0x101)
#define WM_TOUCHWND_REPORT (WM_USER + 0x102)
#define WM_TOUCHWND_ABORT (WM_USER + 0x103)

// Result codes.
#define TOUCHWND_CLOSED 0
#define TOUCHWND_DONE 1
#define TOUCHWND_TIMEOUT 3
#define TOUCHWND_CANCELLED 4
#define TOUCHWND_ABORTED 6

// What the owner (or the result callback) learns when a touch window closes.
struct TOUCHWND_RESULT {
  HWND hOwner;
  HTOUCHDEV hDevice;
  INT nKind;    // 0 calibration, 1 linearization
  INT nResult;  // result code
};


// Timing and sampling shared by every touch window.
constexpr UINT TOUCHWND_TIMER_MS = 32;
constexpr DWORD TOUCHWND_TIMEOUT_TICKS = 480;
constexpr DWORD TOUCHWND_SETTLING_REPORTS = 21;
constexpr DWORD TOUCHWND_SAMPLES = 35;
constexpr INT TOUCHWND_BLINK_PERIOD = 10;

// The module whose resources and window classes the touch windows use.
HINSTANCE TouchModule();

// One display monitor.
class CMonitorRecord {
 public:
  virtual ~CMonitorRecord() = default;
  RECT m_rcMonitor{};
  RECT m_rcWork{};
  DWORD m_dwFlags = 0;
  CString m_strDevice;
};

// The base of the touch windows. Window procedures find the object through GWL_USERDATA.
class CTouchWnd {
 public:
  CTouchWnd();
  virtual ~CTouchWnd();
  CTouchWnd(const CTouchWnd&) = delete;
  CTouchWnd& operator=(const CTouchWnd&) = delete;

  virtual CTouchHook* StartHook();
  virtual void StopHook();
  virtual BOOL Start();
  virtual BOOL Create();
  virtual INT GetKind();

  void AttachWindow();
  // The block the window fills and its close sequence writes.
  virtual LINZ_INFO* Block() = 0;
  // Index (into g_TargetSizes) of the target size for a client rectangle.
  static int TargetSize(const RECT& client);
  LRESULT NotifyResult(WPARAM wParam);
  static BOOL GetScreenRect(INT* pX, INT* pY, INT* pWidth, INT* pHeight);
  static CTouchWnd* FromWindow(HWND hWnd);

  void EnumMonitors();
  void ClearMonitorList();
  void GetDisplayOrientation();
  static void RotateCalibrationPoints(LINZ_INFO* pBlock, INT nOrientation);

  HTOUCHDEV m_hDevice;
  CTargetSampler<DWORD> m_Sampler;
  DWORD m_dwIdleTicks;
  INT m_nBlinkPeriod;
  UINT_PTR m_nTimerId;
  INT m_nPointIndex;
  BOOL m_bDone;
  INT m_nResult;
  LPVOID m_pCallbackContext;
  TOUCHWNDRESULTPROC m_pfnResult;
  CTouchHook* m_pHook;
  CPtrArray m_Monitors;
  INT m_nMonitors;
  INT m_nOrientation;
  INT m_nX, m_nY, m_nWidth, m_nHeight;
  HWND m_hWnd;
  HWND m_hOwner;

 protected:
  // What every window shares, with the window's own target count, divisor and progress cap.
  struct CTargetGeometry {
    LONG x;  // device coordinates of the current target
    LONG y;
    int boxRight;  // countdown box: 1 to the right of the target, 0 to the left
    int boxAbove;  // 1 above the target, 0 below
  };
  virtual int TargetCount() const = 0;
  virtual int Divisor() const = 0;
  virtual int ProgressCap() const = 0;
  virtual CTargetGeometry CurrentTarget() const = 0;
  // The current target's average is taken; the window stores it and moves on or finishes.
  virtual void OnPointTaken(LONG x, LONG y) = 0;
  virtual BOOL HandlesAbort() const { return FALSE; }
  // Removes only the listener (the calibration window) or also switches to calibrated reports.
  virtual BOOL StopHookSwitchesReports() const { return TRUE; }

  void ConstructCounters();
  BOOL CreateTouchWindow(LPCSTR pszClass, WNDPROC pfnProc, BOOL bTopmost);
  static LRESULT CALLBACK TouchWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  void OnPenDown(DWORD dwStatus, LONG x, LONG y);
  void OnPenUp();
  void OnTimer(UINT_PTR nId);
  void OnPaint();
  static LRESULT OnClose(HWND hWnd);
  void PostCloseWithRetry();
  void DeviceToClient(LONG x, LONG y, LONG* pcx, LONG* pcy) const;
  RECT TargetSquare(int size) const;
  RECT CountdownBox(int size) const;

  RECT m_rcLastBox;
};

// The 4-point calibration window, class "HidTouchCalibrate".
class CCalibrateWnd : public CTouchWnd {
 public:
  CCalibrateWnd(HTOUCHDEV hDevice, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
  BOOL Create() override;
  INT GetKind() override { return 0; }
  void StopHook() override;

  LONG m_nPointX[4];
  LONG m_nPointY[4];
  LINZ_INFO m_Block;

 protected:
  int TargetCount() const override { return 4; }
  int Divisor() const override { return 2047; }
  int ProgressCap() const override { return 35; }
  CTargetGeometry CurrentTarget() const override;
  void OnPointTaken(LONG x, LONG y) override;
  BOOL HandlesAbort() const override { return TRUE; }
  LINZ_INFO* Block() override { return &m_Block; }
  BOOL StopHookSwitchesReports() const override { return FALSE; }
  void CopyRawPoints();
};

// The 9-point ("HidTouch9PtsLinearization") and 25-point ("HidTouchLinearization")
// linearization window.
class CLinearizeWnd : public CTouchWnd {
 public:
  CLinearizeWnd(HTOUCHDEV hDevice, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
  BOOL Create() override;
  INT GetKind() override { return 1; }

  LONG m_nPointX[25];
  LONG m_nPointY[25];
  LINZ_INFO m_Block;
  INT m_nCountFlag;  // 1: 9 points, 0: 25 points

 protected:
  int TargetCount() const override { return LinzTargetCount(m_nCountFlag); }
  int Divisor() const override { return 2048; }
  int ProgressCap() const override { return 50; }
  CTargetGeometry CurrentTarget() const override;
  void OnPointTaken(LONG x, LONG y) override;
  LINZ_INFO* Block() override { return &m_Block; }
  int GridIndex(int pointIndex) const;
};

// Registers a touch window class (an existing class is fine).
BOOL RegisterTouchWndClass(HINSTANCE hInstance, LPCSTR pszClass, WNDPROC pfnProc);
