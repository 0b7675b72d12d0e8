// Text: the built-in bitmap font scaled to the selected font's height, TextOut, DrawText and
// text measurement. Every font face draws with the same glyphs; the height of a font is its cell
// height (|lfHeight|, 16 when 0), its width the cell width (lfWidth, or in proportion to the
// height), and a weight of 600 or more draws each glyph twice, one pixel apart.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/Gdi.h"
#include "platform/ui/PointFont.h"

using platform::ui::CCanvas;
using platform::ui::CDc;
using platform::ui::CGdiObject;
using platform::ui::CGdiState;
using platform::ui::GdiState;

namespace {

using Lock = std::lock_guard<std::mutex>;

// Draws and measures text with one fixed-pitch bitmap font. The drawing and measuring calls take
// the GDI lock, look up the device context and derive metrics from its selected font. Layout,
// measurement and drawing then multiply character counts by the same advance, so sizes agree with
// the pixels. TextOutA aligns one line around a point and DrawTextA places lines in a rectangle;
// both end in DrawRun. The helpers take no lock, so their callers must hold it.
struct CFontMetrics {
  int m_height = 16;   // cell height
  int m_ascent = 14;
  int m_advance = 11;  // cell width, also of a space
  double m_scaleX = 1;
  double m_scaleY = 1;
  bool m_bold = false;
  bool m_underline = false;
  bool m_strikeOut = false;
};

// When the font handle yields no object, the 16-pixel default stands. That font, with no width
// given, has scale 16 / 9 = 1.78, advance round(6 * 1.78) = 11 and ascent round(8 * 1.78) = 14.
CFontMetrics MetricsOf(CGdiState& gdi, const CDc& dc) {
  LOGFONTA lf{};
  lf.lfHeight = 16;
  if (CGdiObject* font = gdi.ObjectLocked(dc.m_attr.m_font)) lf = font->m_font;
  CFontMetrics m;
  // Widened before taking the absolute value, because the most negative 32-bit height has no
  // positive counterpart. The sign is dropped: -13 and 13 give the same cell.
  const int64_t height = std::llabs(static_cast<int64_t>(lf.lfHeight));
  m.m_height = height == 0 ? 16 : static_cast<int>(std::min<int64_t>(height, 4096));
  m.m_scaleY = m.m_height / static_cast<double>(platform::ui::kCellRows);
  m.m_scaleX = lf.lfWidth > 0 ? std::min(lf.lfWidth, 4096) / static_cast<double>(platform::ui::kCellColumns)
                              : m.m_scaleY;
  m.m_bold = lf.lfWeight >= FW_SEMIBOLD;
  // At least one pixel, so tiny fonts still move forward. Bold adds a pixel for its widened
  // strokes: 12 instead of 11 at height 16.
  m.m_advance = std::max(1, static_cast<int>(std::lround(platform::ui::kCellColumns * m.m_scaleX))) +
                (m.m_bold ? 1 : 0);
  m.m_ascent = static_cast<int>(std::lround(8 * m.m_scaleY));
  m.m_underline = lf.lfUnderline != 0;
  m.m_strikeOut = lf.lfStrikeOut != 0;
  return m;
}

// Draws one line of text with its cell's top-left corner at (x, y).
void DrawRun(CCanvas& canvas, const CDc& dc, const CFontMetrics& m, int64_t x, int64_t y,
             const std::string& text) {
  const int64_t width = static_cast<int64_t>(text.size()) * m.m_advance;
  // The background must go down before the ink, as it covers the full cells, spacing included.
  if (dc.m_attr.m_bkMode == OPAQUE)
    canvas.Fill(static_cast<LONG>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)),
                static_cast<LONG>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX)),
                static_cast<LONG>(std::clamp<int64_t>(x + width, INT32_MIN, INT32_MAX)),
                static_cast<LONG>(std::clamp<int64_t>(y + m.m_height, INT32_MIN, INT32_MAX)),
                platform::ui::ColorToPixel(dc.m_attr.m_bkColor));
  const uint32_t ink = platform::ui::ColorToPixel(dc.m_attr.m_textColor);
  // Pixel span of glyph row/column k: [floor(k * scale), floor((k + 1) * scale)), at least 1.
  auto span = [](int k, double scale, int64_t* from, int64_t* to) {
    *from = static_cast<int64_t>(std::floor(k * scale));
    *to = std::max(*from + 1, static_cast<int64_t>(std::floor((k + 1) * scale)));
  };
  for (size_t n = 0; n < text.size(); ++n) {
    const int64_t cx = x + static_cast<int64_t>(n) * m.m_advance;
    // Cells entirely outside the clip are skipped.
    if (cx + m.m_advance + canvas.m_origin.x < canvas.m_clip.left ||
        cx + canvas.m_origin.x >= canvas.m_clip.right)
      continue;
    const uint8_t* rows = platform::ui::GlyphRows(static_cast<unsigned char>(text[n]));
    for (int gy = 0; gy < platform::ui::kGlyphRows; ++gy) {
      if (!rows[gy]) continue;
      int64_t y0, y1;
      // In a 16-pixel cell, glyph row 0 is cell row 1 and covers pixels floor(1.78) = 1 up to, not
      // including, floor(3.56) = 3. Below scale 1 a span still keeps one pixel, so no stroke
      // vanishes.
      span(gy + 1, m.m_scaleY, &y0, &y1);  // row 0 of the cell stays empty
      for (int gx = 0; gx < platform::ui::kGlyphColumns; ++gx) {
        if (!(rows[gy] & (0x10 >> gx))) continue;
        int64_t x0, x1;
        span(gx, m.m_scaleX, &x0, &x1);
        if (m.m_bold) ++x1;
        for (int64_t py = y0; py < y1; ++py)
          for (int64_t px = x0; px < x1; ++px) canvas.Plot(cx + px, y + py, ink);
      }
    }
    if (m.m_underline)
      for (int64_t px = 0; px < m.m_advance; ++px) canvas.Plot(cx + px, y + m.m_ascent, ink);
    if (m.m_strikeOut)
      for (int64_t px = 0; px < m.m_advance; ++px) canvas.Plot(cx + px, y + m.m_ascent / 2 + 1, ink);
  }
}

