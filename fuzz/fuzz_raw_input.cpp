// Fuzz target: the touch API library's raw-input handling and its PnP window's reading of device
// broadcasts. Each record of the input is [kind, name padding, length, bytes...]: kind 0 is a HID
// report of a multi-touch device, 1 of a single-touch device, 2 a mouse report (short ones
// included), 3 a broadcast with the bytes as its record; the padding makes device names up to
// 560 characters. The records go through the platform's raw input to the library's window.
#include <dbt.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/HidApiApp.h"
#include "fuzz/OwnStateFolder.h"
#include "api/Quillon.h"
#include "platform/ui/RawInput.h"

namespace {

void WINAPI OnContact(ULONG_PTR, MT_CONTACT_INFO* pInfo, DWORD dwContactId) {
  if (!pInfo || dwContactId > 0x1F) std::abort();
  // The name is a terminated string within its field.
  if (::strnlen(pInfo->szDeviceName, sizeof pInfo->szDeviceName) == sizeof pInfo->szDeviceName) std::abort();
}

void WINAPI OnPacket(ULONG_PTR, BYTE* pReport) {
  if (!pReport || pReport[0] != 6) std::abort();
  const signed char count = static_cast<signed char>(pReport[1]);
  if (count < 0 || count > 5) std::abort();
  volatile BYTE last = pReport[MT_PACKET_LENGTH - 1];  // the whole report is readable
  (void)last;
}

void WINAPI OnPnP(ULONG_PTR, DWORD dwFlag) {
  if (dwFlag > 1) std::abort();
}

void Pump() {
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
}

bool Loaded() {
  static const bool loaded = [] {
    fuzzing::UseOwnStateFolder("touch-fuzz-raw-input");  // the library boots the machine
    if (!::LoadLibraryA("Quillon.dll") || !PnPNotifyWindow() || !RawInputWindow()) return false;
    quillon::RegisterKYROMultiTouch(OnContact, 0);
    quillon::RegisterKYROMultiTouchPM(OnPacket, 0);
    quillon::TirokaTouchRegisterPnPNotify(OnPnP, 0);
    return true;
  }();
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Loaded()) std::abort();
  while (size >= 3) {
    const uint8_t kind = data[0] % 4;
    const size_t padding = static_cast<size_t>(data[1]) * 2;
    const size_t length = std::min<size_t>(data[2], size - 3);
    std::vector<uint8_t> bytes(data + 3, data + 3 + length);
    data += 3 + length;
    size -= 3 + length;
    if (kind == 3) {
      // A broadcast whose record is as long as its header says (the sender's part).
      bytes.resize(std::max(bytes.size(), sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)));
      const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(bytes.data());
      if (header->dbch_size > bytes.size()) continue;
      const WPARAM event = padding & 2 ? DBT_DEVICEREMOVECOMPLETE : DBT_DEVICEARRIVAL;
      ::SendMessageA(PnPNotifyWindow(), WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(bytes.data()));
      Pump();
      continue;
    }
    if (bytes.empty()) continue;
    std::string name = kind == 1 ? "\\\\?\\HID#VID_3F7A&PID_0001#" : "\\\\?\\HID#VID_3F7A&PID_C000&Col02#";
    name.append(padding, 'x');
    const USHORT page = kind == 2 ? 0x01 : 0x0D;
    const USHORT usage = kind == 2 ? 0x02 : 0x04;
    platform::ui::DeliverRawInput(page, usage, name, bytes.data(), bytes.size());
    Pump();
  }
  return 0;
}
