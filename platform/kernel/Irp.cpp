// IRPs: allocation, the call down the stack, completion up the stack, cancellation, MDLs and
// the requests the I/O manager builds for drivers.
#include <cstdio>
#include <cstdlib>

#include "platform/base/Fatal.h"
#include "platform/kernel/KernelInternal.h"

namespace platform::kernel {
namespace {

// Keeps each IRP in one block behind a private header and carries it from allocation to free.
// IofCallDriver steps one stack location down and calls that driver's dispatch routine;
// IofCompleteRequest steps back up through the completion routines, and FinishCompletion then
// hands the result to the originator through a callback or an event and status block. The state in
// the header records whether a driver holds the request. A locked set of live addresses lets the
// entry points reject a stale pointer before they read through it.
constexpr ULONG kIrpTag = 0x20707249;  // "Irp ": the failure knob's tag for IRPs
constexpr CSHORT kIoTypeIrp = 6;
constexpr uint32_t kIrpMagic = 0x50524931;

// IofCallDriver sets kInDriver and IofCompleteRequest sets kDone, but the state drops back to
// kIdle while a completion routine runs, so that the routine may free, reuse or resend the IRP.
enum EIrpState : int {
  kIdle,      // allocated, or handed back to a driver by STATUS_MORE_PROCESSING_REQUIRED
  kInDriver,  // sent down with IoCallDriver and not completed yet
  kDone,      // completed past its top stack location
};

// Bookkeeping in front of each IRP.
struct CIrpHeader {
  uint32_t m_magic = kIrpMagic;
  std::atomic<int> m_state{kIdle};
  bool m_driverAllocated = false;  // IoAllocateIrp: the allocator frees it
  bool m_threaded = false;         // built by IoBuild*Request: completes to its event and is freed
  // When set, it takes precedence over the two flags above and takes over the IRP, including the
  // duty to free it.
  std::function<void(PIRP)> m_done;
  // This is the caller's own memory, written only at completion, so it must stay valid until then.
  PVOID m_copyBackTo = nullptr;  // buffered output
  ULONG m_copyBackLength = 0;
  // Owned by the header, like m_mdl: IoFreeIrp releases both, whatever the IRP's own pointers say
  // by then.
  PVOID m_systemBuffer = nullptr;
  PMDL m_mdl = nullptr;
};

// Rounded up to a multiple of 16 so that the IRP behind the header keeps the block's alignment:
// 100 bytes would become 112.
constexpr size_t kHeaderSize = (sizeof(CIrpHeader) + 15) / 16 * 16;

std::mutex g_liveLock;
std::set<PIRP> g_liveIrps;

// Plain pointer arithmetic, valid only for an IRP from NewIrp. The public routines that use it on
// a driver's pointer call IsLive first.
CIrpHeader* HeaderOf(PIRP irp) { return reinterpret_cast<CIrpHeader*>(reinterpret_cast<char*>(irp) - kHeaderSize); }

std::string IrpText(PIRP irp) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", static_cast<void*>(irp));
  return text;
}

// Only compares the address and never reads through it, so a freed pointer can be tested. The lock
// is released before the report, and callers must give up on false.
bool IsLive(PIRP irp, const char* routine) {
  {
    std::lock_guard<std::mutex> guard(g_liveLock);
    if (g_liveIrps.count(irp)) return true;
  }
  VerifierStop(std::string(routine) + " on IRP " + IrpText(irp) +
               ", which is not allocated: freed already, or completed twice (its first completion freed it)");
  return false;
}

PIRP NewIrp(CCHAR stackSize) {
  if (stackSize < 1) {
    VerifierStop("IRP allocated with no stack location");
    return nullptr;
  }
  const size_t size = kHeaderSize + sizeof(IRP) + sizeof(IO_STACK_LOCATION) * static_cast<size_t>(stackSize);
  // aligned_alloc wants a size that is a multiple of the alignment, hence the second rounding.
  void* memory = std::aligned_alloc(16, (size + 15) / 16 * 16);
  if (!memory) return nullptr;
  std::memset(memory, 0, size);
  new (memory) CIrpHeader;
  PIRP irp = reinterpret_cast<PIRP>(static_cast<char*>(memory) + kHeaderSize);
  irp->Type = kIoTypeIrp;
  irp->Size = static_cast<USHORT>(sizeof(IRP) + sizeof(IO_STACK_LOCATION) * static_cast<size_t>(stackSize));
  irp->StackCount = stackSize;
  // Starts one past the top location, since sending steps down first. With three locations this is
  // 4 and the pointer stands at index 3; the first IoCallDriver makes them 3 and index 2.
  irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
  InitializeListHead(&irp->ThreadListEntry);
  std::lock_guard<std::mutex> guard(g_liveLock);
  g_liveIrps.insert(irp);
  return irp;
}

// The walk reached the top: the originator's part of the completion.
void FinishCompletion(PIRP irp) {
  CIrpHeader* header = HeaderOf(irp);
  header->m_state = kDone;
  if (header->m_done) {
    // Moved to a local because the callback may free the IRP, and the header holding the function
    // goes with it.
    auto done = std::move(header->m_done);
    header->m_done = nullptr;
    done(irp);
    return;
  }
  if (header->m_threaded) {
    // NT_ERROR excludes warnings, so a partial result such as STATUS_BUFFER_OVERFLOW is still
    // copied back.
    if (header->m_copyBackTo && header->m_systemBuffer && !NT_ERROR(irp->IoStatus.Status)) {
      // Information comes from the driver and is capped by the caller's buffer: 64 reported bytes
      // with room for 16 copy 16.
      size_t length = std::min<size_t>(irp->IoStatus.Information, header->m_copyBackLength);
      std::memcpy(header->m_copyBackTo, header->m_systemBuffer, length);
    }
    // The event pointer is read before the IRP is freed, and the event is set last: the waiter may
    // return at once and take its status block off the stack.
    PKEVENT event = irp->UserEvent;
    if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;
    IoFreeIrp(irp);
    if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    return;
  }
  if (header->m_driverAllocated) {
    VerifierStop("IRP " + IrpText(irp) +
                 " from IoAllocateIrp completed past its top stack location: its completion routine must "
                 "return STATUS_MORE_PROCESSING_REQUIRED and the allocator free it");
  }
}

}  // namespace

