// The library's application object, its two hidden windows, the callback lists, the raw-input
// handling and the notification exports.
#include "api/HidApiApp.h"

#include <dbt.h>
#include <hidsdi.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "api/ExportTable.h"
#include "api/QuillonInternal.h"
#include "platform/afx/LibraryApp.h"

// Turns Windows device-change and raw-input messages into calls of registered callbacks, and runs
// touch notification, calibration and selective-suspend requests for the exports at the end. Each
// process gets two hidden windows. Their window procedures decode a message and hand it to a
// callback list, which calls the records the current process registered. Windows, callbacks and
// half-delivered touch frames are all keyed by process id, so one process can detach without
// disturbing another. The application object must be initialised first, because that creates the
// lock the touch notification uses, and on exit the notification stops before windows, callbacks
// and lock go.
IMPLEMENT_DYNCREATE(CCallbackInfo, CObject)
IMPLEMENT_DYNCREATE(CWin7SSEnable, CObject)

CPnPCallbackList g_PnPCallbacks;
CMultiTouchCallbackList g_MultiTouchCallbacks;
CDeviceList g_RawInputDevices;

namespace {

constexpr char kPnPWindowClass[] = "TirokaTouchPnPNotifyWin";
constexpr char kRawInputWindowClass[] = "KYROGetRawInputWin";
constexpr UINT kMapMessage = 0x500;

CHidApiApp* g_pHidApiApp = nullptr;
// The windows this library made, per process (their HWNDs kept).
std::mutex g_WindowLock;
// Keyed by process id. g_WindowLock guards the maps, not the objects they point to: those are
// deleted by WM_DESTROY or by the caller of DestroyWindowOf.
std::map<DWORD, CPnPNotifyWnd*> g_PnPWnds;
std::map<DWORD, CRawInputWnd*> g_RawInputWnds;
std::atomic<BOOL> g_bDeviceRemoved{FALSE};
// Initialised in InitInstance and deleted in ExitInstance, so nothing may enter it outside that
// span. The same thread may enter it again, which BeginTPNotify needs: it holds the lock while
// AddNotifyEntry takes it once more.
CRITICAL_SECTION g_TPNotifyLock;
std::vector<TP_NOTIFY_ENTRY*> g_TPNotifyEntries;
DWORD g_dwTPNotifyProcess = 0;  // the process that began the running notification

template <typename W>
W* WindowOf(std::map<DWORD, W*>& windows, DWORD dwProcessId) {
  // The lock is released on return, so the pointer stays good only as long as the window is not
  // destroyed meanwhile.
  std::lock_guard<std::mutex> guard(g_WindowLock);
  auto it = windows.find(dwProcessId);
  return it == windows.end() ? nullptr : it->second;
}

template <typename W>
void SetWindowOf(std::map<DWORD, W*>& windows, DWORD dwProcessId, W* pWnd) {
  std::lock_guard<std::mutex> guard(g_WindowLock);
  windows[dwProcessId] = pWnd;
}

// Forgets a window object (its window is being destroyed); true when it was still known.
template <typename W>
bool ForgetWindow(std::map<DWORD, W*>& windows, W* pWnd) {
  std::lock_guard<std::mutex> guard(g_WindowLock);
  // Searches by object rather than by process id, since the window procedure knows its object but
  // not the key it was stored under.
  return std::erase_if(windows, [pWnd](const auto& entry) { return entry.second == pWnd; }) > 0;
}

void DestroyOwnWindow(HWND hWnd);

// Destroys a process's window. Its WM_DESTROY forgets and deletes the object; a window that went
// with its thread never saw it: then the object is taken here (and given back to be deleted).
template <typename W>
W* DestroyWindowOf(std::map<DWORD, W*>& windows, DWORD dwProcessId) {
  W* pWnd = WindowOf(windows, dwProcessId);
  if (!pWnd) return nullptr;
  // The handle is copied first because WM_DESTROY may delete pWnd during the next call. After that
  // call pWnd is only compared, and is not dereferenced unless the map still holds it.
  const HWND hWnd = pWnd->m_hWnd;
  DestroyOwnWindow(hWnd);
  // The window outlived the attempt, for instance because its thread did not answer in time. Its
  // user data still points to the object, so the map entry stays and nothing is handed back for
  // deletion.
  if (::IsWindow(hWnd)) return nullptr;
  std::lock_guard<std::mutex> guard(g_WindowLock);
  auto it = windows.find(dwProcessId);
  if (it == windows.end() || it->second != pWnd) return nullptr;  // WM_DESTROY deleted it
  windows.erase(it);
  return pWnd;
}

// Posting lets the WM_DEVICECHANGE handler return before any callback runs. A failed post is tried
// once more after 10 ms, then dropped. lParam becomes the callback's flag: 1 for arrival, 0 for
// removal.
void PostToSelf(HWND hWnd, WPARAM wParam, LPARAM lParam) {
  if (!::PostMessageA(hWnd, WM_PNP_NOTIFY, wParam, lParam)) {
    ::Sleep(10);
    ::PostMessageA(hWnd, WM_PNP_NOTIFY, wParam, lParam);
  }
}

LRESULT CALLBACK PnPWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  auto* pWnd = reinterpret_cast<CPnPNotifyWnd*>(::GetWindowLongPtrA(hWnd, GWLP_USERDATA));
  switch (uMsg) {
    case WM_DEVICECHANGE: {
      // Only a broadcast whose header says what it is, and is big enough for it, is read.
      const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
      // The fields before dbcc_name take 4 + 4 + 4 + 16 = 28 bytes, so a block of at least 28
      // bytes covers the class GUID compared below. The name itself is not read, so its length
      // does not matter.
      const bool isInterface = header && header->dbch_size >= offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) &&
                               header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE;
      if (wParam == DBT_DEVICEARRIVAL && isInterface && pWnd) {
        const auto* itf = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
        if (std::memcmp(&itf->dbcc_classguid, &pWnd->m_HidGuid, sizeof(GUID)) == 0) {
          PostToSelf(hWnd, 0, 1);
          g_bDeviceRemoved = FALSE;
        }
      } else if (wParam == DBT_DEVICEREMOVECOMPLETE && isInterface) {
        PostToSelf(hWnd, 0, 0);
        g_bDeviceRemoved = TRUE;
      }
      return 1;
    }
    case WM_PNP_NOTIFY:
      g_PnPCallbacks.Dispatch(static_cast<DWORD>(lParam));
      return 1;
    case kMapMessage:
      return 0;
    case WM_CLOSE:
      ::DestroyWindow(hWnd);
      return 0;
    case WM_DESTROY:
      // pWnd is null when the window is destroyed before its object was attached. Otherwise the
      // user data is cleared before the delete, so messages that still follow WM_DESTROY find null
      // instead of a freed object.
      if (pWnd) {
        ::SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
        if (pWnd->m_hDevNotify) ::UnregisterDeviceNotification(pWnd->m_hDevNotify);
        ForgetWindow(g_PnPWnds, pWnd);
        delete pWnd;
      }
      return 0;
    default:
      return ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
  }
}

