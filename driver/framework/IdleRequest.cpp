#include "driver/framework/IdleRequest.h"

#include "driver/framework/DriverGlobals.h"

CIdleRequest::CIdleRequest(CDriverGlobals& globals) : m_Globals(globals) {
  KeInitializeSpinLock(&m_SpinLock);
  KeInitializeEvent(&m_kIdle, NotificationEvent, TRUE);
}

NTSTATUS CIdleRequest::Send(PDEVICE_OBJECT lower, ULONG code, PVOID buffer, PIDLE_REQUEST_DONE done, PVOID context,
                            ULONG bufferLength, BOOLEAN* sent) {
  if (sent) *sent = FALSE;
  if (!lower) return STATUS_INVALID_DEVICE_STATE;
  KIRQL irql;
  KeAcquireSpinLock(&m_SpinLock, &irql);
  // Busy until the last request has been freed, not only completed.
  if (m_pIrp || m_lParties != 0) {
    KeReleaseSpinLock(&m_SpinLock, irql);
    return STATUS_DEVICE_BUSY;
  }
  PIRP irp = IoAllocateIrp(lower->StackSize, FALSE);
  if (!irp) {
    KeReleaseSpinLock(&m_SpinLock, irql);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = code;
  next->Parameters.DeviceIoControl.Type3InputBuffer = buffer;
  next->Parameters.DeviceIoControl.InputBufferLength = bufferLength;
  IoSetCompletionRoutine(irp, OnCompletion, this, TRUE, TRUE, TRUE);
  m_pfnDone = done;
  m_pContext = context;
  m_lParties = 1;  // the completion's share; guarded by m_SpinLock
  m_pIrp = irp;
  KeClearEvent(&m_kIdle);
  KeReleaseSpinLock(&m_SpinLock, irql);
  FW_TRACE(m_Globals, DBG_POWER, "Idle request 0x%p sent\n", static_cast<void*>(irp));
  if (sent) *sent = TRUE;
  return IoCallDriver(lower, irp);
}

NTSTATUS CIdleRequest::OnCompletion(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  auto* self = static_cast<CIdleRequest*>(Context);
  KIRQL irql;
  KeAcquireSpinLock(&self->m_SpinLock, &irql);
  self->m_pIrp = nullptr;
  PIDLE_REQUEST_DONE done = self->m_pfnDone;
  PVOID context = self->m_pContext;
  KeReleaseSpinLock(&self->m_SpinLock, irql);
  if (done) done(context, Irp->IoStatus.Status);
  self->Drop(Irp);
  // The request is ours to free.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

VOID CIdleRequest::Cancel() {
  KIRQL irql;
  KeAcquireSpinLock(&m_SpinLock, &irql);
  PIRP irp = m_pIrp;
  // Taken under the lock the completion clears the pointer under: the request cannot be freed
  // while this cancel uses it.
  if (irp) ++m_lParties;
  KeReleaseSpinLock(&m_SpinLock, irql);
  if (!irp) return;
  IoCancelIrp(irp);
  Drop(irp);
}

VOID CIdleRequest::Drop(PIRP irp) {
  KIRQL irql;
  KeAcquireSpinLock(&m_SpinLock, &irql);
  const bool last = --m_lParties == 0;
  if (last) KeSetEvent(&m_kIdle, IO_NO_INCREMENT, FALSE);
  KeReleaseSpinLock(&m_SpinLock, irql);
  // Nothing of this object is touched once the last party has let go.
  if (last) IoFreeIrp(irp);
}

BOOLEAN CIdleRequest::IsPending() {
  KIRQL irql;
  KeAcquireSpinLock(&m_SpinLock, &irql);
  const BOOLEAN pending = m_pIrp != nullptr ? TRUE : FALSE;
  KeReleaseSpinLock(&m_SpinLock, irql);
  return pending;
}

VOID CIdleRequest::WaitForCompletion() {
  KeWaitForSingleObject(&m_kIdle, Executive, KernelMode, FALSE, nullptr);
  // The last party sets the event under the spin lock: once the lock is ours it has left.
  KIRQL irql;
  KeAcquireSpinLock(&m_SpinLock, &irql);
  KeReleaseSpinLock(&m_SpinLock, irql);
}
