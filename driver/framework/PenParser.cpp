// Packet parser and reply routing: not yet written.
#include "driver/framework/PenCore.h"

VOID CPenCore::ParseInputAndDispatch(PUCHAR, ULONG) {}
VOID CPenCore::DispatchPoint() {}
VOID CPenCore::DispatchHIDPoint() {}
VOID CPenCore::DispatchAcPen() {}
VOID CPenCore::DispatchHIDSingleAcPen() {}
VOID CPenCore::DispatchHIDMultiAcPen() {}
VOID CPenCore::ResetParser() {}
BOOLEAN CPenCore::PointGateOpen() { return 0; }
ULONG CPenCore::PointPacketLength(UCHAR) { return 0; }
BOOLEAN CPenCore::IsAcPenHeader(UCHAR) { return 0; }
