// What a touch pen device is, whatever carries its bytes: the settings and the driver's copy of
// the calibration block, the start-up identification thread, the packet parser and the reply
// routing, the transform and report building, the HID minidriver requests, the transmit thread's
// routing with the driver-answered commands, and the event tables.
//
// A driver's device class is a CPenDevice (PenDevice.h: the life cycle) over its transport
// device (a CDevice), and supplies the transport and its identity through the virtual operations
// at the end of the class.
//
// Threads: the settings and flags below are shared by the start-up, receive, transmit and
// read-report threads and the request paths. Scalars are atomics (old or new value, never torn);
// the calibration copy and its derived tables are guarded by m_TableMutex.
#pragma once

#include <wdm.h>
#include <hidport.h>

#include <atomic>
#include <cstdint>

#include "driver/framework/Device.h"
#include "driver/framework/DriverGlobals.h"
#include "driver/framework/Fifo.h"
#include "driver/framework/HookCmd.h"
#include "driver/framework/Thread.h"
#include "driver/framework/Transform.h"

// ---- Report ids ----
constexpr ULONG REPORTID_MOUSE = 1;
constexpr ULONG REPORTID_TOUCH = 2;
constexpr ULONG REPORTID_VENDOR = 3;
constexpr ULONG REPORTID_MTOUCH = 4;
constexpr ULONG REPORTID_FEATURE = 5;
constexpr ULONG REPORTID_PEN = 6;
constexpr ULONG REPORTID_HYBRID_MULTI = 6;
constexpr ULONG REPORTID_THQA = 7;
constexpr ULONG REPORTID_HYBRID_MULTI_14BIT = 0x17;
constexpr ULONG REPORTID_HYBRID_MULTI_16K_NO_WH = 0x18;
constexpr ULONG REPORTID_PEN_16K = 0x1A;

constexpr ULONG PT_STATE_BUF_SIZE = 60;
constexpr ULONG MULTIPEN_STATE_BUF_SIZE = 8;
constexpr ULONG HYBRID_REPORT_BUF_SIZE = 12;
constexpr ULONG HYBRID_CONTACTS_PER_REPORT = 5;
constexpr ULONG PEN_FIFO_UNITS = 1024;
constexpr ULONG PACKET_BUFFER_SIZE = 64;
constexpr ULONG EEPROM_WORDS = 64;
constexpr ULONG BEEP_EVENT_COUNT = 16;
constexpr ULONG REMOVE_EVENT_COUNT = 64;
constexpr ULONG CONTROLLER_TEXT_SIZE = 33;  // 32 bytes of text and a terminating zero

// Command characters of the packets the driver sends, answers or watches.
constexpr UCHAR H2D_LOOPBACK = 'A';
constexpr UCHAR H2D_GET_VERSION = 'D';
constexpr UCHAR H2D_GET_MODEL_NAME = 'E';
constexpr UCHAR H2D_GET_TYPE_NAME = 'F';
constexpr UCHAR H2D_SETEEPROM = 'B';
constexpr UCHAR H2D_GETEEPROM = 'C';
constexpr UCHAR H2D_SET_HID_FORMAT = '4';
constexpr UCHAR H2D_GET_HID_FORMAT = '5';
constexpr UCHAR H2D_PCAP_INFO = '6';
constexpr UCHAR H2D_IAP_QUERY = '9';
constexpr UCHAR H2D_QUERY_FUNCTION = '?';
constexpr UCHAR H2D_GETEEPROM_EX = 'x';
constexpr UCHAR H2D_SETEEPROM_EX = 'z';
constexpr UCHAR D2H_EEPROM_EX = '{';
constexpr UCHAR D2H_FORMAT = '3';
constexpr UCHAR D2H_SETEEPROM_ACK = 'X';

// Sub-commands of '4' (set) and '5' (get).
constexpr UCHAR HID_RAW_SUB = 0;            // m_OptionMode HID_RAW
constexpr UCHAR HID_CALED_SUB = 1;          // m_OptionMode HID_CALED
constexpr UCHAR HID_VALIDATE_EEPROM = 2;
constexpr UCHAR SET_BEEP_MODE = 4;
constexpr UCHAR SET_BEEP_FREQUQNCY = 5;
constexpr UCHAR SET_BEEP_DURATION = 6;
constexpr UCHAR HID_SET_REPORT_ID = 7;
constexpr UCHAR H2D_RESET_USB_DRIVER = 8;
constexpr UCHAR H2D_TOUCH_DISABLE = 9;
constexpr UCHAR HID_CAL_RECT = 10;
constexpr UCHAR HID_EDGE_INFO = 11;
constexpr UCHAR HID_CONST_MODE = 12;
constexpr UCHAR HID_CONST_RANGE = 13;
constexpr UCHAR HID_TOUCH_EMUL_MODE = 14;
constexpr UCHAR HID_CAL_SOURCE_MODE = 15;
constexpr UCHAR HID_BEEP_EVENT = 0x10;
constexpr UCHAR HID_REMOVE_EVENT = 0x11;

// Sub-commands of '6' (device information) and '?' (functions).
constexpr UCHAR PCAP_INFO_SUB = 0x14;
constexpr UCHAR QUERY_FUNCTION_SUB = 'k';
// The extended parameter block ('x' and 'z') is EEPROM words 192-255.
constexpr UCHAR kEEPROMExBase = 192;

// Little-endian words of packets and reports.
inline USHORT ReadU16(const UCHAR* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }
inline VOID WriteU16(PUCHAR p, ULONG v) {
  p[0] = static_cast<UCHAR>(v & 0xFF);
  p[1] = static_cast<UCHAR>((v >> 8) & 0xFF);
}

// Device-control codes on the HID device interface (device type 0x8000, METHOD_NEITHER).
#define IOCTL_REFERENCE_EVENT 0x80002007u
#define IOCTL_DEREFERENCE_EVENT 0x8000200Bu
#define IOCTL_REFERENCE_REMOVE_EVENT 0x8000201Bu
#define IOCTL_DEREFERENCE_REMOVE_EVENT 0x8000201Fu

// The dispatch result of requests refused while a worker thread is stopped.
#define STATUS_PEN_THREAD_STOPPED (static_cast<NTSTATUS>(0x80000025L))

