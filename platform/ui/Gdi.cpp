// GDI objects and device contexts, and the shapes drawn through them. Everything is clipped to
// the DC's clip rectangle and to its surface: drawing outside is dropped, never out of bounds.
//
// Shapes follow the platform's pixel conventions: a line leaves out its last pixel (1-pixel
// pens), Rectangle and Ellipse cover [left, right) x [top, bottom), one pixel less each way with
// the null pen. Wide pens outline shapes inside their bounding box; wide lines have round ends.
#include "platform/ui/Gdi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/ui/UiState.h"

using platform::ui::CDc;
using platform::ui::CDcAttributes;
using platform::ui::CGdiObject;
using platform::ui::CGdiState;
using platform::ui::CSurface;
using platform::ui::EGdiKind;
using platform::ui::GdiState;

namespace platform::ui {

// Keeps the overlapping top-left part of the picture and fills new pixels with 0, which is black.
// Sides are limited to 0 through kMaxSurfaceSide, and an unchanged size leaves the pixels alone.
void CSurface::Resize(int width, int height) {
  width = std::clamp(width, 0, kMaxSurfaceSide);
  height = std::clamp(height, 0, kMaxSurfaceSide);
  if (width == m_width && height == m_height) return;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0);
  const int keepW = std::min(width, m_width), keepH = std::min(height, m_height);
  // Rows are copied one by one because the row length changes: going from width 4 to 6, row 1
  // moves from offset 4 to offset 6.
  for (int y = 0; y < keepH; ++y)
    std::copy_n(m_pixels.begin() + static_cast<ptrdiff_t>(y) * m_width, keepW,
                pixels.begin() + static_cast<ptrdiff_t>(y) * width);
  // Pixels and dimensions must change together, since each position is computed from the width.
  m_pixels.swap(pixels);
  m_width = width;
  m_height = height;
}

namespace {

// Builds the object without registering it; GdiState passes it to AddObjectLocked to get a handle.
// The stock flag makes DeleteObject leave it in place.
std::unique_ptr<CGdiObject> MakePen(int style, int width, COLORREF color, bool stock) {
  auto pen = std::make_unique<CGdiObject>();
  pen->m_kind = EGdiKind::Pen;
  pen->m_style = style;
  pen->m_width = width;
  pen->m_color = color;
  pen->m_stock = stock;
  return pen;
}

std::unique_ptr<CGdiObject> MakeBrush(int style, COLORREF color, bool stock) {
  auto brush = std::make_unique<CGdiObject>();
  brush->m_kind = EGdiKind::Brush;
  brush->m_style = style;
  brush->m_color = color;
  brush->m_stock = stock;
  return brush;
}

std::unique_ptr<CGdiObject> MakeFont(const LOGFONTA& lf, bool stock) {
  auto font = std::make_unique<CGdiObject>();
  font->m_kind = EGdiKind::Font;
  font->m_font = lf;
  font->m_stock = stock;
  return font;
}

// The record starts zeroed and at most LF_FACESIZE - 1 characters are copied, so the face name
// stays terminated. By the platform's convention a positive height is the cell height and a
// negative one the character height.
LOGFONTA StockFont(int height, int weight, BYTE pitch, const char* face) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfPitchAndFamily = pitch;
  std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return lf;
}

}  // namespace

// Creates the state on first use, with all stock objects already in it, and does not destroy it.
// The lock is held during setup because AddObjectLocked expects it, although no other thread can
// reach the state yet.
CGdiState& GdiState() {
  static CGdiState* state = [] {
    auto* s = new CGdiState;
    std::lock_guard lock(s->m_lock);
    // The table is indexed by the platform's stock constants, so GetStockObject needs nothing but
    // a lookup.
    s->m_stock[WHITE_BRUSH] = s->AddObjectLocked(MakeBrush(BS_SOLID, RGB(255, 255, 255), true));
    s->m_stock[LTGRAY_BRUSH] = s->AddObjectLocked(MakeBrush(BS_SOLID, RGB(192, 192, 192), true));
    s->m_stock[GRAY_BRUSH] = s->AddObjectLocked(MakeBrush(BS_SOLID, RGB(128, 128, 128), true));
    s->m_stock[DKGRAY_BRUSH] = s->AddObjectLocked(MakeBrush(BS_SOLID, RGB(64, 64, 64), true));
    s->m_stock[BLACK_BRUSH] = s->AddObjectLocked(MakeBrush(BS_SOLID, RGB(0, 0, 0), true));
    s->m_stock[NULL_BRUSH] = s->AddObjectLocked(MakeBrush(BS_NULL, 0, true));
    s->m_stock[WHITE_PEN] = s->AddObjectLocked(MakePen(PS_SOLID, 1, RGB(255, 255, 255), true));
    s->m_stock[BLACK_PEN] = s->AddObjectLocked(MakePen(PS_SOLID, 1, RGB(0, 0, 0), true));
    s->m_stock[NULL_PEN] = s->AddObjectLocked(MakePen(PS_NULL, 1, 0, true));
    s->m_stock[OEM_FIXED_FONT] =
        s->AddObjectLocked(MakeFont(StockFont(12, FW_NORMAL, FIXED_PITCH, "Terminal"), true));
    s->m_stock[ANSI_FIXED_FONT] =
        s->AddObjectLocked(MakeFont(StockFont(13, FW_NORMAL, FIXED_PITCH, "Courier"), true));
    s->m_stock[ANSI_VAR_FONT] =
        s->AddObjectLocked(MakeFont(StockFont(13, FW_NORMAL, VARIABLE_PITCH, "Sans"), true));
    s->m_stock[SYSTEM_FONT] =
        s->AddObjectLocked(MakeFont(StockFont(16, FW_BOLD, VARIABLE_PITCH, "System"), true));
    s->m_stock[DEVICE_DEFAULT_FONT] =
        s->AddObjectLocked(MakeFont(StockFont(16, FW_BOLD, VARIABLE_PITCH, "System"), true));
    s->m_stock[SYSTEM_FIXED_FONT] =
        s->AddObjectLocked(MakeFont(StockFont(15, FW_NORMAL, FIXED_PITCH, "Fixedsys"), true));
    s->m_stock[DEFAULT_GUI_FONT] =
        s->AddObjectLocked(MakeFont(StockFont(-11, FW_NORMAL, VARIABLE_PITCH, "Shell Dlg"), true));
    // The 1x1 bitmap a new memory DC starts with.
    auto bitmap = std::make_unique<CGdiObject>();
    bitmap->m_kind = EGdiKind::Bitmap;
    // Marked as stock so that a program that gets this handle back from SelectObject and deletes
    // it does not take it away from other memory DCs.
    bitmap->m_stock = true;
    bitmap->m_surface = std::make_shared<CSurface>();
    bitmap->m_surface->Resize(1, 1);
    // Kept apart from m_stock, because GetStockObject has no index for it. SelectLocked compares
    // against this handle to let several DCs hold it at once.
    s->m_defaultBitmap = s->AddObjectLocked(std::move(bitmap));
    return s;
  }();
  return *state;
}

// Null for an unknown handle. The pointer is good only while the lock is held, since DeleteObject
// may free the object as soon as it is released.
CGdiObject* CGdiState::ObjectLocked(HGDIOBJ handle) {
  auto it = m_objects.find(reinterpret_cast<ULONG_PTR>(handle));
  return it == m_objects.end() ? nullptr : it->second.get();
}

