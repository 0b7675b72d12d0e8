// The calibration block and word access against the emulated controller: what is read and
// written word by word, the checksum and its passes, packing LINZ_INFO into the block and back,
// the tuning words, and the word-by-word block transfer.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "sim/controller/Eeprom.h"
#include "tests/touchcore/TouchMachine.h"
#include "touchcore/EepromExports.h"

using namespace touchtest;

namespace {

// One request the controller received: command character, word and value bytes.
struct CSent {
  BYTE cmd;
  BYTE word;
  WORD value;
  bool operator==(const CSent&) const = default;
};

class Eeprom : public ::testing::Test {
 protected:
  template <typename F>
  auto Model(F&& f) {
    return m_controller->WithModel([&](sim::CControllerModel& m) { return f(m); });
  }
  void SetUp() override {
    m_controller = Controller("resistive");
    m_saved = Model([](sim::CControllerModel& m) { return m.Eeprom(); });
    m_handle = OpenHidTouch(DescOf("resistive"));
    ASSERT_NE(m_handle, nullptr);
    m_touch = g_HidTouchList.Find(m_handle);
    // The writers compute the checksum over the cached block: start from the controller's.
    ASSERT_EQ(m_touch->ReadAndVerifyController(), 1);
    m_controller->TakeWrites();
  }
  void TearDown() override {
    Model([&](sim::CControllerModel& m) {
      m.ClearFaults();
      m.SetRemoved(false);
      m.SetEeprom(m_saved);
      return 0;
    });
    m_touch->Close();
    m_touch = CHidTouchRef();
    g_HidTouchList.Remove(m_handle);
  }
  sim::CEepromWords Words() {
    return Model([](sim::CControllerModel& m) { return m.Eeprom(); });
  }
  void SetWord(size_t index, uint16_t value) {
    Model([&](sim::CControllerModel& m) {
      m.SetEepromWord(index, value);
      return 0;
    });
  }
  void Fault(int command, bool drop, sim::EDamage damage, int times) {
    Model([&](sim::CControllerModel& m) {
      sim::CReplyFault fault;
      fault.m_bDrop = drop;
      fault.m_Damage = damage;
      fault.m_nTimes = times;
      m.SetFault(fault, command);
      return 0;
    });
  }
  std::vector<CSent> Sent() {
    std::vector<CSent> sent;
    for (const auto& r : m_controller->TakeWrites())
      sent.push_back({r[2], r[3], static_cast<WORD>(r.size() > 5 ? r[4] | r[5] << 8 : 0)});
    return sent;
  }
  // The words of the given command, in order.
  static std::vector<int> WordsOf(const std::vector<CSent>& sent, BYTE cmd) {
    std::vector<int> words;
    for (const CSent& s : sent)
      if (s.cmd == cmd) words.push_back(s.word);
    return words;
  }
  static std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
  }
  LINZ_INFO CachedLinz() {
    LINZ_INFO info{};
    info = m_touch->m_LinzBlock;
    return info;
  }

  std::shared_ptr<sim::CEmulatedController> m_controller;
  sim::CEepromWords m_saved{};
  HTOUCHDEV m_handle = nullptr;
  CHidTouchRef m_touch;
};

const WORD kDefaults[8] = {102, 102, 1945, 102, 102, 1945, 1945, 1945};

// Corners P0..P3 (LL, LR, UR, UL) as a record holds them.
LINZ_INFO Record(std::initializer_list<SHORT> corners) {
  LINZ_INFO info{};
  std::copy(corners.begin(), corners.end(), &info.Cal[0].x);
  return info;
}

