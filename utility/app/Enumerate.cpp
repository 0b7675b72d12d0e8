// The General page's enumeration: the HID passes, the port records and their native names, and
// the RS-232 entries of the ports the Lanvex bus holds.
#include <dbt.h>
#include <hidsdi.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>
#include <vector>

#include "utility/app/DeviceInterfaces.h"
#include "utility/app/HidGeneral.h"
#include "utility/app/SerialScan.h"

namespace {

// One pass over the HID interfaces; the callback gets what passes the match rule.
template <typename Callback>
int WalkHid(USHORT wVid, USHORT wPid, Callback callback) {
  // Narrows the interfaces step by step: ids first, then report lengths, then a trial open. The
  // result counts the collections passed to the callback, which can be more than the entries it
  // adds.
  GUID hidGuid;
  ::HidD_GetHidGuid(&hidGuid);
  int nCount = 0;
  ForEachDeviceInterface(hidGuid, [&](LPCSTR pszPath, HDEVINFO hSet, PSP_DEVINFO_DATA pInfo) {
    // Opened with no access rights, which is enough to query attributes and works even for
    // collections the system holds for itself, such as mice and keyboards.
    HANDLE h = ::CreateFileA(pszPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || !h) return;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!::HidD_GetAttributes(h, &attributes) ||
        !MatchHidRequest(wVid, wPid, attributes.VendorID, attributes.ProductID)) {
      ::CloseHandle(h);
      return;
    }
    const CString strProduct = HidProductText(h);
    PHIDP_PREPARSED_DATA pData = nullptr;
    const BOOLEAN bPreparsed = ::HidD_GetPreparsedData(h, &pData);
    ::CloseHandle(h);
    HIDP_CAPS caps{};
    const bool bCaps = bPreparsed && ::HidP_GetCaps(pData, &caps) == HIDP_STATUS_SUCCESS;
    if (bPreparsed) ::HidD_FreePreparsedData(pData);
    // Without an output report there is no way to write reports to the collection, so it is left
    // out.
    if (!bCaps || caps.OutputReportByteLength == 0) return;
    // A trial open for reading and writing: a collection that refuses it is skipped. The handle is
    // closed at once, since the callback gets only the path.
    HANDLE hUse = ::CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (hUse == INVALID_HANDLE_VALUE || !hUse) return;
    ::CloseHandle(hUse);
    ++nCount;
    callback(pszPath, strProduct, caps.InputReportByteLength, caps.OutputReportByteLength, hSet, pInfo);
  });
  return nCount;
}

// An entry is listed once: a collection that an earlier pass took keeps that pass's kind.
BOOL IsListed(CHidGeneral* pPage, LPCSTR pszPath) {
  // Takes no lock itself; EnumerateDevices holds m_Lock around the passes. Entries with an empty
  // path, as AddSerialEntries makes them, are passed over, and case is ignored as in Windows
  // device paths.
  for (POSITION pos = pPage->m_DeviceList.GetHeadPosition(); pos;) {
    auto* pDevice = static_cast<CHidTouch*>(pPage->m_DeviceList.GetNext(pos));
    if (!pDevice->m_strDevicePath.IsEmpty() && strcasecmp(pDevice->m_strDevicePath, pszPath) == 0) return TRUE;
  }
  return FALSE;
}

// Null means that the path is already listed or memory ran out, so callers must test it before
// they set a kind flag. The page's list owns the new entry until ClearDeviceLists deletes it.
CHidTouch* NewEntry(CHidGeneral* pPage, LPCSTR pszPath, LPCSTR pszName, int nInput, int nOutput) {
  if (IsListed(pPage, pszPath)) return nullptr;
  auto* pDevice = new (std::nothrow) CHidTouch(pszPath, pszName);
  if (!pDevice) return nullptr;
  pDevice->m_nInputLength = nInput;
  pDevice->m_nOutputLength = nOutput;
  pPage->m_DeviceList.AddTail(pDevice);
  return pDevice;
}

