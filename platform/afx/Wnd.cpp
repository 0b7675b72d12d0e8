// Command targets and message maps, CWnd with its per-thread handle maps, the framework's window
// procedure, creation (framework classes and superclasses of other classes), modal loops.
#include <afxwin.h>

#include "platform/afx/AfxInternal.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/controls/DialogTemplate.h"
#include "platform/ui/Resources.h"

// Ties CWnd objects to window handles and carries each window message to the object's handlers.
// Creation parks the object in per-thread state; the first message reaching AfxWndProc claims it,
// attaches the handle and stores the procedure to fall back on. From then on AfxWndProc finds the
// object by handle, records the message, and WindowProc tries commands, notifications and the
// message maps before the default procedure. WM_NCDESTROY undoes the tie. Classes with a foreign
// procedure are registered again under a framework procedure, so their windows take the same path
// from the start.
IMPLEMENT_DYNAMIC(CCmdTarget, CObject)
IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)
IMPLEMENT_DYNAMIC(CScrollBar, CWnd)

namespace {

// The module handle the framework registers its copies of other modules' window classes
// under: a window created with it is the framework's from its first message on.
const HINSTANCE kSuperclassInstance = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x7AF0000));

// State of one thread, used without a lock. A handle attached on one thread is therefore unknown
// to FromHandlePermanent on another. m_permanent only refers to its objects; m_temporary owns its
// wrappers.
struct CThreadMaps {
  std::unordered_map<HWND, CWnd*> m_permanent;
  std::unordered_map<HWND, std::unique_ptr<CWnd>> m_temporary;
  CWnd* m_pWndInit = nullptr;  // the object whose window is being created
  // Travels with m_pWndInit: the class's own procedure for the pending object, or null when the
  // class is the framework's.
  WNDPROC m_pfnSuperInit = nullptr;
  // The message being dispatched, which Default passes on. AfxWndProc saves and restores it around
  // nested messages.
  MSG m_lastMsg{};
};

CThreadMaps& Maps() {
  thread_local CThreadMaps maps;
  return maps;
}

// Shared by all threads, because window classes belong to the process; hold m_lock while touching
// either container.
struct CSuperclasses {
  std::mutex m_lock;
  std::map<std::string, WNDPROC> m_original;  // lower-case class name -> the class's procedure
  std::set<std::string> m_frameworkNames;      // AfxRegisterWndClass names (stable storage)
};

CSuperclasses& Superclasses() {
  // Never deleted, so window procedures that still run during process exit can use it.
  static CSuperclasses* classes = new CSuperclasses;
  return *classes;
}

