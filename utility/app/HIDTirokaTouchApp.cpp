/*
 * Runs the utility as an MFC application that lives as long as one modal sheet. InitInstance
 * claims a named mutex, shows the sheet and returns FALSE, so no message loop follows.
 * ExitInstance then frees the mutex and hands m_nResultCode back as the exit code.
 */
#include "utility/app/HIDTirokaTouchApp.h"

#include "platform/win32/Process.h"
#include "utility/app/AppResources.h"
#include "utility/app/HidGeneral.h"
#include "utility/pages/AboutPage.h"

CHIDTirokaTouchApp::CHIDTirokaTouchApp() : CWinApp("HIDTirokaTouch"), m_hMutex(nullptr), m_nResultCode(0) {}

BOOL CHIDTirokaTouchApp::InitInstance() {
  Enable3dControls();
  Enable3dControlsStatic();
  RegisterAppResources();
  HANDLE hMutex = ::CreateMutexA(nullptr, TRUE, UTILITY_MUTEX_NAME);
  // CreateMutexA returns a valid handle even when the name exists, so GetLastError must be read at
  // once to tell a second instance, which then exits with 2.
  if (hMutex && ::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::OutputDebugStringA(UTILITY_MUTEX_NAME " already exists.");
    ::CloseHandle(hMutex);
    m_nResultCode = UTILITY_EXIT_ALREADY_RUNNING;
    return FALSE;
  }
  m_hMutex = hMutex;
  CPropertySheet sheet("HIDTirokaTouch ");
  CHidGeneral general;
  CHIDAboutPage about;
  m_pMainWnd = &sheet;
  general.m_pSheet = &sheet;
  sheet.AddPage(&general);
  sheet.AddPage(&about);
  sheet.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}

int CHIDTirokaTouchApp::ExitInstance() {
  CString text;
  text.Format("HIDTirokaTouch utility : Result code : %d", m_nResultCode);
  ::OutputDebugStringA(text);
  if (m_hMutex) {
    ::ReleaseMutex(m_hMutex);
    ::CloseHandle(m_hMutex);
    m_hMutex = nullptr;
  }
  CWinApp::ExitInstance();
  return m_nResultCode;
}

int HIDTirokaTouchMain(int argc, char** argv) {
  CHIDTirokaTouchApp app;
  return AfxRunApp(argc, argv);
}

namespace {
struct CRegistration {
  CRegistration() { platform::win32::RegisterProgram("HIDTirokaTouch.exe", &HIDTirokaTouchMain); }
} g_registration;
}  // namespace
