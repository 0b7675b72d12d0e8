// What the library's sources share: the listener keys and the library's own interface class.
#pragma once

#include <windows.h>

#include "api/Keys.h"
#include "touchcore/HidTouch.h"

namespace quillon {

// A listener handed out by an export: its controller, the listener, whether it is a touch-report
// listener (counted per controller), and the process that registered it.
struct CListenerKey {
  HTOUCHDEV hDevice = nullptr;
  CTouchHook* pHook = nullptr;
  bool bTouchReports = false;
  DWORD dwProcessId = 0;
};
CKeyTable<CListenerKey>& Listeners();

// A process that lets go of the library: the listeners it registered and the controllers it
// opened go with it.
void DetachProcessControllers(DWORD dwProcessId);

// Whether a controller of this type name and version text is asked for its report mode in the
// old form ('4' 07 FF) rather than the new one ('5' 07 FF).
bool UsesOldReportModeForm(const char* pszType, const char* pszVersion);

// The library's own device-interface class ({8A3D2F61-5C1E-4B7A-9E42-1D6C0B3F7A21}).
inline constexpr GUID kQuillonInterfaceClass = {0x8A3D2F61, 0x5C1E, 0x4B7A, {0x9E, 0x42, 0x1D, 0x6C, 0x0B, 0x3F, 0x7A, 0x21}};

}  // namespace quillon
