// What Windows would receive from HID devices: the reports of the collections that the system
// itself reads (pointer and mouse, keyboard, touch screen, pen). The class driver records every
// such input report here, with its collection's usage and the time on the one clock; tests and
// the emulated machine look at the record, wait for reports, or observe them as they come.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "win32/wintypes.h"

namespace platform::hid {

struct CSinkReport {
  USHORT UsagePage = 0;  // of the top-level collection
  USHORT Usage = 0;
  std::vector<uint8_t> Report;  // report id byte first (0 when the device uses no report ids)
  uint64_t TimeMs = 0;          // emulated milliseconds (CClock::NowMs)
  std::string DevicePath;       // the collection's interface path
};

// Whether the system reads a collection of this usage itself (so its reports go to the sink).
bool IsSystemCollection(USHORT usagePage, USHORT usage);

class CInputSink {
 public:
  // The record keeps at most this many reports: past it, the older half is dropped.
  static constexpr size_t kMaxRecorded = 65536;

  void Record(CSinkReport report);

  std::vector<CSinkReport> Reports() const;
  // The reports recorded so far, removed from the record.
  std::vector<CSinkReport> Take();
  size_t Count() const;
  void Clear();

  // Waits (real milliseconds) until at least `count` reports are recorded.
  bool WaitForCount(size_t count, uint32_t timeoutMs) const;
  // Waits (real milliseconds) for a recorded report that `match` accepts (also one recorded
  // before the call); copies it to `found` when given.
  bool WaitFor(const std::function<bool(const CSinkReport&)>& match, uint32_t timeoutMs,
               CSinkReport* found = nullptr) const;

  // Called for every report as it is recorded (outside the sink's lock), e.g. to feed raw input.
  using Observer = std::function<void(const CSinkReport&)>;
  int AddObserver(Observer observer);
  void RemoveObserver(int id);

 private:
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::vector<CSinkReport> m_reports;
  std::vector<std::pair<int, Observer>> m_observers;
  int m_nextObserver = 1;
};

// The one sink of the process.
CInputSink& InputSink();

}  // namespace platform::hid
