// The pen core's construction and the parts every transport shares as they are.
#include "driver/framework/PenCore.h"

// The workers and the hook list take the `globals` parameter and not m_G: m_Dev and m_G are
// declared last in the class, so they are initialised after them.
CPenCore::CPenCore(CDevice& device, CDriverGlobals& globals)
    : m_RxThread(globals),
      m_TxThread(globals),
      m_RxReportThread(globals),
      m_EEPROMThread(globals),
      m_EEPROM_EX_Thread(globals),
      m_HookCmd(globals),
      m_Dev(device),
      m_G(globals) {
  InitializeListHead(&m_ReadReportQueue);
  InitializeListHead(&m_PendingIrpQueue);
  // A constructor returns no status, so a failed allocation only leaves a null pointer or a FIFO
  // without a buffer; FifoStatus reports either.
  m_pTxFifo = m_G.New<CFifo>(m_G, PEN_FIFO_UNITS, 1);
  m_pRxFifo = m_G.New<CFifo>(m_G, PEN_FIFO_UNITS, 1);
  KeInitializeEvent(&m_kPowerDownEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&m_kCmdReplyEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&m_kEEPROMReadEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&m_kGetDevInfoEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&m_kStartDeviceGetDevInfoEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&m_kStartQueryIAPBFWVerEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&m_kEEPROMExReplyEvent, NotificationEvent, FALSE);
  KeInitializeMutex(&m_kEventMutex, 0);
  ExInitializeFastMutex(&m_TableMutex);

  m_TxThread.SetRoutine(TxThreadRoutine);
  m_TxThread.SetContext(this);
  m_RxReportThread.SetRoutine(RxReportThreadRoutine);
  m_RxReportThread.SetContext(this);
  m_EEPROMThread.SetRoutine(EEPROMThreadRoutine);
  m_EEPROMThread.SetContext(this);
  m_EEPROM_EX_Thread.SetRoutine(AccessEEPROMExThreadRoutine);
  m_EEPROM_EX_Thread.SetContext(this);
  // The receive thread's routine belongs to the transport, which sets it.
  m_RxThread.SetContext(this);
}

CPenCore::~CPenCore() {
  // The threads use the FIFOs: stop whatever still runs before they go.
  m_EEPROMThread.StopThread();
  m_RxReportThread.StopThread();
  m_RxThread.StopThread();
  m_TxThread.StopThread();
  m_EEPROM_EX_Thread.StopThread();
  m_G.Delete(m_pTxFifo);
  m_G.Delete(m_pRxFifo);
  m_pTxFifo = nullptr;
  m_pRxFifo = nullptr;
}

NTSTATUS CPenCore::FifoStatus() const {
  // The pointer is tested before HasBuffer because New may have returned null.
  const BOOLEAN ready = m_pTxFifo && m_pTxFifo->HasBuffer() && m_pRxFifo && m_pRxFifo->HasBuffer();
  return ready ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

VOID CPenCore::StopPenWork() {
  // Fired while the registrations still exist; JUPCleanAllRemoveEvent releases them below.
  FireRemoveEvents();
  if (IsIdleRequestPending()) CancelIdleRequest();
  m_EEPROMThread.StopThread();
  m_RxReportThread.StopThread();
  m_RxThread.StopThread();
  m_TxThread.StopThread();
  m_EEPROM_EX_Thread.StopThread();
  // The hooks go only after the threads have stopped, since the receive thread dispatches replies
  // through them.
  m_HookCmd.FreeList();
  JupCleanAllBeepEvent();
  JUPCleanAllRemoveEvent();
  CleanAllIRP();
}

// Byte 0 of the caller's own buffer is overwritten, so the packet must be writable and at least
// one byte long. With the flag clear, [03 01 'A'] leaves as [0A 01 'A']; with it set, byte 0 is
// 03.
VOID CPenCore::SendPacketToDevice(PUCHAR packet, ULONG length) {
  packet[0] = m_bOnlyReportHIDPkt2Dev.load() ? 0x03 : 0x0A;
  SendDataOut(packet, length);
}
