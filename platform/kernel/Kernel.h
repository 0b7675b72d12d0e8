// The kernel stand-in's own controls, for the emulated machine, the other stand-ins (the HID
// class driver, the USB bus) and tests: loading drivers by service name, building device stacks
// on a bus's physical device object and driving them through PnP and power sequences, a test bus,
// pool accounting and its failure knob, the speaker model and the device interfaces.
//
// Drivers never include this; they see only <wdm.h>, <wmilib.h> and <hidport.h>.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Dispatcher.h"

struct _HID_MINIDRIVER_REGISTRATION;

namespace platform::kernel {

// ---------------------------------------------------------------------------------------------
// Drivers

// The registry path of a service's key, "\Registry\Machine\System\CurrentControlSet\Services\<name>".
std::string ServiceKeyPath(std::string_view service);

// A driver library registers its DriverEntry under its service name with a static object of
// this class (which must be linked whole, e.g. from an object library).
class CDriverRegistration {
 public:
  CDriverRegistration(const char* serviceName, PDRIVER_INITIALIZE driverEntry);
};

// Loads a service's driver: finds its registered entry (or a library lib<service>.so on
// TOUCHSIM_DRIVER_PATH that registers it), creates the driver object and calls DriverEntry with
// the service key's path. A missing service key or an unknown driver gives
// STATUS_OBJECT_NAME_NOT_FOUND; a failed DriverEntry its status. A loaded driver is returned as it is.
NTSTATUS LoadDriver(std::string_view service, PDRIVER_OBJECT* driver);
// Unloads a driver that has no devices left: DriverUnload, then the verifier's checks (pool left
// under the driver's tags, system threads of the driver still running). STATUS_DEVICE_BUSY while
// it has devices, STATUS_OBJECT_NAME_NOT_FOUND when not loaded.
NTSTATUS UnloadDriver(std::string_view service);
PDRIVER_OBJECT FindDriver(std::string_view service);
bool IsDriverLoaded(std::string_view service);

// A driver that is part of the stand-ins (a bus driver): its object is created and `init`
// called at once; it is never unloaded.
PDRIVER_OBJECT CreateBuiltInDriver(std::string_view name, PDRIVER_INITIALIZE init);

// ---------------------------------------------------------------------------------------------
// Device stacks and the PnP and power managers

enum class EDeviceNodeState { Added, Started, StopPending, Stopped, RemovePending, SurpriseRemoved, Removed };

// One device node: a stack of device objects on a bus's PDO. PnP requests to one node are
// serialised. Every request is sent to the top of the stack and waited for.
class CDeviceNode {
 public:
  // Asks the PDO for its device and instance ids, loads the function driver's service and
  // calls its AddDevice with the PDO.
  static std::shared_ptr<CDeviceNode> Create(PDEVICE_OBJECT pdo, std::string_view functionService,
                                             NTSTATUS* status = nullptr);
  ~CDeviceNode();
  CDeviceNode(const CDeviceNode&) = delete;
  CDeviceNode& operator=(const CDeviceNode&) = delete;

  PDEVICE_OBJECT Pdo() const { return m_pdo; }
  // The device object on top of the stack (null once removed).
  PDEVICE_OBJECT Top() const;
  EDeviceNodeState State() const;
  // "<device id>\<instance id>" and the device's hardware key ("...\Enum\<instance path>\Device Parameters").
  const std::string& InstancePath() const { return m_instancePath; }
  std::string DeviceKeyPath() const;
  std::string DriverKeyPath() const;
  // The node of a device object in any stack (null for none).
  static CDeviceNode* Of(PDEVICE_OBJECT device);

  // Start: IRP_MN_START_DEVICE, then (on success) IRP_MN_QUERY_CAPABILITIES. A failed start is
  // followed by IRP_MN_REMOVE_DEVICE, as the platform does.
  NTSTATUS Start();
  // Query-stop; a refusal is followed by its cancel-stop. Stop sends both query and stop.
  NTSTATUS QueryStop();
  NTSTATUS CancelStop();
  NTSTATUS Stop();
  // Query-remove; a refusal is followed by its cancel-remove.
  NTSTATUS QueryRemove();
  NTSTATUS CancelRemove();
  // IRP_MN_REMOVE_DEVICE. Afterwards the stack must be gone (the function driver detached and
  // deleted its device); drivers left without devices are unloaded.
  NTSTATUS Remove();
  // IRP_MN_SURPRISE_REMOVAL, then IRP_MN_REMOVE_DEVICE.
  NTSTATUS SurpriseRemove();

