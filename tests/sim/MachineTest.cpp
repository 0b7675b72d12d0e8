// The emulated machine end to end: it boots on first use, its controllers answer commands through
// their driver and the HID class stand-in, their EEPROM survives the process, and bad input stops the boot with a
// clear message instead of being replaced by defaults.
#include <gtest/gtest.h>
#include <hidsdi.h>
#include <setupapi.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/StateFolder.h"
#include "platform/hidclass/InputSink.h"
#include "sim/machine/Machine.h"

namespace {

using Report = std::array<BYTE, 64>;

// The vendor collection path of the default machine's controller `name`.
std::string VendorPath(const std::string& name) {
  auto controller = sim::CEmulatedMachine::Get().FindController(name);
  if (!controller) return {};
  return controller->VendorCollectionPath();
}

class CVendorChannel {
 public:
  explicit CVendorChannel(const std::string& path) {
    m_file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    m_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~CVendorChannel() {
    CloseHandle(m_event);
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  }
  bool Ok() const { return m_file != INVALID_HANDLE_VALUE; }
  bool Write(std::initializer_list<BYTE> bytes) {
    Report r{};
    std::copy(bytes.begin(), bytes.end(), r.begin());
    OVERLAPPED ov{};
    ov.hEvent = m_event;
    DWORD n = 0;
    if (WriteFile(m_file, r.data(), 64, &n, &ov)) return n == 64;
    return GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(m_file, &ov, &n, TRUE) && n == 64;
  }
  // Reads one report, waiting up to `ms`; returns false on a time-out or a failed read.
  bool Read(Report* out, DWORD ms = 2000, DWORD* error = nullptr) {
    OVERLAPPED ov{};
    ov.hEvent = m_event;
    DWORD n = 0;
    if (!ReadFile(m_file, out->data(), 64, &n, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) {
        if (error) *error = GetLastError();
        return false;
      }
      if (WaitForSingleObject(m_event, ms) != WAIT_OBJECT_0) {
        CancelIo(m_file);
        GetOverlappedResult(m_file, &ov, &n, TRUE);
        if (error) *error = ERROR_TIMEOUT;
        return false;
      }
      if (!GetOverlappedResult(m_file, &ov, &n, FALSE)) {
        if (error) *error = GetLastError();
        return false;
      }
    }
    return n == 64;
  }

 private:
  HANDLE m_file;
  HANDLE m_event;
};

TEST(Machine, BootsTheDefaultMachineOnFirstUse) {
  GUID guid;
  HidD_GetHidGuid(&guid);
  HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA itf{};
  itf.cbSize = sizeof itf;
  DWORD count = 0;
  while (SetupDiEnumDeviceInterfaces(set, nullptr, &guid, count, &itf)) ++count;
  SetupDiDestroyDeviceInfoList(set);
  EXPECT_EQ(count, 11u);  // the five collections the driver declares per controller, and the mouse
  const auto& machine = sim::CEmulatedMachine::Get();
  ASSERT_EQ(machine.Controllers().size(), 2u);
  EXPECT_EQ(machine.Description().m_fileName, "<built-in>");
}

TEST(Machine, AControllerAnswersThroughItsVendorCollection) {
  CVendorChannel channel(VendorPath("resistive"));
  ASSERT_TRUE(channel.Ok());
  Report reply{};
  ASSERT_TRUE(channel.Write({0x03, 0x01, 'A'}));
  ASSERT_TRUE(channel.Read(&reply));
  EXPECT_EQ(reply[0], 0x03);
  EXPECT_EQ(reply[2], 'A');

  // The model name comes as a multi-report text: [03 04 'E' t c0 c1], then [03 xx 00 c c c]...
  ASSERT_TRUE(channel.Write({0x03, 0x01, 'E'}));
  ASSERT_TRUE(channel.Read(&reply));
  ASSERT_EQ(reply[2], 'E');
  const size_t total = reply[3];
  std::string text{static_cast<char>(reply[4]), static_cast<char>(reply[5])};
  while (text.size() < total) {
    ASSERT_TRUE(channel.Read(&reply));
    ASSERT_EQ(reply[2], 0);
    for (int i = 3; i <= 5; ++i) text += static_cast<char>(reply[i]);
  }
  EXPECT_EQ(text.substr(0, total), "TR4000U");
}

TEST(Machine, RawTouchReachesTheVendorCollectionOnlyInRawMode) {
  auto controller = sim::CEmulatedMachine::Get().FindController("resistive");
  CVendorChannel channel(VendorPath("resistive"));
  // Calibrated (the driver's start): the touch goes to the system's collections.
  platform::hid::InputSink().Clear();
  ASSERT_TRUE(controller->Touch(100, 200, true));
  EXPECT_TRUE(platform::hid::InputSink().WaitForCount(1, 5000));
  Report reply{};
  EXPECT_FALSE(channel.Read(&reply, 200));
  ASSERT_TRUE(channel.Write({0x03, 0x02, '4', 0x00}));  // item HID_RAW
  ASSERT_TRUE(channel.Read(&reply));
  EXPECT_EQ(reply[2], '3');
  ASSERT_TRUE(controller->Touch(100, 200, true));
  ASSERT_TRUE(channel.Read(&reply));
  EXPECT_EQ(reply[1] & 0x81, 0x81);  // raw report, touching
  EXPECT_EQ(reply[2] | (reply[3] << 8), 100);
  EXPECT_EQ(reply[4] | (reply[5] << 8), 200);
}

TEST(Machine, UnpluggingFailsThePendingReadAndTheController) {
  auto controller = sim::CEmulatedMachine::Get().FindController("pcap");
  const std::string path = VendorPath("pcap");
  CVendorChannel channel(path);
  ASSERT_TRUE(channel.Ok());
  std::thread unplug([&] {
    Sleep(20);
    controller->Unplug();
  });
  Report reply{};
  DWORD error = 0;
  // A reply the driver forwards on its own (its loopback after a return to full power) may come
  // first; the read after it fails.
  bool read = true;
  for (int i = 0; i < 10 && read; ++i) read = channel.Read(&reply, 5000, &error);
  EXPECT_FALSE(read);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  unplug.join();
  CVendorChannel again(path);
  EXPECT_FALSE(again.Ok());
}

// Runs the main job with the given environment additions; returns its exit code and stderr.
int RunMainJob(const std::string& env, std::string* output) {
  std::string command = env + " " TOUCH_BIN_DIR "/touchroad --list 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) *output += buffer;
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MachineProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    m_state = platform::StateFolder() / "second-machine";
    std::filesystem::create_directories(m_state);
  }
  std::string Env() const { return "TOUCHSIM_STATE='" + m_state.string() + "'"; }
  std::filesystem::path m_state;
};

TEST_F(MachineProcess, AMalformedDescriptionNamesFileAndLine) {
  auto ini = m_state / "bad.ini";
  std::ofstream(ini) << "[machine]\nname = test\n\n[controller one]\nbus = usb\nkind = resistive\nvid = 0x3F7A\npid = 0x1FFFF\n";
  std::string output;
  int rc = RunMainJob(Env() + " TOUCHSIM_MACHINE='" + ini.string() + "'", &output);
  EXPECT_NE(rc, 0);
  EXPECT_NE(output.find("bad.ini:8:"), std::string::npos) << output;
  EXPECT_NE(output.find("pid"), std::string::npos) << output;
}

TEST_F(MachineProcess, TheRunnerRunsTheLibraryProbeAsAProcessAndExitsWithItsCode) {
  std::string output;
  const std::string command = Env() + " " TOUCH_BIN_DIR "/touchrun QuillonProbe.exe 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("exports reached by ordinal: 174 (ordinals without an export: 3)"), std::string::npos) << output;
  EXPECT_NE(output.find("controllers (TirokaTouchEnumDevices): 2"), std::string::npos) << output;
  EXPECT_EQ(output.find(": 0 touch report(s)"), std::string::npos) << output;
  output.clear();
  const std::string missing = Env() + " " TOUCH_BIN_DIR "/touchrun Hestrel.exe 2>&1";
  pipe = popen(missing.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 2);
  EXPECT_NE(output.find("Hestrel.exe"), std::string::npos) << output;
}

TEST_F(MachineProcess, ADamagedEepromFileStopsTheBootAndIsKept) {
  std::string output;
  ASSERT_EQ(RunMainJob(Env(), &output), 0) << output;
  // The first run left no EEPROM file (nothing was written); a damaged one must not be replaced.
  auto file = m_state / "eeprom" / "pcap.txt";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "this is not an eeprom\n";
  output.clear();
  EXPECT_NE(RunMainJob(Env(), &output), 0);
  EXPECT_NE(output.find("pcap.txt:1"), std::string::npos) << output;
  std::ifstream in(file);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "this is not an eeprom");
}