// The same rule as for ObjectLocked: use the pointer under the lock only, as DeleteDC may free the
// DC afterwards.
CDc* CGdiState::DcLocked(HDC hdc) {
  auto it = m_dcs.find(reinterpret_cast<ULONG_PTR>(hdc));
  return it == m_dcs.end() ? nullptr : it->second.get();
}

// Objects and DCs draw their handles from one counter that only moves forward, so the same value
// does not name both an object and a DC, and a deleted handle is not soon given to something else.
HGDIOBJ CGdiState::AddObjectLocked(std::unique_ptr<CGdiObject> object) {
  ULONG_PTR handle = m_nextHandle;
  m_nextHandle += 4;
  m_objects.emplace(handle, std::move(object));
  return reinterpret_cast<HGDIOBJ>(handle);
}

HDC CGdiState::AddDcLocked(std::unique_ptr<CDc> dc) {
  ULONG_PTR handle = m_nextHandle;
  m_nextHandle += 4;
  m_dcs.emplace(handle, std::move(dc));
  return reinterpret_cast<HDC>(handle);
}

// Dropping the DC also drops its selections and its share of the surface, so objects it held can
// be deleted from then on.
void CGdiState::DeleteDcLocked(HDC hdc) { m_dcs.erase(reinterpret_cast<ULONG_PTR>(hdc)); }

// Tells whether any DC uses the object, leaving out `except`. SelectLocked passes the DC being
// changed, so selecting a bitmap again into its own DC works; DeleteObject passes null to have all
// DCs checked.
bool CGdiState::IsSelectedLocked(HGDIOBJ handle, const CDc* except) const {
  auto holds = [handle](const CDcAttributes& a) {
    return a.m_pen == handle || a.m_brush == handle || a.m_font == handle || a.m_bitmap == handle;
  };
  for (const auto& [h, dc] : m_dcs) {
    if (dc.get() == except) continue;
    if (holds(dc->m_attr)) return true;
    // States stored by SaveDC count as well: RestoreDC would bring the handle back, and it must
    // still name a live object then.
    for (const CDcAttributes& saved : dc->m_saved)
      if (holds(saved)) return true;
  }
  return false;
}

// The kind of the object decides which slot it goes into, and the handle that was there is
// returned so that the caller can put it back later. A refused bitmap returns null and leaves the
// DC as it was.
HGDIOBJ CGdiState::SelectLocked(CDc& dc, HGDIOBJ handle, CGdiObject& object) {
  HGDIOBJ previous = nullptr;
  switch (object.m_kind) {
    case EGdiKind::Pen:
      previous = dc.m_attr.m_pen;
      dc.m_attr.m_pen = handle;
      break;
    case EGdiKind::Brush:
      previous = dc.m_attr.m_brush;
      dc.m_attr.m_brush = handle;
      break;
    case EGdiKind::Font:
      previous = dc.m_attr.m_font;
      dc.m_attr.m_font = handle;
      break;
    case EGdiKind::Bitmap:
      // Only memory DCs take bitmaps, and a bitmap is in one DC at a time.
      if (!dc.m_memory) return nullptr;
      // The shared 1x1 start bitmap is exempt, because each new memory DC begins with it.
      if (handle != m_defaultBitmap && IsSelectedLocked(handle, &dc)) return nullptr;
      previous = dc.m_attr.m_bitmap;
      dc.m_attr.m_bitmap = handle;
      // Drawing goes to m_surface and not to the bitmap handle, so both have to change together.
      dc.m_surface = object.m_surface;
      break;
  }
  return previous;
}

// Makes a DC that draws on an existing surface. The DC shares ownership, so the pixels live at
// least as long as the DC does. The clip is given in surface pixels, and a null clip leaves the
// whole surface open.
HDC CreateSurfaceDc(const std::shared_ptr<CSurface>& surface, HWND window, const RECT* clip,
                    bool paint) {
  CGdiState& gdi = GdiState();
  std::lock_guard lock(gdi.m_lock);
  auto dc = std::make_unique<CDc>();
  dc->m_window = window;
  dc->m_paint = paint;
  dc->m_surface = surface;
  dc->m_attr.m_pen = gdi.m_stock[BLACK_PEN];
  dc->m_attr.m_brush = gdi.m_stock[WHITE_BRUSH];
  dc->m_attr.m_font = gdi.m_stock[SYSTEM_FONT];
  if (clip) {
    dc->m_attr.m_clip = *clip;
    dc->m_attr.m_clipped = true;
  }
  return gdi.AddDcLocked(std::move(dc));
}

}  // namespace platform::ui

// ---------------------------------------------------------------------------------------------
// System colours.

DWORD WINAPI GetSysColor(int nIndex) {
  switch (nIndex) {
    case COLOR_SCROLLBAR: return RGB(200, 200, 200);
    case COLOR_BACKGROUND: return RGB(0, 0, 0);
    case COLOR_ACTIVECAPTION: return RGB(153, 180, 209);
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWFRAME: return RGB(100, 100, 100);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_BTNSHADOW: return RGB(160, 160, 160);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW: return RGB(105, 105, 105);
    // Any index without a colour of its own gets light grey, so the function has no failure value.
    default: return RGB(192, 192, 192);
  }
}

// The brush for an index is created on the first request and cached, so repeated calls return the
// same handle. Indices outside 0 to 30 give null.
HBRUSH WINAPI GetSysColorBrush(int nIndex) {
  if (nIndex < 0 || nIndex > 30) return nullptr;
  CGdiState& gdi = GdiState();
  std::lock_guard lock(gdi.m_lock);
  HGDIOBJ& brush = gdi.m_sysColorBrushes[nIndex];
  if (!brush) {
    auto object = std::make_unique<CGdiObject>();
    object->m_kind = EGdiKind::Brush;
    object->m_style = BS_SOLID;
    object->m_color = GetSysColor(nIndex);
    // The caller does not own this brush: being stock, it survives DeleteObject, and the cached
    // handle stays valid.
    object->m_stock = true;
    brush = gdi.AddObjectLocked(std::move(object));
  }
  return static_cast<HBRUSH>(brush);
}

