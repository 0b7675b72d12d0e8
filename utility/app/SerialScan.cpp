/*
 * Searches the COM ports for serial touch controllers and hands the ones the user accepts to the
 * Lanvex bus. ScanSerialControllers clears the table and runs ScanComPorts, which sends a
 * type-name request through ProbePort for one baud rate after another. OnTypeNameReply marks a
 * port as found, and AskToAddFoundControllers picks up those marks after each rate, asks, and
 * writes the settings. g_ScanTable, g_PortExists and g_Probes are shared by these steps and
 * indexed by COM number. The table has to be cleared before a scan, because its found and asked
 * marks suppress further work on a port.
 */
#include "utility/app/SerialScan.h"

#include <setupapi.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/win32/Process.h"
#include "utility/Registry.h"
#include "utility/TouchDevice.h"
#include "utility/app/AppResources.h"
#include "utility/app/DeviceInterfaces.h"

// The order matters twice: rates are tried from left to right, and the index plus one is stored in
// the port value. 115200 at index 2 is stored as 3, so reordering would change the meaning of
// stored values.
const DWORD SCAN_BAUD_RATES[SCAN_BAUD_COUNT] = {9600, 57600, 115200, 19200, 38400, 1200, 2400, 4800};
ScanPortEntry g_ScanTable[256];
BYTE g_PortExists[256];
const char* g_pszBusInstaller = "Hestrel.exe";

namespace {

const char kLanvexDevice[] = "\\\\.\\LANVEX";
constexpr DWORD kProbeWaitMs = 500;
constexpr DWORD kHestrelTimeoutMs = 15000;
constexpr int kArrivalAttempts = 3;
constexpr DWORD kArrivalWaitMs = 5000;
constexpr DWORD kSettleMs = 1000;
constexpr DWORD kReplyCapacity = 32;

// Static storage, because the hook keeps a record's address as its user data for as long as the
// probe runs.
PortProbeRecord g_Probes[256];
// One buffer serves all probes. This works because ports are probed strictly one after another,
// each hook being removed before the next port is opened.
BYTE g_ReplyBuffer[kReplyCapacity];

CString PortName(int nPort) {
  CString name;
  name.Format("COM%d", nPort);
  return name;
}

// Null when the handle is not in the list or belongs to another kind of device, so callers test
// the result.
CRS232Device* DeviceOf(HANDLE hPort) {
  return dynamic_cast<CRS232Device*>(g_TouchDeviceList.FindByHandle(hPort));
}

}  // namespace

// Example: index 2 without flow control and with PnP support gives 7 | (3 << 3) = 0x1F; with flow
// control it becomes 0x5F.
DWORD LanvexPortValue(DWORD dwBaudIndex, DWORD dwFlow, DWORD dwSupport232PnP) {
  DWORD value = dwSupport232PnP ? 7u : 5u;
  value |= ((dwBaudIndex + 1) & 0xFu) << 3;
  if (dwFlow) value |= 0x40u;
  return value & 0x7Fu;
}

// ---- the bus device ----