#pragma pack(push, 1)
// The device information of '6' 0x14.
struct DEV_INFO {
  USHORT DevPid;
  UCHAR MaxCount;
  UCHAR Presuure;
  USHORT PhysicalMaxX;
  USHORT PhysicalMaxY;
};

// The pen information of '?' 'k' 02 (14 bytes as the controller sends them).
struct PEN_INFO {
  UCHAR NumsOfPenScan;
  UCHAR NumbsOfPenSupport;
  UCHAR NoiseScanCnt;
  UCHAR DetectScanCnt;
  UCHAR RawScanCnt;
  UCHAR NumsOfFreq;
  USHORT LogicalResolutionX;
  USHORT LogicalResolutionY;
  USHORT MPPLogicalResolutionX;
  USHORT MPPLogicalResolutionY;
};
static_assert(sizeof(PEN_INFO) == 14);

// One pen of a multi-pen unit.
struct MULTI_AC_PEN_PT {
  UCHAR State;
  USHORT x;
  USHORT y;
  USHORT z;
  SHORT TiltX;
  SHORT TiltY;
  UCHAR PenID;
};
static_assert(sizeof(MULTI_AC_PEN_PT) == 12);

struct MULTI_ACPEN_REPORT_UNIT {
  UCHAR ReportID;
  MULTI_AC_PEN_PT Pen[4];
  UCHAR PenCount;
};
static_assert(sizeof(MULTI_ACPEN_REPORT_UNIT) == 50);
constexpr ULONG PEN_UNIT_LENGTH = sizeof(MULTI_ACPEN_REPORT_UNIT);  // 50
#pragma pack(pop)

// One contact of the hybrid contact table, indexed by contact id.
struct PT_STATE {
  USHORT x;
  USHORT y;
  UCHAR State;
  UCHAR PrevState;
  UCHAR Updated;
  ULONG Misses;
};

// One pen of the pen table, indexed by pen id.
struct PEN_STATE {
  MULTI_AC_PEN_PT Record;
  UCHAR State;
  UCHAR PrevState;
  UCHAR Updated;
  ULONG Misses;
};

// A beep or removal event registered by user mode.
struct EVENT_ENTRY {
  HANDLE hEvent;
  PFILE_OBJECT Owner;
  PKEVENT pkEvent;
};

// A contact on its way into a hybrid frame.
struct HYBRID_CONTACT {
  UCHAR Tip;
  UCHAR Index;
  USHORT x;
  USHORT y;
};

// States of an identification step.
constexpr UCHAR STEP_PENDING = 0;
constexpr UCHAR STEP_DONE = 1;
constexpr UCHAR STEP_GIVEN_UP = 2;

// Results of the identification steps.
constexpr ULONG QUERY_OTHER = 0;
constexpr ULONG QUERY_STOPPED = 1;
constexpr ULONG QUERY_TIMEOUT = 2;
constexpr ULONG QUERY_REPLIED = 3;
constexpr ULONG QUERY_NO_HOOK = 4;

// What tells one driver's pen device from another's where both run this code: the identity it
// shows the HID class, how it talks to its controller, and where its command tables differ.
struct PEN_DEVICE_IDENTITY {
  const char* Name;  // the device class in traces
  // Device attributes while m_HybridModeFlag is set, and otherwise.
  USHORT HybridVendorID;
  USHORT HybridProductID;
  USHORT HybridVersion;
  USHORT VendorID;
  USHORT ProductID;
  USHORT Version;
  USHORT HidVersion;  // bcdHID of the HID descriptor
  // [03 01 'A'] goes out at start and after every return to D0, and points wait for its answer.
  BOOLEAN Loopback;
  // The transmit thread's pause after a device power change.
  ULONG PowerUpPauseMs;
  // The USB-only service-key switches are read (OnlyReportHIDPkt, SELECTIVE_SUSPEND, ResetUSBDev,
  // VIL2KIssueSolution).
  BOOLEAN UsbSwitches;
  // Set-feature 5 also tells the controller ([03 02 'q' 02]).
  BOOLEAN InputModeCommand;
  // The switch that, besides NoSupportFeature and NoWT, refuses the multi-input mode and keeps
  // set-feature from writing REPORT_ID: PenOnly when set, else NoPen.
  BOOLEAN PenOnlyRestrictsInputMode;
  // What a set-feature request for another report id than 5 gets.
  NTSTATUS OtherFeatureStatus;
  // '4' 07 in hybrid mode: only 2 and 4 become the hybrid id when set (else every id but 1).
  BOOLEAN HybridTakesTouchIdsOnly;
  // '5' 02 and '5' 08 are echoed when set (else answered: the beep mode, a port reset).
  BOOLEAN EchoesBeepMode2AndReset;
  // 'B' and 'C' for a word outside the block are answered in the driver while the copy is the
  // source (else sent to the controller).
  BOOLEAN AnswersWordsOutsideBlock;
};

class CPenCore {
 public:
  // `device` is the transport device this core belongs to (the same object).
  CPenCore(CDevice& device, CDriverGlobals& globals);
  virtual ~CPenCore();
  CPenCore(const CPenCore&) = delete;
  CPenCore& operator=(const CPenCore&) = delete;

  CDevice& Device() const { return m_Dev; }
  CDriverGlobals& PenGlobals() const { return m_G; }

