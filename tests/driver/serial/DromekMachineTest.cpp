// dromek on the default machine: the RS-232 controller on COM3, handed to the Lanvex bus, answers
// through the serial touch driver's vendor collection and its touch reaches the system, and the
// bus hands ports over and takes them back as its port values say.
#include <gtest/gtest.h>
#include <hidsdi.h>
#include <setupapi.h>
#include <windows.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/hidclass/InputSink.h"
#include "platform/serial/Lanvex.h"
#include "platform/serial/Serial.h"
#include "platform/win32/RegistryStore.h"
#include "sim/machine/Machine.h"
#include "tests/support/VendorChannel.h"
#include "sim/serial/SerialTouchController.h"

namespace dromektest {
// Whether the serial pen device on `portName` has finished its start-up identification
// (DromekPenViewTest.cpp).
bool IdentificationDone(const std::string& portName);
}  // namespace dromektest

namespace {

using touchtest::Report;

// The vendor collection path of the default machine's controller `name`.
std::string VendorPath(const std::string& name) {
  auto controller = sim::CEmulatedMachine::Get().FindController(name);
  if (!controller) return {};
  return controller->VendorCollectionPath();
}

using touchtest::CVendorChannel;

// Waits (at most 20 s) until the driver has identified the controller `name` and loaded its
// block: a request user mode makes meanwhile may have its reply taken by the start-up queries,
// and points are dropped until then.
bool IdentificationDone(const std::string& name) {
  auto controller = sim::CEmulatedMachine::Get().FindController(name);
  if (!controller || !controller->Serial() || !controller->Serial()->Port()) return false;
  return dromektest::IdentificationDone(controller->Serial()->Port()->Name());
}

TEST(DromekMachine, TheRs232ControllerAnswersThroughItsVendorCollection) {
  const std::string path = VendorPath("rs232");
  ASSERT_NE(path.find("hid#ryx5000&col02#"), std::string::npos) << path;
  ASSERT_TRUE(IdentificationDone("rs232"));
  CVendorChannel channel(path);
  ASSERT_TRUE(channel.Ok());
  Report reply{};
  // The model name: [03 04 'F' t c0 c1], then continuations.
  ASSERT_TRUE(channel.Write({0x03, 0x01, 'F'}));
  ASSERT_TRUE(channel.Read(&reply));
  ASSERT_EQ(reply[2], 'F');
  const size_t total = reply[3];
  std::string text{static_cast<char>(reply[4]), static_cast<char>(reply[5])};
  while (text.size() < total) {
    ASSERT_TRUE(channel.Read(&reply));
    ASSERT_EQ(reply[2], 0);
    for (int i = 3; i <= 5; ++i) text += static_cast<char>(reply[i]);
  }
  EXPECT_EQ(text.substr(0, total), "Resistive");
}

// The replies where the serial tables differ from the USB driver's: '5' 02 and '5' 08 are
// echoed, the corners of '5' 0A are answered (an echo would read as four zero corners), and
// with the copy as the source a word outside the block is answered in the driver: 'C' as it
// came, 'B' acknowledged.
TEST(DromekMachine, TheSerialTablesAnswerAsTheSerialLineDoes) {
  ASSERT_TRUE(IdentificationDone("rs232"));
  CVendorChannel channel(VendorPath("rs232"));
  ASSERT_TRUE(channel.Ok());
  Report reply{};
  ASSERT_TRUE(channel.Write({0x03, 0x06, '4', 0x0F, 0, 0, 0, 0}));  // CALI_SOURCE 0: the copy
  ASSERT_TRUE(channel.Read(&reply));
  ASSERT_EQ(reply[2], '3');
  struct Row {
    std::vector<BYTE> request, reply;
  };
  for (const Row& row : {
           Row{{0x03, 0x02, '5', 0x02}, {0x03, 0x02, '3', 0x02}},
           Row{{0x03, 0x02, '5', 0x08}, {0x03, 0x02, '3', 0x08}},
           Row{{0x03, 0x02, 'C', 0x40}, {0x03, 0x02, 'C', 0x40}},
           Row{{0x03, 0x04, 'B', 0x40, 1, 2}, {0x03, 0x02, 'X', 0x40}},
       }) {
    Report request{};
    std::copy(row.request.begin(), row.request.end(), request.begin());
    ASSERT_TRUE(channel.WriteReport(request));
    ASSERT_TRUE(channel.Read(&reply)) << int(row.request[2]) << " " << int(row.request[3]);
    EXPECT_EQ(std::vector<BYTE>(reply.begin(), reply.begin() + row.reply.size()), row.reply)
        << int(row.request[2]) << " " << int(row.request[3]);
  }
  ASSERT_TRUE(channel.Write({0x03, 0x02, '5', 0x0A}));
  ASSERT_TRUE(channel.Read(&reply));
  EXPECT_EQ(reply[1], 18);  // eight words: the four corners
  EXPECT_EQ(reply[2], '3');
  EXPECT_NE(reply[4] | reply[5] << 8, 0);
  EXPECT_NE(reply[8] | reply[9] << 8, 0);
}

TEST(DromekMachine, RawTouchReachesTheVendorCollectionOnlyInRawMode) {
  auto controller = sim::CEmulatedMachine::Get().FindController("rs232");
  ASSERT_TRUE(controller);
  ASSERT_TRUE(IdentificationDone("rs232"));
  CVendorChannel channel(VendorPath("rs232"));
  ASSERT_TRUE(channel.Ok());
  platform::hid::InputSink().Clear();
  ASSERT_TRUE(controller->Touch(100, 200, true));
  EXPECT_TRUE(platform::hid::InputSink().WaitForCount(1, 5000));
  // Calibrated: no raw point record on the vendor collection (a late start-up reply may be).
  Report reply{};
  while (channel.Read(&reply, 200)) EXPECT_FALSE(reply[1] & 0x80) << int(reply[1]) << " " << int(reply[2]);
  ASSERT_TRUE(channel.Write({0x03, 0x02, '4', 0x00}));  // item HID_RAW
  ASSERT_TRUE(channel.Read(&reply));
  EXPECT_EQ(reply[2], '3');
  ASSERT_TRUE(controller->Touch(100, 200, true));
  ASSERT_TRUE(channel.Read(&reply));
  EXPECT_EQ(reply[1] & 0x81, 0x81);  // raw report, touching
  EXPECT_EQ(reply[2] | (reply[3] << 8), 100);
  EXPECT_EQ(reply[4] | (reply[5] << 8), 200);
  ASSERT_TRUE(channel.Write({0x03, 0x02, '4', 0x01}));  // back to calibrated
  ASSERT_TRUE(channel.Read(&reply));
}

// Raw records from the line reach the vendor collection at their length: the touch id where the
// header has one, nothing of a record left behind to be read as a report of its own (byte 6 of
// the 8-byte packet below is 0x03, the vendor report id).
TEST(DromekMachine, RawPointRecordsReachTheVendorCollectionWhole) {
  auto controller = sim::CEmulatedMachine::Get().FindController("rs232");
  ASSERT_TRUE(controller && controller->Serial());
  ASSERT_TRUE(IdentificationDone("rs232"));
  CVendorChannel channel(VendorPath("rs232"));
  ASSERT_TRUE(channel.Ok());
  Report reply{};
  ASSERT_TRUE(channel.Write({0x03, 0x02, '4', 0x00}));  // item HID_RAW
  // Raw from its reply on: a report read before it (a late start-up reply) is not the answer.
  do {
    ASSERT_TRUE(channel.Read(&reply));
  } while (reply[2] != '3');
  while (channel.Read(&reply, 200)) {
  }
  const std::vector<uint8_t> bothBits = {0xE1, 0x08, 0x00, 0x04, 0x00, 0x41, 0x03, 0x00};
  const std::vector<uint8_t> touchId = {0xA1, 0x08, 0x00, 0x04, 0x00, 0x41};
  const std::vector<uint8_t> lift = {0x80, 0x08, 0x00, 0x04, 0x00};
  std::vector<uint8_t> stream = bothBits;
  stream.insert(stream.end(), touchId.begin(), touchId.end());
  stream.insert(stream.end(), lift.begin(), lift.end());
  ASSERT_TRUE(controller->Serial()->Send(stream));
  struct Expected {
    uint8_t header, z;
  };
  for (const Expected& e : {Expected{0xE1, 0x41}, Expected{0xA1, 0x41}, Expected{0x80, 0}}) {
    ASSERT_TRUE(channel.Read(&reply)) << std::hex << int(e.header);
    EXPECT_EQ(reply[0], 3);
    EXPECT_EQ(reply[1], e.header);
    EXPECT_EQ(reply[2] | (reply[3] << 8), 0x400);  // x as the packet has it (raw)
    EXPECT_EQ(reply[4] | (reply[5] << 8), 0x200);
    EXPECT_EQ(reply[6], e.z) << std::hex << int(e.header);
    for (size_t i = 7; i < reply.size(); ++i) EXPECT_EQ(reply[i], 0) << i;  // z2 only in calibrated form
  }
  EXPECT_FALSE(channel.Read(&reply, 300)) << int(reply[0]) << " " << int(reply[1]);
  ASSERT_TRUE(channel.Write({0x03, 0x02, '4', 0x01}));  // back to calibrated
  ASSERT_TRUE(channel.Read(&reply));
}

// The utility's hand-over through user mode: the port's value under the bus's key and the bus
// told through "\\.\LANVEX"; the controller appears as a serial HID device, and a value of 0
// takes it away again.
TEST(DromekMachine, TheBusPresentsAPortHandedOverAndRemovesItAtZero) {
  sim::CEmulatedMachine::Get();  // the machine (and its bus) first
  auto port = platform::serial::AddComPort("COM9");
  ASSERT_TRUE(port);
  platform::serial::InstallPortDevices();
  platform::serial::CLineSettings line;
  line.m_baud = 57600;
  const auto identity = sim::CControllerIdentity::Resistive();
  auto controller = std::make_shared<sim::CSerialTouchController>(identity, sim::FactoryEeprom(identity), line);
  controller->Plug(port);

  auto tell = [] {
    HANDLE bus = CreateFileA("\\\\.\\LANVEX", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (bus == INVALID_HANDLE_VALUE) return false;
    const BYTE notice[] = {0x0A, 0x01, 'B'};
    DWORD written = 0;
    const bool ok = WriteFile(bus, notice, 3, &written, nullptr) && written == 3;
    CloseHandle(bus);
    return ok;
  };
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Lanvex", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  DWORD value = 0x17;  // 57600 baud, no flow control
  ASSERT_EQ(RegSetValueExA(key, "COM9", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
  ASSERT_TRUE(tell());
  ASSERT_TRUE(platform::serial::LanvexWaitIdle());
  ASSERT_NE(platform::serial::LanvexDeviceOf("COM9"), nullptr);
  EXPECT_EQ(port->Settings().m_baud, 57600u);

  // The new controller is among the serial HID collections user mode finds.
  GUID guid;
  HidD_GetHidGuid(&guid);
  HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA itf{};
  itf.cbSize = sizeof itf;
  int serialVendorCollections = 0;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &itf); ++i) {
    char buffer[512];
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &itf, detail, sizeof buffer, nullptr, nullptr)) continue;
    const std::string path = detail->DevicePath;
    if (path.find("ryx5000&col02") != std::string::npos) ++serialVendorCollections;
  }
  SetupDiDestroyDeviceInfoList(set);
  EXPECT_EQ(serialVendorCollections, 2);  // COM3's and COM9's

