// The start-up thread against the emulated controller: identification, the PCAP queries, the
// calibration block read word by word (and read again when it does not check), the boot loader,
// a controller that never answers, and the extended-EEPROM thread.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/Clock.h"
#include "sim/controller/Eeprom.h"
#include "tests/driver/support/PenTestDevice.h"

namespace {

using platform::registry::CRegistryStore;
using platform::registry::CRegistryValue;
using Packet = std::vector<uint8_t>;

// The registry values that Clean removes before and after each test. A test that sets a further
// value needs its name here, or the value carries over into the settings read by later tests.
const char* const kValueNames[] = {"CALI_SOURCE", "EEPROM_INFO", "VIL2KIssueSolution", "AUTO_SET_CALI_SOURCE",
                                   "PhySizeX",    "PhySizeY",    "Def2Multi",          "TouchEmulMode",
                                   "HybridMaxCount", "UseIniDefault"};

// Registry DWORDs are stored low byte first, so 1 becomes 01 00 00 00.
std::vector<BYTE> Dword(DWORD v) {
  return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
}

// Gives the form in which EEPROM_INFO holds a block: 64 words as 128 bytes, low byte first. The
// word 0xFE05 becomes 05 FE.
std::vector<BYTE> BlockBytes(const uint16_t* words) {
  std::vector<BYTE> out;
  for (int i = 0; i < 64; ++i) {
    out.push_back(static_cast<BYTE>(words[i] & 0xFF));
    out.push_back(static_cast<BYTE>(words[i] >> 8));
  }
  return out;
}

// A resistive controller whose calibration block differs from the driver's default block.
sim::CEepromWords CalibratedEeprom(const sim::CControllerIdentity& identity) {
  sim::CEepromWords words = sim::FactoryEeprom(identity);
  const uint16_t corners[8] = {110, 120, 1930, 115, 105, 1940, 1950, 1935};
  // The eight values all differ, so a corner taken from the wrong word shows up in the tests: word
  // 4 (105) is expected in lULX and word 7 (1935) in lURY.
  for (int i = 0; i < 8; ++i) words[i] = corners[i];
  // This is word 16, holding a pair of signed bytes. The high byte 0xFE is -2, which the block
  // test expects in Linz[3][1].dy.
  words[8 + 5 * 1 + 3] = 0xFE05;
  // The checksum goes into the block's last word and has to be computed last, after the corners
  // and word 16 have been changed.
  words[63] = sim::CalBlockChecksum(words.data());
  return words;
}

class CPenStartupTest : public pentest::CPenDeviceTest {
 protected:
  void SetUp() override {
    pentest::CPenDeviceTest::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so without this check Clean
    // would run on a half-built fixture.
    if (HasFatalFailure()) return;
    Clean();
  }
  void TearDown() override {
    // The workers stop before the values are deleted, so that no thread reads or writes the
    // settings during the clean-up. A SetUp that failed early may have left no pen.
    if (m_pen) m_pen->StopWorkers();
    Clean();
    pentest::CPenDeviceTest::TearDown();
  }
  // Values under the device key are deleted only when there is a node, those under the service key
  // in either case.
  void Clean() {
    auto& store = CRegistryStore::Machine();
    for (const char* name : kValueNames) {
      if (m_node) store.DeleteValue(DeviceKey(), name);
      store.DeleteValue(ServiceKey(), name);
    }
  }
  // To have an effect on a start, a value must be set before Start, which reads the settings
  // before it creates the workers. The same holds for SetService.
  void SetDevice(const char* name, DWORD v) {
    CRegistryStore::Machine().SetValue(DeviceKey(), name, REG_DWORD, Dword(v));
  }
  void SetService(const char* name, DWORD v) {
    CRegistryStore::Machine().SetValue(ServiceKey(), name, REG_DWORD, Dword(v));
  }
  std::vector<BYTE> DeviceBlock() {
    CRegistryValue value;
    CRegistryStore::Machine().GetValue(DeviceKey(), "EEPROM_INFO", &value);
    return value.m_data;
  }
  // Takes a snapshot of the driver's 64 calibration words under the table mutex, so that the
  // comparisons run without the lock. A fast mutex is not recursive, so the caller must not hold
  // it already.
  std::vector<uint16_t> Copy() {
    ExAcquireFastMutex(&m_pen->m_TableMutex);
    std::vector<uint16_t> words(m_pen->m_EEPROM, m_pen->m_EEPROM + 64);
    ExReleaseFastMutex(&m_pen->m_TableMutex);
    return words;
  }

