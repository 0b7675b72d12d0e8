// "SysListView32": items with sub-item texts, an image index, item data and state, in icon,
// small-icon, list or report view (columns with a header). State changes (LVM_SETITEMSTATE,
// LVM_SETITEM, clicks and arrow keys) are asked with LVN_ITEMCHANGING and reported with
// LVN_ITEMCHANGED; LVS_SINGLESEL keeps at most one item selected.
#include <algorithm>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/controls/ControlCore.h"

namespace platform::controls {
namespace {

// Keeps a list view's rows, columns and states, answers its LVM_ messages, and draws it.
// HandleListView receives each message with the window's CListViewState and either answers from
// that state or hands the work to a helper. ItemRect is the one source of item geometry: painting,
// hit testing and LVM_GETITEMRECT all go through it, so what is drawn and what is clicked agree.
// After an item is inserted, its state bits change only inside SetState, which talks to the parent
// before and after. The parent's handlers may alter the list during such a call, so indexes are
// checked again and references to items must not be kept across it.
struct CListItem {
  // Holds one string from the start, and SetText only ever grows it, so m_texts[0] can be read
  // without a size check, as sorting and painting do.
  std::vector<std::string> m_texts{std::string()};
  int m_image = 0;
  LPARAM m_param = 0;
  UINT m_state = 0;
};

struct CColumn {
  std::string m_text;
  int m_width = 60;
  int m_fmt = LVCFMT_LEFT;
};

// Per-window state. An item is known only by its position in m_items, so inserting or erasing one
// renumbers those after it.
struct CListViewState : CControlBase {
  std::vector<CListItem> m_items;
  std::vector<CColumn> m_columns;
  // Indexed directly by the LVSIL_ value of the image list messages. The handles are only stored
  // here, and replacing one gives the old handle back to the caller.
  HIMAGELIST m_images[3] = {nullptr, nullptr, nullptr};
  DWORD m_exStyle = 0;
  COLORREF m_background = RGB(255, 255, 255);

