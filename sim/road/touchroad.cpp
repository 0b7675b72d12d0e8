// The main job: boots the emulated machine and shows what the system sees of it through the
// user-mode HID interfaces: every HID collection, and the touch controllers among them.
#include <hidsdi.h>
#include <setupapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/base/StateFolder.h"
#include "sim/machine/Machine.h"
#include "sim/person/Person.h"
#include "sim/road/Accuracy.h"
#include "sim/road/QuillonProbe.h"
#include "touchcore/HidTouch.h"
#include "touchcore/TouchWnd.h"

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

struct CWindowResult {
  bool arrived = false;
  WPARAM written = 0;
  INT code = -1;
};

LRESULT WINAPI OnWindowResult(LPVOID context, WPARAM wParam, TOUCHWND_RESULT* record) {
  auto* result = static_cast<CWindowResult*>(context);
  result->arrived = true;
  result->written = wParam;
  result->code = record->nResult;
  return 0;
}

// Runs one touch window on this thread until it reports its result.
CWindowResult RunWindow(const std::function<int(CWindowResult*)>& launch) {
  CWindowResult result;
  if (!launch(&result)) return result;
  MSG msg;
  while (!result.arrived) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (!result.arrived) WaitMessage();
  }
  return result;
}

const char* ResultName(INT code) {
  switch (code) {
    case TOUCHWND_DONE: return "done";
    case TOUCHWND_TIMEOUT: return "time-out";
    case TOUCHWND_CANCELLED: return "cancelled";
    case TOUCHWND_ABORTED: return "aborted";
    case TOUCHWND_CLOSED: return "closed";
    default: return "not started";
  }
}

// The emulated controller behind a vendor-collection path.
std::shared_ptr<sim::CEmulatedController> ControllerAt(const std::string& path) {
  for (const auto& c : sim::CEmulatedMachine::Get().Controllers()) {
    auto device = c->HidDevice();
    if (!device) continue;
    for (const auto& p : device->InterfacePaths())
      if (p == path) return c;
  }
  return nullptr;
}

RECT DisplayOf(const sim::CControllerDescription& d) {
  const auto& machine = sim::CEmulatedMachine::Get().Description();
  const sim::CDisplayDescription* display =
      d.m_display.empty() ? machine.PrimaryDisplay() : machine.FindDisplay(d.m_display);
  if (!display) return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return RECT{display->m_x, display->m_y, display->m_x + display->m_width, display->m_y + display->m_height};
}

// Where the system puts a grid of touches, against where they were, in calibrated mode: touches
// as the panel reads them (with its noise), and noise-free ones (the error of the mapping alone).
void PrintAccuracy(CHidTouch& touch, sim::CEmulatedController& controller, const RECT& display, const char* after) {
  touch.SetHidReportFormat(HID_CALED);
  std::printf("      accuracy after %s, 9 x 7 touches:\n", after);
  for (const bool noise : {true, false}) {
    const road::CErrorStats e = road::MeasureAccuracy(controller, display, 9, 7, noise);
    std::printf("        %-9s mean %4.1f px %5.2f mm, 95th percentile %4.1f px %5.2f mm, max %4.1f px %5.2f mm"
                " (%zu reports%s)\n",
                noise ? "readings" : "exact", e.meanPx, e.meanMm, e.p95Px, e.p95Mm, e.maxPx, e.maxMm, e.samples,
                e.missed ? ", points missed" : "");
  }
}

// Calibrates and then linearizes one controller through its touch windows, with the simulated
// person at the controller's display, and prints what was written.
void CalibrationRoad(CHidTouch& touch, const std::shared_ptr<sim::CEmulatedController>& controller) {
  const sim::CControllerDescription& d = controller->Description();
  const RECT display = DisplayOf(d);
  const INT rect[4] = {display.left, display.top, display.right - display.left, display.bottom - display.top};
  sim::CSimulatedPerson person([controller](uint16_t x, uint16_t y, bool down) { return controller->Touch(x, y, down); },
                              [controller] { controller->Unplug(); }, d.m_panel, display);
  const std::string snapshots = (platform::StateFolder() / "snapshots" / d.m_name).string();
  person.SnapshotsTo(snapshots);
  person.Start();

  std::printf("    display %dx%d at (%d,%d)\n", rect[2], rect[3], rect[0], rect[1]);
  touch.SetHidReportFormat(HID_RAW);
  CWindowResult cal = RunWindow([&](CWindowResult* r) { return touch.DoCalibrationEx(rect, nullptr, r, OnWindowResult); });
  std::printf("    4-point calibration: %s, block %s\n", ResultName(cal.code), cal.written ? "written" : "not written");
  const auto taps = person.Taps();
  if (touch.ReadAndVerifyControllerNoUI()) {
    const WORD* w = touch.m_wEeprom;
    std::printf("      corners written (LL, LR, UL, UR): (%u,%u) (%u,%u) (%u,%u) (%u,%u)\n", w[0], w[1], w[2], w[3], w[4],
                w[5], w[6], w[7]);
    if (taps.size() >= 4)
      std::printf("      panel at the targets (exact):   (%u,%u) (%u,%u) (%u,%u) (%u,%u)\n", taps[0].x, taps[0].y,
                  taps[1].x, taps[1].y, taps[3].x, taps[3].y, taps[2].x, taps[2].y);
    std::printf("      linearization table %s\n", CalTableInUse(w) ? "present" : "not present");
  }
  PrintAccuracy(touch, *controller, display, "4-point calibration");

  touch.SetHidReportFormat(HID_RAW);
  CWindowResult linz =
      RunWindow([&](CWindowResult* r) { return touch.Do25PtsLinearizationEx(rect, nullptr, r, OnWindowResult); });
  std::printf("    25-point linearization: %s, block %s\n", ResultName(linz.code), linz.written ? "written" : "not written");
  if (touch.ReadAndVerifyControllerNoUI()) {
    const WORD* w = touch.m_wEeprom;
    std::printf("      corners written (words 33-40): (%u,%u) (%u,%u) (%u,%u) (%u,%u)\n", w[33], w[34], w[35], w[36],
                w[37], w[38], w[39], w[40]);
    std::printf("      table (dx,dy), bottom row first:\n");
    for (int row = 0; row < 5; ++row) {
      std::printf("       ");
      for (int column = 0; column < 5; ++column) {
        const WORD v = w[8 + 5 * row + column];
        std::printf(" (%4d,%4d)", static_cast<signed char>(v & 0xFF), static_cast<signed char>(v >> 8));
      }
      std::printf("\n");
    }
  }
  PrintAccuracy(touch, *controller, display, "25-point linearization");
  person.Stop();
  for (const auto& path : person.Snapshots()) std::printf("    snapshot: %s\n", path.c_str());
}

}  // namespace

// touchroad [--list]: with --list only the devices and controllers are listed.
int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool listOnly = argc > 1 && std::strcmp(argv[1], "--list") == 0;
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
    if (auto controller = ControllerAt(desc.szDevicePath); controller && !listOnly) {
      CalibrationRoad(*touch.Get(), controller);
    }
    touch->Close();
    touch = CHidTouchRef();
    g_HidTouchList.Remove(h);
  }
  if (!listOnly) road::RunQuillonProbe();
  return 0;
}
