// The emulated controller's kernel side: the controller on the USB bus, and the installation
// of its driver.
#include <wdm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/base/Clock.h"
#include "platform/base/StateFolder.h"
#include "platform/hidclass/MinidriverStack.h"
#include "platform/kernel/Kernel.h"
#include "platform/usb/Usb.h"
#include "platform/serial/Lanvex.h"
#include "platform/serial/Serial.h"
#include "platform/win32/RegistryStore.h"
#include "sim/machine/EmulatedController.h"
#include "sim/serial/SerialTouchController.h"
#include "sim/usb/HidFirmwareController.h"
#include "sim/usb/UsbTouchController.h"

namespace sim {

using platform::CClock;

namespace {

// Builds what the controller says about itself: a preset for the kind, overlaid with the texts and
// numbers of the description. Only Resistive and Tobrely have a branch of their own, so Pen shares
// the Pcap preset.
CControllerIdentity IdentityOf(const CControllerDescription& d) {
  CControllerIdentity id = d.m_kind == EControllerKind::Resistive ? CControllerIdentity::Resistive()
                           : d.m_kind == EControllerKind::Tobrely ? CControllerIdentity::Tobrely()
                                                                  : CControllerIdentity::Pcap();
  // With no touch driver in between, the firmware answers the report-mode items itself.
  id.m_bAnswersItems = d.m_bus == EControllerBus::Usb && d.m_driver == EControllerDriver::Hid;
  // The ids are copied unconditionally, zeros included, while an empty text or a contact count of
  // 0 below keeps the preset's value.
  id.m_wVendorId = d.m_vid;
  id.m_wProductId = d.m_pid;
  if (!d.m_product.empty()) id.m_strProduct = d.m_product;
  if (!d.m_manufacturer.empty()) id.m_strManufacturer = d.m_manufacturer;
  if (!d.m_model.empty()) id.m_strModelName = d.m_model;
  if (!d.m_type.empty()) id.m_strTypeName = d.m_type;
  if (!d.m_version.empty()) id.m_strVersion = d.m_version;
  if (d.m_maxContacts > 0) id.m_byMaxContacts = static_cast<uint8_t>(d.m_maxContacts);
  return id;
}

// Upper bound on the commands held for TakeWrites; when the 257th arrives, the oldest is dropped.
constexpr size_t kWritesKept = 256;
// The driver's start-up pauses a few milliseconds between its steps and waits for each reply;
// a silence this long (emulated time, and at least kQuietReal of real time, since power-on runs
// on a fast clock and a busy host may hold a thread back) means it is done.
constexpr uint64_t kQuietUs = 150 * 1000;
constexpr auto kQuietReal = std::chrono::milliseconds(60);

}  // namespace

// Prepares the registry for the USB touch driver and installs the HID class driver. It must run
// before a controller is plugged if the driver is to find its service key.
void InstallUsbTouchDriver() {
  auto& registry = platform::registry::CRegistryStore::Machine();
  const std::string key = platform::kernel::ServiceKeyPath(kUsbTouchService);
  registry.CreateKey(key);
  platform::registry::CRegistryValue value;
  // CALI_SOURCE gets its default of 1 only when the look-up fails, so a value already stored
  // survives another install.
  if (registry.GetValue(key, "CALI_SOURCE", &value) != ERROR_SUCCESS) {
    const DWORD one = 1;
    registry.SetValue(key, "CALI_SOURCE", REG_DWORD,
                      std::vector<BYTE>(reinterpret_cast<const BYTE*>(&one), reinterpret_cast<const BYTE*>(&one) + 4));
  }
  platform::hid::InstallHidClassDriver();
}

// Creates the COM ports first and then installs the port devices, so that step sees the full list.
// The Lanvex bus comes last and only on request; the service key and the HID class driver are set
// up either way.
void InstallSerialPorts(const std::vector<std::string>& ports, bool lanvex) {
  for (const auto& name : ports) platform::serial::AddComPort(name);
  platform::serial::InstallPortDevices();
  auto& registry = platform::registry::CRegistryStore::Machine();
  const std::string key = platform::kernel::ServiceKeyPath(kSerialTouchService);
  registry.CreateKey(key);
  if (!registry.GetDword(key, "CALI_SOURCE")) registry.SetDword(key, "CALI_SOURCE", 1);
  platform::hid::InstallHidClassDriver();
  if (lanvex) platform::serial::HestrelInstall("lanvex.inf", "ROOT\\LANVEX");
}

// Gives one COM port to the Lanvex bus by storing its line settings under the bus's service key,
// in a value named after the port. The bus is then told to read its values again, so everything in
// the registry has to be written before that call.
void HandPortToLanvex(const std::string& port, uint32_t baud, bool hardwareFlow) {
  auto& registry = platform::registry::CRegistryStore::Machine();
  const std::string deviceKey = "\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" +
                                platform::serial::PortInstancePath(port) + "\\Device Parameters";
  registry.CreateKey(deviceKey);
  registry.SetDword(deviceKey, "SkipEnumerations", 0xFFFFFFFEu);
  const uint32_t value = platform::serial::EncodeLanvexPortValue(baud, hardwareFlow);
  // An equal value is not written again, but the reread below happens in both cases.
  if (registry.GetDword(platform::serial::LanvexServiceKeyPath(), port) != value)
    registry.SetDword(platform::serial::LanvexServiceKeyPath(), port, value);
  platform::serial::LanvexRereadPortValues();
  // Returns only once the bus has settled, so a caller can go on to look at the port's device.
  platform::serial::LanvexWaitIdle();
}

void ShutDownSerialBus() { platform::serial::LanvexShutDown(); }

bool WaitForDriversToEnd(uint32_t timeoutMs) { return platform::kernel::WaitForKernelIdle(timeoutMs); }

// The USB controller of the machine: after every command transfer it tells its owner, which
// records the command and saves a changed EEPROM.
class CEmulatedController::CMachineUsbController : public CUsbTouchController {
 public:
  CMachineUsbController(CControllerIdentity identity, const CEepromWords& eeprom, CEmulatedController* owner)
      : CUsbTouchController(std::move(identity), eeprom), m_owner(owner) {}

