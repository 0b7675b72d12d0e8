// The emulated controller on the USB bus, seen from the host side of a bare PDO (no function
// driver): its descriptors, commands in and replies out, touch packets, and its failure knobs.
#include <wdm.h>
#include <usbdlib.h>
#include <usbioctl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/base/Fatal.h"
#include "platform/kernel/Kernel.h"
#include "sim/usb/UsbTouchController.h"

namespace {

using sim::CUsbTouchController;
using Bytes = std::vector<uint8_t>;

// Sends one URB down and waits for its end. The I/O manager frees an IRP made by
// IoBuildDeviceIoControlRequest when it completes, so nothing here frees it or touches it after
// the call.
NTSTATUS CallUsb(PDEVICE_OBJECT pdo, PURB urb) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, pdo, nullptr, 0, nullptr, 0, TRUE, &event, &iosb);
  // An internal USB request carries its URB in the stack location's Argument1; the buffer
  // arguments above stay empty.
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
  NTSTATUS status = IoCallDriver(pdo, irp);
  if (status == STATUS_PENDING) {
    // The wait has no timeout because the event, the status block and the caller's URB must
    // outlive the request. The final status is then in iosb, since the call itself returned only
    // STATUS_PENDING.
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = iosb.Status;
  }
  return status;
}

// Asks for up to 255 bytes and returns what the device sent, or an empty vector when the request
// fails. 0x409 is the language id for US English, which matters only for string descriptors.
Bytes GetDescriptor(PDEVICE_OBJECT pdo, UCHAR type, UCHAR index = 0) {
  Bytes buffer(255);
  URB urb{};
  UsbBuildGetDescriptorRequest(&urb, static_cast<USHORT>(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST)), type, index, 0x409,
                               buffer.data(), nullptr, static_cast<ULONG>(buffer.size()), nullptr);
  if (!NT_SUCCESS(CallUsb(pdo, &urb))) return {};
  // On completion the URB's length field holds the bytes really transferred, for example 34 of the
  // 255 for the configuration descriptor.
  buffer.resize(urb.UrbControlDescriptorRequest.TransferBufferLength);
  return buffer;
}

// Sends a packet as a vendor control transfer; the transfer flags are 0, which means host to
// device. The URB status is handed out separately because different USB errors can share one
// NTSTATUS.
NTSTATUS SendCommand(PDEVICE_OBJECT pdo, Bytes packet, USBD_STATUS* urbStatus = nullptr) {
  URB urb{};
  UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, static_cast<USHORT>(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST)),
                        0, 0, 0, 0, 0, packet.data(), nullptr, static_cast<ULONG>(packet.size()), nullptr);
  NTSTATUS status = CallUsb(pdo, &urb);
  if (urbStatus) *urbStatus = urb.UrbHeader.Status;
  return status;
}

