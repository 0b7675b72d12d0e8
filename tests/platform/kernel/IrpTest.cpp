// IRPs through a two-device stack: completion up the stack, STATUS_MORE_PROCESSING_REQUIRED,
// pending requests, cancellation, built requests and the verifier's IRP checks.
#include <wdm.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Fatal.h"
#include "platform/kernel/Kernel.h"

namespace {

// Sends IRPs through two stacked devices whose behaviour each test replaces. The dispatch routines
// of both built-in drivers call whatever g_upper and g_lower currently hold, and the fixture
// resets these to pass-down and immediate success. Completion routines append to g_trace, which
// shows the order of the walk back up and the pending flag at each step. Requests from NewIrp stay
// owned by the test and are freed by it, while requests from IoBuildDeviceIoControlRequest are
// finished by the I/O manager through an event and a status block. The misuse tests break these
// rules on purpose and read the verifier's stops.
std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)> g_upper;
std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)> g_lower;
std::vector<std::string> g_trace;

// The dispatch table holds plain function pointers, which cannot carry a capturing lambda, so this
// fixed routine looks up the current std::function on each call.
NTSTATUS UpperDispatch(PDEVICE_OBJECT device, PIRP irp) { return g_upper(device, irp); }
NTSTATUS LowerDispatch(PDEVICE_OBJECT device, PIRP irp) { return g_lower(device, irp); }

NTSTATUS InitUpper(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  for (auto& dispatch : driver->MajorFunction) dispatch = UpperDispatch;
  return STATUS_SUCCESS;
}
NTSTATUS InitLower(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  for (auto& dispatch : driver->MajorFunction) dispatch = LowerDispatch;
  return STATUS_SUCCESS;
}

// Returns the status argument instead of reading it back from the IRP, which may already be freed
// when IoCompleteRequest returns.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// An upper device attached to a lower one; the upper passes requests down by default.
class KernelIrp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The drivers are created once and shared by all tests of the fixture; only the devices are
    // new for each test. This works because the dispatch routines read g_upper and g_lower at call
    // time.
    static PDRIVER_OBJECT upperDriver = platform::kernel::CreateBuiltInDriver("IrpTestUpper", InitUpper);
    static PDRIVER_OBJECT lowerDriver = platform::kernel::CreateBuiltInDriver("IrpTestLower", InitLower);
    ASSERT_EQ(IoCreateDevice(lowerDriver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &m_lower), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(upperDriver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &m_upper), STATUS_SUCCESS);
    // Attaching returns the device that was on top before, here m_lower itself, and makes the
    // upper stack size 1 + 1 = 2.
    ASSERT_EQ(IoAttachDeviceToDeviceStack(m_upper, m_lower), m_lower);
    EXPECT_EQ(m_upper->StackSize, 2);
    g_trace.clear();
    g_upper = [this](PDEVICE_OBJECT, PIRP irp) {
      // Skipping lets the lower device reuse the upper's stack location, so the upper has no
      // completion routine in this default path.
      IoSkipCurrentIrpStackLocation(irp);
      return IoCallDriver(m_lower, irp);
    };
    g_lower = [](PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS); };
  }

  void TearDown() override {
    // Takes the lower device as its argument and must come before either device is deleted, while
    // the attachment still links them.
    IoDetachDevice(m_lower);
    IoDeleteDevice(m_upper);
    IoDeleteDevice(m_lower);
    // The default g_upper captures the fixture, so it must not outlive it.
    g_upper = nullptr;
    g_lower = nullptr;
  }

  // A driver-allocated IRP for the top of the stack, with the originator's completion routine.
  PIRP NewIrp(PIO_COMPLETION_ROUTINE routine, PVOID context) {
    // One location for each device in the stack, two in all, and none for the originator.
    PIRP irp = IoAllocateIrp(m_upper->StackSize, FALSE);
    // A fresh IRP has no current location yet; the first IoCallDriver makes this next one current
    // for the upper device.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
    return irp;
  }

  PDEVICE_OBJECT m_upper = nullptr;
  PDEVICE_OBJECT m_lower = nullptr;
};

