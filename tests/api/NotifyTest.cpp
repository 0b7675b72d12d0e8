// The library's hidden windows: PnP callbacks on a real hot plug and unplug, what broadcasts they
// accept, and the multi-touch callbacks fed by raw input from the driver's reports, with frames
// of more than 5 contacts delivered in reports of at most 5.
#include <dbt.h>

#include <atomic>
#include <thread>

#include "platform/hidclass/HidClass.h"
#include "platform/hidclass/InputSink.h"
#include "tests/api/QuillonFixture.h"

using namespace apitest;

namespace {

// Exercises the library's PnP and multi-touch callback registrations, from the notification that
// feeds them to the key that ends them. Most callbacks receive the address of a recorder on the
// test's stack as their user value and append to it under its mutex, so a test unregisters the
// callback before the recorder goes. Events come from the emulated controller, from a device made
// by the test, or straight from a window message or DispatchPacket. Where they travel through the
// hidden windows, the test has to pump its own thread with PumpUntil before it looks at the
// recorder.
struct CPnPSeen {
  std::mutex lock;
  std::vector<DWORD> flags;
  std::vector<DWORD> Take() {
    std::lock_guard<std::mutex> guard(lock);
    // The exchange empties the list under the lock, so each call returns just the flags recorded
    // since the previous one.
    return std::exchange(flags, {});
  }
};

void WINAPI OnPnP(ULONG_PTR user, DWORD arrival) {
  auto* seen = reinterpret_cast<CPnPSeen*>(user);
  std::lock_guard<std::mutex> guard(seen->lock);
  seen->flags.push_back(arrival);
}

bool Contains(const std::vector<DWORD>& v, DWORD x) { return std::find(v.begin(), v.end(), x) != v.end(); }

TEST_F(Quillon, BroadcastsAreCheckedBeforeTheyAreRead) {
  CPnPSeen seen;
  const DWORD key = QUILLON(161, TirokaTouchRegisterPnPNotify)(OnPnP, reinterpret_cast<ULONG_PTR>(&seen));
  ASSERT_NE(key, 0u);
  HWND pnp = PnPNotifyWindow();
  DEV_BROADCAST_DEVICEINTERFACE_A itf{};
  itf.dbcc_size = sizeof itf;
  itf.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  ::HidD_GetHidGuid(&itf.dbcc_classguid);
  DEV_BROADCAST_HDR shortHeader{};
  shortHeader.dbch_size = sizeof shortHeader;  // too short for an interface record
  shortHeader.dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // A copy of the good record with one bit of the class GUID flipped, so the class is the sole
  // reason for any difference in outcome.
  DEV_BROADCAST_DEVICEINTERFACE_A other = itf;
  other.dbcc_classguid.Data1 ^= 1;  // some other interface class
  DEV_BROADCAST_HDR port{};
  port.dbch_size = sizeof port;
  port.dbch_devicetype = DBT_DEVTYP_PORT;
  // An arrival counts only for the HID interface class, while a removal is passed on for another
  // interface class too. A null, truncated or port record yields no callback in either case listed
  // here.
  const struct {
    WPARAM event;
    const void* record;
    std::vector<DWORD> expected;
  } cases[] = {
      {DBT_DEVICEARRIVAL, &itf, {1}},         {DBT_DEVICEARRIVAL, &other, {}},       {DBT_DEVICEARRIVAL, &shortHeader, {}},
      {DBT_DEVICEARRIVAL, nullptr, {}},       {DBT_DEVICEREMOVECOMPLETE, &other, {0}}, {DBT_DEVICEREMOVECOMPLETE, &port, {}},
      {DBT_DEVICEREMOVECOMPLETE, &shortHeader, {}},
  };
  for (const auto& c : cases) {
    // The window answers 1 for ignored records as well, so the return value says nothing about
    // whether a callback follows.
    EXPECT_EQ(::SendMessageA(pnp, WM_DEVICECHANGE, c.event, reinterpret_cast<LPARAM>(c.record)), 1);
    // The predicate never holds, so this pumps for the full 30 ms. A callback that arrives through
    // the message queue is then recorded against its own case and not the next one.
    PumpUntil([] { return false; }, 30);
    EXPECT_EQ(seen.Take(), c.expected) << c.event;
  }
  EXPECT_EQ(QUILLON(162, TirokaTouchUnRegisterPnPNotify)(key), 1u);
  // A key works once: the second unregistration finds no record and returns 0.
  EXPECT_EQ(QUILLON(162, TirokaTouchUnRegisterPnPNotify)(key), 0u);
  // A null callback is refused, and 0 is the value that stands for no key.
  EXPECT_EQ(QUILLON(161, TirokaTouchRegisterPnPNotify)(nullptr, 0), 0u);
}

TEST_F(Quillon, PnPCallbacksFollowARealUnplugAndPlug) {
  CPnPSeen seen;
  const DWORD key = QUILLON(161, TirokaTouchRegisterPnPNotify)(OnPnP, reinterpret_cast<ULONG_PTR>(&seen));
  auto pcap = Controller("pcap");
  pcap->Unplug();
  std::vector<DWORD> flags;
  EXPECT_TRUE(PumpUntil([&] {
    auto more = seen.Take();
    // Take empties the recorder, so the flags are gathered here across the rounds of the pump;
    // otherwise a flag seen in an earlier round would be lost to the check below.
    flags.insert(flags.end(), more.begin(), more.end());
    return Contains(flags, 0);
  }));
  // Nothing has been plugged in yet, so an arrival at this point would be a false one.
  EXPECT_FALSE(Contains(flags, 1));
  std::string error;
  ASSERT_TRUE(pcap->Plug(&error)) << error;
  // Clears the local list but not the recorder, so an arrival already recorded during Plug still
  // counts.
  flags.clear();
  EXPECT_TRUE(PumpUntil([&] {
    auto more = seen.Take();
    flags.insert(flags.end(), more.begin(), more.end());
    return Contains(flags, 1);
  }));
  // The machine is shared by the tests of this executable, so the controller is left settled
  // before the next one uses it.
  pcap->WaitUntilQuiet();
  QUILLON(162, TirokaTouchUnRegisterPnPNotify)(key);
}

// ---- multi-touch through raw input ----

struct CPackets {
  std::mutex lock;
  std::vector<std::vector<BYTE>> reports;
  std::vector<std::pair<MT_CONTACT_INFO, DWORD>> contacts;
  DWORD selfKey = 0;
  DWORD (*unregister)(DWORD) = nullptr;
  int selfCalls = 0;
};

void WINAPI OnPacket(ULONG_PTR user, BYTE* report) {
  auto* p = reinterpret_cast<CPackets*>(user);
  std::lock_guard<std::mutex> guard(p->lock);
  // Stores a copy of MT_PACKET_LENGTH bytes, so the list does not depend on the caller's buffer
  // after the callback returns.
  p->reports.emplace_back(report, report + MT_PACKET_LENGTH);
}

void WINAPI OnContact(ULONG_PTR user, MT_CONTACT_INFO* info, DWORD id) {
  auto* p = reinterpret_cast<CPackets*>(user);
  std::lock_guard<std::mutex> guard(p->lock);
  p->contacts.emplace_back(*info, id);
}

// A HID-format multi-touch packet of the controller: [6, count, 5 contacts of 10 bytes
// (state, id, x, y, ...)], the count on the first packet of a frame and 0 on the rest.
std::vector<uint8_t> FramePacket(int announced, int first, int n) {
  // The packet starts zeroed, so contact slots past n keep state 0.
  std::vector<uint8_t> packet(64, 0);
  packet[0] = 6;
  packet[1] = static_cast<uint8_t>(announced);
  for (int k = 0; k < n; ++k) {
    // Slots start at bytes 2, 12, 22, 32 and 42, so n must not exceed 5.
    uint8_t* c = &packet[2 + 10 * k];
    const int id = first + k;
    c[0] = 0x01;
    c[1] = static_cast<uint8_t>(id);
    // Coordinates follow from the id and are stored low byte first: id 2 gives x 300 (0x2C, 0x01)
    // and y 150 (0x96, 0x00).
    c[2] = static_cast<uint8_t>((100 * (id + 1)) & 0xFF);
    c[3] = static_cast<uint8_t>((100 * (id + 1)) >> 8);
    c[4] = static_cast<uint8_t>((50 * (id + 1)) & 0xFF);
    c[5] = static_cast<uint8_t>((50 * (id + 1)) >> 8);
  }
  return packet;
}

void SendFrame(sim::CEmulatedController& controller, int contacts) {
  // Twelve contacts become three packets: count 12 with ids 0-4, count 0 with ids 5-9, and count 0
  // with ids 10-11.
  for (int first = 0; first < contacts; first += 5)
    controller.InjectTransfer(FramePacket(first == 0 ? contacts : 0, first, std::min(5, contacts - first)));
}

// Finds the frame of `contacts` contacts among the delivered reports: reports of at most 5
// contacts, in order, with every contact id once.
bool HasFrame(const std::vector<std::vector<BYTE>>& reports, int contacts) {
  // Tries each report as the start of the frame, so partial or unrelated reports ahead of it do no
  // harm.
  for (size_t i = 0; i < reports.size(); ++i) {
    int next = 0;
    size_t j = i;
    while (j < reports.size() && next < contacts) {
      // Read as signed, so a count byte of 0x80 or more turns negative and fails the range test
      // below.
      const int c = static_cast<signed char>(reports[j][1]);
      // A report may not carry more contacts than the frame still lacks: after 10 of 12, a count
      // of 3 ends this attempt.
      if (c < 1 || c > 5 || c > contacts - next) break;
      bool ids = true;
      // The id is the second byte of each slot and must continue the numbering across reports, so
      // the second report of a frame starts at id 5.
      for (int k = 0; k < c; ++k) ids = ids && reports[j][2 + 10 * k + 1] == next + k;
      if (!ids) break;
      next += c;
      ++j;
    }
    // The number of reports must be the rounded-up fifth: 10 contacts need 2 and 12 need 3. The
    // same contacts spread over more, smaller reports do not match.
    if (next == contacts && j - i == static_cast<size_t>((contacts + 4) / 5)) return true;
  }
  return false;
}

TEST_F(Quillon, FramesOfTenAndTwelveContactsArriveInReportsOfAtMostFive) {
  CPackets packets;
  const DWORD key = QUILLON(171, RegisterKYROMultiTouchPM)(OnPacket, reinterpret_cast<ULONG_PTR>(&packets));
  ASSERT_NE(key, 0u);
  auto pcap = Controller("pcap");
  for (const int contacts : {10, 12}) {
    // Drops the driver reports of the previous size, so the search for the announced count below
    // sees this round alone.
    platform::hid::InputSink().Clear();
    {
      std::lock_guard<std::mutex> guard(packets.lock);
      packets.reports.clear();
    }
    // The driver packs a frame once every touching contact has reported again.
    SendFrame(*pcap, contacts);
    SendFrame(*pcap, contacts);
    EXPECT_TRUE(PumpUntil([&] {
      // The lock is taken inside the predicate, which runs between dispatches, so OnPacket can
      // take it while messages are handled.
      std::lock_guard<std::mutex> guard(packets.lock);
      return HasFrame(packets.reports, contacts);
    })) << contacts;
    // What the driver sent: the frame's count in its first report, 0 in the others.
    bool announced = false;
    for (const auto& r : platform::hid::InputSink().Reports())
      announced = announced || (r.Report.size() >= 2 && r.Report[0] == 6 && r.Report[1] == contacts);
    EXPECT_TRUE(announced) << contacts;
  }
  // A report of count 0 with no frame in progress is dropped.
  {
    std::lock_guard<std::mutex> guard(packets.lock);
    // The list was last cleared before the frame of 12, so the check covers the reports of that
    // round.
    for (const auto& r : packets.reports) EXPECT_NE(r[1], 0) << "an empty report was delivered";
  }
  // Unregistering comes before the lift, so the lift reports never reach this recorder.
  EXPECT_EQ(QUILLON(89, UnRegisterKYROMutliTouch)(key), 1u);
  // Lift every contact.
  for (int first = 0; first < 12; first += 5) {
    auto packet = FramePacket(first == 0 ? 12 : 0, first, std::min(5, 12 - first));
    // State 0 with the id kept marks the contact as lifted. Contacts left touching would hold up
    // later frames on the shared controller, since a frame waits for every touching contact to
    // report.
    for (int k = 0; k < 5; ++k) packet[2 + 10 * k] = 0;
    pcap->InjectTransfer(packet);
  }
}

// A plain callback has no access to the fixture, so tests whose callbacks call an export set this
// before the first dispatch.
Quillon* g_test = nullptr;
void WINAPI RemovesItself(ULONG_PTR user, BYTE*) {
  auto* p = reinterpret_cast<CPackets*>(user);
  ++p->selfCalls;
  // Runs inside the dispatch, on the same thread, so this unregistration must not wait for the
  // running call to end; it would wait for itself.
  g_test->Export<decltype(&quillon::UnRegisterKYROMutliTouch)>(89)(p->selfKey);
}

TEST_F(Quillon, ACallbackMayUnregisterItselfWhileTheOthersGoOn) {
  CPackets self, other;
  g_test = this;
  // The key is stored before any frame is sent, so the callback finds it on its first call.
  self.selfKey = QUILLON(171, RegisterKYROMultiTouchPM)(RemovesItself, reinterpret_cast<ULONG_PTR>(&self));
  const DWORD key = QUILLON(171, RegisterKYROMultiTouchPM)(OnPacket, reinterpret_cast<ULONG_PTR>(&other));
  auto pcap = Controller("pcap");
  for (int round = 0; round < 3; ++round) SendFrame(*pcap, 2);
  EXPECT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> guard(other.lock);
    // Two reports are needed: the first reaches both callbacks, and the second shows that the
    // other one still runs after the removal.
    return other.reports.size() >= 2;
  }));
  EXPECT_EQ(self.selfCalls, 1);
  QUILLON(89, UnRegisterKYROMutliTouch)(key);
}

