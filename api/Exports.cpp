// The exports of the library that work on one controller, enumerate, or touch system settings:
// thin layers over the device layer (CHidTouch and its list), with the report-mode form choice,
// raw requests, event registration and the registry readers.
#include <dbt.h>
#include <hidsdi.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <strings.h>

#include "api/Keys.h"
#include "api/Quillon.h"
#include "api/QuillonInternal.h"
#include "touchcore/EepromExports.h"

namespace quillon {

// The key table behind the listener exports. KeyOf adds to it, the unregister exports look up and
// take from it, and TirokaTouchCloseDevice sweeps out the keys of a closed controller.
CKeyTable<CListenerKey>& Listeners() {
  // Created on first use and not deleted by this function, so no static destructor tears the table
  // down while a late unregister or close still needs it at unload.
  static auto* table = new CKeyTable<CListenerKey>;
  return *table;
}

// The report-mode form: old ('4' 07 FF) for the families that only know it, new ('5' 07 FF) else.
bool UsesOldReportModeForm(const char* pszType, const char* pszVersion) {
  // Matched as prefixes without regard to case, so a type name that goes on after the family name,
  // such as "PCAP5900" with a suffix, still counts.
  static const char* const kOldFamilies[] = {"ZAR", "PCAP5400", "PCAP5900", "VOR5500", "Druvo"};
  for (const char* family : kOldFamilies)
    if (::strncasecmp(pszType, family, std::strlen(family)) == 0) return true;
  // The one family where the form depends on the version and not just on the type name.
  if (::strncasecmp(pszType, "VORAK", 5) == 0) {
    // The version as a decimal number, compared in hundredths: "1.05" and below use the old form.
    const double v = std::strtod(pszVersion, nullptr);
    // Adding 0.5 before the cut to a whole number absorbs the binary rounding of the product:
    // "1.05" gives about 105.5 and becomes 105 (old form), "1.06" becomes 106 (new form). The text
    // is read as a decimal fraction, so "1.10" is 110 and ranks below "1.9". Text that does not
    // begin with a number reads as 0 and selects the old form.
    return static_cast<long>(v * 100.0 + 0.5) <= 105;
  }
  return false;
}

namespace {

// The common path of the exports that take a handle: look it up, run f on the controller, and turn
// its result into the DWORD the caller gets. A null handle and one that is not in the list both
// give 0, the same value as a failure reported by f.
template <typename F>
DWORD OnDevice(HTOUCHDEV h, F&& f) {
  if (!h) return 0;
  // The reference stays in scope until f has returned, so f works on the object while it is still
  // referenced, including during long waits for a reply.
  CHidTouchRef touch = g_HidTouchList.Find(h);
  if (!touch) return 0;
  return static_cast<DWORD>(f(*touch.Get()));
}

// Expands to a whole return statement and expects the surrounding function to name its handle h.
// Inside the call, t is the controller.
#define FORWARD(call) return OnDevice(h, [&](CHidTouch& t) { return t.call; })

// An export refuses a null output pointer before any I/O: the device layer writes through it
// once the reply arrives.
template <typename... P>
bool Given(P*... p) {
  // Folds the tests with &&, so one null pointer among several is enough to refuse the call.
  return ((p != nullptr) && ...);
}
// The output pointers are passed with their own parentheses because they are pasted directly
// behind Given: (p1, p2) becomes Given(p1, p2). The macro expands to two statements, so it has to
// stand in a braced body.
#define FORWARD_OUT(outs, call) \
  if (!Given outs) return 0;     \
  FORWARD(call)

// Listeners are handed out as keys; the key remembers the controller it belongs to.
DWORD KeyOf(HTOUCHDEV h, CTouchHook* pHook, int nRestoreId = -1) {
  // A failed hook gives key 0, so callers can pass the result of an Add...Hook call straight in
  // and hand 0 out as the failure value.
  if (!pHook) return 0;
  // The restore id is used by the touch-report listeners alone. The default of -1 marks a key with
  // no report id to put back.
  return Listeners().Add(CListenerKey{h, pHook, nRestoreId});
}

// A collection reported by several rows is reported once (paths compared without case).
struct CUniqueEnum {
  // This object travels as the context of the enumeration, so the caller's own context and
  // callback have to be carried inside it. UniquePlain and UniqueEx unpack them again.
  LPVOID pContext = nullptr;
  ENUMHIDTOUCHPROC pfnPlain = nullptr;
  ENUMHIDTOUCHEXPROC pfnEx = nullptr;
  // Lives as long as one WalkRows call: duplicates are recognised across the rows of that walk,
  // while the next walk starts with an empty set.
  std::set<std::string> seen;
  DWORD dwCount = 0;
  bool First(LPCSTR pszPath) {
    std::string key = pszPath ? pszPath : "";
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 0x7F can be.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // insert reports whether the path was new, so the test and the recording are one step.
    return seen.insert(key).second;
  }
};

void WINAPI UniquePlain(LPVOID pContext, LPCSTR pszPath, LPCSTR pszProduct, INT nIn, INT nOut) {
  auto* u = static_cast<CUniqueEnum*>(pContext);
  // A repeated path leaves before the count and the callback, so both see the same set of
  // collections.
  if (!u->First(pszPath)) return;
  ++u->dwCount;
  // Without a callback the walk still counts. PassesUntilFound relies on that to ask merely
  // whether something is there.
  if (u->pfnPlain) u->pfnPlain(u->pContext, pszPath, pszProduct, nIn, nOut);
}

// The counterpart of UniquePlain for the extended enumeration, handing the vendor and product ids
// on as well.
void WINAPI UniqueEx(LPVOID pContext, LPCSTR pszPath, LPCSTR pszProduct, INT nIn, INT nOut, USHORT wVid, USHORT wPid) {
  auto* u = static_cast<CUniqueEnum*>(pContext);
  if (!u->First(pszPath)) return;
  ++u->dwCount;
  if (u->pfnEx) u->pfnEx(u->pContext, pszPath, pszProduct, nIn, nOut, wVid, wPid);
}

// Selects which enumeration function a walk calls for its rows, and with it which of the two
// callback types is used.
enum class ERowWalk { Plain, Refresh, Extended };

// Runs one enumeration per table row and funnels the results through a single CUniqueEnum. Plain
// and Refresh report to pfnPlain, Extended to pfnEx; the callers pass null for the other one.
DWORD WalkRows(const CONTROLLER_ID* rows, int nRows, ERowWalk walk, LPVOID pContext, ENUMHIDTOUCHPROC pfnPlain,
               ENUMHIDTOUCHEXPROC pfnEx) {
  CUniqueEnum u;
  u.pContext = pContext;
  u.pfnPlain = pfnPlain;
  u.pfnEx = pfnEx;
  for (int i = 0; i < nRows; ++i) {
    switch (walk) {
      case ERowWalk::Plain: EnumHidTouch(&u, rows[i].wVendorId, rows[i].wProductId, UniquePlain); break;
      case ERowWalk::Refresh: EnumHidTouchForRefresh(&u, rows[i].wVendorId, rows[i].wProductId, UniquePlain); break;
      case ERowWalk::Extended: EnumHidTouchEx(&u, rows[i].wVendorId, rows[i].wProductId, UniqueEx); break;
    }
  }
  // The count comes from the filter and not from the return values of the enumerations, which
  // would count a collection once for each row that matches it.
  return u.dwCount;
}

// Up to 3 passes after a first wait; 5 s between passes that found nothing.
DWORD PassesUntilFound(const CONTROLLER_ID* rows, int nRows, ERowWalk walk) {
  // The pause follows an empty third pass too, so finding nothing takes at least 15 s here. With
  // the 15 s that two of the callers sleep beforehand, they block their thread for about 30 s.
  for (int pass = 0; pass < 3; ++pass) {
    const DWORD n = WalkRows(rows, nRows, walk, nullptr, nullptr, nullptr);
    // The first pass that finds something ends the search, so controllers that turn up later are
    // not in the count.
    if (n) return n;
    ::Sleep(5000);
  }
  return 0;
}

// Asks the controller for its type and version first, since they decide which request form it
// understands. One read of the report mode therefore costs several exchanges with the device.
int ReadReportMode(CHidTouch& t, BYTE* pFlag, BYTE* pMode, BYTE* pTime) {
  // Zero-filled so that the comparison gets terminated text even if a query writes nothing. The
  // results of the two queries are not tested.
  char type[VENDOR_REPORT_LENGTH] = {}, version[VENDOR_REPORT_LENGTH] = {};
  t.GetDevTypeName(type);
  t.GetDevVersion(version);
  return UsesOldReportModeForm(type, version) ? t.GetReportModeOld(pFlag, pMode, pTime)
                                              : t.GetReportMode(pFlag, pMode, pTime);
}

// ---- raw requests ----

LRESULT WINAPI OnRawReply(ULONG_PTR pUserData, WPARAM wParam, LPARAM lParam) {
  // The user data is the address of the RAW_REQUEST on RawRequest's stack, so this callback may
  // run only while that function still has its hook installed.
  auto* request = reinterpret_cast<RAW_REQUEST*>(pUserData);
  const DWORD dwLength = static_cast<DWORD>(wParam);
  // Recorded even for a reply that does not fit. RawRequest passes the length on to its caller
  // only after an accepted reply.
  request->dwReceived = dwLength;
  // The length is checked against the caller's capacity before the copy. With a capacity of 64, a
  // reply of 64 bytes is taken, while one of 65 leaves bAccepted FALSE and the buffer untouched.
  if (dwLength <= request->dwCapacity && lParam) {
    std::memcpy(request->pBuffer, reinterpret_cast<const BYTE*>(lParam), dwLength);
    // Set before the event is signalled, so that the waiting thread finds the buffer and the flag
    // complete when it wakes.
    request->bAccepted = TRUE;
  }
  // A reply too long for the caller ends the waits as well.
  ::SetEvent(request->hEvent);
  return 0;
}

// Sends a packet and waits for the reply with the code byReply. A negative nSub means that the
// reply is matched by its code alone, otherwise by code and sub-code. pdwLength carries the
// buffer's capacity in and the received length out, and it is 0 after a failure.
DWORD RawRequest(HTOUCHDEV h, BYTE byReply, int nSub, const BYTE* pPacket, BYTE* pBuffer, DWORD* pdwLength, int nTries,
                 DWORD dwWait) {
  if (!pdwLength) return 0;
  // Saved first, because the same variable is cleared next and filled again only on success.
  const DWORD dwCapacity = *pdwLength;
  *pdwLength = 0;
  // A null buffer is accepted only with a capacity of 0, where there is nothing to copy.
  if (!pPacket || (!pBuffer && dwCapacity)) return 0;
  return OnDevice(h, [&](CHidTouch& t) -> int {
    // The event is manual-reset and starts unset: once a reply has arrived it stays set, and a
    // reply that comes before the wait begins is not lost.
    RAW_REQUEST request{pBuffer, dwCapacity, 0, FALSE, ::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    if (!request.hEvent) return 0;
    // The hook goes in before the first write. Otherwise a quick reply could arrive with nobody
    // listening for it.
    CTouchHook* pHook = nSub < 0 ? t.AddCallbackHook(reinterpret_cast<ULONG_PTR>(&request), byReply, OnRawReply)
                                 : t.AddCallbackHookSub(reinterpret_cast<ULONG_PTR>(&request), byReply,
                                                        static_cast<BYTE>(nSub), OnRawReply);
    // The event is already open at this point, so this early exit has to close it itself.
    if (!pHook) {
      ::CloseHandle(request.hEvent);
      return 0;
    }
    // Sends again after each wait that ends without an accepted reply. The longest total wait is
    // nTries times dwWait, for example 3 times 2000 ms, or 6 s, for GetHardwareInfo.
    for (int i = 0; i < nTries; ++i) {
      // The length comes from the controller's output report and not from the caller, so pPacket
      // must hold at least m_nOutputLength bytes.
      t.WriteReport(pPacket, static_cast<DWORD>(t.m_nOutputLength));
      // A reply that was too long leaves the event set: the next tries end at once.
      if (::WaitForSingleObject(request.hEvent, dwWait) == WAIT_OBJECT_0 && request.bAccepted) break;
    }
    // The hook must go before the event is closed and before request leaves scope, since the
    // callback uses both.
    t.RemoveHook(pHook);
    ::CloseHandle(request.hEvent);
    if (!request.bAccepted) return 0;
    *pdwLength = request.dwReceived;
    return 1;
  });
}

// Sends a short fixed packet and reports just whether a reply came, discarding its contents. Each
// of the 3 rounds is a GetHardwareInfo call with 3 tries of 2 s, so a silent controller can hold
// the caller for about 18 s.
DWORD RepeatRawRequest(HTOUCHDEV h, std::initializer_list<BYTE> packet, BYTE byReply) {
  // The packet is padded with zeros to the full report length. The list passed in must not be
  // longer than that.
  BYTE out[VENDOR_REPORT_LENGTH] = {};
  std::copy(packet.begin(), packet.end(), out);
  for (int i = 0; i < 3; ++i) {
    BYTE reply[VENDOR_REPORT_LENGTH] = {};
    // Set anew in each round, because RawRequest writes 0 to it when it fails.
    DWORD dwLength = sizeof reply;
    if (GetHardwareInfo(h, byReply, out, sizeof out, reply, &dwLength)) return 1;
  }
  return 0;
}

// ---- event registration ----

// [03 05 '4' item op low high], answered [03 04 '4' item op ok]: accepted only when ok is 1.
DWORD EventRegistration(HTOUCHDEV h, BYTE byItem, BYTE byOp, DWORD dwEvent, DWORD dwTimeout, int nTries) {
  if (dwEvent > 0xFFFF) return 0;  // the driver's table holds 16-bit values: refused, nothing sent
  return OnDevice(h, [&](CHidTouch& t) -> int {
    // The event value goes out low byte first: 0x1234 becomes 0x34, 0x12. The range check above
    // guarantees that two bytes are enough.
    BYTE out[VENDOR_REPORT_LENGTH] = {0x03, 0x05, '4', byItem, byOp, static_cast<BYTE>(dwEvent & 0xFF),
                                      static_cast<BYTE>(dwEvent >> 8)};
    // Only silence leads to another try. A reply that refuses the request ends the loop at once
    // with 0.
    for (int i = 0; i < nTries; ++i) {
      BYTE reply[VENDOR_REPORT_LENGTH] = {};
      // The hook matches '4' and the item. The operation is compared afterwards, so an answer
      // about the opposite operation on the same item is not taken as success.
      if (t.SendAndWaitSub(out, static_cast<DWORD>(t.m_nOutputLength), '4', byItem, reply, ReplyCopier, dwTimeout))
        return reply[4] == byOp && reply[5] == 1 ? 1 : 0;
    }
    return 0;
  });
}

// Whether the controller's collection is still present (a removed one cannot be opened).
bool ControllerPresent(CHidTouch& t) {
  // Opened with no access rights and full sharing: the call asks whether the path exists without
  // reading or writing, and handles held elsewhere for reading or writing do not have to be closed
  // for it. A failure for another reason also counts as absent.
  HANDLE hFile = ::CreateFileA(t.m_szDevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(hFile);
  return true;
}

}  // namespace

// ---- enumeration, open and close ----

DWORD WINAPI EnumerateHidTouchscreen(DWORD, DWORD, DWORD) {
  ::Sleep(15000);
  // The number found is reduced to 1 or 0. Callers that need the count use GetNumHIDTouchscreen.
  return PassesUntilFound(g_ControllerTable, CONTROLLER_TABLE_ROWS, ERowWalk::Plain) ? 1 : 0;
}

// Same timing and result as EnumerateHidTouchscreen, but the rows go through the refresh
// enumeration.
DWORD WINAPI EnumerateHidTouchscreenForRefreshOption(DWORD, DWORD, DWORD) {
  ::Sleep(15000);
  return PassesUntilFound(g_ControllerTable, CONTROLLER_TABLE_ROWS, ERowWalk::Refresh) ? 1 : 0;
}

DWORD WINAPI GetNumHIDTouchscreen() {
  // A list of its own with four id pairs, not the full controller table. The 4 in the call below
  // must follow the number of rows. There is no first wait, so a controller already present is
  // counted immediately.
  static const CONTROLLER_ID kRows[] = {{0x3F7A, 0x0001}, {0x6B2D, 0x5804}, {0x6B2D, 0x5805}, {0x6B2D, 0x4500}};
  return PassesUntilFound(kRows, 4, ERowWalk::Plain);
}

// One pass with no waiting. The callback gets each distinct path once, and the result is the
// number of those paths.
DWORD WINAPI TirokaTouchEnumDevices(LPVOID pContext, ENUMHIDTOUCHPROC pfnCallback) {
  return WalkRows(g_ControllerTable, CONTROLLER_TABLE_ROWS, ERowWalk::Plain, pContext, pfnCallback, nullptr);
}

DWORD WINAPI TirokaTouchEnumDevicesForRefreshDevNode(LPVOID pContext, ENUMHIDTOUCHPROC pfnCallback) {
  return WalkRows(g_ControllerTable, CONTROLLER_TABLE_ROWS, ERowWalk::Refresh, pContext, pfnCallback, nullptr);
}

DWORD WINAPI EnumerateHidDevicesEx(LPVOID pContext, ENUMHIDTOUCHEXPROC pfnCallback) {
  return WalkRows(g_ControllerTable, CONTROLLER_TABLE_ROWS, ERowWalk::Extended, pContext, nullptr, pfnCallback);
}

// Goes straight to the device layer for one id pair, without the duplicate filter of WalkRows, and
// returns what that enumeration returns.
DWORD WINAPI EnumHidDevices(LPVOID pContext, USHORT wVendorId, USHORT wProductId, ENUMHIDTOUCHPROC pfnCallback) {
  return static_cast<DWORD>(EnumHidTouch(pContext, wVendorId, wProductId, pfnCallback));
}

// Two product ids are enumerated in turn with the same callback and without the duplicate filter.
// The return value is that of the second enumeration.
DWORD WINAPI EnumerateHidVirtualPanel(LPVOID pContext, ENUMHIDTOUCHPROC pfnCallback) {
  EnumHidTouch(pContext, 0x3F7A, 0x0021, pfnCallback);
  return static_cast<DWORD>(EnumHidTouch(pContext, 0x3F7A, VIRTUAL_PANEL_PID, pfnCallback));
}

DWORD WINAPI EnumerateHidVirtualPanelEx(LPVOID pContext, ENUMHIDTOUCHEXPROC pfnCallback) {
  EnumHidTouchEx(pContext, 0x3F7A, 0x0021, pfnCallback);
  return static_cast<DWORD>(EnumHidTouchEx(pContext, 0x3F7A, VIRTUAL_PANEL_PID, pfnCallback));
}

// The handle is returned as a DWORD, with 0 for failure. The other exports expect this value back
// as their HTOUCHDEV.
DWORD WINAPI TirokaTouchOpenDevice(TOUCH_DEVICE_DESC desc) {
  HTOUCHDEV h = OpenHidTouch(desc);
  if (!h) return 0;
  const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(h);
  if (value > 0xFFFFFFFFu) {  // cannot be handed out in 32 bits
    // Closed again here, since the caller receives 0 and would have no handle to close it with.
    TirokaTouchCloseDevice(h);
    return 0;
  }
  return static_cast<DWORD>(value);
}

// A second close of the same handle finds nothing in the list and returns 0.
DWORD WINAPI TirokaTouchCloseDevice(HTOUCHDEV h) {
  if (!h) return 0;
  CHidTouchRef touch = g_HidTouchList.Find(h);
  if (!touch) return 0;
  // The order matters: the controller is closed while it is still referenced, then this function
  // drops its own reference, and only then is the entry removed from the list. The keys go last,
  // so they cannot outlive the hooks they point to.
  touch->Close();
  touch = CHidTouchRef();
  g_HidTouchList.Remove(h);
  // The controller's listeners went with it: their keys go too.
  Listeners().TakeIf([h](const CListenerKey& k) { return k.hDevice == h; });
  return 1;
}

DWORD WINAPI StartHIDDevice(HTOUCHDEV h) { FORWARD(StartThread()); }

// ---- per-device forwarding ----

DWORD WINAPI SetHidReportFormat(HTOUCHDEV h, BYTE v) { FORWARD(SetHidReportFormat(v)); }
DWORD WINAPI GetHidReportFormat(HTOUCHDEV h, BYTE* pOut) { FORWARD_OUT((pOut), GetHidReportFormat(pOut)); }
DWORD WINAPI SoftRestartAndApplySetting(HTOUCHDEV h) { FORWARD(SoftRestartAndApplySetting()); }
// Only the low byte of the flags reaches the controller: 0x0102 is sent as 0x02.
DWORD WINAPI SetBeepMode(HTOUCHDEV h, DWORD dwFlags) { FORWARD(SetBeepMode(static_cast<BYTE>(dwFlags & 0xFF))); }
DWORD WINAPI GetBeepMode(HTOUCHDEV h, BYTE* pOut) { FORWARD_OUT((pOut), GetBeepMode(pOut)); }
DWORD WINAPI SetReportMode(HTOUCHDEV h, BYTE byMode, BYTE byFlags, BYTE byTime) { FORWARD(SetReportMode(byMode, byFlags, byTime)); }
DWORD WINAPI SetBeepFreq(HTOUCHDEV h, WORD v) { FORWARD(SetBeepFreq(v)); }
DWORD WINAPI GetBeepFreq(HTOUCHDEV h, WORD* pOut) { FORWARD_OUT((pOut), GetBeepFreq(pOut)); }
DWORD WINAPI SetBeepDuration(HTOUCHDEV h, WORD v) { FORWARD(SetBeepDuration(v)); }
DWORD WINAPI GetBeepDuration(HTOUCHDEV h, WORD* pOut) { FORWARD_OUT((pOut), GetBeepDuration(pOut)); }
// The range is handed to the controller object and the result is a fixed 1, which tells the caller
// just that the handle was found.
DWORD WINAPI SetTouchDbClickRange(HTOUCHDEV h, DWORD v) {
  return OnDevice(h, [&](CHidTouch& t) {
    t.SetTouchDbClickRange(v);
    return 1;
  });
}
DWORD WINAPI GetTouchDbClickRange(HTOUCHDEV h, DWORD* pOut) {
  if (!pOut) return 0;
  return OnDevice(h, [&](CHidTouch& t) {
    *pOut = static_cast<DWORD>(t.GetTouchDbClickRange());
    return 1;
  });
}
DWORD WINAPI TirokaTouchGetDevModelName(HTOUCHDEV h, LPSTR pszOut) { FORWARD_OUT((pszOut), GetDevModelName(pszOut)); }
DWORD WINAPI TirokaTouchGetDevTypeName(HTOUCHDEV h, LPSTR pszOut) { FORWARD_OUT((pszOut), GetDevTypeName(pszOut)); }
DWORD WINAPI TirokaTouchGetDevVersion(HTOUCHDEV h, LPSTR pszOut) { FORWARD_OUT((pszOut), GetDevVersion(pszOut)); }
DWORD WINAPI SetTouchFunction(HTOUCHDEV h, BYTE v) { FORWARD(SetTouchFunction(v)); }
DWORD WINAPI GetTouchFunction(HTOUCHDEV h, BYTE* pOut) { FORWARD_OUT((pOut), GetTouchFunction(pOut)); }
DWORD WINAPI ResetDevFirmware(HTOUCHDEV h) { FORWARD(ResetDevFirmware()); }
// Both pointers are tested before the handle is looked up, so one null pointer means that nothing
// is sent.
DWORD WINAPI PCAPQueryXY(HTOUCHDEV h, BYTE* p1, BYTE* p2) { FORWARD_OUT((p1, p2), PCAPQueryXY(p1, p2)); }
DWORD WINAPI PCAPGetSingleData(HTOUCHDEV h, BYTE* p1, BYTE* p2) { FORWARD_OUT((p1, p2), PCAPGetSingleData(p1, p2)); }
DWORD WINAPI PCAPGetMultiData(HTOUCHDEV h, BYTE* p1, BYTE* p2) { FORWARD_OUT((p1, p2), PCAPGetMultiData(p1, p2)); }
DWORD WINAPI PCAPStopGetData(HTOUCHDEV h, BYTE* p1, BYTE* p2) { FORWARD_OUT((p1, p2), PCAPStopGetData(p1, p2)); }
DWORD WINAPI PCAPGetMultiDataX(HTOUCHDEV h, BYTE* p1, BYTE* p2) { FORWARD_OUT((p1, p2), PCAPGetMultiDataX(p1, p2)); }
DWORD WINAPI PCAPGetMultiDataY(HTOUCHDEV h, BYTE* p1, BYTE* p2) { FORWARD_OUT((p1, p2), PCAPGetMultiDataY(p1, p2)); }
DWORD WINAPI PCAPGetRawPoint(HTOUCHDEV h, BYTE* p1, BYTE* p2) { FORWARD_OUT((p1, p2), PCAPGetRawPoint(p1, p2)); }
DWORD WINAPI PCAPDrawTestMode(HTOUCHDEV h, BYTE v) { FORWARD(PCAPDrawTestMode(v)); }
DWORD WINAPI PCAPResetDefaultStray(HTOUCHDEV h) { FORWARD(PCAPResetDefaultStray()); }
DWORD WINAPI PCAPGetInfo(HTOUCHDEV h, PCAP_INFO* pOut) { FORWARD_OUT((pOut), PCAPGetInfo(pOut)); }
DWORD WINAPI PCAPDiagnose_1(HTOUCHDEV h, BYTE v, WORD a, WORD b, WORD c, WORD d) { FORWARD(PCAPDiagnose_1(v, a, b, c, d)); }
DWORD WINAPI PCAPDiagnose_2(HTOUCHDEV h, BYTE v, WORD a, WORD b, WORD c, WORD d) { FORWARD(PCAPDiagnose_2(v, a, b, c, d)); }
DWORD WINAPI PCAPDiagnose_3(HTOUCHDEV h, BYTE v, WORD a, WORD b) { FORWARD(PCAPDiagnose_3(v, a, b)); }
DWORD WINAPI PCAPDiagnose_SetChannel(HTOUCHDEV h, WORD a, WORD b) { FORWARD(PCAPDiagnose_SetChannel(a, b)); }
DWORD WINAPI PCAPDiagSlaveIC(HTOUCHDEV h, WORD a, WORD b) { FORWARD(PCAPDiagSlaveIC(a, b)); }
DWORD WINAPI PCAPDiagOPAFE(HTOUCHDEV h) { FORWARD(PCAPDiagOPAFE()); }
DWORD WINAPI PCAPDiagOPBuffer(HTOUCHDEV h) { FORWARD(PCAPDiagOPBuffer()); }
DWORD WINAPI PCAPDiagChannelStop(HTOUCHDEV h) { FORWARD(PCAPDiagChannelStop()); }
DWORD WINAPI PCAPDiagChannelSelf(HTOUCHDEV h, BYTE x, BYTE y, BYTE z) { FORWARD(PCAPDiagChannelSelf(x, y, z)); }
DWORD WINAPI PCAPDiagChannelMutual(HTOUCHDEV h, BYTE x, BYTE y, BYTE z) { FORWARD(PCAPDiagChannelMutual(x, y, z)); }
DWORD WINAPI DevIAPQuerySupport(HTOUCHDEV h) { FORWARD(DevIAPQuerySupport()); }
DWORD WINAPI DevIAPFlashErase(HTOUCHDEV h) { FORWARD(DevIAPFlashErase()); }
DWORD WINAPI DevIAPInvalidAppInfo(HTOUCHDEV h) { FORWARD(DevIAPInvalidAppInfo()); }
DWORD WINAPI DevMCUReset(HTOUCHDEV h) { FORWARD(DevMCUReset()); }
DWORD WINAPI DevIAPQueryReady(HTOUCHDEV h) { FORWARD(DevIAPQueryReady()); }
DWORD WINAPI DevCheckDevice(HTOUCHDEV h) { FORWARD(DevCheckDevice()); }
DWORD WINAPI DevIAPQueryVersion(HTOUCHDEV h, BYTE* p1, BYTE* p2) { FORWARD_OUT((p1, p2), DevIAPQueryVersion(p1, p2)); }
DWORD WINAPI DevIAPQueryDevID(HTOUCHDEV h, WORD* pOut) { FORWARD_OUT((pOut), DevIAPQueryDevID(pOut)); }
DWORD WINAPI DevIAPSetData(HTOUCHDEV h, BYTE a1, BYTE a2, BYTE byLength, BYTE bySequence, const BYTE* pData) {
  FORWARD(DevIAPSetData(a1, a2, byLength, bySequence, pData));
}
DWORD WINAPI DevIAPComplete(HTOUCHDEV h, WORD a, WORD b) { FORWARD(DevIAPComplete(a, b)); }
DWORD WINAPI DiagSetVPanel(HTOUCHDEV h, BYTE a, BYTE b, BYTE c) { FORWARD(DiagSetVPanel(a, b, c)); }
DWORD WINAPI DiagSetADPointIndex(HTOUCHDEV h, BYTE v) { FORWARD(DiagSetADPointIndex(v)); }
DWORD WINAPI DiagSetTestMode(HTOUCHDEV h, BYTE v) { FORWARD(DiagSetTestMode(v)); }
DWORD WINAPI DiagSetADPenUp(HTOUCHDEV h) { FORWARD(DiagSetADPenUp()); }
DWORD WINAPI DiagTestModeStart(HTOUCHDEV h) { FORWARD(DiagTestModeStart()); }
DWORD WINAPI DiagTestModeDone(HTOUCHDEV h) { FORWARD(DiagTestModeDone()); }
DWORD WINAPI DiagGetAD(HTOUCHDEV h, BYTE i, WORD* pOut) { FORWARD_OUT((pOut), DiagGetAD(i, pOut)); }
DWORD WINAPI DiagGetVc(HTOUCHDEV h, BYTE i, WORD* pOut) { FORWARD_OUT((pOut), DiagGetVc(i, pOut)); }
DWORD WINAPI DiagGetR1R2(HTOUCHDEV h, BYTE i, WORD* pOut) { FORWARD_OUT((pOut), DiagGetR1R2(i, pOut)); }
DWORD WINAPI DiagSetVc(HTOUCHDEV h, BYTE i, WORD v) { FORWARD(DiagSetVc(i, v)); }
DWORD WINAPI GetCalRectInfo(HTOUCHDEV h, WORD* pOut8) { FORWARD_OUT((pOut8), GetCalRectInfo(pOut8)); }
DWORD WINAPI TirokaTocuhSetDigiMode(HTOUCHDEV h, BYTE m) { FORWARD(SetDigiMode(m)); }
DWORD WINAPI TirokaTocuhGetDigiMode(HTOUCHDEV h, DWORD* pOut) { FORWARD_OUT((pOut), GetDigiMode(pOut)); }
// Four exports share one exchange and differ in item (0x10 or 0x11) and operation (0 or 1).
// Operation 0 gets 3 tries of 1500 ms, up to 4.5 s in total, while operation 1 gets a single try
// of 150 ms.
DWORD WINAPI SetBeepRefEvent(HTOUCHDEV h, DWORD dwEvent) { return EventRegistration(h, 0x10, 0x00, dwEvent, 1500, 3); }
DWORD WINAPI SetBeepDeRefEvent(HTOUCHDEV h, DWORD dwEvent) { return EventRegistration(h, 0x10, 0x01, dwEvent, 150, 1); }
DWORD WINAPI SetRemoveRefEvent(HTOUCHDEV h, DWORD dwEvent) { return EventRegistration(h, 0x11, 0x00, dwEvent, 1500, 3); }
DWORD WINAPI SetRemoveDeRefEvent(HTOUCHDEV h, DWORD dwEvent) { return EventRegistration(h, 0x11, 0x01, dwEvent, 150, 1); }
DWORD WINAPI GetEEPROMData(HTOUCHDEV h, WORD w, WORD* pOut) { FORWARD_OUT((pOut), GetEEPROMData(w, pOut)); }
DWORD WINAPI SaveEEPROMData(HTOUCHDEV h, WORD w, WORD v) { FORWARD(SaveEEPROMData(w, v)); }
DWORD WINAPI ReadAndVerifyController(HTOUCHDEV h) { FORWARD(ReadAndVerifyController()); }
DWORD WINAPI ReadAndVerifyControllerNoUI(HTOUCHDEV h) { FORWARD(ReadAndVerifyControllerNoUI()); }
DWORD WINAPI ClearLinzParam(HTOUCHDEV h) { FORWARD(ClearLinzParam()); }
DWORD WINAPI UpdateControllerParam(HTOUCHDEV h, const LINZ_INFO* pBlock) { FORWARD(UpdateControllerParam(pBlock)); }
DWORD WINAPI UpdateControllerParamNoUI(HTOUCHDEV h, const LINZ_INFO* pBlock) { FORWARD(UpdateControllerParamNoUI(pBlock)); }
// The window exports pass the owner, context and result callback on unchanged. The controller
// stays referenced until the device layer's call returns.
DWORD WINAPI DoCalibration(HTOUCHDEV h, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult) {
  FORWARD(DoCalibration(hOwner, pContext, pfnResult));
}
DWORD WINAPI Do9PtsLinearization(HTOUCHDEV h, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult) {
  FORWARD(Do9PtsLinearization(hOwner, pContext, pfnResult));
}
DWORD WINAPI Do25PtsLinearization(HTOUCHDEV h, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult) {
  FORWARD(Do25PtsLinearization(hOwner, pContext, pfnResult));
}
DWORD WINAPI DoCalibrationEx(HTOUCHDEV h, const INT* pRect, HWND hOwner, LPVOID pContext, TOUCHWNDRESULTPROC pfnResult) {
  FORWARD(DoCalibrationEx(pRect, hOwner, pContext, pfnResult));
}
DWORD WINAPI Do9PtsLinearizationEx(HTOUCHDEV h, const INT* pRect, HWND hOwner, LPVOID pContext,
                                   TOUCHWNDRESULTPROC pfnResult) {
  FORWARD(Do9PtsLinearizationEx(pRect, hOwner, pContext, pfnResult));
}
DWORD WINAPI Do25PtsLinearizationEx(HTOUCHDEV h, const INT* pRect, HWND hOwner, LPVOID pContext,
                                    TOUCHWNDRESULTPROC pfnResult) {
  FORWARD(Do25PtsLinearizationEx(pRect, hOwner, pContext, pfnResult));
}

// ---- exports that do more than forward ----

DWORD WINAPI GetReportMode(HTOUCHDEV h, BYTE* pFlag, BYTE* pMode, BYTE* pTime) {
  if (!pFlag || !pMode || !pTime) return 0;
  // The type and version are queried anew on each call, so the choice of form is not cached
  // between calls.
  return OnDevice(h, [&](CHidTouch& t) { return ReadReportMode(t, pFlag, pMode, pTime); });
}

// The report id is the low four bits of the mode byte: a mode of 0x13 gives 3. On failure *pOut
// keeps its old value.
DWORD WINAPI GetReportID(HTOUCHDEV h, BYTE* pOut) {
  if (!pOut) return 0;
  return OnDevice(h, [&](CHidTouch& t) {
    BYTE flag = 0, mode = 0, time = 0;
    if (!ReadReportMode(t, &flag, &mode, &time)) return 0;
    *pOut = static_cast<BYTE>(mode & 0x0F);
    return 1;
  });
}

// Reads the current settings first because flag and time are written together with the id and must
// be sent back unchanged. If that read fails, nothing is written.
DWORD WINAPI SetReportID(HTOUCHDEV h, BYTE byId) {
  BYTE flag = 0, mode = 0, time = 0;
  if (!GetReportMode(h, &flag, &mode, &time)) return 0;
  return OnDevice(h, [&](CHidTouch& t) { return t.SetReportMode(flag, byId, time); });
}

DWORD WINAPI GetLinzInfo(HTOUCHDEV h, LINZ_INFO* pOut) {
  if (!pOut) return 0;
  return OnDevice(h, [&](CHidTouch& t) {
    // The block is read from the controller on each call, and the copy is made only after that
    // read has succeeded. A failure leaves the caller's structure as it was.
    if (!t.ReadAndVerifyControllerNoUI()) return 0;
    std::memcpy(pOut, &t.m_LinzBlock, sizeof(LINZ_INFO));
    return 1;
  });
}

// The leading :: is essential here and in the wrappers further down: it selects the global
// function of the same name. Without it the export would call itself without end.
DWORD WINAPI GetZarnikAdvData(HTOUCHDEV h, ZARNIK_ADV_DATA* pOut) { return h && Given(pOut) ? ::GetZarnikAdvData(h, pOut) : 0; }
DWORD WINAPI UpdateZarnikAdvData2EEPROM(HTOUCHDEV h, ZARNIK_ADV_DATA* pData) {
  return h ? ::UpdateZarnikAdvData2EEPROM(h, pData) : 0;
}

DWORD WINAPI UnRegisterHookCmd(HTOUCHDEV h, DWORD dwListener) {
  CListenerKey key{};
  // The key must exist and belong to the handle given. A key from another controller is refused,
  // so it cannot remove a hook from the wrong one.
  if (!h || !Listeners().Find(dwListener, &key) || key.hDevice != h) return 0;
  return OnDevice(h, [&](CHidTouch& t) {
    // The key goes before the hook, so that the table does not keep a key to a removed hook. If
    // the handle is no longer in the list, neither step runs.
    Listeners().Take(dwListener, nullptr);
    return t.RemoveHook(key.pHook);
  });
}

// The returned key is the caller's only means of removing the hook, through UnRegisterHookCmd. 0
// means that nothing was registered.
DWORD WINAPI RegisterHookCmd(HTOUCHDEV h, HWND hWnd, BYTE byCmd, UINT uMsg) {
  return OnDevice(h, [&](CHidTouch& t) { return KeyOf(h, t.AddWindowHook(hWnd, byCmd, uMsg)); });
}

DWORD WINAPI RegisterHookCmd2(HTOUCHDEV h, HWND hWnd, BYTE byCmd, BYTE bySubCmd, UINT uMsg) {
  return OnDevice(h, [&](CHidTouch& t) { return KeyOf(h, t.AddWindowHookSub(hWnd, byCmd, bySubCmd, uMsg)); });
}

// Refused before the lookup, so no hook with a null callback is installed.
DWORD WINAPI RegisterHookCallback(HTOUCHDEV h, BYTE byCmd, BYTE bySubCmd, ULONG_PTR pUserData, TOUCHHOOKPROC pfnCallback) {
  if (!pfnCallback) return 0;
  return OnDevice(h, [&](CHidTouch& t) { return KeyOf(h, t.AddCallbackHookSub(pUserData, byCmd, bySubCmd, pfnCallback)); });
}

// A fixed command and sub-command over RegisterHookCallback, so its key is removed with
// UnRegisterHookCmd like the others.
DWORD WINAPI RegisterHook5PtsGestureCallback(HTOUCHDEV h, ULONG_PTR pUserData, TOUCHHOOKPROC pfnCallback) {
  return RegisterHookCallback(h, H2D_DIAG, 0x30, pUserData, pfnCallback);
}

// Sends without waiting for a reply: 1 means that the write succeeded, not that the controller
// accepted the packet. The last argument is ignored, and the length is the controller's own output
// length, so the packet must be at least that long.
DWORD WINAPI KYROSendDataOut(HTOUCHDEV h, const BYTE* pPacket64, DWORD) {
  if (!pPacket64) return 0;
  return OnDevice(h, [&](CHidTouch& t) {
    return t.WriteReport(pPacket64, static_cast<DWORD>(t.m_nOutputLength)) != 0 ? 1 : 0;
  });
}

// The patient variant, waiting up to 6 s in total. The packet length argument is ignored, because
// RawRequest uses the controller's output length.
DWORD WINAPI GetHardwareInfo(HTOUCHDEV h, BYTE byReply, const BYTE* pPacket64, DWORD, BYTE* pBuffer, DWORD* pdwLength) {
  return RawRequest(h, byReply, -1, pPacket64, pBuffer, pdwLength, 3, 2000);
}

// The quick variant: 2 tries of 500 ms, so a silent controller costs about 1 s.
DWORD WINAPI GetHardwareInfo2(HTOUCHDEV h, BYTE byReply, const BYTE* pPacket64, DWORD, BYTE* pBuffer, DWORD* pdwLength) {
  return RawRequest(h, byReply, -1, pPacket64, pBuffer, pdwLength, 2, 500);
}

// Also matches the reply's sub-code, for requests whose answers share one reply code. Timing is
// that of GetHardwareInfo2.
DWORD WINAPI GetHardwareInfoEx(HTOUCHDEV h, BYTE byReply, BYTE bySubCmd, const BYTE* pPacket64, DWORD, BYTE* pBuffer,
                               DWORD* pdwLength) {
  return RawRequest(h, byReply, bySubCmd, pPacket64, pBuffer, pdwLength, 2, 500);
}

// The request is 'g' but the awaited reply is 'y', so the reply code has to be given separately
// from the packet.
DWORD WINAPI HIDRestartAndWaitController(HTOUCHDEV h) { return RepeatRawRequest(h, {0x03, 0x02, 'g', 0x00}, 'y'); }
DWORD WINAPI HIDDoGomCompensateBadLED(HTOUCHDEV h) { return RepeatRawRequest(h, {0x03, 0x01, 'l'}, 'l'); }

// A touch-report listener switches the controller's reports to the vendor report (id 3) and
// remembers the id it replaced, so that its removal puts that one back.
DWORD WINAPI TirokaTouchRegTPNotifyC(HTOUCHDEV h, ULONG_PTR pUserData, TOUCHHOOKPROC pfnCallback) {
  if (!pfnCallback) return 0;
  // 1 is the id assumed when the current one cannot be read. Registration goes on in that case,
  // and removal will then set 1.
  BYTE previous = 1;
  if (!GetReportID(h, &previous)) previous = 1;
  // The listener is added only after the switch has succeeded, so a failed switch leaves no hook
  // and no key behind.
  if (!SetReportID(h, REPORTID_VENDOR)) return 0;
  // The previous id is stored with the key. A second listener on the same controller finds 3 and
  // remembers 3, so listeners removed in reverse order end at the original id.
  return OnDevice(h, [&](CHidTouch& t) { return KeyOf(h, t.AddCallbackHook(pUserData, 0, pfnCallback), previous); });
}

// The same sequence as TirokaTouchRegTPNotifyC, with a window message in place of a callback.
DWORD WINAPI TirokaTouchRegTPNotifyM(HTOUCHDEV h, HWND hWnd, UINT uMsg) {
  BYTE previous = 1;
  if (!GetReportID(h, &previous)) previous = 1;
  if (!SetReportID(h, REPORTID_VENDOR)) return 0;
  return OnDevice(h, [&](CHidTouch& t) { return KeyOf(h, t.AddWindowHook(hWnd, 0, uMsg), previous); });
}

DWORD WINAPI TirokaTouchUnRegTPNotify(HTOUCHDEV h, DWORD dwListener) {
  CListenerKey key{};
  if (!h || !Listeners().Find(dwListener, &key) || key.hDevice != h) return 0;
  // The report id is put back first, then the key and the hook go. A failed restore does not stop
  // the removal. SetReportID looks the same handle up again inside this call, so the list must
  // allow a nested lookup.
  return OnDevice(h, [&](CHidTouch& t) {
    // The restore is skipped only when this controller is gone.
    if (ControllerPresent(t)) SetReportID(h, static_cast<BYTE>(key.nRestoreId >= 0 ? key.nRestoreId : 1));
    Listeners().Take(dwListener, nullptr);
    return t.RemoveHook(key.pHook);
  });
}

// ---- EEPROM and parameter blocks (the device layer's functions look the handle up) ----

DWORD WINAPI HIDGetZfenCtrlParam(HTOUCHDEV h, BYTE* p) { return h && Given(p) ? ::HIDGetZfenCtrlParam(h, p) : 0; }
DWORD WINAPI HIDSetZfenCtrlParam(HTOUCHDEV h, const BYTE* p) { return h ? ::HIDSetZfenCtrlParam(h, p) : 0; }
DWORD WINAPI HIDGetZfenCtrlParamEx(HTOUCHDEV h, BYTE* p, INT n) { return h && Given(p) ? ::HIDGetZfenCtrlParamEx(h, p, n) : 0; }
DWORD WINAPI HIDSetZfenCtrlParamEx(HTOUCHDEV h, const BYTE* p, INT n) { return h ? ::HIDSetZfenCtrlParamEx(h, p, n) : 0; }
// The checksum exports work on the caller's buffer alone and need no handle. Both the data and the
// place for the sum must be given.
DWORD WINAPI HIDCalcCtrlParamCheckSum(const BYTE* p, WORD* s) { return Given(p, s) ? ::HIDCalcCtrlParamCheckSum(p, s) : 0; }
DWORD WINAPI HIDGetWolCtrlParam(HTOUCHDEV h, WORD* p) { return h && Given(p) ? ::HIDGetWolCtrlParam(h, p) : 0; }
DWORD WINAPI HIDSetWolCtrlParam(HTOUCHDEV h, const WORD* p, INT f) { return h ? ::HIDSetWolCtrlParam(h, p, f) : 0; }
DWORD WINAPI HIDGetWolCtrlParamEx(HTOUCHDEV h, WORD* p, INT n) { return h && Given(p) ? ::HIDGetWolCtrlParamEx(h, p, n) : 0; }
DWORD WINAPI HIDSetWolCtrlParamEx(HTOUCHDEV h, const WORD* p, INT f, INT n) { return h ? ::HIDSetWolCtrlParamEx(h, p, f, n) : 0; }
DWORD WINAPI HIDGetCtrlParamSizeEx(HTOUCHDEV h, WORD w, BYTE* s) { return h && Given(s) ? ::HIDGetCtrlParamSizeEx(h, w, s) : 0; }
DWORD WINAPI HIDWolCalcCheckSum(const WORD* p, INT n, WORD* s) { return Given(p, s) ? ::HIDWolCalcCheckSum(p, n, s) : 0; }
// Has no output pointer: the device layer's value is the return value itself, so a 0 here cannot
// be told apart as an error.
DWORD WINAPI HIDFENParamCheckSum(const BYTE* p, INT n, WORD seed) { return ::HIDFENParamCheckSum(p, n, seed); }
DWORD WINAPI HIDCalcFENParamCheckSum(const BYTE* p, WORD* s) { return Given(p, s) ? ::HIDCalcFENParamCheckSum(p, s) : 0; }
DWORD WINAPI HIDGetGomCtrlParamEx(HTOUCHDEV h, BYTE* p, INT n) { return h && Given(p) ? ::HIDGetGomCtrlParamEx(h, p, n) : 0; }
DWORD WINAPI HIDSetGomCtrlParamEx(HTOUCHDEV h, const BYTE* p, INT n) { return h ? ::HIDSetGomCtrlParamEx(h, p, n) : 0; }
DWORD WINAPI HIDGomCalcCheckSum(const BYTE* p, INT n, WORD* s) { return Given(p, s) ? ::HIDGomCalcCheckSum(p, n, s) : 0; }
DWORD WINAPI HIDGetGomCtrlParamSizeEx(HTOUCHDEV h, WORD w, BYTE* s) { return h && Given(s) ? ::HIDGetGomCtrlParamSizeEx(h, w, s) : 0; }
DWORD WINAPI HIDCalcGomParamCheckSum(const BYTE* p, WORD* s) { return Given(p, s) ? ::HIDCalcGomParamCheckSum(p, s) : 0; }
DWORD WINAPI HIDVORAKParamCheckSum(const WORD* p, INT n, WORD seed) { return ::HIDVORAKParamCheckSum(p, n, seed); }
DWORD WINAPI HIDGetVORAKCtrlParam(HTOUCHDEV h, WORD* p) { return h && Given(p) ? ::HIDGetVORAKCtrlParam(h, p) : 0; }
DWORD WINAPI HIDSetVORAKCtrlParam(HTOUCHDEV h, const WORD* p) { return h ? ::HIDSetVORAKCtrlParam(h, p) : 0; }
DWORD WINAPI HIDPelkoParamCheckSum(const WORD* p, INT n, WORD seed) { return ::HIDPelkoParamCheckSum(p, n, seed); }
DWORD WINAPI HIDGetPelkoCtrlParam(HTOUCHDEV h, WORD* p) { return h && Given(p) ? ::HIDGetPelkoCtrlParam(h, p) : 0; }
DWORD WINAPI HIDSetPelkoCtrlParam(HTOUCHDEV h, const WORD* p) { return h ? ::HIDSetPelkoCtrlParam(h, p) : 0; }
DWORD WINAPI HIDVIL200ParamCheckSum(const WORD* p, INT n, WORD seed) { return ::HIDVIL200ParamCheckSum(p, n, seed); }
DWORD WINAPI HIDGetVIL2000CtrlParam(HTOUCHDEV h, WORD* p) { return h && Given(p) ? ::HIDGetVIL2000CtrlParam(h, p) : 0; }
DWORD WINAPI HIDSetVIL2000CtrlParam(HTOUCHDEV h, const WORD* p) { return h ? ::HIDSetVIL2000CtrlParam(h, p) : 0; }
DWORD WINAPI HIDVORAK5500ParamCheckSum(const WORD* p, INT n, WORD seed) { return ::HIDVORAK5500ParamCheckSum(p, n, seed); }
DWORD WINAPI HIDGetVORAK5500CtrlParam(HTOUCHDEV h, WORD* p) { return h && Given(p) ? ::HIDGetVORAK5500CtrlParam(h, p) : 0; }
DWORD WINAPI HIDSetVORAK5500CtrlParam(HTOUCHDEV h, const WORD* p) { return h ? ::HIDSetVORAK5500CtrlParam(h, p) : 0; }
DWORD WINAPI HIDVINK5800ParamCheckSum(const WORD* p, INT n, WORD seed) { return ::HIDVINK5800ParamCheckSum(p, n, seed); }
DWORD WINAPI HIDGetVINK5800CtrlParam(HTOUCHDEV h, WORD* p) { return h && Given(p) ? ::HIDGetVINK5800CtrlParam(h, p) : 0; }
DWORD WINAPI HIDSetVINK5800CtrlParam(HTOUCHDEV h, const WORD* p) { return h ? ::HIDSetVINK5800CtrlParam(h, p) : 0; }
DWORD WINAPI HIDSetEEPROM(HTOUCHDEV h, WORD w, WORD v) { return h ? ::HIDSetEEPROM(h, w, v) : 0; }
DWORD WINAPI HIDGetEEPROM(HTOUCHDEV h, WORD w, WORD* p) { return h && Given(p) ? ::HIDGetEEPROM(h, w, p) : 0; }
DWORD WINAPI HIDSetBlockEEPROM(HTOUCHDEV h, INT a, INT b, const WORD* p, INT n) { return h ? ::HIDSetBlockEEPROM(h, a, b, p, n) : 0; }
DWORD WINAPI HIDQueryCurrentEEPROM(HTOUCHDEV h, INT i, WORD* p) { return h && Given(p) ? ::HIDQueryCurrentEEPROM(h, i, p) : 0; }
DWORD WINAPI HIDUpdateOneEEPROM(HTOUCHDEV h, WORD v, INT i, INT n) { return h ? ::HIDUpdateOneEEPROM(h, v, i, n) : 0; }
DWORD WINAPI HIDVerifyEEPROM(HTOUCHDEV h, INT f) { return h ? ::HIDVerifyEEPROM(h, f) : 0; }

// ---- without a controller ----

DWORD WINAPI SetTouchDbClickSpeed(UINT uMs) {
  // Changes the user's setting for the whole session and stores it in the profile. It is not tied
  // to a touch controller.
  return static_cast<DWORD>(::SystemParametersInfoA(SPI_SETDOUBLECLICKTIME, uMs, nullptr, SPIF_UPDATEINIFILE));
}

DWORD WINAPI GetTouchDbClickSpeed() { return ::GetDoubleClickTime(); }

// Sets height and width to the same size, the square that GetWinTouchDbClickRange expects. The
// return value is that of the width call.
DWORD WINAPI SetWinTouchDbClickRange(UINT uSize) {
  ::SystemParametersInfoA(SPI_SETDOUBLECLKHEIGHT, uSize, nullptr, SPIF_UPDATEINIFILE);
  return static_cast<DWORD>(::SystemParametersInfoA(SPI_SETDOUBLECLKWIDTH, uSize, nullptr, SPIF_UPDATEINIFILE));
}

DWORD WINAPI GetWinTouchDbClickRange() {
  const int cx = ::GetSystemMetrics(SM_CXDOUBLECLK);
  // One number can describe only a square range: 4 by 4 gives 4, while 4 by 6 gives -1, which the
  // caller sees as 0xFFFFFFFF.
  return cx == ::GetSystemMetrics(SM_CYDOUBLECLK) ? static_cast<DWORD>(cx) : static_cast<DWORD>(-1);
}

// Applies fixed values, 600 ms and 50 by 50 pixels, whatever the arguments are. The result
// reflects the last of the three calls.
DWORD WINAPI SetWinTouchDbClick(DWORD, DWORD, DWORD) {
  ::SystemParametersInfoA(SPI_SETDOUBLECLICKTIME, 600, nullptr, SPIF_UPDATEINIFILE);
  ::SystemParametersInfoA(SPI_SETDOUBLECLKHEIGHT, 50, nullptr, SPIF_UPDATEINIFILE);
  return static_cast<DWORD>(::SystemParametersInfoA(SPI_SETDOUBLECLKWIDTH, 50, nullptr, SPIF_UPDATEINIFILE));
}

namespace {
// A 4-byte value of an existing key, opened for reading only (never created).
bool ReadDwordValue(HKEY hRoot, LPCSTR pszKey, LPCSTR pszName, DWORD* pValue) {
  HKEY hKey = nullptr;
  // A missing key and one without read permission both end here as false, so the callers fall back
  // to their default.
  if (::RegOpenKeyExA(hRoot, pszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
  // The bytes are joined low byte first: 10 27 00 00 gives 0x2710, or 10000. The top byte is
  // widened to DWORD before its shift, because shifting it as an int could run into the sign bit.
  BYTE data[4] = {};
  DWORD dwType = 0, cb = sizeof data;
  const LSTATUS rc = ::RegQueryValueExA(hKey, pszName, nullptr, &dwType, data, &cb);
  ::RegCloseKey(hKey);
  // A longer value fails in the query because the buffer holds 4 bytes, and a shorter one fails on
  // the length test. The registry type is not compared, so a 4-byte binary value is accepted as
  // well.
  if (rc != ERROR_SUCCESS || cb != 4) return false;
  *pValue = static_cast<DWORD>(data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24));
  return true;
}
}  // namespace

// The default stands in for a missing key, a missing value and a value of the wrong size alike.
DWORD WINAPI HIDQueryValueFromCurrentUserRegistry(LPCSTR pszName, DWORD dwDefault) {
  DWORD v = 0;
  return ReadDwordValue(HKEY_CURRENT_USER, "Software\\TirokaTouch", pszName, &v) ? v : dwDefault;
}

// Returns 0 both for a stored 0 and for a value that could not be read.
DWORD WINAPI HIDGetValueToRegistryForOrme(LPCSTR pszName) {
  DWORD v = 0;
  return ReadDwordValue(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\W32Time\\orme", pszName, &v) ? v : 0;
}

// Asks the outside monitor program to close: its registered message, then WM_CLOSE, twice; again
// after a second when it is still there. A hung window cannot hang the caller.
DWORD WINAPI ExitBrevmon(DWORD, DWORD, DWORD) {
  // Windows gives the same message number to every program that registers this text, which is how
  // the two processes agree on it.
  const UINT uForceClose = ::RegisterWindowMessageA("ForceCloseMessage");
  for (int round = 0; round < 2; ++round) {
    // Searched for again in each round, so a window that closed after the first round is not sent
    // anything more.
    HWND hWnd = ::FindWindowA("HESMONWINDOW", nullptr);
    if (hWnd) {
      // With four sends of at most 2 s per round and a 1 s pause after each round, the call takes
      // between 2 s and about 18 s.
      for (int i = 0; i < 2; ++i) {
        DWORD_PTR dwResult = 0;
        ::SendMessageTimeoutA(hWnd, uForceClose, 0, 0, SMTO_ABORTIFHUNG, 2000, &dwResult);
        ::SendMessageTimeoutA(hWnd, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 2000, &dwResult);
      }
    }
    ::Sleep(1000);
  }
  // The result is 1 whether the window was found, closed or ignored the messages.
  return 1;
}

DWORD WINAPI RegisterAddRemoveInterfaceNotify(HWND hWnd) {
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  // The size of the ANSI structure: 12 bytes of header fields, a 16-byte GUID and one character
  // make 29, padded to 32. The rest of the filter is zeroed by its initialiser.
  filter.dbcc_size = 32;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kQuillonInterfaceClass;
  return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(::RegisterDeviceNotificationA(hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE)));
}

// pGuid is an output: the HID class GUID overwrites whatever the caller put there and is then used
// as the filter. The window receives WM_DEVICECHANGE for interfaces of that class.
DWORD WINAPI HIDRegisterDeviceNotify(HWND hWnd, GUID* pGuid) {
  if (!pGuid) return 0;
  ::HidD_GetHidGuid(pGuid);
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = 32;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = *pGuid;
  return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(::RegisterDeviceNotificationA(hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE)));
}

}  // namespace quillon
