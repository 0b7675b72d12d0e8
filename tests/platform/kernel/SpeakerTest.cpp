// The speaker model behind the timer and gate ports.
#include <wdm.h>
#include <gtest/gtest.h>

#include "platform/base/Clock.h"
#include "platform/kernel/Kernel.h"

namespace {

// Plays tones purely through port writes and compares them with what the speaker model recorded.
// PlayTone loads a divisor, opens the gate, waits and closes it again, and the model turns that
// span into a tone with a start and a duration. Recorded tones pile up until TakeSpeakerTones
// collects them, so a test empties the list before it begins.
PUCHAR Port(uintptr_t port) { return reinterpret_cast<PUCHAR>(port); }

// Sounds the speaker the way a driver programs the timer's channel 2.
void PlayTone(ULONG frequency, ULONG durationMs) {
  // 1193180 / 1000 = 1193 = 0x04A9, sent as 0xA9 and then 0x04; for 2000 Hz the division truncates
  // to 596.
  const ULONG divisor = 1193180 / frequency;
  WRITE_PORT_UCHAR(Port(0x43), 0xB6);
  WRITE_PORT_UCHAR(Port(0x42), static_cast<UCHAR>(divisor & 0xFF));
  WRITE_PORT_UCHAR(Port(0x42), static_cast<UCHAR>((divisor >> 8) & 0xFF));
  // Read first, so that only the low two bits change.
  WRITE_PORT_UCHAR(Port(0x61), READ_PORT_UCHAR(Port(0x61)) | 0x03);
  LARGE_INTEGER delay;
  // Negative means relative, in units of 100 ns: 100 ms becomes -1000000.
  delay.QuadPart = -static_cast<LONGLONG>(durationMs) * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &delay);
  WRITE_PORT_UCHAR(Port(0x61), READ_PORT_UCHAR(Port(0x61)) & 0xFC);
}

TEST(KernelSpeaker, RecordsEachToneWithItsDivisorAndDuration) {
  platform::CClockSpeedScope speed(10);
  platform::kernel::TakeSpeakerTones();
  PlayTone(1000, 100);
  PlayTone(2000, 40);
  ASSERT_TRUE(platform::kernel::WaitForSpeakerTones(2, 1000));
  const auto tones = platform::kernel::TakeSpeakerTones();
  ASSERT_EQ(tones.size(), 2u);
  EXPECT_EQ(tones[0].Divisor, 0x04A9u);
  EXPECT_EQ(tones[0].FrequencyHz, 1000u);
  EXPECT_GE(tones[0].DurationMs, 100u);
  EXPECT_LT(tones[0].DurationMs, 400u);
  EXPECT_EQ(tones[1].Divisor, 596u);
  EXPECT_GE(tones[1].DurationMs, 40u);
  EXPECT_GE(tones[1].StartMs, tones[0].StartMs + tones[0].DurationMs);
  EXPECT_FALSE(platform::kernel::IsSpeakerOn());
}

TEST(KernelSpeaker, GateAloneOrOneBitMakesNoTone) {
  platform::kernel::TakeSpeakerTones();
  WRITE_PORT_UCHAR(Port(0x61), 0x01);  // timer gate without the speaker data bit
  WRITE_PORT_UCHAR(Port(0x61), 0x00);
  EXPECT_TRUE(platform::kernel::TakeSpeakerTones().empty());
  EXPECT_EQ(READ_PORT_UCHAR(Port(0x60)), 0xFF);  // other ports read as floating
}

}  // namespace
