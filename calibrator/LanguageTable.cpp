/*
 * Holds the calibrator's user-visible texts for one language at a time. Picking a language turns
 * its index into a file name, prefixes the folder part of the application name, and reads the keys
 * of section "String" through a temporary stream into m_Strings. Lookup then goes from key name to
 * string. Loading and lookup share g_LanguageKeys and StringIndexOfKey, so both agree on which
 * string belongs to a key. Loading another language overwrites the same strings in place.
 */
#include "calibrator/LanguageTable.h"

#include <afxwin.h>
#include <strings.h>

#include "calibrator/TextFile.h"
#include "utility/ini/IniFile.h"

namespace sorvane {

// The position in this list is the language number that SelectLanguage takes and m_nLanguage
// keeps: 0 is touch_e.ini, 16 is touch_kor.ini. Reordering the list changes what a stored number
// means.
const char* const g_LanguageFiles[LANGUAGE_FILES] = {
    "touch_e.ini",   "touch_tch.ini", "touch_sch.ini", "touch_jap.ini", "touch_spa.ini", "touch_fre.ini",
    "touch_ger.ini", "touch_ita.ini", "touch_por.ini", "touch_dut.ini", "touch_cze.ini", "touch_den.ini",
    "touch_fin.ini", "touch_heb.ini", "touch_nor.ini", "touch_swe.ini", "touch_kor.ini",
};

// The keys in table order; the three strings after OEMProductName have no key.
const LANGUAGE_KEY g_LanguageKeys[LANGUAGE_KEYS] = {
    {"Interface", "Interface"},
    {"Type", "Type"},
    {"FWVersion", "Version"},
    {"BaudRate", "Baud Rate"},
    {"PanelList", "Panel List"},
    {"ActivePanel", "Active Panel"},
    {"AddPanel", "Add Panel"},
    {"SearchPanel", "Search Panel"},
    {"RemovePanel", "Remove Panel"},
    {"Sound", "Sound"},
    {"NoSound", "No Sound"},
    {"SoundTouchDown", "Sound Touch Down"},
    {"SoundTouchUp", "Sound Touch Up"},
    {"MouseMode", "Mouse Mode"},
    {"Desktop", "Desktop Mode"},
    {"Drawing", "Drawing Mode"},
    {"ModeButton", "Mode Button"},
    {"DoubleClickSpeed", "Double Click Speed"},
    {"DoubleClickArea", "Double Click Area"},
    {"SlowDown", "Slower"},
    {"SpeedUp", "Faster"},
    {"ShrinkArea", "Smaller"},
    {"ExpandArea", "Larger"},
    {"DrawTest", "Draw Test"},
    {"Cal4Pt", "Cal 4 Pt"},
    {"About", "About"},
    {"Quit", "Quit"},
    {"Advanced", "Advanced"},
    {"Advance", "Advance"},
    {"Cal25Page", "Cal 25 Page"},
    {"Clear", "Clear"},
    {"Cal25Pt", "Cal 25 Pt"},
    {"OEMProductName", " "},
    {"CalHint", "Please touch the blinking symbol until beep or stop blinking"},
    {"4PtsCalOk", "4 points calibration finished. Press Ok to continue."},
    {"4PtsCalFail", "4 points calibration fail! Calibrate again?"},
    {"25PtsCalOk", "25 points calibration finished. Press Ok to continue."},
    {"25PtsCalFail", "25 points calibration fail! Calibrate again?"},
    {"EEPROMFail", "Access EEPROM fail! Please Check it again!"},
    {"TrayDesktop", "Tray Desktop"},
    {"TrayDrawing", "Tray Drawing"},
    {"TrayName", "Tray Name"},
    {"TrayMenuRightButton", "Tray Menu Right Button"},
    {"TrayMenuButton", "Tray Menu Button"},
    {"TrayExit", "Tray Exit"},
    {"AddDeviceFound", "Add Device Found"},
    {"AddThisDevice", "Add This Device"},
    {"NoMoreDevice", "No More Device"},
    {"DeviceFoundOn", "Device Found On"},
    {"ConfirmToRemove", "Confirm To Remove"},
    {"ConfirmToClear25Pts", "Confirm To Clear 25 Pts"},
    {"Language", "Language"},
    {"General", "General"},
    {"Setting", "Setting"},
    {"Frequency", "Frequency"},
    {"Duration", "Duration"},
    {"Visibility", "Cursor Visibility"},
    {"MultiMonitors", "Use Multiple Monitors"},
    {"Monitors", "Monitors"},
    {"InstalledController", "Installed Controller"},
    {"AutoMapping", "Auto Mapping"},
    {"Apply", "Apply"},
    {"NormalMode", "Normal Mode"},
    {"ClickOnTouch", "Click On Touch"},
    {"ClickOnRelease", "Click On Release"},
    {"SpecialMode", "Special Mode"},
    {"Information", "Information"},
    {"ResolutionChanged", "The display resolution is changed! Please close Lumitab and launch again!"},
    {"ParameterAdjustment", "Parameter Adjustment"},
    {"Parameter", "Parameter"},
    {"ParameterA", "Parameter A"},
    {"ParameterB", "Parameter B"},
    {"ParameterC", "Parameter C"},
    {"ParameterD", "Parameter D"},
    {"ParameterE", "Parameter E"},
    {"ParameterF", "Parameter F"},
    {"FilterSwitch", "Filter Switch"},
    {"FilterEnable", "Filter Enable"},
    {"FilterDisable", "Filter Disable"},
    {"LiftOff", "Lift Off"},
    {"Count", "Count"},
    {"Range", "Range"},
    {"SplitDisplayEnable", "Split Display Enable"},
    {"SplitSetting", "Split Setting"},
    {"Resolution", "Resolution"},
    {"Location", "Location"},
    {"CurrentResolution", "Current Resolution"},
    {"Left", "Left"},
    {"Right", "Right"},
    {"Top", "Top"},
    {"Bottom", "Bottom"},
    {"OffsetX", "Offset X"},
    {"OffsetY", "Offset Y"},
    {"Pixel", "Pixel"},
    {"AdapterResolution", "Adapter Resolution"},
    {"TouchPanelLocation", "Touch Panel Location"},
    {"OK", "Ok"},
    {"Cancel", "Cancel"},
    {"Half", "Upper Half"},
    {"Quarter", "Quarter"},
    {"LeftHalf", "Left Half"},
    {"TouchSensitivity", "Touch Sensitivity"},
    {"GainFactor", "Gain Factor"},
    {"Signal", "Signal"},
    {"IntegrationConst", "Integration Const"},
    {"IntegrationGain", "Integration Gain"},
    {"BiasVoltage", "Bias Voltage"},
    {"Update", "Update"},
    {"Validate", "Validate"},
    {"CapSetting", "Cap Setting"},
    {"Restart", "Restart"},
    {"RestartWarnning", "It needs minitues to restart the controller. Please do not touch the touch screen before wait cursor disappered"},
    {"TakeEffect", "Take Effect"},
    {"PanelSize", "Panel Size"},
    {"Strong", "Strong"},
    {"Weak", "Weak"},
    {"SampleTime", "Sample Time"},
    {"BoundCoeff", "Bound Coeff"},
    {"Bound", "Bound"},
    {"BoundDefault", "Bound Default"},
    {"BoundSwitch", "Bound Switch"},
    {"BoundEnable", "Bound Enable"},
    {"BoundDisable", "Bound Disable"},
    {"TouchScope", "Support Constant Touch"},
    {"AutoRightButton", "Auto Right Button"},
    {"Time", "Time"},
    {"Second", "sec"},
    {"OnePointCalibrate", "One Point Calibrate"},
    {"TouchScopePage", "Mouse Emulation"},
    {"Option", "Option"},
    {"OnePtsApply", "Applied for next booting ?"},
    {"ClickOnTouchNoMove", "Click On Touch No Move"},
    {"ClickOnReleaseNoMove", "Click On Release No Move"},
    {"SupportEdge", "Support Edge"},
    {"SupportTouch", "Support Touch"},
    {"SupportCursorStabilization", "Support Cursor Stabilization"},
    {"RightHalf", "Right Half"},
    {"UpperHalf", "Upper Half"},
    {"BottomHalf", "Bottom Half"},
    {"Quarter1", "Quarter 1"},
    {"Quarter2", "Quarter 2"},
    {"Quarter3", "Quarter 3"},
    {"Quarter4", "Quarter 4"},
    {"Customized", "Customized"},
    {"Configuration", "Configuration"},
    {"SplitDisplay", "Split Display"},
    {"WorkingArea", "Working Area"},
    {"AccessEEPROM", "Access EEPROM"},
    {"ReadEEPROM", "Read EEPROM"},
    {"WriteEEPROM", "Write EEPROM"},
    {"DeviceDone", "Device Done"},
    {"DeviceScanned", "Device Scanned"},
    {"DeviceFounded", "Device Founded"},
    {"DeviceAdded", "Device Added"},
    {"ClickHere", "Click Here"},
    {"Sensitivity", "Sensitivity"}
};

namespace {
// Index of the string bound to key k: the three unkeyed strings follow OEMProductName (key 32).
constexpr int kOemProductNameKey = 32;
// Keys 0 to 32 map to the same index, later keys skip three. CalHint, key 33, lands at 36, and the
// last key, 155, at 158, the end of the 159 strings. Indexes 33 to 35 are reached by no key, so
// code that wants them has to index m_Strings directly. Moving OEMProductName within
// g_LanguageKeys means changing the constant as well, or every lookup and load after it shifts.
int StringIndexOfKey(int k) { return k <= kOemProductNameKey ? k : k + 3; }
}  // namespace

// The new index is recorded before the file is read and regardless of whether it opens. With a
// missing file, m_nLanguage still names the chosen language while the texts are the English
// defaults.
void CLanguageTable::SelectLanguage(int nIndex) {
  // The check also guards the array access below; a rejected index leaves both the current
  // language and its strings as they were.
  if (nIndex < 0 || nIndex >= LANGUAGE_FILES) return;
  m_nLanguage = nIndex;
  // The temporary path string lives until the end of this statement, so the pointer from c_str()
  // stays valid for the whole load.
  LoadStrings(MakeAppPath(g_LanguageFiles[nIndex]).c_str());
}

// Only the folder part of the application name is used, and what follows the last backslash is
// dropped. With the name "C:\X\App" and "touch_e.ini", the last backslash is at 4, the first 5
// characters are kept, and the result is "C:\X\touch_e.ini". A null application name counts as
// empty and yields the bare file name.
std::string CLanguageTable::MakeAppPath(LPCSTR pszFileName) {
  // The application name is the program's name without folder: the file stays a bare name,
  // opened in the current directory.
  const std::string app = AfxGetAppName() ? AfxGetAppName() : "";
  const size_t at = app.rfind('\\');
  // The + 1 keeps the backslash itself, so no separator has to be added before the file name.
  return at == std::string::npos ? std::string(pszFileName) : app.substr(0, at + 1) + pszFileName;
}

// Goes through the whole key table on each call, so that no keyed text of the previous language
// remains beside those of the new one. The three strings without a key are left untouched.
void CLanguageTable::LoadStrings(LPCSTR pszPath) {
  // OpenTextFile gives a null stream when the file cannot be read. The loop below still runs then,
  // which is how the defaults get into the table.
  CIniFile ini(OpenTextFile(pszPath));
  for (int k = 0; k < LANGUAGE_KEYS; ++k)
    ini.GetString("String", g_LanguageKeys[k].pszKey, m_Strings[StringIndexOfKey(k)], g_LanguageKeys[k].pszDefault);
}

// Linear search that ignores case and compares whole names, so "Advance" does not match
// "Advanced". For example, "calhint" matches key 33 and gives the address of m_Strings[36]. The
// pointer refers into this table: it lasts as long as the table does, and its text changes with
// the next load. pszKey must not be null.
const std::string* CLanguageTable::Find(LPCSTR pszKey) const {
  for (int k = 0; k < LANGUAGE_KEYS; ++k)
    if (strcasecmp(g_LanguageKeys[k].pszKey, pszKey) == 0) return &m_Strings[StringIndexOfKey(k)];
  // Callers have to test for this before dereferencing, since an unknown key gets no default text.
  return nullptr;
}

}  // namespace sorvane
