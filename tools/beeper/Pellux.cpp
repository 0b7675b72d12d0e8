/*
 * Watches a fixed table of HID touch controllers and runs one thread per controller found, which
 * waits for the controller's beep event, reads the tone through the touch library and queues it
 * for a single player thread. The application loads the library and starts the player before it
 * creates the frame, because creating the frame already enumerates devices and hands both to them.
 * Device changes come back as a posted message that throws the device list away and builds it
 * again, and a change of console session switches the beep registrations off and on. Threads share
 * ownership of their state, so the library and the tone channel outlive the objects that started
 * them. Shutdown goes in reverse: frame and devices first, then the player, then the library.
 */
#include "tools/beeper/Pellux.h"

#include <dbt.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "calibrator/TextFile.h"
#include "platform/win32/Process.h"
#include "utility/ini/IniFile.h"

namespace {

// Waits for a thread that is ending (it has nothing left but bounded library calls).
constexpr DWORD kThreadEndWaitMs = 30000;

// F is deduced from the member passed in, so the cast takes the type of that function pointer. An
// ordinal that is not exported leaves the pointer null, which Load checks at its end.
template <typename F>
void Resolve(HMODULE hModule, WORD wOrdinal, F& pfn) {
  pfn = reinterpret_cast<F>(::GetProcAddress(hModule, MAKEINTRESOURCEA(wOrdinal)));
}

// Keeps the low 16 bits of the handle value, so 0x0001023C becomes 0x023C. Registering and
// deregistering must start from the same handle to give the same key.
DWORD EventKey(HANDLE hEvent) { return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(hEvent) & 0xFFFF); }

// Posts once more after 10 ms if the first post fails, and reports failure only when both do.
BOOL PostWithRetry(HWND hWnd, UINT uMsg) {
  if (::PostMessageA(hWnd, uMsg, 0, 0)) return TRUE;
  ::Sleep(10);
  return ::PostMessageA(hWnd, uMsg, 0, 0);
}

// The running frame of this machine, for inspection; guarded by its own lock.
std::mutex g_frameLock;
CMainFrame* g_pFrame = nullptr;

}  // namespace

// ---- the library ----

CQuillonExports::~CQuillonExports() {
  // Beep threads hold a share of this object through their state, so the library is not unloaded
  // while one of them can still call into it.
  if (m_hModule) ::FreeLibrary(m_hModule);
}

// Succeeds only if all ten functions resolve, so callers need not test single pointers. After a
// failure the module stays loaded until the destructor runs.
BOOL CQuillonExports::Load() {
  m_hModule = ::LoadLibraryA(QUILLON_MODULE_NAME);
  if (!m_hModule) return FALSE;
  Resolve(m_hModule, 3, OpenDevice);
  Resolve(m_hModule, 4, CloseDevice);
  Resolve(m_hModule, 20, GetBeepFreq);
  Resolve(m_hModule, 22, GetBeepDuration);
  Resolve(m_hModule, 82, RegisterNotify);
  Resolve(m_hModule, 96, EnumHidDevices);
  Resolve(m_hModule, 174, SetBeepRefEvent);
  Resolve(m_hModule, 175, SetBeepDeRefEvent);
  Resolve(m_hModule, 176, SetRemoveRefEvent);
  Resolve(m_hModule, 177, SetRemoveDeRefEvent);
  return OpenDevice && CloseDevice && GetBeepFreq && GetBeepDuration && RegisterNotify && EnumHidDevices &&
         SetBeepRefEvent && SetBeepDeRefEvent && SetRemoveRefEvent && SetRemoveDeRefEvent;
}

// ---- one controller ----

