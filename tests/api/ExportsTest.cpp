// The exports through GetProcAddress by ordinal against the emulated controllers and the real
// driver: handles that are not open, enumeration, the report-mode form, raw requests, events,
// touch-report listeners, the multi-touch mode, calibration mode, and the exports that touch
// system settings and the registry.
#include <chrono>
#include <set>
#include <thread>

#include "api/QuillonInternal.h"
#include "platform/base/Clock.h"
#include "tests/api/QuillonFixture.h"

using namespace apitest;

namespace {

// Does nothing, but gives the callback exports a non-null function, so that in the handle test a
// missing callback cannot be the reason for a refusal.
LRESULT WINAPI Ignore(ULONG_PTR, WPARAM, LPARAM) { return 0; }
LRESULT WINAPI IgnoreResult(LPVOID, WPARAM, TOUCHWND_RESULT*) { return 0; }

// Every export that takes a controller handle, called with `h`.
std::vector<std::pair<const char*, std::function<DWORD(HTOUCHDEV)>>> PerDeviceCalls(Quillon* q) {
  // The arguments have static storage because each call runs later, from the returned list, after
  // this function has ended. The lambdas name them without capturing them, which the language
  // allows for statics but not for locals.
  static BYTE b[1024];
  static WORD w[512];
  static DWORD d;
  static LINZ_INFO linz;
  static ZARNIK_ADV_DATA zarnik;
  static PCAP_INFO pcap;
  static const INT rect[4] = {0, 0, 0, 0};
  std::vector<std::pair<const char*, std::function<DWORD(HTOUCHDEV)>>> calls;
// Turns one row into a named lambda. The function type comes from the declaration in namespace
// quillon, so a changed signature breaks the build here, while the address is looked up by ordinal
// at each call. The two hash signs drop the comma when a row has no further arguments: row 4
// becomes a call with h alone.
#define CALL(ordinal, name, ...) \
  calls.emplace_back(#name, [q](HTOUCHDEV h) { return q->Export<decltype(&quillon::name)>(ordinal)(h, ##__VA_ARGS__); })
  CALL(4, TirokaTouchCloseDevice);
  CALL(5, SetHidReportFormat, 1);
  CALL(6, GetEEPROMData, 3, w);
  CALL(7, SaveEEPROMData, 3, 0x1234);
  CALL(8, DoCalibration, nullptr, nullptr, IgnoreResult);
  CALL(9, Do9PtsLinearization, nullptr, nullptr, IgnoreResult);
  CALL(10, Do25PtsLinearization, nullptr, nullptr, IgnoreResult);
  CALL(11, ReadAndVerifyController);
  CALL(12, ClearLinzParam);
  CALL(13, UpdateControllerParam, &linz);
  CALL(14, SoftRestartAndApplySetting);
  CALL(15, SetBeepMode, 1);
  CALL(16, GetBeepMode, b);
  CALL(17, SetReportMode, 0, 6, 0);
  CALL(18, GetReportMode, b, b + 1, b + 2);
  CALL(19, SetBeepFreq, 1000);
  CALL(20, GetBeepFreq, w);
  CALL(21, SetBeepDuration, 50);
  CALL(22, GetBeepDuration, w);
  CALL(23, SetTouchDbClickRange, 4);
  CALL(24, GetTouchDbClickRange, &d);
  CALL(25, TirokaTouchGetDevModelName, reinterpret_cast<LPSTR>(b));
  CALL(26, TirokaTouchGetDevTypeName, reinterpret_cast<LPSTR>(b));
  CALL(27, TirokaTouchGetDevVersion, reinterpret_cast<LPSTR>(b));
  CALL(28, SetTouchFunction, 1);
  CALL(29, GetTouchFunction, b);
  CALL(30, StartHIDDevice);
  CALL(31, SetReportID, 3);
  CALL(32, GetReportID, b);
  CALL(34, GetLinzInfo, &linz);
  CALL(35, ReadAndVerifyControllerNoUI);
  CALL(36, UpdateControllerParamNoUI, &linz);
  CALL(37, GetZarnikAdvData, &zarnik);
  CALL(38, UpdateZarnikAdvData2EEPROM, &zarnik);
  CALL(39, GetHidReportFormat, b);
  CALL(40, ResetDevFirmware);
  CALL(41, PCAPQueryXY, b, b + 1);
  CALL(42, PCAPGetSingleData, b, b + 1);
  CALL(43, PCAPGetMultiData, b, b + 1);
  CALL(44, PCAPStopGetData, b, b + 1);
  CALL(45, RegisterHookCmd, nullptr, 'D', WM_USER);
  CALL(46, PCAPDiagnose_1, 1, 1, 2, 3, 4);
  CALL(47, PCAPDiagnose_2, 1, 1, 2, 3, 4);
  CALL(48, PCAPDiagnose_3, 1, 1, 2);
  CALL(49, RegisterHookCmd2, nullptr, 'D', 0, WM_USER);
  CALL(50, PCAPDiagnose_SetChannel, 1, 2);
  CALL(51, PCAPGetRawPoint, b, b + 1);
  CALL(53, PCAPDiagOPAFE);
  CALL(54, PCAPDiagOPBuffer);
  CALL(55, PCAPDiagSlaveIC, 1, 2);
  CALL(56, PCAPDiagChannelSelf, 1, 2, 3);
  CALL(57, PCAPDiagChannelMutual, 1, 2, 3);
  CALL(58, PCAPDiagChannelStop);
  CALL(59, UnRegisterHookCmd, 1);
  CALL(60, RegisterHookCallback, 'D', 0xFF, 0, Ignore);
  CALL(63, PCAPGetInfo, &pcap);
  CALL(65, DevIAPQuerySupport);
  CALL(66, DevIAPFlashErase);
  CALL(67, DevIAPInvalidAppInfo);
  CALL(68, DevMCUReset);
  CALL(69, DevIAPQueryReady);
  CALL(70, DevIAPQueryVersion, b, b + 1);
  CALL(71, DevIAPSetData, 0, 0, 4, 0, b);
  CALL(72, DevIAPComplete, 1, 2);
  CALL(73, DevCheckDevice);
  CALL(74, PCAPGetMultiDataX, b, b + 1);
  CALL(75, PCAPGetMultiDataY, b, b + 1);
  CALL(76, PCAPResetDefaultStray);
  CALL(77, PCAPDrawTestMode, 1);
  CALL(79, DiagSetVPanel, 1, 2, 3);
  CALL(80, DiagSetADPointIndex, 1);
  CALL(81, DiagSetADPenUp);
  CALL(83, DiagTestModeStart);
  CALL(84, DiagTestModeDone);
  CALL(85, DiagSetTestMode, 1);
  CALL(86, DiagGetAD, 1, w);
  CALL(87, GetCalRectInfo, w);
  CALL(92, DiagGetVc, 1, w);
  CALL(93, DiagSetVc, 1, 2);
  CALL(94, DiagGetR1R2, 1, w);
  CALL(97, HIDGetZfenCtrlParam, b);
  CALL(98, HIDSetZfenCtrlParam, b);
  CALL(99, HIDGetZfenCtrlParamEx, b, 54);
  CALL(100, HIDSetZfenCtrlParamEx, b, 54);
  CALL(101, HIDRestartAndWaitController);
  CALL(103, HIDGetWolCtrlParam, w);
  CALL(104, HIDSetWolCtrlParam, w, 0);
  CALL(105, HIDGetWolCtrlParamEx, w, 52);
  CALL(106, HIDSetWolCtrlParamEx, w, 0, 52);
  CALL(107, HIDGetCtrlParamSizeEx, 192, b);
  CALL(111, HIDGetGomCtrlParamEx, b, 64);
  CALL(112, HIDSetGomCtrlParamEx, b, 64);
  CALL(114, HIDGetGomCtrlParamSizeEx, 192, b);
  CALL(117, HIDGetVORAKCtrlParam, w);
  CALL(118, HIDSetVORAKCtrlParam, w);
  CALL(120, HIDGetPelkoCtrlParam, w);
  CALL(121, HIDSetPelkoCtrlParam, w);
  CALL(123, HIDGetVIL2000CtrlParam, w);
  CALL(124, HIDSetVIL2000CtrlParam, w);
  CALL(126, HIDGetVORAK5500CtrlParam, w);
  CALL(127, HIDSetVORAK5500CtrlParam, w);
  CALL(128, HIDSetEEPROM, 70, 1);
  CALL(129, HIDGetEEPROM, 70, w);
  CALL(130, HIDSetBlockEEPROM, 70, 71, w, 4);
  CALL(133, HIDQueryCurrentEEPROM, 70, w);
  CALL(134, HIDUpdateOneEEPROM, 1, 70, 1);
  CALL(135, HIDVerifyEEPROM, 0);
  CALL(137, HIDDoGomCompensateBadLED);
  CALL(138, DevIAPQueryDevID, w);
  CALL(144, KYROSendDataOut, b, 0);
  CALL(145, RegisterHook5PtsGestureCallback, 0, Ignore);
  CALL(146, GetHardwareInfo, 'D', b, 64, b + 64, &d);
  CALL(147, GetHardwareInfo2, 'D', b, 64, b + 64, &d);
  CALL(148, GetHardwareInfoEx, 'D', 0, b, 64, b + 64, &d);
  CALL(152, TirokaTouchRegTPNotifyC, 0, Ignore);
  CALL(153, TirokaTouchRegTPNotifyM, nullptr, WM_USER);
  CALL(154, TirokaTouchUnRegTPNotify, 1);
  CALL(158, TirokaTouchBeginCalibrationM, 0, nullptr, WM_USER);
  CALL(159, TirokaTouchBeginCalibrationC, 0, 0, Ignore);
  CALL(160, TirokaTouchStopCalibration, 1);
  CALL(163, DoCalibrationEx, rect, nullptr, nullptr, IgnoreResult);
  CALL(164, Do9PtsLinearizationEx, rect, nullptr, nullptr, IgnoreResult);
  CALL(165, Do25PtsLinearizationEx, rect, nullptr, nullptr, IgnoreResult);
  CALL(166, TirokaTocuhSetDigiMode, 1);
  CALL(167, TirokaTocuhGetDigiMode, &d);
  CALL(169, HIDGetVINK5800CtrlParam, w);
  CALL(170, HIDSetVINK5800CtrlParam, w);
  CALL(174, SetBeepRefEvent, 8);
  CALL(175, SetBeepDeRefEvent, 8);
  CALL(176, SetRemoveRefEvent, 8);
  CALL(177, SetRemoveDeRefEvent, 8);
#undef CALL
  return calls;
}

TEST_F(Quillon, EveryPerDeviceExportRefusesAZeroOrClosedHandleAndSendsNothing) {
  // The value stays non-null after Close, so a check for zero alone does not catch it: the library
  // has to know which handles are open.
  const HTOUCHDEV closed = Open("pcap");
  Close(closed);
  ::Sleep(50);
  for (const char* name : {"resistive", "pcap"}) Controller(name)->TakeWrites();  // the machine's own start-up
  // Built once and used for both bad handles. The calls hold no device state of their own, only
  // the fixture pointer, so the same list can be run again.
  const auto calls = PerDeviceCalls(this);
  EXPECT_EQ(calls.size(), 131u);  // 174 exports, 43 of them without a controller
  {
    // Measured on the machine's clock, run at its slowest: a call that waited for anything timed
    // would show, however slowly the host runs the calls.
    platform::CClockSpeedScope slow(platform::kMinClockSpeed);
    for (const HTOUCHDEV h : {static_cast<HTOUCHDEV>(nullptr), closed}) {
      for (const auto& [name, call] : calls) {
        // The time is taken around each call on its own, so that a failure names the export that
        // waited. The limit below is in microseconds: 200000 is 200 ms of the machine's clock.
        const uint64_t start = platform::CClock::NowUs();
        EXPECT_EQ(call(h), 0u) << name << (h ? " (closed handle)" : " (handle 0)");
        EXPECT_LT(platform::CClock::NowUs() - start, 200000u) << name << " waited";
      }
    }
  }
  ::Sleep(50);
  // Both controllers are checked, not just the one whose handle was closed, since a refused call
  // must not fall through to some other open device either. The pause before this gives a stray
  // packet time to arrive.
  for (const char* name : {"resistive", "pcap"}) EXPECT_TRUE(Controller(name)->TakeWrites().empty()) << name;
}

// Every export with an output pointer, called on an open controller with one of its output
// pointers null in turn: refused at once, and nothing is sent (the device layer would write
// through the pointer when the reply came, and the fault would end the whole machine).
TEST_F(Quillon, EveryExportRefusesANullOutputPointerWithoutIo) {
  // Static for the same reason as in PerDeviceCalls: the stored lambdas capture the fixture, not
  // these buffers.
  static BYTE b[1024];
  static WORD w[512];
  static const BYTE packet[64] = {0x03, 0x01, 'D'};
  struct CCase {
    const char* name;
    std::function<DWORD(HTOUCHDEV)> call;
  };
  std::vector<CCase> cases;
// Here the row writes out the whole argument list, h included, so that exports without a handle,
// such as the checksum ones, fit the same table. The cast to void keeps the parameter from
// counting as unused in those rows. The arguments become part of the name, so a failure shows
// which position was null, as in "GetReportMode(h, nullptr, b, b)".
#define NULL_OUT(ordinal, name, ...)                                                                       \
  cases.push_back({#name "(" #__VA_ARGS__ ")", [this](HTOUCHDEV h) {                                        \
                     (void)h;                                                                               \
                     return Export<decltype(&quillon::name)>(ordinal)(__VA_ARGS__);                         \
                   }})
  NULL_OUT(6, GetEEPROMData, h, 3, nullptr);
  NULL_OUT(16, GetBeepMode, h, nullptr);
  // Three rows for one export: each output is null once while the other two are valid, so a check
  // of the first pointer alone would fail here.
  NULL_OUT(18, GetReportMode, h, nullptr, b, b);
  NULL_OUT(18, GetReportMode, h, b, nullptr, b);
  NULL_OUT(18, GetReportMode, h, b, b, nullptr);
  NULL_OUT(20, GetBeepFreq, h, nullptr);
  NULL_OUT(22, GetBeepDuration, h, nullptr);
  NULL_OUT(24, GetTouchDbClickRange, h, nullptr);
  NULL_OUT(25, TirokaTouchGetDevModelName, h, nullptr);
  NULL_OUT(26, TirokaTouchGetDevTypeName, h, nullptr);
  NULL_OUT(27, TirokaTouchGetDevVersion, h, nullptr);
  NULL_OUT(29, GetTouchFunction, h, nullptr);
  NULL_OUT(32, GetReportID, h, nullptr);
  NULL_OUT(34, GetLinzInfo, h, nullptr);
  NULL_OUT(37, GetZarnikAdvData, h, nullptr);
  NULL_OUT(38, UpdateZarnikAdvData2EEPROM, h, nullptr);
  NULL_OUT(39, GetHidReportFormat, h, nullptr);
  // These exports are called through one shared signature, so a loop over the ordinals replaces a
  // row for each. The ordinal is captured by value because the loop variable is gone when the
  // lambda runs.
  for (WORD ordinal : {41, 42, 43, 44, 51, 74, 75}) {  // the PCAP data readers, two outputs each
    using FTwo = decltype(&quillon::PCAPQueryXY);
    cases.push_back({"PCAP data reader (nullptr, b)", [this, ordinal](HTOUCHDEV h) { return Export<FTwo>(ordinal)(h, nullptr, b); }});
    cases.push_back({"PCAP data reader (b, nullptr)", [this, ordinal](HTOUCHDEV h) { return Export<FTwo>(ordinal)(h, b, nullptr); }});
  }
  NULL_OUT(63, PCAPGetInfo, h, nullptr);
  NULL_OUT(70, DevIAPQueryVersion, h, nullptr, b);
  NULL_OUT(70, DevIAPQueryVersion, h, b, nullptr);
  NULL_OUT(86, DiagGetAD, h, 1, nullptr);
  NULL_OUT(87, GetCalRectInfo, h, nullptr);
  NULL_OUT(92, DiagGetVc, h, 1, nullptr);
  NULL_OUT(94, DiagGetR1R2, h, 1, nullptr);
  NULL_OUT(97, HIDGetZfenCtrlParam, h, nullptr);
  NULL_OUT(99, HIDGetZfenCtrlParamEx, h, nullptr, 54);
  // No handle is passed, so the null pointer is the one thing left to refuse. The first argument
  // is a valid buffer for that reason.
  NULL_OUT(102, HIDCalcCtrlParamCheckSum, b, nullptr);
  NULL_OUT(103, HIDGetWolCtrlParam, h, nullptr);
  NULL_OUT(105, HIDGetWolCtrlParamEx, h, nullptr, 52);
  NULL_OUT(107, HIDGetCtrlParamSizeEx, h, 192, nullptr);
  NULL_OUT(108, HIDWolCalcCheckSum, w, 26, nullptr);
  NULL_OUT(110, HIDCalcFENParamCheckSum, b, nullptr);
  NULL_OUT(111, HIDGetGomCtrlParamEx, h, nullptr, 64);
  NULL_OUT(113, HIDGomCalcCheckSum, b, 64, nullptr);
  NULL_OUT(114, HIDGetGomCtrlParamSizeEx, h, 192, nullptr);
  NULL_OUT(115, HIDCalcGomParamCheckSum, b, nullptr);
  NULL_OUT(117, HIDGetVORAKCtrlParam, h, nullptr);
  NULL_OUT(120, HIDGetPelkoCtrlParam, h, nullptr);
  NULL_OUT(123, HIDGetVIL2000CtrlParam, h, nullptr);
  NULL_OUT(126, HIDGetVORAK5500CtrlParam, h, nullptr);
  NULL_OUT(129, HIDGetEEPROM, h, 70, nullptr);
  NULL_OUT(133, HIDQueryCurrentEEPROM, h, 70, nullptr);
  NULL_OUT(138, DevIAPQueryDevID, h, nullptr);
  NULL_OUT(146, GetHardwareInfo, h, 'D', packet, 64, b, nullptr);
  NULL_OUT(147, GetHardwareInfo2, h, 'D', packet, 64, b, nullptr);
  NULL_OUT(148, GetHardwareInfoEx, h, 'D', 0, packet, 64, b, nullptr);
  NULL_OUT(167, TirokaTocuhGetDigiMode, h, nullptr);
  NULL_OUT(169, HIDGetVINK5800CtrlParam, h, nullptr);
  NULL_OUT(82, HIDRegisterDeviceNotify, nullptr, nullptr);
#undef NULL_OUT
  for (const char* controller : {"resistive", "pcap"}) {
    // Opening may itself send packets, so the writes are drained after it and before the cases
    // run. What TakeWrites returns at the end can then come from the cases alone.
    const HTOUCHDEV h = Open(controller);
    ::Sleep(50);
    Controller(controller)->TakeWrites();
    for (const auto& c : cases) EXPECT_EQ(c.call(h), 0u) << c.name << " on " << controller;
    ::Sleep(50);
    EXPECT_TRUE(Controller(controller)->TakeWrites().empty()) << controller;
    Close(h);
  }
}

// ---- enumeration ----

struct CEnumerated {
  // Collects what an enumeration reports. The tests pass its address as the context argument, and
  // the callbacks cast it back. Only CollectEx fills the ids, so they stay empty after an
  // enumeration with CollectPlain.
  std::vector<std::string> paths;
  std::vector<std::pair<USHORT, USHORT>> ids;
};

// Copies the path into a string of its own, so the list does not depend on how long the library
// keeps the text after the callback returns.
void WINAPI CollectPlain(LPVOID context, LPCSTR path, LPCSTR, INT, INT) {
  static_cast<CEnumerated*>(context)->paths.push_back(path);
}
void WINAPI CollectEx(LPVOID context, LPCSTR path, LPCSTR, INT, INT, USHORT vid, USHORT pid) {
  static_cast<CEnumerated*>(context)->paths.push_back(path);
  static_cast<CEnumerated*>(context)->ids.emplace_back(vid, pid);
}

// Counts paths, not occurrences: each comparison adds 0 or 1, so a path that holds the part twice
// still counts once. The search is case-sensitive.
size_t CountContaining(const std::vector<std::string>& paths, const char* part) {
  size_t n = 0;
  for (const auto& p : paths) n += p.find(part) != std::string::npos;
  return n;
}

TEST_F(Quillon, EnumerationReportsEachCollectionOnceOverAllRows) {
  CEnumerated plain, refresh, ex;
  // The 3 is made up of the two pid_c000 collections and the one pid_c001 collection counted
  // below.
  EXPECT_EQ(QUILLON(2, TirokaTouchEnumDevices)(&plain, CollectPlain), 3u);
  QUILLON(173, TirokaTouchEnumDevicesForRefreshDevNode)(&refresh, CollectPlain);
  QUILLON(61, EnumerateHidDevicesEx)(&ex, CollectEx);
  EXPECT_EQ(CountContaining(plain.paths, "pid_c000"), 2u);
  for (const auto* list : {&plain, &refresh, &ex}) {
    // The 0xC001 device matches the rows 0xC000 and 0xC001: it is reported once; no path twice.
    EXPECT_EQ(CountContaining(list->paths, "pid_c001"), 1u);
    std::set<std::string> unique;
    for (std::string p : list->paths) {
      // Paths are compared in lower case, so the same device spelled in two ways counts as a
      // duplicate. The cast to unsigned char is needed because tolower is undefined for negative
      // values, which a plain char can hold.
      for (char& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_TRUE(unique.insert(p).second) << p;
    }
  }
  // The ids are in callback order, so the last one shows that the 0xC001 device is reported last.
  EXPECT_EQ(ex.ids.back(), std::make_pair(USHORT{0x3F7A}, USHORT{0xC001}));
  CEnumerated one;
  EXPECT_EQ(QUILLON(96, EnumHidDevices)(&one, 0x3F7A, 0xC001, CollectPlain), 1u);
}

TEST_F(Quillon, VirtualPanelsCountOnlyThe72FDCollections) {
  CEnumerated panels;
  // The return value and the number of callbacks differ on purpose: the callback runs for two
  // panels while the count covers one of them.
  EXPECT_EQ(QUILLON(78, EnumerateHidVirtualPanel)(&panels, CollectPlain), 1u);
  EXPECT_EQ(panels.paths.size(), 2u);  // the 0x0021 panel was reported, not counted
  CEnumerated panelsEx;
  EXPECT_EQ(QUILLON(95, EnumerateHidVirtualPanelEx)(&panelsEx, CollectEx), 1u);
  // The first callback is for the panel that the count leaves out, so the caller learns of it even
  // though the result is 1.
  EXPECT_EQ(panelsEx.ids.front().second, 0x0021);
}

TEST_F(Quillon, CountingExportsWaitAndTryAgainOnTheClock) {
  // The waits run on the emulated clock, and the speed-up keeps the test short on the host. The
  // tick count read here has to follow that same clock, or the 15 s would not show.
  platform::CClockSpeedScope fast(200);
  const DWORD start = ::GetTickCount();
  // Finding a touchscreen does not cut the wait short: the result is 1 and the 15 s still pass.
  // The unsigned subtraction below stays right even if the tick count wraps between the two reads.
  EXPECT_EQ(QUILLON(1, EnumerateHidTouchscreen)(0, 0, 0), 1u);
  EXPECT_GE(::GetTickCount() - start, 15000u);
  // None of the four rows of the count matches this machine: three passes, 5 s after each.
  const DWORD again = ::GetTickCount();
  EXPECT_EQ(QUILLON(33, GetNumHIDTouchscreen)(), 0u);
  EXPECT_GE(::GetTickCount() - again, 15000u);
}

// ---- report mode ----

TEST(ReportModeForm, OldFormForTheFamiliesThatOnlyKnowIt) {
  // Upper and lower case do not matter, and a family can match by its beginning: "zar" is enough,
  // "ZA" is not. The PCAP rows turn on the model number: 5400 and 5900 use the old form, 5401 and
  // a plain "PCAP" do not. For VORAK the version decides, with 1.05 itself still old. A leading V,
  // a space or a zero is skipped, so "V1.00" reads as 1.00.
  const struct {
    const char* type;
    const char* version;
    bool old;
  } cases[] = {
      {"ZAR3000", "9.99", true},  {"zar", "", true},          {"PCAP5400U", "1.0", true}, {"pcap5900", "1.0", true},
      {"VOR5500", "3.1", true},   {"druvo X", "1.0", true},   {"vorak", "1.05", true},    {"VORAK2", "1.06", false},
      {"Vorak", "0.9", true},     {"VORAK", "V1.00", true},   {"PCAP", "2.05", false},    {"PCAP5401", "1", false},
      {"ZA", "1.0", false},       {"Resistive", "4.12", false}, {"", "", false},
      // The version is compared exactly: anything above 1.05 asks in the new form.
      {"VORAK", "1.0500001", false}, {"VORAK", "1.0501", false}, {"VORAK", "1.051", false},
      {"VORAK", "1.050", true},      {"VORAK", " 01.05", true},  {"VORAK", "1.04999", true},
      {"VORAK", "2", false},         {"VORAK", "-3.2", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quillon::UsesOldReportModeForm(c.type, c.version), c.old) << c.type << " " << c.version;
}

TEST_F(Quillon, ReportModeAndIdThroughTheDriver) {
  const HTOUCHDEV h = Open("pcap");
  // The flag starts at 0xEE and flag2 further down starts at 0. If the export left the flag
  // unwritten, the two would differ and the comparison would fail.
  BYTE flag = 0xEE, mode = 0, time = 0;
  EXPECT_EQ(QUILLON(18, GetReportMode)(h, &flag, &mode, &time), 1u);
  EXPECT_EQ(mode, 6);  // hybrid multi-touch
  // Report id 1 (the mouse) is one the driver takes in hybrid mode; the flag and time are kept.
  EXPECT_EQ(QUILLON(31, SetReportID)(h, 1), 1u);
  BYTE id = 0;
  EXPECT_EQ(QUILLON(32, GetReportID)(h, &id), 1u);
  EXPECT_EQ(id, 1);
  BYTE flag2 = 0, mode2 = 0, time2 = 0;
  EXPECT_EQ(QUILLON(18, GetReportMode)(h, &flag2, &mode2, &time2), 1u);
  EXPECT_EQ(flag2, flag);
  EXPECT_EQ(time2, time);
  // Puts the controller back on report id 6, which goes with the hybrid mode read at the start.
  EXPECT_EQ(QUILLON(31, SetReportID)(h, 6), 1u);
  EXPECT_EQ(QUILLON(5, SetHidReportFormat)(h, HID_CALED), 1u);
  Close(h);
}

// ---- raw requests ----

TEST_F(Quillon, RawRequestsCopyTheReplyOrRefuseOneTooLong) {
  const HTOUCHDEV h = Open("pcap");
  // The request is always handed over as a full 64-byte report. Bytes after the three given here
  // are zero.
  BYTE packet[64] = {0x03, 0x01, 'D'};
  BYTE buffer[64] = {};
  // Works both ways: it goes in as the room in the buffer and comes back as the length of the
  // reply.
  DWORD length = sizeof buffer;
  EXPECT_EQ(QUILLON(146, GetHardwareInfo)(h, 'D', packet, 64, buffer, &length), 1u);
  // Three header bytes and four characters make 7. The second header byte, 5, counts what follows
  // it: the 'D' and the text.
  EXPECT_EQ(length, 7u);  // [03 05 'D' "2.05"]
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 3, 4), "2.05");
  EXPECT_EQ(Controller("pcap")->TakeWrites().size(), 1u);

  // A reply longer than the caller's 4 bytes: refused, and the second try does not wait.
  length = 4;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QUILLON(147, GetHardwareInfo2)(h, 'D', packet, 64, buffer, &length), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
  // A refused reply leaves no stale length behind: the caller's 4 is replaced by 0, so the result
  // cannot be taken for four valid bytes.
  EXPECT_EQ(length, 0u);
  for (int i = 0; i < 100 && Controller("pcap")->TakeWrites().size() < 2; ++i) ::Sleep(5);
  Close(h);
}

// A request answered twice: the first reply that fits is the result, with its own length, even
// when a longer one follows before the request ends.
TEST_F(Quillon, ARawRequestAnsweredTwiceKeepsTheFirstReplyThatFits) {
  const HTOUCHDEV h = Open("pcap");
  auto pcap = Controller("pcap");
  Fault("pcap", 'D', true);  // the controller stays silent; the test answers
  BYTE packet[64] = {0x03, 0x01, 'D'};
  // Exactly as large as the first reply and one byte too small for the second, so the second can
  // neither replace the result nor change its length.
  BYTE buffer[7] = {};
  DWORD length = sizeof buffer;
  // Starts at 9, which the export does not return, so a result that was never assigned cannot pass
  // for success or refusal.
  DWORD result = 9;
  // The export blocks until it has its answer, so it runs on a second thread while this one plays
  // the controller. The locals captured by reference are not read here until the thread is joined.
  std::thread request([&] { result = QUILLON(146, GetHardwareInfo)(h, 'D', packet, 64, buffer, &length); });
  std::vector<std::vector<uint8_t>> writes;
  // Waits for the request to reach the controller before any reply is injected; a reply sent
  // earlier would not belong to a pending request. The loop polls each millisecond, for about 2 s
  // at the least.
  for (int i = 0; i < 2000 && writes.empty(); ++i) {
    ::usleep(1000);
    writes = pcap->TakeWrites();
  }
  ASSERT_FALSE(writes.empty());
  // Copies the bytes to the front of an input report and leaves the rest as constructed, so each
  // injected report has its full size whatever the length of the reply inside it.
  auto report = [](std::initializer_list<uint8_t> bytes) {
    sim::CInputReport r;
    std::copy(bytes.begin(), bytes.end(), r.m_Bytes.begin());
    return r;
  };
  pcap->InjectInputReport(report({0x03, 0x04, 'D', 0x02, 'A', 'B'}));  // [03 04 'D' "AB"]: 7 bytes
  pcap->InjectInputReport(report({0x03, 0x04, 'D', 0x05, 'C', 'D'}));  // a 5-character text: 8 bytes
  pcap->InjectInputReport(report({0x03, 0x04, 0x00, 'E', 'F', 'G'}));
  request.join();
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(length, 7u);
  // The text starts at offset 4, after the three header bytes and the length byte. Finding "AB"
  // there shows that the later reply did not overwrite the buffer.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 4, 2), "AB");
  Close(h);
}

TEST_F(Quillon, RestartWaitGivesUpAfterNinePacketsToASilentController) {
  const HTOUCHDEV h = Open("pcap");
  // While the controller answers, the same call succeeds. This shows that the failure below comes
  // from the silence and not from the call.
  EXPECT_EQ(QUILLON(101, HIDRestartAndWaitController)(h), 1u);
  // Throws away the restart packets of the successful call, which would otherwise be added to the
  // nine counted below.
  Controller("pcap")->TakeWrites();
  Fault("pcap", 'g', true);
  // On the real clock: each write has its full time to complete however busy the host is, and
  // the waits end because the controller stays silent.
  EXPECT_EQ(QUILLON(101, HIDRestartAndWaitController)(h), 0u);
  // The packets reach the controller in the order they were written: a last one marks the end.
  BYTE marker[64] = {0x03, 0x01, 'A'};
  EXPECT_EQ(QUILLON(144, KYROSendDataOut)(h, marker, 0), 1u);
  size_t restarts = 0;
  bool marked = false;
  // Packets may arrive over several rounds, so the count builds up until the marker is seen. With
  // a millisecond between rounds, the loop allows at least about 5 s before it gives up.
  for (int i = 0; i < 5000 && !marked; ++i) {
    for (const auto& w : Controller("pcap")->TakeWrites()) {
      // The marker is tested before the count, so once it is seen nothing more is added, not even
      // from the same batch. The size check comes first because a shorter packet has no third byte
      // to read.
      marked = marked || (w.size() > 2 && w[2] == 'A');
      restarts += !marked && w.size() > 2 && w[2] == 'g';
    }
    if (!marked) ::usleep(1000);
  }
  EXPECT_TRUE(marked);
  EXPECT_EQ(restarts, 9u);
  Close(h);
}

TEST_F(Quillon, SendDataOutReportsWhetherThePacketWasWritten) {
  const HTOUCHDEV h = Open("pcap");
  BYTE packet[64] = {0x03, 0x01, 'A'};
  EXPECT_EQ(QUILLON(144, KYROSendDataOut)(h, packet, 0), 1u);
  std::vector<std::vector<uint8_t>> writes;
  // The write reaches the controller some time after the export returns, so this polls every 5 ms,
  // up to 200 times, until something has arrived.
  for (int i = 0; i < 200 && writes.empty(); ++i) {
    ::Sleep(5);
    writes = Controller("pcap")->TakeWrites();
  }
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes[0][2], 'A');
  // A null packet is reported as not written: there is no data to send.
  EXPECT_EQ(QUILLON(144, KYROSendDataOut)(h, nullptr, 0), 0u);
  Close(h);
}

