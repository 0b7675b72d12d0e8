/*
 * Plays the device end of a USB touch controller for the emulated bus. The bus asks it for
 * descriptors and hands it command packets; a packet passes the failure counters, is recorded,
 * checked for framing and given to the controller model, whose replies leave through SendLocked.
 * Touch sent by a test takes that same last step, so damage and splitting apply to replies and
 * touch alike. Mutable state is guarded by m_lock, and nothing can be sent before OnAttach
 * supplies a port or after OnDetach clears it. The static packet builders use no object state.
 */
#include "sim/usb/UsbTouchController.h"

#include <algorithm>
#include <utility>

namespace sim {
namespace {

constexpr uint8_t kHeaderDriver = 0x0A;  // command packets from the driver
constexpr uint8_t kHeaderHidFramed = 0x03;
constexpr uint8_t kInputModePacket = 0x05;  // [05 02 mode], HID-framed controllers only

// The vendor collection the controller reports for its HID interface (report id 3, 63 bytes in
// and out); only its length appears in the HID descriptor.
constexpr uint16_t kReportDescriptorLength = 34;

// Stores the low byte first: 0x1234 at offset 2 puts 0x34 in byte 2 and 0x12 in byte 3. It
// overwrites and never grows the vector, so offset + 1 must already exist.
void PutWord(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Builds a USB string descriptor: total length, type, then two bytes per character. The length
// must fit in one byte, hence the cap: 126 characters give 254, while 127 would give 256 and wrap
// to 0. Each char gets a zero high byte, which is correct UTF-16 for ASCII text; "AB" becomes a
// 6-byte descriptor.
std::vector<BYTE> StringOf(const std::string& text) {
  const size_t chars = std::min<size_t>(text.size(), 126);
  std::vector<BYTE> out{static_cast<BYTE>(2 + 2 * chars), USB_STRING_DESCRIPTOR_TYPE};
  for (size_t i = 0; i < chars; ++i) {
    out.push_back(static_cast<BYTE>(text[i]));
    out.push_back(0);
  }
  return out;
}

}  // namespace

CUsbTouchController::CUsbTouchController(CControllerIdentity identity) : m_model(std::move(identity)) {}

CUsbTouchController::CUsbTouchController(CControllerIdentity identity, const CEepromWords& eeprom)
    : m_model(std::move(identity), eeprom) {}

CUsbTouchController::~CUsbTouchController() = default;

std::shared_ptr<platform::usb::CUsbPort> CUsbTouchController::Plug(std::string_view functionService,
                                                                   platform::usb::CUsbPlugOptions options) {
  // PlugIn runs before the lock is taken because OnAttach and the descriptor methods take m_lock
  // themselves, and the mutex is not recursive. shared_from_this needs the object to be owned by a
  // shared_ptr already.
  auto port = platform::usb::PlugIn(shared_from_this(), functionService, std::move(options));
  std::lock_guard<std::mutex> guard(m_lock);
  // Kept as a weak_ptr, so the controller does not prolong the life of a port that its caller
  // owns.
  m_plugged = port;
  return port;
}

void CUsbTouchController::Unplug() {
  std::shared_ptr<platform::usb::CUsbPort> port;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    port = m_plugged.lock();
  }
  // Called with m_lock released, since OnDetach takes it. The local shared_ptr keeps the port
  // alive through the call; if the port has already gone, nothing happens.
  if (port) port->Unplug();
}

std::shared_ptr<platform::usb::CUsbPort> CUsbTouchController::Port() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_plugged.lock();
}

void CUsbTouchController::SetHidFramed(bool hidFramed) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_hidFramed = hidFramed;
}

std::optional<uint8_t> CUsbTouchController::InputMode() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_inputMode;
}

std::vector<std::vector<uint8_t>> CUsbTouchController::TakeCommands() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Reading and emptying happen under one lock, so a command that arrives meanwhile lands in the
  // next batch and is not lost.
  return std::exchange(m_commands, {});
}

// ---------------------------------------------------------------------------------------------
// Descriptors

std::vector<BYTE> CUsbTouchController::DeviceDescriptor() {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<BYTE> d = {18, USB_DEVICE_DESCRIPTOR_TYPE,
                         0x10, 0x01,  // USB 1.10
                         0, 0, 0,     // class per interface
                         64,          // bMaxPacketSize0
                         0, 0, 0, 0,  // idVendor, idProduct (below)
                         0x00, 0x01,  // bcdDevice 1.00
                         1, 2, 0,     // manufacturer, product, no serial number
                         1};
  // Bytes 8-9 and 10-11 are the zeroed id fields in the list above; adding or removing a byte
  // before them would shift these offsets.
  PutWord(d, 8, m_model.Identity().m_wVendorId);
  PutWord(d, 10, m_model.Identity().m_wProductId);
  return d;
}

