// The kernel side of the tests' fake HID minidriver (FakeMinidriver.h): a raw WDM driver that
// registers with the HID class driver and answers its requests.
#include <hidport.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/kernel/Kernel.h"
#include "platform/win32/RegistryStore.h"
#include "tests/platform/hidclass/FakeMinidriver.h"

namespace hidfake {

const char16_t kProduct[] = u"Fake Touch Panel";
const char16_t kManufacturer[] = u"Tests";
const char16_t kSerial[] = u"0042";

// Internal answers feature requests with a hard-coded id of 5 and length of 3, which are this
// table's feature id and its 2 bytes plus the id. Change the table and that case together.
const std::vector<uint8_t> kDescriptor = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01,  // mouse, report id 1
    0x09, 0x01, 0xA1, 0x00,                          //   pointer
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,  // buttons
    0x95, 0x01, 0x75, 0x05, 0x81, 0x03,              //   padding
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06,  // x, y
    0xC0, 0xC0,
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03,  // vendor, report id 3
    0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F, 0x81, 0x02,  // 63 bytes in
    0x09, 0x01, 0x91, 0x02,                          //   63 bytes out
    0x85, 0x05, 0x09, 0x02, 0x95, 0x02, 0xB1, 0x02,  //   feature 5: 2 bytes
    0xC0,
};

