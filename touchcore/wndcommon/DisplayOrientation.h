// The display orientation that the graphics chip's optional display library (VTDisply.dll)
// reports.
#pragma once

#include <windows.h>

namespace touchwnd {

// Non-zero with *pOrientation set (state 3 -> 2, 16 -> 3, 19 -> 1, else 0) when the library
// reports one; 0 when it, or one of its calls, is missing or its initialisation fails. The
// library stays loaded.
int GetS3Orientation(INT* pOrientation);

}  // namespace touchwnd
