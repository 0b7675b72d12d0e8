// The emulated machine's state folder: where the registry, each controller's EEPROM and the
// named-object lock files live. Named by TOUCHSIM_STATE; by default
// $XDG_STATE_HOME/tirokatouch (or ~/.local/state/tirokatouch).
#pragma once

#include <filesystem>

namespace platform {

// The state folder, created on first use.
std::filesystem::path StateFolder();

}  // namespace platform
