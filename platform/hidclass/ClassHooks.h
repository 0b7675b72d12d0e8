// The seam between HidRegisterMinidriver (in the kernel stand-in, which owns the minidriver's
// driver object) and the HID class driver stand-in, which talks to the minidriver once its device
// has started. The kernel side calls the hooks from the minidriver's PnP dispatch; without hooks
// installed the class only passes requests through.
#pragma once

#include <wdm.h>

#include <functional>

namespace platform::kernel {

struct CHidClassHooks {
  // The minidriver has started its device (the start request completed with success). Runs on the
  // PnP thread before the start request completes; a failure status fails the start.
  std::function<NTSTATUS(PDEVICE_OBJECT fdo)> Started;
  // A stop, surprise removal or removal is about to reach the minidriver: the class stops using it.
  std::function<void(PDEVICE_OBJECT fdo)> Stopping;
  // The minidriver has handled that request (for a removal: before the device object is deleted).
  std::function<void(PDEVICE_OBJECT fdo, bool removed)> Stopped;
};

// Installs (or, with empty hooks, removes) the class driver's hooks for every HID minidriver.
void SetHidClassHooks(CHidClassHooks hooks);

}  // namespace platform::kernel
