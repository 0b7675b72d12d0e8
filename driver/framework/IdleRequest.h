// A request a device keeps outstanding below it and may take back at any time (the USB layer's
// selective-suspend idle notification). Its completion and a cancel may run at the same time on
// different threads, up to DISPATCH_LEVEL: a spin lock guards the pointer to it, and it is freed
// only once its completion has run and no cancel is still using it.
#pragma once

#include <wdm.h>

class CDriverGlobals;

class CIdleRequest {
 public:
  // Called from the request's completion, up to DISPATCH_LEVEL.
  typedef VOID (*PIDLE_REQUEST_DONE)(PVOID context, NTSTATUS status);

  explicit CIdleRequest(CDriverGlobals& globals);
  // The owner cancels and waits (WaitForCompletion) before it goes.
  ~CIdleRequest() = default;
  CIdleRequest(const CIdleRequest&) = delete;
  CIdleRequest& operator=(const CIdleRequest&) = delete;

  // Sends an internal device-control request (`code`, `buffer` as its Type3InputBuffer of
  // `bufferLength` bytes) to `lower`. STATUS_DEVICE_BUSY while one is outstanding; `sent` (when
  // given) tells whether the request went down, so that a failure status of the lower driver
  // can be told from one of Send's own.
  NTSTATUS Send(PDEVICE_OBJECT lower, ULONG code, PVOID buffer, PIDLE_REQUEST_DONE done, PVOID context,
                ULONG bufferLength = 0, BOOLEAN* sent = nullptr);
  // Cancels the outstanding request, if any; its completion still reports how it ended.
  VOID Cancel();
  BOOLEAN IsPending();
  // Waits (PASSIVE_LEVEL) until no request is outstanding and the last one has been freed;
  // afterwards nothing touches this object any more (the owner may go).
  VOID WaitForCompletion();

 private:
  static NTSTATUS OnCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
  // One party (the completion, or a cancel) is done with the request; the last frees it.
  VOID Drop(PIRP irp);

  KSPIN_LOCK m_SpinLock = 0;
  PIRP m_pIrp = nullptr;  // guarded by m_SpinLock
  LONG m_lParties = 0;    // parties still using the request (guarded by m_SpinLock)
  KEVENT m_kIdle{};       // set when no request exists
  PIDLE_REQUEST_DONE m_pfnDone = nullptr;
  PVOID m_pContext = nullptr;
  CDriverGlobals& m_Globals;
};
