// The General page on the machine of the utility program's tests, in a sheet of its own: its
// list and buttons, and what the tests read of the machine around it.
#pragma once

#include <gtest/gtest.h>

#include <afxdlgs.h>
#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/StateFolder.h"
#include "platform/hidclass/InputSink.h"
#include "platform/ui/MessageBoxes.h"
#include "sim/machine/Machine.h"
#include "tests/support/RegistryDword.h"
#include "tests/utility/PageRun.h"
#include "utility/app/AppResources.h"
#include "utility/app/HidGeneral.h"

namespace apptest {

using touchtest::ReadDword;

// Whether the controller's touches reach Windows as pointer reports (calibrated mode), not as
// raw reports for a program.
inline bool ReportsToWindows(const std::shared_ptr<sim::CEmulatedController>& controller) {
  // The device's instance part of its collections' paths ("#7&xxxxxxxx&").
  const std::string vendor = controller->VendorCollectionPath();
  const size_t at = vendor.find("#7&");
  if (at == std::string::npos) return false;
  // Twelve characters take in "#7&", the eight digits and the closing "&", so that the search
  // below matches one whole instance and not the beginning of a longer one.
  const std::string instance = vendor.substr(at, 12);
  auto& sink = platform::hid::InputSink();
  // Reports kept from earlier touches would satisfy the wait at once, so they go before the new
  // touch.
  sink.Clear();
  controller->Touch(1000, 1000, true);
  controller->Touch(1000, 1000, false);
  // Any one report from this instance is enough. Without one in three seconds the answer is false,
  // so a check for false costs the full wait.
  return sink.WaitFor([&](const platform::hid::CSinkReport& r) { return r.DevicePath.find(instance) != std::string::npos; },
                      3000);
}

inline const char kLanvexKey[] = "System\\CurrentControlSet\\Services\\Lanvex";

inline std::shared_ptr<sim::CEmulatedController> Controller(const char* name) {
  auto c = sim::CEmulatedMachine::Get().FindController(name);
  // The controller may still be busy with an earlier test. An unknown name gives null, which the
  // caller has to check.
  if (c) c->WaitUntilQuiet(5000);
  return c;
}

// SetUp does not open the sheet: a test first prepares what the page reads as it starts (the
// registry, HIDTouch.ini) and then calls Open itself.
class GeneralPage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"resistive", "pcap", "rs232"}) ASSERT_TRUE(Controller(name));
    platform::ui::ClearMessageBoxRecords();
  }
  void Open() {
    // The page needs its sheet before Create, which makes the page's window and runs its start-up
    // code.
    m_page.m_pSheet = &m_sheet;
    m_sheet.AddPage(&m_page);
    ASSERT_TRUE(m_sheet.Create());
    ASSERT_TRUE(m_page.GetSafeHwnd());
  }
  void TearDown() override {
    platform::ui::SetMessageBoxHandler(nullptr);
    // The window goes here, while the page and the sheet objects both still exist. The handle is
    // null if the test did not call Open or has closed the sheet.
    if (m_sheet.GetSafeHwnd()) m_sheet.DestroyWindow();
  }
  CListCtrl& List() { return m_page.m_DeviceListCtrl; }
  std::vector<std::string> Labels() {
    std::vector<std::string> out;
    for (int i = 0; i < List().GetItemCount(); ++i) out.push_back(std::string(List().GetItemText(i, 0)));
    return out;
  }
  int ImageOf(int item) {
    LVITEMA it{};
    it.mask = LVIF_IMAGE;
    it.iItem = item;
    List().GetItem(&it);
    return it.iImage;
  }
  void Select(const std::string& label) {
    for (int i = 0; i < List().GetItemCount(); ++i)
      if (std::string(List().GetItemText(i, 0)) == label) List().SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
    // The condition is never true, so this pumps for the full 100 ms and lets the page act on the
    // new selection.
    utiltest::PumpUntil([] { return false; }, 100);
  }
  bool Shown(int id) { return m_page.GetDlgItem(id)->IsWindowVisible(); }
  bool Enabled(int id) { return m_page.GetDlgItem(id)->IsWindowEnabled(); }
  void Click(int id) {
    CWnd* button = m_page.GetDlgItem(id);
    ASSERT_TRUE(button);
    // Posted, not sent: a handler that stays in a modal window would otherwise hold the test here.
    // Nothing happens until the test pumps messages.
    m_page.PostMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button->GetSafeHwnd()));
  }
  bool BoxShown(const std::string& part) { return utiltest::BoxShownContaining(part); }

  CPropertySheet m_sheet{"HIDTirokaTouch "};
  CHidGeneral m_page;
};

}  // namespace apptest
