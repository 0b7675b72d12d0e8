// Parser, writer and built-in text of the machine description.
#include "sim/machine/MachineDescription.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include "platform/base/AtomicFile.h"
#include "platform/base/Clock.h"

namespace sim {

namespace {

// The machine every process boots when TOUCHSIM_MACHINE is not set.
constexpr const char kBuiltIn[] = R"(# The built-in machine: three touch controllers, a mouse and two displays.
[machine]
name = touchsim
clock_speed = 1
com_ports = COM1
lanvex = yes

# A resistive single-touch controller on the main display.
[controller resistive]
bus = usb
kind = resistive
vid = 0x3F7A
pid = 0x0001
manufacturer = TirokaTouch
product = TirokaTouch USB Resistive Controller
model = TR4000U
type = Resistive
version = 4.12
serial = TR4U-0001184
width_mm = 477.4
height_mm = 268.5
display = main
panel_offset_x = 0.021
panel_offset_y = -0.017
panel_rotation = 0.8
panel_scale_x = 0.97
panel_scale_y = 1.03
panel_bow = 0.012
panel_noise = 2

# A projected-capacitive multi-touch controller on the second display.
[controller pcap]
bus = usb
kind = pcap
vid = 0x3F7A
pid = 0xC001
manufacturer = TirokaTouch
product = TirokaTouch USB PCAP Controller
model = TP7100U
type = PCAP
version = 2.05
serial = TP7U-0045210
width_mm = 338.9
height_mm = 271.2
display = right
panel_offset_x = -0.018
panel_offset_y = 0.025
panel_rotation = -0.6
panel_scale_x = 1.02
panel_scale_y = 0.98
panel_bow = 0.011
panel_noise = 2

# A resistive controller on the RS-232 line of COM3, at 9600 baud, handed to the Lanvex bus.
[controller rs232]
bus = serial
port = COM3
baud = 9600
flow = none
kind = resistive
vid = 0x6B2D
pid = 0x5804
manufacturer = TirokaTouch
product = TirokaTouch RS-232 Resistive Controller
model = TR4000S
type = Resistive
version = 4.10
width_mm = 477.4
height_mm = 268.5
display = main
panel_offset_x = -0.015
panel_offset_y = 0.019
panel_rotation = -0.7
panel_scale_x = 1.025
panel_scale_y = 0.975
panel_bow = 0.010
panel_noise = 2

# An ordinary USB mouse of another maker: a HID device that is no touch controller.
[hid mouse]
vid = 0x2C4D
pid = 0x0107
manufacturer = Harwell Peripherals
product = Harwell Optical Mouse
device = mouse

[display main]
x = 0
y = 0
width = 1920
height = 1080
primary = yes
device = \\.\DISPLAY1

[display right]
x = 1920
y = 0
width = 1280
height = 1024
device = \\.\DISPLAY2
)";

// Three buttons, X, Y and wheel as relative bytes; no report id.
const std::vector<uint8_t> kMouseDescriptor = {
    0x05, 0x01,        // Usage Page (Generic Desktop)
    0x09, 0x02,        // Usage (Mouse)
    0xA1, 0x01,        // Collection (Application)
    0x09, 0x01,        //   Usage (Pointer)
    0xA1, 0x00,        //   Collection (Physical)
    0x05, 0x09,        //     Usage Page (Button)
    0x19, 0x01,        //     Usage Minimum (1)
    0x29, 0x03,        //     Usage Maximum (3)
    0x15, 0x00,        //     Logical Minimum (0)
    0x25, 0x01,        //     Logical Maximum (1)
    0x95, 0x03,        //     Report Count (3)
    0x75, 0x01,        //     Report Size (1)
    0x81, 0x02,        //     Input (Data, Variable, Absolute): buttons
    0x95, 0x01,        //     Report Count (1)
    0x75, 0x05,        //     Report Size (5)
    0x81, 0x03,        //     Input (Constant): padding
    0x05, 0x01,        //     Usage Page (Generic Desktop)
    0x09, 0x30,        //     Usage (X)
    0x09, 0x31,        //     Usage (Y)
    0x09, 0x38,        //     Usage (Wheel)
    0x15, 0x81,        //     Logical Minimum (-127)
    0x25, 0x7F,        //     Logical Maximum (127)
    0x75, 0x08,        //     Report Size (8)
    0x95, 0x03,        //     Report Count (3)
    0x81, 0x06,        //     Input (Data, Variable, Relative)
    0xC0,              //   End Collection
    0xC0,              // End Collection
};

// A boot-protocol keyboard: modifiers, a reserved byte, six key codes; five LEDs out.
const std::vector<uint8_t> kKeyboardDescriptor = {
    0x05, 0x01,        // Usage Page (Generic Desktop)
    0x09, 0x06,        // Usage (Keyboard)
    0xA1, 0x01,        // Collection (Application)
    0x05, 0x07,        //   Usage Page (Keyboard)
    0x19, 0xE0,        //   Usage Minimum (Left Control)
    0x29, 0xE7,        //   Usage Maximum (Right GUI)
    0x15, 0x00,        //   Logical Minimum (0)
    0x25, 0x01,        //   Logical Maximum (1)
    0x75, 0x01,        //   Report Size (1)
    0x95, 0x08,        //   Report Count (8)
    0x81, 0x02,        //   Input (Data, Variable, Absolute): modifiers
    0x95, 0x01,        //   Report Count (1)
    0x75, 0x08,        //   Report Size (8)
    0x81, 0x01,        //   Input (Constant): reserved
    0x95, 0x05,        //   Report Count (5)
    0x75, 0x01,        //   Report Size (1)
    0x05, 0x08,        //   Usage Page (LEDs)
    0x19, 0x01,        //   Usage Minimum (Num Lock)
    0x29, 0x05,        //   Usage Maximum (Kana)
    0x91, 0x02,        //   Output (Data, Variable, Absolute): LEDs
    0x95, 0x01,        //   Report Count (1)
    0x75, 0x03,        //   Report Size (3)
    0x91, 0x01,        //   Output (Constant): padding
    0x95, 0x06,        //   Report Count (6)
    0x75, 0x08,        //   Report Size (8)
    0x15, 0x00,        //   Logical Minimum (0)
    0x25, 0x65,        //   Logical Maximum (101)
    0x05, 0x07,        //   Usage Page (Keyboard)
    0x19, 0x00,        //   Usage Minimum (0)
    0x29, 0x65,        //   Usage Maximum (101)
    0x81, 0x00,        //   Input (Data, Array): key codes
    0xC0,              // End Collection
};

// Lets BuiltInHidReportDescriptor return a reference for EHidBuiltIn::None as well.
const std::vector<uint8_t> kNoDescriptor;

// Limits of single values.
constexpr size_t kMaxNameLength = 64;         // section names and EEPROM file names
// The descriptor's length is one byte and its header takes two bytes: (255 - 2) / 2 leaves 126
// whole units.
constexpr size_t kMaxTextUnits = 126;         // UTF-16 units: what a USB string descriptor holds
// ReadBytes accepts exactly this many bytes and refuses the next one.
constexpr size_t kMaxDescriptorBytes = 4096;
// The signed 16-bit range. The upper end also limits width and height, so a display's far edge is
// at most 32767 + 32767 = 65534.
constexpr int32_t kMinCoordinate = -32768;
constexpr int32_t kMaxCoordinate = 32767;
constexpr double kMinClockSpeed = platform::kMinClockSpeed;  // the range the clock accepts
constexpr double kMaxClockSpeed = platform::kMaxClockSpeed;
// Ten metres, the upper limit for width_mm and height_mm alike.
constexpr double kMaxPanelMm = 10000;
// The highest port number that com_ports, com_tty and a controller's port accept.
constexpr unsigned kMaxComPort = 256;

// Folds only ASCII A to Z and asks no locale, so keys and names compare the same on each host. The
// bytes of a multi-byte UTF-8 character pass through unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Comparing the sizes first saves two string copies when the lengths differ.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && Lower(a) == Lower(b);
}

