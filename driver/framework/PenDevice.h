// The life cycle of a pen device, whatever carries its bytes: start with the start-up
// identification, stop, query-remove and its cancel, surprise removal, removal, power and system
// control. A driver's device is a CPenDevice over its transport device (CUsbDevice, or CDevice
// itself for the serial line) and supplies the few steps that touch the lower device.
#pragma once

#include <wdm.h>
#include <wmilib.h>

#include "driver/framework/PenCore.h"

template <class TTransport>
class CPenDevice : public TTransport, public CPenCore {
 public:
  CPenDevice(CDriverGlobals& globals, PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo)
      : TTransport(globals, fdo, pdo), CPenCore(*this, globals) {}
  ~CPenDevice() override { StopWorking(); }

  // ---- CDevice slots ----
  // No device without its FIFOs: AddDevice fails instead.
  NTSTATUS ConstructionStatus() override { return FifoStatus(); }
  NTSTATUS OnInternalControl(PIRP Irp) override { return DispatchHidRequest(Irp); }
  NTSTATUS OnSystemControl(PIRP Irp) override;
  NTSTATUS OnStartDevice(PIRP Irp) override;
  NTSTATUS OnQueryRemoveDevice(PIRP Irp) override;
  NTSTATUS OnRemoveDevice(PIRP Irp) override;
  NTSTATUS OnSurpriseRemoveDevice(PIRP Irp) override;
  NTSTATUS OnCancelRemoveDevice(PIRP Irp) override;
  NTSTATUS OnStopDevice(PIRP Irp) override;
  NTSTATUS OnSetPower(PIRP Irp) override;

  // The worker threads: read-report, transmit, receive, start-up (and the extended-EEPROM thread
  // where it is switched on); stopped with everything they hold (StopPenWork).
  NTSTATUS StartWorking();
  NTSTATUS StopWorking();

  BOOLEAN m_bInterfaceEnabled = FALSE;
  WMILIB_CONTEXT m_WmiLibContext{};

 protected:
  // ---- What the transport supplies ----
  // Opens the way to the controller once the start request has come back from below; a failure
  // fails the start before any worker runs.
  virtual NTSTATUS OpenTransport(PIRP Irp) = 0;
  // Closes it after the workers have stopped (stop, query-remove, surprise removal, removal; the
  // last with `removing`); closing what is closed does nothing.
  virtual VOID CloseTransport(PIRP Irp, BOOLEAN removing) = 0;
  // Settings of the transport's own, read with those after the start-up queries.
  virtual VOID ReadTransportSettings() {}

 private:
  static NTSTATUS WaitMs(PKEVENT event, LONGLONG ms) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = ms * -10000;
    return KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout);
  }
  // Stop, query-remove, surprise removal and removal: a start waiting for the start-up thread
  // goes on, the workers end, then the lower device is closed.
  VOID StopAndClose(PIRP Irp, BOOLEAN removing) {
    KeSetEvent(&m_kStartDeviceGetDevInfoEvent, IO_NO_INCREMENT, FALSE);
    KeSetEvent(&m_kStartQueryIAPBFWVerEvent, IO_NO_INCREMENT, FALSE);
    StopWorking();
    CloseTransport(Irp, removing);
  }
};

// ---------------------------------------------------------------------------------------------
// Start

template <class TTransport>
NTSTATUS CPenDevice<TTransport>::OnStartDevice(PIRP Irp) {
  const char* name = Identity().Name;
  // No worker may run without its FIFOs (AddDevice refuses such a device; this holds anyway).
  NTSTATUS status = FifoStatus();
  if (NT_SUCCESS(status)) status = OpenTransport(Irp);
  if (!NT_SUCCESS(status)) {
    FW_TRACE(m_G, DBG_OBJECT, "%s::OnStartDevice : 0x%X \n", name, static_cast<ULONG>(status));
    return status;
  }
  // A start begins with clean framing: a stop inside a packet leaves nothing behind.
  ResetForStart();
  bGetLoopBackFlag = Identity().Loopback ? 0 : 1;
  KeClearEvent(&m_kStartQueryIAPBFWVerEvent);
  KeClearEvent(&m_kStartDeviceGetDevInfoEvent);
  ReadSettingsBeforeWorkers();

  FW_TRACE(m_G, DBG_THREAD, " Start Thread \n");
  StartWorking();
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  m_llHoldOriginTime = now.QuadPart;

  LARGE_INTEGER delay;
  delay.QuadPart = 200 * -10000LL;
  KeDelayExecutionThread(KernelMode, FALSE, &delay);
  if (m_ucIAPBFWVerState.load() == STEP_PENDING) {
    FW_TRACE(m_G, DBG_STARTUP, " wait m_kStartQueryIAPBFWVerEvent \n");
    WaitMs(&m_kStartQueryIAPBFWVerEvent, 90000);
  }
  if (!m_bIsBootLoader.load() && !m_bDevInfoReceived.load()) {
    FW_TRACE(m_G, DBG_STARTUP, " wait m_kStartDeviceGetDevInfoEvent \n");
    WaitMs(&m_kStartDeviceGetDevInfoEvent, 90000);
  }

  ReadTransportSettings();
  ReadSettingsAfterStartUp();
  FW_TRACE(m_G, DBG_OBJECT, "%s::OnStartDevice: STATUS_SUCCESS \n", name);
  this->RegisterWmi();
  IoSetDeviceInterfaceState(this->InterfaceName(), TRUE);
  m_bInterfaceEnabled = TRUE;
  return status;
}

