// The window system's internal state: window classes, the window table, the per-thread message
// queues and sent-message records. One lock guards all of it; window procedures are always called
// with the lock released. Only the sources of platform/ui include this header.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "win32/winbase.h"
#include "win32/winuser.h"

namespace platform::ui {

struct CMessageQueue;
struct CSurface;

struct CWindowClass {
  std::string m_name;
  ATOM m_atom = 0;
  UINT m_style = 0;
  WNDPROC m_wndProc = nullptr;
  int m_cbClsExtra = 0;
  int m_cbWndExtra = 0;
  HINSTANCE m_instance = nullptr;
  HICON m_icon = nullptr;
  HICON m_iconSmall = nullptr;
  HCURSOR m_cursor = nullptr;
  HBRUSH m_background = nullptr;
  std::string m_menuName;
  bool m_hasMenuName = false;
  std::vector<BYTE> m_classExtra;
  int m_liveWindows = 0;
};

// One window. Coordinates are relative to the parent's client area (screen for top-level windows).
struct CWindow {
  HWND m_hwnd = nullptr;
  std::shared_ptr<CWindowClass> m_class;
  std::string m_title;
  DWORD m_style = 0;
  DWORD m_exStyle = 0;
  RECT m_rect = {0, 0, 0, 0};
  HWND m_parent = nullptr;  // child windows only
  HWND m_owner = nullptr;   // top-level windows only
  bool m_messageOnly = false;
  HMENU m_menu = nullptr;  // the control id for child windows
  HINSTANCE m_instance = nullptr;
  WNDPROC m_wndProc = nullptr;
  LONG_PTR m_userData = 0;
  std::vector<BYTE> m_extra;       // cbWndExtra bytes
  std::vector<HWND> m_children;    // z-order, top first (creation order)
  std::shared_ptr<CMessageQueue> m_queue;  // of the owning thread
  DWORD m_threadId = 0;
  DWORD m_processId = 0;  // the machine process that created it
  bool m_destroying = false;
  bool m_alive = true;
  // Painting: the update region is kept as its bounding rectangle (client coordinates).
  bool m_updatePending = false;
  bool m_erasePending = false;
  RECT m_update = {0, 0, 0, 0};
  // The pixels of the window (client area = window here: our windows have no frame), created on
  // first use and resized with the window. Its contents are guarded by the GDI lock.
  std::shared_ptr<CSurface> m_surface;
  RECT m_restoreRect = {0, 0, 0, 0};  // placement before it was maximized
  bool m_hasRestoreRect = false;
};

// A timer of a window or of a thread (m_hwnd null). Due timers produce one WM_TIMER each
// (coalesced) when the queue holds nothing else.
struct CTimer {
  HWND m_hwnd = nullptr;
  UINT_PTR m_id = 0;
  UINT m_elapseMs = 0;
  TIMERPROC m_proc = nullptr;
  uint64_t m_dueMs = 0;  // on the one clock
};

// A message sent to a window of another thread, waiting in that thread's incoming-send list.
struct CSendRecord {
  enum class EState { Pending, Running, Done, Failed, Withdrawn };
  HWND m_hwnd = nullptr;
  UINT m_message = 0;
  WPARAM m_wParam = 0;
  LPARAM m_lParam = 0;
  EState m_state = EState::Pending;
  LRESULT m_result = 0;
  DWORD m_error = 0;
  std::shared_ptr<CMessageQueue> m_sender;
};

// The message queue of one thread. Only that thread waits on m_wake; other threads notify it when
// they post, send, or complete a message it sent.
struct CMessageQueue {
  DWORD m_threadId = 0;
  bool m_alive = true;
  std::deque<MSG> m_posted;
  std::deque<std::shared_ptr<CSendRecord>> m_sends;
  bool m_quit = false;
  int m_quitCode = 0;
  bool m_newInput = false;  // something arrived since the thread last looked (WaitMessage)
  std::condition_variable m_wake;
  // Responsiveness, for SMTO_ABORTIFHUNG: the thread is blocked waiting for messages, or it
  // looked at its queue recently.
  int m_waitingForMessages = 0;
  // Blocked in GetMessage or WaitMessage with nothing to take (not in a send of its own).
  int m_waitingInLoop = 0;
  uint64_t m_lastLookMs = 0;
  std::vector<CTimer> m_timers;
};

// Most posted messages a queue holds before PostMessage fails.
constexpr size_t kPostedMessageLimit = 10000;
// A thread that has not looked at its queue for this long is hung.
constexpr uint64_t kHungThresholdMs = 5000;

class CUiState {
 public:
  std::mutex m_lock;
  std::unordered_map<ULONG_PTR, std::shared_ptr<CWindow>> m_windows;
  std::vector<HWND> m_topLevel;     // z-order, top first
  std::vector<HWND> m_messageOnly;  // creation order
  ULONG_PTR m_nextHandle = 0x10010;
  std::vector<std::shared_ptr<CWindowClass>> m_classes;
  std::unordered_map<DWORD, std::shared_ptr<CMessageQueue>> m_queues;
  std::map<std::string, ATOM> m_atoms;  // lower-case name -> atom (classes and registered messages)
  UINT m_nextAtom = 0xC000;
  POINT m_cursor = {0, 0};
  HCURSOR m_cursorShape = nullptr;
  int m_cursorShowCount = 0;
  HWND m_foreground = nullptr;  // the active top-level window (one desktop, one process)
  HWND m_focus = nullptr;
  UINT_PTR m_nextThreadTimerId = 0x7F00;
  // Sends withdrawn at their time-out, by window and message (inspection for tests).
  std::map<std::pair<ULONG_PTR, UINT>, size_t> m_timedOutSends;

