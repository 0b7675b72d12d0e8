// The calibrator's full-screen touch windows: the 4-point calibration window and the 9-point and
// 25-point linearization windows. Each opens on the monitor mapped to its controller, waits 960
// timer ticks for a touch, and ends by itself when its own controller is removed.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <windows.h>

#include <cstdint>

#include "calibrator/HidTouch.h"
#include "touchcore/art/TargetSampler.h"
#include "touchcore/wndcommon/MonitorMapping.h"

#define WM_TOUCHWND_START (WM_USER + 0x100)
#define WM_TOUCHWND_RESULT (WM_USER + 0x101)
#define WM_TOUCHWND_REPORT (WM_USER + 0x102)
#define WM_TOUCHWND_ABORT (WM_USER + 0x103)

#define TOUCHWND_CLOSED 0
#define TOUCHWND_DONE 1
#define TOUCHWND_TIMEOUT 3
#define TOUCHWND_CANCELLED 4
#define TOUCHWND_ABORTED 6
#define TOUCHWND_TOO_CLOSE 7

namespace sorvane {

struct TOUCHWND_RESULT {
  HWND hOwner;
  CHidTouch* pDevice;
  INT nKind;    // 0 calibration, 1 linearization
  INT nResult;  // result code
};

constexpr UINT TOUCHWND_TIMER_MS = 32;
constexpr DWORD TOUCHWND_TIMEOUT_TICKS = 960;  // 30.72 s without a report
constexpr DWORD TOUCHWND_SETTLING_REPORTS = 21;
constexpr DWORD TOUCHWND_SAMPLES = 35;
constexpr INT TOUCHWND_BLINK_PERIOD = 10;
constexpr INT TOUCHWND_MIN_POINT_DISTANCE = 102;

// 1 when two points lie within d of each other in both axes (bounds included).
BOOL PointsTooClose(LONG xi, LONG yi, LONG xj, LONG yj, LONG d);
// Reorders the four corner points of the block for a display orientation of 1, 2 or 3.
void RotateCalibrationPoints(LINZ_INFO* pBlock, INT nOrientation);

class CTouchWnd {
 public:
  CTouchWnd(CHidTouch* pDevice, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
  virtual ~CTouchWnd();
  CTouchWnd(const CTouchWnd&) = delete;
  CTouchWnd& operator=(const CTouchWnd&) = delete;

  // Raw reports, then the touch listener; without raw reports no listener (the window ends by
  // its time-out).
  virtual CTouchHook* StartHook();
  // Removes the listener.
  virtual void StopHook();
  virtual BOOL Start();
  virtual BOOL Create() = 0;
  virtual INT GetKind() = 0;

  void AttachWindow();
  LRESULT NotifyResult(WPARAM wParam);
  static CTouchWnd* FromWindow(HWND hWnd);
  // The window rectangle: the mapped monitor's, else the primary screen; sets the orientation.
  BOOL GetDisplayRect(INT* pX, INT* pY, INT* pWidth, INT* pHeight);
  // 1 when the removal broadcast names this window's own controller.
  BOOL IsOwnRemoval(LPARAM lParam) const;
  void UnregisterNotification();

  CHidTouch* m_pDevice;
  CTargetSampler<uint64_t> m_Sampler;
  DWORD m_dwIdleTicks;
  INT m_nBlinkPeriod;
  UINT_PTR m_nTimerId;
  INT m_nPointIndex;
  BOOL m_bDone;
  INT m_nResult;
  HANDLE m_hEvent;
  LPVOID m_pCallbackContext;
  TOUCHWNDRESULTPROC m_pfnResult;
  CTouchHook* m_pHook;
  CString m_strPrompt;
  CPtrArray m_Monitors;
  INT m_nMonitors;
  INT m_nOrientation;
  CPtrArray m_DigimonList;
  touchwnd::CMonitorRecord* m_pMappedMonitor;
  INT m_MinPointDistance;
  HWND m_hWnd;
  HWND m_hOwner;
  GUID m_InterfaceClass;
  HDEVNOTIFY m_hDevNotify;

 protected:
  struct CTargetGeometry {
    LONG x, y;  // 2048-unit target position
    int boxRight, boxAbove;
  };
  virtual int TargetCount() const = 0;
  virtual int Divisor() const = 0;
  virtual int ProgressCap() const = 0;
  virtual CTargetGeometry CurrentTarget() const = 0;
  virtual void OnPointTaken(LONG x, LONG y, DWORD dwStatus) = 0;
  // The close sequence's orientation, test and write; the wParam of the result.
  virtual WPARAM CloseAndWrite() = 0;
  // What a device arrival returns.
  virtual LRESULT OnArrival() const { return 0; }

  BOOL CreateTouchWindow(LPCSTR pszClass);
  BOOL RegisterNotification();
  static LRESULT CALLBACK TouchWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  LRESULT OnDeviceChange(WPARAM wParam, LPARAM lParam);
  void OnPenDown(DWORD x, DWORD y);
  void OnPenUp(DWORD dwStatus);
  void OnTimer(UINT_PTR nId);
  void OnPaint();
  static LRESULT OnClose(HWND hWnd);
  void PostCloseWithRetry();
  void DeviceToClient(LONG x, LONG y, LONG* pcx, LONG* pcy) const;
  static int TargetSize(const RECT& client);
  RECT TargetSquare(int size) const;
  RECT CountdownBox(int size) const;

  RECT m_rcLastBox;
};

class CCalibrateWnd : public CTouchWnd {
 public:
  CCalibrateWnd(CHidTouch* pDevice, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
  BOOL Create() override;
  INT GetKind() override { return 0; }
  // 1 when no two successive points (0-1, 1-2, 2-3) lie within the minimum distance.
  BOOL CheckCalibrationPoints() const;
  // The orientation at close: the display library's, else the first monitor's current one.
  void TakeCloseOrientation();

  LONG m_nPointX[4];
  LONG m_nPointY[4];
  LINZ_INFO m_Block;  // the corners measured here, with the device's table

 protected:
  int TargetCount() const override { return 4; }
  int Divisor() const override { return 2047; }
  int ProgressCap() const override { return 35; }
  CTargetGeometry CurrentTarget() const override;
  void OnPointTaken(LONG x, LONG y, DWORD dwStatus) override;
  WPARAM CloseAndWrite() override;
  LRESULT OnArrival() const override { return TRUE; }
};

class CLinearizeWnd : public CTouchWnd {
 public:
  CLinearizeWnd(CHidTouch* pDevice, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
  BOOL Create() override;
  INT GetKind() override { return 1; }
  // Calibrated reports again, then the listener goes.
  void StopHook() override;
  // 1 when no two successive corner points of the block lie within the minimum distance.
  BOOL CheckCorners() const;

  LONG m_nPointX[25];
  LONG m_nPointY[25];
  LINZ_INFO m_Block;
  INT m_nCountFlag;  // 1: 9 points, 0: 25 points

 protected:
  int TargetCount() const override { return LinzTargetCount(m_nCountFlag); }
  int Divisor() const override { return 2048; }
  int ProgressCap() const override { return 50; }
  CTargetGeometry CurrentTarget() const override;
  void OnPointTaken(LONG x, LONG y, DWORD dwStatus) override;
  WPARAM CloseAndWrite() override;
  int GridIndex(int pointIndex) const;
};

}  // namespace sorvane
