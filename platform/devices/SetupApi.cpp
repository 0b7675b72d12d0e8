// SetupDi device-interface enumeration over the present interfaces.
#include <setupapi.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>

#include "platform/base/Boot.h"
#include "platform/devices/DeviceInterfaces.h"

namespace {

// One device-information set: a snapshot of the interfaces present when it was made, or of the
// device nodes (an all-classes set). Elements are the device nodes the set knows by instance path.
struct CDeviceInfoSet {
  GUID classGuid{};
  bool allClasses = false;
  std::vector<platform::devices::CDeviceInterface> interfaces;
  std::vector<std::string> interfaceInstance;  // per interface: its node's instance path (may be empty)
  std::vector<std::string> elements;           // instance paths
  DWORD installFunction = 0;
  DWORD stateChange = 0;
};

const GUID kHidInterfaceClass = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

const char kEnumKey[] = "SYSTEM\\CurrentControlSet\\Enum";

// Element index + 1 of an instance path, added when new.
ULONG_PTR ElementOf(CDeviceInfoSet* set, const std::string& instancePath) {
  for (size_t i = 0; i < set->elements.size(); ++i)
    if (strcasecmp(set->elements[i].c_str(), instancePath.c_str()) == 0) return i + 1;
  set->elements.push_back(instancePath);
  return set->elements.size();
}

// Subkey names of a machine key, empty when it does not open.
std::vector<std::string> SubkeysOf(const std::string& path) {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD cch = sizeof name;
    if (RegEnumKeyExA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, cch);
  }
  RegCloseKey(key);
  return names;
}

// The machine's device nodes: every "Enum\<enumerator>\<device>\<instance>" that has a hardware
// key, in the registry's order.
std::vector<std::string> InstalledNodes() {
  std::vector<std::string> nodes;
  const std::string root = kEnumKey;
  for (const auto& enumerator : SubkeysOf(root))
    for (const auto& device : SubkeysOf(root + "\\" + enumerator))
      for (const auto& instance : SubkeysOf(root + "\\" + enumerator + "\\" + device)) {
        const std::string path = enumerator + "\\" + device + "\\" + instance;
        for (const auto& sub : SubkeysOf(root + "\\" + path))
          if (strcasecmp(sub.c_str(), "Device Parameters") == 0) nodes.push_back(path);
      }
  return nodes;
}

const std::string* InstanceOf(CDeviceInfoSet* set, PSP_DEVINFO_DATA data) {
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->Reserved == 0 ||
      data->Reserved > set->elements.size()) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &set->elements[data->Reserved - 1];
}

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
  // Served: the interfaces of one class, and the device nodes of all classes.
  const bool allClasses = (Flags & DIGCF_ALLCLASSES) != 0;
  if ((!allClasses && (!ClassGuid || !(Flags & DIGCF_DEVICEINTERFACE))) || (allClasses && (Flags & DIGCF_DEVICEINTERFACE))) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  platform::EnsureMachineBooted();
  auto* set = new CDeviceInfoSet;
  set->allClasses = allClasses;
  if (allClasses) {
    set->elements = InstalledNodes();
  } else {
    set->classGuid = *ClassGuid;
    set->interfaces = platform::devices::PresentInterfaces(*ClassGuid);
    set->interfaceInstance.resize(set->interfaces.size());
    // The interfaces kernel drivers registered (ports, the serial touch devices). HID collections
    // are the HID class stand-in's own: registrations of that class by the drivers stay unlisted.
    const auto kernelInterfaces = *ClassGuid == kHidInterfaceClass
                                      ? std::vector<platform::devices::CKernelInterfaceView>{}
                                      : platform::devices::EnabledKernelInterfaces(*ClassGuid);
    for (const auto& view : kernelInterfaces) {
      platform::devices::CDeviceInterface itf;
      itf.ClassGuid = *ClassGuid;
      itf.Path = view.Path;
      set->interfaces.push_back(itf);
      set->interfaceInstance.push_back(view.InstancePath);
    }
  }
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
    const std::string& instance = set->interfaceInstance[DeviceInterfaceData->Reserved - 1];
    DeviceInfoData->Reserved = instance.empty() ? 0 : ElementOf(set, instance);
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

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData) {
  CDeviceInfoSet* set = SetOf(DeviceInfoSet);
  if (!set) return FALSE;
  if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (MemberIndex >= set->elements.size()) {
    ::SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  DeviceInfoData->ClassGuid = GUID{};
  DeviceInfoData->DevInst = MemberIndex + 1;
  DeviceInfoData->Reserved = MemberIndex + 1;
  return TRUE;
}

HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD, DWORD, DWORD KeyType,
                                 REGSAM samDesired) {
  CDeviceInfoSet* set = SetOf(DeviceInfoSet);
  if (!set) return static_cast<HKEY>(INVALID_HANDLE_VALUE);
  const std::string* instance = InstanceOf(set, DeviceInfoData);
  if (!instance || KeyType != DIREG_DEV) {
    if (instance) ::SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<HKEY>(INVALID_HANDLE_VALUE);
  }
  HKEY key = nullptr;
  const std::string path = std::string(kEnumKey) + "\\" + *instance + "\\Device Parameters";
  const LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, samDesired, &key);
  if (status != ERROR_SUCCESS) {
    ::SetLastError(status);
    return static_cast<HKEY>(INVALID_HANDLE_VALUE);
  }
  return key;
}

BOOL WINAPI SetupDiSetClassInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                          PSP_CLASSINSTALL_HEADER ClassInstallParams, DWORD ClassInstallParamsSize) {
  CDeviceInfoSet* set = SetOf(DeviceInfoSet);
  if (!set || !InstanceOf(set, DeviceInfoData)) return FALSE;
  if (!ClassInstallParams || ClassInstallParams->cbSize != sizeof(SP_CLASSINSTALL_HEADER) ||
      ClassInstallParams->InstallFunction != DIF_PROPERTYCHANGE || ClassInstallParamsSize < sizeof(SP_PROPCHANGE_PARAMS)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* params = reinterpret_cast<const SP_PROPCHANGE_PARAMS*>(ClassInstallParams);
  set->installFunction = DIF_PROPERTYCHANGE;
  set->stateChange = params->StateChange;
  return TRUE;
}

BOOL WINAPI SetupDiChangeState(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
  CDeviceInfoSet* set = SetOf(DeviceInfoSet);
  if (!set) return FALSE;
  const std::string* instance = InstanceOf(set, DeviceInfoData);
  if (!instance) return FALSE;
  if (set->installFunction != DIF_PROPERTYCHANGE || set->stateChange != DICS_PROPCHANGE) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!platform::devices::RestartNode(*instance)) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet,
                                      PSP_DEVINFO_DATA DeviceInfoData) {
  // The property change was done by SetupDiChangeState; the class installer has nothing more.
  CDeviceInfoSet* set = SetOf(DeviceInfoSet);
  if (!set || !InstanceOf(set, DeviceInfoData)) return FALSE;
  if (InstallFunction != DIF_PROPERTYCHANGE) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return TRUE;
}
