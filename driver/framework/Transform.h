// The coordinate transform of the touch path: axis reversal and transposition, 4-point
// calibration, 5 x 5 linearization, edge offset and compensation, and the constant-touch hold.
// Pure, allocation-free functions over the device's settings, which the caller hands in.
//
// Three scales: device units of 11 + s bits (full scale 2047 << s), the calibration grid in
// 11-bit units (targets at 102 and 1945) and 16-bit output units (one 11-bit unit = 32).
// Every division truncates toward zero and the order of the operations is part of the result.
// Products and sums are taken in 64 bits so that extreme corners, tables or edge settings
// cannot wrap; the results equal 32-bit arithmetic wherever that does not overflow.
#pragma once

#include <wdm.h>

// Bits of m_ulDevFlags.
constexpr ULONG DEVF_TRANSPOSE_XY = 1;
constexpr ULONG DEVF_REVERSE_X = 2;
constexpr ULONG DEVF_REVERSE_Y = 4;

// m_OptionMode values.
constexpr UCHAR HID_RAW = 0;
constexpr UCHAR HID_CALED = 1;

constexpr ULONG HYBRID_MODE_WITH_ACPEN = 2;

// HID-format point kinds (first byte of the point packet).
constexpr UCHAR HID_POINT_KIND_ACPEN_14BIT = 0x1A;

// The four measured corners in 11-bit units (in the device's own resolution when s > 0).
struct CAL_CORNERS {
  LONG lLLX, lLLY;  // lower left
  LONG lLRX, lLRY;  // lower right
  LONG lURX, lURY;  // upper right
  LONG lULX, lULY;  // upper left
};
static_assert(sizeof(CAL_CORNERS) == 32);

struct LINZ_ENTRY {
  LONG dx, dy;
};

// Corners measured with the table, and the table itself: Linz[c][r] for grid column c (x) and
// row r (y), signed error offsets in 11-bit units.
struct DRV_LINZ_INFO {
  CAL_CORNERS Cal;
  LINZ_ENTRY Linz[5][5];
};

// The 28-byte EdgeInfo record.
struct EdgeInfo {
  LONG lLeft;    // percent, x below 102
  LONG lRight;   // percent, x above 1945
  LONG lTop;     // percent, y below 102 (y growing downward)
  LONG lBottom;  // percent, y above 1945
  LONG lOffsetX;  // 16-bit units
  LONG lOffsetY;
  ULONG ulMode;  // bit 0 enables the edge step
};
static_assert(sizeof(EdgeInfo) == 28);

constexpr EdgeInfo kDefaultEdgeInfo = {100, 100, 100, 100, 0, 0, 1};

// The device members the finger chain reads.
struct TRANSFORM_SETTINGS {
  ULONG m_ulDevFlags = 0;
  CAL_CORNERS m_CalInfo{};
  DRV_LINZ_INFO m_LinzInfo{};
  EdgeInfo m_EdgeInfo = kDefaultEdgeInfo;
  ULONG m_ulConstMode = 1;
  ULONG m_ulConstRange = 192;
  UCHAR m_OptionMode = HID_CALED;
};

// The constant-touch memory: the previous point after the hold and the status seen then.
struct CONST_TOUCH_STATE {
  LONG m_lConstLastX = 0;
  LONG m_lConstLastY = 0;
  UCHAR m_ucConstLastStatus = 0;
};

// The device members the pen chain reads.
struct PEN_SETTINGS {
  ULONG m_ulDevFlags = 0;
  USHORT m_PenMaxX = 0;
  USHORT m_PenMaxY = 0;
  USHORT m_PenPressureLevels = 1024;
  ULONG m_MaxPenCount = 8;
  ULONG m_HybridModeFlag = 0;
};

// The per-point calibration work area.
struct CAL_WORK {
  LONG x0, y0;  // origin: the LL corner
  LONG ux, uy;  // UR - LL
  LONG vx, vy;  // third corner - LL
  LONG W1, W2, W3, W4;
};

// Controller-format reversal and transposition in device units (16-bit unsigned arithmetic,
// M = 2047 << s); transposition also mirrors both axes.
VOID ReverseTransposePoint(ULONG devFlags, ULONG s, USHORT* x, USHORT* y);
// HID-format reversal (from 0xFFFF) and transposition (a plain swap).
VOID ReverseTransposeHIDPoint(ULONG devFlags, USHORT* x, USHORT* y);