// One pending interrupt read.
struct CRead {
  // Submits the read at once, so that it is already pending when a test sends its command. The IRP
  // and URB point at this object's own event, URB and buffer, so the object must not be copied or
  // moved while the read is pending.
  CRead(PDEVICE_OBJECT pdo, USBD_PIPE_HANDLE pipe) : m_buffer(64) {
    KeInitializeEvent(&m_event, NotificationEvent, FALSE);
    std::memset(&m_urb, 0, sizeof(m_urb));
    UsbBuildInterruptOrBulkTransferRequest(&m_urb, static_cast<USHORT>(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)), pipe,
                                           m_buffer.data(), nullptr, 64,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    // Unlike the IRP in CallUsb, this one belongs to the caller, and the destructor frees it.
    m_irp = IoAllocateIrp(pdo->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(m_irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = &m_urb;
    IoSetCompletionRoutine(m_irp, Done, &m_event, TRUE, TRUE, TRUE);
    IoCallDriver(pdo, m_irp);
  }
  // A read still pending is cancelled, and the second wait lets the cancellation finish before the
  // IRP is freed. For a finished read both waits return at once, because a notification event
  // stays signalled.
  ~CRead() {
    if (!Wait(0)) IoCancelIrp(m_irp);
    Wait(5000);
    IoFreeIrp(m_irp);
  }
  static NTSTATUS Done(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // Stops the I/O manager from completing the IRP any further, so it stays valid and its
    // IoStatus can be read until IoFreeIrp.
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  bool Wait(uint32_t ms) {
    LARGE_INTEGER timeout;
    // Kernel timeouts count in units of 100 ns and a negative value is relative: 300 ms becomes
    // -3000000. Zero only polls.
    timeout.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    return KeWaitForSingleObject(&m_event, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
  }
  Bytes Data() const { return Bytes(m_buffer.begin(), m_buffer.begin() + m_urb.UrbBulkOrInterruptTransfer.TransferBufferLength); }
  // The next transfer, or nothing within `ms`.
  std::optional<Bytes> Take(uint32_t ms = 5000) {
    if (!Wait(ms)) return std::nullopt;
    return Data();
  }

  KEVENT m_event;
  URB m_urb;
  Bytes m_buffer;
  PIRP m_irp = nullptr;
};

class UsbTouchController : public ::testing::Test {
 protected:
  void SetUp() override { m_capture.emplace(); }
  // The port and the controller go first, then the kernel has to become idle, and only then are
  // the captured stops read, so that one raised during removal is counted too.
  void TearDown() override {
    m_port.reset();
    m_controller.reset();
    EXPECT_TRUE(platform::kernel::WaitForKernelIdle(5000));
    const auto stops = m_capture->Stops();
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(stops.empty()) << stops.front();
  }

  // Plugs a controller with no driver and selects its configuration.
  void Plug(sim::CControllerIdentity identity = sim::CControllerIdentity::Resistive()) {
    m_controller = std::make_shared<CUsbTouchController>(identity);
    m_port = m_controller->Plug("");
    ASSERT_EQ(m_port->PlugStatus(), STATUS_SUCCESS);
    m_pdo = m_port->Pdo();
    m_config = GetDescriptor(m_pdo, USB_CONFIGURATION_DESCRIPTOR_TYPE);
    // 34 bytes are 9 for the configuration, 9 for the interface, 9 for the HID descriptor and 7
    // for the endpoint.
    ASSERT_EQ(m_config.size(), 34u);
    auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_config.data());
    // The list ends with an entry whose descriptor is null. The lookup asks for interface 0,
    // alternate setting 0, and each -1 accepts any class, subclass or protocol.
    USBD_INTERFACE_LIST_ENTRY list[2] = {
        {USBD_ParseConfigurationDescriptorEx(config, config, 0, 0, -1, -1, -1), nullptr}, {nullptr, nullptr}};
    ASSERT_NE(list[0].InterfaceDescriptor, nullptr);
    PURB urb = USBD_CreateConfigurationRequestEx(config, list);
    ASSERT_EQ(CallUsb(m_pdo, urb), STATUS_SUCCESS);
    // list[0].Interface points into the URB's own memory, so the pipe handle has to be copied out
    // before ExFreePool.
    m_pipe = list[0].Interface->Pipes[0].PipeHandle;
    EXPECT_EQ(list[0].Interface->Pipes[0].MaximumPacketSize, 64);
    ExFreePool(urb);
  }

  // The reply to one command, or nothing.
  std::optional<Bytes> Ask(const Bytes& command) {
    CRead read(m_pdo, m_pipe);
    EXPECT_EQ(SendCommand(m_pdo, command), STATUS_SUCCESS);
    return read.Take(300);
  }

  std::optional<platform::CVerifierCapture> m_capture;
  std::shared_ptr<CUsbTouchController> m_controller;
  std::shared_ptr<platform::usb::CUsbPort> m_port;
  PDEVICE_OBJECT m_pdo = nullptr;
  Bytes m_config;
  USBD_PIPE_HANDLE m_pipe = nullptr;
};

TEST_F(UsbTouchController, DescribesItselfAsOneHidInterfaceWithAnInterruptInEndpoint) {
  for (auto identity : {sim::CControllerIdentity::Resistive(), sim::CControllerIdentity::Pcap()}) {
    SCOPED_TRACE(identity.m_strProduct);
    Plug(identity);
    const Bytes device = GetDescriptor(m_pdo, USB_DEVICE_DESCRIPTOR_TYPE);
    ASSERT_EQ(device.size(), 18u);
    const auto* dd = reinterpret_cast<const USB_DEVICE_DESCRIPTOR*>(device.data());
    EXPECT_EQ(dd->idVendor, 0x3F7A);
    EXPECT_EQ(dd->idProduct, identity.m_wProductId);
    EXPECT_EQ(dd->bNumConfigurations, 1);

    auto* config = m_config.data();
    auto* hid = USBD_ParseDescriptors(config, 34, config, USB_HID_DESCRIPTOR_TYPE);
    ASSERT_NE(hid, nullptr);
    EXPECT_EQ(hid->bLength, 9);
    auto* endpoint = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(USBD_ParseDescriptors(config, 34, config, USB_ENDPOINT_DESCRIPTOR_TYPE));
    ASSERT_NE(endpoint, nullptr);
    EXPECT_EQ(endpoint->bEndpointAddress, 0x81);
    EXPECT_EQ(endpoint->bmAttributes, USB_ENDPOINT_TYPE_INTERRUPT);
    EXPECT_EQ(static_cast<int>(endpoint->wMaxPacketSize), 64);  // a packed field: read by value

    const Bytes product = GetDescriptor(m_pdo, USB_STRING_DESCRIPTOR_TYPE, dd->iProduct);
    // A string descriptor has a two-byte header and then UTF-16 text without a terminator, so n
    // characters take 2 + 2n bytes and byte 2 is the low half of the first character.
    ASSERT_EQ(product.size(), 2 + 2 * identity.m_strProduct.size());
    EXPECT_EQ(product[2], identity.m_strProduct[0]);
    m_port.reset();
    m_controller.reset();
  }
}

TEST_F(UsbTouchController, EachCommandTransferGetsItsRepliesOnTheInterruptPipe) {
  Plug();
  // Loopback: [0A 01 'A'] comes back as [03 01 'A'], n + 2 bytes.
  EXPECT_EQ(Ask({0x0A, 0x01, 'A'}), (Bytes{0x03, 0x01, 'A'}));
  // A text reply goes out as several packets, one transfer each, in order: "2.05" is
  // [03 04 'D' 4 '2' '.'] and the continuation [03 04 00 '0' '5' 00].
  EXPECT_EQ(Ask({0x0A, 0x01, 'D'}), (Bytes{0x03, 0x04, 'D', 4, '2', '.'}));
  {
    CRead next(m_pdo, m_pipe);
    EXPECT_EQ(next.Take(), (Bytes{0x03, 0x04, 0x00, '0', '5', 0x00}));
  }
  // The HID-framed header is not a command to a controller in driver framing, and back.
  EXPECT_EQ(Ask({0x03, 0x01, 'A'}), std::nullopt);
  m_controller->SetHidFramed(true);
  EXPECT_EQ(Ask({0x03, 0x01, 'A'}), (Bytes{0x03, 0x01, 'A'}));
  // This command sets the input mode without sending a reply, so its effect is read from the
  // controller instead.
  EXPECT_EQ(Ask({0x05, 0x02, 0x02}), std::nullopt);
  EXPECT_EQ(m_controller->InputMode(), 2);
  // All five commands count, including the two that got no reply.
  EXPECT_EQ(m_controller->TakeCommands().size(), 5u);
}

TEST_F(UsbTouchController, LateRepliesLeaveTheControlTransferAtOnce) {
  Plug();
  // At 20 times real speed the 2000 ms delay below passes in about 100 ms.
  platform::CClockSpeedScope fast(20);
  m_controller->WithModel([](sim::CControllerModel& model) {
    sim::CReplyFault late;
    late.m_ulDelayMs = 2000;
    model.SetFault(late);
  });
  CRead read(m_pdo, m_pipe);
  const uint64_t sent = platform::CClock::NowMs();
  EXPECT_EQ(SendCommand(m_pdo, {0x0A, 0x01, 'A'}), STATUS_SUCCESS);
  // Both time checks start from the same moment: the transfer ends less than 2000 ms after it, the
  // reply comes no earlier than 2000 ms after it.
  EXPECT_LT(platform::CClock::NowMs() - sent, 2000u);
  // A touch sent meanwhile overtakes the late reply.
  ASSERT_TRUE(m_controller->SendPoint(100, 200, true));
  EXPECT_EQ(read.Take(), CUsbTouchController::MakePointPacket(100, 200, true));
  // The touch used up the first read, so the late reply needs one of its own.
  CRead reply(m_pdo, m_pipe);
  EXPECT_EQ(reply.Take(), (Bytes{0x03, 0x01, 'A'}));
  EXPECT_GE(platform::CClock::NowMs() - sent, 2000u);
}

TEST_F(UsbTouchController, FailureKnobsActOnTheWire) {
  Plug();
  USBD_STATUS urbStatus = 0;

  // A silent controller still accepts the command, so the control transfer inside Ask succeeds and
  // only the reply is absent.
  m_controller->SetSilent(true);
  EXPECT_EQ(Ask({0x0A, 0x01, 'A'}), std::nullopt);
  m_controller->SetSilent(false);

  // Both failures give the same NTSTATUS; only the URB status tells a stall from a device that
  // does not respond.
  m_controller->StallNextCommands(1);
  EXPECT_EQ(SendCommand(m_pdo, {0x0A, 0x01, 'A'}, &urbStatus), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(urbStatus, USBD_STATUS_STALL_PID);
  m_controller->FailNextCommands(1, USBD_STATUS_DEV_NOT_RESPONDING);
  EXPECT_EQ(SendCommand(m_pdo, {0x0A, 0x01, 'A'}, &urbStatus), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(urbStatus, USBD_STATUS_DEV_NOT_RESPONDING);
  EXPECT_EQ(m_controller->TakeCommands().size(), 1u);  // only the silent one was taken
  {
    CRead read(m_pdo, m_pipe);
    EXPECT_EQ(read.Take(50), std::nullopt);  // the failed commands got no reply
  }

  // For one transfer, 0x20 is applied to byte 2: 'A' is 0x41 and arrives as 0x61, 'a', while the
  // bytes before it are unchanged.
  m_controller->DamageNextTransfers(1, 2, 0x20);
  EXPECT_EQ(Ask({0x0A, 0x01, 'A'}), (Bytes{0x03, 0x01, 'a'}));

  // The next transfer is cut after 4 bytes, so the six-byte point arrives as 4 and 2 bytes, each
  // completing its own read.
  m_controller->SplitNextTransfers(1, 4);
  ASSERT_TRUE(m_controller->SendPoint(1000, 2000, true, 0, 6, 0x41));
  {
    CRead first(m_pdo, m_pipe);
    EXPECT_EQ(first.Take(), (Bytes{0xA1, 0x07, 0x68, 0x0F}));
    CRead second(m_pdo, m_pipe);
    EXPECT_EQ(second.Take(), (Bytes{0x50, 0x41}));
  }

  // Disconnect with a read pending.
  CRead pending(m_pdo, m_pipe);
  m_controller->Unplug();
  ASSERT_TRUE(pending.Wait(5000));
  // The IRP can still be inspected because Done kept it from being completed further.
  EXPECT_EQ(pending.m_irp->IoStatus.Status, STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(pending.m_urb.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
  EXPECT_FALSE(m_controller->SendPoint(1, 1, true));
  // The model stays reachable after the cable is pulled, and WithModel hands back what the
  // callback returns.
  EXPECT_TRUE(m_controller->WithModel([](sim::CControllerModel& model) { return model.Removed(); }));
}

// The length and kind of a controller-format header, as the host's framing rule reads it.
size_t PointLength(uint8_t b) {
  if (!((b & 0x98) == 0x80 || (b & 0xA0) == 0xA0)) return 0;
  if ((b & 0xF0) == 0xB0 || (b & 0xF0) == 0xF0) return 10;
  if ((b & 0xE8) == 0xE8) return 10;
  if ((b & 0xE8) == 0xA8 || (b & 0x60) == 0x60) return 8;
  if (b & 0x20) return 6;
  return 5;
}

TEST(UsbTouchPackets, ControllerFormatPointsFrameAsTheirHeadersSay) {
  struct Case {
    size_t length;
    uint8_t shift;
    bool touching;
    Bytes expected;
  };
  const Case cases[] = {
      // x 1000 = 0x07 << 7 | 0x68, y 2000 = 0x0F << 7 | 0x50
      {5, 0, true, {0x81, 0x07, 0x68, 0x0F, 0x50}},
      {6, 2, true, {0xA5, 0x07, 0x68, 0x0F, 0x50, 0x41}},
      {8, 1, false, {0xAA, 0x07, 0x68, 0x0F, 0x50, 0x41, 0, 0}},
      {10, 3, true, {0xEF, 0x07, 0x68, 0x0F, 0x50, 0x41, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // The header holds touching in bit 0 and the shift from bit 1 up: for 6 bytes, 0xA0 with shift
    // 2 and touching gives 0xA0 + 4 + 1 = 0xA5.
    const Bytes packet = CUsbTouchController::MakePointPacket(1000, 2000, c.touching, c.shift, c.length, 0x41);
    EXPECT_EQ(packet, c.expected);
    EXPECT_EQ(PointLength(packet[0]), c.length);
    // Bytes after the header keep bit 7 clear, which is why coordinates are split into groups of 7
    // bits.
    for (size_t i = 1; i < packet.size(); ++i) EXPECT_EQ(packet[i] & 0x80, 0) << i;
  }
  // Active pen: bytes 0 and 5 carry bit 7; pressure 14 bits; tilts 7-bit two's complement.
  const Bytes pen = CUsbTouchController::MakeActivePenPacket(1000, 2000, 0x1FFF, -3, 5, 0x01, 2);
  EXPECT_EQ(pen, (Bytes{0xB1, 0x07, 0x68, 0x0F, 0x50, 0xC1, 0x3F, 0x7F, 0x7D, 0x05}));
  EXPECT_EQ(PointLength(pen[0]), 10u);
}

TEST(UsbTouchPackets, HidFormatsLayOutTheirFields) {
  EXPECT_EQ(CUsbTouchController::MakeHidPoint(2, 0x05, 0x0123, 0x0456), (Bytes{2, 0x05, 0x23, 0x01, 0x56, 0x04}));

  const std::vector<sim::CHidContact> contacts = {{0x01, 0, 0x0FFF, 0x0800}, {0x00, 1, 0x0010, 0x0020}};
  // The report is always 64 bytes here. Records of 10 bytes follow the two leading bytes, so two
  // contacts end at byte 22.
  const Bytes six = CUsbTouchController::MakeHidMultiTouch(6, contacts);
  ASSERT_EQ(six.size(), 64u);
  EXPECT_EQ(Bytes(six.begin(), six.begin() + 22),
            (Bytes{6, 2,                                           // id, contact count
                   0x01, 0, 0xFF, 0x0F, 0x00, 0x08, 0, 0, 0, 0,    // contact 0
                   0x00, 1, 0x10, 0x00, 0x20, 0x00, 0, 0, 0, 0}));  // contact 1
  // The explicit 0 replaces the contact count, yet the records are still written. They take 14
  // bytes each in this format, so contact 1 starts at 2 + 14 = 16.
  const Bytes wide = CUsbTouchController::MakeHidMultiTouch(0x17, contacts, 0);
  EXPECT_EQ(wide[1], 0);
  EXPECT_EQ(Bytes(wide.begin() + 16, wide.begin() + 24),  // contact 1: status, id, x, 2 unread, y
            (Bytes{0x00, 1, 0x10, 0x00, 0, 0, 0x20, 0x00}));

  // Values go out low byte first: 300 is 0x012C and becomes 2C 01, and -2 becomes FE FF. The last
  // member, 1, has no place in the single-pen report and shows up only in the multi-pen one.
  sim::CHidPen pen{0x03, 0x1000, 0x2000, 300, -2, 7, 1};
  EXPECT_EQ(CUsbTouchController::MakeHidPen(0x1A, pen),
            (Bytes{0x1A, 0x03, 0x00, 0x10, 0x00, 0x20, 0x2C, 0x01, 0xFE, 0xFF, 0x07, 0x00}));
  // The 50 bytes are the report id, four records of 12 bytes and the count. Record 0 takes bytes 1
  // to 12 and ends with the pen id, so record 1 starts at byte 13.
  const Bytes multi = CUsbTouchController::MakeHidMultiPen(0x1A, {pen, pen});
  ASSERT_EQ(multi.size(), 50u);
  EXPECT_EQ(multi[12], 1);   // pen id of record 0
  EXPECT_EQ(multi[13], 0x03);  // state of record 1
  EXPECT_EQ(multi[49], 2);   // pen count
}

TEST_F(UsbTouchController, AMultiPenUnitArrivesAsOneTransferOfFiftyBytes) {
  Plug();
  CRead read(m_pdo, m_pipe);
  // A single pen still fills the whole fixed-size unit, and 50 bytes fit into one packet of the
  // 64-byte endpoint.
  ASSERT_TRUE(m_controller->SendTransfer(CUsbTouchController::MakeHidMultiPen(0x1A, {sim::CHidPen{}})));
  auto data = read.Take();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->size(), 50u);
}

}  // namespace
