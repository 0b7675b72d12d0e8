// What the control window classes share: their per-window state (kept in the window's first
// extra pointer), the notifications to the parent, and the simple painting of text and frames.
// Only the sources of platform/controls include this header.
#pragma once

#include <commctrl.h>

#include <string>

namespace platform::controls {

// The part of every control's state the common messages use.
struct CControlBase {
  HFONT m_font = nullptr;
  virtual ~CControlBase() = default;
};

// The state of a control: created at WM_NCCREATE, deleted after WM_NCDESTROY (see ControlProc).
template <class T>
T* StateOf(HWND hwnd) {
  return reinterpret_cast<T*>(GetWindowLongPtrA(hwnd, 0));
}

// Runs a control's procedure with its state: creates it at WM_NCCREATE, answers WM_SETFONT /
// WM_GETFONT, calls `handler(hwnd, state, message, wParam, lParam)` and deletes the state after
// WM_NCDESTROY.
template <class T, class H>
LRESULT ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, H handler) {
  T* state = StateOf<T>(hwnd);
  if (message == WM_NCCREATE && !state) {
    state = new T;
    SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(state));
  }
  if (!state) return DefWindowProcA(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_NCDESTROY:
      SetWindowLongPtrA(hwnd, 0, 0);
      delete state;
      return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_SETFONT:
      state->m_font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
      handler(hwnd, *state, message, wParam, lParam);  // a control that sizes itself by its font
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(state->m_font);
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint fills the whole control
    default:
      return handler(hwnd, *state, message, wParam, lParam);
  }
}

// WM_COMMAND (id, code) to the parent, sent.
void NotifyCommand(HWND control, UINT code);
// WM_NOTIFY to the parent with the header filled in; returns the parent's answer.
LRESULT NotifyParent(HWND control, UINT code, NMHDR* header);
LRESULT NotifyParent(HWND control, UINT code);

std::string WindowText(HWND hwnd);
// Sets the stored text of a window without notifications (the default handling of WM_SETTEXT).
void StoreText(HWND hwnd, const std::string& text);
DWORD StyleOf(HWND hwnd);
bool IsEnabled(HWND hwnd);
// Text out of a message buffer (the LPARAM of WM_GETTEXT-like messages); returns the length copied.
LRESULT CopyOut(const std::string& text, char* buffer, size_t capacity);

// Painting inside WM_PAINT: BeginPaint with the control's font selected and a transparent text
// background; EndPaint when it goes.
class CControlPaint {
 public:
  CControlPaint(HWND hwnd, HFONT font);
  ~CControlPaint();
  CControlPaint(const CControlPaint&) = delete;
  CControlPaint& operator=(const CControlPaint&) = delete;

  HDC Dc() const { return m_ps.hdc; }
  const RECT& Client() const { return m_client; }
  void Fill(const RECT& rect, COLORREF color);
  void Frame(const RECT& rect, COLORREF color);
  void Text(const std::string& text, RECT rect, UINT format, COLORREF color);
  int LineHeight();

 private:
  HWND m_hwnd;
  PAINTSTRUCT m_ps{};
  RECT m_client{};
  HGDIOBJ m_oldFont = nullptr;
};

COLORREF SysColor(int index);
// Text colour of a control's label: grey when disabled.
COLORREF LabelColor(HWND hwnd);

// The window procedures of the classes.
LRESULT CALLBACK ButtonWndProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticWndProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditWndProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxWndProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboBoxWndProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ProgressWndProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TrackbarWndProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListViewWndProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TabControlWndProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DialogWndProc(HWND, UINT, WPARAM, LPARAM);

}  // namespace platform::controls
