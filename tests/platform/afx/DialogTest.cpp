// Dialogs of the framework driven as a person would from another thread: modal dialogs with data
// exchange (and a refused value), the keyboard's OK and Cancel, a modeless dialog, and a property
// sheet with two pages switching, applying and cancelling.
#include <afxdlgs.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/controls/DialogTemplate.h"
#include "platform/ui/Input.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/UiInspect.h"

namespace {

using namespace platform::controls;

// Drives modal dialogs, a modeless dialog and property sheets built from templates that are
// registered in code under these numbers. In the modal tests the test thread sits in DoModal while
// m_person finds the window by its title, works its controls and closes it. The results are read
// from the dialog's members after DoModal has returned. Counters that one thread raises and the
// other reads are atomic. SetUp registers the templates first, because a dialog needs its template
// when it is created.
constexpr UINT IDD_SETTINGS = 200;
constexpr UINT IDD_PAGE_ONE = 201;
constexpr UINT IDD_PAGE_TWO = 202;
constexpr int IDC_BEEP = 1074;
constexpr int IDC_RATE = 1009;
constexpr int IDC_COUNT = 1010;
constexpr int IDC_NAME = 1011;

void RegisterTemplates() {
  // The static's initializer runs once in the process, so SetUp can call this before each test
  // without registering a template twice.
  static const bool once = [] {
    RegisterDialogTemplate(
        nullptr, IDD_SETTINGS,
        Dialog(0, 0, 200, 100, "Settings", DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU,
               "MS Shell Dlg", 8,
               {AutoCheckBox("Beep On Touch", IDC_BEEP, 7, 7, 100, 10),
                WithInitData(ComboBox(IDC_RATE, 7, 20, 80, 60, CBS_DROPDOWNLIST),
                             {"Variable", "Quiet", "Slow", "Normal", "Fast"}),
                EditText(IDC_COUNT, 7, 40, 40, 12, ES_NUMBER),
                EditText(IDC_NAME, 60, 40, 60, 12),
                DefPushButton("OK", IDOK, 90, 80, 50, 14), PushButton("Cancel", IDCANCEL, 143, 80, 50, 14)}));
    RegisterDialogTemplate(nullptr, IDD_PAGE_ONE,
                           Dialog(0, 0, 180, 90, "General", WS_CHILD | WS_CAPTION, "MS Shell Dlg", 8,
                                  {AutoCheckBox("Beep", IDC_BEEP, 7, 7, 100, 10)}));
    RegisterDialogTemplate(nullptr, IDD_PAGE_TWO,
                           Dialog(0, 0, 160, 60, "About", WS_CHILD | WS_CAPTION, "MS Shell Dlg", 8,
                                  {EditText(IDC_NAME, 7, 7, 100, 12)}));
    return true;
  }();
  (void)once;
}

// Waits (real time) for a top-level window with this title to appear.
// The waits allow a loaded machine's slow scheduling: they end at once when the thing waited for
// happens, and only a real fault runs them out.
constexpr auto kPatience = std::chrono::seconds(20);

// Tries done about once a millisecond and returns false only when the deadline passes. The
// condition may act as well as look: the keyboard test retries PostKey through it until a key is
// accepted.
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A window can be found by title before it is shown, so a hidden one counts as not found yet. The
// result is null when time runs out, and callers must check it.
HWND WaitForWindow(const char* title) {
  HWND found = nullptr;
  WaitFor([&] {
    HWND hwnd = FindWindowA(nullptr, title);
    found = hwnd && IsWindowVisible(hwnd) ? hwnd : nullptr;
    return found != nullptr;
  });
  return found;
}

// The members are both the starting values and the result: the dialog shows them when it opens and
// writes them back on OK. List indexes start at 0, so the rate 2 is Slow.
class CSettingsDlg : public CDialog {
 public:
  CSettingsDlg(CWnd* pParent = nullptr) : CDialog(IDD_SETTINGS, pParent) {}
  int m_bBeep = 0;
  int m_nRate = 2;
  int m_nCount = 5;
  CString m_strName = "abc";
  std::atomic<int> m_selChanges{0};
  std::atomic<bool> m_initDone{false};
  CComboBox m_rate;

