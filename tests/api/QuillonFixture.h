// The machine the library's tests run on, and a fixture that loads Quillon.dll on the test's
// thread (its hidden windows live there) and reaches the exports by ordinal.
#pragma once

#include <gtest/gtest.h>
#include <hidsdi.h>
#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/HidApiApp.h"
#include "api/Quillon.h"
#include "platform/base/StateFolder.h"
#include "sim/machine/Machine.h"

namespace apitest {

// Two USB controllers (shown by the driver as 0x3F7A/0xC000 in hybrid mode), a HID device whose
// vendor collection (32-byte reports) two rows of the controller table match (0xC001), the two
// virtual panels and a mouse. The PCAP controller reports up to 12 contacts.
inline const char* kMachine = R"(
[controller resistive]
bus = usb
kind = resistive
vid = 0x3F7A
pid = 0x0001
product = Resistive Panel
model = TR4000U
type = Resistive
version = 4.12

[controller pcap]
bus = usb
kind = pcap
vid = 0x3F7A
pid = 0xC001
product = PCAP Panel
model = TP7100U
type = PCAP
version = 2.05
max_contacts = 12

[hid twice]
vid = 0x3F7A
pid = 0xC001
product = Matched Twice
descriptor = 06 00 FF 09 01 A1 01 85 03 09 01 15 00 26 FF 00 75 08 95 1F 81 02 09 01 95 1F 91 02 C0

[hid panel21]
vid = 0x3F7A
pid = 0x0021
product = Panel 0021
descriptor = 06 00 FF 09 01 A1 01 85 03 09 01 15 00 26 FF 00 75 08 95 3F 81 02 09 01 95 3F 91 02 C0

[hid panel72fd]
vid = 0x3F7A
pid = 0x72FD
product = Virtual Panel
descriptor = 06 00 FF 09 01 A1 01 85 03 09 01 15 00 26 FF 00 75 08 95 3F 81 02 09 01 95 3F 91 02 C0

[hid mouse]
vid = 0x2C4D
pid = 0x0107
product = Mouse
device = mouse
)";

class CQuillonMachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto ini = platform::StateFolder() / "quillon-machine.ini";
    std::ofstream(ini) << kMachine;
    ::setenv("TOUCHSIM_MACHINE", ini.c_str(), 1);
    sim::CEmulatedMachine::Get();
  }
};

// Every test executable that includes this header runs on this machine (registered once).
inline auto* const g_quillonMachineEnvironmentRegistration = ::testing::AddGlobalTestEnvironment(new CQuillonMachineEnvironment);

inline std::shared_ptr<sim::CEmulatedController> Controller(const std::string& name) {
  return sim::CEmulatedMachine::Get().FindController(name);
}

inline TOUCH_DEVICE_DESC DescOf(const std::string& name) {
  TOUCH_DEVICE_DESC desc{};
  std::snprintf(desc.szDevicePath, sizeof desc.szDevicePath, "%s", Controller(name)->VendorCollectionPath().c_str());
  desc.nInputLength = 64;
  desc.nOutputLength = 64;
  return desc;
}

inline HTOUCHDEV AsHandle(DWORD value) { return reinterpret_cast<HTOUCHDEV>(static_cast<ULONG_PTR>(value)); }

class Quillon : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module = ::LoadLibraryA("Quillon.dll");
    ASSERT_NE(m_module, nullptr);
  }
  void TearDown() override {
    for (const char* name : {"resistive", "pcap"})
      if (auto c = Controller(name)) {
        c->WithModel([](sim::CControllerModel& model) {
          model.ClearFaults();
          return 0;
        });
        c->TakeWrites();
      }
    if (m_module) ::FreeLibrary(m_module);
  }


 public:
  template <typename F>
  F Export(WORD ordinal) {
    return reinterpret_cast<F>(::GetProcAddress(m_module, MAKEINTRESOURCEA(ordinal)));
  }


 protected:
  HTOUCHDEV Open(const std::string& name) {
    auto open = Export<decltype(&quillon::TirokaTouchOpenDevice)>(3);
    const HTOUCHDEV h = AsHandle(open(DescOf(name)));
    EXPECT_NE(h, nullptr) << name;
    Controller(name)->TakeWrites();
    return h;
  }
  void Close(HTOUCHDEV h) { Export<decltype(&quillon::TirokaTouchCloseDevice)>(4)(h); }

  // Pumps this thread's messages until `done` holds or `ms` real milliseconds passed.
  bool PumpUntil(const std::function<bool()>& done, DWORD ms = 5000) {
    for (DWORD waited = 0; waited < ms; waited += 5) {
      MSG msg;
      while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
      if (done()) return true;
      ::usleep(5000);
    }
    return done();
  }

  void Fault(const std::string& name, int command, bool drop) {
    Controller(name)->WithModel([&](sim::CControllerModel& model) {
      sim::CReplyFault fault;
      fault.m_bDrop = drop;
      model.SetFault(fault, command);
      return 0;
    });
  }

  HMODULE m_module = nullptr;
};

#define QUILLON(ordinal, name) Export<decltype(&quillon::name)>(ordinal)

}  // namespace apitest
