// One 64-byte input report of the controller's vendor collection (report id 3), as the emulated
// controller hands it to whoever carries it to the host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sim {

constexpr size_t VENDOR_REPORT_SIZE = 64;
constexpr uint8_t VENDOR_REPORT_ID = 0x03;

struct CInputReport {
  std::array<uint8_t, VENDOR_REPORT_SIZE> m_Bytes{};
  // How long after the request the carrier should deliver this report (late-reply knob, or the
  // time a restart takes). The carrier waits with the platform clock.
  uint32_t m_ulDelayMs = 0;

  uint8_t& operator[](size_t i) { return m_Bytes[i]; }
  uint8_t operator[](size_t i) const { return m_Bytes[i]; }
  const uint8_t* data() const { return m_Bytes.data(); }
  static constexpr size_t size() { return VENDOR_REPORT_SIZE; }

  // A reply packet [03 n c payload...] with n = 1 + payload length (payload at most 61 bytes).
  static CInputReport Reply(uint8_t c, std::initializer_list<uint8_t> payload);
  static CInputReport Reply(uint8_t c, const uint8_t* payload, size_t count);
};

using CInputReports = std::vector<CInputReport>;

}  // namespace sim
