#include "touchcore/wndcommon/DisplayOrientation.h"

namespace touchwnd {

int GetS3Orientation(INT* pOrientation) {
  // The machine has no system-directory call: the library is looked for by its bare name.
  HMODULE hLibrary = ::LoadLibraryA("VTDisply.dll");
  if (!hLibrary) return 0;
  using InitializeProc = BOOL (*)();
  using GetStateProc = BOOL (*)(DWORD*);
  using FinalizeProc = void (*)();
  auto pfnInitialize = reinterpret_cast<InitializeProc>(::GetProcAddress(hLibrary, "S3Dsp_Initialize"));
  if (!pfnInitialize || !pfnInitialize()) return 0;
  auto pfnGetState = reinterpret_cast<GetStateProc>(::GetProcAddress(hLibrary, "S3Dsp_GetOrientationState"));
  if (!pfnGetState) return 0;
  DWORD dwState = 0;
  const BOOL bResult = pfnGetState(&dwState);
  if (bResult) {
    switch (dwState) {
      case 3: *pOrientation = 2; break;
      case 16: *pOrientation = 3; break;
      case 19: *pOrientation = 1; break;
      default: *pOrientation = 0; break;
    }
  }
  if (auto pfnFinalize = reinterpret_cast<FinalizeProc>(::GetProcAddress(hLibrary, "S3Dsp_Finalize"))) pfnFinalize();
  return bResult ? 1 : 0;
}

}  // namespace touchwnd