// An unregistration from another thread while the callback runs returns only after it ended;
// a callback that unregisters a later one in the same dispatch keeps it from being called.
struct CInFlight {
  // The flags form a handshake. The callback raises calls, the remover sees that and sets
  // unregistering, then sets unregistered once the export has returned. The callback reads
  // unregistered as its last step, so finding it set means the export did not wait.
  std::atomic<bool> unregistering{false}, unregistered{false}, returnedTooEarly{false};
  std::atomic<int> calls{0};
  DWORD otherKey = 0;
};
// SlowCallback and RemovesTheOther are registered with user value 0 and find their shared state
// here, so it must be set before a packet is dispatched.
CInFlight* g_inFlight = nullptr;

void WINAPI SlowCallback(ULONG_PTR, BYTE*) {
  // Counting first is what lets the remover thread start its unregistration while this call is
  // still running.
  ++g_inFlight->calls;
  // Wait for the other thread to be inside its unregistration, then a little more: it must not
  // have returned while this call runs.
  for (int i = 0; i < 2000 && !g_inFlight->unregistering; ++i) ::usleep(1000);
  ::usleep(50000);
  if (g_inFlight->unregistered) g_inFlight->returnedTooEarly = true;
}

void WINAPI RemovesTheOther(ULONG_PTR, BYTE*) {
  ++g_inFlight->calls;
  g_test->Export<decltype(&quillon::UnRegisterKYROMutliTouch)>(89)(g_inFlight->otherKey);
}

