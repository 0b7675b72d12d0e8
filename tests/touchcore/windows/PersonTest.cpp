// The simulated person at work: it finds the target on the touch window, taps it through the
// panel, and the corners the window writes are the panel's readings at the targets.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sim/person/Person.h"
#include "tests/touchcore/TouchMachine.h"
#include "tests/touchcore/windows/WindowRun.h"
#include "touchcore/TouchWnd.h"

using namespace touchtest;

namespace {

class Person : public ::testing::Test {
 protected:
  void SetUp() override {
    m_controller = Controller("panel72");
    m_handle = OpenHidTouch(DescOf("panel72"));
    ASSERT_NE(m_handle, nullptr);
    m_touch = g_HidTouchList.Find(m_handle);
    ASSERT_TRUE(m_touch->ReadAndVerifyControllerNoUI());
  }
  void TearDown() override {
    m_touch->Close();
    m_touch = CHidTouchRef();
    g_HidTouchList.Remove(m_handle);
  }
  // Runs a calibration window on a small display with the person in front of it.
  CResult Calibrate(sim::CSimulatedPerson& person, const std::function<void()>& whileRunning = nullptr) {
    EXPECT_TRUE(m_touch->SetHidReportFormat(HID_RAW));
    CResult result;
    EXPECT_EQ(m_touch->DoCalibrationEx(kDisplay, nullptr, &result, OnResult), 1);
    person.Start();
    PumpUntilResult(result, 60000, whileRunning);
    person.Stop();
    return result;
  }
  sim::CSimulatedPerson MakePerson(const sim::CPanelDistortion& panel) {
    auto controller = m_controller;
    return sim::CSimulatedPerson([controller](uint16_t x, uint16_t y, bool down) { return controller->Touch(x, y, down); },
                                [controller] { controller->Unplug(); }, panel, RECT{0, 0, 400, 300});
  }
  WORD Word(int i) {
    return m_controller->WithModel([i](sim::CControllerModel& m) { return m.Eeprom()[i]; });
  }

