// The Win32 stand-in: what the system's user-mode code includes.
#pragma once

#include "win32/wintypes.h"
#include "win32/winbase.h"
#include "win32/winprocess.h"
#if __has_include("win32/winreg.h")
#include "win32/winreg.h"
#endif
#if __has_include("win32/wingdi.h")
#include "win32/wingdi.h"
#endif
#if __has_include("win32/winuser.h")
#include "win32/winuser.h"
#endif
#if __has_include("win32/windlg.h")
#include "win32/windlg.h"
#endif
#if __has_include("win32/wincomm.h")
#include "win32/wincomm.h"
#endif
