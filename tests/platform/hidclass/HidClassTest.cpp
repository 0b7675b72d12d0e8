// The HID class stand-in with a device of the test's own: interface paths, per-handle input
// queues, writes, features, strings, capabilities, sharing, removal and device notices.
#include <dbt.h>
#include <gtest/gtest.h>
#include <hidsdi.h>
#include <setupapi.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "platform/devices/DeviceInterfaces.h"
#include "platform/hidclass/HidClass.h"

using namespace platform::hid;

namespace {

// Mouse (report id 1, 6 bytes with the id) and a vendor collection (report id 3, 64-byte input
// and output reports, feature report 7 of 4 bytes).
const std::vector<uint8_t> kTwoCollections = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01,        // mouse, report id 1
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x05, 0x81, 0x03,                    // buttons and padding
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xFF, 0x7F, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02,
    0xC0,
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03,  // vendor, report id 3
    0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F, 0x81, 0x02,  // 63 bytes in
    0x09, 0x01, 0x95, 0x3F, 0x91, 0x02,                    // 63 bytes out
    0x85, 0x07, 0x09, 0x02, 0x95, 0x03, 0xB1, 0x02,        // feature 7: 3 bytes
    0xC0,
};

// A gamepad-like device: one collection, no report ids, 2-byte input reports.
const std::vector<uint8_t> kOneCollection = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xFF, 0x00,
    0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xC0,
};

// The device's side of the tests. It records what reaches it and answers writes at once, or keeps
// the completion callback when m_holdWrites is set, so that a test decides when the write ends.
class CTestBackend : public CHidDeviceBackend {
 public:
  void WriteReport(const std::vector<uint8_t>& report, std::function<void(DWORD)> done) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_writes.push_back(report);
    if (m_holdWrites) {
      // There is one slot, so a second held write would replace the first one's callback.
      m_held = std::move(done);
    } else {
      // Runs with m_lock held, so the callback must not lead back into WriteReport on this thread.
      done(ERROR_SUCCESS);
    }
  }
  DWORD GetFeature(uint8_t* buffer, size_t length) override {
    // Byte 0 is the report id and stays as the caller set it. A 4-byte buffer with id 7 comes back
    // as 07 A1 A2 A3.
    for (size_t i = 1; i < length; ++i) buffer[i] = static_cast<uint8_t>(0xA0 + i);
    return ERROR_SUCCESS;
  }
  DWORD SetFeature(const uint8_t* buffer, size_t length) override {
    m_feature.assign(buffer, buffer + length);
    return ERROR_SUCCESS;
  }
  std::mutex m_lock;
  std::vector<std::vector<uint8_t>> m_writes;
  std::vector<uint8_t> m_feature;
  bool m_holdWrites = false;
  std::function<void(DWORD)> m_held;
};

// The product id is a parameter so that devices living side by side get different paths. No
// manufacturer is set, and the string test relies on that.
CHidDeviceConfig Config(const std::vector<uint8_t>& descriptor, USHORT pid) {
  CHidDeviceConfig c;
  c.VendorID = 0x3F7A;
  c.ProductID = pid;
  c.Product = u"Test Panel";
  c.ReportDescriptor = descriptor;
  return c;
}

// Handles are overlapped, so reads and writes need an OVERLAPPED and may stay pending. Access 0
// opens for attributes only, and the default share mode lets several handles coexist.
HANDLE Open(const std::string& path, DWORD access, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) {
  return CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// Lists the present HID interfaces through the setup API, as an application would, so tests can
// compare that view with the device's own paths.
std::vector<std::string> EnumeratedPaths() {
  GUID guid;
  HidD_GetHidGuid(&guid);
  std::vector<std::string> paths;
  HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  EXPECT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA itf{};
  itf.cbSize = sizeof itf;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &itf); ++i) {
    DWORD size = 0;
    // The first call has no buffer and must fail; it only fetches the size needed for this path.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &itf, nullptr, 0, &size, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    // This is the size of the fixed structure, not of the buffer, which also has to hold the path.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA devinfo{};
    devinfo.cbSize = sizeof devinfo;
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &itf, detail, size, nullptr, &devinfo));
    paths.push_back(detail->DevicePath);
  }
  // Tells a normal end of the list from another failure. It has to come before the list is
  // destroyed, since that call may change the last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