// Space and tab are enough for the parser: Run cuts lines at '\n', and ParseLine drops a final
// '\r' and refuses the other control characters.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the same characters, so it lives only as long as the text behind `s`.
// Text made of blanks alone becomes empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t cp;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 would pass
    // U+10FFFF. They end in the refusal below, as does a continuation byte with no lead before it.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    // There must be `extra` bytes after the lead. With a two-byte lead as the last character,
    // s.size() - i is 1, and the text is refused before s[i + 1] would be read past the end.
    if (s.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Catches what the lead byte ranges let through: E0 80 80 decodes to 0 and is overlong, ED A0
    // 80 decodes to the surrogate 0xD800, and F4 90 80 80 decodes to 0x110000, which is too high.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// Length in UTF-16 units of valid UTF-8 text.
size_t Utf16Length(std::string_view s) {
  size_t units = 0;
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    // Only bytes that start a character count; a lead of 0xF0 or above means a surrogate pair. The
    // letter a, U+20AC and U+1F600 take 8 bytes and make 1 + 1 + 2 = 4 units.
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Section names and EEPROM names become file names: letters, digits, '_', '-', '.', not
// starting with '.'.
bool IsSafeName(std::string_view s) {
  // With no slash or backslash in the set below and no leading '.', a name can be neither ".." nor
  // a path into another folder. The limit counts bytes, which are characters here because only
  // ASCII passes.
  if (s.empty() || s.size() > kMaxNameLength || s.front() == '.') return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Decimal or 0x hex, no sign. False on bad syntax or above `max`.
bool ParseUnsignedNumber(std::string_view s, uint64_t max, uint64_t* out) {
  int base = 10;
  // A bare "0x" is too short for this branch and stays decimal, where reading stops at the 'x' and
  // the text is refused.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // ParseSignedNumber gets here with an empty text when the value is a lone '-'.
  if (s.empty()) return false;
  uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  // The `ptr` test refuses trailing text, such as the "ab" of a decimal "12ab". A number beyond 64
  // bits comes back as an error code instead of wrapping. `*out` is untouched on failure.
  if (ec != std::errc() || ptr != s.data() + s.size() || value > max) return false;
  *out = value;
  return true;
}

// Only the sign is handled here, so hex works with it too: "-0x10" gives -16. A second '-' is
// refused, because the unsigned reader takes no sign.
bool ParseSignedNumber(std::string_view s, int64_t min, int64_t max, int64_t* out) {
  const bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  uint64_t magnitude = 0;
  // Capping the magnitude at INT64_MAX keeps the negation below from overflowing.
  if (!ParseUnsignedNumber(s, static_cast<uint64_t>(INT64_MAX), &magnitude)) return false;
  const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

// Plain decimal notation only ("2", "0.5", "477.4", and "-1.5" where the range allows a sign):
// no exponent, inf or nan.
bool ParseDecimal(std::string_view s, double min, double max, double* out) {
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) {
    // A sign is refused by the range alone: "-0" fails for panel_noise, whose range starts at 0,
    // although its value would lie inside.
    if (min >= 0) return false;
    s.remove_prefix(1);
  }
  // Counting digits and dots first settles the syntax, since from_chars by itself would also take
  // "inf" and "nan". ".5" and "5." pass, a lone "." does not.
  size_t digits = 0;
  size_t dots = 0;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++dots;
    } else {
      return false;
    }
  }
  if (digits == 0 || dots > 1) return false;
  double value = 0;
  // from_chars uses '.' as the decimal point whatever the locale, which strtod would not.
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed);
  if (negative) value = -value;
  // Both bounds belong to the range: panel_offset_x takes 0.2 and refuses 0.21. The sign has to be
  // applied before this test, because the limits are signed.
  if (ec != std::errc() || ptr != s.data() + s.size() || !(value >= min && value <= max)) return false;
  *out = value;
  return true;
}

std::string FormatDecimal(double value) {
  // The shortest fixed form of any double fits: up to 309 digits before the point, and up to
  // 324 places after it (the description accepts values like 0.000...01 written out in full).
  char buffer[352];
  // Without a precision to_chars writes the shortest digits that read back as the same double, so
  // 0.97 is written as 0.97 and formatting loses nothing.
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, ptr);
}

std::string FormatHex16(uint16_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s = "0x";
  // Takes the high digit first and keeps leading zeros: 0x107 gives 0, 1, 0 and 7 at shifts 12, 8,
  // 4 and 0, hence "0x0107".
  for (int shift = 12; shift >= 0; shift -= 4) s += kDigits[(value >> shift) & 0xF];
  return s;
}

// What kind of section the parser is in.
enum class ESection { None, Machine, Controller, Hid, Display };

// Reads the text in one pass. Run feeds lines to ParseLine, which either opens a section or passes
// a key to the setter of the current one. A header appends an entry to m_machine and the setters
// fill it through back(), so the open section is the last entry of its list. EndSection checks a
// section when it closes, CheckMachine the whole at the end. The first failure stores one message
// and stops the run.
class CParser {
 public:
  // Keeps references, not copies: the text and the file name must outlive the parser, so neither
  // may be a temporary.
  CParser(const std::string& text, const std::string& fileName) : m_text(text), m_file(fileName) {}

  // Good for one call per parser: the line count and the names seen are not reset, and success
  // moves m_machine away.
  bool Run(CMachineDescription* out, std::string* error);

 private:
  // Returns false whatever it is given, so that a caller can store the message and leave in one
  // statement.
  bool Fail(int line, const std::string& message);
  // Adds the section and the key to the message; an empty `value` leaves the value out of it.
  bool FailKey(const std::string& key, const std::string& problem, std::string_view value);

  bool ParseLine(std::string_view line);
  bool BeginSection(std::string_view header);
  bool EndSection();
  bool ParseKey(std::string_view line);
  // The setters rely on ParseKey: the key is lower-case and new to its section, and the value is
  // trimmed and not empty.
  bool SetMachineKey(const std::string& key, std::string_view value);
  bool SetControllerKey(const std::string& key, std::string_view value);
  bool SetHidKey(const std::string& key, std::string_view value);
  bool SetDisplayKey(const std::string& key, std::string_view value);
  bool CheckMachine();

  // Value readers: each reports a problem with the current key on failure.
  bool ReadText(const std::string& key, std::string_view value, std::string* out);
  // The resulting view points into `value`, so nothing is copied until a setter stores it.
  bool ReadToken(const std::string& key, std::string_view value, std::string_view* out);
  bool ReadU16(const std::string& key, std::string_view value, uint16_t* out);
  bool ReadInt(const std::string& key, std::string_view value, int32_t min, int32_t max, int32_t* out);
  bool ReadBool(const std::string& key, std::string_view value, bool* out);
  bool ReadDecimal(const std::string& key, std::string_view value, double min, double max, double* out);
  bool ReadBytes(const std::string& key, std::string_view value, std::vector<uint8_t>* out);
  bool UnknownKey(const std::string& key, const char* known);