  // Cuts the link to the owner. Because the callback holds the same lock throughout its call to
  // the owner, Detach waits for a call in progress, and later commands find null.
  void Detach() {
    std::lock_guard<std::mutex> guard(m_ownerLock);
    m_owner = nullptr;
  }

  // The base class handles the transfer first, so the command is already recorded and any EEPROM
  // change made when the owner collects them. The base's status is returned unchanged, whatever
  // the owner does.
  USBD_STATUS OnVendorControlOut(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, const std::vector<BYTE>& data) override {
    const USBD_STATUS status = CUsbTouchController::OnVendorControlOut(setup, data);
    std::lock_guard<std::mutex> guard(m_ownerLock);
    if (m_owner) m_owner->OnCommand();
    return status;
  }

 private:
  // Held during the whole OnCommand call and not just while the pointer is read. The owner takes
  // the model's lock and then its own m_lock inside it, so code holding either of those must not
  // call Detach.
  std::mutex m_ownerLock;
  // Not owning; the owner clears it through Detach in its destructor.
  CEmulatedController* m_owner;
};

// The machine's USB controller with HID firmware: after every output report it tells its owner.
class CEmulatedController::CMachineHidController : public CHidFirmwareController {
 public:
  CMachineHidController(CControllerIdentity identity, const CEepromWords& eeprom, CEmulatedController* owner)
      : CHidFirmwareController(std::move(identity), eeprom), m_owner(owner) {}

  // Same contract as in the USB controller: once this returns, no callback is running in the owner
  // and none will start.
  void Detach() {
    std::lock_guard<std::mutex> guard(m_ownerLock);
    m_owner = nullptr;
  }

  void OnOutputReport(const std::vector<uint8_t>& report) override {
    CHidFirmwareController::OnOutputReport(report);
    std::lock_guard<std::mutex> guard(m_ownerLock);
    if (m_owner) m_owner->OnCommand();
  }

