// How a test sees that a reader thread of the utility does not spin on reads that fail at once
// (a pulled cable, a port whose device went away): the machine counts the reads issued on the
// reader's handle over a stretch of machine time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "platform/base/Clock.h"
#include "platform/win32/File.h"
#include "tests/utility/PageRun.h"
#include "touchcore/transfer/HidTransfer.h"

namespace utiltest {

// Waits (pumping, bounded in real time) until more than `count` reads were issued on `handle`.
inline bool WaitForReadsAbove(HANDLE handle, uint64_t count, int maxMs) {
  return PumpUntil([&] { return platform::win32::ReadsIssued(handle) > count; }, maxMs);
}

// Every read on `handle` fails at once. Over two seconds of machine time its reader reads at
// most once per pause (one more for a read under way at each end of the stretch), and it keeps
// reading. This thread's messages are pumped meanwhile.
inline void ExpectReaderPauses(HANDLE handle) {
  using platform::CClock;
  using platform::win32::ReadsIssued;
  ASSERT_TRUE(WaitForReadsAbove(handle, ReadsIssued(handle) + 1, 10000)) << "the reader is not reading";
  const uint64_t t0 = CClock::NowMs();
  const uint64_t r0 = ReadsIssued(handle);
  PumpUntil([&] { return CClock::NowMs() >= t0 + 2000; }, 60000);
  const uint64_t r1 = ReadsIssued(handle);
  const uint64_t t1 = CClock::NowMs();
  EXPECT_GE(r1 - r0, 1u) << "a reader that failed keeps trying";
  EXPECT_LE(r1 - r0, (t1 - t0) / READ_FAILURE_PAUSE_MS + 2) << "reads over " << t1 - t0 << " ms of machine time";
}

}  // namespace utiltest
