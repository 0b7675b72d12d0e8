// The programs' own executables as a person starts them: -h/--help answers with the usage before
// the machine boots, arguments a program does not take are refused (or named and ignored by the
// calibrator, which ignores text it does not know), and each run ends with what it did.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/StateFolder.h"
#include "tests/support/RunCommand.h"

namespace {

touchtest::CCommandRun RunExe(const std::string& env, const std::string& commandLine) {
  return touchtest::RunCommand(env + " " TOUCH_BIN_DIR "/" + commandLine + " 2>&1");
}

class Executables : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = platform::StateFolder() / "executables";
    std::filesystem::create_directories(m_root);
    m_state = m_root / "state";
    // A machine without controllers: a program's run on it takes seconds.
    m_machine = m_root / "empty.ini";
    std::ofstream(m_machine) << "[machine]\nname = empty\n\n[display main]\nx = 0\ny = 0\nwidth = 640\nheight = 480\n";
  }
  std::string Env() const {
    return "TOUCHSIM_STATE='" + m_state.string() + "' TOUCHSIM_MACHINE='" + m_machine.string() +
           "' TOUCHSIM_CLOCK_SPEED=20";
  }
  std::filesystem::path m_root, m_state, m_machine;
};

TEST_F(Executables, HelpAndRefusedArgumentsChangeNothing) {
  struct {
    const char* commandLine;
    int exitCode;
    const char* says;
  } cases[] = {
      {"Sorvane --help", 0, "usage: Sorvane [-4pts | -9pts | -25pts | -clr] [-devN] [--strict]"},
      {"Sorvane -4pts -h", 0, "10  the calibration points lie too close together"},
      {"Sorvane --strict -25pt", 2, "Sorvane: '-25pt' is not an option of the calibrator"},
      {"Pellux --help", 0, "usage: Pellux"},
      {"Pellux -h", 0, "\"ForceCloseMessage\""},
      {"Pellux --bogus", 2, "Pellux: '--bogus': the program takes no arguments"},
      {"Varsel --help", 0, "Exit code: the number of controller ids refreshed"},
      {"Varsel now", 2, "Varsel: 'now': the program takes no arguments"},
      {"Mirtane -h", 0, "Exit codes: 0 nothing raised, 1 the time, 2 the area, 3 both."},
      {"Mirtane 600", 2, "Mirtane: '600': the program takes no arguments"},
      {"HIDTirokaTouch --help", 0, "usage: HIDTirokaTouch [--script FILE]"},
      {"HIDTirokaTouch --scirpt x.txt", 2, "HIDTirokaTouch: '--scirpt' is not an argument of it"},
      {"touchrun --help", 0, "usage: touchrun"},
      {"touchrun", 2, "touchrun: no program to run"},
  };
  for (const auto& c : cases) {
    const touchtest::CCommandRun run = RunExe(Env(), c.commandLine);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.commandLine << ":\n" << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.commandLine << ":\n" << run.out;
    if (c.exitCode == 2) {
      EXPECT_NE(run.out.find("--help shows the usage; nothing was done"), std::string::npos) << run.out;
    }
    // Answered or refused before the machine boots: no state was made.
    EXPECT_FALSE(std::filesystem::exists(m_state)) << c.commandLine;
  }
}

// Without --strict the calibrator's executable names what the calibrator will ignore and what it
// runs instead, then runs it and says how it ended.
TEST_F(Executables, TheCalibratorNamesIgnoredTextAndEndsWithItsExitCode) {
  const touchtest::CCommandRun run = RunExe(Env(), "Sorvane --help-me -25pt");
  EXPECT_NE(run.out.find("Sorvane: '-25pt' is not an option of the calibrator; it ignores it and runs a 4-point "
                         "calibration of every controller"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("'--help-me' is not an option"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("exit code 0: nothing done"), std::string::npos) << run.out;
  EXPECT_EQ(run.exitCode, 0) << run.out;
}

TEST_F(Executables, TheToolsSayWhatTheyDid) {
  // The machine starts with Windows' defaults: 500 ms is not below the minimum, a 4-pixel area is.
  const touchtest::CCommandRun mirtane = RunExe(Env(), "Mirtane");
  EXPECT_NE(mirtane.out.find("Mirtane: double-click time 500 -> 500 ms, area 4x4 -> 80x80 px; exit code 2: the "
                             "double-click area raised"),
            std::string::npos)
      << mirtane.out;
  EXPECT_EQ(mirtane.exitCode, 2);

  const touchtest::CCommandRun varsel = RunExe(Env(), "Varsel");
  EXPECT_NE(varsel.out.find("Varsel: exit code 0: 0 controller id(s) refreshed"), std::string::npos) << varsel.out;
}

}  // namespace
