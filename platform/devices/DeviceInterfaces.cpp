/*
 * Keeps a process-wide list of present device interfaces and of the windows registered to hear
 * about them, and turns arrivals and removals into WM_DEVICECHANGE messages. Adding or removing an
 * interface updates the list and queues one notice per matching registration, all under the lock
 * in State. A single background thread sends the notices in order with that lock released, so
 * callers never wait for a window. FlushDeviceNotices is the exception and blocks until the queue
 * has drained. Registering does not report interfaces that are already present; PresentInterfaces
 * lists those.
 */
#include "platform/devices/DeviceInterfaces.h"

#include <dbt.h>
#include <setupapi.h>
#include <strings.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win32/File.h"
#include "platform/win32/Handles.h"

namespace platform::devices {
namespace {

// Device-change notices wait this long for a window that does not pump.
constexpr UINT kNoticeTimeoutMs = 10000;

// forHandle decides which fields count: handle, target and identity for a handle registration,
// otherwise classGuid, which allClasses overrides.
struct Registration {
  HWND window = nullptr;
  bool allClasses = false;
  bool forHandle = false;
  GUID classGuid{};
  HANDLE handle = nullptr;                 // handle registrations
  std::shared_ptr<win32::CFileTarget> target;  // keeps the identity's owner comparable
  const void* identity = nullptr;
};

// Owns its bytes, so the message data stays valid during the send even if the interface or
// registration has gone by then.
struct Notice {
  HWND window;
  WPARAM event;
  std::vector<uint8_t> record;
};

// Every field is read and written only with lock held. The one condition variable serves both the
// delivery thread, waiting for work, and the flush callers, waiting for none.
struct State {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<CDeviceInterface> present;
  std::map<uintptr_t, Registration> registrations;
  // Starts above zero so that no id turns into a null HDEVNOTIFY, which means failure to the
  // caller.
  uintptr_t nextRegistration = 0x10000;
  DWORD nextDevInst = 1;
  std::deque<Notice> notices;
  // Covers the time when a notice has left the queue but its window has not answered yet; without
  // it a flush could return too early.
  bool delivering = false;
  bool threadStarted = false;
};

State& S() {
  static State* state = new State;  // lives past static destruction: the notifier thread uses it
  return *state;
}

void DeliveryThread() {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.lock);
  for (;;) {
    s.changed.wait(lock, [&] { return !s.notices.empty(); });
    Notice notice = std::move(s.notices.front());
    s.notices.pop_front();
    s.delivering = true;
    // The window procedure may register, unregister or add interfaces while handling the message.
    // Those calls take the same lock, so holding it during the send would block them until the
    // timeout.
    lock.unlock();
    DWORD_PTR result = 0;
    ::SendMessageTimeoutA(notice.window, WM_DEVICECHANGE, notice.event,
                          reinterpret_cast<LPARAM>(notice.record.data()), SMTO_BLOCK, kNoticeTimeoutMs, &result);
    lock.lock();
    s.delivering = false;
    s.changed.notify_all();
  }
}

// With the state lock held.
void QueueLocked(State& s, HWND window, WPARAM event, std::vector<uint8_t> record) {
  // The thread starts with the first notice. The flag is tested and set under the lock, so there
  // is only ever one thread and the order of notices holds.
  if (!s.threadStarted) {
    std::thread(DeliveryThread).detach();
    s.threadStarted = true;
  }
  s.notices.push_back({window, event, std::move(record)});
  // Wakes all waiters, because a single wake-up could go to a flush caller and leave the delivery
  // thread asleep.
  s.changed.notify_all();
}

std::vector<uint8_t> InterfaceRecord(const CDeviceInterface& itf) {
  // The name is a variable tail of the structure, so the size is its offset plus the path and the
  // terminating zero: a path of 10 characters adds 11 bytes.
  std::vector<uint8_t> record(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + itf.Path.size() + 1);
  auto* r = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(record.data());
  r->dbcc_size = static_cast<DWORD>(record.size());
  r->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  r->dbcc_classguid = itf.ClassGuid;
  std::memcpy(r->dbcc_name, itf.Path.c_str(), itf.Path.size() + 1);
  return record;
}

std::vector<uint8_t> HandleRecord(HANDLE handle, uintptr_t registration) {
  std::vector<uint8_t> record(sizeof(DEV_BROADCAST_HANDLE));
  auto* r = reinterpret_cast<DEV_BROADCAST_HANDLE*>(record.data());
  r->dbch_size = static_cast<DWORD>(record.size());
  r->dbch_devicetype = DBT_DEVTYP_HANDLE;
  r->dbch_handle = handle;
  // The same id that registration returned, so the window can tell which of its registrations the
  // notice belongs to.
  r->dbch_hdevnotify = reinterpret_cast<HDEVNOTIFY>(registration);
  r->dbch_nameoffset = -1;
  return record;
}

void AnnounceLocked(State& s, const CDeviceInterface& itf, WPARAM event) {
  for (auto& [id, reg] : s.registrations) {
    if (reg.forHandle) {
      // Handle registrations hear only of completed removals. The null test keeps an interface
      // without an identity from matching registrations that have none either.
      if (event == DBT_DEVICEREMOVECOMPLETE && itf.Identity && reg.identity == itf.Identity)
        QueueLocked(s, reg.window, event, HandleRecord(reg.handle, id));
    } else if (reg.allClasses || reg.classGuid == itf.ClassGuid) {
      QueueLocked(s, reg.window, event, InterfaceRecord(itf));
    }
  }
}

}  // namespace

