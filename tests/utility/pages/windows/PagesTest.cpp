// The utility's Advanced-sheet pages and its About page on the default machine: each page in a
// sheet of its own, driven through its controls as a person would (check boxes, buttons,
// sliders, the sheet's Apply, OK and Cancel), with the controller's settings read back through
// the driver by a second controller object, the failure messages of writes that do not land,
// and a snapshot of each page.
#include <gtest/gtest.h>

#include <afxdlgs.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/File.h"
#include "platform/base/AtomicFile.h"
#include "platform/base/Clock.h"
#include "platform/base/StateFolder.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/UiInspect.h"
#include "platform/win32/Version.h"
#include "tests/support/FastWhileWritesGoUnanswered.h"
#include "tests/utility/UtilityMachine.h"
#include "utility/pages/AboutPage.h"
#include "utility/pages/EdgePages.h"
#include "utility/pages/HidAdvance.h"
#include "utility/pages/HidSetting.h"
#include "utility/pages/PageResources.h"
#include "utility/pages/PageSnapshot.h"

using namespace utiltest;

namespace {

// Compares the whole text, so a message that only contains the words does not count. It looks
// through all the boxes since the records were last cleared.
bool BoxShown(const std::string& text) {
  for (const auto& r : platform::ui::MessageBoxRecords())
    if (r.m_text == text) return true;
  return false;
}

// Counts since the last clearing, so 0 means that no box at all came up in the steps since then.
size_t BoxCount() { return platform::ui::MessageBoxRecords().size(); }

// Gives null for an id the page does not have, and leaves it to the caller to notice.
HWND Item(CWnd& page, int id) {
  CWnd* item = page.GetDlgItem(id);
  return item ? item->GetSafeHwnd() : nullptr;
}

// A click on a button (an automatic check box changes its check first).
void Click(CWnd& page, int id) {
  // The click is sent, not posted, so the page's handler has run to its end when Click returns and
  // a test can check the result on the next line.
  HWND button = Item(page, id);
  ASSERT_TRUE(button) << id;
  ::SendMessageA(button, BM_CLICK, 0, 0);
}

bool Checked(CWnd& page, int id) { return page.IsDlgButtonChecked(id) == BST_CHECKED; }
bool Visible(CWnd& page, int id) { return ::IsWindowVisible(Item(page, id)) != FALSE; }
bool Enabled(CWnd& page, int id) { return ::IsWindowEnabled(Item(page, id)) != FALSE; }
int Pos(CWnd& page, int id) { return static_cast<int>(::SendMessageA(Item(page, id), TBM_GETPOS, 0, 0)); }
std::string Text(CWnd& page, int id) {
  CString text;
  page.GetDlgItemText(id, text);
  return std::string(text);
}

// Drags a slider's thumb to a value with the mouse: down on the channel, up again (where the
// page may put it back when it lets go).
void Drag(CWnd& page, int id, int value, bool expectKept = true) {
  // The click lands straight on the target place of the channel instead of moving the thumb there
  // step by step.
  HWND slider = Item(page, id);
  ASSERT_TRUE(slider);
  const int lo = static_cast<int>(::SendMessageA(slider, TBM_GETRANGEMIN, 0, 0));
  const int hi = static_cast<int>(::SendMessageA(slider, TBM_GETRANGEMAX, 0, 0));
  RECT rc;
  ::GetClientRect(slider, &rc);
  // The channel is taken to begin 8 pixels inside the control on each side, so 16 pixels are not
  // part of the range.
  const int length = rc.right - 16;
  // Maps the value to a pixel; adding half the range before the division rounds to the nearest
  // one. For a range of 0 to 100, a length of 200 and the value 75 this is 8 + (15000 + 50) / 100
  // = 158. The range must not be empty, as its width is the divisor.
  const int x = 8 + ((value - lo) * length + (hi - lo) / 2) / (hi - lo);
  const LPARAM at = MAKELPARAM(x, rc.bottom / 2);
  ::SendMessageA(slider, WM_LBUTTONDOWN, MK_LBUTTON, at);
  // Checked while the button is still down, before the page can correct the value. This tells a
  // click that missed from a value that the page put back.
  ASSERT_EQ(Pos(page, id), value) << "the drag did not reach the value";
  ::SendMessageA(slider, WM_LBUTTONUP, 0, at);
  // Callers pass false where the page is expected to refuse the value, and check the final
  // position themselves.
  if (expectKept) {
    ASSERT_EQ(Pos(page, id), value);
  }
}

// A test's HIDTouch.ini, where the pages' relative path finds it on the machine.
class CIniScope {
 public:
  // An empty text writes no file, so the same class also serves the case without an INI.
  explicit CIniScope(const std::string& text) : m_path(platform::win32::HostPathOf("HIDTouch.ini")) {
    if (!text.empty()) std::ofstream(m_path) << text;
  }
  // The file goes with the scope, so later tests do not read its settings.
  ~CIniScope() { std::remove(m_path.c_str()); }

