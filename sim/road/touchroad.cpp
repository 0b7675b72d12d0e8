// The main job: boots the emulated machine, shows what the system sees of it through the
// user-mode HID interfaces (every HID collection, and the touch controllers among them), then
// runs the unattended calibrator as a program of the machine to calibrate and linearize each
// controller through its touch windows with a simulated person at each panel, measures how far
// the touch reports are from the touches, and ends with a summary and an exit code that says
// whether every controller's block was written and verified.
#include <hidsdi.h>
#include <setupapi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/AtomicFile.h"
#include "platform/base/Clock.h"
#include "platform/base/StateFolder.h"
#include "sim/machine/Machine.h"
#include "sim/person/Person.h"
#include "sim/road/Accuracy.h"
#include "sim/road/QuillonProbe.h"
#include "sim/runner/BlockStore.h"
#include "sim/runner/CalibratorHost.h"
#include "touchcore/HidTouch.h"
#include "touchcore/TouchWnd.h"

namespace {

struct CCollectionInfo {
  std::string path;
  HIDD_ATTRIBUTES attributes{};
  std::string product;
  HIDP_CAPS caps{};
};

std::string Narrow(const WCHAR* text, size_t maxChars) {
  std::string out;
  for (size_t i = 0; i < maxChars && text[i]; ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  return out;
}

std::vector<CCollectionInfo> ListHidCollections() {
  std::vector<CCollectionInfo> list;
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  HDEVINFO set = SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return list;
  SP_DEVICE_INTERFACE_DATA itf{};
  itf.cbSize = sizeof itf;
  for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &itf); ++index) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &itf, nullptr, 0, &size, nullptr);
    std::vector<BYTE> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &itf, detail, size, nullptr, nullptr)) continue;
    CCollectionInfo info;
    info.path = detail->DevicePath;
    HANDLE h = CreateFileA(info.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    HidD_GetAttributes(h, &info.attributes);
    WCHAR product[128] = {};
    if (HidD_GetProductString(h, product, sizeof product - sizeof(WCHAR))) info.product = Narrow(product, 127);
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (HidD_GetPreparsedData(h, &preparsed)) {
      HidP_GetCaps(preparsed, &info.caps);
      HidD_FreePreparsedData(preparsed);
    }
    CloseHandle(h);
    list.push_back(info);
  }
  SetupDiDestroyDeviceInfoList(set);
  return list;
}

// Exit codes of the main job.
constexpr int kExitOk = 0;          // every controller calibrated and linearized, written and verified
constexpr int kExitFailed = 1;      // a window failed or timed out, a block was not written or verified
constexpr int kExitUsage = 2;       // wrong command line
constexpr int kExitStateNotSaved = 3;  // the registry or an EEPROM file could not be saved

constexpr const char* kUsage =
    "usage: touchroad [--list] [-h | --help]\n"
    "\n"
    "Boots the emulated machine (the description named by TOUCHSIM_MACHINE, else the built-in\n"
    "default), lists its HID collections and touch controllers, then runs the unattended\n"
    "calibrator as a program of the machine (Sorvane.exe -4pts, then Sorvane.exe -25pts) to\n"
    "calibrate and linearize every controller through its touch windows with a simulated person at\n"
    "each panel, and measures how far the touch reports are from the touches.\n"
    "\n"
    "  --list       only list the HID collections and the touch controllers\n"
    "  -h, --help   show this text\n"
    "\n"
    "Exit codes: 0  every controller's calibration and linearization were written and verified\n"
    "            1  a run of the calibrator did not end with 1 (a window failed, was cancelled or\n"
    "               timed out), a block was not written and verified, or no\n"
    "               controller was found (a result far less accurate than the panel allows is\n"
    "               a warning in the summary); with --list, a controller's block could not\n"
    "               be read and verified\n"
    "            2  wrong command line, or a clock speed the road does not work at\n"
    "            3  the machine's state (registry, EEPROM files) could not be saved, or the state\n"
    "               folder cannot be written (checked before anything runs)\n"
    "           65  a state file is damaged: the message names the file and line; fix that line,\n"
    "               or delete the file to start afresh\n"
    "\n"
    "Environment: TOUCHSIM_MACHINE (machine description), TOUCHSIM_STATE (state folder),\n"
    "TOUCHSIM_CLOCK_SPEED (the machine's clock speed; the whole road works from 0.5 to 5 times\n"
    "real time, and other speeds are refused with exit code 2).\n";

