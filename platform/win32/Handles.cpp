#include "platform/win32/Handles.h"

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/Fatal.h"

namespace platform::win32 {
namespace {

// Handle values are multiples of 4 from 4 up, as the platform hands them out: a new handle takes
// a freed value when there is one, else the next unused value, so the values stay as small as the
// number of handles open at once. A freed value waits behind the others freed before it (and
// until a few are free), so a handle used after its close most often still names nothing and the
// verifier catches it.
constexpr uintptr_t kHandleStep = 4;
constexpr size_t kReuseAfterFreed = 64;

struct HandleTable {
  std::mutex lock;
  std::vector<std::shared_ptr<CObject>> slots;  // slot i holds handle value (i + 1) * 4
  std::deque<size_t> freed;                     // free slots, oldest first
  std::map<std::string, std::weak_ptr<CObject>> names;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives every static destructor
  return *table;
}

// The slot of a handle value, or slots.size() when the value names no slot ever handed out.
size_t SlotOf(const HandleTable& t, HANDLE handle) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || value % kHandleStep != 0) return t.slots.size();
  const uintptr_t slot = value / kHandleStep - 1;
  return slot < t.slots.size() ? static_cast<size_t>(slot) : t.slots.size();
}

// The object behind a handle; `stale` says whether the value was handed out once and is free now.
std::shared_ptr<CObject> Lookup(HANDLE handle, bool* stale) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  const size_t slot = SlotOf(t, handle);
  *stale = false;
  if (slot == t.slots.size()) return nullptr;
  if (!t.slots[slot]) *stale = true;
  return t.slots[slot];
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<CObject> object) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  size_t slot;
  if (t.freed.size() >= kReuseAfterFreed) {
    slot = t.freed.front();
    t.freed.pop_front();
  } else {
    slot = t.slots.size();
    t.slots.emplace_back();
  }
  ++object->m_handleCount;
  t.slots[slot] = std::move(object);
  return reinterpret_cast<HANDLE>((slot + 1) * kHandleStep);
}

std::shared_ptr<CObject> ReferenceHandle(HANDLE handle) {
  bool stale = false;
  std::shared_ptr<CObject> object = Lookup(handle, &stale);
  if (object) return object;
  ::SetLastError(ERROR_INVALID_HANDLE);
  if (stale) {
    char text[96];
    std::snprintf(text, sizeof text, "handle 0x%lx used after it was closed",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle)));
    VerifierStop(text);
  }
  return nullptr;
}

std::shared_ptr<CObject> PeekHandle(HANDLE handle) {
  bool stale = false;
  return Lookup(handle, &stale);
}

bool CloseHandleEntry(HANDLE handle) {
  std::shared_ptr<CObject> object = ReferenceHandle(handle);
  if (!object) return false;
  bool last = false;
  {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    const size_t slot = SlotOf(t, handle);
    if (slot == t.slots.size() || t.slots[slot] != object) return false;  // closed meanwhile
    t.slots[slot].reset();
    t.freed.push_back(slot);
    last = --object->m_handleCount == 0;
  }
  if (last) object->OnLastHandleClosed();
  return true;
}

std::shared_ptr<CObject> FindNamedObject(const std::string& name) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.names.find(name);
  if (it == t.names.end()) return nullptr;
  auto object = it->second.lock();
  if (!object) t.names.erase(it);
  return object;
}

void InsertNamedObject(const std::string& name, const std::shared_ptr<CObject>& object) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.names[name] = object;
}

}  // namespace platform::win32