LRESULT CALLBACK RawInputWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  auto* pWnd = reinterpret_cast<CRawInputWnd*>(::GetWindowLongPtrA(hWnd, GWLP_USERDATA));
  switch (uMsg) {
    case WM_INPUT:
      return RawInput_OnInput(reinterpret_cast<HRAWINPUT>(lParam));
    case WM_CLOSE:
      ::DestroyWindow(hWnd);
      // Half-delivered frames of this process cannot be continued once the window that received
      // them is gone.
      g_RawInputDevices.RemoveAll();
      return 0;
    case WM_DESTROY:
      if (pWnd) {
        ::SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
        ForgetWindow(g_RawInputWnds, pWnd);
        delete pWnd;
      }
      return 0;
    case kMapMessage:
      return 0;
    default:
      return ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
  }
}

HWND CreateHiddenWindow(LPCSTR pszClass, WNDPROC pfnProc) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = pfnProc;
  wc.hInstance = AfxGetInstanceHandle();
  wc.lpszClassName = pszClass;
  // The class is not unregistered when a window goes, so a later window in the same process finds
  // it already there. That counts as success.
  if (!::RegisterClassA(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  // Without WS_VISIBLE the window stays hidden. It has no parent and is not message-only, so it is
  // an ordinary top-level window.
  return ::CreateWindowExA(WS_EX_LEFT, pszClass, "", WS_POPUP, 0, 0, ::GetSystemMetrics(SM_CXSCREEN) / 10,
                           ::GetSystemMetrics(SM_CYSCREEN) / 10, nullptr, nullptr, AfxGetInstanceHandle(), nullptr);
}

// Destroys a window this library made: on its own thread directly, else through its thread.
void DestroyOwnWindow(HWND hWnd) {
  if (!hWnd || !::IsWindow(hWnd)) return;
  // DestroyWindow works only on the thread that created the window. From another thread WM_CLOSE
  // is sent instead, and its handler calls DestroyWindow there. The wait ends after 2 seconds, or
  // sooner if that thread hangs, so the caller must check whether the window is really gone.
  if (::GetWindowThreadProcessId(hWnd, nullptr) == ::GetCurrentThreadId()) {
    ::DestroyWindow(hWnd);
  } else {
    DWORD_PTR dwResult = 0;
    ::SendMessageTimeoutA(hWnd, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 2000, &dwResult);
  }
  ::Sleep(200);
}

// Low byte first, with the sign taken from bit 15: bytes 34 12 give 0x1234 = 4660, and FE FF give
// 0xFFFE = -2.
LONG Signed16(const BYTE* p) { return static_cast<SHORT>(p[0] | (p[1] << 8)); }

// ---- the touch-report notification of all controllers ----

void WINAPI AddNotifyEntry(LPVOID, LPCSTR pszPath, LPCSTR, INT nInputLength, INT nOutputLength) {
  auto* entry = new TP_NOTIFY_ENTRY{};
  std::memset(entry, 0, sizeof *entry);
  // At most MAX_DEVICE_PATH - 1 characters are copied into zeroed memory, so a longer path is cut
  // but still terminated.
  std::strncpy(entry->Desc.szDevicePath, pszPath, MAX_DEVICE_PATH - 1);
  entry->Desc.nInputLength = nInputLength;
  entry->Desc.nOutputLength = nOutputLength;
  ::EnterCriticalSection(&g_TPNotifyLock);
  g_TPNotifyEntries.push_back(entry);
  ::LeaveCriticalSection(&g_TPNotifyLock);
}

template <typename Register>
DWORD BeginTPNotify(Register reg) {
  // Begin and stop run under the one lock: a stop cannot see half-made entries.
  ::EnterCriticalSection(&g_TPNotifyLock);
  DWORD dwInstalled = 0;
  // One notification runs at a time. While entries exist, a further begin changes nothing and
  // returns 0; TirokaTouchStopTPNotify has to empty the list first.
  if (g_TPNotifyEntries.empty()) {
    g_dwTPNotifyProcess = ::GetCurrentProcessId();
    quillon::TirokaTouchEnumDevices(nullptr, AddNotifyEntry);
    for (TP_NOTIFY_ENTRY* entry : g_TPNotifyEntries) {
      entry->hDevice = reinterpret_cast<HTOUCHDEV>(static_cast<ULONG_PTR>(quillon::TirokaTouchOpenDevice(entry->Desc)));
      // A controller that cannot be opened keeps its entry with a null handle, which the stop
      // skips. The result is 1 as soon as one controller accepted a listener, even if others
      // failed.
      if (!entry->hDevice) continue;
      entry->dwListener = reg(entry->hDevice);
      if (entry->dwListener) dwInstalled = 1;
    }
  }
  ::LeaveCriticalSection(&g_TPNotifyLock);
  return dwInstalled;
}

// The controller of the multi-touch mode: the last one with 64-byte input and output reports.
void WINAPI PickMultiTouchController(LPVOID pContext, LPCSTR pszPath, LPCSTR, INT nIn, INT nOut) {
  if (nIn != 64 || nOut != 64) return;
  auto* desc = static_cast<TOUCH_DEVICE_DESC*>(pContext);
  std::memset(desc, 0, sizeof *desc);
  std::strncpy(desc->szDevicePath, pszPath, MAX_DEVICE_PATH - 1);
  desc->nInputLength = nIn;
  desc->nOutputLength = nOut;
}

HTOUCHDEV OpenMultiTouchController() {
  TOUCH_DEVICE_DESC desc{};
  quillon::TirokaTouchEnumDevices(&desc, PickMultiTouchController);
  // An empty path means that no controller matched, because the descriptor starts zeroed and the
  // enumeration callback fills it only on a match.
  if (!desc.szDevicePath[0]) return nullptr;
  return reinterpret_cast<HTOUCHDEV>(static_cast<ULONG_PTR>(quillon::TirokaTouchOpenDevice(desc)));
}

// The index is the mode callers use and the value is the report id written to the controller: mode
// 0 is id 4, mode 1 is 6, mode 2 is 1 and mode 3 is 2. The setter and the getter both depend on
// this order.
constexpr BYTE kModeReportIds[4] = {4, 6, 1, 2};

}  // namespace

