// The USB bus with a small WDM function driver on it: the driver configures the device at start
// the way a USB function driver does (descriptors, USBD helpers, select configuration), and the
// tests drive reads, control transfers, pipe and port resets, idle notification, power and
// surprise removal through the driver's lower device object.
#include <wdm.h>
#include <usbdlib.h>
#include <usbioctl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/base/Fatal.h"
#include "platform/kernel/Kernel.h"
#include "platform/usb/Usb.h"
#include "platform/win32/RegistryStore.h"

namespace {

using platform::kernel::CDeviceNode;
using platform::usb::CUsbDeviceModel;
using platform::usb::CUsbPort;
using Bytes = std::vector<BYTE>;

// Plugs an emulated device into the USB bus and lets a small function driver bring it up.
// UsbBus::Plug creates the port, AddDevice attaches a CFdo and publishes it in g_fdo, and the
// start request configures the device; after that the tests send IRPs and URBs straight to the
// CFdo's Lower. CTestModel notes what reached the device, and the port's counters what the bus
// did. TearDown removes the port first and then checks that the driver is unloaded and that
// neither pool tag has allocations left.
constexpr ULONG kTag = 0x74427355;       // "UsBt"
// The characters stand lowest byte first: 0x55 is U, 0x53 S, 0x42 B and 0x44 D. TearDown counts
// allocations under this tag as well as the driver's own.
constexpr ULONG kUsbdTag = 0x44425355;   // "USBD"
constexpr char kService[] = "UsbTestDriver";

// ---------------------------------------------------------------------------------------------
// The emulated device: one HID interface with an interrupt-in endpoint of 64 bytes.

class CTestModel : public CUsbDeviceModel {
 public:
  // Two-byte fields are stored low byte first, so 0x7A, 0x3F reads as 0x3F7A. The last four bytes
  // are the manufacturer, product and serial string indexes, where 0 means no string, and the
  // number of configurations.
  Bytes DeviceDescriptor() override {
    return {18, 1, 0x00, 0x02,  // USB 2.0
            0, 0, 0, 64,        // class from the interface, packet size 64
            0x7A, 0x3F,         // idVendor 0x3F7A
            0x01, 0xC0,         // idProduct 0xC001
            0x00, 0x01,         // bcdDevice 1.00
            1, 2, 0, 1};
  }
  // The total length 34 is 9 + 9 + 9 + 7 and must change with any descriptor added, because the
  // driver allocates and reads by it. The power byte counts units of 2 mA, so 50 means 100 mA; in
  // 0x81 the top bit marks the IN direction.
  Bytes ConfigurationDescriptor() override {
    return {9, 2, 34, 0, 1, 1, 0, 0xA0, 50,      // configuration 1, remote wake-up, 100 mA
            9, 4, 0, 0, 1, 3, 0, 0, 0,           // interface 0: HID, one endpoint
            9, 0x21, 0x10, 0x01, 0, 1, 0x22, 0x20, 0x00,  // HID 1.10, report descriptor of 32 bytes
            7, 5, 0x81, 3, 64, 0, 1};            // endpoint 1 IN, interrupt, 64 bytes, 1 ms
  }
  // Only transfers that the bus lets through get here, so the size of m_out tells how many reached
  // the device. The test takes the same lock to read it.
  USBD_STATUS OnVendorControlOut(const USB_DEFAULT_PIPE_SETUP_PACKET&, const Bytes& data) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_out.push_back(data);
    return USBD_STATUS_SUCCESS;
  }
  void OnConfigured(UCHAR value) override { m_configured = value; }
  void OnPortReset() override { ++m_resets; }
  void OnSuspend(bool suspended) override { m_suspended = suspended; }
  void OnAttach(CUsbPort*) override { ++m_attached; }
  void OnDetach() override { --m_attached; }

  std::mutex m_lock;
  std::vector<Bytes> m_out;
  // Starts at -1, so that "never told" differs from 0, the value reported after unconfiguring.
  std::atomic<int> m_configured{-1};
  std::atomic<int> m_resets{0};
  std::atomic<bool> m_suspended{false};
  // Attaches less detaches; TearDown expects 0, so a missing or repeated detach shows.
  std::atomic<int> m_attached{0};
};

// ---------------------------------------------------------------------------------------------
// The function driver

struct CFdo {
  PDEVICE_OBJECT Self = nullptr;
  PDEVICE_OBJECT Lower = nullptr;
  // Pool memory allocated in ConfigureDevice and owned by this structure; the remove handler frees
  // it, also when a later step of the start failed.
  PUSB_CONFIGURATION_DESCRIPTOR Config = nullptr;
  USBD_CONFIGURATION_HANDLE ConfigHandle = nullptr;
  USBD_INTERFACE_INFORMATION Interface{};  // as selected (one pipe)
  USB_DEVICE_DESCRIPTOR Device{};
  NTSTATUS StartStatus = STATUS_PENDING;
  // Tells the remove handler that unconfiguring was already tried, so that it is not sent a second
  // time.
  bool SurpriseRemoved = false;
  std::vector<UCHAR> Minors;
};
// Set by AddDevice and cleared on removal. The object lives in the device extension, so a pointer
// taken from here is dead once the device is removed.
std::atomic<CFdo*> g_fdo{nullptr};
// The surprise-removal results are kept outside CFdo, because the test reads them after the CFdo
// has been destroyed.
std::atomic<NTSTATUS> g_surpriseStatus{STATUS_PENDING};
std::atomic<USBD_STATUS> g_surpriseUrbStatus{0};

