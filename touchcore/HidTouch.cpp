// The open controller: overlapped reads and writes, the reader thread, listeners and requests.
#include "touchcore/HidTouch.h"

#include <dbt.h>

#include <algorithm>
#include <cstring>
#include <vector>

// Runs one open controller: callers write requests, one reader thread takes reports in, and a list
// of listeners receives what arrives. The reader feeds each report to an assembler, which calls
// back with a touch point or a reply; both are matched against m_Hooks under m_HookLock by the
// listener's command byte, 0 standing for touch points. A request is a temporary callback listener
// with an event: it is listed before the write, the reader's delivery signals it, and the caller
// then removes it. Replies therefore arrive only while the reader thread runs. m_ThreadLock
// serializes starting and stopping that thread.
IMPLEMENT_DYNCREATE(CTouchHook, CObject)
IMPLEMENT_DYNCREATE(CHidTouch, CObject)

const BYTE g_ReadFailurePacket[5] = {0x03, 0x02, ';', 'p', 0x03};

namespace {

constexpr DWORD kTransferTimeoutMs = 2000;
// Replies are delivered with m_HookLock held, so this also bounds how long one slow window keeps
// the lock from other threads.
constexpr UINT kReplyDeliveryTimeoutMs = 20;
constexpr UINT kTouchDeliveryTimeoutMs = 100;

// Ends a transfer that was cancelled or timed out: the request must be finished before its
// event, OVERLAPPED and buffer go away. A transfer that completed as the wait ran out is not
// lost: its byte count is returned (0 when it was cancelled).
DWORD FinishCancelled(HANDLE hDevice, OVERLAPPED* pOverlapped) {
  // CancelIo touches only transfers issued by the calling thread, so a write that times out leaves
  // the reader's pending read alone. It must therefore run on the thread that started the
  // transfer.
  DWORD dwTransferred = 0;
  ::CancelIo(hDevice);
  if (!::GetOverlappedResult(hDevice, pOverlapped, &dwTransferred, TRUE)) dwTransferred = 0;
  return dwTransferred;
}

}  // namespace

// ---- CTouchHook ----

CTouchHook::CTouchHook()
    : m_hWnd(nullptr), m_uMsg(0), m_byCmd(0), m_bySubCmd(0xFF), m_pfnCallback(nullptr), m_pUserData(0),
      m_bRemoveNotice(FALSE) {}

// The sub-command stays at the 0xFF set by the default constructor, so the listener takes every
// sub-command of byCmd.
CTouchHook::CTouchHook(ULONG_PTR pUserData, BYTE byCmd, TOUCHHOOKPROC pfnCallback) : CTouchHook() {
  m_pUserData = pUserData;
  m_byCmd = byCmd;
  m_pfnCallback = pfnCallback;
}

CTouchHook::CTouchHook(ULONG_PTR pUserData, BYTE byCmd, BYTE bySubCmd, TOUCHHOOKPROC pfnCallback)
    : CTouchHook(pUserData, byCmd, pfnCallback) {
  m_bySubCmd = bySubCmd;
}

CTouchHook::CTouchHook(HWND hWnd, UINT uMsg, BYTE byCmd) : CTouchHook() {
  m_hWnd = hWnd;
  m_uMsg = uMsg;
  m_byCmd = byCmd;
}

CTouchHook::CTouchHook(HWND hWnd, UINT uMsg, BYTE byCmd, BYTE bySubCmd) : CTouchHook(hWnd, uMsg, byCmd) {
  m_bySubCmd = bySubCmd;
}

CTouchHook::~CTouchHook() = default;

// A callback takes precedence over a window. FALSE means that the send failed or timed out; a
// listener with neither target counts as delivered.
BOOL CTouchHook::Deliver(WPARAM wParam, LPARAM lParam, UINT uTimeout) {
  if (m_pfnCallback) {
    m_pfnCallback(m_pUserData, wParam, lParam);
  } else if (m_hWnd) {
    DWORD_PTR dwResult = 0;
    if (!::SendMessageTimeoutA(m_hWnd, m_uMsg, wParam, lParam, SMTO_BLOCK, uTimeout, &dwResult)) return FALSE;
  }
  return TRUE;
}

