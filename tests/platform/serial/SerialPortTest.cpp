// The COM ports: bytes at the line's pace on the machine clock, the read time-out forms, exclusive
// opens, the comm state, damage when the two ends disagree, and purging, through the user-mode
// comm functions.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/serial/Serial.h"

namespace {

using platform::CClock;
using platform::serial::CComPort;
using platform::serial::CLineSettings;
using Bytes = std::vector<uint8_t>;

// The device end: records what it receives.
class CRecorder : public platform::serial::CSerialDevice {
 public:
  void OnReceive(const uint8_t* data, size_t length) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bytes.insert(m_bytes.end(), data, data + length);
  }
  Bytes Received() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bytes;
  }

 private:
  std::mutex m_lock;
  Bytes m_bytes;
};

template <typename F>
bool WaitUntil(F condition, int ms = 5000) {
  for (int i = 0; i < ms && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

class SerialPort : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> next{40};
    m_name = "COM" + std::to_string(next++);
    m_port = platform::serial::AddComPort(m_name);
    ASSERT_TRUE(m_port);
    platform::serial::InstallPortDevices();
    m_device = std::make_shared<CRecorder>();
    m_port->Connect(m_device, CLineSettings{});
    m_file = Open();
    ASSERT_NE(m_file, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    m_port->Disconnect();
  }
  HANDLE Open(DWORD flags = 0) {
    const std::string path = "\\\\.\\" + m_name;
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
  }
  void SetTimeouts(DWORD interval, DWORD multiplier, DWORD constant) {
    COMMTIMEOUTS t{interval, multiplier, constant, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(m_file, &t));
  }
  // A synchronous read of up to `n` bytes and the emulated milliseconds it took.
  Bytes Read(DWORD n, uint64_t* tookMs = nullptr) {
    Bytes buffer(n);
    DWORD got = 0;
    const uint64_t start = CClock::NowMs();
    EXPECT_TRUE(ReadFile(m_file, buffer.data(), n, &got, nullptr));
    if (tookMs) *tookMs = CClock::NowMs() - start;
    buffer.resize(got);
    return buffer;
  }

  std::string m_name;
  std::shared_ptr<CComPort> m_port;
  std::shared_ptr<CRecorder> m_device;
  HANDLE m_file = INVALID_HANDLE_VALUE;
};

TEST_F(SerialPort, AFiveBytePointTakesItsLineTimeAt9600Baud) {
  SetTimeouts(0, 0, 0);  // wait for all five
  // The line starts the packet somewhere between these two readings of the clock, however late
  // the host runs this thread.
  const uint64_t before = CClock::NowUs();
  m_port->DeviceSend({0x81, 0x10, 0x22, 0x05, 0x40});
  const uint64_t after = CClock::NowUs();
  EXPECT_EQ(Read(5), (Bytes{0x81, 0x10, 0x22, 0x05, 0x40}));
  // 10 bits a byte at 9600 baud: 1042 us each, 5.2 ms for the packet.
  const uint64_t arrived = m_port->LastArrivalUs();
  // It left between `before` and `after`: it arrives no earlier than 5.2 ms after the first and no
  // later than 5.2 ms after the second (compared as sums: the host may run `after` late).
  EXPECT_GE(arrived, before + 5200u);
  EXPECT_LE(arrived, after + 5210u);
  // And a write leaves at the same pace.
  DWORD written = 0;
  const uint64_t start = CClock::NowUs();
  const BYTE command[] = {0x0A, 0x01, 'F'};
  ASSERT_TRUE(WriteFile(m_file, command, 3, &written, nullptr));
  EXPECT_EQ(written, 3u);
  EXPECT_GE(CClock::NowUs() - start, 3000u);
  EXPECT_EQ(m_device->Received(), (Bytes{0x0A, 0x01, 'F'}));
}

TEST_F(SerialPort, ReadsEndAsTheTimeoutsSay) {
  // Interval MAXDWORD alone: what is there, at once, possibly nothing.
  // The clock runs slow meanwhile, so that a host slow to run this thread adds no emulated time
  // to an answer given at once, while a read that waited would still take its time.
  SetTimeouts(MAXDWORD, 0, 0);
  uint64_t took = 0;
  {
    platform::CClockSpeedScope slow(platform::kMinClockSpeed);
    EXPECT_TRUE(Read(8, &took).empty());
  }
  EXPECT_LT(took, 5u);
  // MAXDWORD, MAXDWORD, constant: the first byte ends it, or the constant does with nothing.
  SetTimeouts(MAXDWORD, MAXDWORD, 40);
  EXPECT_TRUE(Read(8, &took).empty());
  EXPECT_GE(took, 40u);
  m_port->DeviceSend({1, 2, 3});
  const Bytes first = Read(8);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], 1);
  // A total time-out: the read returns what arrived when it runs out.
  SetTimeouts(0, 0, 30);
  Read(8);  // drain
  m_port->DeviceSend({7, 8});
  EXPECT_EQ(Read(8, &took), (Bytes{7, 8}));
  EXPECT_GE(took, 30u);
  // An interval time-out: a pause after the first byte ends it.
  SetTimeouts(10, 0, 0);
  m_port->DeviceSend({9});
  m_port->DeviceSend({10}, 50);  // after a pause longer than the interval
  EXPECT_EQ(Read(8), (Bytes{9}));
  EXPECT_EQ(Read(8), (Bytes{10}));
}

