// The item and event packets byte for byte, as the device below the HID class receives them,
// and as the driver takes them; the event methods' tries and time-outs against a device that
// never answers; and the writers of the calibration block at their edges: clearing a block
// without a table, and a block write whose acknowledgements never come.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/hidclass/HidClass.h"
#include "sim/controller/Eeprom.h"
#include "tests/touchcore/TouchMachine.h"

using namespace touchtest;

namespace {

// The driver answers the item packets ('4', '5') itself, so no emulated controller ever sees
// them. This device stands where the driver's vendor collection stands: it keeps every output
// report exactly as the HID class hands it down and, unless it is told to stay silent, answers
// the way the driver does (on a thread of its own, as a device would).
class CRecordingDevice : public platform::hid::CHidDeviceBackend {
 public:
  explicit CRecordingDevice(bool answers) : m_answers(answers), m_worker([this] { Work(); }) {}
  ~CRecordingDevice() override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    m_worker.join();
  }
  void Attach(const std::shared_ptr<platform::hid::CHidDevice>& device) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_device = device;
  }
  void WriteReport(const std::vector<uint8_t>& report, std::function<void(DWORD)> done) override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_writes.push_back(report);
      if (m_answers) {
        auto reply = Answer(report);
        if (!reply.empty()) m_replies.push_back(std::move(reply));
      }
    }
    m_wake.notify_all();
    done(0);
  }
  std::vector<std::vector<uint8_t>> TakeWrites() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_writes, {});
  }

 private:
  // The driver's answers: an event packet gets [03 04 '4' item op 1]; any other set item its own
  // bytes back under '3'; a get item '3' with the item and distinct value bytes.
  static std::vector<uint8_t> Answer(const std::vector<uint8_t>& p) {
    std::vector<uint8_t> r(64, 0);
    if (p.size() < 4 || p[0] != 0x03) return {};
    r[0] = 0x03;
    r[3] = p[3];
    if (p[2] == '4' && (p[3] == 0x10 || p[3] == 0x11)) {
      r[1] = 4;
      r[2] = '4';
      r[4] = p[4];
      r[5] = 1;
    } else if (p[2] == '4') {
      std::copy(p.begin() + 1, p.begin() + std::min<size_t>(p.size(), p[1] + 2u), r.begin() + 1);
      r[2] = '3';
    } else if (p[2] == '5') {
      r[1] = 18;
      r[2] = '3';
      for (int i = 4; i < 20; ++i) r[i] = static_cast<uint8_t>(0x40 + i);
    } else {
      return {};
    }
    return r;
  }
  void Work() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      m_wake.wait(lock, [&] { return m_stop || !m_replies.empty(); });
      if (m_stop) return;
      auto reply = std::move(m_replies.front());
      m_replies.pop_front();
      auto device = m_device.lock();
      lock.unlock();
      if (device) device->DeliverInputReport(reply.data(), reply.size());
      lock.lock();
    }
  }

  const bool m_answers;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::weak_ptr<platform::hid::CHidDevice> m_device;
  std::vector<std::vector<uint8_t>> m_writes;
  std::deque<std::vector<uint8_t>> m_replies;
  std::thread m_worker;  // last: it starts once the rest is built
};

class ItemPackets : public ::testing::Test {
 protected:
  void Open(bool answers) {
    m_backend = std::make_shared<CRecordingDevice>(answers);
    m_device = CreateVendorDevice(0x4C01, u"Recording Panel", m_backend);
    ASSERT_TRUE(m_device);
    m_backend->Attach(m_device);
    // The second top-level collection is the vendor one (report id 3, 63 bytes each way).
    const auto paths = m_device->InterfacePaths();
    ASSERT_EQ(paths.size(), 2u);
    TOUCH_DEVICE_DESC desc{};
    std::snprintf(desc.szDevicePath, sizeof desc.szDevicePath, "%s", paths[1].c_str());
    desc.nInputLength = 64;
    desc.nOutputLength = 64;
    m_handle = OpenHidTouch(desc);
    ASSERT_NE(m_handle, nullptr);
    m_touch = g_HidTouchList.Find(m_handle);
    ASSERT_TRUE(m_touch);
  }
  void TearDown() override {
    if (m_touch) m_touch->Close();
    m_touch = CHidTouchRef();
    if (m_handle) g_HidTouchList.Remove(m_handle);
    if (m_device) m_device->Remove();
  }

  std::shared_ptr<CRecordingDevice> m_backend;
  std::shared_ptr<platform::hid::CHidDevice> m_device;
  HTOUCHDEV m_handle = nullptr;
  CHidTouchRef m_touch;
};

