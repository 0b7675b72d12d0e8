// A touch controller on a COM port, opened by the utility itself: the port device with its
// receive thread that splits the stream into 5-byte touch packets and command packets, its
// listeners, and the list of open port devices.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <windows.h>

#include <atomic>

#include "utility/HidTouch.h"

class CTouchDevice : public CObject {
  DECLARE_DYNCREATE(CTouchDevice)

 public:
  CTouchDevice();
  ~CTouchDevice() override;
  CTouchDevice(const CTouchDevice&) = delete;
  CTouchDevice& operator=(const CTouchDevice&) = delete;

  // Starts the receive thread unless it runs; 0 when it cannot be created.
  virtual int Start();
  void StopReceiveThread();

  CTouchHook* AddCallbackHook(BYTE byCmd, ULONG_PTR pUserData, TOUCHHOOKPROC pfnCallback);
  CTouchHook* AddWindowHook(BYTE byCmd, HWND hWnd, UINT uMsg);
  void RemoveHook(CTouchHook* pHook);
  void RemoveAllHooks();

  // Overlapped write (1000 ms) and read (2000 ms, or until the thread is stopped).
  DWORD WritePort(const void* pBytes, DWORD dwCount);
  int ReadPort(void* pBuffer, DWORD* pdwCount);

  // A 5-byte touch packet as status (bit 0 touching, bits 1-2 from header bits 5-6) and the
  // point x | y << 16.
  static void DecodeTouchPacket(const BYTE* pPacket, DWORD* pStatus, DWORD* pPoint);

  // The receive thread's sorting of the bytes of one read (the state carries across reads).
  void ProcessBytes(const BYTE* pBytes, DWORD dwCount);

  CPtrArray m_Hooks;
  CString m_strPortName;
  HANDLE m_hPort;
  HANDLE m_hThread;
  HANDLE m_hStopEvent;
  HANDLE m_hReadEvent;
  HANDLE m_hWriteEvent;
  DWORD m_dwThreadId;
  std::atomic<BOOL> m_bStop;
  std::atomic<BOOL> m_bThreadEnded;
  CRITICAL_SECTION m_HookLock;
  CWindowDelivery m_Delivery;  // to listener windows, bounded

 private:
  static DWORD WINAPI PortRxThreadRoutine(LPVOID pParam);

  // Receive state.
  BYTE m_byPacket[72] = {};
  int m_nIndex = 0;
  BOOL m_bInTouch = FALSE;
  BOOL m_bInCommand = FALSE;
  int m_nCmdLength = -1;  // unset
};

class CRS232Device : public CTouchDevice {
 public:
  // 8N1, DTR off, the flow control asked for, read time-outs 5/5/500 ms, RTS raised.
  virtual BOOL Configure(DWORD dwBaud, BOOL bHardwareFlow);
  // 8N1, DTR off, RTS on, no handshake, the same time-outs.
  virtual BOOL SetBaud(DWORD dwBaud);

 private:
  BOOL Apply(DWORD dwBaud, BOOL bFlow, BYTE byRtsControl);
};

// Deliveries under the listener lock; 1 when a listener took it / exists.
int DispatchCmdCallback(CTouchDevice* pDevice, BYTE byCmd, const BYTE* pPacket, DWORD dwLength);
int DispatchTouchPacket(CTouchDevice* pDevice, const BYTE* pPacket);

// The open port devices, keyed by port handle.
class CTouchDeviceList {
 public:
  CTouchDeviceList();
  ~CTouchDeviceList();
  void Add(CTouchDevice* pDevice);
  CTouchDevice* FindByHandle(HANDLE hPort);
  // Removes and deletes; 1 when it was listed.
  int Remove(HANDLE hPort);
  void RemoveAll();

 private:
  CPtrList m_List;
  CRITICAL_SECTION m_Lock;
};

extern CTouchDeviceList g_TouchDeviceList;

// "\\.\" + port name, exclusive and overlapped; the device joins g_TouchDeviceList. The port
// handle, or 0.
HANDLE OpenRS232Device(LPCSTR pszPort, DWORD dwBaud, BOOL bHardwareFlow);
HANDLE OpenRS232DeviceAtBaud(LPCSTR pszPort, DWORD dwBaud);
int CloseTouchDevice(HANDLE hPort);
