// The emulated touch controller on the USB bus: its descriptors (one HID interface with a 64-byte
// interrupt-in endpoint), one command packet per vendor control transfer handed to the
// controller model, the model's replies sent on the interrupt pipe after their delays, and touch
// sent in the controller's own point format or in the HID formats. Failure knobs cover the
// controller's side of the wire: silence, stalls, transfer errors, damaged bytes, split packets
// and disconnection.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb/Usb.h"
#include "sim/controller/ControllerModel.h"

namespace sim {

// One contact of a HID multi-touch packet.
struct CHidContact {
  uint8_t m_byStatus = 0x01;  // bit 0 tip
  uint8_t m_byId = 0;
  uint16_t m_wX = 0;
  uint16_t m_wY = 0;
};

// One pen of a HID pen packet (12 bytes as a single pen; a record of the 50-byte multi-pen unit).
struct CHidPen {
  uint8_t m_byState = 0;
  uint16_t m_wX = 0;
  uint16_t m_wY = 0;
  uint16_t m_wPressure = 0;
  int16_t m_nTiltX = 0;
  int16_t m_nTiltY = 0;
  uint8_t m_byPenId = 0;  // multi-pen records only
};

// Made with std::make_shared (Plug hands the bus a reference to it).
class CUsbTouchController : public platform::usb::CUsbDeviceModel,
                            public std::enable_shared_from_this<CUsbTouchController> {
 public:
  explicit CUsbTouchController(CControllerIdentity identity);
  CUsbTouchController(CControllerIdentity identity, const CEepromWords& eeprom);
  ~CUsbTouchController() override;

  // Plugs the controller into the bus with its function driver (none: a bare PDO). The caller
  // owns the port; dropping it unplugs. Unplug pulls the cable (surprise removal).
  std::shared_ptr<platform::usb::CUsbPort> Plug(std::string_view functionService,
                                                platform::usb::CUsbPlugOptions options = {});
  void Unplug();
  std::shared_ptr<platform::usb::CUsbPort> Port() const;

  // The controller model, locked, for inspection and its own knobs (reply faults, EEPROM).
  template <typename F>
  auto WithModel(F&& f) {
    std::lock_guard<std::mutex> guard(m_lock);
    return f(m_model);
  }

  // HID-framed mode: the controller takes command packets with header 0x03 (and the input-mode
  // packet [05 02 mode]) instead of 0x0A.
  void SetHidFramed(bool hidFramed);
  // The last input mode the host set with [05 02 mode] (HID-framed mode).
  std::optional<uint8_t> InputMode() const;
  // Command packets received (as sent, header included), oldest first; Take empties the record.
  std::vector<std::vector<uint8_t>> TakeCommands();

  // Touch in the controller's own format. `length` 5 (no touch id), 6, 8 or 10; `shift` the
  // resolution shift s (coordinates of 11 + s bits); `touchId` goes to byte 5.
  static std::vector<uint8_t> MakePointPacket(uint16_t x, uint16_t y, bool touching, uint8_t shift = 0,
                                              size_t length = 5, uint8_t touchId = 0);
  // An active-pen packet (10 bytes): `state` the low bits of byte 5 (bit 0 tip, ...), `penId`
  // bits 5-6 of byte 5, pressure 14 bits, tilts 7-bit two's complement.
  static std::vector<uint8_t> MakeActivePenPacket(uint16_t x, uint16_t y, uint16_t pressure, int8_t tiltX,
                                                  int8_t tiltY, uint8_t state, uint8_t penId = 0);
  // HID formats: single point [id status x y] (id 1, 2 or 4); multi-touch frames of 64 bytes
  // (id 6 or 0x18: five 10-byte contacts; 0x17: four 14-byte contacts); pen packets (id 2 or
  // 0x1A), 12 bytes for one pen or the 50-byte multi-pen unit for several.
  static std::vector<uint8_t> MakeHidPoint(uint8_t reportId, uint8_t status, uint16_t x, uint16_t y);
  static std::vector<uint8_t> MakeHidMultiTouch(uint8_t reportId, const std::vector<CHidContact>& contacts,
                                                std::optional<uint8_t> contactCount = std::nullopt);
  static std::vector<uint8_t> MakeHidPen(uint8_t reportId, const CHidPen& pen);
  static std::vector<uint8_t> MakeHidMultiPen(uint8_t reportId, const std::vector<CHidPen>& pens);

  // Sends one transfer on the interrupt pipe (after the damage and split knobs); false when
  // the controller is not plugged in.
  bool SendTransfer(const std::vector<uint8_t>& bytes, uint32_t delayMs = 0);
  // Touch helpers: one packet, one transfer.
  bool SendPoint(uint16_t x, uint16_t y, bool touching, uint8_t shift = 0, size_t length = 5, uint8_t touchId = 0);

  // Failure knobs.
  // No replies to commands (they are still taken).
  void SetSilent(bool silent);
  // The next `count` command transfers stall, or fail with `status`; the command is lost.
  void StallNextCommands(size_t count);
  void FailNextCommands(size_t count, USBD_STATUS status);
  // The next `count` transfers the controller sends have byte `index` XORed with `mask`
  // (transfers shorter than that go out unchanged and still count).
  void DamageNextTransfers(size_t count, size_t index, uint8_t mask);
  // The next `count` transfers go out in two: the first `at` bytes, then the rest.
  void SplitNextTransfers(size_t count, size_t at);

  // CUsbDeviceModel
  std::vector<BYTE> DeviceDescriptor() override;
  std::vector<BYTE> ConfigurationDescriptor() override;
  std::vector<BYTE> StringDescriptor(UCHAR index, USHORT languageId) override;
  USBD_STATUS OnVendorControlOut(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, const std::vector<BYTE>& data) override;
  void OnAttach(platform::usb::CUsbPort* port) override;
  void OnDetach() override;
  void OnPortReset() override;

  static constexpr uint16_t kInterruptPacketSize = 64;

 private:
  // Under m_lock.
  bool SendLocked(std::vector<uint8_t> bytes, uint32_t delayMs);

  mutable std::mutex m_lock;
  CControllerModel m_model;
  platform::usb::CUsbPort* m_port = nullptr;
  std::weak_ptr<platform::usb::CUsbPort> m_plugged;
  bool m_hidFramed = false;
  std::optional<uint8_t> m_inputMode;
  std::vector<std::vector<uint8_t>> m_commands;
  bool m_silent = false;
  size_t m_stall = 0;
  size_t m_fail = 0;
  USBD_STATUS m_failStatus = USBD_STATUS_SUCCESS;
  size_t m_damage = 0;
  size_t m_damageIndex = 0;
  uint8_t m_damageMask = 0;
  size_t m_split = 0;
  size_t m_splitAt = 0;
};

}  // namespace sim
