/*
 * Asks the graphics chip's display library for the screen orientation, finding its functions at
 * run time so that a machine without the library is simply answered with 0. The calls run in a
 * fixed order: initialise, read the state, finalise.
 */
#include "touchcore/wndcommon/DisplayOrientation.h"

#include <cstring>

namespace {

typedef BOOL(WINAPI* S3DSP_INITIALIZE)();
typedef BOOL(WINAPI* S3DSP_GETORIENTATIONSTATE)(DWORD* pState);
typedef void(WINAPI* S3DSP_FINALIZE)();

const char kLibraryName[] = "\\VTDisply.dll";

}  // namespace

namespace touchwnd {

int GetS3Orientation(INT* pOrientation) {
  char path[256 + sizeof kLibraryName] = {};
  // An accepted n is at most 255, and the buffer adds room for the name with its terminator, so
  // the copy below fits.
  const UINT n = ::GetSystemDirectoryA(path, 256);
  // Only by its full path: without the system directory nothing is loaded (a bare name would be
  // searched for, also in the current directory).
  if (n == 0 || n >= 256) return 0;
  std::memcpy(path + n, kLibraryName, sizeof kLibraryName);
  HMODULE hLibrary = ::LoadLibraryA(path);
  if (!hLibrary) return 0;
  auto pfnInitialize = reinterpret_cast<S3DSP_INITIALIZE>(::GetProcAddress(hLibrary, "S3Dsp_Initialize"));
  if (!pfnInitialize || !pfnInitialize()) return 0;
  auto pfnGetState = reinterpret_cast<S3DSP_GETORIENTATIONSTATE>(::GetProcAddress(hLibrary, "S3Dsp_GetOrientationState"));
  if (!pfnGetState) return 0;
  DWORD dwState = 0;
  const BOOL bResult = pfnGetState(&dwState);
  // With a null pOrientation the caller still learns from the return value whether a state was
  // reported.
  if (bResult && pOrientation) {
    switch (dwState) {
      case 3: *pOrientation = 2; break;
      case 16: *pOrientation = 3; break;
      case 19: *pOrientation = 1; break;
      default: *pOrientation = 0; break;
    }
  }
  auto pfnFinalize = reinterpret_cast<S3DSP_FINALIZE>(::GetProcAddress(hLibrary, "S3Dsp_Finalize"));
  if (pfnFinalize) pfnFinalize();
  return bResult ? 1 : 0;
}

}  // namespace touchwnd
