// The RS-232 port device: its receive thread's sorting of the byte stream, and the device
// against an emulated RS-232 controller on a port of its own (replies, baud mismatch, split
// replies, noise, long replies, silence, touch packets, bytes of a read cut off by its time-out).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/serial/Serial.h"
#include "platform/ui/UiInspect.h"
#include "sim/controller/Eeprom.h"
#include "sim/machine/Machine.h"
#include "sim/serial/SerialTouchController.h"
#include "utility/TouchDevice.h"

namespace {

struct CHeard {
  std::mutex lock;
  std::vector<std::vector<BYTE>> replies;
  std::vector<std::pair<DWORD, DWORD>> touches;
  size_t Replies() {
    std::lock_guard<std::mutex> g(lock);
    return replies.size();
  }
  size_t Touches() {
    std::lock_guard<std::mutex> g(lock);
    return touches.size();
  }
};

LRESULT WINAPI HeardReply(ULONG_PTR user, WPARAM wParam, LPARAM lParam) {
  auto* h = reinterpret_cast<CHeard*>(user);
  const BYTE* p = reinterpret_cast<const BYTE*>(lParam);
  std::lock_guard<std::mutex> g(h->lock);
  h->replies.emplace_back(p, p + wParam);
  return 0;
}

LRESULT WINAPI HeardTouch(ULONG_PTR user, WPARAM wParam, LPARAM lParam) {
  auto* h = reinterpret_cast<CHeard*>(user);
  std::lock_guard<std::mutex> g(h->lock);
  h->touches.emplace_back(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam));
  return 0;
}

TEST(RS232Stream, SortsCommandAndTouchPackets) {
  CTouchDevice device;
  CHeard heard;
  const auto user = reinterpret_cast<ULONG_PTR>(&heard);
  device.AddCallbackHook('F', user, HeardReply);
  device.AddCallbackHook(0, user, HeardTouch);
  auto feed = [&](std::initializer_list<BYTE> bytes) {
    std::vector<BYTE> v(bytes);
    device.ProcessBytes(v.data(), static_cast<DWORD>(v.size()));
  };

  feed({0x0A, 0x04, 'F', 'A'});
  feed({'B', 'C'});
  ASSERT_EQ(heard.replies.size(), 1u);
  EXPECT_EQ(heard.replies[0], (std::vector<BYTE>{'F', 'A', 'B', 'C', 0}));

  // Lengths 0x41 and 0x80: the packet and the rest of that read are dropped.
  for (BYTE length : {BYTE{0x41}, BYTE{0x80}, BYTE{0x00}}) {
    feed({0x0A, length, 'F', 'X', 0x0A});
    feed({0x0A, 0x02, 'F', 'Y'});
  }
  ASSERT_EQ(heard.replies.size(), 4u);
  EXPECT_EQ(heard.replies[3], (std::vector<BYTE>{'F', 'Y', 0}));

  // A 64-byte command: the longest there is.
  std::vector<BYTE> longest = {0x0A, 64, 'F'};
  for (int i = 0; i < 63; ++i) longest.push_back(static_cast<BYTE>(0x80 + i));  // bit 7 is payload here
  for (size_t i = 0; i < longest.size(); i += 5)
    device.ProcessBytes(longest.data() + i, static_cast<DWORD>(std::min<size_t>(5, longest.size() - i)));
  ASSERT_EQ(heard.replies.size(), 5u);
  EXPECT_EQ(heard.replies[4].size(), 65u);
  EXPECT_EQ(heard.replies[4][63], 0x80 + 62);
  EXPECT_EQ(heard.replies[4][64], 0);

  // Touch packets: a header after two data bytes starts over; 0x0A inside is data.
  feed({0x81, 0x10, 0x00});
  feed({0x81, 0x10, 0x00, 0x08, 0x00});
  ASSERT_EQ(heard.touches.size(), 1u);
  EXPECT_EQ(heard.touches[0].first, 1u);
  EXPECT_EQ(heard.touches[0].second, (1024u << 16) | 2048u);
  feed({0x80, 0x0A, 0x0A, 0x0A, 0x0A});
  ASSERT_EQ(heard.touches.size(), 2u);
  EXPECT_EQ(heard.touches[1].first, 0u);
  EXPECT_EQ(heard.touches[1].second, ((0x0Au * 128 + 0x0A) << 16) | (0x0Au * 128 + 0x0A));
  // Bytes outside any packet are dropped.
  feed({0x01, 0x02, 'F'});
  EXPECT_EQ(heard.replies.size(), 5u);
}

TEST(RS232Stream, DecodesTheHeaderBits) {
  const struct {
    BYTE packet[5];
    DWORD status, x, y;
  } cases[] = {
      {{0x81, 0x10, 0x00, 0x08, 0x00}, 1, 2048, 1024},
      {{0xE0, 0x7F, 0x7F, 0x7F, 0x7F}, 6, 16383, 16383},
      {{0x9F, 0x00, 0x01, 0x00, 0x02}, 1 | 0, 1 + (0x18 << 11), 2 + (0x06 << 13)},
  };
  for (const auto& c : cases) {
    DWORD status = 99, point = 0;
    CTouchDevice::DecodeTouchPacket(c.packet, &status, &point);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(point & 0xFFFF, c.x & 0xFFFF);
    EXPECT_EQ(point >> 16, c.y & 0xFFFF);
  }
}

