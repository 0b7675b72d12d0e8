/*
 * Derives emulated time from the steady clock by a linear formula whose base point and speed sit
 * in one mutex-guarded state. Reading the clock evaluates the formula; a speed change first moves
 * the base to the present and then wakes sleepers and listeners. The deadline functions go the
 * other way and divide an emulated span by the speed to get a real time point. Such a point holds
 * only for the speed it was taken at, so a wait has to take it again after a change.
 */
#include "platform/base/Clock.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/Fatal.h"

namespace platform {
namespace {

// Emulated time = m_baseEmulatedNs + (real now - m_baseReal) * m_speed.
struct ClockState {
  std::mutex lock;
  CClock::RealClock::time_point baseReal;
  double baseEmulatedNs = 0;
  double speed = 1.0;
  int64_t wallAtStart100ns = 0;
  // Sleepers wait here, so that a speed change wakes them to take their deadline again.
  std::condition_variable speedChanged;
  std::vector<void (*)()> listeners;

  ClockState() {
    baseReal = CClock::RealClock::now();
    if (const char* env = std::getenv("TOUCHSIM_CLOCK_SPEED")) {
      std::string problem;
      if (!ParseClockSpeed(env, &speed, &problem))
        FatalError("TOUCHSIM_CLOCK_SPEED=" + std::string(env) + ": " + problem);
    }
    // FILETIME epoch (1601) to Unix epoch (1970): 11644473600 s.
    auto sinceUnix = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Taken once: later system time is this value plus emulated time, so adjustments of the host's
    // clock do not show.
    wallAtStart100ns = sinceUnix.count() / 100 + 116444736000000000LL;
  }

  // The caller holds `lock`. With a base of 2 s and speed 50, 0.1 s of real time later this gives
  // 7 s.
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

// `*speed` is written only on success, so a caller's default survives a failure; `problem` may be
// null.
bool ParseClockSpeed(const char* text, double* speed, std::string* problem) {
  auto fail = [&](std::string why) {
    if (problem) *problem = std::move(why);
    return false;
  };
  const std::string range = "a speed from 0.001 (slower) to 1000 (faster than real time)";
  if (!text) return fail("expected " + range);
  std::string_view s(text);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // Plain decimals only: no hex, exponents, "inf" or "nan". A signed decimal is a number, out of
  // range when negative.
  const bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  bool digits = false, point = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return fail("not a number; expected " + range);
    }
  }
  // Catches empty text, "-" and "."; ".5" and "5." have a digit and pass.
  if (!digits) return fail("not a number; expected " + range);
  double value = std::strtod(std::string(s).c_str(), nullptr);
  if (negative) value = -value;
  // A digit string too large for a double has become infinity by now and fails the upper bound.
  if (!(value >= kMinClockSpeed && value <= kMaxClockSpeed)) return fail("out of range; expected " + range);
  *speed = value;
  return true;
}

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
  // Zero, negative, infinite and NaN factors leave the speed as it is; RealAfter divides by it.
  if (!(factor > 0) || !std::isfinite(factor)) return;
  ClockState& s = State();
  std::vector<void (*)()> listeners;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto now = RealClock::now();
    // Must come before the two assignments below, since it needs the old base and speed. Going
    // from speed 1 to 50 at 10 s stores 10 s, and 0.1 real seconds later the clock reads 15 s.
    s.baseEmulatedNs = s.EmulatedNsLocked(now);
    s.baseReal = now;
    s.speed = factor;
    // Copied so that the listeners run without this lock. The dispatcher's listener takes the
    // dispatcher lock, and its waits read the clock while holding that one, so calling it from
    // here could deadlock.
    listeners = s.listeners;
  }
  s.speedChanged.notify_all();
  for (auto* listener : listeners) listener();
}

void CClock::AddSpeedListener(void (*listener)()) {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.listeners.push_back(listener);
}

CClock::RealClock::time_point CClock::RealDeadline(uint32_t ms) {
  if (ms == 0xFFFFFFFFu) return RealClock::time_point::max();
  return RealDeadlineUs(static_cast<uint64_t>(ms) * 1000);
}

namespace {
// `emulatedNs` from now, in real time at `speed`, bounded so that the time point cannot overflow.
CClock::RealClock::time_point RealAfter(CClock::RealClock::time_point now, double emulatedNs, double speed) {
  constexpr double kCenturyNs = 100.0 * 365 * 24 * 3600 * 1e9;
  // A moment already past gives 0, hence `now` itself.
  const double realNs = std::clamp(emulatedNs / speed, 0.0, kCenturyNs);
  return now + std::chrono::duration_cast<CClock::RealClock::duration>(std::chrono::duration<double, std::nano>(realNs));
}
}  // namespace

CClock::RealClock::time_point CClock::RealDeadlineUs(uint64_t us) {
  return RealAfter(RealClock::now(), static_cast<double>(us) * 1000.0, Speed());
}

CClock::RealClock::time_point CClock::RealPointOfUs(uint64_t us) {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  const auto now = RealClock::now();
  // Uses `s.speed` because Speed() would lock the mutex already held here. At speed 0.5, with the
  // clock at 1.5 s, a target of 2 s lies one real second ahead.
  return RealAfter(now, static_cast<double>(us) * 1000.0 - s.EmulatedNsLocked(now), s.speed);
}

CClock::RealClock::time_point CClock::RealWakeUs(uint64_t us) {
  return std::min(RealDeadlineUs(us), RealClock::now() + std::chrono::milliseconds(50));
}

void CClock::SleepMs(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  // Read before the lock is taken, as NowUs() takes it too.
  const uint64_t deadlineUs = NowUs() + static_cast<uint64_t>(ms) * 1000;
  ClockState& s = State();
  std::unique_lock<std::mutex> lock(s.lock);
  for (;;) {
    const auto now = RealClock::now();
    const double leftNs = static_cast<double>(deadlineUs) * 1000.0 - s.EmulatedNsLocked(now);
    if (leftNs <= 0) return;
    // Releases the lock while waiting. Whatever ends the wait, the loop computes the rest afresh:
    // a 10 s sleep sped up from 1 to 50 after 2 s has 8 s left, or 0.16 s of real time.
    s.speedChanged.wait_until(lock, RealAfter(now, leftNs, s.speed));
  }
}

}  // namespace platform
