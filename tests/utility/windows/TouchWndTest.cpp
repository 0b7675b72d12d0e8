// The utility's touch windows: the calibration window through the simulated person, and the
// results of both kinds for time-out, cancel, abort, points too close and a window without a
// controller (reports fed to the window as the reader posts them).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>

#include "platform/base/Clock.h"
#include "platform/base/StateFolder.h"
#include "platform/ui/UiInspect.h"
#include "sim/person/Person.h"
#include "tests/support/FastWhileWritesGoUnanswered.h"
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

// The driver's answers to the items the utility sends (the sub-command echoed in byte 3).
struct CItemAnswers {
  std::mutex lock;
  std::vector<BYTE> subs;
};

LRESULT WINAPI RecordItemAnswer(ULONG_PTR user, WPARAM length, LPARAM packet) {
  auto* answers = reinterpret_cast<CItemAnswers*>(user);
  if (length > 3) {
    std::lock_guard<std::mutex> guard(answers->lock);
    answers->subs.push_back(reinterpret_cast<const BYTE*>(packet)[3]);
  }
  return 0;
}

// The controller takes the calibration's words but never acknowledges one: the window reports a
// time-out (3), nothing written, and the driver is not asked to take the block up (no validate
// item): its copy holds the unacknowledged words.
TEST_F(UtilityWindows, ACalibrationWriteThatFailsIsATimeOutWithoutValidation) {
  CResult result;
  ASSERT_EQ(m_touch->DoCalibration(nullptr, &result, OnResult), 1);
  CItemAnswers answers;
  CTouchHook* hook = m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&answers), '3', RecordItemAnswer);
  m_controller->WithModel([](sim::CControllerModel& m) {
    sim::CReplyFault drop;
    drop.m_bDrop = true;
    m.SetFault(drop, 'B');
  });
  {
    touchtest::CFastWhileWritesGoUnanswered fast(m_controller);
    const HWND hwnd = m_touch->m_hTouchWnd;
    Touch(hwnd, 110, 100);
    Touch(hwnd, 1940, 105);
    Touch(hwnd, 1935, 1950);
    Touch(hwnd, 100, 1945);
    Pump(result, 60000);
  }
  m_controller->WithModel([](sim::CControllerModel& m) { m.ClearFaults(); });
  m_touch->RemoveHook(hook);
  // The controller stored the unacknowledged words: put its block back for the next test.
  for (int w = 0; w < 64; ++w) {
    if (EepromWord(m_controller, w) != m_before[w]) {
      EXPECT_EQ(m_touch->SaveEEPROMData(static_cast<WORD>(w), m_before[w]), 1) << w;
    }
  }
  EXPECT_TRUE(Unchanged());
  ASSERT_TRUE(result.arrived);
  EXPECT_EQ(result.record.nResult, TOUCHWND_TIMEOUT);
  EXPECT_EQ(result.written, 0u);
  std::lock_guard<std::mutex> guard(answers.lock);
  EXPECT_NE(std::find(answers.subs.begin(), answers.subs.end(), HID_CALED), answers.subs.end())
      << "the window's own item back to calibrated mode is answered";
  EXPECT_EQ(std::find(answers.subs.begin(), answers.subs.end(), HID_VALIDATE_EEPROM), answers.subs.end());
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

// A panel whose centre reads 20 units right and whose point above it reads 12 units low: the
// table holds those deviations in 2048 units whether the controller reports at s = 0 or at s = 1
// (where every reading is doubled and the deviation must be shifted back).
TEST_F(UtilityWindows, TwentyFivePointDeviationsAreScaledByTheResolutionShift) {
  auto run = [&](BYTE shift) {
    std::vector<int> table;
    CResult result;
    if (m_touch->DoLinearizationEx(nullptr, &result, OnResult, FALSE) != 1) return table;
    for (int g = 0; g < 25; ++g) {
      LONG x = g_LinzGrid[g % 5], y = g_LinzGrid[g / 5];
      if (g == 12) x += 20;
      if (g == 17) y -= 12;
      Touch(m_touch->m_hTouchWnd, static_cast<WORD>(x << shift), static_cast<WORD>(y << shift), shift);
    }
    Pump(result, 30000);
    if (!result.arrived || result.record.nResult != TOUCHWND_DONE || result.written != 1u) return table;
    for (int w = 8; w <= 32; ++w) {
      const WORD word = EepromWord(m_controller, w);
      table.push_back(static_cast<signed char>(word & 0xFF));
      table.push_back(static_cast<signed char>(word >> 8));
    }
    return table;
  };
  const auto full = run(0);
  ASSERT_EQ(full.size(), 50u) << "the run at s = 0 ended without a written block";
  ASSERT_EQ(m_touch->ClearLinzParam(), 1);
  const auto half = run(1);
  ASSERT_EQ(half.size(), 50u) << "the run at s = 1 ended without a written block";
  EXPECT_EQ(half, full);
  int largest = 0, nonZero = 0;
  for (int v : half) {
    largest = std::max(largest, std::abs(v));
    nonZero += v != 0;
  }
  EXPECT_EQ(largest, 20) << "the centre's deviation, in 2048 units";
  EXPECT_EQ(nonZero, 2) << "only the two displaced points deviate";
  EXPECT_TRUE(std::find(half.begin(), half.end(), 12) != half.end() ||
              std::find(half.begin(), half.end(), -12) != half.end());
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
