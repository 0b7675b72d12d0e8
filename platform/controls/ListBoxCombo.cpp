// "LISTBOX" and "COMBOBOX": a list of strings with item data and one selection. The combo box
// shows its selection and drops its list as a popup window below it (a click on the combo box
// or CB_SHOWDROPDOWN); picking an item there, or the arrow keys on the closed box, change the
// selection and send CBN_SELCHANGE.
#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/controls/ControlCore.h"

namespace platform::controls {
namespace {

// Implements both list controls on one item container, CItemList, and one dispatcher, HandleList,
// which answers the messages that exist in an LB_ and a CB_ form. Each window procedure tries that
// dispatcher first and then handles its own messages, painting and input. An open combo box
// creates a popup list box, fills it with copies of its strings and redirects its mouse input
// through DropListProc, which sends the picked row back as kComboPicked. The combo box's own list
// stays the authority; the popup is discarded on closing. Selection by the user notifies the
// parent, selection by message does not.
constexpr UINT kLbGetItemHeight = 0x01A1;
// The drop list tells its combo box which item was picked (private to this file).
constexpr UINT kComboPicked = 0x016F;

struct CItem {
  std::string m_text;
  // Belongs to the application; the list stores and returns it without interpreting it.
  LPARAM m_data = 0;
};

// Keeps m_cur either at -1 or on an existing item: Insert, Delete and Reset adjust it, while code
// that writes it directly has to check the index with Valid first.
class CItemList {
 public:
  int Count() const { return static_cast<int>(m_items.size()); }
  // Takes the full pointer-sized value, so a large wParam is rejected before it is narrowed to
  // int.
  bool Valid(INT_PTR index) const { return index >= 0 && index < Count(); }

  int Add(const std::string& text, bool sorted) {
    size_t at = m_items.size();
    // Walks past items that compare equal, so duplicates keep their order of arrival: adding
    // "pear" to "apple", "Pear" returns index 2. The scan relies on the list being sorted already.
    if (sorted) {
      at = 0;
      while (at < m_items.size() && strcasecmp(m_items[at].m_text.c_str(), text.c_str()) <= 0) ++at;
    }
    return Insert(static_cast<int>(at), text);
  }
  int Insert(int index, const std::string& text) {
    // Any index outside the list, -1 included, appends.
    if (index < 0 || index > Count()) index = Count();
    m_items.insert(m_items.begin() + index, CItem{text, 0});
    // Keeps the same item selected when it moves down: with item 2 selected, an insert at 1 makes
    // it 3. A selection of -1 is never touched, because index is at least 0 here.
    if (m_cur >= index) ++m_cur;
    return index;
  }
  // Returns the number of items left, or -1 for a bad index. Deleting the selected item clears the
  // selection, and deleting one above it shifts the index up by one.
  int Delete(INT_PTR index) {
    if (!Valid(index)) return -1;
    m_items.erase(m_items.begin() + index);
    if (m_cur == index) m_cur = -1;
    else if (m_cur > index) --m_cur;
    return Count();
  }
  void Reset() {
    m_items.clear();
    m_cur = -1;
  }
  // Does not check the index; call Valid first. The reference lasts only until the list is next
  // changed.
  const std::string& Text(INT_PTR index) const { return m_items[static_cast<size_t>(index)].m_text; }
  LPARAM& Data(INT_PTR index) { return m_items[static_cast<size_t>(index)].m_data; }
  // Case-insensitive search after `start` (-1: from the top), wrapping around; exact or prefix.
  int Find(INT_PTR start, const char* text, bool exact) const {
    if (!text || m_items.empty()) return -1;
    const size_t length = std::strlen(text);
    const int n = Count();
    // Starts behind `start`, so that item is tested last: with 3 items and start 1 the order is 2,
    // 0, 1. Passing the last hit back in therefore steps through all the matches.
    const int from = Valid(start) ? static_cast<int>(start) + 1 : 0;
    for (int k = 0; k < n; ++k) {
      const int i = (from + k) % n;
      const std::string& item = m_items[static_cast<size_t>(i)].m_text;
      if (exact ? strcasecmp(item.c_str(), text) == 0
                : strncasecmp(item.c_str(), text, length) == 0)
        return i;
    }
    return -1;
  }

