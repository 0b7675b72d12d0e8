// The kernel utilities run on the kernel stand-in: the FIFO with its semaphore, the command
// hooks, the thread wrapper and the beep engine through the speaker model.
#include <wdm.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "driver/framework/DriverGlobals.h"
#include "driver/framework/Fifo.h"
#include "driver/framework/HookCmd.h"
#include "driver/framework/Thread.h"
#include "platform/base/Clock.h"
#include "platform/base/DebugOutput.h"
#include "platform/kernel/Kernel.h"

namespace {

// Every pool check and every forced failure in these tests names this tag. The low byte is stored
// first, so 0x46 'F' leads the four characters in memory.
constexpr ULONG kUtilitiesTag = 0x74557746;  // "FwUt"

// Each test gets a fresh object, so it starts with its own m_globals. Googletest runs TearDown
// after the test body's locals are destroyed but before the fixture's members are, so the pool
// count there covers what the locals and m_globals still hold.
class FrameworkUtilities : public ::testing::Test {
 protected:
  // Empties the captured debug output, so that a later Take() returns what this test produced and
  // no text from an earlier one.
  void SetUp() override { platform::CDebugOutput::Take(); }
  void TearDown() override {
    // A failure armed by a test must not reach the allocations of the next one, so it is withdrawn
    // first.
    platform::kernel::ClearPoolFailure();
    // Waits before counting, because a worker that is still running could hold pool memory and
    // make the count below depend on timing.
    EXPECT_TRUE(platform::kernel::WaitForKernelIdle(5000));
    EXPECT_EQ(platform::kernel::PoolUsage(kUtilitiesTag).Allocations, 0u);
  }
  CDriverGlobals m_globals{kUtilitiesTag, u"FwUtil"};
};

LONG SemaphoreCount(CFifo& fifo) { return KeReadStateSemaphore(fifo.Semaphore()); }

// Asks for one byte more than the capacity, so a FIFO that returned too much would show up as an
// extra byte in the comparison. It reads with unit size 1 and therefore suits byte FIFOs; another
// unit size is refused and would yield an empty vector.
std::vector<UCHAR> Drain(CFifo& fifo) {
  std::vector<UCHAR> bytes(fifo.Capacity() + 1);
  bytes.resize(fifo.Read(bytes.data(), 1, static_cast<ULONG>(bytes.size())));
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// CFifo

TEST_F(FrameworkUtilities, FifoWriteStoresAllUnitsOrNone) {
  struct CCase {
    const char* name;
    ULONG prefill;   // units already held (capacity 8)
    ULONG n;
    ULONG unitSize;
    ULONG written;
    // A refused write still releases once when the unit size is right, while a wrong unit size
    // releases nothing. A successful write gives n + 1 releases, or n when it fills the FIFO: 5
    // held plus 3 written is 8 of 8, giving 2 + 1 = 3.
    LONG releases;   // semaphore releases made by the write
  };
  const CCase cases[] = {
      {"fits: one release per unit plus one", 0, 3, 1, 3, 4},
      {"exact fill: n - 1 plus one", 5, 3, 1, 3, 3},
      {"not enough space", 6, 3, 1, 0, 1},
      {"full", 8, 1, 1, 0, 1},
      {"other unit size", 0, 3, 2, 0, 0},
      {"count + n wraps 32 bits", 2, 0xFFFFFFFFu, 1, 0, 1},
  };
  std::vector<UCHAR> source(64);
  // The source bytes start at 0xA0 and differ from one another and from the prefill value 0x11, so
  // the final comparison shows both where a byte came from and its position.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<UCHAR>(0xA0 + i);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFifo fifo(m_globals, 8, 1);
    std::vector<UCHAR> prefill(c.prefill, 0x11);
    // With c.prefill at 0 this is also a write of zero units from an empty vector, which must
    // return 0.
    ASSERT_EQ(fifo.Write(prefill.data(), 1, c.prefill), c.prefill);
    // Taken after the prefill, because that write releases the semaphore too and would otherwise
    // be counted with the one under test.
    const LONG before = SemaphoreCount(fifo);
    // In the wrapping case 2 + 0xFFFFFFFF gives 1 in 32 bits, which a plain "sum <= 8" check would
    // accept. The source holds 64 bytes, so the request has to be refused before anything is
    // copied.
    EXPECT_EQ(fifo.Write(source.data(), c.unitSize, c.n), c.written);
    EXPECT_EQ(SemaphoreCount(fifo) - before, c.releases);
    std::vector<UCHAR> expected(prefill);
    expected.insert(expected.end(), source.begin(), source.begin() + c.written);
    EXPECT_EQ(Drain(fifo), expected);
  }
}

TEST_F(FrameworkUtilities, FifoReadTakesWhatIsThereAndWrapsAround) {
  CFifo fifo(m_globals, 4, 2);
  const USHORT in[] = {0x0101, 0x0202, 0x0303};
  ASSERT_EQ(fifo.Write(in, 2, 3), 3u);
  USHORT out[64] = {};
  EXPECT_EQ(fifo.Read(out, 2, 64), 3u);  // a short read empties it
  EXPECT_EQ(fifo.Read(out, 2, 64), 0u);  // and the next returns at once
  EXPECT_EQ(fifo.Count(), 0u);

  // The indices wrap: 3 in, 2 out, 3 more in (across the end), 4 out in order.
  ASSERT_EQ(fifo.Write(in, 2, 3), 3u);
  EXPECT_EQ(fifo.Read(out, 2, 2), 2u);
  const USHORT more[] = {0x0404, 0x0505, 0x0606};
  // One unit (0x0303) is left and three are added, which is exactly the capacity of four, so the
  // write still fits.
  ASSERT_EQ(fifo.Write(more, 2, 3), 3u);
  EXPECT_EQ(fifo.Read(out, 1, 4), 0u);  // wrong unit size: refused, nothing taken
  ASSERT_EQ(fifo.Read(out, 2, 4), 4u);
  EXPECT_EQ(std::vector<USHORT>(out, out + 4), (std::vector<USHORT>{0x0303, 0x0404, 0x0505, 0x0606}));
}

TEST_F(FrameworkUtilities, FifoTracesOnlyWithItsBit) {
  CFifo fifo(m_globals, 2, 1);
  const UCHAR bytes[] = {1, 2};
  fifo.Write(bytes, 1, 2);
  // The first write filled both places, so this one meets a full FIFO. With the debug level
  // untouched even that must stay silent.
  fifo.Write(bytes, 1, 1);
  EXPECT_EQ(platform::CDebugOutput::Take(), "");
  m_globals.SetDebugLevel(0x10);
  // Makes room again, so the next two writes repeat the same sequence, filling and then full, now
  // with the trace bit set.
  Drain(fifo);
  fifo.Write(bytes, 1, 2);
  fifo.Write(bytes, 1, 1);
  fifo.Write(bytes, 2, 1);
  const std::string traces = platform::CDebugOutput::Take();
  // Looks for both texts anywhere in the collected output; which of the three writes produced
  // which text is not checked.
  EXPECT_NE(traces.find("CFifo::Write Fifo Full"), std::string::npos) << traces;
  EXPECT_NE(traces.find("Fifo full!!!"), std::string::npos) << traces;
}

TEST_F(FrameworkUtilities, FifoWithoutBufferRefusesEverything) {
  // Armed before the FIFO is built, because the constructor allocates the buffer and the next
  // allocation with this tag is the one that fails.
  platform::kernel::SetPoolFailure(kUtilitiesTag, 0, 1);
  CFifo fifo(m_globals, 16, 1);
  // A constructor has no return value, so this is how a caller learns that the buffer is missing.
  // The calls that follow must still return 0 instead of touching it.
  EXPECT_FALSE(fifo.HasBuffer());
  const UCHAR bytes[4] = {};
  UCHAR out[4];
  EXPECT_EQ(fifo.Write(bytes, 1, 4), 0u);
  EXPECT_EQ(fifo.Read(out, 1, 4), 0u);
  EXPECT_EQ(fifo.Count(), 0u);
}

TEST_F(FrameworkUtilities, FifoSemaphoreAtItsLimitStaysSaturated) {
  CFifo fifo(m_globals, 4, 1);
  // Brings the count up to the largest LONG. KeReleaseSemaphore raises an exception when a release
  // would pass the semaphore's limit, so the releases belonging to the next write have no room
  // left.
  KeReleaseSemaphore(fifo.Semaphore(), IO_NO_INCREMENT, 0x7FFFFFFF, FALSE);
  const UCHAR bytes[] = {7, 8};
  // Two units into an empty FIFO of four would normally add 2 + 1 releases. The data must be
  // stored even though the count cannot grow.
  EXPECT_EQ(fifo.Write(bytes, 1, 2), 2u);
  // Not re-initialised to 1 under its waiters.
  EXPECT_EQ(SemaphoreCount(fifo), 0x7FFFFFFF);
  EXPECT_EQ(Drain(fifo), (std::vector<UCHAR>{7, 8}));
}

TEST_F(FrameworkUtilities, FifoKeepsEachProducersUnitsWholeAndInOrder) {
  constexpr int kProducers = 4;
  constexpr ULONG kUnits = 400;
  // 1600 units pass through 32 places, so the producers have to cope with a full FIFO by trying
  // again.
  CFifo fifo(m_globals, 32, sizeof(ULONG));
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&fifo, p] {
      // The loop header has no increment: seq moves on after a successful write, so a refused pair
      // is sent again with the same numbers.
      for (ULONG seq = 0; seq < kUnits;) {
        // Pairs: both or none.
        const ULONG units[2] = {static_cast<ULONG>(p) << 16 | seq, static_cast<ULONG>(p) << 16 | (seq + 1)};
        // The high 16 bits carry the producer and the low 16 the sequence number: producer 2 at
        // seq 6 sends 0x00020006 and 0x00020007. Sequence numbers stay below 400 and cannot spill
        // into the producer part.
        if (fifo.Write(units, sizeof(ULONG), 2) == 2) {
          seq += 2;
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  std::vector<ULONG> next(kProducers, 0);
  ULONG received = 0;
  LARGE_INTEGER timeout;
  // A negative value is relative time in units of 100 ns, so -100000 means 10 ms from the call.
  timeout.QuadPart = -10 * 10000;  // 10 ms
  // Bounds the receiving loop, so lost units end in a failed count instead of an endless wait for
  // them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (received < kProducers * kUnits && std::chrono::steady_clock::now() < deadline) {
    // The result is ignored on purpose: writes release more often than they store units, so a
    // wake-up does not promise data. The read after it reports how much was there, and the timeout
    // leads to the same read.
    KeWaitForSingleObject(fifo.Semaphore(), Executive, KernelMode, FALSE, &timeout);
    ULONG units[8];
    const ULONG read = fifo.Read(units, sizeof(ULONG), 8);
    for (ULONG i = 0; i < read; ++i) {
      const ULONG producer = units[i] >> 16;
      ASSERT_LT(producer, static_cast<ULONG>(kProducers));
      // Order is checked per producer, since units of different producers may interleave freely. A
      // lost, repeated or swapped unit breaks the expected number.
      EXPECT_EQ(units[i] & 0xFFFF, next[producer]);
      next[producer] = (units[i] & 0xFFFF) + 1;
    }
    received += read;
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(received, kProducers * kUnits);
}

// ---------------------------------------------------------------------------------------------
// CHookCmd

struct CHookLog {
  std::vector<std::string> Calls;
};

// The template argument makes a separate function for each letter, so the log tells which
// registration ran. The context must be the CHookLog passed to RegisterCallback.
template <char Name>
VOID Hook(PVOID context, PUCHAR reply, ULONG length) {
  // An entry reads name, first reply byte in decimal, length: hook 'c' called with {'A', 1, 2}
  // logs "c:65:3".
  static_cast<CHookLog*>(context)->Calls.push_back(std::string(1, Name) + ":" + std::to_string(reply[0]) + ":" +
                                                  std::to_string(length));
}

TEST_F(FrameworkUtilities, HooksForOneByteAllRunNewestFirst) {
  CHookLog log;
  CHookCmd hooks(m_globals);
  hooks.RegisterCallback(&log, 'A', Hook<'a'>);
  hooks.RegisterCallback(&log, 'B', Hook<'b'>);
  hooks.RegisterCallback(&log, 'A', Hook<'c'>);
  UCHAR reply[] = {'A', 1, 2};
  EXPECT_TRUE(hooks.DispatchCommand(reply, 3));
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"c:65:3", "a:65:3"}));
  UCHAR other[] = {'Z'};
  EXPECT_FALSE(hooks.DispatchCommand(other, 1));
  // Dispatching does not use up a hook, so the three registrations are still there after both
  // calls.
  EXPECT_EQ(hooks.Hooked(), 3u);
}

