/*
 * Reads a touch controller on a COM port in a background thread and passes what it sends to
 * registered listeners. The thread reads small chunks, ProcessBytes cuts the stream into touch and
 * command packets, and two dispatch functions hand these to the hooks, a list that callers and the
 * thread share under m_HookLock. Opening a port configures it and adds the device to a global
 * list, which owns it; Start must then be called before data flows. Closing by handle unlists and
 * deletes the device, which ends the thread before the port handle is closed.
 */
#include "utility/TouchDevice.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "touchcore/transfer/HidTransfer.h"

IMPLEMENT_DYNCREATE(CTouchDevice, CObject)

CTouchDeviceList g_TouchDeviceList;

namespace {

constexpr DWORD kReadWaitMs = 2000;
constexpr DWORD kWriteWaitMs = 1000;
// The size of one touch packet. Reads need not line up with packets, since ProcessBytes keeps its
// state between calls.
constexpr DWORD kReadChunk = 5;
// With its terminating zero the longest command takes 65 of the 72 bytes in m_byPacket.
constexpr int kMaxCommandLength = 64;

}  // namespace

// ---- CTouchDevice ----

CTouchDevice::CTouchDevice()
    : m_hPort(nullptr), m_hThread(nullptr), m_dwThreadId(0), m_bStop(FALSE), m_bThreadEnded(FALSE) {
  // Manual-reset, so a stop request stays signaled for every wait that looks at it until Start
  // resets it.
  m_hStopEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_hReadEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_hWriteEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ::InitializeCriticalSection(&m_HookLock);
}

CTouchDevice::~CTouchDevice() {
  // The thread must be gone first: it uses the port, the hooks and the stop event released below.
  StopReceiveThread();
  if (m_hPort && m_hPort != INVALID_HANDLE_VALUE) ::CloseHandle(m_hPort);
  RemoveAllHooks();
  for (HANDLE h : {m_hStopEvent, m_hReadEvent, m_hWriteEvent})
    if (h) ::CloseHandle(h);
  ::DeleteCriticalSection(&m_HookLock);
}

int CTouchDevice::Start() {
  if (m_hThread) return 1;
  ::ResetEvent(m_hStopEvent);
  // A previous stop leaves both the event and this flag set; a new thread would leave at its first
  // check if they were not cleared.
  m_bStop = FALSE;
  m_bThreadEnded = FALSE;
  // Created suspended so that the priority is in force before the first read.
  m_hThread = ::CreateThread(nullptr, 0, PortRxThreadRoutine, this, CREATE_SUSPENDED, &m_dwThreadId);
  if (!m_hThread) return 0;
  ::Sleep(10);
  ::SetThreadPriority(m_hThread, THREAD_PRIORITY_TIME_CRITICAL);
  ::ResumeThread(m_hThread);
  return 1;
}

