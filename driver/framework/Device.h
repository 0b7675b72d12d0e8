// The device base class: turns every request into a call of one virtual handler, keeps the PnP
// and power state, holds the remove lock and the pending-I/O and reference counts, passes
// requests to the lower device and handles wait-wake. Derived devices override slots and append
// their own virtual operations after the last one.
#pragma once

#include <wdm.h>

#include <atomic>

class CDriverGlobals;

// The remove lock's tag: the bytes "PPCK" in memory.
#define DEVICE_REMOVE_LOCK_TAG 0x4B435050u

class CDevice {
 public:
  // PnP states (no state has the value 5).
  enum : ULONG { NotStarted = 0, Started = 1, StopPending = 2, Stopped = 3, RemovePending = 4, Removed = 6 };

  CDevice(CDriverGlobals& globals, PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo);
  CDevice(const CDevice&) = delete;
  CDevice& operator=(const CDevice&) = delete;

  // ---- The slots, in order ----
  virtual NTSTATUS OnDefaultIrp(PIRP Irp);
  virtual NTSTATUS OnCreate(PIRP Irp);
  virtual NTSTATUS OnClose(PIRP Irp);
  virtual NTSTATUS OnRead(PIRP Irp);
  virtual NTSTATUS OnWrite(PIRP Irp);
  virtual NTSTATUS Cleanup(PIRP Irp);
  virtual NTSTATUS OnFlushBuffer(PIRP Irp);
  virtual NTSTATUS OnQueryInformation(PIRP Irp);
  virtual NTSTATUS OnSetInformation(PIRP Irp);
  virtual NTSTATUS OnCleanUp(PIRP Irp);
  virtual NTSTATUS OnShutDown(PIRP Irp);
  virtual NTSTATUS OnDeviceIoControl(PIRP Irp);
  virtual NTSTATUS OnInternalControl(PIRP Irp);
  virtual NTSTATUS OnSystemControl(PIRP Irp);
  // PnP callbacks: the status they return decides what the handler does with the request.
  virtual NTSTATUS OnStartDevice(PIRP Irp);
  virtual NTSTATUS OnQueryRemoveDevice(PIRP Irp);
  // Owns the request: it must pass it down or complete it, and end the remove sequence.
  virtual NTSTATUS OnRemoveDevice(PIRP Irp);
  virtual NTSTATUS OnSurpriseRemoveDevice(PIRP Irp);
  virtual NTSTATUS OnCancelRemoveDevice(PIRP Irp);
  virtual NTSTATUS OnStopDevice(PIRP Irp);
  virtual NTSTATUS OnQueryStopDevice(PIRP Irp);
  virtual NTSTATUS OnCancelStopDevice(PIRP Irp);
  virtual NTSTATUS OnQueryDeviceRelations(PIRP Irp);
  virtual NTSTATUS OnQueryInterface(PIRP Irp);
  virtual NTSTATUS OnQueryCapabilities(PIRP Irp);
  virtual NTSTATUS Unsuccessful(PIRP Irp);
  virtual NTSTATUS OnQueryPnPDeviceState(PIRP Irp);
  virtual NTSTATUS OnDefaultPower(PIRP Irp);
  virtual NTSTATUS OnQueryPower(PIRP Irp);
  virtual NTSTATUS OnSetPower(PIRP Irp);
  virtual NTSTATUS OnWaitWake(PIRP Irp);
  virtual NTSTATUS OnPowerSequence(PIRP Irp);
  virtual VOID CancelWaitWake();
  virtual NTSTATUS IssueWaitWake();
  virtual NTSTATUS RegisterWmi();
  virtual NTSTATUS DeregisterWmi();
  virtual NTSTATUS CancelSelectiveSuspend();
  // After the slots: the framework frees the most derived object once removal has finished.
  virtual ~CDevice();
  // Whether construction got everything the device needs (buffers, queues); AddDevice fails and
  // frees the device when it did not.
  virtual NTSTATUS ConstructionStatus() { return STATUS_SUCCESS; }
  // How a driver takes a PnP request before its handler runs: a trace of the minor code, and
  // whether IRP_MN_QUERY_ID is sent down and waited for (completed here) or passed down as it
  // stands.
  virtual VOID TracePnPMinor(UCHAR) {}
  virtual BOOLEAN WaitsForQueryId() const { return TRUE; }

