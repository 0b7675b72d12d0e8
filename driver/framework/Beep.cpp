/*
 * Plays queued tones on the PC speaker from one system thread, so a caller that posts a beep waits
 * for the queue mutex and not for the sound. PostBeep stores an entry and signals the semaphore;
 * the thread wakes on it, pops the entry with GetBeep and hands it to PlayBeep, which programs the
 * timer. InitialBeep must run first, since posting and popping do nothing until it has set the
 * initialised flag. The stop event ends both the thread's wait for work and a sound in progress.
 */
#include "driver/framework/Beep.h"

#include "driver/framework/DriverGlobals.h"

namespace {

constexpr ULONG kTimerClock = 1193180;  // Hz of the programmable interval timer
PUCHAR const kTimerData2 = reinterpret_cast<PUCHAR>(0x42);
PUCHAR const kTimerControl = reinterpret_cast<PUCHAR>(0x43);
PUCHAR const kSpeakerGate = reinterpret_cast<PUCHAR>(0x61);

}  // namespace

// ---------------------------------------------------------------------------------------------
// CBeepThread

VOID CBeepThread::Init() {
  m_bRunning = FALSE;
  m_bStopPending = FALSE;
  m_pThread = nullptr;
  m_pSelf = this;
  // A notification event stays set once signalled, so a single KeSetEvent ends the wait in
  // PlayBeep and then also the wait in the thread's loop.
  KeInitializeEvent(&m_kStopEvent, NotificationEvent, FALSE);
  ExInitializeFastMutex(&m_FastMutex);
}

VOID CBeepThread::ThreadStart(PVOID context) { static_cast<CBeepThread*>(context)->BeepThreadRoutine(); }

// Returns success at once when the thread already runs. The stop flag and event are reset before
// the thread exists, so it cannot see a stop left from an earlier run.
NTSTATUS CBeepThread::Start() {
  if (m_bRunning) return STATUS_SUCCESS;
  m_bRunning = TRUE;
  m_bStopPending = FALSE;
  KeClearEvent(&m_kStopEvent);
  HANDLE handle = nullptr;
  NTSTATUS status = PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, ThreadStart, m_pSelf);
  if (NT_SUCCESS(status)) {
    // The object reference outlives the handle, which can then be closed; Stop waits on this
    // pointer.
    status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &m_pThread, nullptr);
    ZwClose(handle);
    if (!NT_SUCCESS(status)) {
      // Without a reference the thread cannot be waited for: tell it to leave at once.
      KeSetEvent(&m_kStopEvent, IO_NO_INCREMENT, FALSE);
      m_pThread = nullptr;
    }
  }
  if (!NT_SUCCESS(status)) {
    m_pThread = nullptr;
    m_bStopPending = FALSE;
    m_bRunning = FALSE;
  }
  return status;
}

