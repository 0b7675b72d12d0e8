// The touch panel in front of a display: where on the panel's raw device coordinates a touch at a
// screen point lands. A real panel is not aligned with its display: it is shifted, slightly
// rotated and scaled, its lines bow towards the middle of the edges, and every reading is noisy.
// A calibration has to correct the first three, a linearization the bow; noise stays.
#pragma once

#include <cstdint>
#include <random>

namespace sim {

struct CPanelDistortion {
  double m_offsetX = 0;      // shift of the panel, fraction of the screen width (0.02 = 2 %)
  double m_offsetY = 0;      // fraction of the screen height
  double m_rotationDeg = 0;  // rotation of the panel against the display, degrees
  double m_scaleX = 1;       // panel units per screen unit, horizontally
  double m_scaleY = 1;
  double m_bow = 0;          // displacement at the middle of each edge, fraction of the screen size
  double m_noise = 0;        // standard deviation of each reading, device units
  uint32_t m_seed = 1;       // the noise is repeatable
  bool operator==(const CPanelDistortion&) const = default;
};

class CPanelModel {
 public:
  // Device coordinates run 0..(2048 << shift) - 1 over the panel.
  CPanelModel(const CPanelDistortion& distortion, int screenWidth, int screenHeight, int shift = 0);

  struct CReading {
    uint16_t x;
    uint16_t y;
  };
  // The raw reading of a touch at (sx, sy) in the screen coordinates of the panel's monitor
  // (0,0 top left); device y grows upwards, as the controllers report it.
  CReading Read(double sx, double sy);
  // The same without noise (what a perfect averaging would give).
  CReading ReadExact(double sx, double sy) const;

  int MaxCoordinate() const { return m_max; }

 private:
  void Map(double sx, double sy, double* dx, double* dy) const;
  CPanelDistortion m_d;
  int m_width;
  int m_height;
  int m_max;
  std::mt19937 m_rng;
};

}  // namespace sim