  const std::string& m_text;
  const std::string& m_file;
  // Set by Fail, or by Run itself for an oversized text, where no line can be named.
  std::string m_error;
  // Counts from 1 once Run has taken the first line.
  int m_line = 0;

  // Built here rather than in the caller's object, so a failed run leaves the caller's description
  // as it was.
  CMachineDescription m_machine;
  ESection m_section = ESection::None;
  std::string m_context;              // "controller 'pcap'", for messages
  // Where the section's header stands. EndSection reports there, because m_line has already moved
  // on to the next header or the last line.
  int m_sectionLine = 0;
  // EndSection asks this set, not the field values, whether a key was given, so pid = 0 counts as
  // given.
  std::set<std::string> m_sectionKeys;  // lower-case keys seen in the current section
  // [machine] has no name to enter in m_names, so a second one is caught by this flag.
  bool m_seenMachine = false;
  // One set serves controllers, HID devices and displays together: [display main] and [controller
  // MAIN] clash.
  std::set<std::string> m_names;      // lower-case section names seen so far
};

bool CParser::Fail(int line, const std::string& message) {
  m_error = m_file + ":" + std::to_string(line) + ": " + message;
  return false;
}

bool CParser::FailKey(const std::string& key, const std::string& problem, std::string_view value) {
  std::string message = m_context.empty() ? "" : m_context + ": ";
  message += key + ": " + problem;
  if (!value.empty()) message += ": " + std::string(value);
  return Fail(m_line, message);
}

bool CParser::Run(CMachineDescription* out, std::string* error) {
  // LoadMachineDescription already reads with this limit; the test here covers text handed
  // straight to ParseMachineDescription.
  if (m_text.size() > kMachineDescriptionMaxBytes) {
    m_error = m_file + ": description is larger than " + std::to_string(kMachineDescriptionMaxBytes) +
              " bytes";
  } else {
    // CEmulatedMachine::Boot puts this name, with the line numbers stored in the entries, in front
    // of its own messages.
    m_machine.m_fileName = m_file;
    std::string_view rest(m_text);
    // A UTF-8 byte order mark is allowed and ignored.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    bool ok = true;
    while (ok && !rest.empty()) {
      ++m_line;
      const size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      // A last line without '\n' is still parsed, and a '\n' at the very end does not produce an
      // extra empty line.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      ok = ParseLine(line);
    }
    // No header follows the last section, so it is closed here. CheckMachine has to come second,
    // because EndSection fills in the default EEPROM and device names that it compares.
    if (ok && EndSection() && CheckMachine()) {
      if (out) *out = std::move(m_machine);
      return true;
    }
  }
  if (error) *error = m_error;
  return false;
}

bool CParser::ParseLine(std::string_view line) {
  // Accepts files with CRLF line ends. This has to come before the control character test, which
  // would refuse the '\r'.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > kMachineDescriptionMaxLine) {
    return Fail(m_line, "line is longer than " + std::to_string(kMachineDescriptionMaxLine) + " characters");
  }
  // Runs before comments are recognised, so a NUL or a stray control character inside a comment
  // fails as well.
  for (char c : line) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative; without the cast it would count
    // as below 0x20 and be refused.
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\t') || b == 0x7F) return Fail(m_line, "control character in line");
  }
  // Checking the whole line once lets later code assume valid text, as Utf16Length does here and
  // WidenText does at boot.
  if (!IsValidUtf8(line)) return Fail(m_line, "line is not valid UTF-8");
  line = Trim(line);
  // A comment takes a whole line. A '#' or ';' behind a value belongs to the value, so a text key
  // keeps it and a one-word key refuses it.
  if (line.empty() || line.front() == '#' || line.front() == ';') return true;
  if (line.front() == '[') return BeginSection(line);
  if (m_section == ESection::None) return Fail(m_line, "key outside a section: " + std::string(line));
  return ParseKey(line);
}

bool CParser::BeginSection(std::string_view header) {
  // The next header closes the section before it, so a key missing up there is reported ahead of
  // any problem with the new header.
  if (!EndSection()) return false;
  const size_t close = header.find(']');
  if (close == std::string_view::npos) {
    return Fail(m_line, "section header without ']': " + std::string(header));
  }
  // The line was trimmed, so only real text gets here, and that includes a '#' comment behind the
  // bracket.
  if (close + 1 != header.size()) {
    return Fail(m_line, "unexpected text after section header: " + std::string(Trim(header.substr(close + 1))));
  }
  // The header starts with '[', so `close` is at least 1 and the length cannot wrap. "[ controller
  // pcap ]" gives the kind "controller" and the name "pcap".
  const std::string_view inner = Trim(header.substr(1, close - 1));
  size_t split = 0;
  while (split < inner.size() && !IsBlank(inner[split])) ++split;
  const std::string kind = Lower(inner.substr(0, split));
  const std::string_view name = Trim(inner.substr(split));

  m_sectionLine = m_line;
  // Duplicate keys are an error within one section only, so each header starts with an empty set.
  m_sectionKeys.clear();
  if (kind == "machine") {
    if (!name.empty()) return Fail(m_line, "[machine] takes no name: " + std::string(name));
    if (m_seenMachine) return Fail(m_line, "duplicate section [machine]");
    m_seenMachine = true;
    m_section = ESection::Machine;
    m_context = "machine";
    return true;
  }
  if (kind != "controller" && kind != "hid" && kind != "display") {
    return Fail(m_line, "unknown section kind '" + std::string(inner.substr(0, split)) +
                            "' (known: machine, controller, hid, display)");
  }
  if (name.empty()) return Fail(m_line, "[" + kind + "] needs a name, as in [" + kind + " NAME]");
  if (!IsSafeName(name)) {
    return Fail(m_line, "bad section name '" + std::string(name) +
                            "': use up to 64 letters, digits, '_', '-', '.', not starting with '.'");
  }
  if (!m_names.insert(Lower(name)).second) {
    return Fail(m_line, "duplicate section name '" + std::string(name) + "'");
  }
  m_context = kind + " '" + std::string(name) + "'";
  if (kind == "controller") {
    m_section = ESection::Controller;
    // Growing the vector may move the earlier entries, so the parser keeps no reference from line
    // to line; each setter takes back() anew.
    CControllerDescription& controller = m_machine.m_controllers.emplace_back();
    controller.m_name = name;
    // Kept so that CheckMachine and the boot can point to this header long after the text has been
    // read.
    controller.m_line = m_line;
  } else if (kind == "hid") {
    m_section = ESection::Hid;
    CHidDeviceDescription& hid = m_machine.m_hidDevices.emplace_back();
    hid.m_name = name;
    hid.m_line = m_line;
  } else {
    m_section = ESection::Display;
    CDisplayDescription& display = m_machine.m_displays.emplace_back();
    display.m_name = name;
    display.m_line = m_line;
  }
  return true;
}

