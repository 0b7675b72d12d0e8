// The HID minidriver requests of the pen device: descriptors, attributes and strings, feature
// reports, the write path into the transmit FIFO, and the read-report queue that the read-report
// thread fills from the receive FIFO.
//
// Pended requests (read reports, the maximum-contact-count feature) keep the remove lock that
// dispatch took until they are completed, by whichever path completes them; the queues and the
// pending feature request are guarded by the cancel spin lock.
#include <algorithm>
#include <cstring>

#include "driver/framework/PenCore.h"

namespace {

// The certification blob of feature 7: a fixed value of the device.
struct CERT_BLOB {
  UCHAR Bytes[256];
  // Being constexpr, the fill runs at compile time for kCertBlob, so no start-up code has to run
  // before HIDGetFeature copies the bytes. The generator relies on 32-bit unsigned wraparound.
  constexpr CERT_BLOB() : Bytes{} {
    ULONG x = 0x5A17C3E9u;
    for (auto& b : Bytes) {
      x = x * 1103515245u + 12345u;
      b = static_cast<UCHAR>(x >> 16);
    }
  }
};
constexpr CERT_BLOB kCertBlob;

// The USB pen device's identity: what a pen device is unless its transport says otherwise.
constexpr PEN_DEVICE_IDENTITY kUsbPenIdentity = {
    "CRavLinPen",
    /*HybridVendorID*/ 0x3F7A, /*HybridProductID*/ 0xC000, /*HybridVersion*/ 0,
    /*VendorID*/ 0x6B2D, /*ProductID*/ 0x4500, /*Version*/ 100,
    /*HidVersion*/ 0x0100,
    /*Loopback*/ TRUE,
    /*PowerUpPauseMs*/ 20,
    /*UsbSwitches*/ TRUE,
    /*InputModeCommand*/ TRUE,
    /*PenOnlyRestrictsInputMode*/ FALSE,
    /*OtherFeatureStatus*/ STATUS_INVALID_PARAMETER,
    /*HybridTakesTouchIdsOnly*/ FALSE,
    /*EchoesBeepMode2AndReset*/ FALSE,
    /*AnswersWordsOutsideBlock*/ FALSE,
};

// A write must have exactly this size; HIDWriteReport refuses a shorter or longer one.
constexpr ULONG OUT_REPORT_SIZE = 64;
// Size of the report thread's assembly buffer, and therefore the upper bound of the length it
// waits for.
constexpr ULONG READ_REPORT_SIZE = 64;

// A cancel routine is given only the device object and the request, so the owner travels in
// DriverContext[0]. It has to be stored there before the cancel routine is installed.
CPenCore* OwnerOf(PIRP Irp) { return static_cast<CPenCore*>(Irp->Tail.Overlay.DriverContext[0]); }

// Takes a queued request off for completion: its cancel routine is cleared; null when its
// cancellation has begun (the cancel routine then owns it). Cancel spin lock held.
PIRP DetachQueued(PLIST_ENTRY entry) {
  PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
  // The atomic exchange decides who owns the request. A non-null old routine means this caller won
  // and may complete it; null means cancellation has already taken the routine and will complete
  // the request once it gets the lock.
  if (!IoSetCancelRoutine(irp, nullptr)) {
    // Leave the entry self-linked so the cancel routine's removal is harmless.
    InitializeListHead(entry);
    return nullptr;
  }
  return irp;
}

}  // namespace

const PEN_DEVICE_IDENTITY& CPenCore::Identity() const { return kUsbPenIdentity; }

// ---------------------------------------------------------------------------------------------
// Dispatch