TEST(EepromCodec, CornersAndPairsMoveBetweenRecordAndWords) {
  WORD block[64] = {};
  LINZ_INFO in = Record({10, 11, 20, 21, 30, 31, 40, 41});
  in.Linz[1][2] = {-3, 5};     // column 1, row 2: word 8 + 5 * 2 + 1
  in.Linz[4][0] = {127, -127};  // column 4, row 0: word 12
  EXPECT_TRUE(PackLinzTable(in, block));
  PackCalCorners(in, block + 33);
  EXPECT_EQ(block[19], 0x05FD);
  EXPECT_EQ(block[12], 0x817F);
  // EEPROM order: LL, LR, UL (P3), UR (P2).
  EXPECT_EQ(std::vector<WORD>(block + 33, block + 41), (std::vector<WORD>{10, 11, 20, 21, 40, 41, 30, 31}));
  LINZ_INFO out{};
  UnpackLinzInfo(block, &out);
  EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
  EXPECT_EQ(out.Linz[1][2].dx, -3);

  LINZ_INFO empty = Record({1, 2, 3, 4, 5, 6, 7, 8});
  WORD other[64] = {};
  EXPECT_FALSE(PackLinzTable(empty, other));
}

TEST(EepromCodec, ChecksumIsSeedPlusWordsWithCarriesDropped) {
  WORD block[64] = {};
  std::copy(kDefaults, kDefaults + 8, block);
  std::copy(kDefaults, kDefaults + 8, block + 33);
  EXPECT_EQ(CalcCheckSum(block), static_cast<WORD>(0x55 + 2 * (4 * 102 + 4 * 1945)));
  block[62] = 0xFFFF;
  block[0] = 0x0056;  // wraps past 0xFFFF
  WORD expected = 0x55;
  for (int i = 0; i < 63; ++i) expected = static_cast<WORD>(expected + block[i]);
  EXPECT_EQ(CalcCheckSum(block), expected);
}

TEST_F(Eeprom, TheFactoryBlockVerifiesAndIsCachedAndUnpacked) {
  SetWord(33, 111);  // a measured corner with the table, checksum fixed below
  SetWord(15, 0x02FE);
  auto words = Words();
  SetWord(63, sim::CalBlockChecksum(words.data()));
  words = Words();
  ASSERT_EQ(m_touch->ReadAndVerifyController(), 1);
  EXPECT_EQ(WordsOf(Sent(), 'C'), Range(0, 63));
  EXPECT_TRUE(std::equal(words.begin(), words.begin() + 64, m_touch->m_wEeprom));
  const LINZ_INFO info = CachedLinz();
  EXPECT_EQ(info.Cal[0].x, 111);
  EXPECT_EQ(info.Linz[2][1].dx, -2);  // word 15 = 8 + 5 * 1 + 2
  EXPECT_EQ(info.Linz[2][1].dy, 2);
}

TEST_F(Eeprom, OneChangedWordFailsEveryPassAndKeepsTheCache) {
  WORD before[64];
  std::memcpy(before, m_touch->m_wEeprom, sizeof before);
  const LINZ_INFO linzBefore = CachedLinz();
  SetWord(20, 0x0001);  // checksum not updated
  m_controller->TakeWrites();
  EXPECT_EQ(m_touch->ReadAndVerifyController(), 0);
  const auto sent = Sent();  // the last 256 requests: four whole passes
  ASSERT_EQ(sent.size(), 256u);
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].word, static_cast<BYTE>(i % 64));
  EXPECT_EQ(std::memcmp(before, m_touch->m_wEeprom, sizeof before), 0);
  const LINZ_INFO linzAfter = CachedLinz();
  EXPECT_EQ(std::memcmp(&linzBefore, &linzAfter, sizeof linzBefore), 0);
  EXPECT_EQ(m_touch->ReadAndVerifyControllerNoUI(), 0);
}

TEST_F(Eeprom, ReadPassesTryEachWordTwiceAndGiveUpAfterTen) {
  // A reply for another word fails a read at once; two in a row end a pass at word 0.
  struct Case {
    int badReplies;
    int full;  // ReadAndVerifyController
    int noUI;  // one pass, one try per word
  } cases[] = {{1, 1, 0}, {18, 1, 0}, {20, 0, 0}};
  for (const Case& c : cases) {
    Fault('C', false, sim::EDamage::Payload, c.badReplies);
    EXPECT_EQ(m_touch->ReadAndVerifyController(), c.full) << c.badReplies;
    Fault('C', false, sim::EDamage::Payload, c.badReplies);
    EXPECT_EQ(m_touch->ReadAndVerifyControllerNoUI(), c.noUI) << c.badReplies;
  }
}