BOOL CLanvexDevice::Open() {
  // Releases an earlier handle first, so opening twice does not leak one.
  Close();
  // Share mode 0 asks for exclusive access. A caller holding its own handle closes it before
  // NotifyLanvex opens another.
  HANDLE h = ::CreateFileA(kLanvexDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return FALSE;
  m_hDevice = h;
  return TRUE;
}

// A closed device and a failed write both give 0. A short write gives its real count, so the
// caller has to compare it with the length it sent.
DWORD CLanvexDevice::Write(const void* pBytes, DWORD dwCount) {
  if (m_hDevice == INVALID_HANDLE_VALUE) return 0;
  DWORD dwWritten = 0;
  if (!::WriteFile(m_hDevice, pBytes, dwCount, &dwWritten, nullptr)) return 0;
  return dwWritten;
}

void CLanvexDevice::Close() {
  if (m_hDevice != INVALID_HANDLE_VALUE) {
    ::CloseHandle(m_hDevice);
    m_hDevice = INVALID_HANDLE_VALUE;
  }
}

int NotifyLanvex() {
  CLanvexDevice bus;
  if (!bus.Open()) return 0;
  static const BYTE kNotice[3] = {0x0A, 0x01, 'B'};
  const DWORD written = bus.Write(kNotice, sizeof kNotice);
  bus.Close();
  return written == sizeof kNotice ? 1 : 0;
}

// ---- settings of the hand-over ----

int WritePortSkipEnumerations(LPCSTR pszPortName, DWORD dwValue) {
  // Goes through the present devices of every class and finds the port by the PortName value in
  // each device's hardware key. The first match ends the search; without one the result stays 0.
  HDEVINFO hSet = ::SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (hSet == INVALID_HANDLE_VALUE) return 0;
  int nResult = 0;
  SP_DEVINFO_DATA info{};
  // SetupAPI refuses the structure unless its size is filled in before the first call.
  info.cbSize = sizeof info;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(hSet, i, &info); ++i) {
    HKEY hKey = ::SetupDiOpenDevRegKey(hSet, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_ALL_ACCESS);
    // This call reports failure with INVALID_HANDLE_VALUE, unlike the plain registry functions.
    // Nodes whose key does not open are passed over.
    if (hKey == static_cast<HKEY>(INVALID_HANDLE_VALUE) || !hKey) continue;
    char name[512] = {};
    // One byte is held back because registry text may come without a terminator; the zeroed buffer
    // then supplies it.
    DWORD cb = sizeof name - 1;
    DWORD type = 0;
    const bool named = ::RegQueryValueExA(hKey, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &cb) ==
                           ERROR_SUCCESS &&
                       type == REG_SZ && name[0] != 0;
    // The whole name is compared, so COM1 does not match COM10.
    if (!named || strcasecmp(name, pszPortName) != 0) {
      ::RegCloseKey(hKey);
      continue;
    }
    // Zero is not stored as a value: it selects the deletion below.
    if (dwValue != 0) {
      nResult = ::RegSetValueExA(hKey, "SkipEnumerations", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue),
                                 sizeof dwValue) == ERROR_SUCCESS;
      ::RegCloseKey(hKey);
      break;
    }
    const LSTATUS deleted = ::RegDeleteValueA(hKey, "SkipEnumerations");
    ::RegCloseKey(hKey);
    // A value that was not there also ends here with 0, and the node is not restarted.
    if (deleted != ERROR_SUCCESS) break;
    // The port's node comes back without the setting.
    SP_PROPCHANGE_PARAMS params{};
    // The header's size covers the header alone, while the call below is given the size of the
    // whole structure.
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    params.StateChange = DICS_PROPCHANGE;
    params.Scope = DICS_FLAG_CONFIGSPECIFIC;
    params.HwProfile = 0;
    ::SetupDiSetClassInstallParamsA(hSet, &info, &params.ClassInstallHeader, sizeof params);
    ::SetupDiChangeState(hSet, &info);
    ::SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, hSet, &info);
    nResult = 1;
    break;
  }
  ::SetupDiDestroyDeviceInfoList(hSet);
  return nResult;
}

int SetSkipEnumerations(int bSet, int nPort) {
  // 0xFFFFFFFE is -2 as a DWORD. Clearing passes 0, which the callee takes as a request to delete.
  return WritePortSkipEnumerations(PortName(nPort), bSet ? 0xFFFFFFFEu : 0u);
}

DWORD RunHestrel(LPCSTR pszProgram, LPCSTR pszArguments, DWORD dwTimeoutMs) {
  // By its full path in the program folder, never through a search of the current directory.
  char path[MAX_PATH] = {};
  std::snprintf(path, sizeof path, "%s\\%s", platform::win32::ProgramFolder(), pszProgram);
  SHELLEXECUTEINFOA sei{};
  sei.cbSize = sizeof sei;
  // Without this flag no process handle comes back, and there would be nothing to wait on. The
  // handle is then ours to close.
  sei.fMask = SEE_MASK_NOCLOSEPROCESS;
  sei.lpFile = path;
  sei.lpParameters = pszArguments;
  sei.nShow = SW_HIDE;
  // The shell can succeed without giving a process handle, which counts as not started here.
  if (!::ShellExecuteExA(&sei) || !sei.hProcess) return static_cast<DWORD>(-1);
  // This value stays when the wait does not see the process end. The process is not terminated and
  // runs on.
  DWORD dwCode = WAIT_TIMEOUT;
  if (::WaitForSingleObject(sei.hProcess, dwTimeoutMs) == WAIT_OBJECT_0 && !::GetExitCodeProcess(sei.hProcess, &dwCode))
    dwCode = static_cast<DWORD>(-1);
  ::CloseHandle(sei.hProcess);
  return dwCode;
}

