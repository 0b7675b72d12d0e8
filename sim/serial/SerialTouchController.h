// The emulated touch controller on an RS-232 line: the same controller model (identity, EEPROM,
// command set) as on USB, speaking the serial framing: it takes command packets [0A n c ...] from
// the line and answers [0A n c ...]; touch goes out as point packets in the controller's format.
// Everything moves at the line's pace, at the baud rate and flow control the controller is set to.
// Failure knobs: silence, late replies (the model's), noise bytes, split deliveries, and the cable
// pulled and put back.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial/Serial.h"
#include "sim/controller/ControllerModel.h"

namespace sim {

class CSerialTouchController : public platform::serial::CSerialDevice,
                               public std::enable_shared_from_this<CSerialTouchController> {
 public:
  CSerialTouchController(CControllerIdentity identity, const CEepromWords& eeprom,
                         platform::serial::CLineSettings line);

  // Plugs the cable into `port` / pulls it out.
  void Plug(const std::shared_ptr<platform::serial::CComPort>& port);
  void Unplug();
  bool IsPlugged() const;
  std::shared_ptr<platform::serial::CComPort> Port() const;
  const platform::serial::CLineSettings& Line() const { return m_line; }

  template <typename F>
  auto WithModel(F&& f) {
    std::lock_guard<std::mutex> guard(m_lock);
    return f(m_model);
  }

  // Command packets received whole (as they came over the line), oldest first; Take empties.
  std::vector<std::vector<uint8_t>> TakeCommands();

  // Bytes on the line from the controller (after the noise and split knobs); false when unplugged.
  bool Send(const std::vector<uint8_t>& bytes, uint32_t delayMs = 0);
  // A point packet in the controller's format (5, 6, 8 or 10 bytes; see CUsbTouchController).
  // While the line is still busy with the previous point a touching sample is not sent (the
  // controller reports at the pace the line carries); a lift always is.
  bool SendPoint(uint16_t x, uint16_t y, bool touching, uint8_t shift = 0, size_t length = 5, uint8_t touchId = 0);
  static std::vector<uint8_t> MakePointPacket(uint16_t x, uint16_t y, bool touching, uint8_t shift = 0,
                                              size_t length = 5, uint8_t touchId = 0);

  // ---- Failure knobs ----
  void SetSilent(bool silent);
  // The next `count` sends are preceded by `noise` (bytes that start no packet, or anything).
  void NoiseBeforeNextSends(size_t count, std::vector<uint8_t> noise);
  // The next `count` sends go out in two: the first `at` bytes, then the rest `gapMs` later.
  void SplitNextSends(size_t count, size_t at, uint32_t gapMs);

  // CSerialDevice
  void OnReceive(const uint8_t* data, size_t length) override;

 private:
  bool SendLocked(std::vector<uint8_t> bytes, uint32_t delayMs);

  mutable std::mutex m_lock;
  CControllerModel m_model;
  const platform::serial::CLineSettings m_line;
  std::shared_ptr<platform::serial::CComPort> m_port;
  std::vector<uint8_t> m_packet;  // the command packet being received
  std::vector<std::vector<uint8_t>> m_commands;
  bool m_silent = false;
  size_t m_noise = 0;
  std::vector<uint8_t> m_noiseBytes;
  size_t m_split = 0;
  size_t m_splitAt = 0;
  uint32_t m_splitGapMs = 0;
};

}  // namespace sim