void WINAPI CountsCalls(ULONG_PTR user, BYTE*) { ++*reinterpret_cast<std::atomic<int>*>(user); }

TEST_F(Quillon, NoCallbackRunsAfterItsUnregistrationReturned) {
  CInFlight inFlight;
  g_inFlight = &inFlight;
  g_test = this;
  // Report id 6 with one contact, the rest zero. It is handed directly to the dispatcher, so
  // neither the driver nor message pumping affects the timing.
  BYTE report[MT_PACKET_LENGTH] = {6, 1};
  const DWORD slow = QUILLON(171, RegisterKYROMultiTouchPM)(SlowCallback, 0);
  std::thread remover([&] {
    while (inFlight.calls == 0) ::usleep(1000);
    inFlight.unregistering = true;
    EXPECT_EQ(Export<decltype(&quillon::UnRegisterKYROMutliTouch)>(89)(slow), 1u);
    inFlight.unregistered = true;
  });
  // SlowCallback runs here on the test's thread while the remover is blocked in the
  // unregistration.
  g_MultiTouchCallbacks.DispatchPacket(report);
  // The join makes sure the unregistration has returned before the second dispatch, which must
  // then leave calls at 1.
  remover.join();
  EXPECT_FALSE(inFlight.returnedTooEarly);
  g_MultiTouchCallbacks.DispatchPacket(report);
  EXPECT_EQ(inFlight.calls, 1);

  std::atomic<int> otherCalls{0};
  inFlight.calls = 0;
  // Registered ahead of the callback it removes, because the check relies on it being called first
  // within the dispatch.
  const DWORD first = QUILLON(171, RegisterKYROMultiTouchPM)(RemovesTheOther, 0);
  inFlight.otherKey = QUILLON(171, RegisterKYROMultiTouchPM)(CountsCalls, reinterpret_cast<ULONG_PTR>(&otherCalls));
  g_MultiTouchCallbacks.DispatchPacket(report);
  EXPECT_EQ(inFlight.calls, 1);
  // The second callback was still registered when the dispatch began, so 0 shows that its removal
  // takes effect within the same dispatch.
  EXPECT_EQ(otherCalls, 0);
  EXPECT_EQ(QUILLON(89, UnRegisterKYROMutliTouch)(first), 1u);
}

