// The application object: one per module, registered by its constructor; the start-up that runs
// its life (AfxRunApp) and the load/unload pair of a library's application; message boxes with
// the application's name; the string loader behind CString::LoadString.
#include <errno.h>

#include <string>
#include <vector>

#include "platform/afx/AfxInternal.h"
#include "platform/afx/LibraryApp.h"
#include "platform/afx/StringResources.h"
#include "platform/ui/Resources.h"
#include "platform/win32/Process.h"

// Keeps one application object per process and runs its life from start-up to exit code. The
// CWinApp constructor stores the object in the process slot, where the free functions look it up,
// and the destructor puts the previous one back. AfxRunApp builds the command line, then calls
// PrepareToRun and InitInstance. It goes on to loop in Run or, when InitInstance returns FALSE,
// cleans up and goes straight to ExitInstance. Run alternates between OnIdle and PumpMessage until
// WM_QUIT supplies the exit code. Applications constructed inside a CLibraryAppScope stay out of
// the slot.
IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

namespace {

HINSTANCE g_hResource = nullptr;
// Counts the CLibraryAppScope objects alive on this thread. It is a count rather than a flag so
// that scopes can nest.
thread_local int t_libraryAppScopes = 0;

// Each process of the machine has its own application object.
CWinApp* ProcessApp() {
  return static_cast<CWinApp*>(platform::win32::ProcessSlot(platform::win32::EProcessSlot::AfxApp));
}
void SetProcessApp(CWinApp* app) { platform::win32::ProcessSlot(platform::win32::EProcessSlot::AfxApp) = app; }

// The process's program name: its module file name without folder and extension.
const char* ProgramName() {
  // Being thread_local keeps the returned pointer valid after the function ends, until the next
  // call on the same thread overwrites it.
  thread_local std::string name;
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, sizeof path);
  name = path;
  if (const size_t slash = name.find_last_of("\\/"); slash != std::string::npos) name.erase(0, slash + 1);
  // A dot in first place is kept, so ".tool" is not cut down to an empty name.
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  return name.c_str();
}

// Leaves text untouched on failure. A string longer than the 4096-byte buffer allows arrives cut
// off, and an empty one counts as not found.
bool LoadAppString(UINT nID, std::string& text) {
  std::vector<char> buffer(4096);
  const int length = ::LoadStringA(AfxGetResourceHandle(), nID, buffer.data(), static_cast<int>(buffer.size()));
  if (length <= 0) return false;
  text.assign(buffer.data(), static_cast<size_t>(length));
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

BOOL CWinThread::InitInstance() { return FALSE; }
int CWinThread::ExitInstance() { return m_nExitCode; }
BOOL CWinThread::PreTranslateMessage(MSG* pMsg) { return AfxPreTranslateMessage(pMsg); }

// Temporary wrappers die in the first idle round, so a pointer to one must not be kept across
// messages. Returning FALSE tells Run that there is no more idle work.
BOOL CWinThread::OnIdle(LONG lCount) {
  if (lCount == 0) {
    CWnd::DeleteTempMap();
    platform::afx::DeleteTempGdiMaps();
  }
  return FALSE;
}

BOOL CWinThread::PumpMessage() {
  MSG msg;
  // GetMessage returns 0 for WM_QUIT, whose wParam is the code passed to PostQuitMessage;
  // ExitInstance hands it on later.
  if (!::GetMessageA(&msg, nullptr, 0, 0)) {
    m_nExitCode = static_cast<int>(msg.wParam);
    return FALSE;
  }
  if (!PreTranslateMessage(&msg)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  return TRUE;
}

int CWinThread::Run() {
  LONG idleCount = 0;
  for (;;) {
    MSG msg;
    // PM_NOREMOVE leaves the message queued for PumpMessage to fetch. If an override of OnIdle
    // returns TRUE for counts 0 and 1 and FALSE for 2, it runs three times and PumpMessage then
    // blocks until something arrives.
    while (!::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (!OnIdle(idleCount++)) break;
    }
    if (!PumpMessage()) return ExitInstance();
    idleCount = 0;
  }
}

// ---------------------------------------------------------------------------------------------

CWinApp::CWinApp(LPCTSTR lpszAppName) : m_pszAppName(lpszAppName) {
  // The scope must be open on the constructing thread at this moment; opening one later changes
  // nothing.
  m_bLibraryApp = t_libraryAppScopes > 0;
  if (!m_bLibraryApp) {
    m_pPreviousApp = ProcessApp();
    SetProcessApp(this);
  }
  m_hInstance = platform::ui::ProcessModule();
  m_nThreadID = ::GetCurrentThreadId();
  platform::afx::SetStringLoader(&LoadAppString);
}

CWinApp::~CWinApp() {
  if (m_bLibraryApp) return;
  // Restores the predecessor only while this object is still the registered one, so a later
  // registration is not overwritten.
  if (ProcessApp() == this) SetProcessApp(m_pPreviousApp);
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return m_nExitCode; }

void CWinApp::PrepareToRun(HINSTANCE hInstance) {
  if (hInstance) m_hInstance = hInstance;
  m_nThreadID = ::GetCurrentThreadId();
  if (!m_pszAppName) {
    // The title string of the resources, else the program's name.
    if (!m_strAppName.LoadString(0xE000)) m_strAppName = ProgramName();
    // Points into the buffer of m_strAppName, so that string must not change afterwards.
    m_pszAppName = m_strAppName;
  }
  if (!m_lpCmdLine) m_lpCmdLine = const_cast<LPTSTR>(m_strCmdLine.GetString());
}

int CWinApp::DoMessageBox(LPCTSTR lpszPrompt, UINT nType, UINT) {
  HWND owner = nullptr;
  // A hidden main window is passed over as owner in favour of the thread's active window; if that
  // is null too, the box has no owner.
  if (m_pMainWnd && m_pMainWnd->m_hWnd && ::IsWindowVisible(m_pMainWnd->m_hWnd)) owner = m_pMainWnd->m_hWnd;
  if (!owner) owner = ::GetActiveWindow();
  return ::MessageBoxA(owner, lpszPrompt, AfxGetAppName(), nType);
}

HICON CWinApp::LoadIcon(UINT nIDResource) const { return ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nIDResource)); }
HICON CWinApp::LoadIcon(LPCTSTR lpszResourceName) const { return ::LoadIconA(AfxGetResourceHandle(), lpszResourceName); }
HICON CWinApp::LoadStandardIcon(LPCTSTR lpszIconName) const { return ::LoadIconA(nullptr, lpszIconName); }
HCURSOR CWinApp::LoadCursor(UINT nIDResource) const {
  return ::LoadCursorA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nIDResource));
}
HCURSOR CWinApp::LoadStandardCursor(LPCTSTR lpszCursorName) const { return ::LoadCursorA(nullptr, lpszCursorName); }

