// The main job: boots the emulated machine and shows what the system sees of it through the
// user-mode HID interfaces: every HID collection, and the touch controllers among them.
#include <hidsdi.h>
#include <setupapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"
#include "touchcore/HidTouch.h"

namespace {

struct CCollectionInfo {
  std::string path;
  HIDD_ATTRIBUTES attributes{};
  std::string product;
  HIDP_CAPS caps{};
};

std::string Narrow(const WCHAR* text, size_t maxChars) {
  std::string out;
  for (size_t i = 0; i < maxChars && text[i]; ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  return out;
}

std::vector<CCollectionInfo> ListHidCollections() {
  std::vector<CCollectionInfo> list;
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  HDEVINFO set = SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return list;
  SP_DEVICE_INTERFACE_DATA itf{};
  itf.cbSize = sizeof itf;
  for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &itf); ++index) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &itf, nullptr, 0, &size, nullptr);
    std::vector<BYTE> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &itf, detail, size, nullptr, nullptr)) continue;
    CCollectionInfo info;
    info.path = detail->DevicePath;
    HANDLE h = CreateFileA(info.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    HidD_GetAttributes(h, &info.attributes);
    WCHAR product[128] = {};
    if (HidD_GetProductString(h, product, sizeof product - sizeof(WCHAR))) info.product = Narrow(product, 127);
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (HidD_GetPreparsedData(h, &preparsed)) {
      HidP_GetCaps(preparsed, &info.caps);
      HidD_FreePreparsedData(preparsed);
    }
    CloseHandle(h);
    list.push_back(info);
  }
  SetupDiDestroyDeviceInfoList(set);
  return list;
}

// The controllers the device layer finds, over every row of the controller table.
void WINAPI CollectController(LPVOID context, LPCSTR path, LPCSTR product, INT input, INT output) {
  auto* found = static_cast<std::vector<std::pair<TOUCH_DEVICE_DESC, std::string>>*>(context);
  for (const auto& f : *found)
    if (std::string(f.first.szDevicePath) == path) return;
  TOUCH_DEVICE_DESC desc{};
  std::snprintf(desc.szDevicePath, sizeof desc.szDevicePath, "%s", path);
  desc.nInputLength = input;
  desc.nOutputLength = output;
  found->emplace_back(desc, product);
}

}  // namespace

int main() {
  const auto& machine = sim::CEmulatedMachine::Get();
  std::printf("Machine \"%s\" (%s): %zu controller(s), %zu other HID device(s), %zu display(s)\n\n",
              machine.Description().m_name.c_str(), machine.Description().m_fileName.c_str(),
              machine.Description().m_controllers.size(), machine.Description().m_hidDevices.size(),
              machine.Description().m_displays.size());

  const auto collections = ListHidCollections();
  std::printf("HID collections (%zu):\n", collections.size());
  for (const auto& c : collections) {
    std::printf("  %s\n", c.path.c_str());
    std::printf("    vid 0x%04X  pid 0x%04X  \"%s\"  usage %04X:%04X  input %u  output %u  feature %u\n",
                c.attributes.VendorID, c.attributes.ProductID, c.product.c_str(), c.caps.UsagePage, c.caps.Usage,
                c.caps.InputReportByteLength, c.caps.OutputReportByteLength, c.caps.FeatureReportByteLength);
  }
  std::vector<std::pair<TOUCH_DEVICE_DESC, std::string>> found;
  for (const CONTROLLER_ID& row : g_ControllerTable) EnumHidTouch(&found, row.wVendorId, row.wProductId, CollectController);
  std::printf("\nTouch controllers (%zu):\n", found.size());
  for (const auto& [desc, product] : found) {
    std::printf("  %s\n    \"%s\"  input %d  output %d\n", desc.szDevicePath, product.c_str(), desc.nInputLength,
                desc.nOutputLength);
    HTOUCHDEV h = OpenHidTouch(desc);
    CHidTouchRef touch = g_HidTouchList.Find(h);
    if (!touch) {
      std::printf("    cannot open\n");
      continue;
    }
    char model[64] = {}, type[64] = {}, version[64] = {};
    const bool ok = touch->GetDevModelName(model) && touch->GetDevTypeName(type) && touch->GetDevVersion(version);
    if (ok) {
      std::printf("    model \"%s\"  type \"%s\"  version \"%s\"\n", model, type, version);
    } else {
      std::printf("    no answer to the identification commands\n");
    }
    // The calibration block: read, checksum verified, corners in record order.
    if (touch->ReadAndVerifyControllerNoUI()) {
      const WORD* w = touch->m_wEeprom;
      const bool table = CalTableInUse(w);
      const WORD* corners = table ? w + 33 : w;  // with a table its corners are in words 33-40
      std::printf("    calibration block verified (checksum 0x%04X); corners LL (%u,%u) LR (%u,%u) UL (%u,%u) UR (%u,%u); "
                  "linearization table %s\n",
                  w[63], corners[0], corners[1], corners[2], corners[3], corners[4], corners[5], corners[6], corners[7],
                  table ? "present" : "not present");
    } else {
      std::printf("    calibration block could not be read and verified\n");
    }
    touch->Close();
    touch = CHidTouchRef();
    g_HidTouchList.Remove(h);
  }
  return 0;
}
