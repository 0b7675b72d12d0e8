// The RS-232 scan over the machine's ports: who answers at which rate and pass, the questions,
// the hand-over to the Lanvex bus (port value, SkipEnumerations, the bus's devices), Hestrel
// when the bus is missing, and the roll-back when the hand-over cannot be completed.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/File.h"
#include "platform/base/Clock.h"
#include "platform/serial/Lanvex.h"
#include "platform/serial/Serial.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/win32/RegistryStore.h"
#include "tests/support/RegistryDword.h"
#include "tests/utility/app/AppMachine.h"
#include "utility/app/HidGeneral.h"
#include "utility/app/SerialScan.h"

namespace {

// The variable is there only so that the call runs during static initialisation, before the tests
// start. GoogleTest owns the environment from then on and deletes it, so nothing here may delete
// it.
[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new apptest::CAppMachineEnvironment);


using touchtest::ReadDword;

// Creates the key when it is missing and opens it when it exists, so it also serves to put a
// deleted key back. The ASSERT returns from this helper alone: after a failure the calling test
// goes on.
void WriteDword(const char* key, const char* name, DWORD value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
  RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(h);
}

// The instance number in the path is the COM number here: 5 gives "...\PNP0501\5\Device
// Parameters" for COM5.
std::string PortDeviceKey(int n) {
  return "SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0501\\" + std::to_string(n) + "\\Device Parameters";
}

// The questions asked, and the answer given: Yes for the ports listed.
class ScanRun : public ::testing::Test {
 protected:
  // The boxes recorded by an earlier test are dropped here and not in Scan, so a test that scans
  // twice would see the boxes of both scans.
  void SetUp() override {
    for (const char* name : {"fast", "slow", "flow", "short", "busy"}) {
      auto c = sim::CEmulatedMachine::Get().FindController(name);
      ASSERT_TRUE(c);
      c->WaitUntilQuiet(2000);
    }
    platform::ui::ClearMessageBoxRecords();
    // COM9 is in use by another program.
    m_busy = CreateFileA("\\\\.\\COM9", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(m_busy, INVALID_HANDLE_VALUE);
  }
  // The handler and the installer's name are globals that outlive a test. Both go back to their
  // defaults here, so a test may change them and still leave early on a failed ASSERT.
  void TearDown() override {
    platform::ui::SetMessageBoxHandler(nullptr);
    CloseHandle(m_busy);
    g_pszBusInstaller = "Hestrel.exe";
  }
  int Scan(std::vector<std::string> yes) {
    // The list is captured by value because the handler stays installed until TearDown, after
    // Scan's parameter is gone. The space after the port name keeps "COM1" from matching a box
    // about "COM10". A question about an unlisted port gets No, and a box that asks nothing gets
    // OK.
    platform::ui::SetMessageBoxHandler([yes](const platform::ui::CMessageBoxRecord& box) {
      for (const auto& port : yes)
        if (box.m_text.find(port + " ") != std::string::npos) return IDYES;
      return box.m_type & MB_YESNO ? IDNO : IDOK;
    });
    // The scope lasts until Scan returns, so the wait for the bus runs at the same clock speed as
    // the scan. The count is taken before that wait, and the wait lets the tests read the bus's
    // state as soon as Scan is back.
    platform::CClockSpeedScope fast(20);
    const int n = ScanSerialControllers();
    platform::serial::LanvexWaitIdle();
    return n;
  }
  // The caption and the Yes/No type together pick out the scan's questions; notices such as "No
  // more controller." are left out.
  std::vector<std::string> Questions() {
    std::vector<std::string> out;
    for (const auto& r : platform::ui::MessageBoxRecords())
      if (r.m_caption == "Add" && (r.m_type & MB_YESNO)) out.push_back(r.m_text);
    return out;
  }
  bool BoxShown(const std::string& text) {
    for (const auto& r : platform::ui::MessageBoxRecords())
      if (r.m_text.find(text) != std::string::npos) return true;
    return false;
  }
  // The ports asked about, in order.
  std::vector<std::string> AskedPorts() {
    std::vector<std::string> out;
    for (const auto& q : Questions()) {
      const size_t at = q.find("COM");
      // In "Controller found on COM5 , " the name starts at 20 and the next space is at 24, so
      // four characters, "COM5", are kept. A question without a port name is returned whole, so a
      // failed comparison shows its text.
      out.push_back(at == std::string::npos ? q : q.substr(at, q.find(' ', at) - at));
    }
    return out;
  }
  HANDLE m_busy = INVALID_HANDLE_VALUE;
};

// Support232PnP alone decides bit 1: the first two cases differ only in it and give 0x17 and 0x15.
TEST(LanvexPortValue, BitsOfBaudFlowAndPnp) {
  const struct {
    DWORD baud, flow, pnp, value;
  } cases[] = {
      {1, 0, 1, 0x17},  // 57600, no flow
      {1, 0, 0, 0x15},  // without Support232PnP
      {0, 1, 1, 0x4F},  // 9600 with RTS/CTS
      {7, 0, 1, 0x47},  // 4800: the index field reaches bit 6
      {2, 1, 0, 0x5D},
  };
  for (const auto& c : cases) EXPECT_EQ(LanvexPortValue(c.baud, c.flow, c.pnp), c.value) << c.baud << c.flow << c.pnp;
}

TEST(TypeNameReply, ShortLongAndGoodReplies) {
  BYTE buffer[32];
  PortProbeRecord record{};
  record.pReply = buffer;
  record.dwCapacity = 32;
  record.nPort = 200;
  record.dwBaudIndex = 4;
  record.dwFlow = 1;
  // A manual-reset event: a successful wait leaves it set, so it must be reset by hand before it
  // can tell anything about the next reply.
  record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::memset(g_ScanTable, 0, sizeof g_ScanTable);

  // The leading 'F' marks the reply and is not part of the name, which is "R20" here. The event
  // must stay unset, or the waiting side would stop before the retry.
  const BYTE shortName[] = {'F', 'R', '2', '0', 0};
  OnTypeNameReply(reinterpret_cast<ULONG_PTR>(&record), sizeof shortName, reinterpret_cast<LPARAM>(shortName));
  EXPECT_EQ(record.dwResult, 0u);
  EXPECT_EQ(WaitForSingleObject(record.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "a short name waits for the retry";
  EXPECT_EQ(g_ScanTable[200].dwFound, 0u);

  // The name is 38 letters, from index 1 to 38, and byte 39 is the terminating zero. That is more
  // than the record's capacity of 32, so the reply is refused, but unlike the short one it ends
  // the wait.
  BYTE longName[40] = {'F'};
  std::memset(longName + 1, 'A', 38);
  OnTypeNameReply(reinterpret_cast<ULONG_PTR>(&record), sizeof longName, reinterpret_cast<LPARAM>(longName));
  EXPECT_EQ(record.dwResult, 0u);
  EXPECT_EQ(WaitForSingleObject(record.hEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(g_ScanTable[200].dwFound, 0u);
  ResetEvent(record.hEvent);

  // A good reply stores the name without its 'F' and copies the record's rate index and flow into
  // the table row of its port.
  const BYTE good[] = {'F', 'R', 'e', 's', 'i', 's', 't', 'i', 'v', 'e', 0};
  OnTypeNameReply(reinterpret_cast<ULONG_PTR>(&record), sizeof good, reinterpret_cast<LPARAM>(good));
  EXPECT_EQ(record.dwResult, 1u);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "Resistive");
  EXPECT_EQ(g_ScanTable[200].dwFound, 1u);
  EXPECT_EQ(g_ScanTable[200].dwBaudIndex, 4u);
  EXPECT_EQ(g_ScanTable[200].dwFlow, 1u);
  ResetEvent(record.hEvent);

  // The name in several packets: the first gives its length (3 here: too short, 9: found).
  std::memset(g_ScanTable, 0, sizeof g_ScanTable);
  // The record still holds dwResult 1 from the good reply, so the 0 expected below shows that a
  // refused reply clears it. The table was zeroed for the same reason: row 200 was marked as
  // found.
  const BYTE multiShort[] = {'F', 3, 'R', '2', 0};
  OnTypeNameReply(reinterpret_cast<ULONG_PTR>(&record), sizeof multiShort, reinterpret_cast<LPARAM>(multiShort));
  EXPECT_EQ(record.dwResult, 0u);
  EXPECT_EQ(g_ScanTable[200].dwFound, 0u);
  // The length byte decides, not the letters received: only "Re" is here, yet the announced 9 is
  // enough for the port to count as found.
  const BYTE multi[] = {'F', 9, 'R', 'e', 0};
  OnTypeNameReply(reinterpret_cast<ULONG_PTR>(&record), sizeof multi, reinterpret_cast<LPARAM>(multi));
  EXPECT_EQ(record.dwResult, 1u);
  EXPECT_EQ(g_ScanTable[200].dwFound, 1u);
  CloseHandle(record.hEvent);
}

TEST(LanvexPortValues, ReadOnlyAndMissingValuesAreZero) {
  // Left uninitialised on purpose of the check: the zeros expected below can only come from the
  // function filling the rows of ports without a value. The index is the COM number.
  DWORD values[256];
  ASSERT_EQ(ReadLanvexPortValues(values), 1) << "the built-in machine's bus has its key";
  EXPECT_NE(values[3], 0u) << "COM3 is held by the bus at boot";
  EXPECT_EQ(values[7], 0u);
  EXPECT_EQ(values[255], 0u);
}

TEST_F(ScanRun, AnsweringPortsAreAskedAfterTheirRateAndHandedToTheBus) {
  // Counted before the scan because the bus already holds COM3 at boot; only the growth belongs to
  // this scan.
  const int before = CountSerialTouchDevices();
  EXPECT_EQ(Scan({"COM5", "COM6"}), 2);
  // Asked in the order of the rates: COM5 at 57600 (index 1), COM6 at 4800 (index 7). COM7 needs
  // RTS/CTS, COM8's name is too short, COM9 is in use, COM1 and COM3 are silent or held.
  EXPECT_EQ(AskedPorts(), (std::vector<std::string>{"COM5", "COM6"}));
  EXPECT_NE(Questions()[0].find("Controller found on COM5 , "), std::string::npos) << Questions()[0];
  DWORD value = 0;
  ASSERT_TRUE(ReadDword(kLanvexKey, "COM5", &value));
  EXPECT_EQ(value, 0x17u) << "57600 baud, Support232PnP missing";
  ASSERT_TRUE(ReadDword(kLanvexKey, "COM6", &value));
  EXPECT_EQ(value, 0x47u);
  EXPECT_FALSE(ReadDword(kLanvexKey, "COM7", &value));
  ASSERT_TRUE(ReadDword(PortDeviceKey(5).c_str(), "SkipEnumerations", &value));
  EXPECT_EQ(value, 0xFFFFFFFEu);
  EXPECT_GE(CountSerialTouchDevices(), before + 2) << "the scan waited for the bus's devices";
  EXPECT_FALSE(BoxShown("No more controller."));

  // The page lists them by their port names, as serial HID entries.
  CHidGeneral page;
  page.EnumerateDevices();
  std::vector<std::string> serial;
  // GetNext moves pos on to the following entry, which is why the loop has no step of its own.
  for (POSITION pos = page.m_DeviceList.GetHeadPosition(); pos;) {
    auto* d = static_cast<CHidTouch*>(page.m_DeviceList.GetNext(pos));
    if (d->m_bSerialHid) serial.push_back(std::string(d->m_strName));
    EXPECT_EQ(CHidGeneral::ImageOf(d), d->m_bSerialHid ? 1 : (d->m_bSerial ? 3 : 0));
  }
  // Sorted because the order of the page's list is not what is tested. COM3 is in the result
  // although this scan did not add it.
  std::sort(serial.begin(), serial.end());
  EXPECT_EQ(serial, (std::vector<std::string>{"COM3", "COM5", "COM6"}));
}

TEST_F(ScanRun, HardwareFlowPassFirstAndPnpFlagFromTheDefaults) {
  // The stream is a temporary, closed at the end of this statement, so the settings are on disk
  // before the scan starts.
  std::ofstream(platform::win32::HostPathOf("HIDTouch.ini")) << "[TirokaTouchDefault]\nHwHandFlowCtlFlag=1\n";
  WriteDword("SYSTEM\\CurrentControlSet\\Services\\Kelvar\\DeviceDefault", "Support232PnP", 0);
  EXPECT_EQ(Scan({"COM7"}), 1);
  DWORD value = 0;
  ASSERT_TRUE(ReadDword(kLanvexKey, "COM7", &value));
  // This is 0x4F, the value for the same rate and flow with the PnP flag, less bit 1 (0x02).
  EXPECT_EQ(value, 0x4Du) << "9600 with RTS/CTS, Support232PnP 0";
  // Everyone who answered was asked once; only COM7 was taken.
  EXPECT_EQ(Questions().size(), 3u);
  EXPECT_FALSE(ReadDword(kLanvexKey, "COM5", &value));
  EXPECT_FALSE(ReadDword(PortDeviceKey(5).c_str(), "SkipEnumerations", &value));
}

TEST_F(ScanRun, NothingTakenEndsWithNoMoreController) {
  EXPECT_EQ(Scan({}), 0);
  EXPECT_EQ(Questions().size(), 2u);
  EXPECT_TRUE(BoxShown("No more controller."));
}

TEST_F(ScanRun, WithoutTheBusHestrelInstallsIt) {
  // With the bus shut down first, the value found afterwards must have been written through the
  // newly installed bus. It is the same 0x17 as when the bus was there from the start.
  platform::serial::LanvexShutDown();
  ASSERT_FALSE(platform::serial::LanvexInstalled());
  EXPECT_EQ(Scan({"COM5"}), 1);
  EXPECT_TRUE(platform::serial::LanvexInstalled());
  DWORD value = 0;
  ASSERT_TRUE(ReadDword(kLanvexKey, "COM5", &value));
  EXPECT_EQ(value, 0x17u);
}

TEST_F(ScanRun, WhenTheBusCannotBeInstalledThePortGoesBack) {
  platform::serial::LanvexShutDown();
  g_pszBusInstaller = "NoSuchInstaller.exe";
  // Run once directly to prove that this name cannot be started, so the scan's failure below has
  // the intended cause.
  EXPECT_EQ(RunHestrel(g_pszBusInstaller, "install lanvex.inf ROOT\\LANVEX", 15000), static_cast<DWORD>(-1));
  EXPECT_EQ(Scan({"COM5"}), 0);
  DWORD value = 0;
  // The value has to be absent, not zero: ReadDword must fail.
  EXPECT_FALSE(ReadDword(PortDeviceKey(5).c_str(), "SkipEnumerations", &value)) << "rolled back";
  EXPECT_FALSE(ReadDword(kLanvexKey, "COM5", &value));
  EXPECT_TRUE(BoxShown("No more controller."));
  // The port is the system's again: it opens.
  HANDLE h = CreateFileA("\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// The bus is there but its key is not: the port's hand-over cannot be recorded, so the port goes
// back to the system and nothing is counted. (The bus's key and values are put back after.)
TEST_F(ScanRun, WithoutTheBusKeyThePortGoesBack) {
  // Deleting the key deletes its values with it, so those of COM1 to COM16 are saved first.
  std::vector<std::pair<std::string, DWORD>> kept;
  for (int n = 1; n <= 16; ++n) {
    DWORD value = 0;
    const std::string name = "COM" + std::to_string(n);
    if (ReadDword(kLanvexKey, name.c_str(), &value)) kept.emplace_back(name, value);
  }
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kLanvexKey), ERROR_SUCCESS);
  // The checks from here to the end are EXPECTs: a failed ASSERT would return before the last line
  // and leave the machine without the bus's key.
  EXPECT_EQ(Scan({"COM5"}), 0);
  DWORD value = 0;
  EXPECT_FALSE(ReadDword(PortDeviceKey(5).c_str(), "SkipEnumerations", &value)) << "rolled back";
  EXPECT_FALSE(ReadDword(kLanvexKey, "COM5", &value));
  // COM6 is still asked about, so a failed hand-over does not end the scan.
  EXPECT_EQ(AskedPorts(), (std::vector<std::string>{"COM5", "COM6"}));
  EXPECT_TRUE(BoxShown("No more controller."));
  HANDLE h = CreateFileA("\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << "the port is the system's again";
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  for (const auto& [name, v] : kept) WriteDword(kLanvexKey, name.c_str(), v);
}

// The bus and its key are there but the port's value cannot be written: the failure is said, the
// port goes back to the system, and the machine is as it was before the scan.
TEST_F(ScanRun, AFailedPortValueWriteIsSaidAndLeavesTheMachineAsItWas) {
  // The registry store takes paths with the root's name in front, unlike ReadDword and WriteDword,
  // which take them below HKEY_LOCAL_MACHINE.
  const std::string lanvexKey = std::string("HKEY_LOCAL_MACHINE\\") + kLanvexKey;
  const std::string portKey = "HKEY_LOCAL_MACHINE\\" + PortDeviceKey(5);
  struct CState {
    std::vector<std::string> lanvex, port;  // "name type: bytes" of each value
    bool portDevice = false;
    int busDevices = 0;
  };
  auto values = [](const std::string& key) {
    std::vector<platform::registry::CRegistryValue> found;
    EXPECT_EQ(platform::registry::CRegistryStore::Machine().EnumValues(key, &found), ERROR_SUCCESS) << key;
    std::vector<std::string> out;
    for (const auto& v : found) {
      // A DWORD of 0x17 under COM5 becomes "COM5 4: 23 0 0 0": REG_DWORD is 4 and the bytes are
      // little-endian. A changed type, a changed byte, or an added or missing value therefore all
      // show in the comparison.
      std::string text = v.m_name + " " + std::to_string(v.m_dwType) + ":";
      for (BYTE b : v.m_data) text += " " + std::to_string(b);
      out.push_back(text);
    }
    return out;
  };
  auto state = [&] {
    CState s;
    s.lanvex = values(lanvexKey);
    s.port = values(portKey);
    s.portDevice = platform::serial::PortDevicePresent("COM5");
    s.busDevices = CountSerialTouchDevices();
    return s;
  };
  // Taken before the failure is armed and before the scan, as everything after it is compared with
  // this state.
  const CState before = state();
  ASSERT_TRUE(before.portDevice);
  ASSERT_TRUE(platform::registry::FailNextSetValue(lanvexKey, "COM5", ERROR_ACCESS_DENIED));
  EXPECT_EQ(Scan({"COM5"}), 0);
  platform::registry::FailNextSetValue(lanvexKey, "COM5", ERROR_SUCCESS);  // should the write not have come

  std::vector<platform::ui::CMessageBoxRecord> failures;
  for (const auto& r : platform::ui::MessageBoxRecords())
    if (r.m_text == "LANVEX Setting Fail!") failures.push_back(r);
  // An ASSERT, because the lines below index the first element.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].m_caption, "Error!");
  // The mask looks only at the button bits, so an icon flag in the type does not matter; MB_OK is
  // 0.
  EXPECT_EQ(failures[0].m_type & (MB_YESNO | MB_OKCANCEL), static_cast<UINT>(MB_OK));
  EXPECT_EQ(failures[0].m_language, 0x0409);
  EXPECT_EQ(AskedPorts(), (std::vector<std::string>{"COM5", "COM6"}));
  EXPECT_TRUE(BoxShown("No more controller.")) << "nothing was added";

  const CState after = state();
  EXPECT_EQ(after.lanvex, before.lanvex) << "the bus's port values";
  EXPECT_EQ(after.port, before.port) << "the port's device key";
  EXPECT_TRUE(after.portDevice) << "the port is the system's again";
  EXPECT_EQ(after.busDevices, before.busDevices);
  // Share mode 0 asks for the port exclusively, so the open also fails if the scan or the bus
  // still holds a handle to it.
  HANDLE h = CreateFileA("\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << "the port opens";
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

}  // namespace
