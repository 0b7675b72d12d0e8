// The dialog-template registry and the resource-script statements that build templates.
#include "platform/controls/DialogTemplate.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/ui/Resources.h"

namespace platform::controls {
namespace {

// Keeps a process-wide map of dialog templates and supplies the builder functions whose nested
// calls assemble them like resource-script statements. The control builders produce items, Dialog
// gathers these into a template, and RegisterDialogTemplate files it under a module handle and a
// normalised name. FindDialogTemplate hands back a copy. Registering, finding and unregistering
// share this one map and hold its lock while they touch it; the builders work on their own values
// and need no lock.
struct CTemplateRegistry {
  std::mutex m_lock;
  std::map<std::pair<HINSTANCE, std::string>, CDialogTemplate> m_dialogs;
};

// Created on the first call, so a static initialiser elsewhere can already register. The object is
// never deleted, which keeps the map and its lock usable while other statics are being destroyed
// at exit.
CTemplateRegistry& Registry() {
  static CTemplateRegistry* registry = new CTemplateRegistry;
  return *registry;
}

// Gives ids and names one key space: id 1168 becomes "#1168", the same key as the string "#1168".
// The integer test has to come first, because such a pointer holds a number and must not be
// dereferenced. A null name counts as id 0 and gives "#0".
std::string KeyOf(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name));
  std::string key = name ? name : "";
  // Lower-cases A to Z only, whatever the locale, so "Progress" and "PROGRESS" share one entry.
  for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return key;
}

// Registration, lookup and removal all pass through here, so null and the process module's own
// handle reach the same entries.
HINSTANCE ModuleOf(HINSTANCE module) { return module ? module : platform::ui::ProcessModule(); }

CDialogItemTemplate Item(std::string className, std::string text, int id, DWORD style, int x,
                         int y, int cx, int cy) {
  CDialogItemTemplate item;
  item.m_className = std::move(className);
  item.m_text = std::move(text);
  item.m_id = id;
  // The OR can only add bits; a caller cannot switch off visibility through `style`, which is why
  // Hidden clears it afterwards.
  item.m_style = WS_CHILD | WS_VISIBLE | style;
  item.x = x;
  item.y = y;
  item.cx = cx;
  item.cy = cy;
  return item;
}

}  // namespace

// Unlike Item, adds no style bits of its own. The extended style and window class keep their
// struct defaults.
CDialogTemplate Dialog(int x, int y, int cx, int cy, std::string caption, DWORD style,
                       std::string faceName, int pointSize,
                       std::vector<CDialogItemTemplate> items) {
  CDialogTemplate dialog;
  dialog.x = x;
  dialog.y = y;
  dialog.cx = cx;
  dialog.cy = cy;
  dialog.m_caption = std::move(caption);
  dialog.m_style = style;
  dialog.m_faceName = std::move(faceName);
  dialog.m_pointSize = pointSize;
  dialog.m_items = std::move(items);
  return dialog;
}

CDialogItemTemplate Control(std::string text, int id, std::string className, DWORD style, int x,
                            int y, int cx, int cy, DWORD exStyle) {
  CDialogItemTemplate item = Item(std::move(className), std::move(text), id, style, x, y, cx, cy);
  item.m_exStyle = exStyle;
  return item;
}