// The clock speeds at which the whole road is known to work: the simulated person, the windows
// and the controllers keep pace with each other (measured at 0.5, 1, 3 and 5).
constexpr double kRoadMinClockSpeed = 0.5;
constexpr double kRoadMaxClockSpeed = 5;

bool RoadClockSpeedOk(double speed) { return speed >= kRoadMinClockSpeed && speed <= kRoadMaxClockSpeed; }

void SayClockSpeedRefused(const char* source, double speed) {
  std::fprintf(stderr,
               "touchroad: %s is %g: the main job works at clock speeds from %g to %g (the simulated person,\n"
               "the touch windows and the controllers keep pace with each other there); other programs of the\n"
               "machine accept 0.001 to 1000\n",
               source, speed, kRoadMinClockSpeed, kRoadMaxClockSpeed);
}

struct COptions {
  bool listOnly = false;
  bool help = false;
  std::string error;
};

COptions ParseOptions(int argc, char** argv) {
  COptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--list") {
      options.listOnly = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else {
      options.error = (arg.size() > 1 && arg[0] == '-' ? "unknown option '" : "unexpected argument '") + arg + "'";
      return options;
    }
  }
  return options;
}

RECT DisplayOf(const sim::CControllerDescription& d) {
  const auto& machine = sim::CEmulatedMachine::Get().Description();
  const sim::CDisplayDescription* display =
      d.m_display.empty() ? machine.PrimaryDisplay() : machine.FindDisplay(d.m_display);
  if (!display) return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return RECT{display->m_x, display->m_y, display->m_x + display->m_width, display->m_y + display->m_height};
}

// What the road did with one controller, for the summary.
struct CControllerRun {
  std::string name;
  std::string model;
  TOUCH_DEVICE_DESC desc{};    // its vendor collection
  std::shared_ptr<sim::CEmulatedController> controller;
  bool repaired = false;       // its block did not verify at the start and was repaired
  bool blockUsable = false;    // a verified block was read (the windows write only then)
  WORD before[EEPROM_CAL_WORDS] = {};  // the block before the calibrator's run
  bool calibrationVerified = false, linearizationVerified = false;  // new block read back
  road::CErrorStats calibrated, linearized;
  std::string storedAt;         // where the new block was read back from
  std::string keptAt;           // where its block was at the start
  bool factory = false;         // it held the factory block at the start (no stored calibration)
  std::vector<std::string> warnings;
  bool poor = false;            // far less accurate than the panel allows: a warning
  bool Written() const { return calibrationVerified && linearizationVerified; }
  bool Succeeded() const { return Written(); }
};

void PrintFigures(const char* label, const road::CErrorStats& e) {
  std::printf("        %-9s mean %4.1f px %5.2f mm, 95th percentile %4.1f px %5.2f mm, max %4.1f px %5.2f mm"
              " (%zu reports%s)\n",
              label, e.meanPx, e.meanMm, e.p95Px, e.p95Mm, e.maxPx, e.maxMm, e.samples,
              e.missed ? ", points missed" : "");
}

// Where the system puts a grid of touches, against where they were, in calibrated mode: touches
// as the panel reads them (with its noise), and noise-free ones (the error of the mapping alone),
// beside the noise floor.
road::CErrorStats PrintAccuracy(CHidTouch& touch, sim::CEmulatedController& controller, const RECT& display,
                                const char* after) {
  touch.SetHidReportFormat(HID_CALED);
  std::printf("      accuracy after %s, 9 x 7 touches:\n", after);
  const road::CErrorStats readings = road::MeasureAccuracy(controller, display, 9, 7, true);
  PrintFigures("readings", readings);
  PrintFigures("exact", road::MeasureAccuracy(controller, display, 9, 7, false));
  std::printf("        %-9s mean %4.1f px %5.2f mm, 95th percentile %4.1f px %5.2f mm\n", "floor", readings.floorMeanPx,
              readings.floorMeanMm, readings.floorP95Px, readings.floorP95Mm);
  return readings;
}

// A corner at the edge of the device range was clamped there: the panel reached past it.
bool CornersClamped(const WORD* corners) {
  for (int i = 0; i < 8; ++i)
    if (corners[i] == 0 || corners[i] >= 4095) return true;
  return false;
}

