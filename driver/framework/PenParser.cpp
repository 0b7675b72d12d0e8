// The packet parser of the pen's byte stream: finds packet boundaries byte by byte (command
// replies, controller-format points, HID-format points and pens), resynchronises on damage and
// hands each complete packet to its dispatcher; the dispatchers apply the drop rules that come
// before any arithmetic. Runs in the receive thread only.
#include "driver/framework/PenCore.h"

namespace {

constexpr UCHAR CMD_HEADER_0A = 0x0A;
constexpr UCHAR CMD_HEADER_03 = 0x03;
constexpr ULONG MAX_CMD_LENGTH_BYTE = PACKET_BUFFER_SIZE - 2;  // n + 2 must fit the buffer
constexpr ULONG SINGLE_PEN_LENGTH = 12;
constexpr ULONG CONTACT_ID_LIMIT = PT_STATE_BUF_SIZE;

// Decides how FinishHIDPacket reads packets of kind 2: as pen data for these products, as a touch
// point for others.
BOOLEAN IsPenProduct(USHORT pid) { return pid == 0xC000 || pid == 0xC002 || pid == 0xC003 || pid == 0xC300; }


}  // namespace

// ---------------------------------------------------------------------------------------------
// Header rule

ULONG CPenCore::PointPacketLength(UCHAR b) {
  // A header has bit 7 set and either bits 3 and 4 clear or bit 5 set. 0x81 and 0xB0 pass; 0x90
  // fails both tests and gives 0, meaning no header.
  if ((b & 0x98) != 0x80 && (b & 0xA0) != 0xA0) return 0;
  // The tests run from the most specific to the most general, so their order matters. 0xB0 and
  // 0xE9 give 10, 0xA9 and 0xE1 give 8, 0xA1 gives 6 and 0x81 gives 5. Testing bit 5 earlier would
  // shorten the longer packets to 6.
  if (IsAcPenHeader(b)) return 10;
  if ((b & 0xE8) == 0xE8) return 10;
  if ((b & 0xE8) == 0xA8 || (b & 0x60) == 0x60) return 8;
  if (b & 0x20) return 6;
  return 5;
}

BOOLEAN CPenCore::IsAcPenHeader(UCHAR b) {
  const UCHAR high = b & 0xF0;
  return (high == 0xB0 || high == 0xF0) ? TRUE : FALSE;
}

// Returns to the state in which the next byte is taken as a header. Packets must be dispatched
// before this call, because it also wipes PacketBuffer.
VOID CPenCore::ResetParser() {
  bGetPointHeader = 0;
  bGetCommandHeader = 0;
  PacketSize = 0;
  BytesRecved = 0;
  m_PacketKind = 0;
  RtlZeroMemory(PacketBuffer, sizeof(PacketBuffer));
}

// The gate is asked once a packet is complete, not at its header, so framing stays in step while
// points are being dropped. The four flags are read one by one and do not form a consistent
// snapshot.
BOOLEAN CPenCore::PointGateOpen() {
  return m_bEEPROMOk.load(std::memory_order_relaxed) && m_TouchDisable.load(std::memory_order_relaxed) == 0 &&
                 m_bIsBootLoader.load(std::memory_order_relaxed) == 0 &&
                 bGetLoopBackFlag.load(std::memory_order_relaxed)
             ? TRUE
             : FALSE;
}

// ---------------------------------------------------------------------------------------------
// Framing

VOID CPenCore::RaiseSuspendRequest() {
  // Only raises a flag, and only when m_VIL2KIssueSolution is set; nothing is suspended from here.
  if (m_VIL2KIssueSolution.load(std::memory_order_relaxed)) m_bIssueSelectiveSuspend = 1;
}

// The pen header alone does not tell a single pen from a multi-pen unit, so the size of the
// current transfer decides. ParseInputAndDispatch must therefore store it before the first byte is
// parsed.
ULONG CPenCore::PenPacketLength() const {
  return m_ulLastTransferLength == PEN_UNIT_LENGTH ? PEN_UNIT_LENGTH : SINGLE_PEN_LENGTH;
}

