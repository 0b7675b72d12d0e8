// Helpers of the controller tests: requests padded to a 64-byte output report and replies
// compared as whole 64-byte reports.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/controller/ControllerModel.h"
#include "sim/controller/InputReport.h"

namespace sim::test {

using Bytes = std::vector<uint8_t>;

inline std::array<uint8_t, 64> Report(const Bytes& b) {
  std::array<uint8_t, 64> r{};
  for (size_t i = 0; i < b.size() && i < r.size(); ++i) r[i] = b[i];
  return r;
}

// The meaningful bytes of a reply: up to the last non-zero byte, at least 6.
inline Bytes Trim(const CInputReport& r) {
  size_t end = 64;
  while (end > 6 && r[end - 1] == 0) --end;
  return Bytes(r.m_Bytes.begin(), r.m_Bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

// An expected reply in the same form as Trim gives.
inline Bytes Norm(const Bytes& b) {
  CInputReport r;
  for (size_t i = 0; i < b.size() && i < 64; ++i) r[i] = b[i];
  return Trim(r);
}

inline std::vector<Bytes> Norm(const std::vector<Bytes>& bs) {
  std::vector<Bytes> out;
  for (const auto& b : bs) out.push_back(Norm(b));
  return out;
}

inline std::vector<Bytes> Trimmed(const CInputReports& rs) {
  std::vector<Bytes> out;
  for (const auto& r : rs) out.push_back(Trim(r));
  return out;
}

inline CInputReports Send(CControllerModel& m, const Bytes& b, size_t len = 64) {
  auto r = Report(b);
  return m.OnOutputReport(r.data(), len);
}

}  // namespace sim::test
