// The calibrator's open controller: overlapped reads and writes, the reader thread, listeners
// and their delivery, and the request and reply exchange.
#include "calibrator/HidTouch.h"

#include <dbt.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "touchcore/transfer/HidTransfer.h"

namespace sorvane {

IMPLEMENT_DYNCREATE(CTouchHook, CObject)
IMPLEMENT_DYNCREATE(CHidTouch, CObject)

namespace {

constexpr DWORD kTransferTimeoutMs = 2000;

// A window listener taken from the listener list, delivered to after the lock is released.
struct CWindowTarget {
  HWND hWnd;
  UINT uMsg;
};

}  // namespace

// ---- CTouchHook ----

CTouchHook::CTouchHook()
    : m_hWnd(nullptr), m_uMsg(0), m_byCmd(0), m_bySubCmd(0xFF), m_pfnCallback(nullptr), m_pUserData(0) {}

CTouchHook::CTouchHook(ULONG_PTR pUserData, BYTE byCmd, BYTE bySubCmd, TOUCHHOOKPROC pfnCallback) : CTouchHook() {
  m_pUserData = pUserData;
  m_byCmd = byCmd;
  m_bySubCmd = bySubCmd;
  m_pfnCallback = pfnCallback;
}

CTouchHook::CTouchHook(HWND hWnd, UINT uMsg, BYTE byCmd, BYTE bySubCmd) : CTouchHook() {
  m_hWnd = hWnd;
  m_uMsg = uMsg;
  m_byCmd = byCmd;
  m_bySubCmd = bySubCmd;
}

// ---- CHidTouch: life ----

CHidTouch::CHidTouch()
    : m_hDevice(INVALID_HANDLE_VALUE), m_hStopEvent(::CreateEventA(nullptr, TRUE, FALSE, nullptr)), m_hThread(nullptr),
      m_dwThreadId(0), m_bNewReportQuery(0), m_wEeprom{}, m_dwReadField(0), m_LinzBlock{}, m_nInputLength(0),
      m_nOutputLength(0), m_hDevNotify(nullptr), m_ReportMode{} {
  ::InitializeCriticalSection(&m_HookLock);
}

CHidTouch::CHidTouch(LPCSTR pszDevicePath, LPCSTR pszProduct, int nInputLength, int nOutputLength) : CHidTouch() {
  m_strDevicePath = pszDevicePath ? pszDevicePath : "";
  m_strProduct = pszProduct ? pszProduct : "";
  m_nInputLength = nInputLength;
  m_nOutputLength = nOutputLength;
}

CHidTouch::~CHidTouch() {
  Close();
  if (m_hStopEvent) ::CloseHandle(m_hStopEvent);
  for (INT_PTR i = 0; i < m_Hooks.GetSize(); ++i) delete static_cast<CTouchHook*>(m_Hooks[i]);
  m_Hooks.RemoveAll();
  ::DeleteCriticalSection(&m_HookLock);
}

int CHidTouch::Open() {
  if (m_strDevicePath.IsEmpty()) return 0;
  if (m_hDevice == INVALID_HANDLE_VALUE) {
    HANDLE h = ::CreateFileA(m_strDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return 0;
    m_hDevice = h;
  }
  return StartThread();
}

int CHidTouch::Close() {
  if (m_hDevNotify) {
    ::UnregisterDeviceNotification(m_hDevNotify);
    m_hDevNotify = nullptr;
  }
  StopThread();
  if (m_hDevice != INVALID_HANDLE_VALUE) {
    ::CloseHandle(m_hDevice);
    m_hDevice = INVALID_HANDLE_VALUE;
  }
  return 1;
}

int CHidTouch::StartThread() {
  if (m_hThread) return 1;
  ::ResetEvent(m_hStopEvent);
  m_hThread = ::CreateThread(nullptr, 0, ReaderThreadRoutine, this, 0, &m_dwThreadId);
  return m_hThread ? 1 : 0;
}

int CHidTouch::StopThread() {
  if (m_hThread) {
    // Every read of the reader also waits on the stop event: it leaves at once.
    ::SetEvent(m_hStopEvent);
    ::WaitForSingleObject(m_hThread, INFINITE);
    ::CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  // The reader has ended: no delivery starts a watch meanwhile.
  m_Delivery.StopWatch();
  return 1;
}

// ---- transfers ----

DWORD CHidTouch::WriteReport(const void* pBuffer, DWORD dwCount) {
  return WriteReportOverlapped(m_hDevice, pBuffer, dwCount, kTransferTimeoutMs);
}

int CHidTouch::ReadReport(BYTE* pBuffer, DWORD* pdwCount) {
  return ReadReportOverlapped(m_hDevice, m_hStopEvent, pBuffer, pdwCount, kTransferTimeoutMs);
}

// ---- the reader thread ----

void CHidTouch::ProcessReport(const BYTE* r, DWORD dwCount) {
  if (dwCount > static_cast<DWORD>(VENDOR_REPORT_LENGTH) || (dwCount != 0 && dwCount < 4)) return;
  BYTE report[VENDOR_REPORT_LENGTH] = {};
  if (dwCount) std::memcpy(report, r, dwCount);
  CStatusPointSink<CHidTouch> sink(*this, FALSE);
  m_Assembler.Feed(report, dwCount, sink);
}

DWORD WINAPI CHidTouch::ReaderThreadRoutine(LPVOID pParam) {
  auto* pThis = static_cast<CHidTouch*>(pParam);
  if (pThis->m_nInputLength < 4 || pThis->m_nInputLength > VENDOR_REPORT_LENGTH) return 0;
  pThis->m_Assembler.Reset();
  while (::WaitForSingleObject(pThis->m_hStopEvent, 0) != WAIT_OBJECT_0) {
    BYTE report[VENDOR_REPORT_LENGTH] = {};
    DWORD dwCount = static_cast<DWORD>(pThis->m_nInputLength);
    if (!pThis->ReadReport(report, &dwCount)) {
      PauseAfterFailedRead(pThis->m_hStopEvent);
      continue;
    }
    pThis->ProcessReport(report, dwCount);  // an empty read (a time-out) ends a lost text
  }
  return 0;
}

// ---- listeners ----

CTouchHook* CHidTouch::AddCallbackHook(ULONG_PTR pUserData, BYTE byCmd, BYTE bySubCmd, TOUCHHOOKPROC pfnCallback) {
  auto* pHook = new CTouchHook(pUserData, byCmd, bySubCmd, pfnCallback);
  ::EnterCriticalSection(&m_HookLock);
  m_Hooks.Add(pHook);
  ::LeaveCriticalSection(&m_HookLock);
  return pHook;
}

CTouchHook* CHidTouch::AddWindowHook(HWND hWnd, BYTE byCmd, UINT uMsg) {
  auto* pHook = new CTouchHook(hWnd, uMsg, byCmd, 0xFF);
  ::EnterCriticalSection(&m_HookLock);
  m_Hooks.Add(pHook);
  ::LeaveCriticalSection(&m_HookLock);
  return pHook;
}

int CHidTouch::RemoveHook(CTouchHook* pHook) {
  int nFound = 0;
  ::EnterCriticalSection(&m_HookLock);
  for (INT_PTR i = 0; i < m_Hooks.GetSize(); ++i) {
    if (m_Hooks[i] == pHook) {
      m_Hooks.RemoveAt(i);
      nFound = 1;
      break;
    }
  }
  ::LeaveCriticalSection(&m_HookLock);
  if (nFound) delete pHook;
  return nFound;
}

// Callbacks (the requests' own, which only copy and signal) run under the listener lock, so that
// none runs after RemoveHook returns. Windows are sent to after the lock is released, through the
// delivery: a bounded wait, a window that lets it run out costs it once, and each window gets a
// copy of the reply that outlives a send that timed out while the window still read it.
void CHidTouch::DispatchReply(BYTE byCmd, const BYTE* pPacket, DWORD dwLength) {
  std::vector<CWindowTarget> windows;
  ::EnterCriticalSection(&m_HookLock);
  for (INT_PTR i = 0; i < m_Hooks.GetSize(); ++i) {
    auto* pHook = static_cast<CTouchHook*>(m_Hooks[i]);
    if (pHook->m_byCmd != byCmd || byCmd == 0) continue;
    if (pHook->m_bySubCmd != 0xFF && pHook->m_bySubCmd != pPacket[3]) continue;
    if (pHook->m_pfnCallback) {
      pHook->m_pfnCallback(pHook->m_pUserData, dwLength, reinterpret_cast<LPARAM>(pPacket));
    } else if (pHook->m_hWnd) {
      windows.push_back({pHook->m_hWnd, pHook->m_uMsg});
    }
  }
  ::LeaveCriticalSection(&m_HookLock);
  for (const CWindowTarget& w : windows)
    m_Delivery.SendRecord(w.hWnd, w.uMsg, dwLength, pPacket, dwLength, REPLY_WINDOW_TIMEOUT_MS);
}

// Touch reports are posted (a post never waits); the second try after 10 ms happens after the
// lock is released.
void CHidTouch::DispatchTouch(BYTE byStatus, DWORD dwPoint) {
  std::vector<CWindowTarget> windows;
  ::EnterCriticalSection(&m_HookLock);
  for (INT_PTR i = 0; i < m_Hooks.GetSize(); ++i) {
    auto* pHook = static_cast<CTouchHook*>(m_Hooks[i]);
    if (pHook->m_byCmd != 0) continue;
    if (pHook->m_pfnCallback) {
      pHook->m_pfnCallback(pHook->m_pUserData, byStatus, static_cast<LPARAM>(dwPoint));
    } else if (pHook->m_hWnd) {
      windows.push_back({pHook->m_hWnd, pHook->m_uMsg});
    }
  }
  ::LeaveCriticalSection(&m_HookLock);
  for (const CWindowTarget& w : windows) m_Delivery.Post(w.hWnd, w.uMsg, byStatus, static_cast<LPARAM>(dwPoint));
}

// ---- requests ----

namespace {

struct CPendingReply {
  HANDLE hEvent;
  BYTE* pReply;
  std::atomic<BOOL> bDone{FALSE};
};

LRESULT WINAPI OnPendingReply(ULONG_PTR pUserData, WPARAM wParam, LPARAM lParam) {
  auto* pPending = reinterpret_cast<CPendingReply*>(pUserData);
  if (pPending->bDone) return 0;  // the first reply is the answer
  ReplyCopier(pPending->pReply, static_cast<DWORD>(wParam), reinterpret_cast<const BYTE*>(lParam));
  pPending->bDone = TRUE;
  ::SetEvent(pPending->hEvent);
  return 0;
}

}  // namespace

int CHidTouch::SendAndWait(const BYTE* pPacket, BYTE byReply, BYTE bySubCmd, BYTE* pReply, DWORD dwTimeout) {
  CPendingReply pending;
  pending.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  pending.pReply = pReply;
  if (!pending.hEvent) return 0;
  CTouchHook* pHook = AddCallbackHook(reinterpret_cast<ULONG_PTR>(&pending), byReply, bySubCmd, OnPendingReply);
  // Every request is one output report of the collection's length (at most 64 bytes).
  const DWORD dwCount =
      static_cast<DWORD>(std::clamp(m_nOutputLength, static_cast<int>(pPacket[1]) + 2, VENDOR_REPORT_LENGTH));
  if (WriteReport(pPacket, dwCount) != 0) ::WaitForSingleObject(pending.hEvent, dwTimeout);
  RemoveHook(pHook);  // under the listener lock: no delivery runs after this
  ::CloseHandle(pending.hEvent);
  return pending.bDone ? 1 : 0;
}

int CHidTouch::Request(std::initializer_list<BYTE> packet, BYTE byReply, BYTE bySubCmd, BYTE* pReply, DWORD dwTimeout,
                       int nTries) {
  BYTE out[VENDOR_REPORT_LENGTH] = {};
  std::copy(packet.begin(), packet.end(), out);
  for (int i = 0; i < nTries; ++i) {
    if (pReply) std::memset(pReply, 0, VENDOR_REPORT_LENGTH);
    if (SendAndWait(out, byReply, bySubCmd, pReply, dwTimeout)) return 1;
  }
  return 0;
}

}  // namespace sorvane