  // Reads the settings as a start does, attaches the controller and starts the workers with the
  // start-up thread.
  void Start(std::shared_ptr<sim::CControllerModel> model, USHORT productId) {
    m_pen->m_usProductID = productId;
    // The product id and the settings are in place before any worker runs, and the controller is
    // attached before the first query can go out.
    m_pen->ReadSettingsBeforeWorkers();
    m_pen->Attach(model);
    ASSERT_EQ(m_pen->StartWorkers(true), STATUS_SUCCESS);
  }
  // Waits in real time.
  bool WaitUntil(const std::function<bool()>& done, int ms = 15000) {
    // The condition is tested before the deadline, so one that already holds succeeds at once. The
    // steady clock keeps this limit apart from the sped-up clock that some tests use.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  bool WaitStartUpEnded() {
    // This also holds for a thread that never ran, so it says something only after StartWorkers
    // has succeeded.
    return WaitUntil([&] { return !m_pen->m_EEPROMThread.IsRunning(); });
  }
  // Everything sent so far, in order (the loopback left out).
  const std::vector<Packet>& Sent() {
    // TakeSent hands over just the packets since the last call, and m_sent gathers them for the
    // whole test. Packets under three bytes are dropped, which lets callers read the command at
    // p[2] unchecked. There is no lock on m_sent, so only one thread at a time may call this.
    for (auto& p : m_pen->TakeSent())
      if (p.size() >= 3 && p[2] != 'A') m_sent.push_back(std::move(p));
    // The caller gets the list itself, not a copy. A later call may append to it and invalidate
    // iterators and references to its packets.
    return m_sent;
  }
  size_t CountSent(uint8_t command) {
    size_t n = 0;
    for (const auto& p : Sent()) n += p[2] == command ? 1 : 0;
    return n;
  }
  // Reading the state neither waits nor resets the event, so a check does not take the signal from
  // a driver thread.
  static bool Signalled(KEVENT& event) { return KeReadStateEvent(&event) != 0; }

