// The kernel side of the serial path benchmark: what the serial touch driver itself costs, apart
// from the line's emulation and the rest of the machine. Kept apart from the user-mode side (the
// kernel's and Win32's headers do not mix).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace serialrig {

// CPU microseconds used so far by the worker threads (receive, read-report, transmit) of the
// serial touch device on `portName`; false when the port has no such device.
bool DriverThreadsCpuUs(const std::string& portName, uint64_t* us);

// The driver's framing and report path alone, on the caller's thread: `points` 5-byte point
// packets fed in the 64-byte reads the receive thread makes, each report taken out of the
// receive FIFO as the read-report thread takes it. Thread CPU nanoseconds per point.
double FramingNsPerPoint(size_t points);

}  // namespace serialrig
