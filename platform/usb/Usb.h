// The USB bus stand-in: a built-in bus driver with one physical device object per plugged
// device, answering PnP and power like a hub's PDO and the USB requests of its function driver
// (request blocks, port reset, idle notification), and the device side that an emulated device
// implements. For the emulated machine and tests; drivers see only <usb.h>, <usbdlib.h> and
// <usbioctl.h>.
#pragma once

#include <usb.h>
#include <usbioctl.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Kernel.h"

namespace platform::usb {

class CUsbPort;

// An emulated device as the bus sees it. Called from the bus's threads and from the threads of
// the function driver; implementations guard their own state. None of the calls may block on
// the device's own activity: a device that answers later sends its answer with CUsbPort::Send.
class CUsbDeviceModel {
 public:
  virtual ~CUsbDeviceModel() = default;

  // The 18-byte device descriptor and the whole configuration (wTotalLength bytes: the
  // configuration, interface, class and endpoint descriptors).
  virtual std::vector<BYTE> DeviceDescriptor() = 0;
  virtual std::vector<BYTE> ConfigurationDescriptor() = 0;
  // String descriptor `index` (0: the language list); empty stalls the request.
  virtual std::vector<BYTE> StringDescriptor(UCHAR /*index*/, USHORT /*languageId*/) { return {}; }

  // A vendor or class control transfer to the device, host to device, with its data stage.
  // USBD_STATUS_SUCCESS accepts it; USBD_STATUS_STALL_PID (or any other error) fails it.
  virtual USBD_STATUS OnVendorControlOut(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, const std::vector<BYTE>& data) = 0;
  // The same, device to host: fills at most setup.wLength bytes.
  virtual USBD_STATUS OnVendorControlIn(const USB_DEFAULT_PIPE_SETUP_PACKET& /*setup*/, std::vector<BYTE>* /*data*/) {
    return USBD_STATUS_STALL_PID;
  }

  // The device is on a port (before its driver starts) / has left it; `port` may be used to
  // send from OnAttach until OnDetach returns.
  virtual void OnAttach(CUsbPort* /*port*/) {}
  virtual void OnDetach() {}
  // Bus events: configuration selected (its value) or removed (0), the port reset, the device
  // suspended (device power below D0) or resumed.
  virtual void OnConfigured(UCHAR /*configurationValue*/) {}
  virtual void OnPortReset() {}
  virtual void OnSuspend(bool /*suspended*/) {}
};

// What happened on a port, for tests.
struct CUsbPortCounters {
  size_t DescriptorRequests = 0;
  size_t SelectConfigurations = 0;  // with a configuration
  size_t Unconfigures = 0;          // select with none
  size_t ControlTransfers = 0;      // vendor and class transfers that reached the device
  size_t FailedControlTransfers = 0;
  size_t InterruptTransfers = 0;    // reads completed with data (or a zero-length packet)
  size_t FailedInterruptTransfers = 0;
  size_t CancelledReads = 0;        // by IoCancelIrp, ABORT_PIPE, a port reset or (un)configuring
  size_t PipeAborts = 0;
  size_t PipeResets = 0;
  size_t PortResets = 0;
  size_t IdleRequests = 0;
  size_t IdleCallbacks = 0;
  size_t RejectedRequests = 0;      // malformed, or after the device left
};

struct CUsbPlugOptions {
  // Instance id of the device node; empty: the port number.
  std::u16string InstanceId;
  // How long the bus waits after an idle notification arrives before calling its callback.
  uint32_t IdleDelayMs = 0;
  // Wake capabilities the PDO reports.
  DEVICE_POWER_STATE DeviceWake = PowerDeviceD2;
  SYSTEM_POWER_STATE SystemWake = PowerSystemSleeping3;
  // Start the device node (CDeviceNode::Start) after creating it.
  bool Start = true;
};

// One device on the bus. Created by PlugIn; keeps its PDO until the port object is destroyed
// or the device is unplugged and its node removed.
class CUsbPort {
 public:
  ~CUsbPort();
  CUsbPort(const CUsbPort&) = delete;
  CUsbPort& operator=(const CUsbPort&) = delete;

