// Start-up identification: not yet written.
#include "driver/framework/PenCore.h"

VOID CPenCore::EEPROMThreadRoutine(PVOID) {}
VOID CPenCore::AccessEEPROMExThreadRoutine(PVOID) {}
ULONG CPenCore::QueryIAPBFWVer() { return 0; }
ULONG CPenCore::QueryModelName() { return 0; }
ULONG CPenCore::QueryChipName() { return 0; }
ULONG CPenCore::QueryFirmwareVersion() { return 0; }
ULONG CPenCore::QueryFunctionSupport() { return 0; }
ULONG CPenCore::QueryPenInfo() { return 0; }
ULONG CPenCore::QueryVKInfo() { return 0; }
ULONG CPenCore::QueryDeviceInfo(ULONG*) { return 0; }
ULONG CPenCore::ReadCalSourceFromEEPROM() { return 0; }
VOID CPenCore::IdentifyController() {}
VOID CPenCore::ModelNameReplyCallback(PVOID, PUCHAR, ULONG) {}
VOID CPenCore::ChipNameReplyCallback(PVOID, PUCHAR, ULONG) {}
VOID CPenCore::FirmwareVersionReplyCallback(PVOID, PUCHAR, ULONG) {}
VOID CPenCore::IAPBFWVerReplyCallback(PVOID, PUCHAR, ULONG) {}
USHORT CPenCore::HIDVIL200ParamCheckSum(const USHORT*, ULONG, USHORT) { return 0; }
BOOLEAN CPenCore::WriteCommand(const UCHAR*, ULONG) { return 0; }
