// "BUTTON": push buttons, check boxes (plain, automatic, three-state), radio buttons and group
// boxes. A click (mouse up inside, space key, BM_CLICK) updates an automatic button's check and
// sends BN_CLICKED to the parent.
#include "platform/controls/ControlCore.h"
#include "platform/ui/UiInspect.h"

namespace platform::controls {
namespace {

struct CButtonState : CControlBase {
  // Kept for check and radio types; BM_GETCHECK answers unchecked for the others whatever is
  // stored here.
  UINT m_check = BST_UNCHECKED;
  bool m_pushed = false;
  bool m_focus = false;
  // Only stored and handed back: the button does not delete it, so it stays the caller's to free.
  HANDLE m_image = nullptr;
};

// The type is a number in the low style bits, not a set of flags, so compare the whole masked
// value. BS_AUTORADIOBUTTON is 9 and shares a bit with BS_DEFPUSHBUTTON, which is 1.
DWORD TypeOf(HWND hwnd) { return StyleOf(hwnd) & BS_TYPEMASK; }

bool IsCheckType(DWORD type) {
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
         type == BS_3STATE || type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
}

bool IsRadioType(DWORD type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }

// The automatic radio buttons of the same group: from the nearest sibling with WS_GROUP at or
// before the button up to the next one with WS_GROUP.
void UncheckGroupSiblings(HWND button) {
  HWND parent = GetParent(button);
  if (!parent) return;
  std::vector<HWND> siblings = platform::ui::ListChildWindows(parent);
  size_t at = 0;
  while (at < siblings.size() && siblings[at] != button) ++at;
  if (at == siblings.size()) return;
  // With siblings A (WS_GROUP), B, C, D (WS_GROUP) and a click on C, this walks back from 2 to 0,
  // and the loop below clears A and B and stops at D. Without an earlier WS_GROUP the group starts
  // at the first child.
  size_t first = at;
  while (first > 0 && !(StyleOf(siblings[first]) & WS_GROUP)) --first;
  for (size_t i = first; i < siblings.size(); ++i) {
    // The first member usually carries WS_GROUP itself, so it must not end the loop.
    if (i > first && (StyleOf(siblings[i]) & WS_GROUP)) break;
    if (siblings[i] == button || TypeOf(siblings[i]) != BS_AUTORADIOBUTTON) continue;
    // Each sibling's state belongs to its own window, so it is changed by message. BM_SETCHECK
    // does not notify, so the parent hears only of the button that was clicked.
    SendMessageA(siblings[i], BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

// The check changes before the parent is told, so a BN_CLICKED handler that asks for it reads the
// new value. Types that are not automatic keep their check here; the parent has to change it with
// BM_SETCHECK.
void Click(HWND hwnd, CButtonState& state) {
  if (!IsEnabled(hwnd)) return;
  const DWORD type = TypeOf(hwnd);
  if (type == BS_GROUPBOX) return;
  if (type == BS_AUTOCHECKBOX) {
    state.m_check = state.m_check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  } else if (type == BS_AUTO3STATE) {
    // Cycles 0, 1, 2, 0: unchecked, checked, indeterminate and back.
    state.m_check = (state.m_check + 1) % 3;
  } else if (type == BS_AUTORADIOBUTTON) {
    state.m_check = BST_CHECKED;
    UncheckGroupSiblings(hwnd);
  }
  InvalidateRect(hwnd, nullptr, TRUE);
  NotifyCommand(hwnd, BN_CLICKED);  // may end the dialog: the state is not used after this
}

void Paint(HWND hwnd, CButtonState& state) {
  CControlPaint paint(hwnd, state.m_font);
  const RECT client = paint.Client();
  const DWORD type = TypeOf(hwnd);
  const std::string text = WindowText(hwnd);
  const COLORREF label = LabelColor(hwnd);
  // Nothing is erased before painting, so without this fill old pixels would show through.
  paint.Fill(client, SysColor(COLOR_BTNFACE));
  if (type == BS_GROUPBOX) {
    const int line = paint.LineHeight();
    // The frame starts half a text line down so that the caption sits across its top edge: with
    // 16-pixel lines the edge is at 8.
    RECT frame = {client.left, client.top + line / 2, client.right, client.bottom};
    paint.Frame(frame, SysColor(COLOR_BTNSHADOW));
    if (!text.empty()) {
      SIZE size{};
      GetTextExtentPoint32A(paint.Dc(), text.c_str(), static_cast<int>(text.size()), &size);
      // Hides the frame's edge behind the caption, with 2 pixels to spare on each side: the text
      // starts at 8 and the patch runs from 6 to 10 plus the text width.
      RECT behind = {client.left + 6, client.top, client.left + 10 + size.cx, client.top + line};
      paint.Fill(behind, SysColor(COLOR_BTNFACE));
      RECT at = {client.left + 8, client.top, client.right, client.top + line};
      paint.Text(text, at, DT_LEFT | DT_TOP | DT_SINGLELINE, label);
    }
    return;
  }
  if (IsCheckType(type)) {
    const int box = 13;
    // Centres the box: in a control 21 pixels high it starts at (21 - 13) / 2 = 4.
    const int top = client.top + ((client.bottom - client.top) - box) / 2;
    RECT mark = {client.left, top, client.left + box, top + box};
    paint.Fill(mark, SysColor(COLOR_WINDOW));
    if (IsRadioType(type)) {
      HPEN pen = CreatePen(PS_SOLID, 1, SysColor(COLOR_WINDOWFRAME));
      HGDIOBJ oldPen = SelectObject(paint.Dc(), pen);
      HGDIOBJ oldBrush = SelectObject(paint.Dc(), GetStockObject(WHITE_BRUSH));
      // Puts the face colour back over the square, so the corners outside the circle blend with
      // the background.
      paint.Fill(mark, SysColor(COLOR_BTNFACE));
      Ellipse(paint.Dc(), mark.left, mark.top, mark.right, mark.bottom);
      if (state.m_check == BST_CHECKED) {
        HBRUSH dot = CreateSolidBrush(label);
        SelectObject(paint.Dc(), dot);
        Ellipse(paint.Dc(), mark.left + 3, mark.top + 3, mark.right - 3, mark.bottom - 3);
        // The dot brush has to leave the device context before it can be deleted; the same holds
        // for the pen below.
        SelectObject(paint.Dc(), GetStockObject(WHITE_BRUSH));
        DeleteObject(dot);
      }
      SelectObject(paint.Dc(), oldBrush);
      SelectObject(paint.Dc(), oldPen);
      DeleteObject(pen);
    } else {
      paint.Frame(mark, SysColor(COLOR_WINDOWFRAME));
      if (state.m_check != BST_UNCHECKED) {
        RECT inner = {mark.left + 3, mark.top + 3, mark.right - 3, mark.bottom - 3};
        // Indeterminate is the same inner square in the shadow colour.
        paint.Fill(inner, state.m_check == BST_CHECKED ? label : SysColor(COLOR_BTNSHADOW));
      }
    }
    RECT at = {client.left + box + 4, client.top, client.right, client.bottom};
    paint.Text(text, at, DT_LEFT | DT_VCENTER | DT_SINGLELINE, label);
    return;
  }
  // Push buttons: a frame (doubled for the default button), sunken face while pushed.
  if (state.m_pushed) paint.Fill(client, SysColor(COLOR_BTNSHADOW));
  paint.Frame(client, SysColor(COLOR_3DDKSHADOW));
  if (type == BS_DEFPUSHBUTTON) {
    RECT inner = {client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
    paint.Frame(inner, SysColor(COLOR_3DDKSHADOW));
  }
  paint.Text(text, client, DT_CENTER | DT_VCENTER | DT_SINGLELINE, label);
}

LRESULT HandleButton(HWND hwnd, CButtonState& state, UINT message, WPARAM wParam, LPARAM lParam) {
  const DWORD type = TypeOf(hwnd);
  switch (message) {
    case WM_GETDLGCODE:
      // No button type asks for Tab or for all keys, so IsDialogMessageA goes on handling Tab,
      // Enter and Escape while a button has the focus.
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (IsRadioType(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      return DLGC_BUTTON;
    case BM_GETCHECK:
      return IsCheckType(type) ? state.m_check : BST_UNCHECKED;
    case BM_SETCHECK:
      if (IsCheckType(type)) {
        UINT check = static_cast<UINT>(wParam) & 3;
        // Only the three-state types can show indeterminate; the others take it as checked.
        if (check == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE)
          check = BST_CHECKED;
        if (check != state.m_check) {
          state.m_check = check;
          InvalidateRect(hwnd, nullptr, TRUE);
        }
      }
      return 0;
    case BM_GETSTATE:
      return (IsCheckType(type) ? state.m_check : 0) | (state.m_pushed ? BST_PUSHED : 0) |
             (state.m_focus ? BST_FOCUS : 0);
    case BM_SETSTATE:
      state.m_pushed = wParam != 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case BM_SETSTYLE: {
      // Swaps the low 16 bits, which hold the button's own styles, and keeps the WS_ bits above:
      // 0x50010000 with BS_DEFPUSHBUTTON (1) becomes 0x50010001. DM_SETDEFID moves the default
      // frame between buttons this way.
      const DWORD style = (StyleOf(hwnd) & ~static_cast<DWORD>(0xFFFF)) | (static_cast<DWORD>(wParam) & 0xFFFF);
      SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(style));
      if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case BM_CLICK:
      Click(hwnd, state);
      return 0;
    case BM_GETIMAGE:
      return reinterpret_cast<LRESULT>(state.m_image);
    case BM_SETIMAGE: {
      HANDLE old = state.m_image;
      state.m_image = reinterpret_cast<HANDLE>(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      // The previous handle goes back to the caller, who may still have to free it.
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_LBUTTONDOWN:
    // The class has CS_DBLCLKS, so the second press of a quick pair arrives as a double click;
    // without this case it would be lost.
    case WM_LBUTTONDBLCLK:
      if (!IsEnabled(hwnd) || type == BS_GROUPBOX) return 0;
      state.m_pushed = true;
      SetFocus(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_LBUTTONUP: {
      // A release that did not start with a press on this button is no click.
      if (!state.m_pushed) return 0;
      // The press is cleared and the repaint requested before Click, because its notification may
      // destroy the window together with the state.
      state.m_pushed = false;
      RECT client;
      GetClientRect(hwnd, &client);
      // Signed, so a point left of or above the control stays negative: 0xFFFB reads as -5.
      const POINT pt = {static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
      InvalidateRect(hwnd, nullptr, TRUE);
      if (PtInRect(&client, pt)) Click(hwnd, state);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_SPACE && IsEnabled(hwnd)) {
        state.m_pushed = true;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_KEYUP:
      if (wParam == VK_SPACE && state.m_pushed) {
        state.m_pushed = false;
        Click(hwnd, state);
      }
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      state.m_focus = message == WM_SETFOCUS;
      // Losing the focus cancels a press in progress, so the later release does nothing.
      if (message == WM_KILLFOCUS) state.m_pushed = false;
      InvalidateRect(hwnd, nullptr, TRUE);
      if (StyleOf(hwnd) & BS_NOTIFY) NotifyCommand(hwnd, state.m_focus ? BN_SETFOCUS : BN_KILLFOCUS);
      return 0;
    case WM_SETTEXT:
      // A null text is stored as an empty one.
      StoreText(hwnd, lParam ? reinterpret_cast<const char*>(lParam) : "");
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case WM_PAINT:
      Paint(hwnd, state);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

LRESULT CALLBACK ButtonWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ControlProc<CButtonState>(hwnd, message, wParam, lParam, HandleButton);
}

}  // namespace platform::controls
