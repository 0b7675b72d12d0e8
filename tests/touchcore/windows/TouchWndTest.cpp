// The touch windows through the real path: the emulated controller in raw mode, the reader
// thread sending each report to the window, the window's sampling, drawing, close sequence and
// EEPROM write; and the linearization arithmetic on its own.
#include <atomic>
#include <chrono>
#include <algorithm>
#include <string>
#include <vector>
#include <functional>
#include <thread>

#include "platform/ui/Displays.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/UiInspect.h"
#include "tests/touchcore/TouchMachine.h"
#include "tests/touchcore/windows/WindowRun.h"
#include "touchcore/TouchWnd.h"
#include "touchcore/art/TargetArt.h"
#include "touchcore/art/TargetPaint.h"
#include "touchcore/linz/Linearization.h"

using namespace touchtest;

namespace {

// A touch as the person makes it: `reports` readings at (x, y) with resolution shift `shift`,
// then the lift; kHold keeps touching until the target completes (its beep), as a person does.
constexpr int kHold = -1;
// Held until the beep and lifted once, at once: the window, still beeping, does not take the
// lift then, and must not lose it.
constexpr int kLiftAtBeep = -2;
struct CTouch {
  LONG x, y;
  int reports;
  BYTE shift = 0;
};

class TouchWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    m_controller = Controller("resistive");
    m_handle = OpenHidTouch(DescOf("resistive"));
    ASSERT_NE(m_handle, nullptr);
    m_touch = g_HidTouchList.Find(m_handle);
    ASSERT_TRUE(m_touch->ReadAndVerifyControllerNoUI());
    ASSERT_TRUE(m_touch->SetHidReportFormat(HID_RAW));
    m_controller->TakeWrites();
  }
  void TearDown() override {
    m_touch->Close();
    m_touch = CHidTouchRef();
    g_HidTouchList.Remove(m_handle);
  }

  // Sends one point packet the way the controller does; the driver, in raw mode, hands it to
  // the vendor collection as a raw report.
  void Report(LONG x, LONG y, bool down, BYTE shift = 0) {
    m_controller->Touch(static_cast<uint16_t>(x), static_cast<uint16_t>(y), down, shift);
  }

  // The driver's report mode, asked of the driver (item HID_RAW read back).
  bool RawMode() {
    BYTE mode = 0xFF;
    EXPECT_EQ(m_touch->GetHidReportFormat(&mode), 1);
    return mode == HID_RAW;
  }

  // Launches a window with `launch`, waits until it listens, then lets `person` act on another
  // thread while this thread pumps the window's messages until the result arrives.
  CResult Run(const std::function<int(CHidTouch&, CResult*)>& launch, const std::function<void()>& person,
              DWORD maxMs = 20000) {
    CResult result;
    EXPECT_EQ(launch(*m_touch.Get(), &result), 1);
    m_window = nullptr;
    for (const char* cls : {"HidTouchCalibrate", "HidTouchLinearization", "HidTouch9PtsLinearization"})
      if (!m_window) m_window = FindWindowA(cls, nullptr);
    EXPECT_NE(m_window, nullptr);
    const DWORD start = GetTickCount();
    MSG msg;
    // The listener is installed when the window handles its start message.
    while (m_window && CTouchWnd::FromWindow(m_window) && !CTouchWnd::FromWindow(m_window)->m_pHook &&
           GetTickCount() - start < maxMs) {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      Sleep(1);
    }
    std::atomic<bool> personDone{false};
    std::thread actor([&] {
      person();
      personDone = true;
    });
    PumpUntilResult(result, maxMs);
    actor.join();
    return result;
  }

  // The device point of the window's target `k` and the divisor that maps it onto the window.
  bool TargetOf(int k, POINT* device, int* divisor) {
    char cls[64] = {};
    GetClassNameA(m_window, cls, sizeof cls);
    if (std::string(cls) == "HidTouchCalibrate") {
      static const LONG kCorners[4][2] = {{102, 102}, {1945, 102}, {1945, 1945}, {102, 1945}};
      if (k >= 4) return false;
      *device = {kCorners[k][0], kCorners[k][1]};
      *divisor = 2047;
      return true;
    }
    if (k >= 25) return false;
    const LINZ_TARGET t = LinzGridTarget(LinzGridIndex(k, FALSE));
    *device = {t.x, t.y};
    *divisor = 2048;
    return true;
  }

  // Whether the window shows target `k` waiting for its touch (red in its square), as a person
  // sees it.
  bool ShowsTarget(int k) {
    POINT device;
    int divisor;
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
    if (!TargetOf(k, &device, &divisor) || !platform::ui::WindowPixels(m_window, &w, &h, &pixels)) return false;
    const RECT client{0, 0, w, h};
    const RECT square =
        TargetSquareAt(DeviceToClientPoint(client, device.x, device.y, divisor), g_TargetSizes[TargetSizeIndex(client)]);
    int red = 0;
    for (LONG y = std::max<LONG>(0, square.top); y < std::min<LONG>(h, square.bottom); ++y)
      for (LONG x = std::max<LONG>(0, square.left); x < std::min<LONG>(w, square.right); ++x) {
        const uint32_t p = pixels[static_cast<size_t>(y) * w + x];
        red += ((p >> 16) & 0xFF) > 0x70 && ((p >> 8) & 0xFF) < 0x40 && (p & 0xFF) < 0x40;
      }
    return red >= 16;
  }

  // Waits until `done` holds, sending `report` every `periodMs` meanwhile; gives up after 30 s.
  static bool WhileNot(const std::function<bool()>& done, const std::function<void()>& report, DWORD periodMs) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      report();
      Sleep(periodMs);
    }
    return true;
  }

  // Touches in order, at the pace of a controller reporting 200 times a second, each once the
  // window shows the target it is for, as a person does. A touch long enough to complete its
  // target is held until the completion beep, and the finger lifts until the window has moved on
  // (shows its next target, or has gone): a window that beeps is deaf meanwhile, and however
  // slowly it runs (a sanitizer build, a busy host) the lift reaches it.
  void Touches(const std::vector<CTouch>& touches) {
    int k = 0;  // the target the next touch is for
    for (const CTouch& t : touches) {
      SCOPED_TRACE(testing::Message() << "touch at " << t.x << ", " << t.y << " for target " << k);
      // A window that has ended (its time-out on a fast clock) leaves the person nothing to do:
      // the result tells the rest.
      const auto gone = [&] { return !IsWindow(m_window) || !IsWindowVisible(m_window); };
      ASSERT_TRUE(WhileNot([&] { return gone() || ShowsTarget(k); }, [] {}, 20)) << "the target is not shown";
      if (gone()) return;
      if (t.reports == kHold || t.reports == kLiftAtBeep) {
        const size_t beeps = platform::ui::Beeps().size();
        ASSERT_TRUE(WhileNot([&] { return platform::ui::Beeps().size() != beeps || gone(); },
                             [&] { Report(t.x, t.y, true, t.shift); }, 4))
            << "held without a beep";
        if (gone()) return;
        ++k;
        POINT next;
        int divisor;
        const bool last = !TargetOf(k, &next, &divisor);
        const auto movedOn = [&] { return gone() || (!last && ShowsTarget(k)); };
        if (t.reports == kLiftAtBeep) Report(t.x, t.y, false);
        const auto lift = [&] {
          if (t.reports == kHold) Report(t.x, t.y, false);
        };
        ASSERT_TRUE(WhileNot(movedOn, lift, 20)) << "the window did not take the target";
      } else {
        for (int i = 0; i < t.reports; ++i) {
          Report(t.x, t.y, true, t.shift);
          Sleep(4);
        }
        for (int i = 0; i < 3; ++i) {  // released a few times, so that a busy window does not miss it
          Report(t.x, t.y, false);
          Sleep(20);
        }
      }
    }
  }

  std::vector<std::vector<uint8_t>> EepromWrites() {
    std::vector<std::vector<uint8_t>> out;
    for (auto& w : m_controller->TakeWrites())
      if (w[2] == 'B') out.push_back(w);
    return out;
  }

  WORD Word(int i) {
    return m_controller->WithModel([i](sim::CControllerModel& m) { return m.Eeprom()[i]; });
  }

  std::shared_ptr<sim::CEmulatedController> m_controller;
  HTOUCHDEV m_handle = nullptr;
  CHidTouchRef m_touch;
  HWND m_window = nullptr;
};

