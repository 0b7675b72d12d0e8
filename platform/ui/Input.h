// Keyboard and mouse input as the platform's input system delivers it, for tests and the
// simulated person: keys go to the focus window, mouse messages to the window under the point.
#pragma once

#include "win32/winuser.h"

namespace platform::ui {

// WM_KEYDOWN or WM_KEYUP for a virtual key, posted to `target` or else the focus window. False
// when there is no window to take it.
bool PostKey(UINT vk, bool down, HWND target = nullptr);
// WM_CHAR, posted the same way.
bool PostChar(char ch, HWND target = nullptr);
// A key pressed and released (the window's message loop translates it into WM_CHAR).
bool PressKey(UINT vk, HWND target = nullptr);

// A mouse message (WM_MOUSEMOVE, WM_LBUTTONDOWN/UP, WM_RBUTTONDOWN/UP, ...) at a screen point:
// the cursor moves there and the visible window under it receives the message with client
// coordinates. A button press on a window whose class has CS_DBLCLKS becomes a double click when
// it follows the previous press on that window within the double-click time and area. `keys` are
// MK_* flags. Returns the window that got it, or null when none is under the point.
HWND PostMouse(UINT message, POINT screen, WPARAM keys = 0);
// A mouse message to a given window at client coordinates (as if captured).
bool PostMouseToWindow(HWND hwnd, UINT message, POINT client, WPARAM keys = 0);

}  // namespace platform::ui
