// The class driver over a real minidriver (the tests' fake, FakeMinidriver.h): what the class
// asks at start, the read pump, writes, features and device-control requests with a user event,
// stop, restart and surprise removal.
#include <gtest/gtest.h>
#include <hidsdi.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/base/Fatal.h"
#include "platform/hidclass/HidClass.h"
#include "platform/hidclass/InputSink.h"
#include "platform/hidclass/MinidriverStack.h"
#include "tests/platform/hidclass/FakeMinidriver.h"

using namespace platform::hid;

namespace {

// The class's internal device-control codes, as the minidriver sees them.
constexpr uint32_t kGetDeviceDescriptor = 0xB0003, kGetReportDescriptor = 0xB0007, kReadReport = 0xB000B,
                   kGetString = 0xB0013, kActivate = 0xB001F, kGetAttributes = 0xB0027;
// Signed, so that a failure code comes out negative: 0xC0000001 becomes -1073741823, and a plain
// "less than 0" test on a status finds any of the three failures below.
constexpr int32_t kStatusSuccess = 0;
constexpr int32_t kStatusUnsuccessful = static_cast<int32_t>(0xC0000001);
constexpr int32_t kStatusNotSupported = static_cast<int32_t>(0xC00000BB);
constexpr int32_t kStatusInvalidParameter = static_cast<int32_t>(0xC000000D);
constexpr int32_t kStatusBufferTooSmall = static_cast<int32_t>(0xC0000023);

// Checks the condition, sleeps and repeats, with one last check after the final sleep. The number
// counts tries rather than time: Sleep(1) may last longer than a millisecond, so 5000 is a lower
// bound of about five seconds before giving up.
bool WaitUntil(const std::function<bool()>& condition, int ms = 5000) {
  for (int i = 0; i < ms; ++i) {
    if (condition()) return true;
    ::Sleep(1);
  }
  return condition();
}

// Holds one fake stack, the handles opened on it and a capture of verifier stops. TearDown judges
// every test a second time: whatever the body checked, it also fails if the stack left something
// in the kernel or raised a stop.
class HidMinidriverStack : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallHidClassDriver();
    // The sink outlives a single test, so reports of an earlier one must go before a test counts
    // what arrived.
    InputSink().Clear();
    m_capture.emplace();
  }
  void TearDown() override {
    // Handles go first, then the stack, and the leak check comes last, because an open handle or a
    // live stack would still hold kernel objects. A test may have reset the stack already;
    // resetting an empty pointer does nothing.
    for (HANDLE h : m_handles) ::CloseHandle(h);
    m_stack.reset();
    std::string why;
    EXPECT_TRUE(hidfake::KernelIsClean(&why)) << why;
    const auto stops = m_capture->Stops();
    // The choice keeps front() from being called on an empty list, since the message is built from
    // it.
    EXPECT_TRUE(stops.empty()) << (stops.empty() ? "" : stops.front());
    m_capture.reset();
  }

  void StartStack(hidfake::CFakeSettings settings = {}) {
    // The new stack is built before the assignment destroys the old one. A test that starts
    // several must therefore reset m_stack first, or two would exist at once.
    m_stack = std::make_unique<hidfake::CFakeStack>(std::move(settings));
    ASSERT_EQ(m_stack->Start(), kStatusSuccess);
    // Waits for the pump to have its full number of reads down at the minidriver. Tests that
    // complete a read or compare the pending count start from this state.
    ASSERT_TRUE(WaitUntil([] { return hidfake::PendingReads() == kPendingReadReports; }));
  }

  // The interface path of the collection with this usage page.
  std::string PathOf(USHORT usagePage) {
    // There is no device after a stop or a failed start, and the path is then empty.
    auto device = HidDeviceOfStack(m_stack->Pdo());
    if (!device) return {};
    const auto paths = device->InterfacePaths();
    // Paths and collections are matched by index, so both lists must keep the same order. If two
    // collections share a usage page, the first one wins.
    for (size_t i = 0; i < paths.size(); ++i)
      if (device->Descriptor().Collections[i].UsagePage == usagePage) return paths[i];
    return {};
  }

  HANDLE Open(USHORT usagePage, DWORD access = GENERIC_READ | GENERIC_WRITE, DWORD flags = 0) {
    // Sharing both ways lets a test hold several handles to one collection, as the write test
    // does.
    HANDLE h = ::CreateFileA(PathOf(usagePage).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, flags, nullptr);
    // A failed open is returned to the test but not kept, so TearDown closes valid handles only.
    if (h != INVALID_HANDLE_VALUE) m_handles.push_back(h);
    return h;
  }

  // Optional, so that the capture begins in SetUp and ends in TearDown after its stops were read,
  // not with the fixture object.
  std::optional<platform::CVerifierCapture> m_capture;
  std::unique_ptr<hidfake::CFakeStack> m_stack;
  std::vector<HANDLE> m_handles;
};

