/*
 * Plays the firmware side of the vendor protocol: a host report goes in and the controller's
 * replies come out. OnOutputReport checks the frame, Answer picks a handler by the command byte,
 * and ApplyFault may then delay, damage or drop what the handler returned. The handlers share the
 * EEPROM image, the mode flags and the firmware-update flags, so the result of one command can
 * depend on earlier ones. A restart clears the modes but keeps the EEPROM and the validity of the
 * application, which decides whether the boot loader runs next.
 */
#include "sim/controller/ControllerModel.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sim {

namespace {

constexpr uint8_t HEADER_HOST = 0x03;
constexpr uint8_t HEADER_DRIVER = 0x0A;
constexpr size_t TEXT_LIMIT = 60;  // the host reassembles at most 60 text bytes

uint8_t Hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t Lo(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }

CInputReports One(CInputReport r) { return CInputReports{r}; }

}  // namespace

// The identity is copied here, not moved: the order of arguments is unspecified, and a move could
// empty it before FactoryEeprom reads it.
CControllerModel::CControllerModel(CControllerIdentity identity)
    : CControllerModel(identity, FactoryEeprom(identity)) {}

CControllerModel::CControllerModel(CControllerIdentity identity, const CEepromWords& eeprom)
    : m_Identity(std::move(identity)), m_Eeprom(eeprom) {
  // Gives each index its own reading, so a host that mixes up indexes shows it: index 2 holds
  // 0x0480, 0x0220 and 0x0190. With 256 entries, any index byte from a packet is in range.
  for (size_t i = 0; i < 256; ++i) {
    m_wAd[i] = static_cast<uint16_t>(0x0400 + i * 0x40);
    m_wVc[i] = static_cast<uint16_t>(0x0200 + i * 0x10);
    m_wR1R2[i] = static_cast<uint16_t>(0x0180 + i * 0x08);
  }
  ResetVolatileState();
}

// What a restart forgets. Stored items, written Vc values, the EEPROM and the update flags are
// left alone; m_bBootLoader is set by the restart commands themselves, after this call.
void CControllerModel::ResetVolatileState() {
  m_byDigiMode = m_Identity.m_byDefaultDigiMode;
  m_bRawMode = false;
  m_bCalMode = false;
  m_bDiagCalMode = false;
  m_bTestMode = false;
  m_byTestKind = 0;
  m_bPcapStreaming = false;
}

// Replacing the whole image counts as one write and does not call the saver.
void CControllerModel::SetEeprom(const CEepromWords& words) {
  m_Eeprom = words;
  ++m_ulEepromWrites;
}

// An index past the end is ignored and does not raise the write count.
void CControllerModel::SetEepromWord(size_t index, uint16_t value) {
  if (index < EEPROM_WORDS) StoreWord(index, value);
}

void CControllerModel::StoreWord(size_t index, uint16_t value) {
  m_Eeprom[index] = value;
  ++m_ulEepromWrites;
}

// Stores first because the saver is handed the complete new image and its write count. If the
// saver refuses, both are put back, and the callers send no reply, so the host never sees a lost
// word confirmed. Without a saver the store always succeeds.
bool CControllerModel::StoreWordDurably(size_t index, uint16_t value) {
  const uint16_t old = m_Eeprom[index];
  StoreWord(index, value);
  if (!m_Saver || m_Saver(m_Eeprom, m_ulEepromWrites)) return true;
  m_Eeprom[index] = old;
  --m_ulEepromWrites;
  return false;
}

void CControllerModel::SetFault(const CReplyFault& fault, int command) { m_Faults[command] = fault; }

