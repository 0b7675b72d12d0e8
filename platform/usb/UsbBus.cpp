// The USB bus: a built-in bus driver whose PDOs answer PnP and power like a hub's, and the USB
// requests of their function drivers, backed by an emulated device (CUsbDeviceModel). Each
// port runs a host thread that completes interrupt-in reads with the device's transfers (at
// DISPATCH_LEVEL, as a host controller's completion does) and calls idle callbacks.
#include "platform/usb/Usb.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/base/Clock.h"
#include "platform/base/Fatal.h"

namespace platform::usb {

using platform::kernel::CDeviceNode;
using platform::kernel::EDeviceNodeState;

namespace {

constexpr ULONG kBusTag = 0x48627355;  // "UsbH"
// Starts at 1 and counts up across the whole process, so a port number is not handed out again
// when its port goes away. It is atomic because PlugIn takes a number without holding any lock.
std::atomic<ULONG> g_nextPort{1};

// The device extension holds one pointer, written by PlugIn. It does not own the port, so a device
// object may be used here only while its CUsbPort is alive, which the destructor ensures by
// deleting the PDO last.
CUsbPort* PortOf(PDEVICE_OBJECT device) { return *static_cast<CUsbPort**>(device->DeviceExtension); }

// After IoCompleteRequest the request belongs to someone else and must not be touched. The status
// is returned from the parameter for that reason, which lets a dispatch path end with "return
// Complete(...)" and report the value it stored.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Completes a transfer as the host controller does: at DISPATCH_LEVEL.
void CompleteAtDispatch(PIRP irp, NTSTATUS status) {
  KIRQL old;
  // A completion routine may submit its next request from inside this call and so re-enter the
  // port. Callers must therefore have released m_lock, which is not recursive.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  Complete(irp, status);
  KeLowerIrql(old);
}

// Valid only while the bus still owns the request, since completion moves the stack location on
// and may free the URB.
PURB UrbOf(PIRP irp) {
  return static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
}

// The data buffer of a transfer: its virtual address, else its MDL's.
UCHAR* TransferBufferOf(PVOID buffer, PMDL mdl) {
  if (buffer) return static_cast<UCHAR*>(buffer);
  if (mdl) return static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
  return nullptr;
}

// USB descriptors are little-endian: the bytes 34 12 give 0x1234. The offset is not checked, so
// the caller must know that offset + 1 lies inside the vector.
USHORT Word(const std::vector<BYTE>& bytes, size_t offset) {
  return static_cast<USHORT>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Pads with zeros to four upper-case digits, so 0x2AB becomes "02AB". The mask keeps larger values
// from producing more digits than the four copied out.
std::u16string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04X", value & 0xFFFF);
  return std::u16string(text, text + 4);
}

// Pads to two upper-case digits: 3 becomes "03".
std::u16string Hex2(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof(text), "%02X", value & 0xFF);
  return std::u16string(text, text + 2);
}

// A multi-string or string for a PnP answer, from pool the PnP manager frees.
PWSTR PoolString(const std::u16string& text) {
  // The extra character is the terminator. For a multi-string the text already carries a zero
  // after each entry, so this one becomes the empty string that closes the list. The byte counts
  // rely on WCHAR being as wide as char16_t.
  auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, (text.size() + 1) * sizeof(WCHAR), kBusTag));
  if (!buffer) return nullptr;
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  return buffer;
}

// The interface descriptors of a configuration and, for each, its endpoint descriptors.
struct CInterfaceLayout {
  // Points into the vector given to ParseLayout, as do the endpoint pointers, so a layout must not
  // outlive that vector or survive a change to it.
  const UCHAR* Interface = nullptr;
  std::vector<const UCHAR*> Endpoints;
};

// Steps from descriptor to descriptor by the length in each one's first byte. With lengths 9, 9, 9
// and 7 it visits offsets 0, 9, 18 and 27 and ends at 34. Types other than interface and endpoint
// are stepped over, and each alternate setting gets an entry of its own.
std::vector<CInterfaceLayout> ParseLayout(const std::vector<BYTE>& config) {
  std::vector<CInterfaceLayout> layout;
  size_t offset = 0;
  while (offset + 2 <= config.size()) {
    const UCHAR length = config[offset];
    // A length of 0 would never advance and a length of 1 has no type byte. A descriptor running
    // past the end also stops the walk, and what was parsed before it is kept.
    if (length < 2 || offset + length > config.size()) break;
    const UCHAR* p = config.data() + offset;
    if (p[1] == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
      layout.push_back({p, {}});
    } else if (p[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(USB_ENDPOINT_DESCRIPTOR) && !layout.empty()) {
      // An endpoint belongs to the interface descriptor most recently seen; one that comes before
      // any interface is ignored.
      layout.back().Endpoints.push_back(p);
    }
    offset += length;
  }
  return layout;
}

// The packet size of the first interrupt-in endpoint (64 when there is none).
size_t InterruptInPacketSize(const std::vector<BYTE>& config) {
  // Looks through the interfaces in descriptor order, whichever of them is selected. The size is
  // little-endian in bytes 4 and 5, so 08 00 means 8. It is raised to at least 1 because Send uses
  // it as its loop step, and a step of 0 would never end.
  for (const auto& layout : ParseLayout(config))
    for (const UCHAR* endpoint : layout.Endpoints)
      if ((endpoint[2] & USB_ENDPOINT_DIRECTION_MASK) &&
          (endpoint[3] & USB_ENDPOINT_TYPE_MASK) == USB_ENDPOINT_TYPE_INTERRUPT)
        return std::max<size_t>(1, endpoint[4] | (endpoint[5] << 8));
  return 64;
}

// Records the exact USBD status in the URB and returns its NTSTATUS counterpart, without
// completing the request; InternalControl does that with the returned value. It works for a
// success status too, which VendorRequest relies on.
NTSTATUS FailUrb(PURB urb, USBD_STATUS status) {
  urb->UrbHeader.Status = status;
  return NtStatusOfUsbd(status);
}

}  // namespace

