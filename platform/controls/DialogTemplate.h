// Dialog templates: each module keeps its dialogs as data that reads like its resource script,
// registered under the module handle and the dialog id, and the dialog manager builds windows
// from them:
//
//   using namespace platform::controls;
//   RegisterDialogTemplate(module, 1168,
//       Dialog(0, 0, 186, 46, "Progress", DS_MODALFRAME | WS_POPUP | WS_CAPTION, "MS Shell Dlg", 8,
//              {LText("", 1000, 7, 7, 172, 8),
//               Control("", 1042, PROGRESS_CLASSA, WS_BORDER, 7, 25, 172, 14)}));
//
// Positions and sizes are dialog units: a quarter of the font's average character width
// horizontally, an eighth of its height vertically. Every control gets WS_CHILD | WS_VISIBLE
// unless its style says WS_DISABLED / is built with Hidden().
#pragma once

#include <string>
#include <vector>

#include "win32/windlg.h"

namespace platform::controls {

struct CDialogItemTemplate {
  std::string m_className;
  int m_id = 0;
  std::string m_text;
  int x = 0, y = 0, cx = 0, cy = 0;
  DWORD m_style = 0;
  DWORD m_exStyle = 0;
  // The dialog's init data for this control: strings a list or combo box starts with.
  std::vector<std::string> m_initStrings;
};

struct CDialogTemplate {
  int x = 0, y = 0, cx = 0, cy = 0;
  std::string m_caption;
  DWORD m_style = 0;
  DWORD m_exStyle = 0;
  std::string m_className;  // empty: the dialog class (WC_DIALOG)
  std::string m_faceName = "MS Shell Dlg";
  int m_pointSize = 8;
  std::vector<CDialogItemTemplate> m_items;
};

// DIALOG / DIALOGEX with its CAPTION, STYLE and FONT statements and the control list.
CDialogTemplate Dialog(int x, int y, int cx, int cy, std::string caption, DWORD style,
                       std::string faceName, int pointSize,
                       std::vector<CDialogItemTemplate> items);

// The control statements. `style` adds to the statement's own styles.
CDialogItemTemplate Control(std::string text, int id, std::string className, DWORD style, int x,
                            int y, int cx, int cy, DWORD exStyle = 0);
CDialogItemTemplate LText(std::string text, int id, int x, int y, int cx, int cy, DWORD style = 0);
CDialogItemTemplate CText(std::string text, int id, int x, int y, int cx, int cy, DWORD style = 0);
CDialogItemTemplate RText(std::string text, int id, int x, int y, int cx, int cy, DWORD style = 0);
CDialogItemTemplate PushButton(std::string text, int id, int x, int y, int cx, int cy,
                               DWORD style = 0);
CDialogItemTemplate DefPushButton(std::string text, int id, int x, int y, int cx, int cy,
                                  DWORD style = 0);
CDialogItemTemplate CheckBox(std::string text, int id, int x, int y, int cx, int cy,
                             DWORD style = 0);
CDialogItemTemplate AutoCheckBox(std::string text, int id, int x, int y, int cx, int cy,
                                 DWORD style = 0);
CDialogItemTemplate RadioButton(std::string text, int id, int x, int y, int cx, int cy,
                                DWORD style = 0);
CDialogItemTemplate AutoRadioButton(std::string text, int id, int x, int y, int cx, int cy,
                                    DWORD style = 0);
CDialogItemTemplate GroupBox(std::string text, int id, int x, int y, int cx, int cy,
                             DWORD style = 0);
CDialogItemTemplate EditText(int id, int x, int y, int cx, int cy, DWORD style = 0);
CDialogItemTemplate ComboBox(int id, int x, int y, int cx, int cy, DWORD style = 0);
CDialogItemTemplate ListBox(int id, int x, int y, int cx, int cy, DWORD style = 0);
// The same control with the strings of the dialog's init data (list and combo boxes).
CDialogItemTemplate WithInitData(CDialogItemTemplate item, std::vector<std::string> strings);
// The same control without WS_VISIBLE (a resource script's NOT WS_VISIBLE).
CDialogItemTemplate Hidden(CDialogItemTemplate item);

// Registers (or replaces) a dialog of a module under an integer id (MAKEINTRESOURCE) or a name.
void RegisterDialogTemplate(HINSTANCE module, LPCSTR name, CDialogTemplate dialog);
void RegisterDialogTemplate(HINSTANCE module, UINT id, CDialogTemplate dialog);
// The dialog of a module (null: the process module); false when it has none of that name.
bool FindDialogTemplate(HINSTANCE module, LPCSTR name, CDialogTemplate* dialog);
void UnregisterDialogTemplates(HINSTANCE module);

// Builds a dialog from a template: the window (WC_DIALOG or the template's class, created with
// `instance`), its controls, WM_SETFONT and WM_INITDIALOG; shown when the template's style has
// WS_VISIBLE. Null when the window cannot be created.
HWND CreateDialogFromTemplate(HINSTANCE instance, const CDialogTemplate& dialog, HWND parent,
                              DLGPROC dialogProc, LPARAM initParam);

// Registers the standard and common control classes and the dialog class (once per process).
void EnsureControlClasses();

// The end state of a dialog: true (with the EndDialog result) once EndDialog was called on it.
bool DialogEnded(HWND dialog, INT_PTR* result);
// Runs a modal loop for a dialog of the calling thread until EndDialog or WM_QUIT (which is
// posted again); `filter` sees every message first and returns true when it handled it (the
// default is IsDialogMessageA). Returns the EndDialog result, or -1 when the loop ended by
// WM_QUIT or the dialog was destroyed.
INT_PTR RunDialogModalLoop(HWND dialog, bool (*filter)(void* context, MSG& msg) = nullptr,
                           void* context = nullptr);

}  // namespace platform::controls
