// The General page's Advanced sheet on a Tobrely-family controller: a USB controller whose
// firmware is a HID device of its own, listed through its vendor collection. The person opens the
// sheet, edits the edge compensation and presses OK; the parameter block reaches the controller's
// EEPROM word by word. A hot plug while the block is being written waits for the write.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <afxdlgs.h>
#include <commctrl.h>
#include <dbt.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/StateFolder.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/UiInspect.h"
#include "sim/controller/Eeprom.h"
#include "sim/machine/Machine.h"
#include "sim/runner/UiScript.h"
#include "sim/usb/HidFirmwareController.h"
#include "utility/app/AppResources.h"
#include "utility/app/HidGeneral.h"

namespace {

// The Tobrely controller on its own HID firmware (listed first, pass 0x7400) and a resistive
// controller behind the touch driver (a USB digitizer entry).
const char kMachine[] = R"(
[controller tobrely]
bus = usb
driver = hid
kind = tobrely
vid = 0x3F7A
pid = 0x7400

[controller resistive]
bus = usb
kind = resistive
vid = 0x3F7A
pid = 0x0001

[display main]
x = 0
y = 0
width = 1920
height = 1080
primary = yes
)";

class CTobrelyMachine : public ::testing::Environment {
 public:
  void SetUp() override {
    auto ini = platform::StateFolder() / "tobrely-machine.ini";
    std::ofstream(ini) << kMachine;
    ::setenv("TOUCHSIM_MACHINE", ini.c_str(), 1);
    sim::CEmulatedMachine::Get();
  }
};
[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CTobrelyMachine);

std::shared_ptr<sim::CEmulatedController> Controller(const char* name) {
  auto c = sim::CEmulatedMachine::Get().FindController(name);
  if (c) c->WaitUntilQuiet(5000);
  return c;
}

// The block as the controller holds it, words 192-255.
std::vector<uint16_t> Block(const std::shared_ptr<sim::CEmulatedController>& c) {
  return c->WithModel([](sim::CControllerModel& m) {
    return std::vector<uint16_t>(m.Eeprom().begin() + 192, m.Eeprom().end());
  });
}

// Puts a valid block with these edge percentages (bytes 12-15: bottom, top, right, left) and
// edge compensation on or off (word 0 bit 8).
void PutBlock(const std::shared_ptr<sim::CEmulatedController>& c, bool enabled, uint8_t bottom, uint8_t top,
              uint8_t right, uint8_t left) {
  c->VisitModel([&](sim::CControllerModel& m) {
    sim::CEepromWords words = m.Eeprom();
    sim::PutFactoryParamBlock(m.Identity(), words);
    uint16_t* block = &words[192];
    block[0] = static_cast<uint16_t>(enabled ? block[0] | 0x0100 : block[0] & ~0x0100);
    block[6] = static_cast<uint16_t>(bottom | top << 8);
    block[7] = static_cast<uint16_t>(right | left << 8);
    block[63] = sim::CalBlockChecksum(block);
    m.SetEeprom(words);
  });
}

bool Sent(const std::vector<std::vector<uint8_t>>& writes, uint8_t command, int sub = -1) {
  for (const auto& w : writes)
    if (w.size() > 3 && w[0] == 0x03 && w[2] == command && (sub < 0 || w[3] == sub)) return true;
  return false;
}

// The texts of the tabs of the sheet titled `title`, as the person reads them.
std::vector<std::string> TabTexts(const char* title) {
  std::vector<std::string> texts;
  for (HWND top : platform::ui::ListTopLevelWindows()) {
    platform::ui::CWindowInfo info;
    if (!platform::ui::DescribeWindow(top, &info) || info.m_title != title) continue;
    for (HWND child : platform::ui::ListChildWindows(top)) {
      if (!platform::ui::DescribeWindow(child, &info) || info.m_className != WC_TABCONTROLA) continue;
      DWORD_PTR count = 0;
      ::SendMessageTimeoutA(child, TCM_GETITEMCOUNT, 0, 0, SMTO_BLOCK, 5000, &count);
      for (int i = 0; i < static_cast<int>(count); ++i) {
        char text[64] = {};
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        DWORD_PTR r = 0;
        ::SendMessageTimeoutA(child, TCM_GETITEMA, i, reinterpret_cast<LPARAM>(&item), SMTO_BLOCK, 5000, &r);
        texts.emplace_back(text);
      }
    }
  }
  return texts;
}

// The write's progress dialog, when it is shown: a window whose text reads "Read/Write Parameters".
HWND ProgressDialog() {
  for (HWND top : platform::ui::ListTopLevelWindows()) {
    platform::ui::CWindowInfo info;
    if (!platform::ui::DescribeWindow(top, &info) || !(info.m_style & WS_VISIBLE)) continue;
    for (HWND child : platform::ui::ListChildWindows(top))
      if (platform::ui::DescribeWindow(child, &info) && info.m_title == "Read/Write Parameters") return top;
  }
  return nullptr;
}