namespace platform::ui {

bool BrushColorLocked(CGdiState& gdi, HBRUSH brush, COLORREF* color) {
  const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(brush);
  // By the platform's convention a brush argument may be a system colour index plus one instead of
  // a handle. COLOR_WINDOW is 5, so the value 6 means GetSysColor(5), which is white.
  if (value >= 1 && value <= 31) {
    *color = GetSysColor(static_cast<int>(value - 1));
    return true;
  }
  CGdiObject* object = gdi.ObjectLocked(brush);
  // A null brush, an unknown handle and an object of another kind all give false and leave *color
  // untouched, so callers must check the result or set a start value.
  if (!object || object->m_kind != EGdiKind::Brush || object->m_style == BS_NULL) return false;
  *color = object->m_color;
  return true;
}

// The drawable area of a DC in surface pixels, and plotting in logical coordinates.
CCanvas::CCanvas(CDc& dc) : m_dc(dc), m_surface(dc.m_surface.get()) {
  // Without a surface the pointer stays null, and Fill, Plot and Get then return early.
  if (!m_surface) return;
  // The clip is held in surface pixels and lies within the surface. It may come out empty or
  // inverted when the DC's clip is outside; the drawing methods then find no pixel to touch.
  RECT area{0, 0, m_surface->m_width, m_surface->m_height};
  if (dc.m_attr.m_clipped) {
    area.left = std::max(area.left, dc.m_attr.m_clip.left);
    area.top = std::max(area.top, dc.m_attr.m_clip.top);
    area.right = std::min(area.right, dc.m_attr.m_clip.right);
    area.bottom = std::min(area.bottom, dc.m_attr.m_clip.bottom);
  }
  m_clip = area;
  // Added to logical coordinates by Fill, Plot and Get. The clip is not moved by it.
  m_origin = dc.m_attr.m_origin;
}

// Takes logical coordinates with right and bottom exclusive, moves them by the origin and cuts
// them to the clip. From 10 to 20 with an origin of 5 and a clip ending at 18, the pixels 15, 16
// and 17 are filled. An empty rectangle draws nothing.
void CCanvas::Fill(LONG left, LONG top, LONG right, LONG bottom, uint32_t pixel) {
  if (!m_surface) return;
  // 64-bit arithmetic: callers pass whatever the program passed.
  const int64_t l = std::max<int64_t>(int64_t{left} + m_origin.x, m_clip.left);
  const int64_t t = std::max<int64_t>(int64_t{top} + m_origin.y, m_clip.top);
  const int64_t r = std::min<int64_t>(int64_t{right} + m_origin.x, m_clip.right);
  const int64_t b = std::min<int64_t>(int64_t{bottom} + m_origin.y, m_clip.bottom);
  for (int64_t y = t; y < b; ++y)
    std::fill_n(m_surface->m_pixels.begin() + y * m_surface->m_width + l, std::max<int64_t>(0, r - l),
                pixel);
}

// For callers that already hold the GDI lock and have the DC; the rectangle is in logical
// coordinates.
void FillRectLocked(CDc& dc, const RECT& rect, uint32_t pixel) {
  CCanvas(dc).Fill(rect.left, rect.top, rect.right, rect.bottom, pixel);
}

}  // namespace platform::ui

using platform::ui::CCanvas;

namespace {

using Lock = std::lock_guard<std::mutex>;

// The DC and its objects, or null with the error set.
CDc* FindDc(CGdiState& gdi, HDC hdc) {
  // The lock must be held for the lookup and for as long as the result is used.
  CDc* dc = gdi.DcLocked(hdc);
  if (!dc) ::SetLastError(ERROR_INVALID_HANDLE);
  return dc;
}

CGdiObject* Selected(CGdiState& gdi, HGDIOBJ handle) { return gdi.ObjectLocked(handle); }

// On/off run lengths of the styled 1-pixel pens.
const std::vector<int>& DashPattern(int style) {
  // Runs alternate between drawn and skipped, beginning with drawn. PS_DOT is 3 on and 3 off, and
  // the other three patterns repeat after 24 pixels. An empty list means a solid line.
  static const std::vector<int> kDash{18, 6}, kDot{3, 3}, kDashDot{9, 6, 3, 6},
      kDashDotDot{9, 3, 3, 3, 3, 3}, kSolid{};
  switch (style) {
    case PS_DASH: return kDash;
    case PS_DOT: return kDot;
    case PS_DASHDOT: return kDashDot;
    case PS_DASHDOTDOT: return kDashDotDot;
    default: return kSolid;
  }
}

// The pen as the drawing code needs it. A default-made value is a null pen, which draws nothing.
struct CPenInfo {
  bool m_null = true;
  int m_style = PS_SOLID;
  int m_width = 1;
  uint32_t m_pixel = 0;
};

CPenInfo PenOf(CGdiState& gdi, CDc& dc) {
  CPenInfo info;
  CGdiObject* pen = Selected(gdi, dc.m_attr.m_pen);
  // The null pen keeps the default width of 1, so callers that test for a width above 1 treat it
  // as thin.
  if (!pen || pen->m_style == PS_NULL) return info;
  info.m_null = false;
  info.m_style = pen->m_style;
  info.m_width = std::max(1, pen->m_width);
  // Converted once here, since a COLORREF keeps red in the low byte while surface pixels keep blue
  // there.
  info.m_pixel = platform::ui::ColorToPixel(pen->m_color);
  return info;
}

// Draws a line with the DC's pen; `last` includes the end point.
void DrawLine(CCanvas& canvas, const CPenInfo& pen, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
              bool last, int* dashPos = nullptr) {
  if (pen.m_null) return;
  // Keep absurd coordinates from running forever: nothing beyond this can reach a surface.
  constexpr int64_t kFar = 1 << 20;
  // A line with both ends beyond the same side cannot cross the surface and is dropped at once.
  if ((x0 < -kFar && x1 < -kFar) || (y0 < -kFar && y1 < -kFar) || (x0 > kFar && x1 > kFar) ||
      (y0 > kFar && y1 > kFar))
    return;
  // The remaining ends are limited to four times that distance, which caps the loop below at about
  // 8.4 million steps.
  x0 = std::clamp<int64_t>(x0, -kFar * 4, kFar * 4);
  x1 = std::clamp<int64_t>(x1, -kFar * 4, kFar * 4);
  y0 = std::clamp<int64_t>(y0, -kFar * 4, kFar * 4);
  y1 = std::clamp<int64_t>(y1, -kFar * 4, kFar * 4);
  // Patterns apply to 1-pixel pens. A wider pen gets the empty pattern and is drawn solid whatever
  // its style.
  const std::vector<int>& pattern = pen.m_width == 1 ? DashPattern(pen.m_style) : DashPattern(0);
  int localDash = 0;
  // Shapes made of several lines pass one counter through all of them, so the pattern runs on
  // around corners instead of starting afresh at each.
  int& dash = dashPos ? *dashPos : localDash;
  int period = 0;
  for (int run : pattern) period += run;

  // Handles one step of the line. The dash counter advances before clipping, so the pattern stays
  // tied to the start of the line and does not shift when part of it is covered.
  auto plot = [&](int64_t x, int64_t y) {
    if (period) {
      // Walks through the runs to find the one that holds this position. For PS_DOT, position 4 is
      // past the first run of 3, leaving 1 in the second run, which has an odd index and is
      // skipped.
      int pos = dash % period;
      ++dash;
      bool on = false;
      for (size_t i = 0; i < pattern.size(); ++i) {
        if (pos < pattern[i]) {
          on = i % 2 == 0;
          break;
        }
        pos -= pattern[i];
      }
      if (!on) return;
    }
    if (pen.m_width == 1) {
      canvas.Plot(x, y, pen.m_pixel);
      return;
    }
    // A round stamp of the pen's width.
    const int w = pen.m_width;
    // An even width has its centre between two pixels. Width 4 covers offsets -2 to 1 around -0.5,
    // and its corners lie at a squared distance of 4.5, above the limit of 4, so 12 of 16 pixels
    // are drawn. The tiny addition to r2 absorbs rounding on the edge.
    const double c = (w % 2 == 0) ? -0.5 : 0.0;
    const double r2 = (w / 2.0) * (w / 2.0) + 1e-9;
    for (int dy = -w / 2; dy <= (w - 1) / 2; ++dy)
      for (int dx = -w / 2; dx <= (w - 1) / 2; ++dx)
        if ((dx - c) * (dx - c) + (dy - c) * (dy - c) <= r2) canvas.Plot(x + dx, y + dy, pen.m_pixel);
  };

  // Bresenham's algorithm in integers, for all directions; dy is kept negative so one error term
  // serves both axes. From (0, 0) to (4, 2) it visits (0, 0), (1, 1), (2, 1) and (3, 2), and then
  // the end point.
  const int64_t dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
  const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int64_t err = dx + dy, x = x0, y = y0;
  for (;;) {
    // The end point is drawn only on request, so a line of zero length with a thin pen draws
    // nothing.
    if (x == x1 && y == y1) {
      if (last) plot(x, y);
      break;
    }
    plot(x, y);
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

// Lets Rectangle and Ellipse accept corners in either order.
void Normalize(int& a, int& b) {
  if (a > b) std::swap(a, b);
}

}  // namespace

namespace platform::ui {

void CCanvas::Plot(int64_t x, int64_t y, uint32_t pixel) {
  if (!m_surface) return;
  x += m_origin.x;
  y += m_origin.y;
  // The clip lies within the surface, so this one test also keeps the index in range. The
  // coordinates are 64-bit, which leaves room for adding the origin to any int.
  if (x < m_clip.left || y < m_clip.top || x >= m_clip.right || y >= m_clip.bottom) return;
  m_surface->At(static_cast<int>(x), static_cast<int>(y)) = pixel;
}

// Applies the same origin and clip as Plot. On false, *pixel is not written, so the caller must
// not read it.
bool CCanvas::Get(int64_t x, int64_t y, uint32_t* pixel) const {
  if (!m_surface) return false;
  x += m_origin.x;
  y += m_origin.y;
  if (x < m_clip.left || y < m_clip.top || x >= m_clip.right || y >= m_clip.bottom) return false;
  *pixel = m_surface->At(static_cast<int>(x), static_cast<int>(y));
  return true;
}

}  // namespace platform::ui

// ---------------------------------------------------------------------------------------------
// Objects.

HGDIOBJ WINAPI GetStockObject(int i) {
  if (i < 0 || i > DEFAULT_GUI_FONT) return nullptr;
  // Read without the lock: the table is filled while GdiState sets up the state, before any caller
  // can get hold of it.
  return GdiState().m_stock[i];
}

HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color) {
  // Masks off the end cap, join and type bits, leaving only the line style.
  const int style = iStyle & PS_STYLE_MASK;
  if (style > PS_INSIDEFRAME) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  auto pen = std::make_unique<CGdiObject>();
  pen->m_kind = EGdiKind::Pen;
  pen->m_style = style;
  // A width of 0 asks for the thinnest line, which is 1 pixel; negative widths end up there too.
  pen->m_width = std::max(1, cWidth);
  // Only the three colour bytes are kept, so the high byte of a COLORREF does not reach the
  // pixels.
  pen->m_color = color & 0x00FFFFFFu;
  return static_cast<HPEN>(gdi.AddObjectLocked(std::move(pen)));
}

HPEN WINAPI CreatePenIndirect(const LOGPEN* plpen) {
  if (!plpen) return nullptr;
  // The width of a LOGPEN is a POINT of which only x counts.
  return CreatePen(static_cast<int>(plpen->lopnStyle), plpen->lopnWidth.x, plpen->lopnColor);
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  auto brush = std::make_unique<CGdiObject>();
  brush->m_kind = EGdiKind::Brush;
  brush->m_style = BS_SOLID;
  brush->m_color = color & 0x00FFFFFFu;
  return static_cast<HBRUSH>(gdi.AddObjectLocked(std::move(brush)));
}

HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* plbrush) {
  if (!plbrush) return nullptr;
  // A null brush needs no object of its own, so the shared stock handle is returned. Any other
  // style becomes a solid brush of lbColor.
  if (plbrush->lbStyle == BS_NULL) return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  return CreateSolidBrush(plbrush->lbColor);
}

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lplf) {
  if (!lplf) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  auto font = std::make_unique<CGdiObject>();
  font->m_kind = EGdiKind::Font;
  font->m_font = *lplf;
  // The caller's array may be filled to the last byte, so a terminator is forced in.
  font->m_font.lfFaceName[LF_FACESIZE - 1] = '\0';
  return static_cast<HFONT>(gdi.AddObjectLocked(std::move(font)));
}

