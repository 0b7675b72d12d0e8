// The machine's COM ports on the kernel side: the port IRPs (shared with the Lanvex bus's
// devices) and one device node per port, a bus PDO that answers the port's IRPs under the port
// driver "Serial", which registers the port interface and keeps the port's registry values.
#include <wdm.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/devices/DeviceInterfaces.h"
#include "platform/kernel/Kernel.h"
#include "platform/serial/Serial.h"
#include <ntddser.h>
#include "platform/win32/RegistryStore.h"

namespace platform::serial {
namespace {

// {745A17A0-74D3-11D0-B6FE-00A0C90F57DA}: the class the port interfaces are registered under.
const GUID kPortInterfaceGuid = {0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};
// Names the built-in driver, its service key and the service of each port node; the three have to
// agree.
constexpr const char* kPortService = "Serial";

// ---- IRP completion from the port's callbacks ----

VOID CancelPortRequest(PDEVICE_OBJECT, PIRP irp) {
  // Read while the cancel spin lock is held: the completion waits for it before it completes.
  auto* port = static_cast<CComPort*>(irp->Tail.Overlay.DriverContext[0]);
  // PendOnPort stores the id under this same spin lock, so it is either still null or complete.
  const uint64_t id = reinterpret_cast<uintptr_t>(irp->Tail.Overlay.DriverContext[1]);
  // Released before the port's Cancel, which runs the completion callback on this thread;
  // CompletePortRequest may then take this spin lock and would deadlock.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  if (port && id) port->Cancel(id);
}

// Completes a request the port finished; a cancel routine that is running is waited for.
void CompletePortRequest(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  // Null means that a cancel routine has been taken by a canceller, or that none was set. Passing
  // once through the spin lock waits until such a routine has read the context, because the IRP
  // may be gone after completion.
  if (!IoSetCancelRoutine(irp, nullptr)) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    IoReleaseCancelSpinLock(irql);
  }
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// For requests that were not marked pending. The status is returned as well, since a dispatch
// routine has to return what it put into IoStatus.
NTSTATUS CompleteNow(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// A read or write is pending on the port until its callback completes it. The callback may run
// before this returns (a read that completes at once); the context is set before the request
// goes to the port, and the request's id after, under the cancel spin lock.
template <typename Start>
NTSTATUS PendOnPort(CComPort& port, PIRP irp, Start start) {
  // Has to come before the start: the callback may complete the IRP at once, and after that it may
  // not be touched.
  IoMarkIrpPending(irp);
  irp->Tail.Overlay.DriverContext[0] = &port;
  irp->Tail.Overlay.DriverContext[1] = nullptr;
  struct CState {
    std::mutex lock;
    bool done = false;
  };
  // Shared by this function and the callback, since either one can finish last.
  auto state = std::make_shared<CState>();
  const uint64_t id = start([irp, state](NTSTATUS status, ULONG_PTR information) {
    {
      std::lock_guard<std::mutex> guard(state->lock);
      // Set before the IRP is completed. While the code below holds the lock and finds done false,
      // the callback cannot have got past this point, so the IRP is still valid.
      state->done = true;
    }
    CompletePortRequest(irp, status, information);
  });
  std::lock_guard<std::mutex> guard(state->lock);
  if (!state->done) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Stored together with the cancel routine under the spin lock, so a canceller that finds the
    // routine also finds the id.
    irp->Tail.Overlay.DriverContext[1] = reinterpret_cast<PVOID>(static_cast<uintptr_t>(id));
    IoSetCancelRoutine(irp, CancelPortRequest);
    const bool cancelled = irp->Cancel && IoSetCancelRoutine(irp, nullptr);
    IoReleaseCancelSpinLock(irql);
    if (cancelled) port.Cancel(id);
  }
  // Returned even if the callback has already completed the IRP, because it was marked pending and
  // the two must match.
  return STATUS_PENDING;
}

}  // namespace

// Every path either completes the IRP here or leaves it to PendOnPort. Data goes through the
// system buffer in both directions, which relies on the port driver setting DO_BUFFERED_IO.
int32_t DispatchPortIrp(CComPort& port, _DEVICE_OBJECT*, _IRP* irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
      return CompleteNow(irp, port.Open() ? STATUS_SUCCESS : STATUS_ACCESS_DENIED);
    case IRP_MJ_CLEANUP:
      // Ends outstanding requests once the last handle is closed, so that their IRPs are finished
      // before the close arrives. Received bytes stay until Close.
      port.Purge(true, true, false, false);
      return CompleteNow(irp, STATUS_SUCCESS);
    case IRP_MJ_CLOSE:
      port.Close();
      return CompleteNow(irp, STATUS_SUCCESS);
    case IRP_MJ_READ: {
      const ULONG length = stack->Parameters.Read.Length;
      auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
      if (length == 0) return CompleteNow(irp, STATUS_SUCCESS);
      if (!buffer) return CompleteNow(irp, STATUS_INVALID_PARAMETER);
      return PendOnPort(port, irp, [&](auto complete) {
        // The inner callback outlives this call, so it captures by value; the outer one runs
        // inside PendOnPort and can use references.
        return port.Read(length, [complete, buffer, length](int32_t status, const std::vector<uint8_t>& data) {
          const size_t n = std::min<size_t>(data.size(), length);
          // Copied before complete, since the system buffer can be freed as soon as the IRP is
          // completed.
          if (n) std::memcpy(buffer, data.data(), n);
          complete(status, n);
        });
      });
    }
    case IRP_MJ_WRITE: {
      const ULONG length = stack->Parameters.Write.Length;
      const auto* buffer = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
      if (length == 0) return CompleteNow(irp, STATUS_SUCCESS);
      if (!buffer) return CompleteNow(irp, STATUS_INVALID_PARAMETER);
      std::vector<uint8_t> bytes(buffer, buffer + length);
      return PendOnPort(port, irp, [&](auto complete) {
        return port.Write(bytes, [complete](int32_t status, size_t written) { complete(status, written); });
      });
    }
    case IRP_MJ_DEVICE_CONTROL: {
      const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
      const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
      const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
      void* buffer = irp->AssociatedIrp.SystemBuffer;
      // The set cases change one field of this copy and write the whole back, so the other line
      // settings keep their values.
      CLineSettings settings = port.Settings();
      switch (code) {
        case IOCTL_SERIAL_SET_BAUD_RATE:
          if (in < sizeof(SERIAL_BAUD_RATE) || !buffer) return CompleteNow(irp, STATUS_BUFFER_TOO_SMALL);
          // A zero rate would be clocked as 1 baud by ByteTimeUs, about ten seconds for a 10-bit
          // byte.
          if (static_cast<SERIAL_BAUD_RATE*>(buffer)->BaudRate == 0) return CompleteNow(irp, STATUS_INVALID_PARAMETER);
          settings.m_baud = static_cast<SERIAL_BAUD_RATE*>(buffer)->BaudRate;
          port.SetSettings(settings);
          return CompleteNow(irp, STATUS_SUCCESS);
        case IOCTL_SERIAL_GET_BAUD_RATE:
          if (out < sizeof(SERIAL_BAUD_RATE) || !buffer) return CompleteNow(irp, STATUS_BUFFER_TOO_SMALL);
          static_cast<SERIAL_BAUD_RATE*>(buffer)->BaudRate = settings.m_baud;
          // For buffered requests the information value is the number of bytes copied back to the
          // caller, so a get has to report its size.
          return CompleteNow(irp, STATUS_SUCCESS, sizeof(SERIAL_BAUD_RATE));
        case IOCTL_SERIAL_SET_HANDFLOW:
          if (in < sizeof(SERIAL_HANDFLOW) || !buffer) return CompleteNow(irp, STATUS_BUFFER_TOO_SMALL);
          // Only the CTS handshake bit is used. It counts towards whether the two ends of the line
          // agree.
          settings.m_hardwareFlow = (static_cast<SERIAL_HANDFLOW*>(buffer)->ControlHandShake & SERIAL_CTS_HANDSHAKE) != 0;
          port.SetSettings(settings);
          return CompleteNow(irp, STATUS_SUCCESS);
        case IOCTL_SERIAL_SET_TIMEOUTS:
        case IOCTL_SERIAL_GET_TIMEOUTS: {
          const bool set = code == IOCTL_SERIAL_SET_TIMEOUTS;
          // A set is checked against the input length and a get against the output length; both
          // use the same system buffer.
          if ((set ? in : out) < sizeof(SERIAL_TIMEOUTS) || !buffer) return CompleteNow(irp, STATUS_BUFFER_TOO_SMALL);
          auto* t = static_cast<SERIAL_TIMEOUTS*>(buffer);
          if (set) {
            port.SetTimeouts({t->ReadIntervalTimeout, t->ReadTotalTimeoutMultiplier, t->ReadTotalTimeoutConstant,
                              t->WriteTotalTimeoutMultiplier, t->WriteTotalTimeoutConstant});
            return CompleteNow(irp, STATUS_SUCCESS);
          }
          const CCommTimeouts c = port.Timeouts();
          *t = {c.ReadIntervalTimeout, c.ReadTotalTimeoutMultiplier, c.ReadTotalTimeoutConstant,
                c.WriteTotalTimeoutMultiplier, c.WriteTotalTimeoutConstant};
          return CompleteNow(irp, STATUS_SUCCESS, sizeof(SERIAL_TIMEOUTS));
        }
        case IOCTL_SERIAL_PURGE: {
          if (in < sizeof(ULONG) || !buffer) return CompleteNow(irp, STATUS_BUFFER_TOO_SMALL);
          const ULONG mask = *static_cast<ULONG*>(buffer);
          port.Purge(mask & SERIAL_PURGE_RXABORT, mask & SERIAL_PURGE_TXABORT, mask & SERIAL_PURGE_RXCLEAR,
                     mask & SERIAL_PURGE_TXCLEAR);
          return CompleteNow(irp, STATUS_SUCCESS);
        }
        case IOCTL_SERIAL_SET_DTR: port.SetDtr(true); return CompleteNow(irp, STATUS_SUCCESS);
        case IOCTL_SERIAL_CLR_DTR: port.SetDtr(false); return CompleteNow(irp, STATUS_SUCCESS);
        case IOCTL_SERIAL_SET_RTS: port.SetRts(true); return CompleteNow(irp, STATUS_SUCCESS);
        case IOCTL_SERIAL_CLR_RTS: port.SetRts(false); return CompleteNow(irp, STATUS_SUCCESS);
        default:
          return CompleteNow(irp, STATUS_NOT_SUPPORTED);
      }
    }
    default:
      return CompleteNow(irp, STATUS_NOT_SUPPORTED);
  }
}

