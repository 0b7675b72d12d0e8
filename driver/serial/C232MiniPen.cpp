// The serial pen device: its identity and command-table differences, the tracing of PnP
// requests, and the requests the serial driver answers differently from the USB one. Its life
// cycle is the pen device's (CPenDevice); the lower device is opened and closed in the transport.
#include "driver/serial/C232MiniPen.h"

#include "driver/framework/Driver.h"

#define TRACE(bits, ...) FW_TRACE(g_DromekGlobals, bits, __VA_ARGS__)

const GUID GUID_HID_SETUP_CLASS = {0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};

namespace {

constexpr PEN_DEVICE_IDENTITY kSerialPenIdentity = {
    "C232MiniPen",
    /*HybridVendorID*/ 0x3F7A, /*HybridProductID*/ 0xC001, /*HybridVersion*/ 0,
    /*VendorID*/ 0x6B2D, /*ProductID*/ 0x5804, /*Version*/ 100,
    /*HidVersion*/ 0x0101,
    // The serial line has no loopback: the point gate's loopback condition always holds, and
    // nothing goes to the controller that user mode did not ask for.
    /*Loopback*/ FALSE,
    /*PowerUpPauseMs*/ 50,
    /*UsbSwitches*/ FALSE,
    /*InputModeCommand*/ FALSE,
    /*PenOnlyRestrictsInputMode*/ TRUE,
    /*OtherFeatureStatus*/ STATUS_NOT_SUPPORTED,
    /*HybridTakesTouchIdsOnly*/ TRUE,
    /*EchoesBeepMode2AndReset*/ TRUE,
    /*AnswersWordsOutsideBlock*/ TRUE,
};

}  // namespace

C232MiniPen::C232MiniPen(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo) : CPenDevice(g_DromekGlobals, fdo, pdo) {
  m_RxThread.SetRoutine(RxThreadRoutine);
  m_RxThread.SetContext(this);
  m_pszProduct = u"Serial Touchscreen Digitizer";
  // No loopback on the serial line: the point gate's loopback condition holds from the start.
  bGetLoopBackFlag = 1;
  TRACE(DBG_OBJECT, "C232MiniPen::Constructor \n");
}

const PEN_DEVICE_IDENTITY& C232MiniPen::Identity() const { return kSerialPenIdentity; }

VOID C232MiniPen::ReadTransportSettings() { ReadServiceDword(u"PressureFlag", &m_PressureFlag); }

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
// Requests

NTSTATUS C232MiniPen::OnDeviceIoControl(PIRP Irp) {
  // No user device controls: events come as event packets in output reports.
  Irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  ReleaseRemoveLock(Irp);
  return STATUS_NOT_SUPPORTED;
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

VOID C232MiniPen::TouchDescriptorMaxima(ULONG* x, ULONG* y) {
  const DEV_INFO info = SnapshotDevInfo();
  if (m_bDevInfoReceived.load() && info.MaxCount != 0) {
    *x = info.PhysicalMaxX;
    *y = info.PhysicalMaxY;
  } else {
    CPenCore::TouchDescriptorMaxima(x, y);
  }
}

ULONG C232MiniPen::ChooseReportDescriptor(const UCHAR** templ) {
  const UCHAR* chosen = nullptr;
  const ULONG length = CPenCore::ChooseReportDescriptor(&chosen);
  // The no-Windows-touch, no-pen and default descriptors carry no pressure.
  for (ULONG index = 6; index <= 8; ++index) {
    if (chosen == ReportDescriptorTemplate(index, nullptr)) m_PressureFlag = 0;
  }
  if (templ) *templ = chosen;
  return length;
}
