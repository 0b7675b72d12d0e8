// Inspection of the window system for tests and the simulated person: which windows exist, and
// what they are. Reads only; it never calls a window procedure.
#pragma once

#include <string>
#include <vector>

#include "win32/winuser.h"

namespace platform::ui {

struct CWindowInfo {
  HWND m_hwnd = nullptr;
  std::string m_className;
  std::string m_title;
  DWORD m_threadId = 0;
  DWORD m_style = 0;
  DWORD m_exStyle = 0;
  HWND m_parent = nullptr;
  HWND m_owner = nullptr;
  bool m_messageOnly = false;
};

// Top-level windows, top of the z-order first (message-only windows are not among them).
std::vector<HWND> ListTopLevelWindows();
// Child windows of a window, in z-order; empty for an invalid window.
std::vector<HWND> ListChildWindows(HWND parent);
// Describes a live window; false when the handle is not (or no longer) a window.
bool DescribeWindow(HWND hwnd, CWindowInfo* info);

}  // namespace platform::ui