bool WaitFor(const std::function<bool()>& done, int maxMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class TobrelySheet : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tobrely = Controller("tobrely");
    m_resistive = Controller("resistive");
    ASSERT_TRUE(m_tobrely && m_tobrely->HidFirmware());
    ASSERT_TRUE(m_resistive);
    m_tobrely->VisitModel([](sim::CControllerModel& m) {
      m.SetText('E', "TOBRELY");
      m.SetText('F', "R2010");
    });
    platform::ui::ClearMessageBoxRecords();
    m_page.m_pSheet = &m_sheet;
    m_sheet.AddPage(&m_page);
    ASSERT_TRUE(m_sheet.Create());
  }
  void TearDown() override {
    if (m_sheet.GetSafeHwnd()) m_sheet.DestroyWindow();
  }

  // Runs the person's part on a thread of its own while this thread pumps the page's messages,
  // until the person is done (and `after` holds, when given).
  void Act(const std::function<void()>& person, const std::function<bool()>& after = nullptr) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      person();
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const UINT_PTR tick = ::SetTimer(nullptr, 0, 50, nullptr);
    MSG msg;
    while (std::chrono::steady_clock::now() < deadline && !(done && (!after || after()))) {
      while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
      }
      if (!(done && (!after || after()))) ::WaitMessage();
    }
    ::KillTimer(nullptr, tick);
    t.join();
  }
  static void Script(const std::string& text) {
    sim::CUiScript script;
    std::string error;
    EXPECT_TRUE(script.Parse(text, &error) && script.Run(&error)) << error;
  }
  std::vector<std::string> Labels() {
    std::vector<std::string> out;
    for (int i = 0; i < m_page.m_DeviceListCtrl.GetItemCount(); ++i)
      out.emplace_back(m_page.m_DeviceListCtrl.GetItemText(i, 0));
    return out;
  }

  std::shared_ptr<sim::CEmulatedController> m_tobrely;
  std::shared_ptr<sim::CEmulatedController> m_resistive;
  CPropertySheet m_sheet{"HIDTirokaTouch "};
  CHidGeneral m_page;
};

TEST_F(TobrelySheet, TheEditedEdgeCompensationReachesTheControllersBlock) {
  PutBlock(m_tobrely, false, 80, 90, 110, 120);
  const auto before = Block(m_tobrely);
  EXPECT_EQ(Labels(), (std::vector<std::string>{"USB1", "USB2"}));
  std::vector<std::string> tabs;
  Act([&] {
    Script("select USB1\nclick Advanced\nwait Advanced");
    tabs = TabTexts("Advanced");
    m_tobrely->TakeWrites();
    Script("page Edge Compensation\nslider 1156 150\nclick Edge Compensation Enabled\nclick OK\ngone Advanced");
  }, [&] { return m_page.m_pAdvancedSheet == nullptr; });
  EXPECT_EQ(tabs, (std::vector<std::string>{"Setting", "Edge Compensation", "Linearization"}));

  const auto after = Block(m_tobrely);
  EXPECT_EQ(after[0], before[0] | 0x0100) << "edge compensation switched on";
  EXPECT_EQ(after[6], 80 | 150 << 8) << "bottom as it was, top moved to 150";
  EXPECT_EQ(after[7], 110 | 120 << 8) << "right and left as they were";
  for (int i = 1; i < 63; ++i) {
    if (i == 6 || i == 7) continue;
    EXPECT_EQ(after[i], before[i]) << "word " << i << " is carried unchanged";
  }
  EXPECT_EQ(after[63], sim::CalBlockChecksum(after.data())) << "the checksum of the new block";

  // Word by word with the commands of words from 64 on, then the controller restarts.
  const auto writes = m_tobrely->TakeWrites();
  EXPECT_TRUE(Sent(writes, 'x', 192));
  EXPECT_TRUE(Sent(writes, 'z', 192));
  EXPECT_TRUE(Sent(writes, 'z', 255));
  EXPECT_FALSE(Sent(writes, 'z', 193)) << "a word that holds its value already is not written";
  EXPECT_FALSE(Sent(writes, 'B'));
  ASSERT_FALSE(writes.empty());
  EXPECT_TRUE(writes.back().size() > 3 && writes.back()[2] == ':' && writes.back()[3] == 0xFF)
      << "the MCU reset ends the write";

  // The machine kept the new EEPROM in the state folder.
  sim::CEepromWords saved{};
  ASSERT_FALSE(sim::LoadEepromFile(platform::StateFolder() / "eeprom" / "tobrely.txt", saved));
  EXPECT_TRUE(std::equal(after.begin(), after.end(), saved.begin() + 192));
}