int ReadLanvexPortValues(DWORD* pValues) {
  if (!pValues) return 0;
  // Cleared before the key is opened, so a failure leaves zeros rather than old values. The array
  // must hold 256 entries; entry 0 stays 0.
  std::memset(pValues, 0, 256 * sizeof(DWORD));
  HKEY hKey = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLanvexKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return 0;
  for (int n = SCAN_PORT_FIRST; n <= SCAN_PORT_LAST; ++n) {
    DWORD value = 0, type = 0, cb = sizeof value;
    if (::RegQueryValueExA(hKey, PortName(n), nullptr, &type, reinterpret_cast<BYTE*>(&value), &cb) == ERROR_SUCCESS &&
        type == REG_DWORD && cb == sizeof value)
      pValues[n] = value;
  }
  ::RegCloseKey(hKey);
  return 1;
}

int CountSerialTouchDevices() {
  int nCount = 0;
  // Counts by a piece of the interface path, ignoring case. ScanSerialControllers compares the
  // counts from before and after the scan.
  ForEachDeviceInterface(kPortInterfaceGuid, [&](LPCSTR pszPath, HDEVINFO, PSP_DEVINFO_DATA) {
    // The bus's serial touch devices (the ports' own interfaces are not counted).
    if (strcasestr(pszPath, "ryx")) ++nCount;
  });
  return nCount;
}

// ---- the scan ----

LRESULT WINAPI OnTypeNameReply(ULONG_PTR pUserData, WPARAM wLength, LPARAM lPacket) {
  // The user data is the g_Probes element that ProbePort registered; ProbePort waits on its event
  // meanwhile.
  auto* pRecord = reinterpret_cast<PortProbeRecord*>(pUserData);
  const auto* pPacket = reinterpret_cast<const BYTE*>(lPacket);
  const DWORD dwLength = static_cast<DWORD>(wLength);
  pRecord->dwLength = dwLength;
  // The length is checked before anything is copied, so a packet longer than the reply buffer
  // never reaches memcpy. Setting the event ends the wait at once, with the port still not found.
  if (dwLength > pRecord->dwCapacity || dwLength < 1 || !pPacket) {
    pRecord->dwResult = 0;
    ::SetEvent(pRecord->hEvent);
    return 0;
  }
  std::memset(pRecord->pReply, 0, pRecord->dwCapacity);
  size_t textLength = 0;
  // A second byte from 1 to 0x1F is no printable character and is taken as the name's length. A
  // 4-byte packet whose second byte is 12 gives a length of 12 with two characters kept.
  if (dwLength >= 3 && pPacket[1] > 0 && pPacket[1] < 0x20) {
    // The text in several packets: [c t a b] first, the rest in continuation packets. The first
    // says how long the name is; its first characters are kept.
    textLength = pPacket[1];
    std::memcpy(pRecord->pReply, pPacket + 2, dwLength - 2);
  } else {
    // Here the text follows the command byte directly: five bytes give four characters, just
    // enough to be accepted. A single byte copies nothing and is rejected below.
    std::memcpy(pRecord->pReply, pPacket + 1, dwLength - 1);
    textLength = strnlen(reinterpret_cast<const char*>(pRecord->pReply), dwLength - 1);
  }
  if (textLength < 4) {
    pRecord->dwResult = 0;  // the probe's wait runs out and it is sent again
    return 0;
  }
  ScanPortEntry& entry = g_ScanTable[pRecord->nPort];
  // The entry is complete before the event is set, so it can be relied on once the wait returns.
  // The found mark also keeps later rates from probing this port again.
  entry.dwFound = 1;
  entry.dwBaudIndex = pRecord->dwBaudIndex;
  entry.dwFlow = pRecord->dwFlow;
  pRecord->dwResult = 1;
  ::SetEvent(pRecord->hEvent);
  return 1;
}

void ProbeComPorts() {
  for (int n = SCAN_PORT_FIRST; n <= SCAN_PORT_LAST; ++n) {
    // Opening at 9600 only tests whether the port can be had. Ports that fail here are left out of
    // every later pass, which saves an open attempt per rate.
    HANDLE h = OpenRS232DeviceAtBaud(PortName(n), 9600);
    g_PortExists[n] = h ? 1 : 0;
    if (h) CloseTouchDevice(h);
  }
}