std::vector<BYTE> CUsbTouchController::ConfigurationDescriptor() {
  // The 34 in the first row is the total of all four descriptors, 9 + 9 + 9 + 7, and must follow
  // any change to them. It equals kReportDescriptorLength only by coincidence.
  std::vector<BYTE> c = {
      9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 34, 0, 1, 1, 0,
      USB_CONFIG_BUS_POWERED | USB_CONFIG_REMOTE_WAKEUP, 50,  // 100 mA
      9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, 1, USB_DEVICE_CLASS_HUMAN_INTERFACE, 0, 0, 0,
      9, USB_HID_DESCRIPTOR_TYPE, 0x10, 0x01, 0, 1, USB_REPORT_DESCRIPTOR_TYPE, 0, 0,  // HID 1.10
      7, USB_ENDPOINT_DESCRIPTOR_TYPE, 0x81, USB_ENDPOINT_TYPE_INTERRUPT, 0, 0, 1,    // EP1 IN, 1 ms
  };
  // The HID descriptor starts at 18, so its report length is at 18 + 7 = 25; the endpoint starts
  // at 27, so its packet size is at 27 + 4 = 31.
  PutWord(c, 25, kReportDescriptorLength);
  PutWord(c, 31, kInterruptPacketSize);
  return c;
}

std::vector<BYTE> CUsbTouchController::StringDescriptor(UCHAR index, USHORT) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Indexes 1 and 2 are the ones the device descriptor names for manufacturer and product. The
  // language id is ignored, and an unknown index gives an empty vector.
  switch (index) {
    case 0:
      return {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};  // English (United States)
    case 1:
      return StringOf(m_model.Identity().m_strManufacturer);
    case 2:
      return StringOf(m_model.Identity().m_strProduct);
    default:
      return {};
  }
}

// ---------------------------------------------------------------------------------------------
// Commands and replies

USBD_STATUS CUsbTouchController::OnVendorControlOut(const USB_DEFAULT_PIPE_SETUP_PACKET&,
                                                    const std::vector<BYTE>& data) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Stalls are used up before failures: with one of each pending, the first command stalls and the
  // second returns m_failStatus. Neither reaches the record or the model.
  if (m_stall > 0) {
    --m_stall;
    return USBD_STATUS_STALL_PID;
  }
  if (m_fail > 0) {
    --m_fail;
    return m_failStatus;
  }
  // Recorded before any check of the content, so TakeCommands also shows empty packets and those
  // with the other framing's header.
  m_commands.push_back(data);
  if (data.empty()) return USBD_STATUS_SUCCESS;
  // Tested ahead of the header check, which would drop 0x05. [05 02 01] sets mode 1; a packet that
  // is too short, or has a zero second byte, still succeeds but leaves the mode as it was.
  if (m_hidFramed && data[0] == kInputModePacket) {
    if (data.size() >= 3 && data[1] >= 1) m_inputMode = data[2];
    return USBD_STATUS_SUCCESS;
  }
  // A packet with the header of the other framing is not a command to this controller.
  if (data[0] != (m_hidFramed ? kHeaderHidFramed : kHeaderDriver)) return USBD_STATUS_SUCCESS;
  // The model runs even when the controller is silent, so the command still takes effect there and
  // only the replies are withheld.
  const CInputReports replies = m_model.OnOutputReport(data.data(), data.size());
  if (m_silent) return USBD_STATUS_SUCCESS;
  for (const CInputReport& reply : replies) {
    // Byte 1 of a reply counts the bytes after the first two, so a value of 3 sends 5 bytes. The
    // cap keeps a large count from reading past the report.
    const size_t length = std::min<size_t>(static_cast<size_t>(reply[1]) + 2, CInputReport::size());
    SendLocked(std::vector<uint8_t>(reply.data(), reply.data() + length), reply.m_ulDelayMs);
  }
  return USBD_STATUS_SUCCESS;
}

void CUsbTouchController::OnAttach(platform::usb::CUsbPort* port) {
  std::lock_guard<std::mutex> guard(m_lock);
  // A plain pointer that is used only between this call and OnDetach.
  m_port = port;
  m_model.SetRemoved(false);
}

void CUsbTouchController::OnDetach() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_port = nullptr;
  m_model.SetRemoved(true);
}

