/*
 * Builds the dialog templates, one bitmap and the message strings of the utility's pages in code
 * and registers them by resource id under the utility's module handle. RegisterPageResources is
 * the way in: it runs the work once per process, first the dialogs, then the picture and the
 * strings, so it belongs before any lookup of these ids. The templates fix only layout, styles and
 * initial texts; slider ranges and current values are left to the page code.
 */
#include "utility/pages/PageResources.h"

#include <commctrl.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/controls/DialogTemplate.h"
#include "platform/ui/Resources.h"
#include "utility/Resources.h"

namespace {

using namespace platform::controls;

// Shared id of labels that no code addresses; they can't be told apart by id, so a label whose
// text or state must change needs an id of its own.
constexpr int kStatic = -1;
// No range is set here: a trackbar starts at 0 to 100 until the page sends its own limits.
constexpr DWORD kSlider = TBS_HORZ | TBS_NOTICKS | WS_TABSTOP;
// In pixels, while the template coordinates are dialog units. Both the drawing and the
// registration use it, so the buffer always matches the registered width and height.
constexpr int kPictureSize = 40;

// The trackbar class comes from the common controls library; a dialog that holds one can't be
// created until that class is registered.
CDialogItemTemplate Slider(int id, int x, int y, int cx, int cy) {
  return Control("", id, TRACKBAR_CLASSA, kSlider, x, y, cx, cy);
}

// The double-click area picture: two taps inside a square, on white.
std::vector<uint32_t> DoubleClickPicture() {
  // Pixels lie row by row, x running fastest: (4, 4) is at 4 * 40 + 4 = 164.
  std::vector<uint32_t> pixels(kPictureSize * kPictureSize, 0xFFFFFF);
  auto put = [&](int x, int y, uint32_t c) {
    // Points outside the square are dropped. The present shapes stay inside; the test keeps a
    // moved or enlarged one from writing past the buffer.
    if (x >= 0 && y >= 0 && x < kPictureSize && y < kPictureSize) pixels[y * kPictureSize + x] = c;
  };
  // A one-pixel frame from 4 to 35 inclusive, which leaves a margin of four pixels on each side;
  // 40 - 5 = 35 mirrors 4.
  for (int i = 4; i < kPictureSize - 4; ++i) {
    put(i, 4, 0x0000A0);
    put(i, kPictureSize - 5, 0x0000A0);
    put(4, i, 0x0000A0);
    put(kPictureSize - 5, i, 0x0000A0);
  }
  // Two filled discs of radius 3: offset (2, 2) gives 8 and is drawn, (3, 1) gives 10 and is not.
  // The centres are 7 apart in x, so the discs cover columns 13 to 19 and 20 to 26 and never
  // overlap.
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx)
      if (dx * dx + dy * dy <= 9) {
        put(16 + dx, 17 + dy, 0xC00000);
        put(23 + dx, 22 + dy, 0xC00000);
      }
  return pixels;
}

