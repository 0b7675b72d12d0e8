// Reply routing and the identification pieces without threads: each reply is put into the
// parser's packet buffer and dispatched as the receive thread does; what reaches user mode is
// read back from the receive FIFO (no read-report thread runs here).
#include <cstring>
#include <string>
#include <vector>

#include "tests/driver/support/PenTestDevice.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the parser and identification code on the test's own thread, so results can be checked as
// soon as a call returns. Dispatch() sends one packet through DispatchCmd and returns the bytes
// that reached the receive FIFO; an empty result means the driver kept the reply. The routing
// tests set a waiting or loading flag on m_pen and clear the matching event first, then compare
// the stored value, the event and the forwarded bytes. The later tests call the text callbacks,
// ClassifyController, IdentifyController and the checksum directly. The registry value EEPROM_INFO
// is removed around each test so that one test's block cannot show up in the next.
class CReplyRoutingTest : public pentest::CPenDeviceTest {
 protected:
  void SetUp() override {
    pentest::CPenDeviceTest::SetUp();
    // A fatal assertion only leaves the function it is in, so the base SetUp can return here
    // without a device.
    if (HasFatalFailure()) return;
    platform::registry::CRegistryStore::Machine().DeleteValue(DeviceKey(), "EEPROM_INFO");
  }
  void TearDown() override {
    // googletest calls TearDown even when SetUp failed fatally, so the node may be missing. The
    // value is deleted before the base class takes the device down.
    if (m_node) platform::registry::CRegistryStore::Machine().DeleteValue(DeviceKey(), "EEPROM_INFO");
    pentest::CPenDeviceTest::TearDown();
  }
  // Dispatches one complete command packet; returns what went to user mode.
  Bytes Dispatch(const Bytes& packet) {
    // Clearing the whole buffer keeps the tail of an earlier, longer packet from completing a
    // short one; the tests of truncated replies depend on it. The packet must fit into
    // PacketBuffer.
    std::memset(m_pen->PacketBuffer, 0, sizeof(m_pen->PacketBuffer));
    std::memcpy(m_pen->PacketBuffer, packet.data(), packet.size());
    m_pen->PacketSize = static_cast<ULONG>(packet.size());
    m_pen->DispatchCmd();
    Bytes out(64);
    // Read returns the number of bytes it delivered, and the resize cuts the vector to that, so
    // comparisons also check the length.
    out.resize(m_pen->m_pRxFifo->Read(out.data(), 1, 64));
    return out;
  }
  // Takes the table mutex for the read and returns a copy, so the value can be compared after the
  // lock is released.
  USHORT Word(int i) {
    ExAcquireFastMutex(&m_pen->m_TableMutex);
    const USHORT w = m_pen->m_EEPROM[i];
    ExReleaseFastMutex(&m_pen->m_TableMutex);
    return w;
  }
  // Tells only whether a block exists under the device key; its content is not compared.
  bool StoredBlock() {
    platform::registry::CRegistryValue value;
    return platform::registry::CRegistryStore::Machine().GetValue(DeviceKey(), "EEPROM_INFO", &value) ==
           ERROR_SUCCESS;
  }
  // Reading the state does not reset the event, so a check leaves it as it was.
  static bool Signalled(KEVENT& event) { return KeReadStateEvent(&event) != 0; }
};

TEST_F(CReplyRoutingTest, RepliesNobodyWaitsForGoToUserModeAsVendorReports) {
  // Only the header changes on the way, from 0x0A to 0x03; the length byte and the data stay as
  // received.
  EXPECT_EQ(Dispatch({0x0A, 0x01, 'A'}), (Bytes{0x03, 0x01, 'A'}));
  EXPECT_TRUE(m_pen->bGetLoopBackFlag.load());
  EXPECT_EQ(Dispatch({0x0A, 0x03, 'Q', 1, 2}), (Bytes{0x03, 0x03, 'Q', 1, 2}));
  // The same '?' and '{' replies are kept back in later tests. Here no waiting or reading flag is
  // set, so they are forwarded.
  EXPECT_EQ(Dispatch({0x0A, 0x04, '?', 'k', 0, 5}), (Bytes{0x03, 0x04, '?', 'k', 0, 5}));
  EXPECT_EQ(Dispatch({0x0A, 0x04, '{', 0xC3, 1, 2}), (Bytes{0x03, 0x04, '{', 0xC3, 1, 2}));
}

