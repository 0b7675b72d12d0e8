// The optional display library of the graphics chip (VTDisply.dll in the system directory) and
// the orientation it reports.
#pragma once

#include <windows.h>

// The orientation the display library reports (state 3 -> 2, 16 -> 3, 19 -> 1, else 0);
// non-zero with *pOrientation set when it reports one, 0 when it is missing or fails. The library
// is loaded only by its full path in the system directory and stays loaded.
int GetS3Orientation(INT* pOrientation);
