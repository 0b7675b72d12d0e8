// Pellux, the beep monitor: a resident program without visible windows that plays a tone through
// the sound card whenever a touch controller signals its beep event. One beep thread per
// controller waits on the controller's beep and removal events; one tone-player thread plays the
// queued tones. Only one instance runs; "ForceCloseMessage" ends it.
#pragma once

#include <afxwin.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/Quillon.h"
#include "tools/beeper/TonePlayer.h"

#define PELLUX_WINDOW_CLASS "PELLUXWINDOW"
#define PELLUX_KEY "Software\\TirokaTouchBeepMon"
#define PELLUX_HANDLE_VALUE "PelluxHandle"
#define WM_PELLUX_FORCE_CLOSE 0x83a
#define PELLUX_SESSION_TIMER 1
#define PELLUX_SESSION_TIMER_MS 2000

// The touch API library's exports the monitor uses, reached by ordinal.
struct CQuillonExports {
  CQuillonExports() = default;
  ~CQuillonExports();
  CQuillonExports(const CQuillonExports&) = delete;
  CQuillonExports& operator=(const CQuillonExports&) = delete;
  BOOL Load();

  HMODULE m_hModule = nullptr;
  decltype(&quillon::TirokaTouchOpenDevice) OpenDevice = nullptr;       // 3
  decltype(&quillon::TirokaTouchCloseDevice) CloseDevice = nullptr;     // 4
  decltype(&quillon::GetBeepFreq) GetBeepFreq = nullptr;                // 20
  decltype(&quillon::GetBeepDuration) GetBeepDuration = nullptr;        // 22
  decltype(&quillon::HIDRegisterDeviceNotify) RegisterNotify = nullptr;  // 82
  decltype(&quillon::EnumHidDevices) EnumHidDevices = nullptr;          // 96
  decltype(&quillon::SetBeepRefEvent) SetBeepRefEvent = nullptr;        // 174
  decltype(&quillon::SetBeepDeRefEvent) SetBeepDeRefEvent = nullptr;    // 175
  decltype(&quillon::SetRemoveRefEvent) SetRemoveRefEvent = nullptr;    // 176
  decltype(&quillon::SetRemoveDeRefEvent) SetRemoveDeRefEvent = nullptr;  // 177
};

// Stored by the application, never read by the tones (the controller's own values play). Atomic:
// the tests read it from another thread.
struct BeepSetting {
  std::atomic<DWORD> dwFrequency{1000};
  std::atomic<DWORD> dwDuration{200};
  std::atomic<DWORD> dwMode{1};
};

enum EPointerKind { POINTER_USB_DIGITIZER = 1, POINTER_SERIAL = 2, POINTER_PS2 = 4 };

// What a controller's beep thread uses; shared with the thread, so it outlives a late thread.
struct CBeepThreadState {
  CBeepThreadState();
  ~CBeepThreadState();
  TOUCH_DEVICE_DESC m_desc{};
  std::atomic<LONG> m_lActive{1};  // beep events are registered only while set
  HANDLE m_hSwitchUserEvent = nullptr;  // auto reset
  HANDLE m_hStopEvent = nullptr;        // auto reset
  std::shared_ptr<CQuillonExports> m_pApi;
  std::shared_ptr<CToneChannel> m_pTones;  // null when there is no tone-player thread
  std::atomic<LONG> m_lRegistered{0};      // for the session tests: beep event registered now
};

class CPointerDevice : public CObject {
 public:
  CPointerDevice(const TOUCH_DEVICE_DESC& desc, DWORD dwKind, const std::string& strName,
                 std::shared_ptr<CQuillonExports> pApi, std::shared_ptr<CToneChannel> pTones);
  ~CPointerDevice() override;

  BOOL StartBeepThread();
  void SetActive(BOOL bActive);
  const TOUCH_DEVICE_DESC& Desc() const { return m_pState->m_desc; }
  const std::string& Name() const { return m_strName; }
  DWORD Kind() const { return m_dwKind; }
  BOOL IsBeepThreadRunning() const;
  BOOL IsBeepRegistered() const { return m_pState->m_lRegistered.load() != 0; }

  HANDLE m_hBeepThread = nullptr;
  DWORD m_dwBeepThreadId = 0;

 private:
  std::shared_ptr<CBeepThreadState> m_pState;
  DWORD m_dwKind;
  std::string m_strName;
};

DWORD WINAPI MyBeepThread(LPVOID pParam);

class CPelluxApp;

class CMainFrame : public CFrameWnd {
  DECLARE_DYNCREATE(CMainFrame)
 public:
  CMainFrame();
  ~CMainFrame() override;

  void EnumerateDevices();
  void ReleaseDevices();
  void SetDevicesActive(BOOL bActive);
  void OnSessionTimer();
  HWND HiddenWindow() const { return m_hPelluxWnd; }
  // A snapshot of the device list (for the tests): name, path, thread running, registered.
  struct CDeviceView {
    std::string strName;
    std::string strPath;
    DWORD dwKind;
    BOOL bThreadRunning;
    BOOL bRegistered;
  };
  std::vector<CDeviceView> Devices();
  BOOL IsAway() const { return m_bAway; }
  // The application's beep setting (for the tests); null before the frame was created.
  const BeepSetting* BeepSettings() const;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
  afx_msg BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData);
  afx_msg LRESULT OnRefreshDevices(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnQueryEndSession(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnForceClose(WPARAM wParam, LPARAM lParam);
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  DECLARE_MESSAGE_MAP()

 private:
  void RegisterDeviceNotify();
  void CreatePelluxWindow();
  void AddFound(LPCSTR pszPath, LPCSTR pszProduct, INT nIn, INT nOut, DWORD dwKind, LPCSTR pszName);
  static void WINAPI OnFoundDevice(LPVOID pContext, LPCSTR pszPath, LPCSTR pszProduct, INT nIn, INT nOut);

  std::vector<CPointerDevice*> m_devices;
  CRITICAL_SECTION m_lock;
  DWORD m_dwDevNotify = 0;
  GUID m_guid{};
  DWORD m_dwSessionId = 0;
  BOOL m_bAway = FALSE;
  HWND m_hPelluxWnd = nullptr;
  CPelluxApp* m_pApp = nullptr;
};

class CPelluxApp : public CWinApp {
 public:
  CPelluxApp();
  BOOL InitInstance() override;
  int ExitInstance() override;

  BOOL CreateWaveOutThread();
  void ReadBeepSettings();

  BOOL m_bOwner = FALSE;
  std::shared_ptr<CToneChannel> m_pTones;
  HANDLE m_hWaveOutThread = nullptr;
  DWORD m_dwWaveOutThreadId = 0;
  BeepSetting m_beepSetting;
  std::shared_ptr<CQuillonExports> m_pApi;
  std::atomic<BOOL> m_bEnding{FALSE};  // log-off or shut-down asked
};

CPelluxApp* PelluxApp();
BOOL IsPelluxRunning();
BOOL WritePelluxValue(LPCSTR pszName, DWORD dwValue);
BOOL RegisterPelluxWindowClass();
LRESULT CALLBACK PelluxWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Runs `inspect` on the running monitor's frame (under a lock that its destruction also takes);
// false when none runs. For the tests.
bool InspectPelluxFrame(const std::function<void(CMainFrame&)>& inspect);

// The program's entry as a process of the machine ("Pellux.exe").
int PelluxMain(int argc, char** argv);
