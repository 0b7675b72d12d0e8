// Port I/O: the programmable interval timer's channel 2 (0x42, 0x43) and the speaker gate
// (0x61) reach a speaker model that records each tone. Other ports read 0xFF.
#include <chrono>
#include <utility>

#include "platform/base/Clock.h"
#include "platform/kernel/KernelInternal.h"

namespace platform::kernel {
namespace {

constexpr ULONG kTimerClockHz = 1193180;

struct CSpeaker {
  std::mutex m_lock;
  std::condition_variable m_changed;
  // Channel 2 of the timer: after a control word with the low-then-high access mode, two writes
  // to port 0x42 load the divisor.
  bool m_expectLow = true;
  ULONG m_latch = 0;
  ULONG m_divisor = 0;
  UCHAR m_gate = 0;  // port 0x61
  bool m_on = false;
  CSpeakerTone m_current;
  std::vector<CSpeakerTone> m_tones;

  void UpdateLocked() {
    const bool on = (m_gate & 0x03) == 0x03;
    if (on == m_on) return;
    m_on = on;
    if (on) {
      m_current = CSpeakerTone{};
      m_current.Divisor = m_divisor;
      m_current.FrequencyHz = m_divisor ? kTimerClockHz / m_divisor : 0;
      m_current.StartMs = CClock::NowMs();
    } else {
      m_current.DurationMs = CClock::NowMs() - m_current.StartMs;
      m_tones.push_back(m_current);
      m_changed.notify_all();
    }
  }
};

CSpeaker& Speaker() {
  static auto* speaker = new CSpeaker;
  return *speaker;
}

}  // namespace

std::vector<CSpeakerTone> SpeakerTones() {
  std::lock_guard<std::mutex> guard(Speaker().m_lock);
  return Speaker().m_tones;
}

std::vector<CSpeakerTone> TakeSpeakerTones() {
  std::lock_guard<std::mutex> guard(Speaker().m_lock);
  return std::exchange(Speaker().m_tones, {});
}

bool WaitForSpeakerTones(size_t count, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(Speaker().m_lock);
  return Speaker().m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                      [&] { return Speaker().m_tones.size() >= count; });
}

bool IsSpeakerOn() {
  std::lock_guard<std::mutex> guard(Speaker().m_lock);
  return Speaker().m_on;
}

}  // namespace platform::kernel

using namespace platform::kernel;

UCHAR READ_PORT_UCHAR(PUCHAR Port) {
  const auto port = reinterpret_cast<uintptr_t>(Port);
  CSpeaker& speaker = Speaker();
  std::lock_guard<std::mutex> guard(speaker.m_lock);
  if (port == 0x61) return speaker.m_gate;
  return 0xFF;
}

VOID WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) {
  const auto port = reinterpret_cast<uintptr_t>(Port);
  CSpeaker& speaker = Speaker();
  std::lock_guard<std::mutex> guard(speaker.m_lock);
  switch (port) {
    case 0x43:
      // Channel 2 (bits 7-6 = 10) with the low-then-high access mode (bits 5-4 = 11).
      if ((Value & 0xF0) == 0xB0) speaker.m_expectLow = true;
      break;
    case 0x42:
      if (speaker.m_expectLow) {
        speaker.m_latch = Value;
        speaker.m_expectLow = false;
      } else {
        speaker.m_divisor = speaker.m_latch | (static_cast<ULONG>(Value) << 8);
        if (speaker.m_divisor == 0) speaker.m_divisor = 0x10000;  // a count of 0 is 65536
        speaker.m_expectLow = true;
      }
      break;
    case 0x61:
      speaker.m_gate = Value;
      speaker.UpdateLocked();
      break;
    default:
      break;
  }
}
