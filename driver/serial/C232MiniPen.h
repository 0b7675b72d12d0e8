// dromek, the serial touch minidriver: one C232MiniPen per controller, made by AddDevice inside
// the HID class driver's functional device object, on top of the COM-port device the Lanvex bus
// presents. The device opens that lower device, reads the controller's byte stream in 64-byte
// reads, writes command packets [0A n c ...], and cuts the stream into command replies and point
// packets; the pen core does the rest (settings, start-up identification, touch path, HID
// requests, transmit routing and events).
#pragma once

#include <wdm.h>
#include <wmilib.h>

#include "driver/framework/PenDevice.h"

// The driver's pool tag ("STag" in memory) and globals (service key "dromek").
constexpr ULONG DROMEK_POOL_TAG = 0x67615453;
extern CDriverGlobals g_DromekGlobals;

// {745A17A0-74D3-11D0-B6FE-00A0C90F57DA}: the interface class the serial device registers.
extern const GUID GUID_HID_SETUP_CLASS;

// Framing constants of the serial line.
constexpr UCHAR SERIAL_CMD_HEADER = 0x0A;
constexpr ULONG SERIAL_MAX_CMD_LENGTH = 0x3E;  // n of [0A n ...]: 64 bytes at most
constexpr ULONG SERIAL_READ_LENGTH = 64;
// The pen: pressure 0-4095 and a logical range of 4096 in both axes.
constexpr USHORT SERIAL_PEN_PRESSURE_LEVELS = 4096;
constexpr USHORT SERIAL_PEN_RESOLUTION = 4096;
constexpr ULONG SERIAL_PEN_INFO_BYTES = 10;

class C232MiniPen : public CPenDevice<CDevice> {
 public:
  C232MiniPen(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo);

  // ---- CDevice slots (the life cycle is the pen device's) ----
  NTSTATUS OnDeviceIoControl(PIRP Irp) override;  // OnDeviceIoCtl
  // Every PnP minor code is traced by name; IRP_MN_QUERY_ID goes down without a wait.
  VOID TracePnPMinor(UCHAR minor) override;
  BOOLEAN WaitsForQueryId() const override { return FALSE; }

  // ---- What the serial line changes in the pen core ----
  // Serial attributes, HID version 0x0101, no loopback, and the serial command tables.
  const PEN_DEVICE_IDENTITY& Identity() const override;
  VOID ParseInputAndDispatch(PUCHAR data, ULONG count) override;
  VOID DispatchCmd() override;
  // Pressure reporting needs the service-key switch PressureFlag as well as a controller that
  // measures pressure; the descriptors without pressure clear the switch.
  BOOLEAN PressureSwitchOn() override { return m_PressureFlag.load() != 0 ? TRUE : FALSE; }
  ULONG ChooseReportDescriptor(const UCHAR** templ) override;
  // The default and pressure descriptors' physical maxima come from the device information
  // when it reported a contact count.
  VOID TouchDescriptorMaxima(ULONG* x, ULONG* y) override;
  // The pen core's features, without the USB driver's 0x18.
  NTSTATUS HIDGetFeature(PIRP Irp) override;
  NTSTATUS SendDataOut(PVOID data, ULONG length) override;
  VOID SendPacketToDevice(PUCHAR packet, ULONG length) override;
  USHORT ProductId() const override { return 0; }
  // A complete active-pen packet that passed the gate (the pen path; tests watch it). Pressure
  // above 4095 is dropped, whatever the pen information said.
  virtual VOID DispatchSerialAcPen();

  // ---- The serial touch path ----
  // The vendor point record is 8 bytes [03 status x x y y z z2]: z is the touch id (byte 5) of a
  // header with bit 5 (in the calibrated form also bit 6), z2 is byte 6 when bits 5 and 6 are
  // both set, in the calibrated form only.
  ULONG FinishVendorPointRecord(PUCHAR record, BOOLEAN calibrated) override;
  USHORT PenPressureLimit() override { return SERIAL_PEN_PRESSURE_LEVELS; }
  // The serial pen-information reply carries 10 bytes; the pen's logical range is 4096 whatever
  // it says.
  ULONG PenInfoReplyLimit() const override { return SERIAL_PEN_INFO_BYTES; }
  VOID AdjustPenInfo(PEN_INFO* info, USHORT* levels) override;
  // The lengths the read-report thread cuts m_pRxFifo into.
  ULONG ReadReportLength(UCHAR id, UCHAR second) override;

  // ---- Transport ----
  NTSTATUS CreateLowerDevice(PIRP Irp);
  NTSTATUS CloseLowerDevice(PIRP Irp);
  // 1 when the write completed, 0 when the transmit thread's stop ended it (cancelled),
  // STATUS_INSUFFICIENT_RESOURCES when no request could be allocated after the retries.
  NTSTATUS SerialSendDataOut(PUCHAR data, ULONG length);
  static NTSTATUS SerialSendDataOutCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
  static NTSTATUS RxCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
  static VOID RxThreadRoutine(PVOID context);
  BOOLEAN IsLowerDeviceOpened() const { return (m_bLowerDeviceOpened.load() & 1) ? TRUE : FALSE; }

  // Failed reads in a row (the receive thread backs off after each).
  std::atomic<ULONG> m_ulReadFailures{0};
  std::atomic<ULONG> m_bLowerDeviceOpened{0};
  // PressureFlag (service key, default 0): pressure reporting allowed.
  std::atomic<ULONG> m_PressureFlag{0};

 protected:
  // IRP_MJ_CREATE to the lower device; IRP_MJ_CLEANUP and IRP_MJ_CLOSE when it was opened.
  NTSTATUS OpenTransport(PIRP Irp) override { return CreateLowerDevice(Irp); }
  VOID CloseTransport(PIRP Irp, BOOLEAN) override { CloseLowerDevice(Irp); }
  VOID ReadTransportSettings() override;

 private:
  // One framing step for byte `b`; FALSE when the rest of the read is discarded.
  BOOLEAN FrameByte(UCHAR b);
  VOID FinishSerialPoint();
};