HFONT WINAPI CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                         DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet,
                         DWORD iOutPrecision, DWORD iClipPrecision, DWORD iQuality,
                         DWORD iPitchAndFamily, LPCSTR pszFaceName) {
  // Zeroed first, so the face name stays terminated after the bounded copy below and is empty when
  // no name is given.
  LOGFONTA lf{};
  lf.lfHeight = cHeight;
  lf.lfWidth = cWidth;
  lf.lfEscapement = cEscapement;
  lf.lfOrientation = cOrientation;
  lf.lfWeight = cWeight;
  lf.lfItalic = static_cast<BYTE>(bItalic);
  lf.lfUnderline = static_cast<BYTE>(bUnderline);
  lf.lfStrikeOut = static_cast<BYTE>(bStrikeOut);
  lf.lfCharSet = static_cast<BYTE>(iCharSet);
  lf.lfOutPrecision = static_cast<BYTE>(iOutPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(iClipPrecision);
  lf.lfQuality = static_cast<BYTE>(iQuality);
  lf.lfPitchAndFamily = static_cast<BYTE>(iPitchAndFamily);
  if (pszFaceName) std::strncpy(lf.lfFaceName, pszFaceName, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

// Whatever depth is asked for, the pixels are stored as 32-bit values. Initial bits of another
// depth are not taken, and such a bitmap starts out black.
HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount,
                            const void* lpBits) {
  if (nWidth < 0 || nHeight < 0 || nWidth > platform::ui::kMaxSurfaceSide ||
      nHeight > platform::ui::kMaxSurfaceSide || nPlanes != 1) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto bitmap = std::make_unique<CGdiObject>();
  bitmap->m_kind = EGdiKind::Bitmap;
  bitmap->m_surface = std::make_shared<CSurface>();
  // A side of 0 gives a side of 1, so the bitmap has at least one pixel.
  bitmap->m_surface->Resize(std::max(1, nWidth), std::max(1, nHeight));
  // Initial bits are taken for 32-bit bitmaps (0x00RRGGBB, rows top-down).
  if (lpBits && nBitCount == 32 && nWidth > 0 && nHeight > 0)
    std::memcpy(bitmap->m_surface->m_pixels.data(), lpBits,
                static_cast<size_t>(nWidth) * nHeight * sizeof(uint32_t));
  // The object is complete before the lock is taken, which keeps allocating and copying out of the
  // locked part.
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  return static_cast<HBITMAP>(gdi.AddObjectLocked(std::move(bitmap)));
}

// Always a 32-bit colour bitmap, also for a memory DC that still holds its 1x1 start bitmap.
HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  {
    CGdiState& gdi = GdiState();
    Lock lock(gdi.m_lock);
    // A null DC is accepted. The surrounding block releases the lock before CreateBitmap, which
    // takes the same non-recursive mutex and would otherwise deadlock.
    if (hdc && !FindDc(gdi, hdc)) return nullptr;
  }
  return CreateBitmap(cx, cy, 1, 32, nullptr);
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CDc* dc = FindDc(gdi, hdc);
  CGdiObject* object = gdi.ObjectLocked(h);
  if (!dc || !object) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Null here means that a bitmap was refused, either by a DC that is not a memory DC or because
  // another DC holds it.
  return gdi.SelectLocked(*dc, h, *object);
}

// A selected object cannot be deleted (FALSE): it must be selected out first. Stock objects
// are never deleted.
BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CGdiObject* object = gdi.ObjectLocked(ho);
  if (!object) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (object->m_stock) return TRUE;
  // Looks at all DCs and their saved states, so a handle stored in a DC keeps naming a live
  // object.
  if (gdi.IsSelectedLocked(ho, nullptr)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Frees the object's share of its surface; the pixels themselves go once nothing else holds
  // them.
  gdi.m_objects.erase(reinterpret_cast<ULONG_PTR>(ho));
  return TRUE;
}

DWORD WINAPI GetObjectType(HGDIOBJ h) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  // DCs live in a map of their own and are tried first. As both maps use one handle counter, the
  // order does not change the answer.
  if (CDc* dc = gdi.DcLocked(static_cast<HDC>(h))) return dc->m_memory ? OBJ_MEMDC : OBJ_DC;
  CGdiObject* object = gdi.ObjectLocked(h);
  if (!object) return 0;
  switch (object->m_kind) {
    case EGdiKind::Pen: return OBJ_PEN;
    case EGdiKind::Brush: return OBJ_BRUSH;
    case EGdiKind::Font: return OBJ_FONT;
    case EGdiKind::Bitmap: return OBJ_BITMAP;
  }
  return 0;
}

