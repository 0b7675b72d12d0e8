// Linearization end to end: the simulated person taps the nine targets of the 9-point window on
// a bowed, shifted, rotated and unevenly scaled panel, and the table the window writes is the
// panel's own deviation at each target. The corner mapping on a panel whose corners do not form
// a parallelogram, where the choice of triangle shows. And a window whose block write is never
// acknowledged: it gives up and says the block was not written.
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "platform/base/Clock.h"
#include "sim/controller/Eeprom.h"
#include "sim/person/Person.h"
#include "tests/touchcore/TouchMachine.h"
#include "tests/touchcore/windows/WindowRun.h"
#include "touchcore/TouchWnd.h"

using namespace touchtest;

namespace {

// ---- The corner mapping, worked out in doubles ----

struct CPt {
  double x, y;
};
double Cross(CPt u, CPt w) { return u.x * w.y - u.y * w.x; }

// Maps p by the triangle C0, V, C24 onto the 5 %..95 % positions: V is C20 (its target offset
// (0, U)) when `c20Side`, else C4 (offset (U, 0)). Corners in the order C0, C4, C24, C20.
CPt MapByTriangle(CPt p, const CPt c[4], bool c20Side) {
  const double T = 102, U = 1843;
  const CPt a{c[2].x - c[0].x, c[2].y - c[0].y};
  const CPt v = c20Side ? CPt{c[3].x - c[0].x, c[3].y - c[0].y} : CPt{c[1].x - c[0].x, c[1].y - c[0].y};
  const CPt q{p.x - c[0].x, p.y - c[0].y};
  // q = alpha v + beta a
  const double d = Cross(v, a);
  const double alpha = Cross(q, a) / d;
  const double beta = Cross(v, q) / d;
  const CPt offset = c20Side ? CPt{0, U} : CPt{U, 0};
  return {T + alpha * offset.x + beta * U, T + alpha * offset.y + beta * U};
}

// The triangle the point lies in: on C20's side of the diagonal C0-C24 or on C4's.
bool OnC20Side(CPt p, const CPt c[4]) {
  const CPt a{c[2].x - c[0].x, c[2].y - c[0].y};
  const CPt f{c[3].x - c[0].x, c[3].y - c[0].y};
  const CPt q{p.x - c[0].x, p.y - c[0].y};
  return (Cross(f, a) >= 0) == (Cross(q, a) >= 0);
}

CPt MapByCorners(CPt p, const CPt c[4]) { return MapByTriangle(p, c, OnC20Side(p, c)); }

// A panel in device terms: target (device units) to reading. Unevenly scaled, rotated, shifted,
// and narrower at the top than at the bottom (so its corners are no parallelogram); `mirrored`
// turns it over left to right.
CPt Keystoned(CPt t, bool mirrored) {
  const double pi = std::acos(-1.0);
  const double angle = 4 * pi / 180;
  double u = (t.x - 1024) / 1024, v = (t.y - 1024) / 1024;
  if (mirrored) u = -u;
  u *= 1 - 0.08 * v;  // the keystone
  const double ru = u * std::cos(angle) - v * std::sin(angle);
  const double rv = u * std::sin(angle) + v * std::cos(angle);
  return {1024 + 30 + ru * 0.83 * 1024, 1024 - 25 + rv * 1.12 * 1024};
}

TEST(CornerMapping, TakesTheTriangleOfThePointOnAPanelThatIsNoParallelogram) {
  for (bool mirrored : {false, true}) {
    const CPt c[4] = {Keystoned({102, 102}, mirrored), Keystoned({1945, 102}, mirrored),
                      Keystoned({1945, 1945}, mirrored), Keystoned({102, 1945}, mirrored)};
    LINZ_POINT corners[4];
    for (int i = 0; i < 4; ++i)
      corners[i] = {static_cast<SHORT>(std::lround(c[i].x)), static_cast<SHORT>(std::lround(c[i].y))};
    CPt rounded[4];
    for (int i = 0; i < 4; ++i) rounded[i] = {static_cast<double>(corners[i].x), static_cast<double>(corners[i].y)};
    int telling = 0;
    for (double tx = 150; tx < 1950; tx += 150) {
      for (double ty = 150; ty < 1950; ty += 150) {
        const CPt reading = Keystoned({tx, ty}, mirrored);
        LONG x = std::lround(reading.x), y = std::lround(reading.y);
        const CPt p{static_cast<double>(x), static_cast<double>(y)};
        const bool side = OnC20Side(p, rounded);
        const CPt right = MapByTriangle(p, rounded, side);
        const CPt wrong = MapByTriangle(p, rounded, !side);
        MapPointByCorners(&x, &y, corners, 0);
        EXPECT_NEAR(x, right.x, 2) << (mirrored ? "mirrored " : "") << "target " << tx << "," << ty;
        EXPECT_NEAR(y, right.y, 2) << (mirrored ? "mirrored " : "") << "target " << tx << "," << ty;
        if (std::hypot(right.x - wrong.x, right.y - wrong.y) > 10) ++telling;
      }
    }
    // Most points lie far enough from the diagonal for the other triangle to be far off.
    EXPECT_GT(telling, 60) << (mirrored ? "mirrored" : "upright");
    // The corners themselves land on their targets.
    const LONG targets[4][2] = {{102, 102}, {1945, 102}, {1945, 1945}, {102, 1945}};
    for (int i = 0; i < 4; ++i) {
      LONG x = corners[i].x, y = corners[i].y;
      MapPointByCorners(&x, &y, corners, 0);
      EXPECT_NEAR(x, targets[i][0], 1) << "corner " << i;
      EXPECT_NEAR(y, targets[i][1], 1) << "corner " << i;
    }
  }
}

// ---- Windows run by the simulated person ----

class PersonWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    m_controller = Controller("panel72");
    m_saved = m_controller->WithModel([](sim::CControllerModel& m) { return m.Eeprom(); });
    m_handle = OpenHidTouch(DescOf("panel72"));
    ASSERT_NE(m_handle, nullptr);
    m_touch = g_HidTouchList.Find(m_handle);
    ASSERT_TRUE(m_touch->ReadAndVerifyControllerNoUI());
    ASSERT_TRUE(m_touch->SetHidReportFormat(HID_RAW));
    m_controller->TakeWrites();
  }
  void TearDown() override {
    m_controller->WithModel([&](sim::CControllerModel& m) {
      m.ClearFaults();
      m.SetEeprom(m_saved);
      return 0;
    });
    m_touch->Close();
    m_touch = CHidTouchRef();
    g_HidTouchList.Remove(m_handle);
  }
  std::unique_ptr<sim::CSimulatedPerson> MakePerson(const sim::CPanelDistortion& panel) {
    auto controller = m_controller;
    return std::make_unique<sim::CSimulatedPerson>(
        [controller](uint16_t x, uint16_t y, bool down) { return controller->Touch(x, y, down); },
        [controller] { controller->Unplug(); }, panel, RECT{0, 0, kWidth, kHeight});
  }
  WORD Word(int i) {
    return m_controller->WithModel([i](sim::CControllerModel& m) { return m.Eeprom()[i]; });
  }
  // Runs the launched window with the person in front of it until its result arrives. The
  // person walks away once it has tapped `targets` targets (while the window closes it has
  // nothing more to do there); `watch` runs every few milliseconds on a thread of its own.
  void Run(sim::CSimulatedPerson& person, size_t targets, const CResult& result,
           const std::function<void()>& watch = nullptr) {
    std::atomic<bool> stop{false};
    person.Start();
    std::thread watcher([&] {
      bool present = true;
      while (!stop) {
        if (present && person.Taps().size() >= targets) {
          person.Stop();
          present = false;
        }
        if (watch) watch();
        Sleep(5);
      }
    });
    PumpUntilResult(result, 120000);
    stop = true;
    watcher.join();
    person.Stop();
  }

  static constexpr LONG kWidth = 640, kHeight = 480;
  static constexpr INT kDisplay[4] = {0, 0, kWidth, kHeight};
  std::shared_ptr<sim::CEmulatedController> m_controller;
  sim::CEepromWords m_saved{};
  HTOUCHDEV m_handle = nullptr;
  CHidTouchRef m_touch;
};

