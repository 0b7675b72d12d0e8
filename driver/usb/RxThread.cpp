// The receive thread: reads the interrupt-in pipe without pause, hands each transfer to the
// parser, keeps the link alive with loopbacks and pipe or port resets, and puts an idle device
// into selective suspend.
#include "driver/usb/RavLinPen.h"

#define TRACE(bits, ...) FW_TRACE(g_RavlinGlobals, bits, __VA_ARGS__)

namespace {

constexpr LONGLONG kMs = -10000;
const UCHAR kLoopback[] = {0x03, 0x01, H2D_LOOPBACK};
// Extended word 215 = 0x0301: the controller's low-power delay, sent before suspending.
const UCHAR kSuspendPreparation[] = {0x03, 0x04, H2D_SETEEPROM_EX, 0xD7, 0x01, 0x03};

VOID SleepMs(LONGLONG ms) {
  LARGE_INTEGER delay;
  delay.QuadPart = ms * kMs;
  KeDelayExecutionThread(KernelMode, FALSE, &delay);
}

}  // namespace

BOOLEAN CRavLinPen::SelectiveSuspendPossible() {
  return m_bEEPROMOk.load() && WaitWakeOutstanding() && m_SelectiveSuspend.load() != 0 && IsSelSuspendEnabled()
             ? TRUE
             : FALSE;
}