// Copies a text, cut to fit and terminated.
void CopyText(char* pszOut, size_t cbOut, const char* pszText) {
  // cbOut must be at least 1, as one byte is kept for the terminator.
  const size_t n = strnlen(pszText, cbOut - 1);
  std::memcpy(pszOut, pszText, n);
  pszOut[n] = 0;
}

}  // namespace

// Some product ids stand for a family. A request for 0x7200 takes 0x7203 by its high byte, one for
// 0x4500 takes the whole range 0x4000 to 0x4FFF, and one for 0x5804 takes that id alone. 0x4800 is
// caught by the switch, so it stays limited to 0x48xx.
BOOL MatchHidRequest(USHORT wVid, USHORT wPid, USHORT wDevVid, USHORT wDevPid) {
  if (wDevVid != wVid) return FALSE;
  switch (wPid & 0xFF00) {
    case 0x4800:
    case 0x7200:
    case 0x7300:
    case 0x7400:
    case 0xA000:
      return (wDevPid & 0xFF00) == (wPid & 0xFF00);
    default:
      break;
  }
  if ((wPid & 0xF000) == 0x4000) return (wDevPid & 0xF000) == 0x4000;
  return wDevPid == wPid;
}

int EnumHidDevicesByVidPid(CHidGeneral* pPage, USHORT wVid, USHORT wPid, ENUMHIDPROC pfn) {
  return WalkHid(wVid, wPid, [&](LPCSTR pszPath, LPCSTR pszProduct, int nIn, int nOut, HDEVINFO, PSP_DEVINFO_DATA) {
    // With no callback the walk still counts the matches.
    if (pfn) pfn(pPage, pszPath, pszProduct, nIn, nOut);
  });
}

int EnumHidDevicesByVidPidEx(CHidGeneral* pPage, USHORT wVid, USHORT wPid, ENUMHIDPROCEX pfn) {
  return WalkHid(wVid, wPid,
                 [&](LPCSTR pszPath, LPCSTR pszProduct, int nIn, int nOut, HDEVINFO hSet, PSP_DEVINFO_DATA pInfo) {
                   // hSet and pInfo are valid only during the call, since the set is destroyed
                   // when the walk ends.
                   if (pfn) pfn(pPage, pszPath, pszProduct, nIn, nOut, hSet, pInfo);
                 });
}

