/*
 * Emulates a touch controller at the device end of a serial port. Bytes from the line enter
 * OnReceive, which assembles packets, records them and passes them to the model. Replies and the
 * caller's own packets leave through SendLocked, where the noise and split knobs act. One mutex
 * guards the port, the partial packet, the model and the knobs; SendLocked expects it to be held.
 * The object must be owned by a shared_ptr before Plug, which calls shared_from_this.
 */
#include "sim/serial/SerialTouchController.h"

#include <algorithm>
#include <utility>

#include "sim/usb/UsbTouchController.h"

namespace sim {
namespace {

constexpr uint8_t kSerialHeader = 0x0A;
// Counts the header and length bytes too, so the length byte can be at most 62.
constexpr size_t kMaxPacket = 64;

}  // namespace

CSerialTouchController::CSerialTouchController(CControllerIdentity identity, const CEepromWords& eeprom,
                                               platform::serial::CLineSettings line)
    : m_model(std::move(identity), eeprom), m_line(line) {}

void CSerialTouchController::Plug(const std::shared_ptr<platform::serial::CComPort>& port) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_port = port;
    m_packet.clear();
    m_model.SetRemoved(false);
  }
  // Called after the lock is released, so a port that calls straight back into OnReceive would not
  // deadlock.
  if (port) port->Connect(shared_from_this(), m_line);
}

void CSerialTouchController::Unplug() {
  std::shared_ptr<platform::serial::CComPort> port;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Moving the port out leaves m_port null, so sends fail from here on, even before Disconnect
    // returns.
    port = std::move(m_port);
    m_packet.clear();
  }
  if (port) port->Disconnect();
}

bool CSerialTouchController::IsPlugged() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_port != nullptr;
}

std::shared_ptr<platform::serial::CComPort> CSerialTouchController::Port() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_port;
}

std::vector<std::vector<uint8_t>> CSerialTouchController::TakeCommands() {
  std::lock_guard<std::mutex> guard(m_lock);
  return std::exchange(m_commands, {});
}

void CSerialTouchController::OnReceive(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = data[i];
    if (m_packet.empty()) {
      if (b == kSerialHeader) m_packet.push_back(b);  // anything else between packets is line noise
      continue;
    }
    // The second byte is the length of what follows it: 62 makes a packet of 64 bytes and fits, 63
    // would make 65 and is refused.
    if (m_packet.size() == 1 && (b == 0 || b + 2u > kMaxPacket)) {
      m_packet.clear();  // no packet has that length: wait for the next header
      if (b == kSerialHeader) m_packet.push_back(b);
      continue;
    }
    m_packet.push_back(b);
    // 0A 01 41 is complete at three bytes, since its length byte 1 plus 2 is 3.
    if (m_packet.size() < 2 || m_packet.size() < m_packet[1] + 2u) continue;
    m_commands.push_back(m_packet);
    // Keeps the newest 256 commands if nobody takes them.
    if (m_commands.size() > 256) m_commands.erase(m_commands.begin());
    const CInputReports replies = m_model.OnOutputReport(m_packet.data(), m_packet.size());
    m_packet.clear();
    // Silence drops only the replies; the command has been recorded and the model has acted on it.
    if (m_silent) continue;
    for (const CInputReport& reply : replies) {
      // The model's reply has a fixed size; only the used part goes on the line, so a length byte
      // of 3 sends 5 bytes.
      const size_t n = std::min<size_t>(static_cast<size_t>(reply[1]) + 2, CInputReport::size());
      std::vector<uint8_t> bytes(reply.data(), reply.data() + n);
      bytes[0] = kSerialHeader;
      SendLocked(std::move(bytes), reply.m_ulDelayMs);
    }
  }
}

bool CSerialTouchController::Send(const std::vector<uint8_t>& bytes, uint32_t delayMs) {
  std::lock_guard<std::mutex> guard(m_lock);
  return SendLocked(bytes, delayMs);
}

bool CSerialTouchController::SendLocked(std::vector<uint8_t> bytes, uint32_t delayMs) {
  if (!m_port) return false;
  // Noise goes in before the split, so the split position counts noise bytes: two of them and a
  // split at 3 put only the packet's header in the first part.
  if (m_noise > 0) {
    --m_noise;
    bytes.insert(bytes.begin(), m_noiseBytes.begin(), m_noiseBytes.end());
  }
  if (m_split > 0 && bytes.size() > 1) {
    --m_split;
    // Leaves at least one byte in each part: for 5 bytes, 0 becomes 1 and 9 becomes 4.
    const size_t at = std::clamp<size_t>(m_splitAt, 1, bytes.size() - 1);
    m_port->DeviceSend(std::vector<uint8_t>(bytes.begin(), bytes.begin() + at), delayMs);
    m_port->DeviceSend(std::vector<uint8_t>(bytes.begin() + at, bytes.end()), delayMs + m_splitGapMs);
    return true;
  }
  m_port->DeviceSend(bytes, delayMs);
  return true;
}

std::vector<uint8_t> CSerialTouchController::MakePointPacket(uint16_t x, uint16_t y, bool touching, uint8_t shift,
                                                             size_t length, uint8_t touchId) {
  return CUsbTouchController::MakePointPacket(x, y, touching, shift, length, touchId);
}

// False means unplugged; a touching sample dropped because the line is busy still returns true.
bool CSerialTouchController::SendPoint(uint16_t x, uint16_t y, bool touching, uint8_t shift, size_t length,
                                       uint8_t touchId) {
  const auto packet = MakePointPacket(x, y, touching, shift, length, touchId);
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_port) return false;
  // The controller samples faster than a slow line carries: while the previous point is still
  // going out, a new sample of the touch replaces it (is not sent). A lift is always sent.
  if (touching && m_port->DeviceBacklog() >= packet.size()) return true;
  return SendLocked(packet, 0);
}

void CSerialTouchController::SetSilent(bool silent) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_silent = silent;
}

void CSerialTouchController::NoiseBeforeNextSends(size_t count, std::vector<uint8_t> noise) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_noise = count;
  m_noiseBytes = std::move(noise);
}

void CSerialTouchController::SplitNextSends(size_t count, size_t at, uint32_t gapMs) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_split = count;
  m_splitAt = at;
  m_splitGapMs = gapMs;
}

}  // namespace sim
