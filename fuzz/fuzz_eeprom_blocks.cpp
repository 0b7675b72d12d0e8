// Fuzz target: the readers of the controller's EEPROM blocks (calibration block unpacking and the
// parameter-block length and checksum rules) over arbitrary block contents. Each reader gets a
// buffer of the largest block it may be handed (128 bytes) so that any read past a length taken
// from the data shows up under AddressSanitizer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "touchcore/Eeprom.h"
#include "touchcore/EepromExports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kBlock = 128;
  std::vector<BYTE> block(kBlock, 0);
  if (size > 0) std::memcpy(block.data(), data, size < kBlock ? size : kBlock);
  WORD sum = 0;
  HIDCalcCtrlParamCheckSum(block.data(), &sum);
  HIDCalcFENParamCheckSum(block.data(), &sum);
  HIDCalcGomParamCheckSum(block.data(), &sum);

  // Exactly as many bytes as the input, for the readers that take a size.
  std::vector<BYTE> exact(size);
  if (size > 0) std::memcpy(exact.data(), data, size);
  const INT n = static_cast<INT>(size);
  SwapZfenBlock(exact.data(), n);
  HIDGomCalcCheckSum(exact.data(), n, &sum);
  std::vector<WORD> words(size / 2);
  if (!words.empty()) std::memcpy(words.data(), data, words.size() * 2);
  HIDWolCalcCheckSum(words.data(), static_cast<INT>(words.size()), &sum);

  WORD cal[64] = {};
  std::memcpy(cal, block.data(), sizeof cal);
  LINZ_INFO info{};
  UnpackLinzInfo(cal, &info);
  CalcCheckSum(cal);
  return 0;
}
