/*
 * These tests turn machine description texts into a CMachineDescription and check both the values
 * read and the exact place and wording of refusals. Most go through ParseMachineDescription with
 * the made-up file name "test.ini", while the later ones load real files or follow an environment
 * variable. A refused text must fill the error string and leave the output description as it was,
 * so several tests fill the output first and look at it afterwards. The expected line numbers are
 * counted by hand from the texts, so adding a line to a shared fragment such as kBody shifts them.
 */
#include "sim/machine/MachineDescription.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Clock.h"

namespace sim {
namespace {

// The smallest valid controller body, for texts that are about something else.
constexpr const char* kBody = "bus = usb\nkind = pcap\nvid = 0x3F7A\npid = 0xC001\n";

// EXPECT is used because ASSERT returns without a value and so works only in void functions. After
// a failed parse the caller still gets a description, perhaps an empty one, which is why the tests
// that use this helper reach into its lists with at(), which throws instead of reading past the
// end.
CMachineDescription ParseOk(const std::string& text) {
  CMachineDescription m;
  std::string error;
  EXPECT_TRUE(ParseMachineDescription(text, "test.ini", &m, &error)) << error;
  return m;
}

// Line numbers and the file name are where a description came from, not what it says.
CMachineDescription WithoutOrigin(CMachineDescription m) {
  m.m_fileName.clear();
  for (auto& c : m.m_controllers) c.m_line = 0;
  for (auto& h : m.m_hidDevices) h.m_line = 0;
  for (auto& d : m.m_displays) d.m_line = 0;
  return m;
}

// The stream is a temporary, so it is flushed and closed at the end of its statement and the file
// is complete before the path is returned. Binary mode keeps the bytes as given. A second call
// with the same name overwrites the first file, so tests running at the same time need different
// names or different TOUCHSIM_STATE folders.
std::filesystem::path TempFile(const std::string& name, const std::string& contents) {
  const char* state = std::getenv("TOUCHSIM_STATE");
  std::filesystem::path path = std::filesystem::path(state ? state : "/tmp") / name;
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

TEST(MachineDescriptionTest, BuiltInMachineHasThreeControllersAMouseAndTwoDisplays) {
  CMachineDescription m;
  std::string error;
  // ASSERT stops the test here, since everything below would otherwise report follow-on failures
  // from an empty description.
  ASSERT_TRUE(ParseMachineDescription(BuiltInMachineDescription(), kBuiltInMachineFileName, &m, &error)) << error;
  EXPECT_EQ(m.m_fileName, "<built-in>");
  EXPECT_EQ(m.m_clockSpeed, 1.0);

  ASSERT_EQ(m.m_controllers.size(), 3u);
  const CControllerDescription* resistive = m.FindController("resistive");
  ASSERT_NE(resistive, nullptr);
  EXPECT_EQ(resistive->m_bus, EControllerBus::Usb);
  EXPECT_EQ(resistive->m_kind, EControllerKind::Resistive);
  EXPECT_EQ(resistive->m_vid, 0x3F7A);
  EXPECT_EQ(resistive->m_pid, 0x0001);
  EXPECT_EQ(resistive->m_product, "TirokaTouch USB Resistive Controller");
  EXPECT_EQ(resistive->m_model, "TR4000U");
  EXPECT_EQ(resistive->m_type, "Resistive");
  EXPECT_EQ(resistive->m_version, "4.12");
  EXPECT_EQ(resistive->m_eeprom, "resistive");

  const CControllerDescription* pcap = m.FindController("pcap");
  ASSERT_NE(pcap, nullptr);
  EXPECT_EQ(pcap->m_kind, EControllerKind::Pcap);
  EXPECT_EQ(pcap->m_vid, 0x3F7A);
  EXPECT_EQ(pcap->m_pid, 0xC001);
  EXPECT_EQ(pcap->m_product, "TirokaTouch USB PCAP Controller");
  // The RS-232 resistive controller on COM3 at 9600 baud, handed to the Lanvex bus.
  const CControllerDescription* rs232 = m.FindController("rs232");
  ASSERT_NE(rs232, nullptr);
  EXPECT_EQ(rs232->m_bus, EControllerBus::Serial);
  EXPECT_EQ(rs232->m_port, "COM3");
  EXPECT_EQ(rs232->m_baud, 9600u);
  EXPECT_FALSE(rs232->m_hardwareFlow);
  EXPECT_TRUE(rs232->m_lanvex);
  EXPECT_EQ(rs232->m_kind, EControllerKind::Resistive);
  EXPECT_TRUE(m.m_lanvex);
  // COM3, which the serial controller uses, is not in this list: the list holds just the port
  // named for the machine itself.
  EXPECT_EQ(m.m_comPorts, std::vector<std::string>{"COM1"});
  for (const CControllerDescription* c : {resistive, pcap, rs232}) {
    EXPECT_FALSE(c->m_manufacturer.empty() || c->m_model.empty() || c->m_type.empty() || c->m_version.empty())
        << c->m_name;
    EXPECT_GT(c->m_widthMm, 100);
    EXPECT_GT(c->m_heightMm, 100);
  }

  ASSERT_EQ(m.m_hidDevices.size(), 1u);
  const CHidDeviceDescription& mouse = m.m_hidDevices[0];
  EXPECT_NE(mouse.m_vid, 0x3F7A);
  EXPECT_EQ(mouse.m_device, EHidBuiltIn::Mouse);
  // A device chosen by name has its report descriptor filled in by the parser, so later users can
  // read m_descriptor without asking whether it was built in or written out.
  EXPECT_EQ(mouse.m_descriptor, BuiltInHidReportDescriptor(EHidBuiltIn::Mouse));
  EXPECT_FALSE(mouse.m_product.empty());

  ASSERT_EQ(m.m_displays.size(), 2u);
  const CDisplayDescription& main = m.m_displays[0];
  const CDisplayDescription& right = m.m_displays[1];
  // The addresses are compared, so PrimaryDisplay must return the element inside m_displays and
  // not a copy. Such a pointer lasts only as long as the description and its list stay unchanged.
  EXPECT_EQ(m.PrimaryDisplay(), &main);
  EXPECT_EQ(std::tie(main.m_x, main.m_y, main.m_width, main.m_height), std::make_tuple(0, 0, 1920, 1080));
  // The main display covers columns 0 to 1919, so the right one starts at the first free column.
  // Displays that touch in this way do not overlap.
  EXPECT_EQ(std::tie(right.m_x, right.m_y, right.m_width, right.m_height), std::make_tuple(1920, 0, 1280, 1024));
  EXPECT_FALSE(right.m_primary);
  EXPECT_EQ(main.m_device, "\\\\.\\DISPLAY1");
  EXPECT_EQ(right.m_device, "\\\\.\\DISPLAY2");
}

TEST(MachineDescriptionTest, ErrorNamesFileLineSectionKeyAndValue) {
  const std::string text =
      "# two controllers\n"
      "[controller pcap]\n"
      "bus = usb\n"
      "kind = pcap\n"
      "vid = 0x3F7A\n"
      "pid = 0x1FFFF\n";
  CMachineDescription m;
  // A marker set beforehand shows that a failed parse does not touch the output. The controller
  // had four good lines before the bad one, and none of it may show up in m.
  m.m_name = "untouched";
  std::string error;
  EXPECT_FALSE(ParseMachineDescription(text, "machine.ini", &m, &error));
  EXPECT_EQ(error, "machine.ini:6: controller 'pcap': pid: not a 16-bit number: 0x1FFFF");
  EXPECT_EQ(m.m_name, "untouched");
  EXPECT_TRUE(m.m_controllers.empty());
}

// One refused text and what its message must contain. The line is checked at the start of the
// message, while the phrase may stand anywhere in it, so a phrase can be as short as the case
// allows.
struct SMalformed {
  const char* what;
  // A std::string and not a char pointer, because one text holds a NUL byte in the middle and
  // would be cut off there.
  std::string text;
  int line;             // 0: the message names no line
  const char* phrase;
};

TEST(MachineDescriptionTest, MalformedTextsAreRefusedWithLineAndProblem) {
  const std::string body = kBody;
  // Also four lines, covering columns 0 to 799 and rows 0 to 599. The overlap case puts a second
  // display at 799, 599 and so shares exactly one pixel with it, while the cases with a second
  // display at x = 800 only touch it and fail for their own reason.
  const std::string display = "x = 0\ny = 0\nwidth = 800\nheight = 600\n";
  // A bad key or value is reported at its own line, and a rule about the section as a whole, such
  // as a missing key, at the line of its header. Many of these texts lack required keys as well,
  // so they also check that the bad line is reported before the section is judged complete. When
  // two sections clash, the later one is blamed. The byte cases cover comments too: \xC3 starts a
  // two-byte character that never ends, and \xC0\xAF is a slash in a longer form than UTF-8
  // allows.
  const std::vector<SMalformed> cases = {
      // Structure.
      {"key before any section", "vid = 1\n", 1, "key outside a section"},
      {"unknown section kind", "# c\n[printer p]\n", 2, "unknown section kind 'printer'"},
      {"second [machine]", "[machine]\n[MACHINE]\n", 2, "duplicate section [machine]"},
      {"[machine] with a name", "[machine m]\n", 1, "takes no name"},
      {"named section without name", "[controller]\n", 1, "needs a name"},
      {"name with a blank", "[controller my pcap]\n", 1, "bad section name 'my pcap'"},
      {"name that is a path", "[controller ../x]\n", 1, "bad section name"},
      {"same name, other kind and case", "[controller a]\n" + body + "[display A]\n", 6,
       "duplicate section name 'A'"},
      {"header without ]", "[controller a\n", 1, "without ']'"},
      {"comment after header", "[machine] # m\n", 1, "unexpected text after section header: # m"},
      {"line without =", "[machine]\nname touchsim\n", 2, "expected 'key = value'"},
      {"key with odd characters", "[machine]\nna-me = x\n", 2, "bad key name"},
      {"unknown key", "[controller a]\n" + body + "colour = red\n", 6, "unknown key 'colour'"},
      {"person script not taken yet", "[machine]\nperson = tap.txt\n", 2, "unknown key 'person'"},
      {"duplicate key, other case", "[controller a]\nvid = 1\nVID = 2\n", 3, "duplicate key 'vid'"},
      {"empty value", "[controller a]\nvid =\n", 2, "vid: missing value"},
      {"unterminated quote", "[controller a]\nproduct = \"Touch\n", 2, "unterminated quote"},
      {"text over 126 characters", "[controller a]\nproduct = " + std::string(127, 'x') + "\n", 2,
       "longer than 126"},
      // Numbers.
      {"vid above 16 bits", "[controller a]\nvid = 65536\n", 2, "vid: not a 16-bit number: 65536"},
      {"negative vid", "[controller a]\nvid = -1\n", 2, "not a 16-bit number: -1"},
      {"hex prefix only", "[controller a]\nvid = 0x\n", 2, "not a 16-bit number: 0x"},
      {"digits then letters", "[controller a]\npid = 12abc\n", 2, "not a 16-bit number: 12abc"},
      {"huge number", "[controller a]\npid = 99999999999999999999999\n", 2, "not a 16-bit number"},
      {"comment after a number", "[controller a]\nvid = 0x3F7A # usb\n", 2,
       "vid: unexpected text after the value: 0x3F7A # usb"},
      {"x out of range", "[display d]\nx = 40000\n", 2, "x: not a number from -32768 to 32767: 40000"},
      {"zero width", "[display d]\nwidth = 0\n", 2, "width: not a number from 1 to 32767"},
      {"orientation 4", "[display d]\norientation = 4\n", 2, "orientation: not a number from 0 to 3"},
      {"boolean", "[display d]\nprimary = maybe\n", 2, "primary: not yes, no, true or false"},
      {"clock speed zero", "[machine]\nclock_speed = 0\n", 2, "clock_speed: not a decimal number"},
      {"clock speed exponent", "[machine]\nclock_speed = 1e3\n", 2, "not a decimal number"},
      {"clock speed nan", "[machine]\nclock_speed = nan\n", 2, "not a decimal number"},
      {"negative panel", "[controller a]\nwidth_mm = -5\n", 2, "width_mm: not a decimal number"},
      // Controller rules.
      {"unknown bus", "[controller a]\nbus = firewire\n", 2, "bus: not usb or serial: firewire"},
      {"unknown kind", "[controller a]\nkind = capacitive\n", 2, "kind: not resistive, pcap, pen or tobrely"},
      {"missing pid, reported at header", "[controller a]\nbus = usb\nkind = pcap\nvid = 1\n\n[machine]\n", 1,
       "controller 'a': missing required key 'pid'"},
      {"missing kind at end of text", "# x\n[controller a]\nbus = usb\nvid = 1\npid = 2\n", 2,
       "missing required key 'kind'"},
      {"serial without port", "[controller a]\nbus = serial\nkind = pen\nvid = 1\npid = 2\n", 1,
       "missing 'port'"},
      {"port on usb", "[controller a]\n" + body + "port = COM3\n", 1, "'port' is only for bus = serial"},
      {"COM0", "[controller a]\nport = COM0\n", 2, "port: not a COM port"},
      {"COM257", "[controller a]\nport = COM257\n", 2, "not a COM port"},
      {"COM with leading zero", "[controller a]\nport = COM03\n", 2, "not a COM port"},
      {"not a COM port", "[controller a]\nport = LPT1\n", 2, "not a COM port"},
      {"odd baud rate", "[controller a]\nbaud = 9601\n", 2, "baud: not a standard baud rate"},
      {"baud above the line", "[controller a]\nbaud = 230400\n", 2, "baud:"},
      {"unknown flow", "[controller a]\nflow = xon\n", 2, "flow: not none or hardware"},
      {"unknown driver", "[controller a]\ndriver = winusb\n", 2, "driver: not ravlin or hid: winusb"},
      {"driver on serial", "[controller a]\nbus = serial\nport = COM3\nkind = pen\nvid = 1\npid = 2\ndriver = hid\n", 1,
       "'driver' is only for bus = usb"},
      {"baud on usb", "[controller a]\n" + body + "baud = 9600\n", 1, "'baud', 'flow' and 'lanvex' are only for bus = serial"},
      {"bad port list", "[machine]\ncom_ports = COM1 COM0\n", 2, "com_ports: not a list of COM ports"},
      {"port listed twice", "[machine]\ncom_ports = COM1, com1\n", 2, "com_ports: port given twice"},
      {"tty without a path", "[machine]\ncom_tty = COM5\n", 2, "com_tty: not a list of COMn=/path entries"},
      {"tty with a relative path", "[machine]\ncom_tty = COM5=dev/pts/3\n", 2, "com_tty: not a list"},
      {"tty on COM0", "[machine]\ncom_tty = COM0=/dev/pts/3\n", 2, "com_tty: not a list"},
      {"tty port twice", "[machine]\ncom_tty = COM5=/dev/a com5=/dev/b\n", 2, "com_tty: port given twice"},
      {"tty on a controller's port",
       "[machine]\ncom_tty = COM3=/dev/ttyS0\n[controller a]\nbus = serial\nport = COM3\nkind = pen\nvid = 1\npid = 2\n",
       3, "controller 'a': port COM3 is wired to /dev/ttyS0"},
      {"width without height", "[controller a]\n" + body + "width_mm = 300\n", 1,
       "both width_mm and height_mm"},
      {"eeprom as a path", "[controller a]\neeprom = ../../etc/x\n", 2, "eeprom: not a file name"},
      {"eeprom shared with another controller's default",
       "[controller a]\n" + body + "[controller b]\n" + body + "eeprom = A\n", 6,
       "controller 'b': eeprom 'A' is already used by controller 'a'"},
      {"COM port twice",
       "[controller a]\nbus = serial\nport = com3\nkind = pen\nvid = 1\npid = 2\n"
       "[controller b]\nbus = serial\nport = COM3\nkind = pen\nvid = 1\npid = 2\n",
       7, "port COM3 is already used by controller 'a'"},
      // HID devices.
      {"hid without descriptor", "[hid m]\nvid = 1\npid = 2\n", 1, "hid 'm': missing report descriptor"},
      {"hid without vid", "[hid m]\npid = 2\ndevice = mouse\n", 1, "missing required key 'vid'"},
      {"device and descriptor", "[hid m]\ndevice = mouse\ndescriptor = 05 01\n", 3, "not both"},
      {"unknown built-in", "[hid m]\ndevice = joystick\n", 2, "device: not mouse or keyboard: joystick"},
      {"one hex digit", "[hid m]\ndescriptor = 05 1 C0\n", 2, "descriptor: not a hex byte: 1"},
      {"three hex digits", "[hid m]\ndescriptor = 050\n", 2, "not a hex byte: 050"},
      {"not hex", "[hid m]\ndescriptor = 05,zz\n", 2, "not a hex byte: zz"},
      {"only separators", "[hid m]\ndescriptor = , ,\n", 2, "descriptor: no bytes"},
      // Displays.
      {"display without height", "[display d]\nx = 0\ny = 0\nwidth = 10\n", 1, "missing required key 'height'"},
      {"two primaries", "[display a]\n" + display + "primary = yes\n[display b]\nx = 800\ny = 0\nwidth = 8\n"
       "height = 6\nprimary = true\n", 7, "display 'b': display 'a' is already primary"},
      {"primary away from the origin", "[display a]\nx = 10\ny = 0\nwidth = 8\nheight = 6\n", 1,
       "primary display must be at x = 0, y = 0"},
      {"overlapping displays", "[display a]\n" + display + "[display b]\nx = 799\ny = 599\nwidth = 8\nheight = 6\n",
       6, "display 'b': overlaps display 'a'"},
      {"same device twice", "[display a]\n" + display + "[display b]\nx = 800\ny = 0\nwidth = 8\nheight = 6\n"
       "device = \\\\.\\display1\n", 6, "is already used by display 'a'"},
      // Bytes and size.
      {"NUL byte", "[machine]\nname = a" + std::string(1, '\0') + "b\n", 2, "control character"},
      {"lone carriage return", "[machine]\nname = a\rb\n", 2, "control character"},
      {"bad UTF-8", "[machine]\n# caf\xC3\n", 2, "not valid UTF-8"},
      {"overlong UTF-8", "[machine]\nname = \xC0\xAF\n", 2, "not valid UTF-8"},
      {"long line", "[machine]\n#" + std::string(4096, 'x') + "\n", 2, "longer than 4096"},
      {"CRLF lines still counted", "[machine]\r\nname = a\r\nclock = 2\r\n", 3, "unknown key 'clock'"},
      {"over 1 MiB", "[machine]\n" + std::string(1024 * 1024, '\n'), 0, "larger than 1048576 bytes"},
  };
  // The description and the error are new for each case, so no text can pass on a message left by
  // the one before.
  for (const SMalformed& c : cases) {
    SCOPED_TRACE(c.what);
    CMachineDescription m;
    std::string error;
    EXPECT_FALSE(ParseMachineDescription(c.text, "test.ini", &m, &error));
    const std::string where = c.line ? "test.ini:" + std::to_string(c.line) + ": " : "test.ini: ";
    // Calling rfind with position 0 can match only at the very start, so this is a starts-with
    // test.
    EXPECT_EQ(error.rfind(where, 0), 0u) << error;
    EXPECT_NE(error.find(c.phrase), std::string::npos) << error;
  }
}

// Values follow different rules by type. In free text a '#' is part of the value, whereas after a
// number it would be an error. One outer pair of quotes is taken off and quotes inside stay, so
// blanks at the ends survive and "" gives an empty value where a bare empty one is refused.
TEST(MachineDescriptionTest, ValuesAreReadAsWritten) {
  const CMachineDescription m = ParseOk(
      "\xEF\xBB\xBF; a byte order mark and both comment styles\n"
      "[machine]\n"
      "name = \"  lab bench  \"\n"
      "clock_speed = 2.5\n"
      "[controller a]\n"
      "bus = usb\n"
      "kind = resistive\n"
      "vid = 16250\n"
      "pid = 0x00ff\n"
      "product = Touch # not a comment\n"
      "manufacturer = \"\"\n"
      "model = \"say \"hi\"\"\n"
      "version = Caf\xC3\xA9 \xF0\x9F\x91\x86\n"
      "width_mm = .5\n"
      "height_mm = 10000\n"
      "[hid h]\n"
      "vid = 1\n"
      "pid = 0\n"
      "descriptor = 0x05, 0x01 09,02  a1 01\tC0\n"
      "[display left]\n"
      "x = -1280\n"
      "y = -0x10\n"
      "width = 1280\n"
      "height = 32767\n"
      "orientation = 3\n"
      "[display main]\n"
      "x = 0\n"
      "y = 0\n"
      "width = 10\n"
      "height = 10\n"
      "primary = TRUE\n");
  EXPECT_EQ(m.m_name, "  lab bench  ");
  EXPECT_EQ(m.m_clockSpeed, 2.5);
  const CControllerDescription& c = m.m_controllers.at(0);
  // Written as 16250 in the text, which is the same number as 0x3F7A: decimal and hex are both
  // taken.
  EXPECT_EQ(c.m_vid, 0x3F7A);
  EXPECT_EQ(c.m_pid, 0xFF);
  EXPECT_EQ(c.m_product, "Touch # not a comment");
  EXPECT_EQ(c.m_manufacturer, "");
  EXPECT_EQ(c.m_model, "say \"hi\"");
  EXPECT_EQ(c.m_version, "Caf\xC3\xA9 \xF0\x9F\x91\x86");
  EXPECT_EQ(c.m_widthMm, 0.5);
  EXPECT_EQ(c.m_heightMm, 10000);
  // No eeprom key was given, so the section name is used.
  EXPECT_EQ(c.m_eeprom, "a");
  // A written-out descriptor leaves the built-in choice at None, so the two ways of describing a
  // device can be told apart.
  EXPECT_EQ(m.m_hidDevices.at(0).m_device, EHidBuiltIn::None);
  // Blanks, tabs and commas all separate bytes, also in runs, and the 0x prefix may be there or
  // not from one byte to the next.
  EXPECT_EQ(m.m_hidDevices.at(0).m_descriptor, (std::vector<uint8_t>{0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0}));
  const CDisplayDescription& left = m.m_displays.at(0);
  EXPECT_EQ(left.m_x, -1280);
  // The sign goes before the hex prefix: -0x10 is -16.
  EXPECT_EQ(left.m_y, -16);
  EXPECT_EQ(left.m_height, 32767);
  EXPECT_EQ(left.m_orientation, 3u);
  EXPECT_FALSE(left.m_primary);
  // Missing device names are numbered in the order of the sections, so left gets number 1 although
  // main is the primary display.
  EXPECT_EQ(left.m_device, "\\\\.\\DISPLAY1");
  EXPECT_EQ(m.m_displays.at(1).m_device, "\\\\.\\DISPLAY2");
  // An explicit primary wins over the position in the list. Without the key on the second display,
  // this description would have no display marked as primary by its text.
  EXPECT_EQ(m.PrimaryDisplay(), &m.m_displays.at(1));
}

TEST(MachineDescriptionTest, DefaultsFillWhatIsLeftOut) {
  const CMachineDescription m = ParseOk(std::string("[controller Front.1]\n") + kBody +
                                        "[display only]\nx = 0\ny = 0\nwidth = 800\nheight = 600\n");
  EXPECT_EQ(m.m_name, "touchsim");
  EXPECT_EQ(m.m_clockSpeed, 1.0);
  // The default keeps the case and the dot of the section name.
  EXPECT_EQ(m.m_controllers.at(0).m_eeprom, "Front.1");
  // A size of 0 means that none was given. It cannot be written as such by mistake for a negative
  // one, which is refused, and giving just one of the two sizes is refused as well.
  EXPECT_EQ(m.m_controllers.at(0).m_widthMm, 0);
  EXPECT_TRUE(m.m_hidDevices.empty());
  // A single display with no primary set is the primary one.
  EXPECT_TRUE(m.m_displays.at(0).m_primary);
  EXPECT_EQ(m.m_displays.at(0).m_orientation, 0u);

  // An empty text is a machine with nothing in it.
  const CMachineDescription empty = ParseOk("");
  // Required keys are asked for only within a section that is there, so a text without sections
  // breaks no rule.
  EXPECT_TRUE(empty.m_controllers.empty() && empty.m_displays.empty());
}

TEST(MachineDescriptionTest, SectionKeyAndWordCaseDoesNotMatter) {
  const CMachineDescription m = ParseOk(
      "[MACHINE]\n"
      "Clock_Speed = 3\n"
      "[Controller PCap]\n"
      "BUS = Serial\n"
      "Port = com12\n"
      "KIND = PEN\n"
      "Vid = 0X3f7a\n"
      "PID = 0xc001\n"
      "[Controller Fw]\n"
      "BUS = USB\nDriver = Hid\nKIND = TOBRELY\nVID = 1\nPID = 2\n"
      "[HID Keys]\n"
      "VID = 1\n"
      "PID = 2\n"
      "Device = KeyBoard\n"
      "[Display Main]\n"
      "X = 0\nY = 0\nWIDTH = 640\nHeight = 480\nPrimary = YES\n");
  EXPECT_EQ(m.m_clockSpeed, 3.0);
  // Lookup ignores case, as does the check for duplicate names, so two sections can never differ
  // by case alone and a lookup has at most one match.
  const CControllerDescription* c = m.FindController("pcap");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->m_name, "PCap");  // kept as written
  EXPECT_EQ(c->m_bus, EControllerBus::Serial);
  // Port names are put in upper case when read, unlike section names, so later comparisons need
  // not care how they were typed.
  EXPECT_EQ(c->m_port, "COM12");
  EXPECT_EQ(c->m_kind, EControllerKind::Pen);
  EXPECT_EQ(c->m_vid, 0x3F7A);
  EXPECT_EQ(c->m_pid, 0xC001);
  // The driver key is refused on a serial controller, so this is the value the field has when
  // nothing was set. It says nothing about how the serial port is driven.
  EXPECT_EQ(c->m_driver, EControllerDriver::Ravlin);
  ASSERT_NE(m.FindController("fw"), nullptr);
  EXPECT_EQ(m.FindController("fw")->m_kind, EControllerKind::Tobrely);
  EXPECT_EQ(m.FindController("fw")->m_driver, EControllerDriver::Hid);
  ASSERT_NE(m.FindHidDevice("KEYS"), nullptr);
  EXPECT_EQ(m.FindHidDevice("keys")->m_descriptor, BuiltInHidReportDescriptor(EHidBuiltIn::Keyboard));
  ASSERT_NE(m.FindDisplay("main"), nullptr);
  EXPECT_TRUE(m.FindDisplay("main")->m_primary);
  // "Main" exists, but as a display. Names are unique across all kinds of section, yet each lookup
  // searches its own kind only.
  EXPECT_EQ(m.FindController("main"), nullptr);
}

// Formatting and parsing must undo each other. The second text collects values that are easy to
// lose on the way: quotes and blanks at the ends of a value, a '#' inside one, the limits of
// several ranges, and fractions such as 0.1 that have no exact binary form and need enough digits
// to come back as the same number.
TEST(MachineDescriptionTest, FormattedDescriptionParsesBackTheSame) {
  const std::vector<std::string> texts = {
      BuiltInMachineDescription(),
      "[machine]\nname = \"\"\"quoted\"\"\nclock_speed = 0.001\ncom_tty = com7=/dev/pts/4, COM8=/dev/ttyUSB0\ndisplay_library = yes\n"
      "[controller s]\nbus = serial\nport = COM256\nbaud = 115200\nflow = hardware\nlanvex = no\nkind = pen\nvid = 0\npid = 0xFFFF\n"
      "serial = \" padded \"\nmodel = a # b\nwidth_mm = 0.1\nheight_mm = 123.456\neeprom = pen-eeprom\n"
      "[controller t]\nbus = usb\ndriver = HID\nkind = Tobrely\nvid = 0x3F7A\npid = 0x7400\n"
      "[hid raw]\nvid = 0x0A0B\npid = 7\ndescriptor = 00 ff 7F 80\n"
      "[hid kb]\nvid = 1\npid = 1\nproduct = Keyboard\ndevice = keyboard\n"
      "[display a]\nx = -32768\ny = 32766\nwidth = 1\nheight = 1\ndevice = \\\\.\\X\norientation = 2\n"
      "[display b]\nx = 0\ny = 0\nwidth = 32767\nheight = 32767\nprimary = yes\n",
  };
  for (const std::string& text : texts) {
    const CMachineDescription first = ParseOk(text);
    const std::string formatted = FormatMachineDescription(first);
    const CMachineDescription second = ParseOk(formatted);
    // The formatter may lay out the sections on other lines than the source text did, so line
    // numbers are cleared on both sides before comparing.
    EXPECT_EQ(WithoutOrigin(first), WithoutOrigin(second)) << formatted;
    // Formatting the second description must give the same text again. This also catches a
    // difference that the comparison of the descriptions would not see.
    EXPECT_EQ(FormatMachineDescription(second), formatted);
  }
}

TEST(MachineDescriptionTest, LoadsFilesAndNamesThemInErrors) {
  CMachineDescription m;
  std::string error;
  const auto good = TempFile("good.ini", "[machine]\nname = from file\n");
  ASSERT_TRUE(LoadMachineDescription(good.string(), &m, &error)) << error;
  EXPECT_EQ(m.m_name, "from file");
  // The name is stored as it was passed in, and the same string starts the error messages below.
  EXPECT_EQ(m.m_fileName, good.string());

  const auto bad = TempFile("bad.ini", "[machine]\n\nspeed = 2\n");
  EXPECT_FALSE(LoadMachineDescription(bad.string(), &m, &error));
  EXPECT_EQ(error.rfind(bad.string() + ":3: machine: unknown key 'speed'", 0), 0u) << error;

  // One byte over the limit. The content would also be a single comment line far above 4096
  // characters, so the message checked below shows that the size is judged before any line is
  // looked at.
  const auto big = TempFile("big.ini", std::string(kMachineDescriptionMaxBytes + 1, '#'));
  EXPECT_FALSE(LoadMachineDescription(big.string(), &m, &error));
  EXPECT_EQ(error, big.string() + ": description is larger than 1048576 bytes");

  const std::string missing = (good.parent_path() / "missing.ini").string();
  EXPECT_FALSE(LoadMachineDescription(missing, &m, &error));
  EXPECT_EQ(error.rfind(missing + ": cannot open", 0), 0u) << error;

  // Opening a folder for reading can succeed on Linux, so it needs a check and a message of its
  // own.
  EXPECT_FALSE(LoadMachineDescription(good.parent_path().string(), &m, &error));
  EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
  EXPECT_EQ(m.m_name, "from file");  // failed loads leave the description alone

  // Only regular files: a FIFO with no writer is refused at once instead of blocking the boot,
  // and so is a device that never ends.
  const auto fifo = good.parent_path() / "description.fifo";
  // mkfifo fails when the path already exists, so a FIFO left by an interrupted run has to go
  // first.
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(LoadMachineDescription(fifo.string(), &m, &error));
  EXPECT_EQ(error, fifo.string() + ": is not a regular file (a machine description is a text file)");
  std::filesystem::remove(fifo);
  EXPECT_FALSE(LoadMachineDescription("/dev/zero", &m, &error));
  EXPECT_EQ(error, "/dev/zero: is not a regular file (a machine description is a text file)");
}

// At most 127 controllers on each bus (and 127 foreign HID devices): the 128th is refused at its
// section's line, before the machine tries to start thousands of drivers.
TEST(MachineDescriptionTest, ABusTakesAtMost127Controllers) {
  // Builds a text with the given number of sections of each kind. The letters u, s and h keep the
  // names unique across kinds, which also keeps the default eeprom names apart, and each serial
  // controller gets its own port from COM1 upwards. Otherwise a duplicate would be refused before
  // the limit is reached.
  auto machine = [](size_t usb, size_t serial, size_t hid) {
    std::string text;
    for (size_t i = 0; i < usb; ++i) text += "[controller u" + std::to_string(i) + "]\n" + kBody;
    for (size_t i = 0; i < serial; ++i)
      text += "[controller s" + std::to_string(i) + "]\nbus = serial\nport = COM" + std::to_string(i + 1) +
              "\nkind = resistive\nvid = 0x3F7A\npid = 0x0001\n";
    for (size_t i = 0; i < hid; ++i)
      text += "[hid h" + std::to_string(i) + "]\nvid = 0x046D\npid = 0xC077\ndevice = mouse\n";
    return text;
  };
  // The three limits are counted separately: all of them can be full at once, which gives 254
  // controllers in one list.
  const CMachineDescription full = ParseOk(machine(127, 127, 127));
  EXPECT_EQ(full.m_controllers.size(), 254u);
  EXPECT_EQ(full.m_hidDevices.size(), 127u);

  struct {
    std::string m_text;
    std::string m_error;
  } const cases[] = {
      {machine(128, 0, 0), "test.ini:" + std::to_string(127 * 5 + 1) + ": controller 'u127': more than 127 controllers on the usb bus"},
      {machine(0, 128, 0), "test.ini:" + std::to_string(127 * 6 + 1) + ": controller 's127': more than 127 controllers on the serial bus"},
      {machine(0, 0, 128), "test.ini:" + std::to_string(127 * 4 + 1) + ": hid 'h127': more than 127 hid devices"},
      {machine(15000, 0, 0), "test.ini:" + std::to_string(127 * 5 + 1) + ": controller 'u127': more than 127 controllers on the usb bus"},
  };
  for (const auto& c : cases) {
    CMachineDescription m;
    std::string error;
    EXPECT_FALSE(ParseMachineDescription(c.m_text, "test.ini", &m, &error));
    // Only the start is compared, so the message may go on after the part given here.
    EXPECT_EQ(error.substr(0, c.m_error.size()), c.m_error);
  }
}

// TOUCHSIM_CLOCK_SPEED takes what a description's clock_speed takes, as a plain decimal.
TEST(MachineDescriptionTest, TheEnvironmentsClockSpeedHasTheDescriptionsRange) {
  for (const char* good : {"0.001", "1", "50", " 2.5 ", "1000", "1000.0"}) {
    double speed = 0;
    std::string problem;
    EXPECT_TRUE(platform::ParseClockSpeed(good, &speed, &problem)) << good << ": " << problem;
    // The same text goes through both parsers and must give exactly the same number. The blanks
    // around 2.5 are dropped by both.
    EXPECT_EQ(ParseOk(std::string("[machine]\nclock_speed = ") + good + "\n").m_clockSpeed, speed) << good;
  }
  // Forms such as 1e9, inf, nan and 0x10 are numbers to strtod, so a parser resting on that alone
  // would let them through. The values 0.0009 and 1000.5 lie just outside the two ends of the
  // range.
  for (const char* bad : {"", "fast", "0", "0.0009", "1000.5", "1e9", "-1", "inf", "nan", "0x10", "5x", "1.2.3"}) {
    double speed = 7;
    std::string problem;
    EXPECT_FALSE(platform::ParseClockSpeed(bad, &speed, &problem)) << bad;
    EXPECT_NE(problem.find("expected a speed from 0.001 (slower) to 1000 (faster than real time)"), std::string::npos)
        << bad << ": " << problem;
    // The 7 set before the call must still be there: a refused text leaves the caller's speed
    // alone.
    EXPECT_EQ(speed, 7) << bad;
  }
  // A number outside the range is said to be one; a text that is none is said to be none.
  const struct {
    const char* text;
    const char* says;
  } kinds[] = {{"-5", "out of range"}, {"-0.5", "out of range"}, {"2000", "out of range"},
               {"--5", "not a number"}, {"-", "not a number"}, {"+5", "not a number"}};
  // A minus sign makes a number that is too small, while a plus sign is not part of the accepted
  // form at all. That is why -5 and +5 get different messages.
  for (const auto& k : kinds) {
    double speed = 7;
    std::string problem;
    EXPECT_FALSE(platform::ParseClockSpeed(k.text, &speed, &problem)) << k.text;
    EXPECT_EQ(problem.rfind(k.says, 0), 0u) << k.text << ": " << problem;
  }
}

TEST(MachineDescriptionTest, ProcessUsesTouchsimMachineOrTheBuiltIn) {
  const char* old = std::getenv("TOUCHSIM_MACHINE");
  // The value is copied, because the pointer from getenv may no longer be good after setenv. The
  // optional keeps a variable that was not set apart from one that was set to nothing.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  CMachineDescription m;
  std::string error;

  const auto file = TempFile("process.ini", "[machine]\nname = chosen\n");
  ::setenv("TOUCHSIM_MACHINE", file.c_str(), 1);
  EXPECT_TRUE(LoadProcessMachineDescription(&m, &error)) << error;
  EXPECT_EQ(m.m_name, "chosen");

  ::setenv("TOUCHSIM_MACHINE", (file.string() + ".none").c_str(), 1);
  // A named file that cannot be opened is an error. It does not fall back to the built-in machine,
  // which would hide a mistyped path.
  EXPECT_FALSE(LoadProcessMachineDescription(&m, &error));
  EXPECT_NE(error.find("process.ini.none: cannot open"), std::string::npos) << error;

  // An empty variable counts as one that is not set. The order matters for the clean-up: the last
  // round removes the variable, so nothing is left to undo when there was none at the start.
  for (bool empty : {true, false}) {
    if (empty) {
      ::setenv("TOUCHSIM_MACHINE", "", 1);
    } else {
      ::unsetenv("TOUCHSIM_MACHINE");
    }
    EXPECT_TRUE(LoadProcessMachineDescription(&m, &error)) << error;
    EXPECT_EQ(m.m_fileName, "<built-in>");
    // The description still held the machine from the chosen file, so this also shows that a
    // successful load replaces the old content.
    EXPECT_EQ(m.m_controllers.size(), 3u);
  }

  // The checks above are EXPECTs, which carry on after a failure, so a failed one does not keep
  // this line from putting the variable back for the tests that follow.
  if (saved) ::setenv("TOUCHSIM_MACHINE", saved->c_str(), 1);
}

}  // namespace
}  // namespace sim
