// An emulated touch controller on USB whose firmware is a HID device of its own: the system's
// HID driver takes it, with no touch driver of ours in between. User mode sees its own vendor and
// product id and strings, and one vendor collection (report id 3, 63 bytes each way): every
// output report goes to the controller model as it was written, and the model's replies come
// back as input reports after their delays. Since no driver answers the report-mode items, the
// model answers them (CControllerIdentity::m_bAnswersItems). Touch reaches the vendor collection
// as raw reports while the host has raw reporting on; the device has no pointer collection.
//
// The machine's kernel side includes this header too, so it names no platform types.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/controller/ControllerModel.h"

namespace platform::hid {
class CHidDevice;
}

namespace sim {

// Made with std::make_shared (Plug hands the class driver a reference to it).
class CHidFirmwareController : public std::enable_shared_from_this<CHidFirmwareController> {
 public:
  CHidFirmwareController(CControllerIdentity identity, const CEepromWords& eeprom);
  virtual ~CHidFirmwareController();

  // The device arrives at the HID class with these strings (its collection's interface is
  // announced); false when it is already plugged in.
  bool Plug(const std::u16string& product, const std::u16string& manufacturer);
  // Pulls the cable: the collection goes away at once; replies not yet sent are dropped.
  void Unplug();
  bool IsPlugged() const;
  std::shared_ptr<platform::hid::CHidDevice> Device() const;

  // The controller model, locked, for inspection and its knobs.
  template <typename F>
  auto WithModel(F&& f) {
    std::lock_guard<std::mutex> guard(m_lock);
    return f(m_model);
  }

  // Output reports received (report id first, as written), oldest first; Take empties the record.
  std::vector<std::vector<uint8_t>> TakeCommands();
  // Sends one input report on the vendor collection after `delayMs` of the machine's clock;
  // false when the controller is not plugged in.
  bool Send(const std::vector<uint8_t>& report, uint32_t delayMs = 0);
  // A touch as a raw report, sent only while raw reporting is on.
  bool SendRawPoint(uint16_t x, uint16_t y, bool touching, uint8_t shift = 0);

  // A busy controller: its replies with the reply character `replyChar` wait, in order, until
  // ReleaseReplies sends them. HeldReplies counts those waiting.
  void HoldReplies(uint8_t replyChar);
  void ReleaseReplies();
  size_t HeldReplies() const;

  // An output report from the class driver (report id first).
  virtual void OnOutputReport(const std::vector<uint8_t>& report);

  // The report descriptor: the vendor collection alone.
  static const std::vector<uint8_t>& ReportDescriptor();

 private:
  class CBackend;
  void SendLocked(const std::vector<uint8_t>& report, uint32_t delayMs);
  void DeliveryLoop();

  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  CControllerModel m_model;
  std::shared_ptr<platform::hid::CHidDevice> m_device;
  std::vector<std::vector<uint8_t>> m_commands;
  std::multimap<uint64_t, std::vector<uint8_t>> m_pending;  // input reports by due time (us)
  int m_holdChar = -1;
  std::vector<std::vector<uint8_t>> m_held;
  bool m_stop = false;
  std::thread m_delivery;
};

}  // namespace sim