CInputReports CControllerModel::OnOutputReport(const uint8_t* report, size_t len) {
  // Three bytes are the least a packet needs: header, count and command.
  if (m_bRemoved || report == nullptr || len < 3 || len > VENDOR_REPORT_SIZE) return {};
  if (report[0] != HEADER_HOST && report[0] != HEADER_DRIVER) return {};
  const size_t n = report[1];
  // The count covers the command and its payload but not the first two bytes. For 03 02 78 05 it
  // is 2, so four bytes are used and the handler gets one payload byte. A zero count has no
  // command and would make n - 1 wrap.
  if (n == 0 || n + 2 > len) return {};
  // Only the packet's own bytes count; the rest of the report is ignored.
  std::array<uint8_t, VENDOR_REPORT_SIZE> packet{};
  std::memcpy(packet.data(), report, n + 2);
  const uint8_t c = packet[2];
  CInputReports replies = Answer(c, &packet[3], n - 1);
  // A command the controller leaves unanswered does not use up a fault.
  if (!replies.empty()) ApplyFault(c, replies);
  // The observer hears of the outcome after the fault, so a dropped reply counts as unanswered
  // although the command has taken effect.
  if (m_AnswerObserver) m_AnswerObserver(c, !replies.empty());
  return replies;
}

// A fault set for the command itself goes before the one for ANY_COMMAND, and still hides it once
// its count has reached 0. A negative count never runs out. One command uses one count, however
// many reports its reply has.
void CControllerModel::ApplyFault(uint8_t command, CInputReports& replies) {
  auto it = m_Faults.find(command);
  if (it == m_Faults.end()) it = m_Faults.find(ANY_COMMAND);
  if (it == m_Faults.end()) return;
  CReplyFault& f = it->second;
  if (f.m_nTimes == 0) return;
  if (f.m_nTimes > 0) --f.m_nTimes;
  if (f.m_bDrop) {
    replies.clear();
    return;
  }
  for (CInputReport& r : replies) {
    // Added to the delay already there: with a fault of 100 ms and the default restart time, 'g'
    // comes after 100 ms and 'y' after 300 ms.
    r.m_ulDelayMs += f.m_ulDelayMs;
    switch (f.m_Damage) {
      case EDamage::None: break;
      // Flips one bit of the reply character, so 'C' (0x43) arrives as 'c' (0x63).
      case EDamage::ReplyChar: r[2] ^= 0x20; break;
      case EDamage::Payload: r[3] ^= 0xFF; break;
      case EDamage::Length: r[1] = 0x3F; break;
    }
  }
}

void CControllerModel::SetTextForm(ETextForm form, int command) { m_TextForms[command] = form; }

void CControllerModel::SetText(uint8_t command, const std::string& text) {
  switch (command) {
    case 'D': m_Identity.m_strVersion = text; break;
    case 'E': m_Identity.m_strModelName = text; break;
    case 'F': m_Identity.m_strTypeName = text; break;
    default: break;
  }
}

// Splits a text over several reports unless a single packet is asked for. "TK2100" goes out as
// length 6 with "TK", then "210", then "0" and two zeros; at() supplies the zeros past the end.
CInputReports CControllerModel::TextReply(uint8_t c, const std::string& text) const {
  const size_t t = std::min(text.size(), TEXT_LIMIT);
  auto at = [&](size_t i) -> uint8_t { return i < t ? static_cast<uint8_t>(text[i]) : 0; };
  CInputReports out;
  auto form = m_TextForms.find(c);
  if (form == m_TextForms.end()) form = m_TextForms.find(ANY_COMMAND);
  constexpr size_t kOnePacket = VENDOR_REPORT_SIZE - 3;  // [03 n c] and the text
  // A text too long for one packet falls back to the split form even when SinglePacket is set. In
  // the single form the length shows only in the packet's count byte.
  if (form != m_TextForms.end() && form->second == ETextForm::SinglePacket && t <= kOnePacket) {
    out.push_back(CInputReport::Reply(c, reinterpret_cast<const uint8_t*>(text.data()), t));
    return out;
  }
  // The first report carries the length of the whole text, not of its own part, so the host can
  // tell how many continuations follow.
  out.push_back(CInputReport::Reply(c, {static_cast<uint8_t>(t), at(0), at(1)}));
  // Longer texts go on in continuation reports: byte 2 = 0, three text bytes each.
  if (t >= 3) {
    for (size_t i = 2; i < t; i += 3) {
      CInputReport r;
      r[0] = VENDOR_REPORT_ID;
      r[1] = 4;
      r[2] = 0;
      r[3] = at(i);
      r[4] = at(i + 1);
      r[5] = at(i + 2);
      out.push_back(r);
    }
  }
  return out;
}