  PDEVICE_OBJECT Pdo() const { return m_pdo; }
  // The device node on the PDO (null once removed).
  std::shared_ptr<platform::kernel::CDeviceNode> Node() const;
  // What creating and starting the node returned.
  NTSTATUS PlugStatus() const { return m_plugStatus; }
  ULONG PortNumber() const { return m_portNumber; }
  bool IsPresent() const;

  // The device sends one transfer on its interrupt-in endpoint, `delayMs` (emulated) from now.
  // Data longer than the endpoint's packet size goes out as several packets. Transfers leave
  // in order of their time; a pending read takes the next one. Zero-length transfers are allowed.
  void Send(const std::vector<BYTE>& data, uint32_t delayMs = 0);
  // Transfers waiting to be read.
  size_t QueuedTransfers() const;
  void ClearQueuedTransfers();

  // The device node is removed as a device-operation tool removes it (query-remove, then remove:
  // the function driver stops and its stack goes) while the device stays on its port; a refused
  // query-remove is cancelled and returned. RestartNode (a hardware rescan) builds the node again
  // with the same function driver and starts it. Both do nothing when there is nothing to do.
  NTSTATUS RemoveNode();
  NTSTATUS RestartNode();

  // Surprise removal: the device is gone at once (pending requests fail, new ones are refused),
  // then the node gets IRP_MN_SURPRISE_REMOVAL and IRP_MN_REMOVE_DEVICE and the PDO is deleted.
  void Unplug();

  // Failure knobs.
  // The next `count` vendor/class control transfers stall.
  void StallNextControlTransfers(size_t count = 1);
  // The next `count` control transfers (descriptor requests included) fail with `status`.
  void FailNextControlTransfers(size_t count, USBD_STATUS status);
  // The next `count` interrupt reads fail with `status`; an error of the halted kind
  // (USBD_HALTED) halts the pipe until it is reset.
  void FailNextInterruptTransfers(size_t count, USBD_STATUS status);
  // While paused, queued data stays queued and reads stay pending.
  void PauseInterruptIn(bool paused);
  // While dropping, whatever the device sends is lost.
  void DropInterruptIn(bool drop);
  void SetIdleDelayMs(uint32_t ms);

  // State, for tests.
  CUsbPortCounters Counters() const;
  size_t PendingReads() const;
  bool IsIdleRequestPending() const;
  bool IsConfigured() const;
  bool IsPipeHalted() const;
  DEVICE_POWER_STATE DevicePowerState() const;
  bool IsWaitWakePending() const;
  // The device signals remote wake-up: a pending wait-wake request completes.
  bool SignalWake(NTSTATUS status = STATUS_SUCCESS);
  // The setup packets and data of the control transfers that reached the device, oldest first.
  struct CControlRecord {
    USB_DEFAULT_PIPE_SETUP_PACKET Setup;
    std::vector<BYTE> Data;
  };
  std::vector<CControlRecord> TakeControlRecords();

 private:
  friend struct CUsbBusAccess;
  friend std::shared_ptr<CUsbPort> PlugIn(std::shared_ptr<CUsbDeviceModel>, std::string_view, CUsbPlugOptions);
  CUsbPort() = default;

  struct CPipe {
    USBD_PIPE_HANDLE Handle = nullptr;
    UCHAR EndpointAddress = 0;
    UCHAR Attributes = 0;
    USHORT MaxPacketSize = 0;
    UCHAR Interval = 0;
    bool Halted = false;
  };
  struct CTransfer {
    uint64_t DueUs = 0;
    std::vector<BYTE> Data;
  };

