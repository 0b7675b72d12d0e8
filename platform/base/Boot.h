// The emulated machine boots on the first use of the platform in a process: the entry points
// that need the machine (device enumeration, opening a device, ...) call EnsureMachineBooted().
// The machine (sim/) registers its boot routine; the platform knows nothing else of it.
#pragma once

namespace platform {

using MachineBootRoutine = void (*)();

// Called once, from a static initializer of the machine.
void SetMachineBoot(MachineBootRoutine routine);

// Runs the boot routine once per process; calls made by the boot itself return at once.
void EnsureMachineBooted();

}  // namespace platform
