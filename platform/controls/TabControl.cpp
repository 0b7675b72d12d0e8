// "SysTabControl32": a row of tabs over a display area. A click on another tab asks the parent
// with TCN_SELCHANGING (non-zero refuses) and then reports TCN_SELCHANGE; TCM_SETCURSEL changes
// the selection without notifications, as on the platform.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/controls/ControlCore.h"

namespace platform::controls {
namespace {

struct CTab {
  std::string m_text;
  int m_image = -1;
  LPARAM m_param = 0;
};

struct CTabState : CControlBase {
  std::vector<CTab> m_tabs;
  // Index of the selected tab, -1 exactly while there are no tabs. Inserting, deleting and
  // clearing each adjust it to keep that true, so code that adds or removes tabs elsewhere must do
  // the same.
  int m_cur = -1;
  HIMAGELIST m_images = nullptr;

  // The signed type matters: a wParam of -1 arrives as a huge unsigned number and turns negative
  // again in the callers' cast, so it is refused here.
  bool Valid(INT_PTR i) const { return i >= 0 && i < static_cast<INT_PTR>(m_tabs.size()); }
};

// The height is the font's text height plus 8, so 13 gives 21. The structure starts zeroed, so if
// the metrics cannot be read the floor of 10 still gives a usable row.
int TabHeight(HWND hwnd, HFONT font) {
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  // The previous font goes back before the context is released, so the control's font does not
  // stay selected in it.
  if (old) SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return std::max<int>(tm.tmHeight + 8, 10);
}

// Tabs have no stored positions. The loop measures from the first tab up to the wanted one, as
// each starts where the one before ends: texts 30 and 40 wide give 2..48 and 48..104. Paint and
// the mouse hit test both rely on it, so drawn and clickable areas agree. With no tabs the result
// is an empty rectangle.
RECT TabRect(HWND hwnd, const CTabState& state, int index) {
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = state.m_font ? SelectObject(dc, state.m_font) : nullptr;
  int x = 2;
  RECT rect{};
  const int height = TabHeight(hwnd, state.m_font);
  for (int i = 0; i <= index && i < static_cast<int>(state.m_tabs.size()); ++i) {
    SIZE size{};
    const std::string& text = state.m_tabs[static_cast<size_t>(i)].m_text;
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    rect = {x, 0, x + size.cx + 16, height};
    x = rect.right;
  }
  if (old) SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return rect;
}

void Paint(HWND hwnd, CTabState& state) {
  CControlPaint paint(hwnd, state.m_font);
  const RECT client = paint.Client();
  paint.Fill(client, SysColor(COLOR_BTNFACE));
  const int height = TabHeight(hwnd, state.m_font);
  // The body starts one pixel above the end of the tab row, so its top line and the tabs' bottom
  // edges share a row: with height 21 both lie at y = 20. The tabs are drawn after it and cover
  // that line.
  RECT body = {client.left, client.top + height - 1, client.right, client.bottom};
  paint.Frame(body, SysColor(COLOR_BTNSHADOW));
  for (int i = 0; i < static_cast<int>(state.m_tabs.size()); ++i) {
    RECT tab = TabRect(hwnd, state, i);
    const bool current = i == state.m_cur;
    // The other tabs start two pixels lower, which makes the current one stand out.
    if (!current) tab.top += 2;
    paint.Fill(tab, current ? SysColor(COLOR_WINDOW) : SysColor(COLOR_BTNFACE));
    paint.Frame(tab, SysColor(COLOR_BTNSHADOW));
    paint.Text(state.m_tabs[static_cast<size_t>(i)].m_text, tab,
               DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, LabelColor(hwnd));
  }
}

// Shared path for mouse and keyboard. An index outside the tabs or equal to the current one is
// dropped before the parent is asked, so callers may pass m_cur + 1 or m_cur - 1 unchecked.
void SelectFromUser(HWND hwnd, CTabState& state, int index) {
  if (!state.Valid(index) || index == state.m_cur) return;
  if (NotifyParent(hwnd, TCN_SELCHANGING)) return;
  // The parent's handler has just run and may have deleted tabs through messages to this control,
  // so the index is checked again before it is stored.
  if (!state.Valid(index)) return;
  state.m_cur = index;
  InvalidateRect(hwnd, nullptr, TRUE);
  // Sent after m_cur is updated, so a parent that asks for TCM_GETCURSEL in its handler gets the
  // new tab.
  NotifyParent(hwnd, TCN_SELCHANGE);
}

// Only fields named in the mask are touched, so TCM_SETITEMA can change one property and keep the
// rest. A null text pointer leaves the old text in place.
void FillItem(CTab& tab, const TCITEMA* item) {
  if ((item->mask & TCIF_TEXT) && item->pszText) tab.m_text = item->pszText;
  if (item->mask & TCIF_IMAGE) tab.m_image = item->iImage;
  if (item->mask & TCIF_PARAM) tab.m_param = item->lParam;
}

LRESULT HandleTab(HWND hwnd, CTabState& state, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case TCM_INSERTITEMA: {
      const auto* item = reinterpret_cast<const TCITEMA*>(lParam);
      if (!item) return -1;
      CTab tab;
      FillItem(tab, item);
      // An index past the end appends, and a negative one inserts at the front.
      const int at = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(state.m_tabs.size()));
      state.m_tabs.insert(state.m_tabs.begin() + at, tab);
      // Keeps the same tab selected when another goes in at or before it: with tab 1 current,
      // inserting at 0 makes it 2, inserting at 2 leaves it 1. The next line selects the first tab
      // put into an empty control.
      if (state.m_cur >= at) ++state.m_cur;
      if (state.m_cur < 0) state.m_cur = 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return at;
    }
    case TCM_SETITEMA:
    case TCM_GETITEMA: {
      auto* item = reinterpret_cast<TCITEMA*>(lParam);
      if (!item || !state.Valid(static_cast<INT_PTR>(wParam))) return FALSE;
      CTab& tab = state.m_tabs[wParam];
      if (message == TCM_SETITEMA) {
        FillItem(tab, item);
        InvalidateRect(hwnd, nullptr, TRUE);
      } else {
        // A negative cchTextMax would become an enormous size in the cast, so it is raised to 0
        // first.
        if (item->mask & TCIF_TEXT) CopyOut(tab.m_text, item->pszText, static_cast<size_t>(std::max(item->cchTextMax, 0)));
        if (item->mask & TCIF_IMAGE) item->iImage = tab.m_image;
        if (item->mask & TCIF_PARAM) item->lParam = tab.m_param;
      }
      return TRUE;
    }
    case TCM_DELETEITEM:
      if (!state.Valid(static_cast<INT_PTR>(wParam))) return FALSE;
      state.m_tabs.erase(state.m_tabs.begin() + static_cast<INT_PTR>(wParam));
      // Deleting the current tab selects the first one left, or none. Deleting an earlier tab
      // shifts the index, so current 2 becomes 1 when tab 0 goes. The parent is not notified in
      // either case.
      if (state.m_cur == static_cast<int>(wParam)) state.m_cur = state.m_tabs.empty() ? -1 : 0;
      else if (state.m_cur > static_cast<int>(wParam)) --state.m_cur;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case TCM_DELETEALLITEMS:
      state.m_tabs.clear();
      state.m_cur = -1;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case TCM_GETITEMCOUNT:
      return static_cast<LRESULT>(state.m_tabs.size());
    case TCM_GETCURSEL:
    case TCM_GETCURFOCUS:
      return state.m_cur;
    case TCM_SETCURSEL:
    case TCM_SETCURFOCUS: {
      const int old = state.m_cur;
      // A bad index changes nothing and answers -1, which is also the answer when no tab was
      // selected before.
      if (!state.Valid(static_cast<INT_PTR>(wParam))) return -1;
      state.m_cur = static_cast<int>(wParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return old;
    }
    case TCM_GETITEMRECT: {
      auto* rect = reinterpret_cast<RECT*>(lParam);
      if (!rect || !state.Valid(static_cast<INT_PTR>(wParam))) return FALSE;
      *rect = TabRect(hwnd, state, static_cast<int>(wParam));
      return TRUE;
    }
    case TCM_ADJUSTRECT: {
      // wParam FALSE: window rectangle -> display area; TRUE: the reverse.
      auto* rect = reinterpret_cast<RECT*>(lParam);
      if (!rect) return 0;
      const int height = TabHeight(hwnd, state.m_font);
      // Both branches use the same 4-pixel border and tab height, so one undoes the other. With
      // height 21, a window top of 100 gives a display top of 125, and back again.
      if (wParam) {
        rect->left -= 4;
        rect->right += 4;
        rect->top -= height + 4;
        rect->bottom += 4;
      } else {
        rect->left += 4;
        rect->right -= 4;
        rect->top += height + 4;
        rect->bottom -= 4;
      }
      return 0;
    }
    case TCM_SETIMAGELIST: {
      HIMAGELIST old = state.m_images;
      state.m_images = reinterpret_cast<HIMAGELIST>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case TCM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(state.m_images);
    case WM_LBUTTONDOWN: {
      if (!IsEnabled(hwnd)) return 0;
      // The casts restore the sign of the packed coordinates, so 0xFFFF is read as -1 and not as
      // 65535.
      const POINT pt = {static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
      for (int i = 0; i < static_cast<int>(state.m_tabs.size()); ++i) {
        RECT rect = TabRect(hwnd, state, i);
        // PtInRect leaves out the right and bottom edges, so a click on the x where two tabs meet
        // belongs to the right one only. The loop stops after the hit because the parent's
        // handlers may have changed the tabs.
        if (PtInRect(&rect, pt)) {
          SelectFromUser(hwnd, state, i);
          break;
        }
      }
      return 0;
    }
    case WM_KEYDOWN:
      // The arrows do not wrap: past either end SelectFromUser gets an invalid index and does
      // nothing.
      if (wParam == VK_RIGHT) SelectFromUser(hwnd, state, state.m_cur + 1);
      if (wParam == VK_LEFT) SelectFromUser(hwnd, state, state.m_cur - 1);
      return 0;
    case WM_PAINT:
      Paint(hwnd, state);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

LRESULT CALLBACK TabControlWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ControlProc<CTabState>(hwnd, message, wParam, lParam, HandleTab);
}

}  // namespace platform::controls