  int m_cur = -1;
  int m_top = 0;

 private:
  std::vector<CItem> m_items;
};

// Messages both classes answer the same way (LB_* and CB_* twins); false when not one of them.
bool HandleList(CItemList& list, bool sorted, UINT message, WPARAM wParam, LPARAM lParam,
                bool combo, LRESULT* result) {
  // The twin messages have different numbers, so the right set is chosen at run time and compared
  // in an if chain; a switch would need constants.
  const UINT add = combo ? CB_ADDSTRING : LB_ADDSTRING;
  const UINT insert = combo ? CB_INSERTSTRING : LB_INSERTSTRING;
  const UINT remove = combo ? CB_DELETESTRING : LB_DELETESTRING;
  const UINT reset = combo ? CB_RESETCONTENT : LB_RESETCONTENT;
  const UINT count = combo ? CB_GETCOUNT : LB_GETCOUNT;
  const UINT getText = combo ? CB_GETLBTEXT : LB_GETTEXT;
  const UINT getTextLen = combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN;
  const UINT getData = combo ? CB_GETITEMDATA : LB_GETITEMDATA;
  const UINT setData = combo ? CB_SETITEMDATA : LB_SETITEMDATA;
  const UINT findExact = combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT;
  const UINT find = combo ? CB_FINDSTRING : LB_FINDSTRING;
  const UINT getCur = combo ? CB_GETCURSEL : LB_GETCURSEL;
  // Only the add, insert and find branches read this as a string. For other messages lParam is a
  // buffer or plain data, so it must not be dereferenced here.
  const char* text = reinterpret_cast<const char*>(lParam);
  if (message == add) *result = list.Add(text ? text : "", sorted);
  else if (message == insert) *result = list.Insert(static_cast<int>(static_cast<INT_PTR>(wParam)), text ? text : "");
  else if (message == remove) *result = list.Delete(static_cast<INT_PTR>(wParam));
  else if (message == reset) { list.Reset(); *result = 0; }
  else if (message == count) *result = list.Count();
  else if (message == getText) {
    if (!list.Valid(static_cast<INT_PTR>(wParam))) *result = -1;
    else {
      // The caller's buffer needs the length plus one byte for the terminator; the length message
      // reports the text without it, so "abc" reports 3 and needs 4.
      const std::string& item = list.Text(static_cast<INT_PTR>(wParam));
      *result = CopyOut(item, reinterpret_cast<char*>(lParam), item.size() + 1);
    }
  } else if (message == getTextLen)
    *result = list.Valid(static_cast<INT_PTR>(wParam)) ? static_cast<LRESULT>(list.Text(static_cast<INT_PTR>(wParam)).size()) : -1;
  else if (message == getData)
    *result = list.Valid(static_cast<INT_PTR>(wParam)) ? list.Data(static_cast<INT_PTR>(wParam)) : -1;
  else if (message == setData) {
    // The -1 used for a bad index here is the value of both LB_ERR and CB_ERR.
    if (!list.Valid(static_cast<INT_PTR>(wParam))) *result = -1;
    else { list.Data(static_cast<INT_PTR>(wParam)) = lParam; *result = 0; }
  } else if (message == findExact) *result = list.Find(static_cast<INT_PTR>(wParam), text, true);
  else if (message == find) *result = list.Find(static_cast<INT_PTR>(wParam), text, false);
  else if (message == getCur) *result = list.m_cur;
  else return false;
  return true;
}

// Measures the control's font in a device context of its window. Painting, hit testing and the
// size of the drop list all use this result, which keeps rows and clicks aligned.
int ItemHeight(HWND hwnd, HFONT font) {
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  // The font has to leave the device context before that is released.
  if (old) SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  // Adds two pixels of spacing, so a 13-pixel font gives 15. The lower bound keeps the height
  // above zero even if no metrics came back, since the click code divides by it.
  return std::max<int>(tm.tmHeight + 2, 4);
}

void PaintItems(CControlPaint& paint, HWND hwnd, const CItemList& list, RECT area, int itemHeight) {
  for (int i = list.m_top; i < list.Count(); ++i) {
    // Rows are placed relative to the first visible item: with m_top 2 and height 15, item 4
    // covers 30 to 45 below the top of the area.
    RECT row = {area.left, area.top + (i - list.m_top) * itemHeight, area.right,
                area.top + (i - list.m_top + 1) * itemHeight};
    // Stops at the first row that starts below the area; a row that only partly fits is still
    // drawn.
    if (row.top >= area.bottom) break;
    const bool selected = i == list.m_cur;
    if (selected) paint.Fill(row, SysColor(COLOR_HIGHLIGHT));
    RECT text = {row.left + 2, row.top, row.right - 2, row.bottom};
    paint.Text(list.Text(i), text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX,
               selected ? SysColor(COLOR_HIGHLIGHTTEXT)
                        : (IsEnabled(hwnd) ? SysColor(COLOR_WINDOWTEXT) : SysColor(COLOR_GRAYTEXT)));
  }
}

// ---------------------------------------------------------------------------------------------

struct CListBoxState : CControlBase {
  CItemList m_list;
};

// The route for mouse and keyboard. Choosing the item that is already selected, or an index
// outside the list, does nothing and sends nothing, so callers may pass an unchecked index.
void SelectFromUser(HWND hwnd, CListBoxState& state, int index) {
  if (!state.m_list.Valid(index) || index == state.m_list.m_cur) return;
  state.m_list.m_cur = index;
  InvalidateRect(hwnd, nullptr, TRUE);
  if (StyleOf(hwnd) & LBS_NOTIFY) NotifyCommand(hwnd, LBN_SELCHANGE);
}

LRESULT HandleListBox(HWND hwnd, CListBoxState& state, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (HandleList(state.m_list, (StyleOf(hwnd) & LBS_SORT) != 0, message, wParam, lParam, false, &result)) {
    // Pure queries are left out, so reading the list does not cause a repaint.
    if (message != LB_GETTEXT && message != LB_GETTEXTLEN && message != LB_GETCOUNT &&
        message != LB_GETITEMDATA && message != LB_GETCURSEL && message != LB_FINDSTRING &&
        message != LB_FINDSTRINGEXACT)
      InvalidateRect(hwnd, nullptr, TRUE);
    return result;
  }
  switch (message) {
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_SETCURSEL: {
      const INT_PTR index = static_cast<INT_PTR>(wParam);
      // An invalid index, -1 included, clears the selection and returns LB_ERR.
      state.m_list.m_cur = state.m_list.Valid(index) ? static_cast<int>(index) : -1;
      InvalidateRect(hwnd, nullptr, TRUE);
      return state.m_list.Valid(index) ? index : LB_ERR;
    }
    case LB_GETSEL:
      return state.m_list.Valid(static_cast<INT_PTR>(wParam)) ? (static_cast<int>(wParam) == state.m_list.m_cur) : LB_ERR;
    // Here wParam is the on/off flag and lParam the index. As the list has one selection,
    // switching an item on replaces the former one, and switching off an item that is not selected
    // changes nothing.
    case LB_SETSEL: {
      const INT_PTR index = static_cast<INT_PTR>(lParam);
      if (index == -1 || !state.m_list.Valid(index)) {
        if (!wParam) state.m_list.m_cur = -1;
        return index == -1 ? 0 : LB_ERR;
      }
      if (wParam) state.m_list.m_cur = static_cast<int>(index);
      else if (state.m_list.m_cur == index) state.m_list.m_cur = -1;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case LB_SELECTSTRING: {
      const int index = state.m_list.Find(static_cast<INT_PTR>(wParam), reinterpret_cast<const char*>(lParam), false);
      // Without a match the old selection stays and -1 is returned.
      if (index >= 0) state.m_list.m_cur = index;
      InvalidateRect(hwnd, nullptr, TRUE);
      return index;
    }
    case LB_GETTOPINDEX:
      return state.m_list.m_top;
    case LB_SETTOPINDEX:
      if (!state.m_list.Valid(static_cast<INT_PTR>(wParam))) return LB_ERR;
      state.m_list.m_top = static_cast<int>(wParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case kLbGetItemHeight:
      return ItemHeight(hwnd, state.m_font);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (!IsEnabled(hwnd)) return 0;
      SetFocus(hwnd);
      // The cast through SHORT keeps the sign of a coordinate above the window.
      const int y = static_cast<SHORT>(HIWORD(lParam));
      // Takes off the one-pixel frame that painting also leaves: with height 15 and m_top 4, y 32
      // gives 31 / 15 = 2 and so item 6. A click below the last item yields an index that
      // SelectFromUser refuses.
      const int index = state.m_list.m_top + (y - 1) / ItemHeight(hwnd, state.m_font);
      SelectFromUser(hwnd, state, index);
      // The second press of a double click arrives as this message, so the row is selected first
      // and LBN_DBLCLK follows.
      if (message == WM_LBUTTONDBLCLK && (StyleOf(hwnd) & LBS_NOTIFY) && state.m_list.Valid(index))
        NotifyCommand(hwnd, LBN_DBLCLK);
      return 0;
    }
    case WM_KEYDOWN:
      // With nothing selected, m_cur is -1 and Down picks item 0. At the last item the next index
      // is invalid and is ignored.
      if (wParam == VK_DOWN) SelectFromUser(hwnd, state, state.m_list.m_cur + 1);
      // The lower bound stops Up at the first item, and also makes it select item 0 when nothing
      // is selected.
      if (wParam == VK_UP) SelectFromUser(hwnd, state, std::max(state.m_list.m_cur - 1, 0));
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (StyleOf(hwnd) & LBS_NOTIFY) NotifyCommand(hwnd, message == WM_SETFOCUS ? LBN_SETFOCUS : LBN_KILLFOCUS);
      return 0;
    case WM_PAINT: {
      CControlPaint paint(hwnd, state.m_font);
      RECT client = paint.Client();
      paint.Fill(client, IsEnabled(hwnd) ? SysColor(COLOR_WINDOW) : SysColor(COLOR_BTNFACE));
      if (StyleOf(hwnd) & WS_BORDER) paint.Frame(client, SysColor(COLOR_BTNSHADOW));
      RECT area = {client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
      PaintItems(paint, hwnd, state.m_list, area, ItemHeight(hwnd, state.m_font));
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

// ---------------------------------------------------------------------------------------------

struct CComboState : CControlBase {
  CItemList m_list;
  // Null while the list is closed; this is the only record of the dropped state.
  HWND m_dropList = nullptr;
};

// Copies the selected string into the window text, which is what painting shows; no selection
// gives empty text. It sends no notification, so program-driven changes can use it too.
void ShowSelection(HWND hwnd, CComboState& state) {
  StoreText(hwnd, state.m_list.Valid(state.m_list.m_cur) ? state.m_list.Text(state.m_list.m_cur) : "");
  InvalidateRect(hwnd, nullptr, TRUE);
}

// Replaces the list box procedure of the popup. The pick happens on button release, and whatever
// is not intercepted goes on to ListBoxWndProc.
LRESULT CALLBACK DropListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND combo = reinterpret_cast<HWND>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (message == WM_LBUTTONUP && combo) {
    const int top = static_cast<int>(SendMessageA(hwnd, LB_GETTOPINDEX, 0, 0));
    const int height = static_cast<int>(SendMessageA(hwnd, kLbGetItemHeight, 0, 0));
    const int y = static_cast<SHORT>(HIWORD(lParam));
    // Handling this message closes the popup, so `hwnd` may be destroyed by the time it returns
    // and must not be used afterwards.
    SendMessageA(combo, kComboPicked, static_cast<WPARAM>(top + (y - 1) / std::max(height, 1)), 0);
    return 0;
  }
  // The plain list box would take the focus on a press. The combo box would then lose it and close
  // the list before the button is released.
  if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK || message == WM_KEYDOWN) return 0;
  return ListBoxWndProc(hwnd, message, wParam, lParam);
}

void CloseDrop(HWND hwnd, CComboState& state) {
  if (!state.m_dropList) return;
  HWND list = state.m_dropList;
  // Cleared before DestroyWindow, so a nested call during destruction returns at once and
  // CBN_CLOSEUP is sent a single time.
  state.m_dropList = nullptr;
  DestroyWindow(list);
  InvalidateRect(hwnd, nullptr, TRUE);
  NotifyCommand(hwnd, CBN_CLOSEUP);
}

void OpenDrop(HWND hwnd, CComboState& state) {
  if (state.m_dropList || !IsEnabled(hwnd)) return;
  // Sent before the items are counted and copied, so a parent can fill the list in its handler.
  NotifyCommand(hwnd, CBN_DROPDOWN);
  RECT rect;
  GetWindowRect(hwnd, &rect);
  // An empty list still shows one row, and a long one is cut to eight: 20 items at height 15 give
  // 15 * 8 + 2 = 122 pixels.
  const int rows = std::clamp(state.m_list.Count(), 1, 8);
  const int height = ItemHeight(hwnd, state.m_font) * rows + 2;
  // A popup is placed in screen coordinates, hence GetWindowRect above. The style leaves out
  // LBS_SORT, so row numbers match the combo box's indexes, and LBS_NOTIFY, so the popup reports
  // nothing by itself.
  HWND list = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, WC_LISTBOXA, "",
                              WS_POPUP | WS_BORDER, rect.left, rect.bottom,
                              rect.right - rect.left, height, hwnd, nullptr, nullptr, nullptr);
  if (!list) return;
  SendMessageA(list, WM_SETFONT, reinterpret_cast<WPARAM>(state.m_font), FALSE);
  for (int i = 0; i < state.m_list.Count(); ++i)
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(state.m_list.Text(i).c_str()));
  SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(state.m_list.m_cur), 0);
  // The combo handle is stored before the procedure is swapped, as DropListProc reads it on every
  // message.
  SetWindowLongPtrA(list, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(hwnd));
  SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DropListProc));
  state.m_dropList = list;
  // Shows the popup without activating it; the combo box keeps the focus, whose loss would close
  // the list again.
  ShowWindow(list, SW_SHOWNA);
  InvalidateRect(hwnd, nullptr, TRUE);
}