// ---- against an emulated controller ----

class RS232Port : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::CEmulatedMachine::Get();  // the machine owns the COM namespace
    static int s_port = 40;
    m_name = "COM" + std::to_string(s_port++);
    m_port = platform::serial::AddComPort(m_name);
    ASSERT_TRUE(m_port);
    platform::serial::InstallPortDevices();
    auto identity = sim::CControllerIdentity::Resistive();
    identity.m_strModelName = std::string(50, 'M');  // a reply longer than 32 bytes
    identity.m_strTypeName = "Resistive";
    platform::serial::CLineSettings line;
    line.m_baud = 9600;
    m_controller = std::make_shared<sim::CSerialTouchController>(identity, sim::FactoryEeprom(identity), line);
    m_controller->Plug(m_port);
  }
  void TearDown() override {
    if (m_handle) CloseTouchDevice(m_handle);
    m_controller->Unplug();
  }
  CTouchDevice* Open(DWORD baud) {
    m_handle = OpenRS232Device(m_name.c_str(), baud, FALSE);
    if (!m_handle) return nullptr;
    CTouchDevice* device = g_TouchDeviceList.FindByHandle(m_handle);
    device->AddCallbackHook('E', reinterpret_cast<ULONG_PTR>(&m_heard), HeardReply);
    device->AddCallbackHook('F', reinterpret_cast<ULONG_PTR>(&m_heard), HeardReply);
    device->AddCallbackHook(0, reinterpret_cast<ULONG_PTR>(&m_heard), HeardTouch);
    device->Start();
    return device;
  }
  bool Ask(CTouchDevice* device, BYTE cmd, size_t replies, int waitMs = 3000) {
    const BYTE packet[3] = {0x0A, 0x01, cmd};
    if (device->WritePort(packet, 3) != 3) return false;
    return WaitFor([&] { return m_heard.Replies() >= replies; }, waitMs);
  }
  static bool WaitFor(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::string m_name;
  std::shared_ptr<platform::serial::CComPort> m_port;
  std::shared_ptr<sim::CSerialTouchController> m_controller;
  HANDLE m_handle = nullptr;
  CHeard m_heard;
};

TEST_F(RS232Port, ConfiguresThePortAndHearsReplies) {
  CTouchDevice* device = Open(9600);
  ASSERT_TRUE(device);
  const auto settings = m_port->Settings();
  EXPECT_EQ(settings.m_baud, 9600u);
  EXPECT_FALSE(settings.m_hardwareFlow);
  EXPECT_EQ(m_port->Timeouts().ReadIntervalTimeout, 5u);
  EXPECT_EQ(m_port->Timeouts().ReadTotalTimeoutConstant, 500u);
  EXPECT_TRUE(m_port->Rts());
  EXPECT_FALSE(m_port->Dtr());

  // A text's first packet [0A 04 'F' total t0 t1] reaches the 'F' listeners with its closing
  // zero; the rest of the text follows in packets of command byte 0.
  ASSERT_TRUE(Ask(device, 'F', 1));
  EXPECT_EQ(m_heard.replies[0], (std::vector<BYTE>{'F', 9, 'R', 'e', 0}));
  // The model name is longer than 32 bytes.
  ASSERT_TRUE(Ask(device, 'E', 2));
  EXPECT_EQ(m_heard.replies[1], (std::vector<BYTE>{'E', 50, 'M', 'M', 0}));

  // Split replies and noise before them still come through whole.
  m_controller->SplitNextSends(1, 4, 30);
  ASSERT_TRUE(Ask(device, 'F', 3));
  EXPECT_EQ(m_heard.replies[2], m_heard.replies[0]);
  m_controller->NoiseBeforeNextSends(1, {0x01, 0x02, 0x33, 0x7F});
  ASSERT_TRUE(Ask(device, 'F', 4));
  EXPECT_EQ(m_heard.replies[3], m_heard.replies[0]);

  // Touch packets reach the touch listeners decoded.
  ASSERT_TRUE(WaitFor([&] { return m_port->DeviceBacklog() == 0; }, 3000));
  ASSERT_TRUE(m_controller->SendPoint(1000, 500, true));
  ASSERT_TRUE(WaitFor([&] { return m_heard.Touches() >= 1; }, 2000));
  EXPECT_EQ(m_heard.touches[0].first & 1u, 1u);
  EXPECT_EQ(m_heard.touches[0].second, (500u << 16) | 1000u);

  // Silence: nothing, and the thread still stops at once.
  m_controller->SetSilent(true);
  EXPECT_FALSE(Ask(device, 'F', 5, 1500));
  const auto before = std::chrono::steady_clock::now();
  device->StopReceiveThread();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
  EXPECT_TRUE(device->m_bThreadEnded);
}

