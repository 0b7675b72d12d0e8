/*
 * Turns description text into UTF-16 and finds the HID device and vendor collection path of an
 * emulated controller.
 */
#include "sim/machine/EmulatedController.h"

#include "platform/hidclass/HidClass.h"
#include "platform/hidclass/MinidriverStack.h"
#include "sim/usb/HidFirmwareController.h"

namespace sim {

std::u16string WidenText(const std::string& text) {
  // The machine description holds valid UTF-8 (its parser checks); the device speaks UTF-16.
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    // The mask keeps the lead byte's payload: for three bytes 0x3F >> 2 is 0x0F, so E2 82 AC goes
    // 0x2, 0x82, 0x20AC.
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += 1 + extra;
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600, which gives the pair 0xD83D, 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::shared_ptr<platform::hid::CHidDevice> CEmulatedController::HidDevice() const {
  // Firmware that is a HID device itself has no driver stack to search.
  if (m_hid) return m_hid->Device();
  _DEVICE_OBJECT* pdo = Pdo();
  return pdo ? platform::hid::HidDeviceOfStack(pdo) : nullptr;
}

std::string CEmulatedController::VendorCollectionPath() const {
  auto device = HidDevice();
  if (!device) return {};
  const auto& collections = device->Descriptor().Collections;
  const auto paths = device->InterfacePaths();
  // Index i pairs a collection with its path, so the shorter list ends the loop.
  for (size_t i = 0; i < collections.size() && i < paths.size(); ++i)
    if (collections[i].UsagePage == 0xFF00 && collections[i].OutputReportByteLength > 0) return paths[i];
  return {};
}

}  // namespace sim
