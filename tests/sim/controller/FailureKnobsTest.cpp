// The controller's failure knobs: dropped, late and damaged replies, removal.
#include <gtest/gtest.h>

#include "sim/controller/ControllerModel.h"
#include "tests/sim/controller/ControllerTestUtil.h"

namespace sim::test {
namespace {

// The count in m_nTimes belongs to the fault and goes down only for requests it matches: the 'F'
// sent between the two dropped 'E' requests neither loses its reply nor uses up a drop.
TEST(FailureKnobs, DropOnlyTheChosenCommandAndOnlyAsOftenAsAsked) {
  CControllerModel m(CControllerIdentity::Pcap());
  CReplyFault drop;
  drop.m_bDrop = true;
  drop.m_nTimes = 2;
  m.SetFault(drop, 'E');
  EXPECT_TRUE(Send(m, {3, 1, 'E'}).empty());
  EXPECT_FALSE(Send(m, {3, 1, 'F'}).empty());  // other commands unaffected
  EXPECT_TRUE(Send(m, {3, 1, 'E'}).empty());
  EXPECT_FALSE(Send(m, {3, 1, 'E'}).empty());  // third request answered
}

TEST(FailureKnobs, CommandFaultWinsOverTheGeneralOne) {
  CControllerModel m(CControllerIdentity::Resistive());
  CReplyFault drop;
  drop.m_bDrop = true;
  m.SetFault(drop);
  // A default CReplyFault does nothing, yet setting it for 'A' still shields 'A' from the general
  // drop. It replaces the general fault rather than adding to it.
  m.SetFault(CReplyFault{}, 'A');
  EXPECT_TRUE(Send(m, {3, 2, 'C', 0}).empty());
  EXPECT_EQ(Send(m, {3, 1, 'A'}).size(), 1u);
  m.ClearFaults();
  EXPECT_EQ(Send(m, {3, 2, 'C', 0}).size(), 1u);
}

TEST(FailureKnobs, LateRepliesCarryTheirDelayOnEveryReport) {
  CControllerModel m(CControllerIdentity::Resistive());
  CReplyFault late;
  late.m_ulDelayMs = 250;
  m.SetFault(late);
  CInputReports text = Send(m, {3, 1, 'D'});
  ASSERT_EQ(text.size(), 2u);
  for (const auto& r : text) EXPECT_EQ(r.m_ulDelayMs, 250u);
  CInputReports restart = Send(m, {3, 1, 'g'});
  ASSERT_EQ(restart.size(), 2u);
  EXPECT_EQ(restart[0].m_ulDelayMs, 250u);
  // The knob is added to a delay the report already has, so the second report is due at 450 ms and
  // not at 250.
  EXPECT_EQ(restart[1].m_ulDelayMs, 200u + 250u);  // restart time plus the knob
}

// Each row damages one part of the reply: 'A' becomes 'a', the requested 5 comes back as 0xFA with
// all bits flipped, or the length byte says 0x3F although four bytes follow it.
TEST(FailureKnobs, DamagedReplies) {
  struct {
    EDamage m_Damage;
    Bytes m_Request;
    Bytes m_Reply;
  } cases[] = {
      {EDamage::ReplyChar, {3, 1, 'A'}, {3, 1, 'a'}},
      {EDamage::Payload, {3, 2, 'C', 5}, {3, 4, 'C', 0xFA, 0x99, 0x07}},
      {EDamage::Length, {3, 2, 'C', 0}, {3, 0x3F, 'C', 0, 0x66, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.m_Damage));
    CControllerModel m(CControllerIdentity::Resistive());
    CReplyFault f;
    f.m_Damage = c.m_Damage;
    m.SetFault(f);
    EXPECT_EQ(Trimmed(Send(m, c.m_Request)), Norm(std::vector<Bytes>{c.m_Reply}));
  }
}

TEST(FailureKnobs, RemovedControllerAnswersNothingAndKeepsItsEeprom) {
  CControllerModel m(CControllerIdentity::Resistive());
  m.SetRemoved(true);
  EXPECT_TRUE(Send(m, {3, 1, 'A'}).empty());
  EXPECT_TRUE(Send(m, {3, 4, 'B', 5, 1, 2}).empty());
  // The 'B' request is not merely left unanswered, it is not carried out either, so the write
  // count stays at zero.
  EXPECT_EQ(m.EepromWriteCount(), 0u);
  m.SetRemoved(false);
  EXPECT_EQ(Send(m, {3, 1, 'A'}).size(), 1u);
}

}  // namespace
}  // namespace sim::test