TEST_F(Eeprom, ATableSendsTheCornersToWords33To40AndReadsBackSigned) {
  LINZ_INFO block = Record({100, 98, 1950, 101, 1947, 1940, 99, 1951});
  block.Linz[0][0] = {-3, 4};
  block.Linz[3][4] = {7, -1};
  ASSERT_EQ(m_touch->UpdateControllerParam(&block), 1);
  const auto sent = Sent();
  EXPECT_EQ(WordsOf(sent, 'B'), [] {
    auto v = Range(0, 40);
    v.push_back(63);
    return v;
  }());
  const auto words = Words();
  EXPECT_TRUE(std::equal(kDefaults, kDefaults + 8, words.begin()));
  EXPECT_EQ(words[8], 0x04FD);
  EXPECT_EQ(words[8 + 5 * 4 + 3], 0xFF07);
  EXPECT_EQ(std::vector<WORD>(words.begin() + 33, words.begin() + 41),
            (std::vector<WORD>{100, 98, 1950, 101, 99, 1951, 1947, 1940}));
  EXPECT_EQ(words[63], sim::CalBlockChecksum(words.data()));
  const LINZ_INFO back = CachedLinz();
  EXPECT_EQ(std::memcmp(&back, &block, sizeof block), 0);
  EXPECT_EQ(back.Linz[0][0].dx, -3);
}

TEST_F(Eeprom, WithoutATableTheCornersGoToWords0To7AndTheOthersToDefaults) {
  // Words 33-40 hold corners of an older table.
  for (int i = 33; i <= 40; ++i) SetWord(i, 500);
  const LINZ_INFO block = Record({100, 98, 1950, 101, 1947, 1940, 99, 1951});
  for (auto call : {&CHidTouch::UpdateControllerParam, &CHidTouch::UpdateControllerParamNoUI}) {
    ASSERT_EQ(((*m_touch.Get()).*call)(&block), 1);
    const auto words = Words();
    EXPECT_EQ(std::vector<WORD>(words.begin(), words.begin() + 8),
              (std::vector<WORD>{100, 98, 1950, 101, 99, 1951, 1947, 1940}));
    EXPECT_TRUE(std::all_of(words.begin() + 8, words.begin() + 33, [](WORD w) { return w == 0; }));
    EXPECT_TRUE(std::equal(kDefaults, kDefaults + 8, words.begin() + 33));
    EXPECT_EQ(words[63], sim::CalBlockChecksum(words.data()));
  }
}

TEST_F(Eeprom, AWordThatFailsTwiceEndsTheCycleButNotTheWrite) {
  platform::CClockSpeedScope fast(50);
  const LINZ_INFO block = Record({100, 98, 1950, 101, 1947, 1940, 99, 1951});
  // 20 lost acknowledgements: word 0's first write gives up, its second goes through.
  Fault('B', true, sim::EDamage::None, 20);
  // The dropped acknowledgements all belong to word 0's writes, then word 0 goes through and word
  // 1 follows. On the fast clock a reply that a starved thread delivers after its 2000 ms wait
  // counts as lost, as it would on the platform, and costs more tries (even cycles): so the
  // writes of word 0 are counted from below, and collected while the writer runs (the machine
  // keeps only the latest 256).
  auto writing = [&](const LINZ_INFO& record, std::vector<int>* words) {
    auto result = std::async(std::launch::async, [&] { return m_touch->UpdateControllerParam(&record); });
    for (;;) {
      const bool done = result.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready;
      const auto sent = WordsOf(Sent(), 'B');
      words->insert(words->end(), sent.begin(), sent.end());
      if (done) return result.get();
    }
  };
  auto leadingWordZero = [](const std::vector<int>& words) {
    return std::find_if(words.begin(), words.end(), [](int w) { return w != 0; }) - words.begin();
  };
  std::vector<int> words;
  ASSERT_EQ(writing(block, &words), 1);
  auto run = leadingWordZero(words);
  EXPECT_GE(run, 21);
  ASSERT_LT(static_cast<size_t>(run), words.size());
  EXPECT_EQ(words[run], 1);
  // 40 lost: both writes of word 0 give up, the next cycle starts over at word 0.
  Fault('B', true, sim::EDamage::None, 40);
  const LINZ_INFO other = Record({101, 98, 1950, 101, 1947, 1940, 99, 1951});
  words.clear();
  ASSERT_EQ(writing(other, &words), 1);
  run = leadingWordZero(words);
  EXPECT_GE(run, 41);
  ASSERT_LT(static_cast<size_t>(run), words.size());
  EXPECT_EQ(words[run], 1);
  EXPECT_EQ(Words()[0], 101);
  // The single-pass form gives up with the first word. Its 20 tries may give up before the
  // driver's transmit thread has sent them all: they are collected as they reach the controller.
  Fault('B', true, sim::EDamage::None, 20);
  EXPECT_EQ(m_touch->UpdateControllerParamNoUI(&block), 0);
  std::vector<int> tries;
  for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       tries.size() < 20 && std::chrono::steady_clock::now() < giveUp;
       std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    const auto sent = WordsOf(Sent(), 'B');
    tries.insert(tries.end(), sent.begin(), sent.end());
  }
  EXPECT_EQ(tries, std::vector<int>(20, 0));
}