CBeepThreadState::CBeepThreadState() {
  // Both events are auto-reset and start unsignalled, so one signal wakes the thread once. A
  // failed creation is not reported here; MyBeepThread checks both handles and ends if one is
  // null.
  m_hSwitchUserEvent = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  m_hStopEvent = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

CBeepThreadState::~CBeepThreadState() {
  if (m_hStopEvent) ::CloseHandle(m_hStopEvent);
  if (m_hSwitchUserEvent) ::CloseHandle(m_hSwitchUserEvent);
}

CPointerDevice::CPointerDevice(const TOUCH_DEVICE_DESC& desc, DWORD dwKind, const std::string& strName,
                               std::shared_ptr<CQuillonExports> pApi, std::shared_ptr<CToneChannel> pTones)
    : m_pState(std::make_shared<CBeepThreadState>()), m_dwKind(dwKind), m_strName(strName) {
  m_pState->m_desc = desc;
  m_pState->m_pApi = std::move(pApi);
  m_pState->m_pTones = std::move(pTones);
}

// Blocks the caller for up to 30 seconds while the thread deregisters and closes the device. If
// the wait runs out, the thread still has its own share of the state, so the events it waits on
// stay open.
CPointerDevice::~CPointerDevice() {
  if (m_pState->m_hStopEvent) ::SetEvent(m_pState->m_hStopEvent);
  if (m_hBeepThread) {
    if (::WaitForSingleObject(m_hBeepThread, kThreadEndWaitMs) != WAIT_OBJECT_0)
      ::OutputDebugStringA("Pellux: a beep thread did not end in time.\n");
    ::CloseHandle(m_hBeepThread);
  }
}

BOOL CPointerDevice::StartBeepThread() {
  // The thread gets its own shared pointer on the heap and takes ownership of it. If no thread was
  // created nobody else will free it, so it is deleted here.
  auto* param = new std::shared_ptr<CBeepThreadState>(m_pState);
  m_hBeepThread = ::CreateThread(nullptr, 0, MyBeepThread, param, 0, &m_dwBeepThreadId);
  if (!m_hBeepThread) {
    delete param;
    return FALSE;
  }
  return TRUE;
}

void CPointerDevice::SetActive(BOOL bActive) {
  // The flag is stored before the event is set, so the woken thread reads the new value. Two quick
  // changes may merge into one wake-up, which does no harm because the thread compares the latest
  // flag with its own registration state.
  m_pState->m_lActive = bActive ? 1 : 0;
  if (m_pState->m_hSwitchUserEvent) ::SetEvent(m_pState->m_hSwitchUserEvent);
}

BOOL CPointerDevice::IsBeepThreadRunning() const {
  // A zero wait only polls: a time-out means the thread has not ended. A thread that could not
  // open its device has returned and counts as not running.
  return m_hBeepThread && ::WaitForSingleObject(m_hBeepThread, 0) == WAIT_TIMEOUT;
}

DWORD WINAPI MyBeepThread(LPVOID pParam) {
  // Frees the heap copy on every return path. The references below stay valid for as long as this
  // holder lives.
  std::unique_ptr<std::shared_ptr<CBeepThreadState>> holder(static_cast<std::shared_ptr<CBeepThreadState>*>(pParam));
  CBeepThreadState& st = **holder;
  // Dereferenced without a test because EnumerateDevices adds no device when the library is not
  // loaded.
  CQuillonExports& api = *st.m_pApi;
  const HTOUCHDEV hDev = reinterpret_cast<HTOUCHDEV>(static_cast<ULONG_PTR>(api.OpenDevice(st.m_desc)));
  if (!hDev) return 0;
  HANDLE hBeep = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE hRemove = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  auto closeAll = [&] {
    if (hBeep) ::CloseHandle(hBeep);
    if (hRemove) ::CloseHandle(hRemove);
    api.CloseDevice(hDev);
  };
  if (!hBeep || !hRemove || !st.m_hStopEvent || !st.m_hSwitchUserEvent) {
    closeAll();
    return 0;
  }
  if (!api.SetBeepRefEvent(hDev, EventKey(hBeep))) {
    closeAll();
    return 0;
  }
  // The beep registration already stands at this point, so a failure here must undo it before the
  // event handle is closed.
  if (!api.SetRemoveRefEvent(hDev, EventKey(hRemove))) {
    api.SetBeepDeRefEvent(hDev, EventKey(hBeep));
    closeAll();
    return 0;
  }
  BOOL bRegistered = TRUE;
  st.m_lRegistered = 1;
  WORD wFrequency = 0, wDuration = 0;
  // When several events are signalled the wait returns the lowest index, so a stop request comes
  // before beeps still pending. The index tests below depend on this order.
  const HANDLE waits[4] = {st.m_hStopEvent, hBeep, st.m_hSwitchUserEvent, hRemove};
  for (;;) {
    const DWORD result = ::WaitForMultipleObjects(4, waits, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0 + 1) {
      if (st.m_pTones) {
        // GetBeepInfo: the frequency, then the duration; a failed read keeps the last values.
        if (api.GetBeepFreq(hDev, &wFrequency)) api.GetBeepDuration(hDev, &wDuration);
        // Push takes the duration first, the reverse of the order in which the two are read. Both
        // start at 0, so a first read that fails queues zeros.
        st.m_pTones->m_queue.Push(wDuration, wFrequency);
      }
      continue;
    }
    if (result == WAIT_OBJECT_0 + 2) {
      // The library is called only when the wanted state differs from the present one. Active
      // while registered, or inactive while not, falls through both branches without a call.
      if (st.m_lActive.load() && !bRegistered) {
        bRegistered = api.SetBeepRefEvent(hDev, EventKey(hBeep)) ? TRUE : FALSE;
      } else if (!st.m_lActive.load() && bRegistered) {
        bRegistered = FALSE;
        // A failed deregistration puts the flag back to TRUE, so the next switch to inactive tries
        // again.
        if (!api.SetBeepDeRefEvent(hDev, EventKey(hBeep))) bRegistered = TRUE;
      }
      st.m_lRegistered = bRegistered ? 1 : 0;
      continue;
    }
    break;  // stopped, removed, or the wait failed
  }
  st.m_lRegistered = 0;
  api.SetBeepDeRefEvent(hDev, EventKey(hBeep));
  api.SetRemoveDeRefEvent(hDev, EventKey(hRemove));
  closeAll();
  return 0;
}

// ---- the frame ----

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
  ON_WM_CREATE()
  ON_WM_DEVICECHANGE()
  ON_WM_TIMER()
  ON_MESSAGE(WM_PNP_NOTIFY, OnRefreshDevices)
  ON_MESSAGE(WM_QUERYENDSESSION, OnQueryEndSession)
  ON_MESSAGE(WM_PELLUX_FORCE_CLOSE, OnForceClose)
END_MESSAGE_MAP()

CMainFrame::CMainFrame() { ::InitializeCriticalSection(&m_lock); }

CMainFrame::~CMainFrame() {
  {
    // Withdraws the frame from inspection before anything is torn down. InspectPelluxFrame holds
    // the same lock during its callback, so this waits for a running inspection to finish.
    std::lock_guard<std::mutex> guard(g_frameLock);
    if (g_pFrame == this) g_pFrame = nullptr;
  }
  WritePelluxValue(PELLUX_HANDLE_VALUE, 0);
  // Must come before the critical section is deleted, because ReleaseDevices enters it.
  ReleaseDevices();
  if (m_dwDevNotify) ::UnregisterDeviceNotification(reinterpret_cast<HDEVNOTIFY>(static_cast<ULONG_PTR>(m_dwDevNotify)));
  if (m_hPelluxWnd && ::IsWindow(m_hPelluxWnd)) ::DestroyWindow(m_hPelluxWnd);
  ::DeleteCriticalSection(&m_lock);
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpCreateStruct) {
  if (CFrameWnd::OnCreate(lpCreateStruct) == -1) return -1;
  m_pApp = PelluxApp();
  WritePelluxValue(PELLUX_HANDLE_VALUE, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(m_hWnd)));
  RegisterPelluxWindowClass();
  CreatePelluxWindow();
  // Registered before the enumeration, so a device that arrives in between still causes a refresh.
  // The frame is published for inspection last, once its devices and timer are set up.
  RegisterDeviceNotify();
  EnumerateDevices();
  m_dwSessionId = ::WTSGetActiveConsoleSessionId();
  SetTimer(PELLUX_SESSION_TIMER, PELLUX_SESSION_TIMER_MS, nullptr);
  std::lock_guard<std::mutex> guard(g_frameLock);
  g_pFrame = this;
  return 0;
}