  std::vector<Packet> m_sent;
};

// ---------------------------------------------------------------------------------------------
// A projected-capacitive controller

// The queries sent, a query repeated at once counted once: a busy host may deliver a reply after
// its time-out, and the query is asked again.
std::vector<Packet> Queries(std::vector<Packet> sent) {
  // Only neighbours are merged: A A B A becomes A B A. A query that comes back later in the
  // sequence therefore still fails the comparison.
  sent.erase(std::unique(sent.begin(), sent.end()), sent.end());
  return sent;
}

// Checks the end state shared by the PCAP starts made with PcapModel, and must run after the
// start-up thread has ended. In each packet, byte 1 counts the bytes that follow it: '9' with one
// argument has 2, '?' with two has 3.
void ExpectPcapStart(pentest::CTestPen* pen, const std::vector<Packet>& sent,
                     ULONG expectedCaliSource) {
  EXPECT_TRUE(pen->m_bIsPCAP.load());
  EXPECT_FALSE(pen->m_bIsPCAP54.load());
  EXPECT_FALSE(pen->m_bIsBootLoader.load());
  EXPECT_TRUE(pen->m_bEEPROMOk.load());
  EXPECT_TRUE(pen->m_bDevInfoReceived.load());
  EXPECT_STREQ(pen->m_szModelName, "PCAP3200");
  EXPECT_STREQ(pen->m_szChipName, "TK3200");
  EXPECT_STREQ(pen->m_szFirmwareVersion, "1.20");
  EXPECT_EQ(pen->m_ucFunctionSupport.load(), 0x23);
  EXPECT_EQ(pen->m_ucVKInfo_VKNums.load(), 3);
  EXPECT_EQ(pen->m_PenMaxX.load(), 0x1000);
  EXPECT_EQ(pen->m_PenMaxY.load(), 0x1000);
  EXPECT_EQ(pen->m_PenPressureLevels.load(), 0x400);
  EXPECT_EQ(pen->m_HybridModeFlag.load(), HYBRID_MODE_WITH_ACPEN);
  EXPECT_EQ(pen->m_HybridMaxCount.load(), 60u);  // 70 announced
  EXPECT_EQ(pen->m_PhySizeX.load(), 0x7FFu);
  EXPECT_EQ(pen->m_PhySizeY.load(), 0x5FFu);
  EXPECT_EQ(pen->m_CaliSource.load(), expectedCaliSource);
  // The queries in their order; no calibration word is asked for.
  const std::vector<Packet> expected = {{0x0A, 2, '9', 2},      {0x0A, 1, 'F'},         {0x0A, 1, 'E'},
                                        {0x0A, 1, 'D'},         {0x0A, 3, '?', 'k', 0}, {0x0A, 3, '?', 'k', 2},
                                        {0x0A, 3, '?', 'k', 1}, {0x0A, 2, '6', 0x14}};
  EXPECT_EQ(Queries(sent), expected);
}

// Only the product id in the device information varies. Tests attach under the unchanged
// m_wProductId, so a different calibration source can come only from the reported id.
std::shared_ptr<sim::CControllerModel> PcapModel(uint16_t infoProductId) {
  sim::CControllerIdentity id = sim::CControllerIdentity::Pcap();
  id.m_byFunctionSupport = 0x23;
  id.m_byVirtualKeys = 3;
  id.m_byMaxContacts = 70;
  id.m_wPhysMaxX = 0x7FF;
  id.m_wPhysMaxY = 0x5FF;
  id.m_wInfoProductId = infoProductId;
  return std::make_shared<sim::CControllerModel>(id);
}

TEST_F(CPenStartupTest, PcapControllerIsIdentifiedAndQueriedAndTakesItsCalibrationSourceFromItsProductId) {
  // Real time: each query's reply has its whole time-out to come, however busy the host.
  SetDevice("CALI_SOURCE", 0);  // identification keeps 0; product id 0x7300 makes it 1
  auto model = PcapModel(0x7300);
  Start(model, model->Identity().m_wProductId);
  ASSERT_TRUE(WaitStartUpEnded());
  // Both events must be set on this normal path as well as when the controller stays silent, since
  // other threads may be waiting on them.
  EXPECT_TRUE(Signalled(m_pen->m_kStartDeviceGetDevInfoEvent));
  EXPECT_TRUE(Signalled(m_pen->m_kStartQueryIAPBFWVerEvent));
  ExpectPcapStart(m_pen, Sent(), 1);
}

TEST_F(CPenStartupTest, PcapControllerReportingAnotherProductIdGetsCalibrationSourceZero) {
  // Real time: each query's reply has its whole time-out to come, however busy the host.
  SetDevice("CALI_SOURCE", 1);  // a PCAP model of the table sets 0, the product id 0x0C00 keeps it
  // The setting starts at the opposite of the expected value, so a start that leaves it alone
  // would fail.
  auto model = PcapModel(0x0C00);
  Start(model, model->Identity().m_wProductId);
  ASSERT_TRUE(WaitStartUpEnded());
  ExpectPcapStart(m_pen, Sent(), 0);
}

TEST_F(CPenStartupTest, DefaultMachinePcapControllerIsRecognised) {
  // Real time: each query's reply has its whole time-out to come, however busy the host.
  sim::CControllerIdentity id = sim::CControllerIdentity::Pcap();
  id.m_wProductId = 0xC001;
  id.m_strModelName = "TP7100U";
  id.m_strTypeName = "PCAP";
  id.m_strVersion = "2.05";
  Start(std::make_shared<sim::CControllerModel>(id), 0xC001);
  ASSERT_TRUE(WaitStartUpEnded());
  // For this controller the type name ends up in m_szModelName and the model name in m_szChipName.
  // PCAP recognition has to work with the bare name "PCAP".
  EXPECT_STREQ(m_pen->m_szModelName, "PCAP");
  EXPECT_STREQ(m_pen->m_szChipName, "TP7100U");
  EXPECT_TRUE(m_pen->m_bIsPCAP.load());
  EXPECT_TRUE(m_pen->m_bEEPROMOk.load());
  const auto queries = Queries(Sent());
  // The '6' query is the last one of a PCAP start, so finding it once shows that the sequence ran
  // to its end.
  EXPECT_EQ(std::count_if(queries.begin(), queries.end(), [](const Packet& p) { return p[2] == '6'; }), 1);
}

// ---------------------------------------------------------------------------------------------
// A resistive controller that holds its calibration block

TEST_F(CPenStartupTest, ResistiveControllerBlockIsReadWordByWordAndStored) {
  // The driver's clock runs ten times faster while this object lives, so it is created before the
  // workers start. WaitUntil keeps to real time.
  platform::CClockSpeedScope speed(10);
  SetDevice("CALI_SOURCE", 1);
  const sim::CControllerIdentity id = sim::CControllerIdentity::Resistive();
  const sim::CEepromWords words = CalibratedEeprom(id);
  Start(std::make_shared<sim::CControllerModel>(id, words), id.m_wProductId);
  ASSERT_TRUE(WaitStartUpEnded());

  EXPECT_FALSE(m_pen->m_bIsPCAP.load());
  EXPECT_FALSE(m_pen->m_bIsBootLoader.load());
  EXPECT_TRUE(m_pen->m_bEEPROMOk.load());
  EXPECT_FALSE(m_pen->m_bLoadingEEPROM.load());
  EXPECT_STREQ(m_pen->m_szModelName, "ZAR2100");
  const std::vector<uint16_t> copy = Copy();
  // Only the first 64 words are compared, because the controller's memory goes on past the
  // calibration block.
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), words.begin()));
  EXPECT_EQ(DeviceBlock(), BlockBytes(words.data()));
  EXPECT_EQ(m_pen->m_CalInfo.lULX, 105);
  EXPECT_EQ(m_pen->m_CalInfo.lURY, 1935);
  EXPECT_EQ(m_pen->m_LinzInfo.Linz[3][1].dy, -2);

  std::vector<uint8_t> asked;
  for (const auto& p : Sent()) {
    // The '?' and '6' queries belong to the PCAP start and must not reach a resistive controller.
    EXPECT_NE(p[2], '?');
    EXPECT_NE(p[2], '6');
    if (p[2] == 'C') asked.push_back(p[3]);
  }
  // Exactly 64 means that no word was asked for twice. The size is asserted first so that the loop
  // below stays within the list.
  ASSERT_EQ(asked.size(), 64u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(asked[i], i);
}

