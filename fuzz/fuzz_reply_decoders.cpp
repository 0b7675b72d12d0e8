// Fuzz target: the device layer's decoding of reply packets: the text of a 'D', 'E' or 'F' reply
// (ReplyTextOf) over arbitrary packets, lengths and output sizes, the copy of a reply into a
// request's destination, and the round trip of a text through the reader's reply assembler.
// fuzz_vendor_reports feeds the assembler arbitrary reports and checks only the sizes it
// delivers; here the texts are checked: what the controller sends is what the caller reads.
//
// Checked:
// - ReplyTextOf reads no more than min(length, 64) bytes of the packet (the packet sits in a
//   buffer of exactly that size), writes no more than nMax bytes (an output of exactly nMax),
//   gives at most 61 bytes, and gives the bytes of the packet's text field;
// - ReplyCopier copies the count asked for, never more than one 64-byte report;
// - after any sequence of reports (texts cut off, replies, touch points), a text sent by the
//   controller in any of its forms (one packet of 1 or 2 characters, a lone header of 3
//   characters given at the read time-out, a header and continuations, longer texts cut to 61
//   bytes) with touch reports between its parts is delivered once, with its command, and
//   ReplyTextOf on it gives the text; the touch reports pass through unchanged and in order.
//
// Input: byte 0 the text command (bits 0-1) and form (bit 2: a lone 3-character header) and how
// often a touch report comes between the parts (bits 3-7), byte 1 the text length, byte 2 the
// output size of the direct decode, byte 3 the packet length given to it, byte 4 how many bytes
// of noise reports follow; then the noise, then the text (missing text bytes are letters).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "touchcore/HidTouch.h"

namespace {

// A property that does not hold names its line and stops the run.
void Check(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "%s:%d: check failed\n", __FILE__, line);
  std::abort();
}

struct CRecordingSink : CReplyAssembler::CSink {
  std::vector<std::vector<BYTE>> touches;
  std::vector<std::vector<BYTE>> replies;
  std::vector<BYTE> commands;
  void Touch(const BYTE* pReport, DWORD dwCount) override {
    Check(pReport && dwCount <= VENDOR_REPORT_LENGTH);
    touches.emplace_back(pReport, pReport + dwCount);
  }
  void Reply(BYTE byCmd, const BYTE* pPacket, DWORD dwLength) override {
    Check(pPacket && dwLength >= 3 && dwLength <= VENDOR_REPORT_LENGTH);
    commands.push_back(byCmd);
    replies.emplace_back(pPacket, pPacket + dwLength);
  }
};

// The direct decode of an arbitrary packet.
void DecodeDirect(const uint8_t* packet, size_t available, DWORD length, int nMax) {
  const size_t readable = std::min<size_t>({available, length, VENDOR_REPORT_LENGTH});
  // Exactly the readable bytes: a read past them is caught.
  std::unique_ptr<BYTE[]> in(new BYTE[readable ? readable : 1]());
  if (readable) std::memcpy(in.get(), packet, readable);
  std::unique_ptr<char[]> out(new char[nMax ? nMax : 1]);
  const DWORD given = static_cast<DWORD>(std::min<size_t>(length, readable));
  const int n = ReplyTextOf(in.get(), given, out.get(), nMax);
  Check(n >= 0 && n <= nMax && n <= REPLY_TEXT_LIMIT);
  if (n > 0) {
    const size_t from = (in[1] == 4 && in[3] < 3) ? 4 : 3;
    Check(from + static_cast<size_t>(n) <= given);
    Check(std::memcmp(out.get(), in.get() + from, static_cast<size_t>(n)) == 0);
  }
  Check(ReplyTextOf(nullptr, given, out.get(), nMax) == 0);

  // Any count: at most one report is copied, into a destination of exactly one report.
  auto dest = std::make_unique<BYTE[]>(VENDOR_REPORT_LENGTH);
  std::memset(dest.get(), 0xEE, VENDOR_REPORT_LENGTH);
  BYTE report[VENDOR_REPORT_LENGTH] = {};
  std::memcpy(report, packet, std::min<size_t>(available, sizeof report));
  const DWORD count = length * 7u;
  ReplyCopier(dest.get(), count, report);
  const size_t copied = std::min<size_t>(count, VENDOR_REPORT_LENGTH);
  Check(std::memcmp(dest.get(), report, copied) == 0);
  for (size_t i = copied; i < VENDOR_REPORT_LENGTH; ++i) Check(dest[i] == 0xEE);
}

