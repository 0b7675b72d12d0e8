// The utility's open controller: overlapped reads and writes, the reader thread that sorts the
// reports, listeners and the request and reply exchange.
#include "utility/HidTouch.h"

#include <hidsdi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "touchcore/transfer/HidTransfer.h"

// Runs an opened HID collection: a reader thread pulls input reports, an assembler sorts them, and
// the dispatch functions hand replies and touch points to registered listeners. Callbacks run
// under the listener lock, while windows are served after it is left. A request uses the same
// path: SendAndWaitSub registers a temporary callback listener, writes the report and waits for
// the event that the callback sets. So Open must come before a request, and Close ends the thread
// before it releases the handle.
IMPLEMENT_DYNCREATE(CTouchHook, CObject)
IMPLEMENT_DYNCREATE(CHidTouch, CObject)

namespace {

constexpr DWORD kTransferTimeoutMs = 2000;

}  // namespace

// ---- CTouchHook ----

CTouchHook::CTouchHook()
    : m_hWnd(nullptr), m_uMsg(0), m_byCmd(0), m_bySubCmd(0xFF), m_pfnCallback(nullptr), m_pUserData(0),
      m_bRemove(FALSE) {}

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

void CTouchHook::OnReply(WPARAM wParam, LPARAM lParam) {
  if (m_byCmd == 0 || m_bRemove || m_bClosing) return;
  if (m_pfnCallback) {
    m_pfnCallback(m_pUserData, wParam, lParam);
  } else if (m_hWnd && m_pDelivery) {
    m_pDelivery->Send(m_hWnd, m_uMsg, wParam, lParam, REPLY_WINDOW_TIMEOUT_MS);
  } else if (m_hWnd) {
    DWORD_PTR dwResult = 0;
    ::SendMessageTimeoutA(m_hWnd, m_uMsg, wParam, lParam, SMTO_BLOCK, REPLY_WINDOW_TIMEOUT_MS, &dwResult);
  }
}

// The point travels inside lParam by value, so a posted message can outlive this call with no
// buffer to keep alive.
void CTouchHook::OnTouch(WPARAM wParam, LPARAM lParam) {
  if (m_byCmd != 0 || m_bRemove || m_bClosing) return;
  if (m_pfnCallback) {
    m_pfnCallback(m_pUserData, wParam, lParam);
  } else if (m_hWnd && m_pDelivery) {
    m_pDelivery->Post(m_hWnd, m_uMsg, wParam, lParam);
  } else if (m_hWnd && !::PostMessageA(m_hWnd, m_uMsg, wParam, lParam)) {
    ::Sleep(10);
    ::PostMessageA(m_hWnd, m_uMsg, wParam, lParam);
  }
}

namespace {

// Holds copies of the window and message, so delivery after the lock is left does not touch a
// CTouchHook that RemoveHook may have deleted meanwhile.
struct CWindowTarget {
  HWND hWnd;
  UINT uMsg;
};

// Under the lock: runs the selected callback listeners and gathers the selected window listeners
// that still take deliveries. Returns whether any listener was selected.
template <typename Selects>
int CollectTargets(CPtrArray& hooks, CRITICAL_SECTION& lock, Selects selects, WPARAM wParam, LPARAM lParam,
                   std::vector<CWindowTarget>* pWindows) {
  int nMatched = 0;
  ::EnterCriticalSection(&lock);
  for (INT_PTR i = 0; i < hooks.GetSize(); ++i) {
    auto* pHook = static_cast<CTouchHook*>(hooks[i]);
    if (pHook->m_bRemove || !selects(*pHook)) continue;
    // Set before the target is looked at: a listener whose window is closing still counts as
    // matched, though it receives nothing.
    nMatched = 1;
    // Running this inside the lock lets SendAndWaitSub keep its reply state on the stack:
    // RemoveHook cannot return while the reader is in the callback.
    if (pHook->m_pfnCallback)
      pHook->m_pfnCallback(pHook->m_pUserData, wParam, lParam);
    else if (pHook->m_hWnd && !pHook->m_bClosing)
      pWindows->push_back({pHook->m_hWnd, pHook->m_uMsg});
  }
  ::LeaveCriticalSection(&lock);
  return nMatched;
}

}  // namespace