  // ---- Dispatch ----
  NTSTATUS DispatchIrp(PIRP Irp);
  NTSTATUS DispatchPnP(PIRP Irp);
  NTSTATUS DispatchPower(PIRP Irp);

  // ---- Helpers for handlers ----
  // Completes with the request's current status; returns it.
  NTSTATUS CompleteIrp(PIRP Irp, CCHAR boost = IO_NO_INCREMENT, BOOLEAN release = TRUE);
  NTSTATUS CompletePowerIrp(PIRP Irp, BOOLEAN release = TRUE);
  NTSTATUS PassThroughIrp(PIRP Irp, BOOLEAN release = TRUE);
  NTSTATUS PassThroughPowerIrp(PIRP Irp, BOOLEAN release = TRUE);
  // Sends the request down and waits for it to come back; it stays with the caller.
  NTSTATUS ForwardAndWaitIrp(PIRP Irp, BOOLEAN copy = TRUE);
  VOID ReleaseRemoveLock(PIRP Irp);
  // Drops the initial counts, waits until every open and power request is gone, then waits the
  // remove lock out (for a device without a lower device).
  VOID WaitForRemove(PIRP Irp);

  VOID AddPendingIO();
  VOID ReleasePendingIO();
  VOID AddRef();
  VOID Release();

  NTSTATUS RequestDevicePower(DEVICE_POWER_STATE state);
  DEVICE_POWER_STATE GetDevicePowerState() const { return m_DevicePowerState.load(); }
  DEVICE_POWER_STATE GetDeviceWakeState() const { return m_DeviceWake; }
  SYSTEM_POWER_STATE GetSystemWakeState() const { return m_SystemWake; }
  BOOLEAN IsLowPower() const { return GetDevicePowerState() != PowerDeviceD0; }
  BOOLEAN IsStarted() const { return m_PnPState.load() == Started; }
  BOOLEAN IsWaitWakePending() const;
  // A wait-wake request from above (the class driver's) is passed down and pending.
  BOOLEAN IsPassedWaitWakePending() const;
  // Cancels that request (removal: it holds the remove lock until the bus completes it).
  VOID CancelPassedWaitWake();
  VOID AcquirePowerMutex() { ExAcquireFastMutex(&m_PowerMutex); }
  VOID ReleasePowerMutex() { ExReleaseFastMutex(&m_PowerMutex); }
  BOOLEAN GetPowerManageEnable() const { return m_bPowerManageEnable.load(); }
  VOID SetPowerManageEnable(BOOLEAN enable) { m_bPowerManageEnable = enable; }

  // ---- State for derived classes and tests ----
  ULONG PnPState() const { return m_PnPState.load(); }
  ULONG PrevPnPState() const { return m_PrevPnPState; }
  SYSTEM_POWER_STATE GetSystemPowerState() const { return m_SystemPowerState.load(); }
  LONG PendingIO() const { return __atomic_load_n(&m_lPendingIO, __ATOMIC_SEQ_CST); }
  LONG RefCount() const { return __atomic_load_n(&m_lRefCount, __ATOMIC_SEQ_CST); }
  const DEVICE_CAPABILITIES& Capabilities() const { return m_DevCaps; }
  PKEVENT SetPowerEvent() { return &m_kSetPowerEvent; }
  PDEVICE_OBJECT SelfDO() const { return m_pSelfDO; }
  PDEVICE_OBJECT PhysicalDO() const { return m_pPhysicalDO; }
  PDEVICE_OBJECT LowerDO() const { return m_pLowerDO; }
  CDriverGlobals& Globals() const { return m_Globals; }
  // Set by AddDevice.
  VOID SetLowerDO(PDEVICE_OBJECT lower) { m_pLowerDO = lower; }
  VOID SetRegistryPath(const UNICODE_STRING& path) { m_RegPath = path; }
  const UNICODE_STRING& RegistryPath() const { return m_RegPath; }
  // The device interface registered for the device (freed with the device).
  PUNICODE_STRING InterfaceName() { return &m_InterfaceName; }
  // Where the driver keeps the pointer to this device; cleared when the device goes.
  VOID SetDeviceSlot(CDevice** slot) { m_ppDeviceSlot = slot; }
  // Removal has begun (surprise removal or remove): no more power-up requests.
  BOOLEAN IsRemoving() const { return m_bRemoving.load(); }