TEST_F(FrameworkUtilities, UnregisteringKeepsTheRestLinked) {
  CHookLog log;
  CHookCmd hooks(m_globals);
  PHOOK_NODE a = hooks.RegisterCallback(&log, 'A', Hook<'a'>);
  PHOOK_NODE b = hooks.RegisterCallback(&log, 'A', Hook<'b'>);
  PHOOK_NODE c = hooks.RegisterCallback(&log, 'A', Hook<'c'>);
  PHOOK_NODE d = hooks.RegisterCallback(&log, 'A', Hook<'d'>);
  UCHAR reply[] = {'A'};
  // Clears the log, dispatches once and returns the first letter of each entry, so "dca" reads as
  // the order in which the hooks ran.
  auto dispatch = [&] {
    log.Calls.clear();
    hooks.DispatchCommand(reply, 1);
    std::string order;
    for (const auto& call : log.Calls) order += call[0];
    return order;
  };
  // The list is d c b a: middle, last, first, then a handle removed already, then the only one.
  hooks.UnRegisterCallback(b);
  EXPECT_EQ(dispatch(), "dca");
  hooks.UnRegisterCallback(a);
  EXPECT_EQ(dispatch(), "dc");
  hooks.UnRegisterCallback(d);
  EXPECT_EQ(dispatch(), "c");
  // b was unlinked above, so its handle matches no registered node; the count and the order must
  // stay as they were.
  hooks.UnRegisterCallback(b);
  EXPECT_EQ(hooks.Hooked(), 1u);
  EXPECT_EQ(dispatch(), "c");
  hooks.UnRegisterCallback(c);
  EXPECT_EQ(dispatch(), "");
  EXPECT_EQ(hooks.Hooked(), 0u);
  // Checked while the CHookCmd still exists, so the nodes must have been freed by unregistering
  // and not by the destructor.
  EXPECT_EQ(platform::kernel::PoolUsage(kUtilitiesTag).Allocations, 0u);
}

