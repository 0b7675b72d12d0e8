// Timers on the one clock, and painting: update regions, WM_PAINT, WM_ERASEBKGND, BeginPaint.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/base/Clock.h"
#include "platform/ui/UiInspect.h"
#include "tests/platform/ui/UiTestSupport.h"
#include "win32/wingdi.h"

namespace {

using namespace std::chrono_literals;
using uitest::CScriptedWindow;

// Exercises timers and painting through scripted windows that record the messages they receive,
// then compares counts, order and pixels. A CClockSpeedScope makes clock time run faster than real
// time while it is in scope, so periods given to SetTimer pass quickly, whereas PumpUntil limits
// are real time. Painting tests replace a window's onMessage to decide what WM_PAINT does, and
// PumpPending delivers what is due.
class TimerPaintTest : public ::testing::Test {
 protected:
  // The scripts are locals of the test body and destroy their windows when it ends, so
  // DestroyWindow finds dead handles here and returns FALSE. The pump then empties this thread's
  // queue for the next test.
  void TearDown() override {
    for (HWND hwnd : m_windows) DestroyWindow(hwnd);
    uitest::PumpPending();
  }
  // The window keeps a pointer to `script` for its procedure, so the script must live as long as
  // the window.
  HWND Make(CScriptedWindow& script, RECT rect, DWORD style = WS_POPUP,
            const char* cls = "UiTestWhite") {
    HWND hwnd = uitest::CreateScripted(script, rect, style, 0, cls);
    m_windows.push_back(hwnd);
    return hwnd;
  }
  std::vector<HWND> m_windows;
};

TEST_F(TimerPaintTest, WindowTimerTicksOnTheFastClockAndStopsWhenKilled) {
  platform::CClockSpeedScope fast(50);
  CScriptedWindow script;
  HWND hwnd = Make(script, {0, 0, 10, 10});
  // With a window given, the timer keeps the caller's id, and the same id must be passed to
  // KillTimer.
  ASSERT_EQ(SetTimer(hwnd, 7, 32, nullptr), 7u);
  EXPECT_EQ(platform::ui::CountTimers(hwnd), 1u);

  // 480 ticks of 32 ms are 15.36 s on the clock: a fraction of a second at 50x.
  const uint64_t start = platform::CClock::NowMs();
  ASSERT_TRUE(uitest::PumpUntil([&] { return script.Count(WM_TIMER) >= 480; }, 5000ms));
  // At least, not exactly: a late tick lengthens the run, while ticks made up in a burst would
  // finish it too early and fail here.
  EXPECT_GE(platform::CClock::NowMs() - start, 480u * 32u);
  for (const MSG& m : script.Seen()) {
    if (m.message == WM_TIMER) {
      EXPECT_EQ(m.wParam, 7u);
    }
  }

  ASSERT_TRUE(KillTimer(hwnd, 7));
  EXPECT_FALSE(KillTimer(hwnd, 7));
  const int ticks = script.Count(WM_TIMER);
  // The condition is never true, so this pumps for the full 30 ms. At 50x that is 1500 ms on the
  // clock, about 46 periods in which a surviving timer would show.
  uitest::PumpUntil([] { return false; }, 30ms);
  EXPECT_EQ(script.Count(WM_TIMER), ticks);
}

TEST_F(TimerPaintTest, LateThreadSeesOneCoalescedTickAfterPostedAndPaintMessages) {
  platform::CClockSpeedScope fast(50);
  CScriptedWindow script;
  HWND hwnd = Make(script, {0, 0, 10, 10}, WS_POPUP | WS_VISIBLE);
  uitest::PumpPending();  // the first paint
  // A long period, so that no further period can come due while the queue is read below.
  SetTimer(hwnd, 1, 5000, nullptr);
  platform::CClock::SleepMs(12500);  // two periods missed
  // The queue is read at the slowest clock: however slowly the host reads it, no further period
  // comes due meanwhile.
  platform::CClockSpeedScope slow(platform::kMinClockSpeed);
  // Painting is requested before the post on purpose: WM_USER must still come out first, because
  // WM_PAINT is produced only when no posted message waits.
  InvalidateRect(hwnd, nullptr, FALSE);
  PostMessageA(hwnd, WM_USER, 0, 0);

  // Posted first, then paint, then one timer message however many periods passed.
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
  // Taking WM_PAINT from the queue does not validate the window. Without this dispatch the next
  // peek would return WM_PAINT again and never reach the timer.
  DispatchMessageA(&msg);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << msg.message;
}

// Atomic because the procedure runs on the worker thread and the test thread reads the count. Only
// calls with a null window and WM_TIMER count, so wrong arguments show as a low total.
std::atomic<int> g_timerProcCalls{0};
void CALLBACK CountingTimerProc(HWND hwnd, UINT message, UINT_PTR, DWORD) {
  if (!hwnd && message == WM_TIMER) ++g_timerProcCalls;
}

TEST_F(TimerPaintTest, GetMessageWakesForThreadTimerAndDispatchCallsItsProcedure) {
  platform::CClockSpeedScope fast(50);
  std::atomic<int> delivered{0};
  // A timer without a window belongs to the thread that sets it, so setting, waiting and killing
  // all happen in the worker. A failed ASSERT leaves only this lambda, which the `delivered` check
  // after the join reveals.
  std::thread worker([&] {
    g_timerProcCalls = 0;
    // With no window the id passed in is ignored and a new one is returned. The 500 ms period is
    // 10 ms of real time.
    const UINT_PTR id = SetTimer(nullptr, 0, 500, CountingTimerProc);
    ASSERT_NE(id, 0u);
    // Nothing else is in this queue: only the timer can end the wait.
    MSG msg;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
      EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
      EXPECT_EQ(msg.hwnd, nullptr);
      EXPECT_EQ(msg.wParam, id);
      DispatchMessageA(&msg);
      ++delivered;
    }
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_EQ(platform::ui::CountTimers(nullptr), 0u);
  });
  worker.join();
  EXPECT_EQ(delivered, 3);
  EXPECT_EQ(g_timerProcCalls, 3);
}