const INT kSmall[4] = {0, 0, 320, 240};

TEST_F(TouchWindow, AFourPointCalibrationWritesTheMeasuredCorners) {
  const size_t beepsBefore = platform::ui::Beeps().size();
  CResult result = Run(
      [](CHidTouch& t, CResult* r) { return t.DoCalibrationEx(kSmall, nullptr, r, OnResult); },
      [&] {
        // 21 settling reports, then 35 samples, per target; P1 also sees a short touch first.
        Touches({{150, 130, kHold}, {1900, 120, 40}, {1900, 120, kHold}, {1910, 1920, kHold}, {140, 1930, kHold}});
      });
  ASSERT_TRUE(result.arrived);
  EXPECT_EQ(result.record.nResult, TOUCHWND_DONE);
  EXPECT_EQ(result.record.nKind, 0);
  EXPECT_EQ(result.written, 1u);
  // No table: the corners go to words 0-7 in EEPROM order (lower left, lower right, upper left,
  // upper right).
  const WORD expected[8] = {150, 130, 1900, 120, 140, 1930, 1910, 1920};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Word(i), expected[i]) << "word " << i;
  EXPECT_EQ(platform::ui::Beeps().size() - beepsBefore, 4u);  // one per completed target
  EXPECT_FALSE(RawMode());
  EXPECT_FALSE(IsWindow(m_window));
}