 private:
  std::string m_path;
};

// A page in a modeless sheet of its own, on a machine controller (or none).
class PageOnController : public ::testing::TestWithParam<const char*> {
 protected:
  // The parameter names the controller of the machine. A derived fixture calls this first, because
  // it creates the objects the rest of its set-up works with.
  void SetUp() override {
    platform::ui::ClearMessageBoxRecords();
    // Removes a handler that an earlier test may have left to answer the boxes.
    platform::ui::SetMessageBoxHandler(nullptr);
    m_controller = Controller(GetParam());
    ASSERT_TRUE(m_controller);
    m_touch = TouchOf(GetParam());
    MarkKind(m_touch.get());
    // Faults are set on the controller's model, which outlives a test, so they are cleared both
    // before and after each one.
    m_controller->WithModel([](sim::CControllerModel& m) { m.ClearFaults(); });
  }
  void TearDown() override {
    // The window goes first, while the page and the controller object it uses are both still
    // there.
    if (m_sheet.GetSafeHwnd()) m_sheet.DestroyWindow();
    m_touch->Close();
    m_controller->WithModel([](sim::CControllerModel& m) { m.ClearFaults(); });
  }
  // The entry kind the General page gives this controller.
  void MarkKind(CHidTouch* touch) {
    // The pages choose their controls by these flags. With none of them set the Setting page has
    // no beep group, as a test below shows.
    if (IsSerial()) {
      touch->m_bSerial = 1;
      touch->m_bSerialHid = 1;
    } else {
      touch->m_bUsbDigitizer = 1;
    }
  }
  bool IsSerial() const { return std::string(GetParam()) == "rs232"; }
  // The sheet keeps the pointer and does not copy the page, so the page has to exist for as long
  // as it is in the sheet.
  void Show(CPropertyPage* page) {
    m_sheet.AddPage(page);
    ASSERT_TRUE(m_sheet.Create());
    ASSERT_TRUE(page->GetSafeHwnd());
  }
  // A second object on the same controller: what the driver holds now.
  std::unique_ptr<CHidTouch> Reader() {
    // Reading through a separate object shows that a value has reached the driver and is not
    // merely held in m_touch. The open is checked with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    auto reader = TouchOf(GetParam());
    EXPECT_EQ(reader->Open(), 1);
    return reader;
  }
  void Snapshot(CPropertyPage* page, const std::string& name) {
    // The parameter is part of the name, so that the runs on different controllers do not
    // overwrite each other's picture.
    const std::string path = (platform::StateFolder() / (name + "-" + GetParam() + ".png")).string();
    ASSERT_TRUE(SavePageSnapshot(&m_sheet, page, path.c_str()));
    EXPECT_GT(std::filesystem::file_size(path), 500u);
  }

