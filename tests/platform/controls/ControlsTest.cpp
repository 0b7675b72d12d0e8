// The control classes and the dialog manager: each control's messages and the notifications it
// sends its parent, dialogs from templates (dialog units, dialog items, keyboard navigation, the
// modal loop), and what the controls paint.
#include <gtest/gtest.h>

#include <commctrl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/controls/DialogTemplate.h"
#include "platform/ui/Input.h"
#include "platform/ui/UiInspect.h"

namespace {

using namespace platform::controls;

// The three radio IDs must stay consecutive: CheckRadioButton treats 101 to 103 as a range and
// clears each button in it but the chosen one.
constexpr int IDC_CHECK = 100, IDC_RADIO1 = 101, IDC_RADIO2 = 102, IDC_RADIO3 = 103;
constexpr int IDC_EDIT = 110, IDC_COMBO = 120, IDC_LIST = 130, IDC_PROGRESS = 140;
constexpr int IDC_SLIDER = 150, IDC_LISTVIEW = 160, IDC_TAB = 170, IDC_STATIC = 180;

// One notification as the parent saw it. What code holds depends on message: the high word of
// wParam for WM_COMMAND, the header's code for WM_NOTIFY, the scroll code for WM_HSCROLL.
struct CEvent {
  UINT message;
  int id;
  UINT code;
};

// Filled by RecordingProc and emptied by SetUp before the dialog is created. A test that expects
// it to be empty therefore also relies on creation sending nothing that is recorded.
std::vector<CEvent> g_events;
// Answer the parent gives to each WM_NOTIFY. TRUE refuses a change that a control asks about
// first, 0 allows it.
LRESULT g_notifyAnswer = 0;

// Parent side of all these tests: records what the controls report. TRUE means the message was
// handled, FALSE leaves it to the dialog manager.
INT_PTR CALLBACK RecordingProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      g_events.push_back({message, LOWORD(wParam), HIWORD(wParam)});
      // Ends a modal loop with the button's ID as its result, which is how DialogBoxParam comes to
      // return IDOK.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(hDlg, LOWORD(wParam));
      return TRUE;
    case WM_NOTIFY: {
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
      g_events.push_back({message, static_cast<int>(header->idFrom), header->code});
      // The TRUE returned below only says "handled". The sender of WM_NOTIFY gets its answer from
      // DWLP_MSGRESULT, so without this line no control could be refused a change.
      SetWindowLongPtrA(hDlg, DWLP_MSGRESULT, g_notifyAnswer);
      return TRUE;
    }
    case WM_HSCROLL:
      // A trackbar identifies itself by its window handle in lParam, unlike WM_COMMAND, which
      // carries the ID in wParam.
      g_events.push_back({message, GetDlgCtrlID(reinterpret_cast<HWND>(lParam)), LOWORD(wParam)});
      return TRUE;
    default:
      return FALSE;
  }
}

