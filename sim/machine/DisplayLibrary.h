// The graphics chip's display library VTDisply.dll, a library module of the machine that lies in
// its system directory when the machine description installs it. It reports the primary display's
// rotation as the chip's orientation state: 0 normal, 19 at 90, 3 at 180 and 16 at 270 degrees.
#pragma once

#include <windows.h>

namespace sim {

constexpr char DISPLAY_LIBRARY_FILE[] = "VTDisply.dll";

void InstallDisplayLibrary();
void RemoveDisplayLibrary();

// The chip's state for a display rotation (0..3).
DWORD DisplayLibraryStateOf(DWORD dwOrientation);

}  // namespace sim
