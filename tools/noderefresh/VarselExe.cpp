// Varsel's own executable: refreshes the device nodes of the machine's controllers and says which
// controllers' touch collections are present afterwards.
#include <cstdio>

#include "sim/machine/Machine.h"
#include "sim/runner/ProgramHost.h"

// Supplies the texts and the report, then leaves the run to RunProgramOfMachine, whose result
// becomes the process exit code.
int main(int argc, char** argv) {
  runner::CProgramExecutable varsel{
      "Varsel.exe",
      "usage: Varsel [-h | --help]\n"
      "\n"
      "Removes the HID device nodes of each touch controller of the emulated machine and rescans the\n"
      "device tree, through Hestrel; the touch drivers stop and start again.\n"
      "\n"
      "Exit code: the number of controller ids refreshed (0: no controller found).\n",
      [] {
        std::printf("Varsel: removing each controller's HID device nodes through Hestrel, then rescanning the "
                    "device tree\n");
      },
      [](DWORD, int code) {
        // The controllers are listed from the emulated machine itself, not from the ids the run
        // collected, so one that was not refreshed still gets its line.
        for (const auto& c : sim::CEmulatedMachine::Get().Controllers()) {
          const auto device = c->HidDevice();
          // HidDevice() can give null; such a controller is reported with 0 collections instead of
          // being dereferenced.
          const size_t collections = device ? device->InterfacePaths().size() : 0;
          std::printf("  %s (vid 0x%04X pid 0x%04X): %zu HID collection(s) present after the rescan\n",
                      c->Description().m_name.c_str(), c->Description().m_vid, c->Description().m_pid, collections);
        }
        // A negative code is no count: -1 prints as "exit code -1: 0 controller id(s) refreshed".
        std::printf("Varsel: exit code %d: %d controller id(s) refreshed\n", code, code < 0 ? 0 : code);
      }};
  return runner::RunProgramOfMachine(varsel, argc, argv);
}
