// What one driver owns once, whatever its devices: its pool tag, its DebugLevel trace mask, its
// driver object class instance (g_Driver) and its beep engine. Each driver defines one instance
// and hands it to the framework, so two drivers built on the framework never share state.
#pragma once

#include <wdm.h>

#include <atomic>
#include <new>
#include <utility>

#include "driver/framework/Beep.h"

class CMiniDriver;

// Bits of the DebugLevel mask, by area.
#define DBG_OBJECT 0x00000001u    // object life, allocation, registry look-ups
#define DBG_POWER 0x00000002u     // power and PnP capabilities
#define DBG_HID 0x00000004u       // HID requests and event packets
#define DBG_THREAD 0x00000008u    // worker threads and the transmit path
#define DBG_FIFO 0x00000010u      // registry values, FIFOs, command redirection, event clean-up
#define DBG_HOOK 0x00000020u      // command hooks, beep, mouse emulation, settings
#define DBG_EXTEEPROM 0x00000040u // extended EEPROM
#define DBG_IOCTL 0x00000100u     // device control and event tables
#define DBG_STARTUP 0x00002000u   // start-up steps

class CDriverGlobals {
 public:
  // `serviceName` names the driver's service key (DebugLevel is read from it); `unload` is the
  // driver's own unload routine, or null for the framework's.
  CDriverGlobals(ULONG poolTag, PCWSTR serviceName, PDRIVER_UNLOAD unload = nullptr)
      : m_Beep(*this), m_ulPoolTag(poolTag), m_pszServiceName(serviceName), m_pfnUnload(unload) {}
  CDriverGlobals(const CDriverGlobals&) = delete;
  CDriverGlobals& operator=(const CDriverGlobals&) = delete;

  ULONG PoolTag() const { return m_ulPoolTag; }
  PCWSTR ServiceName() const { return m_pszServiceName; }
  PDRIVER_UNLOAD UnloadRoutine() const { return m_pfnUnload; }

  // Read by every thread of the driver without a lock: old or new value.
  ULONG DebugLevel() const { return m_ulDebugLevel.load(std::memory_order_relaxed); }
  void SetDebugLevel(ULONG level) { m_ulDebugLevel.store(level, std::memory_order_relaxed); }
  bool Traces(ULONG bits) const { return (DebugLevel() & bits) != 0; }

  // Non-paged, no-execute pool under the driver's tag.
  PVOID AllocatePool(SIZE_T bytes, POOL_TYPE type = NonPagedPoolNx);
  VOID FreePool(PVOID memory);

  // Objects of the driver live in its pool. Delete through a base pointer needs a virtual
  // destructor and single inheritance (the base at the start of the allocation).
  template <typename T, typename... Args>
  T* New(Args&&... args) {
    void* memory = AllocatePool(sizeof(T));
    return memory ? new (memory) T(std::forward<Args>(args)...) : nullptr;
  }
  template <typename T>
  VOID Delete(T* object) {
    if (!object) return;
    object->~T();
    FreePool(object);
  }

  // The driver object class instance, from DriverEntry to unload.
  CMiniDriver* g_Driver = nullptr;
  // The beep engine, started in DriverEntry and stopped at unload.
  CBeepEngine m_Beep;

 private:
  const ULONG m_ulPoolTag;
  PCWSTR m_pszServiceName;
  PDRIVER_UNLOAD m_pfnUnload;
  std::atomic<ULONG> m_ulDebugLevel{0};
};

// A DbgPrint gated by bits of the driver's DebugLevel mask.
#define FW_TRACE(globals, bits, ...)                      \
  do {                                                    \
    if ((globals).Traces(bits)) DbgPrint(__VA_ARGS__);    \
  } while (0)

// Releases a semaphore by one without waiting. A semaphore at its limit stays saturated (the
// raise is absorbed): the waiters it wakes find the data either way. FALSE when saturated.
BOOLEAN SignalSemaphore(PKSEMAPHORE semaphore, LONG count = 1);

// RtlQueryRegistryValuesEx where the system has it (MmGetSystemRoutineAddress), else
// RtlQueryRegistryValues; no context or environment.
NTSTATUS QueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE table);
