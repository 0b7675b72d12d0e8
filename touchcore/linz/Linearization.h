// The linearization record the touch windows fill and the arithmetic of the 9-point and 25-point
// linearization, shared by the device layer's and the utility's windows: the grid, the mapping of
// a measured point by the four measured corners, the bilinear fill of the 9-point quadrants and
// the table of clamped deviations. The device layer computes at resolution shift 0; the utility
// at the controller's shift, with the table in 2048 units whatever the shift.
#pragma once

#include <windows.h>

// All values 16-bit.
struct LINZ_POINT {
  SHORT x;
  SHORT y;
};
struct LINZ_PAIR {
  SHORT dx;
  SHORT dy;
};
struct LINZ_INFO {
  LINZ_POINT Cal[4];     // lower left, lower right, upper right, upper left
  LINZ_PAIR Linz[5][5];  // [grid column 0 left..4 right][grid row 0 bottom..4 top]
};
static_assert(sizeof(LINZ_INFO) == 116, "LINZ_INFO is 116 bytes");

// Grid of the linearization windows (device units at shift 0, y upward).
extern const LONG g_LinzGrid[5];
extern const int g_NinePointOrder[9];

// A linearization window's targets: 9 (the grid points of g_NinePointOrder) or all 25.
inline int LinzTargetCount(BOOL bNine) { return bNine ? 9 : 25; }
// Grid index (5 row + column) of target `pointIndex`; an index out of range takes the nearest.
int LinzGridIndex(int pointIndex, BOOL bNine);
// Where grid point g stands (2048 units, y upward) and the corner its countdown box takes.
struct LINZ_TARGET {
  LONG x, y;
  int boxRight, boxAbove;
};
LINZ_TARGET LinzGridTarget(int g);

// Maps one measured point by the four measured corners (C0, C4, C24, C20) onto the 5 %..95 %
// positions of the range 2048 << s; in place. Degenerate corners map the point to (0, 0).
void MapPointByCorners(LONG* px, LONG* py, const LINZ_POINT corners[4], int s);
// Bilinear value at (lx, ly) of a 922-unit quadrant cell from its corner values c0..c3.
LONG InterpolateCell(LONG c0, LONG c1, LONG c2, LONG c3, LONG lx, LONG ly);
// The two computations, on measured arrays indexed by grid index (5 row + column), read at
// resolution shift s: the block gets the raw corner readings and the table of deviations.
void Linearize9Pts_Compute(LONG* px, LONG* py, LINZ_INFO* pBlock, int s = 0);
void Linearize25_Compute(LONG* px, LONG* py, LINZ_INFO* pBlock, int s = 0);
// The computation of the run that was made: 9 points or 25.
void Linearize_Compute(LONG* px, LONG* py, LINZ_INFO* pBlock, BOOL bNinePoints, int s = 0);
