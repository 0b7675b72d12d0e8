// The Lanvex bus stand-in and Hestrel's device-tree actions.
#include "platform/serial/Lanvex.h"

#include <wdm.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "platform/kernel/Kernel.h"
#include "platform/serial/Serial.h"
#include "platform/win32/RegistryStore.h"

namespace platform::serial {
namespace {

// A stored port value holds the index here plus one from bit 3 up, so the order of the entries is
// part of the registry format and must not change. 115200 is index 2 and is stored as 3.
constexpr uint32_t kBaudTable[8] = {9600, 57600, 115200, 19200, 38400, 1200, 2400, 4800};
// Port numbers run to 256, so COM256 is never taken by the bus.
constexpr uint32_t kHighestPort = 255;

std::string EnumKeyOf(const std::string& instancePath) {
  return "\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + instancePath;
}

// One serial touch device of the bus.
struct CChild {
  std::shared_ptr<CComPort> port;
  std::unique_ptr<kernel::CTestBusPdo> pdo;
  // Null when the device did not start. The entry stays in the table all the same, and the next
  // re-read replaces it.
  std::shared_ptr<kernel::CDeviceNode> node;
  // The raw registry value the device was presented with; Reread compares it with the current one
  // to notice a change.
  uint32_t value = 0;
};

struct CBus {
  std::mutex lock;  // the tables below
  bool installed = false;
  std::map<std::string, CChild> children;  // by port name
  // The bus's worker: re-reads run one at a time, in order, off the caller's thread.
  std::mutex workLock;
  std::condition_variable workChanged;
  // `asked` counts requests and `done` the highest request a finished re-read covers; they are
  // equal when nothing is outstanding.
  size_t asked = 0;
  size_t done = 0;
  bool workerRunning = false;
  // Taken before `lock`. It stays held while nodes start and stop, whereas `lock` is let go, so
  // lookups such as LanvexPorts do not wait for a driver.
  std::mutex pnpLock;  // one re-read or removal at a time
};

// Never destroyed, because the detached worker may still be using it while the process's statics
// are torn down.
CBus& Bus() {
  static auto* bus = new CBus;  // lives until the process ends
  return *bus;
}

// True the first time `what` is said in this process.
bool SayOnce(const std::string& what) {
  static std::mutex lock;
  static std::set<std::string>* said = new std::set<std::string>;
  std::lock_guard<std::mutex> guard(lock);
  return said->insert(what).second;
}

std::string Upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// Walks both strings once and remembers only the latest '*'. On a mismatch that star takes one
// more character and matching resumes behind it. "*5000\3" against "LANVEX\RYX5000\3" lets the
// star grow to "LANVEX\RYX" before the rest fits. An empty pattern matches only an empty text.
bool Matches(const std::string& pattern, const std::string& text) {
  // '*' matches any run; everything else case-insensitively.
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && toupper(static_cast<unsigned char>(pattern[p])) ==
                                         toupper(static_cast<unsigned char>(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Gives each port number its own stable prefix: port 3 adds 3 * 0x35 = 0x9f and yields
// "8&1f2e409f&0&3".
std::string ChildParentIdPrefix(unsigned number) {
  char text[32];
  std::snprintf(text, sizeof text, "8&%x&0&%u", 0x1f2e4000u + number * 0x35u, number);
  return text;
}

// Removes one child (under pnpLock, not under the table lock).
void RemoveChild(CChild child, bool surprise) {
  if (child.node) {
    if (surprise) child.node->SurpriseRemove();
    else child.node->Remove();
  }
  // The node goes before the PDO whose device object it was created on.
  child.node.reset();
  child.pdo.reset();
  if (child.port) {
    // Pending requests are aborted and both buffers emptied before the close, so the next holder
    // of this exclusive port starts without leftovers.
    child.port->Purge(true, true, true, true);
    if (child.port->IsOpen()) child.port->Close();
  }
}

// Presents a port's serial touch device (under pnpLock).
void AddChild(const std::shared_ptr<CComPort>& port, uint32_t value) {
  CLanvexPortSetting setting;
  // A value that does not decode leaves the port as it was and records no child.
  if (!DecodeLanvexPortValue(value, &setting)) return;
  auto& registry = registry::CRegistryStore::Machine();
  // The port's own node goes while the bus holds it.
  const std::string portDeviceKey = EnumKeyOf(PortInstancePath(port->Name())) + "\\Device Parameters";
  if (registry.GetDword(portDeviceKey, "SkipEnumerations") == kSkipEnumerationsTaken) RemovePortDevice(port->Name());
  // Only the baud rate and flow control come from the value; data bits, parity and stop bits stay
  // as the port has them.
  CLineSettings line = port->Settings();
  line.m_baud = setting.m_baud;
  line.m_hardwareFlow = setting.m_hardwareFlow;
  port->SetSettings(line);
  // A read returns as soon as a byte is there (an idle line keeps one read waiting).
  port->SetTimeouts({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 0, 0});

  CChild child;
  child.port = port;
  child.value = value;
  kernel::CTestBusPdoConfig config;
  config.DeviceId = u"LANVEX\\RYX5000";
  const std::string instance = std::to_string(port->Number());
  config.InstanceId = std::u16string(instance.begin(), instance.end());
  config.HardwareIds = {u"LANVEX\\RYX5000", u"LANVEX\\SERIALTOUCH"};
  std::weak_ptr<CComPort> weak = port;
  config.IoHandler = [weak](PDEVICE_OBJECT device, PIRP irp) -> NTSTATUS {
    if (auto p = weak.lock()) return DispatchPortIrp(*p, device, irp);
    // With the port gone nobody else would complete the request, so it is completed here with the
    // same status that is returned.
    irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_NO_SUCH_DEVICE;
  };
  child.pdo = std::make_unique<kernel::CTestBusPdo>(std::move(config));
  const std::string instancePath = "LANVEX\\RYX5000\\" + instance;
  // The keys and names are written before the node is created and started, so they are already
  // there for whatever runs during the start.
  registry.CreateKey(EnumKeyOf(instancePath) + "\\Device Parameters");
  registry.SetString(EnumKeyOf(instancePath), "ParentIdPrefix", ChildParentIdPrefix(port->Number()));
  registry.SetString(EnumKeyOf(instancePath) + "\\Device Parameters", "NativePortName", port->Name());
  registry.SetString(EnumKeyOf(instancePath) + "\\Device Parameters", "PortName", port->Name());
  NTSTATUS status = STATUS_SUCCESS;
  child.node = kernel::CDeviceNode::Create(child.pdo->Device(), kSerialTouchService, &status);
  if (child.node) {
    status = child.node->Start();  // a failed start is removed by the PnP manager
    if (!NT_SUCCESS(status)) child.node.reset();
  }
  if (!child.node) {
    std::fprintf(stderr, "Lanvex: %s: the serial touch device did not start (status 0x%08X)\n", port->Name().c_str(),
                 static_cast<unsigned>(status));
  }
  // Recorded even without a node, so a failed port is still listed by LanvexPorts and is tried
  // again at the next re-read.
  std::lock_guard<std::mutex> guard(Bus().lock);
  Bus().children[port->Name()] = std::move(child);
}

// Brings the table of children in line with the registry, port by port: a device is kept, removed,
// or removed and presented afresh. Holding pnpLock throughout keeps other removals from
// interleaving.
void Reread() {
  CBus& bus = Bus();
  std::lock_guard<std::mutex> pnp(bus.pnpLock);
  {
    std::lock_guard<std::mutex> guard(bus.lock);
    if (!bus.installed) return;
  }
  auto& registry = registry::CRegistryStore::Machine();
  const std::string key = LanvexServiceKeyPath();
  const auto ports = ComPorts();
  // A value for a port the machine does not have is refused (said once per port).
  for (uint32_t n = 1; n <= kHighestPort; ++n) {
    const std::string name = "COM" + std::to_string(n);
    if (std::any_of(ports.begin(), ports.end(), [&](const auto& port) { return port->Name() == name; })) continue;
    if (registry.GetDword(key, name).value_or(0) != 0 && SayOnce(name + " missing"))
      std::fprintf(stderr, "Lanvex: %s: a port value for a port the machine does not have: refused\n", name.c_str());
  }
  for (const auto& port : ports) {
    if (port->Number() > kHighestPort) continue;
    // A missing value counts as 0, so deleting it removes the device just as writing 0 does.
    uint32_t value = registry.GetDword(key, port->Name()).value_or(0);
    // The bus probes the line once before it presents a device: an empty port (nothing on its
    // cable) gets none, rather than a controller that never answers.
    if (value != 0 && !port->IsConnected()) {
      if (SayOnce(port->Name() + " empty"))
        std::fprintf(stderr, "Lanvex: %s: nothing answers on the line: no device presented\n", port->Name().c_str());
      value = 0;
    }
    std::optional<CChild> gone;
    bool present = false;
    {
      std::lock_guard<std::mutex> guard(bus.lock);
      auto it = bus.children.find(port->Name());
      if (it != bus.children.end()) {
        // A changed value is not applied to a running device. Going from 0x1F (115200) to 0x17
        // (57600) removes the child, and AddChild then builds a new one.
        if (value == 0 || it->second.value != value || !it->second.node) {
          gone = std::move(it->second);
          bus.children.erase(it);
        } else {
          present = true;
        }
      }
    }
    // Done after bus.lock is released, since removing a node can take long and AddChild takes that
    // lock itself.
    if (gone) RemoveChild(std::move(*gone), false);
    if (!present && value != 0) AddChild(port, value);
  }
}

void Worker() {
  CBus& bus = Bus();
  std::unique_lock<std::mutex> lock(bus.workLock);
  while (bus.done < bus.asked) {
    // Noted before the re-read starts, because a request arriving during it may concern a value
    // already passed over. If requests 2 to 4 arrive while the first is served, one further pass
    // with target 4 covers them.
    const size_t target = bus.asked;
    lock.unlock();
    Reread();
    lock.lock();
    bus.done = target;
    bus.workChanged.notify_all();
  }
  // Cleared under the same hold of workLock as the loop's last test, so a new request either is
  // seen by this worker or starts another.
  bus.workerRunning = false;
  bus.workChanged.notify_all();
}

}  // namespace

std::string LanvexServiceKeyPath() { return kernel::ServiceKeyPath("Lanvex"); }

bool DecodeLanvexPortValue(uint32_t value, CLanvexPortSetting* setting) {
  if (value == 0 || value > 0x7F) return false;
  uint32_t field = (value >> 3) & 0x7;
  bool flow = (value & 0x40) != 0;
  // Index 7 is stored as 8, which does not fit in bits 3-5 and lands in bit 6. So 0x47 reads as
  // field 0 with the flow bit set, and means 4800 baud without flow control.
  if (field == 0) {
    if (!flow) return false;
    field = 8;  // index 7: the bit is the baud's, not the flow's
    flow = false;
  }
  setting->m_baud = kBaudTable[field - 1];
  setting->m_hardwareFlow = flow;
  return true;
}

uint32_t EncodeLanvexPortValue(uint32_t baud, bool hardwareFlow, bool pnp) {
  // 115200 with flow control and PnP gives 7 | 3 << 3 | 0x40 = 0x5F. A rate outside the table
  // gives 0, which the decoder refuses.
  for (uint32_t i = 0; i < 8; ++i)
    if (kBaudTable[i] == baud) return (pnp ? 7u : 5u) | (i + 1) << 3 | (hardwareFlow ? 0x40u : 0u);
  return 0;
}

int HestrelInstall(const std::string& inf, const std::string& hardwareId) {
  if (strcasecmp(hardwareId.c_str(), "ROOT\\LANVEX") != 0 || strcasecmp(inf.c_str(), "lanvex.inf") != 0) return 1;
  // Registered ahead of the flag below; until that is set, opening the control device still
  // reports that it is not found. No port is presented here: that takes a re-read or a rescan.
  RegisterLanvexNamespace();
  auto& registry = registry::CRegistryStore::Machine();
  registry.CreateKey(LanvexServiceKeyPath());
  registry.CreateKey(EnumKeyOf("ROOT\\LANVEX\\0000") + "\\Device Parameters");
  {
    std::lock_guard<std::mutex> guard(Bus().lock);
    Bus().installed = true;
  }
  return 0;
}

int HestrelRemove(const std::string& pattern) {
  std::string p = pattern;
  if (!p.empty() && p[0] == '@') p.erase(0, 1);
  CBus& bus = Bus();
  std::lock_guard<std::mutex> pnp(bus.pnpLock);
  std::vector<CChild> gone;
  {
    std::lock_guard<std::mutex> guard(bus.lock);
    for (auto it = bus.children.begin(); it != bus.children.end();) {
      // Must be spelled as AddChild builds the instance path, or patterns stop matching.
      const std::string path = "LANVEX\\RYX5000\\" + std::to_string(it->second.port->Number());
      if (Matches(p, path)) {
        gone.push_back(std::move(it->second));
        it = bus.children.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& child : gone) {
    // Removed from the tree, and the bus keeps its value: a rescan presents it again.
    const uint32_t value = child.value;
    (void)value;
    RemoveChild(std::move(child), false);
  }
  for (const auto& port : ComPorts())
    if (PortDevicePresent(port->Name()) && Matches(p, PortInstancePath(port->Name()))) RemovePortDevice(port->Name());
  return 0;
}

int HestrelRescan() {
  // Runs even when the bus is not installed, so port nodes removed earlier can return on their
  // own.
  InstallPortDevices();
  {
    std::lock_guard<std::mutex> guard(Bus().lock);
    if (!Bus().installed) return 0;
  }
  // Runs on the caller's thread, not the worker's, so the devices have been handled when this
  // returns. LanvexWaitIdle does not count it.
  Reread();
  return 0;
}

int HestrelRun(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return 1;
  const std::string verb = Upper(arguments[0]);
  // The counts include the verb itself; a wrong number of arguments fails like an unknown verb.
  if (verb == "INSTALL" && arguments.size() == 3) return HestrelInstall(arguments[1], arguments[2]);
  if (verb == "REMOVE" && arguments.size() == 2) return HestrelRemove(arguments[1]);
  if (verb == "RESCAN" && arguments.size() == 1) return HestrelRescan();
  return 1;
}

bool LanvexInstalled() {
  std::lock_guard<std::mutex> guard(Bus().lock);
  return Bus().installed;
}

void LanvexRereadPortValues() {
  CBus& bus = Bus();
  std::lock_guard<std::mutex> guard(bus.workLock);
  ++bus.asked;
  // A running worker tests `asked` again before it ends, so it picks this request up.
  if (bus.workerRunning) return;
  bus.workerRunning = true;
  std::thread(Worker).detach();
}

bool LanvexWaitIdle(uint32_t timeoutMs) {
  CBus& bus = Bus();
  std::unique_lock<std::mutex> lock(bus.workLock);
  // The condition reads `asked` afresh, so requests made during the wait prolong it. False means
  // the time ran out.
  return bus.workChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return bus.done >= bus.asked && !bus.workerRunning; });
}

_DEVICE_OBJECT* LanvexDeviceOf(const std::string& portName) {
  std::lock_guard<std::mutex> guard(Bus().lock);
  auto it = Bus().children.find(portName);
  // The pointer belongs to the child's PDO and is good only until that child is removed.
  return it != Bus().children.end() && it->second.node && it->second.pdo ? it->second.pdo->Device() : nullptr;
}

std::vector<std::string> LanvexPorts() {
  std::lock_guard<std::mutex> guard(Bus().lock);
  std::vector<std::string> out;
  for (const auto& [name, child] : Bus().children) out.push_back(name);
  return out;
}

// The registry value is left alone, so a later re-read presents the device again if its line is
// still connected.
void LanvexSurpriseRemove(const std::string& portName) {
  CBus& bus = Bus();
  std::lock_guard<std::mutex> pnp(bus.pnpLock);
  std::optional<CChild> gone;
  {
    std::lock_guard<std::mutex> guard(bus.lock);
    auto it = bus.children.find(portName);
    if (it == bus.children.end()) return;
    gone = std::move(it->second);
    bus.children.erase(it);
  }
  RemoveChild(std::move(*gone), true);
}

void LanvexShutDown() {
  // Waits before taking pnpLock, which the worker needs for its re-read; the other way round the
  // wait would only run into its time-out.
  LanvexWaitIdle();
  CBus& bus = Bus();
  std::lock_guard<std::mutex> pnp(bus.pnpLock);
  std::vector<CChild> gone;
  {
    std::lock_guard<std::mutex> guard(bus.lock);
    for (auto& [name, child] : bus.children) gone.push_back(std::move(child));
    bus.children.clear();
    // A re-read that gets pnpLock after this finds the flag cleared and presents nothing.
    bus.installed = false;  // "\\.\LANVEX" is gone until the bus is installed again
  }
  for (auto& child : gone) RemoveChild(std::move(child), true);
}

}  // namespace platform::serial
