// The calibrator's run: command line, the older touch program's key, enumeration, the flow per
// device with its report mode kept and restored, the window results, the clear run and the end.
#include "calibrator/DravenilApp.h"

#include <hidsdi.h>
#include <setupapi.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calibrator/TextFile.h"
#include "utility/ini/IniFile.h"

namespace sorvane {

// Runs one calibration, linearization or clear pass over the matching HID touch controllers and
// turns the outcome into the process exit code. InitInstance parses the options, fills the device
// list and either clears the controllers in one loop or opens a touch window for the first one.
// From there the flow is a chain: a window's result reaches OnCalibrationDone, which calls
// CalibrateNextDevice, until the list ends and a quit message stops the message loop. The outcome
// travels in g_ReturnLevel, which ExitInstance returns; being thread_local, a value written on
// another thread would not be seen there. A controller's report mode must be saved before its
// format is changed, since the restore uses the saved copy.
thread_local DWORD g_ReturnLevel = LEVEL_NONE;

namespace {

constexpr DWORD kEnumeratePauseMs = 1000;
constexpr int kEnumerateAttempts = 2;
constexpr int kReadAttempts = 5;
// The pause follows each failed read, the last one included, so a controller that never answers
// costs 5 x 6 s = 30 s of waiting before LEVEL_NOT_READY.
constexpr DWORD kReadRetryPauseMs = 6000;
constexpr DWORD kWindowPollMs = 200;
constexpr int kWindowPolls = 50;  // at most 10 s for this process's windows to go
constexpr DWORD kFinalPauseMs = 500;
constexpr DWORD kLinearityBoxMs = 10000;

// One supported controller. bNewReportQuery travels through the enumeration callback into
// CHidTouch and decides in SaveReportMode whether the type name and version are consulted to pick
// the query.
struct CControllerRow {
  USHORT wVid;
  USHORT wPid;
  int bNewReportQuery;
};
// The order matters: enumeration walks the rows from the top, so it also sets the numbers that
// -dev1 to -dev9 refer to. No two rows match the same vendor and product pair, which keeps an
// interface from being listed twice in one pass; a new row must keep that.
const CControllerRow kControllerTable[] = {
    {0x3F7A, 0x0001, 0}, {0x6B2D, 0x5804, 1}, {0x6B2D, 0x5805, 1}, {0x6B2D, 0x4500, 1},
    {0x3F7A, 0x4800, 1}, {0x3F7A, 0x7200, 0}, {0x3F7A, 0xC000, 1}, {0x3F7A, 0xC001, 1},
};

// Product ids with high byte 0x48 or 0x72 stand for a whole range, the others for one exact id.
// Row 0x4800 takes 0x4812, because both have 0x48 on top, while row 0xC001 refuses 0xC002.
BOOL RowMatches(const CControllerRow& row, USHORT wVid, USHORT wPid) {
  if (wVid != row.wVid) return FALSE;
  const BYTE byHigh = static_cast<BYTE>(row.wPid >> 8);
  if (byHigh == 0x48 || byHigh == 0x72) return (wPid >> 8) == byHigh;
  return wPid == row.wPid;
}

// The HID product string in the ANSI code page, read with a 64-byte buffer; empty when it fails.
std::string ProductText(HANDLE hFile) {
  // The call may fill 64 bytes, which is 32 characters of two bytes; the 33rd element stays zero,
  // so the text is terminated even when the buffer is full.
  WCHAR wide[33] = {};
  if (!HidD_GetProductString(hFile, wide, 64)) return std::string();
  std::string text;
  for (int i = 0; i < 32 && wide[i]; ++i) text += wide[i] < 0x100 ? static_cast<char>(wide[i]) : '?';
  return text;
}

// n has to be the length of pszPrefix: a smaller n compares only part of the prefix, a larger one
// turns the test into a comparison of the whole text.
BOOL StartsWithNoCase(const char* pszText, const char* pszPrefix, size_t n) {
  return strncasecmp(pszText, pszPrefix, n) == 0;
}

// The format must hold exactly one int conversion. Output beyond 127 characters is cut off.
void DebugPrint(const char* pszFormat, int nValue) {
  char text[128];
  std::snprintf(text, sizeof text, pszFormat, nValue);
  ::OutputDebugStringA(text);
}

// Lists the top-level windows of one class that belong to this process.
HWND FindOwnWindow(LPCSTR pszClass) {
  const DWORD dwSelf = ::GetCurrentProcessId();
  // Each search resumes behind the previous hit, so windows of the same class in other processes
  // are stepped over instead of ending the search.
  for (HWND hWnd = ::FindWindowExA(nullptr, nullptr, pszClass, nullptr); hWnd;
       hWnd = ::FindWindowExA(nullptr, hWnd, pszClass, nullptr)) {
    DWORD dwProcess = 0;
    ::GetWindowThreadProcessId(hWnd, &dwProcess);
    if (dwProcess == dwSelf) return hWnd;
  }
  return nullptr;
}

}  // namespace

// ---- the command line ----

std::string ArgumentsOf(const std::string& commandLine) {
  // Drops the program's own path, so that a folder or file name containing something like "-clr"
  // is not taken for an option. For "C:\a b\x.exe" -4pts in quotes the result is " -4pts"; with a
  // missing closing quote it is empty.
  size_t i = commandLine.find_first_not_of(" \t");
  if (i == std::string::npos) return std::string();
  if (commandLine[i] == '"') {
    const size_t close = commandLine.find('"', i + 1);
    i = close == std::string::npos ? commandLine.size() : close + 1;
  } else {
    i = commandLine.find_first_of(" \t", i);
    if (i == std::string::npos) i = commandLine.size();
  }
  return commandLine.substr(i);
}

SORVANE_OPTIONS ParseOptions(const std::string& commandLine) {
  const std::string args = ArgumentsOf(commandLine);
  SORVANE_OPTIONS o;
  // A plain substring search: options need no separator and unknown words are ignored.
  auto has = [&](const char* option) { return args.find(option) != std::string::npos; };
  // Looked for in this order: a later match overrides an earlier one.
  if (has("-4pts")) o.nClear = 0, o.nLinearize = 0;
  if (has("-9pts")) o.nClear = 0, o.nLinearize = 1, o.nNinePoint = 1;
  if (has("-25pts")) o.nClear = 0, o.nLinearize = 1, o.nNinePoint = 0;
  if (has("-clr")) o.nLinearize = 0, o.nNinePoint = 0, o.nClear = 1;
  // Digits are tried from 0 upward and the first hit ends the loop, so with both -dev3 and -dev1
  // given, device 1 wins. Device 0 means no selection: the flow then visits the whole list.
  for (int d = 0; d <= 9; ++d) {
    const std::string option = "-dev" + std::to_string(d);
    const size_t at = args.find(option);
    if (at == std::string::npos) continue;
    const size_t next = at + option.size();
    // A second digit makes the number invalid instead of being cut: -dev12 is found as -dev1
    // followed by 2 and is reported as a bad device, not run on device 1.
    if (next < args.size() && args[next] >= '0' && args[next] <= '9') {
      o.bBadDevice = TRUE;
    } else {
      o.nAssignDevice = d;
    }
    break;
  }
  return o;
}

// ---- enumeration ----

int EnumerateControllers(const CONTROLLERPROC& found) {
  // Makes one full pass over the present HID interfaces per table row and offers each usable match
  // to the callback. Only matches the callback accepts are counted. Interfaces that fail any step
  // are skipped without stopping the pass.
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  int nCount = 0;
  for (const CControllerRow& row : kControllerTable) {
    HDEVINFO hDevInfo = SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hDevInfo == INVALID_HANDLE_VALUE) continue;
    SP_DEVICE_INTERFACE_DATA itf{};
    itf.cbSize = sizeof itf;
    for (DWORD dwIndex = 0; SetupDiEnumDeviceInterfaces(hDevInfo, nullptr, &hidGuid, dwIndex, &itf); ++dwIndex) {
      DWORD dwSize = 0;
      // This first call is expected to fail; it is made only to learn the size of the
      // variable-length detail record.
      SetupDiGetDeviceInterfaceDetailA(hDevInfo, &itf, nullptr, 0, &dwSize, nullptr);
      if (dwSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
      std::vector<BYTE> detailBuffer(dwSize);
      auto* pDetail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detailBuffer.data());
      // cbSize takes the size of the fixed structure, not of the allocated buffer; with any other
      // value the call below fails.
      pDetail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      if (!SetupDiGetDeviceInterfaceDetailA(hDevInfo, &itf, pDetail, dwSize, nullptr, nullptr)) continue;
      const std::string path = pDetail->DevicePath;
      // Queries only: no read or write access.
      HANDLE hFile =
          CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      if (hFile == INVALID_HANDLE_VALUE) continue;
      HIDD_ATTRIBUTES attributes{};
      attributes.Size = sizeof attributes;
      HIDP_CAPS caps{};
      BOOL bUsable = HidD_GetAttributes(hFile, &attributes) && RowMatches(row, attributes.VendorID, attributes.ProductID);
      if (bUsable) {
        PHIDP_PREPARSED_DATA pPreparsed = nullptr;
        bUsable = HidD_GetPreparsedData(hFile, &pPreparsed);
        if (bUsable) {
          // Collections without an output report are dropped. One device can expose several
          // collections, and this keeps out those that cannot be sent a report.
          bUsable = HidP_GetCaps(pPreparsed, &caps) == HIDP_STATUS_SUCCESS && caps.OutputReportByteLength != 0;
          HidD_FreePreparsedData(pPreparsed);
        }
      }
      const std::string product = bUsable ? ProductText(hFile) : std::string();
      CloseHandle(hFile);
      if (!bUsable) continue;
      // A trial open with the access needed later. A collection that answers queries but refuses
      // reading and writing is left out here, so it takes no device number.
      HANDLE hOpen = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
      if (hOpen == INVALID_HANDLE_VALUE) continue;
      CloseHandle(hOpen);
      if (found(path.c_str(), product.c_str(), caps.InputReportByteLength, caps.OutputReportByteLength,
                row.bNewReportQuery))
        ++nCount;
    }
    SetupDiDestroyDeviceInfoList(hDevInfo);
  }
  return nCount;
}