// A lift that comes while the window beeps (its delivery times out then) reaches it once it
// answers again: each target is taken with the one lift made at its beep.
TEST_F(TouchWindow, ALiftMadeWhileTheWindowBeepsIsNotLost) {
  CResult result = Run(
      [](CHidTouch& t, CResult* r) { return t.DoCalibrationEx(kSmall, nullptr, r, OnResult); },
      [&] {
        Touches({{150, 130, kLiftAtBeep}, {1900, 120, kLiftAtBeep}, {1910, 1920, kLiftAtBeep}, {140, 1930, kLiftAtBeep}});
      });
  ASSERT_TRUE(result.arrived);
  EXPECT_EQ(result.record.nResult, TOUCHWND_DONE);
  EXPECT_EQ(result.written, 1u);
  const WORD expected[8] = {150, 130, 1900, 120, 140, 1930, 1910, 1920};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Word(i), expected[i]) << "word " << i;
}

// The sampling rule on a window object of its own (no window, no device): the first 21 reports
// of a touch settle, at least 35 more are needed, and all of them are averaged.
class CSamplingProbe : public CCalibrateWnd {
 public:
  CSamplingProbe() : CCalibrateWnd(nullptr, nullptr, nullptr, nullptr) {}
  ~CSamplingProbe() override { ClearQueuedClose(); }
  void Down(LONG x, LONG y, BYTE shift = 0) { OnPenDown(0x81u | (shift << 1), x, y); }
  void Up() { OnPenUp(); }
  void Touch(LONG x, LONG y, int reports, BYTE shift = 0) {
    for (int i = 0; i < reports; ++i) Down(x, y, shift);
    Up();
  }
  // Without a window the close after the last point is a message to this thread: drop it.
  static void ClearQueuedClose() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE)) {
    }
  }
};

TEST(Sampling, SettlingReportsThenThirtyFiveSamplesAveragedUntilTheLift) {
  platform::CClockSpeedScope fast(100);  // the completion beeps
  CSamplingProbe probe;
  probe.Touch(500, 500, 21 + 34);
  EXPECT_EQ(probe.m_nPointIndex, 0);  // too short: the same target again
  probe.Touch(200, 210, 21 + 35);
  EXPECT_EQ(probe.m_nPointIndex, 1);
  EXPECT_EQ(probe.m_nPointX[0], 200);
  EXPECT_EQ(probe.m_nPointY[0], 210);
  // Shift 2: readings are divided by 4 before they are summed; 8188 adds 2047.
  probe.Touch(8188, 400, 21 + 40, 2);
  EXPECT_EQ(probe.m_nPointX[1], 2047);
  EXPECT_EQ(probe.m_nPointY[1], 100);
  // Every sample after the settling reports counts: 35 at 100 and 35 at 300 average to 200.
  for (int i = 0; i < 21; ++i) probe.Down(9999, 9999);  // settling: dropped
  for (int i = 0; i < 35; ++i) probe.Down(100, 1000);
  for (int i = 0; i < 35; ++i) probe.Down(300, 1000);
  probe.Up();
  EXPECT_EQ(probe.m_nPointX[2], 200);
  // A lift during the settling reports starts the target over.
  probe.Touch(700, 700, 20);
  EXPECT_EQ(probe.m_nPointIndex, 3);
  EXPECT_FALSE(probe.m_Sampler.m_bAccumulating);
  probe.Touch(140, 1930, 21 + 35);
  EXPECT_TRUE(probe.m_bDone);
  EXPECT_EQ(probe.m_nResult, TOUCHWND_DONE);
  EXPECT_EQ(probe.m_Block.Cal[3].x, 140);
  probe.Touch(1, 1, 60);  // after the last point reports are ignored
  EXPECT_EQ(probe.m_nPointX[0], 200);
}

