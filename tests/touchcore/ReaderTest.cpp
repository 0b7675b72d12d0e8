// The reader thread: report classification, the multi-report text reassembly, touch and reply
// delivery to listeners, and removal.
#include <mutex>

#include "tests/touchcore/TouchMachine.h"

using namespace touchtest;

namespace {

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CTouchMachineEnvironment);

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
  CRecorder texts, loopbacks, touches;
  m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&texts), 'E', RecordReply);
  m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&loopbacks), 'A', RecordReply);
  m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&touches), 0, RecordTouch);
  auto controller = Controller("panel72");
  ASSERT_TRUE(m_touch->SetHidReportFormat(HID_RAW));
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
  m_touch->m_pCalHook = m_touch->AddCallbackHook(reinterpret_cast<ULONG_PTR>(&calibration), '[', RecordPair);
  m_touch->m_bCalPointPending = TRUE;
  Controller("resistive")->InjectInputReport(Report({0x03, 0x04, '[', 0x01, 0x21, 0x42}));
  ASSERT_TRUE(calibration.Wait());
  ASSERT_TRUE(other.Wait());
  EXPECT_EQ(calibration.replies.at(0), std::vector<BYTE>({0x21, 0x42}));
  EXPECT_EQ(other.replies.at(0).size(), 64u);  // (length, packet) as for any reply
  EXPECT_FALSE(m_touch->m_bCalPointPending);
}

}  // namespace
