// The touch path's coordinate transform. Expected values are worked out by hand from the
// formulas (truncating divisions), not taken from the code.
#include <gtest/gtest.h>

#include "driver/framework/Transform.h"

namespace {

// Corners at the calibration targets themselves: calibration is the identity at s = 0.
constexpr CAL_CORNERS kTargetCorners = {102, 102, 1945, 102, 1945, 1945, 102, 1945};

TRANSFORM_SETTINGS DefaultSettings() {
  TRANSFORM_SETTINGS s;
  s.m_CalInfo = kTargetCorners;
  s.m_LinzInfo.Cal = kTargetCorners;
  return s;
}

struct XY {
  LONG x, y;
};

XY Map(const TRANSFORM_SETTINGS& s, LONG x, LONG y, ULONG shift) {
  MapCalibration(s, &x, &y, shift, TRUE);
  return {x, y};
}

TEST(TransformChain, ControllerPointWithTargetCornersAndEmptyTable) {
  TRANSFORM_SETTINGS s = DefaultSettings();
  CONST_TOUCH_STATE state;
  LONG X = 0, Y = 0;
  // Edge step off: 1023 * 32 = 32736 and 0xFFFF - 32736 = 32799.
  s.m_EdgeInfo.ulMode = 0;
  EXPECT_TRUE(TransformControllerPoint(s, 1, &state, 0, 1023, 1023, &X, &Y));
  EXPECT_EQ(X, 32736);
  EXPECT_EQ(Y, 32799);
  // With the default edge step every output is a multiple of 32: 32799 >> 5 = 1024.
  s.m_EdgeInfo = kDefaultEdgeInfo;
  state = {};
  EXPECT_TRUE(TransformControllerPoint(s, 1, &state, 0, 1023, 1023, &X, &Y));
  EXPECT_EQ(X, 32736);
  EXPECT_EQ(Y, 32768);
  EXPECT_EQ(state.m_lConstLastX, 32736);
  EXPECT_EQ(state.m_lConstLastY, 32768);
  EXPECT_EQ(state.m_ucConstLastStatus, 1);
}

TEST(TransformChain, RawModeStopsAfterReversal) {
  TRANSFORM_SETTINGS s = DefaultSettings();
  s.m_OptionMode = HID_RAW;
  s.m_ulDevFlags = DEVF_REVERSE_X;
  CONST_TOUCH_STATE state;
  LONG X = 0, Y = 0;
  EXPECT_FALSE(TransformControllerPoint(s, 1, &state, 0, 100, 200, &X, &Y));
  EXPECT_EQ(X, 1947);
  EXPECT_EQ(Y, 200);
  EXPECT_EQ(state.m_ucConstLastStatus, 0);  // the hold is not touched in raw mode
}

TEST(TransformChain, NonEmptyTableSwitchesToTheTableCorners) {
  TRANSFORM_SETTINGS s = DefaultSettings();
  s.m_CalInfo = {};                   // degenerate 4-point corners
  s.m_LinzInfo.Linz[4][4].dx = 1;     // far from the point: its error there is 0
  CONST_TOUCH_STATE state;
  LONG X = 0, Y = 0;
  TransformControllerPoint(s, 0, &state, 0, 1023, 1023, &X, &Y);
  EXPECT_EQ(X, 32736);
  EXPECT_EQ(Y, 32768);
  // Empty table: the degenerate corners give (0, 0), which after inversion and the edge step
  // is x 0 (102 - 102) and y 2047 (1945 + 102) << 5.
  s.m_LinzInfo.Linz[4][4].dx = 0;
  s.m_LinzInfo.Cal = {};
  s.m_CalInfo = kTargetCorners;
  TransformControllerPoint(s, 0, &state, 0, 1023, 1023, &X, &Y);
  EXPECT_EQ(X, 32736);
  s.m_CalInfo = {};
  TransformControllerPoint(s, 0, &state, 0, 1023, 1023, &X, &Y);
  EXPECT_EQ(X, 0);
  EXPECT_EQ(Y, 65504);
  s.m_EdgeInfo.ulMode = 0;
  TransformControllerPoint(s, 0, &state, 0, 1023, 1023, &X, &Y);
  EXPECT_EQ(X, 0);
  EXPECT_EQ(Y, 0xFFFF);
}

TEST(TransformChain, HIDPointScalingReversalAndInversion) {
  struct Case {
    UCHAR kind;
    ULONG flags;
    USHORT x, y;
    LONG X, Y;  // raw-mode output: scaled, reversed, y inverted
  } cases[] = {
      {1, 0, 0x0100, 0x0200, 0x1000, 0xDFFF},
      {6, 0, 0x1001, 0x0001, 0x0010, 0xFFEF},  // << 4 truncates to 16 bits
      {4, 0, 0x0100, 0x0200, 0x0200, 0xFBFF},
      {0x17, 0, 0x0100, 0x0200, 0x0400, 0xF7FF},
      {0x18, DEVF_REVERSE_X, 0x0100, 0x0200, 0xFBFF, 0xF7FF},
      {1, DEVF_REVERSE_Y, 0x0100, 0x0200, 0x1000, 0x2000},
      {1, DEVF_TRANSPOSE_XY, 0x0100, 0x0200, 0x2000, 0xEFFF},  // plain swap, no mirroring
  };
  for (const Case& c : cases) {
    TRANSFORM_SETTINGS s = DefaultSettings();
    s.m_OptionMode = HID_RAW;
    s.m_ulDevFlags = c.flags;
    CONST_TOUCH_STATE state;
    LONG X = 0, Y = 0;
    EXPECT_FALSE(TransformHIDPoint(s, 0, &state, c.kind, c.x, c.y, &X, &Y));
    EXPECT_EQ(X, c.X) << "kind " << int(c.kind) << " flags " << c.flags;
    EXPECT_EQ(Y, c.Y) << "kind " << int(c.kind) << " flags " << c.flags;
  }
}

TEST(TransformChain, HIDPointIsCalibratedAtElevenBits) {
  TRANSFORM_SETTINGS s = DefaultSettings();
  CONST_TOUCH_STATE state;
  LONG X = 0, Y = 0;
  // 8184 << 2 = 32736; 8199 << 2 = 32796, inverted 32739, >> 5 = 1023.
  EXPECT_TRUE(TransformHIDPoint(s, 0, &state, 0x17, 8184, 8199, &X, &Y));
  EXPECT_EQ(X, 32736);
  EXPECT_EQ(Y, 32768);
}

TEST(TransformReversal, ControllerFormatIn16BitArithmetic) {
  struct Case {
    ULONG flags, s;
    USHORT x, y, ex, ey;
  } cases[] = {
      {0, 0, 100, 200, 100, 200},
      {DEVF_REVERSE_X, 0, 100, 200, 1947, 200},
      {DEVF_REVERSE_Y, 0, 100, 200, 100, 1847},
      {DEVF_TRANSPOSE_XY, 0, 100, 200, 1847, 1947},  // mirrors both axes
      {DEVF_REVERSE_X | DEVF_TRANSPOSE_XY, 0, 100, 200, 1847, 100},
      {DEVF_REVERSE_X, 2, 100, 200, 8088, 200},  // M = 8188
      {DEVF_REVERSE_X, 0, 2100, 0, 65483, 0},    // beyond M wraps in 16 bits
  };
  for (const Case& c : cases) {
    USHORT x = c.x, y = c.y;
    ReverseTransposePoint(c.flags, c.s, &x, &y);
    EXPECT_EQ(x, c.ex) << "flags " << c.flags << " s " << c.s;
    EXPECT_EQ(y, c.ey) << "flags " << c.flags << " s " << c.s;
  }
}

TEST(TransformCalibration, WorkedVectors) {
  TRANSFORM_SETTINGS s = DefaultSettings();
  // Identity corners, both triangles.
  XY r = Map(s, 1023 * 32, 1023 * 32, 0);
  EXPECT_EQ(r.x, 32736);
  EXPECT_EQ(r.y, 32736);
  r = Map(s, 500 * 32, 1500 * 32, 0);  // upper-left triangle
  EXPECT_EQ(r.x, 500 * 32);
  EXPECT_EQ(r.y, 1500 * 32);
  // Corners pulled in by 100: det = 1643^2 / 4 = 674862, c2 = 1843 * 1643 / 4 = 757012,
  // 757012 * 821 / 674862 = 920 (920.9), + 102 = 1022.
  s.m_CalInfo = {202, 202, 1845, 202, 1845, 1845, 202, 1845};
  r = Map(s, 1023 * 32, 1023 * 32, 0);
  EXPECT_EQ(r.x, 1022 * 32);
  EXPECT_EQ(r.y, 1022 * 32);
  // s = 1: corners taken as stored, off = 204, D = 3686, k = 32; in device units 2047, 1000.
  s.m_CalInfo = {204, 204, 3890, 204, 3890, 3890, 204, 3890};
  r = Map(s, 2047 << 4, 1000 << 4, 1);
  EXPECT_EQ(r.x, 2047 << 4);
  EXPECT_EQ(r.y, 1000 << 4);
  // Degenerate corners.
  s.m_CalInfo = {500, 500, 500, 500, 500, 500, 500, 500};
  r = Map(s, 1000, 2000, 0);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
}

TEST(TransformCalibration, LargeCornersDoNotWrap) {
  // 60000^2 = 3.6e9 overflows 32 bits. det = 9e8, c2 = c3 = 1843 * 60000 / 4 = 27645000;
  // x: 27645000 * 2000 / 9e8 = 61, + 102 = 163; y: 27645000 * 1000 / 9e8 = 30, + 102 = 132.
  TRANSFORM_SETTINGS s = DefaultSettings();
  s.m_CalInfo = {0, 0, 60000, 0, 60000, 60000, 0, 60000};
  XY r = Map(s, 2000 * 32, 1000 * 32, 0);
  EXPECT_EQ(r.x, 163 * 32);
  EXPECT_EQ(r.y, 132 * 32);
}

TEST(TransformCalibration, TriangleChoiceOnTheDiagonal) {
  TRANSFORM_SETTINGS s = DefaultSettings();
  CAL_WORK w{};
  // Usual layout: the upper-left corner lies on the negative side, a diagonal point (p = 0)
  // takes the lower-right triangle.
  Calibrate4Point(s, 1023, 1023, 0, TRUE, &w);
  EXPECT_EQ(w.vx, 1843);
  EXPECT_EQ(w.vy, 0);
  EXPECT_EQ(w.W1, 1843);
  EXPECT_EQ(w.W3, 0);
  Calibrate4Point(s, 500, 1500, 0, TRUE, &w);
  EXPECT_EQ(w.vx, 0);
  EXPECT_EQ(w.vy, 1843);
  EXPECT_EQ(w.W1, 0);
  EXPECT_EQ(w.W3, 1843);
  EXPECT_EQ(w.W2, 1843);
  EXPECT_EQ(w.W4, 1843);
  // Corners swapped across the diagonal (a > 0): the diagonal point takes the UL triangle.
  s.m_LinzInfo.Cal = {102, 102, 102, 1945, 1945, 1945, 1945, 102};
  Calibrate4Point(s, 1023, 1023, 0, FALSE, &w);
  EXPECT_EQ(w.vx, 1843);
  EXPECT_EQ(w.vy, 0);
  EXPECT_EQ(w.W1, 0);
}

TEST(TransformLinearization, InterpolationTruncatesTowardZero) {
  DRV_LINZ_INFO linz{};
  // Cell at column 1, row 2: A = [1][2], B = [1][3], C = [2][2], E = [2][3].
  linz.Linz[1][2] = {10, -10};
  linz.Linz[1][3] = {20, -20};
  linz.Linz[2][2] = {30, -30};
  linz.Linz[2][3] = {60, -60};
  struct Case {
    SHORT fx, fy;
    LONG dx, dy;
  } cases[] = {
      {512, 256, 24, -24},  // 10 + 2 (2.5) + 2 (5 * 512 / 1024 = 2.5) + 10
      {0, 0, 10, -10},
      {1024, 1024, 60, -60},
      {-100, 0, 9, -9},     // 20 * -100 / 1024 = -1 (-1.95), not -2
      {-512, 0, 0, 0},      // extrapolated
  };
  for (const Case& c : cases) {
    LONG dx = 0, dy = 0;
    InterpolateLinzGrid(linz, c.fx, c.fy, 2, 1, &dx, &dy);
    EXPECT_EQ(dx, c.dx) << c.fx << "," << c.fy;
    EXPECT_EQ(dy, c.dy) << c.fx << "," << c.fy;
  }
}

TEST(TransformLinearization, ColumnBoundariesAndExtrapolation) {
  DRV_LINZ_INFO linz{};
  linz.Linz[1][0].dx = 100;  // grid line 511, row 0
  struct Case {
    LONG x, ex;
  } cases[] = {
      {511 * 32, 16352 - 99 * 32},  // xs 409: column 0, fx 1022: 100 * 1022 / 1024 = 99
      {512 * 32, 16384 - 100 * 32},  // xs 410: column 1, fx 2: 100 - 0
      {0, 0 + 24 * 32},              // xs -102: fx -255: 100 * -255 / 1024 = -24
      {102 * 32, 102 * 32},          // on the first grid line: no error
  };
  for (const Case& c : cases) {
    LONG x = c.x, y = 102 * 32;  // row 0, fy 0
    ApplyLinearization(linz, &x, &y);
    EXPECT_EQ(x, c.ex) << c.x;
    EXPECT_EQ(y, 102 * 32);
  }
  // An empty table leaves every point alone.
  DRV_LINZ_INFO empty{};
  EXPECT_TRUE(IsLinzTableEmpty(empty));
  EXPECT_FALSE(IsLinzTableEmpty(linz));
  LONG x = 12345, y = -70000;
  ApplyLinearization(empty, &x, &y);
  EXPECT_EQ(x, 12345);
  EXPECT_EQ(y, -70000);
}

TEST(TransformEdge, CompensationTable) {
  struct Case {
    EdgeInfo edge;
    LONG x, y, ex, ey;
  } cases[] = {
      {kDefaultEdgeInfo, 50 * 32 + 7, 1000 * 32, 50 * 32, 1000 * 32},  // 100 %: only quantized
      {{200, 100, 100, 100, 0, 0, 1}, 50 * 32, 0, 0, 0},               // 102 - 104 = -2 -> 0
      {{50, 100, 100, 100, 0, 0, 1}, 3 * 32, 0, 53 * 32, 0},           // 102 - 49 (49.5)
      {{100, 50, 100, 100, 0, 0, 1}, 2000 * 32, 0, 1972 * 32, 0},      // 1945 + 27 (27.5)
      {{100, 0, 100, 100, 0, 0, 1}, 1946 * 32, 0, 1945 * 32, 0},
      {{100, 100, 150, 100, 0, 0, 1}, 0, 101 * 32, 0, 101 * 32},       // 102 - 1 (1.5)
      {{100, 100, 100, 200, 0, 0, 1}, 0, 2000 * 32, 0, 2047 * 32},     // 2055 clamped
      {{100, 100, 100, 0, 0, 0, 1}, 1945 * 32, 1945 * 32 + 31, 1945 * 32, 1945 * 32},
      // 102 * 30000000 overflows 32 bits; the stretch still clamps at the far edge.
      {{100, 30000000, 100, 100, 0, 0, 1}, 2047 * 32, 0, 2047 * 32, 0},
  };
  for (const Case& c : cases) {
    LONG x = c.x, y = c.y;
    ApplyEdgeCompensation(c.edge, &x, &y);
    EXPECT_EQ(x, c.ex) << c.x << "," << c.y;
    EXPECT_EQ(y, c.ey) << c.x << "," << c.y;
  }
}

TEST(TransformEdge, StepAppliesOffsetsOnlyWhenEnabled) {
  EdgeInfo edge = {100, 100, 100, 100, 100, -5000, 0};
  LONG x = 1607, y = 40000;
  ApplyEdgeStep(edge, &x, &y);
  EXPECT_EQ(x, 1607);  // neither offset nor quantization
  EXPECT_EQ(y, 40000);
  edge.ulMode = 1;
  ApplyEdgeStep(edge, &x, &y);
  EXPECT_EQ(x, 53 * 32);    // 1707 >> 5 = 53
  EXPECT_EQ(y, 1093 * 32);  // 35000 >> 5 = 1093
  // An offset that would wrap 32 bits clamps at 0xFFFF, then 2047 stays 2047.
  edge.lOffsetX = 0x7FFFFFFF;
  x = 100;
  y = 40000;
  ApplyEdgeStep(edge, &x, &y);
  EXPECT_EQ(x, 2047 * 32);
}

TEST(TransformConstantTouch, HoldsStrictlyInsideTheRange) {
  struct Case {
    ULONG mode;
    UCHAR lastStatus;
    LONG lastX, lastY, x, y;
    bool held;
  } cases[] = {
      {1, 1, 1000, 1000, 1191, 809, true},
      {1, 1, 1000, 1000, 1192, 1000, false},
      {1, 1, 1000, 1000, 1000, 808, false},
      {0, 1, 1000, 1000, 1010, 1010, false},
      {1, 0, 1000, 1000, 1010, 1010, false},
      {1, 1, 100, 100, 0, 0, true},  // the range reaches below zero
  };
  for (const Case& c : cases) {
    CONST_TOUCH_STATE state{c.lastX, c.lastY, c.lastStatus};
    LONG x = c.x, y = c.y;
    ApplyConstantTouch(c.mode, 192, 0x07, &state, &x, &y);
    EXPECT_EQ(x, c.held ? c.lastX : c.x) << c.x << "," << c.y;
    EXPECT_EQ(y, c.held ? c.lastY : c.y) << c.x << "," << c.y;
    EXPECT_EQ(state.m_lConstLastX, x);
    EXPECT_EQ(state.m_lConstLastY, y);
    EXPECT_EQ(state.m_ucConstLastStatus, 0x07);
  }
}

TEST(TransformConstantTouch, MemoryOutlivesTheTouch) {
  TRANSFORM_SETTINGS s = DefaultSettings();
  CONST_TOUCH_STATE state;
  LONG X = 0, Y = 0;
  TransformControllerPoint(s, 1, &state, 0, 1023, 1023, &X, &Y);  // remembered: touching
  // The next touch starts 3 units away: held at the previous touch's last point.
  TransformControllerPoint(s, 0, &state, 0, 1026, 1020, &X, &Y);
  EXPECT_EQ(X, 32736);
  EXPECT_EQ(Y, 32768);
  // Remembered status now lacks the touch bit: the same point passes.
  TransformControllerPoint(s, 0, &state, 0, 1026, 1020, &X, &Y);
  EXPECT_EQ(X, 1026 * 32);
  EXPECT_EQ(Y, (0xFFFF - 1020 * 32) >> 5 << 5);
}

TEST(TransformPen, ControllerFormatPen) {
  PEN_SETTINGS pen;
  pen.m_PenMaxX = 1000;
  pen.m_PenMaxY = 500;
  pen.m_HybridModeFlag = HYBRID_MODE_WITH_ACPEN;
  EXPECT_TRUE(PenPointsAdmitted(pen));
  struct Case {
    ULONG flags;
    ULONG x, y;
    LONG ex, ey;
  } cases[] = {
      {0, 2048, 1024, 1000, 250},                   // scaled: 2048 * 1000 / 2048, 1024 * 500 / 2048
      {DEVF_REVERSE_X, 2048, 1024, 0, 250},         // 1000 - 1000 - 1 = -1 clamped
      {DEVF_REVERSE_X, 1, 0, 999, 0},               // 1 * 1000 / 2048 = 0
      {DEVF_REVERSE_Y, 2048, 1024, 1000, 249},
      {DEVF_TRANSPOSE_XY, 2048, 1024, 249, 0},      // x' = 500 - 250 - 1, y' = 500 - 1000 - 1
      {DEVF_TRANSPOSE_XY, 0, 2048, 0, 499},
  };
  for (const Case& c : cases) {
    pen.m_ulDevFlags = c.flags;
    ACPEN_RESULT r{};
    EXPECT_TRUE(TransformAcPen(pen, 0, {c.x, c.y, 0, 1, 0, 0}, &r));
    EXPECT_EQ(r.x, c.ex) << c.flags << ": " << c.x << "," << c.y;
    EXPECT_EQ(r.y, c.ey) << c.flags << ": " << c.x << "," << c.y;
  }
  // Transposition takes both from the y maximum but keeps x inside the x range.
  pen.m_PenMaxY = 2000;
  pen.m_ulDevFlags = DEVF_TRANSPOSE_XY;
  ACPEN_RESULT r{};
  EXPECT_TRUE(TransformAcPen(pen, 0, {0, 0, 0, 1, 0, 0}, &r));
  EXPECT_EQ(r.x, 999);
  EXPECT_EQ(r.y, 1999);
  pen.m_HybridModeFlag = 1;
  EXPECT_FALSE(PenPointsAdmitted(pen));
}

TEST(TransformPen, ControllerFormatLimitsAndTilt) {
  PEN_SETTINGS pen;
  pen.m_PenMaxX = 4096;  // s = 1: max 4096, no scaling
  pen.m_PenMaxY = 4096;
  ACPEN_RESULT r{};
  EXPECT_TRUE(TransformAcPen(pen, 1, {4096, 4096, 1023, 8, 0x3F, 0x40}, &r));
  EXPECT_EQ(r.x, 4096);
  EXPECT_EQ(r.TiltX, 6300);
  EXPECT_EQ(r.TiltY, -6400);
  EXPECT_TRUE(TransformAcPen(pen, 1, {0, 0, 0, 0, 0x7F, 0x00}, &r));
  EXPECT_EQ(r.TiltX, -100);
  EXPECT_EQ(r.TiltY, 0);
  EXPECT_FALSE(TransformAcPen(pen, 1, {4097, 0, 0, 0, 0, 0}, &r));
  EXPECT_FALSE(TransformAcPen(pen, 1, {0, 4097, 0, 0, 0, 0}, &r));
  EXPECT_FALSE(TransformAcPen(pen, 1, {0, 0, 1024, 0, 0, 0}, &r));
  EXPECT_FALSE(TransformAcPen(pen, 1, {0, 0, 0, 9, 0, 0}, &r));
}

TEST(TransformPen, HIDFormatPen) {
  PEN_SETTINGS pen;
  USHORT x = 0x1000, y = 0x0100;
  EXPECT_FALSE(TransformHIDPen(pen, 6, &x, &y, 0));  // 12-bit limit
  EXPECT_TRUE(TransformHIDPen(pen, HID_POINT_KIND_ACPEN_14BIT, &x, &y, 0));
  EXPECT_EQ(x, 0x1000);
  EXPECT_FALSE(TransformHIDPen(pen, HID_POINT_KIND_ACPEN_14BIT, &x, &y, 1024));
  pen.m_ulDevFlags = DEVF_REVERSE_X | DEVF_REVERSE_Y;
  x = 0x0100;
  y = 0x0FFF;
  EXPECT_TRUE(TransformHIDPen(pen, 6, &x, &y, 1023));
  EXPECT_EQ(x, 0x0EFF);
  EXPECT_EQ(y, 0);
  pen.m_ulDevFlags = DEVF_TRANSPOSE_XY;
  EXPECT_TRUE(TransformHIDPen(pen, 6, &x, &y, 0));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0x0EFF);

  const UCHAR ids[] = {0, 8, 9};
  EXPECT_TRUE(CheckHIDPenUnit(pen, 2, ids));
  EXPECT_FALSE(CheckHIDPenUnit(pen, 3, ids));  // id 9
  EXPECT_FALSE(CheckHIDPenUnit(pen, 9, ids));  // count 9
}

}  // namespace