TEST_F(FrameworkUtilities, HookAllocationFailureAndFreeList) {
  CHookLog log;
  CHookCmd hooks(m_globals);
  hooks.RegisterCallback(&log, 'A', Hook<'a'>);
  // Armed after the first registration, so that one succeeds and the next one fails, and the list
  // can be checked for still holding its single node.
  platform::kernel::SetPoolFailure(kUtilitiesTag, 0, 1);
  EXPECT_EQ(hooks.RegisterCallback(&log, 'A', Hook<'b'>), nullptr);
  EXPECT_EQ(hooks.Hooked(), 1u);
  hooks.RegisterCallback(&log, 'B', Hook<'c'>);
  hooks.FreeList();
  EXPECT_EQ(hooks.Hooked(), 0u);
  EXPECT_EQ(platform::kernel::PoolUsage(kUtilitiesTag).Allocations, 0u);
  UCHAR reply[] = {'A'};
  // The object stays usable after FreeList: a dispatch finds an empty list and reports that nobody
  // handled the byte.
  EXPECT_FALSE(hooks.DispatchCommand(reply, 1));
}

// ---------------------------------------------------------------------------------------------
// CThread

struct CThreadContext {
  // The routine receives a single pointer, so the way back to its CThread has to travel inside the
  // context. It must be set before StartThread.
  CThread* Thread = nullptr;
  // Atomic because the worker increments it while the test thread may read it.
  std::atomic<int> Starts{0};
  bool LeaveAtOnce = false;
};

