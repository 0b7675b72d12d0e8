// GDI: shapes, text, bitmaps from module resources, clipping, and PNG files of what a window
// shows.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/base/AtomicFile.h"
#include "platform/base/StateFolder.h"
#include "platform/ui/Png.h"
#include "platform/ui/PointFont.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiInspect.h"
#include "tests/platform/ui/UiTestSupport.h"
#include "win32/wingdi.h"

namespace {

using platform::ui::ReadWindowPixel;
using uitest::CScriptedWindow;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 160, 0);
constexpr COLORREF kMagenta = RGB(200, 0, 200);

// A shown 200 x 120 window whose paint routine the test gives; painted once.
class GdiTest : public ::testing::Test {
 protected:
  // The baseline is taken before a test creates a window or draws, so TearDown can compare against
  // it.
  void SetUp() override { m_baseline = platform::ui::CountGdiObjects(); }
  void TearDown() override {
    // The script goes before the count, so that it is not held against the test.
    m_script.reset();
    // Whatever a test drew with was given back.
    const platform::ui::CGdiCounts now = platform::ui::CountGdiObjects();
    EXPECT_EQ(now.m_objects, m_baseline.m_objects);
    EXPECT_EQ(now.m_dcs, m_baseline.m_dcs);
  }
  // Returns once the window has been painted, so callers can read pixels at once. The routine is
  // kept in the message handler and runs again at every later WM_PAINT, so whatever it captures by
  // reference must stay alive while messages are pumped.
  HWND Paint(std::function<void(HDC)> draw, RECT rect = {0, 0, 200, 120}) {
    m_script = std::make_unique<CScriptedWindow>();
    m_script->onMessage = [draw](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
      // An empty result leaves the message to the default handling; only WM_PAINT is answered
      // here.
      if (message != WM_PAINT) return std::nullopt;
      PAINTSTRUCT ps;
      // BeginPaint and EndPaint also mark the window as painted; without them WM_PAINT would keep
      // coming back.
      HDC hdc = BeginPaint(hwnd, &ps);
      draw(hdc);
      EndPaint(hwnd, &ps);
      return 0;
    };
    HWND hwnd = uitest::CreateScripted(*m_script, rect, WS_POPUP | WS_VISIBLE);
    uitest::PumpPending();
    return hwnd;
  }
  std::string TempPng(const char* name) { return (platform::StateFolder() / name).string(); }

  std::unique_ptr<CScriptedWindow> m_script;
  platform::ui::CGdiCounts m_baseline;
};

// Selects a new object, runs f, restores the old one and deletes the new one.
template <typename T>
void With(HDC hdc, T object, const std::function<void()>& f) {
  // The old object must go back before the delete, because an object still selected in a DC is not
  // deleted. Stock objects may be passed too: deleting them does nothing.
  HGDIOBJ old = SelectObject(hdc, object);
  f();
  SelectObject(hdc, old);
  DeleteObject(object);
}

