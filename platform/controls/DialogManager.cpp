// The dialog manager: dialogs built from templates, the dialog window procedure with its default
// handling (default button, Cancel on close, fonts, focus), modal loops, keyboard navigation
// (IsDialogMessageA) and the dialog-item helpers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "platform/controls/ControlCore.h"
#include "platform/controls/DialogTemplate.h"
#include "platform/ui/PointFont.h"
#include "platform/ui/UiInspect.h"

namespace platform::controls {
namespace {

// Private slot of the dialog's extra bytes, after the three public ones.
constexpr int kInfoSlot = 24;

// State of one dialog window, reached through kInfoSlot. CreateDialogFromTemplate allocates it,
// the window takes it over at WM_NCCREATE, and WM_NCDESTROY frees it.
struct CDialogInfo {
  HFONT m_font = nullptr;
  // Set while the dialog has to delete the font itself; a font received by WM_SETFONT belongs to
  // the sender.
  bool m_ownsFont = false;
  int m_baseX = 0;  // average character width of the dialog's font
  int m_baseY = 0;  // character height
  // EndDialog only sets this and the result; the window lives on until the code that runs the loop
  // destroys it.
  bool m_ended = false;
  INT_PTR m_result = 0;
  // 0 means that no default was set by message, and the button styles decide instead.
  int m_defId = 0;
  // Control that gets the focus once the dialog is shown.
  HWND m_focusPending = nullptr;
  // Control that had the focus when the dialog was last deactivated.
  HWND m_lastFocus = nullptr;
};

struct CCreating {
  CDialogInfo* m_info = nullptr;
  DLGPROC m_proc = nullptr;
};
// WM_NCCREATE arrives inside CreateWindowExA, before the caller has a window handle, so the state
// is handed over here. One copy per thread keeps dialogs created at the same time on different
// threads apart.
thread_local CCreating t_creating;

CDialogInfo* InfoOf(HWND hwnd) {
  return reinterpret_cast<CDialogInfo*>(GetWindowLongPtrA(hwnd, kInfoSlot));
}

// Rounded a * b / c, as the platform's MulDiv.
int MulDivRound(int a, int b, int c) {
  if (c == 0) return -1;
  // Widened so that the product of two ints cannot overflow.
  const long long p = static_cast<long long>(a) * b;
  // Adding half the divisor rounds halves away from zero: 7 * 6 / 4 is (42 + 2) / 4 = 11, and -7
  // gives -11 because the sign is put back afterwards.
  const long long q = (std::llabs(p) + std::llabs(static_cast<long long>(c)) / 2) / std::llabs(static_cast<long long>(c));
  return static_cast<int>(((p < 0) != (c < 0)) ? -q : q);
}

// Measures on a temporary memory device context. A null font measures the one the context starts
// with, and both results are at least 1.
void FontUnits(HFONT font, int* baseX, int* baseY) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  if (old) SelectObject(dc, old);
  DeleteDC(dc);
  *baseX = std::max<int>(tm.tmAveCharWidth, 1);
  *baseY = std::max<int>(tm.tmHeight, 1);
}

// Tab-stop candidates of a dialog in order, looking into nested control dialogs.
void CollectTabItems(HWND parent, std::vector<HWND>* out) {
  for (HWND child : platform::ui::ListChildWindows(parent)) {
    const DWORD style = StyleOf(child);
    // A hidden or disabled container is skipped with everything in it.
    if (!(style & WS_VISIBLE) || (style & WS_DISABLED)) continue;
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongA(child, GWL_EXSTYLE));
    if (exStyle & WS_EX_CONTROLPARENT) {
      // The container is no stop itself; its own tab stops take its place in the order.
      CollectTabItems(child, out);
      continue;
    }
    if (style & WS_TABSTOP) out->push_back(child);
  }
}

