// The calibrator's resources (its own module's: the box shown while an EEPROM block is read and
// its string) and the box itself.
#pragma once

#include <windows.h>

namespace sorvane {

#define IDD_DO_NOT_TOUCH 130
#define IDC_DO_NOT_TOUCH_TEXT 1000
#define IDS_DO_NOT_TOUCH 102

// The calibrator's module: its resources, window classes and target artwork.
HINSTANCE SorvaneModule();
// Registers the dialog, the string and the target artwork with the module (once).
void RegisterSorvaneResources();

// The modeless box "Please do not touch the screen while this message is displayed.", centred
// on the desktop, 340 x 70 pixels, while it lives between Show and Hide.
class CDoNotTouchBox {
 public:
  CDoNotTouchBox() = default;
  ~CDoNotTouchBox() { Hide(); }
  CDoNotTouchBox(const CDoNotTouchBox&) = delete;
  CDoNotTouchBox& operator=(const CDoNotTouchBox&) = delete;
  void Show();
  void Hide();
  HWND m_hWnd = nullptr;
};

}  // namespace sorvane
