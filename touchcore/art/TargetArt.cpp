// The target artwork of the touch windows, as the module's bitmap resources: for each of the five
// target sizes two idle frames (a red ring with a cross and four arrows pointing to the centre;
// the frames alternate so the target blinks) and 25 progress frames (a blue cross and a blue ring
// that grows counter-clockwise from the top; the last is the closed ring of a completed target).
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/ui/Resources.h"
#include "touchcore/art/TargetArt.h"

const int g_TargetSizes[TARGET_SIZES] = {120, 102, 76, 60, 48};

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kRed = 0xE01010;
constexpr uint32_t kDarkRed = 0x901010;
constexpr uint32_t kBlue = 0x1020E0;

class CCanvas {
 public:
  explicit CCanvas(int size) : m_size(size), m_pixels(static_cast<size_t>(size) * size, kWhite) {}
  void Set(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < m_size && y < m_size) m_pixels[static_cast<size_t>(y) * m_size + x] = c;
  }
  // Ring pixels between radii r0 and r1 whose angle (counter-clockwise from the top, degrees)
  // is below `sweep`.
  void Ring(double r0, double r1, double sweep, uint32_t c) {
    const double centre = (m_size - 1) / 2.0;
    for (int y = 0; y < m_size; ++y)
      for (int x = 0; x < m_size; ++x) {
        const double dx = x - centre, dy = y - centre;
        const double r = std::sqrt(dx * dx + dy * dy);
        if (r < r0 || r > r1) continue;
        double angle = std::atan2(-dx, -dy) * 180.0 / M_PI;  // 0 at the top, counter-clockwise
        if (angle < 0) angle += 360.0;
        if (angle <= sweep) Set(x, y, c);
      }
  }
  void Cross(int half, int width, uint32_t c) {
    const int centre = m_size / 2;
    for (int i = -half; i <= half; ++i)
      for (int w = -width / 2; w <= width / 2; ++w) {
        Set(centre + i, centre + w, c);
        Set(centre + w, centre + i, c);
      }
  }
  // An arrow on the axis from the edge towards the centre: a filled triangle pointing inwards.
  void Arrows(int length, int offset, uint32_t c) {
    const int centre = m_size / 2;
    for (int d = 0; d < length; ++d) {
      const int half = (length - d) / 2;  // wide at the outside, a point at the inside
      const int along = offset + d;
      for (int w = -half; w <= half; ++w) {
        Set(centre + w, along, c);                // from the top
        Set(centre + w, m_size - 1 - along, c);   // from the bottom
        Set(along, centre + w, c);                // from the left
        Set(m_size - 1 - along, centre + w, c);   // from the right
      }
    }
  }
  std::vector<uint32_t> Take() { return std::move(m_pixels); }

 private:
  int m_size;
  std::vector<uint32_t> m_pixels;
};

std::vector<uint32_t> IdleFrame(int size, int phase) {
  CCanvas c(size);
  const double radius = size * 0.30;
  const double width = std::max(2.0, size / 24.0);
  c.Ring(radius - width / 2, radius + width / 2, 360, phase ? kDarkRed : kRed);
  c.Cross(static_cast<int>(radius * 0.6), std::max(1, size / 60), phase ? kDarkRed : kRed);
  const int arrow = std::max(4, size / 8);
  c.Arrows(arrow, phase ? size / 24 : 0, phase ? kDarkRed : kRed);  // the arrows step in and out
  return c.Take();
}

std::vector<uint32_t> ProgressFrame(int size, int k) {
  CCanvas c(size);
  const double radius = size * 0.36;
  const double width = std::max(3.0, size / 12.0);
  c.Cross(static_cast<int>(radius * 0.7), std::max(1, size / 40), kBlue);
  c.Ring(radius - width / 2, radius + width / 2, 360.0 * (k + 1) / 25, kBlue);
  return c.Take();
}

}  // namespace

void RegisterTargetBitmaps(HINSTANCE hModule) {
  static std::once_flag once;
  std::call_once(once, [hModule] {
    for (int s = 0; s < TARGET_SIZES; ++s) {
      const int size = g_TargetSizes[s];
      for (int frame = 0; frame < TARGET_FRAMES; ++frame) {
        auto pixels = frame < 2 ? IdleFrame(size, frame) : ProgressFrame(size, frame - 2);
        platform::ui::RegisterBitmap(hModule, MAKEINTRESOURCEA(TargetBitmapId(s, frame)), size, size, std::move(pixels));
      }
    }
  });
}