// ---------------------------------------------------------------------------------------------
// The machine's ports and their device nodes

namespace {

// The port stays for good, while pdo and node are null whenever the port has no device node.
// Members are destroyed in reverse order, so the node goes before the PDO it was built on.
struct CPortEntry {
  std::shared_ptr<CComPort> port;
  std::unique_ptr<kernel::CTestBusPdo> pdo;
  std::shared_ptr<kernel::CDeviceNode> node;
};

struct CPortTable {
  std::mutex lock;
  std::map<std::string, CPortEntry> ports;  // by name
};

CPortTable& Table() {
  static auto* table = new CPortTable;  // ports live until the process ends
  return *table;
}

// Port 3 gives ACPI\PNP0501\3. It has to match the DeviceId and InstanceId set in
// CreateNodeLocked, or the registry values would belong to another node.
std::string InstancePathOf(unsigned number) { return "ACPI\\PNP0501\\" + std::to_string(number); }
std::string EnumKeyOf(unsigned number) { return "\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + InstancePathOf(number); }
std::string DeviceKeyOf(unsigned number) { return EnumKeyOf(number) + "\\Device Parameters"; }

// Depends only on the port number, so it is the same on each run and differs between ports: port 3
// gives 4&2c1d3033&0&3.
std::string ParentIdPrefixOf(unsigned number) {
  char text[32];
  std::snprintf(text, sizeof text, "4&%x&0&%u", 0x2c1d3000u + number * 0x11u, number);
  return text;
}

// The port driver: a function device that passes everything to the port's PDO, registers the
// port interface and enables it while started.
struct CPortFdo {
  PDEVICE_OBJECT lower = nullptr;
  UNICODE_STRING link{};
  // True once link holds a registered interface name, which must then be switched on and off and
  // finally freed.
  bool linked = false;
};

CPortFdo* FdoOf(PDEVICE_OBJECT device) { return static_cast<CPortFdo*>(device->DeviceExtension); }

NTSTATUS PortAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  PDEVICE_OBJECT fdo = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(CPortFdo), nullptr, FILE_DEVICE_SERIAL_PORT, 0, TRUE, &fdo);
  if (!NT_SUCCESS(status)) return status;
  // The extension is raw memory from IoCreateDevice, so the object is constructed in place and its
  // destructor is called by hand on removal.
  auto* ext = new (fdo->DeviceExtension) CPortFdo;
  ext->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
  // A failed registration is tolerated: the device still works, only without an interface.
  if (NT_SUCCESS(IoRegisterDeviceInterface(pdo, &kPortInterfaceGuid, nullptr, &ext->link))) ext->linked = true;
  fdo->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
  // Cleared last, once the device is attached and its extension is filled in.
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

NTSTATUS PortDispatch(PDEVICE_OBJECT device, PIRP irp) {
  CPortFdo* ext = FdoOf(device);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MajorFunction == IRP_MJ_POWER) {
    // Must be called while the IRP's current stack location is still this driver's, so before the
    // skip.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ext->lower, irp);
  }
  if (stack->MajorFunction == IRP_MJ_PNP) {
    const UCHAR minor = stack->MinorFunction;
    if (minor == IRP_MN_REMOVE_DEVICE) {
      // The interface goes off before the lower device is removed, so no new user finds the port
      // while it is being taken down.
      if (ext->linked) IoSetDeviceInterfaceState(&ext->link, FALSE);
      IoSkipCurrentIrpStackLocation(irp);
      const NTSTATUS status = IoCallDriver(ext->lower, irp);
      // Saved because the extension that holds it is destroyed before the detach. The IRP itself
      // is not touched after IoCallDriver.
      PDEVICE_OBJECT lower = ext->lower;
      if (ext->linked) RtlFreeUnicodeString(&ext->link);
      ext->~CPortFdo();
      IoDetachDevice(lower);
      IoDeleteDevice(device);
      return status;
    }
    // The registration is kept here and the interface only switched off; a later start can switch
    // it on again.
    if (minor == IRP_MN_SURPRISE_REMOVAL || minor == IRP_MN_STOP_DEVICE) {
      if (ext->linked) IoSetDeviceInterfaceState(&ext->link, FALSE);
    }
    if (minor == IRP_MN_START_DEVICE) {
      if (ext->linked) IoSetDeviceInterfaceState(&ext->link, TRUE);
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->lower, irp);
  }
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(ext->lower, irp);
}

