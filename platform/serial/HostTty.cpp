// A COM port wired to one of the host's ttys or ptys: the port's device end is the host device,
// opened raw and set to the port's baud rate, framing and flow control each time they change.
// A reader thread hands what arrives on it to the port; what the port sends is written to it.
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/serial/Serial.h"

namespace platform::serial {
namespace {

constexpr int kWritePollMs = 100;   // one wait for room on the tty
constexpr int kWriteTries = 50;     // a tty that takes nothing for 5 s drops the rest
constexpr size_t kReadChunk = 256;

speed_t SpeedOf(uint32_t baud) {
  switch (baud) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;  // 14400 and other rates a tty has no code for
  }
}

class CHostTty : public CSerialDevice {
 public:
  CHostTty(int fd, std::weak_ptr<CComPort> port) : m_fd(fd), m_port(std::move(port)) {
    if (pipe(m_wake) != 0) m_wake[0] = m_wake[1] = -1;
    m_reader = std::thread([this] { ReadLoop(); });
  }
  ~CHostTty() override { Stop(); }

  void Stop() {
    std::lock_guard<std::mutex> guard(m_stopLock);
    if (m_fd < 0) return;
    if (m_wake[1] >= 0) {
      const char b = 0;
      [[maybe_unused]] const ssize_t n = write(m_wake[1], &b, 1);
    }
    if (m_reader.joinable()) m_reader.join();
    for (int& fd : m_wake) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
    std::lock_guard<std::mutex> io(m_ioLock);
    close(m_fd);
    m_fd = -1;
  }

  void OnReceive(const uint8_t* data, size_t length) override {
    std::lock_guard<std::mutex> io(m_ioLock);
    size_t done = 0;
    for (int tries = 0; m_fd >= 0 && done < length && tries < kWriteTries;) {
      const ssize_t n = write(m_fd, data + done, length - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;  // gone
      pollfd p{m_fd, POLLOUT, 0};
      poll(&p, 1, kWritePollMs);
      ++tries;
    }
  }

  void OnHostSettings(const CLineSettings& s) override {
    std::lock_guard<std::mutex> io(m_ioLock);
    if (m_fd < 0) return;
    termios t{};
    if (tcgetattr(m_fd, &t) != 0) return;  // not a terminal: nothing to set
    cfmakeraw(&t);
    cfsetispeed(&t, SpeedOf(s.m_baud));
    cfsetospeed(&t, SpeedOf(s.m_baud));
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    switch (s.m_dataBits) {
      case 5: t.c_cflag |= CS5; break;
      case 6: t.c_cflag |= CS6; break;
      case 7: t.c_cflag |= CS7; break;
      default: t.c_cflag |= CS8; break;
    }
    if (s.m_parity == 1) t.c_cflag |= PARENB | PARODD;  // ODDPARITY
    if (s.m_parity == 2) t.c_cflag |= PARENB;           // EVENPARITY
    if (s.m_stopBits != 0) t.c_cflag |= CSTOPB;
    if (s.m_hardwareFlow) t.c_cflag |= CRTSCTS;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(m_fd, TCSANOW, &t);
  }

 private:
  void ReadLoop() {
    uint8_t buffer[kReadChunk];
    for (;;) {
      pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
      if (poll(p, m_wake[0] >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      if (p[0].revents & (POLLERR | POLLNVAL)) return;
      const ssize_t n = read(m_fd, buffer, sizeof buffer);
      if (n > 0) {
        if (auto port = m_port.lock()) port->DeviceSend(std::vector<uint8_t>(buffer, buffer + n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // End of file or EIO: the other end of a pty went away. Wait for the stop, without spinning.
      pollfd w{m_wake[0], POLLIN, 0};
      poll(&w, 1, -1);
      return;
    }
  }

  std::mutex m_stopLock;
  std::mutex m_ioLock;
  int m_fd;
  int m_wake[2] = {-1, -1};
  std::weak_ptr<CComPort> m_port;
  std::thread m_reader;
};

std::mutex g_ttyLock;
std::map<std::string, std::shared_ptr<CHostTty>> g_ttys;

}  // namespace

bool AttachHostTty(const std::shared_ptr<CComPort>& port, const std::string& path, std::string* error) {
  if (!port) return false;
  // Only a terminal (a tty or a pty) is a serial line: a file, a FIFO or another device is refused
  // before it is opened, and what opens must answer as a terminal.
  const char* kNotATerminal = "not a terminal (a tty or a pty)";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (error) *error = std::string(std::strerror(errno));
    return false;
  }
  if (!S_ISCHR(st.st_mode)) {
    if (error) *error = kNotATerminal;
    return false;
  }
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::string(std::strerror(errno));
    return false;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    if (error) *error = kNotATerminal;
    return false;
  }
  DetachHostTty(port->Name());
  auto tty = std::make_shared<CHostTty>(fd, port);
  {
    std::lock_guard<std::mutex> guard(g_ttyLock);
    g_ttys[port->Name()] = tty;
  }
  port->ConnectFollowingHost(tty);
  return true;
}

void DetachHostTty(const std::string& portName) {
  std::shared_ptr<CHostTty> tty;
  {
    std::lock_guard<std::mutex> guard(g_ttyLock);
    auto it = g_ttys.find(portName);
    if (it == g_ttys.end()) return;
    tty = std::move(it->second);
    g_ttys.erase(it);
  }
  if (auto port = FindComPort(portName)) port->Disconnect();
  tty->Stop();
}

}  // namespace platform::serial
