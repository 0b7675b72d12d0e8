// Reply routing: not yet written.
#include "driver/framework/PenCore.h"

VOID CPenCore::DispatchCmd() {}