TEST_F(Eeprom, ClearingTheTableMovesTheMeasuredCornersBackAndRestarts) {
  LINZ_INFO block = Record({100, 98, 1950, 101, 1947, 1940, 99, 1951});
  block.Linz[2][2] = {1, 1};
  ASSERT_EQ(m_touch->UpdateControllerParam(&block), 1);
  m_controller->TakeWrites();
  ASSERT_EQ(m_touch->ClearLinzParam(), 1);
  const auto words = Words();
  EXPECT_EQ(std::vector<WORD>(words.begin(), words.begin() + 8),
            (std::vector<WORD>{100, 98, 1950, 101, 99, 1951, 1947, 1940}));
  EXPECT_TRUE(std::all_of(words.begin() + 8, words.begin() + 33, [](WORD w) { return w == 0; }));
  EXPECT_TRUE(std::equal(kDefaults, kDefaults + 8, words.begin() + 33));
  EXPECT_FALSE(WordsOf(Sent(), 'B').empty());
  // The restart (item HID_VALIDATE_EEPROM, answered by the driver) made the driver take the
  // corners from the block again.
  WORD rect[8] = {};
  ASSERT_EQ(m_touch->GetCalRectInfo(rect), 1);
  EXPECT_EQ(std::vector<WORD>(rect, rect + 8), (std::vector<WORD>{100, 98, 1950, 101, 1947, 1940, 99, 1951}));
}

TEST_F(Eeprom, TuningFieldsGoToWords42To62WithTheThresholdRule) {
  struct Case {
    WORD fast, slow;
    int result;
    WORD slowAfter;  // as the caller's record holds it afterwards
  } cases[] = {
      {6, 6, 1, 4}, {6, 7, 1, 5}, {8, 6, 1, 6}, {0, 1, 1, 0}, {0, 0, 1, 0}, {0x100, 1, 0, 1}, {6, 0x1FF, 0, 0x1FF},
  };
  for (const Case& c : cases) {
    ZARNIK_ADV_DATA data{3, 4, 12, 0x1234, 5, c.fast, c.slow};
    const auto before = Words();
    EXPECT_EQ(UpdateZarnikAdvData2EEPROM(m_handle, &data), c.result) << c.fast << "/" << c.slow;
    EXPECT_EQ(data.wThresholdSlow, c.slowAfter) << c.fast << "/" << c.slow;
    const auto sent = Sent();
    const auto words = Words();
    if (c.result == 0) {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(words, before);
      continue;
    }
    auto expected = Range(42, 62);
    expected.push_back(63);
    EXPECT_EQ(WordsOf(sent, 'B'), expected);
    EXPECT_EQ(words[62], (c.fast << 8) | c.slowAfter);
    EXPECT_EQ(words[52], 3);
    EXPECT_EQ(words[42], 4);
    EXPECT_EQ(words[55], 12);
    EXPECT_EQ(words[59], 0x1234);
    EXPECT_EQ(words[60], 0);
    EXPECT_EQ(words[61], 5);
    ZARNIK_ADV_DATA back{};
    ASSERT_EQ(GetZarnikAdvData(m_handle, &back), 1);
    EXPECT_EQ(std::memcmp(&back, &data, sizeof data), 0);
  }
}

