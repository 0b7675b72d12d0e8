// Window placement, z-order, activation and focus; injected keyboard and mouse input; message
// boxes and beeps.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base/Clock.h"
#include "platform/ui/Displays.h"
#include "platform/ui/Input.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/UiInspect.h"
#include "tests/platform/ui/UiTestSupport.h"

namespace {

using uitest::CScriptedWindow;

// Checks placement, activation, injected input and message boxes by acting through the window API
// and then reading what the scripted windows recorded. ZIndex turns the list of top-level windows
// into a position, 0 being the front; a window missing from the list yields the list's length.
// Injected input is only queued, so the input tests pump before they look at the recorded
// messages. Message boxes and beeps are read from records kept outside any window, which
// MessageBoxTest clears before each test.
size_t ZIndex(HWND hwnd) {
  const std::vector<HWND> order = platform::ui::ListTopLevelWindows();
  return static_cast<size_t>(std::find(order.begin(), order.end(), hwnd) - order.begin());
}

TEST(WindowPlacementTest, FullScreenPopupShownTopmostTakesForegroundAndFocus) {
  CScriptedWindow other, touch;
  HWND below = uitest::CreateScripted(other, {0, 0, 50, 50}, WS_POPUP | WS_VISIBLE);
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  HWND hwnd = uitest::CreateScripted(touch, {0, 0, cx, cy});
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(touch.Count(WM_SHOWWINDOW), 0);

  // ShowWindow returns whether the window was visible before, not whether the call worked, so
  // FALSE is the expected answer here.
  EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));
  // SWP_NOSIZE makes the zero width and height ignored, while the zero position applies. The
  // window is already visible, so SWP_SHOWWINDOW must not add a second WM_SHOWWINDOW.
  ASSERT_TRUE(SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOSIZE));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(touch.Count(WM_SHOWWINDOW), 1);
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  EXPECT_EQ(GetFocus(), hwnd);
  EXPECT_EQ(GetActiveWindow(), hwnd);
  EXPECT_EQ(other.Count(WM_KILLFOCUS), 1);
  EXPECT_EQ(ZIndex(hwnd), 0u);
  RECT r;
  GetClientRect(hwnd, &r);
  EXPECT_EQ(r.right, cx);
  EXPECT_EQ(r.bottom, cy);

  // A normal window shown later stays below the topmost one.
  SetForegroundWindow(below);
  EXPECT_EQ(ZIndex(hwnd), 0u);
  EXPECT_EQ(ZIndex(below), 1u);
  // Leaving the topmost group puts the window in front of the normal ones, so `below` has to be
  // raised explicitly before the order can be compared.
  SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(below, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_LT(ZIndex(below), ZIndex(hwnd));

  // Hiding the active window leaves nothing active or focused.
  SetForegroundWindow(hwnd);
  EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST(WindowPlacementTest, MovesAndSizesReachTheWindowThroughDefaultHandling) {
  CScriptedWindow parent, child;
  HWND top = uitest::CreateScripted(parent, {100, 50, 300, 250}, WS_POPUP | WS_VISIBLE);
  // A child's position is relative to its parent's client area. The RECT holds edges, so the child
  // is 50 wide and 20 high at (10, 20).
  HWND inner = uitest::CreateScripted(child, {10, 20, 60, 40}, WS_CHILD | WS_VISIBLE, 0,
                                      "UiTestWhite", top);
  parent.Clear();
  ASSERT_TRUE(MoveWindow(top, 120, 60, 400, 300, TRUE));
  // Seen returns a copy, so the iterators that `find` gives stay valid and can be compared for
  // order even if more messages are recorded.
  std::vector<MSG> seen = parent.Seen();
  auto find = [&](UINT message) {
    return std::find_if(seen.begin(), seen.end(), [&](const MSG& m) { return m.message == message; });
  };
  ASSERT_NE(find(WM_SIZE), seen.end());
  // The script only records these messages; WM_SIZE and WM_MOVE arise when DefWindowProcA handles
  // WM_WINDOWPOSCHANGED, so a script that answered that message itself would suppress them.
  EXPECT_EQ(find(WM_SIZE)->lParam, MAKELPARAM(400, 300));
  ASSERT_NE(find(WM_MOVE), seen.end());
  EXPECT_EQ(find(WM_MOVE)->lParam, MAKELPARAM(120, 60));
  EXPECT_LT(find(WM_WINDOWPOSCHANGING), find(WM_WINDOWPOSCHANGED));

  // Same size again: no WM_SIZE.
  parent.Clear();
  SetWindowPos(top, nullptr, 130, 60, 400, 300, SWP_NOZORDER);
  EXPECT_EQ(parent.Count(WM_SIZE), 0);
  EXPECT_EQ(parent.Count(WM_MOVE), 1);

  POINT pt{5, 5};
  ClientToScreen(inner, &pt);
  // The parent is a popup without a border, so its client origin equals its window origin and the
  // offsets simply add up: 145 and 85.
  EXPECT_EQ(pt.x, 130 + 10 + 5);
  EXPECT_EQ(pt.y, 60 + 20 + 5);
  ScreenToClient(top, &pt);
  EXPECT_EQ(pt.x, 15);
  RECT wr;
  GetWindowRect(inner, &wr);
  EXPECT_EQ(wr.left, 140);
  EXPECT_EQ(wr.bottom, 100);
  // The child covers x from 140 to 190 and y from 80 to 100. The first point is one pixel inside
  // it, the second one pixel inside the parent only.
  EXPECT_EQ(WindowFromPoint(POINT{141, 81}), inner);
  EXPECT_EQ(WindowFromPoint(POINT{131, 61}), top);
}

TEST(InputTest, KeysGoToTheFocusAndEscapeTranslatesToCharacter27) {
  CScriptedWindow script;
  HWND hwnd = uitest::CreateScripted(script, {0, 0, 100, 100}, WS_POPUP | WS_VISIBLE);
  ASSERT_EQ(GetFocus(), hwnd);
  ASSERT_TRUE(platform::ui::PressKey(VK_ESCAPE));
  ASSERT_TRUE(platform::ui::PostChar('x'));
  uitest::PumpPending();
  std::vector<UINT> keys;
  for (const MSG& m : script.Seen())
    if (m.message == WM_KEYDOWN || m.message == WM_CHAR || m.message == WM_KEYUP)
      keys.push_back(m.message == WM_CHAR ? 0x10000 + static_cast<UINT>(m.wParam) : m.message);
  // The character for Escape must come before the key-up and the 'x', although both were queued
  // before the pump began.
  EXPECT_EQ(keys, (std::vector<UINT>{WM_KEYDOWN, 0x10000 + 27, WM_KEYUP, 0x10000 + 'x'}));
  DestroyWindow(hwnd);
  EXPECT_FALSE(platform::ui::PostChar('y'));  // nobody has the focus
}

TEST(InputTest, MouseGoesToTheWindowUnderThePointInClientCoordinates) {
  platform::ui::ResetSystemParameters();
  CScriptedWindow back, front;
  HWND lower = uitest::CreateScripted(back, {0, 0, 400, 400}, WS_POPUP | WS_VISIBLE);
  HWND upper = uitest::CreateScripted(front, {100, 100, 200, 200}, WS_POPUP | WS_VISIBLE);
  EXPECT_EQ(platform::ui::PostMouse(WM_LBUTTONDOWN, {150, 160}, MK_LBUTTON), upper);
  EXPECT_EQ(platform::ui::PostMouse(WM_LBUTTONDOWN, {151, 161}, MK_LBUTTON), upper);
  EXPECT_EQ(platform::ui::PostMouse(WM_MOUSEMOVE, {50, 60}), lower);
  EXPECT_EQ(platform::ui::PostMouse(WM_MOUSEMOVE, {5000, 60}), nullptr);
  uitest::PumpPending();
  std::vector<MSG> seen;
  // Showing and activating the window is recorded too, so the mouse messages are filtered out of
  // the rest.
  for (const MSG& m : front.Seen())
    if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) seen.push_back(m);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_LBUTTONDOWN));
  // Screen (150, 160) less the window origin (100, 100) is client (50, 60).
  EXPECT_EQ(seen[0].lParam, MAKELPARAM(50, 60));
  // The class asks for double clicks: the second press within the time and area is one.
  EXPECT_EQ(seen[1].message, static_cast<UINT>(WM_LBUTTONDBLCLK));
  EXPECT_EQ(back.Count(WM_MOUSEMOVE), 1);
  POINT cursor;
  GetCursorPos(&cursor);
  // The cursor follows the injected point even where no window lies under it and nothing was
  // posted.
  EXPECT_EQ(cursor.x, 5000);
  (void)lower;
}