void FeedReport(CReplyAssembler& assembler, CRecordingSink& sink, std::initializer_list<BYTE> head, DWORD count) {
  BYTE report[VENDOR_REPORT_LENGTH] = {};
  std::copy(head.begin(), head.end(), report);
  assembler.Feed(report, count, sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  static const BYTE kCommands[] = {H2D_GET_VERSION, H2D_GET_MODEL_NAME, H2D_GET_TYPE_NAME, H2D_GET_VERSION};
  const BYTE command = kCommands[data[0] & 3];
  const bool lone = (data[0] & 4) != 0;
  const unsigned touchEvery = data[0] >> 3;  // 0: none
  const BYTE textLength = data[1];
  DecodeDirect(data + 5, size - 5, data[3], data[2] % 80);

  // Noise: reports of any content and read count, as the reader may get before the text.
  CReplyAssembler assembler;
  CRecordingSink noise;
  const size_t noiseBytes = std::min<size_t>(data[4], size - 5);
  const uint8_t* p = data + 5;
  for (size_t left = noiseBytes; left > 0;) {
    const size_t n = std::min<size_t>(left, 1 + p[0] % VENDOR_REPORT_LENGTH);
    BYTE report[VENDOR_REPORT_LENGTH] = {};
    std::memcpy(report, p, n);
    assembler.Feed(report, static_cast<DWORD>(p[0] % 7 == 0 ? 0 : n), noise);
    p += n;
    left -= n;
  }

  // The text, as the controller sends it; letters where the input runs out.
  const uint8_t* text = data + 5 + noiseBytes;
  const size_t textGiven = size - 5 - noiseBytes;
  std::vector<BYTE> t(lone ? 3 : textLength);
  for (size_t i = 0; i < t.size(); ++i) t[i] = i < textGiven ? text[i] : static_cast<BYTE>('a' + i % 26);
  if (lone)
    for (BYTE& c : t) c = static_cast<BYTE>(0x20 + c % 0x5F);  // a lone header carries printable text
  // A 3-character text starting with a byte below 3 reads as a shorter text in the rebuilt packet
  // [03 04 c t ...]: the form cannot tell them apart, and controllers send letters.
  if (!lone && textLength == 3 && t[0] < 3) t[0] = 'a';

  CRecordingSink sink;
  std::vector<std::vector<BYTE>> touchesSent;
  unsigned parts = 0;
  auto maybeTouch = [&] {
    if (touchEvery == 0 || ++parts % touchEvery != 0) return;
    const BYTE b = static_cast<BYTE>(parts);
    FeedReport(assembler, sink, {0x01, 0x81, b, b, b, b}, 6);
    touchesSent.push_back({0x01, 0x81, b, b, b, b});
  };
  size_t expected = 0;
  if (lone) {
    FeedReport(assembler, sink, {REPORTID_VENDOR, 4, command, t[0], t[1], t[2]}, VENDOR_REPORT_LENGTH);
    maybeTouch();
    FeedReport(assembler, sink, {}, 0);  // the read time-out
    expected = 3;
  } else if (textLength < 3) {
    const BYTE c0 = textLength > 0 ? t[0] : 0;
    const BYTE c1 = textLength > 1 ? t[1] : 0;
    FeedReport(assembler, sink, {REPORTID_VENDOR, 4, command, textLength, c0, c1}, VENDOR_REPORT_LENGTH);
    expected = textLength;
  } else {
    FeedReport(assembler, sink, {REPORTID_VENDOR, 4, command, textLength, t[0], t[1]}, VENDOR_REPORT_LENGTH);
    for (size_t i = 2; i < t.size(); i += 3) {
      maybeTouch();
      const BYTE c0 = t[i];
      const BYTE c1 = i + 1 < t.size() ? t[i + 1] : 0;
      const BYTE c2 = i + 2 < t.size() ? t[i + 2] : 0;
      FeedReport(assembler, sink, {REPORTID_VENDOR, 3, 0, c0, c1, c2}, VENDOR_REPORT_LENGTH);
    }
    expected = std::min<size_t>(textLength, REPLY_TEXT_LIMIT);
  }
  Check(!assembler.Active());
  Check(sink.replies.size() == 1 && sink.commands[0] == command && sink.replies[0][2] == command);
  char out[REPLY_TEXT_LIMIT] = {};
  const std::vector<BYTE>& reply = sink.replies[0];
  const int n = ReplyTextOf(reply.data(), static_cast<DWORD>(reply.size()), out, sizeof out);
  Check(static_cast<size_t>(n) == expected && (expected == 0 || std::memcmp(out, t.data(), expected) == 0));
  Check(sink.touches == touchesSent);
  return 0;
}