// ---- records and lists ----

CCallbackInfo::CCallbackInfo()
    : m_dwReserved(0), m_pfnContact(nullptr), m_pfnPnP(nullptr), m_pfnPacket(nullptr), m_pUserData(0), m_dwKey(0) {}
// Delegating first sets all three callback pointers to null, and then one is filled in. The
// dispatch functions rely on this: they test the pointer of their own kind and pass over records
// of the other.
CCallbackInfo::CCallbackInfo(ULONG_PTR pUserData, MTCONTACTPROC pfnContact) : CCallbackInfo() {
  m_pfnContact = pfnContact;
  m_pUserData = pUserData;
}
CCallbackInfo::CCallbackInfo(ULONG_PTR pUserData, PNPNOTIFYPROC pfnPnP) : CCallbackInfo() {
  m_pfnPnP = pfnPnP;
  m_pUserData = pUserData;
}
CCallbackInfo::CCallbackInfo(ULONG_PTR pUserData, MTPACKETPROC pfnPacket) : CCallbackInfo() {
  m_pfnPacket = pfnPacket;
  m_pUserData = pUserData;
}
CCallbackInfo::~CCallbackInfo() = default;

namespace {
std::atomic<DWORD> g_dwNextCallbackKey{1};  // one key space for both lists
}  // namespace

DWORD CCallbackList::Add(const std::shared_ptr<CCallbackInfo>& record) {
  // 0 is what a refused registration returns, so it is skipped when the 32-bit counter wraps
  // round.
  DWORD dwKey = 0;
  while (dwKey == 0) dwKey = g_dwNextCallbackKey.fetch_add(1);
  record->m_dwKey = dwKey;
  record->m_dwProcessId = ::GetCurrentProcessId();
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Records.push_back(record);
  return dwKey;
}

template <typename P>
int CCallbackList::RemoveIf(P pred) {
  std::unique_lock<std::mutex> lock(m_Lock);
  // Erasing and marking happen under one lock. A dispatch that starts later does not find the
  // record, and one that already copied it sees m_bRemoved before its next call.
  const size_t removed = std::erase_if(m_Records, [&](const std::shared_ptr<CCallbackInfo>& r) {
    if (!pred(*r)) return false;
    r->m_bRemoved = true;
    return true;
  });
  if (removed == 0) return 0;
  // Dispatches that began before the removal may be about to call the record: wait until they
  // have ended, except on this thread (a callback removing itself or another).
  const unsigned long long nUpTo = m_nNextDispatch;
  const DWORD dwSelf = ::GetCurrentThreadId();
  // The wait releases m_Lock so that the running dispatches can finish. The caller must not hold
  // anything a callback needs in order to return, or both would wait for each other.
  m_DispatchEnded.wait(lock, [&] {
    for (const auto& [number, thread] : m_Dispatches)
      if (number < nUpTo && thread != dwSelf) return false;
    return true;
  });
  return static_cast<int>(removed);
}

int CCallbackList::Remove(DWORD dwKey) {
  // 0 is the result of a refused registration, so passing it back here removes nothing.
  if (dwKey == 0) return 0;
  return RemoveIf([dwKey](const CCallbackInfo& r) { return r.m_dwKey == dwKey; }) ? 1 : 0;
}

void CCallbackList::RemoveProcess(DWORD dwProcessId) {
  RemoveIf([dwProcessId](const CCallbackInfo& r) { return r.m_dwProcessId == dwProcessId; });
}

void CCallbackList::RemoveAll() {
  RemoveIf([](const CCallbackInfo&) { return true; });
}

size_t CCallbackList::Count() {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Records.size();
}

void CCallbackList::ForEach(const std::function<void(CCallbackInfo&)>& call) {
  const DWORD dwProcessId = ::GetCurrentProcessId();
  std::vector<std::shared_ptr<CCallbackInfo>> records;
  unsigned long long nDispatch = 0;
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    // The copied shared pointers keep each record alive even if a callback unregisters it. Copying
    // and entering the dispatch number happen under the same lock, so a removal either sees this
    // dispatch and waits for it, or took the record out before the copy.
    for (const auto& r : m_Records)
      if (r->m_dwProcessId == dwProcessId) records.push_back(r);
    nDispatch = m_nNextDispatch++;
    m_Dispatches[nDispatch] = ::GetCurrentThreadId();
  }
  for (const auto& r : records)
    if (!r->m_bRemoved) call(*r);
  // The number is erased only after the last callback has returned, since this is what lets a
  // waiting removal go on. Every waiter is woken because each waits for its own set of dispatches.
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Dispatches.erase(nDispatch);
  m_DispatchEnded.notify_all();
}