TEST_F(TouchWindow, CancelAbortAndTimeOutEndWithoutWriting) {
  struct Case {
    const char* name;
    std::function<void(HWND)> act;
    double speed;
    INT expected;
  } cases[] = {
      {"cancel key", [](HWND w) { PostMessageA(w, WM_CHAR, 27, 0); }, 1, TOUCHWND_CANCELLED},
      {"abort", [](HWND w) { PostMessageA(w, WM_TOUCHWND_ABORT, 0, 0); }, 1, TOUCHWND_ABORTED},
      {"time-out", [](HWND) {}, 100, TOUCHWND_TIMEOUT},
  };
  for (const Case& c : cases) {
    CResult result;
    {
      // Only the window runs at the case's speed: the commands after it keep their time-outs.
      platform::CClockSpeedScope speed(c.speed);
      result = Run(
          [](CHidTouch& t, CResult* r) { return t.DoCalibrationEx(kSmall, nullptr, r, OnResult); },
          [&] {
            Touches({{150, 130, kHold}, {1900, 120, 30}});  // in the middle of the second touch
            c.act(m_window);
          },
          60000);
    }
    ASSERT_TRUE(result.arrived) << c.name;
    EXPECT_EQ(result.record.nResult, c.expected) << c.name;
    EXPECT_EQ(result.written, 0u) << c.name;
    EXPECT_TRUE(EepromWrites().empty()) << c.name;
    EXPECT_FALSE(RawMode()) << c.name;
    // Raw reports for the next case. The scripted touches may still be filling the collection's
    // input queue on a loaded machine, where a reply can be pushed out of it: ask again then.
    bool raw = false;
    for (int i = 0; i < 3 && !raw; ++i) raw = m_touch->SetHidReportFormat(HID_RAW) != 0;
    ASSERT_TRUE(raw) << c.name;
  }
}

TEST_F(TouchWindow, AWindowOnAClosedHandleTimesOut) {
  platform::CClockSpeedScope speed(100);
  CHidTouch stale;  // not listed: its listener cannot be installed
  stale.m_hDevice = reinterpret_cast<HANDLE>(0x7);
  CResult result;
  ASSERT_EQ(stale.DoCalibrationEx(kSmall, nullptr, &result, OnResult), 1);
  PumpUntilResult(result, 60000);
  EXPECT_EQ(result.record.nResult, TOUCHWND_TIMEOUT);
  stale.m_hDevice = INVALID_HANDLE_VALUE;  // it was never opened
}

TEST_F(TouchWindow, OrientationTwoRotatesTheWrittenCorners) {
  platform::ui::SetDisplays({[] {
    platform::ui::CDisplayConfig d;
    d.m_primary = true;
    d.m_orientation = DMDO_180;
    return d;
  }()});
  CResult result = Run([](CHidTouch& t, CResult* r) { return t.DoCalibrationEx(kSmall, nullptr, r, OnResult); },
                       [&] { Touches({{150, 130, kHold}, {1900, 120, kHold}, {1910, 1920, kHold}, {140, 1930, kHold}}); });
  platform::ui::SetDisplays({});
  ASSERT_EQ(result.record.nResult, TOUCHWND_DONE);
  // Written as measured points 2, 3, 0, 1; EEPROM order LL, LR, UL, UR = P0', P1', P3', P2'.
  const WORD expected[8] = {1910, 1920, 140, 1930, 1900, 120, 150, 130};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Word(i), expected[i]) << "word " << i;
}

TEST_F(TouchWindow, APerfectTwentyFivePointRunWritesAnEmptyTable) {
  std::vector<CTouch> touches;
  for (int g = 0; g < 25; ++g) touches.push_back({g_LinzGrid[g % 5], g_LinzGrid[g / 5], kHold});
  touches[12] = {1044, 994, kHold};  // the centre reads off by (20, -30)
  CResult result = Run([](CHidTouch& t, CResult* r) { return t.Do25PtsLinearizationEx(kSmall, nullptr, r, OnResult); },
                       [&] { Touches(touches); }, 60000);
  ASSERT_EQ(result.record.nResult, TOUCHWND_DONE);
  EXPECT_EQ(result.record.nKind, 1);
  EXPECT_EQ(result.written, 1u);
  EXPECT_EQ(Word(20), 0xE214);  // pair (2, 2) = (20, -30)
  for (int w = 8; w <= 32; ++w) {
    if (w == 20) continue;
    EXPECT_EQ(Word(w), 0) << "word " << w;
  }
  // A table is present: the corners go to words 33-40 and words 0-7 get the defaults.
  const WORD corners[8] = {102, 102, 1945, 102, 102, 1945, 1945, 1945};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Word(i), corners[i]);
    EXPECT_EQ(Word(33 + i), corners[i]);
  }
  ASSERT_TRUE(m_touch->ClearLinzParam());
}