TEST_F(SerialPort, OpensAreExclusiveAndAHeldPortIsNotFound) {
  HANDLE second = Open();
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(m_file);
  m_file = Open();
  ASSERT_NE(m_file, INVALID_HANDLE_VALUE);
  // While its device node is gone (a bus holds the port) the port is not there for user mode.
  CloseHandle(m_file);
  m_file = INVALID_HANDLE_VALUE;
  platform::serial::RemovePortDevice(m_name);
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  platform::serial::InstallPortDevices();
  m_file = Open();
  EXPECT_NE(m_file, INVALID_HANDLE_VALUE);
}

TEST_F(SerialPort, SetCommStateChangesWhatItIsGivenAndRefusesNonsense) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(m_file, &dcb));
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.ByteSize, 8);
  dcb.BaudRate = CBR_57600;
  dcb.fOutxCtsFlow = 1;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  ASSERT_TRUE(SetCommState(m_file, &dcb));
  DCB after{};
  ASSERT_TRUE(GetCommState(m_file, &after));
  EXPECT_EQ(after.BaudRate, 57600u);
  EXPECT_EQ(after.fOutxCtsFlow, 1u);
  EXPECT_EQ(after.ByteSize, 8);
  EXPECT_EQ(after.Parity, NOPARITY);
  EXPECT_EQ(after.StopBits, ONESTOPBIT);
  for (auto spoil : {+[](DCB& d) { d.BaudRate = 0; }, +[](DCB& d) { d.ByteSize = 9; }, +[](DCB& d) { d.Parity = 5; }}) {
    DCB bad = after;
    spoil(bad);
    EXPECT_FALSE(SetCommState(m_file, &bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  DCB still{};
  ASSERT_TRUE(GetCommState(m_file, &still));
  EXPECT_EQ(still.BaudRate, 57600u);
  EXPECT_TRUE(EscapeCommFunction(m_file, SETDTR));
  EXPECT_TRUE(m_port->Dtr());
  EXPECT_FALSE(EscapeCommFunction(m_file, 77));
}

TEST_F(SerialPort, EndsThatDisagreeDamageEveryByteBothWays) {
  DCB dcb{};
  ASSERT_TRUE(GetCommState(m_file, &dcb));
  dcb.BaudRate = CBR_19200;  // the device stays at 9600
  ASSERT_TRUE(SetCommState(m_file, &dcb));
  SetTimeouts(0, 0, 100);
  const Bytes sent = {0x0A, 0x01, 'F'};
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(m_file, sent.data(), 3, &written, nullptr));
  ASSERT_TRUE(WaitUntil([&] { return m_device->Received().size() == 3; }));
  const Bytes atDevice = m_device->Received();
  m_port->DeviceSend(sent);
  const Bytes atHost = Read(3);
  ASSERT_EQ(atHost.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(atDevice[i], sent[i]);
    EXPECT_NE(atHost[i], sent[i]);
  }
  // Flow control disagreeing damages too; agreeing again, bytes come through.
  dcb.BaudRate = CBR_9600;
  dcb.fOutxCtsFlow = 1;
  ASSERT_TRUE(SetCommState(m_file, &dcb));
  m_port->DeviceSend({0x41});
  EXPECT_NE(Read(1), (Bytes{0x41}));
  dcb.fOutxCtsFlow = 0;
  ASSERT_TRUE(SetCommState(m_file, &dcb));
  m_port->DeviceSend({0x41});
  EXPECT_EQ(Read(1), (Bytes{0x41}));
}

TEST_F(SerialPort, PurgeAbortsAPendingOverlappedRead) {
  CloseHandle(m_file);
  m_file = Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(m_file, INVALID_HANDLE_VALUE);
  SetTimeouts(0, 0, 0);  // waits for all 4
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  BYTE buffer[4];
  DWORD got = 0;
  ASSERT_FALSE(ReadFile(m_file, buffer, 4, &got, &ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  m_port->DeviceSend({1, 2});
  // Both bytes have reached the port (the read holds them) before the purge.
  ASSERT_TRUE(WaitUntil([&] { return m_port->DeviceBacklog() == 0; }));
  ASSERT_TRUE(PurgeComm(m_file, PURGE_RXABORT | PURGE_RXCLEAR));
  EXPECT_FALSE(GetOverlappedResult(m_file, &ov, &got, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(m_port->BytesWaiting(), 0u);
  CloseHandle(ov.hEvent);
}

}  // namespace
