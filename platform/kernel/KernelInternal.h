// Shared between the kernel stand-in's sources: the object table behind dispatcher headers, the
// per-thread execution context (IRQL, the driver and device being served), the records of
// driver and device objects, IRP bookkeeping and the system work queue.
#pragma once

#include <wdm.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Dispatcher.h"
#include "platform/kernel/Kernel.h"

struct _DEVOBJ_EXTENSION;

namespace platform::kernel {

using CDeviceRecord = ::_DEVOBJ_EXTENSION;

// ---------------------------------------------------------------------------------------------
// Objects found by the address of their header (KEVENT, KMUTEX, KSEMAPHORE, FAST_MUTEX, threads).

class CKernelObject {
 public:
  virtual ~CKernelObject() = default;
  virtual const char* TypeName() const = 0;
  // The object a wait on it waits for; null when it cannot be waited on.
  virtual CDispatcherObject* Waitable() = 0;
  // The header's address it was registered under (InsertObject).
  std::atomic<const void*> m_address{nullptr};
};

// A registry key opened by ZwOpenKey, ZwCreateKey or IoOpenDeviceRegistryKey.
class CKeyObject : public CKernelObject {
 public:
  CKeyObject(std::string path, ACCESS_MASK access) : m_path(std::move(path)), m_access(access) {}
  const char* TypeName() const override { return "key"; }
  CDispatcherObject* Waitable() override { return nullptr; }
  const std::string m_path;
  const ACCESS_MASK m_access;
};

// The kernel's handle table (thread handles, registry keys).
HANDLE InsertKernelHandle(std::shared_ptr<CKernelObject> object);
std::shared_ptr<CKernelObject> ReferenceKernelHandle(HANDLE handle);
bool CloseKernelHandle(HANDLE handle);

class CKEvent : public CKernelObject {
 public:
  explicit CKEvent(std::shared_ptr<CEventObject> event) : m_event(std::move(event)) {}
  const char* TypeName() const override { return "event"; }
  CDispatcherObject* Waitable() override { return m_event.get(); }
  CEventObject& Event() { return *m_event; }

 private:
  std::shared_ptr<CEventObject> m_event;
};

// Kernel mutex (recursive, owned by a thread) and fast mutex (not recursive).
class CKMutex : public CKernelObject, public CDispatcherObject {
 public:
  explicit CKMutex(bool fast) : m_fast(fast) {}
  const char* TypeName() const override { return m_fast ? "fast mutex" : "mutex"; }
  CDispatcherObject* Waitable() override { return this; }
  bool IsSignalledFor(DispatcherThreadId thread) const override {
    return m_count == 0 || (!m_fast && m_owner == thread);
  }
  bool Satisfy(DispatcherThreadId thread) override {
    m_owner = thread;
    ++m_count;
    return false;
  }
  // Guarded by the dispatcher lock.
  DispatcherThreadId m_owner = 0;
  LONG m_count = 0;
  const bool m_fast;
};

class CKSemaphore : public CKernelObject, public CDispatcherObject {
 public:
  CKSemaphore(LONG count, LONG limit) : m_count(count), m_limit(limit) {}
  const char* TypeName() const override { return "semaphore"; }
  CDispatcherObject* Waitable() override { return this; }
  bool IsSignalledFor(DispatcherThreadId) const override { return m_count > 0; }
  bool Satisfy(DispatcherThreadId) override {
    --m_count;
    return false;
  }
  // Guarded by the dispatcher lock.
  LONG m_count;
  const LONG m_limit;
};

// Registers `object` as the state of the header at `address`, replacing what was there.
void InsertObject(const void* address, std::shared_ptr<CKernelObject> object);
std::shared_ptr<CKernelObject> FindObject(const void* address);
void ReportBadObject(const void* address, const char* routine);
// The object at `address` as a T; a verifier stop (and null) when there is none or it is not a T.
template <typename T>
std::shared_ptr<T> FindObjectAs(const void* address, const char* routine) {
  auto object = std::dynamic_pointer_cast<T>(FindObject(address));
  if (!object) ReportBadObject(address, routine);
  return object;
}
// Memory [begin, begin + size) is being freed: objects whose headers lie in it are forgotten.
void ForgetObjectsIn(const void* begin, size_t size);

// ---------------------------------------------------------------------------------------------
// Per-thread execution context

KIRQL CurrentIrql();
void SetCurrentIrql(KIRQL irql);
// A wait (with a time-out other than zero) is only allowed below DISPATCH_LEVEL.
void CheckWaitIrql(const char* routine, bool zeroTimeout);

struct CDriverRecord;

// The driver whose code the thread runs (for pool tag ownership and thread accounting).
CDriverRecord* CurrentDriver();
class CDriverScope {
 public:
  explicit CDriverScope(CDriverRecord* driver);
  ~CDriverScope();
  CDriverScope(const CDriverScope&) = delete;
  CDriverScope& operator=(const CDriverScope&) = delete;