  std::shared_ptr<sim::CEmulatedController> m_controller;
  std::unique_ptr<CHidTouch> m_touch;
  CPropertySheet m_sheet{"Advanced"};
};

// ---- Setting ----

class SettingPage : public PageOnController {
 protected:
  void SetUp() override {
    PageOnController::SetUp();
    auto reader = Reader();
    ASSERT_EQ(reader->SetBeepMode(0x13), 1);  // touch, release, PC speaker
    ASSERT_EQ(reader->SetBeepFreq(2000), 1);
    ASSERT_EQ(reader->SetBeepDuration(300), 1);
    // The report mode is only read here. It is the reference for ExpectReportModeKept, which the
    // tests call after Apply, Cancel or OK.
    ASSERT_EQ(reader->GetReportMode(&m_flag, &m_mode, &m_time), 1);
    reader->Close();
    ::SystemParametersInfoA(SPI_SETDOUBLECLKWIDTH, 60, nullptr, 0);
    ::SystemParametersInfoA(SPI_SETDOUBLECLKHEIGHT, 60, nullptr, 0);
  }
  void ExpectReportModeKept(const char* when) {
    SCOPED_TRACE(when);
    BYTE flag = 0, mode = 0, time = 0;
    auto reader = Reader();
    // The query takes any '3' reply: a late one of the page's own exchanges (the serial line
    // delivers them late at times) must pass first.
    ::Sleep(300);
    // The flag is read along with the others, since the call fills all three, but only the mode
    // and the time are compared.
    ASSERT_EQ(reader->GetReportMode(&flag, &mode, &time), 1);
    EXPECT_EQ(mode, m_mode);
    EXPECT_EQ(time, m_time);
  }
  BYTE m_flag = 0, m_mode = 0, m_time = 0;
  CHidSetting m_page;
};

TEST_P(SettingPage, ShowsTheControllersBeepAndAppliesChanges) {
  m_page.m_pDevice = m_touch.get();
  // The page gets its controller and its sheet before Show, which creates the window and loads the
  // values.
  m_page.m_pSheet = &m_sheet;
  Show(&m_page);
  EXPECT_EQ(m_page.m_strTypeName, CString(m_controller->Description().m_type.c_str()));
  EXPECT_TRUE(Checked(m_page, IDC_BEEP_ON_TOUCH));
  EXPECT_TRUE(Checked(m_page, IDC_BEEP_ON_RELEASE));
  EXPECT_TRUE(Checked(m_page, IDC_BEEP_SYSTEM));
  EXPECT_FALSE(Checked(m_page, IDC_BEEP_SOUND_CARD));
  // The positions are the values SetUp wrote through another object, so they show that the page
  // has read the controller and not kept values of its own.
  EXPECT_EQ(Pos(m_page, IDC_FREQUENCY), 2000);
  EXPECT_EQ(Pos(m_page, IDC_DURATION), 300);
  EXPECT_EQ(Pos(m_page, IDC_DBCLICK_AREA), 60);
  EXPECT_TRUE(Visible(m_page, IDC_BEEP_GROUP));
  for (int id : {IDC_HID_MOUSE_MODE, IDC_HID_DIGITIZER_MODE, IDC_AUTO_RIGHT_CLICK, IDC_RIGHT_CLICK_TIME,
                 IDC_HID_SETTING_GROUP})
    EXPECT_FALSE(Visible(m_page, id)) << "the report-mode group stays hidden: " << id;
  EXPECT_EQ(m_touch->m_hThread, nullptr) << "the reader stops after the load";
  Snapshot(&m_page, "setting");

  // No release beep, the sound card too, a higher tone, a bigger double-click area.
  Click(m_page, IDC_BEEP_ON_RELEASE);
  Click(m_page, IDC_BEEP_SOUND_CARD);
  Drag(m_page, IDC_FREQUENCY, 1000);
  Click(m_page, IDC_DBCLICK_BIGGER);
  // One click moves the area by 10, from 60 to 70.
  EXPECT_EQ(Pos(m_page, IDC_DBCLICK_AREA), 70);
  ASSERT_TRUE(m_sheet.PressButton(PSBTN_APPLYNOW));
  // Success is silent: no box appears and the page no longer counts as changed.
  EXPECT_EQ(BoxCount(), 0u);
  EXPECT_FALSE(m_page.IsModified());

  auto reader = Reader();
  BYTE beep = 0;
  WORD freq = 0, duration = 0;
  ASSERT_EQ(reader->GetBeepMode(&beep), 1);
  ASSERT_EQ(reader->GetBeepFreq(&freq), 1);
  ASSERT_EQ(reader->GetBeepDuration(&duration), 1);
  // SetUp left 0x13. Without the release beep (0x02) that is 0x11, and the sound card (0x20) makes
  // it 0x31.
  EXPECT_EQ(beep, 0x31);
  EXPECT_EQ(freq, 1000);
  // The duration was not touched and must come back as it was.
  EXPECT_EQ(duration, 300);
  reader->Close();
  // One slider sets both the width and the height of the area.
  EXPECT_EQ(::GetSystemMetrics(SM_CXDOUBLECLK), 70);
  EXPECT_EQ(::GetSystemMetrics(SM_CYDOUBLECLK), 70);
  ExpectReportModeKept("after Apply");

  // Cancel sends back the report mode saved at the last apply, whatever the driver has now.
  reader = Reader();
  // Picks a mode that is sure to differ from the saved one: 6 if that was 4, and 4 otherwise.
  // Without a difference, the check after Cancel would prove nothing.
  ASSERT_EQ(reader->SetReportMode(static_cast<BYTE>(m_mode == 4 ? 6 : 4), 0, m_time), 1);
  reader->Close();
  ASSERT_TRUE(m_sheet.PressButton(PSBTN_CANCEL));
  // Cancel destroys the sheet's window, so the handle is null afterwards.
  EXPECT_FALSE(m_sheet.GetSafeHwnd());
  ExpectReportModeKept("after Cancel");
}

TEST_P(SettingPage, DoubleClickAreaIsKeptBetween50And80) {
  // An area below 50 is raised to 50 in Windows as the page opens.
  ::SystemParametersInfoA(SPI_SETDOUBLECLKWIDTH, 40, nullptr, 0);
  ::SystemParametersInfoA(SPI_SETDOUBLECLKHEIGHT, 40, nullptr, 0);
  m_page.m_pDevice = m_touch.get();
  Show(&m_page);
  // Both metrics have changed although nothing has been applied yet.
  EXPECT_EQ(::GetSystemMetrics(SM_CXDOUBLECLK), 50);
  EXPECT_EQ(::GetSystemMetrics(SM_CYDOUBLECLK), 50);
  EXPECT_EQ(Pos(m_page, IDC_DBCLICK_AREA), 50);
  Click(m_page, IDC_DBCLICK_SMALLER);
  EXPECT_EQ(Pos(m_page, IDC_DBCLICK_AREA), 50);
  Drag(m_page, IDC_DBCLICK_AREA, 75);
  // From 75 a full step would lead to 85, so this shows that the step is cut off at 80 and not
  // refused.
  Click(m_page, IDC_DBCLICK_BIGGER);
  EXPECT_EQ(Pos(m_page, IDC_DBCLICK_AREA), 80);
  Click(m_page, IDC_DBCLICK_BIGGER);
  EXPECT_EQ(Pos(m_page, IDC_DBCLICK_AREA), 80);
  ASSERT_TRUE(m_sheet.PressButton(PSBTN_OK));
  EXPECT_FALSE(m_sheet.GetSafeHwnd());
  EXPECT_EQ(::GetSystemMetrics(SM_CXDOUBLECLK), 80);
}

TEST_P(SettingPage, BeepSourceOffDisablesTheBeepControls) {
  m_page.m_pDevice = m_touch.get();
  Show(&m_page);
  // SetUp's beep mode has the PC speaker as its only source, so this one click leaves none.
  Click(m_page, IDC_BEEP_SYSTEM);  // neither source left
  EXPECT_FALSE(Enabled(m_page, IDC_BEEP_ON_TOUCH));
  EXPECT_FALSE(Visible(m_page, IDC_FREQUENCY));
  // Either source is enough to bring the controls back.
  Click(m_page, IDC_BEEP_SOUND_CARD);
  EXPECT_TRUE(Enabled(m_page, IDC_BEEP_ON_TOUCH));
  EXPECT_TRUE(Visible(m_page, IDC_DURATION));
}

TEST_P(SettingPage, AControllerOfNoKindHasNoBeepGroupAndGetsNoBeepItems) {
  // The flags are cleared before Show, because the page decides by them what it displays.
  m_touch->m_bUsbDigitizer = m_touch->m_bSerial = m_touch->m_bSerialHid = 0;
  auto reader = Reader();
  // A value other than SetUp's 0x13. It must still be there after OK, which would not be so if the
  // page sent its check boxes.
  ASSERT_EQ(reader->SetBeepMode(0x02), 1);
  reader->Close();
  m_page.m_pDevice = m_touch.get();
  Show(&m_page);
  for (int id : {IDC_BEEP_GROUP, IDC_BEEP_ON_TOUCH, IDC_FREQUENCY, IDC_DURATION, IDC_DBCLICK_PICTURE})
    EXPECT_FALSE(Visible(m_page, id)) << id;
  ASSERT_TRUE(m_sheet.PressButton(PSBTN_OK));
  reader = Reader();
  BYTE beep = 0;
  ASSERT_EQ(reader->GetBeepMode(&beep), 1);
  EXPECT_EQ(beep, 0x02) << "the hidden check boxes were sent";
  ExpectReportModeKept("after OK");
}

TEST_P(SettingPage, DigitizerModeOnWindows61ChoosesMode4) {
  // The report-mode group is hidden; its choice is made here as the page would read it.
  m_page.m_pDevice = m_touch.get();
  Show(&m_page);
  platform::win32::SetOsVersion(6, 1, 7601);
  // 1 is neither of the expected results, 4 and 0, so a value that was not chosen anew would be
  // seen. The same is done before the second call.
  m_page.m_ReportID = 1;
  m_page.CheckRadioButton(IDC_HID_MOUSE_MODE, IDC_HID_DIGITIZER_MODE, IDC_HID_DIGITIZER_MODE);
  // Called directly and not through the sheet's Apply, so the result is that of the page's own
  // choice.
  ASSERT_EQ(m_page.ApplySettings(), 1);
  // The driver may hold another mode (its hybrid setting wins); the page asked for 4.
  EXPECT_EQ(m_page.m_ReportID, 4);
  platform::win32::SetOsVersion(10, 0, 19045);
  m_page.m_ReportID = 1;
  ASSERT_EQ(m_page.ApplySettings(), 1);
  EXPECT_EQ(m_page.m_ReportID, 0) << "elsewhere the INI's REPORT_ID (none: 0)";
  platform::win32::SetOsVersion(6, 1, 7601);
  auto reader = Reader();
  // The order differs between the two calls: GetReportMode gives the flag first, while
  // SetReportMode takes the mode first and the flag second.
  ASSERT_EQ(reader->SetReportMode(m_mode, m_flag, m_time), 1);  // put back
}

TEST_P(SettingPage, AWriteThatDoesNotLandIsReportedAndTheSheetStays) {
  // The path names no device of the machine, so opening it fails and so does every write.
  CHidTouch gone("\\\\?\\hid#gone#1#{4d1e55b2-f16f-11cf-88cb-001111000030}", "gone");
  // The kind is marked by hand, since this object does not come from the fixture; the beep group
  // depends on it.
  gone.m_bUsbDigitizer = 1;
  m_page.m_pDevice = &gone;
  Show(&m_page);
  EXPECT_TRUE(Checked(m_page, IDC_BEEP_ON_TOUCH)) << "a controller that cannot be opened keeps the initial values";
  EXPECT_FALSE(Checked(m_page, IDC_BEEP_ON_RELEASE));
  ASSERT_TRUE(m_sheet.PressButton(PSBTN_OK));
  EXPECT_TRUE(BoxShown("Write Setting Failed."));
  EXPECT_TRUE(m_sheet.GetSafeHwnd()) << "OK must not close the sheet over a failed write";
  // The page still counts as changed, so the values are not lost and can be applied again.
  EXPECT_TRUE(m_page.IsModified());
}

INSTANTIATE_TEST_SUITE_P(DefaultMachine, SettingPage, ::testing::Values("resistive", "rs232", "pcap"));

// ---- Hardware Information ----

using HardwarePage = PageOnController;

TEST_P(HardwarePage, ShowsTypeAndVersionOrModelAndLoaderVersion) {
  const auto& d = m_controller->Description();
  {
    CHidHWInfo page(m_touch.get());
    Show(&page);
    EXPECT_EQ(Text(page, IDC_HW_MODEL), d.m_type);
    EXPECT_EQ(Text(page, IDC_HW_VERSION), d.m_version);
    EXPECT_FALSE(Visible(page, IDC_HW_NOTICE));
    // The notice has its text although it is hidden, so the two checks are separate.
    EXPECT_FALSE(Text(page, IDC_HW_NOTICE).empty());
    Snapshot(&page, "hwinfo");
    // The next page uses the same sheet, so the window is closed and the page taken out before the
    // page object goes out of scope. Otherwise the sheet would keep a pointer to an object that no
    // longer exists.
    m_sheet.DestroyWindow();
    m_sheet.RemovePage(&page);
  }
  {
    // A controller of the HJW kind shows its model name and the loader's two version bytes.
    m_touch->m_bHJW = 1;
    CHidHWInfo page(m_touch.get());
    Show(&page);
    EXPECT_EQ(Text(page, IDC_HW_MODEL), d.m_model);
    EXPECT_EQ(Text(page, IDC_HW_VERSION), "0.0");
    m_sheet.DestroyWindow();
    m_sheet.RemovePage(&page);
  }
  {
    CHidTouch gone("\\\\?\\hid#gone#1#{4d1e55b2-f16f-11cf-88cb-001111000030}", "gone");
    CHidHWInfo page(&gone);
    Show(&page);
    // A controller that cannot be opened leaves the page with these two texts of its own.
    EXPECT_EQ(Text(page, IDC_HW_MODEL), "Resistive");
    EXPECT_EQ(Text(page, IDC_HW_VERSION), "2.0");
    m_sheet.DestroyWindow();
    m_sheet.RemovePage(&page);
  }
}

INSTANTIATE_TEST_SUITE_P(DefaultMachine, HardwarePage, ::testing::Values("resistive", "rs232", "pcap"));

// ---- Advanced ----

class AdvancedPage : public PageOnController {
 protected:
  void SetUp() override {
    PageOnController::SetUp();
    ASSERT_EQ(m_touch->Open(), 1);
    // The page takes over an object that has already read the controller's words; the thread is
    // stopped before the page is shown.
    ASSERT_EQ(m_touch->ReadAndVerifyController(), 1);
    m_touch->StopThread();
    m_page.m_pDevice = m_touch.get();
  }
  // The controller's words as its driver shows them, checked against its EEPROM.
  std::vector<WORD> Stored() {
    auto reader = Reader();
    EXPECT_EQ(reader->ReadAndVerifyController(), 1);
    // Copied out, because the reader and its array end with this function.
    std::vector<WORD> words(reader->m_wEeprom, reader->m_wEeprom + 64);
    // Each of the 64 words is compared with the EEPROM, so a word that reached only one of the two
    // is found at every call.
    for (int w = 0; w < 64; ++w) EXPECT_EQ(words[w], EepromWord(m_controller, w)) << w;
    return words;
  }
  void DropWrites(int times) {
    // The fault is tied to the 'B' command alone, so other exchanges are answered as usual. It
    // ends by itself after the given number of times.
    m_controller->WithModel([times](sim::CControllerModel& m) {
      sim::CReplyFault fault;
      fault.m_bDrop = true;
      fault.m_nTimes = times;
      m.SetFault(fault, 'B');
    });
  }
  HidAdvance m_page;
};

TEST_P(AdvancedPage, ReturnToDefaultWritesTheFactoryWordsThenApplyWritesTheControls) {
  Show(&m_page);
  Click(m_page, IDC_RETURN_TO_DEFAULT);
  EXPECT_EQ(BoxCount(), 0u);
  auto words = Stored();
  // Pairs of word number and value. Word 62 holds two thresholds: 0x0604 is fast 6 in the high
  // byte and slow 4 in the low byte, as the two sliders show below.
  const std::pair<int, WORD> defaults[] = {{42, 95}, {52, 0}, {55, 80}, {59, 128}, {60, 0}, {61, 3}, {62, 0x0604}};
  for (const auto& [w, v] : defaults) EXPECT_EQ(words[w], v) << "word " << w;
  // The sum runs over words 0 to 62 and is stored in word 63, so a change to any word without a
  // new sum would fail here.
  EXPECT_EQ(CalcWordCheckSum(words.data(), 63), words[63]);
  EXPECT_EQ(Pos(m_page, IDC_PEN_IRQ), 95);
  EXPECT_EQ(Pos(m_page, IDC_THRESHOLD_FAST), 6);
  EXPECT_EQ(Pos(m_page, IDC_THRESHOLD_SLOW), 4);
  // Word 55 holds 80 and the text shows it in microseconds, ten for each unit. The space at the
  // end is part of the text.
  EXPECT_EQ(Text(m_page, IDC_AD_DELAY_TEXT), "800us ");
  EXPECT_EQ(m_touch->m_hThread, nullptr);
  Snapshot(&m_page, "advanced");

  // Pen IRQ 97, fast 7, debounce 2, the "Fast" sample rate, acceleration 200 by the mouse.
  Click(m_page, IDC_PEN_IRQ_UP);
  Click(m_page, IDC_PEN_IRQ_UP);
  Click(m_page, IDC_FAST_UP);
  Click(m_page, IDC_DEBOUNCE_DOWN);
  Drag(m_page, IDC_ACCEL_LIMIT, 200);
  // Setting the selection from code sends no change notice to the page. The page counts as changed
  // because of the clicks and the drag before it.
  m_page.m_cbSampleRate.SetCurSel(4);
  EXPECT_TRUE(m_page.IsModified());
  ASSERT_TRUE(m_sheet.PressButton(PSBTN_OK));
  EXPECT_FALSE(m_sheet.GetSafeHwnd());
  EXPECT_EQ(BoxCount(), 0u);
  words = Stored();
  // The result of the steps above: 95 + 2 = 97 in word 42, the list index 4 in word 52, 200 in
  // word 59, 3 - 1 = 2 in word 61, and fast 7 over slow 4 as 0x0704 in word 62. Words 55 and 60
  // were not touched.
  const std::pair<int, WORD> applied[] = {{42, 97}, {52, 4}, {55, 80}, {59, 200}, {60, 0}, {61, 2}, {62, 0x0704}};
  for (const auto& [w, v] : applied) EXPECT_EQ(words[w], v) << "word " << w;
  EXPECT_EQ(CalcWordCheckSum(words.data(), 63), words[63]);
}

TEST_P(AdvancedPage, ThresholdsKeepFastAtOrAboveSlow) {
  Show(&m_page);
  Click(m_page, IDC_RETURN_TO_DEFAULT);  // fast 6, slow 4
  Click(m_page, IDC_SLOW_UP);
  Click(m_page, IDC_SLOW_UP);
  // Two steps up from 4 reach the fast value 6, where equal values are still allowed.
  ASSERT_EQ(Pos(m_page, IDC_THRESHOLD_SLOW), 6);
  platform::ui::ClearMessageBoxRecords();
  // Fast 6, slow 6: neither may pass the other.
  Click(m_page, IDC_FAST_DOWN);
  EXPECT_TRUE(BoxShown(std::string(m_page.m_strFastBelowSlow)));
  Click(m_page, IDC_SLOW_UP);
  EXPECT_TRUE(BoxShown(std::string(m_page.m_strSlowAboveFast)));
  EXPECT_EQ(Pos(m_page, IDC_THRESHOLD_FAST), 6);
  EXPECT_EQ(Pos(m_page, IDC_THRESHOLD_SLOW), 6);
  // Dragging slow above fast is put back on release.
  platform::ui::ClearMessageBoxRecords();
  // The position is 10 while the button is down and the page corrects it on release, hence the
  // false for a value that is not kept.
  Drag(m_page, IDC_THRESHOLD_SLOW, 10, false);
  EXPECT_TRUE(BoxShown(std::string(m_page.m_strSlowAboveFast)));
  EXPECT_EQ(Pos(m_page, IDC_THRESHOLD_SLOW), 6);
  Drag(m_page, IDC_THRESHOLD_FAST, 2, false);
  // The same rule from the other side: fast dragged down to 2 goes back to 6 and does not pull
  // slow down with it.
  EXPECT_EQ(Pos(m_page, IDC_THRESHOLD_FAST), 6);
  // AD delay stops at 15, shown in tens of microseconds.
  Drag(m_page, IDC_AD_DELAY, 15);
  Click(m_page, IDC_AD_DELAY_DOWN);
  // 15 is the lowest value, so the step down changes nothing and the text shows 15 x 10 = 150
  // microseconds.
  EXPECT_EQ(Pos(m_page, IDC_AD_DELAY), 15);
  EXPECT_EQ(Text(m_page, IDC_AD_DELAY_TEXT), "150us ");
}

TEST_P(AdvancedPage, FailedWritesAreRetriedThenReported) {
  // Makes a new scope at each call. It is held by pointer so that it can be ended right after the
  // step it covers, before the controller is read back.
  auto fast = [this] { return std::make_unique<touchtest::CFastWhileWritesGoUnanswered>(m_controller); };
  Show(&m_page);
  const auto before = Stored();
  // The value expected after one step up, held at 255: 95 gives 96, and 255 stays 255.
  const WORD raised = static_cast<WORD>(std::min(before[42] + 1, 255));
  // Writes that fail for a while: a later attempt lands them, nothing is shown.
  Click(m_page, IDC_PEN_IRQ_UP);
  // Set after the click, so that the fault is in place for the write that Apply starts.
  DropWrites(25);
  auto scope = fast();
  ASSERT_TRUE(m_sheet.PressButton(PSBTN_APPLYNOW));
  scope.reset();
  EXPECT_EQ(BoxCount(), 0u);
  EXPECT_FALSE(m_page.IsModified());
  EXPECT_EQ(Stored()[42], raised);

  // Writes the controller cannot keep (its EEPROM refuses them, no reply comes): the message,
  // the sheet stays open and the page changed.
  Click(m_page, IDC_PEN_IRQ_DOWN);
  auto refuse = std::make_unique<platform::CWriteFailureScope>(platform::StateFolder());
  scope = fast();
  ASSERT_TRUE(m_sheet.PressButton(PSBTN_OK));
  // Both scopes end before the checks, so that Stored reads the controller under normal
  // conditions.
  scope.reset();
  refuse.reset();
  EXPECT_TRUE(BoxShown("Write Control Parameters Failed."));
  EXPECT_TRUE(m_sheet.GetSafeHwnd());
  EXPECT_TRUE(m_page.IsModified());
  // The word still has the value from the first part, so the refused step down has left nothing
  // behind.
  EXPECT_EQ(Stored()[42], raised);

  // Return to Default that fails says so too, and shows what the controller holds.
  platform::ui::ClearMessageBoxRecords();
  // Refused again, so that this time it is the factory words that cannot be kept.
  refuse = std::make_unique<platform::CWriteFailureScope>(platform::StateFolder());
  scope = fast();
  Click(m_page, IDC_RETURN_TO_DEFAULT);
  scope.reset();
  refuse.reset();
  EXPECT_TRUE(BoxShown("Write Control Parameters Failed."));
  // The slider goes neither to the factory value 95 nor to the lowered value that could not be
  // written, but to what the controller holds.
  EXPECT_EQ(Pos(m_page, IDC_PEN_IRQ), raised);
  EXPECT_EQ(Stored()[42], raised);
}

TEST_P(AdvancedPage, WithoutAControllerEverythingIsDisabled) {
  // A page of its own without a controller, in place of the fixture's m_page, which SetUp has
  // already given one.
  HidAdvance page;
  Show(&page);
  for (int id : {IDC_SAMPLE_RATE, IDC_PEN_IRQ, IDC_THRESHOLD_SLOW, IDC_RETURN_TO_DEFAULT, IDC_SLOW_UP})
    EXPECT_FALSE(Enabled(page, id)) << id;
  // With nothing to write, OK has nothing that can fail and closes the sheet.
  EXPECT_TRUE(m_sheet.PressButton(PSBTN_OK));
  EXPECT_FALSE(m_sheet.GetSafeHwnd());
}

INSTANTIATE_TEST_SUITE_P(DefaultMachine, AdvancedPage, ::testing::Values("resistive", "rs232"));

// ---- Setting2 ----

class DriverSettingPage : public PageOnController {
 protected:
  void SetUp() override {
    PageOnController::SetUp();
    auto reader = Reader();
    // The order is left, right, top, bottom, the two offsets and the mode. Right 40 and top 300
    // lie outside the 50 to 200 that the page can show, and the other two sides inside it.
    EdgeInfo edge{120, 40, 300, 90, 7, -9, 0};
    ASSERT_EQ(reader->SetEdgeInfo(reinterpret_cast<const BYTE*>(&edge)), 1);
    ASSERT_EQ(reader->SetConstMode(0), 1);
    ASSERT_EQ(reader->SetConstRange(0), 1);
  }
  // The driver keeps these settings after the test, so ordinary values go back. The base class
  // comes last, as it takes down the sheet and closes the controller.
  void TearDown() override {
    auto reader = Reader();
    EdgeInfo defaults{100, 100, 100, 100, 0, 0, 1};
    reader->SetEdgeInfo(reinterpret_cast<const BYTE*>(&defaults));
    reader->SetConstMode(0);
    reader->Close();
    PageOnController::TearDown();
  }
  // A fresh object reads the driver at each call, so two calls can show a change or the lack of
  // one.
  EdgeInfo Edge() {
    EdgeInfo edge{};
    auto reader = Reader();
    EXPECT_EQ(reader->GetEdgeInfo(reinterpret_cast<BYTE*>(&edge)), 1);
    return edge;
  }
  CDrvSetting m_page;
};

TEST_P(DriverSettingPage, LoadsClampedValuesAndSendsThemOnOK) {
  m_page.m_pDevice = m_touch.get();
  Show(&m_page);
  EXPECT_EQ(Pos(m_page, IDC_DRV_LEFT), 120);
  // Right 40 is raised to 50, and below, top 300 is lowered to 200.
  EXPECT_EQ(Pos(m_page, IDC_DRV_RIGHT), 50);
  EXPECT_EQ(Pos(m_page, IDC_DRV_TOP), 200);
  EXPECT_EQ(Pos(m_page, IDC_DRV_BOTTOM), 90);
  EXPECT_EQ(Text(m_page, IDC_DRV_RIGHT_TEXT), "50 %");
  EXPECT_EQ(Pos(m_page, IDC_DRV_CONST), 1) << "a range of 0 shows 1";
  EXPECT_FALSE(Checked(m_page, IDC_DRV_EDGE_ENABLE));
  EXPECT_FALSE(Enabled(m_page, IDC_DRV_TOP_BIGGER)) << "the edge group follows its check box";
  EXPECT_FALSE(Enabled(m_page, IDC_DRV_CONST));
  Snapshot(&m_page, "setting2");

  Click(m_page, IDC_DRV_EDGE_ENABLE);
  EXPECT_TRUE(Enabled(m_page, IDC_DRV_TOP_BIGGER));
  // One step is 10, so left goes from 120 to 130.
  Click(m_page, IDC_DRV_LEFT_BIGGER);
  Click(m_page, IDC_DRV_TOP_BIGGER);  // stays 200
  ASSERT_TRUE(m_sheet.PressButton(PSBTN_OK));
  EXPECT_FALSE(m_sheet.GetSafeHwnd());
  const EdgeInfo edge = Edge();
  EXPECT_EQ(edge.lLeft, 130);
  // The limited value is what goes back to the driver, although nobody moved this slider: opening
  // the page and pressing OK turns the 40 into 50.
  EXPECT_EQ(edge.lRight, 50);
  EXPECT_EQ(edge.lTop, 200);
  EXPECT_EQ(edge.lBottom, 90);
  EXPECT_EQ(edge.lOffsetX, 7) << "values 4 and 5 go back as read";
  EXPECT_EQ(edge.lOffsetY, -9);
  EXPECT_EQ(edge.ulMode, 1u);
  auto reader = Reader();
  WORD range = 0;
  // Starts at 9, so that a call that fills in nothing cannot pass for mode 0.
  BYTE mode = 9;
  ASSERT_EQ(reader->GetConstRange(&range), 1);
  ASSERT_EQ(reader->GetConstMode(&mode), 1);
  // The page showed 1 for the stored 0, and that 1 goes out as 32.
  EXPECT_EQ(range, 32);
  EXPECT_EQ(mode, 0);
}

TEST_P(DriverSettingPage, DefaultReadsTheIniAndSendsNothingUntilOK) {
  // Two rounds, with an INI and without one. The number marks the round and is also the expected
  // state of the edge check box, 0 for the file's ulMode=0.
  for (const auto& [ini, expected] : std::vector<std::pair<std::string, int>>{
           {"[TirokaTouchDefault]\nlLeft=300\nlRight=20\nlTop=150\nulMode=0\n", 0}, {"", 1}}) {
    // Ends with each round, so the second one does find no file.
    const CIniScope scope(ini);
    CDrvSetting page(m_touch.get());
    Show(&page);
    // Default belongs to the edge group, which is off as the driver holds it.
    EXPECT_FALSE(Enabled(page, IDC_DRV_DEFAULT));
    // The group has to be switched on first, because a disabled button does not react to a click.
    Click(page, IDC_DRV_EDGE_ENABLE);
    Click(page, IDC_DRV_DEFAULT);
    if (expected == 0) {
      // The file's 300 is held at 200 and its 20 raised to 50. It names no bottom, which therefore
      // gets 100, the value all four sides have without a file.
      EXPECT_EQ(Pos(page, IDC_DRV_LEFT), 200);
      EXPECT_EQ(Pos(page, IDC_DRV_RIGHT), 50);
      EXPECT_EQ(Pos(page, IDC_DRV_TOP), 150);
      EXPECT_EQ(Pos(page, IDC_DRV_BOTTOM), 100);
    } else {
      for (int id : {IDC_DRV_LEFT, IDC_DRV_RIGHT, IDC_DRV_TOP, IDC_DRV_BOTTOM}) EXPECT_EQ(Pos(page, id), 100);
    }
    // The click above had checked the box, so in the first round it is Default that clears it
    // again.
    EXPECT_EQ(Checked(page, IDC_DRV_EDGE_ENABLE), expected == 1);
    EXPECT_TRUE(page.IsModified());
    EXPECT_EQ(Edge().lLeft, 120) << "Default sends nothing";
    ASSERT_TRUE(m_sheet.PressButton(PSBTN_CANCEL));
    // The page is local to the round, so it must be out of the sheet before the next round adds
    // another.
    m_sheet.RemovePage(&page);
    EXPECT_EQ(Edge().lLeft, 120) << "Cancel sends nothing";
  }
}

TEST_P(DriverSettingPage, AControllerThatCannotBeOpenedDisablesThePage) {
  CHidTouch gone("\\\\?\\hid#gone#1#{4d1e55b2-f16f-11cf-88cb-001111000030}", "gone");
  m_page.m_pDevice = &gone;
  Show(&m_page);
  for (int id : {IDC_DRV_EDGE_ENABLE, IDC_DRV_TOP, IDC_DRV_CONST_ENABLE, IDC_DRV_CONST})
    EXPECT_FALSE(Enabled(m_page, id)) << id;
  // Apply on the unchanged page writes nothing, so nothing fails; OK on a changed one fails.
  ASSERT_TRUE(m_sheet.PressButton(PSBTN_APPLYNOW));
  EXPECT_FALSE(BoxShown("Write Setting Failed.")) << "an unchanged page wrote to the controller";
  // Marks the page as changed by hand, as its disabled controls offer no other way to make OK
  // write.
  m_page.SetModified(TRUE);
  ASSERT_TRUE(m_sheet.PressButton(PSBTN_OK));
  EXPECT_TRUE(BoxShown("Write Setting Failed."));
  EXPECT_TRUE(m_sheet.GetSafeHwnd());
}

INSTANTIATE_TEST_SUITE_P(DefaultMachine, DriverSettingPage, ::testing::Values("resistive", "rs232", "pcap"));

// ---- Edge Compensation and About (no controller) ----

class BlockPages : public ::testing::Test {
 protected:
  void SetUp() override { platform::ui::ClearMessageBoxRecords(); }
  void TearDown() override {
    if (m_sheet.GetSafeHwnd()) m_sheet.DestroyWindow();
  }
  void Snapshot(CPropertyPage* page, const std::string& name) {
    const std::string path = (platform::StateFolder() / (name + ".png")).string();
    ASSERT_TRUE(SavePageSnapshot(&m_sheet, page, path.c_str()));
    EXPECT_GT(std::filesystem::file_size(path), 500u);
  }
  CPropertySheet m_sheet{"Advanced"};
};

TEST_F(BlockPages, EdgeCompensationEditsTheWorkingCopyOnOKOnly) {
  BYTE block[128] = {};
  block[0] = 0x34;  // m_Ctrl 0x0034: compensation off, other bits set
  block[12] = 40;   // bottom, below the range
  block[13] = 120;  // top
  block[14] = 250;  // right, above the range
  block[15] = 100;  // left
  // The pages work on this copy, and the block stays as the reference to compare with.
  BYTE copy[128];
  std::memcpy(copy, block, sizeof block);
  {
    // Cancel leaves the copy as it was.
    CVINK5800Edge page(copy, &m_sheet);
    m_sheet.AddPage(&page);
    ASSERT_TRUE(m_sheet.Create());
    // The sliders show limited values, 50 for 40 and 200 for 250, but the copy must still hold the
    // originals after Cancel.
    EXPECT_EQ(Pos(page, IDC_EDGE_BOTTOM), 50);
    EXPECT_EQ(Pos(page, IDC_EDGE_RIGHT), 200);
    EXPECT_EQ(Text(page, IDC_EDGE_TOP_TEXT), "120 %");
    EXPECT_FALSE(Checked(page, IDC_EDGE_ENABLE));
    EXPECT_FALSE(Visible(page, IDC_EDGE_DEFAULT));
    Click(page, IDC_EDGE_TOP_BIGGER);
    EXPECT_TRUE(page.IsModified());
    ASSERT_TRUE(m_sheet.PressButton(PSBTN_CANCEL));
    m_sheet.RemovePage(&page);
    EXPECT_EQ(std::memcmp(copy, block, sizeof block), 0);
  }
  {
    // A second page starts from the same copy, which the cancelled one left unchanged.
    CVINK5800Edge page(copy, &m_sheet);
    m_sheet.AddPage(&page);
    ASSERT_TRUE(m_sheet.Create());
    Snapshot(&page, "edge");
    Click(page, IDC_EDGE_ENABLE);
    Click(page, IDC_EDGE_TOP_BIGGER);
    Click(page, IDC_EDGE_RIGHT_BIGGER);  // stays 200
    Click(page, IDC_EDGE_LEFT_SMALLER);
    ASSERT_TRUE(m_sheet.PressButton(PSBTN_OK));
    m_sheet.RemovePage(&page);
  }
  EXPECT_EQ(copy[0], 0x34);
  // The low byte comes first: 0x0034 with 0x0100 added is 0x0134, stored as 0x34 and then 0x01.
  // The other bits of the word stay.
  EXPECT_EQ(copy[1], 0x01) << "bit 8 of m_Ctrl";
  EXPECT_EQ(copy[12], 50) << "the clamped bottom goes back as shown";
  // One step of 10 each way: top from 120 to 130, and left from 100 to 90.
  EXPECT_EQ(copy[13], 130);
  EXPECT_EQ(copy[14], 200);
  EXPECT_EQ(copy[15], 90);
  // The page owns only a few bytes of the block, so the remainder must come through OK unchanged.
  for (int i = 16; i < 128; ++i) EXPECT_EQ(copy[i], block[i]) << i;
}

TEST_F(BlockPages, AboutShowsTheVersionAndNotice) {
  CHIDAboutPage page;
  m_sheet.AddPage(&page);
  ASSERT_TRUE(m_sheet.Create());
  // The whole text is compared, so this line has to change together with the version the page
  // shows.
  EXPECT_EQ(Text(page, IDC_ABOUT_VERSION), "Version 2.13.68.18208");
  EXPECT_NE(Text(page, IDC_ABOUT_NOTICE).find("Copyright"), std::string::npos);
  Snapshot(&page, "about");
}

}  // namespace
