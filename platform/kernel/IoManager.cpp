// The I/O manager: driver registration and loading, driver and device objects, device stacks,
// remove locks and work items.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>

#include "platform/base/Fatal.h"
#include "platform/kernel/KernelInternal.h"
#include "platform/win32/RegistryStore.h"

namespace platform::kernel {
namespace {

// Implements driver loading and unloading, device object lifetime and stacking, remove locks and
// work items. A driver entry is registered by name, found or loaded from a library by LoadDriver,
// and run against a fresh driver record; the devices it creates hang off its driver object.
// Devices are reference counted and freed once they are deleted and their last reference is gone,
// which lets queued work outlive a delete. Drivers, registered entries, devices and remove locks
// each have their own lock, and misuse is reported through VerifierStop.
constexpr CSHORT kIoTypeDriver = 4;
constexpr CSHORT kIoTypeDevice = 3;
constexpr ULONG kWorkItemTag = 0x6B576F49;  // "IoWk": the failure knob's tag for work items

bool ServiceNamesEqual(std::string_view a, std::string_view b) { return registry::NamesEqual(a, b); }

// Registered driver entries, by service name.
std::mutex& EntryLock() {
  // A function-local static is built on first use, so a CDriverRegistration constructed during
  // static initialisation finds the mutex ready whatever the order of initialisers.
  static std::mutex lock;
  return lock;
}
std::vector<std::pair<std::string, PDRIVER_INITIALIZE>>& Entries() {
  // Allocated once and left allocated, so no destructor at process exit can pull the list from
  // under late users.
  static auto* entries = new std::vector<std::pair<std::string, PDRIVER_INITIALIZE>>;
  return *entries;
}

// The lock is released before returning. LoadDriver relies on this: loading a library runs its
// registrar, which takes the same non-recursive lock.
PDRIVER_INITIALIZE FindEntry(std::string_view service) {
  std::lock_guard<std::mutex> guard(EntryLock());
  for (const auto& [name, entry] : Entries())
    if (ServiceNamesEqual(name, service)) return entry;
  return nullptr;
}

// A driver library that is not linked in: lib<service>.so on TOUCHSIM_DRIVER_PATH (':'-separated),
// whose registrar runs when it is loaded.
PDRIVER_INITIALIZE LoadDriverLibrary(std::string_view service) {
  const char* path = std::getenv("TOUCHSIM_DRIVER_PATH");
  if (!path) return nullptr;
  std::string dirs(path);
  size_t start = 0;
  // For "/a:/b" (length 5) the passes start at 0 and 3; the next start is 6, past the length,
  // which ends the loop.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path file = std::filesystem::path(dirs.substr(start, end - start)) /
                                 ("lib" + std::string(service) + ".so");
    // A file that exists but does not load is passed over and the next directory is tried. The
    // first library that does load ends the search, even if it registered no entry under this
    // service name.
    if (std::filesystem::exists(file) && ::dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL)) return FindEntry(service);
    start = end + 1;
  }
  return nullptr;
}

// Loaded drivers. Records live until the process ends (driver objects may be referenced by
// completion paths that finish after an unload in a faulty driver).
std::recursive_mutex& DriverLock() {
  // Recursive because LoadDriver calls FindDriver while holding it, and because a DriverEntry
  // running under it may call back into functions here that take it, such as
  // IoAllocateDriverObjectExtension.
  static std::recursive_mutex lock;
  return lock;
}
std::vector<CDriverRecord*>& Drivers() {
  static auto* drivers = new std::vector<CDriverRecord*>;
  return *drivers;
}
std::vector<std::unique_ptr<CDriverRecord>>& UnloadedDrivers() {
  static auto* drivers = new std::vector<std::unique_ptr<CDriverRecord>>;
  return *drivers;
}

// Default handler for every major function a driver does not set. The status is returned as a
// constant because the IRP may no longer exist once it has been completed.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP Irp) {
  Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