// Window class names ignore case, so "BUTTON" and "Button" must share one key. Only A to Z are
// folded, independent of the locale.
std::string Lower(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

// Null means the window's class has no framework copy, and callers then fall back on other default
// handling.
WNDPROC OriginalProcOf(HWND hWnd) {
  char name[256] = {};
  GetClassNameA(hWnd, name, sizeof(name));
  CSuperclasses& classes = Superclasses();
  std::lock_guard lock(classes.m_lock);
  auto found = classes.m_original.find(Lower(name));
  return found == classes.m_original.end() ? nullptr : found->second;
}

// The class to create a framework window of: the class itself when its procedure is the
// framework's, else the framework's copy of it (registered once). *pOriginal gets the class's
// own procedure (null for framework classes).
HINSTANCE InstanceForClass(LPCTSTR lpszClassName, WNDPROC* pOriginal) {
  *pOriginal = nullptr;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  // The application's own class wins over one of the same name in the process module; the null
  // instance comes last.
  const HINSTANCE candidates[] = {AfxGetInstanceHandle(), platform::ui::ProcessModule(), nullptr};
  HINSTANCE found = nullptr;
  bool any = false;
  for (HINSTANCE instance : candidates) {
    if (GetClassInfoExA(instance, lpszClassName, &wc)) {
      found = instance;
      any = true;
      break;
    }
  }
  // An unknown class is not reported here; the window creation that follows fails with this
  // instance.
  if (!any) return AfxGetInstanceHandle();
  if (wc.lpfnWndProc == &AfxWndProc) return found;
  *pOriginal = wc.lpfnWndProc;
  CSuperclasses& classes = Superclasses();
  // Held across lookup and registration, so two threads cannot both register a copy of the same
  // class.
  std::lock_guard lock(classes.m_lock);
  const std::string key = Lower(lpszClassName);
  auto known = classes.m_original.find(key);
  // A different procedure means the name was registered anew since the last copy, so the old copy
  // is withdrawn and replaced.
  if (known == classes.m_original.end() || known->second != wc.lpfnWndProc) {
    if (known != classes.m_original.end()) UnregisterClassA(lpszClassName, kSuperclassInstance);
    // Everything else is kept, including the extra class and window bytes, because the original
    // procedure still runs on these windows and relies on them.
    WNDCLASSEXA copy = wc;
    copy.cbSize = sizeof(copy);
    // Without this the copy would be visible to every module and could be picked up in place of
    // the original class of the same name.
    copy.style &= ~static_cast<UINT>(CS_GLOBALCLASS);
    copy.lpfnWndProc = &AfxWndProc;
    copy.hInstance = kSuperclassInstance;
    copy.lpszClassName = lpszClassName;
    RegisterClassExA(&copy);
    classes.m_original[key] = wc.lpfnWndProc;
  }
  return kSuperclassInstance;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Command targets.

const AFX_MSGMAP* PASCAL CCmdTarget::GetThisMessageMap() {
  // A null handler ends the entry list and the null base pointer ends the chain; the search loops
  // have no other stop.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// nCode carries two forms. A plain code means WM_COMMAND; a high word of WM_NOTIFY marks a
// notification whose code is the low word, as packed by OnNotify. Maps are searched from the most
// derived class to its bases, and the first match decides, even if its handler returns FALSE.
BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) {
  UINT message = WM_COMMAND;
  UINT code = static_cast<UINT>(nCode);
  if (HIWORD(static_cast<UINT>(nCode)) == WM_NOTIFY) {
    message = WM_NOTIFY;
    code = LOWORD(static_cast<UINT>(nCode));
  }
  for (const AFX_MSGMAP* map = GetMessageMap(); map;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->pfnHandler; ++entry) {
      // Codes are compared as 16 bits because packing dropped the upper half: NM_CLICK is -2,
      // arrives as 0xFFFE, and still equals an entry storing 0xFFFFFFFE. The id may fall anywhere
      // from nID to nLastID.
      if (entry->nMessage != message || static_cast<WORD>(entry->nCode) != static_cast<WORD>(code) ||
          nID < entry->nID || nID > entry->nLastID)
        continue;
      // A non-null pHandlerInfo only asks whether a handler exists; none is called.
      if (pHandlerInfo) return TRUE;
      LRESULT result = 0;
      return entry->pfnHandler(this, nID, reinterpret_cast<LPARAM>(pExtra), &result);
    }
  }
  return FALSE;
}

void CCmdTarget::BeginWaitCursor() { SetCursor(LoadCursorA(nullptr, IDC_WAIT)); }
void CCmdTarget::EndWaitCursor() { SetCursor(LoadCursorA(nullptr, IDC_ARROW)); }
void CCmdTarget::RestoreWaitCursor() { SetCursor(LoadCursorA(nullptr, IDC_WAIT)); }

CWaitCursor::CWaitCursor() { SetCursor(LoadCursorA(nullptr, IDC_WAIT)); }
CWaitCursor::~CWaitCursor() { SetCursor(LoadCursorA(nullptr, IDC_ARROW)); }
void CWaitCursor::Restore() { SetCursor(LoadCursorA(nullptr, IDC_WAIT)); }

// ---------------------------------------------------------------------------------------------
// Handle maps.

const CWnd CWnd::wndTop(HWND_TOP);
const CWnd CWnd::wndBottom(HWND_BOTTOM);
const CWnd CWnd::wndTopMost(HWND_TOPMOST);
const CWnd CWnd::wndNoTopMost(HWND_NOTOPMOST);

// The special handles such as HWND_TOP are not windows of their own. Marking the object temporary
// makes the destructor leave them alone.
CWnd::CWnd(HWND hWndSpecial) : m_hWnd(hWndSpecial), m_bTemporary(true) {}

CWnd::~CWnd() {
  // Temporary wrappers do not own their window, so deleting one must not destroy it.
  if (m_bTemporary || !m_hWnd) return;
  CThreadMaps& maps = Maps();
  if (maps.m_permanent.count(m_hWnd) && maps.m_permanent[m_hWnd] == this) {
    // The window outlives its object: it goes now (its last messages see a plain CWnd).
    if (::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
    // Destruction normally clears m_hWnd through NcDestroyed. A handle still set here would leave
    // a map entry pointing at a dead object.
    if (m_hWnd) Detach();
  }
}

CWnd* PASCAL CWnd::FromHandlePermanent(HWND hWnd) {
  if (!hWnd) return nullptr;
  CThreadMaps& maps = Maps();
  auto found = maps.m_permanent.find(hWnd);
  return found == maps.m_permanent.end() ? nullptr : found->second;
}

// Never null for a non-null handle. Without an attached object, a wrapper is made and reused, but
// it lives only until DeleteTempMap runs on this thread, so the pointer must not be stored.
CWnd* PASCAL CWnd::FromHandle(HWND hWnd) {
  if (!hWnd) return nullptr;
  if (CWnd* permanent = FromHandlePermanent(hWnd)) return permanent;
  CThreadMaps& maps = Maps();
  auto& slot = maps.m_temporary[hWnd];
  if (!slot) {
    slot.reset(new CWnd);
    slot->m_hWnd = hWnd;
    slot->m_bTemporary = true;
  }
  return slot.get();
}

void PASCAL CWnd::DeleteTempMap() { Maps().m_temporary.clear(); }

// Overwrites any existing entry without checking; Attach makes the checks first, and AfxWndProc
// calls it only for a handle it did not find.
void CWnd::AttachHandle(HWND hWnd) {
  m_hWnd = hWnd;
  Maps().m_permanent[hWnd] = this;
}

BOOL CWnd::Attach(HWND hWndNew) {
  // One object holds one handle and one handle has one object per thread; a request that would
  // break this fails and changes nothing.
  if (!hWndNew || m_hWnd || FromHandlePermanent(hWndNew)) {
    ASSERT(hWndNew && !m_hWnd && !FromHandlePermanent(hWndNew));
    return FALSE;
  }
  AttachHandle(hWndNew);
  return TRUE;
}

HWND CWnd::Detach() {
  HWND hWnd = m_hWnd;
  if (hWnd) {
    CThreadMaps& maps = Maps();
    auto found = maps.m_permanent.find(hWnd);
    // The entry goes only if it is this object's, so detaching cannot cut off another object
    // attached to the same handle.
    if (found != maps.m_permanent.end() && found->second == this) maps.m_permanent.erase(found);
  }
  m_hWnd = nullptr;
  return hWnd;
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
  // Attaching comes before the procedure is swapped, so messages arriving through AfxWndProc
  // already find the object.
  if (!Attach(hWnd)) return FALSE;
  WNDPROC old = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  // AfxWndProc must never become its own fallback, or default handling would recurse without end.
  // If the window already runs it, as with a framework copy of a control class, the class's
  // original procedure is looked up instead.
  if (old != &AfxWndProc) m_pfnSuper = old;
  else if (!m_pfnSuper) m_pfnSuper = OriginalProcOf(hWnd);
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
  HWND hWndControl = pParent ? ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID)) : nullptr;
  return hWndControl ? SubclassWindow(hWndControl) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
  // Must precede Detach, which clears m_hWnd. With no saved procedure the window keeps the one it
  // has.
  if (m_pfnSuper) ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

// ---------------------------------------------------------------------------------------------
// The window procedure.

namespace platform::afx {

CWnd* WndFromHandle(HWND hWnd) { return CWnd::FromHandle(hWnd); }

// Returns null when lParam is 0, as for a window's built-in scroll bars, or when no CScrollBar
// object is attached to the handle.
CScrollBar* ScrollBarFromLParam(LPARAM lParam) {
  return DYNAMIC_DOWNCAST(CScrollBar, CWnd::FromHandlePermanent(reinterpret_cast<HWND>(lParam)));
}

}  // namespace platform::afx

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
  CThreadMaps& maps = Maps();
  CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
  // The first unknown handle during a pending creation is taken as the new window, since creation
  // sends its messages before it returns.
  if (!pWnd && maps.m_pWndInit) {
    pWnd = maps.m_pWndInit;
    // Cleared before dispatch, so a window created inside the new window's own handlers is not
    // given this object. It also tells CreateEx that the object was claimed.
    maps.m_pWndInit = nullptr;
    // The fallback must be in place before the first message is dispatched, because that message
    // may already need default handling.
    CWndAccess::SetSuper(pWnd, maps.m_pfnSuperInit);
    maps.m_pfnSuperInit = nullptr;
    pWnd->AttachHandle(hWnd);
  }
  if (!pWnd) {
    // A window of a framework class that no object took: its class's own behaviour.
    WNDPROC original = OriginalProcOf(hWnd);
    return original ? ::CallWindowProcA(original, hWnd, nMsg, wParam, lParam)
                    : ::DefWindowProcA(hWnd, nMsg, wParam, lParam);
  }
  // A handler may send further messages before calling Default. If WM_SIZE handling sends
  // WM_SETTEXT, restoring the outer message makes a later Default still forward WM_SIZE.
  const MSG previous = maps.m_lastMsg;
  maps.m_lastMsg = MSG{hWnd, nMsg, wParam, lParam, 0, {0, 0}};
  const LRESULT result = pWnd->WindowProc(nMsg, wParam, lParam);
  // WM_NCDESTROY is a window's last message, so the tie is undone only after its handlers ran. The
  // handle test skips objects already detached. PostNcDestroy may delete the object, so pWnd is
  // not used again.
  if (nMsg == WM_NCDESTROY && pWnd->m_hWnd == hWnd) pWnd->NcDestroyed();
  maps.m_lastMsg = previous;
  return result;
}

