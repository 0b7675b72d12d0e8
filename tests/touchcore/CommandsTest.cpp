// The command set against the emulated controllers through the real path (overlapped I/O, the
// reader thread, listeners): the bytes each method sends, the reply it accepts, its result and
// outputs, and its tries and time-outs on the fast clock.
#include <functional>

#include "tests/support/TextForms.h"
#include "platform/base/DebugOutput.h"
#include "platform/ui/Displays.h"
#include "tests/touchcore/TouchMachine.h"

using namespace touchtest;

namespace {

// Fixture that drives one emulated controller at a time through a handle from OpenHidTouch. A test
// calls Open with the controller's name, calls methods on m_touch, and compares what Writes()
// returns with the packets it expects. TearDown runs Close, so reply faults are cleared even when
// an ASSERT ends a test early.
class Commands : public ::testing::Test {
 protected:
  void Open(const std::string& name) {
    m_controller = Controller(name);
    m_handle = OpenHidTouch(DescOf(name));
    ASSERT_NE(m_handle, nullptr);
    m_touch = g_HidTouchList.Find(m_handle);
    // Packets recorded before this point are thrown away, so the first Writes() of a test starts
    // with that test's own commands.
    m_controller->TakeWrites();
  }
  void TearDown() override { Close(); }
  // Does nothing when no device is open, so a test may call it between two Opens and TearDown may
  // call it again. Of the model's state it resets only the reply faults: a test that calls
  // SetRemoved or SetTextForm has to put that back itself.
  void Close() {
    if (!m_touch) return;
    m_controller->WithModel([](sim::CControllerModel& model) {
      model.ClearFaults();
      return 0;
    });
    m_touch->Close();
    m_touch = CHidTouchRef();
    g_HidTouchList.Remove(m_handle);
  }
  // Spoils the replies to one command, given as the packet's third byte ('[' or 'E' below). With
  // drop set the reply is lost; otherwise it arrives damaged in the way asked for. The fault stays
  // in force until Close clears it.
  void Fault(int command, bool drop, sim::EDamage damage = sim::EDamage::None) {
    m_controller->WithModel([&](sim::CControllerModel& model) {
      sim::CReplyFault fault;
      fault.m_bDrop = drop;
      fault.m_Damage = damage;
      model.SetFault(fault, command);
      return 0;
    });
  }
  // Hands over the recorded packets and empties the record, so each call returns just what came
  // since the one before. The packet counts below rely on this.
  std::vector<std::vector<uint8_t>> Writes() { return m_controller->TakeWrites(); }

