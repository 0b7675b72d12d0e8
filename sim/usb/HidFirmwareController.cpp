/*
 * Emulates the controller as a vendor-defined HID device. A report written to the device reaches
 * OnOutputReport through CBackend; the model answers, and the replies wait in m_pending by due
 * time until the delivery thread hands them to the device. m_lock guards the model, the queues and
 * m_device, but calls into the HID class are made without it, because they can lead back into this
 * object. The object must be owned by a shared_ptr before Plug, which passes on weak_from_this.
 */
#include "sim/usb/HidFirmwareController.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/base/Clock.h"
#include "platform/hidclass/HidClass.h"

namespace sim {

using platform::CClock;

// What the class driver holds of the controller: a weak reference, so that the device the
// controller holds does not keep the controller alive.
class CHidFirmwareController::CBackend : public platform::hid::CHidDeviceBackend {
 public:
  explicit CBackend(std::weak_ptr<CHidFirmwareController> owner) : m_owner(std::move(owner)) {}
  void WriteReport(const std::vector<uint8_t>& report, std::function<void(DWORD)> done) override {
    // The locked pointer keeps the controller alive for the length of the call. done reports the
    // write as finished once replies are queued or held, not once they are delivered.
    auto owner = m_owner.lock();
    if (!owner) {
      done(ERROR_DEVICE_NOT_CONNECTED);
      return;
    }
    owner->OnOutputReport(report);
    done(ERROR_SUCCESS);
  }

 private:
  std::weak_ptr<CHidFirmwareController> m_owner;
};

CHidFirmwareController::CHidFirmwareController(CControllerIdentity identity, const CEepromWords& eeprom)
    : m_model(std::move(identity), eeprom) {
  // The model counts as removed until Plug succeeds in attaching a device.
  m_model.SetRemoved(true);
  m_delivery = std::thread([this] { DeliveryLoop(); });
}

CHidFirmwareController::~CHidFirmwareController() {
  // The order matters: unplugging empties the queue, the flag is set under the lock so the thread
  // cannot miss it between its test and its wait, and the join comes before the members the thread
  // uses are destroyed.
  Unplug();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
  }
  m_wake.notify_all();
  m_delivery.join();
}

const std::vector<uint8_t>& CHidFirmwareController::ReportDescriptor() {
  // Report size and count are global items, so the output report shares the input's 63 bytes; with
  // the report id either is 64 bytes long.
  static const std::vector<uint8_t> descriptor = {
      0x06, 0x00, 0xFF,  // usage page (vendor 0xFF00)
      0x09, 0x01,        // usage 1
      0xA1, 0x01,        // collection (application)
      0x85, 0x03,        //   report id 3
      0x09, 0x01,        //   usage 1
      0x15, 0x00,        //   logical minimum 0
      0x26, 0xFF, 0x00,  //   logical maximum 255
      0x75, 0x08,        //   report size 8
      0x95, 0x3F,        //   report count 63
      0x81, 0x02,        //   input (data, variable, absolute)
      0x09, 0x01,        //   usage 1
      0x91, 0x02,        //   output (data, variable, absolute)
      0xC0,              // end collection
  };
  return descriptor;
}

bool CHidFirmwareController::Plug(const std::u16string& product, const std::u16string& manufacturer) {
  platform::hid::CHidDeviceConfig config;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_device) return false;
    const CControllerIdentity& id = m_model.Identity();
    config.VendorID = id.m_wVendorId;
    config.ProductID = id.m_wProductId;
    config.Product = product;
    config.Manufacturer = manufacturer;
    config.ReportDescriptor = ReportDescriptor();
    // Cleared before the device exists, so the model already counts as present if a write arrives
    // during the announcement. A failed Create sets it back below.
    m_model.SetRemoved(false);
  }
  // Created outside the lock: the class announces the interface, and whoever hears of it may
  // write to the controller at once.
  auto device = platform::hid::CHidDevice::Create(config, std::make_shared<CBackend>(weak_from_this()));
  std::lock_guard<std::mutex> guard(m_lock);
  m_device = device;
  if (!device) m_model.SetRemoved(true);
  return device != nullptr;
}

