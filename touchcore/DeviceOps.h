// The per-device operations the touch windows (and later the library's exports) call with a
// controller handle: each looks the controller up among the open ones and returns 0 when the
// handle is not open.
#pragma once

#include "touchcore/HidTouch.h"

// Registers a window listener for the replies of `byCmd` (0: touch reports), delivered as `uMsg`.
CTouchHook* RegisterHookCmd(HTOUCHDEV hDevice, HWND hWnd, BYTE byCmd, UINT uMsg);
int UnRegisterHookCmd(HTOUCHDEV hDevice, CTouchHook* pHook);
int SetHidReportFormat(HTOUCHDEV hDevice, BYTE byFormat);
int UpdateControllerParam(HTOUCHDEV hDevice, const LINZ_INFO* pBlock);
int SoftRestartAndApplySetting(HTOUCHDEV hDevice);