template <class TTransport>
NTSTATUS CPenDevice<TTransport>::StartWorking() {
  m_RxReportThread.StartThread();
  m_TxThread.StartThread();
  m_RxThread.StartThread();
  m_EEPROMThread.StartThread();
  StartEEPROMExThreadIfNeeded();
  return STATUS_SUCCESS;
}

template <class TTransport>
NTSTATUS CPenDevice<TTransport>::StopWorking() {
  StopPenWork();
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Stop and removal: the device stops working already at a query, and a cancelled removal leaves
// it stopped until its next start.

template <class TTransport>
NTSTATUS CPenDevice<TTransport>::OnStopDevice(PIRP Irp) {
  FW_TRACE(m_G, DBG_OBJECT, "%s::OnStopDevice \n", Identity().Name);
  StopAndClose(Irp, FALSE);
  TTransport::OnStopDevice(Irp);
  return STATUS_SUCCESS;
}

template <class TTransport>
NTSTATUS CPenDevice<TTransport>::OnQueryRemoveDevice(PIRP Irp) {
  FW_TRACE(m_G, DBG_OBJECT, "%s::OnQueryRemoveDevice \n", Identity().Name);
  StopAndClose(Irp, FALSE);
  return TTransport::OnQueryRemoveDevice(Irp);
}

template <class TTransport>
NTSTATUS CPenDevice<TTransport>::OnCancelRemoveDevice(PIRP Irp) {
  FW_TRACE(m_G, DBG_OBJECT, "%s::OnCancelRemoveDevice \n", Identity().Name);
  return TTransport::OnCancelRemoveDevice(Irp);
}

template <class TTransport>
NTSTATUS CPenDevice<TTransport>::OnSurpriseRemoveDevice(PIRP Irp) {
  FW_TRACE(m_G, DBG_OBJECT, "%s::OnSurpriseRemoveDevice \n", Identity().Name);
  StopAndClose(Irp, FALSE);
  TTransport::OnSurpriseRemoveDevice(Irp);
  return STATUS_SUCCESS;
}

template <class TTransport>
NTSTATUS CPenDevice<TTransport>::OnRemoveDevice(PIRP Irp) {
  FW_TRACE(m_G, DBG_OBJECT, "%s::OnRemoveDevice \n", Identity().Name);
  this->DeregisterWmi();
  StopAndClose(Irp, TRUE);
  if (m_bInterfaceEnabled) {
    m_bInterfaceEnabled = FALSE;
    IoSetDeviceInterfaceState(this->InterfaceName(), FALSE);
  }
  // The framework frees the device (FIFOs included) once the removal has gone down.
  return TTransport::OnRemoveDevice(Irp);
}

// ---------------------------------------------------------------------------------------------
// Power and system control

template <class TTransport>
NTSTATUS CPenDevice<TTransport>::OnSetPower(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  m_ulPowerType = stack->Parameters.Power.Type;
  m_ulPowerState = static_cast<ULONG>(stack->Parameters.Power.State.DeviceState);
  const DEVICE_POWER_STATE current = this->GetDevicePowerState();
  if (stack->Parameters.Power.Type == DevicePowerState && stack->Parameters.Power.State.DeviceState >= current) {
    FW_TRACE(m_G, DBG_POWER, "%s::SetPower --- Dec Power(current %d => set to %d) \n", Identity().Name,
             static_cast<int>(current), static_cast<int>(stack->Parameters.Power.State.DeviceState));
    KeSetEvent(&m_kPowerDownEvent, IO_NO_INCREMENT, FALSE);
  }
  return TTransport::OnSetPower(Irp);
}

template <class TTransport>
NTSTATUS CPenDevice<TTransport>::OnSystemControl(PIRP Irp) {
  SYSCTL_IRP_DISPOSITION disposition = IrpNotWmi;
  const NTSTATUS status = WmiSystemControl(&m_WmiLibContext, this->SelfDO(), Irp, &disposition);
  switch (disposition) {
    case IrpProcessed:
      this->ReleaseRemoveLock(Irp);
      return status;
    case IrpNotCompleted:
      IoCompleteRequest(Irp, IO_NO_INCREMENT);
      this->ReleaseRemoveLock(Irp);
      return status;
    default:
      return this->PassThroughIrp(Irp);
  }
}
