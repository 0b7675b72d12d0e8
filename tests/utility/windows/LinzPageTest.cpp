// The Linearization page end to end on the default machine: the person runs the 9-point and the
// 25-point linearization of the resistive controller through the page's buttons, then Clear;
// the controller's EEPROM is checked after each, and the page's curve is saved as a snapshot.
#include <gtest/gtest.h>

#include <afxdlgs.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "platform/base/StateFolder.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/UiInspect.h"
#include "tests/utility/windows/LinzPageRun.h"

using namespace utiltest;

namespace {

void ExpectValidBlockWithTable(const std::vector<WORD>& words) {
  EXPECT_EQ(CalcWordCheckSum(words.data(), 63), words[63]);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(words[k], g_DefaultCalCorners[k]) << "word " << k;
  bool table = false;
  for (int w = 8; w <= 32; ++w) table = table || words[w] != 0;
  EXPECT_TRUE(table) << "a distorted panel leaves a table";
  // The corners measured with the table are near the targets 102 and 1945.
  const int targets[8] = {102, 102, 1945, 102, 102, 1945, 1945, 1945};
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(static_cast<int>(words[33 + k]), targets[k], 120) << "word " << 33 + k;
}

TEST_F(LinzPageRun, NineAndTwentyFivePointsThenClear) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Thirty-four targets through the person take minutes under a sanitizer; the windows and the
  // page are tested under the sanitizers by the shorter runs beside this one.
  GTEST_SKIP() << "the page's whole run runs in the default build only";
#endif
  ASSERT_EQ(m_page.m_strTypeName, CString(m_controller->Description().m_type.c_str()));

  ASSERT_TRUE(RunLinearization(IDC_LINZ_9POINTS, 9));
  const auto nine = Eeprom();
  ExpectValidBlockWithTable(nine);
  EXPECT_EQ(m_page.m_b9Points, 1);
  // The page's copy is what the controller holds, and the buttons are back.
  for (int w = 0; w < 64; ++w) EXPECT_EQ(m_touch->m_wEeprom[w], nine[w]) << w;
  EXPECT_TRUE(m_page.GetDlgItem(IDC_LINZ_CLEAR)->IsWindowEnabled());
  EXPECT_EQ(m_touch->m_hThread, nullptr) << "the reader stops with the result";

  ASSERT_TRUE(RunLinearization(IDC_LINZ_25POINTS, 25));
  const auto twentyFive = Eeprom();
  ExpectValidBlockWithTable(twentyFive);
  EXPECT_EQ(m_page.m_b9Points, 0);

  // The curve: the table in yellow over the white grid on black.
  m_page.Invalidate(FALSE);
  m_page.UpdateWindow();
  CWnd* area = m_page.GetDlgItem(IDC_LINZ_CURVE);
  const std::string snapshot = (platform::StateFolder() / "linz-page-25.png").string();
  EXPECT_TRUE(platform::ui::SaveWindowPng(area->GetSafeHwnd(), snapshot));
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(platform::ui::WindowPixels(area->GetSafeHwnd(), &width, &height, &pixels));
  size_t yellow = 0, black = 0;
  for (uint32_t p : pixels) {
    const uint32_t rgb = p & 0xFFFFFF;
    if (rgb == 0xFFFF00 || rgb == 0x00FFFF) ++yellow;  // either byte order of RGB(255, 255, 0)
    if (rgb == 0) ++black;
  }
  EXPECT_GT(yellow, 100u);
  EXPECT_GT(black, pixels.size() / 2);

  platform::ui::ClearMessageBoxRecords();
  Click(IDC_LINZ_CLEAR);
  EXPECT_TRUE(BoxShown(std::string(m_page.m_strClearOkText)));
  const auto cleared = Eeprom();
  for (int w = 8; w <= 32; ++w) EXPECT_EQ(cleared[w], 0) << w;
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(cleared[k], twentyFive[33 + k]) << "the corners measured with the table become the calibration";
    EXPECT_EQ(cleared[33 + k], g_DefaultCalCorners[k]);
  }
  EXPECT_EQ(CalcWordCheckSum(cleared.data(), 63), cleared[63]);
}