// The keys of both lists come from one space: a PnP key given to the multi-touch unregistration
// removes nothing.
TEST_F(Quillon, PnPAndMultiTouchKeysNeverNameEachOthersRecords) {
  CPnPSeen seen;
  CPackets packets;
  const DWORD pnp = QUILLON(161, TirokaTouchRegisterPnPNotify)(OnPnP, reinterpret_cast<ULONG_PTR>(&seen));
  const DWORD mt = QUILLON(171, RegisterKYROMultiTouchPM)(OnPacket, reinterpret_cast<ULONG_PTR>(&packets));
  ASSERT_NE(pnp, 0u);
  ASSERT_NE(mt, 0u);
  EXPECT_NE(pnp, mt);
  EXPECT_EQ(QUILLON(89, UnRegisterKYROMutliTouch)(pnp), 0u);
  EXPECT_EQ(QUILLON(162, TirokaTouchUnRegisterPnPNotify)(mt), 0u);
  // The counts confirm that the two refused calls left both records in place, beyond their return
  // value of 0.
  EXPECT_EQ(g_MultiTouchCallbacks.Count(), 1u);
  EXPECT_EQ(g_PnPCallbacks.Count(), 1u);
  EXPECT_EQ(QUILLON(89, UnRegisterKYROMutliTouch)(mt), 1u);
  EXPECT_EQ(QUILLON(162, TirokaTouchUnRegisterPnPNotify)(pnp), 1u);
}