// ---- registry ----

int DeleteLinearityData(LPCSTR pszName) {
  // Creating the key rather than opening it makes a missing key count as success. The result is 1
  // even when the value did not exist, and 0 only when the key cannot be had, for example without
  // administrator rights.
  HKEY hKey = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\TabletPC\\LinearityData", 0, nullptr,
                      0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr) != ERROR_SUCCESS)
    return 0;
  RegDeleteValueA(hKey, pszName);
  RegCloseKey(hKey);
  return 1;
}

// The value lives under Run, which Windows does not empty after use, so the program has to remove
// it or it would be started again at the next logon. A missing value is no error, so calling this
// twice in a run does no harm.
void RemoveRunOnceValue() {
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_ALL_ACCESS,
                    &hKey) != ERROR_SUCCESS)
    return;
  RegDeleteValueA(hKey, "DravenilOnce");
  RegCloseKey(hKey);
}

DWORD CDravenilApp::ReadKelvarWareValue(LPCSTR pszValue) {
  // Read only: the older program's key is neither created nor written here. A missing key or
  // value, or one that is not a 32-bit number, reads 0.
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KelvarWare", 0, KEY_READ, &hKey) != ERROR_SUCCESS) return 0;
  DWORD dwType = 0, dwValue = 0, cb = sizeof dwValue;
  const LONG lResult = RegQueryValueExA(hKey, pszValue, nullptr, &dwType, reinterpret_cast<LPBYTE>(&dwValue), &cb);
  RegCloseKey(hKey);
  // The type is checked as well as the size, since a string such as "abc" with its terminator also
  // fills four bytes.
  return lResult == ERROR_SUCCESS && dwType == REG_DWORD && cb == sizeof dwValue ? dwValue : 0;
}

