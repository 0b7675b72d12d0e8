// The emulated machine end to end: it boots on first use, its controllers answer commands through
// their driver and the HID class stand-in, their EEPROM survives the process, and bad input stops the boot with a
// clear message instead of being replaced by defaults.
#include <gtest/gtest.h>
#include <hidsdi.h>
#include <setupapi.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/AtomicFile.h"
#include "platform/base/Fatal.h"
#include "platform/base/StateFolder.h"
#include "platform/hidclass/InputSink.h"
#include "sim/machine/Machine.h"
#include "tests/support/Unwritable.h"
#include "tests/support/RunCommand.h"
#include "tests/support/VendorChannel.h"

namespace {

using touchtest::Report;

// The vendor collection path of the default machine's controller `name`.
std::string VendorPath(const std::string& name) {
  auto controller = sim::CEmulatedMachine::Get().FindController(name);
  if (!controller) return {};
  return controller->VendorCollectionPath();
}

using touchtest::CVendorChannel;

TEST(Machine, BootsTheDefaultMachineOnFirstUse) {
  GUID guid;
  HidD_GetHidGuid(&guid);
  HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA itf{};
  itf.cbSize = sizeof itf;
  DWORD count = 0;
  while (SetupDiEnumDeviceInterfaces(set, nullptr, &guid, count, &itf)) ++count;
  SetupDiDestroyDeviceInfoList(set);
  EXPECT_EQ(count, 16u);  // the five collections a driver declares per controller, and the mouse
  const auto& machine = sim::CEmulatedMachine::Get();
  ASSERT_EQ(machine.Controllers().size(), 3u);
  // The RS-232 controller is on the Lanvex bus, driven by the serial touch driver.
  auto rs232 = machine.FindController("rs232");
  ASSERT_TRUE(rs232);
  ASSERT_TRUE(rs232->HidDevice());
  EXPECT_NE(rs232->VendorCollectionPath().find("hid#ryx5000&col02#"), std::string::npos) << rs232->VendorCollectionPath();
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

// A COM port wired to a host pty boots with the machine; one wired to a device that cannot be
// opened stops the boot, naming the port and the path.
TEST_F(MachineProcess, AComPortWiredToAHostTtyOpensItAtBoot) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "this host has no pseudo-terminals";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  auto ini = m_state / "tty.ini";
  std::ofstream(ini) << "[machine]\nname = tty\ncom_tty = COM7=" << slave << "\n";
  std::string output;
  EXPECT_EQ(RunMainJob(Env() + " TOUCHSIM_MACHINE='" + ini.string() + "'", &output), 0) << output;
  close(master);
  std::ofstream(ini) << "[machine]\nname = tty\ncom_tty = COM7=/nonexistent/tty\n";
  output.clear();
  EXPECT_NE(RunMainJob(Env() + " TOUCHSIM_MACHINE='" + ini.string() + "'", &output), 0);
  EXPECT_NE(output.find("com_tty: COM7: cannot open /nonexistent/tty"), std::string::npos) << output;
}

// Only a terminal is a serial line: a file, a FIFO, a folder or a device that is no terminal is
// refused with the description's file and line, and nothing is written to it.
TEST_F(MachineProcess, AComPortWiredToSomethingOtherThanATerminalIsRefused) {
  const auto file = m_state / "not-a-tty.txt";
  std::ofstream(file) << "";
  const auto fifo = m_state / "not-a-tty.fifo";
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto ini = m_state / "tty.ini";
  for (const std::string& path : {file.string(), fifo.string(), m_state.string(), std::string("/dev/zero"),
                                 std::string("/dev/null")}) {
    std::ofstream(ini) << "[machine]\nname = tty\ncom_tty = COM7=" << path << "\n";
    std::string output;
    EXPECT_EQ(RunMainJob(Env() + " TOUCHSIM_MACHINE='" + ini.string() + "'", &output), 2) << path;
    EXPECT_NE(output.find("tty.ini:3: com_tty: COM7: cannot open " + path + ": not a terminal"), std::string::npos)
        << output;
  }
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  std::filesystem::remove(fifo);
}

// Two probes at once, as the README runs them: each process loads and frees its own reference to
// the library, so the first to end does not take the library from under the second. (The one
// library serves one touch notification at a time: the probe that begins it second sees none and
// ends with 1.)
TEST_F(MachineProcess, TwoProbesAtOnceEachKeepTheirOwnLibrary) {
  for (int run = 0; run < 2; ++run) {
    const auto probes =
        touchtest::RunCommand(Env() + " " TOUCH_BIN_DIR "/touchrun QuillonProbe.exe QuillonProbe.exe 2>&1");
    const std::string& output = probes.out;
    ASSERT_EQ(probes.signal, 0) << "run " << run << "\n" << output;
    EXPECT_GE(probes.exitCode, 0) << output;
    EXPECT_LE(probes.exitCode, 1) << output;
    EXPECT_NE(output.find("touch notification of all controllers: begun"), std::string::npos) << output;
    size_t loads = 0;
    for (size_t at = output.find("exports reached by ordinal: 174"); at != std::string::npos;
         at = output.find("exports reached by ordinal: 174", at + 1))
      ++loads;
    EXPECT_EQ(loads, 2u) << output;
  }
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
  EXPECT_NE(output.find("controllers (TirokaTouchEnumDevices): 3"), std::string::npos) << output;
  EXPECT_EQ(output.find(": 0 touch report(s)"), std::string::npos) << output;
  output.clear();
  const std::string missing = Env() + " " TOUCH_BIN_DIR "/touchrun Nowhere.exe 2>&1";
  pipe = popen(missing.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 2);
  EXPECT_NE(output.find("Nowhere.exe"), std::string::npos) << output;
  // Hestrel, the outside program the utility and the refresh tool start, is one of the machine's.
  output.clear();
  const std::string hestrel = Env() + " " TOUCH_BIN_DIR "/touchrun 'Hestrel.exe rescan' 2>&1";
  pipe = popen(hestrel.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 0) << output;
}

TEST_F(MachineProcess, ADamagedEepromFileStopsTheBootAndIsKept) {
  std::string output;
  ASSERT_EQ(RunMainJob(Env(), &output), 0) << output;
  // The first run left no EEPROM file (nothing was written); a damaged one must not be replaced.
  auto file = m_state / "eeprom" / "pcap.txt";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "this is not an eeprom\n";
  output.clear();
  EXPECT_EQ(RunMainJob(Env(), &output), platform::kExitStateFileDamaged) << output;
  EXPECT_NE(output.find("pcap.txt:1"), std::string::npos) << output;
  EXPECT_NE(output.find("the state file " + file.string() + " is damaged: fix that line, or delete the file"),
            std::string::npos)
      << output;
  std::ifstream in(file);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "this is not an eeprom");
  in.close();