NTSTATUS CPenCore::DispatchHidRequest(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  NTSTATUS status;
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_HID_GET_DEVICE_DESCRIPTOR: status = HidGetDeviceDescriptor(Irp); break;
    case IOCTL_HID_GET_REPORT_DESCRIPTOR: status = HidGetReportDescriptor(Irp); break;
    case IOCTL_HID_READ_REPORT: status = HIDReadReport(Irp); break;
    case IOCTL_HID_WRITE_REPORT: status = HIDWriteReport(Irp); break;
    case IOCTL_HID_GET_STRING: status = HIDGetString(Irp); break;
    case IOCTL_HID_ACTIVATE_DEVICE: status = HIDActiveDevice(Irp); break;
    case IOCTL_HID_DEACTIVATE_DEVICE: status = HIDDeActiveDevice(Irp); break;
    case IOCTL_HID_GET_DEVICE_ATTRIBUTES: status = HIDGetDeviceAttributes(Irp); break;
    case IOCTL_HID_SET_FEATURE: status = HIDSetFeature(Irp); break;
    case IOCTL_HID_GET_FEATURE: status = HIDGetFeature(Irp); break;
    default: status = HIDDefault(Irp); break;
  }
  // A pended request may already have been completed on another thread, so it must not be touched
  // from here on. For the others, the handler has set Information and this is the one place that
  // sets the status and completes them.
  if (status == STATUS_PENDING) return status;
  Irp->IoStatus.Status = status;
  m_Dev.CompleteIrp(Irp);
  return status;
}

// Last step for a request that was marked pending. The caller must own it, either by having
// cleared its cancel routine or by being that routine, and must have released the cancel spin
// lock. The request must not be used after this call.
VOID CPenCore::CompletePendedIrp(PIRP Irp, NTSTATUS status, ULONG_PTR information) {
  Irp->IoStatus.Status = status;
  Irp->IoStatus.Information = information;
  m_Dev.CompleteIrp(Irp);
}

// ---------------------------------------------------------------------------------------------
// Descriptors, attributes, strings

NTSTATUS CPenCore::HidGetDeviceDescriptor(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  // Cleared first, so that each error return below reports no data.
  Irp->IoStatus.Information = 0;
  auto* out = static_cast<PHID_DESCRIPTOR>(Irp->UserBuffer);
  if (!out || stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(HID_DESCRIPTOR)) {
    FW_TRACE(m_G, DBG_HID, "HidGetDeviceDescriptor : buffer too small\n");
    return STATUS_BUFFER_TOO_SMALL;
  }
  const UCHAR* templ = nullptr;
  // The same selection runs in HidGetReportDescriptor, so the length announced here fits the later
  // descriptor as long as the settings behind the choice do not change between the two requests.
  const ULONG length = SelectReportDescriptor(&templ);
  if (!templ || length == 0) {
    FW_TRACE(m_G, DBG_HID, "HidGetDeviceDescriptor : no report descriptor\n");
    return STATUS_UNSUCCESSFUL;
  }
  HID_DESCRIPTOR descriptor{};
  descriptor.bLength = sizeof(HID_DESCRIPTOR);
  // In the HID specification 0x21 is the type of the HID descriptor itself and 0x22, used below,
  // the type of a report descriptor.
  descriptor.bDescriptorType = 0x21;
  descriptor.bcdHID = Identity().HidVersion;
  descriptor.bCountry = 0;
  descriptor.bNumDescriptors = 1;
  descriptor.DescriptorList[0].bReportType = 0x22;
  descriptor.DescriptorList[0].wReportLength = static_cast<USHORT>(length);
  RtlCopyMemory(out, &descriptor, sizeof(descriptor));
  Irp->IoStatus.Information = sizeof(HID_DESCRIPTOR);
  return STATUS_SUCCESS;
}

NTSTATUS CPenCore::HidGetReportDescriptor(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  Irp->IoStatus.Information = 0;
  // One choice per request: the length and the bytes come from the same template, whatever
  // the settings do meanwhile.
  const UCHAR* templ = nullptr;
  const ULONG length = SelectReportDescriptor(&templ);
  if (!templ || length == 0) {
    FW_TRACE(m_G, DBG_HID, "HidGetReportDescriptor : no report descriptor\n");
    return STATUS_UNSUCCESSFUL;
  }
  // The descriptor is built in a pool copy, because the template is const and the built length
  // must be known before the caller's buffer can be checked. From here on there is no early
  // return, so the copy is freed on each path.
  auto* copy = static_cast<PUCHAR>(m_G.AllocatePool(length));
  if (!copy) {
    FW_TRACE(m_G, DBG_HID, "HidGetReportDescriptor : ExAllocatePoolWithTag failed!!! \n");
    return STATUS_UNSUCCESSFUL;
  }
  NTSTATUS status = STATUS_SUCCESS;
  const ULONG built = BuildReportDescriptor(templ, length, copy, length);
  if (built == 0) {
    status = STATUS_UNSUCCESSFUL;
  } else if (!Irp->UserBuffer || stack->Parameters.DeviceIoControl.OutputBufferLength < built) {
    status = STATUS_BUFFER_TOO_SMALL;
  } else {
    RtlCopyMemory(Irp->UserBuffer, copy, built);
    Irp->IoStatus.Information = built;
    // Recorded only once a descriptor has been handed out, and taken from the built bytes instead
    // of the template, so the id set matches what the host received.
    m_ulDescriptorInputIds = InputReportIdsOf(copy, built);
  }
  m_G.FreePool(copy);
  return status;
}