int CDravenilApp::LanguageIndex() {
  // The value is unsigned, so one upper bound is enough: 17 is kept, while 18 and 0xFFFFFFFF both
  // fall back to 0.
  const DWORD dwLanguage = ReadKelvarWareValue("LanguageID");
  return dwLanguage > 17 ? 0 : static_cast<int>(dwLanguage);
}

// ---- the application ----

CDravenilApp::CDravenilApp() : CWinApp("Sorvane") { ::InitializeCriticalSection(&m_DeviceLock); }

// The devices go first because ReleaseDevices still enters the lock that is deleted afterwards.
CDravenilApp::~CDravenilApp() {
  ReleaseDevices();
  ::DeleteCriticalSection(&m_DeviceLock);
}

void CDravenilApp::LoadBranding() {
  CIniFile ini(OpenTextFile("Touch.ini"));
  const struct {
    CString* pTarget;
    const char* pszKey;
    const char* pszDefault;
  } keys[] = {
      {&m_strTitle, "Title", "KelvarWare"},
      {&m_strAboutBitmap, "AboutBitmap", "Logo1.bmp"},
      {&m_strMainBitmap, "MainBitmap", "Logo.bmp"},
      {&m_strUrl, "URL", ""},
      {&m_strProfile, "Profile", "profile.txt"},
      {&m_strCompany, "Company", ""},
      {&m_strProductName, "ProductName", "Touch Screen Utility"},
      {&m_strRights, "Rights", ""},
      {&m_strVersion, "Version", "Version 0.0.0.0000"},
  };
  for (const auto& k : keys) {
    std::string value;
    ini.GetString("OutLook", k.pszKey, value, k.pszDefault);
    *k.pTarget = value.c_str();
  }
  // This has to follow the loop, which supplies the profile's file name. If that file cannot be
  // read, m_strProfileText keeps its previous content.
  if (!m_strProfile.IsEmpty()) {
    std::string text;
    if (ReadTextFile(m_strProfile, &text)) m_strProfileText = text.c_str();
  }
  // The two bitmaps would only be drawn by windows this program does not have: not loaded.
  m_bAboutBitmap = FALSE;
  m_bMainBitmap = FALSE;
}