  // A damaged registry stops the boot the same way, and says how to recover.
  std::filesystem::remove(file);
  std::ofstream(m_state / "registry.txt") << "[HKLM\\A\n";
  output.clear();
  EXPECT_EQ(RunMainJob(Env(), &output), platform::kExitStateFileDamaged) << output;
  EXPECT_NE(output.find("registry.txt:1: key header without a closing ']'"), std::string::npos) << output;
  EXPECT_NE(output.find("fix that line, or delete the file to start afresh"), std::string::npos) << output;
}

// A word whose save fails did not take: the controller does not acknowledge it, keeps the old
// word, and the machine says so once, naming the file and the reason.
// A state folder that takes no writes (the stand-in's knob, so that root sees it too): the run
// says which file could not be saved and why, once, and ends with a non-zero exit code.
TEST_F(MachineProcess, ARunOnAReadOnlyStateFolderSaysSoAndExitsNonZero) {
  std::filesystem::remove_all(m_state);
  std::filesystem::create_directories(m_state);
  std::string output;
  EXPECT_NE(RunMainJob(Env() + " TOUCHSIM_STATE_READONLY=1", &output), 0);
  const std::string said = "cannot save the registry to " + (m_state / "registry.txt").string() + ": cannot create ";
  ASSERT_NE(output.find(said), std::string::npos) << output;
  EXPECT_EQ(output.find(said, output.find(said) + 1), std::string::npos) << output;
  EXPECT_NE(output.find("Read-only file system"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(m_state / "registry.txt"));

  if (::geteuid() == 0) return;  // the real thing: root writes into read-only folders
  std::filesystem::permissions(m_state, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  output.clear();
  EXPECT_NE(RunMainJob(Env(), &output), 0);
  EXPECT_NE(output.find("cannot save the registry to"), std::string::npos) << output;
  std::filesystem::permissions(m_state, std::filesystem::perms::owner_all);
}

// A state folder that cannot be written at all (the real thing, as a user who may not write
// there): the machine still takes its lock, on the lock file or on the folder itself, and the
// list runs; saves fail, are said, and the exit code says so.
TEST_F(MachineProcess, TheListRunsOnAStateFolderThatCannotBeWritten) {
  for (const bool lockFileThere : {true, false}) {
    touchtest::RestoreWritable(m_state);
    std::filesystem::remove_all(m_state);
    std::filesystem::create_directories(m_state);
    std::string output;
    ASSERT_EQ(RunMainJob(Env(), &output), 0) << output;  // the folder's state, made while it can be written
    if (!lockFileThere) std::filesystem::remove(m_state / "machine.lock");
    std::string runAs;
    if (!touchtest::MakeUnwritable(m_state, m_state, &runAs)) GTEST_SKIP() << "root without setpriv writes anywhere";
    output.clear();
    const int code = RunMainJob(Env() + " " + runAs, &output);
    touchtest::RestoreWritable(m_state);
    EXPECT_TRUE(code == 0 || code == 3) << code << "\n" << output;
    EXPECT_EQ(output.find("machine.lock"), std::string::npos) << output;
    EXPECT_NE(output.find("Touch controllers (3):"), std::string::npos) << output;
  }
}

// The temporary files of writes that a killed program left are removed at the next boot; those
// of a writer still running, and other files, stay.
TEST_F(MachineProcess, TemporaryFilesOfAKilledWriteAreRemovedAtBoot) {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string gone = ".new." + std::to_string(dead) + ".";
  const std::string alive = ".new." + std::to_string(::getpid()) + ".";
  std::filesystem::create_directories(m_state / "eeprom");
  const std::filesystem::path removed[] = {m_state / ("registry.txt" + gone + "0"),
                                           m_state / "eeprom" / ("pcap.txt" + gone + "17")};
  const std::filesystem::path kept[] = {m_state / ("registry.txt" + alive + "0"), m_state / "notes.new.txt",
                                        m_state / "eeprom" / ("pcap.txt" + gone + "x")};
  for (const auto& file : removed) std::ofstream(file) << "half a wri";
  for (const auto& file : kept) std::ofstream(file) << "keep";
  std::string output;
  ASSERT_EQ(RunMainJob(Env(), &output), 0) << output;
  for (const auto& file : removed) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  for (const auto& file : kept) EXPECT_TRUE(std::filesystem::exists(file)) << file;
  for (const auto& file : kept) std::filesystem::remove(file);
}

// A clock speed the machine cannot run at is refused, not ignored.
TEST_F(MachineProcess, AClockSpeedOutOfRangeIsRefused) {
  for (const char* speed : {"fast", "5000", "0", "1e3", "-2"}) {
    std::string output;
    EXPECT_EQ(RunMainJob(Env() + " TOUCHSIM_CLOCK_SPEED=" + speed, &output), 2) << speed;
    EXPECT_NE(output.find("TOUCHSIM_CLOCK_SPEED=" + std::string(speed) + ": "), std::string::npos) << output;
    EXPECT_NE(output.find("expected a speed from 0.001 (slower) to 1000"), std::string::npos) << output;
  }
  std::string output;
  EXPECT_EQ(RunMainJob(Env() + " TOUCHSIM_CLOCK_SPEED=2.5", &output), 0) << output;
}

TEST(MachineState, AnEepromWriteThatCannotBeSavedIsNotAcknowledged) {
  CVendorChannel channel(VendorPath("resistive"));
  ASSERT_TRUE(channel.Ok());
  Report reply{};
  auto readWord = [&](BYTE index) -> int {
    if (!channel.Write({0x03, 0x02, 'C', index})) return -1;
    for (int i = 0; i < 10; ++i) {
      if (!channel.Read(&reply)) return -1;
      if (reply[2] == 'C' && reply[3] == index) return reply[4] | reply[5] << 8;
    }
    return -1;
  };
  const int before = readWord(6);
  ASSERT_GE(before, 0);
  const auto folder = platform::StateFolder() / "eeprom";
  platform::ClearStateNotSaved();
  ::testing::internal::CaptureStderr();
  {
    platform::CWriteFailureScope readOnly(folder, EROFS);
    for (BYTE value : {0x11, 0x22}) {
      ASSERT_TRUE(channel.Write({0x03, 0x04, 'B', 0x06, value, static_cast<BYTE>(before >> 8 ^ 0xFF)}));
      DWORD error = 0;
      EXPECT_FALSE(channel.Read(&reply, 600, &error)) << "acknowledged: " << int(reply[2]);
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
    }
    EXPECT_EQ(readWord(6), before);
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("cannot save the EEPROM of controller 'resistive' to " + (folder / "resistive.txt").string() +
                      ": cannot create"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Read-only file system"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(sim::CEmulatedMachine::StateNotSaved());
  platform::ClearStateNotSaved();

  // Saved again: the write is acknowledged and kept.
  ASSERT_TRUE(channel.Write({0x03, 0x04, 'B', 0x06, 0x33, static_cast<BYTE>(before >> 8 ^ 0xFF)}));
  ASSERT_TRUE(channel.Read(&reply));
  EXPECT_EQ(reply[2], 'X');
  EXPECT_EQ(readWord(6), 0x33 | (before >> 8 ^ 0xFF) << 8);
  ASSERT_TRUE(channel.Write({0x03, 0x04, 'B', 0x06, static_cast<BYTE>(before), static_cast<BYTE>(before >> 8)}));
  ASSERT_TRUE(channel.Read(&reply));
  EXPECT_FALSE(sim::CEmulatedMachine::StateNotSaved());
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