TEST_F(CPenStartupTest, CorruptBlockIsNeverAcceptedAndIsReadAgainUntilItChecks) {
  platform::CClockSpeedScope speed(10);
  SetDevice("CALI_SOURCE", 1);
  const sim::CControllerIdentity id = sim::CControllerIdentity::Resistive();
  const sim::CEepromWords good = CalibratedEeprom(id);
  sim::CEepromWords bad = good;
  // Only the checksum word is off by one and the data words are correct, so nothing but the
  // checksum test can reject this block.
  bad[63] = static_cast<uint16_t>(good[63] + 1);
  auto badController = std::make_shared<sim::CControllerModel>(id, bad);
  // The steps of Start are written out because the stored block has to be captured between reading
  // the settings and starting the workers. Clean removed EEPROM_INFO, so the 128 bytes found here
  // were put there by the settings read.
  m_pen->m_usProductID = id.m_wProductId;
  m_pen->ReadSettingsBeforeWorkers();
  const std::vector<BYTE> storedBefore = DeviceBlock();
  ASSERT_EQ(storedBefore.size(), 128u);

  // The controller's block is repaired at the moment the read starts again at word 0 after a
  // first pass to word 63; what the driver holds then is what that pass left it. (A word asked
  // again after a late reply is no restart.)
  struct CSeen {
    std::mutex lock;
    bool asked63 = false;
    bool restarted = false;
    // Starts as true, so the later check for false cannot pass unless the observer really recorded
    // the state.
    bool okAtRestart = true;
    uint16_t word63AtRestart = 0;
    std::vector<BYTE> storedAtRestart;
  };
  // The observer holds a share of this record because the workers run on until TearDown, after the
  // locals of the test body are gone.
  auto shared = std::make_shared<CSeen>();
  CSeen& seen = *shared;
  // Called on the transmit thread, which the fixture stops before the pen goes.
  badController->SetAnswerObserver([this, shared, id, good](uint8_t command, bool) {
    if (command != 'C') return;
    std::lock_guard<std::mutex> guard(shared->lock);
    if (shared->restarted) return;
    const UCHAR word = Sent().back()[3];  // the packet being answered is the latest sent
    if (word == 63) shared->asked63 = true;
    // In the first pass word 0 arrives with asked63 still false and is passed over. Word 63 then
    // sets the flag, and the next word 0 counts as the restart.
    if (word != 0 || !shared->asked63) return;
    shared->restarted = true;
    shared->okAtRestart = m_pen->m_bEEPROMOk.load() != 0;
    shared->word63AtRestart = Copy()[63];  // the controller's own checksum, as received
    shared->storedAtRestart = DeviceBlock();
    // The two controllers differ only in word 63, so it does not matter which of them supplies the
    // word 0 now being answered. The rest of the second pass reads the good block.
    m_pen->Attach(std::make_shared<sim::CControllerModel>(id, good));
  });
  m_pen->Attach(badController);
  ASSERT_EQ(m_pen->StartWorkers(true), STATUS_SUCCESS);

  ASSERT_TRUE(WaitStartUpEnded());
  {
    // The transmit thread is still alive here, so the record is read under the same lock the
    // observer writes it with.
    std::lock_guard<std::mutex> guard(seen.lock);
    ASSERT_TRUE(seen.restarted) << "the read never started again at word 0";
    EXPECT_FALSE(seen.okAtRestart);
    EXPECT_EQ(seen.word63AtRestart, bad[63]);
    EXPECT_EQ(seen.storedAtRestart, storedBefore);  // nothing persisted
  }
  // The next full pass is taken.
  EXPECT_TRUE(m_pen->m_bEEPROMOk.load());
  const std::vector<uint16_t> copy = Copy();
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), good.begin()));
  EXPECT_EQ(DeviceBlock(), BlockBytes(good.data()));
}