 protected:
  // One function serves both directions: pDX says whether members go into the controls or come
  // back from them. DDX_Control attaches m_rate to the combo box the first time through.
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Control(pDX, IDC_RATE, m_rate);
    DDX_Check(pDX, IDC_BEEP, m_bBeep);
    DDX_CBIndex(pDX, IDC_RATE, m_nRate);
    DDX_Text(pDX, IDC_COUNT, m_nCount);
    // Must follow the DDX_Text that read m_nCount. When saving, a value outside 1 to 10 shows a
    // message box and breaks off the exchange, so m_strName is not read and the dialog stays open.
    DDV_MinMaxInt(pDX, m_nCount, 1, 10);
    DDX_Text(pDX, IDC_NAME, m_strName);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    m_initDone = true;
    return TRUE;
  }
  // Runs on the dialog's thread while the person's thread waits for the count to rise.
  afx_msg void OnRateChanged() { ++m_selChanges; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSettingsDlg, CDialog)
  ON_CBN_SELCHANGE(IDC_RATE, OnRateChanged)
END_MESSAGE_MAP()

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTemplates();
    platform::ui::ClearMessageBoxRecords();
  }
  void TearDown() override {
    // Joining comes first because the person's thread may still use the message box handler, and
    // because destroying a joinable std::thread ends the program.
    if (m_person.joinable()) m_person.join();
    platform::ui::SetMessageBoxHandler(nullptr);
    CWnd::DeleteTempMap();
  }
  std::thread m_person;
};

TEST_F(DialogTest, ModalDialogDrivenFromAnotherThreadReturnsOkWithTheExchangedValues) {
  CWnd owner;
  ASSERT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0), "Owner", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr));
  CSettingsDlg dlg(&owner);
  std::atomic<bool> ownerDisabled{false};
  m_person = std::thread([&] {
    HWND hDlg = WaitForWindow("Settings");
    ASSERT_NE(hDlg, nullptr);
    // Has to be read while the dialog is open; by the time DoModal returns, the owner is enabled
    // again.
    ownerDisabled = !IsWindowEnabled(owner.m_hWnd);
    // The dialog shows the members: Slow in the list, 5 and abc in the edits.
    char text[32] = {};
    GetDlgItemTextA(hDlg, IDC_RATE, text, sizeof(text));
    EXPECT_STREQ(text, "Slow");
    EXPECT_EQ(GetDlgItemInt(hDlg, IDC_COUNT, nullptr, FALSE), 5u);
    // A message sent to another thread's window returns after that thread has handled it, so the
    // box is already ticked on the next line.
    SendMessageA(GetDlgItem(hDlg, IDC_BEEP), BM_CLICK, 0, 0);
    platform::ui::PressKey(VK_DOWN, GetDlgItem(hDlg, IDC_RATE));  // Slow -> Normal
    SetDlgItemTextA(hDlg, IDC_COUNT, "7");
    SetDlgItemTextA(hDlg, IDC_NAME, "touch");
    // OK must not be pressed before the dialog has seen the new selection, or m_nRate could still
    // come back as 2.
    ASSERT_TRUE(WaitFor([&] { return dlg.m_selChanges == 1; }));
    SendMessageA(GetDlgItem(hDlg, IDOK), BM_CLICK, 0, 0);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  m_person.join();
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(owner.IsWindowEnabled());
  EXPECT_EQ(dlg.m_bBeep, 1);
  EXPECT_EQ(dlg.m_nRate, 3);
  EXPECT_EQ(dlg.m_nCount, 7);
  EXPECT_STREQ(dlg.m_strName, "touch");
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(dlg.m_rate.m_hWnd, nullptr);  // the subclassed control went with the dialog
  owner.DestroyWindow();
}

TEST_F(DialogTest, RefusedValueKeepsTheDialogOpenUntilItIsCorrected) {
  std::atomic<int> boxes{0};
  // Answers the box in place of a person, so the refused value does not leave the test waiting for
  // a click.
  platform::ui::SetMessageBoxHandler([&](const platform::ui::CMessageBoxRecord&) {
    ++boxes;
    return IDOK;
  });
  CSettingsDlg dlg;
  m_person = std::thread([&] {
    HWND hDlg = WaitForWindow("Settings");
    ASSERT_NE(hDlg, nullptr);
    SetDlgItemTextA(hDlg, IDC_COUNT, "42");  // outside 1..10
    SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // No wait is needed: the sent command returns only after the dialog has handled it, message
    // box included.
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(IsWindowVisible(hDlg));
    // 10 is the upper limit itself, so this also shows that the range includes its ends.
    SetDlgItemTextA(hDlg, IDC_COUNT, "10");
    SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.m_nCount, 10);
  const auto records = platform::ui::MessageBoxRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].m_text, "Please enter an integer between 1 and 10.");
}

