// Sorvane: boots the machine, runs "Sorvane.exe" with this command line's arguments as the
// machine's process in front, with a simulated person at each controller's panel for its touch
// windows, says per controller what became of its calibration block, and exits with the
// program's exit code.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"
#include "sim/runner/BlockStore.h"
#include "sim/runner/CalibratorHost.h"

namespace {

std::string Usage() {
  std::string usage =
      "usage: Sorvane [-4pts | -9pts | -25pts | -clr] [-devN] [--strict] [-h | --help]\n"
      "\n"
      "Runs the unattended calibrator on the emulated machine, with a simulated person at each\n"
      "controller's panel who taps the targets of its touch windows.\n"
      "\n"
      "  -4pts      4-point calibration of each controller (also without an option)\n"
      "  -9pts      9-point linearization\n"
      "  -25pts     25-point linearization\n"
      "  -clr       clear the linearization table\n"
      "  -devN      only the N-th controller found (1 to 9; 0 = all)\n"
      "  --strict   refuse arguments that are not options of the calibrator (without it they are\n"
      "             named on stderr and ignored, as the calibrator ignores them)\n"
      "  -h, --help show this text\n"
      "\n"
      "Exit codes (with several controllers, the last one's):\n";
  // The list comes from the same function that explains the final exit code, so the two texts
  // agree. The bound has to grow with any code added there; the padding lines up 10 with the
  // single digits.
  for (int code = 0; code <= 10; ++code)
    usage += std::string(code < 10 ? "   " : "  ") + std::to_string(code) + "  " + sim::SorvaneExitMeaning(code) + "\n";
  return usage;
}

// An argument the calibrator acts on, exactly as written.
bool IsCalibratorOption(const std::string& arg) {
  // The whole argument must match, case included: "-dev3" passes, while "-dev" and "-9ptsx" do
  // not.
  static const std::regex option("-(4pts|9pts|25pts|clr|dev[0-9]+)");
  return std::regex_match(arg, option);
}

// One controller of the run with its block beforehand. An empty device path in desc marks a
// controller the device layer did not find, and before then stays unverified.
struct CVisit {
  std::shared_ptr<sim::CEmulatedController> controller;
  TOUCH_DEVICE_DESC desc{};
  sim::CCalibrationBlock before;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (runner::AsksForHelp(argc, argv)) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  bool strict = false;
  std::vector<std::string> ignored;
  std::string commandLine = "Sorvane.exe";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--strict") {
      strict = true;
      continue;
    }
    if (!IsCalibratorOption(arg)) ignored.push_back(arg);
    // Unknown arguments are passed on too, so the calibrator reads the same line the user typed,
    // apart from --strict. One that contains a space is quoted to remain a single argument.
    commandLine += ' ';
    commandLine += arg.find(' ') == std::string::npos ? arg : "\"" + arg + "\"";
  }
  if (!ignored.empty()) {
    // Strictness is judged after the loop, so --strict works before or after the argument it
    // refuses.
    if (strict) return runner::RefuseCommandLine("Sorvane", "'" + ignored.front() + "' is not an option of the calibrator");
    for (const auto& arg : ignored)
      std::fprintf(stderr, "Sorvane: '%s' is not an option of the calibrator; it ignores it and runs %s (--strict "
                           "refuses such arguments)\n",
                   arg.c_str(), sim::DescribeCalibratorRun(commandLine).c_str());
  }
  sim::CEmulatedMachine::Get();
  sim::InstallProgramFiles();

  // Each controller's block before the run, to say afterwards what became of it.
  const auto order = sim::CalibratorOrder(commandLine);
  const auto found = sim::FindTouchControllers();
  std::vector<CVisit> visits;
  for (const auto& controller : order) {
    CVisit visit;
    visit.controller = controller;
    // Descriptors are matched through the emulated controller behind their path, since the
    // calibrator's order and the device layer's list come from separate enumerations.
    for (const auto& [desc, product] : found)
      if (sim::ControllerAt(desc.szDevicePath) == controller) visit.desc = desc;
    if (visit.desc.szDevicePath[0]) visit.before = sim::ReadCalibrationBlock(visit.desc, *controller);
    visits.push_back(visit);
  }
  std::string names;
  for (const auto& visit : visits) names += (names.empty() ? "" : ", ") + visit.controller->Description().m_name;
  const bool windows = !sim::IsCalibratorClearRun(commandLine);
  std::printf("%s: %s (%zu controller(s)%s%s)%s\n", commandLine.c_str(), sim::DescribeCalibratorRun(commandLine).c_str(),
              visits.size(), names.empty() ? "" : ": ", names.c_str(),
              windows ? "; a person at each panel taps the targets of its window" : "");

  // A person at each controller's panel, in the order the calibrator visits them.
  sim::CPeopleAtPanels people(order);
  people.Start();
  int code;
  {
    // The reporter's scope closes with the run, which joins its thread, so no waiting message can
    // land among the summary lines below.
    sim::CWaitReporter reporter("  ", "Sorvane.exe",
                                "the person taps the targets of each controller's window in turn; each window then "
                                "writes its block and reads it back");
    code = sim::RunProgram(commandLine);
  }
  // Stopping first makes the last person's taps part of the final list.
  people.Stop();
  const auto taps = people.Taps();
  for (size_t i = 0; i < visits.size(); ++i) {
    const CVisit& visit = visits[i];
    std::printf("  %s: ", visit.controller->Description().m_name.c_str());
    // Windows and visits are paired by position: with three visits and two windows, the third
    // controller is reported as having had no touch window.
    if (i < taps.size())
      std::printf("touch window shown, %zu target(s) tapped; ", taps[i].size());
    else
      std::printf("no touch window; ");
    if (!visit.desc.szDevicePath[0]) {
      std::printf("the device layer does not find it\n");
      continue;
    }
    const sim::CCalibrationBlock after = sim::ReadCalibrationBlock(visit.desc, *visit.controller);
    if (!after.verified) {
      std::printf("its block does not read back and verify\n");
      continue;
    }
    // The comparison stops before the checksum word, so it covers the data in front of it. A block
    // that was unverified before the run counts as written once it verifies, while rewriting
    // identical values is reported as unchanged.
    const bool changed = !visit.before.verified ||
                         !std::equal(after.words, after.words + EEPROM_CHECKSUM_WORD, visit.before.words);
    std::printf("block %s: %s\n", changed ? "written, read back and verified" : "unchanged", after.keptIn.c_str());
  }
  std::printf("%s: exit code %d: %s\n", commandLine.c_str(), code, sim::SorvaneExitMeaning(code));
  std::fflush(stdout);
  // RunProgram's -1 is turned into 2, since a negative number does not survive as a process exit
  // status.
  std::exit(code < 0 ? 2 : code);
}