void CTouchHook::OnReply(WPARAM wParam, LPARAM lParam) {
  if (m_byCmd != 0 && !m_bRemoveNotice) Deliver(wParam, lParam, kReplyDeliveryTimeoutMs);
}

// DispatchTouch calls this only for listeners with a callback or without a window; it sends to
// windows itself, after leaving the lock.
void CTouchHook::OnTouch(WPARAM wParam, LPARAM lParam) {
  if (m_byCmd != 0 || m_bRemoveNotice) return;
  if (m_pfnCallback || !m_hWnd) {
    Deliver(wParam, lParam, kTouchDeliveryTimeoutMs);
    return;
  }
  // A window that is closing is not sent to; the delivery drops what a stalled window would get.
  if (m_bClosing) return;
  if (m_pDelivery)
    m_pDelivery->Send(m_hWnd, m_uMsg, wParam, lParam, kTouchDeliveryTimeoutMs);
  else
    Deliver(wParam, lParam, kTouchDeliveryTimeoutMs);
}

// The window is posted to, not sent to, so a removal notice never waits for the window's thread. A
// post that fails gets one more try after 10 ms.
void CTouchHook::OnRemove(WPARAM wParam, LPARAM lParam) {
  if (!m_bRemoveNotice) return;
  if (m_pfnCallback) m_pfnCallback(m_pUserData, wParam, lParam);
  if (m_hWnd && !::PostMessageA(m_hWnd, m_uMsg, wParam, lParam)) {
    ::Sleep(10);
    ::PostMessageA(m_hWnd, m_uMsg, wParam, lParam);
  }
}

// ---- CHidTouch: life ----

CHidTouch::CHidTouch()
    : m_hDevice(INVALID_HANDLE_VALUE), m_hReadStopEvent(nullptr), m_hReadThread(nullptr), m_dwReadThreadId(0),
      m_wEeprom{}, m_LinzBlock{}, m_nInputLength(0), m_nOutputLength(0), m_szDevicePath{}, m_szProduct{},
      m_hDevNotifyHandle(nullptr), m_pCalHook(nullptr), m_bCalPointPending(FALSE) {
  // Manual reset: once set, the event stays set for both the reader's loop test and a wait inside
  // ReadReport, until StartThread resets it.
  m_hReadStopEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ::InitializeCriticalSection(&m_HookLock);
  ::InitializeCriticalSection(&m_ThreadLock);
}

CHidTouch::CHidTouch(LPCSTR pszDevicePath, LPCSTR pszProduct) : CHidTouch() {
  // The array was zeroed by the delegated constructor, so copying at most 511 characters leaves a
  // terminating zero even for a longer path.
  if (pszDevicePath) ::strncpy(m_szDevicePath, pszDevicePath, MAX_DEVICE_PATH - 1);
  if (pszProduct) ::strncpy(m_szProduct, pszProduct, MAX_DEVICE_PATH - 1);
}

CHidTouch::~CHidTouch() {
  // The reader uses the device handle, the listeners and both locks, so it must have ended before
  // any of them goes away.
  StopThread();
  if (m_hDevNotifyHandle) ::UnregisterDeviceNotification(m_hDevNotifyHandle);
  if (m_hDevice != INVALID_HANDLE_VALUE && m_hDevice) ::CloseHandle(m_hDevice);
  if (m_hReadStopEvent) ::CloseHandle(m_hReadStopEvent);
  // The list owns its listeners; those still registered are deleted here.
  for (INT_PTR i = 0; i < m_Hooks.GetSize(); ++i) delete static_cast<CTouchHook*>(m_Hooks[i]);
  m_Hooks.RemoveAll();
  ::DeleteCriticalSection(&m_HookLock);
  ::DeleteCriticalSection(&m_ThreadLock);
}

void CHidTouch::AddRef() { m_nRefs.fetch_add(1); }

void CHidTouch::Release() {
  // fetch_sub returns the count before the decrement, so 1 means that this was the last reference.
  // The count starts at 1 for the creator.
  if (m_nRefs.fetch_sub(1) == 1) delete this;
}

