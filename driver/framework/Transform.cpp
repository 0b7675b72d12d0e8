/*
 * Turns touch and pen coordinates into report coordinates with integer arithmetic. Finger points
 * enter through TransformControllerPoint or TransformHIDPoint, which reverse axes and bring the
 * values to 16-bit scale; outside raw mode TransformCalibratedPoint then calibrates, linearizes,
 * flips y, treats the edges and holds small movements. Pen points bypass that chain and get limit
 * checks and axis changes, plus scaling in TransformAcPen. The only memory between points is the
 * caller's CONST_TOUCH_STATE, so points sharing one must be passed in order.
 */
#include "driver/framework/Transform.h"

namespace {

constexpr LONGLONG kGridLow = 102;    // first calibration target / grid line, 11-bit units
constexpr LONGLONG kGridHigh = 1945;  // last one
constexpr LONGLONG kLongMin = -2147483647LL - 1;
constexpr LONGLONG kLongMax = 2147483647LL;

LONGLONG Clamp(LONGLONG v, LONGLONG lo, LONGLONG hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Results that leave the 32-bit range saturate instead of wrapping.
LONG ToLong(LONGLONG v) { return static_cast<LONG>(Clamp(v, kLongMin, kLongMax)); }

}  // namespace

VOID ReverseTransposePoint(ULONG devFlags, ULONG s, USHORT* x, USHORT* y) {
  const USHORT m = static_cast<USHORT>(2047u << s);
  if (devFlags & DEVF_REVERSE_X) *x = static_cast<USHORT>(m - *x);
  if (devFlags & DEVF_REVERSE_Y) *y = static_cast<USHORT>(m - *y);
  if (devFlags & DEVF_TRANSPOSE_XY) {
    // Both results are taken before either is stored, since each needs the other's old value. With
    // s = 0, (100, 200) becomes (1847, 1947).
    const USHORT nx = static_cast<USHORT>(m - *y);
    const USHORT ny = static_cast<USHORT>(m - *x);
    *x = nx;
    *y = ny;
  }
}

VOID ReverseTransposeHIDPoint(ULONG devFlags, USHORT* x, USHORT* y) {
  if (devFlags & DEVF_REVERSE_X) *x = static_cast<USHORT>(0xFFFF - *x);
  if (devFlags & DEVF_REVERSE_Y) *y = static_cast<USHORT>(0xFFFF - *y);
  if (devFlags & DEVF_TRANSPOSE_XY) {
    const USHORT t = *x;
    *x = *y;
    *y = t;
  }
}

BOOLEAN IsLinzTableEmpty(const DRV_LINZ_INFO& linz) {
  for (const auto& column : linz.Linz)
    for (const LINZ_ENTRY& e : column)
      if (e.dx != 0 || e.dy != 0) return FALSE;
  return TRUE;
}

VOID Calibrate4Point(const TRANSFORM_SETTINGS& settings, LONG X, LONG Y, ULONG s,
                     BOOLEAN bCal4Pt, CAL_WORK* work) {
  // Nine tenths of the 2048 << s scale, which is the distance between the outer targets: for s =
  // 0, 18432 / 10 = 1843 = 1945 - 102.
  const LONG d = static_cast<LONG>((9LL << (s + 11)) / 10);
  const CAL_CORNERS& c = bCal4Pt ? settings.m_CalInfo : settings.m_LinzInfo.Cal;
  work->x0 = c.lLLX;
  work->y0 = c.lLLY;
  work->ux = c.lURX - c.lLLX;
  work->uy = c.lURY - c.lLLY;
  // Which side of the LL-UR diagonal: the upper-left corner's or the lower-right one's.
  const LONGLONG a = LONGLONG{c.lULX - work->x0} * work->uy - LONGLONG{c.lULY - work->y0} * work->ux;
  const LONGLONG p = (LONGLONG{X} - work->x0) * work->uy - (LONGLONG{Y} - work->y0) * work->ux;
  // Equal signs of the two cross products put the point on the upper-left corner's side of the
  // diagonal. The chosen corner's target offset goes into (W1, W3) and that of the upper right
  // into (W2, W4).
  if ((a >= 0) == (p >= 0)) {
    work->vx = c.lULX - c.lLLX;
    work->vy = c.lULY - c.lLLY;
    work->W1 = 0;
    work->W3 = d;
  } else {
    work->vx = c.lLRX - c.lLLX;
    work->vy = c.lLRY - c.lLLY;
    work->W1 = d;
    work->W3 = 0;
  }
  work->W2 = d;
  work->W4 = d;
}

VOID MapCalibration(const TRANSFORM_SETTINGS& settings, LONG* X, LONG* Y, ULONG s,
                    BOOLEAN bCal4Pt) {
  // Target position of the lower-left corner in device units: 102 for s = 0, 204 for s = 1.
  const LONGLONG off = (1LL << (s + 9)) / 5;
  const LONG x = *X >> (5 - s);
  const LONG y = *Y >> (5 - s);
  CAL_WORK w{};
  Calibrate4Point(settings, x, y, s, bCal4Pt, &w);
  // The divisor k only keeps 32-bit products in range, but it also rounds the coefficients,
  // so it stays part of the result.
  const LONGLONG k = 1LL << (3 * s + 2);
  // The division truncates, so nearly collinear corners, with a cross product smaller than k (4
  // for s = 0), count as degenerate too.
  const LONGLONG det = (LONGLONG{w.vx} * w.uy - LONGLONG{w.ux} * w.vy) / k;
  if (det == 0) {
    *X = 0;
    *Y = 0;
    return;
  }
  const LONGLONG dx = LONGLONG{x} - w.x0;
  const LONGLONG dy = LONGLONG{y} - w.y0;
  const LONGLONG c1 = (LONGLONG{w.W2} * w.vx - LONGLONG{w.W1} * w.ux) / k;
  const LONGLONG c2 = (LONGLONG{w.W1} * w.uy - LONGLONG{w.W2} * w.vy) / k;
  // The affine solution sends the LL corner to (off, off), UR to off + (W2, W4) and the third
  // corner to off + (W1, W3). With s = 0, a touch at a measured LL of (150, 120) has dx = dy = 0
  // and comes out as (102, 102).
  const LONGLONG xc = (c2 * dx + c1 * dy) / det + off;
  const LONGLONG c3 = (LONGLONG{w.W4} * w.vx - LONGLONG{w.W3} * w.ux) / k;
  const LONGLONG c4 = (LONGLONG{w.W3} * w.uy - LONGLONG{w.W4} * w.vy) / k;
  const LONGLONG yc = (c4 * dx + c3 * dy) / det + off;
  *X = ToLong(xc * (1LL << (5 - s)));
  *Y = ToLong(yc * (1LL << (5 - s)));
}

VOID InterpolateLinzGrid(const DRV_LINZ_INFO& linz, SHORT fx, SHORT fy, ULONG row,
                         ULONG column, LONG* dx, LONG* dy) {
  // The cell's far corners are read at r + 1 and c + 1, so 3 is the last index that stays inside
  // the 5 x 5 table.
  const ULONG r = row > 3 ? 3 : row;
  const ULONG c = column > 3 ? 3 : column;
  const LINZ_ENTRY& a = linz.Linz[c][r];
  const LINZ_ENTRY& b = linz.Linz[c][r + 1];
  const LINZ_ENTRY& cc = linz.Linz[c + 1][r];
  const LINZ_ENTRY& e = linz.Linz[c + 1][r + 1];
  // Bilinear blend with fractions in 1024ths, each product truncated on its own. If only ve is
  // nonzero, say 8, then fx = fy = 512 gives 8 * 512 / 1024 = 4, then 4 * 512 / 1024 = 2.
  auto blend = [fx, fy](LONGLONG va, LONGLONG vb, LONGLONG vc, LONGLONG ve) {
    return ToLong(va + ((vb - va) * fy) / 1024 + ((((ve - vb - vc + va) * fy) / 1024) * fx) / 1024 +
                  ((vc - va) * fx) / 1024);
  };
  *dx = blend(a.dx, b.dx, cc.dx, e.dx);
  *dy = blend(a.dy, b.dy, cc.dy, e.dy);
}

namespace {

// Grid segment and fraction (1024ths of the segment) of one coordinate in 16-bit units.
VOID LocateInGrid(LONG v, ULONG* segment, SHORT* fraction) {
  // The widths put the grid lines at 102, 511, 1023, 1535 and 1945. For v = 32000, t starts at
  // 898, passes the first segment with 489 left, and yields segment 1 with fraction 978. Points
  // outside the grid stay in an outer segment with a fraction below 0 or above 1024, so the table
  // is extrapolated: v = 0 gives -255.
  static constexpr LONGLONG kWidths[3] = {409, 512, 512};
  LONGLONG t = LONGLONG{v} / 32 - kGridLow;
  ULONG i = 0;
  while (i < 3 && t > kWidths[i]) {
    t -= kWidths[i];
    ++i;
  }
  // The outer segments (409 and 410 wide) take 2.5 per unit, the inner ones (512) take 2.
  const LONGLONG f = (i == 1 || i == 2) ? 2 * t : 2 * t + t / 2;
  *segment = i;
  *fraction = static_cast<SHORT>(Clamp(f, -32768, 32767));
}

}  // namespace

VOID ApplyLinearization(const DRV_LINZ_INFO& linz, LONG* X, LONG* Y) {
  ULONG c = 0, r = 0;
  SHORT fx = 0, fy = 0;
  LocateInGrid(*X, &c, &fx);
  LocateInGrid(*Y, &r, &fy);
  LONG dx = 0, dy = 0;
  // X selects the column and Y the row, yet the call takes row before column while fx comes before
  // fy.
  InterpolateLinzGrid(linz, fx, fy, r, c, &dx, &dy);
  *X = ToLong(LONGLONG{*X} - LONGLONG{dx} * 32);
  *Y = ToLong(LONGLONG{*Y} - LONGLONG{dy} * 32);
}

VOID ApplyEdgeCompensation(const EdgeInfo& edge, LONG* X, LONG* Y) {
  // Works in whole 11-bit units, so the low five bits are lost even for points inside the grid:
  // 1000 becomes 31, then 992. Beyond a grid line only the overshoot is scaled: with lRight = 150,
  // 2000 becomes 1945 + 55 * 150 / 100 = 2027.
  LONGLONG xe = *X >> 5;
  LONGLONG ye = *Y >> 5;
  if (xe > kGridHigh)
    xe = kGridHigh + ((xe - kGridHigh) * edge.lRight) / 100;
  else if (xe < kGridLow)
    xe = kGridLow - ((kGridLow - xe) * edge.lLeft) / 100;
  if (ye > kGridHigh)
    ye = kGridHigh + ((ye - kGridHigh) * edge.lBottom) / 100;
  else if (ye < kGridLow)
    ye = kGridLow - ((kGridLow - ye) * edge.lTop) / 100;
  *X = static_cast<LONG>(Clamp(xe, 0, 2047) << 5);
  *Y = static_cast<LONG>(Clamp(ye, 0, 2047) << 5);
}

VOID ApplyEdgeStep(const EdgeInfo& edge, LONG* X, LONG* Y) {
  if ((edge.ulMode & 1) == 0) return;
  *X = static_cast<LONG>(Clamp(LONGLONG{*X} + edge.lOffsetX, 0, 0xFFFF));
  *Y = static_cast<LONG>(Clamp(LONGLONG{*Y} + edge.lOffsetY, 0, 0xFFFF));
  // Runs after the offsets, so the shifted position decides whether a point lies beyond a grid
  // line.
  ApplyEdgeCompensation(edge, X, Y);
}

VOID ApplyConstantTouch(ULONG constMode, ULONG constRange, UCHAR touchState,
                        CONST_TOUCH_STATE* state, LONG* X, LONG* Y) {
  const LONGLONG r = constRange;
  const LONGLONG lx = state->m_lConstLastX;
  const LONGLONG ly = state->m_lConstLastY;
  // Both axes must lie strictly inside the range: with 192 around 1000, 809 to 1191 is held. A
  // held point is stored again unchanged, so a slow drag cannot creep; it is released once it is
  // 192 away from the anchor. A range of 0 never holds.
  if ((constMode & 1) && (state->m_ucConstLastStatus & 1) && lx - r < *X && *X < lx + r &&
      ly - r < *Y && *Y < ly + r) {
    *X = state->m_lConstLastX;
    *Y = state->m_lConstLastY;
  }
  // Stored after the test, so the hold is decided by the status passed with the previous point.
  state->m_ucConstLastStatus = touchState;
  state->m_lConstLastX = *X;
  state->m_lConstLastY = *Y;
}

VOID TransformCalibratedPoint(const TRANSFORM_SETTINGS& settings, UCHAR touchState,
                              CONST_TOUCH_STATE* state, ULONG s, LONG* X, LONG* Y) {
  // An empty table means the 4-point corners; any entry switches to the table's own corners.
  MapCalibration(settings, X, Y, s, IsLinzTableEmpty(settings.m_LinzInfo));
  // The table is indexed by calibrated position with y still growing upward, so this has to stay
  // between the calibration and the flip below.
  ApplyLinearization(settings.m_LinzInfo, X, Y);
  // From here y grows downward, as in HID reports.
  *X = static_cast<LONG>(Clamp(*X, 0, 0xFFFF));
  *Y = static_cast<LONG>(Clamp(0xFFFFLL - *Y, 0, 0xFFFF));
  ApplyEdgeStep(settings.m_EdgeInfo, X, Y);
  ApplyConstantTouch(settings.m_ulConstMode, settings.m_ulConstRange, touchState, state, X, Y);
}

BOOLEAN TransformControllerPoint(const TRANSFORM_SETTINGS& settings, UCHAR touchState,
                                 CONST_TOUCH_STATE* state, ULONG s, USHORT x, USHORT y,
                                 LONG* X, LONG* Y) {
  // Keeps s in 0..3, so the shifts by 5 - s here and in MapCalibration are never negative.
  s &= 3;
  ReverseTransposePoint(settings.m_ulDevFlags, s, &x, &y);
  // Raw mode leaves before the hold step, so state still describes the last point that went
  // through the full chain.
  if (settings.m_OptionMode == HID_RAW) {
    *X = x;
    *Y = y;
    return FALSE;
  }
  *X = static_cast<USHORT>(x << (5 - s));
  *Y = static_cast<USHORT>(y << (5 - s));
  TransformCalibratedPoint(settings, touchState, state, s, X, Y);
  return TRUE;
}

BOOLEAN TransformHIDPoint(const TRANSFORM_SETTINGS& settings, UCHAR touchState,
                          CONST_TOUCH_STATE* state, UCHAR kind, USHORT x, USHORT y, LONG* X,
                          LONG* Y) {
  // Brings narrower kinds to 16-bit scale: a shift of 4 takes 4095 to 65520, and a shift of 2
  // takes 16383 to 65532. Kinds not listed pass unshifted.
  ULONG shift = 0;
  switch (kind) {
    case 1: case 2: case 6: shift = 4; break;
    case 4: shift = 1; break;
    case 0x17: case 0x18: shift = 2; break;
    default: break;
  }
  x = static_cast<USHORT>(x << shift);
  y = static_cast<USHORT>(y << shift);
  ReverseTransposeHIDPoint(settings.m_ulDevFlags, &x, &y);
  y = static_cast<USHORT>(0xFFFF - y);  // the calibration block's y grows upward
  *X = x;
  *Y = y;
  if (settings.m_OptionMode == HID_RAW) return FALSE;
  // The shift argument is 0 because the value is already at 16-bit scale, so it is compared with
  // the corners in 11-bit units.
  TransformCalibratedPoint(settings, touchState, state, 0, X, Y);
  return TRUE;
}

BOOLEAN PenPointsAdmitted(const PEN_SETTINGS& pen) {
  return pen.m_HybridModeFlag == HYBRID_MODE_WITH_ACPEN;
}

namespace {

LONG PenTilt(UCHAR raw) {
  // Bit 7 of the raw byte is ignored. 0x3F gives 6300, 0x7F gives -100 and 0x40 gives -6400.
  UCHAR v = raw & 0x7F;
  if (v & 0x40) v |= 0x80;  // sign-extend the 7-bit value
  return LONG{static_cast<signed char>(v)} * 100;
}

// Reversed and transposed pen coordinates stay inside 0..max - 1.
LONG PenClamp(LONGLONG v, USHORT max) { return static_cast<LONG>(Clamp(v, 0, max > 0 ? max - 1 : 0)); }

}  // namespace

BOOLEAN TransformAcPen(const PEN_SETTINGS& pen, ULONG s, const ACPEN_POINT& point,
                       ACPEN_RESULT* result) {
  const LONGLONG max = 2048LL << (s & 3);
  if (point.x > max || point.y > max) return FALSE;
  // The signed comparison makes a level count of 0 reject every point instead of wrapping to a
  // huge limit.
  if (LONGLONG{point.z} > LONGLONG{pen.m_PenPressureLevels} - 1) return FALSE;
  if (point.PenID > pen.m_MaxPenCount) return FALSE;
  LONGLONG x = point.x;
  LONGLONG y = point.y;
  // Multiplying before dividing keeps the precision: with s = 0 and a maximum of 4096, 1000 * 4096
  // / 2048 = 2000.
  if (pen.m_PenMaxX != max) x = x * pen.m_PenMaxX / max;
  if (pen.m_PenMaxY != max) y = y * pen.m_PenMaxY / max;
  // A coordinate equal to the maximum would reverse to -1, which PenClamp raises to 0; with 4096,
  // 0 becomes 4095.
  if (pen.m_ulDevFlags & DEVF_REVERSE_X) x = PenClamp(LONGLONG{pen.m_PenMaxX} - x - 1, pen.m_PenMaxX);
  if (pen.m_ulDevFlags & DEVF_REVERSE_Y) y = PenClamp(LONGLONG{pen.m_PenMaxY} - y - 1, pen.m_PenMaxY);
  if (pen.m_ulDevFlags & DEVF_TRANSPOSE_XY) {
    // Both from the y maximum, each kept within its own axis.
    const LONGLONG nx = PenClamp(LONGLONG{pen.m_PenMaxY} - y - 1, pen.m_PenMaxX);
    const LONGLONG ny = PenClamp(LONGLONG{pen.m_PenMaxY} - x - 1, pen.m_PenMaxY);
    x = nx;
    y = ny;
  }
  result->x = static_cast<LONG>(x);
  result->y = static_cast<LONG>(y);
  result->TiltX = PenTilt(point.TiltX);
  result->TiltY = PenTilt(point.TiltY);
  return TRUE;
}

BOOLEAN TransformHIDPen(const PEN_SETTINGS& pen, UCHAR kind, USHORT* x, USHORT* y, USHORT z) {
  const USHORT max = kind == HID_POINT_KIND_ACPEN_14BIT ? 0x3FFF : 0x0FFF;
  // Checked before any reversal, so max - *x below cannot wrap, and a rejected point leaves *x and
  // *y untouched.
  if (*x > max || *y > max) return FALSE;
  if (LONG{z} > LONG{pen.m_PenPressureLevels} - 1) return FALSE;
  if (pen.m_ulDevFlags & DEVF_REVERSE_X) *x = static_cast<USHORT>(max - *x);
  if (pen.m_ulDevFlags & DEVF_REVERSE_Y) *y = static_cast<USHORT>(max - *y);
  if (pen.m_ulDevFlags & DEVF_TRANSPOSE_XY) {
    const USHORT t = *x;
    *x = *y;
    *y = t;
  }
  return TRUE;
}

BOOLEAN CheckHIDPenUnit(const PEN_SETTINGS& pen, ULONG penCount, const UCHAR* penIds) {
  // Testing the count first limits the loop to m_MaxPenCount reads; penIds must hold penCount
  // entries. A count of 0 is accepted without reading penIds.
  if (penCount > pen.m_MaxPenCount) return FALSE;
  for (ULONG i = 0; i < penCount; ++i)
    if (penIds[i] > pen.m_MaxPenCount) return FALSE;
  return TRUE;
}