// Returns null when allocation fails, and the callback is then dropped without being called.
// Unlike IoAllocateIrp, it does not consult the pool failure knob.
PIRP AllocateOwnedIrp(CCHAR stackSize, std::function<void(PIRP)> done) {
  PIRP irp = NewIrp(stackSize);
  if (irp) HeaderOf(irp)->m_done = std::move(done);
  return irp;
}

// Waits on the event whatever IoCallDriver returns, so immediate and pended completions take the
// same path. The result is the IRP's final status; initialStatus is what remains if no driver
// changes it.
NTSTATUS SendAndWait(PDEVICE_OBJECT device, UCHAR major, UCHAR minor,
                     const std::function<void(PIRP, PIO_STACK_LOCATION)>& prepare, ULONG_PTR* information,
                     NTSTATUS initialStatus) {
  struct CResult {
    CEventObject m_event{true, false};
    NTSTATUS m_status = STATUS_SUCCESS;
    ULONG_PTR m_information = 0;
  };
  // Shared with the callback so that the event outlives this function if the waiter wakes and
  // returns while the completing thread is still inside Set.
  auto result = std::make_shared<CResult>();
  PIRP irp = AllocateOwnedIrp(device->StackSize, [result](PIRP done) {
    result->m_status = done->IoStatus.Status;
    result->m_information = done->IoStatus.Information;
    IoFreeIrp(done);
    result->m_event.Set();
  });
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  irp->IoStatus.Status = initialStatus;
  irp->IoStatus.Information = 0;
  irp->RequestorMode = KernelMode;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->MinorFunction = minor;
  // Runs after the function codes are filled in, so it can add parameters or override them.
  if (prepare) prepare(irp, next);
  IoCallDriver(device, irp);
  CDispatcherObject* object = &result->m_event;
  WaitForDispatcherObjects(std::span<CDispatcherObject* const>(&object, 1), false, UINT64_MAX);
  if (information) *information = result->m_information;
  return result->m_status;
}

}  // namespace platform::kernel

