// The library's application object and what it keeps while loaded: the PnP notification window
// and the raw-input window (both on the loading thread), the PnP and multi-touch callback lists,
// the raw-input device records, the touch-report notification of all controllers, and the
// selective-suspend setting.
#pragma once

#include <afx.h>
#include <afxwin.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/Quillon.h"

// One registered notification callback: exactly one of the three callbacks is set.
class CCallbackInfo : public CObject {
  DECLARE_DYNCREATE(CCallbackInfo)

 public:
  CCallbackInfo();
  CCallbackInfo(ULONG_PTR pUserData, MTCONTACTPROC pfnContact);
  CCallbackInfo(ULONG_PTR pUserData, PNPNOTIFYPROC pfnPnP);
  CCallbackInfo(ULONG_PTR pUserData, MTPACKETPROC pfnPacket);
  ~CCallbackInfo() override;

  DWORD m_dwReserved;
  MTCONTACTPROC m_pfnContact;
  PNPNOTIFYPROC m_pfnPnP;
  MTPACKETPROC m_pfnPacket;
  ULONG_PTR m_pUserData;
  DWORD m_dwKey = 0;        // what the registering export returned
  DWORD m_dwProcessId = 0;  // the process that registered it: its window delivers to it
  std::atomic<bool> m_bRemoved{false};
};

// A callback list: records in registration order under a lock. A dispatch calls the callbacks
// of the calling process outside the lock, skipping any record removed meanwhile, so a callback
// may unregister itself or another. An unregistration from another thread waits until the
// dispatches already running have ended: once it returns, the callback is not called again.
// Keys are unique across both lists.
class CCallbackList : public CObject {
 public:
  DWORD Add(const std::shared_ptr<CCallbackInfo>& record);
  int Remove(DWORD dwKey);
  void RemoveProcess(DWORD dwProcessId);
  void RemoveAll();
  size_t Count();

 protected:
  void ForEach(const std::function<void(CCallbackInfo&)>& call);

 private:
  template <typename P>
  int RemoveIf(P pred);
  std::vector<std::shared_ptr<CCallbackInfo>> m_Records;
  std::mutex m_Lock;
  std::condition_variable m_DispatchEnded;
  std::map<unsigned long long, DWORD> m_Dispatches;  // running dispatches: number, thread
  unsigned long long m_nNextDispatch = 1;
};

class CPnPCallbackList : public CCallbackList {
 public:
  DWORD Add(ULONG_PTR pUserData, PNPNOTIFYPROC pfnCallback);
  void Dispatch(DWORD dwFlag);
};

class CMultiTouchCallbackList : public CCallbackList {
 public:
  DWORD AddContactCallback(ULONG_PTR pUserData, MTCONTACTPROC pfnCallback);
  DWORD AddPacketCallback(ULONG_PTR pUserData, MTPACKETPROC pfnCallback);
  void Dispatch(MT_CONTACT_INFO* pInfo, DWORD dwContactId);
  void DispatchPacket(BYTE* pReport);
};

// A multi-touch device in the middle of a frame of more than 5 contacts, as one process's raw
// input saw it (each process that holds the library gets every report).
class CRawInputDevice : public CObject {
 public:
  CHAR m_szName[256];
  LONG m_nTotal;      // contacts the frame announced
  LONG m_nRemaining;  // contacts not yet delivered
  DWORD m_dwProcessId;
};

// The records of the calling process.
class CDeviceList : public CObject {
 public:
  CDeviceList();
  ~CDeviceList() override;
  // The record of a device (names compared without case), or nullptr.
  CRawInputDevice* Find(LPCSTR pszName);
  BOOL Contains(LPCSTR pszName);
  void Remove(LPCSTR pszName);
  void RemoveAll();
  void Add(CRawInputDevice* pDevice);  // sets the record's process
  CRITICAL_SECTION m_Lock;  // held across Find and the use of its record

 private:
  CPtrList m_List;
};

class CPnPNotifyWnd {
 public:
  HWND m_hWnd = nullptr;
  GUID m_HidGuid{};
  HDEVNOTIFY m_hDevNotify = nullptr;
};

class CRawInputWnd {
 public:
  HWND m_hWnd = nullptr;
};

struct TP_NOTIFY_ENTRY {
  TOUCH_DEVICE_DESC Desc;
  HTOUCHDEV hDevice;
  DWORD dwListener;
};

class CWin7SSEnable : public CObject {
  DECLARE_DYNCREATE(CWin7SSEnable)

 public:
  CWin7SSEnable();
  int OnSsEnableButton();
  void ParseRegistry(const std::string& path, int nDepth = 0);
  DWORD m_bEnable;
};

// The library's application: made at the first load. Every process that holds the library has
// its own two windows on the thread that loaded it there, and what a process registered goes
// when it lets go of the library (ends, or frees its last reference).
class CHidApiApp : public CWinApp {
 public:
  CHidApiApp();
  BOOL InitInstance() override;
  int ExitInstance() override;
  void AttachProcess();
  void DetachProcess();
};

extern CPnPCallbackList g_PnPCallbacks;
extern CMultiTouchCallbackList g_MultiTouchCallbacks;
extern CDeviceList g_RawInputDevices;

// Window creation (for the calling process) and the raw-input handling, for the application and
// the tests.
BOOL CreatePnPNotifyWnd();
BOOL CreateRawInputWnd();
void DestroyPnPNotifyWnd();
void DestroyRawInputWnd();
HWND PnPNotifyWindow();
HWND RawInputWindow();
BOOL IsMakerRawDevice(LPCSTR pszName, BOOL* pbMultiTouch);
LRESULT RawInput_OnInput(HRAWINPUT hRawInput);