struct CPacketCase {
  const char* name;
  std::function<int(CHidTouch&)> call;
  std::vector<uint8_t> packet;  // the report's first bytes; the rest of the 64 are zero
};

// The whole 64-byte report is compared, so a byte moved anywhere in it fails the case. The
// values are chosen so that no two bytes of a packet are equal (other than zeros).
TEST_F(ItemPackets, EveryItemAndEventPacketIsSentAsItsTableSays) {
  Open(true);
  BYTE b1 = 0, b2 = 0, b3 = 0;
  WORD w = 0;
  WORD rect[8] = {};
  const std::vector<CPacketCase> cases = {
      {"SetHidReportFormat", [](CHidTouch& t) { return t.SetHidReportFormat(HID_CALED); }, {0x03, 0x02, '4', 0x01}},
      {"SoftRestartAndApplySetting", [](CHidTouch& t) { return t.SoftRestartAndApplySetting(); }, {0x03, 0x02, '4', 0x02}},
      {"GetHidReportFormat", [&](CHidTouch& t) { return t.GetHidReportFormat(&b1); }, {0x03, 0x02, '5', 0x00}},
      {"SetBeepMode", [](CHidTouch& t) { return t.SetBeepMode(0xA7); }, {0x03, 0x03, '4', 0x04, 0xA7}},
      {"GetBeepMode", [&](CHidTouch& t) { return t.GetBeepMode(&b1); }, {0x03, 0x02, '5', 0x04}},
      {"SetBeepFreq", [](CHidTouch& t) { return t.SetBeepFreq(0xB1C2); }, {0x03, 0x04, '4', 0x05, 0xC2, 0xB1}},
      {"GetBeepFreq", [&](CHidTouch& t) { return t.GetBeepFreq(&w); }, {0x03, 0x02, '5', 0x05}},
      {"SetBeepDuration", [](CHidTouch& t) { return t.SetBeepDuration(0xD3E4); }, {0x03, 0x04, '4', 0x06, 0xE4, 0xD3}},
      {"GetBeepDuration", [&](CHidTouch& t) { return t.GetBeepDuration(&w); }, {0x03, 0x02, '5', 0x06}},
      {"SetReportMode", [](CHidTouch& t) { return t.SetReportMode(0x05, 0x80, 0x6E); },
       {0x03, 0x04, '4', 0x07, 0x85, 0x6E}},
      {"GetReportMode", [&](CHidTouch& t) { return t.GetReportMode(&b1, &b2, &b3); }, {0x03, 0x03, '5', 0x07, 0xFF}},
      {"GetReportModeOld", [&](CHidTouch& t) { return t.GetReportModeOld(&b1, &b2, &b3); },
       {0x03, 0x03, '4', 0x07, 0xFF}},
      {"SetTouchFunction", [](CHidTouch& t) { return t.SetTouchFunction(0x9B); }, {0x03, 0x03, '4', 0x09, 0x9B}},
      {"GetTouchFunction", [&](CHidTouch& t) { return t.GetTouchFunction(&b1); }, {0x03, 0x02, '5', 0x09}},
      {"GetCalRectInfo", [&](CHidTouch& t) { return t.GetCalRectInfo(rect); }, {0x03, 0x02, '5', 0x0A}},
      {"SetBeepRefEvent", [](CHidTouch& t) { return t.SetBeepRefEvent(0xC6D7); },
       {0x03, 0x05, '4', 0x10, 0x00, 0xD7, 0xC6}},
      {"SetBeepDeRefEvent", [](CHidTouch& t) { return t.SetBeepDeRefEvent(0xC6D7); },
       {0x03, 0x05, '4', 0x10, 0x01, 0xD7, 0xC6}},
      {"SetRemoveRefEvent", [](CHidTouch& t) { return t.SetRemoveRefEvent(0xE8F9); },
       {0x03, 0x05, '4', 0x11, 0x00, 0xF9, 0xE8}},
      {"SetRemoveDeRefEvent", [](CHidTouch& t) { return t.SetRemoveDeRefEvent(0xE8F9); },
       {0x03, 0x05, '4', 0x11, 0x01, 0xF9, 0xE8}},
  };
  for (const CPacketCase& c : cases) {
    EXPECT_EQ(c.call(*m_touch.Get()), 1) << c.name;
    const auto writes = m_backend->TakeWrites();
    ASSERT_EQ(writes.size(), 1u) << c.name;
    std::vector<uint8_t> expected = c.packet;
    expected.resize(64, 0);
    EXPECT_EQ(writes[0], expected) << c.name;
  }
  // The answers carry 0x44.. from byte 4 on: each getter takes its own bytes.
  EXPECT_EQ(m_touch->GetBeepFreq(&w), 1);
  EXPECT_EQ(w, 0x4544);
  EXPECT_EQ(m_touch->GetReportMode(&b1, &b2, &b3), 1);
  EXPECT_EQ(b1, 0x44 & 0x80);
  EXPECT_EQ(b2, 0x44 & 0x0F);
  EXPECT_EQ(b3, 0x45);
  EXPECT_EQ(std::vector<WORD>(rect, rect + 8),
            (std::vector<WORD>{0x4544, 0x4746, 0x4948, 0x4B4A, 0x5150, 0x5352, 0x4D4C, 0x4F4E}));
}

