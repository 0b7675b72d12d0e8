// The serial transport: opening and closing the lower serial device, the receive thread with
// one 64-byte read outstanding, the write primitive, the framing of the received byte stream
// into command replies and point packets, and the reply routing's serial differences.
#include "driver/serial/C232MiniPen.h"

#define TRACE(bits, ...) FW_TRACE(g_DromekGlobals, bits, __VA_ARGS__)

namespace {

constexpr LONGLONG kMs = -10000;
constexpr LONGLONG kReadBackOffMs = 20;        // after a failed read, before the next
constexpr LONGLONG kLowPowerPollMs = 500;      // while the device is not in D0
constexpr LONGLONG kAllocationRetryMs = 10;    // after an IRP allocation failure
constexpr ULONG kAllocationTries = 3;
constexpr int kPowerSettleMs = 200;        // after a power-down notice, for the device to leave D0

// Waits `ms` on `stop`; TRUE when it was signalled.
BOOLEAN StopWithin(PKEVENT stop, LONGLONG ms) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = ms * kMs;
  return KeWaitForSingleObject(stop, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS ? TRUE : FALSE;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The lower device

NTSTATUS C232MiniPen::CreateLowerDevice(PIRP Irp) {
  // The START IRP is reused for IRP_MJ_CREATE; its own status and information are kept.
  const NTSTATUS savedStatus = Irp->IoStatus.Status;
  const ULONG_PTR savedInformation = Irp->IoStatus.Information;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  RtlZeroMemory(next, sizeof(*next));
  next->MajorFunction = IRP_MJ_CREATE;
  const NTSTATUS status = ForwardAndWaitIrp(Irp, FALSE);
  if (!NT_SUCCESS(status)) {
    TRACE(DBG_OBJECT, "Create to Next Fail\n");
    Irp->IoStatus.Status = savedStatus;
    Irp->IoStatus.Information = savedInformation;
    return status;
  }
  TRACE(DBG_OBJECT, "Create to Next Ok\n");
  m_bLowerDeviceOpened.fetch_or(1);
  Irp->IoStatus.Status = savedStatus;
  Irp->IoStatus.Information = savedInformation;
  return status;
}

NTSTATUS C232MiniPen::CloseLowerDevice(PIRP Irp) {
  TRACE(DBG_OBJECT, "Close Next \n");
  if (!(m_bLowerDeviceOpened.fetch_and(~1u) & 1)) return STATUS_SUCCESS;
  // The IRP being handled (stop, query-remove, remove, surprise removal) carries the cleanup and
  // the close; its own status and information are given back afterwards.
  const NTSTATUS savedStatus = Irp->IoStatus.Status;
  const ULONG_PTR savedInformation = Irp->IoStatus.Information;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  RtlZeroMemory(next, sizeof(*next));
  next->MajorFunction = IRP_MJ_CLEANUP;
  NTSTATUS status = ForwardAndWaitIrp(Irp, FALSE);
  if (!NT_SUCCESS(status)) {
    TRACE(DBG_OBJECT, "CLEANUP Fail\n");
  } else {
    next = IoGetNextIrpStackLocation(Irp);
    RtlZeroMemory(next, sizeof(*next));
    next->MajorFunction = IRP_MJ_CLOSE;
    status = ForwardAndWaitIrp(Irp, FALSE);
    TRACE(DBG_OBJECT, NT_SUCCESS(status) ? "CLOSE Ok\n" : "CLOSE Fail\n");
  }
  Irp->IoStatus.Status = savedStatus;
  Irp->IoStatus.Information = savedInformation;
  return status;
}

// ---------------------------------------------------------------------------------------------
// Writing

NTSTATUS C232MiniPen::SerialSendDataOutCompletionRoutine(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  const NTSTATUS status = Irp->IoStatus.Status;
  if (status == STATUS_SUCCESS) TRACE(DBG_THREAD, "SerialSendDataOut : STATUS_SUCCESS\n");
  else if (status == STATUS_TIMEOUT) TRACE(DBG_THREAD, "SerialSendDataOut : STATUS_TIMEOUT\n");
  else if (status == STATUS_CANCELLED) TRACE(DBG_THREAD, "SerialSendDataOut : STATUS_CANCELLED\n");
  else if (status == STATUS_DELETE_PENDING) TRACE(DBG_THREAD, "SerialSendDataOut : STATUS_DELETE_PENDING\n");
  else if (status == STATUS_DEVICE_NOT_CONNECTED) TRACE(DBG_THREAD, "SerialSendDataOut : STATUS_DEVICE_NOT_CONNECTED\n");
  else TRACE(DBG_THREAD, "SerialSendDataOut : 0x%X\n", static_cast<ULONG>(status));
  KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS C232MiniPen::SerialSendDataOut(PUCHAR data, ULONG length) {
  PDEVICE_OBJECT lower = LowerDO();
  if (!lower || !data || length == 0) return STATUS_INVALID_PARAMETER;
  PIRP irp = nullptr;
  for (ULONG attempt = 0; !irp && attempt < kAllocationTries; ++attempt) {
    irp = IoAllocateIrp(static_cast<CCHAR>(lower->StackSize + 1), FALSE);
    if (!irp) {
      TRACE(DBG_THREAD, "SerialSendDataOut : IoAllocateIrp fail\n");
      if (StopWithin(m_TxThread.StopEvent(), kAllocationRetryMs)) return 0;
    }
  }
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_WRITE;
  next->Parameters.Write.Length = length;
  next->Parameters.Write.ByteOffset.QuadPart = 0;
  irp->AssociatedIrp.SystemBuffer = data;
  irp->Cancel = FALSE;
  IoSetCompletionRoutine(irp, SerialSendDataOutCompletionRoutine, &done, TRUE, TRUE, TRUE);
  for (ULONG i = 0; i < length; ++i) TRACE(DBG_FIFO, "SerialSendDataOut : 0x%02X \n", data[i]);
  IoCallDriver(lower, irp);
  PVOID objects[2] = {m_TxThread.StopEvent(), &done};
  const NTSTATUS wait = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
  NTSTATUS result = 1;
  if (wait == STATUS_WAIT_0) {
    IoCancelIrp(irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    result = 0;
  }
  IoFreeIrp(irp);
  return result;
}

NTSTATUS C232MiniPen::SendDataOut(PVOID data, ULONG length) {
  return SerialSendDataOut(static_cast<PUCHAR>(data), length);
}

VOID C232MiniPen::SendPacketToDevice(PUCHAR packet, ULONG length) {
  if (length == 0) return;
  packet[0] = SERIAL_CMD_HEADER;
  SerialSendDataOut(packet, length);
}

// ---------------------------------------------------------------------------------------------
// Reading

NTSTATUS C232MiniPen::RxCompletionRoutine(PDEVICE_OBJECT, PIRP, PVOID Context) {
  KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

VOID C232MiniPen::RxThreadRoutine(PVOID context) {
  auto* pen = static_cast<C232MiniPen*>(context);
  CDriverGlobals& g = g_DromekGlobals;
  auto* buffer = static_cast<PUCHAR>(g.AllocatePool(SERIAL_READ_LENGTH));
  KEVENT readEvent;
  KeInitializeEvent(&readEvent, NotificationEvent, FALSE);
  KeSetPriorityThread(KeGetCurrentThread(), 16);
  KeClearEvent(&pen->m_kPowerDownEvent);
  PKEVENT stop = pen->m_RxThread.StopEvent();
  PVOID objects[3] = {stop, &readEvent, &pen->m_kPowerDownEvent};
  BOOLEAN leave = buffer == nullptr;

  while (!leave) {
    if (pen->IsLowPower()) {
      TRACE(DBG_THREAD, "RxThreadRoutine::In Low Power State \n");
      if (StopWithin(stop, kLowPowerPollMs)) break;
      continue;
    }
    KeClearEvent(&pen->m_kPowerDownEvent);
    PDEVICE_OBJECT lower = pen->LowerDO();
    PIRP irp = lower ? IoAllocateIrp(lower->StackSize, FALSE) : nullptr;
    if (!irp) {
      // No request to read with: try again after a pause (the stop ends the wait).
      TRACE(DBG_THREAD, "RxThreadRoutine : IoAllocateIrp fail\n");
      if (StopWithin(stop, kAllocationRetryMs * 10)) break;
      continue;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_READ;
    next->Parameters.Read.Length = SERIAL_READ_LENGTH;
    next->Parameters.Read.ByteOffset.QuadPart = 0;
    irp->AssociatedIrp.SystemBuffer = buffer;
    irp->Cancel = FALSE;
    IoSetCompletionRoutine(irp, RxCompletionRoutine, &readEvent, TRUE, TRUE, TRUE);
    KeClearEvent(&readEvent);
    IoCallDriver(lower, irp);

    const NTSTATUS wait = KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    BOOLEAN backOff = FALSE;
    if (wait == STATUS_WAIT_1) {
      const NTSTATUS status = irp->IoStatus.Status;
      const ULONG_PTR information = irp->IoStatus.Information;
      if (information != 0 && NT_SUCCESS(status)) {
        pen->m_ulReadFailures = 0;
        pen->ParseInputAndDispatch(buffer, static_cast<ULONG>(information > SERIAL_READ_LENGTH ? SERIAL_READ_LENGTH
                                                                                                : information));
      } else if (!NT_SUCCESS(status)) {
        // A vanished or failing port: do not spin on it.
        ++pen->m_ulReadFailures;
        backOff = TRUE;
      }
    } else {
      IoCancelIrp(irp);
      KeWaitForSingleObject(&readEvent, Executive, KernelMode, FALSE, nullptr);
      if (wait == STATUS_WAIT_2) TRACE(DBG_THREAD, "RxThread::Receive Powering Down Event \n");
      if (wait == STATUS_WAIT_0) leave = TRUE;
    }
    IoFreeIrp(irp);
    KeClearEvent(&readEvent);
    if (wait == STATUS_WAIT_2) {
      // The power request is on its way down: no new read until the device has left D0 (a
      // request that keeps D0 lets the reads go on after a short while).
      for (int i = 0; i < kPowerSettleMs / 5 && !pen->IsLowPower() && !leave; ++i)
        if (StopWithin(stop, 5)) leave = TRUE;
    }
    if (backOff && StopWithin(stop, kReadBackOffMs)) leave = TRUE;
  }
  if (buffer) g.FreePool(buffer);
  pen->m_RxThread.Exiting();
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// Framing

VOID C232MiniPen::FinishSerialPoint() {
  const UCHAR header = PacketBuffer[0];
  if (!m_bEEPROMOk.load(std::memory_order_relaxed) || m_TouchDisable.load(std::memory_order_relaxed) != 0 ||
      m_bIsBootLoader.load(std::memory_order_relaxed)) {
    TRACE(DBG_THREAD, "DispatchPoint Fail, m_TouchDisable: %02X.\n", static_cast<UCHAR>(m_TouchDisable.load()));
  } else if (!IsAcPenHeader(header)) {
    DispatchPoint();
  } else if (m_ucFunctionSupport.load(std::memory_order_relaxed) & 0x22) {
    DispatchSerialAcPen();
  } else {
    TRACE(DBG_THREAD, "Get AcPen Packet. But this device not supports AcPen. Drop this packet.\n");
  }
  ResetParser();
}

BOOLEAN C232MiniPen::FrameByte(UCHAR b) {
  if (bGetCommandHeader) {
    if (BytesRecved == 1) {
      if (b > SERIAL_MAX_CMD_LENGTH) {
        TRACE(0x80, "dromek : bCmdPacket : get broken data!!!\n");
        ResetParser();
        return FALSE;
      }
      PacketSize = static_cast<ULONG>(b) + 2;
      PacketBuffer[BytesRecved++] = b;
    } else {
      if (BytesRecved >= PACKET_BUFFER_SIZE) {
        TRACE(0x80, "dromek : bCmdPacket : get broken data!!!\n");
        ResetParser();
        return FALSE;
      }
      PacketBuffer[BytesRecved++] = b;
    }
    if (BytesRecved >= PacketSize) {
      TRACE(DBG_THREAD, "Get Command Packet of %d Bytes.\n", static_cast<int>(PacketSize));
      DispatchCmd();
      ResetParser();
    }
    return TRUE;
  }
  if (bGetPointHeader) {
    if (!IsAcPenHeader(PacketBuffer[0]) && (b & 0x80)) {
      TRACE(0x40, "Get Point Header.But it is wrong pkt\nWill issue selective suspend.");
      ResetParser();
      return FALSE;
    }
    PacketBuffer[BytesRecved++] = b;
    if (BytesRecved >= PacketSize) {
      TRACE(DBG_THREAD, "Get Point Packet of %d Bytes.\n", static_cast<int>(PacketSize));
      FinishSerialPoint();
    }
    return TRUE;
  }
  if (b == SERIAL_CMD_HEADER) {
    PacketBuffer[0] = b;
    BytesRecved = 1;
    PacketSize = 0;
    bGetCommandHeader = 1;
    bGetPointHeader = 0;
    return TRUE;
  }
  if ((b & 0x98) == 0x80 || (b & 0xA0) == 0xA0) {
    TRACE(DBG_THREAD, "Get Point Header.\n");
    if (IsAcPenHeader(b)) TRACE(DBG_THREAD, "Get ActivePen Header.\n");
    bGetPointHeader = 1;
    bGetCommandHeader = 0;
    PacketSize = PointPacketLength(b);
    ADResolution = static_cast<UCHAR>((b >> 1) & 3);
    PacketBuffer[0] = b;
    BytesRecved = 1;
    return TRUE;
  }
  TRACE(0x80, "dromek : bCmdPacket : get broken data!!! 0x%x\n", b);
  return TRUE;
}

VOID C232MiniPen::ParseInputAndDispatch(PUCHAR data, ULONG count) {
  if (!data) return;
  // Reads are at most 64 bytes: only the low byte of the count bounds the loop, and a count from
  // outside never reaches past a read's 64 bytes.
  ULONG n = count & 0xFF;
  if (n > SERIAL_READ_LENGTH) n = SERIAL_READ_LENGTH;
  for (ULONG i = 0; i < n; ++i)
    if (!FrameByte(data[i])) return;
}

// The reply routing of the serial line: the controller's replies have header 0x0A and there is
// no loopback, extended-EEPROM or report-format reply to watch for; the rest is the pen core's.
VOID C232MiniPen::DispatchCmd() {
  const ULONG size = PacketSize <= PACKET_BUFFER_SIZE ? PacketSize : PACKET_BUFFER_SIZE;
  if (size < 3) return;
  const UCHAR c = PacketBuffer[2];
  if (c == H2D_LOOPBACK || c == D2H_EEPROM_EX || c == D2H_FORMAT) {
    UCHAR record[PACKET_BUFFER_SIZE] = {};
    RtlCopyMemory(record, PacketBuffer, size);
    record[0] = static_cast<UCHAR>(REPORTID_VENDOR);
    if (m_HookCmd.DispatchCommand(&record[2], size - 2)) return;
    if (m_pRxFifo) m_pRxFifo->Write(record, 1, size);
    return;
  }
  if (c == H2D_GETEEPROM) TRACE(DBG_THREAD, "Get EEPROM Data.\n");
  CPenCore::DispatchCmd();
}