// An empty result means silence, which is also how bad requests are refused. Each case checks pn
// before it reads an argument, since pn counts only the bytes after the command.
CInputReports CControllerModel::Answer(uint8_t c, const uint8_t* p, size_t pn) {
  switch (c) {
    case 'A':  // loopback: the packet comes back as sent
      return One(CInputReport::Reply('A', p, pn));
    case 'D': return TextReply('D', m_Identity.m_strVersion);
    case 'E': return TextReply('E', m_Identity.m_strModelName);
    case 'F': return TextReply('F', m_Identity.m_strTypeName);
    case 'C': {  // calibration-block word; any word on firmware that says so
      if (pn < 1 || (p[0] >= CAL_BLOCK_WORDS && !m_Identity.m_bReadsAnyWordWithC)) return {};
      uint16_t v = m_Eeprom[p[0]];
      return One(CInputReport::Reply('C', {p[0], Lo(v), Hi(v)}));
    }
    case 'B': {
      // Writing with 'B' stays within the calibration block even on firmware whose 'C' reads any
      // word; 'z' has no such limit. Values come low byte first: 34 12 stores 0x1234.
      if (pn < 3 || p[0] >= CAL_BLOCK_WORDS) return {};
      if (!StoreWordDurably(p[0], static_cast<uint16_t>(p[1] | p[2] << 8))) return {};
      return One(CInputReport::Reply('X', {p[0]}));
    }
    case 'x': {  // any word by its 8-bit index
      if (pn < 1) return {};
      uint16_t v = m_Eeprom[p[0]];
      return One(CInputReport::Reply('{', {p[0], Lo(v), Hi(v)}));
    }
    case 'z': {
      if (pn < 3) return {};
      uint16_t v = static_cast<uint16_t>(p[1] | p[2] << 8);
      if (!StoreWordDurably(p[0], v)) return {};
      // Same reply as a read with 'x', so the host gets the stored value back as confirmation.
      return One(CInputReport::Reply('{', {p[0], Lo(v), Hi(v)}));
    }
    case 'g': {  // restart: acknowledged at once, 'y' when the firmware runs again
      ++m_ulRestarts;
      ResetVolatileState();
      // Taken from m_bAppValid at each restart: an application invalidated with ':' FE keeps
      // running until then.
      m_bBootLoader = !m_bAppValid;
      CInputReports out{CInputReport::Reply('g', {}), CInputReport::Reply('y', {})};
      out[1].m_ulDelayMs = m_Identity.m_ulRestartMs;
      return out;
    }
    case 0x7F:
      if (pn < 1) return {};
      m_byDigiMode = p[0];
      return One(CInputReport::Reply(0x7F, {p[0]}));
    case '~':
      return One(CInputReport::Reply('~', {m_byDigiMode}));
    case '[':  // calibration mode: [00 on/off param] switches it; every request is echoed
      // Shorter requests, and those whose first byte is not 0, are echoed without changing the
      // mode.
      if (pn >= 3 && p[0] == 0) m_bCalMode = p[1] != 0;
      return One(CInputReport::Reply('[', p, pn));
    case '4':
    case '5':
      return m_Identity.m_bAnswersItems ? Item(c, p, pn) : CInputReports{};
    case '6': return Diag(p, pn);
    case '9': return IapQuery(p, pn);
    case ':': return IapAction(p, pn);
    case 'l':  // LED compensation done
      return One(CInputReport::Reply('l', {1}));
    case '?': return FunctionQuery(p, pn);
    default:
      return {};
  }
}

