// The machine's serial ports. A CComPort is one COM port with its line: the host end (the port's
// settings, time-outs, receive buffer and pending reads and writes, opened exclusively) and the
// device end (an emulated controller, or nothing while the cable is out). Bytes move at the
// line's pace on the machine's clock; when the two ends disagree on the baud rate or the flow
// control, every byte arrives damaged, both ways, as on a real line.
//
// The port's kernel device (a device node with its "PortName" and port interface) and the Lanvex
// bus's serial touch devices answer IRPs through DispatchPortIrp; user mode reaches a port with
// CreateFileA("\\.\COMn") and the comm functions of <windows.h>.
//
// This header is included by kernel-side and user-side code alike, so it names no platform types
// beyond the kernel's status codes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _DEVICE_OBJECT;
struct _IRP;

namespace platform::serial {

// What one end of the line is set to.
struct CLineSettings {
  uint32_t m_baud = 9600;
  bool m_hardwareFlow = false;  // RTS/CTS handshake
  uint8_t m_dataBits = 8;
  uint8_t m_parity = 0;    // NOPARITY
  uint8_t m_stopBits = 0;  // ONESTOPBIT
  bool operator==(const CLineSettings&) const = default;
  // Emulated microseconds one byte takes on the line (start bit, data, parity, stop bits).
  uint64_t ByteTimeUs() const;
};

// The platform's COMMTIMEOUTS, in milliseconds.
struct CCommTimeouts {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};

// The device end of a line.
class CSerialDevice {
 public:
  virtual ~CSerialDevice() = default;
  // Bytes from the host as the device receives them, in order (called on the port's thread).
  virtual void OnReceive(const uint8_t* data, size_t length) = 0;
  // The host end's settings changed (a device that follows the host's settings applies them).
  virtual void OnHostSettings(const CLineSettings&) {}
};

// Kernel status codes the completions carry (NTSTATUS values).
constexpr int32_t kStatusSuccess = 0;
constexpr int32_t kStatusTimeout = 0x00000102;
constexpr int32_t kStatusCancelled = static_cast<int32_t>(0xC0000120);
constexpr int32_t kStatusNotConnected = static_cast<int32_t>(0xC000009D);

class CComPort : public std::enable_shared_from_this<CComPort> {
 public:
  // "COMn", n from 1 to 256.
  static std::shared_ptr<CComPort> Create(const std::string& name);
  ~CComPort();
  CComPort(const CComPort&) = delete;
  CComPort& operator=(const CComPort&) = delete;

  const std::string& Name() const { return m_name; }
  unsigned Number() const { return m_number; }

  // ---- The device end ----
  void Connect(std::shared_ptr<CSerialDevice> device, const CLineSettings& deviceSettings);
  // A device that runs at whatever the host end is set to (a host tty: its own line is real, so
  // the emulated one never damages bytes); it is told each change of the settings.
  void ConnectFollowingHost(std::shared_ptr<CSerialDevice> device);
  // The cable is pulled: nothing moves either way until Connect.
  void Disconnect();
  bool IsConnected() const;
  CLineSettings DeviceSettings() const;
  // Bytes from the device to the host, at the line's pace, the first leaving `delayMs` from now.
  void DeviceSend(const std::vector<uint8_t>& bytes, uint32_t delayMs = 0);
  // Bytes the device has sent that have not reached the port yet.
  size_t DeviceBacklog() const;
  // Emulated microseconds at which the last byte from the device reached the port.
  uint64_t LastArrivalUs() const;

  // ---- The host end ----
  // Exclusive: false while another holder has it open.
  bool Open();
  void Close();
  bool IsOpen() const;
  void SetSettings(const CLineSettings& settings);
  CLineSettings Settings() const;
  void SetTimeouts(const CCommTimeouts& timeouts);
  CCommTimeouts Timeouts() const;
  // Modem-control lines (recorded; a controller here does not look at them).
  void SetDtr(bool on);
  void SetRts(bool on);
  bool Dtr() const;
  bool Rts() const;
  size_t BytesWaiting() const;
  // Reads given to the port that have not completed yet.
  size_t PendingReads() const;

  // A read of up to `length` bytes, completed as the time-outs say (possibly with 0 bytes);
  // `done` runs on the port's thread (or in the call when the read completes at once). The id
  // cancels it.
  using ReadDone = std::function<void(int32_t status, const std::vector<uint8_t>& data)>;
  uint64_t Read(size_t length, ReadDone done);
  // A write, completed when its last byte has left the port (or its total time-out ran out).
  using WriteDone = std::function<void(int32_t status, size_t written)>;
  uint64_t Write(const std::vector<uint8_t>& bytes, WriteDone done);
  // Completes the request with kStatusCancelled; false when it is no longer pending.
  bool Cancel(uint64_t id);
  // PurgeComm: abort pending reads and/or writes, clear the receive and/or transmit buffers.
  void Purge(bool abortReads, bool abortWrites, bool clearReceive, bool clearTransmit);