// The mapping loses detail: several USBD codes share one NTSTATUS, and codes not listed, such as a
// stall or a data overrun, become STATUS_UNSUCCESSFUL. The URB header keeps the exact reason.
NTSTATUS NtStatusOfUsbd(USBD_STATUS status) {
  switch (status) {
    case USBD_STATUS_SUCCESS:
      return STATUS_SUCCESS;
    case USBD_STATUS_CANCELED:
      return STATUS_CANCELLED;
    case USBD_STATUS_DEVICE_GONE:
      return STATUS_NO_SUCH_DEVICE;
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_PIPE_HANDLE:
    case USBD_STATUS_INVALID_URB_FUNCTION:
    case USBD_STATUS_BUFFER_TOO_SMALL:
    case USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR:
    case USBD_STATUS_INTERFACE_NOT_FOUND:
      return STATUS_INVALID_PARAMETER;
    case USBD_STATUS_TIMEOUT:
      return STATUS_IO_TIMEOUT;
    case USBD_STATUS_NO_MEMORY:
    case USBD_STATUS_INSUFFICIENT_RESOURCES:
      return STATUS_INSUFFICIENT_RESOURCES;
    case USBD_STATUS_NOT_SUPPORTED:
      return STATUS_NOT_SUPPORTED;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

// Bridges the plain function pointers of a driver object to the port behind each device object.
struct CUsbBusAccess {
  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) { return PortOf(device)->Dispatch(irp); }

  // Fills the whole dispatch table with one routine, so a major function the port does not support
  // still reaches CUsbPort::Dispatch and is completed there with STATUS_NOT_SUPPORTED.
  static NTSTATUS Init(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (auto& dispatch : driver->MajorFunction) dispatch = Dispatch;
    return STATUS_SUCCESS;
  }
};

// Created on the first call and then shared by the PDOs of all ports. Initialisation of a local
// static is thread-safe, so simultaneous first calls still create one driver.
PDRIVER_OBJECT BusDriver() {
  static PDRIVER_OBJECT driver = platform::kernel::CreateBuiltInDriver("usbhub", CUsbBusAccess::Init);
  return driver;
}

// ---------------------------------------------------------------------------------------------
// Plugging and unplugging

std::shared_ptr<CUsbPort> PlugIn(std::shared_ptr<CUsbDeviceModel> model, std::string_view functionService,
                                 CUsbPlugOptions options) {
  std::shared_ptr<CUsbPort> port(new CUsbPort);
  port->m_model = std::move(model);
  port->m_options = std::move(options);
  port->m_service = std::string(functionService);
  port->m_portNumber = g_nextPort++;
  // Both descriptors are copied once, here. Checks, IDs and descriptor requests later use the
  // copies, so a model that changes its answer afterwards is not noticed until it is plugged in
  // again.
  port->m_deviceDescriptor = port->m_model->DeviceDescriptor();
  port->m_configDescriptor = port->m_model->ConfigurationDescriptor();
  const auto& dd = port->m_deviceDescriptor;
  const auto& cd = port->m_configDescriptor;
  // Later code reads the IDs at offsets 8 to 13 without bounds checks and depends on this size
  // check.
  if (dd.size() != sizeof(USB_DEVICE_DESCRIPTOR) || dd[0] != sizeof(USB_DEVICE_DESCRIPTOR) ||
      dd[1] != USB_DEVICE_DESCRIPTOR_TYPE)
    FatalError("USB device plugged in with a malformed device descriptor");
  // Bytes 2 and 3 hold the total length, so a 34-byte configuration must carry 22 00 there. The
  // minimum size also makes byte 5, the configuration value read by SelectConfiguration, always
  // present.
  if (cd.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR) || cd[1] != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
      Word(cd, 2) != cd.size())
    FatalError("USB device plugged in with a malformed configuration descriptor");

  NTSTATUS status = IoCreateDevice(BusDriver(), sizeof(CUsbPort*), nullptr, FILE_DEVICE_USB,
                                   FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &port->m_pdo);
  if (!NT_SUCCESS(status)) FatalError("the USB bus could not create a PDO");
  *static_cast<CUsbPort**>(port->m_pdo->DeviceExtension) = port.get();
  port->m_pdo->Flags |= DO_POWER_PAGABLE;
  // A device object created outside DriverEntry has to clear this flag itself. While it is set,
  // nothing can attach above the PDO, so it must be cleared before the device node is created.
  port->m_pdo->Flags &= ~DO_DEVICE_INITIALIZING;

  // The thread gets a raw pointer because a shared one would keep the port alive for as long as
  // the thread runs, and the thread stops only when the destructor asks it to. The destructor
  // joins it before the members go away.
  port->m_host = std::thread([p = port.get()] { p->HostThread(); });
  // The model is attached before any function driver exists, so it knows its port by the time the
  // first request can arrive.
  port->m_model->OnAttach(port.get());

  // Without a function driver the PDO stays on its own (a device with no driver installed);
  // requests can be sent to it directly.
  std::shared_ptr<CDeviceNode> node;
  status = STATUS_SUCCESS;
  if (!functionService.empty()) node = CDeviceNode::Create(port->m_pdo, functionService, &status);
  {
    // The node is published before Start, so an Unplug that comes while the stack is starting
    // finds it and can remove it.
    std::lock_guard<std::mutex> guard(port->m_lock);
    port->m_node = node;
  }
  // With Start turned off the node exists but is not started, and the plug status is then the one
  // from creating it.
  if (node && port->m_options.Start) status = node->Start();
  // A failed creation or start does not fail PlugIn. The port is returned anyway and the caller
  // reads the outcome from it.
  port->m_plugStatus = status;
  return port;
}

// The order matters. Unplug fails what is pending and removes the device stack, then the host
// thread is stopped, and only after the join may the PDO be deleted, since the thread completes
// requests that refer to it.
CUsbPort::~CUsbPort() {
  Unplug();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Set under the lock so the thread cannot test the flag, miss the notification and then go to
    // sleep for good.
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_host.joinable()) m_host.join();
  // IoDeleteDevice must not run while a stack still sits on the PDO, so a node that is still there
  // is reported as a driver error first.
  if (CDeviceNode::Of(m_pdo)) VerifierStop("USB PDO deleted while its device stack is still present");
  IoDeleteDevice(m_pdo);
}

// Returns a counted reference, so the caller's node stays valid even if Unplug clears m_node right
// after the lock is released.
std::shared_ptr<CDeviceNode> CUsbPort::Node() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_node;
}

bool CUsbPort::IsPresent() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_present;
}

// m_nodeLock is held throughout and keeps RemoveNode and RestartNode from overlapping. m_lock is
// taken only for short moments, because removal sends PnP requests back to this port and Pnp takes
// m_lock itself. A refused query leaves the node in place and its status is returned.
NTSTATUS CUsbPort::RemoveNode() {
  std::lock_guard<std::mutex> nodeGuard(m_nodeLock);
  std::shared_ptr<CDeviceNode> node = Node();
  if (!node || node->State() == EDeviceNodeState::Removed) return STATUS_SUCCESS;
  const NTSTATUS status = node->QueryRemove();  // a refusal is cancelled by the node
  if (!NT_SUCCESS(status)) return status;
  node->Remove();
  std::lock_guard<std::mutex> guard(m_lock);
  // Unplug does not take m_nodeLock, so m_node may have been cleared by it in the meantime.
  if (m_node == node) m_node.reset();
  return STATUS_SUCCESS;
}

// Builds a new device stack on the same PDO, usually after RemoveNode. Having nothing to do counts
// as success: the device is gone, a node already exists, or the port was plugged in without a
// service.
NTSTATUS CUsbPort::RestartNode() {
  std::lock_guard<std::mutex> nodeGuard(m_nodeLock);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present || m_unplugged || m_node || m_service.empty()) return STATUS_SUCCESS;
  }
  NTSTATUS status = STATUS_SUCCESS;
  auto node = CDeviceNode::Create(m_pdo, m_service, &status);
  if (!node) return status;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_node = node;
  }
  status = node->Start();
  if (!NT_SUCCESS(status)) {
    // A failed start was followed by its removal.
    std::lock_guard<std::mutex> guard(m_lock);
    // Without this the dead node would stay in m_node and each later RestartNode would return at
    // once, believing a stack is present.
    if (m_node == node) m_node.reset();
  }
  return status;
}

// The flag is tested and set under one lock, so exactly one caller does the work, and the
// destructor's own call does nothing after an explicit Unplug. A second caller returns at once,
// even if the first is still busy removing the stack.
void CUsbPort::Unplug() {
  std::shared_ptr<CDeviceNode> node;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_unplugged) return;
    m_unplugged = true;
    node = m_node;
  }
  // Comes before the surprise removal, so the function driver's pending requests have already
  // failed when it is told the device is gone, and new ones are refused.
  DeviceGone();
  if (node && node->State() != EDeviceNodeState::Removed) node->SurpriseRemove();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_node.reset();
  }
  m_model->OnDetach();
}

// The device has left the bus: everything pending fails, nothing new is accepted.
void CUsbPort::DeviceGone() {
  std::vector<PIRP> reads;
  PIRP idle = nullptr;
  PIRP wake = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present) return;
    m_present = false;
    m_configured = false;
    m_pipes.clear();
    m_transfers.clear();
    // Ownership is taken under the lock, but the requests are completed after it is released,
    // because a completion routine may call back into the port. A request whose cancellation has
    // begun is not returned here; its cancel routine completes it.
    reads = TakeReadsLocked(nullptr);
    idle = TakeIdleLocked();
    wake = TakeWaitWakeLocked();
  }
  m_wake.notify_all();
  FailReads(std::move(reads), STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE);
  if (idle) CompleteAtDispatch(idle, STATUS_NO_SUCH_DEVICE);
  if (wake) Complete(wake, STATUS_NO_SUCH_DEVICE);
}