using namespace platform;
using namespace platform::kernel;

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN) {
  if (PoolFailureHit(kIrpTag)) return nullptr;
  PIRP irp = NewIrp(StackSize);
  if (irp) HeaderOf(irp)->m_driverAllocated = true;
  return irp;
}

VOID IoFreeIrp(PIRP Irp) {
  if (!IsLive(Irp, "IoFreeIrp")) return;
  CIrpHeader* header = HeaderOf(Irp);
  // Both kIdle and kDone may be freed: the first covers a completion routine that frees its own
  // IRP, the second an originator's callback.
  if (header->m_state == kInDriver) {
    VerifierStop("IRP " + IrpText(Irp) + " freed while pending in a driver (sent down and not completed)");
    return;
  }
  {
    // Removed from the set before the memory is released. Otherwise another thread could be given
    // the same address and register it, only for this erase to drop the new entry.
    std::lock_guard<std::mutex> guard(g_liveLock);
    g_liveIrps.erase(Irp);
  }
  if (header->m_systemBuffer) std::free(header->m_systemBuffer);
  if (header->m_mdl) IoFreeMdl(header->m_mdl);
  // The header was built with placement new, so its destructor is called by hand and the block is
  // released from the header's address, where it begins.
  header->~CIrpHeader();
  std::memset(static_cast<void*>(Irp), 0xDF, sizeof(IRP));
  std::free(header);
}

// Returns the IRP and its stack locations to their freshly allocated state with the given status.
// The header keeps its flags, callback and buffers, which are still released by IoFreeIrp.
VOID IoReuseIrp(PIRP Irp, NTSTATUS Iostatus) {
  if (!IsLive(Irp, "IoReuseIrp")) return;
  CIrpHeader* header = HeaderOf(Irp);
  if (header->m_state == kInDriver) VerifierStop("IoReuseIrp on an IRP still pending in a driver");
  // Saved first because the clearing below wipes it, and both the size and the starting location
  // depend on it.
  const CCHAR stackSize = Irp->StackCount;
  std::memset(static_cast<void*>(Irp), 0,
              sizeof(IRP) + sizeof(IO_STACK_LOCATION) * static_cast<size_t>(stackSize));
  Irp->Type = kIoTypeIrp;
  Irp->Size = static_cast<USHORT>(sizeof(IRP) + sizeof(IO_STACK_LOCATION) * static_cast<size_t>(stackSize));
  Irp->StackCount = stackSize;
  Irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
  Irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(Irp + 1) + stackSize;
  InitializeListHead(&Irp->ThreadListEntry);
  Irp->IoStatus.Status = Iostatus;
  header->m_state = kIdle;
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (!IsLive(Irp, "IoCallDriver")) return STATUS_INVALID_PARAMETER;
  if (!IsLiveDevice(DeviceObject)) {
    VerifierStop("IoCallDriver to a device object that does not exist (deleted?)");
    return STATUS_NO_SUCH_DEVICE;
  }
  if (CurrentIrql() > DISPATCH_LEVEL) VerifierStop("IoCallDriver above DISPATCH_LEVEL");
  IoSetNextIrpStackLocation(Irp);
  // With one location, the first send goes from 2 to 1 and is valid; sending again from there
  // gives 0. The skip then undoes the step, leaving the caller's location current.
  if (Irp->CurrentLocation <= 0) {
    VerifierStop("IoCallDriver: IRP " + IrpText(Irp) + " has no stack location left for the device");
    IoSkipCurrentIrpStackLocation(Irp);  // the request stays with the caller
    return STATUS_INVALID_PARAMETER;
  }
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  // Completion and cancellation read this back to find the device to pass to a driver's routine.
  stack->DeviceObject = DeviceObject;
  // Set before dispatch, because the driver may complete and free the IRP inside the call. Nothing
  // touches the IRP after dispatch returns.
  HeaderOf(Irp)->m_state = kInDriver;
  PDRIVER_OBJECT driver = DeviceObject->DriverObject;
  // A major code beyond the table uses its last entry, which keeps the index in range.
  PDRIVER_DISPATCH dispatch = driver->MajorFunction[stack->MajorFunction <= IRP_MJ_MAXIMUM_FUNCTION
                                                        ? stack->MajorFunction
                                                        : IRP_MJ_MAXIMUM_FUNCTION];
  CDriverScope driverScope(DriverRecordOf(driver));
  CDeviceScope deviceScope(DeviceObject);
  return dispatch(DeviceObject, Irp);
}

