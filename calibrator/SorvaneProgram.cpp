// The program "Sorvane.exe" of the machine: each process makes its own application object and
// runs it as the platform's start-up does.
#include <afxwin.h>

#include "calibrator/DravenilApp.h"
#include "platform/win32/Process.h"

namespace {

int SorvaneMain(int argc, char** argv) {
  sorvane::CDravenilApp app;
  return AfxRunApp(argc, argv);
}

struct CSorvaneRegistration {
  CSorvaneRegistration() { platform::win32::RegisterProgram("Sorvane.exe", &SorvaneMain); }
} g_sorvaneRegistration;

}  // namespace
