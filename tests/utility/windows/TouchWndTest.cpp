// The utility's touch windows: the calibration window through the simulated person, and the
// results of both kinds for time-out, cancel, abort, points too close and a window without a
// controller (reports fed to the window as the reader posts them).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/base/Clock.h"
#include "platform/base/StateFolder.h"
#include "platform/ui/UiInspect.h"
#include "sim/person/Person.h"
#include "tests/utility/UtilityMachine.h"
#include "utility/TouchWnd.h"

using namespace utiltest;

namespace {

struct CResult {
  bool arrived = false;
  WPARAM written = 0;
  TOUCHWND_RESULT record{};
};

LRESULT WINAPI OnResult(LPVOID context, WPARAM wParam, TOUCHWND_RESULT* record) {
  auto* r = static_cast<CResult*>(context);
  r->arrived = true;
  r->written = wParam;
  r->record = *record;
  return 0;
}

void Pump(const CResult& result, int maxMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  const UINT_PTR tick = ::SetTimer(nullptr, 0, 50, nullptr);
  MSG msg;
  while (!result.arrived && std::chrono::steady_clock::now() < deadline) {
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
    if (!result.arrived) ::WaitMessage();
  }
  ::KillTimer(nullptr, tick);
}

// One touch as the reader posts it: 21 settling reports, 35 samples, then the lift.
void Touch(HWND hwnd, WORD x, WORD y, BYTE shift = 0) {
  const WPARAM down = 0x81 | (shift << 1);
  for (int i = 0; i < 56; ++i) ::PostMessageA(hwnd, WM_TOUCHWND_REPORT, down, MAKELPARAM(x, y));
  ::PostMessageA(hwnd, WM_TOUCHWND_REPORT, 0x80 | (shift << 1), MAKELPARAM(x, y));
}

class UtilityWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    m_controller = Controller("resistive");
    m_touch = TouchOf("resistive");
    ASSERT_EQ(m_touch->Open(), 1);
    ASSERT_EQ(m_touch->ReadAndVerifyController(), 1);
    ASSERT_EQ(m_touch->ClearLinzParam(), 1);
    m_before.resize(64);
    for (int w = 0; w < 64; ++w) m_before[w] = EepromWord(m_controller, w);
  }
  void TearDown() override { m_touch->Close(); }
  bool Unchanged() {
    for (int w = 0; w < 64; ++w)
      if (EepromWord(m_controller, w) != m_before[w]) return false;
    return true;
  }
  std::shared_ptr<sim::CEmulatedController> m_controller;
  std::unique_ptr<CHidTouch> m_touch;
  std::vector<WORD> m_before;
};

TEST_F(UtilityWindows, ThePersonCalibratesThroughTheWindow) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A full-screen window repainted at every touch report through the person outruns a sanitizer
  // build on a busy machine; the window's paths are tested under the sanitizers by the scripted
  // runs beside this one.
  GTEST_SKIP() << "the person's full-screen run runs in the default build only";
#endif
  sim::CPanelDistortion panel;
  panel.m_offsetX = 0.02;
  panel.m_offsetY = -0.015;
  panel.m_noise = 2;
  auto controller = m_controller;
  sim::CSimulatedPerson person([controller](uint16_t x, uint16_t y, bool down) { return controller->Touch(x, y, down); },
                               [controller] { controller->Unplug(); }, panel,
                               RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)});
  person.SnapshotsTo(platform::StateFolder().string());
  CResult result;
  ASSERT_EQ(m_touch->DoCalibration(nullptr, &result, OnResult), 1);
  person.Start();
  Pump(result, 120000);
  person.Stop();
  ASSERT_TRUE(result.arrived);
  EXPECT_EQ(result.record.nResult, TOUCHWND_DONE);
  EXPECT_EQ(result.record.nKind, 0);
  EXPECT_EQ(result.written, 1u);
  const auto taps = person.Taps();
  ASSERT_EQ(taps.size(), 4u);
  EXPECT_FALSE(person.Snapshots().empty());
  // Words 0-7 in EEPROM order (lower left, lower right, upper left, upper right) = taps 0, 1, 3, 2.
  const int order[4] = {0, 1, 3, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(EepromWord(m_controller, 2 * i), taps[order[i]].x, 8) << i;
    EXPECT_NEAR(EepromWord(m_controller, 2 * i + 1), taps[order[i]].y, 8) << i;
  }
}

TEST_F(UtilityWindows, PointsTooCloseWriteNothing) {
  CResult result;
  ASSERT_EQ(m_touch->DoCalibration(nullptr, &result, OnResult), 1);
  const HWND hwnd = m_touch->m_hTouchWnd;
  Touch(hwnd, 102, 102);
  Touch(hwnd, 1945, 102);
  Touch(hwnd, 1945, 1945);
  Touch(hwnd, 204, 204);  // within 102 of the first in both axes
  Pump(result, 20000);
  ASSERT_TRUE(result.arrived);
  EXPECT_EQ(result.record.nResult, TOUCHWND_TOO_CLOSE);
  EXPECT_EQ(result.written, 0u);
  EXPECT_TRUE(Unchanged());
}