// The order of items in each list is also the tab order, so moving an entry changes keyboard
// navigation. A property sheet takes a page's tab label from the template caption by default.
void RegisterDialogs(HINSTANCE module) {
  // WS_GROUP on the first radio button opens the group and WS_GROUP on the auto-right-click box
  // closes it, which makes just the two mode buttons exclude each other. The two beep source boxes
  // are plain check boxes, so any exclusion between them has to come from page code.
  RegisterDialogTemplate(
      module, IDD_SETTING_PAGE,
      Dialog(0, 0, 250, 200, "Setting", WS_CHILD | WS_CAPTION, "MS Shell Dlg", 8,
             {AutoCheckBox("Beep On Touch", IDC_BEEP_ON_TOUCH, 14, 15, 100, 10),
              AutoCheckBox("Beep On Release", IDC_BEEP_ON_RELEASE, 14, 27, 100, 10),
              AutoCheckBox("Beep From System Beep", IDC_BEEP_SYSTEM, 124, 15, 112, 10),
              AutoCheckBox("Beep From Sound Card", IDC_BEEP_SOUND_CARD, 124, 27, 112, 10),
              LText("Frequency", IDC_FREQUENCY_LABEL, 14, 45, 40, 8), Slider(IDC_FREQUENCY, 56, 42, 180, 14),
              LText("Duration", IDC_DURATION_LABEL, 14, 66, 40, 8), Slider(IDC_DURATION, 56, 63, 180, 14),
              Slider(IDC_DBCLICK_AREA, 14, 103, 130, 14),
              PushButton("Smaller <<", IDC_DBCLICK_SMALLER, 14, 120, 55, 13),
              PushButton(">> Bigger", IDC_DBCLICK_BIGGER, 89, 120, 55, 13),
              Control("", IDC_DBCLICK_PICTURE, WC_STATICA, SS_BITMAP, 170, 100, 30, 30),
              AutoRadioButton("HID Mouse Mode", IDC_HID_MOUSE_MODE, 14, 153, 90, 10, WS_GROUP | WS_TABSTOP),
              AutoRadioButton("HID Digitizer Mode", IDC_HID_DIGITIZER_MODE, 124, 153, 100, 10),
              AutoCheckBox("Enable auto right click", IDC_AUTO_RIGHT_CLICK, 14, 166, 110, 10, WS_GROUP),
              LText("Auto right click time :", IDC_RIGHT_CLICK_LABEL, 14, 181, 80, 8),
              Slider(IDC_RIGHT_CLICK_TIME, 96, 178, 100, 14), LText("", IDC_RIGHT_CLICK_TEXT, 200, 181, 40, 8),
              // Frames last: they lie under the controls they frame.
              GroupBox("Beep", IDC_BEEP_GROUP, 7, 4, 236, 84),
              GroupBox("Double Click Area", IDC_DBCLICK_GROUP, 7, 92, 236, 46),
              GroupBox("HID Setting", IDC_HID_SETTING_GROUP, 7, 142, 236, 54)}));
  // IDC_HW_PICTURE is an etched horizontal line here, not an image. The notice box starts hidden
  // and empty, and the model and version texts show as written unless page code replaces them.
  RegisterDialogTemplate(
      module, IDD_HWINFO_PAGE,
      Dialog(0, 0, 250, 200, "Hardware Information", WS_CHILD | WS_CAPTION, "MS Shell Dlg", 8,
             {LText("Controller Model", IDC_HW_MODEL_LABEL, 14, 20, 70, 8),
              LText("Resistive", IDC_HW_MODEL, 90, 20, 150, 8),
              LText("Firmware Version", IDC_HW_VERSION_LABEL, 14, 36, 70, 8),
              LText("2.0", IDC_HW_VERSION, 90, 36, 150, 8),
              Control("", IDC_HW_PICTURE, WC_STATICA, SS_ETCHEDHORZ, 14, 54, 222, 2),
              Hidden(EditText(IDC_HW_NOTICE, 14, 62, 222, 120, ES_MULTILINE | ES_READONLY | WS_VSCROLL))}));
  // The list order sets the combo box indexes, from 0 for "Variable" to 4 for "Fast"; reordering
  // the texts changes what an index means. The height of 70 includes the dropped-down list.
  RegisterDialogTemplate(
      module, IDD_ADVANCE_PAGE,
      Dialog(0, 0, 250, 200, "Advanced", WS_CHILD | WS_CAPTION, "MS Shell Dlg", 8,
             {LText("Sample Rate ", kStatic, 10, 10, 70, 8),
              WithInitData(ComboBox(IDC_SAMPLE_RATE, 84, 8, 80, 70, CBS_DROPDOWNLIST),
                           {"Variable", "Quiet", "Slow", "Normal", "Fast"}),
              LText("Pen IRQ Level", kStatic, 10, 32, 70, 8), PushButton("<<", IDC_PEN_IRQ_DOWN, 84, 30, 16, 12),
              Slider(IDC_PEN_IRQ, 102, 29, 96, 14), PushButton(">>", IDC_PEN_IRQ_UP, 200, 30, 16, 12),
              LText("", IDC_PEN_IRQ_TEXT, 220, 32, 28, 8),
              LText("AD DELAY", kStatic, 10, 52, 70, 8), PushButton("<<", IDC_AD_DELAY_DOWN, 84, 50, 16, 12),
              Slider(IDC_AD_DELAY, 102, 49, 96, 14), PushButton(">>", IDC_AD_DELAY_UP, 200, 50, 16, 12),
              LText("", IDC_AD_DELAY_TEXT, 220, 52, 28, 8),
              LText("Acceleration Limit", kStatic, 6, 72, 76, 8),
              PushButton("<<", IDC_ACCEL_LIMIT_DOWN, 84, 70, 16, 12), Slider(IDC_ACCEL_LIMIT, 102, 69, 96, 14),
              PushButton(">>", IDC_ACCEL_LIMIT_UP, 200, 70, 16, 12), LText("", IDC_ACCEL_LIMIT_TEXT, 220, 72, 28, 8),
              LText("Debounce count", kStatic, 10, 92, 70, 8), PushButton("<<", IDC_DEBOUNCE_DOWN, 84, 90, 16, 12),
              Slider(IDC_DEBOUNCE, 102, 89, 96, 14), PushButton(">>", IDC_DEBOUNCE_UP, 200, 90, 16, 12),
              LText("", IDC_DEBOUNCE_TEXT, 220, 92, 28, 8),
              LText("Threshold Fast", kStatic, 10, 112, 70, 8), PushButton("<<", IDC_FAST_DOWN, 84, 110, 16, 12),
              Slider(IDC_THRESHOLD_FAST, 102, 109, 96, 14), PushButton(">>", IDC_FAST_UP, 200, 110, 16, 12),
              LText("", IDC_THRESHOLD_FAST_TEXT, 220, 112, 28, 8),
              LText("Threshold Slow", kStatic, 10, 132, 70, 8), PushButton("<<", IDC_SLOW_DOWN, 84, 130, 16, 12),
              Slider(IDC_THRESHOLD_SLOW, 102, 129, 96, 14), PushButton(">>", IDC_SLOW_UP, 200, 130, 16, 12),
              LText("", IDC_THRESHOLD_SLOW_TEXT, 220, 132, 28, 8),
              PushButton("Return to Default", IDC_RETURN_TO_DEFAULT, 84, 160, 90, 14)}));

  // The four edge rows of both edge pages: "Smaller <<", label, slider, value text, "Bigger >>".
  struct CRow {
    const char* label;
    // All are ints, so swapped ids compile silently. The order differs from the screen, where a
    // row reads name, smaller, slider, bigger, text.
    int smaller, name, text, slider, bigger;
  };
  // Takes an array of exactly four rows, so a table of another size does not compile. Items are
  // appended, which keeps those already in the list ahead in the tab order.
  auto edgeRows = [](const CRow (&rows)[4], int top, std::vector<CDialogItemTemplate>* items) {
    for (int i = 0; i < 4; ++i) {
      // Rows are 22 units apart: a top of 32 gives 32, 54, 76 and 98. The labels sit 3 units lower
      // to line up with the button captions.
      const int y = top + 22 * i;
      items->push_back(LText(rows[i].label, rows[i].name, 14, y + 3, 30, 8));
      items->push_back(PushButton("Smaller <<", rows[i].smaller, 46, y, 44, 13));
      items->push_back(Slider(rows[i].slider, 92, y, 84, 14));
      items->push_back(PushButton("Bigger >>", rows[i].bigger, 178, y, 40, 13));
      items->push_back(LText("", rows[i].text, 221, y + 3, 28, 8));
    }
  };
  // The three hidden buttons lie at 150, below the frame that ends at 128, so showing them covers
  // no edge row.
  std::vector<CDialogItemTemplate> edge = {
      AutoCheckBox("Edge Compensation Enabled", IDC_EDGE_ENABLE, 14, 16, 130, 10),
      Hidden(PushButton("-10%", IDC_EDGE_MINUS, 14, 150, 40, 13)),
      Hidden(PushButton("Default", IDC_EDGE_DEFAULT, 60, 150, 40, 13)),
      Hidden(PushButton("+10%", IDC_EDGE_PLUS, 106, 150, 40, 13))};
  const CRow edgeRowIds[4] = {
      {"Top", IDC_EDGE_TOP_SMALLER, IDC_EDGE_TOP_LABEL, IDC_EDGE_TOP_TEXT, IDC_EDGE_TOP, IDC_EDGE_TOP_BIGGER},
      {"Left", IDC_EDGE_LEFT_SMALLER, IDC_EDGE_LEFT_LABEL, IDC_EDGE_LEFT_TEXT, IDC_EDGE_LEFT, IDC_EDGE_LEFT_BIGGER},
      {"Bottom", IDC_EDGE_BOTTOM_SMALLER, IDC_EDGE_BOTTOM_LABEL, IDC_EDGE_BOTTOM_TEXT, IDC_EDGE_BOTTOM,
       IDC_EDGE_BOTTOM_BIGGER},
      {"Right", IDC_EDGE_RIGHT_SMALLER, IDC_EDGE_RIGHT_LABEL, IDC_EDGE_RIGHT_TEXT, IDC_EDGE_RIGHT,
       IDC_EDGE_RIGHT_BIGGER}};
  edgeRows(edgeRowIds, 32, &edge);
  edge.push_back(GroupBox("Edge Compensation", IDC_EDGE_GROUP, 7, 4, 243, 124));
  // The list is moved into the template, so edge must not be read after this call. The width is
  // 256 because the value column reaches 249 and the frame 250.
  RegisterDialogTemplate(module, IDD_EDGE_PAGE,
                         Dialog(0, 0, 256, 200, "Edge Compensation", WS_CHILD | WS_CAPTION, "MS Shell Dlg", 8,
                                std::move(edge)));

  // The constant touch row is placed by hand in the columns edgeRows uses (46, 92, 178, 221); a
  // change to those columns has to be made here too.
  std::vector<CDialogItemTemplate> drv = {
      AutoCheckBox("Edge Compensation Enabled", IDC_DRV_EDGE_ENABLE, 14, 15, 130, 10),
      AutoCheckBox("Enable Constant Touch", IDC_DRV_CONST_ENABLE, 14, 137, 130, 10),
      PushButton("Smaller <<", IDC_DRV_CONST_SMALLER, 46, 152, 44, 13),
      Slider(IDC_DRV_CONST, 92, 152, 84, 14),
      PushButton("Bigger >>", IDC_DRV_CONST_BIGGER, 178, 152, 40, 13),
      LText("", IDC_DRV_CONST_TEXT, 221, 155, 28, 8),
      PushButton("Default", IDC_DRV_DEFAULT, 190, 180, 56, 14)};
  const CRow drvRowIds[4] = {
      {"Top", IDC_DRV_TOP_SMALLER, IDC_DRV_TOP_LABEL, IDC_DRV_TOP_TEXT, IDC_DRV_TOP, IDC_DRV_TOP_BIGGER},
      {"Left", IDC_DRV_LEFT_SMALLER, IDC_DRV_LEFT_LABEL, IDC_DRV_LEFT_TEXT, IDC_DRV_LEFT, IDC_DRV_LEFT_BIGGER},
      {"Bottom", IDC_DRV_BOTTOM_SMALLER, IDC_DRV_BOTTOM_LABEL, IDC_DRV_BOTTOM_TEXT, IDC_DRV_BOTTOM,
       IDC_DRV_BOTTOM_BIGGER},
      {"Right", IDC_DRV_RIGHT_SMALLER, IDC_DRV_RIGHT_LABEL, IDC_DRV_RIGHT_TEXT, IDC_DRV_RIGHT, IDC_DRV_RIGHT_BIGGER}};
  // With a top of 30 the last row starts at 96 and its slider ends at 110, inside the frame that
  // closes at 122.
  edgeRows(drvRowIds, 30, &drv);
  drv.push_back(GroupBox("Edge Compensation", IDC_DRV_EDGE_GROUP, 7, 4, 243, 118));
  drv.push_back(GroupBox("Constant Touch", IDC_DRV_CONST_GROUP, 7, 126, 243, 48));
  RegisterDialogTemplate(
      module, IDD_DRVSETTING_PAGE,
      Dialog(0, 0, 256, 200, "Setting2", WS_CHILD | WS_CAPTION, "MS Shell Dlg", 8, std::move(drv)));

  // The notice box is created empty; its text has to be set at run time.
  RegisterDialogTemplate(
      module, IDD_ABOUT_PAGE,
      Dialog(0, 0, 250, 200, "About", WS_CHILD | WS_CAPTION, "MS Shell Dlg", 8,
             {LText("HIDTirokaTouch touch utility", kStatic, 14, 14, 200, 8),
              LText("Version", IDC_ABOUT_VERSION, 14, 28, 200, 8),
              EditText(IDC_ABOUT_NOTICE, 14, 46, 222, 140, ES_MULTILINE | ES_READONLY | WS_VSCROLL)}));
}

}  // namespace