// The originator has no stack location of its own, so its routine gets a null device. Returning
// STATUS_MORE_PROCESSING_REQUIRED ends the walk and leaves the IRP to the test, which can then
// read its status and free it.
NTSTATUS OriginatorDone(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  g_trace.push_back(std::string("originator device=") + (device ? "set" : "null") +
                    " pending=" + (irp->PendingReturned ? "1" : "0"));
  if (context) KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the pending mark on to the upper's own stack location, without which the level above
// would not learn that the request was pended. STATUS_SUCCESS lets the walk continue to the
// originator.
NTSTATUS UpperDone(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  g_trace.push_back(std::string("upper device=") + (device == context ? "upper" : "other") +
                    " pending=" + (irp->PendingReturned ? "1" : "0"));
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  return STATUS_SUCCESS;
}

TEST_F(KernelIrp, CompletionRoutinesRunUpTheStackEachWithItsDevice) {
  g_upper = [this](PDEVICE_OBJECT, PIRP irp) {
    // Copied, not skipped: the completion routine is stored in the next location, and with a skip
    // that would be the one holding the originator's routine.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, UpperDone, m_upper, TRUE, TRUE, TRUE);
    return IoCallDriver(m_lower, irp);
  };
  g_lower = [](PDEVICE_OBJECT device, PIRP irp) {
    EXPECT_EQ(IoGetCurrentIrpStackLocation(irp)->DeviceObject, device);
    EXPECT_EQ(IoGetCurrentIrpStackLocation(irp)->MajorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    return Complete(irp, STATUS_SUCCESS, 5);
  };
  PIRP irp = NewIrp(OriginatorDone, nullptr);
  EXPECT_EQ(IoCallDriver(m_upper, irp), STATUS_SUCCESS);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"upper device=upper pending=0", "originator device=null pending=0"}));
  EXPECT_EQ(irp->IoStatus.Information, 5u);
  IoFreeIrp(irp);
}

// Halts the walk so that the waiting upper driver owns the IRP again. It does not mark the IRP
// pending, because the upper driver returns a final status of its own.
NTSTATUS SignalAndStop(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  g_trace.push_back(std::string("forward pending=") + (irp->PendingReturned ? "1" : "0"));
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

TEST_F(KernelIrp, MoreProcessingRequiredHandsThePendedIrpBackToTheUpperDriver) {
  std::thread completer;
  // The upper driver forwards and waits, then completes the request itself.
  g_upper = [this](PDEVICE_OBJECT, PIRP irp) {
    // The event lives in this stack frame, so the wait below must finish before the lambda
    // returns.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalAndStop, &event, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(m_lower, irp);
    EXPECT_EQ(status, STATUS_PENDING);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_DEVICE_DATA_ERROR);
    // Replaces the lower driver's error with success and starts a second completion walk from the
    // upper's location. That location was never marked pending, so the originator records
    // pending=0 although the lower level recorded pending=1.
    return Complete(irp, STATUS_SUCCESS, 9);
  };
  // The lower driver pends the request and completes it from another thread.
  g_lower = [&](PDEVICE_OBJECT, PIRP irp) {
    // Marked before the thread starts, since the thread may complete the IRP at once.
    IoMarkIrpPending(irp);
    completer = std::thread([irp] { Complete(irp, STATUS_DEVICE_DATA_ERROR); });
    return STATUS_PENDING;
  };
  PIRP irp = NewIrp(OriginatorDone, nullptr);
  EXPECT_EQ(IoCallDriver(m_upper, irp), STATUS_SUCCESS);
  // The event is set from inside the other thread's IoCompleteRequest, so the thread may still be
  // in that call; joining comes before the IRP is freed.
  completer.join();
  EXPECT_EQ(g_trace, (std::vector<std::string>{"forward pending=1", "originator device=null pending=0"}));
  EXPECT_EQ(irp->IoStatus.Status, STATUS_SUCCESS);
  EXPECT_EQ(irp->IoStatus.Information, 9u);
  IoFreeIrp(irp);
}

