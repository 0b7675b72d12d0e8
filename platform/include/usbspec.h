// The descriptor and request definitions of the bus, under their other header name.
#pragma once

#include "usb100.h"