// ---- events ----

TEST_F(Quillon, EventRegistrationNeedsTheDriversOkAndA16BitHandle) {
  const HTOUCHDEV h = Open("pcap");
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The exports take the event as a 32-bit number, so the handle is narrowed here. The assertion
  // after this makes sure that nothing is lost and that the value fits the driver's 16 bits.
  const DWORD value = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(event));
  ASSERT_LE(value, 0xFFFFu);
  EXPECT_EQ(QUILLON(174, SetBeepRefEvent)(h, value), 1u);
  EXPECT_EQ(QUILLON(175, SetBeepDeRefEvent)(h, value), 1u);
  EXPECT_EQ(QUILLON(176, SetRemoveRefEvent)(h, value), 1u);
  EXPECT_EQ(QUILLON(177, SetRemoveDeRefEvent)(h, value), 1u);
  // Too wide for the driver's table: refused at once (on the machine's clock, run at its slowest
  // so that the host's pace does not count).
  {
    platform::CClockSpeedScope slow(platform::kMinClockSpeed);
    const uint64_t start = platform::CClock::NowUs();
    // The low 16 bits are still those of a valid event. With a handle of 0x44 this passes 0x10044,
    // and code that simply cut the value to 16 bits would register the event and return 1.
    EXPECT_EQ(QUILLON(174, SetBeepRefEvent)(h, 0x10000u | value), 0u);
    EXPECT_LT(platform::CClock::NowUs() - start, 20000u);
  }
  // A value that is no event: the driver answers, but not with ok.
  EXPECT_EQ(QUILLON(174, SetBeepRefEvent)(h, 0xFFFC), 0u);
  ::CloseHandle(event);
  Close(h);
}

