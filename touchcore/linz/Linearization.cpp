/*
 * Turns the measured touch points of a 9- or 25-point linearization into a 5 by 5 table of small
 * deviations. The px and py arrays are input and workspace at once: they need 25 entries, and each
 * measurement must stand at its grid index, also with nine points. The raw points are mapped
 * through the four corners onto the ideal grid, replaced by their distance from the target, and
 * finally clamped into the block. The 9-point path interpolates the other sixteen entries before
 * storing.
 */
#include "touchcore/linz/Linearization.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

const LONG g_LinzGrid[5] = {102, 512, 1024, 1535, 1945};
const int g_NinePointOrder[9] = {0, 2, 4, 10, 12, 14, 20, 22, 24};

// With nine points, index 3 gives grid point 10, the start of the middle row. An index outside the
// range is clamped to the first or last point.
int LinzGridIndex(int pointIndex, BOOL bNine) {
  const int i = std::clamp(pointIndex, 0, LinzTargetCount(bNine) - 1);
  return bNine ? g_NinePointOrder[i] : i;
}

LINZ_TARGET LinzGridTarget(int g) {
  const int column = g % 5, row = g / 5;
  return {g_LinzGrid[column], g_LinzGrid[row], column == 0 ? 1 : 0, row == 4 ? 0 : 1};
}

