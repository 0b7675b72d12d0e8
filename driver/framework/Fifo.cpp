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
    for (ULONG i = 0; i < n; ++i) {
      RtlCopyMemory(m_pBuffer + static_cast<SIZE_T>(m_ulWriteIndex) * m_ulUnitSize,
                    from + static_cast<SIZE_T>(i) * m_ulUnitSize, m_ulUnitSize);
      m_ulWriteIndex = m_ulWriteIndex + 1 == m_ulCapacity ? 0 : m_ulWriteIndex + 1;
      ++written;
      if (m_ulCount.fetch_add(1, std::memory_order_relaxed) + 1 == m_ulCapacity) {
        FW_TRACE(m_Globals, DBG_FIFO, "CFifo::Write Fifo Full\n");
        break;
      }
      SignalSemaphore(&m_kSemaphore);
    }
  }
  if (written > 0) SignalSemaphore(&m_kSemaphore);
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
  ULONG read = 0;
  while (read < n && m_ulCount.load(std::memory_order_relaxed) > 0) {
    RtlCopyMemory(to + static_cast<SIZE_T>(read) * m_ulUnitSize,
                  m_pBuffer + static_cast<SIZE_T>(m_ulReadIndex) * m_ulUnitSize, m_ulUnitSize);
    m_ulReadIndex = m_ulReadIndex + 1 == m_ulCapacity ? 0 : m_ulReadIndex + 1;
    m_ulCount.fetch_sub(1, std::memory_order_relaxed);
    ++read;
  }
  return read;
}