 private:
  std::mutex m_ownerLock;
  CEmulatedController* m_owner;
};

// The serial controller of the machine: after every command packet it tells its owner.
class CEmulatedController::CMachineSerialController : public CSerialTouchController {
 public:
  CMachineSerialController(CControllerIdentity identity, const CEepromWords& eeprom,
                           platform::serial::CLineSettings line, CEmulatedController* owner)
      : CSerialTouchController(std::move(identity), eeprom, line), m_owner(owner) {}

  // Same contract as in the USB controller; the owner's destructor calls it before pulling the
  // cable.
  void Detach() {
    std::lock_guard<std::mutex> guard(m_ownerLock);
    m_owner = nullptr;
  }

  // Runs for each chunk of received bytes, which need not be a whole packet. A chunk that
  // completes no command leaves the owner with an empty batch, and that does not restart the quiet
  // period.
  void OnReceive(const uint8_t* data, size_t length) override {
    CSerialTouchController::OnReceive(data, length);
    std::lock_guard<std::mutex> guard(m_ownerLock);
    if (m_owner) m_owner->OnCommand();
  }

 private:
  std::mutex m_ownerLock;
  CEmulatedController* m_owner;
};

// Starts from the factory EEPROM of this identity and replaces it with the saved file if there is
// one. A missing file is normal for a new controller; a file that does not load gives nullptr and
// an error, and the file is left untouched.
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
    : m_description(description), m_eepromFile(std::move(eepromFile)) {
  // Exactly one of m_serial, m_hid and m_usb is set here and stays set, and the other methods
  // choose their path by testing them in that order. The bus is tested first, so a serial
  // controller ignores m_driver.
  if (description.m_bus == EControllerBus::Serial) {
    platform::serial::CLineSettings line;
    line.m_baud = description.m_baud;
    line.m_hardwareFlow = description.m_hardwareFlow;
    m_serial = std::make_shared<CMachineSerialController>(IdentityOf(description), eeprom, line, this);
  } else if (description.m_driver == EControllerDriver::Hid) {
    m_hid = std::make_shared<CMachineHidController>(IdentityOf(description), eeprom, this);
  } else {
    m_usb = std::make_shared<CMachineUsbController>(IdentityOf(description), eeprom, this);
  }
  VisitModel([this](CControllerModel& model) {
    // A command's EEPROM write is saved before the controller answers it.
    model.SetEepromSaver([this](const CEepromWords& words, uint32_t count) { return SaveLocked(words, count); });
    // The words it starts with count as saved, so no file is written until the EEPROM write count
    // moves on from this value.
    m_savedWrites = model.EepromWriteCount();
  });
}

// The order matters: the callbacks are cut off first, so commands sent during removal no longer
// reach this object. After that the device is unplugged, the saver dropped and the USB port
// released.
CEmulatedController::~CEmulatedController() {
  if (m_usb) static_cast<CMachineUsbController*>(m_usb.get())->Detach();
  if (m_hid) {
    static_cast<CMachineHidController*>(m_hid.get())->Detach();
    m_hid->Unplug();
  }
  if (m_serial) {
    static_cast<CMachineSerialController*>(m_serial.get())->Detach();
    m_serial->Unplug();
  }
  // The saver holds a plain pointer to this object, and the controller is shared and may live
  // longer, so it must not keep it.
  VisitModel([](CControllerModel& model) { model.SetEepromSaver(nullptr); });
  std::shared_ptr<platform::usb::CUsbPort> port;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Moved out under the lock but released after it, so the removal of the device does not run
    // with m_lock held.
    port = std::move(m_port);
  }
  port.reset();  // the bus removes the device with its last reference
}