DWORD CPnPCallbackList::Add(ULONG_PTR pUserData, PNPNOTIFYPROC pfnCallback) {
  if (!pfnCallback) return 0;
  return CCallbackList::Add(std::make_shared<CCallbackInfo>(pUserData, pfnCallback));
}

void CPnPCallbackList::Dispatch(DWORD dwFlag) {
  ForEach([dwFlag](CCallbackInfo& r) {
    if (r.m_pfnPnP) r.m_pfnPnP(r.m_pUserData, dwFlag);
  });
}

DWORD CMultiTouchCallbackList::AddContactCallback(ULONG_PTR pUserData, MTCONTACTPROC pfnCallback) {
  if (!pfnCallback) return 0;
  return CCallbackList::Add(std::make_shared<CCallbackInfo>(pUserData, pfnCallback));
}

DWORD CMultiTouchCallbackList::AddPacketCallback(ULONG_PTR pUserData, MTPACKETPROC pfnCallback) {
  if (!pfnCallback) return 0;
  return CCallbackList::Add(std::make_shared<CCallbackInfo>(pUserData, pfnCallback));
}

void CMultiTouchCallbackList::Dispatch(MT_CONTACT_INFO* pInfo, DWORD dwContactId) {
  ForEach([&](CCallbackInfo& r) {
    if (r.m_pfnContact) r.m_pfnContact(r.m_pUserData, pInfo, dwContactId);
  });
}

// pReport must hold at least MT_PACKET_LENGTH bytes, as that many are copied for each packet
// callback. RawInput_OnInput checks the length before it builds the report.
void CMultiTouchCallbackList::DispatchPacket(BYTE* pReport) {
  ForEach([&](CCallbackInfo& r) {
    if (!r.m_pfnPacket) return;
    BYTE copy[MT_PACKET_LENGTH];  // each callback gets the report as delivered
    std::memcpy(copy, pReport, sizeof copy);
    r.m_pfnPacket(r.m_pUserData, copy);
  });
}

// 10 is the block size in which the list allocates its nodes, not a limit. The list stores bare
// pointers and does not delete what they point to, so the destructor and both removal methods
// delete the records themselves.
CDeviceList::CDeviceList() : m_List(10) { ::InitializeCriticalSection(&m_Lock); }
CDeviceList::~CDeviceList() {
  while (!m_List.IsEmpty()) delete static_cast<CRawInputDevice*>(m_List.RemoveHead());
  ::DeleteCriticalSection(&m_Lock);
}

// Takes m_Lock itself, but a caller that uses the record must already hold it, or another thread
// could delete the record in between. Entering twice on one thread is allowed.
CRawInputDevice* CDeviceList::Find(LPCSTR pszName) {
  CRawInputDevice* found = nullptr;
  const DWORD dwProcessId = ::GetCurrentProcessId();
  ::EnterCriticalSection(&m_Lock);
  for (POSITION pos = m_List.GetHeadPosition(); pos && !found;) {
    auto* p = static_cast<CRawInputDevice*>(m_List.GetNext(pos));
    if (p->m_dwProcessId == dwProcessId && ::strcasecmp(p->m_szName, pszName) == 0) found = p;
  }
  ::LeaveCriticalSection(&m_Lock);
  return found;
}

BOOL CDeviceList::Contains(LPCSTR pszName) { return Find(pszName) ? TRUE : FALSE; }

void CDeviceList::Remove(LPCSTR pszName) {
  const DWORD dwProcessId = ::GetCurrentProcessId();
  ::EnterCriticalSection(&m_Lock);
  for (POSITION pos = m_List.GetHeadPosition(); pos;) {
    // GetNext moves pos on before the node is removed, so the node's own position is kept for
    // RemoveAt.
    POSITION at = pos;
    auto* p = static_cast<CRawInputDevice*>(m_List.GetNext(pos));
    if (p->m_dwProcessId == dwProcessId && ::strcasecmp(p->m_szName, pszName) == 0) {
      m_List.RemoveAt(at);
      delete p;
      break;
    }
  }
  ::LeaveCriticalSection(&m_Lock);
}

void CDeviceList::RemoveAll() {
  const DWORD dwProcessId = ::GetCurrentProcessId();
  ::EnterCriticalSection(&m_Lock);
  for (POSITION pos = m_List.GetHeadPosition(); pos;) {
    POSITION at = pos;
    auto* p = static_cast<CRawInputDevice*>(m_List.GetNext(pos));
    if (p->m_dwProcessId != dwProcessId) continue;
    m_List.RemoveAt(at);
    delete p;
  }
  ::LeaveCriticalSection(&m_Lock);
}

// The list takes ownership of pDevice. It does not look for an existing record of the same name,
// so the caller calls Find first under the same lock.
void CDeviceList::Add(CRawInputDevice* pDevice) {
  pDevice->m_dwProcessId = ::GetCurrentProcessId();
  ::EnterCriticalSection(&m_Lock);
  m_List.AddTail(pDevice);
  ::LeaveCriticalSection(&m_Lock);
}

// ---- windows ----

// Each process that holds the library has its own windows: another process's window of the class
// delivers only to that process's callbacks.
BOOL CreatePnPNotifyWnd() {
  // A process that already has its window keeps it, so calling this again is harmless and does not
  // register for device notices twice.
  if (PnPNotifyWindow()) return TRUE;
  auto* pWnd = new CPnPNotifyWnd;
  HWND hWnd = CreateHiddenWindow(kPnPWindowClass, PnPWndProc);
  if (hWnd) {
    pWnd->m_hWnd = hWnd;
    ::HidD_GetHidGuid(&pWnd->m_HidGuid);
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = 32;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = pWnd->m_HidGuid;
    // A null result does not fail the creation. It only means there is nothing to unregister when
    // the window goes.
    pWnd->m_hDevNotify = ::RegisterDeviceNotificationA(hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ::ShowWindow(hWnd, SW_HIDE);
    ::SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pWnd));
    // The object enters the map only when its handle and user data are set, so a lookup does not
    // find it half made.
    SetWindowOf(g_PnPWnds, ::GetCurrentProcessId(), pWnd);
    ::OutputDebugStringA("HIDAPI: CreateMapWindow ok");
    return TRUE;
  }
  ::OutputDebugStringA("HIDAPI: CreateMapWindow false");
  delete pWnd;
  return FALSE;
}