  value = 0;
  ASSERT_EQ(RegSetValueExA(key, "COM9", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(tell());
  ASSERT_TRUE(platform::serial::LanvexWaitIdle());
  EXPECT_EQ(platform::serial::LanvexDeviceOf("COM9"), nullptr);
  EXPECT_FALSE(port->IsOpen());
  controller->Unplug();
}

// A port value on a port with nothing on its cable presents no controller (the bus's one probe
// finds the line empty), and one for a port the machine does not have is refused; each is said.
TEST(DromekMachine, APortValueOnAnEmptyOrMissingPortPresentsNothing) {
  sim::CEmulatedMachine::Get();
  auto port = platform::serial::AddComPort("COM8");
  ASSERT_TRUE(port);
  platform::serial::InstallPortDevices();
  auto& registry = platform::registry::CRegistryStore::Machine();
  const std::string key = platform::serial::LanvexServiceKeyPath();
  ::testing::internal::CaptureStderr();
  registry.SetDword(key, "COM8", platform::serial::EncodeLanvexPortValue(9600, false));
  registry.SetDword(key, "COM77", platform::serial::EncodeLanvexPortValue(9600, false));
  platform::serial::LanvexRereadPortValues();
  ASSERT_TRUE(platform::serial::LanvexWaitIdle());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(platform::serial::LanvexDeviceOf("COM8"), nullptr);
  EXPECT_FALSE(port->IsOpen());
  EXPECT_NE(platform::serial::LanvexDeviceOf("COM3"), nullptr);  // the machine's own controller stays
  EXPECT_NE(said.find("Lanvex: COM8: nothing answers on the line: no device presented"), std::string::npos) << said;
  EXPECT_NE(said.find("Lanvex: COM77: a port value for a port the machine does not have: refused"), std::string::npos)
      << said;
  registry.SetDword(key, "COM8", 0);
  registry.SetDword(key, "COM77", 0);
}

}  // namespace
