// The main job as a person runs it: its command line, its exit codes and summary, and the
// recovery of a controller whose calibration block was left damaged.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/StateFolder.h"
#include "sim/controller/ControllerIdentity.h"
#include "sim/controller/Eeprom.h"
#include "tests/support/Unwritable.h"
#include "tests/support/RunCommand.h"

namespace {

using CRun = touchtest::CCommandRun;

CRun RunRoad(const std::string& env, const std::string& args) {
  return touchtest::RunCommand(env + " " TOUCH_BIN_DIR "/touchroad " + args + " 2>&1");
}

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = platform::StateFolder() / "road";
    std::filesystem::create_directories(m_root);
    m_state = m_root / "state";
    // One resistive controller on a small display, so that a whole road takes seconds.
    m_machine = m_root / "machine.ini";
    std::ofstream(m_machine) << "[machine]\nname = small\n\n"
                                "[display main]\nx = 0\ny = 0\nwidth = 640\nheight = 480\n\n"
                                "[controller front]\nbus = usb\nkind = resistive\nvid = 0x3F7A\npid = 0x0001\n"
                                "model = TR4000U\ntype = Resistive\nversion = 4.12\n"
                                "width_mm = 160\nheight_mm = 120\npanel_offset_x = 0.02\npanel_rotation = 0.5\n"
                                "panel_noise = 1\n";
  }
  // The machine's clock runs 3 times faster than real time, well inside the road's range.
  std::string Env() const {
    return "TOUCHSIM_STATE='" + m_state.string() + "' TOUCHSIM_MACHINE='" + m_machine.string() +
           "' TOUCHSIM_CLOCK_SPEED=3";
  }
  std::filesystem::path m_root, m_state, m_machine;
};

