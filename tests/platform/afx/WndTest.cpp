// CWnd-derived windows with message maps: creation with a registered class, timers, painting
// through CPaintDC and the GDI wrappers (checked in the window's pixels), characters, private
// and registered messages, default handling, destruction; and the application object.
#include <afxwin.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/ui/Input.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/Png.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiInspect.h"

namespace {

// Messages from WM_USER up are free for a window class's own use, so this number cannot collide
// with a system message that has default handling.
constexpr UINT WM_TEST_PRIVATE = WM_USER + 0x100;
// The number is handed out at run time, so it is no compile-time constant and the map needs
// ON_REGISTERED_MESSAGE, which takes a variable.
const UINT g_registeredMessage = RegisterWindowMessageA("WndTestRegistered");

// Dispatches this thread's messages until done() holds, or returns false after limitMs. The
// condition is tested before each message, so those behind the one that fulfils it stay queued.
// The deadline is also looked at only between messages and cannot interrupt a handler.
bool PumpUntil(const std::function<bool()>& done, int limitMs = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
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

// A full-screen-style window as the touch windows are written: its own class, a timer, a paint
// with pens, brushes, a font and a bitmap, the cancel key, private messages.
class CTargetWnd : public CWnd {
 public:
  int m_created = 0;
  int m_ticks = 0;
  int m_paints = 0;
  std::vector<UINT> m_chars;
  WPARAM m_privateW = 0;
  LPARAM m_privateL = 0;
  int m_registered = 0;
  // Optional flag set by PostNcDestroy. Null means that nobody wants to know.
  bool* m_pDeleted = nullptr;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct) {
    ++m_created;
    // The base result is passed on because -1 from WM_CREATE would make the creation fail.
    return CWnd::OnCreate(lpCreateStruct);
  }
  afx_msg void OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == 1) ++m_ticks;
  }
  afx_msg void OnPaint() {
    // Constructing the paint DC validates the update region and its destructor ends the painting.
    // Without it the region would stay invalid and WM_PAINT would come again and again.
    CPaintDC dc(this);
    ++m_paints;
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, RGB(255, 255, 255));
    CPen pen(PS_SOLID, 2, RGB(210, 210, 210));
    CBrush brush(RGB(210, 210, 210));
    CPen* oldPen = dc.SelectObject(&pen);
    CBrush* oldBrush = dc.SelectObject(&brush);
    dc.Ellipse(10, 10, 50, 50);
    // The old objects go back before pen and brush are destroyed at the end of the function.
    // Locals die in reverse order, so dc outlives them, and an object still selected into a DC
    // cannot be deleted properly.
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
    CPen red(PS_SOLID, 1, RGB(255, 0, 0));
    oldPen = dc.SelectObject(&red);
    dc.MoveTo(60, 5);
    // LineTo leaves out its end point, so the line covers y 5 to 54 at x 60. The paint test probes
    // it at y 30.
    dc.LineTo(60, 55);
    dc.SelectObject(oldPen);
    dc.FillSolidRect(70, 10, 20, 20, RGB(0, 0, 255));
    CFont font;
    // The size is in tenths of a point, so 120 asks for 12 points. The dc supplies the resolution
    // for the conversion.
    font.CreatePointFont(120, " ", &dc);
    CFont* oldFont = dc.SelectObject(&font);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(0, 0, 0));
    // The same area, x 100 to 159 and y 0 to 59, is searched for black pixels by the paint test.
    CRect box(100, 0, 160, 60);
    dc.DrawText("OK!", &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    dc.SelectObject(oldFont);
  }
  afx_msg void OnChar(UINT nChar, UINT, UINT) {
    m_chars.push_back(nChar);
    // 27 is the Escape character. The close is posted, not sent, so this handler returns before
    // the window is destroyed.
    if (nChar == 27) PostMessage(WM_CLOSE);
  }
  afx_msg LRESULT OnPrivate(WPARAM wParam, LPARAM lParam) {
    m_privateW = wParam;
    m_privateL = lParam;
    // An unusual value, so that a sender can tell this handler's answer from the 0 of default
    // handling.
    return 0x55;
  }
  afx_msg LRESULT OnRegistered(WPARAM, LPARAM) {
    ++m_registered;
    return 1;
  }
  // Runs at the very end of the window's destruction. It does not delete the object, since the
  // tests keep their windows on the stack.
  void PostNcDestroy() override {
    if (m_pDeleted) *m_pDeleted = true;
  }
  DECLARE_MESSAGE_MAP()
};

// Messages without an entry here go on to CWnd and from there to the window's own procedure.
// WM_CLOSE is one of them, and its default handling destroys the window.
BEGIN_MESSAGE_MAP(CTargetWnd, CWnd)
  ON_WM_CREATE()
  ON_WM_TIMER()
  ON_WM_PAINT()
  ON_WM_CHAR()
  ON_MESSAGE(WM_TEST_PRIVATE, OnPrivate)
  ON_REGISTERED_MESSAGE(g_registeredMessage, OnRegistered)