TEST_F(GdiTest, ShapesSavedAsPngReadBackPixelForPixel) {
  HWND hwnd = Paint([](HDC hdc) {
    // Only the brush is replaced, so the outline comes from the DC's default black pen, as the
    // first two probes expect.
    With(hdc, CreateSolidBrush(kRed), [&] { Rectangle(hdc, 10, 10, 50, 40); });
    // Without a pen the ellipse is pure fill, so no black outline mixes with the blue.
    With(hdc, GetStockObject(NULL_PEN), [&] {
      With(hdc, CreateSolidBrush(kBlue), [&] { Ellipse(hdc, 60, 10, 100, 50); });
    });
    With(hdc, CreatePen(PS_SOLID, 1, kGreen), [&] {
      MoveToEx(hdc, 0, 60, nullptr);
      LineTo(hdc, 100, 60);
    });
    With(hdc, CreatePen(PS_SOLID, 5, kMagenta), [&] {
      // AngleArc first draws a line from the current position to the start of the arc. (150, 30)
      // is that start, 30 above the centre (150, 60), so the line adds nothing.
      MoveToEx(hdc, 150, 30, nullptr);
      AngleArc(hdc, 150, 60, 30, 90.0f, 90.0f);  // top to left, counter-clockwise
    });
  });

  struct CProbe {
    int x, y;
    COLORREF color;
    const char* what;
  } probes[] = {
      {10, 10, RGB(0, 0, 0), "rectangle outline, first pixel"},
      {49, 39, RGB(0, 0, 0), "rectangle outline, last pixel"},
      {50, 40, kWhite, "rectangle leaves out right and bottom"},
      {30, 25, kRed, "rectangle inside"},
      {80, 30, kBlue, "ellipse centre"},
      {60, 10, kWhite, "ellipse corner of its box"},
      {0, 60, kGreen, "line start"},
      {99, 60, kGreen, "line end minus one"},
      {100, 60, kWhite, "line leaves out its last pixel"},
      {150, 30, kMagenta, "arc start (top)"},
      {120, 60, kMagenta, "arc end (left)"},
      {129, 39, kMagenta, "arc middle (upper left)"},
      {180, 60, kWhite, "no arc on the right"},
      {150, 90, kWhite, "no arc at the bottom"},
      {150, 60, kWhite, "arc centre"},
  };
  // The window is probed before the file, so a drawing error shows up here and an error in the PNG
  // path only below. The arc's middle lies at 135 degrees: 150 - 21 = 129 and 60 - 21 = 39.
  for (const CProbe& p : probes) EXPECT_EQ(ReadWindowPixel(hwnd, p.x, p.y), p.color) << p.what;

  const std::string path = TempPng("shapes.png");
  ASSERT_TRUE(platform::ui::SaveWindowPng(hwnd, path));
  int w = 0, h = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(platform::ui::ReadPng(path, &w, &h, &pixels));
  ASSERT_EQ(w, 200);
  ASSERT_EQ(h, 120);
  for (const CProbe& p : probes) {
    // File pixels hold red in bits 16 to 23 and blue lowest, while a COLORREF holds red lowest, so
    // the channels are taken apart and put together again.
    const uint32_t px = pixels[static_cast<size_t>(p.y) * w + p.x];
    EXPECT_EQ(RGB(px >> 16, (px >> 8) & 0xff, px & 0xff), p.color) << p.what;
  }
  // The picture is compressed: 72 KB of rows, a few flat shapes.
  EXPECT_LT(std::filesystem::file_size(path), 4096u);
  // Every pixel survives the file.
  for (int y = 0; y < h; y += 7)
    for (int x = 0; x < w; x += 3) {
      // Every seventh row and every third column is compared, about 1200 pixels; ASSERT stops at
      // the first difference instead of reporting each one.
      const uint32_t px = pixels[static_cast<size_t>(y) * w + x];
      ASSERT_EQ(RGB(px >> 16, (px >> 8) & 0xff, px & 0xff), ReadWindowPixel(hwnd, x, y)) << x << "," << y;
    }
}

TEST_F(GdiTest, DamagedPngIsRefused) {
  // Six different values, so that swapped rows or columns would show.
  const std::string good = platform::ui::EncodePng(3, 2, {1, 2, 3, 4, 5, 6});
  int w, h;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(platform::ui::DecodePng(good, &w, &h, &pixels));
  EXPECT_EQ(pixels, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  // One bit is flipped at a time: in the signature (0), in the top byte of the height in the
  // header (20), in the middle, near the end, and in the last byte, which belongs to the checksum
  // of the end chunk.
  for (size_t at : {size_t{0}, size_t{20}, good.size() / 2, good.size() - 20, good.size() - 1}) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x40);
    EXPECT_FALSE(platform::ui::DecodePng(bad, &w, &h, &pixels)) << "byte " << at;
  }
  // The closing IEND chunk is 12 bytes long. Without it the picture data is still complete, yet
  // the file must be refused as cut short.
  EXPECT_FALSE(platform::ui::DecodePng(good.substr(0, good.size() - 12), &w, &h, &pixels));
  // A full-screen picture of flat areas, as the touch windows draw, stays small.
  std::vector<uint32_t> screen(1920 * 1080, 0xFFFFFF);
  for (int y = 500; y < 580; ++y)
    for (int x = 900; x < 980; ++x) screen[static_cast<size_t>(y) * 1920 + x] = 0xC00000;
  const std::string big = platform::ui::EncodePng(1920, 1080, screen);
  // Three bytes a pixel would make about 6.2 million bytes of rows, so the limit asks for roughly
  // sixty to one.
  EXPECT_LT(big.size(), 100u * 1024);
  ASSERT_TRUE(platform::ui::DecodePng(big, &w, &h, &pixels));
  EXPECT_EQ(pixels, screen);
}

