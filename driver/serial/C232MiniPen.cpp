// The serial pen device: its life cycle (start with the start-up identification, stop,
// query-remove and its cancel, removal, surprise removal), power, and the requests the serial
// driver answers differently from the USB one.
#include "driver/serial/C232MiniPen.h"

#include "driver/framework/Driver.h"

#define TRACE(bits, ...) FW_TRACE(g_DromekGlobals, bits, __VA_ARGS__)

const GUID GUID_HID_SETUP_CLASS = {0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};

namespace {

constexpr LONGLONG kMs = -10000;  // relative 100-ns units per millisecond
constexpr USHORT kHybridVendorId = 0x3F7A;
constexpr USHORT kHybridProductId = 0xC001;
constexpr USHORT kSerialVendorId = 0x6B2D;
constexpr USHORT kSerialProductId = 0x5804;
constexpr USHORT kSerialVersion = 100;

NTSTATUS WaitMs(PVOID object, LONGLONG ms) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = ms * kMs;
  return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &timeout);
}

}  // namespace

C232MiniPen::C232MiniPen(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo)
    : CDevice(g_DromekGlobals, fdo, pdo), CPenCore(*this, g_DromekGlobals) {
  m_RxThread.SetRoutine(RxThreadRoutine);
  m_RxThread.SetContext(this);
  m_pszProduct = u"Serial Touchscreen Digitizer";
  // The serial line has no loopback: the point gate's loopback condition always holds.
  bGetLoopBackFlag = 1;
  TRACE(DBG_OBJECT, "C232MiniPen::Constructor \n");
}

C232MiniPen::~C232MiniPen() { StopWorking(); }

// ---------------------------------------------------------------------------------------------
// Start

NTSTATUS C232MiniPen::OnStartDevice(PIRP Irp) {
  // 1-4: the settings read before the workers (calibration block copy, sizes, switches).
  ReadSettingsBeforeWorkers();
  // The serial line takes only [0A n ...] packets, whatever the USB driver's switch says.
  m_bOnlyReportHIDPkt2Dev = 0;
  bGetLoopBackFlag = 1;
  KeClearEvent(&m_kStartQueryIAPBFWVerEvent);
  KeClearEvent(&m_kStartDeviceGetDevInfoEvent);

  // The lower device is opened before any thread runs: a start that cannot open it leaves
  // nothing running.
  const NTSTATUS status = CreateLowerDevice(Irp);
  if (!NT_SUCCESS(status)) {
    TRACE(DBG_OBJECT, "C232MiniPen::OnStartDevice : CreateLowerDevice 0x%X \n", static_cast<ULONG>(status));
    StopWorking();
    return status;
  }
  StartWorking();

  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  m_llHoldOriginTime = now.QuadPart;

  LARGE_INTEGER delay;
  delay.QuadPart = 200 * kMs;
  KeDelayExecutionThread(KernelMode, FALSE, &delay);
  if (m_ucIAPBFWVerState.load() == STEP_PENDING) {
    TRACE(DBG_STARTUP, " wait m_kStartQueryIAPBFWVerEvent \n");
    WaitMs(&m_kStartQueryIAPBFWVerEvent, 90000);
  }
  if (!m_bIsBootLoader.load() && !m_bDevInfoReceived.load()) {
    TRACE(DBG_STARTUP, " wait m_kStartDeviceGetDevInfoEvent \n");
    WaitMs(&m_kStartDeviceGetDevInfoEvent, 90000);
  }
  // 11-12: the settings read after the start-up queries, and the report-id fix-up.
  ReadServiceDword(u"PressureFlag", &m_PressureFlag);
  ReadSettingsAfterStartUp();

  IoSetDeviceInterfaceState(InterfaceName(), TRUE);
  m_bInterfaceEnabled = TRUE;
  TRACE(DBG_OBJECT, "C232MiniPen::OnStartDevice: 0x%X \n", static_cast<ULONG>(status));
  return status;
}

NTSTATUS C232MiniPen::StartWorking() {
  m_TxThread.StartThread();
  m_RxThread.StartThread();
  m_RxReportThread.StartThread();
  m_EEPROMThread.StartThread();
  return STATUS_SUCCESS;
}