// ---- touch-report listeners ----

struct CTouches {
  // Gathers the reports a listener is given. The lock is there because a callback can still be
  // adding points while the test reads them, so each access goes through it.
  std::mutex lock;
  std::vector<TOUCH_POINT_INFO> points;
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return points.size();
  }
};

// The user value carries the address of the CTouches, which therefore has to outlive the
// registration. The point is copied out of the structure behind lParam during the call, so nothing
// depends on that memory afterwards.
LRESULT WINAPI OnTouch(ULONG_PTR user, WPARAM, LPARAM lParam) {
  auto* t = reinterpret_cast<CTouches*>(user);
  std::lock_guard<std::mutex> guard(t->lock);
  t->points.push_back(*reinterpret_cast<const TOUCH_POINT_INFO*>(lParam));
  return 0;
}

TEST_F(Quillon, TouchReportListenersRestoreTheReportIdTheyReplaced) {
  const HTOUCHDEV h = Open("pcap");
  BYTE id = 0;
  // Run with two different ids, because an unregistration that always went back to one fixed id
  // would pass with just one of them.
  for (const BYTE before : {BYTE{1}, BYTE{6}}) {
    ASSERT_EQ(QUILLON(31, SetReportID)(h, before), 1u);
    CTouches touches;
    // The result is the key for the unregistration, and 0 means failure. That is why it is
    // asserted: the steps below are meaningless without a key.
    const DWORD listener = QUILLON(152, TirokaTouchRegTPNotifyC)(h, reinterpret_cast<ULONG_PTR>(&touches), OnTouch);
    ASSERT_NE(listener, 0u);
    EXPECT_EQ(QUILLON(154, TirokaTouchUnRegTPNotify)(h, listener), 1u);
    EXPECT_EQ(QUILLON(154, TirokaTouchUnRegTPNotify)(h, listener), 0u);  // the key is gone
    EXPECT_EQ(QUILLON(32, GetReportID)(h, &id), 1u);
    EXPECT_EQ(id, before);
  }
  // A key that was never handed out is refused like one already used.
  EXPECT_EQ(QUILLON(59, UnRegisterHookCmd)(h, 12345), 0u);
  Close(h);
}

