/*
 * Registers a library module whose three exports are the functions defined here; a program that
 * calls the orientation export gets the primary display's rotation, read afresh on each call and
 * turned into the chip's state number.
 */
#include "sim/machine/DisplayLibrary.h"

#include "platform/ui/Displays.h"
#include "platform/win32/Process.h"

namespace sim {

namespace {

BOOL WINAPI S3Dsp_Initialize() { return TRUE; }

BOOL WINAPI S3Dsp_GetOrientationState(DWORD* pState) {
  if (!pState) return FALSE;
  DWORD dwOrientation = DMDO_DEFAULT;
  // With no display marked primary the default orientation stays, and the state reported is 0.
  for (const auto& display : platform::ui::GetDisplays())
    if (display.m_primary) dwOrientation = display.m_orientation;
  *pState = DisplayLibraryStateOf(dwOrientation);
  return TRUE;
}

void WINAPI S3Dsp_Finalize() {}

}  // namespace

DWORD DisplayLibraryStateOf(DWORD dwOrientation) {
  switch (dwOrientation) {
    case DMDO_90: return 19;
    case DMDO_180: return 3;
    case DMDO_270: return 16;
    default: return 0;
  }
}

void InstallDisplayLibrary() {
  platform::win32::CLibraryDefinition library;
  // RemoveDisplayLibrary unregisters by this same constant, so the two must agree.
  library.fileName = DISPLAY_LIBRARY_FILE;
  library.folder = platform::win32::SystemFolder();
  library.exports = {
      {1, "S3Dsp_Initialize", reinterpret_cast<FARPROC>(&S3Dsp_Initialize)},
      {2, "S3Dsp_GetOrientationState", reinterpret_cast<FARPROC>(&S3Dsp_GetOrientationState)},
      {3, "S3Dsp_Finalize", reinterpret_cast<FARPROC>(&S3Dsp_Finalize)},
  };
  platform::win32::RegisterLibrary(std::move(library));
}

void RemoveDisplayLibrary() { platform::win32::UnregisterLibrary(DISPLAY_LIBRARY_FILE); }

}  // namespace sim