bool CEmulatedController::Plug(std::string* error) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Power-on counts as activity. WaitUntilQuiet therefore waits a full quiet period even if the
    // driver has not sent its first command yet.
    m_lastCommandUs = CClock::NowUs();
    m_lastCommandReal = std::chrono::steady_clock::now();
  }
  if (m_serial) {
    // The cable goes into the machine's port; the driver comes with the port's bus.
    auto port = platform::serial::AddComPort(m_description.m_port);
    if (!port) {
      if (error) *error = "no port " + m_description.m_port;
      return false;
    }
    m_serial->Plug(port);
    return true;
  }
  if (m_hid) {
    // The device's strings are the identity's (the description's texts, or the kind's defaults).
    const auto strings = m_hid->WithModel([](CControllerModel& m) {
      return std::make_pair(WidenText(m.Identity().m_strProduct), WidenText(m.Identity().m_strManufacturer));
    });
    if (!m_hid->Plug(strings.first, strings.second)) {
      if (error) *error = "it is plugged in already";
      return false;
    }
    return true;
  }
  // Called without m_lock, because commands the driver sends while starting go through OnCommand,
  // which takes that lock.
  auto port = m_usb->Plug(kUsbTouchService);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Stored even if the driver failed to start, so Port() still gives access to the port and its
    // status.
    m_port = port;
  }
  if (!port || !NT_SUCCESS(port->PlugStatus())) {
    if (error) {
      char text[96];
      std::snprintf(text, sizeof text, "its driver '%s' did not start (status 0x%08X)", kUsbTouchService,
                    port ? static_cast<unsigned>(port->PlugStatus()) : 0u);
      *error = text;
    }
    return false;
  }
  return true;
}

// Each kind leaves its bus in its own way. For USB, m_port is kept after the unplug, so Port()
// still returns it while IsPlugged() and Pdo() go by its presence.
void CEmulatedController::Unplug() {
  if (m_serial) {
    // The cable comes out, and the bus notices its device is gone.
    m_serial->Unplug();
    platform::serial::LanvexSurpriseRemove(m_description.m_port);
    return;
  }
  if (m_hid) {
    m_hid->Unplug();
    return;
  }
  std::shared_ptr<platform::usb::CUsbPort> port;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    port = m_port;
  }
  // Works on a copy taken under the lock, so the removal itself runs unlocked; a port that is
  // absent already is left alone.
  if (port && port->IsPresent()) port->Unplug();
}

bool CEmulatedController::IsPlugged() const {
  if (m_serial) return m_serial->IsPlugged();
  if (m_hid) return m_hid->IsPlugged();
  std::lock_guard<std::mutex> guard(m_lock);
  return m_port && m_port->IsPresent();
}

// Null for serial and HID firmware controllers, since only the USB path of Plug sets m_port.
std::shared_ptr<platform::usb::CUsbPort> CEmulatedController::Port() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_port;
}