  // ================= Settings and the calibration-block copy =================
  // Device-key family: look up in the device key, then the service key, then the default;
  // write back to the device key what it lacked. Each returns the status of opening the device key.
  NTSTATUS QueryAutoRightButtonDurationInHardwareKey();
  NTSTATUS QueryAutoRightButtonModeInHardwareKey();
  NTSTATUS QueryBeepDurationInHardwareKey();
  NTSTATUS QueryBeepFrequencyInHardwareKey();
  NTSTATUS QueryBeepModeInHardwareKey();
  NTSTATUS QueryCaliSourceInHardwareKey();
  NTSTATUS QueryConstModeInHardwareKey();
  NTSTATUS QueryConstRangeInHardwareKey();
  NTSTATUS QueryDef2MultiInHardwareKey();
  NTSTATUS QueryEdgeInfoInHardwareKey();
  NTSTATUS QueryEEPROMInHardwareKey();
  NTSTATUS QueryHIDTouchEmulModeInHardwareKey();
  NTSTATUS QueryPhySizeInHardwareKey();
  NTSTATUS QueryReportIDInHardwareKey();
  NTSTATUS QueryTouchDisableInHardwareKey();
  // Service-key reads of the same values.
  NTSTATUS QueryAutoRightButtonDurationInServiceKey();
  NTSTATUS QueryAutoRightButtonModeInServiceKey();
  NTSTATUS QueryBeepDurationInServiceKey();
  NTSTATUS QueryBeepFrequencyInServiceKey();
  NTSTATUS QueryBeepModeInServiceKey();
  NTSTATUS QueryCalSourceInServiceKey();
  NTSTATUS QueryConstModeInServiceKey();
  NTSTATUS QueryConstRangeInServiceKey();
  NTSTATUS QueryDef2MultiInServiceKey();
  NTSTATUS QueryEdgeInfoInServiceKey();
  NTSTATUS QueryEEPROMInServiceKey();
  NTSTATUS QueryHIDTouchEmulModeInServiceKey();
  NTSTATUS QueryPhySizeXInServiceKey();
  NTSTATUS QueryPhySizeYInServiceKey();
  NTSTATUS QueryReportIDInServiceKey();
  NTSTATUS QueryTouchDisableInServiceKey();
  // Device-key writers.
  NTSTATUS SetAutoRightButtonDurationInHardwareKey();
  NTSTATUS SetAutoRightButtonModeInHardwareKey();
  NTSTATUS SetBeepDurationInHardwareKey();
  NTSTATUS SetBeepFrequencyInHardwareKey();
  NTSTATUS SetBeepModeInHardwareKey();
  NTSTATUS SetCaliSourceInHardwareKey();
  NTSTATUS SetConstModeInHardwareKey();
  NTSTATUS SetConstRangeInHardwareKey();
  NTSTATUS SetDef2MultiInHardwareKey();
  NTSTATUS SetEdgeInfoInHardwareKey();
  NTSTATUS SetHIDTouchEmulModeInHardwareKey();
  NTSTATUS SetPhySizeXInHardwareKey();
  NTSTATUS SetPhySizeYInHardwareKey();
  NTSTATUS SetReportIDInHardwareKey();
  NTSTATUS SetTouchDisableInHardwareKey();
  // Service-key switches.
  NTSTATUS QueryAutoSetCalSourceInServiceKey();
  NTSTATUS QueryFixedInMouseInServiceKey();
  NTSTATUS QueryHybridModeInServiceKey();
  NTSTATUS QueryHybridMaxCountInServiceKey();
  NTSTATUS QueryPenOnlyInServiceKey();
  NTSTATUS QueryNoPenInServiceKey();
  NTSTATUS QueryNoWTInServiceKey();
  NTSTATUS QueryNoSupportFeatureFlageInServiceKey();
  NTSTATUS QueryIdleTimeoutInServiceKey();
  NTSTATUS QueryInRangeInServiceKey();
  NTSTATUS QueryMouseClickDelayTimeInServiceKey();
  NTSTATUS QuerySupportPenTouchSwitchFlagInServiceKey();
  NTSTATUS QueryTransposedInServiceKey();
  NTSTATUS QueryUseIniDefaultInServiceKey();
  NTSTATUS QueryReportHIDPktFlagInServiceKey();
  NTSTATUS QuerySelectiveSuspendInServiceKey();
  NTSTATUS QueryResetUSBDevInServiceKey();
  NTSTATUS QueryVIL2KIssueSolutionInServiceKey();

  // The copy of the calibration block.
  USHORT CalcCheckSum();
  BOOLEAN IsEEPROMValid();
  NTSTATUS UpdateEEPROMInHardwareKey();
  VOID UpdateCalInfoFromEEPROM();
  // The built-in default block, with its checksum, into the copy.
  VOID SetDefaultEEPROM();
  VOID UpdateLinzInfoFromEEPROM();
  // Derived settings.
  VOID DerivePenShiftBit();
  // Clears m_bOnlyReportHIDPkt2Dev for the product ids that never take HID-framed packets.
  VOID ApplyOnlyReportHIDPktRule(USHORT productId);
  // CALI_SOURCE from the product id the controller reports (when AUTO_SET_CALI_SOURCE is set).
  VOID ApplyAutoCalSource(USHORT devicePid);
  // m_ActiveReportID after all settings are read (first match wins; written back as it says).
  VOID ApplyActiveReportRule();
  // 0xC002, 0xC003 or 0xC300 with m_bOnlyReportHIDPkt2Dev set: the 14-bit report ids.
  BOOLEAN Uses16KReports();
  // The id of the pen report in the descriptor in use: 0x1A where the wide template renames it,
  // else 2.
  UCHAR PenReportID();
  // A copy of the device information, taken under the lock its writer holds.
  DEV_INFO SnapshotDevInfo();
  // The report-id queries ('5' 07, '4' 07 FF): REPORT_ID read again and the active-report rule
  // applied, as HID_CALED does. Returns the calibrated-mode id; while reports are raw,
  // m_ActiveReportID keeps the vendor id.
  ULONG ReloadReportID();
  // The active-report rule for `id`: the id it becomes, and whether that is written back.
  ULONG ActiveReportRuleFor(ULONG id, BOOLEAN* writeBack);
  // A consistent copy of what the finger chain reads.
  VOID SnapshotTransformSettings(TRANSFORM_SETTINGS* settings);
  VOID SnapshotPenSettings(PEN_SETTINGS* settings);

  // ================= Start-up identification =================
  static VOID EEPROMThreadRoutine(PVOID context);
  static VOID AccessEEPROMExThreadRoutine(PVOID context);
  ULONG QueryIAPBFWVer();
  ULONG QueryModelName();
  ULONG QueryChipName();
  ULONG QueryFirmwareVersion();
  ULONG QueryFunctionSupport();
  ULONG QueryPenInfo();
  ULONG QueryVKInfo();
  ULONG QueryDeviceInfo(ULONG* timeouts);
  ULONG ReadCalSourceFromEEPROM();
  VOID IdentifyController();
  static VOID ModelNameReplyCallback(PVOID context, PUCHAR reply, ULONG length);
  static VOID ChipNameReplyCallback(PVOID context, PUCHAR reply, ULONG length);
  static VOID FirmwareVersionReplyCallback(PVOID context, PUCHAR reply, ULONG length);
  static VOID IAPBFWVerReplyCallback(PVOID context, PUCHAR reply, ULONG length);
  static USHORT HIDVIL200ParamCheckSum(const USHORT* words, ULONG count, USHORT seed);
  // Writes one command packet [03 n c ...] into m_pTxFifo; FALSE when it did not fit.
  BOOLEAN WriteCommand(const UCHAR* packet, ULONG length);

