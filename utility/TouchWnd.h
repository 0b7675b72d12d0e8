// The utility's full-screen touch windows: the base with its monitor mapping (the display that
// the pen and touch settings assign to the controller), the 4-point calibration window and the
// 9-point and 25-point linearization windows. Reports arrive posted, the point packed in lParam.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <windows.h>

#include <cstdint>

#include "touchcore/art/TargetArt.h"
#include "touchcore/art/TargetSampler.h"
#include "touchcore/wndcommon/MonitorMapping.h"
#include "utility/HidTouch.h"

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

struct TOUCHWND_RESULT {
  HWND hOwner;
  CHidTouch* pDevice;
  INT nKind;    // 0 calibration, 1 linearization, 2 draw test
  INT nResult;  // result code
};

constexpr UINT TOUCHWND_TIMER_MS = 32;
constexpr DWORD TOUCHWND_TIMEOUT_TICKS = 480;
constexpr DWORD TOUCHWND_SETTLING_REPORTS = 21;
constexpr DWORD TOUCHWND_SAMPLES = 35;
constexpr INT TOUCHWND_BLINK_PERIOD = 10;
constexpr INT TOUCHWND_MIN_POINT_DISTANCE = 102;


// The monitor records and mapping entries, shared with the calibrator's windows.
using touchwnd::CMonitorRecord;
using touchwnd::CDigimonEntry;

class CTouchWnd {
 public:
  CTouchWnd(CHidTouch* pDevice, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
  virtual ~CTouchWnd();
  CTouchWnd(const CTouchWnd&) = delete;
  CTouchWnd& operator=(const CTouchWnd&) = delete;

  virtual CTouchHook* StartHook();
  virtual void StopHook();
  virtual BOOL Start();
  virtual BOOL Create() = 0;
  virtual INT GetKind() = 0;

  void AttachWindow();
  LRESULT NotifyResult(WPARAM wParam);
  static CTouchWnd* FromWindow(HWND hWnd);

  // Monitor mapping.
  BOOL GetDisplayRect(INT* pX, INT* pY, INT* pWidth, INT* pHeight);
  void EnumDisplays();
  void ReadDigimonEntries(HKEY hKey);
  BOOL FindMappedMonitor();
  static void RotateCalibrationPoints(LINZ_INFO* pBlock, INT nOrientation);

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
  CMonitorRecord* m_pMappedMonitor;
  INT m_MinPointDistance;
  HWND m_hWnd;
  HWND m_hOwner;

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
  // The close sequence's write; the wParam of the result.
  virtual WPARAM CloseAndWrite() = 0;
  virtual BOOL HandlesAbort() const { return FALSE; }

  BOOL CreateTouchWindow(LPCSTR pszClass, WNDPROC pfnProc = TouchWndProc);
  static LRESULT CALLBACK TouchWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  void OnPenDown(DWORD dwStatus, DWORD x, DWORD y);
  void OnPenUp(DWORD dwStatus);
  void OnTimer(UINT_PTR nId);
  void OnPaint();
  static LRESULT OnClose(HWND hWnd);
  void PostCloseWithRetry();
  void DeviceToClient(LONG x, LONG y, LONG* pcx, LONG* pcy) const;
  static int TargetSize(const RECT& client);
  RECT TargetSquare(int size) const;
  RECT CountdownBox(int size) const;
  // The orientation at close: the display library's, else the one found at creation.
  void TakeLibraryOrientation();

  RECT m_rcLastBox;
};

class CCalibrateWnd : public CTouchWnd {
 public:
  CCalibrateWnd(CHidTouch* pDevice, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
  BOOL Create() override;
  INT GetKind() override { return 0; }
  void StopHook() override;
  // 1 when no two of the four points lie within the minimum distance of each other.
  BOOL CheckCalibrationPoints() const;
  void CopyRawPoints();

  LONG m_nSumX;  // kept for the record layout; the sums are 64-bit in the base
  LONG m_nSumY;
  LONG m_nPointX[4];
  LONG m_nPointY[4];
  SHORT m_Result[8];  // x0 y0 .. x3 y3: lower left, lower right, upper right, upper left

 protected:
  int TargetCount() const override { return 4; }
  int Divisor() const override { return 2047; }
  int ProgressCap() const override { return 35; }
  CTargetGeometry CurrentTarget() const override;
  void OnPointTaken(LONG x, LONG y, DWORD dwStatus) override;
  WPARAM CloseAndWrite() override;
  BOOL HandlesAbort() const override { return TRUE; }
};

class CLinearizeWnd : public CTouchWnd {
 public:
  CLinearizeWnd(CHidTouch* pDevice, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult);
  BOOL Create() override;
  INT GetKind() override { return 1; }
  // 1 when no two successive corner points of the block lie within the minimum distance.
  BOOL CheckCorners() const;
  BOOL CheckCorners25Pts() const { return CheckCorners(); }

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

// The draw test: a full-screen freehand surface with Clear and Exit buttons, drawn from mouse
// input (the controller moves the cursor). One runs at a time: its drawing state is the class's.
class CDrawTestWnd : public CTouchWnd {
 public:
  CDrawTestWnd(CHidTouch* pDevice, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult)
      : CTouchWnd(pDevice, hOwner, pContext, pfnResult) {}
  BOOL Create() override;
  INT GetKind() override { return 2; }
  CTouchHook* StartHook() override { return nullptr; }
  void StopHook() override {}

  static BOOL s_bDrawing;
  static POINT s_ptLast;
  static RECT s_rcExit;
  static RECT s_rcClear;
  static CString s_strClear;
  static CString s_strExit;

 protected:
  int TargetCount() const override { return 0; }
  int Divisor() const override { return 2048; }
  int ProgressCap() const override { return 0; }
  CTargetGeometry CurrentTarget() const override { return {}; }
  void OnPointTaken(LONG, LONG, DWORD) override {}
  WPARAM CloseAndWrite() override { return 1; }
  static LRESULT CALLBACK DrawTestWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  static void Paint(HWND hWnd);
};