VOID IofCompleteRequest(PIRP Irp, CCHAR) {
  if (!IsLive(Irp, "IoCompleteRequest")) return;
  CIrpHeader* header = HeaderOf(Irp);
  if (header->m_state == kDone) {
    VerifierStop("IRP " + IrpText(Irp) + " completed twice");
    return;
  }
  if (Irp->IoStatus.Status == STATUS_PENDING) VerifierStop("IRP " + IrpText(Irp) + " completed with STATUS_PENDING");
  // Read atomically because another thread may be exchanging the cancel routine at this moment.
  if (__atomic_load_n(&Irp->CancelRoutine, __ATOMIC_SEQ_CST)) VerifierStop("IRP " + IrpText(Irp) + " completed with its cancel routine still set");
  if (CurrentIrql() > DISPATCH_LEVEL) VerifierStop("IoCompleteRequest above DISPATCH_LEVEL");
  header->m_state = kDone;
  // With two locations, completion by the lower driver starts at 1. The routine stored there runs
  // with location 2's device, then the one stored at 2 runs with a null device, and the walk ends
  // at 3.
  while (Irp->CurrentLocation <= Irp->StackCount) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    const UCHAR control = stack->Control;
    PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
    PVOID context = stack->Context;
    // Copied out and cleared before the call, since the routine may free the IRP or send it again,
    // and a leftover routine would then run a second time.
    stack->Control = 0;
    stack->CompletionRoutine = nullptr;
    stack->Context = nullptr;
    // Up to the location of the driver that set the routine.
    Irp->CurrentLocation++;
    Irp->Tail.Overlay.CurrentStackLocation++;
    Irp->PendingReturned = (control & SL_PENDING_RETURNED) != 0;
    const NTSTATUS status = Irp->IoStatus.Status;
    // One matching condition is enough. The cancel flag counts whether the status is a success or
    // a failure.
    const bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                    (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                    (Irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      PDEVICE_OBJECT device =
          Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
      // While the routine runs the IRP belongs to its driver; it may free it and stop the walk.
      header->m_state = kIdle;
      NTSTATUS result;
      {
        CDriverScope driverScope(device ? DriverRecordOf(device->DriverObject) : CurrentDriver());
        result = routine(device, Irp, context);
      }
      // The routine has kept the IRP and may have freed it, so nothing here may touch it again.
      // The walk resumes when the IRP is completed anew.
      if (result == STATUS_MORE_PROCESSING_REQUIRED) return;
      header->m_state = kDone;
    } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
      // With no routine invoked, the pending mark is passed up here; an invoked routine has to do
      // this itself. The bound prevents a write past the last location.
      IoMarkIrpPending(Irp);
    }
  }
  FinishCompletion(Irp);
}