// Counts the curve's pixels of one colour.
size_t CountColour(HWND hwnd, COLORREF colour) {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  if (!platform::ui::WindowPixels(hwnd, &width, &height, &pixels)) return 0;
  const uint32_t a = colour & 0xFFFFFF;
  const uint32_t b = ((a & 0xFF) << 16) | (a & 0xFF00) | ((a >> 16) & 0xFF);
  size_t n = 0;
  for (uint32_t p : pixels) n += ((p & 0xFFFFFF) == a || (p & 0xFFFFFF) == b) ? 1 : 0;
  return n;
}

// Each button's label fits inside it in the font the page draws it with.
TEST_F(LinzPageRun, TheButtonLabelsFit) {
  for (int id : {IDC_LINZ_9POINTS, IDC_LINZ_25POINTS, IDC_LINZ_CLEAR}) {
    CWnd* button = m_page.GetDlgItem(id);
    ASSERT_TRUE(button);
    char text[64] = {};
    ::GetWindowTextA(button->GetSafeHwnd(), text, sizeof text);
    HDC dc = ::GetDC(button->GetSafeHwnd());
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(button->SendMessage(WM_GETFONT)));
    SIZE extent{};
    ::GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &extent);
    ::SelectObject(dc, old);
    ::ReleaseDC(button->GetSafeHwnd(), dc);
    RECT rc{};
    ::GetClientRect(button->GetSafeHwnd(), &rc);
    EXPECT_LE(extent.cx + 4, rc.right - rc.left) << text;  // a border of 2 pixels on each side
  }
}

TEST_F(LinzPageRun, ARowOutOfRangeIsDrawnInRed) {
  HWND area = m_page.GetDlgItem(IDC_LINZ_CURVE)->GetSafeHwnd();
  m_touch->m_LinzBlock = LINZ_INFO{};
  m_page.Invalidate(FALSE);
  m_page.UpdateWindow();
  EXPECT_EQ(CountColour(area, RGB(255, 0, 0)), 0u);
  const size_t yellowAll = CountColour(area, RGB(255, 255, 0));
  EXPECT_GT(yellowAll, 100u) << "an all-zero table draws yellow over the grid";
  m_touch->m_LinzBlock.Linz[3][2].dy = -128;
  m_page.Invalidate(FALSE);
  m_page.UpdateWindow();
  EXPECT_GT(CountColour(area, RGB(255, 0, 0)), 20u);
  EXPECT_GT(CountColour(area, RGB(255, 255, 0)), yellowAll / 2);
  EXPECT_TRUE(platform::ui::SaveWindowPng(area, (platform::StateFolder() / "linz-page-red-row.png").string()));
}

TEST_F(LinzPageRun, ClearOnAControllerThatCannotBeOpened) {
  CHidTouch gone("\\\\?\\hid#gone#1#{4d1e55b2-f16f-11cf-88cb-001111000030}", "gone");
  m_page.m_pDevice = &gone;
  Click(IDC_LINZ_CLEAR);
  EXPECT_TRUE(BoxShown(std::string(m_page.m_strClearFailText)));
  EXPECT_TRUE(m_page.GetDlgItem(IDC_LINZ_9POINTS)->IsWindowEnabled());
  m_page.m_pDevice = m_touch.get();
}

TEST_F(LinzPageRun, CancelAsksToRepeatAndClosingThePageClosesTheWindow) {
  // Escape: the page asks "Do it again?"; No leaves the controller as it was.
  const auto before = Eeprom();
  platform::ui::SetMessageBoxHandler([](const platform::ui::CMessageBoxRecord& r) {
    return (r.m_type & MB_YESNO) ? IDNO : IDOK;
  });
  auto person = MakePerson();
  person->Behave(sim::CSimulatedPerson::EBehaviour::Cancel);
  Click(IDC_LINZ_9POINTS);
  person->Start();
  EXPECT_TRUE(PumpUntil([] { return BoxShown("Linearization not completed. Do it again?"); }, 30000));
  person->Stop();
  platform::ui::SetMessageBoxHandler(nullptr);
  EXPECT_EQ(Eeprom(), before);
  EXPECT_TRUE(m_page.GetDlgItem(IDC_LINZ_9POINTS)->IsWindowEnabled());

  // A window still running when the page goes: it is closed first, nothing is written.
  Click(IDC_LINZ_25POINTS);
  HWND window = m_touch->m_hTouchWnd;
  ASSERT_TRUE(::IsWindow(window));
  m_sheet.DestroyWindow();
  EXPECT_FALSE(::IsWindow(window));
  EXPECT_EQ(m_touch->m_hThread, nullptr);
  EXPECT_EQ(Eeprom(), before);
}

}  // namespace
