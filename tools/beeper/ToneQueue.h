// The beep monitor's tone queue (a ring of 64 slots, so at most 63 tones; one producer per
// controller, one consumer) and the sine synthesis of a tone.
#pragma once

#include <windows.h>

#define TONE_QUEUE_SLOTS 64
#define TONE_SAMPLE_RATE 8000

class ToneQueue {
 public:
  ToneQueue();
  ~ToneQueue();
  ToneQueue(const ToneQueue&) = delete;
  ToneQueue& operator=(const ToneQueue&) = delete;

  // 1 when queued (the semaphore counts it), 0 when full (the tone is dropped).
  int Push(DWORD dwDuration, DWORD dwFrequency);
  // 1 with the oldest tone, 0 when empty.
  int Pop(DWORD* pdwDuration, DWORD* pdwFrequency);
  // Counts the queued tones (null when it could not be created).
  HANDLE Semaphore() const { return m_hSemaphore; }

 private:
  struct Entry {
    DWORD dwDuration;
    DWORD dwFrequency;
  };
  Entry m_entries[TONE_QUEUE_SLOTS] = {};
  int m_nRead = 0;
  int m_nWrite = 0;
  CRITICAL_SECTION m_lock;
  HANDLE m_hSemaphore = nullptr;
};

// Sample i = trunc(cos(i * (6.2832 / rate) * frequency) * 125 + 127): unsigned 8-bit, 2 to 252.
void SynthesizeSine(BYTE* pBuffer, DWORD dwCount, DWORD dwRate, DWORD dwFrequency);
