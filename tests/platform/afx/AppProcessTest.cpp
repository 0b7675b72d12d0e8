// Each process of the machine has its own application object; a library's application stays the
// library's own.
#include <afxwin.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/afx/LibraryApp.h"
#include "platform/win32/Process.h"

namespace {

// Starts a second application in a process of its own and compares what AfxGetApp reports there
// with what the starting process sees. AppProgramMain is registered under a program name before
// the tests run and leaves its finding in g_childSaw, which the parent reads once the process has
// ended. The last test builds an application inside a CLibraryAppScope and checks that neither its
// creation nor its deletion disturbs the process's own.
class CNamedApp : public CWinApp {
 public:
  explicit CNamedApp(LPCTSTR name) : CWinApp(name) {}
  BOOL InitInstance() override { return FALSE; }
  // The added 40 proves that the code came through here: m_nExitCode is still 0, so the parent
  // reads 40.
  int ExitInstance() override { return m_nExitCode + 40; }
};

std::string g_childSaw;

int AppProgramMain(int argc, char** argv) {
  CNamedApp app("Child");
  g_childSaw = AfxGetApp() == &app ? AfxGetAppName() : "another application";
  return AfxRunApp(argc, argv);  // InitInstance fails: ExitInstance's code
}

struct CRegistration {
  CRegistration() { platform::win32::RegisterProgram("AppProgram.exe", &AppProgramMain); }
} g_registration;

TEST(AppProcess, EachProcessRunsItsOwnApplication) {
  CNamedApp mine("Mine");
  ASSERT_EQ(AfxGetApp(), &mine);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  char commandLine[] = "AppProgram.exe";
  ASSERT_TRUE(CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 40u);
  EXPECT_EQ(g_childSaw, "Child");
  EXPECT_EQ(AfxGetApp(), &mine);  // the child's application never became this process's
}

TEST(AppProcess, ALibraryApplicationIsNotTheProcessApplication) {
  CNamedApp mine("Mine");
  CNamedApp* library = nullptr;
  {
    platform::afx::CLibraryAppScope scope;
    library = new CNamedApp("Library");
  }
  EXPECT_EQ(AfxGetApp(), &mine);
  delete library;
  EXPECT_EQ(AfxGetApp(), &mine);
}

}  // namespace