BOOLEAN CPenCore::StartPacket(UCHAR b) {
  if (b == CMD_HEADER_0A || b == CMD_HEADER_03) {
    PacketBuffer[0] = b;
    bGetCommandHeader = 1;
    bGetPointHeader = 0;
    // A size of 1 marks that the length byte is still to come; ParseInputAndDispatch replaces it
    // with the real size.
    PacketSize = 1;
    BytesRecved = 1;
    // A reply while no command is outstanding is unexpected. It raises the suspend flag, but the
    // packet is still collected.
    if (m_VIL2KIssueSolution.load(std::memory_order_relaxed) && m_ulPendingCmdCount.load() == 0) {
      FW_TRACE(m_G, DBG_THREAD, "Get Command Header.But it is an error pkt!!!\nWill issue selective suspend.\n");
      m_bIssueSelectiveSuspend = 1;
    }
    return TRUE;
  }
  if (const ULONG length = PointPacketLength(b)) {
    bGetPointHeader = 1;
    // Kind 0 stands for the controller format, while HID packets store their first byte here. The
    // parser chooses its path by this value.
    m_PacketKind = 0;
    PacketSize = length;
    ADResolution = static_cast<UCHAR>((b >> 1) & 3);
    PacketBuffer[0] = b;
    BytesRecved = 1;
    return TRUE;
  }
  ULONG length = 0;
  switch (b) {
    case 1:
    case 4:
      length = 6;
      break;
    case 6:
    case 0x17:
    case 0x18:
      length = PACKET_BUFFER_SIZE;
      break;
    case 2:
      // Without pen support in the 0x22 bits, this id is an ordinary 6-byte touch packet.
      length = (m_ucFunctionSupport.load(std::memory_order_relaxed) & 0x22) ? PenPacketLength() : 6;
      break;
    case 0x1A:
      length = PenPacketLength();
      break;
    default:
      FW_TRACE(m_G, DBG_THREAD, "ravlin : get unknow data : 0x%x\n", b);
      RaiseSuspendRequest();
      return FALSE;
  }
  bGetPointHeader = 1;
  m_PacketKind = b;
  PacketSize = length;
  PacketBuffer[0] = b;
  BytesRecved = 1;
  return TRUE;
}

VOID CPenCore::FinishControllerPoint() {
  const UCHAR header = PacketBuffer[0];
  if (!PointGateOpen()) {
    FW_TRACE(m_G, DBG_THREAD, "DispatchPoint Fail, m_bEEPROMOk: %02X", m_bEEPROMOk.load());
    FW_TRACE(m_G, DBG_THREAD, "DispatchPoint Fail, bGetLoopBackFlag: %02X.", bGetLoopBackFlag.load());
    FW_TRACE(m_G, DBG_THREAD, "DispatchPoint Fail, m_TouchDisable: %02X.", m_TouchDisable.load());
    FW_TRACE(m_G, DBG_THREAD, "DispatchPoint Fail, m_bIsBootLoader: %02X.", m_bIsBootLoader.load());
  } else if (!IsAcPenHeader(header)) {
    DispatchPoint();
  } else if (m_ucFunctionSupport.load(std::memory_order_relaxed) & 0x22) {
    DispatchAcPen();
  } else {
    FW_TRACE(m_G, DBG_THREAD, "Get AcPen Packet. But this device not supports AcPen. Drop this packet.\n");
  }
  // Reached whether the point was dispatched or dropped, so the next byte starts a new packet
  // either way.
  ResetParser();
}

VOID CPenCore::FinishHIDPacket() {
  if (!PointGateOpen()) {
    FW_TRACE(m_G, DBG_THREAD, "DispatchHIDPoint Fail,  %02X %02X %02X.", m_bEEPROMOk.load(), bGetLoopBackFlag.load(),
             static_cast<UCHAR>(m_TouchDisable.load()));
    ResetParser();
    return;
  }
  const BOOLEAN penSupport = (m_ucFunctionSupport.load(std::memory_order_relaxed) & 0x22) ? TRUE : FALSE;
  switch (m_PacketKind) {
    case 1:
    case 4:
    case 6:
    case 0x17:
    case 0x18:
      DispatchHIDPoint();
      break;
    case 2:
      // The same id means touch on one product and pen on another. On a pen product without pen
      // support the packet is dropped.
      if (!IsPenProduct(ProductId())) {
        DispatchHIDPoint();
      } else if (penSupport) {
        if (PacketSize == PEN_UNIT_LENGTH) DispatchHIDMultiAcPen();
        else DispatchHIDSingleAcPen();
      }
      break;
    case 0x1A:
      if (penSupport) {
        if (PacketSize == PEN_UNIT_LENGTH) DispatchHIDMultiAcPen();
        else DispatchHIDSingleAcPen();
      }
      break;
    default:
      break;
  }
  ResetParser();
}