void CMainFrame::CreatePelluxWindow() {
  // Needs the frame's window as owner and creates the hidden window at most once. Its class name
  // is what a second instance searches for in InitInstance.
  if (!m_hWnd || m_hPelluxWnd) return;
  m_hPelluxWnd = ::CreateWindowExA(0, PELLUX_WINDOW_CLASS, "", WS_POPUP, 0, 0, 1, 1, m_hWnd, nullptr,
                                   AfxGetInstanceHandle(), nullptr);
  if (!m_hPelluxWnd) return;
  ::SetWindowPos(m_hPelluxWnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ::ShowWindow(m_hPelluxWnd, SW_HIDE);
}

void CMainFrame::RegisterDeviceNotify() {
  if (m_dwDevNotify) return;
  CPelluxApp* app = PelluxApp();
  if (!app || !app->m_pApi) return;
  // The library receives the address of m_guid, the value OnDeviceChange compares arrivals with.
  m_dwDevNotify = app->m_pApi->RegisterNotify(m_hWnd, &m_guid);
}

namespace {

struct CWatchedRow {
  USHORT wVendorId;
  USHORT wProductId;
  DWORD dwKind;
  LPCSTR pszName;  // null: the collection's product text
};

// Rows are enumerated in this order, so if two match the same path, the kind and name of the
// earlier one are kept.
const CWatchedRow kWatchedRows[] = {
    {0x6B2D, 0x5804, POINTER_SERIAL, nullptr},
    {0x6B2D, 0x7200, POINTER_SERIAL, nullptr},
    {0x6B2D, 0x4800, POINTER_SERIAL, nullptr},
    {0x6B2D, 0x5805, POINTER_PS2, "PS/2 Touchscreen Digitizer"},
    {0x6B2D, 0x4500, POINTER_USB_DIGITIZER, "USB Touchscreen Digitizer"},
    {0x3F7A, 0xC000, POINTER_USB_DIGITIZER, "USB Touchscreen Digitizer"},
    {0x3F7A, 0xC001, POINTER_SERIAL, nullptr},
};

struct CEnumContext {
  CMainFrame* pFrame;
  const CWatchedRow* pRow;
};

}  // namespace

void WINAPI CMainFrame::OnFoundDevice(LPVOID pContext, LPCSTR pszPath, LPCSTR pszProduct, INT nIn, INT nOut) {
  // The context lives on the stack of EnumerateDevices, so it is valid only while that row's
  // enumeration call runs.
  auto* context = static_cast<CEnumContext*>(pContext);
  if (!context || !pszPath) return;
  context->pFrame->AddFound(pszPath, pszProduct, nIn, nOut, context->pRow->dwKind, context->pRow->pszName);
}

void CMainFrame::AddFound(LPCSTR pszPath, LPCSTR pszProduct, INT nIn, INT nOut, DWORD dwKind, LPCSTR pszName) {
  // A collection must have both input and output reports to be watched.
  if (nIn == 0 || nOut == 0) return;
  std::string lower(pszPath);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The path is lowered first so that the search ignores case. The test applies to the USB
  // digitizer kind alone; the same text in another kind's path does not exclude it.
  if (dwKind == POINTER_USB_DIGITIZER && lower.find("ryx5000") != std::string::npos) return;
  // A collection that two rows match is watched once.
  for (CPointerDevice* device : m_devices)
    if (strcasecmp(device->Desc().szDevicePath, pszPath) == 0) return;
  TOUCH_DEVICE_DESC desc{};
  std::snprintf(desc.szDevicePath, sizeof desc.szDevicePath, "%s", pszPath);
  desc.nInputLength = nIn;
  desc.nOutputLength = nOut;
  CPelluxApp* app = PelluxApp();
  m_devices.push_back(new CPointerDevice(desc, dwKind, pszName ? pszName : (pszProduct ? pszProduct : ""),
                                         app ? app->m_pApi : nullptr, app ? app->m_pTones : nullptr));
}

void CMainFrame::EnumerateDevices() {
  // The old threads are stopped first, so in the normal case their device handles are closed
  // before new threads open the same paths.
  ReleaseDevices();
  CPelluxApp* app = PelluxApp();
  if (!app || !app->m_pApi) return;
  ::EnterCriticalSection(&m_lock);
  for (const CWatchedRow& row : kWatchedRows) {
    CEnumContext context{this, &row};
    app->m_pApi->EnumHidDevices(&context, row.wVendorId, row.wProductId, &CMainFrame::OnFoundDevice);
  }
  // Threads start only after all rows have been enumerated, when the list is complete.
  for (CPointerDevice* device : m_devices) device->StartBeepThread();
  ::LeaveCriticalSection(&m_lock);
}

void CMainFrame::ReleaseDevices() {
  ::EnterCriticalSection(&m_lock);
  // Each delete may wait for its thread while m_lock is held. MyBeepThread never takes this lock,
  // so the wait cannot deadlock on it.
  for (CPointerDevice* device : m_devices) delete device;
  m_devices.clear();
  ::LeaveCriticalSection(&m_lock);
}

void CMainFrame::SetDevicesActive(BOOL bActive) {
  ::EnterCriticalSection(&m_lock);
  for (CPointerDevice* device : m_devices) device->SetActive(bActive);
  ::LeaveCriticalSection(&m_lock);
}

const BeepSetting* CMainFrame::BeepSettings() const { return m_pApp ? &m_pApp->m_beepSetting : nullptr; }

std::vector<CMainFrame::CDeviceView> CMainFrame::Devices() {
  std::vector<CDeviceView> views;
  ::EnterCriticalSection(&m_lock);
  for (CPointerDevice* device : m_devices)
    views.push_back({device->Name(), device->Desc().szDevicePath, device->Kind(), device->IsBeepThreadRunning(),
                     device->IsBeepRegistered()});
  ::LeaveCriticalSection(&m_lock);
  return views;
}

BOOL CMainFrame::OnDeviceChange(UINT nEventType, DWORD_PTR dwData) {
  if (nEventType == DBT_DEVICEARRIVAL) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(dwData);
    // The device type is checked before the cast, since only an interface broadcast has the class
    // GUID field. Arrivals of another class are ignored, while every completed removal triggers a
    // refresh.
    if (header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
        std::memcmp(&reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header)->dbcc_classguid, &m_guid,
                    sizeof m_guid) == 0)
      PostWithRetry(m_hWnd, WM_PNP_NOTIFY);
  } else if (nEventType == DBT_DEVICEREMOVECOMPLETE) {
    ::Sleep(10);
    // Posted rather than called, so the slow rebuild, which waits for threads, runs after this
    // notification has returned.
    PostWithRetry(m_hWnd, WM_PNP_NOTIFY);
  }
  return TRUE;
}

