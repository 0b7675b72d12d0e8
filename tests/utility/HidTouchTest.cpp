// The utility's controller class against the default machine's controllers through the drivers:
// items, texts, EEPROM words below and above 64, calibration-block writes, the parameter block;
// and the reader's sorting of reports.
#include <cstring>
#include <vector>

#include "platform/base/Clock.h"
#include "sim/controller/Eeprom.h"
#include "tests/support/TextForms.h"
#include "tests/utility/UtilityMachine.h"
#include "utility/ParamDialogs.h"

using namespace utiltest;

namespace {

class UtilityController : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    m_controller = Controller(GetParam());
    ASSERT_TRUE(m_controller);
    m_touch = TouchOf(GetParam());
    ASSERT_EQ(m_touch->Open(), 1);
    EXPECT_EQ(m_touch->m_nInputLength, 64);
  }
  void TearDown() override {
    if (m_touch) m_touch->Close();
  }
  std::shared_ptr<sim::CEmulatedController> m_controller;
  std::unique_ptr<CHidTouch> m_touch;
};

TEST_P(UtilityController, ItemsRoundTripThroughTheDriver) {
  ASSERT_EQ(m_touch->SetHidReportFormat(HID_RAW), 1);
  ASSERT_EQ(m_touch->SetHidReportFormat(HID_CALED), 1);

  ASSERT_EQ(m_touch->SetConstMode(1), 1);
  BYTE mode = 0;
  ASSERT_EQ(m_touch->GetConstMode(&mode), 1);
  EXPECT_EQ(mode, 1);
  ASSERT_EQ(m_touch->SetConstRange(0x0123), 1);
  WORD range = 0;
  ASSERT_EQ(m_touch->GetConstRange(&range), 1);
  EXPECT_EQ(range, 0x0123);
  m_touch->SetConstMode(0);

  EdgeInfo edge{120, 90, 110, 80, 5, -5, 1};
  ASSERT_EQ(m_touch->SetEdgeInfo(reinterpret_cast<const BYTE*>(&edge)), 1);
  EdgeInfo back{};
  ASSERT_EQ(m_touch->GetEdgeInfo(reinterpret_cast<BYTE*>(&back)), 1);
  EXPECT_EQ(std::memcmp(&edge, &back, sizeof edge), 0);
  EdgeInfo defaults{100, 100, 100, 100, 0, 0, 1};
  m_touch->SetEdgeInfo(reinterpret_cast<const BYTE*>(&defaults));

  ASSERT_EQ(m_touch->SetBeepMode(1), 1);
  BYTE beep = 0;
  ASSERT_EQ(m_touch->GetBeepMode(&beep), 1);
  EXPECT_EQ(beep, 1);
}

TEST_P(UtilityController, TextsAreTheControllersAndTerminated) {
  const auto& d = m_controller->Description();
  char text[64];
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(m_touch->GetDevModelName(text), 1);
  EXPECT_EQ(std::string(text), d.m_model);
  ASSERT_EQ(m_touch->GetDevTypeName(text), 1);
  EXPECT_EQ(std::string(text), d.m_type);
  ASSERT_EQ(m_touch->GetDevVersion(text), 1);
  EXPECT_EQ(std::string(text), d.m_version);
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(m_touch->GetIAPVersion(text), 1);
  EXPECT_LT(strnlen(text, sizeof text), sizeof text);
}

// A reply that is not the answer (as a late reply to the word before would be; here the
// controller damages the word index of its first reply) does not end the tries.
TEST_P(UtilityController, ARejectedReplyIsTriedAgain) {
  m_controller->WithModel([](sim::CControllerModel& m) {
    sim::CReplyFault fault;
    fault.m_Damage = sim::EDamage::Payload;
    fault.m_nTimes = 1;
    m.SetFault(fault, 'C');
    return 0;
  });
  WORD v = 0;
  EXPECT_EQ(m_touch->GetEEPROMData(5, &v), 1);
  m_controller->WithModel([](sim::CControllerModel& m) { return m.ClearFaults(), 0; });
  WORD again = 0;
  ASSERT_EQ(m_touch->GetEEPROMData(5, &again), 1);
  EXPECT_EQ(v, again);
}

TEST_P(UtilityController, TextsInEveryFormReadWithoutTheirLengthByte) {
  texttest::ExpectEveryTextForm(m_controller, 'E', m_controller->Description().m_model,
                                [&](char* out) { return m_touch->GetDevModelName(out); });
}