// The order of the items matters: it is the tab order, and WS_GROUP on "One" and on the edit field
// bounds the radio group. An item inserted between them without WS_GROUP would join that group.
CDialogTemplate TestDialog(DWORD style = WS_POPUP | WS_CAPTION) {
  return Dialog(10, 10, 300, 200, "Controls", style, "MS Shell Dlg", 8,
                {AutoCheckBox("Check", IDC_CHECK, 5, 5, 60, 10),
                 AutoRadioButton("One", IDC_RADIO1, 5, 20, 40, 10, WS_GROUP | WS_TABSTOP),
                 AutoRadioButton("Two", IDC_RADIO2, 5, 32, 40, 10),
                 AutoRadioButton("Three", IDC_RADIO3, 5, 44, 40, 10),
                 EditText(IDC_EDIT, 70, 5, 60, 12, WS_GROUP),
                 ComboBox(IDC_COMBO, 70, 20, 60, 80, CBS_DROPDOWNLIST | CBS_SORT),
                 ListBox(IDC_LIST, 140, 5, 60, 40),
                 Control("", IDC_PROGRESS, PROGRESS_CLASSA, WS_BORDER, 5, 60, 100, 10),
                 Control("", IDC_SLIDER, TRACKBAR_CLASSA, WS_TABSTOP, 5, 75, 100, 15),
                 Control("", IDC_LISTVIEW, WC_LISTVIEWA, LVS_REPORT | LVS_SINGLESEL | WS_BORDER, 140, 50, 150, 60),
                 Control("", IDC_TAB, WC_TABCONTROLA, 0, 5, 120, 150, 40),
                 LText("Label", IDC_STATIC, 200, 120, 50, 10),
                 DefPushButton("OK", IDOK, 190, 180, 50, 14),
                 PushButton("Cancel", IDCANCEL, 245, 180, 50, 14)});
}

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    g_notifyAnswer = 0;
    m_dlg = CreateDialogFromTemplate(nullptr, TestDialog(), nullptr, RecordingProc, 0);
    ASSERT_NE(m_dlg, nullptr);
  }
  void TearDown() override {
    // Covers both a dialog that was never created and one that the test has already destroyed.
    if (IsWindow(m_dlg)) DestroyWindow(m_dlg);
  }
  HWND Item(int id) { return GetDlgItem(m_dlg, id); }
  LRESULT Send(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendMessageA(Item(id), message, wParam, lParam);
  }
  int Count(UINT message, int id, UINT code) {
    int n = 0;
    // The combined comparison is a bool and adds 1 for a full match, 0 otherwise.
    for (const CEvent& e : g_events) n += e.message == message && e.id == id && e.code == code;
    return n;
  }
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // The dialog manager gets each message first, as it turns Tab and Enter into focus moves and
      // clicks. When it returns TRUE it has already dealt with the message, and dispatching it
      // again would process it twice.
      if (!IsDialogMessageA(m_dlg, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
  }
  HWND m_dlg = nullptr;
};

TEST_F(ControlsTest, ButtonsCheckClickAndKeepOneRadioButtonOfAGroup) {
  EXPECT_EQ(Send(IDC_CHECK, BM_GETCHECK), BST_UNCHECKED);
  // BM_CLICK acts like a person's click: the automatic check box toggles and the parent is
  // notified. BM_SETCHECK below changes the state silently.
  Send(IDC_CHECK, BM_CLICK);
  EXPECT_EQ(Send(IDC_CHECK, BM_GETCHECK), BST_CHECKED);
  EXPECT_EQ(Count(WM_COMMAND, IDC_CHECK, BN_CLICKED), 1);
  Send(IDC_CHECK, BM_SETCHECK, BST_UNCHECKED);  // set by the program: no notification
  EXPECT_EQ(Count(WM_COMMAND, IDC_CHECK, BN_CLICKED), 1);

  Send(IDC_RADIO1, BM_CLICK);
  // Checking the third button must clear the first by itself, because both lie in the group that
  // starts at "One".
  Send(IDC_RADIO3, BM_CLICK);
  EXPECT_EQ(IsDlgButtonChecked(m_dlg, IDC_RADIO1), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(m_dlg, IDC_RADIO3), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(m_dlg, IDC_CHECK), BST_UNCHECKED);  // another group
  CheckRadioButton(m_dlg, IDC_RADIO1, IDC_RADIO3, IDC_RADIO2);
  EXPECT_EQ(IsDlgButtonChecked(m_dlg, IDC_RADIO2), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(m_dlg, IDC_RADIO3), BST_UNCHECKED);

  // A mouse press and release on the button is a click; a disabled button takes none.
  ShowWindow(m_dlg, SW_SHOW);
  RECT rect;
  GetWindowRect(Item(IDC_CHECK), &rect);
  // Mouse input is given in screen coordinates, so the point is taken from the window rectangle,
  // three pixels inside its corner.
  const POINT at = {rect.left + 3, rect.top + 3};
  platform::ui::PostMouse(WM_LBUTTONDOWN, at);
  platform::ui::PostMouse(WM_LBUTTONUP, at);
  Pump();
  // The earlier BM_CLICK plus this press and release make 2. The count must stay there once the
  // button is disabled.
  EXPECT_EQ(Count(WM_COMMAND, IDC_CHECK, BN_CLICKED), 2);
  EnableWindow(Item(IDC_CHECK), FALSE);
  Send(IDC_CHECK, BM_CLICK);
  EXPECT_EQ(Count(WM_COMMAND, IDC_CHECK, BN_CLICKED), 2);
}