// The report-mode items, answered as the drivers answer them: a set is stored and echoed with
// '3'; a get gives '3', the item and its value as last set (zeros before that, at least two
// bytes); item 0 gives the report format (0 raw, 1 calibrated). Items 0, 1 and 2 switch raw
// reporting on, off, and apply the EEPROM (nothing to do here). The event items 16 and 17 need a
// driver's event table and get no reply.
CInputReports CControllerModel::Item(uint8_t c, const uint8_t* p, size_t pn) {
  if (pn < 1) return {};
  const uint8_t item = p[0];
  if (item == 16 || item == 17) return {};
  if (c == '4') {
    if (item == 0) m_bRawMode = true;
    if (item == 1) m_bRawMode = false;
    // A set replaces the whole earlier value. Items 0 to 2 are not stored, so a get of item 1 or 2
    // gives zeros.
    if (item > 2) m_Items[item].assign(p + 1, p + pn);
    return One(CInputReport::Reply('3', p, pn));
  }
  if (item == 0) return One(CInputReport::Reply('3', {0, static_cast<uint8_t>(m_bRawMode ? 0 : 1)}));
  uint8_t value[VENDOR_REPORT_SIZE] = {item};
  // Starts at the item byte and two value bytes. Item 5 last set to the single byte 7 is therefore
  // answered as 05 07 00.
  size_t count = 3;
  auto it = m_Items.find(item);
  if (it != m_Items.end() && !it->second.empty()) {
    const size_t n = std::min(it->second.size(), sizeof value - 1);
    std::memcpy(value + 1, it->second.data(), n);
    count = std::max(count, n + 1);
  }
  return One(CInputReport::Reply('3', value, count));
}

CInputReports CControllerModel::FunctionQuery(const uint8_t* p, size_t pn) const {
  if (m_Identity.m_Family != EControllerFamily::Pcap || pn < 2 || p[0] != 'k') return {};
  switch (p[1]) {
    // This reply puts the support byte straight after 'k'; the other two repeat the query number
    // first.
    case 0: return One(CInputReport::Reply('?', {'k', m_Identity.m_byFunctionSupport}));
    case 1: return One(CInputReport::Reply('?', {'k', 1, m_Identity.m_byVirtualKeys}));
    case 2: {
      const CPenInfo& pi = m_Identity.m_PenInfo;
      return One(CInputReport::Reply(
          '?', {'k', 2, pi.m_byNumsOfPenScan, pi.m_byNumsOfPenSupport, pi.m_byNoiseScanCnt,
                pi.m_byDetectScanCnt, pi.m_byRawScanCnt, pi.m_byNumsOfFreq, Lo(pi.m_wLogicalResolutionX),
                Hi(pi.m_wLogicalResolutionX), Lo(pi.m_wLogicalResolutionY), Hi(pi.m_wLogicalResolutionY),
                Lo(pi.m_wMppLogicalResolutionX), Hi(pi.m_wMppLogicalResolutionX),
                Lo(pi.m_wMppLogicalResolutionY), Hi(pi.m_wMppLogicalResolutionY)}));
    }
    default: return {};
  }
}