  static constexpr INT kDisplay[4] = {0, 0, 400, 300};
  std::shared_ptr<sim::CEmulatedController> m_controller;
  HTOUCHDEV m_handle = nullptr;
  CHidTouchRef m_touch;
};

TEST_F(Person, CalibratesADistortedPanelToItsReadingsAtTheTargets) {
  sim::CPanelDistortion panel;
  panel.m_offsetX = 0.03;
  panel.m_offsetY = -0.02;
  panel.m_rotationDeg = 1;
  panel.m_noise = 2;
  auto person = MakePerson(panel);
  CResult result = Calibrate(person);
  ASSERT_TRUE(result.arrived);
  EXPECT_EQ(result.record.nResult, TOUCHWND_DONE);
  EXPECT_EQ(result.written, 1u);
  const auto taps = person.Taps();
  ASSERT_EQ(taps.size(), 4u);
  // Corners in EEPROM order (lower left, lower right, upper left, upper right) = taps 0, 1, 3, 2,
  // within the noise of an average of at least 35 readings and a pixel of aim.
  const int order[4] = {0, 1, 3, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(Word(2 * i), taps[order[i]].x, 8) << "corner " << i;
    EXPECT_NEAR(Word(2 * i + 1), taps[order[i]].y, 8) << "corner " << i;
  }
  // The person aimed at the targets the window drew, 5 % and 95 % of the display (a target at
  // the edge is cut by it, so the person aims at what it sees of it).
  EXPECT_NEAR(taps[0].screen.x, 102 * 400 / 2047, 6);
  EXPECT_NEAR(taps[0].screen.y, 300 - 102 * 300 / 2047, 6);
}

TEST_F(Person, EscapeCancelsAndAPulledCableEndsInATimeOut) {
  {
    auto person = MakePerson({});
    person.Behave(sim::CSimulatedPerson::EBehaviour::Cancel);
    CResult result = Calibrate(person);
    EXPECT_EQ(result.record.nResult, TOUCHWND_CANCELLED);
    EXPECT_EQ(result.written, 0u);
  }
  {
    auto person = MakePerson({});
    person.Behave(sim::CSimulatedPerson::EBehaviour::Unplug, 2);
    std::unique_ptr<platform::CClockSpeedScope> fast;
    CResult result = Calibrate(person, [&] {
      // Once the cable is out nothing more happens: let the time-out come quickly.
      if (!fast && !m_controller->IsPlugged()) fast = std::make_unique<platform::CClockSpeedScope>(50);
    });
    EXPECT_EQ(person.Taps().size(), 2u);
    EXPECT_EQ(result.record.nResult, TOUCHWND_TIMEOUT);
    EXPECT_EQ(result.written, 0u);
  }
}

// A finger that rests on the window while it closes: the close writes the block and waits for the
// controller's replies, which the reader thread delivers. The window takes no touch reports once
// its close has begun, so the reader never waits on it and the write ends in bounded time, also
// with the machine's cores busy.
TEST_F(Person, AFingerRestingOnTheWindowThroughItsCloseDoesNotHoldUpTheWrite) {
  std::atomic<bool> busy{true};
  std::vector<std::thread> load;
  for (int i = 0; i < 2; ++i)
    load.emplace_back([&busy] {
      unsigned spin = 0;
      while (busy.load(std::memory_order_relaxed)) spin = spin * 31 + 7;
      (void)spin;
    });
  sim::CPanelDistortion panel;
  panel.m_noise = 1;
  auto person = MakePerson(panel);
  person.SetStubborn(true);  // holds up to 10 s and touches the unchanged target again
  const auto start = std::chrono::steady_clock::now();
  CResult result = Calibrate(person);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  busy = false;
  for (auto& t : load) t.join();
  ASSERT_TRUE(result.arrived) << "the close did not end within the test's minute";
  EXPECT_EQ(result.record.nResult, TOUCHWND_DONE);
  EXPECT_EQ(result.written, 1u);
  EXPECT_LT(seconds, 60.0);
  // The block the close wrote is the controller's, checksum and all.
  EXPECT_EQ(m_touch->ReadAndVerifyControllerNoUI(), 1);
}

// A person lifts a finger from a window that shows no change (here: its thread stops pumping,
// as a closing window's does) and does not press the unchanged target again: the window gets
// about 2 s of touches, not a stream.
TEST_F(Person, APersonLiftsFromAFrozenWindowAndWaitsForAChange) {
  auto controller = m_controller;
  std::atomic<int> downs{0};
  sim::CSimulatedPerson person(
      [&downs, controller](uint16_t x, uint16_t y, bool down) {
        if (down) ++downs;
        return controller->Touch(x, y, down);
      },
      [] {}, sim::CPanelDistortion{}, RECT{0, 0, 400, 300});
  EXPECT_TRUE(m_touch->SetHidReportFormat(HID_RAW));
  CResult result;
  ASSERT_EQ(m_touch->DoCalibrationEx(kDisplay, nullptr, &result, OnResult), 1);
  PumpUntilResult(result, 1000);  // the window starts and shows its first target
  ASSERT_FALSE(result.arrived);
  person.Start();
  std::this_thread::sleep_for(std::chrono::seconds(6));  // this thread, the window's, pumps nothing
  person.Stop();
  const int frozenDowns = downs.load();
  PostMessageA(FindWindowA("HidTouchCalibrate", nullptr), WM_CHAR, 27, 0);
  PumpUntilResult(result, 10000);
  EXPECT_EQ(result.record.nResult, TOUCHWND_CANCELLED);
  EXPECT_TRUE(person.Taps().empty());
  // One hold of about 2 s at 200 reports a second (a finger resting for all 6 s sends 1200).
  EXPECT_GT(frozenDowns, 0);
  EXPECT_LT(frozenDowns, 700);
}

}  // namespace
