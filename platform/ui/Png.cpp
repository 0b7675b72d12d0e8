// PNG encoding and decoding: chunks with their CRC-32, the image data compressed with zlib.
#include "platform/ui/Png.h"

#include <zlib.h>

#include <array>
#include <cstring>

#include "platform/base/AtomicFile.h"

namespace platform::ui {
namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Largest picture we write or accept (matches the largest canvas).
constexpr uint32_t kMaxSide = 16384;

// Built once, on first use. Each entry is the remainder of one byte shifted through bit by bit:
// 0x80 moves down seven times to 1, and the eighth step turns it into 0xEDB88320.
const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// The complement on entry undoes the one on return, so passing an earlier result as crc continues
// the sum over further data.
uint32_t Crc32(const unsigned char* data, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = CrcTable()[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Most significant byte first: 0x01020304 is stored as 01 02 03 04.
void PutBe32(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

// Widened before shifting, as a byte of 0x80 or more shifted by 24 would not fit an int. The
// caller guarantees four readable bytes.
uint32_t GetBe32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The length counts the data alone, while the CRC covers type and data. An empty chunk thus takes
// 12 bytes.
void PutChunk(std::string& out, const char type[4], const std::string& data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  PutBe32(out, Crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
}

// Inflates a zlib stream that must give exactly `size` bytes.
bool Inflate(const std::string& zlib, size_t size, std::string* out) {
  // A stream that gives more than the buffer holds makes uncompress fail, and one that gives less
  // is caught by the length check.
  out->assign(size, '\0');
  uLongf length = static_cast<uLongf>(size);
  if (::uncompress(reinterpret_cast<Bytef*>(out->data()), &length, reinterpret_cast<const Bytef*>(zlib.data()),
                   static_cast<uLong>(zlib.size())) != Z_OK)
    return false;
  return length == size;
}

// Picks the neighbour closest to a + b - c. For 10, 20, 15 the estimate is 15 and c wins. Ties go
// to a, then b; another order would decode other pixels.
int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

std::string EncodePng(int width, int height, const std::vector<uint32_t>& pixels) {
  // An empty string signals failure, which WritePng relies on. Surplus pixels are ignored.
  if (width <= 0 || height <= 0 || static_cast<uint32_t>(width) > kMaxSide ||
      static_cast<uint32_t>(height) > kMaxSide ||
      pixels.size() < static_cast<size_t>(width) * height)
    return {};
  std::string out(reinterpret_cast<const char*>(kSignature), sizeof(kSignature));
  std::string ihdr;
  PutBe32(ihdr, static_cast<uint32_t>(width));
  PutBe32(ihdr, static_cast<uint32_t>(height));
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no filter, no interlace
  PutChunk(out, "IHDR", ihdr);

  std::string raw;
  // Each row has one filter byte and three bytes per pixel: 2 by 2 pixels take 14 bytes.
  raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < width; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
      // The top byte of the pixel is not written, so any alpha is lost.
      raw += static_cast<char>(p >> 16);
      raw += static_cast<char>(p >> 8);
      raw += static_cast<char>(p);
    }
  }
  // Sized for the worst case so that compress2 cannot run out of room; the real length is cut to
  // afterwards.
  std::string zlib(::compressBound(static_cast<uLong>(raw.size())), '\0');
  uLongf length = static_cast<uLongf>(zlib.size());
  if (::compress2(reinterpret_cast<Bytef*>(zlib.data()), &length, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
    return {};
  zlib.resize(length);
  PutChunk(out, "IDAT", zlib);
  PutChunk(out, "IEND", "");
  return out;
}

// Takes 8-bit RGB or RGBA without interlacing. Width and height are set only on success, but
// pixels may already be overwritten when a bad filter byte fails the call.
bool DecodePng(const std::string& bytes, int* width, int* height, std::vector<uint32_t>* pixels) {
  if (!width || !height || !pixels) return false;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < sizeof(kSignature) || std::memcmp(data, kSignature, sizeof(kSignature)) != 0)
    return false;
  size_t at = sizeof(kSignature);
  uint32_t w = 0, h = 0;
  int channels = 0;
  bool header = false, end = false;
  std::string zlib;
  while (!end) {
    // An empty chunk needs 12 bytes. The position never passes the end, so the subtraction cannot
    // wrap.
    if (bytes.size() - at < 12) return false;
    const uint32_t length = GetBe32(data + at);
    // Compared with what remains instead of added to the position, so a huge length cannot
    // overflow: with 20 bytes left, at most 8 may be data.
    if (length > bytes.size() - at - 12) return false;
    const std::string type(bytes, at + 4, 4);
    const unsigned char* body = data + at + 8;
    if (GetBe32(body + length) != Crc32(data + at + 4, length + 4)) return false;
    if (type == "IHDR") {
      // The exact length also makes the reads up to body[12] valid.
      if (length != 13 || header) return false;
      w = GetBe32(body);
      h = GetBe32(body + 4);
      // Bounds the memory that the sizes computed below can ask for.
      if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return false;
      if (body[8] != 8 || body[10] != 0 || body[11] != 0 || body[12] != 0) return false;
      if (body[9] == 2)
        channels = 3;
      else if (body[9] == 6)
        channels = 4;
      else
        return false;
      header = true;
    } else if (type == "IDAT") {
      if (!header) return false;
      // The zlib stream may be split over several IDAT chunks, so it is inflated only once all are
      // joined.
      zlib.append(reinterpret_cast<const char*>(body), length);
    } else if (type == "IEND") {
      end = true;
    } else if (!(type[0] & 0x20)) {
      return false;  // an unknown critical chunk
    }
    // Ancillary chunks, such as tEXt with its lower-case first letter, are stepped over after
    // their CRC check.
    at += 12 + length;
  }
  if (!header) return false;
  const size_t stride = static_cast<size_t>(w) * channels;
  std::string raw;
  if (!Inflate(zlib, static_cast<size_t>(h) * (stride + 1), &raw)) return false;
  // The row above the first one counts as zeros.
  std::vector<unsigned char> previous(stride, 0), row(stride);
  pixels->assign(static_cast<size_t>(w) * h, 0);
  for (uint32_t y = 0; y < h; ++y) {
    const auto* line = reinterpret_cast<const unsigned char*>(raw.data()) + y * (stride + 1);
    const unsigned char filter = line[0];
    for (size_t i = 0; i < stride; ++i) {
      // The left neighbour is the same channel one pixel back, taken from the decoded row and not
      // from the filtered input.
      const int a = i >= static_cast<size_t>(channels) ? row[i - channels] : 0;
      const int b = previous[i];
      const int c = i >= static_cast<size_t>(channels) ? previous[i - channels] : 0;
      int predictor;
      switch (filter) {
        case 0: predictor = 0; break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        // Added as ints, so 200 and 100 average to 150 without wrapping.
        case 3: predictor = (a + b) / 2; break;
        case 4: predictor = Paeth(a, b, c); break;
        default: return false;
      }
      // The sum wraps modulo 256, as the filters require: 250 + 10 gives 4.
      row[i] = static_cast<unsigned char>(line[1 + i] + predictor);
    }
    for (uint32_t x = 0; x < w; ++x) {
      // A fourth channel is skipped, leaving the top byte of the pixel 0.
      const unsigned char* p = row.data() + static_cast<size_t>(x) * channels;
      (*pixels)[static_cast<size_t>(y) * w + x] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
    // The decoded row becomes the row above; the other buffer is fully overwritten next time.
    previous.swap(row);
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

bool WritePng(const std::string& path, int width, int height, const std::vector<uint32_t>& pixels) {
  const std::string bytes = EncodePng(width, height, pixels);
  // A refused picture leaves the file untouched.
  return !bytes.empty() && platform::WriteFileAtomically(path, bytes);
}

bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint32_t>* pixels) {
  const std::optional<std::string> bytes = platform::ReadWholeFile(path);
  return bytes && DecodePng(*bytes, width, height, pixels);
}

}  // namespace platform::ui