struct CHookRecord {
  Bytes reply;
  int calls = 0;
};
// Copies the bytes, so the record does not depend on the driver's buffer after the callback. The
// call count shows a reply delivered twice.
VOID RecordHook(PVOID context, PUCHAR reply, ULONG length) {
  auto* record = static_cast<CHookRecord*>(context);
  record->reply.assign(reply, reply + length);
  ++record->calls;
}

TEST_F(CReplyRoutingTest, HookedRepliesStopAtTheHookWithTheBytesFromTheCommandOn) {
  CHookRecord record;
  PHOOK_NODE node = m_pen->m_HookCmd.RegisterCallback(&record, 'Q', RecordHook);
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(Dispatch({0x0A, 0x03, 'Q', 7, 8}).empty());
  // The node holds a pointer to the local record, so it has to go before the record leaves scope.
  m_pen->m_HookCmd.UnRegisterCallback(node);
  EXPECT_EQ(record.calls, 1);
  // The hook gets neither the header nor the length byte: {0x0A, 0x03, 'Q', 7, 8} arrives as {'Q',
  // 7, 8}.
  EXPECT_EQ(record.reply, (Bytes{'Q', 7, 8}));
}

TEST_F(CReplyRoutingTest, DeviceInformationSetsContactsAndSizesAndWakesTheStartUpThread) {
  // [03 0B '6' 14 pressure count xl xh yl yh pl ph]
  const Bytes info70 = {0x03, 0x0B, '6', 0x14, 0, 70, 0xFF, 0x07, 0xFF, 0x05, 0x00, 0x73};
  // These starting values differ from what the packet reports, so an ignored reply would fail the
  // checks.
  m_pen->m_HybridMaxCount = 10;
  m_pen->m_PhySizeX = 0x3FFF;
  m_pen->m_PhySizeY = 0x3FFF;
  EXPECT_EQ(Dispatch(info70), info70);  // nobody waits: user mode sees it
  // The reported 70 contacts are limited to 60.
  EXPECT_EQ(m_pen->m_HybridMaxCount.load(), 60u);
  // Sizes arrive low byte first: FF 07 gives 0x07FF.
  EXPECT_EQ(m_pen->m_PhySizeX.load(), 0x7FFu);
  EXPECT_EQ(m_pen->m_PhySizeY.load(), 0x5FFu);
  // The braces make a temporary copy, since a reference, which EXPECT_EQ takes, cannot bind to a
  // packed field.
  EXPECT_EQ(USHORT{m_pen->m_DevInfo.DevPid}, 0x7300);

  // No contact count leaves it; UseIniDefault keeps the sizes.
  m_pen->m_UseIniDefault = 1;
  // The packet carries 0x0110 and 0x0220 as sizes and 0 as the count, and none of them may be
  // taken over.
  Dispatch({0x03, 0x0B, '6', 0x14, 0, 0, 0x10, 0x01, 0x20, 0x02, 0x00, 0x00});
  EXPECT_EQ(m_pen->m_HybridMaxCount.load(), 60u);
  EXPECT_EQ(m_pen->m_PhySizeX.load(), 0x7FFu);

  // The start-up thread waits: taken, not forwarded.
  m_pen->m_UseIniDefault = 0;
  // The flag decides whether the reply is withheld from user mode; the event is cleared so that
  // only this reply can have set it.
  m_pen->m_bDevInfoWaiting = 1;
  KeClearEvent(&m_pen->m_kGetDevInfoEvent);
  EXPECT_TRUE(Dispatch({0x03, 0x0B, '6', 0x14, 0, 12, 0x00, 0x10, 0x00, 0x08, 0x01, 0x00}).empty());
  EXPECT_TRUE(Signalled(m_pen->m_kGetDevInfoEvent));
  // 12 is below the limit of 60 and is stored unchanged.
  EXPECT_EQ(m_pen->m_HybridMaxCount.load(), 12u);
  EXPECT_EQ(m_pen->m_PhySizeX.load(), 0x1000u);

  // Too short to hold the information: changes nothing.
  m_pen->m_bDevInfoWaiting = 0;
  // Length 5 makes a packet of seven bytes that ends inside the X size. Even the count of 30,
  // which did arrive, is not applied.
  const Bytes shortInfo = {0x03, 0x05, '6', 0x14, 0, 30, 0x10};
  EXPECT_EQ(Dispatch(shortInfo), shortInfo);
  EXPECT_EQ(m_pen->m_HybridMaxCount.load(), 12u);
}