  NTSTATUS QueryCapabilities(DEVICE_CAPABILITIES* capabilities);
  NTSTATUS QueryId(BUS_QUERY_ID_TYPE type, std::u16string* id);
  NTSTATUS QueryPnpDeviceState(PNP_DEVICE_STATE* state);
  // Any other PnP request: `prepare` fills the top's stack location; returns the final status.
  NTSTATUS SendPnp(UCHAR minor, const std::function<void(PIO_STACK_LOCATION)>& prepare = {},
                   ULONG_PTR* information = nullptr);

  NTSTATUS SetSystemPower(SYSTEM_POWER_STATE state);
  NTSTATUS SetDevicePower(DEVICE_POWER_STATE state);
  NTSTATUS QueryPower(POWER_STATE_TYPE type, POWER_STATE state);

  // I/O from above (tests, the HID class driver's stand-in): a request of any major function
  // sent to the top of the stack and waited for. `prepare` fills the stack location.
  NTSTATUS SendIrp(UCHAR major, UCHAR minor, const std::function<void(PIRP, PIO_STACK_LOCATION)>& prepare,
                   ULONG_PTR* information = nullptr);
  // A device-control request (buffered as its method says), waited for.
  NTSTATUS SendIoControl(ULONG code, bool internal, void* input, ULONG inputLength, void* output,
                         ULONG outputLength, ULONG_PTR* information = nullptr);

 private:
  CDeviceNode() = default;
  NTSTATUS SendLocked(UCHAR major, UCHAR minor, const std::function<void(PIRP, PIO_STACK_LOCATION)>& prepare,
                      ULONG_PTR* information);
  NTSTATUS RemoveLocked(bool surprise);
  void FinishRemovalLocked();

  mutable std::mutex m_lock;
  PDEVICE_OBJECT m_pdo = nullptr;
  std::string m_service;
  std::string m_instancePath;
  EDeviceNodeState m_state = EDeviceNodeState::Added;
  bool m_removed = false;
};

// The WDM version IoIsWdmVersionAvailable reports (6.0 unless changed).
void SetWdmVersion(UCHAR major, UCHAR minor);

// MmGetSystemRoutineAddress finds the routine only while it is available (all are by default).
void SetSystemRoutineAvailable(std::string_view name, bool available);

// The power state a device object last reported with PoSetPowerState.
DEVICE_POWER_STATE ReportedDevicePowerState(PDEVICE_OBJECT device);
SYSTEM_POWER_STATE ReportedSystemPowerState(PDEVICE_OBJECT device);

// A bus driver (stand-in) holding a request: marks it pending with `cancel` as its cancel
// routine. False when the request was cancelled before the routine was set: the caller
// completes it as cancelled instead of keeping it.
bool PendCancellable(PIRP irp, PDRIVER_CANCEL cancel);

// ---------------------------------------------------------------------------------------------
// The test bus: PDOs that answer PnP and power like a simple bus driver, so function drivers
// are tested through real PnP and power sequences.

struct CTestBusPdoConfig {
  std::u16string DeviceId = u"TESTBUS\\VID_0000&PID_0000";
  std::u16string InstanceId = u"1";
  std::vector<std::u16string> HardwareIds;  // default: the device id
  // What IRP_MN_QUERY_CAPABILITIES reports (Size, Version, Address and UINumber are kept).
  DEVICE_CAPABILITIES Capabilities = DefaultCapabilities();
  NTSTATUS StartStatus = STATUS_SUCCESS;
  // Requests other than PnP and power (create, close, device control, ...): the handler must
  // complete or pend the request and return its status. Without one: create, close and cleanup
  // succeed, everything else completes with STATUS_NOT_SUPPORTED.
  std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)> IoHandler;

  static DEVICE_CAPABILITIES DefaultCapabilities();
};

class CTestBusPdo {
 public:
  explicit CTestBusPdo(CTestBusPdoConfig config = {});
  // Deletes the PDO; its device node must have been removed.
  ~CTestBusPdo();
  CTestBusPdo(const CTestBusPdo&) = delete;
  CTestBusPdo& operator=(const CTestBusPdo&) = delete;

  PDEVICE_OBJECT Device() const { return m_pdo; }
  // Every PnP and power minor code the PDO received, in order (power ones as 0x100 | minor).
  std::vector<USHORT> ReceivedMinors() const;
  bool IsWaitWakePending() const;
  // The device wakes the system: the pending wait-wake request completes with `status`.
  bool SignalWake(NTSTATUS status = STATUS_SUCCESS);
  DEVICE_POWER_STATE DevicePowerState() const;

 private:
  friend struct CTestBusAccess;
  CTestBusPdoConfig m_config;
  PDEVICE_OBJECT m_pdo = nullptr;
  mutable std::mutex m_lock;
  std::vector<USHORT> m_minors;
  PIRP m_waitWakeIrp = nullptr;
  DEVICE_POWER_STATE m_powerState = PowerDeviceD0;
};

