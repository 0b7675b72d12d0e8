// Report building: from a transformed point to the HID input reports of the report mode in
// force, written into the receive FIFO for the read-report thread. Mouse emulation (modes 0, 3,
// 4 and 5), the corner tap that switches single touch and pen, the hybrid contact frames and the
// multi-pen units, and the touch beep. Runs in the receive thread only.
#include "driver/framework/PenCore.h"

namespace {

constexpr ULONG RAW_REPORT_LENGTH = 10;
constexpr ULONG HYBRID_REPORT_LENGTH = 64;
// Every descriptor declares the mouse report without the pressure word.
constexpr ULONG MOUSE_REPORT_LENGTH = 6;
constexpr ULONG PENS_PER_UNIT = 4;
constexpr UCHAR NO_FIRST_PEN = 15;

constexpr UCHAR MOUSE_NONE = 0x80;
constexpr UCHAR MOUSE_LEFT = 0x81;
constexpr UCHAR MOUSE_RIGHT = 0x82;

constexpr LONGLONG HOLD_UNIT_100NS = 300000;       // 30 ms
constexpr LONGLONG DESKTOP_HOLD_100NS = 5 * 250000;  // 125 ms
constexpr LONGLONG SWITCH_WINDOW_100NS = 10000000;   // 1 s
constexpr LONG SWITCH_AREA = 0xF000;                 // the bottom-right corner square

VOID WriteU32(PUCHAR p, ULONG v) {
  WriteU16(p, v & 0xFFFF);
  WriteU16(p + 2, v >> 16);
}

// A pen record as it goes on the wire (little-endian, 12 bytes).
VOID StorePenRecord(PUCHAR p, const MULTI_AC_PEN_PT& r) {
  p[0] = r.State;
  WriteU16(p + 1, r.x);
  WriteU16(p + 3, r.y);
  WriteU16(p + 5, r.z);
  WriteU16(p + 7, static_cast<USHORT>(r.TiltX));
  WriteU16(p + 9, static_cast<USHORT>(r.TiltY));
  p[11] = r.PenID;
}

// Wall-clock time in 100-ns units. It feeds the automatic right button only; the desktop hold and
// the corner tap count clock ticks instead.
LONGLONG SystemTimeNow() {
  LARGE_INTEGER now{};
  KeQuerySystemTime(&now);
  return now.QuadPart;
}

// Raw clock ticks, not a time: a caller multiplies the difference of two values by
// KeQueryTimeIncrement to get 100-ns units.
LONGLONG TickCountNow() {
  LARGE_INTEGER tick{};
  KeQueryTickCount(&tick);
  return tick.QuadPart;
}

BOOLEAN IsMultiContactKind(UCHAR kind) { return kind == 4 || kind == 6 || kind == 0x17 || kind == 0x18; }

// Delays of m_ulMouseClickDelayTime in milliseconds (19: none).
constexpr ULONG kClickDelayMs[] = {50, 100, 110, 120, 130, 140, 150, 160, 170, 180, 190,
                                   200, 250, 300, 400, 500, 600, 700, 800, 0, 25};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lengths and output

ULONG CPenCore::SinglePointReportLength(BOOLEAN) {
  // The reader cannot tell which format a report came from, so the length follows the
  // descriptor alone; the extra word is always 0.
  return m_bPressureReport.load(std::memory_order_relaxed) ? 8 : 6;
}

// Gives the length of a queued report from its first two bytes, so each case has to match the
// length the report builders here pass to WriteReport. The mode flag is needed because one id
// serves two layouts: REPORTID_HYBRID_MULTI and REPORTID_PEN share a value. An id that has no
// report in the current mode gives 0.
ULONG CPenCore::ReportLengthOf(UCHAR firstByte, UCHAR secondByte) {
  const ULONG hybrid = m_HybridModeFlag.load(std::memory_order_relaxed);
  switch (firstByte) {
    case REPORTID_VENDOR:
      // Bit 7 separates a point from a command reply. A reply carries its own length in this byte,
      // without the two header bytes, so 8 means 10 bytes in all.
      if (secondByte & 0x80) return RAW_REPORT_LENGTH;  // a raw point
      return secondByte > PACKET_BUFFER_SIZE - 2 ? PACKET_BUFFER_SIZE - 2 : secondByte + 2u;
    case REPORTID_MOUSE:
      return MOUSE_REPORT_LENGTH;
    case REPORTID_MTOUCH:
      return SinglePointReportLength(TRUE);
    case REPORTID_HYBRID_MULTI:  // also REPORTID_PEN
      return hybrid ? HYBRID_REPORT_LENGTH : SinglePointReportLength(TRUE);
    case REPORTID_HYBRID_MULTI_16K_NO_WH:
      return hybrid ? HYBRID_REPORT_LENGTH : 0;
    case REPORTID_TOUCH:
      return hybrid == HYBRID_MODE_WITH_ACPEN ? PEN_UNIT_LENGTH : SinglePointReportLength(TRUE);
    case REPORTID_PEN_16K:
      return PEN_UNIT_LENGTH;
    default:
      return 0;
  }
}

ULONG CPenCore::FinishVendorPointRecord(PUCHAR, BOOLEAN) { return RAW_REPORT_LENGTH; }

// Does nothing without a FIFO or for length 0, and returns no result, so a caller cannot tell
// whether the report was queued.
VOID CPenCore::WriteReport(const UCHAR* report, ULONG length) {
  if (m_pRxFifo == nullptr || length == 0) return;
  m_pRxFifo->Write(report, 1, length);  // a full FIFO drops the report
}

// ---------------------------------------------------------------------------------------------
// One finger point

BOOLEAN CPenCore::ReportFingerPoint(const FINGER_POINT& p) {
  const BOOLEAN hid = p.bHidFormat;
  // The single point: touch id 0 or 0x41 (controller), contact 0 (HID).
  const BOOLEAN primary = hid ? (p.Id == 0) : (p.Id == 0 || p.Id == 0x41);
  // Controller ids start at 0x41, so 0x43 is contact 2; an id below that counts as contact 0. HID
  // ids are already zero-based.
  const ULONG index = hid ? p.Id : (p.Id >= 0x41 ? p.Id - 0x41 : 0);

  TRANSFORM_SETTINGS ts{};
  SnapshotTransformSettings(&ts);
  LONG X = 0;
  LONG Y = 0;

  // Raw and vendor point reports share a layout. A HID contact's status gets bit 7 so that user
  // mode (and the read-report thread) can tell the point from a reply.
  auto fillRaw = [&](PUCHAR raw, LONG rx, LONG ry) -> UCHAR {
    // Turns a HID contact into the controller's numbering: contact 2 of a multi-contact kind with
    // status 0x01 becomes status 0xA1 and id 0x43. Other HID kinds get id 0, and controller points
    // pass through unchanged.
    UCHAR status = p.Status;
    UCHAR z = p.Z;
    if (hid) {
      const BOOLEAN multi = IsMultiContactKind(p.Kind);
      status = static_cast<UCHAR>(p.Status | (multi ? 0x20 : 0) | 0x80);
      z = multi ? static_cast<UCHAR>(p.Id + 0x41) : 0;
    }
    raw[0] = REPORTID_VENDOR;
    raw[1] = status;
    WriteU16(raw + 2, static_cast<ULONG>(rx));
    WriteU16(raw + 4, static_cast<ULONG>(ry));
    raw[6] = z;
    return status;
  };
  // Shifts the touch history by one point. The whole status is compared, not just the tip bit, so
  // an unchanged status gives no beep. The history moves on even then, since DesktopModeOperation
  // and DetectSwitchReportID read m_LastTouchState as the state of the point before. Secondary
  // contacts must not get in, or their lifts would look like lifts of the first finger.
  auto beepStep = [&](UCHAR status) {
    if (!primary) return;
    m_LastTouchState = m_TouchState;
    m_TouchState = status;
    if (m_TouchState == m_LastTouchState) return;
    if (m_TouchState & 1) TouchBeep(1);
    if (m_LastTouchState & 1) TouchBeep(2);
  };

  // Raw mode comes before the filters, so secondary contacts pass too. The HID transform result is
  // brought down to 11-bit units here, while the controller result is used as it comes.
  if (ts.m_OptionMode == HID_RAW) {
    if (hid) {
      TransformHIDPoint(ts, m_TouchState, &m_ConstTouch, p.Kind, p.x, p.y, &X, &Y);
      X >>= 5;
      Y >>= 5;
    } else {
      TransformControllerPoint(ts, m_TouchState, &m_ConstTouch, p.s, p.x, p.y, &X, &Y);
    }
    UCHAR raw[RAW_REPORT_LENGTH] = {};
    beepStep(fillRaw(raw, X, Y));
    // With another report id in force the point still updates the touch state and beeps, but
    // nothing is queued.
    if (m_ActiveReportID.load(std::memory_order_relaxed) == REPORTID_VENDOR)
      WriteReport(raw, FinishVendorPointRecord(raw, FALSE));
    return TRUE;
  }

  // The filters of the report in force.
  const ULONG id = m_ActiveReportID.load(std::memory_order_relaxed);
  const ULONG hybrid = m_HybridModeFlag.load(std::memory_order_relaxed);
  ULONG maxCount = m_HybridMaxCount.load(std::memory_order_relaxed);
  if (maxCount > PT_STATE_BUF_SIZE) maxCount = PT_STATE_BUF_SIZE;
  const BOOLEAN frame = hybrid && (id == REPORTID_HYBRID_MULTI || id == REPORTID_HYBRID_MULTI_16K_NO_WH);
  if ((id == REPORTID_TOUCH || id == REPORTID_MOUSE) && !primary) return FALSE;
  // Keeps contacts outside the frame scan away from SerialToParallelMode, which looks only at
  // entries below the maximum. A maximum of 0 drops each contact.
  if (frame && index >= maxCount) return FALSE;
  if (!hybrid && id == REPORTID_PEN && !primary) return FALSE;

  if (hid) {
    TransformHIDPoint(ts, m_TouchState, &m_ConstTouch, p.Kind, p.x, p.y, &X, &Y);
  } else {
    TransformControllerPoint(ts, m_TouchState, &m_ConstTouch, p.s, p.x, p.y, &X, &Y);
  }
  const BOOLEAN singleReport = !hybrid && (id == REPORTID_TOUCH || id == REPORTID_PEN);
  // Has to come before beepStep, which would shift the two states this call examines. A switch
  // made here takes effect from the next point, since this one goes on with the id read above.
  if (singleReport) DetectSwitchReportID(X, Y);

  // For HID contacts only bits 7, 5 and 0 survive. Bit 1 is cleared so that the single-point
  // report below can set it from m_InRange alone.
  const UCHAR baseStatus = hid ? static_cast<UCHAR>(p.Status & 0xA1) : p.Status;
  const ULONG length = SinglePointReportLength(!hid);
  UCHAR report[8] = {};
  UCHAR status = 0;

  if (id == REPORTID_MOUSE) {
    status = baseStatus;
    report[0] = REPORTID_MOUSE;
    report[1] = status;
    WriteU16(report + 2, static_cast<ULONG>(X >> 4));
    WriteU16(report + 4, static_cast<ULONG>(Y >> 4));
    // Must run before the mode handlers: desktop mode detects touch-down and release by comparing
    // m_TouchState with m_LastTouchState.
    beepStep(status);
    switch (m_ulTouchEmulMode.load(std::memory_order_relaxed)) {
      case 0: DefaultModeOperation(report, MOUSE_REPORT_LENGTH); break;
      case 3: TouchEmulMode3Operation(report, MOUSE_REPORT_LENGTH); break;
      case 4: TouchEmulMode4Operation(report, MOUSE_REPORT_LENGTH); break;
      case 5: DesktopModeOperation(report, MOUSE_REPORT_LENGTH); break;
      default: break;
    }
    return TRUE;
  }

  if (frame) {
    // Scales the 16-bit position to 12 bits for the first id and 14 bits for the other: 40000
    // becomes 2500 or 10000.
    const ULONG shift = id == REPORTID_HYBRID_MULTI ? 4 : 2;
    HYBRID_CONTACT contact{};
    contact.Tip = static_cast<UCHAR>(p.Status & 1);
    contact.Index = static_cast<UCHAR>(index);
    contact.x = static_cast<USHORT>(X >> shift);
    contact.y = static_cast<USHORT>(Y >> shift);
    beepStep(contact.Tip);
    // Most calls may only store the contact; reports are built when the frame is complete. The
    // array starts zeroed, so a first byte of 0 marks a report that PackHybridPkt did not fill.
    if (SerialToParallelMode(contact)) {
      UCHAR reports[HYBRID_REPORT_BUF_SIZE][64] = {};
      PackHybridPkt(reports, m_iNumOfPt);
      for (auto& r : reports) {
        if (r[0] == 0) continue;
        r[0] = static_cast<UCHAR>(id);  // the id this frame was built for, whatever changed since
        WriteReport(r, HYBRID_REPORT_LENGTH);
      }
    }
    return TRUE;
  }

  if (singleReport) {
    QueryInRangeInServiceKey();
    status = static_cast<UCHAR>(baseStatus | (m_InRange.load(std::memory_order_relaxed) ? 2 : 0));
    // The shift adds resolution to the 11-bit base: 0 sends X >> 5, 5 sends X unshifted. With 3, X
    // = 40000 goes out as 10000. The clamp keeps the shift count below from going negative.
    ULONG penShift = m_PenShiftBit.load(std::memory_order_relaxed);
    if (penShift > 5) penShift = 5;
    report[0] = static_cast<UCHAR>(id);
    report[1] = status;
    WriteU16(report + 2, static_cast<ULONG>(X >> (5 - penShift)));
    WriteU16(report + 4, static_cast<ULONG>(Y >> (5 - penShift)));
    beepStep(status);
    WriteReport(report, length);
    return TRUE;
  }

  if (!hybrid && id == REPORTID_MTOUCH) {
    // Bits 2 to 6 hold the contact number. HID contact 3 touching gives 0x0D; controller id 0x43
    // touching gives (0x42 & 0x1F) << 2 = 8, and with 0x82 and the tip bit 0x8B.
    if (hid) {
      status = static_cast<UCHAR>((p.Status & 1) | (p.Id > 0 ? (p.Id & 0x1F) << 2 : 0));
    } else {
      status = static_cast<UCHAR>((p.Status & 1) | 0x82 | (p.Id >= 0x41 ? ((p.Id - 1) & 0x1F) << 2 : 0));
    }
    report[0] = REPORTID_MTOUCH;
    report[1] = status;
    WriteU16(report + 2, static_cast<ULONG>(X >> 1));
    WriteU16(report + 4, static_cast<ULONG>(Y >> 1));
    beepStep(status);
    WriteReport(report, length);
    return TRUE;
  }

  if (id == REPORTID_VENDOR) {
    // Calibrated points while the vendor report is chosen: the point in 11-bit units.
    UCHAR raw[RAW_REPORT_LENGTH] = {};
    beepStep(fillRaw(raw, X >> 5, Y >> 5));
    WriteReport(raw, FinishVendorPointRecord(raw, TRUE));
    return TRUE;
  }
  // Any other report id has no finger report.
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Mouse emulation

VOID CPenCore::SendMouse(PUCHAR report, ULONG length, UCHAR buttons) {
  // Changes the caller's report in place, so the position stays and a following SendMouse presses
  // or releases at the same spot.
  report[1] = buttons;
  WriteReport(report, length);
}

VOID CPenCore::SendMouseAt(PUCHAR report, ULONG length, LONG x, LONG y, UCHAR buttons) {
  WriteU16(report + 2, static_cast<ULONG>(x));
  WriteU16(report + 4, static_cast<ULONG>(y));
  SendMouse(report, length, buttons);
}

// True within 10 report units of the origin, the border included: offsets 6 and 8 give 100 and
// pass, 7 and 8 give 113 and do not. The 64-bit arithmetic is needed because squares of 16-bit
// differences can exceed a LONG.
BOOLEAN CPenCore::WithinHoldOrigin(const UCHAR* report) const {
  const LONGLONG dx = LONGLONG{m_HoldOriginX} - ReadU16(report + 2);
  const LONGLONG dy = LONGLONG{m_HoldOriginY} - ReadU16(report + 4);
  return dx * dx + dy * dy <= 100 ? TRUE : FALSE;
}

// Measures from m_llHoldOriginTime, so the caller must have set the origin first. One duration
// unit is 30 ms: a setting of 50 asks for 1.5 s. A setting of 0 passes at once unless the clock
// was set back.
BOOLEAN CPenCore::HoldDurationPassed() {
  const LONGLONG duration = LONGLONG{m_AutoRightButtonDuration.load(std::memory_order_relaxed)} * HOLD_UNIT_100NS;
  const LONGLONG elapsed = SystemTimeNow() - m_llHoldOriginTime.load(std::memory_order_relaxed);
  if (elapsed < duration) return FALSE;
  FW_TRACE(m_G, DBG_HOOK, "Auto Right Button : %d ms\n", static_cast<int>(elapsed / 10000));
  return TRUE;
}

// Blocks the receive thread between button down and up, so no further packet is handled for up to
// 800 ms. An index beyond the table falls back to 50 ms; table entry 0 skips the wait.
VOID CPenCore::MouseClickDelay() {
  const ULONG index = m_ulMouseClickDelayTime.load(std::memory_order_relaxed);
  ULONG ms = 50;
  if (index < sizeof(kClickDelayMs) / sizeof(kClickDelayMs[0])) {
    ms = kClickDelayMs[index];
  } else {
    FW_TRACE(m_G, DBG_HOOK, "parameter m_ulMouseClickDelayTime=%d  delay 50ms for mouse click down up.\n",
             static_cast<int>(index));
  }
  if (ms == 0) return;
  LARGE_INTEGER interval{};
  interval.QuadPart = -static_cast<LONGLONG>(ms) * 10000;  // relative, 100-ns units
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// Mode 0: touch, drag and click with the left button, plus a right click for a finger held still.
// m_bHoldOriginSet says whether a hold is being timed; the three flags are cleared at release so
// that the next touch starts afresh.
VOID CPenCore::DefaultModeOperation(PUCHAR report, ULONG length) {
  // The two pressure bytes lie beyond the six that are sent, so the caller's buffer must have 8
  // bytes whatever the length says.
  report[6] = report[7] = 0;
  if (report[1] & 1) {
    if (!m_bFirstPointSent) {
      SendMouse(report, length, MOUSE_NONE);  // the pointer goes to the touch
      m_bFirstPointSent = 1;
    }
    // This point is only remembered, not sent as a button press. If the finger lifts next, the
    // release branch sees the origin and sends the whole click itself.
    if (!m_bHoldOriginSet) {
      m_HoldOriginX = ReadU16(report + 2);
      m_HoldOriginY = ReadU16(report + 4);
      m_llHoldOriginTime = SystemTimeNow();
      m_bHoldOriginSet = 1;
      return;
    }
    // While the finger rests near the origin nothing is sent until the hold time is over, then one
    // right click. After it the touch sends nothing more, and the release branch skips its left
    // click as well.
    if (m_AutoRightButtonMode.load(std::memory_order_relaxed)) {
      if (m_bRightClickSent) {
        m_bHoldOriginSet = 0;
        return;
      }
      if (WithinHoldOrigin(report)) {
        if (HoldDurationPassed()) {
          SendMouse(report, length, MOUSE_RIGHT);
          SendMouse(report, length, MOUSE_NONE);
          m_bRightClickSent = 1;
        }
        return;
      }
    }
    if (!m_bRightClickSent) SendMouse(report, length, MOUSE_LEFT);  // dragging
    // Makes the next touching point a new origin, so the hold time is counted again from where the
    // finger is now.
    m_bHoldOriginSet = 0;
    return;
  }
  // With an origin pending, the press is still owed: down, delay, up. Without one, the left button
  // may already be down from a drag and only the up is needed.
  if (!m_bRightClickSent) {
    if (m_bHoldOriginSet) SendMouse(report, length, MOUSE_LEFT);
    MouseClickDelay();
    SendMouse(report, length, MOUSE_NONE);
  }
  m_bRightClickSent = 0;
  m_bFirstPointSent = 0;
  m_bHoldOriginSet = 0;
}

// Steps 2 and 3 of mode 0 without the drag: the origin, and the automatic right button.
static VOID HoldWithoutDrag(CPenCore& core, PUCHAR report, ULONG length);

// Mode 3 clicks once where the finger lands; release sends no report and only resets the flags.
// m_bFirstPointSent keeps later points of the same touch from clicking again.
VOID CPenCore::TouchEmulMode3Operation(PUCHAR report, ULONG length) {
  report[6] = report[7] = 0;
  if (report[1] & 1) {
    if (!m_bFirstPointSent) {
      // The click at touch-down.
      SendMouse(report, length, MOUSE_NONE);
      SendMouse(report, length, MOUSE_LEFT);
      MouseClickDelay();
      SendMouse(report, length, MOUSE_NONE);
      m_bFirstPointSent = 1;
    }
    HoldWithoutDrag(*this, report, length);
    return;
  }
  m_bRightClickSent = 0;
  m_bFirstPointSent = 0;
  m_bHoldOriginSet = 0;
}

// Mode 4 sends nothing while the finger is down except a possible automatic right click, and that
// one suppresses the left click at release.
VOID CPenCore::TouchEmulMode4Operation(PUCHAR report, ULONG length) {
  report[6] = report[7] = 0;
  if (report[1] & 1) {
    m_bFirstPointSent = 1;
    HoldWithoutDrag(*this, report, length);
    return;
  }
  if (!m_bRightClickSent) {
    // The click at the release position.
    SendMouse(report, length, MOUSE_NONE);
    SendMouse(report, length, MOUSE_LEFT);
    MouseClickDelay();
    SendMouse(report, length, MOUSE_NONE);
  }
  m_bRightClickSent = 0;
  m_bFirstPointSent = 0;
  m_bHoldOriginSet = 0;
}

// Shared by modes 3 and 4. It times the hold as mode 0 does, but a point that leaves the origin
// only clears it, so the next point starts the timing anew at its own position.
static VOID HoldWithoutDrag(CPenCore& core, PUCHAR report, ULONG length) {
  if (!core.m_bHoldOriginSet) {
    core.m_HoldOriginX = ReadU16(report + 2);
    core.m_HoldOriginY = ReadU16(report + 4);
    core.m_llHoldOriginTime = SystemTimeNow();
    core.m_bHoldOriginSet = 1;
    return;
  }
  if (core.m_AutoRightButtonMode.load(std::memory_order_relaxed) && !core.m_bRightClickSent &&
      core.WithinHoldOrigin(report)) {
    if (core.HoldDurationPassed()) {
      core.SendMouse(report, length, MOUSE_RIGHT);
      core.SendMouse(report, length, MOUSE_NONE);
      core.m_bRightClickSent = 1;
    }
    return;
  }
  // Any other point: the pointer does not follow the finger.
  core.m_bHoldOriginSet = 0;
}

// Mode 5 decides by time and distance from the touch-down anchor. A quick lift is a left click.
// Moving out before the hold limit moves the pointer without a button, moving out after it drags
// with the left button, and resting longer can give the automatic right click. The states compared
// come from beepStep, which has to run first.
VOID CPenCore::DesktopModeOperation(PUCHAR report, ULONG length) {
  report[6] = report[7] = 0;
  const BOOLEAN cur = (m_TouchState & 1) ? TRUE : FALSE;
  const BOOLEAN prev = (m_LastTouchState & 1) ? TRUE : FALSE;
  const LONG x = ReadU16(report + 2);
  const LONG y = ReadU16(report + 4);
  const ULONG increment = KeQueryTimeIncrement();

  if (cur && !prev) {  // touch down
    // One clock increment is added because the tick count is that coarse. With a 15.625 ms
    // increment the limit is 1406250 units, so the hold starts at the ninth tick.
    m_DesktopHoldLimit = DESKTOP_HOLD_100NS + increment;
    m_DesktopDownTick = TickCountNow();
    m_DesktopAnchorX = x;
    m_DesktopAnchorY = y;
    m_bDesktopHeld = 0;
    m_bDesktopRightDone = 0;
    m_bDesktopMovedOut = 0;
    m_bRightClickSent = 0;
    // HoldDurationPassed reads this time later, so the automatic right button counts from
    // touch-down and not from the end of the 125 ms.
    m_llHoldOriginTime = SystemTimeNow();
    m_bHoldOriginSet = 1;
    SendMouse(report, length, MOUSE_NONE);
    return;
  }

  // A signed 64-bit value keeps the subtraction below from wrapping for an anchor near 0. The
  // comparisons are strict, so a range of 0 is never inside.
  const LONGLONG range = m_ulConstRange.load(std::memory_order_relaxed);
  const BOOLEAN inside = m_DesktopAnchorX - range < x && x < m_DesktopAnchorX + range &&
                         m_DesktopAnchorY - range < y && y < m_DesktopAnchorY + range;
  const LONGLONG elapsed = (TickCountNow() - m_DesktopDownTick) * static_cast<LONGLONG>(increment);
  const BOOLEAN released = prev && !cur;
  const LONG ax = m_DesktopAnchorX;
  const LONG ay = m_DesktopAnchorY;

  if (inside) {
    // Small movements are hidden by reporting the anchor instead of the finger. A finger that went
    // out and came back was moving the pointer, so its lift is not taken for a tap.
    if (elapsed < m_DesktopHoldLimit) {
      if (!released) {
        SendMouseAt(report, length, ax, ay, MOUSE_NONE);
      } else if (m_bDesktopMovedOut) {
        SendMouseAt(report, length, ax, ay, MOUSE_NONE);
        m_bDesktopMovedOut = 0;
        FW_TRACE(m_G, DBG_HOOK, "DesktopModeOperation : report up.00\n");
      } else {  // a tap
        SendMouseAt(report, length, ax, ay, MOUSE_LEFT);
        MouseClickDelay();
        SendMouse(report, length, MOUSE_NONE);
      }
      return;
    }
    // After the right click the pointer stays pinned to the anchor while the finger is inside, and
    // the lift sends only a button-up.
    if (m_bDesktopRightDone) {
      if (released) {
        SendMouseAt(report, length, ax, ay, MOUSE_NONE);
        m_bDesktopMovedOut = 0;
      } else {
        SendMouseAt(report, length, ax, ay, m_bRightClickSent ? MOUSE_NONE : MOUSE_LEFT);
      }
      return;
    }
    if (!prev) return;
    if (cur) {
      // Set before the right-button time is over, so a finger that leaves the range during that
      // wait starts a left drag. The right click clears it again, and leaving after that moves the
      // pointer only.
      m_bDesktopHeld = 1;
      m_bDesktopRightDone = 0;
      const BOOLEAN autoRight = m_AutoRightButtonMode.load(std::memory_order_relaxed) ? TRUE : FALSE;
      if (autoRight && !m_bRightClickSent) {
        if (HoldDurationPassed()) {
          m_bDesktopHeld = 0;
          m_bDesktopRightDone = 1;
          m_bRightClickSent = 1;
          SendMouseAt(report, length, ax, ay, MOUSE_RIGHT);
          SendMouse(report, length, MOUSE_NONE);
        }
        return;
      }
      SendMouseAt(report, length, ax, ay, autoRight ? MOUSE_NONE : MOUSE_LEFT);  // left: a drag starts
      return;
    }
    // Lifted after the hold limit but before any right click: still a left click at the anchor.
    SendMouseAt(report, length, ax, ay, MOUSE_LEFT);
    MouseClickDelay();
    SendMouse(report, length, MOUSE_NONE);
    return;
  }

  if (!prev) return;
  if (cur) {
    // The first point outside still goes to the anchor; the later ones follow the finger.
    if (!m_bDesktopMovedOut) {
      WriteU16(report + 2, static_cast<ULONG>(ax));
      WriteU16(report + 4, static_cast<ULONG>(ay));
      m_bDesktopMovedOut = 1;
    }
    // Sending the first outside point at the anchor puts the button press where the finger came
    // down, so a drag grabs what was under it.
    SendMouse(report, length, m_bDesktopHeld ? MOUSE_LEFT : MOUSE_NONE);
    return;
  }
  m_bDesktopMovedOut = 0;
  // Releases at the finger's own position, which ends a drag where it was dropped.
  SendMouse(report, length, MOUSE_NONE);
}

// ---------------------------------------------------------------------------------------------
// The corner tap that switches single touch and pen

VOID CPenCore::DetectSwitchReportID(LONG X, LONG Y) {
  // Five taps in the corner within about a second swap the two reports. A lift is noticed one
  // point late, when the point after it arrives, and that point must be in the corner too; a
  // single point outside cancels the count.
  if (!m_PenTouchSwitchFlag.load(std::memory_order_relaxed)) return;
  // This runs before the beep step: the two states describe the two previous points.
  const BOOLEAN release = !(m_TouchState & 1) && (m_LastTouchState & 1);
  if (X < SWITCH_AREA || Y < SWITCH_AREA) {
    m_bDetectSwitchReportIDCount = 0;
    m_bStartDetectSwitchReportIDFlag = 0;
    FW_TRACE(m_G, DBG_HOOK, "DetectSwitchReportID : out area.\n");
    return;
  }
  const LONGLONG tick = TickCountNow();
  const ULONG increment = KeQueryTimeIncrement();
  if (!m_bStartDetectSwitchReportIDFlag) {
    // The first lift opens the time window and counts as 1, so touch-down alone never starts it.
    if (release) {
      m_llSwitchWindow = LONGLONG{increment} + SWITCH_WINDOW_100NS;
      m_llSwitchStartTick = tick;
      m_bStartDetectSwitchReportIDFlag = 1;
      m_bDetectSwitchReportIDCount = 1;
    }
    return;
  }
  const LONGLONG elapsed = (tick - m_llSwitchStartTick) * static_cast<LONGLONG>(increment);
  if (elapsed >= m_llSwitchWindow) {
    m_bDetectSwitchReportIDCount = 0;
    m_bStartDetectSwitchReportIDFlag = 0;
    FW_TRACE(m_G, DBG_HOOK, "DetectSwitchReportID : Timeout.\n");
    return;
  }
  if (!release) return;
  // The count passes 4 at the fifth lift. The exchange below succeeds only if the report id is
  // still the one examined, so a change made by another thread meanwhile is not overwritten.
  if (++m_bDetectSwitchReportIDCount > 4) {
    // Only to a report the descriptor in use carries: NoPen and PenOnly descriptors lack one of
    // the two, and a switch to it would drop every touch after it.
    ULONG current = m_ActiveReportID.load();
    const ULONG target = current == REPORTID_TOUCH ? REPORTID_PEN : (current == REPORTID_PEN ? REPORTID_TOUCH : 0);
    if (target == 0 || !DescriptorCarriesInputReport(target)) {
      FW_TRACE(m_G, DBG_HOOK, "DetectSwitchReportID : the descriptor has no report 0x%x to switch to.\n", target);
    } else if (m_ActiveReportID.compare_exchange_strong(current, target)) {
      FW_TRACE(m_G, DBG_HOOK, target == REPORTID_PEN ? "DetectSwitchReportID : Switch to REPORTID_4_PEN.\n"
                                                     : "DetectSwitchReportID : Switch to REPORTID_TOUCH.\n");
    }
    m_bDetectSwitchReportIDCount = 0;
    m_bStartDetectSwitchReportIDFlag = 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Hybrid frames

BOOLEAN CPenCore::SerialToParallelMode(const HYBRID_CONTACT& contact) {
  // Stores one contact and returns TRUE when each touching contact below the maximum has reported
  // since the last frame. With contacts 0 and 1 down, a point of 0 is held back until 1 arrives;
  // then both are counted in m_iNumOfPt. A contact that reports twice before that keeps only its
  // newer point.
  ULONG max = m_HybridMaxCount.load(std::memory_order_relaxed);
  if (max > PT_STATE_BUF_SIZE) max = PT_STATE_BUF_SIZE;
  if (contact.Index >= PT_STATE_BUF_SIZE) return FALSE;
  PT_STATE& entry = m_PtState[contact.Index];
  entry.State = contact.Tip;
  entry.x = contact.x;
  entry.y = contact.y;
  entry.Misses = 0;
  entry.Updated = 1;
  ULONG count = 0;
  for (ULONG i = 0; i < max; ++i) {
    PT_STATE& other = m_PtState[i];
    if (i != contact.Index && (other.State & 1) && !other.Updated) {
      // A touching contact has not reported since the last frame.
      if (++other.Misses <= max + 2) return FALSE;
      other.Updated = 1;
      other.State = 0x80;  // forced up
    }
    if (other.Updated) ++count;
  }
  if (max == 0) return FALSE;
  m_iNumOfPt = count;
  return TRUE;
}

// Packs the entries marked Updated in index order and clears the marks, which opens the next
// frame. It must follow a TRUE from SerialToParallelMode, whose count it is given.
VOID CPenCore::PackHybridPkt(UCHAR reports[HYBRID_REPORT_BUF_SIZE][64], ULONG count) {
  ULONG max = m_HybridMaxCount.load(std::memory_order_relaxed);
  if (max > PT_STATE_BUF_SIZE) max = PT_STATE_BUF_SIZE;
  const UCHAR reportId = static_cast<UCHAR>(m_ActiveReportID.load(std::memory_order_relaxed));
  BOOLEAN touching = FALSE;
  ULONG packed = 0;
  ULONG next = 0;  // entries below this one have been packed or skipped
  for (ULONG k = 0; k < count; ++k) {
    while (next < max && !m_PtState[next].Updated) ++next;
    if (next >= max) break;
    const ULONG r = k / HYBRID_CONTACTS_PER_REPORT;
    const ULONG slot = k % HYBRID_CONTACTS_PER_REPORT;
    if (r >= HYBRID_REPORT_BUF_SIZE) {
      FW_TRACE(m_G, DBG_THREAD, " PackHybridPkt : Pack Packet number(%d) is more than HybridReportPkt buffer size.\n",
               static_cast<int>(r));
      if (packed) reports[0][1] = static_cast<UCHAR>(packed);
      return;
    }
    PUCHAR report = reports[r];
    if (slot == 0) {
      report[0] = reportId;
      WriteU32(report + 52, static_cast<ULONG>(m_lHybridModeScanTime));
      report[1] = 0;
    }
    PT_STATE& entry = m_PtState[next];
    // Each contact takes 10 bytes from byte 2 on. Five fill bytes 2 to 51; a sixth would run into
    // the scan time at 52.
    PUCHAR c = report + 2 + 10 * slot;
    c[0] = entry.State;
    c[1] = static_cast<UCHAR>(next);
    WriteU16(c + 2, entry.x);
    WriteU16(c + 4, entry.y);
    WriteU16(c + 6, 0);
    WriteU16(c + 8, 0);
    if (entry.State & 1) touching = TRUE;
    entry.Updated = 0;
    entry.Misses = 0;
    entry.PrevState = entry.State;
    ++packed;
  }
  // The count says how many contacts (and so how many reports) the frame really carries.
  if (packed) reports[0][1] = static_cast<UCHAR>(packed);
  // Advances after the value was written: three touching frames carry 0, 50 and 100, the frame of
  // the last lift 150, and the next touch starts at 0 again.
  m_lHybridModeScanTime = touching ? m_lHybridModeScanTime + 50 : 0;
}

// ---------------------------------------------------------------------------------------------
// Pens

BOOLEAN CPenCore::MultiPenSerialToParallelMode(const MULTI_AC_PEN_PT& pen) {
  // The pen counterpart of SerialToParallelMode: state bit 0x10 plays the part of the tip bit, so
  // a unit waits for each pen that is in range and below the maximum.
  const ULONG id = pen.PenID;
  if (id >= MULTIPEN_STATE_BUF_SIZE) {
    FW_TRACE(m_G, DBG_THREAD, " MultiPenSerialToParallelMode : PenID(%d)  >= MULTIPEN_STATE_BUF_SIZE(%d)\n",
             static_cast<int>(id), static_cast<int>(MULTIPEN_STATE_BUF_SIZE));
    return FALSE;
  }
  PEN_STATE& entry = m_PenState[id];
  entry.Record = pen;
  entry.State = pen.State;
  entry.Misses = 0;
  entry.Updated = 1;
  // The first pen to come into range is remembered until it leaves. PackMultiPenPkt puts it in
  // slot 0, so its place does not depend on its id.
  if (m_ucFirstPenID == NO_FIRST_PEN && (pen.State & 0x10)) m_ucFirstPenID = static_cast<UCHAR>(id);
  ULONG max = m_MaxPenCount.load(std::memory_order_relaxed);
  if (max > MULTIPEN_STATE_BUF_SIZE) max = MULTIPEN_STATE_BUF_SIZE;
  ULONG count = 0;
  for (ULONG i = 0; i < max; ++i) {
    PEN_STATE& other = m_PenState[i];
    if (i != id && (other.State & 0x10) && !other.Updated) {
      // With a maximum of 2, four misses hold the unit back and the fifth takes the silent pen
      // out, so a lost pen cannot block the others for good.
      if (++other.Misses <= max + 2) return FALSE;
      other.Updated = 1;
      other.State &= 0xE0;  // out of range; the stored record keeps its last state
    }
    if (other.Updated) ++count;
  }
  if (max == 0) return FALSE;
  m_iNumOfPen = count;
  return TRUE;
}

// Fills at most four slots, the first pen before the others. A pen that finds no slot keeps its
// Updated mark and is picked up by a later unit.
VOID CPenCore::PackMultiPenPkt(PUCHAR report, ULONG count) {
  ULONG packed = 0;
  for (ULONG k = 0; k < count && k < PENS_PER_UNIT; ++k) {
    ULONG index = MULTIPEN_STATE_BUF_SIZE;
    if (k == 0 && m_ucFirstPenID != NO_FIRST_PEN) {
      index = m_ucFirstPenID;
    } else {
      for (ULONG i = 0; i < MULTIPEN_STATE_BUF_SIZE; ++i) {
        if (m_PenState[i].Updated && i != m_ucFirstPenID) {
          index = i;
          break;
        }
      }
    }
    if (index >= MULTIPEN_STATE_BUF_SIZE) break;
    PEN_STATE& entry = m_PenState[index];
    if (k == 0) report[0] = PenReportID();
    StorePenRecord(report + 1 + 12 * k, entry.Record);
    // Freed only after its last record was packed, so the out-of-range record still goes out in
    // slot 0.
    if (index == m_ucFirstPenID && !(entry.State & 0x10)) m_ucFirstPenID = NO_FIRST_PEN;
    entry.Updated = 0;
    entry.Misses = 0;
    entry.PrevState = entry.State;
    ++packed;
  }
  // The last byte holds the number of records. Record k starts at byte 1 + 12k, so the fourth
  // takes bytes 37 to 48.
  if (packed) report[PEN_UNIT_LENGTH - 1] = static_cast<UCHAR>(packed);
}

VOID CPenCore::ReportAcPen(const MULTI_AC_PEN_PT& record) {
  if (!MultiPenSerialToParallelMode(record)) return;
  UCHAR report[PEN_UNIT_LENGTH] = {};
  PackMultiPenPkt(report, m_iNumOfPen);
  // The report id is written only together with the first pen, so 0 here means that nothing was
  // packed.
  if (report[0] != 0) WriteReport(report, PEN_UNIT_LENGTH);
}
