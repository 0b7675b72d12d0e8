// The family parameter blocks from word 192 against the emulated controller: each family's read
// with its checksum and byte order, its write and read-back, and lengths from the controller or
// the caller that do not fit the block.
#include <cstring>
#include <functional>

#include "platform/base/DebugOutput.h"
#include "sim/controller/Eeprom.h"
#include "tests/touchcore/TouchMachine.h"
#include "touchcore/EepromExports.h"

using namespace touchtest;

namespace {

// Each test works on the one "pcap" controller's EEPROM. SetUp keeps a copy of all its words and
// TearDown puts them back, so a test may overwrite any word without upsetting the next one.
class ParamBlock : public ::testing::Test {
 protected:
  template <typename F>
  auto Model(F&& f) {
    return m_controller->WithModel([&](sim::CControllerModel& m) { return f(m); });
  }
  void SetUp() override {
    m_controller = Controller("pcap");
    m_saved = Model([](sim::CControllerModel& m) { return m.Eeprom(); });
    m_handle = OpenHidTouch(DescOf("pcap"));
    ASSERT_NE(m_handle, nullptr);
    // Drops the requests that opening the device sent, so a test's counts and word lists start
    // empty.
    m_controller->TakeWrites();
  }
  void TearDown() override {
    Model([&](sim::CControllerModel& m) {
      // A fault set by a test stays in the model until cleared, and would otherwise eat replies in
      // the next test.
      m.ClearFaults();
      m.SetEeprom(m_saved);
      return 0;
    });
    // Runs even when SetUp failed to open the device, hence the test of the reference before
    // Close.
    if (CHidTouchRef touch = g_HidTouchList.Find(m_handle)) touch->Close();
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
  // Gives the controller the factory block of a family.
  void PutBlock(sim::EParamBlock kind, uint16_t gomBytes = 40) {
    // The identity is kept because BlockValid judges the words by the same family and size that
    // were put in here. The block is laid over the current words, so a test starts from the
    // present EEPROM and not from an empty one.
    m_identity = sim::CControllerIdentity::Pcap();
    m_identity.m_ParamBlock = kind;
    m_identity.m_wGomBlockBytes = gomBytes;
    auto words = Words();
    sim::PutFactoryParamBlock(m_identity, words);
    Model([&](sim::CControllerModel& m) {
      m.SetEeprom(words);
      return 0;
    });
  }
  bool BlockValid() { return sim::ParamBlockValid(m_identity, Words()); }
  // Word indexes of the requests with this command, in order.
  std::vector<int> Requests(BYTE cmd) {
    // TakeWrites empties the log, so requests with other commands are lost too and a second call
    // sees only what was sent since. Byte 2 of a request is the command, byte 3 the word index.
    std::vector<int> words;
    for (const auto& r : m_controller->TakeWrites())
      if (r[2] == cmd) words.push_back(r[3]);
    return words;
  }
  // Counts requests of every command and empties the log, as Requests does.
  size_t RequestCount() { return m_controller->TakeWrites().size(); }
  // Both ends are included: Range(192, 255) has 64 entries.
  static std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
  }