NTSTATUS PortDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  // One routine takes all major functions, since everything but power and PnP is passed down
  // unchanged.
  for (auto& dispatch : driver->MajorFunction) dispatch = PortDispatch;
  driver->DriverExtension->AddDevice = PortAddDevice;
  return STATUS_SUCCESS;
}

// The port driver is part of the system's stand-ins: built in, never unloaded.
void RegisterPortDriver() { static PDRIVER_OBJECT driver = kernel::CreateBuiltInDriver(kPortService, PortDriverEntry); (void)driver; }

// Under the table lock: makes the port's node when it has none and is not held by the bus.
void CreateNodeLocked(CPortEntry& entry) {
  // Makes repeated InstallPortDevices calls harmless for ports that already have a node.
  if (entry.node) return;
  auto& registry = registry::CRegistryStore::Machine();
  const unsigned number = entry.port->Number();
  if (registry.GetDword(DeviceKeyOf(number), "SkipEnumerations") == kSkipEnumerationsTaken) return;
  kernel::CTestBusPdoConfig config;
  config.DeviceId = u"ACPI\\PNP0501";
  const std::string instance = std::to_string(number);
  config.InstanceId = std::u16string(instance.begin(), instance.end());
  // The handler does not own the port. If the port is gone, requests are still completed, with
  // STATUS_NO_SUCH_DEVICE.
  std::weak_ptr<CComPort> weak = entry.port;
  config.IoHandler = [weak](PDEVICE_OBJECT device, PIRP irp) -> NTSTATUS {
    if (auto port = weak.lock()) return DispatchPortIrp(*port, device, irp);
    return CompleteNow(irp, STATUS_NO_SUCH_DEVICE);
  };
  entry.pdo = std::make_unique<kernel::CTestBusPdo>(std::move(config));
  // The port's identity in the registry, as the port class installer leaves it.
  registry.CreateKey(DeviceKeyOf(number));
  registry.SetString(DeviceKeyOf(number), "PortName", entry.port->Name());
  registry.SetString(DeviceKeyOf(number), "NativePortName", entry.port->Name());
  registry.SetString(EnumKeyOf(number), "ParentIdPrefix", ParentIdPrefixOf(number));
  NTSTATUS status;
  entry.node = kernel::CDeviceNode::Create(entry.pdo->Device(), kPortService, &status);
  // On failure both are dropped, node first, so a null node means no device and a later install
  // tries again. The registry values remain.
  if (!entry.node || !NT_SUCCESS(entry.node->Start())) {
    entry.node.reset();
    entry.pdo.reset();
  }
}