TEST_F(Quillon, MouseReportsOfTheMakersControllersArriveAsContacts) {
  CPackets contacts;
  const DWORD key = QUILLON(88, RegisterKYROMultiTouch)(OnContact, reinterpret_cast<ULONG_PTR>(&contacts));
  ASSERT_EQ(QUILLON(90, SetKYROMutliTouchMode)(2), 1u);  // the PCAP controller reports the mouse
  auto pcap = Controller("pcap");
  pcap->Touch(1000, 800, true);
  pcap->Touch(1000, 800, false);
  EXPECT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> guard(contacts.lock);
    for (const auto& [info, id] : contacts.contacts)
      if (info.dwStatus == 0) return true;
    return false;
  }));
  {
    std::lock_guard<std::mutex> guard(contacts.lock);
    ASSERT_FALSE(contacts.contacts.empty());
    // The first contact is the touch-down: the mouse report's id 1, status 1 for pressed, and
    // contact id 0.
    EXPECT_EQ(contacts.contacts.front().first.dwReportId, 1u);
    EXPECT_EQ(contacts.contacts.front().first.dwStatus, 1u);
    EXPECT_EQ(contacts.contacts.front().second, 0u);
  }
  QUILLON(90, SetKYROMutliTouchMode)(1);
  QUILLON(89, UnRegisterKYROMutliTouch)(key);
}

class CSilentBackend : public platform::hid::CHidDeviceBackend {
 public:
  // Completes each write at once with an error, so a request sent to this device fails instead of
  // staying pending.
  void WriteReport(const std::vector<uint8_t>&, std::function<void(DWORD)> done) override { done(ERROR_INVALID_FUNCTION); }
};