// A negative count reads up to the terminator; otherwise exactly `count` bytes are taken, embedded
// zeros included, and no terminator is needed. Null gives an empty string.
std::string TextOf(LPCSTR text, int count) {
  if (!text) return {};
  if (count < 0) return std::string(text);
  return std::string(text, static_cast<size_t>(count));
}

}  // namespace

BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c) {
  if (c < 0 || (c > 0 && !lpString)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CDc* dc = gdi.DcLocked(hdc);
  if (!dc) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const std::string text = TextOf(lpString, c);
  const CFontMetrics m = MetricsOf(gdi, *dc);
  const int64_t width = static_cast<int64_t>(text.size()) * m.m_advance;
  const UINT align = dc->m_attr.m_textAlign;
  const bool updateCp = (align & TA_UPDATECP) != 0;
  int64_t left = updateCp ? dc->m_attr.m_position.x : x;
  int64_t top = updateCp ? dc->m_attr.m_position.y : y;
  // TA_CENTER contains the TA_RIGHT bit, so the masked value is compared whole. Three characters
  // of advance 11 (width 33) at x = 100 start at 67 when right-aligned and at 84 when centred.
  const UINT horizontal = align & (TA_CENTER | TA_RIGHT);
  if (horizontal == TA_CENTER)
    left -= width / 2;
  else if (horizontal == TA_RIGHT)
    left -= width;
  // TA_BASELINE contains the TA_BOTTOM bit, so it is tested first and against its full mask;
  // otherwise baseline text would move up by the whole cell.
  if ((align & TA_BASELINE) == TA_BASELINE)
    top -= m.m_ascent;
  else if (align & TA_BOTTOM)
    top -= m.m_height;
  CCanvas canvas(*dc);
  DrawRun(canvas, *dc, m, left, top, text);
  // The position advances past the text: right by its width when left-aligned, left by its width
  // when right-aligned. Centred text leaves it unchanged.
  if (updateCp && horizontal != TA_CENTER)
    dc->m_attr.m_position.x += static_cast<LONG>(horizontal == TA_RIGHT ? -width : width);
  return TRUE;
}

BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl) {
  if (!psizl || c < 0 || (c > 0 && !lpString)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CDc* dc = gdi.DcLocked(hdc);
  if (!dc) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const CFontMetrics m = MetricsOf(gdi, *dc);
  psizl->cx = c * m.m_advance;
  psizl->cy = m.m_height;
  return TRUE;
}

BOOL WINAPI GetTextMetricsA(HDC hdc, LPTEXTMETRICA lptm) {
  if (!lptm) return FALSE;
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CDc* dc = gdi.DcLocked(hdc);
  if (!dc) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const CFontMetrics m = MetricsOf(gdi, *dc);
  *lptm = TEXTMETRICA{};
  lptm->tmHeight = m.m_height;
  lptm->tmAscent = m.m_ascent;
  // Taken by subtraction, so ascent and descent add up to the height despite rounding.
  lptm->tmDescent = m.m_height - m.m_ascent;
  lptm->tmInternalLeading = static_cast<LONG>(std::lround(m.m_scaleY));
  lptm->tmAveCharWidth = m.m_advance;
  lptm->tmMaxCharWidth = m.m_advance;
  lptm->tmWeight = m.m_bold ? FW_BOLD : FW_NORMAL;
  lptm->tmDigitizedAspectX = 96;
  lptm->tmDigitizedAspectY = 96;
  lptm->tmFirstChar = 32;
  lptm->tmLastChar = 126;
  lptm->tmDefaultChar = '?';
  lptm->tmBreakChar = ' ';
  lptm->tmPitchAndFamily = FIXED_PITCH;
  return TRUE;
}

int WINAPI GetTextFaceA(HDC hdc, int c, LPSTR lpName) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CDc* dc = gdi.DcLocked(hdc);
  CGdiObject* font = dc ? gdi.ObjectLocked(dc->m_attr.m_font) : nullptr;
  if (!font) return 0;
  const std::string face = font->m_font.lfFaceName;
  // A null buffer asks for the size including the terminator: "Arial" gives 6. With a buffer the
  // count leaves the terminator out, so c = 4 copies "Ari" and returns 3.
  if (!lpName) return static_cast<int>(face.size()) + 1;
  if (c <= 0) return 0;
  const size_t n = std::min(face.size(), static_cast<size_t>(c - 1));
  std::memcpy(lpName, face.data(), n);
  lpName[n] = '\0';
  return static_cast<int>(n);
}

