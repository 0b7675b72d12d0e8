// The Linearization page's outcomes: a run the person cancels and repeats on "Do it again?" counts
// by its second outcome (done, or points too close), a pulled cable ends each linearization window
// by its time-out without a spinning reader, and repaints of the curve leave no GDI object behind.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/ui/UiInspect.h"
#include "tests/utility/ReaderPause.h"
#include "tests/utility/windows/LinzPageRun.h"

using namespace utiltest;

namespace {

const char kAgain[] = "Linearization not completed. Do it again?";
const char kNotCorrect[] = "The linearity of calibration is not correct.\nPlease do calibarion again.";

size_t Questions() {
  size_t n = 0;
  for (const auto& r : platform::ui::MessageBoxRecords()) n += r.m_text == kAgain ? 1 : 0;
  return n;
}

class LinzPageOutcome : public LinzPageRun {};

// The person cancels the first 9-point run with Escape and answers Yes; the page runs the 9-point
// window again, and what that second run gives is what the page reports and the controller keeps.
// The linearity value goes by the controller's product string (the entry's name, as a serial-HID
// entry is named, stays).
TEST_F(LinzPageOutcome, ARepeatedRunCountsItsSecondOutcome) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the person's full-screen runs run in the default build only";
#endif
  const std::string product = HidProductOf(m_controller->VendorCollectionPath());
  ASSERT_FALSE(product.empty());
  m_touch->m_strName = "COM3";
  const struct {
    const char* name;
    bool oneSpot;  // the panel reads every touch at one spot: the corners are too close
    const char* outcome;
  } cases[] = {
      {"done", false, nullptr},  // the page's completion text
      {"points too close", true, kNotCorrect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetLinearityValue(product));
    ASSERT_TRUE(SetLinearityValue("COM3"));
    platform::ui::ClearMessageBoxRecords();
    const auto before = Eeprom();
    auto controller = m_controller;
    auto person = MakePerson([controller, oneSpot = c.oneSpot](uint16_t x, uint16_t y, bool down) {
      return oneSpot ? controller->Touch(1000, 1000, down) : controller->Touch(x, y, down);
    });
    person->Behave(sim::CSimulatedPerson::EBehaviour::Cancel);
    sim::CSimulatedPerson* const p = person.get();
    platform::ui::SetMessageBoxHandler([p](const platform::ui::CMessageBoxRecord& r) {
      if (r.m_text != kAgain) return IDOK;
      p->Behave(sim::CSimulatedPerson::EBehaviour::Tap);
      return IDYES;
    });
    Click(IDC_LINZ_9POINTS);
    person->Start();
    const std::string outcome = c.outcome ? c.outcome : std::string(m_page.m_strCompleteText);
    const bool ended = PumpUntil([&] { return BoxShown(outcome); }, 240000);
    person->Stop();
    platform::ui::SetMessageBoxHandler(nullptr);
    ASSERT_TRUE(ended) << ::testing::PrintToString(platform::ui::MessageBoxRecords().size()) << " boxes";
    const auto records = platform::ui::MessageBoxRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].m_text, kAgain);
    EXPECT_EQ(records[1].m_text, outcome);
    EXPECT_EQ(person->Taps().size(), 9u) << "the repeated run is a 9-point run again";
    EXPECT_EQ(m_page.m_b9Points, 1);
    EXPECT_TRUE(Enabled(IDC_LINZ_9POINTS));
    EXPECT_EQ(m_touch->m_hThread, nullptr) << "the reader stops with the second result";
    EXPECT_FALSE(::IsWindow(m_touch->m_hTouchWnd));
    if (c.oneSpot) {
      EXPECT_EQ(Eeprom(), before) << "nothing is written";
      EXPECT_TRUE(HasLinearityValue(product));
    } else {
      const auto after = Eeprom();
      bool table = false;
      for (int w = 8; w <= 32; ++w) table = table || after[w] != 0;
      EXPECT_TRUE(table) << "the second run wrote its table";
      EXPECT_FALSE(HasLinearityValue(product)) << "deleted by the product string";
    }
    EXPECT_TRUE(HasLinearityValue("COM3")) << "not by the entry's name";
  }
}

