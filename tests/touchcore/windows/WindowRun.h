// What the window tests share: the result a touch window reports, and a message loop that runs
// on the window's thread until that result arrives.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>

#include "touchcore/TouchWnd.h"

namespace touchtest {

struct CResult {
  bool arrived = false;
  WPARAM written = 0;
  TOUCHWND_RESULT record{};
};

inline LRESULT WINAPI OnResult(LPVOID context, WPARAM wParam, TOUCHWND_RESULT* pRecord) {
  auto* result = static_cast<CResult*>(context);
  result->arrived = true;
  result->written = wParam;
  result->record = *pRecord;
  return 0;
}

// Pumps this thread's messages until the result arrives or `maxMs` pass in real time (a test
// may speed the clock up, and the window counts timer messages, not clock time); `each` runs
// once per round. The window's timer wakes the wait at least every 32 ms.
inline void PumpUntilResult(const CResult& result, DWORD maxMs, const std::function<void()>& each = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  // A thread timer of our own wakes the wait even when the window has gone without a result.
  const UINT_PTR tick = SetTimer(nullptr, 0, 100, nullptr);
  MSG msg;
  while (!result.arrived && std::chrono::steady_clock::now() < deadline) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (each) each();
    if (!result.arrived) WaitMessage();
  }
  KillTimer(nullptr, tick);
}

}  // namespace touchtest
