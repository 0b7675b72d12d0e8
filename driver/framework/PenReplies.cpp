// Reply routing: every complete command packet from the controller comes here (receive thread).
// Replies the driver waits for are stored and their events set; the others go to the command
// hooks, and what no hook takes goes to user mode as a vendor input report.
#include "driver/framework/PenCore.h"

#include <algorithm>

namespace {

constexpr UCHAR FORMAT_SUB = 0;
constexpr ULONG kMaxContactCount = PT_STATE_BUF_SIZE;  // 60

USHORT Word(const UCHAR* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }

}  // namespace

VOID CPenCore::DispatchCmd() {
  // The reply record: the packet as received, byte 0 the vendor report id. Bytes beyond the
  // packet are 0 and never read as data (every rule below checks n first).
  UCHAR record[PACKET_BUFFER_SIZE] = {};
  const ULONG size = PacketSize <= PACKET_BUFFER_SIZE ? PacketSize : PACKET_BUFFER_SIZE;
  if (size < 3) return;
  RtlCopyMemory(record, PacketBuffer, size);
  record[0] = static_cast<UCHAR>(REPORTID_VENDOR);
  const ULONG n = size - 2;  // from the command character on
  const UCHAR c = record[2];
  const UCHAR sub = n >= 2 ? record[3] : 0;

  BOOLEAN forward = TRUE;
  switch (c) {
    case H2D_GETEEPROM:
      forward = RouteEEPROMWordReply(record, n);
      break;
    case H2D_LOOPBACK:
      bGetLoopBackFlag = 1;
      break;
    case D2H_EEPROM_EX:
      forward = RouteEEPROMExReply(record, n);
      break;
    case H2D_PCAP_INFO:
      if (n >= 2 && sub == PCAP_INFO_SUB) forward = RouteDeviceInfoReply(record, n);
      break;
    case H2D_QUERY_FUNCTION:
      if (n >= 2 && sub == QUERY_FUNCTION_SUB) forward = RouteFunctionReply(record, n);
      break;
    case D2H_FORMAT:
      if (n >= 2 && sub == FORMAT_SUB) RouteFormatReply(record, n);
      break;
    default:
      break;
  }
  if (!forward) return;
  if (m_HookCmd.DispatchCommand(&record[2], n)) return;
  if (m_pRxFifo) m_pRxFifo->Write(record, 1, size);
}

BOOLEAN CPenCore::RouteEEPROMWordReply(const UCHAR* record, ULONG n) {
  const BOOLEAN loading = m_bLoadingEEPROM.load() ? TRUE : FALSE;
  if (n < 4) return loading ? FALSE : TRUE;  // no word in it: the copy stays as it is
  const UCHAR address = record[3];
  const USHORT value = Word(&record[4]);
  if (loading) {
    // Kept as received, word 63 too: the start-up thread validates the whole block first.
    StoreStartUpEEPROMWord(address, value);
    if (address == m_EEPROMReadIndex.load() && address < EEPROM_WORDS) {
      m_EEPROMReadMask.fetch_or(1ull << address);
      KeSetEvent(&m_kEEPROMReadEvent, IO_NO_INCREMENT, FALSE);
    }
    return FALSE;
  }
  // Any other time the word updates the copy as a write does (word 63: checksum and store).
  UCHAR packet[PACKET_BUFFER_SIZE];
  RtlCopyMemory(packet, record, PACKET_BUFFER_SIZE);
  RedirectSetEEPROM(packet);
  return TRUE;
}

BOOLEAN CPenCore::RouteEEPROMExReply(const UCHAR* record, ULONG n) {
  if (!m_bReadingEEPROMEx.load()) return TRUE;
  const UCHAR index = m_EEPROMExIndex.load();
  if (n >= 4 && index < EEPROM_WORDS && record[3] == static_cast<UCHAR>(kEEPROMExBase + index)) {
    ExAcquireFastMutex(&m_TableMutex);
    m_EEPROMEx[index] = Word(&record[4]);
    ExReleaseFastMutex(&m_TableMutex);
    m_EEPROMExReadMask.fetch_or(1ull << index);
    KeSetEvent(&m_kEEPROMExReplyEvent, IO_NO_INCREMENT, FALSE);
  }
  return FALSE;
}