BOOL CreateRawInputWnd() {
  if (RawInputWindow()) return TRUE;
  auto* pWnd = new CRawInputWnd;
  HWND hWnd = CreateHiddenWindow(kRawInputWindowClass, RawInputWndProc);
  if (hWnd) {
    // In HID usages, page 0x0D usage 0x04 is a touch screen, page 0x01 usage 0x02 is a mouse, and
    // page 0xFF00 is vendor-defined. RIDEV_INPUTSINK delivers input even while another program is
    // in the foreground, which a hidden window needs.
    const RAWINPUTDEVICE devices[3] = {{0x0D, 0x04, RIDEV_INPUTSINK, hWnd},
                                       {0xFF00, 0x02, RIDEV_INPUTSINK, hWnd},
                                       {0x01, 0x02, RIDEV_INPUTSINK, hWnd}};
    // If registration fails, the window is destroyed before its user data is set. WM_DESTROY then
    // finds no object, and the delete at the end of the function is the only one.
    if (!::RegisterRawInputDevices(devices, 3, sizeof(RAWINPUTDEVICE))) {
      ::DestroyWindow(hWnd);
      hWnd = nullptr;
    }
  }
  if (hWnd) {
    pWnd->m_hWnd = hWnd;
    ::ShowWindow(hWnd, SW_HIDE);
    ::SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pWnd));
    SetWindowOf(g_RawInputWnds, ::GetCurrentProcessId(), pWnd);
    ::OutputDebugStringA("HIDAPI: CreateMapWindow ok");
    return TRUE;
  }
  ::OutputDebugStringA("HIDAPI: CreateMapWindow false");
  delete pWnd;
  return FALSE;
}

void DestroyPnPNotifyWnd() {
  const DWORD dwProcessId = ::GetCurrentProcessId();
  // An object comes back only when its window vanished without running WM_DESTROY, so the cleanup
  // that handler would have done is repeated here. In the usual case the result is null and
  // everything is already released.
  if (CPnPNotifyWnd* pWnd = DestroyWindowOf(g_PnPWnds, dwProcessId)) {
    if (pWnd->m_hDevNotify) ::UnregisterDeviceNotification(pWnd->m_hDevNotify);
    delete pWnd;
  }
  // This comes after the window so that no new device message can start a dispatch to these
  // callbacks. It also waits for dispatches still running on other threads.
  g_PnPCallbacks.RemoveProcess(dwProcessId);
}

void DestroyRawInputWnd() {
  const DWORD dwProcessId = ::GetCurrentProcessId();
  if (WindowOf(g_RawInputWnds, dwProcessId)) {
    // Raw input stops for this process before its window goes.
    const RAWINPUTDEVICE devices[3] = {{0x0D, 0x04, RIDEV_REMOVE, nullptr},
                                       {0xFF00, 0x02, RIDEV_REMOVE, nullptr},
                                       {0x01, 0x02, RIDEV_REMOVE, nullptr}};
    ::RegisterRawInputDevices(devices, 3, sizeof(RAWINPUTDEVICE));
    delete DestroyWindowOf(g_RawInputWnds, dwProcessId);
  }
  g_RawInputDevices.RemoveAll();
  g_MultiTouchCallbacks.RemoveProcess(dwProcessId);
}

HWND PnPNotifyWindow() {
  CPnPNotifyWnd* pWnd = WindowOf(g_PnPWnds, ::GetCurrentProcessId());
  return pWnd ? pWnd->m_hWnd : nullptr;
}

HWND RawInputWindow() {
  CRawInputWnd* pWnd = WindowOf(g_RawInputWnds, ::GetCurrentProcessId());
  return pWnd ? pWnd->m_hWnd : nullptr;
}

// ---- raw input ----

BOOL IsMakerRawDevice(LPCSTR pszName, BOOL* pbMultiTouch) {
  // A null name becomes an empty one, which matches no maker mark and gives FALSE.
  std::string name = pszName ? pszName : "";
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  *pbMultiTouch = FALSE;
  if (name.find("VID_3F7A") == std::string::npos && name.find("RYX5000") == std::string::npos &&
      name.find("RYX1000") == std::string::npos)
    return FALSE;
  // These are prefixes of the product id: with VID_3F7A, both PID_7901 and PID_79FF set the
  // multi-touch flag. PID_0001 leaves it FALSE although the device is still accepted.
  for (const char* pid : {"PID_79", "PID_22", "PID_C0", "PID_A1", "PID_A8", "PID_B1", "PID_B8"})
    if (name.find(pid) != std::string::npos) *pbMultiTouch = TRUE;
  return TRUE;
}

