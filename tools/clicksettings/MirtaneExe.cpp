// Mirtane's own executable: checks the machine's double-click settings and says what it raised.
#include <windows.h>

#include <cstdio>

#include "sim/runner/ProgramHost.h"

namespace {

struct CClickSettings {
  UINT time;
  int width, height;
};

// The values must follow the field order of the struct: time, width, height.
CClickSettings Current() {
  return {::GetDoubleClickTime(), ::GetSystemMetrics(SM_CXDOUBLECLK), ::GetSystemMetrics(SM_CYDOUBLECLK)};
}

// The codes are a bit mask, 1 for the time and 2 for the area, so 3 is both. They are written as
// plain numbers here and must be kept in step with the MIRTANE_SET_ bits.
const char* MirtaneExitMeaning(int code) {
  switch (code) {
    case 0: return "nothing raised";
    case 1: return "the double-click time raised";
    case 2: return "the double-click area raised";
    case 3: return "the double-click time and area raised";
    default: return "the program did not run";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Shared by the two callbacks through reference capture, so it is declared in main, where it
  // outlives the run.
  CClickSettings before{};
  runner::CProgramExecutable mirtane{
      "Mirtane.exe",
      "usage: Mirtane [-h | --help]\n"
      "\n"
      "Raises the emulated machine's double-click time (below 500 ms) and area (below 50 px) to\n"
      "HIDTouch.ini's DBCLICKSPEED and DBCLICKSIZE (section TirokaTouchDefault, in the program folder),\n"
      "or to 600 ms and 80 px.\n"
      "\n"
      "Exit codes: 0 nothing raised, 1 the time, 2 the area, 3 both.\n",
      [&] {
        // Taken ahead of the program's changes; the closing report needs it as the old side of
        // each arrow.
        before = Current();
        std::printf("Mirtane: double-click time %u ms, area %dx%d px\n", before.time, before.width, before.height);
      },
      [&](DWORD, int code) {
        // Read from the system again, not worked out from the exit code, so the report shows the
        // settings actually in force.
        const CClickSettings after = Current();
        std::printf("Mirtane: double-click time %u -> %u ms, area %dx%d -> %dx%d px; exit code %d: %s\n", before.time,
                    after.time, before.width, before.height, after.width, after.height, code,
                    MirtaneExitMeaning(code));
      }};
  return runner::RunProgramOfMachine(mirtane, argc, argv);
}
