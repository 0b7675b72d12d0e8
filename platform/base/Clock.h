// The one clock of the emulated machine. Every time-out, sleep, tick count and system time of
// the stand-ins goes through it. Tests may run it faster than real time (SetSpeed(50) makes a
// 15 s time-out pass in 0.3 s); a program run by a person uses real time (speed 1), unless the
// environment variable TOUCHSIM_CLOCK_SPEED says otherwise (a speed out of range, or no number,
// is a fatal error naming the variable).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

// The speeds the clock accepts, from the environment or a machine description: at most 1000
// times slower or faster than real time.
inline constexpr double kMinClockSpeed = 0.001;
inline constexpr double kMaxClockSpeed = 1000;

// Reads a clock speed (a decimal number within the accepted range, e.g. "50" or "0.5"). False,
// with the problem, for anything else.
bool ParseClockSpeed(const char* text, double* speed, std::string* problem);

class CClock {
 public:
  using RealClock = std::chrono::steady_clock;

  // Emulated milliseconds since the process first used the clock.
  static uint64_t NowMs();
  // Emulated microseconds since the process first used the clock.
  static uint64_t NowUs();
  // Emulated wall-clock time in 100 ns units since 1601-01-01 (FILETIME).
  static uint64_t SystemTime100ns();

  static double Speed();
  // Changes the speed factor from now on; emulated time stays continuous. Waits and sleeps that
  // are under way follow the new speed: their time-outs are emulated time.
  static void SetSpeed(double factor);

  // Called after every speed change, outside the clock's lock (the dispatcher wakes its waits so
  // that they take their deadlines again). Listeners are added once and never removed.
  static void AddSpeedListener(void (*listener)());

  // The real time point at which `ms` emulated milliseconds from now will have passed;
  // RealClock::time_point::max() for INFINITE (0xFFFFFFFF).
  static RealClock::time_point RealDeadline(uint32_t ms);
  static RealClock::time_point RealDeadlineUs(uint64_t us);
  // The real time point at which the emulated clock reads `us`, at the present speed (now when
  // it already has; at most about a century ahead).
  static RealClock::time_point RealPointOfUs(uint64_t us);
  // Where a loop that re-reads the clock after each wake should wake for a wait of `us`: the
  // deadline, or 50 ms from now when that comes first, so that a speed change reaches it soon.
  static RealClock::time_point RealWakeUs(uint64_t us);

  // Sleeps the calling thread for `ms` emulated milliseconds.
  static void SleepMs(uint32_t ms);
};

// Sets the clock speed for the lifetime of the object (tests).
class CClockSpeedScope {
 public:
  explicit CClockSpeedScope(double factor) : m_old(CClock::Speed()) { CClock::SetSpeed(factor); }
  ~CClockSpeedScope() { CClock::SetSpeed(m_old); }
  CClockSpeedScope(const CClockSpeedScope&) = delete;
  CClockSpeedScope& operator=(const CClockSpeedScope&) = delete;

 private:
  double m_old;
};

}  // namespace platform