// Checks what a section must hold once all its keys are read.
bool CParser::EndSection() {
  const auto has = [&](const char* key) { return m_sectionKeys.count(key) != 0; };
  const auto missing = [&](const char* what) { return Fail(m_sectionLine, m_context + ": missing " + what); };
  switch (m_section) {
    // Nothing is required of [machine], and the section itself may be missing; its fields then
    // keep their defaults. None is the state when the first header arrives.
    case ESection::None:
    case ESection::Machine:
      break;
    case ESection::Controller: {
      CControllerDescription& controller = m_machine.m_controllers.back();
      for (const char* key : {"bus", "kind", "vid", "pid"}) {
        if (!has(key)) return missing((std::string("required key '") + key + "'").c_str());
      }
      // These combinations are tested at the end of the section because its keys may come in any
      // order: port may stand above bus.
      if (controller.m_bus == EControllerBus::Serial && !has("port")) {
        return missing("'port' (a serial controller needs one, as in port = COM3)");
      }
      if (controller.m_bus != EControllerBus::Serial && has("port")) {
        return Fail(m_sectionLine, m_context + ": 'port' is only for bus = serial");
      }
      if (controller.m_bus != EControllerBus::Serial && (has("baud") || has("flow") || has("lanvex"))) {
        return Fail(m_sectionLine, m_context + ": 'baud', 'flow' and 'lanvex' are only for bus = serial");
      }
      if (controller.m_bus == EControllerBus::Serial && has("driver")) {
        return Fail(m_sectionLine, m_context + ": 'driver' is only for bus = usb");
      }
      // True when exactly one of the two was given.
      if (has("width_mm") != has("height_mm")) {
        return Fail(m_sectionLine, m_context + ": give both width_mm and height_mm, or neither");
      }
      // The default ties the EEPROM file to the section name: after a section is renamed, its
      // controller uses another file unless the eeprom key names the old one.
      if (controller.m_eeprom.empty()) controller.m_eeprom = controller.m_name;
      // Counts the controllers read so far on the same bus, this one included. USB and serial each
      // have the full limit, and the error lands on the first section above it.
      const auto onBus = std::count_if(m_machine.m_controllers.begin(), m_machine.m_controllers.end(),
                                       [&](const CControllerDescription& c) { return c.m_bus == controller.m_bus; });
      if (static_cast<size_t>(onBus) > kMaxControllersPerBus) {
        return Fail(m_sectionLine, m_context + ": more than " + std::to_string(kMaxControllersPerBus) +
                                       " controllers on the " + ControllerBusName(controller.m_bus) + " bus");
      }
      break;
    }
    case ESection::Hid:
      for (const char* key : {"vid", "pid"}) {
        if (!has(key)) return missing((std::string("required key '") + key + "'").c_str());
      }
      // SetHidKey has already refused a section that gives both, so past this test exactly one of
      // them is present.
      if (!has("device") && !has("descriptor")) {
        return missing("report descriptor: give device = mouse | keyboard, or descriptor = <hex bytes>");
      }
      if (m_machine.m_hidDevices.size() > kMaxControllersPerBus) {
        return Fail(m_sectionLine, m_context + ": more than " + std::to_string(kMaxControllersPerBus) + " hid devices");
      }
      break;
    case ESection::Display: {
      CDisplayDescription& display = m_machine.m_displays.back();
      for (const char* key : {"x", "y", "width", "height"}) {
        if (!has(key)) return missing((std::string("required key '") + key + "'").c_str());
      }
      // The default follows the position: the second display becomes \\.\DISPLAY2. If another
      // section names that device itself, CheckMachine reports the clash.
      if (display.m_device.empty()) {
        display.m_device = "\\\\.\\DISPLAY" + std::to_string(m_machine.m_displays.size());
      }
      break;
    }
  }
  // With the state back at None, nothing is left to be checked twice; BeginSection sets it again
  // once the new header has been accepted.
  m_section = ESection::None;
  m_context.clear();
  return true;
}

bool CParser::ParseKey(std::string_view line) {
  // The first '=' separates key and value, so the value may contain more of them, as com_tty =
  // COM5=/dev/ttyS0 needs.
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return Fail(m_line, m_context + ": expected 'key = value': " + std::string(line));
  const std::string_view rawKey = Trim(line.substr(0, eq));
  const std::string_view value = Trim(line.substr(eq + 1));
  if (rawKey.empty()) return Fail(m_line, m_context + ": missing key before '='");
  for (char c : rawKey) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return Fail(m_line, m_context + ": bad key name: " + std::string(rawKey));
  }
  const std::string key = Lower(rawKey);
  // The key is entered before its setter runs. SetHidKey depends on finding the current key
  // already in the set.
  if (!m_sectionKeys.insert(key).second) return Fail(m_line, m_context + ": duplicate key '" + key + "'");
  // A pair of quotes is two characters long and passes this test; ReadText then makes it an empty
  // string.
  if (value.empty()) {
    return FailKey(key, "missing value (write \"\" for an empty text)", {});
  }
  switch (m_section) {
    case ESection::Machine: return SetMachineKey(key, value);
    case ESection::Controller: return SetControllerKey(key, value);
    case ESection::Hid: return SetHidKey(key, value);
    case ESection::Display: return SetDisplayKey(key, value);
    case ESection::None: break;
  }
  // ParseLine refuses keys before the first header, so this is only the answer for a section state
  // that no case above handles.
  return Fail(m_line, "key outside a section");
}

bool CParser::UnknownKey(const std::string& key, const char* known) {
  return Fail(m_line, m_context + ": unknown key '" + key + "' (known: " + known + ")");
}

