// The reader thread: report classification, the multi-report text reassembly, touch and reply
// delivery to listeners, and removal.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/ui/UiInspect.h"
#include "tests/touchcore/TouchMachine.h"

using namespace touchtest;

namespace {

// Records what listeners receive.
struct CRecorder {
  std::mutex lock;
  std::vector<std::vector<BYTE>> replies;  // packet bytes, as long as the delivered length
  std::vector<std::pair<LONG, LONG>> touches;
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ~CRecorder() { CloseHandle(event); }
  bool Wait(DWORD ms = 2000) { return WaitForSingleObject(event, ms) == WAIT_OBJECT_0; }
};

LRESULT WINAPI RecordReply(ULONG_PTR user, WPARAM length, LPARAM packet) {
  auto* r = reinterpret_cast<CRecorder*>(user);
  const BYTE* p = reinterpret_cast<const BYTE*>(packet);
  {
    std::lock_guard<std::mutex> guard(r->lock);
    r->replies.emplace_back(p, p + length);
  }
  SetEvent(r->event);
  return 0;
}

LRESULT WINAPI RecordTouch(ULONG_PTR user, WPARAM, LPARAM info) {
  auto* r = reinterpret_cast<CRecorder*>(user);
  const auto* point = reinterpret_cast<const TOUCH_POINT_INFO*>(info);
  {
    std::lock_guard<std::mutex> guard(r->lock);
    r->touches.emplace_back(point->x, point->y);
  }
  SetEvent(r->event);
  return 0;
}

sim::CInputReport Report(std::initializer_list<BYTE> bytes) {
  sim::CInputReport r;
  std::copy(bytes.begin(), bytes.end(), r.m_Bytes.begin());
  return r;
}

class Reader : public ::testing::Test {
 protected:
  void Open(const std::string& name) {
    m_name = name;
    m_handle = OpenHidTouch(DescOf(name));
    ASSERT_NE(m_handle, nullptr);
    m_touch = g_HidTouchList.Find(m_handle);
  }
  // Touches the controller until the reader passes a touch on, then lifts (call it with the raw
  // format set, before the test's own listeners). The driver drops points until it has read the
  // controller's calibration block, which on a busy host may still go on after the machine's
  // boot found the line quiet.
  bool TouchesFlow(const std::shared_ptr<sim::CEmulatedController>& controller) {
    CRecorder seen;
    CTouchHook* pHook = m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&seen), 0, RecordTouch);
    bool flowing = false;
    for (int i = 0; i < 100 && !flowing; ++i) {
      controller->Touch(1000, 1000, true);
      flowing = seen.Wait(200);
    }
    controller->Touch(1000, 1000, false);
    const bool lifted = flowing && seen.Wait();  // the lift has passed too, before others listen
    m_touch->RemoveHook(pHook);
    return lifted;
  }
  void TearDown() override {
    if (m_touch) m_touch->Close();
    m_touch = CHidTouchRef();
    g_HidTouchList.Remove(m_handle);
  }
  std::string m_name;
  HTOUCHDEV m_handle = nullptr;
  CHidTouchRef m_touch;
};

TEST_F(Reader, ShortAndLongTextRepliesAreDeliveredAsOnePacket) {
  Open("panel72");
  CRecorder recorder;
  m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&recorder), 'D', RecordReply);
  auto controller = Controller("panel72");
  // t = 2: delivered unchanged with length 7.
  controller->InjectInputReport(Report({0x03, 0x04, 'D', 0x02, 'A', 'B'}));
  ASSERT_TRUE(recorder.Wait());
  // t = 5: two reports make [03 06 'D' 'A' 'B' 'C' 'D' 'E'] of length 8.
  controller->InjectInputReport(Report({0x03, 0x04, 'D', 0x05, 'A', 'B'}));
  controller->InjectInputReport(Report({0x03, 0x04, 0x00, 'C', 'D', 'E'}));
  ASSERT_TRUE(recorder.Wait());
  std::lock_guard<std::mutex> guard(recorder.lock);
  ASSERT_EQ(recorder.replies.size(), 2u);
  EXPECT_EQ(recorder.replies[0], std::vector<BYTE>({0x03, 0x04, 'D', 0x02, 'A', 'B', 0x00}));
  EXPECT_EQ(recorder.replies[1], std::vector<BYTE>({0x03, 0x06, 'D', 'A', 'B', 'C', 'D', 'E'}));
}

