// Pellux's own executable: runs the beep monitor on the machine until it is told to end, and says
// what it played and where.
#include <cstdio>

#include "platform/winmm/WaveOut.h"
#include "sim/runner/ProgramHost.h"
#include "tools/beeper/StopSignals.h"

int main(int argc, char** argv) {
  // Both callbacks report through stdout: the first names the WAV file, the second gives the
  // result with the process id and exit code it is handed.
  runner::CProgramExecutable pellux{
      "Pellux.exe",
      "usage: Pellux [-h | --help]\n"
      "\n"
      "Runs the beep monitor on the emulated machine: it plays a tone for each controller beep whose\n"
      "beep mode selects the sound card (mode bit 0x20), into waveout.wav in the state folder, until\n"
      "another program posts \"ForceCloseMessage\", or Ctrl-C (or SIGTERM) ends it. A second instance\n"
      "exits at once. Run it beside other programs with touchrun:\n"
      "touchrun \"QuillonProbe.exe\" \"Pellux.exe\".\n"
      "\n"
      "Exit code: the beep monitor's (0 when it ended normally).\n",
      [] {
        std::printf("Pellux: the beep monitor runs; it plays the controllers' sound-card beeps into %s and ends when "
                    "a program posts \"ForceCloseMessage\" (or on Ctrl-C)\n",
                    platform::winmm::WaveFilePath().string().c_str());
      },
      [](DWORD processId, int code) {
        // Played buffers carry the id of the process that wrote them, so the tally takes just
        // those of this monitor. With a tally of 0 both text arguments below become empty strings
        // and no file is named.
        size_t tones = 0;
        for (const auto& buffer : platform::winmm::PlayedBuffers()) tones += buffer.m_processId == processId ? 1 : 0;
        std::printf("Pellux: %zu tone(s) played%s%s; exit code %d\n", tones, tones ? ", kept in " : "",
                    tones ? platform::winmm::WaveFilePath().string().c_str() : "", code);
      }};
  // Has to come before the run, whose result main returns directly. A signal during start-up is
  // not lost: the forwarding thread looks for the hidden window up to 200 times, 50 ms apart, so
  // for about 10 seconds.
  pellux::ForwardStopSignals();
  return runner::RunProgramOfMachine(pellux, argc, argv);
}
