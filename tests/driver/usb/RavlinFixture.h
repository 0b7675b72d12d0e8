// ravlin end to end: the driver loaded by the kernel stand-in for an emulated touch controller
// plugged into the emulated USB bus, with the HID class driver above it. The fixture plugs a
// controller, reaches the driver's device object through the node's top device object, records
// the command packets the controller received, and at the end checks that the driver left
// nothing behind (pool under its tag, a loaded driver, verifier stops).
#pragma once

#include <wdm.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/framework/Driver.h"
#include "driver/usb/RavLinPen.h"
#include "platform/base/Clock.h"
#include "platform/base/DebugOutput.h"
#include "platform/base/Fatal.h"
#include "platform/hidclass/InputSink.h"
#include "platform/hidclass/MinidriverStack.h"
#include "platform/kernel/Kernel.h"
#include "platform/usb/Usb.h"
#include "platform/win32/RegistryStore.h"
#include "sim/usb/UsbTouchController.h"

namespace ravlintest {

constexpr ULONG kRavlinTag = 0x6761544D;  // "MTag"

inline platform::registry::CRegistryStore& Registry() { return platform::registry::CRegistryStore::Machine(); }
inline std::string ServiceKey() { return platform::kernel::ServiceKeyPath("ravlin"); }

// Polls `condition` every real millisecond.
template <typename F>
bool WaitUntil(F condition, int ms = 20000) {
  for (int i = 0; i < ms && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

using Packet = std::vector<uint8_t>;

// A command packet as the driver sends it to a controller that is not HID-framed.
inline Packet Cmd(std::initializer_list<uint8_t> bytes) {
  Packet p(bytes.size() + 1);
  p[0] = 0x0A;
  std::copy(bytes.begin(), bytes.end(), p.begin() + 1);
  return p;
}

// A valid calibration block (words 0-63) with recognisable corners, in a factory EEPROM.
inline sim::CEepromWords EepromWithCorners(const sim::CControllerIdentity& identity, uint16_t base) {
  sim::CEepromWords words = sim::FactoryEeprom(identity);
  for (size_t i = 0; i < 8; ++i) words[i] = static_cast<uint16_t>(base + i);
  for (size_t i = 33; i < 41; ++i) words[i] = static_cast<uint16_t>(base + 100 + i);
  words[63] = sim::CalBlockChecksum(words.data());
  return words;
}

inline std::vector<BYTE> BlockBytes(const uint16_t* words) {
  std::vector<BYTE> bytes(128);
  for (size_t i = 0; i < 64; ++i) {
    bytes[2 * i] = static_cast<BYTE>(words[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<BYTE>(words[i] >> 8);
  }
  return bytes;
}

// An instance id no earlier plug of this process used (so its device key starts empty).
inline std::u16string FreshInstance(const std::string& name) {
  static std::atomic<int> serial{0};
  const std::string id = name + std::to_string(++serial);
  return std::u16string(id.begin(), id.end());
}

class CRavlinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::hid::InstallHidClassDriver();
    Registry().DeleteTree(ServiceKey());
    Registry().CreateKey(ServiceKey());
    platform::CDebugOutput::Take();
    m_capture.emplace();
    platform::hid::InputSink().Clear();
  }

  void TearDown() override {
    if (m_controller) m_controller->Unplug();
    if (m_starter.joinable()) m_starter.join();
    m_port.reset();
    m_controller.reset();
    EXPECT_TRUE(platform::kernel::WaitForKernelIdle(20000));
    EXPECT_FALSE(platform::kernel::IsDriverLoaded("ravlin"));
    EXPECT_EQ(platform::kernel::PoolUsage(kRavlinTag).Allocations, 0u);
    const auto stops = m_capture->Stops();
    EXPECT_TRUE(stops.empty()) << (stops.empty() ? "" : stops.front());
    m_capture.reset();
    platform::hid::InputSink().Clear();
  }

  // Plugs the controller; with `start` the node is started before this returns.
  void Plug(sim::CControllerIdentity identity, std::optional<sim::CEepromWords> eeprom = std::nullopt,
            bool start = true, std::u16string instance = u"") {
    m_controller = eeprom ? std::make_shared<sim::CUsbTouchController>(std::move(identity), *eeprom)
                          : std::make_shared<sim::CUsbTouchController>(std::move(identity));
    platform::usb::CUsbPlugOptions options;
    options.Start = start;
    options.InstanceId = std::move(instance);
    m_port = m_controller->Plug("ravlin", options);
    ASSERT_TRUE(m_port);
    if (start) {
      ASSERT_TRUE(NT_SUCCESS(m_port->PlugStatus())) << std::hex << m_port->PlugStatus();
    }
  }

  // Starts the node in a thread of its own (the start waits for the start-up queries).
  void StartInBackground() {
    auto node = m_port->Node();
    m_starter = std::thread([this, node] { m_startStatus = node->Start(); });
  }

  CRavLinPen* Pen() {
    auto node = m_port ? m_port->Node() : nullptr;
    if (!node || !node->Top()) return nullptr;
    return static_cast<CRavLinPen*>(::GetDevice(node->Top()));
  }
  std::string DeviceKey() { return m_port->Node()->DeviceKeyPath(); }

  // Every command packet the controller received so far (kept across calls).
  std::vector<Packet> Commands() {
    std::lock_guard<std::mutex> guard(m_commandLock);
    for (auto& p : m_controller->TakeCommands()) m_commands.push_back(std::move(p));
    return m_commands;
  }
  size_t CountCommands(const std::function<bool(const Packet&)>& match) {
    size_t n = 0;
    for (const auto& p : Commands()) n += match(p) ? 1 : 0;
    return n;
  }
  size_t CountCommand(const Packet& packet) {
    return CountCommands([&](const Packet& p) { return p == packet; });
  }
  bool WaitForCommand(const Packet& packet, size_t count = 1, int ms = 20000) {
    return WaitUntil([&] { return CountCommand(packet) >= count; }, ms);
  }
  // Whether `first` reached the controller before `second`.
  bool Before(const Packet& first, const Packet& second) {
    const auto all = Commands();
    size_t a = all.size(), b = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == first && a == all.size()) a = i;
      if (all[i] == second && b == all.size()) b = i;
    }
    return a < b && a < all.size();
  }

  // The device key's value as stored (empty when absent).
  std::vector<BYTE> DeviceValue(const std::string& name) {
    platform::registry::CRegistryValue value;
    if (Registry().GetValue(DeviceKey(), name, &value) != ERROR_SUCCESS) return {};
    return value.m_data;
  }
  std::optional<DWORD> DeviceDword(const std::string& name) { return Registry().GetDword(DeviceKey(), name); }

  // The points reach the driver only once it has the loopback answer and the block.
  bool WaitTouchReady() {
    return WaitUntil([&] {
      CRavLinPen* pen = Pen();
      return pen && pen->bGetLoopBackFlag.load() && pen->m_bEEPROMOk.load() && !pen->m_EEPROMThread.IsRunning();
    });
  }

  std::optional<platform::CVerifierCapture> m_capture;
  std::shared_ptr<sim::CUsbTouchController> m_controller;
  std::shared_ptr<platform::usb::CUsbPort> m_port;
  std::thread m_starter;
  std::atomic<NTSTATUS> m_startStatus{STATUS_PENDING};
  std::mutex m_commandLock;
  std::vector<Packet> m_commands;
};

}  // namespace ravlintest
