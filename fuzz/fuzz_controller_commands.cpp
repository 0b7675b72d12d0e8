// Arbitrary output reports into the emulated controller, and arbitrary text into its EEPROM file
// parser.
//
// Input: byte 0 chooses the mode. Bit 7 set: the rest is an EEPROM file. Otherwise bit 0 picks
// the family (bit 1 is unused), bit 2 switches a reply-damage knob on;
// the rest is a sequence of records [length][length bytes], each one output report of that
// length (lengths above 64 are cut to what is left and still handed over, so hostile lengths
// are tried as well).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/controller/ControllerModel.h"
#include "sim/controller/Eeprom.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void FuzzEepromText(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  sim::CEepromWords words{};
  if (!sim::ParseEepromText(text, "fuzz", words)) {
    // Whatever parsed must format and parse back to the same words.
    sim::CEepromWords again{};
    Check(!sim::ParseEepromText(sim::FormatEepromText(words), "again", again));
    Check(again == words);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  if (mode & 0x80) {
    FuzzEepromText(data + 1, size - 1);
    return 0;
  }
  sim::CControllerModel model(mode & 1 ? sim::CControllerIdentity::Pcap() : sim::CControllerIdentity::Resistive());
  if (mode & 4) {
    sim::CReplyFault f;
    f.m_Damage = sim::EDamage::Payload;
    model.SetFault(f);
  }
  size_t pos = 1;
  while (pos < size) {
    size_t len = data[pos++];
    const size_t left = size - pos;
    // The model must only read `len` bytes; copy into an exact-size buffer so a sanitizer sees
    // any read beyond it.
    std::string buf(reinterpret_cast<const char*>(data + pos), len < left ? len : left);
    pos += buf.size();
    const auto* report = reinterpret_cast<const uint8_t*>(buf.data());
    const sim::CInputReports replies = model.OnOutputReport(report, buf.size());
    for (const sim::CInputReport& r : replies) {
      Check(r[0] == sim::VENDOR_REPORT_ID);
      Check(static_cast<size_t>(r[1]) + 2 <= sim::VENDOR_REPORT_SIZE);
      Check((r[1] & 0x80) == 0);  // a reply never looks like a touch report
    }
  }
  return 0;
}