// Lets the walk go on after noting the call, so that a built request still reaches the I/O
// manager's final step.
NTSTATUS RecordInvoked(PDEVICE_OBJECT, PIRP, PVOID context) {
  *static_cast<bool*>(context) = true;
  return STATUS_SUCCESS;
}

// Each row completes one request with a status and a cancel flag and checks whether the routine
// ran for the flags it was set with. For example, STATUS_CANCELLED with the cancel flag set and
// only onCancel requested must invoke it, while the same outcome with only onSuccess must not.
TEST_F(KernelIrp, CompletionRoutineRunsOnlyForTheOutcomesItAskedFor) {
  struct CCase {
    NTSTATUS status;
    bool cancelled;
    bool onSuccess, onError, onCancel;
    bool invoked;
  };
  const CCase cases[] = {
      {STATUS_SUCCESS, false, true, false, false, true},   {STATUS_SUCCESS, false, false, true, true, false},
      {STATUS_UNSUCCESSFUL, false, false, true, false, true}, {STATUS_UNSUCCESSFUL, false, true, false, false, false},
      {STATUS_CANCELLED, true, false, false, true, true},  {STATUS_CANCELLED, true, true, false, false, false},
      {STATUS_BUFFER_OVERFLOW, false, false, true, false, true},  // a warning fails NT_SUCCESS
  };
  for (const auto& c : cases) {
    g_lower = [&](PDEVICE_OBJECT, PIRP irp) { return Complete(irp, c.status); };
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    // The I/O manager owns this IRP: completion fills iosb, sets the event and frees the IRP, so
    // nothing may touch it after IoCallDriver.
    PIRP irp = IoBuildDeviceIoControlRequest(CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_NEITHER, FILE_ANY_ACCESS),
                                             m_lower, nullptr, 0, nullptr, 0, TRUE, &event, &iosb);
    bool invoked = false;
    IoSetCompletionRoutine(irp, RecordInvoked, &invoked, c.onSuccess, c.onError, c.onCancel);
    // Set directly instead of through IoCancelIrp, because only the flag matters to the choice of
    // routine here.
    irp->Cancel = c.cancelled;
    IoCallDriver(m_lower, irp);
    EXPECT_EQ(invoked, c.invoked) << "status " << std::hex << c.status << " flags " << c.onSuccess << c.onError
                                  << c.onCancel;
    // Holds for the rows that skip the routine too: the request must finish either way.
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    EXPECT_EQ(iosb.Status, c.status);
  }
}