// Polls every 2 ms until both silences have passed or the real-time deadline is reached. Quiet is
// tested before the deadline, so a timeout of 0 still succeeds on a controller that is already
// quiet.
bool CEmulatedController::WaitUntilQuiet(uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    uint64_t last;
    std::chrono::steady_clock::time_point lastReal;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      last = m_lastCommandUs;
      lastReal = m_lastCommandReal;
    }
    const uint64_t now = CClock::NowUs();
    const auto nowReal = std::chrono::steady_clock::now();
    // Both clocks must agree. At ten times real speed the 150 ms of emulated time pass in 15 ms,
    // so the 60 ms of real time decide; at normal speed the 150 ms do.
    if (now >= last + kQuietUs && nowReal >= lastReal + kQuietReal) return true;
    if (nowReal >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A serial controller's device belongs to the Lanvex bus and is looked up by port name. For HID
// firmware the result is nullptr, as m_port is never set.
_DEVICE_OBJECT* CEmulatedController::Pdo() const {
  if (m_serial) return platform::serial::LanvexDeviceOf(m_description.m_port);
  std::lock_guard<std::mutex> guard(m_lock);
  return m_port && m_port->IsPresent() ? m_port->Pdo() : nullptr;
}

// Runs `visit` on the one model that exists, with that model locked. Since visitors such as
// SaveLocked take m_lock inside, this must not be called while holding m_lock. The returned 0 is
// only a filler for WithModel, which passes on its callable's result.
void CEmulatedController::VisitModel(const std::function<void(CControllerModel&)>& visit) {
  if (m_serial) {
    m_serial->WithModel([&](CControllerModel& model) {
      visit(model);
      return 0;
    });
    return;
  }
  if (m_hid) {
    m_hid->WithModel([&](CControllerModel& model) {
      visit(model);
      return 0;
    });
    return;
  }
  m_usb->WithModel([&](CControllerModel& model) {
    visit(model);
    return 0;
  });
}

// Coordinates are raw device units and are passed on unchanged. An unplugged controller sends
// nothing and returns false.
bool CEmulatedController::Touch(uint16_t x, uint16_t y, bool touching, uint8_t shift) {
  if (!IsPlugged()) return false;
  if (m_serial) return m_serial->SendPoint(x, y, touching, shift);
  if (m_hid) return m_hid->SendRawPoint(x, y, touching, shift);
  return m_usb->SendPoint(x, y, touching, shift);
}

void CEmulatedController::InjectInputReport(const CInputReport& report) {
  // Byte 1 holds the number of bytes after the two-byte header, so 10 there sends 12 bytes. The
  // cap keeps a larger count from reading past the report.
  const size_t length = std::min<size_t>(static_cast<size_t>(report[1]) + 2, CInputReport::size());
  InjectTransfer(std::vector<uint8_t>(report.data(), report.data() + length), report.m_ulDelayMs);
}

bool CEmulatedController::InjectTransfer(const std::vector<uint8_t>& bytes, uint32_t delayMs) {
  if (m_serial) return m_serial->Send(bytes, delayMs);
  if (m_hid) return m_hid->Send(bytes, delayMs);
  return m_usb->SendTransfer(bytes, delayMs);
}

// Hands over the commands since the last call, oldest first, and empties the list; at most
// kWritesKept are there.
std::vector<std::vector<uint8_t>> CEmulatedController::TakeWrites() {
  OnCommand();  // commands recorded by the bus and not yet collected
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::vector<uint8_t>> out(m_writes.begin(), m_writes.end());
  m_writes.clear();
  return out;
}

// Moves new commands from the controller into m_writes, then saves the EEPROM if needed. It runs
// on the thread that delivered the command as well as on callers of TakeWrites.
void CEmulatedController::OnCommand() {
  auto commands = m_serial ? m_serial->TakeCommands() : m_hid ? m_hid->TakeCommands() : m_usb->TakeCommands();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // An empty batch leaves the time stamps alone, so calling TakeWrites does not put off
    // WaitUntilQuiet.
    if (!commands.empty()) {
      m_lastCommandUs = CClock::NowUs();
      m_lastCommandReal = std::chrono::steady_clock::now();
    }
    for (auto& c : commands) {
      m_writes.push_back(std::move(c));
      if (m_writes.size() > kWritesKept) m_writes.pop_front();
    }
  }
  // Done after m_lock is released, because the save locks the model first and m_lock second. It
  // also runs without new commands, which gives a failed save another try.
  SaveEepromIfChanged();
}

void CEmulatedController::SaveEepromIfChanged() {
  VisitModel([this](CControllerModel& model) { SaveLocked(model.Eeprom(), model.EepromWriteCount()); });
}

// Called with the model locked, so saves happen one at a time and in order.
bool CEmulatedController::SaveLocked(const CEepromWords& words, uint32_t count) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The saver has usually stored this count already when OnCommand gets here, so the file is not
    // written twice.
    if (count == m_savedWrites) return true;
  }
  std::string error;
  // The file is written without m_lock, so a slow disk does not hold up IsPlugged or
  // WaitUntilQuiet; the model's lock keeps saves apart.
  if (!SaveEepromFile(m_eepromFile, words, &error)) {
    // The machine's copy on disk stays the last good one; said once until a save succeeds.
    platform::ReportStateNotSaved(m_eepromFile, "the EEPROM of controller '" + m_description.m_name + "'", error);
    return false;
  }
  platform::NoteStateSaved(m_eepromFile);
  std::lock_guard<std::mutex> guard(m_lock);
  // Advanced only after a successful write. If write 7 fails, the value stays at 6 and the next
  // call tries again.
  m_savedWrites = count;
  return true;
}

}  // namespace sim