BOOLEAN CPenCore::RouteDeviceInfoReply(const UCHAR* record, ULONG n) {
  // [03 n '6' 14 pressure count xl xh yl yh pl ph]
  if (n < 10) return TRUE;  // too short to be the device information
  DEV_INFO info{};
  info.Presuure = record[4];
  info.MaxCount = record[5];
  info.PhysicalMaxX = Word(&record[6]);
  info.PhysicalMaxY = Word(&record[8]);
  info.DevPid = Word(&record[10]);
  ExAcquireFastMutex(&m_TableMutex);
  m_DevInfo = info;
  ExReleaseFastMutex(&m_TableMutex);
  if (info.MaxCount != 0) {
    m_ulControllerMaxCount = info.MaxCount > kMaxContactCount ? kMaxContactCount : info.MaxCount;
    m_HybridMaxCount = m_ulControllerMaxCount.load();
  }
  if (!m_UseIniDefault.load() && info.PhysicalMaxX != 0 && info.PhysicalMaxY != 0) {
    m_PhySizeX = info.PhysicalMaxX;
    m_PhySizeY = info.PhysicalMaxY;
    // The descriptor is patched with the new maxima: the single-point reports span them too.
    DerivePenShiftBit();
  }
  FW_TRACE(m_G, DBG_STARTUP, " DevInfo : pid 0x%x count %d x %d y %d \n", info.DevPid, info.MaxCount,
           info.PhysicalMaxX, info.PhysicalMaxY);
  if (m_bDevInfoWaiting.load()) {
    // The start-up thread takes it from here (and answers a held feature request).
    KeSetEvent(&m_kGetDevInfoEvent, IO_NO_INCREMENT, FALSE);
    return FALSE;
  }
  if (m_bDevInfoReceived.load()) CompletePendingFeature();
  return TRUE;
}

BOOLEAN CPenCore::RouteFunctionReply(const UCHAR* record, ULONG n) {
  const UCHAR kind = n >= 3 ? record[4] : 0xFF;
  if (m_bFunctionSupportWaiting.load()) {
    if (n < 3) return FALSE;
    m_ucFunctionSupport = record[4];
    KeSetEvent(&m_kCmdReplyEvent, IO_NO_INCREMENT, FALSE);
    return FALSE;
  }
  if (m_bPenInfoWaiting.load()) {
    if (kind == 2) {
      if (n < 9) return FALSE;  // too short for the pen maxima: dropped
      ULONG count = n - 3;
      const ULONG limit = std::min<ULONG>(PenInfoReplyLimit(), sizeof(PEN_INFO));
      if (count > limit) count = limit;
      ExAcquireFastMutex(&m_TableMutex);
      RtlCopyMemory(&PenInfo, &record[5], count);
      ExReleaseFastMutex(&m_TableMutex);
      KeSetEvent(&m_kCmdReplyEvent, IO_NO_INCREMENT, FALSE);
    }
    return FALSE;
  }
  if (m_bVKInfoWaiting.load()) {
    if (kind == 1 && n >= 4) {
      m_ucVKInfo_VKNums = record[5];
      KeSetEvent(&m_kCmdReplyEvent, IO_NO_INCREMENT, FALSE);
    }
    return FALSE;
  }
  return TRUE;
}

VOID CPenCore::RouteFormatReply(const UCHAR* record, ULONG n) {
  // [03 n '3' 00 flags duration]: asked for by the transmit thread.
  if (!m_bFormatWaiting.load() || n < 4) return;
  m_ActiveReportID = record[4] & 0x1F;
  m_AutoRightButtonMode = record[4] & 0x80u;  // kept as the flag bit, as everywhere else
  m_AutoRightButtonDuration = record[5];
  KeSetEvent(&m_kCmdReplyEvent, IO_NO_INCREMENT, FALSE);
}
