// The calibrator's controller class on the machine's controllers: its enumeration, the block it
// writes and clears, the report mode, and replies for a window that no longer answers or is
// still reading.
#include <gtest/gtest.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/TextForms.h"
#include "calibrator/DravenilApp.h"
#include "calibrator/HidTouch.h"
#include "platform/win32/File.h"
#include "sim/machine/EmulatedController.h"
#include "sim/machine/Machine.h"

using namespace sorvane;

namespace {

struct CEntry {
  std::string path, product;
  int input = 0, output = 0, newQuery = 0;
};

std::vector<CEntry> Enumerate() {
  std::vector<CEntry> entries;
  EnumerateControllers([&](LPCSTR path, LPCSTR product, int input, int output, int newQuery) {
    entries.push_back({path, product, input, output, newQuery});
    return TRUE;
  });
  return entries;
}

std::shared_ptr<sim::CEmulatedController> Controller(const std::string& name) {
  auto controller = sim::CEmulatedMachine::Get().FindController(name);
  if (controller) controller->WaitUntilQuiet();
  return controller;
}

WORD EepromWord(const std::shared_ptr<sim::CEmulatedController>& controller, int i) {
  return controller->WithModel([i](sim::CControllerModel& m) { return m.Eeprom()[i]; });
}

class SorvaneDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    m_controller = Controller("resistive");
    ASSERT_TRUE(m_controller);
    for (const CEntry& e : Enumerate())
      if (strcasecmp(e.path.c_str(), m_controller->VendorCollectionPath().c_str()) == 0)
        m_touch = std::make_unique<CHidTouch>(e.path.c_str(), e.product.c_str(), e.input, e.output);
    ASSERT_TRUE(m_touch);
    ASSERT_EQ(m_touch->Open(), 1);
    ASSERT_EQ(m_touch->SetHidReportFormat(HID_RAW), 1);
    ASSERT_EQ(m_touch->ReadAndVerifyController(), 1);
  }
  void TearDown() override {
    if (m_touch) {
      m_touch->SetHidReportFormat(HID_CALED);
      m_touch->Close();
    }
  }
  std::shared_ptr<sim::CEmulatedController> m_controller;
  std::unique_ptr<CHidTouch> m_touch;
};

TEST_F(SorvaneDevice, TextsInEveryFormReadWithoutTheirLengthByte) {
  texttest::ExpectEveryTextForm(m_controller, 'D', m_controller->Description().m_version,
                                [&](char* out) { return m_touch->GetDevVersion(out); });
  texttest::ExpectEveryTextForm(m_controller, 'F', m_controller->Description().m_type,
                                [&](char* out) { return m_touch->GetDevTypeName(out); });
}

TEST(SorvaneEnumeration, FindsTheControllersInTableOrderAndNothingElse) {
  const auto entries = Enumerate();
  std::vector<std::string> names;
  for (const CEntry& e : entries)
    for (const auto& c : sim::CEmulatedMachine::Get().Controllers())
      if (strcasecmp(c->VendorCollectionPath().c_str(), e.path.c_str()) == 0) names.push_back(c->Description().m_name);
  // The USB controllers answer as 0x3F7A:0xC000 and the serial one as 0xC001 (both rows query
  // the report mode with '5'); the mouse is no controller.
  EXPECT_EQ(names, (std::vector<std::string>{"resistive", "pcap", "rs232"}));
  for (const CEntry& e : entries) {
    EXPECT_EQ(e.newQuery, 1) << e.path;
    EXPECT_GT(e.output, 0) << e.path;
    EXPECT_FALSE(e.product.empty()) << e.path;
  }
}

