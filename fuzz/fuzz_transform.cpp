// Fuzz target: the coordinate transform with an arbitrary calibration block (corners,
// linearization table and the table's corners, unpacked as the driver unpacks its EEPROM words),
// arbitrary edge settings (a registry value) and constant-touch range, any device flags, and
// points in both the controller and the HID point formats. Every calibrated point must leave
// inside 0..0xFFFF.
//
// Input: the 64-word block (128 bytes), device flags, the edge record (28 bytes), constant-touch
// mode and range, report mode; then points of 6 bytes: touch state, resolution shift or HID
// point kind, x (2 bytes), y (2 bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/framework/Transform.h"

namespace {

template <typename T>
T Take(const uint8_t*& data, size_t& size) {
  T value{};
  const size_t n = size < sizeof(T) ? size : sizeof(T);
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

void CheckCalibrated(BOOLEAN transformed, LONG x, LONG y) {
  if (transformed && (x < 0 || x > 0xFFFF || y < 0 || y > 0xFFFF)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRANSFORM_SETTINGS settings;
  USHORT block[64];
  for (USHORT& word : block) word = Take<USHORT>(data, size);
  CAL_CORNERS& cal = settings.m_CalInfo;
  cal = {block[0], block[1], block[2], block[3], block[6], block[7], block[4], block[5]};
  CAL_CORNERS& linzCal = settings.m_LinzInfo.Cal;
  linzCal = {block[33], block[34], block[35], block[36], block[39], block[40], block[37], block[38]};
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 5; ++c) {
      const USHORT word = block[8 + 5 * r + c];
      settings.m_LinzInfo.Linz[c][r] = {static_cast<signed char>(word & 0xFF), static_cast<signed char>(word >> 8)};
    }
  }
  settings.m_ulDevFlags = Take<UCHAR>(data, size) & 7;
  settings.m_EdgeInfo = Take<EdgeInfo>(data, size);
  settings.m_ulConstMode = Take<UCHAR>(data, size) & 1;
  settings.m_ulConstRange = Take<USHORT>(data, size);
  settings.m_OptionMode = Take<UCHAR>(data, size) & 1 ? HID_CALED : HID_RAW;
  CONST_TOUCH_STATE controllerState, hidState;
  while (size > 0) {
    const UCHAR touchState = Take<UCHAR>(data, size);
    const UCHAR shiftOrKind = Take<UCHAR>(data, size);
    const USHORT x = Take<USHORT>(data, size);
    const USHORT y = Take<USHORT>(data, size);
    LONG X = 0, Y = 0;
    // Controller points carry 11 + s bits, s up to 4.
    const ULONG s = shiftOrKind % 5;
    const USHORT mask = static_cast<USHORT>((2048u << s) - 1);
    BOOLEAN done = TransformControllerPoint(settings, touchState, &controllerState, s, x & mask, y & mask, &X, &Y);
    CheckCalibrated(done, X, Y);
    done = TransformHIDPoint(settings, touchState, &hidState, shiftOrKind, x, y, &X, &Y);
    CheckCalibrated(done, X, Y);
  }
  return 0;
}
