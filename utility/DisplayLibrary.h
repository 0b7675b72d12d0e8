// The optional display library of the graphics chip (VTDisply.dll in the system directory) and
// the orientation it reports. Libraries are reached through a small module table: a library is
// present when a module of that file name has been installed on the machine; the lookup is by
// full path in the system directory and by export name, as LoadLibraryA and GetProcAddress do.
#pragma once

#include <windows.h>

#include <string>

struct DISPLAY_LIBRARY_EXPORTS {
  BOOL (*S3Dsp_Initialize)();
  BOOL (*S3Dsp_GetOrientationState)(DWORD* pState);
  void (*S3Dsp_Finalize)();
};

namespace utildisplay {

// Installs (or, with nullptr, removes) the module of a file name in the system directory.
void InstallSystemLibrary(const std::string& fileName, const DISPLAY_LIBRARY_EXPORTS* pExports);
// Whether the system directory can be read (a failure knob).
void SetSystemDirectoryReadable(bool readable);
// How many times a library was loaded (for tests).
int LoadCount(const std::string& fileName);

// The machine's system directory into the buffer; 0 when it cannot be read.
UINT GetSystemDirectory(LPSTR pszBuffer, UINT uSize);
// The module loaded from a full path; nullptr when no such module is installed.
const DISPLAY_LIBRARY_EXPORTS* LoadLibrary(LPCSTR pszPath);

}  // namespace utildisplay

// The orientation the display library reports (map: state 3 -> 2, 16 -> 3, 19 -> 1, else 0);
// non-zero with *pOrientation set when it reports one, 0 when it is missing or fails.
int GetS3Orientation(INT* pOrientation);