TEST_F(SorvaneDevice, AWrittenTableKeepsEachValueInItsOwnByte) {
  LINZ_INFO block{};
  const SHORT corners[8] = {180, 30, 1975, 55, 1950, 1951, 155, 1924};
  std::memcpy(block.Cal, corners, sizeof corners);
  block.Linz[0][0] = {-1, 2};    // word 8
  block.Linz[1][0] = {3, -4};    // word 9
  block.Linz[4][4] = {-127, -127};  // word 32
  ASSERT_EQ(m_touch->UpdateControllerParam(&block), 1);
  EXPECT_EQ(EepromWord(m_controller, 8), 0x02FF);
  EXPECT_EQ(EepromWord(m_controller, 9), 0xFC03);
  EXPECT_EQ(EepromWord(m_controller, 32), 0x8181);
  // With a table the corners go to words 33-40 (LL, LR, UL, UR) and words 0-7 are the defaults.
  const WORD expected[8] = {180, 30, 1975, 55, 155, 1924, 1950, 1951};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(EepromWord(m_controller, 33 + k), expected[k]) << k;
    EXPECT_EQ(EepromWord(m_controller, k), g_DefaultCalCorners[k]) << k;
  }
  EXPECT_EQ(m_touch->m_LinzBlock.Linz[0][0].dx, -1);
  EXPECT_EQ(m_touch->m_LinzBlock.Linz[0][0].dy, 2);
}

TEST_F(SorvaneDevice, AClearMovesTheTablesCornersToThePlainCalibration) {
  const SHORT plain[8] = {120, 110, 1930, 115, 1925, 1940, 118, 1935};
  const SHORT measured[8] = {200, 40, 1990, 60, 1960, 1970, 170, 1950};
  struct CCase {
    const char* name;
    bool table;
    const SHORT* corners;
    WORD first8[8];  // words 0-7 after the clear
  } cases[] = {
      // No table: words 0-7 stay the calibration there.
      {"without a table", false, plain, {120, 110, 1930, 115, 118, 1935, 1925, 1940}},
      // With a table: its corners (words 33-40) become the plain calibration.
      {"with a table", true, measured, {200, 40, 1990, 60, 170, 1950, 1960, 1970}},
  };
  for (const CCase& c : cases) {
    LINZ_INFO block{};
    std::memcpy(block.Cal, c.corners, sizeof block.Cal);
    if (c.table) block.Linz[2][2] = {5, -6};
    ASSERT_EQ(m_touch->UpdateControllerParam(&block), 1) << c.name;
    ASSERT_EQ(m_touch->ClearLinzParam(), 1) << c.name;
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(EepromWord(m_controller, k), c.first8[k]) << c.name << " word " << k;
      EXPECT_EQ(EepromWord(m_controller, 33 + k), g_DefaultCalCorners[k]) << c.name << " word " << 33 + k;
    }
    for (int w = 8; w <= 32; ++w) EXPECT_EQ(EepromWord(m_controller, w), 0) << c.name << " word " << w;
  }
}

// A window whose thread stops taking messages: the reader waits for it once, then no more, and
// requests (delivered to their own callbacks) go on meanwhile.
TEST_F(SorvaneDevice, AWindowThatStopsAnsweringCostsOneTimeOut) {
  std::mutex lock;
  std::condition_variable changed;
  HWND hWnd = nullptr;
  bool release = false;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ::DefWindowProcA;
  wc.lpszClassName = "StalledListener";
  ::RegisterClassExA(&wc);
  std::thread owner([&] {
    HWND h = ::CreateWindowExA(0, "StalledListener", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    std::unique_lock<std::mutex> guard(lock);
    hWnd = h;
    changed.notify_all();
    changed.wait(guard, [&] { return release; });  // takes no messages until released
    ::DestroyWindow(h);
  });
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return hWnd != nullptr; });
  }
  CTouchHook* pHook = m_touch->AddWindowHook(hWnd, 'Q', WM_APP);
  const BYTE reply[64] = {0x03, 0x02, 'Q', 0x01};
  auto timed = [&] {
    const auto start = std::chrono::steady_clock::now();
    m_touch->ProcessReport(reply, 64);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  const auto first = timed();
  const auto second = timed();
  EXPECT_GE(first, static_cast<long long>(REPLY_WINDOW_TIMEOUT_MS) / 2);
  EXPECT_LT(second, 100);
  char type[64] = {};
  EXPECT_EQ(m_touch->GetDevTypeName(type), 1);
  EXPECT_STREQ(type, "Resistive");
  m_touch->RemoveHook(pHook);
  {
    std::lock_guard<std::mutex> guard(lock);
    release = true;
  }
  changed.notify_all();
  owner.join();
}