TEST_F(CPenStartupTest, LostWordReplyIsAskedForAgain) {
  platform::CClockSpeedScope speed(20);
  SetDevice("CALI_SOURCE", 1);
  const sim::CControllerIdentity id = sim::CControllerIdentity::Resistive();
  const sim::CEepromWords words = CalibratedEeprom(id);
  auto model = std::make_shared<sim::CControllerModel>(id, words);
  sim::CReplyFault damage;
  damage.m_Damage = sim::EDamage::Payload;  // the word address of one reply is wrong
  damage.m_nTimes = 1;
  // The fault is tied to 'C' replies, so identification runs undamaged and the single bad reply
  // falls on the first calibration word. The driver must not store it under the wrong address, but
  // time out and repeat the request.
  model->SetFault(damage, 'C');
  Start(model, id.m_wProductId);
  ASSERT_TRUE(WaitStartUpEnded());
  EXPECT_TRUE(m_pen->m_bEEPROMOk.load());
  EXPECT_EQ(CountSent('C'), 65u);  // word 0 twice
  const std::vector<uint16_t> copy = Copy();
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), words.begin()));
}

// ---------------------------------------------------------------------------------------------
// Boot loader and silence

TEST_F(CPenStartupTest, BootLoaderControllerReportsNoPointsAndIsNotQueried) {
  platform::CClockSpeedScope speed(10);
  sim::CControllerIdentity id = sim::CControllerIdentity::Pcap();
  auto model = std::make_shared<sim::CControllerModel>(id);
  const uint8_t invalidate[] = {0x03, 0x05, ':', 0xFE, 0x5A, 0xA5, 0x3C};
  const uint8_t reset[] = {0x03, 0x02, ':', 0xFF};
  // Both reports go straight into the model and not through the pen, so they do not appear in
  // Sent. The controller is thus in its boot loader before the driver's first query.
  model->OnOutputReport(invalidate, sizeof(invalidate));
  model->OnOutputReport(reset, sizeof(reset));
  ASSERT_TRUE(model->InBootLoader());
  Start(model, id.m_wProductId);

  // Known as soon as the boot firmware answers: nobody waits for device information.
  ASSERT_TRUE(WaitUntil([&] { return Signalled(m_pen->m_kStartDeviceGetDevInfoEvent); }));
  // Checked before the thread has ended: the flag must be set ahead of the event, or a waiter
  // woken by it would still see an ordinary controller.
  EXPECT_TRUE(m_pen->m_bIsBootLoader.load());
  ASSERT_TRUE(WaitStartUpEnded());
  EXPECT_TRUE(m_pen->m_bIsBootLoader.load());
  // This flag is true although no calibration word was read, so it means that start-up need not
  // wait for the block, not that a block was received.
  EXPECT_TRUE(m_pen->m_bEEPROMOk.load());
  EXPECT_TRUE(m_pen->m_bDevInfoReceived.load());
  // The gate stays closed even with m_bEEPROMOk and m_bDevInfoReceived both true.
  EXPECT_FALSE(m_pen->PointGateOpen());
  EXPECT_EQ(CountSent('?'), 0u);
  EXPECT_EQ(CountSent('6'), 0u);
  EXPECT_EQ(CountSent('C'), 0u);
}