TEST_F(Quillon, TouchReportsOfASingleTouchDeviceArriveAsContactsWithTheirIds) {
  // A touch screen of the maker that is no multi-touch device: report 4 is [id, status, x, y].
  platform::hid::CHidDeviceConfig config;
  config.VendorID = 0x3F7A;
  config.ProductID = 0x0001;
  config.ReportDescriptor = {0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01, 0x85, 0x04, 0x09, 0x22, 0xA1, 0x02, 0x09, 0x42,
                             0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x05, 0x01, 0x09,
                             0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xFF, 0x7F, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02,
                             0xC0, 0xC0};
  auto device = platform::hid::CHidDevice::Create(config, std::make_shared<CSilentBackend>());
  ASSERT_NE(device, nullptr);
  CPackets contacts;
  const DWORD key = QUILLON(88, RegisterKYROMultiTouch)(OnContact, reinterpret_cast<ULONG_PTR>(&contacts));
  // The status byte is 0x82 | 0x0C | 0x01 = 0x8F, with the contact id 3 shifted up by two bits.
  // Both coordinates are low byte first, and y is signed: FE FF is 0xFFFE, or -2.
  const uint8_t down[6] = {4, 0x82 | (3 << 2) | 1, 0x34, 0x12, 0xFE, 0xFF};  // contact 3 at (0x1234, -2)
  const uint8_t noBit1[6] = {4, 0x81, 1, 0, 1, 0};                        // status without bit 1: ignored
  ASSERT_TRUE(device->DeliverInputReport(down, sizeof down));
  ASSERT_TRUE(device->DeliverInputReport(noBit1, sizeof noBit1));
  // Sent after the ignored report, so once two contacts have arrived the ignored one has had its
  // turn as well.
  ASSERT_TRUE(device->DeliverInputReport(down, sizeof down));
  EXPECT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> guard(contacts.lock);
    return contacts.contacts.size() >= 2;
  }));
  // Pumps another 50 ms so that a surplus contact would still arrive and break the exact count
  // below.
  PumpUntil([] { return false; }, 50);
  {
    std::lock_guard<std::mutex> guard(contacts.lock);
    ASSERT_EQ(contacts.contacts.size(), 2u);
    const auto& [info, id] = contacts.contacts.front();
    EXPECT_EQ(info.x, 0x1234);
    EXPECT_EQ(info.y, -2);
    // The status is handed on unmasked, with the id bits still in it, although the id is also
    // passed separately.
    EXPECT_EQ(info.dwStatus, 0x8Fu);
    EXPECT_EQ(info.dwReportId, 4u);
    EXPECT_EQ(id, 3u);
    EXPECT_STRCASEEQ(info.szDeviceName, device->InterfacePaths().front().c_str());
  }
  QUILLON(89, UnRegisterKYROMutliTouch)(key);
  // Takes the device made for this test away again, after its callback is unregistered.
  device->Remove();
}

TEST(RawDevices, TheMakersDevicesAndTheMultiTouchOnesByName) {
  const struct {
    const char* name;
    BOOL maker;
    BOOL multi;
  } cases[] = {
      {"\\\\?\\HID#VID_3F7A&PID_C000&Col02#x", TRUE, TRUE},  {"\\\\?\\hid#vid_3f7a&pid_0001#x", TRUE, FALSE},
      {"\\\\?\\hid#vid_3f7a&pid_7901&col01#x", TRUE, TRUE},  {"\\\\?\\hid#ryx5000#pid_b8", TRUE, TRUE},
      {"\\\\?\\hid#vid_2c4d&pid_c000#x", FALSE, FALSE},      {"ryx1000", TRUE, FALSE},
  };
  for (const auto& c : cases) {
    // Starts at 7, which is neither TRUE nor FALSE, so the comparison also proves that the
    // function writes the flag, even for devices of another maker.
    BOOL multi = 7;
    EXPECT_EQ(IsMakerRawDevice(c.name, &multi), c.maker) << c.name;
    EXPECT_EQ(multi, c.multi) << c.name;
  }
}

}  // namespace