TEST_P(UtilityController, CalibrationBlockWritesLandInTheEeprom) {
  // What the controller holds as seen through its driver (the PCAP controller's driver keeps
  // the block itself), read by a second object; for the others also the controller's EEPROM.
  std::vector<WORD> stored(64);
  auto refresh = [&] {
    auto other = TouchOf(GetParam());
    ASSERT_EQ(other->Open(), 1);
    ASSERT_EQ(other->ReadAndVerifyController(), 1);
    stored.assign(other->m_wEeprom, other->m_wEeprom + 64);
    other->Close();
    if (std::string(GetParam()) != "pcap") {
      for (int w = 0; w < 64; ++w) ASSERT_EQ(stored[w], EepromWord(m_controller, w)) << w;
    }
  };
  ASSERT_EQ(m_touch->ReadAndVerifyController(), 1);
  ASSERT_EQ(m_touch->ClearLinzParam(), 1);
  refresh();
  for (int w = 8; w <= 32; ++w) ASSERT_EQ(stored[w], 0) << w;

  // A plain calibration: the corners, in window order, go to words 0-7 in EEPROM order.
  const SHORT corners[8] = {110, 120, 1930, 115, 1925, 1940, 105, 1935};
  ASSERT_EQ(m_touch->UpdateCalibrationParam(corners), 1);
  refresh();
  const WORD expected[8] = {110, 120, 1930, 115, 105, 1935, 1925, 1940};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(stored[k], expected[k]) << k;

  // A linearization: table in words 8-32, measured corners in 33-40, defaults in 0-7.
  LINZ_INFO block{};
  for (int k = 0; k < 4; ++k) block.Cal[k] = {static_cast<SHORT>(corners[2 * k]), static_cast<SHORT>(corners[2 * k + 1])};
  block.Linz[1][2] = {-5, 7};
  block.Linz[4][4] = {127, -127};
  ASSERT_EQ(m_touch->UpdateControllerParam(&block), 1);
  refresh();
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(stored[k], g_DefaultCalCorners[k]) << k;
    EXPECT_EQ(stored[33 + k], expected[k]) << k;
  }
  EXPECT_EQ(stored[8 + 5 * 2 + 1], 0x07FB);
  EXPECT_EQ(stored[8 + 5 * 4 + 4], 0x817F);
  // Calibrating over a table keeps the table and puts the corners beside it.
  const SHORT corners2[8] = {100, 100, 1900, 100, 1900, 1900, 100, 1900};
  ASSERT_EQ(m_touch->UpdateCalibrationParam(corners2), 1);
  refresh();
  EXPECT_EQ(stored[0], 102);
  EXPECT_EQ(stored[33 + 2], 1900);
  EXPECT_EQ(stored[8 + 5 * 2 + 1], 0x07FB);

  // Clear: the corners measured with the table become the calibration, the table goes.
  ASSERT_EQ(m_touch->ClearLinzParam(), 1);
  refresh();
  for (int w = 8; w <= 32; ++w) EXPECT_EQ(stored[w], 0) << w;
  EXPECT_EQ(stored[2], 1900);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(stored[33 + k], g_DefaultCalCorners[k]) << k;
  EXPECT_EQ(CalcWordCheckSum(stored.data(), 63), stored[63]);

  // The tuning words with their checksum.
  m_touch->m_wEeprom[52] = static_cast<WORD>(m_touch->m_wEeprom[52] + 1);
  ASSERT_EQ(m_touch->UpdateZarnikAdvData2EEPROM(), 1);
  refresh();
  EXPECT_EQ(stored[52], m_touch->m_wEeprom[52]);
}

TEST_P(UtilityController, WordsAboveTheCalibrationBlockUseTheirOwnCommands) {
  const WORD w100 = EepromWord(m_controller, 100);
  WORD v = 0;
  ASSERT_EQ(m_touch->GetEEPROMDataEx(100, &v), 1);
  EXPECT_EQ(v, w100);
  m_controller->TakeWrites();
  ASSERT_EQ(m_touch->SaveEEPROMDataEx(100, static_cast<WORD>(w100 ^ 0x1234)), 1);
  EXPECT_EQ(EepromWord(m_controller, 100), w100 ^ 0x1234);
  bool sawC = false, sawX = false, sawZ = false;
  for (const auto& p : m_controller->TakeWrites()) {
    if (p.size() > 3) {
      for (size_t i = 0; i + 1 < p.size(); ++i) {
        if (p[i] == 0x02 && p[i + 1] == 'C') sawC = true;
        if (p[i] == 0x02 && p[i + 1] == 'x') sawX = true;
        if (p[i] == 0x04 && p[i + 1] == 'z') sawZ = true;
      }
    }
  }
  EXPECT_TRUE(sawX);
  EXPECT_TRUE(sawZ);
  EXPECT_FALSE(sawC) << "word 100 must not be read with the calibration-block command";
  // The same value again: read, no write.
  ASSERT_EQ(m_touch->SaveEEPROMDataEx(100, static_cast<WORD>(w100 ^ 0x1234)), 1);
  for (const auto& p : m_controller->TakeWrites())
    for (size_t i = 0; i + 1 < p.size(); ++i) EXPECT_FALSE(p[i] == 0x04 && p[i + 1] == 'z');
  ASSERT_EQ(m_touch->SaveEEPROMDataEx(100, w100), 1);
  // Words 0-63 through the same calls.
  ASSERT_EQ(m_touch->ReadAndVerifyController(), 1);
  ASSERT_EQ(m_touch->GetEEPROMDataEx(5, &v), 1);
  EXPECT_EQ(v, m_touch->m_wEeprom[5]);
  EXPECT_EQ(m_touch->GetEEPROMDataEx(256, &v), 0);
}

