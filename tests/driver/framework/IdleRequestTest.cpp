// The idle request: sent to a bus that holds it, taken back by a cancel, completed by the bus,
// and completion racing a cancel without the request being used after it was freed.
#include <wdm.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/framework/DriverGlobals.h"
#include "driver/framework/IdleRequest.h"
#include "platform/base/Fatal.h"
#include "platform/kernel/Kernel.h"

namespace {

constexpr ULONG kIdleTag = 0x6C644946;  // "FIdl"
const ULONG kIdleCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x10, METHOD_NEITHER, FILE_ANY_ACCESS);

// The bus holds idle requests, cancellably, until it completes them itself.
struct CIdleBus {
  std::mutex Lock;
  PIRP Held = nullptr;
};
CIdleBus* g_bus = nullptr;

VOID CancelHeld(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  {
    std::lock_guard<std::mutex> guard(g_bus->Lock);
    if (g_bus->Held == irp) g_bus->Held = nullptr;
  }
  irp->IoStatus.Status = STATUS_CANCELLED;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS HoldIdleRequest(PDEVICE_OBJECT, PIRP irp) {
  std::lock_guard<std::mutex> guard(g_bus->Lock);
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelHeld);
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_PENDING;
  }
  g_bus->Held = irp;
  return STATUS_PENDING;
}

// The bus finishes the held request (the device went idle): false when there is none. It
// completes under the cancel spin lock, so a cancel that has the request in hand waits for the
// completion and then finds the request still allocated.
bool CompleteHeld(NTSTATUS status) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  PIRP irp;
  {
    std::lock_guard<std::mutex> guard(g_bus->Lock);
    irp = g_bus->Held;
    if (irp && IoSetCancelRoutine(irp, nullptr)) g_bus->Held = nullptr;
    else irp = nullptr;
  }
  if (irp) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
  IoReleaseCancelSpinLock(irql);
  return irp != nullptr;
}

struct CDone {
  std::mutex Lock;
  std::vector<NTSTATUS> Statuses;
};

VOID OnIdleDone(PVOID context, NTSTATUS status) {
  auto* done = static_cast<CDone*>(context);
  std::lock_guard<std::mutex> guard(done->Lock);
  done->Statuses.push_back(status);
}

class FrameworkIdleRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_bus = &m_bus;
    platform::kernel::CTestBusPdoConfig config;
    config.IoHandler = HoldIdleRequest;
    m_pdo = std::make_unique<platform::kernel::CTestBusPdo>(config);
  }
  void TearDown() override {
    m_pdo.reset();
    g_bus = nullptr;
    EXPECT_TRUE(m_capture.Stops().empty()) << m_capture.Stops().front();
  }
  platform::CVerifierCapture m_capture;
  CIdleBus m_bus;
  std::unique_ptr<platform::kernel::CTestBusPdo> m_pdo;
  CDriverGlobals m_globals{kIdleTag, u"FwIdle"};
  CDone m_done;
};

TEST_F(FrameworkIdleRequest, CancelTakesItBackAndTheBusCanComplete) {
  CIdleRequest idle(m_globals);
  EXPECT_EQ(idle.Send(m_pdo->Device(), kIdleCode, nullptr, OnIdleDone, &m_done), STATUS_PENDING);
  EXPECT_TRUE(idle.IsPending());
  EXPECT_EQ(idle.Send(m_pdo->Device(), kIdleCode, nullptr, OnIdleDone, &m_done), STATUS_DEVICE_BUSY);
  idle.Cancel();
  idle.WaitForCompletion();
  EXPECT_FALSE(idle.IsPending());
  idle.Cancel();  // nothing outstanding: nothing happens

  EXPECT_EQ(idle.Send(m_pdo->Device(), kIdleCode, nullptr, OnIdleDone, &m_done), STATUS_PENDING);
  EXPECT_TRUE(CompleteHeld(STATUS_SUCCESS));
  idle.WaitForCompletion();
  EXPECT_EQ(m_done.Statuses, (std::vector<NTSTATUS>{STATUS_CANCELLED, STATUS_SUCCESS}));
}

TEST_F(FrameworkIdleRequest, CompletionRacingACancelFreesTheRequestOnce) {
  CIdleRequest idle(m_globals);
  for (int round = 0; round < 300; ++round) {
    ASSERT_EQ(idle.Send(m_pdo->Device(), kIdleCode, nullptr, OnIdleDone, &m_done), STATUS_PENDING);
    std::atomic<bool> go{false};
    std::thread bus([&] {
      while (!go) std::this_thread::yield();
      CompleteHeld(STATUS_SUCCESS);
    });
    go = true;
    idle.Cancel();
    bus.join();
    idle.WaitForCompletion();
    ASSERT_FALSE(idle.IsPending());
  }
  EXPECT_EQ(m_done.Statuses.size(), 300u);
}

}  // namespace