// Sends the same buffers by two transfer methods and checks where the lower driver finds them. The
// buffered request goes first and leaves 0xA0, 0xA1 in output; the second one reports zero bytes,
// so the checks after the loop still see the first result.
TEST_F(KernelIrp, BuiltRequestsCarryTheirBuffersByMethod) {
  const ULONG buffered = CTL_CODE(FILE_DEVICE_UNKNOWN, 2, METHOD_BUFFERED, FILE_ANY_ACCESS);
  const ULONG neither = CTL_CODE(FILE_DEVICE_UNKNOWN, 3, METHOD_NEITHER, FILE_ANY_ACCESS);
  UCHAR input[3] = {1, 2, 3};
  UCHAR output[4] = {};
  g_lower = [&](PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    EXPECT_EQ(stack->MajorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    EXPECT_EQ(stack->Parameters.DeviceIoControl.InputBufferLength, 3u);
    EXPECT_EQ(stack->Parameters.DeviceIoControl.OutputBufferLength, 4u);
    if (stack->Parameters.DeviceIoControl.IoControlCode == buffered) {
      // One system buffer holds the input and receives the output.
      auto* system = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
      EXPECT_NE(system, input);
      EXPECT_EQ(system[2], 3);
      system[0] = 0xA0;
      system[1] = 0xA1;
      // Information is 2, so two bytes go back to the caller. The third system byte still holds
      // the input value 3, and output[2] staying 0 shows that it was not copied.
      return Complete(irp, STATUS_SUCCESS, 2);
    }
    EXPECT_EQ(stack->Parameters.DeviceIoControl.Type3InputBuffer, input);
    EXPECT_EQ(irp->UserBuffer, output);
    // Completed later from another thread.
    IoMarkIrpPending(irp);
    // Captures the IRP pointer by value because the lambda's parameter is gone once it returns.
    std::thread([irp] { Complete(irp, STATUS_SUCCESS, 0); }).detach();
    return STATUS_PENDING;
  };
  for (ULONG code : {buffered, neither}) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(code, m_lower, input, sizeof(input), output, sizeof(output), TRUE,
                                             &event, &iosb);
    // The event and iosb belong to this loop pass, so a pended request must be waited for before
    // they are read or leave scope.
    if (IoCallDriver(m_lower, irp) == STATUS_PENDING)
      KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
  }
  EXPECT_EQ(output[0], 0xA0);
  EXPECT_EQ(output[1], 0xA1);
  EXPECT_EQ(output[2], 0);  // only Information bytes are copied back
  EXPECT_TRUE(platform::kernel::WaitForKernelIdle(1000));
}

// ---------------------------------------------------------------------------------------------
// Cancellation

PIRP g_queued = nullptr;

// Entered with the cancel spin lock held. The lock is released with the IRQL saved in the IRP
// before completion, because completion runs other drivers' routines, which must not be called
// under it.
VOID CancelQueued(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  g_queued = nullptr;
  Complete(irp, STATUS_CANCELLED);
}

// Leaves the cancel spin lock held on purpose, as the input for the matching verifier check in the
// pending misuse test.
VOID CancelWithoutRelease(PDEVICE_OBJECT, PIRP irp) {
  g_queued = nullptr;
  Complete(irp, STATUS_CANCELLED);
}

TEST_F(KernelIrp, CancelRunsTheCancelRoutineOfAQueuedIrp) {
  g_lower = [](PDEVICE_OBJECT, PIRP irp) {
    // Marked pending before the cancel routine is set, since from then on a cancel can complete
    // the IRP at any moment.
    IoMarkIrpPending(irp);
    g_queued = irp;
    IoSetCancelRoutine(irp, CancelQueued);
    return STATUS_PENDING;
  };
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  PIRP irp = NewIrp(OriginatorDone, &done);
  EXPECT_EQ(IoCallDriver(m_upper, irp), STATUS_PENDING);
  EXPECT_EQ(KeReadStateEvent(&done), 0);
  // The cancel routine runs inside this call and completes the IRP, so the event is already set on
  // return without a wait. OriginatorDone keeps the IRP alive for the checks that follow.
  EXPECT_TRUE(IoCancelIrp(irp));
  EXPECT_EQ(KeReadStateEvent(&done), 1);
  EXPECT_EQ(irp->IoStatus.Status, STATUS_CANCELLED);
  EXPECT_EQ(g_queued, nullptr);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  // A second cancel finds no routine but marks the request.
  EXPECT_FALSE(IoCancelIrp(irp));
  EXPECT_TRUE(irp->Cancel);
  IoFreeIrp(irp);
}

