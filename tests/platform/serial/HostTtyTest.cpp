// A COM port wired to a host pty: the test plays the controller on the pty's other end, and the
// port's user-mode side sees its bytes and sends to it through the comm functions.
#include <windows.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/serial/Serial.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The controller's end of a pty pair; the other end's path goes into the port.
class CPtyPair {
 public:
  CPtyPair() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return;
    const char* name = ptsname(m_master);
    if (name) m_slavePath = name;
  }
  ~CPtyPair() {
    if (m_master >= 0) close(m_master);
  }
  bool Ok() const { return m_master >= 0 && !m_slavePath.empty(); }
  const std::string& SlavePath() const { return m_slavePath; }
  bool Write(const Bytes& bytes) { return write(m_master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()); }
  // What arrives within `ms`, until `n` bytes are there.
  Bytes Read(size_t n, int ms = 5000) {
    Bytes out;
    for (int waited = 0; out.size() < n && waited < ms; waited += 10) {
      pollfd p{m_master, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      uint8_t buffer[256];
      const ssize_t got = read(m_master, buffer, sizeof buffer);
      if (got > 0) out.insert(out.end(), buffer, buffer + got);
    }
    return out;
  }
  // The line settings the port's side put on the pty.
  speed_t SlaveSpeed() const {
    const int fd = open(m_slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 0;
    termios t{};
    const speed_t speed = tcgetattr(fd, &t) == 0 ? cfgetospeed(&t) : 0;
    close(fd);
    return speed;
  }

 private:
  int m_master = -1;
  std::string m_slavePath;
};

class HostTty : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_pty.Ok()) GTEST_SKIP() << "this host has no pseudo-terminals";
    static std::atomic<int> next{90};
    m_name = "COM" + std::to_string(next++);
    m_port = platform::serial::AddComPort(m_name);
    ASSERT_TRUE(m_port);
    platform::serial::InstallPortDevices();
    std::string error;
    ASSERT_TRUE(platform::serial::AttachHostTty(m_port, m_pty.SlavePath(), &error)) << error;
    const std::string path = "\\\\.\\" + m_name;
    m_file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(m_file, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    if (!m_port) return;
    platform::serial::DetachHostTty(m_name);
    EXPECT_FALSE(m_port->IsConnected());
  }

  CPtyPair m_pty;
  std::string m_name;
  std::shared_ptr<platform::serial::CComPort> m_port;
  HANDLE m_file = INVALID_HANDLE_VALUE;
};

TEST_F(HostTty, BytesCrossBothWaysUndamagedAtTheRateThePortIsSetTo) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(m_file, &dcb));
  dcb.BaudRate = 115200;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  ASSERT_TRUE(SetCommState(m_file, &dcb));
  EXPECT_EQ(m_pty.SlaveSpeed(), static_cast<speed_t>(B115200));
  // Wait up to 2 s for the whole packet.
  COMMTIMEOUTS t{0, 0, 2000, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(m_file, &t));

  // A point packet and a reply from the controller, written on the pty, read through the port.
  const Bytes fromController = {0x81, 0x10, 0x22, 0x05, 0x40, 0x0A, 0x03, 'D', '1', '2'};
  ASSERT_TRUE(m_pty.Write(fromController));
  Bytes got(fromController.size());
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(m_file, got.data(), static_cast<DWORD>(got.size()), &n, nullptr));
  got.resize(n);
  EXPECT_EQ(got, fromController);

  // A command written to the port arrives on the pty as it was sent.
  const BYTE command[] = {0x0A, 0x01, 'F'};
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(m_file, command, sizeof command, &written, nullptr));
  EXPECT_EQ(written, sizeof command);
  EXPECT_EQ(m_pty.Read(3), (Bytes{0x0A, 0x01, 'F'}));
}

TEST_F(HostTty, ATotalTimeoutEndsAReadWhenTheOtherEndIsSilent) {
  COMMTIMEOUTS t{0, 0, 50, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(m_file, &t));
  BYTE buffer[8];
  DWORD n = 99;
  ASSERT_TRUE(ReadFile(m_file, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(n, 0u);
}

TEST(HostTtyAttach, AMissingDeviceIsRefusedWithItsReason) {
  auto port = platform::serial::AddComPort("COM99");
  ASSERT_TRUE(port);
  std::string error;
  EXPECT_FALSE(platform::serial::AttachHostTty(port, "/nonexistent/tty", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(port->IsConnected());
}

}  // namespace
