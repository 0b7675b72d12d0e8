// Finding the controllers among the HID collections, opening one, and the list of open ones.
#include <dbt.h>
#include <hidsdi.h>
#include <setupapi.h>

#include <cstring>
#include <vector>

#include "touchcore/HidTouch.h"

// Finds the HID collections that match a requested controller, opens one as a CHidTouch and keeps
// the open ones in a shared list. The three EnumHidTouch functions are one walk with different
// filters; it reports path and report lengths to a callback, the same data that OpenHidTouch takes
// in its description. OpenHidTouch starts the object's thread and hands the object to
// g_HidTouchList, where its device handle is the key. From then on Find lends out counted
// references, and Remove gives up the list's own.
const CONTROLLER_ID g_ControllerTable[CONTROLLER_TABLE_ROWS] = {
    {0x3F7A, 0x0001}, {0x6B2D, 0x5804}, {0x6B2D, 0x5805}, {0x6B2D, 0x4500}, {0x3F7A, 0x4800}, {0x3F7A, 0x7200},
    {0x3F7A, 0x7300}, {0x3F7A, 0x7400}, {0x3F7A, 0x7900}, {0x3F7A, 0xA000}, {0x3F7A, 0xB000}, {0x3F7A, 0xC000},
    {0x3F7A, 0xC001}, {0x3F7A, 0x4000}, {0x3F7A, 0x4001}, {0x3F7A, 0x4002},
};

CHidTouchList g_HidTouchList;

// The request may name one product or a family: device 0x5804 is matched by 0x5804, 0x5800 and
// 0x5000, but not by 0x5805. With the virtual panel rule on, a device with VIRTUAL_PANEL_PID is
// matched only by that exact number, not by its family.
BOOL MatchController(USHORT wRequestVid, USHORT wRequestPid, USHORT wVid, USHORT wPid, BOOL virtualPanelRule) {
  if (wVid != wRequestVid) return FALSE;
  if (virtualPanelRule && wPid == VIRTUAL_PANEL_PID) return wRequestPid == VIRTUAL_PANEL_PID;
  return wRequestPid == wPid || wRequestPid == (wPid & 0xFF00) || wRequestPid == (wPid & 0xF000);
}