TEST_F(UtilityWindows, TimeOutCancelAndAbort) {
  {
    platform::CClockSpeedScope fast(50);
    CResult result;
    ASSERT_EQ(m_touch->DoLinearizationEx(nullptr, &result, OnResult, TRUE), 1);
    Pump(result, 30000);
    EXPECT_EQ(result.record.nResult, TOUCHWND_TIMEOUT);
    EXPECT_EQ(result.record.nKind, 1);
  }
  {
    CResult result;
    ASSERT_EQ(m_touch->DoLinearizationEx(nullptr, &result, OnResult, FALSE), 1);
    ::PostMessageA(m_touch->m_hTouchWnd, WM_CHAR, 27, 0);
    Pump(result, 10000);
    EXPECT_EQ(result.record.nResult, TOUCHWND_CANCELLED);
  }
  {
    CResult result;
    ASSERT_EQ(m_touch->DoCalibration(nullptr, &result, OnResult), 1);
    ::PostMessageA(m_touch->m_hTouchWnd, WM_TOUCHWND_ABORT, 0, 0);
    Pump(result, 10000);
    EXPECT_EQ(result.record.nResult, TOUCHWND_ABORTED);
  }
  EXPECT_TRUE(Unchanged());
}

TEST_F(UtilityWindows, NinePointsAtHalfResolutionAndAWindowWithoutAController) {
  // Readings with s = 1 on the doubled targets: the table stays near zero, the corners raw.
  CResult result;
  ASSERT_EQ(m_touch->DoLinearizationEx(nullptr, &result, OnResult, TRUE), 1);
  for (int g : {0, 2, 4, 10, 12, 14, 20, 22, 24})
    Touch(m_touch->m_hTouchWnd, static_cast<WORD>(g_LinzGrid[g % 5] * 2), static_cast<WORD>(g_LinzGrid[g / 5] * 2), 1);
  Pump(result, 20000);
  ASSERT_TRUE(result.arrived);
  EXPECT_EQ(result.record.nResult, TOUCHWND_DONE);
  EXPECT_EQ(result.written, 1u);
  // The corners are the raw readings at full resolution, in words 0-7 without a table and in
  // words 33-40 beside one; the table's deviations stay in 2048 units (near zero here).
  bool table = false;
  for (int w = 8; w <= 32; ++w) {
    table = table || EepromWord(m_controller, w) != 0;
    EXPECT_LE(std::abs(static_cast<signed char>(EepromWord(m_controller, w) & 0xFF)), 2) << w;
  }
  const int first = table ? 33 : 0;
  EXPECT_EQ(EepromWord(m_controller, first), 204);
  EXPECT_EQ(EepromWord(m_controller, first + 1), 204);
  EXPECT_EQ(EepromWord(m_controller, first + 7), 1945 * 2);

  // No controller: nothing is written and the owner does not hear "done".
  auto* wnd = new CLinearizeWnd(nullptr, nullptr, nullptr, nullptr);
  CResult none;
  wnd->m_pCallbackContext = &none;
  wnd->m_pfnResult = OnResult;
  wnd->m_nCountFlag = 1;
  ASSERT_TRUE(wnd->Create());
  wnd->AttachWindow();
  wnd->Start();
  const HWND hwnd = wnd->m_hWnd;
  for (int g : {0, 2, 4, 10, 12, 14, 20, 22, 24})
    Touch(hwnd, static_cast<WORD>(g_LinzGrid[g % 5]), static_cast<WORD>(g_LinzGrid[g / 5]));
  Pump(none, 20000);
  ASSERT_TRUE(none.arrived);
  EXPECT_EQ(none.record.nResult, TOUCHWND_TIMEOUT);
  EXPECT_EQ(none.written, 0u);
}

}  // namespace

namespace {

TEST(DrawTest, DrawsFromTheMouseAndClosesOnlyInsideExit) {
  utiltest::Controller("resistive");
  CHidTouch device;  // the draw test talks to no controller
  CResult result;
  ASSERT_EQ(device.DoDrawTest(nullptr, &result, OnResult), 1);
  const HWND hwnd = device.m_hTouchWnd;
  ::UpdateWindow(hwnd);
  RECT rc;
  ::GetClientRect(hwnd, &rc);
  const RECT exit = CDrawTestWnd::s_rcExit;
  ASSERT_GT(exit.right, exit.left);
  EXPECT_EQ(platform::ui::ReadWindowPixel(hwnd, rc.right / 16, rc.bottom / 16) & 0xFFFFFF, RGB(56, 191, 199));

  ::SendMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 100));
  EXPECT_EQ(platform::ui::ReadWindowPixel(hwnd, 100, 100) & 0xFFFFFF, RGB(0, 0, 255));
  ::SendMessageA(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, 100));
  EXPECT_EQ(platform::ui::ReadWindowPixel(hwnd, 150, 100) & 0xFFFFFF, RGB(255, 255, 0));
  // A lift on the Exit rectangle's border does not close.
  ::SendMessageA(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(exit.left, exit.top + 5));
  Pump(result, 300);
  EXPECT_FALSE(result.arrived);
  // A right-button drag draws without a starting pixel; a lift inside Exit closes.
  ::SendMessageA(hwnd, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(300, 300));
  ::SendMessageA(hwnd, WM_RBUTTONUP, 0, MAKELPARAM(300, 300));
  ::SendMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM((exit.left + exit.right) / 2, (exit.top + exit.bottom) / 2));
  ::SendMessageA(hwnd, WM_LBUTTONUP, 0, MAKELPARAM((exit.left + exit.right) / 2, (exit.top + exit.bottom) / 2));
  Pump(result, 5000);
  ASSERT_TRUE(result.arrived);
  EXPECT_EQ(result.record.nResult, TOUCHWND_DONE);
  EXPECT_EQ(result.record.nKind, 2);
}

}  // namespace