// An error far above what the panel's noise allows.
bool FarAboveFloor(const road::CErrorStats& e) {
  return e.samples > 0 && e.meanPx > 3 * e.floorMeanPx + 3;
}

// The words 0-62 as the controller holds them, with a checksum over them written to word 63:
// a block whose write was interrupted verifies again (its corners are then calibrated anew).
bool RepairChecksum(CHidTouch& touch) {
  WORD words[EEPROM_CAL_WORDS] = {};
  for (int w = 0; w < EEPROM_CHECKSUM_WORD; ++w)
    if (!touch.HIDGetEEPROM(static_cast<WORD>(w), &words[w])) return false;
  return touch.HIDSetEEPROM(EEPROM_CHECKSUM_WORD, CalcCheckSum(words)) && touch.ReadAndVerifyControllerNoUI();
}

// The road writes every controller's block: a state folder that takes no writes stops it before
// anything runs, not after both calibrator passes.
bool StateFolderWritable(std::string* problem) {
  const auto probe = platform::StateFolder() / (".touchroad-write-check." + std::to_string(::getpid()));
  if (!platform::WriteFileAtomically(probe, "touchroad\n", problem)) return false;
  std::error_code ec;
  std::filesystem::remove(probe, ec);
  return true;
}

// Runs the unattended calibrator as a process of the machine, with a person at each controller's
// panel for its windows; its exit code.
int RunCalibrator(const std::string& option, int* pWindows) {
  const std::string commandLine = "Sorvane.exe " + option;
  sim::CPeopleAtPanels people(sim::CalibratorOrder(commandLine));
  people.SnapshotsTo((platform::StateFolder() / "snapshots").string());
  people.Start();
  std::printf("\n  %s: the calibrator shows each controller's touch window in turn\n", commandLine.c_str());
  int code;
  {
    sim::CWaitReporter reporter("      ", "the " + commandLine,
                              "the people tap the targets of its windows, then each window writes its block and "
                              "reads it back");
    code = sim::RunProgram(commandLine);
  }
  people.Stop();
  *pWindows = people.WindowsSeen();
  std::printf("  %s: exit code %d (%s), %d touch window(s)\n", commandLine.c_str(), code, sim::SorvaneExitMeaning(code),
              *pWindows);
  for (const auto& path : people.Snapshots()) std::printf("    snapshot: %s\n", path.c_str());
  return code;
}

// Reads a controller's block back through the device layer after a calibrator run, prints it
// and measures the accuracy; true when the block read back and verified (with a table after a
// linearization). `*pChanged` says whether it differs from `previous`.
bool ReadBack(CControllerRun& run, const WORD* previous, bool linearized, bool* pChanged) {
  HTOUCHDEV h = OpenHidTouch(run.desc);
  CHidTouchRef touch = g_HidTouchList.Find(h);
  if (!touch) {
    std::printf("    %s: cannot open\n", run.name.c_str());
    return false;
  }
  const sim::CControllerDescription& d = run.controller->Description();
  const RECT display = DisplayOf(d);
  bool written = false, changed = false;
  std::printf("    %s, display %dx%d at (%d,%d):\n", run.name.c_str(), display.right - display.left,
              display.bottom - display.top, display.left, display.top);
  if (touch->ReadAndVerifyControllerNoUI()) {
    const WORD* w = touch->m_wEeprom;
    written = true;
    changed = !std::equal(w, w + EEPROM_CHECKSUM_WORD, previous);
    if (!linearized) {
      const bool table = CalTableInUse(w);
      const WORD* corners = table ? w + 33 : w;
      std::printf("      corners written (LL, LR, UL, UR%s): (%u,%u) (%u,%u) (%u,%u) (%u,%u)%s\n",
                  table ? ", beside the table" : "", corners[0], corners[1], corners[2], corners[3], corners[4],
                  corners[5], corners[6], corners[7], changed ? "" : " (the same as before)");
      if (changed && CornersClamped(corners))
        run.warnings.push_back("calibration corners clamped at the edge of the device range");
    } else {
      std::printf("      corners written (words 33-40): (%u,%u) (%u,%u) (%u,%u) (%u,%u)%s\n", w[33], w[34], w[35],
                  w[36], w[37], w[38], w[39], w[40], changed ? "" : " (the same as before)");
      std::printf("      table (dx,dy), bottom row first:\n");
      for (int row = 0; row < 5; ++row) {
        std::printf("       ");
        for (int column = 0; column < 5; ++column) {
          const WORD v = w[8 + 5 * row + column];
          std::printf(" (%4d,%4d)", static_cast<signed char>(v & 0xFF), static_cast<signed char>(v >> 8));
        }
        std::printf("\n");
      }
      if (changed && CornersClamped(w + 33))
        run.warnings.push_back("linearization corners clamped at the edge of the device range");
      written = CalTableInUse(w);
      run.storedAt = sim::WhereStored(*touch.Get(), *run.controller);
    }
    std::copy(w, w + EEPROM_CAL_WORDS, run.before);
  } else {
    std::printf("      the block does not read back and verify\n");
  }
  const road::CErrorStats stats =
      PrintAccuracy(*touch.Get(), *run.controller, display, linearized ? "25-point linearization" : "4-point calibration");
  (linearized ? run.linearized : run.calibrated) = stats;
  touch->Close();
  touch = CHidTouchRef();
  g_HidTouchList.Remove(h);
  *pChanged = changed;
  return written;
}