int CHidTouch::Close() {
  ::EnterCriticalSection(&m_ThreadLock);
  // Taking the handle and clearing it under the lock lets just one of several closing threads
  // unregister it. The device handle and the listeners stay until the destructor, so calls that
  // still hold a reference can finish.
  HDEVNOTIFY hNotify = m_hDevNotifyHandle;
  m_hDevNotifyHandle = nullptr;
  ::LeaveCriticalSection(&m_ThreadLock);
  if (hNotify) ::UnregisterDeviceNotification(hNotify);
  StopThread();
  return 1;
}

int CHidTouch::StartThread() {
  ::EnterCriticalSection(&m_ThreadLock);
  int nResult = 1;
  // The handle stays set even when the reader has ended by itself after a failed read, so
  // StopThread has to come before a new start. With the handle set, the call changes nothing and
  // returns 1.
  if (!m_hReadThread) {
    ::ResetEvent(m_hReadStopEvent);
    // Starting suspended makes sure that the handle and the thread id are stored before the reader
    // runs; StopThread compares that id to recognise a call from the reader itself.
    m_hReadThread = ::CreateThread(nullptr, 0, PortThreadRoutine, this, CREATE_SUSPENDED, &m_dwReadThreadId);
    if (m_hReadThread) {
      ::Sleep(10);
      ::ResumeThread(m_hReadThread);
    } else {
      nResult = 0;
    }
  }
  ::LeaveCriticalSection(&m_ThreadLock);
  return nResult;
}

int CHidTouch::StopThread() {
  ::EnterCriticalSection(&m_ThreadLock);
  // The stop event also ends a read that is waiting, so the join does not have to sit out the
  // read's time-out. It does wait for a delivery in progress.
  if (m_hReadThread) {
    ::SetEvent(m_hReadStopEvent);
    // A listener that closes its controller from the reader thread cannot wait for itself.
    if (::GetCurrentThreadId() != m_dwReadThreadId) ::WaitForSingleObject(m_hReadThread, INFINITE);
    ::CloseHandle(m_hReadThread);
    m_hReadThread = nullptr;
    m_dwReadThreadId = 0;
  }
  // The reader has ended (or is this thread): no delivery starts a watch meanwhile.
  m_Delivery.StopWatch();
  ::LeaveCriticalSection(&m_ThreadLock);
  return 1;
}

// ---- transfers ----

DWORD CHidTouch::WriteReport(const void* pBuffer, DWORD dwCount) {
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!ov.hEvent) return 0;  // without an event the write could not be waited for
  DWORD dwWritten = 0;
  // On an overlapped handle, FALSE with ERROR_IO_PENDING is the normal course; any other error
  // leaves the count at 0, which callers take as failure.
  if (!::WriteFile(m_hDevice, pBuffer, dwCount, &dwWritten, &ov)) {
    dwWritten = 0;
    if (::GetLastError() == ERROR_IO_PENDING) {
      if (::WaitForSingleObject(ov.hEvent, kTransferTimeoutMs) == WAIT_OBJECT_0) {
        if (!::GetOverlappedResult(m_hDevice, &ov, &dwWritten, FALSE)) dwWritten = 0;
      } else {
        // A write that completes just as the 2000 ms run out still counts: 64 bytes written then
        // return 64, not 0.
        dwWritten = FinishCancelled(m_hDevice, &ov);
      }
    }
  }
  ::CloseHandle(ov.hEvent);
  return dwWritten;
}

int CHidTouch::ReadReport(void* pBuffer, DWORD* pdwCount) { return ReadReport(pBuffer, pdwCount, kTransferTimeoutMs); }

