// The transmit thread: takes command packets out of the transmit FIFO, answers the item and
// calibration-word commands in the driver (the replies go into the receive FIFO like the
// controller's own) and sends everything else to the controller. Also the beep and removal
// event tables that user mode fills through event packets and device-control codes, and the
// touch beep.
#include <algorithm>
#include <cstring>

#include "driver/framework/PenCore.h"

namespace {

// Moves command packets from the transmit FIFO to a reply or to the controller. The thread wakes
// on a stop, packet or power signal, reassembles one packet and lets RoutePacket work on a copy;
// the length it returns decides whether that copy becomes a reply or the untouched original goes
// out. Settings live in members that the format commands change and the touch beep reads, while
// the calibration words and edge data are guarded by m_TableMutex. The event tables have their own
// recursive lock, because the device-control path takes it twice on one thread.
constexpr UCHAR kLoopbackPacket[3] = {0x03, 0x01, H2D_LOOPBACK};

VOID DelayMs(LONGLONG ms) {
  LARGE_INTEGER interval;
  // A negative interval is relative, in units of 100 ns: 20 ms becomes -200000. The wait blocks
  // the thread, so it must not be called at DISPATCH_LEVEL or above.
  interval.QuadPart = -ms * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

USHORT Le16(const UCHAR* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }
ULONG Le32(const UCHAR* p) {
  return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
         (static_cast<ULONG>(p[3]) << 24);
}
// Keeps only the low 16 bits: 0x12345 is stored as the bytes 45 23.
VOID PutLe16(PUCHAR p, ULONG v) {
  p[0] = static_cast<UCHAR>(v & 0xFF);
  p[1] = static_cast<UCHAR>((v >> 8) & 0xFF);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The transmit thread

ULONG CPenCore::TakeTxPacket(PUCHAR packet) {
  // The buffer must hold PACKET_BUFFER_SIZE bytes. Clearing it first means that bytes after a
  // short packet read as zero in the handlers, which may look beyond the received length.
  RtlZeroMemory(packet, PACKET_BUFFER_SIZE);
  ULONG stored = 0;
  // The real length is unknown until the second byte arrives, so the full buffer size keeps the
  // loop running up to that point.
  ULONG length = PACKET_BUFFER_SIZE;
  UCHAR b = 0;
  while (stored < length && m_pTxFifo->Read(&b, 1, 1) == 1) {
    // This also resynchronises the stream after a broken packet: reading goes on until the next
    // 0x03.
    if (stored == 0 && b != 0x03) continue;  // bytes before the header are dropped
    packet[stored++] = b;
    // The second byte counts the bytes that follow it, so a value of 4 makes a packet of 6.
    if (stored == 2) length = b > 62 ? 62 : b + 2u;
  }
  // A count byte of 0 ends the loop at two bytes, with no command to route, and is refused here.
  // So is a packet whose bytes run out early; what was read of it is already gone from the FIFO.
  // An empty FIFO also returns 0, without a trace.
  if (stored < 3 || stored < length) {
    if (stored > 0) FW_TRACE(m_G, DBG_THREAD, "TxThread : incomplete packet dropped (%u bytes)\n", stored);
    return 0;
  }
  return stored;
}

// Returns the length of the reply built in place in the packet, or 0 when the controller has to
// get the command. Zero does not mean that nothing happened: a calibration word may have been
// stored on the way. The caller must supply at least the three bytes up to the command.
ULONG CPenCore::RoutePacket(PUCHAR packet, ULONG length) {
  switch (packet[2]) {
    case H2D_SET_HID_FORMAT:
      return RedirectSetFormat(packet, length);
    case H2D_GET_HID_FORMAT:
      return RedirectGetFormat(packet, length);
    case H2D_SETEEPROM: {
      if (length < 4) return 0;
      // A word outside the block is the controller's business, unless the driver answers it.
      if (packet[3] >= EEPROM_WORDS && !Identity().AnswersWordsOutsideBlock) return 0;
      // The word is stored in the driver's block whatever the source is. With source 0 the
      // four-byte acknowledgement completes the command here; with another source the result is 0
      // and the controller receives the word as well.
      const ULONG source = m_CaliSource.load();
      RedirectSetEEPROM(packet);
      return source == 0 ? 4u : 0u;
    }
    case H2D_GETEEPROM:
      // With a nonzero calibration source the words are read from the controller, so the driver's
      // copy is not used for the reply.
      if (length < 4 || m_CaliSource.load() != 0) return 0;
      if (packet[3] >= EEPROM_WORDS) {
        // Answered with the request as it came, or left to the controller.
        return Identity().AnswersWordsOutsideBlock ? length : 0;
      }
      RedirectGetEEPROM(packet);
      // Two header bytes plus the count of 4 that RedirectGetEEPROM writes.
      return 6;
    default:
      return 0;
  }
}

VOID CPenCore::TxThreadRoutine(PVOID context) {
  auto* self = static_cast<CPenCore*>(context);
  CDriverGlobals& G = self->m_G;
  CDevice& dev = self->m_Dev;
  FW_TRACE(G, DBG_THREAD, "TxThread::Enter TxThreadRoutine.\n");
  KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
  // Drops a power signal left from before the thread ran, which would otherwise send the first
  // wait into the power branch.
  KeClearEvent(dev.SetPowerEvent());
  FW_TRACE(G, DBG_POWER, "TxThread : device power state D%d\n", static_cast<int>(dev.GetDevicePowerState()) - 1);
  const PEN_DEVICE_IDENTITY& identity = self->Identity();
  // Queued rather than sent directly, so it passes through the same wait, idle cancelling and
  // routing as any other command.
  if (identity.Loopback) self->m_pTxFifo->Write(kLoopbackPacket, 1, sizeof(kLoopbackPacket));
  FW_TRACE(G, DBG_THREAD, "TxThread Working \n");

  UCHAR packet[PACKET_BUFFER_SIZE];
  UCHAR copy[PACKET_BUFFER_SIZE];
  // The order matters: if several objects are signalled when the wait starts, the lowest index is
  // reported, so a stop request goes before waiting packets and packets before power changes.
  // Three is also the limit for a wait without a caller-supplied wait block array; a fourth object
  // would need one.
  PVOID objects[3] = {self->m_TxThread.StopEvent(), self->m_pTxFifo->Semaphore(), dev.SetPowerEvent()};
  for (;;) {
    RtlZeroMemory(packet, sizeof(packet));
    RtlZeroMemory(copy, sizeof(copy));
    const NTSTATUS wait = KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    if (wait == STATUS_WAIT_0) {
      FW_TRACE(G, DBG_THREAD, "TxThread::Stop event is setting\n");
      DelayMs(20);
      break;
    }
    if (wait == STATUS_WAIT_2) {
      // Only a return to D0 needs work. Other power changes just clear the event, pause and wait
      // again.
      if (self->m_ulPowerType.load() == DevicePowerState && self->m_ulPowerState.load() == PowerDeviceD0) {
        FW_TRACE(G, DBG_THREAD, "TxThread::Device power up! CancelSelectiveSuspend()\n");
        if (self->IsIdleRequestPending()) self->CancelIdleRequest();
        // Leaving the loop here ends the thread for good, so packets still in the FIFO are not
        // handled by this run of it.
        if (!dev.IsStarted()) {
          FW_TRACE(G, DBG_THREAD, "TxThread::PnP Not Started \n");
          break;
        }
        if (self->m_TxThread.IsStopPending()) {
          FW_TRACE(G, DBG_THREAD, "TxThread::Stop Pending \n");
          break;
        }
        if (identity.Loopback) {
          // The flag is reset before the new loopback command is queued, so the state from before
          // the power change is not carried over.
          self->bGetLoopBackFlag = 0;
          self->m_pTxFifo->Write(kLoopbackPacket, 1, sizeof(kLoopbackPacket));
        }
      }
      // The event has to be cleared before the next wait, or a notification event would bring the
      // loop straight back here.
      KeClearEvent(dev.SetPowerEvent());
      DelayMs(identity.PowerUpPauseMs);
      continue;
    }
    if (wait != STATUS_WAIT_1) break;

    FW_TRACE(G, DBG_THREAD, "TxThread : Write Event! \n");
    // The idle request is withdrawn before the packet is read, so this happens even for a command
    // that the driver then answers alone.
    if (self->IsIdleRequestPending()) {
      FW_TRACE(G, DBG_THREAD, "TxThread : CancelSelectiveSuspend()\n");
      self->CancelIdleRequest();
    }
    const ULONG length = self->TakeTxPacket(packet);
    if (length == 0) continue;
    // Counted after the length check, so empty and incomplete packets leave the count alone, while
    // commands answered in the driver are included.
    self->m_ulPendingCmdCount.fetch_add(1);
    // The redirections work on a copy: the controller gets the packet as it was taken.
    RtlCopyMemory(copy, packet, sizeof(copy));
    const ULONG reply = self->RoutePacket(copy, length);
    if (reply > 0) {
      FW_TRACE(G, DBG_THREAD, "TxThread : Complete In Driver\n");
      self->m_pRxFifo->Write(copy, 1, std::min<ULONG>(reply, PACKET_BUFFER_SIZE));
    } else {
      FW_TRACE(G, DBG_THREAD, "TxThread : Send to Device\n");
      self->SendPacketToDevice(packet, length);
    }
  }
  FW_TRACE(G, DBG_THREAD, "Leave TxThreadRoutine \n");
  // Has to come before the termination call, which does not return.
  self->m_TxThread.Exiting();
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// Driver-answered commands

VOID CPenCore::RedirectSetFormat(PUCHAR packet) {
  // This overload takes the length from the packet's own count byte: a count of 4 means 6 bytes.
  // The buffer must really hold that many.
  RedirectSetFormat(packet, std::min<ULONG>(packet[1] + 2u, PACKET_BUFFER_SIZE));
}

VOID CPenCore::RedirectGetFormat(PUCHAR packet) {
  RedirectGetFormat(packet, std::min<ULONG>(packet[1] + 2u, PACKET_BUFFER_SIZE));
}

// Fits a requested report id to the mode flags. The first flag that is set and applies decides,
// and in hybrid mode the later rules are not tried even if the id is left as it is. For example,
// with only the no-pen flag set a pen request becomes multi-touch; with m_NoWTFlag set as well it
// becomes single touch.
ULONG CPenCore::ConstrainRequestedReportID(ULONG id) {
  if (m_HybridModeFlag.load() != 0) {
    const BOOLEAN taken = Identity().HybridTakesTouchIdsOnly ? (id == REPORTID_TOUCH || id == REPORTID_MTOUCH)
                                                             : id != REPORTID_MOUSE;
    if (taken) id = Uses16KReports() ? REPORTID_HYBRID_MULTI_16K_NO_WH : REPORTID_HYBRID_MULTI;
  } else if (m_PenOnlyFlag.load() != 0 && id != REPORTID_MOUSE && id != REPORTID_VENDOR) {
    id = REPORTID_PEN;
  } else if (m_NoWTFlag.load() && id == REPORTID_MTOUCH) {
    id = REPORTID_TOUCH;
  } else if (m_NoPenFlag.load() != 0 && id == REPORTID_PEN) {
    id = m_NoWTFlag.load() ? REPORTID_TOUCH : REPORTID_MTOUCH;
  }
  // The check runs on the id after the substitutions, since these can also yield an id that the
  // descriptor lacks. The active id then stays in force.
  if (!DescriptorCarriesInputReport(id)) {
    FW_TRACE(m_G, DBG_FIFO, "Redirect : report id 0x%x not in the descriptor, kept 0x%x\n", id,
             m_ActiveReportID.load());
    return m_ActiveReportID.load();
  }
  return id;
}

// Applies one setting and turns the request into its reply in place. The reply starts as an echo
// of the whole request, and the cases below only shorten it or fill in data. The buffer needs room
// for six bytes even when the request is shorter, because a report id query writes that far.
ULONG CPenCore::RedirectSetFormat(PUCHAR packet, ULONG length) {
  length = std::min<ULONG>(length, PACKET_BUFFER_SIZE);
  // Bytes past the request read as zero.
  UCHAR data[PACKET_BUFFER_SIZE] = {};
  // The length is unsigned: without the test, a three-byte request would turn length - 4 into a
  // huge copy count.
  if (length > 4) RtlCopyMemory(data, packet + 4, length - 4);
  ULONG replyLength = length;
  // A request without its item is only echoed.
  const ULONG sub = length > 3 ? packet[3] : 0x100;
  switch (sub) {
    case HID_RAW_SUB:
      m_ActiveReportID = REPORTID_VENDOR;
      m_OptionMode = 0;
      break;
    case HID_CALED_SUB:
      QueryReportIDInHardwareKey();
      // The mode constraints hold in calibrated mode whatever the key says.
      ApplyActiveReportRule();
      m_OptionMode = HID_CALED;
      break;
    case HID_VALIDATE_EEPROM:
      UpdateCalInfoFromEEPROM();
      UpdateLinzInfoFromEEPROM();
      break;
    case SET_BEEP_MODE:
      // The setters take no argument, so the member must hold the new value before the call. The
      // same order is kept in the cases below.
      m_BeepMode = data[0];
      SetBeepModeInHardwareKey();
      break;
    case SET_BEEP_FREQUQNCY:
      m_BeepFrequency = Le16(data);
      SetBeepFrequencyInHardwareKey();
      // Six bytes cover the header, command, item and one 16-bit value; longer requests are cut to
      // that, shorter ones keep their length.
      replyLength = std::min<ULONG>(replyLength, 6);
      break;
    case SET_BEEP_DURATION:
      m_BeepDuration = Le16(data);
      SetBeepDurationInHardwareKey();
      replyLength = std::min<ULONG>(replyLength, 6);
      break;
    case HID_SET_REPORT_ID:
      // 0xFF asks for the current values instead of setting them. Bit 7 of the first answer byte
      // carries the auto right button mode and the remaining bits the report id.
      if (data[0] == 0xFF) {
        const ULONG id = ReloadReportID();
        packet[4] = static_cast<UCHAR>((m_AutoRightButtonMode.load() | id) & 0xFF);
        packet[5] = static_cast<UCHAR>(m_AutoRightButtonDuration.load() & 0xFF);
        // A query is answered with its two data bytes whatever the request held.
        replyLength = 6;
      } else {
        // One byte carries two settings: 0x85 means mode 0x80 and requested id 5. The id is
        // constrained before it becomes active, so the stored id can differ from the requested
        // one.
        m_AutoRightButtonMode = data[0] & 0x80u;
        const ULONG id = ConstrainRequestedReportID(data[0] & 0x1Fu);
        m_AutoRightButtonDuration = data[1];
        m_ActiveReportID = id;
        SetReportIDInHardwareKey();
        SetAutoRightButtonModeInHardwareKey();
        SetAutoRightButtonDurationInHardwareKey();
        replyLength = std::min<ULONG>(replyLength, 6);
      }
      break;
    case H2D_TOUCH_DISABLE:
      m_TouchDisable = data[0];
      SetTouchDisableInHardwareKey();
      break;
    case HID_EDGE_INFO: {
      EdgeInfo edge;
      static_assert(sizeof(edge) == 28);
      RtlCopyMemory(&edge, data, sizeof(edge));
      ExAcquireFastMutex(&m_TableMutex);
      // The structure is filled outside the lock and assigned under it, so a reader holding the
      // mutex never sees a mix of old and new fields. The fast mutex runs its holder at APC_LEVEL,
      // while registry routines need PASSIVE_LEVEL, so it is released before the setter is called.
      m_EdgeInfo = edge;
      ExReleaseFastMutex(&m_TableMutex);
      FW_TRACE(m_G, DBG_FIFO, "Set EdgeInfo : %d %d %d %d %d %d 0x%x\n", edge.lLeft, edge.lRight, edge.lTop,
               edge.lBottom, edge.lOffsetX, edge.lOffsetY, edge.ulMode);
      SetEdgeInfoInHardwareKey();
      break;
    }
    case HID_CONST_MODE:
      m_ulConstMode = Le32(data);
      SetConstModeInHardwareKey();
      break;
    case HID_CONST_RANGE:
      m_ulConstRange = Le32(data);
      SetConstRangeInHardwareKey();
      break;
    case HID_TOUCH_EMUL_MODE:
      m_ulTouchEmulMode = Le32(data);
      SetHIDTouchEmulModeInHardwareKey();
      break;
    case HID_CAL_SOURCE_MODE:
      // Takes effect with the next calibration word command, since RoutePacket reads the source
      // anew for each one.
      m_CaliSource = Le32(data);
      SetCaliSourceInHardwareKey();
      break;
    default:
      break;
  }
  packet[0] = 0x03;
  // The count leaves out the two header bytes. The item in the fourth byte is not touched, so the
  // sender can match the reply to its request.
  packet[1] = static_cast<UCHAR>(replyLength - 2);
  packet[2] = D2H_FORMAT;
  return replyLength;
}

// Builds the answer in place and returns its full length. Here n counts the command, the item and
// the data, so one data byte gives n = 3 and a reply of 5 bytes. The answer can be longer than the
// request: the edge data needs 32 bytes, so the buffer must be sized for the reply.
ULONG CPenCore::RedirectGetFormat(PUCHAR packet, ULONG length) {
  length = std::min<ULONG>(length, PACKET_BUFFER_SIZE);
  // A request without its item is only echoed.
  ULONG sub = length > 3 ? packet[3] : 0x100;
  // Items this driver does not answer are echoed.
  if ((sub == HID_VALIDATE_EEPROM || sub == H2D_RESET_USB_DRIVER) && Identity().EchoesBeepMode2AndReset) sub = 0x100;
  ULONG n = 0;
  switch (sub) {
    case HID_RAW_SUB:
      n = 3;
      packet[4] = m_OptionMode.load();
      break;
    case 2:
    case SET_BEEP_MODE:
      n = 3;
      packet[4] = static_cast<UCHAR>(m_BeepMode.load() & 0xFF);
      break;
    case SET_BEEP_FREQUQNCY:
      n = 4;
      PutLe16(packet + 4, m_BeepFrequency.load());
      break;
    case SET_BEEP_DURATION:
      n = 4;
      PutLe16(packet + 4, m_BeepDuration.load());
      break;
    case HID_SET_REPORT_ID: {
      const ULONG id = ReloadReportID();
      n = 4;
      packet[4] = static_cast<UCHAR>((m_AutoRightButtonMode.load() | id) & 0xFF);
      packet[5] = static_cast<UCHAR>(m_AutoRightButtonDuration.load() & 0xFF);
      break;
    }
    case H2D_RESET_USB_DRIVER:
      n = 2;
      // The reset is called before the reply is returned, so the caller queues its four bytes only
      // afterwards.
      ResetTransport();
      break;
    case H2D_TOUCH_DISABLE:
      n = 3;
      packet[4] = static_cast<UCHAR>(m_TouchDisable.load() & 0xFF);
      break;
    case HID_CAL_RECT: {
      // The corners of the block copy, words 0-7 (lower left, lower right, upper left, upper right).
      n = 2 + 16;
      // One lock over all eight words keeps the corners consistent with each other while a
      // calibration is being written.
      ExAcquireFastMutex(&m_TableMutex);
      for (ULONG i = 0; i < 8; ++i) PutLe16(packet + 4 + 2 * i, m_EEPROM[i]);
      ExReleaseFastMutex(&m_TableMutex);
      break;
    }
    case HID_EDGE_INFO: {
      // 30 bytes: command, item and the 28 bytes of EdgeInfo.
      n = 0x1E;
      ExAcquireFastMutex(&m_TableMutex);
      const EdgeInfo edge = m_EdgeInfo;
      ExReleaseFastMutex(&m_TableMutex);
      RtlCopyMemory(packet + 4, &edge, sizeof(edge));
      break;
    }
    case HID_CONST_MODE:
      n = 4;
      // Only the low half is reported although the set command stores 32 bits: 0x12345 reads back
      // as 0x2345.
      PutLe16(packet + 4, m_ulConstMode.load() & 0xFFFF);
      break;
    case HID_CONST_RANGE:
      n = 4;
      PutLe16(packet + 4, m_ulConstRange.load() & 0xFFFF);
      break;
    case HID_TOUCH_EMUL_MODE:
      n = 3;
      packet[4] = static_cast<UCHAR>(m_ulTouchEmulMode.load() & 0xFF);
      break;
    default:
      // Echoed as it came.
      n = length >= 2 ? length - 2 : 0;
      break;
  }
  packet[0] = 0x03;
  packet[1] = static_cast<UCHAR>(n);
  packet[2] = D2H_FORMAT;
  return n + 2;
}

// Stores one word in the driver's block and turns the packet into its acknowledgement. Six bytes
// must be readable, because the value is in the fifth and sixth. An address outside the block
// stores nothing but is acknowledged all the same.
VOID CPenCore::RedirectSetEEPROM(PUCHAR packet) {
  const UCHAR address = packet[3];
  if (address < EEPROM_WORDS) {
    const USHORT value = Le16(packet + 4);
    ExAcquireFastMutex(&m_TableMutex);
    m_EEPROM[address] = value;
    ExReleaseFastMutex(&m_TableMutex);
    FW_TRACE(m_G, DBG_FIFO, "Redirect : SetEEPROM m_EEPROM[ %02X ] = %04X\n", address, value);
    // The block is saved as a whole when its last word arrives. A writer must therefore send that
    // word last; earlier words alone change only the copy in memory. The save runs after the mutex
    // is released.
    if (address == EEPROM_WORDS - 1) UpdateEEPROMInHardwareKey();
  } else {
    FW_TRACE(m_G, DBG_FIFO, "Redirect : SetEEPROM Addr Error : %d\n", address);
  }
  packet[0] = 0x03;
  packet[1] = 0x02;
  packet[2] = D2H_SETEEPROM_ACK;
  packet[4] = 0;
  packet[5] = 0;
}

VOID CPenCore::RedirectGetEEPROM(PUCHAR packet) {
  const UCHAR address = packet[3];
  // The packet is left as it came in this case. RoutePacket filters such addresses beforehand, so
  // its fixed reply length of 6 holds.
  if (address >= EEPROM_WORDS) {
    FW_TRACE(m_G, DBG_FIFO, "Redirect : GetEEPROM Addr Error : %d\n", address);
    return;
  }
  ExAcquireFastMutex(&m_TableMutex);
  const USHORT value = m_EEPROM[address];
  ExReleaseFastMutex(&m_TableMutex);
  packet[0] = 0x03;
  packet[1] = 0x04;
  packet[2] = H2D_GETEEPROM;
  PutLe16(packet + 4, value);
}

// ---------------------------------------------------------------------------------------------
// Event tables

VOID CPenCore::LockEventTables() { KeWaitForSingleObject(&m_kEventMutex, Executive, KernelMode, FALSE, nullptr); }
VOID CPenCore::UnlockEventTables() { KeReleaseMutex(&m_kEventMutex, FALSE); }

// Puts the event into the first free entry and fails when the table is full. It must run in the
// context of the process that owns the handle, as the handle is resolved there. Duplicates are not
// detected: registering the same handle twice uses two entries and needs two removals.
NTSTATUS CPenCore::ReferenceEventEntry(EVENT_ENTRY* table, ULONG count, PFILE_OBJECT owner, HANDLE handle) {
  if (!handle) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  LockEventTables();
  for (ULONG i = 0; i < count; ++i) {
    EVENT_ENTRY& entry = table[i];
    // An entry in use always holds its object, whoever owns it.
    if (entry.pkEvent) continue;
    PVOID object = nullptr;
    // UserMode makes the object manager check the handle's type and access rights. The reference
    // gained here keeps the event object alive even if the process closes its handle, until the
    // entry is released.
    status = ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr);
    if (NT_SUCCESS(status)) {
      entry.hEvent = handle;
      entry.Owner = owner;
      entry.pkEvent = static_cast<PKEVENT>(object);
      FW_TRACE(m_G, DBG_IOCTL, "JupHookBeepEvent[%d][%p][%p]\n", static_cast<int>(i), handle, object);
    } else {
      entry = EVENT_ENTRY{};
    }
    // Only one free entry is tried, since a handle that failed once would fail for the next entry
    // too.
    break;
  }
  UnlockEventTables();
  return status;
}

NTSTATUS CPenCore::DereferenceEventEntry(EVENT_ENTRY* table, ULONG count, PFILE_OBJECT owner, HANDLE handle) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  LockEventTables();
  for (ULONG i = 0; i < count; ++i) {
    EVENT_ENTRY& entry = table[i];
    // Handle values are only unique within a process, so the owner must match too; otherwise one
    // client could release the entry of another that has the same number.
    if (!entry.pkEvent || entry.hEvent != handle || entry.Owner != owner) continue;
    // Release and clearing happen under one lock, so the signalling loops cannot meet an entry
    // whose object has already been given up.
    ObDereferenceObject(entry.pkEvent);
    entry = EVENT_ENTRY{};
    status = STATUS_SUCCESS;
    break;
  }
  UnlockEventTables();
  return status;
}

// Releases the entries of all owners. A second call finds an empty table and does nothing.
VOID CPenCore::CleanEventTable(EVENT_ENTRY* table, ULONG count) {
  LockEventTables();
  for (ULONG i = 0; i < count; ++i) {
    if (table[i].pkEvent) ObDereferenceObject(table[i].pkEvent);
    table[i] = EVENT_ENTRY{};
  }
  UnlockEventTables();
}

NTSTATUS CPenCore::JupHookBeepEvent(PFILE_OBJECT owner, HANDLE handle) {
  return ReferenceEventEntry(m_BeepEventArray, BEEP_EVENT_COUNT, owner, handle);
}

NTSTATUS CPenCore::UnHookBeepEvent(PFILE_OBJECT owner, HANDLE handle) {
  return DereferenceEventEntry(m_BeepEventArray, BEEP_EVENT_COUNT, owner, handle);
}

NTSTATUS CPenCore::ReferenceRemoveEvent(PFILE_OBJECT owner, HANDLE handle) {
  return ReferenceEventEntry(m_RemoveEventArray, REMOVE_EVENT_COUNT, owner, handle);
}

NTSTATUS CPenCore::DereferenceRemoveEvent(PFILE_OBJECT owner, HANDLE handle) {
  return DereferenceEventEntry(m_RemoveEventArray, REMOVE_EVENT_COUNT, owner, handle);
}

VOID CPenCore::SetAllBeepEvents() {
  LockEventTables();
  for (auto& entry : m_BeepEventArray) {
    if (entry.pkEvent) KeSetEvent(entry.pkEvent, IO_NO_INCREMENT, FALSE);
  }
  UnlockEventTables();
}

VOID CPenCore::FireRemoveEvents() {
  LockEventTables();
  // Set before the events are signalled, so a client woken by its removal event already finds
  // further device-control requests refused.
  m_bDevStopWork = 1;
  for (auto& entry : m_RemoveEventArray) {
    if (!entry.pkEvent) continue;
    FW_TRACE(m_G, DBG_FIFO, "FireRemoveEvents\n");
    KeSetEvent(entry.pkEvent, IO_NO_INCREMENT, FALSE);
  }
  UnlockEventTables();
}

VOID CPenCore::JupCleanAllBeepEvent() {
  FW_TRACE(m_G, DBG_FIFO, "JupCleanAllBeepEvent\n");
  CleanEventTable(m_BeepEventArray, BEEP_EVENT_COUNT);
}

VOID CPenCore::JUPCleanAllRemoveEvent() {
  FW_TRACE(m_G, DBG_FIFO, "JUPCleanAllRemoveEvent\n");
  CleanEventTable(m_RemoveEventArray, REMOVE_EVENT_COUNT);
}

// Returns TRUE once the packet is an event command, even if the operation failed or is unknown;
// the outcome is in the reply. FALSE means that nothing was done and the packet is still the
// caller's to handle. As the handle is resolved in the current process, this has to run in the
// sender's context.
BOOLEAN CPenCore::HookEventPacket(PFILE_OBJECT owner, PUCHAR packet, ULONG length) {
  if (length < 4 || packet[2] != H2D_SET_HID_FORMAT || (packet[3] != HID_BEEP_EVENT && packet[3] != HID_REMOVE_EVENT)) {
    return FALSE;
  }
  // Bytes past the packet read as zero.
  auto at = [&](ULONG i) -> UCHAR { return i < length ? packet[i] : 0; };
  const UCHAR sub = packet[3];
  const UCHAR op = at(4);
  // The packet carries 16 bits of the handle, low byte first: 0x34 0x12 gives 0x1234.
  const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(at(5) | (at(6) << 8)));
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  if (sub == HID_BEEP_EVENT) {
    if (op == 0) {
      status = JupHookBeepEvent(owner, handle);
    } else if (op == 1) {
      status = UnHookBeepEvent(owner, handle);
    } else {
      FW_TRACE(m_G, DBG_HID, "CRavLinPen::unknow HID_BEEP_EVENT type!!!\n");
    }
  } else {
    if (op == 0) {
      status = ReferenceRemoveEvent(owner, handle);
    } else if (op == 1) {
      status = DereferenceRemoveEvent(owner, handle);
    } else {
      FW_TRACE(m_G, DBG_HID, "CRavLinPen::unknow HID_REMOVE_EVENT type!!!\n");
    }
  }
  // The last byte is 1 for success and 0 for failure. Status starts as a failure, so an unknown
  // operation reports 0.
  const UCHAR reply[6] = {0x03, 0x04, H2D_SET_HID_FORMAT, sub, op, static_cast<UCHAR>(NT_SUCCESS(status) ? 1 : 0)};
  FW_TRACE(m_G, DBG_HID, "HookEventPacket : sub 0x%x op %d ok %d\n", sub, op, reply[5]);
  m_pRxFifo->Write(reply, 1, sizeof(reply));
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Device-control codes

NTSTATUS CPenCore::DefaultDeviceIoctl(PIRP Irp) {
  if (m_bDevStopWork.load()) {
    FW_TRACE(m_G, DBG_IOCTL, "CRavLinPen::DefaultDeviceIoctl : m_bDevStopWork, Fail IRP\n");
    return STATUS_UNSUCCESSFUL;
  }
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  NTSTATUS status;
  // Held across the whole dispatch and taken again inside the table functions, which works only
  // because the mutex is recursive. The handlers fill in the status but do not complete the IRP.
  LockEventTables();
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_REFERENCE_EVENT:
      status = ReferenceBeepEventIoctl(Irp);
      break;
    case IOCTL_DEREFERENCE_EVENT:
      status = DereferenceBeepEventIoctl(Irp);
      break;
    case IOCTL_REFERENCE_REMOVE_EVENT:
      status = ReferenceRemoveEventIoctl(Irp);
      break;
    case IOCTL_DEREFERENCE_REMOVE_EVENT:
      status = DereferenceRemoveEventIoctl(Irp);
      break;
    default:
      FW_TRACE(m_G, DBG_IOCTL, "IOCTL Others(0x%x)\n", stack->Parameters.DeviceIoControl.IoControlCode);
      status = STATUS_UNSUCCESSFUL;
      Irp->IoStatus.Status = status;
      Irp->IoStatus.Information = 0;
      break;
  }
  UnlockEventTables();
  return status;
}

namespace {

// The common shape of the four handlers: the handle is the input pointer itself.
template <typename Operation>
NTSTATUS EventIoctl(CDriverGlobals& G, PIRP Irp, const char* what, Operation operation) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  NTSTATUS status;
  // The pointer value is used as the handle and is not dereferenced here. The length test
  // therefore only checks what the caller declared: 4 or more passes.
  HANDLE handle = stack->Parameters.DeviceIoControl.Type3InputBuffer;
  if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(ULONG)) {
    FW_TRACE(G, DBG_IOCTL, "%s: Buffer too small\n", what);
    status = STATUS_BUFFER_TOO_SMALL;
  } else if (!handle) {
    FW_TRACE(G, DBG_IOCTL, "%s: (NULL == hEvent)\n", what);
    status = STATUS_UNSUCCESSFUL;
  } else {
    // The file object becomes the owner of the entry, so an event has to be removed through the
    // same open that registered it.
    status = operation(stack->FileObject, handle);
  }
  Irp->IoStatus.Status = status;
  Irp->IoStatus.Information = 0;
  return status;
}

}  // namespace

