// The utility's two readers when every read fails at once (a pulled USB cable, a port whose
// device went away): each failed read is followed by a pause, so over a stretch of machine time
// the reader tries about once per pause instead of spinning, and a stop still ends it at once.
// The reads are counted by the machine on the reader's own handle.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "platform/base/Clock.h"
#include "platform/serial/Serial.h"
#include "sim/controller/Eeprom.h"
#include "sim/serial/SerialTouchController.h"
#include "tests/utility/ReaderPause.h"
#include "tests/utility/UtilityMachine.h"
#include "utility/TouchDevice.h"

using namespace utiltest;
using platform::CClock;
using platform::win32::ReadsIssued;

namespace {

// The reader of `handle` fails every read: it pauses after each one, and with the machine clock
// slowed so that one pause lasts seconds of real time, `stop` ends it in its pause within a small
// part of the pause.
void ExpectReaderPausesAndStopsAtOnce(HANDLE handle, const std::function<void()>& stop) {
  ExpectReaderPauses(handle);
  platform::CClockSpeedScope slow(0.02);  // one pause: 5 s of real time
  // A read after the change starts a pause on the slow clock.
  ASSERT_TRUE(WaitForReadsAbove(handle, ReadsIssued(handle), 10000));
  const uint64_t s0 = CClock::NowUs();
  stop();
  const uint64_t stoppedUs = CClock::NowUs() - s0;
  EXPECT_LT(stoppedUs, READ_FAILURE_PAUSE_MS * 1000 / 5) << "the stop waited for the pause";
}

TEST(ReaderPause, TheUsbReaderAfterTheCableIsPulled) {
  auto controller = Controller("resistive");
  ASSERT_TRUE(controller);
  auto touch = TouchOf("resistive");
  ASSERT_EQ(touch->Open(), 1);
  ASSERT_NE(touch->m_hThread, nullptr);
  controller->Unplug();
  ExpectReaderPausesAndStopsAtOnce(touch->m_hDevice, [&] { touch->StopThread(); });
  EXPECT_EQ(touch->m_hThread, nullptr);
  touch->Close();
  std::string error;
  EXPECT_TRUE(controller->Plug(&error)) << error;
}

TEST(ReaderPause, TheRs232ReceiveThreadWhenThePortFailsEveryRead) {
  sim::CEmulatedMachine::Get();  // the machine owns the COM namespace
  const std::string name = "COM60";
  auto port = platform::serial::AddComPort(name);
  ASSERT_TRUE(port);
  platform::serial::InstallPortDevices();
  const auto identity = sim::CControllerIdentity::Resistive();
  platform::serial::CLineSettings line;
  line.m_baud = 9600;
  auto controller = std::make_shared<sim::CSerialTouchController>(identity, sim::FactoryEeprom(identity), line);
  controller->Plug(port);
  HANDLE handle = OpenRS232Device(name.c_str(), 9600, FALSE);
  ASSERT_NE(handle, nullptr);
  CTouchDevice* device = g_TouchDeviceList.FindByHandle(handle);
  ASSERT_TRUE(device);
  port->FailNextReads(std::numeric_limits<size_t>::max(), platform::serial::kStatusNotConnected);
  ASSERT_EQ(device->Start(), 1);
  ExpectReaderPausesAndStopsAtOnce(handle, [&] { device->StopReceiveThread(); });
  EXPECT_TRUE(device->m_bThreadEnded);
  port->FailNextReads(0, 0);
  CloseTouchDevice(handle);
  controller->Unplug();
}

}  // namespace