TEST_F(Eeprom, WordWritesSkipEqualValuesAndUseTheCommandOfTheirRange) {
  struct Case {
    WORD word, value;
    int result;
    std::vector<CSent> sent;
  } cases[] = {
      {4, 102, 1, {{'C', 4, 0}}},                      // already holds it
      {4, 0x1234, 1, {{'C', 4, 0}, {'B', 4, 0x1234}}},  // 'B' below 64
      {200, 0, 1, {{'x', 200, 0}}},
      {200, 0xBEEF, 1, {{'x', 200, 0}, {'z', 200, 0xBEEF}}},
      {255, 7, 1, {{'x', 255, 0}, {'z', 255, 7}}},
      {256, 7, 0, {}},  // not addressable: no wrap to word 0
      {0xFFFF, 7, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HIDSetEEPROM(m_handle, c.word, c.value), c.result) << c.word;
    EXPECT_EQ(Sent(), c.sent) << c.word;
    if (c.result) {
      WORD back = 0;
      EXPECT_EQ(HIDGetEEPROM(m_handle, c.word, &back), 1);
      EXPECT_EQ(back, c.value);
      Sent();
    }
  }
  EXPECT_EQ(Words()[0], 102);
}

TEST_F(Eeprom, AWordReadTakesOnlyTheReplyForItsWord) {
  // A reply naming another word costs one call; three such calls give up.
  SetWord(200, 0x4242);
  WORD value = 0;
  Fault('x', false, sim::EDamage::Payload, 1);
  EXPECT_EQ(HIDGetEEPROM(m_handle, 200, &value), 1);
  EXPECT_EQ(value, 0x4242);
  EXPECT_EQ(Sent().size(), 2u);
  Fault('x', false, sim::EDamage::Payload, 3);
  EXPECT_EQ(HIDGetEEPROM(m_handle, 200, &value), 0);
  EXPECT_EQ(Sent().size(), 3u);
}

TEST_F(Eeprom, UpdateOneWordRewritesTheChecksumWord) {
  ASSERT_EQ(HIDUpdateOneEEPROM(m_handle, 0x0777, 41, 0), 1);
  const auto words = Words();
  EXPECT_EQ(words[41], 0x0777);
  EXPECT_EQ(words[63], sim::CalBlockChecksum(words.data()));
  EXPECT_EQ(WordsOf(Sent(), 'B'), (std::vector<int>{41, 63}));
  WORD w = 0;
  ASSERT_EQ(HIDQueryCurrentEEPROM(m_handle, 63, &w), 1);
  EXPECT_EQ(w, words[63]);

  // Refused before any I/O or change of the cache.
  struct Case {
    INT index, tries;
  } refused[] = {{63, 0}, {-1, 0}, {64, 0}, {0, -1}};
  for (const Case& c : refused) {
    EXPECT_EQ(HIDUpdateOneEEPROM(m_handle, 1, c.index, c.tries), 0) << c.index;
    EXPECT_TRUE(Sent().empty()) << c.index;
  }
  EXPECT_EQ(m_touch->m_wEeprom[0], 102);
  for (INT k : {-1, 64, 1000}) EXPECT_EQ(HIDQueryCurrentEEPROM(m_handle, k, &w), 0) << k;
}

TEST_F(Eeprom, UpdateOneWordMakesTriesPlusOneAttempts) {
  platform::CClockSpeedScope fast(50);
  Model([](sim::CControllerModel& m) {
    m.SetRemoved(true);  // answers nothing
    return 0;
  });
  // An attempt that cannot read the word costs three calls of three reads; word 63 is not tried.
  for (INT tries : {0, 1}) {
    EXPECT_EQ(HIDUpdateOneEEPROM(m_handle, 0x0777, 41, tries), 0) << tries;
    const auto sent = Sent();
    EXPECT_EQ(WordsOf(sent, 'C'), std::vector<int>(9 * (tries + 1), 41)) << tries;
    EXPECT_EQ(sent.size(), 9u * (tries + 1)) << tries;
  }
}