// ---------------------------------------------------------------------------------------------

CWinApp* AFXAPI AfxGetApp() { return ProcessApp(); }
CWinThread* AFXAPI AfxGetThread() { return ProcessApp(); }
CWnd* AFXAPI AfxGetMainWnd() { return ProcessApp() ? ProcessApp()->m_pMainWnd : nullptr; }
HINSTANCE AFXAPI AfxGetInstanceHandle() { return ProcessApp() ? ProcessApp()->m_hInstance : platform::ui::ProcessModule(); }
HINSTANCE AFXAPI AfxGetResourceHandle() { return g_hResource ? g_hResource : AfxGetInstanceHandle(); }
// Passing null returns resource lookups to the application's instance handle.
void AFXAPI AfxSetResourceHandle(HINSTANCE hInstResource) { g_hResource = hInstResource; }
LPCTSTR AFXAPI AfxGetAppName() {
  CWinApp* app = ProcessApp();
  if (app && app->m_pszAppName) return app->m_pszAppName;
  return ProgramName();
}
void AFXAPI AfxEnableControlContainer() {}

int AFXAPI AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT nIDHelp) {
  if (CWinApp* app = ProcessApp()) return app->DoMessageBox(lpszText, nType, nIDHelp);
  return ::MessageBoxA(::GetActiveWindow(), lpszText, AfxGetAppName(), nType);
}

int AFXAPI AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
  CString text;
  text.LoadString(nIDPrompt);
  // A help id of -1 means none was given, so the prompt's own id stands in.
  return AfxMessageBox(text, nType, nIDHelp == static_cast<UINT>(-1) ? nIDPrompt : nIDHelp);
}

int AFXAPI AfxRunApp(int argc, char** argv) {
  CWinApp* app = ProcessApp();
  if (!app) return -1;
  // Starts at 1 to leave out the program path: {"app", "-x", "file"} gives "-x file". This has to
  // be finished before PrepareToRun, which takes a pointer into the string that later appending
  // could move.
  for (int i = 1; argv && i < argc; ++i) {
    if (i > 1) app->m_strCmdLine += ' ';
    app->m_strCmdLine += argv[i];
  }
  app->PrepareToRun(nullptr);
  if (!app->InitInstance()) {
    if (app->m_pMainWnd && platform::afx::HwndOf(app->m_pMainWnd)) app->m_pMainWnd->DestroyWindow();
    // Destroying the main window asked the loop that never runs to quit: nothing else will.
    MSG msg;
    // A WM_QUIT left in the queue would end the next message loop on this thread at once.
    while (::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    return app->ExitInstance();
  }
  return app->Run();
}

// Starts an application without a message loop; the caller has to pump messages and to call
// AfxTermModule at the end.
BOOL AFXAPI AfxInitModule(HINSTANCE hInstance) {
  CWinApp* app = ProcessApp();
  if (!app) return FALSE;
  app->PrepareToRun(hInstance);
  return app->InitInstance();
}

int AFXAPI AfxTermModule() {
  CWinApp* app = ProcessApp();
  return app ? app->ExitInstance() : 0;
}

namespace platform::afx {
CLibraryAppScope::CLibraryAppScope() { ++t_libraryAppScopes; }
CLibraryAppScope::~CLibraryAppScope() { --t_libraryAppScopes; }
}  // namespace platform::afx
