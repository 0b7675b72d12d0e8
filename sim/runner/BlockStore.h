// A controller's calibration block as the system reads it through the touch device layer, and
// where the machine keeps it: what the main job and the calibrator's executable tell a person.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/machine/EmulatedController.h"
#include "touchcore/HidTouch.h"

namespace sim {

// The vendor collections of the touch controllers the device layer finds (every row of its
// controller table), each with its product string.
std::vector<std::pair<TOUCH_DEVICE_DESC, std::string>> FindTouchControllers();

// The emulated controller behind a vendor-collection path; null when none.
std::shared_ptr<CEmulatedController> ControllerAt(const std::string& path);

// The block a controller leaves the factory with: the default corners and no linearization table.
bool HoldsFactoryBlock(const WORD* words);

// Where the block `touch` read last lives: the controller's own EEPROM (the machine keeps it in a
// file of the state folder), or the driver's copy in the device's registry key.
std::string WhereStored(CHidTouch& touch, CEmulatedController& controller);

struct CCalibrationBlock {
  bool opened = false;
  bool verified = false;  // read and its checksum verified
  WORD words[EEPROM_CAL_WORDS] = {};
  std::string keptIn;     // WhereStored, when verified
};
// Opens the controller, reads its block (raw reports, checksum verified) and finds where it is
// kept.
CCalibrationBlock ReadCalibrationBlock(const TOUCH_DEVICE_DESC& desc, CEmulatedController& controller);

}  // namespace sim