// Builds the record and wires up its driver object, but does not list it; the caller adds it to
// Drivers() while holding DriverLock.
CDriverRecord* NewDriverRecord(std::string_view service, bool builtIn) {
  auto* record = new CDriverRecord;
  record->m_service = std::string(service);
  record->m_builtIn = builtIn;
  record->m_name = u"\\Driver\\" + Widen(service);
  record->m_serviceKeyName = Widen(service);
  record->m_registryPath = Widen(ServiceKeyPath(service));
  DRIVER_OBJECT& object = record->m_object;
  object.Type = kIoTypeDriver;
  object.Size = sizeof(DRIVER_OBJECT);
  // This back pointer is what DriverRecordOf reads, so a driver object leads to its record without
  // a search.
  object.DriverSection = record;
  object.DriverExtension = &record->m_extension;
  record->m_extension.DriverObject = &object;
  // The UNICODE_STRING borrows the record's own buffer, so these strings must not be modified
  // afterwards. Lengths are in bytes and Length leaves out the terminator: \Driver\abc has 11
  // characters, giving Length 22 and MaximumLength 24.
  auto setString = [](UNICODE_STRING& string, std::u16string& text) {
    string.Buffer = text.data();
    string.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    string.MaximumLength = static_cast<USHORT>(string.Length + sizeof(WCHAR));
  };
  setString(object.DriverName, record->m_name);
  setString(record->m_extension.ServiceKeyName, record->m_serviceKeyName);
  setString(record->m_registryPathString, record->m_registryPath);
  for (auto& dispatch : object.MajorFunction) dispatch = InvalidDeviceRequest;
  return record;
}

// Devices.
std::mutex g_deviceLock;
// Membership here is what makes a device "live". The same lock also covers the AttachedDevice
// links and each driver's device list.
std::set<PDEVICE_OBJECT> g_devices;

// The block holding a device object, its extension and its record.
struct CDeviceBlock {
  // Must stay the first member: FreeDevice casts the device object's address straight back to the
  // block.
  DEVICE_OBJECT m_object;
  CDeviceRecord m_record;
};

// Called after the device has left g_devices and with g_deviceLock released, by whichever of
// IoDeleteDevice or DereferenceDevice dropped the last reference.
void FreeDevice(PDEVICE_OBJECT device) {
  CDeviceRecord* record = device->DeviceObjectExtension;
  if (record->m_extensionSize) {
    // Tracking is keyed by address, so entries inside the extension must go before the memory
    // does; otherwise they would be taken for objects in a later allocation at the same address.
    ForgetObjectsIn(device->DeviceExtension, record->m_extensionSize);
    ForgetRemoveLocksIn(device->DeviceExtension, record->m_extensionSize);
    std::free(device->DeviceExtension);
  }
  auto* block = reinterpret_cast<CDeviceBlock*>(device);
  // The block was built by placement new in aligned_alloc memory, so it needs an explicit
  // destructor call and free rather than delete.
  block->~CDeviceBlock();
  std::free(block);
}

// ---------------------------------------------------------------------------------------------
// Remove locks: each acquisition is tracked by its tag, like the platform's checked build.

struct CRemoveLockRecord {
  // Outstanding acquisitions per tag. A tag is erased when its count returns to zero.
  std::map<PVOID, LONG> m_tags;
  // The node whose removal checks this lock. Null until a current device supplies one, and null
  // again after that check.
  CDeviceNode* m_node = nullptr;
};
std::mutex g_removeLockLock;
// Ordered by lock address so that ForgetRemoveLocksIn can walk just the locks inside a memory
// block.
std::map<uintptr_t, CRemoveLockRecord> g_removeLocks;

std::string Pointer(const void* p) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", p);
  return text;
}

CDeviceNode* NodeOfCurrentDevice() {
  PDEVICE_OBJECT device = CurrentDevice();
  return device && IsLiveDevice(device) ? device->DeviceObjectExtension->m_node : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Work items

}  // namespace

}  // namespace platform::kernel