TEST_F(HidMinidriverStack, StartAsksForDescriptorsAttributesAndStringsAndTheyReachUserMode) {
  StartStack();
  auto requests = hidfake::InternalRequests();
  // The pump's reads can fall anywhere among the start requests and their number is not the point
  // here. Removing them keeps the order of the rest, which is compared exactly.
  requests.erase(std::remove(requests.begin(), requests.end(), kReadReport), requests.end());
  EXPECT_EQ(requests, (std::vector<uint32_t>{kGetDeviceDescriptor, kGetReportDescriptor, kGetAttributes, kGetString,
                                             kGetString, kGetString, kActivate}));
  // The longest input report takes 64 bytes, id byte included, and a read must have room for it.
  EXPECT_GE(hidfake::ReadBufferLength(), 64u);

  HANDLE mouse = Open(0x01, 0);  // attributes only
  ASSERT_NE(mouse, INVALID_HANDLE_VALUE);
  HIDD_ATTRIBUTES attributes{};
  ASSERT_TRUE(HidD_GetAttributes(mouse, &attributes));
  EXPECT_EQ(attributes.VendorID, hidfake::kVendorId);
  EXPECT_EQ(attributes.ProductID, hidfake::kProductId);
  EXPECT_EQ(attributes.VersionNumber, hidfake::kVersion);
  char16_t text[64] = {};
  // The length is in bytes, not characters: 64 characters of 2 bytes give 128.
  ASSERT_TRUE(HidD_GetProductString(mouse, text, sizeof text));
  EXPECT_EQ(std::u16string(text), hidfake::kProduct);
  ASSERT_TRUE(HidD_GetManufacturerString(mouse, text, sizeof text));
  EXPECT_EQ(std::u16string(text), hidfake::kManufacturer);
  ASSERT_TRUE(HidD_GetSerialNumberString(mouse, text, sizeof text));
  EXPECT_EQ(std::u16string(text), hidfake::kSerial);

  HANDLE vendor = Open(0xFF00);
  ASSERT_NE(vendor, INVALID_HANDLE_VALUE);
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  ASSERT_TRUE(HidD_GetPreparsedData(vendor, &preparsed));
  HIDP_CAPS caps{};
  EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
  HidD_FreePreparsedData(preparsed);
  // Lengths include the id byte: 63 data bytes make 64, and the feature's 2 data bytes make 3.
  EXPECT_EQ(caps.InputReportByteLength, 64);
  EXPECT_EQ(caps.OutputReportByteLength, 64);
  EXPECT_EQ(caps.FeatureReportByteLength, 3);
}

TEST_F(HidMinidriverStack, ADescriptorThatDoesNotParseFailsTheStart) {
  hidfake::CFakeSettings settings;
  settings.ReportDescriptor = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x81, 0x02};  // collection never closed
  // Built by hand because StartStack asserts that the start succeeds.
  m_stack = std::make_unique<hidfake::CFakeStack>(settings);
  EXPECT_LT(m_stack->Start(), 0);
  EXPECT_EQ(HidDeviceOfStack(m_stack->Pdo()), nullptr);
  EXPECT_TRUE(m_stack->IsRemoved());  // a failed start is followed by the removal
}

TEST_F(HidMinidriverStack, ReadPumpRoutesReportsByIdToTheSinkAndToTheHandlesQueues) {
  StartStack();
  HANDLE vendor = Open(0xFF00);
  HANDLE mouseReader = Open(0x01, GENERIC_READ);
  ASSERT_NE(vendor, INVALID_HANDLE_VALUE);
  ASSERT_NE(mouseReader, INVALID_HANDLE_VALUE);

  // The minidriver says it filled the whole buffer (64 bytes), as some do; the report is as long
  // as its id declares.
  ASSERT_TRUE(hidfake::CompleteRead({0x01, 0x01, 0x05, 0xFB}, 64));
  // Id 3 belongs to the vendor collection. The bytes after the first four stay zero, and the read
  // below must return all 64.
  std::vector<uint8_t> reply(64, 0);
  reply[0] = 0x03, reply[1] = 0x05, reply[2] = '3', reply[3] = 0x07;
  ASSERT_TRUE(hidfake::CompleteRead(reply, 64));
  ASSERT_TRUE(hidfake::CompleteRead({0x09, 0x01}));  // an id no collection has: dropped

  CSinkReport seen;
  ASSERT_TRUE(InputSink().WaitFor([](const CSinkReport& r) { return r.UsagePage == 0x01; }, 5000, &seen));
  EXPECT_EQ(seen.Usage, 0x02);
  // Four bytes, although the minidriver claimed 64: the length declared for id 1 cuts off the
  // rest.
  EXPECT_EQ(seen.Report, (std::vector<uint8_t>{0x01, 0x01, 0x05, 0xFB}));
  EXPECT_EQ(seen.DevicePath, PathOf(0x01));

  BYTE buffer[64] = {};
  DWORD got = 0;
  ASSERT_TRUE(::ReadFile(vendor, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, 64u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 64), reply);
  ASSERT_TRUE(::ReadFile(mouseReader, buffer, 4, &got, nullptr));
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{0x01, 0x01, 0x05, 0xFB}));

  // Every completed read is sent again; only the mouse report went to the sink.
  EXPECT_TRUE(WaitUntil([] { return hidfake::PendingReads() == kPendingReadReports; }));
  EXPECT_EQ(InputSink().Count(), 1u);
}

