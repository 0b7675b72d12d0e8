// Bounded delivery to listener windows: a window whose queue stays full is stalled after one
// failed retry, later posts to it are dropped at once, and the watch clears it once it pumps.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/base/Clock.h"
#include "touchcore/delivery/WindowDelivery.h"

namespace {

TEST(WindowDelivery, AWindowWhoseQueueStaysFullIsStalledOnceAndClearedWhenItPumps) {
  std::atomic<bool> pumping{false}, quit{false};
  std::atomic<int> drained{0};
  HWND hWnd = nullptr;
  HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread owner([&] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ::DefWindowProcA;
    wc.lpszClassName = "DeliveryTestListener";
    ::RegisterClassA(&wc);
    hWnd = ::CreateWindowExA(0, "DeliveryTestListener", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ::SetEvent(ready);
    while (!quit) {
      MSG msg;
      while (pumping && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::DispatchMessageA(&msg);
        ++drained;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::DestroyWindow(hWnd);
  });
  ASSERT_EQ(::WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  ::CloseHandle(ready);

  CWindowDelivery delivery;
  int posted = 0;
  while (delivery.Post(hWnd, WM_USER + 1, 0, 0)) ++posted;
  EXPECT_GT(posted, 0);
  EXPECT_TRUE(delivery.IsStalled(hWnd));
  // Dropped at once: no 10 ms retry, no time-out (timed on the machine's clock, run at its
  // slowest so that the host's pace does not count).
  {
    platform::CClockSpeedScope slow(platform::kMinClockSpeed);
    for (int i = 0; i < 201; ++i) {
      const uint64_t start = platform::CClock::NowUs();
      EXPECT_FALSE(i < 200 ? delivery.Post(hWnd, WM_USER + 1, 0, 0) : delivery.Send(hWnd, WM_USER + 2, 0, 0, 1000));
      const uint64_t took = platform::CClock::NowUs() - start;
      EXPECT_LT(took, 10000u) << "message " << i << " waited";
      if (took >= 10000u) break;
    }
  }

  pumping = true;
  for (int i = 0; i < 300 && delivery.IsStalled(hWnd); ++i) ::Sleep(10);
  EXPECT_FALSE(delivery.IsStalled(hWnd));
  EXPECT_TRUE(delivery.Post(hWnd, WM_USER + 1, 0, 0));
  delivery.StopWatch();
  quit = true;
  owner.join();
  EXPECT_GE(drained, posted);
}

TEST(WindowDelivery, AGoneWindowIsNeitherStalledNorWaitedFor) {
  CWindowDelivery delivery;
  HWND gone = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x7FFF0001));
  EXPECT_FALSE(delivery.Send(gone, WM_USER, 0, 0, 1000));
  EXPECT_FALSE(delivery.Post(gone, WM_USER, 0, 0));
  EXPECT_FALSE(delivery.IsStalled(gone));
}

}  // namespace
