/*
 * Registers the utility program's General page, its search dialog and its texts with the utility's
 * module, after the core's own resources. The work runs once per process however often it is asked
 * for. LoadText is the reading side and puts the caller's text in place of a missing or empty
 * string.
 */
#include "utility/app/AppResources.h"

#include <commctrl.h>

#include <mutex>

#include "platform/controls/DialogTemplate.h"
#include "platform/ui/Resources.h"
#include "utility/Resources.h"

CString LoadText(UINT id, LPCSTR pszFallback) {
  CString text;
  if (!text.LoadString(id) || text.IsEmpty()) text = pszFallback;
  return text;
}

void RegisterAppResources() {
  static std::once_flag once;
  // Callers that arrive during the first run wait until it has finished, so each returns with
  // everything registered.
  std::call_once(once, [] {
    using namespace platform::controls;
    RegisterUtilityResources();
    const HINSTANCE module = UtilityModule();
    // The 25-point and 9-point buttons share one rectangle and both start hidden, so at most one
    // of them may be shown.
    RegisterDialogTemplate(
        module, IDD_GENERAL,
        Dialog(0, 0, 250, 200, "General", WS_CHILD | WS_CAPTION, "MS Shell Dlg", 8,
               {LText("HID Touch Digitizer ", IDC_LIST_HEADING, 7, 7, 150, 8),
                Control("", IDC_DEVICE_LIST, WC_LISTVIEWA,
                        WS_BORDER | WS_TABSTOP | LVS_ICON | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 7, 18, 236, 90),
                PushButton("4 Points Calibration", IDC_4POINTS_CAL, 7, 114, 90, 14),
                Hidden(PushButton("25 Points Linearization", IDC_25POINTS_LINZ, 7, 132, 90, 14)),
                Hidden(PushButton("9 Points Linearization", IDC_9POINTS_LINZ, 7, 132, 90, 14)),
                Hidden(PushButton("Clear", IDC_CLEAR, 102, 132, 60, 14)),
                PushButton("Draw Test", IDC_DRAW_TEST, 102, 114, 60, 14),
                PushButton("Advanced", IDC_ADVANCED, 167, 114, 76, 14),
                Hidden(PushButton("Reset USB Driver", IDC_RESET_USB, 167, 132, 76, 14)),
                PushButton("Add", IDC_ADD, 20, 168, 60, 14),
                PushButton("Remove", IDC_REMOVE, 90, 168, 60, 14),
                GroupBox("RS-232", IDC_RS232_GROUP, 7, 152, 236, 38)}));
    // The animation's id, 1174, is also IDC_LINZ_CLEAR; this works because control ids need to be
    // unique only within a dialog.
    RegisterDialogTemplate(module, IDD_SEARCH,
                           Dialog(0, 0, 200, 70, "", WS_POPUP | WS_BORDER | WS_VISIBLE, "MS Shell Dlg", 8,
                                  {CText("Please don't touch any monitors", IDC_SEARCH_TEXT, 7, 7, 186, 10),
                                   Control("", IDC_SEARCH_ANIMATE, "STATIC", 0, 80, 24, 40, 40)}));
    // These share the module with the core's strings, so their ids (113, 122, 124 to 129) must
    // stay clear of those in utility/Resources.h.
    const struct {
      UINT id;
      const char* text;
    } strings[] = {
        {IDS_ADVANCED, "Advanced"},
        {IDS_CAL_AGAIN, "4 Points calibration not completed. Do it again?"},
        {IDS_FOUND_ON, "Controller found on "},
        {IDS_ADD_QUESTION, " , add this controller?"},
        {IDS_NO_MORE, "No more controller."},
        {IDS_REMOVE_QUESTION, " Controller Removed? "},
        {IDS_ADD_CAPTION, "Add"},
        {IDS_REMOVE_CAPTION, "Remove"},
    };
    for (const auto& s : strings) platform::ui::RegisterString(module, s.id, s.text);
  });
}