// ---------------------------------------------------------------------------------------------
// The device's side and the knobs

void CUsbPort::Send(const std::vector<BYTE>& data, uint32_t delayMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  // With nobody to receive it, or with dropping switched on, the data is lost without a trace and
  // does not appear in QueuedTransfers.
  if (!m_present || m_drop) return;
  const size_t packet = InterruptInPacketSize(m_configDescriptor);
  // A transfer due now with a read waiting for it and nothing queued before it completes the
  // read at once, as the host controller would (no hand-over to the port's thread).
  if (delayMs == 0 && data.size() <= packet && m_transfers.empty() && !m_paused && m_failInterrupt == 0 &&
      m_powerState == PowerDeviceD0) {
    if (PIRP irp = TakeOneReadLocked()) {
      // The status must be computed before unlocking because filling the read also updates the
      // counters and may halt the pipe.
      const NTSTATUS status = FillReadLocked(irp, data);
      guard.unlock();
      CompleteAtDispatch(irp, status);
      return;
    }
  }
  // Times are in microseconds: a delay of 5 ms gives now + 5000.
  const uint64_t due = CClock::NowUs() + static_cast<uint64_t>(delayMs) * 1000;
  if (data.empty()) {
    // An empty transfer is a real event: it completes one read successfully with zero bytes. The
    // loop below would queue nothing for it.
    m_transfers.emplace(due, std::vector<BYTE>{});
  } else {
    // Splits the data into packets, one read each: 20 bytes with a packet size of 8 become 8, 8
    // and 4, while 16 bytes become 8 and 8 with no empty packet after them. All pieces share one
    // due time, so their order rests on m_transfers keeping equal keys in insertion order.
    for (size_t offset = 0; offset < data.size(); offset += packet)
      m_transfers.emplace(due, std::vector<BYTE>(data.begin() + offset,
                                                 data.begin() + std::min(data.size(), offset + packet)));
  }
  m_wake.notify_all();
}

size_t CUsbPort::QueuedTransfers() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_transfers.size();
}

// The host thread is not woken. If it sleeps towards the due time of a cleared transfer it wakes
// then, finds nothing and waits again.
void CUsbPort::ClearQueuedTransfers() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_transfers.clear();
}

// The count replaces any earlier one. It applies to vendor and class requests; GetDescriptor does
// not consult it.
void CUsbPort::StallNextControlTransfers(size_t count) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_stallControl = count;
}

// Consumed by descriptor requests as well as vendor and class requests, and before any stall set
// by StallNextControlTransfers.
void CUsbPort::FailNextControlTransfers(size_t count, USBD_STATUS status) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_failControl = count;
  m_failControlStatus = status;
}

// Takes effect as soon as a read is pending, even without data to deliver, which is why the host
// thread is woken. The failures do not use up queued transfers.
void CUsbPort::FailNextInterruptTransfers(size_t count, USBD_STATUS status) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_failInterrupt = count;
    m_failInterruptStatus = status;
  }
  m_wake.notify_all();
}

// Holds transfers in the queue instead of discarding them, and injected errors are still
// delivered. Resuming has to wake the host thread, which sets no timeout for a transfer that is
// already due.
void CUsbPort::PauseInterruptIn(bool paused) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_paused = paused;
  }
  m_wake.notify_all();
}

// Affects data sent from now on; transfers already queued are still delivered.
void CUsbPort::DropInterruptIn(bool drop) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_drop = drop;
}

// Applies from the next idle request, since the due time of a pending one was fixed when it
// arrived.
void CUsbPort::SetIdleDelayMs(uint32_t ms) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_options.IdleDelayMs = ms;
}

CUsbPortCounters CUsbPort::Counters() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_counters;
}

// Includes reads whose cancellation has begun but whose cancel routine has not yet taken them off
// the list.
size_t CUsbPort::PendingReads() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_reads.size();
}

bool CUsbPort::IsIdleRequestPending() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_idleIrp != nullptr;
}

bool CUsbPort::IsConfigured() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_configured;
}

bool CUsbPort::IsPipeHalted() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return std::any_of(m_pipes.begin(), m_pipes.end(), [](const CPipe& pipe) { return pipe.Halted; });
}

DEVICE_POWER_STATE CUsbPort::DevicePowerState() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_powerState;
}

bool CUsbPort::IsWaitWakePending() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_waitWakeIrp != nullptr;
}

// Returns false both when no wait-wake request is pending and when the pending one is already
// being cancelled, in which case CancelWaitWake completes it.
bool CUsbPort::SignalWake(NTSTATUS status) {
  PIRP irp;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    irp = TakeWaitWakeLocked();
  }
  if (!irp) return false;
  Complete(irp, status);
  return true;
}

// Hands over the records and leaves an empty list, so each record is returned once.
std::vector<CUsbPort::CControlRecord> CUsbPort::TakeControlRecords() {
  std::lock_guard<std::mutex> guard(m_lock);
  return std::exchange(m_controlRecords, {});
}

// ---------------------------------------------------------------------------------------------
// Pending requests. A request is owned by whoever clears its cancel routine: the bus when it
// takes it from its list, or the cancel routine, which then finds it still in the list.