namespace {

// Plain and Extended want an output report and a collection that opens for reading and writing;
// Refresh wants only an input report. Extended also drops the virtual panel rule and reads a
// shorter product string.
enum class EWalk { Plain, Extended, Refresh };

// The HID product string in the ANSI code page: wide characters outside it become '?'. The
// buffer of `cbBuffer` bytes may come back full without a terminator: it is cut, not overrun.
void ReadProductText(HANDLE hFile, DWORD cbBuffer, CHAR* pszOut, size_t cchOut) {
  // One element more than the driver may fill: 64 bytes are 32 characters in a buffer of 33, the
  // last kept for the terminator.
  std::vector<WCHAR> wide(cbBuffer / sizeof(WCHAR) + 1, 0);
  pszOut[0] = 0;
  if (!HidD_GetProductString(hFile, wide.data(), cbBuffer)) return;
  wide[cbBuffer / sizeof(WCHAR)] = 0;
  size_t n = 0;
  for (; n + 1 < cchOut && wide[n]; ++n) pszOut[n] = wide[n] < 0x100 ? static_cast<CHAR>(wide[n]) : '?';
  pszOut[n] = 0;
}

INT Walk(EWalk eWalk, LPVOID pContext, USHORT wVid, USHORT wPid, ENUMHIDTOUCHPROC pfnPlain,
         ENUMHIDTOUCHEXPROC pfnEx) {
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  HDEVINFO hDevInfo = SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (hDevInfo == INVALID_HANDLE_VALUE) return 0;
  const BOOL bVirtualPanelRule = eWalk != EWalk::Extended;
  const DWORD cbProduct = eWalk == EWalk::Extended ? 64 : 256;
  INT nCount = 0;
  SP_DEVICE_INTERFACE_DATA itf{};
  itf.cbSize = sizeof itf;
  for (DWORD dwIndex = 0; SetupDiEnumDeviceInterfaces(hDevInfo, nullptr, &hidGuid, dwIndex, &itf); ++dwIndex) {
    DWORD dwSize = 0;
    // This call only asks for the size and is expected to fail, so dwSize is tested instead of the
    // result.
    SetupDiGetDeviceInterfaceDetailA(hDevInfo, &itf, nullptr, 0, &dwSize, nullptr);
    if (dwSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
    std::vector<BYTE> detailBuffer(dwSize);
    auto* pDetail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detailBuffer.data());
    // The fixed size of the structure, not of the buffer; SetupAPI refuses the call otherwise.
    pDetail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA devInfo{};
    devInfo.cbSize = sizeof devInfo;
    if (!SetupDiGetDeviceInterfaceDetailA(hDevInfo, &itf, pDetail, dwSize, nullptr, &devInfo)) continue;
    const LPCSTR pszPath = pDetail->DevicePath;

    // No access rights are asked for: attributes, strings and capabilities can be queried even
    // where opening for reading would be refused.
    HANDLE hFile = CreateFileA(pszPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) continue;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(hFile, &attributes) ||
        !MatchController(wVid, wPid, attributes.VendorID, attributes.ProductID, bVirtualPanelRule)) {
      CloseHandle(hFile);
      continue;
    }
    CHAR szProduct[256];
    ReadProductText(hFile, cbProduct, szProduct, sizeof szProduct);
    PHIDP_PREPARSED_DATA pPreparsed = nullptr;
    // The preparsed data outlives the file handle, so the handle can be closed before the outcome
    // is looked at; the data has to be freed separately.
    const BOOL bPreparsed = HidD_GetPreparsedData(hFile, &pPreparsed);
    CloseHandle(hFile);
    if (!bPreparsed) continue;
    HIDP_CAPS caps{};
    const NTSTATUS status = HidP_GetCaps(pPreparsed, &caps);
    HidD_FreePreparsedData(pPreparsed);
    if (status != HIDP_STATUS_SUCCESS) continue;

    if (eWalk == EWalk::Refresh) {
      if (caps.InputReportByteLength == 0) continue;
    } else {
      if (caps.OutputReportByteLength == 0) continue;
      // A trial open with the rights and sharing OpenHidTouch asks for, so that a collection it
      // could not open is not counted. The handle is closed before the callback runs.
      HANDLE hOpen = CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
      if (hOpen == INVALID_HANDLE_VALUE) continue;
      CloseHandle(hOpen);
    }
    // Counted before the callbacks are looked at, so with a null callback the walk just returns
    // the number of matches.
    ++nCount;
    if (pfnEx) {
      // Path and product text live only for this pass; a callback that needs them later must copy
      // them. The product ID is the device's own, as the request may have named a family.
      pfnEx(pContext, pszPath, szProduct, caps.InputReportByteLength, caps.OutputReportByteLength, wVid,
            attributes.ProductID);
    } else if (pfnPlain) {
      pfnPlain(pContext, pszPath, szProduct, caps.InputReportByteLength, caps.OutputReportByteLength);
    }
  }
  SetupDiDestroyDeviceInfoList(hDevInfo);
  return nCount;
}

}  // namespace

INT EnumHidTouch(LPVOID pContext, USHORT wVendorId, USHORT wProductId, ENUMHIDTOUCHPROC pfnCallback) {
  return Walk(EWalk::Plain, pContext, wVendorId, wProductId, pfnCallback, nullptr);
}

INT EnumHidTouchEx(LPVOID pContext, USHORT wVendorId, USHORT wProductId, ENUMHIDTOUCHEXPROC pfnCallback) {
  return Walk(EWalk::Extended, pContext, wVendorId, wProductId, nullptr, pfnCallback);
}

INT EnumHidTouchForRefresh(LPVOID pContext, USHORT wVendorId, USHORT wProductId, ENUMHIDTOUCHPROC pfnCallback) {
  return Walk(EWalk::Refresh, pContext, wVendorId, wProductId, pfnCallback, nullptr);
}