 private:
  CDriverRecord* m_previous;
};

// Converts a wait's LARGE_INTEGER time-out to emulated microseconds (UINT64_MAX: none).
uint64_t TimeoutToMicroseconds(const LARGE_INTEGER* timeout);

// ---------------------------------------------------------------------------------------------
// Driver and device records

struct CHidRegistrationRecord;

struct CDriverRecord {
  std::string m_service;
  bool m_builtIn = false;
  DRIVER_OBJECT m_object{};
  DRIVER_EXTENSION m_extension{};
  std::u16string m_name;
  std::u16string m_registryPath;
  std::u16string m_serviceKeyName;
  UNICODE_STRING m_registryPathString{};
  std::map<PVOID, std::vector<unsigned char>> m_objectExtensions;
  std::shared_ptr<CHidRegistrationRecord> m_hid;
  std::atomic<size_t> m_runningThreads{0};
  std::atomic<size_t> m_queuedWork{0};  // work items and power requests for its devices
};

CDriverRecord* DriverRecordOf(PDRIVER_OBJECT driver);
// Every loaded driver's record (built-in ones too).
std::vector<CDriverRecord*> LoadedDrivers();
// Pool tags first used by a driver: the tags its leak check covers.
void NoteTagOwner(ULONG tag, CDriverRecord* driver);
std::vector<ULONG> TagsOwnedBy(CDriverRecord* driver);
// Pool for what the stand-in hands to drivers (strings, ids); freed with ExFreePool.
PVOID AllocateSystemPool(size_t size);
// The failure knob: whether this allocation under `tag` is to fail.
bool PoolFailureHit(ULONG tag);
// Whether the calling thread holds the cancel spin lock.
bool CancelSpinLockHeld();
// Verifier: what a driver leaves allocated under its tags when it unloads.
void CheckPoolAtUnload(CDriverRecord* driver);

}  // namespace platform::kernel

// The device object's record, reached through DeviceObjectExtension.
struct _DEVOBJ_EXTENSION {
  PDEVICE_OBJECT m_device = nullptr;
  platform::kernel::CDeviceNode* m_node = nullptr;
  size_t m_extensionSize = 0;
  std::atomic<LONG> m_references{0};
  bool m_deleted = false;
  bool m_wmiRegistered = false;
  // Set by the device's power path, read by others (the bus, the power manager) at any time.
  std::atomic<POWER_STATE> m_systemPower{};
  std::atomic<POWER_STATE> m_devicePower{};
  std::string m_name;
};

namespace platform::kernel {

CDeviceRecord* DeviceRecordOf(PDEVICE_OBJECT device);
// Whether the pointer is a live device object.
bool IsLiveDevice(PDEVICE_OBJECT device);
void ReferenceDevice(PDEVICE_OBJECT device);
void DereferenceDevice(PDEVICE_OBJECT device);
// Associates a device (and what it attaches to later) with a device node.
void SetDeviceNode(PDEVICE_OBJECT device, CDeviceNode* node);
// The top of the stack that `device` belongs to.
PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT device);

// The device whose request the thread serves (IoCallDriver, AddDevice); remove locks
// initialised or acquired there belong to its node.
PDEVICE_OBJECT CurrentDevice();
class CDeviceScope {
 public:
  explicit CDeviceScope(PDEVICE_OBJECT device);
  ~CDeviceScope();
  CDeviceScope(const CDeviceScope&) = delete;
  CDeviceScope& operator=(const CDeviceScope&) = delete;

 private:
  PDEVICE_OBJECT m_previous;
};

// Remove locks of a device node that still hold acquisitions when its removal has finished.
void CheckRemoveLocksAtRemoval(CDeviceNode* node);
// Memory holding remove locks is freed.
void ForgetRemoveLocksIn(const void* begin, size_t size);

// ---------------------------------------------------------------------------------------------
// IRPs the stand-in originates

// Allocates an IRP whose final completion (the walk reaching the top) calls `done` instead of
// freeing it; `done` owns the IRP (IoFreeIrp).
PIRP AllocateOwnedIrp(CCHAR stackSize, std::function<void(PIRP)> done);
// Sends an IRP to `device` with its first stack location prepared by `prepare`, and waits
// for its final completion. Returns the final status; `information` receives IoStatus.Information.
NTSTATUS SendAndWait(PDEVICE_OBJECT device, UCHAR major, UCHAR minor,
                     const std::function<void(PIRP, PIO_STACK_LOCATION)>& prepare, ULONG_PTR* information,
                     NTSTATUS initialStatus);

// ---------------------------------------------------------------------------------------------
// The system work queue: work items, power requests. Threads are added as needed and joined
// at exit.

void QueueSystemWork(std::function<void()> work);
// Waits until the queue is empty and no work runs (real milliseconds); false on time-out.
bool WaitForSystemWorkIdle(uint32_t timeoutMs);

// System threads: joins ended ones; `wait` waits (real ms) for running ones to end.
bool ReapSystemThreads(uint32_t waitMs);

// Wide and narrow strings (names and REG_SZ data are UTF-8 in the registry store).
std::string Narrow(std::u16string_view text);
std::u16string Widen(std::string_view text);
std::u16string FromUnicodeString(PCUNICODE_STRING string);
// Allocates a string buffer for the system (freed with RtlFreeUnicodeString).
bool MakeSystemUnicodeString(std::u16string_view text, PUNICODE_STRING string);

// Device interfaces of a device node are removed when the node goes.
void DropDeviceInterfaces(const std::string& instancePath);

}  // namespace platform::kernel