std::vector<PIRP> CUsbPort::TakeReadsLocked(USBD_PIPE_HANDLE pipe) {
  std::vector<PIRP> taken;
  for (auto it = m_reads.begin(); it != m_reads.end();) {
    PIRP irp = *it;
    // A null pipe matches every read. The pipe test must come first, because IoSetCancelRoutine
    // has an effect: run on a read of another pipe, it would leave that read queued but no longer
    // cancellable. A null result means the cancel routine is already on its way, so the read stays
    // listed for it.
    if ((!pipe || UrbOf(irp)->UrbBulkOrInterruptTransfer.PipeHandle == pipe) && IoSetCancelRoutine(irp, nullptr)) {
      taken.push_back(irp);
      it = m_reads.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

PIRP CUsbPort::TakeIdleLocked() {
  PIRP irp = m_idleIrp;
  // When cancellation has won the race the member is left set, and CancelIdle clears it. Until
  // then a new idle request is still refused as busy.
  if (!irp || !IoSetCancelRoutine(irp, nullptr)) return nullptr;
  m_idleIrp = nullptr;
  return irp;
}

// The oldest pending read whose cancellation has not begun, off the queue; null for none.
PIRP CUsbPort::TakeOneReadLocked() {
  for (auto it = m_reads.begin(); it != m_reads.end(); ++it)
    if (IoSetCancelRoutine(*it, nullptr)) {
      PIRP irp = *it;
      m_reads.erase(it);
      return irp;
    }
  return nullptr;
}

PIRP CUsbPort::TakeWaitWakeLocked() {
  PIRP irp = m_waitWakeIrp;
  if (!irp || !IoSetCancelRoutine(irp, nullptr)) return nullptr;
  m_waitWakeIrp = nullptr;
  return irp;
}

// The caller must own the reads, with their cancel routines cleared, and must not hold m_lock. The
// URB is written before completion because the driver may free or reuse it right after.
void CUsbPort::FailReads(std::vector<PIRP> reads, NTSTATUS status, USBD_STATUS usbdStatus) {
  for (PIRP irp : reads) {
    PURB urb = UrbOf(irp);
    urb->UrbHeader.Status = usbdStatus;
    urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
    CompleteAtDispatch(irp, status);
  }
}

VOID CUsbPort::CancelRead(PDEVICE_OBJECT device, PIRP irp) {
  // The I/O manager calls cancel routines with the global cancel spin lock held. It is released
  // first, so that waiting for the port's mutex does not happen under it.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  CUsbPort* port = PortOf(device);
  {
    std::lock_guard<std::mutex> guard(port->m_lock);
    // InterruptTransfer installs this routine and queues the read under a single hold of m_lock. A
    // cancellation that arrives in between waits for the lock here and then finds the read in the
    // list.
    auto it = std::find(port->m_reads.begin(), port->m_reads.end(), irp);
    if (it != port->m_reads.end()) port->m_reads.erase(it);
    ++port->m_counters.CancelledReads;
  }
  port->m_wake.notify_all();
  PURB urb = UrbOf(irp);
  urb->UrbHeader.Status = USBD_STATUS_CANCELED;
  urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
  Complete(irp, STATUS_CANCELLED);
}

VOID CUsbPort::CancelIdle(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  CUsbPort* port = PortOf(device);
  {
    std::lock_guard<std::mutex> guard(port->m_lock);
    if (port->m_idleIrp == irp) port->m_idleIrp = nullptr;
  }
  // Idle requests complete as transfers do: at DISPATCH_LEVEL.
  CompleteAtDispatch(irp, STATUS_CANCELLED);
}

// Completes at the IRQL restored by the spin lock release, unlike reads and idle requests, which
// are raised to DISPATCH_LEVEL.
VOID CUsbPort::CancelWaitWake(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  CUsbPort* port = PortOf(device);
  {
    std::lock_guard<std::mutex> guard(port->m_lock);
    if (port->m_waitWakeIrp == irp) port->m_waitWakeIrp = nullptr;
  }
  Complete(irp, STATUS_CANCELLED);
}

// ---------------------------------------------------------------------------------------------
// The host thread

// Puts one transfer into a read taken off the queue; the status to complete it with.
NTSTATUS CUsbPort::FillReadLocked(PIRP irp, const std::vector<BYTE>& data) {
  // The read must already be off m_reads with its cancel routine cleared. The caller completes it
  // with the returned status after unlocking.
  PURB urb = UrbOf(irp);
  auto& transfer = urb->UrbBulkOrInterruptTransfer;
  // On entry TransferBufferLength is the room in the buffer, and on return it is the number of
  // bytes delivered. Ten bytes for an 8-byte buffer deliver nothing, and later reads on that pipe
  // are refused until a pipe or port reset clears the halt.
  if (data.size() > transfer.TransferBufferLength) {
    // More than the buffer holds: babble, and the endpoint halts.
    urb->UrbHeader.Status = USBD_STATUS_DATA_OVERRUN;
    transfer.TransferBufferLength = 0;
    ++m_counters.FailedInterruptTransfers;
    for (auto& pipe : m_pipes)
      if (pipe.Handle == transfer.PipeHandle) pipe.Halted = true;
    return STATUS_UNSUCCESSFUL;
  }
  if (!data.empty())
    std::memcpy(TransferBufferOf(transfer.TransferBuffer, transfer.TransferBufferMDL), data.data(), data.size());
  transfer.TransferBufferLength = static_cast<ULONG>(data.size());
  urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
  ++m_counters.InterruptTransfers;
  return STATUS_SUCCESS;
}

// Each pass does at most one piece of work, in a fixed order: injected errors, transfers, remote
// wake-up, idle callbacks. The lock is dropped around completions and callbacks, so anything may
// have changed afterwards; hence each of them ends in continue, which evaluates the state afresh.
void CUsbPort::HostThread() {
  std::unique_lock<std::mutex> lock(m_lock);
  while (!m_stopping) {
    const uint64_t now = CClock::NowUs();
    const bool running = m_present && m_powerState == PowerDeviceD0;

    // An injected transfer error takes the next pending read.
    if (running && m_failInterrupt > 0 && !m_reads.empty()) {
      // Null when every queued read is being cancelled. The injected failure is then not used up
      // and waits for a later read.
      if (PIRP irp = TakeOneReadLocked()) {
        const USBD_STATUS status = m_failInterruptStatus;
        --m_failInterrupt;
        ++m_counters.FailedInterruptTransfers;
        // Status codes of the halting class, such as a stall, also halt the pipe. This is done
        // before unlocking, so a read resubmitted from the completion routine already meets the
        // halted endpoint.
        if (USBD_HALTED(status))
          for (auto& pipe : m_pipes)
            if (pipe.Handle == UrbOf(irp)->UrbBulkOrInterruptTransfer.PipeHandle) pipe.Halted = true;
        lock.unlock();
        FailReads({irp}, NtStatusOfUsbd(status), status);
        lock.lock();
        continue;
      }
    }

    // The next due transfer goes to the oldest pending read.
    const bool due = !m_transfers.empty() && m_transfers.begin()->first <= now;
    if (running && !m_paused && due && !m_reads.empty()) {
      // The transfer is removed only once a read has been secured, so a race with cancellation
      // loses no data.
      if (PIRP irp = TakeOneReadLocked()) {
        std::vector<BYTE> data = std::move(m_transfers.begin()->second);
        m_transfers.erase(m_transfers.begin());
        const NTSTATUS status = FillReadLocked(irp, data);
        lock.unlock();
        CompleteAtDispatch(irp, status);
        lock.lock();
        continue;
      }
    }

    // A device with something to say while suspended signals remote wake-up.
    if (m_present && m_powerState != PowerDeviceD0 && due && m_waitWakeIrp) {
      // The transfer that caused the wake-up stays queued and is delivered once the device is back
      // in D0 and a read is pending. Taking the request also clears m_waitWakeIrp, so one request
      // signals once.
      PIRP wake = TakeWaitWakeLocked();
      if (wake) {
        lock.unlock();
        Complete(wake, STATUS_SUCCESS);
        lock.lock();
        continue;
      }
    }

    // The device may be suspended: tell the function driver once per idle request.
    if (m_present && m_idleIrp && !m_idleCalled && now >= m_idleDueUs) {
      // Set before unlocking, so the next pass does not call again for the same request. The
      // request itself stays pending after the callback, until it is cancelled or the device goes
      // away.
      m_idleCalled = true;
      ++m_counters.IdleCallbacks;
      auto* info = static_cast<PUSB_IDLE_CALLBACK_INFO>(
          IoGetCurrentIrpStackLocation(m_idleIrp)->Parameters.DeviceIoControl.Type3InputBuffer);
      // The callback and its context are copied while the lock is held. Once it is released, a
      // cancellation may complete the request and its stack location can no longer be read.
      const USB_IDLE_CALLBACK callback = info->IdleCallback;
      const PVOID context = info->IdleContext;
      lock.unlock();
      // Runs without the lock because a driver typically powers its device down from here, and
      // that request comes back to Power, which takes m_lock. The host thread delivers no
      // transfers until the callback returns.
      callback(context);
      lock.lock();
      continue;
    }

    // Sleep until the next due transfer or idle callback, or until something changes.
    uint64_t next = UINT64_MAX;
    // A transfer that is due but still queued cannot be delivered now, for instance because no
    // read is pending. Using its past due time would make the loop spin, so it sets no timeout; a
    // new read, a resume or a power change notifies m_wake.
    if (!m_transfers.empty() && !due) next = m_transfers.begin()->first;
    if (m_present && m_idleIrp && !m_idleCalled) next = std::min(next, m_idleDueUs);
    if (next == UINT64_MAX) {
      m_wake.wait(lock);
    } else {
      // The argument is a distance from now, not a point in time: with now at 1000000 and next at
      // 1005000 it is 5000. The comparison keeps the unsigned subtraction from wrapping. Waking
      // early is harmless, as the loop just checks again.
      m_wake.wait_until(lock, CClock::RealWakeUs(next > now ? next - now : 0));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Requests to the PDO

NTSTATUS CUsbPort::Dispatch(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_PNP:
      return Pnp(irp, stack);
    case IRP_MJ_POWER:
      return Power(irp, stack);
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
      return InternalControl(irp, stack);
    case IRP_MJ_SYSTEM_CONTROL:
      // The bus offers no WMI data, and a PDO must complete such a request with the status it came
      // with.
      return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE:
    case IRP_MJ_CLEANUP:
      return Complete(irp, STATUS_SUCCESS);
    default:
      return Complete(irp, STATUS_NOT_SUPPORTED);
  }
}

NTSTATUS CUsbPort::Pnp(PIRP irp, PIO_STACK_LOCATION stack) {
  // The PDO is the bottom of the stack, so requests are completed here and not passed on. Starting
  // from the request's own status and information means a minor function not handled below goes
  // back unchanged, as PnP requires.
  NTSTATUS status = irp->IoStatus.Status;
  ULONG_PTR information = irp->IoStatus.Information;
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_STOP_DEVICE:
      Unconfigure(true);
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE: {
      // What the function driver left pending is failed; the device, if still there, is
      // unconfigured.
      std::vector<PIRP> reads;
      // Surprise removal and the later removal share this code. The second pass normally finds
      // nothing left, as taking a request also clears its place in the port.
      PIRP idle, wake;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        reads = TakeReadsLocked(nullptr);
        idle = TakeIdleLocked();
        wake = TakeWaitWakeLocked();
      }
      FailReads(std::move(reads), STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE);
      if (idle) CompleteAtDispatch(idle, STATUS_NO_SUCH_DEVICE);
      if (wake) Complete(wake, STATUS_NO_SUCH_DEVICE);
      // Surprise removal leaves the configuration to the final removal. If DeviceGone already
      // cleared it, Unconfigure does not call the model.
      if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE) Unconfigure(true);
      status = STATUS_SUCCESS;
      break;
    }
    case IRP_MN_QUERY_CAPABILITIES: {
      PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
      if (!caps || caps->Version < 1 || caps->Size < sizeof(DEVICE_CAPABILITIES)) {
        status = STATUS_UNSUCCESSFUL;
        break;
      }
      // The caller's size and version must survive the memset, so they are saved first and written
      // back.
      const USHORT size = caps->Size;
      const USHORT version = caps->Version;
      std::memset(caps, 0, sizeof(DEVICE_CAPABILITIES));
      caps->Size = size;
      caps->Version = version;
      caps->Removable = 1;
      caps->SurpriseRemovalOK = 1;
      caps->DeviceD2 = 1;
      caps->WakeFromD0 = 0;
      // The enum runs from PowerDeviceUnspecified (0) through D0 (1), D1 (2), D2 (3) to D3 (4), so
      // a DeviceWake of D2 or D3 yields 1, and D1 or unspecified yields 0.
      caps->WakeFromD2 = m_options.DeviceWake >= PowerDeviceD2 ? 1 : 0;
      caps->Address = m_portNumber;
      caps->UINumber = m_portNumber;
      caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
      caps->DeviceState[PowerSystemSleeping1] = PowerDeviceD2;
      caps->DeviceState[PowerSystemSleeping2] = PowerDeviceD2;
      caps->DeviceState[PowerSystemSleeping3] = PowerDeviceD2;
      caps->DeviceState[PowerSystemHibernate] = PowerDeviceD3;
      caps->DeviceState[PowerSystemShutdown] = PowerDeviceD3;
      caps->DeviceWake = m_options.DeviceWake;
      caps->SystemWake = m_options.SystemWake;
      status = STATUS_SUCCESS;
      break;
    }
    case IRP_MN_QUERY_ID: {
      // Offsets 8, 10 and 12 of the device descriptor are the vendor, product and release numbers.
      // A vendor of 0x1234 and a product of 0x56 give USB\VID_1234&PID_0056.
      const std::u16string vidPid = u"USB\\VID_" + Hex4(Word(m_deviceDescriptor, 8)) + u"&PID_" +
                                    Hex4(Word(m_deviceDescriptor, 10));
      std::u16string text;
      switch (stack->Parameters.QueryId.IdType) {
        case BusQueryDeviceID:
          text = vidPid;
          break;
        case BusQueryInstanceID:
          // Without a configured instance ID the port number tells apart two devices of the same
          // model, which share their device ID.
          if (!m_options.InstanceId.empty()) {
            text = m_options.InstanceId;
          } else {
            for (char c : std::to_string(m_portNumber)) text += static_cast<char16_t>(c);
          }
          break;
        case BusQueryHardwareIDs:
          // A multi-string, most specific ID first, because driver matching prefers earlier
          // entries. The zero after the last ID ends that ID; PoolString adds the one that ends
          // the list.
          text = vidPid + u"&REV_" + Hex4(Word(m_deviceDescriptor, 12)) + u'\0' + vidPid + u'\0';
          break;
        case BusQueryCompatibleIDs: {
          const auto layout = ParseLayout(m_configDescriptor);
          if (layout.empty()) break;
          // Only the first interface counts. Its bytes 5, 6 and 7 with values 3, 1 and 2 give
          // USB\Class_03&SubClass_01&Prot_02, then the same without the protocol, then
          // USB\Class_03.
          const UCHAR* i = layout.front().Interface;
          const std::u16string cls = u"USB\\Class_" + Hex2(i[5]);
          text = cls + u"&SubClass_" + Hex2(i[6]) + u"&Prot_" + Hex2(i[7]) + u'\0' + cls + u"&SubClass_" +
                 Hex2(i[6]) + u'\0' + cls + u'\0';
          break;
        }
        default:
          break;
      }
      if (text.empty()) break;  // not answered: the status stays
      PWSTR buffer = PoolString(text);
      if (!buffer) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        break;
      }
      information = reinterpret_cast<ULONG_PTR>(buffer);
      status = STATUS_SUCCESS;
      break;
    }
    case IRP_MN_QUERY_DEVICE_RELATIONS:
      // The PDO answers target relations only; for other types the request goes back with its
      // status unchanged.
      if (stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
        auto* relations =
            static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), kBusTag));
        if (!relations) {
          status = STATUS_INSUFFICIENT_RESOURCES;
          break;
        }
        relations->Count = 1;
        relations->Objects[0] = m_pdo;
        // The requester drops one reference on each returned object, so one has to be added here.
        // It also frees the list.
        ObReferenceObject(m_pdo);
        information = reinterpret_cast<ULONG_PTR>(relations);
        status = STATUS_SUCCESS;
      }
      break;
    default:
      break;
  }
  return Complete(irp, status, information);
}