int OpenAndStartPort(int nPort, DWORD dwBaud, DWORD dwFlow) {
  ScanPortEntry& entry = g_ScanTable[nPort];
  // The first rate and flow setting that brought an answer are kept.
  if (entry.dwFound) return 0;
  HANDLE h = OpenRS232Device(PortName(nPort), dwBaud, dwFlow);
  if (!h) return 0;
  entry.hPort = h;
  CRS232Device* pDevice = DeviceOf(h);
  if (!pDevice || !pDevice->Start()) {
    CloseTouchDevice(h);
    entry.hPort = nullptr;
    return 0;
  }
  return 1;
}

void StopAndClosePort(int nPort, PortProbeRecord* pRecord) {
  ScanPortEntry& entry = g_ScanTable[nPort];
  if (entry.hPort) {
    if (CRS232Device* pDevice = DeviceOf(entry.hPort)) {
      // The order protects the callback's data: the receive thread stops first, then the hook
      // goes, then the port closes. The event is closed last, since the callback may still signal
      // it until then.
      pDevice->StopReceiveThread();
      if (pRecord && pRecord->pHook) pDevice->RemoveHook(pRecord->pHook);
    }
    CloseTouchDevice(entry.hPort);
    entry.hPort = nullptr;
  }
  if (pRecord) {
    pRecord->pHook = nullptr;
    if (pRecord->hEvent) ::CloseHandle(pRecord->hEvent);
    pRecord->hEvent = nullptr;
  }
}

namespace {

void ProbePort(int nPort, DWORD dwBaudIndex, DWORD dwFlow) {
  const DWORD dwBaud = SCAN_BAUD_RATES[dwBaudIndex];
  if (!OpenAndStartPort(nPort, dwBaud, dwFlow)) return;
  CRS232Device* pDevice = DeviceOf(g_ScanTable[nPort].hPort);
  PortProbeRecord& record = g_Probes[nPort];
  record = PortProbeRecord{};
  // A manual-reset event stays signalled, so a reply arriving before the wait begins is not lost.
  record.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!pDevice || !record.hEvent) {
    StopAndClosePort(nPort, &record);
    return;
  }
  pDevice->Configure(dwBaud, dwFlow);
  record.byCmd = H2D_GET_TYPE_NAME;
  record.pReply = g_ReplyBuffer;
  record.dwCapacity = kReplyCapacity;
  record.nPort = nPort;
  record.dwBaudIndex = dwBaudIndex;
  record.dwFlow = dwFlow;
  // The record is filled before the hook is added and the hook is added before the request is
  // sent, so a quick reply finds everything ready.
  record.pHook = pDevice->AddCallbackHook(H2D_GET_TYPE_NAME, reinterpret_cast<ULONG_PTR>(&record), OnTypeNameReply);
  static const BYTE kProbe[3] = {0x0A, 0x01, H2D_GET_TYPE_NAME};
  pDevice->WritePort(kProbe, sizeof kProbe);
  // The request is sent at most twice with up to 500 ms each. A port silent at all eight rates
  // therefore costs about 8 seconds in waits, or 16 when both flow settings are tried.
  if (::WaitForSingleObject(record.hEvent, kProbeWaitMs) == WAIT_TIMEOUT) {
    pDevice->WritePort(kProbe, sizeof kProbe);
    ::WaitForSingleObject(record.hEvent, kProbeWaitMs);
  }
  StopAndClosePort(nPort, &record);
}

}  // namespace

int ScanComPorts() {
  int nHwFlow = 0;
  GetInstallIniInt("TirokaTouchDefault", "HwHandFlowCtlFlag", &nHwFlow, 0);
  ProbeComPorts();
  int nCount = 0;
  for (DWORD b = 0; b < SCAN_BAUD_COUNT; ++b) {
    // The pass number is also the flow setting: 1 then 0 when the INI flag is set, otherwise only
    // 0.
    for (int pass = nHwFlow ? 1 : 0; pass >= 0; --pass) {
      for (auto& record : g_Probes) record = PortProbeRecord{};
      for (int n = SCAN_PORT_FIRST; n <= SCAN_PORT_LAST; ++n)
        if (g_PortExists[n]) ProbePort(n, b, static_cast<DWORD>(pass));
    }
    ::Sleep(kSettleMs);
    nCount += AskToAddFoundControllers();
  }
  // ProbePort closes what it opens, so this touches only ports that still hold a handle.
  for (int n = SCAN_PORT_FIRST; n <= SCAN_PORT_LAST; ++n)
    if (g_ScanTable[n].hPort) StopAndClosePort(n, &g_Probes[n]);
  return nCount;
}

