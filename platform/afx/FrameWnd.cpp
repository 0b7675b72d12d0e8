// CFrameWnd: a top-level window of the framework made from a resource id; and the application's
// loop, which ends at once when InitInstance left no main window.
#include <afxwin.h>

#include <string>
#include <vector>

IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

BOOL CFrameWnd::LoadFrame(UINT nIDResource, DWORD dwDefaultStyle, CWnd* pParentWnd, void*) {
  m_nIDHelp = nIDResource;
  std::vector<char> text(512);
  std::string title;
  if (::LoadStringA(AfxGetResourceHandle(), nIDResource, text.data(), static_cast<int>(text.size())) > 0) {
    title = text.data();
    if (const size_t newline = title.find('\n'); newline != std::string::npos) title.erase(newline);
  }
  if (title.empty() && AfxGetAppName()) title = AfxGetAppName();
  LPCTSTR cls = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorA(nullptr, IDC_ARROW),
                                    reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)),
                                    ::LoadIconA(nullptr, IDI_APPLICATION));
  // FWS_ADDTOTITLE is the framework's own bit, not a window style.
  const DWORD style = dwDefaultStyle & ~static_cast<DWORD>(FWS_ADDTOTITLE);
  return CreateEx(0, cls, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                  pParentWnd ? pParentWnd->GetSafeHwnd() : nullptr, nullptr);
}

void CFrameWnd::PostNcDestroy() { delete this; }

int CWinApp::Run() {
  if (!m_pMainWnd) ::PostQuitMessage(0);
  return CWinThread::Run();
}
