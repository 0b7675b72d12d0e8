// Fonts by point size, for the framework's CFont::CreatePointFont.
#pragma once

#include "win32/wingdi.h"

namespace platform::ui {

// The character height (negative lfHeight) of a font of `pointTenths` tenths of a point on the
// DC's vertical resolution (96 dpi without a DC), rounded to the nearest pixel.
int PointSizeToHeight(int pointTenths, HDC hdc);
// A font of that size and face, otherwise with default attributes.
HFONT CreatePointFontA(int pointTenths, LPCSTR faceName, HDC hdc);

}  // namespace platform::ui
