/*
 * Builds the utility's dialog templates and strings in code and registers them by ID under the
 * program's own module. The dialog and page constructors call RegisterUtilityResources, so the
 * entries exist before a window is created from them.
 */
#include "utility/Resources.h"

#include <mutex>

#include "platform/controls/DialogTemplate.h"
#include "platform/ui/Resources.h"
#include "utility/ParamDialogs.h"

// A null name gives the module of the running program, even when the call is made from a DLL.
HINSTANCE UtilityModule() { return ::GetModuleHandleA(nullptr); }

void RegisterUtilityResources() {
  static std::once_flag once;
  // Only the first call does the work. A second thread arriving meanwhile waits for it to finish,
  // so it can't go on with half of the entries registered.
  std::call_once(once, [] {
    using namespace platform::controls;
    const HINSTANCE module = UtilityModule();
    RegisterDialogTemplate(module, IDD_UTIL_PROGRESS,
                           Dialog(0, 0, 186, 46, "", DS_MODALFRAME | WS_POPUP, "MS Shell Dlg", 8,
                                  {LText("", IDC_UTIL_TEXT, 7, 7, 172, 8),
                                   Control("", IDC_UTIL_PROGRESS, PROGRESS_CLASSA, WS_BORDER, 7, 25, 172, 14)}));
    // Sizes in these templates are dialog units, which follow the font. CParamWaitDlg sets its
    // final size in pixels after creation.
    RegisterDialogTemplate(module, IDD_UTIL_WAIT,
                           Dialog(0, 0, 227, 47, "", WS_POPUP | WS_BORDER, "MS Shell Dlg", 8,
                                  {CText("", IDC_UTIL_TEXT, 7, 18, 213, 10)}));
    // A property page has to be a child window, and its caption becomes the text on the tab. The
    // empty IDC_LINZ_CURVE control is the area that DrawCurve paints.
    RegisterDialogTemplate(module, IDD_LINZ_PAGE,
                           Dialog(0, 0, 250, 200, "Linearization", WS_CHILD | WS_CAPTION, "MS Shell Dlg", 8,
                                  {LText("Linearization curve", IDC_LINZ_TITLE, 7, 7, 140, 8),
                                   LText("", IDC_LINZ_CURVE, 7, 18, 144, 160),
                                   // Wide enough for "25 Points Calibration" in the dialog font.
                                   PushButton("9 Points Calibration", IDC_LINZ_9POINTS, 155, 18, 90, 14),
                                   PushButton("25 Points Calibration", IDC_LINZ_25POINTS, 155, 38, 90, 14),
                                   PushButton("Clear", IDC_LINZ_CLEAR, 155, 58, 90, 14)}));
    const struct {
      UINT id;
      const char* text;
    } strings[] = {
        {IDS_CLEAR_OKAY, "Clear Okay."},
        {IDS_CLEAR_FAILED, "Clear Failed."},
        {IDS_COMPLETE_CAL, "Complete calibration."},
        {IDS_TOUCH_PROMPT, "Please touch each 'X' until it stops blinking."},
        {IDS_DRAW_CLEAR, "Clear"},
        {IDS_DRAW_EXIT, "Exit"},
        {IDS_UTIL_WAIT, "Read/Write Control Parameters."},
        {IDS_LINZ_AGAIN, "Linearization not completed. Do it again?"},
        {IDS_LINZ_NOT_CORRECT, "The linearity of calibration is not correct.\nPlease do calibarion again."},
    };
    for (const auto& s : strings) platform::ui::RegisterString(module, s.id, s.text);
  });
}
