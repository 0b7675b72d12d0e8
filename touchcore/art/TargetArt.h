// The target artwork every touch window draws (the device layer's and the utility's): five
// target sizes, 27 frames each, registered as the module's bitmap resources.
#pragma once

#include <windows.h>

constexpr int TARGET_SIZES = 5;
constexpr int TARGET_FRAMES = 27;
extern const int g_TargetSizes[TARGET_SIZES];  // 120, 102, 76, 60, 48
// Resource id of frame `frame` (0, 1 idle; 2 + k progress k) of size index `sizeIndex`.
inline int TargetBitmapId(int sizeIndex, int frame) { return 200 + sizeIndex * 32 + frame; }
// Registers the target artwork with the module's resources (once).
void RegisterTargetBitmaps(HINSTANCE hModule);
