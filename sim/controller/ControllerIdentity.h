// Who an emulated controller is: USB identity, the texts it answers with, its family and the
// firmware constants that decide how it replies.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sim {

// The controller families whose replies differ.
enum class EControllerFamily : uint8_t {
  Resistive,  // single touch; answers the resistive diagnostics (16-bit values high byte first)
  Pcap,       // projected-capacitive multi-touch; answers the PCAP diagnostics and '?' 'k'
};

// The operating-parameter block the controller keeps from EEPROM word 192 on.
enum class EParamBlock : uint8_t {
  None,     // words 192-255 are blank (0)
  Words64,  // 64 words, word 63 = 0x55 + sum of words 0-62
  Zfen,     // 54 bytes, byte 2 = 54, word 0 = 0x55 + byte sum 2..53; word 0 and 11-25 high byte first
  Wol,      // 26 words, byte 2 = 52, word 0 = 0x55 + sum of words 1..25
  Gom,      // m_wGomBlockBytes bytes, word 1 = that length, word 0 = 0x55 + byte sum 2..length-1
};

// Pen information of the PCAP function query '?' 'k' 02 (14 bytes, 16-bit fields low byte first).
struct CPenInfo {
  uint8_t m_byNumsOfPenScan = 1;
  uint8_t m_byNumsOfPenSupport = 1;
  uint8_t m_byNoiseScanCnt = 2;
  uint8_t m_byDetectScanCnt = 2;
  uint8_t m_byRawScanCnt = 4;
  uint8_t m_byNumsOfFreq = 2;
  uint16_t m_wLogicalResolutionX = 0x4000;
  uint16_t m_wLogicalResolutionY = 0x4000;
  uint16_t m_wMppLogicalResolutionX = 0;
  uint16_t m_wMppLogicalResolutionY = 0;
};

class CControllerIdentity {
 public:
  // The two stock controllers of the emulated machine.
  static CControllerIdentity Resistive();
  static CControllerIdentity Pcap();
  // A Tobrely-family controller: single touch, the 64-word parameter block from word 192, and
  // 'C' reads any word by its 8-bit index.
  static CControllerIdentity Tobrely();

  // USB identity and HID strings.
  uint16_t m_wVendorId = 0x3F7A;
  uint16_t m_wProductId = 0x0001;
  std::string m_strProduct;
  std::string m_strManufacturer;

  // Texts of 'E' (model/chip name), 'F' (type name) and 'D' (firmware version); at most 60 bytes
  // are sent.
  std::string m_strModelName;
  std::string m_strTypeName;
  std::string m_strVersion;

  EControllerFamily m_Family = EControllerFamily::Resistive;
  EParamBlock m_ParamBlock = EParamBlock::None;
  // Whether 'C' reads every word by its 8-bit index; else only words 0-63 (words from 64 on are
  // read with 'x').
  bool m_bReadsAnyWordWithC = false;
  // Whether the controller answers the report-mode items ('4' set, '5' get) itself: a controller
  // whose firmware is a HID device of its own has no touch driver in between to answer them.
  bool m_bAnswersItems = false;
  uint16_t m_wGomBlockBytes = 40;

  // Firmware update: whether '9' / ':' are answered at all, the device id, the application's and
  // the boot loader's version bytes ('9' 02 reports 00 00 while the application runs, the boot
  // loader's version while the boot loader runs).
  bool m_bIapSupported = true;
  uint16_t m_wIapDeviceId = 0x0100;
  std::array<uint8_t, 2> m_BootVersion{0x01, 0x02};
  // The three bytes ':' FE must carry before the controller invalidates its application.
  std::array<uint8_t, 3> m_IapConfirm{0x5A, 0xA5, 0x3C};

  // Resistive test mode: '6' 1F must carry g = m_wTestModeGuardBase + '6' + 0x1F (high byte
  // first); any other value is ignored.
  uint16_t m_wTestModeGuardBase = 0xA5C3;

  // PCAP information ('6' 14): pressure levels, maximum contact count, physical maxima, and the
  // product id the controller reports of itself (0 = the USB product id).
  uint8_t m_byPressure = 0;
  uint8_t m_byMaxContacts = 10;
  uint16_t m_wPhysMaxX = 4095;
  uint16_t m_wPhysMaxY = 4095;
  uint16_t m_wInfoProductId = 0;
  // PCAP channel counts ('6' 0F) and the function query '?' 'k'.
  uint8_t m_byChannelsX = 40;
  uint8_t m_byChannelsY = 24;
  uint8_t m_byFunctionSupport = 0;  // bit 0 virtual keys, 0x22 active pen
  uint8_t m_byVirtualKeys = 0;
  CPenInfo m_PenInfo;

  // Digitizer mode after power-up and restart (0x7F / '~').
  uint8_t m_byDefaultDigiMode = 0;
  // How long a restart ('g') takes before the controller announces 'y'.
  uint32_t m_ulRestartMs = 200;

  // The test-mode guard the controller expects.
  uint16_t TestModeGuard() const;
};

}  // namespace sim