int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CGdiObject* object = gdi.ObjectLocked(h);
  if (!object) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Without a buffer it returns the size needed, so a caller can ask first and allocate then. A
  // buffer that is too small gets nothing written and the result 0.
  auto give = [&](const void* data, int size) {
    if (!pv) return size;
    if (c < size) {
      ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(pv, data, static_cast<size_t>(size));
    return size;
  };
  switch (object->m_kind) {
    case EGdiKind::Bitmap: {
      BITMAP bm{};
      bm.bmWidth = object->m_surface->m_width;
      bm.bmHeight = object->m_surface->m_height;
      // Four bytes per pixel, so rows need no padding: a width of 10 gives 40.
      bm.bmWidthBytes = bm.bmWidth * 4;
      bm.bmPlanes = 1;
      bm.bmBitsPixel = 32;
      return give(&bm, sizeof(bm));
    }
    case EGdiKind::Pen: {
      LOGPEN lp{static_cast<UINT>(object->m_style), {object->m_width, 0}, object->m_color};
      return give(&lp, sizeof(lp));
    }
    case EGdiKind::Brush: {
      LOGBRUSH lb{static_cast<UINT>(object->m_style), object->m_color, 0};
      return give(&lb, sizeof(lb));
    }
    case EGdiKind::Font:
      return give(&object->m_font, sizeof(LOGFONTA));
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Device contexts.

HDC WINAPI CreateCompatibleDC(HDC hdc) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  // A null DC is allowed and gives the same result, as nothing is taken over from the DC passed
  // in.
  if (hdc && !FindDc(gdi, hdc)) return nullptr;
  auto dc = std::make_unique<CDc>();
  dc->m_memory = true;
  dc->m_attr.m_pen = gdi.m_stock[BLACK_PEN];
  dc->m_attr.m_brush = gdi.m_stock[WHITE_BRUSH];
  dc->m_attr.m_font = gdi.m_stock[SYSTEM_FONT];
  dc->m_attr.m_bitmap = gdi.m_defaultBitmap;
  // All new memory DCs share the one pixel of the start bitmap, so a program has to select a
  // bitmap of its own to get a usable drawing area.
  dc->m_surface = gdi.ObjectLocked(gdi.m_defaultBitmap)->m_surface;
  return gdi.AddDcLocked(std::move(dc));
}

BOOL WINAPI DeleteDC(HDC hdc) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  if (!FindDc(gdi, hdc)) return FALSE;
  gdi.DeleteDcLocked(hdc);
  return TRUE;
}

HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CDc* dc = FindDc(gdi, hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_PEN: return dc->m_attr.m_pen;
    case OBJ_BRUSH: return dc->m_attr.m_brush;
    case OBJ_FONT: return dc->m_attr.m_font;
    case OBJ_BITMAP: return dc->m_attr.m_bitmap;
    default: return nullptr;
  }
}

// Pushes a copy of the attributes and returns the new depth, which is the number RestoreDC takes
// to come back to this state. The first save returns 1.
int WINAPI SaveDC(HDC hdc) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CDc* dc = FindDc(gdi, hdc);
  if (!dc) return 0;
  dc->m_saved.push_back(dc->m_attr);
  return static_cast<int>(dc->m_saved.size());
}

BOOL WINAPI RestoreDC(HDC hdc, int nSavedDC) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CDc* dc = FindDc(gdi, hdc);
  if (!dc) return FALSE;
  const int count = static_cast<int>(dc->m_saved.size());
  // Negative numbers count back from the latest save. With three states saved, -1 means level 3
  // and -3 means level 1.
  const int level = nSavedDC < 0 ? count + nSavedDC + 1 : nSavedDC;
  if (level < 1 || level > count) return FALSE;
  dc->m_attr = dc->m_saved[static_cast<size_t>(level - 1)];
  // The restored level and all later ones are dropped, so the same level cannot be restored twice.
  // The copy above has to come first, because this removes its source.
  dc->m_saved.resize(static_cast<size_t>(level - 1));
  // The surface is not among the saved attributes, so for a memory DC it is fetched again from the
  // restored bitmap. Otherwise drawing would go on in the bitmap selected before.
  if (dc->m_memory)
    if (CGdiObject* bitmap = gdi.ObjectLocked(dc->m_attr.m_bitmap)) dc->m_surface = bitmap->m_surface;
  return TRUE;
}

int WINAPI GetClipBox(HDC hdc, LPRECT lprect) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CDc* dc = FindDc(gdi, hdc);
  if (!dc || !lprect) return ERROR;
  // Building a canvas yields the DC's clip already cut to the surface.
  CCanvas canvas(*dc);
  const RECT& c = canvas.m_clip;
  *lprect = {c.left - dc->m_attr.m_origin.x, c.top - dc->m_attr.m_origin.y,
             c.right - dc->m_attr.m_origin.x, c.bottom - dc->m_attr.m_origin.y};
  // The sizes are compared in surface pixels; taking off the origin changes the reported position
  // but not the size.
  return (c.right > c.left && c.bottom > c.top) ? SIMPLEREGION : NULLREGION;
}

// Can only shrink the clip, since it starts from the area that is drawable now. The result is
// stored in surface pixels, so a later SetViewportOrgEx moves the drawing but not the clip.
int WINAPI IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CDc* dc = FindDc(gdi, hdc);
  if (!dc) return ERROR;
  CCanvas canvas(*dc);
  const POINT o = dc->m_attr.m_origin;
  RECT clip{std::max<LONG>(canvas.m_clip.left, left + o.x), std::max<LONG>(canvas.m_clip.top, top + o.y),
            std::min<LONG>(canvas.m_clip.right, right + o.x),
            std::min<LONG>(canvas.m_clip.bottom, bottom + o.y)};
  // A rectangle that misses the clip would come out inverted; it is collapsed to zero size so that
  // it reads as empty everywhere.
  if (clip.right < clip.left) clip.right = clip.left;
  if (clip.bottom < clip.top) clip.bottom = clip.top;
  dc->m_attr.m_clip = clip;
  dc->m_attr.m_clipped = true;
  return (clip.right > clip.left && clip.bottom > clip.top) ? SIMPLEREGION : NULLREGION;
}

BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CDc* dc = FindDc(gdi, hdc);
  if (!dc) return FALSE;
  // The old origin is handed out before it is replaced, so the caller can restore it.
  if (lppt) *lppt = dc->m_attr.m_origin;
  dc->m_attr.m_origin = {x, y};
  return TRUE;
}

BOOL WINAPI GetViewportOrgEx(HDC hdc, LPPOINT lppt) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CDc* dc = FindDc(gdi, hdc);
  if (!dc || !lppt) return FALSE;
  *lppt = dc->m_attr.m_origin;
  return TRUE;
}

namespace {

// Shared frame of the attribute and drawing calls: lock, find the DC, run f, or return failure
// with the error set by FindDc. f runs with the lock held, so it must not call functions that lock
// again, such as SelectObject or GetStockObject's creating counterparts.
template <typename T, typename F>
T WithDc(HDC hdc, T failure, F&& f) {
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CDc* dc = FindDc(gdi, hdc);
  if (!dc) return failure;
  return f(gdi, *dc);
}

}  // namespace

COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color) {
  return WithDc(hdc, CLR_INVALID, [&](CGdiState&, CDc& dc) {
    // std::exchange stores the new value and returns the old one, which is what the platform's
    // setters report. The other setters below do the same.
    return std::exchange(dc.m_attr.m_textColor, color & 0x00FFFFFFu);
  });
}
COLORREF WINAPI GetTextColor(HDC hdc) {
  return WithDc(hdc, CLR_INVALID, [&](CGdiState&, CDc& dc) { return dc.m_attr.m_textColor; });
}
COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color) {
  return WithDc(hdc, CLR_INVALID, [&](CGdiState&, CDc& dc) {
    return std::exchange(dc.m_attr.m_bkColor, color & 0x00FFFFFFu);
  });
}
COLORREF WINAPI GetBkColor(HDC hdc) {
  return WithDc(hdc, CLR_INVALID, [&](CGdiState&, CDc& dc) { return dc.m_attr.m_bkColor; });
}
int WINAPI SetBkMode(HDC hdc, int mode) {
  // Checked before the DC is looked up, so a bad mode gives ERROR_INVALID_PARAMETER even with a
  // bad handle.
  if (mode != TRANSPARENT && mode != OPAQUE) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return WithDc(hdc, 0, [&](CGdiState&, CDc& dc) { return std::exchange(dc.m_attr.m_bkMode, mode); });
}
int WINAPI GetBkMode(HDC hdc) {
  return WithDc(hdc, 0, [&](CGdiState&, CDc& dc) { return dc.m_attr.m_bkMode; });
}
UINT WINAPI SetTextAlign(HDC hdc, UINT align) {
  return WithDc(hdc, static_cast<UINT>(0xFFFFFFFF),
                [&](CGdiState&, CDc& dc) { return std::exchange(dc.m_attr.m_textAlign, align); });
}
UINT WINAPI GetTextAlign(HDC hdc) {
  return WithDc(hdc, static_cast<UINT>(0xFFFFFFFF),
                [&](CGdiState&, CDc& dc) { return dc.m_attr.m_textAlign; });
}

// ---------------------------------------------------------------------------------------------
// Drawing.

COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color) {
  return WithDc(hdc, CLR_INVALID, [&](CGdiState&, CDc& dc) -> COLORREF {
    CCanvas canvas(dc);
    uint32_t old;
    // The read serves as a visibility test: a pixel outside the clip or the surface gives
    // CLR_INVALID and nothing is drawn. The old colour is not used.
    if (!canvas.Get(x, y, &old)) return CLR_INVALID;
    canvas.Plot(x, y, platform::ui::ColorToPixel(color));
    return color & 0x00FFFFFFu;
  });
}

COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
  return WithDc(hdc, CLR_INVALID, [&](CGdiState&, CDc& dc) -> COLORREF {
    uint32_t pixel;
    if (!CCanvas(dc).Get(x, y, &pixel)) return CLR_INVALID;
    return platform::ui::PixelToColor(pixel);
  });
}

BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
  return WithDc(hdc, FALSE, [&](CGdiState&, CDc& dc) {
    if (lppt) *lppt = dc.m_attr.m_position;
    // Positions are kept in logical coordinates, so a later change of origin moves where the next
    // line starts on the surface.
    dc.m_attr.m_position = {x, y};
    return TRUE;
  });
}

BOOL WINAPI GetCurrentPositionEx(HDC hdc, LPPOINT lppt) {
  return WithDc(hdc, FALSE, [&](CGdiState&, CDc& dc) {
    if (!lppt) return FALSE;
    *lppt = dc.m_attr.m_position;
    return TRUE;
  });
}

BOOL WINAPI LineTo(HDC hdc, int x, int y) {
  return WithDc(hdc, FALSE, [&](CGdiState& gdi, CDc& dc) {
    CCanvas canvas(dc);
    CPenInfo pen = PenOf(gdi, dc);
    // A wide pen ends round on the end point; a thin one leaves it out.
    DrawLine(canvas, pen, dc.m_attr.m_position.x, dc.m_attr.m_position.y, x, y, pen.m_width > 1);
    // The position moves even if the pen is null or the line is clipped away. The end point a thin
    // pen left out becomes the first pixel of the next LineTo.
    dc.m_attr.m_position = {x, y};
    return TRUE;
  });
}

BOOL WINAPI Polyline(HDC hdc, const POINT* apt, int cpt) {
  if (!apt || cpt < 2) return FALSE;
  return WithDc(hdc, FALSE, [&](CGdiState& gdi, CDc& dc) {
    CCanvas canvas(dc);
    CPenInfo pen = PenOf(gdi, dc);
    // One counter for all segments, so a dashed pattern continues through the corners. The DC's
    // current position is neither used nor changed.
    int dash = 0;
    for (int i = 1; i < cpt; ++i)
      DrawLine(canvas, pen, apt[i - 1].x, apt[i - 1].y, apt[i].x, apt[i].y, pen.m_width > 1, &dash);
    return TRUE;
  });
}

BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  Normalize(left, right);
  Normalize(top, bottom);
  return WithDc(hdc, FALSE, [&](CGdiState& gdi, CDc& dc) {
    CCanvas canvas(dc);
    CPenInfo pen = PenOf(gdi, dc);
    COLORREF brushColor;
    const bool brush = platform::ui::BrushColorLocked(gdi, static_cast<HBRUSH>(dc.m_attr.m_brush),
                                                      &brushColor);
    // With the null pen the right and bottom edges are left out: (0, 0, 10, 10) fills 0 to 8 in
    // both directions.
    if (pen.m_null) {
      if (brush)
        canvas.Fill(left, top, right - 1, bottom - 1, platform::ui::ColorToPixel(brushColor));
      return TRUE;
    }
    // The interior starts inside the outline on all sides, so the brush does not show through the
    // gaps of a dashed pen.
    const int w = pen.m_width;
    if (brush)
      canvas.Fill(left + w, top + w, right - w, bottom - w, platform::ui::ColorToPixel(brushColor));
    // Each edge leaves out its last pixel, which the next edge draws as its first. For (0, 0, 10,
    // 10) that is 4 x 9 = 36 pixels, each corner once, with the dash pattern running around the
    // box.
    if (w == 1) {
      int dash = 0;
      DrawLine(canvas, pen, left, top, right - 1, top, false, &dash);
      DrawLine(canvas, pen, right - 1, top, right - 1, bottom - 1, false, &dash);
      DrawLine(canvas, pen, right - 1, bottom - 1, left, bottom - 1, false, &dash);
      DrawLine(canvas, pen, left, bottom - 1, left, top, false, &dash);
    } else {
      // Wide outlines are four bars inside the box. The min and max calls keep a bar from reaching
      // past the opposite side when the pen is wider than the box.
      canvas.Fill(left, top, right, std::min(bottom, top + w), pen.m_pixel);
      canvas.Fill(left, std::max(top, bottom - w), right, bottom, pen.m_pixel);
      canvas.Fill(left, top, std::min(right, left + w), bottom, pen.m_pixel);
      canvas.Fill(std::max(left, right - w), top, right, bottom, pen.m_pixel);
    }
    return TRUE;
  });
}

BOOL WINAPI Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  Normalize(left, right);
  Normalize(top, bottom);
  return WithDc(hdc, FALSE, [&](CGdiState& gdi, CDc& dc) {
    CCanvas canvas(dc);
    CPenInfo pen = PenOf(gdi, dc);
    COLORREF brushColor;
    const bool brush = platform::ui::BrushColorLocked(gdi, static_cast<HBRUSH>(dc.m_attr.m_brush),
                                                      &brushColor);
    // As with Rectangle, the null pen makes the shape one pixel smaller on the right and at the
    // bottom.
    int r = right, b = bottom;
    if (pen.m_null) {
      --r;
      --b;
    }
    // Nothing is left to draw, which still counts as success.
    if (r <= left || b <= top) return TRUE;
    const double cx = (left + r) / 2.0, cy = (top + b) / 2.0;
    const double a = (r - left) / 2.0, bb = (b - top) / 2.0;
    const int w = pen.m_null ? 0 : pen.m_width;
    // Half-axes of the inner ellipse. Pixels between it and the outer one form the outline, so the
    // pen's width lies wholly inside the bounding box.
    const double ia = a - w, ib = bb - w;
    auto inside = [](double dx, double dy, double ra, double rb) {
      // A pen as wide as the half-axis leaves no interior, so the whole shape takes the pen's
      // colour; this also avoids dividing by zero.
      if (ra <= 0 || rb <= 0) return false;
      return (dx * dx) / (ra * ra) + (dy * dy) / (rb * rb) <= 1.0;
    };
    // Only the rows and columns that can be visible are visited.
    const int64_t y0 = std::max<int64_t>(top, canvas.m_clip.top - int64_t{dc.m_attr.m_origin.y});
    const int64_t y1 = std::min<int64_t>(b, canvas.m_clip.bottom - int64_t{dc.m_attr.m_origin.y});
    const int64_t x0 = std::max<int64_t>(left, canvas.m_clip.left - int64_t{dc.m_attr.m_origin.x});
    const int64_t x1 = std::min<int64_t>(r, canvas.m_clip.right - int64_t{dc.m_attr.m_origin.x});
    const uint32_t fill = platform::ui::ColorToPixel(brush ? brushColor : 0);
    for (int64_t y = y0; y < y1; ++y) {
      for (int64_t x = x0; x < x1; ++x) {
        // Tests the centre of each pixel. In a 4 x 4 box the centre is 2 and the half-axis 2:
        // pixel (0, 0) gives 2.25/4 + 2.25/4 = 1.125 and is outside, while (1, 0) gives 0.625 and
        // is inside.
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        if (!inside(dx, dy, a, bb)) continue;
        if (w > 0 && !inside(dx, dy, ia, ib))
          canvas.Plot(x, y, pen.m_pixel);
        else if (brush)
          canvas.Plot(x, y, fill);
      }
    }
    return TRUE;
  });
}

// Angles in degrees, counter-clockwise from the positive x axis (screen y grows downward).
// Draws a line from the current position to the start of the arc, then the arc; the current
// position moves to the end of the arc.
BOOL WINAPI AngleArc(HDC hdc, int x, int y, DWORD r, float StartAngle, float SweepAngle) {
  if (r > 0x7FFFFFFF) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WithDc(hdc, FALSE, [&](CGdiState& gdi, CDc& dc) {
    CCanvas canvas(dc);
    CPenInfo pen = PenOf(gdi, dc);
    constexpr double kPi = 3.14159265358979323846;
    const double radius = static_cast<double>(r);
    // Turns an angle into a pixel. The sine is subtracted because y grows downward: with centre
    // (100, 100) and radius 50, 90 degrees gives (100, 50).
    auto at = [&](double degrees) {
      const double rad = degrees * kPi / 180.0;
      return POINT{static_cast<LONG>(std::lround(x + radius * std::cos(rad))),
                   static_cast<LONG>(std::lround(y - radius * std::sin(rad)))};
    };
    // Limits the sweep to 100 full turns either way, which also bounds the work below.
    const double sweep = std::clamp<double>(SweepAngle, -36000.0, 36000.0);
    POINT start = at(StartAngle);
    int dash = 0;
    const bool wide = pen.m_width > 1;
    DrawLine(canvas, pen, dc.m_attr.m_position.x, dc.m_attr.m_position.y, start.x, start.y, wide,
             &dash);
    const double length = std::fabs(sweep) * kPi / 180.0 * radius;
    // About one segment for every 2 pixels of arc, with at least 4 and at most 20000. A full
    // circle of radius 100 is about 628 pixels long and gets 315 segments.
    const int steps = static_cast<int>(std::clamp(std::ceil(length / 2.0), 4.0, 20000.0));
    POINT previous = start;
    for (int i = 1; i <= steps; ++i) {
      // Computed from the start angle each time, so rounding does not add up and the last segment
      // ends at the full sweep.
      POINT next = at(StartAngle + sweep * i / steps);
      DrawLine(canvas, pen, previous.x, previous.y, next.x, next.y, wide, &dash);
      previous = next;
    }
    dc.m_attr.m_position = previous;
    return TRUE;
  });
}

