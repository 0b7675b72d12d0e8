#include "platform/win32/Handles.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/base/Fatal.h"

namespace platform::win32 {
namespace {

// Handles are multiples of 4 starting at 0x1000, as small as the platform's and never reused.
constexpr uintptr_t kFirstHandle = 0x1000;

struct HandleTable {
  std::mutex lock;
  uintptr_t next = kFirstHandle;
  std::unordered_map<uintptr_t, std::shared_ptr<CObject>> entries;
  std::map<std::string, std::weak_ptr<CObject>> names;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives every static destructor
  return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<CObject> object) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  uintptr_t value = t.next;
  t.next += 4;
  ++object->m_handleCount;
  t.entries.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<CObject> ReferenceHandle(HANDLE handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  HandleTable& t = Table();
  bool stale = false;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(value);
    if (it != t.entries.end()) return it->second;
    stale = value >= kFirstHandle && value < t.next && value % 4 == 0;
  }
  ::SetLastError(ERROR_INVALID_HANDLE);
  if (stale) {
    char text[96];
    std::snprintf(text, sizeof text, "handle 0x%lx used after it was closed",
                  static_cast<unsigned long>(value));
    VerifierStop(text);
  }
  return nullptr;
}

bool CloseHandleEntry(HANDLE handle) {
  std::shared_ptr<CObject> object = ReferenceHandle(handle);
  if (!object) return false;
  bool last = false;
  {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.entries.erase(reinterpret_cast<uintptr_t>(handle)) == 0) return false;  // closed meanwhile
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