// A touch report that the collection completes just as the reader's read runs into its time-out
// is not lost: it reaches the touch listeners.
TEST_F(SorvaneDevice, AReportCompletedAtTheReadersTimeOutReachesItsListener) {
  struct CSeen {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<WPARAM, LPARAM>> touches;
  } seen;
  CTouchHook* pHook = m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&seen), 0, 0xFF,
                                               [](ULONG_PTR user, WPARAM wParam, LPARAM lParam) -> LRESULT {
                                                 auto* p = reinterpret_cast<CSeen*>(user);
                                                 std::lock_guard<std::mutex> guard(p->lock);
                                                 p->touches.emplace_back(wParam, lParam);
                                                 p->changed.notify_all();
                                                 return 0;
                                               });
  // However the test ends, the listener goes before what it records.
  struct CRemoveHook {
    CHidTouch* pTouch;
    CTouchHook* pHook;
    ~CRemoveHook() { pTouch->RemoveHook(pHook); }
  } removeHook{m_touch.get(), pHook};
  std::vector<BYTE> report(VENDOR_REPORT_LENGTH, 0);
  const BYTE touch[] = {SORVANE_REPORTID_VENDOR, 0x81, 0x34, 0x02, 0x78, 0x01};  // x 0x234, y 0x178
  std::memcpy(report.data(), touch, sizeof touch);
  ASSERT_TRUE(platform::win32::CompleteNextCancelledRequest(m_touch->m_hDevice, report));
  {
    std::unique_lock<std::mutex> guard(seen.lock);
    ASSERT_TRUE(seen.changed.wait_for(guard, std::chrono::seconds(15), [&] { return !seen.touches.empty(); }))
        << "the report read at the deadline was dropped";
    EXPECT_EQ(seen.touches[0].first, 0x81u);
    EXPECT_EQ(static_cast<DWORD>(seen.touches[0].second), 0x01780234u);
  }
}

// A window still reading a reply when the reader's send gives up on it (its thread is slow, not
// stopped): the reader goes on to later replies, and what the window reads to the end of its
// call is still the reply it was sent, never a later one.
struct CSlowReply {
  std::mutex lock;
  std::condition_variable changed;
  int calls = 0;
  std::vector<BYTE> first, last;  // the reply as the window read it at the start and the end of its call
  bool laterReplyRead = false;    // the reader has delivered a later reply meanwhile
};
CSlowReply* g_slowReply = nullptr;
constexpr UINT kSlowReplyMessage = WM_APP + 5;

LRESULT CALLBACK SlowReplyProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg != kSlowReplyMessage) return ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
  CSlowReply& r = *g_slowReply;
  const auto* pPacket = reinterpret_cast<const BYTE*>(lParam);
  std::unique_lock<std::mutex> guard(r.lock);
  if (r.calls++ > 0) return 0;
  r.first.assign(pPacket, pPacket + wParam);
  r.changed.notify_all();
  r.changed.wait_for(guard, std::chrono::seconds(30), [&] { return r.laterReplyRead; });
  r.last.assign(pPacket, pPacket + wParam);
  r.changed.notify_all();
  return 0;
}

