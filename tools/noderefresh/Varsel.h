// Varsel, the device-node refresh tool: collects the vendor and product ids of the controllers
// present (through the touch API library's refresh enumeration), has Hestrel remove the HID
// collections of each, then has it rescan the hardware. A windowless program that does its work
// in InitInstance and ends.
#pragma once

#include <afxwin.h>
#include <windows.h>

#include <string>

#define VARSEL_MAX_IDS 10
#define VARSEL_ID_SIZE 23
#define VARSEL_HESTREL_TIMEOUT_MS 15000

// The ids collected, in the order found, without duplicates (compared without regard to case).
struct CVarselIds {
  char szVendor[VARSEL_MAX_IDS][VARSEL_ID_SIZE] = {};
  char szProduct[VARSEL_MAX_IDS][VARSEL_ID_SIZE] = {};
  int nCount = 0;
};

// Callback of TirokaTouchEnumDevicesForRefreshDevNode (context: a CVarselIds). A path is taken
// only when it is long enough and holds "hid#vid_XXXX&pid_XXXX" with four hex digits in each
// id ('h' at position 4, 'p' at 17, the vendor id at 12-15, the product id at 21-24). Always 1.
void WINAPI CollectDevicePid(LPVOID pContext, LPCSTR pszPath, LPCSTR pszProduct, INT nIn, INT nOut);

// "remove \"*VID_vvvv&PID_pppp*ColNN\"" for one entry and one suffix (1 to 7).
std::string BuildRemoveArguments(const char* pszVendor, const char* pszProduct, int nCol);

// Starts `pszProgram` hidden through the shell with `pszArguments`, waits up to `dwTimeout` ms;
// its exit code, 258 (WAIT_TIMEOUT) on time-out, or 0xFFFFFFFF when it could not start. The
// process handle is closed on every path.
DWORD RunHestrel(LPCSTR pszProgram, LPCSTR pszArguments, DWORD dwTimeout);

// Hestrel's full path: the program's own folder and "Hestrel.exe".
std::string HestrelPath();

class CVarselApp : public CWinApp {
 public:
  CVarselApp() : CWinApp("Varsel") {}
  BOOL InitInstance() override;
  int ExitInstance() override;

  CVarselIds m_ids;
  int m_nRuns = 0;  // Hestrel runs started
};

int VarselMain(int argc, char** argv);