// Waits without a time limit, so it must not run on the receive thread, which would wait for its
// own end. With no thread running it only sets the signals and stops the delivery watch.
void CTouchDevice::StopReceiveThread() {
  ::SetEvent(m_hStopEvent);
  m_bStop = TRUE;
  if (m_hThread) {
    // The thread waits on the stop event in every read: it leaves within one read wait.
    ::WaitForSingleObject(m_hThread, INFINITE);
    ::CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  m_Delivery.StopWatch();
}

// The device keeps ownership of the returned hook: it is freed by RemoveHook, RemoveAllHooks or
// the device's destructor.
CTouchHook* CTouchDevice::AddCallbackHook(BYTE byCmd, ULONG_PTR pUserData, TOUCHHOOKPROC pfnCallback) {
  auto* pHook = new CTouchHook(pUserData, byCmd, 0xFF, pfnCallback);
  // Set before the hook is listed, because the receive thread can find it as soon as the lock is
  // released.
  pHook->m_pDelivery = &m_Delivery;
  ::EnterCriticalSection(&m_HookLock);
  m_Hooks.Add(pHook);
  ::LeaveCriticalSection(&m_HookLock);
  return pHook;
}

CTouchHook* CTouchDevice::AddWindowHook(BYTE byCmd, HWND hWnd, UINT uMsg) {
  auto* pHook = new CTouchHook(hWnd, uMsg, byCmd, 0xFF);
  pHook->m_pDelivery = &m_Delivery;
  ::EnterCriticalSection(&m_HookLock);
  m_Hooks.Add(pHook);
  ::LeaveCriticalSection(&m_HookLock);
  return pHook;
}

// Deletes only a pointer that is still listed, so null or a hook already removed changes nothing.
void CTouchDevice::RemoveHook(CTouchHook* pHook) {
  bool bFound = false;
  ::EnterCriticalSection(&m_HookLock);
  for (INT_PTR i = 0; i < m_Hooks.GetSize(); ++i) {
    if (m_Hooks[i] == pHook) {
      m_Hooks.RemoveAt(i);
      bFound = true;
      break;
    }
  }
  ::LeaveCriticalSection(&m_HookLock);
  if (bFound) delete pHook;
}

void CTouchDevice::RemoveAllHooks() {
  ::EnterCriticalSection(&m_HookLock);
  for (INT_PTR i = 0; i < m_Hooks.GetSize(); ++i) delete static_cast<CTouchHook*>(m_Hooks[i]);
  m_Hooks.RemoveAll();
  ::LeaveCriticalSection(&m_HookLock);
}

DWORD CTouchDevice::WritePort(const void* pBytes, DWORD dwCount) {
  return WriteReportOverlapped(m_hPort, pBytes, dwCount, kWriteWaitMs);
}

int CTouchDevice::ReadPort(void* pBuffer, DWORD* pdwCount) {
  return ReadReportOverlapped(m_hPort, m_hStopEvent, pBuffer, pdwCount, kReadWaitMs);
}

void CTouchDevice::DecodeTouchPacket(const BYTE* b, DWORD* pStatus, DWORD* pPoint) {
  *pStatus = (b[0] & 1u) | ((b[0] >> 4) & 6u);
  // Each coordinate has 16 bits: 7 from the low byte, 7 from the high byte and the top two from
  // the header. Header 0x89 with b[1] = 0x10 and b[2] = 0x05 gives 2048 + 5 + 16384 = 18437 for x.
  const DWORD x = (static_cast<DWORD>(b[1]) << 7) + b[2] + ((b[0] & 0x18u) << 11);
  const DWORD y = (static_cast<DWORD>(b[3]) << 7) + b[4] + ((b[0] & 0x06u) << 13);
  *pPoint = (x & 0xFFFF) | ((y & 0xFFFF) << 16);
}

void CTouchDevice::ProcessBytes(const BYTE* pBytes, DWORD dwCount) {
  for (DWORD k = 0; k < dwCount; ++k) {
    const BYTE c = pBytes[k];
    // A set high bit marks a touch header, even in the middle of a touch packet, so the stream
    // falls back into step after lost bytes. Inside a command such a byte is payload.
    if ((c & 0x80) && !m_bInCommand) {
      m_byPacket[0] = c;
      m_nIndex = 1;
      m_bInTouch = TRUE;
    } else if (c == 0x0A && !m_bInCommand && !m_bInTouch) {
      // 0x0A opens a command only between packets, since within a touch packet it can be a
      // coordinate byte. The length of -1 says that the next byte is the length.
      m_bInCommand = TRUE;
      m_nCmdLength = -1;
    } else if (m_bInCommand) {
      if (m_nCmdLength < 0) {
        // Taken as signed, so 0x80 and above become negative and fail the range check.
        const int nLength = static_cast<signed char>(c);
        if (nLength <= 0 || nLength > kMaxCommandLength) {
          // A malformed length drops the packet and the rest of this read.
          m_bInCommand = FALSE;
          m_nIndex = 0;
          return;
        }
        m_nCmdLength = nLength;
        m_nIndex = 0;
        continue;
      }
      m_byPacket[m_nIndex++] = c;
      if (m_nIndex == m_nCmdLength) {
        m_byPacket[m_nCmdLength] = 0;
        // The bytes 0A 02 41 07 arrive here as 41 07 00 with length 3: the first payload byte is
        // the command, and the length counts the added zero.
        DispatchCmdCallback(this, m_byPacket[0], m_byPacket, static_cast<DWORD>(m_nCmdLength + 1));
        m_nIndex = 0;
        m_bInCommand = FALSE;
      }
    } else if (m_bInTouch) {
      m_byPacket[m_nIndex++] = c;
      if (m_nIndex == 5) {
        DispatchTouchPacket(this, m_byPacket);
        m_nIndex = 0;
        m_bInTouch = FALSE;
      }
    }
  }
}

DWORD WINAPI CTouchDevice::PortRxThreadRoutine(LPVOID pParam) {
  auto* pThis = static_cast<CTouchDevice*>(pParam);
  // Drops a packet left half read by an earlier run of the thread.
  pThis->m_nIndex = 0;
  pThis->m_bInTouch = FALSE;
  pThis->m_bInCommand = FALSE;
  for (;;) {
    if (::WaitForSingleObject(pThis->m_hStopEvent, 0) == WAIT_OBJECT_0 || pThis->m_bStop) {
      pThis->m_bThreadEnded = TRUE;
      return 0;
    }
    BYTE bytes[kReadChunk];
    DWORD dwCount = kReadChunk;
    if (!pThis->ReadPort(bytes, &dwCount)) {
      PauseAfterFailedRead(pThis->m_hStopEvent);  // a removed port fails every read at once
      continue;
    }
    pThis->ProcessBytes(bytes, dwCount);
  }
}

int DispatchCmdCallback(CTouchDevice* pDevice, BYTE byCmd, const BYTE* pPacket, DWORD dwLength) {
  // The sub-command is not compared on a port.
  return DeliverReplyToHooks(pDevice->m_Hooks, pDevice->m_HookLock, pDevice->m_Delivery, byCmd, TRUE, 0, dwLength,
                             reinterpret_cast<LPARAM>(pPacket));
}

int DispatchTouchPacket(CTouchDevice* pDevice, const BYTE* pPacket) {
  DWORD dwStatus = 0, dwPoint = 0;
  CTouchDevice::DecodeTouchPacket(pPacket, &dwStatus, &dwPoint);
  ::EnterCriticalSection(&pDevice->m_HookLock);
  // Reports whether there were listeners when the packet came, not whether one of them took it.
  const int nAny = pDevice->m_Hooks.GetSize() > 0 ? 1 : 0;
  ::LeaveCriticalSection(&pDevice->m_HookLock);
  DeliverTouchToHooks(pDevice->m_Hooks, pDevice->m_HookLock, pDevice->m_Delivery, dwStatus, static_cast<LPARAM>(dwPoint));
  return nAny;
}

// ---- CRS232Device ----

BOOL CRS232Device::Apply(DWORD dwBaud, BOOL bFlow, BYTE byRtsControl) {
  if (!m_hPort || m_hPort == INVALID_HANDLE_VALUE) return FALSE;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // Starts from the port's current settings, so DCB fields not assigned below keep their values.
  if (!::GetCommState(m_hPort, &dcb)) return FALSE;
  dcb.BaudRate = dwBaud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fParity = 0;
  dcb.fOutxCtsFlow = bFlow ? 1 : 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = 0;
  dcb.fRtsControl = byRtsControl;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fTXContinueOnXoff = 1;
  if (!::SetCommState(m_hPort, &dcb)) return FALSE;
  COMMTIMEOUTS timeouts{};
  ::GetCommTimeouts(m_hPort, &timeouts);
  // A 5-byte read ends after 5 * 5 + 500 = 525 ms at the latest, or once 5 ms pass between two
  // bytes, well within the 2000 ms read wait. The write time-outs stay as they were.
  timeouts.ReadIntervalTimeout = 5;
  timeouts.ReadTotalTimeoutMultiplier = 5;
  timeouts.ReadTotalTimeoutConstant = 500;
  ::SetCommTimeouts(m_hPort, &timeouts);
  ::EscapeCommFunction(m_hPort, SETRTS);
  return TRUE;
}

BOOL CRS232Device::Configure(DWORD dwBaud, BOOL bHardwareFlow) {
  // Without handshake RTS is configured low, and the SETRTS at the end of Apply raises it.
  return Apply(dwBaud, bHardwareFlow, bHardwareFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE);
}

BOOL CRS232Device::SetBaud(DWORD dwBaud) { return Apply(dwBaud, FALSE, RTS_CONTROL_ENABLE); }

// ---- the list ----

CTouchDeviceList::CTouchDeviceList() { ::InitializeCriticalSection(&m_Lock); }

CTouchDeviceList::~CTouchDeviceList() {
  RemoveAll();
  ::DeleteCriticalSection(&m_Lock);
}

void CTouchDeviceList::Add(CTouchDevice* pDevice) {
  ::EnterCriticalSection(&m_Lock);
  m_List.AddTail(pDevice);
  ::LeaveCriticalSection(&m_Lock);
}

CTouchDevice* CTouchDeviceList::FindByHandle(HANDLE hPort) {
  CTouchDevice* pFound = nullptr;
  ::EnterCriticalSection(&m_Lock);
  for (POSITION pos = m_List.GetHeadPosition(); pos && !pFound;) {
    auto* pDevice = static_cast<CTouchDevice*>(m_List.GetNext(pos));
    if (pDevice->m_hPort == hPort) pFound = pDevice;
  }
  ::LeaveCriticalSection(&m_Lock);
  // The pointer is used after the lock is released, so the caller must make sure that the handle
  // is not closed meanwhile.
  return pFound;
}

int CTouchDeviceList::Remove(HANDLE hPort) {
  CTouchDevice* pFound = nullptr;
  ::EnterCriticalSection(&m_Lock);
  for (POSITION pos = m_List.GetHeadPosition(); pos;) {
    // GetNext moves pos on, so the position to remove is kept first.
    POSITION at = pos;
    auto* pDevice = static_cast<CTouchDevice*>(m_List.GetNext(pos));
    if (pDevice->m_hPort == hPort) {
      m_List.RemoveAt(at);
      pFound = pDevice;
      break;
    }
  }
  ::LeaveCriticalSection(&m_Lock);
  // Deleted outside the list lock, because the destructor waits for the receive thread and would
  // hold up other users of the list.
  delete pFound;
  return pFound ? 1 : 0;
}

void CTouchDeviceList::RemoveAll() {
  // The devices move to a local list first, so the lock is not held while each destructor waits
  // for its thread.
  CPtrList devices;
  ::EnterCriticalSection(&m_Lock);
  while (!m_List.IsEmpty()) devices.AddTail(m_List.RemoveHead());
  ::LeaveCriticalSection(&m_Lock);
  while (!devices.IsEmpty()) delete static_cast<CTouchDevice*>(devices.RemoveHead());
}

// ---- opening a port ----

namespace {

HANDLE OpenPort(LPCSTR pszPort, const std::function<BOOL(CRS232Device&)>& configure) {
  if (!pszPort) return nullptr;
  // The prefix is needed for ports from COM10 up, whose bare names CreateFile does not open.
  const std::string path = std::string("\\\\.\\") + pszPort;
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  auto* pDevice = new (std::nothrow) CRS232Device;
  if (!pDevice) {
    ::CloseHandle(h);
    return nullptr;
  }
  pDevice->m_strPortName = pszPort;
  // From here the device owns the handle and closes it in its destructor.
  pDevice->m_hPort = h;
  configure(*pDevice);
  g_TouchDeviceList.Add(pDevice);
  return h;
}

}  // namespace

HANDLE OpenRS232Device(LPCSTR pszPort, DWORD dwBaud, BOOL bHardwareFlow) {
  return OpenPort(pszPort, [&](CRS232Device& d) { return d.Configure(dwBaud, bHardwareFlow); });
}

HANDLE OpenRS232DeviceAtBaud(LPCSTR pszPort, DWORD dwBaud) {
  return OpenPort(pszPort, [&](CRS232Device& d) { return d.SetBaud(dwBaud); });
}

int CloseTouchDevice(HANDLE hPort) { return g_TouchDeviceList.Remove(hPort); }
