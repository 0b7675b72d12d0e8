// "EDIT": a single- or multi-line text field. Typed characters (WM_CHAR) replace the selection
// within the text limit, honouring ES_NUMBER, ES_UPPERCASE/ES_LOWERCASE and ES_READONLY; every
// change by the user, by WM_SETTEXT or EM_REPLACESEL sends EN_UPDATE and EN_CHANGE.
#include <algorithm>
#include <string>

#include "platform/controls/ControlCore.h"

namespace platform::controls {
namespace {

// Implements the edit control as a message handler over a small per-window state, with the text
// itself kept outside that state and reached through WindowText and StoreText. Typing, deleting
// and EM_REPLACESEL meet in ReplaceSelection, which applies the limit, stores the new text and
// moves the caret; the caller then reports the change through Changed. WM_SETTEXT bypasses that
// path and stores its text directly. Selection offsets are byte positions in the text, and they
// are clamped to its current length before they are used to cut it.
constexpr size_t kDefaultLimit = 0x7FFFFFFE;
constexpr WPARAM kVkEnd = 0x23;
constexpr WPARAM kVkHome = 0x24;
constexpr WPARAM kVkDelete = 0x2E;

// m_selStart equal to m_selEnd means a bare caret. The arrow keys move from m_selEnd, so that end
// acts as the caret when a range is selected.
struct CEditState : CControlBase {
  size_t m_limit = kDefaultLimit;
  size_t m_selStart = 0;
  size_t m_selEnd = 0;
  bool m_modified = false;
};

// Call it after text, selection and the modified flag are final, since the parent may query the
// control from inside either notification. EN_UPDATE goes out before EN_CHANGE.
void Changed(HWND hwnd) {
  InvalidateRect(hwnd, nullptr, TRUE);
  NotifyCommand(hwnd, EN_UPDATE);
  NotifyCommand(hwnd, EN_CHANGE);
}

// Replaces the selection with `insert` (cut to the limit); false when nothing could go in.
bool ReplaceSelection(HWND hwnd, CEditState& state, std::string insert) {
  std::string text = WindowText(hwnd);
  // The two ends may come in either order, and std::string::replace throws when the start lies
  // past the end of the text, hence the ordering and clamping.
  const size_t start = std::min(std::min(state.m_selStart, state.m_selEnd), text.size());
  const size_t end = std::min(std::max(state.m_selStart, state.m_selEnd), text.size());
  // Selected characters are about to go, so they count as free space. With limit 10, 8 characters
  // and 2..5 selected, 5 characters stay and room is 5; a 7-character insert is cut to 5. The
  // comparison before the subtraction keeps the unsigned result from wrapping when the text
  // already exceeds the limit.
  const size_t room = state.m_limit > text.size() - (end - start) ? state.m_limit - (text.size() - (end - start)) : 0;
  if (insert.size() > room) {
    insert.resize(room);
    NotifyCommand(hwnd, EN_MAXTEXT);
    // With a range selected the work goes on even if nothing fits, and the selection is still
    // removed.
    if (insert.empty() && start == end) return false;
  }
  text.replace(start, end - start, insert);
  state.m_selStart = state.m_selEnd = start + insert.size();
  StoreText(hwnd, text);
  return true;
}

void Paint(HWND hwnd, CEditState& state) {
  CControlPaint paint(hwnd, state.m_font);
  const RECT client = paint.Client();
  const DWORD style = StyleOf(hwnd);
  // Read-only and disabled fields share the grey background, but only a disabled one gets grey
  // text.
  const bool grey = (style & ES_READONLY) || !IsEnabled(hwnd);
  paint.Fill(client, grey ? SysColor(COLOR_BTNFACE) : SysColor(COLOR_WINDOW));
  if (style & WS_BORDER) paint.Frame(client, SysColor(COLOR_BTNSHADOW));
  std::string text = WindowText(hwnd);
  // Masks the local copy alone; the stored text stays readable through WindowText.
  if (style & ES_PASSWORD) text.assign(text.size(), '*');
  RECT at = {client.left + 2, client.top + 1, client.right - 2, client.bottom - 1};
  UINT format = DT_NOPREFIX;
  if (style & ES_MULTILINE)
    format |= DT_WORDBREAK;
  else
    format |= DT_SINGLELINE | DT_VCENTER;
  // The two lowest style bits hold the alignment as a value, so they are compared together and not
  // tested one by one.
  if ((style & 3) == ES_CENTER) format |= DT_CENTER;
  if ((style & 3) == ES_RIGHT) format |= DT_RIGHT;
  paint.Text(text, at, format, IsEnabled(hwnd) ? SysColor(COLOR_WINDOWTEXT) : SysColor(COLOR_GRAYTEXT));
}

LRESULT OnChar(HWND hwnd, CEditState& state, WPARAM wParam) {
  const DWORD style = StyleOf(hwnd);
  const char ch = static_cast<char>(wParam);
  if (style & ES_READONLY) return 0;
  if (ch == '\b') {
    std::string text = WindowText(hwnd);
    size_t start = std::min(state.m_selStart, state.m_selEnd);
    const size_t end = std::max(state.m_selStart, state.m_selEnd);
    // With a bare caret, backspace selects the character before it and lets ReplaceSelection
    // delete it: "abc" with the caret at 3 selects 2..3 and leaves "ab". At position 0 there is
    // nothing to delete and no notification.
    if (start == end) {
      if (start == 0) return 0;
      --start;
    }
    state.m_selStart = std::min(start, text.size());
    state.m_selEnd = std::min(end, text.size());
    // An empty insert can never exceed the room, so this call cannot fail and its result is not
    // needed.
    ReplaceSelection(hwnd, state, "");
    Changed(hwnd);
    return 0;
  }
  std::string insert;
  // Enter is stored as two characters, and both count against the limit. A single-line field
  // ignores it.
  if (ch == '\r') {
    if (!(style & ES_MULTILINE)) return 0;
    insert = "\r\n";
  } else if (static_cast<unsigned char>(ch) >= 32) {
    if ((style & ES_NUMBER) && (ch < '0' || ch > '9')) {
      MessageBeep(0);
      return 0;
    }
    char c = ch;
    if ((style & ES_UPPERCASE) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((style & ES_LOWERCASE) && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    insert.assign(1, c);
  } else {
    return 0;
  }
  // In a full field the user's keystroke ends with EN_MAXTEXT alone, and neither the modified flag
  // nor EN_CHANGE follows.
  if (!ReplaceSelection(hwnd, state, insert)) return 0;
  state.m_modified = true;
  Changed(hwnd);
  return 0;
}

LRESULT HandleEdit(HWND hwnd, CEditState& state, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      // Without this flag the dialog manager would take Enter for the default button instead of
      // passing it to the field.
      if ((StyleOf(hwnd) & ES_MULTILINE) && (StyleOf(hwnd) & ES_WANTRETURN)) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETTEXT:
      StoreText(hwnd, lParam ? reinterpret_cast<const char*>(lParam) : "");
      state.m_selStart = state.m_selEnd = 0;
      // Cleared before Changed, so a parent asking EM_GETMODIFY during EN_CHANGE sees text set by
      // program as unmodified. The limit is not applied to this text.
      state.m_modified = false;
      Changed(hwnd);
      return TRUE;
    case WM_CHAR:
      return OnChar(hwnd, state, wParam);
    case WM_KEYDOWN: {
      const size_t length = WindowText(hwnd).size();
      size_t caret = std::min(state.m_selEnd, length);
      if (wParam == VK_LEFT && caret > 0) --caret;
      else if (wParam == VK_RIGHT && caret < length) ++caret;
      else if (wParam == kVkHome) caret = 0;
      else if (wParam == kVkEnd) caret = length;
      else if (wParam == kVkDelete && !(StyleOf(hwnd) & ES_READONLY)) {
        // With a bare caret, Delete selects the next character first: "abc" with the caret at 1
        // selects 1..2 and leaves "ac".
        if (state.m_selStart == state.m_selEnd) state.m_selEnd = std::min(caret + 1, length);
        ReplaceSelection(hwnd, state, "");
        state.m_modified = true;
        Changed(hwnd);
        return 0;
      } else {
        return 0;
      }
      // Moving the caret drops the selection. A key that cannot move it, such as Left at position
      // 0, returned above and leaves the selection alone.
      state.m_selStart = state.m_selEnd = caret;
      return 0;
    }
    case EM_LIMITTEXT:
      state.m_limit = wParam ? static_cast<size_t>(wParam) : kDefaultLimit;
      return 0;
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(state.m_limit);
    case EM_SETSEL: {
      const size_t length = WindowText(hwnd).size();
      const INT_PTR start = static_cast<INT_PTR>(wParam);
      const INT_PTR end = static_cast<INT_PTR>(lParam);
      // A negative start collapses the selection to its end. A negative end further down means the
      // end of the text, so (0, -1) on "hello" selects 0..5.
      if (start < 0) {
        state.m_selStart = state.m_selEnd = std::min(state.m_selEnd, length);
        return 0;
      }
      state.m_selStart = std::min(static_cast<size_t>(start), length);
      state.m_selEnd = end < 0 ? length : std::min(static_cast<size_t>(end), length);
      if (state.m_selStart > state.m_selEnd) std::swap(state.m_selStart, state.m_selEnd);
      return 0;
    }
    case EM_GETSEL: {
      const DWORD start = static_cast<DWORD>(std::min(state.m_selStart, state.m_selEnd));
      const DWORD end = static_cast<DWORD>(std::max(state.m_selStart, state.m_selEnd));
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = start;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = end;
      // The packed result has 16 bits for each end, so larger offsets are held at 65535; the two
      // pointers receive the full values.
      return MAKELONG(std::min<DWORD>(start, 0xFFFF), std::min<DWORD>(end, 0xFFFF));
    }
    case EM_REPLACESEL:
      ReplaceSelection(hwnd, state, lParam ? reinterpret_cast<const char*>(lParam) : "");
      Changed(hwnd);
      return 0;
    case EM_GETMODIFY:
      return state.m_modified ? TRUE : FALSE;
    case EM_SETMODIFY:
      state.m_modified = wParam != 0;
      return 0;
    case EM_SETREADONLY: {
      DWORD style = StyleOf(hwnd);
      style = wParam ? (style | ES_READONLY) : (style & ~static_cast<DWORD>(ES_READONLY));
      // OnChar and Paint ask for the style each time they run, so changing the bit is enough to
      // switch the behaviour.
      SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(style));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case EM_GETLINECOUNT: {
      const std::string text = WindowText(hwnd);
      // Counts stored line breaks: empty text gives 1 and "a\r\nb" gives 2.
      return 1 + std::count(text.begin(), text.end(), '\n');
    }
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      return 0;
    case WM_SETFOCUS:
      NotifyCommand(hwnd, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      NotifyCommand(hwnd, EN_KILLFOCUS);
      return 0;
    case WM_PAINT:
      Paint(hwnd, state);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

LRESULT CALLBACK EditWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ControlProc<CEditState>(hwnd, message, wParam, lParam, HandleEdit);
}

}  // namespace platform::controls
