// The controller's command table: request bytes in, reply reports out, for both families.
#include <gtest/gtest.h>

#include "sim/controller/ControllerModel.h"
#include "tests/sim/controller/ControllerTestUtil.h"

namespace sim::test {
namespace {

// Resistive or PCAP stock controller, or a Tobrely controller on firmware that answers the items.
enum class F { R, P, T };

// One row of the table: a request sent to a newly built controller of the given family, and the
// complete list of replies it must give, in order. An empty m_Replies is an expectation too: the
// controller has to stay silent, with no error report for a bad header, a refused word or a
// command of the other family.
struct CCommandCase {
  const char* m_pszName;
  F m_Family;
  Bytes m_Request;
  std::vector<Bytes> m_Replies;
  // Length handed to OnOutputReport, while the buffer behind it stays at 64 bytes. The row with 5
  // cuts off a packet that needs 7 bytes (header, n and five more), and the row with 65 has to be
  // turned down by its length alone.
  size_t m_nLen = 64;
};

// The flag has to be set before the model is built from the identity. With it the model answers
// '4' and '5' itself; the same {3, 2, '4', 0} sent to a resistive controller gets no reply,
// because there the driver answers items.
CControllerIdentity TobrelyOnHidFirmware() {
  CControllerIdentity id = CControllerIdentity::Tobrely();
  id.m_bAnswersItems = true;
  return id;
}

// F::T leaves the switch and takes the last return, so every path returns a model. A value added
// to F without a case of its own would end up there as well and be tested as a Tobrely controller.
CControllerModel Make(F f) {
  switch (f) {
    case F::R: return CControllerModel(CControllerIdentity::Resistive());
    case F::P: return CControllerModel(CControllerIdentity::Pcap());
    case F::T: break;
  }
  return CControllerModel(TobrelyOnHidFirmware());
}

// clang-format off
const CCommandCase kCases[] = {
  {"loopback echoes", F::R, {3, 1, 'A'}, {{3, 1, 'A'}}},
  {"loopback with payload", F::P, {3, 3, 'A', 7, 8}, {{3, 3, 'A', 7, 8}}},
  {"driver header 0x0A accepted", F::R, {0x0A, 1, 'A'}, {{3, 1, 'A'}}},
  {"bad header", F::R, {5, 1, 'A'}, {}},
  {"length 0", F::R, {3, 0, 'A'}, {}},
  {"packet longer than the write", F::R, {3, 5, 'A', 1, 2, 3, 4}, {}, 5},
  {"over-long write", F::R, {3, 1, 'A'}, {}, 65},
  {"unknown command", F::R, {3, 1, 'Q'}, {}},
  {"item commands are the driver's", F::R, {3, 2, '4', 0}, {}},
  // EEPROM words: corners 102 / 1945, checksum over the factory block.
  {"C word 0", F::R, {3, 2, 'C', 0}, {{3, 4, 'C', 0, 0x66, 0x00}}},
  {"C word 2", F::R, {3, 2, 'C', 2}, {{3, 4, 'C', 2, 0x99, 0x07}}},
  {"C resistive checksum", F::R, {3, 2, 'C', 63}, {{3, 4, 'C', 63, 0xCA, 0x48}}},
  {"C PCAP checksum", F::P, {3, 2, 'C', 63}, {{3, 4, 'C', 63, 0x4D, 0x40}}},
  {"C word 64 refused", F::R, {3, 2, 'C', 64}, {}},
  {"C without word", F::R, {3, 1, 'C'}, {}},
  {"B answered X", F::R, {3, 4, 'B', 5, 0x34, 0x12}, {{3, 2, 'X', 5}}},
  {"B short", F::R, {3, 3, 'B', 5, 0x34}, {}},
  {"x param word 192", F::P, {3, 2, 'x', 0xC0}, {{3, 4, '{', 0xC0, 0x00, 0x01}}},
  {"x param checksum 255", F::P, {3, 2, 'x', 0xFF}, {{3, 4, '{', 0xFF, 0xDF, 0x47}}},
  {"z answered with the value", F::P, {3, 4, 'z', 0xD7, 0x01, 0x03}, {{3, 4, '{', 0xD7, 0x01, 0x03}}},
  // The Tobrely firmware reads every word with 'C' as well; its block is the 64-word one.
  {"Tobrely C param word 192", F::T, {3, 2, 'C', 0xC0}, {{3, 4, 'C', 0xC0, 0x00, 0x01}}},
  {"Tobrely C param checksum 255", F::T, {3, 2, 'C', 0xFF}, {{3, 4, 'C', 0xFF, 0xDF, 0x47}}},
  {"Tobrely x param checksum 255", F::T, {3, 2, 'x', 0xFF}, {{3, 4, '{', 0xFF, 0xDF, 0x47}}},
  {"Tobrely B word 64 refused", F::T, {3, 4, 'B', 64, 1, 0}, {}},
  // Items on firmware without a driver in between: sets echoed with '3', gets answered.
  {"item set echoed", F::T, {3, 3, '4', 4, 1}, {{3, 3, '3', 4, 1}}},
  {"item raw echoed", F::T, {3, 2, '4', 0}, {{3, 2, '3', 0}}},
  {"item get before any set", F::T, {3, 2, '5', 5}, {{3, 4, '3', 5, 0, 0}}},
  {"item report format calibrated", F::T, {3, 2, '5', 0}, {{3, 3, '3', 0, 1}}},
  {"item event registration needs a driver", F::T, {3, 5, '4', 0x10, 0, 1, 2}, {}},
  {"item without its number", F::T, {3, 1, '4'}, {}},
  // Texts, restart, modes.
  {"D version", F::R, {3, 1, 'D'}, {{3, 4, 'D', 4, '2', '.'}, {3, 4, 0, '0', '5', 0}}},
  {"restart then ready", F::R, {3, 1, 'g'}, {{3, 1, 'g'}, {3, 1, 'y'}}},
  {"restart with argument", F::R, {3, 2, 'g', 0}, {{3, 1, 'g'}, {3, 1, 'y'}}},
  {"set digi mode", F::P, {3, 2, 0x7F, 5}, {{3, 2, 0x7F, 5}}},
  {"get digi mode", F::P, {3, 1, '~'}, {{3, 2, '~', 0}}},
  {"cal mode on echoed", F::P, {3, 4, '[', 0, 1, 7}, {{3, 4, '[', 0, 1, 7}}},
  {"finish calibration echoed", F::P, {3, 3, '[', 2, 1}, {{3, 3, '[', 2, 1}}},
  {"LED compensate", F::P, {3, 1, 'l'}, {{3, 2, 'l', 1}}},
  // Diagnostics of both families.
  {"diag cal mode R", F::R, {3, 3, '6', 0x0E, 1}, {{3, 3, '6', 0x0E, 1}}},
  {"diag cal mode P", F::P, {3, 3, '6', 0x0E, 1}, {{3, 3, '6', 0x0E, 1}}},
  {"PCAP info", F::P, {3, 2, '6', 0x14}, {{3, 0x0A, '6', 0x14, 0, 10, 0xFF, 0x0F, 0xFF, 0x0F, 0x00, 0x79}}},
  {"PCAP query XY", F::P, {3, 2, '6', 0x0F}, {{3, 4, '6', 0x0F, 40, 24}}},
  {"PCAP multi data X", F::P, {3, 2, '6', 0x3B}, {{3, 4, '6', 0x3B, 40, 0}}},
  {"PCAP stop data", F::P, {3, 2, '6', 0x12}, {{3, 4, '6', 0x12, 0, 0}}},
  {"PCAP diagnose echoed", F::P, {3, 0x0C, '6', 0x15, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0},
                                 {{3, 0x0C, '6', 0x15, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0}}},
  {"PCAP draw test echoed", F::P, {3, 3, '6', 0x3E, 1}, {{3, 3, '6', 0x3E, 1}}},
  {"PCAP sub on resistive", F::R, {3, 2, '6', 0x14}, {}},
  {"resistive sub on PCAP", F::P, {3, 3, '6', 0x25, 1}, {}},
  {"test mode with guard", F::R, {3, 4, '6', 0x1F, 0xA6, 0x18}, {{3, 2, '6', 0x1F}}},
  {"test mode wrong guard", F::R, {3, 4, '6', 0x1F, 0xA6, 0x19}, {}},
  {"test mode done", F::R, {3, 2, '6', 0x20}, {{3, 2, '6', 0x20}}},
  {"set test mode", F::R, {3, 3, '6', 0x21, 5}, {{3, 3, '6', 0x22, 5}}},
  {"set V panel", F::R, {3, 5, '6', 0x23, 1, 2, 3}, {{3, 5, '6', 0x24, 1, 2, 3}}},
  {"get AD high byte first", F::R, {3, 3, '6', 0x25, 2}, {{3, 5, '6', 0x26, 2, 0x04, 0x80}}},
  {"get Vc / point index", F::R, {3, 3, '6', 0x27, 3}, {{3, 5, '6', 0x28, 3, 0x02, 0x30}}},
  {"pen up", F::R, {3, 2, '6', 0x29}, {{3, 2, '6', 0x2A}}},
  {"set Vc echoed", F::R, {3, 5, '6', 0x29, 4, 0x12, 0x34}, {{3, 5, '6', 0x2A, 4, 0x12, 0x34}}},
  {"set Vc short", F::R, {3, 3, '6', 0x29, 4}, {}},
  {"get R1R2", F::R, {3, 3, '6', 0x2B, 1}, {{3, 5, '6', 0x2C, 1, 0x01, 0x88}}},
  // Firmware update.
  {"IAP support", F::R, {3, 2, '9', 0}, {{3, 3, '9', 1, 1}}},
  {"IAP ready", F::R, {3, 2, '9', 1}, {{3, 3, '9', 2, 0}}},
  {"IAP version in application", F::P, {3, 2, '9', 2}, {{3, 4, '9', 4, 0, 0}}},
  {"IAP device id high first", F::P, {3, 2, '9', 3}, {{3, 4, '9', 5, 0x32, 0x00}}},
  {"flash erase", F::P, {3, 2, ':', 4}, {{3, 3, ':', 4, 1}}},
  {"invalidate, right bytes", F::P, {3, 5, ':', 0xFE, 0x5A, 0xA5, 0x3C}, {{3, 3, ':', 0xFE, 1}}},
  {"invalidate, wrong bytes", F::P, {3, 5, ':', 0xFE, 0x5A, 0xA5, 0x3D}, {{3, 3, ':', 0xFE, 0}}},
  {"MCU reset: no reply", F::P, {3, 2, ':', 0xFF}, {}},
  {"set data echoes sequence", F::P, {3, 7, ':', 1, 0x00, 0x10, 7, 0xAA, 0xBB}, {{3, 5, ':', 1, 0x00, 0x10, 7}}},
  {"complete without data", F::P, {3, 6, ':', 5, 1, 0, 2, 0}, {{3, 3, ':', 5, 0}}},
  // Function queries (PCAP only).
  {"function support", F::P, {3, 3, '?', 'k', 0}, {{3, 3, '?', 'k', 0}}},
  {"virtual keys", F::P, {3, 3, '?', 'k', 1}, {{3, 4, '?', 'k', 1, 0}}},
  {"pen information", F::P, {3, 3, '?', 'k', 2},
                          {{3, 0x11, '?', 'k', 2, 1, 1, 2, 2, 4, 2, 0x00, 0x40, 0x00, 0x40, 0, 0, 0, 0}}},
  {"function query on resistive", F::R, {3, 3, '?', 'k', 0}, {}},
};
// clang-format on

TEST(ControllerCommands, TableOfRequestsAndReplies) {
  for (const CCommandCase& c : kCases) {
    SCOPED_TRACE(c.m_pszName);
    // A new model for each row keeps modes, written words and erased flash of one row from
    // changing the next, so rows can be added or moved freely.
    CControllerModel m = Make(c.m_Family);
    CInputReports replies = Send(m, c.m_Request, c.m_nLen);
    // Both sides lose their trailing zeros down to six bytes: an expected {3, 1, 'A'} becomes 3 1
    // 'A' 0 0 0, just as the 64-byte reply does. A zero at the end of an expected reply is
    // therefore held in place only by the length in byte 1. Comparing whole lists also catches
    // surplus or missing reports.
    EXPECT_EQ(Trimmed(replies), Norm(c.m_Replies));
    // The ready report 'y' is the one reply that comes late: a restart gives 'g' with delay 0 and
    // then 'y' with 200. Continuation reports of a text have 0 in byte 2 and so must carry no
    // delay either.
    for (const auto& r : replies) EXPECT_EQ(r.m_ulDelayMs, r[2] == 'y' ? 200u : 0u);
  }
}

TEST(ControllerCommands, TrailingBytesBeyondThePacketAreIgnored) {
  CControllerModel m(CControllerIdentity::Resistive());
  Bytes req{3, 1, 'A', 0xEE, 0xEE};  // n = 1: only 'A' belongs to the packet
  EXPECT_EQ(Trimmed(Send(m, req)), Norm(std::vector<Bytes>{{3, 1, 'A'}}));
}

// Reassembles a text reply the way the host's reader does.
std::string Reassemble(const CInputReports& rs, uint8_t c) {
  EXPECT_FALSE(rs.empty());
  // An ASSERT cannot be used in a function that returns a string, so the EXPECT above records the
  // failure and this return keeps rs[0] from being read out of an empty list.
  if (rs.empty()) return {};
  EXPECT_EQ(rs[0][1], 4);
  EXPECT_EQ(rs[0][2], c);
  // Byte 3 of the first report is the length of the whole text, not of the part in this report.
  // Two characters follow it, and they are filler when the text is shorter.
  const size_t t = rs[0][3];
  std::string text;
  text += static_cast<char>(rs[0][4]);
  text += static_cast<char>(rs[0][5]);
  // Later reports have 0 where the command letter stood and three characters in bytes 3 to 5.
  // "ABCDE" thus travels as 5, "AB" and then "CDE".
  for (size_t i = 1; i < rs.size(); ++i) {
    EXPECT_EQ(rs[i][2], 0) << "continuation " << i;
    for (int k = 3; k < 6; ++k) text += static_cast<char>(rs[i][k]);
  }
  // The last report may be padded, so the collected text can be longer than t. Version "2.05"
  // arrives as "2." and "05" plus one zero, five characters that are cut to four.
  EXPECT_GE(text.size(), t);
  return text.substr(0, t);
}

TEST(ControllerCommands, MultiReportTexts) {
  struct {
    std::string m_strText;
    // One report for the first two characters and one for every further three or part of them. 70
    // characters are cut to 60, which leaves 58 after the first report and needs 20 more, 21 in
    // all. An empty text still takes one report, with length 0.
    size_t m_nReports;
    std::string m_strExpected;
  } cases[] = {
      {"", 1, ""},
      {"AB", 1, "AB"},
      {"ABCDE", 2, "ABCDE"},
      {"PCAP3200-TOUCH-PANEL", 7, "PCAP3200-TOUCH-PANEL"},  // 20 bytes: 2 + 6 x 3
      {std::string(70, 'Z'), 21, std::string(60, 'Z')},     // cut to what the host keeps
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_strText);
    CControllerIdentity id = CControllerIdentity::Pcap();
    // The three text commands read different fields: 'E' the model name, 'F' the type name and 'D'
    // the version. Each is set before the model is built.
    id.m_strModelName = c.m_strText;
    CControllerModel m(id);
    CInputReports rs = Send(m, {3, 1, 'E'});
    ASSERT_EQ(rs.size(), c.m_nReports);
    EXPECT_EQ(Reassemble(rs, 'E'), c.m_strExpected);
  }
  // The short forms byte for byte.
  CControllerIdentity id = CControllerIdentity::Resistive();
  id.m_strTypeName = "AB";
  id.m_strVersion = "ABCDE";
  CControllerModel m(id);
  EXPECT_EQ(Trimmed(Send(m, {3, 1, 'F'})), Norm(std::vector<Bytes>{{3, 4, 'F', 2, 'A', 'B'}}));
  EXPECT_EQ(Trimmed(Send(m, {3, 1, 'D'})),
            Norm(std::vector<Bytes>{{3, 4, 'D', 5, 'A', 'B'}, {3, 4, 0, 'C', 'D', 'E'}}));
}

TEST(ControllerCommands, StateChangesAreRememberedAndRestartClearsThem) {
  CControllerModel m(CControllerIdentity::Resistive());
  Send(m, {3, 5, '6', 0x29, 4, 0x12, 0x34});  // set Vc[4]
  // The value comes back in the byte order it was sent in, high byte first, unlike the EEPROM
  // words of 'B' and 'C', which put the low byte first.
  EXPECT_EQ(Trimmed(Send(m, {3, 3, '6', 0x27, 4})), Norm(std::vector<Bytes>{{3, 5, '6', 0x28, 4, 0x12, 0x34}}));
  Send(m, {3, 2, 0x7F, 9});
  Send(m, {3, 4, '[', 0, 1, 0});
  // 0xA6 and 0x18 are the guard; with any other pair tried in the table the command is ignored and
  // test mode would stay off here.
  Send(m, {3, 4, '6', 0x1F, 0xA6, 0x18});
  EXPECT_EQ(m.DigiMode(), 9);
  EXPECT_TRUE(m.CalibrationMode());
  EXPECT_TRUE(m.TestMode());
  Send(m, {3, 4, '[', 0, 0, 0});
  EXPECT_FALSE(m.CalibrationMode());
  // Calibration mode was just switched off, so it has to be on again for the restart below to have
  // something to clear.
  Send(m, {3, 4, '[', 0, 1, 0});
  Send(m, {3, 1, 'g'});
  EXPECT_EQ(m.RestartCount(), 1u);
  EXPECT_EQ(m.DigiMode(), 0);
  EXPECT_FALSE(m.CalibrationMode());
  EXPECT_FALSE(m.TestMode());
}

TEST(ControllerCommands, FirmwareItemsKeepTheirValuesAndRawReportingEndsWithARestart) {
  CControllerModel m(TobrelyOnHidFirmware());
  // Item 7 takes two bytes and gives both back unchanged. Its query carries an extra 0xFF, while
  // the other queries here consist of the item number alone.
  Send(m, {3, 4, '4', 7, 0x81, 5});  // report mode with its flag and time
  EXPECT_EQ(Trimmed(Send(m, {3, 3, '5', 7, 0xFF})), Norm(std::vector<Bytes>{{3, 4, '3', 7, 0x81, 5}}));
  Send(m, {3, 4, '4', 5, 0x34, 0x12});
  EXPECT_EQ(Trimmed(Send(m, {3, 2, '5', 5})), Norm(std::vector<Bytes>{{3, 4, '3', 5, 0x34, 0x12}}));
  Send(m, {3, 2, '4', 0});
  EXPECT_TRUE(m.RawMode());
  // The report format reads 0 in raw mode and 1 when calibrated, the same number that was used as
  // the item to select it.
  EXPECT_EQ(Trimmed(Send(m, {3, 2, '5', 0})), Norm(std::vector<Bytes>{{3, 3, '3', 0, 0}}));
  Send(m, {3, 2, '4', 1});
  EXPECT_FALSE(m.RawMode());
  // Raw mode is entered once more so that the reset has a mode to end. The reset sends no reply,
  // so its effect can be seen only in the model's state.
  Send(m, {3, 2, '4', 0});
  Send(m, {3, 2, ':', 0xFF});  // MCU reset
  EXPECT_FALSE(m.RawMode());
  EXPECT_EQ(Trimmed(Send(m, {3, 2, '5', 5})), Norm(std::vector<Bytes>{{3, 4, '3', 5, 0x34, 0x12}}))
      << "settings outlive the restart";
}

TEST(ControllerCommands, FirmwareUpdateRunsThroughTheBootLoader) {
  CControllerModel m(CControllerIdentity::Pcap());
  // Reset without invalidating: still the application.
  Send(m, {3, 2, ':', 0xFF});
  EXPECT_FALSE(m.InBootLoader());
  // The three bytes only mark the application as invalid; the controller goes on running it until
  // the next reset, which then finds nothing valid to start and stays in the boot loader.
  Send(m, {3, 5, ':', 0xFE, 0x5A, 0xA5, 0x3C});
  EXPECT_FALSE(m.ApplicationValid());
  Send(m, {3, 2, ':', 0xFF});
  ASSERT_TRUE(m.InBootLoader());
  // The first value after 4 tells where the controller runs: 1 in the boot loader, 0 in the
  // application, as the last check of this test shows.
  EXPECT_EQ(Trimmed(Send(m, {3, 2, '9', 2})), Norm(std::vector<Bytes>{{3, 4, '9', 4, 1, 2}}));
  EXPECT_EQ(Trimmed(Send(m, {3, 2, '9', 1})), Norm(std::vector<Bytes>{{3, 3, '9', 2, 1}}));
  // A restart keeps the boot loader while the application is invalid.
  Send(m, {3, 1, 'g'});
  EXPECT_TRUE(m.InBootLoader());
  Send(m, {3, 2, ':', 4});
  // n = 10 covers ':', the sub-command, two position bytes, the sequence number and five data
  // bytes. The second packet has position 5 and sequence 2, as five bytes went before it.
  Send(m, {3, 10, ':', 1, 0, 0, 1, 1, 2, 3, 4, 5});
  Send(m, {3, 10, ':', 1, 0, 5, 2, 6, 7, 8, 9, 10});
  EXPECT_EQ(m.IapBytesWritten(), 10u);
  // Completing succeeds only because data was written first; the table sends the same request to a
  // new controller and gets 0. Success makes the application valid again, so the following reset
  // leaves the boot loader.
  EXPECT_EQ(Trimmed(Send(m, {3, 6, ':', 5, 1, 0, 2, 0})), Norm(std::vector<Bytes>{{3, 3, ':', 5, 1}}));
  Send(m, {3, 2, ':', 0xFF});
  EXPECT_FALSE(m.InBootLoader());
  EXPECT_EQ(Trimmed(Send(m, {3, 2, '9', 2})), Norm(std::vector<Bytes>{{3, 4, '9', 4, 0, 0}}));
}

TEST(ControllerCommands, WithoutFirmwareUpdateTheQueriesGoUnanswered) {
  CControllerIdentity id = CControllerIdentity::Resistive();
  id.m_bIapSupported = false;
  CControllerModel m(id);
  // The queries are met with silence instead of a "not supported" reply, so a host can learn this
  // only by waiting in vain.
  EXPECT_TRUE(Send(m, {3, 2, '9', 2}).empty());
  EXPECT_TRUE(Send(m, {3, 2, ':', 4}).empty());
}

TEST(ControllerTouch, RawTouchReports) {
  EXPECT_EQ(Trim(CControllerModel::MakeRawTouchReport(0x1234, 0x0567, true)),
            Norm(Bytes{3, 0x81, 0x34, 0x12, 0x67, 0x05}));
  // Byte 1 is 0x80 plus twice the contact number plus 1 while the finger is down. Contact 2 lifted
  // gives 0x80 + 4 + 0 = 0x84, and contact 0 touching gives 0x81 above. X and Y follow, low byte
  // first.
  EXPECT_EQ(Trim(CControllerModel::MakeRawTouchReport(2047, 0, false, 2)),
            Norm(Bytes{3, 0x84, 0xFF, 0x07, 0x00, 0x00}));
  EXPECT_EQ(Trim(CControllerModel::MakeCalPointReport(2, 1)), Norm(Bytes{3, 4, '[', 1, 2, 1}));
  CControllerModel m(CControllerIdentity::Pcap());
  EXPECT_TRUE(m.Touch(1, 2, true).has_value());
  // A removed controller yields no report at all, not one with the finger lifted.
  m.SetRemoved(true);
  EXPECT_FALSE(m.Touch(1, 2, true).has_value());
}

}  // namespace
}  // namespace sim::test