// A property change of a port's node: the node comes back when the port is not held by the bus
// (its SkipEnumerations was cleared); a bus's serial touch node has nothing to restart.
bool RestartPortNode(const std::string& instancePath) {
  if (strncasecmp(instancePath.c_str(), "LANVEX\\", 7) == 0) return true;
  // ComPorts returns a copy, so the table lock is free when PortInstancePath and
  // InstallPortDevices take it in the loop.
  for (const auto& port : ComPorts()) {
    if (strcasecmp(PortInstancePath(port->Name()).c_str(), instancePath.c_str()) != 0) continue;
    // Goes over all ports, but those that have a node are skipped. True means that the path was
    // recognised, not that a node now exists.
    InstallPortDevices();
    return true;
  }
  return false;
}

}  // namespace

// Asking twice for a name returns the same port, and a name that CComPort::Create refuses returns
// null and leaves no entry. The device node comes later, from InstallPortDevices.
std::shared_ptr<CComPort> AddComPort(const std::string& name) {
  devices::SetNodeRestartHandler(&RestartPortNode);
  CPortTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.ports.find(name);
  if (it != t.ports.end()) return it->second.port;
  auto port = CComPort::Create(name);
  if (!port) return nullptr;
  RegisterComNamespace();
  t.ports[name].port = port;
  return port;
}

