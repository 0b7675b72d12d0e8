/*
 * Registers the calibrator's dialog, string and target bitmaps under a module handle of its own,
 * and shows the "do not touch" box built from them. Registration has to come before any lookup by
 * that handle, so Show triggers it itself.
 */
#include "calibrator/Resources.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "platform/controls/DialogTemplate.h"
#include "platform/ui/Resources.h"
#include "touchcore/art/TargetArt.h"

namespace sorvane {

namespace {
// A module handle of its own, so that the calibrator's resource ids never meet another
// program's in the machine's one executable.
const HINSTANCE kSorvaneModule = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x50560000));

// TRUE on WM_INITDIALOG leaves the initial focus to the dialog manager; FALSE hands other messages
// to its default handling.
INT_PTR CALLBACK BoxProc(HWND, UINT uMsg, WPARAM, LPARAM) { return uMsg == WM_INITDIALOG ? TRUE : FALSE; }
}  // namespace

HINSTANCE SorvaneModule() { return kSorvaneModule; }

void RegisterSorvaneResources() {
  // Several callers ask for registration; the flag lets the first one do it and turns later calls
  // into no-ops.
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace platform::controls;
    platform::ui::RegisterModule(kSorvaneModule, "Sorvane.exe");
    RegisterDialogTemplate(kSorvaneModule, IDD_DO_NOT_TOUCH,
                           Dialog(0, 0, 227, 47, "", WS_POPUP | WS_BORDER, "MS Shell Dlg", 8,
                                  {CText("", IDC_DO_NOT_TOUCH_TEXT, 7, 18, 213, 10)}));
    platform::ui::RegisterString(kSorvaneModule, IDS_DO_NOT_TOUCH,
                                 "Please do not touch the screen while this message is displayed.");
    RegisterTargetBitmaps(kSorvaneModule);
  });
}

void CDoNotTouchBox::Show() {
  RegisterSorvaneResources();
  m_hWnd = ::CreateDialogParamA(SorvaneModule(), MAKEINTRESOURCEA(IDD_DO_NOT_TOUCH), nullptr, BoxProc, 0);
  if (!m_hWnd) return;
  char text[256] = {};
  // A failed or empty string load still leaves the box with a text.
  if (::LoadStringA(SorvaneModule(), IDS_DO_NOT_TOUCH, text, sizeof text) <= 0 || !text[0])
    std::snprintf(text, sizeof text, "Read/Write Control Parameters.");
  ::SetDlgItemTextA(m_hWnd, IDC_DO_NOT_TOUCH_TEXT, text);
  // On a 1920 x 1080 desktop the box lands at (790, 505).
  RECT rc{};
  ::GetClientRect(::GetDesktopWindow(), &rc);
  ::SetWindowPos(m_hWnd, nullptr, (rc.right - rc.left - 340) / 2, (rc.bottom - rc.top - 70) / 2, 340, 70,
                 SWP_NOZORDER);
  ::ShowWindow(m_hWnd, SW_SHOW);
  ::UpdateWindow(m_hWnd);
}

void CDoNotTouchBox::Hide() {
  // Makes a repeated Hide harmless, including the one from the destructor.
  if (!m_hWnd) return;
  ::ShowWindow(m_hWnd, SW_HIDE);
  ::DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

}  // namespace sorvane
