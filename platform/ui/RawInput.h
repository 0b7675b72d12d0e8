// The feed of raw input: the HID class hands every input report of every top-level collection
// here; processes that registered for the collection's usage get it as WM_INPUT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win32/wintypes.h"

namespace platform::ui {

void DeliverRawInput(USHORT usagePage, USHORT usage, const std::string& devicePath, const uint8_t* report,
                     size_t length);

// Raw-input records kept for GetRawInputData (the oldest go first past this).
constexpr size_t kRawInputRecordLimit = 4096;

}  // namespace platform::ui
