// The USB driver interface: request blocks, pipes and interfaces, status codes (all in <usb.h>).
#pragma once

#include "usb.h"