struct _IO_WORKITEM {
  PDEVICE_OBJECT m_device = nullptr;
  // True from queueing until just before the routine runs, not until it returns.
  std::atomic<bool> m_queued{false};
};

namespace platform::kernel {

std::string ServiceKeyPath(std::string_view service) {
  return "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + std::string(service);
}

// Adds the entry to the list without calling it; the driver runs when LoadDriver asks for this
// service.
CDriverRegistration::CDriverRegistration(const char* serviceName, PDRIVER_INITIALIZE driverEntry) {
  std::lock_guard<std::mutex> guard(EntryLock());
  Entries().emplace_back(serviceName, driverEntry);
}

CDriverRecord* DriverRecordOf(PDRIVER_OBJECT driver) {
  return driver ? static_cast<CDriverRecord*>(driver->DriverSection) : nullptr;
}

std::vector<CDriverRecord*> LoadedDrivers() {
  std::lock_guard<std::recursive_mutex> guard(DriverLock());
  return Drivers();
}

PDRIVER_OBJECT FindDriver(std::string_view service) {
  std::lock_guard<std::recursive_mutex> guard(DriverLock());
  for (CDriverRecord* record : Drivers())
    if (ServiceNamesEqual(record->m_service, service)) return &record->m_object;
  return nullptr;
}

bool IsDriverLoaded(std::string_view service) { return FindDriver(service) != nullptr; }

// Loading a driver that is already loaded succeeds and hands back the existing object. Otherwise
// the service key must exist in the registry before an entry is looked up, first among those
// registered and then in a driver library.
NTSTATUS LoadDriver(std::string_view service, PDRIVER_OBJECT* driver) {
  std::lock_guard<std::recursive_mutex> guard(DriverLock());
  if (PDRIVER_OBJECT loaded = FindDriver(service)) {
    if (driver) *driver = loaded;
    return STATUS_SUCCESS;
  }
  if (!registry::CRegistryStore::Machine().KeyExists(ServiceKeyPath(service))) return STATUS_OBJECT_NAME_NOT_FOUND;
  PDRIVER_INITIALIZE entry = FindEntry(service);
  if (!entry) entry = LoadDriverLibrary(service);
  if (!entry) return STATUS_OBJECT_NAME_NOT_FOUND;
  CDriverRecord* record = NewDriverRecord(service, false);
  record->m_object.DriverInit = entry;
  // Listed before DriverEntry runs, so lookups made from inside it already find the driver; the
  // failure path takes it off again.
  Drivers().push_back(record);
  NTSTATUS status;
  {
    CDriverScope scope(record);
    SetCurrentIrql(PASSIVE_LEVEL);
    status = entry(&record->m_object, &record->m_registryPathString);
  }
  if (!NT_SUCCESS(status)) {
    // A failed DriverEntry leaves nothing behind: the driver is not loaded.
    Drivers().pop_back();
    if (record->m_object.DeviceObject) VerifierStop("DriverEntry of " + record->m_service + " failed with devices created");
    CheckPoolAtUnload(record);
    // The record is kept rather than deleted, so pointers to its driver object remain valid after
    // the failed load.
    UnloadedDrivers().emplace_back(record);
    return status;
  }
  if (driver) *driver = &record->m_object;
  return STATUS_SUCCESS;
}

// Refuses built-in drivers and any driver that still owns a device; devices must be deleted before
// the unload, since DriverUnload is not reached while one remains on the list.
NTSTATUS UnloadDriver(std::string_view service) {
  std::lock_guard<std::recursive_mutex> guard(DriverLock());
  auto& drivers = Drivers();
  auto it = std::find_if(drivers.begin(), drivers.end(),
                         [&](CDriverRecord* record) { return ServiceNamesEqual(record->m_service, service); });
  if (it == drivers.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  CDriverRecord* record = *it;
  if (record->m_builtIn) return STATUS_INVALID_DEVICE_REQUEST;
  if (record->m_object.DeviceObject) return STATUS_DEVICE_BUSY;
  // Unlisted before DriverUnload runs, so a lookup from inside the routine reports the driver as
  // not loaded.
  drivers.erase(it);
  if (record->m_object.DriverUnload) {
    CDriverScope scope(record);
    record->m_object.DriverUnload(&record->m_object);
  }
  // Work the driver queued must have run before its code goes away.
  for (int i = 0; i < 10000 && record->m_queuedWork > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The wait above is bounded: up to 10000 sleeps of at least 1 ms, so roughly ten seconds or more
  // pass before this is reported.
  if (record->m_queuedWork > 0) VerifierStop("driver " + record->m_service + " unloaded with work items still queued");
  ReapSystemThreads(0);
  if (record->m_runningThreads > 0)
    VerifierStop("driver " + record->m_service + " unloaded with " + std::to_string(record->m_runningThreads.load()) +
                 " system thread(s) still running");
  CheckPoolAtUnload(record);
  UnloadedDrivers().emplace_back(record);
  return STATUS_SUCCESS;
}

// Needs neither a service key nor a registered entry. With a null init the driver keeps the
// default dispatch routines, and UnloadDriver will refuse it.
PDRIVER_OBJECT CreateBuiltInDriver(std::string_view name, PDRIVER_INITIALIZE init) {
  std::lock_guard<std::recursive_mutex> guard(DriverLock());
  CDriverRecord* record = NewDriverRecord(name, true);
  Drivers().push_back(record);
  if (init) {
    CDriverScope scope(record);
    init(&record->m_object, &record->m_registryPathString);
  }
  return &record->m_object;
}

CDeviceRecord* DeviceRecordOf(PDEVICE_OBJECT device) { return device ? device->DeviceObjectExtension : nullptr; }

// The pointer is used purely as a key and is not dereferenced, so asking about a freed device is
// allowed. A deleted device that is still referenced counts as live.
bool IsLiveDevice(PDEVICE_OBJECT device) {
  std::lock_guard<std::mutex> guard(g_deviceLock);
  return g_devices.count(device) != 0;
}

// Dereferences the device, so the caller must already know that it exists.
void ReferenceDevice(PDEVICE_OBJECT device) { ++device->DeviceObjectExtension->m_references; }

// Zero references alone do not free a device; it must also be deleted. With one work item queued
// the count is 2, IoDeleteDevice takes it to 1, and the worker's release takes it to 0 and frees
// the block.
void DereferenceDevice(PDEVICE_OBJECT device) {
  bool free;
  {
    std::lock_guard<std::mutex> guard(g_deviceLock);
    CDeviceRecord* record = device->DeviceObjectExtension;
    free = --record->m_references == 0 && record->m_deleted;
    if (free) g_devices.erase(device);
  }
  if (free) FreeDevice(device);
}

void SetDeviceNode(PDEVICE_OBJECT device, CDeviceNode* node) { device->DeviceObjectExtension->m_node = node; }

PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT device) {
  // The lock keeps the chain still during the walk. A device with nothing attached is its own top.
  std::lock_guard<std::mutex> guard(g_deviceLock);
  while (device->AttachedDevice) device = device->AttachedDevice;
  return device;
}

// ---------------------------------------------------------------------------------------------
// Remove lock checks

void CheckRemoveLocksAtRemoval(CDeviceNode* node) {
  // Problems are collected under the lock and reported once it is released, in a single message
  // covering all the node's locks.
  std::string problems;
  {
    std::lock_guard<std::mutex> guard(g_removeLockLock);
    for (auto& [address, record] : g_removeLocks) {
      if (record.m_node != node) continue;
      // Sums over tags: two acquisitions under one tag and one under another count as 3.
      LONG outstanding = 0;
      for (const auto& [tag, count] : record.m_tags) outstanding += count;
      if (outstanding > 0)
        problems += " lock " + Pointer(reinterpret_cast<void*>(address)) + " holds " + std::to_string(outstanding) +
                    " acquisition(s);";
      // Unbinds the lock from the finished node, so that a later acquisition can bind it to the
      // node current at that time.
      record.m_node = nullptr;
    }
  }
  if (!problems.empty()) VerifierStop("remove lock unbalanced when removal finished:" + problems);
}

void ForgetRemoveLocksIn(const void* begin, size_t size) {
  std::string problems;
  {
    std::lock_guard<std::mutex> guard(g_removeLockLock);
    const uintptr_t from = reinterpret_cast<uintptr_t>(begin);
    // Covers the half-open range from begin to begin + size: for a block at 0x1000 of size 0x100,
    // a lock at 0x10F0 is dropped and one at 0x1100 stays.
    auto it = g_removeLocks.lower_bound(from);
    while (it != g_removeLocks.end() && it->first < from + size) {
      LONG outstanding = 0;
      for (const auto& [tag, count] : it->second.m_tags) outstanding += count;
      if (outstanding > 0)
        problems += " lock " + Pointer(reinterpret_cast<void*>(it->first)) + " freed holding " +
                    std::to_string(outstanding) + " acquisition(s);";
      it = g_removeLocks.erase(it);
    }
  }
  if (!problems.empty()) VerifierStop("remove lock unbalanced:" + problems);
}

}  // namespace platform::kernel

using namespace platform;
using namespace platform::kernel;

// ---------------------------------------------------------------------------------------------
// Device objects

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject) {
  if (!DriverObject || !DeviceObject) return STATUS_INVALID_PARAMETER;
  *DeviceObject = nullptr;
  if (PoolFailureHit(0x63766544)) return STATUS_INSUFFICIENT_RESOURCES;  // "Devc"
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up: 100
  // bytes would become 112.
  void* memory = std::aligned_alloc(16, (sizeof(CDeviceBlock) + 15) / 16 * 16);
  if (!memory) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(memory, 0, sizeof(CDeviceBlock));
  auto* block = new (memory) CDeviceBlock{};
  PDEVICE_OBJECT device = &block->m_object;
  device->Type = kIoTypeDevice;
  device->Size = sizeof(DEVICE_OBJECT);
  device->DriverObject = DriverObject;
  device->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0) | (DeviceName ? DO_DEVICE_HAS_NAME : 0);
  device->Characteristics = DeviceCharacteristics;
  device->DeviceType = DeviceType;
  // A lone device needs one stack location; attaching it above another raises this to the lower
  // device's size plus one.
  device->StackSize = 1;
  device->DeviceObjectExtension = &block->m_record;
  block->m_record.m_device = device;
  POWER_STATE system{};
  system.SystemState = PowerSystemWorking;
  POWER_STATE devicePower{};
  devicePower.DeviceState = PowerDeviceD0;
  block->m_record.m_systemPower = system;
  block->m_record.m_devicePower = devicePower;
  // The creation reference, given up by IoDeleteDevice.
  block->m_record.m_references = 1;
  if (DeviceName) block->m_record.m_name = Narrow(FromUnicodeString(DeviceName));
  if (DeviceExtensionSize) {
    // The extension is zeroed, as on the platform.
    size_t size = (DeviceExtensionSize + 15) / 16 * 16;
    device->DeviceExtension = std::aligned_alloc(16, size);
    std::memset(device->DeviceExtension, 0, size);
    // Holds the requested size, not the rounded one; FreeDevice uses it to tell whether there is
    // an extension and how far to search it.
    block->m_record.m_extensionSize = DeviceExtensionSize;
  }
  {
    std::lock_guard<std::mutex> guard(g_deviceLock);
    // Published last, when the object is filled in. New devices go to the head of the driver's
    // list, so the list runs from newest to oldest.
    g_devices.insert(device);
    device->NextDevice = DriverObject->DeviceObject;
    DriverObject->DeviceObject = device;
  }
  *DeviceObject = device;
  return STATUS_SUCCESS;
}

VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
  // Must come before anything that reads the device, because a device already freed has no record
  // to look at.
  if (!IsLiveDevice(DeviceObject)) {
    VerifierStop("IoDeleteDevice of a device object that does not exist (deleted twice?)");
    return;
  }
  CDeviceRecord* record = DeviceObject->DeviceObjectExtension;
  if (record->m_wmiRegistered)
    VerifierStop("device object deleted while still registered with WMI (IoWMIRegistrationControl deregister missing)");
  if (DeviceObject->AttachedDevice) VerifierStop("device object deleted while another device is attached to it");
  bool free;
  {
    std::lock_guard<std::mutex> guard(g_deviceLock);
    if (record->m_deleted) {
      VerifierStop("IoDeleteDevice of a device object deleted already");
      return;
    }
    record->m_deleted = true;
    // Walking a pointer to the link treats head and middle alike. Deleting B from A, B, C stops at
    // A's NextDevice and stores C there.
    PDEVICE_OBJECT* link = &DeviceObject->DriverObject->DeviceObject;
    while (*link && *link != DeviceObject) link = &(*link)->NextDevice;
    if (*link) *link = DeviceObject->NextDevice;
    // If references remain, the device stays in g_devices marked deleted, and the last
    // DereferenceDevice frees it.
    free = --record->m_references == 0;
    if (free) g_devices.erase(DeviceObject);
  }
  if (free) FreeDevice(DeviceObject);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
  if (!IsLiveDevice(SourceDevice) || !IsLiveDevice(TargetDevice)) {
    VerifierStop("IoAttachDeviceToDeviceStack with a device object that does not exist");
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(g_deviceLock);
  PDEVICE_OBJECT top = TargetDevice;
  while (top->AttachedDevice) top = top->AttachedDevice;
  // A top device that is deleted but still referenced accepts nothing new, so the caller must
  // handle a null result.
  if (top->DeviceObjectExtension->m_deleted) return nullptr;
  top->AttachedDevice = SourceDevice;
  SourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  SourceDevice->AlignmentRequirement = top->AlignmentRequirement;
  // The node is inherited from the device below, unless SetDeviceNode or an earlier attach has
  // already supplied one.
  if (!SourceDevice->DeviceObjectExtension->m_node)
    SourceDevice->DeviceObjectExtension->m_node = top->DeviceObjectExtension->m_node;
  return top;
}