class MessageBoxTest : public ::testing::Test {
 protected:
  // The handler and the records outlive a test, so both are reset here; TearDown removes the
  // handler again, so a later test gets the default answers.
  void SetUp() override {
    platform::ui::SetMessageBoxHandler(nullptr);
    platform::ui::ClearMessageBoxRecords();
    platform::ui::ClearBeeps();
  }
  void TearDown() override { platform::ui::SetMessageBoxHandler(nullptr); }
};

TEST_F(MessageBoxTest, WithoutHandlerTheDefaultButtonAnswers) {
  struct CCase {
    UINT type;
    int answer;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_ICONQUESTION, IDOK},
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_RETRYCANCEL, IDRETRY},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
  };
  // The default-button flag counts in display order: Yes/No with the second button gives IDNO, and
  // Yes/No/Cancel with the third gives IDCANCEL.
  for (const CCase& c : cases) EXPECT_EQ(MessageBoxA(nullptr, "t", "c", c.type), c.answer) << c.type;
  EXPECT_EQ(platform::ui::MessageBoxRecords().size(), std::size(cases));
}

TEST_F(MessageBoxTest, HandlerSeesTheRecordAndItsAnswerIsReturnedAndKept) {
  // An invented handle: it is only compared with the recorded owner.
  HWND owner = reinterpret_cast<HWND>(0x1234);
  platform::ui::SetMessageBoxHandler([](const platform::ui::CMessageBoxRecord& r) {
    return r.m_text == "Delete?" ? IDNO : IDOK;
  });
  EXPECT_EQ(MessageBoxExA(owner, "Delete?", "HIDTirokaTouch", MB_YESNO | MB_ICONQUESTION, 0x0409), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "LoadBitmap fail!", "", MB_OK), IDOK);
  const auto records = platform::ui::MessageBoxRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].m_owner, owner);
  EXPECT_EQ(records[0].m_caption, "HIDTirokaTouch");
  EXPECT_EQ(records[0].m_type, MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(records[0].m_language, 0x0409);
  EXPECT_EQ(records[0].m_answer, IDNO);
  EXPECT_EQ(records[1].m_text, "LoadBitmap fail!");
  EXPECT_EQ(records[1].m_caption, "");
}