TEST_F(HidMinidriverStack, WritesCarryTheReportThroughAnMdlAndTheHandlesFileObject) {
  StartStack();
  HANDLE first = Open(0xFF00);
  // A second handle on the same collection; writing through first, second, first makes records 0
  // and 2 share a file object while record 1 differs.
  HANDLE second = Open(0xFF00);
  std::vector<uint8_t> report(64, 0);
  report[0] = 0x03, report[1] = 0x02, report[2] = '5', report[3] = 0x05;
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(first, report.data(), 64, &written, nullptr));
  EXPECT_EQ(written, 64u);
  ASSERT_TRUE(::WriteFile(second, report.data(), 64, &written, nullptr));
  ASSERT_TRUE(::WriteFile(first, report.data(), 64, &written, nullptr));

  const auto writes = hidfake::Writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].PacketReportId, 3);
  EXPECT_EQ(writes[0].PacketLength, 64u);
  // The id byte travels inside the data as well as in the packet's own field, so all 64 bytes must
  // match.
  EXPECT_EQ(writes[0].MdlBytes, report);
  // One file object per handle, the same for every request of that handle.
  EXPECT_NE(writes[0].FileObject, nullptr);
  EXPECT_NE(writes[0].FileObject, writes[1].FileObject);
  EXPECT_EQ(writes[0].FileObject, writes[2].FileObject);
}

TEST_F(HidMinidriverStack, FeatureRequestsReachTheMinidriverAndItsStatusesBecomeWin32Errors) {
  StartStack();
  HANDLE vendor = Open(0xFF00);
  // The first byte selects the report id; the other two are overwritten by the minidriver's
  // answer.
  BYTE feature[3] = {5, 0, 0};
  ASSERT_TRUE(HidD_GetFeature(vendor, feature, sizeof feature));
  EXPECT_EQ(feature[1], 0x42);
  EXPECT_EQ(feature[2], 0x43);
  BYTE set[3] = {5, 1, 2};
  ASSERT_TRUE(HidD_SetFeature(vendor, set, sizeof set));
  EXPECT_EQ(hidfake::FeaturesSet(), (std::vector<std::vector<uint8_t>>{{5, 1, 2}}));
  m_stack.reset();

  const struct {
    int32_t status;
    DWORD error;
  } cases[] = {
      {kStatusUnsuccessful, ERROR_GEN_FAILURE},
      {kStatusNotSupported, ERROR_NOT_SUPPORTED},
      {kStatusInvalidParameter, ERROR_INVALID_PARAMETER},
      {kStatusBufferTooSmall, ERROR_INSUFFICIENT_BUFFER},
  };
  // The status is a setting given when the stack is built, so each case needs a stack of its own.
  for (const auto& c : cases) {
    hidfake::CFakeSettings settings;
    settings.FeatureStatus = c.status;
    StartStack(settings);
    HANDLE h = Open(0xFF00);
    BYTE buffer[3] = {5, 0, 0};
    ::SetLastError(0);
    // The last error was just cleared, so a value left by an earlier call cannot satisfy the next
    // check.
    EXPECT_FALSE(HidD_GetFeature(h, buffer, sizeof buffer));
    EXPECT_EQ(::GetLastError(), c.error) << std::hex << c.status;
    // The handle stays open past its stack and is closed in TearDown.
    m_stack.reset();
  }
}