TEST_F(KernelIrp, CompletionMisuseStopsTheVerifier) {
  // Collects verifier stops, so that the test can go on after each one and check its text.
  platform::CVerifierCapture capture;
  // Yields an empty string when nothing has stopped, so the text search fails as a normal
  // expectation instead of reading from an empty list.
  auto lastStop = [&] { return capture.Stops().empty() ? std::string() : capture.Stops().back(); };

  // The lower driver completes twice: the second completion finds the request gone.
  g_lower = [](PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  };
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  IoCallDriver(m_lower, IoBuildDeviceIoControlRequest(1, m_lower, nullptr, 0, nullptr, 0, TRUE, &event, &iosb));
  EXPECT_NE(lastStop().find("completed twice"), std::string::npos) << lastStop();

  // An IoAllocateIrp request whose completion routine does not stop the walk; then completed again.
  g_lower = [](PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS); };
  bool invoked = false;
  // IRPs from IoAllocateIrp have no I/O manager step at the end, so a completion routine has to
  // stop the walk. RecordInvoked returns STATUS_SUCCESS, and the walk therefore runs past the top
  // location.
  PIRP irp = IoAllocateIrp(m_lower->StackSize, FALSE);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
  IoSetCompletionRoutine(irp, RecordInvoked, &invoked, TRUE, TRUE, TRUE);
  IoCallDriver(m_lower, irp);
  EXPECT_TRUE(invoked);
  EXPECT_NE(lastStop().find("completed past its top stack location"), std::string::npos) << lastStop();
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  EXPECT_NE(lastStop().find("completed twice"), std::string::npos) << lastStop();
  IoFreeIrp(irp);
  // One stop for the first double completion, one for running past the top and one for completing
  // that IRP again.
  EXPECT_EQ(capture.Stops().size(), 3u);
}

TEST_F(KernelIrp, PendingMisuseStopsTheVerifier) {
  platform::CVerifierCapture capture;
  auto lastStop = [&] { return capture.Stops().empty() ? std::string() : capture.Stops().back(); };
  // Pends the request without a cancel routine; each case below then adds its own misuse to the
  // held IRP.
  g_lower = [](PDEVICE_OBJECT, PIRP irp) {
    IoMarkIrpPending(irp);
    g_queued = irp;
    return STATUS_PENDING;
  };

  // Freed while the lower driver holds it: refused.
  PIRP irp = NewIrp(OriginatorDone, nullptr);
  IoCallDriver(m_upper, irp);
  // The refusal leaves the IRP allocated, which is why the next case can go on using it.
  IoFreeIrp(irp);
  EXPECT_NE(lastStop().find("freed while pending"), std::string::npos) << lastStop();

  // Completed with its cancel routine still set.
  IoSetCancelRoutine(irp, CancelQueued);
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  EXPECT_NE(lastStop().find("cancel routine still set"), std::string::npos) << lastStop();
  // The cancel routine is cleared before the free; the final count of four shows that this free
  // raises no further stop.
  IoSetCancelRoutine(irp, nullptr);
  IoFreeIrp(irp);

  // A cancel routine that keeps the cancel spin lock.
  irp = NewIrp(OriginatorDone, nullptr);
  IoCallDriver(m_upper, irp);
  IoSetCancelRoutine(irp, CancelWithoutRelease);
  IoCancelIrp(irp);
  EXPECT_NE(lastStop().find("without releasing the cancel spin lock"), std::string::npos) << lastStop();
  // Although the routine kept the lock, the IRQL must be back at its starting level after the
  // stop.
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  IoFreeIrp(irp);

  // No stack location left for the lower device: built for the lower device, sent to the upper.
  g_upper = [this](PDEVICE_OBJECT, PIRP pass) {
    IoCopyCurrentIrpStackLocationToNext(pass);
    // The request was sized for m_lower, so it has one stack location and the upper device has
    // already used it. The call fails with STATUS_INVALID_PARAMETER without reaching g_lower.
    NTSTATUS status = IoCallDriver(m_lower, pass);
    // The lower driver never got the request, so the upper must complete it; otherwise iosb would
    // never receive the status checked below.
    if (status == STATUS_INVALID_PARAMETER) Complete(pass, status);
    return status;
  };
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  IoCallDriver(m_upper, IoBuildDeviceIoControlRequest(1, m_lower, nullptr, 0, nullptr, 0, TRUE, &event, &iosb));
  EXPECT_NE(lastStop().find("no stack location left"), std::string::npos) << lastStop();
  EXPECT_EQ(iosb.Status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(capture.Stops().size(), 4u);
}

}  // namespace