// Listeners on one controller, through two handles, removed in either order: the controller stays
// on the vendor report until the last goes, and then gets back the id it had before the first.
// (In hybrid mode the driver shows the vendor request as its hybrid report, 6.)
TEST_F(Quillon, OverlappingTouchReportListenersRestoreTheFirstReplacedIdAtTheLast) {
  // Two handles on the same controller: the id to restore has to be kept for the controller, not
  // for each handle.
  const HTOUCHDEV a = Open("pcap");
  const HTOUCHDEV b = Open("pcap");
  // Starts from 1 and not 6, so that the id put back can be told from the 6 shown while a listener
  // is active.
  ASSERT_EQ(QUILLON(31, SetReportID)(a, 1), 1u);
  CTouches touches;
  BYTE id = 0;
  // In the first round the older listener goes first, in the second the newer one. If each
  // listener simply put back the id it found, the older one would restore 1 too early in the first
  // round, and the newer one would leave 6 behind at the end.
  for (const bool firstGoesFirst : {true, false}) {
    // Empties the record so that the two writes counted below belong to the first registration.
    Controller("pcap")->TakeWrites();
    const DWORD first = QUILLON(152, TirokaTouchRegTPNotifyC)(a, reinterpret_cast<ULONG_PTR>(&touches), OnTouch);
    ASSERT_NE(first, 0u);
    // The mode is read once: the type name and the version go to the controller once each.
    EXPECT_EQ(Controller("pcap")->TakeWrites().size(), 2u);
    // The second listener uses the other handle and gets window messages instead of a callback, so
    // the shared count must cover both kinds.
    const DWORD second = QUILLON(153, TirokaTouchRegTPNotifyM)(b, PnPNotifyWindow(), WM_USER + 3);
    ASSERT_NE(second, 0u);
    // Each key is given back through the handle it was registered with, so the handle and the key
    // switch together.
    EXPECT_EQ(QUILLON(154, TirokaTouchUnRegTPNotify)(firstGoesFirst ? a : b, firstGoesFirst ? first : second), 1u);
    EXPECT_EQ(QUILLON(32, GetReportID)(a, &id), 1u);
    EXPECT_EQ(id, 6) << "one listener is left";
    EXPECT_EQ(QUILLON(154, TirokaTouchUnRegTPNotify)(firstGoesFirst ? b : a, firstGoesFirst ? second : first), 1u);
    EXPECT_EQ(QUILLON(32, GetReportID)(a, &id), 1u);
    EXPECT_EQ(id, 1);
  }
  // Closing the handle ends its listener like an unregistration.
  const DWORD listener = QUILLON(152, TirokaTouchRegTPNotifyC)(a, reinterpret_cast<ULONG_PTR>(&touches), OnTouch);
  ASSERT_NE(listener, 0u);
  Close(a);
  EXPECT_EQ(QUILLON(154, TirokaTouchUnRegTPNotify)(a, listener), 0u);
  // Read through the second handle, since the first is closed. The id is back at 1 although no
  // unregistration succeeded after the last registration.
  EXPECT_EQ(QUILLON(32, GetReportID)(b, &id), 1u);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(QUILLON(31, SetReportID)(b, 6), 1u);
  Close(b);
}

