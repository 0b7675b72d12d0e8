// The calibration and linearization record the touch windows fill (116 bytes); all values 16-bit.
#pragma once

#include <windows.h>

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