// One URB to the lower driver, waited for (IoBuildDeviceIoControlRequest with an event).
NTSTATUS CallUsb(PDEVICE_OBJECT lower, PURB urb) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  // The TRUE argument makes this an internal device control request. The I/O manager frees an IRP
  // built this way when it completes, so there is no IoFreeIrp here.
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, lower, nullptr, 0, nullptr, 0, TRUE,
                                           &event, &iosb);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  // An URB does not travel in the request's buffers but in Argument1 of the stack location that
  // the lower driver will see, so it must be set before the call.
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
  NTSTATUS status = IoCallDriver(lower, irp);
  if (status == STATUS_PENDING) {
    // The event, the status block and usually the URB are on the stack, so the wait has no
    // timeout: returning while the bus still held the request would leave it writing to dead
    // memory.
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = iosb.Status;
  }
  return status;
}

// Works like CallUsb but carries no URB; the control code alone is the request, as for a port
// reset.
NTSTATUS CallIoctl(PDEVICE_OBJECT lower, ULONG code) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildDeviceIoControlRequest(code, lower, nullptr, 0, nullptr, 0, TRUE, &event, &iosb);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = IoCallDriver(lower, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = iosb.Status;
  }
  return status;
}

NTSTATUS GetDescriptor(PDEVICE_OBJECT lower, UCHAR type, PVOID buffer, ULONG length, ULONG* returned) {
  URB urb{};
  UsbBuildGetDescriptorRequest(&urb, static_cast<USHORT>(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST)), type, 0, 0, buffer,
                               nullptr, length, nullptr);
  NTSTATUS status = CallUsb(lower, &urb);
  // On completion the bus has replaced the requested length with the number of bytes transferred.
  // Callers compare it with what they asked for, to notice a short descriptor.
  if (returned) *returned = urb.UrbControlDescriptorRequest.TransferBufferLength;
  return status;
}

// What a USB function driver does at start: read the device descriptor and the configuration,
// find the interface, select the configuration and keep its first pipe.
NTSTATUS ConfigureDevice(CFdo* fdo) {
  ULONG returned = 0;
  NTSTATUS status = GetDescriptor(fdo->Lower, USB_DEVICE_DESCRIPTOR_TYPE, &fdo->Device, sizeof(fdo->Device), &returned);
  if (!NT_SUCCESS(status) || returned != sizeof(USB_DEVICE_DESCRIPTOR)) return STATUS_UNSUCCESSFUL;
  // The configuration is read twice: first the fixed 9-byte header for wTotalLength, then the
  // whole block of that size, here 34 bytes. With the device descriptor this makes three
  // descriptor requests.
  USB_CONFIGURATION_DESCRIPTOR head{};
  status = GetDescriptor(fdo->Lower, USB_CONFIGURATION_DESCRIPTOR_TYPE, &head, sizeof(head), nullptr);
  if (!NT_SUCCESS(status)) return status;
  fdo->Config = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(ExAllocatePoolWithTag(NonPagedPool, head.wTotalLength, kTag));
  if (!fdo->Config) return STATUS_INSUFFICIENT_RESOURCES;
  status = GetDescriptor(fdo->Lower, USB_CONFIGURATION_DESCRIPTOR_TYPE, fdo->Config, head.wTotalLength, &returned);
  if (!NT_SUCCESS(status) || returned != head.wTotalLength) return STATUS_UNSUCCESSFUL;
  // Each -1 means that the criterion does not matter, so the first interface in the configuration
  // is taken.
  PUSB_INTERFACE_DESCRIPTOR interface =
      USBD_ParseConfigurationDescriptorEx(fdo->Config, fdo->Config, -1, -1, -1, -1, -1);
  if (!interface) return STATUS_UNSUCCESSFUL;
  // The entry with a null descriptor ends the list. USBD_CreateConfigurationRequestEx fills in the
  // Interface pointer of the first entry.
  USBD_INTERFACE_LIST_ENTRY list[2] = {{interface, nullptr}, {nullptr, nullptr}};
  PURB urb = USBD_CreateConfigurationRequestEx(fdo->Config, list);
  if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
  status = CallUsb(fdo->Lower, urb);
  if (NT_SUCCESS(status)) {
    fdo->ConfigHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
    // The interface information lies inside the URB, so it must be copied before the URB is freed.
    // The structure has room for one pipe, which is what this device has.
    std::memcpy(&fdo->Interface, list[0].Interface, sizeof(USBD_INTERFACE_INFORMATION));
  }
  ExFreePool(urb);
  return status;
}

// Selecting a null configuration descriptor is how USB drivers unconfigure a device; afterwards
// its pipe handles are no longer valid.
NTSTATUS Unconfigure(PDEVICE_OBJECT lower, USBD_STATUS* urbStatus = nullptr) {
  URB urb{};
  UsbBuildSelectConfigurationRequest(&urb, static_cast<USHORT>(sizeof(_URB_SELECT_CONFIGURATION)), nullptr);
  NTSTATUS status = CallUsb(lower, &urb);
  if (urbStatus) *urbStatus = urb.UrbHeader.Status;
  return status;
}