void CWnd::NcDestroyed() {
  CWinThread* thread = AfxGetThread();
  if (thread && thread->m_pMainWnd == this) {
    thread->m_pMainWnd = nullptr;
    // PostQuitMessage acts on the calling thread, hence the check that this is the thread whose
    // main window has gone.
    if (thread->m_nThreadID == ::GetCurrentThreadId()) ::PostQuitMessage(0);
  }
  // Handle and fallback are cleared before PostNcDestroy, since an override may delete the object;
  // nothing may touch it after that call.
  Detach();
  m_pfnSuper = nullptr;
  PostNcDestroy();
}

// The hook where a heap-allocated window object can delete itself. CreateEx also calls it when
// PreCreateWindow refuses.
void CWnd::PostNcDestroy() {}

const MSG* PASCAL CWnd::GetCurrentMessage() { return &Maps().m_lastMsg; }

// Forwards the parameters as they arrived, so changes a handler makes to its own arguments have no
// effect here.
LRESULT CWnd::Default() {
  const MSG& msg = Maps().m_lastMsg;
  return DefWindowProc(msg.message, msg.wParam, msg.lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

// FALSE asks WindowProc for default handling and leaves *pResult untouched. WM_COMMAND and
// WM_NOTIFY go through OnCmdMsg and never match a map entry directly here.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  LRESULT result = 0;
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) return FALSE;
    if (pResult) *pResult = 1;
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header || !OnNotify(wParam, lParam, &result)) return FALSE;
    if (pResult) *pResult = result;
    return TRUE;
  }
  for (const AFX_MSGMAP* map = GetMessageMap(); map;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->pfnHandler; ++entry) {
      // Registered messages get their number at run time, so the entry points to a variable. The
      // test against 0 keeps a variable not yet set from matching WM_NULL.
      const bool matches = entry->pnRegisteredMessage
                               ? (*entry->pnRegisteredMessage == message && message != 0)
                               : (entry->nMessage == message && message != WM_COMMAND &&
                                  message != WM_NOTIFY);
      if (!matches) continue;
      // A handler returning FALSE ends the search at once: base maps are not tried and the default
      // procedure runs.
      if (!entry->pfnHandler(this, wParam, lParam, &result)) return FALSE;
      if (pResult) *pResult = result;
      return TRUE;
    }
  }
  return FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT nID = LOWORD(wParam);
  int nCode = HIWORD(wParam);
  // Accelerators send 1 and menus 0 in the high word; using one code lets the same map entry serve
  // both.
  if (!lParam) nCode = CN_COMMAND;  // a menu or accelerator command
  return OnCmdMsg(nID, nCode, nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
  NMHDR* header = reinterpret_cast<NMHDR*>(lParam);
  // Lives on the stack, so handlers may use it only during the call. It carries the result
  // pointer, as OnCmdMsg has no parameter for one.
  AFX_NOTIFY notify{pResult, header};
  return OnCmdMsg(static_cast<UINT>(header->idFrom), static_cast<int>(MAKELONG(header->code, WM_NOTIFY)),
                  &notify, nullptr);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

BOOL PASCAL CWnd::WalkPreTranslateTree(HWND hWndStop, MSG* pMsg) {
  for (HWND hWnd = pMsg->hwnd; hWnd; hWnd = ::GetParent(hWnd)) {
    if (CWnd* pWnd = FromHandlePermanent(hWnd); pWnd && pWnd->PreTranslateMessage(pMsg)) return TRUE;
    // The window is asked before the stop test, so hWndStop itself gets its turn. The walk also
    // ends at the first window that is not a child, because GetParent would go on to a popup's
    // owner.
    if (hWnd == hWndStop || !(::GetWindowLongA(hWnd, GWL_STYLE) & WS_CHILD)) break;
  }
  return FALSE;
}

// Default handlers: the window's default behaviour for the current message.
int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
// The parameters go unused because Default reads the recorded message; calling the base handler
// with altered values therefore changes nothing.
void CWnd::OnDestroy() { Default(); }
void CWnd::OnPaint() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
void CWnd::OnHScroll(UINT, UINT, CScrollBar*) { Default(); }
void CWnd::OnVScroll(UINT, UINT, CScrollBar*) { Default(); }
BOOL CWnd::OnDeviceChange(UINT, DWORD_PTR) { return static_cast<BOOL>(Default()); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }

// ---------------------------------------------------------------------------------------------
// Creation and destruction.

LPCTSTR AFXAPI AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON hIcon) {
  char name[96];
  // The name is made from all the arguments, so equal requests give the same name and reuse the
  // class already registered.
  std::snprintf(name, sizeof(name), "Afx:%p:%x:%p:%p:%p", static_cast<void*>(AfxGetInstanceHandle()),
                nClassStyle, static_cast<void*>(hCursor), static_cast<void*>(hbrBackground),
                static_cast<void*>(hIcon));
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  if (!GetClassInfoExA(AfxGetInstanceHandle(), name, &wc)) {
    wc.style = nClassStyle;
    wc.lpfnWndProc = &AfxWndProc;
    wc.hInstance = AfxGetInstanceHandle();
    wc.hCursor = hCursor;
    wc.hbrBackground = hbrBackground;
    wc.hIcon = hIcon;
    wc.lpszClassName = name;
    RegisterClassExA(&wc);
  }
  CSuperclasses& classes = Superclasses();
  std::lock_guard lock(classes.m_lock);
  // Returns the set's own copy, because the local buffer ends with this call. Set elements do not
  // move when others are added, so the pointer stays valid.
  return classes.m_frameworkNames.insert(name).first->c_str();
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT&) { return TRUE; }

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle,
                    int x, int y, int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu,
                    LPVOID lpParam) {
  ASSERT(m_hWnd == nullptr);
  if (m_hWnd) return FALSE;
  platform::controls::EnsureControlClasses();
  CREATESTRUCT cs{};
  cs.dwExStyle = dwExStyle;
  cs.lpszClass = lpszClassName;
  cs.lpszName = lpszWindowName;
  cs.style = static_cast<LONG>(dwStyle);
  cs.x = x;
  cs.y = y;
  cs.cx = nWidth;
  cs.cy = nHeight;
  cs.hwndParent = hWndParent;
  cs.hMenu = nIDorHMenu;
  cs.hInstance = AfxGetInstanceHandle();
  cs.lpCreateParams = lpParam;
  // Overrides may change anything in cs or refuse. On refusal PostNcDestroy may delete the object,
  // so no member is used afterwards.
  if (!PreCreateWindow(cs)) {
    PostNcDestroy();
    return FALSE;
  }
  // Runs after PreCreateWindow, which may have supplied a class. CS_DBLCLKS is needed for
  // double-click messages to arrive at all.
  if (!cs.lpszClass) cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, LoadCursorA(nullptr, IDC_ARROW));
  WNDPROC original = nullptr;
  const HINSTANCE instance = InstanceForClass(cs.lpszClass, &original);
  CThreadMaps& maps = Maps();
  // Set as late as possible, since any other unknown window reaching AfxWndProc on this thread
  // would claim the object.
  maps.m_pWndInit = this;
  maps.m_pfnSuperInit = original;
  HWND hWnd = ::CreateWindowExA(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style),
                                cs.x, cs.y, cs.cx, cs.cy, cs.hwndParent, cs.hMenu, instance,
                                cs.lpCreateParams);
  if (maps.m_pWndInit == this) {
    // No message reached the framework (the class refused, or is not one we could take over):
    // subclass the window if there is one.
    maps.m_pWndInit = nullptr;
    maps.m_pfnSuperInit = nullptr;
    if (hWnd) SubclassWindow(hWnd);
  }
  // A handle alone is not enough: the object must also be attached to that same window.
  return hWnd && m_hWnd == hWnd ? TRUE : FALSE;
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle,
                    const RECT& rect, CWnd* pParentWnd, UINT nID, LPVOID lpParam) {
  // Win32 takes a size, not corners: the rectangle 10, 20, 110, 70 becomes position 10, 20 and
  // size 100 by 50. A child window's id travels in the menu parameter.
  return CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top,
                  rect.right - rect.left, rect.bottom - rect.top, platform::afx::HwndOf(pParentWnd),
                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), lpParam);
}