// Looks at direct children only, so controls inside a nested dialog are not found. With duplicate
// ids the first in the list wins.
HWND FindDescendant(HWND parent, int id) {
  for (HWND child : platform::ui::ListChildWindows(parent)) {
    if (GetDlgCtrlID(child) == id) return child;
  }
  return nullptr;
}

bool IsPushButton(HWND hwnd) {
  char name[16] = {};
  GetClassNameA(hwnd, name, sizeof(name));
  if (strcasecmp(name, WC_BUTTONA) != 0) return false;
  // Check boxes, radio buttons and group boxes share the same class name, so the type has to be
  // compared too.
  const DWORD type = StyleOf(hwnd) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

void FocusControl(HWND control) {
  if (!control) return;
  SetFocus(control);
  const LRESULT code = SendMessageA(control, WM_GETDLGCODE, 0, 0);
  // Controls that support a selection, such as edit fields, get all their text selected, so typing
  // replaces it.
  if (code & DLGC_HASSETSEL) SendMessageA(control, EM_SETSEL, 0, -1);
}

// Runs when the dialog procedure returned 0, and directly through DefDlgProcA. The state can be
// null, so each case checks it before use.
LRESULT DialogDefault(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CDialogInfo* info = InfoOf(hwnd);
  switch (message) {
    case WM_NCDESTROY:
      if (info) {
        // The slot is cleared before the delete, so a message that still arrives finds null
        // instead of a freed pointer.
        SetWindowLongPtrA(hwnd, kInfoSlot, 0);
        if (info->m_ownsFont && info->m_font) DeleteObject(info->m_font);
        delete info;
      }
      return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(hwnd, IDCANCEL);
      // Closing becomes a Cancel command for the dialog procedure, and nothing is destroyed here.
      // A disabled Cancel button blocks it; without such a button the command is still posted,
      // with a null handle.
      if (!cancel || IsWindowEnabled(cancel))
        PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case DM_GETDEFID:
      // The id is in the low word and DC_HASDEFID in the high word, so a plain 0 can mean that
      // there is no default.
      if (info && info->m_defId) return MAKELONG(info->m_defId, DC_HASDEFID);
      for (HWND child : platform::ui::ListChildWindows(hwnd))
        if (IsPushButton(child) && (StyleOf(child) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
          return MAKELONG(GetDlgCtrlID(child), DC_HASDEFID);
      return 0;
    case DM_SETDEFID:
      if (info) info->m_defId = static_cast<int>(wParam);
      for (HWND child : platform::ui::ListChildWindows(hwnd)) {
        if (!IsPushButton(child)) continue;
        const bool isDefault = GetDlgCtrlID(child) == static_cast<int>(wParam);
        // Every push button is restyled, so the previous default loses its frame when the new one
        // gains it.
        SendMessageA(child, BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
      }
      return TRUE;
    case WM_SETFONT:
      if (info) {
        // Deletes the old font only if the dialog owns it and it is not the one being set, which
        // would otherwise be stored after its deletion.
        if (info->m_ownsFont && info->m_font && info->m_font != reinterpret_cast<HFONT>(wParam))
          DeleteObject(info->m_font);
        info->m_ownsFont = false;
        info->m_font = reinterpret_cast<HFONT>(wParam);
        // Later MapDialogRect calls use the new measures; controls that already exist are not
        // moved.
        FontUnits(info->m_font, &info->m_baseX, &info->m_baseY);
      }
      return 0;
    case WM_GETFONT:
      return info ? reinterpret_cast<LRESULT>(info->m_font) : 0;
    case WM_NEXTDLGCTL: {
      HWND target = nullptr;
      // With a non-zero low word wParam is the control itself; otherwise it is a direction, where
      // non-zero means the previous tab stop.
      if (LOWORD(lParam))
        target = reinterpret_cast<HWND>(wParam);
      else
        target = GetNextDlgTabItem(hwnd, GetFocus(), wParam != 0);
      FocusControl(target);
      return 0;
    }
    case WM_SHOWWINDOW:
      if (wParam && info && info->m_focusPending && !(StyleOf(hwnd) & WS_CHILD)) {
        HWND focus = info->m_focusPending;
        // Cleared first, because setting the focus sends messages that may come back to this
        // dialog.
        info->m_focusPending = nullptr;
        if (IsWindow(focus)) FocusControl(focus);
      }
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) {
        HWND focus = GetFocus();
        if (!focus || !IsChild(hwnd, focus)) {
          // Returns to the control that had the focus before, if it is still in the dialog, or
          // else to the first tab stop. A focus already inside the dialog is left alone.
          HWND restore = info && info->m_lastFocus && IsChild(hwnd, info->m_lastFocus)
                             ? info->m_lastFocus
                             : GetNextDlgTabItem(hwnd, nullptr, FALSE);
          if (restore) {
            // This choice replaces the one still waiting for the dialog to be shown.
            if (info) info->m_focusPending = nullptr;
            FocusControl(restore);
            return 0;
          }
        }
        return 0;
      }
      if (info) {
        HWND focus = GetFocus();
        if (focus && IsChild(hwnd, focus)) info->m_lastFocus = focus;
      }
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

// Messages whose answer the dialog procedure returns itself rather than in DWLP_MSGRESULT.
bool ReturnsDirectly(UINT message) {
  return message == WM_INITDIALOG || (message >= WM_CTLCOLOREDIT && message <= WM_CTLCOLORSTATIC);
}

}  // namespace

LRESULT CALLBACK DialogWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The first message of a window made by CreateDialogFromTemplate: it takes the waiting state and
  // procedure, so the lookup below finds the procedure even for this message.
  if (message == WM_NCCREATE && t_creating.m_info && !InfoOf(hwnd)) {
    SetWindowLongPtrA(hwnd, kInfoSlot, reinterpret_cast<LONG_PTR>(t_creating.m_info));
    SetWindowLongPtrA(hwnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(t_creating.m_proc));
    // Emptied at once, so a dialog created from within this one's messages cannot take the same
    // state.
    t_creating = {};
  }
  DLGPROC proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(hwnd, DWLP_DLGPROC));
  if (proc) {
    // A procedure that handles a message without setting a result then answers 0, not what an
    // earlier message left behind.
    if (message != WM_NCCREATE && message != WM_NCDESTROY) SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, 0);
    const INT_PTR handled = proc(hwnd, message, wParam, lParam);
    if (handled) {
      if (ReturnsDirectly(message)) return handled;
      // Answering 0 to WM_NCCREATE would cancel the creation.
      if (message == WM_NCCREATE) return TRUE;
      return GetWindowLongPtrA(hwnd, DWLP_MSGRESULT);
    }
  }
  return DialogDefault(hwnd, message, wParam, lParam);
}

HWND CreateDialogFromTemplate(HINSTANCE instance, const CDialogTemplate& dialog, HWND parent,
                              DLGPROC dialogProc, LPARAM initParam) {
  EnsureControlClasses();
  auto* info = new CDialogInfo;
  info->m_font = platform::ui::CreatePointFontA(dialog.m_pointSize * 10, dialog.m_faceName.c_str(),
                                                nullptr);
  info->m_ownsFont = info->m_font != nullptr;
  FontUnits(info->m_font, &info->m_baseX, &info->m_baseY);
  // Template sizes are in dialog units: 4 across make one average character and 8 down one
  // character height. With a 6 by 13 font, 50 across is 75 pixels and 14 down is 22.75, rounded to
  // 23.
  auto toX = [&](int v) { return MulDivRound(v, info->m_baseX, 4); };
  auto toY = [&](int v) { return MulDivRound(v, info->m_baseY, 8); };

  const DWORD style = dialog.m_style;
  const bool child = (style & WS_CHILD) != 0;
  const int cx = toX(dialog.cx), cy = toY(dialog.cy);
  int x = toX(dialog.x), y = toY(dialog.y);
  // A child dialog keeps its position relative to its parent; only top-level ones need screen
  // coordinates.
  if (!child) {
    RECT area{};
    if (parent && (style & DS_CENTER)) {
      GetWindowRect(parent, &area);
    } else if (style & DS_CENTER) {
      SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    }
    if (style & DS_CENTER) {
      // An area from 0 to 1000 and a width of 300 give 350. The area is the parent's window, or
      // the work area without a parent.
      x = area.left + ((area.right - area.left) - cx) / 2;
      y = area.top + ((area.bottom - area.top) - cy) / 2;
    } else if (parent && !(style & DS_ABSALIGN)) {
      // Otherwise the template's position counts from the top left of the parent's client area.
      POINT origin{0, 0};
      ClientToScreen(parent, &origin);
      x += origin.x;
      y += origin.y;
    }
  }
  DWORD exStyle = dialog.m_exStyle;
  // Makes CollectTabItems look inside this dialog when it is embedded in another one.
  if (style & DS_CONTROL) exStyle |= WS_EX_CONTROLPARENT;
  LPCSTR className = dialog.m_className.empty() ? WC_DIALOG : dialog.m_className.c_str();

  t_creating = {info, dialogProc};
  // WS_VISIBLE is held back, so the dialog does not appear before its controls exist and
  // WM_INITDIALOG has run.
  HWND hwnd = CreateWindowExA(exStyle, className, dialog.m_caption.c_str(),
                              style & ~static_cast<DWORD>(WS_VISIBLE), x, y, cx, cy, parent,
                              nullptr, instance, nullptr);
  // Finding this very pointer in the window proves that DialogWndProc took it; from then on the
  // window frees it, not this function.
  const bool adopted = hwnd && InfoOf(hwnd) == info;
  // Also needed when nobody took the state: the next dialog on this thread would otherwise pick up
  // a freed pointer.
  t_creating = {};
  if (!adopted) {
    // Creation failed (or the class keeps no dialog state): the font and state are ours to free.
    if (info->m_ownsFont) DeleteObject(info->m_font);
    delete info;
    if (hwnd) DestroyWindow(hwnd);
    return nullptr;
  }
  HFONT font = info->m_font;
  SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  // The default WM_SETFONT handling has just given up ownership. It is taken back, unless the
  // dialog procedure replaced the font or the window is gone.
  if (CDialogInfo* live = InfoOf(hwnd); live && live->m_font == font) live->m_ownsFont = true;

  for (const CDialogItemTemplate& item : dialog.m_items) {
    HWND control = CreateWindowExA(
        item.m_exStyle, item.m_className.c_str(), item.m_text.c_str(), item.m_style | WS_CHILD,
        toX(item.x), toY(item.y), toX(item.cx), toY(item.cy), hwnd,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.m_id)), instance, nullptr);
    if (!control) {
      // With DS_NOFAILCREATE a control that cannot be created is left out; otherwise the whole
      // dialog fails, and destroying it frees its state.
      if (style & DS_NOFAILCREATE) continue;
      DestroyWindow(hwnd);
      return nullptr;
    }
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (!item.m_initStrings.empty()) {
      char name[32] = {};
      GetClassNameA(control, name, sizeof(name));
      // Initial strings go to a combo box by its own message; any other class is treated as a list
      // box.
      const UINT add = strcasecmp(name, WC_COMBOBOXA) == 0 ? CB_ADDSTRING : LB_ADDSTRING;
      for (const std::string& text : item.m_initStrings)
        SendMessageA(control, add, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
  }

  HWND first = GetNextDlgTabItem(hwnd, nullptr, FALSE);
  const LRESULT setFocus =
      SendMessageA(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam);
  // The dialog procedure may have destroyed the window during WM_INITDIALOG.
  if (!IsWindow(hwnd)) return nullptr;
  if (CDialogInfo* live = InfoOf(hwnd); live && setFocus && !live->m_focusPending) {
    // A non-zero answer leaves the focus to the dialog. The first tab stop is looked up again
    // because the procedure may have hidden or disabled controls; WM_SHOWWINDOW then applies it.
    live->m_focusPending = GetNextDlgTabItem(hwnd, nullptr, FALSE);
  }
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOWNORMAL);
  // Showing the window runs the dialog procedure again, which may have destroyed it.
  return IsWindow(hwnd) ? hwnd : nullptr;
}