// A const array has internal linkage unless an extern declaration comes first, so other files
// reach it only through one. The breaks are CR LF because a multiline edit control needs both.
const char PAGE_NOTICE_TEXT[] =
    "Copyright (C) TirokaTouch. All rights reserved.\r\n"
    "\r\n"
    "This software and its documentation are provided to the users of TirokaTouch touch "
    "controllers. It may be copied and installed with the controllers it serves. It may not be "
    "sold, modified or distributed apart from them without written permission.\r\n"
    "\r\n"
    "The software is provided as is, without warranty of any kind. In no event shall the authors "
    "be liable for any damages arising from its use.";

// Threads that call at the same time wait until the first has finished, and later calls return at
// once. If the work throws, the flag stays unset and the next call starts again from the dialogs.
void RegisterPageResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    const HINSTANCE module = UtilityModule();
    RegisterDialogs(module);
    platform::ui::RegisterBitmap(module, MAKEINTRESOURCEA(IDB_DBCLICK_PICTURE), kPictureSize, kPictureSize,
                                 DoubleClickPicture());
    // The array is local, but its texts are literals that live as long as the module, so the
    // pointers outlast this function.
    const struct {
      UINT id;
      const char* text;
    } strings[] = {
        {IDS_FAST_BELOW_SLOW, "The Threshold Fast value can not smaller than the the Threshold Slow value."},
        {IDS_SLOW_ABOVE_FAST, "The Threshold Slow value can not bigger than the the Threshold Fast value."},
        {IDS_TUNING_WRITE_FAILED, "Write Control Parameters Failed."},
        {IDS_SETTING_WRITE_FAILED, "Write Setting Failed."},
    };
    for (const auto& s : strings) platform::ui::RegisterString(module, s.id, s.text);
  });
}