int CHidTouch::ReadReport(void* pBuffer, DWORD* pdwCount, DWORD dwTimeout) {
  // The count is the buffer size on entry and the number of bytes read on return. A time-out, a
  // stop request or a pending read that fails later returns 1 with count 0, so callers must check
  // both.
  const DWORD dwWanted = *pdwCount;
  *pdwCount = 0;
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!ov.hEvent) {
    // No event: nothing is issued; wait as a read would and report nothing read.
    ::WaitForSingleObject(m_hDevice, dwTimeout);
    return 1;
  }
  int nResult = 1;
  DWORD dwRead = 0;
  if (::ReadFile(m_hDevice, pBuffer, dwWanted, &dwRead, &ov)) {
    *pdwCount = dwRead;
  } else if (::GetLastError() == ERROR_IO_PENDING) {
    // The read's event comes first because the wait reports the lowest signalled index: a report
    // that has arrived is kept even when a stop is requested at the same moment.
    HANDLE waits[2] = {ov.hEvent, m_hReadStopEvent};
    DWORD dwWait = ::WaitForMultipleObjects(2, waits, FALSE, dwTimeout);
    if (dwWait == WAIT_OBJECT_0) {
      *pdwCount = ::GetOverlappedResult(m_hDevice, &ov, &dwRead, TRUE) ? dwRead : 0;
    } else {
      *pdwCount = FinishCancelled(m_hDevice, &ov);
    }
  } else {
    // Only a read refused at once returns 0; the reader takes this as the end of the device.
    nResult = 0;
  }
  ::CloseHandle(ov.hEvent);
  return nResult;
}

int CHidTouch::Send(const void* pPacket, DWORD dwCount) { return WriteReport(pPacket, dwCount) != 0 ? 1 : 0; }

// ---- the reader thread ----

DWORD WINAPI CHidTouch::PortThreadRoutine(LPVOID pParam) {
  auto* pThis = static_cast<CHidTouch*>(pParam);
  // The input length must be set before StartThread. Outside 4 to 64 the thread ends without a
  // failure packet, although StartThread has returned 1. The upper limit keeps reads inside the
  // 64-byte report buffer.
  if (pThis->m_nInputLength < 4 || pThis->m_nInputLength > VENDOR_REPORT_LENGTH) ::ExitThread(0);
  // Deliveries go straight to the listeners.
  struct CDispatch : CReplyAssembler::CSink {
    CHidTouch* pTouch;
    void Touch(const BYTE* pReport, DWORD dwCount) override { pTouch->DispatchTouch(pReport, dwCount); }
    void Reply(BYTE byCmd, const BYTE* pPacket, DWORD dwLength) override { pTouch->DispatchReply(byCmd, pPacket, dwLength); }
  } sink;
  sink.pTouch = pThis;
  // Lives outside the loop so that whatever it holds carries over from one report to the next;
  // each new reader thread begins with a fresh one.
  CReplyAssembler assembler;
  while (::WaitForSingleObject(pThis->m_hReadStopEvent, 0) != WAIT_OBJECT_0) {
    BYTE report[VENDOR_REPORT_LENGTH] = {};
    DWORD dwCount = static_cast<DWORD>(pThis->m_nInputLength);
    // A missed lift is tried again at the pace of the deliveries, also when no report comes.
    const DWORD dwWait = pThis->m_PendingLifts.empty() ? kTransferTimeoutMs : kTouchDeliveryTimeoutMs;
    if (!pThis->ReadReport(report, &dwCount, dwWait)) {
      // The packet has the reply layout 03 02 ';' 'p' 03, so byte 3, 'p', is what a listener with
      // a sub-command is compared with.
      pThis->DispatchReply(H2D_READ_FAILURE, g_ReadFailurePacket, sizeof g_ReadFailurePacket);
      break;
    }
    // Comes before the new report is fed, so that an old lift reaches its window ahead of a newer
    // touch.
    pThis->RetryPendingLifts();
    assembler.Feed(report, dwCount, sink);
  }
  // A reader started later must not send lifts left over from this run.
  pThis->m_PendingLifts.clear();
  ::ExitThread(0);
}

// ---- listeners ----

CTouchHook* CHidTouch::AppendHook(CTouchHook* pHook) {
  if (!pHook) return nullptr;
  // Set before the listener is listed, since the reader may use it as soon as the lock is left.
  pHook->m_pDelivery = &m_Delivery;
  ::EnterCriticalSection(&m_HookLock);
  m_Hooks.Add(pHook);
  ::LeaveCriticalSection(&m_HookLock);
  return pHook;
}