TEST(TargetSize, FollowsTheShorterClientSide) {
  struct Case {
    LONG w, h;
    int size;
  } cases[] = {{1024, 768, 102}, {800, 480, 60}, {640, 480, 60}, {1920, 1080, 120}, {800, 600, 76}, {320, 240, 48}};
  for (const Case& c : cases)
    EXPECT_EQ(g_TargetSizes[CTouchWnd::TargetSize(RECT{0, 0, c.w, c.h})], c.size) << c.w << "x" << c.h;
}

TEST(Linearization, MapPointByCornersAndInterpolation) {
  const LINZ_POINT perfect[4] = {{102, 102}, {1945, 102}, {1945, 1945}, {102, 1945}};
  LONG x = 1044, y = 994;
  MapPointByCorners(&x, &y, perfect, 0);
  EXPECT_EQ(x, 1044);
  EXPECT_EQ(y, 994);
  const LINZ_POINT degenerate[4] = {{500, 500}, {500, 500}, {500, 500}, {500, 500}};
  x = 700, y = 800;
  MapPointByCorners(&x, &y, degenerate, 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(InterpolateCell(0, 10, 0, 10, 410, 410), 4);
  EXPECT_EQ(InterpolateCell(0, 0, 0, 0, 922, 922), 0);
  EXPECT_EQ(InterpolateCell(0, 10, 20, 30, 922, 922), 30);
}

TEST(Linearization, TheComputationsClampAndFill) {
  // A scaled panel: every reading 10 % further from the centre than its target.
  LONG px[25], py[25];
  auto scaled = [](LONG v) { return 1024 + (v - 1024) * 11 / 10; };
  for (int g = 0; g < 25; ++g) {
    px[g] = scaled(g_LinzGrid[g % 5]);
    py[g] = scaled(g_LinzGrid[g / 5]);
  }
  LINZ_INFO block{};
  Linearize25_Compute(px, py, &block);
  EXPECT_EQ(block.Cal[0].x, scaled(102));  // raw corners
  for (int g = 0; g < 25; ++g) {
    EXPECT_LE(std::abs(block.Linz[g % 5][g / 5].dx), 1) << g;  // the corners' mapping absorbs a scale
    EXPECT_LE(std::abs(block.Linz[g % 5][g / 5].dy), 1) << g;
  }
  // Far-off readings are clamped; 9 points fill the other 16.
  for (int g = 0; g < 25; ++g) {
    px[g] = g_LinzGrid[g % 5];
    py[g] = g_LinzGrid[g / 5];
  }
  px[12] += 200;  // the centre, 200 units off
  py[2] -= 60;
  Linearize9Pts_Compute(px, py, &block);
  EXPECT_EQ(block.Linz[2][2].dx, 127);
  EXPECT_EQ(block.Linz[2][0].dy, -60);
  // The fill works on the deviations before the clamp: grid point 6 from (0, 0, 0, 200).
  EXPECT_EQ(block.Linz[1][1].dx, InterpolateCell(0, 0, 0, 200, 410, 410));
  EXPECT_EQ(block.Linz[1][1].dx, 39);
}

}  // namespace

namespace {

TEST(Orientation, RotatesTheCornersButNotTheTable) {
  struct Case {
    INT orientation;
    int from[4];  // the old point that becomes P0, P1, P2, P3
  } cases[] = {{0, {0, 1, 2, 3}}, {1, {3, 0, 1, 2}}, {2, {2, 3, 0, 1}}, {3, {1, 2, 3, 0}}, {7, {0, 1, 2, 3}}};
  for (const Case& c : cases) {
    LINZ_INFO block{};
    for (int i = 0; i < 4; ++i) block.Cal[i] = {static_cast<SHORT>(10 * i), static_cast<SHORT>(10 * i + 1)};
    block.Linz[1][2] = {5, -5};
    CTouchWnd::RotateCalibrationPoints(&block, c.orientation);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(block.Cal[i].x, 10 * c.from[i]) << c.orientation << " P" << i;
    EXPECT_EQ(block.Linz[1][2].dx, 5);
  }
}

}  // namespace
