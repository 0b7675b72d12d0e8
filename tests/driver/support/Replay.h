// Replays a recorded byte stream through a pen's parser and returns the reports it wrote into the
// receive FIFO, split the way the read-report thread splits them. A stream is hex text: bytes
// separated by spaces, transfers by newlines or '|'; '#' starts a comment to the end of the line.
//
//   auto reports = pentest::Replay(*m_pen, "A5 10 20 30 | 40 41   # one point over two transfers");
#pragma once

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "driver/framework/PenCore.h"

namespace pentest {

using Bytes = std::vector<uint8_t>;

inline std::vector<Bytes> ParseHexTransfers(std::string_view text) {
  std::vector<Bytes> transfers;
  Bytes current;
  auto flush = [&] {
    if (!current.empty()) transfers.push_back(std::move(current));
    current.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '\n' || c == '|') {
      flush();
      ++i;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == i || end - i > 2) throw std::invalid_argument("bad hex byte in stream: " + std::string(text.substr(i, 8)));
    current.push_back(static_cast<uint8_t>(std::stoul(std::string(text.substr(i, end - i)), nullptr, 16)));
    i = end;
  }
  flush();
  return transfers;
}

// Everything in the pen's receive FIFO, split into reports by the pen's own length rule.
// Bytes that start no report are returned one by one (so a test sees them).
inline std::vector<Bytes> DrainReports(CPenCore& pen) {
  Bytes all;
  uint8_t b = 0;
  while (pen.m_pRxFifo->Read(&b, 1, 1) == 1) all.push_back(b);
  std::vector<Bytes> reports;
  for (size_t pos = 0; pos < all.size();) {
    const uint8_t second = pos + 1 < all.size() ? all[pos + 1] : 0;
    size_t length = pen.ReportLengthOf(all[pos], second);
    if (length == 0) length = 1;
    if (length > all.size() - pos) length = all.size() - pos;
    reports.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(pos),
                         all.begin() + static_cast<std::ptrdiff_t>(pos + length));
    pos += length;
  }
  return reports;
}

// Each transfer into ParseInputAndDispatch (from the calling thread: the pen's receive thread
// must not run), then the reports written.
inline std::vector<Bytes> Replay(CPenCore& pen, const std::vector<Bytes>& transfers) {
  for (Bytes t : transfers) pen.ParseInputAndDispatch(t.data(), static_cast<ULONG>(t.size()));
  return DrainReports(pen);
}

inline std::vector<Bytes> Replay(CPenCore& pen, std::string_view text) { return Replay(pen, ParseHexTransfers(text)); }

}  // namespace pentest