void CHidFirmwareController::Unplug() {
  std::shared_ptr<platform::hid::CHidDevice> device;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Swapped under the lock, so of two simultaneous calls only one gets the device to remove.
    device = std::exchange(m_device, nullptr);
    m_model.SetRemoved(true);
    // Dropped so that old replies cannot turn up after the cable is plugged in again.
    m_pending.clear();
    m_held.clear();
  }
  if (device) device->Remove();
}

bool CHidFirmwareController::IsPlugged() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_device != nullptr;
}

std::shared_ptr<platform::hid::CHidDevice> CHidFirmwareController::Device() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_device;
}

std::vector<std::vector<uint8_t>> CHidFirmwareController::TakeCommands() {
  std::lock_guard<std::mutex> guard(m_lock);
  return std::exchange(m_commands, {});
}

void CHidFirmwareController::OnOutputReport(const std::vector<uint8_t>& report) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_commands.push_back(report);
  // The report id (3) is the command packet's header byte.
  const CInputReports replies = m_model.OnOutputReport(report.data(), std::min<size_t>(report.size(), 64));
  for (const CInputReport& reply : replies) {
    std::vector<uint8_t> bytes(reply.data(), reply.data() + CInputReport::size());
    // Byte 2 follows the header and the length: while 0x41 is held, a reply 03 01 41 is kept back.
    // -1 matches nothing. A held reply loses its delay.
    if (m_holdChar >= 0 && reply[2] == m_holdChar)
      m_held.push_back(std::move(bytes));
    else
      SendLocked(bytes, reply.m_ulDelayMs);
  }
}

void CHidFirmwareController::HoldReplies(uint8_t replyChar) {
  std::lock_guard<std::mutex> guard(m_lock);
  // One character at a time: a new call replaces the last, but replies already held stay until
  // ReleaseReplies.
  m_holdChar = replyChar;
}

void CHidFirmwareController::ReleaseReplies() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_holdChar = -1;
  // Sent in the order they were held, due at once.
  for (const auto& report : m_held) SendLocked(report, 0);
  m_held.clear();
}

size_t CHidFirmwareController::HeldReplies() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_held.size();
}

bool CHidFirmwareController::Send(const std::vector<uint8_t>& report, uint32_t delayMs) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_device) return false;
  SendLocked(report, delayMs);
  return true;
}

bool CHidFirmwareController::SendRawPoint(uint16_t x, uint16_t y, bool touching, uint8_t shift) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Raw points go out only while the model is in raw mode; otherwise the call returns false and
  // sends nothing.
  if (!m_device || !m_model.RawMode()) return false;
  const CInputReport r = CControllerModel::MakeRawTouchReport(x, y, touching, shift);
  SendLocked(std::vector<uint8_t>(r.data(), r.data() + CInputReport::size()), 0);
  return true;
}

void CHidFirmwareController::SendLocked(const std::vector<uint8_t>& report, uint32_t delayMs) {
  if (!m_device) return;
  // The key is the due time in microseconds: a delay of 20 ms adds 20000. Widening before the
  // multiplication keeps long delays from overflowing 32 bits.
  m_pending.emplace(CClock::NowUs() + static_cast<uint64_t>(delayMs) * 1000, report);
  m_wake.notify_all();
}

// Sends the input reports when they are due, in order, one at a time, outside the lock.
void CHidFirmwareController::DeliveryLoop() {
  std::unique_lock<std::mutex> guard(m_lock);
  while (!m_stop) {
    if (m_pending.empty()) {
      m_wake.wait_for(guard, std::chrono::milliseconds(200));
      continue;
    }
    const uint64_t now = CClock::NowUs();
    auto first = m_pending.begin();
    if (first->first > now) {
      // SendLocked wakes this wait early; the loop then looks at the front again, so a new report
      // that is due sooner goes first.
      m_wake.wait_until(guard, CClock::RealDeadlineUs(first->first - now));
      continue;
    }
    // Taken out of the queue before the lock is released, because Unplug may clear the queue
    // during delivery. The copied pointer keeps the device alive meanwhile.
    std::vector<uint8_t> report = std::move(first->second);
    m_pending.erase(first);
    auto device = m_device;
    guard.unlock();
    if (device) device->DeliverInputReport(report.data(), report.size());
    guard.lock();
  }
}

}  // namespace sim
