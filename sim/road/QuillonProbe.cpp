// The program "QuillonProbe.exe" and the main job's start of it, with the beep monitor "Pellux.exe"
// beside it: the probe has the controllers beep through the sound card while it strokes.
#include "sim/road/QuillonProbe.h"

#include <windows.h>

#include <cstdio>
#include <functional>
#include <strings.h>
#include <mutex>
#include <string>
#include <vector>

#include "api/Quillon.h"
#include "platform/win32/Process.h"
#include "platform/winmm/WaveOut.h"
#include "sim/machine/Machine.h"
#include "sim/runner/ProgramHost.h"
#include "tools/beeper/Pellux.h"

namespace {

// The library as this process loaded it. Every process of the machine runs this program's code in
// one host process, so the handle is the process's own, never a global: two probes at once each
// load and free their own reference.
template <typename F>
F Export(HMODULE hQuillon, WORD ordinal) {
  // The WORD ordinal keeps the high bits of the name pointer zero, which is how GetProcAddress
  // tells an ordinal from a string. An ordinal without an export gives null, and nothing here
  // checks for it before the call.
  return reinterpret_cast<F>(::GetProcAddress(hQuillon, MAKEINTRESOURCEA(ordinal)));
}
// Takes the function's type from its declaration in the quillon namespace without linking to it.
// It needs a variable named hQuillon in scope, and the ordinal must belong to the named function:
// the cast would hide a mismatch.
#define QUILLON(ordinal, name) Export<decltype(&quillon::name)>(hQuillon, ordinal)

struct CFound {
  TOUCH_DEVICE_DESC desc{};
  std::string product;
};

// Called once per controller while ProbeMain enumerates; pContext is ProbeMain's vector of CFound.
// Path and product are copied, so the entries do not depend on the library's strings afterwards. A
// path too long for szDevicePath is cut, and a null product becomes an empty string.
void WINAPI OnController(LPVOID pContext, LPCSTR pszPath, LPCSTR pszProduct, INT nIn, INT nOut) {
  CFound found;
  std::snprintf(found.desc.szDevicePath, sizeof found.desc.szDevicePath, "%s", pszPath);
  found.desc.nInputLength = nIn;
  found.desc.nOutputLength = nOut;
  found.product = pszProduct ? pszProduct : "";
  static_cast<std::vector<CFound>*>(pContext)->push_back(found);
}

struct CArrived {
  std::mutex lock;
  std::vector<std::pair<std::string, TOUCH_POINT_INFO>> points;
};

// pUserData is the CArrived given at registration. The whole record is copied under the lock and
// stored with its device path, because one registration serves all controllers and ProbeMain later
// sorts the points by path.
LRESULT WINAPI OnTouchReport(ULONG_PTR pUserData, WPARAM, LPARAM lParam) {
  auto* arrived = reinterpret_cast<CArrived*>(pUserData);
  const auto* info = reinterpret_cast<const TOUCH_POINT_INFO*>(lParam);
  std::lock_guard<std::mutex> guard(arrived->lock);
  arrived->points.emplace_back(info->szDevicePath, *info);
  return 0;
}

struct CPackets {
  std::mutex lock;
  std::vector<std::vector<BYTE>> reports;
};

// The callback gets no length, so it copies a fixed MT_PACKET_LENGTH bytes; pReport must point to
// at least that many.
void WINAPI OnPacket(ULONG_PTR pUserData, BYTE* pReport) {
  auto* packets = reinterpret_cast<CPackets*>(pUserData);
  std::lock_guard<std::mutex> guard(packets->lock);
  packets->reports.emplace_back(pReport, pReport + MT_PACKET_LENGTH);
}

void WINAPI OnPnP(ULONG_PTR, DWORD dwArrival) {
  std::printf("  PnP notification: %s\n", dwArrival ? "arrival" : "removal");
}

void SetFormat(HMODULE hQuillon, const TOUCH_DEVICE_DESC& desc, BYTE format);

// The simulated person strokes each panel from the lower left to the upper right, and lifts.
void Stroke() {
  for (const auto& c : sim::CEmulatedMachine::Get().Controllers()) {
    // Nine touching readings from (300,300) to (300 + 180 * 8, 300 + 160 * 8) = (1740,1580). The
    // lift below repeats that last point, so a change to the steps or the count must change it
    // too.
    for (int i = 0; i <= 8; ++i) c->Touch(static_cast<uint16_t>(300 + 180 * i), static_cast<uint16_t>(300 + 160 * i), true);
    c->Touch(1740, 1580, false);
  }
}

void PumpFor(DWORD ms);

// Pumps this thread's messages (the library's windows live on it) until the count stops growing.
size_t WaitForQuiet(const std::function<size_t()>& count) {
  // Each round pumps for 50 ms, so the wait ends after about 3 s at the latest. Counts of 0, 4, 9,
  // 9 end it in the fourth round with 9.
  size_t last = 0;
  for (int i = 0; i < 60; ++i) {
    PumpFor(50);
    const size_t now = count();
    // Two equal counts of zero do not end the wait: the first report may still be on its way. Only
    // when nothing comes at all do the 60 rounds run out, and the result is 0.
    if (now == last && now != 0) break;
    last = now;
  }
  return last;
}

void PumpFor(DWORD ms) {
  const DWORD start = ::GetTickCount();
  MSG msg;
  // The unsigned difference stays right when the tick count wraps around to zero.
  while (::GetTickCount() - start < ms) {
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
    ::Sleep(5);
  }
}

// Beep on touch through the sound card (the beep monitor plays it) while the probe strokes;
// returns the mode it replaced, or -1 when it could not be read.
int SetSoundCardBeep(HMODULE hQuillon, const TOUCH_DEVICE_DESC& desc) {
  const HTOUCHDEV h = reinterpret_cast<HTOUCHDEV>(static_cast<ULONG_PTR>(QUILLON(3, TirokaTouchOpenDevice)(desc)));
  if (!h) return -1;
  BYTE mode = 0;
  int previous = -1;
  // If the mode cannot be read it is not changed either, and the -1 returned makes RestoreBeepMode
  // leave this controller alone.
  if (QUILLON(16, GetBeepMode)(h, &mode)) {
    previous = mode;
    // Clears bit 0x10, sets bits 0x20 and 0x01 and keeps the others: 0x52 becomes 0x42, then 0x63.
    QUILLON(15, SetBeepMode)(h, (mode & ~0x10u) | 0x21u);
  }
  QUILLON(4, TirokaTouchCloseDevice)(h);
  return previous;
}

void RestoreBeepMode(HMODULE hQuillon, const TOUCH_DEVICE_DESC& desc, int mode) {
  if (mode < 0) return;
  const HTOUCHDEV h = reinterpret_cast<HTOUCHDEV>(static_cast<ULONG_PTR>(QUILLON(3, TirokaTouchOpenDevice)(desc)));
  if (!h) return;
  QUILLON(15, SetBeepMode)(h, static_cast<DWORD>(mode));
  QUILLON(4, TirokaTouchCloseDevice)(h);
}

void SetFormat(HMODULE hQuillon, const TOUCH_DEVICE_DESC& desc, BYTE format) {
  const HTOUCHDEV h = reinterpret_cast<HTOUCHDEV>(static_cast<ULONG_PTR>(QUILLON(3, TirokaTouchOpenDevice)(desc)));
  if (!h) return;
  QUILLON(5, SetHidReportFormat)(h, format);
  QUILLON(4, TirokaTouchCloseDevice)(h);
}

// Returns 3 when the library does not load, 1 when no controller was found or one of them
// delivered no touch report in the raw stroke, and 0 otherwise.
int ProbeMain(int, char**) {
  std::printf("QuillonProbe (process %lu): loading %s\n", static_cast<unsigned long>(::GetCurrentProcessId()),
              QUILLON_MODULE_NAME);
  const HMODULE hQuillon = ::LoadLibraryA(QUILLON_MODULE_NAME);
  if (!hQuillon) {
    std::printf("  cannot load it (error %lu)\n", static_cast<unsigned long>(::GetLastError()));
    return 3;
  }
  int reached = 0, empty = 0;
  // The conditional picks which of the two counters is incremented, so together they come to 177.
  for (WORD ordinal = 1; ordinal <= 177; ++ordinal)
    (::GetProcAddress(hQuillon, MAKEINTRESOURCEA(ordinal)) ? reached : empty)++;
  std::printf("  exports reached by ordinal: %d (ordinals without an export: %d)\n", reached, empty);

  std::vector<CFound> found;
  QUILLON(2, TirokaTouchEnumDevices)(&found, OnController);
  std::printf("  controllers (TirokaTouchEnumDevices): %zu\n", found.size());
  for (const auto& f : found) {
    const HTOUCHDEV h = reinterpret_cast<HTOUCHDEV>(static_cast<ULONG_PTR>(QUILLON(3, TirokaTouchOpenDevice)(f.desc)));
    // Zeroed, so that a controller that cannot be opened prints empty names and report id 0.
    char model[64] = {}, type[64] = {}, version[64] = {};
    BYTE reportId = 0;
    if (h) {
      QUILLON(25, TirokaTouchGetDevModelName)(h, model);
      QUILLON(26, TirokaTouchGetDevTypeName)(h, type);
      QUILLON(27, TirokaTouchGetDevVersion)(h, version);
      QUILLON(32, GetReportID)(h, &reportId);
      QUILLON(4, TirokaTouchCloseDevice)(h);
    }
    std::printf("    %s\n      \"%s\"  model \"%s\"  type \"%s\"  version \"%s\"  report id %u\n", f.desc.szDevicePath,
                f.product.c_str(), model, type, version, reportId);
  }

  CArrived arrived;
  CPackets packets;
  // The library gets the addresses of the two locals above, so the registrations must end before
  // this function returns. The values returned for PnP and multi-touch are kept because
  // unregistering needs them.
  const DWORD pnp = QUILLON(161, TirokaTouchRegisterPnPNotify)(OnPnP, 0);
  const DWORD multi = QUILLON(171, RegisterKYROMultiTouchPM)(OnPacket, reinterpret_cast<ULONG_PTR>(&packets));
  const DWORD begun = QUILLON(156, TirokaTouchBeginTPNotifyC)(reinterpret_cast<ULONG_PTR>(&arrived), OnTouchReport);
  std::printf("  touch notification of all controllers: %s; multi-touch packet callback %s\n",
              begun ? "begun" : "not begun", multi ? "registered" : "not registered");
  // One entry per controller in the order of found, -1 included, so that the same index finds the
  // mode again when it is restored.
  std::vector<int> beepModes;
  for (const auto& f : found) beepModes.push_back(SetSoundCardBeep(hQuillon, f.desc));
  // In the controllers' reporting mode the touches reach the system's digitizer collections,
  // which the library sees through raw input; with the reports switched to raw points they reach
  // the touch notification.
  Stroke();
  const size_t packetCount = WaitForQuiet([&] {
    std::lock_guard<std::mutex> guard(packets.lock);
    return packets.reports.size();
  });
  {
    // Held while printing, since a packet arriving meanwhile could reallocate the vector and leave
    // the reference to its first report dangling.
    std::lock_guard<std::mutex> guard(packets.lock);
    std::printf("  stroke in the reporting mode: %zu multi-touch packet(s) through raw input", packetCount);
    if (!packets.reports.empty()) {
      const auto& r = packets.reports.front();
      // Coordinates are two bytes, low byte first: 0x2C, 0x01 gives 0x012C = 300. The contact
      // count is read as a signed byte.
      std::printf(", first: report id %u, %d contact(s), contact 0 at (%u,%u) tip %u", r[0], static_cast<signed char>(r[1]),
                  r[4] | (r[5] << 8), r[6] | (r[7] << 8), r[2]);
    }
    std::printf("\n");
  }
  // Must come before the second stroke, whose touches are meant for the touch notification.
  for (const auto& f : found) SetFormat(hQuillon, f.desc, HID_RAW);
  Stroke();
  // Only the wait matters here; the points are counted per controller below.
  WaitForQuiet([&] {
    std::lock_guard<std::mutex> guard(arrived.lock);
    return arrived.points.size();
  });
  for (const auto& f : found) SetFormat(hQuillon, f.desc, HID_CALED);
  for (size_t i = 0; i < found.size(); ++i) RestoreBeepMode(hQuillon, found[i].desc, beepModes[i]);
  // All callbacks are ended while the library is still loaded and the locals they write to still
  // exist.
  QUILLON(157, TirokaTouchStopTPNotify)();
  QUILLON(89, UnRegisterKYROMutliTouch)(multi);
  QUILLON(162, TirokaTouchUnRegisterPnPNotify)(pnp);
  std::printf("  stroke with raw reports, touch notifications per controller:\n");
  int missing = 0;
  for (const auto& f : found) {
    std::vector<TOUCH_POINT_INFO> mine;
    {
      std::lock_guard<std::mutex> guard(arrived.lock);
      // Device paths are compared without regard to case, as Windows treats them.
      for (const auto& [path, info] : arrived.points)
        if (::strcasecmp(path.c_str(), f.desc.szDevicePath) == 0) mine.push_back(info);
    }
    std::printf("    %s: %zu touch report(s)", f.desc.szDevicePath, mine.size());
    if (!mine.empty()) {
      std::printf(", first (%ld,%ld) status 0x%02lX, last (%ld,%ld) status 0x%02lX", static_cast<long>(mine.front().x),
                  static_cast<long>(mine.front().y), static_cast<unsigned long>(mine.front().dwStatus),
                  static_cast<long>(mine.back().x), static_cast<long>(mine.back().y),
                  static_cast<unsigned long>(mine.back().dwStatus));
    }
    std::printf("\n");
    missing += mine.empty() ? 1 : 0;
  }
  ::FreeLibrary(hQuillon);
  return found.empty() || missing ? 1 : 0;
}

struct CProbeRegistration {
  // Runs during static initialization, so the name is registered before main begins.
  CProbeRegistration() { platform::win32::RegisterProgram("QuillonProbe.exe", &ProbeMain); }
} g_probeRegistration;

}  // namespace