void CUsbTouchController::OnPortReset() {
  // The controller restarts its USB side; anything it was about to send was dropped by the bus.
}

// ---------------------------------------------------------------------------------------------
// Sending

bool CUsbTouchController::SendTransfer(const std::vector<uint8_t>& bytes, uint32_t delayMs) {
  std::lock_guard<std::mutex> guard(m_lock);
  return SendLocked(bytes, delayMs);
}

bool CUsbTouchController::SendLocked(std::vector<uint8_t> bytes, uint32_t delayMs) {
  // Tested first, so an attempt without a port uses up neither the damage nor the split counter.
  if (!m_port) return false;
  if (m_damage > 0) {
    --m_damage;
    // The vector was passed by value, so the caller's bytes stay intact. Damage comes before
    // splitting, so the index counts from the start of the whole transfer.
    if (m_damageIndex < bytes.size()) bytes[m_damageIndex] ^= m_damageMask;
  }
  // A transfer of one byte or none cannot be split; it goes out whole and leaves the counter
  // alone.
  if (m_split > 0 && bytes.size() > 1) {
    --m_split;
    // Keeps both parts non-empty: for 5 bytes, a split point of 0 becomes 1 and 9 becomes 4. The
    // size test above also keeps the upper bound from falling below 1, which std::clamp does not
    // allow.
    const size_t at = std::clamp<size_t>(m_splitAt, 1, bytes.size() - 1);
    m_port->Send(std::vector<uint8_t>(bytes.begin(), bytes.begin() + at), delayMs);
    m_port->Send(std::vector<uint8_t>(bytes.begin() + at, bytes.end()), delayMs);
    return true;
  }
  m_port->Send(bytes, delayMs);
  return true;
}

bool CUsbTouchController::SendPoint(uint16_t x, uint16_t y, bool touching, uint8_t shift, size_t length,
                                    uint8_t touchId) {
  return SendTransfer(MakePointPacket(x, y, touching, shift, length, touchId));
}

void CUsbTouchController::SetSilent(bool silent) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_silent = silent;
}

void CUsbTouchController::StallNextCommands(size_t count) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Replaces what is left of an earlier count and does not add to it; 0 cancels it. The other
  // counted knobs work the same way.
  m_stall = count;
}

void CUsbTouchController::FailNextCommands(size_t count, USBD_STATUS status) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_fail = count;
  m_failStatus = status;
}

void CUsbTouchController::DamageNextTransfers(size_t count, size_t index, uint8_t mask) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_damage = count;
  m_damageIndex = index;
  m_damageMask = mask;
}

void CUsbTouchController::SplitNextTransfers(size_t count, size_t at) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_split = count;
  m_splitAt = at;
}

// ---------------------------------------------------------------------------------------------
// Packet formats

std::vector<uint8_t> CUsbTouchController::MakePointPacket(uint16_t x, uint16_t y, bool touching, uint8_t shift,
                                                          size_t length, uint8_t touchId) {
  uint8_t header;
  switch (length) {
    case 6: header = 0xA0; break;   // touch id in byte 5
    case 8: header = 0xA8; break;
    case 10: header = 0xE8; break;
    // Any length not listed falls back to the 5-byte form, so the result can be shorter than asked
    // for.
    default: length = 5; header = 0x80; break;
  }
  // Bit 0 is touch and bits 1-2 the shift, which the base headers leave clear: shift 2 with touch
  // turns 0x80 into 0x85.
  header |= static_cast<uint8_t>(((shift & 3) << 1) | (touching ? 1 : 0));
  std::vector<uint8_t> p(length, 0);
  p[0] = header;
  // Coordinates are split into two 7-bit halves, so their bytes never have bit 7 set as the header
  // does; bits above 14 are dropped. For x = 1000, 1000 >> 7 is 7 and the rest is 104, giving 07
  // 68.
  p[1] = static_cast<uint8_t>((x >> 7) & 0x7F);
  p[2] = static_cast<uint8_t>(x & 0x7F);
  p[3] = static_cast<uint8_t>((y >> 7) & 0x7F);
  p[4] = static_cast<uint8_t>(y & 0x7F);
  if (length > 5) p[5] = touchId;
  return p;
}