NTSTATUS CUsbPort::Power(PIRP irp, PIO_STACK_LOCATION stack) {
  NTSTATUS status = irp->IoStatus.Status;
  switch (stack->MinorFunction) {
    case IRP_MN_SET_POWER: {
      // The global qualifier is needed because inside this class the plain name means the member
      // function DevicePowerState.
      if (stack->Parameters.Power.Type == ::DevicePowerState) {
        const DEVICE_POWER_STATE next = stack->Parameters.Power.State.DeviceState;
        DEVICE_POWER_STATE previous;
        {
          std::lock_guard<std::mutex> guard(m_lock);
          previous = m_powerState;
          m_powerState = next;
        }
        // Delivery and remote wake-up both depend on the power state, so the host thread must look
        // again, for example at transfers that fell due during suspend.
        m_wake.notify_all();
        // The model hears about crossings of D0 only: D0 to D2 suspends it, D2 to D3 says nothing,
        // D2 to D0 resumes it. The calls are made without the lock, so the model may use the port
        // from them.
        if (previous == PowerDeviceD0 && next != PowerDeviceD0) m_model->OnSuspend(true);
        if (previous != PowerDeviceD0 && next == PowerDeviceD0) m_model->OnSuspend(false);
      }
      PoSetPowerState(m_pdo, stack->Parameters.Power.Type, stack->Parameters.Power.State);
      status = STATUS_SUCCESS;
      break;
    }
    case IRP_MN_QUERY_POWER:
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_WAIT_WAKE: {
      if (m_options.DeviceWake == PowerDeviceUnspecified || m_options.SystemWake == PowerSystemUnspecified) {
        status = STATUS_NOT_SUPPORTED;
        break;
      }
      // Leaving this case with break also releases the guard, so the common completion below runs
      // without the lock.
      std::unique_lock<std::mutex> guard(m_lock);
      if (!m_present) {
        status = STATUS_NO_SUCH_DEVICE;
        break;
      }
      if (m_waitWakeIrp) {
        status = STATUS_DEVICE_BUSY;
        break;
      }
      // Has to be called while the request is still owned here. After it is pended and the lock is
      // released, a cancellation may complete it at any moment. The pending paths return directly
      // and so skip the second call below.
      PoStartNextPowerIrp(irp);
      // False means the request was already cancelled and no cancel routine will run for it, so it
      // is completed here. The caller still gets STATUS_PENDING, as on the path that really pends.
      if (!platform::kernel::PendCancellable(irp, CancelWaitWake)) {
        guard.unlock();
        Complete(irp, STATUS_CANCELLED);
        return STATUS_PENDING;
      }
      m_waitWakeIrp = irp;
      return STATUS_PENDING;
    }
    default:
      break;
  }
  PoStartNextPowerIrp(irp);
  return Complete(irp, status, irp->IoStatus.Information);
}