// Asks for device change messages about this one open handle to be sent to hWnd. The registration
// is ended with UnregisterDeviceNotification; null means it failed.
HDEVNOTIFY RegisterHandleNotify(HWND hWnd, HANDLE hFile) {
  DEV_BROADCAST_HANDLE filter{};
  filter.dbch_size = 44;
  filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
  filter.dbch_handle = hFile;
  return RegisterDeviceNotificationA(hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

HTOUCHDEV OpenHidTouch(const TOUCH_DEVICE_DESC& desc) {
  // The description comes from outside callers: lengths must be those of a vendor report.
  if (desc.nInputLength < 1 || desc.nInputLength > VENDOR_REPORT_LENGTH || desc.nOutputLength < 1 ||
      desc.nOutputLength > VENDOR_REPORT_LENGTH)
    return nullptr;
  CHAR szPath[MAX_DEVICE_PATH];
  // Copies one byte less and terminates it, as the caller's path may fill the array without a
  // terminator.
  std::memcpy(szPath, desc.szDevicePath, MAX_DEVICE_PATH - 1);
  szPath[MAX_DEVICE_PATH - 1] = 0;
  // Overlapped, so that a pending read on this handle does not hold up a write.
  HANDLE hDevice = CreateFileA(szPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (hDevice == INVALID_HANDLE_VALUE) return nullptr;
  auto* pTouch = new (std::nothrow) CHidTouch;
  // The handle must be closed here, since no object has taken it over.
  if (!pTouch) {
    CloseHandle(hDevice);
    return nullptr;
  }
  std::memcpy(pTouch->m_szDevicePath, szPath, MAX_DEVICE_PATH);
  pTouch->m_hDevice = hDevice;
  pTouch->m_nInputLength = desc.nInputLength;
  pTouch->m_nOutputLength = desc.nOutputLength;
  // Handle and lengths are set before the thread starts, as it may need them at once. The object
  // enters the list last, when other callers can find it.
  pTouch->StartThread();
  g_HidTouchList.Add(pTouch);
  return hDevice;
}

// ---- CHidTouchList ----

CHidTouchList::CHidTouchList() : m_List(10) { ::InitializeCriticalSection(&m_Lock); }

CHidTouchList::~CHidTouchList() {
  // Must come first: it enters the critical section that is deleted next.
  RemoveAll();
  ::DeleteCriticalSection(&m_Lock);
}

CHidTouchRef CHidTouchList::Find(HTOUCHDEV hDevice) {
  CHidTouch* pFound = nullptr;
  ::EnterCriticalSection(&m_Lock);
  for (POSITION pos = m_List.GetHeadPosition(); pos;) {
    auto* p = static_cast<CHidTouch*>(m_List.GetNext(pos));
    if (p->m_hDevice == hDevice) {
      // Taken inside the lock: otherwise Remove on another thread could release the last reference
      // between the search and this line.
      p->AddRef();
      pFound = p;
      break;
    }
  }
  ::LeaveCriticalSection(&m_Lock);
  return CHidTouchRef(pFound);
}

int CHidTouchList::Remove(HTOUCHDEV hDevice) {
  CHidTouch* pFound = nullptr;
  ::EnterCriticalSection(&m_Lock);
  for (POSITION pos = m_List.GetHeadPosition(); pos;) {
    // GetNext moves pos on, so the position to remove is kept beforehand.
    POSITION current = pos;
    auto* p = static_cast<CHidTouch*>(m_List.GetNext(pos));
    if (p->m_hDevice == hDevice) {
      m_List.RemoveAt(current);
      pFound = p;
      break;
    }
  }
  ::LeaveCriticalSection(&m_Lock);
  // Of two calls for the same handle only one finds the entry, so the list's reference is released
  // once. The release comes after the lock is left, so a deletion does not run inside it.
  if (!pFound) return 0;
  pFound->Release();  // deleted now, or when the last call on it returns
  return 1;
}

BOOL CHidTouchList::FindByPath(LPCSTR pszPath) {
  BOOL bFound = FALSE;
  ::EnterCriticalSection(&m_Lock);
  for (POSITION pos = m_List.GetHeadPosition(); pos && !bFound;) {
    auto* p = static_cast<CHidTouch*>(m_List.GetNext(pos));
    // Case is ignored because the same Windows device path may be spelled in different case.
    bFound = ::strcasecmp(p->m_szDevicePath, pszPath) == 0;
  }
  ::LeaveCriticalSection(&m_Lock);
  return bFound;
}

void CHidTouchList::RemoveAll() {
  // Entries move here under the lock and are released after it, so that no deletion runs while
  // other callers wait.
  CPtrList taken;
  ::EnterCriticalSection(&m_Lock);
  while (!m_List.IsEmpty()) taken.AddTail(m_List.RemoveHead());
  ::LeaveCriticalSection(&m_Lock);
  while (!taken.IsEmpty()) static_cast<CHidTouch*>(taken.RemoveHead())->Release();
}

void CHidTouchList::Add(CHidTouch* pTouch) {
  ::EnterCriticalSection(&m_Lock);
  // Takes over the reference the object was created with, hence no AddRef.
  m_List.AddTail(pTouch);
  ::LeaveCriticalSection(&m_Lock);
}
