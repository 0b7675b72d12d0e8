// Module resources: each module (identified by its HINSTANCE) registers its bitmaps and string
// table here, and LoadBitmapA / LoadStringA find them. The program itself is the process module,
// GetModuleHandleA(nullptr); a library registers under its own handle and name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/winuser.h"

namespace platform::ui {

// The handle of the process's own module.
HINSTANCE ProcessModule();
// Names a module for GetModuleHandleA (compared without case; ".dll" is assumed when the name
// has no extension).
void RegisterModule(HINSTANCE module, const std::string& name);

// A bitmap resource, by integer id (MAKEINTRESOURCE) or by name (without case). Pixels are
// 0x00RRGGBB, rows top-down, width * height of them. Registering an existing one replaces it.
bool RegisterBitmap(HINSTANCE module, LPCSTR name, int width, int height,
                    std::vector<uint32_t> pixels);
// A string of the module's string table.
void RegisterString(HINSTANCE module, UINT id, std::string text);
// Forgets the resources (and the name) of a module.
void UnregisterModuleResources(HINSTANCE module);

}  // namespace platform::ui