// Each test gets a fresh two-collection device. The paths follow the order of the collections in
// the descriptor: the mouse first, then the vendor collection.
class HidClass : public ::testing::Test {
 protected:
  void SetUp() override {
    m_backend = std::make_shared<CTestBackend>();
    m_device = CHidDevice::Create(Config(kTwoCollections, 0x7201), m_backend);
    ASSERT_TRUE(m_device);
    m_mouse = m_device->InterfacePaths().at(0);
    m_vendor = m_device->InterfacePaths().at(1);
  }
  void TearDown() override {
    // The pointer is null when creation failed. The removal test has already removed its device,
    // so Remove gets a second call here and must accept it.
    if (m_device) m_device->Remove();
  }
  std::shared_ptr<CTestBackend> m_backend;
  std::shared_ptr<CHidDevice> m_device;
  std::string m_mouse, m_vendor;
};

TEST_F(HidClass, EachTopLevelCollectionIsAnInterface) {
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // path begins with this text.
  EXPECT_EQ(m_mouse.rfind("\\\\?\\hid#vid_3f7a&pid_7201&col01#", 0), 0u) << m_mouse;
  EXPECT_EQ(m_vendor.rfind("\\\\?\\hid#vid_3f7a&pid_7201&col02#", 0), 0u) << m_vendor;
  EXPECT_NE(m_vendor.find("#{4d1e55b2-f16f-11cf-88cb-001111000030}"), std::string::npos);
  auto single = CHidDevice::Create(Config(kOneCollection, 0x0001), std::make_shared<CTestBackend>());
  ASSERT_TRUE(single);
  // A device with a single collection has no col part in its path.
  EXPECT_EQ(single->InterfacePaths().at(0).rfind("\\\\?\\hid#vid_3f7a&pid_0001#", 0), 0u);
  auto paths = EnumeratedPaths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), m_vendor), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), single->InterfacePaths().at(0)), 1);
  single->Remove();
  paths = EnumeratedPaths();
  // The object still tells its paths after removal; only the enumeration has lost them.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), single->InterfacePaths().at(0)), 0);
}