CTouchHook* CHidTouch::AddCallbackHook(ULONG_PTR pUserData, BYTE byCmd, TOUCHHOOKPROC pfnCallback) {
  return AppendHook(new CTouchHook(pUserData, byCmd, pfnCallback));
}

CTouchHook* CHidTouch::AddCallbackHookSub(ULONG_PTR pUserData, BYTE byCmd, BYTE bySubCmd, TOUCHHOOKPROC pfnCallback) {
  return AppendHook(new CTouchHook(pUserData, byCmd, bySubCmd, pfnCallback));
}

CTouchHook* CHidTouch::AddWindowHook(HWND hWnd, BYTE byCmd, UINT uMsg) {
  // The message and command arguments are in the opposite order in the constructor; both are
  // integers, so a swap would still compile.
  return AppendHook(new CTouchHook(hWnd, uMsg, byCmd));
}

CTouchHook* CHidTouch::AddWindowHookSub(HWND hWnd, BYTE byCmd, BYTE bySubCmd, UINT uMsg) {
  return AppendHook(new CTouchHook(hWnd, uMsg, byCmd, bySubCmd));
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
  // Otherwise DispatchReply would go on comparing against the address of a deleted listener.
  if (nFound && pHook == m_pCalHook) m_pCalHook = nullptr;
  ::LeaveCriticalSection(&m_HookLock);
  // Deleting after the lock is left is possible because dispatching holds the lock throughout its
  // walk, so no other thread is still inside this listener. An unlisted pointer is only compared,
  // never dereferenced.
  if (nFound) delete pHook;
  return nFound;
}

int CHidTouch::DispatchReply(BYTE byCmd, const BYTE* pPacket, DWORD dwLength) {
  // Tells that a listener matched, not that its window took the message.
  int nTaken = 0;
  ::EnterCriticalSection(&m_HookLock);
  for (INT_PTR i = 0; i < m_Hooks.GetSize(); ++i) {
    auto* pHook = static_cast<CTouchHook*>(m_Hooks[i]);
    if (pHook->m_byCmd != byCmd) continue;
    // A calibration point ('[' 01 a b) goes, as two byte values, only to the calibration-mode
    // listener; every other listener gets (length, packet).
    if (byCmd == H2D_CAL_MODE && pPacket[3] == 1 && pHook == m_pCalHook && m_bCalPointPending) {
      // One armed flag passes one point: 03 04 '[' 01 05 02 arrives as OnReply(5, 2), and a
      // further point packet takes the ordinary branch. Clearing it before the call lets the
      // listener arm it again from inside.
      m_bCalPointPending = FALSE;
      pHook->OnReply(pPacket[4], pPacket[5]);
      nTaken = 1;
    } else if (pHook->m_bySubCmd == 0xFF || pHook->m_bySubCmd == pPacket[3]) {
      pHook->OnReply(dwLength, reinterpret_cast<LPARAM>(pPacket));
      nTaken = 1;
    }
  }
  ::LeaveCriticalSection(&m_HookLock);
  return nTaken;
}