  std::shared_ptr<CWindow> FindLocked(HWND hwnd) const;
  // Removes a window and its descendants from the table without calling any window procedure:
  // its posted messages are dropped and sends waiting for it fail.
  void RemoveWindowLocked(const std::shared_ptr<CWindow>& window);
  // The atom of a name, added on first use; 0 when the table is full.
  ATOM AddAtomLocked(const std::string& name);
  // Appends a message to a queue; false with the error set when it cannot take it.
  bool PostLocked(CMessageQueue& queue, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                  bool atFront = false);
  std::shared_ptr<CMessageQueue> QueueOfThreadLocked(DWORD threadId) const;
};

// The process-wide state (never destroyed, so threads ending late still find it).
CUiState& UiState();

// The calling thread's queue, created on first need. The queue is torn down when the thread ends.
std::shared_ptr<CMessageQueue> CurrentQueue();
// The calling thread's queue, or null if it has none yet.
CMessageQueue* CurrentQueueIfAny();

// Lower-case ASCII copy (class names, titles and registered messages compare case-insensitively).
std::string LowerAscii(const char* text);
std::string LowerAscii(const std::string& text);

// Class lookup by name or atom: the class of `instance`, else (unless exactOnly) a global class,
// else a class of that name registered by any module.
bool ClassNameMatches(const CWindowClass& cls, LPCSTR name);
std::shared_ptr<CWindowClass> FindClassLocked(LPCSTR name, HINSTANCE instance, bool exactOnly);

// Calls the current procedure of a window directly (the window belongs to the calling thread);
// 0 when the window is gone.
LRESULT CallOwnWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Completes a send record as failed and wakes its sender.
void FailSendLocked(CSendRecord& record, DWORD error);

// True when the window and all its ancestors are visible.
bool IsShownLocked(const CUiState& state, const CWindow& window);
// Adds a rectangle (whole client area for null) to a window's update region and wakes its thread.
void InvalidateLocked(CUiState& state, CWindow& window, const RECT* rect, bool erase);
// The generated messages of a queue: WM_PAINT for a shown window with an update region, then
// WM_TIMER for a due timer. Timers are rescheduled only when `remove` is set.
bool TakeGeneratedLocked(CUiState& state, CMessageQueue& queue, HWND filter, UINT first,
                         UINT last, bool remove, MSG* out);
// WM_TIMER of the earliest due timer matching the filter.
bool TakeDueTimerLocked(CMessageQueue& queue, HWND filter, UINT first, UINT last, bool remove,
                        MSG* out);
// The emulated time of the next timer of the queue that a wait with this filter must wake for;
// UINT64_MAX when none.
uint64_t NextTimerDueLocked(const CMessageQueue& queue, HWND filter, UINT first, UINT last);
// Removes the timers of a window (it is going away).
void KillWindowTimersLocked(CUiState& state, CWindow& window);
// True when `proc` is a timer procedure of the queue (DispatchMessage calls only those).
bool IsTimerProcLocked(const CMessageQueue& queue, HWND hwnd, UINT_PTR id, TIMERPROC proc);
// The surface of a window, created on first use at the window's size.
std::shared_ptr<CSurface> SurfaceOfLocked(CWindow& window);
// The client size of a window.
SIZE ClientSizeOf(const CWindow& window);
// Screen position of the client origin of a window.
POINT ClientOriginLocked(const CUiState& state, const CWindow& window);
// The visible window under a screen point: the topmost top-level window there, then its deepest
// visible child; null when none.
HWND WindowFromPointLocked(const CUiState& state, POINT pt);
// The default handling of WM_PAINT (validates) and WM_ERASEBKGND (the class background).
LRESULT DefaultPaint(HWND hwnd);
LRESULT DefaultErase(HWND hwnd, HDC hdc);
// Sends a message to a window of the calling thread, or posts it to a window of another thread
// (notifications that must not block on a thread that is not pumping).
void NotifyWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace platform::ui
