// The USB layer of the pen device: configures the controller at every start and gives the pen
// two channels, the interrupt-in pipe (read by the receive thread) and vendor control transfers
// that carry one command packet each. Every synchronous request is an internal device-control
// request to the lower device object.
#pragma once

#include <wdm.h>
#include <usb.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include "driver/framework/Device.h"
#include "driver/framework/IdleRequest.h"

// The controllers' vendor id; any other fails the start.
constexpr USHORT RAVLIN_VENDOR_ID = 0x3F7A;
constexpr ULONG USB_MAX_INTERFACES = 8;

class CUsbDevice : public CDevice {
 public:
  CUsbDevice(CDriverGlobals& globals, PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo);
  ~CUsbDevice() override;

  // ---- CDevice slots ----
  NTSTATUS OnStartDevice(PIRP Irp) override;
  NTSTATUS OnRemoveDevice(PIRP Irp) override;
  NTSTATUS CancelSelectiveSuspend() override;
  // ---- Appended ----
  virtual NTSTATUS GetConfigurationDescriptor(UCHAR index);
  virtual NTSTATUS SetDeviceConfiguration(UCHAR index);
  virtual NTSTATUS IssueSelectiveSuspend();

  NTSTATUS CallUSBDriver(PURB Urb);
  BOOLEAN ResetDevice();
  NTSTATUS AbortPipe(USBD_PIPE_HANDLE pipe);
  NTSTATUS ResetPipe(USBD_PIPE_HANDLE pipe);
  NTSTATUS ShutDownDevice();
  NTSTATUS SendDataOut(PVOID data, ULONG length);
  NTSTATUS GetDeviceDescriptor();
  PIRP AllocateUsbPipeIrp(PURB Urb);
  static NTSTATUS RxCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
  BOOLEAN IsOSSupportSelSuspend();
  BOOLEAN IsSelSuspendEnabled();
  BOOLEAN IsIdleIrpPending() { return m_IdleRequest.IsPending(); }

  USHORT VendorId() const { return m_usVendorID; }
  USHORT ProductIdOfDevice() const { return m_usProductID; }
  ULONG MaxPacketSize() const { return m_ulMaxPacketSize; }
  USBD_PIPE_HANDLE PipeHandle() const { return m_hPipeHandle; }

 protected:
  NTSTATUS PipeRequest(USHORT function, USBD_PIPE_HANDLE pipe);
  VOID ReleaseUSBResources();
  // The interface list and both descriptor buffers.
  VOID ReleaseDescriptors();
  NTSTATUS AllocateUSBResources(ULONG count);
  // The idle request's end (up to DISPATCH_LEVEL): a failure while out of D0 asks for D0.
  static VOID IdleNotificationRequestComplete(PVOID Context, NTSTATUS status);
  static VOID IdleNotificationCallback(PVOID Context);

  PUSB_DEVICE_DESCRIPTOR m_pDeviceDesc = nullptr;
  PUSB_CONFIGURATION_DESCRIPTOR m_pCfgDesc = nullptr;
  PUSB_ENDPOINT_DESCRIPTOR m_pEndpointDesc = nullptr;
  PUSB_INTERFACE_DESCRIPTOR m_pInterfaceDesc[USB_MAX_INTERFACES]{};
  PUSBD_INTERFACE_LIST_ENTRY m_pIfListEntry = nullptr;
  ULONG m_ulInterfaceCount = 0;
  PUSBD_INTERFACE_INFORMATION m_pInterface[USB_MAX_INTERFACES]{};
  USHORT m_usVendorID = 0;
  USHORT m_usProductID = 0;
  UCHAR m_bSelSuspendOn = 1;
  ULONG m_ulIdleTimeout = 10;
  // The idle notification: one request at a time, freed by the later of its completion and
  // its canceller (spin-lock guarded, so either may run at DISPATCH_LEVEL). Its callback info
  // lives with the device, which outlives the request (removal waits for it).
  CIdleRequest m_IdleRequest;
  USB_IDLE_CALLBACK_INFO m_IdleCallbackInfo{};
  KEVENT m_kIdleEvent{};
  ULONG m_ulMaxPacketSize = 0;
  USBD_PIPE_HANDLE m_hPipeHandle = nullptr;
  KMUTEX m_kUsbMutex{};
  CDriverGlobals& m_UsbGlobals;
};