// Waits until the thread has ended, then drops the reference taken in Start. The mutex serialises
// callers, so a second one finds a null pointer and returns. The beep thread must not call this:
// it would wait for itself.
VOID CBeepThread::Stop() {
  ExAcquireFastMutex(&m_FastMutex);
  if (m_pThread) {
    m_bStopPending = TRUE;
    KeSetEvent(&m_kStopEvent, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(m_pThread, Executive, KernelMode, FALSE, nullptr);
    m_bStopPending = FALSE;
    ObDereferenceObject(m_pThread);
    m_pThread = nullptr;
  }
  ExReleaseFastMutex(&m_FastMutex);
}

VOID CBeepThread::Close() { Stop(); }

VOID CBeepThread::BeepThreadRoutine() {
  PVOID objects[2] = {&m_kStopEvent, &m_Engine.Queue().kSemaphore};
  for (;;) {
    NTSTATUS status =
        KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    // With both objects signalled the lower index is reported, so a stop wins over beeps still
    // queued.
    if (m_bStopPending || status == STATUS_WAIT_0) break;
    if (status == STATUS_WAIT_1) {
      BEEP_ENTRY entry;
      if (m_Engine.GetBeep(&entry)) m_Engine.PlayBeep(entry.ulFrequency, entry.ulDuration);
    }
  }
  m_bRunning = FALSE;
  m_bStopPending = FALSE;
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// CBeepEngine

VOID CBeepEngine::InitialBeep() {
  KeInitializeMutex(&BeepQueue.kMutex, 0);
  KeInitializeSemaphore(&BeepQueue.kSemaphore, 0, BEEP_QUEUE_SIZE);
  BeepQueue.ulReadIndex = 0;
  BeepQueue.ulWriteIndex = 0;
  BeepQueue.ulCount = 0;
  // The thread waits on the semaphore and GetBeep needs the flag, so queue, thread object and flag
  // are all ready before Start.
  g_BeepThread.Init();
  m_bInitialised = TRUE;
  NTSTATUS status = g_BeepThread.Start();
  if (!NT_SUCCESS(status)) FW_TRACE(m_Globals, DBG_HOOK, "InitialBeep: no beep thread 0x%X\n", static_cast<ULONG>(status));
}

VOID CBeepEngine::CloseBeep() {
  if (!m_bInitialised) return;
  g_BeepThread.Close();
  LARGE_INTEGER delay;
  delay.QuadPart = -100000;  // 10 ms
  KeDelayExecutionThread(KernelMode, FALSE, &delay);
}

VOID CBeepEngine::PostBeep(ULONG frequency, ULONG duration) {
  if (!m_bInitialised) return;
  KeWaitForSingleObject(&BeepQueue.kMutex, Executive, KernelMode, FALSE, nullptr);
  if (BeepQueue.ulCount < BEEP_QUEUE_SIZE) {
    BeepQueue.Entries[BeepQueue.ulWriteIndex] = {frequency, duration};
    ++BeepQueue.ulCount;
    BeepQueue.ulWriteIndex = (BeepQueue.ulWriteIndex + 1) % BEEP_QUEUE_SIZE;
    // Signalled after the entry is stored and still under the mutex, so a woken reader finds a
    // complete entry.
    SignalSemaphore(&BeepQueue.kSemaphore);
  } else {
    FW_TRACE(m_Globals, DBG_HOOK, "PostBeep: queue full, beep dropped\n");
  }
  KeReleaseMutex(&BeepQueue.kMutex, FALSE);
}

BOOLEAN CBeepEngine::GetBeep(PBEEP_ENTRY entry) {
  if (!m_bInitialised) return FALSE;
  BOOLEAN popped = FALSE;
  KeWaitForSingleObject(&BeepQueue.kMutex, Executive, KernelMode, FALSE, nullptr);
  if (BeepQueue.ulCount != 0) {
    *entry = BeepQueue.Entries[BeepQueue.ulReadIndex];
    BeepQueue.ulReadIndex = (BeepQueue.ulReadIndex + 1) % BEEP_QUEUE_SIZE;
    --BeepQueue.ulCount;
    popped = TRUE;
  }
  KeReleaseMutex(&BeepQueue.kMutex, FALSE);
  return popped;
}

VOID CBeepEngine::PlayBeep(ULONG frequency, ULONG duration) {
  if (frequency == 0 || duration == 0) return;
  // Below 19 Hz the count would not fit the timer's 16 bits; above the clock it would be 0.
  ULONG divisor = kTimerClock / frequency;
  // 1000 Hz gives 1193180 / 1000 = 1193 (0x4A9), sent as 0xA9 then 0x04; 18 Hz would give 66287
  // and is held at 0xFFFF.
  if (divisor < 1) divisor = 1;
  if (divisor > 0xFFFF) divisor = 0xFFFF;
  FW_TRACE(m_Globals, DBG_HOOK, "PlayBeep %lu Hz %lu ms\n", static_cast<unsigned long>(frequency),
           static_cast<unsigned long>(duration));
  WRITE_PORT_UCHAR(kTimerControl, 0xB6);  // channel 2, low then high byte, square wave
  WRITE_PORT_UCHAR(kTimerData2, static_cast<UCHAR>(divisor & 0xFF));
  WRITE_PORT_UCHAR(kTimerData2, static_cast<UCHAR>((divisor >> 8) & 0xFF));
  // The two low bits gate channel 2 and connect it to the speaker; the port's other bits are kept.
  WRITE_PORT_UCHAR(kSpeakerGate, READ_PORT_UCHAR(kSpeakerGate) | 0x03);
  // The stop event ends a long beep early, so unloading never waits for a sound.
  LARGE_INTEGER timeout;
  // Negative means relative, in units of 100 ns: 200 ms becomes -2000000.
  timeout.QuadPart = -static_cast<LONGLONG>(duration) * 10000;
  if (m_bInitialised)
    KeWaitForSingleObject(g_BeepThread.StopEvent(), Executive, KernelMode, FALSE, &timeout);
  else
    KeDelayExecutionThread(KernelMode, FALSE, &timeout);
  WRITE_PORT_UCHAR(kSpeakerGate, READ_PORT_UCHAR(kSpeakerGate) & 0xFC);
}