namespace {

// The raster operations we support, as a function of destination, source and pattern.
bool Rop(DWORD rop, uint32_t dst, uint32_t src, uint32_t pat, uint32_t* out) {
  // False for an unknown code, with nothing written, which lets Blit use a call as a test for
  // support. The inverting operations mask off the top byte, since pixels use 24 bits.
  switch (rop) {
    case SRCCOPY: *out = src; return true;
    case SRCPAINT: *out = dst | src; return true;
    case SRCAND: *out = dst & src; return true;
    case SRCINVERT: *out = dst ^ src; return true;
    case NOTSRCCOPY: *out = ~src & 0xFFFFFF; return true;
    case PATCOPY: *out = pat; return true;
    case DSTINVERT: *out = ~dst & 0xFFFFFF; return true;
    case BLACKNESS: *out = 0; return true;
    case WHITENESS: *out = 0xFFFFFF; return true;
    default: return false;
  }
}

// Must agree with Rop: an operation added there that reads src has to be listed here too, or Blit
// would hand it 0 instead of source pixels.
bool RopUsesSource(DWORD rop) {
  return rop == SRCCOPY || rop == SRCPAINT || rop == SRCAND || rop == SRCINVERT ||
         rop == NOTSRCCOPY;
}

// Copies (or combines) wDest x hDest pixels, sampling the source nearest-neighbour.
BOOL Blit(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc,
          int wSrc, int hSrc, DWORD rop) {
  uint32_t probe;
  // Refuses an unsupported operation before any DC is looked up or any pixel changes, so the
  // result of the later Rop call needs no check.
  if (!Rop(rop, 0, 0, 0, &probe)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CGdiState& gdi = GdiState();
  Lock lock(gdi.m_lock);
  CDc* dst = FindDc(gdi, hdcDest);
  if (!dst) return FALSE;
  const bool useSource = RopUsesSource(rop);
  // The source DC is looked up only for operations that read it, which is why PatBlt can pass
  // null.
  CDc* src = useSource ? FindDc(gdi, hdcSrc) : nullptr;
  if (useSource && !src) return FALSE;
  if (wDest == 0 || hDest == 0) return TRUE;
  COLORREF patColor = 0;
  platform::ui::BrushColorLocked(gdi, static_cast<HBRUSH>(dst->m_attr.m_brush), &patColor);
  const uint32_t pat = platform::ui::ColorToPixel(patColor);

  // Snapshot of the source area first, so that a copy within one surface reads unchanged pixels.
  const int aw = std::abs(wSrc), ah = std::abs(hSrc);
  std::vector<uint32_t> block;
  std::vector<bool> valid;
  if (useSource) {
    // Limits the memory for the snapshot; a larger source area fails before any pixel is drawn.
    if (static_cast<int64_t>(aw) * ah > int64_t{platform::ui::kMaxSurfaceSide} * 4096) return FALSE;
    block.assign(static_cast<size_t>(aw) * ah, 0);
    // Marks the source pixels that could be read. Those outside the source's clip stay false, and
    // their destination pixels are left unchanged.
    valid.assign(block.size(), false);
    CCanvas canvas(*src);
    // A negative size extends to the left or upwards: xSrc 10 with width -4 covers 6 to 9.
    const int sx0 = wSrc < 0 ? xSrc + wSrc : xSrc, sy0 = hSrc < 0 ? ySrc + hSrc : ySrc;
    for (int j = 0; j < ah; ++j)
      for (int i = 0; i < aw; ++i) {
        uint32_t pixel;
        if (canvas.Get(int64_t{sx0} + i, int64_t{sy0} + j, &pixel)) {
          block[static_cast<size_t>(j) * aw + i] = pixel;
          valid[static_cast<size_t>(j) * aw + i] = true;
        }
      }
  }
  CCanvas canvas(*dst);
  const int dw = std::abs(wDest), dh = std::abs(hDest);
  const int dx0 = wDest < 0 ? xDest + wDest : xDest, dy0 = hDest < 0 ? yDest + hDest : yDest;
  // Mirrored when the signs of the two widths (heights) differ.
  const bool flipX = (wDest < 0) != (wSrc < 0), flipY = (hDest < 0) != (hSrc < 0);
  const int64_t oy = dst->m_attr.m_origin.y, ox = dst->m_attr.m_origin.x;
  // Limits the loops to destination pixels inside the clip. With the clip from 0 to 100, no
  // origin, a left edge at -20 and width 50, i runs from 20 to 49.
  const int64_t jFrom = std::max<int64_t>(0, canvas.m_clip.top - oy - dy0);
  const int64_t jTo = std::min<int64_t>(dh, canvas.m_clip.bottom - oy - dy0);
  const int64_t iFrom = std::max<int64_t>(0, canvas.m_clip.left - ox - dx0);
  const int64_t iTo = std::min<int64_t>(dw, canvas.m_clip.right - ox - dx0);
  for (int64_t j = jFrom; j < jTo; ++j) {
    for (int64_t i = iFrom; i < iTo; ++i) {
      uint32_t s = 0;
      if (useSource) {
        // Scales by integer division, and as i is below dw the result stays below aw. Stretching 2
        // pixels to 4 reads 0, 0, 1, 1; shrinking 4 to 2 reads 0 and 2.
        int64_t si = i * aw / dw, sj = j * ah / dh;
        if (flipX) si = aw - 1 - si;
        if (flipY) sj = ah - 1 - sj;
        const size_t at = static_cast<size_t>(sj * aw + si);
        if (!valid[at]) continue;
        s = block[at];
      }
      uint32_t d = 0, out = 0;
      // Reads the old pixel for operations that combine with the destination. It succeeds because
      // the loops stay inside the clip.
      canvas.Get(dx0 + i, dy0 + j, &d);
      Rop(rop, d, s, pat, &out);
      canvas.Plot(dx0 + i, dy0 + j, out);
    }
  }
  return TRUE;
}

}  // namespace

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  // Passing the same size for both sides makes the scaling one to one. A negative size has the
  // same sign on both, so nothing is mirrored.
  return Blit(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop);
}

BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc,
                       int xSrc, int ySrc, int wSrc, int hSrc, DWORD rop) {
  // A source without width or height has no pixel to sample, so it is refused before Blit computes
  // an index into it.
  if (RopUsesSource(rop) && (wSrc == 0 || hSrc == 0)) return FALSE;
  return Blit(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc, ySrc, wSrc, hSrc, rop);
}

BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  if (RopUsesSource(rop)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Source sizes repeat the destination's only to fill the parameters; without a source operation
  // no snapshot is made.
  return Blit(hdc, x, y, w, h, nullptr, 0, 0, w, h, rop);
}

int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  if (!lprc) return 0;
  return WithDc(hDC, 0, [&](CGdiState& gdi, CDc& dc) {
    COLORREF color;
    // No colour means one of two things: a known object that paints nothing, such as the null
    // brush, which counts as success, or an unknown handle, which gives 0.
    if (!platform::ui::BrushColorLocked(gdi, hbr, &color)) return gdi.ObjectLocked(hbr) ? 1 : 0;
    CCanvas(dc).Fill(lprc->left, lprc->top, lprc->right, lprc->bottom,
                     platform::ui::ColorToPixel(color));
    return 1;
  });
}

int WINAPI FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  if (!lprc) return 0;
  return WithDc(hDC, 0, [&](CGdiState& gdi, CDc& dc) {
    COLORREF color;
    if (!platform::ui::BrushColorLocked(gdi, hbr, &color)) return gdi.ObjectLocked(hbr) ? 1 : 0;
    const RECT& r = *lprc;
    // An empty rectangle succeeds without drawing, as the one-pixel bars below would otherwise
    // land outside it.
    if (r.right <= r.left || r.bottom <= r.top) return 1;
    const uint32_t pixel = platform::ui::ColorToPixel(color);
    CCanvas canvas(dc);
    // Four bars, each one pixel thick and inside the rectangle. They overlap at the corners, which
    // does not matter as all use the same colour.
    canvas.Fill(r.left, r.top, r.right, r.top + 1, pixel);
    canvas.Fill(r.left, r.bottom - 1, r.right, r.bottom, pixel);
    canvas.Fill(r.left, r.top, r.left + 1, r.bottom, pixel);
    canvas.Fill(r.right - 1, r.top, r.right, r.bottom, pixel);
    return 1;
  });
}
