#include "tools/beeper/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <windows.h>

#include "tools/beeper/Pellux.h"

namespace pellux {
namespace {

// How long the monitor's hidden window may take to appear (a signal during start-up).
constexpr int kWindowTries = 200;
constexpr DWORD kWindowTryMs = 50;

int g_pipe[2] = {-1, -1};

// Only async-signal-safe work here: the byte wakes the forwarding thread.
void OnStopSignal(int signal) {
  const char byte = static_cast<char>(signal);
  const int saved = errno;
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
  // The next Ctrl-C ends the process even when the monitor does not.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigaction(SIGINT, &plain, nullptr);
  ::sigaction(SIGTERM, &plain, nullptr);
}

void Forward() {
  char byte = 0;
  while (::read(g_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  const UINT forceClose = ::RegisterWindowMessageA("ForceCloseMessage");
  for (int i = 0; i < kWindowTries; ++i) {
    if (const HWND hidden = ::FindWindowA(PELLUX_WINDOW_CLASS, nullptr)) {
      ::PostMessageA(hidden, forceClose, 0, 0);
      return;
    }
    ::Sleep(kWindowTryMs);
  }
}

}  // namespace

void ForwardStopSignals() {
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
  std::thread(Forward).detach();
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace pellux
