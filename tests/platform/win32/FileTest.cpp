// Overlapped I/O through a device namespace: completion at once and later, GetOverlappedResult
// with and without waiting, CancelIo, and the rule that a completed request's buffer is never
// written again.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/base/StateFolder.h"
#include "platform/win32/File.h"

using platform::win32::CFileTarget;
using platform::win32::CIoRequest;

namespace {

// A device that completes writes at once and keeps reads pending until the test feeds data.
class CQueueDevice : public CFileTarget {
 public:
  // Parks the request in m_reads until Feed or a cancellation finishes it. The cancel routine is
  // installed before the push and under m_lock, so a cancellation on another thread waits at the
  // lock until the request is queued and can then be erased.
  void Read(const std::shared_ptr<CIoRequest>& request) override {
    std::lock_guard<std::mutex> guard(m_lock);
    // The routine captures a weak pointer because a request that stores a routine owning itself
    // would never be freed.
    std::weak_ptr<CIoRequest> weak = request;
    if (!request->SetCancelRoutine([this, weak] {
          std::lock_guard<std::mutex> g(m_lock);
          if (auto r = weak.lock()) {
            std::erase(m_reads, r);
            r->Complete(ERROR_OPERATION_ABORTED, 0);
          }
        })) {
      // A refused cancel routine means the request can no longer be cancelled through it, so it is
      // finished as aborted here and never enters the queue.
      request->Complete(ERROR_OPERATION_ABORTED, 0);
      return;
    }
    m_reads.push_back(request);
  }
  void Write(const std::shared_ptr<CIoRequest>& request) override {
    // The bytes are copied before Complete, so whoever sees the write finish also finds them in
    // m_written. Each write replaces the previous contents.
    m_written.assign(request->WriteData(), request->WriteData() + request->WriteLength());
    request->Complete(ERROR_SUCCESS, request->WriteLength());
  }
  // Completes the oldest pending read with `text`; false when none is pending.
  bool Feed(const std::string& text) {
    // The request is taken off the queue under the lock but completed outside it, because the
    // cancel routine takes the same mutex. If a cancellation gets in between, its erase finds
    // nothing and the first Complete wins; the result is then false here too.
    std::shared_ptr<CIoRequest> r;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_reads.empty()) return false;
      r = m_reads.front();
      m_reads.pop_front();
    }
    r->SetCancelRoutine(nullptr);
    return r->Complete(ERROR_SUCCESS, static_cast<DWORD>(text.size()), text.data());
  }
  size_t PendingReads() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reads.size();
  }
  // Leaves the request queued and shares ownership, so a test can still call it after cancellation
  // has removed it from m_reads.
  std::shared_ptr<CIoRequest> Oldest() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reads.empty() ? nullptr : m_reads.front();
  }
  std::vector<BYTE> m_written;

 private:
  std::mutex m_lock;
  std::deque<std::shared_ptr<CIoRequest>> m_reads;
};

// The namespace callback reads this at each open, so SetUp must replace it before calling
// CreateFileA.
std::shared_ptr<CQueueDevice> g_device;

// Gives each test a fresh device with an empty queue, one overlapped handle to it and one event.
class OverlappedIo : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registration outlives a single test, so it is done once per process; the callback picks
    // up the current g_device.
    static bool registered = false;
    if (!registered) {
      platform::win32::RegisterDeviceNamespace(
          "\\\\.\\QUEUEDEV", [](const std::string&, DWORD, DWORD, std::shared_ptr<CFileTarget>* target) {
            *target = g_device;
            return static_cast<DWORD>(ERROR_SUCCESS);
          });
      registered = true;
    }
    g_device = std::make_shared<CQueueDevice>();
    // The mixed case differs from the registered QUEUEDEV, so every test also relies on device
    // names matching without regard to case.
    m_file = CreateFileA("\\\\.\\QueueDev", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(m_file, INVALID_HANDLE_VALUE);
    // Manual reset and initially unsignalled: a wait does not consume the signal, so it can be
    // checked more than once.
    m_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    CloseHandle(m_event);
    CloseHandle(m_file);
  }
  HANDLE m_file = nullptr;
  HANDLE m_event = nullptr;
};

TEST_F(OverlappedIo, AWriteThatCompletesAtOnceReturnsTrue) {
  OVERLAPPED ov{};
  ov.hEvent = m_event;
  // The literal is split because "\x01A" would be read as the single hex escape 0x1A. The array
  // also holds a terminator, hence the explicit length 3.
  const char data[] = "\x03\x01" "A";
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(m_file, data, 3, &written, &ov));
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(g_device->m_written, std::vector<BYTE>({0x03, 0x01, 'A'}));
}

TEST_F(OverlappedIo, WithoutAnEventTheFileItselfSignalsCompletion) {
  OVERLAPPED write{};
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(m_file, "xy", 2, &n, &write));
  EXPECT_EQ(n, 2u);
  OVERLAPPED read{};
  char buffer[8] = {};
  EXPECT_FALSE(ReadFile(m_file, buffer, sizeof buffer, &n, &read));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  // The delay makes it likely that the main thread is already waiting, but the result is the same
  // if the data comes first. With no hEvent, the wait has to be on the file handle.
  std::thread feeder([] {
    Sleep(10);
    g_device->Feed("abc");
  });
  EXPECT_TRUE(GetOverlappedResult(m_file, &read, &n, TRUE));
  feeder.join();
  EXPECT_EQ(n, 3u);
}