TEST_F(CPenStartupTest, SilentControllerIsGivenUpAfterThreeTriesOfEachStepAndTreatedAsBootLoader) {
  platform::CClockSpeedScope speed(50);
  Start(nullptr, 0x0001);  // packets go nowhere
  ASSERT_TRUE(WaitStartUpEnded());
  // Each of the four steps sends its query three times and then ends as given up, which makes
  // twelve packets in all.
  EXPECT_EQ(m_pen->m_ucIAPBFWVerState.load(), STEP_GIVEN_UP);
  EXPECT_EQ(m_pen->m_ucModelNameState.load(), STEP_GIVEN_UP);
  EXPECT_EQ(m_pen->m_ucChipNameState.load(), STEP_GIVEN_UP);
  EXPECT_EQ(m_pen->m_ucFirmwareVersionState.load(), STEP_GIVEN_UP);
  // The events are set on failure too, otherwise a thread waiting for identification would hang on
  // a dead controller.
  EXPECT_TRUE(Signalled(m_pen->m_kStartQueryIAPBFWVerEvent));
  EXPECT_TRUE(Signalled(m_pen->m_kStartDeviceGetDevInfoEvent));
  EXPECT_TRUE(m_pen->m_bIsBootLoader.load());
  EXPECT_TRUE(m_pen->m_bEEPROMOk.load());
  EXPECT_FALSE(m_pen->m_bIsPCAP.load());
  EXPECT_EQ(CountSent('9'), 3u);
  EXPECT_EQ(CountSent('F'), 3u);
  EXPECT_EQ(CountSent('E'), 3u);
  EXPECT_EQ(CountSent('D'), 3u);
  EXPECT_EQ(CountSent('?'), 0u);
  EXPECT_EQ(CountSent('6'), 0u);
}

TEST_F(CPenStartupTest, StopEndsTheStartUpThreadWhileItWaitsForAWord) {
  SetDevice("CALI_SOURCE", 1);
  const sim::CControllerIdentity id = sim::CControllerIdentity::Resistive();
  auto model = std::make_shared<sim::CControllerModel>(id);
  sim::CReplyFault drop;
  // With every 'C' reply dropped, the thread stays in its wait for a word. The clock is not sped
  // up here, because the time to stop is measured.
  drop.m_bDrop = true;
  model->SetFault(drop, 'C');
  Start(model, id.m_wProductId);
  // A request on its way shows that the thread has got past identification and into the word read
  // before it is stopped.
  ASSERT_TRUE(WaitUntil([&] { return CountSent('C') >= 1; }));
  const auto before = std::chrono::steady_clock::now();
  m_pen->m_EEPROMThread.StopThread();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  // A stopped read must leave neither a block marked good nor a loading flag behind.
  // m_bNeedAccessEEPROMEx stays set, as the extended-EEPROM thread that clears it has not run.
  EXPECT_FALSE(m_pen->m_bEEPROMOk.load());
  EXPECT_FALSE(m_pen->m_bLoadingEEPROM.load());
  EXPECT_TRUE(m_pen->m_bNeedAccessEEPROMEx.load());
}

// ---------------------------------------------------------------------------------------------
// The extended-EEPROM thread

TEST_F(CPenStartupTest, ExtendedThreadIsNotStartedWithoutTheSwitch) {
  m_pen->ReadSettingsBeforeWorkers();
  EXPECT_EQ(m_pen->m_VIL2KIssueSolution.load(), 0u);
  // Success here only means that nothing went wrong, so whether the thread was started has to be
  // checked separately.
  EXPECT_EQ(m_pen->StartEEPROMExThreadIfNeeded(), STATUS_SUCCESS);
  EXPECT_FALSE(m_pen->m_EEPROM_EX_Thread.IsRunning());
}

