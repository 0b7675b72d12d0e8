// Class registration, notifications, painting helpers, InitCommonControls and image lists.
#include "platform/controls/ControlCore.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/controls/DialogTemplate.h"

namespace platform::controls {
namespace {

// CS_GLOBALCLASS lets windows of any module in the process use the class.
void RegisterOne(LPCSTR name, WNDPROC proc, UINT style, int extra, HBRUSH background) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.style = style | CS_GLOBALCLASS;
  wc.lpfnWndProc = proc;
  // ControlProc keeps its state pointer at offset 0 of these bytes, so a control class needs room
  // for at least one pointer.
  wc.cbWndExtra = extra;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  RegisterClassExA(&wc);  // already there: fine
}

}  // namespace

void EnsureControlClasses() {
  static std::once_flag once;
  // Threads that arrive during the first call wait here, so the classes are registered by the time
  // any caller goes on.
  std::call_once(once, [] {
    const int ptr = static_cast<int>(sizeof(void*));
    // A class background may be a colour index plus one, which keeps index 0 apart from a null
    // brush. The control classes below pass null because they paint their own background.
    RegisterOne(WC_DIALOG, DialogWndProc, CS_DBLCLKS, DLGWINDOWEXTRA,
                reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_BTNFACE + 1)));
    RegisterOne(WC_BUTTONA, ButtonWndProc, CS_DBLCLKS, ptr, nullptr);
    RegisterOne(WC_STATICA, StaticWndProc, 0, ptr, nullptr);
    RegisterOne(WC_EDITA, EditWndProc, CS_DBLCLKS, ptr, nullptr);
    RegisterOne(WC_LISTBOXA, ListBoxWndProc, CS_DBLCLKS, ptr, nullptr);
    RegisterOne(WC_COMBOBOXA, ComboBoxWndProc, CS_DBLCLKS, ptr, nullptr);
    RegisterOne(PROGRESS_CLASSA, ProgressWndProc, 0, ptr, nullptr);
    RegisterOne(TRACKBAR_CLASSA, TrackbarWndProc, 0, ptr, nullptr);
    RegisterOne(WC_LISTVIEWA, ListViewWndProc, CS_DBLCLKS, ptr, nullptr);
    RegisterOne(WC_TABCONTROLA, TabControlWndProc, CS_DBLCLKS, ptr, nullptr);
  });
}

// Sent, not posted: the parent's handler has finished on return and may have destroyed the
// control. The id goes in the low word and the code in the high word.
void NotifyCommand(HWND control, UINT code) {
  HWND parent = GetParent(control);
  if (!parent) return;
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code),
               reinterpret_cast<LPARAM>(control));
}

// The header may be the first member of a larger notification structure; the parent gets its
// address, so anything the parent writes there is visible to the control afterwards.
LRESULT NotifyParent(HWND control, UINT code, NMHDR* header) {
  HWND parent = GetParent(control);
  if (!parent) return 0;
  header->hwndFrom = control;
  header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
  header->code = code;
  return SendMessageA(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

LRESULT NotifyParent(HWND control, UINT code) {
  NMHDR header{};
  return NotifyParent(control, code, &header);
}

std::string WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthA(hwnd);
  // One byte more than the length, for the terminator; a negative length counts as zero.
  std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
  const int copied = GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()));
  // Trims to what was really copied, which also drops the terminator.
  text.resize(static_cast<size_t>(std::max(copied, 0)));
  return text;
}

void StoreText(HWND hwnd, const std::string& text) {
  // Goes straight to the default procedure. Sending WM_SETTEXT would come back to the control's
  // own handler, which calls this again without end.
  DefWindowProcA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)); }

bool IsEnabled(HWND hwnd) { return IsWindowEnabled(hwnd) != FALSE; }

LRESULT CopyOut(const std::string& text, char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return 0;
  // Leaves room for the terminator: "hello" into 4 bytes gives "hel" and returns 3.
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<LRESULT>(n);
}

COLORREF SysColor(int index) { return static_cast<COLORREF>(GetSysColor(index)); }

COLORREF LabelColor(HWND hwnd) {
  return IsEnabled(hwnd) ? SysColor(COLOR_BTNTEXT) : SysColor(COLOR_GRAYTEXT);
}