TEST_F(MessageBoxTest, SelfClosingBoxTimesOutOnTheClockAndBeepsTakeTheirTime) {
  platform::CClockSpeedScope fast(100);
  const uint64_t start = platform::CClock::NowMs();
  EXPECT_EQ(MessageBoxTimeoutA(nullptr, "The linearity of calibration is not correct.",
                               "CalbrationError", MB_TOPMOST, 0, 10000),
            IDTIMEOUT);
  // The time is measured on the emulated clock; at 100x the 10000 ms take about 100 ms of real
  // time.
  EXPECT_GE(platform::CClock::NowMs() - start, 10000u);
  EXPECT_EQ(platform::ui::MessageBoxRecords().at(0).m_timeoutMs, 10000u);

  const uint64_t beepStart = platform::CClock::NowMs();
  EXPECT_TRUE(Beep(500, 200));
  EXPECT_GE(platform::CClock::NowMs() - beepStart, 200u);
  EXPECT_FALSE(Beep(10, 200));  // below the speaker's range
  EXPECT_TRUE(MessageBeep(MB_ICONINFORMATION));
  const auto beeps = platform::ui::Beeps();
  // Two records for three calls: the refused 10 Hz beep leaves none.
  ASSERT_EQ(beeps.size(), 2u);
  EXPECT_EQ(beeps[0].m_frequency, 500u);
  EXPECT_EQ(beeps[0].m_durationMs, 200u);
  EXPECT_TRUE(beeps[1].m_messageBeep);
  EXPECT_EQ(beeps[1].m_type, MB_ICONINFORMATION);
}

}  // namespace