int CHidTouch::DispatchTouch(const BYTE* pReport, DWORD dwLength) {
  // The fields read below end at byte 5: id, status, then x and y with two bytes each.
  if (dwLength < 6) return 0;
  // Each listener gets a record of its own.
  auto build = [&](TOUCH_POINT_INFO* pInfo) {
    *pInfo = TOUCH_POINT_INFO{};
    pInfo->dwStatus = pReport[1];
    // Low byte first: 34 12 gives 0x1234, which is 4660.
    pInfo->x = pReport[2] | (pReport[3] << 8);
    pInfo->y = pReport[4] | (pReport[5] << 8);
    std::memcpy(pInfo->szDevicePath, m_szDevicePath, MAX_DEVICE_PATH);
  };
  struct CWindowTarget {
    HWND hWnd;
    UINT uMsg;
  };
  std::vector<CWindowTarget> windows;
  int nCalled = 0;
  ::EnterCriticalSection(&m_HookLock);
  for (INT_PTR i = 0; i < m_Hooks.GetSize(); ++i) {
    auto* pHook = static_cast<CTouchHook*>(m_Hooks[i]);
    if (pHook->m_byCmd != 0 || pHook->m_bRemoveNotice) continue;
    nCalled = 1;
    if (!pHook->m_pfnCallback && pHook->m_hWnd) {
      // Windows are sent to after the lock is left: the window's thread may need the lock
      // (removing or closing its listener) while the send waits for it.
      if (!pHook->m_bClosing) windows.push_back({pHook->m_hWnd, pHook->m_uMsg});
      continue;
    }
    // The record lives on this stack frame, so a callback must copy what it wants to keep.
    TOUCH_POINT_INFO info;
    build(&info);
    pHook->OnTouch(info.dwStatus, reinterpret_cast<LPARAM>(&info));
  }
  ::LeaveCriticalSection(&m_HookLock);
  for (const auto& w : windows) {
    TOUCH_POINT_INFO info;
    build(&info);
    // Bit 0 is the touching bit: status 0x81 is a touch, 0x80 a lift.
    const bool bLift = (info.dwStatus & 1) == 0;
    // The window reads the record during the call; one whose send times out may still be
    // reading it when the next report is built, so the delivery sends a copy it keeps until then.
    // A lift it missed goes first.
    const BOOL bSent = SendPendingLift(w.hWnd) &&
                       m_Delivery.SendRecord(w.hWnd, w.uMsg, info.dwStatus, &info, sizeof info, kTouchDeliveryTimeoutMs);
    if (!bSent && bLift) {
      // One lift is kept per window, the newest. If lifts at (100, 200) and then (300, 400) are
      // both missed, only the second is sent later. Missed touches and moves are not kept.
      std::erase_if(m_PendingLifts, [&](const CPendingLift& p) { return p.hWnd == w.hWnd; });
      m_PendingLifts.push_back({w.hWnd, w.uMsg, info});
    }
  }
  return nCalled;
}

BOOL CHidTouch::WindowListens(HWND hWnd, UINT uMsg) {
  BOOL bListens = FALSE;
  ::EnterCriticalSection(&m_HookLock);
  for (INT_PTR i = 0; i < m_Hooks.GetSize() && !bListens; ++i) {
    auto* pHook = static_cast<CTouchHook*>(m_Hooks[i]);
    // These conditions mirror how DispatchTouch picks its windows; a change in one belongs in the
    // other too.
    bListens = pHook->m_byCmd == 0 && !pHook->m_bRemoveNotice && !pHook->m_pfnCallback && pHook->m_hWnd == hWnd &&
               pHook->m_uMsg == uMsg && !pHook->m_bClosing;
  }
  ::LeaveCriticalSection(&m_HookLock);
  return bListens;
}

BOOL CHidTouch::SendPendingLift(HWND hWnd) {
  auto it = std::find_if(m_PendingLifts.begin(), m_PendingLifts.end(), [&](const CPendingLift& p) { return p.hWnd == hWnd; });
  // TRUE means that nothing stands in the way of the next report: there was no lift, it was
  // discarded, or it was taken now.
  if (it == m_PendingLifts.end()) return TRUE;
  // A window that stopped listening, or has gone, no longer waits for it.
  if (!WindowListens(it->hWnd, it->uMsg) || !::IsWindow(it->hWnd)) {
    m_PendingLifts.erase(it);
    return TRUE;
  }
  if (!m_Delivery.SendRecord(it->hWnd, it->uMsg, it->info.dwStatus, &it->info, sizeof it->info, kTouchDeliveryTimeoutMs))
    return FALSE;
  m_PendingLifts.erase(it);
  return TRUE;
}

void CHidTouch::RetryPendingLifts() {
  std::vector<HWND> windows;
  // The handles are copied first because SendPendingLift erases from m_PendingLifts, which would
  // invalidate a loop running over it.
  for (const auto& p : m_PendingLifts) windows.push_back(p.hWnd);
  for (HWND hWnd : windows) SendPendingLift(hWnd);
}

void CHidTouch::SetCalHook(CTouchHook* pHook) {
  ::EnterCriticalSection(&m_HookLock);
  m_pCalHook = pHook;
  ::LeaveCriticalSection(&m_HookLock);
}

