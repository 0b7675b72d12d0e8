// Hestrel, the outside program that installs and refreshes device nodes, as a program of the
// machine: "Hestrel.exe install lanvex.inf ROOT\LANVEX", "remove <pattern>", "rescan".
// "remove" reaches the serial bus's nodes and the USB devices' nodes: a USB device matches when
// one of its ids or one of its HID collections' ids does (the collections are the device's
// children here, so the whole device node goes: its driver stops). A pattern starting with '@'
// is matched against instance paths, any other against hardware ids; '*' matches any run,
// case-insensitively. "rescan" brings every removed node of a present device back.
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/hidclass/HidClass.h"
#include "platform/hidclass/MinidriverStack.h"
#include "platform/serial/Lanvex.h"
#include "platform/win32/Process.h"
#include "sim/machine/Machine.h"

namespace sim {

// HestrelUsb.cpp (kernel and Win32 headers do not mix).
std::string UsbNodeInstancePath(platform::usb::CUsbPort& port);
_DEVICE_OBJECT* UsbPdo(platform::usb::CUsbPort& port);
bool RemoveUsbNode(platform::usb::CUsbPort& port);
bool RestartUsbNode(platform::usb::CUsbPort& port);

// '*' matches any run of characters; everything else matches case-insensitively.
bool HestrelPatternMatches(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() &&
               std::toupper(static_cast<unsigned char>(pattern[p])) == std::toupper(static_cast<unsigned char>(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct CNodeIds {
  std::vector<std::string> hardwareIds;
  std::vector<std::string> instancePaths;
};

// The USB device's ids ("USB\VID_xxxx&PID_xxxx", its instance path) and its HID collections':
// hardware ids "HID\VID_xxxx&PID_xxxx&REV_xxxx[&ColNN]" and "HID\VID_xxxx&PID_xxxx[&ColNN]",
// instance paths "HID\VID_xxxx&PID_xxxx[&COLNN]\<instance>".
CNodeIds IdsOf(platform::usb::CUsbPort& port) {
  CNodeIds ids;
  const std::string path = UsbNodeInstancePath(port);
  if (path.empty()) return ids;
  ids.instancePaths.push_back(path);
  if (const size_t slash = path.rfind('\\'); slash != std::string::npos) ids.hardwareIds.push_back(path.substr(0, slash));
  auto hid = platform::hid::HidDeviceOfStack(UsbPdo(port));
  if (!hid) return ids;
  char revision[8];
  std::snprintf(revision, sizeof revision, "%04X", static_cast<unsigned>(hid->Config().VersionNumber));
  for (const std::string& interfacePath : hid->InterfacePaths()) {
    // "\\?\hid#vid_xxxx&pid_xxxx[&colnn]#<instance>#{guid}"
    const size_t first = interfacePath.find('#');
    const size_t second = first == std::string::npos ? first : interfacePath.find('#', first + 1);
    const size_t third = second == std::string::npos ? second : interfacePath.find('#', second + 1);
    if (third == std::string::npos) continue;
    const std::string device = Upper(interfacePath.substr(first + 1, second - first - 1));
    const std::string instance = Upper(interfacePath.substr(second + 1, third - second - 1));
    ids.instancePaths.push_back("HID\\" + device + "\\" + instance);
    const size_t col = device.find("&COL");
    const std::string base = col == std::string::npos ? device : device.substr(0, col);
    const std::string suffix = col == std::string::npos ? "" : "&Col" + device.substr(col + 4);
    ids.hardwareIds.push_back("HID\\" + base + "&REV_" + revision + suffix);
    ids.hardwareIds.push_back("HID\\" + base + suffix);
  }
  return ids;
}

std::vector<std::shared_ptr<platform::usb::CUsbPort>> UsbPorts() {
  std::vector<std::shared_ptr<platform::usb::CUsbPort>> ports;
  for (const auto& controller : CEmulatedMachine::Get().Controllers())
    if (auto port = controller->Port()) ports.push_back(port);
  return ports;
}

int RemoveUsbNodes(const std::string& pattern) {
  const bool byInstance = !pattern.empty() && pattern[0] == '@';
  const std::string p = byInstance ? pattern.substr(1) : pattern;
  int result = 0;
  for (const auto& port : UsbPorts()) {
    const CNodeIds ids = IdsOf(*port);
    bool match = false;
    for (const auto& id : byInstance ? ids.instancePaths : ids.hardwareIds) match = match || HestrelPatternMatches(p, id);
    if (match && !RemoveUsbNode(*port)) result = 1;
  }
  return result;
}

int RescanUsbNodes() {
  int result = 0;
  for (const auto& port : UsbPorts())
    if (!RestartUsbNode(*port)) result = 1;
  return result;
}

}  // namespace

// The program's entry (tests put a recorder in front of it).
int HestrelProgramMain(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const std::string verb = arguments.empty() ? "" : Upper(arguments[0]);
  if (verb == "REMOVE" && arguments.size() == 2) {
    const int serial = platform::serial::HestrelRun(arguments);
    return RemoveUsbNodes(arguments[1]) | serial;
  }
  if (verb == "RESCAN" && arguments.size() == 1) {
    const int serial = platform::serial::HestrelRun(arguments);
    return RescanUsbNodes() | serial;
  }
  return platform::serial::HestrelRun(arguments);
}

namespace {

struct CHestrelRegistration {
  CHestrelRegistration() { platform::win32::RegisterProgram("Hestrel.exe", &HestrelProgramMain); }
} g_hestrelRegistration;

}  // namespace
}  // namespace sim