  // ================= Packet parser and reply routing =================
  virtual VOID ParseInputAndDispatch(PUCHAR data, ULONG count);
  virtual VOID DispatchCmd();
  virtual VOID DispatchPoint();
  VOID DispatchHIDPoint();
  VOID DispatchAcPen();
  VOID DispatchHIDSingleAcPen();
  VOID DispatchHIDMultiAcPen();
  // Resets the framing state (both flags, counts, kind and buffer).
  VOID ResetParser();
  // The gate every point passes before any arithmetic.
  BOOLEAN PointGateOpen();
  // Header rule of controller-format point packets: the length, 0 when b is not a header.
  static ULONG PointPacketLength(UCHAR b);
  static BOOLEAN IsAcPenHeader(UCHAR b);

  // ================= Report building =================
  VOID DefaultModeOperation(PUCHAR report, ULONG length);
  VOID TouchEmulMode3Operation(PUCHAR report, ULONG length);
  VOID TouchEmulMode4Operation(PUCHAR report, ULONG length);
  VOID DesktopModeOperation(PUCHAR report, ULONG length);
  VOID MouseClickDelay();
  VOID DetectSwitchReportID(LONG X, LONG Y);
  BOOLEAN SerialToParallelMode(const HYBRID_CONTACT& contact);
  VOID PackHybridPkt(UCHAR reports[HYBRID_REPORT_BUF_SIZE][64], ULONG count);
  BOOLEAN MultiPenSerialToParallelMode(const MULTI_AC_PEN_PT& pen);
  VOID PackMultiPenPkt(PUCHAR report, ULONG count);
  // The single-point report length: 6, or 8 with the pressure variant.
  ULONG SinglePointReportLength(BOOLEAN controllerFormat);
  // Writes a report into m_pRxFifo (dropped when the FIFO is full).
  VOID WriteReport(const UCHAR* report, ULONG length);

  // ================= HID minidriver requests =================
  // Routes IRP_MJ_INTERNAL_DEVICE_CONTROL by code; completes or pends the request.
  NTSTATUS DispatchHidRequest(PIRP Irp);
  NTSTATUS HidGetDeviceDescriptor(PIRP Irp);
  NTSTATUS HidGetReportDescriptor(PIRP Irp);
  NTSTATUS HIDReadReport(PIRP Irp);
  NTSTATUS HIDWriteReport(PIRP Irp);
  NTSTATUS HIDGetString(PIRP Irp);
  NTSTATUS HIDActiveDevice(PIRP Irp);
  NTSTATUS HIDDeActiveDevice(PIRP Irp);
  NTSTATUS HIDGetDeviceAttributes(PIRP Irp);
  NTSTATUS HIDSetFeature(PIRP Irp);
  virtual NTSTATUS HIDGetFeature(PIRP Irp);
  NTSTATUS HIDDefault(PIRP Irp);
  static VOID CancelReadReport(PDEVICE_OBJECT DeviceObject, PIRP Irp);
  static VOID CancelGetFeatureIRP(PDEVICE_OBJECT DeviceObject, PIRP Irp);
  VOID CleanAllIRP();
  static VOID RxReportThreadRoutine(PVOID context);
  // The report descriptor chosen by the settings, patched (null: nothing chosen); its length.
  virtual ULONG ChooseReportDescriptor(const UCHAR** templ);
  // Builds the patched descriptor into `out` (at least its length); returns the length.
  virtual ULONG BuildReportDescriptor(PUCHAR out, ULONG capacity);
  // The same for a template already chosen (one choice per request); 0 when nothing fits.
  ULONG BuildReportDescriptor(const UCHAR* templ, ULONG length, PUCHAR out, ULONG capacity);
  // The device information arrived: completes a pending maximum-contact-count feature request.
  VOID CompletePendingFeature();

  // ================= Transmit routing and events =================
  static VOID TxThreadRoutine(PVOID context);
  VOID RedirectSetFormat(PUCHAR packet);
  VOID RedirectGetFormat(PUCHAR packet);
  VOID RedirectSetEEPROM(PUCHAR packet);
  VOID RedirectGetEEPROM(PUCHAR packet);
  BOOLEAN HookEventPacket(PFILE_OBJECT owner, PUCHAR packet, ULONG length);
  NTSTATUS DefaultDeviceIoctl(PIRP Irp);
  NTSTATUS ReferenceBeepEventIoctl(PIRP Irp);
  NTSTATUS DereferenceBeepEventIoctl(PIRP Irp);
  NTSTATUS ReferenceRemoveEventIoctl(PIRP Irp);
  NTSTATUS DereferenceRemoveEventIoctl(PIRP Irp);
  NTSTATUS JupHookBeepEvent(PFILE_OBJECT owner, HANDLE handle);
  NTSTATUS UnHookBeepEvent(PFILE_OBJECT owner, HANDLE handle);
  NTSTATUS ReferenceRemoveEvent(PFILE_OBJECT owner, HANDLE handle);
  NTSTATUS DereferenceRemoveEvent(PFILE_OBJECT owner, HANDLE handle);
  VOID SetAllBeepEvents();
  VOID FireRemoveEvents();
  VOID JupCleanAllBeepEvent();
  VOID JUPCleanAllRemoveEvent();
  VOID TouchBeep(ULONG kind);
  virtual VOID SendDeviceName();

  // ================= Life =================
  // Both FIFOs and their buffers exist: STATUS_INSUFFICIENT_RESOURCES otherwise (the device
  // must not be created or started; no thread may run without them).
  NTSTATUS FifoStatus() const;
  // Stops the device working, in this order: removal events fired, an outstanding idle request
  // cancelled, the start-up, read-report, receive, transmit and extended-EEPROM threads stopped
  // (each waited for), the reply hooks freed, the event registrations and the pending HID
  // requests released. Nothing of the device runs afterwards; calling it again changes nothing.
  VOID StopPenWork();

