// Helpers shared by the window-system tests: a window whose behaviour a test scripts and whose
// messages it records, and a message pump with a real-time limit.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "win32/winbase.h"
#include "win32/winuser.h"

namespace uitest {

struct CScriptedWindow {
  std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> onMessage;
  HWND m_hwnd = nullptr;

  CScriptedWindow() = default;
  CScriptedWindow(const CScriptedWindow&) = delete;
  CScriptedWindow& operator=(const CScriptedWindow&) = delete;
  // The window goes with its script (which its procedure uses).
  ~CScriptedWindow() {
    if (m_hwnd && IsWindow(m_hwnd)) {
      SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, 0);
      DestroyWindow(m_hwnd);
    }
  }

  std::vector<MSG> Seen() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }
  int Count(UINT message) {
    int n = 0;
    for (const MSG& m : Seen()) n += m.message == message;
    return n;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_seen.clear();
  }
  void Record(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard lock(m_mutex);
    m_seen.push_back(MSG{hwnd, message, wParam, lParam, 0, {0, 0}});
  }

 private:
  std::mutex m_mutex;
  std::vector<MSG> m_seen;
};

inline LRESULT CALLBACK ScriptedProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CScriptedWindow* script = nullptr;
  if (message == WM_NCCREATE) {
    script = static_cast<CScriptedWindow*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(script));
  } else {
    script = reinterpret_cast<CScriptedWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  }
  if (script) {
    script->Record(hwnd, message, wParam, lParam);
    if (script->onMessage)
      if (auto result = script->onMessage(hwnd, message, wParam, lParam)) return *result;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// "UiTestWhite" erases to white (the stock white brush), "UiTestBare" has no background.
inline void RegisterTestClasses() {
  static const bool once = [] {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = ScriptedProc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "UiTestWhite";
    RegisterClassExA(&wc);
    wc.style = 0;
    wc.hbrBackground = nullptr;
    wc.lpszClassName = "UiTestBare";
    RegisterClassExA(&wc);
    return true;
  }();
  (void)once;
}

inline HWND CreateScripted(CScriptedWindow& script, RECT rect, DWORD style = WS_POPUP,
                           DWORD exStyle = 0, const char* cls = "UiTestWhite",
                           HWND parent = nullptr) {
  RegisterTestClasses();
  script.m_hwnd = CreateWindowExA(exStyle, cls, "", style, rect.left, rect.top,
                                  rect.right - rect.left, rect.bottom - rect.top, parent, nullptr,
                                  nullptr, &script);
  return script.m_hwnd;
}

// Dispatches this thread's messages until `done` or until `limit` of real time passed.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  MSG msg;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return true;
}

// Dispatches what is queued now (posted, paint, due timers) and returns.
inline void PumpPending() {
  MSG msg;
  for (int i = 0; i < 10000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace uitest
