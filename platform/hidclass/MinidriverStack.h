// The HID class driver over real minidrivers. Once installed, every device stack of a driver that
// called HidRegisterMinidriver is driven as the class driver drives it: when the minidriver has
// started its device, the class asks it for its HID descriptor, report descriptor, attributes and
// strings, activates it, parses the descriptor into top-level collections (a descriptor that does
// not parse fails the start) and creates the CHidDevice that user mode opens. A read pump keeps a
// few IOCTL_HID_READ_REPORT requests pending on the minidriver and routes every report by its id
// to its collection (and the system's collections to the input sink). User-mode writes, feature
// requests and device-control requests become requests to the minidriver, with one FILE_OBJECT
// per open handle. Before a stop or removal reaches the minidriver, the class cancels what it has
// pending there and the collections disappear; a restart creates them again.
//
// This header is included by kernel-side and user-side code alike, so it names neither's types.
#pragma once

#include <cstdint>
#include <memory>

struct _DEVICE_OBJECT;

namespace platform::hid {

class CHidDevice;

// Installs the class driver's hooks in the kernel stand-in, and the resolver that lets drivers
// reference this process's Win32 event handles. Idempotent; call before starting minidriver
// stacks (the emulated machine does at boot).
void InstallHidClassDriver();

// "Allow this device to wake the computer": while set, the class driver keeps a wait-wake
// request (IRP_MN_WAIT_WAKE) down each started stack whose device can wake (the bus refuses it
// otherwise), sends it again after a wake, and cancels it when the device stops. Off at boot.
void SetHidWaitWakeEnabled(bool enabled);

// The HID device the class made of a minidriver's stack (give the bus PDO or the minidriver's
// FDO), or nullptr while there is none (not started, stopped, removed, or the descriptor was
// refused).
std::shared_ptr<CHidDevice> HidDeviceOfStack(_DEVICE_OBJECT* device);

// Read requests the pump keeps pending on each minidriver.
constexpr uint32_t kPendingReadReports = 3;
// The least buffer each read request gets (larger when a collection's input report is longer).
constexpr uint32_t kReadReportBufferBytes = 64;

// The Win32 error code user mode sees for a minidriver's completion status.
uint32_t Win32ErrorOfStatus(int32_t status);

}  // namespace platform::hid
