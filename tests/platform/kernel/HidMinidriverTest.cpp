// HidRegisterMinidriver: the class driver takes over the minidriver's driver object and builds
// the functional device with a HID device extension in front of the minidriver's own.
#include <hidport.h>
#include <gtest/gtest.h>

#include "platform/kernel/Kernel.h"
#include "platform/win32/RegistryStore.h"

namespace {

// Runs a minimal HID minidriver through its whole life. MiniDriverEntry fills the driver object's
// routines and hands it to HidRegisterMinidriver; creating the device node then calls
// MiniAddDevice with the functional device already built. Starting and removing the node sends
// requests through MiniDispatch, which forwards them to the next device. The callbacks record what
// they see in g_seen, so the test resets it before the node is created and compares it after
// removal.
struct CSeen {
  PDEVICE_OBJECT Fdo = nullptr;
  HID_DEVICE_EXTENSION Extension{};
  std::vector<std::string> Requests;
  int Unloads = 0;
} g_seen;

NTSTATUS MiniDispatch(PDEVICE_OBJECT device, PIRP irp) {
  auto* extension = static_cast<PHID_DEVICE_EXTENSION>(device->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Recorded as decimal major.minor: IRP_MJ_PNP is 0x1B, so a start request (minor 0) becomes
  // "27.0".
  g_seen.Requests.push_back(std::to_string(stack->MajorFunction) + "." + std::to_string(stack->MinorFunction));
  if (stack->MajorFunction == IRP_MJ_PNP) irp->IoStatus.Status = STATUS_SUCCESS;
  IoSkipCurrentIrpStackLocation(irp);
  // The skip moves only the IRP's position, so stack still points at readable data here; once the
  // call is made the IRP may be gone.
  return stack->MajorFunction == IRP_MJ_POWER ? PoCallDriver(extension->NextDeviceObject, irp)
                                              : IoCallDriver(extension->NextDeviceObject, irp);
}

NTSTATUS MiniAddDevice(PDRIVER_OBJECT, PDEVICE_OBJECT fdo) {
  g_seen.Fdo = fdo;
  // Copied by value so that the pointers can still be compared after the device is deleted.
  g_seen.Extension = *static_cast<PHID_DEVICE_EXTENSION>(fdo->DeviceExtension);
  // The minidriver's 8 bytes are its own.
  std::memset(g_seen.Extension.MiniDeviceExtension, 0x5A, 8);
  return STATUS_SUCCESS;
}

VOID MiniUnload(PDRIVER_OBJECT) { ++g_seen.Unloads; }

NTSTATUS MiniDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  // Set before registration, because HidRegisterMinidriver takes over the driver object as it
  // finds it.
  for (auto& dispatch : driver->MajorFunction) dispatch = MiniDispatch;
  driver->DriverExtension->AddDevice = MiniAddDevice;
  driver->DriverUnload = MiniUnload;
  HID_MINIDRIVER_REGISTRATION registration{};
  registration.Revision = HID_REVISION;
  registration.DriverObject = driver;
  registration.RegistryPath = registryPath;
  registration.DeviceExtensionSize = 8;
  registration.DevicesArePolled = FALSE;
  return HidRegisterMinidriver(&registration);
}

platform::kernel::CDriverRegistration g_hidMinidriverTestDriver("KernelTestHid", MiniDriverEntry);

TEST(KernelHidMinidriver, ClassDriverBuildsTheDeviceAndRemovesIt) {
  g_seen = CSeen{};
  platform::registry::CRegistryStore::Machine().CreateKey(platform::kernel::ServiceKeyPath("KernelTestHid"));
  platform::kernel::CTestBusPdo pdo;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto node = platform::kernel::CDeviceNode::Create(pdo.Device(), "KernelTestHid", &status);
  ASSERT_EQ(status, STATUS_SUCCESS);

  HID_MINIDRIVER_REGISTRATION registration{};
  ASSERT_TRUE(platform::kernel::HidMinidriverRegistration(platform::kernel::FindDriver("KernelTestHid"), &registration));
  EXPECT_EQ(registration.DeviceExtensionSize, 8u);
  EXPECT_EQ(registration.DevicesArePolled, FALSE);
  EXPECT_EQ(g_seen.Fdo, node->Top());
  EXPECT_EQ(g_seen.Extension.PhysicalDeviceObject, pdo.Device());
  EXPECT_EQ(g_seen.Extension.NextDeviceObject, pdo.Device());
  EXPECT_EQ(g_seen.Extension.MiniDeviceExtension,
            static_cast<PUCHAR>(g_seen.Fdo->DeviceExtension) + sizeof(HID_DEVICE_EXTENSION));
  EXPECT_FALSE(g_seen.Fdo->Flags & DO_DEVICE_INITIALIZING);

  EXPECT_EQ(node->Start(), STATUS_SUCCESS);
  EXPECT_EQ(node->Remove(), STATUS_SUCCESS);
  // Every request reached the minidriver's own dispatch routine; the class deleted the device.
  EXPECT_EQ(g_seen.Requests, (std::vector<std::string>{"27.0", "27.9", "27.2"}));
  EXPECT_EQ(g_seen.Unloads, 1);
  EXPECT_FALSE(platform::kernel::IsDriverLoaded("KernelTestHid"));
}

}  // namespace
