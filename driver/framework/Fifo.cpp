#include "driver/framework/Fifo.h"

#include "driver/framework/DriverGlobals.h"

namespace {

class CMutexHold {
 public:
  explicit CMutexHold(PKMUTEX mutex) : m_mutex(mutex) {
    KeWaitForSingleObject(m_mutex, Executive, KernelMode, FALSE, nullptr);
  }
  ~CMutexHold() { KeReleaseMutex(m_mutex, FALSE); }
  CMutexHold(const CMutexHold&) = delete;
  CMutexHold& operator=(const CMutexHold&) = delete;

 private:
  PKMUTEX m_mutex;
};

}  // namespace

CFifo::CFifo(CDriverGlobals& globals, ULONG capacity, ULONG unitSize)
    : m_ulCapacity(capacity), m_ulUnitSize(unitSize), m_Globals(globals) {
  KeInitializeMutex(&m_kMutex, 0);
  KeInitializeSemaphore(&m_kSemaphore, 0, 0x7FFFFFFF);
  // Two 32-bit factors: the 64-bit product cannot overflow.
  const ULONGLONG bytes = static_cast<ULONGLONG>(capacity) * unitSize;
  if (bytes != 0) m_pBuffer = static_cast<PUCHAR>(m_Globals.AllocatePool(static_cast<SIZE_T>(bytes)));
}

CFifo::~CFifo() { ReleaseResource(); }

VOID CFifo::ReleaseResource() {
  CMutexHold hold(&m_kMutex);
  if (m_pBuffer) {
    m_Globals.FreePool(m_pBuffer);
    m_pBuffer = nullptr;
  }
}

ULONG CFifo::Write(const VOID* source, ULONG unitSize, ULONG n) {
  const auto* from = static_cast<const UCHAR*>(source);
  ULONG written = 0;
  ULONG releases = 0;
  {
    CMutexHold hold(&m_kMutex);
    if (!m_pBuffer) return 0;
    const ULONG count = m_ulCount.load(std::memory_order_relaxed);
    if (count == m_ulCapacity) {
      FW_TRACE(m_Globals, DBG_FIFO, "Fifo full!!!\n");
      SignalSemaphore(&m_kSemaphore);
      return 0;
    }
    // count <= capacity always holds, so the difference cannot wrap.
    if (n > m_ulCapacity - count) {
      FW_TRACE(m_Globals, DBG_FIFO, "Fifo not enough space!!!\n");
      SignalSemaphore(&m_kSemaphore);
      return 0;
    }
    if (unitSize != m_ulUnitSize) {
      FW_TRACE(m_Globals, DBG_FIFO, "CFifo::Write UnitSize: %d != this->m_ulUnitSize: %d\n", static_cast<int>(unitSize),
               static_cast<int>(m_ulUnitSize));
      return 0;
    }
    if (n == 0) return 0;
    // Every unit fits (checked above): copy them in at most two runs around the end.
    const SIZE_T unit = m_ulUnitSize;
    const ULONG first = n < m_ulCapacity - m_ulWriteIndex ? n : m_ulCapacity - m_ulWriteIndex;
    RtlCopyMemory(m_pBuffer + m_ulWriteIndex * unit, from, first * unit);
    if (n > first) RtlCopyMemory(m_pBuffer, from + first * unit, (n - first) * unit);
    m_ulWriteIndex = (m_ulWriteIndex + n) % m_ulCapacity;
    written = n;
    releases = n;
    if (m_ulCount.fetch_add(n, std::memory_order_relaxed) + n == m_ulCapacity) {
      // The unit that filled the FIFO gives no release of its own.
      FW_TRACE(m_Globals, DBG_FIFO, "CFifo::Write Fifo Full\n");
      --releases;
    }
  }
  // One release per unit that left room behind it, and one for the write: raised in one call,
  // which leaves the semaphore where one call per unit would (consumers that wake early would
  // only wait for the mutex).
  if (written > 0) SignalSemaphore(&m_kSemaphore, releases + 1);
  return written;
}

ULONG CFifo::Read(VOID* destination, ULONG unitSize, ULONG n) {
  if (m_ulCount.load(std::memory_order_relaxed) == 0) return 0;
  auto* to = static_cast<UCHAR*>(destination);
  CMutexHold hold(&m_kMutex);
  if (!m_pBuffer) return 0;
  if (unitSize != m_ulUnitSize) {
    FW_TRACE(m_Globals, DBG_FIFO, "CFifo::Read UnitSize: %d != this->m_ulUnitSize: %d\n", static_cast<int>(unitSize),
             static_cast<int>(m_ulUnitSize));
    return 0;
  }
  const ULONG available = m_ulCount.load(std::memory_order_relaxed);
  const ULONG read = n < available ? n : available;
  if (read == 0) return 0;
  const SIZE_T unit = m_ulUnitSize;
  const ULONG first = read < m_ulCapacity - m_ulReadIndex ? read : m_ulCapacity - m_ulReadIndex;
  RtlCopyMemory(to, m_pBuffer + m_ulReadIndex * unit, first * unit);
  if (read > first) RtlCopyMemory(to + first * unit, m_pBuffer, (read - first) * unit);
  m_ulReadIndex = (m_ulReadIndex + read) % m_ulCapacity;
  m_ulCount.fetch_sub(read, std::memory_order_relaxed);
  return read;
}