CInputReports CControllerModel::Diag(const uint8_t* p, size_t pn) {
  if (pn < 1) return {};
  const uint8_t sub = p[0];
  if (sub == 0x0E) {  // diagnostic calibration mode, both families
    // A request without an argument is echoed and leaves the mode as it is.
    if (pn >= 2) m_bDiagCalMode = p[1] != 0;
    return One(CInputReport::Reply('6', p, pn));
  }
  const CControllerIdentity& id = m_Identity;
  if (id.m_Family == EControllerFamily::Pcap) {
    switch (sub) {
      case 0x0F: return One(CInputReport::Reply('6', {sub, id.m_byChannelsX, id.m_byChannelsY}));
      case 0x10:
      case 0x11:
      case 0x13:
        // Every start code sets the same flag, and 0x12 clears it whichever code started the
        // stream.
        m_bPcapStreaming = true;
        return One(CInputReport::Reply('6', {sub, id.m_byChannelsX, id.m_byChannelsY}));
      case 0x3B:
        m_bPcapStreaming = true;
        return One(CInputReport::Reply('6', {sub, id.m_byChannelsX, 0}));
      case 0x3C:
        m_bPcapStreaming = true;
        return One(CInputReport::Reply('6', {sub, id.m_byChannelsY, 0}));
      case 0x12:
        m_bPcapStreaming = false;
        return One(CInputReport::Reply('6', {sub, 0, 0}));
      case 0x14: {
        // Zero stands for the USB product id: the stock PCAP controller sends 0x7900 as 00 79, low
        // byte first, unlike the resistive replies below.
        uint16_t pid = id.m_wInfoProductId ? id.m_wInfoProductId : id.m_wProductId;
        return One(CInputReport::Reply('6', {sub, id.m_byPressure, id.m_byMaxContacts, Lo(id.m_wPhysMaxX),
                                             Hi(id.m_wPhysMaxX), Lo(id.m_wPhysMaxY), Hi(id.m_wPhysMaxY), Lo(pid),
                                             Hi(pid)}));
      }
      case 0x15: case 0x16: case 0x17: case 0x1E: case 0x2F: case 0x32: case 0x35:
      case 0x38: case 0x39: case 0x3A: case 0x3D: case 0x3E:
        return One(CInputReport::Reply('6', p, pn));  // accepted: echoed
      default:
        return {};
    }
  }
  // Resistive diagnostics; 16-bit values high byte first.
  switch (sub) {
    case 0x1F: {  // enter test mode, only with the guard value
      // The length test comes first so that missing bytes are never compared. With the default
      // base, the accepted request is 1F A6 18.
      if (pn < 3 || static_cast<uint16_t>(p[1] << 8 | p[2]) != id.TestModeGuard()) return {};
      m_bTestMode = true;
      return One(CInputReport::Reply('6', {0x1F}));
    }
    case 0x20:
      m_bTestMode = false;
      return One(CInputReport::Reply('6', {0x20}));
    case 0x21:
      if (pn < 2) return {};
      m_byTestKind = p[1];
      // From here on a reply carries the request's code plus one, 0x21 being answered with 0x22;
      // entering and leaving test mode echo their own code.
      return One(CInputReport::Reply('6', {0x22, p[1]}));
    case 0x23:
      if (pn < 4) return {};
      return One(CInputReport::Reply('6', {0x24, p[1], p[2], p[3]}));
    case 0x25:
      if (pn < 2) return {};
      return One(CInputReport::Reply('6', {0x26, p[1], Hi(m_wAd[p[1]]), Lo(m_wAd[p[1]])}));
    case 0x27:  // point index / Vc read share the packet and the reply
      if (pn < 2) return {};
      return One(CInputReport::Reply('6', {0x28, p[1], Hi(m_wVc[p[1]]), Lo(m_wVc[p[1]])}));
    case 0x29:  // pen up (no argument) or Vc write (index, value)
      // Only the length tells the two uses apart. Two or three bytes fit neither and get no reply.
      // A written value is what 0x27 reads back later, even after a restart.
      if (pn == 1) return One(CInputReport::Reply('6', {0x2A}));
      if (pn < 4) return {};
      m_wVc[p[1]] = static_cast<uint16_t>(p[2] << 8 | p[3]);
      return One(CInputReport::Reply('6', {0x2A, p[1], p[2], p[3]}));
    case 0x2B:
      if (pn < 2) return {};
      return One(CInputReport::Reply('6', {0x2C, p[1], Hi(m_wR1R2[p[1]]), Lo(m_wR1R2[p[1]])}));
    default:
      return {};
  }
}

