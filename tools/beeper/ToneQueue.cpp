/*
 * Holds waiting tones in a ring under a critical section and counts them in a semaphore, which the
 * player thread waits on before it calls Pop. Push moves the write index and Pop the read index;
 * equal indexes mean empty, so one slot stays unused to tell full from empty. SynthesizeSine
 * stands apart from the ring and fills the player's sample buffer.
 */
#include "tools/beeper/ToneQueue.h"

#include <cmath>

ToneQueue::ToneQueue() {
  ::InitializeCriticalSection(&m_lock);
  m_hSemaphore = ::CreateSemaphoreA(nullptr, 0, TONE_QUEUE_SLOTS, nullptr);
  if (!m_hSemaphore) m_hSemaphore = ::CreateSemaphoreA(nullptr, 0, TONE_QUEUE_SLOTS, nullptr);
}

ToneQueue::~ToneQueue() {
  if (m_hSemaphore) ::CloseHandle(m_hSemaphore);
  ::DeleteCriticalSection(&m_lock);
}

int ToneQueue::Push(DWORD dwDuration, DWORD dwFrequency) {
  ::EnterCriticalSection(&m_lock);
  // From slot 63 the index wraps to 0; if the read index is 0 then, 63 tones are waiting and the
  // new one is refused.
  const int next = (m_nWrite + 1) % TONE_QUEUE_SLOTS;
  if (next == m_nRead) {
    ::LeaveCriticalSection(&m_lock);
    return 0;
  }
  m_entries[m_nWrite] = {dwDuration, dwFrequency};
  m_nWrite = next;
  // Released only after the entry is stored, so a woken consumer finds it.
  if (m_hSemaphore) ::ReleaseSemaphore(m_hSemaphore, 1, nullptr);
  ::LeaveCriticalSection(&m_lock);
  return 1;
}

int ToneQueue::Pop(DWORD* pdwDuration, DWORD* pdwFrequency) {
  ::EnterCriticalSection(&m_lock);
  if (m_nRead == m_nWrite) {
    ::LeaveCriticalSection(&m_lock);
    return 0;
  }
  *pdwDuration = m_entries[m_nRead].dwDuration;
  *pdwFrequency = m_entries[m_nRead].dwFrequency;
  m_nRead = (m_nRead + 1) % TONE_QUEUE_SLOTS;
  ::LeaveCriticalSection(&m_lock);
  return 1;
}

void SynthesizeSine(BYTE* pBuffer, DWORD dwCount, DWORD dwRate, DWORD dwFrequency) {
  if (!pBuffer || dwRate == 0) return;
  const double step = 6.2832 / dwRate;
  // At rate 8000 and frequency 1000 a period is 8 samples: i = 0 gives 252, i = 4 gives 2.
  for (DWORD i = 0; i < dwCount; ++i)
    pBuffer[i] = static_cast<BYTE>(std::trunc(std::cos(i * step * dwFrequency) * 125.0 + 127.0));
}
