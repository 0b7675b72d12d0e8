#include "platform/base/Clock.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Emulated time = m_baseEmulatedNs + (real now - m_baseReal) * m_speed.
struct ClockState {
  std::mutex lock;
  CClock::RealClock::time_point baseReal;
  double baseEmulatedNs = 0;
  double speed = 1.0;
  int64_t wallAtStart100ns = 0;

  ClockState() {
    baseReal = CClock::RealClock::now();
    if (const char* env = std::getenv("TOUCHSIM_CLOCK_SPEED")) {
      double v = std::strtod(env, nullptr);
      if (v > 0 && std::isfinite(v)) speed = v;
    }
    // FILETIME epoch (1601) to Unix epoch (1970): 11644473600 s.
    auto sinceUnix = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    wallAtStart100ns = sinceUnix.count() / 100 + 116444736000000000LL;
  }

  double EmulatedNsLocked(CClock::RealClock::time_point now) const {
    return baseEmulatedNs + std::chrono::duration<double, std::nano>(now - baseReal).count() * speed;
  }
};

ClockState& State() {
  static auto* state = new ClockState;  // never destroyed: the clock serves until the process ends
  return *state;
}

double EmulatedNs() {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.EmulatedNsLocked(CClock::RealClock::now());
}

}  // namespace

uint64_t CClock::NowMs() { return static_cast<uint64_t>(EmulatedNs() / 1e6); }

uint64_t CClock::NowUs() { return static_cast<uint64_t>(EmulatedNs() / 1e3); }

uint64_t CClock::SystemTime100ns() {
  return static_cast<uint64_t>(State().wallAtStart100ns) + static_cast<uint64_t>(EmulatedNs() / 100);
}

double CClock::Speed() {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.speed;
}

void CClock::SetSpeed(double factor) {
  if (!(factor > 0) || !std::isfinite(factor)) return;
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  auto now = RealClock::now();
  s.baseEmulatedNs = s.EmulatedNsLocked(now);
  s.baseReal = now;
  s.speed = factor;
}

CClock::RealClock::time_point CClock::RealDeadline(uint32_t ms) {
  if (ms == 0xFFFFFFFFu) return RealClock::time_point::max();
  return RealDeadlineUs(static_cast<uint64_t>(ms) * 1000);
}

CClock::RealClock::time_point CClock::RealDeadlineUs(uint64_t us) {
  double realNs = static_cast<double>(us) * 1000.0 / Speed();
  return RealClock::now() +
         std::chrono::duration_cast<RealClock::duration>(std::chrono::duration<double, std::nano>(realNs));
}

void CClock::SleepMs(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_until(RealDeadline(ms));
}

}  // namespace platform
