// Win32 synchronization objects of the stand-in.
#pragma once

#include <memory>
#include <string>

#include "platform/base/Dispatcher.h"
#include "platform/win32/Handles.h"

namespace platform::win32 {

class CEvent : public CObject, public CEventObject {
 public:
  using CEventObject::CEventObject;
  const char* TypeName() const override { return "event"; }
  CDispatcherObject* Waitable() override { return this; }
};

// A mutex owned by one thread at a time, recursively. A named mutex is also exclusive across the
// processes of the machine, through a lock file in the state folder.
class CMutex : public CObject, public CDispatcherObject, public std::enable_shared_from_this<CMutex> {
 public:
  ~CMutex() override;
  const char* TypeName() const override { return "mutex"; }
  CDispatcherObject* Waitable() override { return this; }
  bool IsSignalledFor(DispatcherThreadId thread) const override;
  bool Satisfy(DispatcherThreadId thread) override;
  bool NeedsPolling() const override { return m_ownerFd >= 0; }

  // Opens the lock files of a named mutex; returns false when another process has the name open.
  bool AttachName(const std::string& name, bool* existsElsewhere);
  bool Release();
  // With the dispatcher lock held: the owning thread ended without releasing.
  void AbandonLocked(DispatcherThreadId thread);

 private:
  bool TakeFileLockLocked() const;
  DispatcherThreadId m_owner = 0;
  unsigned m_count = 0;
  bool m_abandoned = false;
  int m_presenceFd = -1;
  int m_ownerFd = -1;
  mutable bool m_haveFileLock = false;
};

class CSemaphore : public CObject, public CDispatcherObject {
 public:
  CSemaphore(LONG initial, LONG maximum) : m_count(initial), m_maximum(maximum) {}
  const char* TypeName() const override { return "semaphore"; }
  CDispatcherObject* Waitable() override { return this; }
  bool IsSignalledFor(DispatcherThreadId) const override { return m_count > 0; }
  bool Satisfy(DispatcherThreadId) override {
    --m_count;
    return false;
  }
  bool Release(LONG count, LONG* previous);

 private:
  LONG m_count;
  const LONG m_maximum;
};

}  // namespace platform::win32