int DeliverReplyToHooks(CPtrArray& hooks, CRITICAL_SECTION& lock, CWindowDelivery& delivery, BYTE byCmd, BOOL bAnySub,
                        BYTE bySub, WPARAM wParam, LPARAM lParam) {
  std::vector<CWindowTarget> windows;
  const int nMatched = CollectTargets(
      hooks, lock,
      [&](const CTouchHook& h) {
        // With bAnySub false, sub-command 4 reaches listeners registered for 4 or 0xFF and passes
        // over one for 5. The test for 0 keeps touch listeners out even when byCmd is 0.
        return h.m_byCmd != 0 && h.m_byCmd == byCmd && (bAnySub || h.m_bySubCmd == 0xFF || h.m_bySubCmd == bySub);
      },
      wParam, lParam, &windows);
  // wParam is the reply's length and lParam the reader's buffer: each window gets a copy that
  // outlives a send that timed out while the window was still reading it.
  for (const auto& w : windows)
    delivery.SendRecord(w.hWnd, w.uMsg, wParam, reinterpret_cast<const void*>(lParam), wParam,
                        REPLY_WINDOW_TIMEOUT_MS);
  return nMatched;
}

int DeliverTouchToHooks(CPtrArray& hooks, CRITICAL_SECTION& lock, CWindowDelivery& delivery, WPARAM wParam,
                        LPARAM lParam) {
  std::vector<CWindowTarget> windows;
  const int nMatched =
      CollectTargets(hooks, lock, [](const CTouchHook& h) { return h.m_byCmd == 0; }, wParam, lParam, &windows);
  for (const auto& w : windows) delivery.Post(w.hWnd, w.uMsg, wParam, lParam);
  return nMatched;
}

// ---- CHidTouch: life ----

CHidTouch::CHidTouch()
    : m_hDevice(INVALID_HANDLE_VALUE), m_hStopEvent(nullptr), m_hThread(nullptr), m_dwThreadId(0), m_bUsbDigitizer(0),
      m_bSerial(0), m_bPs2(0), m_bSinglePacketD(0), m_bHJW(0), m_wEeprom{}, m_LinzBlock{}, m_nInputLength(0),
      m_nOutputLength(0), m_szParentIdPrefix{}, m_szNativePortName{}, m_bSerialHid(0) {
  // Manual reset: after SetEvent it stays signalled for the thread's loop test and its reads
  // alike, until StartThread clears it.
  m_hStopEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ::InitializeCriticalSection(&m_HookLock);
}

CHidTouch::CHidTouch(LPCSTR pszDevicePath, LPCSTR pszName) : CHidTouch() {
  m_strDevicePath = pszDevicePath ? pszDevicePath : "";
  m_strName = pszName ? pszName : "";
}

// Close comes first because the listeners are deleted here without the lock. The array owns them,
// so pointers returned by the Add functions are invalid afterwards.
CHidTouch::~CHidTouch() {
  Close();
  if (m_hStopEvent) ::CloseHandle(m_hStopEvent);
  for (INT_PTR i = 0; i < m_Hooks.GetSize(); ++i) delete static_cast<CTouchHook*>(m_Hooks[i]);
  m_Hooks.RemoveAll();
  ::DeleteCriticalSection(&m_HookLock);
}