TEST_F(TobrelySheet, AnUnreadableBlockIsSaidAndNoSheetOpens) {
  PutBlock(m_tobrely, true, 100, 100, 100, 100);
  m_tobrely->VisitModel([](sim::CControllerModel& m) {
    m.SetEepromWord(255, static_cast<uint16_t>(m.Eeprom()[255] + 1));  // the checksum no longer holds
  });
  const auto before = Block(m_tobrely);
  bool sheetSeen = true;
  Act([&] {
    Script("select USB1\nclick Advanced\nexpect-box Get Tobrely parameters failed!!!");
    sheetSeen = !TabTexts("Advanced").empty();
  });
  EXPECT_FALSE(sheetSeen);
  const auto boxes = platform::ui::MessageBoxRecords();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().m_text, "Get Tobrely parameters failed!!!");
  EXPECT_EQ(boxes.back().m_caption, "HIDTirokaTouch");
  EXPECT_EQ(Block(m_tobrely), before) << "nothing written";
  EXPECT_EQ(m_page.m_pAdvancedSheet, nullptr);
}

// Which sheet the Advanced button opens, by the controller's model and type names and by how the
// controller is listed.
TEST_F(TobrelySheet, TheTobrelySheetIsForTobrelyModelsOnTheirVendorCollection) {
  PutBlock(m_tobrely, true, 100, 100, 100, 100);
  const std::vector<std::string> tobrelySheet{"Setting", "Edge Compensation", "Linearization"};
  const std::vector<std::string> plainSheet{"Setting", "Linearization"};
  const struct {
    const char* label;
    const char* model;
    const char* type;
    const std::vector<std::string>& tabs;
  } cases[] = {
      {"USB1", "tobrely", "ZAR2100", tobrelySheet},  // the model alone decides, in any case
      {"USB1", "VOT5500", "r2011", tobrelySheet},    // this model with a type beginning R20
      {"USB1", "VOT5500", "R30", plainSheet},
      {"USB1", "TOBRELY2", "R2010", plainSheet},
      {"USB2", "TOBRELY", "R2010", plainSheet},  // a USB digitizer entry behind the touch driver
  };
  for (const auto& c : cases) {
    auto controller = std::string(c.label) == "USB1" ? m_tobrely : m_resistive;
    controller->VisitModel([&](sim::CControllerModel& m) {
      m.SetText('E', c.model);
      m.SetText('F', c.type);
    });
    std::vector<std::string> tabs;
    Act([&] {
      Script(std::string("select ") + c.label + "\nclick Advanced\nwait Advanced");
      tabs = TabTexts("Advanced");
      Script("click Cancel\ngone Advanced");
    }, [&] { return m_page.m_pAdvancedSheet == nullptr; });
    EXPECT_EQ(tabs, c.tabs) << c.label << " " << c.model << " " << c.type;
  }
  m_resistive->VisitModel([](sim::CControllerModel& m) {
    m.SetText('E', "TK2100");
    m.SetText('F', "ZAR2100");
  });
}

// The write's progress dialog pumps messages: a controller unplugged meanwhile must not have the
// list refreshed (and the controller being written deleted) before the write has ended.
TEST_F(TobrelySheet, AHotPlugDuringTheBlockWriteWaitsForTheWrite) {
  PutBlock(m_tobrely, true, 100, 100, 100, 100);
  const auto firmware = m_tobrely->HidFirmware();
  bool dialogUpWhileHeld = false, noticePending = false, dialogUpAtRelease = false;
  Act([&] {
    Script("select USB1\nclick Advanced\nwait Advanced\npage Edge Compensation\nslider 1159 130");
    // The controller is busy with the block's words: the write stops at its first word.
    firmware->HoldReplies('{');
    Script("click OK");
    dialogUpWhileHeld = WaitFor([&] { return ProgressDialog() && firmware->HeldReplies() > 0; }, 30000);
    // The person pulls the other controller's cable; the page is told while the write goes on.
    m_resistive->Unplug();
    noticePending = WaitFor([&] { return platform::ui::CountPendingSends(m_page.GetSafeHwnd(), WM_DEVICECHANGE) > 0; },
                            30000);
    dialogUpAtRelease = ProgressDialog() != nullptr;
    firmware->ReleaseReplies();
  }, [&] { return m_page.m_pAdvancedSheet == nullptr && Labels() == std::vector<std::string>{"USB1"}; });
  EXPECT_TRUE(dialogUpWhileHeld);
  EXPECT_TRUE(noticePending);
  EXPECT_TRUE(dialogUpAtRelease);
  EXPECT_EQ(Labels(), (std::vector<std::string>{"USB1"})) << "the refresh ran after the write";
  const auto block = Block(m_tobrely);
  EXPECT_EQ(block[7] >> 8, 130) << "left edge";
  EXPECT_EQ(block[63], sim::CalBlockChecksum(block.data()));
  std::string error;
  ASSERT_TRUE(m_resistive->Plug(&error)) << error;
  m_resistive->WaitUntilQuiet();
}

}  // namespace