  // ================= What the transport supplies =================
  // The driver's identity and command-table differences (the USB pen device's by default).
  virtual const PEN_DEVICE_IDENTITY& Identity() const;
  // One command packet to the controller as it stands (USB: one vendor control transfer).
  virtual NTSTATUS SendDataOut(PVOID data, ULONG length) = 0;
  // A packet the transmit thread sends: USB replaces byte 0 by 0x03 (HID-framed) or 0x0A.
  virtual VOID SendPacketToDevice(PUCHAR packet, ULONG length);
  // The product id of the device descriptor (0 when the transport has none).
  virtual USHORT ProductId() const = 0;
  // '5' 08: reset the transport's port; FALSE when it has none.
  virtual BOOLEAN ResetTransport() { return FALSE; }
  // ---- Where a transport's touch path differs ----
  // The vendor point record of the point being reported (in `record`, 10 bytes, bytes 0-6
  // filled): completes it and returns the length written to m_pRxFifo.
  virtual ULONG FinishVendorPointRecord(PUCHAR record, BOOLEAN calibrated);
  // The pen pressure levels the pen chain accepts (a pressure above levels - 1 is dropped).
  virtual USHORT PenPressureLimit() { return m_PenPressureLevels.load(std::memory_order_relaxed); }
  // Bytes of a pen-information reply taken into PenInfo.
  virtual ULONG PenInfoReplyLimit() const { return sizeof(PEN_INFO); }
  // The pen information has been answered: last changes to it and to the pressure levels
  // (m_TableMutex held).
  virtual VOID AdjustPenInfo(PEN_INFO*, USHORT*) {}
  // Pressure reporting is allowed besides the controller measuring pressure (serial: the
  // PressureFlag switch).
  virtual BOOLEAN PressureSwitchOn() { return TRUE; }
  // The physical maxima of the single-touch descriptors (pressure and default): the registry
  // sizes unless the transport takes them from elsewhere.
  virtual VOID TouchDescriptorMaxima(ULONG* x, ULONG* y) {
    *x = m_PhySizeX.load();
    *y = m_PhySizeY.load();
  }
  // An idle-notification request is outstanding (USB selective suspend).
  virtual BOOLEAN IsIdleRequestPending() { return FALSE; }
  virtual VOID CancelIdleRequest() {}

  // ======================================================================================
  // Members. Names follow the device's own; groups in the order of the pen device.

  // ---- Pending HID requests (guarded by the cancel spin lock) ----
  LIST_ENTRY m_ReadReportQueue{};
  LIST_ENTRY m_PendingIrpQueue{};
  PIRP m_pPendingFeatureIrp = nullptr;
  PIRP m_pHeldReadIrp = nullptr;  // the read-report thread's request being filled

  // ---- Worker threads ----
  CThread m_RxThread;
  CThread m_TxThread;
  CThread m_RxReportThread;
  CThread m_EEPROMThread;
  CThread m_EEPROM_EX_Thread;

  // ---- FIFOs of 1024 one-byte units (null when the allocation failed) ----
  CFifo* m_pTxFifo = nullptr;
  CFifo* m_pRxFifo = nullptr;

  // ---- Parser state (receive thread only, except the counters) ----
  UCHAR PacketBuffer[PACKET_BUFFER_SIZE]{};
  ULONG PacketSize = 0;
  ULONG BytesRecved = 0;
  ULONG bGetPointHeader = 0;
  ULONG m_PacketKind = 0;
  UCHAR ADResolution = 0;
  ULONG bGetCommandHeader = 0;
  std::atomic<ULONG> m_ulPendingCmdCount{0};
  std::atomic<UCHAR> m_bIssueSelectiveSuspend{0};
  ULONG m_ulLastTransferLength = 0;  // the length of the transfer being parsed

  KEVENT m_kPowerDownEvent{};
  std::atomic<ULONG> m_ulPowerState{0};
  std::atomic<ULONG> m_ulPowerType{0};

  // ---- Settings (device key) ----
  std::atomic<ULONG> m_BeepFrequency{1000};
  std::atomic<ULONG> m_BeepDuration{200};
  std::atomic<ULONG> m_BeepMode{0};
  std::atomic<ULONG> m_CaliSource{0};              // CALI_SOURCE
  std::atomic<ULONG> m_AutoRightButtonMode{0};     // AUTO_RIGHT_BUTTON
  std::atomic<ULONG> m_AutoRightButtonDuration{50};
  std::atomic<ULONG> m_ActiveReportID{REPORTID_PEN};
  std::atomic<ULONG> m_ulTouchEmulMode{0};
  std::atomic<ULONG> m_TouchDisable{0};
  std::atomic<ULONG> m_Def2Multi{0};
  std::atomic<ULONG> m_PhySizeX{0x3FFF};
  std::atomic<ULONG> m_PhySizeY{0x3FFF};
  std::atomic<ULONG> m_ulConstMode{1};
  std::atomic<ULONG> m_ulConstRange{192};
  EdgeInfo m_EdgeInfo = kDefaultEdgeInfo;          // m_TableMutex
  // ---- Settings (service key) ----
  std::atomic<ULONG> m_AutoSetCalSource{1};        // AUTO_SET_CALI_SOURCE
  std::atomic<UCHAR> m_bFixedInMouseFlag{0};
  std::atomic<ULONG> m_HybridModeFlag{2};
  std::atomic<ULONG> m_HybridMaxCount{10};
  std::atomic<ULONG> m_PenOnlyFlag{0};
  std::atomic<ULONG> m_NoPenFlag{0};
  std::atomic<UCHAR> m_NoWTFlag{0};
  std::atomic<UCHAR> m_NoSupportFeatureFlage{0};
  std::atomic<ULONG> m_IdleTimeout{10};            // IdleTimeoutCnt
  std::atomic<ULONG> m_InRange{1};                 // IN_RANGE
  std::atomic<ULONG> m_ulMouseClickDelayTime{20};
  std::atomic<ULONG> m_PenTouchSwitchFlag{0};
  std::atomic<ULONG> m_ulDevFlags{0};              // Transposed
  std::atomic<ULONG> m_UseIniDefault{0};
  std::atomic<UCHAR> m_bOnlyReportHIDPkt2Dev{0};   // OnlyReportHIDPkt
  std::atomic<ULONG> m_SelectiveSuspend{0};        // SELECTIVE_SUSPEND
  std::atomic<ULONG> m_ulResetUSBDev{0};
  std::atomic<ULONG> m_VIL2KIssueSolution{0};