TEST_F(Road, HelpAndAWrongCommandLineChangeNothing) {
  struct {
    const char* args;
    int exitCode;
    const char* says;
  } cases[] = {
      {"--help", 0, "usage: touchroad"},
      {"-h", 0, "Exit codes:"},
      {"--bogus", 2, "unknown option '--bogus'"},
      {"calibrate", 2, "unexpected argument 'calibrate'"},
      {"--list extra", 2, "unexpected argument 'extra'"},
  };
  for (const auto& c : cases) {
    const CRun run = RunRoad(Env(), c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.args << ":\n" << run.out;
    // Refused or answered before the machine boots: no state was made.
    EXPECT_FALSE(std::filesystem::exists(m_state)) << c.args;
  }
  // A clock speed the road does not keep pace at is refused the same way.
  for (const char* speed : {"10", "0.1"}) {
    const CRun run = RunRoad(Env() + " TOUCHSIM_CLOCK_SPEED=" + speed, "");
    EXPECT_EQ(run.exitCode, 2) << speed;
    EXPECT_NE(run.out.find("the main job works at clock speeds from 0.5 to 5"), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(m_state)) << speed;
  }
}

// A state folder that takes no writes (the stand-in's knob, so that root sees it too) stops the
// whole run before the machine boots, not after both calibrator passes.
TEST_F(Road, AStateFolderThatTakesNoWritesStopsItAtOnce) {
  const CRun run = RunRoad(Env() + " TOUCHSIM_STATE_READONLY=1", "");
  EXPECT_EQ(run.exitCode, 3) << run.out;
  EXPECT_NE(run.out.find("touchroad: the state folder " + m_state.string() + " cannot be written"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Read-only file system"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Touch controllers"), std::string::npos) << run.out;
}

TEST_F(Road, ADamagedBlockIsNamedRepairedAndCalibratedAgain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A whole calibration road under a sanitizer takes ten minutes; the pieces it runs are tested
  // under the sanitizers one by one.
  GTEST_SKIP() << "the main job's whole road runs in the default build only";
#endif
  // The controller's factory EEPROM with one corner word changed behind the checksum's back, as
  // an interrupted write leaves it.
  const auto eeprom = m_state / "eeprom" / "front.txt";
  std::filesystem::create_directories(eeprom.parent_path());
  sim::CEepromWords words = sim::FactoryEeprom(sim::CControllerIdentity::Resistive());
  words[0] = 0x0123;
  ASSERT_TRUE(sim::SaveEepromFile(eeprom, words));

  const CRun run = RunRoad(Env(), "");
  EXPECT_NE(run.out.find("the calibration block of front does not verify"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("repaired: the block verifies again"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("front (TR4000U): calibrated and linearized, written and verified; its damaged block was "
                         "repaired first"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("block stored in: controller EEPROM, kept in " + eeprom.string()), std::string::npos)
      << run.out;
  EXPECT_EQ(run.exitCode, 0) << run.out;

  // The next boot finds the good block.
  const CRun again = RunRoad(Env(), "--list");
  EXPECT_NE(again.out.find("calibration block verified"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("could not be read and verified"), std::string::npos) << again.out;
  EXPECT_EQ(again.exitCode, 0) << again.out;
}

// A list that could not read and verify a controller's block says so and exits non-zero; it
// repairs nothing.
TEST_F(Road, AListThatCouldNotReadABlockExitsNonZero) {
  const auto eeprom = m_state / "eeprom" / "front.txt";
  std::filesystem::create_directories(eeprom.parent_path());
  sim::CEepromWords words = sim::FactoryEeprom(sim::CControllerIdentity::Resistive());
  words[0] = 0x0123;  // behind the checksum's back
  ASSERT_TRUE(sim::SaveEepromFile(eeprom, words));
  const CRun run = RunRoad(Env(), "--list");
  EXPECT_NE(run.out.find("calibration block could not be read and verified"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("The calibration block of 1 controller(s) could not be read and verified."),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.exitCode, 1) << run.out;
  sim::CEepromWords kept{};
  ASSERT_FALSE(sim::LoadEepromFile(eeprom, kept).has_value());
  EXPECT_EQ(kept, words);
}

// A calibration that writes the same corners as the block already holds was written all the
// same: it read back and verified after a run of the calibrator that ended with 1.
TEST_F(Road, ACalibrationThatWritesTheSameCornersAgainIsWritten) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the main job's whole road runs in the default build only";
#endif
  // The same person calibrates the same panel first: the road's 4-point calibration then
  // writes the corners the block holds. The panel reads without noise, so which readings each
  // window averages (that depends on the host's pace) cannot change the corners.
  {
    std::ifstream in(m_machine);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("panel_noise = 1");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 15, "panel_noise = 0");
    std::ofstream(m_machine) << text;
  }
  CRun first;
  {
    const std::string command = Env() + " TOUCHSIM_CLOCK_SPEED=1 " TOUCH_BIN_DIR "/Sorvane -4pts 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) first.out += buffer;
    const int status = pclose(pipe);
    first.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ASSERT_EQ(first.exitCode, 1) << first.out;
  const CRun run = RunRoad(Env(), "");
  EXPECT_NE(run.out.find("(the same as before)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("front (TR4000U): calibrated and linearized, written and verified"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.exitCode, 0) << run.out;
}

// Two controllers, one whose block the driver keeps in the registry and one whose block lives in
// its EEPROM, with the EEPROM files' folder unwritable: the calibrator fails on the second, yet
// the first one's block was written, read back and verified, and is kept; the summary says
// which file was not kept.
TEST_F(Road, WithOnlyTheEepromFolderUnwritableTheRegistryKeptBlockIsWritten) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the main job's whole road runs in the default build only";
#endif
  std::ofstream(m_machine, std::ios::app) << "\n[display right]\nx = 640\ny = 0\nwidth = 640\nheight = 480\n\n"
                                             "[controller side]\nbus = usb\nkind = resistive\nvid = 0x3F7A\n"
                                             "pid = 0x0001\nmodel = TR4000U\ntype = Resistive\nversion = 4.12\n"
                                             "width_mm = 160\nheight_mm = 120\npanel_noise = 1\ndisplay = right\n";
  ASSERT_EQ(RunRoad(Env(), "--list").exitCode, 0);
  // The front controller's calibration source: the driver's registry value (0), not its EEPROM.
  const auto registryFile = m_state / "registry.txt";
  std::string text;
  {
    std::ifstream in(registryFile);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string frontKey = "VID_3F7A&PID_0001\\1\\Device Parameters]\n\"CALI_SOURCE\"=dword:0000000";
  const size_t at = text.find(frontKey);
  ASSERT_NE(at, std::string::npos) << text;
  text[at + frontKey.size()] = '0';
  std::ofstream(registryFile, std::ios::trunc) << text;
  std::string runAs;
  if (!touchtest::MakeUnwritable(m_state, m_state / "eeprom", &runAs)) GTEST_SKIP() << "root without setpriv";
  const CRun run = RunRoad(Env() + " " + runAs, "");
  touchtest::RestoreWritable(m_state / "eeprom");
  EXPECT_NE(run.out.find("front (TR4000U): calibrated and linearized, written and verified"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("side (TR4000U): FAILED"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("not kept:\n    " + (m_state / "eeprom" / "side.txt").string() + "\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("nothing of this run is kept"), std::string::npos) << run.out;
  EXPECT_EQ(run.exitCode, 3) << run.out;
}

}  // namespace