TEST_F(Eeprom, VerifyReplacesOnlyTheWordCacheWhenTheChecksumHolds) {
  for (INT flag : {0, 1}) {
    std::memset(m_touch->m_wEeprom, 0, sizeof m_touch->m_wEeprom);
    std::memset(&m_touch->m_LinzBlock, 0x11, sizeof m_touch->m_LinzBlock);
    ASSERT_EQ(HIDVerifyEEPROM(m_handle, flag), 1) << flag;
    EXPECT_EQ(WordsOf(Sent(), 'C'), Range(0, 63));
    const auto words = Words();
    EXPECT_TRUE(std::equal(words.begin(), words.begin() + 64, m_touch->m_wEeprom));
    EXPECT_EQ(m_touch->m_LinzBlock.Cal[0].x, 0x1111);  // not unpacked
  }
  SetWord(30, 0x0101);
  for (INT flag : {0, 1}) {
    WORD before[64];
    std::memcpy(before, m_touch->m_wEeprom, sizeof before);
    EXPECT_EQ(HIDVerifyEEPROM(m_handle, flag), 0) << flag;
    EXPECT_EQ(std::memcmp(before, m_touch->m_wEeprom, sizeof before), 0);
  }
}

// ---- the block transfer ----

struct CStepLog {
  std::vector<INT> calls;
  INT failAt = -1;
};

BOOL WINAPI LoggingStep(LPVOID pContext, INT nIndex) {
  auto* log = static_cast<CStepLog*>(pContext);
  log->calls.push_back(nIndex);
  return nIndex != log->failAt;
}

TEST(ParamSteps, StepsRunInOrderAndTheFirstFailureEndsThem) {
  CStepLog all;
  EXPECT_EQ(RunParamSteps(190, 194, LoggingStep, &all), IDOK);
  EXPECT_EQ(all.calls, (std::vector<INT>{190, 191, 192, 193, 194}));
  CStepLog one;
  EXPECT_EQ(RunParamSteps(7, 7, LoggingStep, &one), IDOK);
  EXPECT_EQ(one.calls, (std::vector<INT>{7}));
  CStepLog failing;
  failing.failAt = 192;
  EXPECT_EQ(RunParamSteps(190, 194, LoggingStep, &failing), IDCANCEL);
  EXPECT_EQ(failing.calls, (std::vector<INT>{190, 191, 192}));
  EXPECT_EQ(RunParamSteps(0, 3, nullptr, nullptr), IDCANCEL);
}

TEST_F(Eeprom, BlockReadsSumEveryWordButTheLastAndBlockWritesGoWordByWord) {
  const WORD data[4] = {1, 2, 0x0300, 4};
  ASSERT_EQ(HIDSetBlockEEPROM(m_handle, 250, 253, data, sizeof data), 1);
  const auto sent = Sent();
  EXPECT_EQ(WordsOf(sent, 'x'), Range(250, 253));
  EXPECT_EQ(WordsOf(sent, 'z'), Range(250, 253));
  WORD back[4] = {};
  WORD sum = 0;
  ASSERT_EQ(ReadEEPROMBlock(m_handle, 250, 253, back, sizeof back, &sum), 1);
  EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);
  EXPECT_EQ(sum, 0x55 + 1 + 2 + 0x0300);

  // A failing word ends the transfer there.
  Sent();
  Fault('x', true, sim::EDamage::None, -1);
  {
    platform::CClockSpeedScope fast(50);
    EXPECT_EQ(ReadEEPROMBlock(m_handle, 250, 253, back, sizeof back, &sum), 0);
  }
  EXPECT_EQ(WordsOf(Sent(), 'x'), std::vector<int>(9, 250));
}