BOOLEAN IoCancelIrp(PIRP Irp) {
  if (!IsLive(Irp, "IoCancelIrp")) return FALSE;
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // Set before the routine is taken. PendCancellable works in the opposite order, setting its
  // routine and then testing this flag, so a cancel between the two steps is noticed by one side.
  Irp->Cancel = TRUE;
  PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
  // Nothing to call: the flag stays set for the driver to notice, and FALSE says that no cancel
  // routine ran.
  if (!routine) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  // The cancel routine must release the spin lock with this saved level. It may also complete the
  // IRP, so the IRP is not used after the call.
  Irp->CancelIrql = irql;
  PDEVICE_OBJECT device =
      Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
  {
    CDriverScope driverScope(device ? DriverRecordOf(device->DriverObject) : CurrentDriver());
    routine(device, Irp);
  }
  if (CancelSpinLockHeld()) {
    VerifierStop("cancel routine returned without releasing the cancel spin lock");
    IoReleaseCancelSpinLock(irql);
  }
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Requests built for drivers

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
  if (PoolFailureHit(kIrpTag)) return nullptr;
  PIRP irp = NewIrp(DeviceObject->StackSize);
  if (!irp) return nullptr;
  CIrpHeader* header = HeaderOf(irp);
  header->m_threaded = true;
  irp->RequestorMode = KernelMode;
  irp->UserIosb = IoStatusBlock;
  irp->UserEvent = Event;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
  next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
  next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
  switch (METHOD_FROM_CTL_CODE(IoControlCode)) {
    case METHOD_BUFFERED: {
      // One buffer serves both directions, so it takes the larger length: 8 bytes in and 32 out
      // give 32, with the last 24 zeroed.
      const ULONG size = std::max(InputBufferLength, OutputBufferLength);
      if (size > 0) {
        header->m_systemBuffer = std::malloc(size);
        std::memset(header->m_systemBuffer, 0, size);
        if (InputBuffer && InputBufferLength) std::memcpy(header->m_systemBuffer, InputBuffer, InputBufferLength);
        irp->AssociatedIrp.SystemBuffer = header->m_systemBuffer;
        irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
      }
      if (OutputBuffer && OutputBufferLength) {
        header->m_copyBackTo = OutputBuffer;
        header->m_copyBackLength = OutputBufferLength;
        irp->Flags |= IRP_INPUT_OPERATION;
      }
      irp->UserBuffer = OutputBuffer;
      break;
    }
    case METHOD_IN_DIRECT:
    // Only the input is copied. The output is described by an MDL over the caller's buffer, so the
    // driver writes there directly and nothing is copied back.
    case METHOD_OUT_DIRECT:
      if (InputBuffer && InputBufferLength) {
        header->m_systemBuffer = std::malloc(InputBufferLength);
        std::memcpy(header->m_systemBuffer, InputBuffer, InputBufferLength);
        irp->AssociatedIrp.SystemBuffer = header->m_systemBuffer;
        irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
      }
      if (OutputBuffer && OutputBufferLength) {
        header->m_mdl = IoAllocateMdl(OutputBuffer, OutputBufferLength, FALSE, FALSE, nullptr);
        MmBuildMdlForNonPagedPool(header->m_mdl);
        irp->MdlAddress = header->m_mdl;
      }
      irp->UserBuffer = OutputBuffer;
      break;
    default:  // METHOD_NEITHER
      next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
      irp->UserBuffer = OutputBuffer;
      break;
  }
  return irp;
}

