// The kernel side of the latency benchmark: one emulated controller on the USB bus, started by
// the driver under the HID class. Kept apart from the user-mode side (the kernel's and Win32's
// headers do not mix).
#pragma once

#include <cstdint>
#include <string>

namespace latency {

// Plugs the controller in; returns its bus device object (for the HID class's look-up), or null
// with `error`.
void* StartRig(std::string* error);
// The controller sends one touch point (one interrupt transfer).
bool SendTouch(uint16_t x, uint16_t y, bool touching);

}  // namespace latency