INSTANTIATE_TEST_SUITE_P(DefaultMachine, UtilityController, ::testing::Values("resistive", "pcap", "rs232"));

// ---- parameter block ----

TEST(UtilityParamBlock, ReadsWritesAndVerifiesTheBlock) {
  auto controller = Controller("pcap");
  auto touch = TouchOf("pcap");
  ASSERT_EQ(touch->Open(), 1);
  BYTE block[128];
  ASSERT_EQ(ReadCtrlParamBlock(touch.get(), block), 1);
  WORD words[64];
  std::memcpy(words, block, sizeof words);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(words[i], EepromWord(controller, 192 + i)) << i;

  // The edge page's fields: word 0 and bytes 12-15.
  words[0] = static_cast<WORD>(words[0] ^ 1);
  words[6] = 0x1111;
  words[7] = 0x2222;
  words[63] = CalcWordCheckSum(words, 63);
  ASSERT_EQ(WriteCtrlParamBlock(touch.get(), reinterpret_cast<const BYTE*>(words)), 1);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(EepromWord(controller, 192 + i), words[i]) << i;

  // A block whose checksum does not hold: written as given, and the read-back says so.
  words[63] = static_cast<WORD>(words[63] + 1);
  EXPECT_EQ(WriteCtrlParamBlock(touch.get(), reinterpret_cast<const BYTE*>(words)), 0);
  BYTE again[128];
  EXPECT_EQ(ReadCtrlParamBlock(touch.get(), again), 0);
  EXPECT_EQ(std::memcmp(again, words, sizeof again), 0) << "the caller's copy is filled either way";
  words[63] = CalcWordCheckSum(words, 63);
  ASSERT_EQ(WriteCtrlParamBlock(touch.get(), reinterpret_cast<const BYTE*>(words)), 1);
  touch->Close();
}

