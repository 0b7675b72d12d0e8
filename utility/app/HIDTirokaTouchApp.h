// The touch utility's application: one instance at a time, one modal sheet (General and About),
// the process exit code.
#pragma once

#include <afxdlgs.h>
#include <afxwin.h>

#define UTILITY_MUTEX_NAME "KYROHIDTirokaTouchUtility"
// Exit codes.
#define UTILITY_EXIT_OK 0
#define UTILITY_EXIT_ALREADY_RUNNING 2

class CHIDTirokaTouchApp : public CWinApp {
 public:
  CHIDTirokaTouchApp();
  BOOL InitInstance() override;
  int ExitInstance() override;

  HANDLE m_hMutex;
  int m_nResultCode;
};

// The program's entry as a process of the machine.
int HIDTirokaTouchMain(int argc, char** argv);
