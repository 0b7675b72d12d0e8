// While a controller leaves an EEPROM write unanswered, the machine's clock runs 100 times faster:
// each such write costs its sender a 2 s time-out (a failing word many of them), and nothing else
// is waited for then. Any command the controller answers sets the clock back before the answer
// goes out, so an answered exchange does not have to keep pace with a fast clock. (The first
// command after a silent write still leaves at the fast clock; a sender that gives up on it early
// asks again, at the normal one.)
#pragma once

#include <memory>

#include "platform/base/Clock.h"
#include "sim/machine/EmulatedController.h"

namespace touchtest {

class CFastWhileWritesGoUnanswered {
 public:
  explicit CFastWhileWritesGoUnanswered(std::shared_ptr<sim::CEmulatedController> controller)
      : m_controller(std::move(controller)), m_speed(platform::CClock::Speed()) {
    const double speed = m_speed;
    m_controller->WithModel([speed](sim::CControllerModel& m) {
      m.SetAnswerObserver([speed](uint8_t command, bool answered) {
        if (answered)
          platform::CClock::SetSpeed(speed);
        else if (command == 'B')
          platform::CClock::SetSpeed(speed * kFast);
      });
    });
  }
  ~CFastWhileWritesGoUnanswered() {
    m_controller->WithModel([](sim::CControllerModel& m) { m.SetAnswerObserver(nullptr); });
    platform::CClock::SetSpeed(m_speed);
  }
  CFastWhileWritesGoUnanswered(const CFastWhileWritesGoUnanswered&) = delete;
  CFastWhileWritesGoUnanswered& operator=(const CFastWhileWritesGoUnanswered&) = delete;

 private:
  static constexpr double kFast = 100;
  std::shared_ptr<sim::CEmulatedController> m_controller;
  double m_speed;
};

}  // namespace touchtest