NTSTATUS CUsbPort::InternalControl(PIRP irp, PIO_STACK_LOCATION stack) {
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB: {
      auto* urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
      if (!urb) {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_counters.RejectedRequests;
        return Complete(irp, STATUS_INVALID_PARAMETER);
      }
      // STATUS_PENDING means the request is queued or already completed and must not be touched
      // again. With any other value it is still owned here and is completed with that status.
      const NTSTATUS status = SubmitUrb(irp, urb);
      if (status == STATUS_PENDING) return status;
      return Complete(irp, status);
    }
    case IOCTL_INTERNAL_USB_RESET_PORT:
      if (KeGetCurrentIrql() != PASSIVE_LEVEL) VerifierStop("IOCTL_INTERNAL_USB_RESET_PORT above PASSIVE_LEVEL");
      return Complete(irp, ResetPort());
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
      auto* portStatus = static_cast<ULONG*>(stack->Parameters.Others.Argument1);
      if (!portStatus) return Complete(irp, STATUS_INVALID_PARAMETER);
      *portStatus = IsPresent() ? (USBD_PORT_ENABLED | USBD_PORT_CONNECTED) : 0;
      return Complete(irp, STATUS_SUCCESS);
    }
    case IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION:
      return IdleNotification(irp, stack);
    default:
      return Complete(irp, STATUS_NOT_SUPPORTED);
  }
}

// Handlers fill in the URB and return a status without completing the request; InterruptTransfer
// alone completes or queues it, and then returns STATUS_PENDING. The lock is released before the
// handler runs, but a read that races with an unplug still fails, because DeviceGone has cleared
// the pipes.
NTSTATUS CUsbPort::SubmitUrb(PIRP irp, PURB urb) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present) {
      ++m_counters.RejectedRequests;
      return FailUrb(urb, USBD_STATUS_DEVICE_GONE);
    }
  }
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
      return GetDescriptor(urb);
    case URB_FUNCTION_SELECT_CONFIGURATION:
      return SelectConfiguration(urb);
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
      return VendorRequest(urb);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
      return InterruptTransfer(irp, urb);
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
    case URB_FUNCTION_SYNC_RESET_PIPE:
    case URB_FUNCTION_SYNC_CLEAR_STALL:
      return PipeRequest(urb);
    default: {
      std::lock_guard<std::mutex> guard(m_lock);
      ++m_counters.RejectedRequests;
      return FailUrb(urb, USBD_STATUS_INVALID_URB_FUNCTION);
    }
  }
}

