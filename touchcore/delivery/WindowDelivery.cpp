#include "touchcore/delivery/WindowDelivery.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// How long the watch sleeps when nothing is stalled before it looks again.
constexpr DWORD kWatchIdleMs = 1000;
// A probe that is not answered in time is withdrawn unseen, so a window whose thread runs late (a
// busy host) would never answer one of fixed length: each unanswered probe of a window doubles
// the time its next one waits, up to this.
constexpr UINT kLongestProbeMs = 2000;

}  // namespace

CWindowDelivery::CWindowDelivery(UINT uProbeMs) : m_uProbeMs(uProbeMs) {
  ::InitializeCriticalSection(&m_Lock);
  m_hWake = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

CWindowDelivery::~CWindowDelivery() {
  StopWatch();
  if (m_hWake) ::CloseHandle(m_hWake);
  ::DeleteCriticalSection(&m_Lock);
}

BOOL CWindowDelivery::IsStalled(HWND hWnd) {
  ::EnterCriticalSection(&m_Lock);
  const bool bStalled = std::find(m_Stalled.begin(), m_Stalled.end(), hWnd) != m_Stalled.end();
  ::LeaveCriticalSection(&m_Lock);
  return bStalled ? TRUE : FALSE;
}

BOOL CWindowDelivery::Send(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, UINT uTimeout, DWORD_PTR* pResult) {
  if (IsStalled(hWnd)) return FALSE;
  return SendKeeping(hWnd, uMsg, wParam, lParam, uTimeout, pResult, nullptr);
}

BOOL CWindowDelivery::SendRecord(HWND hWnd, UINT uMsg, WPARAM wParam, const void* pRecord, size_t cbRecord,
                                 UINT uTimeout) {
  if (IsStalled(hWnd)) return FALSE;
  std::unique_ptr<BYTE[]> pCopy(new (std::nothrow) BYTE[cbRecord]);
  if (!pCopy) return FALSE;
  std::memcpy(pCopy.get(), pRecord, cbRecord);
  const LPARAM lParam = reinterpret_cast<LPARAM>(pCopy.get());
  return SendKeeping(hWnd, uMsg, wParam, lParam, uTimeout, nullptr, std::move(pCopy));
}

BOOL CWindowDelivery::SendKeeping(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, UINT uTimeout,
                                  DWORD_PTR* pResult, std::unique_ptr<BYTE[]> pRecord) {
  DWORD_PTR dwResult = 0;
  if (::SendMessageTimeoutA(hWnd, uMsg, wParam, lParam, SMTO_BLOCK, uTimeout, &dwResult)) {
    if (pResult) *pResult = dwResult;
    return TRUE;
  }
  if (::GetLastError() == ERROR_TIMEOUT) MarkStalled(hWnd, std::move(pRecord));
  return FALSE;
}

BOOL CWindowDelivery::Post(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (IsStalled(hWnd)) return FALSE;
  if (::PostMessageA(hWnd, uMsg, wParam, lParam)) return TRUE;
  if (::GetLastError() == ERROR_INVALID_WINDOW_HANDLE) return FALSE;  // gone: nothing to retry
  ::Sleep(10);
  if (::PostMessageA(hWnd, uMsg, wParam, lParam)) return TRUE;
  // A queue that is still full after the retry belongs to a window that does not pump.
  if (::GetLastError() == ERROR_NOT_ENOUGH_QUOTA) MarkStalled(hWnd);
  return FALSE;
}

void CWindowDelivery::MarkStalled(HWND hWnd, std::unique_ptr<BYTE[]> pRecord) {
  ::EnterCriticalSection(&m_Lock);
  if (pRecord) m_Parked.push_back({hWnd, std::move(pRecord)});
  if (std::find(m_Stalled.begin(), m_Stalled.end(), hWnd) == m_Stalled.end()) m_Stalled.push_back(hWnd);
  if (!m_hWatchThread) {
    // The thread gets a stop event of its own, so a stop never races a later start.
    m_hWatchStop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (m_hWatchStop) {
      auto* pStart = new (std::nothrow) CWatchStart{this, m_hWatchStop};
      m_hWatchThread = pStart ? ::CreateThread(nullptr, 0, WatchRoutine, pStart, 0, nullptr) : nullptr;
      if (!m_hWatchThread) {
        delete pStart;
        ::CloseHandle(m_hWatchStop);
        m_hWatchStop = nullptr;
      }
    }
  }
  ::LeaveCriticalSection(&m_Lock);
  ::SetEvent(m_hWake);
}

void CWindowDelivery::StopWatch() {
  ::EnterCriticalSection(&m_Lock);
  HANDLE hThread = m_hWatchThread;
  HANDLE hStop = m_hWatchStop;
  m_hWatchThread = nullptr;
  m_hWatchStop = nullptr;
  m_Stalled.clear();
  ::LeaveCriticalSection(&m_Lock);
  if (!hThread) return;
  ::SetEvent(hStop);
  // Every step of the watch is bounded by one probe: it sees the stop within that time.
  ::WaitForSingleObject(hThread, INFINITE);
  ::CloseHandle(hThread);
  ::CloseHandle(hStop);
}

DWORD WINAPI CWindowDelivery::WatchRoutine(LPVOID pParam) {
  const CWatchStart start = *static_cast<CWatchStart*>(pParam);
  delete static_cast<CWatchStart*>(pParam);
  start.pThis->Watch(start.hStop);
  return 0;
}

void CWindowDelivery::Watch(HANDLE hStop) {
  HANDLE waits[2] = {hStop, m_hWake};
  std::vector<std::pair<HWND, UINT>> probes;  // the watch's own: each stalled window's next probe time
  for (;;) {
    ::EnterCriticalSection(&m_Lock);
    const std::vector<HWND> stalled = m_Stalled;
    ::LeaveCriticalSection(&m_Lock);
    std::erase_if(probes, [&](const auto& p) { return std::find(stalled.begin(), stalled.end(), p.first) == stalled.end(); });
    if (stalled.empty()) {
      if (::WaitForMultipleObjects(2, waits, FALSE, kWatchIdleMs) == WAIT_OBJECT_0) return;
      continue;
    }
    for (HWND hWnd : stalled) {
      if (::WaitForSingleObject(hStop, 0) == WAIT_OBJECT_0) return;
      auto probe = std::find_if(probes.begin(), probes.end(), [hWnd](const auto& p) { return p.first == hWnd; });
      if (probe == probes.end()) probe = probes.insert(probes.end(), {hWnd, m_uProbeMs});
      DWORD_PTR dwResult = 0;
      const BOOL bAnswered = ::SendMessageTimeoutA(hWnd, WM_NULL, 0, 0, SMTO_BLOCK, probe->second, &dwResult) ||
                             ::GetLastError() != ERROR_TIMEOUT;
      if (!bAnswered) {
        probe->second = std::min(probe->second * 2, std::max(kLongestProbeMs, m_uProbeMs));
        continue;
      }
      probes.erase(probe);
      // The window's thread has left every call sent to it before the probe.
      ::EnterCriticalSection(&m_Lock);
      std::erase(m_Stalled, hWnd);
      std::erase_if(m_Parked, [hWnd](const CParked& parked) { return parked.hWnd == hWnd; });
      ::LeaveCriticalSection(&m_Lock);
    }
  }
}