LRESULT CMainFrame::OnRefreshDevices(WPARAM, LPARAM) {
  CPelluxApp* app = PelluxApp();
  if (app && app->m_bEnding.load()) return 0;
  EnumerateDevices();
  return 1;
}

LRESULT CMainFrame::OnQueryEndSession(WPARAM, LPARAM) {
  // Set before the devices are released, so a refresh already in the queue finds the flag and does
  // not open them again.
  if (CPelluxApp* app = PelluxApp()) app->m_bEnding = TRUE;
  ReleaseDevices();
  return TRUE;
}

void CMainFrame::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == PELLUX_SESSION_TIMER) OnSessionTimer();
}

void CMainFrame::OnSessionTimer() {
  const DWORD session = ::WTSGetActiveConsoleSessionId();
  // With start session 1, a move to session 2 deregisters the beeps, a further move to 3 changes
  // nothing, and the return to 1 registers them again.
  if (!m_bAway && session != m_dwSessionId) {
    m_bAway = TRUE;
    SetDevicesActive(FALSE);
  } else if (m_bAway && session == m_dwSessionId) {
    m_bAway = FALSE;
    SetDevicesActive(TRUE);
  }
}

LRESULT CMainFrame::OnForceClose(WPARAM, LPARAM) {
  // Destroying the hidden window posts a quit message, but WM_QUIT is delivered only once the
  // posted queue is empty, so the WM_CLOSE below is still handled. The handle is cleared so the
  // destructor does not use it again.
  if (m_hPelluxWnd && ::IsWindow(m_hPelluxWnd)) ::DestroyWindow(m_hPelluxWnd);
  m_hPelluxWnd = nullptr;
  PostMessage(WM_CLOSE);
  return 0;
}