TEST_F(Reader, DuringAReassemblyTouchesPassAndRepliesAreDropped) {
  Open("panel72");
  auto controller = Controller("panel72");
  ASSERT_TRUE(m_touch->SetHidReportFormat(HID_RAW));
  ASSERT_TRUE(TouchesFlow(controller));
  CRecorder texts, loopbacks, touches;
  m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&texts), 'E', RecordReply);
  m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&loopbacks), 'A', RecordReply);
  m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&touches), 0, RecordTouch);
  controller->InjectInputReport(Report({0x03, 0x04, 'E', 0x05, 'H', 'i'}));
  ASSERT_TRUE(controller->Touch(0x210, 0x320, true));  // a raw touch report from the driver
  controller->InjectInputReport(Report({0x03, 0x01, 'A'}));  // dropped
  controller->InjectInputReport(Report({0x03, 0x04, 0x00, '!', '!', '!'}));
  ASSERT_TRUE(texts.Wait());
  ASSERT_TRUE(touches.Wait());
  EXPECT_FALSE(loopbacks.Wait(50));
  EXPECT_EQ(texts.replies.at(0), std::vector<BYTE>({0x03, 0x06, 'E', 'H', 'i', '!', '!', '!'}));
  EXPECT_EQ(touches.touches.at(0), std::make_pair(LONG{0x210}, LONG{0x320}));
  EXPECT_TRUE(m_touch->SetHidReportFormat(HID_CALED));
}

TEST_F(Reader, AnOverlongTextIsCutToWhatOnePacketCarries) {
  Open("panel72");
  CRecorder recorder;
  m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&recorder), 'F', RecordReply);
  auto controller = Controller("panel72");
  controller->InjectInputReport(Report({0x03, 0x04, 'F', 200, 'a', 'b'}));  // announces 200 bytes
  for (int i = 0; i < 20; ++i) controller->InjectInputReport(Report({0x03, 0x04, 0x00, 'c', 'd', 'e'}));
  ASSERT_TRUE(recorder.Wait());
  const auto& packet = recorder.replies.at(0);
  ASSERT_EQ(packet.size(), 64u);  // 61 text bytes + header
  EXPECT_EQ(packet[1], 62);
  EXPECT_EQ(packet[3], 'a');
  EXPECT_EQ(packet[63], 'd');  // text byte 60 of "ab" + "cde"...: the 59th after "ab"
}

TEST_F(Reader, EveryTouchListenerGetsTheReportsOwnPoint) {
  Open("resistive");
  CRecorder first, second;
  m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&first), 0, RecordTouch);
  m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&second), 0, RecordTouch);
  ASSERT_TRUE(m_touch->SetHidReportFormat(HID_RAW));
  ASSERT_TRUE(Controller("resistive")->Touch(1000, 1500, true));
  ASSERT_TRUE(first.Wait());
  ASSERT_TRUE(second.Wait());
  EXPECT_EQ(first.touches.at(0), std::make_pair(LONG{1000}, LONG{1500}));
  EXPECT_EQ(second.touches.at(0), first.touches.at(0));
  EXPECT_TRUE(m_touch->SetHidReportFormat(HID_CALED));
}