NTSTATUS CPenCore::HIDGetDeviceAttributes(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  Irp->IoStatus.Information = 0;
  if (!Irp->UserBuffer || stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(HID_DEVICE_ATTRIBUTES)) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  HID_DEVICE_ATTRIBUTES attributes{};
  attributes.Size = sizeof(HID_DEVICE_ATTRIBUTES);
  const PEN_DEVICE_IDENTITY& identity = Identity();
  // The flag is read once, so vendor, product and version come from the same set even if the mode
  // changes during the request.
  if (m_HybridModeFlag.load() != 0) {
    attributes.VendorID = identity.HybridVendorID;
    attributes.ProductID = identity.HybridProductID;
    attributes.VersionNumber = identity.HybridVersion;
  } else {
    attributes.VendorID = identity.VendorID;
    attributes.ProductID = identity.ProductID;
    attributes.VersionNumber = identity.Version;
  }
  RtlCopyMemory(Irp->UserBuffer, &attributes, sizeof(attributes));
  Irp->IoStatus.Information = sizeof(HID_DEVICE_ATTRIBUTES);
  return STATUS_SUCCESS;
}

NTSTATUS CPenCore::HIDGetString(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  Irp->IoStatus.Information = 0;
  // The field carries a value here, not an address: the low 16 bits are the string id, and the
  // language id above them is ignored.
  const ULONG id = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(stack->Parameters.DeviceIoControl.Type3InputBuffer)) &
                   0xFFFF;
  PCWSTR text;
  switch (id) {
    case HID_STRING_ID_IMANUFACTURER: text = m_pszManufacturer; break;
    case HID_STRING_ID_IPRODUCT: text = m_pszProduct; break;
    case HID_STRING_ID_ISERIALNUMBER: text = u"0"; break;
    default: return STATUS_INVALID_PARAMETER;
  }
  ULONG characters = 0;
  while (text[characters]) ++characters;
  // The terminator is counted: the serial number "0" is one character plus the null, so 2 * 2 = 4
  // bytes.
  const ULONG bytes = (characters + 1) * sizeof(WCHAR);
  if (!Irp->UserBuffer || stack->Parameters.DeviceIoControl.OutputBufferLength < bytes) return STATUS_BUFFER_TOO_SMALL;
  RtlCopyMemory(Irp->UserBuffer, text, bytes);
  Irp->IoStatus.Information = bytes;
  return STATUS_SUCCESS;
}

// Activation and deactivation have no work of their own here; they succeed with no data.
NTSTATUS CPenCore::HIDActiveDevice(PIRP Irp) {
  Irp->IoStatus.Information = 0;
  return STATUS_SUCCESS;
}

NTSTATUS CPenCore::HIDDeActiveDevice(PIRP Irp) {
  Irp->IoStatus.Information = 0;
  return STATUS_SUCCESS;
}

NTSTATUS CPenCore::HIDDefault(PIRP Irp) {
  Irp->IoStatus.Information = 0;
  return STATUS_NOT_SUPPORTED;
}

// ---------------------------------------------------------------------------------------------
// Write reports