int AskToAddFoundControllers() {
  const CString strFound = LoadText(IDS_FOUND_ON, " Controller found on ");
  const CString strQuestion = LoadText(IDS_ADD_QUESTION, " , Add this controller?");
  const CString strCaption = LoadText(IDS_ADD_CAPTION, "Add");
  DWORD dwSupport = 1;
  ReadKelvarDefaultValue("Support232PnP", &dwSupport);
  int nCount = 0;
  for (int n = SCAN_PORT_FIRST; n <= SCAN_PORT_LAST; ++n) {
    ScanPortEntry& entry = g_ScanTable[n];
    if (!entry.dwFound || entry.dwAsked) continue;
    const CString strPort = PortName(n);
    const CString strText = strFound + strPort + strQuestion;
    // Marked before the question, so a refused port or a failed hand-over is not brought up again
    // at the next rate.
    entry.dwAsked = 1;
    if (::MessageBoxExA(nullptr, strText, strCaption, MB_YESNO | MB_ICONQUESTION | MB_TOPMOST, 0x0409) != IDYES)
      continue;
    if (!SetSkipEnumerations(1, n)) continue;  // the port's node was not found: nothing to hand over
    CLanvexDevice bus;
    // Opening and closing only tests whether the bus is present. After an installation the second
    // Open decides, not the installer's exit code.
    if (bus.Open()) {
      bus.Close();
    } else {
      RunHestrel(g_pszBusInstaller, "install lanvex.inf ROOT\\LANVEX", kHestrelTimeoutMs);
      if (!bus.Open()) {
        // Without the bus the port cannot be handed over: it goes back to the system.
        SetSkipEnumerations(0, n);
        continue;
      }
      bus.Close();
    }
    HKEY hKey = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLanvexKey, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS) {
      SetSkipEnumerations(0, n);
      continue;
    }
    // From the setting of SkipEnumerations up to the storing of this value, each failure clears
    // the setting again before moving on.
    const DWORD dwValue = LanvexPortValue(entry.dwBaudIndex, entry.dwFlow, dwSupport);
    const LSTATUS status =
        ::RegSetValueExA(hKey, strPort, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof dwValue);
    ::RegCloseKey(hKey);
    if (status != ERROR_SUCCESS) {
      ::MessageBoxExA(nullptr, "LANVEX Setting Fail!", "Error!", MB_OK, 0x0409);
      SetSkipEnumerations(0, n);
      continue;
    }
    // The value has to be in the registry before the bus is told to look. The port counts as added
    // whether or not the notice was written.
    NotifyLanvex();
    ++nCount;
  }
  return nCount;
}

// ---- the search dialog and the whole Add flow ----

BEGIN_MESSAGE_MAP(CSearchDlg, CDialog)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CSearchDlg::CSearchDlg() : CDialog(IDD_SEARCH) { RegisterAppResources(); }

BOOL CSearchDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  return TRUE;
}

void CSearchDlg::OnDestroy() { CDialog::OnDestroy(); }

int ScanSerialControllers() {
  CSearchDlg dlg;
  dlg.Create(IDD_SEARCH, nullptr);
  dlg.ShowWindow(SW_SHOW);
  const CString strCaption = LoadText(IDS_ADD_CAPTION, "Add");
  const CString strNone = LoadText(IDS_NO_MORE, " No more controller.");
  // Marks left from an earlier run would make the scan skip those ports.
  std::memset(g_ScanTable, 0, sizeof g_ScanTable);
  // Taken before the scan, because the wait below needs the number without the new controllers.
  const int nBefore = CountSerialTouchDevices();
  const int nAdded = ScanComPorts();
  if (nAdded > 0) {
    // The bus presents the added controllers: wait until they are there.
    for (int attempt = 0; attempt < kArrivalAttempts; ++attempt) {
      // With 1 device before and 2 added, the wait ends at 3. It sleeps at most three times 5
      // seconds and then goes on regardless.
      if (CountSerialTouchDevices() >= nBefore + nAdded) break;
      ::Sleep(kArrivalWaitMs);
    }
  } else {
    ::MessageBoxExA(nullptr, strNone, strCaption, MB_OK | MB_ICONINFORMATION | MB_TOPMOST, 0x0409);
  }
  dlg.ShowWindow(SW_HIDE);
  dlg.DestroyWindow();
  return nAdded;
}
