// The panel model: a perfect panel maps the screen onto the device range, each distortion moves
// readings the way it should, and the noise is repeatable and of the size asked for.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/person/PanelModel.h"

namespace {

using sim::CPanelDistortion;
using sim::CPanelModel;

TEST(PanelModel, APerfectPanelSpansTheDeviceRangeWithYUpwards) {
  CPanelModel panel(CPanelDistortion{}, 1920, 1080);
  auto topLeft = panel.ReadExact(0, 0);
  auto centre = panel.ReadExact(960, 540);
  auto bottomRight = panel.ReadExact(1920, 1080);
  EXPECT_EQ(topLeft.x, 0);
  EXPECT_EQ(topLeft.y, 2047);  // clamped at the top
  EXPECT_EQ(centre.x, 1024);
  EXPECT_EQ(centre.y, 1024);
  EXPECT_EQ(bottomRight.x, 2047);
  EXPECT_EQ(bottomRight.y, 0);
  CPanelModel wide(CPanelDistortion{}, 1920, 1080, 2);
  EXPECT_EQ(wide.ReadExact(960, 540).x, 4096);
  EXPECT_EQ(wide.MaxCoordinate(), 8191);
}

TEST(PanelModel, EachDistortionMovesTheReadingsItShould) {
  struct Case {
    const char* name;
    CPanelDistortion d;
    double sx, sy;
    int dx, dy;  // expected change against a perfect panel, device units
  } cases[] = {
      {"offset", {0.02, -0.01, 0, 1, 1, 0, 0, 1}, 960, 540, 41, -20},
      {"scale", {0, 0, 0, 1.1, 1, 0, 0, 1}, 1920 * 0.75, 540, 51, 0},
      {"rotation", {0, 0, 90, 1, 1, 0, 0, 1}, 1920 * 0.75, 540, -512, 512},
      {"bow near the middle of the right edge", {0, 0, 0, 1, 1, 0.01, 0, 1}, 1920 * 0.9, 540, 13, 0},
      {"no bow at a corner", {0, 0, 0, 1, 1, 0.01, 0, 1}, 1920 * 0.999, 1080 * 0.001, 0, 0},
      {"no bow at the centre", {0, 0, 0, 1, 1, 0.01, 0, 1}, 960, 540, 0, 0},
  };
  CPanelModel perfect(CPanelDistortion{}, 1920, 1080);
  for (const Case& c : cases) {
    CPanelModel panel(c.d, 1920, 1080);
    auto base = perfect.ReadExact(c.sx, c.sy);
    auto got = panel.ReadExact(c.sx, c.sy);
    EXPECT_NEAR(got.x - base.x, c.dx, 1.5) << c.name;
    EXPECT_NEAR(got.y - base.y, c.dy, 1.5) << c.name;
  }
}

TEST(PanelModel, NoiseIsRepeatableAndOfTheAskedSize) {
  CPanelDistortion d;
  d.m_noise = 2;
  d.m_seed = 7;
  CPanelModel a(d, 1920, 1080), b(d, 1920, 1080);
  double sum = 0, sumSquares = 0;
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    auto ra = a.Read(960, 540);
    auto rb = b.Read(960, 540);
    ASSERT_EQ(ra.x, rb.x);
    ASSERT_EQ(ra.y, rb.y);
    const double e = ra.x - 1024.0;
    sum += e;
    sumSquares += e * e;
  }
  EXPECT_NEAR(sum / n, 0, 0.2);
  EXPECT_NEAR(std::sqrt(sumSquares / n), 2.0, 0.25);
}

}  // namespace
