// The library's contract: every export at its ordinal with its name and argument count, the
// three ordinals without an export, and the module as programs load it.
#include "tests/api/QuillonFixture.h"

#include <atomic>

#include "api/ExportTable.h"
#include "platform/win32/Process.h"

using namespace apitest;

namespace {

// One row of the contract, written out separately from g_QuillonExports so that a change in the
// library's own table shows up as a mismatch.
struct CExpected {
  WORD ordinal;
  const char* name;
  int args;
};

// From the library's published table (ordinal, name, arguments).
const CExpected kExpected[] = {
    {1, "EnumerateHidTouchscreen", 3}, {2, "TirokaTouchEnumDevices", 2}, {3, "TirokaTouchOpenDevice", 1},
    {4, "TirokaTouchCloseDevice", 1}, {5, "SetHidReportFormat", 2}, {6, "GetEEPROMData", 3},
    {7, "SaveEEPROMData", 3}, {8, "DoCalibration", 4}, {9, "Do9PtsLinearization", 4},
    {10, "Do25PtsLinearization", 4}, {11, "ReadAndVerifyController", 1}, {12, "ClearLinzParam", 1},
    {13, "UpdateControllerParam", 2}, {14, "SoftRestartAndApplySetting", 1}, {15, "SetBeepMode", 2},
    {16, "GetBeepMode", 2}, {17, "SetReportMode", 4}, {18, "GetReportMode", 4},
    {19, "SetBeepFreq", 2}, {20, "GetBeepFreq", 2}, {21, "SetBeepDuration", 2},
    {22, "GetBeepDuration", 2}, {23, "SetTouchDbClickRange", 2}, {24, "GetTouchDbClickRange", 2},
    {25, "TirokaTouchGetDevModelName", 2}, {26, "TirokaTouchGetDevTypeName", 2}, {27, "TirokaTouchGetDevVersion", 2},
    {28, "SetTouchFunction", 2}, {29, "GetTouchFunction", 2}, {30, "StartHIDDevice", 1},
    {31, "SetReportID", 2}, {32, "GetReportID", 2}, {33, "GetNumHIDTouchscreen", 0},
    {34, "GetLinzInfo", 2}, {35, "ReadAndVerifyControllerNoUI", 1}, {36, "UpdateControllerParamNoUI", 2},
    {37, "GetZarnikAdvData", 2}, {38, "UpdateZarnikAdvData2EEPROM", 2}, {39, "GetHidReportFormat", 2},
    {40, "ResetDevFirmware", 1}, {41, "PCAPQueryXY", 3}, {42, "PCAPGetSingleData", 3},
    {43, "PCAPGetMultiData", 3}, {44, "PCAPStopGetData", 3}, {45, "RegisterHookCmd", 4},
    {46, "PCAPDiagnose_1", 6}, {47, "PCAPDiagnose_2", 6}, {48, "PCAPDiagnose_3", 4},
    {49, "RegisterHookCmd2", 5}, {50, "PCAPDiagnose_SetChannel", 3}, {51, "PCAPGetRawPoint", 3},
    {52, "RegisterAddRemoveInterfaceNotify", 1}, {53, "PCAPDiagOPAFE", 1}, {54, "PCAPDiagOPBuffer", 1},
    {55, "PCAPDiagSlaveIC", 3}, {56, "PCAPDiagChannelSelf", 4}, {57, "PCAPDiagChannelMutual", 4},
    {58, "PCAPDiagChannelStop", 1}, {59, "UnRegisterHookCmd", 2}, {60, "RegisterHookCallback", 5},
    {61, "EnumerateHidDevicesEx", 2}, {63, "PCAPGetInfo", 2}, {65, "DevIAPQuerySupport", 1},
    {66, "DevIAPFlashErase", 1}, {67, "DevIAPInvalidAppInfo", 1}, {68, "DevMCUReset", 1},
    {69, "DevIAPQueryReady", 1}, {70, "DevIAPQueryVersion", 3}, {71, "DevIAPSetData", 6},
    {72, "DevIAPComplete", 3}, {73, "DevCheckDevice", 1}, {74, "PCAPGetMultiDataX", 3},
    {75, "PCAPGetMultiDataY", 3}, {76, "PCAPResetDefaultStray", 1}, {77, "PCAPDrawTestMode", 2},
    {78, "EnumerateHidVirtualPanel", 2}, {79, "DiagSetVPanel", 4}, {80, "DiagSetADPointIndex", 2},
    {81, "DiagSetADPenUp", 1}, {82, "HIDRegisterDeviceNotify", 2}, {83, "DiagTestModeStart", 1},
    {84, "DiagTestModeDone", 1}, {85, "DiagSetTestMode", 2}, {86, "DiagGetAD", 3},
    {87, "GetCalRectInfo", 2}, {88, "RegisterKYROMultiTouch", 2}, {89, "UnRegisterKYROMutliTouch", 1},
    {90, "SetKYROMutliTouchMode", 1}, {91, "GetKYROMutliTochMode", 0}, {92, "DiagGetVc", 3},
    {93, "DiagSetVc", 3}, {94, "DiagGetR1R2", 3}, {95, "EnumerateHidVirtualPanelEx", 2},
    {96, "EnumHidDevices", 4}, {97, "HIDGetZfenCtrlParam", 2}, {98, "HIDSetZfenCtrlParam", 2},
    {99, "HIDGetZfenCtrlParamEx", 3}, {100, "HIDSetZfenCtrlParamEx", 3}, {101, "HIDRestartAndWaitController", 1},
    {102, "HIDCalcCtrlParamCheckSum", 2}, {103, "HIDGetWolCtrlParam", 2}, {104, "HIDSetWolCtrlParam", 3},
    {105, "HIDGetWolCtrlParamEx", 3}, {106, "HIDSetWolCtrlParamEx", 4}, {107, "HIDGetCtrlParamSizeEx", 3},
    {108, "HIDWolCalcCheckSum", 3}, {109, "HIDFENParamCheckSum", 3}, {110, "HIDCalcFENParamCheckSum", 2},
    {111, "HIDGetGomCtrlParamEx", 3}, {112, "HIDSetGomCtrlParamEx", 3}, {113, "HIDGomCalcCheckSum", 3},
    {114, "HIDGetGomCtrlParamSizeEx", 3}, {115, "HIDCalcGomParamCheckSum", 2}, {116, "HIDVORAKParamCheckSum", 3},
    {117, "HIDGetVORAKCtrlParam", 2}, {118, "HIDSetVORAKCtrlParam", 2}, {119, "HIDPelkoParamCheckSum", 3},
    {120, "HIDGetPelkoCtrlParam", 2}, {121, "HIDSetPelkoCtrlParam", 2}, {122, "HIDVIL200ParamCheckSum", 3},
    {123, "HIDGetVIL2000CtrlParam", 2}, {124, "HIDSetVIL2000CtrlParam", 2}, {125, "HIDVORAK5500ParamCheckSum", 3},
    {126, "HIDGetVORAK5500CtrlParam", 2}, {127, "HIDSetVORAK5500CtrlParam", 2}, {128, "HIDSetEEPROM", 3},
    {129, "HIDGetEEPROM", 3}, {130, "HIDSetBlockEEPROM", 5}, {131, "HIDGetValueToRegistryForOrme", 1},
    {132, "HIDQueryValueFromCurrentUserRegistry", 2}, {133, "HIDQueryCurrentEEPROM", 3}, {134, "HIDUpdateOneEEPROM", 4},
    {135, "HIDVerifyEEPROM", 2}, {137, "HIDDoGomCompensateBadLED", 1}, {138, "DevIAPQueryDevID", 2},
    {139, "SetTouchDbClickSpeed", 1}, {140, "GetTouchDbClickSpeed", 0}, {141, "SetWinTouchDbClickRange", 1},
    {142, "GetWinTouchDbClickRange", 0}, {143, "SetWinTouchDbClick", 3}, {144, "KYROSendDataOut", 3},
    {145, "RegisterHook5PtsGestureCallback", 3}, {146, "GetHardwareInfo", 6}, {147, "GetHardwareInfo2", 6},
    {148, "GetHardwareInfoEx", 7}, {149, "SetWin7SSEnable", 3}, {150, "SetWin7SSDisable", 3},
    {151, "ExitBrevmon", 3}, {152, "TirokaTouchRegTPNotifyC", 3}, {153, "TirokaTouchRegTPNotifyM", 3},
    {154, "TirokaTouchUnRegTPNotify", 2}, {155, "TirokaTouchBeginTPNotifyM", 2}, {156, "TirokaTouchBeginTPNotifyC", 2},
    {157, "TirokaTouchStopTPNotify", 0}, {158, "TirokaTouchBeginCalibrationM", 4}, {159, "TirokaTouchBeginCalibrationC", 4},
    {160, "TirokaTouchStopCalibration", 2}, {161, "TirokaTouchRegisterPnPNotify", 2}, {162, "TirokaTouchUnRegisterPnPNotify", 1},
    {163, "DoCalibrationEx", 5}, {164, "Do9PtsLinearizationEx", 5}, {165, "Do25PtsLinearizationEx", 5},
    {166, "TirokaTocuhSetDigiMode", 2}, {167, "TirokaTocuhGetDigiMode", 2}, {168, "HIDVINK5800ParamCheckSum", 3},
    {169, "HIDGetVINK5800CtrlParam", 2}, {170, "HIDSetVINK5800CtrlParam", 2}, {171, "RegisterKYROMultiTouchPM", 2},
    {172, "EnumerateHidTouchscreenForRefreshOption", 3}, {173, "TirokaTouchEnumDevicesForRefreshDevNode", 2}, {174, "SetBeepRefEvent", 2},
    {175, "SetBeepDeRefEvent", 2}, {176, "SetRemoveRefEvent", 2}, {177, "SetRemoveDeRefEvent", 2},};

TEST_F(Quillon, EveryExportIsAtItsOrdinalWithItsNameAndArguments) {
  // Ordinals 1 to 177 without 62, 64 and 136 leave 174. The loop visits only the rows listed, so
  // without this check a deleted row would go unnoticed.
  ASSERT_EQ(std::size(kExpected), 174u);
  for (const CExpected& e : kExpected) {
    // MAKEINTRESOURCEA carries the ordinal in the low word of the pointer argument, which makes
    // GetProcAddress look up by number instead of by text.
    const FARPROC byOrdinal = ::GetProcAddress(m_module, MAKEINTRESOURCEA(e.ordinal));
    const FARPROC byName = ::GetProcAddress(m_module, e.name);
    EXPECT_NE(byOrdinal, nullptr) << e.ordinal << " " << e.name;
    // Both lookups must reach the same address, so a name attached to the wrong ordinal fails
    // here. Two null results would also compare equal, which is why the ordinal's result is
    // checked for null first.
    EXPECT_EQ(byOrdinal, byName) << e.ordinal << " " << e.name;
    // GetProcAddress cannot tell how many arguments a function takes, so the count is read from
    // the library's own table. The search does not stop at a match; the last entry with this
    // ordinal is the one compared.
    const QUILLON_EXPORT* entry = nullptr;
    for (const auto& x : g_QuillonExports)
      if (x.wOrdinal == e.ordinal) entry = &x;
    // An ASSERT, because the lines below dereference the entry; a missing one ends the test at
    // that ordinal.
    ASSERT_NE(entry, nullptr) << e.ordinal;
    EXPECT_STREQ(entry->pszName, e.name);
    EXPECT_EQ(entry->byArgs, e.args) << e.name;
  }
}

TEST_F(Quillon, OrdinalsWithoutAnExportAndPastTheTableGiveNothing) {
  // 0 lies below the first ordinal, 62, 64 and 136 are the gaps, 178 comes directly after the last
  // listed export and 500 is far beyond it.
  for (WORD ordinal : {0, 62, 64, 136, 178, 500}) {
    ::SetLastError(0);
    // The last error is cleared before each lookup, so the code checked next must come from this
    // call and not from an earlier one.
    EXPECT_EQ(::GetProcAddress(m_module, MAKEINTRESOURCEA(ordinal)), nullptr) << ordinal;
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << ordinal;
  }
  int reached = 0;
  // Sweeps the whole range and counts what resolves. The first test would miss an extra export
  // that kExpected does not list, but here it would push the count above 174.
  for (WORD ordinal = 1; ordinal <= QUILLON_LAST_ORDINAL; ++ordinal)
    reached += ::GetProcAddress(m_module, MAKEINTRESOURCEA(ordinal)) != nullptr;
  EXPECT_EQ(reached, 174);
}

TEST_F(Quillon, TheModuleIsOneCopyWithItsFileNameInTheProgramFolder) {
  // The name has neither extension nor the file's letter case. LoadLibrary appends .dll and
  // ignores case, so this must find the module already loaded, return its handle and add one
  // reference.
  HMODULE again = ::LoadLibraryA("QUILLON");
  EXPECT_EQ(again, m_module);
  char path[MAX_PATH] = {};
  EXPECT_GT(::GetModuleFileNameA(m_module, path, MAX_PATH), 0u);
  // The path comes from the loaded module and not from the name passed to LoadLibrary, so it shows
  // which file was really mapped.
  EXPECT_STREQ(path, "C:\\Program Files\\TirokaTouch\\Quillon.dll");
  // Balances the extra load above and leaves the reference behind m_module in place.
  EXPECT_TRUE(::FreeLibrary(again));
  // Still loaded for this test's own reference: the windows are there.
  EXPECT_NE(::FindWindowA("TirokaTouchPnPNotifyWin", nullptr), nullptr);
  EXPECT_NE(::FindWindowA("KYROGetRawInputWin", nullptr), nullptr);
}

TEST_F(Quillon, TheLibraryWindowsGoWhenItIsFreedAndComeBackWhenItLoads) {
  HWND pnp = PnPNotifyWindow();
  ASSERT_NE(pnp, nullptr);
  EXPECT_FALSE(::IsWindowVisible(pnp));
  RECT rect{};
  ::GetWindowRect(pnp, &rect);
  // The division is in integers, so a screen 1024 pixels wide calls for a window of 102.
  EXPECT_EQ(rect.right - rect.left, ::GetSystemMetrics(SM_CXSCREEN) / 10);
  // This has to drop the last reference, since the checks below expect the library's windows to be
  // destroyed with it.
  ASSERT_TRUE(::FreeLibrary(m_module));
  // Cleared at once so that m_module does not keep a freed handle if the test stops before the
  // reload.
  m_module = nullptr;
  // Asks about the old handle itself, while the next check searches by class name and would also
  // find a newly created window.
  EXPECT_FALSE(::IsWindow(pnp));
  EXPECT_EQ(::FindWindowA("KYROGetRawInputWin", nullptr), nullptr);
  // The reload goes back into m_module, so the fixture holds a live library again when the test
  // ends.
  m_module = ::LoadLibraryA("Quillon.dll");
  ASSERT_NE(m_module, nullptr);
  EXPECT_NE(::FindWindowA("TirokaTouchPnPNotifyWin", nullptr), nullptr);
}

// A program of the machine that loads the library, reaches an export by ordinal and frees it.
std::atomic<HMODULE> g_childModule{nullptr};
// The child program reports through these globals, which works because the emulated process runs
// in the test's own memory. They are atomic because the child writes them while the test runs
// alongside.
std::atomic<DWORD> g_childCount{0};
// The exit code tells the steps apart: 0 when loading and freeing both worked, 1 when the load
// failed, 2 when the free failed.
int LibraryUserMain(int, char**) {
  HMODULE module = ::LoadLibraryA("Quillon.dll");
  g_childModule = module;
  if (!module) return 1;
  // The function type is taken from the library's declaration, so the call keeps its signature.
  // Ordinal 2 is TirokaTouchEnumDevices in the table above.
  auto enumDevices = reinterpret_cast<decltype(&quillon::TirokaTouchEnumDevices)>(::GetProcAddress(module, MAKEINTRESOURCEA(2)));
  // If the export is not found the count is 0, which fails the test's check for 3 instead of
  // calling through a null pointer.
  g_childCount = enumDevices ? enumDevices(nullptr, nullptr) : 0;
  return ::FreeLibrary(module) ? 0 : 2;
}
// The constructor of the global below runs during static initialization, so the program name is
// registered before a test body asks CreateProcess for it.
struct CRegistration {
  CRegistration() { platform::win32::RegisterProgram("LibraryUser.exe", &LibraryUserMain); }
} g_registration;

TEST_F(Quillon, TwoProcessesShareTheOneLoadedLibrary) {
  // Taken before the child starts, to be compared with the window found after it has exited.
  HWND pnp = PnPNotifyWindow();
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessA takes a non-const command line, so this is an array and not a string literal.
  // With a null application name, the program is taken from its first word.
  char commandLine[] = "LibraryUser.exe";
  ASSERT_TRUE(::CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // The limit of 20 seconds turns a hanging child into a failed test.
  ASSERT_EQ(::WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  // Starts as a failure value, so an exit code that could not be read does not pass as success.
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);
  // Equal handles mean the child was given the module already loaded here and not a second copy.
  EXPECT_EQ(g_childModule.load(), m_module);
  EXPECT_EQ(g_childCount.load(), 3u);
  // The other process's free left this one's library, and its windows, in place.
  EXPECT_TRUE(::IsWindow(pnp));
  // The same handle as before also shows that the window was not destroyed and created anew while
  // the child loaded and freed the library.
  EXPECT_EQ(PnPNotifyWindow(), pnp);
}

}  // namespace
