// Stand-in for what the touch drivers answer themselves, until the drivers carry the vendor
// collection: the item commands '4' / '5' and the event packets. It sits in front of a
// CControllerModel (which knows nothing of it) and can be dropped once the drivers take over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/controller/ControllerModel.h"
#include "sim/controller/InputReport.h"

namespace sim {

// Edge-compensation record, as carried by item 11 (seven little-endian 32-bit values).
struct CEdgeInfo {
  int32_t m_lLeft = 100;
  int32_t m_lRight = 100;
  int32_t m_lTop = 100;
  int32_t m_lBottom = 100;
  int32_t m_lOffsetX = 0;
  int32_t m_lOffsetY = 0;
  uint32_t m_ulMode = 1;
};
static_assert(sizeof(CEdgeInfo) == 28);

// The driver settings the items set and get, with the drivers' defaults.
struct CDriverSettings {
  uint8_t m_byOptionMode = 1;         // 0 raw points to the vendor collection, 1 calibrated
  uint8_t m_byActiveReportId = 6;     // the report the touch path produces (3 in raw mode)
  uint32_t m_ulReportId = 6;          // stored report id, restored by HID_CALED
  uint32_t m_ulBeepMode = 0;
  uint32_t m_ulBeepFrequency = 1000;
  uint32_t m_ulBeepDuration = 200;
  uint32_t m_ulAutoRightButton = 0;
  uint32_t m_ulAutoRightButtonDuration = 50;
  uint32_t m_ulTouchDisable = 0;
  uint32_t m_ulConstMode = 1;
  uint32_t m_ulConstRange = 192;
  uint32_t m_ulTouchEmulMode = 0;
  uint32_t m_ulCaliSource = 0;
  CEdgeInfo m_EdgeInfo;
  uint32_t m_ulValidateCount = 0;     // HID_VALIDATE_EEPROM requests seen
  uint32_t m_ulUsbResetCount = 0;     // '5' 08 requests seen
};

class CDriverShim {
 public:
  static constexpr size_t BEEP_EVENT_SLOTS = 16;
  static constexpr size_t REMOVE_EVENT_SLOTS = 64;

  // `model` supplies the calibration corners of item 10 and the removed state.
  explicit CDriverShim(const CControllerModel& model) : m_Model(model) {}

  // True when the shim answered the output report (its replies appended to `replies`); false
  // when the report belongs to the controller. While the controller is removed every report is
  // taken and nothing is answered.
  bool Handle(const uint8_t* report, size_t len, CInputReports& replies);

  // Raw mode (item 0): touches go to the vendor collection as raw reports.
  bool RawMode() const { return m_Settings.m_byOptionMode == 0; }
  // The raw report of a touch sample when raw mode is on (and the controller present).
  std::optional<CInputReport> Touch(uint16_t x, uint16_t y, bool touching, uint8_t shift = 0) const;

  const CDriverSettings& Settings() const { return m_Settings; }
  CDriverSettings& MutableSettings() { return m_Settings; }

  // Registered event values (low 16 bits of the user's event handles), in registration order.
  const std::vector<uint16_t>& BeepEvents() const { return m_BeepEvents; }
  const std::vector<uint16_t>& RemoveEvents() const { return m_RemoveEvents; }

 private:
  void SetItem(uint8_t* pkt);
  void GetItem(uint8_t* pkt);
  bool EventOp(std::vector<uint16_t>& table, size_t slots, uint8_t op, uint16_t value);

  const CControllerModel& m_Model;
  CDriverSettings m_Settings;
  std::vector<uint16_t> m_BeepEvents;
  std::vector<uint16_t> m_RemoveEvents;
};

}  // namespace sim
