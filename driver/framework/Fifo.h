// A ring buffer of fixed-size units, guarded by a kernel mutex and announced to its consumer
// through a counting semaphore. Any number of producers and consumers; nothing here waits for data.
#pragma once

#include <wdm.h>

#include <atomic>

class CDriverGlobals;

class CFifo {
 public:
  // The buffer (capacity x unit size bytes) comes from the driver's pool; without it every
  // Read and Write is refused.
  CFifo(CDriverGlobals& globals, ULONG capacity, ULONG unitSize);
  ~CFifo();
  CFifo(const CFifo&) = delete;
  CFifo& operator=(const CFifo&) = delete;

  // All `n` units or none; refused when full, short of space, or with another unit size.
  ULONG Write(const VOID* source, ULONG unitSize, ULONG n);
  // Up to `n` units; 0 when empty. Never waits and never takes the semaphore.
  ULONG Read(VOID* destination, ULONG unitSize, ULONG n);
  VOID ReleaseResource();

  // The consumer waits on it (with its stop event); a wake-up that finds nothing is normal.
  PKSEMAPHORE Semaphore() { return &m_kSemaphore; }
  ULONG Count() const { return m_ulCount.load(std::memory_order_relaxed); }
  ULONG Capacity() const { return m_ulCapacity; }
  BOOLEAN HasBuffer() const { return m_pBuffer != nullptr; }

 private:
  ULONG m_ulCapacity;
  ULONG m_ulReadIndex = 0;
  ULONG m_ulWriteIndex = 0;
  std::atomic<ULONG> m_ulCount{0};  // also read without the mutex (Read's early test)
  ULONG m_ulUnitSize;
  KMUTEX m_kMutex{};
  PUCHAR m_pBuffer = nullptr;
  KSEMAPHORE m_kSemaphore{};
  CDriverGlobals& m_Globals;
};