CTouchHook* CHidTouch::CalHook() {
  ::EnterCriticalSection(&m_HookLock);
  CTouchHook* pHook = m_pCalHook;
  ::LeaveCriticalSection(&m_HookLock);
  // The pointer is valid only until that listener is removed; the lock no longer protects it here.
  return pHook;
}

void CHidTouch::CloseTouchHook(CTouchHook* pHook) {
  ::EnterCriticalSection(&m_HookLock);
  // The listener is looked up before it is written to, so one already removed is left alone. A
  // report DispatchTouch has already gathered for the window may still be sent.
  for (INT_PTR i = 0; i < m_Hooks.GetSize(); ++i)
    if (m_Hooks[i] == pHook) pHook->m_bClosing = TRUE;
  ::LeaveCriticalSection(&m_HookLock);
}

// ---- requests ----

LRESULT WINAPI CHidTouch::OnReplyHook(ULONG_PTR pUserData, WPARAM wParam, LPARAM lParam) {
  auto* pRequest = reinterpret_cast<PENDING_REQUEST*>(pUserData);
  // Runs on the reader thread under the listener lock. The copy comes before bDone and the event,
  // so a woken caller finds its destination filled. A second matching reply before removal
  // overwrites the first.
  if (pRequest->pfnCopy) pRequest->pfnCopy(pRequest->pDest, static_cast<DWORD>(wParam), reinterpret_cast<const BYTE*>(lParam));
  pRequest->bDone = 1;
  ::SetEvent(pRequest->hEvent);
  return 0;
}

int CHidTouch::SendAndWaitImpl(const void* pPacket, DWORD dwCount, CTouchHook* pHook, PENDING_REQUEST* pRequest,
                               DWORD dwTimeout) {
  // From here on the event is closed on each way out. This must not run on the reader thread,
  // which would be waiting for a reply that only it can deliver.
  if (!pHook) {
    ::CloseHandle(pRequest->hEvent);
    return 0;
  }
  if (WriteReport(pPacket, dwCount) == 0) {
    RemoveHook(pHook);
    ::CloseHandle(pRequest->hEvent);
    return 0;
  }
  ::WaitForSingleObject(pRequest->hEvent, dwTimeout);
  RemoveHook(pHook);  // under the listener lock: no delivery runs after this
  ::CloseHandle(pRequest->hEvent);
  // Read after the removal, so a reply that slips in between the time-out and the removal still
  // counts as success.
  return static_cast<int>(pRequest->bDone);
}

int CHidTouch::SendAndWait(const void* pPacket, DWORD dwCount, BYTE byReply, LPVOID pDest, REPLYCOPYPROC pfnCopy,
                           DWORD dwTimeout) {
  PENDING_REQUEST request{0, 0, ::CreateEventA(nullptr, TRUE, FALSE, nullptr), pDest, pfnCopy};
  if (!request.hEvent) return 0;
  // Listed before the packet is written, so even an immediate reply finds its listener. The
  // request lives on this stack frame, which is why the listener must be gone before returning.
  CTouchHook* pHook = AddCallbackHook(reinterpret_cast<ULONG_PTR>(&request), byReply, OnReplyHook);
  return SendAndWaitImpl(pPacket, dwCount, pHook, &request, dwTimeout);
}

int CHidTouch::SendAndWaitSub(const void* pPacket, DWORD dwCount, BYTE byReply, BYTE bySubCmd, LPVOID pDest,
                              REPLYCOPYPROC pfnCopy, DWORD dwTimeout) {
  PENDING_REQUEST request{0, 0, ::CreateEventA(nullptr, TRUE, FALSE, nullptr), pDest, pfnCopy};
  if (!request.hEvent) return 0;
  // Replies with another sub-command in byte 3 do not end the wait; passing 0xFF accepts any.
  CTouchHook* pHook = AddCallbackHookSub(reinterpret_cast<ULONG_PTR>(&request), byReply, bySubCmd, OnReplyHook);
  return SendAndWaitImpl(pPacket, dwCount, pHook, &request, dwTimeout);
}
