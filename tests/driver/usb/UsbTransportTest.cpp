// The USB pen device on the emulated bus with a bare device that answers nothing but what a test
// tells it: the start's vendor check, the loopback retries and pipe resets of the receive thread,
// and a power decrease with a read outstanding.
#include <wdm.h>
#include <hidport.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/base/DebugOutput.h"
#include "platform/base/Fatal.h"
#include "platform/kernel/Kernel.h"
#include "platform/usb/Usb.h"
#include "platform/win32/RegistryStore.h"

namespace {

constexpr ULONG kRavlinTag = 0x6761544D;  // "MTag"

// A device with the controllers' descriptors and a silent or loopback-only firmware.
class CBareDevice : public platform::usb::CUsbDeviceModel {
 public:
  explicit CBareDevice(USHORT vendor) : m_vendor(vendor) {}
  std::vector<BYTE> DeviceDescriptor() override {
    return {18, 1, 0x00, 0x02, 0, 0, 0, 64, BYTE(m_vendor), BYTE(m_vendor >> 8), 0x01, 0x00, 0x00, 0x01, 1, 2, 0, 1};
  }
  std::vector<BYTE> ConfigurationDescriptor() override {
    return {9, 2, 34, 0, 1, 1, 0, 0xA0, 50,               // configuration
            9, 4, 0, 0, 1, 3, 0, 0, 0,                    // HID interface, one endpoint
            9, 0x21, 0x00, 0x01, 0, 1, 0x22, 0xC8, 0x01,  // HID descriptor
            7, 5, 0x81, 3, 64, 0, 1};                     // interrupt in, 64 bytes
  }
  USBD_STATUS OnVendorControlOut(const USB_DEFAULT_PIPE_SETUP_PACKET&, const std::vector<BYTE>& data) override {
    platform::usb::CUsbPort* port = nullptr;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_packets.push_back(data);
      port = m_answerLoopback ? m_port : nullptr;
    }
    if (port && data.size() >= 3 && data[2] == 'A') port->Send({0x03, 0x01, 'A'});
    return USBD_STATUS_SUCCESS;
  }
  void OnAttach(platform::usb::CUsbPort* port) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_port = port;
  }
  void OnDetach() override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_port = nullptr;
  }
  size_t Loopbacks() { return Count('A'); }
  // One-byte commands with this command character that reached the device.
  size_t Count(BYTE command) {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t n = 0;
    for (const auto& p : m_packets) n += p.size() == 3 && p[0] == 0x0A && p[1] == 1 && p[2] == command;
    return n;
  }
  void AnswerLoopback(bool answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answerLoopback = answer;
  }

 private:
  const USHORT m_vendor;
  std::mutex m_lock;
  platform::usb::CUsbPort* m_port = nullptr;
  bool m_answerLoopback = false;
  std::vector<std::vector<BYTE>> m_packets;
};

