// Bounded delivery from a producer thread (a controller's reader) to listener windows, shared by
// the device layer and the utility. A window that lets a send time out, or whose queue stays
// full, is marked stalled: later deliveries to it are dropped at once, so a window that stopped
// pumping costs its producer one time-out, not one per message. A watch thread asks each stalled
// window (WM_NULL, with a short time-out that grows while it does not answer) whether it answers
// again; one that answers, or is gone, takes deliveries again. The producer never holds its
// listener lock across these calls.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

// How long a reply sent to a listener window of the utility or the calibrator (one delivery for
// both) may wait for the window; one that lets it run out is stalled, so it costs this once.
constexpr UINT REPLY_WINDOW_TIMEOUT_MS = 2000;

class CWindowDelivery {
 public:
  explicit CWindowDelivery(UINT uProbeMs = 100);
  ~CWindowDelivery();
  CWindowDelivery(const CWindowDelivery&) = delete;
  CWindowDelivery& operator=(const CWindowDelivery&) = delete;

  // SendMessageTimeout with the given time-out; FALSE at once, without a send, while the window
  // is stalled. A time-out marks it stalled.
  BOOL Send(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, UINT uTimeout, DWORD_PTR* pResult = nullptr);
  // Send with lParam the address of a copy of `cbRecord` bytes at `pRecord`, for a window that
  // reads the record during the call. A send that times out may be running in the window right
  // then: its copy is kept until the window has answered a later probe (its thread has left
  // that call), so the record a late handler reads is never storage the producer has reused.
  BOOL SendRecord(HWND hWnd, UINT uMsg, WPARAM wParam, const void* pRecord, size_t cbRecord, UINT uTimeout);
  // PostMessage, once more after 10 ms when the post fails; dropped while the window is stalled.
  // A queue that stays full marks the window stalled.
  BOOL Post(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  BOOL IsStalled(HWND hWnd);
  // Ends the watch thread (within one probe, at most 2 s) and forgets every stalled window. Call
  // it once the producer has ended; a later stall starts a new watch.
  void StopWatch();

 private:
  // The send itself; a time-out marks the window stalled and keeps `pRecord` until it answers.
  BOOL SendKeeping(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, UINT uTimeout, DWORD_PTR* pResult,
                   std::unique_ptr<BYTE[]> pRecord);
  void MarkStalled(HWND hWnd, std::unique_ptr<BYTE[]> pRecord = nullptr);
  struct CParked {
    HWND hWnd;
    std::unique_ptr<BYTE[]> pRecord;
  };
  struct CWatchStart {
    CWindowDelivery* pThis;
    HANDLE hStop;
  };
  static DWORD WINAPI WatchRoutine(LPVOID pParam);
  void Watch(HANDLE hStop);

  UINT m_uProbeMs;
  CRITICAL_SECTION m_Lock;
  std::vector<HWND> m_Stalled;    // under m_Lock
  std::vector<CParked> m_Parked;  // under m_Lock: records of timed-out sends, until a probe answers
  HANDLE m_hWatchThread = nullptr;
  HANDLE m_hWatchStop = nullptr;  // the running watch's own stop event
  HANDLE m_hWake = nullptr;       // auto-reset: a window was marked stalled
};
