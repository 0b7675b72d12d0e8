#include "sim/machine/EmulatedController.h"

#include <algorithm>

#include "platform/base/Clock.h"

namespace sim {

using platform::CClock;

namespace {

CControllerIdentity IdentityOf(const CControllerDescription& d) {
  CControllerIdentity id = d.m_kind == EControllerKind::Resistive ? CControllerIdentity::Resistive()
                                                                  : CControllerIdentity::Pcap();
  id.m_wVendorId = d.m_vid;
  id.m_wProductId = d.m_pid;
  if (!d.m_product.empty()) id.m_strProduct = d.m_product;
  if (!d.m_manufacturer.empty()) id.m_strManufacturer = d.m_manufacturer;
  if (!d.m_model.empty()) id.m_strModelName = d.m_model;
  if (!d.m_type.empty()) id.m_strTypeName = d.m_type;
  if (!d.m_version.empty()) id.m_strVersion = d.m_version;
  return id;
}

}  // namespace

std::u16string WidenText(const std::string& text) {
  // The machine description holds valid UTF-8 (its parser checks); the device speaks UTF-16.
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += 1 + extra;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

const std::vector<uint8_t>& CEmulatedController::ReportDescriptor() {
  static const std::vector<uint8_t> descriptor = {
      // Mouse: report id 1, three buttons, absolute 15-bit x and y.
      0x05, 0x01,        // Usage Page (Generic Desktop)
      0x09, 0x02,        // Usage (Mouse)
      0xA1, 0x01,        // Collection (Application)
      0x85, 0x01,        //   Report ID (1)
      0x09, 0x01,        //   Usage (Pointer)
      0xA1, 0x00,        //   Collection (Physical)
      0x05, 0x09,        //     Usage Page (Button)
      0x19, 0x01,        //     Usage Minimum (1)
      0x29, 0x03,        //     Usage Maximum (3)
      0x15, 0x00,        //     Logical Minimum (0)
      0x25, 0x01,        //     Logical Maximum (1)
      0x95, 0x03,        //     Report Count (3)
      0x75, 0x01,        //     Report Size (1)
      0x81, 0x02,        //     Input (Data, Variable, Absolute)
      0x95, 0x01,        //     Report Count (1)
      0x75, 0x05,        //     Report Size (5)
      0x81, 0x03,        //     Input (Constant): padding
      0x05, 0x01,        //     Usage Page (Generic Desktop)
      0x09, 0x30,        //     Usage (X)
      0x09, 0x31,        //     Usage (Y)
      0x15, 0x00,        //     Logical Minimum (0)
      0x26, 0xFF, 0x7F,  //     Logical Maximum (32767)
      0x75, 0x10,        //     Report Size (16)
      0x95, 0x02,        //     Report Count (2)
      0x81, 0x02,        //     Input (Data, Variable, Absolute)
      0xC0,              //   End Collection
      0xC0,              // End Collection
      // Vendor collection: report id 3, 63 data bytes in and out (64 with the id).
      0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
      0x09, 0x01,        // Usage (1)
      0xA1, 0x01,        // Collection (Application)
      0x85, 0x03,        //   Report ID (3)
      0x09, 0x01,        //   Usage (1)
      0x15, 0x00,        //   Logical Minimum (0)
      0x26, 0xFF, 0x00,  //   Logical Maximum (255)
      0x75, 0x08,        //   Report Size (8)
      0x95, 0x3F,        //   Report Count (63)
      0x81, 0x02,        //   Input (Data, Variable, Absolute)
      0x09, 0x01,        //   Usage (1)
      0x95, 0x3F,        //   Report Count (63)
      0x91, 0x02,        //   Output (Data, Variable, Absolute)
      0xC0,              // End Collection
  };
  return descriptor;
}

std::shared_ptr<CEmulatedController> CEmulatedController::Create(const CControllerDescription& description,
                                                                 const std::filesystem::path& eepromFile,
                                                                 std::string* error) {
  CEepromWords words = FactoryEeprom(IdentityOf(description));
  std::error_code ec;
  if (std::filesystem::exists(eepromFile, ec)) {
    if (auto problem = LoadEepromFile(eepromFile, words)) {
      if (error) *error = problem->ToString();
      return nullptr;
    }
  }
  return std::shared_ptr<CEmulatedController>(new CEmulatedController(description, words, eepromFile));
}

CEmulatedController::CEmulatedController(const CControllerDescription& description, const CEepromWords& eeprom,
                                         std::filesystem::path eepromFile)
    : m_description(description),
      m_eepromFile(std::move(eepromFile)),
      m_model(IdentityOf(description), eeprom),
      m_shim(m_model) {
  m_savedWrites = m_model.EepromWriteCount();
  m_thread = std::thread([this] { ReplyThread(); });
}

CEmulatedController::~CEmulatedController() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopping = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

bool CEmulatedController::Plug(std::string* error) {
  platform::hid::CHidDeviceConfig config;
  config.VendorID = m_description.m_vid;
  config.ProductID = m_description.m_pid;
  config.Product = WidenText(m_model.Identity().m_strProduct);
  config.Manufacturer = WidenText(m_model.Identity().m_strManufacturer);
  config.SerialNumber = WidenText(m_description.m_serial);
  config.ReportDescriptor = ReportDescriptor();
  platform::hid::EHidParseResult result;
  auto device = platform::hid::CHidDevice::Create(config, shared_from_this(), &result);
  if (!device) {
    if (error) *error = std::string("report descriptor refused: ") + platform::hid::HidParseResultName(result);
    return false;
  }
  std::lock_guard<std::mutex> guard(m_lock);
  m_model.SetRemoved(false);
  m_device = device;
  return true;
}

void CEmulatedController::Unplug() {
  std::shared_ptr<platform::hid::CHidDevice> device;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_model.SetRemoved(true);
    m_pending.clear();
    device = std::move(m_device);
  }
  if (device) device->Remove();
}

bool CEmulatedController::IsPlugged() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_device != nullptr;
}

