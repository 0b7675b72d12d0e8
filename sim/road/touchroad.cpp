// The main job: boots the emulated machine and shows what the system sees of it through the
// user-mode HID interfaces: every HID collection, and the touch controllers among them.
#include <hidsdi.h>
#include <setupapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"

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

bool IsControllerVendorCollection(const CCollectionInfo& c) {
  const USHORT vid = c.attributes.VendorID;
  return (vid == 0x3F7A || vid == 0x6B2D) && c.caps.UsagePage == 0xFF00 && c.caps.Usage == 1 &&
         c.caps.OutputReportByteLength != 0;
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
  std::printf("\nTouch controllers (vendor collections):\n");
  int controllers = 0;
  for (const auto& c : collections) {
    if (!IsControllerVendorCollection(c)) continue;
    ++controllers;
    std::printf("  %s  vid 0x%04X pid 0x%04X  \"%s\"  input %u  output %u\n", c.path.c_str(), c.attributes.VendorID,
                c.attributes.ProductID, c.product.c_str(), c.caps.InputReportByteLength, c.caps.OutputReportByteLength);
  }
  if (controllers == 0) std::printf("  none\n");
  return 0;
}
