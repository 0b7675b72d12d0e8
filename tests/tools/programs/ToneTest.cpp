// The beep monitor's tone queue, sine synthesis and tone player.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/base/AtomicFile.h"
#include "platform/base/Clock.h"
#include "platform/winmm/WaveOut.h"
#include "tools/beeper/TonePlayer.h"
#include "tools/beeper/ToneQueue.h"

TEST(ToneQueue, HoldsSixtyThreeTonesInOrderAndDropsTheSixtyFourth) {
  ToneQueue queue;
  ASSERT_NE(queue.Semaphore(), nullptr);
  for (DWORD i = 0; i < 63; ++i) EXPECT_EQ(queue.Push(100 + i, 1000 + i), 1) << i;
  EXPECT_EQ(queue.Push(999, 999), 0);  // full: 64 slots hold 63 tones
  // The semaphore counts exactly the queued tones.
  for (int i = 0; i < 63; ++i) EXPECT_EQ(::WaitForSingleObject(queue.Semaphore(), 0), WAIT_OBJECT_0) << i;
  EXPECT_EQ(::WaitForSingleObject(queue.Semaphore(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  DWORD duration = 0, frequency = 0;
  for (DWORD i = 0; i < 63; ++i) {
    ASSERT_EQ(queue.Pop(&duration, &frequency), 1);
    EXPECT_EQ(duration, 100 + i);
    EXPECT_EQ(frequency, 1000 + i);
  }
  EXPECT_EQ(queue.Pop(&duration, &frequency), 0);
}

TEST(ToneQueue, WrapsAroundTheRing) {
  ToneQueue queue;
  DWORD duration = 0, frequency = 0;
  // Many more tones than slots pass through, two at a time: the indices wrap from 63 to 0.
  for (DWORD i = 0; i < 200; ++i) {
    ASSERT_EQ(queue.Push(i, 2 * i), 1);
    ASSERT_EQ(queue.Push(i + 1000, 0), 1);
    ASSERT_EQ(queue.Pop(&duration, &frequency), 1);
    EXPECT_EQ(duration, i);
    EXPECT_EQ(frequency, 2 * i);
    ASSERT_EQ(queue.Pop(&duration, &frequency), 1);
    EXPECT_EQ(duration, i + 1000);
  }
  EXPECT_EQ(queue.Pop(&duration, &frequency), 0);
}

TEST(SynthesizeSine, GivesTheTonesSamples) {
  std::vector<BYTE> samples(1000, 0xEE);
  SynthesizeSine(samples.data(), 1000, 8000, 1000);  // 125 ms of 1000 Hz
  const BYTE first[] = {252, 215, 126, 38, 2};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(samples[i], first[i]) << i;
  for (BYTE s : samples) {
    EXPECT_GE(s, 2);
    EXPECT_LE(s, 252);
  }
  // Only the count is written.
  std::vector<BYTE> buffer(10, 0xEE);
  SynthesizeSine(buffer.data(), 4, 8000, 440);
  EXPECT_EQ(buffer[4], 0xEE);
  EXPECT_EQ(buffer[0], 252);
}

// The tone player on the machine's sound device.
class TonePlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::winmm::ResetKnobs();
    platform::winmm::ClearPlayedBuffers();
  }
  void TearDown() override {
    platform::winmm::ResetKnobs();
    platform::winmm::SetRecordLimits(0, 0, 0);
  }
  platform::CClockSpeedScope m_speed{50};
};

TEST_F(TonePlayerTest, PlaysUpToOneSecondAndNothingLonger) {
  TonePlayer player;
  player.PlayTone(1000, 440);
  player.PlayTone(1001, 440);
  player.PlayTone(125, 1000);
  const auto played = platform::winmm::PlayedBuffers();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].m_data.size(), 8000u);  // 1000 ms: 8000 samples
  EXPECT_EQ(played[1].m_data.size(), 1000u);  // the 125 ms tone: the 1001 ms one played nothing
  EXPECT_EQ(platform::winmm::OpenDeviceCount(), 0u);
}

TEST_F(TonePlayerTest, ADeviceThatWouldNotCloseIsClosedBeforeTheNextOpens) {
  TonePlayer player;
  platform::winmm::FailNextCloses(1);
  player.PlayTone(50, 1000);
  EXPECT_EQ(platform::winmm::OpenDeviceCount(), 1u);  // kept, not forgotten
  player.PlayTone(50, 1000);
  EXPECT_EQ(platform::winmm::OpenDeviceCount(), 0u);  // closed first: no second device, none left
  EXPECT_EQ(platform::winmm::PlayedBuffers().size(), 2u);
  // While it cannot be closed at all, no tone opens another device.
  platform::winmm::FailNextCloses(1000);
  player.PlayTone(50, 1000);
  player.PlayTone(50, 1000);
  player.PlayTone(50, 1000);
  EXPECT_EQ(platform::winmm::OpenDeviceCount(), 1u);
  EXPECT_EQ(platform::winmm::PlayedBuffers().size(), 3u);
  platform::winmm::ResetKnobs();
  player.PlayTone(50, 1000);
  EXPECT_EQ(platform::winmm::OpenDeviceCount(), 0u);
  EXPECT_EQ(platform::winmm::PlayedBuffers().size(), 4u);
}

TEST_F(TonePlayerTest, ALongRunOfTonesKeepsTheWavAndTheRecordBounded) {
  // Limits scaled down with the run: 16 buffers recorded, 64 KiB of sound in the file.
  platform::winmm::SetRecordLimits(16, 0, 64 * 1024);
  TonePlayer player;
  for (int i = 0; i < 400; ++i) player.PlayTone(44, 737);
  const auto played = platform::winmm::PlayedBuffers();
  EXPECT_EQ(played.size(), 16u);
  const auto file = platform::ReadWholeFile(platform::winmm::WaveFilePath());
  ASSERT_TRUE(file);
  ASSERT_GE(file->size(), 44u);
  EXPECT_LE(file->size(), 44u + 64 * 1024);
  uint32_t riff = 0, data = 0;
  std::memcpy(&riff, file->data() + 4, 4);
  std::memcpy(&data, file->data() + 40, 4);
  EXPECT_EQ(riff, file->size() - 8);
  EXPECT_EQ(data, file->size() - 44);
  EXPECT_EQ(platform::winmm::OpenDeviceCount(), 0u);
}