TEST_F(RS232Port, AWrongBaudRateHearsNoReply) {
  CTouchDevice* device = Open(19200);
  ASSERT_TRUE(device);
  EXPECT_FALSE(Ask(device, 'F', 1, 1500));
}

TEST_F(RS232Port, APortOpensOnceAndClosesByItsHandle) {
  CTouchDevice* device = Open(9600);
  ASSERT_TRUE(device);
  EXPECT_EQ(OpenRS232DeviceAtBaud(m_name.c_str(), 9600), nullptr) << "the port is held exclusively";
  EXPECT_EQ(OpenRS232Device("COM255", 9600, FALSE), nullptr);
  EXPECT_EQ(CloseTouchDevice(reinterpret_cast<HANDLE>(0x1234)), 0);
  EXPECT_EQ(g_TouchDeviceList.FindByHandle(m_handle), device);
  EXPECT_EQ(CloseTouchDevice(m_handle), 1);
  EXPECT_EQ(g_TouchDeviceList.FindByHandle(m_handle), nullptr);
  m_handle = OpenRS232DeviceAtBaud(m_name.c_str(), 9600);
  ASSERT_NE(m_handle, nullptr);
  EXPECT_TRUE(m_port->Rts());
  device = g_TouchDeviceList.FindByHandle(m_handle);
  device->AddCallbackHook('F', reinterpret_cast<ULONG_PTR>(&m_heard), HeardReply);
  device->Start();
  EXPECT_TRUE(Ask(device, 'F', 1));

  // Hardware flow control on a line without it: no reply.
  CloseTouchDevice(m_handle);
  m_handle = OpenRS232Device(m_name.c_str(), 9600, TRUE);
  ASSERT_NE(m_handle, nullptr);
  EXPECT_TRUE(m_port->Settings().m_hardwareFlow);
}

// On a port whose reads wait until they are full, a read holding the head of a touch packet runs
// into the reader's time-out before the tail comes. The bytes it had received come back with the
// cancelled read, so the packet still reaches its listener whole.
TEST_F(RS232Port, BytesOfAReadCancelledAtItsTimeOutAreKept) {
  platform::CClockSpeedScope fast(10);
  CTouchDevice* device = Open(9600);
  ASSERT_TRUE(device);
  COMMTIMEOUTS untilFull{};  // no interval and no total time-out
  ASSERT_TRUE(SetCommTimeouts(m_handle, &untilFull));
  // The head comes once the read issued with the old time-outs (525 ms at most) has ended; the
  // tail 2500 ms later, after the 2000 ms time-out of any read that was pending for the head.
  m_port->DeviceSend({0x81, 0x10, 0x00}, 600);
  m_port->DeviceSend({0x08, 0x00}, 3100);
  ASSERT_TRUE(WaitFor([&] { return m_heard.Touches() >= 1; }, 10000)) << "the packet's head was lost";
  EXPECT_EQ(m_heard.touches[0], (std::pair<DWORD, DWORD>{1u, (1024u << 16) | 2048u}));
}

}  // namespace

namespace {

// A reply sent to a window waits for the window, but not forever: a window whose thread stopped
// answering costs the reader a bounded wait, and the listener lock is free again after it.
TEST(ListenerDelivery, AReplyToAHungWindowIsBoundedAndTouchesArePosted) {
  sim::CEmulatedMachine::Get();
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> release{false};
  std::thread owner([&] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ::DefWindowProcA;
    wc.lpszClassName = "UtilityHungOwner";
    ::RegisterClassA(&wc);
    HWND created = ::CreateWindowExA(0, "UtilityHungOwner", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    window = created ? created : reinterpret_cast<HWND>(-1);
    if (!created) return;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no message loop
    ::DestroyWindow(window);
  });
  while (!window) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (window.load() == reinterpret_cast<HWND>(-1)) {
    owner.join();
    FAIL() << "no window";
  }
  CTouchDevice device;
  device.AddWindowHook('F', window, WM_USER + 7);
  device.AddWindowHook(0, window, WM_USER + 8);
  const BYTE packet[3] = {'F', 'x', 0};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DispatchCmdCallback(&device, 'F', packet, 3), 1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(REPLY_WINDOW_TIMEOUT_MS - 100));
  // Bounded: the send to the hung window gave up at its time-out.
  EXPECT_EQ(platform::ui::CountTimedOutSends(window, WM_USER + 7), 1u);
  const BYTE touch[5] = {0x81, 0x10, 0x00, 0x08, 0x00};
  EXPECT_EQ(DispatchTouchPacket(&device, touch), 1);
  // A touch sent to the hung window would have waited out a time-out too.
  EXPECT_EQ(platform::ui::CountTimedOutSends(window, WM_USER + 8), 0u) << "touches are posted";
  release = true;
  owner.join();
}

}  // namespace