TEST_F(Reader, RemovalHandsTheReadFailurePacketToTheListenersOnce) {
  Open("a123");
  CRecorder recorder;
  m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&recorder), ';', RecordReply);
  Controller("a123")->Unplug();
  ASSERT_TRUE(recorder.Wait());
  EXPECT_EQ(WaitForSingleObject(m_touch->m_hReadThread, 2000), WAIT_OBJECT_0);  // the reader ended
  EXPECT_FALSE(recorder.Wait(50));
  EXPECT_EQ(recorder.replies.at(0), std::vector<BYTE>({0x03, 0x02, ';', 'p', 0x03}));
  EXPECT_EQ(m_touch->StartThread(), 1);  // a thread that ended keeps its handle: not started again
  EXPECT_EQ(m_touch->DevCheckDevice(), 0);
}

// The two-byte calibration point goes only to the calibration-mode listener.
LRESULT WINAPI RecordPair(ULONG_PTR user, WPARAM a, LPARAM b) {
  auto* r = reinterpret_cast<CRecorder*>(user);
  {
    std::lock_guard<std::mutex> guard(r->lock);
    r->replies.push_back({static_cast<BYTE>(a), static_cast<BYTE>(b)});
  }
  SetEvent(r->event);
  return 0;
}

TEST_F(Reader, ACalibrationPointGoesOnlyToTheCalibrationListener) {
  Open("resistive");
  CRecorder calibration, other;
  m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&other), '[', RecordReply);
  m_touch->SetCalHook(m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&calibration), '[', RecordPair));
  m_touch->m_bCalPointPending = TRUE;
  Controller("resistive")->InjectInputReport(Report({0x03, 0x04, '[', 0x01, 0x21, 0x42}));
  ASSERT_TRUE(calibration.Wait());
  ASSERT_TRUE(other.Wait());
  EXPECT_EQ(calibration.replies.at(0), std::vector<BYTE>({0x21, 0x42}));
  EXPECT_EQ(other.replies.at(0).size(), 64u);  // (length, packet) as for any reply
  EXPECT_FALSE(m_touch->m_bCalPointPending);
}

// The reassembly as a pure sequence: reports in, packets out.
struct CCollect : CReplyAssembler::CSink {
  std::vector<std::vector<BYTE>> replies;
  int touches = 0;
  void Touch(const BYTE*, DWORD) override { ++touches; }
  void Reply(BYTE, const BYTE* pPacket, DWORD dwLength) override { replies.emplace_back(pPacket, pPacket + dwLength); }
};

struct CFed {
  std::vector<BYTE> bytes;  // empty: a read that ran out its time-out
};

std::vector<std::vector<BYTE>> Assemble(const std::vector<CFed>& reports) {
  CReplyAssembler assembler;
  CCollect sink;
  for (const CFed& fed : reports) {
    BYTE report[VENDOR_REPORT_LENGTH] = {};
    std::copy(fed.bytes.begin(), fed.bytes.end(), report);
    assembler.Feed(report, fed.bytes.empty() ? 0 : VENDOR_REPORT_LENGTH, sink);
  }
  return sink.replies;
}

std::vector<BYTE> Head(const std::vector<BYTE>& packet, size_t n) {
  return std::vector<BYTE>(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(std::min(n, packet.size())));
}

