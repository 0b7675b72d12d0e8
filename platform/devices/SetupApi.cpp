// SetupDi device-interface enumeration over the present interfaces.
#include <setupapi.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "platform/base/Boot.h"
#include "platform/devices/DeviceInterfaces.h"

namespace {

// One device-information set: a snapshot of the interfaces present when it was made.
struct CDeviceInfoSet {
  GUID classGuid{};
  std::vector<platform::devices::CDeviceInterface> interfaces;
};

std::mutex g_lock;
std::set<CDeviceInfoSet*>& Sets() {
  static auto* sets = new std::set<CDeviceInfoSet*>;
  return *sets;
}

CDeviceInfoSet* SetOf(HDEVINFO handle) {
  auto* set = static_cast<CDeviceInfoSet*>(handle);
  std::lock_guard<std::mutex> guard(g_lock);
  if (!Sets().count(set)) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return set;
}

}  // namespace

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR, HWND, DWORD Flags) {
  // Only the interface enumeration of one class is served; others come with the parts that need them.
  if (!ClassGuid || !(Flags & DIGCF_DEVICEINTERFACE) || (Flags & DIGCF_ALLCLASSES)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  platform::EnsureMachineBooted();
  auto* set = new CDeviceInfoSet;
  set->classGuid = *ClassGuid;
  set->interfaces = platform::devices::PresentInterfaces(*ClassGuid);
  std::lock_guard<std::mutex> guard(g_lock);
  Sets().insert(set);
  return set;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA, const GUID* InterfaceClassGuid,
                                        DWORD MemberIndex, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  CDeviceInfoSet* set = SetOf(DeviceInfoSet);
  if (!set) return FALSE;
  if (!InterfaceClassGuid || !DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(*InterfaceClassGuid == set->classGuid) || MemberIndex >= set->interfaces.size()) {
    ::SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  DeviceInterfaceData->InterfaceClassGuid = set->classGuid;
  DeviceInterfaceData->Flags = SPINT_ACTIVE;
  DeviceInterfaceData->Reserved = MemberIndex + 1;
  return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData) {
  CDeviceInfoSet* set = SetOf(DeviceInfoSet);
  if (!set) return FALSE;
  if (!DeviceInterfaceData || DeviceInterfaceData->Reserved == 0 ||
      DeviceInterfaceData->Reserved > set->interfaces.size()) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto& itf = set->interfaces[DeviceInterfaceData->Reserved - 1];
  const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + itf.Path.size() + 1);
  if (RequiredSize) *RequiredSize = needed;
  if (DeviceInfoData) {
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
      ::SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    DeviceInfoData->ClassGuid = itf.ClassGuid;
    DeviceInfoData->DevInst = itf.DevInst;
  }
  if (!DeviceInterfaceDetailData) {
    ::SetLastError(DeviceInterfaceDetailDataSize ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    ::SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (DeviceInterfaceDetailDataSize < needed) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(DeviceInterfaceDetailData->DevicePath, itf.Path.c_str(), itf.Path.size() + 1);
  return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  CDeviceInfoSet* set = SetOf(DeviceInfoSet);
  if (!set) return FALSE;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    Sets().erase(set);
  }
  delete set;
  return TRUE;
}
