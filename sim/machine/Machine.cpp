#include "sim/machine/Machine.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/base/AtomicFile.h"
#include "platform/base/Boot.h"
#include "platform/base/Clock.h"
#include "platform/base/Fatal.h"
#include "platform/base/StateFolder.h"
#include "platform/serial/Serial.h"
#include "platform/ui/Displays.h"
#include "platform/win32/RegistryStore.h"
#include "sim/machine/DisplayLibrary.h"

namespace sim {
namespace {

constexpr double kPowerOnClockSpeed = 50;

CEmulatedMachine& Instance() {
  static auto* machine = new CEmulatedMachine;  // devices live until the process ends
  return *machine;
}

// A HID device that is no controller: it reports nothing and takes no output.
class CForeignDevice : public platform::hid::CHidDeviceBackend {
 public:
  void WriteReport(const std::vector<uint8_t>&, std::function<void(DWORD)> done) override {
    done(ERROR_INVALID_FUNCTION);
  }
};

// One machine per state folder: the machine holds the folder's lock file while the process runs
// (the lock goes with the process, however it ends). A second machine on the same folder says
// which process holds it and stops, before it touches any state file.
void HoldStateFolder() {
  const std::filesystem::path folder = platform::StateFolder();
  const std::filesystem::path lockPath = folder / "machine.lock";
  // A read-only folder still takes the lock (flock needs no write access): on the lock file
  // opened for reading, or on the folder itself when no lock file could be made there. The run
  // then goes on, and every save of its state fails and is reported.
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  bool writable = fd >= 0;
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) platform::FatalError("cannot open " + lockPath.string() + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) platform::FatalError("cannot lock " + lockPath.string() + ": " + std::strerror(error));
    std::string holder;
    std::getline(std::ifstream(lockPath), holder);
    if (holder.empty()) holder = "another process";
    platform::FatalError("the state folder " + folder.string() + " is in use by the machine of " + holder +
                         "; wait for it to end, or set TOUCHSIM_STATE to another folder");
  }
  if (!writable) return;  // the holder's name cannot be written down: the lock alone holds the folder
  const std::string holder = "process " + std::to_string(::getpid()) + " (" + program_invocation_short_name + ")\n";
  if (::ftruncate(fd, 0) != 0 || ::write(fd, holder.data(), holder.size()) != static_cast<ssize_t>(holder.size()))
    platform::FatalError("cannot write " + lockPath.string() + ": " + std::strerror(errno));
  // The descriptor stays open (and the folder held) until the process ends.
}

}  // namespace

CEmulatedMachine& CEmulatedMachine::Get() {
  platform::EnsureMachineBooted();
  return Instance();
}

std::shared_ptr<CEmulatedController> CEmulatedMachine::FindController(const std::string& name) const {
  for (const auto& c : m_controllers)
    if (c->Description().m_name == name) return c;
  return nullptr;
}

namespace {

// The model part of a monitor's hardware id, which names its device node ("EMU0002").
std::string MonitorModel(const platform::ui::CDisplayConfig& display) {
  const std::string& id = display.m_monitorId;  // "MONITOR\EMU0002\{class}\0001"
  const size_t start = id.find('\\');
  const size_t end = id.find('\\', start + 1);
  return start == std::string::npos ? id : id.substr(start + 1, end - start - 1);
}

}  // namespace

// Windows' pen and touch settings record which display each touch digitizer is on (the Digimon
// key: the digitizer's device path, the monitor's device path), and the monitor node's driver
// key; every program's touch windows open on the display recorded for their controller. The
// machine records a controller mounted on a display other than the primary one, as the settings
// do once a person has told them; a record that is already there is left alone.
void CEmulatedMachine::MapControllersToDisplays(const CMachineDescription& description) {
  const auto displays = platform::ui::GetDisplays();
  auto& registry = platform::registry::CRegistryStore::Machine();
  const std::string digimon = "\\Registry\\Machine\\SOFTWARE\\Microsoft\\Wisp\\Pen\\Digimon";
  for (const auto& c : m_controllers) {
    const CControllerDescription& d = c->Description();
    if (d.m_display.empty()) continue;
    size_t index = 0;
    while (index < description.m_displays.size() && strcasecmp(description.m_displays[index].m_name.c_str(),
                                                                 d.m_display.c_str()) != 0)
      ++index;
    if (index >= description.m_displays.size() || index >= displays.size() || displays[index].m_primary) continue;
    const auto device = c->HidDevice();
    if (!device || device->InterfacePaths().empty()) continue;
    const std::string digitizer = device->InterfacePaths().front();
    const platform::ui::CDisplayConfig& display = displays[index];
    const std::string model = MonitorModel(display);
    const std::string instance = "5&emu&0&UID" + std::to_string(index + 1);
    const std::string monitor = "\\\\?\\DISPLAY#" + model + "#" + instance + "#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
    if (registry.GetString(digimon, digitizer) == monitor) continue;
    const size_t brace = display.m_monitorKey.find('{');
    registry.SetString("\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\DISPLAY\\" + model + "\\" + instance,
                       "Driver", brace == std::string::npos ? display.m_monitorKey : display.m_monitorKey.substr(brace));
    registry.SetString(digimon, digitizer, monitor);
  }
}

