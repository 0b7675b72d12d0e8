// Mirtane, the mouse-setting check: raises the double-click time and the double-click area to the
// values of HIDTouch.ini (in the program's own folder) when the current ones are below fixed
// minimums, so that a finger can double-click. A windowless program that ends at once.
#pragma once

#include <afxwin.h>
#include <windows.h>

#define MIRTANE_SECTION "TirokaTouchDefault"
#define MIRTANE_MIN_DBCLICK_TIME 500
#define MIRTANE_MIN_DBCLICK_SIZE 50
#define MIRTANE_DEFAULT_SPEED 600
#define MIRTANE_DEFAULT_SIZE 80
#define MIRTANE_PATH_SIZE 512

// Replaces everything after the last backslash of the path in `pszPath` (a buffer of
// MIRTANE_PATH_SIZE bytes) by "HIDTouch.ini".
void GetModuleIniPath(LPSTR pszPath);
// Reads a signed number from the program's HIDTouch.ini: 1 when the file opened (*pValue is the
// key's value or `nDefault`), 0 when it did not (*pValue unchanged).
int GetModuleIniInt(LPCSTR pszSection, LPCSTR pszKey, int* pValue, int nDefault);

// Exit code bits: what was raised (both settings of the area for its bit).
#define MIRTANE_SET_TIME 1
#define MIRTANE_SET_SIZE 2

class CMirtaneApp : public CWinApp {
 public:
  CMirtaneApp() : CWinApp("Mirtane") {}
  BOOL InitInstance() override;
  int ExitInstance() override;

  int m_nChanged = 0;
};

int MirtaneMain(int argc, char** argv);
