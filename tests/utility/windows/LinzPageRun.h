// The Linearization page on the default machine, in a sheet of its own, working on the
// resistive controller; a simulated person in front of the screen, and the controller's EEPROM.
#pragma once

#include <gtest/gtest.h>

#include <afxdlgs.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/StateFolder.h"
#include "platform/ui/MessageBoxes.h"
#include "sim/person/Person.h"
#include "tests/utility/PageRun.h"
#include "tests/utility/UtilityMachine.h"
#include "utility/LinzPage.h"
#include "utility/Resources.h"

namespace utiltest {

// Leaves the statement open at ADD_FAILURE(), so a caller can stream its message with <<. An else
// placed after it would bind to the if inside.
#define ADD_FAILURE_IF_NOT(ok) if (!(ok)) ADD_FAILURE()

class LinzPageRun : public ::testing::Test {
 protected:
  void SetUp() override {
    m_controller = Controller("resistive");
    ASSERT_TRUE(m_controller);
    m_touch = TouchOf("resistive");
    m_touch->m_strName = m_controller->Description().m_product.c_str();
    platform::ui::ClearMessageBoxRecords();
    // The page keeps a plain pointer: a test that points it at another device puts m_touch back
    // before that device goes.
    m_page.m_pDevice = m_touch.get();
    m_sheet.AddPage(&m_page);
    // Create makes a modeless sheet and returns at once, so the test itself pumps messages while
    // the page works.
    ASSERT_TRUE(m_sheet.Create());
    ASSERT_TRUE(m_page.GetSafeHwnd());
  }
  void TearDown() override {
    // Handlers may capture a test's locals, and a failed ASSERT can leave the test before it
    // resets its own.
    platform::ui::SetMessageBoxHandler(nullptr);
    // A test may have destroyed the sheet already, hence the check on the handle.
    if (m_sheet.GetSafeHwnd()) m_sheet.DestroyWindow();
    m_touch->Close();
  }
  // SendMessage returns after the page has handled the click, so m_hTouchWnd can be read right
  // after. A missing button ends only Click, not the test.
  void Click(int id) {
    CWnd* button = m_page.GetDlgItem(id);
    ASSERT_TRUE(button);
    m_page.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button->GetSafeHwnd()));
  }
  // A person in front of a slightly misaligned, bowed and noisy panel.
  std::unique_ptr<sim::CSimulatedPerson> MakePerson() {
    auto controller = m_controller;
    return MakePerson([controller](uint16_t x, uint16_t y, bool down) { return controller->Touch(x, y, down); });
  }
  // The same person whose panel readings go to `touch`.
  std::unique_ptr<sim::CSimulatedPerson> MakePerson(std::function<bool(uint16_t x, uint16_t y, bool down)> touch) {
    sim::CPanelDistortion panel;
    panel.m_offsetX = 0.015;
    panel.m_offsetY = -0.01;
    panel.m_rotationDeg = 0.5;
    panel.m_bow = 0.01;
    panel.m_noise = 2;
    auto controller = m_controller;
    return std::make_unique<sim::CSimulatedPerson>(
        std::move(touch), [controller] { controller->Unplug(); }, panel,
        RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)});
  }
  // Words 0 to 7 hold the calibration corners, 8 to 32 the table, 33 to 40 the corners measured
  // with it, and 63 the checksum over the 63 before it.
  std::vector<WORD> Eeprom() {
    std::vector<WORD> words(64);
    for (int w = 0; w < 64; ++w) words[w] = EepromWord(m_controller, w);
    return words;
  }
  bool Enabled(int id) { return m_page.GetDlgItem(id)->IsWindowEnabled(); }
  bool RunLinearization(int button, size_t taps) {
    platform::ui::ClearMessageBoxRecords();
    auto person = MakePerson();
    person->SnapshotsTo(platform::StateFolder().string());
    Click(button);
    person->Start();
    // Any box ends the wait, not just success; without the completion text, each box's text is
    // reported as a failure.
    PumpUntil([] { return !platform::ui::MessageBoxRecords().empty(); }, 240000);
    person->Stop();
    const bool done = BoxShown(std::string(m_page.m_strCompleteText));
    for (const auto& r : platform::ui::MessageBoxRecords()) ADD_FAILURE_IF_NOT(done) << r.m_text;
    EXPECT_EQ(person->Taps().size(), taps);
    return done;
  }

  // Members are destroyed in reverse order, so the page goes before the touch it points to.
  std::shared_ptr<sim::CEmulatedController> m_controller;
  std::unique_ptr<CHidTouch> m_touch;
  CPropertySheet m_sheet{"Advanced"};
  CLinzPage m_page;
};

}  // namespace utiltest