TEST_F(Quillon, TouchNotificationOfAllControllersDeliversTheirReports) {
  CTouches touches;
  EXPECT_EQ(QUILLON(156, TirokaTouchBeginTPNotifyC)(reinterpret_cast<ULONG_PTR>(&touches), OnTouch), 1u);
  // A second start is refused while the first is running, even with the same arguments. The state
  // belongs to the library and not to a caller.
  EXPECT_EQ(QUILLON(156, TirokaTouchBeginTPNotifyC)(reinterpret_cast<ULONG_PTR>(&touches), OnTouch), 0u);
  // Raw points reach the vendor collection, so the listeners see them.
  const HTOUCHDEV h = Open("resistive");
  EXPECT_EQ(QUILLON(5, SetHidReportFormat)(h, HID_RAW), 1u);
  Controller("resistive")->Touch(700, 900, true);
  Controller("resistive")->Touch(700, 900, false);
  // Two reports are expected, one for the press and one for the release. They arrive
  // asynchronously, so the test keeps pumping until both are there.
  EXPECT_TRUE(PumpUntil([&] { return touches.Count() >= 2; }));
  {
    std::lock_guard<std::mutex> guard(touches.lock);
    ASSERT_FALSE(touches.points.empty());
    EXPECT_EQ(touches.points[0].x, 700);
    EXPECT_EQ(touches.points[0].y, 900);
    // Both bits of the mask must be set in the press report. The other status bits are ignored.
    EXPECT_EQ(touches.points[0].dwStatus & 0x81, 0x81u);
    // Compared without regard to case, because the same device path can be spelled differently by
    // different callers.
    EXPECT_STRCASEEQ(touches.points[0].szDevicePath, DescOf("resistive").szDevicePath);
  }
  EXPECT_EQ(QUILLON(5, SetHidReportFormat)(h, HID_CALED), 1u);
  // Stops before the function ends: the callback writes into the local CTouches, which is gone
  // after that.
  QUILLON(157, TirokaTouchStopTPNotify)();
  BYTE id = 0;
  EXPECT_EQ(QUILLON(32, GetReportID)(h, &id), 1u);
  EXPECT_EQ(id, 6);  // the id it had, not 1
  // Stopped: it can begin again.
  EXPECT_EQ(QUILLON(155, TirokaTouchBeginTPNotifyM)(PnPNotifyWindow(), WM_USER + 7), 1u);
  QUILLON(157, TirokaTouchStopTPNotify)();
  Close(h);
}