TEST(UtilityParamBlock, ClosingTheProgressDialogEndsTheWriteWithAFailure) {
  struct CJob {
    CParamProgressDlg* pDialog;
    int nSteps;
  };
  CParamProgressDlg dialog;
  CJob job{&dialog, 0};
  dialog.m_nFirst = 10;
  dialog.m_nLast = 20;
  dialog.m_pContext = &job;
  dialog.m_pfnStep = [](LPVOID pContext, INT) -> BOOL {
    auto* p = static_cast<CJob*>(pContext);
    if (++p->nSteps == 3) ::PostMessageA(p->pDialog->GetSafeHwnd(), WM_CLOSE, 0, 0);
    return TRUE;
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_LT(job.nSteps, 11);

  CParamProgressDlg all;
  int steps = 0;
  all.m_nFirst = 3;
  all.m_nLast = 7;
  all.m_pContext = &steps;
  all.m_pfnStep = [](LPVOID pContext, INT) -> BOOL { return ++*static_cast<int*>(pContext) != 0; };
  EXPECT_EQ(all.DoModal(), IDOK);
  EXPECT_EQ(steps, 5);
}

// ---- the reader's sorting ----

struct CCollected {
  std::vector<std::vector<BYTE>> replies;
  std::vector<std::pair<WPARAM, LPARAM>> touches;
};

LRESULT WINAPI CollectReply(ULONG_PTR user, WPARAM wParam, LPARAM lParam) {
  auto* c = reinterpret_cast<CCollected*>(user);
  const BYTE* p = reinterpret_cast<const BYTE*>(lParam);
  c->replies.emplace_back(p, p + wParam);
  return 0;
}

LRESULT WINAPI CollectTouch(ULONG_PTR user, WPARAM wParam, LPARAM lParam) {
  reinterpret_cast<CCollected*>(user)->touches.emplace_back(wParam, lParam);
  return 0;
}

void Feed(CHidTouch& touch, std::initializer_list<BYTE> bytes, DWORD count = 64) {
  BYTE report[VENDOR_REPORT_LENGTH] = {};
  std::copy(bytes.begin(), bytes.end(), report);
  touch.ProcessReport(report, count);
}

TEST(UtilityReader, SortsTouchReportsRepliesAndTexts) {
  CHidTouch touch("", "");
  CCollected c;
  const auto ul = reinterpret_cast<ULONG_PTR>(&c);
  touch.AddCallbackHook(ul, 0, CollectTouch);
  for (BYTE cmd : {'E', 'F', 'D', 'C'}) touch.AddCallbackHook(ul, cmd, CollectReply);
  touch.AddCallbackHookSub(ul, '3', 0x0C, CollectReply);

  // Touch reports: bit 7, or bit 5 with a 0x4_ in byte 6.
  Feed(touch, {0x03, 0x81, 0x00, 0x08, 0x00, 0x04});
  Feed(touch, {0x03, 0x21, 0x10, 0x00, 0x20, 0x00, 0x41});
  Feed(touch, {0x03, 0x21, 0x10, 0x00, 0x20, 0x00, 0x51}, 7);  // not a touch: a reply of command 0x10
  ASSERT_EQ(c.touches.size(), 2u);
  EXPECT_EQ(c.touches[0].first, 0x81u);
  EXPECT_EQ(c.touches[0].second, 0x04000800);
  EXPECT_EQ(c.touches[1].second, 0x00200010);
  EXPECT_TRUE(c.replies.empty());

  // A text over three reports: [03 04 'E' 7 a b], then 3 bytes per report with byte 2 = 0.
  Feed(touch, {0x03, 0x04, 'E', 7, 'T', 'R'});
  Feed(touch, {0x03, 0x04, 'C', 1, 2, 3}, 7);  // another reply meanwhile: dropped
  Feed(touch, {0x03, 0x00, 0x00, '4', '0', '0'});
  Feed(touch, {0x03, 0x00, 0x00, '0', 'U', 0});
  ASSERT_EQ(c.replies.size(), 1u);
  EXPECT_EQ(c.replies[0].size(), 10u);
  EXPECT_EQ(std::string(c.replies[0].begin() + 3, c.replies[0].end()), "TR4000U");
  EXPECT_EQ(c.replies[0][1], 8);

  // A total of 2 or less: the report itself, length 64.
  Feed(touch, {0x03, 0x04, 'F', 2, 'A', 'B'}, 7);
  ASSERT_EQ(c.replies.size(), 2u);
  EXPECT_EQ(c.replies[1].size(), 64u);
  // Not byte 1 = 4: as read.
  Feed(touch, {0x03, 0x05, 'F', 9, 'A', 'B', 'C'}, 7);
  EXPECT_EQ(c.replies.back().size(), 7u);

  // 'D' of a single-packet controller goes as it comes.
  touch.m_bSinglePacketD = 1;
  Feed(touch, {0x03, 0x04, 'D', 5, '1', '2'}, 7);
  EXPECT_EQ(c.replies.back().size(), 7u);
  EXPECT_EQ(c.replies.back()[2], 'D');
  touch.m_bSinglePacketD = 0;

  // A hostile total is cut to what one packet holds.
  const size_t before = c.replies.size();
  Feed(touch, {0x03, 0x04, 'E', 0xFF, 'a', 'b'});
  for (int i = 0; i < 30 && c.replies.size() == before; ++i) Feed(touch, {0x03, 0x00, 0x00, 'c', 'c', 'c'});
  ASSERT_EQ(c.replies.size(), before + 1);
  EXPECT_EQ(c.replies.back().size(), 64u);
  EXPECT_EQ(c.replies.back()[1], 62);

  // Sub-command filter.
  Feed(touch, {0x03, 0x03, '3', 0x0D, 1}, 7);
  EXPECT_EQ(c.replies.size(), before + 1);
  Feed(touch, {0x03, 0x03, '3', 0x0C, 1}, 7);
  EXPECT_EQ(c.replies.size(), before + 2);
}

TEST(UtilityReader, AnInputLengthOutsideFourToSixtyFourReadsNothing) {
  auto controller = Controller("resistive");
  platform::CClockSpeedScope fast(50);  // the replies that never come time out quickly
  for (int length : {3, 65}) {
    auto touch = TouchOf("resistive");
    touch->m_nInputLength = length;
    touch->m_nOutputLength = 64;
    ASSERT_EQ(touch->Open(), 1);
    BYTE mode = 0;
    EXPECT_EQ(touch->GetConstMode(&mode), 0) << "no reader, no reply";
    touch->Close();
  }
}

TEST(UtilityReader, OpenNeedsAPathAndAFailedOpenKeepsNoHandle) {
  CHidTouch none;
  EXPECT_EQ(none.Open(), 0);
  CHidTouch missing("\\\\?\\hid#nothing#1#{4d1e55b2-f16f-11cf-88cb-001111000030}", "x");
  EXPECT_EQ(missing.Open(), 0);
  EXPECT_FALSE(missing.IsOpen());
}

}  // namespace