TEST_F(CReplyRoutingTest, WordsOfTheStartUpReadAreKeptAsReceivedAndMarkedOnlyWhenAskedFor) {
  m_pen->QueryEEPROMInHardwareKey();
  // Deleted again after the query, so that StoredBlock() below can only find a block written by
  // the dispatched replies.
  platform::registry::CRegistryStore::Machine().DeleteValue(DeviceKey(), "EEPROM_INFO");
  m_pen->m_bLoadingEEPROM = 1;
  // Word 5 is the one being asked for. Its arrival alone should mark the mask and set the event.
  m_pen->m_EEPROMReadIndex = 5;
  m_pen->m_EEPROMReadMask = 0;
  KeClearEvent(&m_pen->m_kEEPROMReadEvent);

  // The word is still stored, low byte first (34 12 gives 0x1234), but the reader is not woken.
  EXPECT_TRUE(Dispatch({0x03, 0x04, 'C', 7, 0x34, 0x12}).empty());  // not the word asked for
  EXPECT_EQ(Word(7), 0x1234);
  EXPECT_EQ(m_pen->m_EEPROMReadMask.load(), 0u);
  EXPECT_FALSE(Signalled(m_pen->m_kEEPROMReadEvent));

  EXPECT_TRUE(Dispatch({0x03, 0x04, 'C', 5, 0x78, 0x56}).empty());
  EXPECT_EQ(Word(5), 0x5678);
  // The mask has one bit per word, so word 5 gives 0x20. The constant is 64 bits wide because the
  // indexes run up to 63.
  EXPECT_EQ(m_pen->m_EEPROMReadMask.load(), 1ull << 5);
  EXPECT_TRUE(Signalled(m_pen->m_kEEPROMReadEvent));

  // Word 63 as the controller sends it: no checksum of our own, nothing stored yet.
  EXPECT_TRUE(Dispatch({0x03, 0x04, 'C', 63, 0xCD, 0xAB}).empty());
  EXPECT_EQ(Word(63), 0xABCD);
  EXPECT_FALSE(StoredBlock());

  // A reply without its word leaves the copy.
  EXPECT_TRUE(Dispatch({0x03, 0x03, 'C', 5, 0x11}).empty());
  // Only the low byte 0x11 came, so the old 0x5678 stays whole instead of becoming 0x5611.
  EXPECT_EQ(Word(5), 0x5678);
}

TEST_F(CReplyRoutingTest, WordRepliesOutsideTheStartUpReadUpdateTheCopyAndReachUserMode) {
  m_pen->QueryEEPROMInHardwareKey();
  const Bytes reply = {0x0A, 0x04, 'C', 2, 0x34, 0x12};
  // With no start-up read running, the same kind of reply does both: it updates the copy and is
  // forwarded with header 0x03.
  EXPECT_EQ(Dispatch(reply), (Bytes{0x03, 0x04, 'C', 2, 0x34, 0x12}));
  EXPECT_EQ(Word(2), 0x1234);
  const Bytes shortReply = {0x0A, 0x03, 'C', 3, 0x99};
  EXPECT_EQ(Dispatch(shortReply), (Bytes{0x03, 0x03, 'C', 3, 0x99}));
  // 102 is the value word 3 had after the query above; the single byte 0x99 did not touch it.
  EXPECT_EQ(Word(3), 102);
}

TEST_F(CReplyRoutingTest, ExtendedWordsAreStoredWhileTheirReadRuns) {
  m_pen->m_bReadingEEPROMEx = 1;
  // The item byte of an extended word is 0xC0 plus its index, so index 3 is answered by 0xC3 and
  // 0xC4 belongs to word 4.
  m_pen->m_EEPROMExIndex = 3;
  m_pen->m_EEPROMExReadMask = 0;
  KeClearEvent(&m_pen->m_kEEPROMExReplyEvent);
  EXPECT_TRUE(Dispatch({0x03, 0x04, '{', 0xC4, 0x01, 0x02}).empty());  // another word: dropped
  EXPECT_FALSE(Signalled(m_pen->m_kEEPROMExReplyEvent));
  EXPECT_TRUE(Dispatch({0x03, 0x04, '{', 0xC3, 0xCD, 0xAB}).empty());
  EXPECT_EQ(m_pen->m_EEPROMEx[3], 0xABCD);
  EXPECT_EQ(m_pen->m_EEPROMExReadMask.load(), 1ull << 3);
  EXPECT_TRUE(Signalled(m_pen->m_kEEPROMExReplyEvent));
  // While this flag is set, '{' replies are held back from user mode, so the mode is ended here.
  m_pen->m_bReadingEEPROMEx = 0;
}