bool CEmulatedMachine::Boot(const CMachineDescription& description, std::string* error,
                            std::filesystem::path* damagedStateFile) {
  m_description = description;
  std::vector<platform::ui::CDisplayConfig> displays;
  for (const auto& d : description.m_displays) {
    platform::ui::CDisplayConfig display;
    display.m_x = d.m_x;
    display.m_y = d.m_y;
    display.m_width = d.m_width;
    display.m_height = d.m_height;
    display.m_primary = d.m_primary;
    display.m_orientation = d.m_orientation;
    display.m_deviceName = d.m_device;
    displays.push_back(display);
  }
  platform::ui::SetDisplays(std::move(displays));
  const auto eepromFolder = platform::StateFolder() / "eeprom";
  std::error_code ec;
  std::filesystem::create_directories(eepromFolder, ec);
  // What a program killed inside an atomic write left behind.
  platform::RemoveStaleTemporaryFiles(platform::StateFolder());
  platform::RemoveStaleTemporaryFiles(eepromFolder);
  // Power-on runs on a fast clock: the drivers' start-up waits (and the reads that follow) are
  // emulated time, and nothing of the system runs yet.
  platform::CClockSpeedScope powerOn(std::max(platform::CClock::Speed(), kPowerOnClockSpeed));
  bool usb = false;
  std::vector<std::string> ports = description.m_comPorts;
  for (const auto& d : description.m_controllers) {
    usb = usb || d.m_bus == EControllerBus::Usb;
    if (d.m_bus == EControllerBus::Serial && std::find(ports.begin(), ports.end(), d.m_port) == ports.end())
      ports.push_back(d.m_port);
  }
  for (const auto& [port, path] : description.m_comTtys)
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  if (usb) InstallUsbTouchDriver();
  if (description.m_displayLibrary)
    InstallDisplayLibrary();
  else
    RemoveDisplayLibrary();
  if (!ports.empty() || description.m_lanvex) InstallSerialPorts(ports, description.m_lanvex);
  for (const auto& [port, path] : description.m_comTtys) {
    std::string ttyError;
    if (!platform::serial::AttachHostTty(platform::serial::FindComPort(port), path, &ttyError)) {
      if (error)
        *error = description.m_fileName + ":" + std::to_string(description.m_comTtyLine) + ": com_tty: " + port +
                 ": cannot open " + path + ": " + ttyError;
      return false;
    }
  }
  for (const auto& d : description.m_controllers) {
    const auto eepromFile = eepromFolder / (d.m_eeprom + ".txt");
    auto controller = CEmulatedController::Create(d, eepromFile, error);
    if (!controller) {  // its EEPROM file does not read
      if (damagedStateFile) *damagedStateFile = eepromFile;
      return false;
    }
    std::string plugError;
    if (!controller->Plug(&plugError)) {
      if (error) *error = description.m_fileName + ":" + std::to_string(d.m_line) + ": controller '" + d.m_name + "': " + plugError;
      return false;
    }
    m_controllers.push_back(controller);
    // A serial controller reaches its driver through the Lanvex bus, as the utility hands it over.
    if (d.m_bus == EControllerBus::Serial && description.m_lanvex && d.m_lanvex)
      HandPortToLanvex(d.m_port, d.m_baud, d.m_hardwareFlow);
  }
  // The drivers go on reading each controller's calibration block after their start; the
  // machine is up when they are done.
  for (const auto& c : m_controllers) c->WaitUntilQuiet();
  MapControllersToDisplays(description);
  for (const auto& d : description.m_hidDevices) {
    platform::hid::CHidDeviceConfig config;
    config.VendorID = d.m_vid;
    config.ProductID = d.m_pid;
    config.Product = WidenText(d.m_product);
    config.Manufacturer = WidenText(d.m_manufacturer);
    config.ReportDescriptor = d.m_descriptor;
    platform::hid::EHidParseResult result;
    auto device = platform::hid::CHidDevice::Create(config, std::make_shared<CForeignDevice>(), &result);
    if (!device) {
      if (error)
        *error = description.m_fileName + ":" + std::to_string(d.m_line) + ": hid '" + d.m_name +
                 "': report descriptor refused: " + platform::hid::HidParseResultName(result);
      return false;
    }
    m_hidDevices.push_back(device);
  }
  return true;
}

bool CEmulatedMachine::StateNotSaved() { return platform::StateNotSaved(); }

void CEmulatedMachine::PowerOff() {
  platform::CClockSpeedScope powerOff(std::max(platform::CClock::Speed(), kPowerOnClockSpeed));
  for (const auto& c : m_controllers) c->Unplug();
  ShutDownSerialBus();
  if (!m_controllers.empty()) WaitForDriversToEnd(5000);
}

void BootMachine() {
  HoldStateFolder();
  CMachineDescription description;
  std::string error;
  if (!LoadProcessMachineDescription(&description, &error)) platform::FatalError(error);
  // The description's clock speed applies unless the environment sets one.
  if (!std::getenv("TOUCHSIM_CLOCK_SPEED") && description.m_clockSpeed != 1.0)
    platform::CClock::SetSpeed(description.m_clockSpeed);
  std::filesystem::path damaged;
  if (!Instance().Boot(description, &error, &damaged)) {
    if (!damaged.empty()) platform::StateFileDamaged(damaged, error);
    platform::FatalError(error);
  }
  // The drivers' threads end before the process does. On a thread of its own: the exiting
  // thread's thread-local state is already gone.
  std::atexit([] { std::thread([] { Instance().PowerOff(); }).join(); });
}

}  // namespace sim