  // ---- The calibration-block copy and its tables (m_TableMutex) ----
  FAST_MUTEX m_TableMutex{};
  USHORT m_EEPROM[EEPROM_WORDS]{};
  CAL_CORNERS m_CalInfo{};
  DRV_LINZ_INFO m_LinzInfo{};
  std::atomic<UCHAR> m_OptionMode{HID_CALED};

  // ---- Start-up state ----
  std::atomic<UCHAR> bGetLoopBackFlag{0};
  KEVENT m_kCmdReplyEvent{};
  KEVENT m_kEEPROMReadEvent{};
  std::atomic<UCHAR> m_bEEPROMOk{0};
  std::atomic<UCHAR> m_bLoadingEEPROM{0};
  std::atomic<UCHAR> m_EEPROMReadIndex{0};
  std::atomic<uint64_t> m_EEPROMReadMask{0};
  DEV_INFO m_DevInfo{};                            // written by the receive thread before the flag
  std::atomic<UCHAR> m_bDevInfoWaiting{0};
  std::atomic<UCHAR> m_bDevInfoReceived{0};
  KEVENT m_kGetDevInfoEvent{};
  KEVENT m_kStartDeviceGetDevInfoEvent{};
  std::atomic<UCHAR> m_bFunctionSupportWaiting{0};
  std::atomic<UCHAR> m_bFunctionSupportDone{0};
  std::atomic<UCHAR> m_ucFunctionSupport{0};
  std::atomic<UCHAR> m_bPenInfoWaiting{0};
  std::atomic<UCHAR> m_bPenInfoDone{0};
  PEN_INFO PenInfo{};
  std::atomic<UCHAR> m_bVKInfoWaiting{0};
  std::atomic<UCHAR> m_bVKInfoDone{0};
  std::atomic<UCHAR> m_ucVKInfo_VKNums{0};
  std::atomic<USHORT> m_PenPressureLevels{1024};
  KEVENT m_kStartQueryIAPBFWVerEvent{};
  std::atomic<ULONG> m_PenShiftBit{2};
  USHORT m_EEPROMEx[EEPROM_WORDS]{};
  KEVENT m_kEEPROMExReplyEvent{};
  std::atomic<UCHAR> m_bEEPROM_EX_Ok{0};
  std::atomic<UCHAR> m_EEPROMExIndex{0};
  std::atomic<UCHAR> m_bReadingEEPROMEx{0};
  std::atomic<uint64_t> m_EEPROMExReadMask{0};
  std::atomic<UCHAR> m_bNeedAccessEEPROMEx{0};
  // '3' 0 report-format reply asked for by the transmit thread.
  std::atomic<UCHAR> m_bFormatWaiting{0};

  // ---- Event tables (m_kEventMutex) ----
  KMUTEX m_kEventMutex{};
  EVENT_ENTRY m_RemoveEventArray[REMOVE_EVENT_COUNT]{};
  EVENT_ENTRY m_BeepEventArray[BEEP_EVENT_COUNT]{};
  std::atomic<UCHAR> m_bDevStopWork{0};

  // ---- Identification ----
  char m_szModelName[CONTROLLER_TEXT_SIZE]{};
  char m_szChipName[CONTROLLER_TEXT_SIZE]{};
  char m_szFirmwareVersion[CONTROLLER_TEXT_SIZE]{};
  std::atomic<UCHAR> m_ucIAPBFWVerState{STEP_PENDING};
  std::atomic<UCHAR> m_ucModelNameState{STEP_PENDING};
  std::atomic<UCHAR> m_ucChipNameState{STEP_PENDING};
  std::atomic<UCHAR> m_ucFirmwareVersionState{STEP_PENDING};
  std::atomic<UCHAR> m_bIsPCAP{0};
  std::atomic<UCHAR> m_bIsPCAP54{0};
  std::atomic<UCHAR> m_bIsBootLoader{0};

  CHookCmd m_HookCmd;

  // ---- HID interface ----
  std::atomic<UCHAR> m_ucInputMode{0};
  std::atomic<UCHAR> m_bPressureReport{0};

  // ---- Transform and report state (receive thread) ----
  CONST_TOUCH_STATE m_ConstTouch{};
  UCHAR m_TouchState = 0;
  UCHAR m_LastTouchState = 0;
  std::atomic<USHORT> m_PenMaxX{0};
  std::atomic<USHORT> m_PenMaxY{0};
  std::atomic<ULONG> m_MaxPenCount{MULTIPEN_STATE_BUF_SIZE};
  // Mouse emulation.
  UCHAR m_bFirstPointSent = 0;
  UCHAR m_bHoldOriginSet = 0;
  UCHAR m_bRightClickSent = 0;
  USHORT m_HoldOriginX = 0;
  USHORT m_HoldOriginY = 0;
  std::atomic<LONGLONG> m_llHoldOriginTime{0};
  // Desktop mode.
  LONG m_DesktopAnchorX = 0;
  LONG m_DesktopAnchorY = 0;
  LONGLONG m_DesktopDownTick = 0;
  LONGLONG m_DesktopHoldLimit = 0;
  UCHAR m_bDesktopHeld = 0;
  UCHAR m_bDesktopRightDone = 0;
  UCHAR m_bDesktopMovedOut = 0;
  // Tap switch.
  UCHAR m_bStartDetectSwitchReportIDFlag = 0;
  ULONG m_bDetectSwitchReportIDCount = 0;
  LONGLONG m_llSwitchWindow = 0;
  LONGLONG m_llSwitchStartTick = 0;
  // Hybrid contacts and pens.
  PT_STATE m_PtState[PT_STATE_BUF_SIZE]{};
  ULONG m_iNumOfPt = 0;
  LONG m_lHybridModeScanTime = 0;
  PEN_STATE m_PenState[MULTIPEN_STATE_BUF_SIZE]{};
  ULONG m_iNumOfPen = 0;
  UCHAR m_ucFirstPenID = 15;

