/*
 * Lists the touch controllers the device layer reports, reads one controller's calibration block
 * and works out where those bytes are held. ReadCalibrationBlock opens the device, has the touch
 * object read and verify its block, copies the words out and hands the same object to WhereStored.
 * WhereStored compares the words with the emulated EEPROM first and searches the registry when
 * they differ. ControllerAt turns a device path into the emulated controller that has to accompany
 * the descriptor in such a read.
 */
#include "sim/runner/BlockStore.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/base/StateFolder.h"
#include "sim/controller/Eeprom.h"
#include "sim/machine/Machine.h"

namespace sim {

namespace {

void WINAPI CollectController(LPVOID context, LPCSTR path, LPCSTR product, INT input, INT output) {
  auto* found = static_cast<std::vector<std::pair<TOUCH_DEVICE_DESC, std::string>>*>(context);
  // A path already collected is skipped, so a device reported for two rows of the controller table
  // is listed once.
  for (const auto& f : *found)
    if (std::string(f.first.szDevicePath) == path) return;
  TOUCH_DEVICE_DESC desc{};
  std::snprintf(desc.szDevicePath, sizeof desc.szDevicePath, "%s", path);
  desc.nInputLength = input;
  desc.nOutputLength = output;
  found->emplace_back(desc, product);
}

std::string RegistryValueHolding(HKEY key, const std::string& path, const std::vector<BYTE>& block, int depth) {
  // The first call passes depth 0, so the starting key and up to twelve levels below it are
  // searched.
  if (depth > 12) return {};
  // Eight spare bytes let a slightly longer value be read and then rejected by the size test. A
  // much longer one makes the query fail, which also counts as no match.
  std::vector<BYTE> data(block.size() + 8);
  DWORD type = 0, size = static_cast<DWORD>(data.size());
  if (RegQueryValueExA(key, "EEPROM_INFO", nullptr, &type, data.data(), &size) == ERROR_SUCCESS &&
      size == block.size() && std::equal(block.begin(), block.end(), data.begin()))
    return path + "\\EEPROM_INFO";
  for (DWORD index = 0;; ++index) {
    char name[256];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY child = nullptr;
    if (RegOpenKeyExA(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    std::string found = RegistryValueHolding(child, path + "\\" + name, block, depth + 1);
    // The child is closed before the result is looked at, so a match deep in the tree leaves no
    // key open on the way back.
    RegCloseKey(child);
    if (!found.empty()) return found;
  }
  return {};
}

}  // namespace

std::vector<std::pair<TOUCH_DEVICE_DESC, std::string>> FindTouchControllers() {
  std::vector<std::pair<TOUCH_DEVICE_DESC, std::string>> found;
  for (const CONTROLLER_ID& row : g_ControllerTable) EnumHidTouch(&found, row.wVendorId, row.wProductId, CollectController);
  return found;
}

std::shared_ptr<CEmulatedController> ControllerAt(const std::string& path) {
  for (const auto& c : CEmulatedMachine::Get().Controllers()) {
    auto device = c->HidDevice();
    if (!device) continue;
    for (const auto& p : device->InterfacePaths())
      if (p == path) return c;
  }
  return nullptr;
}

bool HoldsFactoryBlock(const WORD* words) {
  return std::equal(DEFAULT_CAL_CORNERS.begin(), DEFAULT_CAL_CORNERS.end(), words) && !CalTableInUse(words);
}

std::string WhereStored(CHidTouch& touch, CEmulatedController& controller) {
  const auto eeprom = controller.WithModel([](CControllerModel& m) { return m.Eeprom(); });
  // The EEPROM is tried first, so it is the place named when the registry holds the same words
  // too.
  if (std::equal(touch.m_wEeprom, touch.m_wEeprom + EEPROM_CAL_WORDS, eeprom.begin())) {
    const auto file = platform::StateFolder() / "eeprom" / (controller.Description().m_eeprom + ".txt");
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
      return "controller EEPROM, as it left the factory (" + file.string() + " is written with its first change)";
    return "controller EEPROM, kept in " + file.string();
  }
  std::vector<BYTE> block;
  // The registry value is compared as bytes, low byte first: the word 0x1234 becomes 34, 12.
  for (WORD w : touch.m_wEeprom) {
    block.push_back(static_cast<BYTE>(w & 0xFF));
    block.push_back(static_cast<BYTE>(w >> 8));
  }
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    const std::string value = RegistryValueHolding(key, "HKLM\\SYSTEM\\CurrentControlSet\\Enum", block, 0);
    RegCloseKey(key);
    if (!value.empty())
      return "driver's registry value " + value + ", kept in " + (platform::StateFolder() / "registry.txt").string();
  }
  return "not found in the controller's EEPROM or the registry";
}

CCalibrationBlock ReadCalibrationBlock(const TOUCH_DEVICE_DESC& desc, CEmulatedController& controller) {
  CCalibrationBlock block;
  const HTOUCHDEV h = OpenHidTouch(desc);
  CHidTouchRef touch = g_HidTouchList.Find(h);
  if (!touch) return block;
  block.opened = true;
  block.verified = touch->ReadAndVerifyControllerNoUI() != 0;
  if (block.verified) {
    std::copy(touch->m_wEeprom, touch->m_wEeprom + EEPROM_CAL_WORDS, block.words);
    block.keptIn = WhereStored(*touch.Get(), controller);
  }
  touch->Close();
  // The reference is let go before the list removes the handle, so this function no longer holds
  // the object at that point.
  touch = CHidTouchRef();
  g_HidTouchList.Remove(h);
  return block;
}

}  // namespace sim