// Does the whole run itself, message loop included, and returns FALSE on each path. With MFC, that
// skips the framework's own Run and goes straight to ExitInstance, which delivers the exit code.
BOOL CDravenilApp::InitInstance() {
  AfxEnableControlContainer();
  const std::string commandLine = ::GetCommandLineA();

  CIniFile settings(OpenTextFile("HIDTouch.ini"));
  // With the default of 0, controllers recognised by IsPcapFamily are refused; a nonzero setting
  // skips that check.
  settings.GetInt("TirokaTouchDefault", "OpenCalForPCAP", &m_iOpenCalForPCAP, 0);
  DebugPrint("OpenCalForPCAP = %d\n", m_iOpenCalForPCAP);

  g_ReturnLevel = LEVEL_NONE;
  m_nDeviceCounter = 0;
  const SORVANE_OPTIONS options = ParseOptions(commandLine);
  m_nLinearize = options.nLinearize;
  m_nNinePoint = options.nNinePoint;
  m_nClear = options.nClear;
  AssignDevice = options.nAssignDevice;
  if (options.bBadDevice) g_ReturnLevel = LEVEL_BAD_DEVICE;

  const int nLanguage = LanguageIndex();
  const DWORD dwWindow = ReadKelvarWareValue("Window");
  const DWORD dwMagic = ReadKelvarWareValue("MagicNo");

  // The older touch program is running: it owns the controllers.
  const HWND hOlder = reinterpret_cast<HWND>(static_cast<uintptr_t>(dwWindow));
  // Window handles are reused by the system, so a live handle alone proves nothing; its user data
  // must also equal the stored MagicNo. This return comes before RemoveRunOnceValue, so the Run
  // value survives for a later start.
  if (hOlder && ::IsWindow(hOlder) &&
      static_cast<DWORD>(::GetWindowLongPtrA(hOlder, GWLP_USERDATA)) == dwMagic)
    return FALSE;

  m_Language.SelectLanguage(nLanguage);
  LoadBranding();

  if (g_ReturnLevel == LEVEL_BAD_DEVICE) {
    ::PostQuitMessage(LEVEL_BAD_DEVICE);
  } else {
    // The pause comes before each look, so even a controller found at once costs one second. A
    // second look happens only when the first found nothing, when the list is still empty, so no
    // device can be added twice.
    for (int iRetry = kEnumerateAttempts; iRetry > 0; --iRetry) {
      ::Sleep(kEnumeratePauseMs);
      m_DeviceCnt = 0;
      EnumerateDevices();
      if (m_DeviceCnt > 0) break;
    }
    if (m_DeviceCnt == 0) {
      RemoveRunOnceValue();
      g_ReturnLevel = LEVEL_NONE;
      ::PostQuitMessage(LEVEL_NONE);
    } else if (m_DeviceCnt < AssignDevice) {
      // With two controllers found, -dev3 ends here rather than running through the list without a
      // match.
      g_ReturnLevel = LEVEL_BAD_DEVICE;
      ::PostQuitMessage(LEVEL_BAD_DEVICE);
    } else {
      // CalibrateNextDevice continues from this position across window callbacks; the clear run
      // keeps a local position instead.
      m_Position = m_DeviceList.GetHeadPosition();
      if (m_nClear) {
        ClearLinearization();
      } else {
        CalibrateNextDevice();
      }
    }
  }

  // The touch windows run in this loop; the last result posts the quit message.
  MSG msg;
  // On the failure paths the quit message is already queued, so this loop ends without waiting for
  // a window.
  while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  WaitForOwnWindows();
  ::Sleep(kFinalPauseMs);
  RemoveRunOnceValue();
  return FALSE;
}

