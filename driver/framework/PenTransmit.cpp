// Transmit routing and events: not yet written.
#include "driver/framework/PenCore.h"

VOID CPenCore::TxThreadRoutine(PVOID) {}
VOID CPenCore::RedirectSetFormat(PUCHAR) {}
VOID CPenCore::RedirectGetFormat(PUCHAR) {}
VOID CPenCore::RedirectSetEEPROM(PUCHAR) {}
VOID CPenCore::RedirectGetEEPROM(PUCHAR) {}
BOOLEAN CPenCore::HookEventPacket(PFILE_OBJECT, PUCHAR, ULONG) { return 0; }
NTSTATUS CPenCore::DefaultDeviceIoctl(PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::ReferenceBeepEventIoctl(PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::DereferenceBeepEventIoctl(PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::ReferenceRemoveEventIoctl(PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::DereferenceRemoveEventIoctl(PIRP) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::JupHookBeepEvent(PFILE_OBJECT, HANDLE) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::UnHookBeepEvent(PFILE_OBJECT, HANDLE) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::ReferenceRemoveEvent(PFILE_OBJECT, HANDLE) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::DereferenceRemoveEvent(PFILE_OBJECT, HANDLE) { return STATUS_NOT_IMPLEMENTED; }
VOID CPenCore::SetAllBeepEvents() {}
VOID CPenCore::FireRemoveEvents() {}
VOID CPenCore::JupCleanAllBeepEvent() {}
VOID CPenCore::JUPCleanAllRemoveEvent() {}
VOID CPenCore::TouchBeep(ULONG) {}
VOID CPenCore::SendDeviceName() {}
