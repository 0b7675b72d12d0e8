// The library's application object and what it keeps while loaded: the PnP notification window
// and the raw-input window (both on the loading thread), the PnP and multi-touch callback lists,
// the raw-input device records, the touch-report notification of all controllers, and the
// selective-suspend setting.
#pragma once

#include <afx.h>
#include <afxwin.h>
#include <windows.h>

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
  DWORD m_dwKey;  // what the registering export returned
};

// A callback list: records in registration order under a lock. Dispatch calls the callbacks
// outside the lock, over a snapshot, so a callback may unregister itself (or another).
class CCallbackList : public CObject {
 public:
  CCallbackList();
  ~CCallbackList() override;
  DWORD Add(const std::shared_ptr<CCallbackInfo>& record);
  int Remove(DWORD dwKey);
  void RemoveAll();
  size_t Count();
  std::vector<std::shared_ptr<CCallbackInfo>> Snapshot();

 private:
  std::vector<std::shared_ptr<CCallbackInfo>> m_Records;
  CRITICAL_SECTION m_Lock;
  DWORD m_dwNextKey = 1;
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

// A multi-touch device in the middle of a frame of more than 5 contacts.
class CRawInputDevice : public CObject {
 public:
  CHAR m_szName[256];
  LONG m_nTotal;      // contacts the frame announced
  LONG m_nRemaining;  // contacts not yet delivered
};

class CDeviceList : public CObject {
 public:
  CDeviceList();
  ~CDeviceList() override;
  // The record of a device (names compared without case), or nullptr.
  CRawInputDevice* Find(LPCSTR pszName);
  BOOL Contains(LPCSTR pszName);
  void Remove(LPCSTR pszName);
  void RemoveAll();
  void Add(CRawInputDevice* pDevice);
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

class CHidApiApp : public CWinApp {
 public:
  CHidApiApp();
  BOOL InitInstance() override;
  int ExitInstance() override;
};

extern CPnPCallbackList g_PnPCallbacks;
extern CMultiTouchCallbackList g_MultiTouchCallbacks;
extern CDeviceList g_RawInputDevices;

// Window creation and the raw-input handling, for the application and the tests.
BOOL CreatePnPNotifyWnd();
BOOL CreateRawInputWnd();
void DestroyPnPNotifyWnd();
void DestroyRawInputWnd();
HWND PnPNotifyWindow();
HWND RawInputWindow();
BOOL IsMakerRawDevice(LPCSTR pszName, BOOL* pbMultiTouch);
LRESULT RawInput_OnInput(HRAWINPUT hRawInput);