bool CParser::SetMachineKey(const std::string& key, std::string_view value) {
  if (key == "name") return ReadText(key, value, &m_machine.m_name);
  if (key == "clock_speed") return ReadDecimal(key, value, kMinClockSpeed, kMaxClockSpeed, &m_machine.m_clockSpeed);
  if (key == "lanvex") return ReadBool(key, value, &m_machine.m_lanvex);
  if (key == "display_library") return ReadBool(key, value, &m_machine.m_displayLibrary);
  if (key == "com_ports") {
    // Port names separated by blanks and/or commas.
    std::string_view rest = value;
    // "COM1, com3" gives COM1 and COM3: a run of separators counts as one. Separators at the end
    // leave nothing to find, and the loop stops.
    while (!rest.empty()) {
      const size_t start = rest.find_first_not_of(" \t,");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const size_t end = rest.find_first_of(" \t,");
      const std::string_view name = rest.substr(0, end);
      uint64_t number = 0;
      // The length test comes first, so name[3] exists. Refusing '0' there rules out COM0 and
      // COM01, and also COM0x10, which ParseUnsignedNumber would read as hex.
      if (name.size() < 4 || !EqualsNoCase(name.substr(0, 3), "com") || name[3] == '0' ||
          !ParseUnsignedNumber(name.substr(3), kMaxComPort, &number)) {
        return FailKey(key, "not a list of COM ports from COM1 to COM256", value);
      }
      // Rebuilding the name from the number gives each port one spelling, so "com3" and "COM3"
      // count as the same port and plain == is enough from here on.
      const std::string port = "COM" + std::to_string(number);
      if (std::find(m_machine.m_comPorts.begin(), m_machine.m_comPorts.end(), port) != m_machine.m_comPorts.end())
        return FailKey(key, "port given twice", value);
      m_machine.m_comPorts.push_back(port);
      // `end` is npos when the name reaches the end of the value; the rest is then dropped whole.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    return true;
  }
  if (key == "com_tty") {
    // COMn=/path entries separated by blanks and/or commas.
    m_machine.m_comTtyLine = m_line;
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t start = rest.find_first_not_of(" \t,");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const size_t end = rest.find_first_of(" \t,");
      const std::string_view entry = rest.substr(0, end);
      const size_t equals = entry.find('=');
      const std::string_view name = entry.substr(0, equals);
      uint64_t number = 0;
      // Without an '=' the name is the whole entry, so that test comes first. The size test has to
      // precede entry[equals + 1], which would be out of range for "COM5=". Since blanks and
      // commas end an entry, the path cannot contain either.
      if (equals == std::string_view::npos || name.size() < 4 || !EqualsNoCase(name.substr(0, 3), "com") ||
          name[3] == '0' || !ParseUnsignedNumber(name.substr(3), kMaxComPort, &number) ||
          entry.size() < equals + 2 || entry[equals + 1] != '/') {
        return FailKey(key, "not a list of COMn=/path entries (COM1 to COM256, an absolute path)", value);
      }
      const std::string port = "COM" + std::to_string(number);
      // Only repeats within com_tty are refused. The same port may also be listed in com_ports, as
      // Boot adds it to its list just once.
      for (const auto& [other, path] : m_machine.m_comTtys)
        if (other == port) return FailKey(key, "port given twice", value);
      m_machine.m_comTtys.emplace_back(port, std::string(entry.substr(equals + 1)));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    return true;
  }
  return UnknownKey(key, "name, clock_speed, com_ports, com_tty, lanvex, display_library");
}

bool CParser::SetControllerKey(const std::string& key, std::string_view value) {
  CControllerDescription& c = m_machine.m_controllers.back();
  std::string_view token;
  if (key == "bus") {
    if (!ReadToken(key, value, &token)) return false;
    const std::string bus = Lower(token);
    if (bus == "usb") {
      c.m_bus = EControllerBus::Usb;
    } else if (bus == "serial") {
      c.m_bus = EControllerBus::Serial;
    } else {
      return FailKey(key, "not usb or serial", value);
    }
    return true;
  }
  if (key == "port") {
    if (!ReadToken(key, value, &token)) return false;
    uint64_t number = 0;
    if (token.size() < 4 || !EqualsNoCase(token.substr(0, 3), "com") || token[3] == '0' ||
        !ParseUnsignedNumber(token.substr(3), kMaxComPort, &number)) {
      return FailKey(key, "not a COM port from COM1 to COM256", value);
    }
    // Stored in the one spelling that com_ports and com_tty use, so that CheckMachine can compare
    // ports directly.
    c.m_port = "COM" + std::to_string(number);
    return true;
  }
  if (key == "baud") {
    int32_t baud = 0;
    if (!ReadInt(key, value, 1, 115200, &baud)) return false;
    static const int32_t kRates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};
    // The range above is only the outer limit: 10000 lies inside it but is no standard rate, so it
    // is refused here.
    if (std::find(std::begin(kRates), std::end(kRates), baud) == std::end(kRates))
      return FailKey(key, "not a standard baud rate (110 to 115200)", value);
    c.m_baud = static_cast<uint32_t>(baud);
    return true;
  }
  if (key == "flow") {
    if (!ReadToken(key, value, &token)) return false;
    const std::string flow = Lower(token);
    if (flow == "none") {
      c.m_hardwareFlow = false;
    } else if (flow == "hardware") {
      c.m_hardwareFlow = true;
    } else {
      return FailKey(key, "not none or hardware", value);
    }
    return true;
  }
  // Only part of the condition: Boot hands the port over when [machine] has lanvex switched on as
  // well.
  if (key == "lanvex") return ReadBool(key, value, &c.m_lanvex);
  if (key == "kind") {
    if (!ReadToken(key, value, &token)) return false;
    const std::string kind = Lower(token);
    if (kind == "resistive") {
      c.m_kind = EControllerKind::Resistive;
    } else if (kind == "pcap") {
      c.m_kind = EControllerKind::Pcap;
    } else if (kind == "pen") {
      c.m_kind = EControllerKind::Pen;
    } else if (kind == "tobrely") {
      c.m_kind = EControllerKind::Tobrely;
    } else {
      return FailKey(key, "not resistive, pcap, pen or tobrely", value);
    }
    return true;
  }
  if (key == "driver") {
    if (!ReadToken(key, value, &token)) return false;
    const std::string driver = Lower(token);
    if (driver == "ravlin") {
      c.m_driver = EControllerDriver::Ravlin;
    } else if (driver == "hid") {
      c.m_driver = EControllerDriver::Hid;
    } else {
      return FailKey(key, "not ravlin or hid", value);
    }
    return true;
  }
  if (key == "vid") return ReadU16(key, value, &c.m_vid);
  if (key == "pid") return ReadU16(key, value, &c.m_pid);
  if (key == "product") return ReadText(key, value, &c.m_product);
  if (key == "manufacturer") return ReadText(key, value, &c.m_manufacturer);
  if (key == "model") return ReadText(key, value, &c.m_model);
  if (key == "type") return ReadText(key, value, &c.m_type);
  if (key == "version") return ReadText(key, value, &c.m_version);
  if (key == "serial") return ReadText(key, value, &c.m_serial);
  if (key == "max_contacts") return ReadInt(key, value, 1, 60, &c.m_maxContacts);
  // The lower limit keeps a given size above zero, and FormatMachineDescription writes sizes only
  // when they are above zero.
  if (key == "width_mm") return ReadDecimal(key, value, 0.1, kMaxPanelMm, &c.m_widthMm);
  if (key == "height_mm") return ReadDecimal(key, value, 0.1, kMaxPanelMm, &c.m_heightMm);
  if (key == "display") {
    if (!ReadToken(key, value, &token)) return false;
    // Only stored for now: the display's section may come further down, so CheckMachine looks the
    // name up at the end.
    c.m_display = std::string(token);
    return true;
  }
  // The panel in front of the display: how far it is from a perfect one.
  if (key == "panel_offset_x") return ReadDecimal(key, value, -0.2, 0.2, &c.m_panel.m_offsetX);
  if (key == "panel_offset_y") return ReadDecimal(key, value, -0.2, 0.2, &c.m_panel.m_offsetY);
  if (key == "panel_rotation") return ReadDecimal(key, value, -10, 10, &c.m_panel.m_rotationDeg);
  // The range excludes zero and negative scales, so a panel can be neither collapsed nor mirrored.
  if (key == "panel_scale_x") return ReadDecimal(key, value, 0.5, 1.5, &c.m_panel.m_scaleX);
  if (key == "panel_scale_y") return ReadDecimal(key, value, 0.5, 1.5, &c.m_panel.m_scaleY);
  if (key == "panel_bow") return ReadDecimal(key, value, -0.1, 0.1, &c.m_panel.m_bow);
  if (key == "panel_noise") return ReadDecimal(key, value, 0, 50, &c.m_panel.m_noise);
  if (key == "eeprom") {
    if (!ReadToken(key, value, &token)) return false;
    // Boot appends ".txt" and opens the result in the state folder, hence the same rule as for
    // section names.
    if (!IsSafeName(token)) {
      return FailKey(key, "not a file name (up to 64 letters, digits, '_', '-', '.', not starting with '.')",
                     value);
    }
    c.m_eeprom = token;
    return true;
  }
  return UnknownKey(key,
                    "bus, port, baud, flow, lanvex, kind, driver, vid, pid, product, manufacturer, model, type, version, serial, "
                    "width_mm, height_mm, eeprom, display, panel_offset_x, panel_offset_y, panel_rotation, "
                    "panel_scale_x, panel_scale_y, panel_bow, panel_noise");
}

