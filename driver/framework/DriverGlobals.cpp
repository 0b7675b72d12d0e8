/*
 * Provides the tagged pool, semaphore release and registry query that the framework's classes
 * share. AllocatePool and FreePool use the same m_ulPoolTag, so a block must go back through the
 * instance it came from.
 */
#include "driver/framework/DriverGlobals.h"

PVOID CDriverGlobals::AllocatePool(SIZE_T bytes, POOL_TYPE type) {
  PVOID memory = ExAllocatePoolWithTag(type, bytes, m_ulPoolTag);
  FW_TRACE(*this, DBG_OBJECT, "Allocate %zu bytes: 0x%p\n", static_cast<size_t>(bytes), memory);
  return memory;
}

VOID CDriverGlobals::FreePool(PVOID memory) {
  if (!memory) return;
  FW_TRACE(*this, DBG_OBJECT, "Free 0x%p\n", memory);
  ExFreePoolWithTag(memory, m_ulPoolTag);
}

BOOLEAN SignalSemaphore(PKSEMAPHORE semaphore, LONG count) {
  try {
    KeReleaseSemaphore(semaphore, IO_NO_INCREMENT, count, FALSE);
    return TRUE;
  } catch (const KERNEL_RAISED_STATUS&) {
    // Past the limit: raise it one at a time as far as it goes and leave it saturated there.
    // Re-initialising it under waiters would lose them.
    for (LONG i = 0; i < count; ++i) {
      // With room for 2 and a count of 5, the bulk release raises without adding anything. Two
      // single releases then succeed, the third raises and ends the loop, and the caller gets
      // FALSE although two units were added.
      try {
        KeReleaseSemaphore(semaphore, IO_NO_INCREMENT, 1, FALSE);
      } catch (const KERNEL_RAISED_STATUS&) {
        break;
      }
    }
    return FALSE;
  }
}

NTSTATUS QueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE table) {
  typedef NTSTATUS (*PQUERY_REGISTRY_VALUES)(ULONG, PCWSTR, PRTL_QUERY_REGISTRY_TABLE, PVOID, PVOID);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"RtlQueryRegistryValuesEx");
  auto query = reinterpret_cast<PQUERY_REGISTRY_VALUES>(MmGetSystemRoutineAddress(&name));
  if (!query) query = RtlQueryRegistryValues;
  return query(relativeTo, path, table, nullptr, nullptr);
}