namespace {

// Removes the mnemonic prefixes: "&x" shows "x", "&&" shows "&".
std::string StripPrefixes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      // The character after the ampersand is copied unexamined, which is how "&&" yields one "&".
      // A lone ampersand at the end disappears.
      if (i + 1 < text.size()) out += text[++i];
      continue;
    }
    out += text[i];
  }
  return out;
}

// Splits text into the lines DrawText shows: at line breaks (unless single-line) and, with word
// breaking, between words where a line would grow wider than `maxWidth`.
std::vector<std::string> LayoutLines(const std::string& text, UINT format, int64_t advance,
                                     int64_t maxWidth) {
  std::string body;
  // Dropping carriage returns makes a CR LF pair one break. For a single line the line feed
  // becomes a space, which leaves the split below nothing to find.
  for (char ch : text) {
    if (ch == '\t' && (format & DT_EXPANDTABS))
      body += std::string(8, ' ');
    else if (ch == '\r')
      continue;
    else if (ch == '\n' && (format & DT_SINGLELINE))
      body += ' ';
    else
      body += ch;
  }
  std::vector<std::string> paragraphs;
  size_t start = 0;
  // Yields at least one paragraph: empty text gives one empty line, and a final line feed adds an
  // empty last line.
  for (;;) {
    const size_t end = body.find('\n', start);
    paragraphs.push_back(body.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE)) return paragraphs;

  std::vector<std::string> lines;
  for (const std::string& paragraph : paragraphs) {
    std::string line;
    size_t i = 0;
    // Tells a line not yet begun from one that began with an empty word; without it a leading
    // space would be lost.
    bool any = false;
    while (i < paragraph.size()) {
      const size_t wordEnd = paragraph.find(' ', i);
      const std::string word = paragraph.substr(i, wordEnd == std::string::npos ? std::string::npos : wordEnd - i);
      const std::string candidate = line.empty() && !any ? word : line + " " + word;
      // With advance 11 and width 80, "one two" (77) fits, but adding "six" would make 121, so
      // "six" starts the next line and the space between is dropped. A paragraph's first word is
      // exempt, which avoids an empty line before an overlong word.
      if (any && static_cast<int64_t>(candidate.size()) * advance > maxWidth) {
        lines.push_back(line);
        line = word;  // a word wider than the rectangle stays whole on its own line
      } else {
        line = candidate;
      }
      any = true;
      if (wordEnd == std::string::npos) break;
      i = wordEnd + 1;
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

int WINAPI DrawTextA(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format) {
  if (!lprc || (!lpchText && cchText != 0)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CDc* dc = gdi.DcLocked(hdc);
  if (!dc) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::string text = TextOf(lpchText, cchText);
  // Stripped before layout, so hidden ampersands take no width in wrapping, centring or measuring.
  if (!(format & DT_NOPREFIX)) text = StripPrefixes(text);
  const CFontMetrics m = MetricsOf(gdi, *dc);
  const int64_t rectWidth = int64_t{lprc->right} - lprc->left;
  const std::vector<std::string> lines = LayoutLines(text, format, m.m_advance, rectWidth);
  int64_t widest = 0;
  for (const std::string& line : lines)
    widest = std::max<int64_t>(widest, static_cast<int64_t>(line.size()) * m.m_advance);
  const int64_t height = static_cast<int64_t>(lines.size()) * m.m_height;

  // Measures without drawing; left and top stay. With word breaking the right edge also stays,
  // unless some line is wider than the rectangle.
  if (format & DT_CALCRECT) {
    if (!(format & DT_WORDBREAK) || widest > rectWidth)
      lprc->right = static_cast<LONG>(std::min<int64_t>(lprc->left + widest, INT32_MAX));
    lprc->bottom = static_cast<LONG>(std::min<int64_t>(lprc->top + height, INT32_MAX));
    return static_cast<int>(height);
  }

  int64_t top = lprc->top;
  // Only single lines are placed vertically. In a rectangle 40 high, a centred 16-pixel cell
  // starts 12 down, and the call returns 12 + 16 = 28.
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER)
      top = lprc->top + (int64_t{lprc->bottom} - lprc->top - m.m_height) / 2;
    else if (format & DT_BOTTOM)
      top = int64_t{lprc->bottom} - m.m_height;
  }
  // Clipped to the rectangle unless asked not to.
  const platform::ui::CDcAttributes saved = dc->m_attr;
  // The rectangle is shifted by the viewport origin into surface pixels and intersected with the
  // clip in force, so it can only narrow it. This has to precede the canvas used for drawing; the
  // saved attributes restore the old clip afterwards.
  if (!(format & DT_NOCLIP)) {
    CCanvas whole(*dc);
    const POINT o = dc->m_attr.m_origin;
    dc->m_attr.m_clip = {std::max<LONG>(whole.m_clip.left, lprc->left + o.x),
                         std::max<LONG>(whole.m_clip.top, lprc->top + o.y),
                         std::min<LONG>(whole.m_clip.right, lprc->right + o.x),
                         std::min<LONG>(whole.m_clip.bottom, lprc->bottom + o.y)};
    dc->m_attr.m_clipped = true;
  }
  CCanvas canvas(*dc);
  int64_t y = top;
  for (const std::string& line : lines) {
    const int64_t lineWidth = static_cast<int64_t>(line.size()) * m.m_advance;
    int64_t x = lprc->left;
    if (format & DT_CENTER)
      x = lprc->left + (rectWidth - lineWidth) / 2;
    else if (format & DT_RIGHT)
      x = int64_t{lprc->right} - lineWidth;
    DrawRun(canvas, *dc, m, x, y, line);
    y += m.m_height;
  }
  dc->m_attr = saved;
  // The height of the text; measured from the rectangle's top when placed lower.
  if ((format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)))
    return static_cast<int>(top - lprc->top + m.m_height);
  return static_cast<int>(height);
}

namespace platform::ui {

int PointSizeToHeight(int pointTenths, HDC hdc) {
  int dpi = 96;
  if (hdc) {
    const int caps = GetDeviceCaps(hdc, LOGPIXELSY);
    if (caps > 0) dpi = caps;
  }
  // There are 720 tenths of a point to the inch, and adding 360 rounds to nearest: 9 points at 96
  // dpi give (90 * 96 + 360) / 720 = 12, returned as -12.
  const int64_t height = (static_cast<int64_t>(std::abs(pointTenths)) * dpi + 360) / 720;
  return -static_cast<int>(std::min<int64_t>(height, 4096));
}

HFONT CreatePointFontA(int pointTenths, LPCSTR faceName, HDC hdc) {
  // Zeroed so that the name stays terminated when the copy below fills its LF_FACESIZE - 1 bytes.
  // Zero width and weight mean proportional columns and no bold in MetricsOf.
  LOGFONTA lf{};
  lf.lfHeight = PointSizeToHeight(pointTenths, hdc);
  lf.lfCharSet = DEFAULT_CHARSET;
  if (faceName) std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

}  // namespace platform::ui
