// Beep and removal events: registered by user mode through event packets (answered in the
// driver) and device-control codes, set by the touch beep and by the removal signal.
#include <chrono>
#include <map>
#include <thread>

#include "platform/base/Clock.h"
#include "platform/base/Dispatcher.h"
#include "tests/driver/support/PenTestDevice.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pentest::CPenDeviceTest;

// Registers events in the two ways open to user mode and checks which of them the driver sets.
// EventPacket() and EventOk() go through HookEventPacket and read the answer from the receive
// FIFO, while Control() sends a device-control request to the node. UserEvent() puts an event into
// a map under a handle value, and the resolver installed by SetUp looks it up there, so a handle
// must be entered before it is registered. Each registration belongs to a file object; m_fileA and
// m_fileB act as two different callers.
class CEventsTest : public CPenDeviceTest {
 protected:
  void SetUp() override {
    CPenDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    // User-mode event handles: small values, resolved as the Win32 machine would.
    platform::kernel::SetUserHandleResolver([this](HANDLE handle) -> std::shared_ptr<platform::CDispatcherObject> {
      std::lock_guard<std::mutex> guard(m_lock);
      auto it = m_userEvents.find(reinterpret_cast<ULONG_PTR>(handle));
      // A handle missing from the map resolves to null, which the driver answers with ok = 0.
      return it == m_userEvents.end() ? nullptr : it->second;
    });
  }
  void TearDown() override {
    // The device may be missing if SetUp failed. Registrations are dropped while it still exists,
    // before the base class takes it down.
    if (m_pen) {
      m_pen->JupCleanAllBeepEvent();
      m_pen->JUPCleanAllRemoveEvent();
    }
    CPenDeviceTest::TearDown();
    // The resolver captures this fixture, so it must not stay installed once the test object is
    // destroyed.
    platform::kernel::SetUserHandleResolver(nullptr);
  }

  // A user-mode event under handle value `value`.
  std::shared_ptr<platform::CEventObject> UserEvent(ULONG_PTR value) {
    auto event = std::make_shared<platform::CEventObject>(false, false);
    std::lock_guard<std::mutex> guard(m_lock);
    // Map and test share ownership, so a test can still read an event after the driver has let go
    // of it.
    m_userEvents[value] = event;
    return event;
  }

  // An event packet as user mode writes it: the reply the driver made for it.
  Bytes EventPacket(PFILE_OBJECT owner, UCHAR sub, UCHAR op, USHORT handle) {
    // The handle travels in 16 bits, low byte first: 0x124 becomes 24 01. Length 5 plus the two
    // leading bytes gives the 7 passed below.
    UCHAR packet[64] = {0x03, 0x05, '4', sub, op, static_cast<UCHAR>(handle & 0xFF), static_cast<UCHAR>(handle >> 8)};
    EXPECT_TRUE(m_pen->HookEventPacket(owner, packet, 7));
    Bytes reply(6);
    // Shrinks to what was read, so a missing or short answer shows as a wrong size.
    reply.resize(m_pen->m_pRxFifo->Read(reply.data(), 1, 6));
    return reply;
  }
  UCHAR EventOk(PFILE_OBJECT owner, UCHAR sub, UCHAR op, USHORT handle) {
    Bytes reply = EventPacket(owner, sub, op, handle);
    EXPECT_EQ(reply.size(), 6u);
    // EXPECT_EQ does not leave the function, so this guards the accesses below. 0xFF is neither of
    // the two ok values and fails the caller's comparison too.
    if (reply.size() != 6) return 0xFF;
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 5), (Bytes{0x03, 0x04, '4', sub, op}));
    return reply[5];
  }

  // A device-control request with `owner` as its file object and `handle` as its input.
  NTSTATUS Control(ULONG code, PFILE_OBJECT owner, HANDLE handle, ULONG inputLength = sizeof(ULONG)) {
    return m_node->SendIrp(IRP_MJ_DEVICE_CONTROL, 0, [&](PIRP, PIO_STACK_LOCATION stack) {
      stack->FileObject = owner;
      stack->Parameters.DeviceIoControl.IoControlCode = code;
      stack->Parameters.DeviceIoControl.InputBufferLength = inputLength;
      stack->Parameters.DeviceIoControl.OutputBufferLength = 0;
      // The handle itself is passed as the pointer value, not the address of a variable holding
      // it.
      stack->Parameters.DeviceIoControl.Type3InputBuffer = handle;
    });
  }

  FILE_OBJECT m_fileA{};
  FILE_OBJECT m_fileB{};
  // Guards m_userEvents, which the resolver reads and UserEvent() changes.
  std::mutex m_lock;
  std::map<ULONG_PTR, std::shared_ptr<platform::CEventObject>> m_userEvents;
};