TEST_F(HidMinidriverStack, DeviceControlPassesTheUserEventThatTheDriverSets) {
  StartStack();
  HANDLE vendor = Open(0xFF00);
  // Manual reset: a successful wait does not clear the event.
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD returned = 0;
  // The handle value itself is passed in place of the input buffer pointer, with a length of 4.
  ASSERT_TRUE(::DeviceIoControl(vendor, hidfake::kRegisterEvent, event, 4, nullptr, 0, &returned, nullptr));
  ASSERT_EQ(hidfake::RegisteredEvents(), 1u);

  // The owner is the handle's file object, the same the handle's writes carry.
  std::vector<uint8_t> report(64, 0);
  report[0] = 0x03;
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(vendor, report.data(), 64, &written, nullptr));
  EXPECT_EQ(hidfake::EventOwner(0), hidfake::Writes().back().FileObject);

  // A zero timeout only polls. Unset here and set after SignalEvents, the event shows that the
  // driver's signal reached the user's handle.
  EXPECT_EQ(::WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  hidfake::SignalEvents();
  EXPECT_EQ(::WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  // Not an event (the device handle itself), a short input, unregistering from another handle.
  EXPECT_FALSE(::DeviceIoControl(vendor, hidfake::kRegisterEvent, vendor, 4, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(::DeviceIoControl(vendor, hidfake::kRegisterEvent, event, 2, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  HANDLE other = Open(0xFF00);
  EXPECT_FALSE(::DeviceIoControl(other, hidfake::kUnregisterEvent, event, 4, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  ASSERT_TRUE(::DeviceIoControl(vendor, hidfake::kUnregisterEvent, event, 4, nullptr, 0, &returned, nullptr));
  // One unregister brings the count to zero, so the refused calls above registered nothing.
  EXPECT_EQ(hidfake::RegisteredEvents(), 0u);
  ::CloseHandle(event);
}

TEST_F(HidMinidriverStack, StopCancelsReadsAndRemovesTheCollectionsAndRestartBringsThemBack) {
  StartStack();
  const std::string vendorPath = PathOf(0xFF00);
  // Overlapped, so that the read can stay pending while this same thread stops the stack.
  HANDLE vendor = Open(0xFF00, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = event;
  BYTE buffer[64];
  ASSERT_FALSE(::ReadFile(vendor, buffer, sizeof buffer, nullptr, &ov));
  ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

  ASSERT_EQ(m_stack->Stop(), kStatusSuccess);
  // Checked without waiting: the reads must be cancelled by the time Stop returns.
  EXPECT_EQ(hidfake::PendingReads(), 0u);
  DWORD got = 0;
  EXPECT_FALSE(::GetOverlappedResult(vendor, &ov, &got, TRUE));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(HidDeviceOfStack(m_stack->Pdo()), nullptr);
  std::vector<uint8_t> report(64, 0);
  report[0] = 0x03;
  // The structure still holds the finished read's result and is cleared before its next use.
  ov = OVERLAPPED{};
  ov.hEvent = event;
  EXPECT_FALSE(::WriteFile(vendor, report.data(), 64, nullptr, &ov));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(::CreateFileA(vendorPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);

  ASSERT_EQ(m_stack->Start(), kStatusSuccess);
  EXPECT_TRUE(WaitUntil([] { return hidfake::PendingReads() == kPendingReadReports; }));
  EXPECT_EQ(PathOf(0xFF00), vendorPath);  // the same device node keeps its paths
  // The test reads through a new handle after the restart; the one from before the stop is not
  // used again.
  HANDLE again = Open(0xFF00);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  std::vector<uint8_t> reply(64, 0);
  reply[0] = 0x03, reply[1] = 0x02, reply[2] = 'X';
  ASSERT_TRUE(hidfake::CompleteRead(reply));
  ASSERT_TRUE(::ReadFile(again, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(buffer[2], 'X');
  ::CloseHandle(event);
}

TEST_F(HidMinidriverStack, SurpriseRemovalWithReadsPendingLeavesNothingBehind) {
  StartStack();
  HANDLE vendor = Open(0xFF00, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD returned = 0;
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // On an overlapped handle the call may return FALSE while still pending; the second half then
  // waits for its result.
  ASSERT_TRUE(::DeviceIoControl(vendor, hidfake::kRegisterEvent, event, 4, nullptr, 0, &returned, &ov) ||
              ::GetOverlappedResult(vendor, &ov, &returned, TRUE));
  BYTE buffer[64];
  // Saved first, because clearing the structure on the next line would lose the event handle.
  HANDLE readEvent = ov.hEvent;
  ov = OVERLAPPED{};
  ov.hEvent = readEvent;
  ASSERT_FALSE(::ReadFile(vendor, buffer, sizeof buffer, nullptr, &ov));
  // The user's pending read adds nothing to the count: it waits in the class and is not sent down
  // as one more read.
  ASSERT_EQ(hidfake::PendingReads(), kPendingReadReports);

  // The event is still registered and a user read is still waiting, so removal itself has to
  // release both.
  ASSERT_EQ(m_stack->SurpriseRemove(), kStatusSuccess);
  DWORD got = 0;
  EXPECT_FALSE(::GetOverlappedResult(vendor, &ov, &got, TRUE));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  // A request made after the removal fails with the same error as the read that was pending during
  // it.
  EXPECT_FALSE(HidD_GetFeature(vendor, buffer, 3));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  ::CloseHandle(ov.hEvent);
  ::CloseHandle(event);
  // TearDown: the driver unloaded, no thread, read or event reference left, no verifier stop.
}

}  // namespace