namespace {

// The 9-point fill: each quadrant's corner grid points (lower left, lower right, upper left,
// upper right) and the grid points it fills at their offsets from its lower left corner.
struct CFill {
  int g;
  LONG lx, ly;
};
struct CQuadrant {
  int c[4];
  CFill fills[5];
  int count;
};
// Points on an edge shared by two quadrants are listed in just one of them, so the sixteen fills
// do not overlap. The corners are all measured points, so no fill depends on another.
const CQuadrant kQuadrants[4] = {
    {{0, 2, 10, 12}, {{1, 410, 0}, {5, 0, 410}, {6, 410, 410}, {7, 922, 410}, {11, 410, 922}}, 5},
    {{2, 4, 12, 14}, {{3, 511, 0}, {8, 511, 411}, {9, 921, 411}, {13, 511, 921}}, 4},
    {{10, 12, 20, 22}, {{15, 0, 511}, {16, 411, 511}, {17, 922, 511}, {21, 411, 921}}, 4},
    {{12, 14, 22, 24}, {{18, 511, 511}, {19, 922, 511}, {23, 511, 921}}, 3},
};

int64_t Cross(int64_t ux, int64_t uy, int64_t wx, int64_t wy) { return ux * wy - uy * wx; }

LONG Clamp32(int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Keeps C0, C4, C24, C20 (raw, signed 16-bit), maps the measured points, and turns them into
// clamped deviations from their grid targets.
void Deviations(LONG* px, LONG* py, LINZ_INFO* pBlock, int s, const int* points, int count) {
  // The corners are copied first because the mapping loop overwrites px and py, corner entries
  // included, while later points still need the raw values.
  LINZ_POINT corners[4];
  const int cornerGrid[4] = {0, 4, 24, 20};
  for (int i = 0; i < 4; ++i) {
    corners[i].x = static_cast<SHORT>(px[cornerGrid[i]]);
    corners[i].y = static_cast<SHORT>(py[cornerGrid[i]]);
  }
  for (int i = 0; i < count; ++i) MapPointByCorners(&px[points[i]], &py[points[i]], corners, s);
  for (int i = 0; i < 4; ++i) pBlock->Cal[i] = corners[i];
  for (int i = 0; i < count; ++i) {
    const int g = points[i];
    const int64_t tx = static_cast<int64_t>(g_LinzGrid[g % 5]) << s;
    const int64_t ty = static_cast<int64_t>(g_LinzGrid[g / 5]) << s;
    // The shift returns to grid units and rounds down: with s = 2, a difference of 10 becomes 2
    // and -10 becomes -3.
    px[g] = Clamp32((px[g] - tx) >> s);
    py[g] = Clamp32((py[g] - ty) >> s);
  }
}

void StoreTable(const LONG* px, const LONG* py, LINZ_INFO* pBlock) {
  for (int g = 0; g < 25; ++g) {
    // The table is indexed by column first, whereas g counts along the rows.
    pBlock->Linz[g % 5][g / 5].dx = static_cast<SHORT>(std::clamp<LONG>(px[g], -127, 127));
    pBlock->Linz[g % 5][g / 5].dy = static_cast<SHORT>(std::clamp<LONG>(py[g], -127, 127));
  }
}

}  // namespace

void MapPointByCorners(LONG* px, LONG* py, const LINZ_POINT corners[4], int s) {
  const int64_t R = int64_t{1} << (s + 11);
  // The corners land at 5 and 95 percent of the range R. With s = 0, U is 1843 and T is 102, so C0
  // maps to 102 and C24 to 1945, the ends of g_LinzGrid.
  const int64_t U = R * 9 / 10;
  const int64_t T = R / 20;
  const int64_t K = int64_t{1} << (3 * s + 2);
  const LINZ_POINT &c0 = corners[0], &c4 = corners[1], &c24 = corners[2], &c20 = corners[3];
  const int64_t ax = c24.x - c0.x, ay = c24.y - c0.y;
  const int64_t ex = c4.x - c0.x, ey = c4.y - c0.y;
  const int64_t fx = c20.x - c0.x, fy = c20.y - c0.y;
  const int64_t qx = int64_t{*px} - c0.x, qy = int64_t{*py} - c0.y;
  const bool fSide = Cross(fx, fy, ax, ay) >= 0;
  const bool pSide = Cross(qx, qy, ax, ay) >= 0;
  // The point lies in the triangle of C20 when it is on the same side of the diagonal as C20.
  int64_t vx, vy, tx, ty;
  if (fSide == pSide) {
    vx = fx, vy = fy, tx = 0, ty = U;
  } else {
    vx = ex, vy = ey, tx = U, ty = 0;
  }
  // K divides D and the coefficients below alike, so it cancels out while keeping the products
  // smaller. D becomes 0 when the triangle's corners lie on a line or nearly so, and the point is
  // then set to 0, 0.
  const int64_t D = Cross(vx, vy, ax, ay) / K;
  if (D == 0) {
    *px = 0;
    *py = 0;
    return;
  }
  // Solves for the linear map that takes the diagonal to (U, U) and the chosen edge v to (tx, ty),
  // applies it to q, and adds the margin T.
  const int64_t nx = ((ay * tx - vy * U) / K * qx + (vx * U - ax * tx) / K * qy) / D + T;
  const int64_t ny = ((ay * ty - vy * U) / K * qx + (vx * U - ax * ty) / K * qy) / D + T;
  *px = Clamp32(nx);
  *py = Clamp32(ny);
}

LONG InterpolateCell(LONG c0, LONG c1, LONG c2, LONG c3, LONG lx, LONG ly) {
  // Bilinear over a cell 922 units a side; 850084 is 922 squared. With 0 on the left corners, 10
  // on the right ones and lx = 410, the result is 4.44, truncated to 4.
  const double value = c0 + static_cast<double>((int64_t{c1} - c0) * lx) / 922 +
                       static_cast<double>((int64_t{c2} - c0) * ly) / 922 +
                       static_cast<double>((int64_t{c3} + c0 - c1 - c2) * ly * lx) / 850084;
  return Clamp32(static_cast<int64_t>(std::trunc(value)));
}

void Linearize9Pts_Compute(LONG* px, LONG* py, LINZ_INFO* pBlock, int s) {
  Deviations(px, py, pBlock, s, g_NinePointOrder, 9);
  for (const CQuadrant& q : kQuadrants) {
    for (int i = 0; i < q.count; ++i) {
      const CFill& f = q.fills[i];
      px[f.g] = InterpolateCell(px[q.c[0]], px[q.c[1]], px[q.c[2]], px[q.c[3]], f.lx, f.ly);
      py[f.g] = InterpolateCell(py[q.c[0]], py[q.c[1]], py[q.c[2]], py[q.c[3]], f.lx, f.ly);
    }
  }
  StoreTable(px, py, pBlock);
}

void Linearize25_Compute(LONG* px, LONG* py, LINZ_INFO* pBlock, int s) {
  int all[25];
  for (int g = 0; g < 25; ++g) all[g] = g;
  Deviations(px, py, pBlock, s, all, 25);
  StoreTable(px, py, pBlock);
}

void Linearize_Compute(LONG* px, LONG* py, LINZ_INFO* pBlock, BOOL bNinePoints, int s) {
  if (bNinePoints) {
    Linearize9Pts_Compute(px, py, pBlock, s);
  } else {
    Linearize25_Compute(px, py, pBlock, s);
  }
}