TEST_F(CEventsTest, EventPacketsRegisterAndUnregisterPerOwner) {
  auto beep = UserEvent(0x124);
  auto removal = UserEvent(0x128);
  EXPECT_EQ(EventOk(&m_fileA, HID_BEEP_EVENT, 0, 0x124), 1);
  EXPECT_EQ(EventOk(&m_fileA, HID_REMOVE_EVENT, 0, 0x128), 1);
  // A handle that names no event of the caller.
  EXPECT_EQ(EventOk(&m_fileA, HID_BEEP_EVENT, 0, 0x999), 0);
  // An unknown operation is answered with ok = 0.
  EXPECT_EQ(EventOk(&m_fileA, HID_BEEP_EVENT, 7, 0x124), 0);

  // Sets only the beep table; the removal event registered by the same owner stays clear.
  m_pen->SetAllBeepEvents();
  EXPECT_TRUE(beep->IsSet());
  EXPECT_FALSE(removal->IsSet());

  // The right handle from another file object does not unregister.
  EXPECT_EQ(EventOk(&m_fileB, HID_BEEP_EVENT, 1, 0x124), 0);
  EXPECT_EQ(EventOk(&m_fileA, HID_BEEP_EVENT, 1, 0x124), 1);
  // The entry is already gone, so a second removal is refused.
  EXPECT_EQ(EventOk(&m_fileA, HID_BEEP_EVENT, 1, 0x124), 0);
  // The event is still set from the first beep and has to be reset before the check can show that
  // no new one arrived.
  beep->Reset();
  m_pen->SetAllBeepEvents();
  EXPECT_FALSE(beep->IsSet());

  EXPECT_EQ(EventOk(&m_fileA, HID_REMOVE_EVENT, 1, 0x128), 1);
  m_pen->FireRemoveEvents();
  EXPECT_FALSE(removal->IsSet());
}

TEST_F(CEventsTest, OtherPacketsAreNotEventPackets) {
  // The command is '4' as in an event packet, but item 0x04 is neither the beep nor the removal
  // item.
  UCHAR item[64] = {0x03, 0x03, '4', 0x04, 0x11};
  EXPECT_FALSE(m_pen->HookEventPacket(&m_fileA, item, 5));
  // Has the length and handle bytes of an event packet, but the command is '5'.
  UCHAR get[64] = {0x03, 0x05, '5', 0x10, 0x00, 0x24, 0x01};
  EXPECT_FALSE(m_pen->HookEventPacket(&m_fileA, get, 7));
  EXPECT_FALSE(m_pen->HookEventPacket(&m_fileA, get, 0));
  // A packet that is not taken must not be answered either.
  EXPECT_EQ(m_pen->m_pRxFifo->Count(), 0u);
}

