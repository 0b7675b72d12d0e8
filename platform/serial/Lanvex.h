// The Lanvex virtual serial-port bus, a driver outside the touch system, and the device-tree
// actions of the device-operation tool Hestrel that installs it.
//
// Once installed ("install lanvex.inf ROOT\LANVEX"), the bus has a root device node and a control
// device "\\.\LANVEX". Writing [0A 01 'B'] to it makes the bus read its port values again: every
// non-zero REG_DWORD "COMn" under its service key takes that port (the port's own device node is
// removed while its device-key value SkipEnumerations is -2), sets the port's baud rate and flow
// control from the value, and presents a serial touch device whose lower device is the port; the
// HID class loads the serial touch driver on it. A value of 0 removes that device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _DEVICE_OBJECT;

namespace platform::serial {

// The bus's service key (HKLM\System\CurrentControlSet\Services\Lanvex).
std::string LanvexServiceKeyPath();
// The function driver of the bus's serial touch devices.
inline constexpr const char* kSerialTouchService = "dromek";

// A port value: bits 0-2 PnP flags, bits 3-6 baud index + 1, bit 6 also hardware flow control.
struct CLanvexPortSetting {
  uint32_t m_baud = 0;
  bool m_hardwareFlow = false;
};
// 0 (no controller) and values whose baud index is outside the table give no setting. Bits 3-5
// zero with bit 6 set is index 7 (4800 baud) without flow control.
bool DecodeLanvexPortValue(uint32_t value, CLanvexPortSetting* setting);
uint32_t EncodeLanvexPortValue(uint32_t baud, bool hardwareFlow, bool pnp = true);

// ---- Hestrel's actions, as plain functions (each returns Hestrel's exit code: 0 done, 1 failed) ----
// "install <inf> <hardware id>": only "ROOT\LANVEX" is known; installs the bus and its control
// device. Installing it again changes nothing.
int HestrelInstall(const std::string& inf, const std::string& hardwareId);
// "remove <pattern>": removes the bus's serial touch devices and the port device nodes whose
// instance path matches `pattern` ('*' any run of characters, case-insensitive; a leading '@'
// is ignored). Exit 0 when something was removed or nothing matched.
int HestrelRemove(const std::string& pattern);
// "rescan": port device nodes that are not held come back; the bus reads its values again.
int HestrelRescan();
// The whole command line ("install ...", "remove ...", "rescan").
int HestrelRun(const std::vector<std::string>& arguments);

bool LanvexInstalled();
// What the control device's 'B' does (the request returns before the devices have started).
void LanvexRereadPortValues();
// Waits (real milliseconds) until the bus has finished the re-reads asked for so far.
bool LanvexWaitIdle(uint32_t timeoutMs = 30000);
// The bus's serial touch device of a port (its PDO), or nullptr.
_DEVICE_OBJECT* LanvexDeviceOf(const std::string& portName);
// Ports the bus holds now.
std::vector<std::string> LanvexPorts();
// Surprise removal of a port's serial touch device (the cable of a bus port is pulled and the bus
// notices) and its return.
void LanvexSurpriseRemove(const std::string& portName);
// Routes "\\.\LANVEX" of user mode to the bus's control device (done at its installation).
void RegisterLanvexNamespace();
// Uninstalls the bus: its devices removed (the end of the machine, tests).
void LanvexShutDown();

}  // namespace platform::serial