std::vector<uint8_t> CUsbTouchController::MakeActivePenPacket(uint16_t x, uint16_t y, uint16_t pressure, int8_t tiltX,
                                                              int8_t tiltY, uint8_t state, uint8_t penId) {
  std::vector<uint8_t> p(10, 0);
  p[0] = static_cast<uint8_t>(0xB0 | (state & 1));
  p[1] = static_cast<uint8_t>((x >> 7) & 0x7F);
  p[2] = static_cast<uint8_t>(x & 0x7F);
  p[3] = static_cast<uint8_t>((y >> 7) & 0x7F);
  p[4] = static_cast<uint8_t>(y & 0x7F);
  // Bit 7 is set here too, unlike in the coordinate bytes. Pen 2 with state 1 gives 0x80 | 0x40 |
  // 0x01 = 0xC1. The tip bit also appears in bit 0 of the header.
  p[5] = static_cast<uint8_t>(0x80 | ((penId & 3) << 5) | (state & 0x1F));
  p[6] = static_cast<uint8_t>((pressure >> 7) & 0x7F);
  p[7] = static_cast<uint8_t>(pressure & 0x7F);
  // Seven bits hold -64 to 63: -5 is sent as 0x7B, and a tilt outside that range wraps.
  p[8] = static_cast<uint8_t>(tiltX & 0x7F);
  p[9] = static_cast<uint8_t>(tiltY & 0x7F);
  return p;
}

std::vector<uint8_t> CUsbTouchController::MakeHidPoint(uint8_t reportId, uint8_t status, uint16_t x, uint16_t y) {
  std::vector<uint8_t> p(6, 0);
  p[0] = reportId;
  p[1] = status;
  PutWord(p, 2, x);
  PutWord(p, 4, y);
  return p;
}

std::vector<uint8_t> CUsbTouchController::MakeHidMultiTouch(uint8_t reportId, const std::vector<CHidContact>& contacts,
                                                            std::optional<uint8_t> contactCount) {
  std::vector<uint8_t> p(64, 0);
  p[0] = reportId;
  const bool wide = reportId == 0x17;  // four 14-byte contacts, y after two unread bytes
  const size_t slots = wide ? 4 : 5;
  const size_t stride = wide ? 14 : 10;
  const size_t yOffset = wide ? 6 : 4;
  const size_t count = std::min(contacts.size(), slots);
  // An explicit count is written unchecked, so a frame can announce more or fewer contacts than it
  // carries. Otherwise it is the number written: seven contacts given to a five-slot frame yield
  // 5.
  p[1] = contactCount.value_or(static_cast<uint8_t>(count));
  for (size_t i = 0; i < count; ++i) {
    // Slots begin after the id and count bytes, so the second is at 12, or at 16 in the wide form.
    // The last ends at 52 or 58, inside the 64-byte frame.
    const size_t at = 2 + i * stride;
    p[at] = contacts[i].m_byStatus;
    p[at + 1] = contacts[i].m_byId;
    PutWord(p, at + 2, contacts[i].m_wX);
    PutWord(p, at + yOffset, contacts[i].m_wY);
  }
  return p;
}

std::vector<uint8_t> CUsbTouchController::MakeHidPen(uint8_t reportId, const CHidPen& pen) {
  std::vector<uint8_t> p(12, 0);
  p[0] = reportId;
  p[1] = pen.m_byState;
  PutWord(p, 2, pen.m_wX);
  PutWord(p, 4, pen.m_wY);
  PutWord(p, 6, pen.m_wPressure);
  // The cast keeps the two's complement bits, so a tilt of -1 goes out as FF FF.
  PutWord(p, 8, static_cast<uint16_t>(pen.m_nTiltX));
  PutWord(p, 10, static_cast<uint16_t>(pen.m_nTiltY));
  return p;
}

std::vector<uint8_t> CUsbTouchController::MakeHidMultiPen(uint8_t reportId, const std::vector<CHidPen>& pens) {
  std::vector<uint8_t> p(50, 0);
  p[0] = reportId;
  const size_t count = std::min<size_t>(pens.size(), 4);
  for (size_t i = 0; i < count; ++i) {
    // Records follow the report id directly, at 1, 13, 25 and 37; the fourth ends at byte 48,
    // leaving byte 49 for the count. Pens past the fourth are left out.
    const size_t at = 1 + i * 12;
    p[at] = pens[i].m_byState;
    PutWord(p, at + 1, pens[i].m_wX);
    PutWord(p, at + 3, pens[i].m_wY);
    PutWord(p, at + 5, pens[i].m_wPressure);
    PutWord(p, at + 7, static_cast<uint16_t>(pens[i].m_nTiltX));
    PutWord(p, at + 9, static_cast<uint16_t>(pens[i].m_nTiltY));
    p[at + 11] = pens[i].m_byPenId;
  }
  p[49] = static_cast<uint8_t>(count);
  return p;
}

}  // namespace sim
