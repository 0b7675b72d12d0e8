/*
 * Answers the '4' and '5' output reports ahead of the controller model, holding the item settings
 * and two event tables itself. Handle copies the request into a local packet; event packets go to
 * EventOp, and the rest go through SetItem or GetItem, which edit the copy in place so that it
 * becomes the reply. Reports with another command or a bad frame are refused, which leaves them to
 * the controller. The model is only read here, for its removed state, its EEPROM words and its raw
 * touch reports.
 */
#include "sim/controller/DriverShim.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sim {

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Covers the 25 words 8 to 32, the end being exclusive. One nonzero word among them makes item 10
// take its corners from word 33 instead of word 0.
bool TableHasAnyByte(const CEepromWords& w) {
  return std::any_of(w.begin() + 8, w.begin() + 33, [](uint16_t v) { return v != 0; });
}

}  // namespace

bool CDriverShim::Handle(const uint8_t* report, size_t len, CInputReports& replies) {
  if (m_Model.Removed()) return true;
  if (report == nullptr || len < 3 || len > VENDOR_REPORT_SIZE || report[0] != VENDOR_REPORT_ID) return false;
  const size_t n = report[1];
  const uint8_t c = report[2];
  // n counts the command byte and its payload, so the packet spans n + 2 bytes. With n + 2 at most
  // len, and len at most 64, the copy below fits pkt.
  if ((c != '4' && c != '5') || n == 0 || n + 2 > len) return false;
  // The packet's own bytes; anything beyond it reads as 0.
  std::array<uint8_t, VENDOR_REPORT_SIZE> pkt{};
  std::memcpy(pkt.data(), report, n + 2);

  // Event packets: [03 05 '4' 10|11 op lo hi] -> [03 04 '4' sub op ok].
  if (c == '4' && (pkt[3] == 0x10 || pkt[3] == 0x11)) {
    const uint16_t value = static_cast<uint16_t>(pkt[5] | pkt[6] << 8);
    bool ok = pkt[3] == 0x10 ? EventOp(m_BeepEvents, BEEP_EVENT_SLOTS, pkt[4], value)
                             : EventOp(m_RemoveEvents, REMOVE_EVENT_SLOTS, pkt[4], value);
    // A refused operation is still answered, with 0 as the last byte.
    replies.push_back(CInputReport::Reply('4', {pkt[3], pkt[4], static_cast<uint8_t>(ok ? 1 : 0)}));
    return true;
  }
  if (c == '4')
    SetItem(pkt.data());
  else
    GetItem(pkt.data());
  CInputReport r;
  std::memcpy(r.m_Bytes.data(), pkt.data(), pkt.size());
  r[0] = VENDOR_REPORT_ID;
  r[2] = '3';
  // Only the reply's own bytes go out.
  const size_t replyLen = std::min<size_t>(static_cast<size_t>(r[1]) + 2, VENDOR_REPORT_SIZE);
  // Byte 1 may have been changed by the item handlers. A frequency read sets it to 4, so bytes 0
  // to 5 stay and whatever the request held after them is cleared.
  std::fill(r.m_Bytes.begin() + static_cast<std::ptrdiff_t>(replyLen), r.m_Bytes.end(), 0);
  replies.push_back(r);
  return true;
}

// Registering a value twice keeps two entries, and op 1 erases just the first match, so each entry
// needs its own removal.
bool CDriverShim::EventOp(std::vector<uint16_t>& table, size_t slots, uint8_t op, uint16_t value) {
  if (op == 0) {  // register: a null handle names no event
    if (value == 0 || table.size() >= slots) return false;
    table.push_back(value);
    return true;
  }
  if (op == 1) {
    auto it = std::find(table.begin(), table.end(), value);
    if (it == table.end()) return false;
    table.erase(it);
    return true;
  }
  return false;
}