int EnumPortInterfaces(HWND, CHidGeneral* pPage, ENUMPORTPROC pfn) {
  HDEVINFO hSet = ::SetupDiGetClassDevsA(&kPortInterfaceGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (hSet == INVALID_HANDLE_VALUE) return 0;
  int nCount = 0;
  SP_DEVICE_INTERFACE_DATA itf{};
  itf.cbSize = sizeof itf;
  for (DWORD i = 0; ::SetupDiEnumDeviceInterfaces(hSet, nullptr, &kPortInterfaceGuid, i, &itf); ++i) {
    // The first detail call only asks for the size. If it yields none, needed stays 0 and the
    // interface is skipped.
    DWORD needed = 0;
    ::SetupDiGetDeviceInterfaceDetailA(hSet, &itf, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
    std::vector<BYTE> buffer(needed);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    // Must be the size of the fixed structure, not of the buffer, or the call fails.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!::SetupDiGetDeviceInterfaceDetailA(hSet, &itf, detail, needed, nullptr, &info)) continue;
    // Counts the interfaces whose details could be read, with or without a callback.
    ++nCount;
    if (pfn) pfn(pPage, detail->DevicePath, hSet, &info);
  }
  ::SetupDiDestroyDeviceInfoList(hSet);
  return nCount;
}

// Works in place, as the text never grows. A zero in place of the new character deletes the old
// one: "a#b" becomes "ab".
void ReplaceChar(char* pszText, char from, char to) {
  if (!pszText) return;
  char* out = pszText;
  for (char* p = pszText; *p; ++p) {
    if (*p != from) {
      *out++ = *p;
    } else if (to) {
      *out++ = to;
    }
  }
  *out = 0;
}

// Turns an interface path into the device's key under Enum. From
// \\?\hid#vid_3f7a&pid_0001#7&1a2b&0&0000#{...} it drops the first 4 characters and everything
// from "#{" on, then changes # to a backslash, which gives hid\vid_3f7a&pid_0001\7&1a2b&0&0000. A
// path without "#{" gives 0.
int QueryDevRegPropertyInfo(LPCSTR pszInterfacePath, LPCSTR pszValue, LPSTR pBuffer, DWORD cbBuffer) {
  if (!pszInterfacePath || std::strlen(pszInterfacePath) <= 4 || !pBuffer || cbBuffer == 0) return 0;
  std::string instance(pszInterfacePath + 4);
  const size_t brace = instance.find('{');
  if (brace == std::string::npos || brace == 0 || instance[brace - 1] != '#') return 0;
  instance.erase(brace - 1);
  std::vector<char> text(instance.begin(), instance.end());
  text.push_back(0);
  ReplaceChar(text.data(), '#', '\\');
  const std::string key = std::string("SYSTEM\\CurrentControlSet\\Enum\\") + text.data();
  HKEY hKey = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return 0;
  DWORD cb = 0;
  int nResult = 0;
  // Asks for the size first, so a value larger than the buffer is refused rather than cut. The
  // data is not given a terminator here; callers must allow for text stored without one.
  if (::RegQueryValueExA(hKey, pszValue, nullptr, nullptr, nullptr, &cb) == ERROR_SUCCESS && cb <= cbBuffer) {
    cb = cbBuffer;
    nResult = ::RegQueryValueExA(hKey, pszValue, nullptr, nullptr, reinterpret_cast<BYTE*>(pBuffer), &cb) ==
              ERROR_SUCCESS;
  }
  ::RegCloseKey(hKey);
  return nResult;
}

int QueryDevRegValue(HDEVINFO hSet, PSP_DEVINFO_DATA pInfo, LPCSTR pszValue, DWORD, LPSTR pBuffer, DWORD cbBuffer) {
  if (!pBuffer || cbBuffer < 4) return 0;
  // A failure to open the key then leaves an empty string in the buffer.
  std::memset(pBuffer, 0, 4);
  HKEY hKey = ::SetupDiOpenDevRegKey(hSet, pInfo, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  // SetupDiOpenDevRegKey reports failure as INVALID_HANDLE_VALUE, unlike the other registry calls,
  // which return an error code.
  if (hKey == static_cast<HKEY>(INVALID_HANDLE_VALUE) || !hKey) return 0;
  DWORD cb = cbBuffer;
  const int nResult =
      ::RegQueryValueExA(hKey, pszValue, nullptr, nullptr, reinterpret_cast<BYTE*>(pBuffer), &cb) == ERROR_SUCCESS;
  ::RegCloseKey(hKey);
  return nResult;
}

// ---- entry callbacks ----

int AddUsbControllerEntry(CHidGeneral* pPage, LPCSTR pszPath, LPCSTR pszProduct, int nInput, int nOutput) {
  // WalkHid has already dropped collections without output reports, so in that walk this rejects
  // those without input reports.
  if (nInput == 0 || nOutput == 0) return 0;
  return NewEntry(pPage, pszPath, (pszProduct && *pszProduct) ? pszProduct : "USB Touchscreen controller", nInput,
                  nOutput) != nullptr;
}

int AddUsbDigitizerEntry(CHidGeneral* pPage, LPCSTR pszPath, LPCSTR, int nInput, int nOutput) {
  // The device's own product text is ignored in favour of a fixed name; AssignPortNames may still
  // replace it.
  CHidTouch* pDevice = NewEntry(pPage, pszPath, "USB Touchscreen Digitizer", nInput, nOutput);
  if (pDevice) pDevice->m_bUsbDigitizer = 1;
  return pDevice != nullptr;
}

int AddPs2Entry(CHidGeneral* pPage, LPCSTR pszPath, LPCSTR, int nInput, int nOutput) {
  CHidTouch* pDevice = NewEntry(pPage, pszPath, "PS/2 Touchscreen Digitizer", nInput, nOutput);
  if (pDevice) pDevice->m_bPs2 = 1;
  return pDevice != nullptr;
}

int AddSerialHidOrUsbEntry(CHidGeneral* pPage, LPCSTR pszPath, LPCSTR, int nInput, int nOutput, HDEVINFO,
                           PSP_DEVINFO_DATA) {
  // The path alone tells the two kinds apart, and the comparison is case-sensitive.
  const bool bSerial = std::strstr(pszPath, "ryx") != nullptr;
  CHidTouch* pDevice = NewEntry(pPage, pszPath, bSerial ? "Rs-232 Touchscreen Digitizer" : "USB Touchscreen controller",
                                nInput, nOutput);
  if (pDevice && bSerial) {
    pDevice->m_bSerial = 1;
    pDevice->m_bSerialHid = 1;
  }
  return pDevice != nullptr;
}

int AddPortRecord(CHidGeneral* pPage, LPCSTR pszPath, HDEVINFO hSet, PSP_DEVINFO_DATA pInfo) {
  auto* pRecord = new (std::nothrow) PortRecord{};
  if (!pRecord) return 0;
  // One byte longer than the field and zeroed, while the query is told of one byte less. Registry
  // text stored without a terminator therefore still ends in a zero, and CopyText then cuts it to
  // the field.
  char prefix[sizeof pRecord->m_szParentIdPrefix + 1] = {};
  if (QueryDevRegPropertyInfo(pszPath, "ParentIdPrefix", prefix, sizeof prefix - 1))
    CopyText(pRecord->m_szParentIdPrefix, sizeof pRecord->m_szParentIdPrefix, prefix);
  char name[sizeof pRecord->m_szNativePortName + 1] = {};
  if (QueryDevRegValue(hSet, pInfo, "NativePortName", REG_SZ, name, sizeof name - 1))
    CopyText(pRecord->m_szNativePortName, sizeof pRecord->m_szNativePortName, name);
  // Added even when a value could not be read; that field is then empty. The list owns the record
  // until ClearDeviceLists deletes it.
  pPage->m_PortList.AddTail(pRecord);
  return 1;
}

// ---- the page's lists ----

void CHidGeneral::ClearDeviceLists() {
  ::EnterCriticalSection(&m_Lock);
  while (!m_DeviceList.IsEmpty()) delete static_cast<CHidTouch*>(m_DeviceList.RemoveHead());
  while (!m_PortList.IsEmpty()) delete static_cast<PortRecord*>(m_PortList.RemoveHead());
  ::LeaveCriticalSection(&m_Lock);
}

// Adds to the lists without emptying them: HID paths are checked for repeats, but port records are
// not, so ClearDeviceLists belongs before a renewed run. The later steps build on the earlier
// ones: port records and HID entries first, then names, then the ports not yet covered.
void CHidGeneral::EnumerateDevices() {
  struct CPass {
    bool ex;
    USHORT vid, pid;
    ENUMHIDPROC plain;
  };
  // Order decides the kind, because the first pass to list a path keeps it. For vendor 0x6B2D the
  // 0x4800 pass precedes 0x4500, which matches all of 0x4xxx, so product 0x4810 goes to
  // AddSerialHidOrUsbEntry and not to AddUsbDigitizerEntry.
  static const CPass kPasses[] = {
      {false, 0x3F7A, 0x0001, AddUsbControllerEntry}, {true, 0x6B2D, 0x5804, nullptr},
      {true, 0x6B2D, 0x7200, nullptr},                {true, 0x6B2D, 0x4800, nullptr},
      {true, 0x6B2D, 0x7300, nullptr},                {true, 0x6B2D, 0xA000, nullptr},
      {true, 0x6B2D, 0x5806, nullptr},                {false, 0x6B2D, 0x5805, AddPs2Entry},
      {false, 0x6B2D, 0x4500, AddUsbDigitizerEntry},  {false, 0x3F7A, 0x4600, AddUsbDigitizerEntry},
      {false, 0x3F7A, 0x4700, AddUsbDigitizerEntry},  {false, 0x3F7A, 0x4800, AddUsbControllerEntry},
      {false, 0x3F7A, 0x7200, AddUsbControllerEntry}, {false, 0x3F7A, 0x7300, AddUsbControllerEntry},
      {false, 0x3F7A, 0x7400, AddUsbControllerEntry}, {false, 0x3F7A, 0xC000, AddUsbDigitizerEntry},
      {true, 0x3F7A, 0xC001, nullptr},
  };
  ::EnterCriticalSection(&m_Lock);
  EnumPortInterfaces(nullptr, this, AddPortRecord);
  for (const CPass& pass : kPasses) {
    if (pass.ex) {
      EnumHidDevicesByVidPidEx(this, pass.vid, pass.pid, AddSerialHidOrUsbEntry);
    } else {
      EnumHidDevicesByVidPid(this, pass.vid, pass.pid, pass.plain);
    }
  }
  ::LeaveCriticalSection(&m_Lock);
  AssignPortNames();
  AddSerialEntries();
  // The first entry becomes the selected one; with no devices found the selection is not touched.
  if (!m_DeviceList.IsEmpty()) SelectDevice(static_cast<CHidTouch*>(m_DeviceList.GetHead()));
}

void CHidGeneral::AssignPortNames() {
  ::EnterCriticalSection(&m_Lock);
  for (POSITION pos = m_DeviceList.GetHeadPosition(); pos;) {
    auto* pDevice = static_cast<CHidTouch*>(m_DeviceList.GetNext(pos));
    for (POSITION at = m_PortList.GetHeadPosition(); at;) {
      auto* pRecord = static_cast<PortRecord*>(m_PortList.GetNext(at));
      // Windows builds a child's instance id from its parent's prefix, so a HID path that contains
      // the prefix belongs to that port. The test for an empty prefix is essential, as strstr
      // finds an empty string in every path. If several records match, the last one gives the
      // name.
      if (pRecord->m_szParentIdPrefix[0] && std::strstr(pDevice->m_strDevicePath, pRecord->m_szParentIdPrefix))
        pDevice->m_strName = pRecord->m_szNativePortName;
    }
  }
  ::LeaveCriticalSection(&m_Lock);
}

void CHidGeneral::AddSerialEntries() {
  // Indexed by COM port number, so the scan range must stay below 256.
  DWORD values[256];
  if (!ReadLanvexPortValues(values)) return;
  for (int n = SCAN_PORT_FIRST; n <= SCAN_PORT_LAST; ++n) {
    // Zero marks a port that gets no entry.
    if (!values[n]) continue;
    CString strName;
    strName.Format("COM%d", n);
    ::EnterCriticalSection(&m_Lock);
    bool listed = false;
    for (POSITION pos = m_DeviceList.GetHeadPosition(); pos && !listed;) {
      auto* pDevice = static_cast<CHidTouch*>(m_DeviceList.GetNext(pos));
      // Compares by name, which is why AssignPortNames must run first: a serial HID entry that it
      // renamed to COM5 keeps port 5 from being listed a second time.
      listed = pDevice->m_bSerial && strcasecmp(pDevice->m_strName, strName) == 0;
    }
    if (!listed) {
      // Has no device path and leaves m_bSerialHid unset, which sets it apart from the serial
      // entries found through HID.
      if (auto* pDevice = new (std::nothrow) CHidTouch(nullptr, strName)) {
        pDevice->m_bSerial = 1;
        m_DeviceList.AddTail(pDevice);
      }
    }
    ::LeaveCriticalSection(&m_Lock);
  }
}