void CDravenilApp::WaitForOwnWindows() {
  for (int i = 0; i < kWindowPolls; ++i) {
    // The class to wait for follows from the mode. A clear run opens no touch window, so it passes
    // at the first poll.
    const bool bAny = m_nLinearize ? (FindOwnWindow("HidTouch9PtsLinearization") || FindOwnWindow("HidTouchLinearization"))
                                   : FindOwnWindow("HidTouchCalibrate") != nullptr;
    if (!bAny) return;
    ::Sleep(kWindowPollMs);
  }
}

int CDravenilApp::ExitInstance() {
  m_DeviceCnt = 0;
  ReleaseDevices();
  ::PostQuitMessage(static_cast<int>(g_ReturnLevel));
  return static_cast<int>(g_ReturnLevel);
}

// The list owns its devices, and this is where they are deleted. It runs from both ExitInstance
// and the destructor; the second call finds an empty list.
void CDravenilApp::ReleaseDevices() {
  ::EnterCriticalSection(&m_DeviceLock);
  while (!m_DeviceList.IsEmpty()) delete static_cast<CHidTouch*>(m_DeviceList.RemoveHead());
  // The position pointed into the list just emptied and must not be followed again.
  m_Position = nullptr;
  ::LeaveCriticalSection(&m_DeviceLock);
}

// The lock is held for the whole pass, so OnDeviceFound can add to the list without taking it.
void CDravenilApp::EnumerateDevices() {
  ::EnterCriticalSection(&m_DeviceLock);
  EnumerateControllers([this](LPCSTR pszPath, LPCSTR pszProduct, int nInput, int nOutput, int bNewReportQuery) {
    return OnDeviceFound(pszPath, pszProduct, nInput, nOutput, bNewReportQuery);
  });
  ::LeaveCriticalSection(&m_DeviceLock);
}

BOOL CDravenilApp::OnDeviceFound(LPCSTR pszPath, LPCSTR pszProduct, int nInput, int nOutput, int bNewReportQuery) {
  // A failed allocation gives null rather than an exception; the device is then neither listed nor
  // counted, which keeps m_DeviceCnt in step with the list.
  auto* pDevice = new (std::nothrow) CHidTouch(pszPath, pszProduct, nInput, nOutput);
  if (!pDevice) return FALSE;
  pDevice->m_bNewReportQuery = bNewReportQuery;
  m_DeviceList.AddTail(pDevice);
  ++m_DeviceCnt;
  return TRUE;
}

// ---- the report mode ----

BOOL UsesOldReportQuery(LPCSTR pszType, LPCSTR pszVersion) {
  if (StartsWithNoCase(pszType, "ZAR", 3) || StartsWithNoCase(pszType, "PCAP5400", 8) ||
      StartsWithNoCase(pszType, "PCAP5900", 8) || StartsWithNoCase(pszType, "VOR5500", 7))
    return TRUE;
  // Version 1.05 itself still counts as old, 1.06 does not. A version text that does not begin
  // with a number reads as 0 and therefore also selects the old query.
  return StartsWithNoCase(pszType, "VORAK", 5) && 1.05 >= std::atof(pszVersion);
}

