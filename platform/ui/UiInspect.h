// Inspection of the window system for tests and the simulated person: which windows exist, and
// what they are. Reads only; it never calls a window procedure.
#pragma once

#include <cstdint>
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

// What a window shows: its own pixels with its visible children drawn over them, 0x00RRGGBB rows
// top-down, at the window's size. False for an invalid window.
bool WindowPixels(HWND hwnd, int* width, int* height, std::vector<uint32_t>* pixels);
// One pixel of what a window shows (client coordinates); CLR_INVALID outside it.
COLORREF ReadWindowPixel(HWND hwnd, int x, int y);
// Saves what a window shows, or a bitmap's pixels, as a PNG file.
bool SaveWindowPng(HWND hwnd, const std::string& path);
bool SaveBitmapPng(HBITMAP bitmap, const std::string& path);

// The rectangle a window would repaint (client coordinates); false when nothing is pending.
bool PendingUpdate(HWND hwnd, RECT* update);
// Timers set on a window (or, for null, the calling thread's thread timers).
size_t CountTimers(HWND hwnd);
// Messages of one kind sent to a window from other threads that its thread has not taken yet.
size_t CountPendingSends(HWND hwnd, UINT message);

// Messages sent to a window whose senders gave up on them (SendMessageTimeout time-outs, whether
// the window had taken the message up or not), for one message number, since the process started.
size_t CountTimedOutSends(HWND hwnd, UINT message);

// Whether the thread of a window waits for messages with none posted or sent to it (what it
// was given so far it has handled); false for an invalid window.
bool IsWindowThreadIdle(HWND hwnd);

// Live GDI objects (pens, brushes, fonts and bitmaps, stock ones excluded) and device contexts:
// a paint routine that leaks shows here.
struct CGdiCounts {
  size_t m_objects = 0;
  size_t m_dcs = 0;
};
CGdiCounts CountGdiObjects();

// The cursor shape last set and the show count (SetCursor, ShowCursor).
HCURSOR CurrentCursor();
int CursorShowCount();

}  // namespace platform::ui