template <typename F>
bool WaitUntil(F condition, int ms = 10000) {
  for (int i = 0; i < ms && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

class UsbTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::registry::CRegistryStore::Machine().CreateKey(platform::kernel::ServiceKeyPath("ravlin"));
    platform::CDebugOutput::Take();
    m_capture.emplace();
  }
  void TearDown() override {
    if (m_port && m_port->IsPresent()) m_port->Unplug();
    m_port.reset();
    EXPECT_TRUE(platform::kernel::WaitForKernelIdle(10000));
    EXPECT_FALSE(platform::kernel::IsDriverLoaded("ravlin"));
    EXPECT_EQ(platform::kernel::PoolUsage(kRavlinTag).Allocations, 0u);
    const auto stops = m_capture->Stops();
    EXPECT_TRUE(stops.empty()) << (stops.empty() ? "" : stops.front());
    m_capture.reset();
  }
  void Plug(USHORT vendor) {
    m_device = std::make_shared<CBareDevice>(vendor);
    m_port = platform::usb::PlugIn(m_device, "ravlin");
  }
  // An output report as the HID class hands it down; the driver queues its packet for the device.
  NTSTATUS WriteReport(std::vector<BYTE> report) {
    report.resize(64);
    PMDL mdl = IoAllocateMdl(report.data(), static_cast<ULONG>(report.size()), FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    const NTSTATUS status = m_port->Node()->SendIrp(IRP_MJ_INTERNAL_DEVICE_CONTROL, 0, [&](PIRP irp, PIO_STACK_LOCATION stack) {
      stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_HID_WRITE_REPORT;
      irp->MdlAddress = mdl;
    });
    IoFreeMdl(mdl);
    return status;
  }

  std::optional<platform::CVerifierCapture> m_capture;
  std::shared_ptr<CBareDevice> m_device;
  std::shared_ptr<platform::usb::CUsbPort> m_port;
};

TEST_F(UsbTransport, ADeviceOfAnotherVendorDoesNotStart) {
  Plug(0x6B2D);
  EXPECT_FALSE(NT_SUCCESS(m_port->PlugStatus()));
  // Nothing was configured and no thread of the driver was left running.
  EXPECT_EQ(m_port->Counters().SelectConfigurations, 0u);
}

TEST_F(UsbTransport, UnansweredLoopbacksEveryHalfSecondThenAPipeReset) {
  // The silent controller never identifies itself: the start-up gives up after its retries.
  platform::CClockSpeedScope fast(50);
  Plug(0x3F7A);
  ASSERT_TRUE(NT_SUCCESS(m_port->PlugStatus()));
  ASSERT_TRUE(WaitUntil([&] { return m_port->Counters().PipeResets >= 1; }));
  // One loopback from the transmit thread's start, then one per 500 ms read time-out; the sixth
  // miss resets the pipe.
  EXPECT_GE(m_device->Loopbacks(), 6u);
  const uint64_t start = platform::CClock::NowMs();
  const size_t before = m_device->Loopbacks();
  ASSERT_TRUE(WaitUntil([&] { return m_device->Loopbacks() >= before + 4; }));
  const uint64_t elapsed = platform::CClock::NowMs() - start;
  EXPECT_GE(elapsed, 1500u);  // four time-outs of 500 ms, at least three whole ones
}

TEST_F(UsbTransport, AnsweredLoopbackStopsTheRetriesAndAPowerDecreaseCancelsTheRead) {
  platform::CClockSpeedScope fast(50);
  Plug(0x3F7A);
  ASSERT_TRUE(NT_SUCCESS(m_port->PlugStatus()));
  m_device->AnswerLoopback(true);
  // The driver has taken an answer: a reply came in, and the read after it is out.
  ASSERT_TRUE(WaitUntil([&] { return m_port->Counters().InterruptTransfers >= 1; }));
  ASSERT_TRUE(WaitUntil([&] { return m_port->PendingReads() == 1; }));
  // Every loopback the driver queued before that has reached the device once a packet queued
  // now has.
  ASSERT_EQ(WriteReport({0x03, 0x01, 'Z'}), STATUS_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return m_device->Count('Z') == 1; }));
  const size_t answered = m_device->Loopbacks();
  EXPECT_GE(answered, 1u);
  // Five seconds of the machine's clock, ten read time-outs of the unanswered kind: no loopback.
  const uint64_t from = platform::CClock::NowMs();
  ASSERT_TRUE(WaitUntil([&] { return platform::CClock::NowMs() >= from + 5000; }));
  EXPECT_EQ(m_device->Loopbacks(), answered);

  const auto before = m_port->Counters();
  ASSERT_EQ(m_port->Node()->SetDevicePower(PowerDeviceD2), STATUS_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return m_port->Counters().CancelledReads > before.CancelledReads; }));
  EXPECT_TRUE(WaitUntil([&] { return m_port->Counters().PipeAborts > before.PipeAborts; }));
  ASSERT_EQ(m_port->Node()->SetDevicePower(PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_TRUE(WaitUntil([&] { return m_port->PendingReads() == 1; }));
}

}  // namespace