  std::shared_ptr<sim::CEmulatedController> m_controller;
  sim::CEepromWords m_saved{};
  sim::CControllerIdentity m_identity;
  HTOUCHDEV m_handle = nullptr;
};

// The shift works on an int, so the cast has to cut the extra high byte: 0x1234 gives 0x123412,
// then 0x3412.
WORD Swap(WORD v) { return static_cast<WORD>((v >> 8) | (v << 8)); }

TEST(ParamChecksums, SumsSeedsAndLengthRules) {
  WORD sum = 0;
  // The block of length 4: one word after the checksum.
  const BYTE four[] = {0x00, 0x00, 0x04, 0x01};
  // Length 4 covers the checksum word and one more, read low byte first: 0x55 + 0x0104 = 0x0159.
  // The length of 5 below fails.
  EXPECT_EQ(HIDCalcCtrlParamCheckSum(four, &sum), 1);
  EXPECT_EQ(sum, 0x0159);
  const BYTE five[] = {0x00, 0x00, 0x05, 0x01};
  EXPECT_EQ(HIDCalcCtrlParamCheckSum(five, &sum), 0);

  // Word sums of the 64-word families, all alike: seed + words, 16-bit.
  const WORD words[] = {0xFFFF, 0x0002, 0x0100};
  for (auto f : {HIDVORAKParamCheckSum, HIDPelkoParamCheckSum, HIDVIL200ParamCheckSum, HIDVORAK5500ParamCheckSum,
                 HIDVINK5800ParamCheckSum}) {
    // 0x55 + 0xFFFF + 0x0002 + 0x0100 = 0x10156, cut to 16 bits. A count of zero or less adds
    // nothing and gives back the seed, whereas the Wol and Gom sums below report failure for a
    // negative count.
    EXPECT_EQ(f(words, 3, 0x55), 0x0156);
    EXPECT_EQ(f(words, 0, 0x55), 0x55);
    EXPECT_EQ(f(words, -4, 0x55), 0x55);
  }
  EXPECT_EQ(HIDWolCalcCheckSum(words, 3, &sum), 1);
  EXPECT_EQ(sum, 0x0156);
  EXPECT_EQ(HIDWolCalcCheckSum(words, -1, &sum), 0);

  // Byte sums: Zfen over bytes 2-53 of a block with length byte 54; Gom over 2..n-1.
  BYTE zfen[54] = {};
  zfen[2] = 54;
  for (int i = 3; i < 54; ++i) zfen[i] = static_cast<BYTE>(i);
  // The length byte is itself part of the sum, so 54 is added before bytes 3 to 53.
  WORD expected = 0x55 + 54;
  for (int i = 3; i < 54; ++i) expected = static_cast<WORD>(expected + i);
  EXPECT_EQ(HIDFENParamCheckSum(zfen + 2, 52, 0x55), expected);
  EXPECT_EQ(HIDCalcFENParamCheckSum(zfen, &sum), 1);
  EXPECT_EQ(sum, expected);
  zfen[2] = 53;
  EXPECT_EQ(HIDCalcFENParamCheckSum(zfen, &sum), 0);
  EXPECT_EQ(HIDGomCalcCheckSum(zfen, -1, &sum), 0);
  EXPECT_EQ(HIDGomCalcCheckSum(zfen + 3, 3, &sum), 1);
  EXPECT_EQ(sum, 0x55 + 3 + 4 + 5);

  // Length 6 takes in bytes 2 to 5, that is 6, 0, 0x10 and 0x20, for a sum of 0x8B. The 0x30 at
  // byte 6 is there to show up if the sum runs one byte too far.
  BYTE gom[130] = {0x00, 0x00, 6, 0, 0x10, 0x20, 0x30};
  EXPECT_EQ(HIDCalcGomParamCheckSum(gom, &sum), 1);
  EXPECT_EQ(sum, 0x55 + 6 + 0x10 + 0x20);
  // Lengths on both sides of the valid range; words 192 to 255 hold 128 bytes, so 129 is already
  // past them.
  for (WORD n : {0, 3, 129, 0xFFFF}) {
    gom[2] = static_cast<BYTE>(n);
    gom[3] = static_cast<BYTE>(n >> 8);
    EXPECT_EQ(HIDCalcGomParamCheckSum(gom, &sum), 0) << n;
  }
}

struct CWords64Family {
  const char* name;
  int(WINAPI* get)(HTOUCHDEV, WORD*);
  int(WINAPI* set)(HTOUCHDEV, const WORD*);
};

TEST_F(ParamBlock, The64WordFamiliesReadCheckAndWriteWords192To255) {
  const CWords64Family families[] = {
      {"VORAK", HIDGetVORAKCtrlParam, HIDSetVORAKCtrlParam},
      {"Pelko", HIDGetPelkoCtrlParam, HIDSetPelkoCtrlParam},
      {"VIL2000", HIDGetVIL2000CtrlParam, HIDSetVIL2000CtrlParam},
      {"VORAK5500", HIDGetVORAK5500CtrlParam, HIDSetVORAK5500CtrlParam},
      {"VINK5800", HIDGetVINK5800CtrlParam, HIDSetVINK5800CtrlParam},
  };
  for (const CWords64Family& f : families) {
    // Put in afresh for each family, since the one before has rewritten the block.
    PutBlock(sim::EParamBlock::Words64);
    m_controller->TakeWrites();
    WORD block[64] = {};
    ASSERT_EQ(f.get(m_handle, block), 1) << f.name;
    EXPECT_EQ(Requests('x'), Range(192, 255)) << f.name;
    auto words = Words();
    EXPECT_EQ(std::memcmp(block, &words[192], sizeof block), 0) << f.name;

    // A wrong word 63 is written as given; the read-back fails it.
    block[5] = static_cast<WORD>(block[5] + 1);
    // Empties the debug output, so the search below sees only what this failing setter traces.
    // That text is expected from VINK5800 and from none of the others.
    platform::CDebugOutput::Take();
    EXPECT_EQ(f.set(m_handle, block), 0) << f.name;
    words = Words();
    EXPECT_EQ(std::memcmp(block, &words[192], sizeof block), 0) << f.name;
    EXPECT_FALSE(BlockValid()) << f.name;
    const bool traced = platform::CDebugOutput::Take().find("HIDSetVINK5800CtrlParam->HIDGetVINK5800CtrlParam") !=
                        std::string::npos;
    EXPECT_EQ(traced, std::string(f.name) == "VINK5800");

    // Word 63 holds the sum of words 0 to 62. VORAK's function serves all five families because
    // their sums are alike, as ParamChecksums checks.
    block[63] = HIDVORAKParamCheckSum(block, 63, 0x55);
    EXPECT_EQ(f.set(m_handle, block), 1) << f.name;
    EXPECT_TRUE(BlockValid()) << f.name;
    m_controller->TakeWrites();
  }
}

TEST_F(ParamBlock, ZfenComesInHostOrderAndGoesBackHighByteFirst) {
  PutBlock(sim::EParamBlock::Zfen);
  m_controller->TakeWrites();
  const auto stored = Words();
  BYTE block[54] = {};
  ASSERT_EQ(HIDGetZfenCtrlParam(m_handle, block), 1);
  // The 54 bytes are 27 words. Word 193 is requested twice: alone for the length, then again in
  // its place in the run.
  auto expected = Range(192, 218);
  expected.insert(expected.begin(), 193);  // the length byte first
  EXPECT_EQ(Requests('x'), expected);
  auto wordAt = [&](int i) { return static_cast<WORD>(block[2 * i] | block[2 * i + 1] << 8); };
  EXPECT_EQ(block[2], 54);
  // Words 0, 11 and 25 come back swapped, 5 and 26 as stored. Words 11 and 25 are the ends of the
  // second swapped run, so a bound that is off by one shows here.
  EXPECT_EQ(wordAt(0), Swap(stored[192]));
  EXPECT_EQ(wordAt(5), stored[197]);
  EXPECT_EQ(wordAt(11), Swap(stored[203]));
  EXPECT_EQ(wordAt(25), Swap(stored[217]));
  EXPECT_EQ(wordAt(26), stored[218]);

  BYTE ex[54] = {};
  ASSERT_EQ(HIDGetZfenCtrlParamEx(m_handle, ex, 54), 1);
  EXPECT_EQ(std::memcmp(ex, block, sizeof ex), 0);

  // Change a word of each byte order, fix the checksum, write: stored high byte first again.
  block[2 * 12] = 0xAB;
  block[2 * 6] = 0xCD;
  WORD sum = 0;
  // A sum of bytes does not depend on their order within a word, so the value worked out on the
  // host-order block also holds for the stored one.
  ASSERT_EQ(HIDCalcFENParamCheckSum(block, &sum), 1);
  block[0] = static_cast<BYTE>(sum);
  block[1] = static_cast<BYTE>(sum >> 8);
  BYTE caller[54];
  std::memcpy(caller, block, sizeof caller);
  ASSERT_EQ(HIDSetZfenCtrlParam(m_handle, block), 1);
  EXPECT_EQ(std::memcmp(caller, block, sizeof caller), 0);  // the caller's block is left alone
  // Word 12 is a swapped one: 0xAB, its low byte here, is the high byte of stored word 204. Word 6
  // is not, so 0xCD stays the low byte of word 198.
  EXPECT_EQ(Words()[204], Swap(wordAt(12)));
  EXPECT_EQ(Words()[198], wordAt(6));
  EXPECT_TRUE(BlockValid());
  ASSERT_EQ(HIDSetZfenCtrlParamEx(m_handle, block, 54), 1);
}

TEST_F(ParamBlock, ZfenLengthsOutsideTheBlockAreRefused) {
  PutBlock(sim::EParamBlock::Zfen);
  // Only the low byte of word 193 is the length; the high byte is other data and is kept while the
  // lengths are tried.
  const WORD word193 = Words()[193];
  BYTE block[130] = {};
  for (BYTE s : {0, 2, 4, 52, 56, 0x80, 0xFF}) {
    SetWord(193, static_cast<WORD>((word193 & 0xFF00) | s));
    m_controller->TakeWrites();
    EXPECT_EQ(HIDGetZfenCtrlParam(m_handle, block), 0) << int(s);
    EXPECT_EQ(Requests('x'), std::vector<int>{193}) << int(s);  // nothing more read
  }
  // The Ex form checks the length byte against the caller's size.
  for (BYTE s : {0, 2, 56, 0xFF}) {
    SetWord(193, static_cast<WORD>((word193 & 0xFF00) | s));
    EXPECT_EQ(HIDGetZfenCtrlParamEx(m_handle, block, 54), 0) << int(s);
  }
  // The setters refuse such a caller's block before writing.
  m_controller->TakeWrites();
  // 53 is one short of the block, and 56 below is past the 54 bytes the caller gives.
  block[2] = 53;
  EXPECT_EQ(HIDSetZfenCtrlParam(m_handle, block), 0);
  block[2] = 56;
  EXPECT_EQ(HIDSetZfenCtrlParamEx(m_handle, block, 54), 0);
  EXPECT_EQ(RequestCount(), 0u);
}

TEST(ZfenSwap, OnlyWordsInsideTheBlockAreSwapped) {
  BYTE block[30];
  for (int i = 0; i < 30; ++i) block[i] = static_cast<BYTE>(i);
  SwapZfenBlock(block, 23);  // word 11 (bytes 22-23) is not whole inside 23 bytes
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[1], 0);
  for (int i = 2; i < 30; ++i) EXPECT_EQ(block[i], i) << i;
  // The second call swaps word 0 back to its first state. With 24 bytes word 11 is whole and is
  // swapped too, while byte 24 belongs to word 12 and stays.
  SwapZfenBlock(block, 24);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[22], 23);
  EXPECT_EQ(block[23], 22);
  EXPECT_EQ(block[24], 24);
}