END_MESSAGE_MAP()

LRESULT CALLBACK PlainProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hWnd, message, wParam, lParam);
}

// A class registered the way the touch windows register theirs: their own procedure, white
// background. The framework takes the window over from its first message.
LPCSTR TouchClass() {
  // A second registration of the same class name would fail, so the static runs it once and later
  // calls reuse the stored result.
  static const bool registered = [] {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = PlainProc;
    wc.hInstance = AfxGetInstanceHandle();
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "WndTestTouch";
    return RegisterClassExA(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return "WndTestTouch";
}

TEST(WndTest, MessageMapReceivesCreateTimerCharAndPrivateMessagesOfARegisteredClass) {
  CTargetWnd wnd;
  bool deleted = false;
  wnd.m_pDeleted = &deleted;
  ASSERT_TRUE(wnd.CreateEx(0, TouchClass(), "", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr));
  EXPECT_EQ(wnd.m_created, 1);  // WM_CREATE reached the map although the class is not ours
  // The permanent map links the handle to this very object from creation until destruction. The
  // last check of this test expects the entry to be gone.
  EXPECT_EQ(CWnd::FromHandlePermanent(wnd.m_hWnd), &wnd);
  char name[32] = {};
  GetClassNameA(wnd.m_hWnd, name, sizeof(name));
  EXPECT_STREQ(name, "WndTestTouch");
  wnd.ShowWindow(SW_SHOW);

  EXPECT_EQ(wnd.SendMessage(WM_TEST_PRIVATE, 7, 9), 0x55);
  EXPECT_EQ(wnd.m_privateW, 7u);
  EXPECT_EQ(wnd.m_privateL, 9);
  EXPECT_EQ(wnd.SendMessage(g_registeredMessage), 1);
  EXPECT_EQ(wnd.m_registered, 1);

  // Unhandled messages get the class's default handling.
  wnd.SetWindowText("title");
  CString text;
  wnd.GetWindowText(text);
  EXPECT_STREQ(text, "title");

  {
    platform::CClockSpeedScope fast(20);
    // SetTimer returns the ID it was given. Three ticks of 32 ms need about 96 ms even at normal
    // speed, far below the 3000 ms limit of PumpUntil.
    ASSERT_EQ(wnd.SetTimer(1, 32), 1u);
    EXPECT_TRUE(PumpUntil([&] { return wnd.m_ticks >= 3; }));
    EXPECT_TRUE(wnd.KillTimer(1));
  }

  // The cancel key: the window closes itself through the default WM_CLOSE.
  platform::ui::PostChar('a', wnd.m_hWnd);
  platform::ui::PostChar(27, wnd.m_hWnd);
  // The handle is saved because m_hWnd becomes null when the window is destroyed, and IsWindow
  // still needs the old value.
  HWND hWnd = wnd.m_hWnd;
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(hWnd); }));
  EXPECT_EQ(wnd.m_chars, (std::vector<UINT>{'a', 27}));
  EXPECT_TRUE(deleted);
  EXPECT_EQ(wnd.m_hWnd, nullptr);
  EXPECT_EQ(CWnd::FromHandlePermanent(hWnd), nullptr);
}

TEST(WndTest, PaintDrawsThroughTheWrappersAndLeavesNoObjectsBehind) {
  // Baseline for the leak check. The window lives in the inner block, so its destructor has run
  // before the objects are counted again.
  const auto before = platform::ui::CountGdiObjects();
  {
    CTargetWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, AfxRegisterWndClass(CS_HREDRAW | CS_VREDRAW), "", WS_POPUP | WS_VISIBLE,
                             0, 0, 200, 100, nullptr, nullptr));
    // Sends WM_PAINT straight to the window instead of waiting for the message loop, so the paint
    // is done when the call returns and the count is exactly 1.
    wnd.UpdateWindow();
    EXPECT_EQ(wnd.m_paints, 1);
    const std::string path = (std::filesystem::temp_directory_path() / "wndtest-paint.png").string();
    ASSERT_TRUE(platform::ui::SaveWindowPng(wnd.m_hWnd, path));
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(platform::ui::ReadPng(path, &width, &height, &pixels));
    std::filesystem::remove(path);
    ASSERT_EQ(width, 200);
    // Pixels are stored row by row: (30, 30) at width 200 is element 6030. The colour reads
    // 0xRRGGBB, so the red line is 0xFF0000, while a COLORREF holds red in the low byte.
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y * width + x)]; };
    EXPECT_EQ(at(30, 30), 0xD2D2D2u);  // inside the grey disc
    EXPECT_EQ(at(5, 5), 0xFFFFFFu);    // background
    EXPECT_EQ(at(60, 30), 0xFF0000u);  // the red line
    EXPECT_EQ(at(80, 20), 0x0000FFu);  // FillSolidRect
    bool text = false;                 // some black pixels of the centred text
    // Glyph shapes depend on the font, so no single pixel can be named. One pure black pixel in
    // the text's box is enough, as nothing else is painted there.
    for (int y = 0; y < 60; ++y)
      for (int x = 100; x < 160; ++x) text = text || at(x, y) == 0;
    EXPECT_TRUE(text);
    wnd.DestroyWindow();
  }
  // Selecting objects yields temporary wrappers for the previous ones. They are dropped here so
  // that they do not count as left behind.
  CWnd::DeleteTempMap();
  const auto after = platform::ui::CountGdiObjects();
  EXPECT_EQ(after.m_objects, before.m_objects);
  EXPECT_EQ(after.m_dcs, before.m_dcs);
}