  // Takes a signed INT_PTR so that a WPARAM holding -1 arrives as a negative number and is
  // rejected.
  bool Valid(INT_PTR i) const { return i >= 0 && i < static_cast<INT_PTR>(m_items.size()); }
};

DWORD ViewOf(HWND hwnd) { return StyleOf(hwnd) & LVS_TYPEMASK; }

// Row height is the font height plus 4 pixels: a 16-pixel font gives 20. The metrics start zeroed
// and the result is at least 6, so rows keep a usable height even if the metrics can't be read.
int LineHeight(HWND hwnd, HFONT font) {
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  // The previous font goes back before the DC is released, so the control's own font is not left
  // selected in it.
  if (old) SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return std::max<int>(tm.tmHeight + 4, 6);
}

// The bounds of an item in client coordinates.
RECT ItemRect(HWND hwnd, const CListViewState& state, int index) {
  RECT client;
  GetClientRect(hwnd, &client);
  const int line = LineHeight(hwnd, state.m_font);
  const DWORD view = ViewOf(hwnd);
  // Icon cells fill rows from left to right. With 32x32 icons and a line of 20, a cell is 76 by
  // 62; a client 300 wide holds 3 per row, so item 4 is in column 1, row 1, at {76, 62, 152, 124}.
  if (view == LVS_ICON) {
    int cx = 32, cy = 32;
    if (state.m_images[LVSIL_NORMAL]) ImageList_GetIconSize(state.m_images[LVSIL_NORMAL], &cx, &cy);
    const int cellW = std::max(cx + 24, 76), cellH = cy + line + 10;
    // At least one cell per row, since a client narrower than a cell would otherwise cause a
    // division by zero below.
    const int perRow = std::max<int>((client.right - client.left) / cellW, 1);
    const int col = index % perRow, row = index / perRow;
    return {col * cellW, row * cellH, (col + 1) * cellW, (row + 1) * cellH};
  }
  // The other views share one layout of full-width rows. A visible report header takes the first
  // line: with a line of 20, item 2 starts at 60 below a header and at 40 without one.
  const bool header = view == LVS_REPORT && !(StyleOf(hwnd) & LVS_NOCOLUMNHEADER);
  const int top = (header ? line : 0) + index * line;
  return {client.left, top, client.right, top + line};
}

// Returns the first item whose rectangle holds the point, or -1 for the header and empty space.
// PtInRect leaves out the right and bottom edges, so a point on the border of two rows belongs to
// the lower one.
int HitTest(HWND hwnd, const CListViewState& state, POINT pt) {
  for (int i = 0; i < static_cast<int>(state.m_items.size()); ++i) {
    RECT rect = ItemRect(hwnd, state, i);
    if (PtInRect(&rect, pt)) return i;
  }
  return -1;
}

// Returns the parent's answer, which SetState needs to learn whether a change was refused. Fields
// a notification does not use stay zero.
LRESULT Notify(HWND hwnd, UINT code, int item, UINT newState = 0, UINT oldState = 0,
               UINT changed = 0, LPARAM param = 0) {
  NMLISTVIEW info{};
  info.iItem = item;
  info.uNewState = newState;
  info.uOldState = oldState;
  info.uChanged = changed;
  info.lParam = param;
  return NotifyParent(hwnd, code, &info.hdr);
}

// Changes the state bits of one item with the notifications; false when refused or unchanged.
bool SetState(HWND hwnd, CListViewState& state, int index, UINT bits, UINT mask) {
  if (!state.Valid(index)) return false;
  const UINT old = state.m_items[static_cast<size_t>(index)].m_state;
  // Bits outside the mask keep their value. With old 3 (focused and selected), bits 0 and mask 2
  // (selected), next is 1: still focused, no longer selected.
  const UINT next = (old & ~mask) | (bits & mask);
  // Setting a state that is already there sends no notifications and causes no repaint.
  if (next == old) return false;
  // A nonzero answer is the parent's veto, and nothing has been stored yet at this point.
  if (Notify(hwnd, LVN_ITEMCHANGING, index, next, old, LVIF_STATE,
             state.m_items[static_cast<size_t>(index)].m_param))
    return false;
  // The parent's handler may have changed the list: look the item up again.
  if (!state.Valid(index)) return false;
  // Others are deselected through SetState too, so the parent hears about each one. Those nested
  // calls clear the selected bit, so they can't enter this branch again and the recursion stops
  // one level down.
  if ((next & LVIS_SELECTED) && !(old & LVIS_SELECTED) && (StyleOf(hwnd) & LVS_SINGLESEL)) {
    for (int i = 0; i < static_cast<int>(state.m_items.size()); ++i)
      if (i != index && (state.m_items[static_cast<size_t>(i)].m_state & LVIS_SELECTED))
        SetState(hwnd, state, i, 0, LVIS_SELECTED);
  }
  // Taking the focus removes it from all other items. The bit is cleared directly here, without
  // notifications for the items that lose it.
  if ((next & LVIS_FOCUSED) && !(old & LVIS_FOCUSED)) {
    for (int i = 0; i < static_cast<int>(state.m_items.size()); ++i)
      if (i != index) state.m_items[static_cast<size_t>(i)].m_state &= ~static_cast<UINT>(LVIS_FOCUSED);
  }
  // The nested deselections also call the parent, which may have shortened the list in the
  // meantime.
  if (!state.Valid(index)) return false;
  // Stored before LVN_ITEMCHANGED goes out, so a handler that queries the item sees its new state.
  state.m_items[static_cast<size_t>(index)].m_state = next;
  InvalidateRect(hwnd, nullptr, TRUE);
  Notify(hwnd, LVN_ITEMCHANGED, index, next, old, LVIF_STATE,
         state.m_items[static_cast<size_t>(index)].m_param);
  return true;
}

// A click or key selects one item (and only it).
void SelectOnly(HWND hwnd, CListViewState& state, int index) {
  // Old selections go first, so the parent sees the deselections before the new selection. The
  // size is read again on each pass because a handler may delete items.
  for (int i = 0; i < static_cast<int>(state.m_items.size()); ++i)
    if (i != index && (state.m_items[static_cast<size_t>(i)].m_state & LVIS_SELECTED))
      SetState(hwnd, state, i, 0, LVIS_SELECTED);
  // An index of -1 skips this step, which leaves the call as a request to deselect everything.
  if (index >= 0) SetState(hwnd, state, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

// Grows the row as far as needed: setting sub-item 2 on a row with one text makes three, with an
// empty one at index 1. A null text is stored as an empty string and a negative sub-item is
// ignored.
void SetText(CListItem& item, int subItem, const char* text) {
  if (subItem < 0) return;
  if (item.m_texts.size() <= static_cast<size_t>(subItem)) item.m_texts.resize(static_cast<size_t>(subItem) + 1);
  item.m_texts[static_cast<size_t>(subItem)] = text ? text : "";
}

// A row may hold fewer texts than there are columns, and the absent ones read as empty. The empty
// string is static because a reference to it is returned.
const std::string& TextOf(const CListItem& item, int subItem) {
  static const std::string empty;
  return subItem >= 0 && static_cast<size_t>(subItem) < item.m_texts.size() ? item.m_texts[static_cast<size_t>(subItem)] : empty;
}

// Returns the index where the item ended up, or -1. Sub-items are refused because they belong to
// an existing row. Fields not named in the mask keep their defaults, and the initial state is
// stored without the LVN_ITEMCHANGING exchange.
LRESULT InsertItem(HWND hwnd, CListViewState& state, const LVITEMA* item) {
  if (!item || item->iSubItem != 0) return -1;
  CListItem entry;
  if (item->mask & LVIF_TEXT) SetText(entry, 0, item->pszText);
  if (item->mask & LVIF_IMAGE) entry.m_image = item->iImage;
  if (item->mask & LVIF_PARAM) entry.m_param = item->lParam;
  if (item->mask & LVIF_STATE) entry.m_state = item->state & item->stateMask;
  // An index past the end appends: with 3 items, 99 becomes 3.
  int at = std::clamp(item->iItem, 0, static_cast<int>(state.m_items.size()));
  const DWORD style = StyleOf(hwnd);
  // A sort style overrides the requested index. The scan ignores case and stops at the first item
  // that belongs after the new one: inserting "banana" ascending into "Apple", "cherry" gives 1.
  // Equal texts are passed over, so a duplicate lands behind the existing ones.
  if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
    at = 0;
    const bool ascending = style & LVS_SORTASCENDING;
    while (at < static_cast<int>(state.m_items.size())) {
      const int order = strcasecmp(state.m_items[static_cast<size_t>(at)].m_texts[0].c_str(), entry.m_texts[0].c_str());
      if (ascending ? order > 0 : order < 0) break;
      ++at;
    }
  }
  state.m_items.insert(state.m_items.begin() + at, entry);
  InvalidateRect(hwnd, nullptr, TRUE);
  // Sent once the item is in place, so the handler can already use the index.
  Notify(hwnd, LVN_INSERTITEM, at);
  return at;
}

// Draws from back to front: background, border, header, then items, each with its highlight below
// its text.
void Paint(HWND hwnd, CListViewState& state) {
  CControlPaint paint(hwnd, state.m_font);
  const RECT client = paint.Client();
  paint.Fill(client, IsEnabled(hwnd) ? state.m_background : SysColor(COLOR_BTNFACE));
  if (StyleOf(hwnd) & WS_BORDER) paint.Frame(client, SysColor(COLOR_BTNSHADOW));
  const DWORD view = ViewOf(hwnd);
  const int line = LineHeight(hwnd, state.m_font);
  const COLORREF text = IsEnabled(hwnd) ? SysColor(COLOR_WINDOWTEXT) : SysColor(COLOR_GRAYTEXT);
  if (view == LVS_REPORT && !(StyleOf(hwnd) & LVS_NOCOLUMNHEADER)) {
    // Columns are laid side by side from a running x. Widths 60 and 100 give cells 0 to 60 and 60
    // to 160; the item rows below add up the same widths, so texts line up with their headers.
    int x = 0;
    for (const CColumn& column : state.m_columns) {
      RECT cell = {x, 0, x + column.m_width, line};
      paint.Fill(cell, SysColor(COLOR_BTNFACE));
      paint.Frame(cell, SysColor(COLOR_BTNSHADOW));
      RECT label = {cell.left + 3, cell.top, cell.right - 3, cell.bottom};
      paint.Text(column.m_text, label, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, text);
      x += column.m_width;
    }
  }
  for (int i = 0; i < static_cast<int>(state.m_items.size()); ++i) {
    const CListItem& item = state.m_items[static_cast<size_t>(i)];
    const RECT rect = ItemRect(hwnd, state, i);
    // Tops don't decrease as the index grows, in either layout, so the first item below the client
    // area ends the loop.
    if (rect.top >= client.bottom) break;
    const bool selected = (item.m_state & LVIS_SELECTED) != 0;
    const COLORREF color = selected ? SysColor(COLOR_HIGHLIGHTTEXT) : text;
    if (view == LVS_ICON) {
      // The default size and the image list lookup must match ItemRect, which sized the cell from
      // them. For 32x32 and a line of 20, the image takes 4 to 36 and the label 38 to 58 of a cell
      // 62 high.
      int cx = 32, cy = 32;
      if (state.m_images[LVSIL_NORMAL]) ImageList_GetIconSize(state.m_images[LVSIL_NORMAL], &cx, &cy);
      const int left = rect.left + ((rect.right - rect.left) - cx) / 2;
      RECT image = {left, rect.top + 4, left + cx, rect.top + 4 + cy};
      paint.Fill(image, SysColor(COLOR_BTNFACE));
      paint.Frame(image, SysColor(COLOR_BTNSHADOW));
      RECT label = {rect.left + 2, image.bottom + 2, rect.right - 2, image.bottom + 2 + line};
      if (selected) paint.Fill(label, SysColor(COLOR_HIGHLIGHT));
      paint.Text(item.m_texts[0], label, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, color);
      continue;
    }
    if (selected) paint.Fill(rect, SysColor(COLOR_HIGHLIGHT));
    // A report without columns falls through to the plain row below, so its items still show their
    // first text.
    if (view == LVS_REPORT && !state.m_columns.empty()) {
      int x = 0;
      // Column c shows text c: columns and sub-item texts are matched by position alone.
      for (size_t c = 0; c < state.m_columns.size(); ++c) {
        RECT cell = {x + 3, rect.top, x + state.m_columns[c].m_width - 3, rect.bottom};
        const UINT align = state.m_columns[c].m_fmt == LVCFMT_RIGHT ? DT_RIGHT
                           : state.m_columns[c].m_fmt == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
        paint.Text(TextOf(item, static_cast<int>(c)), cell, align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, color);
        x += state.m_columns[c].m_width;
      }
    } else {
      RECT cell = {rect.left + 3, rect.top, rect.right - 3, rect.bottom};
      paint.Text(item.m_texts[0], cell, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, color);
    }
  }
}

// Each case returns the message's own result; a message not listed goes to DefWindowProcA.
LRESULT HandleListView(HWND hwnd, CListViewState& state, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETDLGCODE:
      // Without this answer a dialog would use the arrow keys to move between controls, and
      // WM_KEYDOWN below would not get them.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LVM_INSERTCOLUMNA: {
      const auto* column = reinterpret_cast<const LVCOLUMNA*>(lParam);
      if (!column) return -1;
      CColumn entry;
      if ((column->mask & LVCF_TEXT) && column->pszText) entry.m_text = column->pszText;
      if (column->mask & LVCF_WIDTH) entry.m_width = column->cx;
      if (column->mask & LVCF_FMT) entry.m_fmt = column->fmt;
      const int at = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(state.m_columns.size()));
      state.m_columns.insert(state.m_columns.begin() + at, entry);
      InvalidateRect(hwnd, nullptr, TRUE);
      return at;
    }
    case LVM_SETCOLUMNA:
    case LVM_GETCOLUMNA: {
      auto* column = reinterpret_cast<LVCOLUMNA*>(lParam);
      // wParam is unsigned, so this one comparison also rejects a negative index.
      if (!column || wParam >= state.m_columns.size()) return FALSE;
      CColumn& entry = state.m_columns[wParam];
      if (message == LVM_SETCOLUMNA) {
        if ((column->mask & LVCF_TEXT) && column->pszText) entry.m_text = column->pszText;
        if (column->mask & LVCF_WIDTH) entry.m_width = column->cx;
        if (column->mask & LVCF_FMT) entry.m_fmt = column->fmt;
        InvalidateRect(hwnd, nullptr, TRUE);
      } else {
        // A negative buffer size is raised to 0 first, since the cast to size_t would turn it into
        // a huge length.
        if (column->mask & LVCF_TEXT)
          CopyOut(entry.m_text, column->pszText, static_cast<size_t>(std::max(column->cchTextMax, 0)));
        if (column->mask & LVCF_WIDTH) column->cx = entry.m_width;
        if (column->mask & LVCF_FMT) column->fmt = entry.m_fmt;
      }
      return TRUE;
    }
    case LVM_DELETECOLUMN:
      if (wParam >= state.m_columns.size()) return FALSE;
      state.m_columns.erase(state.m_columns.begin() + static_cast<INT_PTR>(wParam));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case LVM_GETCOLUMNWIDTH:
      return wParam < state.m_columns.size() ? state.m_columns[wParam].m_width : 0;
    case LVM_SETCOLUMNWIDTH:
      if (wParam >= state.m_columns.size()) return FALSE;
      // The width is the low word read as signed: 0x0050 gives 80, while 0xFFFF reads as -1 and is
      // stored as 0.
      state.m_columns[wParam].m_width = std::max(static_cast<int>(static_cast<SHORT>(LOWORD(lParam))), 0);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case LVM_INSERTITEMA:
      return InsertItem(hwnd, state, reinterpret_cast<const LVITEMA*>(lParam));
    case LVM_SETITEMA: {
      const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
      if (!item || !state.Valid(item->iItem)) return FALSE;
      CListItem& entry = state.m_items[static_cast<size_t>(item->iItem)];
      if (item->mask & LVIF_TEXT) SetText(entry, item->iSubItem, item->pszText);
      // Image, data and state belong to the whole row, so they are taken only with sub-item 0.
      // State comes last because SetState calls the parent, after which the reference entry may no
      // longer be valid. A refused state change still returns TRUE.
      if (item->iSubItem == 0) {
        if (item->mask & LVIF_IMAGE) entry.m_image = item->iImage;
        if (item->mask & LVIF_PARAM) entry.m_param = item->lParam;
        if (item->mask & LVIF_STATE) SetState(hwnd, state, item->iItem, item->state, item->stateMask);
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETITEMA: {
      auto* item = reinterpret_cast<LVITEMA*>(lParam);
      if (!item || !state.Valid(item->iItem)) return FALSE;
      const CListItem& entry = state.m_items[static_cast<size_t>(item->iItem)];
      if (item->mask & LVIF_TEXT)
        CopyOut(TextOf(entry, item->iSubItem), item->pszText, static_cast<size_t>(std::max(item->cchTextMax, 0)));
      if (item->mask & LVIF_IMAGE) item->iImage = entry.m_image;
      if (item->mask & LVIF_PARAM) item->lParam = entry.m_param;
      // Only the bits the caller asked for in stateMask are reported.
      if (item->mask & LVIF_STATE) item->state = entry.m_state & item->stateMask;
      return TRUE;
    }
    case LVM_SETITEMTEXTA: {
      const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
      if (!item || !state.Valid(static_cast<INT_PTR>(wParam))) return FALSE;
      SetText(state.m_items[wParam], item->iSubItem, item->pszText);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETITEMTEXTA: {
      auto* item = reinterpret_cast<LVITEMA*>(lParam);
      if (!item || !state.Valid(static_cast<INT_PTR>(wParam))) return 0;
      return CopyOut(TextOf(state.m_items[wParam], item->iSubItem), item->pszText,
                     static_cast<size_t>(std::max(item->cchTextMax, 0)));
    }
    case LVM_DELETEITEM:
      if (!state.Valid(static_cast<INT_PTR>(wParam))) return FALSE;
      // Sent while the item still exists, so the handler can read it and free whatever its data
      // refers to.
      Notify(hwnd, LVN_DELETEITEM, static_cast<int>(wParam), 0, 0, 0, state.m_items[wParam].m_param);
      // The handler may have removed items itself, so the index is checked again before erasing.
      if (!state.Valid(static_cast<INT_PTR>(wParam))) return FALSE;
      state.m_items.erase(state.m_items.begin() + static_cast<INT_PTR>(wParam));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case LVM_DELETEALLITEMS:
      // One notification covers the whole list, with -1 in place of an item index; there is no
      // LVN_DELETEITEM for each row.
      Notify(hwnd, LVN_DELETEALLITEMS, -1);
      state.m_items.clear();
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case LVM_GETITEMCOUNT:
      return static_cast<LRESULT>(state.m_items.size());
    case LVM_GETSELECTEDCOUNT:
      // Counted afresh on every request, so there is no stored total to keep in step with the
      // states.
      return std::count_if(state.m_items.begin(), state.m_items.end(),
                           [](const CListItem& item) { return (item.m_state & LVIS_SELECTED) != 0; });
    case LVM_GETNEXTITEM: {
      // The search starts after the given item, so -1 begins at item 0. With items 1 and 4
      // selected, asking for a selected item from 1 returns 4.
      const int start = static_cast<int>(static_cast<INT_PTR>(wParam));
      const UINT flags = static_cast<UINT>(LOWORD(lParam));
      // An item must have all the wanted bits. With neither flag given, wanted is 0 and the next
      // index matches at once.
      const UINT wanted = flags & (LVNI_SELECTED | LVNI_FOCUSED);
      for (int i = std::max(start + 1, 0); i < static_cast<int>(state.m_items.size()); ++i)
        if ((state.m_items[static_cast<size_t>(i)].m_state & wanted) == wanted) return i;
      return -1;
    }
    case LVM_SETITEMSTATE: {
      const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
      if (!item) return FALSE;
      const INT_PTR index = static_cast<INT_PTR>(wParam);
      // Index -1 addresses all items; each one is asked and reported separately.
      if (index == -1) {
        for (int i = 0; i < static_cast<int>(state.m_items.size()); ++i)
          SetState(hwnd, state, i, item->state, item->stateMask);
        return TRUE;
      }
      if (!state.Valid(index)) return FALSE;
      SetState(hwnd, state, static_cast<int>(index), item->state, item->stateMask);
      return TRUE;
    }
    case LVM_GETITEMSTATE:
      return state.Valid(static_cast<INT_PTR>(wParam)) ? (state.m_items[wParam].m_state & static_cast<UINT>(lParam)) : 0;
    case LVM_SETIMAGELIST:
    case LVM_GETIMAGELIST: {
      // LVSIL_STATE is the last slot of m_images, so this check keeps the index inside the array.
      if (wParam > LVSIL_STATE) return 0;
      HIMAGELIST old = state.m_images[wParam];
      if (message == LVM_SETIMAGELIST) {
        state.m_images[wParam] = reinterpret_cast<HIMAGELIST>(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      const DWORD old = state.m_exStyle;
      // A mask of 0 means all bits, so the value replaces the whole style. Otherwise only masked
      // bits change: old 0x21 with mask 0x20 and value 0 gives 0x01.
      const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
      state.m_exStyle = (old & ~mask) | (static_cast<DWORD>(lParam) & mask);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return state.m_exStyle;
    case LVM_SETBKCOLOR:
      state.m_background = static_cast<COLORREF>(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case LVM_GETBKCOLOR:
      return state.m_background;
    case LVM_ENSUREVISIBLE:
      return state.Valid(static_cast<INT_PTR>(wParam)) ? TRUE : FALSE;
    case LVM_GETITEMRECT: {
      auto* rect = reinterpret_cast<RECT*>(lParam);
      if (!rect || !state.Valid(static_cast<INT_PTR>(wParam))) return FALSE;
      *rect = ItemRect(hwnd, state, static_cast<int>(wParam));
      return TRUE;
    }
    case LVM_HITTEST: {
      auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
      if (!info) return -1;
      // The result goes both into the structure and back as the return value, -1 when no item is
      // hit.
      info->iItem = HitTest(hwnd, state, info->pt);
      info->iSubItem = 0;
      info->flags = info->iItem >= 0 ? LVHT_ONITEM : LVHT_NOWHERE;
      return info->iItem;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (!IsEnabled(hwnd)) return 0;
      SetFocus(hwnd);
      // The words are read as signed so that coordinates left of or above the client area stay
      // negative.
      const POINT pt = {static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
      const int index = HitTest(hwnd, state, pt);
      // A click on empty space gives -1 here and so clears the selection.
      SelectOnly(hwnd, state, index);
      NMLISTVIEW info{};
      info.iItem = index;
      info.ptAction = pt;
      // Sent after the selection has been updated, so the handler finds the clicked item's state
      // current. Clicks on empty space are reported too, with item -1.
      NotifyParent(hwnd, message == WM_LBUTTONDOWN ? NM_CLICK : NM_DBLCLK, &info.hdr);
      return 0;
    }
    case WM_KEYDOWN: {
      if (!IsEnabled(hwnd)) return 0;
      // Stays -1 when no item has the focus, so the first Down or Up selects item 0.
      int current = -1;
      for (int i = 0; i < static_cast<int>(state.m_items.size()); ++i)
        if (state.m_items[static_cast<size_t>(i)].m_state & LVIS_FOCUSED) current = i;
      const int count = static_cast<int>(state.m_items.size());
      // Moves stop at the ends: with 5 items, Down on item 4 stays at 4 and Up on item 0 stays at
      // 0. In an empty list both give -1, and SelectOnly then has nothing to do.
      if (wParam == VK_DOWN || wParam == VK_RIGHT) SelectOnly(hwnd, state, std::min(current + 1, count - 1));
      else if (wParam == VK_UP || wParam == VK_LEFT) SelectOnly(hwnd, state, std::max(current - 1, count ? 0 : -1));
      return 0;
    }
    case WM_PAINT:
      Paint(hwnd, state);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

// Binds the state type to its handler; ControlProc supplies the state that HandleListView works
// on.
LRESULT CALLBACK ListViewWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ControlProc<CListViewState>(hwnd, message, wParam, lParam, HandleListView);
}

}  // namespace platform::controls