void CDravenilApp::SaveReportMode(CHidTouch* pDevice) {
  if (!pDevice->Open()) return;
  char szType[64] = {}, szVersion[64] = {};
  pDevice->GetDevTypeName(szType);
  pDevice->GetDevVersion(szVersion);
  BYTE byFlag = 0, byId = 0, byDuration = 0;
  int nRead = 0;
  if (pDevice->m_bNewReportQuery == 1) {
    nRead = pDevice->GetReportMode(&byFlag, &byId, &byDuration);
  } else {
    nRead = UsesOldReportQuery(szType, szVersion) ? pDevice->GetReportModeOld(&byFlag, &byId, &byDuration)
                                                  : pDevice->GetReportMode(&byFlag, &byId, &byDuration);
    // On this branch a report id of 1 is stored as 4, so 4 is what RestoreReportMode later sends.
    if (byId == 1) byId = 4;
  }
  if (nRead) {
    // The array holds flag, id, duration, but SetReportMode takes the id first; RestoreReportMode
    // swaps the first two for that reason.
    pDevice->m_ReportMode[0] = byFlag;
    pDevice->m_ReportMode[1] = byId;
    pDevice->m_ReportMode[2] = byDuration;
    pDevice->m_bReportModeRead = TRUE;
  }
  pDevice->StopThread();
}

void CDravenilApp::RestoreReportMode(CHidTouch* pDevice) {
  // Only what was read goes back: never zeros in place of a mode that could not be read.
  if (!pDevice->IsOpen() || !pDevice->m_bReportModeRead) return;
  pDevice->SetReportMode(pDevice->m_ReportMode[1], pDevice->m_ReportMode[0], pDevice->m_ReportMode[2]);
}

BOOL CDravenilApp::IsPcapFamily(CHidTouch* pDevice) {
  // A failed open answers FALSE, not a refusal; the caller's own Open then reports
  // LEVEL_OPEN_FAILED.
  if (!pDevice->Open()) return FALSE;
  pDevice->SetHidReportFormat(HID_RAW);
  char szType[64] = {};
  pDevice->GetDevTypeName(szType);
  const BOOL bPcap = StartsWithNoCase(szType, "PCAP", 4) || StartsWithNoCase(szType, "Druvo5500", 9);
  pDevice->SetHidReportFormat(HID_CALED);
  // The restore must come before StopThread, since it does nothing on a device that is not open.
  RestoreReportMode(pDevice);
  pDevice->StopThread();
  return bPcap;
}

// ---- the flow ----

void CDravenilApp::CalibrateNextDevice() {
  // The loop only skips devices that were not selected; a selected one always leaves the function.
  // With three controllers and -dev2, the first is skipped, the second gets its window, and the
  // call from its callback skips the third and quits.
  for (;;) {
    if (!m_Position) {
      ::PostQuitMessage(static_cast<int>(g_ReturnLevel));
      return;
    }
    // GetNext moves m_Position on before any work starts, so the callback's next call picks up the
    // following device.
    auto* pDevice = static_cast<CHidTouch*>(m_DeviceList.GetNext(m_Position));
    ++m_nDeviceCounter;
    if (AssignDevice != 0 && AssignDevice != m_nDeviceCounter) continue;

    SaveReportMode(pDevice);
    if (m_iOpenCalForPCAP == 0 && IsPcapFamily(pDevice)) {
      // One refused controller ends the whole run; those after it in the list are not visited.
      g_ReturnLevel = LEVEL_PCAP_REFUSED;
      ::PostQuitMessage(LEVEL_PCAP_REFUSED);
      return;
    }
    if (!pDevice->Open()) {
      g_ReturnLevel = LEVEL_OPEN_FAILED;
      ::PostQuitMessage(LEVEL_OPEN_FAILED);
      return;
    }
    ::EnterCriticalSection(&m_DeviceLock);
    BOOL bRead = FALSE;
    for (int i = 0; i < kReadAttempts && !bRead; ++i) {
      // The raw format is requested again before each attempt, not just once.
      pDevice->SetHidReportFormat(HID_RAW);
      bRead = pDevice->ReadAndVerifyController();
      if (!bRead) ::Sleep(kReadRetryPauseMs);
    }
    if (bRead) {
      // Starting the window is all that happens here; the result comes back through
      // OnCalibrationDone with this object as context. A return of 0 means no callback can be
      // counted on, so the format and mode are put back at once and the run is ended.
      const int nStarted = m_nLinearize ? pDevice->DoLinearization(nullptr, this, OnCalibrationDone, m_nNinePoint)
                                        : pDevice->DoCalibration(nullptr, this, OnCalibrationDone);
      if (!nStarted) {
        pDevice->SetHidReportFormat(HID_CALED);
        RestoreReportMode(pDevice);
        g_ReturnLevel = LEVEL_WINDOW_FAILED;
        ::PostQuitMessage(LEVEL_WINDOW_FAILED);
      }
    } else {
      pDevice->SetHidReportFormat(HID_CALED);
      RestoreReportMode(pDevice);
      g_ReturnLevel = LEVEL_NOT_READY;
      ::PostQuitMessage(LEVEL_NOT_READY);
    }
    ::LeaveCriticalSection(&m_DeviceLock);
    return;
  }
}