bool CParser::SetHidKey(const std::string& key, std::string_view value) {
  CHidDeviceDescription& h = m_machine.m_hidDevices.back();
  if (key == "vid") return ReadU16(key, value, &h.m_vid);
  if (key == "pid") return ReadU16(key, value, &h.m_pid);
  if (key == "product") return ReadText(key, value, &h.m_product);
  if (key == "manufacturer") return ReadText(key, value, &h.m_manufacturer);
  if (key == "device" || key == "descriptor") {
    // Works in either order: ParseKey has already entered the current key, so the second of the
    // two fails, on its own line.
    if (m_sectionKeys.count("device") && m_sectionKeys.count("descriptor")) {
      return FailKey(key, "give device or descriptor, not both", {});
    }
  }
  if (key == "device") {
    std::string_view token;
    if (!ReadToken(key, value, &token)) return false;
    const std::string device = Lower(token);
    if (device == "mouse") {
      h.m_device = EHidBuiltIn::Mouse;
    } else if (device == "keyboard") {
      h.m_device = EHidBuiltIn::Keyboard;
    } else {
      return FailKey(key, "not mouse or keyboard", value);
    }
    // The bytes are copied in, so Boot reads m_descriptor without asking how it was given.
    // m_device stays set beside them so that formatting can write the short name back.
    h.m_descriptor = BuiltInHidReportDescriptor(h.m_device);
    return true;
  }
  if (key == "descriptor") return ReadBytes(key, value, &h.m_descriptor);
  return UnknownKey(key, "vid, pid, product, manufacturer, device, descriptor");
}

bool CParser::SetDisplayKey(const std::string& key, std::string_view value) {
  CDisplayDescription& d = m_machine.m_displays.back();
  if (key == "x") return ReadInt(key, value, kMinCoordinate, kMaxCoordinate, &d.m_x);
  if (key == "y") return ReadInt(key, value, kMinCoordinate, kMaxCoordinate, &d.m_y);
  if (key == "width") return ReadInt(key, value, 1, kMaxCoordinate, &d.m_width);
  if (key == "height") return ReadInt(key, value, 1, kMaxCoordinate, &d.m_height);
  if (key == "primary") return ReadBool(key, value, &d.m_primary);
  if (key == "device") {
    if (!ReadText(key, value, &d.m_device)) return false;
    // ReadText accepts a quoted empty text, but EndSection would take an empty device for one that
    // was not given and put the default in its place.
    if (d.m_device.empty()) return FailKey(key, "must not be empty", {});
    return true;
  }
  if (key == "orientation") {
    int32_t orientation = 0;
    // The numbers are those of the DMDO_ constants: orientation = 1 is DMDO_90, which
    // DisplayLibraryStateOf turns into 19.
    if (!ReadInt(key, value, 0, 3, &orientation)) return false;
    d.m_orientation = static_cast<uint32_t>(orientation);
    return true;
  }
  return UnknownKey(key, "x, y, width, height, primary, device, orientation");
}

// Checks across sections, once the whole text is read.
bool CParser::CheckMachine() {
  // EEPROM file names compare without case, so two controllers never share a state file on a
  // case-insensitive file system either.
  std::map<std::string, const CControllerDescription*> eeproms;
  // Holds serial controllers only. Port names need no case folding, since SetControllerKey stores
  // them in one spelling.
  std::map<std::string, const CControllerDescription*> ports;
  for (const CControllerDescription& c : m_machine.m_controllers) {
    const std::string context = "controller '" + c.m_name + "'";
    // When the key is taken, emplace changes nothing and returns the earlier entry, whose owner
    // the message names. The stored pointers hold because no controller is added or removed during
    // these checks.
    const auto [eeprom, newEeprom] = eeproms.emplace(Lower(c.m_eeprom), &c);
    if (!newEeprom) {
      return Fail(c.m_line, context + ": eeprom '" + c.m_eeprom + "' is already used by controller '" +
                                eeprom->second->m_name + "'");
    }
    if (c.m_bus != EControllerBus::Serial) continue;
    const auto [port, newPort] = ports.emplace(c.m_port, &c);
    if (!newPort) {
      return Fail(c.m_line, context + ": port " + c.m_port + " is already used by controller '" +
                                port->second->m_name + "'");
    }
    // A port has one far end: either a host tty or an emulated controller.
    for (const auto& [tty, path] : m_machine.m_comTtys)
      if (tty == c.m_port) return Fail(c.m_line, context + ": port " + c.m_port + " is wired to " + path);
  }

  // Without a display marked primary, the first one is.
  if (!m_machine.m_displays.empty() && !m_machine.PrimaryDisplay()) {
    // Has to happen before the loop below, so that the position rule covers a primary chosen this
    // way too: a single display at x = 100 is refused.
    m_machine.m_displays.front().m_primary = true;
  }
  const CDisplayDescription* primary = nullptr;
  std::map<std::string, const CDisplayDescription*> devices;
  for (size_t i = 0; i < m_machine.m_displays.size(); ++i) {
    const CDisplayDescription& d = m_machine.m_displays[i];
    const std::string context = "display '" + d.m_name + "'";
    if (d.m_primary) {
      if (primary) return Fail(d.m_line, context + ": display '" + primary->m_name + "' is already primary");
      primary = &d;
      if (d.m_x != 0 || d.m_y != 0) return Fail(d.m_line, context + ": the primary display must be at x = 0, y = 0");
    }
    // Device names compare without case, so \\.\display1 and \\.\DISPLAY1 clash.
    const auto [device, newDevice] = devices.emplace(Lower(d.m_device), &d);
    if (!newDevice) {
      return Fail(d.m_line, context + ": device " + d.m_device + " is already used by display '" +
                                device->second->m_name + "'");
    }
    // Comparing with the earlier displays only visits each pair once and blames the later section.
    for (size_t j = 0; j < i; ++j) {
      const CDisplayDescription& e = m_machine.m_displays[j];
      // Two displays are apart when one ends at or before the start of the other on some axis, so
      // shared edges are fine: in the built-in machine main ends at 0 + 1920 and right starts at
      // 1920. The sums are made in 64 bits and cannot overflow.
      const bool apart = int64_t{d.m_x} + d.m_width <= e.m_x || int64_t{e.m_x} + e.m_width <= d.m_x ||
                         int64_t{d.m_y} + d.m_height <= e.m_y || int64_t{e.m_y} + e.m_height <= d.m_y;
      if (!apart) return Fail(d.m_line, context + ": overlaps display '" + e.m_name + "'");
    }
  }
  for (const CControllerDescription& c : m_machine.m_controllers) {
    // An empty name means the key was not given; MapControllersToDisplays passes over such a
    // controller too.
    if (!c.m_display.empty() && !m_machine.FindDisplay(c.m_display)) {
      return Fail(c.m_line, "controller '" + c.m_name + "': display: no such display: " + c.m_display);
    }
  }
  return true;
}

// A text: the value as written, or between double quotes to keep outer blanks or to be empty.
bool CParser::ReadText(const std::string& key, std::string_view value, std::string* out) {
  if (value.front() == '"') {
    // A lone quote is both the first and the last character, which is why the size is tested as
    // well.
    if (value.size() < 2 || value.back() != '"') return FailKey(key, "unterminated quote", value);
    // Only the outer pair is removed and nothing is unescaped: "a"b" yields a"b.
    value = value.substr(1, value.size() - 2);
  }
  // Measured after the quotes are gone. The message leaves the value out, since it would be long
  // by definition.
  if (Utf16Length(value) > kMaxTextUnits) {
    return FailKey(key, "text is longer than " + std::to_string(kMaxTextUnits) + " characters", {});
  }
  *out = value;
  return true;
}