LRESULT RawInput_OnInput(HRAWINPUT hRawInput) {
  UINT cbSize = 0;
  // With no buffer the call returns 0 and writes the needed size. The second call must then return
  // exactly that size, otherwise the input is dropped.
  if (::GetRawInputData(hRawInput, RID_INPUT, nullptr, &cbSize, sizeof(RAWINPUTHEADER)) != 0 ||
      cbSize < sizeof(RAWINPUTHEADER))
    return 0;
  std::vector<BYTE> buffer(cbSize);
  if (::GetRawInputData(hRawInput, RID_INPUT, buffer.data(), &cbSize, sizeof(RAWINPUTHEADER)) != cbSize) return 0;
  const auto* raw = reinterpret_cast<const RAWINPUT*>(buffer.data());
  if (raw->header.dwSize > cbSize) return 0;
  // The device name, bounded: a name that does not fit a device record is not handled.
  UINT cchName = 0;
  if (::GetRawInputDeviceInfoA(raw->header.hDevice, RIDI_DEVICENAME, nullptr, &cchName) != 0 || cchName == 0 ||
      cchName > sizeof(CRawInputDevice::m_szName))
    return 0;
  CHAR szName[sizeof(CRawInputDevice::m_szName)] = {};
  if (::GetRawInputDeviceInfoA(raw->header.hDevice, RIDI_DEVICENAME, szName, &cchName) == static_cast<UINT>(-1)) return 0;
  szName[sizeof szName - 1] = 0;
  BOOL bMultiTouch = FALSE;
  if (!IsMakerRawDevice(szName, &bMultiTouch)) return 0;

  if (raw->header.dwType == RIM_TYPEMOUSE) {
    if (raw->header.dwSize < offsetof(RAWINPUT, data) + sizeof(RAWMOUSE)) return 0;
    MT_CONTACT_INFO info{};
    info.x = raw->data.mouse.lLastX;
    info.y = raw->data.mouse.lLastY;
    // The status is 0 only when the button field equals the left-button-up flag exactly. Any other
    // value, plain movement included, gives 1.
    info.dwStatus = raw->data.mouse.u.ulButtons == RI_MOUSE_LEFT_BUTTON_UP ? 0 : 1;
    info.dwReportId = 1;
    g_MultiTouchCallbacks.Dispatch(&info, 0);
    return 0;
  }
  if (raw->header.dwType != RIM_TYPEHID) return 0;
  const size_t dataOffset = offsetof(RAWINPUT, data) + offsetof(RAWHID, bRawData);
  if (raw->header.dwSize < dataOffset) return 0;
  const size_t available = raw->header.dwSize - dataOffset;
  // The size stated in the HID block is capped by the bytes that really arrived, so the length
  // checks below hold even if the two disagree.
  const size_t length = std::min<size_t>(available, static_cast<size_t>(raw->data.hid.dwSizeHid));
  const BYTE* data = buffer.data() + dataOffset;

  if (!bMultiTouch) {
    if (length < 6) return 0;
    const BYTE r = data[0], s = data[1];
    // Bits 7 and 1 must both be set, or the report is dropped. Bits 2 to 6 carry the contact id
    // for report ids 4 and 6: s = 0x8E passes, and (0x8E & 0x7C) >> 2 = 0x0C >> 2 = 3. Other
    // report ids are delivered with contact id 0.
    if ((s & 0x82) != 0x82) return 0;
    MT_CONTACT_INFO info{};
    info.x = Signed16(data + 2);
    info.y = Signed16(data + 4);
    info.dwStatus = s;
    info.dwReportId = r;
    std::memcpy(info.szDeviceName, szName, sizeof szName);
    g_MultiTouchCallbacks.Dispatch(&info, r == 4 || r == 6 ? (s & 0x7C) >> 2 : 0);
    return 0;
  }
  if (length < MT_PACKET_LENGTH || data[0] != 6) return 0;
  BYTE report[MT_PACKET_LENGTH];
  std::memcpy(report, data, sizeof report);
  // Read as signed, so a count byte of 0x80 or more is negative. Like the counts 1 to 5, it takes
  // neither branch below and the report goes out unchanged.
  const LONG c = static_cast<signed char>(report[1]);
  bool deliver = true;
  ::EnterCriticalSection(&g_RawInputDevices.m_Lock);
  // The list's lock is held from this lookup until the record is updated or removed, because
  // RemoveAll on another thread could otherwise free it.
  CRawInputDevice* device = g_RawInputDevices.Find(szName);
  if (c > 5) {
    // A frame of more than 5 contacts: 5 now, the rest in the reports of count 0 that follow.
    if (!device) {
      device = new CRawInputDevice{};
      std::memcpy(device->m_szName, szName, sizeof device->m_szName);
      g_RawInputDevices.Add(device);
    }
    // A frame of 12 contacts goes out with count 5 and leaves 7. The next report of count 0 is
    // sent as 5 and leaves 2, and the one after is sent as 2, which ends the frame and drops the
    // record. A further report of count 0 finds no record and is not delivered.
    device->m_nTotal = c;
    device->m_nRemaining = c - 5;
    report[1] = 5;
  } else if (c == 0) {
    if (device) {
      const LONG now = std::min<LONG>(device->m_nRemaining, 5);
      report[1] = static_cast<BYTE>(now);
      device->m_nRemaining -= now;
      if (device->m_nRemaining <= 0) g_RawInputDevices.Remove(szName);
    } else {
      deliver = false;
    }
  }
  ::LeaveCriticalSection(&g_RawInputDevices.m_Lock);
  // Callbacks run after the lock is released, so a slow one does not block other users of the
  // device list.
  if (deliver) g_MultiTouchCallbacks.DispatchPacket(report);
  return 0;
}

// ---- selective suspend ----

CWin7SSEnable::CWin7SSEnable() : m_bEnable(1) {}

namespace {
constexpr char kUsbEnumKey[] = "system\\currentcontrolset\\enum\\usb\\";

bool StartsWithNoCase(const char* text, const char* prefix) {
  return ::strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}
}  // namespace