TEST_F(SorvaneDevice, AWindowStillReadingAReplyWhenItsSendTimesOutReadsThatReply) {
  CSlowReply slow;
  g_slowReply = &slow;
  std::atomic<bool> quit{false};
  std::atomic<HWND> hWnd{nullptr};
  HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread owner([&] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = SlowReplyProc;
    wc.lpszClassName = "SorvaneSlowListener";
    ::RegisterClassA(&wc);
    hWnd = ::CreateWindowExA(0, "SorvaneSlowListener", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ::SetEvent(ready);
    while (!quit) {
      MSG msg;
      while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::DestroyWindow(hWnd);
  });
  // However the test ends: the window's call is let go and its thread joined.
  struct CAtExit {
    std::function<void()> f;
    ~CAtExit() { f(); }
  } atExit{[&] {
    {
      std::lock_guard<std::mutex> guard(slow.lock);
      slow.laterReplyRead = true;
    }
    slow.changed.notify_all();
    quit = true;
    owner.join();
    g_slowReply = nullptr;
  }};
  ASSERT_EQ(::WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  ::CloseHandle(ready);
  ASSERT_TRUE(hWnd.load());
  CTouchHook* pHook = m_touch->AddWindowHook(hWnd, H2D_REPLY_HID_FORMAT, kSlowReplyMessage);

  // The report mode's reply [03 n '3' 07 ...] reaches the request and the window, which holds it.
  BYTE flag = 0, id = 0, duration = 0;
  ASSERT_EQ(m_touch->GetReportMode(&flag, &id, &duration), 1);
  {
    std::unique_lock<std::mutex> guard(slow.lock);
    ASSERT_TRUE(slow.changed.wait_for(guard, std::chrono::seconds(10), [&] { return !slow.first.empty(); }));
  }
  ASSERT_GE(slow.first.size(), 4u);
  EXPECT_EQ(slow.first[3], HID_SET_REPORT_ID);
  // A later reply [03 n '3' 00 ...], which the reader reads only once its send has given up.
  int nTries = 0;
  while (m_touch->SetHidReportFormat(HID_RAW) != 1 && ++nTries < 5) {
  }
  ASSERT_LT(nTries, 5) << "the reader did not go on";
  {
    std::unique_lock<std::mutex> guard(slow.lock);
    slow.laterReplyRead = true;
    slow.changed.notify_all();
    ASSERT_TRUE(slow.changed.wait_for(guard, std::chrono::seconds(10), [&] { return !slow.last.empty(); }));
  }
  EXPECT_EQ(slow.last, slow.first) << "the window read a later reply through the record it was sent";
  m_touch->RemoveHook(pHook);
}

// ---- the report mode the calibrator keeps ----

TEST(SorvaneReportMode, TheOldQueryGoesToTheControllersThatNeedIt) {
  struct CCase {
    const char* type;
    const char* version;
    BOOL old;
  } cases[] = {
      {"ZAR2100", "3.00", TRUE}, {"zar", "", TRUE},          {"PCAP5400A", "1.00", TRUE}, {"pcap5900", "9.9", TRUE},
      {"VOR5500", "2.00", TRUE}, {"PCAP5600", "1.00", FALSE}, {"PCAP", "2.05", FALSE},     {"Resistive", "4.12", FALSE},
      // VORAK: by its version, up to 1.05 the old query.
      {"VORAK", "1.05", TRUE},   {"Vorak7", "0.90", TRUE},    {"VORAK", "1.06", FALSE},    {"VORAK", "2", FALSE},
      {"VOR", "1.00", FALSE},    {"", "", FALSE},
  };
  for (const CCase& c : cases)
    EXPECT_EQ(UsesOldReportQuery(c.type, c.version), c.old) << "'" << c.type << "' " << c.version;
}

std::unique_ptr<CHidTouch> OpenCalibratorDevice(const std::string& name) {
  auto controller = Controller(name);
  if (!controller) return nullptr;
  for (const CEntry& e : Enumerate())
    if (strcasecmp(e.path.c_str(), controller->VendorCollectionPath().c_str()) == 0) {
      auto touch = std::make_unique<CHidTouch>(e.path.c_str(), e.product.c_str(), e.input, e.output);
      if (touch->Open()) return touch;
    }
  return nullptr;
}

// The mode is kept as the driver reports it (an id of 1 becomes 4 only for the controllers whose
// query is chosen by type name) and written back as kept.
TEST(SorvaneReportMode, KeptAsReadAndWrittenBackAsKept) {
  auto touch = OpenCalibratorDevice("resistive");
  ASSERT_TRUE(touch);
  BYTE flag = 0, id = 0, duration = 0;
  ASSERT_EQ(touch->GetReportMode(&flag, &id, &duration), 1);
  const BYTE original[3] = {flag, id, duration};
  CDravenilApp app;
  struct CCase {
    const char* name;
    int newQuery;
    BYTE setId, keptId;
  } cases[] = {
      {"the '5' rule keeps id 1", 1, 1, 1},
      {"by type name id 1 becomes 4", 0, 1, 4},
      {"by type name another id stays", 0, original[1], original[1]},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(touch->Open());
    ASSERT_EQ(touch->SetReportMode(c.setId, 0x80, 25), 1);
    ASSERT_EQ(touch->GetReportMode(&flag, &id, &duration), 1);
    ASSERT_EQ(id, c.setId) << "the driver did not take the id";
    touch->m_bNewReportQuery = c.newQuery;
    touch->m_bReportModeRead = FALSE;
    app.SaveReportMode(touch.get());
    ASSERT_TRUE(touch->m_bReportModeRead);
    EXPECT_EQ(touch->m_ReportMode[0], 0x80);
    EXPECT_EQ(touch->m_ReportMode[1], c.keptId);
    EXPECT_EQ(touch->m_ReportMode[2], 25);
    // Changed meanwhile, then written back: the driver holds what it makes of the kept id (it
    // keeps only ids its report descriptor carries).
    ASSERT_TRUE(touch->Open());
    BYTE keptAsHeld = 0;
    ASSERT_EQ(touch->SetReportMode(c.keptId, 0, 3), 1);
    ASSERT_EQ(touch->GetReportMode(&flag, &keptAsHeld, &duration), 1);
    ASSERT_EQ(touch->SetReportMode(original[1], 0, 3), 1);
    app.RestoreReportMode(touch.get());
    ASSERT_EQ(touch->GetReportMode(&flag, &id, &duration), 1);
    EXPECT_EQ(flag, 0x80);
    EXPECT_EQ(id, keptAsHeld);
    EXPECT_EQ(duration, 25);
  }
  // A mode that could not be read is never written back.
  touch->m_bReportModeRead = FALSE;
  ASSERT_EQ(touch->SetReportMode(original[1], original[0], original[2]), 1);
  app.RestoreReportMode(touch.get());
  ASSERT_EQ(touch->GetReportMode(&flag, &id, &duration), 1);
  EXPECT_EQ((std::vector<BYTE>{flag, id, duration}), (std::vector<BYTE>{original[0], original[1], original[2]}));
  touch->Close();
}

TEST(SorvaneReportMode, ThePcapFamilyIsKnownByItsTypeName) {
  CDravenilApp app;
  for (const auto& [name, pcap] : {std::pair<const char*, BOOL>{"pcap", TRUE}, {"resistive", FALSE}, {"rs232", FALSE}}) {
    auto touch = OpenCalibratorDevice(name);
    ASSERT_TRUE(touch) << name;
    EXPECT_EQ(app.IsPcapFamily(touch.get()), pcap) << name;
    // It leaves the controller with calibrated reports and its device usable.
    ASSERT_TRUE(touch->Open()) << name;
    char type[64] = {};
    EXPECT_EQ(touch->GetDevTypeName(type), 1) << name;
    touch->Close();
  }
}

}  // namespace
