// dromek end to end without the rest of the machine: an emulated RS-232 controller on a COM port
// of its own, the Lanvex bus handed that port, and the serial touch driver loaded by the kernel
// stand-in on the bus's device, under the HID class driver. At the end the fixture checks that
// the driver left nothing behind (its pool, a loaded driver, verifier stops).
#pragma once

#include <wdm.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/framework/Driver.h"
#include "driver/serial/C232MiniPen.h"
#include "platform/base/Clock.h"
#include "platform/base/DebugOutput.h"
#include "platform/base/Fatal.h"
#include "platform/hidclass/InputSink.h"
#include "platform/hidclass/MinidriverStack.h"
#include "platform/kernel/Kernel.h"
#include "platform/serial/Lanvex.h"
#include "platform/serial/Serial.h"
#include "platform/win32/RegistryStore.h"
#include "sim/serial/SerialTouchController.h"

namespace dromektest {

// What the HID class made of a device stack (user-side view, in HidViewTest.cpp): its interface
// paths, and its vendor and product ids (false when there is no HID device).
std::vector<std::string> HidPathsOf(PDEVICE_OBJECT pdo);
bool HidIdsOf(PDEVICE_OBJECT pdo, uint16_t* vendorId, uint16_t* productId);
// The report descriptor the HID class was given.
std::vector<uint8_t> HidReportDescriptorOf(PDEVICE_OBJECT pdo);
// A 64-byte output report (the vendor report) written down the stack as the class writes one.
bool WriteOutputReport(PDEVICE_OBJECT pdo, const std::vector<uint8_t>& bytes);
// The input-mode feature (report 5) set down the stack as the class sets it.
bool SetInputMode(PDEVICE_OBJECT pdo, uint8_t mode);

constexpr ULONG kDromekTag = 0x67615453;  // "STag"

inline platform::registry::CRegistryStore& Registry() { return platform::registry::CRegistryStore::Machine(); }
inline std::string ServiceKey() { return platform::kernel::ServiceKeyPath("dromek"); }

// Whether a report came from one of the controller's collections.
inline bool Touches(const platform::hid::CSinkReport& r, const std::vector<std::string>& paths) {
  return std::find(paths.begin(), paths.end(), r.DevicePath) != paths.end();
}

template <typename F>
bool WaitUntil(F condition, int ms = 20000) {
  for (int i = 0; i < ms && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

using Packet = std::vector<uint8_t>;

class CDromekTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::hid::InstallHidClassDriver();
    Registry().DeleteTree(ServiceKey());
    Registry().CreateKey(ServiceKey());
    Registry().SetDword(ServiceKey(), "CALI_SOURCE", 1);
    platform::CDebugOutput::Take();
    m_capture.emplace();
    platform::hid::InputSink().Clear();
    // Every test on a port of its own, so no device key carries over.
    static std::atomic<int> next{10};
    m_portName = "COM" + std::to_string(next++);
    m_port = platform::serial::AddComPort(m_portName);
    ASSERT_TRUE(m_port);
    platform::serial::InstallPortDevices();
    ASSERT_EQ(platform::serial::HestrelInstall("lanvex.inf", "ROOT\\LANVEX"), 0);
  }

  void TearDown() override {
    SetPortValue(0);
    platform::serial::LanvexShutDown();
    if (m_controller) m_controller->Unplug();
    EXPECT_TRUE(platform::kernel::WaitForKernelIdle(20000));
    EXPECT_FALSE(platform::kernel::IsDriverLoaded("dromek"));
    EXPECT_EQ(platform::kernel::PoolUsage(kDromekTag).Allocations, 0u);
    EXPECT_FALSE(m_port->IsOpen());
    const auto stops = m_capture->Stops();
    EXPECT_TRUE(stops.empty()) << (stops.empty() ? "" : stops.front());
    m_capture.reset();
    platform::hid::InputSink().Clear();
  }

  // The controller on the port's line (its own baud rate and flow control).
  void Connect(sim::CControllerIdentity identity, uint32_t baud = 9600, bool flow = false) {
    platform::serial::CLineSettings line;
    line.m_baud = baud;
    line.m_hardwareFlow = flow;
    m_controller =
        std::make_shared<sim::CSerialTouchController>(identity, sim::FactoryEeprom(identity), line);
    m_controller->Plug(m_port);
  }

  void SetPortValue(uint32_t value) {
    Registry().CreateKey(platform::serial::LanvexServiceKeyPath());
    Registry().SetDword(platform::serial::LanvexServiceKeyPath(), m_portName, value);
  }
  std::string PortDeviceKey() const {
    return "\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + platform::serial::PortInstancePath(m_portName) +
           "\\Device Parameters";
  }
  // The hand-over: the port's node skipped, the value written, the bus told and waited for.
  void HandOver(uint32_t baud = 9600, bool flow = false) {
    Registry().CreateKey(PortDeviceKey());
    Registry().SetDword(PortDeviceKey(), "SkipEnumerations", 0xFFFFFFFEu);
    SetPortValue(platform::serial::EncodeLanvexPortValue(baud, flow));
    platform::serial::LanvexRereadPortValues();
    ASSERT_TRUE(platform::serial::LanvexWaitIdle());
  }

  PDEVICE_OBJECT Pdo() const { return platform::serial::LanvexDeviceOf(m_portName); }
  platform::kernel::CDeviceNode* Node() const {
    PDEVICE_OBJECT pdo = Pdo();
    return pdo ? platform::kernel::CDeviceNode::Of(pdo) : nullptr;
  }
  C232MiniPen* Pen() const {
    auto* node = Node();
    if (!node || !node->Top()) return nullptr;
    return static_cast<C232MiniPen*>(::GetDevice(node->Top()));
  }

  // Every command packet the controller received so far (kept across calls).
  std::vector<Packet> Commands() {
    for (auto& p : m_controller->TakeCommands()) m_commands.push_back(std::move(p));
    return m_commands;
  }
  size_t CountCommand(const Packet& packet) {
    size_t n = 0;
    for (const auto& p : Commands()) n += p == packet ? 1 : 0;
    return n;
  }

  std::optional<platform::CVerifierCapture> m_capture;
  std::string m_portName;
  std::shared_ptr<platform::serial::CComPort> m_port;
  std::shared_ptr<sim::CSerialTouchController> m_controller;
  std::vector<Packet> m_commands;
};

}  // namespace dromektest
