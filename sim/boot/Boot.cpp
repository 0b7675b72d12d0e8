// Registers the emulated machine's boot with the platform. This object is linked whole into
// every program and test of the machine, so the registration always runs.
#include "platform/base/Boot.h"
#include "sim/machine/Machine.h"

namespace {
struct CBootRegistration {
  CBootRegistration() { platform::SetMachineBoot(&sim::BootMachine); }
} g_bootRegistration;
}  // namespace