TEST_F(ControlsTest, EditTakesTypedTextWithinItsLimitAndReportsEachChange) {
  Send(IDC_EDIT, EM_LIMITTEXT, 4);
  for (char ch : std::string("abcdef")) Send(IDC_EDIT, WM_CHAR, static_cast<WPARAM>(ch));
  char text[16] = {};
  GetDlgItemTextA(m_dlg, IDC_EDIT, text, sizeof(text));
  EXPECT_STREQ(text, "abcd");
  // With a limit of 4, "abcd" gives four changes, while 'e' and 'f' are refused and give
  // EN_MAXTEXT instead.
  EXPECT_EQ(Count(WM_COMMAND, IDC_EDIT, EN_CHANGE), 4);
  EXPECT_EQ(Count(WM_COMMAND, IDC_EDIT, EN_MAXTEXT), 2);
  Send(IDC_EDIT, WM_CHAR, '\b');
  GetDlgItemTextA(m_dlg, IDC_EDIT, text, sizeof(text));
  EXPECT_STREQ(text, "abc");
  // SetWindowText replaces the text and reports it as well; EM_SETSEL + typing replaces a part.
  SetDlgItemTextA(m_dlg, IDC_EDIT, "12");
  // Four typed characters, one backspace and one replacement by the program add up to 6.
  EXPECT_EQ(Count(WM_COMMAND, IDC_EDIT, EN_CHANGE), 6);
  // The range 0 to -1 selects the whole text, so the next character replaces it instead of being
  // added.
  Send(IDC_EDIT, EM_SETSEL, 0, -1);
  Send(IDC_EDIT, WM_CHAR, 'x');
  GetDlgItemTextA(m_dlg, IDC_EDIT, text, sizeof(text));
  EXPECT_STREQ(text, "x");
}

