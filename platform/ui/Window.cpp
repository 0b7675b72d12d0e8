// Windows: creation, destruction, lookup, window longs and text, the default window procedure.
#include <algorithm>
#include <cstring>

#include "platform/ui/UiState.h"

using platform::ui::CMessageQueue;
using platform::ui::CUiState;
using platform::ui::CWindow;
using platform::ui::UiState;

namespace platform::ui {

LRESULT CallOwnWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The procedure is read under the lock and called after its release, because it may call window
  // functions that take the same lock. It is looked up for each message, so a procedure replaced
  // through GWLP_WNDPROC gets the next one.
  WNDPROC proc = nullptr;
  {
    CUiState& state = UiState();
    std::lock_guard lock(state.m_lock);
    auto window = state.FindLocked(hwnd);
    if (!window) return 0;
    proc = window->m_wndProc;
  }
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

}  // namespace platform::ui

namespace {

using platform::ui::CallOwnWindowProc;

bool TitleMatches(const CWindow& window, LPCSTR title) {
  // A null title sets no condition; otherwise the whole title must match, ignoring case, not just
  // a part of it.
  return !title || platform::ui::LowerAscii(window.m_title) == platform::ui::LowerAscii(title);
}

bool ClassMatches(const CWindow& window, LPCSTR cls) {
  return !cls || platform::ui::ClassNameMatches(*window.m_class, cls);
}

HWND AllocateHandleLocked(CUiState& state) {
  // Never reused: a stale handle stays detectably stale.
  HWND hwnd = reinterpret_cast<HWND>(state.m_nextHandle);
  // Handles start at 0x10010 and go up in steps of two: 0x10010, 0x10012, 0x10014.
  state.m_nextHandle += 2;
  return hwnd;
}

// Destroys a window of the calling thread: owned windows first, then WM_DESTROY to the window,
// its children (each in the same way), WM_NCDESTROY, and the handle is gone.
void DestroyTree(const std::shared_ptr<CWindow>& window) {
  CUiState& state = UiState();
  HWND hwnd = window->m_hwnd;
  std::vector<HWND> owned;
  {
    std::lock_guard lock(state.m_lock);
    // A nested call, such as DestroyWindow from a WM_DESTROY handler, ends here, so the outer call
    // alone finishes the teardown.
    if (!window->m_alive || window->m_destroying) return;
    window->m_destroying = true;
    // Owned windows of other threads are left out; RemoveWindowLocked clears their m_owner later.
    // Handles are collected now because the lock must be free while procedures run.
    for (auto& [handle, other] : state.m_windows)
      if (other->m_owner == hwnd && other->m_queue == window->m_queue) owned.push_back(other->m_hwnd);
  }
  for (HWND other : owned) {
    std::shared_ptr<CWindow> w;
    {
      std::lock_guard lock(state.m_lock);
      // Looked up again because destroying an earlier owned window may have removed this one too.
      w = state.FindLocked(other);
    }
    if (w) DestroyTree(w);
  }

  CallOwnWindowProc(hwnd, WM_DESTROY, 0, 0);

  std::vector<std::shared_ptr<CWindow>> children;
  {
    // The children are read after WM_DESTROY, so the list reflects what the handler created or
    // destroyed.
    std::lock_guard lock(state.m_lock);
    for (HWND child : window->m_children)
      if (auto c = state.FindLocked(child)) children.push_back(c);
  }
  for (auto& child : children) {
    bool sameThread;
    {
      std::lock_guard lock(state.m_lock);
      sameThread = child->m_queue == window->m_queue;
      // A window procedure runs on the thread that owns the window, so a child of another thread
      // is dropped from the table without any message.
      if (!sameThread) state.RemoveWindowLocked(child);
    }
    if (sameThread) DestroyTree(child);
  }

  // The window must still be in the table here, or CallOwnWindowProc would not find its procedure.
  // Removal comes last for that reason.
  CallOwnWindowProc(hwnd, WM_NCDESTROY, 0, 0);

  std::lock_guard lock(state.m_lock);
  state.RemoveWindowLocked(window);
}

// Removes a window whose creation failed: WM_NCDESTROY only when WM_NCCREATE refused it.
void AbortCreation(const std::shared_ptr<CWindow>& window, bool sendDestroy) {
  // Set when WM_CREATE returned -1: the window had accepted WM_NCCREATE, so it gets the full
  // sequence with WM_DESTROY, and its children go too.
  if (sendDestroy) {
    DestroyTree(window);
    return;
  }
  CallOwnWindowProc(window->m_hwnd, WM_NCDESTROY, 0, 0);
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  // Does nothing if the handler has already removed the window, since RemoveWindowLocked checks
  // m_alive.
  state.RemoveWindowLocked(window);
}

}  // namespace

HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                            int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                            HINSTANCE hInstance, LPVOID lpParam) {
  if (!lpClassName) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Fetched before the lock is taken, because CurrentQueue locks m_lock itself when it creates the
  // queue.
  std::shared_ptr<CMessageQueue> queue = platform::ui::CurrentQueue();
  CUiState& state = UiState();
  auto window = std::make_shared<CWindow>();
  {
    std::lock_guard lock(state.m_lock);
    auto cls = platform::ui::FindClassLocked(lpClassName, hInstance, false);
    if (!cls) {
      ::SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    const bool child = (dwStyle & WS_CHILD) != 0;
    // HWND_MESSAGE is a marker, not a handle in the table, so it must not go through the parent
    // lookup.
    const bool messageOnly = hWndParent == HWND_MESSAGE;
    std::shared_ptr<CWindow> parent;
    if (hWndParent && !messageOnly) {
      parent = state.FindLocked(hWndParent);
      if (!parent) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
    }
    if (child && !parent && !messageOnly) {
      ::SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }

    window->m_hwnd = AllocateHandleLocked(state);
    window->m_class = cls;
    window->m_title = lpWindowName ? lpWindowName : "";
    // WS_VISIBLE is set by showing the window once it is created.
    window->m_style = dwStyle & ~static_cast<DWORD>(WS_VISIBLE);
    window->m_exStyle = dwExStyle;
    window->m_menu = hMenu;
    window->m_instance = hInstance;
    // The window gets its own copy of the class procedure, so replacing it later affects this
    // window alone.
    window->m_wndProc = cls->m_wndProc;
    window->m_extra.assign(static_cast<size_t>(cls->m_cbWndExtra), 0);
    window->m_queue = queue;
    window->m_threadId = queue->m_threadId;
    window->m_processId = ::GetCurrentProcessId();
    window->m_messageOnly = messageOnly;

    // Default placement: children at their parent's origin, top-level windows at the screen's.
    const bool defaultPos = X == CW_USEDEFAULT;
    // Position and size default separately, and X and nWidth alone decide: with CW_USEDEFAULT in
    // X, the value of Y is ignored. Both defaults give a top-level window the rectangle {0, 0,
    // 640, 480} and a child an empty one at its parent's origin.
    const bool defaultSize = nWidth == CW_USEDEFAULT;
    int x = defaultPos ? 0 : X, y = defaultPos ? 0 : Y;
    int cx = defaultSize ? (child ? 0 : 640) : nWidth, cy = defaultSize ? (child ? 0 : 480) : nHeight;
    window->m_rect = {x, y, x + cx, y + cy};

    if (child && parent) {
      window->m_parent = parent->m_hwnd;
      // A new child goes to the end of the list, so FindWindowExA meets children in creation
      // order.
      parent->m_children.push_back(window->m_hwnd);
    } else if (messageOnly) {
      state.m_messageOnly.push_back(window->m_hwnd);
    } else {
      if (parent) {
        // The owner of a top-level window is always a top-level window.
        auto owner = parent;
        // Climbs to the window without a parent: if hWndParent is a button inside a dialog, the
        // dialog becomes the owner.
        while (owner->m_parent) {
          auto up = state.FindLocked(owner->m_parent);
          if (!up) break;
          owner = up;
        }
        window->m_owner = owner->m_hwnd;
      }
      // On top of its band: a normal window goes below the topmost ones.
      auto at = state.m_topLevel.begin();
      // With the topmost windows T1 and T2 above a normal window A, a new normal window lands
      // between T2 and A. A new topmost window goes before T1.
      if (!(dwExStyle & WS_EX_TOPMOST))
        while (at != state.m_topLevel.end()) {
          auto other = state.FindLocked(*at);
          if (!other || !(other->m_exStyle & WS_EX_TOPMOST)) break;
          ++at;
        }
      state.m_topLevel.insert(at, window->m_hwnd);
    }
    ++cls->m_liveWindows;
    // The window has to be in the table before WM_NCCREATE is sent, since CallOwnWindowProc and
    // calls made by the procedure find it by handle.
    state.m_windows.emplace(reinterpret_cast<ULONG_PTR>(window->m_hwnd), window);
  }

  // This structure lives on the stack, so a procedure may use the pointer in lParam only while it
  // handles WM_NCCREATE or WM_CREATE.
  CREATESTRUCTA cs{};
  cs.lpCreateParams = lpParam;
  cs.hInstance = hInstance;
  cs.hMenu = hMenu;
  cs.hwndParent = hWndParent;
  // Position and size come from the resolved rectangle, so the procedure sees 0 or 640 and not
  // CW_USEDEFAULT. The style is the caller's, including WS_VISIBLE, which m_style does not hold
  // yet.
  cs.x = window->m_rect.left;
  cs.y = window->m_rect.top;
  cs.cx = window->m_rect.right - window->m_rect.left;
  cs.cy = window->m_rect.bottom - window->m_rect.top;
  cs.style = static_cast<LONG>(dwStyle);
  cs.lpszName = lpWindowName;
  cs.lpszClass = lpClassName;
  cs.dwExStyle = dwExStyle;
  HWND hwnd = window->m_hwnd;
  LPARAM csParam = reinterpret_cast<LPARAM>(&cs);

  // Zero refuses the window. DefWindowProcA answers TRUE, so a procedure that passes the message
  // on lets creation continue.
  if (!CallOwnWindowProc(hwnd, WM_NCCREATE, 0, csParam)) {
    AbortCreation(window, false);
    return nullptr;
  }
  // Only -1 fails here. If the window was destroyed during WM_NCCREATE, the call yields 0 and the
  // IsWindow test below catches it.
  if (CallOwnWindowProc(hwnd, WM_CREATE, 0, csParam) == -1) {
    AbortCreation(window, true);
    return nullptr;
  }
  // The procedure may have destroyed the window during creation.
  if (!IsWindow(hwnd)) return nullptr;
  if (dwStyle & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  // Checked again because showing the window can run its procedure, which may destroy it. As
  // handles are not reused, a hit means this same window.
  return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
  CUiState& state = UiState();
  std::shared_ptr<CWindow> window;
  {
    std::lock_guard lock(state.m_lock);
    window = state.FindLocked(hWnd);
    if (!window) {
      ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Comparing queues is the thread check: a window belongs to the thread whose queue it holds. A
    // thread without a queue compares as null and is refused.
    if (window->m_queue.get() != platform::ui::CurrentQueueIfAny()) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  // Called with the lock released, because DestroyTree takes it again and runs window procedures.
  DestroyTree(window);
  return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  // The answer holds only while the lock is held: a window of another thread may be gone by the
  // time the caller acts on it.
  return state.FindLocked(hWnd) ? TRUE : FALSE;
}

HWND WINAPI GetParent(HWND hWnd) {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  auto window = state.FindLocked(hWnd);
  if (!window) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A top-level window reports its owner. With neither parent nor owner the result is null and no
  // error is set, unlike for an unknown handle.
  return window->m_parent ? window->m_parent : window->m_owner;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  DWORD threadId = 0;
  DWORD processId = 0;
  {
    CUiState& state = UiState();
    std::lock_guard lock(state.m_lock);
    auto window = state.FindLocked(hWnd);
    if (!window) {
      ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      // On this path the caller's process id variable is left untouched.
      return 0;
    }
    threadId = window->m_threadId;
    processId = window->m_processId;
  }
  if (lpdwProcessId) *lpdwProcessId = processId;
  return threadId;
}

HWND WINAPI FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass,
                          LPCSTR lpszWindow) {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  const std::vector<HWND>* list = &state.m_topLevel;
  if (hWndParent == HWND_MESSAGE) {
    list = &state.m_messageOnly;
  } else if (hWndParent) {
    auto parent = state.FindLocked(hWndParent);
    if (!parent) {
      ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // The pointer stays valid after the local parent goes out of scope, because the table still
    // holds the window and the lock is kept until the search ends.
    list = &parent->m_children;
  }
  auto it = list->begin();
  // The search starts just after this window, so passing the previous result back in walks through
  // all matches. A handle that is not in the chosen list, such as a grandchild, ends the search
  // with null.
  if (hWndChildAfter) {
    it = std::find(list->begin(), list->end(), hWndChildAfter);
    if (it == list->end()) return nullptr;
    ++it;
  }
  for (; it != list->end(); ++it) {
    auto window = state.FindLocked(*it);
    if (window && ClassMatches(*window, lpszClass) && TitleMatches(*window, lpszWindow))
      return window->m_hwnd;
  }
  return nullptr;
}

HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  // A null parent selects the top-level list, so message-only windows are not found this way.
  return FindWindowExA(nullptr, nullptr, lpClassName, lpWindowName);
}

namespace {

// Reads or writes a window long. `width` is 4 for the 32-bit functions, 8 for the pointer ones.
bool AccessWindowLong(HWND hwnd, int index, size_t width, const LONG_PTR* newValue, LONG_PTR* old) {
  // The old value is read and the new one stored under a single hold of the lock, so no other
  // thread can change the value in between.
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  auto window = state.FindLocked(hwnd);
  if (!window) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (index >= 0) {
    // The whole value must fit: with 8 extra bytes, index 4 works for width 4 (4 + 4 = 8) but not
    // for width 8 (4 + 8 = 12).
    if (static_cast<size_t>(index) + width > window->m_extra.size()) {
      ::SetLastError(ERROR_INVALID_INDEX);
      return false;
    }
    BYTE* at = window->m_extra.data() + index;
    if (width == sizeof(LONG)) {
      LONG value;
      // Copied bytewise because any offset is accepted, so the value may not be aligned for its
      // type.
      std::memcpy(&value, at, sizeof(value));
      *old = value;
      if (newValue) {
        value = static_cast<LONG>(*newValue);
        std::memcpy(at, &value, sizeof(value));
      }
    } else {
      std::memcpy(old, at, sizeof(LONG_PTR));
      if (newValue) std::memcpy(at, newValue, sizeof(LONG_PTR));
    }
    return true;
  }
  // The indexes in the first switch work at both widths. Those in the second hold pointers or
  // handles, which 32 bits could cut short, so the narrow functions are turned away before it.
  const bool pointerWide = width == sizeof(LONG_PTR);
  switch (index) {
    case GWL_STYLE:
      *old = static_cast<LONG>(window->m_style);
      // Only the stored bits change here; this path sends no message to the window.
      if (newValue) window->m_style = static_cast<DWORD>(*newValue);
      return true;
    case GWL_EXSTYLE:
      *old = static_cast<LONG>(window->m_exStyle);
      if (newValue) window->m_exStyle = static_cast<DWORD>(*newValue);
      return true;
    case GWLP_USERDATA:
      // The 32-bit functions see and store the low 32 bits (sign-extended when stored).
      *old = pointerWide ? window->m_userData : static_cast<LONG>(window->m_userData);
      // A 32-bit store replaces the whole field: storing -1 sets all 64 bits, and the former upper
      // half is not kept.
      if (newValue) window->m_userData = pointerWide ? *newValue : static_cast<LONG>(*newValue);
      return true;
    case GWLP_ID:
      *old = pointerWide ? reinterpret_cast<LONG_PTR>(window->m_menu)
                         : static_cast<LONG>(reinterpret_cast<LONG_PTR>(window->m_menu));
      if (newValue) window->m_menu = reinterpret_cast<HMENU>(*newValue);
      return true;
    default:
      break;
  }
  if (!pointerWide) {
    ::SetLastError(ERROR_INVALID_INDEX);
    return false;
  }
  switch (index) {
    case GWLP_WNDPROC:
      *old = reinterpret_cast<LONG_PTR>(window->m_wndProc);
      if (newValue) {
        // A null procedure is refused and the current one stays in place.
        if (!*newValue) {
          ::SetLastError(ERROR_INVALID_PARAMETER);
          return false;
        }
        window->m_wndProc = reinterpret_cast<WNDPROC>(*newValue);
      }
      return true;
    case GWLP_HINSTANCE:
      *old = reinterpret_cast<LONG_PTR>(window->m_instance);
      if (newValue) window->m_instance = reinterpret_cast<HINSTANCE>(*newValue);
      return true;
    case GWLP_HWNDPARENT:
      *old = reinterpret_cast<LONG_PTR>(window->m_parent ? window->m_parent : window->m_owner);
      // The owner is replaced only for a window without a parent. For a child the call reports the
      // parent and changes nothing.
      if (newValue && !window->m_parent) window->m_owner = reinterpret_cast<HWND>(*newValue);
      return true;
    default:
      ::SetLastError(ERROR_INVALID_INDEX);
      return false;
  }
}

}  // namespace

LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) {
  LONG_PTR old = 0;
  // Zero can be a stored value or a failure. Success leaves the last error alone, so a caller who
  // must tell them apart clears it before the call.
  return AccessWindowLong(hWnd, nIndex, sizeof(LONG_PTR), nullptr, &old) ? old : 0;
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  LONG_PTR old = 0;
  return AccessWindowLong(hWnd, nIndex, sizeof(LONG_PTR), &dwNewLong, &old) ? old : 0;
}

LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex) {
  LONG_PTR old = 0;
  return AccessWindowLong(hWnd, nIndex, sizeof(LONG), nullptr, &old) ? static_cast<LONG>(old) : 0;
}

LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
  LONG_PTR old = 0;
  // Widening keeps the sign, which the user data case relies on for negative values.
  LONG_PTR value = dwNewLong;
  return AccessWindowLong(hWnd, nIndex, sizeof(LONG), &value, &old) ? static_cast<LONG>(old) : 0;
}

BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString) {
  if (!IsWindow(hWnd)) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Goes through the window's procedure, so a replaced procedure can see or change the text. The
  // title itself is stored when the message reaches DefWindowProcA.
  return SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  {
    CUiState& state = UiState();
    std::lock_guard lock(state.m_lock);
    auto window = state.FindLocked(hWnd);
    if (!window) {
      ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Tested before the subtraction below: nMaxCount - 1 would turn into a huge size for 0 or a
    // negative count.
    if (!lpString || nMaxCount <= 0) return 0;
    if (window->m_queue.get() != platform::ui::CurrentQueueIfAny()) {
      // Another thread's window: its stored text, without disturbing that thread.
      size_t n = std::min(window->m_title.size(), static_cast<size_t>(nMaxCount - 1));
      std::memcpy(lpString, window->m_title.data(), n);
      // The count includes the terminator: with nMaxCount 5, the title "Notepad" gives "Note" and
      // the result 4.
      lpString[n] = '\0';
      return static_cast<int>(n);
    }
  }
  // The inner block has released the lock by now. Holding it would deadlock, as the WM_GETTEXT
  // handling in DefWindowProcA takes it again.
  return static_cast<int>(SendMessageA(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                       reinterpret_cast<LPARAM>(lpString)));
}

int WINAPI GetWindowTextLengthA(HWND hWnd) {
  if (!IsWindow(hWnd)) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The message is sent whichever thread owns the window, so unlike GetWindowTextA this can wait
  // for another thread.
  return static_cast<int>(SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  auto window = state.FindLocked(hWnd);
  if (!window) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!lpClassName || nMaxCount <= 0) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const std::string& name = window->m_class->m_name;
  // A name that is too long is cut, not refused: nMaxCount 4 gives three characters and the
  // terminator.
  size_t n = std::min(name.size(), static_cast<size_t>(nMaxCount - 1));
  std::memcpy(lpClassName, name.data(), n);
  lpClassName[n] = '\0';
  return static_cast<int>(n);
}

LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                               LPARAM lParam) {
  // Calls the given procedure without looking the window up, so a replacement procedure can pass
  // messages to the one it replaced.
  return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // Each case that takes the lock does so in its own scope and makes no window call while holding
  // it. A message without a case returns 0, which for WM_CREATE means that creation continues.
  switch (Msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      // DestroyWindow applies its own thread check, so the window goes only when this runs on its
      // owning thread.
      DestroyWindow(hWnd);
      return 0;
    case WM_SETTEXT: {
      CUiState& state = UiState();
      std::lock_guard lock(state.m_lock);
      auto window = state.FindLocked(hWnd);
      if (!window) return FALSE;
      const char* text = reinterpret_cast<const char*>(lParam);
      window->m_title = text ? text : "";
      return TRUE;
    }
    case WM_GETTEXT: {
      char* buffer = reinterpret_cast<char*>(lParam);
      // The test for 0 also protects wParam - 1 below, which is unsigned and would wrap around.
      if (!buffer || wParam == 0) return 0;
      CUiState& state = UiState();
      std::lock_guard lock(state.m_lock);
      auto window = state.FindLocked(hWnd);
      if (!window) return 0;
      size_t n = std::min(window->m_title.size(), static_cast<size_t>(wParam - 1));
      std::memcpy(buffer, window->m_title.data(), n);
      buffer[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_PAINT:
      return platform::ui::DefaultPaint(hWnd);
    case WM_ERASEBKGND:
      return platform::ui::DefaultErase(hWnd, reinterpret_cast<HDC>(wParam));
    case WM_WINDOWPOSCHANGED: {
      // Moves and sizes reach the window as WM_MOVE and WM_SIZE through here.
      const WINDOWPOS* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!pos) return 0;
      // The flags say what did not change, so a missing SWP_NOMOVE means that the window moved.
      if (!(pos->flags & SWP_NOMOVE)) {
        RECT rect;
        GetWindowRect(hWnd, &rect);
        POINT origin{rect.left, rect.top};
        // A child reports its position relative to the parent's client area, a top-level window in
        // screen coordinates. WS_CHILD is tested first because GetParent would return the owner of
        // a top-level window.
        if (HWND parent = (GetWindowLongA(hWnd, GWL_STYLE) & WS_CHILD) ? GetParent(hWnd) : nullptr)
          ScreenToClient(parent, &origin);
        SendMessageA(hWnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
      }
      if (!(pos->flags & SWP_NOSIZE)) {
        const LONG style = GetWindowLongA(hWnd, GWL_STYLE);
        // The minimized bit is tested first, so a window with both bits set reports
        // SIZE_MINIMIZED.
        const WPARAM kind = (style & WS_MINIMIZE)   ? SIZE_MINIMIZED
                            : (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                                    : SIZE_RESTORED;
        RECT client;
        GetClientRect(hWnd, &client);
        // A client rectangle starts at 0, 0, so right and bottom are the width and height: 640 by
        // 480 puts 640 in the low word and 480 in the high word.
        SendMessageA(hWnd, WM_SIZE, kind, MAKELPARAM(client.right, client.bottom));
      }
      return 0;
    }
    case WM_ACTIVATE:
      // An activated window takes the focus unless one of its own windows has it.
      if (LOWORD(wParam) != WA_INACTIVE) {
        HWND focus = GetFocus();
        bool inside = false;
        // Climbs from the focused window through its parents and stops after the first one without
        // WS_CHILD. Focus in an owned dialog therefore does not count as inside, and with no focus
        // at all the loop is skipped and the window takes it.
        for (HWND w = focus; w; w = (GetWindowLongA(w, GWL_STYLE) & WS_CHILD) ? GetParent(w) : nullptr)
          if (w == hWnd) inside = true;
        if (!inside) SetFocus(hWnd);
      }
      return 0;
    case WM_MOUSEACTIVATE:
      return 1;  // MA_ACTIVATE
    case WM_GETTEXTLENGTH: {
      CUiState& state = UiState();
      std::lock_guard lock(state.m_lock);
      auto window = state.FindLocked(hWnd);
      // The length leaves out the terminator, so a buffer for WM_GETTEXT needs one byte more.
      return window ? static_cast<LRESULT>(window->m_title.size()) : 0;
    }
    default:
      return 0;
  }
}