TEST(MachineState, ASecondMachineOnTheSameFolderNamesTheFolderAndTheHolder) {
  sim::CEmulatedMachine::Get();  // this process's machine holds its state folder
  std::string output;
  const std::string folder = platform::StateFolder().string();
  EXPECT_EQ(RunMainJob("TOUCHSIM_STATE='" + folder + "'", &output), 2);
  EXPECT_NE(output.find(folder), std::string::npos) << output;
  EXPECT_NE(output.find("process " + std::to_string(::getpid()) + " ("), std::string::npos) << output;
  EXPECT_EQ(output.find("Touch controllers"), std::string::npos) << output;
}

TEST(MachineState, EepromWritesArePersistedAtomically) {
  CVendorChannel channel(VendorPath("resistive"));
  ASSERT_TRUE(channel.Ok());
  // Word 5 := 0x1234 (command 'B': word index, value low, value high).
  ASSERT_TRUE(channel.Write({0x03, 0x04, 'B', 0x05, 0x34, 0x12}));
  Report reply{};
  ASSERT_TRUE(channel.Read(&reply));
  // The controller saves right after it answered.
  auto file = platform::StateFolder() / "eeprom" / "resistive.txt";
  sim::CEepromWords words{};
  for (int i = 0; i < 200 && words[5] != 0x1234; ++i) {
    if (std::filesystem::exists(file)) {
      EXPECT_FALSE(sim::LoadEepromFile(file, words).has_value());
    }
    if (words[5] != 0x1234) Sleep(10);
  }
  EXPECT_EQ(words[5], 0x1234);
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    EXPECT_EQ(entry.path().string().find(".new."), std::string::npos) << "temporary file left behind";
}

}  // namespace

