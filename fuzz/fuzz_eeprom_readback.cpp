// Fuzz target: EEPROM contents read back from a controller, as arbitrary 64-word calibration
// blocks and arbitrary 256-word images, through the block unpackers and the checksum rules of
// the calibration block and of the family parameter blocks from word 192.
//
// Checked (beyond the plain readers that fuzz_eeprom_blocks runs):
// - the calibration block: its checksum is 0x55 + words 0-62 and does not look at word 63; a
//   block carrying its own checksum checks; unpacking gives table offsets of one signed byte
//   each; packing what was unpacked gives back words 8-40 exactly (and PackLinzTable says a
//   table is in use exactly when CalTableInUse does), and unpacking that again is unchanged;
// - the block range rule: a range is valid exactly when its words are addressable and fit the
//   buffer, and a run of steps visits every word of it in order, once;
// - the parameter blocks, each in a buffer of exactly its own size so that a length taken from
//   the contents that reaches past the block shows under AddressSanitizer: the 64-word family
//   checksums, the Zfen, Wol and Gom sums by their length fields (a length outside the block is
//   refused), the byte swap of Zfen blocks (its own inverse, words 1-10 untouched), and the
//   block of length 4.
//
// Input: up to 512 bytes, the 256-word image (missing bytes zero); the calibration block is
// words 0-63 of it and the parameter block area words 192-255.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "touchcore/Eeprom.h"
#include "touchcore/EepromExports.h"

namespace {

// A property that does not hold names its line and stops the run.
void Check(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "%s:%d: check failed\n", __FILE__, line);
  std::abort();
}

WORD Sum16(const WORD* words, int count, WORD seed) {
  for (int i = 0; i < count; ++i) seed = static_cast<WORD>(seed + words[i]);
  return seed;
}
WORD SumBytes(const BYTE* bytes, int count, WORD seed) {
  for (int i = 0; i < count; ++i) seed = static_cast<WORD>(seed + bytes[i]);
  return seed;
}

// A copy of `count` bytes in a heap block of exactly that size.
std::unique_ptr<BYTE[]> Exact(const BYTE* from, size_t count) {
  std::unique_ptr<BYTE[]> copy(new BYTE[count ? count : 1]);
  std::memcpy(copy.get(), from, count);
  return copy;
}

void CheckCalibrationBlock(const WORD* image) {
  std::unique_ptr<WORD[]> block(new WORD[EEPROM_CAL_WORDS]);
  std::memcpy(block.get(), image, EEPROM_CAL_WORDS * sizeof(WORD));

  const WORD sum = CalcCheckSum(block.get());
  Check(sum == Sum16(block.get(), EEPROM_CHECKSUM_WORD, EEPROM_CHECKSUM_SEED));
  Check(CalcWordCheckSum(block.get(), EEPROM_CHECKSUM_WORD) == sum);
  block[EEPROM_CHECKSUM_WORD] = static_cast<WORD>(~block[EEPROM_CHECKSUM_WORD]);
  Check(CalcCheckSum(block.get()) == sum);  // word 63 is not summed
  block[EEPROM_CHECKSUM_WORD] = sum;        // a block with its own checksum checks
  Check(block[EEPROM_CHECKSUM_WORD] == CalcCheckSum(block.get()));

  bool tableWords = false;
  for (int i = EEPROM_TABLE_FIRST; i < EEPROM_TABLE_FIRST + 25; ++i) tableWords |= block[i] != 0;
  const BOOL inUse = CalTableInUse(block.get());
  Check((inUse != FALSE) == tableWords);

  LINZ_INFO info;
  std::memset(&info, 0xA5, sizeof info);
  UnpackLinzInfo(block.get(), &info);
  for (auto& column : info.Linz)
    for (auto& cell : column) Check(cell.dx >= -128 && cell.dx <= 127 && cell.dy >= -128 && cell.dy <= 127);

  // Packing what was unpacked gives back the corners and the table, and nothing else changes.
  std::unique_ptr<WORD[]> packed(new WORD[EEPROM_CAL_WORDS]);
  std::memcpy(packed.get(), block.get(), EEPROM_CAL_WORDS * sizeof(WORD));
  for (int i = EEPROM_TABLE_FIRST; i <= EEPROM_LAST_WRITTEN_CAL_WORD; ++i) packed[i] = 0;
  Check(PackLinzTable(info, packed.get()) == inUse);
  PackCalCorners(info, packed.get() + EEPROM_TABLE_CORNERS_FIRST);
  Check(std::memcmp(packed.get(), block.get(), EEPROM_CAL_WORDS * sizeof(WORD)) == 0);
  LINZ_INFO again;
  std::memset(&again, 0x5A, sizeof again);
  UnpackLinzInfo(packed.get(), &again);
  Check(std::memcmp(&again, &info, sizeof info) == 0);
}

// A run of block steps over the image: every word of a valid range once, in order.
struct CStepJob {
  const WORD* image;
  std::vector<WORD> words;
  INT first;
  INT expect;
  INT failAt;
};
BOOL WINAPI CopyStep(LPVOID context, INT index) {
  auto* job = static_cast<CStepJob*>(context);
  Check(index == job->expect++);
  Check(index >= 0 && index <= EEPROM_LAST_WORD);
  if (index == job->failAt) return FALSE;
  job->words.at(static_cast<size_t>(index - job->first)) = job->image[index];
  return TRUE;
}

