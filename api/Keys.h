// The library's 32-bit keys for the objects its exports hand out (listeners, callback records,
// device-notification registrations): the caller holds a key, never a pointer, so a stale or
// made-up key is refused instead of followed.
#pragma once

#include <windows.h>

#include <map>
#include <mutex>
#include <vector>

namespace quillon {

template <typename T>
class CKeyTable {
 public:
  DWORD Add(const T& value) {
    std::lock_guard<std::mutex> guard(m_lock);
    const DWORD key = m_next++;
    if (m_next == 0) m_next = 1;
    m_items[key] = value;
    return key;
  }
  bool Find(DWORD key, T* out) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_items.find(key);
    if (it == m_items.end()) return false;
    if (out) *out = it->second;
    return true;
  }
  bool Take(DWORD key, T* out) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_items.find(key);
    if (it == m_items.end()) return false;
    if (out) *out = it->second;
    m_items.erase(it);
    return true;
  }
  template <typename P>
  std::vector<T> TakeIf(P pred) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<T> taken;
    for (auto it = m_items.begin(); it != m_items.end();) {
      if (pred(it->second)) {
        taken.push_back(it->second);
        it = m_items.erase(it);
      } else {
        ++it;
      }
    }
    return taken;
  }

 private:
  std::mutex m_lock;
  std::map<DWORD, T> m_items;
  DWORD m_next = 1;
};

}  // namespace quillon