TEST_F(Eeprom, BlockRangesAndCountsAreCheckedBeforeAnyIO) {
  WORD buffer[70] = {};
  WORD sum = 0;
  struct Case {
    const char* name;
    INT first, last;
    WORD* words;
    INT bytes;
  } cases[] = {
      {"first after last", 10, 9, buffer, 140},
      {"buffer too small", 0, 63, buffer, 127},
      {"negative count", 0, 0, buffer, -2},
      {"past word 255", 250, 256, buffer, 140},
      {"negative first", -1, 3, buffer, 140},
      {"no buffer", 0, 3, nullptr, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HIDSetBlockEEPROM(m_handle, c.first, c.last, c.words, c.bytes), 0) << c.name;
    EXPECT_EQ(ReadEEPROMBlock(m_handle, c.first, c.last, c.words, c.bytes, &sum), 0) << c.name;
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(ReadEEPROMBlock(m_handle, 0, 0, buffer, 2, nullptr), 0);
}

TEST_F(Eeprom, AHandleThatIsNotOpenGivesZero) {
  HTOUCHDEV closed = reinterpret_cast<HTOUCHDEV>(0x1234);
  WORD w = 0;
  WORD block[4] = {};
  ZARNIK_ADV_DATA data{};
  EXPECT_EQ(HIDGetEEPROM(closed, 0, &w), 0);
  EXPECT_EQ(HIDSetEEPROM(closed, 0, 1), 0);
  EXPECT_EQ(HIDSetBlockEEPROM(closed, 0, 1, block, 4), 0);
  EXPECT_EQ(ReadEEPROMBlock(closed, 0, 1, block, 4, &w), 0);
  EXPECT_EQ(HIDVerifyEEPROM(closed, 0), 0);
  EXPECT_EQ(HIDUpdateOneEEPROM(closed, 1, 0, 0), 0);
  EXPECT_EQ(HIDQueryCurrentEEPROM(closed, 0, &w), 0);
  EXPECT_EQ(GetZarnikAdvData(closed, &data), 0);
  EXPECT_EQ(UpdateZarnikAdvData2EEPROM(closed, &data), 0);
  EXPECT_EQ(HIDGetEEPROM(nullptr, 0, &w), 0);
  EXPECT_TRUE(Sent().empty());
}

// Before a verified read has filled the cached block, every writer that checksums it refuses
// without I/O, so a checksum over zeros never replaces the controller's valid block.
TEST_F(Eeprom, BlockWritersRefuseUntilAVerifiedReadFilledTheCache) {
  HTOUCHDEV hFresh = OpenHidTouch(DescOf("resistive"));
  ASSERT_NE(hFresh, nullptr);
  {
    CHidTouchRef fresh = g_HidTouchList.Find(hFresh);
    ASSERT_FALSE(fresh->EepromCached());
    LINZ_INFO block{};
    block.Cal[0].x = 100;
    ZARNIK_ADV_DATA tuning{};
    tuning.wThresholdFast = 0x40;
    tuning.wThresholdSlow = 0x20;
    const std::pair<const char*, std::function<int()>> writers[] = {
        {"UpdateControllerParam", [&] { return fresh->UpdateControllerParam(&block); }},
        {"UpdateControllerParamNoUI", [&] { return fresh->UpdateControllerParamNoUI(&block); }},
        {"ClearLinzParam", [&] { return fresh->ClearLinzParam(); }},
        {"UpdateZarnikAdvData2EEPROM", [&] { return fresh->UpdateZarnikAdvData2EEPROM(); }},
        {"UpdateZarnikAdvData2EEPROM(data)", [&] { return fresh->UpdateZarnikAdvData2EEPROM(&tuning); }},
        {"HIDUpdateOneEEPROM", [&] { return fresh->HIDUpdateOneEEPROM(0x1234, 5, 1); }},
    };
    const auto before = Words();
    for (const auto& [name, write] : writers) {
      EXPECT_EQ(write(), 0) << name;
      EXPECT_TRUE(m_controller->TakeWrites().empty()) << name << " sent something";
    }
    EXPECT_EQ(Words(), before);
    // Once read and verified, the same handle writes.
    ASSERT_EQ(fresh->ReadAndVerifyControllerNoUI(), 1);
    EXPECT_TRUE(fresh->EepromCached());
    EXPECT_EQ(fresh->HIDUpdateOneEEPROM(0x1234, 5, 1), 1);
    EXPECT_EQ(Words()[5], 0x1234);
    fresh->Close();
  }
  g_HidTouchList.Remove(hFresh);
}

}  // namespace