TEST_F(Quillon, ATouchNotificationStillRunningEndsWithTheLibrary) {
  CTouches touches;
  ASSERT_EQ(QUILLON(156, TirokaTouchBeginTPNotifyC)(reinterpret_cast<ULONG_PTR>(&touches), OnTouch), 1u);
  // Unloads the library with the notification still active. The CTouches is still alive at this
  // point, so a late callback would have valid memory to write to.
  ASSERT_TRUE(::FreeLibrary(m_module));
  // Stored back in the fixture's member, since the exports are looked up through that module and
  // the old handle is no longer valid.
  m_module = ::LoadLibraryA("Quillon.dll");
  ASSERT_NE(m_module, nullptr);
  // Succeeds because the reloaded library starts without a running notification. Had the old state
  // survived, this would be the refused second start.
  EXPECT_EQ(QUILLON(156, TirokaTouchBeginTPNotifyC)(reinterpret_cast<ULONG_PTR>(&touches), OnTouch), 1u);
  QUILLON(157, TirokaTouchStopTPNotify)();
}

// ---- multi-touch mode ----

TEST_F(Quillon, MultiTouchModeSwitchesTheLastFullSizeController) {
  EXPECT_EQ(QUILLON(91, GetKYROMutliTochMode)(), 1u);  // report id 6
  // The modes are numbers of their own and not report ids: mode 1 stands for id 6, and mode 2 for
  // id 1.
  EXPECT_EQ(QUILLON(90, SetKYROMutliTouchMode)(2), 1u);  // report id 1
  EXPECT_EQ(QUILLON(91, GetKYROMutliTochMode)(), 2u);
  const HTOUCHDEV h = Open("pcap");
  BYTE id = 0;
  EXPECT_EQ(QUILLON(32, GetReportID)(h, &id), 1u);
  EXPECT_EQ(id, 1);  // the PCAP controller, enumerated after the resistive one
  Close(h);
  // The result depends on what the controller ends up with, not on whether the request was sent.
  // Mode 0 asks for 4, the controller is on 6 afterwards, and so the call reports failure and the
  // mode reads as 1 again.
  EXPECT_EQ(QUILLON(90, SetKYROMutliTouchMode)(0), 0u);  // report id 4: hybrid mode keeps 6
  EXPECT_EQ(QUILLON(91, GetKYROMutliTochMode)(), 1u);
  Controller("pcap")->TakeWrites();
  Controller("resistive")->TakeWrites();
  // A mode outside the known ones is rejected before any I/O. The records are emptied just before
  // this, so the checks that follow see the effect of this call alone.
  EXPECT_EQ(QUILLON(90, SetKYROMutliTouchMode)(7), 0u);
  EXPECT_TRUE(Controller("pcap")->TakeWrites().empty()) << "an unknown mode sends nothing";
  EXPECT_TRUE(Controller("resistive")->TakeWrites().empty());
  EXPECT_EQ(QUILLON(91, GetKYROMutliTochMode)(), 1u);
}