NTSTATUS C232MiniPen::StopWorking() {
  // Removal events, then every thread ended (each waited for), hooks, events and queued requests.
  StopPenWork();
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Stop and removal

NTSTATUS C232MiniPen::OnStopDevice(PIRP Irp) {
  TRACE(DBG_OBJECT, "C232MiniPen::OnStopDevice \n");
  StopWorking();
  CloseLowerDevice(Irp);
  CDevice::OnStopDevice(Irp);
  return STATUS_SUCCESS;
}

NTSTATUS C232MiniPen::OnQueryRemoveDevice(PIRP Irp) {
  TRACE(DBG_OBJECT, "C232MiniPen::OnQueryRemoveDevice \n");
  KeSetEvent(&m_kStartDeviceGetDevInfoEvent, IO_NO_INCREMENT, FALSE);
  KeSetEvent(&m_kStartQueryIAPBFWVerEvent, IO_NO_INCREMENT, FALSE);
  StopWorking();
  CloseLowerDevice(Irp);
  return CDevice::OnQueryRemoveDevice(Irp);
}

NTSTATUS C232MiniPen::OnCancelRemoveDevice(PIRP Irp) {
  // The device stays stopped (threads ended, lower device closed) until its next start.
  TRACE(DBG_OBJECT, "C232MiniPen::OnCancelRemoveDevice \n");
  return CDevice::OnCancelRemoveDevice(Irp);
}

NTSTATUS C232MiniPen::OnSurpriseRemoveDevice(PIRP Irp) {
  TRACE(DBG_OBJECT, "C232MiniPen::OnSurpriseRemoveDevice \n");
  KeSetEvent(&m_kStartDeviceGetDevInfoEvent, IO_NO_INCREMENT, FALSE);
  KeSetEvent(&m_kStartQueryIAPBFWVerEvent, IO_NO_INCREMENT, FALSE);
  StopWorking();
  CloseLowerDevice(Irp);
  return CDevice::OnSurpriseRemoveDevice(Irp);
}

NTSTATUS C232MiniPen::OnRemoveDevice(PIRP Irp) {
  TRACE(DBG_OBJECT, "C232MiniPen::OnRemoveDevice \n");
  StopWorking();
  CloseLowerDevice(Irp);
  if (m_bInterfaceEnabled) {
    m_bInterfaceEnabled = FALSE;
    IoSetDeviceInterfaceState(InterfaceName(), FALSE);
  }
  // The framework clears the mini extension's pointer and frees the device (FIFOs included)
  // once the removal has gone down.
  return CDevice::OnRemoveDevice(Irp);
}

VOID C232MiniPen::TracePnPMinor(UCHAR minor) {
  static const char* const kNames[] = {
      "IRP_MN_START_DEVICE",
      "IRP_MN_QUERY_REMOVE_DEVICE",
      "IRP_MN_REMOVE_DEVICE",
      "IRP_MN_CANCEL_REMOVE_DEVICE",
      "IRP_MN_STOP_DEVICE",
      "IRP_MN_QUERY_STOP_DEVICE",
      "IRP_MN_CANCEL_STOP_DEVICE",
      "IRP_MN_QUERY_DEVICE_RELATIONS",
      "IRP_MN_QUERY_INTERFACE",
      "IRP_MN_QUERY_CAPABILITIES",
      "IRP_MN_QUERY_RESOURCES",
      "IRP_MN_QUERY_RESOURCE_REQUIREMENTS",
      "IRP_MN_QUERY_DEVICE_TEXT",
      "IRP_MN_FILTER_RESOURCE_REQUIREMENTS",
      nullptr,
      "IRP_MN_READ_CONFIG",
      "IRP_MN_WRITE_CONFIG",
      "IRP_MN_EJECT",
      "IRP_MN_SET_LOCK",
      "IRP_MN_QUERY_ID",
      "IRP_MN_QUERY_PNP_DEVICE_STATE",
      "IRP_MN_QUERY_BUS_INFORMATION",
      "IRP_MN_DEVICE_USAGE_NOTIFICATION",
      "IRP_MN_SURPRISE_REMOVAL",
  };
  const char* name = minor < sizeof(kNames) / sizeof(kNames[0]) ? kNames[minor] : nullptr;
  if (name) {
    TRACE(DBG_THREAD, "Dromek: %s\n", name);
  } else {
    TRACE(DBG_THREAD, "Dromek: IRP Default PnP function\n");
  }
}

// ---------------------------------------------------------------------------------------------
// Power

NTSTATUS C232MiniPen::OnSetPower(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  m_ulPowerType = stack->Parameters.Power.Type;
  m_ulPowerState = static_cast<ULONG>(stack->Parameters.Power.State.DeviceState);
  if (stack->Parameters.Power.Type == DevicePowerState &&
      stack->Parameters.Power.State.DeviceState >= GetDevicePowerState()) {
    TRACE(DBG_POWER, "C232Mini::SetPower --- Dec Power(current %d => set to %d) \n",
          static_cast<int>(GetDevicePowerState()), static_cast<int>(stack->Parameters.Power.State.DeviceState));
    KeSetEvent(&m_kPowerDownEvent, IO_NO_INCREMENT, FALSE);
  }
  return CDevice::OnSetPower(Irp);
}

// ---------------------------------------------------------------------------------------------
// Requests

NTSTATUS C232MiniPen::OnDeviceIoControl(PIRP Irp) {
  // No user device controls: events come as event packets in output reports.
  Irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  ReleaseRemoveLock(Irp);
  return STATUS_NOT_SUPPORTED;
}

NTSTATUS C232MiniPen::OnInternalControl(PIRP Irp) { return DispatchHidRequest(Irp); }

NTSTATUS C232MiniPen::OnSystemControl(PIRP Irp) {
  SYSCTL_IRP_DISPOSITION disposition = IrpNotWmi;
  const NTSTATUS status = WmiSystemControl(&m_WmiLibContext, SelfDO(), Irp, &disposition);
  switch (disposition) {
    case IrpProcessed:
      ReleaseRemoveLock(Irp);
      return status;
    case IrpNotCompleted:
      IoCompleteRequest(Irp, IO_NO_INCREMENT);
      ReleaseRemoveLock(Irp);
      return status;
    default:
      return PassThroughIrp(Irp);
  }
}

NTSTATUS C232MiniPen::HIDGetDeviceAttributes(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  Irp->IoStatus.Information = 0;
  if (!Irp->UserBuffer || stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(HID_DEVICE_ATTRIBUTES))
    return STATUS_BUFFER_TOO_SMALL;
  HID_DEVICE_ATTRIBUTES attributes{};
  attributes.Size = sizeof(HID_DEVICE_ATTRIBUTES);
  if (m_HybridModeFlag.load() != 0) {
    attributes.VendorID = kHybridVendorId;
    attributes.ProductID = kHybridProductId;
    attributes.VersionNumber = 0;
  } else {
    attributes.VendorID = kSerialVendorId;
    attributes.ProductID = kSerialProductId;
    attributes.VersionNumber = kSerialVersion;
  }
  RtlCopyMemory(Irp->UserBuffer, &attributes, sizeof(attributes));
  Irp->IoStatus.Information = sizeof(HID_DEVICE_ATTRIBUTES);
  return STATUS_SUCCESS;
}

NTSTATUS C232MiniPen::HIDGetFeature(PIRP Irp) {
  auto* transfer = static_cast<PHID_XFER_PACKET>(Irp->UserBuffer);
  if (transfer && transfer->reportBuffer && transfer->reportBufferLen >= 1 &&
      transfer->reportBuffer[0] == REPORTID_HYBRID_MULTI_16K_NO_WH) {
    TRACE(DBG_HID, "Wrong feature report id or length expected ids: Feauture:%d,  MaxCount:%d actual:%d  expected "
          "length: Feature:%d, or MaxCount:%d actual:%d!\n", REPORTID_FEATURE, REPORTID_MTOUCH,
          transfer->reportBuffer[0], 3, 2, static_cast<int>(transfer->reportBufferLen));
    Irp->IoStatus.Information = 0;
    return STATUS_INVALID_PARAMETER;
  }
  return CPenCore::HIDGetFeature(Irp);
}

NTSTATUS C232MiniPen::HIDSetFeature(PIRP Irp) {
  Irp->IoStatus.Information = 0;
  auto* transfer = static_cast<PHID_XFER_PACKET>(Irp->UserBuffer);
  if (!transfer || !transfer->reportBuffer || transfer->reportBufferLen < 2 ||
      transfer->reportBuffer[0] != REPORTID_FEATURE)
    return STATUS_NOT_SUPPORTED;
  const UCHAR mode = transfer->reportBuffer[1];
  const BOOLEAN restricted = m_NoSupportFeatureFlage.load() || m_NoWTFlag.load() || m_PenOnlyFlag.load();
  NTSTATUS status = STATUS_SUCCESS;
  if (mode == 2) {
    if (m_bFixedInMouseFlag.load()) {
      m_ActiveReportID = REPORTID_MOUSE;
    } else if (m_HybridModeFlag.load() != 0) {
      m_ActiveReportID = REPORTID_HYBRID_MULTI;
    } else if (restricted) {
      status = STATUS_NOT_SUPPORTED;
    } else {
      m_ActiveReportID = REPORTID_MTOUCH;
    }
  } else if (mode == 4) {
    status = STATUS_NOT_SUPPORTED;
  }
  m_ucInputMode = mode;
  if (!restricted) SetReportIDInHardwareKey();
  Irp->IoStatus.Information = transfer->reportBufferLen;
  return status;
}

namespace {

VOID PatchWord(PUCHAR descriptor, ULONG at, ULONG value) {
  descriptor[at] = static_cast<UCHAR>(value & 0xFF);
  descriptor[at + 1] = static_cast<UCHAR>((value >> 8) & 0xFF);
}

}  // namespace

ULONG C232MiniPen::BuildReportDescriptor(PUCHAR out, ULONG capacity) {
  const ULONG length = CPenCore::BuildReportDescriptor(out, capacity);
  if (length == 0) return 0;
  const UCHAR* templ = nullptr;
  ChooseReportDescriptor(&templ);
  ULONG hybridPenLength = 0, pressureLength = 0, defaultLength = 0;
  const UCHAR* hybridPen = ReportDescriptorTemplate(2, &hybridPenLength);
  const UCHAR* pressure = ReportDescriptorTemplate(5, &pressureLength);
  const UCHAR* standard = ReportDescriptorTemplate(8, &defaultLength);
  if (templ == hybridPen && length == hybridPenLength && length > 646) {
    // The pen report id and the pressure maximum stay as the template has them.
    out[571] = templ[571];
    for (ULONG i = 644; i <= 646; ++i) out[i] = templ[i];
    out[625] = templ[625];
    out[626] = templ[626];
    out[635] = templ[635];
    out[636] = templ[636];
    // The pen maxima are known once the pen information has been answered.
    const ULONG x = m_PenMaxX.load();
    const ULONG y = m_PenMaxY.load();
    {
      if (x > 0 && y > 0) {
        PatchWord(out, 625, x - 1);
        PatchWord(out, 635, y - 1);
      }
    }
  } else if ((templ == pressure && length == pressureLength) || (templ == standard && length == defaultLength)) {
    ExAcquireFastMutex(&m_TableMutex);
    const DEV_INFO info = m_DevInfo;
    ExReleaseFastMutex(&m_TableMutex);
    if (m_bDevInfoReceived.load() && info.MaxCount != 0) {
      const ULONG atX = templ == pressure ? 307 : 283;
      const ULONG atY = templ == pressure ? 327 : 303;
      PatchWord(out, atX, info.PhysicalMaxX);
      PatchWord(out, atY, info.PhysicalMaxY);
    }
  }
  return length;
}

ULONG C232MiniPen::ChooseReportDescriptor(const UCHAR** templ) {
  const BOOLEAN pressure =
      m_PressureFlag.load() != 0 && m_bDevInfoReceived.load() && m_DevInfo.Presuure != 0 ? TRUE : FALSE;
  ULONG index;
  if (m_HybridModeFlag.load() == 1) {
    index = 1;
  } else if (m_HybridModeFlag.load() == 2) {
    index = 2;
  } else if (m_PenOnlyFlag.load()) {
    index = pressure ? 3 : 4;
  } else if (pressure) {
    index = 5;
  } else {
    index = m_NoPenFlag.load() ? 7 : (m_NoWTFlag.load() ? 6 : 8);
    m_PressureFlag = 0;
  }
  ULONG length = 0;
  const UCHAR* bytes = ReportDescriptorTemplate(index, &length);
  if (templ) *templ = bytes;
  return length;
}