// Takes the lower device, the one IoAttachDeviceToDeviceStack returned, not the device being
// detached. It looks in g_devices directly because IsLiveDevice would lock the same non-recursive
// mutex again.
VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
  std::lock_guard<std::mutex> guard(g_deviceLock);
  if (!g_devices.count(TargetDevice) || !TargetDevice->AttachedDevice) {
    VerifierStop("IoDetachDevice of a device that has nothing attached");
    return;
  }
  TargetDevice->AttachedDevice = nullptr;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
  PDEVICE_OBJECT top = TopOfStack(DeviceObject);
  // The caller owns this reference and must drop it, or the device will not be freed after
  // deletion.
  ReferenceDevice(top);
  return top;
}

NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress,
                                         ULONG DriverObjectExtensionSize, PVOID* DriverObjectExtension) {
  CDriverRecord* record = DriverRecordOf(DriverObject);
  std::lock_guard<std::recursive_mutex> guard(DriverLock());
  *DriverObjectExtension = nullptr;
  // Checked with count before the operator[] below, which would insert an entry itself. Each
  // client address can have one extension per driver.
  if (record->m_objectExtensions.count(ClientIdentificationAddress)) return STATUS_OBJECT_NAME_COLLISION;
  auto& storage = record->m_objectExtensions[ClientIdentificationAddress];
  // A zero-size request still gets one byte, so the pointer is non-null and a later lookup can be
  // told apart from "not allocated". The storage belongs to the driver record, not to the caller.
  storage.assign(DriverObjectExtensionSize ? DriverObjectExtensionSize : 1, 0);
  *DriverObjectExtension = storage.data();
  return STATUS_SUCCESS;
}

PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress) {
  CDriverRecord* record = DriverRecordOf(DriverObject);
  std::lock_guard<std::recursive_mutex> guard(DriverLock());
  auto it = record->m_objectExtensions.find(ClientIdentificationAddress);
  return it == record->m_objectExtensions.end() ? nullptr : it->second.data();
}

// ---------------------------------------------------------------------------------------------
// Remove locks

VOID IoInitializeRemoveLockEx(PIO_REMOVE_LOCK Lock, ULONG AllocateTag, ULONG MaxLockedMinutes, ULONG HighWatermark,
                              ULONG RemlockSize) {
  if (RemlockSize != sizeof(IO_REMOVE_LOCK)) VerifierStop("IoInitializeRemoveLockEx with a wrong lock size");
  std::memset(static_cast<void*>(Lock), 0, sizeof(*Lock));
  // The initial bias keeps the count above zero during balanced use, until
  // IoReleaseRemoveLockAndWaitEx takes it away.
  Lock->Common.IoCount = 1;
  Lock->Tag = AllocateTag;
  Lock->MaxLockedMinutes = MaxLockedMinutes;
  Lock->HighWatermark = HighWatermark;
  KeInitializeEvent(&Lock->Common.RemoveEvent, NotificationEvent, FALSE);
  std::lock_guard<std::mutex> guard(g_removeLockLock);
  CRemoveLockRecord& record = g_removeLocks[reinterpret_cast<uintptr_t>(Lock)];
  // Discards tags left by an earlier initialisation at the same address.
  record = CRemoveLockRecord{};
  record.m_node = NodeOfCurrentDevice();
}

NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, PCSTR, ULONG, ULONG) {
  // The count goes up before the acquisition is recorded, as the remover counts it down: a
  // remover that saw no request waits for none, and the late request sees the removal and gets
  // no acquisition.
  bool removed;
  {
    std::lock_guard<std::mutex> guard(g_removeLockLock);
    auto it = g_removeLocks.find(reinterpret_cast<uintptr_t>(RemoveLock));
    if (it == g_removeLocks.end()) {
      VerifierStop("IoAcquireRemoveLock on a lock that was not initialised");
      return STATUS_INVALID_PARAMETER;
    }
    InterlockedIncrement(&RemoveLock->Common.IoCount);
    removed = __atomic_load_n(&RemoveLock->Common.Removed, __ATOMIC_SEQ_CST) != FALSE;
    if (!removed) {
      // A lock initialised with no current device is bound here, on its first acquisition that has
      // one, so that the removal check can find it.
      if (!it->second.m_node) it->second.m_node = NodeOfCurrentDevice();
      ++it->second.m_tags[Tag];
    }
  }
  if (!removed) return STATUS_SUCCESS;
  // The refused request undoes its own increment. It may be the last one the remover is waiting
  // for, so it has to signal the event when it reaches zero.
  if (InterlockedDecrement(&RemoveLock->Common.IoCount) == 0)
    KeSetEvent(&RemoveLock->Common.RemoveEvent, IO_NO_INCREMENT, FALSE);
  return STATUS_DELETE_PENDING;
}

