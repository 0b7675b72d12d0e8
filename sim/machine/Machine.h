// The emulated machine of this process: booted once, on the first use of the platform, from the
// machine description (TOUCHSIM_MACHINE or the built-in one), with its state (the registry, each
// controller's EEPROM) in the state folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/hidclass/HidClass.h"
#include "sim/machine/EmulatedController.h"
#include "sim/machine/MachineDescription.h"

namespace sim {

class CEmulatedMachine {
 public:
  // The machine, booted if it was not yet.
  static CEmulatedMachine& Get();

  const CMachineDescription& Description() const { return m_description; }
  const std::vector<std::shared_ptr<CEmulatedController>>& Controllers() const { return m_controllers; }
  std::shared_ptr<CEmulatedController> FindController(const std::string& name) const;

  // Boots from a description; returns false with a message naming the problem, and with
  // `damagedStateFile` set when the problem is a state file of the folder (an EEPROM file).
  bool Boot(const CMachineDescription& description, std::string* error,
            std::filesystem::path* damagedStateFile = nullptr);
  // Pulls every controller's cable and waits for the drivers to let go (the end of the process).
  void PowerOff();
  // Whether some of the machine's state (the registry, an EEPROM) could not be saved since the
  // process started: each failure was reported when it happened, and the program should end
  // with a non-zero exit code.
  static bool StateNotSaved();

 private:
  void MapControllersToDisplays(const CMachineDescription& description);

  CMachineDescription m_description;
  std::vector<std::shared_ptr<CEmulatedController>> m_controllers;
  std::vector<std::shared_ptr<platform::hid::CHidDevice>> m_hidDevices;  // the foreign HID devices
};

// The boot routine the platform runs on first use: loads the description and boots, or reports
// the problem and ends the process with exit code 2.
void BootMachine();

}  // namespace sim