NTSTATUS CPenCore::ReferenceBeepEventIoctl(PIRP Irp) {
  return EventIoctl(m_G, Irp, "Reference pkBeepEvent",
                    [this](PFILE_OBJECT owner, HANDLE handle) { return JupHookBeepEvent(owner, handle); });
}

NTSTATUS CPenCore::DereferenceBeepEventIoctl(PIRP Irp) {
  return EventIoctl(m_G, Irp, "Dereference pkBeepEvent",
                    [this](PFILE_OBJECT owner, HANDLE handle) { return UnHookBeepEvent(owner, handle); });
}

NTSTATUS CPenCore::ReferenceRemoveEventIoctl(PIRP Irp) {
  return EventIoctl(m_G, Irp, "Reference pkRemoveEvent",
                    [this](PFILE_OBJECT owner, HANDLE handle) { return ReferenceRemoveEvent(owner, handle); });
}

NTSTATUS CPenCore::DereferenceRemoveEventIoctl(PIRP Irp) {
  return EventIoctl(m_G, Irp, "Dereference pkRemoveEvent",
                    [this](PFILE_OBJECT owner, HANDLE handle) { return DereferenceRemoveEvent(owner, handle); });
}

// ---------------------------------------------------------------------------------------------
// Touch beep and the device name

