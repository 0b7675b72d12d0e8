// Device interfaces and WMI registration.
#include <cstdio>

#include "platform/base/Fatal.h"
#include "platform/kernel/KernelInternal.h"

namespace platform::kernel {
namespace {

// Keeps the process-wide table of device interfaces and the per-device WMI registration flag.
// Registering builds a symbolic link from the device node's instance path and the class GUID and
// stores it disabled. A later state change finds the entry by that link and flips it, and dropping
// a device disables its entries without erasing them. The table and the observer share one lock,
// and entries that changed are copied out so the observer hears of them after the lock is
// released.
std::mutex g_interfaceLock;
std::vector<CKernelDeviceInterface> g_interfaces;
DeviceInterfaceObserver g_observer;

std::u16string GuidText(const GUID& guid) {
  // Data4 is split after its second byte, which gives the usual 8-4-4-4-12 grouping in lowercase
  // hex. The result is 38 characters with the braces, well inside the buffer.
  char text[64];
  std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return Widen(text);
}

bool LinksEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, so u'a' (97) becomes u'A' (65) while characters outside a to z
    // must match exactly.
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

void Notify(const std::vector<CKernelDeviceInterface>& changed) {
  // The observer is copied under the lock and called outside it. g_interfaceLock is not recursive,
  // so an observer that called DeviceInterfaces() while it was held would deadlock.
  DeviceInterfaceObserver observer;
  {
    std::lock_guard<std::mutex> guard(g_interfaceLock);
    observer = g_observer;
  }
  if (observer)
    for (const auto& entry : changed) observer(entry);
}

}  // namespace

std::vector<CKernelDeviceInterface> DeviceInterfaces() {
  std::lock_guard<std::mutex> guard(g_interfaceLock);
  return g_interfaces;
}

void SetDeviceInterfaceObserver(DeviceInterfaceObserver observer) {
  std::lock_guard<std::mutex> guard(g_interfaceLock);
  g_observer = std::move(observer);
}

void DropDeviceInterfaces(const std::string& instancePath) {
  // A removed device's interfaces stay registered but are disabled.
  std::vector<CKernelDeviceInterface> changed;
  {
    std::lock_guard<std::mutex> guard(g_interfaceLock);
    for (auto& entry : g_interfaces) {
      // Entries that are already disabled are skipped, so the observer is told about real
      // transitions and not about repeats.
      if (entry.InstancePath != instancePath || !entry.Enabled) continue;
      entry.Enabled = false;
      changed.push_back(entry);
    }
  }
  Notify(changed);
}

bool IsWmiRegistered(PDEVICE_OBJECT device) { return DeviceRecordOf(device)->m_wmiRegistered; }

}  // namespace platform::kernel

using namespace platform;
using namespace platform::kernel;

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName) {
  if (CurrentIrql() != PASSIVE_LEVEL) VerifierStop("IoRegisterDeviceInterface above PASSIVE_LEVEL");
  CDeviceNode* node = CDeviceNode::Of(PhysicalDeviceObject);
  // Only the physical device object of a node may register; a filter or function device in the
  // same stack is refused.
  if (!node || node->Pdo() != PhysicalDeviceObject) return STATUS_INVALID_DEVICE_REQUEST;
  std::u16string instance = Widen(node->InstancePath());
  for (auto& c : instance)
    if (c == u'\\') c = u'#';
  std::u16string link = u"\\??\\" + instance + u"#" + GuidText(*InterfaceClassGuid);
  if (ReferenceString && ReferenceString->Length) link += u"\\" + FromUnicodeString(ReferenceString);
  {
    std::lock_guard<std::mutex> guard(g_interfaceLock);
    // Registering the same link again adds no second entry and leaves its enabled state alone, yet
    // the caller still gets the link string.
    bool known = false;
    for (const auto& entry : g_interfaces) known |= LinksEqual(entry.SymbolicLink, link);
    if (!known) g_interfaces.push_back({link, *InterfaceClassGuid, node->InstancePath(), false});
  }
  if (!MakeSystemUnicodeString(link, SymbolicLinkName)) return STATUS_INSUFFICIENT_RESOURCES;
  return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
  if (CurrentIrql() != PASSIVE_LEVEL) VerifierStop("IoSetDeviceInterfaceState above PASSIVE_LEVEL");
  const std::u16string link = FromUnicodeString(SymbolicLinkName);
  std::vector<CKernelDeviceInterface> changed;
  NTSTATUS status = STATUS_OBJECT_NAME_NOT_FOUND;
  {
    std::lock_guard<std::mutex> guard(g_interfaceLock);
    for (auto& entry : g_interfaces) {
      if (!LinksEqual(entry.SymbolicLink, link)) continue;
      if (entry.Enabled == (Enable != FALSE)) {
        // Enabling twice is reported; disabling what is not enabled finds nothing.
        status = Enable ? STATUS_OBJECT_NAME_EXISTS : STATUS_OBJECT_NAME_NOT_FOUND;
      } else {
        entry.Enabled = Enable != FALSE;
        changed.push_back(entry);
        status = STATUS_SUCCESS;
      }
      // Registration keeps links unique under LinksEqual, so the first match is the only one.
      break;
    }
  }
  Notify(changed);
  return status;
}

NTSTATUS IoWMIRegistrationControl(PDEVICE_OBJECT DeviceObject, ULONG Action) {
  if (!IsLiveDevice(DeviceObject)) return STATUS_INVALID_PARAMETER;
  CDeviceRecord* record = DeviceRecordOf(DeviceObject);
  switch (Action) {
    case WMIREG_ACTION_REGISTER:
      if (record->m_wmiRegistered) return STATUS_OBJECT_NAME_COLLISION;
      record->m_wmiRegistered = true;
      return STATUS_SUCCESS;
    case WMIREG_ACTION_DEREGISTER:
      if (!record->m_wmiRegistered) return STATUS_INVALID_PARAMETER;
      record->m_wmiRegistered = false;
      return STATUS_SUCCESS;
    case WMIREG_ACTION_REREGISTER:
    case WMIREG_ACTION_UPDATE_GUIDS:
      // Neither action changes the flag; both just require an earlier registration.
      return record->m_wmiRegistered ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    default:
      return STATUS_INVALID_PARAMETER;
  }
}