namespace {

// One name ties four places together: the driver's registration, the service key, the device node
// and the loaded-driver check in KernelIsClean.
constexpr char kService[] = "HidClassFakeMini";

// Handle and Owner together identify a registration when it is taken back. Object carries one
// reference of its own, and whoever takes the entry off the list must drop that reference exactly
// once.
struct CEventEntry {
  HANDLE Handle = nullptr;
  PFILE_OBJECT Owner = nullptr;
  PVOID Object = nullptr;
};

// State shared by the driver routines and the tests' accessors. Internal reads settings without
// the lock, which relies on the CFakeStack constructor writing them before that stack's node
// exists. The constructor does not clear events or reads; those empty only as the driver gives
// them back.
struct CFake {
  std::mutex lock;
  CFakeSettings settings;
  std::vector<uint32_t> requests;
  std::vector<CWriteSeen> writes;
  std::vector<std::vector<uint8_t>> features;
  std::vector<int32_t> controls;
  std::vector<CEventEntry> events;
  // Oldest first. Whenever the spin lock is free, a request is in this queue exactly while
  // CancelRead is its cancel routine.
  std::deque<PIRP> reads;  // guarded by the cancel spin lock
} g_fake;

// The class driver's extension sits at the front of the device object, and it holds the lower
// device that power and PnP requests are passed to.
PDEVICE_OBJECT NextOf(PDEVICE_OBJECT device) {
  return static_cast<PHID_DEVICE_EXTENSION>(device->DeviceExtension)->NextDeviceObject;
}

// The request may be freed as soon as it is completed, so the status returned is the argument and
// is not read back from the request.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Entered with the cancel spin lock held, so the queue can be changed at once. The lock is
// released at the level saved in the request, and before completion, because completing can run
// code that takes the same lock.
VOID CancelRead(PDEVICE_OBJECT, PIRP irp) {
  std::erase(g_fake.reads, irp);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  Complete(irp, STATUS_CANCELLED, 0);
}

// Takes the whole list under the lock and drops the references outside it. A second call finds an
// empty list, so a surprise removal followed by a removal releases each event once.
void DropEvents() {
  std::vector<CEventEntry> events;
  {
    std::lock_guard<std::mutex> guard(g_fake.lock);
    events.swap(g_fake.events);
  }
  for (auto& entry : events) ObDereferenceObject(entry.Object);
}

// Completes the request on both paths, so callers must return its result and leave the request
// alone. A buffer that is too short gets nothing, not a cut copy.
NTSTATUS CopyOut(PIRP irp, PIO_STACK_LOCATION stack, const void* data, size_t length) {
  if (stack->Parameters.DeviceIoControl.OutputBufferLength < length) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
  std::memcpy(irp->UserBuffer, data, length);
  return Complete(irp, STATUS_SUCCESS, length);
}

// Notes the code before looking at it, so unsupported requests show up in InternalRequests too.
// Each case completes the request except a read that is queued.
NTSTATUS Internal(PIRP irp, PIO_STACK_LOCATION stack) {
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  {
    std::lock_guard<std::mutex> guard(g_fake.lock);
    g_fake.requests.push_back(code);
  }
  switch (code) {
    case IOCTL_HID_GET_DEVICE_DESCRIPTOR: {
      // The length announced here comes from the same vector that the next case copies out, so the
      // two agree. The field has 16 bits, which limits a test's descriptor to 65535 bytes.
      HID_DESCRIPTOR hid{9, 0x21, 0x0100, 0, 1, {{0x22, static_cast<USHORT>(g_fake.settings.ReportDescriptor.size())}}};
      return CopyOut(irp, stack, &hid, sizeof hid);
    }
    case IOCTL_HID_GET_REPORT_DESCRIPTOR:
      return CopyOut(irp, stack, g_fake.settings.ReportDescriptor.data(), g_fake.settings.ReportDescriptor.size());
    case IOCTL_HID_GET_DEVICE_ATTRIBUTES: {
      HID_DEVICE_ATTRIBUTES attributes{};
      attributes.Size = sizeof attributes;
      attributes.VendorID = kVendorId;
      attributes.ProductID = kProductId;
      attributes.VersionNumber = kVersion;
      return CopyOut(irp, stack, &attributes, sizeof attributes);
    }
    case IOCTL_HID_GET_STRING: {
      // The input pointer is itself the value: the string id in the low 16 bits and the language
      // above it. 0x0409000E gives id 0x000E.
      const auto id = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(stack->Parameters.DeviceIoControl.Type3InputBuffer) & 0xFFFF);
      const std::u16string text = id == HID_STRING_ID_IPRODUCT        ? kProduct
                                  : id == HID_STRING_ID_IMANUFACTURER ? kManufacturer
                                  : id == HID_STRING_ID_ISERIALNUMBER ? kSerial
                                                                      : u"";
      if (text.empty()) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      // The terminator is part of the answer: the serial "0042" takes (4 + 1) * 2 = 10 bytes.
      return CopyOut(irp, stack, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    }
    case IOCTL_HID_ACTIVATE_DEVICE:
      return Complete(irp, STATUS_SUCCESS, 0);
    case IOCTL_HID_READ_REPORT: {
      KIRQL irql;
      // The cancel check, the cancel routine and the queueing form one step under this lock, so a
      // cancel comes either wholly before or wholly after them.
      IoAcquireCancelSpinLock(&irql);
      // A request cancelled before it got here had no cancel routine to call. If it were queued
      // now, CancelRead would not run for it and it would stay pending.
      if (irp->Cancel) {
        IoReleaseCancelSpinLock(irql);
        return Complete(irp, STATUS_CANCELLED, 0);
      }
      IoSetCancelRoutine(irp, CancelRead);
      // Marked while the lock is still held, since CompleteRead may finish the request as soon as
      // the lock is free. The mark and the STATUS_PENDING result belong together.
      IoMarkIrpPending(irp);
      g_fake.reads.push_back(irp);
      IoReleaseCancelSpinLock(irql);
      return STATUS_PENDING;
    }
    case IOCTL_HID_WRITE_REPORT: {
      auto* packet = static_cast<PHID_XFER_PACKET>(irp->UserBuffer);
      CWriteSeen seen;
      seen.PacketReportId = packet->reportId;
      seen.PacketLength = packet->reportBufferLen;
      auto* data = static_cast<const uint8_t*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
      // The MDL's own byte count is used, not the packet's length, so a test can compare the two
      // and see a mismatch.
      seen.MdlBytes.assign(data, data + MmGetMdlByteCount(irp->MdlAddress));
      // Kept only to be compared with other pointers; no reference is taken.
      seen.FileObject = stack->FileObject;
      {
        std::lock_guard<std::mutex> guard(g_fake.lock);
        g_fake.writes.push_back(seen);
      }
      return Complete(irp, STATUS_SUCCESS, packet->reportBufferLen);
    }
    case IOCTL_HID_GET_FEATURE:
    case IOCTL_HID_SET_FEATURE: {
      auto* packet = static_cast<PHID_XFER_PACKET>(irp->UserBuffer);
      // A failure set by the test wins over the checks below, and nothing is recorded for it.
      if (!NT_SUCCESS(g_fake.settings.FeatureStatus)) return Complete(irp, g_fake.settings.FeatureStatus, 0);
      if (packet->reportBuffer[0] != 5 || packet->reportBufferLen < 3) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      if (code == IOCTL_HID_GET_FEATURE) {
        packet->reportBuffer[1] = 0x42;
        packet->reportBuffer[2] = 0x43;
      } else {
        std::lock_guard<std::mutex> guard(g_fake.lock);
        g_fake.features.emplace_back(packet->reportBuffer, packet->reportBuffer + packet->reportBufferLen);
      }
      // The count is 3 even for a longer buffer, while a set request records the buffer's full
      // length.
      return Complete(irp, STATUS_SUCCESS, 3);
    }
    default:
      return Complete(irp, STATUS_NOT_SUPPORTED, 0);
  }
}

// Handles event registration. The initial STATUS_UNSUCCESSFUL remains for an unknown code and for
// an unregister that matches no entry.
NTSTATUS Control(PIRP irp, PIO_STACK_LOCATION stack) {
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  // The handle travels as the pointer value and is not dereferenced; only the stated input length
  // is checked.
  auto handle = static_cast<HANDLE>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  if (stack->Parameters.DeviceIoControl.InputBufferLength < 4) {
    status = STATUS_BUFFER_TOO_SMALL;
  } else if (code == kRegisterEvent) {
    PVOID object = nullptr;
    // The handle means something only in the caller's process, so it is turned into an object
    // here. The reference keeps the event alive for SignalEvents even after the caller closes its
    // handle. UserMode has the handle's type and access checked.
    status = ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr);
    if (NT_SUCCESS(status)) {
      std::lock_guard<std::mutex> guard(g_fake.lock);
      g_fake.events.push_back({handle, stack->FileObject, object});
    }
  } else if (code == kUnregisterEvent) {
    PVOID object = nullptr;
    {
      std::lock_guard<std::mutex> guard(g_fake.lock);
      // Both handle and file object must match, so one opener cannot take back another's event. An
      // event registered twice has two entries and needs two unregisters.
      auto it = std::find_if(g_fake.events.begin(), g_fake.events.end(), [&](const CEventEntry& e) {
        return e.Handle == handle && e.Owner == stack->FileObject;
      });
      if (it != g_fake.events.end()) {
        object = it->Object;
        g_fake.events.erase(it);
      }
    }
    if (object) {
      ObDereferenceObject(object);
      status = STATUS_SUCCESS;
    }
  }
  {
    // Recorded before completion, so a caller whose request has returned already finds its status
    // in the list.
    std::lock_guard<std::mutex> guard(g_fake.lock);
    g_fake.controls.push_back(status);
  }
  return Complete(irp, status, 0);
}

NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
      return Internal(irp, stack);
    case IRP_MJ_DEVICE_CONTROL:
      return Control(irp, stack);
    case IRP_MJ_POWER:
      IoSkipCurrentIrpStackLocation(irp);
      return PoCallDriver(NextOf(device), irp);
    case IRP_MJ_PNP:
      // Event references go before the request is passed down. Pending reads are not touched here;
      // they leave through CompleteRead or CancelRead.
      if (stack->MinorFunction == IRP_MN_SURPRISE_REMOVAL || stack->MinorFunction == IRP_MN_REMOVE_DEVICE ||
          stack->MinorFunction == IRP_MN_STOP_DEVICE)
        DropEvents();
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoSkipCurrentIrpStackLocation(irp);
      return IoCallDriver(NextOf(device), irp);
    default:
      return Complete(irp, STATUS_SUCCESS, 0);
  }
}

NTSTATUS AddDevice(PDRIVER_OBJECT, PDEVICE_OBJECT) { return STATUS_SUCCESS; }
VOID Unload(PDRIVER_OBJECT) {}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  // The entry points must be in place before HidRegisterMinidriver, which takes over the driver
  // object for the class driver.
  for (auto& dispatch : driver->MajorFunction) dispatch = Dispatch;
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = Unload;
  HID_MINIDRIVER_REGISTRATION registration{};
  registration.Revision = HID_REVISION;
  registration.DriverObject = driver;
  registration.RegistryPath = registryPath;
  registration.DeviceExtensionSize = 16;
  return HidRegisterMinidriver(&registration);
}

platform::kernel::CDriverRegistration g_registration(kService, DriverEntry);

}  // namespace

std::vector<uint32_t> InternalRequests() {
  std::lock_guard<std::mutex> guard(g_fake.lock);
  return g_fake.requests;
}

size_t PendingReads() {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  const size_t n = g_fake.reads.size();
  IoReleaseCancelSpinLock(irql);
  return n;
}

// The request is looked at under the cancel spin lock, because a cancel could otherwise complete
// and free it meanwhile. Returns 0 when no read waits.
uint32_t ReadBufferLength() {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  uint32_t length = g_fake.reads.empty() ? 0
                                         : IoGetCurrentIrpStackLocation(g_fake.reads.front())
                                               ->Parameters.DeviceIoControl.OutputBufferLength;
  IoReleaseCancelSpinLock(irql);
  return length;
}