// A single word: anything after it is an error.
bool CParser::ReadToken(const std::string& key, std::string_view value, std::string_view* out) {
  size_t end = 0;
  while (end < value.size() && !IsBlank(value[end])) ++end;
  // The value was trimmed, so a blank inside it means a second word: "usb # main" fails here.
  if (end != value.size()) return FailKey(key, "unexpected text after the value", value);
  *out = value;
  return true;
}

// Takes decimal and hex alike: 16250 and 0x3F7A store the same number.
bool CParser::ReadU16(const std::string& key, std::string_view value, uint16_t* out) {
  std::string_view token;
  if (!ReadToken(key, value, &token)) return false;
  uint64_t number = 0;
  if (!ParseUnsignedNumber(token, 0xFFFF, &number)) return FailKey(key, "not a 16-bit number", value);
  *out = static_cast<uint16_t>(number);
  return true;
}

bool CParser::ReadInt(const std::string& key, std::string_view value, int32_t min, int32_t max, int32_t* out) {
  std::string_view token;
  if (!ReadToken(key, value, &token)) return false;
  int64_t number = 0;
  // The range is tested on the 64-bit number before the cast below, so 4294967297 is refused and
  // does not become 1.
  if (!ParseSignedNumber(token, min, max, &number)) {
    return FailKey(key, "not a number from " + std::to_string(min) + " to " + std::to_string(max), value);
  }
  *out = static_cast<int32_t>(number);
  return true;
}

bool CParser::ReadBool(const std::string& key, std::string_view value, bool* out) {
  std::string_view token;
  if (!ReadToken(key, value, &token)) return false;
  const std::string word = Lower(token);
  // Case does not matter, so "YES" passes, but "1" and "on" are refused.
  if (word == "yes" || word == "true") {
    *out = true;
  } else if (word == "no" || word == "false") {
    *out = false;
  } else {
    return FailKey(key, "not yes, no, true or false", value);
  }
  return true;
}

bool CParser::ReadDecimal(const std::string& key, std::string_view value, double min, double max, double* out) {
  std::string_view token;
  if (!ReadToken(key, value, &token)) return false;
  // ParseDecimal writes `*out` only on success, so a bad value never reaches the description's
  // field.
  if (!ParseDecimal(token, min, max, out)) {
    return FailKey(key, "not a decimal number from " + FormatDecimal(min) + " to " + FormatDecimal(max), value);
  }
  return true;
}

// Bytes as two hex digits each (an optional 0x allowed), separated by blanks or commas.
bool CParser::ReadBytes(const std::string& key, std::string_view value, std::vector<uint8_t>* out) {
  // Collected in a local and moved out at the end, so a bad byte halfway leaves `*out` as it was.
  std::vector<uint8_t> bytes;
  size_t i = 0;
  while (i < value.size()) {
    if (IsBlank(value[i]) || value[i] == ',') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < value.size() && !IsBlank(value[end]) && value[end] != ',') ++end;
    std::string_view token = value.substr(i, end - i);
    // Only a four-character token loses its prefix: "0x5" keeps it and then fails the length test
    // below.
    if (token.size() == 4 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) token.remove_prefix(2);
    uint8_t byte = 0;
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), byte, 16);
    // Both tests are needed: the size refuses a single digit such as "5", which from_chars would
    // take, and `ptr` refuses "5G", where reading stops after the 5.
    if (token.size() != 2 || ec != std::errc() || ptr != token.data() + token.size()) {
      return FailKey(key, "not a hex byte", value.substr(i, end - i));
    }
    // Tested before the byte is added, so a descriptor of exactly 4096 bytes passes.
    if (bytes.size() == kMaxDescriptorBytes) {
      return FailKey(key, "more than " + std::to_string(kMaxDescriptorBytes) + " bytes", {});
    }
    bytes.push_back(byte);
    i = end;
  }
  // Possible in spite of ParseKey's test for an empty value: a value of commas alone has
  // characters but no bytes.
  if (bytes.empty()) return FailKey(key, "no bytes", value);
  *out = std::move(bytes);
  return true;
}

// Writes a text so that ReadText gives it back.
std::string QuoteIfNeeded(const std::string& text) {
  // Outer blanks would be trimmed away, an empty value refused, and a leading quote taken for an
  // opening one. A quote further in needs nothing, because ReadText looks at the ends only. The
  // empty test comes first, since front() needs a character.
  if (text.empty() || IsBlank(text.front()) || IsBlank(text.back()) || text.front() == '"') {
    return "\"" + text + "\"";
  }
  return text;
}

// Returns a pointer into `items`, valid until the vector changes, or null when no name matches.
// Names in a parsed description differ by more than case, so the first match is the only one.
template <typename T>
const T* FindByName(const std::vector<T>& items, std::string_view name) {
  for (const T& item : items) {
    if (EqualsNoCase(item.m_name, name)) return &item;
  }
  return nullptr;
}

}  // namespace

// Ignores case, unlike CEmulatedMachine::FindController, which compares names exactly.
const CControllerDescription* CMachineDescription::FindController(std::string_view name) const {
  return FindByName(m_controllers, name);
}

const CHidDeviceDescription* CMachineDescription::FindHidDevice(std::string_view name) const {
  return FindByName(m_hidDevices, name);
}

// A controller may say display = Main for [display main] and keeps its own spelling, so whoever
// looks the name up later has to ignore case as well.
const CDisplayDescription* CMachineDescription::FindDisplay(std::string_view name) const {
  return FindByName(m_displays, name);
}

// Null when there are no displays. After CheckMachine a description with displays has exactly one
// primary; before it there may be none or several.
const CDisplayDescription* CMachineDescription::PrimaryDisplay() const {
  for (const CDisplayDescription& d : m_displays) {
    if (d.m_primary) return &d;
  }
  return nullptr;
}

// `out` is written only on success. Either pointer may be null, for instance to check a text
// without keeping the result.
bool ParseMachineDescription(const std::string& text, const std::string& fileName,
                             CMachineDescription* out, std::string* error) {
  try {
    // The parser refers to `text` and `fileName` and does not outlive this call, so its references
    // hold.
    CParser parser(text, fileName);
    return parser.Run(out, error);
  } catch (const std::exception&) {  // only allocation failures can get here
    if (error) *error = fileName + ": out of memory while reading the machine description";
    return false;
  }
}

bool LoadMachineDescription(const std::string& path, CMachineDescription* out, std::string* error) {
  auto fail = [&](const std::string& problem) {
    if (error) *error = path + ": " + problem;
    return false;
  };
  // A FIFO or a device named as the description is refused rather than waited on.
  std::string problem;
  const std::optional<std::string> text =
      platform::ReadWholeFile(path, &problem, kMachineDescriptionMaxBytes, "a machine description");
  // rfind with position 0 tests only the start of the string. A size problem begins with "is
  // larger" and lacks a subject, so "description" goes in front and the message matches the one
  // from Run.
  if (!text) return fail(problem.rfind("is larger", 0) == 0 ? "description " + problem : problem);
  return ParseMachineDescription(*text, path, out, error);
}

// The text is a constant of the program, so the pointer stays valid and must not be freed.
const char* BuiltInMachineDescription() { return kBuiltIn; }

bool LoadProcessMachineDescription(CMachineDescription* out, std::string* error) {
  const char* path = std::getenv("TOUCHSIM_MACHINE");
  // A variable that is set but empty counts as not set and selects the built-in machine.
  if (path && *path) return LoadMachineDescription(path, out, error);
  return ParseMachineDescription(kBuiltIn, kBuiltInMachineFileName, out, error);
}

