// An emulated touch controller plugged into the machine: the controller model on the USB bus,
// driven by the `ravlin` driver. User mode sees the HID collections the driver declares; the
// controller sees the command packets the driver sends it and answers on its interrupt pipe.
// A USB controller with `driver = hid` is a HID device of its own instead: user mode sees its
// vendor collection and writes the command packets straight to it. A serial controller sits on
// its COM port, behind the Lanvex bus and the `dromek` driver.
// Its EEPROM is saved to its file in the state folder whenever a command changed it, before the
// controller answers: a write that could not be saved is reported once and gets no reply.
//
// This header is included by user-mode code (tests, programs) and by the machine's kernel side
// alike, so it names neither side's platform types.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim/controller/ControllerModel.h"
#include "sim/machine/MachineDescription.h"

struct _DEVICE_OBJECT;

namespace platform::hid {
class CHidDevice;
}
namespace platform::usb {
class CUsbPort;
}

namespace sim {

class CUsbTouchController;
class CSerialTouchController;
class CHidFirmwareController;

// A HID string of the machine description (plain text) as a device reports it.
std::u16string WidenText(const std::string& text);

// The function driver of the machine's USB touch controllers.
inline constexpr const char* kUsbTouchService = "ravlin";

// Installs what the USB touch controllers need before the first is plugged in: the driver's
// service key (with the calibration block kept in the controller, unless the registry already
// says otherwise) and the HID class driver. Idempotent.
void InstallUsbTouchDriver();
// The function driver of the machine's serial touch controllers (behind the Lanvex bus).
inline constexpr const char* kSerialTouchService = "dromek";
// Installs the serial side: the machine's COM ports with their device nodes, the serial touch
// driver's service key and, when `lanvex`, the Lanvex bus. Idempotent.
void InstallSerialPorts(const std::vector<std::string>& ports, bool lanvex);
// Hands a port to the Lanvex bus as the utility does: SkipEnumerations -2 on the port's node,
// the port value under the bus's key, then the bus's re-read, waited for.
void HandPortToLanvex(const std::string& port, uint32_t baud, bool hardwareFlow);
// Removes the Lanvex bus's devices (the machine powers off).
void ShutDownSerialBus();
// Waits (up to `timeoutMs` real milliseconds) until the drivers' threads have ended.
bool WaitForDriversToEnd(uint32_t timeoutMs);

class CEmulatedController {
 public:
  // The controller's model with its EEPROM loaded from `eepromFile` (factory contents when the
  // file does not exist). A damaged file is an error (returned, nothing created).
  static std::shared_ptr<CEmulatedController> Create(const CControllerDescription& description,
                                                     const std::filesystem::path& eepromFile, std::string* error);
  ~CEmulatedController();

  // Plugs the controller into a new port of the bus; its driver starts (identifying the
  // controller) before this returns. False, with the reason, when the driver did not start.
  bool Plug(std::string* error);
  // Pulls the cable (surprise removal): the collections go away at once.
  void Unplug();
  bool IsPlugged() const;

  // Waits (up to `timeoutMs` real milliseconds) until the driver's start-up conversation with
  // the controller is over: no command for a while. True when it was.
  bool WaitUntilQuiet(uint32_t timeoutMs = 20000);

  // A touch at raw device coordinates (11 + `shift` bits): the controller's point packet on the
  // interrupt pipe. The driver turns it into a raw vendor report in raw mode (item HID_RAW),
  // into HID reports otherwise. False when the controller is not plugged in. A controller with
  // HID firmware sends the raw report itself, and only while raw reporting is on (else false).
  bool Touch(uint16_t x, uint16_t y, bool touching, uint8_t shift = 0);

  // The model, locked, for inspection and its failure knobs.
  template <typename F>
  auto WithModel(F&& f) {
    using R = std::invoke_result_t<F&, CControllerModel&>;
    if constexpr (std::is_void_v<R>) {
      VisitModel([&](CControllerModel& model) { f(model); });
    } else {
      std::optional<R> result;
      VisitModel([&](CControllerModel& model) { result.emplace(f(model)); });
      return std::move(*result);
    }
  }
  void VisitModel(const std::function<void(CControllerModel&)>& visit);
  // The controller's USB side (its own knobs: stalls, transfer damage, split packets); null for
  // a serial controller.
  const std::shared_ptr<CUsbTouchController>& Usb() const { return m_usb; }
  // The controller's serial side (noise, split deliveries, the cable); null for a USB controller.
  const std::shared_ptr<CSerialTouchController>& Serial() const { return m_serial; }
  // The side of a USB controller whose firmware is a HID device (driver = hid); null otherwise
  // (Usb() is then null).
  const std::shared_ptr<CHidFirmwareController>& HidFirmware() const { return m_hid; }
  std::shared_ptr<platform::usb::CUsbPort> Port() const;

  // Sends a packet on the interrupt pipe as if the controller had: the report's packet (its
  // length byte + 2 bytes, the whole report when that is more than it holds), after its delay.
  void InjectInputReport(const CInputReport& report);
  // Sends raw bytes as one transfer.
  bool InjectTransfer(const std::vector<uint8_t>& bytes, uint32_t delayMs = 0);
  // The command packets the controller received since the last call, oldest first, as they
  // came over the wire (at most the last 256 are kept).
  std::vector<std::vector<uint8_t>> TakeWrites();

  const CControllerDescription& Description() const { return m_description; }
  // The HID device the class made of the driver's stack, or nullptr while there is none.
  std::shared_ptr<platform::hid::CHidDevice> HidDevice() const;
  // The path of the driver's vendor collection (usage page 0xFF00, the one with an output
  // report), or empty while there is none.
  std::string VendorCollectionPath() const;

 private:
  // The bus's device object of the controller while it is on the bus.
  _DEVICE_OBJECT* Pdo() const;
  class CMachineUsbController;
  class CMachineSerialController;
  class CMachineHidController;
  CEmulatedController(const CControllerDescription& description, const CEepromWords& eeprom,
                      std::filesystem::path eepromFile);
  void OnCommand();
  void SaveEepromIfChanged();
  bool SaveLocked(const CEepromWords& words, uint32_t count);

  const CControllerDescription m_description;
  const std::filesystem::path m_eepromFile;
  std::shared_ptr<CUsbTouchController> m_usb;
  std::shared_ptr<CSerialTouchController> m_serial;
  std::shared_ptr<CHidFirmwareController> m_hid;
  mutable std::mutex m_lock;  // the port, the write record, the saved-write count
  std::shared_ptr<platform::usb::CUsbPort> m_port;
  std::deque<std::vector<uint8_t>> m_writes;
  uint32_t m_savedWrites = 0;
  uint64_t m_lastCommandUs = 0;
  std::chrono::steady_clock::time_point m_lastCommandReal;
};

}  // namespace sim