// ---- calibration mode ----

struct CCalPoints {
  std::mutex lock;
  std::vector<std::pair<WPARAM, LPARAM>> points;
};

// Here the two coordinates are the message parameters themselves, unlike in OnTouch, where lParam
// is a pointer. The pair can be stored as it is.
LRESULT WINAPI OnCalPoint(ULONG_PTR user, WPARAM wParam, LPARAM lParam) {
  auto* c = reinterpret_cast<CCalPoints*>(user);
  std::lock_guard<std::mutex> guard(c->lock);
  c->points.emplace_back(wParam, lParam);
  return 0;
}

TEST_F(Quillon, CalibrationModeBeginsOnceAndStops) {
  const HTOUCHDEV h = Open("resistive");
  CCalPoints points;
  EXPECT_EQ(QUILLON(159, TirokaTouchBeginCalibrationC)(h, 5, reinterpret_cast<ULONG_PTR>(&points), OnCalPoint), 1u);
  // Reads one property out of the emulated controller through WithModel, which passes the model to
  // the function and hands its result back.
  auto model = [&](auto get) { return Controller("resistive")->WithModel([&](sim::CControllerModel& m) { return get(m); }); };
  EXPECT_TRUE(model([](sim::CControllerModel& m) { return m.CalibrationMode(); }));
  EXPECT_TRUE(model([](sim::CControllerModel& m) { return m.DiagCalMode(); }));
  bool sawMode = false;
  // Looks for the mode request among all packets sent so far. Its last checked byte is the 5
  // passed to the export, so the test also sees that the argument reaches the controller.
  for (const auto& w : Controller("resistive")->TakeWrites())
    sawMode = sawMode || (w.size() >= 6 && w[2] == '[' && w[3] == 0 && w[4] == 1 && w[5] == 5);
  EXPECT_TRUE(sawMode);
  // A second start is refused while the first is active, although it uses a window instead of a
  // callback.
  EXPECT_EQ(QUILLON(158, TirokaTouchBeginCalibrationM)(h, 5, PnPNotifyWindow(), WM_USER), 0u);
  // The first calibration point after the mode request comes as two byte values.
  Controller("resistive")->InjectInputReport(sim::CControllerModel::MakeCalPointReport(0x12, 0x34));
  EXPECT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> guard(points.lock);
    return !points.points.empty();
  }));
  {
    std::lock_guard<std::mutex> guard(points.lock);
    ASSERT_FALSE(points.points.empty());
    EXPECT_EQ(points.points[0], std::make_pair(WPARAM{0x12}, LPARAM{0x34}));
  }
  EXPECT_EQ(QUILLON(160, TirokaTouchStopCalibration)(h, 0), 1u);
  EXPECT_FALSE(model([](sim::CControllerModel& m) { return m.CalibrationMode(); }));
  EXPECT_FALSE(model([](sim::CControllerModel& m) { return m.DiagCalMode(); }));
  // Stopped: the listener is gone and a new calibration mode can begin.
  EXPECT_EQ(QUILLON(158, TirokaTouchBeginCalibrationM)(h, 5, PnPNotifyWindow(), WM_USER), 1u);
  // Stops with 1 where the earlier stop passed 0. Both values end the mode.
  EXPECT_EQ(QUILLON(160, TirokaTouchStopCalibration)(h, 1), 1u);
  Close(h);
}

TEST_F(Quillon, CalibrationModeThatTheControllerRefusesLeavesNoListener) {
  const HTOUCHDEV h = Open("resistive");
  // The controller stays silent on this command, so the start cannot complete.
  Fault("resistive", '6', true);
  {
    platform::CClockSpeedScope fast(50);
    EXPECT_EQ(QUILLON(159, TirokaTouchBeginCalibrationC)(h, 5, 0, OnCalPoint), 0u);
  }
  EXPECT_FALSE(Controller("resistive")->WithModel([](sim::CControllerModel& m) { return m.CalibrationMode(); }));
  // Lets the controller answer again. The lambda returns a value because WithModel passes the
  // result of its function on, and the 0 itself is not used.
  Controller("resistive")->WithModel([](sim::CControllerModel& m) {
    m.ClearFaults();
    return 0;
  });
  // This start is the real check for a leftover listener: one that survived the failed start would
  // make it fail like a second start during an active calibration.
  EXPECT_EQ(QUILLON(159, TirokaTouchBeginCalibrationC)(h, 5, 0, OnCalPoint), 1u);
  EXPECT_EQ(QUILLON(160, TirokaTouchStopCalibration)(h, 0), 1u);
  Close(h);
}

// ---- without a controller ----

bool ValueOf(const char* key, const char* name, std::vector<BYTE>* data) {
  // Reads a value under HKEY_LOCAL_MACHINE and returns false if the key or the value is missing.
  // The key is opened and not created, so looking does not change what the tests look for. Pass
  // null for data to ask just whether the value exists.
  HKEY h = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  BYTE buffer[64] = {};
  DWORD type = 0, size = sizeof buffer;
  // The size goes in as 64 and comes back as the length stored. A longer value makes the query
  // fail and so counts as missing.
  const bool ok = ::RegQueryValueExA(h, name, nullptr, &type, buffer, &size) == ERROR_SUCCESS;
  ::RegCloseKey(h);
  if (ok && data) data->assign(buffer, buffer + size);
  return ok;
}

// Creates the key together with any missing parents. The assertion inside returns from this helper
// and marks the test as failed, but the calling test goes on.
void CreateKey(const char* key) {
  HKEY h = nullptr;
  ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
  ::RegCloseKey(h);
}

TEST_F(Quillon, SelectiveSuspendIsSetAndClearedOnTheMakersUsbDevicesOnly) {
  // The two paths differ in the case of their names, in the product id and in depth: one has its
  // parameters directly under the device instance, the other one level further down. Both have to
  // be found.
  const char* matched[] = {"SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_3f7a&Pid_7201\\5&1\\Device Parameters",
                           "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_3F7A&PID_0001\\6&2\\sub\\device parameters"};
  // Has the same product id as the first match and another vendor id, so a search by product id
  // alone would wrongly change it.
  const char* other = "SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_1234&Pid_7201\\7&3\\Device Parameters";
  for (const char* key : matched) CreateKey(key);
  CreateKey(other);
  EXPECT_NE(QUILLON(149, SetWin7SSEnable)(0, 0, 0), 0u);
  for (const char* key : matched) {
    std::vector<BYTE> data;
    ASSERT_TRUE(ValueOf(key, "SelectiveSuspendEnabled", &data)) << key;
    // The whole value is compared, length included: it is one byte holding 1, not a four-byte
    // number.
    EXPECT_EQ(data, std::vector<BYTE>{1}) << key;
  }
  EXPECT_FALSE(ValueOf(other, "SelectiveSuspendEnabled", nullptr));
  EXPECT_NE(QUILLON(150, SetWin7SSDisable)(0, 0, 0), 0u);
  // Disabling removes the value and does not write a 0, so the read has to fail and not return
  // another number.
  for (const char* key : matched) EXPECT_FALSE(ValueOf(key, "SelectiveSuspendEnabled", nullptr)) << key;
}