TEST_F(GdiTest, TextIsPlacedByFormatAndMeasuredByFont) {
  SIZE extent{};
  RECT box{100, 20, 220, 140};  // 120 x 120, partly outside the 200-wide window
  int height = 0;
  HWND hwnd = Paint([&](HDC hdc) {
    // Three times the box side in tenths of a point: 36 pt, 48 pixels at 96 dpi.
    With(hdc, platform::ui::CreatePointFontA(360, " ", hdc), [&] {
      GetTextExtentPoint32A(hdc, "OK!", 3, &extent);
      SetBkMode(hdc, TRANSPARENT);
      SetTextColor(hdc, kRed);
      height = DrawTextA(hdc, "OK!", -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    });
    // The text colour and background mode set above stay in the DC when the font is put back, so
    // each is set again for the second text.
    SetBkMode(hdc, OPAQUE);
    SetBkColor(hdc, kBlue);
    SetTextColor(hdc, kWhite);
    TextOutA(hdc, 5, 5, "16", 2);
  });
  EXPECT_EQ(extent.cy, 48);
  // Three characters share the width evenly, as in a font with equal cells.
  EXPECT_EQ(extent.cx % 3, 0);

  // The red text lies centred in its box, both ways, within a cell.
  int minX = INT_MAX, maxX = -1, minY = INT_MAX, maxY = -1;
  // Red is used for the first text alone; the second is white on blue, so the scan cannot pick it
  // up.
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 200; ++x)
      if (ReadWindowPixel(hwnd, x, y) == kRed) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
  // `maxX` starts at -1, so a window without red fails here with a clear message rather than in
  // the comparisons below.
  ASSERT_GE(maxX, 0) << "no text drawn";
  // The box runs from 100 to 220 and from 20 to 140, so its centre is (160, 80); half a text cell
  // on each side bounds the red pixels.
  EXPECT_GE(minX, 160 - extent.cx / 2);
  EXPECT_LE(maxX, 160 + extent.cx / 2);
  EXPECT_GE(minY, 80 - extent.cy / 2);
  EXPECT_LE(maxY, 80 + extent.cy / 2);
  // With DT_VCENTER the result is the distance from the top of the box to the bottom of the text:
  // 36 above it plus 48 of text makes 84.
  EXPECT_EQ(height, (120 - 48) / 2 + 48);
  // Opaque text fills its cell with the background colour.
  SIZE small{};
  // This DC must measure with the same font that TextOutA used, which is the default one since the
  // point font was already put back. It is released again so that the DC count in TearDown
  // matches.
  HDC hdc = GetDC(hwnd);
  GetTextExtentPoint32A(hdc, "16", 2, &small);
  ReleaseDC(hwnd, hdc);
  EXPECT_EQ(ReadWindowPixel(hwnd, 5, 5), kBlue);
  EXPECT_EQ(ReadWindowPixel(hwnd, 5 + small.cx - 1, 5 + small.cy - 1), kBlue);
  EXPECT_EQ(ReadWindowPixel(hwnd, 5 + small.cx, 5), kWhite);
}

TEST_F(GdiTest, DrawTextCalcRectAndWordBreak) {
  CScriptedWindow script;
  HWND hwnd = uitest::CreateScripted(script, {0, 0, 100, 100});
  HDC hdc = GetDC(hwnd);
  SIZE one{};
  // One cell is the unit for all the expectations below, so they do not depend on the size of the
  // default font.
  GetTextExtentPoint32A(hdc, "x", 1, &one);
  struct CCase {
    const char* text;
    UINT format;
    LONG width;
    int lines;
    LONG right;  // of the calculated rectangle, from the left
  } cases[] = {
      {"abc", DT_SINGLELINE, 1000, 1, 3 * one.cx},
      {"a&bc", DT_SINGLELINE, 1000, 1, 3 * one.cx},            // the prefix is not shown
      {"a&bc", DT_SINGLELINE | DT_NOPREFIX, 1000, 1, 4 * one.cx},
      {"ab\ncd", 0, 1000, 2, 2 * one.cx},
      {"aaa bbb ccc", DT_WORDBREAK, 8 * one.cx, 2, 8 * one.cx},  // "aaa bbb" / "ccc"
      {"aaa bbb ccc", DT_WORDBREAK, 3 * one.cx, 3, 3 * one.cx},
  };
  for (const CCase& c : cases) {
    // The width is the limit for breaking lines, and the call writes its result into the same
    // rectangle, so each case gets a new one. In 8 cells "aaa bbb" takes 7 and fits, while adding
    // " ccc" would need 11. Broken text keeps the given width; the other cases shrink to their
    // longest line.
    RECT r{0, 0, c.width, 0};
    const int h = DrawTextA(hdc, c.text, -1, &r, c.format | DT_CALCRECT);
    EXPECT_EQ(h, c.lines * one.cy) << c.text;
    EXPECT_EQ(r.bottom, c.lines * one.cy) << c.text;
    EXPECT_EQ(r.right, c.right) << c.text;
  }
  ReleaseDC(hwnd, hdc);
}

