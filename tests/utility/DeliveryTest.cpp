// The utility's listener delivery through the default machine: a listener window whose thread
// stops pumping costs the reader one time-out, not one per reply, and holds no listener lock
// meanwhile; it takes deliveries again once it answers; a window that has begun to close takes
// nothing more.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/ui/UiInspect.h"
#include "tests/utility/UtilityMachine.h"

using namespace utiltest;

namespace {

constexpr UINT kReplyMessage = WM_USER + 41;
constexpr UINT kTouchMessage = WM_USER + 42;
constexpr UINT kMarkMessage = WM_USER + 43;  // posted by a test behind what the window was given
std::atomic<int> g_replies{0};
std::atomic<int> g_touches{0};
std::atomic<int> g_marks{0};

LRESULT CALLBACK CountingProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == kReplyMessage) ++g_replies;
  if (uMsg == kTouchMessage) ++g_touches;
  if (uMsg == kMarkMessage) ++g_marks;
  return ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

// A listener window on a thread of its own that pumps only while told to.
class CListenerWindow {
 public:
  CListenerWindow() {
    HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_thread = std::thread([this, ready] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = CountingProc;
      wc.lpszClassName = "UtilityDeliveryListener";
      ::RegisterClassA(&wc);
      m_hWnd = ::CreateWindowExA(0, "UtilityDeliveryListener", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                 nullptr);
      ::SetEvent(ready);
      while (!m_quit) {
        if (m_pumping) {
          MSG msg;
          while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ::DestroyWindow(m_hWnd);
    });
    ::WaitForSingleObject(ready, 5000);
    ::CloseHandle(ready);
  }
  ~CListenerWindow() {
    m_quit = true;
    m_thread.join();
  }
  HWND m_hWnd = nullptr;
  std::atomic<bool> m_pumping{true};

 private:
  std::atomic<bool> m_quit{false};
  std::thread m_thread;
};

class UtilityDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    m_controller = Controller("resistive");
    ASSERT_TRUE(m_controller);
    m_touch = TouchOf("resistive");
    ASSERT_EQ(m_touch->Open(), 1);
    g_replies = 0;
    g_touches = 0;
  }
  void TearDown() override {
    if (m_touch) m_touch->Close();
  }
  std::shared_ptr<sim::CEmulatedController> m_controller;
  std::unique_ptr<CHidTouch> m_touch;
};

LRESULT WINAPI Ignore(ULONG_PTR, WPARAM, LPARAM) { return 0; }

TEST_F(UtilityDelivery, AReplyWindowThatStopsPumpingCostsOneTimeOutAndHoldsNoLock) {
  CListenerWindow window;
  ASSERT_TRUE(window.m_hWnd);
  CTouchHook* pHook = m_touch->AddWindowHook(window.m_hWnd, H2D_REPLY_HID_FORMAT, kReplyMessage);
  BYTE mode = 0;
  ASSERT_EQ(m_touch->GetConstMode(&mode), 1);
  for (int i = 0; i < 200 && g_replies == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(g_replies, 1) << "a pumping window gets the reply";

  window.m_pumping = false;
  const size_t timedOutBefore = platform::ui::CountTimedOutSends(window.m_hWnd, kReplyMessage);
  const DWORD start = ::GetTickCount();
  // The first reply is the request's at once; its send to the window then waits out the time-out.
  ASSERT_EQ(m_touch->GetConstMode(&mode), 1);
  ::Sleep(100);
  // Meanwhile the listener lock is free: a request's listener comes and goes at once.
  const DWORD lockStart = ::GetTickCount();
  m_touch->RemoveHook(m_touch->AddCallbackHook(0, 'Q', Ignore));
  EXPECT_LT(::GetTickCount() - lockStart, 500u) << "the listener lock was held across the send";
  // The stalled window costs no further time-outs.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(m_touch->GetConstMode(&mode), 1) << i;
  const DWORD elapsed = ::GetTickCount() - start;
  EXPECT_GE(elapsed, REPLY_WINDOW_TIMEOUT_MS - 200);
  EXPECT_EQ(platform::ui::CountTimedOutSends(window.m_hWnd, kReplyMessage) - timedOutBefore, 1u)
      << "more than one time-out for one unresponsive window";
  EXPECT_TRUE(m_touch->m_Delivery.IsStalled(window.m_hWnd));
  EXPECT_EQ(g_replies, 1);

  // Once it pumps again the watch sees it answer, and replies reach it again.
  window.m_pumping = true;
  for (int i = 0; i < 300 && m_touch->m_Delivery.IsStalled(window.m_hWnd); ++i) ::Sleep(10);
  ASSERT_FALSE(m_touch->m_Delivery.IsStalled(window.m_hWnd));
  ASSERT_EQ(m_touch->GetConstMode(&mode), 1);
  for (int i = 0; i < 200 && g_replies < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(g_replies, 2);
  m_touch->RemoveHook(pHook);
}

TEST_F(UtilityDelivery, AWindowWhoseCloseHasBegunTakesNoMoreTouches) {
  CListenerWindow window;
  ASSERT_TRUE(window.m_hWnd);
  CTouchHook* pHook = m_touch->AddWindowHook(window.m_hWnd, 0, kTouchMessage);
  ASSERT_EQ(m_touch->SetHidReportFormat(HID_RAW), 1);
  // Touches until the window has one: on a busy host the driver may still be reading the
  // controller's calibration block (dropping points) well after the machine's boot.
  auto touchUntil = [&](auto done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      if (i % 20 == 0) m_controller->Touch(500, 500, true);
      ::Sleep(10);
    }
  };
  touchUntil([] { return g_touches > 0; });
  ASSERT_GT(g_touches, 0);
  m_controller->Touch(500, 500, false);

  m_touch->CloseTouchHook(pHook);
  // What was already posted drains: the window has come to a mark posted behind it.
  auto drained = [&] {
    const int mark = g_marks + 1;
    ::PostMessageA(window.m_hWnd, kMarkMessage, 0, 0);
    for (int i = 0; i < 2000 && g_marks < mark; ++i) ::Sleep(10);
    return g_marks >= mark;
  };
  ASSERT_TRUE(drained());
  const int before = g_touches;
  for (int i = 0; i < 10; ++i) {
    m_controller->Touch(600, 600, true);
    ::Sleep(20);
  }
  m_controller->Touch(600, 600, false);
  // A reply comes after the touches on the line: once it is in, the reader has dealt with them.
  BYTE mode = 0;
  ASSERT_EQ(m_touch->GetConstMode(&mode), 1);
  ASSERT_TRUE(drained());
  EXPECT_EQ(g_touches, before);
  m_touch->RemoveHook(pHook);
  EXPECT_EQ(m_touch->SetHidReportFormat(HID_CALED), 1);
}

}  // namespace