TEST_F(Quillon, RegistryReadersNeverCreateKeysAndFallBackToTheirDefaults) {
  // The key does not exist yet, so the caller's default comes back. The 77 can be told from the 5
  // stored later.
  EXPECT_EQ(QUILLON(132, HIDQueryValueFromCurrentUserRegistry)("ShowAdvance", 77), 77u);
  EXPECT_EQ(QUILLON(131, HIDGetValueToRegistryForOrme)("Anything"), 0u);
  HKEY h = nullptr;
  // Checks that the two reads above did not create the keys as a side effect.
  EXPECT_NE(::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\TirokaTouch", 0, KEY_READ, &h), ERROR_SUCCESS);
  EXPECT_NE(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\W32Time\\orme", 0, KEY_READ, &h),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\TirokaTouch", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                              nullptr),
            ERROR_SUCCESS);
  const DWORD five = 5;
  // Two bytes cannot fill a DWORD, so reading this value has to give the default and not a number
  // made of partly unset memory.
  const BYTE two[2] = {1, 2};
  ::RegSetValueExA(h, "Four", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&five), 4);
  ::RegSetValueExA(h, "Two", 0, REG_BINARY, two, 2);
  ::RegCloseKey(h);
  EXPECT_EQ(QUILLON(132, HIDQueryValueFromCurrentUserRegistry)("Four", 77), 5u);
  EXPECT_EQ(QUILLON(132, HIDQueryValueFromCurrentUserRegistry)("Two", 77), 77u);
}

TEST_F(Quillon, DoubleClickSettings) {
  EXPECT_NE(QUILLON(139, SetTouchDbClickSpeed)(450), 0u);
  EXPECT_EQ(QUILLON(140, GetTouchDbClickSpeed)(), 450u);
  EXPECT_NE(QUILLON(141, SetWinTouchDbClickRange)(12), 0u);
  EXPECT_EQ(QUILLON(142, GetWinTouchDbClickRange)(), 12u);
  EXPECT_NE(QUILLON(143, SetWinTouchDbClick)(0, 0, 0), 0u);
  // The single call before this resets both settings, to 600 and 50. The earlier values were
  // chosen to differ from these, so the reset is visible.
  EXPECT_EQ(QUILLON(140, GetTouchDbClickSpeed)(), 600u);
  EXPECT_EQ(QUILLON(142, GetWinTouchDbClickRange)(), 50u);
}

// The outside monitor's window, on a thread of its own: records what it is sent; it stays open.
struct CMonitor {
  // Shared between the test thread and the thread that owns the window. The ready event tells the
  // test that the window exists, and the done event tells the owner to leave its loop. The lock
  // guards the recorded messages.
  std::mutex lock;
  std::vector<UINT> messages;
  UINT forceClose = 0;
  bool hung = false;
  HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
};
// The window procedure has no parameter for the monitor, so it finds it here. It has to be set
// before the owner thread creates the window.
CMonitor* g_monitor = nullptr;

LRESULT CALLBACK MonitorProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Both close requests are recorded and swallowed. Passing WM_CLOSE on to DefWindowProc would
  // destroy the window, and later requests would find nothing to ask.
  if (msg == WM_CLOSE || msg == g_monitor->forceClose) {
    std::lock_guard<std::mutex> guard(g_monitor->lock);
    g_monitor->messages.push_back(msg);
    return 0;
  }
  return ::DefWindowProcA(hWnd, msg, wParam, lParam);
}

TEST_F(Quillon, ExitBrevmonAsksTheMonitorTwiceAndAHungOneCannotHangIt) {
  for (const bool hung : {false, true}) {
    CMonitor monitor;
    monitor.hung = hung;
    // The id of a registered message is assigned at run time and is the same for everyone who
    // registers the same string, so it matches the one the library sends under this name.
    monitor.forceClose = ::RegisterWindowMessageA("ForceCloseMessage");
    g_monitor = &monitor;
    // A window's messages are handled by the thread that created it. The owner therefore creates,
    // pumps and destroys the window itself while the test thread is inside the export.
    std::thread owner([&] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = MonitorProc;
      wc.lpszClassName = "HESMONWINDOW";
      ::RegisterClassA(&wc);
      HWND w = ::CreateWindowExA(0, "HESMONWINDOW", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      ::SetEvent(monitor.ready);
      // A zero timeout polls the event without blocking, so the loop gets back to the messages
      // about every millisecond.
      while (::WaitForSingleObject(monitor.done, 0) != WAIT_OBJECT_0) {
        MSG msg;
        // A hung monitor keeps its window but never looks at its queue. A sender without a time
        // limit would wait on it until the test ends the thread, which happens only after the
        // export has returned.
        if (!monitor.hung)
          while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
        ::usleep(1000);
      }
      ::DestroyWindow(w);
    });
    ::WaitForSingleObject(monitor.ready, 5000);
    {
      // Shortens the export's waits on the machine's clock, above all in the round where the
      // monitor does not react.
      platform::CClockSpeedScope fast(100);
      EXPECT_EQ(QUILLON(151, ExitBrevmon)(0, 0, 0), 1u);
    }
    ::SetEvent(monitor.done);
    // Joined before the record is read and before the monitor goes out of scope, as the thread
    // uses it by reference.
    owner.join();
    std::lock_guard<std::mutex> guard(monitor.lock);
    if (hung) {
      EXPECT_TRUE(monitor.messages.empty());
    } else {
      const UINT f = monitor.forceClose;
      // The order matters as well as the number: each WM_CLOSE comes straight after a force-close
      // message, four pairs in all.
      EXPECT_EQ(monitor.messages, (std::vector<UINT>{f, WM_CLOSE, f, WM_CLOSE, f, WM_CLOSE, f, WM_CLOSE}));
    }
    ::CloseHandle(monitor.ready);
    ::CloseHandle(monitor.done);
  }
  EXPECT_EQ(QUILLON(151, ExitBrevmon)(0, 0, 0), 1u);  // no monitor at all
}

TEST_F(Quillon, DeviceNotificationRegistrations) {
  // Starts zeroed, so the comparison below can succeed only if the export fills it in.
  GUID guid{};
  EXPECT_NE(QUILLON(82, HIDRegisterDeviceNotify)(PnPNotifyWindow(), &guid), 0u);
  GUID hid{};
  ::HidD_GetHidGuid(&hid);
  // The registration hands back the HID interface class, the same GUID the system's HID library
  // reports.
  EXPECT_EQ(std::memcmp(&guid, &hid, sizeof guid), 0);
  EXPECT_NE(QUILLON(52, RegisterAddRemoveInterfaceNotify)(PnPNotifyWindow()), 0u);
  // Without a window there is nobody to notify, so the registration is refused.
  EXPECT_EQ(QUILLON(52, RegisterAddRemoveInterfaceNotify)(nullptr), 0u);
}

}  // namespace
