/*
 * Builds the ready-made controller identities and the vendor reports that carry replies. Each
 * factory starts from the header's defaults and overrides what differs. Both Reply overloads end
 * in the pointer one, which alone lays out the packet.
 */
#include "sim/controller/ControllerIdentity.h"

#include <cstring>

#include "sim/controller/InputReport.h"

namespace sim {

CControllerIdentity CControllerIdentity::Resistive() {
  CControllerIdentity id;
  id.m_wVendorId = 0x3F7A;
  id.m_wProductId = 0x0001;
  id.m_strProduct = "TirokaTouch USB Controller";
  id.m_strManufacturer = "TirokaTouch";
  id.m_strModelName = "TK2100";
  id.m_strTypeName = "ZAR2100";
  id.m_strVersion = "2.05";
  id.m_Family = EControllerFamily::Resistive;
  id.m_ParamBlock = EParamBlock::None;
  id.m_wIapDeviceId = 0x2100;
  return id;
}

CControllerIdentity CControllerIdentity::Pcap() {
  CControllerIdentity id;
  id.m_wVendorId = 0x3F7A;
  id.m_wProductId = 0x7900;
  id.m_strProduct = "TirokaTouch PCAP Controller";
  id.m_strManufacturer = "TirokaTouch";
  id.m_strModelName = "TK3200";
  id.m_strTypeName = "PCAP3200";
  id.m_strVersion = "1.20";
  id.m_Family = EControllerFamily::Pcap;
  id.m_ParamBlock = EParamBlock::Words64;
  id.m_wIapDeviceId = 0x3200;
  id.m_byPressure = 0;
  id.m_byMaxContacts = 10;
  return id;
}

CControllerIdentity CControllerIdentity::Tobrely() {
  CControllerIdentity id;
  id.m_wVendorId = 0x3F7A;
  id.m_wProductId = 0x7400;
  id.m_strProduct = "TirokaTouch USB Tobrely Controller";
  id.m_strManufacturer = "TirokaTouch";
  id.m_strModelName = "TOBRELY";
  id.m_strTypeName = "R2010";
  id.m_strVersion = "1.06";
  id.m_Family = EControllerFamily::Resistive;
  id.m_ParamBlock = EParamBlock::Words64;
  id.m_bReadsAnyWordWithC = true;
  id.m_wIapDeviceId = 0x7400;
  return id;
}

// With the default base this gives 0xA5C3 + 0x36 + 0x1F = 0xA618; the cast keeps the sum within 16
// bits.
uint16_t CControllerIdentity::TestModeGuard() const {
  return static_cast<uint16_t>(m_wTestModeGuardBase + '6' + 0x1F);
}

CInputReport CInputReport::Reply(uint8_t c, std::initializer_list<uint8_t> payload) {
  return Reply(c, payload.begin(), payload.size());
}

CInputReport CInputReport::Reply(uint8_t c, const uint8_t* payload, size_t count) {
  CInputReport r;
  // A longer payload is cut without notice; three bytes are taken by the id, the count and the
  // command.
  if (count > VENDOR_REPORT_SIZE - 3) count = VENDOR_REPORT_SIZE - 3;
  r[0] = VENDOR_REPORT_ID;
  // The count includes the command byte, so a payload of three bytes gives 4.
  r[1] = static_cast<uint8_t>(count + 1);
  r[2] = c;
  // An empty payload may come with a null pointer, which memcpy must not be given.
  if (count) std::memcpy(&r.m_Bytes[3], payload, count);
  return r;
}

}  // namespace sim