// The calibration step: the unattended calibrator calibrates every controller (Sorvane.exe -4pts)
// and then linearizes it (Sorvane.exe -25pts); after each run every controller's block is read
// back and its accuracy measured. False when a run of the calibrator did not end with 1.
bool CalibrationStep(std::vector<CControllerRun>& runs, std::vector<std::string>* pProblems) {
  sim::InstallProgramFiles();
  // The snapshots of an earlier run would lie beside this run's unnamed.
  std::error_code ec;
  std::filesystem::remove_all(platform::StateFolder() / "snapshots", ec);
  bool ok = true;
  for (const bool linearize : {false, true}) {
    int windows = 0;
    const char* option = linearize ? "-25pts" : "-4pts";
    const int code = RunCalibrator(option, &windows);
    ok = ok && code == 1;
    if (code != 1)
      pProblems->push_back(std::string("Sorvane.exe ") + option + " ended with exit code " + std::to_string(code) +
                           ": " + sim::SorvaneExitMeaning(code));
    for (CControllerRun& run : runs) {
      if (!run.controller || !run.blockUsable) continue;
      WORD previous[EEPROM_CAL_WORDS];
      std::copy(run.before, run.before + EEPROM_CAL_WORDS, previous);
      // Written: the block read back and verified, and this run wrote it: it changed, or the
      // calibrator said it wrote every block (the same corners may be written again).
      bool changed = false;
      const bool written = ReadBack(run, previous, linearize, &changed) && (changed || code == 1);
      (linearize ? run.linearizationVerified : run.calibrationVerified) = written;
    }
  }
  for (CControllerRun& run : runs) {
    if (FarAboveFloor(run.linearized)) {
      run.poor = true;
      run.warnings.push_back("error after linearization far above the noise floor: calibrate again");
    }
  }
  return ok;
}

void PrintSummary(const std::vector<CControllerRun>& runs, const std::vector<std::string>& problems) {
  std::printf("\nSummary:\n");
  for (const auto& problem : problems) std::printf("  %s\n", problem.c_str());
  if (runs.empty()) std::printf("  no touch controller was found: nothing was calibrated\n");
  for (const CControllerRun& run : runs) {
    std::printf("  %s (%s): %s", run.name.c_str(), run.model.empty() ? "model unknown" : run.model.c_str(),
                run.Written() && run.poor ? "calibrated and linearized, written and verified, but POOR accuracy"
                : run.Written()           ? "calibrated and linearized, written and verified"
                                          : "FAILED");
    if (!run.Written()) {
      if (!run.blockUsable)
        std::printf(" (its block could not be read and verified, so nothing was written)");
      else
        std::printf(" (4-point calibration %s; 25-point linearization %s)",
                    run.calibrationVerified ? "written and verified" : "not written",
                    run.linearizationVerified ? "written and verified" : "not written");
    }
    std::printf("%s\n", run.repaired ? "; its damaged block was repaired first" : "");
    if (!run.Written()) {
      // The figures of a run that was not kept say nothing about the controller.
      if (!run.keptAt.empty() && run.calibrationVerified)
        std::printf("    its block holds the new 4-point calibration without a linearization, in: %s\n",
                    run.keptAt.c_str());
      else if (!run.keptAt.empty())
        std::printf("    its %s block is still in: %s\n", run.factory ? "factory" : "old", run.keptAt.c_str());
      continue;
    }
    if (run.linearized.samples)
      std::printf("    error after linearization: mean %.1f px (%.2f mm), 95th percentile %.1f px, max %.1f px; "
                  "noise floor mean %.1f px\n",
                  run.linearized.meanPx, run.linearized.meanMm, run.linearized.p95Px, run.linearized.maxPx,
                  run.linearized.floorMeanPx);
    if (!run.storedAt.empty()) {
      const auto unsaved = platform::UnsavedStateFiles();
      const bool lost = std::any_of(unsaved.begin(), unsaved.end(),
                                    [&](const std::string& file) { return run.storedAt.ends_with(file); });
      std::printf("    block stored in: %s%s\n", run.storedAt.c_str(),
                  lost ? " (NOT KEPT: that file could not be saved)" : "");
    }
    for (const auto& warning : run.warnings) std::printf("    warning: %s\n", warning.c_str());
  }
}

}  // namespace

