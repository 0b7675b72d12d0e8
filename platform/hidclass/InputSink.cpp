/*
 * Keeps a bounded record of input reports in memory and hands each new one to waiting threads and
 * registered observers. Record appends under the lock, then wakes the waiters and calls the
 * observers after releasing it. One mutex guards both the record and the observer list, and the
 * condition variable tied to it lets the wait methods test the record again after each arrival.
 */
#include "platform/hidclass/InputSink.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace platform::hid {

bool IsSystemCollection(USHORT usagePage, USHORT usage) {
  if (usagePage == 0x01) return usage == 0x01 || usage == 0x02 || usage == 0x06;  // pointer, mouse, keyboard
  if (usagePage == 0x0D) return usage == 0x02 || usage == 0x04;                   // pen, touch screen
  return false;
}

void CInputSink::Record(CSinkReport report) {
  // Copied under the lock and called after it, so an observer may call back into the sink without
  // deadlocking on the non-recursive mutex.
  std::vector<Observer> observers;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& entry : m_observers) observers.push_back(entry.second);
    // A program that runs for hours keeps only the latest reports.
    if (m_reports.size() >= kMaxRecorded)
      m_reports.erase(m_reports.begin(), m_reports.begin() + static_cast<std::ptrdiff_t>(kMaxRecorded / 2));
    // Stored as a copy because the observers still read report below. With 65536 reports held, the
    // 32768 oldest go first and this makes 32769.
    m_reports.push_back(report);
  }
  m_changed.notify_all();
  for (auto& observer : observers) observer(report);
}

std::vector<CSinkReport> CInputSink::Reports() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_reports;
}

std::vector<CSinkReport> CInputSink::Take() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Reads and empties in one locked step; Reports() followed by Clear() could lose a report
  // recorded in between.
  return std::exchange(m_reports, {});
}

size_t CInputSink::Count() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_reports.size();
}

void CInputSink::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_reports.clear();
}

// The record never exceeds kMaxRecorded, so a larger count can only time out.
bool CInputSink::WaitForCount(size_t count, uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_reports.size() >= count; });
}

bool CInputSink::WaitFor(const std::function<bool(const CSinkReport&)>& match, uint32_t timeoutMs,
                         CSinkReport* found) const {
  std::unique_lock<std::mutex> lock(m_lock);
  auto hit = m_reports.end();
  // match runs with the lock held and must not call the sink. Each wake searches again from the
  // oldest report, as trimming or clearing may have invalidated the previous iterator.
  const bool ok = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    hit = std::find_if(m_reports.begin(), m_reports.end(), match);
    return hit != m_reports.end();
  });
  if (ok && found) *found = *hit;
  return ok;
}

int CInputSink::AddObserver(Observer observer) {
  std::lock_guard<std::mutex> guard(m_lock);
  const int id = m_nextObserver++;
  m_observers.emplace_back(id, std::move(observer));
  return id;
}

// A Record already under way may have copied the list, so the observer can still be called after
// this returns. An unknown id does nothing.
void CInputSink::RemoveObserver(int id) {
  std::lock_guard<std::mutex> guard(m_lock);
  std::erase_if(m_observers, [id](const auto& entry) { return entry.first == id; });
}

CInputSink& InputSink() {
  static auto* sink = new CInputSink;  // outlives static destruction: devices may deliver late
  return *sink;
}

}  // namespace platform::hid