// Records the result of one window and moves on to the next device. Timeouts and cancellations do
// not stop the run, and a later result overwrites an earlier one: a timeout on the first
// controller followed by success on the second ends with LEVEL_OK.
LRESULT WINAPI CDravenilApp::OnCalibrationDone(LPVOID pContext, WPARAM, TOUCHWND_RESULT* pResult) {
  auto* pApp = static_cast<CDravenilApp*>(pContext);
  if (pResult->nKind == 0 || pResult->nKind == 1) {
    CHidTouch* pDevice = pResult->pDevice;
    switch (pResult->nResult) {
      case TOUCHWND_DONE:
        // Windows keeps its own linearity data per product: it would apply on top of ours.
        if (pDevice && !pDevice->m_strProduct.IsEmpty()) DeleteLinearityData(pDevice->m_strProduct);
        g_ReturnLevel = LEVEL_OK;
        break;
      case TOUCHWND_TIMEOUT:
        g_ReturnLevel = LEVEL_TIMEOUT;
        break;
      case TOUCHWND_CANCELLED:
        g_ReturnLevel = LEVEL_CANCELLED;
        break;
      case TOUCHWND_TOO_CLOSE:
        // The message box holds up the next controller until it is answered or its 10 s are over.
        g_ReturnLevel = LEVEL_LINEARITY_ERROR;
        ::MessageBoxTimeoutA(pResult->hOwner, "The linearity of calibration is not correct.", "CalbrationError",
                             MB_OK | MB_TOPMOST, 0, kLinearityBoxMs);
        break;
      case TOUCHWND_ABORTED:
        g_ReturnLevel = LEVEL_REMOVED;
        break;
      default:
        break;
    }
    // A removed controller takes no request.
    if (pResult->nResult != TOUCHWND_ABORTED && pDevice) pApp->RestoreReportMode(pDevice);
  }
  pApp->CalibrateNextDevice();
  return 1;
}

// Works through the list in a single call, with no windows or callbacks. A controller that cannot
// be opened or read ends the run at once, while a failed clear is remembered and the remaining
// controllers are still handled.
void CDravenilApp::ClearLinearization() {
  BOOL bFailed = FALSE;
  for (POSITION pos = m_DeviceList.GetHeadPosition(); pos;) {
    auto* pDevice = static_cast<CHidTouch*>(m_DeviceList.GetNext(pos));
    ++m_nDeviceCounter;
    if (AssignDevice != 0 && AssignDevice != m_nDeviceCounter) continue;
    SaveReportMode(pDevice);
    if (!pDevice->Open()) {
      g_ReturnLevel = LEVEL_OPEN_FAILED;
      ::PostQuitMessage(LEVEL_OPEN_FAILED);
      return;
    }
    ::EnterCriticalSection(&m_DeviceLock);
    pDevice->SetHidReportFormat(HID_RAW);
    const BOOL bRead = pDevice->ReadAndVerifyController();
    // Nothing is cleared on a controller that could not be read and verified.
    if (bRead && !pDevice->ClearLinzParam()) {
      g_ReturnLevel = LEVEL_TIMEOUT;
      bFailed = TRUE;
    }
    // Format and mode are put back before bRead is examined, so a controller that failed the read
    // is not left in raw format by the early return below.
    pDevice->SetHidReportFormat(HID_CALED);
    RestoreReportMode(pDevice);
    pDevice->Close();
    ::LeaveCriticalSection(&m_DeviceLock);
    if (!bRead) {
      g_ReturnLevel = LEVEL_NOT_READY;
      ::PostQuitMessage(LEVEL_NOT_READY);
      return;
    }
  }
  // Nothing failed: the clear run ends with 0.
  if (!bFailed) g_ReturnLevel = LEVEL_NONE;
  ::PostQuitMessage(static_cast<int>(g_ReturnLevel));
}

}  // namespace sorvane