BOOL CWnd::Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                  CWnd* pParentWnd, UINT nID, void*) {
  return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect, pParentWnd, nID);
}

HWND AFXAPI AfxCreateDialogWindow(CWnd* pWnd, const void* pTemplate, HWND hWndParent) {
  platform::controls::EnsureControlClasses();
  // pTemplate must point to a CDialogTemplate, not to raw resource bytes; the cast cannot check
  // this.
  const auto& dialog = *static_cast<const platform::controls::CDialogTemplate*>(pTemplate);
  const std::string className = dialog.m_className.empty() ? WC_DIALOG : dialog.m_className;
  WNDPROC original = nullptr;
  const HINSTANCE instance = InstanceForClass(className.c_str(), &original);
  CThreadMaps& maps = Maps();
  maps.m_pWndInit = pWnd;
  maps.m_pfnSuperInit = original;
  HWND hWnd = platform::controls::CreateDialogFromTemplate(instance, dialog, hWndParent, nullptr, 0);
  // If no message claimed the object, it is withdrawn so that the next unknown window on this
  // thread does not receive it.
  if (maps.m_pWndInit == pWnd) {
    maps.m_pWndInit = nullptr;
    maps.m_pfnSuperInit = nullptr;
  }
  return hWnd && pWnd->m_hWnd == hWnd ? hWnd : nullptr;
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  return ::DestroyWindow(m_hWnd);
}

