// The simulated person at work: it finds the target on the touch window, taps it through the
// panel, and the corners the window writes are the panel's readings at the targets.
#include <thread>

#include "sim/person/Person.h"
#include "tests/touchcore/TouchMachine.h"
#include "tests/touchcore/windows/WindowRun.h"
#include "touchcore/TouchWnd.h"

using namespace touchtest;

namespace {

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CTouchMachineEnvironment);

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

}  // namespace