// Only reads and writes use Buffer, Length and StartingOffset. The device's flags choose how the
// data travels, with buffered I/O winning if both flags are set.
PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
  if (PoolFailureHit(kIrpTag)) return nullptr;
  PIRP irp = NewIrp(DeviceObject->StackSize);
  if (!irp) return nullptr;
  CIrpHeader* header = HeaderOf(irp);
  header->m_threaded = true;
  irp->RequestorMode = KernelMode;
  irp->UserIosb = IoStatusBlock;
  irp->UserEvent = Event;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = static_cast<UCHAR>(MajorFunction);
  if (MajorFunction == IRP_MJ_READ || MajorFunction == IRP_MJ_WRITE) {
    // Writes use these fields too, because the read and write parameters share one layout.
    next->Parameters.Read.Length = Length;
    if (StartingOffset) next->Parameters.Read.ByteOffset = *StartingOffset;
    if (DeviceObject->Flags & DO_BUFFERED_IO) {
      // At least one byte is requested, since malloc(0) may return null.
      header->m_systemBuffer = std::malloc(Length ? Length : 1);
      if (MajorFunction == IRP_MJ_WRITE) {
        std::memcpy(header->m_systemBuffer, Buffer, Length);
      } else {
        header->m_copyBackTo = Buffer;
        header->m_copyBackLength = Length;
      }
      irp->AssociatedIrp.SystemBuffer = header->m_systemBuffer;
    } else if (DeviceObject->Flags & DO_DIRECT_IO) {
      header->m_mdl = IoAllocateMdl(Buffer, Length, FALSE, FALSE, nullptr);
      MmBuildMdlForNonPagedPool(header->m_mdl);
      irp->MdlAddress = header->m_mdl;
    } else {
      irp->UserBuffer = Buffer;
    }
  }
  return irp;
}

// ---------------------------------------------------------------------------------------------
// MDLs: the buffers are in this process's memory, so an MDL maps its buffer as it is.

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN, PIRP Irp) {
  auto* mdl = static_cast<PMDL>(std::calloc(1, sizeof(MDL)));
  if (!mdl) return nullptr;
  const uintptr_t address = reinterpret_cast<uintptr_t>(VirtualAddress);
  mdl->Size = sizeof(MDL);
  // Splits the address into page and offset: 0x12345 gives StartVa 0x12000 and ByteOffset 0x345.
  mdl->StartVa = reinterpret_cast<PVOID>(address & ~static_cast<uintptr_t>(0xFFF));
  mdl->ByteOffset = static_cast<ULONG>(address & 0xFFF);
  mdl->ByteCount = Length;
  if (Irp) {
    // A secondary buffer goes to the end of the IRP's chain. A primary one, or the first of all,
    // becomes the head, replacing the pointer without freeing what it held.
    if (!SecondaryBuffer || !Irp->MdlAddress) {
      Irp->MdlAddress = mdl;
    } else {
      PMDL last = Irp->MdlAddress;
      while (last->Next) last = last->Next;
      last->Next = mdl;
    }
  }
  return mdl;
}

// Frees this MDL alone, neither the buffer it describes nor others chained behind it.
VOID IoFreeMdl(PMDL Mdl) { std::free(Mdl); }

VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList) {
  MemoryDescriptorList->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
  MemoryDescriptorList->MappedSystemVa = MmGetMdlVirtualAddress(MemoryDescriptorList);
}

// No page is probed or pinned; the flag is what MmUnlockPages checks for.
VOID MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE, LOCK_OPERATION) {
  MemoryDescriptorList->MdlFlags |= MDL_PAGES_LOCKED;
}

VOID MmUnlockPages(PMDL MemoryDescriptorList) {
  if (!(MemoryDescriptorList->MdlFlags & MDL_PAGES_LOCKED)) VerifierStop("MmUnlockPages on an MDL that is not locked");
  MemoryDescriptorList->MdlFlags &= ~MDL_PAGES_LOCKED;
}

// Gives the buffer's own address, so repeated calls return the same pointer and there is no
// mapping to undo.
PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG) {
  Mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  Mdl->MappedSystemVa = MmGetMdlVirtualAddress(Mdl);
  return Mdl->MappedSystemVa;
}

bool platform::kernel::PendCancellable(PIRP irp, PDRIVER_CANCEL cancel) {
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, cancel);
  // If Cancel is set and the routine comes back from the exchange, the caller completes the
  // request. If the exchange gives null, IoCancelIrp has already taken the routine, so the result
  // is true and the caller leaves the request to it.
  return !(irp->Cancel && IoSetCancelRoutine(irp, nullptr));
}