VOID CPenCore::TouchBeep(ULONG kind) {
  // Read once, so a mode change during the call cannot mix two settings. The low bits select the
  // touch kinds and 0x10 and 0x20 the outputs: mode 0x31 gives both outputs for kind 1 and silence
  // for kind 2.
  const ULONG mode = m_BeepMode.load();
  ULONG bit;
  if (kind == 1) {
    bit = 0x01;
  } else if (kind == 2) {
    bit = 0x02;
  } else {
    return;
  }
  if (!(mode & bit)) return;
  if (mode & 0x10) {
    FW_TRACE(m_G, DBG_HOOK, "Post BEEP!(buzzer)\n");
    m_G.m_Beep.PostBeep(m_BeepFrequency.load(), m_BeepDuration.load());
  }
  if (mode & 0x20) {
    FW_TRACE(m_G, DBG_HOOK, "set beep event!(Sound card)\n");
    SetAllBeepEvents();
  }
}

// Sends the name to the receive FIFO in six-byte packets. The first holds the command, the length
// and two characters; the following ones have command 0 and three characters each, padded with
// zeros. A name of 8 characters takes three packets: 0-1, 2-4 and 5-7. The reader needs the length
// from the first packet to tell text from padding.
VOID CPenCore::SendDeviceName() {
  // The name is the identification the start-up thread cached: chip, model or firmware text.
  const char* name = nullptr;
  UCHAR command = 0;
  // The first finished query wins, in the order chip, model, firmware. If none is done, nothing is
  // sent.
  if (m_ucChipNameState.load() == STEP_DONE) {
    name = m_szChipName;
    command = H2D_GET_MODEL_NAME;
  } else if (m_ucModelNameState.load() == STEP_DONE) {
    name = m_szModelName;
    command = H2D_GET_TYPE_NAME;
  } else if (m_ucFirmwareVersionState.load() == STEP_DONE) {
    name = m_szFirmwareVersion;
    command = H2D_GET_VERSION;
  }
  if (!name) return;
  const ULONG length = static_cast<ULONG>(strnlen(name, CONTROLLER_TEXT_SIZE - 1));
  auto at = [&](ULONG i) -> UCHAR { return i < length ? static_cast<UCHAR>(name[i]) : 0; };
  const UCHAR first[6] = {0x03, 0x04, command, static_cast<UCHAR>(length), at(0), at(1)};
  m_pRxFifo->Write(first, 1, sizeof(first));
  for (ULONG i = 2; i < length; i += 3) {
    const UCHAR next[6] = {0x03, 0x04, 0x00, at(i), at(i + 1), at(i + 2)};
    m_pRxFifo->Write(next, 1, sizeof(next));
  }
}

// Stores the id as a value in the device's own registry key, creating the value if it is absent.
// Registry access requires PASSIVE_LEVEL, so no fast mutex may be held by the caller.
NTSTATUS CPenCore::WriteReportIDValue(ULONG id) {
  HANDLE key = nullptr;
  NTSTATUS status = IoOpenDeviceRegistryKey(m_Dev.PhysicalDO(), PLUGPLAY_REGKEY_DEVICE, KEY_WRITE, &key);
  if (!NT_SUCCESS(status)) {
    FW_TRACE(m_G, DBG_FIFO, "IoOpenDeviceRegistryKey Fail! %x\n", status);
    return status;
  }
  ULONG value = id;
  // RTL_REGISTRY_HANDLE tells the routine that its path argument is an open key handle, hence the
  // cast.
  status = RtlWriteRegistryValue(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), u"REPORT_ID", REG_DWORD, &value,
                                 sizeof(value));
  if (!NT_SUCCESS(status)) FW_TRACE(m_G, DBG_FIFO, "RtlWriteRegistryValue : REPORT_ID Fail : %x\n", status);
  // Reached after a failed write as well, so the key handle does not leak and the write status is
  // what the caller gets.
  ZwClose(key);
  return status;
}