// The event matters only if the lower driver returned STATUS_PENDING, since otherwise DispatchPnp
// does not wait. The returned status stops completion here, so that DispatchPnp gets the IRP back
// and can finish it.
NTSTATUS CompleteFromLower(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  if (irp->PendingReturned) KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  auto* fdo = static_cast<CFdo*>(device->DeviceExtension);
  const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  fdo->Minors.push_back(minor);
  if (minor == IRP_MN_START_DEVICE) {
    // Down first, then configure.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // The stack location is copied and not skipped, because a completion routine needs a location
    // below this driver's own.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, CompleteFromLower, &event, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(fdo->Lower, irp);
    if (status == STATUS_PENDING) KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    // After a wait the value returned by IoCallDriver is still STATUS_PENDING, so the final result
    // is taken from the IRP.
    status = irp->IoStatus.Status;
    if (NT_SUCCESS(status)) status = ConfigureDevice(fdo);
    fdo->StartStatus = status;
    irp->IoStatus.Status = status;
    // CompleteFromLower halted the completion, so the IRP has to be completed again, now with the
    // result of the configuration.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
  }
  if (minor == IRP_MN_SURPRISE_REMOVAL) {
    // The device is gone: what the driver sends now must fail.
    USBD_STATUS urbStatus = 0;
    // The request is sent although the device is gone, to record how the bus refuses it.
    g_surpriseStatus = Unconfigure(fdo->Lower, &urbStatus);
    g_surpriseUrbStatus = urbStatus;
    fdo->SurpriseRemoved = true;
  }
  if (minor == IRP_MN_REMOVE_DEVICE) {
    // On an orderly removal the device is still there, so it is unconfigured before the remove
    // request goes down.
    if (!fdo->SurpriseRemoved) Unconfigure(fdo->Lower);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(irp);
    // The request goes down while this device is still attached. Only then are the buffer freed,
    // the stack detached and the device deleted.
    NTSTATUS status = IoCallDriver(fdo->Lower, irp);
    if (fdo->Config) ExFreePool(fdo->Config);
    g_fdo = nullptr;
    IoDetachDevice(fdo->Lower);
    // The CFdo was built with placement new, so its destructor is called by hand, before
    // IoDeleteDevice releases the extension that holds it.
    fdo->~CFdo();
    IoDeleteDevice(device);
    return status;
  }
  // Requests not listed here go down with their status untouched, so that a driver below can tell
  // they were not handled.
  if (minor == IRP_MN_SURPRISE_REMOVAL || minor == IRP_MN_QUERY_REMOVE_DEVICE || minor == IRP_MN_STOP_DEVICE ||
      minor == IRP_MN_QUERY_STOP_DEVICE || minor == IRP_MN_CANCEL_REMOVE_DEVICE || minor == IRP_MN_CANCEL_STOP_DEVICE)
    irp->IoStatus.Status = STATUS_SUCCESS;
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(fdo->Lower, irp);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  auto* fdo = static_cast<CFdo*>(device->DeviceExtension);
  // Must come while the current stack location is still this driver's, hence before the skip.
  // Power requests go down with PoCallDriver, not IoCallDriver.
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(fdo->Lower, irp);
}

NTSTATUS DispatchOther(PDEVICE_OBJECT device, PIRP irp) {
  auto* fdo = static_cast<CFdo*>(device->DeviceExtension);
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(fdo->Lower, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(CFdo), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  // The extension is raw memory, and CFdo holds a vector and default values, so it needs a real
  // constructor call.
  auto* fdo = new (device->DeviceExtension) CFdo;
  fdo->Self = device;
  fdo->Lower = IoAttachDeviceToDeviceStack(device, pdo);
  device->Flags |= DO_POWER_PAGABLE;
  // Cleared after the lower device is known. The I/O manager clears this flag only for devices
  // created in the driver's entry routine, so AddDevice has to do it itself.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  g_fdo = fdo;
  return STATUS_SUCCESS;
}

// Empty but needed: a driver without an unload routine cannot be unloaded, and TearDown expects it
// to be gone.
VOID Unload(PDRIVER_OBJECT) {}

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  // The pass-through handler goes into every slot first; the PnP and power handlers then replace
  // their two, so this order matters.
  for (auto& dispatch : driver->MajorFunction) dispatch = DispatchOther;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = Unload;
  return STATUS_SUCCESS;
}

// An object at namespace scope, so the driver is known under its service name before a test runs.
platform::kernel::CDriverRegistration g_registration(kService, TestDriverEntry);

// ---------------------------------------------------------------------------------------------
// An interrupt read the way a receive thread sends it: its own IRP and URB, a completion routine
// that signals and keeps the IRP.

