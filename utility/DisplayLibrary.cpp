/*
 * Reads the screen orientation through a table of library exports kept in memory instead of the
 * system's loader. InstallSystemLibrary fills that table, and GetS3Orientation asks for the system
 * directory, builds the full path, looks the library up and calls its initialise, state and
 * finalise entries in that order. One mutex guards the shared table, whose file names are kept in
 * lower case so that lookups ignore case.
 */
#include "utility/DisplayLibrary.h"

#include <strings.h>

#include <cstring>
#include <map>
#include <mutex>

namespace utildisplay {

namespace {

const char kSystemDirectory[] = "C:\\Windows\\System32";

struct CModules {
  std::mutex lock;
  std::map<std::string, const DISPLAY_LIBRARY_EXPORTS*> modules;  // by lower-case file name
  std::map<std::string, int> loads;
  bool readable = true;
};

CModules& Modules() {
  static CModules* s = new CModules;  // outlives static destruction
  return *s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Stores the pointer, not a copy, so the exports must outlive their entry. A null pExports removes
// the entry but leaves its load count.
void InstallSystemLibrary(const std::string& fileName, const DISPLAY_LIBRARY_EXPORTS* pExports) {
  auto& m = Modules();
  std::lock_guard<std::mutex> guard(m.lock);
  if (pExports) {
    m.modules[Lower(fileName)] = pExports;
  } else {
    m.modules.erase(Lower(fileName));
  }
}

void SetSystemDirectoryReadable(bool readable) {
  auto& m = Modules();
  std::lock_guard<std::mutex> guard(m.lock);
  m.readable = readable;
}

int LoadCount(const std::string& fileName) {
  auto& m = Modules();
  std::lock_guard<std::mutex> guard(m.lock);
  // Counts successful loads; a name not seen before is added with 0.
  return m.loads[Lower(fileName)];
}

UINT GetSystemDirectory(LPSTR pszBuffer, UINT uSize) {
  auto& m = Modules();
  std::lock_guard<std::mutex> guard(m.lock);
  if (!m.readable || !pszBuffer) return 0;
  const UINT n = static_cast<UINT>(sizeof kSystemDirectory - 1);
  // As with the Windows call, a buffer that is too small gets no text and the needed size is
  // returned: the path has 19 characters, so a size of 19 gives 20. The caller recognises this by
  // a result not below its buffer size.
  if (uSize <= n) return n + 1;
  std::memcpy(pszBuffer, kSystemDirectory, n + 1);
  return n;
}

const DISPLAY_LIBRARY_EXPORTS* LoadLibrary(LPCSTR pszPath) {
  if (!pszPath) return nullptr;
  // Only a full path into the system directory finds a system library.
  const std::string path = pszPath;
  const std::string prefix = std::string(kSystemDirectory) + "\\";
  // The directory is compared without regard to case, and a path with no file name after it is
  // refused.
  if (path.size() <= prefix.size() || strncasecmp(path.c_str(), prefix.c_str(), prefix.size()) != 0) return nullptr;
  const std::string name = Lower(path.substr(prefix.size()));
  auto& m = Modules();
  std::lock_guard<std::mutex> guard(m.lock);
  auto it = m.modules.find(name);
  if (it == m.modules.end()) return nullptr;
  ++m.loads[name];
  return it->second;
}

}  // namespace utildisplay

int GetS3Orientation(INT* pOrientation) {
  char directory[256] = {};
  const UINT n = utildisplay::GetSystemDirectory(directory, sizeof directory);
  // Loaded only by its full path: without the system directory nothing is loaded.
  if (n == 0 || n >= sizeof directory) return 0;
  std::string path = std::string(directory) + "\\VTDisply.dll";
  const DISPLAY_LIBRARY_EXPORTS* pLib = utildisplay::LoadLibrary(path.c_str());
  if (!pLib) return 0;
  if (!pLib->S3Dsp_Initialize || !pLib->S3Dsp_Initialize()) return 0;
  if (!pLib->S3Dsp_GetOrientationState) return 0;
  DWORD dwState = 0;
  const BOOL bResult = pLib->S3Dsp_GetOrientationState(&dwState);
  if (bResult) {
    INT nOrientation = 0;
    switch (dwState) {
      case 3: nOrientation = 2; break;
      case 16: nOrientation = 3; break;
      case 19: nOrientation = 1; break;
      default: nOrientation = 0; break;
    }
    // Written only after a successful state call; on failure the caller's value stays as it was.
    if (pOrientation) *pOrientation = nOrientation;
  }
  if (pLib->S3Dsp_Finalize) pLib->S3Dsp_Finalize();
  return bResult ? 1 : 0;
}
