// GDI internals: pixel surfaces, drawing objects and device contexts. One lock (the GDI lock)
// guards all of it and the pixels of every surface. Lock order: the window system's lock may be
// held when the GDI lock is taken, never the other way round. Only platform/ui includes this.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "win32/winbase.h"
#include "win32/wingdi.h"
#include "win32/winuser.h"

namespace platform::ui {

// Pixels are 0x00RRGGBB, rows top-down (as a 32-bit top-down DIB).
struct CSurface {
  int m_width = 0;
  int m_height = 0;
  std::vector<uint32_t> m_pixels;

  // Changes the size, keeping the pixels that remain inside (new pixels are black).
  void Resize(int width, int height);
  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }
  uint32_t& At(int x, int y) { return m_pixels[static_cast<size_t>(y) * m_width + x]; }
};

// Largest canvas side; larger windows are drawn only in this part.
constexpr int kMaxSurfaceSide = 16384;

inline uint32_t ColorToPixel(COLORREF color) {
  return (static_cast<uint32_t>(GetRValue(color)) << 16) |
         (static_cast<uint32_t>(GetGValue(color)) << 8) | GetBValue(color);
}
inline COLORREF PixelToColor(uint32_t pixel) {
  return RGB((pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
}

enum class EGdiKind { Pen, Brush, Font, Bitmap };

struct CGdiObject {
  EGdiKind m_kind = EGdiKind::Pen;
  bool m_stock = false;
  int m_selected = 0;  // device contexts that have it selected
  // Pen and brush.
  int m_style = PS_SOLID;  // PS_* for pens, BS_* for brushes
  int m_width = 1;
  COLORREF m_color = 0;
  // Font.
  LOGFONTA m_font{};
  // Bitmap.
  std::shared_ptr<CSurface> m_surface;
};

struct CDcAttributes {
  HGDIOBJ m_pen = nullptr;
  HGDIOBJ m_brush = nullptr;
  HGDIOBJ m_font = nullptr;
  HGDIOBJ m_bitmap = nullptr;  // memory DCs
  COLORREF m_textColor = RGB(0, 0, 0);
  COLORREF m_bkColor = RGB(255, 255, 255);
  int m_bkMode = OPAQUE;
  UINT m_textAlign = TA_LEFT | TA_TOP;
  POINT m_position = {0, 0};
  POINT m_origin = {0, 0};  // viewport origin: logical (0, 0) is this surface pixel
  RECT m_clip = {0, 0, 0, 0};  // surface pixels; used when m_clipped
  bool m_clipped = false;
};

struct CDc {
  bool m_memory = false;
  HWND m_window = nullptr;  // window DCs
  bool m_paint = false;     // from BeginPaint
  std::shared_ptr<CSurface> m_surface;  // null for a DC that draws nowhere (the screen)
  CDcAttributes m_attr;
  std::vector<CDcAttributes> m_saved;
};

class CGdiState {
 public:
  std::mutex m_lock;
  std::unordered_map<ULONG_PTR, std::unique_ptr<CGdiObject>> m_objects;
  std::unordered_map<ULONG_PTR, std::unique_ptr<CDc>> m_dcs;
  ULONG_PTR m_nextHandle = 0x40000;
  HGDIOBJ m_stock[DEFAULT_GUI_FONT + 1] = {};
  HGDIOBJ m_defaultBitmap = nullptr;  // the 1x1 bitmap of a new memory DC
  HGDIOBJ m_sysColorBrushes[31] = {};

  CGdiObject* ObjectLocked(HGDIOBJ handle);
  CDc* DcLocked(HDC hdc);
  HGDIOBJ AddObjectLocked(std::unique_ptr<CGdiObject> object);
  HDC AddDcLocked(std::unique_ptr<CDc> dc);
  void DeleteDcLocked(HDC hdc);
  // True when a DC other than `except` has the object selected (now or in a saved state).
  bool IsSelectedLocked(HGDIOBJ handle, const CDc* except) const;
  // Selects an object into a DC (kind decides the slot); returns the previous one.
  HGDIOBJ SelectLocked(CDc& dc, HGDIOBJ handle, CGdiObject& object);
};

// The process-wide GDI state, with the stock objects created.
CGdiState& GdiState();

// Where a DC can draw: its surface, clipped, in logical coordinates (lock held).
class CCanvas {
 public:
  explicit CCanvas(CDc& dc);
  void Plot(int64_t x, int64_t y, uint32_t pixel);
  bool Get(int64_t x, int64_t y, uint32_t* pixel) const;
  // Fills [left, right) x [top, bottom).
  void Fill(LONG left, LONG top, LONG right, LONG bottom, uint32_t pixel);

  CDc& m_dc;
  CSurface* m_surface;
  RECT m_clip = {0, 0, 0, 0};  // surface pixels
  POINT m_origin = {0, 0};
};

// A device context on a surface, with default attributes (the whole surface, or `clip`).
HDC CreateSurfaceDc(const std::shared_ptr<CSurface>& surface, HWND window, const RECT* clip,
                    bool paint);

// A brush handle that may be a system colour index + 1 (class backgrounds): its colour, or false
// for a null or unknown brush.
bool BrushColorLocked(CGdiState& gdi, HBRUSH brush, COLORREF* color);

// Fills a rectangle of logical coordinates through the DC's clip (lock held).
void FillRectLocked(CDc& dc, const RECT& rect, uint32_t pixel);

// The built-in bitmap font: glyphs of the printable ASCII characters, 5 columns by 8 rows (7
// above the baseline, 1 below) in a cell of 6 by 9 (a column of spacing, a row above).
constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 8;
constexpr int kCellColumns = 6;
constexpr int kCellRows = 9;
// Bit 4 of each row is the leftmost column; characters outside 32..126 draw as '?'.
const uint8_t* GlyphRows(unsigned char ch);

}  // namespace platform::ui