TEST(ReplyAssembler, ALostContinuationNeverMixesIntoTheNextText) {
  const CFed timeout{};
  struct {
    const char* what;
    std::vector<CFed> reports;
    std::vector<std::vector<BYTE>> expected;  // the head of each packet delivered
  } cases[] = {
      {"a time-out gives the text up; the next text is whole",
       {{{0x03, 0x04, 'E', 0x08, 'o', 'l'}}, timeout,
        {{0x03, 0x04, 'E', 0x05, 'H', 'i'}}, {{0x03, 0x04, 0x00, '!', '!', '!'}}},
       {{0x03, 0x06, 'E', 'H', 'i', '!', '!', '!'}}},
      {"a new header starts afresh over a text that lost its continuation",
       {{{0x03, 0x04, 'D', 0x09, 'o', 'l'}}, {{0x03, 0x04, 0x00, 'd', 'd', 'd'}},
        {{0x03, 0x04, 'D', 0x05, 'H', 'i'}}, {{0x03, 0x04, 0x00, '!', '!', '!'}}},
       {{0x03, 0x06, 'D', 'H', 'i', '!', '!', '!'}}},
      {"after a give-up, replies flow again",
       {{{0x03, 0x04, 'F', 0x05, 'a', 'b'}}, timeout, {{0x03, 0x03, 'X', 0x05, 0x00}}},
       {{0x03, 0x03, 'X', 0x05, 0x00}}},
      {"a 3-character text sent as one packet is taken at the time-out",
       {{{0x03, 0x04, 'D', '1', '.', '2'}}, timeout},
       {{0x03, 0x04, 'D', '1', '.', '2'}}},
      {"a header whose text bytes are not printable is a lost text, not a short one",
       {{{0x03, 0x04, 'D', 0x03, 'A', 'B'}}, timeout},
       {}},
      {"a time-out with nothing pending delivers nothing",
       {timeout, {{0x03, 0x04, 'D', 0x02, 'A', 'B'}}},
       {{0x03, 0x04, 'D', 0x02, 'A', 'B', 0x00}}},
  };
  for (const auto& c : cases) {
    const auto replies = Assemble(c.reports);
    ASSERT_EQ(replies.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < replies.size(); ++i)
      EXPECT_EQ(Head(replies[i], c.expected[i].size()), c.expected[i]) << c.what;
  }
}

TEST(ReplyText, TheLengthByteIsNeverPartOfTheText) {
  struct {
    std::vector<BYTE> packet;
    const char* text;
  } cases[] = {
      {{0x03, 0x04, 'D', 0x01, 'A', 'x'}, "A"},            // one character after its length byte
      {{0x03, 0x04, 'D', 0x02, 'A', 'B'}, "AB"},           // two characters
      {{0x03, 0x04, 'D', 0x00, 'A', 'B'}, ""},             // an empty text
      {{0x03, 0x02, 'D', 'A'}, "A"},                       // one character as one packet
      {{0x03, 0x03, 'E', 'A', 'B'}, "AB"},                 // two characters as one packet
      {{0x03, 0x04, 'D', '1', '.', '2'}, "1.2"},           // three characters as one packet
      {{0x03, 0x05, 'D', '1', '.', '2', '0'}, "1.20"},     // a rebuilt or one-packet text
      {{0x03, 0x01, 'D'}, ""},                             // no text at all
  };
  for (const auto& c : cases) {
    BYTE packet[VENDOR_REPORT_LENGTH] = {};
    std::copy(c.packet.begin(), c.packet.end(), packet);
    char text[64] = {};
    const int n = ReplyTextOf(packet, sizeof packet, text, REPLY_TEXT_LIMIT);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
  }
  // A packet of three bytes has no length byte of a short text to look at.
  const BYTE three[3] = {0x03, 0x04, 'E'};
  char none[8] = {};
  EXPECT_EQ(ReplyTextOf(three, sizeof three, none, sizeof none), 0);
  // An announced length past the packet is cut to what it holds.
  BYTE overlong[VENDOR_REPORT_LENGTH] = {0x03, 0xFF, 'E'};
  std::fill(overlong + 3, overlong + sizeof overlong, 'z');
  char text[64] = {};
  EXPECT_EQ(ReplyTextOf(overlong, sizeof overlong, text, REPLY_TEXT_LIMIT), REPLY_TEXT_LIMIT);
}

// The report-mode byte of a '3' 07 reply: bit 7 the automatic right button, the low five bits
// the mode (modes 23 and 24 are not 7 and 8), byte 5 the time.
TEST(ReplyDecode, ReportModeIsFiveBitsAndTheFlag) {
  const struct {
    BYTE byte4, flag, mode;
  } cases[] = {{0x07, 0x00, 7}, {0x17, 0x00, 23}, {0x98, 0x80, 24}, {0xFF, 0x80, 31}, {0x60, 0x00, 0}};
  for (const auto& c : cases) {
    const BYTE reply[VENDOR_REPORT_LENGTH] = {0x03, 0x04, '3', 0x07, c.byte4, 0x2A};
    BYTE flag = 1, mode = 1, time = 0;
    ReportModeOf(reply, &flag, &mode, &time);
    EXPECT_EQ(flag, c.flag) << int{c.byte4};
    EXPECT_EQ(mode, c.mode) << int{c.byte4};
    EXPECT_EQ(time, 0x2A);
  }
}

