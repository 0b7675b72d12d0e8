// The computation of the linearization windows: the 5 x 5 grid, the mapping of a measured point
// by the four measured corners and the 9-point and 25-point tables, at a controller resolution
// of 2048 << s units.
#pragma once

#include <windows.h>

#include "touchcore/wndcommon/LinzInfo.h"

// Grid of the linearization windows (device units, y upward).
extern const LONG g_LinzGrid[5];
extern const int g_NinePointOrder[9];

// Maps one measured point by the four measured corners (C0, C4, C24, C20) onto the 5 %..95 %
// positions of the range; in place. Degenerate corners map the point to (0, 0).
void MapPointByCorners(LONG* px, LONG* py, const LINZ_POINT corners[4], int s);
// Bilinear value at (lx, ly) of a 922-unit quadrant cell from its corner values c0..c3.
LONG InterpolateCell(LONG c0, LONG c1, LONG c2, LONG c3, LONG lx, LONG ly);
// The two computations, on measured arrays indexed by grid index (5 row + column).
void Linearize9Pts_Compute(LONG* px, LONG* py, LINZ_INFO* pBlock, int s = 0);
void Linearize25_Compute(LONG* px, LONG* py, LINZ_INFO* pBlock, int s = 0);