// ---------------------------------------------------------------------------------------------
// Modal loops.

BOOL AFXAPI AfxPreTranslateMessage(MSG* pMsg) {
  // With no stop window, the walk ends at the first window that is not a child.
  if (CWnd::WalkPreTranslateTree(nullptr, pMsg)) return TRUE;
  return FALSE;
}

int CWnd::RunModalLoop(DWORD) {
  // Both values are reset on entry, so an EndModalLoop call made before the loop starts has no
  // effect.
  m_bContinueModal = true;
  m_nModalResult = -1;
  // A copy is kept because destruction clears m_hWnd, and the loop still has to test whether the
  // window exists.
  HWND hWnd = m_hWnd;
  if (hWnd && !::IsWindowVisible(hWnd)) ::ShowWindow(hWnd, SW_SHOWNORMAL);
  MSG msg;
  while (ContinueModal()) {
    if (!::IsWindow(hWnd)) break;
    const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
    // WM_QUIT is posted again so that the enclosing loop ends too; this one returns -1.
    if (got == 0) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got < 0) continue;
    if (!AfxPreTranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }
  // The flag is still set if the loop was left by WM_QUIT or the window's destruction, so only
  // EndModalLoop delivers a result.
  const bool ended = !m_bContinueModal;
  m_bContinueModal = false;
  return ended ? m_nModalResult : -1;
}

BOOL CWnd::ContinueModal() { return m_bContinueModal ? TRUE : FALSE; }

void CWnd::EndModalLoop(int nResult) {
  m_nModalResult = nResult;
  if (m_bContinueModal) {
    m_bContinueModal = false;
    // GetMessageA may be waiting on an empty queue; without this message the loop would not
    // recheck its condition until other input came.
    if (m_hWnd) ::PostMessageA(m_hWnd, WM_NULL, 0, 0);  // wakes the loop
  }
}
