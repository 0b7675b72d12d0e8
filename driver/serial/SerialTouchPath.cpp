// Where the serial touch path differs from the pen core's: the 8-byte vendor point record, the
// pen's fixed pressure and coordinate ranges, and the report lengths the read-report thread cuts
// the receive FIFO into.
#include "driver/serial/C232MiniPen.h"

#define TRACE(bits, ...) FW_TRACE(g_DromekGlobals, bits, __VA_ARGS__)

namespace {

constexpr ULONG VENDOR_POINT_RECORD_LENGTH = 8;
constexpr ULONG MOUSE_REPORT_LENGTH = 6;
constexpr UCHAR HEADER_TOUCH_ID = 0x20;                             // byte 5 is a touch id
constexpr UCHAR HEADER_EXTENDED = 0x40;

}  // namespace

ULONG C232MiniPen::FinishVendorPointRecord(PUCHAR record, BOOLEAN calibrated) {
  // PacketBuffer still holds the point packet being reported (zero past its length).
  const UCHAR header = PacketBuffer[0];
  const BOOLEAN touchId = (header & HEADER_TOUCH_ID) ? TRUE : FALSE;
  const BOOLEAN extended = (header & HEADER_EXTENDED) ? TRUE : FALSE;
  record[6] = (touchId || (calibrated && extended)) ? PacketBuffer[5] : 0;
  // z2 only with both bits: exactly the records the reader takes as 8 bytes long.
  record[7] = (calibrated && touchId && extended) ? PacketBuffer[6] : 0;
  record[8] = 0;
  record[9] = 0;
  return VENDOR_POINT_RECORD_LENGTH;
}

VOID C232MiniPen::DispatchSerialAcPen() {
  const ULONG z = ((PacketBuffer[6] & 0x7Fu) << 7) | (PacketBuffer[7] & 0x7Fu);
  if (z > SERIAL_PEN_PRESSURE_LEVELS - 1u) {
    TRACE(DBG_THREAD, "ACPen->Z(%d) is over define resolution(4095). \n", static_cast<int>(z));
    return;
  }
  DispatchAcPen();
}

VOID C232MiniPen::AdjustPenInfo(PEN_INFO* info, USHORT* levels) {
  info->LogicalResolutionX = SERIAL_PEN_RESOLUTION;
  info->LogicalResolutionY = SERIAL_PEN_RESOLUTION;
  *levels = SERIAL_PEN_PRESSURE_LEVELS;
}

ULONG C232MiniPen::ReadReportLength(UCHAR id, UCHAR second) {
  const ULONG hybrid = m_HybridModeFlag.load(std::memory_order_relaxed);
  switch (id) {
    case REPORTID_VENDOR:
      if (second & 0x80) {
        // A point record: as long as the bytes it carries (see FinishVendorPointRecord).
        if ((second & (HEADER_TOUCH_ID | HEADER_EXTENDED)) == (HEADER_TOUCH_ID | HEADER_EXTENDED)) return 8;
        return (second & HEADER_TOUCH_ID) ? 7 : 6;
      }
      return second > PACKET_BUFFER_SIZE - 2 ? PACKET_BUFFER_SIZE - 2 : second + 2u;
    case REPORTID_MOUSE:
      // Every descriptor declares the mouse report without a pressure word, and the mouse
      // emulation writes it so.
      return MOUSE_REPORT_LENGTH;
    case REPORTID_HYBRID_MULTI:  // also the pen report while not hybrid
      return hybrid ? HID_FRAME_REPORT : SinglePointReportLength(TRUE);
    case REPORTID_MTOUCH:
      return SinglePointReportLength(TRUE);
    case REPORTID_TOUCH:
      // A pen unit only where pen units are written: an active-pen controller in the hybrid
      // mode with the pen collection; otherwise the single-touch report.
      if ((m_ucFunctionSupport.load(std::memory_order_relaxed) & 0x22) && hybrid == HYBRID_MODE_WITH_ACPEN)
        return PEN_UNIT_LENGTH;
      return SinglePointReportLength(TRUE);
    default:
      // No other report (0x17, 0x18, 0x1A) is made by the serial driver.
      return 0;
  }
}