TEST_F(DialogTest, EnterAndEscapeAnswerTheDialogLikeItsButtons) {
  struct Case {
    UINT key;
    INT_PTR result;
  };
  for (const Case& c : {Case{VK_RETURN, IDOK}, Case{VK_ESCAPE, IDCANCEL}}) {
    SCOPED_TRACE(c.key);
    CSettingsDlg dlg;
    m_person = std::thread([&] {
      HWND hDlg = WaitForWindow("Settings");
      ASSERT_NE(hDlg, nullptr);
      // Keys go to the focus, which the dialog gave to its first tab stop. The dialog may end on
      // the key's press, before its release finds a focus.
      ASSERT_TRUE(WaitFor([&] { return platform::ui::PostKey(c.key, true); }));
      platform::ui::PostKey(c.key, false);
    });
    EXPECT_EQ(dlg.DoModal(), c.result);
    // The next round assigns a new thread to m_person, and assigning over a joinable one would end
    // the program.
    m_person.join();
  }
}

// Owns itself once its window exists: it must be made with new, and m_pDeleted must be set before
// the window is destroyed, since PostNcDestroy writes through it.
class CStatusDlg : public CDialog {
 public:
  CStatusDlg() : CDialog(IDD_SETTINGS) {}
  bool* m_pDeleted = nullptr;
  int m_clicks = 0;

 protected:
  // The base OnOK would call EndDialog, which hides a modeless dialog without destroying it.
  void OnOK() override { DestroyWindow(); }
  afx_msg void OnBeep() { ++m_clicks; }
  void PostNcDestroy() override {
    *m_pDeleted = true;
    // This is the last call the window makes to its object, so no member may be touched after it.
    delete this;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CStatusDlg, CDialog)
  ON_BN_CLICKED(IDC_BEEP, OnBeep)
END_MESSAGE_MAP()

TEST_F(DialogTest, ModelessDialogLivesBesideTheCallerAndDeletesItselfWhenDestroyed) {
  bool deleted = false;
  auto* dlg = new CStatusDlg;
  dlg->m_pDeleted = &deleted;
  ASSERT_TRUE(dlg->Create(IDD_SETTINGS));
  // The handle is kept apart because dlg can no longer be read once the dialog has been destroyed.
  HWND hDlg = dlg->m_hWnd;
  EXPECT_FALSE(IsWindowVisible(hDlg));  // the template has no WS_VISIBLE
  dlg->ShowWindow(SW_SHOW);
  EXPECT_EQ(CWnd::FromHandlePermanent(hDlg), dlg);
  CWnd* beep = dlg->GetDlgItem(IDC_BEEP);
  ASSERT_NE(beep, nullptr);
  beep->SendMessage(BM_CLICK);
  EXPECT_EQ(dlg->m_clicks, 1);
  EXPECT_EQ(dlg->IsDlgButtonChecked(IDC_BEEP), BST_CHECKED);
  // OnOK, DestroyWindow and PostNcDestroy all run inside this call, so deleted is already set on
  // return and dlg dangles.
  dlg->SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED));
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(IsWindow(hDlg));
}

// ---------------------------------------------------------------------------------------------

struct CPageLog {
  // Atomic because the page's thread counts while the person's thread reads.
  std::atomic<int> setActive{0}, killActive{0}, apply{0}, reset{0};
};

// Counts what the sheet asks of the page and then lets the base class answer. The exceptions are
// OnReset, which only counts, and OnKillActive while m_refuseLeaving is set.
class CPageOne : public CPropertyPage {
 public:
  CPageOne() : CPropertyPage(IDD_PAGE_ONE) {}
  CPageLog m_log;
  int m_bBeep = 0;
  bool m_refuseLeaving = false;

 protected:
  void DoDataExchange(CDataExchange* pDX) override { DDX_Check(pDX, IDC_BEEP, m_bBeep); }
  BOOL OnSetActive() override {
    ++m_log.setActive;
    return CPropertyPage::OnSetActive();
  }
  BOOL OnKillActive() override {
    ++m_log.killActive;
    // FALSE keeps the page active, whether the sheet wants to switch pages or to finish with OK.
    return m_refuseLeaving ? FALSE : CPropertyPage::OnKillActive();
  }
  BOOL OnApply() override {
    ++m_log.apply;
    return CPropertyPage::OnApply();
  }
  void OnReset() override { ++m_log.reset; }
  // Marks the page as changed, which is what enables the sheet's Apply button.
  afx_msg void OnBeep() { SetModified(); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPageOne, CPropertyPage)
  ON_BN_CLICKED(IDC_BEEP, OnBeep)
END_MESSAGE_MAP()

class CPageTwo : public CPropertyPage {
 public:
  CPageTwo() : CPropertyPage(IDD_PAGE_TWO) {}
  CPageLog m_log;

