// The PC-speaker beep engine: a queue of up to 256 beeps and one thread that plays them one
// after another on the timer's channel 2. Producers never wait for a sound.
#pragma once

#include <wdm.h>

#include <atomic>

class CDriverGlobals;
class CBeepEngine;

#define BEEP_QUEUE_SIZE 256

typedef struct _BEEP_ENTRY {
  ULONG ulFrequency;  // Hz
  ULONG ulDuration;   // ms
} BEEP_ENTRY, *PBEEP_ENTRY;

typedef struct _BEEP_QUEUE {
  ULONG ulReadIndex;
  ULONG ulWriteIndex;
  ULONG ulCount;
  BEEP_ENTRY Entries[BEEP_QUEUE_SIZE];
  KSEMAPHORE kSemaphore;  // one release per queued entry
  KMUTEX kMutex;          // guards indices, count and entries
} BEEP_QUEUE, *PBEEP_QUEUE;

// The thread that plays the queue.
class CBeepThread {
 public:
  explicit CBeepThread(CBeepEngine& engine) : m_Engine(engine) {}
  virtual ~CBeepThread() = default;
  CBeepThread(const CBeepThread&) = delete;
  CBeepThread& operator=(const CBeepThread&) = delete;

  virtual VOID BeepThreadRoutine();
  virtual NTSTATUS Start();
  virtual VOID Stop();
  virtual VOID Close();
  virtual VOID Init();

  PKEVENT StopEvent() { return &m_kStopEvent; }
  BOOLEAN IsRunning() const { return m_bRunning.load() ? TRUE : FALSE; }

 private:
  static VOID ThreadStart(PVOID context);

  CBeepEngine& m_Engine;
  CBeepThread* m_pSelf = nullptr;
  PVOID m_pThread = nullptr;
  KEVENT m_kStopEvent{};
  std::atomic<BOOLEAN> m_bRunning{FALSE};
  std::atomic<BOOLEAN> m_bStopPending{FALSE};
  FAST_MUTEX m_FastMutex{};
};

// One per driver (CDriverGlobals::m_Beep).
class CBeepEngine {
 public:
  explicit CBeepEngine(CDriverGlobals& globals) : m_Globals(globals), g_BeepThread(*this) {}
  CBeepEngine(const CBeepEngine&) = delete;
  CBeepEngine& operator=(const CBeepEngine&) = delete;

  // Sets up the queue and starts the beep thread (DriverEntry).
  VOID InitialBeep();
  // Stops the beep thread; beeps not yet played are dropped (unload).
  VOID CloseBeep();
  // Queues one beep; with 256 queued the beep is dropped.
  VOID PostBeep(ULONG frequency, ULONG duration);
  // Pops the oldest beep; FALSE when the queue is empty.
  BOOLEAN GetBeep(PBEEP_ENTRY entry);
  // Sounds the speaker for `duration` ms, or until the beep thread is told to stop.
  VOID PlayBeep(ULONG frequency, ULONG duration);

  CDriverGlobals& Globals() { return m_Globals; }
  BEEP_QUEUE& Queue() { return BeepQueue; }

 private:
  CDriverGlobals& m_Globals;
  BEEP_QUEUE BeepQueue{};
  CBeepThread g_BeepThread;
  std::atomic<BOOLEAN> m_bInitialised{FALSE};
};