NTSTATUS CPenCore::HIDWriteReport(PIRP Irp) {
  Irp->IoStatus.Information = 0;
  PMDL mdl = Irp->MdlAddress;
  // The report is described by an MDL, not by UserBuffer. A missing MDL counts as length 0 and
  // fails the size check, so mdl is non-null after it.
  const ULONG writeLength = mdl ? MmGetMdlByteCount(mdl) : 0;
  if (writeLength != OUT_REPORT_SIZE) {
    FW_TRACE(m_G, DBG_HID, "CRavLinPen::HIDWriteReport Fail, ulWriteLength != sizeof( OUT_REPORT )\n");
    return STATUS_UNSUCCESSFUL;
  }
  if (!m_TxThread.IsRunning()) return STATUS_PEN_THREAD_STOPPED;
  // An MDL that already has a system address is used as it is. Otherwise it is mapped now, which
  // can fail and give null when resources are short.
  const auto* data = static_cast<const UCHAR*>((mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
                                                   ? mdl->MappedSystemVa
                                                   : MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
  if (!data) return STATUS_INSUFFICIENT_RESOURCES;
  UCHAR packet[PACKET_BUFFER_SIZE] = {};
  ULONG length = 0;
  // Only packets starting with 0x03 are passed on. Byte 1 counts the payload after the two leading
  // bytes, so 03 05 gives 5 + 2 = 7 bytes. With another first byte the length stays 0 and nothing
  // is queued, yet the request succeeds.
  if (data[0] == 0x03) {
    length = data[1] > 62 ? 62 : data[1] + 2u;
    RtlCopyMemory(packet, data, length);
  }
  // The hook sees the packet first, even an empty one. When it returns true, the FIFO write is
  // skipped.
  if (!HookEventPacket(IoGetCurrentIrpStackLocation(Irp)->FileObject, packet, length) && length > 0) {
    m_pTxFifo->Write(packet, 1, length);
  }
  Irp->IoStatus.Information = OUT_REPORT_SIZE;
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Feature reports

NTSTATUS CPenCore::HIDGetFeature(PIRP Irp) {
  Irp->IoStatus.Information = 0;
  auto* transfer = static_cast<PHID_XFER_PACKET>(Irp->UserBuffer);
  if (!transfer) {
    FW_TRACE(m_G, DBG_HID, "FeaturePacket == NULL!\n");
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  PUCHAR buffer = transfer->reportBuffer;
  // Without a buffer the length becomes 0, which fails each length test below and ends in
  // STATUS_INVALID_PARAMETER, so the branches need no null check of their own.
  const ULONG length = buffer ? transfer->reportBufferLen : 0;
  const UCHAR id = length > 0 ? buffer[0] : 0;
  if (id == REPORTID_FEATURE && length >= 3) {
    buffer[1] = m_ucInputMode.load();
    Irp->IoStatus.Information = 3;
    return STATUS_SUCCESS;
  }
  if (id == REPORTID_MTOUCH && length >= 2) {
    if (m_bDevInfoReceived.load()) {
      const UCHAR count = SnapshotDevInfo().MaxCount;
      // A reported maximum of 0 is replaced by 2 if m_Def2Multi is set and by 1 otherwise.
      // CompletePendingFeature applies the same rule, and the two must stay in step.
      buffer[1] = count != 0 ? count : (m_Def2Multi.load() ? 2 : 1);
      Irp->IoStatus.Information = 2;
      return STATUS_SUCCESS;
    }
    // Held until the device information arrives (or the request is cancelled).
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // There is a single slot for a waiting request; overwriting it would leave the earlier one
    // without a path to completion.
    if (m_pPendingFeatureIrp) {
      IoReleaseCancelSpinLock(irql);
      FW_TRACE(m_G, DBG_HID, "HIDGetFeature : a contact-count request is already pending\n");
      return STATUS_DEVICE_BUSY;
    }
    Irp->Tail.Overlay.DriverContext[0] = this;
    // Once marked pending, the request obliges this function to return STATUS_PENDING, even where
    // it completes the request itself.
    IoMarkIrpPending(Irp);
    IoSetCancelRoutine(Irp, CancelGetFeatureIRP);
    // The request may have been cancelled before the routine was installed, and then nobody would
    // call it, so it is completed here. If the exchange returns null instead, the cancel routine
    // is already waiting for this lock and will find the request in the slot filled below.
    if (Irp->Cancel && IoSetCancelRoutine(Irp, nullptr)) {
      IoReleaseCancelSpinLock(irql);
      CompletePendedIrp(Irp, STATUS_CANCELLED, 0);
      return STATUS_PENDING;
    }
    m_pPendingFeatureIrp = Irp;
    IoReleaseCancelSpinLock(irql);
    // The information may have arrived while the request was being queued.
    if (m_bDevInfoReceived.load()) CompletePendingFeature();
    return STATUS_PENDING;
  }
  if ((id == REPORTID_HYBRID_MULTI || id == REPORTID_HYBRID_MULTI_16K_NO_WH) && length >= 2) {
    buffer[1] = static_cast<UCHAR>(m_HybridMaxCount.load() & 0xFF);
    Irp->IoStatus.Information = 2;
    return STATUS_SUCCESS;
  }
  // The buffer must hold 257 bytes, the report id in byte 0 and the 256 bytes of the blob.
  if (id == REPORTID_THQA && length > sizeof(kCertBlob.Bytes)) {
    RtlCopyMemory(buffer + 1, kCertBlob.Bytes, sizeof(kCertBlob.Bytes));
    Irp->IoStatus.Information = 1 + sizeof(kCertBlob.Bytes);
    return STATUS_SUCCESS;
  }
  FW_TRACE(m_G, DBG_HID,
           "Wrong feature report id or length expected ids: Feauture:%d,  MaxCount:%d actual:%d  expected length: "
           "Feature:%d, or MaxCount:%d actual:%d!\n",
           static_cast<int>(REPORTID_FEATURE), static_cast<int>(REPORTID_MTOUCH), id, 3, 2, static_cast<int>(length));
  return STATUS_INVALID_PARAMETER;
}

// Entered with the cancel spin lock held. The slot is emptied under that lock, so
// CompletePendingFeature and CleanAllIRP can no longer pick the request up. The lock is then
// released at the IRQL saved in the request, before completion.
VOID CPenCore::CancelGetFeatureIRP(PDEVICE_OBJECT, PIRP Irp) {
  CPenCore* self = OwnerOf(Irp);
  if (self->m_pPendingFeatureIrp == Irp) self->m_pPendingFeatureIrp = nullptr;
  IoReleaseCancelSpinLock(Irp->CancelIrql);
  self->CompletePendedIrp(Irp, STATUS_CANCELLED, 0);
}

// May be called at any time, with or without a waiting request. The slot is emptied under the
// lock, so of two simultaneous callers only one gets the request and the other returns without
// effect.
VOID CPenCore::CompletePendingFeature() {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  PIRP irp = m_pPendingFeatureIrp;
  if (irp && !IoSetCancelRoutine(irp, nullptr)) irp = nullptr;  // its cancellation completes it
  if (irp) m_pPendingFeatureIrp = nullptr;
  IoReleaseCancelSpinLock(irql);
  if (!irp) return;
  // HIDGetFeature pends a request only after checking the packet, its buffer and a length of at
  // least 2, so byte 1 can be written without new checks.
  auto* transfer = static_cast<PHID_XFER_PACKET>(irp->UserBuffer);
  const UCHAR count = SnapshotDevInfo().MaxCount;
  transfer->reportBuffer[1] = count != 0 ? count : (m_Def2Multi.load() ? 2 : 1);
  CompletePendedIrp(irp, STATUS_SUCCESS, 2);
}

NTSTATUS CPenCore::HIDSetFeature(PIRP Irp) {
  Irp->IoStatus.Information = 0;
  const PEN_DEVICE_IDENTITY& identity = Identity();
  auto* transfer = static_cast<PHID_XFER_PACKET>(Irp->UserBuffer);
  if (!transfer || !transfer->reportBuffer || transfer->reportBufferLen < 2 ||
      transfer->reportBuffer[0] != REPORTID_FEATURE) {
    FW_TRACE(m_G, DBG_HID, "%s::HIDSetFeature : not an input-mode feature\n", identity.Name);
    return identity.OtherFeatureStatus;
  }
  const UCHAR mode = transfer->reportBuffer[1];

  // This comes before the mode is looked at, so the command does not depend on the value the host
  // asked for.
  if (identity.InputModeCommand) {
    // Framed like a write report: 0x03, then the number of payload bytes, then those 2 bytes.
    static const UCHAR kInputModeCommand[4] = {0x03, 0x02, 'q', 0x02};
    m_pTxFifo->Write(kInputModeCommand, 1, sizeof(kInputModeCommand));
    if (m_bOnlyReportHIDPkt2Dev.load()) {
      UCHAR hid[3] = {0x05, 0x02, 0x00};
      SendDataOut(hid, sizeof(hid));
    }
  }

  // One set flag is enough to restrict. The identity picks which pen flag counts; for the USB
  // identity above it is m_NoPenFlag.
  const BOOLEAN restricted = m_NoSupportFeatureFlage.load() || m_NoWTFlag.load() ||
                             (identity.PenOnlyRestrictsInputMode ? m_PenOnlyFlag.load() : m_NoPenFlag.load()) != 0;
  const BOOLEAN raw = m_OptionMode.load() == 0;
  NTSTATUS status = STATUS_SUCCESS;
  // In raw mode 0 means that no id has been chosen. Otherwise the current id is the starting
  // value, so a request that selects nothing keeps it.
  ULONG id = raw ? 0 : m_ActiveReportID.load();
  // The order of the tests is the priority: the fixed mouse wins over hybrid mode, and hybrid mode
  // over multi-touch. Only the multi-touch choice depends on the restriction flags and on the
  // descriptor carrying that report.
  if (mode == 2) {
    if (m_bFixedInMouseFlag.load()) {
      FW_TRACE(m_G, DBG_HID, "%s::HIDSetFeature : set REPORTID_MOUSE (m_bFixedInMouseFlag==TRUE)\n", identity.Name);
      id = REPORTID_MOUSE;
    } else if (m_HybridModeFlag.load() != 0) {
      id = Uses16KReports() ? REPORTID_HYBRID_MULTI_16K_NO_WH : REPORTID_HYBRID_MULTI;
    } else if (!restricted && DescriptorCarriesInputReport(REPORTID_MTOUCH)) {
      FW_TRACE(m_G, DBG_HID, "%s::HIDSetFeature : set REPORTID_MTOUCH. \n", identity.Name);
      id = REPORTID_MTOUCH;
    } else {
      status = STATUS_NOT_SUPPORTED;
    }
  } else if (mode == 4) {
    status = STATUS_NOT_SUPPORTED;
  }
  // This is the value HIDGetFeature returns for the same report id.
  m_ucInputMode = mode;
  if (raw) {
    // Raw reports stay; the key gets the id calibrated reporting will use.
    if (id != 0 && !restricted) WriteReportIDValue(id);
  } else {
    // Outside raw mode the new id takes effect at once; the restriction flags only hold back the
    // write to the key.
    m_ActiveReportID = id;
    if (!restricted) SetReportIDInHardwareKey();
  }
  Irp->IoStatus.Information = transfer->reportBufferLen;
  return status;
}

// ---------------------------------------------------------------------------------------------
// Read reports

NTSTATUS CPenCore::HIDReadReport(PIRP Irp) {
  Irp->IoStatus.Information = 0;
  // Without the receive thread nothing would refill the FIFO, so the request is refused instead of
  // being left to wait.
  if (!m_RxThread.IsRunning()) return STATUS_PEN_THREAD_STOPPED;
  Irp->Tail.Overlay.DriverContext[0] = this;
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  IoMarkIrpPending(Irp);
  IoSetCancelRoutine(Irp, CancelReadReport);
  // The same cancellation race as in HIDGetFeature. If the cancel routine has already been taken,
  // the request is still queued below, because CancelReadReport will unlink it and needs a valid
  // list entry.
  if (Irp->Cancel && IoSetCancelRoutine(Irp, nullptr)) {
    IoReleaseCancelSpinLock(irql);
    CompletePendedIrp(Irp, STATUS_CANCELLED, 0);
    return STATUS_PENDING;
  }
  InsertTailList(&m_ReadReportQueue, &Irp->Tail.Overlay.ListEntry);
  IoReleaseCancelSpinLock(irql);
  // Wakes the report thread for the request, not for new data. Bytes that arrived while no request
  // was queued would otherwise wait in the FIFO until the next signal.
  SignalSemaphore(m_pRxFifo->Semaphore());
  return STATUS_PENDING;
}

VOID CPenCore::CancelReadReport(PDEVICE_OBJECT, PIRP Irp) {
  CPenCore* self = OwnerOf(Irp);
  // The entry is either still on the queue or was self-linked by DetachQueued after its removal;
  // unlinking works in both cases.
  RemoveEntryList(&Irp->Tail.Overlay.ListEntry);
  IoReleaseCancelSpinLock(Irp->CancelIrql);
  self->CompletePendedIrp(Irp, STATUS_CANCELLED, 0);
}

// Cancels what is waiting in two phases: requests are collected on a local list under the lock and
// completed after its release, because completion can run code that needs the same lock. A read
// held by the report thread is on neither queue; that thread completes it when it ends.
VOID CPenCore::CleanAllIRP() {
  LIST_ENTRY taken;
  InitializeListHead(&taken);
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  for (PLIST_ENTRY queue : {&m_PendingIrpQueue, &m_ReadReportQueue}) {
    while (!IsListEmpty(queue)) {
      PLIST_ENTRY entry = RemoveHeadList(queue);
      // The link field is free again after the removal, so it can chain the request into the local
      // list. A null result is skipped, since its cancel routine completes it.
      if (PIRP irp = DetachQueued(entry)) InsertTailList(&taken, &irp->Tail.Overlay.ListEntry);
    }
  }
  PIRP feature = m_pPendingFeatureIrp;
  if (feature && !IoSetCancelRoutine(feature, nullptr)) feature = nullptr;
  if (feature) m_pPendingFeatureIrp = nullptr;
  IoReleaseCancelSpinLock(irql);
  while (!IsListEmpty(&taken)) {
    PIRP irp = CONTAINING_RECORD(RemoveHeadList(&taken), IRP, Tail.Overlay.ListEntry);
    CompletePendedIrp(irp, STATUS_CANCELLED, 0);
  }
  if (feature) CompletePendedIrp(feature, STATUS_CANCELLED, 0);
}

// Hybrid ids give the frame marker only while hybrid mode is on; otherwise ReportLengthOf decides.
// The report thread takes 0 to mean that the bytes do not start a report.
ULONG CPenCore::ReadReportLength(UCHAR id, UCHAR second) {
  // The lengths report building writes; a hybrid report is one unit of a frame.
  if ((id == REPORTID_HYBRID_MULTI || id == REPORTID_HYBRID_MULTI_16K_NO_WH) && m_HybridModeFlag.load() != 0) {
    return HID_FRAME_REPORT;
  }
  return ReportLengthOf(id, second);
}

VOID CPenCore::RxReportThreadRoutine(PVOID context) {
  auto* self = static_cast<CPenCore*>(context);
  CDriverGlobals& G = self->m_G;
  KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
  // If both objects are signalled, the wait returns the lower index, so the stop event takes
  // precedence over data.
  PVOID objects[2] = {self->m_RxReportThread.StopEvent(), self->m_pRxFifo->Semaphore()};
  UCHAR report[READ_REPORT_SIZE];
  while (!self->m_RxReportThread.IsStopPending()) {
    const NTSTATUS wait = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    if (wait != STATUS_WAIT_1) {
      FW_TRACE(G, DBG_THREAD, "RxReportThread::Stop event is setting\n");
      break;
    }
    // One wakeup serves as many reports as data and requests allow. Signals need not match reports
    // one to one; a surplus wakeup finds nothing to do and goes back to waiting.
    for (;;) {
      // Checked before a request is taken, because a held request has no cancel routine any more.
      // Without data, requests stay on the queue, where they can still be cancelled.
      if (self->m_pRxFifo->Count() == 0) break;
      // A request kept from a round that ran dry is used before the queue, which preserves the
      // order of the reads.
      PIRP irp = self->m_pHeldReadIrp;
      if (!irp) {
        KIRQL irql;
        IoAcquireCancelSpinLock(&irql);
        while (!irp && !IsListEmpty(&self->m_ReadReportQueue)) {
          irp = DetachQueued(RemoveHeadList(&self->m_ReadReportQueue));
        }
        IoReleaseCancelSpinLock(irql);
        if (!irp) break;
        self->m_pHeldReadIrp = irp;
      }
      PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
      const ULONG outLength = irp->UserBuffer ? stack->Parameters.DeviceIoControl.OutputBufferLength : 0;
      if (outLength) RtlZeroMemory(irp->UserBuffer, outLength);
      RtlZeroMemory(report, sizeof(report));

      // Assemble one report; the first byte that is a report id fixes its length.
      ULONG got = 0;
      ULONG need = 0;
      BOOLEAN dry = FALSE;
      while (need == 0 || got < need) {
        if (need != 0 && need != HID_FRAME_REPORT) {
          // The length is known: the rest of the report in one read of the FIFO.
          const ULONG n = self->m_pRxFifo->Read(&report[got], 1, need - got);
          if (n == 0) {
            dry = TRUE;
            break;
          }
          got += n;
          continue;
        }
        UCHAR b;
        if (self->m_pRxFifo->Read(&b, 1, 1) != 1) {
          dry = TRUE;
          break;
        }
        if (got == 0) {
          // The length can depend on the second byte, which is not known yet, so the id is tried
          // with bit 7 of that byte clear and set. A byte that gives 0 both ways cannot start a
          // report and is skipped, which brings the stream back into step.
          if (self->ReadReportLength(b, 0) == 0 && self->ReadReportLength(b, 0x80) == 0) continue;
          report[got++] = b;
          continue;
        }
        report[got++] = b;
        if (got == 2) {
          need = self->ReadReportLength(report[0], b);
          if (need == HID_FRAME_REPORT) {
            // Only the first report of a frame has its second byte read as the contact count. With
            // five contacts to a report, 7 contacts need (7 + 4) / 5 = 2 reports, and a count of 0
            // still stands for one. While units are left, this block is skipped.
            if (self->m_ulHybridUnitsLeft == 0) {
              // The first report of a frame: its contact count says how many follow.
              const ULONG units = b == 0 ? 1 : (b + HYBRID_CONTACTS_PER_REPORT - 1) / HYBRID_CONTACTS_PER_REPORT;
              if (units > HYBRID_REPORT_BUF_SIZE) {
                FW_TRACE(G, DBG_THREAD,
                         "RxReportThreadRoutine : NumOfContact(%d) > HYBRID_REPORT_BUF_SIZE.\nThe data not correct.!!!\n\n",
                         b);
                // Drops the two bytes and searches for a new report id, keeping the same request.
                got = 0;
                need = 0;
                continue;
              }
              self->m_ulHybridUnitsLeft = units;
            }
            // Replaces the frame marker by the real size: a hybrid report takes the full 64 bytes.
            need = READ_REPORT_SIZE;
          } else if (need == 0) {
            got = 0;
            continue;
          } else if (need == 10 && report[0] == REPORTID_VENDOR) {
            FW_TRACE(G, DBG_THREAD, "RxReportThread::Read From RxFifo : This is point packet. Length(&_SYNCBIT) : %d\n",
                     static_cast<int>(need));
          }
          need = std::min<ULONG>(need, READ_REPORT_SIZE);
        }
      }
      if (dry) {
        if (got > 0) {
          FW_TRACE(G, DBG_THREAD, "RxFifo read data Fail\n");
          self->m_ulHybridUnitsLeft = 0;  // a broken frame starts over
        }
        break;  // the request stays held
      }
      // Counted down only after a complete report. At 0 the next hybrid report starts a new frame.
      if (self->ReadReportLength(report[0], report[1]) == HID_FRAME_REPORT && self->m_ulHybridUnitsLeft > 0) {
        --self->m_ulHybridUnitsLeft;
      }
      // Never past the request's buffer.
      if (outLength) RtlCopyMemory(irp->UserBuffer, report, std::min(got, outLength));
      // Cleared before completion, so that neither the next round nor the exit path can use a
      // request that is already gone.
      self->m_pHeldReadIrp = nullptr;
      // The length returned is the full 64 bytes, or the buffer size if smaller, and not the
      // report's own length. After a 10-byte report the remainder is the zeros written above.
      self->CompletePendedIrp(irp, STATUS_SUCCESS, std::min<ULONG>(READ_REPORT_SIZE, outLength));
    }
  }
  // A held request is on no queue and cannot be cancelled, so it has to be completed here or its
  // sender would wait forever.
  if (PIRP held = self->m_pHeldReadIrp) {
    self->m_pHeldReadIrp = nullptr;
    self->CompletePendedIrp(held, STATUS_UNSUCCESSFUL, 0);
  }
  // Must come before the termination call, which does not return.
  self->m_RxReportThread.Exiting();
  PsTerminateSystemThread(STATUS_SUCCESS);
}