int CHidTouch::Open(CWnd*) {
  if (m_strDevicePath.IsEmpty()) return 0;
  if (m_hDevice == INVALID_HANDLE_VALUE) {
    HANDLE h = ::CreateFileA(m_strDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return 0;
    m_hDevice = h;
    // The report lengths come with the entry; an entry made without them takes the collection's.
    if (m_nInputLength == 0 && m_nOutputLength == 0) {
      // The lengths must be known before StartThread, as the reader checks m_nInputLength once at
      // its start. If the query fails they stay 0 and the thread ends without reading.
      PHIDP_PREPARSED_DATA pData = nullptr;
      if (::HidD_GetPreparsedData(h, &pData)) {
        HIDP_CAPS caps{};
        if (::HidP_GetCaps(pData, &caps) == HIDP_STATUS_SUCCESS) {
          m_nInputLength = caps.InputReportByteLength;
          m_nOutputLength = caps.OutputReportByteLength;
        }
        ::HidD_FreePreparsedData(pData);
      }
    }
  }
  return StartThread();
}

int CHidTouch::Close() {
  StopThread();
  if (m_hDevice != INVALID_HANDLE_VALUE) {
    ::CloseHandle(m_hDevice);
    m_hDevice = INVALID_HANDLE_VALUE;
  }
  return 1;
}

// The stop event is cleared before the thread exists: left set by an earlier StopThread, it would
// end the loop at its first test. Starting suspended lets m_hThread and m_dwThreadId be stored
// before the routine runs.
int CHidTouch::StartThread() {
  if (m_hThread) return 1;
  ::ResetEvent(m_hStopEvent);
  m_hThread = ::CreateThread(nullptr, 0, PortThreadRoutine, this, CREATE_SUSPENDED, &m_dwThreadId);
  if (!m_hThread) return 0;
  ::Sleep(10);
  ::ResumeThread(m_hThread);
  return 1;
}

// Waits without limit, so the call must not come from a listener callback on the reader thread,
// nor from a caller holding m_HookLock, which the reader may need to finish.
int CHidTouch::StopThread() {
  if (m_hThread) {
    ::SetEvent(m_hStopEvent);
    ::WaitForSingleObject(m_hThread, INFINITE);
    ::CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  // The reader has ended: no delivery starts a watch meanwhile.
  m_Delivery.StopWatch();
  return 1;
}

CString HidProductText(HANDLE h) {
  WCHAR wide[32] = {};  // 64 bytes
  CString text;
  if (!::HidD_GetProductString(h, wide, sizeof wide)) return text;
  // The bound of 32 holds even without a terminator. Code units from 0x80 up become question
  // marks, so a surrogate pair yields two.
  for (size_t i = 0; i < 32 && wide[i]; ++i) text += wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?';
  return text;
}

CString CHidTouch::ProductString() const {
  if (m_strDevicePath.IsEmpty()) return CString();
  HANDLE h = ::CreateFileA(m_strDevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE || !h) return CString();
  const CString strName = HidProductText(h);
  ::CloseHandle(h);
  return strName;
}

// ---- transfers ----

DWORD CHidTouch::WriteReport(const void* pBuffer, DWORD dwCount) {
  return WriteReportOverlapped(m_hDevice, pBuffer, dwCount, kTransferTimeoutMs);
}

int CHidTouch::ReadReport(void* pBuffer, DWORD* pdwCount) {
  return ReadReportOverlapped(m_hDevice, m_hStopEvent, pBuffer, pdwCount, kTransferTimeoutMs);
}

// ---- the reader thread ----

void CHidTouch::ProcessReport(const BYTE (&r)[VENDOR_REPORT_LENGTH], DWORD dwCount) {
  CStatusPointSink<CHidTouch> sink(*this, m_bSinglePacketD);
  m_Assembler.Feed(r, dwCount, sink);
}

DWORD WINAPI CHidTouch::PortThreadRoutine(LPVOID pParam) {
  auto* pThis = static_cast<CHidTouch*>(pParam);
  // The report buffer below holds 64 bytes, so a longer input length must not reach the read. A
  // length of 0, left by a failed query in Open, also ends the thread here.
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

CTouchHook* CHidTouch::AppendHook(CTouchHook* pHook) {
  pHook->m_pDelivery = &m_Delivery;
  ::EnterCriticalSection(&m_HookLock);
  m_Hooks.Add(pHook);
  ::LeaveCriticalSection(&m_HookLock);
  return pHook;
}

CTouchHook* CHidTouch::AddCallbackHook(ULONG_PTR pUserData, BYTE byCmd, TOUCHHOOKPROC pfnCallback) {
  return AppendHook(new CTouchHook(pUserData, byCmd, 0xFF, pfnCallback));
}

CTouchHook* CHidTouch::AddCallbackHookSub(ULONG_PTR pUserData, BYTE byCmd, BYTE bySubCmd, TOUCHHOOKPROC pfnCallback) {
  return AppendHook(new CTouchHook(pUserData, byCmd, bySubCmd, pfnCallback));
}

CTouchHook* CHidTouch::AddWindowHook(HWND hWnd, BYTE byCmd, UINT uMsg) {
  return AppendHook(new CTouchHook(hWnd, uMsg, byCmd, 0xFF));
}

// Pointers are compared before anything is dereferenced, so an unknown or already removed listener
// yields 0 and is not deleted a second time.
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

void CHidTouch::CloseTouchHook(CTouchHook* pHook) {
  ::EnterCriticalSection(&m_HookLock);
  for (INT_PTR i = 0; i < m_Hooks.GetSize(); ++i)
    if (m_Hooks[i] == pHook) pHook->m_bClosing = TRUE;
  ::LeaveCriticalSection(&m_HookLock);
}

void CHidTouch::DispatchReply(BYTE byCmd, const BYTE* pPacket, DWORD dwLength) {
  // Byte 3 carries the item or sub-command. A packet of 3 bytes or fewer counts as 0, which
  // matches listeners for 0 or 0xFF.
  const BYTE bySub = dwLength > 3 ? pPacket[3] : 0;
  DeliverReplyToHooks(m_Hooks, m_HookLock, m_Delivery, byCmd, FALSE, bySub, dwLength, reinterpret_cast<LPARAM>(pPacket));
}

void CHidTouch::DispatchTouch(BYTE byStatus, DWORD dwPoint) {
  DeliverTouchToHooks(m_Hooks, m_HookLock, m_Delivery, byStatus, static_cast<LPARAM>(dwPoint));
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
  // The copy precedes the flag and the event, so the woken requester finds a complete reply.
  ReplyCopier(pPending->pReply, static_cast<DWORD>(wParam), reinterpret_cast<const BYTE*>(lParam));
  pPending->bDone = TRUE;
  ::SetEvent(pPending->hEvent);
  return 0;
}

}  // namespace

// Blocks until the reply or the time-out. It must not be called from a listener callback, which
// would hold up the reader thread that has to bring the reply.
int CHidTouch::SendAndWaitSub(const void* pPacket, DWORD dwCount, BYTE byReply, BYTE bySubCmd, BYTE* pReply,
                              DWORD dwTimeout) {
  CPendingReply pending;
  pending.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  pending.pReply = pReply;
  if (!pending.hEvent) return 0;
  // Registered before the write, since a quick reply could otherwise arrive with nobody listening.
  CTouchHook* pHook = AddCallbackHookSub(reinterpret_cast<ULONG_PTR>(&pending), byReply, bySubCmd, OnPendingReply);
  if (WriteReport(pPacket, dwCount) != 0) ::WaitForSingleObject(pending.hEvent, dwTimeout);
  RemoveHook(pHook);  // under the listener lock: no delivery runs after this
  ::CloseHandle(pending.hEvent);
  // The flag decides, not the wait: a reply that comes after the time-out but before RemoveHook
  // still counts.
  return pending.bDone ? 1 : 0;
}

int CHidTouch::SendAndWait(const void* pPacket, DWORD dwCount, BYTE byReply, BYTE* pReply, DWORD dwTimeout) {
  return SendAndWaitSub(pPacket, dwCount, byReply, 0xFF, pReply, dwTimeout);
}

// The packet may hold at most 64 bytes, the size of out. Replies are matched by command and
// sub-command alone, so accept is the place to recognise a stale one. Unanswered, the call waits
// about nTries times dwTimeout.
int CHidTouch::Exchange(std::initializer_list<BYTE> packet, BYTE byReply, int nSub, DWORD dwTimeout, int nTries,
                        const std::function<bool(const BYTE* pReply)>& accept) {
  BYTE out[VENDOR_REPORT_LENGTH] = {};
  std::copy(packet.begin(), packet.end(), out);
  // A 4-byte packet goes out as 64 bytes when the output length is 64, and as 4 when the length is
  // unknown (0); the padding is zero.
  const DWORD dwCount = static_cast<DWORD>(std::clamp(m_nOutputLength, static_cast<int>(packet.size()),
                                                      VENDOR_REPORT_LENGTH));
  for (int i = 0; i < nTries; ++i) {
    BYTE reply[VENDOR_REPORT_LENGTH] = {};
    const int nGot = SendAndWaitSub(out, dwCount, byReply, nSub < 0 ? 0xFF : static_cast<BYTE>(nSub), reply, dwTimeout);
    if (nGot && (!accept || accept(reply))) return 1;  // a rejected reply (a late one) is tried again
  }
  return 0;
}