  std::shared_ptr<sim::CEmulatedController> m_controller;
  HTOUCHDEV m_handle = nullptr;
  CHidTouchRef m_touch;
};

// One row of a packet table. In sent, byte 0 is the report id, byte 1 the number of bytes that
// follow it, and byte 2 the command, so the row holds sent[1] + 2 bytes: {0x03, 0x03, '4', 0x04,
// 0x03} has length 3 and 5 bytes. RunTable reads sent[2], so a row needs at least three bytes.
struct CMethodCase {
  const char* name;
  std::function<int(CHidTouch&)> call;
  std::vector<BYTE> sent;  // the packet, as the first bytes of the 64-byte report
  int result;
};

// Each method's packet: items '4' and '5' (and the event packets among them) are answered by
// the driver and never reach the controller; every other packet reaches it as the driver
// forwards it (its own header 0x0A, the packet's length n + 2).
void RunTable(Commands* test, CHidTouch& touch, const std::vector<CMethodCase>& cases,
              const std::function<std::vector<std::vector<uint8_t>>()>& writes) {
  // Rows run in order on the same open device, so a setter's value is still in force for the rows
  // after it.
  for (const CMethodCase& c : cases) {
    EXPECT_EQ(c.call(touch), c.result) << c.name;
    // Taking the packets after every row keeps one row's traffic from being counted for the next.
    auto sent = writes();
    const bool answeredByDriver = c.sent[2] == '4' || c.sent[2] == '5';
    if (answeredByDriver) {
      EXPECT_TRUE(sent.empty()) << c.name << ": reached the controller";
      continue;
    }
    // A command without a reply may still be on its way through the driver's transmit thread.
    for (int i = 0; i < 200 && sent.empty(); ++i) {
      // Up to 200 rounds of 10 ms, about 2 s, pass before the row counts as not sent.
      Sleep(10);
      sent = writes();
    }
    // A failed ASSERT leaves RunTable only: the remaining rows are skipped, but the calling test
    // goes on with its own checks.
    ASSERT_FALSE(sent.empty()) << c.name << ": nothing reached the controller";
    // Only the header byte changes, so {0x03, 0x01, 'g'} is expected as {0x0A, 0x01, 'g'}. The
    // vectors are compared whole, length included, so the zero padding of the 64-byte report must
    // not be part of what the controller records.
    std::vector<BYTE> wire = c.sent;
    wire[0] = 0x0A;
    EXPECT_EQ(sent[0], wire) << c.name;
  }
  (void)test;
}

TEST_F(Commands, ItemsAndModesOfTheResistiveController) {
  Open("resistive");
  // The rows' lambdas write into these by reference, and several rows share b1, b2 and w. After
  // the table these hold the last writer's value, which is why the getters are called again below
  // before their outputs are checked.
  BYTE b1 = 0, b2 = 0, b3 = 0;
  WORD w = 0;
  DWORD d = 0;
  // Filled by the GetCalRectInfo row alone, so it can be checked after the table without another
  // call. The last two corners change places on the way: (102, 1945), (1945, 1945) in the reply
  // come out as (1945, 1945), (102, 1945).
  WORD rect[8] = {};
  // Two-byte item values go low byte first: 300 is 0x012C and is sent as 0x2C, 0x01. SetReportMode
  // joins its first two arguments in one byte, 0x02 | 0x80 = 0x82.
  const std::vector<CMethodCase> cases = {
      {"SetHidReportFormat", [](CHidTouch& t) { return t.SetHidReportFormat(HID_CALED); }, {0x03, 0x02, '4', 0x01}, 1},
      {"SoftRestartAndApplySetting", [](CHidTouch& t) { return t.SoftRestartAndApplySetting(); }, {0x03, 0x02, '4', 0x02}, 1},
      {"GetHidReportFormat", [&](CHidTouch& t) { return t.GetHidReportFormat(&b1); }, {0x03, 0x02, '5', 0x00}, 1},
      {"SetBeepMode", [](CHidTouch& t) { return t.SetBeepMode(0x03); }, {0x03, 0x03, '4', 0x04, 0x03}, 1},
      {"GetBeepMode", [&](CHidTouch& t) { return t.GetBeepMode(&b2); }, {0x03, 0x02, '5', 0x04}, 1},
      {"SetBeepFreq", [](CHidTouch& t) { return t.SetBeepFreq(0x1234); }, {0x03, 0x04, '4', 0x05, 0x34, 0x12}, 1},
      {"GetBeepFreq", [&](CHidTouch& t) { return t.GetBeepFreq(&w); }, {0x03, 0x02, '5', 0x05}, 1},
      {"SetBeepDuration", [](CHidTouch& t) { return t.SetBeepDuration(300); }, {0x03, 0x04, '4', 0x06, 0x2C, 0x01}, 1},
      {"GetBeepDuration", [&](CHidTouch& t) { return t.GetBeepDuration(&w); }, {0x03, 0x02, '5', 0x06}, 1},
      {"SetReportMode", [](CHidTouch& t) { return t.SetReportMode(0x02, 0x80, 20); }, {0x03, 0x04, '4', 0x07, 0x82, 20}, 1},
      {"GetReportMode", [&](CHidTouch& t) { return t.GetReportMode(&b1, &b2, &b3); }, {0x03, 0x03, '5', 0x07, 0xFF}, 1},
      {"GetReportModeOld", [&](CHidTouch& t) { return t.GetReportModeOld(&b1, &b2, &b3); }, {0x03, 0x03, '4', 0x07, 0xFF}, 1},
      {"SetTouchFunction", [](CHidTouch& t) { return t.SetTouchFunction(1); }, {0x03, 0x03, '4', 0x09, 0x01}, 1},
      {"GetTouchFunction", [&](CHidTouch& t) { return t.GetTouchFunction(&b1); }, {0x03, 0x02, '5', 0x09}, 1},
      {"GetCalRectInfo", [&](CHidTouch& t) { return t.GetCalRectInfo(rect); }, {0x03, 0x02, '5', 0x0A}, 1},
      {"SetBeepRefEvent", [](CHidTouch& t) { return t.SetBeepRefEvent(0x0ABC); }, {0x03, 0x05, '4', 0x10, 0x00, 0xBC, 0x0A}, 1},
      {"SetBeepDeRefEvent", [](CHidTouch& t) { return t.SetBeepDeRefEvent(0x0ABC); }, {0x03, 0x05, '4', 0x10, 0x01, 0xBC, 0x0A}, 1},
      {"SetRemoveRefEvent", [](CHidTouch& t) { return t.SetRemoveRefEvent(0x0DEF); }, {0x03, 0x05, '4', 0x11, 0x00, 0xEF, 0x0D}, 1},
      {"SetRemoveDeRefEvent", [](CHidTouch& t) { return t.SetRemoveDeRefEvent(0x0DEF); }, {0x03, 0x05, '4', 0x11, 0x01, 0xEF, 0x0D}, 1},
      {"ResetDevFirmware", [](CHidTouch& t) { return t.ResetDevFirmware(); }, {0x03, 0x01, 'g'}, 1},
      {"DevCheckDevice", [](CHidTouch& t) { return t.DevCheckDevice(); }, {0x03, 0x01, 'A'}, 1},
      {"SetDigiMode", [](CHidTouch& t) { return t.SetDigiMode(2); }, {0x03, 0x02, 0x7F, 0x02}, 1},
      {"GetDigiMode", [&](CHidTouch& t) { return t.GetDigiMode(&d); }, {0x03, 0x01, '~'}, 1},
      {"SetCalibrationMode", [](CHidTouch& t) { return t.SetCalibrationMode(0, 1, 5); }, {0x03, 0x04, '[', 0x00, 0x01, 0x05}, 1},
      {"FinishCalibration", [](CHidTouch& t) { return t.FinishCalibration(1); }, {0x03, 0x03, '[', 0x02, 0x01}, 1},
      {"SetDiagCalMode", [](CHidTouch& t) { return t.SetDiagCalMode(1); }, {0x03, 0x03, '6', 0x0E, 0x01}, 1},
  };
  // Drops earlier debug text, so the DigiMode line looked for below has to come from this test.
  platform::CDebugOutput::Take();
  RunTable(this, *m_touch.Get(), cases, [&] { return Writes(); });

  // Outputs of the item getters, as the driver's settings and the calibration block give them.
  EXPECT_EQ(m_touch->GetBeepFreq(&w), 1);
  EXPECT_EQ(w, 0x1234);
  EXPECT_EQ(m_touch->GetBeepMode(&b2), 1);
  EXPECT_EQ(b2, 0x03);
  EXPECT_EQ(m_touch->GetHidReportFormat(&b1), 1);
  EXPECT_EQ(b1, HID_CALED);
  // Corners in corner-record order from a reply in EEPROM order.
  EXPECT_EQ(std::vector<WORD>(rect, rect + 8), std::vector<WORD>({102, 102, 1945, 102, 1945, 1945, 102, 1945}));
  // GetDigiMode is the only row that writes d, and it runs right after SetDigiMode(2).
  EXPECT_EQ(d, 2u);
  EXPECT_NE(platform::CDebugOutput::Take().find("DigiMode = 0x2\r\n\r\n"), std::string::npos);
  // The driver keeps item 9 (touch disabled) for the controller: touch on again for what follows.
  EXPECT_EQ(m_touch->SetTouchFunction(0), 1);
}

TEST_F(Commands, IdentityTextsAreTerminatedAndCut) {
  Open("resistive");
  char text[64];
  // With no zero byte in the buffer beforehand, the string comparison passes only if the method
  // writes the terminator itself.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(m_touch->GetDevModelName(text), 1);
  EXPECT_STREQ(text, "TR4000U");
  // The last byte was 'x' before the call, so the method writes as far as byte 63: a caller has to
  // pass a buffer of at least 64 bytes.
  EXPECT_EQ(text[63], 0);
  EXPECT_EQ(m_touch->GetDevTypeName(text), 1);
  EXPECT_STREQ(text, "Resistive");
  // The buffer still holds "Resistive", which is longer than "4.12"; without a terminator of its
  // own the result would read "4.12stive".
  EXPECT_EQ(m_touch->GetDevVersion(text), 1);
  EXPECT_STREQ(text, "4.12");
}

// Texts of every length in both forms a controller may send them: several reports, or one packet
// (as PCAP firmware sends its version). A 1- or 2-character text never carries its length byte.
TEST_F(Commands, TextsArriveWholeInEitherForm) {
  struct {
    const char* controller;
    int (CHidTouch::*read)(LPSTR);
    const char* text;
  } cases[] = {
      {"panel72", &CHidTouch::GetDevVersion, "AB"},
      {"pcap", &CHidTouch::GetDevVersion, "2.05"},
      {"resistive", &CHidTouch::GetDevModelName, "TR4000U"},
      {"resistive", &CHidTouch::GetDevTypeName, "Resistive"},
  };
  for (const auto form : {sim::ETextForm::MultiReport, sim::ETextForm::SinglePacket}) {
    for (const auto& c : cases) {
      // The checks in this loop carry no message of their own, so the trace names the controller,
      // text and form of a failing round.
      SCOPED_TRACE(std::string(c.controller) + " " + c.text + (form == sim::ETextForm::SinglePacket ? " one packet" : ""));
      Open(c.controller);
      // The comma expression makes the callback return 0 whatever SetTextForm gives. The form
      // belongs to the controller's model, not to the handle, so it is set back to MultiReport
      // before the round ends.
      Controller(c.controller)->WithModel([form](sim::CControllerModel& m) { return m.SetTextForm(form), 0; });
      char text[64];
      std::memset(text, 'x', sizeof text);
      EXPECT_EQ((m_touch.Get()->*c.read)(text), 1);
      EXPECT_STREQ(text, c.text);
      Controller(c.controller)->WithModel([](sim::CControllerModel& m) {
        return m.SetTextForm(sim::ETextForm::MultiReport), 0;
      });
      // Each round opens another device into the same members, so the current one has to be closed
      // first.
      Close();
    }
  }
}

TEST_F(Commands, TextsOfEveryLengthInEveryForm) {
  Open("resistive");
  // The lambda reads through m_touch, so the device must stay open until the helper returns.
  texttest::ExpectEveryTextForm(Controller("resistive"), 'E', "TR4000U",
                                [&](char* out) { return m_touch->GetDevModelName(out); });
}

TEST_F(Commands, DiagnosticsAndFirmwareUpdateOfThePcapController) {
  Open("pcap");
  BYTE b1 = 0, b2 = 0;
  WORD w = 0;
  PCAP_INFO info{};
  const BYTE data[4] = {1, 2, 3, 4};
  // Byte order differs between the groups. The PCAPDiag methods send 16-bit arguments high byte
  // first (0x0102 as 0x01, 0x02), while DevIAPComplete sends them low byte first (0x1234 as 0x34,
  // 0x12). DevIAPSetData's count of 4 has no byte of its own: it shows in the length, 5 fixed
  // bytes + 4 of data = 9.
  const std::vector<CMethodCase> cases = {
      {"PCAPQueryXY", [&](CHidTouch& t) { return t.PCAPQueryXY(&b1, &b2); }, {0x03, 0x02, '6', 0x0F}, 1},
      {"PCAPGetSingleData", [&](CHidTouch& t) { return t.PCAPGetSingleData(&b1, &b2); }, {0x03, 0x02, '6', 0x10}, 1},
      {"PCAPGetMultiData", [&](CHidTouch& t) { return t.PCAPGetMultiData(&b1, &b2); }, {0x03, 0x02, '6', 0x11}, 1},
      {"PCAPGetMultiDataX", [&](CHidTouch& t) { return t.PCAPGetMultiDataX(&b1, &b2); }, {0x03, 0x02, '6', 0x3B}, 1},
      {"PCAPGetMultiDataY", [&](CHidTouch& t) { return t.PCAPGetMultiDataY(&b1, &b2); }, {0x03, 0x02, '6', 0x3C}, 1},
      {"PCAPGetRawPoint", [&](CHidTouch& t) { return t.PCAPGetRawPoint(&b1, &b2); }, {0x03, 0x02, '6', 0x13}, 1},
      {"PCAPStopGetData", [&](CHidTouch& t) { return t.PCAPStopGetData(&b1, &b2); }, {0x03, 0x02, '6', 0x12}, 1},
      {"PCAPDrawTestMode", [](CHidTouch& t) { return t.PCAPDrawTestMode(1); }, {0x03, 0x03, '6', 0x3E, 0x01}, 1},
      {"PCAPResetDefaultStray", [](CHidTouch& t) { return t.PCAPResetDefaultStray(); }, {0x03, 0x02, '6', 0x3D}, 1},
      {"PCAPGetInfo", [&](CHidTouch& t) { return t.PCAPGetInfo(&info); }, {0x03, 0x02, '6', 0x14}, 1},
      {"PCAPDiagnose_1", [](CHidTouch& t) { return t.PCAPDiagnose_1(7, 0x0102, 0x0304, 0x0506, 0x0708); },
       {0x03, 0x0C, '6', 0x15, 7, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00}, 1},
      {"PCAPDiagnose_2", [](CHidTouch& t) { return t.PCAPDiagnose_2(7, 0x0102, 0x0304, 0x0506, 0x0708); },
       {0x03, 0x0C, '6', 0x16, 7, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00}, 1},
      {"PCAPDiagnose_3", [](CHidTouch& t) { return t.PCAPDiagnose_3(7, 0x0102, 0x0304); },
       {0x03, 0x08, '6', 0x17, 7, 0x01, 0x02, 0x03, 0x04, 0x00}, 1},
      {"PCAPDiagnose_SetChannel", [](CHidTouch& t) { return t.PCAPDiagnose_SetChannel(0x0102, 0x0304); },
       {0x03, 0x08, '6', 0x1E, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00}, 1},
      {"PCAPDiagSlaveIC", [](CHidTouch& t) { return t.PCAPDiagSlaveIC(0x0102, 0x0304); },
       {0x03, 0x06, '6', 0x2F, 0x01, 0x02, 0x03, 0x04}, 1},
      {"PCAPDiagOPBuffer", [](CHidTouch& t) { return t.PCAPDiagOPBuffer(); }, {0x03, 0x02, '6', 0x32}, 1},
      {"PCAPDiagOPAFE", [](CHidTouch& t) { return t.PCAPDiagOPAFE(); }, {0x03, 0x02, '6', 0x35}, 1},
      {"PCAPDiagChannelSelf", [](CHidTouch& t) { return t.PCAPDiagChannelSelf(1, 2, 3); }, {0x03, 0x05, '6', 0x38, 1, 2, 3}, 1},
      {"PCAPDiagChannelMutual", [](CHidTouch& t) { return t.PCAPDiagChannelMutual(1, 2, 3); }, {0x03, 0x05, '6', 0x39, 1, 2, 3}, 1},
      {"PCAPDiagChannelStop", [](CHidTouch& t) { return t.PCAPDiagChannelStop(); }, {0x03, 0x02, '6', 0x3A}, 1},
      {"DevIAPQuerySupport", [](CHidTouch& t) { return t.DevIAPQuerySupport(); }, {0x03, 0x02, '9', 0x00}, 1},
      {"DevIAPQueryReady", [](CHidTouch& t) { return t.DevIAPQueryReady(); }, {0x03, 0x02, '9', 0x01}, 1},
      {"DevIAPQueryVersion", [&](CHidTouch& t) { return t.DevIAPQueryVersion(&b1, &b2); }, {0x03, 0x02, '9', 0x02}, 1},
      {"DevIAPQueryDevID", [&](CHidTouch& t) { return t.DevIAPQueryDevID(&w); }, {0x03, 0x02, '9', 0x03}, 1},
      {"DevIAPFlashErase", [](CHidTouch& t) { return t.DevIAPFlashErase(); }, {0x03, 0x02, ':', 0x04}, 1},
      {"DevIAPSetData", [&](CHidTouch& t) { return t.DevIAPSetData(0x10, 0x20, 4, 9, data); },
       {0x03, 0x09, ':', 0x01, 0x10, 0x20, 9, 1, 2, 3, 4}, 1},
      {"DevIAPComplete", [](CHidTouch& t) { return t.DevIAPComplete(0x1234, 0x5678); },
       {0x03, 0x06, ':', 0x05, 0x34, 0x12, 0x78, 0x56}, 1},
      {"DevIAPInvalidAppInfo", [](CHidTouch& t) { return t.DevIAPInvalidAppInfo(); },
       {0x03, 0x05, ':', 0xFE, 0x5A, 0xA5, 0x3C}, 1},
      {"DevMCUReset", [](CHidTouch& t) { return t.DevMCUReset(); }, {0x03, 0x02, ':', 0xFF}, 1},
  };
  RunTable(this, *m_touch.Get(), cases, [&] { return Writes(); });
  const auto& identity = m_controller->WithModel([](sim::CControllerModel& m) { return m.Identity(); });
  // w is written by the DevIAPQueryDevID row alone; the expected id comes from the model, so the
  // test holds no copy of it.
  EXPECT_EQ(w, identity.m_wIapDeviceId);
  // More data than fits one report is refused without any I/O.
  BYTE big[58] = {};
  // Report id and length take 2 bytes and the fixed part 5, so 57 data bytes fill the 64-byte
  // report exactly and 58 would need 65.
  EXPECT_EQ(m_touch->DevIAPSetData(0, 0, 58, 1, big), 0);
  EXPECT_TRUE(Writes().empty());
}

TEST_F(Commands, ResistiveDiagnosticsCheckTheirEchoes) {
  Open("resistive");
  WORD w = 0xFFFF;
  // Some methods share a subcommand. DiagSetVc and DiagSetADPenUp both send 0x29 and differ in
  // length, 5 against 2; DiagSetADPointIndex and DiagGetVc both send 0x27 with one index byte.
  // 16-bit values go high byte first: 0x0456 as 0x04, 0x56.
  const std::vector<CMethodCase> cases = {
      {"DiagTestModeStart", [](CHidTouch& t) { return t.DiagTestModeStart(); }, {0x03, 0x04, '6', 0x1F, 0xA6, 0x18}, 1},
      {"DiagSetVPanel", [](CHidTouch& t) { return t.DiagSetVPanel(1, 2, 3); }, {0x03, 0x05, '6', 0x23, 1, 2, 3}, 1},
      {"DiagSetADPointIndex", [](CHidTouch& t) { return t.DiagSetADPointIndex(4); }, {0x03, 0x03, '6', 0x27, 4}, 1},
      {"DiagSetTestMode", [](CHidTouch& t) { return t.DiagSetTestMode(2); }, {0x03, 0x03, '6', 0x21, 2}, 1},
      {"DiagSetVc", [](CHidTouch& t) { return t.DiagSetVc(3, 0x0456); }, {0x03, 0x05, '6', 0x29, 3, 0x04, 0x56}, 1},
      {"DiagGetVc", [&](CHidTouch& t) { return t.DiagGetVc(3, &w); }, {0x03, 0x03, '6', 0x27, 3}, 1},
      {"DiagGetAD", [&](CHidTouch& t) { return t.DiagGetAD(3, &w); }, {0x03, 0x03, '6', 0x25, 3}, 1},
      {"DiagGetR1R2", [&](CHidTouch& t) { return t.DiagGetR1R2(3, &w); }, {0x03, 0x03, '6', 0x2B, 3}, 1},
      {"DiagSetADPenUp", [](CHidTouch& t) { return t.DiagSetADPenUp(); }, {0x03, 0x02, '6', 0x29}, 1},
      {"DiagTestModeDone", [](CHidTouch& t) { return t.DiagTestModeDone(); }, {0x03, 0x02, '6', 0x20}, 1},
  };
  RunTable(this, *m_touch.Get(), cases, [&] { return Writes(); });
  // Index and value differ from those in the table (3 and 0x0456), so a value left over from there
  // cannot pass for this one.
  EXPECT_EQ(m_touch->DiagSetVc(5, 0x0789), 1);
  EXPECT_EQ(m_touch->DiagGetVc(5, &w), 1);
  EXPECT_EQ(w, 0x0789);
}

TEST_F(Commands, AReplyThatFailsItsTestEndsTheMethodAtOnce) {
  Open("resistive");
  // A damaged calibration-mode echo: 0 after one exchange.
  Fault('[', false, sim::EDamage::Payload);
  EXPECT_EQ(m_touch->SetCalibrationMode(0, 1, 5), 0);
  // One packet means no second try: a wrong answer is final, while a missing one is tried again by
  // the methods that have tries left.
  EXPECT_EQ(Writes().size(), 1u);
}

TEST_F(Commands, MissingRepliesCostTheirTimeOutsAndTries) {
  // GetTickCount follows the emulated clock, so the bounds below are emulated milliseconds and not
  // the test's real running time.
  platform::CClockSpeedScope fast(20);
  Open("resistive");
  m_controller->WithModel([](sim::CControllerModel& model) {
    model.SetRemoved(true);  // a controller that answers nothing
    return 0;
  });
  struct Case {
    const char* name;
    std::function<int(CHidTouch&)> call;
    // Packets are still recorded while the controller is silent, so this counts the tries. minMs
    // is the tries times the wait of each: 1 x 3000, 3 x 3000 and 4 x 1500.
    size_t writes;
    DWORD minMs, maxMs;
  } cases[] = {
      {"SetDigiMode", [](CHidTouch& t) { return t.SetDigiMode(1); }, 1, 3000, 4500},
      {"ResetDevFirmware", [](CHidTouch& t) { return t.ResetDevFirmware(); }, 3, 9000, 12500},
      {"DevCheckDevice", [](CHidTouch& t) { return t.DevCheckDevice(); }, 4, 6000, 9500},
  };
  for (const Case& c : cases) {
    const DWORD start = GetTickCount();
    EXPECT_EQ(c.call(*m_touch.Get()), 0) << c.name;
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, c.minMs) << c.name;
    EXPECT_LT(elapsed, c.maxMs) << c.name;
    // The upper time bound alone would let an extra try through in the last two cases (12000 is
    // below 12500, 7500 below 9500); the exact count does not.
    EXPECT_EQ(Writes().size(), c.writes) << c.name;
  }
  // Close does not undo SetRemoved, and other tests use this controller, so it has to answer again
  // before the test ends.
  m_controller->WithModel([](sim::CControllerModel& model) {
    model.SetRemoved(false);
    return 0;
  });
}

