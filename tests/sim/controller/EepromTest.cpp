// EEPROM: factory blocks, word round trips through the commands, and the state file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "platform/base/AtomicFile.h"
#include "sim/controller/ControllerModel.h"
#include "sim/controller/Eeprom.h"
#include "tests/sim/controller/ControllerTestUtil.h"

namespace sim::test {
namespace {

// Checks the factory EEPROM images, the commands that read and write single words, and the text
// file an image is saved in. Sum16 adds up a range of words on top of a seed and wraps at 16 bits,
// which gives the tests a checksum worked out apart from the model's own functions. Images are
// plain arrays of words that the tests may damage and compare as a whole. In the file tests
// nullopt means no error, and an error must leave the caller's image as it was.
uint16_t Sum16(const CEepromWords& w, size_t first, size_t count, uint16_t seed) {
  for (size_t i = 0; i < count; ++i) seed = static_cast<uint16_t>(seed + w[first + i]);
  return seed;
}

TEST(Eeprom, FactoryCalibrationBlockIsValidWithDefaultCorners) {
  for (const CControllerIdentity& id : {CControllerIdentity::Resistive(), CControllerIdentity::Pcap()}) {
    SCOPED_TRACE(id.m_strTypeName);
    CEepromWords w = FactoryEeprom(id);
    // The sum starts at 0x55 and covers words 0 to 62; word 63 holds it. For PCAP the two sets of
    // corners add up to 2 x (4 x 102 + 4 x 1945) = 16376, and with 85 that makes 16461 = 0x404D,
    // the value the command table expects.
    EXPECT_EQ(w[63], Sum16(w, 0, 63, 0x55));
    for (size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(w[i], DEFAULT_CAL_CORNERS[i]);
      // The measured corners in words 33 to 40 start out equal to the corners in words 0 to 7.
      EXPECT_EQ(w[33 + i], DEFAULT_CAL_CORNERS[i]);
    }
    for (size_t i = 8; i <= 32; ++i) EXPECT_EQ(w[i], 0) << "table word " << i;
  }
}

TEST(Eeprom, FactoryParameterBlocksFollowTheirFamilyRules) {
  CControllerIdentity id = CControllerIdentity::Pcap();
  const size_t p = PARAM_BLOCK_FIRST;
  for (EParamBlock kind : {EParamBlock::Words64, EParamBlock::Zfen, EParamBlock::Wol, EParamBlock::Gom}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // The block kind belongs to the identity and has to be set before the image is made, as it
    // decides the layout and checksum rule of the block.
    id.m_ParamBlock = kind;
    CEepromWords w = FactoryEeprom(id);
    EXPECT_TRUE(ParamBlockValid(id, w));
    // Checked here from the rules themselves, not through the model's own check.
    switch (kind) {
      case EParamBlock::Words64: EXPECT_EQ(w[p + 63], Sum16(w, p, 63, 0x55)); break;
      case EParamBlock::Zfen: {
        EXPECT_EQ(w[p + 1] & 0xFF, 54);
        uint16_t sum = 0x55;
        // This sum runs over single bytes, not words. Byte b sits in word b / 2, in the low half
        // when b is even and the high half when odd, so byte 3 is the high half of word p + 1. It
        // starts at byte 2, behind the stored checksum.
        for (size_t b = 2; b < 54; ++b) sum = static_cast<uint16_t>(sum + ((w[p + b / 2] >> (b % 2 * 8)) & 0xFF));
        const uint16_t stored = w[p];
        // The cast drops what the left shift pushes above 16 bits: 0x1234 becomes 0x123412 and
        // then 0x3412. Without it the comparison would fail for almost every value.
        EXPECT_EQ(static_cast<uint16_t>(stored >> 8 | stored << 8), sum);  // high byte first
        break;
      }
      case EParamBlock::Wol:
        EXPECT_EQ(w[p + 1] & 0xFF, 52);
        // 52 bytes are 26 words: the checksum itself and the 25 words summed here.
        EXPECT_EQ(w[p], Sum16(w, p + 1, 25, 0x55));
        break;
      case EParamBlock::Gom: {
        // The length takes the whole word here, where the two kinds above keep it in the low byte.
        // The sum is by bytes again, but it is stored without swapping.
        const size_t n = w[p + 1];
        EXPECT_EQ(n, 40u);
        uint16_t sum = 0x55;
        for (size_t b = 2; b < n; ++b) sum = static_cast<uint16_t>(sum + ((w[p + b / 2] >> (b % 2 * 8)) & 0xFF));
        EXPECT_EQ(w[p], sum);
        break;
      }
      default: break;
    }
    // Word 5 lies within the summed range of all four kinds, even the shortest one of 40 bytes, so
    // this single change must upset each checksum.
    w[p + 5] += 1;  // one damaged word fails the check
    EXPECT_FALSE(ParamBlockValid(id, w));
  }
  id.m_ParamBlock = EParamBlock::None;
  CEepromWords blank = FactoryEeprom(id);
  for (size_t i = p; i < EEPROM_WORDS; ++i) EXPECT_EQ(blank[i], 0);
}

TEST(Eeprom, WordsWrittenByCommandsReadBack) {
  CControllerModel m(CControllerIdentity::Pcap());
  Send(m, {3, 4, 'B', 10, 0xFD, 0x02});       // table pair dx = -3, dy = 2
  Send(m, {3, 4, 'z', 0xD7, 0x01, 0x03});     // word 215 = 0x0301
  Send(m, {3, 4, 'z', 100, 0xAA, 0x55});      // an extended word below the block
  EXPECT_EQ(m.EepromWriteCount(), 3u);
  EXPECT_EQ(Trimmed(Send(m, {3, 2, 'C', 10})), Norm(std::vector<Bytes>{{3, 4, 'C', 10, 0xFD, 0x02}}));
  EXPECT_EQ(Trimmed(Send(m, {3, 2, 'x', 0xD7})), Norm(std::vector<Bytes>{{3, 4, '{', 0xD7, 0x01, 0x03}}));
  EXPECT_EQ(Trimmed(Send(m, {3, 2, 'x', 100})), Norm(std::vector<Bytes>{{3, 4, '{', 100, 0xAA, 0x55}}));
  // The controller stores what it is told; the checksum is the writer's business.
  EXPECT_NE(m.Eeprom()[63], CalBlockChecksum(m.Eeprom().data()));
  // Taken after word 10 was changed, so it is the sum that matches the block as it now stands. It
  // is sent low byte first, as 'B' expects.
  const uint16_t sum = CalBlockChecksum(m.Eeprom().data());
  Send(m, {3, 4, 'B', 63, static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8)});
  EXPECT_EQ(m.Eeprom()[63], sum);
  EXPECT_FALSE(ParamBlockValid(m.Identity(), m.Eeprom()));  // word 215 changed, 255 not yet
}

// File names are fixed, so a run finds what an earlier one left in the same directory. Tests must
// overwrite or remove their file before relying on it.
std::filesystem::path TempFile(const char* name) {
  const char* dir = std::getenv("TOUCHSIM_STATE");
  return std::filesystem::path(dir ? dir : "/tmp") / name;
}

TEST(EepromFile, SaveAndLoadRoundTrip) {
  CControllerModel m(CControllerIdentity::Resistive());
  Send(m, {3, 4, 'B', 7, 0x34, 0x12});
  Send(m, {3, 4, 'z', 0xFF, 0xCD, 0xAB});
  const auto path = TempFile("eeprom-roundtrip.txt");
  std::string error;
  ASSERT_TRUE(SaveEepromFile(path, m.Eeprom(), &error)) << error;
  // The target starts as the image of the other family, which differs from the saved one, so
  // equality shows that the load replaced it.
  CEepromWords loaded = FactoryEeprom(CControllerIdentity::Pcap());
  ASSERT_EQ(LoadEepromFile(path, loaded), std::nullopt);
  EXPECT_EQ(loaded, m.Eeprom());
}

// Only a regular file of at most 64 KiB is an EEPROM file: a folder is named as one, a FIFO or a
// device is refused at once, and the factory image stays.
TEST(EepromFile, SomethingOtherThanARegularFileOfBoundedSizeIsRefused) {
  const auto folder = TempFile("eeprom-folder.txt");
  std::filesystem::create_directories(folder);
  const auto fifo = TempFile("eeprom-fifo.txt");
  // mkfifo fails if the name already exists, for instance after a run that stopped before its own
  // clean-up.
  std::filesystem::remove(fifo);
  // Opening a FIFO for reading waits until somebody writes to it. No writer exists here, so a
  // loader that opened it in the usual way would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto big = TempFile("eeprom-big.txt");
  // resize_file needs an existing file, so an empty one is created first and then grown to one
  // byte above the limit.
  std::ofstream(big) << "";
  std::filesystem::resize_file(big, kEepromFileMaxBytes + 1);
  const struct {
    std::filesystem::path file;
    const char* says;
  } cases[] = {{folder, "is a folder, not an EEPROM file"},
               {fifo, "is not a regular file (an EEPROM file is a text file)"},
               {"/dev/zero", "is not a regular file (an EEPROM file is a text file)"},
               {big, "is larger than 65536 bytes"}};
  const CEepromWords factory = FactoryEeprom(CControllerIdentity::Pcap());
  for (const auto& c : cases) {
    CEepromWords w = factory;
    const auto err = LoadEepromFile(c.file, w);
    ASSERT_TRUE(err.has_value()) << c.file;
    EXPECT_EQ(err->ToString(), c.file.string() + ": " + c.says);
    EXPECT_EQ(w, factory);
  }
  std::filesystem::remove(fifo);
}

TEST(EepromFile, MissingFileLeavesTheFactoryImage) {
  const CEepromWords factory = FactoryEeprom(CControllerIdentity::Pcap());
  CEepromWords w = factory;
  // A missing file is no error, so nullopt alone does not tell the caller that anything was
  // loaded.
  EXPECT_EQ(LoadEepromFile(TempFile("no-such-eeprom.txt"), w), std::nullopt);
  EXPECT_EQ(w, factory);
}

// Line k of the data (0-based) is file line k + 2: the first line is the comment.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// Puts back the newline that Lines cuts off, so an undamaged list gives the original text again.
std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

TEST(EepromFile, DamagedFilesNameTheLineAndTheProblem) {
  const CEepromWords factory = FactoryEeprom(CControllerIdentity::Resistive());
  const std::vector<std::string> good = Lines(FormatEepromText(factory));
  // One comment line and 256 / 8 = 32 lines of words. The damage functions below rely on these
  // positions.
  ASSERT_EQ(good.size(), 33u);
  struct {
    const char* m_pszName;
    std::function<void(std::vector<std::string>&)> m_Damage;
    int m_nLine;
    const char* m_pszProblem;
  } cases[] = {
      {"seven words", [](auto& l) { l[3] = "10: 0000 0000 0000 0000 0000 0000 0000"; }, 4, "expected 8 words"},
      {"bad hex digit", [](auto& l) { l[1] = "00: 0066 00G6 0799 0066 0066 0799 0799 0799"; }, 2, "'00G6'"},
      {"short word", [](auto& l) { l[2] = "08: 0000 000 0000 0000 0000 0000 0000 0000"; }, 3, "four hex digits"},
      {"index out of order", [](auto& l) { std::swap(l[2], l[3]); }, 3, "where 08 was expected"},
      {"missing colon", [](auto& l) { l[5] = "20 0000 0000 0000 0000 0000 0000 0000 0000"; }, 6, "missing ':'"},
      {"truncated", [](auto& l) { l.pop_back(); }, 0, "after 248 of 256"},
      {"extra line", [](auto& l) { l.push_back(l[1]); }, 34, "more than 256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_pszName);
    std::vector<std::string> lines = good;
    c.m_Damage(lines);
    const auto path = TempFile("eeprom-damaged.txt");
    ASSERT_TRUE(platform::WriteFileAtomically(path, Join(lines)));
    CEepromWords w = factory;
    // A marker that no line of the file contains. Most of the damage lies behind the first line of
    // words, so a parser that wrote into the caller's array as it went would already have replaced
    // word 0.
    w[0] = 0xBEEF;
    auto err = LoadEepromFile(path, w);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->m_nLine, c.m_nLine);
    EXPECT_NE(err->m_strProblem.find(c.m_pszProblem), std::string::npos) << err->m_strProblem;
    EXPECT_NE(err->ToString().find(path.string()), std::string::npos);
    EXPECT_EQ(w[0], 0xBEEF);  // nothing replaced
  }
}

TEST(EepromFile, CommentsBlankLinesAndCrLfAreAccepted) {
  const CEepromWords factory = FactoryEeprom(CControllerIdentity::Pcap());
  std::string text = "\n# saved by hand\r\n" + FormatEepromText(factory);
  // Starts as all zeros, so equality with the factory image shows that the words were really taken
  // from the text.
  CEepromWords w{};
  EXPECT_EQ(ParseEepromText(text, "x", w), std::nullopt);
  EXPECT_EQ(w, factory);
}

}  // namespace
}  // namespace sim::test