CControlPaint::CControlPaint(HWND hwnd, HFONT font) : m_hwnd(hwnd) {
  // Must come first, since it supplies the device context that the rest of the class draws on.
  BeginPaint(hwnd, &m_ps);
  GetClientRect(hwnd, &m_client);
  if (font) m_oldFont = SelectObject(m_ps.hdc, font);
  SetBkMode(m_ps.hdc, TRANSPARENT);
}

CControlPaint::~CControlPaint() {
  // The old font goes back while the device context is still valid; EndPaint releases it. Without
  // a control font nothing was selected and nothing is restored.
  if (m_oldFont) SelectObject(m_ps.hdc, m_oldFont);
  EndPaint(m_hwnd, &m_ps);
}

void CControlPaint::Fill(const RECT& rect, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(m_ps.hdc, &rect, brush);
  DeleteObject(brush);
}

void CControlPaint::Frame(const RECT& rect, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  // Draws only the border, one unit wide and inside the rectangle, so a second frame inset by 1
  // doubles it.
  FrameRect(m_ps.hdc, &rect, brush);
  DeleteObject(brush);
}

void CControlPaint::Text(const std::string& text, RECT rect, UINT format, COLORREF color) {
  SetTextColor(m_ps.hdc, color);
  DrawTextA(m_ps.hdc, text.c_str(), static_cast<int>(text.size()), &rect, format);
}

int CControlPaint::LineHeight() {
  TEXTMETRICA tm{};
  GetTextMetricsA(m_ps.hdc, &tm);
  // At least 1, so a layout based on it keeps some height even if no metrics come back.
  return std::max<int>(tm.tmHeight, 1);
}

}  // namespace platform::controls

void WINAPI InitCommonControls() { platform::controls::EnsureControlClasses(); }

BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
  // Only the size is checked; the classes asked for do not matter, as all of them are registered
  // together.
  if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  platform::controls::EnsureControlClasses();
  return TRUE;
}

// Image lists: the images are kept as handles (icons or bitmaps); list views draw a placeholder
// square of the list's size where an image goes.
struct _IMAGELIST {
  int m_cx = 0;
  int m_cy = 0;
  UINT m_flags = 0;
  // The list does not own these handles: removing an image or destroying the list leaves the
  // bitmap or icon to its creator.
  std::vector<void*> m_images;
};

// The initial count is only checked for being negative; the vector grows as images are added.
HIMAGELIST WINAPI ImageList_Create(int cx, int cy, UINT flags, int cInitial, int) {
  if (cx <= 0 || cy <= 0 || cInitial < 0) return nullptr;
  auto* list = new _IMAGELIST;
  list->m_cx = cx;
  list->m_cy = cy;
  list->m_flags = flags;
  return list;
}

BOOL WINAPI ImageList_Destroy(HIMAGELIST himl) {
  if (!himl) return FALSE;
  delete himl;
  return TRUE;
}

int WINAPI ImageList_GetImageCount(HIMAGELIST himl) {
  return himl ? static_cast<int>(himl->m_images.size()) : 0;
}

int WINAPI ImageList_Add(HIMAGELIST himl, HBITMAP hbmImage, HBITMAP) {
  if (!himl || !hbmImage) return -1;
  himl->m_images.push_back(hbmImage);
  return static_cast<int>(himl->m_images.size()) - 1;
}

int WINAPI ImageList_ReplaceIcon(HIMAGELIST himl, int i, HICON hicon) {
  if (!himl || !hicon) return -1;
  // -1 appends; any other index must name an existing image.
  if (i == -1) {
    himl->m_images.push_back(hicon);
    return static_cast<int>(himl->m_images.size()) - 1;
  }
  if (i < 0 || i >= static_cast<int>(himl->m_images.size())) return -1;
  himl->m_images[static_cast<size_t>(i)] = hicon;
  return i;
}

BOOL WINAPI ImageList_Remove(HIMAGELIST himl, int i) {
  if (!himl) return FALSE;
  if (i == -1) {
    himl->m_images.clear();
    return TRUE;
  }
  if (i < 0 || i >= static_cast<int>(himl->m_images.size())) return FALSE;
  // Later images move down by one, so indexes a caller kept change: after removing 1, the old 2 is
  // 1.
  himl->m_images.erase(himl->m_images.begin() + i);
  return TRUE;
}

BOOL WINAPI ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy) {
  if (!himl || !cx || !cy) return FALSE;
  *cx = himl->m_cx;
  *cy = himl->m_cy;
  return TRUE;
}