void SelectFromUser(HWND hwnd, CComboState& state, int index) {
  if (!state.m_list.Valid(index) || index == state.m_list.m_cur) return;
  state.m_list.m_cur = index;
  // The text is updated first, so a parent reading it during CBN_SELCHANGE gets the new item.
  ShowSelection(hwnd, state);
  NotifyCommand(hwnd, CBN_SELCHANGE);
}

LRESULT HandleCombo(HWND hwnd, CComboState& state, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // Remembered so that the shown text is refreshed only if a shared message moved or cleared the
  // selection, as deleting the selected item does.
  const int before = state.m_list.m_cur;
  if (HandleList(state.m_list, (StyleOf(hwnd) & CBS_SORT) != 0, message, wParam, lParam, true, &result)) {
    if (state.m_list.m_cur != before) ShowSelection(hwnd, state);
    return result;
  }
  switch (message) {
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_CREATE:
    case WM_SETFONT:
      // The template's height is that of the dropped list; the box itself is one line high.
      if ((StyleOf(hwnd) & 3) != CBS_SIMPLE) {
        RECT rect;
        GetClientRect(hwnd, &rect);
        // Runs again for WM_SETFONT because the height follows the font. The width is kept, since
        // a client rectangle starts at 0 and its right edge equals the width.
        SetWindowPos(hwnd, nullptr, 0, 0, rect.right, ItemHeight(hwnd, state.m_font) + 4,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    case CB_SETCURSEL: {
      const INT_PTR index = static_cast<INT_PTR>(wParam);
      state.m_list.m_cur = state.m_list.Valid(index) ? static_cast<int>(index) : -1;
      ShowSelection(hwnd, state);
      return state.m_list.Valid(index) ? index : CB_ERR;
    }
    case CB_SELECTSTRING: {
      const int index = state.m_list.Find(static_cast<INT_PTR>(wParam), reinterpret_cast<const char*>(lParam), false);
      if (index >= 0) {
        state.m_list.m_cur = index;
        ShowSelection(hwnd, state);
      }
      return index;
    }
    case CB_SHOWDROPDOWN:
      if (wParam) OpenDrop(hwnd, state);
      else CloseDrop(hwnd, state);
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return state.m_dropList ? TRUE : FALSE;
    case kComboPicked: {
      const int index = static_cast<int>(wParam);
      // Decided before CloseDrop, whose CBN_CLOSEUP can run parent code. The parent sees
      // CBN_CLOSEUP, then CBN_SELCHANGE if the item is new, then CBN_SELENDOK.
      const bool changed = state.m_list.Valid(index) && index != state.m_list.m_cur;
      CloseDrop(hwnd, state);
      if (changed) SelectFromUser(hwnd, state, index);
      NotifyCommand(hwnd, CBN_SELENDOK);
      return 0;
    }
    case WM_SETTEXT:
      // Changes the shown text only; the selected index stays as it was.
      StoreText(hwnd, lParam ? reinterpret_cast<const char*>(lParam) : "");
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (!IsEnabled(hwnd)) return 0;
      SetFocus(hwnd);
      if (state.m_dropList) CloseDrop(hwnd, state);
      else OpenDrop(hwnd, state);
      return 0;
    case WM_KEYDOWN:
      // The arrows change the selection directly; Escape and Enter close an open list and leave
      // the selection alone.
      if (wParam == VK_DOWN) SelectFromUser(hwnd, state, state.m_list.m_cur + 1);
      else if (wParam == VK_UP) SelectFromUser(hwnd, state, std::max(state.m_list.m_cur - 1, 0));
      else if (wParam == VK_ESCAPE || wParam == VK_RETURN) CloseDrop(hwnd, state);
      return 0;
    case WM_SETFOCUS:
      NotifyCommand(hwnd, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      // Closes first, so the parent receives CBN_CLOSEUP before CBN_KILLFOCUS.
      CloseDrop(hwnd, state);
      NotifyCommand(hwnd, CBN_KILLFOCUS);
      return 0;
    case WM_DESTROY:
      // Does the work of CloseDrop without its repaint and CBN_CLOSEUP, because the combo box
      // itself is going away.
      if (state.m_dropList) {
        HWND list = state.m_dropList;
        state.m_dropList = nullptr;
        DestroyWindow(list);
      }
      return 0;
    case WM_PAINT: {
      CControlPaint paint(hwnd, state.m_font);
      RECT client = paint.Client();
      paint.Fill(client, IsEnabled(hwnd) ? SysColor(COLOR_WINDOW) : SysColor(COLOR_BTNFACE));
      paint.Frame(client, SysColor(COLOR_BTNSHADOW));
      // The button is square up to 16 pixels. In a 200 by 19 client area it spans 184 to 200, and
      // the text gets 3 to 182.
      const int arrow = std::min<int>(client.bottom - client.top, 16);
      RECT button = {client.right - arrow, client.top, client.right, client.bottom};
      paint.Fill(button, SysColor(COLOR_BTNFACE));
      paint.Frame(button, SysColor(COLOR_BTNSHADOW));
      paint.Text(state.m_dropList ? "^" : "v", button, DT_CENTER | DT_VCENTER | DT_SINGLELINE, LabelColor(hwnd));
      RECT text = {client.left + 3, client.top, client.right - arrow - 2, client.bottom};
      paint.Text(WindowText(hwnd), text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX,
                 IsEnabled(hwnd) ? SysColor(COLOR_WINDOWTEXT) : SysColor(COLOR_GRAYTEXT));
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

// Also called directly by DropListProc, so a combo box's popup runs on the same list box state and
// code as a standalone list.
LRESULT CALLBACK ListBoxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ControlProc<CListBoxState>(hwnd, message, wParam, lParam, HandleListBox);
}

LRESULT CALLBACK ComboBoxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ControlProc<CComboState>(hwnd, message, wParam, lParam, HandleCombo);
}

}  // namespace platform::controls