// Parser state lives in members, so a packet may begin in one transfer and end in a later one. On
// damage the function returns at once, and the rest of the transfer is discarded with the broken
// packet.
VOID CPenCore::ParseInputAndDispatch(PUCHAR data, ULONG count) {
  if (data == nullptr) return;
  m_ulLastTransferLength = count;
  for (ULONG i = 0; i < count; ++i) {
    const UCHAR b = data[i];

    if (!bGetPointHeader && !bGetCommandHeader) {
      if (!StartPacket(b)) return;  // unrecognised data: the rest of the transfer goes
      continue;
    }

    if (bGetCommandHeader) {
      if (PacketSize == 1) {
        // The length byte: 0 and anything that cannot fit the buffer are damage.
        if (b == 0 || b > MAX_CMD_LENGTH_BYTE) {
          ResetParser();
          return;
        }
        // The length byte counts what follows it, so header and length byte are added: 62, the
        // largest accepted value, gives 64, exactly the buffer.
        PacketSize = static_cast<ULONG>(b) + 2;
        PacketBuffer[BytesRecved++] = b;
        continue;
      }
      if (BytesRecved >= PacketSize || BytesRecved >= PACKET_BUFFER_SIZE) {
        ResetParser();
        return;
      }
      PacketBuffer[BytesRecved++] = b;
      if (BytesRecved == PacketSize) {
        DispatchCmd();
        ResetParser();
        ULONG pending = m_ulPendingCmdCount.load();
        // Lowers the count of outstanding commands without going below 0. A failed exchange
        // reloads pending, so a concurrent change is not lost and the test for 0 is repeated.
        while (pending != 0 && !m_ulPendingCmdCount.compare_exchange_weak(pending, pending - 1)) {
        }
      }
      continue;
    }

    // A point packet, either format. PacketSize never exceeds the buffer (at most 64).
    if (m_PacketKind == 0) {
      // In controller touch packets only the header has bit 7 set. A later byte with that bit
      // means that bytes were lost. Pen packets are exempt, because their byte 5 carries it too;
      // DispatchAcPen checks them when complete.
      if (!IsAcPenHeader(PacketBuffer[0]) && (b & 0x80)) {
        FW_TRACE(m_G, DBG_THREAD, "Get Point Header.But it is wrong pkt\nWill issue selective suspend.\n");
        ResetParser();
        RaiseSuspendRequest();
        return;
      }
      PacketBuffer[BytesRecved++] = b;
      if (BytesRecved >= PacketSize) FinishControllerPoint();
    } else {
      PacketBuffer[BytesRecved++] = b;
      if (BytesRecved >= PacketSize) FinishHIDPacket();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Dispatchers: the drop rules before any arithmetic

VOID CPenCore::DispatchPoint() {
  const UCHAR header = PacketBuffer[0];
  const ULONG s = (header >> 1) & 3;
  const USHORT x = static_cast<USHORT>(((PacketBuffer[1] & 0x7F) << 7) | (PacketBuffer[2] & 0x7F));
  const USHORT y = static_cast<USHORT>(((PacketBuffer[3] & 0x7F) << 7) | (PacketBuffer[4] & 0x7F));
  // The limit doubles with each step of s: 2047, 4094, 8188, 16376. The coordinates are built from
  // two 7-bit halves, so they can reach 16383 and may exceed even the last limit.
  const ULONG max = 2047u << s;
  if (x > max || y > max) {
    FW_TRACE(m_G, DBG_THREAD, " DispatchPoint : Touch point data(x:%d,y:%d) is over default resolution range\n", x, y);
    return;
  }
  FINGER_POINT point{};
  point.bHidFormat = FALSE;
  point.Kind = 0;
  point.Status = header;
  point.x = x;
  point.y = y;
  point.s = s;
  const BOOLEAN hasId = ((header & 0x20) || (header & 0x60) == 0x60) ? TRUE : FALSE;
  if (hasId) {
    // Read as signed, so bytes from 0x80 up become negative and are refused below. Touch ids start
    // at 0x41, which is index 0; an id of 0 is accepted as well.
    const LONG id = static_cast<signed char>(PacketBuffer[5]);
    if (id >= 0x41) {
      const ULONG index = static_cast<ULONG>(id - 0x41);
      if (index >= PT_STATE_BUF_SIZE || index >= m_HybridMaxCount.load(std::memory_order_relaxed)) return;
    } else if (id != 0) {
      return;  // 1 to 0x40, or a negative byte: not a touch id
    }
    point.Id = static_cast<ULONG>(id);
    point.Z = PacketBuffer[5];
  }
  ReportFingerPoint(point);
}

VOID CPenCore::DispatchHIDPoint() {
  const UCHAR kind = static_cast<UCHAR>(m_PacketKind);
  FINGER_POINT point{};
  point.bHidFormat = TRUE;
  point.Kind = kind;
  if (kind == 1 || kind == 2 || kind == 4) {
    // [kind, status, x, y]: the contact id sits in bits 2-6 of the status.
    point.Status = PacketBuffer[1];
    // For example, a status of 0x15 gives 0x15 >> 2 = 5, so contact id 5.
    point.Id = (PacketBuffer[1] >> 2) & 0x1F;
    point.x = ReadU16(&PacketBuffer[2]);
    point.y = ReadU16(&PacketBuffer[4]);
    ReportFingerPoint(point);
    return;
  }
  ULONG perPacket = 0;
  ULONG contactSize = 0;
  ULONG yOffset = 0;  // from x
  if (kind == 6 || kind == 0x18) {
    perPacket = HYBRID_CONTACTS_PER_REPORT;
    contactSize = 10;
    yOffset = 2;  // status, id, x, y
  } else if (kind == 0x17) {
    perPacket = 4;
    contactSize = 14;
    yOffset = 4;  // status, id, x, 2 bytes, y
  } else {
    return;
  }
  // Read as signed, so a count byte from 0x80 up is negative and the packet is dropped, as it is
  // when more contacts are announced than m_HybridMaxCount allows.
  const LONG announced = static_cast<signed char>(PacketBuffer[1]);
  if (announced < 0 || static_cast<ULONG>(announced) > m_HybridMaxCount.load(std::memory_order_relaxed)) return;
  // One packet holds at most perPacket contacts: of 7 announced, the first 5 are read here. An
  // announced count of 0 walks all slots, and the first id of 0 ends the list.
  const ULONG contacts = announced == 0 ? perPacket : (static_cast<ULONG>(announced) < perPacket ? announced : perPacket);
  for (ULONG k = 0; k < contacts; ++k) {
    const UCHAR* c = &PacketBuffer[2 + k * contactSize];  // 2 + 5 * 10 and 2 + 4 * 14 stay within 64
    const ULONG id = c[1];
    // Ends the packet at this contact; those before it have already been reported.
    if (id >= CONTACT_ID_LIMIT) {
      FW_TRACE(m_G, DBG_THREAD, " DispatchHIDPoint : TouchID(%d)  >= PT_STATE_BUF_SIZE(%d)\n", static_cast<int>(id),
               static_cast<int>(PT_STATE_BUF_SIZE));
      return;
    }
    if (announced == 0 && id == 0) {
      FW_TRACE(m_G, DBG_THREAD, " DispatchHIDPoint : pMultiTouchPkt->NumsOfContacts ==0 && TouchID == 0 , exit.\n");
      return;
    }
    point.Status = c[0];
    point.Id = id;
    point.x = ReadU16(&c[2]);
    point.y = ReadU16(&c[2 + yOffset]);
    if (!ReportFingerPoint(point)) return;
  }
}

// Fills the settings even when it refuses. The dispatchers go on with this one snapshot, so
// admission and transformation work from the same values.
BOOLEAN CPenCore::AdmitPenPacket(PEN_SETTINGS* pen) {
  SnapshotPenSettings(pen);
  if (PenPointsAdmitted(*pen)) return TRUE;
  FW_TRACE(m_G, DBG_THREAD, "not HYBRID_MODE_WITH_ACPEN. not to report Pen point(0x%x)\n", PacketBuffer[0]);
  return FALSE;
}

VOID CPenCore::DispatchAcPen() {
  PEN_SETTINGS pen{};
  if (!AdmitPenPacket(&pen)) return;
  const UCHAR header = PacketBuffer[0];
  // Bytes 0 and 5 carry bit 7, every other byte lacks it.
  for (ULONG i = 1; i < 10; ++i) {
    const BOOLEAN high = (PacketBuffer[i] & 0x80) ? TRUE : FALSE;
    // A byte that breaks the pattern shows that the packet is out of step, and it is dropped
    // whole.
    if (high != (i == 5 ? TRUE : FALSE)) return;
  }
  const UCHAR state = PacketBuffer[5];
  ACPEN_POINT point{};
  // Two 7-bit halves give 14 bits: bytes 0x01 and 0x05 make (1 << 7) | 5 = 133. Position and
  // pressure range up to 16383.
  point.x = ((PacketBuffer[1] & 0x7Fu) << 7) | (PacketBuffer[2] & 0x7Fu);
  point.y = ((PacketBuffer[3] & 0x7Fu) << 7) | (PacketBuffer[4] & 0x7Fu);
  point.z = ((PacketBuffer[6] & 0x7Fu) << 7) | (PacketBuffer[7] & 0x7Fu);
  point.TiltX = PacketBuffer[8];
  point.TiltY = PacketBuffer[9];
  // The pen id sits in bits 5 and 6 of the state: 0xC1 >> 5 is 6, and 6 & 3 gives pen 2.
  point.PenID = (state >> 5) & 3;
  ACPEN_RESULT result{};
  if (!TransformAcPen(pen, (header >> 1) & 3, point, &result)) return;
  MULTI_AC_PEN_PT record{};
  record.State = state;
  record.x = static_cast<USHORT>(result.x);
  record.y = static_cast<USHORT>(result.y);
  record.z = static_cast<USHORT>(point.z);
  record.TiltX = static_cast<SHORT>(result.TiltX);
  record.TiltY = static_cast<SHORT>(result.TiltY);
  record.PenID = static_cast<UCHAR>(point.PenID);
  ReportAcPen(record);
}

VOID CPenCore::DispatchHIDSingleAcPen() {
  PEN_SETTINGS pen{};
  if (!AdmitPenPacket(&pen)) return;
  const UCHAR kind = PacketBuffer[0];
  // [id, state, x, y, z, tilt x, tilt y]
  USHORT x = ReadU16(&PacketBuffer[2]);
  USHORT y = ReadU16(&PacketBuffer[4]);
  const USHORT z = ReadU16(&PacketBuffer[6]);
  // Changes x and y in place. On failure nothing has been written back and no report goes out.
  if (!TransformHIDPen(pen, kind, &x, &y, z)) return;
  WriteU16(&PacketBuffer[2], x);
  WriteU16(&PacketBuffer[4], y);
  // One pen record: the whole 12-byte packet (bytes 10-11 are tilt y), pen id 0, count 1; the
  // report id is the one the descriptor in use gives the pen report.
  UCHAR report[PEN_UNIT_LENGTH] = {};
  // The packet already has the layout of a unit with one record: id first, then the state at byte
  // 1 and x at byte 2. Only the id, the pen id and the count have to be set.
  RtlCopyMemory(report, PacketBuffer, SINGLE_PEN_LENGTH);
  report[0] = PenReportID();
  report[1 + 11] = 0;
  report[PEN_UNIT_LENGTH - 1] = 1;
  WriteReport(report, PEN_UNIT_LENGTH);
}

VOID CPenCore::DispatchHIDMultiAcPen() {
  PEN_SETTINGS pen{};
  if (!AdmitPenPacket(&pen)) return;
  const UCHAR kind = PacketBuffer[0];
  constexpr ULONG kPensPerUnit = 4;
  const ULONG count = PacketBuffer[PEN_UNIT_LENGTH - 1];
  if (count > kPensPerUnit) return;  // the unit holds four records
  UCHAR ids[kPensPerUnit] = {};
  // The pen id is the last byte of each 12-byte record, so the four ids sit at bytes 12, 24, 36
  // and 48.
  for (ULONG i = 0; i < count; ++i) ids[i] = PacketBuffer[1 + 12 * i + 11];
  if (!CheckHIDPenUnit(pen, count, ids)) {
    FW_TRACE(m_G, DBG_THREAD, "pMultiPenUnit->PenData[i].PenID(%d) is over define Max count(%d). \n",
             static_cast<int>(count), static_cast<int>(pen.m_MaxPenCount));
    return;
  }
  for (ULONG i = 0; i < count; ++i) {
    PUCHAR rec = &PacketBuffer[1 + 12 * i];
    USHORT x = ReadU16(&rec[1]);
    USHORT y = ReadU16(&rec[3]);
    const USHORT z = ReadU16(&rec[5]);
    // One failing record drops the whole unit. Records already rewritten in PacketBuffer do no
    // harm, because the parser is reset afterwards.
    if (!TransformHIDPen(pen, kind, &x, &y, z)) {
      FW_TRACE(m_G, DBG_THREAD, "pAPenPT->X(%d) is over define resolution(%d). \n", x, kind == 0x1A ? 0x3FFF : 0x0FFF);
      return;
    }
    WriteU16(&rec[1], x);
    WriteU16(&rec[3], y);
  }
  // Overwritten last, since the incoming id was needed as kind for the transformation.
  PacketBuffer[0] = PenReportID();
  WriteReport(PacketBuffer, PEN_UNIT_LENGTH);
}
