// The beep monitor's tone queue and sine synthesis.
#include <gtest/gtest.h>

#include <vector>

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