TEST_F(CReplyRoutingTest, FunctionRepliesGoToTheQueryThatWaits) {
  // The three queries in this test share one reply event. It is cleared before each of them, as an
  // earlier reply would otherwise pass for the current one.
  KeClearEvent(&m_pen->m_kCmdReplyEvent);
  m_pen->m_bFunctionSupportWaiting = 1;
  EXPECT_TRUE(Dispatch({0x03, 0x03, '?', 'k', 0x22}).empty());
  EXPECT_EQ(m_pen->m_ucFunctionSupport.load(), 0x22);
  EXPECT_TRUE(Signalled(m_pen->m_kCmdReplyEvent));
  m_pen->m_bFunctionSupportWaiting = 0;

  // Pen information: too short is dropped; else the 14 bytes from byte 5.
  KeClearEvent(&m_pen->m_kCmdReplyEvent);
  m_pen->m_bPenInfoWaiting = 1;
  // This packet has ten bytes, so only five follow from byte 5 where 14 are needed. The query is
  // not woken by it.
  EXPECT_TRUE(Dispatch({0x03, 0x08, '?', 'k', 2, 1, 1, 2, 2, 4}).empty());
  EXPECT_FALSE(Signalled(m_pen->m_kCmdReplyEvent));
  // Length 0x11 makes 19 bytes, exactly 14 from byte 5 on. Six single bytes come first, then four
  // words, low byte first: 0x4000, 0x3000, 0x1000 and 0x2000.
  EXPECT_TRUE(
      Dispatch({0x03, 0x11, '?', 'k', 2, 1, 1, 2, 2, 4, 2, 0x00, 0x40, 0x00, 0x30, 0x00, 0x10, 0x00, 0x20}).empty());
  EXPECT_TRUE(Signalled(m_pen->m_kCmdReplyEvent));
  const PEN_INFO info = m_pen->PenInfo;  // packed: compared by value
  EXPECT_EQ(USHORT{info.LogicalResolutionX}, 0x4000);
  EXPECT_EQ(USHORT{info.LogicalResolutionY}, 0x3000);
  EXPECT_EQ(USHORT{info.MPPLogicalResolutionY}, 0x2000);
  m_pen->m_bPenInfoWaiting = 0;

  KeClearEvent(&m_pen->m_kCmdReplyEvent);
  m_pen->m_bVKInfoWaiting = 1;
  EXPECT_TRUE(Dispatch({0x03, 0x04, '?', 'k', 1, 4}).empty());
  // The count is the last byte of the reply, after the 1 that follows 'k'.
  EXPECT_EQ(m_pen->m_ucVKInfo_VKNums.load(), 4);
  EXPECT_TRUE(Signalled(m_pen->m_kCmdReplyEvent));
  m_pen->m_bVKInfoWaiting = 0;
}

TEST_F(CReplyRoutingTest, ReportFormatReplyIsTakenWhenAskedForAndStillForwarded) {
  const Bytes reply = {0x03, 0x04, '3', 0, 0x84, 0x32};
  m_pen->m_ActiveReportID = 6;
  EXPECT_EQ(Dispatch(reply), reply);
  // Unasked, the reply is only passed on, and the active report keeps id 6 although the packet
  // names 4.
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), 6u);

  m_pen->m_bFormatWaiting = 1;
  KeClearEvent(&m_pen->m_kCmdReplyEvent);
  // Unlike the function replies, this one reaches user mode even while a query waits for it.
  EXPECT_EQ(Dispatch(reply), reply);
  // The byte 0x84 is split: the low part gives report id 4, and the top bit 0x80 is the button
  // flag.
  EXPECT_EQ(m_pen->m_ActiveReportID.load(), 4u);
  EXPECT_EQ(m_pen->m_AutoRightButtonMode.load(), 0x80u);  // the flag bit, as '4' 07 stores it
  EXPECT_EQ(m_pen->m_AutoRightButtonDuration.load(), 0x32u);
  EXPECT_TRUE(Signalled(m_pen->m_kCmdReplyEvent));
  m_pen->m_bFormatWaiting = 0;
}

// ---------------------------------------------------------------------------------------------
// Text replies and the model table