// A window that no longer exists counts as not ended and leaves the result untouched, so callers
// have to test for that separately.
bool DialogEnded(HWND dialog, INT_PTR* result) {
  CDialogInfo* info = IsWindow(dialog) ? InfoOf(dialog) : nullptr;
  if (!info || !info->m_ended) return false;
  if (result) *result = info->m_result;
  return true;
}

INT_PTR RunDialogModalLoop(HWND dialog, bool (*filter)(void* context, MSG& msg), void* context) {
  HWND owner = GetParent(dialog);
  // Only an owner that is enabled now is disabled and later enabled again, so a nested loop does
  // not enable a window that an outer loop has disabled.
  const bool disableOwner = owner && !(StyleOf(dialog) & WS_CHILD) && IsWindowEnabled(owner);
  if (disableOwner) EnableWindow(owner, FALSE);
  INT_PTR result = -1;
  // If WM_INITDIALOG already called EndDialog, the dialog is not shown at all.
  if (!DialogEnded(dialog, &result)) {
    if (!IsWindowVisible(dialog)) ShowWindow(dialog, SW_SHOWNORMAL);
    MSG msg;
    for (;;) {
      if (!IsWindow(dialog)) {
        result = -1;
        break;
      }
      // Tested before waiting for a message, since the dialog may have ended while the previous
      // one was handled.
      if (DialogEnded(dialog, &result)) break;
      const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
      if (got == 0) {
        // Puts the quit message back so that the loop outside this one ends too.
        PostQuitMessage(static_cast<int>(msg.wParam));
        result = -1;
        break;
      }
      if (got < 0) continue;
      // A filter replaces the dialog's keyboard handling entirely; true means that the message has
      // been dealt with.
      if (filter ? filter(context, msg) : IsDialogMessageA(dialog, &msg) != FALSE) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  // The owner is enabled before the dialog is hidden, so it can become active again; while
  // disabled it would be passed over for another window.
  if (disableOwner && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (IsWindow(dialog)) ShowWindow(dialog, SW_HIDE);
  return result;
}

}  // namespace platform::controls

using platform::controls::StyleOf;

HWND WINAPI CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  platform::controls::CDialogTemplate dialog;
  if (!platform::controls::FindDialogTemplate(hInstance, lpTemplateName, &dialog)) {
    ::SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
    return nullptr;
  }
  return platform::controls::CreateDialogFromTemplate(hInstance, dialog, hWndParent, lpDialogFunc,
                                                      dwInitParam);
}

INT_PTR WINAPI DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  platform::controls::CDialogTemplate dialog;
  if (!platform::controls::FindDialogTemplate(hInstance, lpTemplateName, &dialog)) {
    ::SetLastError(1814);
    return -1;
  }
  // The modal loop shows the dialog instead, so one that ends during WM_INITDIALOG does not flash
  // up.
  dialog.m_style &= ~static_cast<DWORD>(WS_VISIBLE);
  HWND hwnd = platform::controls::CreateDialogFromTemplate(hInstance, dialog, hWndParent,
                                                           lpDialogFunc, dwInitParam);
  if (!hwnd) return -1;
  const INT_PTR result = platform::controls::RunDialogModalLoop(hwnd);
  // The loop only hides the window; destroying it also frees its state.
  if (IsWindow(hwnd)) DestroyWindow(hwnd);
  return result;
}

BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
  auto* info = IsWindow(hDlg) ? platform::controls::InfoOf(hDlg) : nullptr;
  if (!info) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  info->m_ended = true;
  info->m_result = nResult;
  PostMessageA(hDlg, WM_NULL, 0, 0);  // wakes the modal loop
  return TRUE;
}

// Does not call the dialog procedure, so a window procedure that forwards its messages here does
// not start a recursion.
LRESULT WINAPI DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return platform::controls::DialogDefault(hDlg, Msg, wParam, lParam);
}

BOOL WINAPI IsDialogMessageA(HWND hDlg, LPMSG lpMsg) {
  if (!hDlg || !lpMsg || !IsWindow(hDlg)) return FALSE;
  // Messages for other windows are left for the caller to dispatch.
  if (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd)) return FALSE;
  if (lpMsg->message == WM_KEYDOWN) {
    HWND focus = lpMsg->hwnd;
    // The control with the key decides first: if it wants Tab or all keys, the break below leads
    // to normal dispatch.
    const LRESULT code =
        SendMessageA(focus, WM_GETDLGCODE, lpMsg->wParam, reinterpret_cast<LPARAM>(lpMsg));
    switch (lpMsg->wParam) {
      case VK_TAB:
        if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) break;
        platform::controls::FocusControl(GetNextDlgTabItem(hDlg, GetFocus(), FALSE));
        return TRUE;
      case VK_RETURN: {
        if (code & DLGC_WANTALLKEYS) break;
        int id = IDOK;
        HWND button = nullptr;
        // Enter presses the focused push button itself. From any other control it goes to the
        // default button, or to IDOK if there is none, and the command is sent even when no such
        // button exists.
        if (focus != hDlg && platform::controls::IsPushButton(focus)) {
          button = focus;
          id = GetDlgCtrlID(focus);
        } else {
          const LRESULT def = SendMessageA(hDlg, DM_GETDEFID, 0, 0);
          if (HIWORD(def) == DC_HASDEFID) id = LOWORD(def);
          button = GetDlgItem(hDlg, id);
        }
        // A disabled button swallows the key: no command is sent, and the control does not see it
        // either.
        if (button && !IsWindowEnabled(button)) return TRUE;
        SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        return TRUE;
      }
      case VK_ESCAPE: {
        HWND button = GetDlgItem(hDlg, IDCANCEL);
        if (button && !IsWindowEnabled(button)) return TRUE;
        SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
        return TRUE;
      }
      default:
        break;
    }
  }
  // The rest is dispatched here, so after TRUE the caller must not dispatch the message again.
  TranslateMessage(lpMsg);
  DispatchMessageA(lpMsg);
  return TRUE;
}

BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect) {
  auto* info = IsWindow(hDlg) ? platform::controls::InfoOf(hDlg) : nullptr;
  if (!info || !lpRect) return FALSE;
  using platform::controls::MulDivRound;
  // Uses the dialog's own font: with an average width of 8, a left of 6 becomes 12.
  lpRect->left = MulDivRound(lpRect->left, info->m_baseX, 4);
  lpRect->right = MulDivRound(lpRect->right, info->m_baseX, 4);
  lpRect->top = MulDivRound(lpRect->top, info->m_baseY, 8);
  lpRect->bottom = MulDivRound(lpRect->bottom, info->m_baseY, 8);
  return TRUE;
}

LONG WINAPI GetDialogBaseUnits() {
  int x = 0, y = 0;
  // Measures the system font, so the result does not fit dialogs that use another font.
  platform::controls::FontUnits(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)), &x, &y);
  return MAKELONG(x, y);
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
  if (!IsWindow(hDlg)) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND found = platform::controls::FindDescendant(hDlg, nIDDlgItem);
  if (!found) ::SetLastError(1421);  // ERROR_CONTROL_ID_NOT_FOUND
  return found;
}

int WINAPI GetDlgCtrlID(HWND hWnd) {
  // For a window that is not a child this slot is no control id, so the answer is 0.
  if (!IsWindow(hWnd) || !(StyleOf(hWnd) & WS_CHILD)) return 0;
  return static_cast<int>(GetWindowLongPtrA(hWnd, GWLP_ID));
}

BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
  HWND item = GetDlgItem(hDlg, nIDDlgItem);
  return item ? SetWindowTextA(item, lpString) : FALSE;
}

UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
  // The buffer holds an empty string even if the item is missing.
  if (lpString && cchMax > 0) lpString[0] = '\0';
  HWND item = GetDlgItem(hDlg, nIDDlgItem);
  return item ? static_cast<UINT>(GetWindowTextA(item, lpString, cchMax)) : 0;
}

BOOL WINAPI SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
  // The same bits print differently: 0xFFFFFFFF is "-1" when signed and "4294967295" when not.
  const std::string text = bSigned ? std::to_string(static_cast<int>(uValue)) : std::to_string(uValue);
  return SetDlgItemTextA(hDlg, nIDDlgItem, text.c_str());
}

// 0 is both a valid number and the answer on failure; only lpTranslated tells them apart. Blanks
// around the number are accepted, other characters are not: " -12 " read as signed gives -12,
// while "12a" fails.
UINT WINAPI GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
  if (lpTranslated) *lpTranslated = FALSE;
  HWND item = GetDlgItem(hDlg, nIDDlgItem);
  if (!item) return 0;
  std::string text = platform::controls::WindowText(item);
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (bSigned && at < text.size() && text[at] == '-') {
    negative = true;
    ++at;
  }
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return 0;
  unsigned long long value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + static_cast<unsigned>(text[at] - '0');
    // Checked after every digit, so the 64-bit value cannot overflow however long the text is. The
    // signed limit is one too high for positive numbers, to let -2147483648 through; the test
    // below rejects +2147483648.
    if (value > (bSigned ? 0x80000000ull : 0xFFFFFFFFull)) return 0;  // out of range
  }
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at != text.size()) return 0;
  if (bSigned && !negative && value > 0x7FFFFFFFull) return 0;
  if (lpTranslated) *lpTranslated = TRUE;
  // Negated in 64 bits, because 2147483648 does not fit a signed int.
  return negative ? static_cast<UINT>(-static_cast<long long>(value)) : static_cast<UINT>(value);
}

BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
  HWND item = GetDlgItem(hDlg, nIDButton);
  if (!item) return FALSE;
  SendMessageA(item, BM_SETCHECK, uCheck, 0);
  return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton) {
  HWND item = GetDlgItem(hDlg, nIDButton);
  return item ? static_cast<UINT>(SendMessageA(item, BM_GETCHECK, 0, 0)) : 0;
}

BOOL WINAPI CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
  // Ids without a control are skipped. A check id outside the range clears every button in it.
  for (int id = nIDFirstButton; id <= nIDLastButton; ++id)
    if (HWND item = GetDlgItem(hDlg, id))
      SendMessageA(item, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam,
                                   LPARAM lParam) {
  HWND item = GetDlgItem(hDlg, nIDDlgItem);
  return item ? SendMessageA(item, Msg, wParam, lParam) : 0;
}

HWND WINAPI GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
  std::vector<HWND> items;
  platform::controls::CollectTabItems(hDlg, &items);
  if (items.empty()) return nullptr;
  auto at = std::find(items.begin(), items.end(), hCtl);
  // A control that is no tab stop, or null, starts at an end of the list; this is how callers ask
  // for the first stop.
  if (at == items.end()) return bPrevious ? items.back() : items.front();
  size_t index = static_cast<size_t>(at - items.begin());
  // Wraps at both ends: with 3 items, the one before index 0 is (0 + 3 - 1) % 3 = 2.
  index = bPrevious ? (index + items.size() - 1) % items.size() : (index + 1) % items.size();
  return items[index];
}

BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd) {
  if (!hWndParent || !hWnd) return FALSE;
  // Climbs only while the window is a child, so a popup does not count as a child of its owner,
  // although GetParent would return that owner. A window is not its own child.
  for (HWND w = hWnd; w && (StyleOf(w) & WS_CHILD);) {
    w = GetParent(w);
    if (w == hWndParent) return TRUE;
  }
  return FALSE;
}