  // ---- Further members, each area in its own block ----
  // [settings / start-up / reply routing]
  // Registry access of the settings (PASSIVE_LEVEL). Names are value names of the device key or
  // of the driver's service key (m_G.ServiceName() under RTL_REGISTRY_SERVICES).
  NTSTATUS OpenDeviceKey(ACCESS_MASK access, PHANDLE key);
  // One value of an open key: its data (up to `capacity` bytes) and its whole length.
  NTSTATUS ReadKeyValue(HANDLE key, PCWSTR name, PVOID data, ULONG capacity, PULONG length);
  // A service-key value of exactly `length` bytes and of `type` (REG_NONE: any type); anything
  // else counts as absent (STATUS_OBJECT_NAME_NOT_FOUND) and leaves `data` unchanged.
  NTSTATUS ReadServiceValue(PCWSTR name, ULONG type, PVOID data, ULONG length);
  NTSTATUS ReadServiceDword(PCWSTR name, std::atomic<ULONG>* setting);
  NTSTATUS ReadServiceByte(PCWSTR name, std::atomic<UCHAR>* setting);
  NTSTATUS WriteDeviceKeyValue(PCWSTR name, ULONG type, const VOID* data, ULONG length);
  // The device-key family for one 32-bit value: device key (at least 4 bytes), else the service
  // query, else `def`; what the device key lacked is written back with `writer`.
  NTSTATUS LookUpDeviceDword(PCWSTR name, std::atomic<ULONG>* setting, NTSTATUS (CPenCore::*serviceQuery)(),
                             ULONG def, NTSTATUS (CPenCore::*writer)(), BOOLEAN* foundInDeviceKey = nullptr);
  // The settings OnStartDevice reads before the workers start (AUTO_SET_CALI_SOURCE to
  // ResetUSBDev, with the derived m_PenShiftBit and the product-id rule), and those it reads after
  // the start-up queries (SELECTIVE_SUSPEND to ConstRange, then the active-report rule). The
  // USB-only switches are read where the identity has them.
  VOID ReadSettingsBeforeWorkers();
  VOID ReadSettingsAfterStartUp();
  // Starts m_EEPROM_EX_Thread when VIL2KIssueSolution is set (STATUS_SUCCESS otherwise too).
  NTSTATUS StartEEPROMExThreadIfNeeded();

  // The start-up thread's pieces.
  struct START_UP_PROGRESS {
    ULONG IAPFails = 0;
    ULONG ModelNameFails = 0;
    ULONG ChipNameFails = 0;
    ULONG FirmwareVersionFails = 0;
    BOOLEAN Identified = FALSE;
  };
  // Runs the first pending start-up step: QUERY_STOPPED, QUERY_OTHER, or QUERY_NO_STEP_LEFT.
  static constexpr ULONG QUERY_NO_STEP_LEFT = 5;
  ULONG RunStartUpStep(START_UP_PROGRESS* progress);
  ULONG QueryControllerText(UCHAR command, char* text, std::atomic<UCHAR>* state, PHOOK_CALLBACK callback, ULONG ms);
  // Waits for the stop event or `event`: QUERY_STOPPED, QUERY_REPLIED or QUERY_TIMEOUT.
  ULONG WaitStopOrEvent(PKEVENT stopEvent, PKEVENT event, ULONG ms);
  // m_bDevInfoReceived = 1, m_kStartDeviceGetDevInfoEvent set, a held feature request answered.
  VOID MarkDevInfoReceived();
  // The controller runs its boot loader: no points, no PCAP queries, no device information wait.
  VOID EnterBootLoaderState();
  // A word of the start-up read goes into the copy as received: word 63 is the controller's own
  // checksum, validated before anything is recomputed or stored.
  VOID StoreStartUpEEPROMWord(ULONG address, USHORT value);
  VOID RunEEPROMExAccess();
  // Passes of the start-up block read that ended without a valid block (start-up thread only).
  ULONG m_ulBadEEPROMPasses = 0;
  // The block the controller sends never verifies: the registry copy (or the default block)
  // is used instead and the touch gate opens.
  VOID UseStoredEEPROMInstead();
  ULONG WriteEEPROMExWord(UCHAR address, USHORT value);
  // Text replies: one packet [c text...] or the multi-report form [c t a b] + [0 c d e]...
  static VOID TextReplyCallback(CPenCore* self, UCHAR command, PUCHAR reply, ULONG length);
  static VOID TextContinuationCallback(PVOID context, PUCHAR reply, ULONG length);
  // The controller classes of the model table.
  struct CONTROLLER_CLASS {
    BOOLEAN IsPCAP = FALSE;
    BOOLEAN IsPCAP54 = FALSE;
    BOOLEAN IsBootLoader = FALSE;
    BOOLEAN OtherFamily = FALSE;  // chosen by its chip name: no PCAP flag
  };
  static CONTROLLER_CLASS ClassifyController(const char* chipName, const char* modelName);
  // Reply routing pieces (receive thread); each returns TRUE when the reply goes on to the hooks
  // and to user mode.
  BOOLEAN RouteEEPROMWordReply(const UCHAR* record, ULONG n);
  BOOLEAN RouteEEPROMExReply(const UCHAR* record, ULONG n);
  BOOLEAN RouteDeviceInfoReply(const UCHAR* record, ULONG n);
  BOOLEAN RouteFunctionReply(const UCHAR* record, ULONG n);
  VOID RouteFormatReply(const UCHAR* record, ULONG n);

