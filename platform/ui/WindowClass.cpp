// Window classes and registered window messages. Both draw their numbers from one atom table, as
// on the platform, so a class and a message of the same name share a number.
#include <cstring>

#include "platform/ui/UiState.h"

using platform::ui::CUiState;
using platform::ui::CWindowClass;
using platform::ui::UiState;

namespace platform::ui {

// An integer atom passed in place of a name is compared by number and a real string by text with
// case ignored, so "Edit" and "EDIT" name the same class.
bool ClassNameMatches(const CWindowClass& cls, LPCSTR name) {
  if (IS_INTRESOURCE(name)) return cls.m_atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
  return LowerAscii(cls.m_name) == LowerAscii(name);
}

// The caller must already hold m_lock. A class of the asked instance wins at once; otherwise the
// loop remembers the last matching CS_GLOBALCLASS class and the first match of any kind, and uses
// them only when exactOnly is false.
std::shared_ptr<CWindowClass> FindClassLocked(LPCSTR name, HINSTANCE instance, bool exactOnly) {
  CUiState& state = UiState();
  std::shared_ptr<CWindowClass> global, any;
  for (auto& cls : state.m_classes) {
    if (!ClassNameMatches(*cls, name)) continue;
    if (cls->m_instance == instance) return cls;
    if (cls->m_style & CS_GLOBALCLASS) global = cls;
    if (!any) any = cls;
  }
  if (exactOnly) return nullptr;
  // All modules share one process here and callers do not always pass the module that
  // registered the class, so a class of another module is found when nothing closer is.
  return global ? global : any;
}

}  // namespace platform::ui

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* lpWndClass) {
  // The IS_INTRESOURCE test must come before the name is dereferenced, because an integer atom is
  // not a readable address. The negative size tests protect the cast to size_t further down.
  if (!lpWndClass || lpWndClass->cbSize != sizeof(WNDCLASSEXA) || !lpWndClass->lpszClassName ||
      IS_INTRESOURCE(lpWndClass->lpszClassName) || !*lpWndClass->lpszClassName ||
      !lpWndClass->lpfnWndProc || lpWndClass->cbClsExtra < 0 || lpWndClass->cbWndExtra < 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  CUiState& state = UiState();
  // One lock covers the duplicate check and the push_back, so two threads registering the same
  // class cannot both pass the check.
  std::lock_guard lock(state.m_lock);
  // The search is exact, so only a class of the same name and the same instance blocks the
  // registration; another module may reuse the name.
  if (platform::ui::FindClassLocked(lpWndClass->lpszClassName, lpWndClass->hInstance, true)) {
    ::SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // The atom is added only after the duplicate check, so a refused registration does not touch the
  // atom table.
  ATOM atom = state.AddAtomLocked(lpWndClass->lpszClassName);
  if (!atom) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto cls = std::make_shared<CWindowClass>();
  cls->m_name = lpWndClass->lpszClassName;
  cls->m_atom = atom;
  cls->m_style = lpWndClass->style;
  cls->m_wndProc = lpWndClass->lpfnWndProc;
  cls->m_cbClsExtra = lpWndClass->cbClsExtra;
  cls->m_cbWndExtra = lpWndClass->cbWndExtra;
  cls->m_instance = lpWndClass->hInstance;
  cls->m_icon = lpWndClass->hIcon;
  cls->m_iconSmall = lpWndClass->hIconSm;
  cls->m_cursor = lpWndClass->hCursor;
  cls->m_background = lpWndClass->hbrBackground;
  // Only a string name can be copied into m_menuName; an integer resource id must not be read as
  // text.
  if (lpWndClass->lpszMenuName && !IS_INTRESOURCE(lpWndClass->lpszMenuName)) {
    cls->m_menuName = lpWndClass->lpszMenuName;
    cls->m_hasMenuName = true;
  }
  cls->m_classExtra.assign(static_cast<size_t>(lpWndClass->cbClsExtra), 0);
  state.m_classes.push_back(std::move(cls));
  return atom;
}

ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass) {
  if (!lpWndClass) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // WNDCLASSA has no small icon, so the zeroed hIconSm stays null. cbSize must be set, since
  // RegisterClassExA refuses any other size.
  WNDCLASSEXA ex{};
  ex.cbSize = sizeof(ex);
  ex.style = lpWndClass->style;
  ex.lpfnWndProc = lpWndClass->lpfnWndProc;
  ex.cbClsExtra = lpWndClass->cbClsExtra;
  ex.cbWndExtra = lpWndClass->cbWndExtra;
  ex.hInstance = lpWndClass->hInstance;
  ex.hIcon = lpWndClass->hIcon;
  ex.hCursor = lpWndClass->hCursor;
  ex.hbrBackground = lpWndClass->hbrBackground;
  ex.lpszMenuName = lpWndClass->lpszMenuName;
  ex.lpszClassName = lpWndClass->lpszClassName;
  return RegisterClassExA(&ex);
}

BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance) {
  if (!lpClassName) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  // The match is exact, so a module cannot remove another module's class through the looser
  // fallback.
  auto cls = platform::ui::FindClassLocked(lpClassName, hInstance, true);
  if (!cls) {
    ::SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (cls->m_liveWindows > 0) {
    ::SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  // This compares shared pointers by address, so it removes just this entry and leaves classes of
  // the same name from other instances.
  std::erase(state.m_classes, cls);
  return TRUE;
}

BOOL WINAPI GetClassInfoExA(HINSTANCE hInstance, LPCSTR lpszClass, LPWNDCLASSEXA lpwcx) {
  if (!lpszClass || !lpwcx) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  auto cls = platform::ui::FindClassLocked(lpszClass, hInstance, true);
  // The fallback accepts only a global class of another instance, which is narrower than
  // FindClassLocked without exactOnly. The loop does not stop early, so the last match in
  // registration order is used.
  if (!cls) {
    for (auto& c : state.m_classes)
      if (platform::ui::ClassNameMatches(*c, lpszClass) && (c->m_style & CS_GLOBALCLASS)) cls = c;
  }
  if (!cls) {
    ::SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  lpwcx->style = cls->m_style;
  lpwcx->lpfnWndProc = cls->m_wndProc;
  lpwcx->cbClsExtra = cls->m_cbClsExtra;
  lpwcx->cbWndExtra = cls->m_cbWndExtra;
  lpwcx->hInstance = cls->m_instance;
  lpwcx->hIcon = cls->m_icon;
  lpwcx->hIconSm = cls->m_iconSmall;
  lpwcx->hCursor = cls->m_cursor;
  lpwcx->hbrBackground = cls->m_background;
  // The pointer leads into the class object's own string, so it is valid only as long as that
  // object lives.
  lpwcx->lpszMenuName = cls->m_hasMenuName ? cls->m_menuName.c_str() : nullptr;
  lpwcx->lpszClassName = lpszClass;
  // The atom doubles as the BOOL result; registration refuses a zero atom, so success is nonzero.
  return cls->m_atom;
}

UINT WINAPI RegisterWindowMessageA(LPCSTR lpString) {
  if (!lpString || !*lpString) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  CUiState& state = UiState();
  std::lock_guard lock(state.m_lock);
  ATOM atom = state.AddAtomLocked(lpString);
  if (!atom) ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return atom;
}