TEST_F(GdiTest, ResourceBitmapBlitsAndSelectedObjectsCannotBeDeleted) {
  std::vector<uint32_t> pixels(16 * 8);
  // The left half is red and the right half blue, so a mirrored or shifted copy would show. These
  // values have red in the high byte, unlike a COLORREF.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) pixels[static_cast<size_t>(y) * 16 + x] = x < 8 ? 0x00FF0000 : 0x000000FF;
  HINSTANCE module = GetModuleHandleA(nullptr);
  ASSERT_TRUE(platform::ui::RegisterBitmap(module, MAKEINTRESOURCE(301), 16, 8, pixels));
  // A bitmap is found by module and number together: the right module with another number fails,
  // and so does the right number with another module.
  EXPECT_EQ(LoadBitmapA(module, MAKEINTRESOURCE(302)), nullptr);
  EXPECT_EQ(LoadBitmapA(reinterpret_cast<HINSTANCE>(0x1234), MAKEINTRESOURCE(301)), nullptr);

  HWND hwnd = Paint([&](HDC hdc) {
    HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCE(301));
    // An ASSERT inside the lambda leaves only the paint routine; the pixel checks after it still
    // run.
    ASSERT_NE(bitmap, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObjectA(bitmap, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
    EXPECT_EQ(bm.bmWidth, 16);
    EXPECT_EQ(bm.bmHeight, 8);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    HDC mem = CreateCompatibleDC(hdc);
    HGDIOBJ old = SelectObject(mem, bitmap);
    // In a DC: not deletable, and not selectable into a second DC.
    EXPECT_FALSE(DeleteObject(bitmap));
    HDC other = CreateCompatibleDC(hdc);
    EXPECT_EQ(SelectObject(other, bitmap), nullptr);
    DeleteDC(other);
    BitBlt(hdc, 20, 30, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
    StretchBlt(hdc, 100, 30, 32, 16, mem, 0, 0, 16, 8, SRCCOPY);
    // Once the old bitmap is back in the memory DC, nothing holds this one any more, so the delete
    // that was refused above now succeeds.
    SelectObject(mem, old);
    DeleteDC(mem);
    EXPECT_TRUE(DeleteObject(bitmap));
  });
  // Copied at its own size, the bitmap covers x from 20 to 35 and y from 30 to 37, red up to 27
  // and blue from 28.
  EXPECT_EQ(ReadWindowPixel(hwnd, 20, 30), kRed);
  EXPECT_EQ(ReadWindowPixel(hwnd, 27, 37), kRed);
  EXPECT_EQ(ReadWindowPixel(hwnd, 28, 30), kBlue);
  EXPECT_EQ(ReadWindowPixel(hwnd, 35, 37), kBlue);
  EXPECT_EQ(ReadWindowPixel(hwnd, 36, 30), kWhite);
  // Doubled, it covers x from 100 to 131 and y from 30 to 45, and the colours meet between 115 and
  // 116.
  EXPECT_EQ(ReadWindowPixel(hwnd, 115, 45), kRed);   // stretched twice as wide and high
  EXPECT_EQ(ReadWindowPixel(hwnd, 116, 30), kBlue);
  EXPECT_EQ(ReadWindowPixel(hwnd, 132, 30), kWhite);
  // The registration is not tied to the fixture, so it is removed here.
  platform::ui::UnregisterModuleResources(module);
}

TEST_F(GdiTest, DrawingOutsideTheCanvasIsClipped) {
  // Each case draws partly or wholly outside the 40 x 30 window; pixels inside are checked.
  struct CCase {
    const char* what;
    std::function<void(HDC)> draw;
    std::vector<std::pair<POINT, COLORREF>> expect;
  } cases[] = {
      {"rectangle over the top-left corner",
       [](HDC hdc) {
         // Right and bottom are left out, so (4, 4) is the last black pixel and (5, 5) stays
         // white.
         With(hdc, GetStockObject(BLACK_BRUSH), [&] { Rectangle(hdc, -10, -10, 5, 5); });
       },
       {{{0, 0}, RGB(0, 0, 0)}, {{4, 4}, RGB(0, 0, 0)}, {{5, 5}, kWhite}}},
      {"fill far beyond every edge",
       [](HDC hdc) {
         // The width of this rectangle does not fit in an int, so it has to be clipped before any
         // size is computed from it.
         RECT r{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
         FillRect(hdc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
       },
       {{{0, 0}, RGB(0, 0, 0)}, {{39, 29}, RGB(0, 0, 0)}}},
      {"wide line from far away to far away",
       [](HDC hdc) {
         With(hdc, CreatePen(PS_SOLID, 3, kRed), [&] {
           // Three pixels wide around y = 15, the line covers rows 14 to 16; row 18 must stay
           // white.
           MoveToEx(hdc, -1000000, 15, nullptr);
           LineTo(hdc, 1000000, 15);
         });
       },
       {{{0, 15}, kRed}, {{39, 16}, kRed}, {{20, 18}, kWhite}}},
      {"huge ellipse around the window",
       [](HDC hdc) {
         With(hdc, GetStockObject(NULL_PEN), [&] {
           With(hdc, CreateSolidBrush(kBlue), [&] { Ellipse(hdc, -5000, -5000, 5040, 5030); });
         });
       },
       {{{0, 0}, kBlue}, {{39, 29}, kBlue}}},
      {"arc with a radius larger than the window",
       [](HDC hdc) {
         With(hdc, CreatePen(PS_SOLID, 5, kRed), [&] {
           // The start is 1000 above the centre (20, 15), so no joining line crosses the window,
           // and the full circle passes far outside it.
           MoveToEx(hdc, 20, -985, nullptr);
           AngleArc(hdc, 20, 15, 1000, 90.0f, 360.0f);
         });
       },
       {{{20, 15}, kWhite}}},
      {"text and pixels off the edges",
       [](HDC hdc) {
         SetBkColor(hdc, kBlue);
         TextOutA(hdc, -30, -5, "WWWWWW", 6);
         // Column 40 is the first one outside the 40-wide window; both calls report that with
         // CLR_INVALID.
         EXPECT_EQ(SetPixel(hdc, 40, 0, kRed), CLR_INVALID);
         EXPECT_EQ(GetPixel(hdc, -1, 0), CLR_INVALID);
       },
       {{{0, 0}, kBlue}}},
      {"blit from a source partly outside both",
       [](HDC hdc) {
         HDC mem = CreateCompatibleDC(hdc);
         HBITMAP bitmap = CreateCompatibleBitmap(hdc, 10, 10);
         HGDIOBJ old = SelectObject(mem, bitmap);
         RECT all{0, 0, 10, 10};
         FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
         // Source pixel (0, 0) lands on (35, 25), since the copy starts 5 before it in both
         // directions. Column 34 would come from outside the source and stays white; the window
         // cuts the copy off at (39, 29).
         BitBlt(hdc, 30, 20, 20, 20, mem, -5, -5, SRCCOPY);  // only the source's pixels copy
         SelectObject(mem, old);
         DeleteObject(bitmap);
         DeleteDC(mem);
       },
       {{{35, 25}, RGB(0, 0, 0)}, {{39, 29}, RGB(0, 0, 0)}, {{34, 24}, kWhite}, {{34, 29}, kWhite}}},
  };
  for (const CCase& c : cases) {
    // Each case gets a window of its own, so it starts white and sees nothing of the case before.
    HWND hwnd = Paint(c.draw, {0, 0, 40, 30});
    for (const auto& [pt, color] : c.expect)
      EXPECT_EQ(ReadWindowPixel(hwnd, pt.x, pt.y), color) << c.what << " at " << pt.x << "," << pt.y;
  }
}

TEST_F(GdiTest, CanvasFollowsTheWindowSize) {
  HWND hwnd = Paint([](HDC hdc) {
    // Larger than either window size, so the same routine fills the canvas again after the resize.
    RECT r{0, 0, 1000, 1000};
    FillRect(hdc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  }, {0, 0, 30, 20});
  // The width grows from 30 to 60 while the height shrinks from 20 to 10, which tests both
  // directions in one step.
  ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, 60, 10, SWP_NOZORDER | SWP_NOMOVE));
  int w, h;
  std::vector<uint32_t> pixels;
  // Read before any message is pumped: the canvas has its new size as soon as SetWindowPos
  // returns, not only after the next paint.
  ASSERT_TRUE(platform::ui::WindowPixels(hwnd, &w, &h, &pixels));
  EXPECT_EQ(w, 60);
  EXPECT_EQ(h, 10);
  // The new part is painted again (erased white first, then black).
  uitest::PumpPending();
  EXPECT_EQ(ReadWindowPixel(hwnd, 59, 9), RGB(0, 0, 0));
  // Row 10 existed in the old canvas of 20 rows; now it is the first one below the window.
  EXPECT_EQ(ReadWindowPixel(hwnd, 59, 10), CLR_INVALID);
}

}  // namespace