TEST_F(OverlappedIo, APendingReadCompletesLaterThroughItsEvent) {
  OVERLAPPED ov{};
  ov.hEvent = m_event;
  // The zeroed buffer supplies the terminator: five bytes arrive and buffer[5] is still 0 for the
  // string comparison.
  char buffer[16] = {};
  DWORD got = 99;
  EXPECT_FALSE(ReadFile(m_file, buffer, sizeof buffer, &got, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_FALSE(HasOverlappedIoCompleted(&ov));
  EXPECT_FALSE(GetOverlappedResult(m_file, &ov, &got, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
  std::thread feeder([] {
    Sleep(20);
    g_device->Feed("hello");
  });
  EXPECT_TRUE(GetOverlappedResult(m_file, &ov, &got, TRUE));
  feeder.join();
  EXPECT_EQ(got, 5u);
  EXPECT_STREQ(buffer, "hello");
}

TEST_F(OverlappedIo, CancelIoCompletesTheReadAsAbortedAndItsBufferStaysUntouched) {
  OVERLAPPED ov{};
  ov.hEvent = m_event;
  char buffer[16] = {};
  EXPECT_FALSE(ReadFile(m_file, buffer, sizeof buffer, nullptr, &ov));
  // Keeps the request alive past its cancellation, so the late Complete below acts on a real,
  // finished object.
  auto request = g_device->Oldest();
  ASSERT_TRUE(request);
  EXPECT_TRUE(CancelIo(m_file));
  // Starts at 99 so that the expected 0 proves the count was written even though the call fails.
  DWORD got = 99;
  EXPECT_FALSE(GetOverlappedResult(m_file, &ov, &got, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(g_device->PendingReads(), 0u);
  // A late completion by the device finds the request finished and writes nothing.
  EXPECT_FALSE(request->Complete(ERROR_SUCCESS, 5, "late!"));
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(OverlappedIo, CancelIoLeavesOtherThreadsRequests) {
  OVERLAPPED ov{};
  ov.hEvent = m_event;
  char buffer[8] = {};
  std::thread reader([&] { ReadFile(m_file, buffer, sizeof buffer, nullptr, &ov); });
  // Joining first ensures the read is queued before CancelIo, which covers only requests issued by
  // the calling thread. The read must also stay pending after its own thread has ended.
  reader.join();
  EXPECT_TRUE(CancelIo(m_file));
  EXPECT_EQ(g_device->PendingReads(), 1u);
  EXPECT_TRUE(g_device->Feed("x"));
  DWORD got = 0;
  EXPECT_TRUE(GetOverlappedResult(m_file, &ov, &got, TRUE));
  EXPECT_EQ(got, 1u);
}

TEST_F(OverlappedIo, ClosingTheLastHandleCancelsPendingReads) {
  OVERLAPPED ov{};
  ov.hEvent = m_event;
  char buffer[8] = {};
  EXPECT_FALSE(ReadFile(m_file, buffer, sizeof buffer, nullptr, &ov));
  CloseHandle(m_file);
  // Reopening gives TearDown a valid handle to close. The callback hands out the same g_device, so
  // its queue can still be checked.
  m_file = CreateFileA("\\\\.\\QUEUEDEV", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  EXPECT_EQ(g_device->PendingReads(), 0u);
  EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_OBJECT_0);
  // Only the low 16 bits are compared, here with 995 (0x3E3); whatever the upper bits carry is
  // ignored.
  EXPECT_EQ(static_cast<DWORD>(ov.Internal & 0xFFFF), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

TEST_F(OverlappedIo, AnOverlappedHandleNeedsAnOverlappedAndRightAccess) {
  char buffer[4];
  DWORD got;
  EXPECT_FALSE(ReadFile(m_file, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Desired access 0 asks for neither reading nor writing, so the write below must be refused for
  // lack of access.
  HANDLE attributesOnly = CreateFileA("\\\\.\\QUEUEDEV", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  OVERLAPPED ov{};
  EXPECT_FALSE(WriteFile(attributesOnly, "x", 1, &got, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(attributesOnly);
  EXPECT_EQ(CreateFileA("\\\\.\\NOSUCHDEV", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(OrdinaryFile, ReadWriteAndDrivePaths) {
  // CREATE_ALWAYS creates a file but not its parent folders, so this open has to come before
  // create_directories.
  HANDLE f = CreateFileA("C:\\Program Files\\Touch\\test.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(f, INVALID_HANDLE_VALUE);  // the folder does not exist
  // Drive C: is expected to map to the drive_c folder under the state folder.
  std::filesystem::create_directories(platform::StateFolder() / "drive_c" / "Program Files" / "Touch");
  f = CreateFileA("C:\\Program Files\\Touch\\test.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(f, "abcdef", 6, &n, nullptr));
  // From offset 2 of "abcdef", reading 3 bytes gives "cde". The size stays 6, as it does not
  // depend on the file pointer.
  EXPECT_EQ(SetFilePointer(f, 2, nullptr, FILE_BEGIN), 2u);
  char buffer[8] = {};
  EXPECT_TRUE(ReadFile(f, buffer, 3, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "cde");
  EXPECT_EQ(GetFileSize(f, nullptr), 6u);
  // The handle was opened with share mode 0, so it is closed before the file is deleted.
  CloseHandle(f);
  EXPECT_TRUE(DeleteFileA("C:\\Program Files\\Touch\\test.txt"));
}

}  // namespace
