/*
 * Forwards handle-based calls to the open controller object that g_HidTouchList finds for the
 * handle. A null handle is turned away before the lookup, and the reference found stays in scope
 * until the forwarded call returns.
 */
#include "touchcore/DeviceOps.h"

CTouchHook* RegisterHookCmd(HTOUCHDEV hDevice, HWND hWnd, BYTE byCmd, UINT uMsg) {
  if (!hDevice) return nullptr;
  CHidTouchRef touch = g_HidTouchList.Find(hDevice);
  return touch ? touch->AddWindowHook(hWnd, byCmd, uMsg) : nullptr;
}

int UnRegisterHookCmd(HTOUCHDEV hDevice, CTouchHook* pHook) {
  if (!hDevice) return 0;
  CHidTouchRef touch = g_HidTouchList.Find(hDevice);
  return touch ? touch->RemoveHook(pHook) : 0;
}

int SetHidReportFormat(HTOUCHDEV hDevice, BYTE byFormat) {
  if (!hDevice) return 0;
  CHidTouchRef touch = g_HidTouchList.Find(hDevice);
  if (!touch) return 0;
  touch->SetHidReportFormat(byFormat);
  return 1;  // for an open handle, whatever the controller answered
}

int UpdateControllerParam(HTOUCHDEV hDevice, const LINZ_INFO* pBlock) {
  // A null block gives 0, the same result as a handle that is not open, so callers cannot tell
  // these apart.
  if (!hDevice || !pBlock) return 0;
  CHidTouchRef touch = g_HidTouchList.Find(hDevice);
  return touch ? touch->UpdateControllerParam(pBlock) : 0;
}

int SoftRestartAndApplySetting(HTOUCHDEV hDevice) {
  if (!hDevice) return 0;
  CHidTouchRef touch = g_HidTouchList.Find(hDevice);
  return touch ? touch->SoftRestartAndApplySetting() : 0;
}