TEST_F(ControlsTest, DlgItemIntReadsOnlyWholeNumbersInRange) {
  struct Case {
    const char* text;
    BOOL isSigned;
    BOOL ok;
    UINT value;
  };
  const Case cases[] = {
      {"42", FALSE, TRUE, 42},          {" 7 ", FALSE, TRUE, 7},       {"-5", TRUE, TRUE, static_cast<UINT>(-5)},
      {"-5", FALSE, FALSE, 0},          {"12a", FALSE, FALSE, 0},      {"", FALSE, FALSE, 0},
      {"4294967295", FALSE, TRUE, 4294967295u}, {"4294967296", FALSE, FALSE, 0}, {"2147483648", TRUE, FALSE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetDlgItemTextA(m_dlg, IDC_EDIT, c.text);
    // Starts as the opposite of the expected flag, so the check fails if the call does not write
    // it. The flag matters because a failed read returns 0, which is also a valid number.
    BOOL ok = !c.ok;
    EXPECT_EQ(GetDlgItemInt(m_dlg, IDC_EDIT, &ok, c.isSigned), c.value);
    EXPECT_EQ(ok, c.ok);
  }
  SetDlgItemInt(m_dlg, IDC_EDIT, static_cast<UINT>(-12), TRUE);
  char text[16] = {};
  GetDlgItemTextA(m_dlg, IDC_EDIT, text, sizeof(text));
  EXPECT_STREQ(text, "-12");
}

TEST_F(ControlsTest, ComboAndListBoxesKeepSortedItemsDataAndSelection) {
  for (const char* s : {"Slow", "Fast", "Normal"}) Send(IDC_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  EXPECT_EQ(Send(IDC_COMBO, CB_GETCOUNT), 3);
  char text[16] = {};
  // The sorted order is Fast 0, Normal 1, Slow 2, whatever the order of adding. The indexes below
  // rest on it.
  Send(IDC_COMBO, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "Fast");  // CBS_SORT
  EXPECT_EQ(Send(IDC_COMBO, CB_GETCURSEL), CB_ERR);
  EXPECT_EQ(Send(IDC_COMBO, CB_SETCURSEL, 2), 2);
  GetDlgItemTextA(m_dlg, IDC_COMBO, text, sizeof(text));
  EXPECT_STREQ(text, "Slow");
  // An index past the end is an error and also clears the selection, so "Slow" is no longer
  // current.
  EXPECT_EQ(Send(IDC_COMBO, CB_SETCURSEL, 5), CB_ERR);
  EXPECT_EQ(Send(IDC_COMBO, CB_GETCURSEL), CB_ERR);
  EXPECT_EQ(Count(WM_COMMAND, IDC_COMBO, CBN_SELCHANGE), 0);  // the program's changes are silent
  // A start of -1 searches from the first item. The whole text must match but case does not count,
  // so "normal" finds "Normal" at 1.
  EXPECT_EQ(Send(IDC_COMBO, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("normal")), 1);
  EXPECT_EQ(Send(IDC_COMBO, CB_GETLBTEXT, 9, reinterpret_cast<LPARAM>(text)), CB_ERR);

  // The user's changes are reported: arrow keys on the closed box, a pick in the dropped list.
  Send(IDC_COMBO, CB_SETCURSEL, 0);
  Send(IDC_COMBO, WM_KEYDOWN, VK_DOWN);
  EXPECT_EQ(Send(IDC_COMBO, CB_GETCURSEL), 1);
  EXPECT_EQ(Count(WM_COMMAND, IDC_COMBO, CBN_SELCHANGE), 1);
  ShowWindow(m_dlg, SW_SHOW);
  Send(IDC_COMBO, CB_SHOWDROPDOWN, TRUE);
  // The list must be open before the next step, which looks for its window on the screen.
  EXPECT_TRUE(Send(IDC_COMBO, CB_GETDROPPEDSTATE));
  RECT box;
  GetWindowRect(Item(IDC_COMBO), &box);
  // The list hangs below the box; its third row is "Slow".
  HWND dropped = WindowFromPoint(POINT{box.left + 5, box.bottom + 2});
  ASSERT_NE(dropped, nullptr);
  RECT list;
  GetWindowRect(dropped, &list);
  // The list has a one-pixel border at top and bottom and three rows. At a height of 50 a row is
  // (50 - 2) / 3 = 16 pixels.
  const int row = (list.bottom - list.top - 2) / 3;
  // Border, two full rows and half a row lead to the middle of the third one. With rows of 16 that
  // is 1 + 32 + 8 = 41, inside the third row's 33 to 48.
  const POINT pick = {box.left + 5, list.top + 1 + 2 * row + row / 2};
  // The release alone picks the row and closes the list, so no button press is posted.
  platform::ui::PostMouse(WM_LBUTTONUP, pick);
  Pump();
  EXPECT_FALSE(Send(IDC_COMBO, CB_GETDROPPEDSTATE));
  EXPECT_EQ(Send(IDC_COMBO, CB_GETCURSEL), 2);
  // One change from the arrow key and one from the pick.
  EXPECT_EQ(Count(WM_COMMAND, IDC_COMBO, CBN_SELCHANGE), 2);
  EXPECT_EQ(Count(WM_COMMAND, IDC_COMBO, CBN_CLOSEUP), 1);

  Send(IDC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("COM1"));
  Send(IDC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("COM3"));
  Send(IDC_LIST, LB_SETITEMDATA, 1, 0x1234);
  EXPECT_EQ(Send(IDC_LIST, LB_GETITEMDATA, 1), 0x1234);
  EXPECT_EQ(Send(IDC_LIST, LB_GETTEXTLEN, 1), 4);
  EXPECT_EQ(Send(IDC_LIST, LB_DELETESTRING, 0), 1);
  // Deleting item 0 moves the other one up, and its data must move with it. The delete itself
  // returns the number of items left.
  EXPECT_EQ(Send(IDC_LIST, LB_GETITEMDATA, 0), 0x1234);
  Send(IDC_LIST, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 3));
  EXPECT_EQ(Send(IDC_LIST, LB_GETCURSEL), 0);
  EXPECT_EQ(Count(WM_COMMAND, IDC_LIST, LBN_SELCHANGE), 1);
}

TEST_F(ControlsTest, ProgressAndSliderKeepTheirPositionsInRange) {
  // The answer is the previous range packed as low and high word, here the default 0 to 100.
  EXPECT_EQ(Send(IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 63)), MAKELONG(0, 100));
  EXPECT_EQ(Send(IDC_PROGRESS, PBM_SETPOS, 80), 0);  // returns the old position
  EXPECT_EQ(Send(IDC_PROGRESS, PBM_GETPOS), 63);
  Send(IDC_PROGRESS, PBM_SETRANGE32, 10, 20);
  // A new range pulls the position in: 63 lies above 20 and becomes 20.
  EXPECT_EQ(Send(IDC_PROGRESS, PBM_GETPOS), 20);
  Send(IDC_PROGRESS, PBM_SETSTEP, 4);
  Send(IDC_PROGRESS, PBM_STEPIT);
  // From 20 a step of 4 would reach 24, which is 4 past the end, so it continues from the lower
  // bound: 10 + 4 = 14.
  EXPECT_EQ(Send(IDC_PROGRESS, PBM_GETPOS), 14);  // past the end starts over

  Send(IDC_SLIDER, TBM_SETRANGEMIN, FALSE, 50);
  Send(IDC_SLIDER, TBM_SETRANGEMAX, FALSE, 80);
  // Raising the minimum moves the position along, so it cannot stay at a value below 50.
  EXPECT_EQ(Send(IDC_SLIDER, TBM_GETPOS), 50);
  Send(IDC_SLIDER, TBM_SETPOS, TRUE, 90);
  EXPECT_EQ(Send(IDC_SLIDER, TBM_GETPOS), 80);
  // Range and position changes made by the program send nothing to the parent, so whatever is
  // counted below comes from the simulated user.
  EXPECT_TRUE(g_events.empty());
  // The user's moves: arrow keys, then a drag released at the left end.
  Send(IDC_SLIDER, WM_KEYDOWN, VK_LEFT);
  Send(IDC_SLIDER, WM_KEYUP, VK_LEFT);
  // One line to the left of 80. The key press reports TB_LINEUP and its release TB_ENDTRACK, so
  // both messages are needed.
  EXPECT_EQ(Send(IDC_SLIDER, TBM_GETPOS), 79);
  EXPECT_EQ(Count(WM_HSCROLL, IDC_SLIDER, TB_LINEUP), 1);
  EXPECT_EQ(Count(WM_HSCROLL, IDC_SLIDER, TB_ENDTRACK), 1);
  Send(IDC_SLIDER, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(0, 5));
  Send(IDC_SLIDER, WM_LBUTTONUP, 0, MAKELPARAM(0, 5));
  // x 0 lies at the left end of the control, and the position stops at the minimum of 50 there.
  EXPECT_EQ(Send(IDC_SLIDER, TBM_GETPOS), 50);
  EXPECT_EQ(Count(WM_HSCROLL, IDC_SLIDER, TB_THUMBPOSITION), 1);
  EXPECT_EQ(Count(WM_NOTIFY, IDC_SLIDER, NM_RELEASEDCAPTURE), 1);
  // Painting asks the parent first (pages refresh their value texts there).
  ShowWindow(m_dlg, SW_SHOW);
  UpdateWindow(Item(IDC_SLIDER));
  // At least one is required, not an exact number, because a paint may ask several times.
  EXPECT_GE(Count(WM_NOTIFY, IDC_SLIDER, NM_CUSTOMDRAW), 1);
}