TEST_F(TimerPaintTest, InvalidatedWindowPaintsUntilValidated) {
  CScriptedWindow script;
  bool validate = false;
  script.onMessage = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_PAINT) return std::nullopt;
    if (validate) return DefWindowProcA(hwnd, message, 0, 0);
    return 0;  // forgets BeginPaint: the window keeps needing paint
  };
  HWND hwnd = Make(script, {0, 0, 100, 50}, WS_POPUP | WS_VISIBLE);
  // While `validate` is false the paint request never goes away, so this pump stops at its limit
  // of 10000 messages and not at an empty queue.
  uitest::PumpPending();
  validate = true;
  uitest::PumpPending();
  EXPECT_FALSE(platform::ui::PendingUpdate(hwnd, nullptr));
  script.Clear();

  // The two rectangles do not touch; the pending update is reported as the box around both, from
  // (10, 10) to (60, 40).
  RECT a{10, 10, 20, 20}, b{50, 30, 60, 40};
  InvalidateRect(hwnd, &a, FALSE);
  InvalidateRect(hwnd, &b, FALSE);
  RECT update;
  ASSERT_TRUE(platform::ui::PendingUpdate(hwnd, &update));
  EXPECT_EQ(update.left, 10);
  EXPECT_EQ(update.top, 10);
  EXPECT_EQ(update.right, 60);
  EXPECT_EQ(update.bottom, 40);

  validate = false;
  MSG msg;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(PeekMessageA(&msg, hwnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
    DispatchMessageA(&msg);
  }
  validate = true;
  uitest::PumpPending();
  EXPECT_FALSE(PeekMessageA(&msg, hwnd, 0, 0, PM_REMOVE));
  EXPECT_EQ(script.Count(WM_ERASEBKGND), 0);  // invalidated without erase
}

TEST_F(TimerPaintTest, HiddenWindowPaintsWhenShownErasingWithClassBrushInsideTheUpdateOnly) {
  CScriptedWindow script;
  RECT paintRect{};
  script.onMessage = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_PAINT) return std::nullopt;
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    paintRect = ps.rcPaint;
    // Drawing everywhere: only the update rectangle changes.
    RECT all{0, 0, 80, 40};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(hdc, &all, red);
    DeleteObject(red);
    EndPaint(hwnd, &ps);
    return 0;
  };
  HWND hwnd = Make(script, {0, 0, 80, 40});
  InvalidateRect(hwnd, nullptr, TRUE);
  MSG msg;
  // The invalidation is kept while the window is hidden, but no WM_PAINT is produced for it until
  // ShowWindow.
  EXPECT_FALSE(PeekMessageA(&msg, hwnd, WM_PAINT, WM_PAINT, PM_NOREMOVE));  // hidden

  ShowWindow(hwnd, SW_SHOW);
  EXPECT_EQ(script.Count(WM_SHOWWINDOW), 1);
  uitest::PumpPending();
  EXPECT_EQ(script.Count(WM_ERASEBKGND), 1);
  EXPECT_EQ(paintRect.right, 80);
  EXPECT_EQ(platform::ui::ReadWindowPixel(hwnd, 40, 20), RGB(255, 0, 0));

  // A partial update without erase: the rest keeps its pixels.
  RECT part{0, 0, 10, 10};
  script.onMessage = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_PAINT) return std::nullopt;
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    RECT all{0, 0, 80, 40};
    FillRect(hdc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EndPaint(hwnd, &ps);
    return 0;
  };
  InvalidateRect(hwnd, &part, TRUE);
  uitest::PumpPending();
  EXPECT_EQ(platform::ui::ReadWindowPixel(hwnd, 5, 5), RGB(0, 0, 0));
  // Right and bottom edges are exclusive, so (10, 10) lies just outside the 10 by 10 update and
  // keeps the red, although the handler filled the whole client area with black.
  EXPECT_EQ(platform::ui::ReadWindowPixel(hwnd, 10, 10), RGB(255, 0, 0));
  // Every BeginPaint above was paired with EndPaint, so no device context may remain.
  EXPECT_EQ(platform::ui::CountGdiObjects().m_dcs, 0u);
}

TEST_F(TimerPaintTest, DefaultEraseUsesClassBrushAndUpdateWindowPaintsAtOnce) {
  CScriptedWindow white, bare;
  HWND w = Make(white, {0, 0, 20, 20}, WS_POPUP, "UiTestWhite");
  HWND b = Make(bare, {0, 0, 20, 20}, WS_POPUP, "UiTestBare");
  ShowWindow(w, SW_SHOWNA);
  ShowWindow(b, SW_SHOWNA);
  // Nothing pumps: UpdateWindow paints right away.
  EXPECT_TRUE(UpdateWindow(w));
  EXPECT_TRUE(UpdateWindow(b));
  EXPECT_EQ(white.Count(WM_PAINT), 1);
  EXPECT_EQ(bare.Count(WM_PAINT), 1);
  EXPECT_EQ(platform::ui::ReadWindowPixel(w, 3, 3), RGB(255, 255, 255));
  EXPECT_EQ(platform::ui::ReadWindowPixel(b, 3, 3), RGB(0, 0, 0));  // no brush: untouched
  EXPECT_TRUE(UpdateWindow(w));
  EXPECT_EQ(white.Count(WM_PAINT), 1);  // nothing pending, nothing sent
}

}  // namespace