namespace road {

namespace {

// Starts the beep monitor beside the probe and waits (bounded) until its hidden window exists and
// it had a moment to register its controllers' beep events.
HANDLE StartBeepMonitor(DWORD* pProcessId) {
  // On success the process handle passes to the caller, who hands it to EndBeepMonitor; null means
  // the monitor did not start.
  PROCESS_INFORMATION pi{};
  if (!sim::StartProgram("Pellux.exe", &pi)) {
    std::printf("  Pellux.exe did not start (error %lu)\n", static_cast<unsigned long>(::GetLastError()));
    return nullptr;
  }
  ::CloseHandle(pi.hThread);
  *pProcessId = pi.dwProcessId;
  // Waits up to 100 * 50 ms = 5 s for the window. If it never shows, the handle is returned all
  // the same.
  for (int i = 0; i < 100 && !::FindWindowA(PELLUX_WINDOW_CLASS, nullptr); ++i) ::Sleep(50);
  ::Sleep(1500);
  return pi.hProcess;
}

// Ends the beep monitor ("ForceCloseMessage") and says what it played.
void EndBeepMonitor(HANDLE hProcess, DWORD processId) {
  // RegisterWindowMessageA gives every process the same number for the same string, so the monitor
  // can recognise the message. Without a window nothing is posted, and the wait below still lasts
  // up to 30 s.
  if (const HWND hidden = ::FindWindowA(PELLUX_WINDOW_CLASS, nullptr))
    ::PostMessageA(hidden, ::RegisterWindowMessageA("ForceCloseMessage"), 0, 0);
  PROCESS_INFORMATION pi{};
  pi.hProcess = hProcess;
  const int code = sim::WaitForProgram(pi, 30000);
  size_t tones = 0;
  // Only buffers played under the monitor's process id count as its tones.
  for (const auto& buffer : platform::winmm::PlayedBuffers()) tones += buffer.m_processId == processId ? 1 : 0;
  std::printf("  Pellux.exe (process %lu), the beep monitor beside it: %zu tone(s) played for the touches' beeps, "
              "%s; exit code %d\n  the tones: %s\n",
              static_cast<unsigned long>(processId), tones,
              code < 0 ? "it did not end on \"ForceCloseMessage\"" : "ended on \"ForceCloseMessage\"", code,
              platform::winmm::WaveFilePath().string().c_str());
}

}  // namespace

// Returns the probe's exit code, or a negative value when it did not start or did not end within
// 120 s. The monitor starts first, to be ready for the beeps of the strokes; the probe runs even
// without it.
int RunQuillonProbe() {
  std::printf("\nThe touch API library, from a program of the machine (with the beep monitor beside it):\n");
  DWORD monitorId = 0;
  const HANDLE hMonitor = StartBeepMonitor(&monitorId);
  PROCESS_INFORMATION pi{};
  if (!sim::StartProgram("QuillonProbe.exe", &pi)) {
    std::printf("  QuillonProbe.exe did not start (error %lu)\n", static_cast<unsigned long>(::GetLastError()));
    // The monitor is already running at this point, so this early return has to end it too.
    if (hMonitor) EndBeepMonitor(hMonitor, monitorId);
    return -1;
  }
  const DWORD probeId = pi.dwProcessId;
  const int code = sim::WaitForProgram(pi, 120000);
  if (code < 0) {
    std::printf("  QuillonProbe.exe (process %lu) did not end in time\n", static_cast<unsigned long>(probeId));
  } else {
    std::printf("  QuillonProbe.exe (process %lu) exited with code %d\n", static_cast<unsigned long>(probeId), code);
  }
  if (hMonitor) EndBeepMonitor(hMonitor, monitorId);
  return code;
}

}  // namespace road