VOID IoReleaseRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG) {
  {
    std::lock_guard<std::mutex> guard(g_removeLockLock);
    auto it = g_removeLocks.find(reinterpret_cast<uintptr_t>(RemoveLock));
    if (it == g_removeLocks.end()) {
      VerifierStop("IoReleaseRemoveLock on a lock that was not initialised");
      return;
    }
    auto tag = it->second.m_tags.find(Tag);
    // The tag is checked before the count is touched, so a mismatched release is reported without
    // disturbing other holders.
    if (tag == it->second.m_tags.end() || tag->second == 0) {
      VerifierStop("IoReleaseRemoveLock with tag " + Pointer(Tag) + " that holds no acquisition (released twice?)");
      return;
    }
    if (--tag->second == 0) it->second.m_tags.erase(tag);
  }
  // With the bias, a remover and one request the count is 3. The remover takes it to 1 and waits;
  // this release takes it to 0 and wakes it.
  if (InterlockedDecrement(&RemoveLock->Common.IoCount) == 0) {
    if (!__atomic_load_n(&RemoveLock->Common.Removed, __ATOMIC_SEQ_CST))
      VerifierStop("remove lock count fell to zero before IoReleaseRemoveLockAndWait");
    KeSetEvent(&RemoveLock->Common.RemoveEvent, IO_NO_INCREMENT, FALSE);
  }
}

VOID IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG) {
  if (CurrentIrql() != PASSIVE_LEVEL) VerifierStop("IoReleaseRemoveLockAndWait above PASSIVE_LEVEL");
  {
    std::lock_guard<std::mutex> guard(g_removeLockLock);
    auto it = g_removeLocks.find(reinterpret_cast<uintptr_t>(RemoveLock));
    if (it == g_removeLocks.end()) {
      VerifierStop("IoReleaseRemoveLockAndWait on a lock that was not initialised");
      return;
    }
    auto tag = it->second.m_tags.find(Tag);
    if (tag == it->second.m_tags.end() || tag->second == 0) {
      VerifierStop("IoReleaseRemoveLockAndWait with tag " + Pointer(Tag) +
                   " that holds no acquisition (the caller must hold the lock once)");
      return;
    }
    if (--tag->second == 0) it->second.m_tags.erase(tag);
  }
  // Set before the counts drop, so new acquisitions are refused and a release that reaches zero
  // sees the removal under way instead of reporting an imbalance.
  __atomic_store_n(&RemoveLock->Common.Removed, TRUE, __ATOMIC_SEQ_CST);
  InterlockedDecrement(&RemoveLock->Common.IoCount);  // the caller's acquisition
  // Zero here means no request is outstanding, so there is nobody left to signal the event and
  // waiting would not end.
  if (InterlockedDecrement(&RemoveLock->Common.IoCount) > 0)  // the initial bias
    KeWaitForSingleObject(&RemoveLock->Common.RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Work items

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject) {
  if (PoolFailureHit(kWorkItemTag)) return nullptr;
  auto* item = new _IO_WORKITEM;
  // Allocation takes no device reference; one is held just while the item is queued.
  item->m_device = DeviceObject;
  return item;
}

VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem) {
  if (IoWorkItem->m_queued) VerifierStop("IoFreeWorkItem of a work item that is still queued");
  delete IoWorkItem;
}

VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE, PVOID Context) {
  // The atomic exchange tests and claims in one step, so of two racing callers one queues the item
  // and the other is reported.
  if (IoWorkItem->m_queued.exchange(true)) {
    VerifierStop("IoQueueWorkItem of a work item that is queued already");
    return;
  }
  PDEVICE_OBJECT device = IoWorkItem->m_device;
  // The device (and so its driver) stays until the routine has run.
  ReferenceDevice(device);
  CDriverRecord* driver = DriverRecordOf(device->DriverObject);
  // Counted before the work is handed over, so UnloadDriver cannot read zero while this item is
  // pending.
  ++driver->m_queuedWork;
  QueueSystemWork([IoWorkItem, WorkerRoutine, Context, device, driver] {
    // Cleared before the routine runs, so the routine may queue its own item again or free it. The
    // item is not touched after this point for that reason.
    IoWorkItem->m_queued = false;
    {
      CDriverScope scope(driver);
      CDeviceScope deviceScope(device);
      WorkerRoutine(device, Context);
    }
    // The driver's count drops last, so UnloadDriver keeps waiting while releasing the device may
    // still be freeing it.
    DereferenceDevice(device);
    --driver->m_queuedWork;
  });
}
