// A system thread with a stop event. The routine receives the context, waits on StopEvent()
// among its own objects, leaves when it is signalled (or IsStopPending()), calls Exiting() and
// ends with PsTerminateSystemThread(STATUS_SUCCESS).
#pragma once

#include <wdm.h>

#include <atomic>

class CDriverGlobals;

class CThread {
 public:
  explicit CThread(CDriverGlobals& globals);
  // Stops a thread still running: its routine may use its owner.
  ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  VOID SetRoutine(PKSTART_ROUTINE routine) { m_pRoutine = routine; }
  VOID SetContext(PVOID context) { m_pContext = context; }
  // STATUS_UNSUCCESSFUL while running or while an ended thread is still held (until StopThread).
  NTSTATUS StartThread();
  // Signals the stop event and waits for the thread; returns at once when there is none.
  NTSTATUS StopThread();
  BOOLEAN IsStopPending() const { return m_bStopPending.load() ? TRUE : FALSE; }
  BOOLEAN IsRunning() const { return m_bRunning.load() ? TRUE : FALSE; }
  PKEVENT StopEvent() { return &m_kStopEvent; }
  // The thread object while a thread is held (null otherwise).
  PVOID ThreadObject() const { return m_pThread; }
  // Called by the routine as it leaves.
  VOID Exiting() { m_bRunning = FALSE; }

 private:
  std::atomic<BOOLEAN> m_bRunning{FALSE};
  std::atomic<BOOLEAN> m_bStopPending{FALSE};
  PVOID m_pThread = nullptr;
  PKSTART_ROUTINE m_pRoutine = nullptr;
  KEVENT m_kStopEvent{};
  PVOID m_pContext = nullptr;
  KMUTEX m_kMutex{};
  CDriverGlobals& m_Globals;
};