TEST_F(PersonWindow, NinePointTableIsThePanelsDeviationAtEachTarget) {
  sim::CPanelDistortion panel;
  panel.m_offsetX = 0.02;
  panel.m_offsetY = -0.015;
  panel.m_rotationDeg = 1.5;
  panel.m_scaleX = 0.96;
  panel.m_scaleY = 1.03;
  panel.m_bow = 0.02;
  panel.m_noise = 2;
  auto person = MakePerson(panel);
  CResult result;
  ASSERT_EQ(m_touch->Do9PtsLinearizationEx(kDisplay, nullptr, &result, OnResult), 1);
  Run(*person, 9, result);
  ASSERT_TRUE(result.arrived);
  ASSERT_EQ(result.record.nResult, TOUCHWND_DONE);
  EXPECT_EQ(result.written, 1u);
  const auto taps = person->Taps();
  ASSERT_EQ(taps.size(), 9u);

  // The readings at the targets the person touched (grid points 0, 2, 4, 10, ... 24), and the
  // corner mapping they give.
  CPt at[25] = {};
  bool measured[25] = {};
  for (int i = 0; i < 9; ++i) {
    at[g_NinePointOrder[i]] = {static_cast<double>(taps[i].x), static_cast<double>(taps[i].y)};
    measured[g_NinePointOrder[i]] = true;
  }
  const CPt corners[4] = {at[0], at[4], at[24], at[20]};
  // A touched point's pair is the mapped reading's distance from its target, within the noise
  // of an average of at least 35 readings.
  double devX[25] = {}, devY[25] = {}, largest = 0;
  for (int g : g_NinePointOrder) {
    const CPt mapped = MapByCorners(at[g], corners);
    devX[g] = mapped.x - g_LinzGrid[g % 5];
    devY[g] = mapped.y - g_LinzGrid[g / 5];
    largest = std::max({largest, std::abs(devX[g]), std::abs(devY[g])});
  }
  // The other sixteen are bilinear between the four touched points of their quarter of the
  // grid. (The panel's bow is no bilinear surface: between the touched points it differs from
  // the fill by up to about 15 units here, which only the 25-point procedure measures.)
  for (int g = 0; g < 25; ++g) {
    if (measured[g]) continue;
    const int col = g % 5, row = g / 5, qc = col < 2 ? 0 : 2, qr = row < 2 ? 0 : 2;
    const double lx = g_LinzGrid[col] - g_LinzGrid[qc], ly = g_LinzGrid[row] - g_LinzGrid[qr];
    const int c0 = 5 * qr + qc, c1 = c0 + 2, c2 = c0 + 10, c3 = c0 + 12;
    auto fill = [&](const double* d) {
      return d[c0] + (d[c1] - d[c0]) * lx / 922 + (d[c2] - d[c0]) * ly / 922 +
             (d[c3] + d[c0] - d[c1] - d[c2]) * lx * ly / (922.0 * 922.0);
    };
    devX[g] = fill(devX);
    devY[g] = fill(devY);
  }
  for (int g = 0; g < 25; ++g) {
    const WORD pair = Word(8 + g);
    const int tolerance = measured[g] ? 3 : 4;
    EXPECT_NEAR(static_cast<int8_t>(pair & 0xFF), devX[g], tolerance) << "grid point " << g;
    EXPECT_NEAR(static_cast<int8_t>(pair >> 8), devY[g], tolerance) << "grid point " << g;
  }
  // The bow is there to be corrected: the table is far from empty.
  EXPECT_GT(largest, 20);
  // With a table the measured corners go to words 33-40 (EEPROM order: grid 0, 4, 20, 24) and
  // words 0-7 hold the defaults.
  const int order[4] = {0, 4, 20, 24};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(Word(33 + 2 * i), at[order[i]].x, 3) << "corner " << i;
    EXPECT_NEAR(Word(34 + 2 * i), at[order[i]].y, 3) << "corner " << i;
  }
  const WORD defaults[8] = {102, 102, 1945, 102, 102, 1945, 1945, 1945};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Word(i), defaults[i]);
  const auto words = m_controller->WithModel([](sim::CControllerModel& m) { return m.Eeprom(); });
  EXPECT_EQ(words[63], sim::CalBlockChecksum(words.data()));
}