  void HostThread();
  NTSTATUS Dispatch(PIRP irp);
  NTSTATUS Pnp(PIRP irp, PIO_STACK_LOCATION stack);
  NTSTATUS Power(PIRP irp, PIO_STACK_LOCATION stack);
  NTSTATUS InternalControl(PIRP irp, PIO_STACK_LOCATION stack);
  NTSTATUS SubmitUrb(PIRP irp, PURB urb);
  NTSTATUS GetDescriptor(PURB urb);
  NTSTATUS SelectConfiguration(PURB urb);
  NTSTATUS VendorRequest(PURB urb);
  NTSTATUS InterruptTransfer(PIRP irp, PURB urb);
  NTSTATUS FillReadLocked(PIRP irp, const std::vector<BYTE>& data);
  NTSTATUS PipeRequest(PURB urb);
  NTSTATUS ResetPort();
  NTSTATUS IdleNotification(PIRP irp, PIO_STACK_LOCATION stack);
  // Under m_lock: the pipe of a handle of the current configuration.
  CPipe* FindPipeLocked(USBD_PIPE_HANDLE handle);
  // Takes the pending reads (of `pipe`, or all) whose cancellation has not begun.
  std::vector<PIRP> TakeReadsLocked(USBD_PIPE_HANDLE pipe);
  PIRP TakeOneReadLocked();
  PIRP TakeIdleLocked();
  PIRP TakeWaitWakeLocked();
  void FailReads(std::vector<PIRP> reads, NTSTATUS status, USBD_STATUS usbdStatus);
  void DeviceGone();
  void Unconfigure(bool tellDevice);
  static VOID CancelRead(PDEVICE_OBJECT device, PIRP irp);
  static VOID CancelIdle(PDEVICE_OBJECT device, PIRP irp);
  static VOID CancelWaitWake(PDEVICE_OBJECT device, PIRP irp);

  std::shared_ptr<CUsbDeviceModel> m_model;
  std::string m_service;  // the function driver's service
  std::mutex m_nodeLock;  // one removal or restart at a time
  PDEVICE_OBJECT m_pdo = nullptr;
  ULONG m_portNumber = 0;
  CUsbPlugOptions m_options;
  NTSTATUS m_plugStatus = STATUS_UNSUCCESSFUL;
  std::vector<BYTE> m_deviceDescriptor;
  std::vector<BYTE> m_configDescriptor;

  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::shared_ptr<platform::kernel::CDeviceNode> m_node;
  bool m_present = true;
  bool m_stopping = false;
  bool m_unplugged = false;
  bool m_configured = false;
  UCHAR m_configurationValue = 0;
  uintptr_t m_handleSerial = 0;
  USBD_CONFIGURATION_HANDLE m_configHandle = nullptr;
  std::vector<CPipe> m_pipes;
  std::deque<PIRP> m_reads;
  std::multimap<uint64_t, std::vector<BYTE>> m_transfers;  // due time (emulated us) -> data
  PIRP m_idleIrp = nullptr;
  uint64_t m_idleDueUs = 0;
  bool m_idleCalled = false;
  PIRP m_waitWakeIrp = nullptr;
  DEVICE_POWER_STATE m_powerState = PowerDeviceD0;
  bool m_paused = false;
  bool m_drop = false;
  size_t m_stallControl = 0;
  size_t m_failControl = 0;
  USBD_STATUS m_failControlStatus = USBD_STATUS_SUCCESS;
  size_t m_failInterrupt = 0;
  USBD_STATUS m_failInterruptStatus = USBD_STATUS_SUCCESS;
  CUsbPortCounters m_counters;
  std::vector<CControlRecord> m_controlRecords;
  std::thread m_host;
};

// Plugs a device into a new port of the bus: creates its PDO, the device node with the
// function driver `functionService` (platform::kernel::CDeviceNode::Create) and starts it.
// The device ids are "USB\VID_xxxx&PID_xxxx" from the device descriptor. With an empty
// `functionService` no node is made: the PDO stands alone and takes requests sent to it directly.
std::shared_ptr<CUsbPort> PlugIn(std::shared_ptr<CUsbDeviceModel> model, std::string_view functionService,
                                 CUsbPlugOptions options = {});

// The bus's driver object (created on first use).
PDRIVER_OBJECT BusDriver();

// The NTSTATUS the bus gives a request whose URB ended with `status`.
NTSTATUS NtStatusOfUsbd(USBD_STATUS status);

}  // namespace platform::usb
