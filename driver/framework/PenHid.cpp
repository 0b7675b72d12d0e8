// HID minidriver requests: not yet written.
#include "driver/framework/PenCore.h"

NTSTATUS CPenCore::DispatchHidRequest(PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::HidGetDeviceDescriptor(PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::HidGetReportDescriptor(PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::HIDReadReport(PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::HIDWriteReport(PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::HIDGetString(PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::HIDActiveDevice(PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::HIDDeActiveDevice(PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::HIDGetDeviceAttributes(PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::HIDSetFeature(PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::HIDGetFeature(PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::HIDDefault(PIRP) { return STATUS_NOT_IMPLEMENTED; }
VOID CPenCore::CancelReadReport(PDEVICE_OBJECT, PIRP) {}
VOID CPenCore::CancelGetFeatureIRP(PDEVICE_OBJECT, PIRP) {}
VOID CPenCore::CleanAllIRP() {}
VOID CPenCore::RxReportThreadRoutine(PVOID) {}
ULONG CPenCore::ChooseReportDescriptor(const UCHAR**) { return 0; }
ULONG CPenCore::BuildReportDescriptor(PUCHAR, ULONG) { return 0; }
VOID CPenCore::CompletePendingFeature() {}
