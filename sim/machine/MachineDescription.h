// The machine description: a small INI-style text that says what the emulated machine holds
// (touch controllers, foreign HID devices, displays). The machine boots from the file named by
// TOUCHSIM_MACHINE, or from the built-in text below when that is not set. docs/machine-description.md
// describes the format for users.
//
// Parsing is pure: no platform, no globals. A malformed text yields one error message of the form
// "<file>:<line>: <section>: <key>: <problem>: <value>"; nothing here throws or exits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/person/PanelModel.h"

namespace sim {

// How a controller is attached to the machine.
enum class EControllerBus : uint8_t { Usb, Serial };

// Which controller model is emulated.
enum class EControllerKind : uint8_t { Resistive, Pcap, Pen, Tobrely };

// What drives a USB controller: the touch driver `ravlin`, or the system's own HID driver (the
// controller's firmware is a HID device of its own).
enum class EControllerDriver : uint8_t { Ravlin, Hid };

// A foreign HID device's report descriptor: one of the built-in ones, or given as bytes.
enum class EHidBuiltIn : uint8_t { None, Mouse, Keyboard };

// [controller NAME]
struct CControllerDescription {
  std::string m_name;                 // as written in the section header
  int m_line = 0;                     // line of the section header, for later messages
  EControllerBus m_bus = EControllerBus::Usb;
  std::string m_port;                 // serial only: "COM1".."COM256", upper case
  uint32_t m_baud = 9600;             // serial only: the controller's baud rate
  bool m_hardwareFlow = false;        // serial only: RTS/CTS flow control
  bool m_lanvex = true;               // serial only: handed to the Lanvex bus at boot (when installed)
  EControllerKind m_kind = EControllerKind::Resistive;
  EControllerDriver m_driver = EControllerDriver::Ravlin;  // usb only
  uint16_t m_vid = 0;
  uint16_t m_pid = 0;
  std::string m_product;              // HID product string; empty: none
  std::string m_manufacturer;         // HID manufacturer string; empty: none
  std::string m_model;                // identification texts the controller answers with
  std::string m_type;
  std::string m_version;
  std::string m_serial;               // empty: none
  int32_t m_maxContacts = 0;          // contacts the controller reports at most; 0: its family's
  double m_widthMm = 0;               // panel size; 0 when not given (both or neither)
  double m_heightMm = 0;
  std::string m_eeprom;               // EEPROM state file name; the section name by default
  std::string m_display;              // the display the panel is mounted on (its section name); empty: the primary
  CPanelDistortion m_panel;           // how far the panel is from a perfect one

  bool operator==(const CControllerDescription&) const = default;
};

// [hid NAME]
struct CHidDeviceDescription {
  std::string m_name;
  int m_line = 0;
  uint16_t m_vid = 0;
  uint16_t m_pid = 0;
  std::string m_product;
  std::string m_manufacturer;
  EHidBuiltIn m_device = EHidBuiltIn::None;  // None when the descriptor was given as bytes
  std::vector<uint8_t> m_descriptor;         // always filled (the built-in bytes for mouse/keyboard)

  bool operator==(const CHidDeviceDescription&) const = default;
};

// [display NAME]
struct CDisplayDescription {
  std::string m_name;
  int m_line = 0;
  int32_t m_x = 0;                    // desktop position and size, in pixels
  int32_t m_y = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
  bool m_primary = false;
  std::string m_device;               // "\\.\DISPLAY<n>" (n = 1-based order) unless given
  uint32_t m_orientation = 0;         // 0..3: 0, 90, 180, 270 degrees

  bool operator==(const CDisplayDescription&) const = default;
};

// The whole machine, sections in the order they were written.
struct CMachineDescription {
  std::string m_fileName;             // what errors about this machine should name
  std::string m_name = "touchsim";
  double m_clockSpeed = 1.0;          // how much faster than real time the machine's clock runs
  std::vector<std::string> m_comPorts;  // COM ports without a controller ("COM1", ...)
  // COM ports wired to a host tty or pty: port name ("COM5") and the host device's path.
  std::vector<std::pair<std::string, std::string>> m_comTtys;
  int m_comTtyLine = 0;  // line of com_tty, for later messages
  bool m_lanvex = false;              // the Lanvex serial bus is installed
  bool m_displayLibrary = false;      // the graphics chip's VTDisply.dll is in the system directory
  std::vector<CControllerDescription> m_controllers;
  std::vector<CHidDeviceDescription> m_hidDevices;
  std::vector<CDisplayDescription> m_displays;

  bool operator==(const CMachineDescription&) const = default;

  // Look-ups by section name (case-insensitive); nullptr when there is none.
  const CControllerDescription* FindController(std::string_view name) const;
  const CHidDeviceDescription* FindHidDevice(std::string_view name) const;
  const CDisplayDescription* FindDisplay(std::string_view name) const;
  const CDisplayDescription* PrimaryDisplay() const;
};

// Limits of a description.
inline constexpr size_t kMachineDescriptionMaxBytes = 1024 * 1024;
inline constexpr size_t kMachineDescriptionMaxLine = 4096;
// Controllers on one bus (usb or serial) and foreign HID devices: at most 127 each, as a USB
// bus addresses.
inline constexpr size_t kMaxControllersPerBus = 127;

// The file name errors use for the built-in text.
inline constexpr const char* kBuiltInMachineFileName = "<built-in>";

// Parses `text`; `fileName` is only used in messages and kept in `out->m_fileName`. On success
// fills `*out` and returns true. On failure returns false, sets `*error` (when given) and leaves
// `*out` as it was.
bool ParseMachineDescription(const std::string& text, const std::string& fileName,
                             CMachineDescription* out, std::string* error);

// Reads and parses the file at `path` (a regular file of at most kMachineDescriptionMaxBytes;
// a FIFO, a device or a folder is refused without waiting on it); messages name `path`.
bool LoadMachineDescription(const std::string& path, CMachineDescription* out, std::string* error);

// The description used when TOUCHSIM_MACHINE is not set.
const char* BuiltInMachineDescription();

// The description this process should boot: the file named by TOUCHSIM_MACHINE when it is set and
// not empty, else the built-in one.
bool LoadProcessMachineDescription(CMachineDescription* out, std::string* error);

// Writes `description` back as text that parses to the same description (line numbers aside).
std::string FormatMachineDescription(const CMachineDescription& description);

// The report descriptors behind `device = mouse` and `device = keyboard` (empty for None).
const std::vector<uint8_t>& BuiltInHidReportDescriptor(EHidBuiltIn device);

// Names as written in a description ("usb", "pcap", "mouse", ...).
const char* ControllerBusName(EControllerBus bus);
const char* ControllerKindName(EControllerKind kind);
const char* ControllerDriverName(EControllerDriver driver);
const char* HidBuiltInName(EHidBuiltIn device);

}  // namespace sim
