// The kernel side of the latency benchmark: one emulated controller on the USB bus, started by
// the driver under the HID class. Kept apart from the user-mode side (the kernel's and Win32's
// headers do not mix).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace latency {

// Plugs the controller in; returns its bus device object (for the HID class's look-up), or null
// with `error`.
void* StartRig(std::string* error);
// The controller sends one touch point (one interrupt transfer).
bool SendTouch(uint16_t x, uint16_t y, bool touching);

// The floor of the touch path: the same two thread hand-overs with no work between them. The
// caller's thread wakes a system thread by an event (as the interrupt read's completion wakes
// the receive thread), which wakes another by a semaphore (as the receive FIFO wakes the
// read-report thread); each sample is the microseconds from the first signal until the second
// thread runs. Through the kernel stand-in's dispatcher.
bool DispatcherHandOvers(int iterations, std::vector<double>* samples);

}  // namespace latency