// ---- the hidden window and the registry ----

BOOL RegisterPelluxWindowClass() {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  // An existing registration counts as success, so repeated calls are harmless.
  if (::GetClassInfoExA(AfxGetInstanceHandle(), PELLUX_WINDOW_CLASS, &wc)) return TRUE;
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = PelluxWndProc;
  wc.hInstance = AfxGetInstanceHandle();
  wc.hIcon = ::LoadIconA(nullptr, IDI_APPLICATION);
  wc.hIconSm = ::LoadIconA(nullptr, IDI_APPLICATION);
  wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = PELLUX_WINDOW_CLASS;
  return ::RegisterClassExA(&wc) != 0;
}

LRESULT CALLBACK PelluxWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // The system gives every program that registers the same string the same number, which lets
  // other processes send these messages. The numbers are known only at run time, so they cannot be
  // case labels.
  const UINT forceClose = ::RegisterWindowMessageA("ForceCloseMessage");
  const UINT setBeep = ::RegisterWindowMessageA("SetBeepMonMessage");
  if (uMsg == forceClose) {
    CPelluxApp* app = PelluxApp();
    if (app && app->m_pMainWnd) {
      const HWND frame = app->m_pMainWnd->GetSafeHwnd();
      PostWithRetry(frame, WM_PELLUX_FORCE_CLOSE);
      ::PostMessageA(frame, WM_CLOSE, 0, 0);
    }
    return ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
  }
  if (uMsg == setBeep) {
    if (CPelluxApp* app = PelluxApp()) {
      // The frequency is in the high word and the duration in the low word: 0x03E800C8 means 1000
      // and 200. Only the settings in memory change; the registry is not written.
      app->m_beepSetting.dwFrequency = HIWORD(lParam);
      app->m_beepSetting.dwDuration = LOWORD(lParam);
      app->m_beepSetting.dwMode = static_cast<DWORD>(wParam);
    }
    return ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
  }
  if (uMsg == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

BOOL WritePelluxValue(LPCSTR pszName, DWORD dwValue) {
  HKEY hKey = nullptr;
  if (::RegCreateKeyExA(HKEY_CURRENT_USER, PELLUX_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr) !=
      ERROR_SUCCESS)
    return FALSE;
  const LSTATUS status =
      ::RegSetValueExA(hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof dwValue);
  ::RegCloseKey(hKey);
  return status == ERROR_SUCCESS;
}

BOOL IsPelluxRunning() {
  HKEY hKey = nullptr;
  if (::RegCreateKeyExA(HKEY_CURRENT_USER, PELLUX_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr) !=
      ERROR_SUCCESS)
    return FALSE;
  DWORD value = 0, type = 0, size = sizeof value;
  const LSTATUS status = ::RegQueryValueExA(hKey, PELLUX_HANDLE_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  ::RegCloseKey(hKey);
  // A zero value is what a normal exit leaves. A nonzero one may remain from a process that ended
  // abruptly, so the handle is also tested with IsWindow.
  if (status != ERROR_SUCCESS || type != REG_DWORD || value == 0) return FALSE;
  return ::IsWindow(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(value)));
}

// ---- the application ----

CPelluxApp* PelluxApp() { return dynamic_cast<CPelluxApp*>(AfxGetApp()); }

CPelluxApp::CPelluxApp() : CWinApp("Pellux") {}

BOOL CPelluxApp::InitInstance() {
  AfxEnableControlContainer();
  Enable3dControls();
  // Stays FALSE in a second instance, so its ExitInstance does not clear the handle value that
  // belongs to the running one.
  m_bOwner = FALSE;
  if (IsPelluxRunning() && ::FindWindowA(PELLUX_WINDOW_CLASS, nullptr)) return TRUE;  // no main window: ends
  m_bOwner = TRUE;
  m_pApi = std::make_shared<CQuillonExports>();
  if (!m_pApi->Load()) {
    ::OutputDebugStringA("Pellux: the touch API library cannot be loaded.\n");
    // The program goes on without the library: the frame then finds a null pointer and neither
    // registers for notifications nor enumerates.
    m_pApi.reset();
  }
  m_pTones = std::make_shared<CToneChannel>();
  // The tests run left to right, so the player thread is created only if the semaphore and stop
  // event exist. After any failure the channel is dropped and beep threads skip queuing.
  if (!m_pTones->m_queue.Semaphore() || !m_pTones->m_hStopEvent || !CreateWaveOutThread()) m_pTones.reset();
  // These values survive only if ReadBeepSettings cannot open the user's key; otherwise it
  // replaces all three.
  m_beepSetting.dwFrequency = 1000;
  m_beepSetting.dwDuration = 200;
  m_beepSetting.dwMode = 1;
  ReadBeepSettings();
  auto* frame = new CMainFrame;
  m_pMainWnd = frame;
  return frame->LoadFrame(128, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE);
}

BOOL CPelluxApp::CreateWaveOutThread() {
  auto* param = new std::shared_ptr<CToneChannel>(m_pTones);
  // Created suspended so that the handle and thread id are stored before the thread runs.
  m_hWaveOutThread = ::CreateThread(nullptr, 0, TonePlayerThread, param, CREATE_SUSPENDED, &m_dwWaveOutThreadId);
  if (!m_hWaveOutThread) {
    delete param;
    return FALSE;
  }
  ::ResumeThread(m_hWaveOutThread);
  return TRUE;
}

void CPelluxApp::ReadBeepSettings() {
  // Default_reg.ini in the install folder (HKLM), else in the current directory.
  std::string folder;
  HKEY hKey = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\TirokaTouchBeepMon", 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
    char path[MAX_PATH] = {};
    // One byte less than the buffer is offered, so the last byte stays zero and the path is
    // terminated even if the stored text is not.
    DWORD type = 0, size = sizeof path - 1;
    if (::RegQueryValueExA(hKey, "InstallPath", nullptr, &type, reinterpret_cast<BYTE*>(path), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
      folder = path;
    ::RegCloseKey(hKey);
  }
  std::string iniPath = folder.empty() ? "Default_reg.ini" : folder + (folder.back() == '\\' ? "" : "\\") + "Default_reg.ini";
  unsigned mode = 1, frequency = 737, duration = 44;
  {
    CIniFile ini(sorvane::OpenTextFile(iniPath.c_str()));
    ini.GetUInt("TirokaTouchDefault", "BeepMode", &mode, 1);
    ini.GetUInt("TirokaTouchDefault", "BeepFrequency", &frequency, 737);
    ini.GetUInt("TirokaTouchDefault", "BeepDuration", &duration, 44);
  }
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, PELLUX_KEY, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
    ::OutputDebugStringA("Get Beep info failed.\n");
    return;
  }
  // Accepts only a DWORD value, else takes the ini figure. If lDuration is absent and the ini says
  // 60, the result is 60; if both lack it, 44.
  auto read = [&](LPCSTR name, unsigned fallback) -> DWORD {
    DWORD value = 0, type = 0, size = sizeof value;
    if (::RegQueryValueExA(hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD)
      return value;
    return fallback;
  };
  m_beepSetting.dwFrequency = read("lFrequency", frequency);
  m_beepSetting.dwDuration = read("lDuration", duration);
  m_beepSetting.dwMode = read("ulMode", mode);
  ::RegCloseKey(hKey);
}

int CPelluxApp::ExitInstance() {
  if (m_bOwner) WritePelluxValue(PELLUX_HANDLE_VALUE, 0);
  // Destroying the frame stops the beep threads, so the tone queue loses its producers before the
  // player is told to stop.
  if (m_pMainWnd && m_pMainWnd->GetSafeHwnd()) m_pMainWnd->DestroyWindow();  // the frame deletes itself
  m_pMainWnd = nullptr;
  if (m_pTones) ::SetEvent(m_pTones->m_hStopEvent);
  if (m_hWaveOutThread) {
    // A tone in play is bounded (one second, and bounded waits on the device).
    if (::WaitForSingleObject(m_hWaveOutThread, kThreadEndWaitMs) != WAIT_OBJECT_0)
      ::OutputDebugStringA("Pellux: the tone-player thread did not end in time.\n");
    ::CloseHandle(m_hWaveOutThread);
    m_hWaveOutThread = nullptr;
  }
  m_pTones.reset();
  m_pApi.reset();
  return CWinApp::ExitInstance();
}

// ---- inspection, for the tests ----

bool InspectPelluxFrame(const std::function<void(CMainFrame&)>& inspect) {
  // Held for the whole callback so the frame cannot be destroyed meanwhile. The callback must not
  // destroy the frame itself, because its destructor takes this non-recursive lock.
  std::lock_guard<std::mutex> guard(g_frameLock);
  if (!g_pFrame) return false;
  inspect(*g_pFrame);
  return true;
}

int PelluxMain(int argc, char** argv) {
  CPelluxApp app;
  return AfxRunApp(argc, argv);
}

namespace {
// The constructor of the static object registers the entry point during static initialisation, so
// no explicit call is needed.
struct CPelluxRegistration {
  CPelluxRegistration() { platform::win32::RegisterProgram("Pellux.exe", &PelluxMain); }
} g_pelluxRegistration;
}  // namespace