 protected:
  // PnP minor handlers.
  NTSTATUS StartDevice(PIRP Irp);
  NTSTATUS QueryRemoveDevice(PIRP Irp);
  NTSTATUS RemoveDevice(PIRP Irp);
  NTSTATUS CancelRemoveDevice(PIRP Irp);
  NTSTATUS StopDevice(PIRP Irp);
  NTSTATUS QueryStopDevice(PIRP Irp);
  NTSTATUS CancelStopDevice(PIRP Irp);
  NTSTATUS QueryDeviceRelations(PIRP Irp);
  NTSTATUS QueryInterface(PIRP Irp);
  NTSTATUS QueryCapabilities(PIRP Irp);
  NTSTATUS QueryID(PIRP Irp);
  NTSTATUS QueryPnPDeviceState(PIRP Irp);
  NTSTATUS SurpriseRemoveDevice(PIRP Irp);
  NTSTATUS DefaultPnP(PIRP Irp);

  // Completion and work routines.
  static NTSTATUS OnCompletionCallback(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
  static NTSTATUS OnSetPowerCompleted(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
  static VOID OnRequestPowerComplete(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                                     PVOID Context, PIO_STATUS_BLOCK IoStatus);
  static NTSTATUS QueryIDCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
  static VOID WaitWakeCallback(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                               PVOID Context, PIO_STATUS_BLOCK IoStatus);
  static NTSTATUS WaitWakeCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
  static VOID CheckAndRequestPower(PDEVICE_OBJECT DeviceObject, PVOID Context);

  PDEVICE_OBJECT m_pSelfDO;
  PDEVICE_OBJECT m_pPhysicalDO;
  PDEVICE_OBJECT m_pLowerDO = nullptr;
  LONG m_lPendingIO = 1;
  LONG m_lRefCount = 1;
  KEVENT m_kRefEvent{};
  KEVENT m_kPendIOEvent{};
  KEVENT m_kSetPowerEvent{};
  std::atomic<ULONG> m_PnPState{NotStarted};
  ULONG m_PrevPnPState = NotStarted;
  std::atomic<SYSTEM_POWER_STATE> m_SystemPowerState{PowerSystemWorking};
  SYSTEM_POWER_STATE m_SystemWake = PowerSystemUnspecified;
  std::atomic<DEVICE_POWER_STATE> m_DevicePowerState{PowerDeviceD0};
  DEVICE_POWER_STATE m_DeviceWake = PowerDeviceUnspecified;
  IO_REMOVE_LOCK m_RemoveLock{};
  FAST_MUTEX m_PowerMutex{};
  KSPIN_LOCK m_SpinLock = 0;
  std::atomic<BOOLEAN> m_bPowerManageEnable{TRUE};
  PIRP m_pWaitWakeIrp = nullptr;        // exchanged atomically
  PIRP m_pPassedWaitWakeIrp = nullptr;  // exchanged atomically
  DEVICE_CAPABILITIES m_DevCaps{};

 private:
  CDriverGlobals& m_Globals;
  UNICODE_STRING m_RegPath{};
  UNICODE_STRING m_InterfaceName{};
  CDevice** m_ppDeviceSlot = nullptr;
  std::atomic<BOOLEAN> m_bRemoving{FALSE};
  // The thread inside CancelWaitWake's IoCancelIrp; the wait-wake callback lets it leave before
  // the request is freed. Cancellers are serialised by m_WaitWakeCancelMutex.
  std::atomic<PVOID> m_pWaitWakeCanceller{nullptr};
  std::atomic<PVOID> m_pPassedWaitWakeCanceller{nullptr};  // the thread inside CancelPassedWaitWake
  FAST_MUTEX m_WaitWakeCancelMutex{};
};