TEST(WndTest, FromHandleGivesTemporaryObjectsForForeignWindowsAndSubclassingRoutesThemThroughTheMap) {
  // Created through the plain API, so no CWnd belongs to the handle yet.
  HWND plain = CreateWindowExA(0, TouchClass(), "plain", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                               AfxGetInstanceHandle(), nullptr);
  ASSERT_NE(plain, nullptr);
  CWnd* temp = CWnd::FromHandle(plain);
  ASSERT_NE(temp, nullptr);
  // The temporary object is kept in a map, so a second lookup returns the same pointer. It is
  // valid only until DeleteTempMap.
  EXPECT_EQ(CWnd::FromHandle(plain), temp);
  EXPECT_EQ(CWnd::FromHandlePermanent(plain), nullptr);

  CTargetWnd wnd;
  ASSERT_TRUE(wnd.SubclassWindow(plain));
  EXPECT_EQ(CWnd::FromHandle(plain), &wnd);
  EXPECT_EQ(SendMessageA(plain, WM_TEST_PRIVATE, 1, 2), 0x55);
  wnd.SetWindowText("changed");  // default handling through the window's own procedure
  char text[16] = {};
  GetWindowTextA(plain, text, sizeof(text));
  EXPECT_STREQ(text, "changed");
  // Detaching returns the handle and puts PlainProc back. The private message then ends in
  // DefWindowProc, which answers 0.
  EXPECT_EQ(wnd.UnsubclassWindow(), plain);
  EXPECT_EQ(SendMessageA(plain, WM_TEST_PRIVATE, 1, 2), 0);
  // wnd no longer owns the window after detaching, so the raw handle must be destroyed here.
  DestroyWindow(plain);
  CWnd::DeleteTempMap();
}

// ---------------------------------------------------------------------------------------------

class CTestApp : public CWinApp {
 public:
  CTestApp() : CWinApp("Test App") {}
  BOOL InitInstance() override {
    m_initialised = true;
    CString text;
    // The "-" makes a failed load visible in the comparison at the end of the test.
    m_loaded = text.LoadString(4711) ? text : CString("-");
    AfxMessageBox("hello", MB_OKCANCEL);
    // FALSE skips the message loop and goes on to ExitInstance, whose 2 becomes the result of
    // AfxRunApp.
    return FALSE;
  }
  int ExitInstance() override { return 2; }
  bool m_initialised = false;
  CString m_loaded;
};

TEST(WndTest, AppRunsInitInstanceThenExitInstanceAndCaptionsItsMessageBoxes) {
  platform::ui::RegisterString(platform::ui::ProcessModule(), 4711, "from the string table");
  platform::ui::ClearMessageBoxRecords();
  // Answers each box with Cancel at once, so that the run does not wait for a person.
  platform::ui::SetMessageBoxHandler([](const platform::ui::CMessageBoxRecord&) { return IDCANCEL; });
  {
    // Constructing the object makes it the one AfxGetApp returns. The inner block ends its life,
    // after which AfxGetApp must give null.
    CTestApp app;
    EXPECT_EQ(AfxGetApp(), &app);
    char program[] = "test";
    char argument[] = "/quiet";
    char* argv[] = {program, argument};
    EXPECT_EQ(AfxRunApp(2, argv), 2);
    EXPECT_TRUE(app.m_initialised);
    // The command line starts after the program name, so argv[0] is not part of it.
    EXPECT_STREQ(app.m_lpCmdLine, "/quiet");
    EXPECT_STREQ(app.m_loaded, "from the string table");
  }
  EXPECT_EQ(AfxGetApp(), nullptr);
  // The handler is shared state and would otherwise answer the boxes of later tests too.
  platform::ui::SetMessageBoxHandler(nullptr);
  const auto boxes = platform::ui::MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].m_text, "hello");
  EXPECT_EQ(boxes[0].m_caption, "Test App");
  EXPECT_EQ(boxes[0].m_answer, IDCANCEL);
}

}  // namespace
