// An emulated touch controller plugged into the machine: the controller model behind a HID
// device whose vendor collection (report id 3, 64-byte reports) user mode talks to. Replies go
// out on the controller's own thread, each after the delay the model gives it, on the one clock.
// Until the drivers run on the machine, a driver shim answers what the driver answers itself.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/hidclass/HidClass.h"
#include "sim/controller/ControllerModel.h"
#include "sim/controller/DriverShim.h"
#include "sim/machine/MachineDescription.h"

namespace sim {

// A HID string of the machine description (plain text) as the device reports it.
std::u16string WidenText(const std::string& text);

class CEmulatedController : public platform::hid::CHidDeviceBackend,
                            public std::enable_shared_from_this<CEmulatedController> {
 public:
  // The controller's model with its EEPROM loaded from `eepromFile` (factory contents when the
  // file does not exist). A damaged file is an error (returned, nothing created).
  static std::shared_ptr<CEmulatedController> Create(const CControllerDescription& description,
                                                     const std::filesystem::path& eepromFile, std::string* error);
  ~CEmulatedController() override;

  // Plugs the controller in: its HID device appears on the machine.
  bool Plug(std::string* error);
  // Pulls the cable: the HID device goes away at once.
  void Unplug();
  bool IsPlugged() const;

  // A touch at raw device coordinates. In raw mode (item HID_RAW) it reaches the vendor
  // collection as a raw touch report; returns false when it went nowhere.
  bool Touch(uint16_t x, uint16_t y, bool touching);

  // The model, locked for inspection or for setting failure knobs.
  template <typename F>
  auto WithModel(F&& f) {
    std::lock_guard<std::mutex> guard(m_lock);
    return f(m_model, m_shim);
  }

  // Sends an input report as if the controller had (tests, the simulated person).
  void InjectInputReport(const CInputReport& report) { Send({report}); }
  // The output reports written to the controller since the last call, oldest first (at most the
  // last 256 are kept).
  std::vector<std::vector<uint8_t>> TakeWrites();

  const CControllerDescription& Description() const { return m_description; }
  std::shared_ptr<platform::hid::CHidDevice> HidDevice() const;

  // CHidDeviceBackend: an output report from user mode.
  void WriteReport(const std::vector<uint8_t>& report, std::function<void(DWORD)> done) override;

  // The vendor collection's report descriptor (mouse collection id 1, vendor collection id 3).
  static const std::vector<uint8_t>& ReportDescriptor();

 private:
  CEmulatedController(const CControllerDescription& description, const CEepromWords& eeprom,
                      std::filesystem::path eepromFile);
  void Send(const CInputReports& reports);
  void ReplyThread();
  void SaveEepromIfChanged();

  const CControllerDescription m_description;
  const std::filesystem::path m_eepromFile;
  mutable std::mutex m_lock;  // the model, the shim and the reply queue
  CControllerModel m_model;
  CDriverShim m_shim;
  uint32_t m_savedWrites = 0;
  std::deque<std::vector<uint8_t>> m_writes;
  std::shared_ptr<platform::hid::CHidDevice> m_device;
  struct Pending {
    uint64_t dueUs;
    CInputReport report;
  };
  std::deque<Pending> m_pending;
  std::condition_variable m_wake;
  std::thread m_thread;
  bool m_stopping = false;
};

}  // namespace sim