void CheckRanges(const WORD* image, const BYTE* raw) {
  const INT first = static_cast<int8_t>(raw[0]) + 64;  // -64..191: some below 0
  const INT last = first + (raw[1] % 140) - 8;       // some before the first, some past 255
  const INT bytes = raw[2] * 2 - 1 + (raw[3] & 1);   // odd and even sizes
  WORD probe[1] = {};
  const bool expected =
      first >= 0 && last <= EEPROM_LAST_WORD && first <= last && bytes >= (last - first + 1) * 2;
  Check((ValidEepromRange(first, last, probe, bytes) != FALSE) == expected);
  Check(!ValidEepromRange(first, last, nullptr, bytes));
  if (!expected) return;
  CStepJob job{image, std::vector<WORD>(static_cast<size_t>(last - first + 1)), first, first, -1};
  if (raw[3] & 2) job.failAt = first + raw[4] % (last - first + 1);
  const INT_PTR result = RunParamSteps(first, last, CopyStep, &job);
  if (job.failAt >= 0) {
    Check(result == IDCANCEL && job.expect == job.failAt + 1);
  } else {
    Check(result == IDOK && job.expect == last + 1);
    Check(std::memcmp(job.words.data(), image + first, job.words.size() * sizeof(WORD)) == 0);
  }
}

void CheckParameterBlocks(const WORD* image) {
  const WORD* area = image + PARAM_BLOCK_FIRST_WORD;
  const auto* areaBytes = reinterpret_cast<const BYTE*>(area);

  // 64-word families: 0x55 + words 0-62 against word 63.
  {
    auto block = Exact(areaBytes, 128);
    const auto* words = reinterpret_cast<const WORD*>(block.get());
    const WORD want = Sum16(words, 63, EEPROM_CHECKSUM_SEED);
    for (auto fn : {HIDVORAKParamCheckSum, HIDPelkoParamCheckSum, HIDVIL200ParamCheckSum, HIDVORAK5500ParamCheckSum,
                    HIDVINK5800ParamCheckSum})
      Check(fn(words, 63, EEPROM_CHECKSUM_SEED) == want);
  }

  // The block of length 4.
  {
    auto block = Exact(areaBytes, 4);
    WORD sum = 0x1234;
    const int ok = HIDCalcCtrlParamCheckSum(block.get(), &sum);
    Check(ok == (block[2] == 4 ? 1 : 0));
    Check(ok ? sum == static_cast<WORD>(EEPROM_CHECKSUM_SEED + (block[2] | (block[3] << 8))) : sum == 0x1234);
  }

  // Zfen: 54 bytes, the length byte must say so.
  {
    auto block = Exact(areaBytes, 54);
    WORD sum = 0x1234;
    const int ok = HIDCalcFENParamCheckSum(block.get(), &sum);
    Check(ok == (block[2] == 54 ? 1 : 0));
    if (ok) Check(sum == SumBytes(block.get() + 2, 52, EEPROM_CHECKSUM_SEED));
    // The byte swap is its own inverse and leaves words 1-10 alone, at any block size.
    const INT sizes[] = {0, 1, 2, 3, 21, 22, 23, 24, 51, 52, 53, 54};
    for (INT n : sizes) {
      auto swapped = Exact(areaBytes, static_cast<size_t>(n));
      SwapZfenBlock(swapped.get(), n);
      for (INT i = 2; i < n && i < 22; ++i) Check(swapped[i] == areaBytes[i]);
      SwapZfenBlock(swapped.get(), n);
      Check(n == 0 || std::memcmp(swapped.get(), areaBytes, static_cast<size_t>(n)) == 0);
    }
  }

  // Wol: 0x55 + words 1..L/2-1 by its length byte L (within the area); the sum is taken over a
  // block of L bytes.
  {
    const INT length = areaBytes[2];
    WORD sum = 0x1234;
    if (length >= 4 && length <= PARAM_BLOCK_MAX_BYTES) {
      auto block = Exact(areaBytes, static_cast<size_t>(length));
      const auto* words = reinterpret_cast<const WORD*>(block.get());
      Check(HIDWolCalcCheckSum(words + 1, length / 2 - 1, &sum) == 1);
      Check(sum == Sum16(words + 1, length / 2 - 1, EEPROM_CHECKSUM_SEED));
    }
    sum = 0x1234;
    Check(HIDWolCalcCheckSum(area, -1, &sum) == 0 && sum == 0x1234);
    Check(HIDWolCalcCheckSum(nullptr, 3, &sum) == 0 && sum == 0x1234);
    Check(HIDWolCalcCheckSum(nullptr, 0, &sum) == 1 && sum == EEPROM_CHECKSUM_SEED);
  }

  // Gom: its length word n (bytes 2-3) must lie within 4..128; the sum is over bytes 2..n-1 of
  // a block of n bytes.
  {
    const INT length = areaBytes[2] | (areaBytes[3] << 8);
    const bool fits = length >= 4 && length <= PARAM_BLOCK_MAX_BYTES;
    auto block = Exact(areaBytes, fits ? static_cast<size_t>(length) : 4u);
    WORD sum = 0x1234;
    const int ok = HIDCalcGomParamCheckSum(block.get(), &sum);
    Check(ok == (fits ? 1 : 0));
    Check(fits ? sum == SumBytes(block.get() + 2, length - 2, EEPROM_CHECKSUM_SEED) : sum == 0x1234);
    if (fits) {
      WORD caller = 0;
      Check(HIDGomCalcCheckSum(block.get() + 2, length - 2, &caller) == 1 && caller == sum);
    }
    sum = 0x1234;
    Check(HIDGomCalcCheckSum(areaBytes, -1, &sum) == 0 && sum == 0x1234);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kImageBytes = (EEPROM_LAST_WORD + 1) * sizeof(WORD);
  WORD image[EEPROM_LAST_WORD + 1] = {};
  std::memcpy(image, data, size < kImageBytes ? size : kImageBytes);
  BYTE raw[5] = {};
  std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);

  CheckCalibrationBlock(image);
  CheckRanges(image, raw);
  CheckParameterBlocks(image);
  return 0;
}