bool CompleteRead(const std::vector<uint8_t>& report, uint32_t information) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  if (g_fake.reads.empty()) {
    IoReleaseCancelSpinLock(irql);
    return false;
  }
  PIRP irp = g_fake.reads.front();
  g_fake.reads.pop_front();
  // Once the routine is cleared under the lock, a late cancel only sets the request's flag, so
  // CancelRead cannot complete it a second time.
  IoSetCancelRoutine(irp, nullptr);
  IoReleaseCancelSpinLock(irql);
  const ULONG capacity = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  std::memset(irp->UserBuffer, 0xEE, capacity);  // what lies past the report must not matter
  std::memcpy(irp->UserBuffer, report.data(), std::min<size_t>(report.size(), capacity));
  // The information may differ from the report on purpose: a 4-byte report with information 10
  // claims 10 bytes, of which the last 6 are filler if the buffer holds them.
  Complete(irp, STATUS_SUCCESS, information ? information : report.size());
  return true;
}

std::vector<CWriteSeen> Writes() {
  std::lock_guard<std::mutex> guard(g_fake.lock);
  return g_fake.writes;
}

std::vector<std::vector<uint8_t>> FeaturesSet() {
  std::lock_guard<std::mutex> guard(g_fake.lock);
  return g_fake.features;
}

std::vector<int32_t> ControlStatuses() {
  std::lock_guard<std::mutex> guard(g_fake.lock);
  return g_fake.controls;
}

size_t RegisteredEvents() {
  std::lock_guard<std::mutex> guard(g_fake.lock);
  return g_fake.events.size();
}

const void* EventOwner(size_t index) {
  std::lock_guard<std::mutex> guard(g_fake.lock);
  return index < g_fake.events.size() ? g_fake.events[index].Owner : nullptr;
}

// Unregistering takes an entry off under this lock before dropping its reference, so each object
// still listed is alive while it is signalled.
void SignalEvents() {
  std::lock_guard<std::mutex> guard(g_fake.lock);
  for (auto& entry : g_fake.events) KeSetEvent(static_cast<PKEVENT>(entry.Object), IO_NO_INCREMENT, FALSE);
}

struct CFakeStack::CImpl {
  std::unique_ptr<platform::kernel::CTestBusPdo> Pdo;
  std::shared_ptr<platform::kernel::CDeviceNode> Node;
};

CFakeStack::CFakeStack(CFakeSettings settings) : m_impl(std::make_unique<CImpl>()) {
  {
    // The record is reset before the node is created, so requests made while the device comes up
    // are kept.
    std::lock_guard<std::mutex> guard(g_fake.lock);
    g_fake.settings = std::move(settings);
    g_fake.requests.clear();
    g_fake.writes.clear();
    g_fake.features.clear();
    g_fake.controls.clear();
  }
  platform::registry::CRegistryStore::Machine().CreateKey(platform::kernel::ServiceKeyPath(kService));
  platform::kernel::CTestBusPdoConfig config;
  // Spells out kVendorId and kProductId by hand; change them together.
  config.DeviceId = u"TESTBUS\\VID_3F7A&PID_7201";
  m_impl->Pdo = std::make_unique<platform::kernel::CTestBusPdo>(config);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  m_impl->Node = platform::kernel::CDeviceNode::Create(m_impl->Pdo->Device(), kService, &status);
  // A constructor cannot use the ASSERT macros, so a failure is reported and construction goes on.
  EXPECT_EQ(status, STATUS_SUCCESS);
}

// Removes the device unless the test already did; a surprise removal alone still needs this step.
// The node stands on the bus device, so it is released first.
CFakeStack::~CFakeStack() {
  if (!IsRemoved()) {
    EXPECT_EQ(m_impl->Node->Remove(), STATUS_SUCCESS);
  }
  m_impl->Node.reset();
  m_impl->Pdo.reset();
}

int32_t CFakeStack::Start() { return m_impl->Node->Start(); }
int32_t CFakeStack::Stop() { return m_impl->Node->Stop(); }
int32_t CFakeStack::SurpriseRemove() { return m_impl->Node->SurpriseRemove(); }
int32_t CFakeStack::Remove() { return m_impl->Node->Remove(); }
bool CFakeStack::IsRemoved() const {
  return m_impl->Node->State() == platform::kernel::EDeviceNodeState::Removed;
}
_DEVICE_OBJECT* CFakeStack::Pdo() const { return m_impl->Pdo->Device(); }

// The wait comes first because unloading and ending threads may still be under way. The first
// check that fails names the reason; why is written only then and must not be null.
bool KernelIsClean(std::string* why) {
  if (!platform::kernel::WaitForKernelIdle(5000)) {
    *why = "kernel not idle";
  } else if (platform::kernel::IsDriverLoaded(kService)) {
    *why = "driver still loaded";
  } else if (platform::kernel::RunningSystemThreads() != 0) {
    *why = "system threads running";
  } else if (PendingReads() != 0) {
    *why = "reads left in the driver";
  } else if (RegisteredEvents() != 0) {
    *why = "event references left";
  } else {
    return true;
  }
  return false;
}

}  // namespace hidfake