 protected:
  BOOL OnSetActive() override {
    ++m_log.setActive;
    return CPropertyPage::OnSetActive();
  }
  BOOL OnApply() override {
    ++m_log.apply;
    return CPropertyPage::OnApply();
  }
  void OnReset() override { ++m_log.reset; }
};

TEST_F(DialogTest, PropertySheetSwitchesPagesAppliesChangesAndEndsWithOk) {
  CPropertySheet sheet("Sheet Title ");
  CPageOne one;
  CPageTwo two;
  sheet.AddPage(&one);
  sheet.AddPage(&two);
  m_person = std::thread([&] {
    HWND hSheet = WaitForWindow("Sheet Title ");
    ASSERT_NE(hSheet, nullptr);
    HWND apply = GetDlgItem(hSheet, ID_APPLY_NOW);
    ASSERT_NE(apply, nullptr);
    EXPECT_FALSE(IsWindowEnabled(apply));
    HWND pageOne = reinterpret_cast<HWND>(SendMessageA(hSheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    ASSERT_NE(pageOne, nullptr);
    EXPECT_EQ(one.m_log.setActive, 1);
    EXPECT_EQ(two.m_hWnd, nullptr);  // built when first shown

    // A change on page one turns Apply on; Apply reaches every page built so far.
    SendMessageA(GetDlgItem(pageOne, IDC_BEEP), BM_CLICK, 0, 0);
    EXPECT_TRUE(IsWindowEnabled(apply));
    SendMessageA(hSheet, PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);
    EXPECT_EQ(one.m_log.apply, 1);
    EXPECT_FALSE(IsWindowEnabled(apply));

    // Clicking the second tab: page one is asked to let go, page two is built and shown.
    HWND tab = reinterpret_cast<HWND>(SendMessageA(hSheet, PSM_GETTABCONTROL, 0, 0));
    // The rectangle is in the tab control's client coordinates, while PostMouse takes a screen
    // point, hence the conversion of the tab's middle before the click.
    RECT tabRect{};
    SendMessageA(tab, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&tabRect));
    POINT click = {(tabRect.left + tabRect.right) / 2, (tabRect.top + tabRect.bottom) / 2};
    ClientToScreen(tab, &click);
    EXPECT_EQ(platform::ui::PostMouse(WM_LBUTTONDOWN, click), tab);
    // The sheet's thread shows page two after its activation: wait for the whole switch.
    ASSERT_TRUE(WaitFor([&] {
      return two.m_log.setActive == 1 && two.m_hWnd && IsWindowVisible(two.m_hWnd) && !IsWindowVisible(pageOne);
    }));
    EXPECT_EQ(one.m_log.killActive, 2);  // once for Apply, once for leaving
    EXPECT_TRUE(IsWindowVisible(two.m_hWnd));
    EXPECT_FALSE(IsWindowVisible(pageOne));
    EXPECT_EQ(SendMessageA(tab, TCM_GETCURSEL, 0, 0), 1);

    // Back to page one through the sheet's message, then OK.
    SendMessageA(hSheet, PSM_SETCURSEL, 0, 0);
    EXPECT_EQ(one.m_log.setActive, 3);  // shown, re-activated after Apply, shown again
    SendMessageA(GetDlgItem(hSheet, IDOK), BM_CLICK, 0, 0);
  });
  EXPECT_EQ(sheet.DoModal(), IDOK);
  m_person.join();
  EXPECT_EQ(one.m_log.apply, 2);
  // Page two was built after Apply had been pressed, so it saw only the OK; page one saw both.
  EXPECT_EQ(two.m_log.apply, 1);
  EXPECT_EQ(one.m_bBeep, 1);  // OK exchanged the page's data
  EXPECT_EQ(one.m_hWnd, nullptr);
  EXPECT_EQ(two.m_hWnd, nullptr);
}

TEST_F(DialogTest, PropertySheetKeepsAPageThatRefusesToBeLeftAndCancelResetsThePages) {
  CPropertySheet sheet("Refusing");
  CPageOne one;
  CPageTwo two;
  one.m_refuseLeaving = true;
  sheet.AddPage(&one);
  sheet.AddPage(&two);
  m_person = std::thread([&] {
    HWND hSheet = WaitForWindow("Refusing");
    ASSERT_NE(hSheet, nullptr);
    // Page one refuses, so page two is not even built and the current page stays the same.
    SendMessageA(hSheet, PSM_SETCURSEL, 1, 0);
    EXPECT_EQ(two.m_log.setActive, 0);
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageA(hSheet, PSM_GETCURRENTPAGEHWND, 0, 0)), one.m_hWnd);
    // OK needs the active page to let go too: the sheet stays.
    SendMessageA(hSheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
    EXPECT_TRUE(IsWindow(hSheet));
    EXPECT_EQ(one.m_log.apply, 0);
    // Closing counts as Cancel, which does not need the active page's consent, so even a refusing
    // page cannot hold the sheet open.
    PostMessageA(hSheet, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  EXPECT_EQ(one.m_log.reset, 1);
  EXPECT_EQ(two.m_log.reset, 0);  // never built
}

}  // namespace