TEST_F(Reader, ALostContinuationCostsItsCallerOneTryAndTheNextTextIsWhole) {
  platform::CClockSpeedScope fast(20);
  Open("resistive");
  auto controller = Controller("resistive");
  // A text header whose continuation never comes; the model name asked for next is whole.
  controller->InjectInputReport(Report({0x03, 0x04, 'E', 0x09, 'o', 'l'}));
  char text[64];
  EXPECT_EQ(m_touch->GetDevModelName(text), 1);
  EXPECT_STREQ(text, "TR4000U");
}

// A listener window on a thread of its own, pumping while `pumping` is set.
class CListenerThread {
 public:
  CListenerThread(WNDPROC proc, const char* cls, bool pumping) : m_pumping(pumping) {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_thread = std::thread([this, proc, cls, ready] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = proc;
      wc.lpszClassName = cls;
      RegisterClassA(&wc);
      m_hWnd = CreateWindowExA(0, cls, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      SetEvent(ready);
      while (!m_quit) {
        if (m_pumping) {
          MSG msg;
          while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      DestroyWindow(m_hWnd);
    });
    WaitForSingleObject(ready, 5000);
    CloseHandle(ready);
  }
  ~CListenerThread() {
    m_quit = true;
    m_thread.join();
  }
  HWND m_hWnd = nullptr;
  std::atomic<bool> m_pumping;

 private:
  std::atomic<bool> m_quit{false};
  std::thread m_thread;
};

// A window listener that counts the touches it gets.
std::atomic<int> g_windowTouches{0};
constexpr UINT kTouchMessage = WM_USER + 77;

LRESULT CALLBACK CountingProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == kTouchMessage) {
    ++g_windowTouches;
    return 0;
  }
  return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

TEST_F(Reader, AWindowThatDoesNotAnswerCostsTheReaderOneTimeOutAndRepliesStillFlow) {
  Open("resistive");
  auto controller = Controller("resistive");
  CListenerThread window(CountingProc, "ReaderTestListener", false);
  ASSERT_TRUE(window.m_hWnd);
  HWND hWnd = window.m_hWnd;
  ASSERT_TRUE(m_touch->SetHidReportFormat(HID_RAW));
  ASSERT_TRUE(TouchesFlow(controller));
  g_windowTouches = 0;
  CTouchHook* pHook = m_touch->AddWindowHook(hWnd, 0, kTouchMessage);
  // Forty touches while the window does not pump: the first costs its time-out, the rest are
  // dropped at once, so the loopback's reply is not queued behind four seconds of them. The reply
  // comes after the touches on the line: once it is in, the reader has dealt with all forty.
  const size_t timedOutBefore = platform::ui::CountTimedOutSends(hWnd, kTouchMessage);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(controller->Touch(static_cast<uint16_t>(100 + i), 200, true));
  EXPECT_EQ(m_touch->DevCheckDevice(), 1);
  EXPECT_EQ(platform::ui::CountTimedOutSends(hWnd, kTouchMessage) - timedOutBefore, 1u)
      << "the reader waited out more than one touch";
  EXPECT_TRUE(pHook->IsStalled());
  EXPECT_EQ(g_windowTouches, 0);
  // Once the window pumps again, the watch sees it answer and touches reach it again.
  window.m_pumping = true;
  for (int i = 0; i < 500 && pHook->IsStalled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(pHook->IsStalled());
  for (int i = 0; i < 500 && g_windowTouches == 0; ++i) {
    if (i % 20 == 0) controller->Touch(300, 300, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(g_windowTouches, 0);
  controller->Touch(300, 300, false);
  m_touch->RemoveHook(pHook);
  EXPECT_TRUE(m_touch->SetHidReportFormat(HID_CALED));
}

// A window still reading a report when the reader's send gives up on it (the window's thread is
// slow, not stopped): the reader goes on to later reports, and the record the window reads to
// the end of its call is still the report it was sent, never a later one.
struct CLateReading {
  CTouchHook* pHook = nullptr;
  CRecorder* pSeen = nullptr;  // every report, through a callback listener
  std::atomic<int> calls{0};
  std::atomic<LONG> firstX{-1}, lateX{-1};
  std::atomic<bool> gaveUp{false};
};
CLateReading* g_lateReading = nullptr;
constexpr UINT kLateTouchMessage = WM_USER + 78;

size_t SeenTouches(CRecorder& r) {
  std::lock_guard<std::mutex> guard(r.lock);
  return r.touches.size();
}

LRESULT CALLBACK LateReadingProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg != kLateTouchMessage) return DefWindowProcA(hWnd, uMsg, wParam, lParam);
  CLateReading& r = *g_lateReading;
  if (r.calls++ > 0) return 0;
  const auto* pInfo = reinterpret_cast<const TOUCH_POINT_INFO*>(lParam);
  r.firstX = pInfo->x;
  // Held until the reader has given up on this call and has read two more reports (the third
  // reaches the callback listener only after the second has been offered to this window).
  for (int i = 0; i < 2000 && !(r.pHook->IsStalled() && SeenTouches(*r.pSeen) >= 3); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  r.gaveUp = r.pHook->IsStalled() && SeenTouches(*r.pSeen) >= 3;
  r.lateX = pInfo->x;
  return 0;
}

TEST_F(Reader, AWindowStillReadingAReportWhenItsSendTimesOutReadsThatReport) {
  Open("resistive");
  auto controller = Controller("resistive");
  CRecorder seen;
  CLateReading reading;
  reading.pSeen = &seen;
  g_lateReading = &reading;
  CListenerThread window(LateReadingProc, "ReaderTestLateListener", true);
  ASSERT_TRUE(window.m_hWnd);
  HWND hWnd = window.m_hWnd;
  ASSERT_TRUE(m_touch->SetHidReportFormat(HID_RAW));
  ASSERT_TRUE(TouchesFlow(controller));
  CTouchHook* pSeenHook = m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&seen), 0, RecordTouch);
  reading.pHook = m_touch->AddWindowHook(hWnd, 0, kLateTouchMessage);
  ASSERT_TRUE(controller->Touch(300, 200, true));
  for (int i = 0; i < 1000 && reading.firstX < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(reading.firstX, 300);
  // Later reports elsewhere, while the window is still in its first call.
  ASSERT_TRUE(controller->Touch(1500, 1200, true));
  ASSERT_TRUE(controller->Touch(1600, 1300, true));
  for (int i = 0; i < 3000 && reading.lateX < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(reading.gaveUp) << "the reader did not give up on the held call";
  EXPECT_EQ(reading.lateX, 300) << "the window read a later report through the record it was sent";
  controller->Touch(1600, 1300, false);
  m_touch->RemoveHook(reading.pHook);
  m_touch->RemoveHook(pSeenHook);
  EXPECT_TRUE(m_touch->SetHidReportFormat(HID_CALED));
  g_lateReading = nullptr;
}

// Start, stop and close from several threads at once leave one reader or none, never two.
TEST_F(Reader, ThreadStartStopAndCloseFromSeveralThreads) {
  Open("resistive");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        if ((i + t) % 2) m_touch->StartThread();
        else m_touch->StopThread();
      }
    });
  for (auto& t : threads) t.join();
  m_touch->StopThread();
  EXPECT_EQ(m_touch->m_hReadThread, nullptr);
  EXPECT_EQ(m_touch->StartThread(), 1);
  EXPECT_EQ(m_touch->DevCheckDevice(), 1);  // exactly one reader delivers the reply
}

}  // namespace
