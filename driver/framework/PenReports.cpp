// Report building: not yet written.
#include "driver/framework/PenCore.h"

VOID CPenCore::DefaultModeOperation(PUCHAR, ULONG) {}
VOID CPenCore::TouchEmulMode3Operation(PUCHAR, ULONG) {}
VOID CPenCore::TouchEmulMode4Operation(PUCHAR, ULONG) {}
VOID CPenCore::DesktopModeOperation(PUCHAR, ULONG) {}
VOID CPenCore::MouseClickDelay() {}
VOID CPenCore::DetectSwitchReportID(LONG, LONG) {}
BOOLEAN CPenCore::SerialToParallelMode(const HYBRID_CONTACT&) { return 0; }
VOID CPenCore::PackHybridPkt(UCHAR (*)[64], ULONG) {}
BOOLEAN CPenCore::MultiPenSerialToParallelMode(const MULTI_AC_PEN_PT&) { return 0; }
VOID CPenCore::PackMultiPenPkt(PUCHAR, ULONG) {}
ULONG CPenCore::SinglePointReportLength(BOOLEAN) { return 0; }
VOID CPenCore::WriteReport(const UCHAR*, ULONG) {}