TEST_F(ControlsTest, ListViewKeepsItemsAndSubItemsAndReportsSelectionChanges) {
  LVCOLUMNA column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.cx = 70;
  column.pszText = const_cast<char*>("Port");
  EXPECT_EQ(Send(IDC_LISTVIEW, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column)), 0);
  column.pszText = const_cast<char*>("Model");
  EXPECT_EQ(Send(IDC_LISTVIEW, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&column)), 1);
  for (const char* name : {"USB1", "COM3"}) {
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = 99;  // past the end: appended
    item.pszText = const_cast<char*>(name);
    // Tags each item with its first letter, so that after a deletion the remaining one can be
    // recognised by its data.
    item.lParam = name[0];
    Send(IDC_LISTVIEW, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  }
  EXPECT_EQ(Send(IDC_LISTVIEW, LVM_GETITEMCOUNT), 2);
  LVITEMA sub{};
  sub.iSubItem = 1;
  sub.pszText = const_cast<char*>("PCAP5400");
  // The row is passed in wParam and the structure names only the column, so this fills "Model" of
  // the second row.
  EXPECT_TRUE(Send(IDC_LISTVIEW, LVM_SETITEMTEXTA, 1, reinterpret_cast<LPARAM>(&sub)));
  char text[32] = {};
  LVITEMA get{};
  get.iSubItem = 1;
  get.pszText = text;
  get.cchTextMax = sizeof(text);
  EXPECT_EQ(Send(IDC_LISTVIEW, LVM_GETITEMTEXTA, 1, reinterpret_cast<LPARAM>(&get)), 8);
  EXPECT_STREQ(text, "PCAP5400");

  // Selecting one item of a single-selection list deselects the other, each change reported.
  LVITEMA state{};
  // stateMask says which bits to change and state gives their new values. Both hold the selection
  // bit, so sending this selects an item.
  state.state = state.stateMask = LVIS_SELECTED;
  Send(IDC_LISTVIEW, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
  Send(IDC_LISTVIEW, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
  EXPECT_EQ(Send(IDC_LISTVIEW, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
  EXPECT_EQ(Send(IDC_LISTVIEW, LVM_GETSELECTEDCOUNT), 1);
  // Selecting row 0 is one change. Selecting row 1 makes two, as row 0 loses its selection.
  EXPECT_EQ(Count(WM_NOTIFY, IDC_LISTVIEW, LVN_ITEMCHANGED), 3);
  // A parent that refuses the change keeps the state.
  g_notifyAnswer = TRUE;
  // With the answer TRUE the parent refuses when asked before the change, so row 0 stays
  // unselected.
  Send(IDC_LISTVIEW, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
  EXPECT_EQ(Send(IDC_LISTVIEW, LVM_GETITEMSTATE, 0, LVIS_SELECTED), 0);
  g_notifyAnswer = 0;

  // A click selects the row under it.
  RECT row{};
  // The row's rectangle comes from the control, so the click does not depend on the height of
  // header or font.
  Send(IDC_LISTVIEW, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  Send(IDC_LISTVIEW, WM_LBUTTONDOWN, 0, MAKELPARAM(row.left + 2, row.top + 2));
  EXPECT_EQ(Send(IDC_LISTVIEW, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 0);
  EXPECT_EQ(Count(WM_NOTIFY, IDC_LISTVIEW, NM_CLICK), 1);
  EXPECT_TRUE(Send(IDC_LISTVIEW, LVM_DELETEITEM, 0));
  LVITEMA data{};
  data.mask = LVIF_PARAM;
  data.iItem = 0;
  Send(IDC_LISTVIEW, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&data));
  // "USB1" is gone and "COM3" has moved to index 0 with its own data, the letter 'C'.
  EXPECT_EQ(data.lParam, 'C');
}

TEST_F(ControlsTest, TabControlAsksBeforeChangingOnAClickButNotForTheProgram) {
  for (const char* name : {"General", "About"}) {
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<char*>(name);
    // Index 9 is past the end, so each tab is appended and the names keep their order.
    Send(IDC_TAB, TCM_INSERTITEMA, 9, reinterpret_cast<LPARAM>(&item));
  }
  EXPECT_EQ(Send(IDC_TAB, TCM_GETCURSEL), 0);
  // Returns the tab that was selected before. The first tab had become current without any
  // request.
  EXPECT_EQ(Send(IDC_TAB, TCM_SETCURSEL, 1), 0);
  EXPECT_TRUE(g_events.empty());
  RECT tab{};
  Send(IDC_TAB, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&tab));
  g_notifyAnswer = TRUE;  // refused
  Send(IDC_TAB, WM_LBUTTONDOWN, 0, MAKELPARAM(tab.left + 3, tab.top + 3));
  EXPECT_EQ(Send(IDC_TAB, TCM_GETCURSEL), 1);
  g_notifyAnswer = 0;
  Send(IDC_TAB, WM_LBUTTONDOWN, 0, MAKELPARAM(tab.left + 3, tab.top + 3));
  EXPECT_EQ(Send(IDC_TAB, TCM_GETCURSEL), 0);
  // Both clicks ask for permission, but only the second is allowed and reports a finished change.
  EXPECT_EQ(Count(WM_NOTIFY, IDC_TAB, TCN_SELCHANGING), 2);
  EXPECT_EQ(Count(WM_NOTIFY, IDC_TAB, TCN_SELCHANGE), 1);
}

TEST_F(ControlsTest, TemplateIsLaidOutInDialogUnitsOfItsFont) {
  // Horizontal units are quarters of the average character width and vertical ones eighths of the
  // line height. Mapping 4 and 8 therefore yields the two base values in pixels, and 8 across must
  // be twice the first.
  RECT units = {4, 8, 8, 16};
  ASSERT_TRUE(MapDialogRect(m_dlg, &units));
  const int baseX = units.left, baseY = units.top;  // one average character, one line
  EXPECT_GT(baseX, 0);
  EXPECT_GT(baseY, baseX);
  EXPECT_EQ(units.right, 2 * baseX);
  RECT client;
  GetClientRect(m_dlg, &client);
  RECT expected = {0, 0, 300, 200};
  MapDialogRect(m_dlg, &expected);
  // The template's size describes the client area. Caption and frame come on top and must not
  // reduce it.
  EXPECT_EQ(client.right, expected.right);
  EXPECT_EQ(client.bottom, expected.bottom);
  RECT button;
  GetWindowRect(Item(IDOK), &button);
  POINT origin = {0, 0};
  ClientToScreen(m_dlg, &origin);
  RECT place = {190, 180, 50, 14};  // position and size, each mapped
  MapDialogRect(m_dlg, &place);
  // The window rectangle is in screen coordinates, so the client area's origin is subtracted
  // before comparing with the template.
  EXPECT_EQ(button.left - origin.x, place.left);
  EXPECT_EQ(button.top - origin.y, place.top);
  EXPECT_EQ(button.right - button.left, place.right);
  EXPECT_EQ(button.bottom - button.top, place.bottom);
  EXPECT_EQ(GetDlgCtrlID(Item(IDC_STATIC)), IDC_STATIC);
  EXPECT_EQ(GetDlgItem(m_dlg, 4242), nullptr);
  // The dialog knows its default button from the style in the template, and Enter relies on this
  // ID.
  EXPECT_EQ(LOWORD(SendMessageA(m_dlg, DM_GETDEFID, 0, 0)), IDOK);
}

TEST_F(ControlsTest, TabMovesTheFocusThroughTheTabStopsAndEnterPressesTheDefaultButton) {
  ShowWindow(m_dlg, SW_SHOW);
  SetFocus(Item(IDC_CHECK));
  std::vector<int> order;
  for (int i = 0; i < 8; ++i) {
    platform::ui::PressKey(VK_TAB);
    // Each key is processed before the next is pressed, because the focus must have moved before
    // it is read.
    Pump();
    order.push_back(GetDlgCtrlID(GetFocus()));
  }
  // Check -> first radio (the group's tab stop) -> edit -> combo -> slider -> OK -> Cancel -> Check.
  EXPECT_EQ(order, (std::vector<int>{IDC_RADIO1, IDC_EDIT, IDC_COMBO, IDC_SLIDER, IDOK, IDCANCEL,
                                     IDC_CHECK, IDC_RADIO1}));
  SetFocus(Item(IDC_EDIT));
  platform::ui::PressKey(VK_RETURN);
  Pump();
  // Enter was pressed in the edit field, yet OK reports the click, since the dialog manager sends
  // it to the default button.
  EXPECT_EQ(Count(WM_COMMAND, IDOK, BN_CLICKED), 1);
}

TEST(DialogBoxTest, ModalLoopRunsUntilEndDialogAndDisablesTheOwner) {
  RegisterDialogTemplate(nullptr, 300, Dialog(0, 0, 100, 50, "Modal", WS_POPUP | WS_CAPTION, "MS Shell Dlg", 8,
                                              {DefPushButton("OK", IDOK, 5, 5, 40, 14)}));
  HWND owner = CreateDialogFromTemplate(nullptr, Dialog(0, 0, 50, 50, "Owner", WS_POPUP | WS_VISIBLE, "MS Shell Dlg", 8, {}),
                                        nullptr, nullptr, 0);
  ASSERT_NE(owner, nullptr);
  // Starts as true, so the check below fails if the thread never gets to look at the owner.
  bool ownerWasEnabled = true;
  // DialogBoxParam blocks this thread until the dialog ends, so a second thread has to play the
  // user.
  std::thread person([&] {
    HWND dialog = nullptr;
    for (int i = 0; i < 3000 && !dialog; ++i) {
      dialog = FindWindowA(nullptr, "Modal");
      // The dialog exists before it is shown. Waiting until it is visible makes sure that the
      // owner's state is read after the modal setup, and a window found too early is looked up
      // again.
      if (!dialog || !IsWindowVisible(dialog)) {
        dialog = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ASSERT_NE(dialog, nullptr);
    ownerWasEnabled = IsWindowEnabled(owner) != FALSE;
    // The click is carried out in the dialog's own thread, which must be fetching messages for
    // this call to return.
    SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  });
  g_events.clear();
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(300), owner, RecordingProc, 0), IDOK);
  // Joined before ownerWasEnabled is read, as the other thread writes it without a lock.
  person.join();
  EXPECT_FALSE(ownerWasEnabled);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(FindWindowA(nullptr, "Modal"), nullptr);
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(301), owner, RecordingProc, 0), -1);  // no such template
  DestroyWindow(owner);
}

TEST_F(ControlsTest, ControlsPaintTheirStateIntoTheDialog) {
  Send(IDC_PROGRESS, PBM_SETPOS, 50);
  Send(IDC_CHECK, BM_SETCHECK, BST_CHECKED);
  ShowWindow(m_dlg, SW_SHOW);
  UpdateWindow(m_dlg);
  // Updating the dialog does not paint its children, so each control is updated by itself before
  // pixels are read.
  for (HWND child : platform::ui::ListChildWindows(m_dlg)) UpdateWindow(child);
  RECT bar;
  GetWindowRect(Item(IDC_PROGRESS), &bar);
  POINT origin = {0, 0};
  ClientToScreen(m_dlg, &origin);
  // Turns the screen rectangle into the dialog's client coordinates, which the pixel reader takes.
  OffsetRect(&bar, -origin.x, -origin.y);
  const int midY = (bar.top + bar.bottom) / 2;
  // At 50 of 100 the left half is filled, so a quarter from the left must show the bar colour and
  // a quarter from the right the background.
  const COLORREF done = platform::ui::ReadWindowPixel(m_dlg, bar.left + (bar.right - bar.left) / 4, midY);
  const COLORREF todo = platform::ui::ReadWindowPixel(m_dlg, bar.right - (bar.right - bar.left) / 4, midY);
  EXPECT_EQ(done, static_cast<COLORREF>(GetSysColor(COLOR_HIGHLIGHT)));
  EXPECT_EQ(todo, static_cast<COLORREF>(GetSysColor(COLOR_BTNFACE)));
  // The check box's mark is drawn in the text colour inside its white box.
  RECT check;
  GetWindowRect(Item(IDC_CHECK), &check);
  OffsetRect(&check, -origin.x, -origin.y);
  // The box is 13 pixels high and centred in the control: at a height of 21 it starts 4 pixels
  // down. Offset 6 is its middle, where the mark passes, and offset 1 lies just inside its border.
  const int boxTop = check.top + ((check.bottom - check.top) - 13) / 2;
  EXPECT_EQ(platform::ui::ReadWindowPixel(m_dlg, check.left + 6, boxTop + 6), RGB(0, 0, 0));
  EXPECT_EQ(platform::ui::ReadWindowPixel(m_dlg, check.left + 1, boxTop + 1), RGB(255, 255, 255));
}

}  // namespace