struct CRead {
  // The buffer is filled with 0xEE and not zeros, so bytes the bus never wrote do not pass for
  // data. The constructor sends the read at once, and m_sent keeps the immediate answer.
  explicit CRead(PDEVICE_OBJECT lower, USBD_PIPE_HANDLE pipe, ULONG length = 64) : m_buffer(length, 0xEE) {
    KeInitializeEvent(&m_event, NotificationEvent, FALSE);
    std::memset(&m_urb, 0, sizeof(m_urb));
    UsbBuildInterruptOrBulkTransferRequest(&m_urb, static_cast<USHORT>(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)), pipe,
                                           m_buffer.data(), nullptr, length,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    // The stack size is that of the lower device: the request starts there, so no location is
    // needed for a sender.
    m_irp = IoAllocateIrp(lower->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(m_irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = &m_urb;
    IoSetCompletionRoutine(m_irp, Done, &m_event, TRUE, TRUE, TRUE);
    m_sent = IoCallDriver(lower, m_irp);
  }
  // The URB, the buffer and the event are members, so the object must not go away while the bus
  // holds the request. A read still pending after the first wait is cancelled and waited for
  // again; one already completed passes at once, since the event stays signalled.
  ~CRead() {
    if (!Wait(5000)) {
      IoCancelIrp(m_irp);
      Wait(5000);
    }
    IoFreeIrp(m_irp);
  }
  // Returning STATUS_MORE_PROCESSING_REQUIRED keeps the I/O manager away from the IRP, so its
  // status can still be read and the destructor can free it.
  static NTSTATUS Done(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  // Waits (emulated ms) for completion.
  bool Wait(uint32_t ms) {
    LARGE_INTEGER timeout;
    // Negative means relative to now, in units of 100 ns: 50 ms becomes -500000.
    timeout.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    return KeWaitForSingleObject(&m_event, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
  }
  bool Done() { return KeReadStateEvent(&m_event) != 0; }
  NTSTATUS Status() const { return m_irp->IoStatus.Status; }
  USBD_STATUS UrbStatus() const { return m_urb.UrbHeader.Status; }
  // Meaningful only after completion: until then TransferBufferLength is the length asked for, not
  // the length received.
  Bytes Data() const {
    return Bytes(m_buffer.begin(), m_buffer.begin() + m_urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
  }

  KEVENT m_event;
  URB m_urb;
  Bytes m_buffer;
  PIRP m_irp = nullptr;
  NTSTATUS m_sent = STATUS_SUCCESS;
};

// The data is taken by value, so the URB can point to a modifiable buffer that lives until CallUsb
// has waited for completion.
NTSTATUS SendVendorOut(PDEVICE_OBJECT lower, Bytes data, USBD_STATUS* urbStatus = nullptr) {
  URB urb{};
  UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, static_cast<USHORT>(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST)),
                        0, 0, 0, 0, 0, data.data(), nullptr, static_cast<ULONG>(data.size()), nullptr);
  NTSTATUS status = CallUsb(lower, &urb);
  if (urbStatus) *urbStatus = urb.UrbHeader.Status;
  return status;
}

// Serves both abort and reset, which differ only in the function code; the header is filled by
// hand.
NTSTATUS PipeRequest(PDEVICE_OBJECT lower, USHORT function, USBD_PIPE_HANDLE pipe, USBD_STATUS* urbStatus = nullptr) {
  URB urb{};
  urb.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
  urb.UrbHeader.Function = function;
  urb.UrbPipeRequest.PipeHandle = pipe;
  NTSTATUS status = CallUsb(lower, &urb);
  if (urbStatus) *urbStatus = urb.UrbHeader.Status;
  return status;
}

// Polls in real time, about a millisecond per step, unlike CRead::Wait, whose limit is emulated
// time. The condition is tested once more at the end, so a change during the last sleep still
// counts.
template <typename F>
bool WaitUntil(F condition) {
  for (int i = 0; i < 5000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

class UsbBus : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::registry::CRegistryStore::Machine().CreateKey(platform::kernel::ServiceKeyPath(kService));
    m_capture.emplace();
    m_model = std::make_shared<CTestModel>();
    // The globals keep their values from test to test, so the status goes back to a value that no
    // finished request leaves.
    g_surpriseStatus = STATUS_PENDING;
  }
  void TearDown() override {
    // Letting go of the port comes first, because the driver can unload only once its device is
    // gone; the idle wait then gives it time before the counts are read.
    m_port.reset();
    EXPECT_EQ(m_model->m_attached, 0);
    EXPECT_TRUE(platform::kernel::WaitForKernelIdle(5000));
    EXPECT_FALSE(platform::kernel::IsDriverLoaded(kService));
    EXPECT_EQ(platform::kernel::PoolUsage(kTag).Allocations, 0u);
    EXPECT_EQ(platform::kernel::PoolUsage(kUsbdTag).Allocations, 0u);
    EXPECT_EQ(platform::kernel::RunningSystemThreads(), 0u);
    const auto stops = m_capture->Stops();
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(stops.empty()) << stops.front();
    m_capture.reset();
  }

  // The reference points into the driver's device extension and ends with the device. A test that
  // unplugs must copy what it needs first.
  CFdo& Plug(platform::usb::CUsbPlugOptions options = {}) {
    m_port = platform::usb::PlugIn(m_model, kService, options);
    EXPECT_EQ(m_port->PlugStatus(), STATUS_SUCCESS);
    CFdo* fdo = g_fdo;
    EXPECT_NE(fdo, nullptr);
    return *fdo;
  }

  std::shared_ptr<CTestModel> m_model;
  std::shared_ptr<CUsbPort> m_port;
  std::optional<platform::CVerifierCapture> m_capture;
};

TEST_F(UsbBus, EnumeratesAndConfiguresLikeAHub) {
  CFdo& fdo = Plug();
  EXPECT_EQ(fdo.StartStatus, STATUS_SUCCESS);
  EXPECT_EQ(fdo.Device.idVendor, 0x3F7A);
  EXPECT_EQ(fdo.Device.idProduct, 0xC001);
  EXPECT_EQ(fdo.Config->wTotalLength, 34);
  // The pipe as the bus filled it.
  EXPECT_NE(fdo.ConfigHandle, nullptr);
  EXPECT_EQ(fdo.Interface.Class, 3);
  EXPECT_EQ(fdo.Interface.NumberOfPipes, 1u);
  EXPECT_NE(fdo.Interface.InterfaceHandle, nullptr);
  EXPECT_NE(fdo.Interface.Pipes[0].PipeHandle, nullptr);
  EXPECT_EQ(fdo.Interface.Pipes[0].MaximumPacketSize, 64);
  EXPECT_EQ(fdo.Interface.Pipes[0].EndpointAddress, 0x81);
  EXPECT_EQ(fdo.Interface.Pipes[0].PipeType, UsbdPipeTypeInterrupt);
  EXPECT_TRUE(m_port->IsConfigured());
  EXPECT_EQ(m_model->m_configured, 1);

  auto node = m_port->Node();
  std::u16string id;
  ASSERT_EQ(node->QueryId(BusQueryDeviceID, &id), STATUS_SUCCESS);
  EXPECT_EQ(id, u"USB\\VID_3F7A&PID_C001");
  ASSERT_EQ(node->QueryId(BusQueryHardwareIDs, &id), STATUS_SUCCESS);
  // The list holds embedded zeros, so its length is given explicitly: 30 characters and a zero,
  // then 21 and a zero, 53 together.
  EXPECT_EQ(id, std::u16string(u"USB\\VID_3F7A&PID_C001&REV_0100\0USB\\VID_3F7A&PID_C001\0", 53));
  DEVICE_CAPABILITIES caps{};
  // The caller fills in size and version before the query; the bus reports the rest.
  caps.Size = sizeof(caps);
  caps.Version = 1;
  ASSERT_EQ(node->QueryCapabilities(&caps), STATUS_SUCCESS);
  EXPECT_EQ(caps.DeviceWake, PowerDeviceD2);
  EXPECT_EQ(caps.SystemWake, PowerSystemSleeping3);
  EXPECT_TRUE(caps.WakeFromD2);

  // Unconfiguring invalidates the pipe.
  EXPECT_EQ(Unconfigure(fdo.Lower), STATUS_SUCCESS);
  EXPECT_FALSE(m_port->IsConfigured());
  EXPECT_EQ(m_model->m_configured, 0);
  // The refused read completes inside the constructor, so its status can be checked at once and
  // the destructor does not have to wait.
  CRead stale(fdo.Lower, fdo.Interface.Pipes[0].PipeHandle);
  EXPECT_EQ(stale.m_sent, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(stale.UrbStatus(), USBD_STATUS_INVALID_PIPE_HANDLE);
  const auto counters = m_port->Counters();
  EXPECT_EQ(counters.DescriptorRequests, 3u);
  // Unconfiguring also travels as a select-configuration URB but is counted separately, so this
  // stays at 1.
  EXPECT_EQ(counters.SelectConfigurations, 1u);
  EXPECT_EQ(counters.Unconfigures, 1u);
}

TEST_F(UsbBus, ReadsPendUntilTheDeviceSendsAndTakeTransfersInOrder) {
  CFdo& fdo = Plug();
  const USBD_PIPE_HANDLE pipe = fdo.Interface.Pipes[0].PipeHandle;
  {
    CRead read(fdo.Lower, pipe);
    EXPECT_EQ(read.m_sent, STATUS_PENDING);
    // A timeout is the expected result here: with nothing sent, the read must stay with the bus.
    EXPECT_FALSE(read.Wait(50));
    EXPECT_EQ(m_port->PendingReads(), 1u);
    m_port->Send({0x03, 0x01, 0x41});
    ASSERT_TRUE(read.Wait(5000));
    EXPECT_EQ(read.Status(), STATUS_SUCCESS);
    EXPECT_EQ(read.UrbStatus(), USBD_STATUS_SUCCESS);
    EXPECT_EQ(read.Data(), (Bytes{0x03, 0x01, 0x41}));
  }
  // Queued before the reads: a zero-length transfer, a later one, and 70 bytes that leave as a
  // full packet and the rest.
  Bytes big(70);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i);
  // The second argument delays this transfer by 200 ms, so although it is sent first it is
  // delivered last. The queue holds one, one and two entries, as the 70 bytes split into 64 and 6.
  m_port->Send({0xAA}, 200);
  m_port->Send({});
  m_port->Send(big);
  EXPECT_EQ(m_port->QueuedTransfers(), 4u);
  // The empty entry matters: a transfer of no bytes completes a read successfully and is not
  // skipped.
  const std::vector<Bytes> expected = {{}, Bytes(big.begin(), big.begin() + 64), Bytes(big.begin() + 64, big.end()), {0xAA}};
  for (const Bytes& want : expected) {
    CRead read(fdo.Lower, pipe);
    ASSERT_TRUE(read.Wait(5000));
    EXPECT_EQ(read.Status(), STATUS_SUCCESS);
    EXPECT_EQ(read.Data(), want);
  }
  // One read in the first block and four in the loop.
  EXPECT_EQ(m_port->Counters().InterruptTransfers, 5u);

  // Paused or dropped data does not reach a read.
  m_port->PauseInterruptIn(true);
  m_port->Send({1});
  {
    CRead read(fdo.Lower, pipe);
    EXPECT_FALSE(read.Wait(50));
    m_port->PauseInterruptIn(false);
    ASSERT_TRUE(read.Wait(5000));
    EXPECT_EQ(read.Data(), Bytes{1});
  }
  m_port->DropInterruptIn(true);
  m_port->Send({2});
  EXPECT_EQ(m_port->QueuedTransfers(), 0u);
}

TEST_F(UsbBus, PendingReadsEndByCancelAbortAndUnconfigure) {
  CFdo& fdo = Plug();
  const USBD_PIPE_HANDLE pipe = fdo.Interface.Pipes[0].PipeHandle;
  {
    CRead read(fdo.Lower, pipe);
    // The cancel is aimed at a read that the bus already holds, so the test first waits until it
    // is counted as pending.
    ASSERT_TRUE(WaitUntil([&] { return m_port->PendingReads() == 1; }));
    EXPECT_TRUE(IoCancelIrp(read.m_irp));
    ASSERT_TRUE(read.Wait(5000));
    EXPECT_EQ(read.Status(), STATUS_CANCELLED);
    EXPECT_EQ(read.UrbStatus(), USBD_STATUS_CANCELED);
    EXPECT_EQ(m_port->PendingReads(), 0u);
  }
  {
    // Two reads are outstanding, to show that one abort ends them both.
    CRead first(fdo.Lower, pipe), second(fdo.Lower, pipe);
    EXPECT_EQ(PipeRequest(fdo.Lower, URB_FUNCTION_ABORT_PIPE, pipe), STATUS_SUCCESS);
    ASSERT_TRUE(first.Wait(5000) && second.Wait(5000));
    EXPECT_EQ(first.UrbStatus(), USBD_STATUS_CANCELED);
    EXPECT_EQ(second.Status(), STATUS_CANCELLED);
  }
  USBD_STATUS urbStatus = 0;
  EXPECT_EQ(PipeRequest(fdo.Lower, URB_FUNCTION_ABORT_PIPE, reinterpret_cast<USBD_PIPE_HANDLE>(0x1234), &urbStatus),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(urbStatus, USBD_STATUS_INVALID_PIPE_HANDLE);
  {
    CRead read(fdo.Lower, pipe);
    EXPECT_EQ(Unconfigure(fdo.Lower), STATUS_SUCCESS);
    ASSERT_TRUE(read.Wait(5000));
    EXPECT_EQ(read.UrbStatus(), USBD_STATUS_CANCELED);
  }
  // One by cancel, two by the abort and one by unconfiguring; the abort with the unknown handle
  // adds nothing.
  EXPECT_EQ(m_port->Counters().CancelledReads, 4u);
}

TEST_F(UsbBus, VendorTransfersReachTheDeviceUnlessStalledOrFailed) {
  CFdo& fdo = Plug();
  EXPECT_EQ(SendVendorOut(fdo.Lower, {0x0A, 0x01, 0x41}), STATUS_SUCCESS);
  auto records = m_port->TakeControlRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Setup.bmRequestType, 0x40);  // host to device, vendor, device
  EXPECT_EQ(records[0].Setup.bRequest, 0);
  EXPECT_EQ(records[0].Setup.wValue, 0);
  EXPECT_EQ(records[0].Setup.wIndex, 0);
  EXPECT_EQ(records[0].Setup.wLength, 3);
  EXPECT_EQ(records[0].Data, (Bytes{0x0A, 0x01, 0x41}));

  struct Case {
    const char* name;
    std::function<void()> arm;
    // The closing success in each list shows that the armed failure is used up and does not stay
    // on.
    std::vector<USBD_STATUS> results;  // of consecutive transfers
  };
  const std::vector<Case> cases = {
      {"stall once", [&] { m_port->StallNextControlTransfers(1); }, {USBD_STATUS_STALL_PID, USBD_STATUS_SUCCESS}},
      {"fail twice", [&] { m_port->FailNextControlTransfers(2, USBD_STATUS_DEV_NOT_RESPONDING); },
       {USBD_STATUS_DEV_NOT_RESPONDING, USBD_STATUS_DEV_NOT_RESPONDING, USBD_STATUS_SUCCESS}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arm();
    for (USBD_STATUS want : c.results) {
      USBD_STATUS got = 0;
      const NTSTATUS status = SendVendorOut(fdo.Lower, {0x0A, 0x01, 0x44}, &got);
      EXPECT_EQ(got, want);
      // Both kinds of URB failure give the same NTSTATUS, so the cause can be told only from the
      // URB status.
      EXPECT_EQ(status, want == USBD_STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
    }
  }
  std::lock_guard<std::mutex> guard(m_model->m_lock);
  // The first transfer and the closing one of each case: 1 + 1 + 1. Stalled and failed transfers
  // never reach the model.
  EXPECT_EQ(m_model->m_out.size(), 3u);
}

TEST_F(UsbBus, TransferErrorsHaltThePipeUntilItOrThePortIsReset) {
  CFdo& fdo = Plug();
  const USBD_PIPE_HANDLE pipe = fdo.Interface.Pipes[0].PipeHandle;
  // The second round starts on the pipe that the first round recovered, so it also proves that a
  // pipe reset leaves the pipe able to fail and recover again.
  for (bool resetPort : {false, true}) {
    SCOPED_TRACE(resetPort ? "port reset" : "pipe reset");
    {
      CRead read(fdo.Lower, pipe);
      // Armed after the read was sent, so it ends a read that is already waiting.
      m_port->FailNextInterruptTransfers(1, USBD_STATUS_STALL_PID);
      ASSERT_TRUE(read.Wait(5000));
      EXPECT_EQ(read.Status(), STATUS_UNSUCCESSFUL);
      EXPECT_EQ(read.UrbStatus(), USBD_STATUS_STALL_PID);
    }
    EXPECT_TRUE(m_port->IsPipeHalted());
    {
      CRead read(fdo.Lower, pipe);
      // A halted pipe refuses a read at submission, so the error is already in m_sent and nothing
      // is left pending.
      EXPECT_EQ(read.m_sent, STATUS_UNSUCCESSFUL);
      EXPECT_EQ(read.UrbStatus(), USBD_STATUS_ENDPOINT_HALTED);
    }
    if (resetPort) {
      m_port->Send({9});  // lost with the reset
      EXPECT_EQ(CallIoctl(fdo.Lower, IOCTL_INTERNAL_USB_RESET_PORT), STATUS_SUCCESS);
      EXPECT_EQ(m_port->QueuedTransfers(), 0u);
    } else {
      EXPECT_EQ(PipeRequest(fdo.Lower, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, pipe), STATUS_SUCCESS);
    }
    EXPECT_FALSE(m_port->IsPipeHalted());
    CRead read(fdo.Lower, pipe);
    m_port->Send({7});
    ASSERT_TRUE(read.Wait(5000));
    EXPECT_EQ(read.Data(), Bytes{7});
  }
  // A transfer longer than the read's buffer is babble: the read fails and the pipe halts.
  {
    CRead read(fdo.Lower, pipe, 4);
    m_port->Send({1, 2, 3, 4, 5});
    ASSERT_TRUE(read.Wait(5000));
    EXPECT_EQ(read.UrbStatus(), USBD_STATUS_DATA_OVERRUN);
    EXPECT_TRUE(m_port->IsPipeHalted());
  }
  const auto counters = m_port->Counters();
  // One reset of each kind from the two rounds; the halt caused by the overrun is left as it is.
  EXPECT_EQ(counters.PortResets, 1u);
  EXPECT_EQ(counters.PipeResets, 1u);
  EXPECT_EQ(m_model->m_resets, 1);
}

// The idle callback records that it ran and asks for D2, as a selective-suspend driver does.
struct CIdle {
  // The request points to this structure and the callback gets `this`, so the object must stay in
  // place until the request has completed.
  USB_IDLE_CALLBACK_INFO Info{};
  KEVENT Called;
  KEVENT Completed;
  PIRP Irp = nullptr;
  NTSTATUS Sent = STATUS_SUCCESS;
  // Only signals: the test thread changes the power state itself once it sees the event.
  static VOID Callback(PVOID context) { KeSetEvent(&static_cast<CIdle*>(context)->Called, IO_NO_INCREMENT, FALSE); }
  static NTSTATUS Done(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(&static_cast<CIdle*>(context)->Completed, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  // The length is a parameter, so that a test can pass one too short for the structure.
  CIdle(PDEVICE_OBJECT lower, ULONG inputLength = sizeof(USB_IDLE_CALLBACK_INFO)) {
    KeInitializeEvent(&Called, NotificationEvent, FALSE);
    KeInitializeEvent(&Completed, NotificationEvent, FALSE);
    Info.IdleCallback = Callback;
    Info.IdleContext = this;
    Irp = IoAllocateIrp(lower->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.Type3InputBuffer = &Info;
    IoSetCompletionRoutine(Irp, Done, this, TRUE, TRUE, TRUE);
    Sent = IoCallDriver(lower, Irp);
  }
  // Unlike CRead this does not wait or cancel, so a test must see the request completed before the
  // object leaves scope.
  ~CIdle() { IoFreeIrp(Irp); }
  static bool Wait(KEVENT* event, uint32_t ms) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    return KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
  }
};

TEST_F(UsbBus, IdleNotificationCallsBackAndEndsWhenCancelled) {
  CFdo& fdo = Plug();
  m_port->SetIdleDelayMs(100);
  {
    CIdle idle(fdo.Lower);
    EXPECT_EQ(idle.Sent, STATUS_PENDING);
    EXPECT_TRUE(m_port->IsIdleRequestPending());
    CIdle second(fdo.Lower);  // one at a time
    EXPECT_EQ(second.Sent, STATUS_DEVICE_BUSY);
    ASSERT_TRUE(CIdle::Wait(&idle.Called, 5000));
    // The driver suspends the device; the bus keeps the request until it is cancelled.
    auto node = m_port->Node();
    EXPECT_EQ(node->SetDevicePower(PowerDeviceD2), STATUS_SUCCESS);
    EXPECT_TRUE(m_model->m_suspended);
    EXPECT_EQ(m_port->DevicePowerState(), PowerDeviceD2);
    USBD_STATUS urbStatus = 0;
    // A suspended device takes no control transfers; the request is refused and not kept for
    // later.
    EXPECT_EQ(SendVendorOut(fdo.Lower, {0x0A, 0x01, 0x41}, &urbStatus), STATUS_DEVICE_NOT_READY);
    // Neither the callback nor the suspend ends the request. It completes only after the cancel
    // below.
    EXPECT_FALSE(CIdle::Wait(&idle.Completed, 20));
    EXPECT_EQ(node->SetDevicePower(PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_FALSE(m_model->m_suspended);
    IoCancelIrp(idle.Irp);
    ASSERT_TRUE(CIdle::Wait(&idle.Completed, 5000));
    EXPECT_EQ(idle.Irp->IoStatus.Status, STATUS_CANCELLED);
    EXPECT_FALSE(m_port->IsIdleRequestPending());
  }
  CIdle shortInput(fdo.Lower, 8);
  EXPECT_EQ(shortInput.Sent, STATUS_INVALID_PARAMETER);
  const auto counters = m_port->Counters();
  // The request refused as busy and the one with a short input are not counted.
  EXPECT_EQ(counters.IdleRequests, 1u);
  EXPECT_EQ(counters.IdleCallbacks, 1u);
}

TEST_F(UsbBus, DataWhileSuspendedWakesTheDeviceAndWaitsForD0) {
  CFdo& fdo = Plug();
  auto node = m_port->Node();
  struct CWake {
    KEVENT Done;
    NTSTATUS Status = STATUS_PENDING;
  } wake;
  KeInitializeEvent(&wake.Done, NotificationEvent, FALSE);
  POWER_STATE state;
  // For a wait-wake request the state names the deepest system sleep from which the device should
  // wake the machine.
  state.SystemState = PowerSystemSleeping3;
  ASSERT_EQ(PoRequestPowerIrp(
                fdo.Self, IRP_MN_WAIT_WAKE, state,
                [](PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK status) {
                  auto* w = static_cast<CWake*>(context);
                  w->Status = status->Status;
                  KeSetEvent(&w->Done, IO_NO_INCREMENT, FALSE);
                },
                &wake, nullptr),
            STATUS_PENDING);
  // The request has to pass through the driver's power handler to the bus. Suspending before it
  // arrives would leave nothing for the data to wake.
  ASSERT_TRUE(WaitUntil([&] { return m_port->IsWaitWakePending(); }));
  ASSERT_EQ(node->SetDevicePower(PowerDeviceD2), STATUS_SUCCESS);
  // Sent while the device is in D2: the bus accepts the read and holds it, although it refuses
  // control transfers in that state.
  CRead read(fdo.Lower, fdo.Interface.Pipes[0].PipeHandle);
  m_port->Send({0x81, 1, 2, 3, 4});
  ASSERT_TRUE(CIdle::Wait(&wake.Done, 5000));
  EXPECT_EQ(wake.Status, STATUS_SUCCESS);
  EXPECT_FALSE(read.Wait(20));  // not delivered while suspended
  ASSERT_EQ(node->SetDevicePower(PowerDeviceD0), STATUS_SUCCESS);
  ASSERT_TRUE(read.Wait(5000));
  EXPECT_EQ(read.Data(), (Bytes{0x81, 1, 2, 3, 4}));
}

TEST_F(UsbBus, SurpriseRemovalFailsWhatIsPendingAndWhatComesAfter) {
  CFdo& fdo = Plug();
  const USBD_PIPE_HANDLE pipe = fdo.Interface.Pipes[0].PipeHandle;
  // Copied now, because Unplug destroys the CFdo that `fdo` refers to.
  PDEVICE_OBJECT lower = fdo.Lower;
  CRead read(lower, pipe);
  // A read and an idle request are left outstanding, so that the unplug has one of each kind to
  // fail.
  CIdle idle(lower);
  ASSERT_TRUE(WaitUntil([&] { return m_port->PendingReads() == 1; }));
  m_port->Unplug();
  EXPECT_EQ(g_fdo.load(), nullptr);  // removed, its device deleted
  // What the driver sent from its surprise-removal handler failed.
  EXPECT_EQ(g_surpriseStatus.load(), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(g_surpriseUrbStatus.load(), USBD_STATUS_DEVICE_GONE);
  ASSERT_TRUE(read.Wait(5000));
  EXPECT_EQ(read.Status(), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(read.UrbStatus(), USBD_STATUS_DEVICE_GONE);
  ASSERT_TRUE(CIdle::Wait(&idle.Completed, 5000));
  EXPECT_EQ(idle.Irp->IoStatus.Status, STATUS_NO_SUCH_DEVICE);
  EXPECT_FALSE(m_port->IsPresent());
  EXPECT_EQ(m_port->Node(), nullptr);
  EXPECT_GE(m_port->Counters().RejectedRequests, 1u);  // the driver's unconfigure at surprise removal
  EXPECT_FALSE(platform::kernel::IsDriverLoaded(kService));
  EXPECT_EQ(m_model->m_attached, 0);
}

}  // namespace