VOID CRavLinPen::RxThreadRoutine(PVOID context) {
  auto* pen = static_cast<CRavLinPen*>(context);
  CDriverGlobals& g = g_RavlinGlobals;
  const USBD_PIPE_HANDLE pipe = pen->m_hPipeHandle;
  const ULONG length = pen->m_ulMaxPacketSize;
  auto* buffer = static_cast<PUCHAR>(g.AllocatePool(length ? length : 1));
  KEVENT readEvent;
  KeInitializeEvent(&readEvent, NotificationEvent, FALSE);
  KeSetPriorityThread(KeGetCurrentThread(), 16);
  KeClearEvent(&pen->m_kPowerDownEvent);

  ULONG misses = 0;
  ULONG lowPowerPasses = 0;
  BOOLEAN resumedFromSuspend = FALSE;
  BOOLEAN lastTransferFailed = FALSE;
  BOOLEAN wasLowPower = FALSE;
  BOOLEAN leave = buffer == nullptr;
  PVOID waitObjects[3] = {pen->m_RxThread.StopEvent(), &readEvent, &pen->m_kPowerDownEvent};

  while (!leave) {
    // a. Out of D0: wait (watching the stop event) until the device is back.
    if (pen->IsLowPower()) {
      pen->m_bIssueSelectiveSuspend = 0;
      wasLowPower = TRUE;
      if (pen->IsIdleIrpPending() && pen->m_VIL2KIssueSolution.load() && ++lowPowerPasses >= 4) {
        TRACE(DBG_THREAD, "RxThread : in low power : CancelSelectiveSuspend()\n");
        pen->CUsbDevice::CancelSelectiveSuspend();
      }
      LARGE_INTEGER timeout;
      timeout.QuadPart = 500 * kMs;
      if (KeWaitForSingleObject(pen->m_RxThread.StopEvent(), Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS)
        break;
      resumedFromSuspend = FALSE;
      continue;
    }
    // b. Back in D0.
    if (wasLowPower) {
      wasLowPower = FALSE;
      lowPowerPasses = 0;
      if (pen->m_VIL2KIssueSolution.load() && lastTransferFailed) {
        pen->AbortPipe(pipe);
        if (pen->m_ulResetUSBDev.load() && pen->ResetDevice()) lastTransferFailed = FALSE;
        pen->ResetPipe(pipe);
        SleepMs(500);
      }
    }
    // c. The read time-out.
    KeClearEvent(&pen->m_kPowerDownEvent);
    LONGLONG timeoutMs = 500;
    if (pen->bGetLoopBackFlag.load()) {
      ULONG count = pen->m_IdleTimeout.load();
      count = count < 1 ? 1 : (count > 100 ? 100 : count);
      timeoutMs = static_cast<LONGLONG>(count) * (pen->m_VIL2KIssueSolution.load() ? 1000 : 3000);
    }
    // d. One read request per pass.
    URB urb;
    RtlZeroMemory(&urb, sizeof(urb));
    PIRP irp = pen->AllocateUsbPipeIrp(&urb);
    if (!irp) {
      TRACE(DBG_THREAD, "RxThread : AllocateUsbPipeIrp fail\n");
      SleepMs(500);
      continue;
    }
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), pipe, buffer, nullptr,
                                           length, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    IoSetCompletionRoutine(irp, RxCompletionRoutine, &readEvent, TRUE, TRUE, TRUE);
    KeClearEvent(&readEvent);
    IoCallDriver(pen->LowerDO(), irp);

    // e. Stop, data or power-down, with the time-out.
    LARGE_INTEGER timeout;
    timeout.QuadPart = timeoutMs * kMs;
    const NTSTATUS wait =
        KeWaitForMultipleObjects(3, waitObjects, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr);
    BOOLEAN selectiveSuspend = FALSE;
    if (wait == STATUS_WAIT_0 || wait == STATUS_WAIT_2) {
      // f. Stop or power-down: cancel the read and let the pipe go quiet.
      IoCancelIrp(irp);
      KeWaitForSingleObject(&readEvent, Executive, KernelMode, FALSE, nullptr);
      pen->AbortPipe(pipe);
      if (wait == STATUS_WAIT_2) TRACE(DBG_THREAD, "RxThread::Receive Powering Down Event \n");
      IoFreeIrp(irp);
      KeClearEvent(&readEvent);
      if (wait == STATUS_WAIT_0) {
        // Leaving: no need to wait out the pause the power-down path takes.
        break;
      }
      SleepMs(500);
      continue;
    }
    BOOLEAN completed = wait == STATUS_WAIT_1 ? TRUE : FALSE;
    if (wait == STATUS_TIMEOUT) {
      IoCancelIrp(irp);
      KeWaitForSingleObject(&readEvent, Executive, KernelMode, FALSE, nullptr);
      // The read may have completed at the instant the wait timed out: its data is parsed.
      if (NT_SUCCESS(irp->IoStatus.Status) && urb.UrbHeader.Status == USBD_STATUS_SUCCESS) completed = TRUE;
    }
    if (!completed) {
      TRACE(DBG_THREAD, "Rxthread::TimeOut\n");
      if (pen->m_VIL2KIssueSolution.load()) {
        if (!resumedFromSuspend) {
          TRACE(DBG_THREAD, "RXThread:: Rx wait timeout. Send loopback\n");
          pen->m_pTxFifo->Write(kLoopback, 1, sizeof(kLoopback));
        }
        if (++misses >= 6) {
          misses = 0;
          // The controller is told to prepare only for a suspend that can happen.
          if (pen->SelectiveSuspendPossible()) {
            pen->m_pTxFifo->Write(kSuspendPreparation, 1, sizeof(kSuspendPreparation));
            SleepMs(500);
            selectiveSuspend = TRUE;
          }
        }
      } else if (!pen->bGetLoopBackFlag.load()) {
        if (!resumedFromSuspend) {
          pen->m_pTxFifo->Write(kLoopback, 1, sizeof(kLoopback));
          ++misses;
        }
        if (misses >= 6) {
          misses = 0;
          pen->AbortPipe(pipe);
          if (pen->m_ulResetUSBDev.load()) pen->ResetDevice();
          pen->ResetPipe(pipe);
          SleepMs(500);
          selectiveSuspend = TRUE;
        }
      } else {
        selectiveSuspend = TRUE;
      }
    } else {
      // g. The read completed.
      const USBD_STATUS urbStatus = urb.UrbHeader.Status;
      if (urbStatus != USBD_STATUS_SUCCESS) {
        if (urbStatus == USBD_STATUS_CANCELED) {
          TRACE(DBG_THREAD, "RxThread::URB canceled\n");
        } else {
          TRACE(DBG_THREAD, "RxThread::URB error = %X \n", static_cast<ULONG>(urbStatus));
          // VIL2K defers the recovery to the return from a suspend; when no suspend can happen
          // the pipe would stay halted for good, so it is recovered at once.
          if (!pen->m_VIL2KIssueSolution.load() || !pen->SelectiveSuspendPossible()) {
            pen->AbortPipe(pipe);
            if (pen->m_ulResetUSBDev.load()) pen->ResetDevice();
            pen->ResetPipe(pipe);
            SleepMs(500);
          }
        }
        pen->m_bIssueSelectiveSuspend = 1;
        lastTransferFailed = TRUE;
      } else {
        misses = 0;
        if (pen->IsIdleIrpPending()) {
          TRACE(DBG_THREAD, "RxThread::Read Data Event! CancelSelectiveSuspend()\n");
          pen->CUsbDevice::CancelSelectiveSuspend();
        }
        const ULONG received = urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
        if (received > 0) pen->ParseInputAndDispatch(buffer, received > length ? length : received);
        if (pen->m_bIssueSelectiveSuspend.load() && pen->m_VIL2KIssueSolution.load()) {
          // One preparation per suspend request, and only for a suspend that can happen: the
          // request is taken either way (a reply to the preparation must not raise it again).
          pen->m_bIssueSelectiveSuspend = 0;
          if (pen->SelectiveSuspendPossible()) {
            pen->m_pTxFifo->Write(kSuspendPreparation, 1, sizeof(kSuspendPreparation));
            selectiveSuspend = TRUE;
          }
        } else if (!pen->bGetLoopBackFlag.load()) {
          pen->m_pTxFifo->Write(kLoopback, 1, sizeof(kLoopback));
        }
      }
    }
    // h. Selective suspend.
    if (selectiveSuspend && pen->m_bEEPROMOk.load()) {
      if (!pen->WaitWakeOutstanding()) {
        TRACE(DBG_THREAD, "RXThread::No WaitWake IRP Pended, we can not issue selective suspend \n");
      } else {
        SleepMs(500);
        if (pen->m_SelectiveSuspend.load() == 0) {
          TRACE(DBG_THREAD, "RXThread:: Selective Suspend Disable.\n");
        } else if (pen->IsSelSuspendEnabled()) {
          pen->CUsbDevice::IssueSelectiveSuspend();
          PVOID idleObjects[3] = {pen->m_RxThread.StopEvent(), &pen->m_kIdleEvent, &pen->m_kPowerDownEvent};
          LARGE_INTEGER idleTimeout;
          idleTimeout.QuadPart = 3000 * kMs;
          const NTSTATUS idle =
              KeWaitForMultipleObjects(3, idleObjects, WaitAny, Executive, KernelMode, FALSE, &idleTimeout, nullptr);
          if (idle == STATUS_WAIT_1) {
            resumedFromSuspend = TRUE;
            TRACE(DBG_THREAD, "RXThread::IdleNotofocationCallBack Event, Enter SelectiveSuspend \n");
            KeClearEvent(&pen->m_kIdleEvent);
          } else if (idle == STATUS_WAIT_2) {
            pen->CUsbDevice::CancelSelectiveSuspend();
          } else if (idle == STATUS_TIMEOUT) {
            pen->CUsbDevice::CancelSelectiveSuspend();
            KeClearEvent(&pen->m_kIdleEvent);
          } else {
            pen->CUsbDevice::CancelSelectiveSuspend();
            leave = TRUE;
          }
        }
      }
    }
    // i. End of pass.
    IoFreeIrp(irp);
    KeClearEvent(&readEvent);
  }

  if (buffer) g.FreePool(buffer);
  pen->m_RxThread.Exiting();
  PsTerminateSystemThread(STATUS_SUCCESS);
}