void CDriverShim::SetItem(uint8_t* pkt) {
  CDriverSettings& s = m_Settings;
  const uint8_t* d = pkt + 4;
  switch (pkt[3]) {
    case 0:  // HID_RAW
      s.m_byActiveReportId = 3;
      s.m_byOptionMode = 0;
      break;
    case 1:  // HID_CALED
      s.m_byActiveReportId = static_cast<uint8_t>(s.m_ulReportId);
      s.m_byOptionMode = 1;
      break;
    case 2: ++s.m_ulValidateCount; break;
    case 4: s.m_ulBeepMode = d[0]; break;
    case 5:
      s.m_ulBeepFrequency = d[0] + 256u * d[1];
      pkt[1] = 4;
      break;
    case 6:
      s.m_ulBeepDuration = d[0] + 256u * d[1];
      pkt[1] = 4;
      break;
    case 7:
      if (d[0] == 0xFF) {  // query
        s.m_byActiveReportId = static_cast<uint8_t>(s.m_ulReportId);
        pkt[4] = static_cast<uint8_t>(s.m_ulAutoRightButton | s.m_byActiveReportId);
        pkt[5] = static_cast<uint8_t>(s.m_ulAutoRightButtonDuration);
      } else {
        // One byte carries both settings: 0x86 gives the button flag 0x80 and report id 6.
        s.m_ulAutoRightButton = d[0] & 0x80u;
        s.m_byActiveReportId = d[0] & 0x1F;
        s.m_ulReportId = s.m_byActiveReportId;
        s.m_ulAutoRightButtonDuration = d[1];
      }
      pkt[1] = 4;
      break;
    case 9: s.m_ulTouchDisable = d[0]; break;
    case 11: std::memcpy(&s.m_EdgeInfo, d, sizeof(CEdgeInfo)); break;  // little-endian host
    case 12: s.m_ulConstMode = Le32(d); break;
    case 13: s.m_ulConstRange = Le32(d); break;
    case 14: s.m_ulTouchEmulMode = Le32(d); break;
    case 15: s.m_ulCaliSource = Le32(d); break;
    default: break;
  }
}

void CDriverShim::GetItem(uint8_t* pkt) {
  CDriverSettings& s = m_Settings;
  uint8_t* d = pkt + 4;
  // Length 4 is the command, the item and two value bytes. 1000 goes out as E8 03; bits above the
  // low 16 are dropped.
  auto put16 = [&](uint32_t v) {
    pkt[1] = 4;
    d[0] = static_cast<uint8_t>(v);
    d[1] = static_cast<uint8_t>(v >> 8);
  };
  switch (pkt[3]) {
    case 0: pkt[1] = 3; d[0] = s.m_byOptionMode; break;
    case 2:
    case 4: pkt[1] = 3; d[0] = static_cast<uint8_t>(s.m_ulBeepMode); break;
    case 5: put16(s.m_ulBeepFrequency); break;
    case 6: put16(s.m_ulBeepDuration); break;
    case 7:
      s.m_byActiveReportId = static_cast<uint8_t>(s.m_ulReportId);
      pkt[1] = 4;
      d[0] = static_cast<uint8_t>(s.m_ulAutoRightButton | s.m_byActiveReportId);
      d[1] = static_cast<uint8_t>(s.m_ulAutoRightButtonDuration);
      break;
    case 8: pkt[1] = 2; ++s.m_ulUsbResetCount; break;
    case 9: pkt[1] = 3; d[0] = static_cast<uint8_t>(s.m_ulTouchDisable); break;
    case 10: {  // calibration rectangle: the block's corners in EEPROM order, low byte first
      const CEepromWords& w = m_Model.Eeprom();
      const size_t first = TableHasAnyByte(w) ? 33 : 0;
      // 16 bytes are eight words; a corner value of 1945 (0x0799) goes out as 99 07.
      pkt[1] = 2 + 16;
      for (size_t i = 0; i < 8; ++i) {
        d[2 * i] = static_cast<uint8_t>(w[first + i]);
        d[2 * i + 1] = static_cast<uint8_t>(w[first + i] >> 8);
      }
      break;
    }
    // 0x1E is 30: the command, the item and the 28 bytes of the record.
    case 11: pkt[1] = 0x1E; std::memcpy(d, &s.m_EdgeInfo, sizeof(CEdgeInfo)); break;
    case 12: put16(s.m_ulConstMode & 0xFFFF); break;
    case 13: put16(s.m_ulConstRange & 0xFFFF); break;
    case 14: pkt[1] = 3; d[0] = static_cast<uint8_t>(s.m_ulTouchEmulMode); break;
    default: break;  // echoed with '3'
  }
}

std::optional<CInputReport> CDriverShim::Touch(uint16_t x, uint16_t y, bool touching, uint8_t shift) const {
  if (!RawMode()) return std::nullopt;
  return m_Model.Touch(x, y, touching, shift);
}

}  // namespace sim