std::shared_ptr<platform::hid::CHidDevice> CEmulatedController::HidDevice() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_device;
}

bool CEmulatedController::Touch(uint16_t x, uint16_t y, bool touching) {
  std::optional<CInputReport> report;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_device) return false;
    report = m_shim.Touch(x, y, touching);
  }
  if (!report) return false;
  Send({*report});
  return true;
}

void CEmulatedController::WriteReport(const std::vector<uint8_t>& report, std::function<void(DWORD)> done) {
  CInputReports replies;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_device) {
      done(ERROR_DEVICE_NOT_CONNECTED);
      return;
    }
    m_writes.push_back(report);
    if (m_writes.size() > 256) m_writes.pop_front();
    if (!m_shim.Handle(report.data(), report.size(), replies)) replies = m_model.OnOutputReport(report.data(), report.size());
  }
  SaveEepromIfChanged();
  done(ERROR_SUCCESS);
  Send(replies);
}

std::vector<std::vector<uint8_t>> CEmulatedController::TakeWrites() {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::vector<uint8_t>> out(m_writes.begin(), m_writes.end());
  m_writes.clear();
  return out;
}

void CEmulatedController::Send(const CInputReports& reports) {
  if (reports.empty()) return;
  std::lock_guard<std::mutex> guard(m_lock);
  const uint64_t now = CClock::NowUs();
  for (const auto& r : reports) m_pending.push_back({now + static_cast<uint64_t>(r.m_ulDelayMs) * 1000, r});
  // Reports leave in due order; equal due times keep their order.
  std::stable_sort(m_pending.begin(), m_pending.end(), [](const Pending& a, const Pending& b) { return a.dueUs < b.dueUs; });
  m_wake.notify_all();
}

void CEmulatedController::ReplyThread() {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    if (m_stopping) return;
    if (m_pending.empty()) {
      m_wake.wait(lock);
      continue;
    }
    const uint64_t now = CClock::NowUs();
    if (m_pending.front().dueUs > now) {
      m_wake.wait_until(lock, CClock::RealDeadlineUs(m_pending.front().dueUs - now));
      continue;
    }
    CInputReport report = m_pending.front().report;
    m_pending.pop_front();
    auto device = m_device;
    lock.unlock();
    if (device) device->DeliverInputReport(report.data(), report.size());
    lock.lock();
  }
}

void CEmulatedController::SaveEepromIfChanged() {
  CEepromWords words;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_model.EepromWriteCount() == m_savedWrites) return;
    m_savedWrites = m_model.EepromWriteCount();
    words = m_model.Eeprom();
  }
  std::string error;
  if (!SaveEepromFile(m_eepromFile, words, &error)) {
    // The controller keeps its contents; the machine's copy on disk stays the last good one.
    std::fprintf(stderr, "touch machine: cannot save %s: %s\n", m_eepromFile.c_str(), error.c_str());
  }
}

}  // namespace sim