// Writes the parser's own syntax, grouped as machine, controllers, HID devices and displays. The
// order inside each group is kept, while comments and the way sections were mixed in a source text
// are not.
std::string FormatMachineDescription(const CMachineDescription& m) {
  std::string s;
  const auto line = [&s](const char* key, const std::string& value) {
    s += key;
    s += " = ";
    s += value;
    s += '\n';
  };
  // Leaves out empty texts entirely. Keys that have to appear even when empty go through `line`
  // instead, as the machine's name does.
  const auto text = [&line](const char* key, const std::string& value) {
    if (!value.empty()) line(key, QuoteIfNeeded(value));
  };

  s += "[machine]\n";
  line("name", QuoteIfNeeded(m.m_name));
  line("clock_speed", FormatDecimal(m.m_clockSpeed));
  if (!m.m_comPorts.empty()) {
    std::string ports;
    // The blank goes in front of each port but the first, giving "COM1 COM3", which SetMachineKey
    // splits at the blank.
    for (const auto& p : m.m_comPorts) ports += (ports.empty() ? "" : " ") + p;
    line("com_ports", ports);
  }
  if (!m.m_comTtys.empty()) {
    std::string ttys;
    for (const auto& [port, path] : m.m_comTtys) ttys += (ttys.empty() ? "" : " ") + port + "=" + path;
    line("com_tty", ttys);
  }
  if (m.m_lanvex) line("lanvex", "yes");
  if (m.m_displayLibrary) line("display_library", "yes");

  for (const CControllerDescription& c : m.m_controllers) {
    s += "\n[controller " + c.m_name + "]\n";
    line("bus", ControllerBusName(c.m_bus));
    // EndSection refuses port, baud, flow and lanvex on a USB controller, so writing them there
    // would make a text that does not parse.
    if (c.m_bus == EControllerBus::Serial) {
      line("port", c.m_port);
      line("baud", std::to_string(c.m_baud));
      line("flow", c.m_hardwareFlow ? "hardware" : "none");
      if (!c.m_lanvex) line("lanvex", "no");
    }
    line("kind", ControllerKindName(c.m_kind));
    if (c.m_driver != EControllerDriver::Ravlin) line("driver", ControllerDriverName(c.m_driver));
    line("vid", FormatHex16(c.m_vid));
    line("pid", FormatHex16(c.m_pid));
    text("manufacturer", c.m_manufacturer);
    text("product", c.m_product);
    text("model", c.m_model);
    text("type", c.m_type);
    text("version", c.m_version);
    text("serial", c.m_serial);
    // The parser takes 1 to 60, so a zero must not be written; it stands for a count that was not
    // given.
    if (c.m_maxContacts > 0) line("max_contacts", std::to_string(c.m_maxContacts));
    // Written as a pair, because EndSection accepts both sizes or neither.
    if (c.m_widthMm > 0 || c.m_heightMm > 0) {
      line("width_mm", FormatDecimal(c.m_widthMm));
      line("height_mm", FormatDecimal(c.m_heightMm));
    }
    if (!c.m_eeprom.empty()) line("eeprom", c.m_eeprom);
    if (!c.m_display.empty()) line("display", c.m_display);
    // A default-made panel is the reference, so only values that differ from it are written.
    // Comparing doubles exactly works here, because a key that was not given leaves the very same
    // default in place.
    const CPanelDistortion perfect;
    if (c.m_panel.m_offsetX != perfect.m_offsetX) line("panel_offset_x", FormatDecimal(c.m_panel.m_offsetX));
    if (c.m_panel.m_offsetY != perfect.m_offsetY) line("panel_offset_y", FormatDecimal(c.m_panel.m_offsetY));
    if (c.m_panel.m_rotationDeg != perfect.m_rotationDeg) line("panel_rotation", FormatDecimal(c.m_panel.m_rotationDeg));
    if (c.m_panel.m_scaleX != perfect.m_scaleX) line("panel_scale_x", FormatDecimal(c.m_panel.m_scaleX));
    if (c.m_panel.m_scaleY != perfect.m_scaleY) line("panel_scale_y", FormatDecimal(c.m_panel.m_scaleY));
    if (c.m_panel.m_bow != perfect.m_bow) line("panel_bow", FormatDecimal(c.m_panel.m_bow));
    if (c.m_panel.m_noise != perfect.m_noise) line("panel_noise", FormatDecimal(c.m_panel.m_noise));
  }

  for (const CHidDeviceDescription& h : m.m_hidDevices) {
    s += "\n[hid " + h.m_name + "]\n";
    line("vid", FormatHex16(h.m_vid));
    line("pid", FormatHex16(h.m_pid));
    text("manufacturer", h.m_manufacturer);
    text("product", h.m_product);
    // The parser refuses device and descriptor together, so one of them is written: the name when
    // there is one, otherwise the bytes.
    if (h.m_device != EHidBuiltIn::None) {
      line("device", HidBuiltInName(h.m_device));
    } else {
      static const char kDigits[] = "0123456789ABCDEF";
      std::string bytes;
      for (uint8_t b : h.m_descriptor) {
        if (!bytes.empty()) bytes += ' ';
        // High digit first: 0xA1 becomes "A1". ReadBytes needs both digits, so small values keep
        // their leading zero.
        bytes += kDigits[b >> 4];
        bytes += kDigits[b & 0xF];
      }
      line("descriptor", bytes);
    }
  }

  // All display keys are written, including values that came from defaults, so the device names
  // and the primary display no longer depend on the order of sections when the text is read again.
  for (const CDisplayDescription& d : m.m_displays) {
    s += "\n[display " + d.m_name + "]\n";
    line("x", std::to_string(d.m_x));
    line("y", std::to_string(d.m_y));
    line("width", std::to_string(d.m_width));
    line("height", std::to_string(d.m_height));
    line("primary", d.m_primary ? "yes" : "no");
    line("device", QuoteIfNeeded(d.m_device));
    line("orientation", std::to_string(d.m_orientation));
  }
  return s;
}

// The reference stays valid until the program ends. The vectors are built during static
// initialization, so a static object in another source must not call this from its constructor.
const std::vector<uint8_t>& BuiltInHidReportDescriptor(EHidBuiltIn device) {
  switch (device) {
    case EHidBuiltIn::Mouse: return kMouseDescriptor;
    case EHidBuiltIn::Keyboard: return kKeyboardDescriptor;
    case EHidBuiltIn::None: break;
  }
  return kNoDescriptor;
}

// These words are the ones SetControllerKey accepts for bus; change both together, or a formatted
// description no longer parses.
const char* ControllerBusName(EControllerBus bus) {
  return bus == EControllerBus::Serial ? "serial" : "usb";
}

const char* ControllerKindName(EControllerKind kind) {
  switch (kind) {
    case EControllerKind::Resistive: return "resistive";
    case EControllerKind::Pcap: return "pcap";
    case EControllerKind::Pen: return "pen";
    case EControllerKind::Tobrely: return "tobrely";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler point out a kind added later without a name.
  return "resistive";
}

const char* ControllerDriverName(EControllerDriver driver) {
  return driver == EControllerDriver::Hid ? "hid" : "ravlin";
}

// The parser does not accept "none" as a device; FormatMachineDescription calls this only for a
// built-in device.
const char* HidBuiltInName(EHidBuiltIn device) {
  switch (device) {
    case EHidBuiltIn::Mouse: return "mouse";
    case EHidBuiltIn::Keyboard: return "keyboard";
    case EHidBuiltIn::None: break;
  }
  return "none";
}

}  // namespace sim
