// Settings and the calibration-block copy: not yet written.
#include "driver/framework/PenCore.h"

NTSTATUS CPenCore::QueryAutoRightButtonDurationInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryAutoRightButtonModeInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryBeepDurationInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryBeepFrequencyInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryBeepModeInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryCaliSourceInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryConstModeInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryConstRangeInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryDef2MultiInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryEdgeInfoInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryEEPROMInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryHIDTouchEmulModeInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryPhySizeInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryReportIDInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryTouchDisableInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryAutoRightButtonDurationInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryAutoRightButtonModeInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryBeepDurationInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryBeepFrequencyInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryBeepModeInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryCalSourceInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryConstModeInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryConstRangeInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryDef2MultiInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryEdgeInfoInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryEEPROMInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryHIDTouchEmulModeInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryPhySizeXInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryPhySizeYInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryReportIDInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryTouchDisableInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::SetAutoRightButtonDurationInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::SetAutoRightButtonModeInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::SetBeepDurationInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::SetBeepFrequencyInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::SetBeepModeInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::SetCaliSourceInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::SetConstModeInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::SetConstRangeInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::SetDef2MultiInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::SetEdgeInfoInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::SetHIDTouchEmulModeInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::SetPhySizeXInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::SetPhySizeYInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::SetReportIDInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::SetTouchDisableInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryAutoSetCalSourceInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryFixedInMouseInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryHybridModeInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryHybridMaxCountInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryPenOnlyInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryNoPenInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryNoWTInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryNoSupportFeatureFlageInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryIdleTimeoutInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryInRangeInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryMouseClickDelayTimeInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QuerySupportPenTouchSwitchFlagInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryTransposedInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryUseIniDefaultInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryReportHIDPktFlagInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QuerySelectiveSuspendInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryResetUSBDevInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CPenCore::QueryVIL2KIssueSolutionInServiceKey() { return STATUS_NOT_IMPLEMENTED; }
USHORT CPenCore::CalcCheckSum() { return 0; }
BOOLEAN CPenCore::IsEEPROMValid() { return 0; }
NTSTATUS CPenCore::UpdateEEPROMInHardwareKey() { return STATUS_NOT_IMPLEMENTED; }
VOID CPenCore::UpdateCalInfoFromEEPROM() {}
VOID CPenCore::UpdateLinzInfoFromEEPROM() {}
VOID CPenCore::DerivePenShiftBit() {}
VOID CPenCore::ApplyOnlyReportHIDPktRule(USHORT) {}
VOID CPenCore::ApplyAutoCalSource(USHORT) {}
VOID CPenCore::ApplyActiveReportRule() {}
BOOLEAN CPenCore::Uses16KReports() { return 0; }
VOID CPenCore::SnapshotTransformSettings(TRANSFORM_SETTINGS*) {}
VOID CPenCore::SnapshotPenSettings(PEN_SETTINGS*) {}
