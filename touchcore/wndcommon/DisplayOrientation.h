// The optional display library of the graphics chip (VTDisply.dll in the system directory) and
// the orientation it reports.
#pragma once

#include <windows.h>

namespace touchwnd {

// Non-zero with *pOrientation set (state 3 -> 2, 16 -> 3, 19 -> 1, else 0) when the library
// reports one; 0 when it, or one of its calls, is missing or its initialisation fails. The
// library is loaded only by its full path in the system directory and stays loaded.
int GetS3Orientation(INT* pOrientation);

}  // namespace touchwnd