TEST_F(CReplyRoutingTest, TextRepliesInBothFormsAreKeptTerminatedInThirtyThreeBytes) {
  struct Case {
    const char* what;
    std::vector<Bytes> reports;  // from the command character on
    const char* expected;        // null: not complete
  };
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  // The first report holds the command, the total length and two characters; each later one starts
  // with 0 and holds three.
  std::vector<Bytes> fortyReports = {{'F', 40, 'A', 'B'}};
  for (size_t i = 2; i < 40; i += 3) {
    Bytes r = {0};
    // Starting at 2 in steps of three gives 13 continuations. The last starts at 38 and has two
    // characters left, so its third byte is filled with 0.
    for (size_t k = i; k < i + 3; ++k) r.push_back(k < 40 ? static_cast<uint8_t>(forty[k]) : 0);
    fortyReports.push_back(r);
  }
  const Case cases[] = {
      {"multi-report", {{'F', 8, 'P', 'C'}, {0, 'A', 'P', '3'}, {0, '2', '0', '0'}}, "PCAP3200"},
      {"multi-report of two bytes", {{'F', 2, 'X', 'Y'}}, "XY"},
      {"one packet", {{'F', 'Z', 'A', 'R', '2', '1'}}, "ZAR21"},
      {"forty bytes: the first 32", fortyReports, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
      {"too short", {{'F', 'Z', 'A'}}, nullptr},
      {"length byte of a printable value", {{'F', '0', 'A', 'B'}}, nullptr},
      {"continuation missing", {{'F', 8, 'P', 'C'}}, nullptr},
      {"another reply character", {{'E', 'T', 'K', '3', '2'}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(m_pen->m_szModelName, 0, sizeof(m_pen->m_szModelName));
    // Text, state and query are all reset per case, so a finished earlier case cannot make an
    // incomplete one look done.
    m_pen->m_ucModelNameState = STEP_PENDING;
    m_pen->m_TextQuery = pentest::CTestPen::TEXT_QUERY{};
    m_pen->m_TextQuery.Command = 'F';
    // The query writes through these pointers into the device's own name buffer and state, which
    // are checked below.
    m_pen->m_TextQuery.Text = m_pen->m_szModelName;
    m_pen->m_TextQuery.State = &m_pen->m_ucModelNameState;
    for (Bytes r : c.reports) {
      // The true length is taken before the report is padded to 64 bytes, so the callback is told
      // only about the bytes that belong to the text.
      const ULONG n = static_cast<ULONG>(r.size());
      r.resize(64);
      if (r[0] == 0)
        CPenCore::TextContinuationCallback(static_cast<CPenCore*>(m_pen), r.data(), n);
      else
        CPenCore::ModelNameReplyCallback(static_cast<CPenCore*>(m_pen), r.data(), n);
    }
    if (c.expected) {
      EXPECT_EQ(m_pen->m_ucModelNameState.load(), STEP_DONE);
      EXPECT_STREQ(m_pen->m_szModelName, c.expected);
    } else {
      EXPECT_EQ(m_pen->m_ucModelNameState.load(), STEP_PENDING);
    }
    // Holds for the forty-byte name too: 32 characters are kept and the last byte stays the
    // terminator.
    EXPECT_EQ(m_pen->m_szModelName[CONTROLLER_TEXT_SIZE - 1], 0);
  }
  m_pen->m_TextQuery = pentest::CTestPen::TEXT_QUERY{};
}

TEST_F(CReplyRoutingTest, ModelTableClassifiesByChipThenModel) {
  struct Case {
    const char* chip;
    const char* model;
    bool pcap, pcap54, boot, other;
  } const cases[] = {
      {"TK3200", "PCAP3200", true, false, false, false},
      {"TP7100U", "PCAP", true, false, false, false},
      {"TK5400", "PCAP5400", true, true, false, false},
      {"TX100", "druvo5500", true, false, false, false},
      {"TK2100", "ZAR2100", false, false, false, true},
      {"TR4000U", "Resistive", false, false, false, true},
      {"USB", "PCAP3200", false, false, false, true},
      {"KR5W200", "PCAP3200", false, false, false, true},
      {"TOBRELY", "BootLoader", false, false, true, false},
      {"bl2000", "PCAP3200", false, false, true, false},
      {"TK9", "Bt-1", false, false, true, false},
      {"TK9", "PID5400", false, false, true, false},
      {"TOBRELY", "Other", false, false, false, false},
      {"TK9", "PCAPXYZ", false, false, false, false},
  };
  // A chip can overrule the model: "USB" with "PCAP3200" is another family, and "bl2000" with the
  // same model is a boot loader. A chip such as "TK9" leaves the decision to the model.
  for (const Case& c : cases) {
    const auto kind = CPenCore::ClassifyController(c.chip, c.model);
    EXPECT_EQ(static_cast<bool>(kind.IsPCAP), c.pcap) << c.chip << " " << c.model;
    EXPECT_EQ(static_cast<bool>(kind.IsPCAP54), c.pcap54) << c.chip << " " << c.model;
    EXPECT_EQ(static_cast<bool>(kind.IsBootLoader), c.boot) << c.chip << " " << c.model;
    EXPECT_EQ(static_cast<bool>(kind.OtherFamily), c.other) << c.chip << " " << c.model;
  }
  // Thirty-two characters without room for more are compared within their bounds.
  char chip[CONTROLLER_TEXT_SIZE] = {};
  char model[CONTROLLER_TEXT_SIZE] = {};
  // 32 characters fill all but the last byte, which is still zero from the initialiser.
  std::memset(chip, 'Q', 32);
  std::memset(model, 'M', 32);
  EXPECT_FALSE(CPenCore::ClassifyController(chip, model).IsPCAP);
}

TEST_F(CReplyRoutingTest, IdentificationSetsTheFlagsOfTheModel) {
  struct Case {
    const char* chip;
    const char* model;
    bool pcap, pcap54, boot, eepromOk;
    ULONG caliSource;
  } const cases[] = {
      {"TK3200", "PCAP3200", true, false, false, true, 0},
      {"TK5400", "PCAP5400", true, true, false, true, 1},
      {"TK9", "PCAPXYZ", true, false, false, false, 1},  // outside the table: PCAP by its name only
      {"USB", "PCAPXYZ", false, false, false, false, 1},
      {"TOBRELY", "BootLoader", false, false, true, true, 1},
      {"TK2100", "ZAR2100", false, false, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.model);
    // All cases share one device, so the results of the previous case are cleared before the next
    // identification.
    m_pen->m_bIsPCAP = 0;
    m_pen->m_bIsPCAP54 = 0;
    m_pen->m_bIsBootLoader = 0;
    m_pen->m_bEEPROMOk = 0;
    m_pen->m_bDevInfoReceived = 0;
    // Starts at 1 so that the change to 0, expected for the first case alone, can be seen.
    m_pen->m_CaliSource = 1;
    // strncpy fills up to 32 bytes with zeros, which removes the rest of a longer earlier name and
    // leaves the final terminator byte alone.
    std::strncpy(m_pen->m_szChipName, c.chip, 32);
    std::strncpy(m_pen->m_szModelName, c.model, 32);
    m_pen->IdentifyController();
    EXPECT_EQ(static_cast<bool>(m_pen->m_bIsPCAP.load()), c.pcap);
    EXPECT_EQ(static_cast<bool>(m_pen->m_bIsPCAP54.load()), c.pcap54);
    EXPECT_EQ(static_cast<bool>(m_pen->m_bIsBootLoader.load()), c.boot);
    EXPECT_EQ(static_cast<bool>(m_pen->m_bEEPROMOk.load()), c.eepromOk);
    // Expected for boot loaders only: identification itself marks their device information as
    // received.
    EXPECT_EQ(static_cast<bool>(m_pen->m_bDevInfoReceived.load()), c.boot);
    EXPECT_EQ(m_pen->m_CaliSource.load(), c.caliSource);
  }
}

TEST_F(CReplyRoutingTest, ParameterChecksumIsTheSeedPlusTheWords) {
  const USHORT words[4] = {0xFFFF, 2, 3, 0x8000};
  // The sum is cut to 16 bits: 0x10059 becomes 0x0059. The count of 3 leaves the fourth word out.
  EXPECT_EQ(CPenCore::HIDVIL200ParamCheckSum(words, 3, 0x55), static_cast<USHORT>(0x55 + 0xFFFF + 2 + 3));
  // With no words the result is the seed itself.
  EXPECT_EQ(CPenCore::HIDVIL200ParamCheckSum(words, 0, 0x55), 0x55);
  EXPECT_EQ(CPenCore::HIDVIL200ParamCheckSum(words, 4, 0), static_cast<USHORT>(0xFFFF + 2 + 3 + 0x8000));
}

}  // namespace