// Shows what a routine owes CThread: wait for the stop request, report with Exiting(), then end
// the system thread.
VOID TestThreadRoutine(PVOID context) {
  auto* c = static_cast<CThreadContext*>(context);
  ++c->Starts;
  if (!c->LeaveAtOnce) {
    // The flag decides and the event merely wakes, so a wake-up without a pending stop goes back
    // to waiting.
    while (!c->Thread->IsStopPending())
      KeWaitForSingleObject(c->Thread->StopEvent(), Executive, KernelMode, FALSE, nullptr);
  }
  // Has to come before PsTerminateSystemThread, which does not return once it ends the calling
  // thread.
  c->Thread->Exiting();
  PsTerminateSystemThread(STATUS_SUCCESS);
}

TEST_F(FrameworkUtilities, ThreadStartsOnceAndStops) {
  CThread thread(m_globals);
  CThreadContext context;
  context.Thread = &thread;
  thread.SetRoutine(TestThreadRoutine);
  thread.SetContext(&context);
  // Idle: stopping returns at once.
  EXPECT_EQ(thread.StopThread(), STATUS_SUCCESS);

  // A baseline, so the check after the two starts measures the change and not an absolute number
  // of threads.
  const size_t threads = platform::kernel::RunningSystemThreads();
  ASSERT_EQ(thread.StartThread(), STATUS_SUCCESS);
  // The second start is refused while the first thread runs, and the count below confirms that no
  // extra thread was created.
  EXPECT_EQ(thread.StartThread(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(platform::kernel::RunningSystemThreads(), threads + 1);
  EXPECT_EQ(thread.StopThread(), STATUS_SUCCESS);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(thread.IsStopPending());
  EXPECT_EQ(context.Starts, 1);
  // Started again after a stop.
  ASSERT_EQ(thread.StartThread(), STATUS_SUCCESS);
  EXPECT_EQ(thread.StopThread(), STATUS_SUCCESS);
  EXPECT_EQ(context.Starts, 2);
}

TEST_F(FrameworkUtilities, ThreadThatLeftIsHeldUntilStopped) {
  CThread thread(m_globals);
  CThreadContext context;
  context.Thread = &thread;
  context.LeaveAtOnce = true;
  thread.SetRoutine(TestThreadRoutine);
  thread.SetContext(&context);
  ASSERT_EQ(thread.StartThread(), STATUS_SUCCESS);
  // Polls for up to 2000 rounds of about 1 ms for the worker to report that it has left.
  for (int i = 0; i < 2000 && thread.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(thread.IsRunning());
  // The worker has gone, yet a new start is refused until StopThread has been called, so a caller
  // cannot rely on IsRunning() alone.
  EXPECT_EQ(thread.StartThread(), STATUS_UNSUCCESSFUL);
  thread.StopThread();
  EXPECT_EQ(thread.StartThread(), STATUS_SUCCESS);
  thread.StopThread();
  EXPECT_EQ(context.Starts, 2);

  // A thread that cannot be created leaves the object idle.
  thread.SetRoutine(nullptr);
  EXPECT_EQ(thread.StartThread(), STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(thread.IsRunning());
}

// ---------------------------------------------------------------------------------------------
// Beep engine

class FrameworkBeep : public FrameworkUtilities {
 protected:
  void SetUp() override {
    FrameworkUtilities::SetUp();
    platform::kernel::TakeSpeakerTones();
  }
  void TearDown() override {
    // Closed before the base TearDown, which waits for the kernel to become idle and then expects
    // no pool allocations.
    m_globals.m_Beep.CloseBeep();
    FrameworkUtilities::TearDown();
  }
  // As a member it lives as long as the fixture object, so the setting covers SetUp, the test body
  // and TearDown.
  platform::CClockSpeedScope m_speed{10};
};

TEST_F(FrameworkBeep, PlayBeepProgramsTheTimerAndClampsTheDivisor) {
  m_globals.m_Beep.InitialBeep();
  struct CCase {
    ULONG frequency, duration;
    ULONG divisor;  // 0: no tone
  };
  // The divisor is 1193180 / frequency, held within 1 to 0xFFFF. 1000 Hz gives 1193 = 0x04A9; 18
  // Hz gives 66287 and is cut to 0xFFFF; 2000000 Hz gives 0 and is raised to 1. A zero frequency
  // or duration makes no tone.
  const CCase cases[] = {
      {1000, 100, 0x04A9}, {0, 100, 0}, {1000, 0, 0}, {10, 20, 0xFFFF}, {2000000, 20, 1}, {18, 20, 0xFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frequency) + " Hz " + std::to_string(c.duration) + " ms");
    m_globals.m_Beep.PlayBeep(c.frequency, c.duration);
    // Read without any wait, so PlayBeep must have finished the tone by the time it returns.
    const auto tones = platform::kernel::TakeSpeakerTones();
    if (c.divisor == 0) {
      EXPECT_TRUE(tones.empty());
      continue;
    }
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_EQ(tones[0].Divisor, c.divisor);
    EXPECT_GE(tones[0].DurationMs, c.duration);
  }
  EXPECT_FALSE(platform::kernel::IsSpeakerOn());
}

TEST_F(FrameworkBeep, QueuedBeepsSoundInOrder) {
  m_globals.m_Beep.InitialBeep();
  m_globals.m_Beep.PostBeep(1000, 30);
  m_globals.m_Beep.PostBeep(2000, 30);
  m_globals.m_Beep.PostBeep(500, 30);
  ASSERT_TRUE(platform::kernel::WaitForSpeakerTones(3, 5000));
  const auto tones = platform::kernel::TakeSpeakerTones();
  ASSERT_EQ(tones.size(), 3u);
  // The divisors 1193, 596 and 2386 differ, so they identify the beeps and prove their order.
  EXPECT_EQ(tones[0].Divisor, 1193180u / 1000);
  EXPECT_EQ(tones[1].Divisor, 1193180u / 2000);
  EXPECT_EQ(tones[2].Divisor, 1193180u / 500);
  // The second tone may not begin before the first has ended, so queued beeps do not cut each
  // other short.
  EXPECT_GE(tones[1].StartMs, tones[0].StartMs + tones[0].DurationMs);
}

TEST_F(FrameworkBeep, QueueHoldsTwoHundredFiftySixBeeps) {
  m_globals.m_Beep.InitialBeep();
  m_globals.m_Beep.CloseBeep();  // nothing plays: the queue only fills
  // Posts frequencies 100 to 356, one beep more than the queue holds.
  for (ULONG i = 0; i < 257; ++i) m_globals.m_Beep.PostBeep(100 + i, 10);
  BEEP_ENTRY entry;
  for (ULONG i = 0; i < 256; ++i) {
    ASSERT_TRUE(m_globals.m_Beep.GetBeep(&entry));
    // The first 256 come back as 100 to 355, so it is the newest beep that is dropped when the
    // queue is full, and no older entry is overwritten.
    EXPECT_EQ(entry.ulFrequency, 100 + i);
  }
  EXPECT_FALSE(m_globals.m_Beep.GetBeep(&entry));
}

TEST_F(FrameworkBeep, ALongBeepDoesNotHoldUpClosing) {
  m_globals.m_Beep.InitialBeep();
  // 600000 ms is ten minutes, so the tone cannot simply run out while the test is closing the
  // engine.
  m_globals.m_Beep.PostBeep(1000, 600000);
  // Waits until the tone sounds; closing earlier would test an idle worker instead of one in the
  // middle of a beep.
  for (int i = 0; i < 5000 && !platform::kernel::IsSpeakerOn(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(platform::kernel::IsSpeakerOn());
  const auto start = std::chrono::steady_clock::now();
  m_globals.m_Beep.CloseBeep();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(platform::kernel::IsSpeakerOn());
  EXPECT_EQ(platform::kernel::RunningSystemThreads(), 0u);
}

}  // namespace
