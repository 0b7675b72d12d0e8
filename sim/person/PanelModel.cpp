#include "sim/person/PanelModel.h"

#include <algorithm>
#include <cmath>

namespace sim {

CPanelModel::CPanelModel(const CPanelDistortion& distortion, int screenWidth, int screenHeight, int shift)
    : m_d(distortion),
      m_width(std::max(screenWidth, 1)),
      m_height(std::max(screenHeight, 1)),
      m_max((2048 << std::clamp(shift, 0, 3)) - 1),
      m_rng(distortion.m_seed) {}

void CPanelModel::Map(double sx, double sy, double* dx, double* dy) const {
  // Normalised screen position, centred: u, v in [-0.5, 0.5], v upwards.
  double u = sx / m_width - 0.5;
  double v = 0.5 - sy / m_height;
  // Bow: each line bends towards the middle of its edge, most at the middle of the edges and
  // not at all at the corners (a pincushion of the panel's resistive layers).
  const double bowX = m_d.m_bow * (1 - 4 * v * v) * (u >= 0 ? 1 : -1) * (4 * u * u);
  const double bowY = m_d.m_bow * (1 - 4 * u * u) * (v >= 0 ? 1 : -1) * (4 * v * v);
  u += bowX;
  v += bowY;
  // Rotation about the centre, then scale and shift.
  const double a = m_d.m_rotationDeg * M_PI / 180.0;
  const double ru = u * std::cos(a) - v * std::sin(a);
  const double rv = u * std::sin(a) + v * std::cos(a);
  const double pu = ru * m_d.m_scaleX + m_d.m_offsetX;
  const double pv = rv * m_d.m_scaleY + m_d.m_offsetY;
  *dx = (pu + 0.5) * (m_max + 1);
  *dy = (pv + 0.5) * (m_max + 1);
}

CPanelModel::CReading CPanelModel::ReadExact(double sx, double sy) const {
  double dx, dy;
  Map(sx, sy, &dx, &dy);
  auto clamp = [&](double v) { return static_cast<uint16_t>(std::clamp(std::lround(v), 0L, static_cast<long>(m_max))); };
  return {clamp(dx), clamp(dy)};
}

CPanelModel::CReading CPanelModel::Read(double sx, double sy) {
  double dx, dy;
  Map(sx, sy, &dx, &dy);
  if (m_d.m_noise > 0) {
    std::normal_distribution<double> noise(0.0, m_d.m_noise);
    dx += noise(m_rng);
    dy += noise(m_rng);
  }
  auto clamp = [&](double v) { return static_cast<uint16_t>(std::clamp(std::lround(v), 0L, static_cast<long>(m_max))); };
  return {clamp(dx), clamp(dy)};
}

}  // namespace sim
