// The controller's EEPROM: 256 16-bit words. The calibration block is words 0-63, the family's
// parameter block starts at word 192. Factory images and the text file the machine keeps it in.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "sim/controller/ControllerIdentity.h"

namespace sim {

constexpr size_t EEPROM_WORDS = 256;
constexpr size_t CAL_BLOCK_WORDS = 64;
constexpr size_t PARAM_BLOCK_FIRST = 192;

using CEepromWords = std::array<uint16_t, EEPROM_WORDS>;

// Default calibration corners in EEPROM order (lower left, lower right, upper left, upper right;
// x then y), at the calibration targets 102 and 1945 of 2048.
constexpr std::array<uint16_t, 8> DEFAULT_CAL_CORNERS{102, 102, 1945, 102, 102, 1945, 1945, 1945};

// 0x55 + the sum of words 0-62 of a calibration block (16-bit, carries dropped).
uint16_t CalBlockChecksum(const uint16_t* block64);

// The EEPROM a controller of this identity leaves the factory with: a valid calibration block
// (default corners, empty table, the family's tuning words, checksum) and, when the family has
// one, a valid parameter block from word 192.
CEepromWords FactoryEeprom(const CControllerIdentity& identity);

// Writes the family's valid parameter block into words 192 on.
void PutFactoryParamBlock(const CControllerIdentity& identity, CEepromWords& words);

// Whether the parameter block from word 192 passes its family's checksum rule.
bool ParamBlockValid(const CControllerIdentity& identity, const CEepromWords& words);

// An EEPROM file is about 1.5 KiB; comments may make it longer, not by much.
constexpr size_t kEepromFileMaxBytes = 64 * 1024;

// A problem in an EEPROM file: which file, which line (1-based; 0 = the file as a whole) and what.
struct CEepromFileError {
  std::string m_strFile;
  int m_nLine = 0;
  std::string m_strProblem;
  std::string ToString() const;
};

// The file format: optional '#' comment lines and blank lines, then 32 lines
// "II: wwww wwww wwww wwww wwww wwww wwww wwww" with the hex index of the first word (00, 08,
// ... F8) and eight 4-digit hex words.
std::string FormatEepromText(const CEepromWords& words);
std::optional<CEepromFileError> ParseEepromText(const std::string& text, const std::string& fileName,
                                                CEepromWords& out);

// Loads `path` into `words`. A missing file is not an error: `words` is left as given (the
// caller passes the factory image). A damaged file gives the error and leaves `words` unchanged.
std::optional<CEepromFileError> LoadEepromFile(const std::filesystem::path& path, CEepromWords& words);

// Writes the words atomically (new file, then rename). False with `error` set on failure.
bool SaveEepromFile(const std::filesystem::path& path, const CEepromWords& words,
                    std::string* error = nullptr);

}  // namespace sim