// Through the real driver: it answers each set item with the item and its value bytes as it
// took them, and each event packet with its item and operation. A second handle on the
// controller's vendor collection reads those answers as they come.
std::vector<uint8_t> ReadAnswer(HANDLE file, BYTE replyChar) {
  for (int i = 0; i < 50; ++i) {
    BYTE buffer[64] = {};
    DWORD read = 0;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool done = ReadFile(file, buffer, sizeof buffer, &read, &ov);
    if (!done && GetLastError() == ERROR_IO_PENDING) {
      if (WaitForSingleObject(ov.hEvent, 5000) == WAIT_OBJECT_0) {
        done = GetOverlappedResult(file, &ov, &read, FALSE);
      } else {
        CancelIo(file);
        GetOverlappedResult(file, &ov, &read, TRUE);
      }
    }
    CloseHandle(ov.hEvent);
    if (!done) return {};
    if (read >= 3 && buffer[2] == replyChar) return std::vector<uint8_t>(buffer, buffer + std::min<DWORD>(read, buffer[1] + 2u));
  }
  return {};
}

TEST(DriverItems, TheDriverTakesEachSetItemAsItsBytesSay) {
  auto controller = Controller("resistive");
  const HTOUCHDEV handle = OpenHidTouch(DescOf("resistive"));
  ASSERT_NE(handle, nullptr);
  CHidTouchRef touch = g_HidTouchList.Find(handle);
  BYTE mode = 0;
  WORD freq = 0, duration = 0;
  ASSERT_EQ(touch->GetBeepMode(&mode), 1);
  ASSERT_EQ(touch->GetBeepFreq(&freq), 1);
  ASSERT_EQ(touch->GetBeepDuration(&duration), 1);
  const HANDLE watch = CreateFileA(DescOf("resistive").szDevicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(watch, INVALID_HANDLE_VALUE);
  const std::vector<CPacketCase> cases = {
      {"SetBeepMode", [](CHidTouch& t) { return t.SetBeepMode(0xA7); }, {0x03, 0x03, '3', 0x04, 0xA7}},
      {"SetBeepFreq", [](CHidTouch& t) { return t.SetBeepFreq(0xB1C2); }, {0x03, 0x04, '3', 0x05, 0xC2, 0xB1}},
      {"SetBeepDuration", [](CHidTouch& t) { return t.SetBeepDuration(0xD3E4); }, {0x03, 0x04, '3', 0x06, 0xE4, 0xD3}},
      {"SetTouchFunction", [](CHidTouch& t) { return t.SetTouchFunction(0x9B); }, {0x03, 0x03, '3', 0x09, 0x9B}},
      {"SetTouchFunction", [](CHidTouch& t) { return t.SetTouchFunction(0); }, {0x03, 0x03, '3', 0x09, 0x00}},
  };
  for (const CPacketCase& c : cases) {
    EXPECT_EQ(c.call(*touch.Get()), 1) << c.name;
    EXPECT_EQ(ReadAnswer(watch, '3'), c.packet) << c.name;
  }
  // Event packets: the answer names the item and the operation the driver took.
  const struct {
    const char* name;
    std::function<int(CHidTouch&)> call;
    BYTE item, op;
  } events[] = {
      {"SetBeepRefEvent", [](CHidTouch& t) { return t.SetBeepRefEvent(0xC6D7); }, 0x10, 0},
      {"SetBeepDeRefEvent", [](CHidTouch& t) { return t.SetBeepDeRefEvent(0xC6D7); }, 0x10, 1},
      {"SetRemoveRefEvent", [](CHidTouch& t) { return t.SetRemoveRefEvent(0xE8F9); }, 0x11, 0},
      {"SetRemoveDeRefEvent", [](CHidTouch& t) { return t.SetRemoveDeRefEvent(0xE8F9); }, 0x11, 1},
  };
  for (const auto& e : events) {
    EXPECT_EQ(e.call(*touch.Get()), 1) << e.name;
    const auto answer = ReadAnswer(watch, '4');
    ASSERT_EQ(answer.size(), 6u) << e.name;
    EXPECT_EQ(answer[3], e.item) << e.name;
    EXPECT_EQ(answer[4], e.op) << e.name;
  }
  CloseHandle(watch);
  EXPECT_EQ(touch->SetBeepMode(mode), 1);
  EXPECT_EQ(touch->SetBeepFreq(freq), 1);
  EXPECT_EQ(touch->SetBeepDuration(duration), 1);
  touch->Close();
  touch = CHidTouchRef();
  g_HidTouchList.Remove(handle);
}

// A device that never answers: each event method writes its packet once per try and waits its
// time-out each time. Elapsed time is emulated; the bounds leave a try's worth of slack at most.
TEST_F(ItemPackets, EventMethodsTryAndWaitAsLongAsTheirTablesSay) {
  platform::CClockSpeedScope fast(4);
  Open(false);
  struct Case {
    const char* name;
    std::function<int(CHidTouch&)> call;
    std::vector<uint8_t> packet;
    size_t tries;
    DWORD timeoutMs;
  } cases[] = {
      {"SetBeepRefEvent", [](CHidTouch& t) { return t.SetBeepRefEvent(0x1357); }, {0x03, 0x05, '4', 0x10, 0x00, 0x57, 0x13}, 3, 1500},
      {"SetBeepDeRefEvent", [](CHidTouch& t) { return t.SetBeepDeRefEvent(0x1357); }, {0x03, 0x05, '4', 0x10, 0x01, 0x57, 0x13}, 1, 150},
      {"SetRemoveRefEvent", [](CHidTouch& t) { return t.SetRemoveRefEvent(0x2468); }, {0x03, 0x05, '4', 0x11, 0x00, 0x68, 0x24}, 3, 1500},
      {"SetRemoveDeRefEvent", [](CHidTouch& t) { return t.SetRemoveDeRefEvent(0x2468); }, {0x03, 0x05, '4', 0x11, 0x01, 0x68, 0x24}, 1, 150},
  };
  for (const Case& c : cases) {
    const DWORD start = GetTickCount();
    EXPECT_EQ(c.call(*m_touch.Get()), 0) << c.name;
    const DWORD elapsed = GetTickCount() - start;
    const DWORD least = static_cast<DWORD>(c.tries) * c.timeoutMs;
    EXPECT_GE(elapsed, least) << c.name;
    // Below one more 1500 ms try, and below twice the 150 ms one plus the rest of the slack.
    EXPECT_LT(elapsed, least + 1400) << c.name;
    const auto writes = m_backend->TakeWrites();
    std::vector<uint8_t> expected = c.packet;
    expected.resize(64, 0);
    EXPECT_EQ(writes, std::vector<std::vector<uint8_t>>(c.tries, expected)) << c.name;
  }
}

// The calibration block writers against the emulated resistive controller (through the driver).
class BlockWriters : public ::testing::Test {
 protected:
  template <typename F>
  auto Model(F&& f) {
    return m_controller->WithModel([&](sim::CControllerModel& m) { return f(m); });
  }
  void SetUp() override {
    m_controller = Controller("resistive");
    m_saved = Model([](sim::CControllerModel& m) { return m.Eeprom(); });
  }
  void Open() {
    m_handle = OpenHidTouch(DescOf("resistive"));
    ASSERT_NE(m_handle, nullptr);
    m_touch = g_HidTouchList.Find(m_handle);
    // The writers work from the block a verified read left.
    ASSERT_EQ(m_touch->ReadAndVerifyController(), 1);
    m_controller->TakeWrites();
  }
  void TearDown() override {
    Model([&](sim::CControllerModel& m) {
      m.ClearFaults();
      m.SetRemoved(false);
      m.SetEeprom(m_saved);
      return 0;
    });
    if (m_touch) m_touch->Close();
    m_touch = CHidTouchRef();
    if (m_handle) g_HidTouchList.Remove(m_handle);
  }
  sim::CEepromWords Words() {
    return Model([](sim::CControllerModel& m) { return m.Eeprom(); });
  }

  std::shared_ptr<sim::CEmulatedController> m_controller;
  sim::CEepromWords m_saved{};
  HTOUCHDEV m_handle = nullptr;
  CHidTouchRef m_touch;
};

const WORD kDefaultCorners[8] = {102, 102, 1945, 102, 102, 1945, 1945, 1945};

// No table: the measured corners stay in words 0-7 (the corners of an older table in words
// 33-40 must not replace them), the table words are rewritten as zeros and words 33-40 as the
// defaults, and the words after 40 are kept.
TEST_F(BlockWriters, ClearingABlockWithoutATableKeepsItsCorners) {
  sim::CEepromWords block = m_saved;
  const WORD corners[8] = {100, 98, 1950, 101, 99, 1951, 1947, 1940};
  std::copy(corners, corners + 8, block.begin());
  std::fill(block.begin() + 8, block.begin() + 33, 0);
  for (int i = 0; i < 8; ++i) block[33 + i] = static_cast<WORD>(500 + i);
  block[63] = sim::CalBlockChecksum(block.data());
  Model([&](sim::CControllerModel& m) {
    m.SetEeprom(block);
    return 0;
  });
  Open();

  ASSERT_EQ(m_touch->ClearLinzParam(), 1);

  sim::CEepromWords expected = block;
  std::copy(kDefaultCorners, kDefaultCorners + 8, expected.begin() + 33);
  expected[63] = sim::CalBlockChecksum(expected.data());
  // Words 0-40 in order, then the checksum word, then the verifying read of 0-63.
  std::vector<std::pair<int, WORD>> written, wanted;
  std::vector<int> read;
  for (const auto& r : m_controller->TakeWrites()) {
    if (r[2] == 'B') written.emplace_back(r[3], static_cast<WORD>(r[4] | r[5] << 8));
    if (r[2] == 'C') read.push_back(r[3]);
  }
  for (int i = 0; i <= 40; ++i) wanted.emplace_back(i, expected[i]);
  wanted.emplace_back(63, expected[63]);
  EXPECT_EQ(written, wanted);
  ASSERT_EQ(read.size(), 64u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(read[i], i);
  EXPECT_EQ(Words(), expected);
  // The restart made the driver take the block again: its corners are the kept ones.
  WORD rect[8] = {};
  ASSERT_EQ(m_touch->GetCalRectInfo(rect), 1);
  EXPECT_EQ(std::vector<WORD>(rect, rect + 8), (std::vector<WORD>{100, 98, 1950, 101, 1947, 1940, 99, 1951}));
}

// Acknowledgements that never come: ten cycles, each ending with word 0 failing twice (20 tries
// of 2000 ms each time), then 0; nothing else is written or read. Word 0 is stored each time
// (only its acknowledgement is lost), and it already held that default.
TEST_F(BlockWriters, ABlockWriteWhoseAcknowledgementsNeverComeGivesUpAfterTenCycles) {
  Open();
  Model([](sim::CControllerModel& m) {
    sim::CReplyFault fault;
    fault.m_bDrop = true;
    m.SetFault(fault, 'B');
    return 0;
  });
  LINZ_INFO block{};
  const SHORT corners[8] = {100, 98, 1950, 101, 1947, 1940, 99, 1951};
  std::copy(corners, corners + 8, &block.Cal[0].x);
  block.Linz[1][1] = {3, -2};

  // The controller keeps only its latest writes: a collector drains them while the write runs.
  std::vector<std::vector<uint8_t>> writes;
  std::atomic<bool> done{false};
  std::thread collector([&] {
    while (!done) {
      for (auto& w : m_controller->TakeWrites()) writes.push_back(std::move(w));
      Sleep(5);
    }
  });
  int result = -1;
  DWORD elapsed = 0;
  {
    // Not so fast that a loaded machine misses a write's own 2000 ms time-out.
    platform::CClockSpeedScope fast(50);
    const DWORD start = GetTickCount();
    result = m_touch->UpdateControllerParam(&block);
    elapsed = GetTickCount() - start;
  }
  m_controller->WaitUntilQuiet(5000);  // the last write may still be on its way
  done = true;
  collector.join();
  for (auto& w : m_controller->TakeWrites()) writes.push_back(std::move(w));

  EXPECT_EQ(result, 0);
  ASSERT_EQ(writes.size(), 400u);
  for (const auto& w : writes) {
    ASSERT_GE(w.size(), 6u);
    EXPECT_EQ(w[2], 'B');
    EXPECT_EQ(w[3], 0);
    EXPECT_EQ(w[4] | w[5] << 8, kDefaultCorners[0]);  // with a table, word 0 is the default
  }
  EXPECT_GE(elapsed, 400u * 2000u);
  // The count catches an extra try; this bound a longer time-out (each write's own I/O time
  // on a loaded machine adds to the 800 s).
  EXPECT_LT(elapsed, 400u * 2000u * 5 / 4);
  EXPECT_EQ(Words(), m_saved);
}

}  // namespace