TEST_F(ParamBlock, WolChecksWordZeroAgainstItsLength) {
  PutBlock(sim::EParamBlock::Wol);
  m_controller->TakeWrites();
  WORD block[26] = {};
  ASSERT_EQ(HIDGetWolCtrlParam(m_handle, block), 1);
  EXPECT_EQ(Requests('x'), Range(192, 217));
  WORD ex[64] = {};
  // The size is in bytes though the buffer is of words: 52 bytes are the 26 words read above.
  EXPECT_EQ(HIDGetWolCtrlParamEx(m_handle, ex, 52), 1);

  // Length bytes: below 52 or past the block fail; nothing is summed past the block.
  const WORD word193 = Words()[193];
  for (BYTE l : {0, 3, 50, 53, 0xFF}) {
    SetWord(193, static_cast<WORD>((word193 & 0xFF00) | l));
    EXPECT_EQ(HIDGetWolCtrlParam(m_handle, block), 0) << int(l);
  }
  // With the old length back the read passes again, so the failures above came from the length
  // alone.
  SetWord(193, word193);
  ASSERT_EQ(HIDGetWolCtrlParam(m_handle, block), 1);

  // With the flag the checksum word is computed; without it the block goes as given.
  WORD mine[26];
  std::memcpy(mine, block, sizeof mine);
  mine[7] = 0x7777;
  mine[0] = 0;
  ASSERT_EQ(HIDSetWolCtrlParam(m_handle, mine, 1), 1);
  EXPECT_EQ(mine[0], 0);  // the caller's block is left alone
  EXPECT_TRUE(BlockValid());
  EXPECT_EQ(HIDGetWolCtrlParam(m_handle, block), 1);
  EXPECT_EQ(block[7], 0x7777);
  // Without the flag the setter succeeds although word 0 is wrong; only the next read finds the
  // bad checksum.
  ASSERT_EQ(HIDSetWolCtrlParam(m_handle, mine, 0), 1);
  EXPECT_EQ(Words()[192], 0);
  EXPECT_EQ(HIDGetWolCtrlParam(m_handle, block), 0);

  // A length past the block cannot give the checksum: refused before writing.
  m_controller->TakeWrites();
  mine[1] = static_cast<WORD>((mine[1] & 0xFF00) | 0xFF);
  EXPECT_EQ(HIDSetWolCtrlParam(m_handle, mine, 1), 0);
  // A length of 40 would fit the 52-byte block but not the 32 bytes this caller gives.
  mine[1] = static_cast<WORD>((mine[1] & 0xFF00) | 40);
  EXPECT_EQ(HIDSetWolCtrlParamEx(m_handle, mine, 1, 32), 0);
  EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(ParamBlock, GomUsesTheCallersSizeAndChecksItsLengthWord) {
  PutBlock(sim::EParamBlock::Gom, 40);
  m_controller->TakeWrites();
  BYTE size = 0;
  ASSERT_EQ(HIDGetGomCtrlParamSizeEx(m_handle, 193, &size), 1);
  EXPECT_EQ(size, 40);
  ASSERT_EQ(HIDGetCtrlParamSizeEx(m_handle, 193, &size), 1);
  EXPECT_EQ(size, 40);
  // Index 255 is the last word of the block area, so 256 fails.
  EXPECT_EQ(HIDGetCtrlParamSizeEx(m_handle, 256, &size), 0);
  m_controller->TakeWrites();

  BYTE block[40] = {};
  ASSERT_EQ(HIDGetGomCtrlParamEx(m_handle, block, 40), 1);
  EXPECT_EQ(Requests('x'), Range(192, 211));

  block[17] = 0x5A;
  WORD sum = 0;
  // The sum starts after the checksum word, so 38 of the 40 bytes are passed.
  ASSERT_EQ(HIDGomCalcCheckSum(block + 2, 38, &sum), 1);
  block[0] = static_cast<BYTE>(sum);
  block[1] = static_cast<BYTE>(sum >> 8);
  ASSERT_EQ(HIDSetGomCtrlParamEx(m_handle, block, 40), 1);
  EXPECT_TRUE(BlockValid());
  // Byte 17 is the high byte of word 8 (2 * 8 + 1), which is stored at 192 + 8 = 200.
  EXPECT_EQ(Words()[200] >> 8, 0x5A);

  // Length words outside 4..the caller's size.
  for (WORD n : {0, 3, 42, 0x0100, 0xFFFF}) {
    SetWord(193, n);
    EXPECT_EQ(HIDGetGomCtrlParamEx(m_handle, block, 40), 0) << n;
  }
  m_controller->TakeWrites();
  block[2] = 42;
  block[3] = 0;
  EXPECT_EQ(HIDSetGomCtrlParamEx(m_handle, block, 40), 0);
  EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(ParamBlock, ExSizesThatDoNotFitWords192To255AreRefusedWithoutIO) {
  // The buffers are 300 bytes, more than the largest size tried, so a call that wrongly went ahead
  // would still stay inside them. The length of 4 fits within 41, 130 and 256, which leaves the
  // size itself as the reason to refuse those.
  BYTE bytes[300] = {};
  bytes[2] = 4;
  WORD words[150] = {};
  words[1] = 4;
  const std::pair<const char*, std::function<int(INT)>> calls[] = {
      {"HIDGetZfenCtrlParamEx", [&](INT b) { return HIDGetZfenCtrlParamEx(m_handle, bytes, b); }},
      {"HIDSetZfenCtrlParamEx", [&](INT b) { return HIDSetZfenCtrlParamEx(m_handle, bytes, b); }},
      {"HIDGetWolCtrlParamEx", [&](INT b) { return HIDGetWolCtrlParamEx(m_handle, words, b); }},
      {"HIDSetWolCtrlParamEx", [&](INT b) { return HIDSetWolCtrlParamEx(m_handle, words, 1, b); }},
      {"HIDGetGomCtrlParamEx", [&](INT b) { return HIDGetGomCtrlParamEx(m_handle, bytes, b); }},
      {"HIDSetGomCtrlParamEx", [&](INT b) { return HIDSetGomCtrlParamEx(m_handle, bytes, b); }},
  };
  for (const auto& [name, call] : calls) {
    // Negative, empty, too short, odd, and past the 128 bytes of the area.
    for (INT b : {-2, 0, 2, 3, 41, 130, 256}) {
      EXPECT_EQ(call(b), 0) << name << " " << b;
    }
  }
  // Counts over all the calls of both loops, so a failure here does not tell which one sent a
  // request.
  EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(ParamBlock, AFailedWriteEndsTheSetterWithoutAReadBack) {
  platform::CClockSpeedScope fast(10);
  PutBlock(sim::EParamBlock::Words64);
  WORD block[64] = {};
  ASSERT_EQ(HIDGetVORAKCtrlParam(m_handle, block), 1);
  // Raising word 0 and the checksum word by the same amount keeps the block valid, so the setter
  // can fail only through the lost writes.
  block[0] = static_cast<WORD>(block[0] + 1);
  block[63] = static_cast<WORD>(block[63] + 1);
  // Only replies to 'z' are dropped. Reads are still answered, so a read-back after the failed
  // write would appear in the log as an 'x'.
  Model([](sim::CControllerModel& m) {
    sim::CReplyFault drop;
    drop.m_bDrop = true;
    m.SetFault(drop, 'z');
    return 0;
  });
  m_controller->TakeWrites();
  EXPECT_EQ(HIDSetVORAKCtrlParam(m_handle, block), 0);
  // The first word's read (asked again only if a slow host let its reply time out), then the
  // writes that are never acknowledged, and no read-back after them.
  const auto requests = m_controller->TakeWrites();
  const auto firstWrite = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r[2] == 'z'; });
  ASSERT_NE(firstWrite, requests.end());
  // At least one read has to come before the first write; otherwise the loop below would pass
  // without checking anything.
  ASSERT_NE(requests.begin(), firstWrite);
  for (auto r = requests.begin(); r != firstWrite; ++r) EXPECT_TRUE((*r)[2] == 'x' && (*r)[3] == 192);
  EXPECT_TRUE(std::none_of(firstWrite, requests.end(), [](const auto& r) { return r[2] == 'x'; }));
}

}  // namespace