// touchroad [--list] [-h | --help]: see kUsage.
int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The command line is checked before the machine boots, so a wrong one changes nothing.
  const COptions options = ParseOptions(argc, argv);
  if (!options.error.empty()) {
    std::fprintf(stderr, "touchroad: %s\n\n%s", options.error.c_str(), kUsage);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  // A speed the road does not work at is refused before the machine boots (from the environment)
  // or before anything is done on it (from the machine description).
  if (const char* env = std::getenv("TOUCHSIM_CLOCK_SPEED"); env && *env && !options.listOnly) {
    double speed = 0;
    std::string problem;
    if (platform::ParseClockSpeed(env, &speed, &problem) && !RoadClockSpeedOk(speed)) {
      SayClockSpeedRefused("TOUCHSIM_CLOCK_SPEED", speed);
      return kExitUsage;
    }
  }
  if (!options.listOnly) {
    std::string problem;
    if (!StateFolderWritable(&problem)) {
      std::fprintf(stderr,
                   "touchroad: the state folder %s cannot be written (%s): no calibration could be kept, so nothing "
                   "was run.\nMake the folder writable, or name another one with TOUCHSIM_STATE.\n",
                   platform::StateFolder().c_str(), problem.c_str());
      return kExitStateNotSaved;
    }
  }
  const auto& machine = sim::CEmulatedMachine::Get();
  if (!options.listOnly && !RoadClockSpeedOk(platform::CClock::Speed())) {
    SayClockSpeedRefused("the machine's clock_speed", platform::CClock::Speed());
    return kExitUsage;
  }
  std::printf("Machine \"%s\" (%s): %zu controller(s), %zu other HID device(s), %zu display(s)\n",
              machine.Description().m_name.c_str(), machine.Description().m_fileName.c_str(),
              machine.Description().m_controllers.size(), machine.Description().m_hidDevices.size(),
              machine.Description().m_displays.size());
  std::printf("State folder: %s\n\n", platform::StateFolder().string().c_str());

  const auto collections = ListHidCollections();
  std::printf("HID collections (%zu):\n", collections.size());
  for (const auto& c : collections) {
    std::printf("  %s\n", c.path.c_str());
    std::printf("    vid 0x%04X  pid 0x%04X  \"%s\"  usage %04X:%04X  input %u  output %u  feature %u\n",
                c.attributes.VendorID, c.attributes.ProductID, c.product.c_str(), c.caps.UsagePage, c.caps.Usage,
                c.caps.InputReportByteLength, c.caps.OutputReportByteLength, c.caps.FeatureReportByteLength);
  }
  const auto found = sim::FindTouchControllers();
  std::printf("\nTouch controllers (%zu):\n", found.size());
  if (!options.listOnly && !found.empty()) {
    std::printf("\n  The accuracy figures compare where the simulated person touched with where the touch reports\n"
                "  that reach the system put the touch: \"readings\" are touches as the panel reads them, with its\n"
                "  noise; \"exact\" are the panel's noise-free readings (the error of the mapping alone); \"floor\"\n"
                "  is the error a perfect mapping would have with the same noisy readings, the best possible.\n\n");
  }
  std::vector<CControllerRun> runs;
  int blocksUnread = 0;  // controllers whose block could not be read and verified (or opened)
  for (const auto& [desc, product] : found) {
    std::printf("  %s\n    \"%s\"  input %d  output %d\n", desc.szDevicePath, product.c_str(), desc.nInputLength,
                desc.nOutputLength);
    auto controller = sim::ControllerAt(desc.szDevicePath);
    CControllerRun run;
    run.name = controller ? controller->Description().m_name : std::string(desc.szDevicePath);
    HTOUCHDEV h = OpenHidTouch(desc);
    CHidTouchRef touch = g_HidTouchList.Find(h);
    if (!touch) {
      std::printf("    cannot open\n");
      ++blocksUnread;
      if (!options.listOnly) runs.push_back(run);
      continue;
    }
    char model[64] = {}, type[64] = {}, version[64] = {};
    const bool ok = touch->GetDevModelName(model) && touch->GetDevTypeName(type) && touch->GetDevVersion(version);
    if (ok) {
      run.model = model;
      std::printf("    model \"%s\"  type \"%s\"  version \"%s\"\n", model, type, version);
    } else {
      std::printf("    no answer to the identification commands\n");
    }
    // The calibration block: read, checksum verified, corners in record order.
    run.blockUsable = touch->ReadAndVerifyControllerNoUI() != 0;
    if (!run.blockUsable && !options.listOnly) {
      std::printf("    the calibration block of %s does not verify (damaged, or a write was interrupted): repairing "
                  "its checksum so that it can be calibrated again\n",
                  run.name.c_str());
      run.repaired = RepairChecksum(*touch.Get());
      run.blockUsable = run.repaired;
      std::printf("    %s\n", run.repaired ? "repaired: the block verifies again; its calibration follows"
                                             : "the block could not be repaired (the controller does not answer the "
                                               "EEPROM commands)");
    }
    if (run.blockUsable) {
      const WORD* w = touch->m_wEeprom;
      if (controller) {
        run.factory = sim::HoldsFactoryBlock(w);
        run.keptAt = sim::WhereStored(*touch.Get(), *controller);
      }
      const bool table = CalTableInUse(w);
      const WORD* corners = table ? w + 33 : w;  // with a table its corners are in words 33-40
      std::printf("    calibration block verified (checksum 0x%04X); corners LL (%u,%u) LR (%u,%u) UL (%u,%u) UR (%u,%u); "
                  "linearization table %s\n",
                  w[63], corners[0], corners[1], corners[2], corners[3], corners[4], corners[5], corners[6], corners[7],
                  table ? "present" : "not present");
      if (run.factory)
        std::printf("    it holds the factory calibration block: no stored calibration (a first run, or its stored "
                    "block was deleted)\n");
      else if (!run.keptAt.empty())
        std::printf("    block kept in: %s\n", run.keptAt.c_str());
    } else {
      std::printf("    calibration block could not be read and verified\n");
      ++blocksUnread;
    }
    run.desc = desc;
    run.controller = controller;
    if (run.blockUsable) std::copy(touch->m_wEeprom, touch->m_wEeprom + EEPROM_CAL_WORDS, run.before);
    touch->Close();
    touch = CHidTouchRef();
    g_HidTouchList.Remove(h);
    if (!options.listOnly) runs.push_back(run);
  }
  std::string factory;
  for (const auto& run : runs)
    if (run.factory) factory += (factory.empty() ? "" : ", ") + run.name;
  if (!factory.empty())
    std::printf("\n  Holding the factory calibration block (no stored calibration): %s\n", factory.c_str());
  bool calibratorOk = true;
  std::vector<std::string> calibratorProblems;
  if (!options.listOnly && !runs.empty()) calibratorOk = CalibrationStep(runs, &calibratorProblems);
  if (!options.listOnly) road::RunQuillonProbe();
  // What could not be saved (the registry or an EEPROM file) does not last beyond this run.
  const bool stateLost = sim::CEmulatedMachine::StateNotSaved();
  if (options.listOnly) {
    if (blocksUnread)
      std::printf("\nThe calibration block of %d controller(s) could not be read and verified.\n", blocksUnread);
    return stateLost ? kExitStateNotSaved : blocksUnread ? kExitFailed : kExitOk;
  }
  PrintSummary(runs, calibratorProblems);
  if (stateLost) {
    std::printf("  the machine's state could not be saved (see the messages above); not kept:\n");
    for (const auto& file : platform::UnsavedStateFiles()) std::printf("    %s\n", file.c_str());
    return kExitStateNotSaved;
  }
  bool allGood = !runs.empty() && calibratorOk;
  for (const auto& run : runs) allGood = allGood && run.Succeeded();
  return allGood ? kExitOk : kExitFailed;
}