namespace {

BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  MONITORINFOEXA info{};
  info.cbSize = sizeof info;
  GetMonitorInfoA(monitor, reinterpret_cast<LPMONITORINFO>(&info));
  reinterpret_cast<std::vector<MONITORINFOEXA>*>(list)->push_back(info);
  return TRUE;
}

TEST(Machine, TheDisplaysOfTheDescriptionAreTheMonitors) {
  sim::CEmulatedMachine::Get();
  std::vector<MONITORINFOEXA> monitors;
  EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].rcMonitor.right, 1920);
  EXPECT_TRUE(monitors[0].dwFlags & MONITORINFOF_PRIMARY);
  EXPECT_STREQ(monitors[1].szDevice, "\\\\.\\DISPLAY2");
  EXPECT_EQ(monitors[1].rcMonitor.left, 1920);
  EXPECT_EQ(monitors[1].rcMonitor.bottom, 1024);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
}

}  // namespace

namespace {

TEST(MachineText, DescriptionTextsReachTheDeviceAsUtf16) {
  EXPECT_EQ(sim::WidenText("Panel"), u"Panel");
  EXPECT_EQ(sim::WidenText("Ber\xC3\xBChrung \xE2\x82\xAC"), u"Ber\u00FChrung \u20AC");
  EXPECT_EQ(sim::WidenText("\xF0\x9F\x96\x90"), u"\U0001F590");  // outside the basic plane: a pair
}

}  // namespace
