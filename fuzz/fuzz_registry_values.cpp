// Fuzz target: the driver's settings read from its service key when the values there have any
// type and any length (a hand-edited or damaged registry): every service-key query of the pen
// core runs over them. A value of the wrong type or size must be ignored, never copied past its
// destination.
//
// Input: values of [name index][type index][length][length bytes]; the names are the service
// key's settings, the types REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD,
// REG_MULTI_SZ, REG_QWORD and one unknown type.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/framework/Device.h"
#include "driver/framework/DriverGlobals.h"
#include "driver/framework/PenCore.h"
#include "fuzz/OwnStateFolder.h"
#include "platform/kernel/Kernel.h"
#include "platform/win32/RegistryStore.h"

namespace {

CDriverGlobals g_FuzzGlobals(0x7A7A7552, u"PenRegistryFuzz");  // "RuzZ"

class CFuzzPen : public CDevice, public CPenCore {
 public:
  CFuzzPen() : CDevice(g_FuzzGlobals, nullptr, nullptr), CPenCore(*this, g_FuzzGlobals) {}
  NTSTATUS SendDataOut(PVOID, ULONG) override { return STATUS_SUCCESS; }
  USHORT ProductId() const override { return 0xC002; }
};

const char* const kNames[] = {
    "AUTO_RIGHT_BUTTON", "AUTO_RIGHT_BUTTON_DURATION", "AUTO_SET_CALI_SOURCE", "BEEP_DURATION", "BEEP_FREQUENCY",
    "BEEP_MODE", "CALI_SOURCE", "ConstMode", "ConstRange", "Def2Multi", "EEPROM_INFO", "EdgeInfo", "FixedInMouse",
    "HybridMaxCount", "HybridMode", "IN_RANGE", "IdleTimeoutCnt", "MouseClickDelayTime", "NoPen",
    "NoSupportFeature", "NoWT", "OnlyReportHIDPkt", "PenOnly", "PenTouchSwitchFlag", "PhySizeX", "PhySizeY",
    "REPORT_ID", "ResetUSBDev", "SELECTIVE_SUSPEND", "TOUCH_DISABLE", "TouchEmulMode", "Transposed",
    "UseIniDefault", "VIL2KIssueSolution"};
const DWORD kTypes[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, 11 /* REG_QWORD */,
                        0x12345678};

// The registry of this fuzzer lives in a state folder of its own.
std::string ServiceKey() {
  static const std::string key = [] {
    fuzzing::UseOwnStateFolder("touch-fuzz-registry");
    return platform::kernel::ServiceKeyPath("PenRegistryFuzz");
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string key = ServiceKey();
  auto& registry = platform::registry::CRegistryStore::Machine();
  registry.DeleteTree(key);
  registry.CreateKey(key);
  for (int values = 0; size >= 3 && values < 16; ++values) {
    const char* name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
    const DWORD type = kTypes[data[1] % (sizeof kTypes / sizeof kTypes[0])];
    size_t length = data[2];
    data += 3;
    size -= 3;
    if (length > size) length = size;
    registry.SetValue(key, name, type, std::vector<BYTE>(data, data + length));
    data += length;
    size -= length;
  }

  CFuzzPen pen;
  pen.QueryAutoRightButtonDurationInServiceKey();
  pen.QueryAutoRightButtonModeInServiceKey();
  pen.QueryBeepDurationInServiceKey();
  pen.QueryBeepFrequencyInServiceKey();
  pen.QueryBeepModeInServiceKey();
  pen.QueryCalSourceInServiceKey();
  pen.QueryConstModeInServiceKey();
  pen.QueryConstRangeInServiceKey();
  pen.QueryDef2MultiInServiceKey();
  pen.QueryEdgeInfoInServiceKey();
  pen.QueryEEPROMInServiceKey();
  pen.QueryHIDTouchEmulModeInServiceKey();
  pen.QueryPhySizeXInServiceKey();
  pen.QueryPhySizeYInServiceKey();
  pen.QueryReportIDInServiceKey();
  pen.QueryTouchDisableInServiceKey();
  pen.QueryAutoSetCalSourceInServiceKey();
  pen.QueryFixedInMouseInServiceKey();
  pen.QueryHybridModeInServiceKey();
  pen.QueryHybridMaxCountInServiceKey();
  pen.QueryPenOnlyInServiceKey();
  pen.QueryNoPenInServiceKey();
  pen.QueryNoWTInServiceKey();
  pen.QueryNoSupportFeatureFlageInServiceKey();
  pen.QueryIdleTimeoutInServiceKey();
  pen.QueryInRangeInServiceKey();
  return 0;
}