TEST_F(CPenStartupTest, ExtendedThreadRunsAfterStartUpAndSetsTheLowPowerDelayWithTheChecksum) {
  platform::CClockSpeedScope speed(10);
  SetService("VIL2KIssueSolution", 1);
  auto model = PcapModel(0x0C00);
  Start(model, model->Identity().m_wProductId);
  ASSERT_EQ(m_pen->m_VIL2KIssueSolution.load(), 1u);
  // The start-up thread may still be busy at this point. The extended thread has to wait for it,
  // which the packet order checked below confirms.
  ASSERT_EQ(m_pen->StartEEPROMExThreadIfNeeded(), STATUS_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return !m_pen->m_EEPROM_EX_Thread.IsRunning(); }));
  EXPECT_FALSE(m_pen->m_bNeedAccessEEPROMEx.load());
  EXPECT_FALSE(m_pen->m_bReadingEEPROMEx.load());

  const sim::CEepromWords& words = model->Eeprom();
  EXPECT_EQ(words[215], 0x0301);
  // The checksum starts from 0x55 and adds words 192 to 254 modulo 65536. Word 215 is among them,
  // so the driver must compute the sum with the new value already in place.
  uint16_t sum = 0x55;
  for (int i = 192; i < 255; ++i) sum = static_cast<uint16_t>(sum + words[i]);
  EXPECT_EQ(words[255], sum);
  EXPECT_TRUE(sim::ParamBlockValid(model->Identity(), words));

  // All 64 words read after the start-up queries, then the two writes.
  const std::vector<Packet>& sent = Sent();
  size_t lastStartUp = 0;
  for (size_t i = 0; i < sent.size(); ++i)
    if (sent[i][2] == '6') lastStartUp = i;
  // What follows the last '6' packet belongs to the extended thread alone: 64 reads and 2 writes
  // make 66.
  std::vector<Packet> tail(sent.begin() + static_cast<long>(lastStartUp) + 1, sent.end());
  ASSERT_EQ(tail.size(), 66u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(tail[i], (Packet{0x0A, 2, 'x', static_cast<uint8_t>(192 + i)}));
  // A write carries the word's address, then its low and high byte: 0xD7 is word 215 and 01 03 is
  // 0x0301. The checksum in word 255 is written second.
  EXPECT_EQ(tail[64], (Packet{0x0A, 4, 'z', 0xD7, 0x01, 0x03}));
  EXPECT_EQ(tail[65], (Packet{0x0A, 4, 'z', 0xFF, static_cast<uint8_t>(sum & 0xFF), static_cast<uint8_t>(sum >> 8)}));
}

TEST_F(CPenStartupTest, ExtendedThreadWritesNothingWhenItsReadFails) {
  platform::CClockSpeedScope speed(10);
  SetService("VIL2KIssueSolution", 1);
  // A blank parameter block never checks.
  const sim::CControllerIdentity id = sim::CControllerIdentity::Resistive();
  auto model = std::make_shared<sim::CControllerModel>(id);
  Start(model, id.m_wProductId);
  ASSERT_EQ(m_pen->StartEEPROMExThreadIfNeeded(), STATUS_SUCCESS);
  // Seven full passes have to fail before the thread gives up, so the wait is allowed twice its
  // usual limit.
  ASSERT_TRUE(WaitUntil([&] { return !m_pen->m_EEPROM_EX_Thread.IsRunning(); }, 30000));
  // That is 448 requests: each pass reads all 64 words before the block is judged.
  EXPECT_EQ(CountSent('x'), 7u * 64u);
  EXPECT_EQ(CountSent('z'), 0u);
  // The controller's memory is checked as well as the packets, so both words must still hold their
  // blank value.
  EXPECT_EQ(model->Eeprom()[215], 0);
  EXPECT_EQ(model->Eeprom()[255], 0);
}

TEST_F(CPenStartupTest, ExtendedThreadStopsAtOnceWhileWaitingForTheStartUpThread) {
  // The switch is set directly and Start is not called. With no start-up thread to finish, the
  // extended thread stays in its first wait.
  m_pen->m_VIL2KIssueSolution = 1;
  ASSERT_EQ(m_pen->StartEEPROMExThreadIfNeeded(), STATUS_SUCCESS);
  // Gives the new thread time to reach that wait, so that the stop has to wake it.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto before = std::chrono::steady_clock::now();
  m_pen->m_EEPROM_EX_Thread.StopThread();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  EXPECT_EQ(CountSent('x'), 0u);
}

}  // namespace