  // Consecutive time-outs of the PCAP queries (start-up thread only).
  ULONG m_ulPcapTimeouts = 0;
  // What the controller itself told: the maximum contact count of its device information and
  // the hybrid mode its pen-information answer chose (0: not told). A restart that does not ask
  // again keeps them over the registry's values.
  std::atomic<ULONG> m_ulControllerMaxCount{0};
  std::atomic<ULONG> m_ulControllerHybridMode{0};
  // The state every start begins from: the framing, the pending-command count and the PCAP
  // time-out counter (no worker runs while it is called).
  VOID ResetForStart();
  // The text query in progress (set before its hooks are registered, read by them under the
  // hook mutex).
  struct TEXT_QUERY {
    UCHAR Command = 0;
    char* Text = nullptr;
    std::atomic<UCHAR>* State = nullptr;
    ULONG Total = 0;
    ULONG Count = 0;
    BOOLEAN Collecting = FALSE;
    // A first packet [c a b d] with n = 4 and no continuation yet: it may be the whole text
    // "abd" sent as one packet (taken so when the query times out without a continuation).
    BOOLEAN FirstOnly = FALSE;
    UCHAR First[3] = {};
  };
  TEXT_QUERY m_TextQuery{};
  // [end settings / start-up / reply routing]
  // [touch path: parser and reports]
  // The length of the report in m_pRxFifo that starts with these two bytes; 0 when `firstByte`
  // starts no report. Report building writes exactly these lengths, and the read-report thread
  // assembles by them (a hybrid frame is ceil(count / 5) reports of this length).
  ULONG ReportLengthOf(UCHAR firstByte, UCHAR secondByte);
  // One finger point on its way to a report: a controller-format packet or one HID contact.
  struct FINGER_POINT {
    BOOLEAN bHidFormat;
    UCHAR Kind;    // HID first byte (0: controller format)
    UCHAR Status;  // the header byte, or the contact's status byte
    ULONG Id;      // the touch id byte (0 without one), or the contact id
    USHORT x, y;   // as decoded
    ULONG s;       // resolution shift (controller format)
    UCHAR Z;       // byte 5 of a controller packet with a touch id
  };
  // Report selection, transform, emulation, packing, beep and output. FALSE when the report
  // filters dropped the point (which ends a HID multi-contact packet).
  BOOLEAN ReportFingerPoint(const FINGER_POINT& point);
  // A controller-format pen record into the pen table, and the pen unit out when complete.
  VOID ReportAcPen(const MULTI_AC_PEN_PT& record);
  // Parser steps.
  BOOLEAN StartPacket(UCHAR b);
  VOID FinishControllerPoint();
  VOID FinishHIDPacket();
  ULONG PenPacketLength() const;
  VOID RaiseSuspendRequest();
  // Mouse emulation helpers: send one button state; hold tests.
  VOID SendMouse(PUCHAR report, ULONG length, UCHAR buttons);
  VOID SendMouseAt(PUCHAR report, ULONG length, LONG x, LONG y, UCHAR buttons);
  BOOLEAN WithinHoldOrigin(const UCHAR* report) const;
  BOOLEAN HoldDurationPassed();
  // The pen settings for the pen packet in PacketBuffer; FALSE (traced) when pen points are
  // not reported.
  BOOLEAN AdmitPenPacket(PEN_SETTINGS* pen);
  // [end touch path]
  // [HID requests / transmit]
  // One packet out of m_pTxFifo into `packet` (64 bytes, cleared first): its length, 0 when the
  // FIFO held none or only a fragment shorter than three bytes or than its length byte says.
  ULONG TakeTxPacket(PUCHAR packet);
  // Routes one packet: rewrites `packet` in place into the driver's reply and returns the reply's
  // length, or returns 0 when the packet goes to the controller as it stands.
  ULONG RoutePacket(PUCHAR packet, ULONG length);
  // The redirections bounded by the request's stored length; each returns the reply's length
  // (an echo never longer than the request, no reply longer than 64 bytes).
  ULONG RedirectSetFormat(PUCHAR packet, ULONG length);
  ULONG RedirectGetFormat(PUCHAR packet, ULONG length);
  // '4' 07: the report id a requested id becomes, after the mode constraints; the current id
  // when the descriptor in use has no such input report.
  ULONG ConstrainRequestedReportID(ULONG id);
  // Whether the report descriptor chosen by the settings carries input report `id`.
  BOOLEAN DescriptorCarriesInputReport(ULONG id);
  // Writes `id` as REPORT_ID to the device key (while reports are raw the key keeps the
  // calibrated-mode id, not the vendor id in m_ActiveReportID).
  NTSTATUS WriteReportIDValue(ULONG id);
  // The length of a report in m_pRxFifo from its first two bytes: 0 for a byte that starts no
  // report, HID_FRAME_REPORT for a unit of a hybrid frame.
  virtual ULONG ReadReportLength(UCHAR id, UCHAR second);
  // The template the settings choose (ChooseReportDescriptor) with m_bPressureReport brought in
  // line with it, as both descriptor requests do.
  ULONG SelectReportDescriptor(const UCHAR** templ);
  // Report-descriptor template 1-8 (hybrid, hybrid with active pen, pen with and without
  // pressure, pressure, no Windows-touch, no pen, default) and its length; null for another index.
  static const UCHAR* ReportDescriptorTemplate(ULONG index, ULONG* length);
  // Bit n set: the descriptor has an input report with id n (ids below 32).
  static ULONG InputReportIdsOf(const UCHAR* descriptor, ULONG length);
  // The input report ids of the descriptor last returned to the class driver (0: none yet).
  std::atomic<ULONG> m_ulDescriptorInputIds{0};
  static constexpr ULONG HID_FRAME_REPORT = 0xFFFFFFFFu;
  // Completes a request taken off a queue (remove lock released once).
  VOID CompletePendedIrp(PIRP Irp, NTSTATUS status, ULONG_PTR information);
  // The event-table mutex (recursive).
  VOID LockEventTables();
  VOID UnlockEventTables();
  NTSTATUS ReferenceEventEntry(EVENT_ENTRY* table, ULONG count, PFILE_OBJECT owner, HANDLE handle);
  NTSTATUS DereferenceEventEntry(EVENT_ENTRY* table, ULONG count, PFILE_OBJECT owner, HANDLE handle);
  VOID CleanEventTable(EVENT_ENTRY* table, ULONG count);
  // The manufacturer string of IOCTL_HID_GET_STRING and the product string.
  PCWSTR m_pszManufacturer = u"Touch Controller Maker";
  PCWSTR m_pszProduct = u"USB Touchscreen Digitizer";
  // Read-report thread: units left of the hybrid frame being delivered.
  ULONG m_ulHybridUnitsLeft = 0;
  // [end HID requests / transmit]

 protected:
  CDevice& m_Dev;
  CDriverGlobals& m_G;
};