// ---------------------------------------------------------------------------------------------
// Pool

struct CPoolUsage {
  size_t Allocations = 0;
  size_t Bytes = 0;
};
// What is allocated under a tag now.
CPoolUsage PoolUsage(ULONG tag);
// After `skip` more allocations under `tag` (0: any tag) succeed, the next `count` fail.
// IRPs (IoAllocateIrp, IoBuild*Request, PoRequestPowerIrp) count under 'Irp ' (0x20707249),
// work items under 'IoWk' (0x6B576F49), device objects under 'Devc' (0x63766544).
void SetPoolFailure(ULONG tag, size_t skip, size_t count);
void ClearPoolFailure();

// ---------------------------------------------------------------------------------------------
// System threads and work queues

// System threads started and not yet ended.
size_t RunningSystemThreads();
// The CPU time a running system thread has used, in microseconds (0 for a thread that has
// ended or is not one). For measurements: what one driver thread costs.
uint64_t SystemThreadCpuUs(PVOID thread);
// Waits up to `timeoutMs` (real milliseconds) until every system thread has ended and every
// queued work item and power request has run; joins ended threads. False on time-out.
bool WaitForKernelIdle(uint32_t timeoutMs = 10000);

// Resolves handles that user mode passes to a driver (event handles given to
// ObReferenceObjectByHandle with UserMode). The Win32 stand-in's machine hooks its handle table here.
using UserHandleResolver = std::function<std::shared_ptr<platform::CDispatcherObject>(HANDLE)>;
void SetUserHandleResolver(UserHandleResolver resolver);

// A kernel event object reachable as a PKEVENT, for tests that pass events to drivers as
// user-mode handles.
HANDLE InsertKernelHandleForTest(PKEVENT event);

// ---------------------------------------------------------------------------------------------
// Device interfaces

struct CKernelDeviceInterface {
  std::u16string SymbolicLink;
  GUID ClassGuid{};
  std::string InstancePath;
  bool Enabled = false;
};
std::vector<CKernelDeviceInterface> DeviceInterfaces();
// Called (outside kernel locks) whenever an interface is enabled or disabled.
using DeviceInterfaceObserver = std::function<void(const CKernelDeviceInterface&)>;
void SetDeviceInterfaceObserver(DeviceInterfaceObserver observer);

// WMI registration of a device object (IoWMIRegistrationControl).
bool IsWmiRegistered(PDEVICE_OBJECT device);

// WMI requests to the device of a node that registered with WMI, as the WMI service sends them
// (IRP_MJ_SYSTEM_CONTROL to the top of the stack, waited for). Instance 0 of the block.
struct CWmiRegInfo {
  ULONG Flags = 0;
  std::u16string RegistryPath;
  std::u16string MofResourceName;
  PDEVICE_OBJECT Pdo = nullptr;
};
NTSTATUS WmiQueryRegInfo(CDeviceNode& node, CWmiRegInfo* info);
// `data` receives what the driver filled (or, with STATUS_BUFFER_TOO_SMALL, nothing).
NTSTATUS WmiQueryDataBlock(CDeviceNode& node, const GUID& guid, ULONG bufferSize, std::vector<BYTE>* data);
NTSTATUS WmiSetDataBlock(CDeviceNode& node, const GUID& guid, const std::vector<BYTE>& data);
NTSTATUS WmiSetDataItem(CDeviceNode& node, const GUID& guid, ULONG dataItemId, const std::vector<BYTE>& data);

// ---------------------------------------------------------------------------------------------
// The PC speaker: the timer's channel 2 (ports 0x42, 0x43) and the gate (port 0x61).

struct CSpeakerTone {
  ULONG Divisor = 0;
  ULONG FrequencyHz = 0;   // 1193180 / divisor
  uint64_t StartMs = 0;    // on the one clock
  uint64_t DurationMs = 0; // measured on the one clock
};
// Tones that have ended, oldest first; Take empties the record.
std::vector<CSpeakerTone> SpeakerTones();
std::vector<CSpeakerTone> TakeSpeakerTones();
// Waits (real milliseconds) until at least `count` tones have ended.
bool WaitForSpeakerTones(size_t count, uint32_t timeoutMs);
bool IsSpeakerOn();

// ---------------------------------------------------------------------------------------------
// HID minidriver registration (HidRegisterMinidriver)

// Whether the driver registered with the HID class driver, and what it registered.
bool HidMinidriverRegistration(PDRIVER_OBJECT driver, struct _HID_MINIDRIVER_REGISTRATION* registration);

}  // namespace platform::kernel
