// The default machine as the utility's tests see it: its controllers and the utility's
// controller object on their vendor collections.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/machine/EmulatedController.h"
#include "sim/machine/Machine.h"
#include "utility/HidTouch.h"

namespace utiltest {

inline std::shared_ptr<sim::CEmulatedController> Controller(const std::string& name) {
  auto controller = sim::CEmulatedMachine::Get().FindController(name);
  if (controller) controller->WaitUntilQuiet();
  return controller;
}

inline WORD EepromWord(const std::shared_ptr<sim::CEmulatedController>& controller, int i) {
  return controller->WithModel([i](sim::CControllerModel& m) { return m.Eeprom()[i]; });
}

// The utility's controller object of a machine controller, as the General page makes it.
inline std::unique_ptr<CHidTouch> TouchOf(const std::string& name) {
  auto controller = Controller(name);
  if (!controller) return nullptr;
  return std::make_unique<CHidTouch>(controller->VendorCollectionPath().c_str(), name.c_str());
}

}  // namespace utiltest
