// The kernel stand-in for drivers that include <ntddk.h>: everything of <wdm.h>.
#pragma once

#include "wdm.h"
