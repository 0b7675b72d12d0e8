// The shared report transfers at their time-out, against a vendor collection whose device sends
// nothing and never finishes a write: a transfer that the device completes just as the helper
// cancels it keeps its count (a report read at the deadline reaches the caller; a write that went
// through is not reported as failed, so its caller does not send it again), and one that is
// simply cancelled moved nothing.
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/win32/File.h"
#include "tests/touchcore/TouchMachine.h"
#include "touchcore/transfer/HidTransfer.h"

using namespace touchtest;

namespace {

constexpr DWORD kReportLength = 64;  // report id 3 and 63 bytes, both ways
constexpr DWORD kTimeoutMs = 50;

// Takes every output report and holds on to it: the write stays pending until it is cancelled.
class CHoldingDevice : public platform::hid::CHidDeviceBackend {
 public:
  void WriteReport(const std::vector<uint8_t>& report, std::function<void(DWORD)> done) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_writes.push_back(report);
    m_held.push_back(std::move(done));
  }
  size_t Writes() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_writes.size();
  }

 private:
  std::mutex m_lock;
  std::vector<std::vector<uint8_t>> m_writes;
  std::vector<std::function<void(DWORD)>> m_held;
};

class TransferAtTimeOut : public ::testing::Test {
 protected:
  void SetUp() override {
    m_backend = std::make_shared<CHoldingDevice>();
    m_device = CreateVendorDevice(0x4C02, u"Holding Panel", m_backend);
    ASSERT_TRUE(m_device);
    const auto paths = m_device->InterfacePaths();
    ASSERT_EQ(paths.size(), 2u);  // the second is the vendor collection
    m_handle = ::CreateFileA(paths[1].c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(m_handle, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
    if (m_device) m_device->Remove();
  }
  std::shared_ptr<CHoldingDevice> m_backend;
  std::shared_ptr<platform::hid::CHidDevice> m_device;
  HANDLE m_handle = INVALID_HANDLE_VALUE;
};

TEST_F(TransferAtTimeOut, ARequestThatCompletesAsItIsCancelledKeepsItsCount) {
  std::vector<BYTE> report(kReportLength);
  for (DWORD i = 0; i < kReportLength; ++i) report[i] = static_cast<BYTE>(i * 7 + 3);
  report[0] = 0x03;
  const BYTE out[kReportLength] = {0x03, 0x02, '4', 0x01};
  const struct {
    const char* name;
    bool write;
    bool completesAtCancel;
    DWORD count;  // what the helper reports
  } cases[] = {
      {"a read completed with a report as it is cancelled", false, true, kReportLength},
      {"a read cancelled with nothing", false, false, 0},
      {"a write completed as it is cancelled", true, true, kReportLength},
      {"a write the device never finishes", true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.completesAtCancel) {
      ASSERT_TRUE(platform::win32::CompleteNextCancelledRequest(m_handle, report));
    }
    if (c.write) {
      const size_t before = m_backend->Writes();
      EXPECT_EQ(WriteReportOverlapped(m_handle, out, kReportLength, kTimeoutMs), c.count);
      EXPECT_EQ(m_backend->Writes(), before + 1) << "the report reached the device once";
    } else {
      BYTE in[kReportLength] = {};
      DWORD count = kReportLength;
      EXPECT_EQ(ReadReportOverlapped(m_handle, nullptr, in, &count, kTimeoutMs), 1) << "a time-out is no failure";
      EXPECT_EQ(count, c.count);
      if (c.count) {
        EXPECT_EQ(std::memcmp(in, report.data(), kReportLength), 0) << "the report read at the deadline";
      }
    }
  }
}

}  // namespace