void AddInterface(const CDeviceInterface& interface) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  // Listed before it is announced, so a window that reacts by enumerating already finds it.
  s.present.push_back(interface);
  AnnounceLocked(s, interface, DBT_DEVICEARRIVAL);
}

void RemoveInterface(const std::string& path) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  for (auto it = s.present.begin(); it != s.present.end(); ++it) {
    if (strcasecmp(it->Path.c_str(), path.c_str()) == 0) {
      // Copied first because erase destroys the element, while the announcement still needs its
      // path, class and identity. Only the first match goes, ignoring letter case; an unknown path
      // does nothing.
      CDeviceInterface gone = *it;
      s.present.erase(it);
      AnnounceLocked(s, gone, DBT_DEVICEREMOVECOMPLETE);
      return;
    }
  }
}

std::vector<CDeviceInterface> PresentInterfaces(const GUID& classGuid) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  std::vector<CDeviceInterface> out;
  for (const auto& itf : s.present)
    if (itf.ClassGuid == classGuid) out.push_back(itf);
  return out;
}

DWORD NewDevInst() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  // Numbers start at 1, so 0 stays free as the unset value in CDeviceInterface.
  return s.nextDevInst++;
}

void FlushDeviceNotices() {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.lock);
  // This wait does not pump messages. Called on the thread that owns a receiving window, it holds
  // up that window's own notice until the send times out.
  s.changed.wait(lock, [&] { return s.notices.empty() && !s.delivering; });
}

}  // namespace platform::devices

using namespace platform;
using namespace platform::devices;

HDEVNOTIFY WINAPI RegisterDeviceNotificationA(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) {
  auto* header = static_cast<DEV_BROADCAST_HDR*>(NotificationFilter);
  HWND window = static_cast<HWND>(hRecipient);
  if (!header || !::IsWindow(window) || (Flags & DEVICE_NOTIFY_SERVICE_HANDLE)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Registration reg;
  reg.window = window;
  // The stated size is checked before the class or handle field is read, so a filter too short to
  // contain it is refused with ERROR_INVALID_DATA.
  if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
      header->dbch_size >= offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)) {
    reg.classGuid = static_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(NotificationFilter)->dbcc_classguid;
    reg.allClasses = (Flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
  } else if (header->dbch_devicetype == DBT_DEVTYP_HANDLE &&
             header->dbch_size >= offsetof(DEV_BROADCAST_HANDLE, dbch_handle) + sizeof(HANDLE)) {
    reg.forHandle = true;
    reg.handle = static_cast<DEV_BROADCAST_HANDLE*>(NotificationFilter)->dbch_handle;
    reg.target = win32::FileTargetOf(reg.handle);
    if (!reg.target) return nullptr;  // not an open file: ERROR_INVALID_HANDLE is set
    reg.identity = reg.target->DeviceIdentity();
  } else {
    ::SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  State& s = S();
  // The lock is taken only now, after the file lookup, and covers just the id and the insertion.
  std::lock_guard<std::mutex> guard(s.lock);
  uintptr_t id = s.nextRegistration;
  s.nextRegistration += 4;
  s.registrations.emplace(id, std::move(reg));
  return reinterpret_cast<HDEVNOTIFY>(id);
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  // Nothing erased means the handle is unknown or was already unregistered. Notices queued earlier
  // stay in the queue, so the window can still receive one after this call succeeds.
  if (s.registrations.erase(reinterpret_cast<uintptr_t>(Handle)) == 0) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