  // Failure knob: the next `count` reads complete at once with `status` and no data.
  void FailNextReads(size_t count, int32_t status);

 private:
  explicit CComPort(std::string name, unsigned number);
  struct CRead {
    uint64_t id;
    size_t length;
    ReadDone done;
    std::vector<uint8_t> data;
    uint64_t totalDeadlineUs;     // UINT64_MAX: none
    uint64_t lastByteUs = 0;
    bool started = false;
  };
  struct CWrite {
    uint64_t id;
    size_t length;
    WriteDone done;
    uint64_t deadlineUs;
    uint64_t lastByteUs;  // when its last byte has left
  };
  struct CTimedByte {
    uint64_t atUs;
    uint8_t byte;
    uint64_t writeId;  // host to device: the write it belongs to (0: none)
  };
  void Run();
  // Under m_lock: moves due bytes and completes due requests; collects callbacks to run unlocked.
  void StepLocked(uint64_t nowUs, std::vector<std::function<void()>>* calls,
                  std::vector<uint8_t>* toDevice, std::shared_ptr<CSerialDevice>* device);
  void ServeReadsLocked(uint64_t nowUs, std::vector<std::function<void()>>* calls);
  uint64_t NextWakeLocked() const;
  uint8_t DamageLocked(uint8_t b) const;
  bool EndsDisagreeLocked() const;
  // The line settings of the device end (the host's when it follows them).
  const CLineSettings& DeviceLineLocked() const { return m_deviceFollowsHost ? m_settings : m_deviceSettings; }

  const std::string m_name;
  const unsigned m_number;
  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::shared_ptr<CSerialDevice> m_device;
  CLineSettings m_deviceSettings;
  bool m_deviceFollowsHost = false;
  CLineSettings m_settings;
  CCommTimeouts m_timeouts;
  bool m_open = false;
  bool m_dtr = false;
  bool m_rts = false;
  std::deque<CTimedByte> m_toHost;    // on the line towards the port
  std::deque<CTimedByte> m_toDevice;  // on the line towards the device
  uint64_t m_toHostFreeUs = 0;        // when the device's transmitter is free again
  uint64_t m_toDeviceFreeUs = 0;
  std::deque<uint8_t> m_receive;      // arrived, not yet read
  std::deque<CRead> m_reads;
  std::map<uint64_t, CWrite> m_writes;
  uint64_t m_nextId = 1;
  uint64_t m_lastArrivalUs = 0;
  size_t m_failReads = 0;
  int32_t m_failStatus = 0;
  std::thread m_thread;
};

// ---- The machine's ports ----
// Adds a port to the machine (its kernel device node is made by InstallPortDevices).
std::shared_ptr<CComPort> AddComPort(const std::string& name);
std::shared_ptr<CComPort> FindComPort(const std::string& name);
std::vector<std::shared_ptr<CComPort>> ComPorts();

// The port driver: loads it and creates a device node for every port that has none and is not
// skipped (device-key value SkipEnumerations = -2 while the Lanvex bus holds the port).
constexpr uint32_t kSkipEnumerationsTaken = 0xFFFFFFFEu;  // -2
void InstallPortDevices();
// Removes the port's device node (the bus takes the port) / makes it again when it is back.
void RemovePortDevice(const std::string& name);
// The port's device node instance path ("ACPI\PNP0501\<n>"), and its ParentIdPrefix.
std::string PortInstancePath(const std::string& name);
std::string PortParentIdPrefix(const std::string& name);
bool PortDevicePresent(const std::string& name);

// ---- Host ttys ----
// Connects `port`'s device end to the host's tty or pty at `path` (opened raw, set to the port's
// settings whenever they change): bytes the host end writes go out on it, bytes read from it
// arrive at the port. False, with the system's reason in `error`, when it cannot be opened.
bool AttachHostTty(const std::shared_ptr<CComPort>& port, const std::string& path, std::string* error);
// Disconnects the port from its tty and closes it (nothing when none is attached).
void DetachHostTty(const std::string& portName);

// Routes "\\.\COMn" of user mode to the machine's ports (done when the first port is added).
void RegisterComNamespace();

// The IRPs a serial port device answers, for the port's own device and for a bus's device that
// stands for the port: create (exclusive), cleanup (pending requests cancelled), close, read,
// write and the serial device controls the comm functions use.
int32_t DispatchPortIrp(CComPort& port, _DEVICE_OBJECT* device, _IRP* irp);

}  // namespace platform::serial
