/*
 * Raises the system's double-click time and area when they lie below fixed minimums, with values
 * from an ini file beside the program or built-in defaults. InitInstance does all the work,
 * collects what took effect as bits in m_nChanged and returns FALSE, so no message loop starts;
 * ExitInstance hands the bits out as the exit code. A static object registers the entry function
 * under the program's name.
 */
#include "tools/clicksettings/Mirtane.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/Process.h"
#include "utility/ini/IniFile.h"

void GetModuleIniPath(LPSTR pszPath) {
  char* slash = std::strrchr(pszPath, '\\');
  char* name = slash ? slash + 1 : pszPath;
  // For "C:\App\Mirtane.exe" the name starts at offset 7, which leaves 505 bytes. A very long
  // folder cuts the new name short instead of overrunning the buffer.
  const size_t room = MIRTANE_PATH_SIZE - static_cast<size_t>(name - pszPath);
  std::strncpy(name, "HIDTouch.ini", room - 1);
  pszPath[MIRTANE_PATH_SIZE - 1] = '\0';
}

int GetModuleIniInt(LPCSTR pszSection, LPCSTR pszKey, int* pValue, int nDefault) {
  char path[MIRTANE_PATH_SIZE] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
  // A length equal to the buffer size means the path was truncated, so its folder can't be relied
  // on.
  if (length == 0 || length >= sizeof path) return 0;
  GetModuleIniPath(path);
  // The file is read through the system's file functions and handed to the reader as a stream.
  std::string text;
  if (!CIniFile::ReadTextFile(path, &text)) return 0;
  // fmemopen reads from the string's own memory, so `text` must stay alive and unchanged until the
  // reader is deleted. An empty file gives the reader a null stream.
  std::FILE* stream = text.empty() ? nullptr : ::fmemopen(text.data(), text.size(), "rb");
  auto* ini = new CIniFile(stream);
  ini->GetInt(pszSection, pszKey, pValue, nDefault);
  delete ini;
  return 1;
}

BOOL CMirtaneApp::InitInstance() {
  AfxEnableControlContainer();
  Enable3dControls();
  m_nChanged = 0;
  int speed = MIRTANE_DEFAULT_SPEED, size = MIRTANE_DEFAULT_SIZE;
  // With 400 ms now, DBCLICKSPEED=700 sets 700 and a missing key sets 600; 500 ms or more is left
  // alone.
  if (::GetDoubleClickTime() < MIRTANE_MIN_DBCLICK_TIME) {
    int value = MIRTANE_DEFAULT_SPEED;
    // A value of 0 or below would make double-clicking impossible: the default stays.
    if (GetModuleIniInt(MIRTANE_SECTION, "DBCLICKSPEED", &value, MIRTANE_DEFAULT_SPEED) && value > 0) speed = value;
    // Only a change that took is reported in the exit code.
    if (::SystemParametersInfoA(SPI_SETDOUBLECLICKTIME, static_cast<UINT>(speed), nullptr, SPIF_UPDATEINIFILE))
      m_nChanged |= MIRTANE_SET_TIME;
  }
  // One short side is enough to set both: 60x40 becomes 80x80 with the default.
  if (::GetSystemMetrics(SM_CXDOUBLECLK) < MIRTANE_MIN_DBCLICK_SIZE ||
      ::GetSystemMetrics(SM_CYDOUBLECLK) < MIRTANE_MIN_DBCLICK_SIZE) {
    int value = MIRTANE_DEFAULT_SIZE;
    if (GetModuleIniInt(MIRTANE_SECTION, "DBCLICKSIZE", &value, MIRTANE_DEFAULT_SIZE) && value > 0) size = value;
    const BOOL bHeight =
        ::SystemParametersInfoA(SPI_SETDOUBLECLKHEIGHT, static_cast<UINT>(size), nullptr, SPIF_UPDATEINIFILE);
    const BOOL bWidth =
        ::SystemParametersInfoA(SPI_SETDOUBLECLKWIDTH, static_cast<UINT>(size), nullptr, SPIF_UPDATEINIFILE);
    // Tested after both calls, so a failed height does not keep the width from being set.
    if (bHeight && bWidth) m_nChanged |= MIRTANE_SET_SIZE;
  }
  return FALSE;
}

int CMirtaneApp::ExitInstance() {
  CWinApp::ExitInstance();
  return m_nChanged;
}

int MirtaneMain(int argc, char** argv) {
  CMirtaneApp app;
  return AfxRunApp(argc, argv);
}

namespace {
struct CMirtaneRegistration {
  CMirtaneRegistration() { platform::win32::RegisterProgram("Mirtane.exe", &MirtaneMain); }
} g_mirtaneRegistration;
}  // namespace