CInputReports CControllerModel::IapQuery(const uint8_t* p, size_t pn) {
  if (!m_Identity.m_bIapSupported || pn < 1) return {};
  switch (p[0]) {
    // The replies have codes of their own: requests 0 to 3 are answered with 1, 2, 4 and 5.
    case 0x00: return One(CInputReport::Reply('9', {1, 1}));
    case 0x01: return One(CInputReport::Reply('9', {2, static_cast<uint8_t>(m_bBootLoader ? 1 : 0)}));
    case 0x02: {  // 00 00 while the application runs; the boot loader's version in the boot loader
      uint8_t a = m_bBootLoader ? m_Identity.m_BootVersion[0] : 0;
      uint8_t b = m_bBootLoader ? m_Identity.m_BootVersion[1] : 0;
      return One(CInputReport::Reply('9', {4, a, b}));
    }
    case 0x03: return One(CInputReport::Reply('9', {5, Hi(m_Identity.m_wIapDeviceId), Lo(m_Identity.m_wIapDeviceId)}));
    default: return {};
  }
}

// An update runs through these actions in order: FE invalidates the application, a restart enters
// the boot loader, 04 erases, 01 sends data, 05 completes, and another restart runs the new
// application.
CInputReports CControllerModel::IapAction(const uint8_t* p, size_t pn) {
  if (!m_Identity.m_bIapSupported || pn < 1) return {};
  switch (p[0]) {
    case 0x04:  // flash erase
      m_bFlashErased = true;
      // Data sent before this erase no longer counts towards completion.
      m_nIapBytes = 0;
      return One(CInputReport::Reply(':', {4, 1}));
    case 0xFE: {  // invalidate the application, only with the confirmation bytes
      const auto& k = m_Identity.m_IapConfirm;
      bool ok = pn >= 4 && p[1] == k[0] && p[2] == k[1] && p[3] == k[2];
      if (ok) m_bAppValid = false;
      // Wrong or missing confirmation bytes are answered with 0 rather than silence.
      return One(CInputReport::Reply(':', {0xFE, static_cast<uint8_t>(ok ? 1 : 0)}));
    }
    case 0xFF:  // MCU reset: no reply; the boot loader runs while the application is invalid
      ++m_ulRestarts;
      ResetVolatileState();
      m_bBootLoader = !m_bAppValid;
      // Once the application runs again, a later completion needs a new erase.
      if (!m_bBootLoader) m_bFlashErased = false;
      return {};
    case 0x01: {  // data [a1 a2 s data...]
      if (pn < 4) return {};
      // Only the amount is kept, not the data. The sub-code and three header bytes are taken off,
      // so a payload of 36 bytes adds 32.
      m_nIapBytes += pn - 4;
      return One(CInputReport::Reply(':', {1, p[1], p[2], p[3]}));
    }
    case 0x05: {  // complete: the new application is valid when something was written after an erase
      if (pn < 5) return {};
      bool ok = m_bFlashErased && m_nIapBytes > 0;
      if (ok) m_bAppValid = true;
      return One(CInputReport::Reply(':', {5, static_cast<uint8_t>(ok ? 1 : 0)}));
    }
    default:
      return {};
  }
}

// Byte 1 holds flags where a reply has its count: bit 7 is set, bits 1 and 2 hold the shift, bit 0
// the touch. Shift 2 while touching gives 0x85. Coordinates go low byte first.
CInputReport CControllerModel::MakeRawTouchReport(uint16_t x, uint16_t y, bool touching, uint8_t shift) {
  CInputReport r;
  r[0] = VENDOR_REPORT_ID;
  r[1] = static_cast<uint8_t>(0x80 | (shift & 3) << 1 | (touching ? 1 : 0));
  r[2] = Lo(x);
  r[3] = Hi(x);
  r[4] = Lo(y);
  r[5] = Hi(y);
  return r;
}

// A removed controller produces no touch; faults set for commands do not affect touches.
std::optional<CInputReport> CControllerModel::Touch(uint16_t x, uint16_t y, bool touching, uint8_t shift) const {
  if (m_bRemoved) return std::nullopt;
  return MakeRawTouchReport(x, y, touching, shift);
}

// The leading 1 sets a point apart from the echo of a request that switches the mode, which starts
// with 0.
CInputReport CControllerModel::MakeCalPointReport(uint8_t a, uint8_t b) {
  return CInputReport::Reply('[', {1, a, b});
}

}  // namespace sim