// Ignores case, so com3 finds COM3; that is why it scans the map instead of using its ordered
// lookup.
std::shared_ptr<CComPort> FindComPort(const std::string& name) {
  CPortTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  for (auto& [key, entry] : t.ports)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return entry.port;
  return nullptr;
}

// In string order, so COM10 comes before COM2.
std::vector<std::shared_ptr<CComPort>> ComPorts() {
  CPortTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  std::vector<std::shared_ptr<CComPort>> out;
  for (auto& [key, entry] : t.ports) out.push_back(entry.port);
  return out;
}

// The driver and its service key have to exist before a node is created for that service. Nodes
// start under the table lock, so nothing on that path may call FindComPort or another function
// that takes it.
void InstallPortDevices() {
  RegisterPortDriver();
  registry::CRegistryStore::Machine().CreateKey(kernel::ServiceKeyPath(kPortService));
  CPortTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  for (auto& [name, entry] : t.ports) CreateNodeLocked(entry);
}

void RemovePortDevice(const std::string& name) {
  std::shared_ptr<kernel::CDeviceNode> node;
  std::unique_ptr<kernel::CTestBusPdo> pdo;
  {
    CPortTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.ports.find(name);
    if (it == t.ports.end()) return;
    // Moved out under the lock and removed after it, so the driver's removal code does not run
    // with the table locked. The port itself stays in the table.
    node = std::move(it->second.node);
    pdo = std::move(it->second.pdo);
  }
  if (node) node->Remove();
  // The node is let go before the PDO beneath it.
  node.reset();
  pdo.reset();
}

// Returns an empty string when there is no such port. The node need not exist, since the path
// comes from the number alone.
std::string PortInstancePath(const std::string& name) {
  auto port = FindComPort(name);
  return port ? InstancePathOf(port->Number()) : std::string();
}

std::string PortParentIdPrefix(const std::string& name) {
  auto port = FindComPort(name);
  return port ? ParentIdPrefixOf(port->Number()) : std::string();
}

// True from a successful start until RemovePortDevice takes the node out. Unlike FindComPort, the
// name has to match in case.
bool PortDevicePresent(const std::string& name) {
  CPortTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.ports.find(name);
  return it != t.ports.end() && it->second.node != nullptr;
}

}  // namespace platform::serial
