// The emulated touch controller, seen from the controller's side: it takes the vendor output
// reports the host writes and gives back the input reports it answers with. Pure and
// synchronous: no threads, no clock, no platform I/O; the carrier (USB or HID stand-in) sends
// the replies, applying each report's delay with the platform clock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "sim/controller/ControllerIdentity.h"
#include "sim/controller/Eeprom.h"
#include "sim/controller/InputReport.h"

namespace sim {

// How a reply is damaged (deterministically) by the damage knob.
enum class EDamage : uint8_t {
  None,
  ReplyChar,  // byte 2 XOR 0x20 (the reply character, 0 in text continuations)
  Payload,    // byte 3 XOR 0xFF (the sub-command, word index or first text byte)
  Length,     // byte 1 = 0x3F (a length the packet does not have)
};

// One failure knob setting. Applied to the replies of one request (all of its reports).
struct CReplyFault {
  bool m_bDrop = false;         // no reply at all
  uint32_t m_ulDelayMs = 0;     // added to every report's delay
  EDamage m_Damage = EDamage::None;
  int m_nTimes = -1;            // number of requests it applies to; -1 = every one
};

// How the controller sends its text replies ('D', 'E', 'F').
enum class ETextForm : uint8_t {
  MultiReport,   // [c t a b], then [0 d e f] reports until t bytes are out (any length)
  SinglePacket,  // [c text...] in one packet (n = 1 + length), the form PCAP firmware uses
};

class CControllerModel {
 public:
  static constexpr int ANY_COMMAND = -1;

  explicit CControllerModel(CControllerIdentity identity);
  CControllerModel(CControllerIdentity identity, const CEepromWords& eeprom);

  const CControllerIdentity& Identity() const { return m_Identity; }

  // One output report: byte 0 the header (0x03 from user mode, 0x0A as a driver forwards it),
  // byte 1 n, byte 2 the command, n - 1 payload bytes; `len` is the bytes written (at most 64).
  // A packet that does not fit `len`, an unknown command or a command short of its payload gets
  // no reply.
  CInputReports OnOutputReport(const uint8_t* report, size_t len);

  // EEPROM contents and a counter of stored writes (the machine saves when it changes).
  const CEepromWords& Eeprom() const { return m_Eeprom; }
  void SetEeprom(const CEepromWords& words);
  void SetEepromWord(size_t index, uint16_t value);
  uint32_t EepromWriteCount() const { return m_ulEepromWrites; }
  // Where a command's EEPROM write is kept: called with the new contents and the write count
  // after each word a command stores. When it fails the word keeps its old value and the command
  // gets no reply (the write did not take, as on a failing EEPROM). None by default.
  using CEepromSaver = std::function<bool(const CEepromWords& words, uint32_t writeCount)>;
  void SetEepromSaver(CEepromSaver saver) { m_Saver = std::move(saver); }

  // A raw touch report for the vendor collection: byte 1 = 0x80 | shift << 1 | touching,
  // x and y little-endian in bytes 2-5.
  static CInputReport MakeRawTouchReport(uint16_t x, uint16_t y, bool touching, uint8_t shift = 0);
  // The raw report of one touch sample, or nothing while the controller is removed.
  std::optional<CInputReport> Touch(uint16_t x, uint16_t y, bool touching, uint8_t shift = 0) const;
  // A calibration-mode point report ['[' 01 a b].
  static CInputReport MakeCalPointReport(uint8_t a, uint8_t b);

  // Controller state the commands change.
  uint8_t DigiMode() const { return m_byDigiMode; }
  // Raw reporting (item 0 set, item 1 cleared), for a controller that answers the items itself.
  bool RawMode() const { return m_bRawMode; }
  bool CalibrationMode() const { return m_bCalMode; }
  bool DiagCalMode() const { return m_bDiagCalMode; }
  bool TestMode() const { return m_bTestMode; }
  bool InBootLoader() const { return m_bBootLoader; }
  bool ApplicationValid() const { return m_bAppValid; }
  size_t IapBytesWritten() const { return m_nIapBytes; }
  uint32_t RestartCount() const { return m_ulRestarts; }

  // Failure knobs. A fault for one command character wins over the ANY_COMMAND fault.
  void SetRemoved(bool removed) { m_bRemoved = removed; }
  bool Removed() const { return m_bRemoved; }
  void SetFault(const CReplyFault& fault, int command = ANY_COMMAND);
  // The text form of one reply character ('D', 'E', 'F'), or of all three (ANY_COMMAND).
  // Texts longer than one packet holds always go as multi-report replies.
  void SetTextForm(ETextForm form, int command = ANY_COMMAND);
  // Replaces the text of one reply character ('D' version, 'E' model name, 'F' type name), as a
  // controller with other firmware would answer.
  void SetText(uint8_t command, const std::string& text);
  void ClearFaults() { m_Faults.clear(); }
  // Told of each command packet the controller takes (its command character), and whether it
  // answers it (a test lets the machine's clock run fast while the controller keeps silent).
  // Called with the model locked.
  using CAnswerObserver = std::function<void(uint8_t command, bool answered)>;
  void SetAnswerObserver(CAnswerObserver observer) { m_AnswerObserver = std::move(observer); }

 private:
  CInputReports Answer(uint8_t c, const uint8_t* p, size_t pn);
  CInputReports TextReply(uint8_t c, const std::string& text) const;
  CInputReports Diag(const uint8_t* p, size_t pn);
  CInputReports IapQuery(const uint8_t* p, size_t pn);
  CInputReports IapAction(const uint8_t* p, size_t pn);
  CInputReports FunctionQuery(const uint8_t* p, size_t pn) const;
  CInputReports Item(uint8_t c, const uint8_t* p, size_t pn);
  void StoreWord(size_t index, uint16_t value);
  // A command's write: stored, then saved; false (the word unchanged) when the save failed.
  bool StoreWordDurably(size_t index, uint16_t value);
  void ResetVolatileState();
  void ApplyFault(uint8_t command, CInputReports& replies);

  std::map<int, ETextForm> m_TextForms;
  CControllerIdentity m_Identity;
  CEepromWords m_Eeprom{};
  uint32_t m_ulEepromWrites = 0;
  CEepromSaver m_Saver;
  CAnswerObserver m_AnswerObserver;

  uint8_t m_byDigiMode = 0;
  bool m_bRawMode = false;
  std::map<uint8_t, std::vector<uint8_t>> m_Items;  // item values as last set, by item
  bool m_bCalMode = false;
  bool m_bDiagCalMode = false;
  bool m_bTestMode = false;
  uint8_t m_byTestKind = 0;
  std::array<uint16_t, 256> m_wAd{};
  std::array<uint16_t, 256> m_wVc{};
  std::array<uint16_t, 256> m_wR1R2{};
  bool m_bPcapStreaming = false;

  bool m_bBootLoader = false;
  bool m_bAppValid = true;
  bool m_bFlashErased = false;
  size_t m_nIapBytes = 0;
  uint32_t m_ulRestarts = 0;

  bool m_bRemoved = false;
  std::map<int, CReplyFault> m_Faults;
};

}  // namespace sim
