// The pen core's own life: built with its FIFOs, started and stopped with its workers, removed
// with nothing left behind.
#include "tests/driver/support/PenTestDevice.h"

namespace {

using pentest::CPenDeviceTest;

TEST_F(CPenDeviceTest, ConstructsWithEmptyFifosAndTheInitialSettings) {
  ASSERT_NE(m_pen->m_pTxFifo, nullptr);
  ASSERT_NE(m_pen->m_pRxFifo, nullptr);
  EXPECT_EQ(m_pen->m_pTxFifo->Capacity(), 1024u);
  EXPECT_EQ(m_pen->m_pRxFifo->Count(), 0u);
  EXPECT_EQ(m_pen->m_OptionMode.load(), HID_CALED);
  EXPECT_EQ(m_pen->m_PenPressureLevels.load(), 1024);
  EXPECT_EQ(m_pen->m_PenShiftBit.load(), 2u);
  EXPECT_EQ(m_pen->m_ucFirstPenID, 15);
  EXPECT_FALSE(m_pen->m_bEEPROMOk.load());
}

}  // namespace