BOOLEAN IsLinzTableEmpty(const DRV_LINZ_INFO& linz);

// Chooses the triangle for the point (device units) and fills the work area.
VOID Calibrate4Point(const TRANSFORM_SETTINGS& settings, LONG X, LONG Y, ULONG s,
                     BOOLEAN bCal4Pt, CAL_WORK* work);
// Calibrates one point given in 16-bit units; degenerate corners give (0, 0).
VOID MapCalibration(const TRANSFORM_SETTINGS& settings, LONG* X, LONG* Y, ULONG s,
                    BOOLEAN bCal4Pt);
VOID InterpolateLinzGrid(const DRV_LINZ_INFO& linz, SHORT fx, SHORT fy, ULONG row,
                         ULONG column, LONG* dx, LONG* dy);
// Subtracts the interpolated table error from a point in 16-bit units.
VOID ApplyLinearization(const DRV_LINZ_INFO& linz, LONG* X, LONG* Y);
VOID ApplyEdgeCompensation(const EdgeInfo& edge, LONG* X, LONG* Y);
// Offsets and compensation, only when bit 0 of ulMode is set.
VOID ApplyEdgeStep(const EdgeInfo& edge, LONG* X, LONG* Y);
// Holds a point inside the range around the previous one while the remembered status has its
// touch bit; then remembers this point and touchState (the status before this point's report).
VOID ApplyConstantTouch(ULONG constMode, ULONG constRange, UCHAR touchState,
                        CONST_TOUCH_STATE* state, LONG* X, LONG* Y);

// Calibration, linearization, clamping with y inversion, edge step and hold, for a point in
// 16-bit units with y growing upward; X, Y leave in 0..0xFFFF with y growing downward.
VOID TransformCalibratedPoint(const TRANSFORM_SETTINGS& settings, UCHAR touchState,
                              CONST_TOUCH_STATE* state, ULONG s, LONG* X, LONG* Y);

// The whole chain of a controller-format finger point (x, y as decoded, s = resolution shift).
// Returns FALSE in HID_RAW mode, where X, Y are the reversed device units; else TRUE.
BOOLEAN TransformControllerPoint(const TRANSFORM_SETTINGS& settings, UCHAR touchState,
                                 CONST_TOUCH_STATE* state, ULONG s, USHORT x, USHORT y,
                                 LONG* X, LONG* Y);
// The whole chain of one HID-format contact of the given kind. Returns FALSE in HID_RAW mode,
// where X, Y are the scaled, reversed 16-bit values with y growing downward; else TRUE.
BOOLEAN TransformHIDPoint(const TRANSFORM_SETTINGS& settings, UCHAR touchState,
                          CONST_TOUCH_STATE* state, UCHAR kind, USHORT x, USHORT y, LONG* X,
                          LONG* Y);

// Pen points are reported only in HYBRID_MODE_WITH_ACPEN.
BOOLEAN PenPointsAdmitted(const PEN_SETTINGS& pen);

// A controller-format active-pen point; tilts are the raw 7-bit values.
struct ACPEN_POINT {
  ULONG x, y, z;
  ULONG PenID;
  UCHAR TiltX, TiltY;
};
struct ACPEN_RESULT {
  LONG x, y;
  LONG TiltX, TiltY;  // hundredths
};
// Checks the limits, scales to the pen maximum, reverses and transposes (kept in
// 0..max - 1). FALSE drops the point.
BOOLEAN TransformAcPen(const PEN_SETTINGS& pen, ULONG s, const ACPEN_POINT& point,
                       ACPEN_RESULT* result);

// A HID-format pen: checks the limits and reverses or swaps x and y in place. FALSE drops it.
BOOLEAN TransformHIDPen(const PEN_SETTINGS& pen, UCHAR kind, USHORT* x, USHORT* y, USHORT z);
// A multi-pen unit is dropped whole when its count or any pen id is above the maximum.
BOOLEAN CheckHIDPenUnit(const PEN_SETTINGS& pen, ULONG penCount, const UCHAR* penIds);
