/*
 * Keeps one registered routine and runs it through a once-flag; other threads that arrive
 * meanwhile wait until it has finished.
 */
#include "platform/base/Boot.h"

#include <atomic>
#include <mutex>

namespace platform {
namespace {
std::atomic<MachineBootRoutine> g_routine{nullptr};
std::once_flag g_once;
thread_local bool t_booting = false;
}  // namespace

void SetMachineBoot(MachineBootRoutine routine) { g_routine = routine; }

void EnsureMachineBooted() {
  // Entering call_once again on the same flag from inside the routine would deadlock.
  if (t_booting) return;
  MachineBootRoutine routine = g_routine.load();
  if (!routine) return;
  std::call_once(g_once, [routine] {
    t_booting = true;
    routine();
    t_booting = false;
  });
}

}  // namespace platform
