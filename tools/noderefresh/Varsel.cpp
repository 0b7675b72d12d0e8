/*
 * Gathers the distinct vendor and product ids of the touch controllers, then has Hestrel.exe
 * remove their device collections and rescan. InitInstance drives it all: the API's enumeration
 * reports devices to CollectDevicePid, which fills m_ids, and RunHestrel then runs one command
 * after another, waiting for each up to a timeout. It returns FALSE, so no message loop starts,
 * and ExitInstance returns the number of ids.
 */
#include "tools/noderefresh/Varsel.h"

#include <shellapi.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "api/Quillon.h"
#include "platform/win32/Process.h"

namespace {

bool IsHex4(const char* p) {
  for (int i = 0; i < 4; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

}  // namespace

void WINAPI CollectDevicePid(LPVOID pContext, LPCSTR pszPath, LPCSTR, INT, INT) {
  auto* ids = static_cast<CVarselIds*>(pContext);
  if (!ids || !pszPath) return;
  char path[512];
  std::snprintf(path, sizeof path, "%s", pszPath);
  // The last character read below is at index 24, so shorter paths are refused first.
  if (std::strlen(path) < 25) return;
  // Fixed offsets fit a path such as \\?\hid#vid_1234&pid_5678: 'h' at 4, the vendor digits at 12
  // to 15, 'p' at 17, the product digits at 21 to 24.
  if ((path[4] != 'h' && path[4] != 'H') || (path[17] != 'p' && path[17] != 'P')) return;
  if (!IsHex4(path + 12) || !IsHex4(path + 21)) return;
  char vendor[5] = {}, product[5] = {};
  std::memcpy(vendor, path + 12, 4);
  std::memcpy(product, path + 21, 4);
  // Slots fill from the front, so the first empty product ends the list and is also the free slot.
  // Stored ids are compared before it is reached, ignoring case: 12ab and 12AB count once.
  for (int i = 0; i < VARSEL_MAX_IDS; ++i) {
    if (ids->szProduct[i][0] == '\0') {
      std::snprintf(ids->szVendor[i], VARSEL_ID_SIZE, "%s", vendor);
      std::snprintf(ids->szProduct[i], VARSEL_ID_SIZE, "%s", product);
      ++ids->nCount;
      return;
    }
    if (strcasecmp(ids->szProduct[i], product) == 0 && strcasecmp(ids->szVendor[i], vendor) == 0) return;
  }
  // Ten different ids already: this one is dropped.
}

std::string BuildRemoveArguments(const char* pszVendor, const char* pszProduct, int nCol) {
  char text[96];
  // Ids 1234 and 5678 with collection 3 give: remove "*VID_1234&PID_5678*Col03". The quotes keep
  // the pattern one argument.
  std::snprintf(text, sizeof text, "remove \"*VID_%s&PID_%s*Col%02d\"", pszVendor, pszProduct, nCol);
  return text;
}

std::string HestrelPath() {
  char path[512] = {};
  ::GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder = path;
  const size_t slash = folder.find_last_of('\\');
  // Keeps the trailing backslash, so the file name can be appended directly.
  folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  return folder + "Hestrel.exe";
}

DWORD RunHestrel(LPCSTR pszProgram, LPCSTR pszArguments, DWORD dwTimeout) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  // Asks for the process handle, without which there would be nothing to wait on.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = nullptr;
  info.lpFile = pszProgram;
  info.lpParameters = pszArguments;
  info.lpDirectory = nullptr;
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExA(&info)) return 0xFFFFFFFFu;
  if (!info.hProcess) return 0xFFFFFFFFu;
  // Stays WAIT_TIMEOUT when the wait does not succeed; the started program is not ended, only its
  // handle is closed.
  DWORD code = WAIT_TIMEOUT;
  if (::WaitForSingleObject(info.hProcess, dwTimeout) == WAIT_OBJECT_0 && !::GetExitCodeProcess(info.hProcess, &code))
    code = 0xFFFFFFFFu;
  ::CloseHandle(info.hProcess);
  return code;
}

BOOL CVarselApp::InitInstance() {
  AfxEnableControlContainer();
  m_ids = CVarselIds{};
  m_nRuns = 0;
  HMODULE hQuillon = ::LoadLibraryA(QUILLON_MODULE_NAME);
  if (!hQuillon) return FALSE;
  auto enumerate = reinterpret_cast<decltype(&quillon::TirokaTouchEnumDevicesForRefreshDevNode)>(
      ::GetProcAddress(hQuillon, MAKEINTRESOURCEA(173)));
  // Must run before FreeLibrary, since the function lives in that library.
  if (enumerate) enumerate(&m_ids, CollectDevicePid);
  ::FreeLibrary(hQuillon);
  if (m_ids.nCount == 0) return FALSE;
  const std::string hestrel = HestrelPath();
  for (int i = 0; i < VARSEL_MAX_IDS && m_ids.szProduct[i][0]; ++i) {
    // Two ids make 14 removals, and the rescan brings m_nRuns to 15.
    for (int col = 1; col <= 7; ++col) {
      const std::string arguments = BuildRemoveArguments(m_ids.szVendor[i], m_ids.szProduct[i], col);
      RunHestrel(hestrel.c_str(), arguments.c_str(), VARSEL_HESTREL_TIMEOUT_MS);
      ++m_nRuns;
      ::Sleep(1);
    }
  }
  // Runs once after the last removal, whatever the removals returned.
  RunHestrel(hestrel.c_str(), "rescan", VARSEL_HESTREL_TIMEOUT_MS);
  ++m_nRuns;
  return FALSE;
}

// The exit code: how many controllers were refreshed (0 when none was present).
int CVarselApp::ExitInstance() {
  CWinApp::ExitInstance();
  return m_ids.nCount;
}

int VarselMain(int argc, char** argv) {
  CVarselApp app;
  return AfxRunApp(argc, argv);
}

namespace {
struct CVarselRegistration {
  CVarselRegistration() { platform::win32::RegisterProgram("Varsel.exe", &VarselMain); }
} g_varselRegistration;
}  // namespace