TEST_F(Commands, ADamagedReplyCharacterIsNotTakenForTheReply) {
  platform::CClockSpeedScope fast(20);
  Open("pcap");
  Fault('E', false, sim::EDamage::ReplyChar);
  char text[64] = {};
  EXPECT_EQ(m_touch->GetDevModelName(text), 0);
  // A reply with the wrong character is passed over as if none had come, so the method uses up its
  // three tries and returns 0, where a damaged payload ended SetCalibrationMode after one.
  EXPECT_EQ(Writes().size(), 3u);
}

}  // namespace

namespace {

TEST(DoubleClickRange, SetsBothSidesAndReadsThemBackWhenTheyAgree) {
  // Starts from default settings and an empty change list, so the four entries counted below all
  // come from SetTouchDbClickRange.
  platform::ui::ResetSystemParameters();
  CHidTouch touch;  // no device I/O
  EXPECT_EQ(touch.SetTouchDbClickRange(12), 1);
  EXPECT_EQ(touch.GetTouchDbClickRange(), 12);
  const auto changes = platform::ui::SettingChanges();
  ASSERT_EQ(changes.size(), 4u);  // height then width, stored, then broadcast
  EXPECT_EQ(changes[0].m_action, static_cast<UINT>(SPI_SETDOUBLECLKHEIGHT));
  EXPECT_EQ(changes[1].m_action, static_cast<UINT>(SPI_SETDOUBLECLKWIDTH));
  // The flags are compared whole, so the last broadcast entry must carry this flag and no other.
  EXPECT_EQ(changes[3].m_flags, static_cast<UINT>(SPIF_SENDWININICHANGE));
  ::SystemParametersInfoA(SPI_SETDOUBLECLKWIDTH, 20, nullptr, 0);
  // The width is now 20 while the height is still 12. One number cannot describe both, so the
  // getter reports -1.
  EXPECT_EQ(touch.GetTouchDbClickRange(), -1);
}

}  // namespace
