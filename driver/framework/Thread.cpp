/*
 * Runs one kernel thread at a time and ends it cooperatively: StopThread raises a flag and a
 * manual-reset event that the routine has to watch, then waits on the referenced thread object.
 * StartThread refuses until that reference is dropped, even if the routine has already left.
 */
#include "driver/framework/Thread.h"

#include "driver/framework/DriverGlobals.h"

CThread::CThread(CDriverGlobals& globals) : m_Globals(globals) {
  KeInitializeEvent(&m_kStopEvent, NotificationEvent, FALSE);
  KeInitializeMutex(&m_kMutex, 0);
}

CThread::~CThread() { StopThread(); }

NTSTATUS CThread::StartThread() {
  if (m_bRunning || m_pThread) return STATUS_UNSUCCESSFUL;
  // Set before creation because the new thread may run, and even call Exiting(), before
  // PsCreateSystemThread returns.
  m_bRunning = TRUE;
  m_bStopPending = FALSE;
  KeClearEvent(&m_kStopEvent);
  HANDLE handle = nullptr;
  NTSTATUS status = PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, m_pRoutine, m_pContext);
  if (!NT_SUCCESS(status)) {
    m_pThread = nullptr;
    m_bRunning = FALSE;
    m_bStopPending = FALSE;
    return STATUS_UNSUCCESSFUL;
  }
  status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &m_pThread, nullptr);
  ZwClose(handle);
  if (!NT_SUCCESS(status)) {
    // A thread that cannot be waited for is told to leave at once.
    m_pThread = nullptr;
    m_bStopPending = TRUE;
    KeSetEvent(&m_kStopEvent, IO_NO_INCREMENT, FALSE);
    return STATUS_UNSUCCESSFUL;
  }
  FW_TRACE(m_Globals, DBG_THREAD, "CThread::StartThread : 0x%p\n", m_pThread);
  return STATUS_SUCCESS;
}

NTSTATUS CThread::StopThread() {
  // Concurrent stoppers queue here; the later one finds m_pThread null and returns.
  KeWaitForSingleObject(&m_kMutex, Executive, KernelMode, FALSE, nullptr);
  if (m_pThread) {
    m_bStopPending = TRUE;
    FW_TRACE(m_Globals, DBG_THREAD, "CThread::StopThread : 0x%p\n", m_pThread);
    KeSetEvent(&m_kStopEvent, IO_NO_INCREMENT, FALSE);
    // There is no timeout, so the routine must not call StopThread itself: it would wait for its
    // own end.
    KeWaitForSingleObject(m_pThread, Executive, KernelMode, FALSE, nullptr);
    FW_TRACE(m_Globals, DBG_THREAD, "CThread::StopThread OK!\n");
    m_bRunning = FALSE;
    m_bStopPending = FALSE;
    ObDereferenceObject(m_pThread);
    m_pThread = nullptr;
  }
  KeReleaseMutex(&m_kMutex, FALSE);
  return STATUS_SUCCESS;
}