// The controller never acknowledges a word: the close sequence's write gives up after its ten
// cycles (word 0 twice per cycle, 20 tries of 2000 ms each time), and the window reports its
// points as done but the block as not written. Only word 0 reached the controller's block.
TEST_F(PersonWindow, ABlockWriteThatIsNeverAcknowledgedEndsNotWritten) {
  m_controller->WithModel([](sim::CControllerModel& m) {
    sim::CReplyFault fault;
    fault.m_bDrop = true;
    m.SetFault(fault, 'B');
    return 0;
  });
  sim::CPanelDistortion panel;
  panel.m_offsetX = 0.02;
  panel.m_noise = 1;
  auto person = MakePerson(panel);
  CResult result;
  ASSERT_EQ(m_touch->DoCalibrationEx(kDisplay, nullptr, &result, OnResult), 1);
  // Once the close sequence writes, the clock may run fast (not so fast that a loaded machine
  // misses a write's own 2000 ms time-out). The controller keeps only its latest writes: the
  // watcher collects them as they come.
  std::vector<std::vector<uint8_t>> writes;
  const double speed = platform::CClock::Speed();
  bool fast = false;
  Run(*person, 4, result, [&] {
    for (auto& w : m_controller->TakeWrites()) {
      if (!fast && w.size() > 2 && w[2] == 'B') {
        fast = true;
        platform::CClock::SetSpeed(50);
      }
      writes.push_back(std::move(w));
    }
  });
  platform::CClock::SetSpeed(speed);
  m_controller->WaitUntilQuiet(5000);  // the last write may still be on its way
  for (auto& w : m_controller->TakeWrites()) writes.push_back(std::move(w));

  ASSERT_TRUE(result.arrived);
  EXPECT_EQ(result.record.nResult, TOUCHWND_DONE);
  EXPECT_EQ(result.written, 0u);
  size_t wordWrites = 0;
  for (const auto& w : writes) {
    if (w[2] != 'B') continue;
    ++wordWrites;
    EXPECT_EQ(w[3], 0);
  }
  EXPECT_EQ(wordWrites, 400u);
  // Word 0 itself was stored each time (only its acknowledgement was lost); nothing after it.
  auto words = m_controller->WithModel([](sim::CControllerModel& m) { return m.Eeprom(); });
  EXPECT_NE(words[0], m_saved[0]);
  words[0] = m_saved[0];
  EXPECT_EQ(words, m_saved);
}

}  // namespace