NTSTATUS CUsbPort::GetDescriptor(PURB urb) {
  auto& request = urb->UrbControlDescriptorRequest;
  std::unique_lock<std::mutex> lock(m_lock);
  if (urb->UrbHeader.Length < sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST)) {
    ++m_counters.RejectedRequests;
    return FailUrb(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  ++m_counters.DescriptorRequests;
  UCHAR* buffer = TransferBufferOf(request.TransferBuffer, request.TransferBufferMDL);
  if (!buffer && request.TransferBufferLength > 0) {
    ++m_counters.RejectedRequests;
    return FailUrb(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  // An injected failure stands in for the device's answer and is used up by this request, before
  // the descriptor type is looked at.
  if (m_failControl > 0) {
    --m_failControl;
    ++m_counters.FailedControlTransfers;
    request.TransferBufferLength = 0;
    return FailUrb(urb, m_failControlStatus);
  }
  std::vector<BYTE> descriptor;
  switch (request.DescriptorType) {
    case USB_DEVICE_DESCRIPTOR_TYPE:
      descriptor = m_deviceDescriptor;
      break;
    case USB_CONFIGURATION_DESCRIPTOR_TYPE:
      // The device has one configuration, so any other index finds nothing and ends in the stall
      // below.
      if (request.Index == 0) descriptor = m_configDescriptor;
      break;
    case USB_STRING_DESCRIPTOR_TYPE:
      // The model is called without the lock so that it can use the port, for example Send,
      // without deadlocking.
      lock.unlock();
      descriptor = m_model->StringDescriptor(request.Index, request.LanguageId);
      lock.lock();
      break;
    default:
      break;
  }
  // A device that lacks the requested descriptor stalls the request; unknown types and empty
  // answers from the model end the same way.
  if (descriptor.empty()) {
    ++m_counters.FailedControlTransfers;
    request.TransferBufferLength = 0;
    return FailUrb(urb, USBD_STATUS_STALL_PID);
  }
  // A short buffer is not an error. Drivers often ask for the first 9 bytes of a 34-byte
  // configuration, read the total length from them, and then ask again with enough room.
  const size_t length = std::min<size_t>(descriptor.size(), request.TransferBufferLength);
  if (length) std::memcpy(buffer, descriptor.data(), length);
  request.TransferBufferLength = static_cast<ULONG>(length);
  urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
  return STATUS_SUCCESS;
}

// Returns the port to the unconfigured state. Clearing m_pipes makes all pipe handles invalid, so
// the reads on them are taken under the same lock and completed as cancelled once it is released.
void CUsbPort::Unconfigure(bool tellDevice) {
  std::vector<PIRP> reads;
  bool was;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    was = m_configured;
    m_configured = false;
    m_configurationValue = 0;
    m_configHandle = nullptr;
    reads = TakeReadsLocked(nullptr);
    m_counters.CancelledReads += reads.size();
    m_pipes.clear();
  }
  FailReads(std::move(reads), STATUS_CANCELLED, USBD_STATUS_CANCELED);
  // The model is told after the reads have ended, and only if a configuration was really selected,
  // so repeated calls reach it once.
  if (was && tellDevice) m_model->OnConfigured(0);
}

NTSTATUS CUsbPort::SelectConfiguration(PURB urb) {
  auto& select = urb->UrbSelectConfiguration;
  // The structure includes room for one interface information, which is subtracted because a
  // request to unconfigure carries none.
  if (urb->UrbHeader.Length < sizeof(_URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION)) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_counters.RejectedRequests;
    return FailUrb(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  // A null descriptor is the documented way to ask for the unconfigured state.
  if (!select.ConfigurationDescriptor) {
    Unconfigure(true);
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_counters.Unconfigures;
    urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    return STATUS_SUCCESS;
  }

  std::unique_lock<std::mutex> lock(m_lock);
  // For use with the lock held, since it changes a counter. The returns that follow release it.
  const auto reject = [&](USBD_STATUS status) {
    ++m_counters.RejectedRequests;
    return FailUrb(urb, status);
  };
  const PUSB_CONFIGURATION_DESCRIPTOR given = select.ConfigurationDescriptor;
  if (given->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
      given->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
      given->bConfigurationValue != m_configDescriptor[5])
    return reject(USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR);
  const auto layout = ParseLayout(m_configDescriptor);
  // The count comes from the caller's descriptor, so it decides how many interface informations
  // are expected in the request; each is checked against the device's own layout.
  const size_t interfaces = given->bNumInterfaces;
  if (interfaces == 0) return reject(USBD_STATUS_INVALID_PARAMETER);

  // Walk the interface informations back to back inside the request's Length.
  auto* begin = reinterpret_cast<UCHAR*>(urb);
  const size_t end = urb->UrbHeader.Length;
  size_t offset = offsetof(_URB_SELECT_CONFIGURATION, Interface);
  // Collected first and filled in later. The current configuration is not touched until every
  // entry has passed, so a rejected request leaves the old pipes and reads working.
  std::vector<PUSBD_INTERFACE_INFORMATION> infos;
  for (size_t i = 0; i < interfaces; ++i) {
    // Checks that the fixed part of the entry fits before any of its fields are read.
    if (offset + offsetof(USBD_INTERFACE_INFORMATION, Pipes) > end) return reject(USBD_STATUS_BUFFER_TOO_SMALL);
    auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(begin + offset);
    const CInterfaceLayout* match = nullptr;
    for (const auto& candidate : layout)
      if (candidate.Interface[2] == info->InterfaceNumber && candidate.Interface[3] == info->AlternateSetting)
        match = &candidate;
    if (!match) return reject(USBD_STATUS_INTERFACE_NOT_FOUND);
    // The entry must have room for one pipe information per endpoint, since that many are written
    // below, and it must end inside the request.
    const size_t needed = GET_USBD_INTERFACE_SIZE(match->Endpoints.size());
    if (info->Length < needed || offset + info->Length > end) return reject(USBD_STATUS_BUFFER_TOO_SMALL);
    infos.push_back(info);
    offset += info->Length;
  }

  // Select: every pipe gets a handle that no earlier configuration used.
  std::vector<PIRP> reads = TakeReadsLocked(nullptr);
  m_counters.CancelledReads += reads.size();
  m_pipes.clear();
  // The serial goes up for each handle of any kind, and the base value differs by kind. If this
  // one gets serial 1 it is 0xC0F00010, the first interface is then 0x1F000020 and its first pipe
  // 0x91BE0030. A stale pipe handle therefore does not match a new pipe.
  m_configHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(0xC0F00000 + (++m_handleSerial << 4));
  for (auto* info : infos) {
    const CInterfaceLayout* match = nullptr;
    for (const auto& candidate : layout)
      if (candidate.Interface[2] == info->InterfaceNumber && candidate.Interface[3] == info->AlternateSetting)
        match = &candidate;
    info->Class = match->Interface[5];
    info->SubClass = match->Interface[6];
    info->Protocol = match->Interface[7];
    info->Reserved = 0;
    info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(0x1F000000 + (++m_handleSerial << 4));
    info->NumberOfPipes = static_cast<ULONG>(match->Endpoints.size());
    for (size_t e = 0; e < match->Endpoints.size(); ++e) {
      const UCHAR* endpoint = match->Endpoints[e];
      CPipe pipe;
      pipe.Handle = reinterpret_cast<USBD_PIPE_HANDLE>(0x91BE0000 + (++m_handleSerial << 4));
      pipe.EndpointAddress = endpoint[2];
      pipe.Attributes = endpoint[3];
      pipe.MaxPacketSize = static_cast<USHORT>(endpoint[4] | (endpoint[5] << 8));
      pipe.Interval = endpoint[6];
      m_pipes.push_back(pipe);
      USBD_PIPE_INFORMATION& out = info->Pipes[e];
      out.MaximumPacketSize = pipe.MaxPacketSize;
      out.EndpointAddress = pipe.EndpointAddress;
      out.Interval = pipe.Interval;
      // The low two bits of the attributes are the transfer type, with 3 for interrupt.
      out.PipeType = static_cast<USBD_PIPE_TYPE>(pipe.Attributes & USB_ENDPOINT_TYPE_MASK);
      out.PipeHandle = pipe.Handle;
    }
  }
  select.ConfigurationHandle = m_configHandle;
  m_configured = true;
  m_configurationValue = given->bConfigurationValue;
  ++m_counters.SelectConfigurations;
  urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
  // Copied while locked, because the member may change once the lock is released.
  const UCHAR value = m_configurationValue;
  lock.unlock();
  // Reads of the old configuration end before the model is told about the new one.
  FailReads(std::move(reads), STATUS_CANCELLED, USBD_STATUS_CANCELED);
  m_model->OnConfigured(value);
  return STATUS_SUCCESS;
}

NTSTATUS CUsbPort::VendorRequest(PURB urb) {
  auto& request = urb->UrbControlVendorClassRequest;
  std::unique_lock<std::mutex> lock(m_lock);
  if (urb->UrbHeader.Length < sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST)) {
    ++m_counters.RejectedRequests;
    return FailUrb(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  UCHAR* buffer = TransferBufferOf(request.TransferBuffer, request.TransferBufferMDL);
  // The setup packet carries the length in 16 bits, so a larger buffer could not be described to
  // the device.
  if ((!buffer && request.TransferBufferLength > 0) || request.TransferBufferLength > 0xFFFF) {
    ++m_counters.RejectedRequests;
    return FailUrb(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  // A suspended device cannot answer. The NTSTATUS is given directly because the mapping in
  // NtStatusOfUsbd would turn this code into STATUS_UNSUCCESSFUL.
  if (m_powerState != PowerDeviceD0) {
    ++m_counters.FailedControlTransfers;
    request.TransferBufferLength = 0;
    urb->UrbHeader.Status = USBD_STATUS_DEV_NOT_RESPONDING;
    return STATUS_DEVICE_NOT_READY;
  }
  const bool in = USBD_TRANSFER_DIRECTION(request.TransferFlags) == USBD_TRANSFER_DIRECTION_IN;
  UCHAR type = BMREQUEST_VENDOR, recipient = BMREQUEST_TO_DEVICE;
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_CLASS_DEVICE: type = BMREQUEST_CLASS; break;
    case URB_FUNCTION_CLASS_INTERFACE: type = BMREQUEST_CLASS; recipient = BMREQUEST_TO_INTERFACE; break;
    case URB_FUNCTION_CLASS_ENDPOINT: type = BMREQUEST_CLASS; recipient = BMREQUEST_TO_ENDPOINT; break;
    case URB_FUNCTION_VENDOR_INTERFACE: recipient = BMREQUEST_TO_INTERFACE; break;
    case URB_FUNCTION_VENDOR_ENDPOINT: recipient = BMREQUEST_TO_ENDPOINT; break;
    default: break;
  }
  USB_DEFAULT_PIPE_SETUP_PACKET setup{};
  // Bit 7 is the direction, bits 5 and 6 the type, and the low five bits the recipient. A class
  // request that reads from an interface gives 0x80 | 0x20 | 0x01 = 0xA1, and a vendor request
  // that writes to the device gives 0x40.
  setup.bmRequestType = static_cast<UCHAR>((in ? 0x80 : 0) | (type << 5) | recipient | (request.RequestTypeReservedBits & 0x1F));
  setup.bRequest = request.Request;
  setup.wValue = request.Value;
  setup.wIndex = request.Index;
  setup.wLength = static_cast<USHORT>(request.TransferBufferLength);

  USBD_STATUS status = USBD_STATUS_SUCCESS;
  // Injected failures are used up before injected stalls. Either way the model is not called and
  // no control record is made.
  if (m_failControl > 0) {
    --m_failControl;
    status = m_failControlStatus;
  } else if (m_stallControl > 0) {
    --m_stallControl;
    status = USBD_STATUS_STALL_PID;
  }
  if (status != USBD_STATUS_SUCCESS) {
    ++m_counters.FailedControlTransfers;
    request.TransferBufferLength = 0;
    return FailUrb(urb, status);
  }
  // Counts requests handed to the model, so one that the model then fails is counted both here and
  // as failed.
  ++m_counters.ControlTransfers;
  lock.unlock();
  if (in) {
    std::vector<BYTE> data;
    status = m_model->OnVendorControlIn(setup, &data);
    // The model may return more than was asked for; the surplus is cut off in the caller's buffer
    // and in the record alike.
    const size_t length = std::min<size_t>(data.size(), request.TransferBufferLength);
    if (USBD_SUCCESS(status) && length) std::memcpy(buffer, data.data(), length);
    request.TransferBufferLength = USBD_SUCCESS(status) ? static_cast<ULONG>(length) : 0;
    lock.lock();
    m_controlRecords.push_back({setup, std::vector<BYTE>(data.begin(), data.begin() + length)});
  } else {
    std::vector<BYTE> data(buffer, buffer + request.TransferBufferLength);
    lock.lock();
    // Recorded before the model sees it, so the record is already there for anyone the model's
    // handler notifies. An IN request can be recorded only afterwards, as its data is the answer.
    m_controlRecords.push_back({setup, data});
    lock.unlock();
    status = m_model->OnVendorControlOut(setup, data);
    if (!USBD_SUCCESS(status)) request.TransferBufferLength = 0;
    lock.lock();
  }
  if (!USBD_SUCCESS(status)) ++m_counters.FailedControlTransfers;
  // Also the success path: the URB gets the model's status and the return value follows from it.
  // Both branches above have taken the lock again for the counter.
  return FailUrb(urb, status);
}

NTSTATUS CUsbPort::InterruptTransfer(PIRP irp, PURB urb) {
  auto& transfer = urb->UrbBulkOrInterruptTransfer;
  std::unique_lock<std::mutex> lock(m_lock);
  if (urb->UrbHeader.Length < sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)) {
    ++m_counters.RejectedRequests;
    return FailUrb(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  CPipe* pipe = FindPipeLocked(transfer.PipeHandle);
  if (!pipe) {
    ++m_counters.RejectedRequests;
    return FailUrb(urb, USBD_STATUS_INVALID_PIPE_HANDLE);
  }
  if (!(pipe->EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) ||
      (!TransferBufferOf(transfer.TransferBuffer, transfer.TransferBufferMDL) && transfer.TransferBufferLength > 0)) {
    // Only reads of the device's IN endpoints are modelled.
    ++m_counters.RejectedRequests;
    return FailUrb(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  // A halted endpoint refuses reads at once instead of queueing them, until a pipe reset or a port
  // reset clears the halt.
  if (pipe->Halted) {
    ++m_counters.FailedInterruptTransfers;
    transfer.TransferBufferLength = 0;
    return FailUrb(urb, USBD_STATUS_ENDPOINT_HALTED);
  }
  // The read waits for the device's next transfer.
  urb->UrbHeader.Status = USBD_STATUS_PENDING;
  // Called with m_lock held, so a cancel routine that starts now cannot look for the read before
  // it has been queued. False means the request was cancelled beforehand and is completed here.
  if (!platform::kernel::PendCancellable(irp, CancelRead)) {
    ++m_counters.CancelledReads;
    lock.unlock();
    urb->UrbHeader.Status = USBD_STATUS_CANCELED;
    transfer.TransferBufferLength = 0;
    Complete(irp, STATUS_CANCELLED);
    return STATUS_PENDING;
  }
  // One queue serves all pipes in order of arrival, and the device's transfers go to its oldest
  // read.
  m_reads.push_back(irp);
  lock.unlock();
  m_wake.notify_all();
  return STATUS_PENDING;
}

// The pointer leads into m_pipes and is valid only while the lock is held, as a new selection, an
// unconfigure or an unplug clears that vector.
CUsbPort::CPipe* CUsbPort::FindPipeLocked(USBD_PIPE_HANDLE handle) {
  if (!handle) return nullptr;
  for (auto& pipe : m_pipes)
    if (pipe.Handle == handle) return &pipe;
  return nullptr;
}

NTSTATUS CUsbPort::PipeRequest(PURB urb) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (urb->UrbHeader.Length < sizeof(_URB_PIPE_REQUEST)) {
    ++m_counters.RejectedRequests;
    return FailUrb(urb, USBD_STATUS_INVALID_PARAMETER);
  }
  CPipe* pipe = FindPipeLocked(urb->UrbPipeRequest.PipeHandle);
  if (!pipe) {
    ++m_counters.RejectedRequests;
    return FailUrb(urb, USBD_STATUS_INVALID_PIPE_HANDLE);
  }
  if (urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE) {
    ++m_counters.PipeAborts;
    // The handle is read before unlocking, after which the pipe pointer must not be used. The
    // reads are completed before this request is, so the driver finds the pipe drained when the
    // abort returns.
    std::vector<PIRP> reads = TakeReadsLocked(pipe->Handle);
    m_counters.CancelledReads += reads.size();
    lock.unlock();
    FailReads(std::move(reads), STATUS_CANCELLED, USBD_STATUS_CANCELED);
  } else {
    ++m_counters.PipeResets;
    // The three reset and clear functions are treated alike: the halt is cleared and reads still
    // pending stay queued.
    pipe->Halted = false;
  }
  urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
  return STATUS_SUCCESS;
}

// Unlike Unconfigure, this keeps m_pipes and m_configured, so the driver's handles remain valid.
// Idle and wait-wake requests stay pending too.
NTSTATUS CUsbPort::ResetPort() {
  std::vector<PIRP> reads;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present) {
      ++m_counters.RejectedRequests;
      return STATUS_NO_SUCH_DEVICE;
    }
    ++m_counters.PortResets;
    // The device restarts: what it had queued is lost, transfers in flight end, halts clear;
    // the bus restores the configuration.
    reads = TakeReadsLocked(nullptr);
    m_counters.CancelledReads += reads.size();
    m_transfers.clear();
    for (auto& pipe : m_pipes) pipe.Halted = false;
  }
  FailReads(std::move(reads), STATUS_CANCELLED, USBD_STATUS_CANCELED);
  m_model->OnPortReset();
  return STATUS_SUCCESS;
}

// Completes the request itself on every path that does not leave it pending, so the caller just
// returns the status. The lock is released before each completion because the driver may send a
// new idle request from its completion routine.
NTSTATUS CUsbPort::IdleNotification(PIRP irp, PIO_STACK_LOCATION stack) {
  auto* info = static_cast<PUSB_IDLE_CALLBACK_INFO>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
  std::unique_lock<std::mutex> lock(m_lock);
  if (!m_present) {
    ++m_counters.RejectedRequests;
    lock.unlock();
    CompleteAtDispatch(irp, STATUS_NO_SUCH_DEVICE);
    return STATUS_NO_SUCH_DEVICE;
  }
  if (!info || !info->IdleCallback || stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(USB_IDLE_CALLBACK_INFO)) {
    ++m_counters.RejectedRequests;
    lock.unlock();
    CompleteAtDispatch(irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  // One idle request at a time. A further one is refused until the pending one has been cancelled
  // or failed, even if its callback has already run.
  if (m_idleIrp) {
    ++m_counters.RejectedRequests;
    lock.unlock();
    CompleteAtDispatch(irp, STATUS_DEVICE_BUSY);
    return STATUS_DEVICE_BUSY;
  }
  ++m_counters.IdleRequests;
  if (!platform::kernel::PendCancellable(irp, CancelIdle)) {
    lock.unlock();
    CompleteAtDispatch(irp, STATUS_CANCELLED);
    return STATUS_PENDING;
  }
  m_idleIrp = irp;
  m_idleCalled = false;
  // Converts to microseconds: a delay of 500 ms makes the callback due at now + 500000.
  m_idleDueUs = CClock::NowUs() + static_cast<uint64_t>(m_options.IdleDelayMs) * 1000;
  lock.unlock();
  // The host thread may be asleep without a timeout and must work out its next wake-up with the
  // new due time.
  m_wake.notify_all();
  return STATUS_PENDING;
}

}  // namespace platform::usb
