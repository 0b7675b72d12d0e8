// How well the system knows where a person touches: the person touches a grid of points on a
// controller's display, and the touch reports that reach the system (what Windows would receive
// from the controller's touch-screen collection) are compared with the points touched.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>

namespace sim {
class CEmulatedController;
}

namespace road {

struct CErrorStats {
  size_t samples = 0;   // touch reports compared
  size_t missed = 0;    // grid points without a report
  double meanPx = 0, p95Px = 0, maxPx = 0;
  double meanMm = 0, p95Mm = 0, maxMm = 0;  // 0 when the panel size is unknown
  // The noise floor: the error a perfect mapping would have with the same readings (each noisy
  // reading taken back to the screen through the panel's own exact response). 0 without noise.
  double floorMeanPx = 0, floorP95Px = 0, floorMaxPx = 0;
  double floorMeanMm = 0, floorP95Mm = 0;
};

// Touches a `columns` x `rows` grid spread over the controller's display (its panel model, with
// the description's distortion, and its noise when `noise`), each point held for a few reports;
// compares every touching report of the controller's touch-screen collection with the point
// touched. Without noise the figures are the error of the mapping alone.
CErrorStats MeasureAccuracy(sim::CEmulatedController& controller, const RECT& display, int columns, int rows,
                            bool noise = true);

}  // namespace road
