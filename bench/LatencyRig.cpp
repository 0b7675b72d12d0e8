/*
 * Plugs one emulated touch controller into a simulated USB bus, and separately measures the bare
 * cost of waking threads. The rig is one process-wide object: StartRig fills it, and SendTouch
 * sends through it and returns false while it holds no controller. DispatcherHandOvers does not
 * use the rig: the caller sets `first`, thread 1 releases `second`, thread 2 stamps the end time
 * and sets `done`. The caller starts the next round only after `done`, so one pair of time fields
 * serves them all.
 */
#include "bench/LatencyRig.h"

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/hidclass/MinidriverStack.h"
#include "platform/kernel/Kernel.h"
#include "platform/usb/Usb.h"
#include "platform/win32/RegistryStore.h"
#include "sim/usb/UsbTouchController.h"

namespace latency {
namespace {

struct CRig {
  std::shared_ptr<sim::CUsbTouchController> controller;
  std::shared_ptr<platform::usb::CUsbPort> port;
};

CRig& Rig() {
  static auto* rig = new CRig;  // lives to the end of the process, as the machine does
  return *rig;
}

}  // namespace

void* StartRig(std::string* error) {
  platform::hid::InstallHidClassDriver();
  platform::registry::CRegistryStore::Machine().CreateKey(platform::kernel::ServiceKeyPath("ravlin"));
  CRig& rig = Rig();
  rig.controller = std::make_shared<sim::CUsbTouchController>(sim::CControllerIdentity::Pcap());
  rig.port = rig.controller->Plug("ravlin");
  if (!rig.port || !NT_SUCCESS(rig.port->PlugStatus())) {
    *error = "the driver did not start";
    return nullptr;
  }
  return rig.port->Pdo();
}

bool SendTouch(uint16_t x, uint16_t y, bool touching) {
  return Rig().controller && Rig().controller->SendPoint(x, y, touching, 0, 6, 0x41);
}

namespace {

using Clock = std::chrono::steady_clock;

struct CHandOver {
  KEVENT first{};          // the caller -> thread 1
  KSEMAPHORE second{};     // thread 1 -> thread 2
  KEVENT done{};           // thread 2 -> the caller (not timed)
  KEVENT stop{};
  std::atomic<int64_t> startNs{0};
  std::atomic<int64_t> endNs{0};
};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

VOID FirstThread(PVOID context) {
  auto* h = static_cast<CHandOver*>(context);
  KeSetPriorityThread(KeGetCurrentThread(), 16);
  // Stop stands first, so it gives STATUS_WAIT_0 and ends the loop even when work is signalled
  // too: the lowest index wins.
  PVOID objects[2] = {&h->stop, &h->first};
  while (KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr) ==
         STATUS_WAIT_1) {
    KeClearEvent(&h->first);
    KeReleaseSemaphore(&h->second, IO_NO_INCREMENT, 1, FALSE);
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

VOID SecondThread(PVOID context) {
  auto* h = static_cast<CHandOver*>(context);
  KeSetPriorityThread(KeGetCurrentThread(), 16);
  PVOID objects[2] = {&h->stop, &h->second};
  while (KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr) ==
         STATUS_WAIT_1) {
    // Taken before `done` is set, so waking the caller is not part of the sample.
    h->endNs = NowNs();
    KeSetEvent(&h->done, IO_NO_INCREMENT, FALSE);
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

}  // namespace

bool DispatcherHandOvers(int iterations, std::vector<double>* samples) {
  auto h = std::make_unique<CHandOver>();
  KeInitializeEvent(&h->first, SynchronizationEvent, FALSE);
  KeInitializeSemaphore(&h->second, 0, 0x7FFFFFFF);
  KeInitializeEvent(&h->done, SynchronizationEvent, FALSE);
  // A notification event stays set, so one KeSetEvent ends both threads; a synchronization event
  // would let only one through.
  KeInitializeEvent(&h->stop, NotificationEvent, FALSE);
  HANDLE threads[2] = {};
  if (!NT_SUCCESS(PsCreateSystemThread(&threads[0], 0, nullptr, nullptr, nullptr, FirstThread, h.get())) ||
      !NT_SUCCESS(PsCreateSystemThread(&threads[1], 0, nullptr, nullptr, nullptr, SecondThread, h.get()))) {
    return false;
  }
  bool ok = true;
  for (int i = 0; i < iterations && ok; ++i) {
    h->startNs = NowNs();
    KeSetEvent(&h->first, IO_NO_INCREMENT, FALSE);
    LARGE_INTEGER timeout;
    // Negative means relative to now, in units of 100 ns: -20,000,000 units.
    timeout.QuadPart = -2000LL * 10000;  // 2 s
    ok = KeWaitForSingleObject(&h->done, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
    // Nanoseconds to microseconds: 12,500 becomes 12.5. A timed-out round adds no sample and ends
    // the loop.
    if (ok) samples->push_back(double(h->endNs.load() - h->startNs.load()) / 1000.0);
  }
  KeSetEvent(&h->stop, IO_NO_INCREMENT, FALSE);
  for (HANDLE t : threads) {
    if (!t) continue;
    PVOID object = nullptr;
    if (NT_SUCCESS(ObReferenceObjectByHandle(t, THREAD_ALL_ACCESS, nullptr, KernelMode, &object, nullptr))) {
      // The threads use *h until they end, so they are waited for before h is freed on return.
      KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr);
      ObDereferenceObject(object);
    }
    ZwClose(t);
  }
  return ok;
}

}  // namespace latency