TEST_F(HidClass, AttributesStringsAndCapabilities) {
  HANDLE h = Open(m_vendor, 0);  // attributes only
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HIDD_ATTRIBUTES attributes{};
  EXPECT_TRUE(HidD_GetAttributes(h, &attributes));
  EXPECT_EQ(attributes.VendorID, 0x3F7A);
  EXPECT_EQ(attributes.ProductID, 0x7201);
  WCHAR text[32];
  // The filler shows where writing stopped: a character that still reads 0xEEEE was not touched.
  std::memset(text, 0xEE, sizeof text);
  // "Test Panel" is 10 characters: 20 bytes fill the buffer with no room for the terminator.
  EXPECT_TRUE(HidD_GetProductString(h, text, 20));
  EXPECT_EQ(std::u16string(text, 10), u"Test Panel");
  EXPECT_EQ(text[10], 0xEEEE);
  std::memset(text, 0xEE, sizeof text);
  // 18 bytes hold 9 characters, so the final "l" is lost and no terminator is written.
  EXPECT_TRUE(HidD_GetProductString(h, text, 18));  // cut to what fits
  EXPECT_EQ(std::u16string(text, 9), u"Test Pane");
  EXPECT_EQ(text[9], 0xEEEE);
  // One byte cannot hold even one 16-bit character, so this fails instead of returning an empty
  // cut.
  EXPECT_FALSE(HidD_GetProductString(h, text, 1));
  EXPECT_TRUE(HidD_GetProductString(h, text, sizeof text));
  EXPECT_EQ(std::u16string(text), u"Test Panel");
  EXPECT_FALSE(HidD_GetManufacturerString(h, text, sizeof text));  // the device has none

  PHIDP_PREPARSED_DATA preparsed = nullptr;
  ASSERT_TRUE(HidD_GetPreparsedData(h, &preparsed));
  HIDP_CAPS caps{};
  EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
  EXPECT_EQ(caps.UsagePage, 0xFF00);
  EXPECT_EQ(caps.Usage, 1);
  // Lengths count the report id: 63 data bytes make 64 here, and the 3 feature bytes make 4 below.
  EXPECT_EQ(caps.InputReportByteLength, 64);
  EXPECT_EQ(caps.OutputReportByteLength, 64);
  EXPECT_EQ(caps.FeatureReportByteLength, 4);
  EXPECT_TRUE(HidD_FreePreparsedData(preparsed));
  // Memory that did not come from HidD_GetPreparsedData must be refused, not read as capabilities.
  int bogus[32] = {};
  EXPECT_EQ(HidP_GetCaps(reinterpret_cast<PHIDP_PREPARSED_DATA>(bogus), &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);

  // An attributes-only handle cannot transfer.
  OVERLAPPED ov{};
  BYTE report[64] = {3};
  EXPECT_FALSE(WriteFile(h, report, 64, nullptr, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
}

TEST_F(HidClass, WritesGoToTheDeviceWithExactLengthAndKnownReportId) {
  HANDLE h = Open(m_vendor, GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = event;
  BYTE report[64] = {0x03, 0x01, 'A'};
  DWORD written = 0;
  // The backend calls its callback inside WriteReport, so the write is already finished and
  // returns TRUE with the count.
  EXPECT_TRUE(WriteFile(h, report, 64, &written, &ov));
  EXPECT_EQ(written, 64u);
  ASSERT_EQ(m_backend->m_writes.size(), 1u);
  EXPECT_EQ(m_backend->m_writes[0][2], 'A');

  // One byte too few and one too many fail on length. The last case has the right length but id 1,
  // which belongs to the mouse collection, and so gets a different error.
  struct Case {
    DWORD length;
    BYTE id;
    DWORD error;
  } cases[] = {{63, 3, ERROR_INVALID_USER_BUFFER}, {65, 3, ERROR_INVALID_USER_BUFFER}, {64, 1, ERROR_INVALID_PARAMETER}};
  // Sized for the longest case, so the 65-byte write stays inside the array.
  BYTE big[65] = {};
  for (const Case& c : cases) {
    big[0] = c.id;
    EXPECT_FALSE(WriteFile(h, big, c.length, &written, &ov)) << c.length;
    EXPECT_EQ(GetLastError(), c.error) << c.length;
  }
  // Still the one write from above: the refused ones did not reach the backend.
  EXPECT_EQ(m_backend->m_writes.size(), 1u);

  // A write the device never finishes is ended by CancelIo.
  m_backend->m_holdWrites = true;
  EXPECT_FALSE(WriteFile(h, report, 64, &written, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  // Starting a write resets the event, so a timeout here shows that this write is really pending
  // and that the first one's signal is gone.
  EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);
  CancelIo(h);
  // Waits until the cancelled write has ended, after which the OVERLAPPED and its event are no
  // longer in use by it.
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &written, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  // The backend still has the callback of the cancelled write. Calling it must not complete the
  // write again, so the byte count stays 0.
  m_backend->m_held(ERROR_SUCCESS);  // too late: nothing changes
  EXPECT_EQ(static_cast<DWORD>(ov.InternalHigh), 0u);
  CloseHandle(event);
  CloseHandle(h);
}

// One delivered report must reach both handles, and each handle then reads, limits and flushes its
// own queue.
TEST_F(HidClass, EveryReaderHasItsOwnQueue) {
  HANDLE a = Open(m_vendor, GENERIC_READ | GENERIC_WRITE);
  HANDLE b = Open(m_vendor, GENERIC_READ);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  const uint8_t reply[] = {0x03, 0x02, 'A', 0x55};  // shorter than 64: padded with zeros
  EXPECT_TRUE(m_device->DeliverInputReport(reply, sizeof reply));
  // No collection declares id 9, so the report is refused and enters no queue.
  const uint8_t unknownId[] = {0x09, 0x00};
  EXPECT_FALSE(m_device->DeliverInputReport(unknownId, sizeof unknownId));
  for (HANDLE h : {a, b}) {
    OVERLAPPED ov{};
    BYTE buffer[64];
    // With this filler in place, the zeros checked at bytes 4 and 63 can only come from the
    // padding.
    std::memset(buffer, 0xEE, sizeof buffer);
    DWORD got = 0;
    // The report was queued before the read, so the read finishes at once and needs no event.
    EXPECT_TRUE(ReadFile(h, buffer, 64, &got, &ov));
    EXPECT_EQ(got, 64u);
    EXPECT_EQ(buffer[3], 0x55);
    EXPECT_EQ(buffer[4], 0x00);
    EXPECT_EQ(buffer[63], 0x00);
  }
  // A buffer shorter than the input report length is refused.
  OVERLAPPED ov{};
  BYTE small[63];
  EXPECT_FALSE(ReadFile(a, small, sizeof small, nullptr, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  // With two buffers the oldest of three waiting reports is lost.
  EXPECT_TRUE(HidD_SetNumInputBuffers(a, 2));
  // Reports 1, 2 and 3 go into two places: 3 pushes out 1, and the next read returns 2.
  for (uint8_t n = 1; n <= 3; ++n) {
    const uint8_t r[] = {0x03, 0x02, 'A', n};
    m_device->DeliverInputReport(r, sizeof r);
  }
  BYTE buffer[64];
  DWORD got;
  EXPECT_TRUE(ReadFile(a, buffer, 64, &got, &ov));
  EXPECT_EQ(buffer[3], 2);
  // Report 3 is still waiting. If the flush left it there, the read below would return it instead
  // of staying pending.
  EXPECT_TRUE(HidD_FlushQueue(a));
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ov.hEvent = event;
  EXPECT_FALSE(ReadFile(a, buffer, 64, &got, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  // The pending read points at buffer and ov on this stack, so it must end before the test
  // returns.
  CancelIo(a);
  CloseHandle(event);
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(HidClass, RemovalFailsPendingReadsAndLaterOpens) {
  HANDLE h = Open(m_vendor, GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = event;
  BYTE buffer[64];
  DWORD got = 0;
  EXPECT_FALSE(ReadFile(h, buffer, 64, &got, &ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  // This thread is about to block in GetOverlappedResult, so the removal has to come from another
  // one. The short sleep lets the wait begin first, but the result is the same in either order.
  std::thread remover([&] {
    Sleep(10);
    m_device->Remove();
  });
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &got, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  // The checks below need the removal to be complete, not just begun.
  remover.join();
  EXPECT_FALSE(ReadFile(h, buffer, 64, &got, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  BYTE report[64] = {3};
  EXPECT_FALSE(WriteFile(h, report, 64, &got, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  // A handle that was already open reports a lost device, while a new open finds no such path,
  // hence the two different errors.
  EXPECT_EQ(Open(m_vendor, GENERIC_READ | GENERIC_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(m_device->DeliverInputReport(report, 64));
  CloseHandle(event);
  CloseHandle(h);
}

// Share mode 0 must shut out a second reader or writer, but not an open that asks for no access.
TEST_F(HidClass, SharingIsCheckedButAttributeOpensAlwaysWork) {
  HANDLE exclusive = Open(m_vendor, GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  // This open allows sharing itself, yet it fails because the handle already open does not.
  EXPECT_EQ(Open(m_vendor, GENERIC_READ | GENERIC_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  HANDLE attributes = Open(m_vendor, 0);
  EXPECT_NE(attributes, INVALID_HANDLE_VALUE);
  CloseHandle(attributes);
  CloseHandle(exclusive);
  // Closing the exclusive handle must give its claim back, or this open would fail too.
  HANDLE again = Open(m_vendor, GENERIC_READ | GENERIC_WRITE);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

TEST_F(HidClass, FeatureReportsReachTheDevice) {
  HANDLE h = Open(m_vendor, GENERIC_READ | GENERIC_WRITE);
  BYTE feature[4] = {0x07, 0, 0, 0};
  EXPECT_TRUE(HidD_GetFeature(h, feature, sizeof feature));
  // The backend fills byte i with 0xA0 + i, so these two values show that the buffer went to the
  // device and came back unshifted.
  EXPECT_EQ(feature[1], 0xA1);
  EXPECT_EQ(feature[3], 0xA3);
  BYTE set[4] = {0x07, 1, 2, 3};
  EXPECT_TRUE(HidD_SetFeature(h, set, sizeof set));
  EXPECT_EQ(m_backend->m_feature, std::vector<uint8_t>({7, 1, 2, 3}));
  // Id 5 is not declared by the vendor collection, whose only feature report is 7.
  BYTE wrongId[4] = {0x05};
  EXPECT_FALSE(HidD_GetFeature(h, wrongId, sizeof wrongId));
  // One byte less than the 4 that the capabilities give.
  EXPECT_FALSE(HidD_GetFeature(h, feature, 3));  // shorter than the feature length
  HANDLE mouse = Open(m_mouse, GENERIC_READ);
  EXPECT_FALSE(HidD_GetFeature(mouse, feature, sizeof feature));  // the mouse has no features
  CloseHandle(mouse);
  CloseHandle(h);
}

// Device notices reach a window that pumps its messages.
struct CNoticeLog {
  std::mutex lock;
  // Each entry pairs the event code from wParam with the interface path, in order of arrival.
  std::vector<std::pair<WPARAM, std::string>> interfaceNotices;
  std::vector<std::pair<WPARAM, HANDLE>> handleNotices;
};
// The window procedure has no other way to reach the log. It points at a local of the test, so it
// must be set before notices can arrive and cleared before that local is gone.
CNoticeLog* g_log = nullptr;

// Records device notices by kind. A change message without data has nothing to record and goes to
// the default procedure.
LRESULT CALLBACK NoticeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DEVICECHANGE && lParam) {
    // The broadcast structures share this header, and its type field says which cast is valid.
    auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(lParam);
    std::lock_guard<std::mutex> guard(g_log->lock);
    if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
      g_log->interfaceNotices.emplace_back(wParam, reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam)->dbcc_name);
    if (header->dbch_devicetype == DBT_DEVTYP_HANDLE)
      g_log->handleNotices.emplace_back(wParam, reinterpret_cast<DEV_BROADCAST_HANDLE*>(lParam)->dbch_handle);
    return TRUE;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(HidNotices, ArrivalAndRemovalReachRegisteredWindows) {
  CNoticeLog log;
  g_log = &log;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = NoticeProc;
  wc.lpszClassName = "HidNoticeTest";
  RegisterClassExA(&wc);
  // A message-only window gets no broadcasts, so what the log holds must come from the two
  // registrations below.
  HWND hwnd = CreateWindowExA(0, "HidNoticeTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);

  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  HidD_GetHidGuid(&filter.dbcc_classguid);
  // Registered before the device is created, or its arrival would be missed.
  HDEVNOTIFY classNotify = RegisterDeviceNotificationA(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(classNotify, nullptr);

  auto device = CHidDevice::Create(Config(kOneCollection, 0x4500), std::make_shared<CTestBackend>());
  const std::string path = device->InterfacePaths().at(0);
  HANDLE file = Open(path, GENERIC_READ);
  DEV_BROADCAST_HANDLE handleFilter{};
  handleFilter.dbch_size = 44;  // the size a 32-bit caller passes
  handleFilter.dbch_devicetype = DBT_DEVTYP_HANDLE;
  handleFilter.dbch_handle = file;
  HDEVNOTIFY handleNotify = RegisterDeviceNotificationA(hwnd, &handleFilter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(handleNotify, nullptr);
  // The file is still open, so this one removal must produce both an interface notice and a handle
  // notice.
  device->Remove();

  // The notices are sent; this thread must pump for them to arrive.
  std::atomic<bool> flushed{false};
  // Flushing waits for the notices, and they need this thread to pump, so waiting here directly
  // would block both sides.
  std::thread flusher([&] {
    platform::devices::FlushDeviceNotices();
    flushed = true;
  });
  MSG msg;
  // PeekMessageA also lets messages sent from other threads reach the window procedure, even when
  // it returns nothing. The flag ends the loop once the flush is over.
  while (!flushed) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(1);
  }
  flusher.join();
  {
    std::lock_guard<std::mutex> guard(log.lock);
    // The count is asserted first because the lines below index into the list.
    ASSERT_EQ(log.interfaceNotices.size(), 2u);
    EXPECT_EQ(log.interfaceNotices[0], std::make_pair(static_cast<WPARAM>(DBT_DEVICEARRIVAL), path));
    EXPECT_EQ(log.interfaceNotices[1], std::make_pair(static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE), path));
    ASSERT_EQ(log.handleNotices.size(), 1u);
    EXPECT_EQ(log.handleNotices[0], std::make_pair(static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE), file));
  }
  EXPECT_TRUE(UnregisterDeviceNotification(handleNotify));
  EXPECT_TRUE(UnregisterDeviceNotification(classNotify));
  // The registration is already gone, so a second attempt must fail.
  EXPECT_FALSE(UnregisterDeviceNotification(classNotify));
  CloseHandle(file);
  // The window goes while the log still exists; only then is the pointer cleared.
  DestroyWindow(hwnd);
  g_log = nullptr;
}

}  // namespace
