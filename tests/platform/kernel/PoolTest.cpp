// Pool: accounting by tag, the failure knob and the verifier's checks on frees.
#include <wdm.h>
#include <gtest/gtest.h>

#include "platform/base/Fatal.h"
#include "platform/kernel/Kernel.h"

namespace {

// Checks the pool's books from outside: a test allocates under one of these two tags, then reads
// the count and the bytes held back with PoolUsage. The figures belong to the process rather than
// to a test, so blocks are given back before a test ends. The same allocations also show which
// calls the failure knob hits and how a bad free is reported.
constexpr ULONG kTagA = 0x41747354;  // "TstA"
constexpr ULONG kTagB = 0x42747354;  // "TstB"

TEST(KernelPool, CountsAllocationsAndBytesPerTag) {
  PVOID a1 = ExAllocatePoolWithTag(NonPagedPoolNx, 100, kTagA);
  PVOID a2 = ExAllocatePoolWithTag(PagedPool, 28, kTagA);
  PVOID b = ExAllocatePoolWithTag(NonPagedPool, 7, kTagB);
  ASSERT_TRUE(a1 && a2 && b);
  EXPECT_EQ(platform::kernel::PoolUsage(kTagA).Allocations, 2u);
  // The bytes are those asked for, 100 + 28 = 128, summed over two pool types and not rounded up.
  EXPECT_EQ(platform::kernel::PoolUsage(kTagA).Bytes, 128u);
  EXPECT_EQ(platform::kernel::PoolUsage(kTagB).Bytes, 7u);
  ExFreePoolWithTag(a1, kTagA);
  ExFreePool(a2);
  ExFreePoolWithTag(b, kTagB);
  EXPECT_EQ(platform::kernel::PoolUsage(kTagA).Allocations, 0u);
  EXPECT_EQ(platform::kernel::PoolUsage(kTagA).Bytes, 0u);
}

TEST(KernelPool, FailureKnobFailsTheChosenAllocations) {
  struct CCase {
    ULONG knobTag;
    // The first skip matching allocations succeed, the next count fail and later ones succeed
    // again: 1, 2 gives yes, no, no, yes.
    size_t skip, count;
    std::vector<bool> expected;  // per allocation under kTagA: succeeded?
  };
  const CCase cases[] = {
      {kTagA, 0, 1, {false, true, true}},
      {kTagA, 1, 2, {true, false, false, true}},
      {0, 2, 1, {true, true, false, true}},
      {kTagB, 0, 5, {true, true}},  // another tag's knob leaves kTagA alone
  };
  for (const auto& c : cases) {
    platform::kernel::SetPoolFailure(c.knobTag, c.skip, c.count);
    for (size_t i = 0; i < c.expected.size(); ++i) {
      PVOID p = ExAllocatePoolWithTag(NonPagedPoolNx, 16, kTagA);
      EXPECT_EQ(p != nullptr, c.expected[i]) << "knob tag " << c.knobTag << " allocation " << i;
      if (p) ExFreePoolWithTag(p, kTagA);
    }
    platform::kernel::ClearPoolFailure();
  }
  // IRPs and work items fail under the same knob.
  platform::kernel::SetPoolFailure(0x20707249, 0, 1);  // "Irp "
  EXPECT_EQ(IoAllocateIrp(1, FALSE), nullptr);
  PIRP irp = IoAllocateIrp(1, FALSE);
  EXPECT_NE(irp, nullptr);
  IoFreeIrp(irp);
}

TEST(KernelPool, BadFreesStopTheVerifier) {
  // While this is in scope a stop is recorded and the call returns, so both bad frees can run
  // here.
  platform::CVerifierCapture capture;
  PVOID p = ExAllocatePoolWithTag(NonPagedPoolNx, 8, kTagA);
  ExFreePoolWithTag(p, kTagB);  // wrong tag: refused, memory kept
  EXPECT_EQ(platform::kernel::PoolUsage(kTagA).Allocations, 1u);
  ExFreePoolWithTag(p, kTagA);
  ExFreePoolWithTag(p, kTagA);  // twice
  const auto stops = capture.Stops();
  ASSERT_EQ(stops.size(), 2u);
  // The message names the tag given to the free.
  EXPECT_NE(stops[0].find("'TstB'"), std::string::npos);
  EXPECT_NE(stops[1].find("freed twice"), std::string::npos);
}

}  // namespace