// Walks the USB device keys and hands those of the listed product ids to ParseRegistry. It returns
// 1 in every case, even when the USB key cannot be opened, so the result does not tell whether a
// setting was changed.
int CWin7SSEnable::OnSsEnableButton() {
  HKEY hKey = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUsbEnumKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return 1;
  for (DWORD i = 0;; ++i) {
    CHAR szName[256] = {};
    DWORD cch = sizeof szName;
    if (::RegEnumKeyExA(hKey, i, szName, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (StartsWithNoCase(szName, "Vid_3f7a&Pid_72") || StartsWithNoCase(szName, "Vid_3f7a&Pid_48") ||
        StartsWithNoCase(szName, "Vid_3f7a&Pid_0001"))
      ParseRegistry(std::string(kUsbEnumKey) + szName + "\\");
  }
  ::RegCloseKey(hKey);
  return 1;
}

// Searches downwards for a "Device Parameters" key and sets or deletes the value there. The path
// must end with a backslash, because subkey names are appended directly to it.
void CWin7SSEnable::ParseRegistry(const std::string& path, int nDepth) {
  if (nDepth > 8) return;  // device keys are a few levels deep; a deeper tree is not a device's
  HKEY hKey = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    CHAR szName[256] = {};
    DWORD cch = sizeof szName;
    if (::RegEnumKeyExA(hKey, i, szName, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::string sub = path + szName + "\\";
    if (StartsWithNoCase(szName, "Device Parameters")) {
      HKEY hParams = nullptr;
      if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, sub.c_str(), 0, KEY_WRITE | KEY_READ, &hParams) == ERROR_SUCCESS) {
        if (m_bEnable == 1) {
          const BYTE one = 1;
          ::RegSetValueExA(hParams, "SelectiveSuspendEnabled", 0, REG_BINARY, &one, 1);
        } else {
          ::RegDeleteValueA(hParams, "SelectiveSuspendEnabled");
        }
        ::RegCloseKey(hParams);
      }
      // Once the parameters key is found, the remaining keys beside it are not searched, even if
      // it could not be opened for writing.
      break;
    }
    ParseRegistry(sub, nDepth + 1);
  }
  ::RegCloseKey(hKey);
}

// ---- the application ----

CHidApiApp::CHidApiApp() : CWinApp("Quillon") {}

BOOL CHidApiApp::InitInstance() {
  ::InitializeCriticalSection(&g_TPNotifyLock);
  // The lock has to exist before this call, because detaching enters it and QuillonAttach calls
  // ExitInstance even when initialisation fails.
  AttachProcess();
  return CWinApp::InitInstance();
}

int CHidApiApp::ExitInstance() {
  // A touch notification still running ends with the library: its controllers are closed.
  quillon::TirokaTouchStopTPNotify();
  DetachProcess();
  // DetachProcess removed only what the current process registered. These two calls clear records
  // left under other process ids before the object goes.
  g_PnPCallbacks.RemoveAll();
  g_MultiTouchCallbacks.RemoveAll();
  ::DeleteCriticalSection(&g_TPNotifyLock);
  return CWinApp::ExitInstance();
}

void CHidApiApp::AttachProcess() {
  CreatePnPNotifyWnd();
  CreateRawInputWnd();
}

void CHidApiApp::DetachProcess() {
  const DWORD dwProcessId = ::GetCurrentProcessId();
  ::EnterCriticalSection(&g_TPNotifyLock);
  // Only the process that began the notification stops it, so another process that lets go of the
  // library leaves it running.
  const bool ownsNotification = !g_TPNotifyEntries.empty() && g_dwTPNotifyProcess == dwProcessId;
  ::LeaveCriticalSection(&g_TPNotifyLock);
  if (ownsNotification) quillon::TirokaTouchStopTPNotify();
  // Controllers are released while the windows and callbacks still exist. The windows follow, each
  // together with the callbacks it served.
  quillon::DetachProcessControllers(dwProcessId);
  DestroyPnPNotifyWnd();
  DestroyRawInputWnd();
}

BOOL QuillonAttach() {
  {
    platform::afx::CLibraryAppScope scope;
    g_pHidApiApp = new CHidApiApp;
  }
  if (g_pHidApiApp->InitInstance()) return TRUE;
  g_pHidApiApp->ExitInstance();
  delete g_pHidApiApp;
  g_pHidApiApp = nullptr;
  return FALSE;
}

void QuillonProcessAttach() {
  if (g_pHidApiApp) g_pHidApiApp->AttachProcess();
}

void QuillonProcessDetach() {
  if (g_pHidApiApp) g_pHidApiApp->DetachProcess();
}

void QuillonDetach() {
  if (!g_pHidApiApp) return;
  g_pHidApiApp->ExitInstance();
  delete g_pHidApiApp;
  g_pHidApiApp = nullptr;
}

// ---- exports ----

namespace quillon {

DWORD WINAPI TirokaTouchRegisterPnPNotify(PNPNOTIFYPROC pfnCallback, ULONG_PTR pUserData) {
  return g_PnPCallbacks.Add(pUserData, pfnCallback);
}

// Gives 1 when the record was found and 0 otherwise. From another thread it returns only after the
// dispatches that were running have ended, so the caller may then free its user data.
DWORD WINAPI TirokaTouchUnRegisterPnPNotify(DWORD dwRecord) { return static_cast<DWORD>(g_PnPCallbacks.Remove(dwRecord)); }

DWORD WINAPI RegisterKYROMultiTouch(MTCONTACTPROC pfnCallback, ULONG_PTR pUserData) {
  return g_MultiTouchCallbacks.AddContactCallback(pUserData, pfnCallback);
}

DWORD WINAPI RegisterKYROMultiTouchPM(MTPACKETPROC pfnCallback, ULONG_PTR pUserData) {
  return g_MultiTouchCallbacks.AddPacketCallback(pUserData, pfnCallback);
}

DWORD WINAPI UnRegisterKYROMutliTouch(DWORD dwRecord) { return static_cast<DWORD>(g_MultiTouchCallbacks.Remove(dwRecord)); }

// 1 when the new report id was written and reads back; 0 otherwise (also for an unknown mode).
DWORD WINAPI SetKYROMutliTouchMode(DWORD dwMode) {
  if (dwMode > 3) return 0;
  HTOUCHDEV h = OpenMultiTouchController();
  if (!h) return 0;
  DWORD ok = 0;
  BYTE flag = 0, mode = 0, time = 0;
  // The current flag and time are read first so that they can be written back as they were, and
  // only the report id changes. The second read checks what the controller actually took.
  if (GetReportMode(h, &flag, &mode, &time) && SetReportMode(h, flag, kModeReportIds[dwMode], time)) {
    BYTE flag2 = 0, mode2 = 0, time2 = 0;
    ok = GetReportMode(h, &flag2, &mode2, &time2) && mode2 == kModeReportIds[dwMode] ? 1 : 0;
  }
  TirokaTouchCloseDevice(h);
  return ok;
}

DWORD WINAPI GetKYROMutliTochMode() {
  HTOUCHDEV h = OpenMultiTouchController();
  if (!h) return 0;
  BYTE flag = 0, mode = 0, time = 0;
  const DWORD read = GetReportMode(h, &flag, &mode, &time);
  TirokaTouchCloseDevice(h);
  // 0 is returned for mode 0 and also when no controller opens or the read fails. 4 means the
  // controller answered with a report id that is not in the table.
  if (!read) return 0;
  for (DWORD m = 0; m < 4; ++m)
    if (kModeReportIds[m] == mode) return m;
  return 4;
}

DWORD WINAPI TirokaTouchBeginTPNotifyC(ULONG_PTR pUserData, TOUCHHOOKPROC pfnCallback) {
  if (!pfnCallback) return 0;
  return BeginTPNotify([&](HTOUCHDEV h) { return TirokaTouchRegTPNotifyC(h, pUserData, pfnCallback); });
}

DWORD WINAPI TirokaTouchBeginTPNotifyM(HWND hWnd, UINT uMsg) {
  return BeginTPNotify([&](HTOUCHDEV h) { return TirokaTouchRegTPNotifyM(h, hWnd, uMsg); });
}

DWORD WINAPI TirokaTouchStopTPNotify() {
  ::EnterCriticalSection(&g_TPNotifyLock);
  for (TP_NOTIFY_ENTRY* entry : g_TPNotifyEntries) {
    if (entry->hDevice) {
      // The listener is removed while the handle is still open, since unregistering needs that
      // handle. Entries that were never opened are only deleted, and with no entries at all the
      // call still returns 1.
      if (entry->dwListener) TirokaTouchUnRegTPNotify(entry->hDevice, entry->dwListener);
      TirokaTouchCloseDevice(entry->hDevice);
    }
    delete entry;
  }
  g_TPNotifyEntries.clear();
  g_bDeviceRemoved = FALSE;
  ::LeaveCriticalSection(&g_TPNotifyLock);
  return 1;
}

namespace {

template <typename Install>
DWORD BeginCalibration(HTOUCHDEV h, DWORD dwParameter, Install install) {
  if (!h) return 0;
  CHidTouchRef touch = g_HidTouchList.Find(h);
  // A hook already stored means a calibration is running on this controller, so a second one is
  // refused until TirokaTouchStopCalibration.
  if (!touch || touch->CalHook()) return 0;
  const BYTE parameter = static_cast<BYTE>(dwParameter & 0xFF);
  if (!touch->SetCalibrationMode(0, 1, parameter)) return 0;
  if (touch->SetDiagCalMode(1)) {
    CListenerKey key{};
    const DWORD dwListener = install();
    // The hook behind the new listener is stored on the controller so that the stop can find it
    // without being given a key. If any step fails, the modes already switched on are switched off
    // again in reverse order.
    if (dwListener && Listeners().Find(dwListener, &key)) {
      touch->SetCalHook(key.pHook);
      return 1;
    }
    touch->SetDiagCalMode(0);
  }
  touch->SetCalibrationMode(0, 0, parameter);
  return 0;
}

}  // namespace

DWORD WINAPI TirokaTouchBeginCalibrationM(HTOUCHDEV h, DWORD dwParameter, HWND hWnd, UINT uMsg) {
  return BeginCalibration(h, dwParameter, [&] { return RegisterHookCmd2(h, hWnd, H2D_CAL_MODE, 1, uMsg); });
}

DWORD WINAPI TirokaTouchBeginCalibrationC(HTOUCHDEV h, DWORD dwParameter, ULONG_PTR pUserData, TOUCHHOOKPROC pfnCallback) {
  return BeginCalibration(h, dwParameter,
                          [&] { return RegisterHookCallback(h, H2D_CAL_MODE, 1, pUserData, pfnCallback); });
}

DWORD WINAPI TirokaTouchStopCalibration(HTOUCHDEV h, DWORD dwFinish) {
  if (!h) return 0;
  CHidTouchRef touch = g_HidTouchList.Find(h);
  if (!touch) return 0;
  if (CTouchHook* pHook = touch->CalHook()) {
    // The listener's entry goes before the hook it points to, so the listener table does not keep
    // a pointer to a removed hook.
    Listeners().TakeIf([pHook](const CListenerKey& k) { return k.pHook == pHook; });
    touch->RemoveHook(pHook);
  }
  // Both modes are switched off even when no hook was stored, so the call can also reset a
  // controller on which no calibration was begun.
  touch->SetCalibrationMode(0, 0, 0);
  touch->SetDiagCalMode(0);
  // Only the low byte counts: 1 finishes the calibration and returns that result, while 0x100 is
  // treated as 0 and the call returns 1.
  if (dwFinish & 0xFF) return static_cast<DWORD>(touch->FinishCalibration(1));
  return 1;
}

// The three arguments are ignored. The work is done before the call returns, and the setting
// applies to every matching device key.
DWORD WINAPI SetWin7SSEnable(DWORD, DWORD, DWORD) {
  CWin7SSEnable enable;
  enable.m_bEnable = 1;
  return static_cast<DWORD>(enable.OnSsEnableButton());
}

DWORD WINAPI SetWin7SSDisable(DWORD, DWORD, DWORD) {
  CWin7SSEnable disable;
  disable.m_bEnable = 0;
  return static_cast<DWORD>(disable.OnSsEnableButton());
}

}  // namespace quillon
