// A frame window made by LoadFrame, and an application's life with and without a main window.
#include <afxwin.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/win32/Process.h"

namespace {

std::atomic<int> g_frames{0};
std::string g_title;

class CCountedFrame : public CFrameWnd {
 public:
  CCountedFrame() { ++g_frames; }
  ~CCountedFrame() override { --g_frames; }
};

// Without a main window after InitInstance the application ends at once; with a frame it runs
// until the frame is closed, and the frame deletes itself.
class CFrameApp : public CWinApp {
 public:
  explicit CFrameApp(bool frame) : CWinApp("FrameApp"), m_frame(frame) {}
  BOOL InitInstance() override {
    if (!m_frame) return TRUE;
    auto* frame = new CCountedFrame;
    m_pMainWnd = frame;
    if (!frame->LoadFrame(128, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE)) return FALSE;
    char title[64] = {};
    ::GetWindowTextA(frame->GetSafeHwnd(), title, sizeof title);
    g_title = title;
    EXPECT_FALSE(::IsWindowVisible(frame->GetSafeHwnd()));
    frame->PostMessage(WM_CLOSE);
    return TRUE;
  }
  int ExitInstance() override {
    EXPECT_EQ(m_pMainWnd, nullptr);
    return 7;
  }
  bool m_frame;
};

int NoWindowMain(int argc, char** argv) {
  CFrameApp app(false);
  return AfxRunApp(argc, argv);
}
int FrameMain(int argc, char** argv) {
  CFrameApp app(true);
  return AfxRunApp(argc, argv);
}

struct CFramePrograms {
  CFramePrograms() {
    platform::win32::RegisterProgram("NoWindowApp.exe", &NoWindowMain);
    platform::win32::RegisterProgram("FrameApp.exe", &FrameMain);
  }
} g_framePrograms;

DWORD RunProgram(const char* name) {
  std::string line = name;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0xDEAD;
  ::CloseHandle(pi.hThread);
  DWORD code = 0xDEAD;
  if (::WaitForSingleObject(pi.hProcess, 10000) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  return code;
}

TEST(FrameWnd, AnApplicationWithoutAMainWindowEndsAtOnce) { EXPECT_EQ(RunProgram("NoWindowApp.exe"), 7u); }

TEST(FrameWnd, LoadFrameMakesAHiddenFrameThatDeletesItselfWhenClosed) {
  EXPECT_EQ(RunProgram("FrameApp.exe"), 7u);
  EXPECT_EQ(g_title, "FrameApp");  // no string resource 128: the application's name
  EXPECT_EQ(g_frames.load(), 0);
}

}  // namespace