// WS_GROUP on a text begins a new group, so it also ends a run of radio buttons listed before it.
CDialogItemTemplate LText(std::string text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Item(WC_STATICA, std::move(text), id, SS_LEFT | WS_GROUP | style, x, y, cx, cy);
}
CDialogItemTemplate CText(std::string text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Item(WC_STATICA, std::move(text), id, SS_CENTER | WS_GROUP | style, x, y, cx, cy);
}
CDialogItemTemplate RText(std::string text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Item(WC_STATICA, std::move(text), id, SS_RIGHT | WS_GROUP | style, x, y, cx, cy);
}
CDialogItemTemplate PushButton(std::string text, int id, int x, int y, int cx, int cy,
                               DWORD style) {
  return Item(WC_BUTTONA, std::move(text), id, BS_PUSHBUTTON | WS_TABSTOP | style, x, y, cx, cy);
}
CDialogItemTemplate DefPushButton(std::string text, int id, int x, int y, int cx, int cy,
                                  DWORD style) {
  return Item(WC_BUTTONA, std::move(text), id, BS_DEFPUSHBUTTON | WS_TABSTOP | style, x, y, cx,
              cy);
}
CDialogItemTemplate CheckBox(std::string text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Item(WC_BUTTONA, std::move(text), id, BS_CHECKBOX | WS_TABSTOP | style, x, y, cx, cy);
}
CDialogItemTemplate AutoCheckBox(std::string text, int id, int x, int y, int cx, int cy,
                                 DWORD style) {
  return Item(WC_BUTTONA, std::move(text), id, BS_AUTOCHECKBOX | WS_TABSTOP | style, x, y, cx, cy);
}
// Has neither WS_TABSTOP nor WS_GROUP; the first button of a set needs WS_GROUP through `style` to
// separate it from the controls before it.
CDialogItemTemplate RadioButton(std::string text, int id, int x, int y, int cx, int cy,
                                DWORD style) {
  return Item(WC_BUTTONA, std::move(text), id, BS_RADIOBUTTON | style, x, y, cx, cy);
}
CDialogItemTemplate AutoRadioButton(std::string text, int id, int x, int y, int cx, int cy,
                                    DWORD style) {
  return Item(WC_BUTTONA, std::move(text), id, BS_AUTORADIOBUTTON | style, x, y, cx, cy);
}
CDialogItemTemplate GroupBox(std::string text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Item(WC_BUTTONA, std::move(text), id, BS_GROUPBOX | style, x, y, cx, cy);
}
CDialogItemTemplate EditText(int id, int x, int y, int cx, int cy, DWORD style) {
  return Item(WC_EDITA, "", id, ES_LEFT | WS_BORDER | WS_TABSTOP | style, x, y, cx, cy);
}
// `cy` covers the dropped list as well; the combo box cuts its own window to one line when
// created.
CDialogItemTemplate ComboBox(int id, int x, int y, int cx, int cy, DWORD style) {
  return Item(WC_COMBOBOXA, "", id, WS_TABSTOP | style, x, y, cx, cy);
}
CDialogItemTemplate ListBox(int id, int x, int y, int cx, int cy, DWORD style) {
  return Item(WC_LISTBOXA, "", id, LBS_NOTIFY | WS_BORDER | style, x, y, cx, cy);
}
CDialogItemTemplate WithInitData(CDialogItemTemplate item, std::vector<std::string> strings) {
  item.m_initStrings = std::move(strings);
  return item;
}
CDialogItemTemplate Hidden(CDialogItemTemplate item) {
  item.m_style &= ~static_cast<DWORD>(WS_VISIBLE);
  return item;
}

void RegisterDialogTemplate(HINSTANCE module, LPCSTR name, CDialogTemplate dialog) {
  CTemplateRegistry& registry = Registry();
  std::lock_guard lock(registry.m_lock);
  registry.m_dialogs[{ModuleOf(module), KeyOf(name)}] = std::move(dialog);
}

// MAKEINTRESOURCEA keeps the low 16 bits of the id.
void RegisterDialogTemplate(HINSTANCE module, UINT id, CDialogTemplate dialog) {
  RegisterDialogTemplate(module, MAKEINTRESOURCEA(id), std::move(dialog));
}

bool FindDialogTemplate(HINSTANCE module, LPCSTR name, CDialogTemplate* dialog) {
  CTemplateRegistry& registry = Registry();
  std::lock_guard lock(registry.m_lock);
  auto found = registry.m_dialogs.find({ModuleOf(module), KeyOf(name)});
  if (found == registry.m_dialogs.end()) return false;
  // Copied under the lock, so the caller's template survives a later replacement or removal. A
  // null `dialog` turns the call into an existence test.
  if (dialog) *dialog = found->second;
  return true;
}

void UnregisterDialogTemplates(HINSTANCE module) {
  CTemplateRegistry& registry = Registry();
  std::lock_guard lock(registry.m_lock);
  std::erase_if(registry.m_dialogs,
                [&](const auto& entry) { return entry.first.first == ModuleOf(module); });
}

}  // namespace platform::controls