// The cable is pulled while a linearization window waits for its targets. The window hears
// nothing more and ends by its time-out; meanwhile the page's reader, failing every read, pauses
// between them. The page asks to repeat: Yes starts a window on the controller that is gone, which
// times out too; No ends it with the buttons back, the reader stopped and nothing written.
TEST_F(LinzPageOutcome, APulledCableEndsEachLinearizationWindowByItsTimeOut) {
  const struct {
    const char* name;
    int button;
    const char* windowClass;
  } cases[] = {
      {"9 points", IDC_LINZ_9POINTS, "HidTouch9PtsLinearization"},
      {"25 points", IDC_LINZ_25POINTS, "HidTouchLinearization"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ui::ClearMessageBoxRecords();
    const auto before = Eeprom();
    std::atomic<int> asked{0};
    platform::ui::SetMessageBoxHandler([&asked](const platform::ui::CMessageBoxRecord& r) {
      if (r.m_text != kAgain) return IDOK;
      return ++asked == 1 ? IDYES : IDNO;
    });
    Click(c.button);
    ASSERT_TRUE(::IsWindow(m_touch->m_hTouchWnd));
    EXPECT_TRUE(::FindWindowA(c.windowClass, nullptr));
    m_controller->Unplug();
    ExpectReaderPauses(m_touch->m_hDevice);
    {
      platform::CClockSpeedScope fast(50);  // the time-outs: 15 s of machine time each
      EXPECT_TRUE(PumpUntil([&] { return asked == 2 && m_touch->m_hThread == nullptr; }, 60000));
    }
    platform::ui::SetMessageBoxHandler(nullptr);
    EXPECT_EQ(Questions(), 2u);
    EXPECT_EQ(platform::ui::MessageBoxRecords().size(), 2u) << "nothing but the two questions";
    EXPECT_EQ(::FindWindowA(c.windowClass, nullptr), nullptr);
    EXPECT_TRUE(Enabled(IDC_LINZ_9POINTS));
    EXPECT_EQ(m_touch->m_hThread, nullptr);
    std::string error;
    ASSERT_TRUE(m_controller->Plug(&error)) << error;
    m_controller->WaitUntilQuiet();
    EXPECT_EQ(Eeprom(), before);
    // The next run opens the controller that came back.
    m_touch->Close();
    m_touch->m_strDevicePath = m_controller->VendorCollectionPath().c_str();
  }
}

// Each repaint draws the grid and the table with pens of its own and gives every one back: the
// machine's count of live GDI objects and device contexts stays where it was, also for a table
// with a row out of range (red and yellow pens).
TEST_F(LinzPageOutcome, RepaintsLeaveNoGdiObjectBehind) {
  HWND area = m_page.GetDlgItem(IDC_LINZ_CURVE)->GetSafeHwnd();
  m_touch->m_LinzBlock = LINZ_INFO{};
  m_touch->m_LinzBlock.Linz[1][3].dy = 200;
  m_page.Invalidate(FALSE);
  m_page.UpdateWindow();
  ASSERT_EQ(platform::ui::ReadWindowPixel(area, 1, 1) & 0xFFFFFF, 0u) << "the curve is drawn on black";
  const auto before = platform::ui::CountGdiObjects();
  for (int i = 0; i < 50; ++i) {
    m_page.Invalidate(FALSE);
    m_page.UpdateWindow();
  }
  const auto after = platform::ui::CountGdiObjects();
  EXPECT_EQ(after.m_objects, before.m_objects);
  EXPECT_EQ(after.m_dcs, before.m_dcs);
}

}  // namespace
