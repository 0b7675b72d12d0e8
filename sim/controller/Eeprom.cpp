/*
 * Builds, checks, prints and parses the 256-word EEPROM image. FactoryEeprom fills the calibration
 * block, seals it with its checksum and then has PutFactoryParamBlock write the block at word 192,
 * whose layout and checksum depend on the identity; ParamBlockValid applies the matching rules to
 * any image. For storage, SaveEepromFile writes what FormatEepromText prints, and LoadEepromFile
 * hands the file's text to ParseEepromText, which accepts that same layout. The checksums start
 * from 0x55 and wrap at 16 bits, so a writer and its checker must change together.
 */
#include "sim/controller/Eeprom.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "platform/base/AtomicFile.h"

namespace sim {

// Word 63 is left out of the sum because it is where the result is stored.
uint16_t CalBlockChecksum(const uint16_t* block64) {
  uint16_t sum = 0x55;
  for (size_t i = 0; i < CAL_BLOCK_WORDS - 1; ++i) sum = static_cast<uint16_t>(sum + block64[i]);
  return sum;
}

namespace {

// Bytes are numbered low half first: byte 0 is the low byte of firstWord, byte 1 its high byte,
// byte 2 the low byte of the next word.
uint8_t ByteOf(const CEepromWords& w, size_t firstWord, size_t byteIndex) {
  uint16_t word = w[firstWord + byteIndex / 2];
  return static_cast<uint8_t>(byteIndex % 2 ? word >> 8 : word & 0xFF);
}

uint16_t ByteSum(const CEepromWords& w, size_t firstWord, size_t fromByte, size_t toByteExcl, uint16_t seed) {
  uint16_t sum = seed;
  for (size_t b = fromByte; b < toByteExcl; ++b) sum = static_cast<uint16_t>(sum + ByteOf(w, firstWord, b));
  return sum;
}

uint16_t Swap(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// The index is relative to the start of the parameter block. Word 1 is not swapped, so
// ParamBlockValid can read the length from its low byte.
bool ZfenSwapped(size_t i) { return i == 0 || (i >= 11 && i <= 25); }

}  // namespace

void PutFactoryParamBlock(const CControllerIdentity& identity, CEepromWords& w) {
  const size_t p = PARAM_BLOCK_FIRST;
  // Clearing up to word 255 first means that a family without a block gets zeros, and a shorter
  // block leaves no old words behind it.
  for (size_t i = p; i < EEPROM_WORDS; ++i) w[i] = 0;
  switch (identity.m_ParamBlock) {
    case EParamBlock::None:
      break;
    case EParamBlock::Words64: {
      for (size_t i = 0; i < 63; ++i) w[p + i] = static_cast<uint16_t>(0x0100 + i);
      // Must come before the sum below, which covers this word too.
      w[p + 23] = 0x0200;  // low-power delay; the USB driver may rewrite it
      uint16_t sum = 0x55;
      for (size_t i = 0; i < 63; ++i) sum = static_cast<uint16_t>(sum + w[p + i]);
      w[p + 63] = sum;
      break;
    }
    case EParamBlock::Zfen: {
      // Host order first: byte 2 = 54, then a pattern; checksum over bytes 2..53.
      w[p + 1] = 54;
      for (size_t i = 2; i < 27; ++i) w[p + i] = static_cast<uint16_t>(0x0200 + i * 3);
      // Starting at byte 2 skips word 0, which holds the checksum. The end, 54, is the length of
      // the 27 words.
      w[p + 0] = ByteSum(w, p, 2, 54, 0x55);
      // Word 0 and words 11-25 are kept high byte first (a byte sum does not change).
      for (size_t i = 0; i < 27; ++i)
        if (ZfenSwapped(i)) w[p + i] = Swap(w[p + i]);
      break;
    }
    case EParamBlock::Wol: {
      w[p + 1] = 52;
      for (size_t i = 2; i < 26; ++i) w[p + i] = static_cast<uint16_t>(0x0300 + i);
      uint16_t sum = 0x55;
      // This family adds whole words, 1 to 25, not single bytes; 52 bytes are 26 words.
      for (size_t i = 1; i < 26; ++i) sum = static_cast<uint16_t>(sum + w[p + i]);
      w[p + 0] = sum;
      break;
    }
    case EParamBlock::Gom: {
      size_t bytes = identity.m_wGomBlockBytes;
      // The limits keep room for the checksum and length words, and stop at 64 words, which end
      // exactly at word 255. Rounding down to even keeps whole words: 55 becomes 54. At 4 bytes
      // the pattern loop does nothing and the checksum is 0x55 + 4 = 0x59.
      if (bytes < 4) bytes = 4;
      if (bytes > 128) bytes = 128;
      bytes &= ~size_t{1};
      w[p + 1] = static_cast<uint16_t>(bytes);
      for (size_t i = 2; i < bytes / 2; ++i) w[p + i] = static_cast<uint16_t>(0x0400 + i * 5);
      w[p + 0] = ByteSum(w, p, 2, bytes, 0x55);
      break;
    }
  }
}

// The length is taken from the block itself, not from the identity, so it is range-checked before
// it steers the sum.
bool ParamBlockValid(const CControllerIdentity& identity, const CEepromWords& w) {
  const size_t p = PARAM_BLOCK_FIRST;
  switch (identity.m_ParamBlock) {
    case EParamBlock::None:
      return true;
    case EParamBlock::Words64: {
      uint16_t sum = 0x55;
      for (size_t i = 0; i < 63; ++i) sum = static_cast<uint16_t>(sum + w[p + i]);
      return sum == w[p + 63];
    }
    case EParamBlock::Zfen: {
      size_t s = w[p + 1] & 0xFF;
      if (s < 4 || s > 128) return false;
      // The stored checksum word is swapped back before comparing. The other words are summed as
      // stored, since swapping a word's two bytes leaves their sum the same.
      return ByteSum(w, p, 2, s, 0x55) == Swap(w[p]);
    }
    case EParamBlock::Wol: {
      size_t l = w[p + 1] & 0xFF;
      if (l < 52) return false;
      uint16_t sum = 0x55;
      // The length can be as much as 255 here, so the second condition ends the loop at the last
      // EEPROM word.
      for (size_t i = 1; i < l / 2 && p + i < EEPROM_WORDS; ++i) sum = static_cast<uint16_t>(sum + w[p + i]);
      return sum == w[p];
    }
    case EParamBlock::Gom: {
      size_t n = w[p + 1];
      if (n < 4 || n > 128) return false;
      return ByteSum(w, p, 2, n, 0x55) == w[p];
    }
  }
  return false;
}

CEepromWords FactoryEeprom(const CControllerIdentity& identity) {
  CEepromWords w{};
  for (size_t i = 0; i < 8; ++i) {
    w[i] = DEFAULT_CAL_CORNERS[i];
    w[33 + i] = DEFAULT_CAL_CORNERS[i];
  }
  if (identity.m_Family == EControllerFamily::Resistive) {
    // Tuning words of the resistive firmware.
    w[42] = 3;                    // pen IRQ level
    w[52] = 2;                    // sample rate index
    w[55] = 10;                   // AD delay
    w[59] = 100;                  // acceleration limit (word 60 stays 0)
    w[61] = 4;                    // debounce count
    w[62] = (8 << 8) | 6;         // threshold fast, threshold slow
  }
  // Has to follow the corners and tuning words, as the sum covers words 0 to 62.
  w[63] = CalBlockChecksum(w.data());
  PutFactoryParamBlock(identity, w);
  return w;
}

std::string CEepromFileError::ToString() const {
  std::ostringstream s;
  s << m_strFile;
  if (m_nLine > 0) s << ":" << m_nLine;
  s << ": " << m_strProblem;
  return s.str();
}

std::string FormatEepromText(const CEepromWords& words) {
  std::string out = "# touch controller EEPROM: 256 words, index of the first word, 8 words per line (hex)\n";
  char buf[64];
  for (size_t line = 0; line < EEPROM_WORDS / 8; ++line) {
    std::snprintf(buf, sizeof buf, "%02zX:", line * 8);
    out += buf;
    for (size_t i = 0; i < 8; ++i) {
      std::snprintf(buf, sizeof buf, " %04X", static_cast<unsigned>(words[line * 8 + i]));
      out += buf;
    }
    out += '\n';
  }
  return out;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Parses exactly `digits` hex digits.
bool ParseHex(const std::string& s, size_t digits, unsigned& out) {
  // The exact length also bounds the value: two digits give at most 0xFF, four at most 0xFFFF.
  if (s.size() != digits) return false;
  out = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    out = out * 16 + static_cast<unsigned>(d);
  }
  return true;
}

// A run of spaces or tabs counts as one separator, so no empty parts come out.
std::vector<std::string> SplitSpaces(const std::string& s) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      if (!cur.empty()) parts.push_back(cur), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

}  // namespace

std::optional<CEepromFileError> ParseEepromText(const std::string& text, const std::string& fileName,
                                                CEepromWords& out) {
  // Words collect in this local copy and reach `out` only after the whole text has passed, so a
  // failed parse leaves `out` unchanged.
  CEepromWords words{};
  size_t next = 0;  // index of the next word expected
  int lineNo = 0;
  size_t pos = 0;
  // Captures lineNo by reference, so the error names the line being read at that moment.
  auto fail = [&](const std::string& problem) {
    return std::optional<CEepromFileError>(CEepromFileError{fileName, lineNo, problem});
  };
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline is still parsed; pos then lies past the end and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    line = line.substr(first);
    size_t colon = line.find(':');
    if (colon == std::string::npos) return fail("missing ':' after the word index");
    unsigned index = 0;
    if (!ParseHex(line.substr(0, colon), 2, index)) return fail("word index is not two hex digits");
    // Keeps the writes below inside the array. Without it a 33rd line would be reported as a wrong
    // index, since two digits cannot express 256.
    if (next >= EEPROM_WORDS) return fail("more than 256 words");
    // Refuses repeated, skipped and reordered lines alike.
    if (index != next) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "word index %02X where %02zX was expected", index, next);
      return fail(buf);
    }
    std::vector<std::string> parts = SplitSpaces(line.substr(colon + 1));
    if (parts.size() != 8) return fail("expected 8 words, found " + std::to_string(parts.size()));
    for (size_t i = 0; i < 8; ++i) {
      unsigned v = 0;
      if (!ParseHex(parts[i], 4, v)) return fail("word '" + parts[i] + "' is not four hex digits");
      words[next + i] = static_cast<uint16_t>(v);
    }
    next += 8;
  }
  if (next != EEPROM_WORDS) {
    // The fault belongs to no single line, so the error is given for the whole file. Empty text
    // ends here with 0 words.
    lineNo = 0;
    return fail("file ends after " + std::to_string(next) + " of 256 words");
  }
  out = words;
  return std::nullopt;
}

std::optional<CEepromFileError> LoadEepromFile(const std::filesystem::path& path, CEepromWords& words) {
  std::error_code ec;
  // If the existence check itself fails, the read is still tried, so the problem is not mistaken
  // for a missing file.
  if (!std::filesystem::exists(path, ec) && !ec) return std::nullopt;  // factory EEPROM
  std::string error;
  std::optional<std::string> text = platform::ReadWholeFile(path, &error, kEepromFileMaxBytes, "an EEPROM file");
  if (!text) return CEepromFileError{path.string(), 0, error};
  return ParseEepromText(*text, path.string(), words);
}

bool SaveEepromFile(const std::filesystem::path& path, const CEepromWords& words, std::string* error) {
  return platform::WriteFileAtomically(path, FormatEepromText(words), error);
}

}  // namespace sim
