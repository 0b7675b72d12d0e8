#include "sim/road/Accuracy.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/hidclass/HidClass.h"
#include "platform/hidclass/InputSink.h"
#include "sim/machine/EmulatedController.h"
#include "sim/person/PanelModel.h"

namespace road {
namespace {

constexpr int kReportsPerTouch = 6;   // touching reports the person's finger makes per point
constexpr DWORD kReportIntervalMs = 5;  // a controller reports 200 times a second
constexpr uint32_t kWaitMs = 2000;     // real time for the reports of one point to arrive
constexpr DWORD kQuietPollMs = 10;     // after the lift, the collection must stay quiet for
constexpr int kQuietPolls = 4;         // this many polls before the next point

// The contact of a touch-screen report: (x, y) in the collection's logical units, 0..4095
// (the hybrid report, id 6: contact 0 at byte 2: state, id, x, y). False for a lift.
bool TouchingContact(const std::vector<uint8_t>& report, int* x, int* y) {
  if (report.size() < 8 || (report[0] != 6 && report[0] != 0x18) || !(report[2] & 1)) return false;
  const int scale = report[0] == 0x18 ? 4 : 1;  // 14-bit coordinates in the 16K report
  *x = (report[4] | report[5] << 8) / scale;
  *y = (report[6] | report[7] << 8) / scale;
  return true;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(std::ceil(p * values.size())) - 1);
  return values[index];
}

// The screen distance a perfect mapping would put between a noisy reading and the exact one at
// (sx, sy): the reading's offset taken back through the panel's local response (its derivative).
void FloorError(const sim::CPanelModel& panel, double sx, double sy, const sim::CPanelModel::CReading& noisy,
                double* dxPx, double* dyPx) {
  const auto at = panel.ReadExact(sx, sy);
  const double h = 8;  // pixels: wide enough that the integer readings resolve the slope
  const auto right = panel.ReadExact(sx + h, sy);
  const auto down = panel.ReadExact(sx, sy + h);
  // Jacobian of device units per pixel, columns d/dx and d/dy.
  const double a = (right.x - at.x) / h, b = (down.x - at.x) / h;
  const double c = (right.y - at.y) / h, d = (down.y - at.y) / h;
  const double det = a * d - b * c;
  const double ux = static_cast<double>(noisy.x) - at.x, uy = static_cast<double>(noisy.y) - at.y;
  if (det == 0) {
    *dxPx = *dyPx = 0;
    return;
  }
  *dxPx = (d * ux - b * uy) / det;
  *dyPx = (-c * ux + a * uy) / det;
}

double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / values.size();
}

}  // namespace

CErrorStats MeasureAccuracy(sim::CEmulatedController& controller, const RECT& display, int columns, int rows,
                            bool noise) {
  CErrorStats stats;
  const int width = display.right - display.left;
  const int height = display.bottom - display.top;
  const auto& description = controller.Description();
  sim::CPanelDistortion distortion = description.m_panel;
  distortion.m_seed += 7919;  // other noise than the calibration saw
  sim::CPanelModel panel(distortion, width, height);
  const double mmPerPxX = description.m_widthMm > 0 ? description.m_widthMm / width : 0;
  const double mmPerPxY = description.m_heightMm > 0 ? description.m_heightMm / height : 0;

  // The controller's touch-screen collection: where its reports come from.
  std::vector<std::string> paths;
  if (auto device = controller.HidDevice()) {
    const auto all = device->InterfacePaths();
    for (size_t i = 0; i < all.size(); ++i)
      if (device->Descriptor().Collections[i].UsagePage == 0x0D && device->Descriptor().Collections[i].Usage == 0x04)
        paths.push_back(all[i]);
  }
  auto ours = [&](const platform::hid::CSinkReport& r) {
    return std::find(paths.begin(), paths.end(), r.DevicePath) != paths.end();
  };

  std::vector<double> errors, errorsMm, floors, floorsMm;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      // Points from 5 % to 95 % of the display, where the calibration targets span.
      const double sx = width * (0.05 + 0.9 * column / std::max(1, columns - 1));
      const double sy = height * (0.05 + 0.9 * row / std::max(1, rows - 1));
      platform::hid::InputSink().Clear();
      sim::CPanelModel::CReading reading{};
      for (int i = 0; i < kReportsPerTouch; ++i) {
        reading = noise ? panel.Read(sx, sy) : panel.ReadExact(sx, sy);
        if (noise) {
          double fx, fy;
          FloorError(panel, sx, sy, reading, &fx, &fy);
          floors.push_back(std::hypot(fx, fy));
          floorsMm.push_back(std::hypot(fx * mmPerPxX, fy * mmPerPxY));
        }
        controller.Touch(reading.x, reading.y, true);
        ::Sleep(kReportIntervalMs);
      }
      controller.Touch(reading.x, reading.y, false);
      // The lift closes the touch: everything before it has arrived.
      const bool lifted = platform::hid::InputSink().WaitFor(
          [&](const platform::hid::CSinkReport& r) {
            int x, y;
            return ours(r) && !TouchingContact(r.Report, &x, &y);
          },
          kWaitMs);
      // Reports still on their way (a serial line delivers at its own pace) belong to this point:
      // wait until the controller's collection has been quiet for a moment.
      std::vector<platform::hid::CSinkReport> reports = platform::hid::InputSink().Take();
      for (int quiet = 0, polls = 0; quiet < kQuietPolls && polls < 100; ++polls) {
        ::Sleep(kQuietPollMs);
        auto more = platform::hid::InputSink().Take();
        const bool any = std::any_of(more.begin(), more.end(), ours);
        quiet = any ? 0 : quiet + 1;
        reports.insert(reports.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      }
      size_t found = 0;
      for (const auto& r : reports) {
        int x, y;
        if (!ours(r) || !TouchingContact(r.Report, &x, &y)) continue;
        // Logical 0..4095 spans the display.
        const double px = (x + 0.5) * width / 4096.0;
        const double py = (y + 0.5) * height / 4096.0;
        errors.push_back(std::hypot(px - sx, py - sy));
        errorsMm.push_back(std::hypot((px - sx) * mmPerPxX, (py - sy) * mmPerPxY));
        ++found;
      }
      if (!lifted || found == 0) ++stats.missed;
    }
  }
  stats.samples = errors.size();
  if (!floors.empty()) {
    stats.floorMeanPx = Mean(floors);
    stats.floorP95Px = Percentile(floors, 0.95);
    stats.floorMaxPx = *std::max_element(floors.begin(), floors.end());
    stats.floorMeanMm = Mean(floorsMm);
    stats.floorP95Mm = Percentile(floorsMm, 0.95);
  }
  if (errors.empty()) return stats;
  double sum = 0;
  for (double e : errors) sum += e;
  stats.meanPx = sum / errors.size();
  stats.p95Px = Percentile(errors, 0.95);
  stats.maxPx = *std::max_element(errors.begin(), errors.end());
  double sumMm = 0;
  for (double e : errorsMm) sumMm += e;
  stats.meanMm = sumMm / errorsMm.size();
  stats.p95Mm = Percentile(errorsMm, 0.95);
  stats.maxMm = *std::max_element(errorsMm.begin(), errorsMm.end());
  return stats;
}

}  // namespace road