TEST_F(CEventsTest, TablesRefuseTheSeventeenthBeepAndTheSixtyFifthRemoval) {
  std::vector<std::shared_ptr<platform::CEventObject>> events;
  // Two events more than the removal table holds, with handles from 0x200 in steps of 4.
  for (ULONG i = 0; i < 66; ++i) events.push_back(UserEvent(0x200 + 4 * i));
  for (ULONG i = 0; i < BEEP_EVENT_COUNT; ++i) EXPECT_EQ(EventOk(&m_fileA, HID_BEEP_EVENT, 0, 0x200 + 4 * i), 1) << i;
  EXPECT_EQ(EventOk(&m_fileA, HID_BEEP_EVENT, 0, 0x200 + 4 * 16), 0);
  // The same handles are accepted again although the beep table is full, since the two tables are
  // separate.
  for (ULONG i = 0; i < REMOVE_EVENT_COUNT; ++i) {
    EXPECT_EQ(EventOk(&m_fileA, HID_REMOVE_EVENT, 0, 0x200 + 4 * i), 1) << i;
  }
  EXPECT_EQ(EventOk(&m_fileA, HID_REMOVE_EVENT, 0, 0x200 + 4 * 64), 0);
  // A freed entry takes the next registration.
  EXPECT_EQ(EventOk(&m_fileA, HID_BEEP_EVENT, 1, 0x200 + 4 * 3), 1);
  // This is the handle refused above as the seventeenth; it fits now that entry 3 has been given
  // back.
  EXPECT_EQ(EventOk(&m_fileA, HID_BEEP_EVENT, 0, 0x200 + 4 * 16), 1);

  m_pen->FireRemoveEvents();
  for (ULONG i = 0; i < REMOVE_EVENT_COUNT; ++i) EXPECT_TRUE(events[i]->IsSet()) << i;
  // The refused sixty-fifth registration left nothing behind that could be set.
  EXPECT_FALSE(events[64]->IsSet());
  // The clean-ups drop every registration without setting anything.
  for (auto& e : events) e->Reset();
  m_pen->JupCleanAllBeepEvent();
  m_pen->JUPCleanAllRemoveEvent();
  m_pen->SetAllBeepEvents();
  m_pen->FireRemoveEvents();
  for (auto& e : events) EXPECT_FALSE(e->IsSet());
  EXPECT_EQ(EventOk(&m_fileA, HID_BEEP_EVENT, 1, 0x200), 0);
}

TEST_F(CEventsTest, DeviceControlCodesRegisterUntilTheRemovalSignal) {
  KEVENT beep;
  KEVENT removal;
  // A notification event stays set until it is cleared, so the state can be read later and needs
  // KeClearEvent between steps.
  KeInitializeEvent(&beep, NotificationEvent, FALSE);
  KeInitializeEvent(&removal, NotificationEvent, FALSE);
  HANDLE hBeep = platform::kernel::InsertKernelHandleForTest(&beep);
  HANDLE hRemoval = platform::kernel::InsertKernelHandleForTest(&removal);

  EXPECT_EQ(Control(IOCTL_REFERENCE_EVENT, &m_fileA, hBeep), STATUS_SUCCESS);
  EXPECT_EQ(Control(IOCTL_REFERENCE_REMOVE_EVENT, &m_fileA, hRemoval), STATUS_SUCCESS);
  // Three input bytes are fewer than the ULONG required.
  EXPECT_EQ(Control(IOCTL_REFERENCE_EVENT, &m_fileA, hBeep, 3), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Control(IOCTL_REFERENCE_EVENT, &m_fileA, nullptr), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Control(0x80002003u, &m_fileA, hBeep), STATUS_UNSUCCESSFUL);
  // The event is registered, but for m_fileA; another file object cannot release it.
  EXPECT_EQ(Control(IOCTL_DEREFERENCE_EVENT, &m_fileB, hBeep), STATUS_UNSUCCESSFUL);

  m_pen->SetAllBeepEvents();
  EXPECT_TRUE(KeReadStateEvent(&beep));
  KeClearEvent(&beep);
  EXPECT_EQ(Control(IOCTL_DEREFERENCE_EVENT, &m_fileA, hBeep), STATUS_SUCCESS);
  m_pen->SetAllBeepEvents();
  EXPECT_FALSE(KeReadStateEvent(&beep));

  // Besides setting the registered removal events, this call ends the acceptance of control codes.
  m_pen->FireRemoveEvents();
  EXPECT_TRUE(KeReadStateEvent(&removal));
  // From now on every code is refused; the request keeps the status set before the handler.
  for (ULONG code : {IOCTL_REFERENCE_EVENT, IOCTL_DEREFERENCE_EVENT, IOCTL_REFERENCE_REMOVE_EVENT,
                     IOCTL_DEREFERENCE_REMOVE_EVENT, 0x80002003u}) {
    EXPECT_EQ(Control(code, &m_fileA, hBeep), STATUS_NOT_SUPPORTED) << std::hex << code;
  }
  // The removal event is still registered at this point. It is dropped before its handle is closed
  // and the KEVENT on the stack goes away.
  m_pen->JUPCleanAllRemoveEvent();
  ZwClose(hBeep);
  ZwClose(hRemoval);
}

TEST_F(CEventsTest, TouchBeepSoundsTheSpeakerOrSetsTheBeepEvents) {
  platform::CClockSpeedScope fast(20);
  auto beep = UserEvent(0x300);
  EXPECT_EQ(EventOk(&m_fileA, HID_BEEP_EVENT, 0, 0x300), 1);
  // Discards tones recorded earlier, so that the count below covers this test only.
  platform::kernel::TakeSpeakerTones();
  m_pen->m_BeepFrequency = 1000;
  m_pen->m_BeepDuration = 40;

  // Buzzer on touch-down only.
  m_pen->m_BeepMode = 0x11;
  m_pen->TouchBeep(2);
  m_pen->TouchBeep(3);
  m_pen->TouchBeep(1);
  ASSERT_TRUE(platform::kernel::WaitForSpeakerTones(1, 5000));
  // Gives an unwanted second tone time to appear before exactly one is expected.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto tones = platform::kernel::TakeSpeakerTones();
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_NEAR(static_cast<double>(tones[0].FrequencyHz), 1000.0, 5.0);
  EXPECT_FALSE(beep->IsSet());

  // Sound-card events on release only.
  m_pen->m_BeepMode = 0x22;
  m_pen->TouchBeep(1);
  EXPECT_FALSE(beep->IsSet());
  m_pen->TouchBeep(2);
  EXPECT_TRUE(beep->IsSet());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(platform::kernel::TakeSpeakerTones().empty());

  // Both outputs for one touch.
  beep->Reset();
  // High digit 3 combines both outputs, so one touch-down sets the event and sounds the buzzer.
  m_pen->m_BeepMode = 0x31;
  m_pen->TouchBeep(1);
  EXPECT_TRUE(beep->IsSet());
  EXPECT_TRUE(platform::kernel::WaitForSpeakerTones(1, 5000));
}

TEST_F(CEventsTest, DeviceNameGoesOutAsShortVendorPackets) {
  std::strcpy(m_pen->m_szChipName, "PCAP7200");
  // The name is written directly into the buffer, so its state is set to done by hand as well.
  m_pen->m_ucChipNameState = STEP_DONE;
  m_pen->SendDeviceName();
  Bytes all(64);
  // Asks for more than the 12 bytes expected, so an extra packet would show up in the comparison.
  all.resize(m_pen->m_pRxFifo->Read(all.data(), 1, 64));
  // The first packet has the length 8 and two characters, the others a 0 and three characters
  // each: 2 + 3 + 3 = 8.
  const Bytes expected = {0x03, 0x04, 'E', 8, 'P', 'C',   //
                          0x03, 0x04, 0x00, 'A', 'P', '7',  //
                          0x03, 0x04, 0x00, '2', '0', '0'};
  EXPECT_EQ(all, expected);
}

}  // namespace
